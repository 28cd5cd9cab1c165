// Pool pipe files: opening with the keyword table and the loan-data
// families, the raw pool record of a pool's records, and the reads in file
// order, by exact search and by lower-bound seek with their filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/pooldata/poolpipe.h"
#include "support/countdown_alloc.h"
#include "support/tempdir.h"

namespace {

std::string data(const char *name) { return std::string(TEST_DATA_DIR) + "/pooldata/" + name; }

struct Sink {
    std::vector<std::string> msgs;
    int records = 0;
};

void on_msg(POOLPIPE *ppp, const char *msg) { static_cast<Sink *>(ppp->pp_user)->msgs.push_back(msg); }
void on_rec(POOLPIPE *ppp, int) { static_cast<Sink *>(ppp->pp_user)->records++; }

POOLPIPE *open_pp(const std::string &fn, Sink *sink)
{
    POOLPIPE *ppp = pp_init_poolpipe(fn.c_str(), nullptr, on_msg, sink);
    if (ppp) ppp->pp_rec_fcn = on_rec;
    return ppp;
}

int count(const RPI_ARM *a)
{
    int n = 0;
    for (; a; a = a->rpi_next) n++;
    return n;
}

// A header of CHAR fields of length 4 with the given names, and one record.
std::string file_with_fields(const std::vector<std::string> &names)
{
    // The field table is read by the header's column positions: the name
    // column is as wide as "SNAME" with its trailing underscores.
    size_t w = 5;
    for (const std::string &n : names) w = std::max(w, n.size());
    std::string s = "! POOLPIPE: test\n=END_WITH_NEWLINE\n=FORMAT\n SNAME" + std::string(w - 5, '_') + " REPTYPE LENGTH\n";
    for (const std::string &n : names) s += " " + n + std::string(w - n.size(), ' ') + " CHAR    4\n";
    s += "=END\n";
    for (size_t i = 0; i < names.size(); i++) s += "A1  ";
    return s + "\n";
}


struct Fld {
    std::string name, rep;
    int len, dec;
};

// A pool pipe file of the given fields (the table read by the header's
// column positions) and records, one cell per field: texts left-aligned,
// numbers right-aligned, each cut to its field's length.
std::string pool_file(const std::vector<Fld> &flds, const std::vector<std::vector<std::string>> &recs)
{
    size_t w = 5;
    for (const Fld &f : flds) w = std::max(w, f.name.size());
    std::string s = "! POOLPIPE: test\n=END_WITH_NEWLINE\n=FORMAT\n SNAME" + std::string(w - 5, '_') +
                    " REPTYPE_ LENGTH DECIMALS\n";
    for (const Fld &f : flds) {
        char line[256];
        snprintf(line, sizeof line, " %-*s %-8s %6d %8s\n", (int)w, f.name.c_str(), f.rep.c_str(), f.len,
                 f.dec ? std::to_string(f.dec).c_str() : "");
        s += line;
    }
    s += "=END\n";
    for (const auto &r : recs) {
        for (size_t i = 0; i < flds.size(); i++) {
            std::string c = i < r.size() ? r[i] : "";
            const size_t n = (size_t)flds[i].len;
            if (c.size() < n) c = flds[i].rep == "CHAR" ? c + std::string(n - c.size(), ' ') : std::string(n - c.size(), ' ') + c;
            s += c.substr(0, n);
        }
        s += "\n";
    }
    return s;
}

TEST(PoolPipe, KeywordTableAndMarker)
{
    EXPECT_STREQ(poolpipe_keyword_list[0], "ASSETTYPE");
    EXPECT_STREQ(poolpipe_keyword_list[PPKW_POOLNUM], "POOLNUM");
    EXPECT_EQ(PPKW_POOLNUM, 2);
    EXPECT_STREQ(poolpipe_keyword_list[127], "DEALNAME");
    EXPECT_STREQ(poolpipe_keyword_list[380], "ALTERNATE_ID");
    EXPECT_STREQ(poolpipe_keyword_list[441], "NEXTSTAGE_PAYMRESETDATE");
    EXPECT_EQ(poolpipe_keyword_list[442], nullptr);
    EXPECT_EQ(std::string(POOLPIPE_MARKER).size(), 12u);
}

// The open: the loan-data prefixes with their limits, the POOLNUM check,
// and nothing left behind by a failed open.
TEST(PoolPipe, OpenChecksLoanFieldNamesAndPoolnum)
{
    testsupport::CountdownAlloc alloc;
    {
        Sink s;
        POOLPIPE *ppp = open_pp(data("ld_40.pp"), &s);
        ASSERT_NE(ppp, nullptr);
        EXPECT_EQ(ppp->pp_has_loandata, 1); // "@LDX_" + 40 and "@LD_" alone
        EXPECT_EQ(ppp->pp_has_loanval, 1);  // "@LV_" + 100
        EXPECT_EQ(ppp->pp_fldno[PPKW_POOLNUM], 0);
        EXPECT_EQ(ppp->pp_fldno[PPKW_CURBAL], -1);
        EXPECT_TRUE(s.msgs.empty());
        pp_free_poolpipe(&ppp);
        EXPECT_EQ(ppp, nullptr);
    }
    struct Row {
        const char *file;
        std::string msg;
    } rows[] = {
        {"ldx_41.pp", "ERROR: LOANDATA field name too long (@LDX_" + std::string(41, 'D') + ")\n"},
        {"lv_101.pp", "ERROR: LOANVAL field name too long (@LV_" + std::string(101, 'V') + ")\n"},
        {"no_such_file.pp", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.file);
        Sink s;
        EXPECT_EQ(open_pp(data(r.file), &s), nullptr);
        if (r.msg.empty()) EXPECT_TRUE(s.msgs.empty());
        else ASSERT_EQ(s.msgs, std::vector<std::string>{r.msg});
        EXPECT_EQ(pp_init_poolpipe(data(r.file).c_str(), nullptr, nullptr, nullptr), nullptr); // silent
    }
    EXPECT_EQ(alloc.outstanding(), 0);
}

// The message holds the whole name, whatever its length; "@LD" names no
// family; a file without POOLNUM fails with the override-file message.
TEST(PoolPipe, LongNamesAndMissingPoolnum)
{
    testsupport::TempDir dir;
    const std::string long_name = "@LD_" + std::string(296, 'L');
    dir.write("long.pp", file_with_fields({"POOLNUM", long_name}));
    dir.write("ld3.pp", file_with_fields({"POOLNUM", "@LD"}));
    dir.write("nokey.pp", file_with_fields({"POOL_NUM"}));
    Sink s;
    EXPECT_EQ(open_pp(dir / "long.pp", &s), nullptr);
    ASSERT_EQ(s.msgs.size(), 1u);
    EXPECT_EQ(s.msgs[0], "ERROR: LOANDATA field name too long (" + long_name + ")\n");
    EXPECT_EQ(s.msgs[0].size(), 37u + 300u + 2u);

    POOLPIPE *ppp = open_pp(dir / "ld3.pp", &s);
    ASSERT_NE(ppp, nullptr);
    EXPECT_EQ(ppp->pp_has_loandata, 0);
    pp_free_poolpipe(&ppp);

    s.msgs.clear();
    EXPECT_EQ(open_pp(dir / "nokey.pp", &s), nullptr);
    EXPECT_EQ(s.msgs, std::vector<std::string>{"ERROR: POOLNUM field missing in override file"});

    // Keywords match the record file's short names exactly; the record-file
    // layer keeps short names in upper case, so a key field written
    // "poolnum" in the header reaches the table as POOLNUM.
    ppp = open_pp(data("lower_key.pp"), &s);
    ASSERT_NE(ppp, nullptr);
    EXPECT_EQ(ppp->pp_fldno[PPKW_POOLNUM], 0);
    pp_free_poolpipe(&ppp);
}

TEST(PoolPipe, FreeingAChainClearsTheHead)
{
    testsupport::CountdownAlloc alloc;
    Sink s;
    POOLPIPE *head = open_pp(data("pools.pp"), &s);
    ASSERT_NE(head, nullptr);
    head->pp_next = open_pp(data("pools.pp"), &s);
    head->pp_next->pp_next = open_pp(data("ld_40.pp"), &s);
    char key[8];
    EXPECT_EQ(pp_read_one_pool(head, key, sizeof key, 0), 0); // lists and loan rows to free
    pp_free_poolpipe(&head);
    EXPECT_EQ(head, nullptr);
    pp_free_poolpipe(&head);
    pp_free_poolpipe(nullptr);
    EXPECT_EQ(alloc.outstanding(), 0);
}

// How the three records of A1 add up (one pool of the fixture).
TEST(PoolPipe, RecordsOfAPoolAddUp)
{
    Sink s;
    POOLPIPE *ppp = open_pp(data("pools.pp"), &s);
    ASSERT_NE(ppp, nullptr);
    char key[8] = "";
    ASSERT_EQ(pp_read_one_pool(ppp, key, sizeof key, 0), 0);
    const RPI *r = ppp->pp_rpip;
    EXPECT_STREQ(key, "A1");
    EXPECT_STREQ(r->rpi_poolnum, "A1");
    EXPECT_EQ(s.records, 3);
    EXPECT_EQ(r->rpi_curbal, 5000.0);              // second record's value; the third is empty
    EXPECT_STREQ(r->rpi_pooltype, "FIXED30YEARCONVENTIO"); // 25 characters cut to 20
    EXPECT_STREQ(r->rpi_dealname, "DEAL2");         // last non-empty value
    EXPECT_EQ(r->rpi_cmxcode, 'M');
    EXPECT_EQ(r->rpi_sl_units, 12.0);               // an INT field
    EXPECT_EQ(r->rpi_subst_absmonth, 2020 * 12);    // 1 January 2020
    EXPECT_EQ(r->rpi_origbal, -1e29);               // not in the file
    EXPECT_EQ(r->rpi_curwam, -32761);
    // ARM stages from start months 0, 13, 25, in file order.
    ASSERT_EQ(count(r->rpi_arm_list), 3);
    EXPECT_EQ(r->rpi_arm_list->rpi_margin, 2.5);
    EXPECT_EQ(r->rpi_arm_list->rpi_next->rpi_arm_stage_start_mo, 13);
    EXPECT_EQ(r->rpi_arm_list->rpi_next->rpi_next->rpi_arm_stage_start_mo, 25);
    EXPECT_EQ(r->rpi_arm_list->rpi_next->rpi_next->rpi_margin, 3.5);
    // Income items in reverse order of first appearance.
    ASSERT_NE(r->rpi_wb_income_list, nullptr);
    EXPECT_STREQ(r->rpi_wb_income_list->rpi_wb_income_name, "FEES");
    ASSERT_NE(r->rpi_wb_income_list->rpi_next, nullptr);
    EXPECT_STREQ(r->rpi_wb_income_list->rpi_next->rpi_wb_income_name, "RENT");
    EXPECT_EQ(r->rpi_wb_income_list->rpi_next->rpi_next, nullptr);
    // One loan-data row per record (the file has a "@LV_" field).
    int rows = 0;
    for (const RPI_LOANDATA *l = r->rpi_loandata; l; l = l->rpi_next) rows++;
    EXPECT_EQ(rows, 3);

    // A2 is a later pool: nothing of A1 survives; ARMFLAG 0 makes no stage.
    ASSERT_EQ(pp_read_one_pool(ppp, key, sizeof key, 0), 0);
    EXPECT_STREQ(key, "A2");
    EXPECT_EQ(r->rpi_curbal, 2000.0);
    EXPECT_EQ(r->rpi_arm_list, nullptr);
    EXPECT_EQ(r->rpi_wb_income_list, nullptr);
    EXPECT_EQ(r->rpi_sl_units, -32761.0);
    EXPECT_EQ(r->rpi_subst_absmonth, 2020 * 12 + 11); // 1 December 2020
    EXPECT_EQ(pp_read_one_pool(ppp, key, sizeof key, 0), 1);
    EXPECT_TRUE(s.msgs.empty());
    pp_free_poolpipe(&ppp);
}

// A file without ARMFLAG still makes one stage per pool (-32761 is not 0);
// a double keyword in an INT field is a type mismatch and stays empty.
TEST(PoolPipe, MissingArmflagAndTypeMismatch)
{
    testsupport::TempDir dir;
    dir.write("p.pp", "! POOLPIPE: t\n=END_WITH_NEWLINE\n=FORMAT\n SNAME__ REPTYPE LENGTH\n POOLNUM CHAR    4\n"
                      " CURBAL  INT     6\n=END\nA1    12\nA1    13\n");
    Sink s;
    POOLPIPE *ppp = open_pp(dir / "p.pp", &s);
    ASSERT_NE(ppp, nullptr) << s.msgs.back();
    ASSERT_EQ(pp_read_one_pool(ppp, nullptr, 0, 0), 0);
    EXPECT_EQ(count(ppp->pp_rpip->rpi_arm_list), 1);
    EXPECT_EQ(ppp->pp_rpip->rpi_arm_list->rpi_margin, -1e29);
    EXPECT_EQ(ppp->pp_rpip->rpi_curbal, -1e29);
    EXPECT_EQ(s.msgs, (std::vector<std::string>{"ERROR: DP_GET_DATAVAL: data type mismatch",
                                                "ERROR: DP_GET_DATAVAL: data type mismatch"}));
    pp_free_poolpipe(&ppp);
}

// The lists of a pool: a later record without a start month leaves only
// the first ARM stage; step-up entries, geographic rows, balloon extensions
// (month above 0) and components accumulate; a lease addressed on a later
// record without its original term holds -999; SL_UNITS declared FLOAT and
// empty is -1e29. A record with an empty POOLNUM ends the gathering.
TEST(PoolPipe, ListsOfAPool)
{
    testsupport::TempDir dir;
    dir.write("l.pp", pool_file({{"POOLNUM", "CHAR", 4, 0},
                                 {"ARMFLAG", "INT", 2, 0},
                                 {"ARM_STAGE_START_MO", "INT", 3, 0},
                                 {"STEPUP_RATE_TERM", "INT", 4, 0},
                                 {"STEPUP_RATE_VALUE", "FLOAT", 6, 2},
                                 {"WB_INCOME_NAME", "CHAR", 5, 0},
                                 {"WB_INCOME_LEASE_NUM", "INT", 3, 0},
                                 {"WB_INCOME_LEASE_ORIGTERM", "INT", 4, 0},
                                 {"GEO_STATE", "CHAR", 3, 0},
                                 {"BALLOON_EXT_MONTH", "INT", 4, 0},
                                 {"COMPNUM", "CHAR", 4, 0},
                                 {"SL_UNITS", "FLOAT", 6, 2}},
                                {{"B1", "1", "0", "12", "1.50", "RENT", "1", "120", "NY", "0", "C1", ""},
                                 {"B1", "1", "13", "24", "2.50", "RENT", "2", "", "CA", "60", "", ""},
                                 {"B1", "1", "", "", "", "", "", "", "", "", "", ""},
                                 {"", "1", "", "", "", "", "", "", "", "", "", ""}}));
    Sink s;
    POOLPIPE *ppp = open_pp(dir / "l.pp", &s);
    ASSERT_NE(ppp, nullptr) << s.msgs.back();
    char key[8];
    ASSERT_EQ(pp_read_one_pool(ppp, key, sizeof key, 0), 0);
    const RPI *r = ppp->pp_rpip;
    EXPECT_EQ(s.records, 3);
    EXPECT_EQ(count(r->rpi_arm_list), 1);
    ASSERT_NE(r->rpi_stepup_info, nullptr);
    ASSERT_EQ(r->rpi_stepup_info->rpi_stepup_n, 2);
    EXPECT_EQ(r->rpi_stepup_info->rpi_stepup_rate_term[1], 24);
    EXPECT_EQ(r->rpi_stepup_info->rpi_stepup_rate_value[0], 1.5);
    EXPECT_EQ(r->rpi_stepup_info->rpi_stepup_rate_wac_value[0], -1e29);
    ASSERT_NE(r->rpi_wb_income_list, nullptr);
    const RPI_WB_LEASE *lease = r->rpi_wb_income_list->rpi_wb_lease_list;
    ASSERT_NE(lease, nullptr);
    EXPECT_EQ(lease->rpi_wb_income_lease_num, 2); // put in front
    EXPECT_EQ(lease->rpi_wb_income_lease_origterm, -999);
    ASSERT_NE(lease->rpi_next, nullptr);
    EXPECT_EQ(lease->rpi_next->rpi_wb_income_lease_origterm, 120);
    ASSERT_NE(r->rpi_geo_list, nullptr);
    EXPECT_STREQ(r->rpi_geo_list->rpi_geo_state, "NY");
    ASSERT_NE(r->rpi_geo_list->rpi_next, nullptr);
    EXPECT_STREQ(r->rpi_geo_list->rpi_next->rpi_geo_state, "CA");
    ASSERT_NE(r->rpi_balloon_ext_list, nullptr);
    EXPECT_EQ(r->rpi_balloon_ext_list->rpi_balloon_ext_month, 60);
    EXPECT_EQ(r->rpi_balloon_ext_list->rpi_next, nullptr);
    ASSERT_NE(r->rpi_armc_list, nullptr);
    EXPECT_STREQ(r->rpi_armc_list->rpi_compnum, "C1");
    EXPECT_EQ(r->rpi_sl_units, -1e29);
    EXPECT_EQ(r->rpi_loandata, nullptr); // no loan fields
    // The record without a pool number is the next read.
    EXPECT_EQ(pp_read_one_pool(ppp, key, sizeof key, 0), 0);
    EXPECT_STREQ(key, "");
    EXPECT_TRUE(s.msgs.empty());
    pp_free_poolpipe(&ppp);
}

// The reads of pools.pp (A1: DEAL1, DEAL1, DEAL2 with ALTERNATE_ID X1, X1,
// X2; A2: DEAL2, X3), one row each: mode, key, filters, the result, the
// key buffer afterwards, the records converted and the pool a following
// mode-0 read returns.
TEST(PoolPipe, ReadsByModeAndFilter)
{
    struct Row {
        const char *what;
        int mode;
        const char *key, *deal, *prefix, *alt;
        int result;
        const char *key_after;
        int records;
        const char *next; // pool of the next mode-0 read, "" for the end
    } rows[] = {
        {"mode 1 finds A2", 1, "A2", nullptr, nullptr, nullptr, 0, "A2", 1, ""},
        {"mode 1 misses A3", 1, "A3", nullptr, nullptr, nullptr, 1, "A3", 0, nullptr},
        {"mode 1 gathers A1", 1, "A1", nullptr, nullptr, nullptr, 0, "A1", 3, "A2"},
        {"mode 2 seeks A15", 2, "A15", nullptr, nullptr, nullptr, 0, "A2", 1, ""},
        {"mode 2 seeks past the end", 2, "B", nullptr, nullptr, nullptr, 1, "B", 0, ""},
        {"exact DEAL2 reads A1's third record", 1, "A1", "DEAL2", nullptr, nullptr, 0, "A1", 1, "A2"},
        {"exact DEAL1 stops at the third", 1, "A1", "DEAL1", nullptr, nullptr, 0, "A1", 2, "A1"},
        {"exact DEAL2 with prefix DEAL", 1, "A1", "DEAL2", "DEAL", nullptr, 0, "A1", 3, "A2"},
        {"the empty prefix accepts all", 1, "A1", nullptr, "", nullptr, 0, "A1", 3, "A2"},
        {"prefix DEAL9 accepts none", 1, "A1", nullptr, "DEAL9", nullptr, 1, "A1", 0, nullptr},
        {"alternate id X2", 1, "A1", nullptr, nullptr, "X2", 0, "A1", 1, "A2"},
        {"alternate id X9", 1, "A1", nullptr, nullptr, "X9", 1, "A1", 0, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Sink s;
        POOLPIPE *ppp = open_pp(data("pools.pp"), &s);
        ASSERT_NE(ppp, nullptr);
        char key[8];
        snprintf(key, sizeof key, "%s", r.key);
        ppp->pp_dealname = r.deal;
        ppp->pp_dealname_prefix = r.prefix;
        ppp->pp_alternate_id = r.alt;
        EXPECT_EQ(pp_read_one_pool(ppp, key, sizeof key, r.mode), r.result);
        EXPECT_STREQ(key, r.key_after);
        EXPECT_EQ(s.records, r.records);
        ppp->pp_dealname = ppp->pp_dealname_prefix = ppp->pp_alternate_id = nullptr;
        if (r.next) {
            char next[8] = "";
            int rc = pp_read_one_pool(ppp, next, sizeof next, 0);
            if (*r.next) {
                EXPECT_EQ(rc, 0);
                EXPECT_STREQ(next, r.next);
            } else {
                EXPECT_EQ(rc, 1);
            }
        }
        EXPECT_TRUE(s.msgs.empty()) << s.msgs[0];
        pp_free_poolpipe(&ppp);
    }
}

// One record per read; a record without DEALNAME fails the deal filter,
// and a file without the field ignores it.
TEST(PoolPipe, OneRecordReadsAndMissingDealname)
{
    Sink s;
    POOLPIPE *ppp = open_pp(data("pools.pp"), &s);
    ASSERT_NE(ppp, nullptr);
    ppp->pp_one_record = 1;
    std::vector<std::string> keys;
    char key[8];
    while (pp_read_one_pool(ppp, key, sizeof key, 0) == 0) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"A1", "A1", "A1", "A2"}));
    pp_free_poolpipe(&ppp);

    testsupport::TempDir dir;
    dir.write("d.pp", "! POOLPIPE: t\n=END_WITH_NEWLINE\n=FORMAT\n SNAME___ REPTYPE LENGTH\n POOLNUM  CHAR    4\n"
                      " DEALNAME CHAR    6\n=END\nA1  \nA1  DEAL1\n");
    dir.write("n.pp", file_with_fields({"POOLNUM"}));
    ppp = open_pp(dir / "d.pp", &s);
    ASSERT_NE(ppp, nullptr) << s.msgs.back();
    ppp->pp_dealname = "DEAL1";
    snprintf(key, sizeof key, "A1");
    s.records = 0;
    EXPECT_EQ(pp_read_one_pool(ppp, key, sizeof key, 1), 0);
    EXPECT_EQ(s.records, 1); // the first record has no DEALNAME
    pp_free_poolpipe(&ppp);
    ppp = open_pp(dir / "n.pp", &s);
    ASSERT_NE(ppp, nullptr);
    ppp->pp_dealname = "DEAL1";
    EXPECT_EQ(pp_read_one_pool(ppp, key, sizeof key, 1), 0);
    pp_free_poolpipe(&ppp);
}

// The key buffer's capacity bounds the pool number copied into it: a pool
// number that does not fit is refused with a message, nothing converted.
TEST(PoolPipe, PoolNumberLongerThanTheKeyBufferIsRefused)
{
    Sink s;
    POOLPIPE *ppp = open_pp(data("pools.pp"), &s);
    ASSERT_NE(ppp, nullptr);
    char key[2] = "";
    EXPECT_EQ(pp_read_one_pool(ppp, key, sizeof key, 0), 1);
    EXPECT_STREQ(key, "");
    EXPECT_EQ(s.records, 0);
    EXPECT_EQ(s.msgs, std::vector<std::string>{"ERROR: POOLNUM too long for the key buffer (A1)"});
    pp_free_poolpipe(&ppp);
}

} // namespace
