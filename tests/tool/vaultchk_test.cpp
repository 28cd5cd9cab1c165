// The vaultchk tool run as a process on fixture databases: exit codes,
// console lines, status files and every report row, for a clean database,
// each error type and each option; and the command-line errors.
//
// Runs use a fixed clock, faketime '2019-02-06 12:00:00' (the cut-off for
// two months back is then 2018-12-01), and TZ=UTC for the report's times.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "engine/api/qelmsubs.h"
#include "engine/runtime/cmoerr.h"
#include "support/countdown_alloc.h"
#include "support/fatal_child.h"
#include "support/fileio.h"
#include "sys/commutil_mem.h"
#include "tool/vaultchk_db.h"

namespace {

using vltchk_test::Db;
using testsupport::slurp;
using vltchk_test::row;

#ifndef VAULTCHK_BIN
#error "the tool tests need VAULTCHK_BIN"
#endif

/* List and file times: 2019-01-27 10:00:00 UTC and two minutes later. */
const long T0 = 1548583200;
// T0 as the report prints it under TZ=UTC, with the blank on either side that belongs to the
// column. Changing T0 means changing this text and the next one, which stands for T0 + 120
// seconds.
const std::string kT0 = " 01/27/19 10:00 ";
const std::string kT0p2 = " 01/27/19 10:02 ";
// Ten blanks fill the size column in rows that give no size. A printed size takes the same width,
// as in " 100      ", so the columns after it stay in line.
const std::string kBlank10 = "          ";

// What one run of the tool left behind. code stays -1 unless the run ended with a normal exit, and
// lines holds standard output cut at its line ends, without them.
struct Result {
    int code = -1;
    std::string out, err;
    std::vector<std::string> lines;

