// The collateral DEFINE variables of a pool backed by a child tranche.
// RESEC1 of tests/data/resecdv/ holds half of the thin deal's tranche A
// and defines #WAC, its collateral's net rate weighted by the balance at
// the start of each period. Whether the host hands A's flows through its
// override callback or the engine runs the child, in the time-series run
// and in the payment-to-payment run, the weight of every collateral period
// is the pool's balance before that period's payment: half of A's balance
// before its payment in tests/data/thin/figures_cpr6_mode1.txt.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmoreremic.h"
#include "engine/lang/cmodefine.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/resec_host.h"
#include "support/thin_figures.h"

namespace {

using testsupport::Expected;
using testsupport::read_figures;

struct ResecDv : testsupport::FixtureDeal {
    ResecDv() : FixtureDeal("resecdv", "RESEC1") {}
    std::string msg() const { return cm_cmoerrp(c)->cmoerr_msgbuf; }
};

TEST(ReremicDefineVars, WeightsAreThePoolsOpeningBalances)
{
    const testsupport::Figures thin = read_figures("figures_cpr6_mode1.txt");
    const Expected &a = thin.tr.at("A");
    ASSERT_FALSE(a.balance.empty());
    struct Case {
        const char *what;
        QELM_OVERRIDE_ASSET_CF_FCN fcn;
        bool pmt2pmt;
    } cases[] = {
        {"time series, host override callback", testsupport::host_gives_thin_a, false},
        {"time series, the engine runs the child", nullptr, false},
        {"payment to payment, host override callback", testsupport::host_gives_thin_a, true},
        {"payment to payment, the engine runs the child", nullptr, true},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        ResecDv d;
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        CMO *c = d.c;
        ASSERT_EQ(c->cmo_has_collat_definevars, 1);
        ASSERT_EQ(c->cmo_n_collat_definevars, 1);
        d.h->qelm_override_asset_cf_fcn = cs.fcn;
        d.h->qelm_cashflows_force_conv2pmt = cs.pmt2pmt ? 1 : 0;
        double v[2] = {0.0, 6.0};
        qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
        const DEFINEVAR *dvp = c->cmo_v_collat_definevars[0];
        ASSERT_NE(dvp->dv_v_weights, nullptr);
        for (size_t k = 0; k < a.balance.size(); k++) {
            SCOPED_TRACE("collateral period " + std::to_string(k + 1));
            EXPECT_NEAR(dvp->dv_v_weights[k + 1], 0.5 * (a.balance[k] + a.principal[k]), 0.01);
            if (testing::Test::HasFailure()) break;
        }
    }
}

// The pool's loan state of period k, which the shift to collateral
// periods carries over: the period and at least that term, the period's
// balance (the notional one when asked) all performing, the opening
// balance given, the period not ended. A stale pipeline, delinquency,
// forbearance and status of the block's former loan are gone.
TEST(ReremicDefineVars, WorkRecordShowsThePoolPeriod)
{
    ResecDv d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    double bal[4] = {100.0, 90.0, 80.0, 70.0}, notional[4] = {50.0, 45.0, 40.0, 35.0};
    struct Row {
        const char *what;
        int k, notional, remterm;
        double bal, expected_remterm;
    } rows[] = {
        {"balance, term beyond k", 2, 0, 300, 80.0, 300},
        {"notional balance", 2, 1, 300, 40.0, 300},
        {"term raised to k", 3, 0, 1, 70.0, 3},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        MB mb{};
        mb.mb_vbalance = bal;
        mb.mb_vnotional = notional;
        MB_WORK w{};
        WAD wad{};
        w.w_wadp = &wad;
        w.w_remterm = (int16_t)r.remterm;
        w.w_def_pipeline = w.w_delinq_bal = w.w_forb_b = w.w_forb_liq_b = 7.0;
        wad.wad_pipeline = 7.0;
        wad.wad_status = 2;
        mb.mb_workp = &w;
        const int code =
            run_trapped(c, [&] { cm_fill_reremic_collat_wp(c, c->cmo_mpip, &mb, nullptr, r.k, r.notional, 0, 95.0); });
        ASSERT_EQ(code, 0) << d.msg();
        EXPECT_EQ(w.w_per, r.k);
        EXPECT_EQ(w.w_remterm, r.expected_remterm);
        EXPECT_EQ(w.w_wadp, &wad);
        EXPECT_DOUBLE_EQ(w.w_bal, r.bal);
        EXPECT_DOUBLE_EQ(wad.wad_bal, 95.0);
        EXPECT_EQ(w.w_def_pipeline + w.w_delinq_bal + w.w_forb_b + w.w_forb_liq_b + wad.wad_pipeline, 0.0);
        EXPECT_EQ(wad.wad_status, 0);
    }
}

// A block without a work record cannot carry the pool's loan state.
TEST(ReremicDefineVars, BlockWithoutWorkRecordIsFatal)
{
    ResecDv d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    double bal[4] = {100.0, 90.0, 80.0, 70.0};
    MB mb{};
    mb.mb_vbalance = bal;
    POOL_INFO *pip = c->cmo_mpip;
    EXPECT_NE(run_trapped(c, [&] { cm_fill_reremic_collat_wp(c, pip, &mb, nullptr, 1, 0, 0, 100.0); }), 0);
    EXPECT_EQ(d.msg().rfind("CMO_COLLAT_CF_1POOL: NULL wp for underlying deal", 0), 0u) << d.msg();
}

} // namespace
