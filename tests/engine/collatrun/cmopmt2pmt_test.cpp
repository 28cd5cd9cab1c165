// The payment-to-payment collateral run on the thin database's pool
// (9,500,000 at 6.0 gross, 5.5 net, 355 months left): a host hook giving
// the SMM of 6% CPR, 1 - 0.94^(1/12), in every period, one collateral
// period per call, gives group 0 the vectors of the time-series run at 6%
// CPR period by period. The hook sees the deal's month advancing and
// wrapping; an error the hook raises in period 2 leaves the pool's work
// record and the calculator block as they were, and a fresh run then gives
// the same flows again; a share of the pool scales each period's balance;
// a pool runs only while its group is active; the termination redeems it.
// Aggregate unions roll their base at their reset period and follow the
// pool's balance period by period; a prepayment union of the vector
// original-aggregate SMM type is refused under the scenarios it cannot
// be refreshed in. A commercial deal's component loan earns what the
// component blocks of its group earn, and steps on the calling thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/calc/cmbs.h"
#include "engine/calc/cmobd.h"
#include "engine/cfrun/cmoi_speeds.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/collatrun/cmopmt2pmt.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/period/cmopay_aggun.h"
#include "engine/period/cmopay_period.h"
#include "engine/runtime/cmoerr.h"
#include "engine/load/cmoload.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "support/bond_fixture.h"
#include "support/collat_deal.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

using testsupport::CollatDeal;
using testsupport::kPool1Update;

constexpr int kNper = 355;
const double kSixCpr[] = {0.0, 6.0};

struct GroupFlows {
    std::vector<double> bal, prin, sched, intr, cf, net, gross, serv;
};

GroupFlows flows_of(const GROUP *g, int n)
{
    GroupFlows f;
    for (int p = 0; p <= n; p++) {
        f.bal.push_back(g->group_mb.mb_vbalance[p]);
        f.prin.push_back(g->group_mb.mb_vprincipal[p]);
        f.sched.push_back(g->group_mb.mb_vschedprincipal[p]);
        f.intr.push_back(g->group_mb.mb_vinterest[p]);
        f.cf.push_back(g->group_mb.mb_vcashflow[p]);
        f.net.push_back(g->group_vnetint[p]);
        f.gross.push_back(g->group_vnetint_alt[p]);
        f.serv.push_back(g->group_vservcash[p]);
    }
    return f;
}

// The hook's log and its failure switch (the hook has no user pointer).
struct HookLog {
    CMO *cmop = nullptr;
    std::vector<int> months, periods;
    int fail_at = 0;
};
HookLog *g_log = nullptr;

double six_cpr_hook(void *, POOL_INFO *, int, int k, int month)
{
    g_log->months.push_back(month);
    g_log->periods.push_back(k);
    if (k == g_log->fail_at) {
        static char msg[] = "host refuses period 2";
        CMOERR *errp = g_log->cmop->cmo_cmoerrp;
        errp->cmoerr_errinfo.errinfo_errmsg = msg;
        errp->cmoerr_errflag = CMOERR_FLAG_USER_RAISED;
    }
    return 1.0 - std::pow(0.94, 1.0 / 12.0);
}

double six_cpr_smm(void *, POOL_INFO *, int, int, int) { return 1.0 - std::pow(0.94, 1.0 / 12.0); }

// The run's set-up visits the pools at a flat 6% CPR, then the periods come
// one per call, as the payment engine asks for them, with hook as the
// host's speed function. Raises as the run does: call it inside a trap.
void run_one_period_per_call(CMO *c, void *hook, int nper)
{
    cmo_ispeeds(c, CMO_SPEED_CPR, 1, kSixCpr, nullptr);
    c->cmo_pmt_to_pmt_prepay_fcn = hook;
    cmo_setup_collat_cf(c, 1);
    cmo_collat_cf(c, nullptr, 1);
    c->cmo_last_curper = c->cmo_first_curper + nper - 1;
    for (int p = 1; p <= nper; p++) {
        c->cmo_curper = c->cmo_first_curper + p - 1;
        EXPECT_EQ(get_collatper(c), p);
    }
}

// Marks a group's flows of periods 0..last as not made, so that a run that
// leaves a period out shows.
void clear_group_flows(GROUP *g, int last)
{
    MB &mb = g->group_mb;
    for (int p = 0; p <= last; p++)
        mb.mb_vbalance[p] = mb.mb_vprincipal[p] = mb.mb_vinterest[p] = mb.mb_vcashflow[p] = -1.0;
}

