// Zero-prepayment bond values: the thin deal with bond-value tables opened
// through the interface (tests/data/bval, figures from its expected.py),
// and the starting factors, the coupon condition and the refusals of one
// table on a pool of a deal made in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/results/cmodskio.h"
#include "engine/calc/cmbs.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collatrun/cmobondval.h"
#include "engine/records/cmobval.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/collat_deal.h"
#include "support/countdown_alloc.h"
#include "support/thin_figures.h"
#include "support/thin_variant.h"
#include "sys/commutil_mem.h"

namespace {

// tests/data/bval/cdi: the thin deal's base file with a default table at
// 5.5 and ADDL_BVINFO tables AT7 (7.0), AT4 (4.0) and DAY7 (DAILY at 7.0);
// the thin deal's update file.
const std::string kDirs = std::string(TEST_DATA_DIR) + "/bval/cdi " + TEST_DATA_DIR + "/thin/cdu";

struct BvalDeal {
    QELMMISC misc{};
    QELM *h = nullptr;
    explicit BvalDeal(const std::string &dirs = kDirs)
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~BvalDeal()
    {
        qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr), misc.qelmmisc_err_file = nullptr;
    }
    std::string msg() const { return h && h->qelm_cmop ? cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf : ""; }
};

// Period 0 of each table: the present value of the pool's net level-pay
// flows over 360 months at the table's rate (tests/data/bval/expected.py:
// 1.000000 at 5.5, 0.851755 at 7.0, 1.191869 at 4.0, 0.849987 at 7.0 by
// the days of the months from July 2020 on); the starting factor
// of an enabled table is 9999. Each later period values the flows left,
// and the last month's value is its one flow discounted once:
// (1 + 5.5/1200) / (1 + 7/1200). The run's figures stay those of the thin
// deal (tests/data/thin/figures_cpr6_mode1.txt).
TEST(BondValues, ThinDealWithTablesThroughTheInterface)
{
    BvalDeal d;
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    CMO *c = d.h->qelm_cmop;
    const POOL_INFO *pool = c->cmo_mpip;
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->pi_remterm, 355); // the terms are the update's again
    EXPECT_EQ(pool->pi_wala, 5);
    EXPECT_EQ(pool->pi_bv_factor, 9999.0);
    ASSERT_NE(pool->pi_vbondvals, nullptr);
    EXPECT_NEAR(pool->pi_vbondvals[0], 1.0, 1e-9);
    ASSERT_EQ(pool->pi_n_bv_addl, 3);
    ASSERT_NE(pool->pi_bv_addl, nullptr);
    ASSERT_NE(pool->pi_bv_addl[0].bva_vect, nullptr);
    ASSERT_NE(pool->pi_bv_addl[1].bva_vect, nullptr);
    EXPECT_EQ(pool->pi_bv_addl[0].bva_factor, 9999.0);
    EXPECT_NEAR(pool->pi_bv_addl[0].bva_vect[0], 0.851755, 5e-7);
    EXPECT_NEAR(pool->pi_bv_addl[1].bva_vect[0], 1.191869, 5e-7);
    ASSERT_NE(pool->pi_bv_addl[2].bva_vect, nullptr);
    EXPECT_NEAR(pool->pi_bv_addl[2].bva_vect[0], 0.849987, 5e-7); // DAILY: by the days of each month
    EXPECT_NEAR(pool->pi_bv_addl[0].bva_vect[359], (1 + 5.5 / 1200) / (1 + 7.0 / 1200), 1e-9);
    EXPECT_EQ(pool->pi_bv_addl[0].bva_vect[360], 9999.0); // past the last flow: untouched

    double v[2] = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    const testsupport::Expected &a = fig.tr.at("A");
    ASSERT_GE(a.interest.size(), 3u);
    for (int k = 1; k <= 3; k++) {
        SCOPED_TRACE(k);
        cm_read_tranche_extended(c, 1, c->cmo_first_curper - 1 + k, 0, 1.0);
        EXPECT_NEAR(c->cmo_dskiot[1], a.interest[(size_t)k - 1], 0.01);
        EXPECT_NEAR(c->cmo_dskiot[0], a.principal[(size_t)k - 1], 0.01);
    }
}

