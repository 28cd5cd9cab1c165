// Bond-descriptor pools: a bond's records read from tests/data/bdc/bonds.bdc
// (written by tests/data/bdc/make_bdc.py) into the connection's description
// and its pool fields. Expected values are worked from the record layouts in
// the comments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/calc/bdcfile.h"
#include "engine/pooldata/pool_bdc.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_files.h"
#include "sys/compdate.h"

namespace {

class BdcBond : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = pool_init_conn(nullptr);
        ASSERT_NE(m, nullptr);
        m->mpl_source = 3;
        m->mpl_agency = 9;
        m->mpl_access_flag = 4; // by key; a missing key must not answer with the next record
        pool_mpl_set_datadir(m, TEST_DATA_DIR "/bdc");
        f = &m->mpl_files[0];
        ASSERT_EQ(pool_init_mplfile(m, f, "bonds.bdc"), 0) << m->mpl_msg;
    }
    void TearDown() override
    {
        pool_fini_mplfile(m, f);
        pool_fini_conn(&m);
    }
    /* Reads the bond with the requested and settlement date. */
    int read(const char *id, long asof = 20240301, long settle = 20240301)
    {
        m->mpl_poolid = id;
        m->mpl_asof_date = asof;
        m->mpl_settle_date = settle;
        return bond_get_bdc(m, f);
    }
    static std::vector<int64_t> dates(const int64_t *v, int n) { return v ? std::vector<int64_t>(v, v + n) : std::vector<int64_t>(); }
    MPL *m = nullptr;
    MPL_FILE *f = nullptr;
};

} // namespace

TEST_F(BdcBond, FixtureBond)
{
    ASSERT_EQ(read("123456789"), 0);
    const PIBOND *b = m->mpl_pibond;
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(m->mpl_cur_pool, "123456789");
    EXPECT_STREQ(m->mpl_pooltype, "  ");
    EXPECT_EQ(m->mpl_cur_pool_read, 1);
    // B0: 000000600000 as num 7.5 is 6.00000; the dates as written.
    EXPECT_DOUBLE_EQ(b->pib_coupon, 6.0);
    EXPECT_DOUBLE_EQ(m->mpl_origwac, 6.0);
    EXPECT_DOUBLE_EQ(m->mpl_curnet, 6.0);
    EXPECT_EQ(b->pib_maturity, 20300115);
    EXPECT_EQ(b->pib_dated_date, 19900115);
    EXPECT_EQ(b->pib_first_pay_date, 19900715);
    EXPECT_EQ(b->pib_last_reg_pay_date, 20290715);
    EXPECT_STREQ(b->pib_redemption_code, "A           ");
    EXPECT_EQ(b->pib_daycount_index, 0); // code "1"
    EXPECT_STREQ(b->pib_b1_60, "ABC");
    EXPECT_STREQ(b->pib_country, "USA");
    EXPECT_EQ(b->pib_is_domestic, 1);
    EXPECT_EQ(b->pib_is_floater, 0);
    // Domestic amounts are in cents: 100000000 and 90000000 divided by 100.
    EXPECT_DOUBLE_EQ(b->pib_issue_size, 1000000.0);
    EXPECT_DOUBLE_EQ(b->pib_outstanding, 900000.0);
    EXPECT_DOUBLE_EQ(m->mpl_origbal, 1000000.0);
    EXPECT_EQ(b->pib_pay_freq, 2); // domestic code "2"
    // The coupon period of 1 March 2024: 15 January to 15 July 2024.
    EXPECT_EQ(b->pib_accrual_start, 20240115);
    EXPECT_EQ(b->pib_accrual_end, 20240715);
    // Terms: January 1990 to January 2030 is 480 months; March 2024 to
    // January 2030 is 70; the age is 410.
    EXPECT_EQ(m->mpl_origterm, 480);
    EXPECT_EQ(m->mpl_remterm, 70);
    EXPECT_EQ(m->mpl_amortterm, 480);
    EXPECT_EQ(m->mpl_wala, 410);
    EXPECT_EQ(m->mpl_issue_mo, yyyymmdd_calc(19900115));
    // A single call at 101 is kept as read.
    EXPECT_EQ(b->pib_no_call_put, 0);
    ASSERT_EQ(b->pib_n_calls, 1);
    EXPECT_EQ(b->pib_call_dates[0], 20200115);
    EXPECT_DOUBLE_EQ(b->pib_call_prices[0], 101.0);
    EXPECT_EQ(b->pib_n_puts, 0);
    EXPECT_EQ(b->pib_put_dates, nullptr);
    // Sinking fund 12.34 of kind "S": 12,340; of kind "P": 12.34 % of 1,000,000.
    ASSERT_EQ(b->pib_n_sinks, 2);
    EXPECT_EQ(dates(b->pib_sink_dates, 2), (std::vector<int64_t>{20200115, 20210115}));
    EXPECT_NEAR(b->pib_sink_amounts[0], 12340.0, 1e-6);
    EXPECT_NEAR(b->pib_sink_amounts[1], 123400.0, 1e-6);
    EXPECT_DOUBLE_EQ(b->pib_sink_prices[1], 100.0);
    // C4: the blank code is skipped; R1: the rating beginning with a blank is.
    ASSERT_EQ(b->pib_n_c4, 1);
    EXPECT_STREQ(b->pib_c4_codes, "0012");
    EXPECT_EQ(b->pib_c4_dates[0], 20200115);
    EXPECT_DOUBLE_EQ(b->pib_c4_values[0], 1.5);
    ASSERT_EQ(b->pib_n_ratings, 1);
    EXPECT_STREQ(b->pib_rating_codes_a, "MO");
    EXPECT_STREQ(b->pib_rating_codes_b, "LT");
    EXPECT_EQ(b->pib_rating_dates[0], 20200101);
    EXPECT_STREQ(b->pib_ratings, "AA+  ");
    // Nothing missing: no report.
    EXPECT_EQ(b->pib_warn_level, 0);
    EXPECT_EQ(b->pib_warn_text, nullptr);
    EXPECT_EQ(b->pib_asof_date, 20240301);
}

