// Execution of optional redemptions: the payments of the redeemed blocks
// (PROCEEDS against the cash, PAR, notional blocks, blocks outside the
// deal), the tranche tolerance, the exercise switches with the host
// accepting, declining and raising, the test before and after the rules,
// and the price shares of the redeemed groups. Expected values by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/period/cmopay_optredeem.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmowtr.h"
#include "engine/runtime/cmoerr.h"
#include "formula/parseval.h"
#include "support/group_deal.h"

namespace {

using testsupport::GroupDeal;

// Two blocks of 50 in the deal's block chain; a DEAL redemption.
struct PayDeal : GroupDeal {
    OPTREDEEM o{};
    BLOCK b[2]{};
    PayDeal()
    {
        o.optr_target_kind = OPTR_TARGET_DEAL;
        for (int &t : o.optr_targets) t = -1;
        snprintf(o.optr_name, sizeof o.optr_name, "CALL");
        b[0].pb_blockno = 1, b[1].pb_blockno = 2;
        b[0].pb_balance = b[1].pb_balance = 50.0;
        b[0].pb_next = &b[1];
        c->cmo_first_blkp = &b[0];
    }
    ~PayDeal() { c->cmo_first_blkp = nullptr; }
};

TEST(OptRedeemPay, RedeemedBlocksByProceedsAndPar)
{
    struct Row {
        const char *what;
        int cash_limit;
        double cash, unpaid;
        unsigned char outside[2], notional[2];
        double pay[2], cash_after;
    };
    const Row rows[] = {
        // 60 of cash against 100 of balances: k = 0.6.
        {"PROCEEDS 60 against two blocks of 50", 1, 60, 0, {0, 0}, {0, 0}, {30, 30}, 0},
        {"PROCEEDS with more cash than balances", 1, 150, 0, {0, 0}, {0, 0}, {50, 50}, 50},
        {"PROCEEDS without cash", 1, -5, 0, {0, 0}, {0, 0}, {0, 0}, -5},
        {"PAR pays each balance whole", 0, 60, 0, {0, 0}, {0, 0}, {50, 50}, -40},
        // Only block 1 is in the deal: k = min(1, 60 / 50).
        {"PROCEEDS: only in-deal balances share the cash", 1, 60, 0, {0, 1}, {0, 0}, {50, 50}, 10},
        // Nothing in the deal: k = (100 - 20) / 100, the cash untouched.
        {"PROCEEDS outside the deal leaves the unpaid part", 1, 60, 20, {1, 1}, {0, 0}, {40, 40}, 60},
        {"PROCEEDS outside the deal, all unpaid", 1, 60, 100, {1, 1}, {0, 0}, {0, 0}, 60},
        // The notional block counts for nothing and is paid nothing.
        {"a notional block is set to 0 unpaid", 1, 60, 0, {0, 0}, {1, 0}, {0, 50}, 10},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PayDeal d;
        d.c->cmo_collection_acct = r.cash;
        for (int i = 0; i < 2; i++) {
            d.b[i].pb_outside_of_deal = r.outside[i];
            d.b[i].pb_notional_kind = r.notional[i];
        }
        ASSERT_EQ(d.deal.trapped([&] { cm_optr_blocks(d.c, &d.o, nullptr, r.cash_limit, r.unpaid); }), 0)
            << d.deal.msg();
        for (int i = 0; i < 2; i++) {
            EXPECT_NEAR(d.b[i].pb_prin_paid, r.pay[i], 1e-9) << "block " << i + 1;
            EXPECT_EQ(d.b[i].pb_balance, 0.0) << "block " << i + 1;
        }
        EXPECT_NEAR(d.c->cmo_collection_acct, r.cash_after, 1e-9);
    }
}

TEST(OptRedeemPay, DealRedemptionAfterTheRulesEndsTheImpliedWritedownPeriod)
{
    // The deal realises implied writedowns in period 5; a DEAL redemption
    // after the rules ends that, one before them does not.
    for (unsigned char before : {0, 1}) {
        SCOPED_TRACE((int)before);
        PayDeal d;
        d.o.optr_before_payrules = before;
        d.c->cmo_implied_wd_per = 5;
        ASSERT_EQ(d.deal.trapped([&] { cm_optr_pay_tranches(d.c, &d.o); }), 0) << d.deal.msg();
        EXPECT_EQ(d.c->cmo_implied_wd_per, before ? 5 : 0);
    }
}

TEST(OptRedeemPay, ProceedsOfATreeReachEverySubclassBlock)
{
    // A class with two subclasses of one block each: amount 0 on the
    // parent pays each subclass from the cash (60 over 50 + 50).
    PayDeal d;
    CLASS leaf[2]{}, top{};
    BLOCK *one[1] = {&d.b[0]}, *two[1] = {&d.b[1]};
    CLASS *subs[2] = {&leaf[0], &leaf[1]};
    leaf[0].class_nblocks = leaf[1].class_nblocks = 1;
    leaf[0].class_vblkp = one, leaf[1].class_vblkp = two;
    top.class_n_subclasses = 2, top.class_vsubp = subs;
    d.c->cmo_collection_acct = 60;
    ASSERT_EQ(d.deal.trapped([&] { cm_optr_proceeds_class(d.c, &d.o, &top, 0.0); }), 0) << d.deal.msg();
    // The first subclass takes min(1, 60 / 50) = all of its 50; the second the 10 left.
    EXPECT_NEAR(d.b[0].pb_prin_paid, 50.0, 1e-9);
    EXPECT_NEAR(d.b[1].pb_prin_paid, 10.0, 1e-9);
    EXPECT_EQ(d.b[1].pb_balance, 0.0);
    EXPECT_NEAR(d.c->cmo_collection_acct, 0.0, 1e-9);
}

TEST(OptRedeemPay, GroupPriceShortOfTheDistribution)
{
    // A group redemption at a price of 60 paying its two blocks of 50 at
    // par after the rules leaves the account at -40: the price fell 40
    // short of the 100 the tranches took.
    PayDeal d;
    d.c->cmo_curdate = 20200425;
    d.o.optr_target_kind = OPTR_TARGET_GROUP;
    d.o.optr_targets[0] = 0;
    d.o.optr_distr_p = OPTR_DISTR_P_PAR;
    d.o.optr_distr_i = 2;
    d.o.optr_price_p_val = 60;
    d.c->cmo_collection_acct = 60;
    d.c->cmo_deal_origbal = 1000;
    d.deal.set_level(10);
    EXPECT_NE(d.deal.trapped([&] { cm_optredeem_distribute(d.c, &d.o, 0); }), 0);
    EXPECT_EQ(d.deal.msg().rfind("OPTREDEEM \"CALL\" executed on 20200425: price paid ($60.00) not enough to cover "
                                 "distr to tranches ($100.00)",
                                 0),
              0u)
        << d.deal.msg();
    EXPECT_NEAR(d.c->cmo_collection_acct, -40.0, 1e-9);
    // Before the rules nothing is checked yet.
    PayDeal before;
    before.o = d.o;
    before.c->cmo_collection_acct = 60;
    before.deal.set_level(10);
    EXPECT_EQ(before.deal.trapped([&] { cm_optredeem_distribute(before.c, &before.o, 1); }), 0) << before.deal.msg();
    EXPECT_NEAR(before.b[0].pb_prin_paid + before.b[1].pb_prin_paid, 100.0, 1e-9);
}

TEST(OptRedeemPay, TrancheToleranceFollowsTheVarianceAndClosingCase)
{
    const struct {
        double variance;
        int closing_case;
        double tol;
    } rows[] = {{0, 0, 0.01}, {5, 0, 5.01}, {-3, 0, 0.01}, {0, 12, 1000}, {2000, 12, 2000.01}};
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.variance) + " case " + std::to_string(r.closing_case));
        PayDeal d;
        d.c->cmo_cdu_variance = r.variance;
        d.c->cmo_closing_sched_case = (unsigned char)r.closing_case;
        EXPECT_NEAR(cm_optr_tranche_tolerance(d.c), r.tol, 1e-12);
    }
}

