// The floater and inverse floater deal (tests/data/fltinv/): two seasoned
// pools of different terms and ages under F (LIBOR_1MO + 0.60, floor 0.75,
// cap 7.0), IF (10.5 - 2 x LIBOR_1MO, floor 0, cap 8.0) and C (4.5 fixed),
// paid in sequence, and the residual R. The host's index callback gives
// LIBOR_1MO a path that moves every month and crosses every cap and floor;
// the speed vector moves every period. At issue the stated coupons pay the
// first period and INITIAL INDEX the second; settled from the update month,
// the first coupon and the interest accrued at the settlement come from
// the update's index history, later ones from the path. Coupons, flows,
// accrued interest, prices and yields against the figures of
// tests/data/fltinv/expected_figures.py. Nothing expected here is computed
// by the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "support/addl_block.h"
#include "support/fixture_run.h"
#include "support/path_figures.h"
#include "support/thin_figures.h"

namespace {

void expect_fltinv_run(const char *figures, int mode, long settle)
{
    SCOPED_TRACE(figures);
    const testsupport::Figures fig = testsupport::read_figures(figures, "fltinv");
    const testsupport::PathFigures paths = testsupport::read_path_figures(figures, "fltinv");
    ASSERT_EQ(paths.index.size(), 1u);
    ASSERT_GT(paths.speed.size(), 300u);
    testsupport::FixtureDeal d("fltinv", "TEST1", mode, settle);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(testsupport::run_on_paths(d, paths), 0) << d.msg();
    for (const char *t : {"F", "IF", "C"}) {
        SCOPED_TRACE(t);
        const int no = qelm_tranchenum(d.h, t);
        const testsupport::Expected &e = fig.tr.at(t);
        // The coupon of each period the tranche is outstanding: its interest
        // over its balance at the start, 30/360.
        const std::vector<double> &cpn = paths.coupon.at(t);
        ASSERT_GT(cpn.size(), 40u);
        for (size_t k = 0; k < cpn.size(); k++) {
            SCOPED_TRACE("coupon of run period " + std::to_string(k + 1));
            cm_read_tranche_extended(d.c, no, d.c->cmo_first_curper + (int)k, 0, 1.0);
            const double *r = d.c->cmo_dskiot;
            ASSERT_GT(r[3] + r[0], 0.005);
            EXPECT_NEAR(r[1] / (r[3] + r[0]) * 1200.0, cpn[k], 1e-9);
            if (testing::Test::HasFailure()) break;
        }
        testsupport::expect_tranche_flows(d.c, no, e.principal, e.interest, e.balance);
        testsupport::expect_tranche_stats(d, no, e);
    }
    const testsupport::Expected &r = fig.tr.at("R");
    testsupport::expect_tranche_flows(d.c, 0, r.principal, r.interest, r.balance);
}

TEST(QelmCashflows, FloaterAndInverseFloaterOnAMovingPathAtIssue)
{
    expect_fltinv_run("figures_issue.txt", 0, 20200130);
}

TEST(QelmCashflows, FloaterAndInverseFloaterOnAMovingPathFromTheUpdate)
{
    expect_fltinv_run("figures_update.txt", 1, 20201230);
}

// Settled from the update, before any run: the coupon each floating
// tranche knows at the settlement is the one its first payment makes,
// fixed from the update month's index in the update's history (the
// script's first coupon: F 4.71 + 0.60, IF 10.5 - 2 x 4.71), not from the
// fixing of the deal's first month.
TEST(QelmCashflows, FloaterAndInverseFloaterKnowTheirCouponsAtTheUpdateBeforeARun)
{
    const testsupport::PathFigures paths = testsupport::read_path_figures("figures_update.txt", "fltinv");
    testsupport::FixtureDeal d("fltinv", "TEST1", 1, 20201230);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
    for (const char *t : {"F", "IF"}) {
        SCOPED_TRACE(t);
        testsupport::clear_addl_inputs(b);
        ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_TR_CURRENT_COUPON, qelm_tranchenum(d.h, t)), 0) << d.msg();
        EXPECT_NEAR(b.retval_dbl, paths.coupon.at(t).at(0), 1e-9);
    }
}

} // namespace
