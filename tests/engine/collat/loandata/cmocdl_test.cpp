// Loan-history (CDL) files: packing, history texts, checking, loading,
// answering and writing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/collat/loandata/cmocdl.h"
#include "engine/collat/cmocollat.h"
#include "engine/clustering/cmoclust_accum.h"
#include "support/deal_record.h"
#include "support/fileio.h"
#include "support/tempdir.h"

namespace {

using testsupport::OneRecordDeal;
using testsupport::slurp;
using testsupport::TempDir;

// Field layout shared by the test files. A record such as "P1=1=100.00=" holds the pool, a 1-based
// index into INFONAME_LIST and the history text, each ended by "=", so a history text can't hold
// that character itself. DATAVAL's 5000 is the length limit that the overlong-history test runs
// into. Spacing matters too: the round-trip test expects a written file to start with exactly
// these bytes.
const char kFormat[] = "=N_DATA_FIELDS 3\n"
                       "=MAX_RECORD_LENGTH 5200\n"
                       "=MIN_RECORD_LENGTH 6\n"
                       "=END_WITH_NEWLINE\n"
                       "=SOFT_FLDPOS\n"
                       "=FORMAT\n"
                       " SNAME___ SPOSMARK EPOSMARK LENGTH REPTYPE "
                       "LNAME_________________________________________________\n"
                       " POOLNUM  \"\"       \"=\"          16 CHAR    matches pi_pnum\n"
                       " INFOINDX :\"=\"     \"=\"          16 INT     enumerated index for INFONAME\n"
                       " DATAVAL  :\"=\"     \"=\"        5000 CHAR    hist data values separated by | (except "
                       "for PAYSTATUS)\n"
                       "=END\n";

std::string header(const std::string &envs) { return "! DEAL1.CDL\n" + envs + kFormat; }

// Names and types pair up by position, so index 1 is BAL as doubles, 2 is DQ as integers, 3 is
// STATUS as strings and 4 is NOTE as one whole text. With MAX_N_HIST 5, a DBL or INT history has
// five slots, and the tests read exactly that many.
const char kEnvs[] = "=ENV FIRST_DATE 20200101\n"
                     "=ENV MAX_N_HIST 5\n"
                     "=ENV INFONAME_LIST \"BAL|DQ|STATUS|NOTE\"\n"
                     "=ENV INFOTYPE_LIST \"DBL|INT|STR|CHR\"\n";

// A deal named DEAL1 whose CDU directory is a temporary directory.
class CdlDeal {
public:
    CdlDeal() : deal("")
    {
        // The old name is freed through the same cmo_sys that allocates the new one. Tests then
        // rely on the deal DEAL1 finding its file as deal1.cdl in the temporary directory.
        norvasys_free(deal.cmop->cmo_dealname, 0, &deal.cmop->cmo_sys, nullptr);
        deal.cmop->cmo_dealname = norvasys_cpymalloc("DEAL1", &deal.cmop->cmo_sys, nullptr);
        deal.cmop->cmo_cdu_dir = norvasys_cpymalloc((dir.path() + "/").c_str(), &deal.cmop->cmo_sys, nullptr);
    }
    // This body runs before the members are destroyed, so the deal still exists when its CDL
    // record is closed. The close must also accept a deal with nothing open, as at the end of
    // CdlRequest.
    ~CdlDeal() { cm_cdl_close(deal.cmop); }
    CMO *cmop() { return deal.cmop; }
    CDL_FILE *open(const std::string &text, int load = 1)
    {
        // An open record, even one that only carries an error message, is handed back by later
        // calls, so it has to be closed before new text can be read. On the first call there is
        // nothing to close.
        cm_cdl_close(cmop());
        dir.write("deal1.cdl", text);
        CDL_FILE *f = nullptr;
        EXPECT_EQ(deal.trapped([&] { f = cm_cdl_open(cmop(), load); }), 0) << deal.msg();
        return f;
    }
    CDL_ANSWER *get(const char *pool, const char *name)
    {
        // Starting from null lets callers tell two cases apart: an unknown info name leaves the
        // pointer null, while a known name without a history gives an answer with cdlans_n 0.
        CDL_ANSWER *ap = nullptr;
        EXPECT_EQ(deal.trapped([&] { cm_cdl_getdata(cmop(), pool, name, &ap); }), 0) << deal.msg();
        return ap;
    }
    std::vector<double> dbl(const char *pool, const char *name)
    {
        // The cast to double is unchecked, so use this only for names of type DBL. An empty vector
        // stands for both "no answer" and "answer without values"; tests that must tell these
        // apart call get instead.
        CDL_ANSWER *ap = get(pool, name);
        if (!ap || !ap->cdlans_vals) return {};
        const double *v = (const double *)ap->cdlans_vals;
        return std::vector<double>(v, v + ap->cdlans_n);
    }
    // Declared before deal and so destroyed after it: the directory outlives the deal that points
    // to it.
    TempDir dir;
    OneRecordDeal deal;
};

std::string pack(const std::string &plain)
{
    std::vector<char> in(plain.begin(), plain.end()), out(CMOENV_WORKBUF_SIZE);
    in.push_back(0);
    OneRecordDeal d("");
    // The last argument picks the direction, 0 to pack and 1 to unpack. The plain buffer comes
    // first and the packed one second in both directions, so unpack passes its output before its
    // input.
    cm_cdl_compress_dbldata(d.cmop, in.data(), out.data(), 0);
    // The string is built up to the first zero byte, so a zero inside the packed bytes would cut
    // the result short.
    return out.data();
}

std::string unpack(const std::string &packed)
{
    std::vector<char> in(packed.begin(), packed.end()), out(CMOENV_WORKBUF_SIZE);
    in.push_back(0);
    OneRecordDeal d("");
    cm_cdl_compress_dbldata(d.cmop, out.data(), in.data(), 1);
    return out.data();
}

TEST(CdlPacking, CodesByHand)
{
    struct Row {
        const char *plain, *packed, *back;
    };
    // After the leading "!", each byte holds two 4-bit codes, high half first. Code F shifts to
    // the next character page and E goes back to page 0. "a" is F, F, A plus a filling F, giving
    // FF AF. Where two codes would form a forbidden byte, F and E go between them and change
    // nothing: "<>" is codes 0 and A, which would be 0x0A, so it becomes 0, F, E, A, or 0F EA.
    const Row rows[] = {
        {"", "!!", ""},
        {"1", "!\x5F", "1"},          // code 5, completed with a shift
        {"16", "!\x51", "16"},        // codes 5, 1
        {"a", "!\xFF\xAF", "a"},      // page 2, position 10
        {"_", "!\xFE", ""},           // on no page: shift and home, dropped
        {"<<", "!\x0F\xE0", "<<"},    // 0x00 avoided
        {"<>", "!\x0F\xEA", "<>"},    // LF avoided
        {"<.", "!\x0F\xED", "<."},    // CR avoided
        {"|.", "!\x3F\xED", "|."},    // "=" avoided
        {"3<", "!\x70", "3<"},        // codes 7, 0: "p"
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.plain);
        EXPECT_EQ(pack(r.plain), r.packed);
        EXPECT_EQ(unpack(pack(r.plain)), r.back);
    }
    // A last byte that is white space gets a closing "!": "<" then "1" is 0x05.
    EXPECT_EQ(pack("<1"), "!\x05!");
    EXPECT_EQ(unpack("!\x05!"), "<1");
}

