// Collateral bought during a run, on the thin database's pool (9,500,000
// at 6.0 gross, 5.5 net, 355 months left) at 0% CPR: a copy of the pool
// bought at collateral period 3 for 1,000,000 joins the end of the list,
// is aged to the deal's clock and brought forward to period 3, and the
// host's pool callback sees principal -1,000,000 with the pool's balance
// of period 3, in the time-series and in the payment-to-payment run. The
// end of the initial collateral is marked at the first purchase only, and
// a purchase into an empty list makes the pool the head. The hand-over's
// gates, the scale factors of a sale, the optional-redemption share and
// the clean-up after an error are tables of their own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/calc/cmbs.h"
#include "engine/cfrun/cmoi_speeds.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/collatrun/cmotrade.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmoload.h"
#include "engine/period/cmopay_period.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/scripts/cmoscript.h"
#include "support/calc_period_double.h"
#include "support/collat_deal.h"

namespace {

using testsupport::CollatDeal;
using testsupport::kPool1Update;

const double kZeroCpr[] = {0.0, 0.0};

// What the host's pool callback saw, one row per call.
struct Seen {
    int n, per, kind, known;
    double prin, intr, cf, bal, notional;
    POOL_INFO *pip;
};
std::vector<Seen> *g_seen = nullptr;
CMO *g_cmop = nullptr;

int record_pool_cf(void *, MB *mbp, int n, POOL_INFO *pip, int per)
{
    g_seen->push_back({n, per, g_cmop->cmo_transact_mode, g_cmop->cmo_pool_cf_known, mbp->mb_vprincipal[per],
                       mbp->mb_vinterest[per], mbp->mb_vcashflow[per], mbp->mb_vbalance[per],
                       mbp->mb_vnotional ? mbp->mb_vnotional[per] : -1.0, pip});
    return 0;
}

double zero_hook(void *, POOL_INFO *, int, int, int) { return 0.0; }

// The balance of a level-pay loan of balance b at monthly rate r with n
// payments left, after k payments.
double level_pay_balance(double b, double r, int n, int k)
{
    const double g = std::pow(1.0 + r, n);
    return b * (g - std::pow(1.0 + r, k)) / (g - 1.0);
}

struct Deal : CollatDeal {
    std::vector<Seen> seen;
    QELM *qp = nullptr;
    explicit Deal(bool with_pool = true) : CollatDeal(480)
    {
        if (with_pool) add(kPool1Update);
        qp = (QELM *)calloc(1, sizeof(QELM));
        c->cmo_assoc_qelmp = qp;
        g_seen = &seen;
        g_cmop = c;
        EXPECT_EQ(deal.trapped([&] {
            c->cmo_pool_mbp = cmomb_alloc_realloc(c, nullptr, 1, 0);
            if (with_pool) cm_cluster_collat(c, 1, 1);
        }),
                  0)
            << deal.msg();
    }
    ~Deal()
    {
        c->cmo_assoc_qelmp = nullptr;
        free(qp);
        g_seen = nullptr;
        g_cmop = nullptr;
    }
    // A pool with the terms of the thin pool, not yet in the list.
    POOL_INFO *copy_of_pool(const char *name)
    {
        POOL_INFO *pip = cm_alloc_pip(c);
        snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "%s", name);
        pip->pi_agency = 1;
        pip->pi_coupon = kPool1Update.coupon;
        pip->pi_factors[0] = kPool1Update.factor;
        pip->pi_origbal = kPool1Update.origbal;
        pip->pi_servfee = pip->pi_bv_servfee = kPool1Update.servfee;
        pip->pi_remterm = pip->pi_bv_remterm = kPool1Update.remterm;
        pip->pi_origterm = kPool1Update.origterm;
        pip->pi_wala = pip->pi_wala_raw = pip->pi_wala_issue = kPool1Update.wala;
        pip->pi_pct_princ = pip->pi_pct_int = 100.0;
        return pip;
    }
    int time_series()
    {
        return deal.trapped([&] {
            cmo_ispeeds(c, CMO_SPEED_CPR, 1, kZeroCpr, nullptr);
            cmo_setup_collat_cf(c, 1);
            cmo_collat_cf(c, nullptr, 1);
        });
    }
    int pmt_to_pmt(int nper)
    {
        return deal.trapped([&] {
            cmo_ispeeds(c, CMO_SPEED_CPR, 1, kZeroCpr, nullptr);
            c->cmo_pmt_to_pmt_prepay_fcn = (void *)zero_hook;
            cmo_setup_collat_cf(c, 1);
            cmo_collat_cf(c, nullptr, 1);
            c->cmo_last_curper = c->cmo_first_curper + 40;
            for (int p = 1; p <= nper; p++) {
                c->cmo_curper = c->cmo_first_curper + p - 1;
                EXPECT_EQ(get_collatper(c), p);
            }
        });
    }
    void host_wants_transactions()
    {
        c->cmo_pool_cf_fcn = (void *)record_pool_cf;
        qp->qelm_collat_cf_mode = QELM_COLLAT_CF_TRANSACT_POOLS;
    }
    int count() const
    {
        int n = 0;
        for (const POOL_INFO *p = c->cmo_mpip; p; p = p->pi_nextp) n++;
        return n;
    }
};

