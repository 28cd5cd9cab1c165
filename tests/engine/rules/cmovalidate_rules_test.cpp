// Payment-rule validation: rule sections read into the deal of the rule
// tests (tranches A and B, classes ROOT, SENIOR and SUB, three schedules of
// which the third is DECLAREd) and validated, one table row per deal with
// its marks or its exact message. The passes of later issues run as
// recording doubles.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmopars.h"
#include "engine/rules/cmopayrule.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmorelease.h"
#include "support/deal_record.h"
#include "support/deal_text.h"
#include "tests/support/payrule_deal.h"
#include "tests/support/payrule_read.h"

namespace {

int g_pay_checks = 0;

struct LaterDoubles {
    LaterDoubles()
    {
        CmValidateLaterSvc &s = cm_validate_later_svc();
        g_pay_checks = 0;
        s.validate_subjto_rules = [](CMO *, PAY_RULE *) {};
        s.validate_pay_rules = [](CMO *, PAY_RULE *) { g_pay_checks++; };
        s.prepare_conc_rules = [](CMO *, PAY_RULE *) {};
        s.setup_waterfall_report = [](CMO *) {};
        s.deal_level_rule_checks = [](CMO *) {};
    }
    ~LaterDoubles() { cm_validate_later_svc_reset(); }
};

struct RulesDeal {
    explicit RulesDeal(int level) : deal("", level)
    {
        CMO *c = deal.cmop;
        payruletest::setup_rules_deal(c, set, classes);
        payruletest::link_root_tree(c, classes, subclasses);
        c->cmo_nclasses = 2;
        set.blocks[0].pb_classp = &classes[1]; // A: SENIOR
        set.blocks[1].pb_classp = set.blocks[2].pb_classp = &classes[2]; // B: SUB
        for (int i = 0; i < 3; i++) {
            memset(&scheds[i], 0, sizeof scheds[i]);
            scheds[i].sched_no = i + 1;
            if (i < 2) scheds[i].sched_next = &scheds[i + 1];
        }
        scheds[2].sched_declare = 1;
        scheds[2].sched_referenced = 1; // DECLARE
        c->cmo_vsched = &scheds[0];
        c->cmo_nschedules = 3;
        deal.trapped([&] {
            cm_setup_group(c, 0);
            cm_setup_group(c, 1);
            items.add(c);
        });
    }
    ~RulesDeal()
    {
        CMO *c = deal.cmop;
        items.detach(c);
        c->cmo_first_classp = nullptr;
        c->cmo_root_classp = nullptr;
        c->cmo_vsched = nullptr;
        c->cmo_nschedules = 0;
        payruletest::TrancheSet::detach(c);
    }
    // Reads the rules and validates them; the jump code (0 none).
    int run(const std::string &body)
    {
        if (int rc = payruletest::read_rules(deal, text, body)) return 100 + rc; // the reader refused it
        return deal.trapped([&] { cm_validate_rules(deal.cmop); });
    }
    PAY_RULE *rule(int n = 0) const
    {
        auto *l = deal.cmop->cmo_payrule_lists ? (PAYRULE_LIST *)deal.cmop->cmo_payrule_lists[0] : nullptr;
        PAY_RULE *r = l ? l->prl_rules : nullptr;
        while (r && n-- > 0) r = r->pr_next;
        return r;
    }

    LaterDoubles doubles;
    testsupport::OneRecordDeal deal;
    std::string text;
    payruletest::TrancheSet set;
    std::deque<CLASS> classes;
    CLASS *subclasses[2] = {};
    SCHED scheds[3];
    payruletest::RuleItems items;
};

std::vector<int> kinds(PAY_RULE_PART *p)
{
    std::vector<int> v;
    for (; p; p = p->prp_next) v.push_back(p->prp_kind);
    return v;
}

std::vector<int> codes(PAY_RULE_ARG *a)
{
    std::vector<int> v;
    for (; a; a = a->prap_next) v.push_back(a->prap_code);
    return v;
}

using Check = std::function<void(RulesDeal &)>;
struct Case {
    std::string body;
    int level;
    std::string msg; // empty: validation passes and check holds
    Check check = nullptr;
};

const char kPay[] = "pay: PRINCIPAL SEQUENTIAL(\"A\")\n";

void run_cases(const Case *cases, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const Case &k = cases[i];
        SCOPED_TRACE(k.body);
        RulesDeal d(k.level);
        const int rc = d.run(k.body);
        if (k.msg.empty()) {
            ASSERT_EQ(rc, 0) << d.deal.msg();
            if (k.check) k.check(d);
        } else {
            ASSERT_NE(rc, 0);
            ASSERT_LT(rc, 100) << "refused by the reader: " << d.deal.msg();
            EXPECT_NE(d.deal.msg().find(k.msg), std::string::npos) << d.deal.msg();
        }
    }
}