TEST(CdlPacking, EveryPageRoundTripsWithoutForbiddenBytes)
{
    std::string all;
    for (int k = 0; k < 7; k++) all += v_pr_char_list[k];
    // Every pair of page-0 characters, where the forbidden bytes arise.
    const std::string page0 = v_pr_char_list[0];
    for (char a : page0)
        for (char b : page0) all += std::string{a, b};
    // The characters dropped at the front are page-0 ones of one code each, so an odd start moves
    // the later codes by half a byte. Pairs that shared a byte are then split over two, and the
    // other way round.
    for (size_t start = 0; start < 4; start++) {
        const std::string plain = all.substr(start);
        const std::string packed = pack(plain);
        SCOPED_TRACE(start);
        EXPECT_EQ(unpack(packed), plain);
        for (size_t i = 0; i < packed.size(); i++) {
            // A zero would end the C string, "=" would end the field, and LF or CR would break the
            // record's line.
            const char c = packed[i];
            EXPECT_TRUE(c != 0 && c != '=' && c != '\n' && c != '\r') << "byte " << i;
        }
    }
}

TEST(CdlHistory, ExampleTextDecodes)
{
    CdlDeal d;
    CDL_FILE *f = d.open(header(kEnvs) + "P1=1=100.00|>0.50|^2^<0.25=\n");
    ASSERT_TRUE(f && !f->cdl_errmsg) << (f ? f->cdl_errmsg : "");
    // 100.00 is followed by a rise of 0.50 to 100.50. "^2^<0.25" then gives 100.25 and repeats
    // that result twice more; the fall is applied once, not three times.
    EXPECT_EQ(d.dbl("P1", "BAL"), (std::vector<double>{100.00, 100.50, 100.25, 100.25, 100.25}));
}

