// The index catalogue: the deal's records of the 26 built-in indexes, the
// fall-back on the UNKNOWN index's initial value, the INDEXES.IDL table
// (fixture tests/data/index/indexes.idl) and the extended indexes up to
// the catalogue's limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmothread_svc.h"
#include "support/deal_text.h"
#include "support/tempdir.h"
#include "tests/support/deal_trap.h"

namespace {

class IndexCatalogue : public ::testing::Test {
protected:
    void SetUp() override
    {
        cmop = testsupport::new_fuzz_deal(1);
        ASSERT_NE(cmop, nullptr);
    }
    void TearDown() override { cm_free_pi_cmop(nullptr, &cmop); }
    std::string msg() const { return cmop->cmo_cmoerrp->cmoerr_msgbuf; }
    CMO *cmop = nullptr;
};

TEST_F(IndexCatalogue, DealRecordsOfTheStandardIndexes)
{
    ASSERT_EQ(run_trapped(cmop, [&] { cm_alloc_cmo_vindex_info(cmop); }), 0);
    EXPECT_EQ(cmop->cmo_cmoenvp->cmoenv_last_indexno, 25);
    ASSERT_EQ(cmop->cmo_n_index_info, 26);
    struct Row {
        int no;
        const char *name;
        int history;
    } rows[] = {{0, "LIBOR_1MO", 1}, {5, "CMT_1YR", 1}, {21, "LIBOR_10YR_SWAP", 1},
                {22, "MISC_1", 0},   {24, "MISC_3", 0},  {25, "UNKNOWN", 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.no);
        const INDEX_INFO *ip = &cmop->cmo_v_index_info[r.no];
        EXPECT_STREQ(ip->cmi_name, r.name);
        EXPECT_STREQ(ip->cmi_fullname, r.name);
        EXPECT_EQ(ip->cmi_needs_history, r.history);
        EXPECT_EQ(ip->cmi_init_value, CMO_INDEX_INIT_UNSET);
    }
    // The catalogue's rows: TYPE and the known-history date.
    const CMO_INDEXREC *recs = cmop->cmo_cmoenvp->cmoenv_index_recs;
    EXPECT_STREQ(recs[21].indexrec_kind, "S");
    EXPECT_EQ(recs[21].indexrec_start_date, 19800101);
    EXPECT_STREQ(recs[22].indexrec_kind, "DEFINED");
    EXPECT_EQ(recs[22].indexrec_start_date, 0);
    EXPECT_STREQ(recs[25].indexrec_kind, "UNKNOWN");
    // With only the standard indexes the catalogue has nothing more to give.
    cmop->cmo_accept_extended_index_list = 1;
    ASSERT_EQ(run_trapped(cmop, [&] { cm_fill_deal_extended_index_info(cmop); }), 0);
    EXPECT_EQ(cmop->cmo_n_index_info, 26);
    ASSERT_EQ(run_trapped(cmop, [&] { cm_add_indexes_idl_to_index_name_list(cmop, 1); }), 0);
    EXPECT_EQ(cmop->cmo_cmoenvp->cmoenv_last_indexno, 25);
}

TEST_F(IndexCatalogue, FallBackOnTheUnknownIndexInitialValue)
{
    // Index 25 with INITIAL INDEX 4.25: a top deal's index 3 without one
    // takes it; index 4 keeps its own 5.0; a child deal only sets the flag.
    ASSERT_EQ(run_trapped(cmop, [&] { cm_alloc_cmo_vindex_info(cmop); }), 0);
    cmop->cmo_v_index_info[25].cmi_init_value = 4.25;
    cmop->cmo_v_index_info[4].cmi_init_value = 5.0;
    ASSERT_EQ(run_trapped(cmop, [&] {
                  cm_inherit_unknown_initial_index(cmop, 3);
                  cm_inherit_unknown_initial_index(cmop, 4);
              }),
              0);
    EXPECT_EQ(cmop->cmo_v_index_info[3].cmi_init_value, 4.25);
    EXPECT_EQ(cmop->cmo_v_index_info[3].cmi_init_value_set, 1);
    EXPECT_EQ(cmop->cmo_v_index_info[3].cmi_fallback, 1);
    EXPECT_EQ(cmop->cmo_v_index_info[4].cmi_init_value, 5.0);
    EXPECT_EQ(cmop->cmo_v_index_info[4].cmi_init_value_set, 0);
    EXPECT_EQ(cmop->cmo_v_index_info[4].cmi_fallback, 1);

    CMO parent{};
    cmop->cmo_parent_cmop = &parent;
    ASSERT_EQ(run_trapped(cmop, [&] { cm_inherit_unknown_initial_index(cmop, 6); }), 0);
    cmop->cmo_parent_cmop = nullptr;
    EXPECT_EQ(cmop->cmo_v_index_info[6].cmi_init_value, CMO_INDEX_INIT_UNSET);
    EXPECT_EQ(cmop->cmo_v_index_info[6].cmi_fallback, 1);
    // A number beyond the catalogue is a bad index number.
    EXPECT_NE(run_trapped(cmop, [&] { cm_inherit_unknown_initial_index(cmop, 26); }), 0);
    EXPECT_NE(msg().find("Bad index# 26"), std::string::npos) << msg();
}

// ---- INDEXES.IDL and extended indexes ----

const std::string kIndexDir = TEST_DATA_DIR "/index/";

// Graded checks are collected and skipped; fatal errors raise.
int collect_hook(CMO *, void *ctx, int level, const char *msg)
{
    if (level == 0) return 0;
    static_cast<std::vector<std::string> *>(ctx)->push_back(msg ? msg : "");
    return 1;
}

// A deal whose CDI directory is dir, at an error-checking level, its raises
// of graded checks collected and skipped.
struct CatalogueDeal {
    explicit CatalogueDeal(const std::string &dir, int level = 0, bool extended = true)
    {
        cmop = testsupport::new_fuzz_deal(1);
        cmop->cmo_cmoerrp->cmoerr_errchk_level = level;
        cmop->cmo_accept_extended_index_list = extended ? 1 : 0;
        if (!dir.empty()) cmop->cmo_cdi_dir = norvasys_cpymalloc(dir.c_str(), &cmop->cmo_sys, nullptr);
        cmop->cmo_errdie_trap_fcn = collect_hook;
        cmop->cmo_errdie_trap_ctx = &messages;
        EXPECT_EQ(run_trapped(cmop, [&] { cm_alloc_cmo_vindex_info(cmop); }), 0);
    }
    ~CatalogueDeal() { cm_free_pi_cmop(nullptr, &cmop); }
    CMOENV *env() const { return cmop->cmo_cmoenvp; }
    const CMO_INDEXREC *idl_row(int pos) const { return static_cast<const CMO_INDEXREC *>(env()->cmoenv_index2_recs[pos]); }
    std::string msg() const { return cmop->cmo_cmoerrp->cmoerr_msgbuf; }
    CMO *cmop = nullptr;
    std::vector<std::string> messages;
};

std::string str(const char *p) { return p ? p : "(null)"; }

TEST(IndexesIdl, RowsOfTheTable)
{
    CatalogueDeal d(kIndexDir, 12);
    const std::string path = kIndexDir + "INDEXES.IDL";
    ASSERT_EQ(run_trapped(d.cmop, [&] { cm_pars_indexes_idl_file_TS(nullptr, d.cmop); }), 0) << d.msg();
    // 8 rows, one of them commented out, then 40 short rows: the file's
    // length over its record length (183) would make room for 6 only.
    ASSERT_EQ(d.env()->cmoenv_n_index2, 7 + 40);
    EXPECT_EQ(d.env()->cmoenv_index2_names[47], nullptr);
    EXPECT_STREQ(static_cast<const char *>(d.env()->cmoenv_index2_names[46]), "S40");
    struct Row {
        const char *name;
        int pos;
        const char *fullname;
        int64_t since;
        const char *estimate, *curcode, *variant;
        double spread, floor;
    } rows[] = {
        {"EURIBOR_3MO", 0, "Euro interbank offered rate, three months, as fixed at eleven", 19800101, nullptr, "EUR",
         "3M,6M", 0.1, 0.0},
        {"SOFR", 1, "Secured overnight financing rate", 0, "CMT_1YR", "USD", nullptr, 0.25, -0.5},
        {"BADDATE", 2, "History since a day that does not exist", 0, nullptr, nullptr, nullptr, 0.0, 0.0},
        {"FED_FUNDS", 6, "Federal funds", 19900101, nullptr, nullptr, "*", 0.0, 0.0},
        {"S01", 7, "S01", 0, nullptr, nullptr, nullptr, 0.0, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        int pos = -2;
        ASSERT_EQ(run_trapped(d.cmop, [&] { pos = cm_index_from_indexes_idl_file(d.cmop, r.name); }), 0);
        ASSERT_EQ(pos, r.pos);
        const CMO_INDEXREC *rp = d.idl_row(pos);
        EXPECT_EQ(str(rp->indexrec_name), r.name);
        EXPECT_EQ(str(rp->indexrec_name2), r.fullname);
        EXPECT_EQ(rp->indexrec_start_date, r.since);
        EXPECT_EQ(str(rp->indexrec_estimate), str(r.estimate));
        EXPECT_EQ(str(rp->indexrec_curcode), str(r.curcode));
        EXPECT_EQ(str(rp->indexrec_variant), str(r.variant));
        EXPECT_DOUBLE_EQ(rp->indexrec_spread, r.spread);
        EXPECT_DOUBLE_EQ(rp->indexrec_floor, r.floor);
    }
    for (const char *absent : {"RETIRED", "!RETIRED", "sofr"}) {
        int pos = 0;
        ASSERT_EQ(run_trapped(d.cmop, [&] { pos = cm_index_from_indexes_idl_file(d.cmop, absent); }), 0);
        EXPECT_EQ(pos, -1) << absent;
    }
    // The level-12 checks: the 31st of February, an ESTIMATE that names
    // MISC_1 (not in the table, not a standard number 0-21), an ESTIMATE
    // beside a known history. CMT_1YR (number 5) is a good ESTIMATE.
    EXPECT_EQ(d.messages, (std::vector<std::string>{
                              "Incorrect Known History Since date 20190231 in file " + path,
                              "Incorrect ESTIMATE reference MISC_1 for index MISCEST in file " + path,
                              "Index BOTHEST could not have both HISTORY=YES and ESTIMATE columns in file " + path,
                          }));
}

TEST(IndexesIdl, MissingFileAndMissingFields)
{
    // Missing: reported at level 12 only; no table, lookups give -1 and
    // try the file again.
    for (int level : {0, 12}) {
        SCOPED_TRACE(level);
        CatalogueDeal d(TEST_DATA_DIR "/calendar/", level);
        int pos = 0;
        ASSERT_EQ(run_trapped(d.cmop, [&] { pos = cm_index_from_indexes_idl_file(d.cmop, "SOFR"); }), 0);
        EXPECT_EQ(pos, -1);
        EXPECT_EQ(d.env()->cmoenv_index2_names, nullptr);
        ASSERT_EQ(run_trapped(d.cmop, [&] { pos = cm_index_from_indexes_idl_file(d.cmop, "SOFR"); }), 0);
        const std::string missing = "Missing or bad file: \"" TEST_DATA_DIR "/calendar/INDEXES.IDL\"";
        const std::vector<std::string> expected = level ? std::vector<std::string>{missing, missing} : std::vector<std::string>{};
        EXPECT_EQ(d.messages, expected);
    }
    // NAME, FULLNAME and HISTORY are mandatory.
    testsupport::TempDir dir;
    dir.write("indexes.idl", "=END_WITH_NEWLINE\n=SOFT_FLDPOS\n=FORMAT\n SNAME___ SPOSMARK EPOSMARK LENGTH REPTYPE\n"
                             " NAME     \"\"       \"|\"          20 CHAR\n"
                             " FULLNAME \"|\"      \"|\"          20 CHAR\n=END\nSOFR|Overnight\n");
    CatalogueDeal d(dir.path() + "/", 0);
    EXPECT_NE(run_trapped(d.cmop, [&] { cm_pars_indexes_idl_file_TS(nullptr, d.cmop); }), 0);
    EXPECT_EQ(d.msg(), "Unable to find one of the mandatory fields in file " + dir.path() + "/INDEXES.IDL");
    EXPECT_EQ(d.env()->cmoenv_index2_names, nullptr);
}

TEST(IndexCatalogueGrowth, ExtendedIndexesAndTheUnknownFallback)
{
    CatalogueDeal d(kIndexDir);
    int no = -1;
    ASSERT_EQ(run_trapped(d.cmop, [&] { no = cm_add_new_extended_index(d.cmop, "_MYIDX", "My index", nullptr); }), 0);
    EXPECT_EQ(no, 26); // the first extended index of a new environment
    ASSERT_EQ(d.cmop->cmo_n_index_info, 27);
    const INDEX_INFO *ip = &d.cmop->cmo_v_index_info[26];
    EXPECT_STREQ(ip->cmi_name, "_MYIDX");
    EXPECT_STREQ(ip->cmi_fullname, "My index");
    EXPECT_EQ(ip->cmi_init_value, CMO_INDEX_INIT_UNSET);
    EXPECT_STREQ(d.env()->cmoenv_index_recs[26].indexrec_kind, "DEFINED");
    EXPECT_EQ(cm_index_name_to_no(d.cmop, "_MYIDX", 6), 26);
    // An INDEXES.IDL index comes with its row and full name.
    ASSERT_EQ(run_trapped(d.cmop, [&] {
                  no = cm_add_new_extended_index_if_needed(d.cmop, cm_index_from_indexes_idl_file(d.cmop, "SOFR"), "SOFR");
              }),
              0);
    EXPECT_EQ(no, 27);
    EXPECT_STREQ(d.cmop->cmo_v_index_info[27].cmi_fullname, "Secured overnight financing rate");
    EXPECT_STREQ(d.env()->cmoenv_index_recs[27].indexrec_estimate, "CMT_1YR");
    EXPECT_DOUBLE_EQ(d.env()->cmoenv_index_recs[27].indexrec_floor, -0.5);
    EXPECT_EQ(static_cast<const CMO_INDEXREC *>(d.env()->cmoenv_index2_recs[1])->indexrec_in_list, 1);
    // Asked again, the catalogue's number is given back.
    ASSERT_EQ(run_trapped(d.cmop, [&] { no = cm_add_new_extended_index_if_needed(d.cmop, 1, "SOFR"); }), 0);
    EXPECT_EQ(no, 27);

    // A deal that does not accept extended indexes: the catalogue grows,
    // the deal answers 25 and its record 25 is named UNKNOWN.
    CatalogueDeal old(kIndexDir, 0, false);
    free(old.cmop->cmo_v_index_info[25].cmi_name);
    old.cmop->cmo_v_index_info[25].cmi_name = strdup("ABC");
    ASSERT_EQ(run_trapped(old.cmop, [&] { no = cm_add_new_extended_index(old.cmop, "_NEW", nullptr, nullptr); }), 0);
    EXPECT_EQ(no, 25);
    EXPECT_EQ(old.env()->cmoenv_last_indexno, 26);
    EXPECT_STREQ(old.env()->cmoenv_index_names[26], "_NEW");
    EXPECT_EQ(old.cmop->cmo_n_index_info, 26);
    EXPECT_STREQ(old.cmop->cmo_v_index_info[25].cmi_name, "UNKNOWN");
    EXPECT_STREQ(old.cmop->cmo_v_index_info[25].cmi_fullname, "UNKNOWN");
}

TEST(IndexCatalogueGrowth, FilledTo499Then500ThenRefused)
{
    CatalogueDeal d("");
    ASSERT_EQ(run_trapped(d.cmop,
                          [&] {
                              for (int i = 26; i <= 499; i++)
                                  cm_add_new_extended_index(d.cmop, ("_I" + std::to_string(i)).c_str(), nullptr, nullptr);
                          }),
              0)
        << d.msg();
    EXPECT_EQ(d.env()->cmoenv_last_indexno, 499);
    int no = -1;
    ASSERT_EQ(run_trapped(d.cmop, [&] { no = cm_add_new_extended_index(d.cmop, "_I500", nullptr, nullptr); }), 0);
    EXPECT_EQ(no, 500);
    // Room for the highest number plus 2: the name list ends in an empty entry.
    EXPECT_GE(d.env()->cmoenv_index_names_cap, 502);
    EXPECT_GE(d.env()->cmoenv_index_recs_cap, 502);
    EXPECT_EQ(d.env()->cmoenv_index_names[501], nullptr);
    EXPECT_EQ(d.cmop->cmo_n_index_info, 501);
    EXPECT_STREQ(d.cmop->cmo_v_index_info[500].cmi_name, "_I500");
    EXPECT_NE(run_trapped(d.cmop, [&] { cm_add_new_extended_index(d.cmop, "_I501", nullptr, nullptr); }), 0);
    EXPECT_EQ(d.msg(), "Can't add index name _I501 to INDEX_NAME_LIST - CMO_ABS_MAX_INDEX(500) exceeded");
    EXPECT_EQ(d.env()->cmoenv_last_indexno, 500);
}

TEST(IndexCatalogueGrowth, TheWholeTableAddsEachNameOnce)
{
    // LIBOR_1MO is listed in INDEXES.IDL too: it keeps number 0 in the
    // hash and in the name list, whatever the skip flag says.
    CatalogueDeal d(kIndexDir);
    for (int skip : {0, 1}) {
        SCOPED_TRACE(skip);
        ASSERT_EQ(run_trapped(d.cmop, [&] {
                      cm_pars_indexes_idl_file_TS(nullptr, d.cmop);
                      cm_add_indexes_idl_to_index_name_list(d.cmop, skip);
                  }),
                  0);
        EXPECT_EQ(d.env()->cmoenv_last_indexno, 25 + 46); // 47 rows, LIBOR_1MO known
        EXPECT_EQ(cm_index_name_to_no(d.cmop, "LIBOR_1MO", 9), 0);
        int hits = 0;
        for (int i = 0; i <= d.env()->cmoenv_last_indexno; i++) hits += !strcmp(d.env()->cmoenv_index_names[i], "LIBOR_1MO");
        EXPECT_EQ(hits, 1);
        EXPECT_EQ(cm_index_name_to_no(d.cmop, "EURIBOR_3MO", 11), 26);
        EXPECT_STREQ(d.env()->cmoenv_index_names[26], "EURIBOR_3MO");
        EXPECT_STREQ(d.env()->cmoenv_index_recs[26].indexrec_kind, "S");
    }
}

} // namespace