TEST(ValidateRules, WhenAndGoto)
{
    const Case cases[] = {
        {"when: JUMP(GT, 1)\n" + std::string(kPay), 0, "",
         [](RulesDeal &d) {
             EXPECT_EQ(d.scheds[0].sched_referenced, 1);
             EXPECT_EQ(d.scheds[0].sched_jump_type, 990);  // SLIPPERY by default
             EXPECT_EQ(d.scheds[0].sched_ruletype, 9100); // BALANCE by default
         }},
        {"when: JUMP(GT, 2, STICKY, FACTOR)\n" + std::string(kPay), 0, "",
         [](RulesDeal &d) {
             EXPECT_EQ(d.scheds[1].sched_jump_type, 991);
             EXPECT_EQ(d.scheds[1].sched_ruletype, 9101);
         }},
        {"when: JUMP_GT(2, SLIPPERY)\n" + std::string(kPay), 0, "",
         [](RulesDeal &d) { EXPECT_EQ(d.scheds[1].sched_ruletype, 9100); }},
        // The DECLAREd schedule is referenced already.
        {"when: JUMP(GT, 3)\n" + std::string(kPay), 0, "JUMP_xx schedule must be set by only one rule.", nullptr},
        {"when: JUMP(GT, 1)\n" + std::string(kPay) + "!----------\nwhen: JUMP(LT, 1)\n" + kPay, 0,
         "JUMP_xx schedule must be set by only one rule."},
        // Schedule 4 does not exist: whatever the level.
        {"when: JUMP_GT(4, SLIPPERY)\n" + std::string(kPay), -1, "Bad schedule #", nullptr},
        {"when: JUMP_GT(0, SLIPPERY)\n" + std::string(kPay), 0, "Bad schedule #", nullptr},
        {"when: IS_MONTH(1; 2)\n" + std::string(kPay), 0,
         "The arguments to this rule arguments must  be months without semi-colons.", nullptr},
        {"when: IS_MONTH(1, 13)\n" + std::string(kPay), 0, "Not a valid month. Months lie between 1 and 12", nullptr},
        {"when: IS_MONTH(1, 12)\n" + std::string(kPay), 0, "", nullptr},
        // goto: RETURN on the first rule, which carries no label.
        {std::string(kPay) + "goto: RETURN\n", 0,
         "For \"goto: RETURN\" one of the above payrule segments should be labeled", nullptr},
        {"!---- SEG1 first segment\n" + std::string(kPay) + "!----------\n" + kPay + "goto: SEG1\n" +
             "!---- SEG1 again\n" + kPay,
         0, "For \"goto:\" rule label: SEG1 not unique ", nullptr},
        {std::string(kPay) + "goto: NOWHERE_LABEL\n", 0, "For \"goto:\" rule label: NOWHERE_LABEL not found ", nullptr},
        {std::string(kPay) + "goto: LATER\n!---- LATER target\n" + kPay, 0, "", nullptr},
    };
    run_cases(cases, sizeof cases / sizeof cases[0]);
}

TEST(ValidateRules, ThinRoadRuleGetsItsDefaultSource)
{
    RulesDeal d(0);
    ASSERT_EQ(d.run(kPay), 0) << d.deal.msg();
    EXPECT_EQ(d.deal.cmop->cmo_no_payrules, 0);
    EXPECT_EQ(g_pay_checks, 1);
    PAY_RULE *r = d.rule();
    ASSERT_NE(r->pr_from, nullptr);
    EXPECT_EQ(kinds(r->pr_from), std::vector<int>{6}); // CLASS
    EXPECT_EQ(codes(r->pr_from->prp_segs[0]), std::vector<int>{1}); // SENIOR, the class of A
    EXPECT_STREQ(r->pr_from->prp_segs[0]->prap_name, "SENIOR");
    EXPECT_EQ(r->pr_from->prp_segs[0]->prap_trno, -1);
    EXPECT_EQ(r->pr_from->prp_line, r->pr_pay->prp_line);
}