TEST(CdlHistory, ShortTextsRunsAndMissingValues)
{
    struct Row {
        const char *text;
        std::vector<double> want;
    };
    // The vectors are compared with ==, so the missing marker has to be an ordinary number; a NaN
    // would not equal itself.
    const double na = CDL_NA_DBL;
    // An empty field is a missing value, and slots after the end of the text are missing too. A
    // difference is taken from the slot just before it even when that one is missing, hence na - 1
    // in the second row. "^1000^5" asks for 1001 values and fills only the five slots.
    const Row rows[] = {
        {"1", {1, na, na, na, na}},
        {"|2||<1", {na, 2, na, na - 1, na}},
        {"^1000^5", {5, 5, 5, 5, 5}},        // a run past MAX_N_HIST is clamped
        {"^2^|  7|>1", {na, na, na, 7, 8}},  // a run of missing values; blanks skipped
        {"1|2|3|4|5|6|7", {1, 2, 3, 4, 5}},  // fields past MAX_N_HIST are ignored
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        CdlDeal d;
        d.open(header(kEnvs) + "P1=1=" + r.text + "=\n");
        EXPECT_EQ(d.dbl("P1", "BAL"), r.want);
    }
}

TEST(CdlLoad, FirstRecordWinsAndKindsDecode)
{
    CdlDeal d;
    // The second record for P1 and index 1 must not replace or extend the first. For DQ,
    // "3|>2|^1^<1" gives 3, then 5, then 4 with one repeat, and the fifth slot stays missing.
    d.open(header(kEnvs) + "P1=1=1|2=\n"
                           "P1=1=9|9=\n"
                           "P1=2=3|>2|^1^<1=\n"
                           "P2=3=A||C=\n"
                           "P2=4=CURRENT=\n"
                           "P2=9=1=\n"); // a bad index is skipped
    EXPECT_EQ(d.dbl("P1", "BAL"), (std::vector<double>{1, 2, CDL_NA_DBL, CDL_NA_DBL, CDL_NA_DBL}));
    CDL_ANSWER *ap = d.get("P1", "DQ");
    ASSERT_TRUE(ap && ap->cdlans_vals);
    // INT histories are arrays of int64_t with CDL_NA_INT for a missing value, and differences and
    // runs work in them as in DBL ones.
    const int64_t *iv = (const int64_t *)ap->cdlans_vals;
    EXPECT_EQ(std::vector<int64_t>(iv, iv + 5), (std::vector<int64_t>{3, 5, 4, 4, CDL_NA_INT}));
    ap = d.get("P2", "STATUS");
    ASSERT_TRUE(ap && ap->cdlans_vals);
    // STR histories are arrays of char pointers, where a null pointer marks a missing value. Check
    // for null before using an element as a string.
    char **sv = (char **)ap->cdlans_vals;
    EXPECT_STREQ(sv[0], "A");
    EXPECT_EQ(sv[1], nullptr);
    EXPECT_STREQ(sv[2], "C");
    EXPECT_EQ(sv[3], nullptr);
    ap = d.get("P2", "NOTE");
    ASSERT_TRUE(ap);
    // For type CHR, cdlans_vals is the text itself and not an array of pointers.
    EXPECT_STREQ((const char *)ap->cdlans_vals, "CURRENT");
    EXPECT_EQ(ap->cdlans_first_date, 20200101);
    // No history of that kind, and a pool not in the file.
    ap = d.get("P2", "BAL");
    ASSERT_TRUE(ap);
    EXPECT_EQ(ap->cdlans_n, 0);
    ap = d.get("P9", "BAL");
    ASSERT_TRUE(ap);
    EXPECT_EQ(ap->cdlans_n, 0);
    EXPECT_EQ(ap->cdlans_vals, nullptr);
    EXPECT_EQ(d.get("P1", "NOSUCH"), nullptr);
}