// A pool with a servicing record (tests/data/bval_servrec: the same deal,
// the pool with ACCRUAL_LAG 0) is valued on the terms it has at the run's
// first period, 355 months at age 5 in the June 2020 update, and its
// factors are kept from entry first period - 1 = 5 on, where the deal's
// readers take collateral period 0. DAILY discounts month k by the days of
// the month k - 1 from July 2020 (expected_figures.py): 0.8511944044 in
// entry 5, 0.8515199643 in entry 6; the entries before the run keep 9999.
// A monthly table's figure is the 355-month value, 0.8529516300.
TEST(BondValues, PoolWithServicingRecordIsValuedFromTheUpdateMonth)
{
    BvalDeal d(std::string(TEST_DATA_DIR) + "/bval_servrec/cdi " + TEST_DATA_DIR + "/bval_servrec/cdu");
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    CMO *c = d.h->qelm_cmop;
    const POOL_INFO *pool = c->cmo_mpip;
    ASSERT_NE(pool, nullptr);
    ASSERT_NE(pool->pi_servp, nullptr);
    ASSERT_EQ(c->cmo_first_curper, 6);
    EXPECT_EQ(pool->pi_remterm, 355);
    EXPECT_EQ(pool->pi_wala, 5);
    ASSERT_EQ(pool->pi_n_bv_addl, 3);
    const double *day7 = pool->pi_bv_addl[2].bva_vect, *at7 = pool->pi_bv_addl[0].bva_vect;
    ASSERT_NE(day7, nullptr);
    ASSERT_NE(at7, nullptr);
    EXPECT_NEAR(day7[5], 0.8511944044, 1e-9);
    EXPECT_NEAR(day7[6], 0.8515199643, 1e-9);
    EXPECT_NEAR(at7[5], 0.8529516300, 1e-9);
    for (int p = 0; p < 5; p++) EXPECT_EQ(day7[p], 9999.0) << p;
    EXPECT_NEAR(at7[359], (1 + 5.5 / 1200) / (1 + 7.0 / 1200), 1e-9); // the last of the 355 months
    EXPECT_EQ(at7[360], 9999.0);

    // The host's own valuation of the same pool takes its terms as they
    // stand: the same months, and the pool's terms as they were.
    POOL_INFO *mpool = c->cmo_mpip;
    ASSERT_EQ(qelm_calc_bv_factors(d.h, mpool), 0);
    EXPECT_EQ(mpool->pi_remterm, 355);
    EXPECT_EQ(mpool->pi_wala, 5);
    const double *hday7 = mpool->pi_bv_addl[2].bva_vect;
    ASSERT_NE(hday7, nullptr);
    EXPECT_NEAR(hday7[5], 0.8511944044, 1e-9);
    EXPECT_NEAR(hday7[6], 0.8515199643, 1e-9);
}

using testsupport::CollatDeal;

