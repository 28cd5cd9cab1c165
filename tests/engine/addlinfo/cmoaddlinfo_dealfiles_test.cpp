// The deal's update files, archive, version, clock lag and waterfall report
// through the additional-information request, on the thin deal TEST1
// (issued 20200101, deal pay day 25; an agency deal without a clock record,
// so its collateral pays on determination day 1; one update file, AS OF
// 20200601 without a date in parentheses) and on copies of it whose files
// the tests change.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/rules/cmowtr.h"
#include "engine/workers/cmoisubs_addl.h"
#include "sys/commutil_mem.h"
#include "support/host_load.h"
#include "support/thin_open.h"
#include "support/thin_variant.h"

namespace {

const std::string kThinDirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu";
constexpr int32_t kIntNa = -32761;
constexpr int64_t kLongNa = -33332761;

struct Ask {
    int code;
    int no;
    int64_t date;
    int32_t in_int;
    const char *str;
};

// The block keeps the results it was last shown (the deal's buffers): only
// the inputs are set.
int ask(CMO *c, QELM_ADDL_INFO &b, const Ask &a)
{
    b.inpval_date = a.date;
    b.inpval_int = a.in_int;
    b.inpval_str = const_cast<char *>(a.str);
    return cm_get_addl_info(c, &b, a.code, a.no);
}

int ask(QELM *h, const Ask &a)
{
    QELM_ADDL_INFO &b = *h->qelm_addl_infop;
    b.inpval_pip = nullptr;
    b.inpval_ptr = nullptr;
    b.inpval_dbl = 0;
    b.inpval_date = a.date;
    b.inpval_int = a.in_int;
    b.inpval_str = const_cast<char *>(a.str);
    return qelm_addl_info(h, a.code, a.no);
}

std::vector<int32_t> ints(const QELM_ADDL_INFO &b)
{
    return b.retval_vint && b.retval_int > 0 ? std::vector<int32_t>(b.retval_vint, b.retval_vint + b.retval_int)
                                             : std::vector<int32_t>{};
}

std::vector<int64_t> longs(const QELM_ADDL_INFO &b)
{
    return b.retval_vlong && b.retval_int > 0 ? std::vector<int64_t>(b.retval_vlong, b.retval_vlong + b.retval_int)
                                              : std::vector<int64_t>{};
}

// Each code on the deal as the test data hold it. The child-month rows ask
// for TEST1 itself, which is outside its own tree and is opened apart: the
// date's collateral pay date (the 1st of its month) gives the month, and
// no later pay date falls by the date.
TEST(AddlInfoDealFiles, CodesOnTheThinDeal)
{
    testsupport::HostLoad load(kThinDirs, "TEST1", 0, 20200130);
    ASSERT_EQ(load.jump, 0) << load.msg;
    ASSERT_EQ(load.rc, 0) << load.m1;
    struct Row {
        Ask a;
        int32_t want_int;
        int64_t want_long;
        const char *want_str;
        std::vector<int32_t> want_months; // also the vector shown, possibly empty
        std::vector<int64_t> want_dates;
        bool vectors;
    } rows[] = {
        // No archive: the earliest archive month stays not available.
        {{QELMADDLINFO_EARLIEST_CDA_DATE, 0, 0, 0, nullptr}, kIntNa, kLongNa, nullptr, {}, {}, false},
        // No #CMOVER_ on the first line: the library's own version.
        {{QELMADDLINFO_DEAL_VERSION, 0, 0, 0, nullptr}, kIntNa, kLongNa, "3.4e", {}, {}, false},
        // No DEAL_CLOCK_INFO, pay day 25: deal pays in the update file's month.
        {{QELMADDLINFO_CDU_MONTH_LAG, 0, 0, 0, nullptr}, 0, kLongNa, nullptr, {}, {}, false},
        // No waterfall report: no nodes, no list.
        {{QELMADDLINFO_WATERFALL_REPORT, 1, 0, 0, nullptr}, 0, kLongNa, nullptr, {}, {}, false},
        // June's file dated by its collateral pay date, 1 June.
        {{QELMADDLINFO_CDU_ASOF_DATES, 2005, 0, 2007, nullptr}, 1, kLongNa, nullptr, {2006}, {20200601}, true},
        {{QELMADDLINFO_CDU_ASOF_DATES, 2006, 0, 2006, nullptr}, 1, kLongNa, nullptr, {2006}, {20200601}, true},
        // No file in the span: an empty list, still shown.
        {{QELMADDLINFO_CDU_ASOF_DATES, 2007, 0, 2012, nullptr}, 0, kLongNa, nullptr, {}, {}, true},
        // A first month after the last: nothing.
        {{QELMADDLINFO_CDU_ASOF_DATES, 2006, 0, 2005, nullptr}, 0, kLongNa, nullptr, {}, {}, true},
        // The last day of July and the first of August fall in two months;
        // the name is taken in any case.
        {{QELMADDLINFO_CHILD_CDU_MONTHS, 0, 20200731, 0, "TEST1"}, 1, kLongNa, nullptr, {2007}, {}, true},
        {{QELMADDLINFO_CHILD_CDU_MONTHS, 0, 20200801, 0, "test1"}, 1, kLongNa, nullptr, {2008}, {}, true},
        // A deal that cannot be opened needs no months.
        {{QELMADDLINFO_CHILD_CDU_MONTHS, 0, 20200815, 0, "NOSUCHDEAL"}, 0, kLongNa, nullptr, {}, {}, true},
    };
    QELM_ADDL_INFO b;
    memset(&b, 0, sizeof b);
    for (const Row &r : rows) {
        SCOPED_TRACE("code " + std::to_string(r.a.code) + " no " + std::to_string(r.a.no) + " date " +
                     std::to_string(r.a.date) + " str " + (r.a.str ? r.a.str : "-"));
        ASSERT_EQ(ask(load.top, b, r.a), 0) << (b.retval_errmsg ? b.retval_errmsg : "");
        EXPECT_EQ(b.retval_int, r.want_int);
        EXPECT_EQ(b.retval_long, r.want_long);
        if (r.want_str)
            EXPECT_STREQ(b.retval_str, r.want_str);
        else
            EXPECT_EQ(b.retval_str, nullptr);
        EXPECT_EQ(b.retval_ptr, nullptr);
        if (r.vectors) {
            EXPECT_NE(b.retval_vint, nullptr);
        }
        EXPECT_EQ(ints(b), r.want_months);
        if (r.a.code == QELMADDLINFO_CDU_ASOF_DATES) {
            EXPECT_NE(b.retval_vlong, nullptr);
            EXPECT_EQ(longs(b), r.want_dates);
        } else {
            EXPECT_EQ(b.retval_vlong, nullptr);
        }
    }
    // A child name that would lead out of the deal directories is refused
    // before anything is opened, and the request fails with the reason.
    for (const char *name : {"../TEST1", "sub/TEST1"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ask(load.top, b, {QELMADDLINFO_CHILD_CDU_MONTHS, 0, 20200815, 0, name}), 1);
        ASSERT_NE(b.retval_errmsg, nullptr);
        EXPECT_NE(std::string(b.retval_errmsg).find(std::string("Deal ") + name + ": the deal name may not hold a path"),
                  std::string::npos)
            << b.retval_errmsg;
        EXPECT_EQ(b.retval_vint, nullptr);
        EXPECT_EQ(b.retval_int, kIntNa);
    }
}

// Inputs out of range fail the request with a message, in no time: a month
// that is no four-digit YYMM, and a period beyond any date of the clock.
// The widest span, 7101 to 7012 (January 1971 to December 2070, every
// four-digit month once), lists the deal's one update file once (June 2020,
// dated 1 June). Without the
// handle's block the request fails and says so in the deal's error block.
TEST(AddlInfoDealFiles, OutOfRangeInputsFailTheRequest)
{
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
    const auto fails_with = [&](const Ask &a, const std::string &want) {
        SCOPED_TRACE("code " + std::to_string(a.code) + " no " + std::to_string(a.no) + " int " +
                     std::to_string(a.in_int));
        EXPECT_EQ(ask(d.h, a), 1);
        ASSERT_NE(b.retval_errmsg, nullptr);
        EXPECT_NE(std::string(b.retval_errmsg).find(want), std::string::npos) << b.retval_errmsg;
    };
    fails_with({QELMADDLINFO_CDU_ASOF_DATES, 2001, 0, INT_MAX, nullptr},
               "QELMADDLINFO_CDU_ASOF_DATES: 2147483647 is not an update month (YYMM)");
    fails_with({QELMADDLINFO_CDU_ASOF_DATES, -1, 0, 2006, nullptr},
               "QELMADDLINFO_CDU_ASOF_DATES: -1 is not an update month (YYMM)");
    fails_with({QELMADDLINFO_CDU_ASOF_DATES, 2013, 0, 2106, nullptr},
               "QELMADDLINFO_CDU_ASOF_DATES: 2013 is not an update month (YYMM)");
    ASSERT_EQ(ask(d.h, {QELMADDLINFO_CDU_ASOF_DATES, 7101, 0, 7012, nullptr}), 0) << b.retval_errmsg;
    EXPECT_EQ(ints(b), std::vector<int32_t>{2006});
    EXPECT_EQ(longs(b), std::vector<int64_t>{20200601});

    for (int period : {INT_MAX, INT_MIN, 120001})
        fails_with({QELMADDLINFO_TR_PAYMENT_DATE, 1, 0, period, nullptr},
                   "CM_TR_COUPDATE: period " + std::to_string(period) + " out of range");
    // An ordinary period: on tranche A's pay day, the 25th ("Next 20200225").
    ASSERT_EQ(ask(d.h, {QELMADDLINFO_TR_PAYMENT_DATE, 1, 0, 3, nullptr}), 0) << b.retval_errmsg;
    EXPECT_EQ(b.retval_long % 100, 25);

    QELM_ADDL_INFO *blockp = d.h->qelm_addl_infop;
    d.h->qelm_addl_infop = nullptr;
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_TR_PAYMENT_DATE, 1), 1);
    d.h->qelm_addl_infop = blockp;
    EXPECT_EQ(d.msg(), "QELM_ADDL_INFO: qelm_addl_infop is NULL (the handle has no additional-information block)");
}

