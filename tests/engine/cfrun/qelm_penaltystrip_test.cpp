// Prepayment penalties of balloon loans through a cash-flow run of the
// penalty-strip fixture (tests/data/penaltystrip/: three balloon loans with
// lockouts, points and yield maintenance, then open months; A and B paid
// sequentially; X an interest-only strip on A that takes the penalties by
// "pay : YM"; the residual R), opened with the host modelling points and
// yield maintenance (altc_include_prepaypenalty 4 + 8) and a collateral
// pseudo tranche, at two CPRs and a moving speed, at issue and from the
// update month, against the figures of
// tests/data/penaltystrip/expected_figures.py (figures_*.txt): the
// collateral's penalties and their points part per period (result vectors
// 60 and 59 of the collateral tranche), every tranche's flows, the
// penalties each tranche was paid (result vector 20) and X's statistics.
// Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"
#include "support/thin_variant.h"

namespace {

// The script's lines beside its flows.
struct PenaltyFigures {
    testsupport::Figures flows;
    std::vector<double> prin, intr, pen, points; // the collateral, element k - 1 = run period k
    std::vector<double> x_pen, residual;
    double face = 0, full = 0, full100 = 0, wal = 0, moddur = 0, yield_at = 0, full100_given = 0;
};

PenaltyFigures read_penalty_figures(const std::string &name)
{
    PenaltyFigures f;
    f.flows = testsupport::read_figures(name, "penaltystrip");
    std::ifstream in(std::string(TEST_DATA_DIR) + "/penaltystrip/" + name);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        int k = 0;
        long date = 0;
        double a = 0, b = 0, c = 0, d = 0;
        std::string who;
        if (kind == "collat") {
            ls >> k >> date >> a >> b >> c >> d;
            f.prin.push_back(a), f.intr.push_back(b), f.pen.push_back(c), f.points.push_back(d);
        } else if (kind == "penalty") {
            ls >> who >> k >> a;
            f.x_pen.push_back(a);
        } else if (kind == "residual") {
            ls >> k >> a;
            f.residual.push_back(a);
        } else if (kind == "xstat") {
            ls >> a >> f.face >> f.full >> f.full100 >> f.wal >> f.moddur;
        } else if (kind == "xyield") {
            ls >> f.full100_given >> f.yield_at;
        }
    }
    return f;
}

void points_and_yield_maintenance(QELMMISC *m)
{
    m->qelmmisc_altercollat.altc_include_prepaypenalty = 4 | 8;
    m->qelmmisc_make_collat_tranche = 1;
}

enum { TR_R = 0, TR_A = 1, TR_B = 2, TR_X = 3, TR_COLLAT = 4 };
enum { V_PREPAYPENALTY = 20, V_COLLAT_PP_POINTS = 59, V_COLLAT_PREPAYPENALTY = 60 };