TEST(CdlOpen, BadFilesCarryTheirMessage)
{
    struct Row {
        std::string text;
        const char *msg;
    };
    const std::string first = "=ENV FIRST_DATE 20200101\n", hist = "=ENV MAX_N_HIST 5\n";
    const std::string names = "=ENV INFONAME_LIST \"A|B\"\n", types = "=ENV INFOTYPE_LIST \"DBL|INT\"\n";
    // Each row spoils one setting and leaves the rest good, so the message can come from that
    // setting alone. "Bad env" is a value of the wrong kind, such as text for a date or a number
    // for a list; "bad value" is a number out of range, such as 0.
    const Row rows[] = {
        {header(hist + names + types), "bad CDL file: missing FIRST_DATE env"},
        {header("=ENV FIRST_DATE \"X\"\n" + hist + names + types), "bad CDL file: bad FIRST_DATE env"},
        {header("=ENV FIRST_DATE 0\n" + hist + names + types), "bad CDL file: bad FIRST_DATE value"},
        {header(first + names + types), "bad CDL file: missing MAX_N_HIST env"},
        {header(first + "=ENV MAX_N_HIST 0\n" + names + types), "bad CDL file: bad MAX_N_HIST value"},
        {header(first + hist + types), "bad CDL file: missing INFONAME_LIST env"},
        {header(first + hist + names), "bad CDL file: missing INFOTYPE_LIST env"},
        {header(first + hist + "=ENV INFONAME_LIST 3\n" + types), "bad CDL file: bad INFONAME_LIST env"},
        {header(first + hist + "=ENV INFONAME_LIST \"A|B|C\"\n" + types),
         "bad CDL file: INFONAME_LIST/INFOTYPE_LIST mismatch"},
        {header(first + hist + names + "=ENV INFOTYPE_LIST \"DBL|LONG\"\n"),
         "bad CDL file: unknown keyword in INFOTYPE_LIST"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        CdlDeal d;
        CDL_FILE *f = d.open(r.text + "P1=1=1=\n");
        // A bad file raises no error: the open returns a record as usual, and callers must look at
        // cdl_errmsg before using it.
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->cdl_errmsg);
        EXPECT_STREQ(f->cdl_errmsg, r.msg);
        EXPECT_EQ(f->cdl_dpp, nullptr);
        // Every later call returns the same record at once.
        CDL_ANSWER *ap = nullptr;
        EXPECT_EQ(cm_cdl_getdata(d.cmop(), "P1", "A", &ap), f);
        EXPECT_EQ(ap, nullptr);
    }
    CdlDeal d;
    std::string fields = std::string(kFormat);
    // The new name has the same length as the old one, so the columns of the field table stay
    // aligned and only the name is wrong.
    fields.replace(fields.find("INFOINDX"), 8, "INFONUMB");
    CDL_FILE *f = d.open("! X\n" + first + hist + names + types + fields);
    ASSERT_TRUE(f && f->cdl_errmsg);
    EXPECT_STREQ(f->cdl_errmsg, "bad CDL file: missing field INFOINDX");
    // No file at all.
    CdlDeal none;
    CDL_FILE *g = nullptr;
    ASSERT_EQ(none.deal.trapped([&] { g = cm_cdl_open(none.cmop(), 1); }), 0);
    ASSERT_TRUE(g && g->cdl_errmsg);
    EXPECT_STREQ(g->cdl_errmsg, "missing or bad CDL file");
}