    // Compares whole lines, blanks included, so a message with extra text before or after it does
    // not count. Use mentions for a part of a line or for text that spans line ends.
    bool has(const std::string &line) const
    {
        for (const std::string &l : lines)
            if (l == line) return true;
        return false;
    }
    // Searches the uncut output, so the text may contain line ends. That lets a test pin down what
    // stands directly before and after a message.
    bool mentions(const std::string &text) const { return out.find(text) != std::string::npos; }
};

// Puts a word in single quotes for the shell. A quote inside closes the quoting, adds an escaped
// quote and opens it again, so a'b becomes 'a'\''b'. An empty word becomes '', which keeps it as
// an argument of its own; the test of an empty -check_exact_time value depends on that.
std::string shell_quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

/* Runs the tool in dir with the fixed clock. */
Result run_tool(const std::vector<std::string> &args, const std::string &dir)
{
    Result r;
    // Both streams go to files in dir, which are read and then removed. dir must therefore exist
    // and be writable, and two runs in the same dir must not overlap.
    std::string out = dir + "/tool_stdout.txt", err = dir + "/tool_stderr.txt";
    // The shell appends the sanitizer option to any ASAN_OPTIONS already set. The option is needed
    // because faketime preloads its library ahead of the sanitizer's runtime, which would
    // otherwise refuse to start. NO_FAKE_STAT keeps faketime from shifting the times that stat
    // reports, so the tool sees the file times set by the fixture.
    std::string cmd = "cd " + shell_quote(dir) +
                      " && TZ=UTC ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\""
                      " NO_FAKE_STAT=1 faketime '2019-02-06 12:00:00' " +
                      shell_quote(VAULTCHK_BIN);
    for (const std::string &a : args) cmd += " " + shell_quote(a);
    cmd += " >" + shell_quote(out) + " 2>" + shell_quote(err);
    // The tool is the last command of the shell line, so the shell's exit status carries the
    // tool's exit code. Because of the && after cd, a directory that cannot be entered stops the
    // run before the tool starts.
    int st = system(cmd.c_str());
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    std::string cur;
    for (char c : r.out) {
        if (c == '\n') {
            r.lines.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    // Keeps a last line that has no line end. Output that does end with one adds no empty line
    // here, so lines.back() is the last printed line.
    if (!cur.empty()) r.lines.push_back(cur);
    return r;
}

// Gives each test a fresh database directory, which goes away with the fixture object. The usual
// order is to install files and list records, write the list, run the tool, and then read the
// report from the root.
class Tool : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The expected dates and the months-back cut-off hold only under the fixed clock, so a
        // missing faketime is reported up front instead of showing as many wrong rows.
        ASSERT_EQ(system("command -v faketime >/dev/null 2>&1"), 0)
            << "the tool tests need faketime (Debian package faketime)";
    }

    /* The tool on the database with the report in its root. */
    Result check(const std::vector<std::string> &extra = {})
    {
        // The report goes into the database root, beside the two trees, where report() looks for
        // it. Options given by the test follow these three pairs.
        std::vector<std::string> args = {"-cdi_path", db_.cdi(), "-cdu_path", db_.cdu(), "-rpt_path", db_.root()};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_tool(args, db_.root());
    }
    // Reads the report under its default name as the latest run left it. A test that passes
    // -rpt_fn has to read its own file, and a test with several runs must look before the next
    // one.
    std::string report() const { return slurp(db_.root() + "/vaultchk.rpt"); }
    std::vector<std::string> rows() const { return Db::rows_of(report()); }

    Db db_;
};

// The blanks before the line ends are part of the expected bytes. The text stops without a line
// end after the last field row, so whoever compares against it supplies the next one.
const char *const kReportHeader =
    "! VAULTCHK.RPT           \n"
    "=N_DATA_FIELDS     20     \n"
    "=MAX_RECORD_LENGTH 2000   \n"
    "=END_WITH_NEWLINE         \n"
    "=SOFT_FLDPOS              \n"
    "=FORMAT                   \n"
    " SNAME_______ SPOSMARK EPOSMARK REPTYPE_    \n"
    " FNAME        \"\"       \"|\"      CHAR        \n"
    " ERRTYPE      \"|\"      \"|\"      CHAR        \n"
    " ERRMESSAGE   \"|\"      \"|\"      CHAR        ";

TEST_F(Tool, CleanDatabase)
{
    // This file has no control line, so its listed signature covers the whole text. DEAL2 starts
    // with one, and its listed signature leaves that line out.
    db_.installed("cmo_cdi/DEAL1.CDI", "DEAL DEAL1\nTRANCHE A 100\n", T0);
    db_.installed("cmo_cdi/DEAL2.CDI", vltchk_test::signed_text("DEAL DEAL2\n"), T0);
    db_.installed("cmo_cdu/1901/DEAL1.CDU", "UPDATE DEAL1 1901\n", T0);
    // Listed without a signature, which must not count as a mismatch when the file carries none
    // either.
    db_.installed("cmo_cdu/1902/DEAL1.CDU", "UPDATE DEAL1 1902\nFACTOR A 0.97\n", T0, false);
    // A removal record for a file that is not on disk, so there is nothing to remove and no row
    // may appear.
    db_.record("remove=cmo_cdi/OLD.CDI|size=1|utc=1|signature=");
    db_.record("! a comment record is skipped");
    db_.write_list();

    // The time check is off by default, so it is switched on to have the listed times compared as
    // well.
    Result r = check({"-check_exact_time", "1"});
    // 99 is the code of a check that ran, whatever it found. The tests therefore also look at the
    // printed return code and at the report rows.
    EXPECT_EQ(r.code, 99) << r.out;
    ASSERT_FALSE(r.lines.empty());
    // The build date changes with each build, so only its shape is matched. The day may have a
    // leading blank, as in "Feb  6".
    EXPECT_TRUE(std::regex_match(r.lines[0], std::regex("vaultchk\\.exe; version=1\\.26, build date = [A-Z][a-z]{2} "
                                                        "[ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}; CMO subs "
                                                        "version=3\\.4e")))
        << r.lines[0];
    EXPECT_TRUE(r.has(">>> Verbose_for_debug flag has been enabled"));
    EXPECT_TRUE(r.has(">>> About to parse args"));
    EXPECT_TRUE(r.has("arg: cdi path=" + db_.cdi()));
    EXPECT_TRUE(r.has("arg: check_exact_time=1"));
    EXPECT_TRUE(r.has("-------- start qelm_vltchk_check"));
    /* the check's last message ends without a line end */
    EXPECT_TRUE(r.mentions("\nYou have all the files we have sent.-------- end qelm_vltchk_check\n"));
    EXPECT_TRUE(r.has(">>> Return code from running qelm_vltchk_check(): 0"));
    EXPECT_TRUE(r.has("Wrote report file named vaultchk.rpt in subdir=" + db_.root()));
    EXPECT_TRUE(r.has(">>> Program ended w/o any problems (may have vaultchk mismatches, or may not)"));
    EXPECT_FALSE(r.mentions("ERROR"));

    /* The report: its header and titles, and no "=END" line without rows. */
    const std::string rpt = report();
    const std::string qa = db_.cdu() + "/cmostat.qa";
    // The whole report is compared byte for byte. This also rules out an "=END" line, a column
    // heading or a line end after the last sentence.
    EXPECT_EQ(rpt, std::string(kReportHeader) +
                       "\n!\n!               STATUS REPORT                    \n!         Comparison of Your Norva "
                       "Database in\n!       ===> " +
                       db_.cdi() + " <=== & ===> " + db_.cdu() + " <===                    \n!         to \n!       ===> " +
                       qa + " <=== status file.");
}

TEST_F(Tool, EveryErrorType)
{
    db_.installed("cmo_cdi/GOOD.CDI", "DEAL GOOD\n", T0);
    db_.entry("cmo_cdu/1901/MISSING.CDU", 50, T0, "");
    // 105 bytes on disk against 100 listed. The row has to show the listed size first and the size
    // found second.
    db_.file("cmo_cdu/1901/size.cdu", std::string(105, 'x'), T0);
    db_.entry("cmo_cdu/1901/SIZE.CDU", 100, T0, "");
    db_.file("cmo_cdi/badsig.cdi", "DEAL BADSIG\n", T0);
    // The size of 12 is right and the signature differs from the true one in a single bit, so the
    // signature alone can cause this row.
    db_.entry("cmo_cdi/BADSIG.CDI", 12, T0, std::to_string(vltchk_test::signature_of("DEAL BADSIG\n", 0) ^ 0x10));
    // Two minutes late is outside the one-minute allowance of time mode 1 and also far from a
    // whole hour. The listed size of 10 is right, so only the time is reported.
    db_.file("cmo_cdi/late.cdi", "DEAL LATE\n", T0 + 120);
    db_.entry("cmo_cdi/LATE.CDI", 10, T0, "");
    db_.file("cmo_cdi/gone.cdi", "DEAL GONE\n", T0);
    // The file is on disk, so it is due for removal. The record's size of 3 does not match the 10
    // bytes there, yet that gives no second row.
    db_.record("remove=cmo_cdi/GONE.CDI|size=3|utc=" + std::to_string(T0) + "|signature=");
    /* Size and signature both wrong: only the size row. */
    db_.file("cmo_cdi/both.cdi", "DEAL BOTH\n", T0);
    // The file has 10 bytes, and neither the listed 11 nor the signature 12345 fits.
    db_.entry("cmo_cdi/BOTH.CDI", 11, T0, "12345");
    db_.write_list();

    Result r = check({"-check_exact_time", "1", "-stat_file", db_.root() + "/vaultchk.txt"});
    EXPECT_EQ(r.code, 99) << r.out;
    // The rows must come in the order of the list's records. GOOD.CDI comes first in the list and
    // leaves no row.
    const std::vector<std::string> want = {
        row("cmo_cdu/1901/MISSING.CDU", "MISSING", kT0 + kBlank10 + " Missing   "),
        row("cmo_cdu/1901/SIZE.CDU", "SIZE", kT0 + " 100      " + kT0 + " 105      "),
        row("cmo_cdi/BADSIG.CDI", "SIGNATURE", kT0 + kBlank10 + kT0 + " Bad Signature "),
        row("cmo_cdi/LATE.CDI", "DATETIME", kT0 + kBlank10 + kT0p2),
        row("cmo_cdi/GONE.CDI", "REMOVE", " Removed                  " + kT0),
        row("cmo_cdi/BOTH.CDI", "SIZE", kT0 + " 11       " + kT0 + " 10       "),
    };
    bool has_end = false;
    std::vector<std::string> got = Db::rows_of(report(), &has_end);
    EXPECT_TRUE(has_end);
    EXPECT_EQ(got, want);
    /* The column header and rule stand before the first row. */
    EXPECT_NE(report().find("\n!\n!\n!  Files                            |Err.Type | Should Be                On Your "
                            "Norva Database \n!------------------------------------------------------------------------"
                            "-----------------\n=END \n"),
              std::string::npos);

    EXPECT_TRUE(r.has(">>> Return code from running qelm_vltchk_check(): 0"));
    // The five are MISSING, SIZE, BADSIG, LATE and BOTH. GONE is counted apart as the one file to
    // remove, and the combined figure further down is 5 + 1 = 6.
    EXPECT_TRUE(r.has("ERROR: you have 5 missing or damaged file(s)"));
    EXPECT_TRUE(r.has("ERROR: you have 1 file(s) that you should remove from the Norva database"));
    EXPECT_TRUE(r.mentions("\nNumber of missing or outdated files or files to be removed: 6\n"));
    EXPECT_TRUE(r.has(">>> Adding three more lines to the stat file"));
    EXPECT_TRUE(r.has("Wrote status file " + db_.root() + "/vaultchk.txt"));
    const std::string stat = slurp(db_.root() + "/vaultchk.txt");
    std::smatch m;
    // err_file_cnt is the combined figure of 6, not the 5 of the console line, while
    // remove_file_cnt repeats the one removal that is part of it. The match covers the whole file,
    // so no further line may be present.
    ASSERT_TRUE(std::regex_match(stat, m,
                                 std::regex("version=1\\.26, build date = [^\n]+\nremove_file_cnt=1\nerr_file_cnt=6 "
                                            "\\(includes remove errors\\)\nreturn_code=99 \\(includes remove errors\\)\n")))
        << stat;
}

/* Name and type columns of the rows. */
std::vector<std::pair<std::string, std::string>> names_types(const std::vector<std::string> &rows)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string &r : rows) {
        // Cuts the blanks that pad a column, so expected values can be written without them.
        // Leading blanks stay.
        auto trim = [](std::string t) {
            while (!t.empty() && t.back() == ' ') t.pop_back();
            return t;
        };
        // The name fills positions 0 to 35, the bar stands at 36 and the type begins at 37. A row
        // too short to have a type gives an empty one, because substr would throw for a start
        // beyond the end. Names longer than 36 characters would push the type out of place.
        out.emplace_back(trim(r.substr(0, 36)), trim(r.size() > 37 ? r.substr(37, 9) : ""));
    }
    return out;
}