struct Deal : CollatDeal {
    HookLog log;
    explicit Deal(int nper = 480) : CollatDeal(nper)
    {
        add(kPool1Update);
        log.cmop = c;
        g_log = &log;
        EXPECT_EQ(deal.trapped([&] {
            c->cmo_pool_mbp = cmomb_alloc_realloc(c, nullptr, 1, 0);
            cm_cluster_collat(c, 1, 1);
        }),
                  0)
            << deal.msg();
    }
    ~Deal() { g_log = nullptr; }
    void time_series()
    {
        ASSERT_EQ(deal.trapped([&] {
            cmo_ispeeds(c, CMO_SPEED_CPR, 1, kSixCpr, nullptr);
            cmo_setup_collat_cf(c, 1);
            cmo_collat_cf(c, nullptr, 1);
        }),
                  0)
            << deal.msg();
    }
    int pmt_to_pmt(int nper)
    {
        return deal.trapped([&] { run_one_period_per_call(c, (void *)six_cpr_hook, nper); });
    }
};

void expect_same(const GroupFlows &a, const GroupFlows &b, int n)
{
    for (int p = 0; p <= n; p++) {
        SCOPED_TRACE(testing::Message() << "period " << p);
        EXPECT_NEAR(a.bal[p], b.bal[p], 1e-6);
        EXPECT_NEAR(a.prin[p], b.prin[p], 1e-6);
        EXPECT_NEAR(a.sched[p], b.sched[p], 1e-6);
        EXPECT_NEAR(a.intr[p], b.intr[p], 1e-6);
        EXPECT_NEAR(a.cf[p], b.cf[p], 1e-6);
        EXPECT_NEAR(a.net[p], b.net[p], 1e-6);
        EXPECT_NEAR(a.gross[p], b.gross[p], 1e-6);
        EXPECT_NEAR(a.serv[p], b.serv[p], 1e-6);
        if (testing::Test::HasFailure()) return;
    }
}

TEST(PmtToPmtCollatRun, ConstantHookGivesTheTimeSeriesFlows)
{
    Deal ts;
    ts.time_series();
    const GroupFlows want = flows_of(ts.g0(), kNper);
    // The figures of the time-series run's own test: period 1 ends at
    // 9,441,446.39, and all 9,500,000 is paid over the 355 periods.
    ASSERT_NEAR(want.bal[1], 9441446.39, 0.01);

    Deal d;
    ASSERT_EQ(d.pmt_to_pmt(kNper), 0) << d.deal.msg();
    const GroupFlows got = flows_of(d.g0(), kNper);
    expect_same(got, want, kNper);
    double prin = 0.0;
    for (int p = 1; p <= kNper; p++) prin += got.prin[p];
    EXPECT_NEAR(prin, 9500000.0, 0.01);
    EXPECT_NEAR(got.bal[kNper], 0.0, 0.005);

    // One hook call per pool period, in the month following the last: the
    // deal's month advances by one per call and 13 becomes 1.
    ASSERT_EQ(d.log.periods.size(), (size_t)kNper);
    for (size_t i = 1; i < d.log.months.size(); i++) {
        SCOPED_TRACE(testing::Message() << "call " << i + 1);
        EXPECT_EQ(d.log.periods[i], (int)i + 1);
        EXPECT_EQ(d.log.months[i], d.log.months[i - 1] % 12 + 1);
    }
    // The block has its own work record back; the pool keeps its own.
    EXPECT_NE(d.c->cmo_pool_mbp->mb_workp, d.c->cmo_mpip->pi_mb_workp);
    EXPECT_NE(d.c->cmo_mpip->pi_mb_workp, nullptr);
}

// The deal's share of the pool: 40% of principal gives 40% of each
// period's balance and principal (the calculator scales the flows, the run
// the balances), the interest at 40% as well.
TEST(PmtToPmtCollatRun, ShareOfThePoolScalesEachPeriod)
{
    Deal full;
    full.time_series();
    const GroupFlows want = flows_of(full.g0(), 12);

    Deal d;
    d.c->cmo_mpip->pi_pct_princ = 40.0;
    d.c->cmo_mpip->pi_pct_int = 40.0;
    ASSERT_EQ(d.pmt_to_pmt(12), 0) << d.deal.msg();
    const GroupFlows got = flows_of(d.g0(), 12);
    for (int p = 0; p <= 12; p++) {
        SCOPED_TRACE(testing::Message() << "period " << p);
        EXPECT_NEAR(got.bal[p], 0.4 * want.bal[p], 1e-6);
        EXPECT_NEAR(got.prin[p], 0.4 * want.prin[p], 1e-6);
        EXPECT_NEAR(got.net[p], 0.4 * want.net[p], 1e-6);
    }
}

