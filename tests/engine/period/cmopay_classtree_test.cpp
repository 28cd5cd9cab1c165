// The class-tree refresh on a tree read by the TRANCHE and CLASS readers:
// ROOT (SUBORD) over SENIOR (PRORATA: A1, A2), a PO class related to
// SENIOR and SUB (B and a NO_SUPPORT_BALANCE block B2); A2 is created after
// issue. Each refresh mask alone, the promotion of the PO class's support,
// the errors of the refresh, rounding shortfalls at the tolerance, the
// payback to the junior class first, writeups and unrealised writedowns.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/lang/cmodefine.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/records/cmotolerance.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "support/records_deal.h"
#include "tests/support/rule_trace.h"

namespace {

constexpr double S = 7777.0; // a figure the refresh must leave alone

std::string tranche(const char *name, const char *type, const char *rest)
{
    return std::string("! TRANCHE \"") + name + "\" " + type + "\n   Block " + rest + "\n";
}

const std::string kTree = tranche("A1", "FIX_SEN", "$ 600000 at 5 Delay 24 Next 20200225") +
                          tranche("A2", "FIX_SEN", "$ 400000 at 5 Delay 24 Next 20200225 CREATION 20200301") +
                          tranche("PO", "FIX_SEN", "$ 50000 at 0 Delay 24 Next 20200225") +
                          tranche("B", "FIX_MEZ", "$ 100000 at 5 Delay 24 Next 20200225") +
                          tranche("B2", "FIX_MEZ", "$ 20000 at 5 Delay 24 Next 20200225 NO_SUPPORT_BALANCE") +
                          "! CLASS \"SENIOR\" WRITEDOWN_BAL PRORATA = \"A1\" \"A2\"\n"
                          "! CLASS \"POC\" WRITEDOWN_BAL PRORATA = \"PO\"\n"
                          "! CLASS \"SUB\" WRITEDOWN_BAL PRORATA = \"B\" \"B2\"\n"
                          "! CLASS \"ROOT\" WRITEDOWN_BAL SUBORD = \"SENIOR\" \"POC\" \"SUB\"\n";

struct TreeDeal : testsupport::RecordsDeal {
    CLASS *root = nullptr, *senior = nullptr, *poc = nullptr, *sub = nullptr;
    BLOCK *a1 = nullptr, *a2 = nullptr, *po = nullptr, *b = nullptr, *b2 = nullptr;
    CLASS *related[1] = {nullptr};
    TreeDeal() : RecordsDeal(2)
    {
        const int rc = load(kTree);
        EXPECT_EQ(rc, 0) << msg();
        if (rc) return;
        senior = get_class_classp_choice(cmop, "SENIOR");
        poc = get_class_classp_choice(cmop, "POC");
        sub = get_class_classp_choice(cmop, "SUB");
        root = get_class_classp_choice(cmop, "ROOT");
        a1 = senior->class_vblkp[0], a2 = senior->class_vblkp[1], po = poc->class_vblkp[0];
        b = sub->class_vblkp[0], b2 = sub->class_vblkp[1];
        // The credit model's promotion of the PO class to its senior.
        poc->class_po_related_senior = senior;
        related[0] = poc;
        senior->class_vrelated_po = related;
        senior->class_nrelated_po = 1;
        set_blocks();
    }
    ~TreeDeal()
    {
        if (senior) senior->class_vrelated_po = nullptr, senior->class_nrelated_po = 0;
    }
    void set_blocks()
    {
        struct Row {
            BLOCK *blk;
            double bal, start, intdue, capshort, pwd;
        } rows[] = {{a1, 500000, 550000, 2000, 100, 3},
                    {a2, 300000, 350000, 1500, 0, 0},
                    {po, 40000, 45000, 0, 0, 0},
                    {b, 90000, 95000, 400, 0, 400},
                    {b2, 15000, 16000, 60, 0, 0}};
        for (const Row &r : rows) {
            r.blk->pb_balance = r.bal, r.blk->pb_start_bal = r.start, r.blk->pb_intdue = r.intdue;
            r.blk->pb_couponcap_shortfall = r.capshort, r.blk->pb_period_writedown = r.pwd;
        }
        const double acc[12] = {10, 20, 30, 99, 5, 1, 1, 1, 1, 0, 77, 2};
        for (int k = 0; k < 12; k++) a1->pb_accum_shortfall[k] = acc[k];
        b->pb_accum_shortfall[2] = 1000;
    }
    std::vector<CLASS *> all() const { return {root, senior, poc, sub}; }
};

// Every figure the refresh may touch, by name.
struct Fig {
    const char *name;
    double CLASS::*field;
};
const Fig kFigs[] = {{"prevbal", &CLASS::class_prevbal},
                     {"bal", &CLASS::class_bal},
                     {"support_bal", &CLASS::class_support_bal},
                     {"support_shortfall_bal", &CLASS::class_support_shortfall_bal},
                     {"nosupp_bal", &CLASS::class_nosupp_bal},
                     {"origbal", &CLASS::class_origbal},
                     {"support_origbal", &CLASS::class_support_origbal},
                     {"nosupp_origbal", &CLASS::class_nosupp_origbal},
                     {"period_writedown", &CLASS::class_period_writedown},
                     {"support_intdue", &CLASS::class_support_intdue},
                     {"int_nosupp_bal", &CLASS::class_int_nosupp_bal},
                     {"prev_support_bal", &CLASS::class_prev_support_bal}};

void fill(CLASS *c)
{
    for (const Fig &f : kFigs) c->*f.field = S;
    for (double &v : c->class_vshortfall_accum) v = S;
    c->class_per.cper_waterfall_more[0] = S;
    c->class_per.cper_waterfall_tab16[0] = 0;
}

TEST(ClassTreeRefresh, EachMaskAloneRebuildsOnlyItsFigures)
{
    // Expected figures worked by hand from the block figures of TreeDeal:
    // the PO class's support goes to SENIOR (promotion), A2 created after
    // issue has no support original balance, B2 (NO_SUPPORT_BALANCE) counts
    // in the no-support balances only. Order: ROOT, SENIOR, POC, SUB.
    struct Expect {
        const char *fig;
        double v[4];
    };
    struct Row {
        int mask;
        std::vector<Expect> figs;
    } rows[] = {
        {2,
         {{"prevbal", {1056000, 900000, 45000, 111000}},
          {"bal", {945000, 800000, 40000, 105000}},
          {"support_bal", {930000, 840000, 0, 90000}},
          // A1: 10 + 20 + 30 + 5 + (1 + 1 + 1 + 1) + 2; B: 1000.
          {"support_shortfall_bal", {1071, 71, 0, 1000}},
          {"nosupp_bal", {15000, 0, 0, 15000}}}},
        {1,
         {{"origbal", {1170000, 1000000, 50000, 120000}},
          {"support_origbal", {750000, 650000, 0, 100000}},
          {"nosupp_origbal", {20000, 0, 0, 20000}}}},
        {4, {{"period_writedown", {403, 3, 0, 400}}}},
        {64,
         {// A1 2000 - 100, A2 1500; B 400, B2 60.
          {"support_intdue", {3860, 3400, 0, 460}},
          {"int_nosupp_bal", {15000, 0, 0, 15000}}}},
        {128, {{"prev_support_bal", {S, S, S, S}}}},
        {8, {}},
        {16, {}},
        {32, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("mask " + std::to_string(r.mask));
        TreeDeal d;
        ASSERT_NE(d.root, nullptr);
        for (CLASS *c : d.all()) fill(c);
        d.senior->class_per.cper_waterfall_tab16[0] = 1;
        d.sub->class_per.cper_waterfall_tab16[0] = 2;
        ASSERT_EQ(d.deal.trapped([&] { cm_refresh_class_tree(d.cmop, nullptr, r.mask); }), 0) << d.msg();
        const std::vector<CLASS *> cls = d.all();
        for (const Fig &f : kFigs) {
            const Expect *e = nullptr;
            for (const Expect &x : r.figs)
                if (std::string(x.fig) == f.name) e = &x;
            for (size_t i = 0; i < cls.size(); i++)
                EXPECT_DOUBLE_EQ(cls[i]->*f.field, e ? e->v[i] : S) << f.name << " of " << cls[i]->class_name;
        }
        // The promoted amounts stay on the PO class.
        if (r.mask == 2) {
            EXPECT_DOUBLE_EQ(d.poc->class_promoted_support_bal, 40000);
        }
        if (r.mask == 1) {
            EXPECT_DOUBLE_EQ(d.poc->class_promoted_support_origbal, 50000);
        }
        // [8] zeroes the period area; [16] sums the waterfall amounts of the
        // three subclasses into the inner class.
        EXPECT_DOUBLE_EQ(d.root->class_per.cper_waterfall_more[0], r.mask == 8 ? 0 : r.mask == 16 ? 3 * S : S);
        EXPECT_DOUBLE_EQ(d.root->class_per.cper_waterfall_tab16[0], r.mask == 16 ? 3 : 0);
        // [32]: shortfall kinds summed; entry 11 only on leaves, entry 10 untouched.
        const double want_root2 = r.mask == 32 ? 1030 : S, want_sen11 = r.mask == 32 ? 2 : S;
        EXPECT_DOUBLE_EQ(d.root->class_vshortfall_accum[2], want_root2);
        EXPECT_DOUBLE_EQ(d.senior->class_vshortfall_accum[11], want_sen11);
        EXPECT_DOUBLE_EQ(d.root->class_vshortfall_accum[11], r.mask == 32 ? 0 : S);
        EXPECT_DOUBLE_EQ(d.root->class_vshortfall_accum[10], S);
    }
}

TEST(ClassTreeRefresh, PrevSupportFollowsTheRebuiltSupport)
{
    TreeDeal d;
    ASSERT_NE(d.root, nullptr);
    ASSERT_EQ(d.deal.trapped([&] { cm_refresh_class_tree(d.cmop, nullptr, 2 | 128); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(d.root->class_prev_support_bal, 930000);
    EXPECT_DOUBLE_EQ(d.senior->class_prev_support_bal, 840000);
}

TEST(ClassTreeRefresh, Errors)
{
    {
        TreeDeal d;
        ASSERT_NE(d.root, nullptr);
        d.sub->class_writedown_type = 2; // SUBORD on a leaf
        EXPECT_NE(d.deal.trapped([&] { cm_refresh_class_tree(d.cmop, nullptr, 2); }), 0);
        EXPECT_EQ(d.msg().rfind("REFRESH_TREE: writedown type not PRORATA for leaf-up class SUB", 0), 0u) << d.msg();
    }
    // A negative class balance is reported below -1.0 only, at level 10.
    struct Row {
        double bal;
        int level;
        bool raises;
    } rows[] = {{-0.99, 10, false}, {-1.01, 10, true}, {-1.01, 9, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.bal) + " at level " + std::to_string(r.level));
        TreeDeal d;
        ASSERT_NE(d.root, nullptr);
        cm_cmoerrp(d.cmop)->cmoerr_errchk_level = r.level;
        d.b2->pb_balance = 0;
        d.b->pb_balance = r.bal;
        const int rc = d.deal.trapped([&] { cm_refresh_class_tree(d.cmop, d.sub, 2); });
        EXPECT_EQ(rc != 0, r.raises) << d.msg();
        if (r.raises) {
            EXPECT_NE(d.msg().find("Class SUB has negative balance -1.010000"), std::string::npos) << d.msg();
        }
    }
    {
        // A class below itself raises instead of recursing without end.
        TreeDeal d;
        ASSERT_NE(d.root, nullptr);
        CLASS *loop[1] = {d.senior};
        CLASS **saved = d.senior->class_vsubp;
        const int n = d.senior->class_n_subclasses;
        d.senior->class_vsubp = loop;
        d.senior->class_n_subclasses = 1;
        EXPECT_NE(d.deal.trapped([&] { cm_refresh_class_tree(d.cmop, d.senior, 2); }), 0);
        EXPECT_NE(d.msg().find("lies below itself"), std::string::npos) << d.msg();
        d.senior->class_vsubp = saved;
        d.senior->class_n_subclasses = n;
    }
}

TEST(ClassTreeRefresh, RoundingShortfallsBelowTheTolerance)
{
    // WATERFALL_CASH_ROUNDING 0.05: a total of exactly 0.05 stays; one
    // cent below it becomes interest and principal paid.
    struct Row {
        double intshort, writedown;
        bool removed;
    } rows[] = {{0.02, 0.03, false}, {0.02, 0.02, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.intshort + r.writedown);
        TreeDeal d;
        ASSERT_NE(d.root, nullptr);
        d.cmop->cmo_tolerance_default[TOL_WATERFALL_CASH_ROUNDING] = 0.05;
        for (BLOCK *x : {d.a1, d.a2, d.po, d.b, d.b2}) x->pb_period_writedown = 0;
        d.a1->pb_period_intshort = r.intshort;
        d.a1->pb_accum_shortfall[1] = 20;
        d.b->pb_period_writedown = r.writedown;
        d.b->pb_wdbal_accum = 5;
        std::string trace;
        testsupport::trace_into(d.cmop, trace);
        const int rc = d.deal.trapped([&] { cm_possible_rounding_shortfalls(d.cmop); });
        testsupport::trace_off(d.cmop);
        ASSERT_EQ(rc, 0) << d.msg();
        if (r.removed) {
            EXPECT_EQ(trace.rfind("!!!! Intshort/Writedown (0.04) < WATERFALL_CASH_ROUNDING tolerance (0.05)     "
                                  "Correction to blocks follows\n",
                                  0),
                      0u)
                << trace;
            EXPECT_NE(trace.find(" intshort 0.02 removed\n"), std::string::npos) << trace;
            EXPECT_NE(trace.find(" writedown 0.02 removed\n"), std::string::npos) << trace;
            EXPECT_DOUBLE_EQ(d.a1->pb_period_intshort, 0);
            EXPECT_DOUBLE_EQ(d.a1->pb_int_paid, 0.02);
            EXPECT_DOUBLE_EQ(d.a1->pb_accum_shortfall[1], 19.98);
            EXPECT_DOUBLE_EQ(d.b->pb_period_writedown, 0);
            EXPECT_DOUBLE_EQ(d.b->pb_prin_paid, 0.02);
            EXPECT_DOUBLE_EQ(d.b->pb_wdbal_accum, 4.98);
            EXPECT_DOUBLE_EQ(d.b->pb_accum_shortfall[2], 999.98);
            EXPECT_DOUBLE_EQ(d.sub->class_period_writedown, 0); // refreshed with mask 38
        } else {
            EXPECT_DOUBLE_EQ(d.a1->pb_period_intshort, 0.02);
            EXPECT_DOUBLE_EQ(d.b->pb_period_writedown, 0.03);
            EXPECT_DOUBLE_EQ(d.b->pb_prin_paid, 0);
            EXPECT_EQ(trace, "");
        }
    }
}

TEST(ClassPayback, JuniorClassFirst)
{
    // 100 owed against SUB with 60 and SENIOR with 1,000: SUB takes 60,
    // SENIOR the other 40, shared by balance (A1 600, A2 400).
    TreeDeal d;
    ASSERT_NE(d.root, nullptr);
    d.a1->pb_balance = 600, d.a2->pb_balance = 400, d.po->pb_balance = 0, d.b->pb_balance = 60, d.b2->pb_balance = 0;
    ASSERT_EQ(d.deal.trapped([&] { cm_refresh_class_tree(d.cmop, nullptr, 2); }), 0) << d.msg();
    double owed = 100;
    std::string trace;
    testsupport::trace_into(d.cmop, trace);
    const int rc = d.deal.trapped([&] { cm_payback_classes(d.cmop, d.root, &owed); });
    testsupport::trace_off(d.cmop);
    ASSERT_EQ(rc, 0) << d.msg();
    // The trace: the amount at the root, then each block's share, junior first.
    const size_t at = trace.find("w-w-  Adjusting for negative curtailments of $    100.00 ...\n");
    EXPECT_EQ(at, 0u) << trace;
    size_t from = 0;
    for (const char *amount : {"60.00", "24.00", "16.00"}) {
        SCOPED_TRACE(amount);
        const size_t k = trace.find(std::string("w-w-  Paying back $ ") + amount + " to ", from);
        ASSERT_NE(k, std::string::npos) << trace;
        from = trace.find(" as addl principal\n", k);
        ASSERT_NE(from, std::string::npos) << trace;
    }
    EXPECT_DOUBLE_EQ(d.b->pb_prin_paid, 60);
    EXPECT_DOUBLE_EQ(d.a1->pb_prin_paid, 24);
    EXPECT_DOUBLE_EQ(d.a2->pb_prin_paid, 16);
    EXPECT_DOUBLE_EQ(owed, 0);
}

TEST(ClassWriteup, DryRunThenSubordinateOrder)
{
    // Capacities: A1 30 (principal-loss shortfall), A2 20, PO 0, B 60.
    TreeDeal d;
    ASSERT_NE(d.root, nullptr);
    for (BLOCK *x : {d.a1, d.a2, d.po, d.b, d.b2}) {
        x->pb_period_writedown = 0;
        for (double &v : x->pb_accum_shortfall) v = 0;
    }
    d.a1->pb_accum_shortfall[2] = 30, d.a2->pb_accum_shortfall[2] = 20, d.b->pb_accum_shortfall[2] = 60;
    ASSERT_EQ(d.deal.trapped([&] { cm_refresh_class_tree(d.cmop, nullptr, 2); }), 0) << d.msg();
    double cap = -1;
    ASSERT_EQ(d.deal.trapped([&] { cap = cm_writeup_class(d.cmop, d.root, nullptr, nullptr, nullptr, 0); }), 0)
        << d.msg();
    EXPECT_DOUBLE_EQ(cap, 110);
    EXPECT_DOUBLE_EQ(d.a1->pb_balance, 500000); // a dry run changes nothing
    // ROOT is SUBORD: SENIOR first (prorata over its capacities), then SUB.
    // Each block written up is traced with its share and new balance.
    double amount = 100, written = 0;
    std::string trace;
    testsupport::trace_into(d.cmop, trace);
    const int rc = d.deal.trapped([&] { written = cm_writeup_class(d.cmop, d.root, &amount, nullptr, nullptr, 0); });
    testsupport::trace_off(d.cmop);
    ASSERT_EQ(rc, 0) << d.msg();
    // B2 is eligible with no capacity: its share of 0 is traced too.
    EXPECT_EQ(trace, "w-w-  \"A1\" writeup $ 30.00,  Bal now   500030.00\n"
                     "w-w-  \"A2\" writeup $ 20.00,  Bal now   300020.00\n"
                     "w-w-  \"B\" writeup $ 50.00,  Bal now    90050.00\n"
                     "w-w-  \"B2\" writeup $ 0.00,  Bal now    15000.00\n");
    EXPECT_DOUBLE_EQ(written, 100);
    EXPECT_DOUBLE_EQ(amount, 0);
    EXPECT_DOUBLE_EQ(d.a1->pb_balance, 500030);
    EXPECT_DOUBLE_EQ(d.a2->pb_balance, 300020);
    EXPECT_DOUBLE_EQ(d.b->pb_balance, 90050);
    EXPECT_DOUBLE_EQ(d.b->pb_period_writedown, -50);
    EXPECT_DOUBLE_EQ(d.b->pb_wdbal_accum, -50);
}

TEST(ClassWriteup, ProrataOverSubclassCapacities)
{
    // ROOT made PRORATA: 55 over capacities SENIOR 50 and SUB 60 (110)
    // gives each half of its capacity.
    TreeDeal d;
    ASSERT_NE(d.root, nullptr);
    for (BLOCK *x : {d.a1, d.a2, d.po, d.b, d.b2}) {
        x->pb_period_writedown = 0;
        for (double &v : x->pb_accum_shortfall) v = 0;
    }
    d.a1->pb_accum_shortfall[2] = 30, d.a2->pb_accum_shortfall[2] = 20, d.b->pb_accum_shortfall[2] = 60;
    d.root->class_writedown_type = 1;
    ASSERT_EQ(d.deal.trapped([&] { cm_refresh_class_tree(d.cmop, nullptr, 2); }), 0) << d.msg();
    double amount = 55;
    ASSERT_EQ(d.deal.trapped([&] { cm_writeup_class(d.cmop, d.root, &amount, nullptr, nullptr, 0); }), 0) << d.msg();
    EXPECT_NEAR(amount, 0, 1e-9);
    EXPECT_DOUBLE_EQ(d.a1->pb_balance, 500015);
    EXPECT_DOUBLE_EQ(d.a2->pb_balance, 300010);
    EXPECT_DOUBLE_EQ(d.b->pb_balance, 90030);
}

TEST(UnrealizedWritedown, ChangeAndTolerance)
{
    testsupport::OneRecordDeal d{""};
    struct Row {
        int run_period;
        double auw, start, accum, adj, pwd, change, wd_total;
    } rows[] = {
        {1, 0, 10, 15, 0, 0, 5, 5},          // first period: against the start value
        {1, 0, 10, 10.00004, 0, 0, 0, 0},    // within 0.00005: none
        {2, 12, 10, 15, 0, 0, 3, 3},         // later: against the latest value
        {2, 12, 10, 15, 1, 4, 3, 6},         // with a period writedown: 4 - 1 + 3
    };
    for (const Row &r : rows) {
        BLOCK b{};
        d.cmop->cmo_first_curper = 1;
        d.cmop->cmo_curper = r.run_period;
        b.pb_auw = r.auw, b.pb_auw_start = r.start, b.pb_period_writedown = r.pwd;
        cm_update_blk_unrealized_writedown(d.cmop, &b, r.accum, r.adj);
        EXPECT_DOUBLE_EQ(b.pb_auw, r.accum);
        EXPECT_DOUBLE_EQ(b.pb_auw_change, r.change) << r.run_period << " " << r.accum;
        EXPECT_DOUBLE_EQ(b.pb_period_wd_total, r.wd_total);
    }
}

TEST(ClassPaidDown, BalanceBelowHalfATenthOfACentAndEveryBlockPaidDown)
{
    struct Row {
        double b, b2;
        int want;
    } rows[] = {{0.0004, 0, 1}, {0.0005, 0, 0}, {0.0002, 0.0002, 1}, {0.0003, 0.0003, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.b) + " " + std::to_string(r.b2));
        TreeDeal d;
        ASSERT_NE(d.root, nullptr);
        d.b->pb_balance = r.b, d.b2->pb_balance = r.b2;
        int got = -1;
        ASSERT_EQ(d.deal.trapped([&] {
            cm_refresh_class_tree(d.cmop, nullptr, 2);
            got = cm_class_paid_down(d.cmop, d.sub);
        }),
                  0)
            << d.msg();
        EXPECT_EQ(got, r.want);
    }
}

// One tranche of two blocks (original balance 1,000 each), the deal's
// latest update in 202006.
struct RefiTranche {
    testsupport::OneRecordDeal d{""};
    BLOCK b[2]{};
    BLOCK_REF e[2]{};
    TRANCHE t{};
    int64_t dates[2] = {0, 0};
    int16_t roles[2] = {0, 0};
    RefiTranche()
    {
        d.cmop->cmo_latest_cdu_date = 20200601;
        for (int i = 0; i < 2; i++) {
            b[i].pb_origbal = 1000;
            e[i].trblk_blkp = &b[i];
            e[i].trblk_prin_share = 1;
        }
        e[0].trblk_next = &e[1];
        t.t_block_list = &e[0];
        t.t_refi_dates = dates;
        t.t_refi_roles = roles;
    }
};

TEST(TrancheRefinancing, RefinancedOutAndBeforeCreation)
{
    // Refinanced out at date D: an entry of kind 1 at least a month before
    // D, or in D's month once every block is paid (latest-update balances
    // when D is the update date, else the second stored balance).
    struct Row {
        int64_t entry;
        int16_t role;
        int64_t date;
        double factor, refi_bal;
        int want;
    } rows[] = {
        {20200515, 1, 20200615, 0.5, 10, 1},   // a month before
        {20200610, 1, 20200625, 0.5, 10, 0},   // same month, blocks not paid
        {20200610, 1, 20200625, 0.5, 0, 1},    // same month, paid by the stored balance
        {20200605, 1, 20200601, 0.0, 10, 1},   // the update date: paid at the update
        {20200605, 1, 20200601, 0.5, 0, 0},    // the update date: balance left at the update
        {20200515, 0, 20200615, 0.5, 10, 0},   // an entry of another kind
        {20200715, 1, 20200615, 0.0, 0, 0},    // an entry after the date
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.entry) + " " + std::to_string(r.date));
        RefiTranche x;
        x.dates[0] = r.entry;
        x.roles[0] = r.role;
        x.t.t_n_refi = 1;
        for (BLOCK &b : x.b) b.pb_latest_factor = r.factor, b.pb_refi_bal = r.refi_bal;
        EXPECT_EQ(cm_is_tranche_refi_out(x.d.cmop, &x.t, r.date), r.want);
    }
    // Before creation: every block created after the update; a block created
    // in the update month counts as created when it had a balance there.
    struct Crow {
        int64_t c0, c1;
        double factor;
        int want;
    } crows[] = {{20200701, 20200801, 0, 1}, {20200701, 0, 0, 0}, {20200615, 20200701, 0, 1},
                 {20200615, 20200701, 0.5, 0}, {20200501, 20200701, 0, 0}};
    for (const Crow &r : crows) {
        SCOPED_TRACE(std::to_string(r.c0) + " " + std::to_string(r.c1));
        RefiTranche x;
        x.b[0].pb_creation_date = r.c0, x.b[1].pb_creation_date = r.c1;
        for (BLOCK &b : x.b) b.pb_latest_factor = r.factor;
        EXPECT_EQ(cm_is_tranche_before_creation_date(x.d.cmop, &x.t), r.want);
    }
    RefiTranche none;
    none.t.t_block_list = nullptr;
    EXPECT_EQ(cm_is_tranche_before_creation_date(none.d.cmop, &none.t), 0);
}

TEST(ExcessCapacity, VariableByWhenAndTheUnsetMark)
{
    // ORIG_EXCESS_CAPACITY (type 54) at issue, INFO "EXCESS_CAPACITY"
    // (type 39) otherwise; -999 is unset and reads as 0.
    testsupport::OneRecordDeal d{""};
    char info_name[] = "EXCESS_CAPACITY", orig_name[] = "ORIG_XC", other_name[] = "OTHER";
    DEFINEVAR other{}, info{}, orig{};
    other.dv_stdvar_type = 39, other.dv_varname = other_name, other.dv_kind = DV_KIND_CONSTANT, other.dv_const_value = 5;
    info.dv_stdvar_type = 39, info.dv_varname = info_name, info.dv_kind = DV_KIND_CONSTANT;
    orig.dv_stdvar_type = 54, orig.dv_varname = orig_name, orig.dv_kind = DV_KIND_CONSTANT, orig.dv_const_value = 250;
    other.dv_next_stdvar = &info;
    info.dv_next_stdvar = &orig;
    d.cmop->cmo_first_stdvarp = &other;
    struct Row {
        double info_value;
        int when;
        double want;
    } rows[] = {{1234.5, 16, 1234.5}, {-999.0, 16, 0.0}, {1234.5, 1, 250.0}, {1234.5, 4, 1234.5}};
    for (const Row &r : rows) {
        info.dv_const_value = r.info_value;
        double v = -1;
        ASSERT_EQ(d.trapped([&] { v = cm_get_excess_capacity(d.cmop, r.when); }), 0) << d.msg();
        EXPECT_EQ(v, r.want) << r.info_value << " when " << r.when;
    }
    d.cmop->cmo_first_stdvarp = nullptr;
    EXPECT_EQ(cm_get_excess_capacity(d.cmop, 16), 0.0);
}

} // namespace