using NT = std::vector<std::pair<std::string, std::string>>;

TEST_F(Tool, TimeModes)
{
    /* One file per offset of its installed time from the listed T0. */
    const long offsets[] = {0, 60, 61, 120, -120, 3540, -3600, 3660, 3661, 7140, 7260, -7260, -7261, 7261, 100000};
    // The letter after the number keeps the two signs apart: 120 gives T120P.CDI and -120 gives
    // T120M.CDI. Without it both offsets would share one file, and the later write would replace
    // the earlier time.
    auto name_of = [](long d) { return "cmo_cdi/T" + std::to_string(d < 0 ? -d : d) + (d < 0 ? "M" : "P") + ".CDI"; };
    for (long d : offsets) {
        std::string listed = name_of(d), disk = listed;
        // The installed name is lower case while the list keeps upper case, as the tool folds file
        // names before it looks for them.
        for (char &c : disk) c = (char)tolower((unsigned char)c);
        // The content is 5 bytes, the size listed below, and no signature is listed. The time is
        // then the one thing that can fail.
        db_.file(disk, "DEAL\n", T0 + d);
        db_.entry(listed, 5, T0, "");
    }
    db_.write_list();
    // The offsets stand on both sides of each limit. In mode 1, 3540 and 3660 are one hour less or
    // more 60 seconds and pass, while 3661 fails; 7260 passes and 7261 fails. In mode 0, -7260
    // passes and -7261 fails, but a file 100000 seconds late passes. Modes 2 and 7 report no time
    // at all.
    struct Mode {
        const char *mode;
        std::vector<long> failing;
    } modes[] = {
        /* exact to the minute, or off by one or two hours within a minute */
        {"1", {61, 120, -120, 3661, -7261, 7261, 100000}},
        /* only files more than 7,260 seconds older than listed */
        {"0", {-7261}},
        {"2", {}},
        {"7", {}},
    };
    for (const Mode &m : modes) {
        SCOPED_TRACE(std::string("time mode ") + m.mode);
        Result r = check({"-check_exact_time", m.mode});
        EXPECT_EQ(r.code, 99);
        NT want;
        // Walking the offsets in the outer loop gives the expected rows in list order, whatever
        // the order of the failing values.
        for (long d : offsets)
            for (long f : m.failing)
                if (f == d) want.emplace_back(name_of(d), "DATETIME");
        EXPECT_EQ(names_types(rows()), want);
    }
    /* The time goes into the row as local time: two minutes late shows 10:02. */
    Result r = check({"-check_exact_time", "1"});
    // The loop above ended with a mode that gives no rows, so the report had to be made again. In
    // mode 1 the first two failing offsets are 61 and 120, which puts the file of 120 at index 1.
    EXPECT_EQ(rows()[1], row(name_of(120), "DATETIME", kT0 + kBlank10 + kT0p2));
}

TEST_F(Tool, SizeCheck)
{
    /* Listed with a wrong size but the right signature. */
    db_.file("cmo_cdi/deal.cdi", "DEAL X\n", T0);
    // The file has 7 bytes and 99 are listed. As the signature is right, switching the size check
    // off must leave no row, which shows that the row came from the size alone.
    db_.entry("cmo_cdi/DEAL.CDI", 99, T0, std::to_string(vltchk_test::signature_of("DEAL X\n", 0)));
    db_.write_list();
    // The value 7 is outside the documented 0 and 1 and must act like 1, so an odd number does not
    // switch the check off.
    struct {
        const char *value;
        NT want;
    } rows_[] = {
        {"1", {{"cmo_cdi/DEAL.CDI", "SIZE"}}},
        {"0", {}},
        {"7", {{"cmo_cdi/DEAL.CDI", "SIZE"}}},
    };
    for (auto &c : rows_) {
        SCOPED_TRACE(c.value);
        Result r = check({"-check_size", c.value});
        EXPECT_EQ(r.code, 99);
        EXPECT_TRUE(r.has(std::string("arg: check_size=") + c.value));
        EXPECT_EQ(names_types(rows()), c.want);
    }
}

