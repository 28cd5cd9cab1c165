// Discount margins over a deal index, the index values of the statistics
// parameters and horizon returns priced from them, on the floating thin
// deal (tests/data/thinflt/: B floats on LIBOR_1MO + 1.0, settlement
// 20200130, payments on the 25th) run at 6 % CPR with the host's index
// callback forecasting LIBOR_1MO flat at 2.0. Figures from
// tests/data/thinflt/dm_index_figures.py: B's full price at a margin of
// 350 basis points is 2,861,603.354280 and its margin at a full price of
// its face (4,000,000) is 1.0176077491 %.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_analytics.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/cmostats.h"
#include "engine/runtime/cmo.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/path_figures.h"
#include "support/thin_figures.h"
#include "sys/cmodates.h"
#include "sys/compdate.h"

namespace {

constexpr double kPrice350 = 2861603.354280;
constexpr double kMarginPar = 1.0176077491;

void flat2(QELM *qelmp, int index_no)
{
    double v[1] = {2.0}; // one rate: the forecast of every period
    qelm_index_set(qelmp, index_no, 1, v);
}

struct Flt : testsupport::FixtureDeal {
    Flt() : FixtureDeal("thinflt", "TEST1", 0, 20200130) {}
    int run()
    {
        double v[2] = {0.0, 6.0};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, flat2, QELMCFS_MEMSTORE, nullptr);
        return cm_cmoerrp(c)->cmoerr_errflag;
    }
};

/* The host's explicit monthly forecast, flat. */
struct FlatForecast {
    double rates[13];
    int64_t dates[13];
    QELM_INDEX_FCAST fc{};
    explicit FlatForecast(double rate, int64_t first = 20200101)
    {
        for (int k = 0; k < 13; k++) rates[k] = rate, dates[k] = k == 0 ? 0 : addmo_yyyymmdd(first, k - 1);
        fc.inf_index_fcast_method = QELMINDEX_FCAST_MONTHLY_ANCHORED;
        fc.inf_vindex_rates = rates;
        fc.inf_vindex_dates = dates;
        fc.inf_nindex_rates = 13;
    }
};

const STATSPARAM_IDXVAL *list_of(const STATSPARAM *sp, int indexno)
{
    for (const STATSPARAM_IDXVAL *ip = sp->sp_idxvalp; ip; ip = ip->spi_next)
        if (ip->spi_indexno == indexno) return ip;
    return nullptr;
}

// Over the deal's own LIBOR_1MO forecast flat at 2.0, B's margin prices
// as money-market discounting at 2.0 + the margin; the host's explicit
// flat forecast gives the same figures.
TEST(DealIndexMargin, FlatIndexIsMoneyMarketAtIndexPlusMargin)
{
    Flt d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run(), 0) << d.msg();
    const int b = qelm_tranchenum(d.h, "B");
    FlatForecast fc(2.0);
    QELM_INDEX_FCAST *const own = d.h->qelm_index_fcastp; // the handle's, put back for its release
    for (int over : {QELM_DISC_MARGIN_OVER + 0, QELM_DISC_MARGIN_OVER_EXPLICIT_FCAST_VECT}) {
        SCOPED_TRACE(over);
        d.h->qelm_calc_disc_margin = over;
        d.h->qelm_index_fcastp = over == QELM_DISC_MARGIN_OVER_EXPLICIT_FCAST_VECT ? &fc.fc : nullptr;
        ASSERT_EQ(qelm_stats(d.h, b, 0, QELMPY_DISC_MARGIN, 350.0), 0) << d.msg();
        EXPECT_EQ(d.h->qelmt_disc_margin_index, over == QELM_DISC_MARGIN_OVER ? 0 : over);
        EXPECT_NEAR(d.h->qelmt_fullprice, kPrice350, 0.01);
        ASSERT_EQ(qelm_stats(d.h, b, 0, QELMPY_FULL_PRICE, 100.0), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_fullprice, 4000000.0, 0.01);
        EXPECT_NEAR(d.h->qelmt_disc_margin, kMarginPar * 100.0, 1e-4);
    }
    d.h->qelm_index_fcastp = nullptr;
    // The tranche's own index (9990) is the same LIBOR_1MO.
    d.h->qelm_calc_disc_margin = 9990;
    ASSERT_EQ(qelm_stats(d.h, b, 0, QELMPY_DISC_MARGIN, 350.0), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_fullprice, kPrice350, 0.01);
    // A fixed tranche over the deal index: A at 350 over 2.0.
    d.h->qelm_calc_disc_margin = QELM_DISC_MARGIN_OVER + 0;
    const int a = qelm_tranchenum(d.h, "A");
    ASSERT_EQ(qelm_stats(d.h, a, 0, QELMPY_DISC_MARGIN, 350.0), 0) << d.msg();
    const double a350 = d.h->qelmt_fullprice;
    d.h->qelm_calc_disc_margin = QELM_DISC_MARGIN_OVER_EXPLICIT_FCAST_VECT;
    d.h->qelm_index_fcastp = &fc.fc;
    ASSERT_EQ(qelm_stats(d.h, a, 0, QELMPY_DISC_MARGIN, 350.0), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_fullprice, a350, 1e-6);
    d.h->qelm_index_fcastp = own;
}

