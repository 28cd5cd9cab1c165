// IDX index-history files: the fixture tests/data/idx/deal1.idx read into a
// deal's subname histories (columns by title offset and SUBNAME line, the
// old title 1MO_LIBOR, "NA", blank and "0" cells, trailing gaps and the
// jump checks), the cache shared by the deals of one environment, the
// missing file, and malformed files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/lang/cmodeclare.h"
#include "engine/reftab/idx_deal.h"

namespace {

using idxtest::FixedToday;
using idxtest::IdxDeal;
using idxtest::kCmt1;
using idxtest::kLibor1;
using idxtest::kLibor3;
using testsupport::TempDir;

constexpr double NA = -1007.0;

std::vector<double> slots(const INDEX_HIST *hp, int n)
{
    std::vector<double> v;
    for (int i = 0; i < n && hp && hp->cmih_vindexhist && i < hp->cmih_max_nindexhist; i++)
        v.push_back(hp->cmih_vindexhist[i]);
    return v;
}

TEST(IdxFile, FixtureFillsTheHistoriesAndReportsItsGaps)
{
    FixedToday today;
    TempDir dir;
    dir.write("deal1.idx", idxtest::fixture_text("deal1.idx"));
    IdxDeal d(dir);
    ASSERT_EQ(d.read(), 0) << d.msg();
    const std::string p = d.path();
    EXPECT_EQ(p, dir.path() + "/DEAL1.IDX");

    // Six months from 2023-01; a history reaches 9 months past July 2023:
    // 6 + 10 slots.
    struct Row {
        int k;
        const char *subname;
        std::vector<double> values;
        int64_t end;
    } rows[] = {
        {kLibor1, "A", {1.00, 1.10, 1.20, 1.30, 1.40, 1.50}, 20230601},
        {kLibor1, "B", {2.00, NA, 2.20, 2.30, NA, NA}, 20230401},
        {kLibor1, "C", {3.00, 3.00, 3.00, 3.00, 3.00, 8.01}, 20230601},
        // no column of its own: the index's first column
        {kLibor1, "D", {1.00, 1.10, 1.20, 1.30, 1.40, 1.50}, 20230601},
        // a blank first cell is 0.0 (unset)
        {kLibor3, "NONAME", {0.0, 4.00, 4.00, 4.00, 4.00, 9.00}, 20230601},
        // "0" is kept as 1e-20
        {kCmt1, "NONAME", {1e-20, 5.00, 5.00, 5.00, 5.00, 5.00}, 20230601},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.subname);
        const INDEX_HIST *hp = d.hist(r.k, r.subname);
        ASSERT_NE(hp, nullptr);
        EXPECT_EQ(slots(hp, 6), r.values);
        EXPECT_EQ(hp->cmih_max_nindexhist, 16);
        EXPECT_EQ(hp->cmih_start_date, 20230101);
        EXPECT_EQ(hp->cmih_end_date, r.end);
        EXPECT_EQ(hp->cmih_col_missing, std::string(r.subname) == "D" ? 1 : 0);
    }
    // The deal's window ends where every subname has a value: B's two
    // trailing gaps move it back.
    EXPECT_EQ(d.cmop->cmo_idx_hist_start_month, 20230101);
    EXPECT_EQ(d.cmop->cmo_idx_hist_end_month, 20230401);
    EXPECT_EQ(d.cmop->cmo_idx_end_nmos, 2);
    EXPECT_EQ(d.cmop->cmo_idx_hist_state, 2);
    EXPECT_EQ(d.cmop->cmo_idx_hist_ready, 1);
    ASSERT_NE(d.info(kLibor1)->cmi_missing_col_msg, nullptr);
    EXPECT_STREQ(d.info(kLibor1)->cmi_missing_col_msg,
                 " For index LIBOR_1MO, D column in IDX file is missing. 1st column used");
    // The jump of 5.01 (C) is reported, the one of 5.00 (LIBOR_3MO) is not.
    const std::vector<std::string> want = {
        "For IDX file " + p + ": need LIBOR_1MO(\"B\") for 20230201 in deal DEAL1. IDX data is 0.",
        "For IDX file " + p + ": inconsistent last value 8.010000 vs previous value 3.000000  of LIBOR_1MO(\"C\") for "
                              "20230601. ",
        "For deal DEAL1 subname LIBOR_1MO(\"D\") not found in IDX file " + p,
    };
    EXPECT_EQ(d.messages, want);