// The purchase at period 3, checked the same way in both run modes.
void buy_at_period_3(Deal &d)
{
    POOL_INFO *first = d.c->cmo_mpip;
    const int npools = d.c->cmo_npools;
    // The update is of January; the deal's clock stands in April: 3 months.
    d.c->cmo_latest_cdu_date = 20240101;
    d.c->cmo_curdate = 20240425;
    d.c->cmo_dealclock.dealclock_cdu_deal_offset = 0;
    d.c->cmo_collatper = 3;
    d.host_wants_transactions();
    d.seen.clear();

    POOL_INFO *bought = d.copy_of_pool("BOUGHT1");
    ASSERT_EQ(d.deal.trapped([&] { cmo_trade_pip(d.c, bought, 0, 1000000.0); }), 0) << d.deal.msg();
    EXPECT_EQ(d.count(), 2);
    EXPECT_EQ(d.c->cmo_npools, npools + 1);
    EXPECT_EQ(first->pi_nextp, bought);
    EXPECT_EQ(d.c->cmo_end_init_collat_pip, first);
    // Aged by the 3 months between the update and the clock.
    EXPECT_EQ(bought->pi_wala, 8);
    EXPECT_EQ(bought->pi_wala_raw, 8);
    EXPECT_EQ(bought->pi_wala_issue, 8);
    EXPECT_EQ(bought->pi_remterm, 352);
    EXPECT_EQ(bought->pi_bv_remterm, 352);
    // Without bond-value tables the pool's bond values are par: its own
    // bond value and its default-table factor; its initial book value
    // (INIT_BV, written back into update files) is not given and stays 0.
    EXPECT_EQ(bought->pi_bv_factor, 1.0);
    EXPECT_EQ(bought->pi_explicit_bv, 1.0);
    EXPECT_EQ(bought->pi_init_bv, 0.0);
    // Brought forward to period 3: three level payments at 6.0 gross on
    // 352 months, no prepayments.
    ASSERT_NE(bought->pi_mb_workp, nullptr);
    EXPECT_EQ(bought->pi_mb_workp->w_per, 3);
    const double b3 = level_pay_balance(9500000.0, 0.005, 352, 3);
    ASSERT_EQ(d.seen.size(), 1u);
    const Seen &s = d.seen[0];
    EXPECT_EQ(s.pip, bought);
    EXPECT_EQ(s.n, npools + 1);
    EXPECT_EQ(s.per, 3);
    EXPECT_EQ(s.kind, CMO_TRANSACT_MODE_TRANSACT);
    EXPECT_EQ(s.known, 0);
    EXPECT_DOUBLE_EQ(s.prin, -1000000.0);
    EXPECT_DOUBLE_EQ(s.intr, 0.0);
    EXPECT_DOUBLE_EQ(s.cf, -1000000.0);
    EXPECT_NEAR(s.bal, b3, 0.01);

    // A second purchase (no ageing) leaves the end marker where it was.
    POOL_INFO *second = d.copy_of_pool("BOUGHT2");
    ASSERT_EQ(d.deal.trapped([&] { cmo_trade_pip(d.c, second, 2, 500000.0); }), 0) << d.deal.msg();
    EXPECT_EQ(d.count(), 3);
    EXPECT_EQ(bought->pi_nextp, second);
    EXPECT_EQ(d.c->cmo_end_init_collat_pip, first);
    EXPECT_EQ(second->pi_wala, 5);
    EXPECT_EQ(second->pi_remterm, 355);
    ASSERT_EQ(d.seen.size(), 2u);
    EXPECT_DOUBLE_EQ(d.seen[1].prin, -500000.0);
    EXPECT_EQ(d.seen[1].n, npools + 2);
    EXPECT_NEAR(d.seen[1].bal, level_pay_balance(9500000.0, 0.005, 355, 3), 0.01);
}

