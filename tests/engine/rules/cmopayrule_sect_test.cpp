// The payment-rules section reader and the statement parser, on a deal with
// tranche A (one block), tranche B (two blocks) and the classes ROOT,
// SENIOR and SUB, reading deal text from memory through the ordinary
// record reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "engine/accounting/cmoacct.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/records/cmoexpense.h"
#include "engine/lang/cmopars.h"
#include "engine/rules/cmopayrule.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmorelease.h"
#include "support/deal_record.h"
#include "tests/support/payrule_deal.h"
#include "support/deal_text.h"

namespace {

// A file that cannot be opened yields an empty string and no error here, so a test that depends on
// the fixture has to check for emptiness itself.
std::string read_fixture(const std::string &name)
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/payrules/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The deal holds plain pointers into set and classes, which belong to this struct. Members are
// destroyed in reverse order of declaration, so both are gone before deal's own destructor runs;
// the destructor body below must therefore unhook them first. Keep deal as the first member.
struct RulesDeal {
    explicit RulesDeal(int level = 0) : deal("", level)
    {
        CMO *c = deal.cmop;
        payruletest::setup_rules_deal(c, set, classes);
        // Groups 0 and 1 are what most tests here need: 0 for rules outside any group section, 1
        // for START_GROUP_RULES: 1. A test that needs deeper groups sets them up itself.
        cm_setup_group(c, 0);
        cm_setup_group(c, 1);
    }
    ~RulesDeal()
    {
        // The double is a global hook. Clearing it here as well as in the test that sets it keeps
        // it from leaking into the next test if a body is left early, because a fatal assertion
        // returns from the body but still runs this destructor.
        cm_pars_rule_double = nullptr;
        deal.cmop->cmo_first_classp = nullptr;
        payruletest::TrancheSet::detach(deal.cmop);
    }
    // Reads the section: the text's first record is the section header.
    int read(const std::string &body)
    {
        // The text lives in a member because the reader is given its address, not a string object;
        // a temporary would be gone by the time the records are read.
        text = "PAYMENT_RULES\n" + body;
        return read_text();
    }
    int read_text()
    {
        CMO *c = deal.cmop;
        testsupport::start_memory_text(c, text.data(), text.size());
        // The first call makes the section header the current record, which is where cm_pars_rules
        // expects to start. A stop in either call comes back as a non-zero result, with the
        // message then available from msg().
        return deal.trapped([&] {
            cm_rdrec_v3(c, 1, 3, nullptr);
            cm_pars_rules(c, nullptr, 0, nullptr);
        });
    }
    // Looks at the first rule list alone and gives null when the deal has no list array, so
    // rules() turns a section that made nothing into an empty vector.
    PAYRULE_LIST *list() const
    {
        return deal.cmop->cmo_payrule_lists ? (PAYRULE_LIST *)deal.cmop->cmo_payrule_lists[0] : nullptr;
    }
    std::vector<PAY_RULE *> rules() const
    {
        std::vector<PAY_RULE *> v;
        for (PAY_RULE *r = list() ? list()->prl_rules : nullptr; r; r = r->pr_next) v.push_back(r);
        return v;
    }
    std::string msg() const { return deal.msg(); }

