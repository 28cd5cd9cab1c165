// The business-day test and methods with small centres built in memory,
// the deal-level adjustment and the deal's day-count methods.
//
// Weekdays are python3's datetime (date(...).strftime('%a')): in 2019,
// 1 Jan Tue, 15 Mar Fri, 16 Mar Sat, 18 Mar Mon, 29 Mar Fri, 30 Mar Sat,
// 31 Mar Sun, 1 Apr Mon, 30 May Thu, 31 May Fri, 1 Jun Sat, 30 Aug Fri,
// 31 Aug Sat, 2 Sep Mon; 1974-12-28 Sat, 1974-12-30 Mon, 1975-12-27 Sat,
// 1970-01-03 Sat, 1970-01-05 Mon, 2174-12-31 Sat, 2175-01-02 Mon,
// 2300-07-04 Wed, 2028-03-17 Fri, 2020-03-17 Tue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "engine/reftab/cmodates_deal.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "sys/cmodates.h"
#include "sys/compdate.h"

namespace {

// A business centre built in memory: the ascending list with its end
// entry, and the month-day filter bits by year mod 8.
struct Centre {
    std::vector<int64_t> hols;
    BDCENTER c;

    Centre(std::initializer_list<int64_t> dates) : hols(dates)
    {
        memset(&c, 0, sizeof c);
        std::sort(hols.begin(), hols.end());
        c.bdcenter_nholidays = (int)hols.size();
        for (int64_t h : hols) c.bdcenter_daymap[(h / 100 % 100) * 32 + h % 100] |= (unsigned char)(1 << (h / 10000 % 8));
        hols.push_back(BDCENTER_HOLIDAY_END);
        c.bdcenter_holidays = hols.data();
    }
};

BUSINESSDAY rule(int method, int n = 0, BDCENTER *bdcp = nullptr)
{
    BUSINESSDAY b;
    memset(&b, 0, sizeof b);
    b.bday_method = (signed char)method;
    b.bday_ndays = n;
    b.bday_bdcp = bdcp;
    return b;
}

TEST(CheckBusinessDay, WeekendsHolidaysAndTheHint)
{
    Centre ny({20190101, 20190318, 20190527, 20190704, 20190902, 20191225, 20200317});
    int hint = 0;
    EXPECT_EQ(check_business_day(2019, 3, 16, nullptr, nullptr), 0); // Saturday
    EXPECT_EQ(check_business_day(2019, 3, 17, &ny.c, &hint), 0);     // Sunday
    EXPECT_EQ(check_business_day(2019, 3, 18, nullptr, nullptr), 1);
    EXPECT_EQ(check_business_day(2019, 3, 18, &ny.c, &hint), 0);
    EXPECT_EQ(hint, 0); // found at index 1: the hint is the index before it
    EXPECT_EQ(check_business_day(2019, 3, 19, &ny.c, &hint), 1);
    // 17 March 2028 shares its filter bit with 17 March 2020 (both years
    // mod 8 are 4), so the list is searched: no holiday.
    EXPECT_EQ(check_business_day(2028, 3, 17, &ny.c, &hint), 1);
    EXPECT_EQ(check_business_day(2020, 3, 17, &ny.c, &hint), 0);

    // Stepping through 2019 with one hint, from stale hints too, gives the
    // same answers as looking each day up in the list.
    for (int start_hint : {0, -5, 3, 99}) {
        SCOPED_TRACE(start_hint);
        hint = start_hint;
        for (long j = conv_yyyymmdd_to_julian(20190101); j <= conv_yyyymmdd_to_julian(20191231); ++j) {
            const int64_t date = conv_julian_to_yyyymmdd(j);
            const int wd = norva_dayweek(j);
            const bool holiday = std::find(ny.hols.begin(), ny.hols.end() - 1, date) != ny.hols.end() - 1;
            const int want = (wd == 0 || wd == 6 || holiday) ? 0 : 1;
            ASSERT_EQ(check_business_day((int)(date / 10000), (int)(date / 100 % 100), (int)(date % 100), &ny.c, &hint),
                      want)
                << date;
            ASSERT_GE(hint, -1);
            ASSERT_LE(hint, ny.c.bdcenter_nholidays);
        }
    }

    // A centre whose list is missing never reads one, whatever its count
    // and filter say.
    BDCENTER empty;
    memset(&empty, 0, sizeof empty);
    memset(empty.bdcenter_daymap, 0xFF, sizeof empty.bdcenter_daymap);
    empty.bdcenter_nholidays = 5;
    EXPECT_EQ(check_business_day(2019, 3, 18, &empty, nullptr), 1);
}

TEST(AdjustBday, MethodsWithoutHolidays)
{
    struct Row {
        int method, n;
        int64_t date, want;
    } rows[] = {
        {BDAY_NONE, 0, 20190316, 20190316},
        {BDAY_NONE, 0, 20190231, 20190228}, // the day is capped first
        {BDAY_FOLLOWING, 0, 20190316, 20190318},
        {BDAY_FOLLOWING, 0, 20190315, 20190315},
        {BDAY_PRECEDING, 0, 20190317, 20190315},
        {BDAY_MFOLLOWING, 0, 20190316, 20190318},
        {BDAY_MFOLLOWING, 0, 20190330, 20190329}, // would leave March
        {BDAY_MFOLLOWING, 0, 20190831, 20190830},
        {BDAY_MFEOM, 0, 20190305, 20190329},
        {BDAY_PREV_EOM, 0, 20190305, 20190228},
        {BDAY_ABSOLUTE, 3, 20190320, 20190305},
        {BDAY_ABSOLUTE, 1, 20190620, 20190603},
        {BDAY_ABSOLUTE, 0, 20190320, 20190320},
        {BDAY_OFFSET, 2, 20190315, 20190319},
        {BDAY_OFFSET, -1, 20190318, 20190315},
        {BDAY_OFFSET, 1, 20190316, 20190318}, // Saturday + 1 is Monday here
        {BDAY_OFFSET, 0, 20190316, 20190316},
        {BDAY_CD_OFFSET, 3, 20190329, 20190401},
        {BDAY_CD_OFFSET, -3, 20190401, 20190329},
        {BDAY_CD_OFFSET_30360, 3, 20190228, 20190301},
        {BDAY_CD_OFFSET_30360, 1, 20190231, 20190301}, // not capped first
        {BDAY_EOM_NONE, 0, 20190305, 20190331},
        {BDAY_EOM_FOLLOWING, 0, 20190305, 20190401},
        {BDAY_FOLLOWING_OFFSET, 1, 20190316, 20190319},
        {BDAY_FOLLOWING_OFFSET, -1, 20190316, 20190315},
        {14, 0, 20190231, 20190228}, // unknown method: day capped only
        {BDAY_FOLLOWING, 0, 20191316, 20191316}, // month 13: unchanged
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "method " << r.method << " n " << r.n << " date " << r.date);
        BUSINESSDAY b = rule(r.method, r.n);
        EXPECT_EQ(adjust_bday(r.date, &b, nullptr, -1), r.want);
    }
    EXPECT_EQ(adjust_bday(20190231, nullptr, nullptr, -1), 20190228); // no rule: NONE
}