TEST_F(BdcBond, RequiredRecordsOnly)
{
    ASSERT_EQ(read("EMPTY001"), 0);
    const PIBOND *b = m->mpl_pibond;
    EXPECT_EQ(b->pib_no_call_put, 1);
    EXPECT_EQ(b->pib_n_calls + b->pib_n_puts + b->pib_n_sinks + b->pib_n_opt_sinks + b->pib_n_c4 + b->pib_n_b4_dates +
                  b->pib_n_steps + b->pib_n_ratings + b->pib_n_g3 + b->pib_n_g4,
              0);
    EXPECT_EQ(b->pib_call_dates, nullptr);
    // Issue size and outstanding amount 0: 1,000,000,000 each.
    EXPECT_DOUBLE_EQ(m->mpl_origbal, 1e9);
    EXPECT_DOUBLE_EQ(b->pib_issue_size, 1e9);
    EXPECT_DOUBLE_EQ(b->pib_outstanding, 1e9);
    EXPECT_EQ(b->pib_pay_freq, 12); // a blank frequency code
    EXPECT_EQ(b->pib_accrual_start, 0);
    EXPECT_EQ(b->pib_accrual_end, 0);
    // No valid dates: original term 1200, remaining term 1, age 0; the issue
    // month is one period (a month) before settlement.
    EXPECT_EQ(m->mpl_origterm, 1200);
    EXPECT_EQ(m->mpl_remterm, 1);
    EXPECT_EQ(m->mpl_wala, 0);
    EXPECT_EQ(m->mpl_issue_mo, yyyymmdd_calc(20240201));
    EXPECT_EQ(b->pib_warn_level, 4);
    ASSERT_NE(b->pib_warn_text, nullptr);
    EXPECT_STREQ(b->pib_warn_text, "Maturity date is missing\n"
                                   "Original Coupon rate is missing; Assumed  0.00\n"
                                   "Issue size $$ is missing; Assumed  $1000000000\n"
                                   "Outstanding balance $$ is missing; Assumed  $1000000000\n"
                                   "Dated date is missing\n"
                                   "First payment date is missing\n"
                                   "Last regular payment date is missing\n"
                                   "No rating info available\n");
}