    testsupport::OneRecordDeal deal;
    std::string text;
    payruletest::TrancheSet set;
    std::deque<CLASS> classes;
};

// Flattens a linked chain so that a test can assert its length before indexing. A null chain gives
// an empty vector, which makes a missing clause fail on the size and not crash.
std::vector<PAY_RULE_PART *> parts(PAY_RULE_PART *chain)
{
    std::vector<PAY_RULE_PART *> v;
    for (; chain; chain = chain->prp_next) v.push_back(chain);
    return v;
}

// Collects the codes alone. An argument whose value is held in another field, such as a date or a
// name, needs a second check on that field.
std::vector<int> codes(PAY_RULE_ARG *arg)
{
    std::vector<int> v;
    for (; arg; arg = arg->prap_next) v.push_back(arg->prap_code);
    return v;
}

TEST(PayruleSection, FixtureReadsTwoRulesWithLabelsGroupAndParts)
{
    // Level 10 matches whole words and reports any text a statement leaves.
    RulesDeal strict(10);
    strict.text = read_fixture("group_rules.cdi");
    ASSERT_EQ(strict.read_text(), 0) << strict.msg();
    EXPECT_EQ(strict.rules().size(), 2u);

    RulesDeal d;
    d.text = read_fixture("group_rules.cdi");
    // Guards against a fixture that was not found: without it an empty text would show up as a
    // puzzling rule count further down.
    ASSERT_FALSE(d.text.empty());
    ASSERT_EQ(d.read_text(), 0) << d.msg();
    auto rules = d.rules();
    ASSERT_EQ(rules.size(), 2u);

    PAY_RULE *r1 = rules[0];
    ASSERT_NE(r1->pr_label, nullptr);
    EXPECT_STREQ(r1->pr_label->lbl_text, "SENIOR pays first");
    EXPECT_EQ(r1->pr_groupno, 0);
    ASSERT_EQ(parts(r1->pr_calc).size(), 1u);
    // Kind 'V' is an assignment to a variable and prp_var is the number in its name, so this is
    // V2; the second rule's first part has 1 for V1.
    EXPECT_EQ(r1->pr_calc->prp_calc_kind, 'V');
    EXPECT_EQ(r1->pr_calc->prp_var, 2);
    // from: CLASS (kind 6) with the class; pay: PRINCIPAL (0) SEQUENTIAL (2) of
    // two names: A is block 1, B (two blocks) one argument per block.
    ASSERT_EQ(parts(r1->pr_from).size(), 1u);
    EXPECT_EQ(r1->pr_from->prp_kind, 6);
    EXPECT_EQ(r1->pr_from->prp_class, 1);
    EXPECT_EQ(codes(r1->pr_from->prp_segs[0]), (std::vector<int>{1}));
    ASSERT_EQ(parts(r1->pr_pay).size(), 1u);
    EXPECT_EQ(r1->pr_pay->prp_kind, 2);
    EXPECT_EQ(r1->pr_pay->prp_paywhat, 0);
    EXPECT_EQ(r1->pr_pay->prp_nsegs, 1);
    ASSERT_EQ(codes(r1->pr_pay->prp_segs[0]).size(), 2u);
    EXPECT_STREQ(r1->pr_pay->prp_segs[0]->prap_name, "A");
    EXPECT_STREQ(r1->pr_pay->prp_segs[0]->prap_next->prap_name, "B");

    PAY_RULE *r2 = rules[1];
    ASSERT_NE(r2->pr_label, nullptr);
    EXPECT_STREQ(r2->pr_label->lbl_text, "START_GROUP_RULES: 1");
    // The separator line does two jobs: its text becomes the rule's label, and its number becomes
    // the group of the rules that follow. The first rule stands before it and so has group 0.
    EXPECT_EQ(r2->pr_groupno, 1);
    auto when = parts(r2->pr_when);
    ASSERT_EQ(when.size(), 3u);
    EXPECT_EQ(when[0]->prp_kind, 9);  // IS_MONTH
    EXPECT_EQ(when[1]->prp_kind, 5);  // IS_AFTER
    EXPECT_EQ(when[2]->prp_kind, 12); // IS_TRUE
    EXPECT_EQ(when[0]->prp_or_next, 0);
    // The flag sits on the left-hand clause of a join. With 0, 1, 0 the link from IS_AFTER to
    // IS_TRUE is the marked one, while IS_MONTH to IS_AFTER is not.
    EXPECT_EQ(when[1]->prp_or_next, 1);
    EXPECT_EQ(when[2]->prp_or_next, 0);
    // Plain integers stay in the code; the date comes as -9992.
    EXPECT_EQ(codes(when[0]->prp_segs[0]), (std::vector<int>{1, 4, 7, 10}));
    EXPECT_EQ(codes(when[1]->prp_segs[0]), (std::vector<int>{PRAP_DATE}));
    // The code just marks the argument as a date; the value itself is one integer with the digits
    // of year, month and day in that order.
    EXPECT_EQ(when[1]->prp_segs[0]->prap_date, 20250101);
    // V2 > 0: #var 2 (9700 + 2), "> " (bool2_list entry 2), the integer 0.
    EXPECT_EQ(codes(when[2]->prp_segs[0]), (std::vector<int>{9702, 2, 0}));

    auto calc = parts(r2->pr_calc);
    ASSERT_EQ(calc.size(), 2u);
    EXPECT_EQ(calc[0]->prp_calc_kind, 'V');
    EXPECT_EQ(calc[0]->prp_var, 1);
    EXPECT_NE(calc[0]->prp_expr, nullptr);
    // A print statement is stored in the same chain as the calculations, so its place among them
    // is kept. It is told apart by kind '>' and, as it assigns nothing, has -1 as its variable.
    EXPECT_EQ(calc[1]->prp_calc_kind, '>');
    EXPECT_EQ(calc[1]->prp_print_width, 9);
    EXPECT_EQ(calc[1]->prp_print_decimals, 4);
    EXPECT_EQ(calc[1]->prp_var, -1);
    ASSERT_NE(r2->pr_goto, nullptr);
    EXPECT_STREQ(r2->pr_goto, "SENIOR");
    // END_GROUP_RULES has put the current group back to 0, whereas the two flags below stay set
    // for the deal once such a rule has been seen.
    EXPECT_EQ(d.deal.cmop->cmo_cur_group_rules, 0);
    EXPECT_EQ(d.deal.cmop->cmo_has_print_rules, 1);
    EXPECT_EQ(d.deal.cmop->cmo_has_group_rules, 1);
}

// The fixture's variants, each with the message it must stop with.
TEST(PayruleSection, VariantsStopWithTheirMessages)
{
    const std::string label79(79, 'L');
    // One character over the limit; GotoOf79CharactersIsKeptWhole covers the longest target that
    // is accepted.
    const std::string goto80(80, 'G');
    std::string segs201;
    // Builds "1; 2; ... 201", one segment more than the 200 that TwoHundredSegmentsAreAccepted
    // reads without a stop.
    for (int i = 0; i < 201; i++) segs201 += (i ? "; " : "") + std::to_string(i + 1);
    // The level matters for the WHENEVER row: below 10 the same text is read as WHEN, so that row
    // runs at 10. The others stop at level 0 already.
    struct Case {
        std::string body;
        int level;
        std::string msg;
    } cases[] = {
        {"!---------- START_GROUP_RULES: 1\ncalculate: V1 = 1\n!---------- END_GROUP_RULES: 2\n", 0,
         "END_GROUP_RULES: 2 does not match previous START_GROUP_RULES: 1"},
        {"!---------- START_GROUP_RULES: 1\ncalculate: V1 = 1\n", 0, "Missing END_GROUP_RULES: 1 in payment rules "},
        {"!----------\nWHENEVER: IS_TRUE V1\ncalculate: V1 = 1\n", 10, "unknown info after keyword: WHEN"},
        {"!----------\nwhen: IS_MONTH(" + segs201 + ")\n", 0, "Too many argument segments"},
        {"!----------\ngoto: " + goto80 + "\n", 0, "identifier is too long (max length=79)"},
        {"!----------\ncalculate: V1 = 1\nprint: %31.0 V1\n", 0, "Bad \"print:\" format.  Examples:  \"9\"  \"9 4\"  \"9 4 %\""},
        {"!----------\ncalculate: V1 = 1\nprint: F3.5 V1\n", 0, "Bad \"print:\" format.  Examples:  \"9\"  \"9 4\"  \"9 4 %\""},
        {"!----------\ncalculate: V1 = 1\nprint: F9.455E25 V1\n", 0, "Bad \"print:\" format.  Examples:  \"9\"  \"9 4\"  \"9 4 %\""},
        {"!----------\nwhen: IS_MONTH(1 OVER 2)\n", 0, "OVER valid only in CONSTANT_RATIO"},
        {"!----------\nreceive: (1)\n", 0, "RECEIVE: rule no longer used"},
        {"!----------\ncalculate: V1 = 1\n{\n", 0, "---------- record needed before starting a script style payrule section"},
        {"!----------\naction: LEDGER_INITIALIZE(V1)\ncalculate: V1 = 1\n", 0,
         "---------- record needed after ending an ACTION rule"},
        {"!----------\ncalculate: V1 = 1\nlabel: ACTION(AS \"x\")\n", 0, "---------- record needed before starting a LABEL rule"},
    };
    for (const Case &c : cases) {
        // A new deal for each row keeps whatever a stopped read left behind, such as an open group
        // section, from changing the next row's message.
        RulesDeal d(c.level);
        EXPECT_NE(d.read(c.body), 0) << c.body;
        EXPECT_NE(d.msg().find(c.msg), std::string::npos) << c.body << " gave: " << d.msg();
    }
}

// A script-style rule ends its rule: the next statement needs a separator
// line. The script itself is read by the script reader.
TEST(PayruleSection, ScriptStyleRules)
{
    {
        RulesDeal d;
        // An empty pair of braces already counts as a rule. The separator after the closing brace
        // is what allows the goto to begin a second one.
        ASSERT_EQ(d.read("!----------\n{\n}\n!----------\ngoto: X\n"), 0) << d.msg();
        ASSERT_EQ(d.rules().size(), 2u);
        EXPECT_NE(d.rules()[0]->pr_script, nullptr);
        EXPECT_EQ(d.deal.cmop->cmo_has_payrule_script, 1);
    }
    {
        RulesDeal d;
        EXPECT_NE(d.read("!----------\n{\n}\ngoto: X\n"), 0);
        // rfind with start position 0 can match at index 0 alone, so this checks that the message
        // begins with the text, not merely that it contains it.
        EXPECT_EQ(d.msg().rfind("---------- record needed after ending a script style payrule section", 0), 0u)
            << d.msg();
    }
    RulesDeal d;
    // The text ends with the brace still open, which has to be reported and not taken as the end
    // of the script.
    EXPECT_NE(d.read("!----------\n{\n"), 0);
    EXPECT_NE(d.msg().find("incomplete script: end-of-file reached"), std::string::npos) << d.msg();
}

TEST(PayruleSection, WheneverIsReadAsWhenBelowLevel10)
{
    // 9 is the last level at which the keyword still matches by its beginning. The single part
    // checked below shows that the clause after it was read as a normal WHEN condition.
    RulesDeal d(9);
    ASSERT_EQ(d.read("!----------\nWHENEVER: IS_TRUE V1\ncalculate: V1 = 1\n"), 0) << d.msg();
    ASSERT_EQ(d.rules().size(), 1u);
    EXPECT_EQ(parts(d.rules()[0]->pr_when).size(), 1u);
}

TEST(PayruleSection, GotoOf79CharactersIsKeptWhole)
{
    RulesDeal d;
    // 79 is the limit named in the error message for an over-long identifier, so this target must
    // come back uncut.
    const std::string target(79, 'G');
    ASSERT_EQ(d.read("!----------\ngoto: " + target + "\n"), 0) << d.msg();
    ASSERT_EQ(d.rules().size(), 1u);
    EXPECT_EQ(std::string(d.rules()[0]->pr_goto), target);
}

TEST(PayruleSection, TwoHundredSegmentsAreAccepted)
{
    RulesDeal d;
    std::string segs;
    // The numbers run far past 12 and are still accepted at this level: what is limited is the
    // number of segments, not the month values.
    for (int i = 0; i < 200; i++) segs += (i ? "; " : "") + std::to_string(i + 1);
    ASSERT_EQ(d.read("!----------\nwhen: IS_MONTH(" + segs + ")\n"), 0) << d.msg();
    EXPECT_EQ(d.rules()[0]->pr_when->prp_nsegs, 200);
    EXPECT_EQ(d.deal.cmop->cmo_max_nsegs, 200);
}

// A 79-character first word with more text: the label is the word alone
// (it once took a blank and one character fewer than nothing past the
// buffer); a 78-character word leaves room for no more than the blank.
TEST(PayruleSection, LabelsNeverExceed79Characters)
{
    // The three lengths straddle the limit of 79. At 77 the blank and one letter still fit, 77 + 1
    // + 1 = 79, so the label ends in " a"; at 79 nothing can follow the word.
    for (int len : {79, 78, 77}) {
        RulesDeal d;
        const std::string word(len, 'W');
        ASSERT_EQ(d.read("!---------- " + word + " and more text\ngoto: " + word + "\n"), 0) << d.msg();
        ASSERT_EQ(d.rules().size(), 1u);
        const std::string label = d.rules()[0]->pr_label->lbl_text;
        // For 78 these two checks allow the label to end with or without the blank, as either
        // stays within 79.
        EXPECT_LE(label.size(), 79u);
        EXPECT_EQ(label.substr(0, (size_t)len), word);
        if (len == 77) {
            EXPECT_EQ(label, word + " a");
        }
    }
    RulesDeal d;
    // A first word that is itself over the limit is refused, not cut.
    ASSERT_NE(d.read("!---------- " + std::string(80, 'W') + "\n"), 0);
    EXPECT_NE(d.msg().find(" LABEL: "), std::string::npos) << d.msg();
}

TEST(PayruleSection, SectionsAndObsoleteSections)
{
    RulesDeal d;
    CMO *c = d.deal.cmop;
    c->cmo_obsolete_payrule_sections = (char **)norvasys_sizemalloc_exact(sizeof(char *), &c->cmo_sys, nullptr);
    // The name is stored in capitals because section names are upper-cased when read: "old" in the
    // text must match "OLD" here, and "main" comes back as "MAIN" below.
    c->cmo_obsolete_payrule_sections[0] = norvasys_cpymalloc("OLD", &c->cmo_sys, nullptr);
    c->cmo_n_obsolete_payrule_sections = c->cmo_obsolete_payrule_sections_cap = 1;
    // A RECEIVE statement normally stops the read, so getting through proves that it was skipped.
    // The plain separator after it does not leave the section, hence goto: X is dropped too; the
    // next SECTION line ends the skipping.
    ASSERT_EQ(d.read("!---------- SECTION: \"old\"\nreceive: 1\n!----------\ngoto: X\n"
                     "!---------- SECTION: \"main\"\ngoto: Y\n"),
              0)
        << d.msg();
    auto rules = d.rules();
    // The obsolete section's statements are skipped, its separators kept.
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_STREQ(rules[0]->pr_section, "MAIN");
    EXPECT_STREQ(rules[0]->pr_goto, "Y");
}

TEST(PayruleSection, EmptySectionIsReportedFromLevel1)
{
    {
        // The same text at both levels: a separator with no statement after it passes at 0 and is
        // a stop at 1.
        RulesDeal d(0);
        EXPECT_EQ(d.read("!----------\n"), 0);
    }
    RulesDeal d(1);
    EXPECT_NE(d.read("!----------\n"), 0);
    EXPECT_NE(d.msg().find("empty CLASSIC payrule section not allowed"), std::string::npos) << d.msg();
}

// The section's state machine against a recording double of pars_rule.
struct Call {
    int code;
    std::string section;
    int groupno;
    int state;
    std::string label;
};
// Global because the hook is a plain function pointer and has no place for state of its own. The
// test clears it before reading.
std::vector<Call> g_calls;
// Records what the reader passes and makes no rule, so the test sees the section logic without the
// statement parser. A null section is stored as an empty string; the label is copied directly and
// must not be null.
PAY_RULE *recording_pars_rule(CMO *, PAYRULE_LIST *, int code, const char *section, int groupno, int state,
                              char *label, unsigned char *)
{
    g_calls.push_back({code, section ? section : "", groupno, state, label});
    return nullptr;
}

TEST(PayruleSection, StateMachineAgainstRecordingDouble)
{
    RulesDeal d;
    g_calls.clear();
    cm_pars_rule_double = recording_pars_rule;
    // The statement bodies are single letters since the double never parses them.
    d.read("!---------- SECTION: \"s\"\nwhen: x\ncalculate: y\n!---------- START_GROUP_RULES: 1\nlabel: z\n"
           "action: w\n!---------- END_GROUP_RULES: 1\ngoto: v\nallocate: u\n");
    cm_pars_rule_double = nullptr;
    // Fields are code, section, group, state, label. State is 1 for the first statement after a
    // separator and 0 for the rest, and the label goes with that first statement. END_GROUP_RULES
    // returns the group to 0 yet still supplies the label for the goto. ALLOCATE arrives under the
    // PAY code.
    const std::vector<std::tuple<int, std::string, int, int, std::string>> want = {
        {PR_STMT_WHEN, "S", 0, 1, ""},
        {PR_STMT_CALCULATE, "S", 0, 0, ""},
        {PR_STMT_LABEL, "S", 1, 1, "START_GROUP_RULES: 1"},
        {PR_STMT_ACTION, "S", 1, 0, ""},
        {PR_STMT_GOTO, "S", 0, 1, "END_GROUP_RULES: 1"},
        {PR_STMT_PAY, "S", 0, 0, ""},
    };
    ASSERT_EQ(g_calls.size(), want.size()) << d.msg();
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(g_calls[i].code, std::get<0>(want[i])) << i;
        EXPECT_EQ(g_calls[i].section, std::get<1>(want[i])) << i;
        EXPECT_EQ(g_calls[i].groupno, std::get<2>(want[i])) << i;
        EXPECT_EQ(g_calls[i].state, std::get<3>(want[i])) << i;
        EXPECT_EQ(g_calls[i].label, std::get<4>(want[i])) << i;
    }
}

