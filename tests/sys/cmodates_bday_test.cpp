// The 30/360 calendar on YYYYMMDD dates, the day-number conversions and
// the date formatter.
#include <gtest/gtest.h>

#include <cstring>

#include "sys/cmodates.h"
#include "sys/compdate.h"

namespace {

TEST(Standard30360, AddDays)
{
    // A start on day 31, or on the last day of February when feb is set, counts as day 30:
    // 20190131 + 1 is 30 + 1 = 31, which is 1 February. Each month has 30 days, so 20190115 + 45
    // gives the 30th of February.
    struct Row {
        int64_t date;
        int n, feb;
        int64_t want;
    } rows[] = {
        {20190131, 1, 1, 20190201}, {20200228, 1, 1, 20200229}, {20190228, 1, 1, 20190301},
        {20190228, 1, 0, 20190229}, // without the February flag 28 February is no month end
        {20190115, 45, 1, 20190230}, {20190131, -1, 1, 20190129}, {20190115, -15, 1, 20181230},
        {20191215, 30, 1, 20200115}, {20190115, 0, 1, 20190115},  {20190130, -30, 1, 20181230},
        {20190101, -1, 1, 20181230}, {20190131, 360, 1, 20200130}, {20190115, -3600, 1, 20090115},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.date << " + " << r.n << " feb " << r.feb);
        EXPECT_EQ(add_yyyymmdd_standard(r.date, r.n, r.feb, 1, nullptr, nullptr, nullptr), r.want);
    }
    // With the fourth argument 0 the date is read from y, m and d and stepped in place; the first
    // argument comes back unchanged.
    int y = 2019, m = 1, d = 31;
    EXPECT_EQ(add_yyyymmdd_standard(12345, 1, 1, 0, &y, &m, &d), 12345); // triple mode
    EXPECT_EQ(y, 2019);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(d, 1);
    // The valid variant cuts a day that the month lacks to its last one: 30 February becomes the
    // 28th, or the 29th in 2020.
    EXPECT_EQ(add_yyyymmdd_valid(20190115, 45), 20190228);
    EXPECT_EQ(add_yyyymmdd_valid(20200115, 45), 20200229);
}

TEST(Standard30360, DiffDays)
{
    struct Row {
        int64_t from, to;
        int want;
    } rows[] = {
        {20190131, 20190331, 60}, {20190228, 20190331, 30}, {20190228, 20190301, 1}, {20200228, 20200301, 3},
        {20200229, 20200331, 30}, {20190130, 20190331, 60}, {20190129, 20190331, 62}, {20190115, 20200115, 360},
        {20190115, 20190115, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.from << " to " << r.to);
        EXPECT_EQ(diff_yyyymmdd(r.to, r.from), r.want);
        // Swapping the dates must only change the sign. Applying the day rules to the swapped pair
        // as it stands would turn 31 March to 29 January into -60 + 29 - 30 = -61, not -62.
        EXPECT_EQ(diff_yyyymmdd(r.from, r.to), -r.want);
    }
}

TEST(JulianConversion, ValidDatesOnlyAndRoundTrip)
{
    EXPECT_EQ(conv_yyyymmdd_to_julian(20190101), 43465); // python3
    EXPECT_EQ(conv_yyyymmdd_to_julian(19700101), 25568);
    // 0 marks a date that is refused, be it malformed or outside 1970 to 2199. The inverse reaches
    // further back, as day 1 below shows.
    EXPECT_EQ(conv_yyyymmdd_to_julian(19691231), 0);
    EXPECT_EQ(conv_yyyymmdd_to_julian(22000101), 0);
    EXPECT_EQ(conv_yyyymmdd_to_julian(20191301), 0); // month 13
    EXPECT_EQ(conv_yyyymmdd_to_julian(20190132), 0); // day 32
    EXPECT_EQ(conv_julian_to_yyyymmdd(43465), 20190101);
    EXPECT_EQ(conv_julian_to_yyyymmdd(1), 19000101);

    const int64_t dates[] = {20190101, 20191301, 20000229};
    long juls[3] = {-1, -1, -1};
    // The result counts the entries handled, not the valid ones: month 13 still counts and leaves
    // 0 in its slot. An empty count or a null array gives 0.
    EXPECT_EQ(conv_vyyyymmdd_to_vjulian(3, dates, juls), 3);
    EXPECT_EQ(juls[0], 43465);
    EXPECT_EQ(juls[1], 0);
    EXPECT_EQ(juls[2], 36584);
    EXPECT_EQ(conv_vyyyymmdd_to_vjulian(0, dates, juls), 0);
    EXPECT_EQ(conv_vyyyymmdd_to_vjulian(3, nullptr, juls), 0);
    EXPECT_EQ(conv_vyyyymmdd_to_vjulian(3, dates, nullptr), 0);

    // Every valid date of 1970..2199 and back, one day apart.
    long prev = conv_yyyymmdd_to_julian(19700101) - 1;
    for (int y = 1970; y <= 2199; ++y)
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= norva_days_in_month(m, y); ++d) {
                const int64_t date = (int64_t)y * 10000 + m * 100 + d;
                const long j = conv_yyyymmdd_to_julian(date);
                // Comparing with the day before finds gaps and repeats that a round trip alone
                // could miss.
                ASSERT_EQ(j, prev + 1) << date;
                ASSERT_EQ(conv_julian_to_yyyymmdd(j), date);
                prev = j;
            }
}

TEST(FmtYyyymmdd, Formats)
{
    struct Row {
        int64_t date;
        int format;
        const char *want;
    } rows[] = {
        {20190315, 0, "20190315"},   {20190315, 1, "March 15, 2019"}, {20190315, 2, "Mar 15, 19"},
        {20190315, 3, "Mar 19"},     {20190315, 4, "Mar19"},          {20190315, 5, " 3/19"},
        {20190315, 6, "1903"},       {20190315, 7, "15-Mar-19"},      {20190315, 8, "15-Mar-2019"},
        {19990315, 8, "15-Mar-99"},  {20190315, 9, "03/15/19"},       {20190315, 10, "03/15/2019"},
        {20190905, 1, "September 5, 2019"}, {20051205, 7, "05-Dec-05"}, {20191315, 1, "??? 15, 2019"},
        {20191315, 5, " 0/19"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.date << " format " << r.format);
        char buf[FMT_YYYYMMDD_BUFSIZE];
        EXPECT_STREQ(fmt_yyyymmdd(buf, r.date, r.format), r.want);
    }
    // A format number outside the known ones must leave the buffer as it was and still return it,
    // so the old text serves as the marker.
    char buf[FMT_YYYYMMDD_BUFSIZE] = "kept";
    EXPECT_STREQ(fmt_yyyymmdd(buf, 20190315, 11), "kept");
    EXPECT_STREQ(fmt_yyyymmdd(buf, 20190315, -1), "kept");
}

} // namespace