// A file read, written at each level and read back holds the same values;
// INT and STR histories survive the rewrite.
TEST(CdlWrite, RoundTripAtEveryLevel)
{
    const std::string data = "P1=1=1000.25|1000.25|1000.25|1000.75|-3.5=\n"
                             "P1=2=7|7|9||-2=\n"
                             "P1=3=A|B||D=\n"
                             "P1=4=CURRENT=\n"
                             "P2=1=0.01|1234567.89|||0.02=\n";
    // Level 0 writes plain values, level 1 uses runs and differences, and level 2 also packs the
    // text, which then starts with "!".
    for (int level = 0; level <= 2; level++) {
        SCOPED_TRACE(level);
        CdlDeal d;
        CDL_FILE *f = d.open(header(kEnvs) + data);
        ASSERT_TRUE(f && !f->cdl_errmsg);
        const std::string out = d.dir / "out.cdl";
        ASSERT_EQ(d.deal.trapped([&] { cm_cdl_write_file(d.cmop(), f, out.c_str(), level); }), 0) << d.deal.msg();
        const std::string text = slurp(out);
        ASSERT_EQ(text.substr(0, header(kEnvs).size()), header(kEnvs));
        const std::string body = text.substr(header(kEnvs).size());
        if (level == 0) {
            // Doubles are written with two decimals, so -3.5 becomes -3.50. Each pool gets a
            // record for each of the four names, which is why P2 has three with an empty text.
            EXPECT_EQ(body, "P1=1=1000.25|1000.25|1000.25|1000.75|-3.50=\n"
                            "P1=2=7|7|9||-2=\n"
                            "P1=3=A|B||D=\n"
                            "P1=4=CURRENT=\n"
                            "P2=1=0.01|1234567.89|||0.02=\n"
                            "P2=2==\nP2=3==\nP2=4==\n");
        } else if (level == 1) {
            // 1000.25 and two more; ">0.50" is shorter than "1000.75", "-3.50" than
            // "<1004.25", "9" than ">2"; after a missing value the value is written whole.
            EXPECT_NE(body.find("P1=1=^2^1000.25|>0.50|-3.50=\n"), std::string::npos) << body;
            EXPECT_NE(body.find("P1=2=^1^7|9||-2=\n"), std::string::npos) << body;
        } else {
            // Only the packing mark is checked here; the contents are covered by reading the file
            // back below.
            EXPECT_NE(body.find("P1=1=!"), std::string::npos) << body;
        }
        // Read the written file back as the deal's file.
        std::vector<double> bal1 = d.dbl("P1", "BAL"), bal2 = d.dbl("P2", "BAL");
        CdlDeal back;
        back.open(text);
        // Exact comparison works because the input values have at most two decimals, so writing
        // them with "%.2f" loses nothing.
        EXPECT_EQ(back.dbl("P1", "BAL"), bal1);
        EXPECT_EQ(back.dbl("P2", "BAL"), bal2);
        CDL_ANSWER *ap = back.get("P1", "DQ");
        ASSERT_TRUE(ap && ap->cdlans_vals);
        const int64_t *iv = (const int64_t *)ap->cdlans_vals;
        EXPECT_EQ(std::vector<int64_t>(iv, iv + 5), (std::vector<int64_t>{7, 7, 9, CDL_NA_INT, -2}));
        ap = back.get("P1", "STATUS");
        ASSERT_TRUE(ap && ap->cdlans_vals);
        char **sv = (char **)ap->cdlans_vals;
        EXPECT_STREQ(sv[1], "B");
        EXPECT_STREQ(sv[3], "D");
        ap = back.get("P1", "NOTE");
        ASSERT_TRUE(ap);
        EXPECT_STREQ((const char *)ap->cdlans_vals, "CURRENT");
    }
}