// An error the hook raises in period 2 passes out of the run with the
// hook's message; the calculator block has its own work record again, the
// trap depth is back, and a fresh run from period 1 gives the flows of an
// untroubled run.
TEST(PmtToPmtCollatRun, ErrorInPeriod2LeavesTheRecordsForAFreshRun)
{
    Deal clean;
    ASSERT_EQ(clean.pmt_to_pmt(6), 0) << clean.deal.msg();
    const GroupFlows want = flows_of(clean.g0(), 6);

    Deal d;
    MB_WORK *const block_work = d.c->cmo_pool_mbp->mb_workp;
    const int depth = d.c->cmo_cmoerrp->cmoerr_trap_depth;
    d.log.fail_at = 2;
    EXPECT_NE(d.pmt_to_pmt(6), 0);
    EXPECT_NE(d.deal.msg().find("host refuses period 2"), std::string::npos) << d.deal.msg();
    EXPECT_EQ(d.log.periods.size(), 2u);
    EXPECT_EQ(d.c->cmo_pool_mbp->mb_workp, block_work);
    EXPECT_EQ(d.c->cmo_cmoerrp->cmoerr_trap_depth, depth);
    ASSERT_NE(d.c->cmo_mpip->pi_mb_workp, nullptr);

    d.log.fail_at = 0;
    d.c->cmo_cmoerrp->cmoerr_errflag = 0;
    d.c->cmo_curmonth = clean.c->cmo_curmonth_start;
    ASSERT_EQ(d.pmt_to_pmt(6), 0) << d.deal.msg();
    expect_same(flows_of(d.g0(), 6), want, 6);
}

// A commercial deal's component loan (the thin pool, interest-only for its
// 355 months, its coupon the COMPONENT placeholder 99) earns each period
// what the component blocks of its group earn: two blocks at 5.0% on 60%
// and 6.25% on 40% of the collateral's opening balance, 5.5% in all, while
// a block of another tranche earns 9% and counts for nothing. Paid one
// period per call at 6% CPR, with the payment engine's part played here
// (the blocks' interest of the period in place before the collateral
// period is asked for), group 0 gets the vectors of the time-series run of
// the same loan at its plain 5.5% net coupon, period by period: 6.0% gross
// (5.5% and the 0.5% fee) on each opening balance, the principal paid by
// the 6% CPR prepayments and the balance at maturity.
TEST(PmtToPmtCollatRun, ComponentLoanEarnsWhatItsComponentBlocksEarn)
{
    auto interest_only = [](Deal &d) {
        d.c->cmo_mpip->pi_amort_type = AMORT_NONE;
        d.c->cmo_mpip->pi_noamort_mos = 0;
    };
    Deal ts;
    interest_only(ts);
    ts.time_series();
    const GroupFlows want = flows_of(ts.g0(), kNper);
    // The net interest of period 1 is 9,500,000 x 5.5 / 1200, and no
    // principal is scheduled before maturity.
    ASSERT_NEAR(want.intr[1], 43541.666666666667, 1e-6);
    ASSERT_NEAR(want.sched[1], 0.0, 1e-9);

    Deal d;
    interest_only(d);
    CMO *c = d.c;
    POOL_INFO *pip = c->cmo_mpip;
    pip->pi_component = 1;
    pip->pi_coupon = 99.0;
    c->cmo_category = 2;
    c->cmo_abs_type = 9;
    c->cmo_has_component_loans = 1;
    TRANCHE comp{}, other{};
    comp.t_component = 1;
    BLOCK blk[3]{};
    blk[0].pb_trp = blk[1].pb_trp = &comp;
    blk[2].pb_trp = &other;
    blk[0].pb_next = &blk[1];
    blk[1].pb_next = &blk[2];
    struct Blocks {
        CMO *c;
        ~Blocks() { c->cmo_first_blkp = nullptr; }
    } blocks{c};
    c->cmo_first_blkp = &blk[0];
    const int depth = c->cmo_cmoerrp->cmoerr_trap_depth;
    ASSERT_EQ(d.deal.trapped([&] {
        cmo_ispeeds(c, CMO_SPEED_CPR, 1, kSixCpr, nullptr);
        c->cmo_pmt_to_pmt_prepay_fcn = (void *)six_cpr_smm;
        cmo_setup_collat_cf(c, 1);
        cmo_collat_cf(c, nullptr, 1);
        c->cmo_last_curper = c->cmo_first_curper + kNper - 1;
        for (int p = 1; p <= kNper; p++) {
            const double open = p == 1 ? 9500000.0 : d.g0()->group_mb.mb_vbalance[p - 1];
            blk[0].pb_int_paid = 0.6 * open * 5.0 / 1200.0;
            blk[1].pb_int_topay = 0.4 * open * 6.25 / 1200.0;
            blk[2].pb_int_paid = open * 9.0 / 1200.0;
            c->cmo_curper = c->cmo_first_curper + p - 1;
            get_collatper(c);
        }
    }),
              0)
        << d.deal.msg();
    EXPECT_EQ(c->cmo_cmoerrp->cmoerr_trap_depth, depth);
    // The flows of every period paid; the group's coupon-interest vectors
    // read the loan's stated coupon, the placeholder, and are not compared.
    const GroupFlows got = flows_of(d.g0(), kNper);
    for (int p = 1; p <= kNper; p++) {
        SCOPED_TRACE(testing::Message() << "period " << p);
        EXPECT_NEAR(got.bal[p], want.bal[p], 1e-6);
        EXPECT_NEAR(got.prin[p], want.prin[p], 1e-6);
        EXPECT_NEAR(got.sched[p], want.sched[p], 1e-6);
        EXPECT_NEAR(got.intr[p], want.intr[p], 1e-6);
        EXPECT_NEAR(got.cf[p], want.cf[p], 1e-6);
        EXPECT_NEAR(got.serv[p], want.serv[p], 1e-6);
        if (testing::Test::HasFailure()) return;
    }
    EXPECT_NEAR(got.bal[kNper], 0.0, 0.005);
}