TEST(AdjustBday, HolidaysOfTheCentre)
{
    Centre ny({20190101, 20190318, 20190531, 20190902});
    struct Row {
        int method, n;
        int64_t date, want;
    } rows[] = {
        {BDAY_FOLLOWING, 0, 20190316, 20190319}, // Monday holiday: Tuesday
        {BDAY_PRECEDING, 0, 20190902, 20190830},
        {BDAY_PRECEDING, 0, 20190319, 20190319},
        {BDAY_MFOLLOWING, 0, 20190531, 20190530}, // holiday Friday at month end
        {BDAY_MFEOM, 0, 20190505, 20190530},
        {BDAY_PREV_EOM, 0, 20190610, 20190530},
        {BDAY_ABSOLUTE, 1, 20190115, 20190102},
        {BDAY_OFFSET, 2, 20190315, 20190320},
        {BDAY_OFFSET, -1, 20190319, 20190315},
        {BDAY_EOM_FOLLOWING, 0, 20190810, 20190903},
        {BDAY_FOLLOWING_OFFSET, 1, 20190316, 20190320},
        {BDAY_CD_OFFSET, 3, 20190315, 20190318}, // calendar days: no check
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "method " << r.method << " n " << r.n << " date " << r.date);
        BUSINESSDAY b = rule(r.method, r.n, &ny.c);
        EXPECT_EQ(adjust_bday(r.date, &b, &ny.c, -1), r.want);
    }
}

