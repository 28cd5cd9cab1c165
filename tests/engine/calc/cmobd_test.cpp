// The bond calculator's record, market conventions, coupon schedule and the
// instruments priced by closed formulas. Figures come from
// tests/data/bonds/bond_figures.py (standard street-convention formulas) or
// are worked by hand in the comments.
#include <gtest/gtest.h>

#include <vector>

#include "engine/calc/cmobd.h"
#include "sys/cmodates.h"

namespace {

// BDDATE's members run month, day, year, so the year-first arguments are reordered here; a bare
// BDDATE{2025, 6, 15} would put the year in the month.
BDDATE ymd(int y, int m, int d) { return BDDATE{m, d, y}; }

// Serial day number of a date, the form in which holidays, trade dates and pay dates are passed.
// Adding 1095 to one moves it by 1095 calendar days.
long day_number(int y, int m, int d) { return norva_mdy2jul(m, d, y); }

/* A fresh record with a coupon vector of its own. */
struct Bond {
    // Zeroed before the constructor runs, because bd__init keeps some fields and the vector
    // pointers as it finds them; without the braces those would be indeterminate.
    BOND b{};
    // The record points straight into these vectors. A test changes the coupon through cpn[0] and
    // the record sees it, but resizing a vector or copying a Bond would leave the record pointing
    // at the wrong storage.
    std::vector<double> cpn{5.0};
    // Room for 64 flows, well above the single flow of the bills that use these vectors; a
    // schedule with more flows would need larger ones.
    std::vector<double> time = std::vector<double>(64), cf = std::vector<double>(64);
    std::vector<int64_t> paydate = std::vector<int64_t>(64);
    // Attaches the coupon only. The result vectors stay null until with_result_vectors(), so most
    // tests here run without any place to store flows.
    Bond()
    {
        bd__init(&b);
        b.bd_v_cpn = cpn.data();
        b.bd_n_cpn = 1;
    }
    BOND *operator->() { return &b; }
    BOND *get() { return &b; }
    // Attaches times, flows and pay dates; the remaining result pointers stay null. Call it before
    // pricing if the flows are to be read back.
    void with_result_vectors()
    {
        b.bd_v_time = time.data();
        b.bd_v_cf = cf.data();
        b.bd_v_paydate = paydate.data();
    }
};

bool same(const BDDATE &a, const BDDATE &b)
{
    return a.bddate_year == b.bddate_year && a.bddate_month == b.bddate_month && a.bddate_day == b.bddate_day;
}

// Text for failure messages, year first and without zero padding: 2030-6-15.
std::string show(const BDDATE &d)
{
    return std::to_string(d.bddate_year) + "-" + std::to_string(d.bddate_month) + "-" + std::to_string(d.bddate_day);
}

} // namespace

TEST(BondRecord, DefaultsOfAFreshRecordKeepTheVectorsAttached)
{
    // The fields are given values other than the defaults first, so the checks can tell a field
    // that bd__init sets (face 55 becomes 100) from one that it leaves alone (accrued days stay
    // 17).
    BOND b{};
    double cpn = 4;
    b.bd_v_cpn = &cpn;
    b.bd_accrued_days = 17;
    b.bd_next_frac = 0.25;
    b.bd_face = 55;
    bd__init(&b);
    EXPECT_EQ(b.bd_face, 100);
    EXPECT_EQ(b.bd_redval, 100);
    EXPECT_EQ(b.bd_freq, 2);
    EXPECT_EQ(b.bd_mktconv, 15);
    EXPECT_EQ(b.bd_daycount, 8);
    // A placeholder that get__calender__basis replaces: for the default code 15 it sets both bases
    // to 9, so a fresh record is not ready for pricing until that call.
    EXPECT_EQ(b.bd_yld_daycount, -99);
    EXPECT_EQ(b.bd_clean, 1);
    EXPECT_EQ(b.bd_odd_mode, 3);
    EXPECT_EQ(b.bd_accrued_alt, BD_NA);
    EXPECT_EQ(b.bd_accr_cpn, BD_NA);
    EXPECT_EQ(b.bd_index_mult, 1.0);
    EXPECT_EQ(b.bd_orig_face, 100);
    EXPECT_EQ(b.bd_n_cpn, 1);
    // Kept fields and the caller's vectors stay.
    EXPECT_EQ(b.bd_v_cpn, &cpn);
    EXPECT_EQ(b.bd_accrued_days, 17);
    EXPECT_EQ(b.bd_next_frac, 0.25);
}