// One table on a pool at 8.0 made in the test: the starting factors by
// the table's settings, the coupon condition, and the refusals.
TEST(BondValues, StartingFactorsAndConditions)
{
    struct Row {
        const char *name;
        int enabled, reinv_start, coup_to_coup;
        double basis, explicit_bv, pool_bv;
        int cond;
        double cond_value;
        double factor; // stored starting factor
        bool valued;   // the table applies: a vector is made
    };
    const Row rows[] = {
        {"enabled", 1, 0, 0, 0, 0, 0, -1, 0, 9999.0, true},
        {"reinvestment start without a reinvestment rate", 0, 1, 0, 0, 0, 0, -1, 0, 1.0, false},
        {"EXPLICIT", 1, 0, 0, 0, 2.5, 0, -1, 0, 2.5, true},
        {"the pool's own value first", 1, 0, 0, 0, 2.5, 3.5, -1, 0, 3.5, true},
        {"GT 8.0 at coupon 8.0", 1, 0, 0, 0, 0, 0, 2, 8.0, 9999.0, false},
        {"GE 8.0 at coupon 8.0", 1, 0, 0, 0, 0, 0, 3, 8.0, 9999.0, true},
        {"coupon-to-coupon alone", 0, 0, 1, 4.0, 0, 0, -1, 0, 9999.0, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        CollatDeal d;
        d.c->cmo_first_curper = 1;
        POOL_INFO *pip = d.add({"P8", 8.0, 1.0, 1000000.0, 0.5, 360, 360, 0});
        pip->pi_explicit_bv = r.pool_bv;
        BVINFO *b = nullptr;
        ASSERT_EQ(d.deal.trapped([&] { b = cm_get_group_bvip(d.c, 0, 0, 1); }), 0) << d.deal.msg();
        b->bvi_line1 = r.enabled;
        b->bvi_line4 = r.reinv_start;
        b->bvi_line3 = r.coup_to_coup;
        b->bvi_basis = r.basis;
        b->bvi_explicit = r.explicit_bv;
        b->bvi_freq = 12;
        b->bvi_rate = 8.0;
        b->bvi_compare = r.cond;
        b->bvi_compare_val = r.cond_value;
        b->bvi_netrate = b->bvi_servfee = b->bvi_first_val = -1.0;
        b->bvi_last_val = -1;
        d.c->cmo_has_bv_tables = 1;
        ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, -1, 1); }), 0) << d.deal.msg();
        EXPECT_EQ(pip->pi_bv_factor, r.factor);
        EXPECT_EQ(pip->pi_vbondvals != nullptr, r.valued);
        // At its own net coupon the pool is worth its balance: 1 at period 0.
        if (r.valued) {
            EXPECT_NEAR(pip->pi_vbondvals[0], 1.0, 1e-9);
        }
    }

    CollatDeal d;
    d.c->cmo_first_curper = 1;
    d.add({"P8", 8.0, 1.0, 1000000.0, 0.5, 360, 360, 0});
    BVINFO *b = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { b = cm_get_group_bvip(d.c, 0, 0, 1); }), 0) << d.deal.msg();
    b->bvi_line3 = 1; // coupon-to-coupon without a basis
    d.c->cmo_has_bv_tables = 1;
    EXPECT_NE(d.deal.trapped([&] { cm_cluster_collat(d.c, -1, 1); }), 0);
    EXPECT_EQ(d.deal.msg(), "CMOCCF: coup-to-coup basis?");
    EXPECT_NE(d.deal.trapped([&] { cmo_0psa_bondval(d.c, d.c->cmo_mpip, b, nullptr, 0); }), 0);
    EXPECT_EQ(d.deal.msg(), "NULL Bondvals vector for 0prepay");

    // A stated payment below the month's interest at the gross rate
    // (1,000,000 x 8.5 / 1200 = 7,083.33) pays the balance off never.
    b->bvi_line3 = 0;
    b->bvi_line1 = 1;
    b->bvi_freq = 12;
    b->bvi_netrate = b->bvi_servfee = b->bvi_first_val = -1.0;
    b->bvi_last_val = -1;
    b->bvi_compare = -1;
    POOL_INFO *pip = d.c->cmo_mpip;
    pip->pi_curbal = 1000000.0;
    pip->pi_curpmt = 7000.0;
    pip->pi_bv_factor = 0.0; // the refused table left its starting factor: computed again
    EXPECT_NE(d.deal.trapped([&] { cm_cluster_collat(d.c, -1, 1); }), 0);
    EXPECT_EQ(d.deal.msg(), "CMO_0PSA_BONDVAL: for pool P8 unable to calc remterm from pi_curpmt = 7000.000000");
}

// The deal's bond-value reinvestment rates (3.6 % a year in all three
// bands: 0.0001 a day) and DAYS 10 for every agency. A table that starts
// from the reinvestment build-up alone holds, per period, the month's
// coupon with the reinvestment of its 10 days against the table's rate:
// (1 + 8/1200) (1 + 10 x 0.0001) / (1 + 9/1200). An enabled table at the
// pool's net coupon values every month's cash with the interest of the
// days it waits for the next payment-rule period, D: the factor of period
// 0 is then 1 + D x 0.0001 (at its own coupon the plain flows are worth
// the balance), and so is that of the last month.
TEST(BondValues, ReinvestmentRates)
{
    struct Row {
        const char *name;
        int enabled, reinv_start;
        double rate;
    } rows[] = {
        {"build-up alone", 0, 1, 9.0},
        {"enabled at the net coupon", 1, 0, 8.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        CollatDeal d;
        d.c->cmo_first_curper = 1;
        d.c->cmo_bval_reinv_rates[0] = d.c->cmo_bval_reinv_rates[1] = d.c->cmo_bval_reinv_rates[2] = 0.036;
        d.c->cmo_bval_reinv_days_given = 1;
        d.c->cmo_bval_reinv_days = 10;
        d.c->cmo_bval_reinv_agency = -1;
        POOL_INFO *pip = d.add({"P8", 8.0, 1.0, 1000000.0, 0.5, 360, 360, 0});
        BVINFO *b = nullptr;
        ASSERT_EQ(d.deal.trapped([&] { b = cm_get_group_bvip(d.c, 0, 0, 1); }), 0) << d.deal.msg();
        b->bvi_line1 = r.enabled;
        b->bvi_line4 = r.reinv_start;
        b->bvi_freq = 12;
        b->bvi_rate = r.rate;
        b->bvi_compare = -1;
        b->bvi_netrate = b->bvi_servfee = b->bvi_first_val = -1.0;
        b->bvi_last_val = -1;
        d.c->cmo_has_bv_tables = 1;
        ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, -1, 1); }), 0) << d.deal.msg();
        EXPECT_EQ(pip->pi_bv_factor, 9999.0);
        ASSERT_NE(pip->pi_vbondvals, nullptr);
        if (r.reinv_start) {
            const double v = (1 + 8.0 / 1200) * (1 + 10 * 0.0001) / (1 + 9.0 / 1200);
            EXPECT_NEAR(pip->pi_vbondvals[0], v, 1e-12);
            EXPECT_NEAR(pip->pi_vbondvals[360], v, 1e-12);
            EXPECT_EQ(pip->pi_vbondvals[361], 9999.0);
        } else {
            const int D = ndays_reinv_this_per(d.c, 1, pip, 0);
            for (int p = 2; p <= 360; p++) ASSERT_EQ(ndays_reinv_this_per(d.c, p, pip, 0), D) << p;
            EXPECT_GE(D, 10);
            EXPECT_NEAR(pip->pi_vbondvals[0], 1 + D * 0.0001, 1e-9);
            EXPECT_NEAR(pip->pi_vbondvals[359], 1 + D * 0.0001, 1e-9);
        }
    }
}

