// Reading records: scrambled files, the block cache and its limits, line
// records cut and padded, variable record lengths, partial reads and a
// whole file loaded into the cache.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "recfile/cryptool.h"
#include "recfile/datapipe.h"
#include "recfile/datapipe_int.h"
#include "support/tempdir.h"
#include "tests/recfile/dp_test_util.h"

using namespace dptest;

namespace {

class DatapipeRead : public RecfileTest {};

// Every record of a handle as the texts of its fields, joined by '|'.
std::vector<std::string> all_records(DATAPIPE *dpp, Msgs &msgs)
{
    std::vector<std::string> out;
    int r;
    while ((r = dp_read_datapipe(dpp)) == DP_READ_OK) {
        std::string rec;
        for (int i = 0; i < dpp->datapipe_n_fields; i++) {
            if (i) rec += "|";
            DP_DATAVAL *v = &dpp->datapipe_datavals[i];
            if (v->dpval_type == DPVAL_STR || v->dpval_type == DPVAL_CHR)
                rec += str_of(dpp, i);
            else if (dp_fld_dblval(dpp, i, nullptr) == DP_NA_DBL)
                rec += "NA";
            else
                rec += std::to_string(dp_fld_dblval(dpp, i, nullptr));
        }
        out.push_back(rec);
    }
    EXPECT_EQ(r, DP_READ_EOF) << msgs.last();
    return out;
}

TEST_F(DatapipeRead, ScrambledFileFromTheReferenceModel)
{
    // Written by an independent model of the scrambler: the comment and the
    // =FMT_ENCRYKEY line in clear, the rest of the header under HdrKey, the
    // records under DataKey, each byte keyed by its file offset.
    Msgs msgs;
    std::string dat = fixture("scrambled.dat");
    DATAPIPE *dpp = dp_open_datapipe(dat.c_str(), DP_DATA_READ, dat.c_str(), DP_FMT_IN_DATA, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_STREQ(dpp->datapipe_fmt_encrykey, "HdrKey");
    EXPECT_STREQ(dpp->datapipe_encrykey, "DataKey");
    std::vector<std::string> expect = {"A001|125.500000", "B002|-3.250000", "C003|NA"};
    EXPECT_EQ(all_records(dpp, msgs), expect);
    // Through the file alone, without the cache.
    dp_set_data_cache(dpp, 0, 0);
    dp_seek_datapipe(dpp, 0, 0);
    EXPECT_EQ(all_records(dpp, msgs), expect);
    dp_close_datapipe(&dpp);

    // The same bytes as a data text in memory read the same records, also
    // once the text is copied into the handle's own cache block.
    FILE *fp = fopen(dat.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    std::string text;
    char chunk[512];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, fp)) > 0) text.append(chunk, got);
    fclose(fp);
    ASSERT_EQ(text.find('\0'), std::string::npos);
    for (bool load_all : {false, true}) {
        SCOPED_TRACE(load_all ? "loaded" : "borrowed");
        dpp = dp_open_datapipe(text.c_str(), DP_DATA_STRING, text.c_str(), DP_FMT_IN_DATA, collect, &msgs);
        ASSERT_NE(dpp, nullptr) << msgs.last();
        if (load_all) {
            ASSERT_EQ(dp_load_all_data_in_cache(dpp), 0) << msgs.last();
        }
        EXPECT_EQ(all_records(dpp, msgs), expect);
        dp_close_datapipe(&dpp);
    }
}

