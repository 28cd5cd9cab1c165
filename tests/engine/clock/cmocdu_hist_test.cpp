// The update-file history of tests/data/cduhist over the two-block fixture
// deal moved to 2019 (dated 20190101, NEXT 20190225, monthly): existence
// codes, the latest and earliest months, the archive with its EMPTY_CDU
// section, the as-of dates of the monthly files and CALC_LATEST_CDU_DATE.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/group_table.h"
#include "engine/api/qelm.h"
#include "engine/clock/cmocda.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmosettle.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "support/cdu_fixture.h"
#include "support/deal_record.h"
#include "support/tempdir.h"

namespace {

const std::string kHist = std::string(TEST_DATA_DIR) + "/cduhist";

struct HistDeal {
    testsupport::OneRecordDeal deal{"X"};
    QELMMISC_ALTERUSE altu{};
    testsupport::TwoBlockDeal two;
    char *saved_cdu_dir = nullptr;
    char *saved_cdi_dir = nullptr;

    HistDeal()
    {
        CMO *c = deal.cmop;
        altu.altu_limit_hist_lookback = 999;
        altu.altu_cda_use = 2;
        c->cmo_alterusep = &altu;
        c->cmo_deal_mode = 1;
        c->cmo_requested_settle_date = 20190730;
        c->cmo_deal_settle_date = 20190130;
        c->cmo_deal_pay_dd = 25;
        c->cmo_category = 1; /* PRIVATE */
        set(&c->cmo_dealname, "TEST1");
        saved_cdu_dir = c->cmo_cdu_dir;
        saved_cdi_dir = c->cmo_cdi_dir;
        c->cmo_cdu_dir = norvasys_cpymalloc((kHist + "/cdu/").c_str(), &c->cmo_sys, nullptr);
        c->cmo_cdi_dir = norvasys_cpymalloc((kHist + "/cdi/").c_str(), &c->cmo_sys, nullptr);
        two.attach(c);
        for (BLOCK &b : two.blocks) {
            b.pb_dated_date = 20190101;
            b.pb_stage.stage_next_date = 20190225;
        }
    }
    ~HistDeal()
    {
        CMO *c = deal.cmop;
        cm_release_cdu_file(c);
        testsupport::TwoBlockDeal::detach(c);
        c->cmo_alterusep = nullptr;
        norvasys_free(c->cmo_cdu_dir, 0, &c->cmo_sys, nullptr);
        norvasys_free(c->cmo_cdi_dir, 0, &c->cmo_sys, nullptr);
        c->cmo_cdu_dir = saved_cdu_dir;
        c->cmo_cdi_dir = saved_cdi_dir;
    }
    void set(char **pp, const std::string &text)
    {
        CMO *c = deal.cmop;
        if (*pp) norvasys_free(*pp, 0, &c->cmo_sys, nullptr);
        *pp = norvasys_cpymalloc(text.c_str(), &c->cmo_sys, nullptr);
    }
    void clock() { ASSERT_EQ(deal.trapped([&] { cm_open_cdu_set_clock(deal.cmop); }), 0) << deal.msg(); }
    int code(int64_t m)
    {
        int r = -1;
        EXPECT_EQ(deal.trapped([&] { r = cm_cdu_exist2(deal.cmop, m, 0, nullptr, 0, 0); }), 0) << deal.msg();
        return r;
    }
};

TEST(UpdateFileHistory, ExistenceCodesPerMonthAndOption)
{
    HistDeal d;
    d.clock();
    CMO *c = d.deal.cmop;
    ASSERT_EQ(c->cmo_issue_cdu_date, 20190101);
    struct Row {
        int64_t month;
        int uses_cdp;
        int64_t cdp_until;
        int want;
    } rows[] = {
        {20190101, 0, 0, 1}, {20190301, 0, 0, 1}, {20190601, 0, 0, 1}, {20190701, 0, 0, 0},
        // A CDP deal reads its CDI directory, up to the until-month.
        {20190301, 1, 0, 1}, {20190401, 1, 0, 0}, {20190401, 1, 20190301, 1}, {20190301, 1, 20190301, 1},
        {20190201, 1, 20190301, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.month) + " cdp " + std::to_string(r.uses_cdp) + " until " +
                     std::to_string(r.cdp_until));
        c->cmo_uses_cdp = (unsigned char)r.uses_cdp;
        c->cmo_cdp_until_date = r.cdp_until;
        EXPECT_EQ(d.code(r.month), r.want);
    }
    c->cmo_uses_cdp = 0;
    c->cmo_cdp_until_date = 0;
    // A paid-down deal has no update after its paid-down month; a mega
    // master none at all.
    c->cmo_paid_down_cdu_date = 20190401;
    c->cmo_simulating_paiddown = 255; /* never simulated */
    EXPECT_EQ(d.code(20190501), 0);
    EXPECT_EQ(d.code(20190401), 1);
    c->cmo_paid_down_cdu_date = 0;
    c->cmo_mega_master = 1;
    EXPECT_EQ(d.code(20190301), 0);
    c->cmo_mega_master = 0;
    // The name of a usable month is handed out; a missing one frees it.
    char *name = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { cm_cdu_exist2(c, 20190201, 1, &name, 0, 0); }), 0) << d.deal.msg();
    ASSERT_NE(name, nullptr);
    EXPECT_NE(std::string(name).find("1902"), std::string::npos) << name;
    norvasys_free(name, 0, &c->cmo_sys, nullptr);
}