// An index beyond the deal's indexes is refused by number.
TEST(DealIndexMargin, AnIndexTheDealDoesNotHaveIsRefused)
{
    Flt d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run(), 0) << d.msg();
    const int b = qelm_tranchenum(d.h, "B");
    d.h->qelm_calc_disc_margin = QELM_DISC_MARGIN_OVER + 500;
    EXPECT_EQ(qelm_stats(d.h, b, 0, QELMPY_DISC_MARGIN, 350.0), 1);
    EXPECT_EQ(d.msg().find("qelmp->qelm_calc_disc_margin(10500) > QELM_DISC_MARGIN_OVER(0)+qelm_max_n_index_info("), 0u)
        << d.msg();
    // The margin's sums themselves refuse an index number out of the deal's
    // list (after the environment's indexes are added).
    d.h->qelm_calc_disc_margin = 0;
    ASSERT_EQ(qelm_stats(d.h, b, 0, QELMPY_YIELD, 5.5), 0) << d.msg();
    d.c->cmo_stats_trancheno = b;
    d.c->cmo_stats_mode = CMOSTATS_MODE_DMARGIN;
    d.c->cmo_stats_dm_indexno = d.c->cmo_n_index_info + 900;
    CMO *c = d.c;
    EXPECT_NE(run_trapped(c, [&] { cmo_stats_docalc(c, 1.0); }), 0);
    EXPECT_NE(d.msg().find("Bad index# "), std::string::npos) << d.msg();
}

// The statistics parameters of B hold LIBOR_1MO per element, the block's
// own index (9990) and the floor levels (9989); priced again from them
// (tranche -998) over the deal index they give the tranche's figures.
TEST(DealIndexMargin, StatisticsParametersCarryTheIndexValues)
{
    Flt d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run(), 0) << d.msg();
    const int b = qelm_tranchenum(d.h, "B");
    ASSERT_EQ(qelm_stats(d.h, b, 0, QELMPY_FILL_STATSPARAM, 0.0), 0) << d.msg();
    const STATSPARAM *sp = d.h->qelmt_statsparam;
    ASSERT_NE(sp, nullptr);
    const STATSPARAM_IDXVAL *libor = list_of(sp, 0), *own = list_of(sp, STATSPARAM_IDX_OWN),
                            *floor = list_of(sp, STATSPARAM_IDX_FLOOR);
    ASSERT_NE(libor, nullptr);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(floor, nullptr);
    EXPECT_EQ(libor->spi_count, sp->sp_ncashflows + 1);
    for (const STATSPARAM_IDXVAL *ip : {libor, own})
        for (int i = 1; i < ip->spi_count; i++) {
            SCOPED_TRACE(std::to_string(ip->spi_indexno) + " element " + std::to_string(i));
            ASSERT_NEAR(ip->spi_values[i], 2.0, 1e-12);
        }
    // Priced from the parameters over LIBOR_1MO and over the own index.
    for (int over : {QELM_DISC_MARGIN_OVER + 0, 9990}) {
        SCOPED_TRACE(over);
        d.h->qelm_calc_disc_margin = over;
        ASSERT_EQ(qelm_stats(d.h, QELM_TRANCHE_STATSPARAM, 0, QELMPY_DISC_MARGIN, 350.0), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_fullprice, kPrice350, 0.01);
    }
    // Written as text with the index values and read back, they price the
    // same.
    QELMSPSTR w{QELMSPSTR_WRITE, QELMSPSTR_MAIN_RESULTS | QELMSPSTR_INDEX_VALUES, nullptr};
    ASSERT_EQ(qelm_spstr(d.h, &w), 0) << d.msg();
    ASSERT_NE(w.spstr_text, nullptr);
    std::string text = w.spstr_text;
    QELMSPSTR r{QELMSPSTR_READ, QELMSPSTR_MAIN_RESULTS | QELMSPSTR_INDEX_VALUES, &text[0]};
    ASSERT_EQ(qelm_spstr(d.h, &r), 0) << d.msg();
    ASSERT_NE(list_of(d.h->qelmt_statsparam, 0), nullptr);
    d.h->qelm_calc_disc_margin = QELM_DISC_MARGIN_OVER + 0;
    ASSERT_EQ(qelm_stats(d.h, QELM_TRANCHE_STATSPARAM, 0, QELMPY_DISC_MARGIN, 350.0), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_fullprice, kPrice350, 0.01);
    // A tranche without a floating coupon has lists too: A's LIBOR_1MO
    // list holds the deal's forecast.
    const int a = qelm_tranchenum(d.h, "A");
    ASSERT_EQ(qelm_stats(d.h, a, 0, QELMPY_FILL_STATSPARAM, 0.0), 0) << d.msg();
    ASSERT_NE(list_of(d.h->qelmt_statsparam, 0), nullptr);
    EXPECT_NEAR(list_of(d.h->qelmt_statsparam, 0)->spi_values[5], 2.0, 1e-12);
}

