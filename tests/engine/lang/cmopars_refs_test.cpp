// Group and schedule references, names inside expressions, loan
// identifiers, old-syntax conversion and the keyword families of the
// argument binder.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmolists_min.h"
#include "support/formula_deal.h"

using testsupport::FormulaDeal;

namespace {

// Loads the text as the record and calls cm_pars_group under the deal's trap. *jump gets the
// trap's code, 0 when nothing was raised. A call that raises returns no group, so -99 comes back
// then and the result has to be read together with *jump.
int group_ref(FormulaDeal &deal, const std::string &text, int *jump)
{
    deal.set_record(text);
    int g = -99;
    *jump = deal.trapped([&] { g = cm_pars_group(deal.cmop); });
    return g;
}

TEST(GroupRefs, NumbersNamesAndTheBaseFile)
{
    FormulaDeal deal;
    int jump = 0;
    EXPECT_EQ(group_ref(deal, "\"SENIOR\"", &jump), 0); // the first group declared gets 0
    EXPECT_EQ(group_ref(deal, "\"JUNIOR\"", &jump), 1);
    // Asking again gives 0 and not 2: a name that is already declared is looked up, and no second
    // group is made for it.
    EXPECT_EQ(group_ref(deal, "\"SENIOR\"", &jump), 0);
    // Group 1 came in by its quoted name and carries this mark. The same group is the one refused
    // by its bare number below.
    EXPECT_EQ(deal.cmop->cmo_vgroupp[1]->group_named_in_base, 1);
    EXPECT_EQ(group_ref(deal, "3", &jump), 3); // a new unnamed group by number
    EXPECT_EQ(jump, 0);
    // Outside the CDU state a group declared by name can't be reached by number. The return value
    // is of no use here, so only the jump and the message are looked at.
    group_ref(deal, "1", &jump);
    EXPECT_NE(jump, 0);
    // rfind with position 0 can match only at the start, so this checks how the message begins and
    // leaves the rest of it open.
    EXPECT_EQ(deal.msg().rfind("Group with name (\"JUNIOR\") may not be accessed by group number (1)", 0), 0u);
    // The same number that was just refused is accepted once the parse state is CDU. The refusal
    // therefore depends on the state as well as on the group.
    deal.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
    EXPECT_EQ(group_ref(deal, "1", &jump), 1);
    EXPECT_EQ(jump, 0);
    group_ref(deal, "SENIOR", &jump);
    EXPECT_EQ(deal.msg().rfind("Group name must be quoted by \"\"", 0), 0u);
}

// Two steps that must come in this order: reading GROUP "OLDG" with a second argument of 1 returns
// -1 in place of a group number and stores the name in cmo_obsolete_group_names. Only after that
// does a reference to the name raise.
TEST(GroupRefs, ObsoleteNamesAreRefused)
{
    FormulaDeal deal;
    deal.set_record("GROUP \"OLDG\"");
    int g = 0;
    ASSERT_EQ(deal.trapped([&] { g = cm_pars_maybe_obsolete_group(deal.cmop, 1); }), 0);
    EXPECT_EQ(g, -1);
    ASSERT_NE(deal.cmop->cmo_obsolete_group_names, nullptr);
    EXPECT_STREQ(deal.cmop->cmo_obsolete_group_names[0], "OLDG");
    int jump = 0;
    group_ref(deal, "\"OLDG\"", &jump);
    EXPECT_NE(jump, 0);
    EXPECT_EQ(deal.msg().rfind("Group name \"OLDG\" is obsolete and can't be used", 0), 0u);
    // Text that holds no group reference gives 0 and leaves the cursor at the start, so a caller
    // can go on to try another reading of the same text.
    deal.set_record("NOTHING");
    EXPECT_EQ(cm_pars_maybe_group(deal.cmop), 0);
    EXPECT_EQ(deal.offset(), 0);
}

TEST(GroupRefs, QuotedNumberOfAGroupByVintage)
{
    // "20030102 or later": the day itself is recent (check level 10), the
    // day before is old (level 999), so at level 10 only the first warns.
    for (int64_t created : {20030102, 20030101}) {
        SCOPED_TRACE(created);
        FormulaDeal deal("", 10, {created, 20050101, false});
        // From here messages gather in deal.messages, which lets cm_pars_group run without the
        // trap and lets the test look at the warning afterwards.
        deal.collect();
        cm_setup_group(deal.cmop, 2);
        deal.set_record("\"2\"");
        cm_pars_group(deal.cmop);
        // The emptiness test has to come first: the run for 20030101 may leave no message at all,
        // and messages[0] must not be read then.
        const bool warned = !deal.messages.empty() &&
                            deal.messages[0] == "Group with number (2) may not be accessed by quoted group name (\"2\")";
        EXPECT_EQ(warned, created == 20030102);
    }
}

TEST(SchedRefs, ByNumberAndName)
{
    FormulaDeal deal;
    std::deque<SCHED> scheds(2);
    for (int i = 0; i < 2; i++) {
        // Clearing the whole record also sets sched_next to null, and that null is what ends the
        // list at the second schedule.
        memset(&scheds[i], 0, sizeof scheds[i]);
        scheds[i].sched_no = i + 1;
        snprintf(scheds[i].sched_name, sizeof scheds[i].sched_name, "S%d", i + 1);
        // Links the previous schedule to this one by address. The deque has its full size before
        // the first link is made, so the addresses stay valid.
        if (i) scheds[i - 1].sched_next = &scheds[i];
    }
    deal.cmop->cmo_vsched = &scheds[0];
    deal.cmop->cmo_nschedules = 2;
    struct Row {
        const char *text;
        int no;
        const char *msg;
    };
    // The keyword form, the bare number and the quoted name all lead to a schedule number. Only 1
    // and 2 exist, so 3 raises.
    const Row rows[] = {{"SCH 2", 2, ""}, {"2", 2, ""}, {"\"S1\"", 1, ""},
                        {"3", 0, "Referenced schedule \"3\" is not declared yet "}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        deal.set_record(r.text);
        int no = 0;
        const int jump = deal.trapped([&] { no = pars_schedno(deal.cmop); });
        if (*r.msg) {
            EXPECT_EQ(deal.msg().rfind(r.msg, 0), 0u) << deal.msg();
        } else {
            EXPECT_EQ(jump, 0) << deal.msg();
            EXPECT_EQ(no, r.no);
            // Resolving a reference also marks the schedule as referenced. Schedule numbers start
            // at 1, hence no - 1 for the index.
            EXPECT_EQ(scheds[no - 1].sched_referenced, 1);
        }
    }
    // The schedules belong to this test, and scheds is destroyed before deal because it was
    // declared later. Taking the list off first leaves no pointer to it when the deal is torn
    // down.
    deal.cmop->cmo_vsched = nullptr;
}

// cm_pars_sym_fcn returns the number of the name, puts its kind in kind and moves the cursor to
// the offset in end. An index call takes the "(" along: LIBOR_1MO is 9 characters and LIBOR_1MO(3)
// ends at 10. A function stops before it, so BLOCKNO(1) ends at 7. An unknown name gives
// SYMFCN_NONE and -1 with the cursor unmoved.
TEST(ExpressionNames, KindsAndNumbers)
{
    struct Row {
        const char *text;
        int kind, no;
        long end;
    };
    const Row rows[] = {
        {"DBAL + 1", SYMFCN_SYMBOL, 0, 4},
        {"LIBOR_1MO", SYMFCN_INDEX, 0, 9},
        {"LIBOR_1MO(3)", SYMFCN_INDEX_CALL, 0, 10},
        {"TREASURY_10YR", SYMFCN_INDEX, 8, 13},
        {"1MO_LIBOR", SYMFCN_INDEX, 0, 9},
        {"CREDIT_ENHANCEMENT(1)", SYMFCN_FUNCTION, 7, 18}, // a symbol followed by "(" is a function
        {"BLOCKNO(1)", SYMFCN_FUNCTION, 56, 7},
        {"#X", SYMFCN_VAR, 10, 2},
        {"NOSUCH", SYMFCN_NONE, -1, 0},
    };
    FormulaDeal deal;
    CMO *cmop = deal.cmop;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        deal.set_record(r.text);
        int kind = -1;
        EXPECT_EQ(cm_pars_sym_fcn(cmop, cmop->cmo_symnames, cmop->cmo_nsymnames, cmop->cmo_fcnnames,
                                  cmop->cmo_nfcnnames, &kind, 0),
                  r.no);
        EXPECT_EQ(kind, r.kind);
        EXPECT_EQ(deal.offset(), r.end);
    }
}