// One run of the deal (opened as h, with the host's penalty options)
// against the script's figures of that run.
void expect_penalty_run(QELM *h, const std::string &figures, int n_speeds, double *speeds)
{
    const PenaltyFigures fig = read_penalty_figures(figures);
    const size_t n = fig.prin.size();
    ASSERT_GT(n, 0u);
    ASSERT_EQ(fig.x_pen.size(), n);
    ASSERT_EQ(fig.residual.size(), n);
    CMO *c = h->qelm_cmop;
    auto msg = [c] { return std::string(cm_cmoerrp(c)->cmoerr_msgbuf); };
    const TRANCHE *collat = cmo_trancheno_p(c, TR_COLLAT);
    ASSERT_NE(collat, nullptr);
    ASSERT_STREQ(collat->t_name, "COLLAT");
    for (int v : {V_PREPAYPENALTY, V_COLLAT_PP_POINTS, V_COLLAT_PREPAYPENALTY}) h->qelm_select_qelmt_vectors[v] = 1;
    qelm_cashflows(h, 0, QELMSPDT_CPR, n_speeds, speeds, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << msg();

    // The collateral: the loans' principal, their interest with the
    // penalties, the penalties and the points among them.
    for (size_t k = 0; k < n + 2; k++) {
        SCOPED_TRACE("collateral, run period " + std::to_string(k + 1));
        cm_read_tranche_extended(c, TR_COLLAT, c->cmo_first_curper + (int)k, 0, 1.0);
        const double *rec = c->cmo_dskiot;
        const bool in = k < n;
        EXPECT_NEAR(rec[0], in ? fig.prin[k] : 0.0, 0.01);
        EXPECT_NEAR(rec[1], in ? fig.intr[k] : 0.0, 0.01);
        EXPECT_NEAR(rec[10], in ? fig.pen[k] : 0.0, 0.01);
        EXPECT_NEAR(rec[20], in ? fig.points[k] : 0.0, 0.01);
        if (testing::Test::HasFailure()) break;
    }

    // A, B and X (its coupon and the penalties), then R with the rest.
    const char *names[] = {"A", "B", "X"};
    for (int t = TR_A; t <= TR_X; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = fig.flows.tr.at(names[t - 1]);
        ASSERT_EQ(e.interest.size(), n);
        testsupport::expect_tranche_flows(c, t, e.principal, e.interest, e.balance, 2);
    }
    for (size_t k = 0; k < n; k++) {
        SCOPED_TRACE("R, run period " + std::to_string(k + 1));
        cm_read_tranche_extended(c, TR_R, c->cmo_first_curper + (int)k, 0, 1.0);
        EXPECT_NEAR(c->cmo_dskiot[1] + c->cmo_dskiot[0], fig.residual[k], 0.01);
        if (testing::Test::HasFailure()) break;
    }

    // Result vector 20 of every tranche (element k: run period k) holds
    // the penalties it was paid: all of them X's.
    for (int t = TR_R; t <= TR_X; t++) {
        SCOPED_TRACE("tranche " + std::to_string(t));
        ASSERT_EQ(qelm_stats(h, t, 0.0, QELMPY_YIELD, 9.0), 0) << msg();
        const double *v = h->qelmt_vresults[V_PREPAYPENALTY];
        ASSERT_NE(v, nullptr);
        for (size_t k = 0; k < n; k++) {
            EXPECT_NEAR(v[k + 1], t == TR_X ? fig.x_pen[k] : 0.0, 0.01) << "period " << k + 1;
            if (testing::Test::HasFailure()) break;
        }
    }

    // X's statistics: its full price at 9 %, average life and modified
    // duration, and its yield at a full price of 4 per 100.
    ASSERT_EQ(qelm_stats(h, TR_X, 0.0, QELMPY_YIELD, 9.0), 0) << msg();
    EXPECT_NEAR(h->qelmt_fullprice, fig.full, 0.01);
    EXPECT_NEAR(h->qelmt_fullprice100, fig.full100, 1e-6);
    EXPECT_NEAR(h->qelmt_wal, fig.wal, 1e-6);
    EXPECT_NEAR(h->qelmt_moddur, fig.moddur, 1e-6);
    ASSERT_EQ(qelm_stats(h, TR_X, 0.0, QELMPY_FULL_PRICE, fig.full100_given), 0) << msg();
    EXPECT_NEAR(h->qelmt_yield, fig.yield_at, 1e-6);
}

// The runs of the deal as it is: X takes every penalty (the interest left
// after the three coupons always holds them). The rows with a spread share
// put a rule before X's that pays R that share of the SPREAD funds as
// interest,
//     from : SPREAD ( 50 )
//     pay : INTEREST SEQUENTIAL ( "R" )
// so that in the months of large penalties X is held to the SPREAD funds
// left, and takes the whole period's penalties only in the others.
TEST(QelmCashflows, BalloonLoanPenaltiesReachTheStripThatTakesThem)
{
    std::vector<double> ramp(22, 0.0); // CPR 4 % rising by 1.5 % a period to 34 % in period 21
    for (int k = 1; k <= 21; k++) ramp[k] = 4.0 + 1.5 * (k - 1);
    double cpr8[2] = {0.0, 8.0}, cpr25[2] = {0.0, 25.0};
    const struct Row {
        const char *figures;
        int mode;
        long settle;
        int n_speeds;
        double *speeds;
        bool spread_first; // R first takes 50 % of the SPREAD funds
    } rows[] = {
        {"figures_mode0_cpr8.txt", 0, 20200130, 1, cpr8, false},
        {"figures_mode0_cpr25.txt", 0, 20200130, 1, cpr25, false},
        {"figures_mode0_ramp.txt", 0, 20200130, 21, ramp.data(), false},
        {"figures_mode1_cpr8.txt", 1, 20200630, 1, cpr8, false},
        {"figures_mode1_cpr25.txt", 1, 20200630, 1, cpr25, false},
        {"figures_mode1_ramp.txt", 1, 20200630, 21, ramp.data(), false},
        {"figures_mode0_ramp_spread50.txt", 0, 20200130, 21, ramp.data(), true},
        {"figures_mode1_cpr25_spread50.txt", 1, 20200630, 1, cpr25, true},
    };
    const std::string dir = std::string(TEST_DATA_DIR) + "/penaltystrip/";
    for (const Row &r : rows) {
        SCOPED_TRACE(r.figures);
        if (!r.spread_first) {
            testsupport::FixtureDeal d("penaltystrip", "TEST1", r.mode, r.settle, nullptr, nullptr,
                                       points_and_yield_maintenance);
            ASSERT_NE(d.h, nullptr) << d.open_msg();
            expect_penalty_run(d.h, r.figures, r.n_speeds, r.speeds);
            continue;
        }
        const std::string cdi = testsupport::with_line(testsupport::slurp(dir + "cdi/test1.cdi"),
                                                       "pay : YM SEQUENTIAL",
                                                       "from : SPREAD ( 50 )\npay : INTEREST SEQUENTIAL ( \"R\" )\n"
                                                       "!----------\npay : YM SEQUENTIAL");
        testsupport::ThinVariant v(cdi, testsupport::slurp(dir + "cdu/2006/test1.cdu"),
                                   [](QELMMISC &m) { points_and_yield_maintenance(&m); }, r.mode, r.settle);
        ASSERT_NE(v.h, nullptr) << v.msg();
        v.h->qelm_return_if_error = 1;
        expect_penalty_run(v.h, r.figures, r.n_speeds, r.speeds);
    }
}

} // namespace