// A pool worker's deal copy holds neither the main deal's blocks nor its
// group's balance: from period 2 on the thin pool may step on a worker,
// the same pool as a component loan stays on the calling thread.
TEST(PmtToPmtCollatRun, ComponentLoanStaysOnTheCallingThread)
{
    Deal d;
    ASSERT_EQ(d.pmt_to_pmt(2), 0) << d.deal.msg();
    POOL_INFO *pip = d.c->cmo_mpip;
    EXPECT_EQ(cm_pmt_to_pmt_pool_fits_worker(d.c, pip, 3), 1);
    pip->pi_component = 1;
    EXPECT_EQ(cm_pmt_to_pmt_pool_fits_worker(d.c, pip, 3), 0);
}

// A period the loan calculator refuses to project (here a rate class it
// does not know) stops the run with the pool, the period and the code,
// instead of ending the pool with its balance unpaid; the block has its
// own work record back.
TEST(PmtToPmtCollatRun, PeriodTheCalculatorRefusesStopsTheRun)
{
    Deal d;
    ASSERT_EQ(d.pmt_to_pmt(3), 0) << d.deal.msg();
    MB_WORK *const block_work = d.c->cmo_pool_mbp->mb_workp;
    d.c->cmo_mpip->pi_mb_workp->w_rate_class = 99;
    d.c->cmo_curper = d.c->cmo_first_curper + 3;
    EXPECT_NE(d.deal.trapped([&] { get_collatper(d.c); }), 0);
    EXPECT_NE(d.deal.msg().find("the loan calculator cannot project pool period 4 (code 3)"), std::string::npos)
        << d.deal.msg();
    EXPECT_EQ(d.c->cmo_pool_mbp->mb_workp, block_work);
}

// The gate: a pool runs in period p only while its group was active in
// period p - 1. After three periods, a group last active in period 2 keeps
// its pool out of period 4 (no hook call, nothing in the group); one last
// active in period 3 lets it run.
TEST(PmtToPmtCollatRun, PoolRunsOnlyWhileItsGroupWasActive)
{
    for (int last : {2, 3}) {
        SCOPED_TRACE(testing::Message() << "group last active in period " << last);
        Deal d;
        ASSERT_EQ(d.pmt_to_pmt(3), 0) << d.deal.msg();
        d.g0()->group_last_collatper = last;
        const size_t calls = d.log.periods.size();
        d.c->cmo_curper = d.c->cmo_first_curper + 3;
        ASSERT_EQ(d.deal.trapped([&] { get_collatper(d.c); }), 0) << d.deal.msg();
        const bool runs = last == 3;
        EXPECT_EQ(d.log.periods.size(), calls + (runs ? 1 : 0));
        EXPECT_EQ(d.g0()->group_mb.mb_vprincipal[4] > 50000.0, runs);
        EXPECT_EQ(d.g0()->group_last_collatper, runs ? 5 : 2);
    }
}

// A termination date in the 12th run period (25 June 2021, the deal paying
// on the 25th from 25 July 2020): the figures of the time-series run's
// termination test (tests/data/term/expected.py): the pool starts period
// 12 at 8,872,308.76 and pays all of it there, 9,727.03 of it scheduled;
// the pool does not run after the redemption.
TEST(PmtToPmtCollatRun, TerminationRedeemsThePoolAtPar)
{
    Deal d;
    d.c->cmo_curper_anchor_date = 20200725;
    d.c->cmo_deal_paydd = 25;
    d.c->cmo_first_curper = 1;
    d.c->cmo_terminate_date = 20210625;
    ASSERT_EQ(d.pmt_to_pmt(14), 0) << d.deal.msg();
    EXPECT_EQ(d.c->cmo_terminate_collatper, 12);
    const MB &mb = d.g0()->group_mb;
    EXPECT_NEAR(mb.mb_vbalance[1], 9441446.39, 0.01);
    EXPECT_NEAR(mb.mb_vbalance[11], 8872308.76, 0.01);
    EXPECT_NEAR(mb.mb_vprincipal[12], 8872308.76, 0.01);
    EXPECT_NEAR(mb.mb_vschedprincipal[12], 9727.03, 0.01);
    EXPECT_NEAR(mb.mb_vcashflow[12], mb.mb_vprincipal[12] + mb.mb_vinterest[12], 1e-6);
    EXPECT_EQ(mb.mb_vbalance[12], 0.0);
    EXPECT_EQ(d.g0()->group_redeem_collatper, 12);
    EXPECT_EQ(d.log.periods.size(), 12u);
    for (int p = 13; p <= 14; p++) {
        EXPECT_EQ(mb.mb_vprincipal[p], 0.0) << p;
        EXPECT_EQ(mb.mb_vinterest[p], 0.0) << p;
    }
}