// Differences are taken from the value the reader rebuilds, so that their
// rounding to two decimals does not add up: 1000.006, 1000.012, 1000.018 are
// written "1000.01|>0.00|>0.01" (then two missing values) and read 1000.01, 1000.01, 1000.02 (each
// within half a cent), where differences of the exact values (">0.01" twice)
// would drift to 1000.03.
TEST(CdlWrite, DifferencesDoNotDrift)
{
    CdlDeal d;
    CDL_FILE *f = d.open(header(kEnvs) + "P1=1=1000.006|1000.012|1000.018=\n");
    ASSERT_TRUE(f && !f->cdl_errmsg);
    const std::string out = d.dir / "out.cdl";
    ASSERT_EQ(d.deal.trapped([&] { cm_cdl_write_file(d.cmop(), f, out.c_str(), 1); }), 0) << d.deal.msg();
    const std::string text = slurp(out);
    // The second value is 1000.012 less the rebuilt 1000.01, or 0.002, written ">0.00", so the
    // reader stays at 1000.01. The third is 1000.018 less 1000.01, or 0.008, written ">0.01",
    // which gives 1000.02.
    EXPECT_NE(text.find("P1=1=1000.01|>0.00|>0.01||=\n"), std::string::npos) << text;
    CdlDeal back;
    back.open(text);
    const std::vector<double> v = back.dbl("P1", "BAL");
    ASSERT_EQ(v.size(), 5u);
    // A tolerance is used because values rebuilt by adding decimal differences need not match the
    // literals bit for bit.
    EXPECT_NEAR(v[0], 1000.01, 1e-9);
    EXPECT_NEAR(v[1], 1000.01, 1e-9);
    EXPECT_NEAR(v[2], 1000.02, 1e-9);
}

TEST(CdlWrite, OverlongHistoryIsRefused)
{
    CdlDeal d;
    // 2,000 alternating values of "%.2f" need more than 5,000 characters.
    std::string vals;
    // The full text has 10,999 characters: 1000 values of four, 1000 of five and 1999 separators.
    // Cutting it to 4990 below keeps the input record within the 5000 of DATAVAL, so that the file
    // can be opened.
    for (int i = 0; i < 2000; i++) vals += (i ? "|" : "") + std::string(i % 2 ? "12.50" : "3.25");
    CDL_FILE *f = d.open(header("=ENV FIRST_DATE 1\n=ENV MAX_N_HIST 2000\n=ENV INFONAME_LIST \"BAL\"\n"
                                "=ENV INFOTYPE_LIST \"DBL\"\n") +
                         "P1=1=" + vals.substr(0, 4990) + "=\n");
    ASSERT_TRUE(f && !f->cdl_errmsg);
    // The stored text was cut, so give the entry the full history.
    d.dbl("P1", "BAL");
    // With one pool and one name, entry 0 is this history. The loop writes 2000 doubles through
    // the pointer, so the array must have room for MAX_N_HIST values and not just for those the
    // cut text held.
    double *v = (double *)f->cdl_entries[0].cdlent_vals;
    for (int i = 0; i < 2000; i++) v[i] = i % 2 ? 12.5 : 3.25;
    const std::string out = d.dir / "out.cdl";
    // Level 0 matters here: at that level no run, difference or packing can bring the text under
    // the limit.
    EXPECT_NE(d.deal.trapped([&] { cm_cdl_write_file(d.cmop(), f, out.c_str(), 0); }), 0);
    EXPECT_NE(d.deal.msg().find("longer than 5000 characters"), std::string::npos) << d.deal.msg();
    const std::string bad = d.dir / "no/such/dir/out.cdl";
    // The history is still too long, yet the message is the one about opening, so the output file
    // is opened before the histories are checked.
    EXPECT_NE(d.deal.trapped([&] { cm_cdl_write_file(d.cmop(), f, bad.c_str(), 0); }), 0);
    EXPECT_EQ(d.deal.msg(), "can't open ouput CDL file");
}

} // namespace

namespace {

POOL_INFO *add_line(CMO *cmop, const char *id)
{
    POOL_INFO *pip = cm_alloc_pip(cmop);
    snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "%s", id);
    // Walking the address of each link appends at the end and handles an empty list without a
    // special case. It relies on a new line having a null pi_nextp. List order matters because the
    // pool hash is built from these lines.
    POOL_INFO **linkp = &cmop->cmo_mpip;
    while (*linkp) linkp = &(*linkp)->pi_nextp;
    *linkp = pip;
    return pip;
}

} // namespace

