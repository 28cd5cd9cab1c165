// Items read through parser handles of the fixture deal TEST1: values from
// the caller's text, records of a file, the refusals, the seek and the
// word-list test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/pooldata/pool_conn.h"
#include "sys/commutil_mem.h"
#include "support/countdown_alloc.h"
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
    // A handle without a file has no archive to position on.
    EXPECT_EQ(qelm_parser(d.h, h, &pos, "CDA_POS 20200601"), nullptr);
    EXPECT_NE(d.msg().find("Attempt to read from null file pointer"), std::string::npos) << d.msg();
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
    EXPECT_EQ(qelm_parser(d.h, h, nullptr, "EXPR BOGUS"), nullptr);
    EXPECT_NE(d.msg().find("qelm_parser: parse type unknown - EXPR BOGUS"), std::string::npos) << d.msg();
    EXPECT_EQ(g_seen.calls, 3);
    // The refused EXACT left the cursor behind the token it refused ("OF").
    auto *asof = static_cast<int64_t *>(qelm_parser(d.h, h, nullptr, "DATE"));
    ASSERT_NE(asof, nullptr) << d.msg();
    EXPECT_EQ(*asof, 20200601);
    ASSERT_EQ(next_record(d.h, h), 0) << d.msg();
    EXPECT_EQ(qelm_parser_close(d.h, -1), 0);
    EXPECT_EQ(qelm_parser(d.h, h, nullptr, "NEXT"), nullptr);
}

// An error while a handle is opened goes the way of any error of a call:
// the user error callback hears it, qelm_errinfo holds it, and the open
// gives -1 (the handle asks for failure returns); no slot is taken. Here
// each of the open's allocations (the name's copy, the file's record, the
// slot's buffers) fails in turn.
int g_user_errors = 0;
void count_user_error(QELM *, ERRINFO *, CMO *) { g_user_errors++; }

TEST(ParserRead, FailedOpenIsAnErrorOfTheCall)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    qelm_set_deal_errfcn(d.h, count_user_error);
    int failed = 0;
    for (long n = 1; n < 40; n++) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        g_user_errors = 0;
        int h;
        {
            testsupport::CountdownAlloc alloc;
            alloc.fail_at(n);
            h = qelm_parser_open(d.h, fixture_cdu().c_str(), 16384, nullptr);
            if (alloc.failures() == 0) {
                ASSERT_GE(h, 0);
                EXPECT_EQ(qelm_parser_close(d.h, h), 0);
                break;
            }
        }
        failed++;
        EXPECT_EQ(h, -1);
        EXPECT_EQ(g_user_errors, 1);
        ERRINFO *ip = qelm_errinfo(d.h);
        ASSERT_NE(ip, nullptr);
        EXPECT_NE(std::string(ip->errinfo_errmsg).find("Not enough memory"), std::string::npos) << ip->errinfo_errmsg;
        // The slot is free again: the next open takes slot 0.
        const int next = qelm_parser_open(d.h, nullptr, 16384, nullptr);
        EXPECT_EQ(next, 0);
        EXPECT_EQ(qelm_parser_close(d.h, next), 0);
    }
    EXPECT_GT(failed, 0);
    qelm_set_deal_errfcn(d.h, nullptr);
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

