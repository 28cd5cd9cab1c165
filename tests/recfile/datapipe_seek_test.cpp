// Seeking and indexes of record files: relative moves over line, fixed and
// length-field records; key searches by scan, by binary search in sorted
// files and through built and secondary indexes; index building, ordering
// and index data, including index data whose numbers do not fit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "recfile/datapipe.h"
#include "recfile/datapipe_int.h"
#include "recfile/dp_test_util.h"

namespace {

using dptest::FmtLines;
using dptest::Msgs;
using dptest::str_of;
using dptest::Table;

const Table kTable({"SNAME___", "REPTYPE_", "SPOS", "LENGTH"});

/* Opens a data text with a format of the given keyword lines and rows. */
struct Pipe {
    FmtLines fmt;
    std::string data;
    Msgs msgs;
    DATAPIPE *dpp = nullptr;

    Pipe(std::vector<std::string> head, std::vector<std::vector<std::string>> rows, std::vector<std::string> tail,
         std::string text)
        : fmt(lines(head, rows, tail)), data(std::move(text))
    {
        dpp = dptest::open_mem(fmt, data, &msgs);
    }
    ~Pipe() { dp_close_datapipe(&dpp); }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    static std::vector<std::string> lines(const std::vector<std::string> &head,
                                          const std::vector<std::vector<std::string>> &rows,
                                          const std::vector<std::string> &tail)
    {
        std::vector<std::string> l = head;
        l.push_back("=FORMAT");
        l.push_back(kTable.head);
        for (auto &r : rows) l.push_back(kTable.row(r));
        l.insert(l.end(), tail.begin(), tail.end());
        return l;
    }