TEST(OptRedeemPay, RedeemedTrancheLeftWithABalanceAroundTheTolerance)
{
    // A TRANCHE redemption of A after the rules: a balance above the
    // tolerance (the variance 5 + 0.01) by 0.01 is a finding, one below it
    // by 0.01 is not.
    const struct {
        double bal;
        bool finding;
    } rows[] = {{5.0, false}, {5.02, true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.bal);
        PayDeal d;
        TRANCHE tr{};
        BLOCK_REF entry{nullptr, 1, &d.b[0], 0, 1.0, 1.0};
        snprintf(tr.t_name, sizeof tr.t_name, "A");
        tr.t_trancheno = 1;
        tr.t_block_list = &entry;
        tr.t_not_paid = 1; // the period's tranche pass leaves it alone
        d.b[0].pb_trp = &tr;
        d.b[0].pb_balance = r.bal;
        d.b[1].pb_balance = 0;
        d.c->cmo_first_trp = &tr;
        d.c->cmo_ntranches = 1;
        d.c->cmo_cdu_variance = 5.0;
        d.o.optr_target_kind = OPTR_TARGET_TRANCHE;
        d.o.optr_targets[0] = 1;
        d.deal.set_level(10);
        int result = -7;
        const int code = d.deal.trapped([&] { result = cm_optr_pay_tranches(d.c, &d.o); });
        d.c->cmo_first_trp = nullptr;
        d.c->cmo_ntranches = 0;
        if (r.finding) {
            EXPECT_NE(code, 0);
            EXPECT_EQ(d.deal.msg().rfind("tranche A SHOULD be redeemed by OPTREDEEM \"CALL\", but balance not paid "
                                         "down($5.02)",
                                         0),
                      0u)
                << d.deal.msg();
        } else {
            EXPECT_EQ(code, 0) << d.deal.msg();
        }
    }
}

// A BEFORE_PAYRULES redemption of groups 1 and 2 at PRICE_P 100 and
// PRICE_I 10, redeemable from 2020-01-01, left to the waterfall; the
// current period 4 (a payment-rule period) on 2020-04-25.
struct ExecDeal : GroupDeal {
    OPTREDEEM o{};
    static constexpr int kP = 4;
    ExecDeal()
    {
        c->cmo_curper = c->cmo_collatper = kP;
        c->cmo_first_curper = 1;
        c->cmo_curdate = 20200425;
        snprintf(o.optr_name, sizeof o.optr_name, "CALL");
        o.optr_target_kind = OPTR_TARGET_GROUP;
        for (int &t : o.optr_targets) t = -1;
        o.optr_targets[0] = 1, o.optr_targets[1] = 2;
        o.optr_date = 20200101;
        o.optr_before_payrules = 1;
        o.optr_distr_p = OPTR_DISTR_P_WATERFALL;
        o.optr_distr_i = 2;
        for (int i = 1; i <= 2; i++) g[i].group_has_pools = 1;
        balances(300, 100);
        EXPECT_EQ(deal.trapped([&] {
            o.optr_price_p = cm_pars_expr_str(c, "100");
            o.optr_price_i = cm_pars_expr_str(c, "10");
        }),
                  0)
            << deal.msg();
    }
    ~ExecDeal()
    {
        if (o.optr_price_p) free_expr_unlink(o.optr_price_p);
        if (o.optr_price_i) free_expr_unlink(o.optr_price_i);
        c->cmo_optredeem_fcn = nullptr;
    }
    void balances(double b1, double b2)
    {
        g[1].group_mb.mb_vbalance[kP] = b1;
        g[2].group_mb.mb_vbalance[kP] = b2;
    }
    int run(int before_rules, int *resultp = nullptr)
    {
        int r = -7;
        const int code = deal.trapped([&] { r = cm_maybe_execute_optredeem(c, &o, before_rules); });
        if (resultp) *resultp = r;
        return code;
    }
};

