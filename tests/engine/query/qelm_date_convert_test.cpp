// qelm_date_convert's modes on the thin deal TEST1 and the quarterly deal
// TEST3 (tests/data/clock/), pool and loan dates of a pool built here, the
// next pay date of a pool, and business days against a holiday file with
// and without a deal (tests/data/calendar/HOL_TESTC.IDL: 20240101,
// 20240704 and 20241225). Expected dates: tests/data/clock/expected_dates.py.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "support/holiday_double.h"
#include "support/thin_open.h"
#include "sys/commutil_mem.h"

namespace {

std::string msg_of(QELM *h) { return cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf; }

TEST(QelmDateConvert, ModesOfTheThinDeal)
{
    testsupport::ThinDealOpen d;
    QELM *h = d.h;
    ASSERT_NE(h, nullptr);
    char a[] = " a ", b[] = "B";
    const struct {
        int mode;
        long value;
        void *arg3, *arg4;
        long result;
    } rows[] = {
        {0, 20200630, nullptr, nullptr, 20200725}, {0, 20200725, nullptr, nullptr, 20200825},
        {1, 20200725, nullptr, nullptr, 20200701}, {2, 20200601, nullptr, nullptr, 20200625},
        {5, 20200725, nullptr, nullptr, 6},         {6, 12, nullptr, nullptr, 20210125},
        {7, 20200601, nullptr, nullptr, 5},
        // The collateral clock keeps the update month.
        {4, 20200601, nullptr, nullptr, 20200601}, {3, 20200601, nullptr, nullptr, 20200601},
        // Another handle of the same deal: the same period's date.
        {9, 20200825, h, nullptr, 20200825},
        {24, 20200231, nullptr, nullptr, 20200229}, {24, 20210231, nullptr, nullptr, 20210228},
        {24, 20200431, nullptr, nullptr, 20200430}, {24, 20200415, nullptr, nullptr, 20200415},
        // Tranche month 1 of A (first entitled period 6); the name is trimmed.
        {27, 1, nullptr, a, 20200725},              {27, 3, nullptr, b, 20200925},
        {28, 20200825, nullptr, b, 2},
        // Every period of a monthly deal is a payment-rule period.
        {32, 20200630, nullptr, nullptr, 20200725}, {33, 6, nullptr, nullptr, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << r.mode << " value " << r.value);
        EXPECT_EQ(qelm_date_convert(h, r.mode, r.value, r.arg3, r.arg4), r.result) << msg_of(h);
    }
    // Mode 27 with -99999999: the block's own settlement date.
    char a2[] = "A";
    TRANCHE *trp = cmo_trancheno_p(h->qelm_cmop, 1);
    const BLOCK *blkp = cmo_blockno_p(h->qelm_cmop, trp->t_block_list->trblk_blockno);
    EXPECT_EQ(qelm_date_convert(h, 27, -99999999, nullptr, a2), blkp->pb_settle_date);
    // The host's name is read, not changed: a lower-case name in a buffer
    // stays as it was, and a read-only name is taken as well.
    char lower[] = " b ";
    EXPECT_EQ(qelm_date_convert(h, 27, 3, nullptr, lower), 20200925) << msg_of(h);
    EXPECT_STREQ(lower, " b ");
    EXPECT_EQ(qelm_date_convert(h, 28, 20200825, nullptr, const_cast<char *>("B")), 2) << msg_of(h);

    // Errors: a bad mode, a missing pool, an unknown tranche name.
    EXPECT_EQ(qelm_date_convert(h, 34, 20200601, nullptr, nullptr), 0);
    EXPECT_EQ(msg_of(h).rfind("QELM_DATE_CONVERT: bad choice", 0), 0u) << msg_of(h);
    EXPECT_EQ(qelm_date_convert(h, 10, 12, nullptr, nullptr), 0);
    EXPECT_EQ(msg_of(h).rfind("QELM_DATE_CONVERT in mode 10 requires pointer to POOL_INFO structure as a last parameter.", 0),
              0u)
        << msg_of(h);
    char zz[] = "ZZ";
    EXPECT_EQ(qelm_date_convert(h, 27, 1, nullptr, zz), 0);
    EXPECT_EQ(msg_of(h).rfind("QELM_DATE_CONVERT: incorrect tranche name \"ZZ\" ", 0), 0u) << msg_of(h);

    // The clock shown for every period and date.
    qelm_show_clock(h);
    ASSERT_NE(h->qelm_cmop->cmo_dbginfop, nullptr);
    EXPECT_EQ(h->qelm_cmop->cmo_dbginfop->dbginfo_on, 1);
    EXPECT_EQ(h->qelm_cmop->cmo_dbginfop->dbginfo_level2, 999);
    EXPECT_EQ(h->qelm_cmop->cmo_dbginfop->dbginfo_upper, 99999999);
    qelm_show_clock(nullptr); // not checked, no effect
}

// A date, month or period from the host far beyond any calendar (near the
// ends of a long or an int) is refused by the call's name, the handle's
// error flag set, instead of being stepped into a signed overflow; the
// largest value the calls take, 999,999,999, still gives an answer
// without an error.
TEST(QelmDateConvert, WildValuesAreRefusedByName)
{
    testsupport::ThinDealOpen d;
    QELM *h = d.h;
    ASSERT_NE(h, nullptr);
    char a[] = "A";
    const long wild[] = {LONG_MAX, LONG_MIN, 2147483647L, -2147483648L, 1000000000L, -1000000000L};
    for (long v : wild) {
        const struct {
            const char *entry;
            std::function<long()> call;
        } calls[] = {
            {"QELM_DATE2MONTH", [&] { return (long)qelm_date2month(h, v); }},
            {"QELM_TR_DATE2MONTH", [&] { return (long)qelm_tr_date2month(h, 1, v); }},
            {"QELM_DATE_CONVERT", [&] { return qelm_date_convert(h, 0, v, nullptr, nullptr); }},
            {"QELM_DATE_CONVERT", [&] { return qelm_date_convert(h, 5, v, nullptr, nullptr); }},
            {"QELM_DATE_CONVERT", [&] { return qelm_date_convert(h, 6, v, nullptr, nullptr); }},
            {"QELM_DATE_CONVERT", [&] { return qelm_date_convert(h, 7, v, nullptr, nullptr); }},
            {"QELM_DATE_CONVERT", [&] { return qelm_date_convert(h, 28, v, nullptr, a); }},
            {"QELM_DATE_CONVERT", [&] { return qelm_date_convert(h, 32, v, nullptr, nullptr); }},
        };
        for (const auto &c : calls) {
            SCOPED_TRACE(testing::Message() << c.entry << " " << v);
            EXPECT_EQ(c.call(), 0);
            EXPECT_EQ(cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag, 1);
            EXPECT_EQ(msg_of(h).rfind(std::string(c.entry) + ": value " + std::to_string(v) + " out of range", 0), 0u)
                << msg_of(h);
        }
    }
    // The bound itself is taken (the answer is a far month; only the
    // absence of an error is checked).
    qelm_date2month(h, 999999999L);
    EXPECT_EQ(cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag, 0) << msg_of(h);
    qelm_date_convert(h, 6, 999999999L, nullptr, nullptr);
    EXPECT_EQ(cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag, 0) << msg_of(h);
}

// Mode 8: a pay day pushed past the month's end into the next month, and
// an early pay day read from the month before, give the accrual start of
// the block pay date they stand for.
TEST(QelmDateConvert, AccrualStartOfABlockPayDate)
{
    testsupport::ThinDealOpen d;
    QELM *h = d.h;
    ASSERT_NE(h, nullptr);
    int tranche = 1;
    // Pay day 25, 24 days' delay: the payment of 25 July accrues from 1 June.
    EXPECT_EQ(qelm_date_convert(h, 8, 20200725, nullptr, nullptr), 20200601) << msg_of(h);
    EXPECT_EQ(qelm_date_convert(h, 8, 20200727, nullptr, &tranche), 20200601);
    EXPECT_EQ(qelm_date_convert(h, 8, 20200720, nullptr, &tranche), 20200601);
    TRANCHE *trp = cmo_trancheno_p(h->qelm_cmop, 1);
    BLOCK *blkp = cmo_blockno_p(h->qelm_cmop, trp->t_block_list->trblk_blockno);
    const uint8_t saved = blkp->pb_paydd;
    // Pay day 28: 2 August is the pay date of 28 July.
    blkp->pb_paydd = 28;
    EXPECT_EQ(qelm_date_convert(h, 8, 20200802, nullptr, &tranche),
              qelm_date_convert(h, 8, 20200728, nullptr, &tranche));
    // Pay day 1: 30 July is the pay date of 1 August.
    blkp->pb_paydd = 1;
    EXPECT_EQ(qelm_date_convert(h, 8, 20200730, nullptr, &tranche),
              qelm_date_convert(h, 8, 20200801, nullptr, &tranche));
    EXPECT_NE(qelm_date_convert(h, 8, 20200730, nullptr, &tranche),
              qelm_date_convert(h, 8, 20200701, nullptr, &tranche));
    blkp->pb_paydd = saved;
}

// A pool of the thin deal built here (age 10, remaining term 350, pay day
// 1), joined to the deal's pool list so that the deal frees it.
POOL_INFO *test_pool(QELM *h)
{
    CMO *cmop = h->qelm_cmop;
    auto *pip = static_cast<POOL_INFO *>(norvasys_sizemalloc_exact(sizeof(POOL_INFO), &cmop->cmo_sys, nullptr));
    pip->pi_qelmp = h;
    pip->pi_wala = 10;
    pip->pi_wala_raw = 10;
    pip->pi_remterm = 350;
    pip->pi_origbal = 1000000.0;
    POOL_INFO **tailp = &cmop->cmo_mpip;
    while (*tailp) tailp = &(*tailp)->pi_nextp;
    *tailp = pip;
    return pip;
}

TEST(QelmDateConvert, LoanDatesOfAPool)
{
    testsupport::ThinDealOpen d;
    QELM *h = d.h;
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->qelm_cmop->cmo_latest_cdu_date, 20200601);
    POOL_INFO *pip = test_pool(h);
    // Collateral paying on the 25th: a loan paying on day 1 stays in its month.
    h->qelm_cmop->cmo_coll_day = 25;
    const struct {
        int mode;
        long months, date;
    } rows[] = {
        // The update month found, on the loan's pay day 1.
        {10, 12, 20210601},  // remaining term: R + n
        {12, 5, 20200101},   // age: R - n
        {14, 360, 20490801}, // original term: R + (n - age)
        {16, 10, 20200601},  // loan month: R + (n - age)
        {20, 7, 20210101},   // payment reset: R + n
        {22, 3, 20200801},   // interest reset: R + (n - 1)
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.mode);
        EXPECT_EQ(qelm_date_convert(h, r.mode, r.months, nullptr, pip), r.date) << msg_of(h);
        EXPECT_EQ(qelm_date_convert(h, r.mode + 1, r.date, nullptr, pip), r.months) << msg_of(h);
    }
    // Prefunding months from the deal's issue: a round trip.
    const long pf = qelm_date_convert(h, 18, 4, nullptr, pip);
    EXPECT_GT(pf, 0) << msg_of(h);
    EXPECT_EQ(qelm_date_convert(h, 19, pf, nullptr, pip), 4);
    // The loan date of an update month (the pool pays on day 1), and the
    // update month of a loan date.
    EXPECT_EQ(qelm_date_convert(h, 26, 20200701, nullptr, pip), 20200701) << msg_of(h);
    EXPECT_EQ(qelm_date_convert(h, 25, 20200715, nullptr, pip), 20200701) << msg_of(h);

    // The next pay date: no servicing record, one month ahead of R.
    EXPECT_EQ(cm_get_pip_next_paydate(pip), 20200701) << msg_of(h);
    // A servicing record paying quarterly with nothing given ahead: n =
    // (remaining term - prefund months) mod 3 + 0 = 350 mod 3 = 2 months.
    CMO_PISERV_INFO serv{};
    serv.cmpiserv_pmts_per_year = 4;
    pip->pi_servp = &serv;
    EXPECT_EQ(cm_get_pip_next_paydate(pip), 20200801) << msg_of(h);
    pip->pi_servp = nullptr;
    pip->pi_origbal = 0.0;
    EXPECT_EQ(cm_get_pip_next_paydate(pip), 0);
}

