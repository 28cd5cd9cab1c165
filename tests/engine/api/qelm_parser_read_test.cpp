// Items read through parser handles of the fixture deal TEST1: values from
// the caller's text, records of a file, the refusals, the seek and the
// word-list test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "pooldata/pool_conn.h"
#include "sys/commutil_mem.h"
#include "support/thin_open.h"

namespace {

using testsupport::ThinDealOpen;

TEST(ParserRead, ItemsFromTheCallersText)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    const int h = qelm_parser_open(d.h, nullptr, 16384, nullptr);
    ASSERT_GE(h, 0);
    char text[] = " 12.5 20200315 42 REST";
    char *pos = text;
    auto *v = static_cast<double *>(qelm_parser(d.h, h, &pos, "DBL"));
    ASSERT_NE(v, nullptr) << d.msg();
    EXPECT_DOUBLE_EQ(*v, 12.5);
    auto *date = static_cast<int64_t *>(qelm_parser(d.h, h, &pos, "DATE"));
    ASSERT_NE(date, nullptr) << d.msg();
    EXPECT_EQ(*date, 20200315);
    auto *n = static_cast<int32_t *>(qelm_parser(d.h, h, &pos, "INT"));
    ASSERT_NE(n, nullptr) << d.msg();
    EXPECT_EQ(*n, 42);
    // CHECK does not consume; EXACT then does; the record's end follows.
    auto *c = static_cast<int32_t *>(qelm_parser(d.h, h, &pos, "CHECK REST"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(*c, 1);
    EXPECT_NE(qelm_parser(d.h, h, &pos, "EXACT REST"), nullptr) << d.msg();
    auto *eor = static_cast<int32_t *>(qelm_parser(d.h, h, &pos, "EOR"));
    ASSERT_NE(eor, nullptr);
    EXPECT_EQ(*eor, 1);
    // Refusals come back as null with the message.
    EXPECT_EQ(qelm_parser(d.h, h, &pos, "BOGUS 1"), nullptr);
    EXPECT_NE(d.msg().find("qelm_parser: parse type unknown - BOGUS 1"), std::string::npos) << d.msg();
    EXPECT_EQ(qelm_parser(d.h, h, &pos, "WALA"), nullptr);
    EXPECT_NE(d.msg().find("qelm_parser: WALA: not yet supported"), std::string::npos) << d.msg();
    EXPECT_EQ(qelm_parser(d.h, h, &pos, "ERRDIE stop here"), nullptr);
    EXPECT_NE(d.msg().find("stop here"), std::string::npos) << d.msg();
    // Handles not open give null quietly; a handle without a file cannot seek.
    EXPECT_EQ(qelm_parser(d.h, 10, &pos, "DBL"), nullptr);
    EXPECT_EQ(qelm_parser(d.h, h + 1, &pos, "DBL"), nullptr);
    EXPECT_EQ(qelm_parser_fseek(d.h, h, 0), -2);
    EXPECT_EQ(qelm_parser_close(d.h, h), 0);
}

std::string fixture_cdu() { return std::string(TEST_DATA_DIR) + "/thin/cdu/2006/test1.cdu"; }

int32_t next_record(QELM *h, int handle, const char *request = "NEXT")
{
    auto *r = static_cast<int32_t *>(qelm_parser(h, handle, nullptr, request));
    return r ? *r : -1;
}

// The update file's records, read one by one from the slot's own position:
// comments are records too; the last record gives 0, the next read 1.
TEST(ParserRead, RecordsOfAFile)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    const int h = qelm_parser_open(d.h, fixture_cdu().c_str(), 16384, nullptr);
    ASSERT_GE(h, 0);
    ASSERT_EQ(next_record(d.h, h), 0) << d.msg();
    auto *c = static_cast<int32_t *>(qelm_parser(d.h, h, nullptr, "CHECK !"));
    ASSERT_NE(c, nullptr) << d.msg();
    EXPECT_EQ(*c, 1);
    ASSERT_EQ(next_record(d.h, h), 0) << d.msg();
    EXPECT_NE(qelm_parser(d.h, h, nullptr, "EXACT AS"), nullptr) << d.msg();
    auto *of = static_cast<int32_t *>(qelm_parser(d.h, h, nullptr, "MAYBE OF"));
    ASSERT_NE(of, nullptr) << d.msg();
    EXPECT_EQ(*of, 1);
    auto *asof = static_cast<int64_t *>(qelm_parser(d.h, h, nullptr, "DATE"));
    ASSERT_NE(asof, nullptr) << d.msg();
    EXPECT_EQ(*asof, 20200601);
    // The fixture has 15 records (comments included); two are read.
    for (int i = 3; i <= 15; i++) ASSERT_EQ(next_record(d.h, h), 0) << "record " << i << ": " << d.msg();
    auto *last = static_cast<char *>(qelm_parser(d.h, h, nullptr, "NAME"));
    ASSERT_NE(last, nullptr) << d.msg();
    EXPECT_STREQ(last, "CDU");
    EXPECT_EQ(next_record(d.h, h), 1);
    EXPECT_EQ(qelm_parser_close(d.h, h), 0);
}

// A seek right after the open takes effect at the first read: offset 23 is
// the start of the second line (the first, "! TEST1.CDU  VERSION 8", has
// 22 characters and its newline).
TEST(ParserRead, SeekBeforeTheFirstRead)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    const int h = qelm_parser_open(d.h, fixture_cdu().c_str(), 16384, nullptr);
    ASSERT_GE(h, 0);
    EXPECT_EQ(qelm_parser_fseek(d.h, h, 23), 0);
    ASSERT_EQ(next_record(d.h, h), 0) << d.msg();
    EXPECT_NE(qelm_parser(d.h, h, nullptr, "EXACT AS OF"), nullptr) << d.msg();
    EXPECT_EQ(qelm_parser_fseek(d.h, 10, 0), 0);
    EXPECT_EQ(qelm_parser_close(d.h, -1), 0);
}

