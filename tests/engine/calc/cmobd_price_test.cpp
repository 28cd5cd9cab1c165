// Bond price and yield, their round trips over the convention codes, yield
// conversions, and the risk, return and option measures. Figures from
// tests/data/bonds/bond_figures.py unless worked in a comment.
#include <gtest/gtest.h>

#include <vector>

#include "engine/calc/cmobd.h"
#include "sys/cmodates.h"

namespace {

BDDATE ymd(int y, int m, int d) { return BDDATE{m, d, y}; }

long jul(int y, int m, int d) { return norva_mdy2jul(m, d, y); }

/* A semi-annual bond with result vectors of n entries (code 15 unless
** set before terms()). */
struct Bond {
    BOND b{};
    std::vector<double> cpn{6.0}, time, cf, prin, inte, bal, reinv{6.0}, index{5.0};
    std::vector<int64_t> pay;
    explicit Bond(int n = 400) : time(n), cf(n), prin(n), inte(n), bal(n), pay(n)
    {
        bd__init(&b);
        b.bd_v_cpn = cpn.data();
        b.bd_v_time = time.data();
        b.bd_v_cf = cf.data();
        b.bd_v_prin = prin.data();
        b.bd_v_int = inte.data();
        b.bd_v_bal = bal.data();
        b.bd_v_paydate = pay.data();
        b.bd_v_reinv = reinv.data();
    }
    BOND *operator->() { return &b; }
    BOND *get() { return &b; }
    void terms(BDDATE settle, BDDATE maturity)
    {
        b.bd_settle = settle;
        b.bd_maturity = maturity;
        get__calender__basis(&b);
    }
};

/* The 6 % bond with ten regular periods left, settled on a coupon date. */
void ten_periods(Bond &b) { b.terms(ymd(2025, 6, 15), ymd(2030, 6, 15)); }

} // namespace

TEST(BondPrice, TenPeriodBondPricesAndSolvesThroughEveryBracket)
{
    Bond b;
    ten_periods(b);
    EXPECT_NEAR(bond__price(b.get(), 6), 100, 1e-9);
    EXPECT_NEAR(bond__yield(b.get(), 100), 6, 1e-6);
    EXPECT_NEAR(bond__price(b.get(), 7), 95.8416973387, 1e-9);
    EXPECT_NEAR(bond__yield(b.get(), 95.8416973387), 7, 1e-6);
    // A yield of 200 lies outside the first bracket [-0.99, 99].
    EXPECT_NEAR(bond__price(b.get(), 200), 3.0947265625, 1e-9);
    // The solver's tolerance of 1e-6 on a price this flat allows a few
    // hundred-thousandths of a point of yield.
    EXPECT_NEAR(bond__yield(b.get(), 3.0947265625), 200, 1e-4);
    // Every yield in the brackets prices the bond above 0.
    EXPECT_EQ(bond__yield(b.get(), -50), BD_NA);
    // The coupon and the redemption that give par at 6.
    EXPECT_NEAR(bond__couprate(b.get(), 6, 100), 6, 1e-6);
    b.cpn[0] = 6;
    EXPECT_NEAR(bond__fv(b.get(), 6, 100), 100, 1e-5);
    EXPECT_NEAR(bond__y32(b.get(), 100), 6 - bond__yield(b.get(), 100.03125), 1e-6);
}

TEST(BondPrice, CleanAndDirtyPricesAndAccrued)
{
    // 5 % bond of 1 April / 1 October settled 31 Dec 2025: accrued 1.25.
    Bond b;
    b.cpn[0] = 5;
    b.terms(ymd(2025, 12, 31), ymd(2030, 4, 1));
    EXPECT_NEAR(bond__price(b.get(), 6), 96.2878968928, 1e-9);
    EXPECT_NEAR(bond__accrued(b.get()), 1.25, 1e-12);
    b->bd_clean = 0;
    EXPECT_NEAR(bond__price(b.get(), 6), 97.5378968928, 1e-9);
    EXPECT_NEAR(bond__yield(b.get(), 97.5378968928), 6, 1e-6);
    EXPECT_EQ(bond__accrued(b.get()), 0);
    EXPECT_EQ(b->bd_accrued_days, 0);
}