    /* The ID field of the next record, or "EOF". */
    std::string next_id(int idfld = 0)
    {
        int r = dp_read_datapipe(dpp);
        if (r == DP_READ_EOF) return "EOF";
        if (r != DP_READ_OK) return "ERROR " + msgs.last();
        return str_of(dpp, idfld);
    }
};

std::string id_of(int k)
{
    char b[16];
    snprintf(b, sizeof b, "R%02d", k);
    return b;
}

/* 30 line records of different lengths. */
std::string line_records(int n)
{
    std::string s;
    for (int k = 0; k < n; k++) s += id_of(k) + std::string((size_t)(k * 7 % 13), 'x') + "\n";
    return s;
}

TEST(DpSeek, GoesBackOverRecordsOfEveryKind)
{
    const int n = 30;
    std::string fixed, varlen;
    for (int k = 0; k < n; k++) fixed += id_of(k) + "abc";
    for (int k = 0; k < n; k++) {
        std::string body = id_of(k) + std::string((size_t)(k % 5), 'y');
        char len[16];
        snprintf(len, sizeof len, "%02d", (int)body.size() + 2);
        varlen += len + body;
    }
    struct Kind {
        const char *what;
        std::vector<std::string> head;
        std::vector<std::vector<std::string>> rows;
        std::vector<std::string> tail;
        std::string data;
        int idfld;
    } kinds[] = {
        {"line records", {"=END_WITH_NEWLINE", "=MAX_RECORD_LENGTH 20"}, {{"ID", "CHAR", "1", "3"}, {"REST", "CHAR", "4", "15"}}, {},
         line_records(n), 0},
        {"fixed records", {}, {{"ID", "CHAR", "1", "3"}, {"REST", "CHAR", "4", "3"}}, {}, fixed, 0},
        {"length field", {"=MAX_RECORD_LENGTH 12"}, {{"LEN", "INT", "1", "2"}, {"ID", "CHAR", "3", "3"}, {"REST", "CHAR", "6", "4"}},
         {"=VAR_RECLEN_FIELD LEN"}, varlen, 1},
    };
    const int backs[] = {0, 1, 2, 5, 18, 19, 20, 21, 25, 29, 30, 31, 100};
    for (Kind &kd : kinds) {
        SCOPED_TRACE(kd.what);
        Pipe p(kd.head, kd.rows, kd.tail, kd.data);
        ASSERT_NE(p.dpp, nullptr) << p.msgs.last();
        for (int at = 0; at <= n; at++) {
            for (int b : backs) {
                SCOPED_TRACE("at " + std::to_string(at) + " back " + std::to_string(b));
                ASSERT_EQ(dp_seek_datapipe(p.dpp, 0, at), 0);
                ASSERT_EQ(dp_seek_datapipe(p.dpp, 3, b), 0);
                const int want = at - b < 0 ? 0 : at - b;
                ASSERT_EQ(p.next_id(kd.idfld), want < n ? id_of(want) : "EOF");
            }
        }
        /* From the end: nothing back gives the end; three back the 27th. */
        EXPECT_EQ(dp_seek_datapipe(p.dpp, 1, 0), 0);
        EXPECT_EQ(p.next_id(kd.idfld), "EOF");
        EXPECT_EQ(dp_seek_datapipe(p.dpp, 1, 3), 0);
        EXPECT_EQ(p.next_id(kd.idfld), id_of(27));
        /* Rewinding past the end leaves the position at the end. */
        EXPECT_EQ(dp_seek_datapipe(p.dpp, 0, 100), 0);
        EXPECT_EQ(p.next_id(kd.idfld), "EOF");
        EXPECT_EQ(dp_seek_datapipe(p.dpp, 2, 4), 0);
        EXPECT_EQ(p.next_id(kd.idfld), "EOF");
        EXPECT_EQ(dp_seek_datapipe(p.dpp, 0, 2), 0);
        EXPECT_EQ(dp_seek_datapipe(p.dpp, 2, 4), 0);
        EXPECT_EQ(p.next_id(kd.idfld), id_of(6));
        EXPECT_EQ(dp_seek_datapipe(p.dpp, 99, 4), 0); /* no such mode: nothing */
        EXPECT_EQ(p.next_id(kd.idfld), id_of(7));
    }
}

/* Unsorted records: ID, KEY (INT), NAME (CHAR 5). Record 3 has no key. */
const char *const kUnsorted = "R00   5apple\n"
                              "R01   3abbey\n"
                              "R02   9berry\n"
                              "R03         \n"
                              "R04   3cabin\n"
                              "R05   7abide\n"
                              "R06   3delta\n"
                              "R07   1zebra\n";

Pipe unsorted_pipe(bool sorted_marker = false)
{
    (void)sorted_marker;
    return Pipe({"=END_WITH_NEWLINE"}, {{"ID", "CHAR", "1", "3"}, {"KEY", "INT", "4", "4"}, {"NAME", "CHAR", "8", "5"}}, {},
                kUnsorted);
}

/* Runs a search from a position; the ID found, "none" (and the position
** unchanged), or the message of a failure. */
std::string search(Pipe &p, int from, int mode, int fld, const std::string &key)
{
    dp_seek_datapipe(p.dpp, 0, from);
    if (fld == 1) {
        dp_set_intval(p.dpp, 1, key.empty() ? -32761 : std::stoi(key));
    } else {
        dp_set_strval(p.dpp, fld, key.empty() ? nullptr : key.c_str());
    }
    size_t nmsg = p.msgs.all.size();
    int r = dp_seek_datapipe(p.dpp, mode, fld);
    if (r != 0) {
        if (p.msgs.all.size() > nmsg) return "fail: " + p.msgs.last();
        std::string next = p.next_id();
        return next == (from < 8 ? id_of(from) : std::string("EOF")) ? "none" : "moved to " + next;
    }
    return p.next_id();
}

struct SearchCase {
    int from, mode, fld;
    std::string key, want;
};

const std::vector<SearchCase> kUnsortedCases = {
    {0, 4, 1, "3", "R01"},
    {2, 4, 1, "3", "R04"},
    {5, 4, 1, "3", "R06"},
    {7, 4, 1, "3", "none"},
    {0, 4, 1, "4", "none"},
    {0, 5, 1, "6", "R02"}, /* equal or the first greater */
    {0, 5, 1, "5", "R00"},
    {3, 5, 1, "8", "none"},
    {0, 6, 1, "4", "R01"}, /* equal or the first smaller */
    {2, 6, 1, "2", "R07"}, /* the record without a key does not stop it */
    {0, 4, 1, "", "fail: ERROR: seek failed because of: EMPTY_CMPVAL(2)"},
    {0, 7, 2, "ab", "R01"},
    {2, 7, 2, "ab", "R05"},
    {6, 7, 2, "ab", "none"},
    {0, 4, 2, "ab", "none"},
    {0, 4, 2, "delta", "R06"},
    {0, 7, 2, "zebras", "R07"}, /* the field's LENGTH 5 is the shorter */
};

TEST(DpSeek, KeySearchesScanUnsortedRecords)
{
    Pipe p = unsorted_pipe();
    ASSERT_NE(p.dpp, nullptr) << p.msgs.last();
    for (const SearchCase &c : kUnsortedCases) {
        SCOPED_TRACE("from " + std::to_string(c.from) + " mode " + std::to_string(c.mode) + " key '" + c.key + "'");
        EXPECT_EQ(search(p, c.from, c.mode, c.fld, c.key), c.want);
    }
    /* A search leaves the caller's values alone, the key among them. */
    dp_seek_datapipe(p.dpp, 0, 0);
    dp_set_intval(p.dpp, 1, 3);
    dp_set_strval(p.dpp, 2, "keep");
    ASSERT_EQ(dp_seek_datapipe(p.dpp, 4, 1), 0);
    int32_t k = 0;
    EXPECT_EQ(dp_get_intval(p.dpp, 1, &k), 0);
    EXPECT_EQ(k, 3);
    EXPECT_EQ(str_of(p.dpp, 2), "keep");
    EXPECT_EQ(dp_seek_datapipe(p.dpp, 4, 9), 1);
    EXPECT_EQ(p.msgs.last(), "ERROR: bad key_fldno: 9");
}

TEST(DpSeek, BuiltIndexServesTheSameSearches)
{
    Pipe p = unsorted_pipe();
    ASSERT_NE(p.dpp, nullptr);
    ASSERT_EQ(dp_create_seek_index(p.dpp, 1), 0);
    ASSERT_EQ(dp_create_seek_index(p.dpp, 2), 0);
    EXPECT_EQ(dp_create_seek_index(p.dpp, 1), 0); /* once */
    for (const SearchCase &c : kUnsortedCases) {
        SCOPED_TRACE("from " + std::to_string(c.from) + " mode " + std::to_string(c.mode) + " key '" + c.key + "'");
        EXPECT_EQ(search(p, c.from, c.mode, c.fld, c.key), c.want);
    }
    EXPECT_EQ(dp_create_seek_index(p.dpp, 5), 1);
    EXPECT_EQ(p.msgs.last(), "ERROR: bad key_fldno: 5");
}

/* Sorted on KEY, with repeated keys; line records of different lengths. */
const int kSortedKeys[] = {1, 2, 2, 2, 4, 5, 5, 8, 9, 9, 9, 9, 12};
const int kNSorted = 13;

std::string sorted_text(bool lines)
{
    std::string s;
    for (int k = 0; k < kNSorted; k++) {
        char b[32];
        snprintf(b, sizeof b, "%s%4d", id_of(k).c_str(), kSortedKeys[k]);
        s += b;
        s += lines ? std::string((size_t)(k * 5 % 7), '.') + "\n" : "";
    }
    return s;
}

TEST(DpSeek, BinarySearchInSortedFiles)
{
    struct TempFile {
        std::string path = "/tmp/dp_seek_sorted_" + std::to_string(getpid()) + ".dat";
        ~TempFile() { std::remove(path.c_str()); }
    } tmp;
    const std::string &path = tmp.path;
    std::ofstream(path, std::ios::binary) << sorted_text(false);
    struct Variant {
        const char *what;
        bool lines, file, index;
    } variants[] = {
        {"line records", true, false, false},
        {"fixed records in a file", false, true, false},
        {"ordered built index", true, false, true},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.what);
        std::vector<std::string> head;
        if (v.lines) head = {"=MAX_RECORD_LENGTH 20", "=END_WITH_NEWLINE"};
        FmtLines fmt(Pipe::lines(head, {{"ID", "CHAR", "1", "3"}, {"KEY", "INT", "4", "4"}}, {"=SORT_FIELD KEY"}));
        Msgs msgs;
        std::string text = sorted_text(v.lines);
        DATAPIPE *dpp = v.file ? dp_open_datapipe(path.c_str(), DP_DATA_READ, fmt.src(), DP_FMT_MEMORY, dptest::collect, &msgs)
                               : dptest::open_mem(fmt, text, &msgs);
        ASSERT_NE(dpp, nullptr) << msgs.last();
        if (v.index) {
            ASSERT_EQ(dp_create_seek_index(dpp, 1), 0);
        }
        auto found = [&](int from, int mode, int key) -> int {
            dp_seek_datapipe(dpp, 0, from);
            dp_set_intval(dpp, 1, key);
            if (dp_seek_datapipe(dpp, mode, 1) != 0) {
                /* not found: the position is where it was */
                if (dp_read_datapipe(dpp) == DP_READ_OK) {
                    EXPECT_EQ(str_of(dpp, 0), id_of(from));
                }
                return -1;
            }
            if (dp_read_datapipe(dpp) != DP_READ_OK) return -2;
            return std::stoi(str_of(dpp, 0).substr(1));
        };
        for (int from = 0; from < kNSorted; from++) {
            for (int key = 0; key <= 13; key++) {
                SCOPED_TRACE("from " + std::to_string(from) + " key " + std::to_string(key));
                /* expected: the first record at or after from with the key,
                ** or (mode 5) the first with a greater key */
                int eq = -1, gt = -1;
                for (int k = from; k < kNSorted; k++) {
                    if (eq < 0 && kSortedKeys[k] == key) eq = k;
                    if (gt < 0 && kSortedKeys[k] > key) gt = k;
                }
                EXPECT_EQ(found(from, 4, key), eq);
                EXPECT_EQ(found(from, 5, key), eq >= 0 ? eq : gt);
                int sm = found(from, 6, key);
                if (eq >= 0) {
                    EXPECT_EQ(sm, eq);
                } else if (sm >= 0) {
                    EXPECT_GE(sm, from);
                    EXPECT_LT(kSortedKeys[sm], key);
                } else {
                    EXPECT_TRUE(from >= kNSorted || kSortedKeys[from] > key) << "a smaller key exists";
                }
            }
        }
        dp_close_datapipe(&dpp);
    }
}