// The same termination with the host asking the collateral to run on to
// its end (qelm_run_asset_cf_till_end): the pool keeps running after the
// redemption (the speed hook is asked for periods 13 and 14), while its
// group, redeemed in period 12, takes nothing after it.
TEST(PmtToPmtCollatRun, TerminatedPoolRunsOnWhenTheHostAsksForTheCollateralsEnd)
{
    Deal d;
    QELM *qp = (QELM *)calloc(1, sizeof(QELM));
    qp->qelm_run_asset_cf_till_end = 1;
    d.c->cmo_assoc_qelmp = qp;
    d.c->cmo_curper_anchor_date = 20200725;
    d.c->cmo_deal_paydd = 25;
    d.c->cmo_first_curper = 1;
    d.c->cmo_terminate_date = 20210625;
    const int rc = d.pmt_to_pmt(14);
    d.c->cmo_assoc_qelmp = nullptr;
    free(qp);
    ASSERT_EQ(rc, 0) << d.deal.msg();
    const MB &mb = d.g0()->group_mb;
    EXPECT_NEAR(mb.mb_vprincipal[12], 8872308.76, 0.01);
    EXPECT_EQ(d.g0()->group_redeem_collatper, 12);
    ASSERT_EQ(d.log.periods.size(), 14u);
    EXPECT_EQ(d.log.periods[12], 13);
    EXPECT_EQ(d.log.periods[13], 14);
    for (int p = 13; p <= 14; p++) {
        EXPECT_EQ(mb.mb_vprincipal[p], 0.0) << p;
        EXPECT_EQ(mb.mb_vinterest[p], 0.0) << p;
    }
}

// On the last deal period a group still active past the deal's vectors
// (300 periods of a 355-month pool) is reported once for its pool at level
// 1, and cut back to the last vector period.
TEST(PmtToPmtCollatRun, GroupBeyondTheVectorSizeOnTheLastPeriod)
{
    Deal d(300);
    char *const name = d.c->cmo_dealname;
    d.c->cmo_dealname = const_cast<char *>("TEST1");
    d.deal.set_level(1);
    d.deal.collect();
    ASSERT_EQ(d.pmt_to_pmt(300), 0) << d.deal.msg();
    ASSERT_EQ(d.deal.messages.size(), 1u);
    EXPECT_EQ(d.deal.messages[0], "Internal error: Deal TEST1 Pool POOL1 CF(pmt2) goes beyond max_cf_vectsize 300 ");
    EXPECT_EQ(d.deal.levels[0], 1);
    EXPECT_EQ(d.g0()->group_last_collatper, 300);
    d.c->cmo_dealname = name;
}

// The extended-balloon fixture (tests/data/balloonext/: the pool falls due
// in run period 79, its PrepayScript asks for CPR 6 and an extension of 12
// months) with the run's one balloon extension set to 12 months: one
// collateral period per call at the SMM of 6% CPR gives group 0 the flows
// of the whole run under the script, and those of its expected_figures.py:
// the whole balance in run period 91, nothing after.
TEST(PmtToPmtCollatRun, ExtendedBalloonOnePeriodAtATimeGivesTheWholeRun)
{
    const testsupport::PoolFigures pool = testsupport::read_pool_figures("balloonext/figures_ext12_mode1.txt");
    ASSERT_EQ(pool.balloon, 91);
    ASSERT_EQ((int)pool.principal.size(), pool.balloon);
    const int n = pool.balloon + 3;

    testsupport::FixtureDeal whole("balloonext");
    ASSERT_NE(whole.h, nullptr) << whole.open_msg();
    double script[2] = {0.0, 100.0};
    qelm_cashflows(whole.h, 0, QELMSPDT_VSCRIPT, 1, script, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(whole.c)->cmoerr_errflag, 0) << whole.msg();
    const GroupFlows w = flows_of(whole.c->cmo_vgroupp[0], n);

    testsupport::FixtureDeal d("balloonext");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    d.h->qelm_cfassum.cfa_n_balloon_extensions = 1;
    d.h->qelm_cfassum.cfa_vballoon_extensions[0].balloonext_nmonths = 12;
    // A whole run first sets the deal up; the periods that follow are the
    // payment-to-payment run's own, every one cleared before it is made.
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    clear_group_flows(c->cmo_vgroupp[0], n + 1);
    ASSERT_EQ(run_trapped(c, [&] { run_one_period_per_call(c, (void *)six_cpr_smm, n); }), 0) << d.msg();
    const GroupFlows f = flows_of(c->cmo_vgroupp[0], n);
    expect_same(f, w, n);
    for (int k = 1; k <= n; k++) {
        SCOPED_TRACE(testing::Message() << "run period " << k);
        const bool in = k <= pool.balloon;
        EXPECT_NEAR(f.prin[k], in ? pool.principal[k - 1] : 0.0, 0.01);
        EXPECT_NEAR(f.net[k], in ? pool.interest[k - 1] : 0.0, 0.01);
        EXPECT_NEAR(f.bal[k], in ? pool.balance[k - 1] : 0.0, 0.01);
        if (testing::Test::HasFailure()) break;
    }
}