TEST(TradePip, TimeSeriesPurchaseJoinsAgedAndReachesTheHost)
{
    Deal d;
    ASSERT_EQ(d.time_series(), 0) << d.deal.msg();
    buy_at_period_3(d);
}

TEST(TradePip, PaymentToPaymentPurchaseJoinsAgedAndReachesTheHost)
{
    Deal d;
    ASSERT_EQ(d.pmt_to_pmt(3), 0) << d.deal.msg();
    buy_at_period_3(d);
    // The next period hands the three pools' own flows over as pool flows
    // with transactions (kind 5, the host takes transaction pools), not
    // as the purchases' transaction kind left on the deal.
    d.seen.clear();
    ASSERT_EQ(d.deal.trapped([&] {
        d.c->cmo_curper = d.c->cmo_first_curper + 3;
        EXPECT_EQ(get_collatper(d.c), 4);
    }),
              0)
        << d.deal.msg();
    ASSERT_EQ(d.seen.size(), 3u);
    for (const Seen &s : d.seen) {
        EXPECT_EQ(s.per, 4);
        EXPECT_EQ(s.kind, CMO_TRANSACT_MODE_POOL_WITH_TRANSACT);
    }
}

TEST(TradePip, PurchaseIntoAnEmptyListMakesThePoolTheHead)
{
    Deal d(false);
    d.c->cmo_collatper = 0;
    POOL_INFO *pip = d.copy_of_pool("ONLY");
    ASSERT_EQ(d.deal.trapped([&] { cmo_trade_pip(d.c, pip, 2, 100.0); }), 0) << d.deal.msg();
    EXPECT_EQ(d.c->cmo_mpip, pip);
    EXPECT_EQ(d.c->cmo_npools, 1);
    EXPECT_EQ(d.c->cmo_end_init_collat_set, 1);
    EXPECT_EQ(d.c->cmo_end_init_collat_pip, nullptr);
    // The marker stays "none" at the next purchase.
    POOL_INFO *next = d.copy_of_pool("NEXT");
    ASSERT_EQ(d.deal.trapped([&] { cmo_trade_pip(d.c, next, 2, 100.0); }), 0) << d.deal.msg();
    EXPECT_EQ(pip->pi_nextp, next);
    EXPECT_EQ(d.c->cmo_end_init_collat_pip, nullptr);
}

TEST(TradePip, WatchedPoolListRecordsTheChange)
{
    Deal d;
    ASSERT_EQ(d.time_series(), 0) << d.deal.msg();
    d.c->cmo_watch_pool_list = 1;
    d.c->cmo_collatper = 1;
    POOL_INFO *pip = d.copy_of_pool("W");
    ASSERT_EQ(d.deal.trapped([&] { cmo_trade_pip(d.c, pip, 2, 1.0); }), 0) << d.deal.msg();
    EXPECT_EQ(d.c->cmo_pool_list_changed, 1);
}

int refuse_every_period(MB *) { return 3; }