TEST(DpSeek, IndexBuildingAndOrdering)
{
    Pipe p = unsorted_pipe();
    ASSERT_NE(p.dpp, nullptr);
    int64_t n = -1;
    dp_seek_datapipe(p.dpp, 0, 3);
    DATAINDEX **ix = dp_create_dataindex_2(p.dpp, 1, &n, nullptr);
    ASSERT_NE(ix, nullptr) << p.msgs.last();
    ASSERT_EQ(n, 8);
    EXPECT_EQ(ix[8], nullptr);
    /* file order, numbered from 0, each record's start (13 bytes a line) */
    const int keys[] = {5, 3, 9, -32761, 3, 7, 3, 1};
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(ix[k]->dataindex_ordinal, k);
        EXPECT_EQ(ix[k]->dataindex_pos, 13 * k);
        EXPECT_EQ(ix[k]->dataindex_key.dpval_value.dpval_int, keys[k]);
    }
    EXPECT_EQ(p.next_id(), "R03"); /* the position is back where it was */

    /* Empty keys first, then by key, equal keys by entry number. */
    ASSERT_EQ(dp_sort_dataindex(p.dpp, n, ix), 0);
    const int order[] = {3, 7, 1, 4, 6, 0, 5, 2};
    for (int k = 0; k < 8; k++) EXPECT_EQ(ix[k]->dataindex_ordinal, order[k]) << "rank " << k;
    dp_free_dataindex_length(p.dpp, &ix, &n);
    EXPECT_EQ(ix, nullptr);
    EXPECT_EQ(n, 0);

    /* Text keys pass to the entries, which own them. */
    ix = dp_create_dataindex_2(p.dpp, 2, nullptr, nullptr);
    ASSERT_NE(ix, nullptr);
    EXPECT_STREQ(ix[2]->dataindex_key.dpval_value.dpval_str, "berry");
    EXPECT_EQ(ix[3]->dataindex_key.dpval_value.dpval_str, nullptr);
    dp_free_dataindex(p.dpp, &ix);
    EXPECT_EQ(ix, nullptr);

    EXPECT_EQ(dp_create_dataindex_2(p.dpp, 7, &n, nullptr), nullptr);
    EXPECT_EQ(p.msgs.last(), "ERROR: bad key_fldno: 7");

    /* With a skip expression the records for which it is above 0 are left
    ** out and the rest numbered without gaps: KEY > 4 leaves out R00 (5),
    ** R02 (9) and R05 (7); R03 has no key, so the expression is NA, which
    ** is not above 0. */
    char pmsg[PARSEVAL_ERRMSG_LEN] = "";
    EXPR skip = dp_pars_expr(p.dpp, "FLDVAL(\"KEY\") > 4", pmsg);
    ASSERT_NE(skip, nullptr) << pmsg;
    dp_seek_datapipe(p.dpp, 0, 6);
    ix = dp_create_dataindex_2(p.dpp, 2, &n, skip);
    ASSERT_NE(ix, nullptr) << p.msgs.last();
    ASSERT_EQ(n, 5);
    EXPECT_EQ(ix[5], nullptr);
    const int kept[] = {1, 3, 4, 6, 7};
    const char *const names[] = {"abbey", nullptr, "cabin", "delta", "zebra"};
    for (int k = 0; k < 5; k++) {
        SCOPED_TRACE("entry " + std::to_string(k));
        EXPECT_EQ(ix[k]->dataindex_ordinal, k);
        EXPECT_EQ(ix[k]->dataindex_pos, 13 * kept[k]);
        if (names[k])
            EXPECT_STREQ(ix[k]->dataindex_key.dpval_value.dpval_str, names[k]);
        else
            EXPECT_EQ(ix[k]->dataindex_key.dpval_value.dpval_str, nullptr);
    }
    dp_free_dataindex_length(p.dpp, &ix, &n);
    EXPECT_EQ(p.next_id(), "R06"); /* the position is back where it was */
    dp_free_expr(p.dpp, &skip);
}