TEST(ExpressionNames, LoanIdentifiersAreCollectedOnce)
{
    FormulaDeal deal;
    // The second pass meets the same identifier and the count still has to be 1 afterwards. Both
    // passes look ahead past ")" and EQ, then leave the cursor at 0 for the caller.
    for (int i = 0; i < 2; i++) {
        deal.set_record(") EQ \"X123\"");
        ASSERT_EQ(deal.trapped([&] { cm_add_to_vref_loan_ids(deal.cmop); }), 0) << deal.msg();
        EXPECT_EQ(deal.offset(), 0);
    }
    ASSERT_EQ(deal.cmop->cmo_n_vref_loan_ids, 1);
    EXPECT_STREQ(deal.cmop->cmo_vref_loan_ids[0], "X123");
    // At check level 12 a LOAN("ID") that isn't compared is reported: here "+" follows the ")"
    // where EQ or NE is expected.
    FormulaDeal strict("", 12);
    strict.collect();
    strict.set_record(") + 1");
    cm_add_to_vref_loan_ids(strict.cmop);
    ASSERT_EQ(strict.messages.size(), 1u);
    EXPECT_EQ(strict.messages[0], "For deal TESTDEAL LOAN(\"ID\") must be followed by \"EQ\" or \"NE\" ");
}