// The calculator refuses the bought pool's first period while it catches
// up: the purchase stops with the message naming the deal, the pool and
// the period, and the block has its own work record back.
TEST(TradePip, PoolTheCalculatorRefusesRestoresTheBlocksWorkRecord)
{
    Deal d;
    ASSERT_EQ(d.time_series(), 0) << d.deal.msg();
    d.c->cmo_collatper = 2;
    MB_WORK sentinel{};
    MB_WORK *const own = d.c->cmo_pool_mbp->mb_workp; // the block's own record, put back below
    d.c->cmo_pool_mbp->mb_workp = &sentinel;
    char *const name = d.c->cmo_dealname;
    d.c->cmo_dealname = const_cast<char *>("TEST1");
    POOL_INFO *pip = d.copy_of_pool("ERR");
    testsupport::calc_period_hook = refuse_every_period;
    EXPECT_NE(d.deal.trapped([&] { cmo_trade_pip(d.c, pip, 2, 1.0); }), 0);
    testsupport::calc_period_hook = nullptr;
    d.c->cmo_dealname = name;
    EXPECT_EQ(d.deal.msg(), "Deal TEST1 Pool ERR: the loan calculator cannot project pool period 1 (code 3)");
    EXPECT_EQ(d.c->cmo_pool_mbp->mb_workp, &sentinel);
    d.c->cmo_pool_mbp->mb_workp = own;
}