// Opened without loading, the pool hash comes from the deal's own lines:
// a line linked to a child deal (here the placeholder link of a skipped
// child) has no history, though the file holds a record for it.
TEST(CdlLoad, PoolHashSkipsChildLinkedLines)
{
    CdlDeal d;
    POOL_INFO *own = add_line(d.cmop(), "P1");
    POOL_INFO *linked = add_line(d.cmop(), "P2");
    // Any non-null link marks the line as belonging to a child deal. This one points at the line's
    // own pool number and not at a CMO, so it may be compared with null but must not be followed.
    linked->pi_cmop = (CMO *)(void *)linked->pi_pnum;
    // The 0 skips loading, so the pools come from the deal's lines and not from the records in the
    // file.
    d.open(header(kEnvs) + "P1=1=1|2=\nP2=1=7|8=\n", 0);
    EXPECT_EQ(d.dbl("P1", "BAL"), (std::vector<double>{1, 2, CDL_NA_DBL, CDL_NA_DBL, CDL_NA_DBL}));
    CDL_ANSWER *ap = d.get("P2", "BAL");
    ASSERT_TRUE(ap);
    EXPECT_EQ(ap->cdlans_n, 0);
    EXPECT_EQ(ap->cdlans_vals, nullptr);
    // Cleared before the deal is destroyed, so that no clean-up can take the pointer for a real
    // deal.
    linked->pi_cmop = nullptr;
    (void)own;
}

// A clustered line brings the pools it stands for into the pool hash after
// itself: the history of a member pool is read, and a member that is also a
// line of its own is listed once.
TEST(CdlLoad, ClusterMembersFollowTheirLine)
{
    CdlDeal d;
    POOL_INFO *pip = add_line(d.cmop(), "WA000001");
    add_line(d.cmop(), "M2");
    PI_CLUSTER *cl = cm_pi_own_clusterp(d.cmop(), pip);
    const char *members[] = {"M2", "M1"};
    for (const char *id : members) {
        POOL_INFO *m = cm_alloc_pip(d.cmop());
        snprintf(m->pi_pnum, sizeof m->pi_pnum, "%s", id);
        // Each member is pushed at the head, so the cluster's list ends up as M1, M2, the reverse
        // of the array.
        m->pi_nextp = cl->picl_mpip;
        cl->picl_mpip = m;
    }
    d.open(header(kEnvs) + "M1=1=3|4=\nM2=1=5|6=\n", 0);
    EXPECT_EQ(d.dbl("M1", "BAL"), (std::vector<double>{3, 4, CDL_NA_DBL, CDL_NA_DBL, CDL_NA_DBL}));
    EXPECT_EQ(d.dbl("M2", "BAL"), (std::vector<double>{5, 6, CDL_NA_DBL, CDL_NA_DBL, CDL_NA_DBL}));
    // WA000001, M1 and M2. M2 is met twice, as a cluster member and as a line, but counts once;
    // WA000001 counts although the file has no record for it.
    EXPECT_EQ(d.cmop()->cmo_cdl_n_pools, 3);
}