TEST_F(Tool, SignatureModes)
{
    // Text without a control line, so it carries no signature of its own. Three of the files below
    // share it and differ in what the list says about them.
    const std::string plain = "DEAL PLAIN\n";
    // The control line's signature is computed over the text behind it, so this file confirms
    // itself even when the list gives no signature.
    const std::string good = vltchk_test::signed_text("DEAL OWN\n");
    /* a control line whose signature does not fit the text */
    const std::string forged = vltchk_test::ctrl_line(vltchk_test::signature_of("DEAL OTHER\n", 0)) + "DEAL FORGED\n";
    db_.file("cmo_cdi/listed_bad.cdi", plain, T0);
    // The true signature plus one: the file is intact and the list is what disagrees.
    db_.entry("cmo_cdi/LISTED_BAD.CDI", (long)plain.size(), T0, std::to_string(vltchk_test::signature_of(plain, 0) + 1));
    db_.file("cmo_cdi/listed_good.cdi", plain, T0);
    db_.entry("cmo_cdi/LISTED_GOOD.CDI", (long)plain.size(), T0, std::to_string(vltchk_test::signature_of(plain, 0)));
    db_.file("cmo_cdi/own_good.cdi", good, T0);
    db_.entry("cmo_cdi/OWN_GOOD.CDI", (long)good.size(), T0, "");
    db_.file("cmo_cdi/forged.cdi", forged, T0);
    db_.entry("cmo_cdi/FORGED.CDI", (long)forged.size(), T0, "");
    db_.file("cmo_cdi/unsigned.cdi", plain, T0);
    db_.entry("cmo_cdi/UNSIGNED.CDI", (long)plain.size(), T0, "");
    db_.write_list();
    // FORGED passes in mode 1, since the list has no signature to hold against it, and fails in
    // mode 2 on its own control line. LISTED_GOOD goes the other way, because mode 2 wants the
    // signature inside the file. UNSIGNED has none in either place and passes throughout.
    struct {
        const char *mode;
        NT want;
    } cases[] = {
        {"0", {}},
        /* only listed signatures */
        {"1", {{"cmo_cdi/LISTED_BAD.CDI", "SIGNATURE"}}},
        /* every file against its own control line; a listed signature
        ** without one in the file is missing */
        {"2",
         {{"cmo_cdi/LISTED_BAD.CDI", "SIGNATURE"},
          {"cmo_cdi/LISTED_GOOD.CDI", "SIGNATURE"},
          {"cmo_cdi/FORGED.CDI", "SIGNATURE"}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string("signature mode ") + c.mode);
        Result r = check({"-check_signature", c.mode});
        EXPECT_EQ(r.code, 99) << r.out;
        EXPECT_EQ(names_types(rows()), c.want);
    }
    Result r = check({"-check_signature", "2"});
    std::vector<std::string> got = rows();
    // The count is asserted before the rows are indexed, so a shorter report stops the test here
    // instead of reading past the end.
    ASSERT_EQ(got.size(), 3u);
    // In mode 2 a file with no control line is "Missing" even though its listed signature is wrong
    // too. "Bad" is for a control line that does not fit the text, as in the row of FORGED.
    EXPECT_EQ(got[0], row("cmo_cdi/LISTED_BAD.CDI", "SIGNATURE", kT0 + kBlank10 + kT0 + " Missing Signature "));
    EXPECT_EQ(got[2], row("cmo_cdi/FORGED.CDI", "SIGNATURE", kT0 + kBlank10 + kT0 + " Bad Signature "));
}

TEST_F(Tool, ListSignatureIsChecked)
{
    db_.installed("cmo_cdi/DEAL.CDI", "DEAL\n", T0);
    db_.write_list(true, false); /* the list's own signature is wrong */
    Result r = check();
    EXPECT_EQ(r.code, 99);
    // The list's signature is wrong by one bit, and the check gives up on the list with -4. The
    // process still exits with 99, so the code alone does not tell this from a completed check.
    EXPECT_TRUE(r.has(">>> Return code from running qelm_vltchk_check(): -4"));
    EXPECT_TRUE(r.mentions("\n\nBad or missing Signature in file " + db_.cdu() + "/cmostat.qa  \n"));
    EXPECT_TRUE(r.has("ERROR: bad qa file (cmostat.qa)"));
    // Signature mode 0 covers the list as well as the files, so the same list is now accepted.
    r = check({"-check_signature", "0"});
    EXPECT_TRUE(r.has(">>> Return code from running qelm_vltchk_check(): 0"));
}

TEST_F(Tool, MonthsBackAndFlash)
{
    /* Every listed file is missing, so each one checked gives a row. */
    const char *names[] = {
        "cmo_cdu/1811/A.CDU",        "cmo_cdu/1812/A.CDU",       "cmo_cdu/1902/A.CDU",
        "cmo_cdu/mbspools/2018/P.DAT", "cmo_cdu/mbspools/2017/P.DAT", "cmo_cdu/mbspools/x/1811/P.DAT",
        "cmo_cdi/1701/A.CDI",        "cmo_cdu/flash/1902/F.CDU", "cmo_cdu/1902/flashy.cdu",
        "cmo_cdu/misc/A.DAT",
    };
    // Nothing is written to disk for these names. A name without a row was therefore left out by a
    // filter, not found in order.
    for (const char *n : names) db_.entry(n, 1, T0, "");
    db_.write_list();
    // With two months back, 1812 lies on the cut-off and stays, while 1811 is dropped. Pool year
    // 2018 counts as 1812 and stays; 2017 counts as 1712 and goes. With 0 months the cut-off is
    // 2019-02-01, so 1812 and pool year 2018 drop out too. flashy.cdu stays in the default run
    // because the flash filter goes by the directory, not the file name.
    struct {
        std::vector<std::string> args;
        NT want;
    } cases[] = {
        /* today 2019-02-06, two months back: cut-off 2018-12-01. A pool
        ** year counts as its December; a dated cdi directory never filters. */
        {{},
         {{"cmo_cdu/1812/A.CDU", "MISSING"},
          {"cmo_cdu/1902/A.CDU", "MISSING"},
          {"cmo_cdu/mbspools/2018/P.DAT", "MISSING"},
          {"cmo_cdi/1701/A.CDI", "MISSING"},
          {"cmo_cdu/1902/flashy.cdu", "MISSING"},
          {"cmo_cdu/misc/A.DAT", "MISSING"}}},
        {{"-check_n_months_back", "3", "-check_flash", "1"},
         {{"cmo_cdu/1811/A.CDU", "MISSING"},
          {"cmo_cdu/1812/A.CDU", "MISSING"},
          {"cmo_cdu/1902/A.CDU", "MISSING"},
          {"cmo_cdu/mbspools/2018/P.DAT", "MISSING"},
          {"cmo_cdu/mbspools/x/1811/P.DAT", "MISSING"},
          {"cmo_cdi/1701/A.CDI", "MISSING"},
          {"cmo_cdu/flash/1902/F.CDU", "MISSING"},
          {"cmo_cdu/1902/flashy.cdu", "MISSING"},
          {"cmo_cdu/misc/A.DAT", "MISSING"}}},
        {{"-check_n_months_back", "0"},
         {{"cmo_cdu/1902/A.CDU", "MISSING"},
          {"cmo_cdi/1701/A.CDI", "MISSING"},
          {"cmo_cdu/1902/flashy.cdu", "MISSING"},
          {"cmo_cdu/misc/A.DAT", "MISSING"}}},
    };
    for (auto &c : cases) {
        // The second argument is the number of months, which is enough to tell the cases apart.
        SCOPED_TRACE(c.args.empty() ? std::string("defaults") : c.args[1]);
        Result r = check(c.args);
        EXPECT_EQ(r.code, 99);
        EXPECT_EQ(names_types(rows()), c.want);
        EXPECT_TRUE(r.has("ERROR: you have " + std::to_string(c.want.size()) + " missing or damaged file(s)"));
    }
}

TEST_F(Tool, KeepCase)
{
    /* A directory in mixed case on disk; file names are always lower case. */
    db_.file("cmo_cdu/misc/Sub/deal.dat", "X\n", T0);
    // Without -keep_case the directory is folded to "sub", which does not exist on a file system
    // that tells cases apart. With it, Sub is found while DEAL.DAT is still looked up as deal.dat.
    db_.entry("cmo_cdu/misc/Sub/DEAL.DAT", 2, T0, "");
    db_.write_list();
    Result r = check({"-keep_case", "1"});
    EXPECT_EQ(r.code, 99);
    EXPECT_TRUE(rows().empty());
    r = check();
    EXPECT_EQ(names_types(rows()), (NT{{"cmo_cdu/misc/Sub/DEAL.DAT", "MISSING"}}));
}

/* The host's database directories keep their case: a database moved under
** a mixed-case directory, its own directories in mixed case too, is checked
** file by file (the listed names below them still folded), not refused as
** an input directory that is not there. */
TEST_F(Tool, HostDirectoriesInMixedCase)
{
    // No signature is listed for this file. The one row expected below must come from GONE.CDI, so
    // this file has to be found in its moved directory.
    db_.installed("cmo_cdi/DEAL1.CDI", "DEAL DEAL1\n", T0, false);
    db_.entry("cmo_cdi/GONE.CDI", 5, T0, "");
    db_.write_list();
    namespace fs = std::filesystem;
    // The trees are moved after the list is written. The list lies inside the cdu tree and moves
    // along, and its records name files relative to the database, so they need no change.
    fs::create_directories(db_.root() + "/Vault");
    fs::rename(db_.cdi(), db_.root() + "/Vault/CDI");
    fs::rename(db_.cdu(), db_.root() + "/Vault/Cdu");
    const std::string dirs = db_.root() + "/Vault/CDI " + db_.root() + "/Vault/Cdu";
    testing::internal::CaptureStdout();
    // This call runs inside the test process, without the fixed clock. The list has no dated
    // directories, so the result does not hang on today's date. The return value 1 is the number
    // of rows.
    EXPECT_EQ(qelm_vaultchk(dirs.c_str(), db_.root().c_str(), 0, 0), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(names_types(rows()), (NT{{"cmo_cdi/GONE.CDI", "MISSING"}}));
}

TEST_F(Tool, VersionCheck)
{
    db_.installed("cmo_cdi/DEAL.CDI", "DEAL\n", T0);
    db_.write_list();
    const std::string warn = "\n!\n! WARNING:  Latest version of NORVA CMO SUBROUTINES is not used: ";
    // The first word of the file's second line is the newest version, and the third line gives the
    // oldest one still supported. The library is 3.4e: against 3.4f and 3.4a it is merely
    // outdated, against 3.5b and 3.5a it is unsupported, and against 3.4d there is nothing to say.
    struct {
        const char *what;
        const char *file;
        const char *check_ver;
        std::string in_report; /* empty: no version text at all */
        std::string console;
    } cases[] = {
        {"newer library version available", "title\n3.4f - rel 20190101\n3.4a\n", "1",
         warn + "\n! You Should Use: Version == 3.4f ==  You Are Using: Version == 3.4e ==",
         "\n\n WARNING:  Latest version of NORVA CMO SUBROUTINES is not used: \n\n You Should Use: Version == 3.4f ==  "
         "You Are Using: Version == 3.4e ==\n"},
        {"library no longer supported", "title\n3.5b - rel 20190101\n3.5a\n", "1",
         "\n!\n! ERROR: You are using UNSUPPORTED (earlier than 3.5A) version of NORVA CMO SUBROUTINES: \n! You Should "
         "Use: Version == 3.5b ==  You Are Using: Version == 3.4e ==",
         "You Should Use: Version == 3.5b =="},
        {"older version in the file", "title\n3.4d - rel 20190101\n3.4a\n", "1", "", ""},
        {"check off by default", "title\n3.4f - rel 20190101\n3.4a\n", nullptr, "", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        db_.file("cmo_cdu/qelmsubs.inf", c.file, T0);
        // A null check_ver leaves the option out, which is how the default is tested. The file in
        // that case does name a newer version, so silence can come only from the check being off.
        Result r = c.check_ver ? check({"-check_ver", c.check_ver}) : check();
        EXPECT_EQ(r.code, 99);
        const std::string rpt = report();
        if (c.in_report.empty()) {
            EXPECT_EQ(rpt.find("Version =="), std::string::npos);
            EXPECT_FALSE(r.mentions("You Should Use"));
        } else {
            // The version text must follow the line that names the status file directly, so it is
            // searched for together with the end of that line.
            EXPECT_NE(rpt.find(" <=== status file." + c.in_report), std::string::npos) << rpt;
            EXPECT_TRUE(r.mentions(c.console)) << r.out;
        }
        // Being outdated or even unsupported does not make the check fail; the return code stays
        // 0.
        EXPECT_TRUE(r.has(">>> Return code from running qelm_vltchk_check(): 0"));
    }
}

TEST_F(Tool, CheckFailuresAreReportedWithExitCode99)
{
    db_.entry("cmo_cdi/A.CDI", 1, T0, "");
    const std::string stat = db_.root() + "/stat.txt";
    // args is added to a command line that is otherwise valid, so a case names just the option
    // that breaks it. The list lacks its end record in all four cases, yet the first three return
    // -1, -2 and -3: those conditions are met before the list is read to its end.
    struct {
        const char *what;
        std::vector<std::string> args;
        int rc;
        std::string console, stat_line;
    } cases[] = {
        {"no status list", {"-qa_fn", "other.qa"}, -1, "ERROR: cannot find file=other.qa in path=" + db_.cdu(),
         "error_msg=cannot find file=other.qa in path=" + db_.cdu()},
        {"no cdi directory", {"-cdi_path", db_.root() + "/nothere"}, -2,
         "ERROR: the Norva subroutines returned an error: QELMVLTCHK_NO_INPDIR (error accessing an input subdir)",
         "error_msg=cannot access cdu subdirectory (" + db_.cdu() + ")"},
        {"no report directory", {"-rpt_path", db_.root() + "/nothere"}, -3,
         "ERROR: cannot access report subdirectory " + db_.root() + "/nothere",
         "error_msg=cannot access report subdirectory " + db_.root() + "/nothere"},
        {"no end record", {}, -4, "ERROR: bad qa file (cmostat.qa)", "error_msg=bad qa file (cmostat.qa)"},
    };
    db_.write_list(false);
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"-cdi_path", db_.cdi(), "-cdu_path", db_.cdu(), "-rpt_path", db_.root(),
                                         "-stat_file", stat};
        // The case's options come last, so a second -cdi_path or -rpt_path takes the place of the
        // first.
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = run_tool(args, db_.root());
        EXPECT_EQ(r.code, 99) << r.out;
        EXPECT_TRUE(r.has(">>> Return code from running qelm_vltchk_check(): " + std::to_string(c.rc))) << r.out;
        EXPECT_TRUE(r.has(c.console)) << r.out;
        const std::string s = slurp(stat);
        // The expected line becomes part of a pattern, so its dots and parentheses get a
        // backslash: "cmostat.qa" turns into "cmostat\.qa". As the whole file must match, the
        // version and the error are its two lines and no file counts follow.
        EXPECT_TRUE(std::regex_match(s, std::regex("version=1\\.26, build date = [^\n]+\n" +
                                                   std::regex_replace(c.stat_line, std::regex("[.()]"), "\\$&") + "\n")))
            << s;
    }
}

TEST_F(Tool, IncompleteList)
{
    db_.installed("cmo_cdi/A.CDI", "DEAL A\n", T0);
    // A.CDI is in order and B.CDI is missing, so there is one row for the test to find even though
    // the list turns out to be cut short.
    db_.entry("cmo_cdi/B.CDI", 1, T0, "");
    db_.write_list(false);
    Result r = check({"-stat_file", db_.root() + "/stat.txt"});
    EXPECT_TRUE(r.has(">>> Return code from running qelm_vltchk_check(): -4"));
    EXPECT_TRUE(r.mentions("\n\nQA File :: " + db_.cdu() + "/cmostat.qa :: is incomplete - no last line in the file. \n"));
    /* The rows stay in the report; the count is one more than the rows. */
    EXPECT_EQ(names_types(rows()), (NT{{"cmo_cdi/B.CDI", "MISSING"}}));
    // One missing file plus one for the list itself gives 2. The label also differs from the one a
    // complete list gets, which mentions files to be removed.
    EXPECT_TRUE(r.mentions("\nNumber of missing or outdated files  : 2\n"));
}

TEST_F(Tool, MalformedRecords)
{
    // message is the text the tool has to quote as the bad field. For names it is the field with
    // its "file=", and for a value without a key it is the bare value.
    struct {
        const char *record;
        std::string message;
    } cases[] = {
        /* names that would leave the database */
        {"file=cmo_cdu/../../etc/passwd|size=1|utc=1|signature=", "file=cmo_cdu/../../etc/passwd"},
        {"file=cmo_cdu\\..\\x|size=1|utc=1|signature=", "file=cmo_cdu\\..\\x"},
        {"file=cmo_cdi/a/../../b|size=1|utc=1|signature=", "file=cmo_cdi/a/../../b"},
        {"file=cmo_cdu//etc/passwd|size=1|utc=1|signature=", "file=cmo_cdu//etc/passwd"},
        {"file=cmo_cdux/a.cdu|size=1|utc=1|signature=", "file=cmo_cdux/a.cdu"},
        {"file=cmo_cdu|size=1|utc=1|signature=", "file=cmo_cdu"},
        {"file=other/a.cdu|size=1|utc=1|signature=", "file=other/a.cdu"},
        /* values without their '=' */
        {"file=cmo_cdi/A.CDI|1|utc=1|signature=", "1"},
        {"file=cmo_cdi/A.CDI|size=1|utc=1|77", "77"},
        {"file=cmo_cdi/A.CDI", "(empty)"},
    };
    int k = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(c.record);
        // A Db keeps its records for its whole life, so a shared one would carry the bad record of
        // one case into the next.
        Db db;
        db.entry("cmo_cdi/FIRST.CDI", 1, T0, ""); /* a row before the bad record stays */
        db.record(c.record);
        // This file is missing too, but its row must not appear: reading stops at the bad record.
        db.entry("cmo_cdi/AFTER.CDI", 1, T0, "");
        db.write_list();
        Result r = run_tool({"-cdi_path", db.cdi(), "-cdu_path", db.cdu(), "-rpt_path", db.root()}, db.root());
        EXPECT_EQ(r.code, 99);
        EXPECT_TRUE(r.has(">>> Return code from running qelm_vltchk_check(): -4")) << r.out;
        const std::string qa = db.cdu() + "/cmostat.qa";
        // For an empty field the message has no blank before the second "::", so it needs a text
        // of its own.
        if (c.message == "(empty)")
            EXPECT_TRUE(r.mentions("\nBad field format:: (empty):: in " + qa + "  \n")) << r.out;
        else
            EXPECT_TRUE(r.mentions("\nBad field format:: " + c.message + " :: in " + qa + "  \n")) << r.out;
        EXPECT_EQ(names_types(Db::rows_of(slurp(db.root() + "/vaultchk.rpt"))),
                  (NT{{"cmo_cdi/FIRST.CDI", "MISSING"}}));
        k++;
    }
    // Guards against a loop that passes because cases were lost. Change the number together with
    // the table.
    EXPECT_EQ(k, 10);
}