// The pool items from the caller's text: each is read into a scratch pool
// record, its result split off and the pool freed; the caller owns the
// records handed back.
TEST(ParserRead, PoolItemsFromTheCallersText)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    const int h = qelm_parser_open(d.h, nullptr, 16384, nullptr);
    ASSERT_GE(h, 0);
    char text[] = ": 12 7  1 2.5 NA 4 5 6";
    char *pos = text;
    auto *age = static_cast<int32_t *>(qelm_parser(d.h, h, &pos, "WALA"));
    ASSERT_NE(age, nullptr) << d.msg();
    EXPECT_EQ(*age, 12);
    auto *none = static_cast<int32_t *>(qelm_parser(d.h, h, &pos, "WALA")); // no ":" before 7
    ASSERT_NE(none, nullptr) << d.msg();
    EXPECT_EQ(*none, -999);
    auto *n = static_cast<int32_t *>(qelm_parser(d.h, h, &pos, "INT"));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(*n, 7);
    auto *hist = static_cast<float *>(qelm_parser(d.h, h, &pos, "PREPHIST"));
    ASSERT_NE(hist, nullptr) << d.msg();
    const float want[6] = {1.0f, 2.5f, 99999.0f, 4.0f, 5.0f, 6.0f};
    for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(hist[i], want[i]) << i;

    char prop_text[] = "P1 OFFICE 600 CURBAL 450 STATE NY 10001";
    pos = prop_text;
    auto *prop = static_cast<CMO_PROPERTY *>(qelm_parser(d.h, h, &pos, "PROPERTY"));
    ASSERT_NE(prop, nullptr) << d.msg();
    EXPECT_STREQ(prop->prop_id, "P1");
    EXPECT_STREQ(prop->prop_type, "OFFICE");
    EXPECT_DOUBLE_EQ(prop->prop_bal, 600.0);
    EXPECT_DOUBLE_EQ(prop->prop_curbal, 450.0);
    EXPECT_STREQ(prop->prop_zip, "10001");
    cm_free_properties(cmop, &prop);

    char ym_text[] = "YM_FLAG -0.5 FOR 2 NONE";
    pos = ym_text;
    auto *ymp = static_cast<YM *>(qelm_parser(d.h, h, &pos, "CALLPROT"));
    ASSERT_NE(ymp, nullptr) << d.msg();
    EXPECT_GT(ymp->ym_nflags, 0);
    cm_free_ymp(cmop, &ymp);
    char bad_ym[] = "NOT_A_KEYWORD 1";
    pos = bad_ym;
    EXPECT_EQ(qelm_parser(d.h, h, &pos, "CALLPROT"), nullptr);
    EXPECT_NE(d.msg().find("NOT_A_KEYWORD"), std::string::npos) << d.msg(); // no keyword: read as a schedule

    const int32_t note_pools = cmop->cmo_n_pnote_pools;
    char note_text[] = "PNOTE \"A\" N1 WL 00 7 1 500 0.5 0.5 300 300 360";
    pos = note_text;
    auto *note = static_cast<CMO_PNOTE *>(qelm_parser(d.h, h, &pos, "PNOTE"));
    ASSERT_NE(note, nullptr) << d.msg();
    EXPECT_STREQ(note->pnote_tag, "A");
    EXPECT_EQ(note->pnote_owner_pip, nullptr);
    ASSERT_NE(note->pnote_pip, nullptr);
    EXPECT_DOUBLE_EQ(note->pnote_pip->pi_origbal, 500.0);
    EXPECT_EQ(cmop->cmo_n_pnote_pools, note_pools);
    cm_free_pnotes(cmop, &note);

    // A note tied to a tranche by ASSOC_TR is the caller's: the tranche is
    // left without it (it pointed at the note the caller frees), and a read
    // that fails after the association leaves it without one too.
    TRANCHE *trp = cmop->cmo_first_trp;
    while (trp && strcmp(trp->t_name, "A") != 0) trp = trp->t_next;
    ASSERT_NE(trp, nullptr);
    ASSERT_EQ(trp->t_pnotep, nullptr);
    const int32_t assoc = cmop->cmo_n_pnote_tranche_assoc;
    std::string assoc_text = std::string("PNOTE \"B\" ASSOC_TR \"") + trp->t_name + "\" N2 WL 00 7 1 500 0.5 0.5 300 300 360";
    pos = assoc_text.data();
    note = static_cast<CMO_PNOTE *>(qelm_parser(d.h, h, &pos, "PNOTE"));
    ASSERT_NE(note, nullptr) << d.msg();
    EXPECT_EQ(note->pnote_trno, trp->t_trancheno);
    EXPECT_EQ(trp->t_pnotep, nullptr);
    EXPECT_EQ(cmop->cmo_n_pnote_tranche_assoc, assoc);
    cm_free_pnotes(cmop, &note);
    std::string bad_text = std::string("PNOTE \"C\" ASSOC_TR \"") + trp->t_name + "\" N3 WL 00 7 1 NOT_A_NUMBER";
    pos = bad_text.data();
    EXPECT_EQ(qelm_parser(d.h, h, &pos, "PNOTE"), nullptr);
    EXPECT_EQ(trp->t_pnotep, nullptr);
    EXPECT_EQ(cmop->cmo_n_pnote_tranche_assoc, assoc);
    EXPECT_EQ(qelm_parser_close(d.h, h), 0);
}

