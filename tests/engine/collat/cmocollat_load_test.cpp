// Load-time collateral: the collateral entry on the thin database's deal
// (its pool as the update file and as the base file give it), weighted
// averages of two pools, the cluster modes, the calculator's driver and
// the allocation failures of calculator memory and the weighted-average
// rebuild.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/calc/cmbs.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/collatrun/cmowavg.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_svc.h"
#include "support/calc_period_double.h"
#include "support/countdown_alloc.h"
#include "support/collat_deal.h"
#include "support/deal_record.h"

namespace {

using testsupport::CollatDeal;
using testsupport::kPool1Issue;
using testsupport::kPool1Update;
using testsupport::PoolTerms;

// Mode 1 (the latest update) and mode 0 (at issue): one table of the
// weighted-average pool, group 0 and its calculator block.
TEST(CollatLoad, ThinDealInModes1And0)
{
    struct Row {
        int mode;
        PoolTerms pool;
        double factor, balance;
        int remterm, age;
    };
    const Row rows[] = {
        {1, kPool1Update, 0.95, 9500000.0, 355, 5}, // 0.95 x 10,000,000
        {0, kPool1Issue, 1.0, 10000000.0, 360, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode);
        CollatDeal d;
        d.c->cmo_deal_mode = r.mode;
        d.add(r.pool);
        int nper = -1;
        ASSERT_EQ(d.deal.trapped([&] {
            cm_cluster_collat(d.c, d.c->cmo_deal_mode, 1);
            nper = cmo_setup_collat_cf(d.c, 1);
        }),
                  0)
            << d.deal.msg();
        const POOL_INFO *w = d.c->cmo_wavg_pip;
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w, d.g0()->group_wavg_pip);
        EXPECT_STREQ(w->pi_pnum, "POOL1");
        EXPECT_DOUBLE_EQ(w->pi_coupon, 5.5);
        EXPECT_DOUBLE_EQ(w->pi_servfee, 0.5);
        EXPECT_DOUBLE_EQ(w->pi_coupon + w->pi_servfee, 6.0);
        EXPECT_DOUBLE_EQ(w->pi_factors[0], r.factor);
        EXPECT_DOUBLE_EQ(w->pi_curbal, r.balance);
        EXPECT_EQ(w->pi_remterm, r.remterm);
        EXPECT_EQ(w->pi_wala, r.age);
        EXPECT_EQ(w->pi_origterm, 360);
        EXPECT_DOUBLE_EQ(d.g0()->group_wavg_coupon, 5.5);
        EXPECT_DOUBLE_EQ(d.g0()->group_wavg_servfee, 0.5);

        const MB &mb = d.g0()->group_mb;
        EXPECT_DOUBLE_EQ(mb.mb_vbalance[0], r.balance); // group 0's period-0 balance
        EXPECT_DOUBLE_EQ(mb.mb_balance, r.balance);
        EXPECT_DOUBLE_EQ(mb.mb_net_coupon, 5.5);
        EXPECT_DOUBLE_EQ(mb.mb_net_coupon + mb.mb_serv_fee, 6.0);
        EXPECT_DOUBLE_EQ(mb.mb_factor, r.factor);
        EXPECT_DOUBLE_EQ(mb.mb_orig_balance, 10000000.0);
        EXPECT_EQ(mb.mb_orig_term, 360);
        EXPECT_EQ(mb.mb_age, 360 - r.remterm);
        EXPECT_EQ(mb.mb_freq, 12);
        EXPECT_EQ(mb.mb_user_1per_fcn, nullptr);
        EXPECT_EQ(mb.mb_nper, 480);

        EXPECT_EQ(nper, r.remterm);
        EXPECT_EQ(d.c->cmo_collat_nper, r.remterm);
        EXPECT_EQ(d.c->cmo_npools, 1);
        EXPECT_EQ(d.c->cmo_npools_active, 1);
        EXPECT_EQ(d.c->cmo_max_remterm_init, r.remterm);
        EXPECT_EQ(d.c->cmo_collat_cluster_state, 0);
        // The readers of group 0 at period 0.
        d.c->cmo_collatper = 0;
        EXPECT_DOUBLE_EQ(cm_coll_bal_lagmon(d.c, 0, 0), r.balance);
        EXPECT_DOUBLE_EQ(cm_coll_princ(d.c, 0, 0), 0.0);
        EXPECT_DOUBLE_EQ(cm_coll_int(d.c, 0, 0), 0.0);
    }
}