TEST_F(Tool, ListWithoutNeededFields)
{
    db_.record("file=cmo_cdi/A.CDI|size=1");
    // The list is signed correctly and complete except that its format declares no UTC field. The
    // refusal is therefore about the format and not about the signature or the record.
    db_.write_list(true, true, "cmostat.qa", "FNAME SIZE");
    Result r = check();
    EXPECT_TRUE(r.has(">>> Return code from running qelm_vltchk_check(): -4"));
    EXPECT_TRUE(r.mentions("\nCan't find field FNAME or SIZE or UTC in " + db_.cdu() + "/cmostat.qa  \n"));
}

TEST_F(Tool, OtherListAndReportNames)
{
    db_.entry("cmo_cdu/mbspools/2019/P.DAT", 1, T0, "");
    db_.write_list(true, true, "mbsstat.qa");
    // The list on disk is mbsstat.qa and the option says MBSSTAT.QA, so the tool has to fold the
    // list's name as well. The pool year 2019 counts as December 2019, which is inside the default
    // window.
    Result r = check({"-qa_path", db_.cdu(), "-qa_fn", "MBSSTAT.QA", "-rpt_fn", "pools.rpt"});
    EXPECT_EQ(r.code, 99);
    EXPECT_TRUE(r.has("Wrote report file named pools.rpt in subdir=" + db_.root()));
    EXPECT_EQ(names_types(Db::rows_of(slurp(db_.root() + "/pools.rpt"))),
              (NT{{"cmo_cdu/mbspools/2019/P.DAT", "MISSING"}}));
}