TEST_F(BdcBond, Cases)
{
    // SIZE0001: 00000012345600 in D2 columns 27-40 is 123,456 for a domestic
    // bond; its outstanding amount is missing (level 3).
    ASSERT_EQ(read("SIZE0001"), 0);
    EXPECT_DOUBLE_EQ(m->mpl_pibond->pib_issue_size, 123456.0);
    EXPECT_DOUBLE_EQ(m->mpl_origbal, 123456.0);
    EXPECT_EQ(m->mpl_pibond->pib_warn_level, 3);
    EXPECT_STREQ(m->mpl_pibond->pib_warn_text,
                 "Outstanding balance $$ is missing; Assumed  $1000000000\nNo rating info available\n");

    // A single call at 100 on 15 January 2010 marked "00", maturing on 15
    // June 2010: the call and then 15 February to 15 May at 100.
    ASSERT_EQ(read("CALLX001"), 0);
    const PIBOND *b = m->mpl_pibond;
    ASSERT_EQ(b->pib_n_calls, 5);
    EXPECT_EQ(dates(b->pib_call_dates, 5),
              (std::vector<int64_t>{20100115, 20100215, 20100315, 20100415, 20100515}));
    for (int i = 0; i < 5; i++) EXPECT_DOUBLE_EQ(b->pib_call_prices[i], 100.0);
    // Marked "10": as read.
    ASSERT_EQ(read("CALLX002"), 0);
    EXPECT_EQ(m->mpl_pibond->pib_n_calls, 1);

    // January 1990 to January 2030: 480 monthly payments, 960 twice-monthly
    // (requested before the first payment date).
    ASSERT_EQ(read("TERM0012", 20240320, 20240320), 0);
    EXPECT_EQ(m->mpl_pibond->pib_pay_freq, 12);
    EXPECT_EQ(m->mpl_pibond->pib_accrual_end, 20240415);
    EXPECT_EQ(m->mpl_origterm, 480);
    EXPECT_EQ(m->mpl_remterm, 70); // March 2024 to January 2030
    // Requested on 1 March, the coupon period ends on 15 March, later in
    // the requested month: both terms count that payment too.
    ASSERT_EQ(read("TERM0012", 20240301, 20240301), 0);
    EXPECT_EQ(m->mpl_pibond->pib_accrual_end, 20240315);
    EXPECT_EQ(m->mpl_origterm, 481);
    EXPECT_EQ(m->mpl_remterm, 71);
    ASSERT_EQ(read("TERM0024", 19900120, 19900120), 0);
    EXPECT_EQ(m->mpl_pibond->pib_pay_freq, 24);
    EXPECT_EQ(m->mpl_origterm, 960);

    // Ended early on 1 January 2020 (kind "A"), settled after: no report and
    // no coupon period.
    ASSERT_EQ(read("RETD0001"), 0);
    b = m->mpl_pibond;
    EXPECT_EQ(b->pib_is_retired, 1);
    EXPECT_EQ(b->pib_warn_level, 0);
    EXPECT_EQ(b->pib_warn_text, nullptr);
    EXPECT_EQ(b->pib_accrual_start, 0);
    EXPECT_EQ(b->pib_accrual_end, 0);
    // Settled before the end date: still running.
    ASSERT_EQ(read("RETD0001", 20190301, 20190301), 0);
    EXPECT_EQ(m->mpl_pibond->pib_is_retired, 0);
}

TEST_F(BdcBond, TwiceMonthlyCouponPeriod)
{
    // At 24 payments a year the period is half a month: the coupon period
    // found for a date decades after the first payment holds that date.
    ASSERT_EQ(read("TERM0024", 20240310, 20240310), 0);
    const PIBOND *b = m->mpl_pibond;
    EXPECT_LE(b->pib_accrual_start, 20240310);
    EXPECT_GT(b->pib_accrual_end, 20240310);
    EXPECT_LE(modiff_yyyymmdd(b->pib_accrual_end, b->pib_accrual_start), 1);
    EXPECT_GE(b->pib_accrual_start, 20240215);
}

TEST_F(BdcBond, SinkingFundOfS1AndS5)
{
    // 99 S1 and 99 S5 records of two entries: all 396 entries, S1 first.
    ASSERT_EQ(read("SINK0001"), 0);
    const PIBOND *b = m->mpl_pibond;
    ASSERT_EQ(b->pib_n_sinks, 396);
    EXPECT_NEAR(b->pib_sink_amounts[0], 2.0, 1e-9);     // 1 + entry 1
    EXPECT_NEAR(b->pib_sink_amounts[197], 199.0, 1e-9); // 1 + entry 198
    EXPECT_NEAR(b->pib_sink_amounts[198], 1001.0, 1e-9); // first S5 entry
    EXPECT_NEAR(b->pib_sink_amounts[395], 1198.0, 1e-9);
    // Redemption "B" with sinking entries: only the rating line.
    EXPECT_STREQ(b->pib_warn_text, "No rating info available\n");
}

TEST_F(BdcBond, MissingRequiredRecordChangesNothing)
{
    ASSERT_EQ(read("123456789"), 0);
    const PIBOND *before = m->mpl_pibond;
    EXPECT_EQ(read("MISS0001"), 2);
    EXPECT_EQ(m->mpl_pibond, before);
    EXPECT_DOUBLE_EQ(m->mpl_pibond->pib_coupon, 6.0);
    EXPECT_STREQ(m->mpl_cur_pool, "123456789");
    EXPECT_EQ(read("NOSUCH01"), 2);
    // The description is reused by the next bond, its lists replaced.
    ASSERT_EQ(read("CALLX001"), 0);
    EXPECT_EQ(m->mpl_pibond, before);
    EXPECT_EQ(m->mpl_pibond->pib_n_sinks, 0);
    EXPECT_EQ(m->mpl_pibond->pib_sink_dates, nullptr);
}

TEST_F(BdcBond, FreeVectsClearsEveryList)
{
    ASSERT_EQ(read("123456789"), 0);
    PIBOND *b = m->mpl_pibond;
    cm_free_pibond_vects(b);
    EXPECT_EQ(b->pib_call_dates, nullptr);
    EXPECT_EQ(b->pib_sink_amounts, nullptr);
    EXPECT_EQ(b->pib_c4_codes, nullptr);
    EXPECT_EQ(b->pib_ratings, nullptr);
    cm_free_pibond_vects(nullptr);
}
