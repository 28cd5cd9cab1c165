// The cash-flow run of the floater deal (tests/data/floater/): A floats at
// LIBOR_1MO + 0.5 with a ceiling of 5.5 and a periodic cap of 0.25, R takes
// the interest left over (the excess interest); at issue and 6% CPR on an
// index path crossing the periodic cap and the ceiling, against the figures
// of tests/data/floater/expected_figures.py (figures_cpr6.txt), which also
// give the path. Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/addl_block.h"
#include "support/fixture_run.h"

namespace {

const std::string kDir = std::string(TEST_DATA_DIR) + "/floater/"; 
constexpr int kLibor1mo = 0;

struct Flow {
    long date = 0;
    double interest = 0, principal = 0, balance = 0;
};

struct Figures {
    std::vector<double> index, coupon, residual;
    std::map<std::string, std::vector<Flow>> tr;
};

Figures read_figures()
{
    Figures f;
    std::ifstream in(kDir + "figures_cpr6.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        int k = 0;
        long date = 0;
        double v = 0;
        if (kind == "index") {
            ls >> k >> v;
            f.index.push_back(v);
        } else if (kind == "coupon") {
            std::string tr;
            ls >> tr >> k >> date >> v;
            f.coupon.push_back(v);
        } else if (kind == "flow") {
            std::string tr;
            Flow r;
            ls >> tr >> k >> r.date >> r.interest >> r.principal >> r.balance;
            f.tr[tr].push_back(r);
        } else if (kind == "residual") {
            ls >> k >> date >> v;
            f.residual.push_back(v);
        }
    }
    return f;
}

// The path as a dated forecast, a value from the first of each month from
// the deal's index month (January 2020), for the index or for one of its
// forecast names.
void set_dated_forecast(CMO *c, std::vector<double> &path, const char *name = nullptr)
{
    std::vector<int64_t> dates;
    for (size_t m = 0; m < path.size(); m++) {
        const int64_t months = 2020 * 12 + (int64_t)m;
        dates.push_back(months / 12 * 10000 + (months % 12 + 1) * 100 + 1);
    }
    QELM_INDEX_FCAST f{};
    f.inf_index_fcast_method = 2;
    f.inf_vindex_dates = dates.data();
    f.inf_vindex_rates = path.data();
    f.inf_nindex_rates = (int)path.size();
    cmo_iset_index_forecast(c, kLibor1mo, name, &f);
}

void set_dated_forecast(CMO *c, Figures &fig) { set_dated_forecast(c, fig.index); }

TEST(QelmCashflows, FloaterAndExcessInterestAgainstTheIndependentFigures)
{
    Figures fig = read_figures();
    ASSERT_EQ(fig.tr.size(), 3u);
    ASSERT_FALSE(fig.index.empty());
    // At issue (mode 0), settling in January 2020.
    testsupport::FixtureDeal d("floater", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    set_dated_forecast(c, fig);
    // The deal has no index file: the index set-up records its index month
    // as the latest index date, so the forecast is consulted.
    ASSERT_EQ(c->cmo_index_date, 20200101);
    ASSERT_EQ(c->cmo_latest_idx_date, 20200101);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const char *names[3] = {"A", "B", "C"};
    for (int t = 1; t <= 3; t++) {
        const std::vector<Flow> &e = fig.tr.at(names[t - 1]);
        for (size_t k = 0; k < e.size(); k++) {
            SCOPED_TRACE(std::string(names[t - 1]) + " period " + std::to_string(k + 1));
            cm_read_tranche_extended(c, t, c->cmo_first_curper + (int)k, 0, 1.0);
            const double *r = c->cmo_dskiot;
            // A's coupon: its interest over its balance before the period's principal, 30/360.
            if (t == 1 && r[3] + r[0] > 0.005) {
                EXPECT_NEAR(r[1] / (r[3] + r[0]) * 1200.0, fig.coupon[k], 1e-9);
            }
            EXPECT_NEAR(r[1], e[k].interest, 0.01);
            EXPECT_NEAR(r[0], e[k].principal, 0.01);
            EXPECT_NEAR(r[3], e[k].balance, 0.01);
            if (testing::Test::HasFailure()) break;
        }
    }
    // R, the residual tranche (number 0), takes the excess interest.
    for (size_t k = 0; k < fig.residual.size(); k++) {
        SCOPED_TRACE("R period " + std::to_string(k + 1));
        cm_read_tranche_extended(c, 0, c->cmo_first_curper + (int)k, 0, 1.0);
        EXPECT_NEAR(c->cmo_dskiot[1], fig.residual[k], 0.01);
        if (testing::Test::HasFailure()) break;
    }
}

// The coupon a period's flows imply (QELMADDLINFO_CALCULATED_COUPON): A,
// whose coupon floats on the moving LIBOR_1MO path, answers the coupon of
// each period (the script's "coupon A" lines: 5.5, 5.25, ... 4.5 ... as the
// index moves); B, on its fixed 5.0, answers that coupon.
TEST(QelmCashflows, CalculatedCouponOfAFloaterFollowsItsPeriods)
{
    Figures fig = read_figures();
    testsupport::FixtureDeal d("floater", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    set_dated_forecast(d.c, fig);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const struct Row {
        int t, p;
        double want;
    } rows[] = {
        {1, 1, fig.coupon.at(0)}, {1, 2, fig.coupon.at(1)},  {1, 5, fig.coupon.at(4)},
        {1, 9, fig.coupon.at(8)}, {1, 12, fig.coupon.at(11)}, {2, 3, 5.0},
        {2, 9, 5.0},
    };
    QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
    for (const Row &r : rows) {
        SCOPED_TRACE("tranche " + std::to_string(r.t) + " period " + std::to_string(r.p));
        ASSERT_EQ(qelm_stats(d.h, r.t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        testsupport::clear_addl_inputs(b);
        b.inpval_int = r.p;
        ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_CALCULATED_COUPON, r.t), 0)
            << (b.retval_errmsg ? b.retval_errmsg : "");
        EXPECT_NEAR(b.retval_dbl, r.want, 1e-9);
    }
}

// A's discount margin over LIBOR_1MO on the path: each period discounted
// at the index that fixed its coupon plus the margin. Figures from
// tests/data/floater/expected_figures.py --dm: A's full price at a margin
// of 350 basis points is 4,495,499.199317, and its margin at a full price
// of its face (5,000,000) is 0.3981392423 %.
TEST(QelmCashflows, FloaterDiscountMarginOverItsMovingIndexPath)
{
    Figures fig = read_figures();
    testsupport::FixtureDeal d("floater", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    set_dated_forecast(d.c, fig);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    d.h->qelm_calc_disc_margin = QELM_DISC_MARGIN_OVER + kLibor1mo;
    ASSERT_EQ(qelm_stats(d.h, 1, 0, QELMPY_DISC_MARGIN, 350.0), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_fullprice, 4495499.199317, 0.01);
    ASSERT_EQ(qelm_stats(d.h, 1, 0, QELMPY_FULL_PRICE, 100.0), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_fullprice, 5000000.0, 0.01);
    EXPECT_NEAR(d.h->qelmt_disc_margin, 0.3981392423 * 100.0, 1e-4);
}

// Forecasts by tranche (qelmmisc_index_forecast_resolution 2): each
// floater reads the forecast of its own tranche's name, "TEST1:A" and
// "TEST1:B". tests/data/floatbytranche/ is the floater deal with B floating
// too (LIBOR_1MO + 0.5, ceiling 9, no periodic cap). A's forecast is the
// floater deal's path, so A's flows are those of
// tests/data/floater/expected_figures.py; B's is flat at 1.0, so from
// period 2 B earns 1.5 % on its 3,000,000 (A takes all principal then):
// 3,000,000 x 1.5 / 1200 = 3,750.00 a month. B's forecast, set last, is
// also the index's own: a floater reading that would pay A 1.5 % too.
TEST(QelmCashflows, FloatersReadTheForecastsOfTheirOwnTranches)
{
    Figures fig = read_figures();
    testsupport::FixtureDeal d("floatbytranche", "TEST1", 0, 20200130, nullptr, nullptr,
                               [](QELMMISC *m) { m->qelmmisc_index_forecast_resolution = 2; });
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    std::vector<double> flat(fig.index.size(), 1.0);
    set_dated_forecast(d.c, fig.index, "TEST1:A");
    set_dated_forecast(d.c, flat, "TEST1:B");
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const std::vector<Flow> &e = fig.tr.at("A");
    for (size_t k = 0; k < e.size(); k++) {
        SCOPED_TRACE("A period " + std::to_string(k + 1));
        cm_read_tranche_extended(d.c, 1, d.c->cmo_first_curper + (int)k, 0, 1.0);
        EXPECT_NEAR(d.c->cmo_dskiot[1], e[k].interest, 0.01);
        EXPECT_NEAR(d.c->cmo_dskiot[0], e[k].principal, 0.01);
        if (testing::Test::HasFailure()) break;
    }
    for (int k = 2; k <= 4; k++) {
        SCOPED_TRACE("B period " + std::to_string(k));
        cm_read_tranche_extended(d.c, 2, d.c->cmo_first_curper + k - 1, 0, 1.0);
        EXPECT_NEAR(d.c->cmo_dskiot[1], 3750.0, 0.01);
    }
}

// The discount margin of a floater under forecasts by tranche discounts at
// the forecast of the floater's own tranche: A's margin over LIBOR_1MO (its
// coupon's index) reads "TEST1:A", the floater deal's path, so A's full
// price at 350 basis points is that of tests/data/floater/expected_figures.py
// --dm, 4,495,499.199317 (A's flows are the floater deal's, as above). The
// index's own forecast, B's flat 1.0, would give another price.
TEST(QelmCashflows, FloaterDiscountMarginReadsItsOwnTranchesForecast)
{
    Figures fig = read_figures();
    testsupport::FixtureDeal d("floatbytranche", "TEST1", 0, 20200130, nullptr, nullptr,
                               [](QELMMISC *m) { m->qelmmisc_index_forecast_resolution = 2; });
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    std::vector<double> flat(fig.index.size(), 1.0);
    set_dated_forecast(d.c, fig.index, "TEST1:A");
    set_dated_forecast(d.c, flat, "TEST1:B");
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    d.h->qelm_calc_disc_margin = QELM_DISC_MARGIN_OVER + kLibor1mo;
    ASSERT_EQ(qelm_stats(d.h, 1, 0, QELMPY_DISC_MARGIN, 350.0), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_fullprice, 4495499.199317, 0.01);
}

// A handle that keeps its scenarios prices a scenario's stored results on
// that scenario's forecast: scenario 0 runs on the floater deal's path,
// scenario 1 on a flat 1.0 set after it; asked again for scenario 0, A's
// margin reads the path, so its full price at 350 basis points is that of
// tests/data/floater/expected_figures.py --dm, 4,495,499.199317, and A's
// margin at the price of its face is 0.3981392423 %.
TEST(QelmCashflows, FloaterDiscountMarginOfAKeptScenarioReadsThatScenariosForecast)
{
    Figures fig = read_figures();
    testsupport::FixtureDeal d("floater", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_retain_scenarios = 1;
    set_dated_forecast(d.c, fig);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    d.h->qelm_ith_scenario = 1;
    std::vector<double> flat(fig.index.size(), 1.0);
    set_dated_forecast(d.c, flat);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    d.h->qelm_ith_scenario = 0;
    d.h->qelm_calc_disc_margin = QELM_DISC_MARGIN_OVER + kLibor1mo;
    ASSERT_EQ(qelm_stats(d.h, 1, 0, QELMPY_DISC_MARGIN, 350.0), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_fullprice, 4495499.199317, 0.01);
    ASSERT_EQ(qelm_stats(d.h, 1, 0, QELMPY_FULL_PRICE, 100.0), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_disc_margin, 0.3981392423 * 100.0, 1e-4);
}

// The discount margin reads its index lagged at most by the handle's
// qelm_calc_disc_margin_max_lag. tests/data/floaterlag/ is the floater deal
// with A's coupon reading INDEX(LIBOR_1MO, 4): its coupons fix on the path
// three months before the floater's, and its reported lag is 2. With the
// limit 0 (the default) or a negative limit the margin reads the index
// unlagged; a limit of 1 reads it two months back, one of 2 or more the
// coupon's own fixing. A's full price at 350 basis points and its margin at
// the price of its face, from tests/data/floaterlag/expected_figures.py.
TEST(QelmCashflows, FloaterDiscountMarginReadsItsIndexLaggedUpToTheHandlesLimit)
{
    struct Case {
        int limit;
        double price350, margin_par;
    } const cases[] = {
        {0, 4480373.221170, 0.3079044784},  {1, 4492655.712290, 0.3883792140}, {2, 4498609.540628, 0.4273514421},
        {6, 4498609.540628, 0.4273514421},  {-1, 4480373.221170, 0.3079044784},
    };
    Figures fig = read_figures();
    testsupport::FixtureDeal d("floaterlag", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    set_dated_forecast(d.c, fig);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    d.h->qelm_calc_disc_margin = QELM_DISC_MARGIN_OVER + kLibor1mo;
    for (const Case &c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit));
        d.h->qelm_calc_disc_margin_max_lag = c.limit;
        ASSERT_EQ(qelm_stats(d.h, 1, 0, QELMPY_DISC_MARGIN, 350.0), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_fullprice, c.price350, 0.01);
        ASSERT_EQ(qelm_stats(d.h, 1, 0, QELMPY_FULL_PRICE, 100.0), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_disc_margin, c.margin_par * 100.0, 1e-4);
    }
}

} // namespace
