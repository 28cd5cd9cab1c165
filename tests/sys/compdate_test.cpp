// Calendar dates and months: month numbers, validity, month arithmetic,
// layout conversion, the CDATE text parser and today's date under a fixed
// clock. Actual day counts are python3's datetime; the rest by hand from
// the layouts' definitions.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sys/compdate.h"
#include "sys/sys_internal.h"

namespace {

// A month number is year * 12 + (month - 1), so January 2019 is 2019 * 12 = 24228 and December
// 2019 is 24239. Two-digit years turn over between 70 and 71: 70 reads as 2070, 71 as 1971.
TEST(MonthNumbers, PivotAndLayouts)
{
    EXPECT_EQ(month_calc_yymm(7001), 24840); // January 2070
    EXPECT_EQ(month_calc_yymm(7101), 23652); // January 1971
    EXPECT_EQ(month_calc(170), 24840);
    EXPECT_EQ(month_calc(171), 23652);
    EXPECT_EQ(month_calc_mmddyy(11519), 24228); // 01/15/19
    EXPECT_EQ(yyyymmdd_calc(20190115), 24228);
    // A month number carries no day, so the way back to a full date gives the first of the month.
    EXPECT_EQ(conv_yyyymmdd(24228), 20190101);
    EXPECT_EQ(conv_yyyymmdd(24239), 20191201);
    EXPECT_EQ(conv_mon_yymm(24228), 1901);
    EXPECT_EQ(conv_mon_yymm(23652), 7101);
    EXPECT_EQ(conv_yyyymmdd_to_yymm(20190531), 1905);
    EXPECT_EQ(conv_yymm_to_yyyymmdd(1905), 20190501);
    EXPECT_EQ(conv_y_m_d_to_yyyymmdd(19, 3, 15), 20190315);
    EXPECT_EQ(conv_y_m_d_to_yyyymmdd(71, 3, 15), 19710315);
    // A year already written with four digits skips the pivot: 1919 stays 1919, while 19 above
    // became 2019.
    EXPECT_EQ(conv_y_m_d_to_yyyymmdd(1919, 3, 15), 19190315);
    EXPECT_EQ(norvasys_yymm_diff(1901, 1812), 1);
    EXPECT_EQ(norvasys_yymm_diff(1812, 1901), -1);
    EXPECT_EQ(norvasys_yymm_addmo(1812, 1), 1901);
    // Thirteen months back from January 2019 crosses two year ends and lands in December 2017, so
    // the borrow has to work for more than one year.
    EXPECT_EQ(norvasys_yymm_addmo(1901, -13), 1712);
}

TEST(Validity, MonthLengthsAndTests)
{
    // These years pin the Gregorian century rule: 1900 and 2100 divide by 100 but not by 400 and
    // have 28 days in February, 2000 divides by 400 and has 29.
    EXPECT_EQ(norva_days_in_month(2, 1900), 28);
    EXPECT_EQ(norva_days_in_month(2, 2000), 29);
    EXPECT_EQ(norva_days_in_month(2, 2100), 28);
    EXPECT_EQ(norva_days_in_month(2, 2024), 29);
    EXPECT_EQ(norva_days_in_month(12, 2019), 31);
    EXPECT_EQ(norva_days_in_month(0, 2019), 0);
    EXPECT_EQ(norva_days_in_month(13, 2019), 0); // no read past the table
    EXPECT_EQ(norva_days_in_month(-1, 2019), 0);

    // Each row runs one number through three tests of differing strictness. The format test wants
    // month 1 to 12 and day 1 to 31, yet also passes 0 and 99999999. The valid test further limits
    // years to 1970 through 2199 but lets 31 April through. The last one also refuses day 31 in a
    // month that lacks it.
    struct Row {
        int64_t date;
        int format, valid, with31;
    } rows[] = {
        {0, 1, 0, 0},
        {99999999, 1, 0, 0},
        {20190315, 1, 1, 1},
        {19691231, 1, 0, 0},
        {19700101, 1, 1, 1},
        {21991231, 1, 1, 1},
        {22000101, 1, 0, 0},
        {20190431, 1, 1, 0},
        {20190230, 1, 1, 1}, // 29 and 30 February pass
        {20190231, 1, 1, 0},
        {20191301, 0, 0, 0}, // month 13
        {20190132, 0, 0, 0}, // day 32
        {20190100, 0, 0, 0},
        {18991231, 0, 0, 0},
        {99991231, 1, 0, 0},
        {-20190101, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.date);
        EXPECT_EQ(valid_yyyymmdd_format(r.date), r.format);
        EXPECT_EQ(valid_yyyymmdd(r.date), r.valid);
        EXPECT_EQ(valid_yyyymmdd_with_31(r.date), r.with31);
    }

    // A day past the month's end is pulled back to its last day, which depends on the year: 31
    // February becomes 28 in 2019 and 29 in 2020. Days that exist are unchanged.
    EXPECT_EQ(conv_to_valid_yyyymmdd(20190231), 20190228);
    EXPECT_EQ(conv_to_valid_yyyymmdd(20200231), 20200229);
    EXPECT_EQ(conv_to_valid_yyyymmdd(20190431), 20190430);
    EXPECT_EQ(conv_to_valid_yyyymmdd(20190331), 20190331);
    EXPECT_EQ(conv_to_valid_yyyymmdd(20190228), 20190228);
    EXPECT_EQ(conv_to_valid_yyyymmdd(20191331), 20191331); // no month: left alone

    // The same clamping on separate fields, written back through the pointers. It is stricter than
    // valid_yyyymmdd_with_31, which passes 30 February; here that day becomes 28.
    int y = 2019, m = 2, d = 30;
    conv_yyyy_mm_dd_to_valid_yyyy_mm_dd(&y, &m, &d);
    EXPECT_EQ(d, 28);
    y = 2019, m = 4, d = 31;
    conv_yyyy_mm_dd_to_valid_yyyy_mm_dd(&y, &m, &d);
    EXPECT_EQ(d, 30);
    y = 2019, m = 4, d = 30;
    conv_yyyy_mm_dd_to_valid_yyyy_mm_dd(&y, &m, &d);
    EXPECT_EQ(d, 30);

    // The arrays hold month, day, year, but the year has to weigh most: 12/31/2018 sorts before
    // 1/1/2019 although its first two elements are larger.
    const int a[3] = {12, 31, 2018}, b[3] = {1, 1, 2019}, c[3] = {1, 2, 2019};
    EXPECT_EQ(time_cmp(a, b), -1);
    EXPECT_EQ(time_cmp(c, b), 1);
    EXPECT_EQ(time_cmp(b, b), 0);
}

TEST(MonthArithmetic, AddAndDiff)
{
    // The plain form carries the day over untouched, so 30 November plus three months gives 30
    // February. The _valid form then clamps it to the 29th, 2020 being a leap year.
    EXPECT_EQ(addmo_yyyymmdd(20191130, 3), 20200230);
    EXPECT_EQ(addmo_yyyymmdd_valid(20191130, 3), 20200229);
    EXPECT_EQ(addmo_yyyymmdd(20190115, -13), 20171215);
    EXPECT_EQ(addmo_yyyymmdd(20190131, 1), 20190231);
    EXPECT_EQ(addmo_yyyymmdd(20191215, 1), 20200115);
    EXPECT_EQ(addmo_yyyymmdd(20190115, -1), 20181215);
    // 1200 months are exactly 100 years. The next line goes one month further the other way, so
    // January 2019 has to borrow a year and becomes December 1918.
    EXPECT_EQ(addmo_yyyymmdd(20190115, 1200), 21190115);
    EXPECT_EQ(addmo_yyyymmdd(20190115, -1201), 19181215);
    EXPECT_EQ(addmo_yyyymmdd(20190115, 0), 20190115);
    // No day check: 1232 is stepped down to 32, which is below 100 and
    // stepped back up, so the number comes back as it was.
    EXPECT_EQ(addmo_yyyymmdd(20191232, 0), 20191232);
    // Day 50 passes through as well, so callers cannot take the result for a real date unless the
    // input was one.
    EXPECT_EQ(addmo_yyyymmdd(20191150, 1), 20191250);

    // Days play no part in the month difference: 31 December to 1 January counts as one month
    // though a single day separates them, and 1 to 31 January counts as none.
    EXPECT_EQ(modiff_yyyymmdd(20190101, 20181231), 1);
    EXPECT_EQ(modiff_yyyymmdd(20181231, 20190101), -1);
    EXPECT_EQ(modiff_yyyymmdd(20190131, 20190101), 0);
    EXPECT_EQ(modiff_yyyymmdd(20190301, 20181131), 4);
    // Five years times 12 gives 60; the earlier day of the month in the first date, 15 against 31,
    // does not take one off.
    EXPECT_EQ(modiff_yyyymmdd(20240115, 20190131), 60);
    // Wild numbers of opposite signs: no overflow, and the sign stays right.
    EXPECT_GT(modiff_yyyymmdd(INT64_MAX - 5, INT64_MIN + 5), 0);
    EXPECT_LT(modiff_yyyymmdd(INT64_MIN + 5, INT64_MAX - 5), 0);

    // python3: (date(2020, 3, 1) - date(2019, 2, 28)).days == 367
    EXPECT_EQ(days_diff_yyyymmdd(20200301, 20190228), 367);
    // Swapping the arguments flips the sign and keeps the size.
    EXPECT_EQ(days_diff_yyyymmdd(20190228, 20200301), -367);
    // From 28 February to 1 March is one day in 2100, which is no leap year, and two in 2000,
    // which is.
    EXPECT_EQ(days_diff_yyyymmdd(21000301, 21000228), 1);
    EXPECT_EQ(days_diff_yyyymmdd(20000301, 20000228), 2);
    EXPECT_EQ(add_yyyymmdd_cal(20000228, 1), 20000229);
    EXPECT_EQ(add_yyyymmdd_cal(19000228, 1), 19000301);
    EXPECT_EQ(add_yyyymmdd_cal(20191231, 1), 20200101);
    EXPECT_EQ(add_yyyymmdd_cal(20190301, -1), 20190228);
    // python3: date(2019, 1, 1) + timedelta(days=1000) == date(2021, 9, 27)
    EXPECT_EQ(add_yyyymmdd_cal(20190101, 1000), 20210927);

    // Start date, days to add, then the expected date. In the second row 5 + 27 = 32 runs past
    // February's 28 days, and the remaining 4 become 4 March. The first row borrows from February
    // the same way, going backwards.
    struct Row {
        int y, m, d, n, wy, wm, wd;
    } rows[] = {
        {2019, 3, 5, -6, 2019, 2, 27}, {2019, 2, 5, 27, 2019, 3, 4},   {2019, 12, 31, 1, 2020, 1, 1},
        {2020, 1, 1, -1, 2019, 12, 31}, {2020, 2, 28, 1, 2020, 2, 29}, {2019, 1, 31, 365, 2020, 1, 31},
        {2019, 3, 5, 0, 2019, 3, 5},    {2019, 13, 5, 3, 2019, 13, 5}, // no month: left alone
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.y << "-" << r.m << "-" << r.d << " + " << r.n);
        int y = r.y, m = r.m, d = r.d;
        add_yyyy_mm_dd_cal(&y, &m, &d, r.n);
        EXPECT_EQ(y, r.wy);
        EXPECT_EQ(m, r.wm);
        EXPECT_EQ(d, r.wd);
    }
}