TEST(BondRecord, RoundingOfAccruedInterest)
{
    // 0.125 is exact in binary, so this is a true tie and shows that halves go up.
    EXPECT_DOUBLE_EQ(bd_round_fract(2, 0.125), 0.13);
    EXPECT_DOUBLE_EQ(bd_round_fract(3, 0.1234), 0.123);
    // Modes 2 and 3 round to that many decimals, but mode 4 does not go on to four: the value
    // comes back whole, as with mode 0.
    EXPECT_DOUBLE_EQ(bd_round_fract(4, 0.123456), 0.123456);
    EXPECT_DOUBLE_EQ(bd_round_fract(0, 1.005), 1.005);
}

TEST(BondRecord, BasesAndKindsOfTheMarketConventions)
{
    struct Row {
        const char *what;
        int code, freq;
        BDDATE settle, maturity;
        // Values put in the record before the call, chosen to differ from the expected ones where
        // a code must overwrite them and to equal them where it must keep them. Code 99 keeps 12
        // and 2, while code 14 replaces the basis by 1 but keeps kind 2.
        int daycount_before, kind_before;
        int basis, yld, kind, compound;
    };
    const BDDATE mat = ymd(2030, 6, 15);
    const Row rows[] = {
        {"the default code", 15, 2, ymd(2025, 7, 1), mat, 8, 0, 9, 9, 0, 0},
        {"code 26 before the switch", 26, 2, ymd(1998, 10, 31), ymd(2003, 6, 15), 8, 0, 8, 8, 0, 0},
        {"code 26 on the switch", 26, 2, ymd(1998, 11, 1), ymd(2003, 6, 15), 8, 0, 9, 9, 0, 0},
        {"code 53 annual", 53, 1, ymd(2025, 7, 1), mat, 8, 0, 5, 5, 0, 0},
        {"code 53 semi-annual", 53, 2, ymd(2025, 7, 1), mat, 8, 0, 8, 8, 0, 0},
        {"code 99 keeps basis and kind", 99, 2, ymd(2025, 7, 1), mat, 12, 2, 12, 12, 2, 0},
        {"code 14, not in the table", 14, 2, ymd(2025, 7, 1), mat, 8, 2, 1, 1, 2, 0},
        {"Japanese code 24", 24, 2, ymd(2025, 7, 1), ymd(2030, 6, 20), 8, 0, 8, 11, 0, 1},
        {"code 41 discounts on 8", 41, 2, ymd(2025, 7, 1), mat, 8, 0, 9, 8, 0, 0},
        {"a bill code", 16, 2, ymd(2025, 7, 1), mat, 8, 0, 7, 7, 1, 0},
        {"interest at maturity", 23, 2, ymd(2025, 7, 1), mat, 8, 0, 1, 1, 2, 1},
        {"code 29 with coupons left", 29, 2, ymd(2025, 7, 1), mat, 8, 0, 8, 9, 0, 0},
        {"code 29 with the last coupon left", 29, 2, ymd(2030, 1, 1), mat, 8, 0, 8, 8, 0, 0},
        // Codes 32 and 47: 8 for the last coupon, by days for two, else 9.
        {"code 32, one coupon left", 32, 2, ymd(2030, 1, 1), mat, 9, 0, 8, 8, 0, 0},
        {"code 32, two left, 30 days to the next", 32, 2, ymd(2029, 11, 15), mat, 9, 0, 9, 9, 0, 0},
        {"code 32, two left, 5 days to the next", 32, 2, ymd(2029, 12, 10), mat, 9, 0, 8, 8, 0, 0},
        {"code 47, many left", 47, 2, ymd(2025, 7, 1), mat, 9, 0, 9, 9, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Bond b;
        b->bd_mktconv = r.code;
        b->bd_freq = r.freq;
        b->bd_settle = r.settle;
        b->bd_maturity = r.maturity;
        // Set after the constructor, since bd__init would put the basis back to 8.
        b->bd_daycount = r.daycount_before;
        b->bd_calc_kind = r.kind_before;
        // Call this once code, frequency, settlement and maturity are all in place. The result
        // hangs on more than the code: code 26 turns on the settlement date, code 53 on the
        // frequency, and code 29 on the coupons left.
        get__calender__basis(b.get());
        EXPECT_EQ(b->bd_daycount, r.basis);
        EXPECT_EQ(b->bd_yld_daycount, r.yld);
        EXPECT_EQ(b->bd_calc_kind, r.kind);
        EXPECT_EQ(b->bd_compound, r.compound);
    }
}

TEST(BondRecord, SettlementLagsOverWeekendsAndHolidays)
{
    // Holidays Monday 12 and Monday 19 January 2026 (bond_figures.py).
    const std::vector<int64_t> hol = {day_number(2026, 1, 12), day_number(2026, 1, 19)};
    struct Row {
        const char *what;
        int code;
        long trade, maturity;
        // How many entries of the holiday list count. With 0 the list is ignored although its
        // pointer is still passed, so 19 January is accepted in one row and moved to the 20th in
        // another.
        int nhol;
        long expected;
    };
    // A distant maturity for the rows whose lag is not being tested against it; the rows for codes
    // 32 and 43 supply their own.
    const long far = day_number(2040, 1, 1);
    // Weekends and holidays are both skipped. From Friday 9 January one business day passes the
    // 10th, 11th and the holiday on the 12th, ending on the 13th. A calendar-day lag counts
    // straight through and only then rolls forward: the 8th plus three is Sunday the 11th, which
    // also ends on the 13th.
    const Row rows[] = {
        {"one business day over the holiday Monday", 15, day_number(2026, 1, 9), far, 2, day_number(2026, 1, 13)},
        {"five business days", 21, day_number(2026, 1, 7), far, 2, day_number(2026, 1, 15)},
        {"three calendar days onto a Sunday", 35, day_number(2026, 1, 8), far, 2, day_number(2026, 1, 13)},
        {"Monday rule: 14 days after a Monday", 33, day_number(2026, 1, 5), far, 0, day_number(2026, 1, 19)},
        {"Monday rule onto a holiday", 33, day_number(2026, 1, 5), far, 2, day_number(2026, 1, 20)},
        // Code 32: 1 day under seven months (by month numbers), else 3.
        {"code 32, six months to maturity", 32, day_number(2026, 1, 5), day_number(2026, 7, 31), 0,
         day_number(2026, 1, 6)},
        {"code 32, seven months to maturity", 32, day_number(2026, 1, 5), day_number(2026, 8, 1), 0,
         day_number(2026, 1, 8)},
        // Code 43: 2 days under 1096 days to maturity, else 3.
        {"code 43, 1095 days to maturity", 43, day_number(2026, 1, 5), day_number(2026, 1, 5) + 1095, 0,
         day_number(2026, 1, 7)},
        {"code 43, 1096 days to maturity", 43, day_number(2026, 1, 5), day_number(2026, 1, 5) + 1096, 0,
         day_number(2026, 1, 8)},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(get_settlement_date(r.code, r.trade, r.maturity, r.nhol, hol.data()), r.expected);
    }
}

TEST(BondSchedule, NextCouponAndCountsLeft)
{
    struct Row {
        const char *what;
        BDDATE maturity, settle, issue, first, last;
        // With 0, a maturity on the last day of its month puts coupons on month ends, so 30 June
        // gives 31 December; with 1 the day number is kept and gives 30 December.
        int no_eom;
        BDDATE next;
        // Payments after settlement, the one at maturity included. A coupon falling on the
        // settlement date is not counted: from 15 June 2025 to 15 June 2030 that leaves 10, not
        // 11.
        int count;
    };
    // A zero year stands for a date that is not set.
    const BDDATE none{};
    const Row rows[] = {
        {"ten coupons left", ymd(2030, 6, 15), ymd(2025, 6, 15), none, none, none, 0, ymd(2025, 12, 15), 10},
        {"month ends stay month ends", ymd(2030, 6, 30), ymd(2025, 7, 1), none, none, none, 0, ymd(2025, 12, 31), 10},
        {"the day of month kept", ymd(2030, 6, 30), ymd(2025, 7, 1), none, none, none, 1, ymd(2025, 12, 30), 10},
        {"settled at maturity", ymd(2030, 6, 15), ymd(2030, 6, 15), none, none, none, 0, ymd(2030, 6, 15), 0},
        {"inside an odd last period", ymd(2030, 3, 15), ymd(2030, 1, 1), none, none, ymd(2029, 12, 15), 0,
         ymd(2030, 3, 15), 1},
        // 15 June 2029, 15 December 2029 and the maturity.
        {"before an odd last period", ymd(2030, 3, 15), ymd(2029, 1, 1), none, none, ymd(2029, 12, 15), 0,
         ymd(2029, 6, 15), 3},
        // The quasi-coupon date 15 June 2025 is not a coupon.
        {"inside a long odd first period", ymd(2030, 6, 15), ymd(2025, 3, 1), ymd(2025, 1, 1), ymd(2025, 12, 15), none,
         0, ymd(2025, 12, 15), 10},
        // A short first period: issued 1 September, first coupon 15 December.
        {"inside a short odd first period", ymd(2030, 6, 15), ymd(2025, 10, 1), ymd(2025, 9, 1), ymd(2025, 12, 15),
         none, 0, ymd(2025, 12, 15), 10},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Bond b;
        b->bd_maturity = r.maturity;
        b->bd_settle = r.settle;
        b->bd_issue = r.issue;
        b->bd_first_cpn = r.first;
        b->bd_last_cpn = r.last;
        b->bd_no_eom = r.no_eom;
        BDDATE n{};
        // The date comes back through the pointers in month, day, year order, and the count is the
        // return value.
        const int count = next_coupdate(b.get(), &n.bddate_month, &n.bddate_day, &n.bddate_year);
        EXPECT_TRUE(same(n, r.next)) << show(n);
        EXPECT_EQ(count, r.count);
        // n_coups has to agree with next_coupdate on the same record, odd periods included.
        EXPECT_EQ(n_coups(b.get()), r.count);
    }
}

TEST(BondSchedule, OddPeriodTestsAndDerivedDates)
{
    Bond b;
    // Set by hand because get__calender__basis is not called here. Basis 9 counts actual days,
    // which the lengths of 61 and 165 below depend on; with 30-day months they would be 60 and
    // 164.
    b->bd_daycount = 9;
    b->bd_maturity = ymd(2030, 6, 15);
    b->bd_issue = ymd(2025, 1, 1);
    b->bd_settle = ymd(2025, 3, 1);
    b->bd_first_cpn = ymd(2025, 12, 15);
    // Issue to first coupon is over eleven months instead of six, and settlement on 1 March still
    // falls inside that period.
    EXPECT_EQ(valid_odd_first(b.get()), 1);
    EXPECT_EQ(valid_odd_last(b.get()), 0);
    b->bd_settle = ymd(2026, 1, 5); // past the first coupon
    EXPECT_EQ(valid_odd_first(b.get()), 0);
    // Mode 0 switches the odd first period off: the dates are again those that gave 1 above.
    b->bd_odd_mode = 0;
    b->bd_settle = ymd(2025, 3, 1);
    EXPECT_EQ(valid_odd_first(b.get()), 0);
    b->bd_odd_mode = 3;

    // The schedule from the first coupon meets the maturity: no odd last period.
    EXPECT_EQ(bd_odd_last_date(b.get()), 0);
    // When there is no odd period the function returns 0 and leaves the date unset.
    EXPECT_EQ(b->bd_last_cpn.bddate_year, 0);
    // Maturity 15 August: the last regular coupon is 15 June 2030, 61 days before.
    b->bd_maturity = ymd(2030, 8, 15);
    // Besides returning the length of the stub, the call writes the date it found into the record,
    // and that is what makes valid_odd_last turn from 0 to 1 below.
    EXPECT_EQ(bd_odd_last_date(b.get()), 61);
    EXPECT_TRUE(same(b->bd_last_cpn, ymd(2030, 6, 15))) << show(b->bd_last_cpn);
    EXPECT_EQ(valid_odd_last(b.get()), 1);

    // The first coupon derived from the maturity's schedule: 15 June 2025,
    // 165 days after the issue on 1 January.
    Bond c;
    c->bd_daycount = 9;
    c->bd_maturity = ymd(2030, 6, 15);
    c->bd_issue = ymd(2025, 1, 1);
    EXPECT_EQ(bd_odd_first_date(c.get()), 165);
    EXPECT_TRUE(same(c->bd_first_cpn, ymd(2025, 6, 15))) << show(c->bd_first_cpn);
    // Issued on a coupon date: a regular first period.
    Bond r;
    r->bd_maturity = ymd(2030, 6, 15);
    r->bd_issue = ymd(2024, 12, 15);
    EXPECT_EQ(bd_odd_first_date(r.get()), 0);
    EXPECT_EQ(r->bd_first_cpn.bddate_year, 0);

    // An odd second period: first coupon 15 March, second 15 December.
    Bond s;
    s->bd_maturity = ymd(2030, 6, 15);
    s->bd_issue = ymd(2025, 1, 1);
    s->bd_first_cpn = ymd(2025, 3, 15);
    s->bd_second_cpn = ymd(2025, 12, 15);
    s->bd_settle = ymd(2025, 4, 1);
    // Settlement on 1 April lies between the first and second coupons, nine months apart on a
    // semi-annual bond.
    EXPECT_EQ(valid_odd_second(s.get()), 1);
    BDDATE n{};
    EXPECT_EQ(next_coupdate(s.get(), &n.bddate_month, &n.bddate_day, &n.bddate_year), 10);
    EXPECT_TRUE(same(n, ymd(2025, 12, 15))) << show(n);
    // Before the first coupon: the first coupon comes next, with one more to go.
    s->bd_settle = ymd(2025, 2, 1);
    EXPECT_EQ(next_coupdate(s.get(), &n.bddate_month, &n.bddate_day, &n.bddate_year), 11);
    EXPECT_TRUE(same(n, ymd(2025, 3, 15))) << show(n);
}

TEST(BondSchedule, PreviousCouponPayDatesAndDayCounts)
{
    Bond b;
    b->bd_daycount = 9;
    b->bd_maturity = ymd(2030, 6, 15);
    b->bd_settle = ymd(2025, 9, 1);
    BDDATE p{};
    // The date to look back from is given by the arguments, not by the record's settlement, as the
    // call for 2027 shows.
    prev_coupdate(b.get(), 9, 1, 2025, &p.bddate_month, &p.bddate_day, &p.bddate_year);
    EXPECT_TRUE(same(p, ymd(2025, 6, 15))) << show(p);
    // A coupon date is its own previous coupon.
    prev_coupdate(b.get(), 12, 15, 2027, &p.bddate_month, &p.bddate_day, &p.bddate_year);
    EXPECT_TRUE(same(p, ymd(2027, 12, 15))) << show(p);
    EXPECT_EQ(is_date_a_paydate(b.get(), 12, 15, 2027), 1);
    EXPECT_EQ(is_date_a_paydate(b.get(), 12, 16, 2027), 0);
    EXPECT_EQ(is_date_a_paydate(b.get(), 6, 15, 2030), 1);
    // 15 June to 1 September is 78 days; 1 September to 15 December 105.
    EXPECT_EQ(days_from_prevcoup(b.get()), 78);
    EXPECT_EQ(days_till_nextcoup(b.get()), 105);
    int before = 0, after = 0;
    // The two parts add up to the whole period: 78 + 105 = 183.
    EXPECT_DOUBLE_EQ(days_in_curcoup(b.get(), &before, &after), 183);
    EXPECT_EQ(before, 78);
    EXPECT_EQ(after, 105);
    // The calls above also leave the number of coupons remaining in the record, here December 2025
    // to June 2030.
    EXPECT_EQ(b->bd_n_cf, 10);

    int m = 11, d = 30, y = 2025;
    // The last argument is payments per year, not months: 4 moves by three months, November 2025
    // to February 2026, and the 2 below goes back six, to August 2025.
    bd_time_next(&m, &d, &y, 4);
    EXPECT_EQ(m, 2); // the day (30) is not touched
    EXPECT_EQ(d, 30);
    EXPECT_EQ(y, 2026);
    bd_time_prev(&m, &d, &y, 2);
    EXPECT_EQ(m, 8);
    EXPECT_EQ(y, 2025);
}

TEST(BondBills, PriceDiscountAndBondEquivalentYield)
{
    Bond b;
    b.with_result_vectors();
    b->bd_mktconv = 16;
    b->bd_settle = ymd(2026, 1, 15);
    b->bd_maturity = ymd(2026, 4, 16);
    get__calender__basis(b.get());
    // Stops the test here if the basis is wrong, since each figure below would then fail for the
    // same reason.
    ASSERT_EQ(b->bd_daycount, 7);
    // Discount on the face over 91 days of a 360-day year: 100 - 5 x 91 / 360 = 98.7361.
    EXPECT_NEAR(bill__price(b.get(), 5), 98.7361111111, 1e-9);
    EXPECT_NEAR(b->bd_result, 98.7361111111, 1e-9);
    EXPECT_EQ(b->bd_n_cf, 1);
    EXPECT_EQ(b.cf[0], 100);
    // Time is in years on the bill's own basis, not in coupon periods.
    EXPECT_NEAR(b.time[0], 91.0 / 360, 1e-12);
    EXPECT_EQ(b.paydate[0], day_number(2026, 4, 16));
    EXPECT_NEAR(bill__discount(b.get(), 98.7361111111), 5, 1e-8);
    // The same discount as a simple yield on a 365-day year: 365 x 0.05 / (360 - 0.05 x 91) =
    // 5.1343 %.
    EXPECT_NEAR(bill__bey(b.get(), 5), 5.1343367562, 1e-9);
    // More than half a year: the quadratic form.
    b->bd_maturity = ymd(2026, 9, 15);
    // Now 243 days: 100 - 5 x 243 / 360 = 96.625. The basis found for the shorter maturity is
    // still in use.
    EXPECT_NEAR(bill__price(b.get(), 5), 96.625, 1e-9);
    // Half a year compounds once and the rest accrues simply: (1 + y / 2) x (1 + y x (243 / 365 -
    // 0.5)) = 100 / 96.625 holds at y = 5.2127 %.
    EXPECT_NEAR(bill__bey(b.get(), 5), 5.2126889192, 1e-9);
    EXPECT_NEAR(bill__b2discount(b.get(), 5.2126889192), 5, 1e-5);
    // Settled at maturity: no rate.
    b->bd_settle = b->bd_maturity;
    // No days are left to spread the discount over, so the result is BD_NA rather than a division
    // by zero.
    EXPECT_EQ(bill__discount(b.get(), 99), BD_NA);
    EXPECT_EQ(bill__yield(b.get(), 99), BD_NA);
}

// A code-58 bill (simple yield, withholding on the discount) redeeming at
// its face (bd_redval -999999) nets the tax on the face: 181 days on
// actual/actual from 15 January 2026, 4 % simple, 12.5 % withheld:
// P0 = 100 / (1 + 0.04 x 181 / 365) = 98.05504...,
// price = (P0 - 0.125 x 100) / 0.875 = 97.77716...
TEST(BondBills, WithholdingOnABillRedeemedAtFace)
{
    Bond b;
    b.with_result_vectors();
    b->bd_mktconv = 58;
    b->bd_settle = ymd(2026, 1, 15);
    b->bd_maturity = ymd(2026, 7, 15);
    get__calender__basis(b.get());
    ASSERT_EQ(b->bd_daycount, 9);
    // The withholding rate is a fraction, whereas the yield passed below is in percent.
    b->bd_wht = 0.125;
    b->bd_redval = -999999;
    const double p0 = 100 / (1 + 0.04 * 181 / 365);
    // The tax falls on the discount, so the price plus 0.125 x (100 - price) must equal p0; solved
    // for the price, that is this expression.
    EXPECT_NEAR(bill__price(b.get(), 4), (p0 - 12.5) / 0.875, 1e-9);
}

TEST(BondBills, HoldingPeriodYieldAndItsEmptyHorizon)
{
    Bond b;
    b->bd_settle = ymd(2026, 1, 15);
    b->bd_maturity = ymd(2026, 4, 16);
    b->bd_horizon = ymd(2026, 2, 15);
    // The gain of 1 on 98 is 1.0204 %, scaled by the 91 days to maturity over the 31 days held:
    // 2.9954.
    EXPECT_NEAR(bill__holdyld(b.get(), 98, 99), 2.9953917051, 1e-9);
    // A horizon at settlement gives no yield instead of a division by zero.
    b->bd_horizon = b->bd_settle;
    EXPECT_EQ(bill__holdyld(b.get(), 98, 99), BD_NA);
    // The refusal is stored in the record as well as returned, so no earlier result is left there.
    EXPECT_EQ(b->bd_result, BD_NA);
}

TEST(BondJapanese, SimpleYieldPricesAndYields)
{
    Bond b;
    b->bd_mktconv = 24;
    b->bd_settle = ymd(2026, 3, 20);
    b->bd_maturity = ymd(2029, 3, 20);
    b.cpn[0] = 2;
    get__calender__basis(b.get());
    // Simple interest over three years: (100 + 3 x 2) / (1 + 3 x 0.02) = 100.
    EXPECT_NEAR(japan__price(b.get(), 2), 100, 1e-12);
    EXPECT_NEAR(japan__yield(b.get(), 100), 2, 1e-12);
    b.cpn[0] = 3;
    // (100 + 3 x 3) / (1 + 3 x 0.015) = 109 / 1.045 = 104.3062.
    EXPECT_NEAR(japan__price(b.get(), 1.5), 104.3062200957, 1e-9);
    EXPECT_NEAR(japan__yield(b.get(), 104.3062200957), 1.5, 1e-9);
    // A zero-coupon bond with a year left, solved for its yield.
    b.cpn[0] = 0;
    b->bd_maturity = ymd(2027, 3, 20);
    // 5 earned on 95 over one year is 5.2632 %. The tolerance is wider than for the coupon case
    // above.
    EXPECT_NEAR(japan__yield(b.get(), 95), 5.2631578947, 1e-5);
    // A price of 0 gives nothing to measure a yield against and is refused.
    EXPECT_EQ(japan__yield(b.get(), 0), BD_NA);
}

TEST(BondInterestAtMaturity, PriceYieldAndSoldYield)
{
    Bond b;
    b->bd_mktconv = 23;
    b->bd_issue = ymd(2025, 1, 15);
    b->bd_settle = ymd(2025, 7, 15);
    b->bd_maturity = ymd(2026, 1, 15);
    b.cpn[0] = 6;
    get__calender__basis(b.get());
    ASSERT_EQ(b->bd_daycount, 1);
    // Interest is paid once, at maturity: 106 / (1 + 0.05 / 2) = 103.4146, less 3 accrued over the
    // half year since issue. The basis counts that half year as exactly 0.5, so the accrued
    // interest is a round 3.
    EXPECT_NEAR(biam__price(b.get(), 5), 100.4146341463, 1e-9);
    EXPECT_NEAR(biam__yield(b.get(), 100.4146341463), 5, 1e-9);
    // With bd_clean at 0 the accrued 3 stays in the price.
    b->bd_clean = 0;
    EXPECT_NEAR(biam__price(b.get(), 5), 103.4146341463, 1e-9);
    // Sold at that dirty price, the note has gained 3.4146 on 100 in the half year since issue, or
    // 6.8293 % a year.
    EXPECT_NEAR(biam__soldy(b.get(), 0, 5), 6.8292682927, 1e-9);
    // Refusals: no issue date; a withholding rate of 1.
    b->bd_issue = BDDATE{};
    EXPECT_EQ(biam__price(b.get(), 5), BD_NA);
    // The issue date is put back so that the next refusal can come only from the withholding rate.
    b->bd_issue = ymd(2025, 1, 15);
    b->bd_wht = 1;
    EXPECT_EQ(biam__yield(b.get(), 100), BD_NA);
}
