// Optional redemption tests: a deal fraction one period before, at and
// after its crossing, a date condition, the ANY and ALL combinations, the
// pay-month rule, paid-off tranche targets, group and block reach, and the
// ratios of the information record. Expected values by hand.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/period/cmopay_optredeem.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmovalidate_items.h"
#include "formula/parseval.h"
#include "support/group_deal.h"

namespace {

using testsupport::GroupDeal;

// Payment-rule periods 1, 4, 7, ...; the deal's original balance 1000.
struct OptrDeal : GroupDeal {
    OPTREDEEM o{};
    BLOCK blk{};
    BLOCK_REF entry{};
    TRANCHE tr{};
    OptrDeal()
    {
        c->cmo_deal_origbal = 1000.0;
        c->cmo_curper = c->cmo_collatper = 4;
        c->cmo_curdate = 20200425;
        o.optr_no = 1;
        o.optr_target_kind = OPTR_TARGET_DEAL;
        for (int &t : o.optr_targets) t = -1;
        entry = BLOCK_REF{nullptr, 1, &blk, 0, 1.0, 1.0};
        tr.t_trancheno = 1;
        tr.t_block_list = &entry;
        tr.t_origbal = 500.0;
        blk.pb_trp = &tr;
        c->cmo_first_trp = &tr;
        c->cmo_ntranches = 1;
    }
    ~OptrDeal()
    {
        c->cmo_first_trp = nullptr;
        c->cmo_ntranches = 0;
        if (o.optr_when_expr) free_expr_unlink(o.optr_when_expr);
        if (o.optr_addl_cond) free_expr_unlink(o.optr_addl_cond);
    }
    int test(int *statep, OPTR_TEST_INFO *infop = nullptr)
    {
        int r = -7;
        EXPECT_EQ(deal.trapped([&] { r = cm_optredeem_can_redeem(c, &o, infop, statep); }), 0) << deal.msg();
        return r;
    }
};

TEST(OptRedeem, DealFractionAroundItsCrossing)
{
    // DEAL_FRAC 0.10 of 1000: redeemable once the deal owes 100 or less.
    const struct {
        double cur;
        int yes;
    } rows[] = {{100.01, 0}, {100.0, 1}, {99.99, 1}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.cur);
        OptrDeal d;
        d.o.optr_deal_frac = 0.10;
        d.c->cmo_deal_curbal = r.cur;
        int state = 9;
        EXPECT_EQ(d.test(&state), r.yes);
        EXPECT_EQ(state, r.yes);
    }
}

