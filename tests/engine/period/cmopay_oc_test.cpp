// Overcollateralisation of the collateral groups, the least-supported block
// of a tranche, the credit-support basis, shares and pari-passu tranches, on a class tree made in code: groups 1 and 2 under
// group 0; ROOT (SUBORD) over SENIOR and MEZZ (group 1) and SUB (group 2).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/lang/cmodefine.h"
#include "engine/load/cmodomain.h"
#include "engine/period/cmopay_credit.h"
#include "engine/period/cmopay_credsupp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/cmotolerance.h"
#include "engine/runtime/cmoerr.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/class_tree_deal.h"
#include "support/group_deal.h"

using testsupport::ClassTreeDeal;

namespace {

struct OcDeal : ClassTreeDeal {
    CLASS *root, *senior, *mezz, *sub;
    BLOCK *bs, *bm, *bj;
    OcDeal()
    {
        root = cls("ROOT", WDT_SUBORD);
        senior = cls("SENIOR", WDT_PRORATA, root);
        mezz = cls("MEZZ", WDT_PRORATA, root);
        sub = cls("SUB", WDT_PRORATA, root);
        bs = block(senior, 5.0, 1, 600);
        bm = block(mezz, 5.0, 1, 100);
        bj = block(sub, 5.0, 2, 50);
        bm->pb_subord = bj->pb_subord = 1;
        bs->pb_balance = 560, bm->pb_balance = 100, bj->pb_balance = 50;
        finish();
        const double orig[3] = {900, 800, 100}, now[3] = {855, 760, 95};
        for (int g = 0; g < 3; g++) {
            GROUP *gp = group(g);
            gp->group_orig_coll_bal = orig[g];
            gp->group_outstanding_bal = now[g];
            gp->group_is_outstanding_leaf = 1;
        }
        group(0)->group_misc_accounts_cdi[2] = 3; // principal collection account at issue
        group(0)->group_lastcdu_accounts[2] = 7;  // and at the latest update
    }
    GROUP *g(int n) { return cm_groupp(cmop, n); }
};

TEST(GroupOvercollat, BondsSubordinationAndOc)
{
    OcDeal d;
    ASSERT_EQ(d.trapped([&] { cm_calc_group_overcollat(d.cmop, 5); }), 0) << d.msg();
    // Group 1: bonds 600 + 100 (100 subordinate), collateral 800 / 760.
    EXPECT_DOUBLE_EQ(d.g(1)->group_orig_bond_bal, 700);
    EXPECT_DOUBLE_EQ(d.g(1)->group_cur_bond_bal, 660);
    EXPECT_DOUBLE_EQ(d.g(1)->group_orig_sub_bal, 100);
    EXPECT_DOUBLE_EQ(d.g(1)->group_oc_orig, 100);
    EXPECT_DOUBLE_EQ(d.g(1)->group_oc_cur, 100); // 760 - 660
    // Group 2: SUB alone, 100 - 50 and 95 - 50.
    EXPECT_DOUBLE_EQ(d.g(2)->group_oc_orig, 50);
    EXPECT_DOUBLE_EQ(d.g(2)->group_oc_cur, 45);
    // Group 0 holds both: 900 - 750 + 3 at issue; 855 - 710 + 7 now.
    EXPECT_DOUBLE_EQ(d.g(0)->group_oc_orig, 153);
    EXPECT_DOUBLE_EQ(d.g(0)->group_oc_cur, 152);
    EXPECT_DOUBLE_EQ(d.g(0)->group_orig_sub_bal, 150); // MEZZ + SUB
    EXPECT_DOUBLE_EQ(d.g(0)->group_cur_sub_bal, 150);
    // Bit 4 keeps the update copies.
    EXPECT_DOUBLE_EQ(d.g(0)->group_oc_upd, 152);
    EXPECT_DOUBLE_EQ(d.g(0)->group_upd_sub_bal, 150);
    EXPECT_DOUBLE_EQ(get_group_oc(d.cmop, 2, 1), 50);
    EXPECT_DOUBLE_EQ(get_group_oc(d.cmop, 2, 4), 45);
    EXPECT_DOUBLE_EQ(get_group_block_bal_subord(d.cmop, 1, 0), 100);
}

TEST(GroupOvercollat, PikNoOcAndZero)
{
    const struct {
        const char *what;
        double shortfall;
        int no_oc;
        double coll, want;
    } rows[] = {
        {"PIK block net of its shortfall", 20, 0, 95, 65},    // 95 - (50 - 20)
        {"never below 0", 80, 0, 95, 95},                      // 50 - 80 counts 0
        {"no OC whatever the collateral", 0, 1, 95, 0},
        {"a cushion below 0.0005 is 0", 0, 0, 50.0004, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        OcDeal d;
        if (r.shortfall) {
            d.sub->class_shortfalls_earn_int[1] = 4; // interest shortfall earns as balance
            d.bj->pb_start_shortfall[1] = r.shortfall;
        }
        d.g(2)->group_no_oc = (unsigned char)r.no_oc;
        d.g(2)->group_outstanding_bal = r.coll;
        ASSERT_EQ(d.trapped([&] { cm_calc_group_overcollat(d.cmop, 1); }), 0) << d.msg();
        EXPECT_NEAR(d.g(2)->group_oc_cur, r.want, 1e-9);
    }
}

// The collateral group 2's OC starts from (its bonds: SUB's 50): now (bit
// 16) the run period's balance 95, or its performing balance 80 when
// loan-level adjustments keep one, plus its notional collateral 10 under
// INCLUDE_NOTIONAL_IN_SUPPORT_BASIS, less its excluded collateral 15 under
// OC option 4; as of the stored balances the summary's 95, or the
// performing balance 70 of collateral period 0, less the first excluded
// amount 12.
TEST(GroupOvercollat, PerformingNotionalAndExcludedCollateral)
{
    const struct {
        const char *what;
        int when;
        unsigned char nonperf, loan_adj, notional;
        int options;
        double want;
    } rows[] = {
        {"now: the balance", 16, 0, 0, 0, 0, 45},                  // 95 - 50
        {"now: performing", 16, 1, 1, 0, 0, 30},                   // 80 - 50
        {"now: no performing balance kept", 16, 1, 0, 0, 0, 45},   // 95 - 50
        {"now: plus notional", 16, 0, 0, 1, 0, 55},                // 95 + 10 - 50
        {"now: less excluded", 16, 0, 0, 0, 4, 30},                // 95 - 15 - 50
        {"now: performing less excluded", 16, 1, 1, 0, 4, 15},     // 80 - 15 - 50
        {"stored: the summary", 1, 0, 0, 0, 0, 45},                // 95 - 50
        {"stored: performing at period 0", 1, 1, 1, 0, 0, 20},     // 70 - 50
        {"stored: less the first excluded", 1, 0, 0, 0, 4, 33},    // 95 - 12 - 50
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        OcDeal d;
        std::vector<double> bal = {100, 95, 90}, perf = {70, 80, 75}, notional = {0, 10, 9}, excluded = {12, 15, 14};
        GROUP *gp = d.g(2);
        // The group's own vectors are put back before the deal is freed.
        double *const own[4] = {gp->group_mb.mb_vbalance, gp->group_mb.mb_vperf_balance, gp->group_mb.mb_vnotional,
                                gp->group_vexcluded_coll};
        gp->group_mb.mb_vbalance = bal.data();
        gp->group_mb.mb_vperf_balance = perf.data();
        gp->group_mb.mb_vnotional = notional.data();
        gp->group_vexcluded_coll = excluded.data();
        d.cmop->cmo_max_cf_vectsize = 2;
        d.cmop->cmo_collatper = 1;
        d.cmop->cmo_exclude_nonperf_from_support_basis = r.nonperf;
        d.cmop->cmo_loan_adj_on = r.loan_adj;
        d.cmop->cmo_include_notional_in_support_basis = r.notional;
        d.cmop->cmo_oc_options = r.options;
        const int rc = d.trapped([&] { cm_calc_group_overcollat(d.cmop, r.when); });
        gp->group_mb.mb_vbalance = own[0], gp->group_mb.mb_vperf_balance = own[1], gp->group_mb.mb_vnotional = own[2];
        gp->group_vexcluded_coll = own[3];
        ASSERT_EQ(rc, 0) << d.msg();
        EXPECT_NEAR(gp->group_oc_cur, r.want, 1e-9);
    }
}

TEST(JuniorSubordination, PikNetAndNoSupport)
{
    OcDeal d;
    d.sub->class_support_bal = 50, d.sub->class_support_origbal = 50;
    d.sub->class_shortfalls_earn_int[1] = 4; // PIK
    d.bj->pb_start_shortfall[1] = 20;
    double cur = -1, sgc = -1, orig = -1, sgo = -1, loss = -1;
    ASSERT_EQ(d.trapped([&] { cm_calc_next_junior_subord(d.cmop, 1, d.senior, d.senior, d.sub, &cur, &sgc, &orig, &sgo, &loss); }),
              0)
        << d.msg();
    EXPECT_DOUBLE_EQ(cur, 30); // 50 less the 20 the PIK block carries
    EXPECT_DOUBLE_EQ(orig, 50);
    EXPECT_EQ(sgc, 0.0);
    EXPECT_EQ(sgo, 0.0);
    d.sub->class_support_flags |= CLSF_NO_CREDSUPP; // gives no support
    cm_calc_next_junior_subord(d.cmop, 0, d.senior, d.senior, d.sub, &cur, &sgc, &orig, &sgo, &loss);
    EXPECT_EQ(cur, 0.0);
    EXPECT_EQ(orig, 0.0);
}

// Twelve support groups 1 .. 12, none holding the class's group 13: the
// error names the first ten and then the twelfth.
TEST(SourceGroup, SupportGroupErrorListsTenAndTheLast)
{
    ClassTreeDeal d(CM_ERRLEVEL_EXTENDED);
    CLASS *root = d.cls("ROOT", WDT_SUBORD);
    CLASS *a = d.cls("A", WDT_PRORATA, root);
    d.block(a, 5.0, 13);
    d.finish();
    for (int g = 1; g <= 12; g++) d.group(g);
    int16_t groups[12];
    for (int i = 0; i < 12; i++) groups[i] = (int16_t)(i + 1);
    d.cmop->cmo_credit_support_basis = CSB_GROUP;
    d.cmop->cmo_support_basis_groupnos = groups;
    d.cmop->cmo_n_support_basis_groups = 12;
    const int rc = d.trapped([&] { cm_get_source_groupno(d.cmop, root, 4, 0); });
    d.cmop->cmo_support_basis_groupnos = nullptr; // the test's list
    d.cmop->cmo_n_support_basis_groups = 0;
    EXPECT_NE(rc, 0);
    EXPECT_EQ(d.msg(), "Could not find support group for class ROOT.  Use SUPPORT_BASIS, or specify support groups "
                       "explicitly with \"CREDIT_SUPPORT_BASIS GROUP_DEAL\" or \"GROUP 0 ROOT\", or implicitly with "
                       "ROOT_LIST. Support groups are 1,2,3,4,5,6,7,8,9,10 ...,12");
    EXPECT_NE(d.trapped([&] { cm_get_source_groupno(d.cmop, nullptr, 4, 0); }), 0);
    EXPECT_EQ(d.msg(), "object != ((void *)0)");
}

TEST(GroupOvercollat, OcTargetsOfOctVal)
{
    OcDeal d; // no OCT_VAL variables: nothing is set
    ASSERT_EQ(d.trapped([&] { cm_build_oc_val_and_target_info(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(d.g(0)->group_oct_val, 0.0);
    EXPECT_EQ(d.g(0)->group_oct_target, 0.0);
}

// Two blocks of one tranche with support records set by hand.
TEST(LeastSupportedBlock, Table)
{
    const struct {
        const char *what;
        double amt1, basis1, amt2, basis2;
        int tie1, tie2, notional2;
        int want; // 1 or 2
    } rows[] = {
        {"lower percentage wins", 100, 1000, 50, 1000, 1, 1, 0, 2},
        {"equal: the smaller tie indicator", 100, 1000, 100, 1000, 2, 1, 0, 2},
        {"equal: the first keeps a smaller one", 100, 1000, 100, 1000, 1, 2, 0, 1},
        {"basis not above 1 keeps the percentage before", 100, 1000, 0, 0.5, 2, 1, 0, 2},
        {"a notional block is no candidate", 100, 1000, 50, 1000, 1, 1, 1, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        OcDeal d;
        BLOCK_REF e2{}, e1{};
        e1.trblk_blkp = d.bs, e1.trblk_next = &e2, e1.trblk_prin_share = 1;
        e2.trblk_blkp = d.bm, e2.trblk_prin_share = 1;
        TRANCHE t{};
        t.t_block_list = &e1;
        d.bs->pb_credsupp[0].cs_amount = r.amt1, d.bs->pb_credsupp[0].cs_basis = r.basis1;
        d.bm->pb_credsupp[0].cs_amount = r.amt2, d.bm->pb_credsupp[0].cs_basis = r.basis2;
        d.bs->pb_credsupp[0].cs_tie = r.tie1, d.bm->pb_credsupp[0].cs_tie = r.tie2;
        d.bm->pb_notional_kind = (unsigned char)r.notional2;
        CREDIT_SUPPORT *rec = nullptr;
        int ind = -1;
        BLOCK *got = nullptr;
        ASSERT_EQ(d.trapped([&] { got = cm_get_credsupp_min_blk(d.cmop, &t, 0, 0, &rec, &ind); }), 0) << d.msg();
        BLOCK *want = r.want == 1 ? d.bs : d.bm;
        EXPECT_EQ(got, want);
        EXPECT_EQ(t.t_credsupp_min_blkp, want);
        EXPECT_EQ(rec, &want->pb_credsupp[0]);
        EXPECT_EQ(ind, r.tie1); // the first block's; no tie indicator is 0
    }
    OcDeal d;
    TRANCHE empty{};
    CREDIT_SUPPORT *rec = &d.bs->pb_credsupp[0];
    int ind = -1;
    EXPECT_EQ(cm_get_credsupp_min_blk(d.cmop, &empty, 1, 0, &rec, &ind), nullptr);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(ind, 0);
}

TEST(CreditBasis, ByCode)
{
    const struct {
        const char *what;
        int code, group, when;
        double formula_val, want;
    } rows[] = {
        {"DEAL at issue: the group's original collateral", CSB_DEAL, 1, 1, 0, 800},
        {"AMB_COLLBAL drops the amortized bit", CSB_DEAL | CSB_COLLBAL, 2, 1, 0, 100},
        {"GROUP_DEAL at issue", CSB_GROUP, 0, 1, 0, 900},
        {"no code: the group's bonds at issue", 0, 0, 1, 0, 750},  // 600 + 100 + 50
        {"no code: the group's bonds now", 0, 1, 0, 0, 660},       // 560 + 100
        {"FORMULA at issue below 0.0005 is 0", CSB_FORMULA, 0, 1, 0.0004, 0},
        {"FORMULA at the latest update: the stored value", CSB_FORMULA, 0, 4, 1234, 1234},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        OcDeal d;
        d.cmop->cmo_credit_support_basis = (uint16_t)r.code;
        d.cmop->cmo_credit_support_basis_val = r.formula_val;
        CREDIT_SUPPORT rec{};
        double b = -1;
        ASSERT_EQ(d.trapped([&] { b = cm_get_credit_basis(d.cmop, r.group, nullptr, r.when, &rec); }), 0) << d.msg();
        EXPECT_NEAR(b, r.want, 1e-9);
        EXPECT_NEAR(rec.cs_basis, r.want, 1e-9);
    }
}

// GROUP_DEAL now for group 2 (run period 1): its balance 95, its
// performing balance 80 under EXCLUDE_NONPERF_FROM_SUPPORT_BASIS (when
// loan-level adjustments keep one), plus its notional collateral 10 under
// INCLUDE_NOTIONAL_IN_SUPPORT_BASIS; as of the latest update the same at
// collateral period 0 (100, 70, 100 + 0).
TEST(CreditBasis, PerformingAndNotionalCollateral)
{
    const struct {
        const char *what;
        int when;
        unsigned char nonperf, loan_adj, notional;
        double want;
    } rows[] = {
        {"the balance", 0, 0, 0, 0, 95},
        {"performing", 0, 1, 1, 0, 80},
        {"performing without loan-level adjustments", 0, 1, 0, 0, 95},
        {"plus notional", 0, 0, 0, 1, 105},
        {"performing plus notional", 0, 1, 1, 1, 90},
        {"latest update: performing", 4, 1, 1, 0, 70},
        {"latest update: plus notional", 4, 0, 0, 1, 100},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        OcDeal d;
        std::vector<double> bal = {100, 95, 90}, perf = {70, 80, 75}, notional = {0, 10, 9};
        GROUP *gp = d.g(2);
        double *const own[3] = {gp->group_mb.mb_vbalance, gp->group_mb.mb_vperf_balance, gp->group_mb.mb_vnotional};
        gp->group_mb.mb_vbalance = bal.data();
        gp->group_mb.mb_vperf_balance = perf.data();
        gp->group_mb.mb_vnotional = notional.data();
        d.cmop->cmo_max_cf_vectsize = 2;
        d.cmop->cmo_collatper = 1;
        d.cmop->cmo_credit_support_basis = CSB_GROUP;
        d.cmop->cmo_exclude_nonperf_from_support_basis = r.nonperf;
        d.cmop->cmo_loan_adj_on = r.loan_adj;
        d.cmop->cmo_include_notional_in_support_basis = r.notional;
        double b = -1;
        const int rc = d.trapped([&] { b = cm_get_credit_basis(d.cmop, 2, nullptr, r.when, nullptr); });
        gp->group_mb.mb_vbalance = own[0], gp->group_mb.mb_vperf_balance = own[1], gp->group_mb.mb_vnotional = own[2];
        ASSERT_EQ(rc, 0) << d.msg();
        EXPECT_NEAR(b, r.want, 1e-9);
        EXPECT_EQ(d.cmop->cmo_collatper, 1); // put back
    }
}

// POOL_REMIC: at issue the amount of the deal's POOL_REMIC line; after it
// the pools' balances (factor x original balance) and nothing added, not
// even the principal collection account of LIMITED reporting.
TEST(CreditBasis, PoolRemic)
{
    const struct {
        const char *what;
        int when;
        unsigned char limited;
        double want;
    } rows[] = {
        {"at issue: the stored amount", 1, 0, 1234.5},
        {"now: the pools' balances", 0, 0, 650},            // 0.5 x 1000 + 0.75 x 200
        {"latest update: the same", 4, 0, 650},
        {"LIMITED reporting adds nothing", 0, 1, 650},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        OcDeal d;
        POOL_INFO p1{}, p2{};
        p1.pi_origbal = 1000, p1.pi_factors[0] = 0.5;
        p2.pi_origbal = 200, p2.pi_factors[0] = 0.75;
        p1.pi_nextp = &p2;
        POOL_INFO *own = d.cmop->cmo_mpip;
        d.cmop->cmo_mpip = &p1;
        d.cmop->cmo_credit_support_basis = CSB_POOL;
        d.cmop->cmo_credit_support_basis_val = 1234.5;
        d.cmop->cmo_credsupp_reporting_limited = r.limited;
        CREDIT_SUPPORT rec{};
        double b = -1;
        const int rc = d.trapped([&] { b = cm_get_credit_basis(d.cmop, 1, nullptr, r.when, &rec); });
        d.cmop->cmo_mpip = own;
        ASSERT_EQ(rc, 0) << d.msg();
        EXPECT_NEAR(b, r.want, 1e-9);
        EXPECT_NEAR(rec.cs_basis, r.want, 1e-9);
        EXPECT_EQ(rec.cs_vals[0], 0.0);
    }
    // A pool that a child deal backs counts only through the deal's entry
    // for that child naming the pool (tests/data/resecremic shows the
    // counted case end to end): with no entry it adds nothing.
    OcDeal d;
    OcDeal child;
    POOL_INFO p{};
    p.pi_origbal = 100, p.pi_factors[0] = 1;
    p.pi_cmop = child.cmop;
    POOL_INFO *own = d.cmop->cmo_mpip;
    d.cmop->cmo_mpip = &p;
    d.cmop->cmo_credit_support_basis = CSB_POOL;
    double b = -1;
    const int rc = d.trapped([&] { b = cm_get_credit_basis(d.cmop, 1, nullptr, 0, nullptr); });
    d.cmop->cmo_mpip = own;
    ASSERT_EQ(rc, 0) << d.msg();
    EXPECT_EQ(b, 0.0);
}

TEST(CreditBasis, ShareOfCollateral)
{
    OcDeal d;
    d.root->class_origbal = 750, d.senior->class_origbal = 600;
    d.root->class_bal = 0.0001, d.senior->class_bal = 560;
    CLASS *child = nullptr;
    EXPECT_DOUBLE_EQ(get_share_collbal_fraction(d.root, d.senior, 1, &child), 0.8);
    EXPECT_EQ(child, d.senior);
    EXPECT_DOUBLE_EQ(get_share_collbal_fraction(d.root, d.senior, 0, nullptr), 1.0); // top balance below 0.0005
    EXPECT_DOUBLE_EQ(get_share_collbal_fraction(d.root, d.root, 1, nullptr), 1.0);
}

TEST(CreditBasis, SubShareOfNoClassIsFatal)
{
    OcDeal d;
    EXPECT_NE(d.trapped([&] { cm_calc_sub_share(d.cmop, nullptr); }), 0);
    EXPECT_EQ(d.msg(), "CM_CALC_CLASS_SUPPORT: null Class");
    d.root->class_bal = 710, d.senior->class_bal = 560, d.mezz->class_bal = 100, d.sub->class_bal = 50;
    ASSERT_EQ(d.trapped([&] { cm_calc_sub_share(d.cmop, d.root); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(d.senior->class_bal_share, 560.0 / 710.0);
    EXPECT_DOUBLE_EQ(d.sub->class_bal_share, 50.0 / 710.0);
}

// ROOT (PRORATA) over A1 .. A4, each with its own tranche 1 .. 4: all pari
// passu. The list the caller gives has room for the deal's tranches only;
// the classes' tranches must never be written past it.
TEST(PariPassuTranches, BoundedByTheRoom)
{
    ClassTreeDeal d;
    CLASS *root = d.cls("ROOT", WDT_PRORATA);
    CLASS *a[4];
    for (int i = 0; i < 4; i++) {
        a[i] = d.cls("A" + std::to_string(i + 1), WDT_PRORATA, root);
        d.block(a[i]);
    }
    d.finish();
    ASSERT_EQ(d.trapped([&] { cm_build_credit_model(d.cmop); }), 0) << d.msg();
    for (CLASS *c : a) c->class_pari_passu_marker = 1;
    const struct {
        int room, start;
        std::vector<int> want;
    } rows[] = {
        {4, 0, {1, 2, 3, 4}},
        {2, 0, {1, 2}},          // what does not fit is left out
        {4, 2, {1, 2, 3, 4}},    // two already listed (1 and 2): duplicates go
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "room " << r.room << " start " << r.start);
        std::vector<int> buf(r.room + 4, -7);
        for (int i = 0; i < r.start; i++) buf[i] = i + 1;
        int n = r.start;
        ASSERT_EQ(d.trapped([&] { get_pari_passu_tranches(d.cmop, a[0], buf.data(), &n, r.room, 0); }), 0) << d.msg();
        EXPECT_EQ(std::vector<int>(buf.begin(), buf.begin() + n), r.want);
        for (size_t i = r.room; i < buf.size(); i++) EXPECT_EQ(buf[i], -7) << "written past the room at " << i;
    }
    // Without markers the class's own tranche.
    for (CLASS *c : a) c->class_pari_passu_marker = 0;
    int buf[4] = {0, 0, 0, 0}, n = 0;
    ASSERT_EQ(d.trapped([&] { get_pari_passu_tranches(d.cmop, a[2], buf, &n, 4, 0); }), 0) << d.msg();
    ASSERT_EQ(n, 1);
    EXPECT_EQ(buf[0], 3);
}

TEST(CreditSupportRecord, Copy)
{
    OcDeal d;
    CREDIT_SUPPORT src{}, dst{};
    src.cs_ints[0] = 5, src.cs_ints[1] = 1, src.cs_tie = 2, src.cs_flags = 8, src.cs_amount = 10, src.cs_basis = 100;
    src.cs_vals[6] = 3;
    dst.cs_ints[1] = 7; // the destination's query mark is its own
    set_credit_support(d.cmop, &dst, &src);
    EXPECT_EQ(dst.cs_ints[0], 5);
    EXPECT_EQ(dst.cs_ints[1], 7);
    EXPECT_EQ(dst.cs_tie, 2);
    EXPECT_EQ(dst.cs_flags, 8);
    EXPECT_EQ(dst.cs_amount, 10.0);
    EXPECT_EQ(dst.cs_vals[6], 3);
    set_credit_support(d.cmop, &dst, nullptr); // cleared: the method and the query mark kept
    EXPECT_EQ(dst.cs_ints[0], 5);
    EXPECT_EQ(dst.cs_ints[1], 7);
    EXPECT_EQ(dst.cs_tie, 0);
    EXPECT_EQ(dst.cs_flags, 0);
    EXPECT_EQ(dst.cs_amount, 0.0);
    EXPECT_EQ(dst.cs_vals[0], 0.0);
    EXPECT_EQ(dst.cs_vals[6], 0.0);
}

// ROOT (SUBORD) over SENIOR (PRORATA over A1 600 and A2 400) and SUB: A1's
// support is SENIOR's scaled by 1000 / 600; a PO class related to ROOT with
// 200 promoted enlarges it by 1000 / (1000 - 200) on the way up.
TEST(ProrataScaleFactor, ProrataChainAndRelatedPo)
{
    ClassTreeDeal d;
    CLASS *root = d.cls("ROOT", WDT_SUBORD);
    CLASS *senior = d.cls("SENIOR", WDT_PRORATA, root);
    CLASS *a1 = d.cls("A1", WDT_PRORATA, senior);
    CLASS *a2 = d.cls("A2", WDT_PRORATA, senior);
    CLASS *sub = d.cls("SUB", WDT_PRORATA, root);
    CLASS *po = d.cls("PO", WDT_PRORATA);
    d.block(a1, 5.0, 0, 600);
    d.block(a2, 5.0, 0, 400);
    d.block(sub, 5.0, 0, 100);
    d.finish();
    root->class_support_origbal = 1000, senior->class_support_origbal = 1000;
    a1->class_support_origbal = 600, a2->class_support_origbal = 400;
    double f = 0;
    CLASS *at = nullptr;
    ASSERT_EQ(d.trapped([&] { at = cm_get_prorata_credsupp_scale_factor(d.cmop, a1, &f, nullptr, nullptr, 1, 0, 1, 0); }), 0)
        << d.msg();
    EXPECT_DOUBLE_EQ(f, 1000.0 / 600.0);
    EXPECT_EQ(at, senior); // ROOT is SUBORD: the walk stops below it
    CLASS *pos[1] = {po};
    po->class_promoted_support_origbal = 200;
    root->class_vrelated_po = pos, root->class_nrelated_po = 1;
    ASSERT_EQ(d.trapped([&] { at = cm_get_prorata_credsupp_scale_factor(d.cmop, a1, &f, nullptr, nullptr, 1, 0, 1, 0); }), 0)
        << d.msg();
    root->class_vrelated_po = nullptr, root->class_nrelated_po = 0; // the test's vector
    EXPECT_DOUBLE_EQ(f, 1000.0 / 600.0 * 1.25);
    EXPECT_EQ(at, root);
    // No parent: 1.
    ASSERT_EQ(d.trapped([&] { at = cm_get_prorata_credsupp_scale_factor(d.cmop, root, &f, nullptr, nullptr, 1, 0, 1, 0); }),
              0);
    EXPECT_EQ(f, 1.0);
    EXPECT_EQ(at, root);
}

// ROOT (PRORATA_BY_GROUP, group 0) over G1C (group 1, 600) and G2C (group
// 2, 400), no subordinate bonds and no OC: a loss reaching one group's
// class is the same share of the whole collateral, so the fraction is the
// collateral ratio (group 2: T = 400, Y = 1000, Z = 390/400 * 1000 = 975,
// (1000 - 975) / 10 = 2.5).
struct PbgDeal : ClassTreeDeal {
    CLASS *root, *g1c, *g2c;
    explicit PbgDeal(double coll0) : ClassTreeDeal(CM_ERRLEVEL_SERIOUS)
    {
        root = cls("ROOT", WDT_PRORATA_BY_GROUP);
        g1c = cls("G1C", WDT_PRORATA, root);
        g2c = cls("G2C", WDT_PRORATA, root);
        block(g1c, 5.0, 1, 600)->pb_balance = 600;
        block(g2c, 5.0, 2, 400)->pb_balance = 400;
        subgroup(0, 1);
        subgroup(0, 2);
        finish();
        root->class_groupno = 0; // the PRORATA_BY_GROUP class stands for the whole
        const double coll[3] = {coll0, 600, 400};
        for (int g = 0; g < 3; g++) {
            cm_groupp(cmop, g)->group_orig_coll_bal = coll[g];
            cm_groupp(cmop, g)->group_outstanding_bal = coll[g];
            cm_groupp(cmop, g)->group_is_outstanding_leaf = 1;
        }
    }
};

TEST(PbgScaleFraction, Table)
{
    const struct {
        const char *what;
        bool child1, except;
        double loss, want;
        int done;
    } rows[] = {
        {"no loss: the collateral ratio", false, false, 0, 2.5, 1},
        {"no cushions: the collateral ratio", false, false, 10, 2.5, 0},
        {"the other group", true, false, 10, 1000.0 / 600.0, 0},
        {"EXCEPT: the collateral ratio, no simulation", false, true, 10, 2.5, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        PbgDeal d(1000);
        ASSERT_EQ(d.root->class_groupno, 0);
        if (r.except) d.root->class_support_flags |= CLSF_NO_BY_GROUP;
        CLASS *child = r.child1 ? d.g1c : d.g2c;
        double f = 0;
        int done = -1;
        ASSERT_EQ(d.trapped([&] {
            cm_calc_group_overcollat(d.cmop, 5);
            f = cm_prorata_by_group_loss_scale_frac(d.cmop, child, d.root, child, 1, &done, nullptr, nullptr, r.loss);
        }),
                  0)
            << d.msg();
        EXPECT_NEAR(f, r.want, 1e-9);
        EXPECT_EQ(done, r.done);
    }
}

TEST(PbgScaleFraction, CollateralMismatchAbove100)
{
    PbgDeal ok(1100.0); // 1100 against 600 + 400: exactly 100
    ASSERT_EQ(ok.trapped([&] {
        cm_calc_group_overcollat(ok.cmop, 5);
        cm_prorata_by_group_loss_scale_frac(ok.cmop, ok.g2c, ok.root, ok.g2c, 1, nullptr, nullptr, nullptr, 10);
    }),
              0)
        << ok.msg();
    PbgDeal bad(1100.01);
    EXPECT_NE(bad.trapped([&] {
        cm_calc_group_overcollat(bad.cmop, 5);
        cm_prorata_by_group_loss_scale_frac(bad.cmop, bad.g2c, bad.root, bad.g2c, 1, nullptr, nullptr, nullptr, 10);
    }),
              0);
    EXPECT_EQ(bad.msg(), "PRORATA_BY_GROUP class ROOT (group 0) coll_bal not match sum of its subclass coll_bals: "
                         "1100.01 <> 1000.00 (AT_ISSUE)");
}

} // namespace

namespace {

// An overdrawn principal account is paid back from the period's principal
// of every group in proportion to its own (group 0 100 = 60 + 40 + 0),
// never more than group 0 collected; nothing when group 0 collected none.
TEST(PaybackDue, TakenFromEveryGroupInProportion)
{
    struct Row {
        double g0, due, back, left;
    };
    const Row rows[] = {
        {100, 30, 30, 0},
        {100, 500, 100, 400},
        {100, 0, 0, 0},
        {-5, 30, 0, 30},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.due);
        testsupport::GroupDeal d;
        d.c->cmo_collatper = 5;
        const double own[4] = {r.g0, 60, 40, 0};
        for (int g = 0; g < 4; g++) d.g[g].group_mb.mb_vprincipal[5] = d.g[g].group_mb.mb_vcashflow[5] = own[g];
        d.c->cmo_payback_due = r.due;
        double back = -1;
        ASSERT_EQ(d.deal.trapped([&] { back = cm_pay_back_due(d.c); }), 0) << d.deal.msg();
        EXPECT_NEAR(back, r.back, 1e-9);
        EXPECT_NEAR(d.c->cmo_payback_due, r.left, 1e-9);
        EXPECT_NEAR(d.c->cmo_paid_back_period, r.back, 1e-9);
        EXPECT_NEAR(d.c->cmo_payback_paid, r.back, 1e-9);
        const double keep = r.g0 > 0 ? 1.0 - r.back / r.g0 : 1.0;
        for (int g = 0; g < 4; g++) {
            SCOPED_TRACE(g);
            EXPECT_NEAR(d.g[g].group_mb.mb_vprincipal[5], own[g] * keep, 1e-9);
            EXPECT_NEAR(d.g[g].group_mb.mb_vcashflow[5], own[g] * keep, 1e-9);
        }
    }
}

} // namespace

// ORIG_COLL_AUW against the unrealised writedown group 1's collateral
// carries at run period 1 (40): at checking level 12 a missing variable is
// reported when the writedown passes 5.0, a variable off by more than the
// tolerance (5) always; a child deal, level 10 and a subset group are not
// checked. After issue the basis and the OC take the writedown off.
TEST(OrigCollAuw, CheckedAgainstTheGroupsWritedown)
{
    const struct {
        const char *what;
        int level;
        bool has_var, child, unnamed;
        double var, auw;
        unsigned char pseudo;
        const char *error; // nullptr: none
    } rows[] = {
        {"missing", 12, false, false, false, 0, 40, 0,
         "CDI must have DEFINE STANDARDIZE ORIG_COLL_AUW equal to 40.00 for group G1"},
        {"missing, writedown 5.0 or less", 12, false, false, false, 0, 5, 0, nullptr},
        {"missing, unnamed group", 12, false, false, true, 0, 40, 0,
         "CDI must have DEFINE STANDARDIZE ORIG_COLL_AUW equal to 40.00 for group 1"},
        {"not positive", 12, true, false, false, 0, 40, 0,
         "CDI must have DEFINE STANDARDIZE ORIG_COLL_AUW equal to 40.00 for group G1"},
        {"within the tolerance", 12, true, false, false, 35, 40, 0, nullptr},
        {"off by more than the tolerance", 12, true, false, false, 30, 40, 0,
         "Value 30.00 in standardvar ORIG_COLL_AUW for group G1 does not agree with value 40.00 in collat section. "
         "Difference: -10.00"},
        {"level 10", 10, false, false, false, 0, 40, 0, nullptr},
        {"a child deal", 12, false, true, false, 0, 40, 0, nullptr},
        {"a subset group", 12, false, false, false, 0, 40, GROUP_PSEUDO_SUBSET, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        ClassTreeDeal d(r.level);
        CLASS *root = d.cls("ROOT", WDT_SUBORD);
        d.block(d.cls("A", WDT_PRORATA, root), 5.0, 1, 100);
        d.finish();
        GROUP *gp = d.group(1, r.unnamed ? "" : "G1");
        if (r.unnamed) gp->group_name[0] = 0;
        gp->group_is_pseudo = r.pseudo;
        std::vector<double> auw = {0, r.auw, 0};
        double *const own = gp->group_mb.mb_vunrealized_writedownaccum;
        gp->group_mb.mb_vunrealized_writedownaccum = auw.data();
        d.cmop->cmo_max_cf_vectsize = 2;
        d.cmop->cmo_collatper = 1;
        d.cmop->cmo_tolerance_default[TOL_ORIG_COLL_AUW] = 5;
        DEFINEVAR var{};
        var.dv_stdvar_type = 53;
        var.dv_groupno = 1;
        var.dv_kind = DV_KIND_CONSTANT;
        var.dv_const_value = r.var;
        if (r.has_var) d.cmop->cmo_first_stdvarp = &var;
        auto parent = std::make_unique<CMO>();
        if (r.child) d.cmop->cmo_parent_cmop = parent.get();
        double v = -1;
        const int rc = d.trapped([&] { v = cm_get_standardvar_orig_coll_auw(d.cmop, gp); });
        const std::string msg = d.msg();
        d.cmop->cmo_first_stdvarp = nullptr;
        d.cmop->cmo_parent_cmop = nullptr;
        gp->group_mb.mb_vunrealized_writedownaccum = own;
        if (r.error) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(msg, r.error);
        } else {
            ASSERT_EQ(rc, 0) << msg;
            EXPECT_EQ(v, r.has_var ? r.var : 0.0);
        }
    }
}

TEST(OrigCollAuw, TheWritedownComesOffTheBasisAndTheOcAfterIssue)
{
    OcDeal d; // group 2: collateral 95 now, its bond 50
    GROUP *gp = d.g(2);
    std::vector<double> bal = {100, 95, 90}, auw = {0, 12, 0};
    double *const own[2] = {gp->group_mb.mb_vbalance, gp->group_mb.mb_vunrealized_writedownaccum};
    gp->group_mb.mb_vbalance = bal.data();
    gp->group_mb.mb_vunrealized_writedownaccum = auw.data();
    d.cmop->cmo_max_cf_vectsize = 2;
    d.cmop->cmo_collatper = 1;
    d.cmop->cmo_credit_support_basis = CSB_GROUP;
    double now = -1, issue = -1;
    const int rc = d.trapped([&] {
        now = cm_get_credit_basis(d.cmop, 2, nullptr, 0, nullptr);
        issue = cm_get_credit_basis(d.cmop, 2, nullptr, 1, nullptr);
        cm_calc_group_overcollat(d.cmop, 5);
    });
    gp->group_mb.mb_vbalance = own[0], gp->group_mb.mb_vunrealized_writedownaccum = own[1];
    ASSERT_EQ(rc, 0) << d.msg();
    EXPECT_NEAR(now, 95 - 12, 1e-9);
    EXPECT_NEAR(issue, 100, 1e-9); // the original collateral, no ORIG_COLL_AUW
    EXPECT_DOUBLE_EQ(gp->group_oc_cur, 45 - 12);
    EXPECT_DOUBLE_EQ(gp->group_oc_orig, 50);
}