/* A file keeping a secondary index of B in its records: IDX holds
** "[r,o]", o the number of the record that has rank r by B (ties by record
** number). */
std::string indexed_text(const std::vector<int> &b, const std::vector<std::string> &override_idx = {})
{
    std::vector<int> rank(b.size());
    for (size_t k = 0; k < b.size(); k++) rank[k] = (int)k;
    std::stable_sort(rank.begin(), rank.end(), [&](int x, int y) { return b[(size_t)x] < b[(size_t)y]; });
    std::string s;
    for (size_t r = 0; r < b.size(); r++) {
        char idx[40], line[80];
        snprintf(idx, sizeof idx, "[%zu,%d]", r, rank[r]);
        std::string cell = r < override_idx.size() && !override_idx[r].empty() ? override_idx[r] : idx;
        snprintf(line, sizeof line, "%-24s%4d%s\n", cell.c_str(), b[r], id_of((int)r).c_str());
        s += line;
    }
    return s;
}

Pipe indexed_pipe(const std::string &text)
{
    return Pipe({"=END_WITH_NEWLINE", "=MAX_RECORD_LENGTH 40"},
                {{"IDX", "CHAR", "1", "24"}, {"B", "INT", "25", "4"}, {"ID", "CHAR", "29", "3"}}, {"=INDEX_FIELD IDX B"},
                text);
}