// The run starts in the month of the latest update's collateral pay date:
// the update of 2020-06-01 with collateral one month behind pays in May.
TEST(CollatLoad, RunStartsInTheCollateralPayMonth)
{
    CollatDeal d;
    d.add(kPool1Update);
    d.c->cmo_latest_cdu_date = 20200601;
    d.c->cmo_dealclock.dealclock_cdu_coll_offset = 1;
    ASSERT_EQ(d.deal.trapped([&] {
        cm_cluster_collat(d.c, 1, 1);
        cmo_setup_collat_cf(d.c, 1);
    }),
              0)
        << d.deal.msg();
    EXPECT_EQ(d.c->cmo_curmonth, 5);
    EXPECT_EQ(d.c->cmo_curmonth_start, 5);
}

// Two pools of different coupon, term and balance in group 0.
TEST(CollatLoad, WeightedAveragePoolOfTwoLines)
{
    CollatDeal d;
    // A: balance 6,000,000 at 5.0 + 0.5; B: 0.8 x 5,000,000 = 4,000,000 at 6.5 + 0.25.
    d.add({"A1", 5.0, 1.0, 6000000.0, 0.5, 300, 360, 60});
    d.add({"B1", 6.5, 0.8, 5000000.0, 0.25, 180, 240, 48});
    ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, 1, 1); }), 0) << d.deal.msg();
    const POOL_INFO *w = d.c->cmo_wavg_pip;
    ASSERT_NE(w, nullptr);
    // W = 10,000,000. Gross (6 x 5.5 + 4 x 6.75) / 10 = 6.0; fee (6 x 0.5 + 4 x 0.25) / 10 = 0.4;
    // coupon 6.0 - 0.4 = 5.6 (= (6 x 5.0 + 4 x 6.5) / 10).
    EXPECT_DOUBLE_EQ(w->pi_curbal, 10000000.0);
    EXPECT_NEAR(w->pi_servfee, 0.4, 1e-12);
    EXPECT_NEAR(w->pi_coupon, 5.6, 1e-12);
    // Terms: (6 x 300 + 4 x 180) / 10 = 252; (6 x 360 + 4 x 240) / 10 = 312; raw ages (6 x 60 + 4 x 48) / 10
    // = 55.2 -> 55; the averaged age takes each age capped at 30 months: 30.
    EXPECT_EQ(w->pi_remterm, 252);
    EXPECT_EQ(w->pi_origterm, 312);
    EXPECT_EQ(w->pi_wala_raw, 55);
    EXPECT_EQ(w->pi_wala, 30);
    // Factor: 10,000,000 / 11,000,000 original.
    EXPECT_DOUBLE_EQ(w->pi_origbal, 11000000.0);
    EXPECT_DOUBLE_EQ(w->pi_factors[0], 10000000.0 / 11000000.0);
    EXPECT_STREQ(w->pi_pnum, "000000");
    // Group 0 holds both pools' period-0 balances; its block the average.
    EXPECT_DOUBLE_EQ(d.g0()->group_mb.mb_vbalance[0], 10000000.0);
    EXPECT_DOUBLE_EQ(d.g0()->group_mb.mb_balance, 10000000.0);
    EXPECT_EQ(d.c->cmo_npools, 2);
    EXPECT_EQ(d.c->cmo_max_remterm_init, 300);
}

TEST(CollatLoad, IntegerAveragesRoundHalfUpTowardZero)
{
    EXPECT_EQ(cm_int_dbldiv(0.0, 0.0), 0);
    EXPECT_EQ(cm_int_dbldiv(2.5, 1.0), 2);  // 2.5 + 0.499999 -> 2
    EXPECT_EQ(cm_int_dbldiv(2.6, 1.0), 3);
    EXPECT_EQ(cm_int_dbldiv(-2.6, 1.0), -2); // -2.100001 -> -2
    EXPECT_EQ(cm_int_dbldiv(1e12, 1.0), 0);
}

