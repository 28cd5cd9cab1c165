// The related-tranche queries and the pari-passu and senior amounts, on a
// class tree made in code: ROOT (SUBORD) over SENIOR (block and tranche
// A, 80), MEZZ (B, 15) and SUB (C, 5), all in group 1 (under group 0) with
// collateral 100; a reserve fund of 2 on A.
//
// By hand: MEZZ and SUB support SENIOR, SUB supports MEZZ. What ranks pari
// passu with a class is its own balance (80, 15, 5); what ranks senior to
// SUB is SENIOR + MEZZ = 95, to MEZZ SENIOR = 80, to SENIOR nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/lang/cmodeal_forms.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/period/cmopay_credit.h"
#include "engine/period/cmopay_credsupp.h"
#include "engine/period/cmopay_related.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "formula/parseval.h"
#include "support/class_tree_deal.h"
#include "sys/commutil_mem.h"

using testsupport::ClassTreeDeal;

namespace {

struct RelatedDeal : ClassTreeDeal {
    CLASS *root, *senior, *mezz, *sub;
    BLOCK *ba, *bb, *bc;
    TRANCHE *ta, *tb, *tc;
    CREDIT_ENHANCEMENT rf{};
    CREDIT_ENHANCEMENT *vcred[1] = {&rf};
    unsigned char covered[1] = {1}, not_covered[1] = {0};
    // extra(this) adds classes before the tree is finished.
    template <class F> explicit RelatedDeal(F extra)
    {
        root = cls("ROOT", WDT_SUBORD);
        senior = cls("SENIOR", WDT_PRORATA, root);
        mezz = cls("MEZZ", WDT_PRORATA, root);
        sub = cls("SUB", WDT_PRORATA, root);
        ba = block(senior, 5.0, 1, 80);
        bb = block(mezz, 5.0, 1, 15);
        bc = block(sub, 5.0, 1, 5);
        ba->pb_balance = 80, bb->pb_balance = 15, bc->pb_balance = 5;
        ta = ba->pb_trp, tb = bb->pb_trp, tc = bc->pb_trp;
        extra(this);
        finish();
        for (int g : {0, 1}) {
            GROUP *gp = group(g);
            gp->group_orig_coll_bal = gp->group_outstanding_bal = 100;
            gp->group_is_outstanding_leaf = g == 1;
        }
        snprintf(rf.cred_name, sizeof rf.cred_name, "RF");
        rf.cred_starting_balance = 2;
        ba->pb_enhanced_by = covered;
        bb->pb_enhanced_by = bc->pb_enhanced_by = not_covered;
    }
    RelatedDeal() : RelatedDeal([](RelatedDeal *) {}) {}
    ~RelatedDeal()
    {
        for (BLOCK *b : {ba, bb, bc}) b->pb_enhanced_by = nullptr;
    }
    int prepare()
    {
        return trapped([&] {
            cm_build_credit_model(cmop);
            cm_refresh_class_tree(cmop, nullptr, CLASS_REFRESH_ORIG | CLASS_REFRESH_BAL);
            cmop->cmo_credit_support_basis = CSB_DEAL;
            cmop->cmo_vcredp = vcred;
            cmop->cmo_ncredits = 1;
            cmop->cmo_support_enabled = 1;
            cm_calc_group_overcollat(cmop, 5);
        });
    }
    int at_issue()
    {
        return trapped([&] {
            cm_calc_tree_support_info(cmop, root, 1);
            cm_set_block_credit_support(cmop, 1);
            cm_set_tranche_credit_support(cmop, 1);
        });
    }