struct ErrorSeen {
    int calls = 0;
    int lineno = 0;
    int col = 0;
    std::string fname, text1;
};
ErrorSeen g_seen;

void record_error(QELM *, int lineno, int col, const char *fname, const char *t1, const char *, const char *)
{
    g_seen.calls++;
    g_seen.lineno = lineno;
    g_seen.col = col;
    g_seen.fname = fname ? fname : "";
    g_seen.text1 = t1 ? t1 : "";
}

// Refused reads on a file handle give the reader's state back to the slot:
// the error callback hears of them, the next read goes on from the same
// record, and closing every slot afterwards releases all of it.
TEST(ParserRead, RefusedReadsOnAFileHandle)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    g_seen = ErrorSeen{};
    const int h = qelm_parser_open(d.h, fixture_cdu().c_str(), 16384, record_error);
    ASSERT_GE(h, 0);
    ASSERT_EQ(next_record(d.h, h), 0) << d.msg();
    ASSERT_EQ(next_record(d.h, h), 0) << d.msg();
    EXPECT_NE(qelm_parser(d.h, h, nullptr, "EXACT AS"), nullptr) << d.msg();
    EXPECT_EQ(qelm_parser(d.h, h, nullptr, "EXACT XYZ"), nullptr);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.lineno, 2);
    EXPECT_EQ(g_seen.fname, fixture_cdu());
    EXPECT_GT(g_seen.col, 1);
    EXPECT_NE(g_seen.text1.find("XYZ"), std::string::npos) << g_seen.text1;
    EXPECT_EQ(qelm_parser(d.h, h, nullptr, "BOGUS"), nullptr);
    EXPECT_EQ(qelm_parser(d.h, h, nullptr, "PNOTE"), nullptr);
    EXPECT_NE(d.msg().find("qelm_parser: PNOTE: not yet supported"), std::string::npos) << d.msg();
    EXPECT_EQ(g_seen.calls, 3);
    // The refused EXACT left the cursor behind the token it refused ("OF").
    auto *asof = static_cast<int64_t *>(qelm_parser(d.h, h, nullptr, "DATE"));
    ASSERT_NE(asof, nullptr) << d.msg();
    EXPECT_EQ(*asof, 20200601);
    ASSERT_EQ(next_record(d.h, h), 0) << d.msg();
    EXPECT_EQ(qelm_parser_close(d.h, -1), 0);
    EXPECT_EQ(qelm_parser(d.h, h, nullptr, "NEXT"), nullptr);
}