// Modes -1, 0, 1 and 5 leave the list as read and fill group 0's block;
// mode 8 is a graded error of level 1.
TEST(CollatLoad, ClusterModes)
{
    for (int mode : {-1, 0, 1, 5}) {
        SCOPED_TRACE(mode);
        CollatDeal d;
        d.add(kPool1Update);
        ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, mode, 1); }), 0) << d.deal.msg();
        EXPECT_EQ(d.c->cmo_collat_cluster_state, 0);
        EXPECT_EQ(d.c->cmo_opt_mpip_state, 0);
        EXPECT_DOUBLE_EQ(d.g0()->group_mb.mb_balance, 9500000.0);
    }
    for (int level : {0, 1}) {
        SCOPED_TRACE(level);
        CollatDeal d;
        d.deal.set_level(level);
        d.deal.collect();
        d.add(kPool1Update);
        ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, 8, 1); }), 0) << d.deal.msg();
        if (level == 0) {
            EXPECT_TRUE(d.deal.messages.empty());
        } else {
            ASSERT_EQ(d.deal.messages.size(), 1u);
            EXPECT_EQ(d.deal.messages[0], "CM_CLUSTER_COLLAT: bad cluster_mode");
        }
        // The entry goes on: counts and group 0's block as for any mode.
        EXPECT_EQ(d.c->cmo_npools_active, 1);
        EXPECT_DOUBLE_EQ(d.g0()->group_mb.mb_balance, 9500000.0);
    }
}

TEST(CollatLoad, MissingGroup0AndUnbuiltFormsAreRefused)
{
    testsupport::OneRecordDeal deal("X");
    EXPECT_NE(deal.trapped([&] { cm_cluster_collat(deal.cmop, -1, 1); }), 0);
    EXPECT_EQ(deal.msg(), "can't find GROUP# 0 ");

    CollatDeal d;
    d.add(kPool1Update);
    EXPECT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, 2, 1); }), 0) << d.deal.msg();
    EXPECT_EQ(d.c->cmo_collat_cluster_state, 2);

    // A pool with ARM terms converts with its stage's terms.
    CollatDeal a;
    POOL_INFO *pip = a.add(kPool1Update);
    PI_ARM arm{};
    cm_init_armp(&arm);
    arm.arm_indexno = -999; /* DUMMY: no index to read */
    pip->pi_armp = &arm;
    EXPECT_EQ(a.deal.trapped([&] { cm_cluster_collat(a.c, 1, 1); }), 0) << a.deal.msg();
    pip->pi_armp = nullptr;
}

TEST(CollatLoad, PaidDownPoolIsCountedButNotActive)
{
    CollatDeal d;
    d.add(kPool1Update);
    d.add({"GONE", 5.0, 0.0, 1000000.0, 0.5, 100, 360, 260});
    ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, 1, 1); }), 0) << d.deal.msg();
    EXPECT_EQ(d.c->cmo_npools, 2);
    EXPECT_EQ(d.c->cmo_npools_active, 1);
    EXPECT_EQ(d.c->cmo_max_remterm_init, 355);
}

TEST(CollatLoad, PayDownCheckAtTheExtendedLevel)
{
    for (int level : {0, 12}) {
        SCOPED_TRACE(level);
        CollatDeal d;
        d.deal.set_level(level);
        d.deal.collect();
        char *own_name = d.c->cmo_dealname;
        d.c->cmo_dealname = const_cast<char *>("TEST1");
        POOL_INFO *pip = d.add(kPool1Update);
        MB mb{};
        mb.mb_unpaid_at_maturity = 0.01; // within the tolerance
        cm_check_pool_pays_down(d.c, pip, &mb);
        mb.mb_unpaid_at_maturity = 12.345;
        cm_check_pool_pays_down(d.c, pip, &mb);
        if (level == 0) {
            EXPECT_TRUE(d.deal.messages.empty());
        } else {
            ASSERT_EQ(d.deal.messages.size(), 1u);
            EXPECT_EQ(d.deal.messages[0], "Deal TEST1 Pool POOL1 does not pay down. Balance left at maturity = 12.35");
        }
        d.c->cmo_dealname = own_name;
    }
}