TEST(UpdateFileHistory, LatestAndEarliestMonthWithinTheLimits)
{
    HistDeal d;
    d.clock();
    CMO *c = d.deal.cmop;
    struct Row {
        int64_t start;
        int limit;
        int lookback;
        int64_t want;
    } rows[] = {
        {20190301, 0, 999, 20190301}, {20190301, 3, 999, 20190601}, {20190301, 999, 999, 20190601},
        {20190901, 0, 999, 20190601}, {20190901, 0, 5, 20190601},   {20190901, 0, 2, 20190101},
        {20190901, 0, 0, 20190101},   {20190901, 0, -1, 20190601},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.start) + " limit " + std::to_string(r.limit) + " lookback " +
                     std::to_string(r.lookback));
        d.altu.altu_limit_hist_lookback = r.lookback;
        int64_t got = 0;
        ASSERT_EQ(d.deal.trapped([&] { got = cm_latest_cdu_search(c, r.start, r.limit); }), 0) << d.deal.msg();
        EXPECT_EQ(got, r.want);
    }
    d.altu.altu_limit_hist_lookback = 999;
    int64_t e = 0;
    ASSERT_EQ(d.deal.trapped([&] { e = cm_earliest_cdu_date(c, 20190601); }), 0) << d.deal.msg();
    EXPECT_EQ(e, 20190101);
    // History 0 and 3 from the base month 20190701 (no file there).
    struct Hist {
        int hist;
        int64_t want;
    } hists[] = {{0, 20190601}, {3, 20190601}, {999, 20190601}};
    for (const Hist &h : hists) {
        SCOPED_TRACE(h.hist);
        int64_t got = 0;
        ASSERT_EQ(d.deal.trapped([&] { got = cm_latest_cdu_date_calc(c, 20190701, h.hist); }), 0) << d.deal.msg();
        EXPECT_EQ(got, h.want);
        EXPECT_EQ(c->cmo_cda_until_date, 0);
    }
}