// Written case, formulas parsed, evaluated and freed through the request block.
TEST(ParserRead, CaseStringsAndFormulas)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    const int h = qelm_parser_open(d.h, nullptr, 16384, nullptr);
    ASSERT_GE(h, 0);
    char text[] = " \"Mixed Case\" plain (1 + 2) * 3, 9";
    char *pos = text;
    auto *s = static_cast<char *>(qelm_parser(d.h, h, &pos, "CASESTR"));
    ASSERT_NE(s, nullptr) << d.msg();
    EXPECT_STREQ(s, "Mixed Case");
    norvasys_free(s, 0, &d.h->qelm_cmop->cmo_sys, nullptr);
    EXPECT_EQ(qelm_parser(d.h, h, &pos, "CASESTR"), nullptr); // no quote: nothing read
    EXPECT_NE(qelm_parser(d.h, h, &pos, "EXACT plain"), nullptr) << d.msg(); // caller's text keeps its case
    QELM_PARSER_EXPR blk{};
    snprintf(blk.qpe_request, sizeof blk.qpe_request, "EXPR PARS");
    auto *e = static_cast<char **>(qelm_parser(d.h, h, &pos, blk.qpe_request));
    ASSERT_NE(e, nullptr) << d.msg();
    blk.qpe_exprp = *e;
    ASSERT_NE(blk.qpe_exprp, nullptr);
    // The expression's end "," was consumed.
    auto *nine = static_cast<int32_t *>(qelm_parser(d.h, h, &pos, "INT"));
    ASSERT_NE(nine, nullptr) << d.msg();
    EXPECT_EQ(*nine, 9);
    snprintf(blk.qpe_request, sizeof blk.qpe_request, "EXPR EVAL");
    auto *v = static_cast<double *>(qelm_parser(d.h, h, &pos, blk.qpe_request));
    ASSERT_NE(v, nullptr) << d.msg();
    EXPECT_DOUBLE_EQ(*v, 9.0);
    EXPECT_EQ(blk.qpe_symfcn, &cmo_eval_symnames);
    EXPECT_EQ(blk.qpe_fcnfcn, &cmo_eval_userfuncs);
    snprintf(blk.qpe_request, sizeof blk.qpe_request, "EXPR FREE");
    auto *z = static_cast<int32_t *>(qelm_parser(d.h, h, &pos, blk.qpe_request));
    ASSERT_NE(z, nullptr) << d.msg();
    EXPECT_EQ(*z, 0);
    EXPECT_EQ(blk.qpe_exprp, nullptr);
    EXPECT_EQ(qelm_parser_close(d.h, h), 0);
}

// A collateral section read through a file handle becomes a list of its
// own; the deal's pools stay as they were.
TEST(ParserRead, PoolListBesideTheDealsPools)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    POOL_INFO *deal_pools = cmop->cmo_mpip;
    const int32_t npools = cmop->cmo_npools;
    const std::string path = ::testing::TempDir() + "pool_list.cdi";
    FILE *fp = fopen(path.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fputs("! pools\nM P1 WL 00 7 1 500 0.5 0.5 300 300 360\nM P2 WL 00 6 1 250 0.5 0.5 200 200 360\n", fp);
    fclose(fp);
    const int h = qelm_parser_open(d.h, path.c_str(), 16384, nullptr);
    ASSERT_GE(h, 0);
    ASSERT_EQ(next_record(d.h, h), 0) << d.msg();
    auto *list = static_cast<POOL_INFO *>(qelm_parser(d.h, h, nullptr, "POOL_LIST"));
    ASSERT_NE(list, nullptr) << d.msg();
    EXPECT_STREQ(list->pi_pnum, "P1");
    ASSERT_NE(list->pi_nextp, nullptr);
    EXPECT_STREQ(list->pi_nextp->pi_pnum, "P2");
    EXPECT_EQ(list->pi_nextp->pi_nextp, nullptr);
    EXPECT_EQ(cmop->cmo_mpip, deal_pools);
    EXPECT_EQ(cmop->cmo_npools, npools);
    while (list) {
        POOL_INFO *next = list->pi_nextp;
        cm_free_pip(cmop, &list);
        list = next;
    }
    EXPECT_EQ(qelm_parser_close(d.h, h), 0);
    remove(path.c_str());
}

} // namespace

namespace {

// CDA_POS over the archive of tests/data/cduhist (sections 1906, 1905
// EMPTY_CDU and 1904, newest first): the first section, then each older
// month in turn; a month the archive lacks answers 0.
TEST(ParserRead, CdaPosFindsTheArchiveSectionsInOrder)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    const std::string cda = std::string(TEST_DATA_DIR) + "/cduhist/cdu/history/test1.cda";
    const int h = qelm_parser_open(d.h, cda.c_str(), 16384, nullptr);
    ASSERT_GE(h, 0);
    struct Row {
        const char *request;
        int64_t want;
    } rows[] = {{"CDA_POS 0", 20190601}, {"CDA_POS 20190501", 20190501}, {"CDA_POS 20190401", 20190401},
                {"CDA_POS 20190301", 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.request);
        auto *v = static_cast<int64_t *>(qelm_parser(d.h, h, nullptr, r.request));
        ASSERT_NE(v, nullptr) << d.msg();
        EXPECT_EQ(*v, r.want);
    }
    EXPECT_EQ(qelm_parser_close(d.h, h), 0);
}

} // namespace
