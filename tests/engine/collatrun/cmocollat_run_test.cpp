// The time-series collateral run: the thin database's pool (9,500,000 at
// 6.0 gross, 5.5 net, 355 months left) projected by the loan calculator at
// 6% CPR into group 0, checked against the figures of the level-payment
// formulas (payment = B r / (1 - (1 + r)^-(n - k + 1)), r = 6.0 / 1200,
// servicing B 0.5 / 1200, prepayment (B - P) SMM with SMM = 1 - 0.94^(1/12)); the group's rates and servicing; the
// run's speeds; the refusals of the forms not built yet.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/cfrun/cmoi_speeds.h"
#include "engine/clock/cmoclock.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/collatrun/cmopmt2pmt.h"
#include "engine/collatrun/cmotrade.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/load/cmoload.h"
#include "engine/api/qelm.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/calc/cmbs_int.h"
#include "engine/calc/cmobd.h"
#include "support/bond_fixture.h"
#include "support/calc_period_double.h"
#include "support/collat_deal.h"
#include "support/deal_record.h"
#include "support/host_load.h"

namespace {

using testsupport::CollatDeal;
using testsupport::kPool1Update;

// The table: group 0 in run periods 1-3 (deal periods 6-8).
struct Row {
    int per;
    long date;
    double start, payment, gross, serv, net, sched, prepay, end;
};
constexpr Row kRows[] = {
    {1, 20200725, 9500000.00, 57245.10, 47500.00, 3958.33, 43541.67, 9745.10, 48808.50, 9441446.39},
    {2, 20200825, 9441446.39, 56950.69, 47207.23, 3933.94, 43273.30, 9743.46, 48507.37, 9383195.57},
    {3, 20200925, 9383195.57, 56657.79, 46915.98, 3909.66, 43006.31, 9741.81, 48207.79, 9325245.96},
};

// Group 0's vectors of a run.
struct GroupFlows {
    std::vector<double> bal, prin, sched, net, gross, serv;
};

GroupFlows flows_of(const GROUP *g, int n)
{
    GroupFlows f;
    for (int p = 0; p <= n; p++) {
        f.bal.push_back(g->group_mb.mb_vbalance[p]);
        f.prin.push_back(g->group_mb.mb_vprincipal[p]);
        f.sched.push_back(g->group_mb.mb_vschedprincipal[p]);
        f.net.push_back(g->group_vnetint[p]);
        f.gross.push_back(g->group_vnetint_alt[p]);
        f.serv.push_back(g->group_vservcash[p]);
    }
    return f;
}

void expect_table(const GROUP *g, int first_period)
{
    const MB &mb = g->group_mb;
    for (const Row &r : kRows) {
        SCOPED_TRACE(testing::Message() << "run period " << r.per << " (deal period " << first_period + r.per - 1
                                        << ")");
        const int p = r.per;
        EXPECT_NEAR(mb.mb_vbalance[p - 1], r.start, 0.01);
        EXPECT_NEAR(g->group_vnetint_alt[p], r.gross, 0.01);
        EXPECT_NEAR(g->group_vservcash[p], r.serv, 0.01);
        EXPECT_NEAR(g->group_vnetint[p], r.net, 0.01);
        EXPECT_NEAR(mb.mb_vschedprincipal[p], r.sched, 0.01);
        EXPECT_NEAR(g->group_vnetint_alt[p] + mb.mb_vschedprincipal[p], r.payment, 0.01);
        EXPECT_NEAR(mb.mb_vprincipal[p] - mb.mb_vschedprincipal[p], r.prepay, 0.01);
        EXPECT_NEAR(mb.mb_vbalance[p], r.end, 0.01);
        EXPECT_NEAR(mb.mb_vcashflow[p], mb.mb_vprincipal[p] + mb.mb_vinterest[p], 1e-6);
    }
}

// Life totals over the 355 periods: all principal, the net interest, and
// nothing left after the last period.
void expect_life(const GROUP *g, int nper)
{
    double prin = 0.0, net = 0.0;
    for (int p = 1; p <= nper; p++) {
        prin += g->group_mb.mb_vprincipal[p];
        net += g->group_vnetint[p];
    }
    EXPECT_NEAR(prin, 9500000.00, 0.01);
    EXPECT_NEAR(net, 5488807.84, 0.01);
    EXPECT_NEAR(g->group_mb.mb_vbalance[nper], 0.0, 0.005);
    EXPECT_GT(g->group_mb.mb_vbalance[nper - 1], 0.0); // still paying the period before
    EXPECT_DOUBLE_EQ(g->group_mb.mb_vprincipal[nper + 1], 0.0);
}

const double kSixCpr[] = {0.0, 6.0};

int run(CMO *c)
{
    cmo_ispeeds(c, CMO_SPEED_CPR, 1, kSixCpr, nullptr);
    cmo_setup_collat_cf(c, 1);
    return cmo_collat_cf(c, nullptr, 1);
}

struct RunDeal : CollatDeal {
    explicit RunDeal(int nper = 480) : CollatDeal(nper)
    {
        add(kPool1Update);
        EXPECT_EQ(deal.trapped([&] {
            c->cmo_pool_mbp = cmomb_alloc_realloc(c, nullptr, 1, 0);
            cm_cluster_collat(c, 1, 1);
        }),
                  0)
            << deal.msg();
    }
};

TEST(CollatRun, ThinPoolAtSixCprIntoGroup0)
{
    RunDeal d;
    int n = 0;
    ASSERT_EQ(d.deal.trapped([&] { n = run(d.c); }), 0) << d.deal.msg();
    EXPECT_EQ(n, 355);
    EXPECT_EQ(d.c->cmo_collat_nper, 355);
    const GROUP *g = d.g0();
    expect_table(g, 1);
    expect_life(g, 355);
    // The group's vectors keep the deal's vector length (480 + 21).
    EXPECT_EQ(g->group_nvect, 480 + 21);
    EXPECT_EQ(g->group_mb.mb_nper, 480);

    // A second run of the same scenario gives the same vectors.
    const GroupFlows first = flows_of(g, 356);
    ASSERT_EQ(d.deal.trapped([&] { n = run(d.c); }), 0) << d.deal.msg();
    EXPECT_EQ(n, 355);
    const GroupFlows second = flows_of(g, 356);
    EXPECT_EQ(first.bal, second.bal);
    EXPECT_EQ(first.prin, second.prin);
    EXPECT_EQ(first.sched, second.sched);
    EXPECT_EQ(first.net, second.net);
    EXPECT_EQ(first.gross, second.gross);
    EXPECT_EQ(first.serv, second.serv);
}

// The deal's shares of the pool (PCT principal, interest): the principal
// of each period and the balance follow the principal share, the interest
// the interest share, once each (kRows: period 1 pays 9,745.10 + 48,808.50
// and ends at 9,441,446.39; the interest is the full pool's, from the run
// at 100 / 100). Without a principal share the interest share of the
// balance is carried as a notional balance.
TEST(CollatRun, DealsShareOfThePool)
{
    RunDeal full;
    ASSERT_EQ(full.deal.trapped([&] { run(full.c); }), 0) << full.deal.msg();
    std::vector<double> intr;
    for (int p = 0; p <= 3; p++) intr.push_back(full.g0()->group_mb.mb_vinterest[p]);
    ASSERT_GT(intr[1], 40000.0);
    EXPECT_EQ(full.g0()->group_mb.mb_vnotional ? full.g0()->group_mb.mb_vnotional[1] : 0.0, 0.0);

    const struct Row {
        double prin_pct, int_pct;
    } rows[] = {{100, 50}, {50, 100}, {40, 60}, {0, 100}, {0, 40}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "PCT " << r.prin_pct << " " << r.int_pct);
        RunDeal d;
        d.c->cmo_mpip->pi_pct_princ = r.prin_pct;
        d.c->cmo_mpip->pi_pct_int = r.int_pct;
        ASSERT_EQ(d.deal.trapped([&] { run(d.c); }), 0) << d.deal.msg();
        const MB &mb = d.g0()->group_mb;
        const double ps = r.prin_pct / 100.0, is = r.int_pct / 100.0;
        EXPECT_NEAR(mb.mb_vprincipal[1], ps * (9745.10 + 48808.50), 0.01);
        EXPECT_NEAR(mb.mb_vschedprincipal[1], ps * 9745.10, 0.01);
        EXPECT_NEAR(mb.mb_vbalance[1], ps * 9441446.39, 0.01);
        for (int p = 1; p <= 3; p++) EXPECT_NEAR(mb.mb_vinterest[p], is * intr[p], 1e-6);
        EXPECT_NEAR(mb.mb_vcashflow[1], mb.mb_vprincipal[1] + mb.mb_vinterest[1], 1e-6);
        if (ps > 0.0) {
            EXPECT_TRUE(!mb.mb_vnotional || mb.mb_vnotional[1] == 0.0);
        } else {
            ASSERT_NE(mb.mb_vnotional, nullptr);
            EXPECT_NEAR(mb.mb_vnotional[1], is * 9441446.39, 0.01);
        }
    }
}