TEST(AdjustBday, Combinations)
{
    Centre ny({20190318});
    BUSINESSDAY fol = rule(BDAY_FOLLOWING), pre = rule(BDAY_PRECEDING), off1 = rule(BDAY_OFFSET, 1);
    BDAY_COMP c2 = {nullptr, &pre, BDAY_COMB_LATER_OF};
    BDAY_COMP c1 = {&c2, &fol, BDAY_COMB_LATER_OF};
    BUSINESSDAY comb = rule(BDAY_COMBINATION);
    comb.bday_comps = &c1;
    EXPECT_EQ(adjust_bday(20190316, &comb, nullptr, -1), 20190318);
    c1.bdcomp_kind = c2.bdcomp_kind = BDAY_COMB_EARLIER_OF;
    EXPECT_EQ(adjust_bday(20190316, &comb, nullptr, -1), 20190315);

    // SEQ: FOLLOWING, then one business day on; the components use the
    // centre of the combined rule.
    BDAY_COMP s2 = {nullptr, &off1, BDAY_COMB_SEQ};
    BDAY_COMP s1 = {&s2, &fol, BDAY_COMB_SEQ};
    comb.bday_comps = &s1;
    EXPECT_EQ(adjust_bday(20190316, &comb, nullptr, -1), 20190319);
    EXPECT_EQ(adjust_bday(20190316, &comb, &ny.c, -1), 20190320);
    // A later LATER_OF plain date does not move the Monday.
    BUSINESSDAY none = rule(BDAY_NONE);
    BDAY_COMP l2 = {nullptr, &none, BDAY_COMB_LATER_OF};
    BDAY_COMP l1 = {&l2, &fol, BDAY_COMB_SEQ};
    comb.bday_comps = &l1;
    EXPECT_EQ(adjust_bday(20190316, &comb, nullptr, -1), 20190318);

    comb.bday_comps = nullptr;
    EXPECT_EQ(adjust_bday(20190231, &comb, nullptr, -1), 20190228);
}