// PLUS_FEE tables on the pool at 8.0 net with a fee of 0.5 (gross 8.5):
// the discount rate is the table's plus the valuation's servicing fee, so
// a table at 7.5 values the pool at its net coupon (1 at period 0) and one
// at 8.0 discounts at 8.5; with a gross-rate override of 9.0 the fee is
// 1.0 and the table at 8.0 discounts at 9.0 (tests/data/bval/expected.py).
// The deal's expense rate is discounted too: 0.0001 a month is 0.12 a year,
// so the table at 8.0 then discounts at 8.62.
TEST(BondValues, PlusFeeTables)
{
    struct Row {
        const char *name;
        int plus_fee;
        double rate, gross, factor0;
    } rows[] = {
        {"without PLUS_FEE at the net coupon", 0, 8.0, -1.0, 1.0},
        {"PLUS_FEE at net coupon less fee", 1, 7.5, -1.0, 1.0},
        {"PLUS_FEE at 8.0", 1, 8.0, -1.0, 0.9539149772},
        {"gross override without PLUS_FEE", 0, 8.0, 9.0, 1.0},
        {"PLUS_FEE at 8.0, gross override 9.0", 1, 8.0, 9.0, 0.9105752877},
    };
    auto table = [](CollatDeal &d, int plus_fee, double rate, double gross) {
        BVINFO *b = cm_get_group_bvip(d.c, 0, 0, 1);
        b->bvi_line1 = 1;
        b->bvi_freq = 12;
        b->bvi_rate = rate;
        b->bvi_plus_fee = plus_fee;
        b->bvi_compare = -1;
        b->bvi_netrate = b->bvi_servfee = -1.0;
        b->bvi_first_val = gross;
        b->bvi_last_val = -1;
        d.c->cmo_has_bv_tables = 1;
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        CollatDeal d;
        d.c->cmo_first_curper = 1;
        POOL_INFO *pip = d.add({"P8", 8.0, 1.0, 1000000.0, 0.5, 360, 360, 0});
        ASSERT_EQ(d.deal.trapped([&] { table(d, r.plus_fee, r.rate, r.gross); }), 0) << d.deal.msg();
        ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, -1, 1); }), 0) << d.deal.msg();
        ASSERT_NE(pip->pi_vbondvals, nullptr);
        EXPECT_NEAR(pip->pi_vbondvals[0], r.factor0, 1e-9);
    }

    CollatDeal d;
    d.c->cmo_first_curper = 1;
    d.add({"P8", 8.0, 1.0, 1000000.0, 0.5, 360, 360, 0});
    ASSERT_EQ(d.deal.trapped([&] { table(d, 1, 8.0, -1.0); }), 0) << d.deal.msg();
    d.c->cmo_vold_exp_rate = 0.0001;
    ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, -1, 1); }), 0) << d.deal.msg();
    ASSERT_NE(d.c->cmo_mpip->pi_vbondvals, nullptr);
    EXPECT_NEAR(d.c->cmo_mpip->pi_vbondvals[0], 0.9433742480, 1e-9);
}