// A termination date in the 12th run period (25 June 2021, the deal paying
// on the 25th from 25 July 2020): the pool pays as before through period
// 11 and in period 12 its whole start balance, 8,872,308.76 (the level-pay
// figures of tests/data/term/expected.py: 9,727.03 scheduled, 45,580.37
// prepaid and 8,817,001.36 redeemed at par); nothing flows afterwards.
TEST(CollatRun, TerminationRedeemsThePoolAtPar)
{
    RunDeal d;
    d.c->cmo_curper_anchor_date = 20200725;
    d.c->cmo_deal_paydd = 25;
    d.c->cmo_first_curper = 1;
    d.c->cmo_terminate_date = 20210625;
    ASSERT_EQ(d.deal.trapped([&] { run(d.c); }), 0) << d.deal.msg();
    EXPECT_EQ(d.c->cmo_terminate_collatper, 12);
    const GROUP *g = d.g0();
    expect_table(g, 1);
    const MB &mb = g->group_mb;
    EXPECT_NEAR(mb.mb_vbalance[11], 8872308.76, 0.01);
    EXPECT_NEAR(mb.mb_vprincipal[12], 8872308.76, 0.01);
    EXPECT_NEAR(mb.mb_vschedprincipal[12], 9727.03, 0.01);
    EXPECT_NEAR(mb.mb_vcashflow[12], mb.mb_vprincipal[12] + mb.mb_vinterest[12], 1e-6);
    EXPECT_EQ(mb.mb_vbalance[12], 0.0);
    double prin = 0.0;
    for (int p = 1; p <= 12; p++) prin += mb.mb_vprincipal[p];
    EXPECT_NEAR(prin, 9500000.0, 0.01);
    for (int p = 13; p <= 20; p++) {
        EXPECT_EQ(mb.mb_vprincipal[p], 0.0) << p;
        EXPECT_EQ(mb.mb_vinterest[p], 0.0) << p;
    }
    // The run records the period in which its collateral was redeemed.
    EXPECT_EQ(d.c->cmo_optredeem_per, 12);
}

// The host's pool callback in a run: one row per call, with the hand-over
// mode, the block's period count and what the block shows for the
// termination period 12.
struct PoolCall {
    int per, mode, count;
    double prin12, int12, cf12, bal12;
};
std::vector<PoolCall> *g_pool_calls = nullptr;
const CMO *g_run_deal = nullptr;

int record_pool_call(void *, MB *mbp, int, POOL_INFO *, int per)
{
    g_pool_calls->push_back({per, g_run_deal->cmo_transact_mode, mbp->mb_last_per, mbp->mb_vprincipal[12],
                             mbp->mb_vinterest[12], mbp->mb_vcashflow[12], mbp->mb_vbalance[12]});
    return 0;
}