// Request 181 of the additional-information interface: open, get data and
// close; a missing file answers with its own text; wrong inputs, unknown
// sub-selectors and codes fail with their messages.
TEST(CdlRequest, OpenGetAndClose)
{
    CdlDeal d;
    CMO *c = d.cmop();
    QELM_ADDL_INFO info;
    memset(&info, 0, sizeof info);
    EXPECT_EQ(cm_get_addl_info(c, &info, QELMADDLINFO_CDL_INFO, QELMADDLINFO_CDL_OPEN), 1);
    EXPECT_STREQ(info.retval_errmsg, "missing or bad CDL file");
    // The failed open leaves a record carrying its message. Closing drops it, so that the next
    // open looks for the file again and finds the one written below.
    EXPECT_EQ(cm_get_addl_info(c, &info, QELMADDLINFO_CDL_INFO, QELMADDLINFO_CDL_CLOSE), 0);

    d.dir.write("deal1.cdl", header(kEnvs) + "P1=1=1|2=\n");
    char opt[] = "OPTION:CDL_PIP_LIST";
    info.inpval_str = opt;
    ASSERT_EQ(cm_get_addl_info(c, &info, QELMADDLINFO_CDL_INFO, QELMADDLINFO_CDL_OPEN), 0) << info.retval_errmsg;
    // An open answers with the info names in INFONAME_LIST order: retval_int is their count, and a
    // null pointer follows the last one.
    ASSERT_EQ(info.retval_int, 4);
    EXPECT_STREQ(info.retval_vstr[0], "BAL");
    EXPECT_STREQ(info.retval_vstr[3], "NOTE");
    EXPECT_EQ(info.retval_vstr[4], nullptr);

    // This line is never linked into the deal's list, so the test owns it and frees it at the end.
    // Its pool number is the only field set here.
    POOL_INFO *pip = cm_alloc_pip(c);
    snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "P1");
    info.inpval_str = nullptr;
    info.inpval_pip = pip;
    ASSERT_EQ(cm_get_addl_info(c, &info, QELMADDLINFO_CDL_INFO, QELMADDLINFO_CDL_GETDATA), 0) << info.retval_errmsg;
    ASSERT_EQ(info.retval_int, 4);
    // Without a name in inpval_str the request answers for all four names, in the order the open
    // listed them, so slot 0 is BAL.
    const CDL_ANSWER *bal = (const CDL_ANSWER *)info.retval_vptr[0];
    ASSERT_TRUE(bal && bal->cdlans_vals);
    EXPECT_EQ(((const double *)bal->cdlans_vals)[1], 2);
    char name[] = "BAL";
    info.inpval_str = name;
    ASSERT_EQ(cm_get_addl_info(c, &info, QELMADDLINFO_CDL_INFO, QELMADDLINFO_CDL_GETDATA), 0) << info.retval_errmsg;
    // Asking for one name gives the very same answer object as the request for all names, so
    // answers are kept with the open file and not built anew for each call.
    EXPECT_EQ(info.retval_ptr, bal);
    EXPECT_EQ(info.retval_vptr, nullptr); // reset by the request

    struct Row {
        int no;
        void *pip;
        int inpval_int;
        const char *msg;
    } rows[] = {
        {QELMADDLINFO_CDL_OPEN, pip, 0, "inpval_pip must be NULL"},
        {QELMADDLINFO_CDL_GETDATA, nullptr, 0, " requires qelm_addl_infop->inpval_pip != NULL (181)"},
        {QELMADDLINFO_CDL_CLOSE, nullptr, 0, "inpval_str must be null"},
        {4, nullptr, 0, "unknown addl_info_no"},
        {QELMADDLINFO_CDL_OPEN, nullptr, 5, "inpval_int must be 0"},
    };
    // Each row has one wrong input while the file stays open. The name is passed only for the
    // close, where it is itself the wrong input. The calls return 1 with a message and do not
    // raise an error.
    for (const Row &r : rows) {
        info.inpval_pip = r.pip;
        info.inpval_int = r.inpval_int;
        info.inpval_str = r.no == QELMADDLINFO_CDL_CLOSE ? name : nullptr;
        EXPECT_EQ(cm_get_addl_info(c, &info, QELMADDLINFO_CDL_INFO, r.no), 1) << r.msg;
        EXPECT_STREQ(info.retval_errmsg, r.msg);
    }
    // The last row left inpval_int at 5, so the inputs are cleared before a close that has to
    // succeed.
    memset(&info, 0, sizeof info);
    EXPECT_EQ(cm_get_addl_info(c, &info, QELMADDLINFO_CDL_INFO, QELMADDLINFO_CDL_CLOSE), 0);
    EXPECT_EQ(c->cmo_cdlp, nullptr);

    EXPECT_EQ(cm_get_addl_info(c, &info, 241, 0), 1);
    EXPECT_STREQ(info.retval_errmsg, "Unknown QELMADDLINFO type - 241");
    // A failed request sets retval_int to the "not available" value, so a count from an earlier
    // request can't be mistaken for its result.
    EXPECT_EQ(info.retval_int, QELMADDLINFO_RETVAL_INT_NA);
    cm_free_pip(c, &pip);
}
