// A re-securitised deal through the interface: RESEC1 (tests/data/resec/)
// holds half of the thin deal's tranche A. A host override callback hands
// A's flows of tests/data/thin/figures_cpr6_mode1.txt for A's whole face:
// the pool receives half of them and S1's flows and prices match
// tests/data/resec/expected_figures.py. The engine's own run of the child,
// through the child's own handle and its statistics, gives the same.
// RESEC2, holding 60 % of A, receives 0.6 of A's flows.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"
#include "support/qelm_misc.h"
#include "support/resec_host.h"
#include "support/thin_figures.h"

namespace {

using testsupport::Expected;
using testsupport::Figures;
using testsupport::read_figures;

struct Resec : testsupport::ResecDeal {
    explicit Resec(const char *deal = "RESEC1") : testsupport::ResecDeal(deal) {}
    int run(double cpr)
    {
        double v[2] = {0.0, cpr};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        return flag();
    }
};

// The "pool" lines of the resec script: half of A per period.
struct PoolRow {
    long date;
    double interest, principal, balance;
};
std::vector<PoolRow> read_pool_rows()
{
    std::vector<PoolRow> rows;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/resec/figures_cpr6_mode1.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        int k = 0;
        PoolRow r{};
        ls >> kind;
        if (kind != "pool") continue;
        ls >> k >> r.date >> r.interest >> r.principal >> r.balance;
        rows.push_back(r);
    }
    return rows;
}

// The parent's collateral (group 0) against half of A, and S1 against the
// script, period by period; then S1's statistics at 5.5 %.
void expect_resec_run(Resec &d)
{
    const Figures thin = read_figures("figures_cpr6_mode1.txt");
    const Expected &a = thin.tr.at("A");
    const std::vector<PoolRow> pool = read_pool_rows();
    ASSERT_FALSE(pool.empty());
    CMO *c = d.c();
    const MB &mb = c->cmo_vgroupp[0]->group_mb;
    for (size_t k = 0; k < pool.size(); k++) {
        SCOPED_TRACE("pool period " + std::to_string(k + 1));
        const int t = (int)k + 1;
        EXPECT_NEAR(mb.mb_vinterest[t], 0.5 * a.interest[k], 0.01);
        EXPECT_NEAR(mb.mb_vprincipal[t], 0.5 * a.principal[k], 0.01);
        EXPECT_NEAR(mb.mb_vbalance[t], 0.5 * a.balance[k], 0.01);
        EXPECT_NEAR(mb.mb_vinterest[t], pool[k].interest, 0.01);
        if (testing::Test::HasFailure()) return;
    }
    const Figures fig = read_figures("figures_cpr6_mode1.txt", "resec");
    const Expected &s1 = fig.tr.at("S1");
    testsupport::expect_tranche_flows(c, 1, s1.principal, s1.interest, s1.balance);
    if (testing::Test::HasFailure()) return;
    QELM *h = d.h;
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NEAR(h->qelmt_face_curbal, s1.curface, 0.01);
    EXPECT_NEAR(h->qelmt_fullprice, s1.full, 0.01);
    EXPECT_NEAR(h->qelmt_fullprice100, s1.full100, 1e-6);
    EXPECT_NEAR(h->qelmt_accrued, s1.accrued, 0.01);
    EXPECT_NEAR(h->qelmt_price100, s1.clean100, 1e-6);
    EXPECT_NEAR(h->qelmt_wal, s1.wal, 1e-6);
    EXPECT_NEAR(h->qelmt_moddur, s1.moddur, 1e-6);
    EXPECT_NEAR(h->qelmt_convexity, s1.convexity, 1e-6);
}

using testsupport::host_gives_thin_a;

TEST(Resec, HostOverrideGivesTheSame)
{
    Resec d;
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    d.h->qelm_override_asset_cf_fcn = host_gives_thin_a;
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    expect_resec_run(d);
}

// A run after an earlier one on the same handle gives the same figures:
// a second time-series run, and a time-series run after a run converted
// to payment to payment.
TEST(Resec, ARunAfterAnEarlierOneGivesTheSame)
{
    for (const bool converted : {false, true}) {
        SCOPED_TRACE(converted ? "after a converted run" : "after a time-series run");
        Resec d;
        ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
        d.h->qelm_override_asset_cf_fcn = host_gives_thin_a;
        d.h->qelm_cashflows_force_conv2pmt = converted ? 1 : 0;
        ASSERT_EQ(d.run(6.0), 0) << d.msg();
        d.h->qelm_cashflows_force_conv2pmt = 0;
        ASSERT_EQ(d.run(6.0), 0) << d.msg();
        expect_resec_run(d);
    }
}