TEST(UpdateFileHistory, ArchiveMonthsAndPositioning)
{
    HistDeal d;
    d.clock();
    CMO *c = d.deal.cmop;
    int64_t latest = 0, earliest = 0;
    int covered = -1;
    ASSERT_EQ(d.deal.trapped([&] { covered = cm_get_cda_dates(c, 20190501, &latest, &earliest); }), 0) << d.deal.msg();
    EXPECT_EQ(covered, 1);
    EXPECT_EQ(latest, 20190601);
    EXPECT_EQ(earliest, 20190401);
    struct Row {
        int64_t month;
        int want;
    } rows[] = {{20190601, 1}, {20190501, 1}, {20190401, 1}, {20190301, 0}, {20190701, 0}, {0, 1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.month);
        latest = 0;
        ASSERT_EQ(d.deal.trapped([&] { covered = cm_get_cda_dates(c, r.month, &latest, nullptr); }), 0)
            << d.deal.msg();
        EXPECT_EQ(covered, r.want);
        EXPECT_EQ(latest, 20190601);
    }
    // The latest month with the archive in use: r and the last month read
    // from the archive (known history of 5 months is allowed).
    struct Calc {
        int mode;
        int hist;
        int64_t base;
        int64_t want;
        int64_t until;
    } calcs[] = {
        {1, 999, 20190501, 20190601, 20190501}, {0, 999, 20190501, 20190601, 20190401},
        {2, 999, 20190501, 20190601, 0},        {1, 0, 20190501, 20190501, 0},
        {1, 999, 20190601, 20190601, 20190501},
    };
    d.altu.altu_allow_access_known_cf_nmon = 5;
    for (const Calc &r : calcs) {
        SCOPED_TRACE("mode " + std::to_string(r.mode) + " hist " + std::to_string(r.hist) + " base " +
                     std::to_string(r.base));
        d.altu.altu_cda_use = r.mode;
        int64_t got = 0;
        ASSERT_EQ(d.deal.trapped([&] { got = cm_latest_cdu_date_calc(c, r.base, r.hist); }), 0) << d.deal.msg();
        EXPECT_EQ(got, r.want);
        EXPECT_EQ(c->cmo_cda_until_date, r.until);
    }
    d.altu.altu_cda_use = 2;
    d.altu.altu_allow_access_known_cf_nmon = 0;
    // Positioning through the reader: the sections in order, the EMPTY_CDU
    // status, and a missing month refused only when obliged.
    ASSERT_NE(c->cmo_cda_fn, nullptr);
    NORVAFILE *fp = cmo_norvafile_fopen(c, c->cmo_cda_fn, "r");
    ASSERT_NE(fp, nullptr);
    char *prev = nullptr;
    cmo_pars_file_start(c, c->cmo_cda_fn, fp, 2, &prev);
    int status = 0;
    int64_t got = 0;
    ASSERT_EQ(d.deal.trapped([&] { got = cm_position_cda(c, nullptr, 1, 0, 0, &status); }), 0) << d.deal.msg();
    EXPECT_EQ(got, 20190601);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(d.deal.trapped([&] { got = cm_position_cda(c, nullptr, 1, 20190501, 0, &status); }), 0);
    EXPECT_EQ(got, 20190501);
    EXPECT_EQ(status, 3);
    ASSERT_EQ(d.deal.trapped([&] { got = cm_position_cda(c, nullptr, 1, 20190401, 0, &status); }), 0);
    EXPECT_EQ(got, 20190401);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(d.deal.trapped([&] { got = cm_position_cda(c, nullptr, 1, 20190301, 0, &status); }), 0);
    EXPECT_EQ(got, 0);
    EXPECT_NE(d.deal.trapped([&] { cm_position_cda(c, nullptr, 1, 20190301, 1, &status); }), 0);
    EXPECT_NE(d.deal.msg().find("CM_POSITION_CDA: 1903 CDU not found in TEST1 CDA file"), std::string::npos)
        << d.deal.msg();
    cm_pars_file_close(c, prev);
    cmo_norvafile_free(c, &fp);
    // Raw lines of the plain file (mode 0).
    fp = cmo_norvafile_fopen(c, c->cmo_cda_fn, "r");
    ASSERT_EQ(d.deal.trapped([&] { got = cm_position_cda(c, fp, 0, 20190401, 0, &status); }), 0) << d.deal.msg();
    EXPECT_EQ(got, 20190401);
    cmo_norvafile_free(c, &fp);
}