// PLUS_FEE tables of a deal whose expenses cost 37 bp a year of its
// balance (tests/data/bval_expense, the oldest expense record): each table
// discounts at its rate, the 0.5 servicing fee and the 0.37 expense rate,
// monthly or by the days of each month (expected_figures.py there). The
// last month is its one flow discounted once at that rate.
TEST(BondValues, PlusFeeTablesOfADealWithAnExpenseRate)
{
    BvalDeal d(std::string(TEST_DATA_DIR) + "/bval_expense/cdi " + TEST_DATA_DIR + "/thin/cdu");
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    CMO *c = d.h->qelm_cmop;
    EXPECT_DOUBLE_EQ(c->cmo_vold_exp_rate, 37.0 / 120000.0);
    const POOL_INFO *pool = c->cmo_mpip;
    ASSERT_NE(pool, nullptr);
    ASSERT_NE(pool->pi_vbondvals, nullptr);
    ASSERT_EQ(pool->pi_n_bv_addl, 2);
    ASSERT_NE(pool->pi_bv_addl[0].bva_vect, nullptr);
    ASSERT_NE(pool->pi_bv_addl[1].bva_vect, nullptr);
    struct Row {
        const char *name;
        const double *vect;
        int period;
        double factor;
    } rows[] = {
        {"default 5.0 at 5.87, period 0", pool->pi_vbondvals, 0, 0.9598879871},
        {"default 5.0 at 5.87, period 120", pool->pi_vbondvals, 120, 0.9699728001},
        {"default 5.0 at 5.87, period 359", pool->pi_vbondvals, 359, 0.9996931676},
        {"AT7 at 7.87, period 0", pool->pi_bv_addl[0].bva_vect, 0, 0.7811020314},
        {"AT7 at 7.87, period 120", pool->pi_bv_addl[0].bva_vect, 120, 0.8287401352},
        {"AT7 at 7.87, period 359", pool->pi_bv_addl[0].bva_vect, 359, 0.9980378683},
        {"DAY46 by days at 5.47, period 0", pool->pi_bv_addl[1].bva_vect, 0, 1.0019634869},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_NEAR(r.vect[r.period], r.factor, 1e-9);
    }
}

// A non-Gold FHLMC pool (tests/data/bval_fhlmc: FHLMC on the deal's first
// line, the pool an FHLMC pool) is valued with each month's scheduled
// principal received 12 months late, the principal owed earning the net
// coupon meanwhile; each factor is the value over the scheduled balance
// (expected_figures.py there). At the net coupon the deferral costs
// nothing at period 0, but later periods hold the principal still owed.
// The same deal without FHLMC on its first line (a Gold deal) values the
// pool's own schedule: 1 at the net coupon in every period.
TEST(BondValues, NonGoldFhlmcPoolDefersItsPrincipal)
{
    BvalDeal d(std::string(TEST_DATA_DIR) + "/bval_fhlmc/cdi " + TEST_DATA_DIR + "/bval_fhlmc/cdu");
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    CMO *c = d.h->qelm_cmop;
    EXPECT_EQ(c->cmo_fhl_non_gold, 1);
    const POOL_INFO *pool = c->cmo_mpip;
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->pi_agency, 2);
    ASSERT_NE(pool->pi_vbondvals, nullptr);
    ASSERT_EQ(pool->pi_n_bv_addl, 1);
    ASSERT_NE(pool->pi_bv_addl[0].bva_vect, nullptr);
    const double *q7 = pool->pi_bv_addl[0].bva_vect;
    struct Row {
        const char *name;
        const double *vect;
        int period;
        double factor;
    } rows[] = {
        {"monthly 5.5, period 0", pool->pi_vbondvals, 0, 1.0},
        {"monthly 5.5, period 1", pool->pi_vbondvals, 1, 1.0009964973},
        {"monthly 5.5, period 120", pool->pi_vbondvals, 120, 1.0251469777},
        {"monthly 5.5, period 359", pool->pi_vbondvals, 359, 12.6189320669},
        {"quarterly 7.0, period 0", q7, 0, 0.8460125865},
        {"quarterly 7.0, period 120", q7, 120, 0.9020155507},
        {"quarterly 7.0, period 121", q7, 121, 0.9020155507},
        {"quarterly 7.0, period 357", q7, 357, 4.7796714174},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_NEAR(r.vect[r.period], r.factor, 1e-8 * r.factor);
    }
    EXPECT_EQ(pool->pi_vbondvals[360], 9999.0); // past the pool's term: untouched

    const std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/bval_fhlmc/cdi/test1.cdi");
    const std::string cdu = testsupport::slurp(std::string(TEST_DATA_DIR) + "/bval_fhlmc/cdu/2006/test1.cdu");
    testsupport::ThinVariant gold(testsupport::with_line(cdi, "! TEST1.CDI FHLMC", "! TEST1.CDI"), cdu);
    ASSERT_NE(gold.h, nullptr) << gold.msg();
    EXPECT_EQ(gold.h->qelm_cmop->cmo_fhl_non_gold, 0);
    const POOL_INFO *gp = gold.h->qelm_cmop->cmo_mpip;
    ASSERT_NE(gp->pi_vbondvals, nullptr);
    for (int k : {0, 1, 120, 359}) EXPECT_NEAR(gp->pi_vbondvals[k], 1.0, 1e-9) << k;
}