// The pool of TerminationRedeemsThePoolAtPar handed to the host's pool
// callback. Period 12 pays its own flows, 55,307.40 of principal (9,727.03
// scheduled + 45,580.37 prepaid) from 8,872,308.76, leaving 8,817,001.36;
// the group receives that and the balance redeemed at par, 8,872,308.76 in
// all. The host sees the pool's life in one call for period 0, in the
// pool's own mode. When it takes transaction pools, a redeemed pool comes
// again as a transaction up to the termination period, with period 12's
// own flows, and then period 12 alone as the sale: principal and cash flow
// the 8,817,001.36 redeemed, no interest (the deal redeems without accrued
// interest), no balance left. A pool that is not redeemed comes once, in
// the mode that tells the host transaction pools come separately. The
// groups are the same in every case.
TEST(CollatRun, RedeemedPoolHandedToTheHostAsATransaction)
{
    const double own_prin = 9727.03 + 45580.37, left = 8817001.36;
    const struct Case {
        bool terminates, transactions;
        std::vector<PoolCall> calls; // prin12, int12 and cf12 of -1: the pool's own
        int mode_after;
    } cases[] = {
        {true,
         true,
         {{0, CMO_TRANSACT_MODE_POOL, 355, own_prin, -1, -1, left},
          {0, CMO_TRANSACT_MODE_TRANSACT, 12, own_prin, -1, -1, left},
          {12, CMO_TRANSACT_MODE_TRANSACT, 12, left, 0.0, left, 0.0}},
         CMO_TRANSACT_MODE_TRANSACT},
        {true, false, {{0, CMO_TRANSACT_MODE_POOL, 355, own_prin, -1, -1, left}}, CMO_TRANSACT_MODE_POOL},
        {false, true, {{0, CMO_TRANSACT_MODE_POOL_WITH_TRANSACT, 355, own_prin, -1, -1, left}},
         CMO_TRANSACT_MODE_POOL_WITH_TRANSACT},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "terminates " << k.terminates << ", transactions " << k.transactions);
        RunDeal d;
        d.c->cmo_curper_anchor_date = 20200725;
        d.c->cmo_deal_paydd = 25;
        d.c->cmo_first_curper = 1;
        if (k.terminates) d.c->cmo_terminate_date = 20210625;
        QELM handle{};
        handle.qelm_collat_cf_mode = k.transactions ? QELM_COLLAT_CF_TRANSACT_POOLS : 0;
        d.c->cmo_assoc_qelmp = &handle;
        d.c->cmo_pool_cf_fcn = (void *)&record_pool_call;
        std::vector<PoolCall> calls;
        g_pool_calls = &calls;
        g_run_deal = d.c;
        const int rc = d.deal.trapped([&] { run(d.c); });
        d.c->cmo_pool_cf_fcn = nullptr;
        d.c->cmo_assoc_qelmp = nullptr;
        g_pool_calls = nullptr;
        ASSERT_EQ(rc, 0) << d.deal.msg();

        const MB &mb = d.g0()->group_mb;
        expect_table(d.g0(), 1);
        if (k.terminates) {
            EXPECT_NEAR(mb.mb_vprincipal[12], 8872308.76, 0.01);
            EXPECT_EQ(mb.mb_vbalance[12], 0.0);
            EXPECT_EQ(mb.mb_vprincipal[13], 0.0);
        } else {
            EXPECT_NEAR(mb.mb_vprincipal[12], own_prin, 0.01);
            EXPECT_NEAR(mb.mb_vbalance[12], left, 0.01);
        }
        ASSERT_EQ(calls.size(), k.calls.size());
        for (size_t i = 0; i < calls.size(); i++) {
            SCOPED_TRACE(testing::Message() << "call " << i);
            const PoolCall &got = calls[i], &want = k.calls[i];
            EXPECT_EQ(got.per, want.per);
            EXPECT_EQ(got.mode, want.mode);
            EXPECT_EQ(got.count, want.count);
            EXPECT_NEAR(got.prin12, want.prin12, 0.01);
            EXPECT_NEAR(got.bal12, want.bal12, 0.01);
            // The pool's own period 12 is the group's before the redemption.
            EXPECT_NEAR(got.int12, want.int12 < 0 ? mb.mb_vinterest[12] : want.int12, 1e-6);
            EXPECT_NEAR(got.cf12, want.cf12 < 0 ? own_prin + mb.mb_vinterest[12] : want.cf12, 0.01);
        }
        EXPECT_EQ(d.c->cmo_transact_mode, k.mode_after);
    }
}

// A cap on the pools' periods ends every pool there; a closing-schedule
// run (last period 12) projects to its last period and leaves the pool at
// its balance after it, 8,817,001.36 (the level-pay figures at 6 % CPR,
// tests/data/term/expected.py).
TEST(CollatRun, RunCapAndClosingSchedule)
{
    {
        RunDeal d;
        d.c->cmo_run_cap_nper = 24;
        ASSERT_EQ(d.deal.trapped([&] { run(d.c); }), 0) << d.deal.msg();
        const MB &mb = d.g0()->group_mb;
        expect_table(d.g0(), 1);
        EXPECT_GT(mb.mb_vprincipal[24], 9000.0);
        EXPECT_EQ(mb.mb_vprincipal[25], 0.0);
    }
    {
        RunDeal d;
        d.c->cmo_first_curper = 1;
        ASSERT_EQ(d.deal.trapped([&] {
            cmo_ispeeds(d.c, CMO_SPEED_CPR, 1, kSixCpr, nullptr);
            cmo_setup_collat_cf(d.c, 1);
            d.c->cmo_closing_sched_case_12 = 1;
            d.c->cmo_last_curper = 12;
            cmo_collat_cf(d.c, nullptr, 1);
        }),
                  0)
            << d.deal.msg();
        const MB &mb = d.g0()->group_mb;
        EXPECT_NEAR(mb.mb_vbalance[12], 8817001.36, 0.01);
        EXPECT_EQ(mb.mb_vprincipal[13], 0.0);
        EXPECT_NEAR(d.c->cmo_mpip->pi_curbal, 8817001.36, 0.01);
    }
}

// Collateral the host supplies: its collateral callback fills group 0
// once, the pools are not run, and the run keeps the host's length (one
// period short of the host's remaining term).
int g_host_calls = 0;
int host_fills_group0(void *, MB *mbp, int n, POOL_INFO *, int per)
{
    g_host_calls++;
    EXPECT_EQ(n, 0);
    EXPECT_EQ(per, 0);
    mbp->mb_vbalance[0] = 1000.0;
    for (int p = 1; p <= 5; p++) {
        mbp->mb_vprincipal[p] = 200.0;
        mbp->mb_vbalance[p] = 1000.0 - 200.0 * p;
    }
    return 0;
}

TEST(CollatRun, CollateralSuppliedByTheHost)
{
    RunDeal d;
    d.c->cmo_override_coll_remterm = 7;
    d.c->cmo_coll_cf_fcn = (void *)&host_fills_group0;
    g_host_calls = 0;
    int n = 0;
    ASSERT_EQ(d.deal.trapped([&] { n = run(d.c); }), 0) << d.deal.msg();
    EXPECT_EQ(g_host_calls, 1);
    EXPECT_EQ(n, 6);
    const MB &mb = d.g0()->group_mb;
    EXPECT_EQ(mb.mb_vprincipal[1], 200.0);
    EXPECT_EQ(mb.mb_vbalance[5], 0.0);
    EXPECT_EQ(mb.mb_vprincipal[6], 0.0);
    d.c->cmo_coll_cf_fcn = nullptr;
}