// Raw lines (mode 0) are read into a bounded buffer: the rest of a line
// longer than the buffer is passed over, never taken for a line of its own.
TEST(UpdateFileHistory, RawArchiveLinesLongerThanTheBuffer)
{
    HistDeal d;
    CMO *c = d.deal.cmop;
    testsupport::TempDir dir;
    dir.write("a.cda", "!!! TEST1 CDA 1906\n" + std::string(1999, 'x') + "!!! TEST1 CDA 1904\n!!! TEST1 CDA 1903\n");
    std::string path = dir / "a.cda";
    struct Row {
        int64_t month;
        int64_t want;
    } rows[] = {{20190601, 20190601}, {20190401, 0}, {20190301, 20190301}, {0, 20190601}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.month);
        NORVAFILE *fp = cmo_norvafile_fopen(c, path.data(), "r");
        ASSERT_NE(fp, nullptr);
        int64_t got = -1;
        int status = 0;
        EXPECT_EQ(d.deal.trapped([&] { got = cm_position_cda(c, fp, 0, r.month, 0, &status); }), 0) << d.deal.msg();
        EXPECT_EQ(got, r.want);
        cmo_norvafile_free(c, &fp);
    }
}

TEST(UpdateFileHistory, AsOfDatesOfTheMonthlyFiles)
{
    HistDeal d;
    d.clock();
    CMO *c = d.deal.cmop;
    int64_t *dates = nullptr;
    int32_t *yymms = nullptr;
    int n = 0;
    ASSERT_EQ(d.deal.trapped([&] { n = cm_addlinfo_cdu_asof_dates(c, &dates, &yymms, 1901, 1907); }), 0)
        << d.deal.msg();
    ASSERT_EQ(n, 6);
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(yymms[i], 1901 + i);
        EXPECT_EQ(dates[i], 20190125 + 100 * i); /* the dates in parentheses */
    }
    norvasys_free(dates, 0, &c->cmo_sys, nullptr);
    norvasys_free(yymms, 0, &c->cmo_sys, nullptr);
}

// Each CDU_START section of an update file gives an entry, however many
// there are; a TRANCHE record before any section ends the scan.
TEST(UpdateFileHistory, AsOfDatesOfManySections)
{
    HistDeal d;
    d.clock();
    CMO *c = d.deal.cmop;
    testsupport::TempDir dir;
    std::string text = "! TEST1.CDU\nAS OF 20190301 (20190325)\n";
    for (int i = 1; i <= 20; i++) {
        char line[64];
        snprintf(line, sizeof line, "CDU_START: AS OF 20190301 (201903%02d)\n", i);
        text += line;
    }
    std::filesystem::create_directories(dir / "1903");
    dir.write("1903/test1.cdu", text);
    std::filesystem::create_directories(dir / "1904");
    dir.write("1904/test1.cdu", "! TEST1.CDU\nAS OF 20190401 (20190425)\nTRANCHE A\nCDU_START: AS OF 20190401 (20190402)\n");
    d.set(&c->cmo_cdu_dir, dir.path() + "/");
    int64_t *dates = nullptr;
    int32_t *yymms = nullptr;
    int n = 0;
    ASSERT_EQ(d.deal.trapped([&] { n = cm_addlinfo_cdu_asof_dates(c, &dates, &yymms, 1903, 1904); }), 0)
        << d.deal.msg();
    ASSERT_EQ(n, 21);
    for (int i = 0; i < 20; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(yymms[i], 1903);
        EXPECT_EQ(dates[i], 20190301 + i);
    }
    EXPECT_EQ(yymms[20], 1904);
    EXPECT_EQ(dates[20], 20190425); /* its own as-of line */
    norvasys_free(dates, 0, &c->cmo_sys, nullptr);
    norvasys_free(yymms, 0, &c->cmo_sys, nullptr);
}

TEST(UpdateFileHistory, CalcLatestCduDateRefusals)
{
    HistDeal d;
    CMO *c = d.deal.cmop;
    cm_cmoerrp(c)->cmoerr_errchk_level = 10;
    // Without DEAL_CLOCK_INFO the record is refused.
    EXPECT_NE(d.deal.trapped([&] { cm_force_calc_latest_cdu_date(c, 0); }), 0);
    EXPECT_NE(d.deal.msg().find("can't CALC_LATEST_CDU_DATE, deal_clock info missing"), std::string::npos)
        << d.deal.msg();
    // Months already chosen: the second record is refused, a forced one is not.
    c->cmo_latest_cdu_date = 20190601;
    EXPECT_NE(d.deal.trapped([&] { cm_force_calc_latest_cdu_date(c, 0); }), 0);
    EXPECT_NE(d.deal.msg().find("can't CALC_LATEST_CDU_DATE, latest cdu date already calculated"), std::string::npos)
        << d.deal.msg();
    EXPECT_EQ(c->cmo_latest_cdu_date, 20190601);
    cm_cmoerrp(c)->cmoerr_errchk_level = 0;
}