/* ---- Command lines ---- */

class ToolCmdLine : public Tool {};

TEST_F(ToolCmdLine, BadCommandLinesExitWith2)
{
    const std::string hint = "Run vaultchk with no arguments to see usage";
    // One character more than the longest values the options take, 1023 for paths and 31 for file
    // names.
    const std::string long1024(1024, 'p'), long32(32, 'f');
    // The cases name /x or a as paths because the tool must stop before it opens anything.
    // -CDI_PATH in capitals gives the complaint about the other path, which shows that option
    // names are matched without regard to case. out_line must be one whole line of output.
    struct {
        const char *what;
        std::vector<std::string> args;
        std::string out_line; /* a line of standard output */
        std::string err;      /* text on standard error, or empty */
    } cases[] = {
        {"unknown option", {"-cdi_path", "a", "-bogus", "b"}, "ERROR: unable to recognize command line argument, value=-bogus",
         ""},
        {"no dash", {"cdi_path", "a"}, hint, "ERROR in command line argument; expected a leading dash; value=cdi_path\n"},
        {"no value", {"-cdu_path", "a", "-cdi_path"}, "ERROR: missing arg after cdi_path", ""},
        {"no cdi path", {"-cdu_path", "/x"}, "ERROR: the argument -cdi_path is required", ""},
        {"no cdu path", {"-CDI_PATH", "/x"}, "ERROR: the argument -cdu_path is required", ""},
        {"path too long", {"-cdi_path", long1024, "-cdu_path", "/x"},
         "ERROR: the value after -cdi_path is longer than 1023 characters", ""},
        {"stat file name too long", {"-cdi_path", "/x", "-cdu_path", "/x", "-stat_file", long1024},
         "ERROR: the value after -stat_file is longer than 1023 characters", ""},
        {"file name too long", {"-cdi_path", "/x", "-cdu_path", "/x", "-qa_fn", long32},
         "ERROR: the value after -qa_fn is longer than 31 characters", ""},
        {"report name too long", {"-cdi_path", "/x", "-cdu_path", "/x", "-rpt_fn", long32},
         "ERROR: the value after -rpt_fn is longer than 31 characters", ""},
        /* A number that does not read whole would switch its check off. */
        {"size not a number", {"-cdi_path", "/x", "-cdu_path", "/x", "-check_size", "abc"},
         "ERROR: the value after -check_size is not a whole number, value=abc", ""},
        {"signature trailing text", {"-cdi_path", "/x", "-cdu_path", "/x", "-check_signature", "1x"},
         "ERROR: the value after -check_signature is not a whole number, value=1x", ""},
        {"time empty", {"-cdi_path", "/x", "-cdu_path", "/x", "-check_exact_time", ""},
         "ERROR: the value after -check_exact_time is not a whole number, value=", ""},
        {"months fraction", {"-cdi_path", "/x", "-cdu_path", "/x", "-check_n_months_back", "1.5"},
         "ERROR: the value after -check_n_months_back is not a whole number, value=1.5", ""},
        {"months sign only", {"-cdi_path", "/x", "-cdu_path", "/x", "-check_n_months_back", "-"},
         "ERROR: the value after -check_n_months_back is not a whole number, value=-", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Called without check(), which would add the paths that some of these cases leave out on
        // purpose.
        Result r = run_tool(c.args, db_.root());
        EXPECT_EQ(r.code, 2) << r.out;
        EXPECT_TRUE(r.has(c.out_line)) << r.out;
        // Compared in full, so the cases with an empty text also require that nothing at all was
        // written to standard error.
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(r.mentions("start qelm_vltchk_check"));
    }
    /* The QA path defaults to the cdu path before the required check. */
    Result r = run_tool({"-cdu_path", "/x"}, db_.root());
    // The path that was given is echoed even though the run is refused for the other one. The echo
    // comes while the arguments are read, before the check for required ones.
    EXPECT_TRUE(r.has("arg: cdu path=/x"));
}

TEST_F(ToolCmdLine, UsageWithoutArguments)
{
    // No arguments at all shares exit code 2 with a faulty command line, but the output is the
    // full usage text.
    Result r = run_tool({}, db_.root());
    EXPECT_EQ(r.code, 2);
    ASSERT_GE(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[3], "");
    EXPECT_TRUE(std::regex_match(r.lines[4], std::regex("Usage \\(version=1\\.26, build date = .+\\):  args:")))
        << r.lines[4];
    EXPECT_EQ(r.lines[5], "--- Example: check cmo data:");
    EXPECT_TRUE(r.has("  -cdi_path c:\\norva\\cmo_cdi"));
    EXPECT_TRUE(r.has("  -check_exact_time <0/1/2>... default is 2"));
    EXPECT_TRUE(r.has("      0:   date/time cannot be more than 2 hours in the future"));
    EXPECT_TRUE(r.has("  -check_flash <0 or 1>... default is 0 ... if 0, skip any files in qa file with \"flash\" in path"));
    EXPECT_TRUE(r.has("99 no fundamental errors; see screen output for other possible errors"));
    EXPECT_EQ(r.lines.back(), "Example: vaultchk.exe -cdi_path /home/norva/cmo_cdi -cdu_path /home/norva/cmo_cdu");
}

TEST_F(ToolCmdLine, LongestValuesAreAccepted)
{
    db_.installed("cmo_cdi/A.CDI", "A\n", T0);
    // The list is written under the same 31-letter name the option gives. A name cut one letter
    // short would not be found, and the return code would be -1 instead of 0.
    db_.write_list(true, true, std::string(31, 'q'));
    Result r = check({"-qa_fn", std::string(31, 'q'), "-rpt_fn", std::string(31, 'r'), "-Check_Size", "1"});
    EXPECT_EQ(r.code, 99) << r.out;
    EXPECT_TRUE(r.has(">>> Return code from running qelm_vltchk_check(): 0")) << r.out;
    /* a 1023-character path is taken (and then not found) */
    db_.write_list();
    // A slash and 1022 letters make exactly 1023 characters. The list now exists under its default
    // name, so -2 can be put down to the cdi path and not to a missing list.
    r = run_tool({"-cdi_path", "/" + std::string(1022, 'p'), "-cdu_path", db_.cdu(), "-rpt_path", db_.root()},
                 db_.root());
    EXPECT_EQ(r.code, 99);
    EXPECT_TRUE(r.has(">>> Return code from running qelm_vltchk_check(): -2"));
}

TEST_F(ToolCmdLine, StatusFileNotOpenedExitsWith3)
{
    db_.write_list();
    Result r = check({"-stat_file", db_.root() + "/nodir/stat.txt"});
    // Exit code 3 comes before the check starts, so a bad status file name costs no work and
    // leaves no result.
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(r.has(">>> About to open stat file: " + db_.root() + "/nodir/stat.txt"));
    EXPECT_TRUE(r.has("ERROR: unable to open stat file " + db_.root() + "/nodir/stat.txt for output"));
    EXPECT_FALSE(r.mentions("start qelm_vltchk_check"));
}

/* ---- The example database ---- */

TEST_F(Tool, ExampleDatabaseIsConsistent)
{
    /* Sizes and signatures hold as committed; times do not survive a
    ** checkout, so the default (no time check) applies; the source tree's
    ** path keeps its case. */
    const std::string ex = std::string(SOURCE_DIR) + "/examples/db";
    // The report goes to the scratch directory, so the run does not write it into the source tree.
    // Signature mode 2 also tests the control lines inside the files, and the fixed clock keeps
    // the months-back window in place however old the example becomes.
    Result r = run_tool({"-cdi_path", ex + "/cmo_cdi", "-cdu_path", ex + "/cmo_cdu", "-rpt_path", db_.root(),
                         "-keep_case", "1", "-check_signature", "2", "-check_ver", "1"},
                        db_.root());
    EXPECT_EQ(r.code, 99) << r.out;
    EXPECT_TRUE(r.has(">>> Return code from running qelm_vltchk_check(): 0")) << r.out;
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(r.mentions("You have all the files we have sent."));
}

/* ---- Memory exhausted inside the check ---- */

/* The fatal hook of the children below: 42 for the out-of-memory report. */
void oom_exit(const char *msg)
{
    // Only the beginning is compared, so more text may follow the standard message. A null message
    // gives 43. _exit leaves without running the exit handlers the child inherited from the test
    // process.
    _exit(msg && strncmp(msg, NORVA_OUT_OF_MEMORY_MSG, strlen(NORVA_OUT_OF_MEMORY_MSG)) == 0 ? 42 : 43);
}

TEST_F(Tool, AllocationFailuresNeverCheckAnotherList)
{
    /* Each allocation of a clean check fails in turn, in a child process.
    ** The check either ends on the fatal path with the out-of-memory report,
    ** or the record-file layer's failure shows as the list not opened (-1)
    ** or read to an early end (-4, or 0 once its end record was read); the
    ** status list it names is always the one it was given. */
    db_.installed("cmo_cdi/A.CDI", "DEAL A\n", T0);
    db_.installed("cmo_cdu/1902/B.CDU", "UPDATE B\n", T0);
    db_.write_list();
    const std::string out = db_.root() + "/child_stdout.txt";
    const std::string cdi = db_.cdi(), cdu = db_.cdu();
    // Returns the check's own code after freeing its record. root() returns a reference to the
    // fixture's string, so the pointer stored in the record stays valid for the whole check.
    auto run_check = [&]() {
        QELMVLTCHK *vcp = qelm_vltchk_init(cdi.c_str(), cdu.c_str());
        vcp->qelmvltchk_rpt_path = db_.root().c_str();
        vcp->qelmvltchk_time_mode = 2;
        const int rc = qelm_vltchk_check(vcp);
        qelm_vltchk_free(&vcp);
        return rc;
    };
    long steps = 0;
    {
        // A first run with no failure counts the requests. The capture starts before the counter
        // exists, and the count is read before the captured text is fetched, so the test's own
        // allocations stay out of it.
        testing::internal::CaptureStdout();
        testsupport::CountdownAlloc cd;
        EXPECT_EQ(run_check(), 0);
        steps = cd.requests();
        testing::internal::GetCapturedStdout();
    }
    // Without this, a counter that saw nothing would leave the loop below empty and the test would
    // pass without testing.
    ASSERT_GT(steps, 2);
    const std::string qa = cdu + "/cmostat.qa";
    for (long k = 1; k <= steps; k++) {
        SCOPED_TRACE("failing request " + std::to_string(k) + " of " + std::to_string(steps));
        // Text still in the buffer at the fork would exist in both processes, and the child would
        // write it again into its own output file.
        fflush(stdout);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child's output goes to a file, which survives the child's end and can be read
            // once it has been waited for. The file is truncated at each round, so text from the
            // round before cannot be mistaken for this one's.
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            // The hook is set in the child, so the parent's own handling of fatal errors is
            // untouched.
            gDeadErrdieFcn = oom_exit;
            testsupport::CountdownAlloc cd;
            cd.fail_at(k);
            const int rc = run_check();
            // _exit does not write out buffered output, so the check's messages would be lost
            // without this.
            fflush(stdout);
            // Exit codes cannot be negative, so -1 becomes 1 and -4 becomes 4. Results from 0 up
            // are moved to 50 and above, away from the 42 and 43 of the fatal hook.
            _exit(rc < 0 ? -rc : 50 + rc);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st));
        const int code = WEXITSTATUS(st);
        const std::string console = slurp(out);
        // 50 is accepted but 51 is not. The database is in order, so a reported file would mean
        // that a failed allocation was taken for a damaged or missing file.
        EXPECT_TRUE(code == 42 || code == -QELMVLTCHK_NO_QAFILE || code == -QELMVLTCHK_BAD_QAFILE || code == 50)
            << "exit code " << code << "\n" << console;
        if (code == -QELMVLTCHK_NO_QAFILE) {
            EXPECT_NE(console.find("\nCannot open " + qa + "  \n"), std::string::npos) << console;
        }
        // Each mention of the list's name must be the end of the full path that was given. If the
        // path has 21 characters and starts at 13, the name is found at 24, and 24 + 10 - 21 = 13
        // is where the comparison begins. The size test comes first because the subtraction would
        // wrap around for a mention too near the start.
        for (size_t at = console.find("cmostat.qa"); at != std::string::npos; at = console.find("cmostat.qa", at + 1))
            EXPECT_TRUE(at + 10 >= qa.size() && console.compare(at + 10 - qa.size(), qa.size(), qa) == 0) << console;
    }
    std::remove(out.c_str());
}