TEST(AdjustBday, ForcedMethods)
{
    Centre ny({20190318});
    struct Row {
        int method, n, forced;
        int64_t date, want;
    } rows[] = {
        {BDAY_FOLLOWING, 0, BDAY_PRECEDING, 20190316, 20190315},
        {BDAY_PRECEDING, 0, BDAY_FOLLOWING, 20190316, 20190319},
        {BDAY_FOLLOWING, 0, BDAY_NONE, 20190316, 20190316},
        {BDAY_PRECEDING, 0, BDAY_OFFSET, 20190316, 20190319},           // 7 counts as FOLLOWING
        {BDAY_PRECEDING, 0, BDAY_FOLLOWING_OFFSET, 20190316, 20190319}, // so does 12
        {BDAY_FOLLOWING, 0, BDAY_PREV_EOM, 20190316, 20190319},         // 5 forces nothing
        {BDAY_FOLLOWING, 0, -3, 20190316, 20190319},
        // Methods 4..12 step on calendar days, then the forced method.
        {BDAY_OFFSET, 2, BDAY_NONE, 20190315, 20190317},
        {BDAY_OFFSET, 2, BDAY_FOLLOWING, 20190315, 20190319},
        {BDAY_OFFSET, 2, BDAY_PRECEDING, 20190315, 20190315},
        {BDAY_MFEOM, 0, BDAY_NONE, 20190305, 20190331},
        {BDAY_EOM_NONE, 0, BDAY_FOLLOWING, 20190305, 20190401},
        // 28 Feb 2019 (Thu) + 2 on 30/360 is "30 February", capped to the
        // 28th before FOLLOWING (not run on to Saturday 2 March).
        {BDAY_CD_OFFSET_30360, 2, BDAY_FOLLOWING, 20190228, 20190228},
        {BDAY_CD_OFFSET_30360, 2, BDAY_NONE, 20190228, 20190230},
        {BDAY_NONE, 0, BDAY_FOLLOWING, 20190316, 20190316},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "method " << r.method << " n " << r.n << " forced " << r.forced << " date "
                                        << r.date);
        BUSINESSDAY b = rule(r.method, r.n, &ny.c);
        EXPECT_EQ(adjust_bday(r.date, &b, &ny.c, r.forced), r.want);
    }

    // COMBINATION passes the forced method on to its components.
    BUSINESSDAY fol = rule(BDAY_FOLLOWING);
    BDAY_COMP c1 = {nullptr, &fol, BDAY_COMB_SEQ};
    BUSINESSDAY comb = rule(BDAY_COMBINATION);
    comb.bday_comps = &c1;
    EXPECT_EQ(adjust_bday(20190316, &comb, nullptr, BDAY_PRECEDING), 20190315);
}

TEST(AdjustBday, DatesOutsideTheWeekendTableYears)
{
    // Weekends outside 1975..2174 are found as well (nothing is read past
    // a table), and stepping over the last year works.
    BUSINESSDAY fol = rule(BDAY_FOLLOWING), pre = rule(BDAY_PRECEDING);
    EXPECT_EQ(adjust_bday(19741228, &fol, nullptr, -1), 19741230);
    EXPECT_EQ(adjust_bday(19700103, &fol, nullptr, -1), 19700105);
    EXPECT_EQ(adjust_bday(19700105, &pre, nullptr, -1), 19700105);
    EXPECT_EQ(adjust_bday(23000704, &fol, nullptr, -1), 23000704);
    EXPECT_EQ(adjust_bday(21741231, &fol, nullptr, -1), 21750102);
    EXPECT_EQ(adjust_bday(21750101, &pre, nullptr, -1), 21741230);
    EXPECT_EQ(adjust_bday(19000106, &fol, nullptr, -1), 19000108);

    // The deal-level adjustment leaves dates outside 1976..2174 unchanged.
    CMO deal;
    memset(&deal, 0, sizeof deal);
    EXPECT_EQ(cmo_adjust_bday(&deal, 21750101, &fol, nullptr, nullptr, nullptr), 21750101);
    EXPECT_EQ(cmo_adjust_bday(&deal, 19751231, &fol, nullptr, nullptr, nullptr), 19751231);
    EXPECT_EQ(cmo_adjust_bday(&deal, 19751227, &fol, nullptr, nullptr, nullptr), 19751227);
    EXPECT_EQ(cmo_adjust_bday(&deal, 19760103, &fol, nullptr, nullptr, nullptr), 19760105);
    EXPECT_EQ(cmo_adjust_bday(&deal, 21741231, &fol, nullptr, nullptr, nullptr), 21750102);
}