// With DEAL_CLOCK_INFO read, the record chooses the months at once (the
// latest month's file named, not opened); the opening of the update file
// later keeps them and opens that file.
TEST(UpdateFileHistory, CalcLatestCduDateChoosesTheMonthsEarly)
{
    HistDeal d;
    CMO *c = d.deal.cmop;
    c->cmo_dealclock_defined = 1;
    c->cmo_dealclock.dealclock_payfreq = 1;
    c->cmo_dealclock.dealclock_firstpay_date = 20190225;
    c->cmo_issue_cdu_date = 20190101;
    ASSERT_EQ(d.deal.trapped([&] { cm_force_calc_latest_cdu_date(c, 0); }), 0) << d.deal.msg();
    EXPECT_EQ(c->cmo_base_cdu_date, 20190701);
    EXPECT_EQ(c->cmo_latest_cdu_date, 20190601);
    EXPECT_EQ(c->cmo_current_cdu_date, 20190601);
    EXPECT_EQ(c->cmo_use_cdu, 1);
    EXPECT_EQ(c->cmo_cdu_file, nullptr);
    ASSERT_NE(c->cmo_cdu_fn, nullptr);
    EXPECT_NE(std::string(c->cmo_cdu_fn).find("1906"), std::string::npos) << c->cmo_cdu_fn;
    // Forced again (RECALC_LATEST_CDU_DATE), the months are chosen anew.
    ASSERT_EQ(d.deal.trapped([&] { cm_force_calc_latest_cdu_date(c, 1); }), 0) << d.deal.msg();
    EXPECT_EQ(c->cmo_latest_cdu_date, 20190601);
    ASSERT_EQ(d.deal.trapped([&] { cm_open_cdu_file(c); }), 0) << d.deal.msg();
    EXPECT_EQ(c->cmo_latest_cdu_date, 20190601);
    EXPECT_NE(c->cmo_cdu_file, nullptr);
}

// Deal groups 0 = 1 + 2; the partial file of 1905 names group 1 only. The
// groups are the deal's own records, released with cm_free_group.
struct TwoGroups {
    void attach(CMO *c)
    {
        c->cmo_vgroupp = (GROUP **)norvasys_sizemalloc_exact(3 * sizeof(GROUP *), &c->cmo_sys, nullptr);
        for (int i = 0; i < 3; i++) {
            c->cmo_vgroupp[i] = (GROUP *)norvasys_sizemalloc_exact(sizeof(GROUP), &c->cmo_sys, nullptr);
            c->cmo_vgroupp[i]->group_no = i;
        }
        GROUP *g0 = c->cmo_vgroupp[0];
        g0->group_members = (int16_t *)norvasys_sizemalloc_exact(2 * sizeof(int16_t), &c->cmo_sys, nullptr);
        g0->group_members[0] = 1;
        g0->group_members[1] = 2;
        g0->group_nmembers = 2;
        c->cmo_vgroup_alloc = 2;
        c->cmo_max_groupno = 2;
    }
    static void detach(CMO *c)
    {
        testsupport::free_group_table(c);
        if (c->cmo_cdu_partial_groups) norvasys_free(c->cmo_cdu_partial_groups, 0, &c->cmo_sys, nullptr);
        c->cmo_cdu_partial_groups = nullptr;
        c->cmo_n_cdu_partial_groups = 0;
    }
};