// An index named by a rule becomes an "IAC" dependency of every tranche but
// those of kinds 4, 14 and above 99.
TEST(PayruleSection, IndexArgumentsBecomeTrancheDependencies)
{
    RulesDeal d;
    // The second tranche gets an exempt kind, so one read shows both outcomes: a dependency on the
    // first tranche and none on this one.
    d.set.trs[1].t_kind = 14;
    ASSERT_EQ(d.read("!----------\nwhen: IS_THERE(1MO_LIBOR, 1)\ngoto: X\n"), 0) << d.msg();
    // Code 0 is the number of the index and 1 the plain integer; the same 0 must turn up in
    // t_index_deps below.
    EXPECT_EQ(codes(d.rules()[0]->pr_when->prp_segs[0]), (std::vector<int>{0, 1}));
    ASSERT_EQ(d.set.trs[0].t_n_index_deps, 1);
    EXPECT_EQ(d.set.trs[0].t_index_deps[0], 0);
    EXPECT_STREQ(d.set.trs[0].t_index_dep_subnames[0], "IAC");
    EXPECT_EQ(d.set.trs[1].t_n_index_deps, 0);
    EXPECT_EQ(d.deal.cmop->cmo_rules_read_index, 1);
    // The tranches belong to the test's set and the lists were added during the read, so they are
    // released here while the deal that the call needs still exists.
    for (TRANCHE &t : d.set.trs) cm_free_tranche_index_deps(d.deal.cmop, &t);
}