// The same deal whose pool contracts its extension itself
// (tests/data/balloonext/contracted/: "BALLOON 84 EXTEND 12 0 DEFAULT
// ORIG_BALLOON 84", no PrepayScript) run at a flat 6% CPR with the run
// applying contracted extensions: the balloon moves from run period 79 to
// 91 and the pool gives the figures of expected_figures.py, in the
// time-series run and, one period per call, in the payment-to-payment run.
// Without the switch the balloon falls due in period 79.
TEST(PmtToPmtCollatRun, ContractedBalloonExtensionInBothRuns)
{
    const testsupport::PoolFigures pool = testsupport::read_pool_figures("balloonext/figures_ext12_mode1.txt");
    ASSERT_EQ(pool.balloon, 91);
    const int n = pool.balloon + 3;

    testsupport::FixtureDeal plain("balloonext/contracted");
    ASSERT_NE(plain.h, nullptr) << plain.open_msg();
    ASSERT_EQ(plain.run_cpr(6.0), 0) << plain.msg();
    const GroupFlows u = flows_of(plain.c->cmo_vgroupp[0], n);
    // Up to period 78 both runs are alike: period 79 pays the balance the
    // extended run has left after period 78.
    EXPECT_NEAR(u.prin[79], pool.balance[77], 0.01);
    EXPECT_NEAR(u.bal[79], 0.0, 0.01);
    EXPECT_EQ(u.prin[80], 0.0);

    testsupport::FixtureDeal whole("balloonext/contracted");
    ASSERT_NE(whole.h, nullptr) << whole.open_msg();
    whole.h->qelm_cfassum.cfa_apply_contracted_balloon_extensions = 1;
    ASSERT_EQ(whole.run_cpr(6.0), 0) << whole.msg();
    const GroupFlows w = flows_of(whole.c->cmo_vgroupp[0], n);
    for (int k = 1; k <= n; k++) {
        SCOPED_TRACE(testing::Message() << "run period " << k);
        const bool in = k <= pool.balloon;
        EXPECT_NEAR(w.prin[k], in ? pool.principal[k - 1] : 0.0, 0.01);
        EXPECT_NEAR(w.net[k], in ? pool.interest[k - 1] : 0.0, 0.01);
        EXPECT_NEAR(w.bal[k], in ? pool.balance[k - 1] : 0.0, 0.01);
        if (testing::Test::HasFailure()) break;
    }

    testsupport::FixtureDeal d("balloonext/contracted");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    d.h->qelm_cfassum.cfa_apply_contracted_balloon_extensions = 1;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    clear_group_flows(c->cmo_vgroupp[0], n + 1);
    ASSERT_EQ(run_trapped(c, [&] { run_one_period_per_call(c, (void *)six_cpr_smm, n); }), 0) << d.msg();
    expect_same(flows_of(c->cmo_vgroupp[0], n), w, n);
}

// A single-bond deal's pool in payment-to-payment mode takes each period
// from its bond's flows (the 6 % semi-annual bond of face 1,000,000 settled
// 15 February 2024: coupons of 30,000 from period 5, the face in period
// 71): the same flows as the time-series run, and nothing after.
TEST(PmtToPmtCollatRun, SingleBondDealGivesItsBondPeriodByPeriod)
{
    testsupport::BondRecord br;
    PIBOND bond = testsupport::six_percent_bond();

    Deal d;
    BOND *const saved_bond = d.c->cmo_bondp;
    d.c->cmo_deal_kind = 6;
    d.c->cmo_bondp = &br.b;
    d.c->cmo_bond_settle_date = 20240215;
    d.c->cmo_mpip->pi_pibondp = &bond;
    d.time_series();
    const GroupFlows w = flows_of(d.g0(), 75);
    EXPECT_NEAR(w.intr[5], 30000.0, 1e-6);
    EXPECT_NEAR(w.prin[71], 1000000.0, 1e-6);
    ASSERT_EQ(d.pmt_to_pmt(75), 0) << d.deal.msg();
    const GroupFlows f = flows_of(d.g0(), 75);
    for (int k = 1; k <= 75; k++) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(f.prin[k], w.prin[k], 1e-6);
        EXPECT_NEAR(f.intr[k], w.intr[k], 1e-6);
        EXPECT_NEAR(f.cf[k], w.cf[k], 1e-6);
        EXPECT_NEAR(f.bal[k], w.bal[k], 1e-6);
        if (testing::Test::HasFailure()) break;
    }
    EXPECT_NEAR(f.bal[70], 1000000.0, 1e-6);
    EXPECT_NEAR(f.bal[71], 0.0, 1e-6);
    EXPECT_TRUE(d.log.periods.empty()); // a bond asks for no speed
    d.c->cmo_mpip->pi_pibondp = nullptr;
    d.c->cmo_deal_kind = 0;
    d.c->cmo_bondp = saved_bond;
}

