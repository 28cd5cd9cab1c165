// The deal database of tests/data/dealdb: opening modes and the header scan
// of the tranche index, criteria searches over its records, identifier
// look-ups with the CUSIP/ISIN fallbacks, and the bond look-ups.
//
// Identifiers of the fixture carry check digits computed by
// tests/data/dealdb/check_digits.py (CUSIP modulus 10, ISIN Luhn; the script
// reproduces the published CUSIP 037833100 and ISIN US0378331005).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/dealdb/cmodbinf.h"
#include "engine/dealdb/cmodbinf_int.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoteardown.h"
#include "sys/commutil_mem.h"
#include "tests/support/tempdir.h"

namespace {

const std::string kDir = std::string(TEST_DATA_DIR) + "/dealdb";

// A format header of fixed-width fields, its columns aligned.
std::string fixed_header(const std::vector<std::pair<std::string, std::string>> &fields, const std::string &extra = "")
{
    // The text in extra lands between =END_WITH_NEWLINE and =FORMAT, which is where the
    // performance data tests put their =ENV count line.
    std::string out = "=END_WITH_NEWLINE\n" + extra + "=FORMAT\n SNAME___________ LENGTH REPTYPE\n";
    for (const auto &f : fields) {
        // A field spec such as "6 CHAR" is split at its first blank: "6" goes under LENGTH and
        // "CHAR" under REPTYPE. The spec must hold a blank, or the whole text would appear in both
        // columns.
        const size_t blank = f.second.find(' ');
        // The widths 16 and 6 match the words SNAME___________ and LENGTH of the heading line.
        // snprintf cuts a line that reaches 100 bytes and would drop its newline, so names and
        // types have to stay short.
        char line[100];
        snprintf(line, sizeof line, " %-16s %6s %s\n", f.first.c_str(), f.second.substr(0, blank).c_str(),
                 f.second.substr(blank + 1).c_str());
        out += line;
    }
    return out + "=END\n";
}

// Data lines under this header must keep to its columns. "TEST1 BAL    2 100.0  90.0" splits into
// "TEST1 ", "BAL   ", " 2", " 100.0" and "  90.0", that is 6, 6, 2, 6 and 6 characters.
const std::string kHistHeader = fixed_header(
    {{"DEALNAME", "6 CHAR"}, {"ITEMNAME", "6 CHAR"}, {"DATAVAL_N", "2 INT"}, {"DATAVAL[1]", "6 FLOAT"},
     {"DATAVAL[2]", "6 FLOAT"}},
    "");

// Frees the handle when the scope ends, also when a failed ASSERT returns early from the test. It
// holds its own copy of the pointer and does not clear the test's variable, so a test that uses it
// must not free the same handle again.
struct DbCloser {
    QELMDB *p;
    explicit DbCloser(QELMDB *q) : p(q) {}
    ~DbCloser() { qelmdb_free(&p); }
};

// Reads the tranche member of the record's union, so it suits index records. History records fill
// ITEMNAME in that union and are named by their own code in the history test.
std::string rec_name(const QELMDBREC &r) { return std::string(r.DEALNAME) + "/" + r.qelmdbrec_u.qelmdbrec_tr.TRNAME; }

// Every record a search returns, as deal/tranche.
std::vector<std::string> search(QELMDB *db, const char *criteria, int *rcp = nullptr, std::string *msgp = nullptr)
{
    // Starts non-empty, so an empty message afterwards shows that qelmdb_find_init cleared the
    // buffer.
    char msg[200] = "x";
    const int rc = qelmdb_find_init(db, criteria, msg);
    if (rcp) *rcp = rc;
    if (msgp) *msgp = msg;
    std::vector<std::string> out;
    QELMDBREC rec;
    memset(&rec, 0, sizeof rec);
    // Criteria that fail to compile skip the loop and give an empty list. A caller that has to
    // tell this from a search without hits passes rcp.
    if (rc == 0)
        while (qelmdb_find(db, &rec)) out.push_back(rec_name(rec));
    return out;
}

TEST(CmodbinfInit, OpeningModes)
{
    testsupport::TempDir empty;
    testsupport::TempDir hist;
    // The second record has a value count of 0 and ends after it, so a history line may stop
    // before the DATAVAL columns.
    hist.write("abshist.inf", kHistHeader + "TEST1 BAL    2 100.0  90.0\nTEST1 CPR    0\n");
    struct Row {
        const char *name;
        std::string path;
        int mode;
        bool opens;
    };
    // The same empty directory fails in mode 1 but opens in modes 4 and 5, so a missing CUSIP
    // table is an error in the first and tolerated in the other two.
    const Row rows[] = {
        {"mode 0 on the fixture", kDir, 0, true},
        {"mode 0 with a trailing slash", kDir + "/", 0, true},
        {"mode 1: identifier tables only", kDir, 1, true},
        {"mode 1 without CMOCUSIP.INF", empty.path(), 1, false},
        {"mode 4 without CMOCUSIP.INF", empty.path(), 4, true},
        {"mode 5 without CMOCUSIP.INF", empty.path(), 5, true},
        {"mode 2 without CMOMUSIP.INF", kDir, 2, false},
        {"mode 7 without abshist.inf", kDir, 7, false},
        {"mode 7", hist.path(), 7, true},
        {"mode 6: the file path itself", hist / "abshist.inf", 6, true},
        {"mode 10 is refused", kDir, 10, false},
        {"mode 12 is refused", kDir, 12, false},
        {"mode 11 only through the parameter block", kDir, 11, false},
        {"a negative mode", kDir, -1, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The first argument is an untyped pointer because its meaning depends on the mode: a path
        // here, a QELMDBINIT block with QELMDB_INIT_PARMS.
        QELMDB *db = qelmdb_init((void *)r.path.c_str(), 0, r.mode);
        EXPECT_EQ(db != nullptr, r.opens);
        if (db) {
            EXPECT_EQ(db->qelmdb_magic, 8765);
            // Among the rows that open, modes 1, 4 and 5 must set the flag and modes 0, 6 and 7
            // must leave it 0. A set flag makes qelmdb_find_init end the process, as the death
            // test shows.
            EXPECT_EQ(db->qelmdb_cusips_only, (r.mode >= 1 && r.mode <= 5 && r.mode != 2) ? 1 : 0);
        }
        // Runs for refused rows too, where db is already null, so the call has to accept a null
        // handle as well as clear a live one.
        qelmdb_free(&db);
        EXPECT_EQ(db, nullptr);
    }
}

// File names are built by appending to the stored directory, so a missing slash would run the two
// together. Both spellings of the path must end in the same directory and the same table name.
TEST(CmodbinfInit, DirectoryGetsOneSlash)
{
    struct Row {
        std::string path;
        std::string dir;
    } rows[] = {{kDir, kDir + "/"}, {kDir + "/", kDir + "/"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path);
        QELMDB *db = qelmdb_init((void *)r.path.c_str(), 0, 1);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(std::string(db->qelmdb_infop->cmodbinf_dir), r.dir);
        EXPECT_EQ(std::string(db->qelmdb_cusip_fname), r.dir + "CMOCUSIP.INF");
        qelmdb_free(&db);
    }
}

TEST(CmodbinfInit, HeaderScanOfTheIndex)
{
    // A table with a header and no records. The index does not open without a CUSIP table, as the
    // hook test shows, so one has to exist even though no identifier is looked up here.
    const std::string cusips = fixed_header({{"CUSIP", "10 CHAR"}});
    // The blank-separated fields run in the order that IndexRecordFields checks: deal, tranche,
    // CUSIP, type, index, collateral, six numbers, a month range, one number, a second month range
    // and the two collar bounds.
    const std::string rec = "DEAL9 A X1 SEQ . FNMA 1 2 3 4 5 6 01/20-02/21 7 03/22-04/23 8 9\n";
    // An index that carries its own format header instead of comment and heading lines. The record
    // splits by width into "OWN1  ", "Q  ", "  6" and " 21", with the lockout month and year in
    // separate columns.
    const std::string own =
        fixed_header({{"DEALNAME", "6 CHAR"}, {"TRNAME", "3 CHAR"}, {"PLOCKMM", "3 INT"}, {"PLOCKYY", "3 INT"}}) +
        "OWN1  Q    6 21\n";
    struct Row {
        const char *name;
        std::string text;
        bool opens;
        long long date;
        int version;
        std::vector<std::string> recs;
    };
    // The date and version come from the second line, and just when it is a comment. The line
    // after the comments is a heading and yields no record. A file that ends before it does not
    // open.
    const Row rows[] = {
        {"date and version on the second line", "! index\n! 20190115 VERSION 3\nheading\n" + rec, true, 20190115, 3,
         {"DEAL9/A"}},
        {"lower-case version word, blanks before the date", "!\n!   20200301 version 7\nheading\n" + rec, true,
         20200301, 7, {"DEAL9/A"}},
        {"second line not a comment: neither", "! index\nheading\n" + rec, true, 0, 0, {"DEAL9/A"}},
        {"header lines only", "! index\n! 20190115 VERSION 3\n", false, 0, 0, {}},
        {"a first line of its own header", own, true, 0, 0, {"OWN1/Q"}},
        // A comment line longer than any read buffer stays one line.
        {"a long comment line", "! " + std::string(1500, 'x') + "\n! 20190115\nheading\n" + rec, true, 20190115, 0,
         {"DEAL9/A"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        testsupport::TempDir dir;
        dir.write("cmocusip.inf", cusips);
        dir.write("cmodbinf.inf", r.text);
        // This is a global that outlives the handle. Without the reset, a date left by an earlier
        // row or test could satisfy the check after the loop.
        cmodbinf_curdate = 0;
        // The header scan must give the same date, version and records whether the index is read
        // from the file during a search (0) or loaded when it is opened (1).
        for (int load_all = 0; load_all < 2; ++load_all) {
            QELMDB *db = qelmdb_init((void *)dir.path().c_str(), load_all, 0);
            EXPECT_EQ(db != nullptr, r.opens);
            if (!db) continue;
            EXPECT_EQ(db->qelmdb_inf_date, r.date);
            EXPECT_EQ(db->qelmdb_inf_version, r.version);
            // Takes the lockout month out of the test, since a search otherwise skips records that
            // have none. The criterion "1" is true for every record.
            db->qelmdb_search_all_recs = 1;
            EXPECT_EQ(search(db, "1"), r.recs);
            qelmdb_free(&db);
        }
        // For rows without a date the value of the global is left unchecked.
        if (r.date) {
            EXPECT_EQ(cmodbinf_curdate, r.date);
        }
    }
}

// The host's alternate-file hook of the parameter block: every file of the
// (empty) database directory is found in the fixture directory instead.
struct HookState {
    // Both prefixes end in a slash, so replacing one by the other keeps the bare file name. The
    // string in result owns the characters that the hook returns, and the next call overwrites
    // them.
    std::string from, to, result;
    std::string refuse; // a file name the hook reports absent
    int calls = 0;
};

// Swaps the leading directory of a path and passes any other path through unchanged. A null result
// tells the database that the file is absent.
char *redirect_hook(void *userp, char *path, const char *, int)
{
    HookState *st = (HookState *)userp;
    ++st->calls;
    std::string p = path;
    // Compares the end of the path, and case matters. The names in the test's rows must therefore
    // be spelled as the database asks for them: CMOCUSIP.INF in upper case, cmodbinf.inf in lower
    // case.
    if (!st->refuse.empty() && p.size() >= st->refuse.size() &&
        p.compare(p.size() - st->refuse.size(), st->refuse.size(), st->refuse) == 0)
        return nullptr;
    if (p.compare(0, st->from.size(), st->from) == 0) p = st->to + p.substr(st->from.size());
    // The returned pointer has to stay valid after the function ends, which a pointer into the
    // local string would not.
    st->result = p;
    return st->result.data();
}

TEST(CmodbinfInit, AlternateFileHookOfTheParameterBlock)
{
    testsupport::TempDir empty;
    struct Row {
        const char *name;
        const char *refuse;
        bool opens;
    } rows[] = {{"every file redirected", "", true}, {"the CUSIP table reported absent", "CMOCUSIP.INF", false},
                {"the index reported absent", "cmodbinf.inf", false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        HookState st;
        st.from = empty.path() + "/";
        st.to = kDir + "/";
        st.refuse = r.refuse;
        QELMDBINIT init;
        // Fields the test does not set must read as zero or null, so the block is cleared before
        // it is filled.
        memset(&init, 0, sizeof init);
        init.qelmdbinit_mode = QELMDB_INIT_CMODBINF;
        init.qelmdbinit_path = (char *)empty.path().c_str();
        // The cast goes through the generic type void (*)(void) because the signatures differ. The
        // compiler can no longer check them, so the parameters of redirect_hook must match what
        // the database passes.
        init.qelmdbinit_altfile_fcn = (QELM_HOOK_FCN)(void (*)(void))redirect_hook;
        init.qelmdbinit_altfile_userp = &st;
        QELMDB *db = qelmdb_init(&init, 0, QELMDB_INIT_PARMS);
        EXPECT_EQ(db != nullptr, r.opens);
        if (!db) continue;
        EXPECT_GT(st.calls, 0);
        // The directory given in the block is empty, so this hit can come just from the fixture's
        // index, reached through the hook.
        EXPECT_EQ(search(db, "Z"), std::vector<std::string>{"TEST1/B"});
        char deal[QELMDB_DEALNAME_OUT_SIZE];
        char tranche[QELMDB_TRNAME_OUT_SIZE];
        EXPECT_EQ(qelmdb_altid_search(db, "TST2000A1", 0, deal, tranche), 1); // through CMOISIN.INF
        EXPECT_STREQ(deal, "FHL1234");
        qelmdb_free(&db);
    }
}

TEST(CmodbinfInit, PerformanceDataDescription)
{
    const std::string pd_field = fixed_header({{"ITEMNAME", "9 CHAR"}});
    // The second record ends after its type, which leaves the alias column blank. The test expects
    // a null alias for it, not an empty string.
    auto pd_file = [](const char *env) {
        return fixed_header({{"FILE_TYPE", "9 CHAR"}, {"FILE_TYPE_ALIAS", "9 CHAR"}}, env) + "DEALSTAT  DS\nSTDVAR\n";
    };
    struct Row {
        const char *name;
        std::string pd_file; // empty: no PD_FILE.INF
        bool with_field;
        bool opens;
        const char *msg; // with "%s" for the PD_FILE.INF path
    };
    // The count in N_FILE_TYPES must be present, above 0 and no larger than the number of records.
    // A missing PD_FIELD.INF is no error and leaves its stored name null, while a missing
    // PD_FILE.INF stops the opening.
    const Row rows[] = {
        {"two file types", pd_file("=ENV N_FILE_TYPES 2\n"), true, true, nullptr},
        {"no PD_FIELD.INF", pd_file("=ENV N_FILE_TYPES 2\n"), false, true, nullptr},
        {"no PD_FILE.INF", "", true, false, "Parsing error: Missing PD_FILE.INF file"},
        {"a count of 0", pd_file("=ENV N_FILE_TYPES 0\n"), true, false, "Unknown Parsing error at %s"},
        {"no count", pd_file(""), true, false, "Unknown Parsing error at %s"},
        {"more types than records", pd_file("=ENV N_FILE_TYPES 3\n"), true, false, "Unknown Parsing error at %s"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        testsupport::TempDir dir;
        if (!r.pd_file.empty()) dir.write("pd_file.inf", r.pd_file);
        if (r.with_field) dir.write("pd_field.inf", pd_field);
        QELMDBINIT init;
        memset(&init, 0, sizeof init);
        init.qelmdbinit_mode = QELMDB_INIT_PERFDATA;
        init.qelmdbinit_path = (char *)dir.path().c_str();
        init.qelmdbinit_pd_all_deals = 1;
        QELMDB *db = qelmdb_init(&init, 0, QELMDB_INIT_PARMS);
        EXPECT_EQ(db != nullptr, r.opens);
        if (r.msg) {
            char want[600];
            // The expected text doubles as the format. The row without %s ignores the extra path
            // argument, which C permits.
            snprintf(want, sizeof want, r.msg, (dir.path() + "/PD_FILE.INF").c_str());
            EXPECT_STREQ(init.qelmdbinit_errmsg, want);
        } else {
            EXPECT_EQ(init.qelmdbinit_errmsg, nullptr) << init.qelmdbinit_errmsg;
        }
        // The message belongs to the caller. It is released before the continue so that refused
        // rows, the ones that have a message, do not leak it. Freeing null does nothing.
        free(init.qelmdbinit_errmsg);
        if (!db) continue;
        const CMODB_PD *pdp = (const CMODB_PD *)db->qelmdb_infop->cmodbinf_pdp;
        ASSERT_NE(pdp, nullptr);
        EXPECT_EQ(pdp->cmodb_pd_all_deals, 1);
        ASSERT_EQ(pdp->cmodb_pd_spec->pds_n_types, 2);
        EXPECT_STREQ(pdp->cmodb_pd_spec->pds_types[0], "DEALSTAT");
        EXPECT_STREQ(pdp->cmodb_pd_spec->pds_aliases[0], "DS");
        EXPECT_STREQ(pdp->cmodb_pd_spec->pds_types[1], "STDVAR");
        EXPECT_EQ(pdp->cmodb_pd_spec->pds_aliases[1], nullptr);
        if (r.with_field) {
            EXPECT_EQ(std::string(pdp->cmodb_pd_spec->pds_field_fname), dir.path() + "/PD_FIELD.INF");
        } else {
            EXPECT_EQ(pdp->cmodb_pd_spec->pds_field_fname, nullptr);
        }
        qelmdb_free(&db);
    }
    // The fixture's N_FILE_TYPES 2.7 reads two of its three records.
    QELMDBINIT init;
    memset(&init, 0, sizeof init);
    init.qelmdbinit_mode = QELMDB_INIT_PERFDATA;
    init.qelmdbinit_path = (char *)kDir.c_str();
    QELMDB *db = qelmdb_init(&init, 0, QELMDB_INIT_PARMS);
    ASSERT_NE(db, nullptr);
    const CMODB_PD *pdp = (const CMODB_PD *)db->qelmdb_infop->cmodbinf_pdp;
    // The count is truncated, not rounded: 2.7 rounded would be 3, and the third record exists, so
    // such an error would pass without a message.
    EXPECT_EQ(pdp->cmodb_pd_spec->pds_n_types, 2);
    EXPECT_STREQ(pdp->cmodb_pd_spec->pds_types[1], "STDVAR");
    EXPECT_NE(pdp->cmodb_pd_spec->pds_field_fname, nullptr);
    qelmdb_free(&db);
}

// A month out of 1 to 12, or a year too large for YY * 100 + MM, is no
// lockout or maturity month.
TEST(CmodbinfInit, LockoutMonthsOutOfRange)
{
    testsupport::TempDir dir;
    dir.write("cmocusip.inf", "=END_WITH_NEWLINE\n=FORMAT\n SNAME____ LENGTH REPTYPE\n CUSIP         11 CHAR\n"
                              " DEALNAME      10 CHAR\n TRNAME         4 CHAR\n=SORT_FIELD CUSIP\n=END\n");
    // Month 13 fails the range test, and 99999999 * 100 + 12 = 9999999912 does not fit in a 32-bit
    // int. The second range, 06/21-12/30, is valid and shows that a bad month does not spoil the
    // others of the record.
    dir.write("cmodbinf.inf", "! x\n! 20190115 VERSION 3\nHEADING\n"
                              "TEST1 A TST1000A3 PAC_FIX . FNMA 5.5 6.0 357 3 150 2.3 13/21-12/99999999 1.5 "
                              "06/21-12/30 95 250\n");
    // The records are read straight from the handle's list below, so they have to be loaded at
    // opening (second argument 1).
    QELMDB *db = qelmdb_init((void *)dir.path().c_str(), 1, 0);
    ASSERT_NE(db, nullptr);
    DbCloser closer(db);
    ASSERT_NE(db->qelmdb_recs, nullptr);
    const QELMDBREC_TRANCHE &a = db->qelmdb_recs->qelmdbrec_u.qelmdbrec_tr;
    EXPECT_EQ(a.PLOCK, 0);
    EXPECT_EQ(a.PMATUR, 0);
    EXPECT_EQ(a.RLOCK, 2106);
    EXPECT_EQ(a.RMATUR, 3012);
}

TEST(CmodbinfInit, IndexRecordFields)
{
    QELMDB *db = qelmdb_init((void *)kDir.c_str(), 1, 0);
    ASSERT_NE(db, nullptr);
    DbCloser closer(db);
    EXPECT_EQ(db->qelmdb_inf_date, 20190115);
    EXPECT_EQ(db->qelmdb_inf_version, 3);
    std::vector<const QELMDBREC *> recs;
    // Collects pointers into the list owned by the handle. They stay usable until closer frees it
    // at the end of the test.
    for (const QELMDBREC *p = db->qelmdb_recs; p; p = p->next) recs.push_back(p);
    // Stops the test on a wrong count, because the lines below index records 0 to 3 without
    // further checks.
    ASSERT_EQ(recs.size(), 4u);
    const QELMDBREC_TRANCHE &a = recs[0]->qelmdbrec_u.qelmdbrec_tr;
    EXPECT_STREQ(recs[0]->DEALNAME, "TEST1");
    EXPECT_STREQ(a.TRNAME, "A");
    EXPECT_STREQ(a.TRCUSIP, "TST1000A3");
    EXPECT_STREQ(a.TRTYPE, "PAC_FIX");
    EXPECT_EQ(a.INDEXDEP, -1); // "."
    EXPECT_EQ(a.COLTYPE, 1);   // FNMA
    EXPECT_DOUBLE_EQ(a.NETRATE, 5.5);
    EXPECT_DOUBLE_EQ(a.WAC, 6.0);
    EXPECT_EQ(a.WAM, 357);
    EXPECT_EQ(a.WALA, 3);
    EXPECT_DOUBLE_EQ(a.RPSA, 150.0);
    EXPECT_DOUBLE_EQ(a.PWAL, 2.3);
    // Months are stored as YY * 100 + MM, so 06/21 becomes 21 * 100 + 6 = 2106.
    EXPECT_EQ(a.PLOCK, 2106); // 06/21
    EXPECT_EQ(a.PMATUR, 3012);
    EXPECT_DOUBLE_EQ(a.RWAL, 1.5);
    EXPECT_EQ(a.RLOCK, 2106);
    EXPECT_EQ(a.RMATUR, 3012);
    EXPECT_DOUBLE_EQ(a.COLLARLO, 95.0);
    EXPECT_DOUBLE_EQ(a.COLLARHI, 250.0);
    const QELMDBREC_TRANCHE &b = recs[1]->qelmdbrec_u.qelmdbrec_tr;
    EXPECT_EQ(b.INDEXDEP, 0); // LIBOR_1MO
    // The criteria search treats this value differently: "WAM == 0" finds this record, although
    // the field itself holds -999.
    EXPECT_EQ(b.WAM, -999);   // kept as written
    EXPECT_EQ(b.RLOCK, 7102);
    const QELMDBREC_TRANCHE &c = recs[2]->qelmdbrec_u.qelmdbrec_tr;
    EXPECT_EQ(c.COLTYPE, 8); // FHLMG
    // A lockout of 0 counts as none, which is why this record, FHL1234/C, turns up in the criteria
    // test just when all records are searched.
    EXPECT_EQ(c.PLOCK, 0);   // month 00
    const QELMDBREC_TRANCHE &d = recs[3]->qelmdbrec_u.qelmdbrec_tr;
    EXPECT_STREQ(d.TRCUSIP, ""); // "."
    EXPECT_EQ(d.INDEXDEP, -2);   // MULT
    EXPECT_EQ(d.COLTYPE, 0);     // GNMA
}

TEST(CmodbinfFind, CriteriaOnTheIndex)
{
    struct Row {
        const char *criteria;
        std::vector<std::string> found;     // records with a lockout month only
        std::vector<std::string> found_all; // with qelmdb_search_all_recs
    };
    // The WAL bands follow RWAL: TEST1/A falls in WAL_1YR with its RWAL of 1.5, not in a band for
    // its PWAL of 2.3. PAC_WIDTH is COLLARHI - COLLARLO, here 250 - 95 = 155. LOCKOUT is in years
    // from the index date: 29 / 12 = 2.41667 for TEST1/A and -575 / 12 = -47.91667 for TEST1/B.
    // The bounds leave room for rounding. PRIVATE_DEAL and FHLMC_DEAL do not follow the
    // collateral: TEST1 has FNMA collateral, and FHL12345/D has GNMA.
    const Row rows[] = {
        {"PAC", {"TEST1/A"}, {"TEST1/A", "FHL1234/C"}}, // PAC inside PAC_FIX and PAC1
        {"PAC1", {}, {"FHL1234/C"}},                    // PAC1 not inside PAC or FIX
        {"Z", {"TEST1/B"}, {"TEST1/B"}},                // inside PZ
        {"WAL_1YR", {"TEST1/A"}, {"TEST1/A"}},          // 1.5 is the upper bound
        {"WAL_2YR", {"TEST1/B"}, {"TEST1/B"}},          // 1.50001
        {"WAL_5YR", {}, {}},                            // 4.5 belongs to WAL_4YR
        {"WAL_4YR", {}, {"FHL1234/C"}},
        {"WAL_10YR", {"FHL12345/D"}, {"FHL12345/D"}},
        {"PAC_WIDTH == 155", {"TEST1/A"}, {"TEST1/A"}},
        {"PAC_WIDTH == 0", {"TEST1/B", "FHL12345/D"}, {"TEST1/B", "FHL1234/C", "FHL12345/D"}}, // 9991 and 9999
        // 29 months from 15 January 2019 to June 2021; February 1971 and
        // December 2070 on either side of the two-digit pivot.
        {"LOCKOUT > 2.4166 AND LOCKOUT < 2.4167", {"TEST1/A"}, {"TEST1/A"}},
        {"LOCKOUT < -47.9166 AND LOCKOUT > -47.9167", {"TEST1/B"}, {"TEST1/B"}},
        {"LOCKOUT > 51.9166 AND LOCKOUT < 51.9167", {}, {"FHL1234/C"}},
        {"WAM == 0", {"TEST1/B"}, {"TEST1/B"}},
        {"LIBOR_1MO", {"TEST1/B"}, {"TEST1/B"}},
        {"FHLMC_DEAL", {"FHL12345/D"}, {"FHL1234/C", "FHL12345/D"}},
        {"FHLMCG_DEAL", {}, {"FHL1234/C"}},
        {"FHLMCG", {}, {"FHL1234/C"}},
        {"FNMA AND PRIVATE_DEAL", {"TEST1/A", "TEST1/B"}, {"TEST1/A", "TEST1/B"}},
        {"GNMA", {"FHL12345/D"}, {"FHL12345/D"}},
        {"1", {"TEST1/A", "TEST1/B", "FHL12345/D"}, {"TEST1/A", "TEST1/B", "FHL1234/C", "FHL12345/D"}},
    };
    // Both ways of reading must agree on the whole table. The rows share one handle, so each
    // qelmdb_find_init also has to restart from the first record after the previous search ran to
    // its end.
    for (int load_all = 0; load_all < 2; ++load_all) {
        QELMDB *db = qelmdb_init((void *)kDir.c_str(), load_all, 0);
        ASSERT_NE(db, nullptr);
        DbCloser closer(db);
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(r.criteria) + (load_all ? " (preloaded)" : " (file)"));
            // Has to be reset for each row, since the previous row left it at 1.
            db->qelmdb_search_all_recs = 0;
            int rc = -1;
            EXPECT_EQ(search(db, r.criteria, &rc), r.found);
            EXPECT_EQ(rc, 0);
            db->qelmdb_search_all_recs = 1;
            EXPECT_EQ(search(db, r.criteria), r.found_all);
        }
    }
}

TEST(CmodbinfFind, UncompiledCriteria)
{
    QELMDB *db = qelmdb_init((void *)kDir.c_str(), 1, 0);
    ASSERT_NE(db, nullptr);
    DbCloser closer(db);
    // With the lockout filter off, an empty result can be put down to the criteria alone.
    db->qelmdb_search_all_recs = 1;
    struct Row {
        const char *criteria;
        bool message;
    } rows[] = {{nullptr, false}, {"NOSUCH_SYMBOL > 1", true}, {"OTHERFUNC(1)", true}, {"PAC AND", true}};
    // Null criteria give the return code 1 like the others but leave the message empty. Text that
    // does not compile has to explain itself, be it an unknown symbol, an unknown function or a
    // missing operand.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.criteria ? r.criteria : "(none)");
        int rc = -1;
        std::string msg;
        search(db, r.criteria, &rc, &msg);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(!msg.empty(), r.message) << msg;
        QELMDBREC rec;
        memset(&rec, 0, sizeof rec);
        EXPECT_EQ(qelmdb_find(db, &rec), 0); // no criteria and no bond keys: nothing
    }
}

TEST(CmodbinfFind, HistorySearchSeeksTheFirstListedAssignedField)
{
    testsupport::TempDir dir;
    std::string header = kHistHeader;
    // Searches from the end because =END_WITH_NEWLINE at the very start also contains "=END". A
    // forward search would put the sort line in front of the whole header.
    header.insert(header.rfind("=END"), "=SORT_FIELD DEALNAME\n");
    // The records are in DEALNAME order, as the sort line promises. The TEST1 BAL line announces
    // two values but holds one, which tests the filling of missing values.
    dir.write("abshist.inf", header + "DEAL1 BAL    2 100.0  90.0\nTEST1 BAL    2 100.0\nTEST1 CPR    0\n"
                                      "TEST2 BAL    1  50.0\n");
    QELMDB *db = qelmdb_init((void *)dir.path().c_str(), 0, 7);
    ASSERT_NE(db, nullptr);
    DbCloser closer(db);
    // The operator := assigns a field and makes it a candidate for the seek, while a comparison
    // such as > does not, hence the key -1. In the first row ITEMNAME comes first in the text, yet
    // the key is 0, because the order of the header's field list decides.
    struct Row {
        const char *criteria;
        int key; // position in the history field list, -1 none
        std::vector<std::string> found;
    } rows[] = {
        {"(ITEMNAME := \"BAL\") AND (DEALNAME := \"TEST1\")", 0, {"TEST1/BAL"}},
        {"DEALNAME := \"TEST1\"", 0, {"TEST1/BAL", "TEST1/CPR"}},
        {"ITEMNAME := \"BAL\"", 1, {"DEAL1/BAL", "TEST1/BAL", "TEST2/BAL"}},
        {"DATAVAL_N > 0", -1, {"DEAL1/BAL", "TEST1/BAL", "TEST2/BAL"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.criteria);
        char msg[200];
        ASSERT_EQ(qelmdb_find_init(db, r.criteria, msg), 0) << msg;
        // Checked before the first qelmdb_find, so the key is the one chosen by qelmdb_find_init.
        // With the fields of this header, 0 is DEALNAME and 1 is ITEMNAME.
        EXPECT_EQ(db->qelmdb_infop->cmodbinf_key_fld, r.key);
        QELMDBREC rec;
        memset(&rec, 0, sizeof rec);
        std::vector<std::string> found;
        while (qelmdb_find(db, &rec)) {
            found.push_back(std::string(rec.DEALNAME) + "/" + rec.qelmdbrec_u.ITEMNAME);
            if (std::string(rec.DEALNAME) == "TEST1" && std::string(rec.qelmdbrec_u.ITEMNAME) == "BAL") {
                EXPECT_EQ(rec.DATAVAL_N, 2);
                // The header counts values from 1 and the array from 0, so DATAVAL[1] in the file
                // is DATAVAL[0] here.
                EXPECT_DOUBLE_EQ(rec.DATAVAL[0], 100.0);
                EXPECT_DOUBLE_EQ(rec.DATAVAL[1], -1.0); // NA
            }
        }
        // The value array is heap memory owned by the caller. One record serves the whole loop, so
        // a single free after the last find is enough.
        free(rec.DATAVAL);
        EXPECT_EQ(found, r.found);
    }
}

TEST(CmodbinfAltid, IdentifierLookups)
{
    QELMDB *db = qelmdb_init((void *)kDir.c_str(), 0, 1);
    ASSERT_NE(db, nullptr);
    DbCloser closer(db);
    struct Row {
        const char *name;
        const char *id;
        int kind;
        const char *deal; // nullptr: not found
        const char *tranche;
    };
    // In these rows kind 0 reaches both CUSIPs and ISINs, kind 1 takes CUSIPs and kind 2 ISINs.
    // The ISIN USTST1000B17 is US, the CUSIP TST1000B1 and the check digit 7, so dropping the
    // prefix and the last digit leads to TEST1/B. GBTST1000B14 holds the same CUSIP but is not
    // reduced to it.
    const Row rows[] = {
        {"a CUSIP", "TST1000A3", 0, "TEST1", "A"},
        {"lower case and trailing blanks", "tst1000a3  ", 0, "TEST1", "A"},
        {"a CUSIP without its check digit", "TST1000A", 0, "TEST1", "A"},
        {"a 10-character key is passed over", "TST3000A", 1, "TEST3", "A"},
        {"kind 1 refuses 10 characters, no fallback", "TST3000A0Z", 1, nullptr, nullptr},
        {"only through the GB ISIN, tried before US", "TST2000A1", 0, "FHL1234", "C"},
        {"the same without the check digit", "TST2000A", 1, "FHL1234", "C"},
        {"an ISIN of the ISIN table", "USTST1000A34", 2, "TEST1", "A"},
        {"a US ISIN found through its CUSIP", "USTST1000B17", 0, "TEST1", "B"},
        {"a GB ISIN is not converted", "GBTST1000B14", 0, nullptr, nullptr},
        {"nowhere", "TST9999Z9", 0, nullptr, nullptr},
        {"a 25-character tranche name", "TST4000A9", 0, "TEST4", "@"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The filler text proves that a failed look-up empties both outputs and does not leave old
        // contents behind.
        char deal[QELMDB_DEALNAME_OUT_SIZE] = "junk";
        char tranche[QELMDB_TRNAME_OUT_SIZE] = "junk";
        const int found = qelmdb_altid_search(db, r.id, r.kind, deal, tranche);
        EXPECT_EQ(found, r.deal ? 1 : 0);
        EXPECT_STREQ(deal, r.deal ? r.deal : "");
        // The "@" in the table is a marker for this branch: the short name is checked by its first
        // character and its length, not in full.
        if (r.tranche && r.tranche[0] == '@') {
            // The short form of a long name: "@" and seven characters of its CRC.
            EXPECT_EQ(tranche[0], '@');
            EXPECT_EQ(strlen(tranche), 8u);
        } else {
            EXPECT_STREQ(tranche, r.tranche ? r.tranche : "");
        }
    }
}

TEST(CmodbinfAltid, SearchListSetUp)
{
    QELMDB *db = qelmdb_init((void *)kDir.c_str(), 0, 1);
    ASSERT_NE(db, nullptr);
    DbCloser closer(db);
    const int bdc[] = {QELMDB_ALTID_TBL_BDCCUSIP};
    // The arguments are the number of tables, their types and an optional array of file names,
    // which a user table needs.
    ASSERT_EQ(qelmdb_setup_altid_tbls(db, 1, bdc, nullptr), 0);
    char deal[QELMDB_DEALNAME_OUT_SIZE];
    char tranche[QELMDB_TRNAME_OUT_SIZE];
    // The bare list holds 8 characters: the CUSIP without its check digit.
    EXPECT_EQ(qelmdb_altid_search(db, "TST9000A6", 0, deal, tranche), 1);
    // This list has no deal or tranche of its own, so the deal is made up from the prefix BDC# and
    // the 8-character key, and the tranche stays empty.
    EXPECT_STREQ(deal, "BDC#TST9000A");
    EXPECT_STREQ(tranche, "");
    EXPECT_EQ(qelmdb_altid_search(db, "TST9001A6", 0, deal, tranche), 0);

    struct Row {
        int type;
        const char *fname;
        int rc;
        const char *msg;
    } rows[] = {
        {QELMDB_ALTID_TBL_BBGTK, nullptr, 1,
         "qelmdb_setup_altid_tbls: setup QELMDB_ALTID_TBL_BBGTK allowed only for QELMDB_INIT_CMODBID"},
        {QELMDB_ALTID_TBL_BBGDEAL, nullptr, 1,
         "qelmdb_setup_altid_tbls: setup QELMDB_ALTID_TBL_BBGDEAL allowed only for QELMDB_INIT_CMODBID"},
        {12, nullptr, 1, "unknown altid_tbl type: 12"},
        {QELMDB_ALTID_TBL_USER, nullptr, 1, "user altid_tbl fn missing"},
        {QELMDB_ALTID_TBL_USER, "/nonexistent/user.inf", 1, "failed to read user altid_tbl /nonexistent/user.inf"},
        {QELMDB_ALTID_TBL_CSI, nullptr, 0, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        // The array has one entry to match the count of 1. For rows without a file name the array
        // itself is passed as null.
        char *names[] = {(char *)r.fname};
        EXPECT_EQ(qelmdb_setup_altid_tbls(db, 1, &r.type, r.fname ? names : nullptr), r.rc);
        if (r.msg) {
            EXPECT_STREQ(db->qelmdb_errmsg, r.msg);
        } else {
            // The successful row comes last on purpose: it follows the failures, so a null message
            // shows that a good call clears the earlier error.
            EXPECT_EQ(db->qelmdb_errmsg, nullptr);
        }
    }
    EXPECT_EQ(qelmdb_setup_altid_tbls(db, 1, nullptr, nullptr), 1);
    EXPECT_STREQ(db->qelmdb_errmsg, "altid_tbl_types missing");

    // A user table, and the Bloomberg tables of mode 4.
    const std::string user = kDir + "/cmocusip.inf";
    // The fixture's own CUSIP table serves as the user table, so the expected answers are known.
    // The array points into the string user, which must live until the call is done.
    char *names[] = {(char *)user.c_str()};
    const int usr[] = {QELMDB_ALTID_TBL_USER};
    ASSERT_EQ(qelmdb_setup_altid_tbls(db, 1, usr, names), 0);
    EXPECT_EQ(qelmdb_altid_search(db, "TST1000B1", QELMDB_ALTID_CUSIP, deal, tranche), 1);
    EXPECT_STREQ(deal, "TEST1");
    EXPECT_STREQ(tranche, "B");

    QELMDB *id = qelmdb_init((void *)kDir.c_str(), 0, 4);
    ASSERT_NE(id, nullptr);
    // The BBGTK type that the mode 1 handle refused above is accepted for a mode 4 handle.
    const int tk[] = {QELMDB_ALTID_TBL_BBGTK, QELMDB_ALTID_TBL_CUSIP};
    EXPECT_EQ(qelmdb_setup_altid_tbls(id, 2, tk, nullptr), 0);
    // The CUSIP table of mode 4 opens on demand.
    EXPECT_EQ(qelmdb_altid_search(id, "TST1000A3", 0, deal, tranche), 1);
    EXPECT_STREQ(deal, "TEST1");
    qelmdb_free(&id);
}

TEST(CmodbinfAltid, UmbsPoolOfTheDealNameFormation)
{
    CMO *cmop = cmo_allocate_cmop();
    ASSERT_NE(cmop, nullptr);
    // The function under test takes no database handle and finds the tables through this directory
    // of the CMO. The string is a copy made with the CMO's own cmo_sys.
    cmop->cmo_cdi_dir = norvasys_cpymalloc(kDir.c_str(), &cmop->cmo_sys, nullptr);
    char out[QELMDB_DEALNAME_OUT_SIZE];
    EXPECT_EQ(cm_dealdb_find_alt_id(cmop, "MA5678", QELMDB_ALTID_UMBSPOOL, out, (int)sizeof out), 1);
    EXPECT_STREQ(out, "FNM#MA5678");
    EXPECT_EQ(cm_dealdb_find_alt_id(cmop, "MA0000", QELMDB_ALTID_UMBSPOOL, out, (int)sizeof out), 0);
    // The buffer still held FNM#MA5678 from the call before, so the miss must have emptied it.
    EXPECT_STREQ(out, "");
    EXPECT_EQ(cm_dealdb_find_alt_id(cmop, "MA56789", QELMDB_ALTID_UMBSPOOL, out, (int)sizeof out), 0); // 7 characters
    // A short buffer gets a cut, terminated name.
    char small[5];
    EXPECT_EQ(cm_dealdb_find_alt_id(cmop, "MA1234", QELMDB_ALTID_UMBSPOOL, small, (int)sizeof small), 1);
    EXPECT_STREQ(small, "FNM#");
    cmo_ifini(&cmop);
}

TEST(CmodbinfBond, BondInfo)
{
    for (int load_all = 0; load_all < 2; ++load_all) {
        QELMDB *db = qelmdb_init((void *)kDir.c_str(), load_all, 0);
        ASSERT_NE(db, nullptr);
        DbCloser closer(db);
        // A CUSIP takes precedence over the deal name and must have 8 or 9 characters, while a
        // tranche name narrows the result in either case. Without a CUSIP the deal name is needed.
        // Names match regardless of case and trailing blanks.
        struct Row {
            const char *cusip, *deal, *tranche;
            const char *found; // deal/tranche, nullptr: none
        } rows[] = {
            {"TST1000B", nullptr, nullptr, "TEST1/B"},
            {"tst1000b1", nullptr, nullptr, "TEST1/B"},
            {"TST1000", nullptr, nullptr, nullptr},      // 7 characters
            {"TST1000B10", nullptr, nullptr, nullptr},   // 10 characters
            {"TST1000A3", "FHL12345", "A", "TEST1/A"},   // the deal name is ignored
            {"TST1000A3", nullptr, "B", nullptr},        // the tranche must match
            {nullptr, "test1  ", "b ", "TEST1/B"},
            {nullptr, "FHL12345", nullptr, "FHL12345/D"},
            {nullptr, nullptr, "A", nullptr},
        };
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(r.cusip ? r.cusip : "-") + " " + (r.deal ? r.deal : "-") + " " +
                         (r.tranche ? r.tranche : "-"));
            QELMDBREC rec;
            memset(&rec, 0, sizeof rec);
            const int found = qelmdb_bond_info(db, r.cusip, r.deal, r.tranche, &rec);
            EXPECT_EQ(found, r.found ? 1 : 0);
            if (found && r.found) {
                EXPECT_EQ(rec_name(rec), r.found);
            }
        }
        // A search begun before is replaced, and its criteria kept.
        ASSERT_EQ(qelmdb_find_init(db, "Z", nullptr), 0);
        QELMDBREC rec;
        memset(&rec, 0, sizeof rec);
        EXPECT_EQ(qelmdb_bond_info(db, "TST1000A3", nullptr, nullptr, &rec), 1);
        // If the keys of the bond look-up stayed in force, this search would be tied to TEST1/A
        // and miss TEST1/B.
        EXPECT_EQ(search(db, "Z"), std::vector<std::string>{"TEST1/B"});
    }
}

TEST(CmodbinfBond, DealStringToBond)
{
    // Mode 1 loads identifier tables and no index, so a deal name is taken from the text without
    // checking that the deal exists: "TEST1 X" is accepted below.
    QELMDB *db = qelmdb_init((void *)kDir.c_str(), 0, 1);
    ASSERT_NE(db, nullptr);
    DbCloser closer(db);
    struct Row {
        const char *text;
        int rc;
        const char *deal, *tranche;
    } rows[] = {
        {"1TST000A1", 1, "TEST1", "C"},
        {"  1TST000A  ", 1, "TEST1", "C"},
        {"1TST000A1,A", 1, "TEST1", "C"}, // the identifier's tranche, not the text's
        {"99999999X", 0, "", ""},
        {"    ", 0, "", ""},
        {"", 0, "", ""},
        {"TEST1,A-2", 1, "TEST1", "A-2"},
        {"TEST1 , A", 1, "TEST1", ""},
        {"TEST1 A", 1, "TEST1 A", ""},       // two words are one deal name
        {"TEST1 X B_1", 1, "TEST1 X", "B_1"}, // a third word is the tranche
        {"UMBS#NOPOOL,A", 0, "", ""},         // the formation refuses an unknown pool
    };
    // Text that starts like an identifier is looked up, and an unknown one such as 99999999X fails
    // instead of passing as a deal name.
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string("\"") + r.text + "\"");
        char deal[QELMDB_DEALNAME_OUT_SIZE] = "junk";
        char tranche[QELMDB_TRNAME_OUT_SIZE] = "junk";
        EXPECT_EQ(qelmdb_dealstr_to_bond(db, nullptr, r.text, deal, tranche), r.rc);
        EXPECT_STREQ(deal, r.deal);
        EXPECT_STREQ(tranche, r.tranche);
    }
    // Without a handle: the database at the path, opened for the call.
    char deal[QELMDB_DEALNAME_OUT_SIZE];
    char tranche[QELMDB_TRNAME_OUT_SIZE];
    EXPECT_EQ(qelmdb_dealstr_to_bond(nullptr, kDir.c_str(), "1TST000A", deal, tranche), 1);
    EXPECT_STREQ(deal, "TEST1");
    EXPECT_STREQ(tranche, "C");
    testsupport::TempDir empty;
    // A database that cannot be opened makes the call return 0, the same result as an unknown
    // identifier.
    EXPECT_EQ(qelmdb_dealstr_to_bond(nullptr, empty.path().c_str(), "1TST000A", deal, tranche), 0);
    // A UMBS pool of the database's own UMBSPOOL.INF becomes its deal.
    EXPECT_EQ(qelmdb_dealstr_to_bond(db, nullptr, "UMBS#MA1234", deal, tranche), 1);
    EXPECT_NE(std::string(deal).find("MA1234"), std::string::npos) << deal;
}

// Follows the result of a look-up into the engine: the deal and tranche names must be usable as
// they stand to open the deal and find the tranche in it.
TEST(CmodbinfBond, CusipToBondOpensTheDeal)
{
    QELMDB *db = qelmdb_init((void *)kDir.c_str(), 0, 1);
    ASSERT_NE(db, nullptr);
    char deal[QELMDB_DEALNAME_OUT_SIZE];
    char tranche[QELMDB_TRNAME_OUT_SIZE];
    ASSERT_EQ(qelmdb_cusip_to_bond(db, "TST1000A3", deal, tranche), 1);
    // The names lie in the test's own buffers, so they outlive the handle.
    qelmdb_free(&db);
    EXPECT_STREQ(deal, "TEST1");
    EXPECT_STREQ(tranche, "A");

    // Two directories in one string, separated by a blank. They differ from the database
    // directory, so TEST1 has to exist in both places.
    const std::string dirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu";
    qelm_init();
    QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
    ASSERT_NE(misc, nullptr);
    QELM *h = qelm_deal(misc, dirs.c_str(), deal, 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    bool have = false;
    for (TRANCHE *trp = h->qelm_cmop->cmo_first_trp; trp; trp = trp->t_next)
        if (strcmp(trp->t_name, tranche) == 0) have = true;
    EXPECT_TRUE(have);
    // Taken down in reverse order of the set-up: the deal, then the block it was opened with, then
    // the engine.
    qelm_free(&h);
    // The free function takes the address of an untyped pointer, so misc is first copied into a
    // variable of that type.
    void *block = misc;
    qelm_free_struct(nullptr, 0, &block);
    qelm_finalize();
}

// Prints to stderr, where the death test looks for its pattern. The prefix "dead: " proves that
// the text came through this hook. The hook simply returns, and the exit with code 1 is left to
// the code that called it.
void dead_hook(const char *msg) { fprintf(stderr, "dead: %s\n", msg); }

TEST(CmodbinfDeath, BadHandles)
{
    // The calls are lambdas without captures, which convert to plain function pointers. They can
    // still use kDir because it has namespace scope.
    struct Row {
        const char *name;
        void (*call)();
        const char *re;
    } rows[] = {
        {"free of a bad magic",
         [] {
             QELMDB fake;
             memset(&fake, 0, sizeof fake);
             // Any value other than the valid 8765 will do. The magic must be checked before
             // anything is released, as this block lies on the stack.
             fake.qelmdb_magic = 1234;
             QELMDB *p = &fake;
             qelmdb_free(&p);
         },
         "dead: QELMDB_FREE:  bad QELMDB pointer"},
        {"search on identifier tables only",
         [] {
             QELMDB *db = qelmdb_init((void *)kDir.c_str(), 0, 1);
             qelmdb_find_init(db, "PAC", nullptr);
         },
         "dead: QELMDB_FIND_INIT:  can't run due to only Cusips parsed"},
        {"find on a null handle", [] { qelmdb_find(nullptr, nullptr); }, "dead: QELMDB_FIND:  bad QELMDB pointer"},
        {"identifier search on a null handle", [] { qelmdb_altid_search(nullptr, "X", 0, nullptr, nullptr); },
         "dead: QELMDB_ALTID_SEARCH:  bad QELMDB pointer"},
        {"bond info on identifier tables",
         [] {
             QELMDB *db = qelmdb_init((void *)kDir.c_str(), 0, 4);
             QELMDBREC rec;
             qelmdb_bond_info(db, "TST1000A3", nullptr, nullptr, &rec);
         },
         "dead: QELMDB_BOND_INFO: not initialized for CMODBINF"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The statement runs in a child process, so the replaced global hook and the handles left
        // open there do not reach the tests that follow.
        EXPECT_EXIT(
            {
                gDeadErrdieFcn = dead_hook;
                r.call();
            },
            ::testing::ExitedWithCode(1), r.re);
    }
    QELMDB *none = nullptr;
    qelmdb_free(&none); // a null handle: nothing
    // Freeing is lenient where the other calls are not: a null handle ends the process in
    // qelmdb_find but is ignored here, as is a null address.
    qelmdb_free(nullptr);
}

TEST(CmodbinfPd, AllocGrowKeepsTheType)
{
    QELMDBREC rec;
    memset(&rec, 0, sizeof rec);
    // The last three arguments are the value type, the old size and the new size in bytes. An old
    // size of 0 means a first allocation, which sets the data type.
    EXPECT_EQ(cmodb_pd_alloc_qelmdbrec_mem(&rec, 1, 0, 100), 1);
    EXPECT_EQ(rec.datahist_datatype, 1);
    // Asks for type 3 on a block that already holds 100 bytes. The stored type stays 1, where a
    // first allocation with 3 would set 5, as the table below shows.
    EXPECT_EQ(cmodb_pd_alloc_qelmdbrec_mem(&rec, 3, 100, 200), 1); // grows as it is
    EXPECT_EQ(rec.datahist_datatype, 1);
    ((char *)rec.datahist_vals)[199] = 'x';
    free(rec.datahist_vals);
    memset(&rec, 0, sizeof rec);
    // The value type is mapped, not copied: 3 becomes 5, 4 becomes 3 and 5 becomes 4. Types 0 and
    // 6 are refused with the data type 0.
    struct Row {
        int valtype, datatype, rc;
    } rows[] = {{2, 2, 1}, {3, 5, 1}, {4, 3, 1}, {5, 4, 1}, {6, 0, 0}, {0, 0, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.valtype);
        // A value that no row expects, so the refused types too must be seen to write their 0.
        rec.datahist_datatype = 99;
        EXPECT_EQ(cmodb_pd_alloc_qelmdbrec_mem(&rec, r.valtype, 0, 4), r.rc);
        EXPECT_EQ(rec.datahist_datatype, r.datatype);
        free(rec.datahist_vals);
        // The last two rows allocate nothing, so without this the free above would release the
        // previous row's block a second time.
        rec.datahist_vals = nullptr;
    }
}

} // namespace