// The default table of the pool at 8.0 net and 8.5 gross made in the
// tests below: enabled, monthly at the rate, no condition or overrides.
BVINFO *monthly_table(CollatDeal &d, double rate)
{
    BVINFO *b = cm_get_group_bvip(d.c, 0, 0, 1);
    b->bvi_line1 = 1;
    b->bvi_freq = 12;
    b->bvi_rate = rate;
    b->bvi_compare = -1;
    b->bvi_netrate = b->bvi_servfee = b->bvi_first_val = -1.0;
    b->bvi_last_val = -1;
    d.c->cmo_has_bv_tables = 1;
    return b;
}

// A valuation from a later period k (an extended balloon is valued again
// from its month) values what is left of the schedule: entry k is the
// period-0 value of the same pool with 360 - k months to run, 1.0795601056
// at 7.0 for k = 120 (tests/data/bval/expected.py). The entries from k on
// are replaced even where they were lower, the earlier ones are kept, and
// so are the additional tables' results.
TEST(BondValues, ValuationFromALaterPeriod)
{
    CollatDeal d;
    d.c->cmo_first_curper = 1;
    POOL_INFO *pip = d.add({"P8", 8.0, 1.0, 1000000.0, 0.5, 360, 360, 0});
    ASSERT_EQ(d.deal.trapped([&] { monthly_table(d, 7.0); }), 0) << d.deal.msg();
    ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, -1, 1); }), 0) << d.deal.msg();
    ASSERT_NE(pip->pi_vbondvals, nullptr);
    EXPECT_NEAR(pip->pi_vbondvals[0], 1.1038234379, 1e-9);
    EXPECT_NEAR(pip->pi_vbondvals[120], 1.0795601056, 1e-9);
    const double full120 = pip->pi_vbondvals[120], full359 = pip->pi_vbondvals[359];

    // The remaining schedule as a pool of its own: 240 months left at age 120.
    CollatDeal r;
    r.c->cmo_first_curper = 1;
    POOL_INFO *rest = r.add({"P8", 8.0, 1.0, 1000000.0, 0.5, 240, 360, 120});
    ASSERT_EQ(r.deal.trapped([&] { monthly_table(r, 7.0); }), 0) << r.deal.msg();
    ASSERT_EQ(r.deal.trapped([&] { cm_cluster_collat(r.c, -1, 1); }), 0) << r.deal.msg();
    ASSERT_NE(rest->pi_vbondvals, nullptr);
    EXPECT_NEAR(rest->pi_vbondvals[0], full120, 1e-9);

    double *v = pip->pi_vbondvals;
    std::fill(v, v + CMO_BV_NPER, 0.5);
    ASSERT_EQ(d.deal.trapped([&] { cmo_calc_bv_factors(d.c, pip, 120); }), 0) << d.deal.msg();
    EXPECT_EQ(pip->pi_vbondvals, v); // the same vector, valued again from 120
    EXPECT_EQ(v[0], 0.5);
    EXPECT_EQ(v[119], 0.5);
    EXPECT_NEAR(v[120], full120, 1e-12);
    EXPECT_NEAR(v[359], full359, 1e-12);
    EXPECT_EQ(v[360], 9999.0); // past the last flow: the starting factor
}

// A table with a maturity of its own values the pool's flows up to that
// period only (0.6278637786 at 7.0 for 120 months, expected.py); the
// entries from the maturity on keep the starting factor.
TEST(BondValues, ValuationShorterThanThePoolsTerm)
{
    CollatDeal d;
    d.c->cmo_first_curper = 1;
    POOL_INFO *pip = d.add({"P8", 8.0, 1.0, 1000000.0, 0.5, 360, 360, 0});
    ASSERT_EQ(d.deal.trapped([&] { monthly_table(d, 7.0)->bvi_last_val = d.c->cmo_collat_per + 120; }), 0)
        << d.deal.msg();
    ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, -1, 1); }), 0) << d.deal.msg();
    ASSERT_NE(pip->pi_vbondvals, nullptr);
    EXPECT_NEAR(pip->pi_vbondvals[0], 0.6278637786, 1e-9);
    // Month 120's level payment less its fee, per unit of the balance
    // before it, discounted once: the balance left after it counts nothing.
    EXPECT_NEAR(pip->pi_vbondvals[119], 0.0082000104, 1e-9);
    EXPECT_EQ(pip->pi_vbondvals[120], 9999.0);
}

