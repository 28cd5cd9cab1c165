// The deal's records of the index catalogue: names and history flags of
// the 26 built-in indexes, the fall-back on the UNKNOWN index's initial
// value, and the refusals of what is not built (extended indexes,
// INDEXES.IDL).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmothread_svc.h"
#include "support/deal_text.h"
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

TEST_F(IndexCatalogue, ExtendedIndexesAndTheTableAreRefused)
{
    struct Row {
        const char *what;
        std::function<void()> call;
        const char *text;
    } rows[] = {
        {"add", [&] { cm_add_new_extended_index(cmop, "_MYIDX", nullptr, nullptr); },
         "cm_add_index_to_env_TS: extended indexes: not yet supported"},
        {"idl", [&] { cm_pars_indexes_idl_file_TS(cmop->cmo_cmoenvp, cmop); },
         "cm_pars_indexes_idl_file_TS: the INDEXES.IDL table: not yet supported"},
        {"lookup", [&] { cm_index_from_indexes_idl_file(cmop, "ABC"); },
         "cm_index_from_indexes_idl_file: the INDEXES.IDL table: not yet supported"},
        {"if needed", [&] { cm_add_new_extended_index_if_needed(cmop, 0, "ABC"); },
         "cm_add_new_extended_index_if_needed: the INDEXES.IDL table: not yet supported"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_NE(run_trapped(cmop, r.call), 0);
        EXPECT_NE(msg().find(r.text), std::string::npos) << msg();
    }
    // A full catalogue (500) names its limit.
    cmop->cmo_cmoenvp->cmoenv_last_indexno = 500;
    EXPECT_NE(run_trapped(cmop, [&] { cm_add_new_extended_index(cmop, "_X", nullptr, nullptr); }), 0);
    cmop->cmo_cmoenvp->cmoenv_last_indexno = 25;
    EXPECT_NE(msg().find("Can't add index name _X to INDEX_NAME_LIST - CMO_ABS_MAX_INDEX(500) exceeded"),
              std::string::npos)
        << msg();
}

} // namespace