// Where the bought pool runs: a pseudo pool (standing for a child
// tranche) joins with its term and no calculator state, its block periods
// cleared, and the host sees only the purchase with its balance; a child
// deal without a block of its own runs the pool in its top deal's block;
// a deal with no block at all is refused.
TEST(TradePip, PseudoPoolsAndTheBlockThePoolRunsIn)
{
    enum Case { kPseudo, kTopDealsBlock, kNoBlock };
    struct Row {
        const char *what;
        Case c;
        std::string msg;
    } rows[] = {
        {"a pseudo pool", kPseudo, ""},
        {"a child deal in its top deal's block", kTopDealsBlock, ""},
        {"a deal without any block", kNoBlock,
         "cmo_trade_pip: deal TEST1 has no pool calculator block (its vectors were never set up)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Deal d;
        ASSERT_EQ(d.time_series(), 0) << d.deal.msg();
        d.c->cmo_collatper = 3;
        d.host_wants_transactions();
        d.seen.clear();
        MB *const block = d.c->cmo_pool_mbp;
        for (int t = 1; t <= 360; t++)
            block->mb_vprincipal[t] = block->mb_vinterest[t] = block->mb_vcashflow[t] = block->mb_vbalance[t] = 77.0;
        CMO *top = (CMO *)calloc(1, sizeof(CMO));
        top->cmo_assoc_qelmp = d.qp;
        char *const name = d.c->cmo_dealname;
        d.c->cmo_dealname = const_cast<char *>("TEST1");
        POOL_INFO *pip = d.copy_of_pool("BOUGHT");
        if (r.c == kPseudo) pip->pi_category = 13;
        if (r.c != kPseudo) d.c->cmo_pool_mbp = nullptr;
        if (r.c == kTopDealsBlock) {
            top->cmo_pool_mbp = block;
            d.c->cmo_where_is_matriarch = top;
        }
        const int code = d.deal.trapped([&] { cmo_trade_pip(d.c, pip, 2, 1000000.0); });
        d.c->cmo_pool_mbp = block;
        d.c->cmo_where_is_matriarch = nullptr;
        d.c->cmo_dealname = name;
        free(top);
        if (r.c == kNoBlock) {
            EXPECT_NE(code, 0);
            EXPECT_EQ(d.deal.msg(), r.msg);
            EXPECT_EQ(d.count(), 1);
            cm_free_pip(d.c, &pip);
            continue;
        }
        ASSERT_EQ(code, 0) << d.deal.msg();
        EXPECT_EQ(d.count(), 2);
        ASSERT_EQ(d.seen.size(), 1u);
        EXPECT_EQ(d.seen[0].pip, pip);
        EXPECT_EQ(d.seen[0].per, 3);
        EXPECT_DOUBLE_EQ(d.seen[0].prin, -1000000.0);
        EXPECT_DOUBLE_EQ(d.seen[0].intr, 0.0);
        if (r.c == kPseudo) {
            EXPECT_EQ(pip->pi_mb_workp, nullptr);
            EXPECT_EQ(pip->pi_remterm, 355);
            EXPECT_DOUBLE_EQ(d.seen[0].bal, pip->pi_curbal);
            EXPECT_DOUBLE_EQ(block->mb_vprincipal[10], 0.0);
            EXPECT_DOUBLE_EQ(block->mb_vbalance[355], 0.0);
        } else {
            ASSERT_NE(pip->pi_mb_workp, nullptr);
            EXPECT_EQ(pip->pi_mb_workp->w_per, 3);
            EXPECT_NEAR(d.seen[0].bal, level_pay_balance(9500000.0, 0.005, 355, 3), 0.01);
        }
    }
}

// The gates of the transaction hand-over, on the deal's pool with a work
// record at period 2 and a sale of 700 with accrued interest 250.
TEST(TransactHandOver, GatesAndScales)
{
    struct Row {
        const char *name;
        bool fcn;
        int mode;
        int run_flags;
        bool redeemed;
        bool cash, skip_cash;
        bool scaled_zero;
        int calls;
    };
    const Row rows[] = {
        {"handed over", true, 2, 0, false, false, false, false, 1},
        {"no pool callback", false, 2, 0, false, false, false, false, 0},
        {"transaction flag off", true, 32, 0, false, false, false, false, 0},
        {"run reached its last period", true, 2, 4, false, false, false, false, 0},
        {"optional redemption terminated the deal", true, 2, 0, true, false, false, false, 0},
        {"cash pool skipped", true, 2, 0, false, true, true, false, 0},
        {"cash pool handed over", true, 2, 0, false, true, false, false, 1},
        {"principal scale 0", true, 2, 0, false, false, false, true, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Deal d;
        ASSERT_EQ(d.pmt_to_pmt(2), 0) << d.deal.msg();
        POOL_INFO *pip = d.c->cmo_mpip;
        MB_WORK *wp = pip->pi_mb_workp;
        ASSERT_NE(wp, nullptr);
        d.c->cmo_pool_cf_fcn = r.fcn ? (void *)record_pool_cf : nullptr;
        d.qp->qelm_collat_cf_mode = r.mode;
        d.c->cmo_pmt2pmt_run_flags = r.run_flags;
        d.c->cmo_optredeem_executed = r.redeemed;
        const unsigned char category = pip->pi_category;
        if (r.cash) pip->pi_category = PI_CATEGORY_CASH;
        const MB_WORK keep = *wp;
        if (r.scaled_zero) {
            wp->w_scale_cf = 1;
            wp->w_prin_frac = 0.0;
            wp->w_int_frac = 1.0;
        }
        MB *mbp = d.c->cmo_pool_mbp;
        ASSERT_EQ(d.deal.trapped([&] { cm_provide_vect(d.c, &mbp->mb_vnotional, mbp->mb_nper, mbp->mb_nper); }), 0);
        TRANSACT_FLOWS tf{};
        tf.tf_skip_cash = r.skip_cash;
        tf.tf_principal = 700.0;
        tf.tf_interest = 250.0;
        d.c->cmo_collatper = 2;
        ASSERT_EQ(d.deal.trapped([&] { cm_provide_transact_pool_cashflows(d.c, pip, 0, &tf); }), 0) << d.deal.msg();
        *wp = keep;
        pip->pi_category = category;
        ASSERT_EQ((int)d.seen.size(), r.calls);
        if (r.calls == 0) continue;
        const Seen &s = d.seen[0];
        EXPECT_EQ(s.n, 1);
        EXPECT_EQ(s.per, 2);
        EXPECT_EQ(s.kind, CMO_TRANSACT_MODE_TRANSACT);
        const double total = wp->w_bal + wp->w_def_pipeline + wp->w_delinq_bal;
        const double prin = r.scaled_zero ? 0.0 : 700.0;
        EXPECT_DOUBLE_EQ(s.prin, prin);
        EXPECT_DOUBLE_EQ(s.intr, 250.0);
        EXPECT_DOUBLE_EQ(s.cf, prin + 250.0);
        if (r.scaled_zero) {
            EXPECT_DOUBLE_EQ(s.bal, 0.0);
            EXPECT_DOUBLE_EQ(s.notional, total);
        } else {
            EXPECT_DOUBLE_EQ(s.bal, total);
        }
    }
}

TEST(OptrTransactShare, PercentagesScaleThePoolsShare)
{
    struct Row {
        double pct;
        double prin, intr;
    };
    // A percentage of exactly 0 hands the share over unscaled.
    const Row rows[] = {{0.0, 1000.0, 100.0}, {50.0, 500.0, 50.0}, {100.0, 1000.0, 100.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.pct);
        Deal d;
        ASSERT_EQ(d.pmt_to_pmt(2), 0) << d.deal.msg();
        d.host_wants_transactions();
        POOL_INFO *pip = d.c->cmo_mpip;
        pip->pi_pct_princ = pip->pi_pct_int = r.pct;
        TRANSACT_FLOWS tf{};
        tf.tf_no_balances = 1;
        tf.tf_principal = 1000.0;
        tf.tf_interest = 100.0;
        ASSERT_EQ(d.deal.trapped([&] { cm_provide_optr_transact_pool_cashflows(d.c, pip, 1, 2, &tf); }), 0)
            << d.deal.msg();
        pip->pi_pct_princ = pip->pi_pct_int = 100.0;
        ASSERT_EQ(d.seen.size(), 1u);
        EXPECT_EQ(d.seen[0].per, 2);
        EXPECT_DOUBLE_EQ(d.seen[0].prin, r.prin);
        EXPECT_DOUBLE_EQ(d.seen[0].intr, r.intr);
        EXPECT_DOUBLE_EQ(d.seen[0].cf, r.prin + r.intr);
        EXPECT_EQ(d.seen[0].kind, CMO_TRANSACT_MODE_TRANSACT);
    }
}

TEST(OptrTransactShare, PaymentToPaymentPoolAtAndBeforeItsLastPeriod)
{
    Deal d;
    ASSERT_EQ(d.pmt_to_pmt(2), 0) << d.deal.msg();
    d.host_wants_transactions();
    POOL_INFO *pip = d.c->cmo_mpip;
    MB_WORK *wp = pip->pi_mb_workp;
    const int16_t end = wp->w_end_per;
    wp->w_end_per = 5;
    TRANSACT_FLOWS tf{};
    tf.tf_principal = 10.0;
    ASSERT_EQ(d.deal.trapped([&] {
        cm_provide_optr_transact_pool_cashflows(d.c, pip, 1, 4, &tf);
        cm_provide_optr_transact_pool_cashflows(d.c, pip, 1, 5, &tf);
    }),
              0)
        << d.deal.msg();
    wp->w_end_per = end;
    ASSERT_EQ(d.seen.size(), 1u);
    EXPECT_EQ(d.seen[0].per, 4);
}

TEST(OptrTransactShare, TimeSeriesKnownFlowsUpToTheirLastPeriod)
{
    Deal d;
    ASSERT_EQ(d.time_series(), 0) << d.deal.msg();
    d.host_wants_transactions();
    POOL_INFO *pip = d.c->cmo_mpip;
    CMO_PI_INTERNAL internal{};
    internal.piinternal_known_nper = 6;
    CMO_PI_INTERNAL *const was = pip->pi_internalp;
    pip->pi_internalp = &internal;
    MB *mbp = d.c->cmo_pool_mbp;
    for (int p = 3; p <= 6; p++) mbp->mb_vprincipal[p] = 99.0;
    TRANSACT_FLOWS tf{};
    tf.tf_principal = 10.0;
    // Without the known-flow flag a time-series run hands nothing over.
    ASSERT_EQ(d.deal.trapped([&] { cm_provide_optr_transact_pool_cashflows(d.c, pip, 1, 3, &tf); }), 0);
    EXPECT_TRUE(d.seen.empty());
    d.qp->qelm_collat_cf_mode |= QELM_COLLAT_CF_KNOWN_FLOWS;
    ASSERT_EQ(d.deal.trapped([&] { cm_provide_optr_transact_pool_cashflows(d.c, pip, 1, 3, &tf); }), 0)
        << d.deal.msg();
    // A period past the known flows hands nothing over.
    ASSERT_EQ(d.deal.trapped([&] { cm_provide_optr_transact_pool_cashflows(d.c, pip, 1, 7, &tf); }), 0);
    pip->pi_internalp = was;
    ASSERT_EQ(d.seen.size(), 4u);
    EXPECT_EQ(d.seen[0].per, 3);
    EXPECT_EQ(d.seen[0].kind, CMO_TRANSACT_MODE_TRANSACT);
    EXPECT_EQ(d.seen[0].known, 1);
    EXPECT_DOUBLE_EQ(d.seen[0].prin, 10.0);
    for (int i = 1; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.seen[i].per, 3 + i);
        EXPECT_EQ(d.seen[i].kind, CMO_TRANSACT_MODE_KNOWN_LATER);
        EXPECT_EQ(d.seen[i].known, 1);
        EXPECT_DOUBLE_EQ(d.seen[i].prin, 0.0); // cleared
    }
}

} // namespace