TEST_F(Tool, EveryAllocationFailureReleasesWhatTheCheckHolds)
{
    /* Each request of a clean check (the one-call form), from the system
    ** allocator and from operator new, fails in turn in a child. The check
    ** ends on the fatal
    ** path with the out-of-memory text, or the record-file layer's failure
    ** shows as the list not opened (-1) or read to an early end (-4, or 0
    ** once its end record was read); when the fatal path runs, the check
    ** has closed its list and report and freed every block it made. */
    db_.installed("cmo_cdi/A.CDI", "DEAL A\n", T0);
    db_.installed("cmo_cdu/1902/B.CDU", "UPDATE B\n", T0);
    db_.write_list();
    /* The one-call form owns everything it uses: the directory texts, the
    ** check record, the list and the report. */
    const std::string dirs = db_.cdi() + " " + db_.cdu(), root = db_.root();
    auto run_check = [&] { return qelm_vaultchk(dirs.c_str(), root.c_str(), 2, 0); };
    // The two kinds of request are counted and failed separately, so the step numbers of one do
    // not apply to the other.
    for (testsupport::Countdown which : {testsupport::Countdown::SYSTEM_ALLOC, testsupport::Countdown::OPERATOR_NEW}) {
        const long steps = testsupport::count_requests(run_check, which);
        ASSERT_GT(steps, 2);
        for (long k = 1; k <= steps; k++) {
            SCOPED_TRACE(std::string(which == testsupport::Countdown::SYSTEM_ALLOC ? "system allocator" : "operator new") +
                         ", failing request " + std::to_string(k) + " of " + std::to_string(steps));
            // A child process is needed because the fatal path does not return to its caller, and
            // because whatever a failed run leaves behind must not affect the next.
            const testsupport::ChildEnd end = testsupport::run_in_child(run_check, which, k);
            ASSERT_TRUE(end.ran) << "the child died\n" << end.console;
            // This holds for both ways out, the fatal one and a normal return. The failure text
            // names the way taken, which tells where to look for the block that was kept.
            EXPECT_EQ(end.held, 0) << (end.fatal ? end.message : "returned " + std::to_string(end.rc));
            // A position of 0 from rfind means that the message begins with the standard text;
            // what follows it is not compared.
            if (end.fatal) /* the allocator's text may name the request's size */
                EXPECT_EQ(end.message.rfind(NORVA_OUT_OF_MEMORY_MSG, 0), 0u) << end.message;
            else
                EXPECT_TRUE(end.rc == 0 || end.rc == QELMVLTCHK_NO_QAFILE || end.rc == QELMVLTCHK_BAD_QAFILE) << end.rc;
        }
    }
}