TEST(QelmDateConvert, PayRulePeriodsOfAQuarterlyDeal)
{
    const std::string dirs = std::string(TEST_DATA_DIR) + "/clock/cdi " + TEST_DATA_DIR + "/clock/cdu";
    qelm_init();
    QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
    ASSERT_NE(misc, nullptr);
    QELM *h = qelm_deal(misc, dirs.c_str(), "TEST3", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    h->qelm_return_if_error = 1;
    const int p1 = (int)qelm_date_convert(h, 5, 20200325, nullptr, nullptr);
    EXPECT_EQ(qelm_date_convert(h, 33, p1, nullptr, nullptr), 1) << msg_of(h);
    EXPECT_EQ(qelm_date_convert(h, 33, p1 + 1, nullptr, nullptr), 0);
    EXPECT_EQ(qelm_date_convert(h, 33, p1 + 3, nullptr, nullptr), 1);
    // From 10 April the next deal pay date in a payment-rule period is 25 June.
    EXPECT_EQ(qelm_date_convert(h, 32, 20200410, nullptr, nullptr), 20200625) << msg_of(h);
    EXPECT_EQ(qelm_date_convert(h, 32, 20200625, nullptr, nullptr), 20200925) << msg_of(h);
    qelm_free(&h);
    void *block = misc;
    qelm_free_struct(nullptr, 0, &block);
    qelm_finalize();
}

const std::string kHolFile = std::string(TEST_DATA_DIR) + "/calendar/HOL_TESTC.IDL";

// Each rule on the holiday file, by hand: July 2024 starts on a Monday,
// 4 July is a holiday, 6 and 7 July are a weekend.
struct BdRow {
    long date;
    int method, n;
    long want;
};
const BdRow kBdRows[] = {
    {20240704, 1, 0, 20240705},  // FOLLOWING over the holiday
    {20240706, 1, 0, 20240708},  // and over the weekend
    {20240101, 1, 0, 20240102},
    {20241225, 1, 0, 20241226},
    {20240704, 2, 0, 20240703},  // PRECEDING
    {20231230, 3, 0, 20231229},  // MFOLLOWING: following leaves December
    {20240615, 4, 0, 20240628},  // MFEOM: 29 and 30 June are a weekend
    {20240715, 5, 0, 20240628},  // PREV_EOM
    {20240715, 6, 3, 20240703},  // ABSOLUTE: the third business day
    {20240715, 6, 4, 20240705},  // the fourth skips 4 July
    {20240704, 6, 0, 20240705},  // ABSOLUTE n <= 0 is FOLLOWING
    {20240703, 7, 2, 20240708},  // OFFSET two business days on
    {20240705, 7, -1, 20240703}, // one back
    {20240704, 7, 0, 20240705},  // OFFSET n = 0 is FOLLOWING
    {20240703, 8, 3, 20240706},  // CD_OFFSET: calendar days
    {20240210, 10, 0, 20240229}, // EOM_NONE
    {20240810, 11, 0, 20240902}, // EOM_FOLLOWING: 31 August is a Saturday
    {20240704, 12, 1, 20240708}, // FOLLOWING_OFFSET
};

TEST(QelmDateConvert, BusinessDaysAgainstAHolidayFile)
{
    for (const BdRow &r : kBdRows) {
        SCOPED_TRACE(testing::Message() << r.date << " method " << r.method << " n " << r.n);
        EXPECT_EQ(qelmutil_YyyyMmDd_bd_adj(r.date, r.method, r.n, kHolFile.c_str(), nullptr), r.want);
    }
    // A missing file: -1.
    const std::string none = std::string(TEST_DATA_DIR) + "/calendar/HOL_NOFILE.IDL";
    EXPECT_EQ(qelmutil_YyyyMmDd_bd_adj(20240704, 1, 0, none.c_str(), nullptr), -1);

    // The cache keeps the centre for the same name pointer only.
    BDCENTER *cache = nullptr;
    const std::string same = kHolFile;
    EXPECT_EQ(qelmutil_YyyyMmDd_bd_adj(20240704, 1, 0, kHolFile.c_str(), &cache), 20240705);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->bdcenter_hol_fname, kHolFile.c_str());
    EXPECT_EQ(qelmutil_YyyyMmDd_bd_adj(20240704, 2, 0, kHolFile.c_str(), &cache), 20240703);
    EXPECT_EQ(cache->bdcenter_hol_fname, kHolFile.c_str());
    EXPECT_EQ(qelmutil_YyyyMmDd_bd_adj(20241225, 1, 0, same.c_str(), &cache), 20241226);
    EXPECT_EQ(cache->bdcenter_hol_fname, same.c_str()); // equal text, other string: reloaded
    // No name with a filled slot: freed, cleared, -1.
    EXPECT_EQ(qelmutil_YyyyMmDd_bd_adj(20241225, 1, 0, nullptr, &cache), -1);
    EXPECT_EQ(cache, nullptr);
    // A file that cannot be read leaves nothing in the slot.
    EXPECT_EQ(qelmutil_YyyyMmDd_bd_adj(20240704, 1, 0, none.c_str(), &cache), -1);
    EXPECT_EQ(cache, nullptr);
}

