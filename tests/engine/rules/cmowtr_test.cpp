// The waterfall report built at the end of rule validation, on the deal of
// the rule tests with ledgers made by hand: a COLLECTION ledger for group 0,
// CLASS ledgers for SENIOR and for SUB (with two sub-ledgers).
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodeclare.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmowtr.h"
#include "sys/commutil_mem.h"
#include "tests/support/payrule_paydeal.h"

namespace {

using payruletest::PayDeal;

struct WtrDeal : PayDeal {
    explicit WtrDeal(int level = 0) : PayDeal(level) { deal.cmop->cmo_waterfall_report_enabled = 1; }
    ~WtrDeal() { deal.cmop->cmo_ledgers = nullptr; }
    WTR_LEDGER &ledger(const char *name, int type, int no)
    {
        WTR_LEDGER &l = ledgers.emplace_back();
        memset(&l, 0, sizeof l);
        names.emplace_back(name);
        l.ledger_name = names.back().data();
        l.ledger_entity_type = type;
        l.ledger_entity_no = no;
        if (ledgers.size() > 1) ledgers[ledgers.size() - 2].ledger_next = &l;
        deal.cmop->cmo_ledgers = &ledgers[0];
        return l;
    }
    // The nodes as "no|from|to|what|line" lines.
    std::string nodes() const
    {
        std::string s;
        for (const WTRAP *w = deal.cmop->cmo_wtrap_list; w; w = w->wtrap_next)
            s += std::to_string(w->wtrap_no) + "|" + w->wtrap_from + "|" + w->wtrap_to + "|" + w->wtrap_what + "|" +
                 std::to_string(w->wtrap_line) + "\n";
        return s;
    }
    std::deque<WTR_LEDGER> ledgers;
    std::deque<std::string> names;
    WTR_LEDGER *subs[2] = {};
};

std::string golden(const char *name)
{
    std::ifstream in(std::string(TEST_DATA_DIR "/payrules/") + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Rules start on line 3 (after the section line and the first separator).
const char kRules[] = "from : CLASS ( \"SENIOR\" )\n"
                      "pay : PRINCIPAL SEQUENTIAL ( \"A\" )\n"
                      "!----------\n"
                      "from : CLASS ( \"SUB\" )\n"
                      "pay : PRINCIPAL SEQUENTIAL ( \"B\" )\n";

TEST(WaterfallReport, NodesOfCollectionsAndRules)
{
    WtrDeal d;
    d.ledger("COLL", LEDGER_COLLECTION, 0);
    d.ledger("SEN_L", LEDGER_CLASS, 1);
    WTR_LEDGER &sub = d.ledger("SUB_L", LEDGER_CLASS, 2);
    WTR_LEDGER &s1 = d.ledger("SUB_X", LEDGER_SUBACCOUNT, 1);
    WTR_LEDGER &s2 = d.ledger("SUB_Y", LEDGER_SUBACCOUNT, 2);
    s1.ledger_inactive = s2.ledger_inactive = 1; // sub-ledgers wait for a split
    d.subs[0] = &s1;
    d.subs[1] = &s2;
    sub.ledger_subaccounts = d.subs;
    sub.ledger_nsubaccounts = 2;
    ASSERT_EQ(d.run(kRules), 0) << d.deal.msg();
    CMO *c = d.deal.cmop;
    EXPECT_EQ(d.nodes(), golden("waterfall_nodes.txt"));
    EXPECT_EQ(c->cmo_waterfall_report_enabled, 1);
    ASSERT_NE(c->cmo_wtr_window, nullptr);
    EXPECT_EQ(c->cmo_wtr_window[0], 0);
    EXPECT_EQ(cm_access_impwtr_action(c, 0, 0, nullptr), c->cmo_wtrap_list);
    EXPECT_EQ(cm_access_impwtr_action(c, 1, 0, nullptr), c->cmo_wtrap_list->wtrap_next);
    EXPECT_EQ(cm_access_impwtr_action(c, 2, 0, nullptr), nullptr) << "no call proceeds";
    PAY_RULE *r1 = d.rule();
    ASSERT_NE(r1->pr_pay->prp_wtrap, nullptr);
    EXPECT_EQ(((WTRAP *)r1->pr_pay->prp_wtrap)->wtrap_no, 3);
    // The amount list of a CLASS source names the class.
    const WTRF *e = ((WTRAP *)r1->pr_pay->prp_wtrap)->wtrap_wtrf_list;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->wtrf_kind, 6);
    EXPECT_EQ(e->wtrf_no, 1);
    EXPECT_EQ(e->wtrf_next, nullptr);
}

// The rules of the non-payment-month section are numbered before all others.
TEST(WaterfallReport, NonPaymentMonthRulesFirst)
{
    WtrDeal d;
    CMO *c = d.deal.cmop;
    d.ledger("SEN_L", LEDGER_CLASS, 1);
    d.ledger("SUB_L", LEDGER_CLASS, 2);
    c->cmo_non_paymonth_section = norvasys_cpymalloc("NPM", &c->cmo_sys, nullptr);
    ASSERT_EQ(d.run("from : CLASS ( \"SENIOR\" )\n"
                    "pay : PRINCIPAL SEQUENTIAL ( \"A\" )\n"
                    "!---------- SECTION: \"NPM\"\n"
                    "from : CLASS ( \"SUB\" )\n"
                    "pay : PRINCIPAL SEQUENTIAL ( \"B\" )\n"),
              0)
        << d.deal.msg();
    EXPECT_EQ(d.nodes(), "1|SUB_L|B#1,B#2|Principal|7\n2|SEN_L|A|Principal|4\n");
}

// With cash-flow reinvestment switched off no "Int on Cash" node exists and
// array 1 stays unallocated; without ledgers no node is made at all.
TEST(WaterfallReport, NoInterestOnCashWithoutReinvestment)
{
    {
        WtrDeal d;
        d.ledger("COLL", LEDGER_COLLECTION, 0);
        d.deal.cmop->cmo_cf_reinvestment_state = 1;
        ASSERT_EQ(d.run("pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n"), 0) << d.deal.msg();
        EXPECT_EQ(d.nodes(), "1|Collat|COLL||0\n");
        EXPECT_EQ(d.deal.cmop->cmo_v_impwtr_action[1], nullptr);
    }
    {
        WtrDeal d;
        ASSERT_EQ(d.run("pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n"), 0) << d.deal.msg();
        EXPECT_EQ(d.nodes(), "");
    }
}

// A ROOTLIST deal whose root group lists group 300 (beyond the old 272
// slots) keeps its collection nodes in slot 300.
TEST(WaterfallReport, RootListedGroupBeyondOldSlotCount)
{
    WtrDeal d;
    CMO *c = d.deal.cmop;
    c->cmo_root_classp->class_distrib_class = 4; // ROOTLIST
    GROUP root;
    memset(&root, 0, sizeof root);
    int16_t members[2] = {300, 1};
    root.group_members = members;
    root.group_nmembers = 2;
    c->cmo_root_groupp = &root;
    c->cmo_root_group_kind = ROOT_GROUP_ROOT_LIST;
    d.ledger("G300", LEDGER_COLLECTION, 300);
    c->cmo_waterfall_report_enabled = 1;
    // The deal-level pass is not the subject here.
    d.deal.trapped([&] { cm_setup_waterfall_report(c); });
    EXPECT_EQ(d.nodes(), "1|Collat|G300||0\n2|Int on Cash|G300||0\n") << d.deal.msg();
    ASSERT_NE(cm_access_impwtr_action(c, 0, 300, nullptr), nullptr);
    EXPECT_EQ(std::string(cm_access_impwtr_action(c, 0, 300, nullptr)->wtrap_to), "G300");
    EXPECT_EQ(cm_access_impwtr_action(c, 0, 1, nullptr), nullptr);
    // Slot 384 is outside the group range: refused, not written.
    EXPECT_NE(d.deal.trapped([&] { cm_access_impwtr_action(c, 0, 384, c->cmo_wtrap_list); }), 0);
    c->cmo_root_groupp = nullptr;
}

// A credit that covers only MATURITY_BAL makes nothing in the losses pass
// and a "Losses/Balance" node in the second; with INTEREST shortfalls also
// covered, an "Interest" node too. Unlimited (a letter of credit without caps), the
// nodes carry no amount list.
TEST(WaterfallReport, CreditEnhancementNodes)
{
    WtrDeal d;
    CMO *c = d.deal.cmop;
    CREDIT_ENHANCEMENT cred;
    memset(&cred, 0, sizeof cred);
    snprintf(cred.cred_name, sizeof cred.cred_name, "RF");
    cred.cred_kind = 1; // a letter of credit without caps: unlimited, so no amount list
    CRED_COVERS covers;
    memset(&covers, 0, sizeof covers);
    covers.cc_flags = 1; // MATURITY_BAL
    cred.cred_covers_list = &covers;
    int32_t types[2] = {2, 1}, items[2] = {2, 0}; // ON block 2, collateral
    cred.cred_on_n_items = 2;
    cred.cred_on_v_item_types = types;
    cred.cred_on_v_items = items;
    EXPECT_EQ(cm_setup_possible_cred_wtrap(c, &cred, 1), 0);
    EXPECT_EQ(d.nodes(), "");
    EXPECT_EQ(cm_setup_possible_cred_wtrap(c, &cred, 0), 0);
    EXPECT_EQ(d.nodes(), "1|RF|B#1|Losses/Balance|0\n");
    EXPECT_EQ(cm_access_credit_impwtr_action(c, &cred, 0, 0, nullptr), nullptr);
    EXPECT_EQ(cm_access_credit_impwtr_action(c, &cred, 1, 0, nullptr), c->cmo_wtrap_list);
    EXPECT_EQ(c->cmo_wtrap_list->wtrap_wtrf_list, nullptr);
    cred.cred_covers_shortfalls[1] = 1; // INTEREST
    EXPECT_EQ(cm_setup_possible_cred_wtrap(c, &cred, 0), 0);
    EXPECT_EQ(d.nodes(), "1|RF|B#1|Losses/Balance|0\n2|RF|B#1|Interest|0\n3|RF|B#1|Losses/Balance|0\n");
    EXPECT_EQ(cm_access_credit_impwtr_action(c, &cred, 0, 0, nullptr)->wtrap_no, 2);
    EXPECT_EQ(cm_access_credit_impwtr_action(c, &cred, 0, 1, nullptr), nullptr) << "collateral: losses pass only";
    norvasys_free(cred.cred_v_impwtr_action, 0, &c->cmo_sys, nullptr);
}

// Which covers give a credit its "Losses/Balance" node outside the losses
// pass: MATURITY_BAL (cover bit value 1) and MATURITY_WRITEDOWNS (2); a
// credit covering MATURITY_INT alone covers no loss or balance.
TEST(WaterfallReport, MaturityCoversOfCreditNodes)
{
    const struct {
        const char *what;
        unsigned char cover_flags, maturity_int;
        const char *nodes;
    } rows[] = {
        {"MATURITY_BAL", 1, 0, "1|RF|B#1|Losses/Balance|0\n"},
        {"MATURITY_WRITEDOWNS", 2, 0, "1|RF|B#1|Losses/Balance|0\n"},
        {"MATURITY_INT", 0, 1, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        WtrDeal d;
        CMO *c = d.deal.cmop;
        CREDIT_ENHANCEMENT cred;
        memset(&cred, 0, sizeof cred);
        snprintf(cred.cred_name, sizeof cred.cred_name, "RF");
        CRED_COVERS covers;
        memset(&covers, 0, sizeof covers);
        covers.cc_flags = r.cover_flags;
        cred.cred_covers_list = &covers;
        cred.cred_covers_maturity_int = r.maturity_int;
        int32_t types[1] = {2}, items[1] = {2}; // ON block 2
        cred.cred_on_n_items = 1;
        cred.cred_on_v_item_types = types;
        cred.cred_on_v_items = items;
        EXPECT_EQ(cm_setup_possible_cred_wtrap(c, &cred, 0), 0);
        EXPECT_EQ(d.nodes(), r.nodes);
        norvasys_free(cred.cred_v_impwtr_action, 0, &c->cmo_sys, nullptr);
    }
}

// The first optional redemption distributed through the waterfall brings
// the deal-level call proceeds into the group-0 collection ledger.
TEST(WaterfallReport, CallProceeds)
{
    WtrDeal d;
    CMO *c = d.deal.cmop;
    d.ledger("COLL", LEDGER_COLLECTION, 0);
    OPTREDEEM ops[2];
    memset(ops, 0, sizeof ops);
    ops[0].optr_no = 1;
    ops[0].optr_distr_p = OPTR_DISTR_P_PROCEEDS;
    ops[0].optr_next = &ops[1];
    ops[1].optr_no = 2;
    ops[1].optr_distr_p = OPTR_DISTR_P_WATERFALL;
    c->cmo_first_optrp = &ops[0];
    c->cmo_n_optredeems = 2;
    d.deal.trapped([&] { cm_setup_waterfall_report(c); });
    EXPECT_EQ(d.nodes(), "1|Collat|COLL||0\n2|Int on Cash|COLL||0\n3|External|COLL|Call Proceeds|0\n") << d.deal.msg();
    ASSERT_NE(cm_access_impwtr_action(c, 2, 0, nullptr), nullptr);
    EXPECT_EQ(cm_access_impwtr_action(c, 2, 0, nullptr)->wtrap_no, 3);
    EXPECT_EQ(cm_access_impwtr_action(c, 2, 2, nullptr), nullptr);
    // A run gets every node's per-period amounts, from 0: what the call
    // books in run period 4 is what the report reads for that period, and
    // the next run starts again from nothing.
    const int32_t keep[3] = {c->cmo_startper, c->cmo_first_curper, c->cmo_last_curper};
    c->cmo_startper = c->cmo_first_curper = 12, c->cmo_last_curper = 371;
    WTRAP *proceeds = cm_access_impwtr_action(c, 2, 0, nullptr);
    for (int run = 0; run < 2; run++) {
        ASSERT_EQ(d.deal.trapped([&] { cm_setup_wtrap_run_vects(c); }), 0) << d.deal.msg();
        for (const WTRAP *w = c->cmo_wtrap_list; w; w = w->wtrap_next) {
            ASSERT_NE(w->wtrap_v_amt, nullptr) << w->wtrap_no;
            EXPECT_EQ(w->wtrap_v_avail, nullptr) << w->wtrap_no; // no amount list
            for (int k = 0; k <= 360; k++) EXPECT_EQ(w->wtrap_v_amt[k], 0.0) << w->wtrap_no << " " << k;
        }
        proceeds->wtrap_v_amt[4] += 1234567.89;
    }
    int32_t window[3] = {1, 0, 0};
    int32_t *had = c->cmo_wtr_window;
    c->cmo_wtr_window = window;
    ASSERT_EQ(cm_point_wtr_action_list(c, 4), c->cmo_wtrap_list);
    EXPECT_EQ(proceeds->wtrap_cur_amt, 1234567.89);
    c->cmo_wtr_window = had;
    c->cmo_startper = keep[0], c->cmo_first_curper = keep[1], c->cmo_last_curper = keep[2];
    c->cmo_first_optrp = nullptr;
    c->cmo_n_optredeems = 0;
}

// Equal source and target make no node.
TEST(WaterfallReport, NoNodeWhenSourceEqualsTarget)
{
    WtrDeal d;
    CMO *c = d.deal.cmop;
    EXPECT_EQ(cm_create_new_wtrap(c, nullptr, "X", "X", "Principal", nullptr), nullptr);
    EXPECT_EQ(cm_create_new_wtrap(c, nullptr, "", "", "", nullptr), nullptr);
    PAY_RULE_LABEL lbl{};
    char to[] = "Y";
    lbl.lbl_to = to;
    WTRAP *w = cm_create_new_wtrap(c, &lbl, "X", "X", "Principal", nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->wtrap_no, 1);
    EXPECT_STREQ(w->wtrap_to, "Y");
    EXPECT_EQ(w->wtrap_as, nullptr);
}

// A from: CLASS whose ledger is split, with no subject to: SUBACCOUNT, fails
// at MODERATE and switches the report off.
TEST(WaterfallReport, SplitClassLedgerWithoutSubaccountSwitchesReportOff)
{
    WtrDeal d(10);
    WTR_LEDGER &sen = d.ledger("SEN_L", LEDGER_CLASS, 1);
    sen.ledger_inactive = 1;
    const int rc = d.run("from : CLASS ( \"SENIOR\" )\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n");
    EXPECT_NE(rc, 0);
    EXPECT_NE(d.deal.msg().find("Trying to pay from/to ledger \"SEN_L\" attached to class \"SENIOR\" when its subledgers "
                                "are active at line 3"),
              std::string::npos)
        << d.deal.msg();
    EXPECT_EQ(d.deal.cmop->cmo_waterfall_report_enabled, 0);
}

// Ledger actions: a split moves the class ledger into its sub-ledgers
// through parts added to the rule's calculate chain; the checks fail at
// MODERATE and switch the report off.
TEST(WaterfallReport, LedgerActions)
{
    const struct {
        const char *rules;
        const char *nodes; // after the run
        const char *msg;   // nullptr: passes
    } rows[] = {
        {"action : LEDGER_SPLIT ( \"SUB\" )\n", "1|SUB_L|SUB_X||3\n2|SUB_L|SUB_Y||3\n", nullptr},
        {"action : LEDGER_SPLIT ( \"SUB\" )\n!----------\naction : LEDGER_COMBINE ( \"SUB\" )\n",
         "1|SUB_L|SUB_X||3\n2|SUB_L|SUB_Y||3\n3|SUB_X|SUB_L||5\n4|SUB_Y|SUB_L||5\n", nullptr},
        {"action : LEDGER_SPLIT ( \"SUB\" )\n!----------\naction : LEDGER_SPLIT ( \"SUB\" )\n",
         "1|SUB_L|SUB_X||3\n2|SUB_L|SUB_Y||3\n", "action: LEDGER_SPLIT duplicated at line 5"},
        {"action : LEDGER_COMBINE ( \"SUB\" )\n", "", "action: LEDGER_COMBINE duplicated at line 3"},
        {"action : LEDGER_SPLIT ( \"SENIOR\" )\n", "", "action: LEDGER_SPLIT need a ledger class with sub-ledgers at line 3"},
        {"action : LEDGER_RESTART ( \"ROOT\" )\n", "", "action: LEDGER_RESTART need a ledger class at line 3"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.rules);
        WtrDeal d(10);
        d.ledger("SEN_L", LEDGER_CLASS, 1);
        WTR_LEDGER &sub = d.ledger("SUB_L", LEDGER_CLASS, 2);
        WTR_LEDGER &s1 = d.ledger("SUB_X", LEDGER_SUBACCOUNT, 1);
        WTR_LEDGER &s2 = d.ledger("SUB_Y", LEDGER_SUBACCOUNT, 2);
        s1.ledger_inactive = s2.ledger_inactive = 1;
        d.subs[0] = &s1;
        d.subs[1] = &s2;
        sub.ledger_subaccounts = d.subs;
        sub.ledger_nsubaccounts = 2;
        const int rc = d.run(std::string(r.rules) + "!----------\nfrom : CLASS ( \"SENIOR\" )\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n");
        ASSERT_LT(rc, 100) << "refused by the reader: " << d.deal.msg();
        if (r.msg) {
            EXPECT_NE(d.deal.msg().find(r.msg), std::string::npos) << d.deal.msg();
            EXPECT_EQ(d.deal.cmop->cmo_waterfall_report_enabled, 0);
            EXPECT_EQ(d.nodes(), r.nodes);
            continue;
        }
        ASSERT_EQ(rc, 0) << d.deal.msg();
        EXPECT_EQ(d.nodes().substr(0, strlen(r.nodes)), r.nodes);
        // A split leaves SUB_L inactive and the sub-ledgers active; the added
        // parts carry the sub-ledgers' #vars and their nodes.
        PAY_RULE *r1 = d.rule();
        ASSERT_NE(r1->pr_calc, nullptr);
        PAY_RULE_PART *q = r1->pr_calc->prp_next;
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->prp_var, 1);
        EXPECT_EQ(q->prp_wtrap, d.deal.cmop->cmo_wtrap_list);
    }
}

// Sources and targets of credits, hedges and expenses (the items of the
// rule tests: credits CE1 and CE2, hedge SWAP, expense FEE). A from: credit
// argument carries the credit's number + 1: CE1 is credit 0.
TEST(WaterfallReport, CreditHedgeAndExpenseNodes)
{
    const struct {
        const char *rule;
        const char *node;
    } rows[] = {
        {"from : CREDIT_ENHANCEMENT ( \"CE1\", NEWCLAIM \"BKT\" )\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n",
         "1|CE1|A,B#1,B#2|Principal|4\n"},
        // No ledger for V1: the source after it decides.
        {"from : SUBACCOUNT ( V1, CLASS \"SENIOR\" )\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n",
         "1|SEN_L|A,B#1,B#2|Principal|4\n"},
        {"from : SUBACCOUNT ( V1, CREDIT_ENHANCEMENT \"CE2\" )\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n",
         "1|CE2|A,B#1,B#2|Principal|4\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.rule);
        WtrDeal d(0);
        CMO *c = d.deal.cmop;
        payruletest::RuleItems items;
        d.deal.trapped([&] { items.add(c); });
        for (CREDIT_ENHANCEMENT &k : items.credits) k.cred_covers_rules = 1; // no implied nodes
        d.ledger("SEN_L", LEDGER_CLASS, 1);
        const int rc = d.run(r.rule);
        const std::string nodes = d.nodes();
        items.detach(c);
        ASSERT_EQ(rc, 0) << d.deal.msg();
        EXPECT_EQ(nodes.substr(0, nodes.find('\n') + 1), r.node) << nodes;
    }
}

// from: SUBACCOUNT whose #var has no ledger: the source named after the
// #vars decides (CREDIT_ENHANCEMENT, NOWHERE, CLASS). The sources are put
// on a validated rule by hand, and the rule's node made again.
TEST(WaterfallReport, SubaccountSourceAfterTheVars)
{
    const struct {
        int keyword, value;
        const char *node;
    } rows[] = {
        {9627, 2, "1|CE2|A,B#1,B#2|Principal|4\n"}, // credit number 1, + 1
        {9628, 100, "1|External|A,B#1,B#2|Principal|4\n"},
        {9625, 1, "1|SEN_L|A,B#1,B#2|Principal|4\n"},
        {9625, 2, ""}, // a class without ledger does not involve the report
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.node);
        WtrDeal d(10);
        CMO *c = d.deal.cmop;
        payruletest::RuleItems items;
        d.deal.trapped([&] { items.add(c); });
        d.ledger("SEN_L", LEDGER_CLASS, 1);
        c->cmo_waterfall_report_enabled = 0;
        ASSERT_EQ(d.run("from : SUBACCOUNT ( V1 )\npay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n"), 0) << d.deal.msg();
        PAY_RULE *rule = d.rule();
        PAY_RULE_PART *f = rule->pr_from;
        while (f && f->prp_kind != 4) f = f->prp_next;
        ASSERT_NE(f, nullptr);
        PAY_RULE_PART *saved_next = f->prp_next;
        rule->pr_from = f; // the one from: part
        f->prp_next = nullptr;
        PAY_RULE_ARG k, v;
        memset(&k, 0, sizeof k);
        memset(&v, 0, sizeof v);
        k.prap_code = r.keyword;
        k.prap_next = &v;
        v.prap_code = r.value;
        // Validation gave the #var its deduced class; put ours in its place.
        PAY_RULE_ARG *last = f->prp_segs[0];
        PAY_RULE_ARG *deduced = last->prap_next;
        last->prap_next = &k;
        c->cmo_waterfall_report_enabled = 1;
        EXPECT_EQ(cm_setup_possible_pr_wtrap(c, rule), 0) << d.deal.msg();
        last->prap_next = deduced;
        f->prp_next = saved_next;
        EXPECT_EQ(d.nodes(), r.node);
        items.detach(c);
    }
}

// Targets of pay: EXPENSE (every segment's expenses, by full name when
// given) and pay: HEDGE (the first segment's hedge), set on a validated
// pay part: expense and hedge pays resolve through their own tranches,
// which this deal does not have.
TEST(WaterfallReport, ExpenseAndHedgeTargets)
{
    WtrDeal d(0);
    CMO *c = d.deal.cmop;
    payruletest::RuleItems items;
    d.deal.trapped([&] { items.add(c); });
    ASSERT_EQ(d.run("pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n"), 0) << d.deal.msg();
    PAY_RULE_PART *p = d.rule()->pr_pay;
    auto *fee = (EXPENSE *)cm_name_expp(c, "FEE", 0);
    auto *gee = (EXPENSE *)cm_name_expp(c, "GEE", 1);
    ASSERT_TRUE(fee && gee);
    char full[] = "Trustee fee";
    gee->exp_full_name = full;
    PAY_RULE_ARG a0, a1;
    memset(&a0, 0, sizeof a0);
    memset(&a1, 0, sizeof a1);
    a0.prap_item = fee;
    a1.prap_item = gee;
    PAY_RULE_ARG *segs[2] = {&a0, &a1};
    PAY_RULE_ARG **saved = p->prp_segs;
    const int nsegs = p->prp_nsegs, kind = p->prp_kind;
    p->prp_segs = segs;
    p->prp_nsegs = 2;
    p->prp_kind = 21; // EXPENSE
    std::string to, what = "x";
    EXPECT_EQ(cm_wtr_get_wtra_to_what(c, d.rule(), p, to, what), 0);
    EXPECT_EQ(to, "FEE,Trustee fee");
    EXPECT_EQ(what, "");
    HEDGE *swap = cm_hedge_namep(c, "SWAP");
    ASSERT_NE(swap, nullptr);
    a0.prap_item = swap;
    a0.prap_next = &a1; // a leg follows the hedge
    a1.prap_item = nullptr;
    p->prp_kind = 22; // HEDGE
    p->prp_nsegs = 1;
    to.clear();
    EXPECT_EQ(cm_wtr_get_wtra_to_what(c, d.rule(), p, to, what), 0);
    EXPECT_EQ(to, "SWAP");
    p->prp_segs = saved;
    p->prp_nsegs = nsegs;
    p->prp_kind = (unsigned char)kind;
    gee->exp_full_name = nullptr;
    items.detach(c);
}

} // namespace

namespace {

// from: CASH_ACCOUNT whose COLLECTION ledger is attached to a split CLASS
// ledger: the source names the sub-ledgers the rule's subject to:
// SUBACCOUNT names, and the amount list is the one CASH_ACCOUNT entry of the
// group (the cash of the collection, not the sub-accounts' #vars).
TEST(WaterfallReport, CashAccountThroughSplitClassLedger)
{
    WtrDeal d(10);
    CMO *c = d.deal.cmop;
    WTR_LEDGER &coll = d.ledger("COLL", LEDGER_COLLECTION, 0);
    WTR_LEDGER &sub = d.ledger("SUB_L", LEDGER_CLASS, 2);
    coll.ledger_companion = &sub;
    sub.ledger_companion = &coll;
    c->cmo_waterfall_report_enabled = 0;
    ASSERT_EQ(d.run("from : CASH_ACCOUNT ( 100 )\nsubject to : SUBACCOUNT ( V1 )\npay : PRINCIPAL SEQUENTIAL ( \"A\" )\n"), 0)
        << d.deal.msg();
    PAY_RULE *rule = d.rule();
    ASSERT_NE(rule->pr_subject, nullptr);
    const int v1 = prap_to_subacct(c, rule->pr_subject->prp_segs[0], 0);
    ASSERT_GE(v1, 0);
    WTR_LEDGER &x = d.ledger("SUB_X", LEDGER_SUBACCOUNT, v1);
    d.subs[0] = &x;
    sub.ledger_subaccounts = d.subs;
    sub.ledger_nsubaccounts = 1;
    sub.ledger_inactive = 1; // split: SUB_X is active
    c->cmo_waterfall_report_enabled = 1;
    ASSERT_EQ(cm_setup_possible_pr_wtrap(c, rule), 0) << d.deal.msg();
    EXPECT_EQ(d.nodes(), "1|SUB_X|A|Principal|5\n");
    const WTRF *e = ((WTRAP *)rule->pr_pay->prp_wtrap)->wtrap_wtrf_list;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->wtrf_kind, 9);
    EXPECT_EQ(e->wtrf_no, 0);
    EXPECT_EQ(e->wtrf_next, nullptr);
}

// A script-style rule sets up the nodes of the rule sections that its own
// script holds, and no other script's.
TEST(WaterfallReport, ScriptRuleTakesTheNodesOfItsOwnSections)
{
    WtrDeal d(10);
    CMO *c = d.deal.cmop;
    WTR_LEDGER &coll = d.ledger("COLL", LEDGER_COLLECTION, 0);
    WTR_LEDGER &sub = d.ledger("SUB_L", LEDGER_CLASS, 2);
    coll.ledger_companion = &sub;
    sub.ledger_companion = &coll;
    c->cmo_waterfall_report_enabled = 0;
    ASSERT_EQ(d.run("from : CASH_ACCOUNT ( 100 )\nsubject to : SUBACCOUNT ( V1 )\npay : PRINCIPAL SEQUENTIAL ( \"A\" )\n"), 0)
        << d.deal.msg();
    PAY_RULE *rule = d.rule();
    const int v1 = prap_to_subacct(c, rule->pr_subject->prp_segs[0], 0);
    WTR_LEDGER &x = d.ledger("SUB_X", LEDGER_SUBACCOUNT, v1);
    d.subs[0] = &x;
    sub.ledger_subaccounts = d.subs;
    sub.ledger_nsubaccounts = 1;
    sub.ledger_inactive = 1;
    c->cmo_waterfall_report_enabled = 1;
    int script = 0, other_script = 0; // stand for two script handles
    PAYRULE_LIST section{};
    section.prl_script = &script;
    section.prl_rules = rule;
    ASSERT_NE(c->cmo_payrule_lists, nullptr);
    auto *lp = (PAYRULE_LIST *)c->cmo_payrule_lists[0];
    while (lp->prl_next) lp = lp->prl_next;
    lp->prl_next = &section;
    PAY_RULE other{}, own{};
    other.pr_script = &other_script;
    own.pr_script = &script;
    EXPECT_EQ(cm_setup_possible_pr_wtrap(c, &other), 0);
    EXPECT_EQ(d.nodes(), "");
    EXPECT_EQ(cm_setup_possible_pr_wtrap(c, &own), 0) << d.deal.msg();
    EXPECT_EQ(d.nodes(), "1|SUB_X|A|Principal|5\n");
    lp->prl_next = nullptr;
}

} // namespace
