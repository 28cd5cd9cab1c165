// The record dispatcher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lang/cmodeclare.h"
#include "tests/support/dispatch_fixture.h"

using dispatchtest::calls;
using dispatchtest::DispatchDeal;

namespace {

std::vector<std::string> update_rules(CMO *cmop)
{
    std::vector<std::string> v;
    for (int i = 0; cmop->cmo_update_rules && cmop->cmo_update_rules[i]; i++) v.push_back(cmop->cmo_update_rules[i]);
    return v;
}

TEST(Dispatcher, Disp1FixtureReachesNoParser)
{
    DispatchDeal deal;
    deal.start_file(dispatchtest::fixture("disp1.cdi"), CMO_PARS_CDI);
    const auto r = deal.dispatch(0);
    ASSERT_FALSE(r.raised) << r.msg;
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(deal.cmop->cmo_cdi_ctrlno, 1234);
    EXPECT_EQ(deal.cmop->cmo_cdi_created_date, 20200101);
    EXPECT_EQ(deal.cmop->cmo_cdi_modified_date, 20200102);
    EXPECT_EQ(update_rules(deal.cmop), (std::vector<std::string>{"KEEP_TRANCHE_A", "SECOND RULE LINE"}));
    ASSERT_NE(deal.cmop->cmo_child_texts, nullptr);
    EXPECT_STREQ(deal.cmop->cmo_child_texts->childtext_dealname, "CHILD1");
    EXPECT_STREQ(deal.cmop->cmo_child_texts->childtext_text, " FIRST LINE OF BLOCK \nSOME CHILD TEXT\n!\n");
    EXPECT_EQ(deal.cmop->cmo_child_texts->childtext_next, nullptr);
    EXPECT_EQ(deal.cmop->cmo_mega_is_wavg, 1);
    // The return at INTERNAL_DEAL, with the cursor at the start of that record.
    EXPECT_EQ(deal.ps()->cmo_pars_lineno, 16);
    EXPECT_EQ(deal.cursor(), 0u);
    EXPECT_STREQ(deal.ps()->cmo_pars_cursorp, "INTERNAL_DEAL");
}

TEST(Dispatcher, ErrorsNameTheirLine)
{
    struct Row {
        const char *name;
        const char *text;
        int level;
        const char *error;
    };
    const Row rows[] = {
        {"stray record", "! X\nMEGA_IS_WAVG\nBOND\n", 0,
         "Unknown CDI/CDU record. If a comment, start the record with ! Line 3"},
        {"control line on line 6", "!\n!\n!\n!\n!\n! FILECTRLNO: 99\n", 1,
         "CTRLNO record must be the first 5 record of a file"},
        {"second UPDATE_RULES", "UPDATE_RULES: A\n!\nUPDATE_RULES: B\n!\n", 0, "only one UPDATE_RULES section allowed"},
        {"CHILD name too long", "CHILD ABCDEFGHI TEXT\n!\n", 0, "identifier is too long (max length=8)"},
        {"CHILD without a name", "CHILD\n!\n", 0, "identifier is too short (min length=1)"},
        {"CDU_END without colon", "CDU_END\n", 0, "Expecting: \":\""},
        {"MERGE_INTO_CDI kind", "MERGE_INTO_CDI SOMEWHERE \"X\"\n", 0, "Not a valid keyword"},
        {"payment rules without blocks", "PAYMENT_RULES\n", 0,
         "Need at least one tranche/block before CMO Block Payment Rules "},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DispatchDeal deal;
        deal.set_level(row.level);
        deal.start_base_text(row.text);
        const auto r = deal.dispatch(0);
        ASSERT_TRUE(r.raised);
        EXPECT_NE(r.msg.find(row.error), std::string::npos) << r.msg;
    }
}

TEST(Dispatcher, ControlNumberCountsInTheFirstFiveLinesOnly)
{
    // On line 6 the record is reported (and passed over when the report is
    // skipped, at level 0); a second control line does not replace a first.
    DispatchDeal deal;
    deal.start_base_text("!\n!\n!\n!\n!\n! FILECTRLNO: 99\n");
    ASSERT_FALSE(deal.dispatch(0).raised);
    EXPECT_EQ(deal.cmop->cmo_cdi_ctrlno, 0);

    DispatchDeal first;
    first.start_base_text("! FILECTRLNO: 7\n! CTRLNO: 8\n");
    ASSERT_FALSE(first.dispatch(0).raised);
    EXPECT_EQ(first.cmop->cmo_cdi_ctrlno, 7);
}

TEST(Dispatcher, UpdateRulesKeepTwoHundredLines)
{
    std::string text = "UPDATE_RULES:\n";
    for (int i = 0; i < 200; i++) text += "RULE " + std::to_string(i) + "\n";
    DispatchDeal deal;
    deal.start_base_text(text + "!\nMASTER_TRUST\n");
    ASSERT_FALSE(deal.dispatch(0).raised);
    const auto v = update_rules(deal.cmop);
    ASSERT_EQ(v.size(), 200u);
    EXPECT_EQ(v[199], "RULE 199");
    EXPECT_EQ(deal.cmop->cmo_master_trust, 1); // the closing "!" was passed over

    DispatchDeal over;
    over.start_base_text(text + "RULE 200\n!\n");
    const auto r = over.dispatch(0);
    ASSERT_TRUE(r.raised);
    EXPECT_NE(r.msg.find("MAX_UPDATE_RULES exceeded"), std::string::npos) << r.msg;

    DispatchDeal empty;
    empty.start_base_text("UPDATE_RULES:\n!\n");
    ASSERT_FALSE(empty.dispatch(0).raised);
    ASSERT_NE(empty.cmop->cmo_update_rules, nullptr);
    EXPECT_TRUE(update_rules(empty.cmop).empty());
}

TEST(Dispatcher, ChildBlockLargerThanAWorkBufferIsKeptWhole)
{
    // 400 records of 100 characters: more than the 32,776 bytes of a work
    // buffer; the block ends at the end of the input.
    const std::string line(100, 'X');
    std::string text = "CHILD BIG\n";
    for (int i = 0; i < 400; i++) text += line + "\n";
    DispatchDeal deal;
    deal.start_base_text(text);
    ASSERT_FALSE(deal.dispatch(0).raised);
    ASSERT_NE(deal.cmop->cmo_child_texts, nullptr);
    // " " + "" + " \n" then 400 * 101 characters.
    EXPECT_EQ(strlen(deal.cmop->cmo_child_texts->childtext_text), 3u + 400u * 101u);
}

TEST(Dispatcher, ParserRowsReachTheirParser)
{
    struct Row {
        const char *text;
        int mode;
        std::vector<std::string> calls;
    };
    const std::vector<Row> rows = {
        {"TRANCHE \"A\"\n", 0, {"cm_pars_tranche"}},
        {"TRANCHE CUSIP \"A\"\n", 0, {"pars_tranche_cusips_etc"}},
        {"DEFINE #X = 1\nCLASS \"A\"\n", 0, {"cm_pars_define", "pars_class"}},
        {"DEALSTATS\nCPR 6\nSTATE X\nGENERATE_SCHEDULE\n", 0, {"cm_pars_dealstats"}},
        {"TRIGGER \"T\"\n", 0, {"cm_pars_trigger"}},
        {"TRIGGER \"T\"\n", 2, {}},
        {"DEALER \"D\"\nIRR X\n", 0, {"cm_pars_info_record", "cm_pars_irr_record"}},
        {"SCHEDULE \"S\"\nSCHEDULE \"T\"\n", 0, {"cm_pars_sched", "cm_pars_sched"}},
        // A TAX collateral section of a new deal is skipped; the CLOSING one is read.
        {"COLLATERAL TAX\n 1 2 3\nCOLLATERAL CLOSING\n 4 5 6\n", 0,
         {"cm_validate_defined_but_not_declared", "cm_pars_master_collat", "cm_create_collat_credit_pseudo_tranches",
          "cm_pars_collat", "cm_bts_ptrs_create"}},
        {"COLLATERAL\n", 2, {}},
        {"MERGE_INTO_CDI AFTER_PAYRULE \"x\"\n", 0, {"cm_addto_cmomerge"}},
        {"CDU_START:\nOUTSTANDING COLLATERAL BALANCE = 5\n", 1,
         {"cm_pars_cdu_asof_line", "OUTSTANDING COLLATERAL BALANCE"}},
        {"BLOCK 1\nBLOCK 2\n", 0, {"cm_pars_block", "cm_pars_block"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        DispatchDeal deal;
        deal.start_base_text(row.text);
        const auto r = deal.dispatch(row.mode);
        ASSERT_FALSE(r.raised) << r.msg;
        EXPECT_EQ(calls(), row.calls);
    }
}

TEST(Dispatcher, CollateralCountsOfTheLatestUpdate)
{
    DispatchDeal deal;
    deal.start_base_text("START_COLLAT: POOL_COUNT 5 WAVG 2\n");
    ASSERT_FALSE(deal.dispatch(1).raised);
    EXPECT_EQ(deal.cmop->cmo_pool_count, 5);
    EXPECT_EQ(deal.cmop->cmo_wavg_pool_count, 2);

    DispatchDeal older; // an update older than the latest keeps no counts
    older.cmop->cmo_latest_cdu_date = 20200201;
    older.cmop->cmo_pars_cdu_date = 20200101;
    older.start_base_text("START_COLLAT: POOL_COUNT 5\n");
    ASSERT_FALSE(older.dispatch(1).raised);
    EXPECT_EQ(older.cmop->cmo_pool_count, 0);
}

// An update file of version 9 or later brings its AS OF information with
// its update-start record: the record clears the mark that the update-file
// reader set for it.
TEST(Dispatcher, UpdateStartClearsTheAsOfMark)
{
    DispatchDeal deal;
    deal.cmop->cmo_cdu_asof_mark = 1;
    deal.start_base_text("CDU_START:\n");
    ASSERT_FALSE(deal.dispatch(1).raised);
    EXPECT_EQ(calls(), (std::vector<std::string>{"cm_pars_cdu_asof_line"}));
    EXPECT_EQ(deal.cmop->cmo_cdu_asof_mark, 0);
}

// A deal with CLASS records must say how its classes cross over before its
// payment rules; the check is an extended one (level 12), made at the first
// rules record.
TEST(Dispatcher, ClassesWithoutCrossoverAreReportedAtTheRules)
{
    const std::string records = "! TRANCHE \"A\" FIX_SEN\n   Block $ 1000000 at 5 Delay 24 Next 20200225\n"
                                "! TRANCHE \"B\" FIX_SEN\n   Block $ 1000000 at 5 Delay 24 Next 20200225\n"
                                "! CLASS \"CA\" = \"A\"\n";
    struct Row {
        const char *what;
        const char *text; // read by the dispatcher after the records
        int level;
        bool reported;
    } rows[] = {
        {"no crossover, extended checks", "! CMO Block Payment Rules\n", 12, true},
        {"no crossover, below extended checks", "! CMO Block Payment Rules\n", 11, false},
        {"crossover first", "! CROSSOVER DATE 0\n! CMO Block Payment Rules\n", 12, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        DispatchDeal d(false);
        d.start_base_text(records);
        const auto loaded = d.dispatch(0);
        ASSERT_FALSE(loaded.raised) << loaded.msg;
        d.set_level(r.level);
        d.start_base_text(r.text);
        const auto ruled = d.dispatch(0);
        const bool reported = ruled.raised && ruled.msg.find("missing CROSSOVER ... statement") != std::string::npos;
        EXPECT_EQ(reported, r.reported) << ruled.msg;
    }
}

// At the base file's COLLATERAL record each trigger's value triples are
// completed: an ORIG value not given is 0 for a value without formula and 1
// for the trigger value, a START value not given is the ORIG one, and the
// current value is the ORIG one while the latest update is the issue's.
TEST(Dispatcher, TriggerValuesAreCompletedAtTheCollateral)
{
    struct Row {
        const char *trigger;
        int64_t latest_cdu; // the issue update is 20200101
        double test[3], target[3], trig[3]; // orig, start, current
    } rows[] = {
        {"TRIGGER \"T\" TESTVAL (1); ORIG_TESTVAL 0.5\n", 20200101, {0.5, 0.5, 0.5}, {0, 0, 0}, {1, 1, 1}},
        {"TRIGGER \"T\" TESTVAL (1); ORIG_TESTVAL 0.5 START_TESTVAL 0.25 START_TARGETVAL 3\n", 20200101,
         {0.5, 0.25, 0.5}, {0, 3, 0}, {1, 1, 1}},
        // A later latest update keeps the current values as read.
        {"TRIGGER \"T\" TESTVAL (1); ORIG_TESTVAL 0.5 START_TESTVAL 0.25\n", 20200601,
         {0.5, 0.25, 0.25}, {0, 0, CMO_VALUE_NA}, {1, 1, CMO_VALUE_NA}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.trigger);
        DispatchDeal d(false);
        d.cmop->cmo_issue_cdu_date = 20200101;
        d.cmop->cmo_latest_cdu_date = r.latest_cdu;
        d.start_base_text(r.trigger);
        const auto read = d.dispatch(0);
        ASSERT_FALSE(read.raised) << read.msg;
        {
            // The collateral's own readers stand behind doubles.
            testsupport::NestedHook<CMO_ROW_DOUBLE_FCN, cm_pars_row_double> doubles(dispatchtest::record_call);
            d.start_base_text("COLLATERAL\n");
            const auto r2 = d.dispatch(0);
            ASSERT_FALSE(r2.raised) << r2.msg;
        }
        const TRIGGER *t = d.cmop->cmo_first_trigp;
        ASSERT_NE(t, nullptr);
        const TRIG_VALUE *values[] = {&t->trig_testval, &t->trig_targetval, &t->trig_trigval};
        const double *want[] = {r.test, r.target, r.trig};
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(values[i]->trigval_orig, want[i][0]);
            EXPECT_EQ(values[i]->trigval_start, want[i][1]);
            EXPECT_EQ(values[i]->trigval_cur, want[i][2]);
        }
    }
}

// The system variable of independent groups may be read once a CROSSOVER
// record has been read (or the payment rules have started).
TEST(Dispatcher, SingleGroupVariableMayFollowTheCrossover)
{
    const char *const kRefused = "#_PARSE_ONLY_FOR_SINGLE_INDEPENDENT_GROUP can only be accessed after CROSSOVER";
    struct Row {
        const char *text;
        bool refused;
    } rows[] = {
        {"IFDEF #_PARSE_ONLY_FOR_SINGLE_INDEPENDENT_GROUP\n", true},
        {"! CROSSOVER DATE 0\nIFDEF #_PARSE_ONLY_FOR_SINGLE_INDEPENDENT_GROUP\n", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        DispatchDeal d(false);
        d.set_level(10);
        std::string requested = "A";
        d.cmop->cmo_parse_only_tranches = requested.data();
        d.start_base_text(r.text);
        const auto got = d.dispatch(0);
        d.cmop->cmo_parse_only_tranches = nullptr;
        EXPECT_EQ(got.raised && got.msg.find(kRefused) != std::string::npos, r.refused) << got.msg;
    }
}

TEST(Dispatcher, CurrentStateGateSkipsOlderUpdates)
{
    DispatchDeal deal;
    deal.cmop->cmo_state_cdu_date = 20200201;
    deal.cmop->cmo_pars_cdu_date = 20200101;
    deal.start_base_text("DEALSTATS\nFLASH\nMISCVARS\nCLASS \"C\"\n");
    ASSERT_FALSE(deal.dispatch(1).raised);
    EXPECT_EQ(calls(), (std::vector<std::string>{"pars_class"}));
    EXPECT_EQ(deal.cmop->cmo_cdu_quality, 0);

    DispatchDeal open;
    open.cmop->cmo_state_cdu_date = 20200101;
    open.cmop->cmo_pars_cdu_date = 20200101;
    open.start_base_text("DEALSTATS\nFLASH\n");
    ASSERT_FALSE(open.dispatch(1).raised);
    EXPECT_EQ(calls(), (std::vector<std::string>{"cm_pars_dealstats"}));
    EXPECT_EQ(open.cmop->cmo_cdu_quality, 2);
}

TEST(Dispatcher, InternalIndexSectionOfADealWithoutItIsReadOver)
{
    // No DEFINE IDXFILE USE_INTERNAL_IDX_INFO: the section's lines are
    // skipped up to the "!" line, unread.
    DispatchDeal deal(false);
    deal.start_base_text("! HEADER\nINTERNAL_IDX_INFO\nNO_SUCH_INDEX(\"A\") ASOF 20100301 [1] 5.0\n!\n");
    const auto r = deal.dispatch(0);
    EXPECT_FALSE(r.raised) << r.msg;
    EXPECT_EQ(deal.cmop->cmo_use_internal_idx_info, 0);
}

TEST(Dispatcher, LoopHeadRule)
{
    // An empty record at hand: mode 3 returns, the other modes read on.
    DispatchDeal merge;
    merge.start_base_text("MEGA_IS_WAVG\n");
    merge.set_record("", 0);
    ASSERT_FALSE(merge.trapped([&] { cm_pars_cdiu_events(merge.cmop, 3, 0); }).raised);
    EXPECT_EQ(merge.cmop->cmo_mega_is_wavg, 0);

    DispatchDeal base;
    base.start_base_text("MEGA_IS_WAVG\n");
    base.set_record("", 0);
    ASSERT_FALSE(base.trapped([&] { cm_pars_cdiu_events(base.cmop, 0, 0); }).raised);
    EXPECT_EQ(base.cmop->cmo_mega_is_wavg, 1);

    // A record consumed to its end returns at once, in every mode.
    DispatchDeal consumed;
    consumed.start_base_text("MEGA_IS_WAVG\n");
    consumed.set_record("TRANCHE \"A\"", 11);
    ASSERT_FALSE(consumed.trapped([&] { cm_pars_cdiu_events(consumed.cmop, 0, 0); }).raised);
    EXPECT_EQ(consumed.cmop->cmo_mega_is_wavg, 0);
}

TEST(Dispatcher, StopRecordsAndTheEndOfInput)
{
    DispatchDeal empty;
    empty.start_base_text("");
    EXPECT_FALSE(empty.dispatch(0).raised);

    DispatchDeal comments;
    comments.start_base_text("! ONE\n!0 TRANCHE\n\n   \n");
    EXPECT_FALSE(comments.dispatch(0).raised);
    EXPECT_TRUE(calls().empty());

    DispatchDeal end;
    end.start_base_text("MEGA_IS_WAVG\nCDU_END:\nMASTER_TRUST\n");
    ASSERT_FALSE(end.dispatch(1).raised);
    EXPECT_EQ(end.cmop->cmo_mega_is_wavg, 1);
    EXPECT_EQ(end.cmop->cmo_master_trust, 0);
}

} // namespace