TEST_F(DatapipeRead, ScrambledFileWrittenWithTheScrambler)
{
    testsupport::TempDir tmp;
    std::string fmt = "=FORMAT\n SNAME LENGTH REPTYPE\n N          4 INT\n T          6 CHAR\n=ENCRYKEY k3y\n=END\n";
    std::string plain;
    for (int i = 0; i < 300; i++) {
        char rec[16];
        snprintf(rec, sizeof rec, "%4d%-6s", i, i % 2 ? "odd" : "even");
        plain += rec;
    }
    unsigned char E[256], D[256];
    cryp_basev("k3y", E, D);
    std::string scr = plain;
    cryp_transf((unsigned char *)scr.data(), (int64_t)scr.size(), E, (int64_t)fmt.size());
    tmp.write("keyed.dat", fmt + scr);
    std::string path = tmp / "keyed.dat";
    Msgs msgs;
    DATAPIPE *dpp = dp_open_datapipe(path.c_str(), DP_DATA_READ, path.c_str(), DP_FMT_IN_DATA, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    dp_set_data_cache(dpp, 100, 3); // small blocks, then the file
    std::vector<std::string> got = all_records(dpp, msgs);
    ASSERT_EQ(got.size(), 300u);
    EXPECT_EQ(got[0], "0.000000|even");
    EXPECT_EQ(got[299], "299.000000|odd");
    EXPECT_EQ(dpp->datapipe_cache_nblks, 3);
    // Going back to a record inside a cached block.
    dp_setpos_datapipe(dpp, dpp->datapipe_data_start + 10 * 5);
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
    EXPECT_EQ(str_of(dpp, 1), "odd");
    EXPECT_EQ(dp_getpos_datapipe(dpp), dpp->datapipe_data_start + 10 * 6);
    dp_close_datapipe(&dpp);
}

TEST_F(DatapipeRead, CacheSettingsReadTheSameRecords)
{
    testsupport::TempDir tmp;
    std::string data;
    for (int i = 0; i < 2000; i++) data += std::to_string(i) + "|" + std::string((size_t)(i % 37), 'x') + "\n";
    tmp.write("lines.dat", data);
    std::string path = tmp / "lines.dat";
    Table t({"SNAME", "SPOSMARK", "EPOSMARK", "LENGTH", "REPTYPE"});
    FmtLines f({"=END_WITH_NEWLINE", "=SOFT_FLDPOS", "=MAX_RECORD_LENGTH 60", "=FORMAT", t.head,
                t.row({"N", "\"\"", "\"|\"", "8", "INT"}), t.row({"T", "\"|\"", "\"|\"", "40", "CHAR"})});
    std::vector<std::string> reference;
    for (int i = 0; i < 2000; i++)
        reference.push_back(std::to_string(i) + ".000000|" + (i % 37 ? std::string((size_t)(i % 37), 'x') : "<NA>"));
    struct Setting {
        int64_t blksize, maxblks;
        bool load_all;
    } settings[] = {{-1, -1, false}, {64, 1000, false}, {64, 5, false}, {0, 0, false}, {1, 3, false}, {-1, -1, true}};
    for (const Setting &s : settings) {
        SCOPED_TRACE(std::to_string(s.blksize) + "/" + std::to_string(s.maxblks) + (s.load_all ? " load all" : ""));
        Msgs msgs;
        DATAPIPE *dpp = dp_open_datapipe(path.c_str(), DP_DATA_READ, f.src(), DP_FMT_MEMORY, collect, &msgs);
        ASSERT_NE(dpp, nullptr) << msgs.last();
        if (s.blksize >= 0) dp_set_data_cache(dpp, s.blksize, s.maxblks);
        if (s.load_all) {
            ASSERT_EQ(dp_load_all_data_in_cache(dpp), 0) << msgs.last();
            EXPECT_EQ(dpp->datapipe_fp, nullptr);
        }
        EXPECT_EQ(all_records(dpp, msgs), reference);
        dp_seek_datapipe(dpp, 0, 1990);
        ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
        EXPECT_EQ(dp_fld_dblval(dpp, 0, nullptr), 1990);
        dp_close_datapipe(&dpp);
    }
}

TEST_F(DatapipeRead, LineRecordsCutPaddedAndCleaned)
{
    testsupport::TempDir tmp;
    // Record length 6 for reading (4 + line end + 1).
    FmtLines f({"=END_WITH_NEWLINE", "=FORMAT", " SNAME LENGTH REPTYPE", " T          4 CHAR"});
    std::string data = std::string("ab\rc\n") + "abcdefghij\n" + std::string("x\0y\n", 4) + "last";
    tmp.write("l.dat", data);
    std::string path = tmp / "l.dat";
    struct Setting {
        int64_t maxblks;
        std::vector<std::string> recs;
    } settings[] = {
        // Through the cache, a line with no line end in 6 bytes gives its
        // first 5 characters; the next record starts with the 6th (f).
        {1000, {"ab c", "abcd", "fghi", "x y", "last"}},
        // From the file, its first 6 characters; the next starts with g.
        {0, {"ab c", "abcd", "ghij", "x y", "last"}},
    };
    for (const Setting &s : settings) {
        SCOPED_TRACE(s.maxblks);
        Msgs msgs;
        DATAPIPE *dpp = dp_open_datapipe(path.c_str(), DP_DATA_READ, f.src(), DP_FMT_MEMORY, collect, &msgs);
        ASSERT_NE(dpp, nullptr) << msgs.last();
        EXPECT_EQ(dpp->datapipe_max_reclen, 6);
        dp_set_data_cache(dpp, 1024, s.maxblks);
        std::vector<std::string> got;
        while (dp_read_datapipe(dpp) == DP_READ_OK) got.push_back(str_of(dpp, 0));
        EXPECT_EQ(got, s.recs);
        dp_close_datapipe(&dpp);
    }
    // A data text in memory reads its records as the cache reads the file's
    // (the text stops at its first zero byte, so it holds none), its last
    // line without a line end included, also once it is loaded whole.
    for (bool load_all : {false, true}) {
        SCOPED_TRACE(load_all ? "loaded" : "borrowed");
        Msgs msgs;
        DATAPIPE *dpp = open_mem(f, "ab\rc\nabcdefghij\nlast", &msgs);
        ASSERT_NE(dpp, nullptr) << msgs.last();
        if (load_all) {
            ASSERT_EQ(dp_load_all_data_in_cache(dpp), 0) << msgs.last();
        }
        std::vector<std::string> got;
        while (dp_read_datapipe(dpp) == DP_READ_OK) got.push_back(str_of(dpp, 0));
        EXPECT_EQ(got, (std::vector<std::string>{"ab c", "abcd", "fghi", "last"}));
        dp_close_datapipe(&dpp);
    }
}

TEST_F(DatapipeRead, BinaryRecordsKeepZeroBytes)
{
    FmtLines f({"=FORMAT", " SNAME LENGTH REPTYPE", " B          3 BIN", " T          3 CHAR"});
    std::string data("\0a\0b\0c", 6);
    testsupport::TempDir tmp;
    tmp.write("b.dat", data);
    std::string path = tmp / "b.dat";
    Msgs msgs;
    DATAPIPE *dpp = dp_open_datapipe(path.c_str(), DP_DATA_READ, f.src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
    int n = 0;
    const unsigned char *b = dp_get_binval(dpp, 0, &n);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(0, memcmp(b, "\0a\0", 3));
    EXPECT_EQ(str_of(dpp, 1), "b"); // a text field of a binary file keeps its zero bytes too
    dp_close_datapipe(&dpp);
}

TEST_F(DatapipeRead, VariableRecordLengths)
{
    Table t({"SNAME", "SPOS", "LENGTH", "REPTYPE"});
    FmtLines f({"=FORMAT", t.head, t.row({"L", "1", "2", "INT"}), t.row({"T", "3", "20", "CHAR"}), "=VAR_RECLEN_FIELD L"});
    Msgs msgs;
    // The last record claims 10 bytes and has 5: padded with blanks.
    DATAPIPE *dpp = open_mem(f, "05abc07abcde03z", &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_EQ(dpp->datapipe_min_reclen, 2);
    EXPECT_EQ(dpp->datapipe_max_reclen, 22);
    std::vector<std::string> got;
    while (dp_read_datapipe(dpp) == DP_READ_OK) got.push_back(str_of(dpp, 1));
    EXPECT_EQ(got, (std::vector<std::string>{"abc", "abcde", "z"}));
    dp_close_datapipe(&dpp);

    testsupport::TempDir tmp;
    tmp.write("v.dat", "05abc10abc");
    std::string path = tmp / "v.dat";
    dpp = dp_open_datapipe(path.c_str(), DP_DATA_READ, f.src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    got.clear();
    while (dp_read_datapipe(dpp) == DP_READ_OK) got.push_back(str_of(dpp, 1));
    EXPECT_EQ(got, (std::vector<std::string>{"abc", "abc"}));
    dp_close_datapipe(&dpp);

    // Lengths from the file are held to the record's bounds.
    struct Case {
        const char *data;
        std::string msg;
    } cases[] = {
        {"99abc", "ERROR: VAR_REC_LEN field \"L\" has bad value 99 (allowed 2 to 22) - 99abc"},
        {"01abc", "ERROR: VAR_REC_LEN field \"L\" has bad value 1 (allowed 2 to 22) - 01abc"},
        {"00abc", "ERROR: VAR_REC_LEN field \"L\" has bad value 0 (allowed 2 to 22) - 00abc"},
        {"-5abc", "ERROR: VAR_REC_LEN field \"L\" has bad value -5 (allowed 2 to 22) - -5abc"},
        {"  abc", "ERROR: VAR_REC_LEN field \"L\" has no value!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data);
        dpp = open_mem(f, c.data, &msgs);
        ASSERT_NE(dpp, nullptr) << msgs.last();
        EXPECT_EQ(dp_read_datapipe(dpp), DP_READ_ERRDIE);
        EXPECT_EQ(msgs.last(), c.msg);
        dp_close_datapipe(&dpp);
    }
}

TEST_F(DatapipeRead, PartialReadLeavesOtherValues)
{
    Table t({"SNAME", "LENGTH", "REPTYPE"});
    FmtLines f({"=FORMAT", t.head, t.row({"A", "2", "INT"}), t.row({"B", "2", "INT"}), t.row({"C", "2", "INT"})});
    Msgs msgs;
    DATAPIPE *dpp = open_mem(f, "010203112233", &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
    DP_ALT_READ_PARM parm{2};
    ASSERT_EQ(dp_alt_read_datapipe(dpp, &parm), DP_READ_OK);
    EXPECT_EQ(dp_fld_dblval(dpp, 0, nullptr), 1); // kept from the first record
    EXPECT_EQ(dp_fld_dblval(dpp, 1, nullptr), 22);
    EXPECT_EQ(dp_fld_dblval(dpp, 2, nullptr), 3);
    EXPECT_EQ(dp_alt_read_datapipe(dpp, &parm), DP_READ_EOF);
    parm.dpar_last_fldno = 0;
    EXPECT_EQ(dp_alt_read_datapipe(dpp, &parm), DP_READ_ERRDIE);
    EXPECT_EQ(msgs.last(), "ERROR: bad field number for a partial read - 0");
    EXPECT_EQ(dp_seek_datapipe(dpp, 3, 1), 0); // back to the last record
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
    EXPECT_EQ(dp_fld_dblval(dpp, 0, nullptr), 11);
    EXPECT_EQ(dp_seek_datapipe(dpp, 9, 1), 0); // other modes do nothing
    dp_close_datapipe(&dpp);
}

TEST_F(DatapipeRead, PositionsOutsideTheDataReadFromTheFile)
{
    // The position is not checked: a read past the data's end is the end of
    // data, one before the data start reads the bytes found there (here the
    // header's first line). Each is the first read, so the cache places its
    // first block for that position.
    testsupport::TempDir tmp;
    tmp.write("h.dat", "=FORMAT\n SNAME LENGTH REPTYPE\n T          4 CHAR\n=END\nabcdwxyz");
    std::string path = tmp / "h.dat";
    struct Case {
        bool from_data_start;
        int64_t pos;
        int result;
        const char *text;
    } cases[] = {{true, 10, DP_READ_EOF, ""},
                 {true, 1000, DP_READ_EOF, ""},
                 {true, 6, DP_READ_OK, "yz"}, // the last record cut short, padded with blanks
                 {false, 0, DP_READ_OK, "=FOR"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pos);
        Msgs msgs;
        DATAPIPE *dpp = dp_open_datapipe(path.c_str(), DP_DATA_READ, path.c_str(), DP_FMT_IN_DATA, collect, &msgs);
        ASSERT_NE(dpp, nullptr) << msgs.last();
        ASSERT_EQ(dpp->datapipe_data_start, 54); // "=FORMAT\n" 8 + 22 + 19 + "=END\n" 5
        int64_t pos = c.from_data_start ? dpp->datapipe_data_start + c.pos : c.pos;
        dp_setpos_datapipe(dpp, pos);
        ASSERT_EQ(dp_read_datapipe(dpp), c.result) << msgs.last();
        if (c.result == DP_READ_OK) {
            EXPECT_EQ(str_of(dpp, 0), c.text);
        }
        dp_close_datapipe(&dpp);
    }
}

TEST_F(DatapipeRead, CacheBlocksFarIntoALargeFile)
{
    // A sparse file of 3 GB: a cache block placed past 2 GiB from the one
    // before must land at the record asked for.
    testsupport::TempDir tmp;
    std::string path = tmp / "big.dat";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const int64_t size = 3000000000LL; // 30,000,000 records of 100 bytes
    const int64_t far = 2600000000LL;
    std::string rec = "FAR";
    rec.resize(100, '.');
    bool ok = ftruncate(fd, (off_t)size) == 0 && pwrite(fd, rec.data(), 100, (off_t)far) == 100 &&
              pwrite(fd, "NEAR", 4, 0) == 4;
    close(fd);
    if (!ok) GTEST_SKIP() << "no sparse files here";
    FmtLines f({"=FORMAT", " SNAME LENGTH REPTYPE", " T        100 CHAR"});
    Msgs msgs;
    DATAPIPE *dpp = dp_open_datapipe(path.c_str(), DP_DATA_READ, f.src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK); // a block at the start
    EXPECT_EQ(str_of(dpp, 0).substr(0, 4), "NEAR");
    dp_setpos_datapipe(dpp, far);
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK);
    EXPECT_EQ(str_of(dpp, 0).substr(0, 4), "FAR.");
    ASSERT_NE(dpp->datapipe_cache_cur, nullptr);
    EXPECT_LE(dpp->datapipe_cache_cur->datacache_start, far);
    EXPECT_GT(dpp->datapipe_cache_cur->datacache_end, far);
    EXPECT_EQ(dpp->datapipe_rec_seqnum, far / 100 + 1);
    dp_close_datapipe(&dpp);
}

} // namespace