TEST(ValidateRules, DealWithoutRules)
{
    RulesDeal d(0);
    d.set.blocks[0].pb_princ_by_rules = 1;
    ASSERT_EQ(d.deal.trapped([&] { cm_validate_rules(d.deal.cmop); }), 0);
    EXPECT_EQ(d.deal.cmop->cmo_no_payrules, 1);
    EXPECT_EQ(d.set.blocks[0].pb_princ_by_rules, 0);
}

TEST(ValidateRules, DefaultSources)
{
    const Case cases[] = {
        // SUBACCOUNT naming only a sub-account gets the deduced class.
        {"from: SUBACCOUNT(V1)\n" + std::string(kPay), 0, "",
         [](RulesDeal &d) {
             PAY_RULE_ARG *a = d.rule()->pr_from->prp_segs[0];
             ASSERT_EQ(codes(a).size(), 3u);
             EXPECT_EQ(codes(a)[1], 9625);
             EXPECT_EQ(codes(a)[2], 1);
             EXPECT_STREQ(a->prap_next->prap_next->prap_name, "SENIOR");
         }},
        // After the sub-accounts an explicit source: left as it is.
        {"from: SUBACCOUNT(V1, NOWHERE NOLIMIT)\n" + std::string(kPay), 0, "",
         [](RulesDeal &d) { EXPECT_EQ(codes(d.rule()->pr_from->prp_segs[0]).size(), 3u); }},
        // The class comes from the one simple from: CLASS part before it.
        {"from: CLASS(\"SUB\")\nfrom: SUBACCOUNT(V1)\n" + std::string(kPay), 0, "",
         [](RulesDeal &d) {
             EXPECT_EQ(codes(d.rule()->pr_from->prp_next->prp_segs[0]), (std::vector<int>{9701, 9625, 2}));
         }},
        {"from: CLASS(\"SENIOR\"; \"SUB\")\nfrom: SUBACCOUNT(V1)\n" + std::string(kPay), 0,
         "Need simpler \"from: CLASS\" prior to \"from: SUBACCOUNT\"", nullptr},
    };
    run_cases(cases, sizeof cases / sizeof cases[0]);
    RulesDeal swap(0);
    swap.deal.cmop->cmo_category = 4; // SWAP
    ASSERT_EQ(swap.run(kPay), 0) << swap.deal.msg();
    ASSERT_NE(swap.rule()->pr_from, nullptr);
    EXPECT_EQ(kinds(swap.rule()->pr_from), std::vector<int>{10});
    EXPECT_EQ(codes(swap.rule()->pr_from->prp_segs[0]), std::vector<int>{-9990});
    // Without a class tree a rule without from: stays without one.
    RulesDeal flat(0);
    flat.deal.cmop->cmo_root_classp = nullptr;
    ASSERT_EQ(flat.run(kPay), 0) << flat.deal.msg();
    EXPECT_EQ(flat.rule()->pr_from, nullptr);
}

// The from: statement of each kind, as the reader takes it.
const char *from_stmt(int kind)
{
    switch (kind) {
    case 0: return "from: BOND_VALUE(100)\n";
    case 1: return "from: ACCRUAL(100 OF \"A\")\n";
    case 2: return "from: SPREAD(100)\n";
    case 4: return "from: SUBACCOUNT(V1)\n";
    case 5: return "from: BLOCK(100, \"A\")\n";
    case 6: return "from: CLASS(\"SENIOR\")\n";
    case 7: return "from: CREDIT_ENHANCEMENT(\"CE1\", NEWCLAIM \"BKT\")\n";
    case 9: return "from: CASH_ACCOUNT(100)\n";
    }
    return "";
}