// Group 0's rates and servicing in period 2 of the run: net 5.5, gross 6.0,
// servicing 0.5 on the beginning balance 9,441,446.39 (3,933.94 of cash).
TEST(CollatRun, Group0RatesAndServicing)
{
    RunDeal d;
    ASSERT_EQ(d.deal.trapped([&] { run(d.c); }), 0) << d.deal.msg();
    d.c->cmo_collatper = 2;
    double v[8] = {};
    ASSERT_EQ(d.deal.trapped([&] {
        v[0] = cm_coll_rate_lagmon(d.c, 0, 0, 0, 0);
        v[1] = cm_coll_rate_lagmon(d.c, 0, 1, 0, 0);
        v[2] = cmo_coll_serv_fee_lagmon(d.c, 0, 0, 0, 0);
        v[3] = cmo_coll_serv_fee_lagmon(d.c, 0, 1, 0, 0);
        v[4] = cm_coll_servfee_paid(d.c, 0);
        v[5] = cm_coll_rate_misc_lagmon(d.c, 0, 0, 4, 0); // from gross interest
        v[6] = cm_coll_rate_lagmon(d.c, 0, 0, 0, -1);     // the next period's
        v[7] = cm_coll_masttrust_fee(d.c, 0, 1, 0);        // no trustee fee declared
    }),
              0)
        << d.deal.msg();
    EXPECT_NEAR(v[0], 5.5, 1e-9);
    EXPECT_NEAR(v[1], 6.0, 1e-9);
    EXPECT_NEAR(v[2], 0.5, 1e-9);
    EXPECT_NEAR(v[3], 3933.94, 0.01);
    EXPECT_NEAR(v[4], 3933.94, 0.01);
    EXPECT_NEAR(v[5], 6.0, 1e-9);
    EXPECT_NEAR(v[6], 5.5, 1e-9);
    EXPECT_DOUBLE_EQ(v[7], 0.0);
    // A beginning balance under 0.0005 makes every rate 0, servicing included.
    d.c->cmo_collatper = 400;
    double r = -1.0;
    ASSERT_EQ(d.deal.trapped([&] { r = cm_coll_rate_lagmon(d.c, 0, 1, 0, 0); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(r, 0.0);
}

// No prepayment: the pool amortises on schedule and pays off exactly in
// its last period (a 355-month level payment at 6.0 on 9,500,000 is
// 9,500,000 x 0.005 / (1 - 1.005^-355) = 57,245.10... of which 9,745.10 is
// principal in period 1).
TEST(CollatRun, NoPrepaymentPaysOffInTheLastPeriod)
{
    RunDeal d;
    int n = 0;
    ASSERT_EQ(d.deal.trapped([&] {
        cmo_ispeeds(d.c, CMO_SPEED_NONE, 0, nullptr, nullptr);
        cmo_setup_collat_cf(d.c, 1);
        n = cmo_collat_cf(d.c, nullptr, 1);
    }),
              0)
        << d.deal.msg();
    EXPECT_EQ(n, 355);
    const MB &mb = d.g0()->group_mb;
    EXPECT_NEAR(mb.mb_vprincipal[1], 9745.10, 0.01);
    EXPECT_DOUBLE_EQ(mb.mb_vprincipal[1], mb.mb_vschedprincipal[1]);
    EXPECT_NEAR(mb.mb_vbalance[355], 0.0, 1e-6);
    EXPECT_GT(mb.mb_vbalance[354], 50000.0);
}

// A collars trial's forward prepayment rate: the pool prepays at the run's
// speeds before the forward period c = max(settlement period + 1 - first
// period, 1) and at the rate from c on; the block gets its speeds back.
// Run at 6%, 6% CPR as a vector with a forward rate of 0, checked against
// the level-payment formulas (r = 6.0 / 1200, 355 months left):
//   c = 1: no prepayment at all: scheduled principal 9,745.10, 9,793.83,
//          9,842.80, balances 9,490,254.90, 9,480,461.07, 9,470,618.27;
//   c = 2: period 1 at 6% CPR (kRows), then none: scheduled 9,743.46 and
//          9,792.18 on 9,441,446.39, balances 9,431,702.94, 9,421,910.76.
// With the rate back at none, the run is kRows' again. A block with a
// speed vector of its own runs on a copy, freed after the pool.
TEST(CollatRun, ForwardPrepaymentRateFromTheSettlementPeriod)
{
    const double six_six[] = {0.0, 6.0, 6.0};
    const struct Row {
        int c;
        double rate;
        bool owns;
        double sched[3], end[3];
    } rows[] = {
        {1, 0.0, false, {9745.10, 9793.83, 9842.80}, {9490254.90, 9480461.07, 9470618.27}},
        {2, 0.0, false, {9745.10, 9743.46, 9792.18}, {9441446.39, 9431702.94, 9421910.76}},
        {2, 0.0, true, {9745.10, 9743.46, 9792.18}, {9441446.39, 9431702.94, 9421910.76}},
        {2, 9999999.0, false, {9745.10, 9743.46, 9741.81}, {9441446.39, 9383195.57, 9325245.96}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "forward period " << r.c << ", rate " << r.rate << ", own vector "
                                        << r.owns);
        RunDeal d;
        MB *mbp = d.c->cmo_pool_mbp;
        mbp->mb_owns_vects = (unsigned char)r.owns;
        const double *speeds = nullptr;
        ASSERT_EQ(d.deal.trapped([&] {
            cmo_ispeeds(d.c, CMO_SPEED_VCPR, 2, six_six, nullptr);
            cmo_setup_collat_cf(d.c, 1);
            speeds = mbp->mb_vspeeds;
            d.c->cmo_settle_curper = d.c->cmo_first_curper + r.c - 1;
            d.c->cmo_fwd_preprate = r.rate;
            cmo_collat_cf(d.c, nullptr, 1);
        }),
                  0)
            << d.deal.msg();
        const MB &mb = d.g0()->group_mb;
        for (int p = 1; p <= 3; p++) {
            SCOPED_TRACE(testing::Message() << "period " << p);
            EXPECT_NEAR(mb.mb_vschedprincipal[p], r.sched[p - 1], 0.01);
            EXPECT_NEAR(mb.mb_vbalance[p], r.end[p - 1], 0.01);
        }
        EXPECT_EQ(mbp->mb_n_speeds, 2);
        EXPECT_EQ(mbp->mb_vspeeds, r.owns ? speeds : six_six);
        ASSERT_NE(mbp->mb_vspeeds, nullptr);
        EXPECT_DOUBLE_EQ(mbp->mb_vspeeds[2], 6.0);
    }
    // A new deal has no forward rate.
    RunDeal fresh;
    EXPECT_EQ(fresh.c->cmo_fwd_preprate, 9999999.0);
}

// The run's length after the pools (355 months left, run from period 1):
// a pool outrunning the set-up's periods grows the run, a quarterly deal
// runs on to its next pay-rule period, a closing-schedule run keeps its
// last period, and switchable bond-value collateral keeps the longer term.
TEST(CollatRun, RunLengthAfterThePools)
{
    struct Case {
        const char *what;
        void (*arrange)(CMO *);
        int nper, last;
    };
    const Case cases[] = {
        {"as set up", [](CMO *) {}, 355, 355},
        // set up for 300: the pool's 355 periods grow the run by 55
        {"pool outruns the set-up", [](CMO *c) { c->cmo_max_remterm_init = 300; }, 355, 355},
        // pay-rule periods 2, 5, ..., 353, 356: one period more
        {"quarterly deal", [](CMO *c) {
             c->cmo_dealclock.dealclock_payfreq = 3, c->cmo_dealclock.dealclock_first_payrule_curper = 2;
         }, 356, 356},
        {"closing schedule", [](CMO *c) {
             c->cmo_dealclock.dealclock_payfreq = 3, c->cmo_dealclock.dealclock_first_payrule_curper = 2;
             c->cmo_closing_sched_case_12 = 1, c->cmo_last_curper = 77;
         }, 355, 77},
        {"switchable bond-value collateral", [](CMO *c) {
             c->cmo_bv_coll_switchable = 1, c->cmo_max_alt_remterm_init = 400;
         }, 400, 400},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        RunDeal d;
        d.c->cmo_first_curper = 1;
        k.arrange(d.c);
        int n = 0;
        ASSERT_EQ(d.deal.trapped([&] { n = run(d.c); }), 0) << d.deal.msg();
        EXPECT_EQ(n, k.nper);
        EXPECT_EQ(d.c->cmo_collat_nper, k.nper);
        EXPECT_EQ(d.c->cmo_last_curper, k.last);
    }
}

// The speed reaches the deal, its pool block and group 0's block; bad
// speeds are refused by name.
TEST(CollatRun, SpeedsAndTheirRefusals)
{
    RunDeal d;
    ASSERT_EQ(d.deal.trapped([&] { cmo_ispeeds(d.c, CMO_SPEED_VCPR, 1, kSixCpr, nullptr); }), 0) << d.deal.msg();
    EXPECT_EQ(d.c->cmo_speed_type, CMO_SPEED_VCPR);
    EXPECT_DOUBLE_EQ(d.c->cmo_speed_cached, 9999999.0);
    for (const MB *mb : {d.c->cmo_pool_mbp, &d.g0()->group_mb}) {
        EXPECT_EQ(mb->mb_speed_type, CMO_SPEED_CPR);
        EXPECT_DOUBLE_EQ(mb->mb_speed, 6.0);
        EXPECT_EQ(mb->mb_n_speeds, 1);
    }
    const double bad[] = {0.0, 101.0};
    const double bad_second[] = {0.0, 6.0, -1.0};
    struct Case {
        int type, n;
        const double *v;
        void *fcn;
        const char *msg;
    };
    const Case cases[] = {
        {CMO_SPEED_VCPR, 2, bad_second, nullptr, "cmo_ispeeds: a speed must lie between 0 and 100 percent"},
        {CMO_SPEED_CPR, 1, bad, nullptr, "cmo_ispeeds: a speed must lie between 0 and 100 percent"},
        // A constant speed without its entry says so.
        {CMO_SPEED_CPR, 0, kSixCpr, nullptr, "cmo_ispeeds: speed type 2 needs a speed vector of one entry or more"},
        {CMO_SPEED_SMM, 1, nullptr, nullptr, "cmo_ispeeds: speed type 1 needs a speed vector of one entry or more"},
        {CMO_SPEED_VCPR, -1, kSixCpr, nullptr, "cmo_ispeeds: speed type 12 needs a speed vector of one entry or more"},
    };
    for (const Case &k : cases) {
        EXPECT_NE(d.deal.trapped([&] { cmo_ispeeds(d.c, k.type, k.n, k.v, k.fcn); }), 0);
        EXPECT_NE(d.deal.msg().find(k.msg), std::string::npos) << d.deal.msg();
    }
    EXPECT_DOUBLE_EQ(d.c->cmo_pool_mbp->mb_speed, 6.0); // a refused speed changes nothing
}

// A speed vector reaches the blocks as it is (borrowed), and the forms that
// need no step callback run without one: total repayment, and the script
// speed of a deal without a prepayment script (no script sets a rate).
TEST(CollatRun, SpeedFormsWithoutTheStepCallbackRunWithoutIt)
{
    const double vcpr[] = {0.0, 6.0, 6.0, 10.0};
    const double psa[] = {0.0, 100.0};
    struct Case {
        int type, n;
        const double *v;
        const char *msg;
    } cases[] = {
        {26 /* ORIGAGGSMM */, 3, vcpr, ""}, /* projected as total repayment */
        {80 /* SCRIPT */, 1, psa, ""},      /* the deal has no script: nothing prepays */
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.type);
        RunDeal d;
        ASSERT_EQ(d.deal.trapped([&] { cmo_ispeeds(d.c, k.type, k.n, k.v, nullptr); }), 0) << d.deal.msg();
        EXPECT_EQ(d.c->cmo_vspeeds, k.v);
        for (const MB *mb : {d.c->cmo_pool_mbp, &d.g0()->group_mb}) {
            EXPECT_EQ(mb->mb_speed_type, k.type);
            EXPECT_EQ(mb->mb_n_speeds, k.n);
            EXPECT_EQ(mb->mb_vspeeds, k.v);
        }
        EXPECT_EQ(d.deal.trapped([&] {
            cmo_setup_collat_cf(d.c, 1);
            cmo_collat_cf(d.c, nullptr, 1);
        }) != 0,
                  *k.msg != 0);
        EXPECT_EQ(d.deal.msg(), k.msg);
    }
}

// In payment-to-payment mode the run only visits the pools: it fixes the
// run's periods, and the groups stay empty until the payment engine asks
// for each period.
TEST(CollatRun, PaymentToPaymentModeOnlyVisitsThePools)
{
    RunDeal d;
    d.c->cmo_pmt_to_pmt_prepay_fcn = d.c;
    int n = 0;
    ASSERT_EQ(d.deal.trapped([&] { n = run(d.c); }), 0) << d.deal.msg();
    EXPECT_EQ(n, 355);
    const MB &mb = d.g0()->group_mb;
    for (int p = 0; p <= 3; p++) {
        EXPECT_EQ(mb.mb_vbalance[p], 0.0);
        EXPECT_EQ(mb.mb_vprincipal[p], 0.0);
    }
    d.c->cmo_pmt_to_pmt_prepay_fcn = nullptr;
}

// The host's speed hook gets the top deal's handle, the pool's agency and
// ordinal; a hook that switches a deal with both collateral sets to the
// bond-value set has the pool run its alternative term.
struct HookSeen {
    CMO *deal = nullptr; // switched to its bond-value set by the hook
    void *handle = nullptr;
    int agency = -1, n = -1, calls = 0;
} hook_seen;

void *speed_hook(void *handle, MB *, int agency, int n, POOL_INFO *)
{
    hook_seen.handle = handle;
    hook_seen.agency = agency;
    hook_seen.n = n;
    hook_seen.calls++;
    hook_seen.deal->cmo_use_bv_coll = 1;
    return nullptr;
}

TEST(CollatRun, SpeedHookAndTheCollateralSetItChooses)
{
    RunDeal d;
    POOL_INFO *pip = d.c->cmo_mpip;
    pip->pi_bv_remterm = 200;
    pip->pi_agency = 7;
    for (const bool switchable : {false, true}) {
        SCOPED_TRACE(switchable ? "both sets" : "one set");
        d.c->cmo_bv_coll_switchable = (unsigned char)switchable;
        d.c->cmo_use_bv_coll = 0;
        hook_seen = HookSeen{};
        hook_seen.deal = d.c;
        int r = -1;
        ASSERT_EQ(d.deal.trapped([&] {
            cmo_ispeeds(d.c, CMO_SPEED_CPR, 1, kSixCpr, nullptr);
            cmo_setup_collat_cf(d.c, 1);
            r = cmo_collat_cf_1pool(d.c, speed_hook, 3, pip, d.c->cmo_pool_mbp, 1, 0);
        }),
                  0)
            << d.deal.msg();
        EXPECT_EQ(hook_seen.calls, 1);
        EXPECT_EQ(hook_seen.handle, d.c->cmo_assoc_qelmp);
        EXPECT_EQ(hook_seen.agency, 7);
        EXPECT_EQ(hook_seen.n, 3);
        EXPECT_EQ(r, switchable ? 200 : 355);
    }
    d.c->cmo_bv_coll_switchable = 0;
    d.c->cmo_use_bv_coll = 0;
}

// A pool's yield-maintenance record reaches its calculator: locked out of
// prepayment for its whole life, the thin pool pays only its schedule. The
// block keeps no penalty terms for the run of a pool without a record.
TEST(CollatRun, YieldMaintenanceTermsOfThePool)
{
    RunDeal d;
    POOL_INFO *pip = d.c->cmo_mpip;
    std::vector<int32_t> kinds(401, YM_KIND_LOCKOUT);
    YM ym{};
    ym.ym_nflags = 400;
    ym.ym_vflags = kinds.data();
    ym.ym_vpoints = CMO_ZEROVECT;
    int n = 0;
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked out" : "no record");
        pip->pi_ymp = locked ? &ym : nullptr;
        ASSERT_EQ(d.deal.trapped([&] { n = run(d.c); }), 0) << d.deal.msg();
        EXPECT_EQ(d.c->cmo_pool_mbp->mb_n_penalties, locked ? 400 : 0);
        const MB &mb = d.g0()->group_mb;
        if (locked) {
            EXPECT_NEAR(mb.mb_vprincipal[1], mb.mb_vschedprincipal[1], 1e-6);
        } else {
            expect_table(d.g0(), 1);
        }
    }
}

// A visited pool answers its remaining term, the alternative one while the
// bond-value collateral set is in use.
TEST(CollatRun, VisitedPoolAnswersTheTermOfTheCollateralSetInUse)
{
    RunDeal d;
    POOL_INFO *pip = d.c->cmo_mpip;
    pip->pi_bv_remterm = 200;
    for (const int bv : {0, 1}) {
        SCOPED_TRACE(bv);
        d.c->cmo_use_bv_coll = (unsigned char)bv;
        int r = -1;
        ASSERT_EQ(d.deal.trapped([&] { r = cmo_collat_cf_1pool(d.c, nullptr, 1, pip, d.c->cmo_pool_mbp, 0, 0); }), 0)
            << d.deal.msg();
        EXPECT_EQ(r, bv ? 200 : 355);
    }
    d.c->cmo_use_bv_coll = 0;
}

// A pool with a small negative balance hands nothing; one with -10 pays it
// back as principal in period 1.
TEST(CollatRun, NonPositiveBalances)
{
    for (const auto &[factor, nper] : {std::pair{-0.0000000005, 0}, std::pair{-0.000001, 1}}) {
        SCOPED_TRACE(factor);
        RunDeal d;
        d.c->cmo_mpip->pi_factors[0] = factor; // x 10,000,000: -0.005 and -10
        int r = -1;
        ASSERT_EQ(d.deal.trapped([&] {
            cmo_ispeeds(d.c, CMO_SPEED_CPR, 1, kSixCpr, nullptr);
            r = cmo_collat_cf_1pool(d.c, nullptr, 1, d.c->cmo_mpip, d.c->cmo_pool_mbp, 1, 0);
        }),
                  0)
            << d.deal.msg();
        EXPECT_EQ(r, nper);
        if (nper == 1) {
            EXPECT_NEAR(d.g0()->group_mb.mb_vprincipal[1], -10.0, 1e-9);
            EXPECT_NEAR(d.g0()->group_mb.mb_vcashflow[1], -10.0, 1e-9);
        }
    }
}

// A period the loan calculator refuses (here its fourth, answered with the
// code of an unknown rate class) stops the run with a message naming the
// deal, the pool and the period, instead of ending the pool with its
// balance unpaid.
int refuse_fourth_period(MB *mbp)
{
    const int rc = mbs_calcflow_one_per(mbp);
    return mbp->mb_workp && mbp->mb_workp->w_per == 4 ? 3 : rc;
}

TEST(CollatRun, PoolTheCalculatorRefusesStopsTheRun)
{
    RunDeal d;
    char *const name = d.c->cmo_dealname;
    d.c->cmo_dealname = const_cast<char *>("TEST1");
    testsupport::calc_period_hook = refuse_fourth_period;
    const int rc = d.deal.trapped([&] { run(d.c); });
    testsupport::calc_period_hook = nullptr;
    d.c->cmo_dealname = name;
    EXPECT_NE(rc, 0);
    EXPECT_EQ(d.deal.msg(), "Deal TEST1 Pool POOL1: the loan calculator cannot project pool period 4");
}

// A pseudo pool (category 13, standing for a child tranche) projects
// nothing: its periods are its remaining term (355), it neither raises the
// run's periods nor is scaled by the deal's share, and its group receives
// no flows, not even what the pool before it left in the block.
TEST(CollatRun, PseudoPoolKeepsItsTermWithoutFlows)
{
    RunDeal d;
    POOL_INFO *pip = d.c->cmo_mpip;
    pip->pi_category = 13;
    pip->pi_pct_princ = 50.0;
    MB *mbp = d.c->cmo_pool_mbp;
    for (int t = 1; t <= 360; t++)
        mbp->mb_vprincipal[t] = mbp->mb_vinterest[t] = mbp->mb_vcashflow[t] = mbp->mb_vbalance[t] = 77.0;
    int r = -1;
    ASSERT_EQ(d.deal.trapped([&] {
        cmo_ispeeds(d.c, CMO_SPEED_CPR, 1, kSixCpr, nullptr);
        cmo_setup_collat_cf(d.c, 1);
        r = cmo_collat_cf_1pool(d.c, nullptr, 1, pip, mbp, 1, 0);
    }),
              0)
        << d.deal.msg();
    EXPECT_EQ(r, 355);
    EXPECT_EQ(mbp->mb_last_per, 355);
    const MB &g = d.g0()->group_mb;
    for (int t = 1; t <= 356; t++) {
        SCOPED_TRACE(t);
        EXPECT_EQ(g.mb_vprincipal[t], 0.0);
        EXPECT_EQ(g.mb_vinterest[t], 0.0);
        EXPECT_EQ(g.mb_vcashflow[t], 0.0);
        if (testing::Test::HasFailure()) break;
    }
    // The whole run: the pseudo pool leaves the run at the set-up's length.
    int n = 0;
    ASSERT_EQ(d.deal.trapped([&] { n = run(d.c); }), 0) << d.deal.msg();
    EXPECT_EQ(n, 355);
    EXPECT_EQ(d.g0()->group_mb.mb_vprincipal[1], 0.0);
}

// A single-bond deal's pool is its bond: the 6 % semi-annual bond of face
// 1,000,000 to 15 January 2030, settled 15 February 2024, pays 30,000 in
// run period 5 and every six months after, with its face in period 71 (72
// periods laid out). Without its bond description the pool is refused by
// name.
using testsupport::BondRecord;
using testsupport::six_percent_bond;

TEST(CollatRun, SingleBondDealRunsItsBond)
{
    RunDeal d;
    BondRecord br;
    PIBOND bond = six_percent_bond();
    BOND *const saved_bond = d.c->cmo_bondp;
    d.c->cmo_deal_kind = 6;
    d.c->cmo_bondp = &br.b;
    d.c->cmo_bond_settle_date = 20240215;
    d.c->cmo_mpip->pi_pibondp = &bond;
    int r = -1;
    const int rc = d.deal.trapped([&] {
        cmo_ispeeds(d.c, CMO_SPEED_CPR, 1, kSixCpr, nullptr);
        cmo_setup_collat_cf(d.c, 1);
        r = cmo_collat_cf_1pool(d.c, nullptr, 1, d.c->cmo_mpip, d.c->cmo_pool_mbp, 1, 0);
    });
    EXPECT_EQ(rc, 0) << d.deal.msg();
    EXPECT_EQ(r, 72);
    const MB &g = d.g0()->group_mb;
    for (int k = 1; k <= 73; k++) {
        SCOPED_TRACE(k);
        const bool coupon = k >= 5 && (k - 5) % 6 == 0 && k <= 71;
        EXPECT_NEAR(g.mb_vinterest[k], coupon ? 30000.0 : 0.0, 1e-6);
        EXPECT_NEAR(g.mb_vprincipal[k], k == 71 ? 1000000.0 : 0.0, 1e-6);
        if (testing::Test::HasFailure()) break;
    }

    // Without the bond's description.
    char *const name = d.c->cmo_dealname;
    d.c->cmo_dealname = const_cast<char *>("TEST1");
    d.c->cmo_mpip->pi_pibondp = nullptr;
    EXPECT_NE(d.deal.trapped([&] { cmo_collat_cf_1pool(d.c, nullptr, 1, d.c->cmo_mpip, d.c->cmo_pool_mbp, 1, 0); }), 0);
    EXPECT_EQ(d.deal.msg(), "Deal TEST1 Pool POOL1: the single-bond deal's pool has no bond description");
    d.c->cmo_dealname = name;
    d.c->cmo_deal_kind = 0;
    d.c->cmo_bondp = saved_bond;
}

// The pools run in the deal's calculator block, a child deal's in its top
// deal's; a deal with neither (its vectors never set up) is refused by both
// runs with a message.
TEST(CollatRun, PoolsRunInTheDealsOrItsTopDealsBlock)
{
    RunDeal d;
    MB *const own = d.c->cmo_pool_mbp;
    CMO *const top = d.c->cmo_where_is_matriarch;
    ASSERT_EQ(cm_collat_pool_mbp(d.c, "X"), own);
    CMO *topp = static_cast<CMO *>(calloc(1, sizeof(CMO)));
    topp->cmo_pool_mbp = own;
    d.c->cmo_pool_mbp = nullptr;
    d.c->cmo_where_is_matriarch = topp;
    EXPECT_EQ(cm_collat_pool_mbp(d.c, "X"), own);
    d.c->cmo_where_is_matriarch = top;
    free(topp);

    char *const name = d.c->cmo_dealname;
    d.c->cmo_dealname = const_cast<char *>("TEST1");
    ASSERT_TRUE(!top || top == d.c); // a top deal: no other block to fall back on
    {
        EXPECT_NE(d.deal.trapped([&] { run(d.c); }), 0);
        EXPECT_EQ(d.deal.msg(), "CMO_COLLAT_CF: deal TEST1 has no pool calculator block (its vectors were never set up)");
        EXPECT_NE(d.deal.trapped([&] {
            d.c->cmo_collatper = 1;
            cm_pmt_to_pmt_collat_cf(d.c);
        }),
                  0);
        EXPECT_NE(d.deal.msg().find(
                      "CM_PMT_TO_PMT_COLLAT_CF: deal TEST1 has no pool calculator block (its vectors were never set up)"),
                  std::string::npos)
            << d.deal.msg();
    }
    d.c->cmo_dealname = name;
    d.c->cmo_pool_mbp = own;
}

// A pool longer than the deal's vectors is cut to their length, with the
// internal error at the serious level.
TEST(CollatRun, PoolBeyondTheVectorSize)
{
    RunDeal d(300);
    char *const name = d.c->cmo_dealname;
    d.c->cmo_dealname = const_cast<char *>("TEST1");
    d.deal.set_level(1);
    d.deal.collect();
    int n = 0;
    ASSERT_EQ(d.deal.trapped([&] { n = cmo_collat_cf_1pool(d.c, nullptr, 1, d.c->cmo_mpip, d.c->cmo_pool_mbp, 1, 0); }),
              0);
    EXPECT_EQ(n, 300);
    ASSERT_EQ(d.deal.messages.size(), 1u);
    EXPECT_EQ(d.deal.messages[0], "Internal error: Deal TEST1 Pool POOL1 CF goes beyond max_cf_vectsize 300 ");
    EXPECT_EQ(d.deal.levels[0], 1);
    d.c->cmo_dealname = name;
}

// A block's period is cleared in every vector it holds and nowhere else;
// a period outside the block is refused.
TEST(CollatRun, PeriodCleanUp)
{
    RunDeal d;
    MB *mb = d.c->cmo_pool_mbp;
    for (double *v : {mb->mb_vbalance, mb->mb_vprincipal, mb->mb_vinterest, mb->mb_vcashflow})
        v[3] = v[4] = 7.0;
    ASSERT_EQ(d.deal.trapped([&] { cm_cleanup_mb_1per(d.c, mb, 3); }), 0) << d.deal.msg();
    for (const double *v : {mb->mb_vbalance, mb->mb_vprincipal, mb->mb_vinterest, mb->mb_vcashflow}) {
        EXPECT_DOUBLE_EQ(v[3], 0.0);
        EXPECT_DOUBLE_EQ(v[4], 7.0);
    }
    EXPECT_NE(d.deal.trapped([&] { cm_cleanup_mb_1per(d.c, mb, mb->mb_nper + 21); }), 0);
    EXPECT_NE(d.deal.msg().find("cm_cleanup_mb_1per: period 501 outside the calculator block"), std::string::npos)
        << d.deal.msg();
}

// The fixture deal loaded for real, mode 1: the table with its dates and
// deal periods (run period 1 is deal period 6, paying 20200725).
TEST(CollatRun, TheFixtureDeal)
{
    const std::string dirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu";
    testsupport::HostLoad load(dirs, "TEST1", 1, 20200630L);
    ASSERT_NE(load.top, nullptr);
    ASSERT_EQ(load.jump, 0) << load.msg;
    ASSERT_EQ(load.rc, 0) << load.m1;
    CMO *top = load.top;
    int n = 0;
    {
            const int j = run_trapped(top, [&] { n = run(top); });
        ASSERT_EQ(j, 0) << top->cmo_cmoerrp->cmoerr_msgbuf;
    }
    EXPECT_EQ(n, 355);
    EXPECT_EQ(top->cmo_first_curper, 6);
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.per);
        EXPECT_EQ(cm_clock_curper_to_paydate(top, top->cmo_first_curper + r.per - 1), r.date);
    }
    const GROUP *g = top->cmo_vgroupp[0];
    expect_table(g, top->cmo_first_curper);
    expect_life(g, 355);
    EXPECT_EQ(g->group_nvect, top->cmo_max_cf_vectsize + 21);
}