// A pool's projected periods moved into group 0, read back by the group
// readers: 1,000,000 at 6.0 gross (5.5 net) paying 100,000 of principal
// (60,000 scheduled, 40,000 prepaid) a period for 10 periods.
TEST(CollatLoad, PoolToGroup0AndTheReaders)
{
    CollatDeal d(20);
    POOL_INFO *pip = d.add({"P", 5.5, 1.0, 1000000.0, 0.5, 10, 10, 0});
    MB *pool = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { pool = cmomb_alloc_realloc(d.c, nullptr, 1, 0); }), 0) << d.deal.msg();
    pool->mb_net_coupon = 5.5;
    pool->mb_serv_fee = 0.5;
    pool->mb_vbalance[0] = 1000000.0;
    for (int p = 1; p <= 10; p++) {
        const double begin = pool->mb_vbalance[p - 1];
        pool->mb_vbalance[p] = begin - 100000.0;
        pool->mb_vprincipal[p] = 100000.0;
        pool->mb_vschedprincipal[p] = 60000.0;
        pool->mb_vinterest[p] = begin * 5.5 / 1200.0;
        pool->mb_vcashflow[p] = pool->mb_vprincipal[p] + pool->mb_vinterest[p];
    }
    ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll(d.c, 10, pip, pool, nullptr, 0, 0, 10); }), 0) << d.deal.msg();
    GROUP *g = d.g0();
    EXPECT_EQ(g->group_mb.mb_vbalance[3], 700000.0);
    EXPECT_DOUBLE_EQ(g->group_vnetint[3], 800000.0 * 5.5 / 1200.0);     // beginning balance x net / 1200
    EXPECT_DOUBLE_EQ(g->group_vnetint_alt[3], 800000.0 * 6.0 / 1200.0); // at the gross coupon
    EXPECT_DOUBLE_EQ(g->group_vservcash[3], 800000.0 * 0.5 / 1200.0);
    EXPECT_EQ(g->group_vbondvals[3], 700000.0); // no bond-value tables: the balance
    EXPECT_EQ(g->group_paiddown_per, 10);

    d.c->cmo_collatper = 3;
    EXPECT_EQ(cm_coll_bal_lagmon(d.c, 0, 0), 700000.0);
    EXPECT_EQ(cm_coll_prev_bal(d.c, 0), 800000.0);
    EXPECT_EQ(cm_coll_bal_lagmon(d.c, 0, 5), 1000000.0); // before period 0: the starting balance
    EXPECT_EQ(cm_coll_p_misc(d.c, 0, 0, 0), 60000.0);    // SCHEDULED
    EXPECT_EQ(cm_coll_p_misc(d.c, 1, 0, 0), 40000.0);    // PREPAID
    EXPECT_EQ(cm_coll_princ(d.c, 0, 0), 100000.0);
    EXPECT_EQ(cm_coll_p_misc(d.c, 2, 0, -1), 100000.0);  // one month back
    EXPECT_EQ(cm_coll_p_misc(d.c, 6, 0, 0), 800000.0);   // COLL_BAL: before the collection
    EXPECT_DOUBLE_EQ(cm_coll_int(d.c, 0, 0), 800000.0 * 5.5 / 1200.0);
    EXPECT_DOUBLE_EQ(cm_coll_cf(d.c, 0, 0), 100000.0 + 800000.0 * 5.5 / 1200.0);
    EXPECT_NE(d.deal.trapped([&] { cm_coll_princ(d.c, 3, 0); }), 0);
    EXPECT_EQ(d.deal.msg(), "can't find GROUP# 3 ");

    // A second transfer with the add switch adds; the clean-up clears.
    ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll(d.c, 10, pip, pool, nullptr, 1, 1, 10); }), 0);
    EXPECT_EQ(g->group_mb.mb_vbalance[3], 1400000.0);
    ASSERT_EQ(d.deal.trapped([&] { cm_reset_group(d.c, 0, 1, d.c->cmo_max_cf_vectsize + 1); }), 0) << d.deal.msg();
    EXPECT_EQ(g->group_mb.mb_vbalance[3], 0.0);
    EXPECT_EQ(g->group_vnetint[3], 0.0);
    cmo_mb_free(d.c, pool, 0);
}