TEST(DateConvert, LayoutsByCode)
{
    // A value, its layout code, the wanted code and the result. Fields the source lacks become 1:
    // 319 in layout 3 is March 2019 and gives 20190301, 2019 in layout 7 gives 20190101. Leading
    // zeros vanish because the values are plain integers. Layout 12 counts days, so 43539 - 43465
    // = 74 days after 1 January is 16 March; it works as a source, while asking for it as a target
    // gives 0, as do codes outside the range.
    struct Row {
        int64_t v;
        int from, to;
        int64_t want;
    } rows[] = {
        {1905, 5, 2, 20190501},       {7105, 5, 2, 19710501},     {7005, 5, 2, 20700501},
        {20190501, 2, 5, 1905},       {20190315, 2, 1, 31915},    {31915, 1, 2, 20190315},
        {20190315, 2, 3, 319},        {319, 3, 2, 20190301},      {20190315, 2, 4, 31519},
        {31519, 4, 6, 3152019},       {3152019, 6, 2, 20190315},  {20190315, 2, 7, 2019},
        {2019, 7, 2, 20190101},       {19, 8, 2, 20190101},       {20190315, 2, 8, 19},
        {20190315, 2, 9, 201903},     {201903, 9, 2, 20190301},   {20190315, 2, 10, 190315},
        {190315, 10, 2, 20190315},    {20190315, 2, 11, 32019},   {32019, 11, 2, 20190301},
        {43465, 12, 2, 20190101},     {43539, 12, 4, 31619},      {20190315, 2, 12, 0},
        {20190315, 0, 2, 0},          {20190315, 2, 0, 0},        {20190315, 13, 2, 0},
        {20190315, -1, 2, 0},
        // Fields far outside every layout: a number that fits is kept
        // (python3 with unbounded integers), one past 64 bits gives 0.
        {INT64_MAX, 2, 5, 7758},      {1234567890123, 5, 2, 123456808012301},
        {INT64_MAX, 8, 2, 0},         {INT64_MAX, 3, 6, 0},       {INT64_MIN, 7, 2, 0},
        {INT64_MAX, 12, 2, 0},        {INT64_MIN, 12, 4, 0},
    };
    // Fields are not range checked on the way. For 1234567890123 in layout 5 the month is 23 and
    // the year part 12345678901, which is above 70, so 1900 is added: 12345680801 followed by
    // 2301.
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.v << " from " << r.from << " to " << r.to);
        EXPECT_EQ(norvasys_date_convert(r.v, r.from, r.to), r.want);
    }
    // The name table is indexed by the layout codes used above, and its entry for 12 is null, so a
    // caller printing a name has to check for that. The month tables are indexed by month number,
    // with December at 12.
    EXPECT_STREQ(date_types[2], "YYYYMMDD");
    EXPECT_STREQ(date_types[11], "MMYYYY");
    EXPECT_EQ(date_types[12], nullptr);
    EXPECT_STREQ(cap_mons[12], "DEC");
    EXPECT_STREQ(mons[3], "Mar");
}

