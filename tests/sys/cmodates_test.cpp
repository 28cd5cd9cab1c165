// Day numbers, day counts under the market bases, coupon stepping,
// day-number business-day searches, rate conversion and price texts.
//
// Day numbers and weekdays of known dates are python3's datetime:
// (date(y, m, d) - date(1899, 12, 31)).days and isoweekday() % 7.
#include <gtest/gtest.h>

#include <cstring>

#include "sys/cmodates.h"

namespace {

TEST(DayNumber, KnownDatesAndWeekdays)
{
    struct Row {
        int m, d, y;
        long jul;
        int wday;
    } rows[] = {
        {1, 1, 1900, 1, 1},        {2, 28, 1900, 59, 3},      {3, 1, 1900, 60, 4}, // 1900 is no leap year
        {1, 1, 1970, 25568, 4},    {2, 29, 2000, 36584, 2},   {3, 1, 2000, 36585, 3},
        {1, 1, 2019, 43465, 2},    {3, 16, 2019, 43539, 6},   {2, 28, 2100, 73108, 0},
        {3, 1, 2100, 73109, 1},    {12, 31, 2174, 100442, 6}, {12, 31, 9999, 2958464, 5},
        {1, 1, 1, -693594, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.y << "-" << r.m << "-" << r.d);
        EXPECT_EQ(norva_mdy2jul(r.m, r.d, r.y), r.jul);
        int m = 0, d = 0, y = 0;
        norva_jul2mdy(r.jul, &m, &d, &y);
        EXPECT_EQ(m, r.m);
        EXPECT_EQ(d, r.d);
        EXPECT_EQ(y, r.y);
        if (r.jul >= 0) {
            EXPECT_EQ(norva_dayweek(r.jul), r.wday);
        }
    }
    EXPECT_EQ(norva_mdy2jul(12, 31, 1899), 0);
    EXPECT_EQ(norva_mdy2jul(3, 0, 2019), norva_mdy2jul(2, 28, 2019)); // day 0: the month's eve
    EXPECT_EQ(norva_mdy2jul(2, 30, 2019), norva_mdy2jul(3, 2, 2019)); // days run on
}

TEST(DayNumber, RoundTripGrid)
{
    // Every day from 1600 to 2600: the inverse gives the date back, dates
    // advance by one calendar day, and each year has 365 or 366 days by the
    // Gregorian rule (by hand: divisible by 4 and not 100, or by 400).
    long jul = norva_mdy2jul(1, 1, 1600);
    int pm = 12, pd = 31, py = 1599;
    for (int y = 1600; y <= 2600; ++y) {
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        ASSERT_EQ(norva_mdy2jul(1, 1, y + 1) - norva_mdy2jul(1, 1, y), leap ? 366 : 365) << y;
        for (int k = 0; k < (leap ? 366 : 365); ++k, ++jul) {
            int m, d, yy;
            norva_jul2mdy(jul, &m, &d, &yy);
            ASSERT_EQ(norva_mdy2jul(m, d, yy), jul);
            const bool next_day = (yy == py && m == pm && d == pd + 1);
            const bool next_month = (yy == py && m == pm + 1 && d == 1 && pd == norva_daysmon(pm, 1, py));
            const bool next_year = (yy == py + 1 && m == 1 && d == 1 && pm == 12 && pd == 31);
            ASSERT_TRUE(next_day || next_month || next_year) << yy << "-" << m << "-" << d;
            pm = m;
            pd = d;
            py = yy;
        }
    }
}

TEST(Calendar, MonthLengthsYearLengthsAndValidity)
{
    EXPECT_EQ(norva_daysmon(2, 1, 1900), 28);
    EXPECT_EQ(norva_daysmon(2, 1, 2000), 29);
    EXPECT_EQ(norva_daysmon(2, 1, 2100), 28);
    EXPECT_EQ(norva_daysmon(2, 1, 2024), 29);
    EXPECT_EQ(norva_daysmon(2, 1, 0), 28); // years below 1 are never leap
    EXPECT_EQ(norva_daysmon(4, 1, 2019), 30);
    EXPECT_EQ(norva_daysmon(13, 1, 2019), 0);
    EXPECT_EQ(norva_daysmon(0, 1, 2019), 0);

    EXPECT_EQ(norva_daysyr(2020, 1), 360);
    EXPECT_EQ(norva_daysyr(2020, 2), 365);
    EXPECT_EQ(norva_daysyr(2020, 3), 366);
    EXPECT_EQ(norva_daysyr(2019, 9), 365);
    EXPECT_EQ(norva_daysyr(2019, 14), 366);
    EXPECT_EQ(norva_daysyr(2020, 0), 366);
    EXPECT_EQ(norva_daysyr(2020, 16), 366);
    EXPECT_EQ(norva_daysyr(0, 9), 365);

    EXPECT_EQ(norva_vaiddat(2, 29, 2020), 1);
    EXPECT_EQ(norva_vaiddat(2, 29, 2019), 0);
    EXPECT_EQ(norva_vaiddat(13, 1, 2019), 0);
    EXPECT_EQ(norva_vaiddat(1, 0, 2019), 0);
    EXPECT_EQ(norva_vaiddat(12, 31, 1899), 0);
    EXPECT_EQ(norva_vaiddat(12, 31, 2500), 1);
    EXPECT_EQ(norva_vaiddat(1, 1, 2501), 0);

    /* The same test on a YYYYMMDD number: its digits split as month, day
    ** and year, so 0 and a day past the month's end fail. */
    const struct {
        int64_t date;
        int valid;
    } ymd[] = {{20200229, 1}, {20190229, 0}, {20191301, 0}, {20190100, 0}, {18991231, 0},
               {25001231, 1}, {25010101, 0}, {20190431, 0}, {0, 0},        {99999999, 0}};
    for (const auto &r : ymd) EXPECT_EQ(norva_vaiddat_yyyymmdd(r.date), r.valid) << r.date;

    EXPECT_EQ(norva_endmont(2, 28, 2019), 1);
    EXPECT_EQ(norva_endmont(2, 28, 2020), 0);
    EXPECT_EQ(norva_endmont(4, 30, 2019), 1);
    EXPECT_EQ(norva_endmont(4, 31, 2019), 0);

    EXPECT_EQ(zday(1), 31);
    EXPECT_EQ(zday(2), 59);
    EXPECT_EQ(zday(12), 365);
    EXPECT_EQ(zday(0), 0);
    EXPECT_EQ(zday(13), 0);
}

TEST(Compare, MonthEndsCompareEqual)
{
    EXPECT_EQ(norvasys_datecmp_LT(4, 30, 2019, 4, 31, 2019), 0); // same day in a 30-day month
    EXPECT_EQ(norvasys_datecmp_LT(4, 29, 2019, 4, 31, 2019), 1);
    EXPECT_EQ(norvasys_datecmp_LT(12, 31, 2018, 1, 1, 2019), 1);
    EXPECT_EQ(norvasys_datecmp_LT(2, 1, 2019, 1, 31, 2019), 0);

    EXPECT_EQ(mbs_cmp_date(4, 31, 2019, 4, 30, 2019, MBS_CMP_EQ), 1);
    EXPECT_EQ(mbs_cmp_date(4, 31, 2019, 5, 1, 2019, MBS_CMP_LT), 1);
    EXPECT_EQ(mbs_cmp_date(5, 1, 2019, 4, 31, 2019, MBS_CMP_GE), 1);
    EXPECT_EQ(mbs_cmp_date(5, 1, 2019, 5, 1, 2019, MBS_CMP_LE), 1);
    EXPECT_EQ(mbs_cmp_date(5, 1, 2019, 5, 1, 2019, MBS_CMP_GT), 0);
    EXPECT_EQ(mbs_cmp_date(5, 1, 2019, 5, 2, 2019, MBS_CMP_NE), 1);
    EXPECT_EQ(mbs_cmp_date(5, 1, 2019, 5, 1, 2019, 87), 0);
}

TEST(DayDiff, BasesAtMonthAndFebruaryEnds)
{
    // By hand from each basis' rule (30/360: 360*dy + 30*dm + d2 - d1 after
    // the day adjustments); actual counts from python3's datetime.
    struct Row {
        int m1, d1, y1, m2, d2, y2, basis, want;
    } rows[] = {
        {1, 31, 2019, 3, 31, 2019, 1, 60},
        {1, 31, 2019, 3, 31, 2019, 7, 59},
        {1, 31, 2019, 3, 31, 2019, 10, 61}, // 31 March -> 1 April
        {1, 31, 2019, 3, 31, 2019, 4, 60},
        {2, 28, 2019, 3, 31, 2019, 1, 30}, // Feb end -> 30, then 31 -> 30
        {2, 28, 2019, 3, 31, 2019, 4, 32},
        {2, 28, 2019, 3, 31, 2019, 15, 30},
        {2, 28, 2019, 3, 31, 2019, 7, 31},
        {2, 28, 2019, 2, 28, 2020, 1, 358}, // 28 Feb 2020 is no Feb end
        {2, 28, 2019, 2, 28, 2020, 4, 360},
        {2, 28, 2019, 2, 28, 2020, 7, 365},
        {2, 28, 2019, 2, 29, 2020, 1, 360}, // both Feb ends: day 2 -> 30
        {2, 28, 2019, 2, 29, 2020, 15, 360},
        {2, 29, 2020, 3, 31, 2020, 1, 30},
        {2, 29, 2020, 3, 31, 2020, 2, 30},
        {2, 29, 2020, 3, 31, 2020, 3, 30},
        {1, 30, 2019, 3, 31, 2019, 1, 60},
        {1, 29, 2019, 3, 31, 2019, 1, 62}, // day 1 below 30: 31 stays
        {1, 1, 2019, 1, 31, 2019, 13, 30}, // 1st to month end: whole month
        {1, 1, 2019, 1, 31, 2019, 4, 29},
        {1, 1, 2019, 1, 31, 2019, 1, 30},
        {1, 2, 2019, 1, 31, 2019, 13, 28},
        {2, 1, 2020, 3, 1, 2020, 11, 28}, // 29 Feb skipped
        {2, 1, 2020, 3, 1, 2020, 7, 29},
        {2, 29, 2020, 3, 1, 2021, 11, 366}, // python: 366 actual, 29 Feb 2020 not after date 1
        {1, 1, 2019, 1, 1, 2021, 11, 730},  // python: 731 actual less 29 Feb 2020
        {1, 1, 2019, 1, 1, 2020, 9, 365},
        {1, 1, 2020, 1, 1, 2021, 12, 366},
        {1, 1, 2020, 1, 1, 2021, 14, 366},
        {3, 31, 2019, 1, 31, 2019, 1, -60},
        {3, 31, 2019, 1, 31, 2019, 7, -59},
        {1, 1, 2019, 2, 1, 2019, 0, 0},
        {1, 1, 2019, 2, 1, 2019, 16, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.y1 << "-" << r.m1 << "-" << r.d1 << " to " << r.y2 << "-" << r.m2 << "-"
                                        << r.d2 << " basis " << r.basis);
        EXPECT_EQ(norva_daydiff(r.m1, r.d1, r.y1, r.m2, r.d2, r.y2, r.basis), r.want);
    }
}

TEST(DayDiff, YearFractionsAndCouponLengths)
{
    // 30/360: half a year is 180 / 360.
    EXPECT_DOUBLE_EQ(norva_fracann(1, 15, 2019, 7, 15, 2019, 1), 0.5);
    // actual/actual: 181 days over the 365 of 15 Jul 2018 .. 15 Jul 2019.
    EXPECT_DOUBLE_EQ(norva_fracann(1, 15, 2019, 7, 15, 2019, 9), 181.0 / 365.0);
    // actual/365 fixed: year before year 2 is 2019.
    EXPECT_DOUBLE_EQ(norva_fracann(1, 1, 2020, 1, 1, 2021, 8), 366.0 / 365.0);

    EXPECT_DOUBLE_EQ(std_coup_length(2, 1, 1, 15, 2019, 7, 15, 2019, 0), 180.0);
    EXPECT_DOUBLE_EQ(std_coup_length(2, 9, 1, 15, 2019, 7, 15, 2019, 0), 181.0);
    EXPECT_DOUBLE_EQ(std_coup_length(2, 9, 1, 15, 2019, 7, 15, 2019, 1), 182.625);
    EXPECT_DOUBLE_EQ(std_coup_length(4, 8, 1, 15, 2019, 7, 15, 2019, 1), 91.25);

    EXPECT_EQ(norva_day31fx(1, 31, 2019, 1), 30);
    EXPECT_EQ(norva_day31fx(1, 31, 2019, 13), 30);
    EXPECT_EQ(norva_day31fx(1, 31, 2019, 7), 31);
    EXPECT_EQ(norva_day31fx(1, 31, 1900, 1), 31);
    EXPECT_EQ(norva_day31fx(0, 31, 2019, 1), 31);
}

TEST(MdyConversion, ThroughWholeDays)
{
    MDY_CONVERSION c = mdy_conversion(0, 1, 1, 1.0); // one year on 30/360 is 12 months
    EXPECT_DOUBLE_EQ(c.mdyconv_value, 12.0);
    EXPECT_DOUBLE_EQ(c.mdyconv_daysyr, 360.0);
    c = mdy_conversion(1, 1, 2, 1.0); // one month: 30 days
    EXPECT_DOUBLE_EQ(c.mdyconv_value, 30.0);
    c = mdy_conversion(2, 9, 0, 73.0); // actual: year 0 has 365 days
    EXPECT_DOUBLE_EQ(c.mdyconv_value, 0.2);
    EXPECT_DOUBLE_EQ(c.mdyconv_daysyr, 365.0);
    c = mdy_conversion(2, 1, 2, 10.5); // 10.5 + 0.499 is cut to 10
    EXPECT_DOUBLE_EQ(c.mdyconv_value, 10.0);
    c = mdy_conversion(2, 1, 2, 10.51);
    EXPECT_DOUBLE_EQ(c.mdyconv_value, 11.0);
}

TEST(AddDays, ByBasisDays)
{
    // 30/360 from 31 Jan 2019: 28 Feb counts 28, 1 Mar counts 31; 30 is
    // jumped over, so the result is the day before the jump.
    EXPECT_EQ(norva_adddays(1, 31, 2019, 30, 1), norva_mdy2jul(2, 28, 2019));
    EXPECT_EQ(norva_adddays(1, 15, 2019, 30, 1), norva_mdy2jul(2, 15, 2019));
    EXPECT_EQ(norva_adddays(1, 15, 2019, 30, 7), norva_mdy2jul(2, 14, 2019));
    EXPECT_EQ(norva_adddays(1, 15, 2019, 0, 7), norva_mdy2jul(1, 15, 2019));
    // Back from 1 Mar 2019: 28 Feb counts -3, past -1: the date reached.
    EXPECT_EQ(norva_adddays(3, 1, 2019, -1, 1), norva_mdy2jul(2, 28, 2019));
    EXPECT_EQ(norva_adddays(3, 1, 2019, -1, 7), norva_mdy2jul(2, 28, 2019));
    EXPECT_EQ(norva_adddays(2, 30, 2019, 1, 7), 0);   // invalid start
    EXPECT_EQ(norva_adddays(12, 31, 2500, 1, 7), 0);  // leaves the valid range
    EXPECT_EQ(norva_adddays(1, 2, 1900, -5, 7), 0);
}

TEST(Coupons, StepByFrequency)
{
    struct Row {
        int m, d, y, freq, eom, pay, dir; // dir 1 inccoup, -1 deccoup
        int wm, wd, wy;
    } rows[] = {
        {8, 31, 2019, 2, 0, 0, 1, 2, 29, 2020},
        {8, 31, 2019, 2, 1, 0, 1, 2, 29, 2020},   // 31 does not fit
        {4, 30, 2019, 12, 0, 0, 1, 5, 31, 2019},  // month end kept with flag 0
        {4, 30, 2019, 12, 1, 0, 1, 5, 30, 2019},
        {5, 15, 2019, 12, 0, 31, 1, 6, 30, 2019}, // pay day 31 capped
        {5, 15, 2019, 12, 0, 20, 1, 6, 20, 2019},
        {11, 15, 2019, 4, 0, 0, 1, 2, 15, 2020},
        {2, 15, 2020, 4, 0, 0, -1, 11, 15, 2019},
        {2, 29, 2020, 1, 1, 0, 1, 2, 28, 2021},
        {2, 28, 2019, 1, 0, 0, 1, 2, 29, 2020}, // month end kept: 29 Feb
        {3, 1, 2019, 24, 0, 0, 1, 3, 16, 2019}, // half of 31 days is 15
        {2, 1, 2019, 52, 0, 0, 1, 2, 8, 2019},  // quarter of 28 is 7
        {3, 1, 2019, 365, 0, 0, -1, 2, 28, 2019},
        {3, 1, 2019, 5, 0, 0, -1, 0, 0, 0},
        {3, 1, 2019, 0, 0, 0, 1, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.y << "-" << r.m << "-" << r.d << " freq " << r.freq << " eom " << r.eom
                                        << " pay " << r.pay << " dir " << r.dir);
        int m = r.m, d = r.d, y = r.y;
        if (r.dir > 0)
            norva_inccoup(&m, &d, &y, r.freq, r.eom, r.pay);
        else
            norva_deccoup(&m, &d, &y, r.freq, r.eom, r.pay);
        EXPECT_EQ(m, r.wm);
        EXPECT_EQ(d, r.wd);
        EXPECT_EQ(y, r.wy);
    }
}

TEST(DayNumberBusinessDays, SaturdayFlagAndHolidays)
{
    // March 2019: Sat 16, Sun 17, Mon 18 (weekdays by python3).
    const long mon18 = norva_mdy2jul(3, 18, 2019);
    const long hols[] = {norva_mdy2jul(1, 1, 2019), mon18};
    EXPECT_EQ(date_of_next_bday(3, 16, 2019, 0, nullptr, 0), mon18);
    EXPECT_EQ(date_of_next_bday(3, 16, 2019, 0, nullptr, 1), norva_mdy2jul(3, 16, 2019));
    EXPECT_EQ(date_of_next_bday(3, 16, 2019, 2, hols, 0), mon18 + 1);
    EXPECT_EQ(date_of_prev_bday(3, 17, 2019, 0, nullptr, 0), norva_mdy2jul(3, 15, 2019));
    EXPECT_EQ(date_of_prev_bday(3, 17, 2019, 0, nullptr, 1), norva_mdy2jul(3, 16, 2019));
    EXPECT_EQ(date_of_prev_bday(3, 18, 2019, 2, hols, 0), norva_mdy2jul(3, 15, 2019));

    // 1 Jan 2019 (Tuesday) is a holiday; June 2019 begins on a Saturday.
    EXPECT_EQ(first_bday_of_month(1, 2019, 2, hols, 0), 2);
    EXPECT_EQ(first_bday_of_month(6, 2019, 0, nullptr, 0), 3);
    EXPECT_EQ(first_bday_of_month(6, 2019, 0, nullptr, 1), 1);

    // Forward: rolled first, then n further (Saturday + 1 is Tuesday).
    EXPECT_EQ(add_n_bdays_date(3, 16, 2019, 1, 0, nullptr, 0), norva_mdy2jul(3, 19, 2019));
    EXPECT_EQ(add_n_bdays_date(3, 15, 2019, 1, 0, nullptr, 0), mon18);
    EXPECT_EQ(add_n_bdays_date(3, 15, 2019, 1, 2, hols, 0), mon18 + 1);
    EXPECT_EQ(add_n_bdays_date(3, 15, 2019, 5, 0, nullptr, 0), norva_mdy2jul(3, 22, 2019));
    // Backward from Saturday: the Friday before.
    EXPECT_EQ(add_n_bdays_date(3, 16, 2019, -1, 0, nullptr, 0), norva_mdy2jul(3, 15, 2019));
    EXPECT_EQ(add_n_bdays_date(3, 17, 2019, -1, 0, nullptr, 0), norva_mdy2jul(3, 15, 2019));
    EXPECT_EQ(add_n_bdays_date(3, 19, 2019, -1, 2, hols, 0), norva_mdy2jul(3, 15, 2019));
    EXPECT_EQ(add_n_bdays_date(3, 16, 2019, 0, 0, nullptr, 0), norva_mdy2jul(3, 16, 2019));
}

TEST(DayNumberBusinessDays, SearchEndsAfterAYear)
{
    // Every day of a year a holiday: the search returns the date a year on.
    std::vector<long> hols;
    for (long j = norva_mdy2jul(1, 1, 2019); j <= norva_mdy2jul(1, 1, 2020); ++j) hols.push_back(j);
    EXPECT_EQ(date_of_next_bday(1, 1, 2019, (int)hols.size(), hols.data(), 1), norva_mdy2jul(1, 1, 2020));
    EXPECT_EQ(date_of_prev_bday(1, 1, 2020, (int)hols.size(), hols.data(), 1), norva_mdy2jul(1, 1, 2019));
}

TEST(TotReturn, ConversionsAndBadInput)
{
    // Equal dates: 0; date 1 after date 2 or an invalid date: 9999999.
    EXPECT_EQ(tot_return__eq(2, 2, 2, 8, 8, 1, 1, 2019, 1, 1, 2019, 5.0), 0.0);
    EXPECT_EQ(tot_return__eq(2, 2, 2, 8, 8, 1, 2, 2019, 1, 1, 2019, 5.0), 9999999.0);
    EXPECT_EQ(tot_return__eq(2, 2, 2, 8, 8, 2, 30, 2019, 3, 1, 2019, 5.0), 9999999.0);
    EXPECT_EQ(tot_return__eq(1, 2, 0, 8, 8, 1, 1, 2019, 1, 1, 2020, 5.0), 9999999.0);
    EXPECT_EQ(tot_return__eq(2, 3, -1, 8, 8, 1, 1, 2019, 1, 1, 2020, 5.0), 9999999.0);

    // Simple to simple over a year of the same basis: unchanged.
    EXPECT_DOUBLE_EQ(tot_return__eq(2, 2, 2, 8, 8, 1, 1, 2019, 1, 1, 2020, 5.0), 5.0);
    // Simple 5% act/365 over 365 days into semiannual compounding:
    // python3: 200 * (1.05 ** 0.5 - 1) = 4.939015319191986.
    EXPECT_NEAR(tot_return__eq(2, 1, 2, 8, 8, 1, 1, 2019, 1, 1, 2020, 5.0), 4.939015319191986, 1e-12);
    // And back: compound 4.939015...% semiannual is 5% simple.
    EXPECT_NEAR(tot_return__eq(1, 2, 2, 8, 8, 1, 1, 2019, 1, 1, 2020, 4.939015319191986), 5.0, 1e-12);
    // Simple per period (kind 3) with f = 2 over 180/360 days: 5 * 0.5 /
    // (180 / 180) * 2 = 5.
    EXPECT_DOUBLE_EQ(tot_return__eq(2, 3, 2, 1, 1, 1, 15, 2019, 7, 15, 2019, 5.0), 5.0);
    // Other kinds pass the rate through.
    EXPECT_DOUBLE_EQ(tot_return__eq(0, 0, 2, 1, 1, 1, 15, 2019, 7, 15, 2019, 5.0), 5.0);
    // A compound base that is not positive: -100 total, bracket -1.
    EXPECT_DOUBLE_EQ(tot_return__eq(1, 2, 1, 8, 8, 1, 1, 2019, 1, 1, 2020, -100.0), -100.0);
}

TEST(PriceFormat, PointsAndTicks)
{
    struct Row {
        int denom;
        double price;
        const char *want;
    } rows[] = {
        {32, 99.5, "99-16"},
        {-32, 99.0 + 33.0 / 64.0, "99-16+"},
        {-32, 99.5, "99-16 "},
        {32, -0.25, "-0-08"},
        {32, -1.25, "-1-08"},
        {32, 100.0, "100-00"},
        {32, 99.0 + 31.9 / 32.0, "100-00"}, // half a tick rounds up
        {8, 101.375, "101-03"},
        {-32, 0.0, "0-00 "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.denom << " " << r.price);
        char buf[PRICE_FORMAT_BUFSIZE];
        EXPECT_STREQ(price_format(r.denom, buf, r.price), r.want);
    }
    char buf[PRICE_FORMAT_BUFSIZE];
    price_format(32, buf, 1e300); // cut, terminated
    EXPECT_EQ(strlen(buf), (size_t)PRICE_FORMAT_BUFSIZE - 1);
}

TEST(SmallRoutines, WeightsAbsoluteAndDateText)
{
    const double x[] = {1, 2, 3}, w[] = {1, 1, 2}, w2[] = {2, 1, 0};
    EXPECT_DOUBLE_EQ(wtavg(3, x, w, nullptr), 9.0 / 4.0);
    EXPECT_DOUBLE_EQ(wtavg(3, x, w, w2), 4.0 / 3.0);
    EXPECT_DOUBLE_EQ(wtavg(1, x, nullptr, nullptr), 1.0);
    EXPECT_EQ(win_fabs(-2.5), 2.5);

    int a = -1, b = -1, c = -1;
    buff2date("03/15/2019", &a, &b, &c);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 15);
    EXPECT_EQ(c, 2019);
    buff2date(" 2019 / /7 1", &a, &b, &c);
    EXPECT_EQ(a, 2019);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(c, 1);
    a = b = c = -1;
    buff2date("", &a, &b, &c);
    buff2date(nullptr, &a, &b, &c);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(c, -1);
}

} // namespace