// A copy of the deal whose first line asks for version 3.3A and whose clock
// puts the deal payment one month after the update month; the archive and
// further update files are written after the open, where only the requests
// read them.
TEST(AddlInfoDealFiles, VersionLagArchiveAndAsOfSections)
{
    const std::string cdi = testsupport::with_line(
        testsupport::with_line(testsupport::thin_text("cdi/test1.cdi"), "! TEST1.CDI", "! TEST1.CDI #CMOVER_3.3A"),
        "!\n! Tranche \"A\"", "!\nDEAL_CLOCK_INFO CDU_DEAL_OFFSET 1\n!\n! Tranche \"A\"");
    testsupport::ThinVariant v(cdi, testsupport::thin_text("cdu/2006/test1.cdu"), {}, 0, 20200130);
    ASSERT_NE(v.h, nullptr) << v.msg();
    QELM *h = v.h;
    QELM_ADDL_INFO &b = *h->qelm_addl_infop;

    ASSERT_EQ(ask(h, {QELMADDLINFO_DEAL_VERSION, 0, 0, 0, nullptr}), 0);
    EXPECT_STREQ(b.retval_str, "3.3A");
    ASSERT_EQ(ask(h, {QELMADDLINFO_CDU_MONTH_LAG, 0, 0, 0, nullptr}), 0);
    EXPECT_EQ(b.retval_int, 1);

    // The archive's earliest month: the oldest section that is not an
    // EMPTY_CDU month, searched back from the newest.
    std::filesystem::create_directories(v.dir / "cdu/history");
    struct Archive {
        const char *text;
        int64_t want;
    } archives[] = {
        {"!!! TEST1 CDA 2006\n! TEST1.CDU\nAS OF 20200601\n!!! TEST1 CDA 2005 EMPTY_CDU\n"
         "!!! TEST1 CDA 2004\n! TEST1.CDU\nAS OF 20200401\n",
         20200401},
        {"!!! TEST1 CDA 2006\n! TEST1.CDU\nAS OF 20200601\n!!! TEST1 CDA 2005 EMPTY_CDU\n", 20200601},
    };
    for (const Archive &a : archives) {
        SCOPED_TRACE(a.want);
        v.dir.write("cdu/history/test1.cda", a.text);
        ASSERT_EQ(ask(h, {QELMADDLINFO_EARLIEST_CDA_DATE, 0, 0, 0, nullptr}), 0) << b.retval_errmsg;
        EXPECT_EQ(b.retval_long, a.want);
    }

    // July's file holds two sections: one entry each, dated by the date in
    // parentheses, else by the DETERMINATION date; its own AS OF line gives
    // none. June's file has no date but AS OF: the collateral pay date of
    // the month, on determination day 1. The cut-off the deal was opened
    // with is back afterwards. August's file has a section whose as-of line
    // cannot be read.
    std::filesystem::create_directories(v.dir / "cdu/2007");
    v.dir.write("cdu/2007/test1.cdu", "! TEST1.CDU  VERSION 8\nAS OF 20200701 (20200722)\n"
                                      "CDU_START: AS OF 20200701 (20200710)\n"
                                      "CDU_START: AS OF 20200701 DETERMINATION 20200718\n");
    std::filesystem::create_directories(v.dir / "cdu/2008");
    v.dir.write("cdu/2008/test1.cdu", "! TEST1.CDU  VERSION 8\nAS OF 20200801\nCDU_START: AS 20200801\n");
    CMO *c = h->qelm_cmop;
    c->cmo_asof_cutoff_date = 20200630;
    ASSERT_EQ(ask(h, {QELMADDLINFO_CDU_ASOF_DATES, 2006, 0, 2007, nullptr}), 0) << b.retval_errmsg;
    EXPECT_EQ(ints(b), (std::vector<int32_t>{2006, 2007, 2007}));
    EXPECT_EQ(longs(b), (std::vector<int64_t>{20200601, 20200710, 20200718}));
    EXPECT_EQ(c->cmo_asof_cutoff_date, 20200630);

    // The section that cannot be read fails the request with the reader's
    // message; the cut-off is back all the same.
    EXPECT_EQ(ask(h, {QELMADDLINFO_CDU_ASOF_DATES, 2006, 0, 2008, nullptr}), 1);
    ASSERT_NE(b.retval_errmsg, nullptr);
    EXPECT_EQ(std::string(b.retval_errmsg).rfind("Incorrect syntax at \"20200801\". Expecting: \"OF\"", 0), 0u)
        << b.retval_errmsg;
    EXPECT_EQ(b.retval_vint, nullptr);
    EXPECT_EQ(b.retval_vlong, nullptr);
    EXPECT_EQ(b.retval_int, kIntNa);
    EXPECT_EQ(c->cmo_asof_cutoff_date, 20200630);
}