// On the moving path of tests/data/thinflt/ (expected_figures.py --path
// --data: figures_path_cpr6.txt) B's coupon follows LIBOR_1MO month by
// month through its periodic cap, ceiling and floor (the path, below the
// catalogue's floor of 0 for a while, taken as given), and its margin over
// LIBOR_1MO discounts each period at the index that fixed its coupon.
// Figures from tests/data/thinflt/dm_index_figures.py figures_path_cpr6.txt:
// B's full price at a margin of 350 basis points is 2,898,283.166763 and
// its margin at a full price of its face is 0.9357581227 %.
TEST(DealIndexMargin, MovingIndexPathDiscountsEachPeriodAtItsOwnIndex)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_path_cpr6.txt", "thinflt");
    const testsupport::PathFigures paths = testsupport::read_path_figures("figures_path_cpr6.txt", "thinflt");
    ASSERT_EQ(paths.index.count("LIBOR_1MO"), 1u);
    Flt d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_ignore_index_capflrs = 1;
    ASSERT_EQ(testsupport::run_on_paths(d, paths, 6.0), 0) << d.msg();
    const int b = qelm_tranchenum(d.h, "B");
    const testsupport::Expected &e = fig.tr.at("B");
    testsupport::expect_tranche_flows(d.c, b, e.principal, e.interest, e.balance);
    const std::vector<double> &cpn = paths.coupon.at("B");
    for (size_t k = 0; k < 60; k++) {
        SCOPED_TRACE("coupon of run period " + std::to_string(k + 1));
        cm_read_tranche_extended(d.c, b, d.c->cmo_first_curper + (int)k, 0, 1.0);
        const double *r = d.c->cmo_dskiot;
        EXPECT_NEAR(r[1] / (r[3] + r[0]) * 1200.0, cpn[k], 1e-9);
    }
    d.h->qelm_calc_disc_margin = QELM_DISC_MARGIN_OVER + 0;
    ASSERT_EQ(qelm_stats(d.h, b, 0, QELMPY_DISC_MARGIN, 350.0), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_fullprice, 2898283.166763, 0.01);
    ASSERT_EQ(qelm_stats(d.h, b, 0, QELMPY_FULL_PRICE, 100.0), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_fullprice, 4000000.0, 0.01);
    EXPECT_NEAR(d.h->qelmt_disc_margin, 0.9357581227 * 100.0, 1e-4);
}

// A horizon return whose reinvestment rates come from the deal index's
// forecast held in the statistics parameters (LIBOR_1MO flat at 2.0)
// equals the one given the flat rate 2.0; an index the parameters do not
// hold leaves no rates (8888888.0).
TEST(DealIndexMargin, HorizonReinvestmentFromTheIndexForecast)
{
    Flt d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run(), 0) << d.msg();
    const int a = qelm_tranchenum(d.h, "A");
    QELM_HORIZON_RETURN h{};
    h.qlhrc_trancheno = a;
    h.qlhrc_horizon_months = 12;
    h.qlhrc_settle_py_mode = h.qlhrc_horizon_py_mode = QELMPY_YIELD;
    h.qlhrc_settle_py_val = h.qlhrc_horizon_py_val = 5.5;
    h.qlhrc_return_mode = QELMTOTRET_DOLLARS;
    const double flat[2] = {2.0, 2.0};
    QELM_HORIZON_RETURN given = h;
    given.qlhrc_n_reinv_rates = 1;
    given.qlhrc_vreinv_rates = flat;
    const double want = qelm_horizon_return(d.h, &given);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    ASSERT_NE(want, 8888888.0);
    ASSERT_GT(given.qlhrc_reinv_return, 0.0);
    QELM_HORIZON_RETURN idx = h;
    idx.qlhrc_reinv_index = QELM_DISC_MARGIN_OVER + 0;
    EXPECT_NEAR(qelm_horizon_return(d.h, &idx), want, 1e-6);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    EXPECT_NEAR(idx.qlhrc_interest_return, given.qlhrc_interest_return, 1e-6);
    EXPECT_NEAR(idx.qlhrc_reinv_return, given.qlhrc_reinv_return, 1e-6);
    EXPECT_NEAR(idx.qlhrc_price_return, given.qlhrc_price_return, 1e-6);
    // The statistics are left at the settlement.
    EXPECT_EQ(d.c->cmo_settle_date, 20200130);
    QELM_HORIZON_RETURN none = h;
    none.qlhrc_reinv_index = QELM_DISC_MARGIN_OVER + 7;
    EXPECT_EQ(qelm_horizon_return(d.h, &none), 8888888.0);
    EXPECT_EQ(none.qlhrc_price_return, 8888888.0);
}

} // namespace