// A deal without #var declarations: the run set-up's reset and the
// collateral #var accumulators have nothing to do.
TEST(CollatLoad, DealWithoutCollateralVarsHasNothingToAccumulate)
{
    CollatDeal d;
    POOL_INFO *pip = d.add(kPool1Update);
    EXPECT_EQ(d.deal.trapped([&] {
        cmo_reset_definevar_flags(d.c, 1);
        cm_init_collat_definevars_1per(d.c);
        cm_accum_collat_definevars_1per(d.c, pip);
    }),
              0)
        << d.deal.msg();
}

// ---- The calculator block and its driver ----

TEST(Calculator, DefaultsOfAFreshBlock)
{
    MB mb{};
    cmbs__init(&mb);
    EXPECT_EQ(mb.mb_wala, -999);
    EXPECT_EQ(mb.mb_freq, 12);
    EXPECT_EQ(mb.mb_delay_days, 45);
    EXPECT_DOUBLE_EQ(mb.mb_balance, 100.0);
    EXPECT_DOUBLE_EQ(mb.mb_serv_fee, 0.5);
    EXPECT_DOUBLE_EQ(mb.mb_arm_life_floor, -99999.0);
    EXPECT_DOUBLE_EQ(mb.mb_pay_cap_pct, -0.00001);
    EXPECT_EQ(mb.mb_loss_recov_lag, 12);
    EXPECT_EQ(mb.mb_restart, 1);
    EXPECT_EQ(mb.mb_accrual_basis, 1);
    EXPECT_EQ(mb.mb_orig_term - mb.mb_age, 0);
}

TEST(Calculator, AssumptionVectorRule)
{
    const double v[] = {0.0, 1.0, 2.0, 3.0}; // entries 1 .. 3
    EXPECT_EQ(cmbs_vect_value(v, 3, 0, 7), 3.0);
    EXPECT_EQ(cmbs_vect_value(v, 3, -5, 2), 1.0);
    EXPECT_EQ(cmbs_vect_value(v, 3, 2, 1), 3.0);
    EXPECT_EQ(cmbs_vect_value(v, 3, 0, 2), 2.0);
}

int g_payoff_after = 0;
int g_refuse_at = 0;
int g_calls = 0;
// A stand-in period: the loan ends after g_payoff_after periods, or a
// refusal (code 3) comes at g_refuse_at; each period writes 1.0.
int fake_period(MB *mbp)
{
    const int p = ++g_calls;
    if (g_refuse_at && p == g_refuse_at) return 3;
    if (p > g_payoff_after) return 2;
    mbp->mb_vprincipal[p] = mbp->mb_vinterest[p] = mbp->mb_vbalance[p] = 1.0;
    if (mbp->mb_vaddl[0]) mbp->mb_vaddl[0][p] = 1.0;
    if (mbp->mb_vaddl[1]) mbp->mb_vaddl[1][p] = 1.0;
    return 0;
}