// A handle without a file has nothing to read records from.
TEST(ParserRead, NextWithoutAFile)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    const int h = qelm_parser_open(d.h, nullptr, 16384, nullptr);
    ASSERT_GE(h, 0);
    EXPECT_EQ(qelm_parser(d.h, h, nullptr, "NEXT"), nullptr);
    EXPECT_NE(d.msg().find("Attempt to read from null file pointer"), std::string::npos) << d.msg();
    EXPECT_EQ(qelm_parser_close(d.h, -1), 0);
}

// Words, names and strings from the caller's text.
TEST(ParserRead, WordsAndStrings)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    const int h = qelm_parser_open(d.h, nullptr, 16384, nullptr);
    ASSERT_GE(h, 0);
    char text[] = "POOL_7 \"QUOTED TEXT\" 'SINGLE' DUMMY MTG 12";
    char *pos = text;
    auto *name = static_cast<char *>(qelm_parser(d.h, h, &pos, "NAME"));
    ASSERT_NE(name, nullptr) << d.msg();
    EXPECT_STREQ(name, "POOL_7");
    auto *s1 = static_cast<char *>(qelm_parser(d.h, h, &pos, "STRING"));
    ASSERT_NE(s1, nullptr) << d.msg();
    EXPECT_STREQ(s1, "QUOTED TEXT");
    auto *s2 = static_cast<char *>(qelm_parser(d.h, h, &pos, "STRING"));
    ASSERT_NE(s2, nullptr) << d.msg();
    EXPECT_STREQ(s2, "SINGLE");
    // The strings are the caller's, in the deal's memory.
    norvasys_free(s1, 0, &d.h->qelm_cmop->cmo_sys, nullptr);
    norvasys_free(s2, 0, &d.h->qelm_cmop->cmo_sys, nullptr);
    auto *idx = static_cast<int32_t *>(qelm_parser(d.h, h, &pos, "INDEX"));
    ASSERT_NE(idx, nullptr) << d.msg();
    EXPECT_EQ(*idx, -999);
    auto *agency = static_cast<int32_t *>(qelm_parser(d.h, h, &pos, "AGENCY"));
    ASSERT_NE(agency, nullptr) << d.msg();
    EXPECT_EQ(*agency, 10); // the whole-loan mortgage code
    EXPECT_EQ(qelm_parser(d.h, h, &pos, "STRING"), nullptr); // neither quote: null, no error
    EXPECT_STREQ(pos, "12");
    // A name over 100 characters is refused.
    std::string longname(101, 'N');
    char *lp = longname.data();
    EXPECT_EQ(qelm_parser(d.h, h, &lp, "NAME"), nullptr);
    EXPECT_NE(d.msg().find("identifier is too long (max length=100)"), std::string::npos) << d.msg();
    const std::string longword(201, 'W');
    EXPECT_EQ(qelm_parser(d.h, h, &pos, longword.c_str()), nullptr);
    EXPECT_NE(d.msg().find("identifier is too long (max length=200)"), std::string::npos) << d.msg();
    EXPECT_EQ(qelm_parser_close(d.h, h), 0);
}

TEST(ParserRead, TokenInString)
{
    EXPECT_EQ(token_in_str("ABC", "AB X", " ,"), 1);
    EXPECT_EQ(token_in_str("AB", "ABC", " ,"), 0);
    EXPECT_EQ(token_in_str("AB", "   ", " ,"), 0);
    EXPECT_EQ(token_in_str("AB", "", " ,"), 0);
    EXPECT_EQ(token_in_str("XY", "A,XY", " ,"), 1);
}

// The kept pool-data connection is closed and the caller's pointer cleared
// (the sanitizer build sees what it would leak).
TEST(ParserRead, PoolDataCacheIsClosed)
{
    void *conn = nullptr;
    EXPECT_EQ(qelm_free_mbspool_cache(&conn), 0);
    conn = pool_init_conn(nullptr);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(qelm_free_mbspool_cache(&conn), 0);
    EXPECT_EQ(conn, nullptr);
}

} // namespace