TEST(BondPrice, MaturedBondsPriceAtZero)
{
    Bond b;
    b.terms(ymd(2031, 1, 1), ymd(2030, 6, 15));
    EXPECT_EQ(bond__price(b.get(), 6), 0);
    EXPECT_EQ(bond__yield(b.get(), 100), 0);
    EXPECT_EQ(bond__wal(b.get()), 0);
    EXPECT_EQ(bond__durn(b.get(), 1, 6), 0);
}

TEST(BondPrice, PriceYieldPriceRoundTripsForEveryConventionCode)
{
    // Coupon bonds and interest-at-maturity notes: the yield solved from a
    // price prices back to it. (Bills quote a discount rate one way and a
    // simple yield the other, so they have no such round trip.)
    const int codes[] = {1,  15, 17, 19, 21, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34,  35, 36,
                         37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 53, 54, 55,  56, 57,
                         59, 63, 64, 66, 67, 68, 69, 260};
    for (int code : codes) {
        for (double y : {-0.5, 4.25, 12.0}) {
            Bond b;
            b.cpn[0] = 5.5;
            b->bd_mktconv = code;
            b->bd_issue = ymd(2024, 3, 10);
            b.terms(ymd(2025, 9, 22), ymd(2033, 3, 10));
            const double p = bond__price(b.get(), y);
            SCOPED_TRACE(testing::Message() << "code " << code << " yield " << y << " price " << p);
            ASSERT_NE(p, BD_NA);
            const double back = bond__yield(b.get(), p);
            ASSERT_NE(back, BD_NA);
            // Within the solver's tolerance of 1e-6 on the yield.
            EXPECT_NEAR(bond__price(b.get(), back), p, 1e-5);
            EXPECT_NEAR(back, y, 1e-5);
        }
    }
}

TEST(BondPrice, SimpleDiscountingOfTheLastPeriodAndMoneyMarketYield)
{
    // Code 32 with one flow left discounts it simply over the actual days.
    Bond b;
    b->bd_mktconv = 32;
    b->bd_clean = 0;
    b.terms(ymd(2030, 1, 15), ymd(2030, 6, 15));
    EXPECT_NEAR(bond__price(b.get(), 6), 100.5052665348, 1e-9);
    EXPECT_NEAR(bond__yield(b.get(), 100.5052665348), 6, 1e-6);

    // One flow of 103 bought at 100 on a coupon date, 182 days on an
    // actual/360 basis: the same yield by methods 0 and 1.
    Bond m;
    m.terms(ymd(2029, 12, 15), ymd(2030, 6, 15));
    const int basis = m->bd_yld_daycount;
    EXPECT_NEAR(bond__mmeqyld(m.get(), 0, 7, 100), 5.9340659341, 1e-6);
    EXPECT_NEAR(bond__mmeqyld(m.get(), 1, 7, 100), 5.9340659341, 1e-6);
    EXPECT_EQ(m->bd_yld_daycount, basis); // the record's basis is back
}

TEST(BondPrice, YieldConversions)
{
    EXPECT_NEAR(bond__eqyld(2, 1, 6), 6.09, 1e-12);
    EXPECT_NEAR(bond__aey(2, 6), 6.09, 1e-12);
    EXPECT_NEAR(bond__fey(2, 6.09), 6, 1e-12);
    EXPECT_NEAR(bond__eqyld(2, 1, -2), -1.99, 1e-12);
    EXPECT_EQ(bond__eqyld(0, 1, 6), BD_NA);
    EXPECT_EQ(bond__eqyld(2, 0, 6), BD_NA);
    EXPECT_EQ(bond__fey(0, 6), BD_NA);
    EXPECT_EQ(bond__aey(0, 6), BD_NA);
}

