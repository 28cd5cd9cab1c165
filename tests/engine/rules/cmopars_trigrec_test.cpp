// TRIGGER records read through the record dispatcher: the values they
// keep, the generated formula texts written back by update files, the
// MISCVALs and their history, and the record's errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmorecords.h"
#include "engine/rules/cmotrigger.h"
#include "formula/parseval.h"
#include "tests/support/dispatch_fixture.h"

using dispatchtest::DispatchDeal;

namespace {

// A deal whose records go through the dispatcher. An error comes back as a Raised value with a
// flag and a message instead of ending the test, so each test looks at r.raised before it relies
// on the stored trigger.
struct TrigDeal : DispatchDeal {
    TrigDeal() : DispatchDeal(false) { cm_init_cmosymbl(cmop); }
    // The checking level is set before any text is read, because graded reports, such as the one
    // for a trigger defined twice, depend on it.
    readertest::Raised read(const std::string &text, int level = 0)
    {
        set_level(level);
        start_base_text(text);
        return dispatch(0);
    }
    // The text as a latest (or older) update file of the deal read so far.
    readertest::Raised update(const std::string &text, bool latest, int level = 0)
    {
        set_level(level);
        // An update counts as the latest when its own date equals the deal's latest update date:
        // 20240101 against 20240101 for the latest, 20231201 against 20240101 for an older one.
        cmop->cmo_latest_cdu_date = 20240101;
        cmop->cmo_pars_cdu_date = latest ? 20240101 : 20231201;
        start_text(text);
        ps()->cmo_pars_state = CMO_PARS_CDU;
        return dispatch(1);
    }
    // Gives null for a name the deal does not hold; the update test relies on this to show that no
    // trigger was made.
    TRIGGER *trig(const char *name) { return cm_trigname_p(cmop, name); }
};

// Follows tmv_next from the head, so the vector shows the order of the list as well as its names.
// The move of RAW_TRIGVAL to the front can only be seen through that order.
std::vector<std::string> miscval_names(TRIGGER *t)
{
    std::vector<std::string> v;
    for (auto *m = (TRIGMISCVAL *)t->trig_miscvals; m; m = m->tmv_next) v.push_back(m->tmv_name);
    return v;
}

TEST(TriggerRecord, FillsTheTriggerFromItsKeywords)
{
    TrigDeal d;
    const auto r = d.read("TRIGGER \"DQ\" FULL_NAME \"Delinquency test\" TYPE CASHFLOW DELINQ DEFINITION \"60+ days\""
                          " IMPACT \"Lockout\" TESTVAL 0.5; TARGETVAL 0.25; TRIGVAL TRIGGER_ZEROVAL HIDIFF"
                          " ORIG_TESTVAL 0.125 DELAY_MONTH 2 STICKY_FAIL\n");
    ASSERT_FALSE(r.raised) << r.msg;
    TRIGGER *t = d.trig("DQ");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->trig_no, 1);
    EXPECT_STREQ(t->trig_full_name, "Delinquency test");
    EXPECT_STREQ(t->trig_definition, "60+ days");
    EXPECT_STREQ(t->trig_impact, "Lockout");
    EXPECT_EQ(t->trig_type, 1);
    EXPECT_EQ(t->trig_subtype, 4); // DELINQ
    EXPECT_EQ(t->trig_zeroval, 1);
    EXPECT_EQ(t->trig_delay_month, 2);
    EXPECT_EQ(t->trig_sticky_fail, 1);
    ASSERT_NE(t->trig_trigval.trigval_exprp, nullptr);
    // The keyword is written back as a call that carries the trigger's own name as its first
    // argument: HIDIFF on DQ becomes TRIGGER("DQ","HIDIFF").
    EXPECT_STREQ(t->trig_trigval.trigval_exprp, "TRIGGER(\"DQ\",\"HIDIFF\")");
    // ORIG_TESTVAL 0.125 fills the original, starting and current value and the text alike; the
    // 0.5 of TESTVAL shows up in none of them.
    EXPECT_EQ(t->trig_testval.trigval_orig, 0.125);
    EXPECT_EQ(t->trig_testval.trigval_start, 0.125);
    EXPECT_EQ(t->trig_testval.trigval_cur, 0.125);
    EXPECT_STREQ(t->trig_testval.trigval_text, "0.125");
    // TARGETVAL 0.25 alone gives no original value: without an ORIG_TARGETVAL the field stays NA.
    EXPECT_EQ(t->trig_targetval.trigval_orig, CMO_VALUE_NA);
    // STICKY_FAIL on one trigger also sets an expression on the deal itself.
    EXPECT_NE(d.cmop->cmo_sticky_fail_expr, nullptr);
}

