// The call recording: the file a handle writes when the options block names
// one, its records, and the texts of vectors and parameter lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_analytics.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/loanstep/cmostl_run.h"
#include "engine/recording/qelmisr.h"
#include "engine/reftab/cmoidx_ref.h"
#include "recfile/datapipe.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "tests/support/countdown_alloc.h"
#include "tests/support/deal_trap.h"
#include "tests/support/fileio.h"
#include "tests/support/tempdir.h"
#include "tests/support/thin_open.h"

namespace {

using testsupport::slurp;
using testsupport::TempDir;

// Two directories, cdi and cdu, joined by one blank: the form in which the CALL record later shows
// them, once the data directory is masked, as "DATA/thin/cdi DATA/thin/cdu".
std::string thin_dirs() { return std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu"; }

// The lines of a text.
std::vector<std::string> lines_of(const std::string &text)
{
    // A final newline yields no extra empty line: "a\nb\n" gives two entries, the same as "a\nb".
    // Empty lines inside the text are kept.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The records of a recording: the lines after the format header, with
// pointer texts masked as PTR and the data directory as DATA.
std::vector<std::string> records_of(const std::string &path)
{
    std::vector<std::string> out;
    // The header ends at a line that is "=END" followed by nothing but blanks. That line is
    // skipped too, so the first entry returned is the first record after it. If no such line is
    // found, the result is empty.
    bool in_header = true;
    // Null pointers are printed as "(nil)" by glibc, so set and null pointers both become PTR. An
    // expected text therefore cannot tell one from the other.
    const std::regex ptr("0x[0-9a-f]+|\\(nil\\)");
    for (std::string line : lines_of(slurp(path))) {
        if (in_header) {
            if (line.rfind("=END", 0) == 0 && line.find_first_not_of(' ', 4) == std::string::npos) in_header = false;
            continue;
        }
        // Masking makes the records equal from run to run and from one checkout to another. It
        // happens before the text is split or compared, so expected records must be written in the
        // masked form.
        line = std::regex_replace(line, ptr, "PTR");
        for (size_t at; (at = line.find(TEST_DATA_DIR)) != std::string::npos;)
            line.replace(at, strlen(TEST_DATA_DIR), "DATA");
        out.push_back(line);
    }
    return out;
}

// An options block with a recording file; the library's finalisation on exit.
struct Recorded {
    // The options block, made in the constructor and released in the destructor. It stays readable
    // after the handle is freed, which the tests use to look at error messages and at the minimal
    // settings.
    QELMMISC *misc = nullptr;
    // Null until open() succeeds, and null again after a test has freed it through
    // qelm_free(&r.h). The destructor relies on this to decide whether there is still a handle to
    // release.
    QELM *h = nullptr;
    std::string path;
    explicit Recorded(const std::string &file) : path(file)
    {
        // The library is initialised before the block is set up, and the destructor finalises it
        // after the block is gone. The recording file name has to be in the block before open(),
        // because the deal call starts the recording.
        qelm_init();
        misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        misc->qelmmisc_isr_fn = norvasys_cpymalloc(file.c_str(), nullptr, nullptr);
    }
    // Leaves h null when the load fails, so callers check it. The last two arguments are null on
    // purpose: they are the eighth and ninth parameters, which the recording writes as separate
    // NULL settings before the call.
    void open() { h = qelm_deal(misc, thin_dirs().c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr); }
    ~Recorded()
    {
        // The handle goes first, while the library is still initialised and the block still
        // exists. Its release is itself recorded, so the recording is finished at this point.
        if (h) qelm_free(&h);
        norvasys_free(misc->qelmmisc_isr_fn, 0, nullptr, nullptr);
        // The name was allocated by this object and has just been freed. Clearing the field keeps
        // the release of the block below from meeting a pointer to freed text.
        misc->qelmmisc_isr_fn = nullptr;
        void *block = misc;
        qelm_free_struct(nullptr, 0, &block);
        qelm_finalize();
    }
};

// The records from a given one on.
std::vector<std::string> tail_from(const std::vector<std::string> &recs, size_t from)
{
    // The clamp makes a start beyond the end give an empty vector instead of an iterator past the
    // end. With 3 records, from = 5 is treated as 3.
    return std::vector<std::string>(recs.begin() + (long)std::min(from, recs.size()), recs.end());
}

// The VALUE of the first record of that FUNCTION and KEYWORD ("" FUNCTION
// matches any), or "?" when there is none.
std::string value_of(const std::vector<std::string> &recs, const std::string &function, const std::string &keyword)
{
    // A record is cut at its first three "===" marks. "  CALL===qelm_stats===PTR,1===" gives
    // FUNCTION "CALL", KEYWORD "qelm_stats" and VALUE "PTR,1". Lines with fewer than two marks are
    // passed over.
    for (const std::string &r : recs) {
        const size_t a = r.find("===");
        if (a == std::string::npos) continue;
        const size_t b = r.find("===", a + 3);
        if (b == std::string::npos) continue;
        std::string f = r.substr(0, a);
        // Drops the indentation of nested records, so a lookup finds a record at any call level.
        // For an empty FUNCTION the search gives npos and the erase leaves the text empty.
        f.erase(0, f.find_first_not_of(' '));
        if (!function.empty() && f != function) continue;
        if (r.substr(a + 3, b - a - 3) != keyword) continue;
        // The search starts behind the second mark, so an empty VALUE is returned as "" and stays
        // distinct from the "?" of a missing record. A VALUE without a closing mark is taken to
        // the end of the line.
        const size_t c = r.find("===", b + 3);
        return r.substr(b + 3, c == std::string::npos ? std::string::npos : c - b - 3);
    }
    return "?";
}

// Counts records, not occurrences. The marks on both sides make the match exact: a keyword that is
// only the beginning of a longer one does not count. FUNCTION is not looked at, so a CALL and its
// END_CALL count as two.
size_t count_keyword(const std::vector<std::string> &recs, const std::string &keyword)
{
    size_t n = 0;
    for (const std::string &r : recs)
        if (r.find("===" + keyword + "===") != std::string::npos) n++;
    return n;
}

// The step-1 records that the MINIMAL options block gives: its non-zero
// fields, as the block holds them.
std::vector<std::string> minimal_sets(const QELMMISC *m)
{
    std::vector<std::string> out;
    // Zero fields give no entry, which mirrors the recorder's rule for the options block. If the
    // minimal set-up changes a value, the expectation follows it, because the values are read from
    // the block itself.
    auto i = [&](const char *kw, long v) {
        if (v) out.push_back(std::string("SET===qelmmiscp->") + kw + "===" + std::to_string(v) + "===");
    };
    // The number decides whether there is a record, not its text: 0.0000004 is not zero and would
    // still give an entry, with the text "0.000000".
    auto d = [&](const char *kw, double v) {
        char text[64];
        snprintf(text, sizeof text, "%f", v);
        if (v != 0.0) out.push_back(std::string("SET===qelmmiscp->") + kw + "===" + text + "===");
    };
    // The fields the MINIMAL set-up gives values, in the recorded order;
    // any other record fails the comparison.
    i("qelmmisc_altercollat.altc_use_raw_opinfo", m->qelmmisc_altercollat.altc_use_raw_opinfo);
    d("qelmmisc_alteropt.alto_explode_contribution_min", m->qelmmisc_alteropt.alto_explode_contribution_min);
    i("qelmmisc_alteruse.altu_limit_hist_lookback", m->qelmmisc_alteruse.altu_limit_hist_lookback);
    return out;
}

// Walks the whole recording with one cursor, k, so that an extra, missing or misplaced record
// fails at its place. Only the number of opened files is left open.
TEST(IsrRecording, OpenAndFreeWriteTheHeaderTheDealCallItsFilesAndTheFree)
{
    TempDir dir;
    Recorded r(dir / "rec.isr");
    r.open();
    ASSERT_NE(r.h, nullptr) << (r.misc->qelmmisc_errmsg[0] ? r.misc->qelmmisc_errmsg[0] : "");
    // Freed before the file is read, so that the records of the release are there as well. The
    // destructor then finds a null handle and does not free it again.
    qelm_free(&r.h);
    const std::vector<std::string> recs = records_of(r.path);
    // Blank records are nine equals signs (three empty fields and their ends).
    const std::string blank = "=========";
    ASSERT_GE(recs.size(), 3u);
    EXPECT_EQ(recs[0], blank);
    EXPECT_EQ(recs[1], "ISR_VERSION===1.0===3.4e===");
    EXPECT_EQ(recs[2], blank);
    size_t k = 3;
    std::vector<std::string> want = minimal_sets(r.misc);
    for (const std::string &w : want) {
        ASSERT_LT(k, recs.size());
        EXPECT_EQ(recs[k++], w);
    }
    // Parameters 8 and 9 were null.
    ASSERT_LT(k + 2, recs.size());
    EXPECT_EQ(recs[k++], "SET===#qelm_deal_arg_8(PTR)===NULL===");
    EXPECT_EQ(recs[k++], "SET===#qelm_deal_arg_9(PTR)===NULL===");
    EXPECT_EQ(recs[k++], "CALL===qelm_deal===PTR,DATA/thin/cdi DATA/thin/cdu,TEST1,1,20200630,0,0,"
                         "#qelm_deal_arg_8(PTR),#qelm_deal_arg_9(PTR)===");
    // The files of the load, one level in.
    size_t opened = 0;
    // Two blanks of indentation mark a record written inside one open call. How many files the
    // load opens is not fixed here, only that there is at least one and that each lies in the thin
    // data directory.
    while (k < recs.size() && recs[k].rfind("  ===OPEN FILE===", 0) == 0) {
        EXPECT_NE(recs[k].find("DATA/thin/"), std::string::npos) << recs[k];
        opened++, k++;
    }
    EXPECT_GT(opened, 0u);
    const std::vector<std::string> end = {
        "END_CALL===qelm_deal======", blank, "CALL===qelm_free===PTR===", "END_CALL===qelm_free======", blank,
    };
    // Compares everything that is left, so the test also shows that nothing follows the blank
    // record after the release.
    EXPECT_EQ(tail_from(recs, k), end);
}

// The host's limits on added groups, tranches and expenses are options of
// the load, so a replayed load must see each of them.
TEST(IsrRecording, TheLimitsOnAddedItemsAreRecorded)
{
    // Declared before the recording handle and so destroyed after it: the handle closes its file
    // while the directory object still exists. The other tests keep the same order.
    TempDir dir;
    Recorded r(dir / "rec.isr");
    // Set between set-up and open(), because the options block is recorded as part of the deal
    // call. A value assigned after open() would not be in the recording's deal section.
    r.misc->qelmmisc_alteruse.altu_max_n_addl_groups = 2;
    r.misc->qelmmisc_alteruse.altu_max_n_addl_items[ALTU_ADDL_ITEM_TRANCHE] = 3;
    r.misc->qelmmisc_alteruse.altu_max_n_addl_items[ALTU_ADDL_ITEM_EXPENSE] = 4;
    r.open();
    ASSERT_NE(r.h, nullptr) << (r.misc->qelmmisc_errmsg[0] ? r.misc->qelmmisc_errmsg[0] : "");
    const std::vector<std::string> recs = records_of(r.path);
    EXPECT_EQ(value_of(recs, "SET", "qelmmiscp->qelmmisc_alteruse.altu_max_n_addl_groups"), "2");
    // The subscript is written as a number, not as the enumerator's name: ALTU_ADDL_ITEM_TRANCHE
    // shows as [0] and ALTU_ADDL_ITEM_EXPENSE as [1].
    EXPECT_EQ(value_of(recs, "SET", "qelmmiscp->qelmmisc_alteruse.altu_max_n_addl_items[0]"), "3");
    EXPECT_EQ(value_of(recs, "SET", "qelmmiscp->qelmmisc_alteruse.altu_max_n_addl_items[1]"), "4");
}

// Checks order by position: each expected record is looked up by its full text and the indexes are
// compared. Records in between are allowed except where two must be neighbours.
TEST(IsrRecording, ARunAndItsStatisticsAddTheirSections)
{
    TempDir dir;
    Recorded r(dir / "rec.isr");
    r.open();
    ASSERT_NE(r.h, nullptr);
    r.h->qelm_return_if_error = 1;
    // A speed count of 1 goes with two elements, 0 and 1, as the recorded text "0.000000|6.000000"
    // shows. A vector with only count elements would be read past its end.
    double v[2] = {0.0, 6.0};
    qelm_cashflows(r.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    qelm_stats(r.h, 1, 100.0, 0, 100.0);
    qelm_free(&r.h);
    const std::vector<std::string> recs = records_of(r.path);
    // Gives the index of the first record equal to the line, or -1. The comparisons below form a
    // chain upwards from a positive index, so a missing record fails them as well.
    auto at = [&](const std::string &line) {
        for (size_t i = 0; i < recs.size(); i++)
            if (recs[i] == line) return (long)i;
        return -1L;
    };
    const long speeds = at("SET===#qelm_cashflows_arg_5(PTR)===0.000000|6.000000===");
    // Enumerators are recorded by value: 12 is QELMSPDT_CPR and -2 is QELMCFS_MEMSTORE. The speed
    // vector appears by the name of the setting just before, while the null arguments are plain
    // pointer texts.
    const long call = at("CALL===qelm_cashflows===PTR,0,12,1,#qelm_cashflows_arg_5(PTR),PTR,PTR,-2,PTR===");
    const long end = at("END_CALL===qelm_cashflows======");
    const long stats = at("CALL===qelm_stats===PTR,1,100.000000,0,100.000000===");
    const long stats_end = at("END_CALL===qelm_stats======");
    const long free_call = at("CALL===qelm_free===PTR===");
    EXPECT_GT(speeds, 0);
    // The vector argument has to stand directly before the call that names it.
    EXPECT_EQ(call, speeds + 1);
    EXPECT_GT(end, call);
    EXPECT_GT(stats, end);
    EXPECT_GT(stats_end, stats);
    EXPECT_GT(free_call, stats_end);
    // The settings come before their call: the run's in the run's section,
    // the statistics' between the run and the statistics call.
    const long n_speeds = at("SET===qelmp->qelm_cfassum.cfa_n_speeds===0===");
    EXPECT_GT(n_speeds, 0);
    EXPECT_LT(n_speeds, speeds);
    // Looked up by prefix because the percentage is whatever the handle holds. The loop stops at
    // the first match, and -1 for no match fails the comparison with end.
    long pct = -1;
    for (size_t i = 0; i < recs.size() && pct < 0; i++)
        if (recs[i].rfind("SET===qelmp->qelm_stats_pct_princ===", 0) == 0) pct = (long)i;
    EXPECT_GT(pct, end);
    EXPECT_LT(pct, stats);
}

// A recording handle for the writers' own tests.
struct IsrWriter : ::testing::Test {
    // Must precede r, whose initialiser builds the file name from it. Members are destroyed in
    // reverse order, so the recording is closed first.
    TempDir dir;
    Recorded r{dir / "rec.isr"};
    // The number of records already seen, which is also the index of the first unseen one. The
    // set-up places it behind the records of the deal call.
    size_t mark = 0;
    void SetUp() override
    {
        r.open();
        ASSERT_NE(r.h, nullptr);
        mark = records_of(r.path).size();
    }
    // The records written since SetUp or the last call.
    std::vector<std::string> fresh()
    {
        // Reads and masks the whole file again on each call, while the recorder still has it open.
        // This works only because a record has reached the file by the time the recorder returns.
        const std::vector<std::string> recs = records_of(r.path);
        std::vector<std::string> out = tail_from(recs, mark);
        // Moving the mark makes the call consuming: two calls in a row give the records once and
        // then nothing. Some tests call it only to throw away what they are not interested in.
        mark = recs.size();
        return out;
    }
    // Exactly one of d, i and l is meant to carry the vector, the one that fits type. The returned
    // text belongs to the caller, so it is copied and released here.
    std::string vect(int type, const double *d, const int *i, const long *l, int n)
    {
        char *t = isr_make_vect_str(r.h, nullptr, type, d, i, l, n);
        std::string s = t;
        // The size handed back is the text plus its terminating null, 18 for "1.500000|2.000000",
        // and it is credited to the same handle's system that was passed to the writer.
        norvasys_free(t, (int64_t)s.size() + 1, &r.h->qelm_cmop->cmo_sys, nullptr);
        return s;
    }
};

TEST_F(IsrWriter, VectorTexts)
{
    const double d[] = {1.5, 2};
    const int iv[] = {-3, 0, 7};
    const long lv[] = {20200630L};
    EXPECT_EQ(vect(ISR_VECT_DBL, d, nullptr, nullptr, 2), "1.500000|2.000000");
    EXPECT_EQ(vect(ISR_VECT_INT, nullptr, iv, nullptr, 3), "-3|0|7");
    EXPECT_EQ(vect(ISR_VECT_LONG, nullptr, nullptr, lv, 1), "20200630");
    // An absent vector with a positive count reads "NULL", while a count of zero gives an empty
    // text even when the vector is there.
    EXPECT_EQ(vect(ISR_VECT_DBL, nullptr, nullptr, nullptr, 2), "NULL");
    EXPECT_EQ(vect(ISR_VECT_DBL, d, nullptr, nullptr, 0), "");
    // 13 integer digits: "1234567890123.000000|" is 21 characters; below
    // 20 x 101 = 2020 go 96 of them (2016), a 97th would make 2037.
    std::vector<double> big(100, 1234567890123.0);
    const std::string t = vect(ISR_VECT_DBL, big.data(), nullptr, nullptr, 100);
    // 96 numbers have 95 separators between them. The last one has none behind it, which is why
    // the length is 96 x 21 - 1 = 2015.
    EXPECT_EQ(std::count(t.begin(), t.end(), '|'), 95);
    EXPECT_EQ(t.size(), 96u * 21 - 1);
}

// Calls the record writers directly, without running cash flows. The speed vector is cut by a
// count of elements here, so 2000 periods can be asked for without the length limit of the general
// vector text.
TEST_F(IsrWriter, ACashFlowCallKeepsZeroAndAtMost1200Speeds)
{
    // A count of 2000 needs 2001 elements, because element 0 is kept as well. Each element equals
    // its index, so the recorded text shows directly where it was cut.
    std::vector<double> speeds(2001);
    for (int i = 0; i <= 2000; i++) speeds[(size_t)i] = i;
    isr_record_cashflows_call(r.h, 0, QELMSPDT_CPR, 2000, speeds.data(), nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    // Closes the level that recording the call opened, so the handle is back at the outer level
    // when it is released.
    isr_record_end(r.h, ISR_KIND_END_CALL, ISR_STEP_CASHFLOWS);
    const std::vector<std::string> recs = fresh();
    const std::string v = value_of(recs, "SET", "#qelm_cashflows_arg_5(PTR)");
    ASSERT_NE(v, "?");
    // 1200 separators mean 1201 numbers: element 0 and the speeds 1 to 1200.
    EXPECT_EQ(std::count(v.begin(), v.end(), '|'), 1200);
    EXPECT_EQ(v.rfind("0.000000|1.000000|2.000000|", 0), 0u);
    EXPECT_EQ(v.substr(v.size() - 12), "|1200.000000");
    // Only the vector is shortened. The call still shows the count the host passed, 2000, so the
    // count in a record may exceed the speeds recorded with it.
    EXPECT_EQ(value_of(recs, "CALL", "qelm_cashflows"),
              "PTR,0,12,2000,#qelm_cashflows_arg_5(PTR),PTR,PTR,-2,PTR");
}

TEST_F(IsrWriter, OptionsBlockSettingsWriteOnlyWhatIsSet)
{
    // All fields zero or null: the recorder is expected to write nothing at all, not even a
    // heading or a blank record.
    QELMMISC zero{};
    isr_match_set(0, 2, nullptr, ISR_STEP_DEAL, &zero, r.h, nullptr, nullptr, nullptr);
    EXPECT_TRUE(fresh().empty());

    QELMMISC m{};
    m.qelmmisc_closing_sched_case = 11;
    // Any non-null function address will do, since it is not called here. A pointer has no meaning
    // in a later process, so it is written as NOPLAY_PTR and not as an address.
    m.qelmmisc_cdi_user_fcn = (QELM_HOOK_FCN)&qelm_init;
    // A newline would split the record in two, so the recorder writes it as "~". The check after
    // the comparison shows that the replacement is made in a copy and the host's text stays as it
    // was.
    char text[] = "two\nlines";
    m.qelmmisc_idx_filename = text;
    // Not zero, so it is recorded, but six decimals show it as 0.000000. The test for writing a
    // field looks at the number, not at the text.
    m.qelmmisc_alteropt.alto_explode_contribution_min = 0.0000004;
    m.qelmmisc_tranche_fdate = 20240115;
    double rates[] = {5.5, 6.25};
    m.qelmmisc_cluster.cluster_ngrossrates = 2;
    m.qelmmisc_cluster.cluster_vgrossrates = rates;
    m.qelmmisc_cluster.cluster_nremterms = 3; // its vector is absent: not written
    isr_match_set(0, 2, nullptr, ISR_STEP_DEAL, &m, r.h, nullptr, nullptr, nullptr);
    // The order is the recorder's own and not that of the assignments above: the tranche date
    // precedes the cluster fields though it was set after the contribution minimum. The value 11
    // is written as 10.
    const std::vector<std::string> want = {
        "SET===qelmmiscp->qelmmisc_cdi_user_fcn===NOPLAY_PTR===",
        "SET===qelmmiscp->qelmmisc_closing_sched_case===10===",
        "SET===qelmmiscp->qelmmisc_idx_filename===two~lines===",
        "SET===qelmmiscp->qelmmisc_tranche_fdate===20240115===",
        "SET===qelmmiscp->qelmmisc_cluster.cluster_ngrossrates===2===",
        "SET===qelmmiscp->qelmmisc_cluster.cluster_nremterms===3===",
        "SET===qelmmiscp->qelmmisc_cluster.cluster_vgrossrates===5.500000|6.250000===",
        "SET===qelmmiscp->qelmmisc_alteropt.alto_explode_contribution_min===0.000000===",
    };
    EXPECT_EQ(fresh(), want);
    EXPECT_STREQ(m.qelmmisc_idx_filename, "two\nlines");
    // The change from 11 to 10 is made only in the record. The block of the host keeps its value.
    EXPECT_EQ(m.qelmmisc_closing_sched_case, 11);
    // Everything else is cleared so that the one remaining record shows that a value such as 7
    // passes through unchanged.
    m.qelmmisc_closing_sched_case = 7;
    m.qelmmisc_cdi_user_fcn = nullptr;
    m.qelmmisc_idx_filename = nullptr;
    m.qelmmisc_alteropt.alto_explode_contribution_min = 0;
    m.qelmmisc_tranche_fdate = 0;
    m.qelmmisc_cluster = CLUSTER{};
    isr_match_set(0, 2, nullptr, ISR_STEP_DEAL, &m, r.h, nullptr, nullptr, nullptr);
    EXPECT_EQ(fresh(), std::vector<std::string>{"SET===qelmmiscp->qelmmisc_closing_sched_case===7==="});
}

// Assigns one recorded SET as playback would.
void play_set(QELMMISC *m, QELM *h, const char *keyword, const char *value)
{
    // Assignment takes a writable text, so the value is copied first. The copy ends with this
    // function, so a string field that is set from it must own separate memory. A null value stays
    // a null pointer, unlike "", which is an empty text.
    std::string copy = value ? value : "";
    ISR_VALUE v{value ? copy.data() : nullptr};
    // The first two arguments choose the direction: 2, 0 assigns from a keyword and value, where
    // the recording tests pass 0, 2. Either m or h may be null when the keyword does not concern
    // it.
    isr_match_set(2, 0, nullptr, 0, m, h, &v, keyword, nullptr);
}

// A round trip: a filled block is recorded, each record is cut up again and assigned to an empty
// block, and the two are compared field by field.
TEST_F(IsrWriter, SetModeAssignsWhatRecordModeWrote)
{
    QELMMISC m{};
    m.qelmmisc_closing_sched_case = 11;
    m.qelmmisc_use_hist = 3;
    m.qelmmisc_deal_settle_date = 20200630;
    char text[] = "a\nb";
    m.qelmmisc_merge_into_cdi = text;
    // Any address serves here. What matters is that a record is written for the pointer, because
    // only that record makes playback clear the field in the other block.
    m.qelmmisc_user = &m;
    double rates[] = {5.5, 6.25};
    m.qelmmisc_cluster.cluster_ngrossrates = 2;
    m.qelmmisc_cluster.cluster_vgrossrates = rates;
    m.qelmmisc_alteropt.alto_explode_contribution_min = 0.125;
    isr_match_set(0, 2, nullptr, ISR_STEP_DEAL, &m, r.h, nullptr, nullptr, nullptr);
    QELMMISC back{};
    back.qelmmisc_user = &back; // a pointer is cleared whatever the text
    for (const std::string &rec : fresh()) {
        // Relies on each record here having three marks, which holds for the SET records of an
        // options block. b is found before c in the same declaration, so their order matters.
        const size_t a = rec.find("==="), b = rec.find("===", a + 3), c = rec.find("===", b + 3);
        std::string kw = rec.substr(a + 3, b - a - 3);
        for (char &ch : kw) ch = (char)tolower((unsigned char)ch); // playback hands keywords over lower-cased
        play_set(&back, r.h, kw.c_str(), rec.substr(b + 3, c - b - 3).c_str());
    }
    // Not the 11 of the source block: the value was already replaced when it was recorded, so
    // playback can only bring back 10.
    EXPECT_EQ(back.qelmmisc_closing_sched_case, 10);
    EXPECT_EQ(back.qelmmisc_use_hist, 3);
    EXPECT_EQ(back.qelmmisc_deal_settle_date, 20200630);
    ASSERT_NE(back.qelmmisc_merge_into_cdi, nullptr);
    EXPECT_STREQ(back.qelmmisc_merge_into_cdi, "a\nb");
    EXPECT_EQ(back.qelmmisc_user, nullptr);
    EXPECT_EQ(back.qelmmisc_cluster.cluster_ngrossrates, 2);
    // The vector could be sized because its count is recorded, and so played, before it. The case
    // below with the order reversed shows what happens otherwise.
    ASSERT_NE(back.qelmmisc_cluster.cluster_vgrossrates, nullptr);
    EXPECT_EQ(back.qelmmisc_cluster.cluster_vgrossrates[0], 5.5);
    EXPECT_EQ(back.qelmmisc_cluster.cluster_vgrossrates[1], 6.25);
    EXPECT_EQ(back.qelmmisc_alteropt.alto_explode_contribution_min, 0.125);
    // Playback allocated the text and the vector, and a plain block on the stack has nobody else
    // to release them.
    norvasys_free(back.qelmmisc_merge_into_cdi, 0, nullptr, nullptr);
    norvasys_free(back.qelmmisc_cluster.cluster_vgrossrates, 0, nullptr, nullptr);

    // A vector before its count, a keyword one character off, "NULL" texts.
    QELMMISC other{};
    play_set(&other, r.h, "qelmmiscp->qelmmisc_cluster.cluster_vgrossrates", "1|2");
    // The count is still 0 at this point, so there is no length to read the two numbers by, and
    // the vector is left unset.
    EXPECT_EQ(other.qelmmisc_cluster.cluster_vgrossrates, nullptr);
    // One character too many here, one too few in the next call. Keywords have to match over their
    // whole length, so neither reaches the field. Upper and lower case are treated alike, as the
    // third call shows.
    play_set(&other, r.h, "qelmmiscp->qelmmisc_use_hist_", "4");
    play_set(&other, r.h, "QELMMISCP->QELMMISC_USE_HIS", "4");
    EXPECT_EQ(other.qelmmisc_use_hist, 0);
    play_set(&other, r.h, "QELMMISCP->QELMMISC_USE_HIST", "4");
    EXPECT_EQ(other.qelmmisc_use_hist, 4);
    play_set(&other, r.h, "qelmmiscp->qelmmisc_merge_into_cdi", "NULL");
    // For a string field the text "NULL" and an empty value both leave the pointer null. A host's
    // empty string would therefore come back as no string.
    EXPECT_EQ(other.qelmmisc_merge_into_cdi, nullptr);
    play_set(&other, r.h, "qelmmiscp->qelmmisc_merge_into_cdi", "");
    EXPECT_EQ(other.qelmmisc_merge_into_cdi, nullptr);
    // Handle entries need a handle.
    play_set(&other, nullptr, "qelmp->qelm_stats_pct_princ", "50");
    // The subscript is part of the keyword as a name in lower case, and it has to select the same
    // element as the enumerator QELM_OPTRTYPE_OPTIONAL.
    play_set(&other, r.h, "qelmp->qelm_do_optredeems[qelm_optrtype_optional]", "3");
    EXPECT_EQ(r.h->qelm_do_optredeems[QELM_OPTRTYPE_OPTIONAL], 3);
}

// Points fields of the loaded handle at local arrays, records a section and checks which records
// the counts and methods let through. Each group puts the handle back afterwards, since the
// fixture frees it when the arrays are gone.
TEST_F(IsrWriter, HandleSectionsFollowTheirGuards)
{
    CFASSUM &cfa = r.h->qelm_cfassum;
    // Three speeds: four elements; delinquency rates of count 2: three each.
    double speeds[] = {0, 1, 2, 3};
    double d0[] = {1, 2, 3}, d1[] = {4, 5, 6}, d2[] = {7, 8, 9}, d3[] = {10, 11, 12};
    // The handle owns what it holds here. Losing the pointer, or leaving the local array in its
    // place, would upset the later release.
    const int saved_n = cfa.cfa_n_speeds;
    double *saved_v = cfa.cfa_vspeeds;
    cfa.cfa_n_speeds = 3;
    cfa.cfa_vspeeds = speeds;
    cfa.cfa_n_delinq_rates = 2;
    cfa.cfa_vdelinq_rates = d0;
    cfa.cfa_vdelinqmon_rates[0] = d1;
    cfa.cfa_vdelinqmon_rates[1] = d2;
    cfa.cfa_vdelinqmon_rates[2] = d3;
    isr_record_step_settings(r.h, ISR_STEP_CASHFLOWS, 2, nullptr);
    std::vector<std::string> recs = fresh();
    // Four numbers for a count of 3: element 0 is recorded along with the three speeds.
    EXPECT_EQ(value_of(recs, "SET", "qelmp->qelm_cfassum.cfa_vspeeds"), "0.000000|1.000000|2.000000|3.000000");
    EXPECT_EQ(value_of(recs, "SET", "qelmp->qelm_cfassum.cfa_vdelinqmon_rates[QELMDELINQ_3MON]"),
              "10.000000|11.000000|12.000000");
    // This keyword is written at two places in the section, so both records are expected and
    // value_of would show only the first.
    EXPECT_EQ(count_keyword(recs, "qelmp->qelm_cfassum.cfa_loss_severity_method"), 2u);
    // No partial-liquidation vector is held: nothing, not even NULL.
    EXPECT_EQ(count_keyword(recs, "qelmp->qelm_cfassum.cfa_loss_vpartliq_frac"), 0u);
    // An absent vector of positive count is written NULL.
    cfa.cfa_vdelinqmon_rates[1] = nullptr;
    // With a count of 0 the speed vector is left out altogether, though the pointer is still set.
    // Compare the missing month vector, whose count is 2: that one does get a record, with the
    // text NULL.
    cfa.cfa_n_speeds = 0;
    isr_record_step_settings(r.h, ISR_STEP_CASHFLOWS, 2, nullptr);
    recs = fresh();
    EXPECT_EQ(value_of(recs, "SET", "qelmp->qelm_cfassum.cfa_vdelinqmon_rates[QELMDELINQ_2MON]"), "NULL");
    EXPECT_EQ(count_keyword(recs, "qelmp->qelm_cfassum.cfa_vspeeds"), 0u);
    cfa.cfa_n_speeds = saved_n;
    cfa.cfa_vspeeds = saved_v;
    cfa.cfa_n_delinq_rates = 0;
    cfa.cfa_vdelinq_rates = nullptr;
    // The reference to the pointer is needed to clear the handle's own elements and not copies of
    // them.
    for (double *&p : cfa.cfa_vdelinqmon_rates) p = nullptr;

    // A cash-flow adjustment under its kind's name: count, basis, then its
    // count + 1 fractions; a kind counted 0 writes no vector.
    double forb[] = {0, -1000.5};
    // In order: one fraction, its vector, basis 3. The vector has two elements because element 0
    // is stored too.
    cfa.cfa_v_cfadj[QELMCFADJ_ADDL_FORB] = CFADJ{1, forb, 3};
    isr_record_step_settings(r.h, ISR_STEP_CASHFLOWS, 2, nullptr);
    recs = fresh();
    const std::string forb_kw = "qelmp->qelm_cfassum.cfa_v_cfadj[QELMCFADJ_ADDL_FORB].";
    EXPECT_EQ(value_of(recs, "SET", forb_kw + "cfadj_nfrac"), "1");
    EXPECT_EQ(value_of(recs, "SET", forb_kw + "cfadj_basis"), "3");
    EXPECT_EQ(value_of(recs, "SET", forb_kw + "cfadj_vfrac"), "0.000000|-1000.500000");
    // The count of an unused adjustment is still recorded as 0, so a reader of the recording can
    // see that it is unset. Only its vector is dropped.
    EXPECT_EQ(count_keyword(recs, "qelmp->qelm_cfassum.cfa_v_cfadj[QELMCFADJ_ADDL_LOSS].cfadj_nfrac"), 1u);
    EXPECT_EQ(count_keyword(recs, "qelmp->qelm_cfassum.cfa_v_cfadj[QELMCFADJ_ADDL_LOSS].cfadj_vfrac"), 0u);
    cfa.cfa_v_cfadj[QELMCFADJ_ADDL_FORB] = CFADJ{};

    // The index forecast: method 0 writes the first three entries, the
    // rates even at count 0; method 1 the single date; method 2 both.
    QELM_INDEX_FCAST *fc = r.h->qelm_index_fcastp;
    ASSERT_NE(fc, nullptr);
    // A copy of the whole block, written back after the three methods have been tried. This also
    // removes the pointers to the local arrays.
    const QELM_INDEX_FCAST saved_fc = *fc;
    int64_t dates[] = {20200101, 20200201, 20200301};
    double irates[] = {1.0, 2.0};
    fc->inf_index_fcast_method = 0;
    fc->inf_nindex_rates = 0;
    fc->inf_vindex_rates = nullptr;
    // Dates are supplied although method 0 does not record them, so their absence shows that the
    // method decides and not a null pointer.
    fc->inf_vindex_dates = dates;
    isr_record_step_settings(r.h, ISR_STEP_SET_INDEX_FORECAST, 2, nullptr);
    const std::vector<std::string> m0 = {
        "SET===qelmp->qelm_index_fcastp->inf_index_fcast_method===0===",
        "SET===qelmp->qelm_index_fcastp->inf_nindex_rates===0===",
        "SET===qelmp->qelm_index_fcastp->inf_vindex_rates===NULL===",
    };
    EXPECT_EQ(fresh(), m0);
    fc->inf_index_fcast_method = 1;
    fc->inf_nindex_rates = 2;
    fc->inf_vindex_rates = irates;
    isr_record_step_settings(r.h, ISR_STEP_SET_INDEX_FORECAST, 2, nullptr);
    recs = fresh();
    // Only the second element, dates[1], appears with method 1. The keyword with its subscript is
    // a different one from the whole vector's, which is why the next check counts zero.
    EXPECT_EQ(value_of(recs, "SET", "qelmp->qelm_index_fcastp->inf_vindex_dates[1]"), "20200201");
    EXPECT_EQ(count_keyword(recs, "qelmp->qelm_index_fcastp->inf_vindex_dates"), 0u);
    EXPECT_EQ(count_keyword(recs, "qelmp->qelm_index_fcastp->inf_index_determ_date_method"), 0u);
    fc->inf_index_fcast_method = 2;
    isr_record_step_settings(r.h, ISR_STEP_SET_INDEX_FORECAST, 2, nullptr);
    recs = fresh();
    ASSERT_EQ(recs.size(), 6u);
    EXPECT_EQ(recs[3], "SET===qelmp->qelm_index_fcastp->inf_vindex_dates[1]===20200201===");
    // The date vector has as many entries as there are rates, without an extra one: two of the
    // three dates are written.
    EXPECT_EQ(recs[4], "SET===qelmp->qelm_index_fcastp->inf_vindex_dates===20200101|20200201===");
    *fc = saved_fc;

    // The index callback: the name asked for before, the margin switch after.
    snprintf(r.h->qelm_index_current_subname, sizeof r.h->qelm_index_current_subname, "%s", "LIBOR_1MO");
    // The same step writes different records by mode: 4 gives the value that a playback has to
    // match, 2 gives the setting made during the callback.
    isr_record_step_settings(r.h, ISR_STEP_CALLBACK_INDEX_FCN, 4, nullptr);
    EXPECT_EQ(fresh(), std::vector<std::string>{"CALLBACK_MATCH===qelmp->qelm_index_current_subname===LIBOR_1MO==="});
    isr_record_step_settings(r.h, ISR_STEP_CALLBACK_INDEX_FCN, 2, nullptr);
    EXPECT_EQ(fresh(), std::vector<std::string>{"SET===qelmp->qelm_calc_disc_margin===" +
                                                std::to_string(r.h->qelm_calc_disc_margin) + "==="});
}

// The host's settings of the exclusion of CASH assets, the prepayment-model
// information, special servicing, non-performing flags, the statistics
// currency, tax rate and known months: each written in its place among
// the run's and the statistics' settings (after the entry named first of
// its row, before the second), and played back into a cleared handle (a
// pointer comes back cleared).
TEST_F(IsrWriter, TheHostsFurtherSettingsAreWrittenInTheirPlacesAndPlayBack)
{
    QELM *h = r.h;
    CFASSUM &a = h->qelm_cfassum;
    // Three elements for the count of 2 set below. The flags in the next line likewise have four
    // for a count of 3.
    double collect[] = {0, 0.25, 0.5};
    int flags[] = {0, 3, 0x41, 2};
    // Only its address is used, standing in for both pointer settings. It is not read as a model
    // or a currency.
    int some_model = 0;
    h->qelm_exclude_assets_from_collat_cfs = 1;
    h->qelm_ppmdl_infop = &some_model;
    a.cfa_spserv_balance_basis = 1;
    a.cfa_spserv_collect_nfrac = 2, a.cfa_spserv_collect_vfrac = collect;
    a.cfa_non_performing_n_flags = 3, a.cfa_non_performing_vflags = flags;
    h->qelm_stats_force_currencyp = reinterpret_cast<struct CURRENCY *>(&some_model);
    h->qelm_stats_tax_rate = 37.5;
    h->qelm_stats_access_known_cf_nmon = 4;
    // Both sections are recorded before the records are fetched, so one list of positions covers
    // the run's settings and the statistics' settings that follow them.
    isr_record_step_settings(h, ISR_STEP_CASHFLOWS, 2, nullptr);
    isr_record_step_settings(h, ISR_STEP_STATS, 2, nullptr);
    const std::vector<std::string> recs = fresh();
    auto at = [&](const std::string &kw) {
        for (size_t i = 0; i < recs.size(); i++)
            if (recs[i].find("===" + kw + "===") != std::string::npos) return (long)i;
        return -1L;
    };
    const std::string q = "qelmp->", c = "qelmp->qelm_cfassum.";
    // One expected record: its keyword and text, and the keywords that must come somewhere before
    // and after it. An empty last field means that no later neighbour is checked.
    struct Row {
        std::string kw, value, after, before;
    } rows[] = {
        {q + "qelm_exclude_assets_from_collat_cfs", "1", q + "qelm_ignore_credits", q + "qelm_ignore_credsupp_fully_insured"},
        {q + "qelm_ppmdl_infop", "NOPLAY_PTR", q + "qelm_force_use_duebill", q + "qelm_pmt_to_pmt_mode"},
        {c + "cfa_spserv_balance_basis", "1", c + "cfastl_tsfp", c + "cfa_spserv_collect_nfrac"},
        {c + "cfa_spserv_collect_nfrac", "2", c + "cfa_spserv_balance_basis", c + "cfa_spserv_collect_vfrac"},
        {c + "cfa_spserv_collect_vfrac", "0.000000|0.250000|0.500000", c + "cfa_spserv_collect_nfrac",
         c + "cfa_loss_recov_lag"},
        {c + "cfa_non_performing_n_flags", "3", c + "cfa_vballoon_extensions[0].balloonext_matured_anchor",
         c + "cfa_non_performing_vflags"},
        {c + "cfa_non_performing_vflags", "0|3|65|2", c + "cfa_non_performing_n_flags", q + "qelm_run_asset_cf_till_end"},
        {q + "qelm_stats_force_currencyp", "NOPLAY_PTR", q + "qelm_stats_pct_int", q + "qelm_stats_force_daycount_method"},
        {q + "qelm_stats_tax_rate", "37.500000", q + "qelm_stats_yld_freq", q + "qelm_stats_cf_cutoff"},
        {q + "qelm_stats_access_known_cf_nmon", "4", q + "qelm_stats_ignore_abpd_cfs", ""},
    };
    // Each keyword has to appear exactly once. Otherwise the position found by at(), which is that
    // of the first match, would say nothing about a second one.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.kw);
        EXPECT_EQ(value_of(recs, "SET", row.kw), row.value);
        EXPECT_EQ(count_keyword(recs, row.kw), 1u);
        const long i = at(row.kw);
        // The student-loan entries are absent without their block: the
        // entry before the special-servicing ones is then the forbearance
        // or interest-severity vector's count.
        const long before_me = row.after == c + "cfastl_tsfp" ? at(c + "cfa_loss_n_intseverity") : at(row.after);
        EXPECT_GE(before_me, 0);
        EXPECT_LT(before_me, i);
        if (!row.before.empty()) {
            EXPECT_LT(i, at(row.before));
        }
    }
    EXPECT_EQ(at(q + "qelm_stats_access_known_cf_nmon"), (long)recs.size() - 1);

    // Played back into a handle whose settings were cleared.
    h->qelm_exclude_assets_from_collat_cfs = 0;
    // The counts and the vectors are cleared together, which also drops the pointers to the local
    // arrays. The two plain pointers, model information and currency, stay set on purpose: only
    // then do the null checks below prove that playback cleared them.
    a.cfa_spserv_balance_basis = 0;
    a.cfa_spserv_collect_nfrac = 0, a.cfa_spserv_collect_vfrac = nullptr;
    a.cfa_non_performing_n_flags = 0, a.cfa_non_performing_vflags = nullptr;
    h->qelm_stats_tax_rate = 0;
    h->qelm_stats_access_known_cf_nmon = 0;
    for (const std::string &rec : recs) {
        const size_t x = rec.find("==="), y = rec.find("===", x + 3), z = rec.find("===", y + 3);
        if (rec.compare(0, x, "SET") != 0) continue;
        std::string kw = rec.substr(x + 3, y - x - 3);
        // Plays only the keywords of the table. The other records carry settings this test does
        // not examine, some of them vectors that it would then have to release.
        if (at(kw) < 0 || std::none_of(std::begin(rows), std::end(rows), [&](const Row &w) { return w.kw == kw; }))
            continue;
        for (char &ch : kw) ch = (char)tolower((unsigned char)ch);
        // No options block is passed, since these keywords concern the handle only.
        play_set(nullptr, h, kw.c_str(), rec.substr(y + 3, z - y - 3).c_str());
    }
    EXPECT_EQ(h->qelm_exclude_assets_from_collat_cfs, 1);
    EXPECT_EQ(h->qelm_ppmdl_infop, nullptr);
    EXPECT_EQ(h->qelm_stats_force_currencyp, nullptr);
    EXPECT_EQ(a.cfa_spserv_balance_basis, 1);
    EXPECT_EQ(a.cfa_spserv_collect_nfrac, 2);
    ASSERT_NE(a.cfa_spserv_collect_vfrac, nullptr);
    EXPECT_EQ(std::vector<double>(a.cfa_spserv_collect_vfrac, a.cfa_spserv_collect_vfrac + 3),
              (std::vector<double>{0, 0.25, 0.5}));
    EXPECT_EQ(a.cfa_non_performing_n_flags, 3);
    ASSERT_NE(a.cfa_non_performing_vflags, nullptr);
    // The flags come back as integers and include element 0. The text "65" is the flag written
    // above as 0x41.
    EXPECT_EQ(std::vector<int>(a.cfa_non_performing_vflags, a.cfa_non_performing_vflags + 4),
              (std::vector<int>{0, 3, 0x41, 2}));
    EXPECT_EQ(h->qelm_stats_tax_rate, 37.5);
    EXPECT_EQ(h->qelm_stats_access_known_cf_nmon, 4);
    // Playback made these two vectors. They are released here and the handle's pointers cleared
    // next, so that freeing the handle does not come upon them.
    norvasys_free(a.cfa_spserv_collect_vfrac, 0, nullptr, nullptr);
    norvasys_free(a.cfa_non_performing_vflags, 0, nullptr, nullptr);
    a.cfa_spserv_collect_vfrac = nullptr, a.cfa_spserv_collect_nfrac = 0;
    a.cfa_non_performing_vflags = nullptr, a.cfa_non_performing_n_flags = 0;
    h->qelm_exclude_assets_from_collat_cfs = 0;
}

// The student-loan statuses and the further rate modifications: with
// only the IBR status present, only its five entries are written; two
// further rate modifications write their five entries once each, under
// the same keywords, in list order; played back, every block of the list
// takes each record, so both end with the second block's values.
TEST_F(IsrWriter, StudentLoanStatusesAndFurtherRateModifications)
{
    CFASSUM &cfa = r.h->qelm_cfassum;
    // Both vectors start with an element 0: a count of 2 goes with three fractions, and a count of
    // 1 with two payment fractions.
    double fr[] = {0, 0.25, 0.5}, pay[] = {0, 0.75};
    CFASSUM_STL_TSF ibr{2, fr, 1, pay, 240};
    CFASSUM_STL stl{};
    // The other statuses stay null, which is what keeps their records out of the recording.
    stl.cfastl_tsfp[CFASSUM_STL_TSF_STATUS_IBR] = &ibr;
    double v1[] = {0, 1.5}, v2[] = {0, 2.5, 3.5};
    CFA_RATEMOD m1{}, m2{};
    m1.cfaratemod_applyto = 1, m1.cfaratemod_method = 2, m1.cfaratemod_ratebasis = 0, m1.cfaratemod_nrate = 1;
    m1.cfaratemod_vrate = v1;
    m2.cfaratemod_applyto = 3, m2.cfaratemod_method = 1, m2.cfaratemod_ratebasis = 1, m2.cfaratemod_nrate = 2;
    m2.cfaratemod_vrate = v2;
    // The list has no count. The null at its end stops the walk, so it must be there.
    CFA_RATEMOD *list[] = {&m1, &m2, nullptr};
    // The handle points at this test's blocks only while the test runs: a
    // failed assertion must not leave it pointing at them when it is freed.
    struct Restore {
        CFASSUM &cfa;
        void *stl, *list;
        // Runs when the test body is left in any way, including the return that a failed ASSERT
        // makes, and before the fixture frees the handle.
        ~Restore() { cfa.cfa_stlp = stl, cfa.cfa_v_addl_ratemodp = list; }
    } restore{cfa, cfa.cfa_stlp, cfa.cfa_v_addl_ratemodp};
    cfa.cfa_stlp = &stl;
    cfa.cfa_v_addl_ratemodp = list;
    isr_record_step_settings(r.h, ISR_STEP_CASHFLOWS, 2, nullptr);
    const std::vector<std::string> recs = fresh();
    const std::string ibr_kw = "qelmp->qelm_cfassum.cfa_stlp->cfastl_tsfp[CFASSUM_STL_TSF_STATUS_IBR]->";
    EXPECT_EQ(value_of(recs, "SET", ibr_kw + "cfastltsf_nfrac"), "2");
    EXPECT_EQ(value_of(recs, "SET", ibr_kw + "cfastltsf_vfrac"), "0.000000|0.250000|0.500000");
    EXPECT_EQ(value_of(recs, "SET", ibr_kw + "cfastltsf_npayfrac"), "1");
    EXPECT_EQ(value_of(recs, "SET", ibr_kw + "cfastltsf_vpayfrac"), "0.000000|0.750000");
    EXPECT_EQ(value_of(recs, "SET", ibr_kw + "cfastltsf_max_remterm"), "240");
    // Counts by the block's name, not by the status, so a record for any other status would raise
    // the number above five.
    size_t stl_records = 0;
    for (const std::string &rec : recs)
        if (rec.find("cfa_stlp->") != std::string::npos) stl_records++;
    EXPECT_EQ(stl_records, 5u);
    const std::string rm = "qelmp->qelm_cfassum.cfa_v_addl_ratemodp[ith_element]->";
    std::vector<std::string> further;
    // Keeps the order of the file, because the two modifications share their keywords and can be
    // told apart by order alone.
    for (const std::string &rec : recs)
        if (rec.find(rm) != std::string::npos) further.push_back(rec);
    const std::vector<std::string> want = {
        "SET===" + rm + "cfaratemod_applyto===1===",    "SET===" + rm + "cfaratemod_method===2===",
        "SET===" + rm + "cfaratemod_ratebasis===0===",  "SET===" + rm + "cfaratemod_nrate===1===",
        "SET===" + rm + "cfaratemod_vrate===0.000000|1.500000===",
        "SET===" + rm + "cfaratemod_applyto===3===",    "SET===" + rm + "cfaratemod_method===1===",
        "SET===" + rm + "cfaratemod_ratebasis===1===",  "SET===" + rm + "cfaratemod_nrate===2===",
        "SET===" + rm + "cfaratemod_vrate===0.000000|2.500000|3.500000===",
    };
    EXPECT_EQ(further, want);

    // Played back onto two blocks of the list: the second block's values in both.
    CFA_RATEMOD p1{}, p2{};
    // The played keywords name no element of the list, so each record reaches both blocks. First
    // they take 1, 2, 0, 1 and the short vector, then all of it is overwritten by the second set.
    CFA_RATEMOD *plist[] = {&p1, &p2, nullptr};
    cfa.cfa_v_addl_ratemodp = plist;
    cfa.cfa_stlp = nullptr; // the statuses' records find no block: ignored
    // Without a playback a set vector that replaces another leaves the old
    // one to its owner: this test, for the vectors the first record made.
    std::vector<double *> replaced;
    // Frees the collected vectors on leaving the test, also when the ASSERT in the loop below
    // returns early. Vectors still held by p1 and p2 are added to the list only at the end.
    struct Release {
        std::vector<double *> &v;
        ~Release()
        {
            for (double *d : v) norvasys_free(d, 0, nullptr, nullptr);
        }
    } release{replaced};
    // An empty options block for the call. The keywords that are played all belong to the handle.
    QELMMISC m{};
    for (const std::string &rec : recs) {
        const size_t a = rec.find("===");
        const size_t b = a == std::string::npos ? a : rec.find("===", a + 3);
        // The npos checks carry a missing mark through to c, so one test of c covers all three and
        // no search starts from a wrapped position.
        const size_t c = b == std::string::npos ? b : rec.find("===", b + 3);
        ASSERT_NE(c, std::string::npos) << "a record of three fields: " << rec;
        std::string kw = rec.substr(a + 3, b - a - 3);
        if (kw.find(rm) == std::string::npos && kw.find("cfa_stlp") == std::string::npos) continue;
        for (char &ch : kw) ch = (char)tolower((unsigned char)ch);
        // The pointers are noted before each record is played. If one differs afterwards, its old
        // vector was replaced and is now this test's to free. The first vector record replaces
        // null, the second replaces the two vectors of the first.
        double *const before[] = {p1.cfaratemod_vrate, p2.cfaratemod_vrate};
        play_set(&m, r.h, kw.c_str(), rec.substr(b + 3, c - b - 3).c_str());
        if (before[0] && before[0] != p1.cfaratemod_vrate) replaced.push_back(before[0]);
        if (before[1] && before[1] != p2.cfaratemod_vrate) replaced.push_back(before[1]);
    }
    // Sharing one vector between the blocks would lead to a double release as soon as each block
    // frees its own.
    EXPECT_NE(p1.cfaratemod_vrate, p2.cfaratemod_vrate) << "each block its own vector";
    for (CFA_RATEMOD *p : {&p1, &p2}) {
        EXPECT_EQ(p->cfaratemod_applyto, 3);
        EXPECT_EQ(p->cfaratemod_method, 1);
        EXPECT_EQ(p->cfaratemod_ratebasis, 1);
        EXPECT_EQ(p->cfaratemod_nrate, 2);
        // Reported without leaving the test, so the other block is still checked and the elements
        // below are not read through null.
        if (!p->cfaratemod_vrate) {
            ADD_FAILURE() << "a block without its played vector";
            continue;
        }
        EXPECT_EQ(p->cfaratemod_vrate[1], 2.5);
        EXPECT_EQ(p->cfaratemod_vrate[2], 3.5);
    }
    replaced.push_back(p1.cfaratemod_vrate);
    // The comparison keeps a shared vector from entering the list twice, which would free it
    // twice.
    if (p2.cfaratemod_vrate != p1.cfaratemod_vrate) replaced.push_back(p2.cfaratemod_vrate);
}

TEST_F(IsrWriter, CallsNestBeyondTheKeptLevelsAndARunTimeErrorClosesThemAll)
{
    // Twelve open levels: an index callback at the first, eleven calls
    // below it; levels past the eleventh keep no step and close unnamed.
    isr_record_one_line(r.h, ISR_KIND_CALLBACK, "qelm_callback_index_fcn", "");
    for (int i = 0; i < 11; i++) isr_record_one_line(r.h, ISR_KIND_CALL, "qelm_stats", "");
    // The level counter goes on counting past the steps that are kept, so the right number of
    // closing records can still be written.
    EXPECT_EQ(r.h->qelm_cmop->cmo_isr_level, 12);
    // Drops the records of the opening calls. What follows is only what the error writes.
    fresh();
    // The error does not return to its caller, so it is raised inside the trap, which hands back a
    // non-zero code.
    const int code = run_trapped(r.h->qelm_cmop, [&] {
        cm_errdie(r.h->qelm_cmop, CM_ERRLEVEL_FATAL, nullptr, "boom\nsecond line", "", "");
    });
    EXPECT_NE(code, 0);
    std::vector<std::string> recs = fresh();
    ASSERT_FALSE(recs.empty());
    // The message's newline is carried as "~": the record stays one line.
    EXPECT_EQ(recs[0].rfind(std::string(24, ' ') + "===RUNTIME ERROR===boom~second line", 0), 0u) << recs[0];
    recs.erase(recs.begin());
    std::vector<std::string> want;
    // Closes from the innermost call outwards. A call opened at level n is closed with 2 x n
    // blanks: level 11 has 22 blanks and no name, levels 10 to 1 name qelm_stats, and level 0 is
    // the callback.
    for (int level = 11; level >= 0; level--) {
        const std::string pad(2 * (size_t)level, ' ');
        if (level == 0)
            want.push_back("END_CALLBACK===qelm_callback_index_fcn======");
        else if (level == 11)
            want.push_back(pad + "END_CALL=========");
        else
            want.push_back(pad + "END_CALL===qelm_stats======");
        want.push_back(pad + "=========");
    }
    // A blank record at level n is its indentation and nine equals signs.
    EXPECT_EQ(recs, want);
    EXPECT_EQ(r.h->qelm_cmop->cmo_isr_level, 0);
}

// A run that the host's loan-progress hook ends at once leaves the call
// through the quiet return: its level closes with its END_CALL, and the
// statistics call after it is recorded at the outer level again.
int stop_at_once(QELM *, void *, int, int, int, int, void *, void *) { return 1; }

TEST_F(IsrWriter, AQuietReturnOutOfARecordedRunClosesItsLevel)
{
    r.h->qelm_return_if_error = 1;
    // The hook returns 1 at its first call, which ends the run. It is taken out again after the
    // run, so the statistics call below works without it.
    r.h->qelm_loan_progress_fcn = (void *)stop_at_once;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(r.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    r.h->qelm_loan_progress_fcn = nullptr;
    EXPECT_EQ(r.h->qelm_cmop->cmo_isr_level, 0);
    (void)qelm_stats(r.h, 1, 0.0, QELMPY_YIELD, 5.5);
    // Keeps "FUNCTION===KEYWORD" and leaves the indentation in. An END_CALL is found too, as it
    // contains "CALL===". Had the run's level stayed open, the statistics call would start with
    // blanks and the comparison would fail.
    std::vector<std::string> calls;
    for (const std::string &rec : fresh())
        if (rec.find("CALL===") != std::string::npos) calls.push_back(rec.substr(0, rec.find("===", rec.find("===") + 3)));
    const std::vector<std::string> want = {"CALL===qelm_cashflows", "END_CALL===qelm_cashflows", "CALL===qelm_stats",
                                           "END_CALL===qelm_stats"};
    EXPECT_EQ(calls, want);
}

TEST_F(IsrWriter, ALongParameterTextIsWrittenWhole)
{
    // Longer than the 2020 characters to which a vector text is held above, so the test shows that
    // this limit does not apply to a parameter text.
    const std::string name(5000, 'x');
    // Calls like this one are recorded only on a handle whose run state is not 0, so without this
    // condition the test would find no records.
    ASSERT_GT(r.h->qelm_run_state, 0);
    (void)qelm_tranchenum(r.h, name.c_str());
    const std::vector<std::string> recs = fresh();
    EXPECT_EQ(value_of(recs, "CALL", "qelm_tranchenum"), "PTR," + name);
    EXPECT_EQ(value_of(recs, "END_CALL", "qelm_tranchenum"), "");
}

TEST_F(IsrWriter, NothingIsRecordedWhileTheGateIsShut)
{
    // A replayed deal.
    r.h->qelm_cmop->cmo_isr_playp = (struct ISR_PLAY *)&r;
    (void)qelm_tranchenum(r.h, "A");
    // Reset before the fixture frees the handle, since the pointer was the address of a local
    // object and not a playback.
    r.h->qelm_cmop->cmo_isr_playp = nullptr;
    // A handle that has not run.
    const int state = r.h->qelm_run_state;
    r.h->qelm_run_state = 0;
    (void)qelm_tranchenum(r.h, "A");
    r.h->qelm_run_state = state;
    // Covers both silent calls at once. The third call, with the gate open again, then shows that
    // the silence came from the two conditions and not from the call itself.
    EXPECT_TRUE(fresh().empty());
    (void)qelm_tranchenum(r.h, "A");
    EXPECT_EQ(fresh().size(), 3u); // CALL, END_CALL, blank
}

TEST(IsrRecording, ADealThatFailsToLoadRecordsTheParseErrorAndTheRelease)
{
    TempDir dir;
    Recorded r(dir / "rec.isr");
    // Stored in the fixture object although null is expected: should the load succeed after all,
    // the destructor still frees the handle.
    r.h = qelm_deal(r.misc, thin_dirs().c_str(), "NOSUCHDEAL", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_EQ(r.h, nullptr);
    ASSERT_NE(r.misc->qelmmisc_errmsg[0], nullptr);
    const std::vector<std::string> recs = records_of(r.path);
    // Skips the settings before the call, which another test compares in detail.
    size_t k = 0;
    while (k < recs.size() && recs[k].rfind("CALL===qelm_deal===", 0) != 0) k++;
    ASSERT_LT(k, recs.size());
    std::vector<std::string> rest = tail_from(recs, k + 1);
    while (!rest.empty() && rest[0].rfind("  ===OPEN FILE===", 0) == 0) rest.erase(rest.begin());
    // The parse error and the five closing records. The library releases its own half-built
    // handle, so a qelm_free is recorded though the host calls none.
    ASSERT_EQ(rest.size(), 6u) << (rest.empty() ? "" : rest[0]);
    EXPECT_EQ(rest[0].rfind("  ===PARSING ERROR===", 0), 0u) << rest[0];
    const std::vector<std::string> end = {
        "END_CALL===qelm_deal======", "=========", "CALL===qelm_free===PTR===", "END_CALL===qelm_free======",
        "=========",
    };
    EXPECT_EQ(tail_from(rest, 1), end);
}

// Shows the state that the recorder goes by: without a file name in the options there is no open
// data pipe, and isr_recording_on answers no.
TEST(IsrRecording, ADealWithoutARecordingFileWritesNothing)
{
    TempDir dir;
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    EXPECT_EQ(d.h->qelm_cmop->cmo_isr_dpp, nullptr);
    EXPECT_FALSE(isr_recording_on(d.h));
}

TEST(IsrRecording, AFileThatCannotBeWrittenGivesNoHandle)
{
    TempDir dir;
    // A plain file, so a path that treats it as a directory cannot be opened.
    dir.write("plain", "x");
    struct Row {
        std::string path;
        const char *text;
    };
    // The two rows fail at different moments, at opening and at the first write. On Linux
    // /dev/full can be opened, but each write to it fails for lack of space.
    const Row rows[] = {
        {dir / "plain/sub.isr", "QELM_DEAL: unable to open/write to ISR file qelmmisc_isr_fn = "},
        // The file opens; its first record cannot be flushed.
        {"/dev/full", "QELM_ISR_PLAY: Unable to write"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        // A new block for each row, so the message of the first failure cannot satisfy the check
        // of the second. The destructor copes with the null handle.
        Recorded r(row.path);
        r.open();
        EXPECT_EQ(r.h, nullptr);
        ASSERT_NE(r.misc->qelmmisc_errmsg[0], nullptr);
        EXPECT_NE(std::string(r.misc->qelmmisc_errmsg[0]).find(row.text), std::string::npos)
            << r.misc->qelmmisc_errmsg[0];
    }
}

TEST(IsrRecording, FinishingWithoutAFileIsAnError)
{
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    // The deal was opened without a recording, so there is no file to finish and the call raises
    // an error instead of returning.
    const int code = run_trapped(d.h->qelm_cmop, [&] { isr_finish_recording(d.h); });
    EXPECT_NE(code, 0);
    EXPECT_NE(d.msg().find("Unable to finish recording to ISR file qelmmisc_isr_fn = "), std::string::npos);
}

TEST(IsrRecording, AStartThatRunsOutOfMemoryLeaksNothing)
{
    TempDir dir;
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    const std::string path = dir / "rec.isr";
    // Allocated outside the counted scopes below, so it is neither one of the requests that are
    // made to fail nor counted as outstanding.
    cmop->cmo_isr_fn = norvasys_cpymalloc(path.c_str(), &cmop->cmo_sys, nullptr);
    long total = 0;
    {
        testsupport::CountdownAlloc alloc;
        // The first pass runs without failures, to learn how many requests one start and finish
        // make and to show that they balance.
        ASSERT_EQ(isr_start_recording(nullptr, d.h), 0);
        isr_finish_recording(d.h);
        total = alloc.requests();
        EXPECT_EQ(alloc.outstanding(), 0);
    }
    ASSERT_GT(total, 0);
    // Fails each request once: with a total of 5 the loop runs five times, and in run k the k-th
    // request is the one that fails. Each run has its own allocator object, so its count starts
    // anew.
    for (long k = 1; k <= total; k++) {
        SCOPED_TRACE(k);
        testsupport::CountdownAlloc alloc;
        alloc.fail_at(k);
        const int code = run_trapped(cmop, [&] {
            // A failure may show as a raised error or as a non-zero result. Both are accepted, and
            // finishing is tried only after a successful start.
            if (isr_start_recording(nullptr, d.h) == 0) isr_finish_recording(d.h);
        });
        // Outside the trap because an error leaves the trapped code halfway. It gives up whatever
        // the interrupted start still held, so it must come before the outstanding count is read.
        isr_close_recording(cmop);
        (void)code;
        EXPECT_EQ(alloc.outstanding(), 0);
    }
    cm_release_text(cmop, &cmop->cmo_isr_fn);
}

// The host's index callbacks of the tests below.
void host_sets_index(QELM *qelmp, int index_no)
{
    // One value more than the count of 2 passed below, so the recorded vector shows how many the
    // library takes: 0.0 and 1.5, without 2.5.
    double v[3] = {0.0, 1.5, 2.5};
    qelm_index_set(qelmp, index_no, 2, v);
}
void host_sets_bad_index(QELM *qelmp, int index_no)
{
    double v[2] = {0.0, 1.5};
    qelm_index_set(qelmp, index_no, -1, v); // refused: a run-time error inside the callback
}

// The records with their FUNCTION indentation kept and the pointer texts
// masked, from the first CALLBACK on.
std::vector<std::string> from_callback(const std::vector<std::string> &recs)
{
    // The text also fits an END_CALLBACK, but the opening record comes first in the file. Without
    // any callback the result is empty, and the size checks of the callers fail.
    for (size_t i = 0; i < recs.size(); i++)
        if (recs[i].find("CALLBACK===qelm_callback_index_fcn===") != std::string::npos) return tail_from(recs, i);
    return {};
}

TEST_F(IsrWriter, AHostIndexCallbackNestsItsIndexCallInTheCallback)
{
    CMO *cm = r.h->qelm_cmop;
    // Enters index 0 as used by a coupon, so that the run asks the host for it. The callback below
    // accordingly carries index number 0. The zero from the trap means that no error was raised.
    ASSERT_EQ(run_trapped(cm, [&] { cm_set_index_used2(cm, 0, CMO_SUBNAME_NONAME, nullptr, INDEX_USE_COUPON, 0, nullptr); }),
              0);
    r.h->qelm_return_if_error = 1;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(r.h, 0, QELMSPDT_CPR, 1, v, nullptr, host_sets_index, QELMCFS_MEMSTORE, nullptr);
    const std::vector<std::string> recs = from_callback(fresh());
    ASSERT_GE(recs.size(), 4u);
    EXPECT_EQ(recs[0], "  CALLBACK===qelm_callback_index_fcn===PTR,0===");
    EXPECT_EQ(recs[1], "    CALLBACK_MATCH===#qelm_callback_index_fcn_arg_2(PTR)===0===");
    // Only the keyword is compared, as the name of the index depends on the library's tables.
    EXPECT_EQ(recs[2].rfind("    CALLBACK_MATCH===qelmp->qelm_index_current_subname===", 0), 0u) << recs[2];
    // The index call of the host, one level further in, with its settings.
    size_t k = 3;
    while (k < recs.size() && recs[k].rfind("    SET===qelmp->qelm_index_fcastp->", 0) == 0) k++;
    // Three settings, records 3 to 5, precede the host's call: the method, the count and the
    // rates.
    EXPECT_EQ(k, 6u);
    // The margin switch stands behind the host's call but inside the callback, since it is
    // recorded when the host's function has returned. The closing record is back at the callback's
    // own indentation.
    const std::vector<std::string> want = {
        "    CALL===qelm_set_index_forecast===PTR,0===",
        "    END_CALL===qelm_set_index_forecast======",
        "    =========",
        "    SET===qelmp->qelm_calc_disc_margin===0===",
        "  END_CALLBACK===qelm_callback_index_fcn======",
        "  =========",
    };
    ASSERT_GE(recs.size(), k + want.size());
    EXPECT_EQ(std::vector<std::string>(recs.begin() + (long)k, recs.begin() + (long)(k + want.size())), want);
    EXPECT_EQ(recs[4], "    SET===qelmp->qelm_index_fcastp->inf_nindex_rates===2===");
    // The count of 2 gives two rates and no extra element, unlike the speed vectors, where a count
    // of 1 goes with two numbers.
    EXPECT_EQ(recs[5], "    SET===qelmp->qelm_index_fcastp->inf_vindex_rates===0.000000|1.500000===");
}

// A host index call without rates gives the index its own value as its
// forecast: the callback records that call inside it, with the settings
// that say it carries no rates, as it records any index call.
void host_sets_no_rates(QELM *qelmp, int index_no) { qelm_index_set(qelmp, index_no, 0, nullptr); }

TEST_F(IsrWriter, AnIndexCallWithoutRatesIsRecordedInsideItsCallback)
{
    CMO *cm = r.h->qelm_cmop;
    ASSERT_EQ(run_trapped(cm, [&] { cm_set_index_used2(cm, 0, CMO_SUBNAME_NONAME, nullptr, INDEX_USE_COUPON, 0, nullptr); }),
              0);
    r.h->qelm_return_if_error = 1;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(r.h, 0, QELMSPDT_CPR, 1, v, nullptr, host_sets_no_rates, QELMCFS_MEMSTORE, nullptr);
    const std::vector<std::string> recs = from_callback(fresh());
    // Finds the end of the first callback. The blanks in front are part of the comparison, so only
    // a callback directly below the run fits.
    size_t end = 0;
    while (end < recs.size() && recs[end] != "  END_CALLBACK===qelm_callback_index_fcn======") end++;
    ASSERT_LT(end, recs.size());
    const std::vector<std::string> inside(recs.begin(), recs.begin() + (long)end);
    const std::vector<std::string> want = {
        "    SET===qelmp->qelm_index_fcastp->inf_index_fcast_method===0===",
        "    SET===qelmp->qelm_index_fcastp->inf_nindex_rates===0===",
        "    SET===qelmp->qelm_index_fcastp->inf_vindex_rates===NULL===",
        "    CALL===qelm_set_index_forecast===PTR,0===",
        "    END_CALL===qelm_set_index_forecast======",
        "    =========",
    };
    // The six records have to follow each other without a gap, but where in the callback they
    // stand is left open.
    auto at = std::search(inside.begin(), inside.end(), want.begin(), want.end());
    EXPECT_NE(at, inside.end());
}

TEST_F(IsrWriter, ARunTimeErrorInsideTheCallbackClosesTheCallbackAndTheCall)
{
    CMO *cm = r.h->qelm_cmop;
    ASSERT_EQ(run_trapped(cm, [&] { cm_set_index_used2(cm, 0, CMO_SUBNAME_NONAME, nullptr, INDEX_USE_COUPON, 0, nullptr); }),
              0);
    // Lets the error raised in the callback end the run and come back here as a return, so the
    // records can be read afterwards.
    r.h->qelm_return_if_error = 1;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(r.h, 0, QELMSPDT_CPR, 1, v, nullptr, host_sets_bad_index, QELMCFS_MEMSTORE, nullptr);
    std::vector<std::string> recs = from_callback(fresh());
    size_t k = 0;
    while (k < recs.size() && recs[k].find("===RUNTIME ERROR===") == std::string::npos) k++;
    // Four records behind the error are compared, up to k + 4. A recording without an error record
    // fails here too.
    ASSERT_LT(k + 4, recs.size());
    EXPECT_EQ(recs[k].rfind("    ===RUNTIME ERROR===QELM_SET_INDEX_FORECAST/QELM_INDEX_SET: length", 0), 0u) << recs[k];
    const std::vector<std::string> want = {
        "  END_CALLBACK===qelm_callback_index_fcn======",
        "  =========",
        "END_CALL===qelm_cashflows======",
        "=========",
    };
    // The error closes two levels, the inner one first. The refused index call gets no closing
    // record, because the error came before it was recorded as a call.
    EXPECT_EQ(std::vector<std::string>(recs.begin() + (long)k + 1, recs.begin() + (long)k + 5), want);
}

TEST_F(IsrWriter, ARecorderThatCannotWriteStopsRecordingAndRaisesOnce)
{
    // The recording goes on in a file that takes no data.
    CMO *cm = r.h->qelm_cmop;
    // Opened with the handle's own system, because from here on the library owns the pipe and
    // closes it.
    DATAPIPE *full = dp_open_datapipe_norvasysp("/dev/full", DP_DATA_WRITE, r.path.c_str(), DP_FMT_FILE, nullptr,
                                                nullptr, &cm->cmo_sys);
    ASSERT_NE(full, nullptr);
    // The original recording is closed before its pointer is overwritten, otherwise the pipe would
    // be lost.
    dp_close_datapipe(&cm->cmo_isr_dpp);
    cm->cmo_isr_dpp = full;
    cm->cmo_isr_level = 1; // a statistics call is open
    // The level and the step have to agree: with one open level its step is in element 0. This is
    // the call that the error would try to close.
    cm->cmo_isr_steps[0] = ISR_STEP_STATS;
    const int code = run_trapped(cm, [&] { cm_errdie(cm, CM_ERRLEVEL_FATAL, nullptr, "boom", "", ""); });
    EXPECT_NE(code, 0);
    // The write of the RUNTIME ERROR record failed: the recording is closed
    // and the failure raised, not recorded again.
    EXPECT_EQ(cm->cmo_isr_dpp, nullptr);
    // The name goes together with the pipe, so nothing later takes the handle for one that still
    // records.
    EXPECT_EQ(cm->cmo_isr_fn, nullptr);
    EXPECT_FALSE(isr_recording_on(r.h));
    // The host sees the write failure, which has taken the place of the "boom" that set off the
    // record.
    EXPECT_NE(std::string(cm_cmoerrp(cm)->cmoerr_msgbuf).find("QELM_ISR_PLAY: Unable to write"), std::string::npos)
        << cm_cmoerrp(cm)->cmoerr_msgbuf;
    // The release that follows has no file to close.
    qelm_free(&r.h);
    EXPECT_EQ(r.h, nullptr);
}

TEST_F(IsrWriter, TheRunsSettingsEndWithTheHostsOverrides)
{
    CMO *cm = r.h->qelm_cmop;
    // A standard variable of the first standardize type overridden for
    // periods 0 .. 2, one without overrides, a trigger overridden for 0 .. 1.
    double values[] = {0.5, 0.25, 0.125};
    // Two blocks of the same type: the first has overrides, the second has none and so must add no
    // records.
    DEFINEVAR dv{}, plain{};
    dv.dv_stdvar_type = 0;
    // A count of 2 covers the periods 0 to 2, three values. The trigger's count of 1 goes with two
    // flags.
    dv.dv_n_override = 2;
    dv.dv_v_override = values;
    plain.dv_stdvar_type = 0;
    dv.dv_next_stdvar = &plain;
    int32_t flags[] = {1, 0};
    char name[] = "TRIG_A";
    TRIGGER trig{};
    trig.trig_name = name;
    trig.trig_n_override = 1;
    trig.trig_v_override = flags;
    DEFINEVAR *saved_dv = cm->cmo_first_stdvarp;
    TRIGGER *saved_trig = cm->cmo_first_trigp;
    // The test's blocks are put in front of the deal's own lists, dv, then plain, then the old
    // first one, so the lists stay complete during the recording.
    plain.dv_next_stdvar = saved_dv;
    trig.trig_next = saved_trig;
    cm->cmo_first_stdvarp = &dv;
    cm->cmo_first_trigp = &trig;
    isr_record_step_settings(r.h, ISR_STEP_CASHFLOWS, 2, nullptr);
    // Put back before anything is checked, so a failed assertion cannot leave the handle with
    // pointers to local blocks.
    cm->cmo_first_stdvarp = saved_dv;
    cm->cmo_first_trigp = saved_trig;
    std::vector<std::string> recs = fresh();
    ASSERT_GE(recs.size(), 4u);
    // Type 0 is recorded by its name, which is taken from the library's list instead of being
    // repeated here.
    const std::string type = qelm_standardvar_type_namelist[0];
    const std::vector<std::string> want = {
        "===STANDARDVAR [" + type + "] N_OVERRIDE===2===",
        "===STANDARDVAR [" + type + "] V_OVERRIDE===0.500000|0.250000|0.125000===",
        "===TRIGGER [TRIG_A] N_OVERRIDE===1===",
        "===TRIGGER [TRIG_A] V_OVERRIDE===1|0===",
    };
    // The last four records of the section. The size check above keeps the subtraction from
    // wrapping round.
    EXPECT_EQ(tail_from(recs, recs.size() - 4), want);
}

} // namespace

// Moving the settlement forward changes what every later statistics call
// prices, so the move is recorded with its four arguments around the work.
TEST_F(IsrWriter, AForwardSettlementMoveIsRecordedWithItsArguments)
{
    r.h->qelm_return_if_error = 1;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(r.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    // Throws away the run's records so that the move starts at index 0 of the next batch.
    fresh();
    qelm_forward_settle_date(r.h, 1, 20200915, 7);
    const std::vector<std::string> recs = fresh();
    ASSERT_GE(recs.size(), 2u);
    EXPECT_EQ(recs[0], "CALL===qelm_forward_settle_date===PTR,1,20200915,7===");
    EXPECT_EQ(recs[1], "END_CALL===qelm_forward_settle_date======");
    // The CALL and its END_CALL each count once, so the move was recorded a single time.
    EXPECT_EQ(count_keyword(recs, "qelm_forward_settle_date"), 2u);
}