// The 16 accepted combinations (kinds in statement order) and some refused
// ones, in a deal without class tree at level SERIOUS. Codes by hand: kinds
// k1, k2 give k1 * 32 + k2; three give k1 * 1024 + k2 * 32 + k3.
TEST(ValidateRules, FromCombinations)
{
    const std::vector<std::vector<int>> accepted = {
        {6, 4}, {0, 4}, {1, 4}, {4, 1}, {0, 1}, {6, 7}, {7, 7}, {7, 6},
        {0, 2}, {1, 2}, {2, 0}, {2, 1, 0}, {1, 0, 2}, {0, 5}, {1, 5}, {9, 7},
        {0, 0, 4}, // a leading BOND_VALUE adds nothing: the code of BOND_VALUE, SUBACCOUNT
    };
    for (const auto &combo : accepted) {
        std::string body;
        for (int k : combo) body += from_stmt(k);
        SCOPED_TRACE(body);
        RulesDeal d(1);
        d.deal.cmop->cmo_root_classp = nullptr;
        ASSERT_EQ(d.run(body + kPay), 0) << d.deal.msg();
        EXPECT_EQ(kinds(d.rule()->pr_from), combo);
    }
    const struct {
        std::vector<int> combo;
        const char *msg;
    } refused[] = {
        {{2, 0, 1}, "Combination of FROM rules is not supported."},       // SPREAD, BOND_VALUE, ACCRUAL: 2112
        {{0, 1, 2, 0}, "Combination of FROM rules is not supported."},    // four parts
        {{1, 2, 1, 2, 1, 2, 1, 2}, "Combination of FROM rules is not supported."}, // eight parts: no code is formed
        {{4, 6}, "Combination of FROM rules is not supported.  Use 'subject to: SUBACCOUNT' instead"}, // 134
    };
    for (const auto &r : refused) {
        std::string body;
        for (int k : r.combo) body += from_stmt(k);
        SCOPED_TRACE(body);
        RulesDeal d(1);
        d.deal.cmop->cmo_root_classp = nullptr;
        ASSERT_EQ(d.run(body + kPay), 2) << d.deal.msg();
        EXPECT_EQ(d.deal.msg().rfind(r.msg, 0), 0u) << d.deal.msg();
    }
    // A paid-down deal skips the combination check.
    RulesDeal pd(1);
    pd.deal.cmop->cmo_root_classp = nullptr;
    pd.deal.cmop->cmo_deal_paid_down_date = 20200101;
    EXPECT_EQ(pd.run(std::string(from_stmt(2)) + from_stmt(0) + from_stmt(1) + kPay), 0) << pd.deal.msg();
}

TEST(ValidateRules, FromChecksInADealWithClassTree)
{
    const Case cases[] = {
        {std::string(from_stmt(2)) + kPay, 1, "Can't use \"from:SPREAD\" in deal with class tree", nullptr},
        {std::string(from_stmt(2)) + kPay, 0, "",
         [](RulesDeal &d) { EXPECT_EQ(d.rule()->pr_from_spread, 1); }},
        {std::string(from_stmt(0)) + kPay, 0, "Can't use \"from:BOND_VALUE\" in deal with class tree", nullptr},
        {"from: CLASS(\"SENIOR\")\nfrom: CLASS(\"SUB\")\n" + std::string(kPay), 0,
         "Can't use multiple \"from:CLASS\" statements in a single allocation block", nullptr},
        // A repeated from: CLASS(1) is unlinked at any level; the combination
        // still counts it: CLASS, CLASS is 6 * 32 + 6 = 198, not in the list.
        {"from: CLASS(\"SENIOR\")\nfrom: CLASS(\"SENIOR\")\n" + std::string(kPay), 0, "",
         [](RulesDeal &d) { EXPECT_EQ(kinds(d.rule()->pr_from), std::vector<int>{6}); }},
        {"from: CLASS(\"SENIOR\")\nfrom: CLASS(\"SENIOR\")\n" + std::string(kPay), 1,
         "Combination of FROM rules is not supported.", nullptr},
        {"from: CLASS(\"SENIOR\")\nfrom: CLASS(\"SENIOR\")\n" + std::string(kPay), 12,
         "Multiple \"from:CLASS\" statements in a single allocation block are not supported", nullptr},
        {"from: SPREAD(100)\nfrom: BOND_VALUE(100)\n" + std::string(kPay), -1, "",
         [](RulesDeal &d) { EXPECT_EQ(kinds(d.rule()->pr_from), (std::vector<int>{2, 0})); }},
    };
    run_cases(cases, sizeof cases / sizeof cases[0]);
}

TEST(ValidateRules, ScheduleContexts)
{
    RulesDeal d(0);
    CMO *c = d.deal.cmop;
    SCHED &s = d.scheds[2];
    // JUMP(GT, 3) fixed the jump context; a later BALANCE_SCHED use stops.
    s.sched_ruletype = 9100;
    EXPECT_EQ(d.deal.trapped([&] { valid_schedtype(c, &s, 9100); }), 0);
    EXPECT_EQ(d.deal.trapped([&] { valid_schedtype(c, &s, 9150); }), 2);
    EXPECT_EQ(d.deal.msg(), "Schedule # 3 used in different rule contexts.");
    // Always fatal, and a named schedule prints as SCH"name".
    d.deal.set_level(-1);
    snprintf(s.sched_name, sizeof s.sched_name, "PAC1");
    EXPECT_EQ(d.deal.trapped([&] { valid_schedtype(c, &s, 9152); }), 2);
    EXPECT_EQ(d.deal.msg(), "Schedule # SCH\"PAC1\" used in different rule contexts.");
    char buf[8];
    EXPECT_EQ(cm_sprintf_sched_name(buf, sizeof buf, &s), 7);
    EXPECT_STREQ(buf, "SCH\"PAC");
}

