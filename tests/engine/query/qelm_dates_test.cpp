// The interface's date helpers: plain arithmetic, day counts, year
// fractions and the argument checks of the deal-free adjustment.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/thin_open.h"

namespace {

TEST(QelmDates, PlainHelpers)
{
    char buf[32] = "";
    EXPECT_STREQ(qelm_YyyyMmDd_seqno(20190215, buf), "1902");
    EXPECT_EQ(qelm_YyyyMmDd_ddset(20190215, 31), 20190231);
    // A "date" whose day cannot be set within a long is no date: 0.
    EXPECT_EQ(qelm_YyyyMmDd_ddset(LONG_MAX, 31), 0);
    EXPECT_EQ(qelm_YyyyMmDd_ddset(LONG_MIN, -31), 0);
    EXPECT_EQ(qelm_YyyyMmDd_ddset(LONG_MAX - 99, 7), LONG_MAX / 100 * 100 - 100 + 7);
    EXPECT_EQ(qelm_YyyyMmDd_valid(20190231), 0);
    EXPECT_EQ(qelm_YyyyMmDd_valid(20200229), 1);
    EXPECT_EQ(qelm_YyyyMmDd_valid(18991231), 0); // years 1900 to 2500
    EXPECT_EQ(qelm_YyyyMmDd_addmo(20190131, 1, 77), 20190228);
    EXPECT_EQ(qelm_YyyyMmDd_addmo(20190331, -1, 0), 20190228);
    // Months that cannot be stepped within a long give no date either.
    EXPECT_EQ(qelm_YyyyMmDd_addmo(LONG_MAX, 1, 0), 0);
    EXPECT_EQ(qelm_YyyyMmDd_addmo(LONG_MIN, INT_MIN, 0), 0);
    // Year, month and day as they come, joined in a long:
    // 2147483647 * 10000 + 2147483647 * 100 + 2147483647.
    EXPECT_EQ(qelm_YyyyMmDd_conv_from_y_m_d(INT_MAX, INT_MAX, INT_MAX), 21691732318347L);
    EXPECT_EQ(qelm_YyyyMmDd_day(20190215), 15);
    EXPECT_EQ(qelm_YyyyMmDd_diffmo(20190215, 20181231), 2);
    EXPECT_EQ(qelm_YyyyMmDd_diffmo(20181231, 20190215), -2);
    EXPECT_EQ(qelm_YyyyMmDd_conv_to_yymm(20190215), 1902);
    EXPECT_EQ(qelm_YyyyMmDd_conv_from_yymm(7001), 20700101); // below 71: 20xx
    EXPECT_EQ(qelm_YyyyMmDd_conv_from_yymm(7101), 19710101);
    EXPECT_EQ(qelm_YyyyMmDd_conv_from_y_m_d(19, 2, 15), 20190215);
    EXPECT_EQ(qelm_YyyyMmDd_conv_from_y_m_d(85, 2, 15), 19850215);
    EXPECT_EQ(qelm_YyyyMmDd_conv_from_y_m_d(2019, 2, 15), 20190215);
    // Calendar days.
    EXPECT_EQ(qelm_YyyyMmDd_add(20190130, 1, 0), 20190131);
    EXPECT_EQ(qelm_YyyyMmDd_add(20190228, 1, 0), 20190301);
    // Formats: 0 the number, a bad code leaves the buffer.
    strcpy(buf, "keep");
    EXPECT_STREQ(qelm_YyyyMmDd_fmt(buf, 20190315, 11), "keep");
    EXPECT_STREQ(qelm_YyyyMmDd_fmt(buf, 20190315, 0), "20190315");
}

TEST(QelmDates, DayCounts)
{
    // 20240101 to 20240401: 91 actual days (31 + 29 + 31); ACTUALCY360
    // leaves out 29 February: 90; 30/360: 90.
    EXPECT_EQ(qelm_daycount(nullptr, 1, 20240401, 20240101), 91);
    EXPECT_EQ(qelm_daycount(nullptr, 5, 20240401, 20240101), 90);
    EXPECT_EQ(qelm_daycount(nullptr, 0, 20240401, 20240101), 90);
    EXPECT_EQ(qelm_daycount(nullptr, 99, 20240401, 20240101), 90);
}

TEST(QelmDates, DealFreeAdjustmentChecks)
{
    const struct {
        long date;
        int method, n;
        long result;
    } rows[] = {
        {20200115, 13, 0, -4},  // COMBINATION is not available here
        {20200115, -1, 0, -4},  // read unsigned
        {20200132, 1, 0, -3},   // no valid date
        {21740115, 1, 0, -3},   // methods 1 to 6: years before 2174
        {21740115, 7, 0, -1},   // 7 with n = 0: 2174 passes; no holiday file
        {21740115, 7, 1, -3},   // n 1 to 229: years before 2174
        {21730115, 7, 229, -1},
        {21720115, 7, 460, -3}, // n = 460: years before 2172
        {21710115, 7, 460, -1},
        {19750115, 7, -1, -3},  // n < 0: from 1976
        {20200115, 0, 0, 20200115},
        {20200115, 1, 0, -1},   // no holiday file
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.date << " " << r.method << " " << r.n);
        EXPECT_EQ(qelmutil_YyyyMmDd_bd_adj(r.date, r.method, r.n, nullptr, nullptr), r.result);
    }
}