// Counts the reports and keeps the text of the latest one.
struct CdateErr {
    int calls = 0;
    std::string msg;
};

// Returns to the parser instead of jumping away, so the tests can also see the 0 that
// norvasys_cdate gives after a report.
void record_cdate_error(void *ctx, const char *msg, NORVASYS_ERRFCN)
{
    CdateErr *ep = static_cast<CdateErr *>(ctx);
    ++ep->calls;
    ep->msg = msg;
}

TEST(Cdate, GoodAndBadTexts)
{
    CdateErr err;
    // Initialised by position: the error callback first, then the context handed back to it.
    NORVASYS sys = {record_cdate_error, &err, nullptr};

    // Month names match in any case, and one dash at either end is ignored, so -1-JAN-2019 is the
    // first of January and not a negative day. The day is checked against 31 whatever the month,
    // which lets 31-FEB-2019 through. Years run from 1900 to 3000.
    struct Good {
        const char *text;
        int64_t want;
    } goods[] = {
        {"1-jan-2019", 20190101},  {"01-JAN-2019", 20190101}, {"31-FEB-2019", 20190231},
        {"15-Mar-1900", 19000315}, {"-1-JAN-2019", 20190101}, {"1-JAN-2019-", 20190101},
        {"31-dec-3000", 30001231},
    };
    for (const Good &g : goods) {
        SCOPED_TRACE(g.text);
        EXPECT_EQ(norvasys_cdate(g.text, &sys, nullptr), g.want);
    }
    EXPECT_EQ(err.calls, 0);

    // The second text is what the message quotes: at most 11 characters, the length of a full
    // DD-MON-YYYY.
    struct Bad {
        const char *text, *shown;
    } bads[] = {
        {"1-JAN-19", "1-JAN-19"},                // two-digit year
        {"1-JANUARY-2019", "1-JANUARY-2"},      // too long: first 11 characters
        {"1-JAN-3001", "1-JAN-3001"},
        {"1-JAN-1899", "1-JAN-1899"},
        {"1--JAN-2019", "1--JAN-2019"},          // empty month
        {"1-13-2019", "1-13-2019"},              // month 13
        {"32-JAN-2019", "32-JAN-2019"},          // day 32
        {"0-JAN-2019", "0-JAN-2019"},
        {"", ""},                                // empty
        {"1a-JAN-2019", "1a-JAN-2019"},          // non-digits
        {"1-JAN-2O19", "1-JAN-2O19"},
        {" 1-JAN-2019", " 1-JAN-2019"},
        {"1-JAN", "1-JAN"},                      // missing year
        {"1-JAN-2019-5", "1-JAN-2019-"},         // a fourth token
        {"1-\?\?\?-2019", "1-\?\?\?-2019"}, // no month named "???"
        {"--", "--"},
        {"12345678901", "12345678901"}, // a day of eleven digits is no int
        {"9999999999-", "9999999999-"},
    };
    for (const Bad &b : bads) {
        SCOPED_TRACE(b.text);
        // Cleared for each row, so the count of 1 means this text alone was reported, and reported
        // once.
        err = CdateErr();
        EXPECT_EQ(norvasys_cdate(b.text, &sys, nullptr), 0);
        EXPECT_EQ(err.calls, 1);
        EXPECT_EQ(err.msg, std::string("Bad CDATE string: ") + b.shown);
    }
    err = CdateErr();
    // A null text is handled like an empty one: a report with nothing quoted and a result of 0.
    EXPECT_EQ(norvasys_cdate(nullptr, &sys, nullptr), 0);
    EXPECT_EQ(err.msg, "Bad CDATE string: ");
}