TEST(Calculator, DriverEndsClearsAndRefuses)
{
    CollatDeal d(400);
    testsupport::calc_period_hook = fake_period;
    MB *mbp = d.g0() ? &d.g0()->group_mb : nullptr;
    ASSERT_NE(mbp, nullptr);
    double stale[421];
    double stale2[421];
    for (double &x : stale) x = 7.0;
    for (double &x : stale2) x = 7.0;
    mbp->mb_vaddl[0] = stale;
    mbp->mb_vaddl[1] = stale2;
    mbp->mb_addlvect_mask = 0x1;
    for (int p = 0; p <= 420; p++) mbp->mb_vprincipal[p] = mbp->mb_vinterest[p] = 9.0;

    struct Case {
        int payoff, refuse, nper, clear, result;
    };
    const Case cases[] = {
        {10, 0, 360, 380, 10}, // period 11 ends the loan
        {0, 0, 360, 380, -2},  // ended before period 1
        {400, 0, 0, 0, 0},     // nothing projected
        {400, 7, 360, 380, -3},
        {10, 0, 360, 5, 10},   // clear limit below the payoff
        {400, 0, 12, 12, 12},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.nper * 1000 + k.payoff);
        g_payoff_after = k.payoff;
        g_refuse_at = k.refuse;
        g_calls = 0;
        for (int p = 0; p <= 420; p++) mbp->mb_vprincipal[p] = mbp->mb_vinterest[p] = 9.0;
        for (double &x : stale) x = 7.0;
        mbp->mb_balance = 123.0;
        mbp->mb_restart = 1;
        EXPECT_EQ(cmbs__calcflows_limited(mbp, k.clear, k.nper), k.result);
        EXPECT_EQ(mbp->mb_restart, 1);
        EXPECT_EQ(mbp->mb_vbalance[0], 123.0);
        if (k.result == 10 && k.clear == 380) {
            EXPECT_EQ(mbp->mb_last_per, 10);
            EXPECT_EQ(mbp->mb_vprincipal[10], 1.0);
            EXPECT_EQ(mbp->mb_vprincipal[11], 0.0);
            EXPECT_EQ(mbp->mb_vprincipal[380], 0.0);
            EXPECT_EQ(mbp->mb_vprincipal[381], 9.0);
            EXPECT_EQ(stale[11], 0.0);  // kept under the mask: cleared
            EXPECT_EQ(stale2[11], 7.0); // not in the mask: left
        }
        if (k.clear == 5) {
            EXPECT_EQ(mbp->mb_vprincipal[11], 9.0);
        }
        if (k.result == -3) {
            EXPECT_EQ(mbp->mb_vprincipal[6], 1.0);
        }
    }
    // A run in progress is refused and nothing changes.
    mbp->mb_restart = 0;
    mbp->mb_vbalance[0] = 5.0;
    EXPECT_EQ(cmbs__calcflows_limited(mbp, 10, 10), -1);
    EXPECT_EQ(mbp->mb_vbalance[0], 5.0);
    mbp->mb_vaddl[0] = mbp->mb_vaddl[1] = nullptr;
    mbp->mb_addlvect_mask = 0;
    testsupport::calc_period_hook = nullptr;
}

// ---- Calculator memory ----

TEST(CalculatorMemory, BlocksAreSizedGrownAndFreed)
{
    testsupport::OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    c->cmo_max_cf_vectsize = 100;
    MB *mbp = nullptr;
    ASSERT_EQ(deal.trapped([&] { mbp = cmomb_alloc_realloc(c, nullptr, 2, 0); }), 0) << deal.msg();
    EXPECT_EQ(mbp->mb_nper, 100);
    EXPECT_EQ(mbp->mb_nper_last, 120);
    ASSERT_NE(mbp->mb_vbalance, nullptr);
    EXPECT_NE(mbp->mb_vnotional, nullptr); // a group block keeps its notional
    EXPECT_EQ(mbp->mb_vpool_a, nullptr);   // pool-only vectors
    mbp->mb_vbalance[120] = 3.0;
    c->cmo_max_cf_vectsize = 200;
    ASSERT_EQ(deal.trapped([&] { cmomb_alloc_realloc(c, mbp, 2, 0); }), 0) << deal.msg();
    EXPECT_EQ(mbp->mb_nper, 200);
    EXPECT_EQ(mbp->mb_vbalance[120], 3.0);
    EXPECT_EQ(mbp->mb_vbalance[220], 0.0);
    // A smaller length never shrinks a pool block.
    MB *pool = nullptr;
    ASSERT_EQ(deal.trapped([&] { pool = cmomb_alloc_realloc(c, nullptr, 1, 0); }), 0);
    c->cmo_max_cf_vectsize = 50;
    ASSERT_EQ(deal.trapped([&] { cmomb_alloc_realloc(c, pool, 1, 0); }), 0);
    EXPECT_EQ(pool->mb_nper, 200);
    EXPECT_NE(pool->mb_vpool_a, nullptr);
    EXPECT_EQ(pool->mb_vnotional, nullptr);
    EXPECT_NE(deal.trapped([&] { cmomb_alloc_realloc(c, pool, 4, 0); }), 0);
    EXPECT_EQ(deal.msg(), "CMOMB_ALLOC:  CMOMB_ALLOC_# ? (4)");
    cmo_mb_free(c, mbp, 0);
    cmo_mb_free(c, pool, 0);
}

