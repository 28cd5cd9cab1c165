// Opening record files in their data and format modes, reading them
// record by record, rewinding and closing; the errors of opening.
#include <cstring>
#include <string>

#include "recfile/datapipe.h"
#include "recfile/datapipe_int.h"
#include "support/countdown_alloc.h"
#include "support/countdown_new.h"
#include "support/tempdir.h"
#include "tests/recfile/dp_test_util.h"

using namespace dptest;

namespace {

// Adds nothing to the shared fixture; it only gives these tests their own suite name.
class DatapipeOpen : public RecfileTest {};

TEST_F(DatapipeOpen, FormatFileAndDelimitedData)
{
    Msgs msgs;
    std::string dat = fixture("status.dat"), fmt = fixture("status.fmt");
    // The address of msgs goes in as the user pointer, and collect gets it back with each message,
    // so msgs.last() can explain a failed open. That is why msgs is declared before the handle and
    // outlives it.
    DATAPIPE *dpp = dp_open_datapipe(dat.c_str(), DP_DATA_READ, fmt.c_str(), DP_FMT_FILE, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_EQ(dpp->datapipe_n_fields, 3);
    EXPECT_STREQ(dpp->datapipe_version, "1.2");
    EXPECT_EQ(dpp->datapipe_classic_calcexpr, 0); // version above 1.1
    EXPECT_EQ(dpp->datapipe_max_reclen, 200);
    ASSERT_NE(dpp->datapipe_header_comments, nullptr);
    // Fields are looked up by name, so the row checks below don't depend on the column order of
    // the format file. The asserts stop the test before a negative number could be used as a field
    // number.
    int fname = dp_fldname_to_fldno(dpp, "FNAME"), size = dp_fldname_to_fldno(dpp, "SIZE"),
        utc = dp_fldname_to_fldno(dpp, "UTC");
    ASSERT_GE(fname, 0);
    ASSERT_GE(size, 0);
    ASSERT_GE(utc, 0);

    // Missing numbers are expected as DP_NA_INT with a getter result of 0, so a missing value is
    // not an error. The third name contains =END, which must be read as plain data and not end
    // anything.
    struct Row {
        const char *fname;
        int32_t size, utc;
    } rows[] = {{"cmo_cdi/deal1.cdi", 1234, 1546300800}, {"cmo_cdi/deal2.cdi", 99, DP_NA_INT}, {"file=END", DP_NA_INT, DP_NA_INT}};
    // The second pass runs after a rewind from the end of the file, and has to give the same three
    // rows again.
    for (int pass = 0; pass < 2; pass++) {
        for (const Row &r : rows) {
            SCOPED_TRACE(r.fname);
            ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK) << msgs.last();
            EXPECT_EQ(str_of(dpp, fname), r.fname);
            int32_t v = 0;
            EXPECT_EQ(dp_get_intval(dpp, size, &v), 0);
            EXPECT_EQ(v, r.size);
            EXPECT_EQ(dp_get_intval(dpp, utc, &v), 0);
            EXPECT_EQ(v, r.utc);
        }
        EXPECT_EQ(dp_read_datapipe(dpp), DP_READ_EOF);
        // Reading again at the end must repeat DP_READ_EOF; the state holds until a seek clears
        // it.
        EXPECT_EQ(dp_read_datapipe(dpp), DP_READ_EOF);
        EXPECT_EQ(dp_seek_datapipe(dpp, 0, 0), 0); // rewind
    }
    // Neither the missing values nor the four reads at the end of the file may send a message.
    EXPECT_TRUE(msgs.all.empty()) << msgs.last();
    // The close takes the address of the handle so that it can set the caller's pointer to NULL;
    // this is what makes the second close below harmless.
    dp_close_datapipe(&dpp);
    EXPECT_EQ(dpp, nullptr);
    dp_close_datapipe(&dpp); // a closed (NULL) handle: nothing
    dp_close_datapipe(nullptr);
}

TEST_F(DatapipeOpen, HeaderInsideTheDataFile)
{
    Msgs msgs;
    std::string dat = fixture("rates_hdr.txt");
    // The same path is passed twice, once as data and once as format source; DP_FMT_IN_DATA tells
    // the open to take the header from the data file.
    DATAPIPE *dpp = dp_open_datapipe(dat.c_str(), DP_DATA_READ, dat.c_str(), DP_FMT_IN_DATA, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_EQ(dpp->datapipe_is_write_alt, 1); // the data file carries its header
    EXPECT_EQ(dpp->datapipe_classic_calcexpr, 1); // no version
    EXPECT_EQ(dpp->datapipe_max_reclen, 22);      // 20 + line end + 1 for reading
    struct Row {
        const char *code;
        double rate;
        int64_t start;
    } rows[] = {{"AB12", 1.25, 20190131}, {"CD34", -12.5, 20200229}, {"EF56", DP_NA_DBL, DP_NA_LONG}};
    // Skipping one record on rewind, then reading from the second.
    EXPECT_EQ(dp_seek_datapipe(dpp, 0, 1), 0);
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
    // CD34 is the second row of the table, so the count of 1 skipped AB12. Record 0 is therefore
    // the first one after the header, not the start of the file.
    EXPECT_EQ(str_of(dpp, 0), "CD34");
    EXPECT_EQ(dp_seek_datapipe(dpp, 0, 0), 0);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        // The checked read has its own results: 0 for a record and 1 at the end of the data, as
        // the last call of this test shows.
        ASSERT_EQ(dp_chk_read_datapipe(dpp), 0);
        EXPECT_EQ(str_of(dpp, 0), r.code);
        double d = 0;
        int64_t l = -1;
        EXPECT_EQ(dp_get_dblval(dpp, 1, &d), 0);
        // An exact comparison works here because 1.25 and -12.5 have exact binary forms. It also
        // needs DP_NA_DBL to equal itself, which a NaN would not.
        EXPECT_EQ(d, r.rate);
        EXPECT_EQ(dp_get_longval(dpp, 2, &l), 0);
        EXPECT_EQ(l, r.start);
    }
    EXPECT_EQ(dp_chk_read_datapipe(dpp), 1);
    dp_close_datapipe(&dpp);
}

TEST_F(DatapipeOpen, HeaderInsideADataTextInMemory)
{
    Msgs msgs;
    // The lengths 2 and 3 make records of 5 bytes with no line ends between them: "12abc" and then
    // "NA7xy", directly after the newline of =END.
    std::string text = "=FORMAT\n SNAME LENGTH REPTYPE\n A          2 INT\n B          3 CHAR\n=END\n12abcNA7xy";
    DATAPIPE *dpp = dp_open_datapipe(text.c_str(), DP_DATA_STRING, text.c_str(), DP_FMT_IN_DATA, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
    int32_t a = 0;
    dp_get_intval(dpp, 0, &a);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(str_of(dpp, 1), "abc");
    // Fixed records of 5 bytes, right after the header's last line.
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
    dp_get_intval(dpp, 0, &a);
    // The two bytes "NA" in an INT field read as the missing value, while the 7 after them already
    // belongs to field B.
    EXPECT_EQ(a, DP_NA_INT);
    EXPECT_EQ(str_of(dpp, 1), "7xy");
    dp_close_datapipe(&dpp);
}

TEST_F(DatapipeOpen, FixedLengthRecordsAndTheSizeCheck)
{
    Msgs msgs;
    std::string dat = fixture("fixed.dat"), fmt = fixture("fixed.fmt");
    DATAPIPE *dpp = dp_open_datapipe(dat.c_str(), DP_DATA_READ, fmt.c_str(), DP_FMT_FILE, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_EQ(dpp->datapipe_max_reclen, 9);
    const char *names[] = {"alpha", "beta", "gamma"};
    const int32_t ids[] = {17, 42, 7};
    const char flags[] = {'Y', 'N', 'Y'};
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
        int32_t id = 0;
        char flag = 0;
        EXPECT_EQ(dp_get_intval(dpp, 0, &id), 0);
        EXPECT_EQ(id, ids[i]);
        EXPECT_EQ(str_of(dpp, 1), names[i]);
        EXPECT_EQ(dp_get_chrval(dpp, 2, &flag), 0);
        EXPECT_EQ(flag, flags[i]);
        // Field 2 can be read both ways: dp_get_chrval gives the bare character, and the text get
        // gives a string of length one.
        EXPECT_EQ(str_of(dpp, 2), std::string(1, flags[i])); // a text get of a character
    }
    EXPECT_EQ(dp_read_datapipe(dpp), DP_READ_EOF);
    dp_close_datapipe(&dpp);

    // One byte more than three records: refused at open.
    FmtLines f({"=FORMAT", " SNAME LENGTH REPTYPE", " ID         3 INT", " NAME       5 CHAR", " FLAG       1 CHAR"});
    // The fields take 3 + 5 + 1 = 9 bytes, so three records are 27 bytes and the final x makes 28.
    // The message ends with the whole text because in memory the text stands in for the file name.
    std::string data = " 17alphaY 42beta N  7gammaYx";
    EXPECT_EQ(open_mem(f, data, &msgs), nullptr);
    EXPECT_EQ(msgs.last(), "ERROR: data file size (28) not consistent with record length (9) - " + data);
    // Without the last byte, 27 is a multiple of 9 and the same format opens.
    dpp = open_mem(f, data.substr(0, 27), &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    dp_close_datapipe(&dpp);
}

TEST_F(DatapipeOpen, FormatOnlyHandle)
{
    Msgs msgs;
    FmtLines f({"=FORMAT", " SNAME LENGTH REPTYPE", " ID         3 INT", " NAME       5 CHAR"});
    // The data name is never opened in this mode, which is why a file that doesn't exist is no
    // error. The name is kept for messages, as the failed read below shows.
    DATAPIPE *dpp = dp_open_datapipe("nowhere.dat", DP_DATA_FMT_ONLY, f.src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_EQ(dpp->datapipe_fp, nullptr);
    // The failed read leaves the handle usable: the sets and gets that follow work on the field
    // values without any record.
    EXPECT_EQ(dp_read_datapipe(dpp), DP_READ_ERRDIE);
    EXPECT_EQ(msgs.last(), "ERROR: file not opened for READ - nowhere.dat");
    // Values can be set and used.
    EXPECT_EQ(dp_set_intval(dpp, 0, 5), 0);
    EXPECT_EQ(dp_set_strval_byname(dpp, "NAME", "abc"), 0);
    int32_t v = 0;
    EXPECT_EQ(dp_get_intval_byname(dpp, "ID", &v), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(std::string(dp_get_strval_byname(dpp, "NAME")), "abc");
    // The length is that of the value, 3 for "abc", not the field width of 5.
    EXPECT_EQ(dp_fldval_len(dpp, 1), 3);
    dp_close_datapipe(&dpp);
}

TEST_F(DatapipeOpen, NullUserPointerPassesTheHandle)
{
    // A lambda converts to a plain function pointer only if it captures nothing, so the result has
    // to go through a static variable.
    static void *seen = nullptr;
    auto cb = [](void *userp, const char *) { seen = userp; };
    FmtLines f({"=FORMAT", " SNAME LENGTH REPTYPE", " ID         3 INT"});
    DATAPIPE *dpp = dp_open_datapipe("x", DP_DATA_FMT_ONLY, f.src(), DP_FMT_MEMORY, cb, nullptr);
    ASSERT_NE(dpp, nullptr);
    // A read on a format-only handle is a simple way to provoke a message, and with it a call of
    // the callback.
    EXPECT_EQ(dp_read_datapipe(dpp), DP_READ_ERRDIE);
    EXPECT_EQ(seen, (void *)dpp);
    dp_close_datapipe(&dpp);
}

TEST_F(DatapipeOpen, OpenErrors)
{
    FmtLines ok({"=FORMAT", " SNAME LENGTH REPTYPE", " ID         3 INT"});
    FmtLines nofmt({"! no table here"});
    testsupport::TempDir tmp;
    // The case table keeps c_str() pointers into these strings, so they must live as long as the
    // table. Nothing creates the two files in the temporary directory.
    std::string missing = tmp / "missing.dat";
    std::string missing_fmt = tmp / "missing.fmt";
    // Each case has one thing wrong and names the exact text of the last message. Only the last
    // one is compared, so an error may be preceded by a more detailed message.
    struct Case {
        const char *what;
        const char *data;
        int data_mode;
        const void *fmt;
        int fmt_mode;
        std::string msg;
    } cases[] = {
        {"bad data mode", "x", 7, ok.src(), DP_FMT_MEMORY, "ERROR: bad data_mode - 7"},
        {"no field table", "x", DP_DATA_FMT_ONLY, nofmt.src(), DP_FMT_MEMORY, "ERROR: bad format info!"},
        {"string mode without text", nullptr, DP_DATA_STRING, ok.src(), DP_FMT_MEMORY, "ERROR: null str not accepted - 4"},
        {"missing data file", missing.c_str(), DP_DATA_READ, ok.src(), DP_FMT_MEMORY,
         "ERROR: can't open file for READ - \"" + missing + "\""},
        {"missing format file", "x", DP_DATA_FMT_ONLY, missing_fmt.c_str(), DP_FMT_FILE, "ERROR: can't init datapipe format file"},
        {"no format source", "x", DP_DATA_FMT_ONLY, nullptr, DP_FMT_FILE,
         "ERROR: dp_pars_datafmt_file() passed empty (NULL) format file and buffer."},
        {"header in data for writing", missing.c_str(), DP_DATA_WRITE, missing.c_str(), DP_FMT_IN_DATA,
         "ERROR: format header inside the data file needs a reading data mode - 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Msgs msgs;
        DATAPIPE *dpp = dp_open_datapipe(c.data, c.data_mode, c.fmt, c.fmt_mode, collect, &msgs);
        EXPECT_EQ(dpp, nullptr);
        EXPECT_EQ(msgs.last(), c.msg);
        // After a failed open the handle is NULL, and closing it does nothing.
        dp_close_datapipe(&dpp);
    }
}

TEST_F(DatapipeOpen, WritingCreatesMissingDirectories)
{
    testsupport::TempDir tmp;
    // Neither a nor a/bb exists yet, so the open has to create both levels before it can create
    // the file.
    std::string out = tmp / "a/bb/out.dat";
    FmtLines ok({"=FORMAT", " SNAME LENGTH REPTYPE", " ID         3 INT"});
    Msgs msgs;
    DATAPIPE *dpp = dp_open_datapipe(out.c_str(), DP_DATA_WRITE, ok.src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    dp_close_datapipe(&dpp);
    // The mode "rb" never creates a file, so success shows that the open made it, even though no
    // record was written.
    FILE *fp = fopen(out.c_str(), "rb");
    EXPECT_NE(fp, nullptr);
    if (fp) fclose(fp);
}

TEST_F(DatapipeOpen, DatabaseNamesFailWithoutADriverAndNeverShowThePassword)
{
    FmtLines ok({"=FORMAT", " SNAME LENGTH REPTYPE", " ID         3 INT"});
    // The names cover both separators, slash and backslash, and a prefix in lower case. The type
    // is reported in upper case, so mysql becomes "MYSQL", and a bare *DB without a type gives
    // "NULL".
    struct Case {
        const char *name;
        std::string msg;
    } cases[] = {
        {"*DB/mysql/srv/usr/s3cret/deals/tbl/where x=1", "ERROR: database type \"MYSQL\" not supported"},
        {"*db\\ACCESS\\deals\\tbl\\", "ERROR: database type \"ACCESS\" not supported"},
        {"*DB/NOSUCH/srv/usr/s3cret", "ERROR: database type \"NOSUCH\" not supported"},
        {"*DB", "ERROR: database type \"NULL\" not supported"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Msgs msgs;
        DATAPIPE *dpp = dp_open_datapipe(c.name, DP_DATA_READ, ok.src(), DP_FMT_MEMORY, collect, &msgs);
        EXPECT_EQ(dpp, nullptr);
        EXPECT_EQ(msgs.last(), c.msg);
    }
    // An asterisk name whose first token is not *DB is a file name.
    Msgs msgs;
    DATAPIPE *dpp = dp_open_datapipe("*DBX/a", DP_DATA_READ, ok.src(), DP_FMT_MEMORY, collect, &msgs);
    EXPECT_EQ(dpp, nullptr);
    EXPECT_EQ(msgs.last(), "ERROR: can't open file for READ - \"*DBX/a\"");

    // A message that names a database pipe masks its password.
    dpp = dp_open_datapipe("*DB/MYSQL/srv/usr/s3cret/deals/tbl/", DP_DATA_FMT_ONLY, ok.src(), DP_FMT_MEMORY, collect, &msgs);
    // In format-only mode the name is still split into its connection parts, but no driver is
    // needed, so this open succeeds where the reading opens above failed.
    ASSERT_NE(dpp, nullptr) << msgs.last();
    ASSERT_NE(dpp->datapipe_dbconn, nullptr);
    // The connection keeps the real password; masking happens only in the text of messages.
    EXPECT_STREQ(dpp->datapipe_dbconn->dbconn_password, "s3cret");
    EXPECT_STREQ(dpp->datapipe_dbconn->dbconn_table, "tbl");
    EXPECT_EQ(dp_read_datapipe(dpp), DP_READ_ERRDIE);
    // The six characters of the password appear as four asterisks, so the mask doesn't give away
    // its length here.
    EXPECT_EQ(msgs.last(), "ERROR: file not opened for READ - *DB/MYSQL/srv/usr/****/deals/tbl/");
    dp_close_datapipe(&dpp);
    for (auto &m : msgs.all) EXPECT_EQ(m.find("s3cret"), std::string::npos) << m;

    // The =DB_ keywords of a format describe a connection of a pipe without a data name.
    FmtLines dbf({"=DB_TYPE MYSQL51", "=DB_PASSW hidden", "=DB_TABLE t", "=FORMAT", " SNAME LENGTH REPTYPE DBFLDNAME",
                  " ID         3 INT     ID_COL"});
    Msgs m2;
    // Without a data name the =DB_ keywords are used, and the open gets as far as looking for the
    // driver of MYSQL51.
    dpp = dp_open_datapipe(nullptr, DP_DATA_READ, dbf.src(), DP_FMT_MEMORY, collect, &m2);
    EXPECT_EQ(dpp, nullptr);
    EXPECT_EQ(m2.last(), "ERROR: database type \"MYSQL51\" not supported");
    // With a file name the same keywords are an error instead of being ignored.
    dpp = dp_open_datapipe("file.dat", DP_DATA_READ, dbf.src(), DP_FMT_MEMORY, collect, &m2);
    EXPECT_EQ(dpp, nullptr);
    EXPECT_EQ(m2.last(), "ERROR: format(=DB_TYPE) is for DBconn only");
}

TEST_F(DatapipeOpen, LongDataTextsInMessagesAreCut)
{
    // In string mode the data name is the whole text; a message holding it
    // stays inside the message buffer.
    std::string data(20000, 'x');
    // 20002 = 3 * 6667 + 1, so the size check refuses the text and builds a message that contains
    // it.
    data += "yy"; // 20002 bytes: no multiple of 3
    FmtLines f({"=FORMAT", " SNAME LENGTH REPTYPE", " ID         3 CHAR"});
    Msgs msgs;
    EXPECT_EQ(open_mem(f, data, &msgs), nullptr);
    ASSERT_FALSE(msgs.all.empty());
    // A cut message fills the buffer except for one byte, which the terminating zero needs.
    EXPECT_EQ(msgs.last().size(), (size_t)DP_MSG_SIZE - 1);
    // rfind with position 0 can match only at the start, so this is a prefix test: the beginning
    // of the message survives and the tail of the data is lost.
    EXPECT_EQ(msgs.last().rfind("ERROR: data file size (20002) not consistent with record length (3) - xxx", 0), 0u);
}

TEST_F(DatapipeOpen, CheckedReadRaisesInsideATrap)
{
    Msgs msgs;
    FmtLines f({"=FORMAT", " SNAME LENGTH REPTYPE", " ID         3 SINT"});
    // Six bytes make two records of 3. The last character carries the sign: A is accepted in "
    // 1A", # is not in " 2#".
    DATAPIPE *dpp = open_mem(f, " 1A 2#", &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    // The guard returns its second argument, -1, when an error is raised inside the lambda. A
    // result of 0 would mean that the second checked read came back normally.
    int got = dp_guard<int>(dpp, -1, [&]() -> int {
        EXPECT_EQ(dp_chk_read_datapipe(dpp), 0);
        dp_chk_read_datapipe(dpp); // the second record has a bad sign character
        return 0;
    });
    EXPECT_EQ(got, -1);
    // Two messages are expected, in this order: the field error first, then the one of the checked
    // read, which names the data. The size check must come first because the index size() - 2
    // would wrap around with fewer messages.
    ASSERT_GE(msgs.all.size(), 2u);
    EXPECT_EQ(msgs.all[msgs.all.size() - 2], "ERROR: unknown signed character (SINT) - #");
    EXPECT_EQ(msgs.last(), "ERROR: failed to read file \" 1A 2#\" - ERRDIE");
    dp_close_datapipe(&dpp);
}

TEST_F(DatapipeOpen, EveryAllocationFailureReachesTheOutOfMemoryPathAndLeaksNothing)
{
    // Fails the n-th request of opening and reading a file for n = 1, 2, ...
    // until a run needs no failure: a format file with comments, a header
    // inside the data file, and a file mapped by its header names. Requests
    // of the system allocator and of operator new (a standard container of
    // the layer) in turn.
    struct File {
        std::string dat, fmt;
        int fmt_mode, records;
    } files[] = {{fixture("status.dat"), fixture("status.fmt"), DP_FMT_FILE, 3},
                 {fixture("rates_hdr.txt"), fixture("rates_hdr.txt"), DP_FMT_IN_DATA, 3},
                 {fixture("people.csv"), fixture("people.fmt"), DP_FMT_FILE, 2}};
    for (int which = 0; which < 2; which++) {
    for (const File &f : files) {
        bool done = false;
        // If a run makes k requests, n = 1 to k fail each of them once, and n = k + 1 meets no
        // failure and ends the loop. The limit of 2000 only stops a run that never gets there.
        for (long n = 1; n < 2000 && !done; n++) {
            SCOPED_TRACE(f.dat + (which ? " operator new " : " system allocator ") + std::to_string(n));
            Msgs msgs;
            // Both counters are new for each n, so counting starts again at the first request.
            // Only one is armed, but both are watched for requests still outstanding.
            testsupport::CountdownAlloc sysalloc;
            testsupport::CountdownNew cnew;
            if (which)
                cnew.fail_at(n);
            else
                sysalloc.fail_at(n);
            // Holds references, so the sums taken after the run show the current state of both
            // counters.
            struct {
                testsupport::CountdownAlloc &a;
                testsupport::CountdownNew &c;
                long outstanding() const { return a.outstanding() + c.outstanding(); }
                long failures() const { return a.failures() + c.failures(); }
            } alloc{sysalloc, cnew};
            DATAPIPE *dpp = dp_open_datapipe(f.dat.c_str(), DP_DATA_READ, f.fmt.c_str(), f.fmt_mode, collect, &msgs);
            bool opened = dpp != nullptr;
            int reads = 0, r = 0;
            if (dpp) {
                while ((r = dp_read_datapipe(dpp)) == DP_READ_OK) reads++;
                dp_close_datapipe(&dpp);
            }
            // Checked in every run, whether the open failed, the reading stopped half-way or
            // everything worked.
            EXPECT_EQ(alloc.outstanding(), 0);
            // No failure was triggered, so this run is also the proof that the file reads
            // completely under the counters.
            if (alloc.failures() == 0) {
                EXPECT_EQ(reads, f.records);
                done = true;
                continue;
            }
            // A failure without a message is accepted only if every record was read up to the end.
            // A short read with no message falls through and fails the check below.
            if (opened && r == DP_READ_EOF && reads == f.records && msgs.all.empty()) {
                /* Closing a file needs memory only for its name in the
                ** message of a failed close: it closes all the same. */
                continue;
            }
            // All messages are searched, not just the last, because other errors may be reported
            // after the one about memory.
            bool oom = false;
            for (auto &m : msgs.all) oom |= m.rfind("ERROR: Not enough memory to run.", 0) == 0;
            EXPECT_TRUE(oom) << msgs.last();
            if (opened) {
                // The end of the file is allowed too, since the failed request may come only after
                // the last record.
                EXPECT_TRUE(r == DP_READ_ERRDIE || r == DP_READ_EOF);
            }
        }
        // Fails if 1999 runs all met a failure, so that the limit can't pass for a complete test.
        EXPECT_TRUE(done) << f.dat;
    }
    }
}

} // namespace