TEST(DpSeek, SecondaryIndexKeptInTheRecords)
{
    const std::vector<int> b = {40, 10, 30, 10, 50, 20, 30, 10, 60, 25, 35, 45};
    Pipe p = indexed_pipe(indexed_text(b));
    ASSERT_NE(p.dpp, nullptr) << p.msgs.last();
    for (int key : {5, 10, 20, 25, 30, 33, 35, 40, 45, 50, 60, 70}) {
        for (int from : {0, 2, 5, 9}) {
            SCOPED_TRACE("key " + std::to_string(key) + " from " + std::to_string(from));
            int eq = -1;
            for (int k = from; k < (int)b.size(); k++)
                if (eq < 0 && b[(size_t)k] == key) eq = k;
            dp_seek_datapipe(p.dpp, 0, from);
            dp_set_intval(p.dpp, 1, key);
            int r = dp_seek_datapipe(p.dpp, 4, 1);
            if (eq < 0) {
                EXPECT_EQ(r, 1);
                EXPECT_EQ(p.next_id(2), id_of(from));
            } else {
                EXPECT_EQ(r, 0);
                EXPECT_EQ(p.next_id(2), id_of(eq));
            }
        }
    }
    /* Every record with key 10, one after the other. */
    dp_seek_datapipe(p.dpp, 0, 0);
    std::vector<std::string> tens;
    for (;;) {
        dp_set_intval(p.dpp, 1, 10);
        if (dp_seek_datapipe(p.dpp, 4, 1) != 0) break;
        tens.push_back(p.next_id(2));
    }
    EXPECT_EQ(tens, (std::vector<std::string>{"R01", "R03", "R07"}));
}