TEST(TriggerRecord, FailPeriodsNeedsRawTrigvalFirst)
{
    {
        TrigDeal d;
        // Keywords are taken from left to right, so a RAW_TRIGVAL that follows FAIL_PERIODS in the
        // same record comes too late.
        const auto r = d.read("TRIGGER \"T\" TRIGVAL FAIL_PERIODS 3 RAW_TRIGVAL LODIFF\n");
        ASSERT_TRUE(r.raised);
        EXPECT_NE(r.msg.find("TRIGGER PASS_PERIODS/PASS_PERIODS must have MISCVAL RAW_TRIGVAL declared"),
                  std::string::npos)
            << r.msg;
    }
    TrigDeal d;
    // "A" is declared first on purpose: only then does the order of the list show that RAW_TRIGVAL
    // was moved and not just added at the end.
    const auto r = d.read("TRIGGER \"T\" MISCVAL \"A\" 1; RAW_TRIGVAL LODIFF TRIGVAL FAIL_PERIODS 3\n");
    ASSERT_FALSE(r.raised) << r.msg;
    TRIGGER *t = d.trig("T");
    ASSERT_NE(t, nullptr);
    // RAW_TRIGVAL moves to the head; the written-back text is the short form.
    EXPECT_EQ(miscval_names(t), (std::vector<std::string>{"RAW_TRIGVAL", "A"}));
    EXPECT_STREQ(t->trig_trigval.trigval_exprp, "FAIL_PERIODS 3");
    auto *raw = (TRIGMISCVAL *)t->trig_miscvals;
    EXPECT_STREQ(raw->tmv_expr, "TRIGGER(\"T\",\"LODIFF\")");
    // The history exists as soon as the trigger counts periods, with all 12 slots at NA until
    // values are given. Twelve is also the highest period count allowed.
    ASSERT_NE(raw->tmv_history, nullptr);
    for (int i = 0; i < 12; i++) EXPECT_EQ(raw->tmv_history[i], CMO_VALUE_NA) << i;
}

TEST(TriggerRecord, StartMiscvalFillsHistoryFromTheLastSlot)
{
    TrigDeal d;
    const auto r = d.read("TRIGGER \"T\" RAW_TRIGVAL (1); TRIGVAL PASS_PERIODS 2"
                          " START_MISCVAL \"RAW_TRIGVAL\" 5 [1 2 3]\n");
    ASSERT_FALSE(r.raised) << r.msg;
    auto *raw = (TRIGMISCVAL *)d.trig("T")->trig_miscvals;
    EXPECT_EQ(raw->tmv_start, 5.0);
    EXPECT_EQ(raw->tmv_val, 5.0);
    // The bracketed values run downwards from slot 11: 1 goes to 11, 2 to 10 and 3 to 9. Slot 8
    // was not given and stays NA.
    EXPECT_EQ(raw->tmv_history[11], 1.0);
    EXPECT_EQ(raw->tmv_history[10], 2.0);
    EXPECT_EQ(raw->tmv_history[9], 3.0);
    EXPECT_EQ(raw->tmv_history[8], CMO_VALUE_NA);
    EXPECT_STREQ(d.trig("T")->trig_trigval.trigval_exprp, "PASS_PERIODS 2");
}