    // The cache entry: lines from the header, the control line's numbers.
    XENV *xp = d.cmop->cmo_cmoenvp->cmoenv_xenvp;
    ASSERT_EQ(xp->xenv_nidx, 1);
    auto *fp = static_cast<IDXFILE *>(xp->xenv_vidx[0]);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(fp->idxf_nlines, 9);
    EXPECT_EQ(fp->idxf_header_lineno, 4);
    EXPECT_EQ(fp->idxf_ctrlno, 20230615);
    EXPECT_EQ(fp->idxf_seqno, 7);
    EXPECT_STREQ(fp->idxf_name, "DEAL1");
}

TEST(IdxFile, DealsOfOneEnvironmentReadTheFileOnce)
{
    FixedToday today;
    TempDir dir;
    dir.write("deal1.idx", idxtest::fixture_text("deal1.idx"));
    IdxDeal first(dir, 0);
    ASSERT_EQ(first.read(), 0) << first.msg();
    // The file goes: the second deal parses the cached lines.
    ASSERT_EQ(std::remove((dir.path() + "/deal1.idx").c_str()), 0);
    IdxDeal second(dir, 0, first.cmop->cmo_cmoenvp);
    ASSERT_EQ(second.read(), 0) << second.msg();
    EXPECT_EQ(slots(second.hist(kLibor1, "C"), 6), slots(first.hist(kLibor1, "C"), 6));
    EXPECT_EQ(second.cmop->cmo_idx_hist_end_month, 20230401);
    // A deal that has read its file does not read it again.
    EXPECT_EQ(second.read(), 0);
    // The same file name in another directory replaces the entry.
    TempDir other;
    other.write("deal1.idx", idxtest::fixture_text("deal1.idx"));
    IdxDeal third(other, 0, first.cmop->cmo_cmoenvp);
    ASSERT_EQ(third.read(), 0) << third.msg();
    XENV *xp = first.cmop->cmo_cmoenvp->cmoenv_xenvp;
    auto *fp = static_cast<IDXFILE *>(xp->xenv_vidx[0]);
    EXPECT_EQ(std::string(fp->idxf_full_name), third.path());
    EXPECT_EQ(xp->xenv_nidx, 1);
}

// A cached file marked for a check (the cache of a holder that a later deal
// took) is reused only while its control line says the same; a changed
// control number reads the file again.
TEST(IdxFile, MarkedEntryIsCheckedAgainstItsControlLine)
{
    FixedToday today;
    TempDir dir;
    const std::string text = idxtest::fixture_text("deal1.idx");
    dir.write("deal1.idx", text);
    IdxDeal first(dir, 0);
    ASSERT_EQ(first.read(), 0) << first.msg();
    XENV *xp = first.cmop->cmo_cmoenvp->cmoenv_xenvp;
    auto entry = [&] { return static_cast<IDXFILE *>(xp->xenv_vidx[0]); };
    entry()->idxf_check_ctrlno = 1;
    IdxDeal same(dir, 0, first.cmop->cmo_cmoenvp);
    ASSERT_EQ(same.read(), 0) << same.msg();
    EXPECT_EQ(entry()->idxf_check_ctrlno, 0);
    EXPECT_EQ(entry()->idxf_ctrlno, 20230615);

    std::string changed = text;
    changed.replace(changed.find("20230615"), 8, "20230715");
    dir.write("deal1.idx", changed);
    IdxDeal unmarked(dir, 0, first.cmop->cmo_cmoenvp);
    ASSERT_EQ(unmarked.read(), 0) << unmarked.msg();
    EXPECT_EQ(entry()->idxf_ctrlno, 20230615); // not marked: the file is not read
    entry()->idxf_check_ctrlno = 1;
    IdxDeal renewed(dir, 0, first.cmop->cmo_cmoenvp);
    ASSERT_EQ(renewed.read(), 0) << renewed.msg();
    ASSERT_EQ(xp->xenv_nidx, 1);
    EXPECT_EQ(entry()->idxf_ctrlno, 20230715);
    EXPECT_EQ(entry()->idxf_check_ctrlno, 0);
}

TEST(IdxFile, MissingFile)
{
    FixedToday today;
    TempDir dir;
    IdxDeal d(dir, 0);
    EXPECT_NE(d.read(), 0);
    EXPECT_EQ(d.msg().rfind("Can't find index rates reset file " + dir.path() + "/DEAL1.IDX. ", 0), 0u) << d.msg();
    // With use-vindex0 the deal simply has no IDX history.
    IdxDeal quiet(dir, 0);
    quiet.cmop->cmo_use_vindex0 = 1;
    EXPECT_EQ(quiet.read(), 0) << quiet.msg();
    EXPECT_EQ(quiet.hist(kLibor1, "A")->cmih_vindexhist, nullptr);
    EXPECT_EQ(quiet.cmop->cmo_idx_hist_ready, 0);
}