// A bought pool of a deal tracking prepayment penalties whose prepayments
// a PrepayScript sets runs the script for its opening period 0 before it
// catches up. A script at CPR 6 brings the pool to period 3 at that speed
// (the balance below is the level-pay arithmetic, month by month); a
// script that sets a severity without a loss rate fails in period 0, the
// error reaches the caller and the block and the pool keep their work
// records.
TEST(TradePip, PrepayScriptRunsTheOpeningPeriodOfABoughtPool)
{
    struct Row {
        const char *what;
        const char *text;
        const char *msg; // nullptr: the purchase goes through
    } rows[] = {
        {"CPR 6", "{\nDO_SCALE = 0\nCPR = 6\n}\n", nullptr},
        {"severity without a loss rate", "{\nSEVERITY = 40\n}\n",
         "PrepayScript attempt to set a SEVERITY rate in period 0, but MDR/CDR/SDA loss rate not set, for deal "
         "TEST1"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Deal d;
        ASSERT_EQ(d.time_series(), 0) << d.deal.msg();
        char *const name = d.c->cmo_dealname;
        d.c->cmo_dealname = const_cast<char *>("TEST1");
        const char *err = nullptr;
        SCRIPT *sp = (SCRIPT *)qelm_make_struct(nullptr, QELMMS_SCRIPT, nullptr, &err);
        std::string text = r.text;
        sp->script_buff = text.data();
        sp->script_type = SCRIPT_KIND_PREPAYMENT;
        sp->script_syntax_check = 1;
        ASSERT_EQ(d.deal.trapped([&] { d.c->cmo_prepay_scriptp = cm_pars_script(d.c, sp, nullptr); }), 0)
            << d.deal.msg();
        sp->script_buff = nullptr;
        void *spv = sp;
        qelm_free_struct(nullptr, QELMMS_SCRIPT, &spv);
        ASSERT_NE(d.c->cmo_prepay_scriptp, nullptr);
        d.c->cmo_speed_type = CMO_SPEED_VSCRIPT;
        d.c->cmo_calc_prepay_penalties = 1;
        d.c->cmo_collatper = 3;
        MB_WORK *const own = d.c->cmo_pool_mbp->mb_workp;
        POOL_INFO *pip = d.copy_of_pool("SCRIPTED");
        const int code = d.deal.trapped([&] { cmo_trade_pip(d.c, pip, 2, 1000000.0); });
        d.c->cmo_dealname = name;
        EXPECT_EQ(d.c->cmo_pool_mbp->mb_workp, own);
        if (r.msg) {
            EXPECT_NE(code, 0);
            EXPECT_EQ(d.deal.msg(), r.msg);
            EXPECT_NE(pip->pi_mb_workp, nullptr);
        } else {
            ASSERT_EQ(code, 0) << d.deal.msg();
            ASSERT_NE(pip->pi_mb_workp, nullptr);
            EXPECT_EQ(pip->pi_mb_workp->w_per, 3);
            // 355 months left, 6.0 gross, CPR 6 after each scheduled payment.
            const double smm = 1.0 - std::pow(0.94, 1.0 / 12.0);
            double b = 9500000.0;
            for (int k = 0; k < 3; k++) {
                const int n = 355 - k;
                const double pmt = b * 0.005 / (1.0 - std::pow(1.005, -n));
                const double after = b - (pmt - b * 0.005);
                b = after * (1.0 - smm);
            }
            EXPECT_NEAR(pip->pi_mb_workp->w_bal, b, 0.01);
        }
        cm_free_script_handle(d.c, &d.c->cmo_prepay_scriptp);
    }
}