// The make-whole records name their schedule by number: the number is
// looked up, the first use records its context and a later different one
// stops; a number the deal has no schedule for is refused.
TEST(ValidateRules, ScheduleContextsByNumber)
{
    RulesDeal d(0);
    CMO *c = d.deal.cmop;
    EXPECT_EQ(d.deal.trapped([&] { valid_schedtype(c, 1, 9152); }), 0) << d.deal.msg();
    EXPECT_EQ(d.scheds[0].sched_ruletype, 9152);
    EXPECT_EQ(d.deal.trapped([&] { valid_schedtype(c, 1, 9152); }), 0);
    EXPECT_EQ(d.deal.trapped([&] { valid_schedtype(c, 1, 9150); }), 2);
    EXPECT_EQ(d.deal.msg(), "Schedule # 1 used in different rule contexts.");
    EXPECT_EQ(d.scheds[0].sched_ruletype, 9152);
    EXPECT_EQ(d.deal.trapped([&] { valid_schedtype(c, 4, 9150); }), 2);
    EXPECT_EQ(d.deal.msg(), "Bad schedule # 4.  Exceeds number of schedules parsed from CDI (3).");
    EXPECT_EQ(d.deal.trapped([&] { valid_schedtype(c, 0, 9150); }), 2);
    EXPECT_EQ(d.deal.msg(), "Bad schedule # 0.");
}

TEST(ValidateRules, WholeLoanWritedownMarks)
{
    RulesDeal d(0);
    CMO *c = d.deal.cmop;
    c->cmo_category = 2; // WL
    d.classes[0].class_writedown_type = 10; // ROOT: WRITEDOWN_BAL RULES, inherited by SENIOR and SUB
    d.set.blocks[2].pb_no_support_balance = 1; // excluded from credit support
    ASSERT_EQ(d.run(kPay), 0) << d.deal.msg();
    EXPECT_EQ(d.set.blocks[0].pb_no_writedown, 1);
    EXPECT_EQ(d.set.blocks[1].pb_no_writedown, 1);
    EXPECT_EQ(d.set.blocks[2].pb_no_writedown, 0);
    // The flags were recomputed from the marks: some tranche got NO_WRITEDOWN.
    EXPECT_EQ(c->cmo_no_writedown_flags, 1);
    EXPECT_EQ(d.set.trs[0].t_no_writedown, 1);
}

TEST(ValidateRules, WholeLoanWalkStopsOnAClassCycle)
{
    // The class tree is checked later in loading: a cycle of parents must
    // end in a message, not in an endless walk.
    RulesDeal d(0);
    CMO *c = d.deal.cmop;
    c->cmo_category = 2;
    d.classes[1].class_parentp = &d.classes[2];
    d.classes[2].class_parentp = &d.classes[1];
    EXPECT_EQ(d.run(kPay), 2);
    EXPECT_EQ(d.deal.msg().rfind("Class tree has a cycle above class", 0), 0u) << d.deal.msg();
}

TEST(ValidateRules, WritedownProRataSegments)
{
    const struct {
        const char *pay;
        int rc;
    } rows[] = {
        {"pay: WRITEDOWN PRO_RATA(\"A\", \"B#1\")\n", 2}, // two blocks in one segment
        {"pay: WRITEDOWN PRO_RATA(\"A\"; \"B#1\")\n", 0}, // one block a segment
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.pay);
        RulesDeal d(1);
        d.deal.cmop->cmo_category = 2; // WL: writedowns are paid by the rules
        d.deal.cmop->cmo_wl_marker = 1;
        ASSERT_EQ(d.run(std::string("from: NOWHERE(100)\n") + r.pay), r.rc) << d.deal.msg();
        if (r.rc) {
            EXPECT_EQ(d.deal.msg(), "\"pay WRITEDOWN PRO_RATA \" should use ; instead of ,");
        }
    }
}

