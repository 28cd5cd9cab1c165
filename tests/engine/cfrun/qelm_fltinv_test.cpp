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

#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "support/addl_block.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/path_figures.h"
#include "support/tempdir.h"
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

// F's discount margin over LIBOR_1MO, settled from the update: every later
// payment is discounted at the index that fixes its coupon; the first
// coupon period takes the index's stated value (INITIAL INDEX 1.85) unless
// the update gives F's current index date (COUPON 5.31 IDXDATE 20201201 on
// its block line, the coupon its first payment makes anyway), when it is
// read at F's index-need period, the update month, 4.71 in the update's
// history. Figures from tests/data/fltinv/expected_figures.py --dm.
TEST(QelmCashflows, FloaterDiscountMarginOfTheFirstPeriodFromTheUpdate)
{
    const testsupport::PathFigures paths = testsupport::read_path_figures("figures_update.txt", "fltinv");
    const std::string src = std::string(TEST_DATA_DIR) + "/fltinv/";
    const std::string cdu = testsupport::slurp(src + "cdu/2012/test1.cdu");
    const std::string f_line = " Block 1 \"F\"\n   0.742221140000000\n";
    ASSERT_NE(cdu.find(f_line), std::string::npos);
    std::string with_idxdate = cdu;
    with_idxdate.replace(with_idxdate.find(f_line), f_line.size(),
                         " Block 1 \"F\"\n   0.742221140000000 COUPON 5.31 IDXDATE 20201201\n");
    struct Case {
        const char *form;
        const std::string &cdu;
        double price350, margin_par;
    } cases[] = {
        {"stated current value", cdu, 3525041.336880, 0.7041417911},
        {"current index date", with_idxdate, 3518079.902955, 0.5979872741},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.form);
        testsupport::TempDir dir;
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu/2012");
        dir.write("cdi/test1.cdi", testsupport::slurp(src + "cdi/test1.cdi"));
        dir.write("cdu/por.idx", testsupport::slurp(src + "cdu/por.idx"));
        dir.write("cdu/2012/test1.cdu", k.cdu);
        testsupport::FixtureDeal d(dir.path(), "TEST1", 1, 20201230);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_EQ(testsupport::run_on_paths(d, paths), 0) << d.msg();
        const int f = qelm_tranchenum(d.h, "F");
        // The update's coupon is the one the first payment makes: the flows
        // are the update's figures either way.
        cm_read_tranche_extended(d.c, f, d.c->cmo_first_curper, 0, 1.0);
        EXPECT_NEAR(d.c->cmo_dskiot[1] / (d.c->cmo_dskiot[3] + d.c->cmo_dskiot[0]) * 1200.0,
                    paths.coupon.at("F").at(0), 1e-9);
        d.h->qelm_calc_disc_margin = QELM_DISC_MARGIN_OVER + 0;
        ASSERT_EQ(qelm_stats(d.h, f, 0, QELMPY_DISC_MARGIN, 350.0), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_fullprice, k.price350, 0.01);
        ASSERT_EQ(qelm_stats(d.h, f, 0, QELMPY_FULL_PRICE, 100.0), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_fullprice, 5000000.0 * 0.74222114, 0.01);
        EXPECT_NEAR(d.h->qelmt_disc_margin, k.margin_par * 100.0, 1e-4);
    }
}

} // namespace
