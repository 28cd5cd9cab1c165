// System variables: recognition, the suffix rule, the host's options, the
// parse-only rule and the list forms.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmodefine.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/runtime/cmothread.h"
#include "support/formula_deal.h"
#include "support/tempdir.h"

using testsupport::FormulaDeal;

namespace {

// What one question to cm_handle_possible_system_varname gave. A result of 0 means the name is not
// a system variable. The starting -1 is none of the expected results, so it shows that the call
// did not return.
struct Answer {
    int result = -1;
    int defined = 0;
    double value = 0.0;
    int jump = 0;
};

// Asks about one name under the trap. defined goes both ways: defined_in is passed in through it
// and the answer comes back in the same field, so its value before the call can change what
// happens. The field jump is 0 when nothing was raised.
Answer ask(FormulaDeal &deal, const char *name, int defined_in = 0)
{
    Answer a;
    a.defined = defined_in;
    a.jump = deal.trapped([&] { a.result = cm_handle_possible_system_varname(deal.cmop, name, nullptr, &a.defined, &a.value); });
    return a;
}

// A recognised variable that is not defined still gives the value 1.0, and a defined one may give
// 0.0, as #_PARSING_CDI does in the CDU state. So a caller has to read defined and value
// separately and can't take one for the other.
TEST(SystemVariables, Answers)
{
    struct Row {
        const char *name;
        std::function<void(CMO *)> setup;
        int result, defined;
        double value;
    };
    // For rows that need nothing beyond the deal as it was built.
    auto none = [](CMO *) {};
    // The version rows compare with the library's own 3.4E: 3.3, 3.4D and 3.4E are defined, 3.4F
    // is recognised but not defined. The mode rows show two names sharing one field: cmo_deal_mode
    // 3 defines #_WAVG_MODE, and 7 defines #_WAVG_PRECALC_MODE in its place.
    const std::vector<Row> rows = {
        {"#_CMOVER_3.4D", none, 1, 1, 1.0},
        {"#_CMOVER_3.4E", none, 1, 1, 1.0},          // the library's own version
        {"#_CMOVER_3.4F", none, 1, 0, 1.0},          // recognised, not defined
        {"#CMOVER_3.3", none, 1, 1, 1.0},
        {"#CMOVER", none, 1, 0, 1.0},                // the syntax message is level 10
        {"#_FEATURE_\"TERMLOAN\"", none, 1, 1, 1.0},
        {"#_FEATURE_\"NOSUCH\"", none, 1, 0, 1.0},
        {"#_MCDUAGG", none, 1, 0, 1.0},
        {"#_MCDUAGGX", none, 0, 0, 0.0},             // the suffix rule
        {"#_VODOZIZ_ANY", none, 1, 0, 1.0},
        {"#_WAVG_MODE", [](CMO *c) { c->cmo_deal_mode = 3; }, 1, 1, 1.0},
        {"#_WAVG_MODE", [](CMO *c) { c->cmo_deal_mode = 7; }, 1, 0, 1.0},
        {"#_WAVG_PRECALC_MODE", [](CMO *c) { c->cmo_deal_mode = 7; }, 1, 1, 1.0},
        {"#_BOND_SETTLE_DATE", [](CMO *c) { c->cmo_bond_settle_date = 20200115; }, 1, 1, 20200115.0},
        {"#_LATEST_CDU_DATE", [](CMO *c) { c->cmo_latest_cdu_date = 20210301; }, 2, 1, 20210301.0},
        {"#_PARSING_CDI", [](CMO *c) { c->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI; }, 2, 1, 1.0},
        {"#_PARSING_CDI", [](CMO *c) { c->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU; }, 2, 1, 0.0},
        {"#_PARSING_LATEST_CDU",
         [](CMO *c) {
             c->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
             // Both dates get the same value: the CDU being parsed has to be the latest one for
             // this variable to be 1.
             c->cmo_pars_cdu_date = c->cmo_latest_cdu_date = 20210301;
         },
         2, 1, 1.0},
        {"#_IS_TOPDEAL", none, 1, 1, 1.0},
        {"#_TOPDEAL_PRICING", [](CMO *c) { c->cmo_deal_mode = 1; }, 1, 1, 0.0},
        {"#_CHILD_LEVEL", none, 1, 1, 0.0},
        {"#_VCMOWRAP", [](CMO *c) { c->cmo_closing_sched_case = 11; }, 1, 1, 1.0},
        {"#_NO_CDU_FOUND", [](CMO *c) { c->cmo_latest_cdu_date = 20210301; }, 1, 1, 1.0},
        {"#_ROLLING_IRRBAL", [](CMO *c) { c->cmo_rolling_irrbal = 1; }, 1, 1, 1.0},
        {"#_PARSE_ONLY_FOR_TRANCHES_\"A\"", none, 1, 0, 1.0},  // no tranche selection
        {"#ORDINARY", none, 0, 0, 0.0},
        {"#_QELMMISC_USE_DUEBILL", none, 1, 0, 1.0},          // no options block
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The setup functions change the deal, so each row gets its own.
        FormulaDeal deal;
        // Makes the deal its own top deal, which the rows about the top deal depend on. It comes
        // before the setup, so a row could still change it.
        deal.cmop->cmo_where_is_matriarch = deal.cmop;
        row.setup(deal.cmop);
        const Answer a = ask(deal, row.name);
        EXPECT_EQ(a.jump, 0) << deal.msg();
        EXPECT_EQ(a.result, row.result);
        EXPECT_EQ(a.defined, row.defined);
        EXPECT_EQ(a.value, row.value);
    }
}

// The answer is a double even for text. cm_thread_val2str turns that number back into the string,
// so it has to be called with the same deal.
TEST(SystemVariables, TextValuesAreStringsOfTheFormulaEngine)
{
    FormulaDeal deal;
    deal.cmop->cmo_where_is_matriarch = deal.cmop;
    Answer a = ask(deal, "#_TOPDEAL_DEALNAME");
    // Stops the test when the variable is not defined, as the value would then not stand for a
    // text.
    ASSERT_EQ(a.defined, 1);
    const char *text = cm_thread_val2str(deal.cmop, a.value);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, deal.cmop->cmo_dealname);
}