struct Host {
    int answer = 0, raise = 0, calls = 0;
    OPTREDEEM *seen = nullptr;
    CMO *c = nullptr;
} host;

int host_decides(QELM *, long date, int period, int month)
{
    host.calls++;
    host.seen = host.c->cmo_optredeem_fcn_optrp;
    EXPECT_EQ(date, 20200425);
    EXPECT_EQ(period, 4);
    EXPECT_EQ(month, 4);
    if (host.raise) {
        static char msg[] = "host refuses the call";
        cm_cmoerrp(host.c)->cmoerr_errinfo.errinfo_errmsg = msg;
        cm_cmoerrp(host.c)->cmoerr_errflag = CMOERR_FLAG_USER_RAISED;
    }
    return host.answer;
}

TEST(OptRedeemExec, ExerciseSwitchesAndTheHost)
{
    struct Row {
        const char *what;
        int mandatory, sw, with_host, answer, raise;
        bool executed, error;
    };
    const Row rows[] = {
        {"switch 0 never executes", 0, 0, 1, 1, 0, false, false},
        {"switch 2 executes without asking", 0, 2, 1, 0, 0, true, false},
        {"switch 1 without a callback executes", 0, 1, 0, 0, 0, true, false},
        {"switch 1: the host accepts", 0, 1, 1, 1, 0, true, false},
        {"switch 1: the host declines", 0, 1, 1, 0, 0, false, false},
        {"switch 1: the host raises", 0, 1, 1, 1, 1, false, true},
        {"a mandatory redemption reads its own switch", 1, 2, 0, 0, 0, true, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ExecDeal d;
        d.o.optr_mandatory = (unsigned char)r.mandatory;
        d.c->cmo_do_optredeems[r.mandatory] = (unsigned char)r.sw;
        d.c->cmo_do_optredeems[1 - r.mandatory] = 0;
        host = Host{r.answer, r.raise, 0, nullptr, d.c};
        if (r.with_host) d.c->cmo_optredeem_fcn = (void *)host_decides;
        int result = -7;
        const int code = d.run(1, &result);
        if (r.error) {
            EXPECT_NE(code, 0);
            EXPECT_EQ(d.deal.msg().rfind("host refuses the call", 0), 0u) << d.deal.msg();
        } else {
            EXPECT_EQ(code, 0) << d.deal.msg();
            EXPECT_EQ(result, 0); // before the rules nothing ends the run
        }
        EXPECT_EQ(host.calls, r.sw == 1 && r.with_host ? 1 : 0);
        if (host.calls) {
            EXPECT_EQ(host.seen, &d.o);
        }
        EXPECT_EQ(d.c->cmo_optredeem_fcn_optrp, nullptr);
        // Triggered and redeemable are recorded whatever the decision.
        EXPECT_EQ(d.o.optr_first_trig_date, 20200425);
        EXPECT_EQ(d.o.optr_first_redeemable_date, 20200425);
        EXPECT_EQ(d.c->cmo_optr_first_trig_date, 20200425);
        EXPECT_EQ(d.o.optr_exec_date, r.executed ? 20200425 : 0);
        EXPECT_EQ(d.c->cmo_collection_acct, r.executed ? 110.0 : 0.0);
        if (r.executed) {
            // Executed once: the next test of the period does nothing.
            d.c->cmo_collection_acct = 0;
            EXPECT_EQ(d.run(1), 0);
            EXPECT_EQ(d.c->cmo_collection_acct, 0.0);
        }
    }
}

TEST(OptRedeemExec, BeforeRulesRedemptionsActOnlyBeforeThem)
{
    for (int before : {1, 0}) {
        SCOPED_TRACE(before ? "BEFORE_PAYRULES" : "after the rules");
        ExecDeal d;
        d.o.optr_before_payrules = (unsigned char)before;
        d.c->cmo_do_optredeems[0] = 2;
        // The wrong side of the rules does nothing.
        ASSERT_EQ(d.run(before ? 0 : 1), 0) << d.deal.msg();
        EXPECT_EQ(d.o.optr_first_trig_date, 0);
        EXPECT_EQ(d.o.optr_exec_date, 0);
    }
    // A redemption that is not redeemable yet records nothing.
    ExecDeal d;
    d.c->cmo_do_optredeems[0] = 2;
    d.o.optr_date = 20200426;
    ASSERT_EQ(d.run(1), 0) << d.deal.msg();
    EXPECT_EQ(d.o.optr_first_redeemable_date, 0);
    EXPECT_EQ(d.o.optr_exec_date, 0);
}

TEST(OptRedeemExec, HistoryReplayExecutesOnTheUpdatesExerciseDate)
{
    // Closing-schedule cases 1 and 2 replay the history: the update file's
    // exercise date decides, not the conditions nor the switches.
    const struct {
        int closing_case;
        int64_t excdate;
        bool executed;
    } rows[] = {{1, 20200425, true}, {2, 20200425, true}, {1, 20200325, false}, {0, 20200425, false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.closing_case) + " " + std::to_string(r.excdate));
        ExecDeal d;
        d.c->cmo_closing_sched_case = (unsigned char)r.closing_case;
        d.c->cmo_do_optredeems[0] = 0;
        d.o.optr_date = 20300101; // not redeemable by its own conditions
        d.o.optr_excdate_partial = r.excdate;
        ASSERT_EQ(d.run(1), 0) << d.deal.msg();
        EXPECT_EQ(d.o.optr_exec_date, r.executed ? 20200425 : 0);
        EXPECT_EQ(d.c->cmo_collection_acct, r.executed ? 110.0 : 0.0);
    }
}