TEST(BondRisk, DurationConvexityAndSensitivities)
{
    Bond b;
    ten_periods(b);
    EXPECT_NEAR(bond__durn(b.get(), 0, 6), 4.3930544609, 1e-9);
    EXPECT_NEAR(bond__durn(b.get(), 1, 6), 4.2651014184, 1e-9);
    EXPECT_NEAR(bond__p01(b.get(), 6), 0.0426401330, 1e-9);
    EXPECT_NEAR(bond__dydp(b.get(), 6), 4.2651003227, 1e-5);
    EXPECT_NEAR(bond__convx(b.get(), 0, 1, 6), 21.7665011798, 1e-9);
    // A bullet bond's average life is its time to maturity.
    EXPECT_NEAR(bond__wal(b.get()), 5, 1e-12);
    double pit[3];
    ASSERT_EQ(bond__pit(b.get(), pit), 0);
    EXPECT_NEAR(pit[0], 100, 1e-12);
    EXPECT_NEAR(pit[1], 30, 1e-12);
    EXPECT_NEAR(pit[2], 130, 1e-12);
}

TEST(BondRisk, DiscountMarginOverAFlatIndex)
{
    // A 6 % coupon discounted at index 5 plus a margin of 1 is worth par.
    Bond b;
    ten_periods(b);
    EXPECT_EQ(bond__disc_margin(b.get(), 0, 6), BD_NA); // no index
    b->bd_n_index = 1;
    b->bd_v_index = b.index.data();
    EXPECT_NEAR(bond__disc_margin(b.get(), 0, 6), 1, 1e-4);
    EXPECT_NEAR(bond__disc_margin(b.get(), 1, 1), 100, 1e-9);
    EXPECT_NEAR(bond__disc_margin(b.get(), 1, 2), 95.8416973387, 1e-9);
}

TEST(BondRisk, HorizonReturn)
{
    Bond b;
    ten_periods(b);
    b->bd_horizon = b->bd_settle;
    EXPECT_EQ(bond__return(b.get(), 100, 6), 0);
    b->bd_horizon = ymd(2025, 1, 1);
    EXPECT_EQ(bond__return(b.get(), 100, 6), BD_NA);
    // Two years on a coupon date, coupons reinvested at 6 %, sold at par
    // (horizon yield 6, or the horizon price 100 given directly): 6 %.
    b->bd_horizon = ymd(2027, 6, 15);
    EXPECT_NEAR(bond__return(b.get(), 100, 6), 6, 1e-9);
    EXPECT_NEAR(bond__return(b.get(), 100, -100), 6, 1e-9);
    EXPECT_NEAR(bond__return(b.get(), 100, 0), 6, 1e-6);
    // Between coupons: the sale at the horizon's dirty price becomes the
    // last flow, a fraction of a period after the last coupon.
    b->bd_horizon = ymd(2027, 9, 15);
    EXPECT_NEAR(bond__return(b.get(), 100, 6), 6.0005571467, 1e-9);
    // The record's own terms are back afterwards.
    EXPECT_EQ(b->bd_odd_mode, 3);
    EXPECT_EQ(b->bd_cf_mode, 1);
    EXPECT_NEAR(bond__price(b.get(), 6), 100, 1e-9);
}