TEST(CalculatorMemory, GroupVectorsGrowWithTheDeal)
{
    CollatDeal d(100);
    GROUP *g = d.g0();
    EXPECT_EQ(g->group_nvect, 121);
    g->group_vnetint[100] = 2.0;
    d.c->cmo_max_cf_vectsize = 300;
    ASSERT_EQ(d.deal.trapped([&] { cm_setup_group(d.c, 0); }), 0) << d.deal.msg();
    EXPECT_EQ(g->group_nvect, 321);
    EXPECT_EQ(g->group_mb.mb_nper, 300);
    EXPECT_EQ(g->group_vnetint[100], 2.0);
    EXPECT_EQ(g->group_vnetint[320], 0.0);
    EXPECT_EQ(g->group_mb.mb_vbalance[320], 0.0);
}

// Each allocation of a block, of group set-up and of the collateral entry
// fails once: one message, nothing leaked, the deal still released whole.
TEST(CalculatorMemory, EveryAllocationFailureGivesOneMessageAndNoLeak)
{
    auto count = [](auto fn) {
        testsupport::CountdownAlloc alloc;
        long total = 0;
        {
            CollatDeal d(200);
            d.add(kPool1Update);
            const long before = alloc.requests();
            EXPECT_EQ(d.deal.trapped([&] { fn(d); }), 0) << d.deal.msg();
            total = alloc.requests() - before;
        }
        EXPECT_EQ(alloc.outstanding(), 0);
        return total;
    };
    auto block = [](CollatDeal &d) { cmo_mb_free(d.c, cmomb_alloc_realloc(d.c, nullptr, 1, 0), 0); };
    auto entry = [](CollatDeal &d) { cm_cluster_collat(d.c, 1, 1); };
    auto rebuild = [](CollatDeal &d) {
        cm_cluster_collat(d.c, 1, 1);
        d.c->cmo_mpip->pi_factors[0] = 0.9;
        cm_make_wavg_pips(d.c, nullptr, nullptr);
    };
    const std::pair<const char *, long> totals[] = {{"block", count(block)}, {"entry", count(entry)},
                                                    {"rebuild", count(rebuild)}};
    for (const auto &[name, total] : totals) {
        SCOPED_TRACE(name);
        ASSERT_GT(total, 0);
        for (long n = 1; n <= total; n++) {
            SCOPED_TRACE(n);
            testsupport::CountdownAlloc alloc;
            {
                CollatDeal d(200);
                d.add(kPool1Update);
                const POOL_INFO *kept = nullptr;
                if (std::string(name) == "rebuild") {
                    ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, 1, 1); }), 0);
                    kept = d.c->cmo_wavg_pip;
                }
                alloc.fail_at(n);
                int rc = 0;
                if (std::string(name) == "block")
                    rc = d.deal.trapped([&] { block(d); });
                else if (std::string(name) == "entry")
                    rc = d.deal.trapped([&] { entry(d); });
                else
                    rc = d.deal.trapped([&] { cm_make_wavg_pips(d.c, nullptr, nullptr); });
                alloc.fail_at(0);
                if (alloc.failures() > 0) {
                    EXPECT_NE(rc, 0);
                    EXPECT_EQ(d.deal.msg().rfind(NORVA_OUT_OF_MEMORY_MSG, 0), 0u) << d.deal.msg();
                    if (kept) {
                        EXPECT_EQ(d.c->cmo_wavg_pip, kept); // the old pool stays
                    }
                }
            }
            EXPECT_EQ(alloc.outstanding(), 0);
        }
    }
}

} // namespace