TEST(DpSeek, SecondaryIndexGivesTheNextGreaterOrSmallerKey)
{
    /* Without an equal key the index search gives, for mode 5, the record
    ** of the next greater key (the first rank above the key) and, for mode
    ** 6, the record of the next smaller key (the last rank below it); ranks
    ** of equal keys go by record number. */
    const std::vector<int> b = {40, 10, 30, 10, 50, 20, 30, 10, 60, 25, 35, 45};
    Pipe p = indexed_pipe(indexed_text(b));
    ASSERT_NE(p.dpp, nullptr) << p.msgs.last();
    for (int key : {5, 15, 22, 33, 38, 55, 70}) {
        int greater = -1, smaller = -1;
        for (int k = 0; k < (int)b.size(); k++) {
            const int v = b[(size_t)k];
            if (v > key && (greater < 0 || v < b[(size_t)greater])) greater = k;
            if (v < key && (smaller < 0 || v >= b[(size_t)smaller])) smaller = k;
        }
        for (int mode : {5, 6}) {
            SCOPED_TRACE("key " + std::to_string(key) + " mode " + std::to_string(mode));
            const int want = mode == 5 ? greater : smaller;
            dp_seek_datapipe(p.dpp, 0, 0);
            dp_set_intval(p.dpp, 1, key);
            const int r = dp_seek_datapipe(p.dpp, mode, 1);
            EXPECT_EQ(r, want < 0 ? 1 : 0);
            EXPECT_EQ(p.next_id(2), id_of(want < 0 ? 0 : want));
        }
    }
}