TEST(UpdateFileHistory, PartialFilesOfDealsWithIndependentGroups)
{
    HistDeal d;
    d.clock();
    CMO *c = d.deal.cmop;
    TwoGroups groups;
    groups.attach(c);
    QELMMISC_ALTEROPT alto{};
    c->cmo_alteroptp = &alto;
    c->cmo_deal_has_independent_groups = 1;
    struct Row {
        int accept;
        int status;
        int keep;
        int64_t month;
        int want;
        int used;
    } rows[] = {
        // Accept 2 prefers the usable partial file of a deal part.
        {2, 1, 0, 20190501, 2, 1},
        // Accept 1 keeps the full file when there is one.
        {1, 1, 0, 20190501, 1, 0},
        // The whole deal needs group 2 too: refused quietly, the full file stands.
        {2, 2, 0, 20190501, 1, 0},
        // Kept independent groups never look for partial files.
        {2, 1, 1, 20190501, 1, 0},
        // No partial file in the month.
        {2, 1, 0, 20190401, 1, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.accept) + " status " + std::to_string(r.status) + " keep " +
                     std::to_string(r.keep) + " " + std::to_string(r.month));
        d.altu.altu_accept_partial_cdu = r.accept;
        c->cmo_dealpart_status = (unsigned char)r.status;
        alto.alto_keep_independent_groups = r.keep;
        c->cmo_partial_cdu_used = 0;
        char *name = nullptr;
        int code = -1;
        ASSERT_EQ(d.deal.trapped([&] { code = cm_cdu_exist2(c, r.month, 1, &name, 0, 0); }), 0) << d.deal.msg();
        EXPECT_EQ(code, r.want);
        EXPECT_EQ(c->cmo_partial_cdu_used, r.used);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name).find("PARTIAL") != std::string::npos, r.want == 2) << name;
        norvasys_free(name, 0, &c->cmo_sys, nullptr);
    }
    // The leaf-group checks on their own.
    const int16_t one[] = {1}, two[] = {2}, whole[] = {0};
    EXPECT_EQ(cm_partial_cdu_ok_for_vgroupnos(c, one, 1), 1);
    EXPECT_EQ(cm_partial_cdu_ok_for_vgroupnos(c, two, 1), 0);
    EXPECT_EQ(cm_partial_cdu_ok_for_vgroupnos(c, whole, 1), 0); /* no leaf checked */
    EXPECT_EQ(cm_partial_cdu_ok_for_vgroupnos(c, one, 0), 0);
    EXPECT_EQ(cm_partial_cdu_has_all_groups(c), 0);
    // Without independent groups the missing group is reported.
    c->cmo_deal_has_independent_groups = 0;
    cm_cmoerrp(c)->cmoerr_errchk_level = 1;
    EXPECT_NE(d.deal.trapped([&] { cm_partial_cdu_has_all_groups(c); }), 0);
    EXPECT_NE(d.deal.msg().find("For deal TEST1 without independent groups incorrect partial CDU: group 2 is not "
                                "listed in partial CDU "),
              std::string::npos)
        << d.deal.msg();
    cm_cmoerrp(c)->cmoerr_errchk_level = 0;
    c->cmo_alteroptp = nullptr;
    TwoGroups::detach(c);
}

TEST(UpdateFileHistory, AsOfCutOffTreatsLaterMonthsAsMissing)
{
    HistDeal d;
    d.clock();
    CMO *c = d.deal.cmop;
    c->cmo_cdu_uses_asof_date = 1;
    c->cmo_asof_cutoff_date = 20190410;
    // The dates in parentheses: 1903 (20190325) is on or before the cut-off,
    // 1904 (20190425) after it.
    EXPECT_EQ(d.code(20190301), 1);
    EXPECT_EQ(d.code(20190401), 0);
    EXPECT_EQ(d.code(20190601), 0);
    // Without a file the month's collateral pay date decides; this deal
    // has no collateral pay day, so it is the first of the update month.
    EXPECT_EQ(cm_cdu_date_to_coll_paydate(c, 20190401), 20190401);
    int after = -1;
    ASSERT_EQ(d.deal.trapped([&] { after = cm_check_cdu_asof_date_after(c, nullptr, 20190401, 20190315); }), 0);
    EXPECT_EQ(after, 1);
    ASSERT_EQ(d.deal.trapped([&] { after = cm_check_cdu_asof_date_after(c, nullptr, 20190301, 20190315); }), 0);
    EXPECT_EQ(after, 0);
    c->cmo_asof_cutoff_date = 0;
}

} // namespace