TEST(QelmDateConvert, BusinessDaysOfADeal)
{
    testsupport::ThinDealOpen d;
    QELM *h = d.h;
    ASSERT_NE(h, nullptr);
    CMO *cmop = h->qelm_cmop;
    char *saved_dir = cmop->cmo_cdi_dir;
    cmop->cmo_cdi_dir = norvasys_cpymalloc(TEST_DATA_DIR "/calendar", &cmop->cmo_sys, nullptr);
    // A centre new to the deal is loaded from its holiday file.
    for (const BdRow &r : kBdRows) {
        SCOPED_TRACE(testing::Message() << r.date << " method " << r.method << " n " << r.n);
        EXPECT_EQ(qelm_YyyyMmDd_bd_adj(h, r.date, r.method, r.n, "testc"), r.want) << msg_of(h);
    }
    // With the centre now used by the deal, the year fraction finds it:
    // 3 July to 4 July adjusted FOLLOWING to 5 July is 2 days on 30/360.
    EXPECT_DOUBLE_EQ(qelm_YyyyMmDd_year_frac(h, 20240704, 20240703, 0, 1, 0, "TESTC", 1, 0), 2.0 / 360) << msg_of(h);
    // Without a rule, 28 February to 28 March 2023 (30/360: 28 days) is a
    // whole month; a 30/365 rule counts the 28 days as they are.
    EXPECT_DOUBLE_EQ(qelm_YyyyMmDd_year_frac(h, 20230328, 20230228, 0, 0, 0, nullptr, 0, 0), 30.0 / 360);
    EXPECT_DOUBLE_EQ(qelm_YyyyMmDd_year_frac(h, 20230328, 20230228, 4, 0, 0, nullptr, 0, 0), 28.0 / 365);
    // The centre name must stay a plain name in the directory.
    for (const char *bad : {"../TESTC", "A/B", "A\\B"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(qelm_YyyyMmDd_bd_adj(h, 20240704, 1, 0, bad), 0);
        EXPECT_NE(msg_of(h).find("is not a plain name"), std::string::npos) << msg_of(h);
    }
    // A name of 512 characters or more, given or as the deal's default.
    const std::string longname(600, 'X');
    EXPECT_EQ(qelm_YyyyMmDd_bd_adj(h, 20240704, 1, 0, longname.c_str()), 0);
    EXPECT_EQ(msg_of(h).rfind("qelm_YyyyMmDd_bd_adj: parameter bd_center_name is too long ,", 0), 0u) << msg_of(h);
    char *saved_centre = cmop->cmo_deal_bdcenter;
    cmop->cmo_deal_bdcenter = const_cast<char *>(longname.c_str());
    EXPECT_EQ(qelm_YyyyMmDd_bd_adj(h, 20240704, 1, 0, nullptr), 0);
    EXPECT_EQ(msg_of(h).rfind("qelm_YyyyMmDd_bd_adj: parameter bd_center_name is too long ,", 0), 0u) << msg_of(h);
    cmop->cmo_deal_bdcenter = saved_centre;
    norvasys_free(cmop->cmo_cdi_dir, 0, &cmop->cmo_sys, nullptr);
    cmop->cmo_cdi_dir = saved_dir;
}

} // namespace