TEST(CmoAdjustBday, DealOverridesAndFlags)
{
    Centre ny({20190318});
    CMO deal;
    memset(&deal, 0, sizeof deal);
    BUSINESSDAY fol = rule(BDAY_FOLLOWING, 0, &ny.c), off = rule(BDAY_OFFSET, 2, &ny.c);
    const signed char zero = 0, one = 1, preceding = BDAY_PRECEDING, none = BDAY_NONE;

    // The rule's own centre applies.
    EXPECT_EQ(cmo_adjust_bday(&deal, 20190316, &fol, nullptr, nullptr, nullptr), 20190319);
    EXPECT_EQ(cmo_adjust_bday(nullptr, 20190316, &fol, nullptr, nullptr, nullptr), 20190319);
    EXPECT_EQ(cmo_adjust_bday(&deal, 20190316, &fol, &preceding, nullptr, nullptr), 20190315);

    // Forced NONE: the simple rules leave the date when the flag byte is 0.
    EXPECT_EQ(cmo_adjust_bday(&deal, 20190316, &fol, &none, nullptr, nullptr), 20190316);
    EXPECT_EQ(cmo_adjust_bday(&deal, 20190231, &fol, &none, &zero, nullptr), 20190231);
    EXPECT_EQ(cmo_adjust_bday(&deal, 20190231, &fol, &none, &one, nullptr), 20190228);
    EXPECT_EQ(cmo_adjust_bday(&deal, 20190315, &off, &none, nullptr, nullptr), 20190317);

    // The deal's no-business-day flag: calendar days for every rule.
    deal.cmo_no_bday_flag = 1;
    EXPECT_EQ(cmo_adjust_bday(&deal, 20190316, &fol, nullptr, nullptr, nullptr), 20190316);
    EXPECT_EQ(cmo_adjust_bday(&deal, 20190316, &fol, &preceding, &one, nullptr), 20190316);
    EXPECT_EQ(cmo_adjust_bday(&deal, 20190315, &off, &preceding, nullptr, nullptr), 20190317);
    deal.cmo_no_bday_flag = 0;

    // Without a rule a set flag byte caps the day; the second flag wins.
    EXPECT_EQ(cmo_adjust_bday(&deal, 20190231, nullptr, nullptr, nullptr, nullptr), 20190231);
    EXPECT_EQ(cmo_adjust_bday(&deal, 20190231, nullptr, nullptr, &one, nullptr), 20190228);
    EXPECT_EQ(cmo_adjust_bday(&deal, 20190231, nullptr, nullptr, &one, &zero), 20190231);
    EXPECT_EQ(cmo_adjust_bday(&deal, 20190231, nullptr, nullptr, nullptr, &one), 20190228);
}

TEST(DealDayCounts, MethodsAndRounding)
{
    struct Row {
        int method;
        int64_t from, to;
        int want;
    } rows[] = {
        // 30/360 rounded to whole months on equal days from the 28th on.
        {DAYCOUNT_30360, 20190228, 20190328, 30},
        {DAYCOUNT_30360, 20190129, 20190228, 29},
        {DAYCOUNT_30360, 20190228, 20200228, 360},
        {DAYCOUNT_30360, 20190328, 20190228, -30},
        {DAYCOUNT_30360, 20190115, 20190215, 30},
        {DAYCOUNT_30365, 20190228, 20190328, 28}, // only 30360 is rounded
        // Actual counts (python3), days above 28 capped at the month's end.
        {DAYCOUNT_ACTUAL360, 20190228, 20190331, 31},
        {DAYCOUNT_ACTUAL360, 20190231, 20190331, 31},
        {DAYCOUNT_ACTUAL365, 20200101, 20210101, 366},
        {DAYCOUNT_ACTUALACTUAL, 20190131, 20190228, 28},
        {DAYCOUNT_ACTUALCY365, 20200201, 20200301, 28},
        {DAYCOUNT_ACTUALCY360, 20200201, 20200301, 28},
        {DAYCOUNT_ACTUALCY365, 20190201, 20190301, 28},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "method " << r.method << " " << r.from << " to " << r.to);
        DAYCOUNT dc;
        memset(&dc, 0, sizeof dc);
        dc.daycount_method = (signed char)r.method;
        EXPECT_EQ(cm_daycount(nullptr, &dc, 0, r.to, r.from), r.want);
    }
    EXPECT_EQ(cmo_daycount_orig(DAYCOUNT_30360, 20190328, 20190228), 28);
    EXPECT_EQ(cmo_daycount_orig(42, 20190331, 20190131), 60);
    EXPECT_EQ(cmo_daycount_orig(DAYCOUNT_ACTUAL365, 20190331, 20190131), 59);
}