TEST(QelmDates, YearFractionsAndAdjustmentsOfADeal)
{
    testsupport::ThinDealOpen d;
    QELM *h = d.h;
    ASSERT_NE(h, nullptr);
    // A year on 30/360 is 1.0; ACTUAL365 over 20230301..20240301 is 366/365.
    EXPECT_DOUBLE_EQ(qelm_YyyyMmDd_year_frac(h, 20240301, 20230301, 0, 0, 0, nullptr, 0, 0), 1.0);
    EXPECT_DOUBLE_EQ(qelm_YyyyMmDd_year_frac(h, 20240301, 20230301, 2, 0, 0, nullptr, 0, 0), 366.0 / 365.0);
    EXPECT_DOUBLE_EQ(qelm_YyyyMmDd_year_frac(h, 20230301, 20240301, 0, 0, 0, nullptr, 0, 0), -1.0);
    EXPECT_EQ(qelm_YyyyMmDd_year_frac(h, 20240301, 20230301, 7, 0, 0, nullptr, 0, 0), 0.0);
    EXPECT_NE(std::string(cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf).find("CMO_DAYCOUNT_DENOM: bad daycount_method"),
              std::string::npos);
    // A centre the deal does not use, even with both adjust flags 0.
    EXPECT_EQ(qelm_YyyyMmDd_year_frac(h, 20240301, 20230301, 0, 1, 0, "zzz", 0, 0), 0.0);
    EXPECT_NE(std::string(cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf).find("Business center ZZZ is not used by deal"),
              std::string::npos)
        << cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf;
    // Method 0 and below return the date; 0 is today for bd_adj.
    EXPECT_EQ(qelm_YyyyMmDd_bd_adj(h, 20200704, 0, 0, nullptr), 20200704);
    EXPECT_EQ(qelm_YyyyMmDd_bd_adj(h, 0, 0, 0, nullptr), qelm_YyyyMmDd_today());
    EXPECT_EQ(qelm_YyyyMmDd_businessday(h, 20200704, 0, 0), 20200704);
}

} // namespace

namespace {

// The fixture deal in mode 1: period 1 pays 20200225, settlement 20200630
// in period 5, first vector period 6; tranche A's first entitled period is
// 6, its block pays on the 25th.
TEST(QelmDates, PeriodConversionsOfTheFixtureDeal)
{
    testsupport::ThinDealOpen d;
    QELM *h = d.h;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(qelm_month2date(h, 0), 20200630);
    EXPECT_EQ(qelm_month2date(h, 1), 20200725);
    EXPECT_EQ(qelm_month2date(h, 3), 20200925);
    EXPECT_EQ(qelm_date2month(h, 20200725), 1); // 5 months after 20200225, + 1 - 5
    EXPECT_EQ(qelm_date2month(h, 20200910), 3); // days ignored
    EXPECT_EQ(qelm_tr_month2date(h, 1, 1), 20200725);
    EXPECT_EQ(qelm_tr_month2date(h, 2, 0), 20200630);
    EXPECT_EQ(qelm_tr_date2month(h, 1, 20200825), 2);
    EXPECT_STREQ(qelm_fmtdate(h, 1, 0), "20200725");
    EXPECT_STREQ(qelm_tr_fmtdate(h, 2, 2, 0), "20200825");
    const struct {
        int mode;
        long value, result;
    } rows[] = {
        {0, 20200630, 20200725}, {1, 20200725, 20200701}, {2, 20200601, 20200625},
        {5, 20200725, 6},        {6, 6, 20200725},        {7, 20200601, 5},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.mode);
        EXPECT_EQ(qelm_date_convert(h, r.mode, r.value, nullptr, nullptr), r.result)
            << cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf;
    }
}

// The portfolio tranche -999: the settlement date plus the days to the first
// pay date on 30/360, then whole months with the day kept valid; a
// portfolio's handle answers through the handle whose clock it uses.
TEST(QelmDates, PortfolioTrancheMonths)
{
    testsupport::ThinDealOpen d;
    QELM *h = d.h;
    ASSERT_NE(h, nullptr);
    const long settle = h->qelm_deal_settle_date;
    const int days = h->qelm_stats_settle_to_pay_days;
    const struct {
        long settle;
        int days, m;
        long want;
    } rows[] = {
        {20200630, 25, 1, 20200725}, // 30/360: June 30 + 25 days
        {20200630, 25, 3, 20200925},
        {20200115, 20, 1, 20200205}, // January 15 + 20 days (30-day months)
        {20200131, 0, 2, 20200229},  // February has no 31st
        {20200131, 0, 3, 20200331},  // from d0 each time, not from the last date
        {20200630, 25, 0, 20200630}, // month 0: the settlement date
    };
    QELM portf{};
    portf.qelm_portf_base_qelmp = h;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.want);
        h->qelm_deal_settle_date = r.settle;
        h->qelm_stats_settle_to_pay_days = r.days;
        EXPECT_EQ(qelm_tr_month2date(h, -999, r.m), r.want) << cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf;
        // The tranche number given to the portfolio's handle plays no part.
        EXPECT_EQ(qelm_tr_month2date(&portf, 1, r.m), r.want);
        char want_text[16];
        snprintf(want_text, sizeof want_text, "%ld", r.want);
        EXPECT_STREQ(qelm_tr_fmtdate(&portf, 2, r.m, 0), want_text);
    }
    h->qelm_deal_settle_date = settle;
    h->qelm_stats_settle_to_pay_days = days;
    EXPECT_EQ(qelm_date_convert(&portf, 6, 6, nullptr, nullptr), 20200725); // the base handle's clock
}

} // namespace