TEST(BondRisk, PricesAndYieldsToOptionDates)
{
    Bond b;
    ten_periods(b);
    const int64_t dates[] = {jul(2031, 6, 15), jul(2028, 6, 15), 0};
    const double prices[] = {100, 100, 100};
    double v[3], last[3], durn[3], convx[3], wal[3], hi = 0, lo = 0;
    const double pm = bond__price_to_opt(b.get(), 7, 3, dates, prices, v, last, durn, convx, wal, &hi, &lo);
    EXPECT_NEAR(pm, 95.8416973387, 1e-9);
    EXPECT_EQ(v[0], 0); // after maturity: skipped
    EXPECT_EQ(v[2], 0); // no date
    EXPECT_NEAR(v[1], 97.3357234901, 1e-9);
    EXPECT_NEAR(wal[1], 3, 1e-12);
    EXPECT_NEAR(hi, 97.3357234901, 1e-9);
    EXPECT_NEAR(lo, 95.8416973387, 1e-9);
    // The bond's schedule and redemption are back.
    EXPECT_EQ(b->bd_maturity.bddate_year, 2030);
    EXPECT_EQ(b->bd_redval, 100);

    double y[1], hy = 0, ly = 0;
    const int64_t after[] = {jul(2031, 6, 15)};
    const double ym = bond__yield_to_opt(b.get(), 95.8416973387, 1, after, prices, y, nullptr, nullptr, nullptr,
                                         nullptr, &hy, &ly);
    EXPECT_NEAR(ym, 7, 1e-6);
    EXPECT_EQ(y[0], 0);
    EXPECT_NEAR(hy, 7, 1e-6);
    EXPECT_NEAR(ly, 7, 1e-6);
    const int64_t call[] = {jul(2028, 6, 15)};
    bond__yield_to_opt(b.get(), 97.3357234901, 1, call, prices, y, nullptr, nullptr, nullptr, nullptr, &hy, &ly);
    EXPECT_NEAR(y[0], 7, 1e-6);
    EXPECT_EQ(bond__price_to_opt(b.get(), 7, 0, dates, prices, v, last, durn, convx, wal, &hi, &lo), BD_NA);

    // A call between coupon dates ends in an odd last period of half a
    // period: last coupon 1.5 at 5.5 periods.
    const int64_t odd[] = {jul(2028, 3, 15)};
    bond__price_to_opt(b.get(), 7, 1, odd, prices, v, last, durn, convx, wal, &hi, &lo);
    EXPECT_NEAR(v[0], 97.5480260016, 1e-9);
    EXPECT_NEAR(last[0], 1.5, 1e-9);
    EXPECT_NEAR(wal[0], 2.75, 1e-9);
    EXPECT_EQ(b->bd_first_cpn.bddate_year, 0); // the schedule is the bond's again
    EXPECT_EQ(b->bd_last_cpn.bddate_year, 0);
}

TEST(BondRisk, OptionDateOfALongMonthlyBond)
{
    // A 40-year monthly bond: 480 coupons, more than fixed working copies of
    // a few hundred entries would hold; sinking entries beyond the call are
    // put back afterwards.
    Bond b(500);
    b->bd_freq = 12;
    std::vector<double> sink(480, 0.0);
    sink[479] = 100;
    b->bd_n_sink = 480;
    b->bd_v_sink = sink.data();
    b.terms(ymd(2025, 1, 15), ymd(2065, 1, 15));
    const double p = bond__price(b.get(), 6);
    EXPECT_NEAR(p, 100, 1e-8);
    const int64_t call[] = {jul(2064, 1, 15)};
    const double prices[] = {100};
    double v[1];
    bond__price_to_opt(b.get(), 6, 1, call, prices, v, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NEAR(v[0], 100, 1e-8);
    EXPECT_EQ(b->bd_n_sink, 480);
    EXPECT_EQ(sink[467], 0);
    EXPECT_EQ(sink[479], 100);
}

TEST(BondRisk, AccruedOverARateHistory)
{
    const int64_t dates[] = {jul(2025, 1, 1), jul(2025, 4, 1)};
    const double rates[] = {8, 9};
    EXPECT_NEAR(bond__hist_accrued(jul(2025, 1, 1), jul(2025, 4, 1), 9, 2, rates, dates, 100), 1.9726027397, 1e-9);
    EXPECT_EQ(bond__hist_accrued(jul(2025, 2, 1), jul(2025, 2, 1), 9, 2, rates, dates, 100), 0);
    EXPECT_EQ(bond__hist_accrued(jul(2024, 12, 1), jul(2025, 2, 1), 9, 2, rates, dates, 100), BD_NA);
    EXPECT_EQ(bond__hist_accrued(jul(2025, 2, 1), jul(2025, 5, 1), 9, 2, rates, dates, 100), BD_NA);
    EXPECT_EQ(bond__hist_accrued(jul(2025, 3, 1), jul(2025, 2, 1), 9, 2, rates, dates, 100), BD_NA);
}
