// A pool deal of a mega deal on the update-file clock: its blocks dated at
// the deal's settlement, the SETTLEMENT record of its update files and the
// opening that takes the mega deal's settlement from them (the update files
// of tests/data/cdumega, deal MEGA1: two blocks paying on the 25th with a
// 24-day delay, deal settlement 20190130, PRIVATE, monthly).
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/clock/cmocdu_mega.h"
#include "engine/clock/cmosettle.h"
#include "engine/dealdb/cmombs_pooldeal.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"
#include "support/cdu_fixture.h"
#include "support/deal_record.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"

namespace {

const std::string kMega = std::string(TEST_DATA_DIR) + "/cdumega";

struct MegaDeal {
    testsupport::OneRecordDeal deal{"X"};
    QELMMISC_ALTERUSE altu{};
    testsupport::TwoBlockDeal two;
    char *saved_cdu_dir = nullptr;

    explicit MegaDeal(const std::string &cdu_dir)
    {
        CMO *c = deal.cmop;
        altu.altu_limit_hist_lookback = 999;
        altu.altu_cda_use = 2;
        c->cmo_alterusep = &altu;
        c->cmo_mega_deal = 1;
        c->cmo_deal_mode = 1;
        c->cmo_requested_settle_date = 20190730;
        c->cmo_deal_settle_date = 20190130;
        c->cmo_deal_pay_dd = 25;
        c->cmo_category = 1; /* PRIVATE */
        set(&c->cmo_dealname, "MEGA1");
        saved_cdu_dir = c->cmo_cdu_dir;
        c->cmo_cdu_dir = norvasys_cpymalloc((cdu_dir + "/").c_str(), &c->cmo_sys, nullptr);
        two.attach(c);
    }
    ~MegaDeal()
    {
        CMO *c = deal.cmop;
        cm_release_cdu_file(c);
        testsupport::TwoBlockDeal::detach(c);
        c->cmo_alterusep = nullptr;
        c->cmo_parent_cmop = nullptr;
        norvasys_free(c->cmo_cdu_dir, 0, &c->cmo_sys, nullptr);
        c->cmo_cdu_dir = saved_cdu_dir;
    }
    void set(char **pp, const std::string &text)
    {
        CMO *c = deal.cmop;
        if (*pp) norvasys_free(*pp, 0, &c->cmo_sys, nullptr);
        *pp = norvasys_cpymalloc(text.c_str(), &c->cmo_sys, nullptr);
    }
};

// Every block is dated at the deal settlement and first pays on the deal
// pay day one month later (two for an FHLMC-type settlement), accruing from
// a month before its first pay date less the 24 delay days. A child pool
// without a mega settlement of its own takes its parent's settlement.
TEST(MegaPoolClock, BlocksDatedAtTheDealSettlement)
{
    struct Row {
        const char *name;
        int settltype;
        int64_t deal_settle;
        int64_t parent_settle; /* 0: no parent */
        int64_t mega_settle;
        int64_t dated, firstpay, accrual;
    } rows[] = {
        // 20190225 - 24 days = 20190201, a month back 20190101.
        {"top pool", 0, 20190130, 0, 0, 20190130, 20190225, 20190101},
        // 20190325 - 24 days = 20190301, a month back 20190201.
        {"FHLMC settlement", 1, 20190130, 0, 0, 20190130, 20190325, 20190201},
        {"child takes the parent's", 0, 20190130, 20190227, 0, 20190227, 20190325, 20190201},
        // 20190525 - 24 days = 20190501, a month back 20190401.
        {"child with its own", 0, 20190415, 20190227, 20190415, 20190415, 20190525, 20190401},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        MegaDeal d(kMega + "/three/cdu");
        testsupport::OneRecordDeal parent{"P"};
        CMO *c = d.deal.cmop;
        c->cmo_settltype = (unsigned char)r.settltype;
        c->cmo_deal_settle_date = r.deal_settle;
        c->cmo_pool_settle_date = r.mega_settle;
        if (r.parent_settle) {
            parent.cmop->cmo_deal_settle_date = r.parent_settle;
            c->cmo_parent_cmop = parent.cmop;
        }
        ASSERT_EQ(d.deal.trapped([&] { cm_open_cdu_set_clock(c); }), 0) << d.deal.msg();
        EXPECT_EQ(c->cmo_deal_settle_date, r.dated);
        for (BLOCK &b : d.two.blocks) {
            SCOPED_TRACE(b.pb_blockno);
            EXPECT_EQ(b.pb_dated_date, r.dated);
            EXPECT_EQ(b.pb_firstpay_date, r.firstpay);
            EXPECT_EQ(b.pb_stage.stage_next_date, r.firstpay);
            EXPECT_EQ(b.pb_accr_start_date, r.accrual);
        }
        // The deal's first pay date is the first block's.
        EXPECT_EQ(c->cmo_dealclock.dealclock_firstpay_date, r.firstpay);
        c->cmo_parent_cmop = nullptr;
    }
}

// A top pool deal without a look-back limit (999) looks back six months,
// and as many more as its settlement lies after today's month.
TEST(MegaPoolClock, LookBackOfATopPoolDeal)
{
    const int64_t this_month = today_yyyymmdd() / 100 * 100 + 1;
    struct Row {
        const char *name;
        int lookback;
        bool child;
        int64_t requested;
        int want;
    } rows[] = {
        {"settlement in the past", 999, false, 20190730, 6},
        {"settlement five months ahead", 999, false, addmo_yyyymmdd(this_month, 5) + 14, 11},
        {"limit given", 24, false, 20190730, 24},
        {"child pool", 999, true, 20190730, 999},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        MegaDeal d(kMega + "/three/cdu");
        testsupport::OneRecordDeal parent{"P"};
        CMO *c = d.deal.cmop;
        d.altu.altu_limit_hist_lookback = r.lookback;
        c->cmo_requested_settle_date = r.requested;
        if (r.child) {
            parent.cmop->cmo_deal_settle_date = 20190130;
            c->cmo_parent_cmop = parent.cmop;
        }
        ASSERT_EQ(d.deal.trapped([&] { cm_open_cdu_set_clock(c); }), 0) << d.deal.msg();
        EXPECT_EQ(d.altu.altu_limit_hist_lookback, r.want);
        c->cmo_parent_cmop = nullptr;
    }
}

// The SETTLEMENT record counts within the file's first 15 records; the
// date goes to the deal's mega settlement date.
TEST(MegaSettlement, ReadFromTheFirstFifteenRecords)
{
    auto records_before = [](int n) {
        std::string text = "! MEGA1.CDU\nAS OF 20190601 (20190625)\n";
        for (int i = 3; i <= n; i++) text += "! NOTE " + std::to_string(i) + "\n";
        return text;
    };
    struct Row {
        const char *name;
        std::string text;
        int want;
        int64_t want_date;
    } rows[] = {
        {"third record", records_before(2) + "! SETTLEMENT DATE: 20190415\n", 1, 20190415},
        {"fifteenth record", records_before(14) + "! SETTLEMENT DATE: 20190415\n", 1, 20190415},
        {"sixteenth record", records_before(15) + "! SETTLEMENT DATE: 20190415\n", 0, 0},
        {"none", records_before(4), 0, 0},
    };
    testsupport::TempDir dir;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        MegaDeal d(dir.path());
        CMO *c = d.deal.cmop;
        dir.write("mega1.cdu", r.text);
        std::string path = dir / "mega1.cdu";
        int got = -1;
        ASSERT_EQ(d.deal.trapped([&] { got = cm_get_mega_cdu_settle_date(c, path.data(), 20190601); }), 0)
            << d.deal.msg();
        EXPECT_EQ(got, r.want);
        EXPECT_EQ(c->cmo_pool_settle_date, r.want_date);
        EXPECT_EQ(c->cmo_deal_settle_date, 20190130);
        EXPECT_EQ(cmopars_ps(c)->cmo_pars_dealfp, nullptr);
    }
    MegaDeal d(dir.path());
    std::string missing = dir / "none.cdu";
    EXPECT_NE(d.deal.trapped([&] { cm_get_mega_cdu_settle_date(d.deal.cmop, missing.data(), 20190601); }), 0);
    EXPECT_NE(d.deal.msg().find("CM_GET_MEGA_CDU_SETTLE_DATE: File " + missing +
                                " exists but can't be opened. Check file protection."),
              std::string::npos)
        << d.deal.msg();
}

