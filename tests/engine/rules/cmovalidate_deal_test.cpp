// The deal-level checks at the end of rule validation, on the deal of the
// rule tests after its rule `pay : PRINCIPAL SEQUENTIAL ( "A", "B" )`.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmovalidate.h"
#include "sys/commutil_hash.h"
#include "tests/support/payrule_paydeal.h"

namespace {

using payruletest::PayDeal;

struct DealLevel {
    explicit DealLevel(int level) : d(level)
    {
        ok = d.run("pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n") == 0;
        d.deal.collect();
    }
    // Runs the checks; the messages they raised, joined by new lines.
    std::string check()
    {
        d.deal.messages.clear();
        d.deal.trapped([&] { cm_validate_deal_level_rules(d.deal.cmop); });
        std::string all;
        for (const std::string &m : d.deal.messages) all += m + "\n";
        return all;
    }
    bool ok = false;
    PayDeal d;
};

bool has(const std::string &all, const std::string &msg) { return all.find(msg) != std::string::npos; }

// DEAL_TERMINATE_DATE read by a formula (marked used at EXTENDED) but never
// set is reported at EXTENDED; a set date, or a lower level, passes.
TEST(ValidateDeal, TerminateDateUsedButNotSet)
{
    static const char kMsg[] = "DEAL_TERMINATE_DATE used but not set";
    for (int level : {0, 12}) {
        SCOPED_TRACE(level);
        DealLevel t(level);
        ASSERT_TRUE(t.ok) << t.d.deal.msg();
        CMO *c = t.d.deal.cmop;
        ASSERT_NE(c->cmo_symname_hash, nullptr);
        const int no = norvasys_hash_lookup("DEAL_TERMINATE_DATE", 19, c->cmo_symname_hash);
        ASSERT_GE(no, 0);
        EXPECT_FALSE(has(t.check(), kMsg)) << "unused";
        c->cmo_symname_used[no] = 1;
        EXPECT_EQ(has(t.check(), kMsg), level == 12);
        c->cmo_deal_terminate_date = 20300125;
        EXPECT_FALSE(has(t.check(), kMsg)) << "set";
    }
}

// Forbearance recovered as RPL and realised as loss asks for the default
// method: TREAT_AS_PREPAY, TURBO_NON_PO, write-up of loss blocks including
// paid-down ones. The deal's own method, or a set-up mode 1 or 2, keeps it.
TEST(ValidateDeal, DefaultRplMethod)
{
    {
        DealLevel t(0);
        ASSERT_TRUE(t.ok) << t.d.deal.msg();
        CMO *c = t.d.deal.cmop;
        t.check();
        EXPECT_EQ(c->cmo_loss_methods, nullptr) << "no request, no record";
        c->cmo_forb_recovery_as_rpl = 1;
        c->cmo_forbearance_treatment = 1; // TREAT_FORBEARANCE_AS_REALIZED_LOSS
        EXPECT_EQ(t.check(), "");
        ASSERT_NE(c->cmo_loss_methods, nullptr);
        EXPECT_EQ(c->cmo_loss_methods->rpl_treatment, 2);
        EXPECT_EQ(c->cmo_loss_methods->rpl_turbo_non_po, 1);
        EXPECT_EQ(c->cmo_loss_methods->rpl_writeup, 3);
        EXPECT_EQ(c->cmo_loss_methods->rpl_net_with_lpl, 0);
        EXPECT_EQ(c->cmo_writeup_paiddown, 1);
    }
    {
        DealLevel t(0);
        CMO *c = t.d.deal.cmop;
        c->cmo_forb_recovery_as_rpl = 1;
        c->cmo_forbearance_treatment = 1;
        c->cmo_loss_methods = cmopars_zalloc<LOSS_METHODS>(c);
        c->cmo_loss_methods->rpl_treatment = 3; // DEFINE RPL_METHOD TREAT_AS_CASH
        t.check();
        EXPECT_EQ(c->cmo_loss_methods->rpl_treatment, 3);
        EXPECT_EQ(c->cmo_loss_methods->rpl_turbo_non_po, 0);
        EXPECT_EQ(c->cmo_writeup_paiddown, 0);
    }
    for (int mode : {1, 2}) {
        DealLevel t(0);
        CMO *c = t.d.deal.cmop;
        c->cmo_forb_recovery_as_rpl = 1;
        c->cmo_forbearance_treatment = 1;
        c->cmo_deal_mode = mode;
        t.check();
        EXPECT_EQ(c->cmo_loss_methods, nullptr) << mode;
        c->cmo_deal_mode = 0;
    }
}

// EXTENDED checks, each raised by one setting and excused by another:
// ALLOW_GRP_ADDLCF_FORECASTING RPL without a method (a deal whose formulas
// use REC_PREVLOSS handles it itself), and independent groups without
// START_GROUP_RULES: sections in a recent deal.
TEST(ValidateDeal, ExtendedChecksRaisedAndExcused)
{
    struct Row {
        const char *msg;
        void (*raise)(CMO *);
        void (*excuse)(CMO *);
    };
    const Row rows[] = {
        {"with ALLOW_GRP_ADDLCF_FORECASTING RPL requires DEFINE RPL_METHOD or handling by explicit payrule "
         "COLL_P_MISC(\"REC_PREVLOSS\") ",
         [](CMO *c) { c->cmo_allow_grp_addlcf_forecasting = 1; }, [](CMO *c) { c->cmo_uses_rec_prevloss = 1; }},
        {"with independent groups required START_GROUP_RULES:/END_GROUP_RULES: labels (example FHL2448)",
         [](CMO *c) { c->cmo_deal_has_independent_groups = 1; }, [](CMO *c) { c->cmo_has_group_rules = 1; }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        DealLevel t(12);
        ASSERT_TRUE(t.ok) << t.d.deal.msg();
        CMO *c = t.d.deal.cmop;
        EXPECT_FALSE(has(t.check(), r.msg));
        r.raise(c);
        EXPECT_TRUE(has(t.check(), r.msg));
        r.excuse(c);
        EXPECT_FALSE(has(t.check(), r.msg));
    }
}

// A schedule no rule uses is reported at EXTENDED unless declared with
// DECLARE; one without a rule context that starts at 100 becomes a factor
// schedule at any level.
TEST(ValidateDeal, Schedules)
{
    static const char kMsg[] =
        "Schedule 1 never referenced by any pay rule. If by formula, use DECLARE after !Schedule line \n";
    for (int level : {0, 12}) {
        SCOPED_TRACE(level);
        DealLevel t(level);
        ASSERT_TRUE(t.ok) << t.d.deal.msg();
        CMO *c = t.d.deal.cmop;
        long dates[3] = {20200101, 20200201, 20200301};
        double vals[3] = {100.0, 80.0, 60.0};
        SCHED s;
        memset(&s, 0, sizeof s);
        s.sched_no = 1;
        s.sched_nvals = 3;
        s.sched_vdates = dates;
        s.sched_vvals = vals;
        c->cmo_vsched = &s;
        c->cmo_nschedules = 1;
        EXPECT_EQ(has(t.check(), kMsg), level == 12);
        EXPECT_EQ(s.sched_ruletype, SCHED_CTX_FACTOR_SCHED);
        s.sched_declare = 1;
        EXPECT_FALSE(has(t.check(), kMsg));
        // A schedule starting at 99.98 keeps no context.
        s.sched_ruletype = 0;
        vals[0] = 99.98;
        t.check();
        EXPECT_EQ(s.sched_ruletype, 0);
        c->cmo_vsched = nullptr;
        c->cmo_nschedules = 0;
    }
}

// After a WRITEUP pay with INCLUDING_PAIDDOWN (cmo_writeup_paiddown 2) a
// notional block follows its source: kind 1 always, kind 3 when its source
// block is already marked.
TEST(ValidateDeal, NotionalBlocksFollowWriteUpOfPaidDownBlocks)
{
    DealLevel t(0);
    ASSERT_TRUE(t.ok) << t.d.deal.msg();
    CMO *c = t.d.deal.cmop;
    BLOCK &a = t.d.set.blocks[0], &b1 = t.d.set.blocks[1], &b2 = t.d.set.blocks[2];
    c->cmo_writeup_paiddown = 2;
    a.pb_writeup_paiddown = 1;
    b1.pb_notional_kind = 3; // on block 1, which is marked
    b1.pb_notional_ref = 1;
    b2.pb_notional_kind = 3; // on block 2, marked just before in this pass
    b2.pb_notional_ref = 2;
    t.check();
    EXPECT_EQ(b1.pb_writeup_paiddown, 1);
    EXPECT_EQ(b2.pb_writeup_paiddown, 1);
    b1.pb_writeup_paiddown = b2.pb_writeup_paiddown = 0;
    a.pb_writeup_paiddown = 0;
    b1.pb_notional_kind = 1;
    t.check();
    EXPECT_EQ(b1.pb_writeup_paiddown, 1) << "kind 1";
    EXPECT_EQ(b2.pb_writeup_paiddown, 1) << "its source, block 2, is now marked";
    b1.pb_writeup_paiddown = b2.pb_writeup_paiddown = 0;
    c->cmo_writeup_paiddown = 1;
    t.check();
    EXPECT_EQ(b1.pb_writeup_paiddown, 0) << "only after an INCLUDING_PAIDDOWN write-up";
}

// A block with a COUPONCAP whose class pays it back, and no rule paying
// COUPONCAP_SHORT, is reported at LIGHT; a class with payback FALSE passes.
TEST(ValidateDeal, CouponcapPaybackWithoutRule)
{
    static const char kMsg[] = "has SHORTFALL_PAYBACK COUPONCAP but without payrule to pay it";
    for (int level : {12, 20}) {
        SCOPED_TRACE(level);
        DealLevel t(level);
        ASSERT_TRUE(t.ok) << t.d.deal.msg();
        BLOCK &a = t.d.set.blocks[0];
        a.pb_couponcap_exprp = (EXPR)&a; // only tested for presence
        EXPECT_EQ(has(t.check(), kMsg), level == 20);
        t.d.classes[1].class_shortfalls_payback[4] = 2; // COUPONCAP FALSE
        EXPECT_FALSE(has(t.check(), kMsg));
        t.d.classes[1].class_shortfalls_payback[4] = 1;
        a.pb_couponcap_short_paid = 1;
        EXPECT_FALSE(has(t.check(), kMsg));
        a.pb_couponcap_exprp = nullptr;
    }
}

// A credit covering INTEREST shortfalls of a block with PAID_DOWN_WHEN whose
// class has SHORTFALL_PAYBACK FALSE for them is reported at EXTENDED.
TEST(ValidateDeal, CreditOnPaidDownBlockWithoutPayback)
{
    DealLevel t(12);
    ASSERT_TRUE(t.ok) << t.d.deal.msg();
    CMO *c = t.d.deal.cmop;
    CREDIT_ENHANCEMENT cred;
    memset(&cred, 0, sizeof cred);
    snprintf(cred.cred_name, sizeof cred.cred_name, "RF");
    int32_t types[1] = {4}, items[1] = {2}; // ON TRANCHE "B"
    cred.cred_on_n_items = 1;
    cred.cred_on_v_item_types = types;
    cred.cred_on_v_items = items;
    cred.cred_covers_shortfalls[1] = 1; // INTEREST
    CREDIT_ENHANCEMENT *vcred[1] = {&cred};
    c->cmo_vcredp = vcred;
    c->cmo_ncredits = 1;
    BLOCK &b2 = t.d.set.blocks[2];
    b2.pb_paid_down_when_exprp = (EXPR)&cred; // only tested for presence
    CLASS &sub = t.d.classes[2];
    EXPECT_EQ(t.check(), "") << "payback not FALSE";
    sub.class_shortfalls_payback[1] = 2; // FALSE
    const std::string all = t.check();
    EXPECT_EQ(all, std::string(" For deal ") + (c->cmo_dealname ? c->cmo_dealname : "") +
                       " Credit enhancement RF on tranche \"\"B#2\"\" with PAID_DOWN_WHEN  COVERS INTEREST SHORTFALL "
                       "with SHORTFALL_PAYBACK = FALSE  \n");
    int32_t for_blocks[1] = {1};
    cred.cred_short_for_n[1] = 1;
    cred.cred_short_for_v[1] = for_blocks; // FOR block 1 only
    EXPECT_EQ(t.check(), "");
    b2.pb_paid_down_when_exprp = nullptr;
    c->cmo_vcredp = nullptr;
    c->cmo_ncredits = 0;
}

} // namespace