TEST(OldSyntax, NamesBecomeTheirPresentForm)
{
    struct Row {
        const char *record;
        const char *rewritten;
    };
    // A replacement may be longer or shorter than the old name. RESERVE grows and pushes the rest
    // of the record to the right. SUB_LOCKOUT_RATIO has 17 characters, so "1." gets 15 blanks and
    // "* 2" stays where it was.
    const Row rows[] = {
        {"RESERVE + 1", "CREDIT_ENHANCEMENT + 1"},
        {"SUB_LOCKOUT_RATIO * 2", "1.                * 2"}, // padded to the old length
        {"COLL_P(2)", "COLL(3      ,2)"},
        {"AVG_DELINQ_1YR", "AVG_COLL(\"PMT\",0,2,12)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        FormulaDeal deal(r.record);
        const int jump = deal.trapped([&] {
            if (!strncmp(r.record, "AVG", 3)) {
                // AVG_COLL's arguments come with the collateral families: the
                // rewrite alone is looked at
                char *p = deal.cmop->cmo_pars_status.cmo_pars_recbuf;
                // The record holds nothing but the name, so its length gives the end of the token
                // to be replaced.
                char *end = p + strlen(r.record);
                cm_pars_replace_tknp(deal.cmop, p, end, conv_sym_list[8], (int)strlen(conv_sym_list[8]));
            } else {
                cm_pars_expr_pre_process(deal.cmop, nullptr, nullptr, nullptr, nullptr);
            }
        });
        EXPECT_EQ(jump, 0) << deal.msg();
        EXPECT_STREQ(deal.cmop->cmo_pars_status.cmo_pars_recbuf, r.rewritten);
        EXPECT_EQ(deal.offset(), 0); // the cursor is back at the formula's start
    }
    // the symbol and function forms of COLL_YM differ
    EXPECT_STREQ(conv_sym_list[24], "COLL(\"PREPAYPENALTY\")");
    EXPECT_STREQ(conv_fcn_list[29], "COLL(\"YM\",");
}

// The token has 6 characters and the replacement 2, so 4 blanks fill the gap and "+1" keeps its
// offset. The as-read copy has to get the same edit, or offsets in the two texts would no longer
// agree.
TEST(OldSyntax, AShorterReplacementLeavesBlanks)
{
    FormulaDeal deal("ABCDEF+1");
    char *p = deal.cmop->cmo_pars_status.cmo_pars_recbuf;
    cm_pars_replace_tknp(deal.cmop, p, p + 6, "XY", 2);
    EXPECT_STREQ(p, "XY    +1");
    EXPECT_STREQ(deal.cmop->cmo_pars_status.cmo_pars_asreadp, "XY    +1");
}

TEST(KeywordFamilies, TryModeLeavesTheTextAndRaiseModeNames)
{
    struct Row {
        const char *text;
        int family, mode;
        int result;           // -2: raised
        const char *rewritten; // the record after
    };
    // A matched keyword is overwritten in place by its number, padded to the old length with the
    // quotes counted. "NEAREST" in quotes takes 9 characters and becomes 1 and 8 blanks; "WK1"
    // takes 5 and becomes -888 and one blank. Mode 0 answers a miss with -1, mode 1 raises.
    const Row rows[] = {
        {"\"NEAREST\")", 11, 1, 11, "1        )"},
        {"\"NEARESTX\")", 11, 0, -1, "\"NEARESTX\")"}, // whole word: no match
        {"\"NEARESTX\")", 11, 1, -2, "\"NEARESTX\")"},
        {"\"REINVX\")", 8, 1, -2, "\"REINVX\")"}, // prefix: REINV, then no closing quote
        {"\"PAIDOFF\")", 125, 1, 0, "4        )"},
        {"\"WK1\")", 33, 1, 33, "-888 )"},
        {"\"XX\")", 80, 1, -2, "\"XX\")"}, // a family that comes later
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        FormulaDeal deal(r.text);
        int result = 0;
        const int jump = deal.trapped([&] { result = cm_pars_args(deal.cmop, r.family, r.mode); });
        if (r.result == -2) {
            EXPECT_NE(jump, 0);
        } else {
            EXPECT_EQ(jump, 0) << deal.msg();
            EXPECT_EQ(result, r.result);
        }
        // Checked for raised rows too: a keyword that isn't accepted has to leave the record as it
        // was.
        EXPECT_STREQ(deal.cmop->cmo_pars_status.cmo_pars_recbuf, r.rewritten);
    }
}

} // namespace