// Opening the pool's update file takes the mega deal's settlement from the
// latest month's file, or from the latest file found back from three
// months after today. Hand-worked months (issue month 20190101 at the deal
// settlement 20190130; 20190401 once settled 20190415, the blocks then
// first paying 20190525):
//  - settling 20190730 the latest month is 1906 (base 1907): its file dates
//    the deal 20190415 and the months are chosen again, 1906 still latest;
//  - settling 20190130 the latest month is the issue month, without a file;
//    the search finds 1906 (SETTLEMENT 20190415) and the requested
//    settlement rises to it. With the April file the deal takes no history
//    and reads 1904 (base 1904); with only the May file it takes one month
//    and reads 1905; with neither the settlement is dropped and the deal
//    stays at issue; both starting at issue;
//  - a SETTLEMENT (20181115) before the base month counts as no file: at
//    the update month the deal starts at issue, otherwise it is not found.
TEST(MegaPoolOpen, SettlementOfTheMegaDealDatesThePool)
{
    struct Row {
        const char *name;
        const char *dir;
        int mode;
        int64_t requested;
        int use_hist;
        int64_t want_mega, want_deal_settle, want_requested;
        int want_use_hist;
        int64_t want_latest;
        int want_use_cdu, want_at_issue;
    } rows[] = {
        {"latest file", "three", 1, 20190730, 0, 20190415, 20190415, 20190730, 0, 20190601, 1, 0},
        {"file of the settlement month", "three", 1, 20190130, 3, 20190415, 20190415, 20190415, 0, 20190401, 1, 1},
        {"file of the month after", "two", 1, 20190130, 3, 20190415, 20190415, 20190415, 1, 20190501, 1, 1},
        {"neither file", "one", 1, 20190130, 3, 0, 20190130, 20190415, 3, 20190101, 0, 1},
        {"settlement before the base, at the update month", "old", 0, 20190730, 0, 0, 20190130, 20190730, 0,
         20190101, 0, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        MegaDeal d(kMega + "/" + r.dir + "/cdu");
        CMO *c = d.deal.cmop;
        c->cmo_deal_mode = r.mode;
        c->cmo_requested_settle_date = r.requested;
        c->cmo_use_hist = r.use_hist;
        ASSERT_EQ(d.deal.trapped([&] { cm_open_cdu_file(c); }), 0) << d.deal.msg();
        EXPECT_EQ(c->cmo_pool_settle_date, r.want_mega);
        EXPECT_EQ(c->cmo_deal_settle_date, r.want_deal_settle);
        EXPECT_EQ(c->cmo_requested_settle_date, r.want_requested);
        EXPECT_EQ(c->cmo_use_hist, r.want_use_hist);
        EXPECT_EQ(c->cmo_latest_cdu_date, r.want_latest);
        EXPECT_EQ(c->cmo_use_cdu, r.want_use_cdu);
        EXPECT_EQ(c->cmo_at_issue, r.want_at_issue);
        EXPECT_EQ(c->cmo_cdu_file != nullptr, r.want_use_cdu == 1);
        if (r.want_mega) {
            EXPECT_EQ(c->cmo_issue_cdu_date, 20190401);
            for (BLOCK &b : d.two.blocks) EXPECT_EQ(b.pb_dated_date, r.want_mega);
        }
    }
}

// Without any usable file, a pool opened at a settlement date is not found.
TEST(MegaPoolOpen, PoolWithoutUpdateFilesIsNotFound)
{
    testsupport::TempDir empty;
    struct Row {
        const char *name;
        std::string dir;
        int64_t requested;
        const char *want;
    } rows[] = {
        // Base month 1901 of a settlement on the issue month.
        {"settlement before the base", kMega + "/old/cdu", 20190130,
         "Deal MEGA1 not found. Need MEGA1.CDU for 20190101 "},
        {"no files", empty.path(), 20190730, "Deal MEGA1 not found. Need MEGA1.CDU for 20190701 "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        MegaDeal d(r.dir);
        CMO *c = d.deal.cmop;
        c->cmo_requested_settle_date = r.requested;
        EXPECT_NE(d.deal.trapped([&] { cm_open_cdu_file(c); }), 0);
        EXPECT_NE(d.deal.msg().find(r.want), std::string::npos) << d.deal.msg();
        EXPECT_EQ(c->cmo_cdu_file, nullptr);
    }
}

} // namespace

namespace {

// A deal of one agency pool read from pool data (the FNMA pool of
// tests/data/mbspool, settled 19940701, paying on the 25th), opened again
// as a pool-data instrument at the update month: it settles on its own
// settlement and pays monthly from the 25th of the next month, its block
// dated at the settlement.
TEST(PoolDataInstrument, SettlesOnItsOwnAtTheUpdateMonth)
{
    // The 25th one month after the settlement, two for an FHLMC-type one.
    const struct {
        int settltype;
        int64_t firstpay;
    } rows[] = {{0, 19940825}, {1, 19940925}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.settltype);
        testsupport::FixtureDeal d("mbspool", "FNM#123456", 1, 19940715);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        CMO *c = d.c;
        ASSERT_EQ(c->cmo_deal_settle_date, 19940701);
        c->cmo_instrument_kind = 3;
        c->cmo_deal_mode = 0;
        c->cmo_settltype = (unsigned char)r.settltype;
        c->cmo_latest_cdu_date = 0;
        c->cmo_dealclock.dealclock_payfreq = 3;
        c->cmo_requested_settle_date = 19940715;
        // Dates the opening must give the blocks anew.
        for (BLOCK *b = c->cmo_first_blkp; b; b = b->pb_next) {
            b->pb_dated_date = 19940601;
            b->pb_firstpay_date = b->pb_stage.stage_next_date = 19941025;
        }
        ASSERT_EQ(run_trapped(c, [&] { cm_open_cdu_file(c); }), 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
        EXPECT_EQ(c->cmo_requested_settle_date, 19940701);
        EXPECT_EQ(c->cmo_settle_date, 19940701);
        EXPECT_EQ(c->cmo_dealclock.dealclock_payfreq, 1);
        for (BLOCK *b = c->cmo_first_blkp; b; b = b->pb_next) {
            SCOPED_TRACE(b->pb_blockno);
            EXPECT_EQ(b->pb_dated_date, 19940701);
            EXPECT_EQ(b->pb_firstpay_date, r.firstpay);
        }
        EXPECT_EQ(c->cmo_use_cdu, 0);
    }
}

// Data kept in monthly files cannot give the deal's own settlement.
TEST(PoolDataInstrument, MonthlyDataMustSettleSeasoned)
{
    for (int mode : {0, 5}) {
        SCOPED_TRACE(mode);
        MegaDeal d(kMega + "/three/cdu");
        CMO *c = d.deal.cmop;
        c->cmo_mega_deal = 0;
        c->cmo_instrument_kind = 3;
        c->cmo_deal_mode = mode;
        cm_mbspool_state(c)->mbsd_monthly_files = 1;
        EXPECT_NE(d.deal.trapped([&] { cm_open_cdu_file(c); }), 0);
        EXPECT_NE(d.deal.msg().find("monthly data based BOND/POOL must settle seasoned."), std::string::npos)
            << d.deal.msg();
        EXPECT_EQ(c->cmo_requested_settle_date, 20190130);
        cm_mbspool_free_state(c);
    }
}

} // namespace

namespace {

// An instrument has no update file to open: its latest month is made
// current and only a month after its pay-down is to be read.
TEST(PoolDataInstrument, LatestMonthWithoutAFile)
{
    const struct {
        int64_t paid_down;
        int want_to_parse;
    } rows[] = {{0, 0}, {20190501, 1}, {20190601, 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.paid_down);
        MegaDeal d(kMega + "/three/cdu");
        CMO *c = d.deal.cmop;
        c->cmo_mega_deal = 0;
        c->cmo_instrument_kind = 3;
        ASSERT_EQ(d.deal.trapped([&] { cm_open_cdu_set_clock(c); }), 0) << d.deal.msg();
        c->cmo_use_cdu = 1;
        c->cmo_latest_cdu_date = c->cmo_base_cdu_date = 20190601;
        c->cmo_paid_down_cdu_date = r.paid_down;
        ASSERT_EQ(d.deal.trapped([&] { cm_open_latest_cdu(c, 0); }), 0) << d.deal.msg();
        EXPECT_EQ(c->cmo_current_cdu_date, 20190601);
        EXPECT_EQ(c->cmo_cdu_to_parse, r.want_to_parse);
        EXPECT_EQ(c->cmo_use_cdu, 1);
        EXPECT_EQ(c->cmo_at_issue, 0);
        EXPECT_EQ(c->cmo_cdu_fn, nullptr);
        EXPECT_EQ(c->cmo_cdu_file, nullptr);
    }
}

} // namespace