TEST(PayruleSection, NextRecordHeaderEndsTheSection)
{
    RulesDeal d;
    ASSERT_EQ(d.read("!----------\ngoto: A\n! TRANCHE \"X\"\n"), 0) << d.msg();
    EXPECT_EQ(d.rules().size(), 1u);
    // The header that ended the section must still be under the cursor, so that whoever reads the
    // next record can find it.
    EXPECT_NE(std::string(d.deal.cmop->cmo_pars_status.cmo_pars_cursorp).find("TRANCHE"), std::string::npos);
}

} // namespace

// In a deal whose root class distributes ROOT_LIST under a ROOT_LIST root
// group, a CASH_ACCOUNT pay names a group directly below the root group:
// one that exists further down, or does not exist, is reported at level 10.
TEST(PayruleSection, CashAccountNamesARootListedGroup)
{
    struct Row {
        const char *group;
        bool reported;
    } rows[] = {{"2", false}, {"3", true}, {"7", true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.group);
        RulesDeal d(10);
        CMO *c = d.deal.cmop;
        CLASS root{};
        snprintf(root.class_name, sizeof root.class_name, "ROOT");
        root.class_distrib_class = 4;
        root.class_n_subclasses = 1;
        c->cmo_root_classp = &root;
        // Group 1 is the root group; 2 hangs below it, 3 below 2.
        GROUP *g2 = cm_setup_group(c, 2);
        GROUP *g3 = cm_setup_group(c, 3);
        ASSERT_NE(g2, nullptr);
        ASSERT_NE(g3, nullptr);
        c->cmo_root_groupp = c->cmo_vgroupp[1];
        c->cmo_root_group_kind = ROOT_GROUP_ROOT_LIST;
        // These arrays and root are locals declared after d, so they die before it. The checks
        // that follow are EXPECT_ and not ASSERT_ so that the clean-up at the end of the loop is
        // always reached.
        int16_t up2[] = {1}, up3[] = {2};
        g2->group_parentnos = up2;
        g2->group_n_parents = 1;
        g3->group_parentnos = up3;
        g3->group_n_parents = 1;
        const int rc = d.read(std::string("!----------\npay : CASH_ACCOUNT ( ") + r.group + " )\n");
        if (r.reported) {
            EXPECT_NE(rc, 0);
            EXPECT_NE(d.msg().find("pay: CASH_ACCOUNT(groupno) must use a root listed groupno in a root listed deal"),
                      std::string::npos)
                << d.msg();
        } else {
            EXPECT_EQ(rc, 0) << d.msg();
        }
        // Takes the borrowed parent lists, and then the root pointers, out of the deal before d is
        // destroyed; otherwise its teardown would find pointers to locals that are gone.
        g2->group_parentnos = g3->group_parentnos = nullptr;
        g2->group_n_parents = g3->group_n_parents = 0;
        c->cmo_root_groupp = nullptr;
        c->cmo_root_classp = nullptr;
    }
}