TEST(TriggerRecord, ErrorsOfTheRecord)
{
    struct Row {
        const char *text;
        const char *error;
    };
    // The period counts 13 and 0 lie just outside the range 1 to 12. All rows run at checking
    // level 0, so these errors do not wait for a higher level.
    const Row rows[] = {
        {"TRIGGER \"T\" RAW_TRIGVAL (1); TRIGVAL FAIL_PERIODS 13\n", "TRIGGER FAIL_PERIODS must be between 1 and 12"},
        {"TRIGGER \"T\" RAW_TRIGVAL (1); TRIGVAL PASS_PERIODS 0\n", "TRIGGER PASS_PERIODS must be between 1 and 12"},
        {"TRIGGER \"T\" RAW_TRIGVAL (1); RAW_TRIGVAL (2);\n", "TRIGGER MISCVAL \"RAW_TRIGVAL\" already defined"},
        {"TRIGGER \"T\" RAW_TRIGVAL FAIL_PERIODS 2\n", "FAIL_PERIODS/PASS_PERIODS not allowed for RAW_TRIGVAL"},
        {"TRIGGER \"T\" ORIG_TESTVAL NO_CHECK 5\n",
         "\"ORIG_TESTVAL NO_CHECK val\" must be placed after \"TESTVAL (expr);\""},
        {"TRIGGER \"T\" ORIG_MISCVAL \"M\" NO_CHECK 5\n", "\"ORIG_M NO_CHECK val\" must be placed after \"M (expr);\""},
        {"TRIGGER \"T\" BOGUS 1\n", "Not a valid keyword"},
        {"TRIGGER \"T\" FULL_NAME \"open\n", "has no closing"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        // A new deal for each row keeps the trigger T of one row from being already defined in the
        // next.
        TrigDeal d;
        const auto r = d.read(row.text);
        ASSERT_TRUE(r.raised);
        EXPECT_NE(r.msg.find(row.error), std::string::npos) << r.msg;
    }
}

TEST(TriggerRecord, GradedReports)
{
    // The level decides whether a doubtful value is reported: the same START_TRIGVAL 1500 raises
    // at 12 and passes at 10.
    struct Row {
        const char *name;
        const char *text;
        int level;
        const char *error; // nullptr: not reported
    };
    // NO_CHECK given with TRIGVAL also silences the range check of a START_TRIGVAL later in the
    // record. NR and NA are accepted as markers and not measured as numbers.
    const Row rows[] = {
        {"1500 at EXTENDED", "TRIGGER \"T\" START_TRIGVAL 1500\n", 12,
         "START_TRIGVAL unreasonable (1500.000000) for TRIGGER \"T\""},
        {"1500 below EXTENDED", "TRIGGER \"T\" START_TRIGVAL 1500\n", 10, nullptr},
        {"1500 with NO_CHECK", "TRIGGER \"T\" TRIGVAL NO_CHECK FORMULA (1); START_TRIGVAL 1500\n", 12, nullptr},
        {"NR", "TRIGGER \"T\" START_TRIGVAL NR\n", 12, nullptr},
        {"NA", "TRIGGER \"T\" START_TRIGVAL NA\n", 12, nullptr},
        {"ORIG twice", "TRIGGER \"T\" ORIG_TARGETVAL 1 ORIG_TARGETVAL 2\n", 12,
         "TRIGGER \"ORIG_TARGETVAL\" already defined for trigger T"},
        {"defined twice", "TRIGGER \"T\"\nTRIGGER \"T\"\n", 1, "Trigger \"T\" defined multiple times in CDI"},
        {"same full name", "TRIGGER \"T\" FULL_NAME \"X\"\nTRIGGER \"U\" FULL_NAME \"X\"\n", 999,
         "Duplicated full name \"X\" for TRIGGERs \"T\" and \"U\""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TrigDeal d;
        const auto r = d.read(row.text, row.level);
        if (!row.error) {
            EXPECT_FALSE(r.raised) << r.msg;
            continue;
        }
        ASSERT_TRUE(r.raised);
        EXPECT_NE(r.msg.find(row.error), std::string::npos) << r.msg;
    }
}

TEST(TriggerRecord, UpdateFilesKeepStartValuesOnlyFromTheLatest)
{
    TrigDeal d;
    ASSERT_FALSE(d.read("TRIGGER \"T\" TESTVAL (1); ORIG_TESTVAL 3 START_TARGETVAL 4\n").raised);
    // The reset sets current values to NR but leaves original and starting values, so the 3 read
    // above is still there to be kept or replaced.
    cm_reset_triggers_for_update(d.cmop);
    // The pointer is used across both updates, so an update has to change the trigger in place and
    // not build a new one.
    TRIGGER *t = d.trig("T");
    EXPECT_EQ(t->trig_testval.trigval_cur, CMO_VALUE_NR); // not reported by the update yet
    // The dispatcher passes TRIGGER records of an older update by.
    ASSERT_FALSE(d.update("TRIGGER \"T\" ORIG_TRIGVAL 9\n", false).raised);
    EXPECT_EQ(t->trig_trigval.trigval_orig, CMO_VALUE_NA);
    // Read in an older update all the same, it keeps ORIG_ values only.
    d.ps()->cmo_pars_state = CMO_PARS_CDU;
    // cm_pars_trigger is called directly, so the record starts after the word TRIGGER. The dates
    // set by the older update above still hold, which is why START_TESTVAL 8 is dropped and
    // ORIG_TRIGVAL 9 stored.
    d.set_record("\"T\" START_TESTVAL 8 ORIG_TRIGVAL 9", 0);
    ASSERT_FALSE(d.trapped([&] { cm_pars_trigger(d.cmop); }).raised);
    EXPECT_EQ(t->trig_testval.trigval_start, 3.0);
    EXPECT_EQ(t->trig_trigval.trigval_orig, 9.0);
    // The latest update: starting values are kept; an unknown trigger changes nothing.
    const auto r = d.update("TRIGGER \"T\" START_TESTVAL 7 TYPE INFO\nTRIGGER \"UNKNOWN\" START_TESTVAL 8\n", true);
    ASSERT_FALSE(r.raised) << r.msg;
    // START_TESTVAL 7 replaces the starting and current value, while the original stays 3.
    // TARGETVAL is not in the update, so its current value remains NR.
    EXPECT_EQ(t->trig_testval.trigval_start, 7.0);
    EXPECT_EQ(t->trig_testval.trigval_cur, 7.0);
    EXPECT_EQ(t->trig_testval.trigval_orig, 3.0);
    EXPECT_EQ(t->trig_targetval.trigval_cur, CMO_VALUE_NR);
    EXPECT_EQ(t->trig_type, 5);
    EXPECT_EQ(d.trig("UNKNOWN"), nullptr);
}

TEST(TriggerRecord, GeneratedTextsHoldLongNames)
{
    TrigDeal d;
    // With 40 letters the generated text is 60 characters long: 8 for the call's opening, 42 for
    // the quoted name, 1 for the comma, 8 for "LOPASS" in quotes and 1 for the closing bracket.
    // None of it may be cut off.
    const std::string name(40, 'Q');
    const auto r = d.read("TRIGGER \"" + name + "\" TRIGVAL LOPASS\n");
    ASSERT_FALSE(r.raised) << r.msg;
    TRIGGER *t = d.trig(name.c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t->trig_trigval.trigval_exprp), "TRIGGER(\"" + name + "\",\"LOPASS\")");
}

} // namespace