TEST(OptRedeemExec, GroupPriceSharesByBalanceAndInterest)
{
    struct Row {
        const char *what;
        double bal[2], intr[2];
        double prin[2], interest[2];
    };
    const Row rows[] = {
        // 100 x 300 / 400 and 100 x 100 / 400; no interest: 10 / 2 each.
        {"balances 300 and 100", {300, 100}, {0, 0}, {75, 25}, {5, 5}},
        {"both balances 0 split equally", {0, 0}, {0, 0}, {50, 50}, {5, 5}},
        // One group at 0 takes no principal; interest 30 / 10 weights 7.5 / 2.5.
        {"one group at a zero balance", {0, 200}, {30, 10}, {0, 100}, {37.5, 12.5}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ExecDeal d;
        d.c->cmo_do_optredeems[0] = 2;
        d.balances(r.bal[0], r.bal[1]);
        for (int i = 0; i < 2; i++) d.g[i + 1].group_mb.mb_vinterest[ExecDeal::kP] = r.intr[i];
        ASSERT_EQ(d.run(1), 0) << d.deal.msg();
        for (int i = 0; i < 2; i++) {
            const MB &mb = d.g[i + 1].group_mb;
            const int p = ExecDeal::kP;
            EXPECT_NEAR(mb.mb_vprincipal[p], r.prin[i], 1e-9) << "group " << i + 1;
            EXPECT_NEAR(mb.mb_vinterest[p], r.interest[i], 1e-9) << "group " << i + 1;
            EXPECT_NEAR(mb.mb_vcashflow[p], r.prin[i] + r.interest[i] - r.intr[i], 1e-9) << "group " << i + 1;
            EXPECT_EQ(mb.mb_vbalance[p], 0.0) << "group " << i + 1;
            EXPECT_EQ(d.g[i + 1].group_last_collatper, p);
        }
        EXPECT_NEAR(d.c->cmo_collection_acct, 110.0, 1e-9);
    }
}

TEST(OptRedeemExec, ExcludedAndAddedBalancesChangeTheShares)
{
    // PRICE_P 100 over groups 1 and 2 of balances 300 and 100. A group's
    // share weighs its balance less its excluded balance when its exclusion
    // flag is set, plus the balance added to it in the period.
    constexpr int p = ExecDeal::kP;
    struct Row {
        const char *what;
        int flag1;
        double excl1, excl2;
        int flag2;
        double added2, added2_next;
        bool exclude_when;
        double prin[2];
    };
    const Row rows[] = {
        {"flag off: the excluded balance still counts", 0, 200, 0, 0, 0, 0, false, {75, 25}},
        // 100 / (100 + 100) each.
        {"200 of group 1 excluded", 1, 200, 0, 0, 0, 0, false, {50, 50}},
        {"group 1 wholly excluded", 1, 300, 0, 0, 0, 0, false, {0, 100}},
        // 300 / 500 and 200 / 500.
        {"100 added to group 2", 0, 0, 0, 0, 100, 0, false, {60, 40}},
        // 200 / 500 and 300 / 500.
        {"excluded from one, added to the other", 1, 100, 0, 0, 200, 0, false, {40, 60}},
        {"both excluded to nothing: split equally", 1, 300, 100, 1, 0, 0, false, {50, 50}},
        {"a balance added in the next period does not count", 0, 0, 0, 0, 0, 500, false, {75, 25}},
        // A subset group's EXCLUDE_WHEN formula is a membership test of its
        // loans: the group's balance already holds only its members.
        {"a group with an EXCLUDE_WHEN formula shares by its balance", 0, 0, 0, 0, 0, 0, true, {75, 25}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ExecDeal d;
        d.c->cmo_do_optredeems[0] = 2;
        d.deal.set_level(10); // a price not matching the group prices would raise
        d.g[1].group_exclude_bal = (unsigned char)r.flag1;
        d.g[1].group_excluded_bal = r.excl1;
        d.g[2].group_exclude_bal = (unsigned char)r.flag2;
        d.g[2].group_excluded_bal = r.excl2;
        if (r.added2 != 0 || r.added2_next != 0) {
            cm_provide_vect(d.c, &d.g[2].group_vadded_bal, 0, testsupport::kM);
            d.g[2].group_vadded_bal[p] = r.added2;
            d.g[2].group_vadded_bal[p + 1] = r.added2_next;
        }
        if (r.exclude_when) {
            ASSERT_EQ(d.deal.trapped([&] { d.g[1].group_exclude_when = cm_pars_expr_str(d.c, "0"); }), 0)
                << d.deal.msg();
        }
        EXPECT_EQ(d.run(1), 0) << d.deal.msg();
        for (int i = 0; i < 2; i++) {
            EXPECT_NEAR(d.g[i + 1].group_mb.mb_vprincipal[p], r.prin[i], 1e-9) << "group " << i + 1;
            EXPECT_EQ(d.g[i + 1].group_mb.mb_vbalance[p], 0.0) << "group " << i + 1;
        }
        EXPECT_NEAR(d.c->cmo_collection_acct, 110.0, 1e-9);
        if (d.g[1].group_exclude_when) free_expr_unlink(d.g[1].group_exclude_when);
        d.g[1].group_exclude_when = nullptr;
    }
}

TEST(OptRedeemExec, PriceNotMatchingTheGroupPrices)
{
    // No target group holds collateral: nothing takes the price of 100.
    ExecDeal d;
    d.c->cmo_do_optredeems[0] = 2;
    d.g[1].group_has_pools = d.g[2].group_has_pools = 0;
    d.deal.set_level(10);
    EXPECT_NE(d.run(1), 0);
    EXPECT_EQ(d.deal.msg().rfind("OPTREDEEM \"CALL\" executed on 20200425: price (100.00) not matching sum of group "
                                 "price (0.00)",
                                 0),
              0u)
        << d.deal.msg();
    // Below level 10 the mismatch passes.
    ExecDeal quiet;
    quiet.c->cmo_do_optredeems[0] = 2;
    quiet.g[1].group_has_pools = quiet.g[2].group_has_pools = 0;
    quiet.deal.set_level(9);
    EXPECT_EQ(quiet.run(1), 0) << quiet.deal.msg();
}

TEST(OptRedeemExec, WaterfallBeforeRulesOffAPaymentDate)
{
    // Period 5 is no payment-rule period of the deal (1, 4, 7, ...).
    ExecDeal d;
    d.c->cmo_do_optredeems[0] = 2;
    d.c->cmo_curper = d.c->cmo_collatper = 5;
    d.deal.set_level(10);
    EXPECT_NE(d.run(1), 0);
    EXPECT_EQ(d.deal.msg().rfind("BEFORE_PAYRULES optional redemption \"CALL\" may be triggered on a date 20200425 "
                                 "that is not a deal payment date",
                                 0),
              0u)
        << d.deal.msg();
}

// Redemptions as deal termination: the deal clock puts 2020-04-xx in period
// 4 (anchor 2020-01-25, never extended), the run starts at period 1, so
// collateral period = deal period.
struct TermDeal : ExecDeal {
    OPTREDEEM o2{};
    TermDeal()
    {
        c->cmo_curper_anchor_date = 20200125;
        c->cmo_no_terminate_extension = 1;
        o.optr_as_termination = 1;
        o.optr_date = 20300101; // its own conditions never hold
        snprintf(o2.optr_name, sizeof o2.optr_name, "TERM2");
        o2.optr_as_termination = 1;
        for (int &t : o2.optr_targets) t = -1;
    }
};

TEST(OptRedeemExec, PendingTerminationRecordedAtThePeriodStart)
{
    struct Row {
        const char *what;
        unsigned char todo, as_term;
        int64_t date, deal_term, date2;
        int term_per;
        int64_t term_date, date_after, date2_after;
    };
    const Row rows[] = {
        {"no to-do date in the deal", 0, 1, 20200420, 0, 0, 0, 0, 20200420, 0},
        {"a redemption not as termination loses its date", 1, 0, 20200420, 0, 0, 0, 0, 0, 0},
        {"a date of an earlier period is cleared", 1, 1, 20200320, 0, 0, 0, 0, 0, 0},
        {"a date of a later period waits", 1, 1, 20200520, 0, 0, 0, 0, 20200520, 0},
        {"a date of this period without a deal termination", 1, 1, 20200420, 0, 0, 4, 20200420, 20200420, 0},
        {"a date of this period before the deal's termination", 1, 1, 20200420, 20200424, 0, 4, 20200420, 20200420,
         0},
        {"a date of this period after the deal's termination", 1, 1, 20200420, 20200410, 0, 0, 0, 20200420, 0},
        // The first redemption of the period ends the scan.
        {"the first date of the period wins", 1, 1, 20200420, 0, 20200415, 4, 20200420, 20200420, 20200415},
        // A later date of the first redemption lets the second's be recorded.
        {"the scan goes past a date still to come", 1, 1, 20200520, 0, 20200415, 4, 20200415, 20200520, 20200415},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TermDeal d;
        d.o.optr_next = &d.o2;
        d.c->cmo_first_optrp = &d.o;
        d.c->cmo_optredeem_todo = r.todo;
        d.o.optr_as_termination = r.as_term;
        d.o.optr_term_date = r.date;
        d.o2.optr_term_date = r.date2;
        d.c->cmo_deal_terminate_date = r.deal_term;
        ASSERT_EQ(d.deal.trapped([&] { cm_optr_note_pending_termination(d.c); }), 0) << d.deal.msg();
        d.c->cmo_first_optrp = nullptr;
        EXPECT_EQ(d.c->cmo_optredeem_term_per, r.term_per);
        EXPECT_EQ(d.c->cmo_optredeem_term_date, r.term_date);
        // The collateral period map ends the deal at the same pair.
        EXPECT_EQ(d.c->cmo_early_term_collatper, r.term_per);
        EXPECT_EQ(d.c->cmo_early_term_date, r.term_date);
        EXPECT_EQ(d.o.optr_term_date, r.date_after);
        EXPECT_EQ(d.o2.optr_term_date, r.date2_after);
    }
    // A termination already recorded is kept.
    TermDeal d;
    d.c->cmo_first_optrp = &d.o;
    d.c->cmo_optredeem_todo = 1;
    d.c->cmo_optredeem_term_per = 2;
    d.c->cmo_optredeem_term_date = 20200220;
    d.o.optr_term_date = 20200420;
    ASSERT_EQ(d.deal.trapped([&] { cm_optr_note_pending_termination(d.c); }), 0) << d.deal.msg();
    d.c->cmo_first_optrp = nullptr;
    EXPECT_EQ(d.c->cmo_optredeem_term_per, 2);
    EXPECT_EQ(d.o.optr_term_date, 20200420);
}

TEST(OptRedeemExec, RedemptionAsTerminationExecutesOnItsDate)
{
    struct Row {
        const char *what;
        int term_per;
        int64_t term_date;
        bool executed;
    };
    const Row rows[] = {
        {"pending in this period on its date", 4, 20200420, true},
        {"pending in another period", 3, 20200420, false},
        {"pending on another date", 4, 20200421, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TermDeal d;
        d.c->cmo_do_optredeems[0] = 0; // the host is not asked again
        d.o.optr_term_date = 20200420;
        d.c->cmo_optredeem_term_per = r.term_per;
        d.c->cmo_optredeem_term_date = r.term_date;
        d.c->cmo_deal_terminate_date = 20200624;
        ASSERT_EQ(d.run(1), 0) << d.deal.msg();
        // Waiting records no test dates.
        EXPECT_EQ(d.o.optr_first_trig_date, 0);
        if (!r.executed) {
            EXPECT_EQ(d.o.optr_exec_date, 0);
            EXPECT_EQ(d.c->cmo_deal_terminate_date, 20200624);
            EXPECT_EQ(d.g[1].group_mb.mb_vbalance[ExecDeal::kP], 300.0);
            continue;
        }
        // Executed on its own date, which becomes the deal's termination;
        // the former one is kept + 1 for the run's end.
        EXPECT_EQ(d.o.optr_exec_date, 20200420);
        EXPECT_EQ(d.o.optr_first_exercised_date, 20200420);
        EXPECT_EQ(d.c->cmo_deal_terminate_date, 20200420);
        EXPECT_EQ(d.c->cmo_optredeem_saved_term_date1, 20200625);
        // No principal price of its own: what the groups still hold at the
        // moved termination (300 and 100; the collateral run sold at the
        // deal's former date) is sold at par and is the price. The interest
        // price of 10 is shared 5 / 5.
        EXPECT_EQ(d.o.optr_price_p_val, 400.0);
        const double sold[3] = {0.0, 300.0, 100.0};
        for (int i = 1; i <= 2; i++) {
            const MB &mb = d.g[i].group_mb;
            EXPECT_EQ(mb.mb_vprincipal[ExecDeal::kP], sold[i]) << "group " << i;
            EXPECT_NEAR(mb.mb_vinterest[ExecDeal::kP], 5.0, 1e-9) << "group " << i;
            EXPECT_EQ(mb.mb_vbalance[ExecDeal::kP], 0.0) << "group " << i;
        }
        EXPECT_NEAR(d.c->cmo_collection_acct, 410.0, 1e-9);
        // Executed once.
        d.c->cmo_collection_acct = 0;
        ASSERT_EQ(d.run(1), 0) << d.deal.msg();
        EXPECT_EQ(d.c->cmo_collection_acct, 0.0);
    }
    // A DEAL redemption waits no more in the period of a redemption of the deal.
    TermDeal d;
    d.o.optr_target_kind = OPTR_TARGET_DEAL;
    d.o.optr_term_date = 20200420;
    d.c->cmo_optredeem_term_per = 4;
    d.c->cmo_optredeem_term_date = 20200420;
    d.c->cmo_optredeem_per = 4;
    ASSERT_EQ(d.run(1), 0) << d.deal.msg();
    EXPECT_EQ(d.o.optr_exec_date, 0);
}

// In a payment-to-payment run a redemption as deal termination sells the
// target groups' loans now, at par without a TERMINATE_PRICE: group 1's
// loan of 300, group 2's loan of 60 performing and 40 defaulted (100) and
// its interest-only share of 500 (nothing). The price is what they bring,
// 400; the interest price of 10 is shared 5 / 5.
TEST(OptRedeemExec, RedemptionAsTerminationSellsTheLoansInPaymentToPaymentMode)
{
    ExecDeal d;
    d.o.optr_as_termination = 1;
    struct PoolBlock {
        CMO *c;
        GROUP g{};
        explicit PoolBlock(CMO *cp) : c(cp)
        {
            cm_setup_group_vects(c, &g);
            c->cmo_pool_mbp = &g.group_mb;
        }
        ~PoolBlock()
        {
            c->cmo_pool_mbp = nullptr;
            c->cmo_mpip = nullptr;
            c->cmo_pmt_to_pmt_prepay_fcn = nullptr;
            cm_free_group_vects(c, &g);
        }
    } block(d.c);
    static int marker;
    d.c->cmo_pmt_to_pmt_prepay_fcn = &marker;
    MB_WORK w[3]{};
    POOL_INFO pool[3]{};
    const int groups[3] = {1, 2, 2};
    for (int i = 0; i < 3; i++) {
        pool[i].pi_groupno = groups[i];
        pool[i].pi_pct_princ = 100.0;
        pool[i].pi_mb_workp = &w[i];
        if (i < 2) pool[i].pi_nextp = &pool[i + 1];
    }
    w[0].w_bal = 300;
    w[1].w_bal = 60, w[1].w_def_pipeline = 40;
    w[2].w_bal = 500, pool[2].pi_pct_princ = 0.0;
    d.c->cmo_mpip = &pool[0];
    const int p = ExecDeal::kP;
    ASSERT_EQ(d.deal.trapped([&] { cm_execute_optredeem(d.c, &d.o, 1); }), 0) << d.deal.msg();
    const double prin[3] = {0, 300, 100};
    for (int i = 1; i <= 2; i++) {
        SCOPED_TRACE(i);
        const MB &mb = d.g[i].group_mb;
        EXPECT_NEAR(mb.mb_vprincipal[p], prin[i], 1e-9);
        EXPECT_NEAR(mb.mb_vinterest[p], 5.0, 1e-9);
        EXPECT_NEAR(mb.mb_vcashflow[p], prin[i] + 5.0, 1e-9);
        EXPECT_EQ(mb.mb_vbalance[p], 0.0);
        EXPECT_EQ(d.g[i].group_redeem_collatper, p);
        EXPECT_EQ(d.g[i].group_last_collatper, p);
    }
    EXPECT_NEAR(d.o.optr_price_p_val, 400.0, 1e-9);
    EXPECT_NEAR(d.o.optr_price_i_val, 10.0, 1e-9);
    EXPECT_NEAR(d.c->cmo_collection_acct, 410.0, 1e-9);
}

// A redemption of groups 1 and 2 reaches subset group 3 drawn from both:
// its 40 still held at the period is collected there and the group ends
// with its sources, also when a source lists it among its subsets.
TEST(OptRedeemExec, SubsetGroupOfTheRedeemedGroupsEndsWithThem)
{
    ExecDeal d;
    d.c->cmo_do_optredeems[0] = 2;
    GROUP &s = d.g[3];
    int16_t sources[2] = {1, 2};
    int16_t subsets[1] = {3};
    int expr_mark = 0;
    s.group_is_ground = 0;
    s.group_is_pseudo = GROUP_PSEUDO_SUBSET;
    s.group_subset_exprp = &expr_mark;
    s.group_members = sources;
    s.group_nmembers = 2;
    d.g[1].group_subset_groupnos = subsets;
    d.g[1].group_n_subset_groups = 1;
    d.members[2] = 2; // group 0 over groups 1 and 2 only
    d.g[0].group_nmembers = 2;
    const int p = ExecDeal::kP;
    s.group_mb.mb_vbalance[p] = 40;
    s.group_mb.mb_vcashflow[p] = 3;
    const int code = d.run(1);
    s.group_subset_exprp = nullptr;
    s.group_members = nullptr;
    s.group_nmembers = 0;
    d.g[1].group_subset_groupnos = nullptr;
    d.g[1].group_n_subset_groups = 0;
    ASSERT_EQ(code, 0) << d.deal.msg();
    EXPECT_EQ(s.group_mb.mb_vbalance[p], 0.0);
    EXPECT_NEAR(s.group_mb.mb_vprincipal[p], 40.0, 1e-9);
    EXPECT_NEAR(s.group_mb.mb_vcashflow[p], 43.0, 1e-9);
    EXPECT_EQ(s.group_last_collatper, p);
    // The price goes to the redeemed groups as before: 75 and 25.
    EXPECT_NEAR(d.g[1].group_mb.mb_vprincipal[p], 75.0, 1e-9);
    EXPECT_NEAR(d.g[2].group_mb.mb_vprincipal[p], 25.0, 1e-9);
}

struct TermHost {
    int answer = 0;
    int64_t date = 0;
} term_host;

int host_gives_termination(QELM *, long, int, int)
{
    OPTREDEEM *optrp = host.c->cmo_optredeem_fcn_optrp;
    if (optrp && term_host.date) optrp->optr_term_date = term_host.date;
    return term_host.answer;
}

TEST(OptRedeemExec, HostExercisingWithATerminationDate)
{
    struct Row {
        const char *what;
        int answer;
        int64_t date, deal_term;
        int64_t exec_date, date_after, pending;
    };
    const Row rows[] = {
        {"a date of a later period waits for it", 1, 20200520, 0, 0, 20200520, 0},
        {"a date of this period becomes the pending termination", 1, 20200420, 0, 20200420, 20200420, 20200420},
        {"a date after the deal's termination executes today", 1, 20200420, 20200410, 20200425, 20200420, 0},
        {"a date of an earlier period executes today", 1, 20200320, 0, 20200425, 20200320, 0},
        {"declined: the date is cleared", 0, 20200420, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        TermDeal d;
        d.o.optr_date = 20200101; // redeemable now
        d.c->cmo_do_optredeems[0] = 1;
        d.c->cmo_optredeem_fcn = (void *)host_gives_termination;
        d.c->cmo_deal_terminate_date = r.deal_term;
        host.c = d.c;
        term_host = TermHost{r.answer, r.date};
        ASSERT_EQ(d.run(1), 0) << d.deal.msg();
        EXPECT_EQ(d.o.optr_first_trig_date, 20200425);
        EXPECT_EQ(d.o.optr_exec_date, r.exec_date);
        EXPECT_EQ(d.o.optr_term_date, r.date_after);
        EXPECT_EQ(d.c->cmo_optredeem_term_date, r.pending);
        EXPECT_EQ(d.c->cmo_optredeem_term_per, r.pending ? 4 : 0);
        EXPECT_EQ(d.c->cmo_early_term_collatper, r.pending ? 4 : 0);
        EXPECT_EQ(d.c->cmo_early_term_date, r.pending);
        if (r.pending) {
            EXPECT_EQ(d.c->cmo_deal_terminate_date, r.pending);
            EXPECT_EQ(d.c->cmo_optredeem_saved_term_date1, 1); // no former date
        }
    }
}

TEST(OptRedeemExec, StripsOfAGroupRedeemedBeforeTheRules)
{
    // Group 1 (balance 300, principal price 75) has two strips holding 225
    // and 75 of its ending balance: they take 56.25 and 18.75 as principal
    // and as prepayment. A subset group's strips are left alone.
    enum { PREPAID = 1, PRINC_TOT = 2, COLL_ENDBAL = 7 };
    for (bool subset : {false, true}) {
        SCOPED_TRACE(subset ? "a subset group" : "a ground group");
        ExecDeal d;
        d.c->cmo_do_optredeems[0] = 2;
        const int p = ExecDeal::kP;
        std::vector<double> v[2][3];
        XRS x[2]{};
        XRS *vx[2] = {&x[0], &x[1]};
        const double endbal[2] = {225, 75};
        for (int s = 0; s < 2; s++) {
            int k = 0;
            for (int kind : {PREPAID, PRINC_TOT, COLL_ENDBAL}) {
                v[s][k].assign(testsupport::kM + 30, 0.0);
                x[s].xrs_vwtsum[kind] = v[s][k++].data();
            }
            x[s].xrs_vwtsum[PREPAID][p] = 1.0;
            x[s].xrs_vwtsum[COLL_ENDBAL][p] = endbal[s];
            x[s].xrs_nvals = testsupport::kM + 30;
        }
        int dummy = 0;
        d.g[1].group_v_xrsp = vx;
        d.g[1].group_n_xrs = 2;
        if (subset) d.g[1].group_subset_exprp = &dummy;
        const int code = d.run(1);
        d.g[1].group_v_xrsp = nullptr;
        d.g[1].group_n_xrs = 0;
        d.g[1].group_subset_exprp = nullptr;
        ASSERT_EQ(code, 0) << d.deal.msg();
        const double want[2] = {subset ? 0.0 : 56.25, subset ? 0.0 : 18.75};
        for (int s = 0; s < 2; s++) {
            EXPECT_NEAR(x[s].xrs_vwtsum[PRINC_TOT][p], want[s], 1e-9) << "strip " << s + 1;
            EXPECT_NEAR(x[s].xrs_vwtsum[PREPAID][p], 1.0 + want[s], 1e-9) << "strip " << s + 1;
        }
        EXPECT_NEAR(d.g[1].group_mb.mb_vprincipal[p], 75.0, 1e-9);
    }
}

TEST(OptRedeemExec, DefineVariablesOfRedeemedGroupsClearedInLaterPeriods)
{
    // Sums over groups 1 (redeemed) and 3 (not a target) filled in every
    // period: the redeemed group's later periods start over, the period of
    // the redemption and the other group's periods keep their values.
    ExecDeal d;
    d.c->cmo_do_optredeems[0] = 2;
    d.c->cmo_collat_nper = testsupport::kM;
    const int p = ExecDeal::kP;
    std::vector<double> vals[2];
    DEFINEVAR dv[2]{};
    DEFINEVAR *vdv[2] = {&dv[0], &dv[1]};
    const int groups[2] = {1, 3};
    for (int i = 0; i < 2; i++) {
        vals[i].assign(testsupport::kM + 40, 7.0);
        dv[i].dv_groupno = groups[i];
        dv[i].dv_mode = 0; // a sum
        dv[i].dv_v_values = vals[i].data();
    }
    d.c->cmo_has_collat_definevars = 1;
    d.c->cmo_v_collat_definevars = vdv;
    d.c->cmo_n_collat_definevars = 2;
    const int code = d.run(1);
    d.c->cmo_v_collat_definevars = nullptr;
    d.c->cmo_n_collat_definevars = 0;
    d.c->cmo_has_collat_definevars = 0;
    ASSERT_EQ(code, 0) << d.deal.msg();
    EXPECT_EQ(vals[0][p], 7.0);
    EXPECT_EQ(vals[0][p + 1], 0.0);
    EXPECT_EQ(vals[0][testsupport::kM], 0.0);
    EXPECT_EQ(vals[1][p + 1], 7.0);
    EXPECT_EQ(vals[1][testsupport::kM], 7.0);
}

TEST(OptRedeemExec, ProceedsInTheWaterfallReport)
{
    // The proceeds (110) go to the common call-proceeds action for a
    // distribution by the waterfall, else to the redemption's own action.
    struct Row {
        const char *what;
        int distr_p;
        double common, own;
    };
    const Row rows[] = {
        {"WATERFALL", OPTR_DISTR_P_WATERFALL, 110, 0},
        {"WATERFALL_ALL_BLOCKS", OPTR_DISTR_P_WATERFALL_ALL, 110, 0},
        {"PAR", OPTR_DISTR_P_PAR, 0, 110},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ExecDeal d;
        d.c->cmo_do_optredeems[0] = 2;
        d.o.optr_distr_p = r.distr_p;
        d.o.optr_no = 1;
        d.c->cmo_startper = 1;
        d.c->cmo_n_optredeems = 1;
        d.c->cmo_waterfall_report_enabled = 1;
        std::vector<double> amt[2];
        WTRAP w[2]{};
        WTRAP *slots[2] = {&w[0], &w[1]};
        for (int i = 0; i < 2; i++) {
            amt[i].assign(testsupport::kM + 30, 0.0);
            w[i].wtrap_v_amt = amt[i].data();
        }
        d.c->cmo_v_impwtr_action[2] = slots;
        d.c->cmo_n_impwtr_action[2] = 2;
        d.o.optr_distr_rules = nullptr;
        const int code = d.run(1);
        d.c->cmo_v_impwtr_action[2] = nullptr;
        d.c->cmo_n_impwtr_action[2] = 0;
        d.c->cmo_waterfall_report_enabled = 0;
        ASSERT_EQ(code, 0) << d.deal.msg();
        const int at = ExecDeal::kP - 1 + 1;
        EXPECT_NEAR(amt[0][at], r.common, 1e-9);
        EXPECT_NEAR(amt[1][at], r.own, 1e-9);
        EXPECT_NEAR(d.c->cmo_collection_acct, 110.0, 1e-9);
    }
}

} // namespace