// The waterfall report pointed at a period: nodes made by hand on the
// loaded deal, a run of deal periods 5 to 8 (report periods 1 to 4), and
// windows with and without bounds.
TEST(AddlInfoDealFiles, WaterfallReportPointedAtAPeriod)
{
    testsupport::HostLoad load(kThinDirs, "TEST1", 0, 20200130);
    ASSERT_EQ(load.jump, 0) << load.msg;
    ASSERT_EQ(load.rc, 0) << load.m1;
    CMO *c = load.top;
    ASSERT_EQ(c->cmo_wtrap_list, nullptr);
    NORVASYS *sysp = &c->cmo_sys;
    auto node = [&](int no, int kind, bool vectors) {
        auto *w = static_cast<WTRAP *>(norvasys_sizemalloc_exact(sizeof(WTRAP), sysp, nullptr));
        w->wtrap_no = no;
        w->wtrap_kind = kind;
        if (vectors) {
            w->wtrap_v_amt = static_cast<double *>(norvasys_sizemalloc_exact(8 * sizeof(double), sysp, nullptr));
            w->wtrap_v_avail = static_cast<double *>(norvasys_sizemalloc_exact(8 * sizeof(double), sysp, nullptr));
            for (int p = 0; p < 8; p++) {
                w->wtrap_v_amt[p] = 100.0 * no + p;
                w->wtrap_v_avail[p] = 1000.0 * no + p;
            }
        }
        return w;
    };
    // Two nodes of the loading, and the copy an added item hooks behind the
    // first (not counted).
    WTRAP *first = node(1, 0, true);
    WTRAP *copy = node(3, CMO_WTRAP_KIND_ADDLX, false);
    WTRAP *second = node(2, 0, true);
    first->wtrap_next = copy;
    copy->wtrap_next = second;
    c->cmo_wtrap_list = first;
    c->cmo_n_wtrap = 3;
    c->cmo_wtr_window = static_cast<int32_t *>(norvasys_sizemalloc_exact(3 * sizeof(int32_t), sysp, nullptr));
    c->cmo_first_curper = 5;
    c->cmo_last_curper = 8;

    struct Row {
        int32_t on, lo, hi;
        int period;
        bool listed;
    } rows[] = {
        {0, 0, 0, 2, false},                                            // report off
        {1, 0, 0, 0, false}, {1, 0, 0, -1, false},                     // below 1
        {1, 0, 0, 1, true},  {1, 0, 0, 4, true},  {1, 0, 0, 5, false}, // the run's four periods
        {1, 2, 3, 1, false}, {1, 2, 3, 2, true},  {1, 2, 3, 3, true},  {1, 2, 3, 4, false},
        {1, 3, 0, 4, true},  {1, 0, 2, 3, false}, {1, 0, 9, 5, false}, // a bound beyond the run
    };
    QELM_ADDL_INFO b;
    memset(&b, 0, sizeof b);
    for (const Row &r : rows) {
        SCOPED_TRACE("window " + std::to_string(r.on) + " " + std::to_string(r.lo) + ".." + std::to_string(r.hi) +
                     " period " + std::to_string(r.period));
        c->cmo_wtr_window[0] = r.on;
        c->cmo_wtr_window[1] = r.lo;
        c->cmo_wtr_window[2] = r.hi;
        for (WTRAP *w : {first, copy, second}) {
            w->wtrap_cur_amt = -1.0;
            w->wtrap_cur_avail = nullptr;
        }
        ASSERT_EQ(ask(c, b, {QELMADDLINFO_WATERFALL_REPORT, r.period, 0, 0, nullptr}), 0) << b.retval_errmsg;
        EXPECT_EQ(b.retval_int, 2);
        if (!r.listed) {
            EXPECT_EQ(b.retval_ptr, nullptr);
            EXPECT_EQ(first->wtrap_cur_amt, -1.0); // nodes left as they were
            continue;
        }
        EXPECT_EQ(b.retval_ptr, first);
        EXPECT_EQ(first->wtrap_cur_amt, 100.0 + r.period);
        EXPECT_EQ(first->wtrap_cur_avail, &first->wtrap_v_avail[r.period]);
        EXPECT_EQ(second->wtrap_cur_amt, 200.0 + r.period);
        EXPECT_EQ(second->wtrap_cur_avail, &second->wtrap_v_avail[r.period]);
        EXPECT_EQ(copy->wtrap_cur_amt, 0.0); // no vectors: nothing moved, no entry
        EXPECT_EQ(copy->wtrap_cur_avail, nullptr);
    }
    // No window at all: no report.
    norvasys_free(c->cmo_wtr_window, 0, sysp, nullptr);
    c->cmo_wtr_window = nullptr;
    ASSERT_EQ(ask(c, b, {QELMADDLINFO_WATERFALL_REPORT, 1, 0, 0, nullptr}), 0);
    EXPECT_EQ(b.retval_ptr, nullptr);
}