// A pool without its projection state after the run's first period would
// start its own periods late, the earlier ones lost for the deal: the run
// stops with a message naming it.
TEST(PmtToPmtCollatRun, PoolWithoutStateAfterTheFirstPeriodIsRefused)
{
    Deal d;
    ASSERT_EQ(d.pmt_to_pmt(3), 0) << d.deal.msg();
    char *const name = d.c->cmo_dealname;
    d.c->cmo_dealname = const_cast<char *>("TEST1");
    POOL_INFO *pip = d.c->cmo_mpip;
    MB_WORK *const wp = pip->pi_mb_workp;
    pip->pi_mb_workp = nullptr;
    d.c->cmo_curper = d.c->cmo_first_curper + 3;
    EXPECT_NE(d.deal.trapped([&] { get_collatper(d.c); }), 0);
    EXPECT_NE(d.deal.msg().find("Deal TEST1 Pool POOL1: the pool has no projection state at collateral period 4: a "
                                "pool joins a payment-to-payment run in its first period"),
              std::string::npos)
        << d.deal.msg();
    pip->pi_mb_workp = wp;
    d.c->cmo_dealname = name;
}

// Two default unions, both reset in period 3: union 0 holds the pool,
// union 99 none (its base of 1,000 given by hand). Union 0's base is the
// pool's 9,500,000 until period 3 rolls it, once, to what the pool added
// in period 2 for the reset (its balance after period 2); its factor at
// the end of each period is the pool's balance over the base in force,
// with the balances of the time-series run. Union 99's pools add nothing
// for its reset: it takes the running amount (0) as base and a factor of
// exactly 1.0, which a base of 0 then keeps. The pool's work record
// starts each period with its union's factor at the start of the period.
struct UnionReset {
    AGGUNION *u0 = nullptr, *u99 = nullptr;
};
UnionReset *g_unions = nullptr;

double reset_in_period_3_hook(void *, POOL_INFO *, int, int k, int)
{
    if (k == 1) {
        g_unions->u0->aggun_reset_per = 3;
        g_unions->u99->aggun_reset_per = 3;
        g_unions->u99->aggun_base_amt = 1000.0;
    }
    return 1.0 - std::pow(0.94, 1.0 / 12.0);
}

TEST(PmtToPmtUnions, TwoUnionsResetInPeriod3)
{
    Deal ts;
    ts.time_series();
    const GroupFlows want = flows_of(ts.g0(), 8);

    Deal d;
    CMO *c = d.c;
    UnionReset unions;
    g_unions = &unions;
    ASSERT_EQ(d.deal.trapped([&] {
        c->cmo_aggun_options = 2; // default unions (kind 0)
        cm_build_aggunions(c);
        unions.u0 = cm_get_aggunp(c, 0, 0, 0);
        unions.u99 = cm_get_aggunp(c, 0, 99, 1);
        cmo_ispeeds(c, CMO_SPEED_CPR, 1, kSixCpr, nullptr);
        c->cmo_pmt_to_pmt_prepay_fcn = (void *)reset_in_period_3_hook;
        cmo_setup_collat_cf(c, 1);
        cmo_collat_cf(c, nullptr, 1);
        c->cmo_last_curper = c->cmo_first_curper + 7;
    }),
              0)
        << d.deal.msg();
    ASSERT_NE(unions.u0, nullptr);
    for (int p = 1; p <= 8; p++) {
        SCOPED_TRACE(testing::Message() << "period " << p);
        c->cmo_curper = c->cmo_first_curper + p - 1;
        ASSERT_EQ(d.deal.trapped([&] { get_collatper(c); }), 0) << d.deal.msg();
        const double base = p < 3 ? 9500000.0 : want.bal[2];
        EXPECT_NEAR(unions.u0->aggun_base_amt, base, 1e-6);
        EXPECT_NEAR(unions.u0->aggun_factor, want.bal[p] / base, 1e-12);
        EXPECT_NEAR(unions.u0->aggun_orig_factor, want.bal[p] / 10000000.0, 1e-12);
        EXPECT_EQ(unions.u99->aggun_base_amt, p < 3 ? 1000.0 : 0.0);
        EXPECT_EQ(unions.u99->aggun_factor, p < 3 ? 0.0 : 1.0);
        // Period 3 starts at its rolled factor: what the pool added for
        // the reset over what it added in all, 1.0.
        if (p >= 2) {
            const double before = p - 1 < 3 ? 9500000.0 : want.bal[2];
            EXPECT_NEAR(c->cmo_mpip->pi_mb_workp->w_agg_factor, p == 3 ? 1.0 : want.bal[p - 1] / before, 1e-12);
        }
        EXPECT_NEAR(d.g0()->group_mb.mb_vbalance[p], want.bal[p], 1e-6);
    }
    g_unions = nullptr;
}