// The engine's own run of the child, asked for by no callback or by a
// host answering QELMOVRDCF_USE_STD_CALC: TEST1 runs through the child's
// own handle, A's forecasted flows at the pool's face go to the parent,
// and the parent's pool and S1 come out as with the host's flows.
TEST(Resec, StandardChildRunGivesTheSame)
{
    const QELM_OVERRIDE_ASSET_CF_FCN std_calc = [](QELM *qelmp, void *) {
        qelmp->qelm_ovrd_asset_cf_ctrlp->ovrdcf_ctrl_flag = QELMOVRDCF_USE_STD_CALC;
        return 0;
    };
    for (QELM_OVERRIDE_ASSET_CF_FCN fcn : {QELM_OVERRIDE_ASSET_CF_FCN(nullptr), std_calc}) {
        SCOPED_TRACE(fcn ? "host asks for the standard calculation" : "no host callback");
        Resec d;
        ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
        d.h->qelm_override_asset_cf_fcn = fcn;
        ASSERT_EQ(d.run(6.0), 0) << d.msg();
        expect_resec_run(d);
    }
}

// RESEC2 holds 60 % of A (3,600,000 of its 6,000,000 original): with the
// engine's own run of the child, in a time-series run and in one converted
// to payment to payment, the parent's pool receives 0.6 of A's flows of the
// thin script in every period.
TEST(Resec, ParentHoldingSixtyPercentOfATakesThatShare)
{
    const Figures thin = read_figures("figures_cpr6_mode1.txt");
    const Expected &a = thin.tr.at("A");
    ASSERT_FALSE(a.principal.empty());
    for (const bool converted : {false, true}) {
        SCOPED_TRACE(converted ? "converted to payment to payment" : "time-series run");
        Resec d("RESEC2");
        ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
        d.h->qelm_cashflows_force_conv2pmt = converted ? 1 : 0;
        ASSERT_EQ(d.run(6.0), 0) << d.msg();
        const MB &mb = d.c()->cmo_vgroupp[0]->group_mb;
        for (size_t k = 0; k < a.principal.size(); k++) {
            SCOPED_TRACE("pool period " + std::to_string(k + 1));
            const int t = (int)k + 1;
            EXPECT_NEAR(mb.mb_vinterest[t], 0.6 * a.interest[k], 0.01);
            EXPECT_NEAR(mb.mb_vprincipal[t], 0.6 * a.principal[k], 0.01);
            EXPECT_NEAR(mb.mb_vbalance[t], 0.6 * a.balance[k], 0.01);
            if (testing::Test::HasFailure()) return;
        }
    }
}

// The child's own handle: made by the engine under the top handle, one
// level down, and gone with the deal.
TEST(Resec, TheChildHasAHandleOfItsOwn)
{
    Resec d;
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    QELM *rump = d.h->qelm_next_qelmp;
    ASSERT_NE(rump, nullptr);
    EXPECT_NE(rump->qelm_cmop, d.c());
    EXPECT_EQ(rump->qelm_cmop->cmo_assoc_qelmp, rump);
    EXPECT_STREQ(rump->qelm_cmop->cmo_dealname, "TEST1");
    EXPECT_EQ(rump->qelm_parent_qelmp, d.h);
    EXPECT_EQ(rump->qelm_topmost_qelmp, d.h);
    EXPECT_EQ(rump->qelm_tree_depth, 1);
    EXPECT_EQ(rump->qelm_tree_index, 1);
    EXPECT_EQ(rump->qelm_next_qelmp, nullptr);
    EXPECT_GT(rump->qelm_ntranches, 0);
    EXPECT_EQ(d.c()->cmo_assoc_qelmp, d.h);
    // Neither deal carries a collars trial's forward prepayment rate.
    EXPECT_EQ(d.c()->cmo_fwd_preprate, 9999999.0);
    EXPECT_EQ(rump->qelm_cmop->cmo_fwd_preprate, 9999999.0);
    // Nor an index look-up period (-999: the need date's) before a block
    // coupon sets one, the child made from a copy of its parent included.
    EXPECT_EQ(d.c()->cmo_idx_lookup_curper, -999);
    EXPECT_EQ(rump->qelm_cmop->cmo_idx_lookup_curper, -999);
}

// A deal with a loaded child lists its own exchanges (here none) and no
// exchange with the child: none of its tranches is linked to a child's.
TEST(Resec, ExchangesOfADealWithAChildAreItsOwn)
{
    Resec d;
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    ASSERT_NE(d.c()->cmo_childrefs, nullptr);
    int n = -1;
    EXCHANGE **list = nullptr;
    EXPECT_EQ(cm_get_tr_exchanges(d.c(), nullptr, &n, &list), 0);
    EXPECT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(n, 0);
    EXPECT_EQ(list, nullptr);
}

} // namespace