// The IS_TRUE quoted-text scan at EXTENDED, on WHEN parts built by hand (a
// formula handle is the address of its source text).
TEST(ValidateRules, IsTrueQuotedText)
{
    const struct {
        const char *formula;
        const char *msg; // empty: accepted
    } rows[] = {
        {"\"TEXT\"", "WHEN: IS_TRUE argument, \"TEXT\", is invalid.  Should not be a double quoted string."},
        {"(\"TEXT\")", "WHEN: IS_TRUE argument, (\"TEXT\"), is invalid.  Should not be a double quoted string."},
        {"\"TEXT", "WHEN: IS_TRUE argument, \"TEXT, is invalid.  Missing matching double quote."},
        {"\"A\" == \"B\"", ""},
        {"X == \"B", ""}, // the scan ends at the name's first letter
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.formula);
        RulesDeal d(12);
        std::string text = r.formula;
        PAY_RULE_ARG arg{};
        arg.prap_expr = text.data();
        PAY_RULE_ARG *segs[1] = {&arg};
        PAY_RULE_PART part{};
        part.prp_kind = WHEN_IS_TRUE;
        part.prp_nsegs = 1;
        part.prp_segs = segs;
        PAY_RULE rule{};
        rule.pr_when = &part;
        const int rc = d.deal.trapped([&] { validate_when_rules(d.deal.cmop, &rule); });
        if (!r.msg[0]) {
            EXPECT_EQ(rc, 0) << d.deal.msg();
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(d.deal.msg(), r.msg);
        }
    }
}

TEST(ValidateRules, SharedChecks)
{
    const Case cases[] = {
        {"!---------- SECTION: \"UNUSED\"\n" + std::string(kPay), 10, "Payrule section UNUSED is not referenced in deal", nullptr},
        {"!---------- SECTION: \"UNUSED\"\n" + std::string(kPay), 9, "", nullptr},
    };
    run_cases(cases, sizeof cases / sizeof cases[0]);
}

// A dummy class holds no money: the default source is the first class above
// it that is not a dummy, unless the dummy is itself a from: source.
TEST(ValidateRules, DefaultSourceAboveADummyClass)
{
    for (int from_source : {0, 1}) {
        SCOPED_TRACE(from_source);
        RulesDeal d(0);
        d.classes[1].class_markbits |= CLASS_MARK_DUMMY; // SENIOR, the class of A
        d.classes[1].class_is_from_source = (uint8_t)from_source;
        ASSERT_EQ(d.run(kPay), 0) << d.deal.msg();
        EXPECT_STREQ(d.rule()->pr_from->prp_segs[0]->prap_name, from_source ? "SENIOR" : "ROOT");
    }
}

// A backward goto: is accepted without the waterfall report and reported at
// EXTENDED with it.
TEST(ValidateRules, BackwardGotoWithTheWaterfallReport)
{
    const std::string body = "!---- TOP first\n" + std::string(kPay) + "!----------\n" + kPay + "goto: TOP\n";
    for (int enabled : {0, 1}) {
        SCOPED_TRACE(enabled);
        RulesDeal d(12);
        d.deal.cmop->cmo_waterfall_report_enabled = (unsigned char)enabled;
        const int rc = d.run(body);
        if (!enabled) {
            EXPECT_EQ(rc, 0) << d.deal.msg();
        } else {
            EXPECT_EQ(d.deal.msg(), "\"goto: TOP\" rule label not allowed to be earlier than goto rule when waterfall "
                                    "report is enabled");
        }
    }
}

} // namespace

// The CALCULATE class allocations are parts of kind A, F or P: the deal may
// have them in one rule only.
TEST(ValidateRules, OneWholeLoanAllocationSection)
{
    const std::string alloc = std::string("calculate: \"SENIOR\" SCHEDULED PERCENT = 50\n") +
                              "calculate: \"SUB\" SCHEDULED FRACTION = 0.5\n" + kPay;
    const Case cases[] = {
        {alloc, 0, "",
         [](RulesDeal &d) {
             std::string letters;
             for (PAY_RULE_PART *p = d.rule()->pr_calc; p; p = p->prp_next) letters += p->prp_calc_kind;
             EXPECT_EQ(letters, "PF");
         }},
        {alloc + "!----------\ncalculate: \"SUB\" PREPAID PERCENT = 10\n" + kPay, 0,
         "Deal can only have one WL allocation section or need DISTRIB_FROM_COLLECTION_TO_CLASSES keyword"},
    };
    run_cases(cases, sizeof cases / sizeof cases[0]);
}