// An error the hook raises in period 2 of a deal with a default union,
// then a fresh run from period 1 on the same unions: the union counts the
// pool once, its base the pool's 9,500,000 and its factor the pool's
// balance over it, as in an untroubled run; the block has its own work
// record back.
TEST(PmtToPmtUnions, FreshRunAfterAnErrorCountsThePoolOnce)
{
    Deal d;
    CMO *c = d.c;
    ASSERT_EQ(d.deal.trapped([&] {
        c->cmo_aggun_options = 2;
        cm_build_aggunions(c);
    }),
              0)
        << d.deal.msg();
    AGGUNION *u = c->cmo_aggunps[0];
    ASSERT_NE(u, nullptr);
    MB_WORK *const block_work = c->cmo_pool_mbp->mb_workp;
    d.log.fail_at = 2;
    EXPECT_NE(d.pmt_to_pmt(6), 0);
    EXPECT_NE(d.deal.msg().find("host refuses period 2"), std::string::npos) << d.deal.msg();
    EXPECT_EQ(c->cmo_pool_mbp->mb_workp, block_work);

    d.log.fail_at = 0;
    c->cmo_cmoerrp->cmoerr_errflag = 0;
    c->cmo_curmonth = c->cmo_curmonth_start;
    ASSERT_EQ(d.pmt_to_pmt(6), 0) << d.deal.msg();
    const double bal6 = d.g0()->group_mb.mb_vbalance[6];
    EXPECT_NEAR(u->aggun_base_amt, 9500000.0, 1e-6);
    EXPECT_NEAR(u->aggun_orig_amt, 10000000.0, 1e-6);
    EXPECT_NEAR(u->aggun_factor, bal6 / 9500000.0, 1e-12);
    EXPECT_EQ(c->cmo_pool_mbp->mb_workp, block_work);
}

// A prepayment union of the vector original-aggregate SMM type (kind 1)
// refreshed at the start of a period (the scenario has a default vector)
// refuses the scenarios it cannot follow, at the thin deal's pool, before
// the pool's period is made; without a default vector it is not
// refreshed and the run goes on.
TEST(PmtToPmtUnions, VorigaggsmmRefusesItsScenarios)
{
    static double defaults[] = {0.0, 1.0};
    struct Row {
        const char *what;
        int method, draws;
        double repay;
        bool vdefaults;
        const char *msg;
    };
    const Row rows[] = {
        {"prepay method", 1, 0, 0.0, true,
         "speed_type QELMSPDT_VORIGAGGSMM could be combined only with qelm_cfassum.cfa_prepay_method = "
         "QELMPRP_METHOD_FULL_STATISTIC"},
        {"draw rates", 0, 2, 0.0, true,
         "speed_type QELMSPDT_VORIGAGGSMM could not be combined with qelm_cfassum.cfa_draw_n_rates >0"},
        {"total repayment rate", 0, 0, 0.5, true,
         "speed_type QELMSPDT_VORIGAGGSMM could not be combined with non-standard "
         "qelm_cfassum.cfa_total_repayment_rate"},
        {"no default vector", 1, 2, 0.5, false, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::FixtureDeal d("thin");
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        CMO *c = d.c;
        ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
        CFASSUM &a = d.h->qelm_cfassum;
        const int rc = run_trapped(c, [&] {
            c->cmo_aggun_options = 1; // prepayment unions (kind 1)
            cm_build_aggunions(c);
            c->cmo_pmt_to_pmt_prepay_fcn = (void *)six_cpr_smm;
            a.cfa_prepay_method = r.method;
            a.cfa_draw_n_rates = r.draws;
            a.cfa_total_repayment_rate = r.repay;
            a.cfa_loss_vdefaults = r.vdefaults ? defaults : nullptr;
            c->cmo_last_curper = c->cmo_first_curper + 2;
            c->cmo_curper = c->cmo_first_curper;
            get_collatper(c);
        });
        a.cfa_prepay_method = a.cfa_draw_n_rates = 0;
        a.cfa_total_repayment_rate = 0.0;
        a.cfa_loss_vdefaults = nullptr;
        if (r.msg) {
            EXPECT_NE(rc, 0);
            EXPECT_NE(d.msg().find(r.msg), std::string::npos) << d.msg();
            EXPECT_EQ(c->cmo_vgroupp[0]->group_mb.mb_vprincipal[1], 0.0);
        } else {
            EXPECT_EQ(rc, 0) << d.msg();
            EXPECT_GT(c->cmo_vgroupp[0]->group_mb.mb_vprincipal[1], 0.0);
        }
    }
}

} // namespace