TEST(SystemVariables, QelmmiscOptionsInTheirOrder)
{
    // Zeroed, so an option that is not set below reads as 0. That is why IGNORE_AGE is recognised
    // but not defined.
    QELMMISC misc{};
    misc.qelmmisc_altercollat.altc_ignore_wala = 4;
    // Worked out: 0x10C is 268 and the part kept by 0x108 is 256 + 8 = 264, the value expected
    // below. The bit worth 4 is dropped.
    misc.qelmmisc_altercollat.altc_include_prepaypenalty = 0x10C; // 0x108 of it counts
    misc.qelmmisc_alteropt.alto_keep_independent_groups = 1;
    misc.qelmmisc_alteruse.altu_indexdeps_all = 2;
    misc.qelmmisc_error_checking_level = 12;
    misc.qelmmisc_use_hist = 1000;
    struct Row {
        const char *name;
        int result, defined;
        double value;
    };
    // Defined rows give the option's own number as the value, while recognised ones that are not
    // defined give 1.0. An unknown option gives 0 throughout.
    const std::vector<Row> rows = {
        {"#_QELMMISC_IGNORE_WALA", 1, 1, 4.0},
        {"#_QELMMISC_IGNORE_AGE", 1, 0, 1.0},
        {"#_QELMMISC_INCLUDE_PREPAYPENALTY", 1, 1, 264.0},
        {"#_QELMMISC_KEEP_INDEPENDENT_GROUPS", 1, 1, 1.0},
        {"#_QELMMISC_INDEXDEPS_ALL", 1, 1, 2.0},
        {"#_QELMMISC_ERROR_CHECKING_LEVEL", 1, 1, 12.0},
        {"#_QELMMISC_USE_HIST", 1, 0, 1.0},    // 1000: recognised only
        {"#_QELMMISC_IGNORE_WALAX", 1, 1, 4.0}, // the option is a prefix of the suffix
        {"#_QELMMISC_NOSUCH", 0, 0, 0.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FormulaDeal deal;
        // All rows share one options block that belongs to the test. The deal only points to it,
        // and the pointer is taken off again before the deal is destroyed.
        deal.cmop->cmo_qelmmiscp = &misc;
        const Answer a = ask(deal, row.name);
        EXPECT_EQ(a.jump, 0) << deal.msg();
        EXPECT_EQ(a.result, row.result);
        EXPECT_EQ(a.defined, row.defined);
        EXPECT_EQ(a.value, row.value);
        deal.cmop->cmo_qelmmiscp = nullptr;
    }
}

// Each row reaches its message through a check level, a value passed in through defined, or a
// state set up first. #CMOVER shows the level at work: it raises at level 10 here, while the
// default deal of the Answers test gets an ordinary result for the same name.
TEST(SystemVariables, GradedMessages)
{
    struct Row {
        const char *name;
        // A defined_in of 1 stands for use outside IFDEF and IFNDEF: #_IS_TOPDEAL raises with it
        // and gives a plain answer with 0.
        int defined_in, level;
        std::function<void(CMO *)> setup;
        const char *msg;
    };
    auto none = [](CMO *) {};
    const std::vector<Row> rows = {
        {"#_IS_TOPDEAL", 1, 1, none, "Improper use of reserved system variable #_IS_TOPDEAL. Allowed only in IFDEF/IFNDEF context"},
        {"#_MINE", 0, 1, [](CMO *c) { c->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI; },
         "variable #_MINE: Variable names started with \"#_\" are reserved for system variables"},
        {"#_PARSING_CDIX", 0, 1, none, "unknown info \"X\" after system var \"#_PARSING_CDI\""},
        {"#_LATEST_CDU_DATE", 0, 1, none, "#_LATEST_CDU_DATE used before CALC_LATEST_CDU_DATE"},
        {"#CMOVER", 0, 10, none,
         "Incorrect syntax for \"#CMOVER xxxx\" (need \"_\" connector). Correct notation: \"#_CMOVER_xxxx\"  "},
        {"#_QELMMISC_NOSUCH", 0, 1, none, "variable #_QELMMISC_NOSUCH: unknown qelmmisc sysvar"},
        {"#_FEATURE_\"A\"_\"B\"", 0, 0, none, "line #_FEATURE_\"A\"_\"B\" has too many elements in list. Allowed only 1."},
        {"#_PARSE_ONLY_FOR_TRANCHES_\"A\"-\"B\"", 0, 0, [](CMO *c) { c->cmo_parse_only_tranches = (char *)"A"; },
         "tranche names should be in \" and separated by underscore "},
        {"#_CDI_MISSING_\"../X\"", 0, 0, none, "the deal name \"../X\" may not hold a path"},
        {"#_CDI_MISSING_\"A/B\"", 0, 0, none, "the deal name \"A/B\" may not hold a path"},
        {"#_BASE_CDU_DATE", 0, 1, none, "#_BASE_CDU_DATE used before CALC_LATEST_CDU_DATE"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The level is given when the deal is made, so it holds before the setup and the question.
        FormulaDeal deal("", row.level);
        row.setup(deal.cmop);
        const Answer a = ask(deal, row.name, row.defined_in);
        // One setup points this field at a string literal. It is cleared for all rows before the
        // deal goes away.
        deal.cmop->cmo_parse_only_tranches = nullptr;
        // Each row must raise, and the message is then searched for the expected part, wherever it
        // stands in the text.
        EXPECT_NE(a.jump, 0);
        EXPECT_NE(deal.msg().find(row.msg), std::string::npos) << deal.msg();
    }
}

TEST(SystemVariables, ParseOnlyForTranches)
{
    struct Row {
        const char *requested;
        const char *name;
        int defined;
    };
    // The variable is defined when all requested tranches are covered by the list. "a,B" is
    // covered by A, B and C, with case ignored; "A B" is not covered by A alone, because B is left
    // over. The OTHER_THAN form turns this round: a request for A fails and one for D passes.
    // Commas and blanks both separate names, and "*" is not covered by a list.
    const std::vector<Row> rows = {
        {"a,B", "#_PARSE_ONLY_FOR_TRANCHES_\"A\"_\"B\"_\"C\"", 1},
        {"A B", "#_PARSE_ONLY_FOR_TRANCHES_\"A\"", 0},
        {"A", "#_PARSE_ONLY_FOR_TRANCHES_OTHER_THAN_\"A\"", 0},
        {"D", "#_PARSE_ONLY_FOR_TRANCHES_OTHER_THAN_\"A\"", 1},
        {"*", "#_PARSE_ONLY_FOR_TRANCHES_\"A\"", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FormulaDeal deal;
        // The field takes a pointer to char that is not const, so the row's text is copied into a
        // string whose buffer can be handed over. The pointer is cleared before that string ends.
        std::string requested = row.requested;
        deal.cmop->cmo_parse_only_tranches = requested.data();
        const Answer a = ask(deal, row.name);
        deal.cmop->cmo_parse_only_tranches = nullptr;
        EXPECT_EQ(a.jump, 0) << deal.msg();
        EXPECT_EQ(a.defined, row.defined);
        // The deal also notes that such a variable took effect. The note follows defined, so a
        // variable that was merely asked about leaves it at 0.
        EXPECT_EQ(deal.cmop->cmo_used_parse_only_sysvar, row.defined);
    }
}

// The child level counts the first-parent links above the deal, also when
// the direct parent link has been moved to the top deal of the tree.
TEST(SystemVariables, ChildLevelFollowsTheFirstParents)
{
    // Static, so that two whole CMO records stay off the stack; {} sets them to zero, which leaves
    // top with no parent and ends the chain there.
    static CMO top{}, middle{};
    middle.cmo_mommy_cmop = &top;
    middle.cmo_parent_cmop = &top;
    FormulaDeal deal;
    CMO *c = deal.cmop;
    c->cmo_mommy_cmop = &middle;
    // The two links now disagree on purpose. Through cmo_mommy_cmop the way up is deal, middle,
    // top, which makes 2; through cmo_parent_cmop it would be deal, top, which makes 1. The
    // expected 2.0 shows which link is counted.
    c->cmo_parent_cmop = &top; // re-pointed to the top deal
    const Answer a = ask(deal, "#_CHILD_LEVEL");
    // Both links are cleared before the deal is destroyed, so its teardown doesn't meet records
    // that are not its own.
    c->cmo_mommy_cmop = c->cmo_parent_cmop = nullptr;
    EXPECT_EQ(a.jump, 0) << deal.msg();
    EXPECT_EQ(a.defined, 1);
    EXPECT_EQ(a.value, 2.0);
}

// The deal is read for collateral groups; groups 1 and 3 form one
// association set of COLLAT_GROUPS INDEPENDENT, group 2 another. The
// variable is defined when no requested group is independent of the first.
TEST(SystemVariables, ParseOnlyForSingleIndependentGroup)
{
    struct Row {
        const char *requested;
        bool independent_groups; // the deal has independent groups
        int defined;
    };
    const std::vector<Row> rows = {
        {"COLLAT_1,COLLAT_3", true, 1},
        {"COLLAT_3", true, 1},
        {"COLLAT_1 COLLAT_2", true, 0},  // 2 is independent of 1
        {"COLLAT_2,COLLAT_1", true, 0},  // and 1 of 2
        {"COLLAT_1 COLLAT_9", true, 0},  // no such group: the lookup fails
        {"COLLAT_1,COLLAT_3", false, 0}, // the deal is always read whole
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.requested);
        FormulaDeal deal;
        CMO *c = deal.cmop;
        // Groups 0 to 3 exist and no others, which is what makes the request for COLLAT_9 fail.
        for (int g = 0; g <= 3; g++) cm_setup_group(c, g);
        // The two association sets. Groups 1 and 3 point at the same storage, so these vectors
        // have to outlive the question and must not be resized while the groups use them.
        std::vector<int16_t> odd = {1, 3}, even = {2};
        for (int g = 1; g <= 3; g++) {
            GROUP *gp = c->cmo_vgroupp[g];
            gp->group_n_assoc = 1;
            gp->group_assoc_set = g == 2 ? even.data() : odd.data();
            gp->group_n_assoc_set = (int16_t)(g == 2 ? even.size() : odd.size());
        }
        c->cmo_indep_group_sets = 1;
        // With this at 0 the same groups and the same request no longer define the variable, as
        // the last row shows.
        c->cmo_deal_has_independent_groups = row.independent_groups ? 1 : 0;
        c->cmo_crossover_read = 1;
        std::string requested = row.requested;
        c->cmo_parse_only_tranches = requested.data();
        const Answer a = ask(deal, "#_PARSE_ONLY_FOR_SINGLE_INDEPENDENT_GROUP");
        c->cmo_parse_only_tranches = nullptr;
        // The sets live in this test's vectors, so each group gives up its pointer and its count
        // together before the deal is destroyed. Group 0 was given no set and is left out.
        for (int g = 1; g <= 3; g++) {
            c->cmo_vgroupp[g]->group_assoc_set = nullptr;
            c->cmo_vgroupp[g]->group_n_assoc_set = 0;
        }
        EXPECT_EQ(a.jump, 0) << deal.msg();
        EXPECT_EQ(a.defined, row.defined);
        EXPECT_EQ(c->cmo_used_parse_only_sysvar, row.defined);
        EXPECT_EQ(c->cmo_dealpart_status, 0); // the deal's own deal part is not made here
    }
}

// The variable is defined as soon as one of the listed deals has no base file: HAVE alone gives 0,
// HAVE together with NONE gives 1.
TEST(SystemVariables, CdiMissingTestsTheBaseFiles)
{
    testsupport::TempDir dir;
    dir.write("have.cdi", "x\n"); // the file wrappers fold names to lower case
    FormulaDeal deal;
    // The directory ends with a slash, as the base file's name is joined to it.
    std::string cdi = dir.path() + "/";
    char *saved = deal.cmop->cmo_cdi_dir;
    deal.cmop->cmo_cdi_dir = cdi.data();
    EXPECT_EQ(ask(deal, "#_CDI_MISSING_\"HAVE\"").defined, 0);
    EXPECT_EQ(ask(deal, "#_CDI_MISSING_\"HAVE\"_\"NONE\"").defined, 1);
    // The deal gets its own directory pointer back, since cdi is a local string that ends with
    // this test.
    deal.cmop->cmo_cdi_dir = saved;
}

} // namespace