TEST(OptRedeem, ConditionsCombinedByAnyOrAll)
{
    struct Row {
        const char *what;
        int all;
        int64_t date;     // 0 none; the current date is 20200425
        double deal_frac; // 0 none; the deal owes 50 of 1000
        const char *when; // NULL none
        int yes, state;
    };
    const Row rows[] = {
        {"date reached", 0, 20200425, 0, nullptr, 1, 1},
        {"date ahead", 0, 20200426, 0, nullptr, 0, 0},
        {"ANY: date ahead, fraction met", 0, 20200426, 0.10, nullptr, 1, 1},
        {"ALL: date ahead, fraction met", 1, 20200426, 0.10, nullptr, 0, 0},
        {"ALL: date reached, fraction met", 1, 20200101, 0.10, nullptr, 1, 1},
        {"ALL: both met, WHEN false", 1, 20200101, 0.10, "0", 0, 0},
        {"ANY: fraction not met, WHEN true", 0, 0, 0.01, "1", 1, 1},
        {"ALL without a condition decides nothing", 1, 0, 0, nullptr, 0, -1},
        {"ANY without a condition decides nothing", 0, 0, 0, nullptr, 0, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        OptrDeal d;
        d.c->cmo_deal_curbal = 50.0;
        d.o.optr_conditions = r.all;
        d.o.optr_date = r.date;
        d.o.optr_deal_frac = r.deal_frac;
        if (r.when) {
            ASSERT_EQ(d.deal.trapped([&] { d.o.optr_when_expr = cm_pars_expr_str(d.c, r.when); }), 0);
        }
        int state = 9;
        EXPECT_EQ(d.test(&state), r.yes);
        EXPECT_EQ(state, r.state);
    }
    // A redemption that meets its conditions still needs its additional condition.
    OptrDeal d;
    d.c->cmo_deal_curbal = 50.0;
    d.o.optr_deal_frac = 0.10;
    ASSERT_EQ(d.deal.trapped([&] { d.o.optr_addl_cond = cm_pars_expr_str(d.c, "0"); }), 0);
    int state = 9;
    EXPECT_EQ(d.test(&state), 0);
}

TEST(OptRedeem, PayMonthOnlyAndLiveTargets)
{
    // PAYMONTH_ONLY: period 3 has no payment rules, period 4 has.
    for (int p : {3, 4}) {
        SCOPED_TRACE(p);
        OptrDeal d;
        d.c->cmo_curper = d.c->cmo_collatper = p;
        d.o.optr_paymonth_only = 1;
        d.o.optr_date = 20200101;
        int state = 9;
        EXPECT_EQ(d.test(&state), p == 4 ? 1 : 0);
        EXPECT_EQ(cm_optredeem_test_paymonth_only(d.c, &d.o), p == 4 ? 1 : 0);
    }
    // A tranche target below 0.0005 is not live: the redemption never redeems.
    for (double bal : {0.0004, 0.0005}) {
        SCOPED_TRACE(bal);
        OptrDeal d;
        d.o.optr_target_kind = OPTR_TARGET_TRANCHE;
        d.o.optr_targets[0] = 1;
        d.blk.pb_balance = bal;
        d.o.optr_date = 20200101;
        int state = 9;
        EXPECT_EQ(d.test(&state), bal >= 0.0005 ? 1 : 0);
    }
    // A deal target in the period its whole-deal redemption was executed.
    OptrDeal d;
    d.o.optr_date = 20200101;
    d.c->cmo_optredeem_per = 4;
    int state = 9;
    EXPECT_EQ(d.test(&state), 0);
    d.c->cmo_optredeem_per = 0;
}

TEST(OptRedeem, InformationRecordEvaluatesEveryCondition)
{
    // ANY with the date met first: the record still gets the deal ratio
    // 50 / 1000 and the tranche ratio 100 / 500; no WHEN, yes: status 2.
    OptrDeal d;
    d.c->cmo_deal_curbal = 50.0;
    d.o.optr_date = 20200101;
    d.o.optr_deal_frac = 0.01;
    OPTR_TRFRAC tf{};
    tf.trfrac_frac = 0.5;
    for (int &t : tf.trfrac_trnos) t = -1;
    tf.trfrac_trnos[0] = 1;
    d.o.optr_trfrac = &tf;
    d.blk.pb_balance = 100.0;
    OPTR_TEST_INFO info{};
    int state = 9;
    EXPECT_EQ(d.test(&state, &info), 1);
    EXPECT_DOUBLE_EQ(info.oti_deal_ratio, 0.05);
    EXPECT_DOUBLE_EQ(info.oti_tranche_ratio, 0.2);
    EXPECT_EQ(info.oti_status, 2);
    cm_free_optr_test_info(d.c, &info);
    d.o.optr_trfrac = nullptr;
}

// A student-loan deal: original collateral 1000 plus 50 of capitalised
// interest at issue (ORIG_CAPITALIZED_INT), so COLL_FRAC 0.10 allows a
// collateral of 105 including the deferred interest not yet capitalised.
// Period 4 holds a balance of 100, period 3 one of 100 as well.
TEST(OptRedeem, CollateralFractionsOfAStudentLoanDeal)
{
    constexpr int kOrigCapitalizedInt = 47; // the standardized variable ORIG_CAPITALIZED_INT
    struct Row {
        const char *what;
        bool begin;
        double deferred_now, deferred_before;
        int yes;
        double ratio;
    } rows[] = {
        {"100 + 4 of 1050", false, 4.0, 9.0, 1, 104.0 / 1050.0},
        {"100 + 5 of 1050 at the limit", false, 5.0, 9.0, 1, 105.0 / 1050.0},
        {"100 + 6 of 1050", false, 6.0, 0.0, 0, 106.0 / 1050.0},
        {"a period back: 100 + 5", true, 9.0, 5.0, 1, 105.0 / 1050.0},
        {"a period back: 100 + 5.5", true, 0.0, 5.5, 0, 105.5 / 1050.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        for (const bool with_info : {false, true}) {
            OptrDeal d;
            d.c->cmo_has_student_loans = 1;
            d.c->cmo_assetback_type = 7; // a student-loan deal
            cm_setup_group_vects(d.c, &d.g[0]);
            ASSERT_NE(d.g[0].group_vstl_misc[0], nullptr);
            DEFINEVAR capint{};
            capint.dv_kind = DV_KIND_CONSTANT;
            capint.dv_stdvar_type = kOrigCapitalizedInt;
            capint.dv_const_value = 50.0;
            d.c->cmo_first_stdvarp = &capint;
            d.g[0].group_orig_coll_bal = 1000.0;
            d.g[0].group_mb.mb_vbalance[3] = d.g[0].group_mb.mb_vbalance[4] = 100.0;
            d.g[0].group_vstl_misc[0][4] = r.deferred_now;
            d.g[0].group_vstl_misc[0][3] = r.deferred_before;
            (r.begin ? d.o.optr_begin_coll_frac : d.o.optr_coll_frac) = 0.10;
            OPTR_TEST_INFO info{};
            int state = 9;
            EXPECT_EQ(d.test(&state, with_info ? &info : nullptr), r.yes);
            EXPECT_EQ(state, r.yes);
            if (with_info) {
                EXPECT_NEAR(info.oti_coll_ratio, r.ratio, 1e-12);
            }
            cm_free_optr_test_info(d.c, &info);
            d.c->cmo_first_stdvarp = nullptr;
        }
    }
}

TEST(OptRedeem, GroupsAndBlocksReached)
{
    // Group 0 combines the ground groups 1 to 3; the redemption targets 1 and 2.
    OptrDeal d;
    d.o.optr_target_kind = OPTR_TARGET_GROUP;
    d.o.optr_targets[0] = 1;
    d.o.optr_targets[1] = 2;
    int partial = 0;
    int r[4] = {};
    ASSERT_EQ(d.deal.trapped([&] {
        for (int g = 0; g < 4; g++) r[g] = cm_optredeem_groupno_redeemed(d.c, &d.o, g, nullptr);
    }),
              0)
        << d.deal.msg();
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(r[2], 1);
    EXPECT_EQ(r[3], 0);
    ASSERT_EQ(d.deal.trapped([&] { r[0] = cm_optredeem_groupno_redeemed(d.c, &d.o, 0, &partial); }), 0);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(partial, 1);
    // All three listed: group 0 is reached through its components.
    d.o.optr_targets[2] = 3;
    ASSERT_EQ(d.deal.trapped([&] { r[0] = cm_optredeem_groupno_redeemed(d.c, &d.o, 0, nullptr); }), 0);
    EXPECT_EQ(r[0], 1);
    // Blocks: a tranche target reaches the tranche's block only.
    d.o.optr_target_kind = OPTR_TARGET_TRANCHE;
    d.o.optr_targets[0] = 1;
    d.o.optr_targets[1] = -1;
    BLOCK other{};
    TRANCHE t2{};
    t2.t_trancheno = 2;
    other.pb_trp = &t2;
    EXPECT_EQ(cm_optredeem_block(d.c, &d.o, &d.blk), 1);
    EXPECT_EQ(cm_optredeem_block(d.c, &d.o, &other), 0);
    d.o.optr_target_kind = OPTR_TARGET_DEAL;
    EXPECT_EQ(cm_optredeem_block(d.c, &d.o, &other), 1);
}

// A redemption readiness of a pool as deal termination: the work record's
// outstanding amounts against 0.0005, and the share deciding whether only
// interest is redeemed.
TEST(OptRedeem, PoolReadyForRedemptionAsTermination)
{
    struct Row {
        const char *what;
        bool work;
        double bal, defaulted, delinq;
        int defint_mode;
        double defint, defint_defaulted, pct;
        int result, io_only;
    };
    const Row rows[] = {
        {"no work record", false, 100, 0, 0, 0, 0, 0, 100, 1, 0},
        {"0.0004 in all is nothing", true, 0.0003, 0, 0.0001, 0, 0, 0, 100, 1, 0},
        // 0.00025 + 0.00025 is exactly the double 0.0005: not below it.
        {"exactly 0.0005", true, 0.00025, 0, 0.00025, 0, 0, 0, 100, 0, 0},
        {"a defaulted balance only", true, 0, 40, 0, 0, 0, 0, 100, 0, 0},
        {"deferred interest not kept", true, 0, 0, 0, 0, 5, 5, 100, 1, 0},
        {"deferred interest kept", true, 0, 0, 0, 1, 0, 5, 100, 0, 0},
        {"no principal share", true, 100, 0, 0, 0, 0, 0, 0, 0, 1},
        {"a negative share", true, 100, 0, 0, 0, 0, 0, -5, 0, 1},
        {"half a share", true, 100, 0, 0, 0, 0, 0, 50, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        GroupDeal d;
        MB_WORK w{};
        w.w_bal = r.bal;
        w.w_def_pipeline = r.defaulted;
        w.w_delinq_bal = r.delinq;
        w.w_defint_mode = r.defint_mode;
        w.w_defint_bal = r.defint;
        w.w_defint_defaulted = r.defint_defaulted;
        POOL_INFO pool{};
        pool.pi_mb_workp = r.work ? &w : nullptr;
        pool.pi_pct_princ = r.pct;
        REDEEM_STATE st{};
        st.rs_defbal_redeemed = st.rs_defbal_proceeds = 7.0;
        int io_only = -1;
        EXPECT_EQ(cm_setup_for_redeem_collat_as_termination(d.c, &pool, &io_only, &st), r.result);
        if (r.result) {
            EXPECT_EQ(io_only, -1);
            EXPECT_EQ(st.rs_workp, nullptr);
            continue;
        }
        EXPECT_EQ(io_only, r.io_only);
        EXPECT_EQ(st.rs_workp, &w);
        EXPECT_EQ(st.rs_io_only, r.io_only);
        EXPECT_EQ(st.rs_defbal_redeemed, 0.0);
        EXPECT_EQ(st.rs_defbal_proceeds, 0.0);
    }
}

// A redeemed group ends the period paid off: its balances and its
// student-loan stages at p are 0; its cash and the next period stay.
TEST(OptRedeem, GroupBalancesClearedForOnePeriod)
{
    GroupDeal d;
    OPTREDEEM o{};
    GROUP &g = d.g[1];
    MB &mb = g.group_mb;
    const int p = 5;
    // A student-loan deal's group keeps its seven stage pairs.
    d.c->cmo_has_student_loans = 1;
    cm_setup_group_vects(d.c, &g);
    ASSERT_NE(g.group_vstl_stage[6][1], nullptr);
    double *stage[2] = {g.group_vstl_stage[6][0], g.group_vstl_stage[6][1]};
    for (int q : {p, p + 1}) {
        mb.mb_vbalance[q] = 300;
        if (mb.mb_vperf_balance) mb.mb_vperf_balance[q] = 250;
        mb.mb_vprincipal[q] = 20;
        mb.mb_vcashflow[q] = 26;
        g.group_vstl_stage[0][0][q] = stage[0][q] = stage[1][q] = 9;
    }
    cm_optredeem_zero_out_group_vects_per(d.c, &o, &g, &mb, p);
    EXPECT_EQ(mb.mb_vbalance[p], 0.0);
    if (mb.mb_vperf_balance) {
        EXPECT_EQ(mb.mb_vperf_balance[p], 0.0);
    }
    EXPECT_EQ(g.group_vstl_stage[0][0][p], 0.0);
    EXPECT_EQ(stage[0][p], 0.0);
    EXPECT_EQ(stage[1][p], 0.0);
    EXPECT_EQ(mb.mb_vprincipal[p], 20.0);
    EXPECT_EQ(mb.mb_vcashflow[p], 26.0);
    EXPECT_EQ(mb.mb_vbalance[p + 1], 300.0);
    EXPECT_EQ(stage[1][p + 1], 9.0);
}

// Subset group 3 drawn from groups 1 and 2 holds 40 at period 5 with 6 of
// principal and 10 of cash collected: a redemption reaching both sources
// collects the 40 and ends the group at 5.
TEST(OptRedeem, SubsetGroupsOfRedeemedGroups)
{
    struct Row {
        const char *what;
        int targets[2];
        int pseudo, ignore, before_rules, as_term, clear_only;
        double principal, cash, balance;
        bool ended;
    };
    const Row rows[] = {
        {"both sources reached", {1, 2}, GROUP_PSEUDO_SUBSET, 0, 0, 0, 0, 46, 50, 0, true},
        {"one source left", {1, -1}, GROUP_PSEUDO_SUBSET, 0, 0, 0, 0, 6, 10, 40, false},
        {"subsets left out by the settings", {1, 2}, GROUP_PSEUDO_SUBSET, 8, 0, 0, 0, 6, 10, 40, false},
        {"strip groups left out, a subset is not", {1, 2}, GROUP_PSEUDO_SUBSET, 16, 0, 0, 0, 46, 50, 0, true},
        {"strip groups left out by the settings", {1, 2}, GROUP_PSEUDO_XRS, 16, 0, 0, 0, 6, 10, 40, false},
        {"a strip group before the rules: cash only", {1, 2}, GROUP_PSEUDO_XRS, 0, 1, 0, 0, 6, 50, 0, true},
        {"a strip group after the rules", {1, 2}, GROUP_PSEUDO_XRS, 0, 0, 0, 0, 46, 50, 0, true},
        {"as termination: nothing collected", {1, 2}, GROUP_PSEUDO_SUBSET, 0, 0, 1, 0, 6, 10, 0, true},
        {"later period: cleared only", {1, 2}, GROUP_PSEUDO_SUBSET, 0, 0, 0, 1, 0, 0, 0, false},
    };
    const int p = 5;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        GroupDeal d;
        GROUP &s = d.g[3];
        int16_t sources[2] = {1, 2};
        int expr_mark = 0;
        s.group_is_ground = 0;
        s.group_is_pseudo = (unsigned char)r.pseudo;
        s.group_subset_exprp = &expr_mark;
        s.group_members = sources;
        s.group_nmembers = 2;
        s.group_mb.mb_vbalance[p] = 40;
        s.group_mb.mb_vprincipal[p] = 6;
        s.group_mb.mb_vcashflow[p] = 10;
        QELMMISC_ALTEROPT alt{};
        alt.alto_ignore_descriptive_info = r.ignore;
        d.c->cmo_alteroptp = &alt;
        OPTREDEEM o{};
        o.optr_target_kind = OPTR_TARGET_GROUP;
        for (int &t : o.optr_targets) t = -1;
        o.optr_targets[0] = r.targets[0];
        o.optr_targets[1] = r.targets[1];
        o.optr_before_payrules = (unsigned char)r.before_rules;
        o.optr_as_termination = (unsigned char)r.as_term;
        EXPECT_EQ(d.deal.trapped([&] { cm_optredeem_redeem_subset_groups(d.c, &o, p, r.clear_only); }), 0)
            << d.deal.msg();
        d.c->cmo_alteroptp = nullptr;
        EXPECT_EQ(s.group_mb.mb_vprincipal[p], r.principal);
        EXPECT_EQ(s.group_mb.mb_vcashflow[p], r.cash);
        EXPECT_EQ(s.group_mb.mb_vbalance[p], r.balance);
        EXPECT_EQ(s.group_last_collatper == p && s.group_last_collatper2 == p && s.group_last_per == p, r.ended);
        // The sources themselves are the redemption's own business.
        EXPECT_EQ(d.g[1].group_last_collatper, 0);
        s.group_subset_exprp = nullptr;
        s.group_members = nullptr;
        s.group_nmembers = 0;
    }
}

} // namespace