TEST(OldSyntax, AnIndexNameOrAVarIsRewrittenOnce)
{
    // A deal whose own lists do not know INDEX or SYMVAR leaves the call it
    // wrote unbound, so the scan comes back to the name inside it: that name
    // is not rewritten again (the call was nested until the record
    // overflowed) and the unconverted name is reported.
    struct Row {
        const char *text, *rewritten, *msg;
    } rows[] = {
        {"COF + 1", "INDEX(COF) + 1", "Internal error CM_PARS_EXPR_PRE_PROCESS:  old index is not converted "},
        {"#X + 1", "SYMVAR(#X) + 1", "Internal error CM_PARS_EXPR_PRE_PROCESS:  old symvar is not converted "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        FormulaDeal deal(r.text);
        const int nfcn = deal.cmop->cmo_nfcnnames;
        // With a count of 0 the INDEX( or SYMVAR( call that the rewrite has just written can't be
        // found as a function, which forces the second look at the name inside it.
        deal.cmop->cmo_nfcnnames = 0;
        const int jump = deal.trapped([&] { cm_pars_expr_pre_process(deal.cmop, nullptr, nullptr, nullptr, nullptr); });
        // Put back right after the call, so that the deal has its own count again when it is
        // destroyed.
        deal.cmop->cmo_nfcnnames = nfcn;
        EXPECT_NE(jump, 0);
        EXPECT_EQ(deal.msg(), r.msg);
        EXPECT_STREQ(deal.cmop->cmo_pars_status.cmo_pars_recbuf, r.rewritten);
    }
}