TEST(DpSeek, IndexDataThatDoesNotFitIsNoIndexData)
{
    const std::vector<int> b = {40, 10, 30, 20};
    struct Case {
        const char *what;
        std::vector<std::string> idx;
        int key;
        int want; /* record found, or -1 */
    } cases[] = {
        /* A record whose numbers do not fit gives no entry; the search then
        ** scans and still finds the right record. */
        {"huge rank holder", {"", "[1,99999]"}, 40, 0},
        {"negative holder", {"", "", "[2,-5]"}, 30, 2},
        {"record number past the end", {"", "[77,0]"}, 40, 0},
        {"text that is no index data", {"", "", "garbage"}, 40, 0},
        {"number too long for 64 bits", {"", "[1,99999999999999999999]"}, 10, 1},
        /* a last record number beyond the data's size: no index at all */
        {"huge last record number", {"", "", "", "[99999999999,0]"}, 30, 2},
        {"key not there", {"", "[1,99999]"}, 35, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Pipe p = indexed_pipe(indexed_text(b, c.idx));
        ASSERT_NE(p.dpp, nullptr) << p.msgs.last();
        dp_set_intval(p.dpp, 1, c.key);
        int r = dp_seek_datapipe(p.dpp, 4, 1);
        if (c.want < 0) {
            EXPECT_EQ(r, 1);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(p.next_id(2), id_of(c.want));
        }
    }
}

TEST(DpSeek, ParsesIndexData)
{
    Pipe p = Pipe({"=END_WITH_NEWLINE"}, {{"IDX", "CHAR", "1", "20"}, {"B", "INT", "21", "4"}, {"C", "INT", "25", "4"}, {"D", "INT", "29", "4"}},
                  {"=INDEX_FIELD IDX B C"}, "");
    ASSERT_NE(p.dpp, nullptr) << p.msgs.last();
    struct {
        const char *text;
        int fld;
        int64_t ret, result;
    } rows[] = {
        {"[3,7,9]", -1, 3, 3}, {"[3,7,9]", 0, 3, 3}, {"[3,7,9]", 1, 3, 7}, {"[3,7,9]", 2, 3, 9},
        {"[3,7,9]", 3, -1, -9}, /* D is not listed */
        {"[3]", 1, -1, -9},     {"3,7,9", -1, -1, -9}, {"[x,1]", -1, -1, -9}, {"[-1,2]", -1, -1, -9},
        {"[3,-7]", 1, -1, -9},  {"[99999999999999999999]", -1, -1, -9}, {"", -1, -1, -9},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(std::string(r.text) + " field " + std::to_string(r.fld));
        int64_t result = -9;
        EXPECT_EQ(dp_pars_indexdata(p.dpp, r.text, r.fld, &result), r.ret);
        EXPECT_EQ(result, r.result);
    }
    EXPECT_EQ(dp_pars_indexdata(p.dpp, nullptr, -1, nullptr), -1);
}

TEST(DpSeek, GoingBackOverAnUnreadableRecordLeavesThePosition)
{
    /* Length-field records; the third has a blank length, so reading it raises.
    ** Going back from the end walks over it: 1, and the position stays at
    ** the end (the next read reports the end of data). */
    Pipe p({"=MAX_RECORD_LENGTH 12"}, {{"LEN", "INT", "1", "2"}, {"ID", "CHAR", "3", "3"}}, {"=VAR_RECLEN_FIELD LEN"},
           "05R0005R01  R0205R03");
    ASSERT_NE(p.dpp, nullptr) << p.msgs.last();
    EXPECT_EQ(dp_seek_datapipe(p.dpp, 1, 1), 1);
    EXPECT_EQ(p.next_id(1), "EOF");
    /* From after the first two records, going back one works. */
    ASSERT_EQ(dp_seek_datapipe(p.dpp, 0, 2), 0);
    EXPECT_EQ(dp_seek_datapipe(p.dpp, 3, 1), 0);
    EXPECT_EQ(p.next_id(1), "R01");
}

} // namespace