// Small files: the fatal error, or the graded reports collected.
TEST(IdxFile, MalformedFiles)
{
    FixedToday today;
    struct Row {
        const char *name;
        const char *text;
        const char *fatal;                 // nullptr: read to the end
        std::vector<std::string> reports;  // graded reports, in order
    } rows[] = {
        {"header is not DATE", "MONTH     LIBOR_1MO\n20230101  1.0\n", "DATE", {}},
        {"SUBNAME without SUBTYPE", "DATE      LIBOR_1MO\nSUBNAME   A\n20230101  1.0\n", "SUBTYPE", {}},
        {"a title of 21 characters", "DATE      ABCDEFGHIJKLMNOPQRSTU LIBOR_1MO\n20230101  1.0\n",
         " Exceeded maximum allowed word length ", {}},
        // (a second title widens the lines kept)
        {"a subname of 30 characters",
         "DATE      LIBOR_1MO                                LIBOR_3MO\nSUBNAME   ABCDEFGHIJKLMNOPQRSTUVWXYZ1234\n",
         " Incorrect SUBNAME in IDX file \"ABCDEFGHIJKLMNOPQRSTUVWXYZ123...\" identifier is too long (max length=29)", {}},
        {"a month skipped", "DATE      LIBOR_1MO\n20230101  1.0\n20230301  1.1\n", nullptr,
         {"IDX file dates out of order"}},
        // The first row after the needed start (the settlement update).
        {"a late start", "DATE      LIBOR_1MO\n20230201  1.0\n20230301  1.1\n", nullptr,
         {"IDX file start date 20230201 is later than needed 20230101"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        dir.write("deal1.idx", r.text);
        IdxDeal d(dir, 1);
        // only LIBOR_1MO counts here
        for (int k : {kLibor3, kCmt1}) d.info(k)->cmi_used = 0;
        const int jump = d.read();
        if (r.fatal) {
            EXPECT_NE(jump, 0);
            EXPECT_NE(d.msg().find(r.fatal), std::string::npos) << d.msg();
        } else {
            EXPECT_EQ(jump, 0) << d.msg();
            std::vector<std::string> got;
            for (const std::string &m : d.messages)
                if (m.find("Empty column") == std::string::npos && m.find("IDX data is 0") == std::string::npos)
                    got.push_back(m);
            EXPECT_EQ(got, r.reports);
        }
    }
}

// A file beginning more than nine months after today: its histories get
// one slot (the row count would be negative), and rows past a history's
// slots are not written.
TEST(IdxFile, RowsPastTheHistoryAreNotKept)
{
    FixedToday today;
    TempDir dir;
    dir.write("deal1.idx", "DATE      LIBOR_1MO\n20240601  1.0\n20240701  1.1\n20240801  1.2\n");
    IdxDeal d(dir, 0);
    ASSERT_EQ(d.read(), 0) << d.msg();
    const INDEX_HIST *hp = d.hist(kLibor1, "A");
    EXPECT_EQ(hp->cmih_max_nindexhist, 1);
    EXPECT_EQ(slots(hp, 3), std::vector<double>{1.0});
}

} // namespace

namespace {

// The read-whole-file pair: mode 1 registers every column's index and
// subname, mode 2 then fills them from the cached lines.
TEST(IdxFile, WholeFileModesRegisterThenFill)
{
    FixedToday today;
    TempDir dir;
    dir.write("deal1.idx", idxtest::fixture_text("deal1.idx"));
    IdxDeal d(dir, 0);
    for (int k : {(int)kLibor3, (int)kCmt1}) {
        d.info(k)->cmi_used = 0;
        d.info(k)->cmi_subnamep->cmih_use = 0;
    }
    ASSERT_EQ(d.read(1), 0) << d.msg();
    EXPECT_EQ(d.cmop->cmo_idx_full_name, nullptr); // read again by mode 2
    EXPECT_NE(d.info(kCmt1)->cmi_used, 0);
    EXPECT_EQ(d.hist(kLibor1, "A")->cmih_vindexhist, nullptr);
    ASSERT_EQ(d.read(2), 0) << d.msg();
    EXPECT_EQ(slots(d.hist(kLibor1, "C"), 6), (std::vector<double>{3.00, 3.00, 3.00, 3.00, 3.00, 8.01}));
    EXPECT_EQ(d.cmop->cmo_idx_hist_ready, 1);
    EXPECT_EQ(d.cmop->cmo_idx_full_name != nullptr, true);
}

} // namespace