// AMORT_FACT 7.0 on the pool at 8.5 gross: by period, the balance left
// when it amortises at 7.0 over its term over its own (expected.py:
// 0.9997859802, 0.9685092227 and 0.8663254248 at periods 1, 120 and 359),
// times the pool's multiplier. With the table also enabled the factor is
// the lower of the ratio and the value (at 10.0 the value at periods 0, 1
// and 120, 0.8349109593, 0.8351019885 and 0.8657046887, the ratio at 359).
// A frequency other than monthly to yearly is
// refused.
TEST(BondValues, AmortFactTables)
{
    struct Row {
        const char *name;
        int enabled;
        double rate, mult;
        double v0, v1, v120, v359;
    } rows[] = {
        {"ratios alone", 0, 7.0, 1.0, 1.0, 0.9997859802, 0.9685092227, 0.8663254248},
        {"twice the balance", 0, 7.0, 2.0, 2.0, 2 * 0.9997859802, 2 * 0.9685092227, 2 * 0.8663254248},
        {"the lower of ratio and value", 1, 10.0, 1.0, 0.8349109593, 0.8351019885, 0.8657046887, 0.8663254248},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        CollatDeal d;
        d.c->cmo_first_curper = 1;
        POOL_INFO *pip = d.add({"P8", 8.0, 1.0, 1000000.0, 0.5, 360, 360, 0});
        pip->pi_mult = r.mult;
        ASSERT_EQ(d.deal.trapped([&] {
            BVINFO *b = monthly_table(d, r.rate);
            b->bvi_line1 = r.enabled;
            b->bvi_amort_fact = 1;
            b->bvi_amort_freq = 12;
            b->bvi_amort_val = 7.0;
        }), 0) << d.deal.msg();
        ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, -1, 1); }), 0) << d.deal.msg();
        EXPECT_EQ(pip->pi_bv_factor, 9999.0);
        ASSERT_NE(pip->pi_vbondvals, nullptr);
        const double *v = pip->pi_vbondvals;
        EXPECT_NEAR(v[0], r.v0, 1e-9);
        EXPECT_NEAR(v[1], r.v1, 1e-9);
        EXPECT_NEAR(v[120], r.v120, 1e-9);
        EXPECT_NEAR(v[359], r.v359, 1e-9);
    }

    CollatDeal d;
    d.c->cmo_first_curper = 1;
    d.add({"P8", 8.0, 1.0, 1000000.0, 0.5, 360, 360, 0});
    ASSERT_EQ(d.deal.trapped([&] {
        BVINFO *b = monthly_table(d, 7.0);
        b->bvi_amort_fact = 1;
        b->bvi_amort_freq = 366; // DAILY
        b->bvi_amort_val = 7.0;
    }), 0) << d.deal.msg();
    EXPECT_NE(d.deal.trapped([&] { cm_cluster_collat(d.c, -1, 1); }), 0);
    EXPECT_EQ(d.deal.msg(), "cm_calc_bv_factors: AMORT_FACT frequency of 366 payments a year: "
                            "monthly, quarterly, half-yearly or yearly only");
}

// Without bond-value tables every pool's factors are 1.0.
TEST(BondValues, DealWithoutTables)
{
    CollatDeal d;
    POOL_INFO *pip = d.add({"P1", 6.0, 1.0, 1000000.0, 0.5, 360, 360, 0});
    ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, -1, 1); }), 0) << d.deal.msg();
    EXPECT_EQ(pip->pi_bv_factor, 1.0);
    EXPECT_EQ(pip->pi_explicit_bv, 1.0);
    EXPECT_EQ(pip->pi_vbondvals, nullptr);
}

