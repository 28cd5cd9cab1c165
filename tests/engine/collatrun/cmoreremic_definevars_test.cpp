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
#include "support/qelm_misc.h"
#include "support/resec_host.h"
#include "support/thin_figures.h"

namespace {

using testsupport::Expected;
using testsupport::read_figures;

const std::string kDirs = std::string(TEST_DATA_DIR) + "/resecdv/cdi " + TEST_DATA_DIR + "/resecdv/cdu";

struct ResecDv {
    QELMMISC misc{};
    QELM *h = nullptr;
    ResecDv()
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, kDirs.c_str(), "RESEC1", 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~ResecDv()
    {
        qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    CMO *c() const { return h->qelm_cmop; }
    std::string msg() const { return cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf; }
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
        ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
        CMO *c = d.c();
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

// A block without a work record cannot carry the pool's loan state.
TEST(ReremicDefineVars, BlockWithoutWorkRecordIsFatal)
{
    ResecDv d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.c();
    double bal[4] = {100.0, 90.0, 80.0, 70.0};
    MB mb{};
    mb.mb_vbalance = bal;
    POOL_INFO *pip = c->cmo_mpip;
    EXPECT_NE(run_trapped(c, [&] { cm_fill_reremic_collat_wp(c, pip, &mb, nullptr, 1, 0, 0, 100.0); }), 0);
    EXPECT_EQ(d.msg().rfind("CMO_COLLAT_CF_1POOL: NULL wp for underlying deal", 0), 0u) << d.msg();
}

} // namespace