// Today's date under a fixed clock in UTC; the fixture puts the clock and
// TZ back.
time_t gFixedNow;
time_t fixed_now(void) { return gFixedNow; }
// The value time() returns when the clock cannot be read.
time_t broken_now(void) { return (time_t)-1; }

class TodayTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied into a string before setenv, which may invalidate the pointer from
        // getenv.
        const char *tz = getenv("TZ");
        had_tz_ = tz != nullptr;
        if (tz) saved_tz_ = tz;
        setenv("TZ", "UTC", 1);
        // Makes the C library read the changed TZ now; not every local time function is required
        // to do so itself.
        tzset();
        saved_clock_ = norvasys_set_now(fixed_now);
    }
    void TearDown() override
    {
        norvasys_set_now(saved_clock_);
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    NORVASYS_NOWFCN saved_clock_ = nullptr;
    // Keeps an unset TZ apart from an empty one, since TearDown must unset the first and restore
    // the second.
    bool had_tz_ = false;
    std::string saved_tz_;
};

TEST_F(TodayTest, ClockTextsAndToday)
{
    // python3: calendar.timegm((2019, 3, 15, 13, 34, 56, 0, 0, 0)) == 1552656896, a Friday.
    gFixedNow = 1552656896;
    // Room for the long text: 24 visible characters, the newline and the closing null.
    char buf[26];
    EXPECT_STREQ(time_msg(0, buf), "Fri Mar 15 13:34:56 2019\n");
    EXPECT_EQ(strlen(buf), 25u);
    EXPECT_STREQ(time_msg(1, buf), "Mar 15 19");
    EXPECT_EQ(today_yyyymmdd(), 20190315);
    int m = 0, d = 0, y = 0;
    // The four-digit year is the return value; month and day come back through the pointers.
    EXPECT_EQ(time_use(&m, &d, &y), 2019);
    EXPECT_EQ(m, 3);
    EXPECT_EQ(d, 15);

    // calendar.timegm((2019, 3, 5, 0, 0, 0, 0, 0, 0)) == 1551744000, a Tuesday.
    gFixedNow = 1551744000;
    // A one-digit day is padded with a space, not a zero. today_yyyymmdd has to cope with that
    // padding too, as it reads the short text.
    EXPECT_STREQ(time_msg(0, buf), "Tue Mar  5 00:00:00 2019\n");
    EXPECT_STREQ(time_msg(1, buf), "Mar  5 19");
    EXPECT_EQ(today_yyyymmdd(), 20190305);

    // The short text carries two year digits: 2071 reads back as 1971.
    gFixedNow = 3187382400; // 2071-01-02
    EXPECT_EQ(today_yyyymmdd(), 19710102);
}

TEST_F(TodayTest, UnreadableClockLeavesTheBuffer)
{
    // TearDown restores the clock saved in SetUp, so replacing it a second time here leaves
    // nothing behind.
    norvasys_set_now(broken_now);
    char buf[26] = "unchanged";
    EXPECT_STREQ(time_msg(0, buf), "unchanged");
    EXPECT_STREQ(time_msg(1, buf), "unchanged");
}

} // namespace