// Every allocation of the collateral entry on a deal with a table may
// fail: the out-of-memory message, and nothing is left behind.
TEST(BondValues, EveryAllocationFailureLeavesNothing)
{
    auto setup = [](CollatDeal &d) {
        d.c->cmo_first_curper = 1;
        d.add({"P8", 8.0, 1.0, 1000000.0, 0.5, 360, 360, 0});
        BVINFO *b = cm_get_group_bvip(d.c, 0, 0, 1);
        b->bvi_line1 = 1;
        b->bvi_freq = 12;
        b->bvi_rate = 7.0;
        b->bvi_compare = -1;
        b->bvi_netrate = b->bvi_servfee = b->bvi_first_val = -1.0;
        b->bvi_last_val = -1;
        d.c->cmo_has_bv_tables = 1;
    };
    long total = 0;
    {
        testsupport::CountdownAlloc alloc;
        {
            CollatDeal d(200);
            ASSERT_EQ(d.deal.trapped([&] { setup(d); }), 0) << d.deal.msg();
            const long before = alloc.requests();
            ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, -1, 1); }), 0) << d.deal.msg();
            total = alloc.requests() - before;
            ASSERT_NE(d.c->cmo_mpip->pi_vbondvals, nullptr);
        }
        EXPECT_EQ(alloc.outstanding(), 0);
    }
    ASSERT_GT(total, 0);
    for (long n = 1; n <= total; n++) {
        SCOPED_TRACE(n);
        testsupport::CountdownAlloc alloc;
        {
            CollatDeal d(200);
            ASSERT_EQ(d.deal.trapped([&] { setup(d); }), 0) << d.deal.msg();
            alloc.fail_at(n);
            const int rc = d.deal.trapped([&] { cm_cluster_collat(d.c, -1, 1); });
            alloc.fail_at(0);
            if (alloc.failures() > 0) {
                EXPECT_NE(rc, 0);
                EXPECT_EQ(d.deal.msg().rfind(NORVA_OUT_OF_MEMORY_MSG, 0), 0u) << d.deal.msg();
            }
        }
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

// The scheduled weighted-average life of a pool from each period, in the
// pool's servicing record: the level-pay schedule at the pool's gross rate
// (8.0 net + 0.5 servicing) with nobody prepaying, from tests/data/bval/
// expected.py (sched_wal). A pool aged 60 months with 300 left has the
// figures of a 300-month loan. The vector is made once and kept.
TEST(ScheduledWal, FromEachPeriodOfTheSchedule)
{
    struct Point {
        int p;
        double wal;
    };
    struct Row {
        const char *name;
        int origterm, remterm, age;
        std::vector<Point> points;
    } rows[] = {
        {"new 360-month pool", 360, 360, 0,
         {{0, 20.8010416577}, {1, 20.7302667511}, {120, 12.7385383539}, {359, 0.0833333333}, {360, 0.0}}},
        {"aged 60 months, 300 left", 360, 300, 60,
         {{0, 16.6550735340}, {1, 16.5878127545}, {120, 9.0886024031}, {299, 0.0833333333}, {300, 0.0}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        CollatDeal d;
        d.c->cmo_first_curper = 1;
        POOL_INFO *pip = d.add({"P8", 8.0, 1.0, 1000000.0, 0.5, r.remterm, r.origterm, r.age});
        ASSERT_EQ(d.deal.trapped([&] { cm_cluster_collat(d.c, -1, 1); }), 0) << d.deal.msg();
        MB *scratch = nullptr;
        ASSERT_EQ(d.deal.trapped([&] {
            cmo_calc_start_sched_cf_wals_vect(d.c, pip);
            scratch = d.c->cmo_temp_mbp;
        }),
                  0)
            << d.deal.msg();
        ASSERT_NE(pip->pi_servp, nullptr);
        EXPECT_NE(pip->pi_servp->cmpiserv_flags & PISERV_TERMS_GIVEN, 0);
        EXPECT_EQ(pip->pi_servp->cmpiserv_flags2 & PISERV2_PLACEHOLDER, 0);
        const double *wal = pip->pi_servp->cmpiserv_sched_wal;
        ASSERT_NE(wal, nullptr);
        for (const Point &pt : r.points) EXPECT_NEAR(wal[pt.p], pt.wal, 1e-8) << "period " << pt.p;
        EXPECT_EQ(wal[CMO_BV_NPER - 1], 0.0);
        // The scratch block is left on a monthly schedule paid on day 30.
        ASSERT_NE(scratch, nullptr);
        EXPECT_EQ(scratch->mb_freq, 12);
        EXPECT_EQ(scratch->mb_delay_days, 30);
        EXPECT_EQ(scratch->mb_age, 0);
        // Again: the same vector, the same figures.
        ASSERT_EQ(d.deal.trapped([&] { cmo_calc_start_sched_cf_wals_vect(d.c, pip); }), 0) << d.deal.msg();
        EXPECT_EQ(pip->pi_servp->cmpiserv_sched_wal, wal);
        EXPECT_NEAR(wal[r.points[0].p], r.points[0].wal, 1e-8);
    }
}

} // namespace