    // One query: its result, the listed tranche names and the amounts.
    struct Answer {
        int rc = -1;
        std::vector<std::string> names;
        double amounts[8] = {};
    };
    Answer ask(int kind, TRANCHE *t, int gd = 0)
    {
        Answer a;
        int count = -7, *list = nullptr;
        void *handle = nullptr;
        const int trap = trapped([&] {
            switch (kind) {
            case 1: a.rc = cm_get_supporting_tranches(cmop, t, gd, &count, &list, &handle, a.amounts); break;
            case 2: a.rc = cm_get_supported_tranches(cmop, t, gd, &count, &list, &handle); break;
            case 3: a.rc = cm_get_pari_passu_tranches(cmop, t, gd, &count, &list, &handle, a.amounts); break;
            case 4: a.rc = cm_get_senior_tranches(cmop, t, gd, &count, &list, &handle, a.amounts); break;
            default: a.rc = cm_get_tr_structural_balances(cmop, t, a.amounts); break;
            }
        });
        EXPECT_EQ(trap, 0) << msg();
        for (int i = 0; list && a.rc == 0 && i < count; i++)
            for (TRANCHE *x = cmop->cmo_first_trp; x; x = x->t_next)
                if (x->t_trancheno == list[i]) a.names.push_back(name_of(x));
        if (list) norvasys_free(list, 0, &cmop->cmo_sys, nullptr);
        return a;
    }
    std::string name_of(const TRANCHE *t) const { return t == ta ? "A" : t == tb ? "B" : t == tc ? "C" : t->t_name; }
};

using Names = std::vector<std::string>;

TEST(RelatedTranches, ListsAndAmountsOnTheTree)
{
    RelatedDeal d;
    ASSERT_EQ(d.prepare(), 0) << d.msg();
    ASSERT_EQ(d.rel(d.senior, d.mezz), REL_SENIOR);
    ASSERT_EQ(d.rel(d.mezz, d.sub), REL_SENIOR);
    ASSERT_EQ(d.at_issue(), 0) << d.msg();
    const struct {
        const char *what;
        int kind;
        TRANCHE *RelatedDeal::*t;
        Names names;
        double orig, cur; // elements 0 and 1
    } rows[] = {
        // Elements 0 and 1 of the supporting amounts are A's subordination
        // at issue (20) and now (the as-of-update record: not computed, 0).
        {"supporting A", 1, &RelatedDeal::ta, {"B", "C"}, 20, 0},
        {"supporting C", 1, &RelatedDeal::tc, {}, 0, 0},
        {"supported by C", 2, &RelatedDeal::tc, {"A", "B"}, 0, 0},
        {"supported by A", 2, &RelatedDeal::ta, {}, 0, 0},
        {"pari passu with B", 3, &RelatedDeal::tb, {"B"}, 15, 15},
        {"senior to C", 4, &RelatedDeal::tc, {"A", "B"}, 95, 95},
        {"senior to B", 4, &RelatedDeal::tb, {"A"}, 80, 80},
        {"senior to A", 4, &RelatedDeal::ta, {}, 0, 0},
        // C's structural balances: 5 supported at issue and now.
        {"structural balances of C", 5, &RelatedDeal::tc, {}, 5, 5},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        RelatedDeal::Answer a = d.ask(r.kind, d.*r.t);
        ASSERT_EQ(a.rc, 0);
        EXPECT_EQ(a.names, r.names);
        EXPECT_DOUBLE_EQ(a.amounts[0], r.orig);
        EXPECT_DOUBLE_EQ(a.amounts[1], r.cur);
    }
}

// The queries refuse tranches that have no such information.
TEST(RelatedTranches, Refusals)
{
    const struct {
        const char *what;
        void (*set)(RelatedDeal &);
    } rows[] = {
        {"tranche number 0", [](RelatedDeal &d) { d.tb->t_trancheno = 0; }},
        {"a pseudo tranche", [](RelatedDeal &d) { d.tb->t_kind = TRANCHE_KIND_PSEUDO; }},
        {"a notional tranche", [](RelatedDeal &d) { d.tb->t_notional_type = TRANCHE_NOTIONAL_ALL; }},
        {"a block outside of the deal", [](RelatedDeal &d) { d.tb->t_has_outside_block = 1; }},
        {"no calculated support", [](RelatedDeal &d) { d.tb->t_flags |= TRANCHE_FLAG_NO_CREDSUPP; }},
        {"a class left out of credit support", [](RelatedDeal &d) { d.mezz->class_support_flags |= CLSF_NO_CREDSUPP; }},
        // B reports C's support and C reports B's: the chain of references
        // ends at the depth limit.
        {"a cycle of references",
         [](RelatedDeal &d) {
             d.tb->t_credsupp_ref_trno = d.tc->t_trancheno;
             d.tc->t_credsupp_ref_trno = d.tb->t_trancheno;
         }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        RelatedDeal d;
        ASSERT_EQ(d.prepare(), 0) << d.msg();
        ASSERT_EQ(d.at_issue(), 0) << d.msg();
        r.set(d);
        for (int kind : {1, 2, 3, 4}) EXPECT_EQ(d.ask(kind, d.tb).rc, 1) << "kind " << kind;
    }
    // The group-directed view needs group-directed records.
    RelatedDeal d;
    ASSERT_EQ(d.prepare(), 0) << d.msg();
    EXPECT_EQ(d.ask(3, d.tb, 64).rc, 1);
}

TEST(RelatedTranches, AvailabilityOfTheAmounts)
{
    // A tranche without a class is pari passu with itself alone.
    {
        RelatedDeal d;
        ASSERT_EQ(d.prepare(), 0) << d.msg();
        d.bb->pb_classp = nullptr;
        RelatedDeal::Answer a = d.ask(3, d.tb);
        d.bb->pb_classp = d.mezz;
        ASSERT_EQ(a.rc, 0);
        EXPECT_EQ(a.names, Names{"B"});
    }
    // A class whose current balance is below 0.0005: the current elements
    // are 0, the original ones stay.
    {
        RelatedDeal d;
        ASSERT_EQ(d.prepare(), 0) << d.msg();
        d.mezz->class_bal = 0.0004;
        RelatedDeal::Answer a = d.ask(3, d.tb);
        ASSERT_EQ(a.rc, 0);
        EXPECT_DOUBLE_EQ(a.amounts[0], 15);
        EXPECT_DOUBLE_EQ(a.amounts[1], 0);
    }
    // B's only block was created after the settlement date: its original
    // amounts are not available.
    {
        RelatedDeal d;
        ASSERT_EQ(d.prepare(), 0) << d.msg();
        d.cmop->cmo_deal_settle_date = 20200115;
        d.cmop->cmo_latest_cdu_date = 20200601;
        d.bb->pb_creation_date = 20200301;
        RelatedDeal::Answer a = d.ask(4, d.tb);
        ASSERT_EQ(a.rc, 0);
        EXPECT_EQ(a.names, Names{"A"});
        EXPECT_DOUBLE_EQ(a.amounts[0], 8888888.0);
        EXPECT_DOUBLE_EQ(a.amounts[1], 80);
    }
}

// Stored pari-passu and senior amounts of a class take the place of what
// the walk finds; the current ones while the host's period callback runs
// at the period's end.
TEST(PariPassuAndSenior, StoredAmountsWin)
{
    RelatedDeal d;
    ASSERT_EQ(d.prepare(), 0) << d.msg();
    d.mezz->class_cs_total[0] = 100, d.mezz->class_cs_pari[0] = 11, d.mezz->class_cs_senior[0] = 84;
    d.mezz->class_cs_total[1] = 100, d.mezz->class_cs_pari[1] = 12, d.mezz->class_cs_senior[1] = 83;
    d.mezz->class_cs_total[2] = 100, d.mezz->class_cs_pari[2] = 13, d.mezz->class_cs_senior[2] = 82;
    for (int stage : {0, 1}) {
        SCOPED_TRACE(stage ? "in the period-end callback" : "outside the callback");
        d.cmop->cmo_in_info_1period_fcn = stage;
        d.cmop->cmo_credsupp_per = d.cmop->cmo_curper; // nothing to refresh
        double pp[8] = {}, sen[8] = {};
        int list[4] = {}, count = 0;
        ASSERT_EQ(d.trapped([&] {
            get_pari_passu_amount(d.cmop, nullptr, d.mezz, pp, 0);
            get_senior_amount(d.cmop, nullptr, d.mezz, sen, list, &count, 4, 0);
        }),
                  0)
            << d.msg();
        EXPECT_DOUBLE_EQ(pp[0], 11);
        EXPECT_DOUBLE_EQ(pp[1], stage ? 13 : 12);
        EXPECT_DOUBLE_EQ(sen[0], 84);
        EXPECT_DOUBLE_EQ(sen[1], stage ? 82 : 83);
    }
    d.cmop->cmo_in_info_1period_fcn = 0;
}

// A junior class of a second class tree whose parent combines MEZZ: the
// walk for its senior amount goes on in the ROOT tree and finds A. The
// list it appends to is bounded by the room it is given and never lists a
// tranche twice.
TEST(PariPassuAndSenior, SeniorWalkAcrossTwoTreesKeepsTheListBounded)
{
    CLASS *x = nullptr, *xj = nullptr;
    BLOCK *bd = nullptr;
    RelatedDeal d([&](RelatedDeal *p) {
        x = p->cls("X", WDT_SUBORD);
        xj = p->cls("XJ", WDT_PRORATA, x);
        bd = p->block(xj, 5.0, 1, 15);
        bd->pb_balance = 15;
        p->combine(x, 2, {p->mezz});
    });
    ASSERT_EQ(d.prepare(), 0) << d.msg();
    const int A = d.ta->t_trancheno, D = bd->pb_trp->t_trancheno;
    const struct {
        const char *what;
        std::vector<int> before;
        int room;
        std::vector<int> after;
    } rows[] = {
        {"an empty list", {}, 4, {A}},
        {"A already listed", {A}, 4, {A}},
        {"no room left", {D}, 1, {D}},
        {"one place left", {D}, 2, {D, A}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<int> list(8, -1); // the places after the room must stay -1
        std::copy(r.before.begin(), r.before.end(), list.begin());
        int count = (int)r.before.size();
        double sen[8] = {};
        ASSERT_EQ(d.trapped([&] { get_senior_amount(d.cmop, nullptr, xj, sen, list.data(), &count, r.room, 0); }), 0)
            << d.msg();
        EXPECT_EQ(std::vector<int>(list.begin(), list.begin() + count), r.after);
        for (size_t i = (size_t)r.room; i < list.size(); i++) EXPECT_EQ(list[i], -1) << "place " << i;
        EXPECT_DOUBLE_EQ(sen[1], 80); // SENIOR ranks above MEZZ
    }
}

// A class combining SENIOR and MEZZ takes the support of the less
// supported (MEZZ, 5 %) and their common total of 100: support 5, senior
// 0 (SENIOR's), pari passu 95.
TEST(CombinedClassSupport, LeastSupportedSubclassAndCommonTotal)
{
    const struct {
        const char *what;
        double mezz_total; // a total MEZZ already has (0: computed)
        double total;
        bool all_left_out;
    } rows[] = {
        {"totals agree", 0, 100, false},
        {"totals within 1e-5", 100.0001, 100, false},
        {"totals apart by 1e-5 or more", 100.01, 0, false},
        {"every subclass left out", 0, 0, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        CLASS *x = nullptr;
        RelatedDeal d([&](RelatedDeal *p) {
            x = p->cls("X", WDT_PRORATA);
            p->combine(x, 2, {p->senior, p->mezz});
        });
        ASSERT_EQ(d.prepare(), 0) << d.msg();
        ASSERT_EQ(d.trapped([&] { cm_calc_tree_support_info(d.cmop, d.root, 1); }), 0) << d.msg();
        if (r.mezz_total > 0)
            d.mezz->class_cs_total[0] = r.mezz_total, d.mezz->class_cs_pari[0] = 15, d.mezz->class_cs_senior[0] = 80;
        if (r.all_left_out) d.senior->class_support_flags |= CLSF_NO_CREDSUPP, d.mezz->class_support_flags |= CLSF_NO_CREDSUPP;
        ASSERT_EQ(d.trapped([&] { cm_calc_tree_support_info(d.cmop, x, 1); }), 0) << d.msg();
        if (r.all_left_out) {
            EXPECT_DOUBLE_EQ(x->class_cs_pct[0], 100);
            EXPECT_DOUBLE_EQ(x->class_cs_sub[2], 0);
            EXPECT_EQ(x->class_cs_min_subclass, nullptr);
            continue;
        }
        EXPECT_EQ(x->class_cs_min_subclass, d.mezz);
        EXPECT_NEAR(x->class_cs_pct[0], 5, 1e-9);
        EXPECT_DOUBLE_EQ(x->class_cs_sub[0], 5);
        EXPECT_DOUBLE_EQ(x->class_cs_total[0], r.total);
        if (r.total > 0) {
            EXPECT_DOUBLE_EQ(x->class_cs_senior[0], 0);
            EXPECT_DOUBLE_EQ(x->class_cs_pari[0], 95);
        }
        // The subclasses keep their own totals.
        EXPECT_DOUBLE_EQ(d.senior->class_cs_total[0], 0);
        EXPECT_DOUBLE_EQ(d.mezz->class_cs_total[0], r.mezz_total);
    }
}

// A SUPER_SUPPORT_BALANCE formula on SUB (2 now, 3 stored at issue) ranks
// at ROOT, SUB's nearest subordinate ancestor: scaled by ROOT's balance
// over SUB's (100 / 5) and with ROOT's own support (0) added, SUB's support
// is 2 * 20 = 40 now and 3 * 20 = 60 at issue, 60 % of the basis of 100.
// The group-directed values keep the formula's bare amounts.
TEST(ClassTreeSupport, SuperSupportBalanceRanksAtTheSubordinateAncestor)
{
    RelatedDeal d;
    ASSERT_EQ(d.prepare(), 0) << d.msg();
    char err[256] = "";
    int pos = 0;
    EXPR two = pars_expr_full("2", nullptr, nullptr, err, &pos, nullptr, nullptr, &d.cmop->cmo_sys);
    ASSERT_NE(two, nullptr) << err;
    d.sub->class_super_support_bal_expr = two;
    d.sub->class_support_flags |= CLSF_SUPER_SUPPORT_BALANCE;
    d.sub->class_orig_super_support_bal = 3;
    const int rc = d.trapped([&] { cm_calc_tree_support_info(d.cmop, d.root, 1); });
    d.sub->class_super_support_bal_expr = nullptr;
    free_expr_unlink(two);
    ASSERT_EQ(rc, 0) << d.msg();
    EXPECT_DOUBLE_EQ(d.sub->class_cs_sub[2], 40);
    EXPECT_DOUBLE_EQ(d.sub->class_cs_sub[0], 60);
    EXPECT_DOUBLE_EQ(d.sub->class_cs_gd_sub[2], 2);
    EXPECT_DOUBLE_EQ(d.sub->class_cs_gd_sub[0], 3);
    EXPECT_NEAR(d.sub->class_cs_pct[0], 60, 1e-9);
}

// The current support is refreshed once a payment-rule period, and only
// while the host's period callback runs at the period's end.
TEST(TrancheSupportRefresh, OncePerPeriodInThePeriodEndCallback)
{
    RelatedDeal d;
    ASSERT_EQ(d.prepare(), 0) << d.msg();
    d.cmop->cmo_curper = 3, d.cmop->cmo_credsupp_per = 2;
    d.cmop->cmo_deal_paid_down_date = 99999999; // every period is a payment-rule period
    d.ta->t_credsupp[0].cs_amount = 77;
    ASSERT_EQ(d.trapped([&] { cm_maybe_refresh_set_tranche_credit_support(d.cmop); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(d.ta->t_credsupp[0].cs_amount, 77); // not in the callback
    d.cmop->cmo_in_info_1period_fcn = 1;
    ASSERT_EQ(d.trapped([&] { cm_maybe_refresh_set_tranche_credit_support(d.cmop); }), 0) << d.msg();
    d.cmop->cmo_in_info_1period_fcn = 0;
    EXPECT_NE(d.ta->t_credsupp[0].cs_amount, 77);
    EXPECT_EQ(d.cmop->cmo_credsupp_per, 3);
}

} // namespace