TEST(DealDayCounts, RuleChoiceAndVectors)
{
    DAYCOUNT pool, own, unset;
    memset(&pool, 0, sizeof pool);
    memset(&own, 0, sizeof own);
    memset(&unset, 0, sizeof unset);
    pool.daycount_method = DAYCOUNT_ACTUAL360;
    own.daycount_method = DAYCOUNT_30360;
    unset.daycount_method = (signed char)DAYCOUNT_UNSET;
    // 31 Jan to 31 Mar 2019: 59 actual days, 60 on 30/360.
    EXPECT_EQ(cm_daycount(nullptr, nullptr, 0, 20190331, 20190131), 60);
    EXPECT_EQ(cm_daycount(&pool, nullptr, 0, 20190331, 20190131), 59);
    EXPECT_EQ(cm_daycount(&pool, &own, 0, 20190331, 20190131), 60);
    EXPECT_EQ(cm_daycount(&pool, &unset, 0, 20190331, 20190131), 59);
    EXPECT_EQ(cm_daycount(nullptr, &unset, 0, 20190331, 20190131), 60);
    // An unset pool rule is no rule either: 30360, with its whole months
    // (28 Feb to 28 Mar 2019: 28 days on 30/360, rounded up to 30).
    EXPECT_EQ(cm_daycount(&unset, nullptr, 0, 20190328, 20190228), 30);
    EXPECT_EQ(cm_daycount(&unset, &unset, 0, 20190328, 20190228), 30);

    int methods[] = {DAYCOUNT_ACTUAL360, DAYCOUNT_ACTUAL360, DAYCOUNT_30360};
    DAYCOUNT vec;
    memset(&vec, 0, sizeof vec);
    vec.daycount_method = DAYCOUNT_VECTOR;
    vec.daycount_nvect = 2;
    vec.daycount_vmethods = methods;
    EXPECT_EQ(cm_daycount(nullptr, &vec, 1, 20190331, 20190131), 59);
    EXPECT_EQ(cm_daycount(nullptr, &vec, 2, 20190331, 20190131), 60);
    EXPECT_EQ(cm_daycount(nullptr, &vec, 50, 20190331, 20190131), 60); // the last serves later periods
    EXPECT_EQ(cm_daycount(nullptr, &vec, -1, 20190331, 20190131), 60);
    vec.daycount_vmethods = nullptr;
    EXPECT_EQ(cm_daycount(nullptr, &vec, 1, 20190331, 20190131), 60);
}

TEST(DealDayCounts, YearFractionTillNext)
{
    DAYCOUNT dc;
    memset(&dc, 0, sizeof dc);
    dc.daycount_method = DAYCOUNT_ACTUAL360;
    EXPECT_DOUBLE_EQ(cmo_frac_till_next(nullptr, 20190131, 20190331, nullptr, &dc), 59.0 / 360.0);
    dc.daycount_method = DAYCOUNT_ACTUAL365;
    EXPECT_DOUBLE_EQ(cmo_frac_till_next(nullptr, 20190131, 20190331, nullptr, &dc), 59.0 / 365.0);
    EXPECT_DOUBLE_EQ(cmo_frac_till_next(nullptr, 20190228, 20190328, nullptr, nullptr), 30.0 / 360.0);

    // Actual/actual with the day-weighted year: 15 Dec 2008 to 15 Jan 2009,
    // 17 days in 2008 and 14 in 2009: python3 31 / (17/366 + 14/365).
    CMO deal;
    memset(&deal, 0, sizeof deal);
    deal.cmo_actualactual_denom_method = CM_AADENOM_WAVG;
    dc.daycount_method = DAYCOUNT_ACTUALACTUAL;
    EXPECT_NEAR(cmo_frac_till_next(&deal, 20081215, 20090115, nullptr, &dc), 31 / 365.54770941830697, 1e-15);
}

} // namespace