/* ---- The one-call form ---- */

TEST_F(Tool, OneCallForm)
{
    /* Listed with a wrong size, installed more than two hours too early. */
    db_.file("cmo_cdi/size.cdi", "DEAL S\n", T0 - 8000);
    // The file is wrong in three ways: 7 bytes against 99 listed, a signature that does not fit,
    // and a time 8000 seconds early where 7260 are allowed. The type in the row then shows which
    // check came first.
    db_.entry("cmo_cdi/SIZE.CDI", 99, T0, "1");
    // The file is on disk, so this record would add a second row if removals were checked. The
    // expected count of 1 depends on its being passed over.
    db_.record("remove=cmo_cdi/SIZE.CDI|size=1|utc=1|signature=");
    db_.write_list();
    // The blanks at the end must not be read as part of the second directory's name.
    const std::string dirs = db_.cdi() + " " + db_.cdu() + "   ";
    struct {
        int flags;
        const char *type;
    } cases[] = {
        /* flag 1 clear: only the two-hour window; removals off throughout */
        {0, "DATETIME"},
        {2, "DATETIME"},
        /* flag 1: sizes first, then the window; no signatures */
        {1, "SIZE"},
        {1 | 4, "SIZE"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.flags);
        testing::internal::CaptureStdout();
        // The last argument is 0 in these calls, and nothing may reach the console although a
        // mismatch is found. The call further down passes 1 and does get its message printed.
        int got = qelm_vaultchk(dirs.c_str(), db_.root().c_str(), c.flags, 0);
        std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, 1);
        EXPECT_EQ(console, "");
        EXPECT_EQ(names_types(rows()), (NT{{"cmo_cdi/SIZE.CDI", c.type}}));
    }
    /* One directory serves for both; its status list is missing. */
    testing::internal::CaptureStdout();
    // Failures come back as the negative code itself, so a caller can tell them from a count of
    // rows, which starts at 0.
    EXPECT_EQ(qelm_vaultchk((db_.root() + "/nothere").c_str(), db_.root().c_str(), 0, 1), QELMVLTCHK_NO_QAFILE);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("\nCannot open " + db_.root() + "/nothere/cmostat.qa  \n"),
              std::string::npos);
}

} // namespace