// The groups' student-loan ISP and SAP amounts are paid into period 1 of a
// collateral group's interest, cash flow and ISP or SAP payment vector; a
// group without collateral pays nothing, and the answer says whether
// anything was paid.
TEST(StudentLoanAggregates, PaidIntoTheFirstPeriod)
{
    struct Row {
        const char *what;
        unsigned char collat_flags;
        double isp, sap;
        int paid;
    } rows[] = {
        {"ISP and SAP", 0x20, 5.0, 2.0, 1},
        {"SAP alone", 0x20, 0.0, 2.0, 1},
        {"nothing to pay", 0x20, 0.0, 0.0, 0},
        {"a group without collateral", 0, 5.0, 2.0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::OneRecordDeal deal{""};
        GROUP g{};
        std::vector<double> intr{0, 10, 0}, cf{0, 20, 0}, isp{0, 1, 0}, sap{0, 1, 0};
        g.group_collat_flags = r.collat_flags;
        g.group_stl_accounts[0] = r.isp;
        g.group_stl_accounts[1] = r.sap;
        g.group_mb.mb_vinterest = intr.data();
        g.group_mb.mb_vcashflow = cf.data();
        g.group_vstl_misc[3] = isp.data();
        g.group_vstl_misc[4] = sap.data();
        GROUP *groups[1] = {&g};
        deal.cmop->cmo_vgroupp = groups;
        deal.cmop->cmo_max_groupno = 0;
        EXPECT_EQ(cm_pay_agg_stl_cfs(deal.cmop), r.paid);
        const double due = r.collat_flags ? r.isp + r.sap : 0.0;
        EXPECT_DOUBLE_EQ(intr[1], 10.0 + due);
        EXPECT_DOUBLE_EQ(cf[1], 20.0 + due);
        EXPECT_DOUBLE_EQ(isp[1], 1.0 + (r.collat_flags ? r.isp : 0.0));
        EXPECT_DOUBLE_EQ(sap[1], 1.0 + (r.collat_flags ? r.sap : 0.0));
        EXPECT_EQ(intr[2] + cf[2] + isp[2] + sap[2], 0.0);
        deal.cmop->cmo_vgroupp = nullptr; // the group above is the test's own
    }
}

} // namespace