// The update files are read for their as-of dates with the reader's
// built-in macros alone: a July section written for readers of version 1.0
// and later ({#VERCOMP}) is one the library reads, dated 12 July by its
// parentheses (without the expansion the file's own AS OF line would date
// it 1 July). The deal's own INPUT macro #IN is set aside for the call and
// is the deal's still afterwards.
TEST(AddlInfoDealFiles, AsOfDatesReadTheFilesWithTheBuiltInMacros)
{
    const std::string cdi = testsupport::with_line(
        testsupport::thin_text("cdi/test1.cdi"), "!\n! Tranche \"A\"",
        "!\nDEFINE MACRO INPUT FULLNAME \"Full\" DESCRIPTION \"Says\" #IN [2] = {#1}+{#2}\n!\n! Tranche \"A\"");
    testsupport::ThinVariant v(cdi, testsupport::thin_text("cdu/2006/test1.cdu"), {}, 0, 20200130);
    ASSERT_NE(v.h, nullptr) << v.msg();
    QELM *h = v.h;
    QELM_ADDL_INFO &b = *h->qelm_addl_infop;
    std::filesystem::create_directories(v.dir / "cdu/2007");
    v.dir.write("cdu/2007/test1.cdu", "! TEST1.CDU  VERSION 8\nAS OF 20200701\n"
                                      "{#VERCOMP}{1.0}{CDU_START: AS OF 20200701 (20200712)}{}\n");
    ASSERT_EQ(ask(h, {QELMADDLINFO_CDU_ASOF_DATES, 2006, 0, 2007, nullptr}), 0) << b.retval_errmsg;
    EXPECT_EQ(ints(b), (std::vector<int32_t>{2006, 2007}));
    EXPECT_EQ(longs(b), (std::vector<int64_t>{20200601, 20200712}));
    ASSERT_EQ(ask(h, {QELMADDLINFO_INPUT_MACROS, 0, 0, 0, nullptr}), 0) << b.retval_errmsg;
    ASSERT_EQ(b.retval_int, 3);
    EXPECT_STREQ(b.retval_vstr[0], "#IN");
    EXPECT_STREQ(b.retval_vstr[1], "Full");
}

} // namespace
