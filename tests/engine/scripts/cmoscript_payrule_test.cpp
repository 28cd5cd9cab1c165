// PAYRULE scripts: their statements read against the thin fixture deal
// (blocks A and B, no classes), the default source of hand-made class
// trees, and the payscript fixture deal (tests/data/payscript/, the thin
// deal whose payment rules are a script) run against the figures of
// tests/data/payscript/expected_figures.py.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/qelm_stats.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoutil.h"
#include "engine/scripts/cmoscript.h"
#include "engine/scripts/cmoscript_int.h"
#include "engine/scripts/cmoscript_payrule.h"
#include "support/dbg_channel.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"
#include "support/thin_variant.h"

namespace {

// PAYRULE scripts handed in by the host, parsed against the thin deal.
struct PayruleScripts {
    testsupport::FixtureDeal d{"thin"};
    SCRIPT *sp = nullptr;
    SCRIPT_HANDLE *shp = nullptr;
    std::string text;
    ~PayruleScripts()
    {
        if (d.c) cm_free_script_handle(d.c, &shp);
        void *p = sp;
        if (p) qelm_free_struct(nullptr, QELMMS_SCRIPT, &p);
    }
    // The messages of a failed parse (none when it went through).
    std::vector<std::string> parse(const std::string &body, int loose = 0)
    {
        cm_free_script_handle(d.c, &shp);
        if (!sp) {
            const char *err = nullptr;
            sp = (SCRIPT *)qelm_make_struct(nullptr, QELMMS_SCRIPT, nullptr, &err);
        }
        text = body;
        sp->script_buff = text.data();
        sp->script_type = 3;
        sp->script_syntax_check = loose;
        EXPECT_EQ(run_trapped(d.c, [&] { shp = cm_pars_script(d.c, sp, nullptr); }), 0) << d.msg();
        std::vector<std::string> out;
        for (char **tp = sp->script_errmsgs; tp && *tp; ++tp) out.push_back(*tp);
        return out;
    }
    // The statement of the script's first kind statement.
    const SCRIPT_NODE *first_kind() const
    {
        const SCRIPT_NODE *np = shp && shp->sh_tree ? shp->sh_tree->sn_child : nullptr;
        while (np && np->sn_kind != SN_KIND) np = np->sn_next;
        return np;
    }
};

std::vector<std::string> names_of_group(const SCRIPT_PAYRULE_STMT *s, int g)
{
    std::vector<std::string> out;
    for (auto *tp = (SCRIPT_PAYRULE_TARGET *)s->psr_targets->strv_v[g]; tp; tp = tp->spt_next)
        out.push_back(std::string(tp->spt_name) + ":" + std::to_string(tp->spt_no));
    return out;
}

TEST(PayruleScript, StatementsAreRead)
{
    PayruleScripts s;
    ASSERT_NE(s.d.h, nullptr) << s.d.open_msg();

    // Groups split at ";", a quoted name, the pay-what; no classes, so the
    // default source is the collection account.
    ASSERT_EQ(s.parse("{\n  xxPAY BLOCK INTEREST (\"A\", B; A) ;\n}\n"), std::vector<std::string>{});
    const SCRIPT_NODE *np = s.first_kind();
    ASSERT_NE(np, nullptr);
    EXPECT_EQ(np->sn_sub, PAYRULE_KW_XXPAY);
    EXPECT_EQ(np->sn_line, 2);
    auto *st = (const SCRIPT_PAYRULE_STMT *)np->sn_stmt;
    EXPECT_EQ(st->psr_target_type, PAYRULE_TARGET_BLOCK);
    EXPECT_STREQ(payrule_paywhat_list[st->psr_paywhat], "INTEREST");
    ASSERT_EQ(st->psr_targets->strv_n, 2);
    EXPECT_EQ(names_of_group(st, 0), (std::vector<std::string>{"A:1", "B:2"}));
    EXPECT_EQ(names_of_group(st, 1), (std::vector<std::string>{"A:1"}));
    EXPECT_EQ(st->psr_source_type, PAYRULE_SOURCE_COLLECTION);

    // Without target type and pay-what: BLOCK and PRINCIPAL; the statement
    // may run over records; a later AMOUNT replaces an earlier one.
    ASSERT_EQ(s.parse("{\n  xxPAY\n  (B)\n  AMOUNT 5 AMOUNT 7\n  ;\n}\n"), std::vector<std::string>{});
    st = (const SCRIPT_PAYRULE_STMT *)s.first_kind()->sn_stmt;
    EXPECT_EQ(st->psr_target_type, PAYRULE_TARGET_BLOCK);
    EXPECT_STREQ(payrule_paywhat_list[st->psr_paywhat], "PRINCIPAL");
    ASSERT_NE(st->psr_amount, nullptr);
    EXPECT_EQ(cm_eval_script_expr(s.d.c, s.shp, st->psr_amount), 7.0);

    // ACCRETE names one target; its source may be given.
    ASSERT_EQ(s.parse("{\n  ACCRETE BLOCK (A) INTO COLLECTION AMOUNT 50;\n}\n"), std::vector<std::string>{});
    st = (const SCRIPT_PAYRULE_STMT *)s.first_kind()->sn_stmt;
    EXPECT_EQ(s.first_kind()->sn_sub, PAYRULE_KW_ACCRETE);
    EXPECT_EQ(names_of_group(st, 0), (std::vector<std::string>{"A:1"}));
    EXPECT_EQ(st->psr_source_type, PAYRULE_SOURCE_COLLECTION);

    // Reading DISTRIB_FROM_COLLECTION_TO_CLASSES takes the distribution of
    // the collection account from the period's end into the script.
    s.d.c->cmo_distrib_from_coll_to_classes = 0;
    ASSERT_EQ(s.parse("{\n  REFRESH_CLASS_TREE;\n  DISTRIB_FROM_COLLECTION_TO_CLASSES;\n}\n"),
              std::vector<std::string>{});
    EXPECT_EQ(s.d.c->cmo_distrib_from_coll_to_classes, 1);
    EXPECT_EQ(s.first_kind()->sn_sub, PAYRULE_KW_REFRESH);
    EXPECT_EQ(s.first_kind()->sn_next->sn_sub, PAYRULE_KW_DISTRIB);
}

TEST(PayruleScript, BadStatementsAreReported)
{
    struct Case {
        const char *stmt; // the script's second record
        int loose;
        std::vector<std::string> msgs;
    };
    const std::vector<Case> cases = {
        // The ";" is required in LOOSE mode too.
        {"  xxPAY (A)", 0, {"(line 3) token \";\" expected near \"}\""}},
        {"  xxPAY (A)", 1, {"(line 3) token \";\" expected near \"}\""}},
        {"  REFRESH_CLASS_TREE", 1, {"(line 3) token \";\" expected near \"}\""}},
        {"  DISTRIB_FROM_COLLECTION_TO_CLASSES ! a comment", 0, {"(line 3) token \";\" expected near \"}\""}},
        {"  xxPAY (C) ;", 0, {"(line 2) unknown BLOCK name near \") ;\""}},
        {"  xxPAY (ABCDEFGHIJKLMNOPQRSTU) ;", 0, {"(line 2) bad BLOCK name near \"ABCDEFGHIJ...\""}},
        {"  xxPAY (\"A B\") ;", 0, {"(line 2) bad BLOCK name near \"\"A B\") ;\""}},
        // xxPAY pays blocks: a CLASS target is refused.
        {"  xxPAY CLASS PRINCIPAL (X) ;",
         0,
         {"(line 2) xxPAY pays blocks: only BLOCK targets are allowed near \"PRINCIPAL ...\"",
          "(line 2) unknown CLASS name near \") ;\""}},
        {"  ACCRETE (A) INTO CLASS X ;", 0, {"(line 2) unknown CLASS name near \";\""}},
        {"  ACCRETE (A) INTO CLASS ;", 0, {"(line 2) bad CLASS name near \";\""}},
    };
    PayruleScripts s;
    ASSERT_NE(s.d.h, nullptr) << s.d.open_msg();
    for (const Case &c : cases)
        EXPECT_EQ(s.parse(std::string("{\n") + c.stmt + "\n}\n", c.loose), c.msgs) << c.stmt;
}

// xxPAY takes no AMOUNT or FROM of its own: at the checking levels that
// report ignored options, a script that gives one fails with the reason.
TEST(PayruleScript, XxpayOptionsItDoesNotUse)
{
    PayruleScripts s;
    ASSERT_NE(s.d.h, nullptr) << s.d.open_msg();
    cm_cmoerrp(s.d.c)->cmoerr_errchk_level = CM_ERRLEVEL_MODERATE;
    EXPECT_EQ(s.parse("{\n  xxPAY (A) AMOUNT 5 ;\n}\n"),
              (std::vector<std::string>{
                  "(line 2) xxPAY pays each target's balance: its AMOUNT option is not used near \"5 ;\""}));
    EXPECT_EQ(s.parse("{\n  xxPAY (A) FROM COLLECTION ;\n}\n"),
              (std::vector<std::string>{
                  "(line 2) xxPAY pays each target's balance: its FROM option is not used near \"COLLECTION...\""}));
    cm_cmoerrp(s.d.c)->cmoerr_errchk_level = CM_ERRLEVEL_SERIOUS;
    EXPECT_EQ(s.parse("{\n  xxPAY (A) FROM COLLECTION AMOUNT 5 ;\n}\n"), std::vector<std::string>{});
}

// The default source on hand-made trees: X above a dummy class D above
// block 1's class chain; block 2 in a class Y of its own; block 3 under a
// dummy class with no parent.
TEST(PayruleScript, DefaultSource)
{
    testsupport::FixtureDeal d("thin");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CLASS x{}, dm{}, y{}, lone{};
    x.class_no = 1;
    dm.class_parentp = &x;
    dm.class_markbits = CLASS_MARK_DUMMY;
    y.class_no = 3;
    lone.class_markbits = CLASS_MARK_DUMMY;
    BLOCK b1{}, b2{}, b3{};
    b1.pb_classp = &dm;
    b2.pb_classp = &y;
    b3.pb_classp = &lone;
    char n1[] = "B1", n2[] = "B2", n3[] = "B3";
    SCRIPT_PAYRULE_TARGET t1{nullptr, n1, 1, &b1, nullptr}, t2{nullptr, n2, 2, &b2, nullptr},
        t3{nullptr, n3, 3, &b3, nullptr};

    auto source = [&](std::vector<SCRIPT_PAYRULE_TARGET *> group, int type, std::vector<std::string> *msgs) {
        for (size_t i = 0; i + 1 < group.size(); i++) group[i]->spt_next = group[i + 1];
        group.back()->spt_next = nullptr;
        SCRIPT_HANDLE h{};
        SCRIPT_PAYRULE_STMT st{};
        st.psr_target_type = type;
        st.psr_targets = norvasys_strv_init(2, &d.c->cmo_sys);
        norvasys_strv_add(st.psr_targets, group[0], &d.c->cmo_sys);
        d.c->cmo_pars_status.cmo_pars_cursorp = nullptr;
        EXPECT_EQ(run_trapped(d.c, [&] { cm_script_build_default_source(d.c, &h, nullptr, &st, "FROM"); }), 0)
            << d.msg();
        for (int i = 0; h.sh_errors && i < h.sh_errors->strv_n; i++) msgs->push_back(h.sh_errors->strv_v[i]);
        norvasys_strv_free_str(&h.sh_errors, &d.c->cmo_sys);
        norvasys_strv_free(&st.psr_targets, &d.c->cmo_sys);
        return std::make_pair(st.psr_source_type, st.psr_source_class);
    };
    std::vector<std::string> msgs;
    EXPECT_EQ(source({&t1}, PAYRULE_TARGET_BLOCK, &msgs), std::make_pair((int)PAYRULE_SOURCE_CLASS, &x));
    EXPECT_EQ(source({&t3}, PAYRULE_TARGET_BLOCK, &msgs), std::make_pair((int)PAYRULE_SOURCE_COLLECTION, (CLASS *)nullptr));
    EXPECT_TRUE(msgs.empty());
    // Two parents: the first stands, and the script is told.
    EXPECT_EQ(source({&t1, &t2}, PAYRULE_TARGET_BLOCK, &msgs), std::make_pair((int)PAYRULE_SOURCE_CLASS, &x));
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_NE(msgs[0].find("target \"B1\" and \"B2\" have different default parent class - explicit FROM option "
                           "required"),
              std::string::npos)
        << msgs[0];
    // A CLASS target's candidate is its parent: D's is X.
    msgs.clear();
    SCRIPT_PAYRULE_TARGET tc{nullptr, n1, 2, nullptr, &dm};
    EXPECT_EQ(source({&tc}, PAYRULE_TARGET_CLASS, &msgs), std::make_pair((int)PAYRULE_SOURCE_CLASS, &x));
    EXPECT_TRUE(msgs.empty());
}

// The payscript deal: its one payment rule is a script whose CLASSIC
// section pays B ahead of A. The flows and the WALs are the independent
// script's; the script's rules are read into the statement.
TEST(PayruleScript, ScriptRulesRunTheWaterfall)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt", "payscript");
    testsupport::FixtureDeal d("payscript");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    ASSERT_NE(c->cmo_payrule_lists, nullptr);
    const PAY_RULE *rp = ((PAYRULE_LIST *)c->cmo_payrule_lists[0])->prl_rules;
    ASSERT_NE(rp, nullptr);
    ASSERT_NE(rp->pr_script, nullptr);
    const auto *shp = (const SCRIPT_HANDLE *)rp->pr_script;
    EXPECT_EQ(shp->sh_type, SCRIPT_KIND_PAYRULE);
    const SCRIPT_NODE *np = shp->sh_tree ? shp->sh_tree->sn_child : nullptr;
    while (np && !(np->sn_kind == SN_KIND && np->sn_sub == PAYRULE_KW_CLASSIC)) np = np->sn_next;
    ASSERT_NE(np, nullptr);
    const auto *st = (const SCRIPT_PAYRULE_STMT *)np->sn_stmt;
    ASSERT_NE(st->psr_rule_section, nullptr);
    EXPECT_NE(st->psr_rule_section->prl_rules, nullptr);

    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        testsupport::expect_tranche_flows(c, t, e.principal, e.interest, e.balance, 2);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0);
        EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at(names[t - 1]), 1e-6) << names[t - 1];
    }
}

// The payscript deal whose script loops before its sections without end:
// the run stops with the loop named, and the host gets the error back.
TEST(PayruleScript, EndlessLoopStopsTheRun)
{
    const std::string dir = std::string(TEST_DATA_DIR) + "/payscript/";
    const std::string cdi = testsupport::with_line(testsupport::slurp(dir + "cdi/test1.cdi"), "  REFRESH_CLASS_TREE;",
                                                   "  VAR DOUBLE n;\n  WHILE (1) n = n + 1;\n  REFRESH_CLASS_TREE;");
    testsupport::ThinVariant v(cdi, testsupport::slurp(dir + "cdu/2006/test1.cdu"));
    ASSERT_NE(v.h, nullptr) << v.msg();
    v.h->qelm_return_if_error = 1;
    double speeds[2] = {0.0, 6.0};
    qelm_cashflows(v.h, 0, QELMSPDT_CPR, 1, speeds, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    const CMOERR *errp = cm_cmoerrp(v.h->qelm_cmop);
    EXPECT_NE(errp->cmoerr_errflag, 0);
    EXPECT_EQ(std::string(errp->cmoerr_msgbuf).rfind("The payment-rule script of deal TEST1: WHILE loop at line 20 "
                                                     "repeated more than 100000 times in one run",
                                                     0),
              0u)
        << errp->cmoerr_msgbuf;
}

// A traced section statement: it is listed with its line, the entering
// line is written, the rule
// debugger's on-flag is the same afterwards, and a rule debugger that does
// not trace this period takes the script's mode back to 0 (so that no exit
// line follows).
std::string g_dbg_out;
void capture_dbg(QELM *, int mode, char *text, CMO *)
{
    if (mode == 0) g_dbg_out += text;
}

TEST(PayruleScript, TracedSectionHandsTheModeBack)
{
    testsupport::FixtureDeal d("payscript");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    auto *shp = (SCRIPT_HANDLE *)((PAYRULE_LIST *)c->cmo_payrule_lists[0])->prl_rules->pr_script;
    SCRIPT_NODE *np = shp->sh_tree->sn_child;
    while (np && !(np->sn_kind == SN_KIND && np->sn_sub == PAYRULE_KW_REFRESH)) np = np->sn_next;
    ASSERT_NE(np, nullptr);
    c->cmo_dbg_io_fcnp = capture_dbg;
    c->cmo_dbg_on = 1; // on, but the host has not enabled debugging
    g_dbg_out.clear();
    shp->sh_dbg_mode = 4;
    int rc = -1;
    ASSERT_EQ(run_trapped(c, [&] { rc = cm_exec_script_node(c, shp, np); }), 0) << d.msg();
    EXPECT_EQ(rc, SCRIPT_GO_ON);
    EXPECT_EQ(g_dbg_out, "\n(Line 0019)    REFRESH_CLASS_TREE ;\n---- Entering REFRESH_CLASS_TREE payrule section:\n\n");
    EXPECT_EQ(shp->sh_dbg_mode, 0);
    EXPECT_EQ(c->cmo_dbg_on, 1);
    c->cmo_dbg_io_fcnp = nullptr;
}

// The payscript deal run with the rule debugger the host switched on for
// clock months 2 and 3: in each of them the script rule is debugged (the
// entering line, then the script's statements listed with their lines:
// its block opens on line 17 and its first statement is the
// REFRESH_CLASS_TREE of line 19, tests/data/payscript/cdi/test1.cdi), and
// in no other month. Empty lines typed at the pauses step on.
TEST(PayruleScript, RuleDebuggerDebugsTheScriptRuleInItsWindow)
{
    testsupport::FixtureDeal d("payscript");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::DbgChannel channel;
    testsupport::current_dbg_channel() = &channel;
    qelm_set_dbg_io_fcn(d.h, testsupport::dbg_channel_io, 2, 3, 0, 99999999, 1);
    const int rc = d.run_cpr(6.0);
    testsupport::current_dbg_channel() = nullptr;
    d.c->cmo_dbg_io_fcnp = nullptr;
    ASSERT_EQ(rc, 0) << d.msg();
    const std::string &out = channel.out;
    int entered = 0;
    for (size_t at = out.find("------- Entering payrule script: --- "); at != std::string::npos;
         at = out.find("------- Entering payrule script: --- ", at + 1)) {
        entered++;
        const size_t month = out.rfind("==== CLOCK MONTH# ", at);
        ASSERT_NE(month, std::string::npos) << out;
        const int m = std::atoi(out.c_str() + month + strlen("==== CLOCK MONTH# "));
        EXPECT_TRUE(m == 2 || m == 3) << m;
        EXPECT_EQ(out.find("\n(Line 0017)    {\n(Line 0019)    REFRESH_CLASS_TREE ;\n", at),
                  out.find("\n(Line 0017)", at))
            << out;
        EXPECT_NE(out.find("\n(Line 0019)    REFRESH_CLASS_TREE ;\n", at), std::string::npos) << out;
    }
    EXPECT_EQ(entered, 2) << out;
    EXPECT_GT(channel.reads, 0);
}

// ACCRETE on a block with 100.00 of interest paid this period and 30.00
// already accreted: the amount is the interest left, capped by AMOUNT and
// never below 0; the balance and the period's accretion take it and the
// collection account (no classes: the default source) gets its cash back,
// except for a fungible block, whose interest was never taken from it.
TEST(PayruleScript, AccreteTakesTheInterestLeft)
{
    struct Case {
        const char *amount; // the AMOUNT option, "" none
        bool fungible;
        double accreted;
    };
    const Case cases[] = {
        {" AMOUNT 50", false, 50.0}, {" AMOUNT 80", false, 70.0}, {" AMOUNT -5", false, 0.0},
        {"", false, 70.0},           {" AMOUNT 50", true, 50.0},
    };
    PayruleScripts s;
    ASSERT_NE(s.d.h, nullptr) << s.d.open_msg();
    CMO *c = s.d.c;
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string("AMOUNT:") + k.amount + (k.fungible ? " fungible" : ""));
        ASSERT_EQ(s.parse(std::string("{\n  ACCRETE BLOCK (A)") + k.amount + ";\n}\n"), std::vector<std::string>{});
        BLOCK *bp = cmo_blockno_p(c, 1);
        const BLOCK saved = *bp;
        bp->pb_balance = 1000.0;
        bp->pb_int_paid = 100.0;
        bp->pb_accrual_amt = 30.0;
        bp->pb_accreted = 0.0;
        bp->pb_fungible = k.fungible;
        const double coll = c->cmo_collection_acct, accrual = c->cmo_accrual_funds;
        ASSERT_EQ(run_trapped(c, [&] { cm_exec_script_PAYRULE(c, s.shp, const_cast<SCRIPT_NODE *>(s.first_kind())); }),
                  0)
            << s.d.msg();
        EXPECT_NEAR(bp->pb_balance, 1000.0 + k.accreted, 1e-9);
        EXPECT_NEAR(bp->pb_accrual_amt, 30.0 + k.accreted, 1e-9);
        EXPECT_NEAR(bp->pb_accreted, k.accreted, 1e-9);
        EXPECT_NEAR(c->cmo_accrual_funds - accrual, k.accreted, 1e-9);
        EXPECT_NEAR(c->cmo_collection_acct - coll, k.fungible ? 0.0 : k.accreted, 1e-9);
        c->cmo_collection_acct = coll;
        c->cmo_accrual_funds = accrual;
        *bp = saved;
    }
}

// ACCRETE on hand-made targets: a CLASS target accretes its interest of
// the period (due and paid) less what it accreted already; a block
// accretes into the class given as its source; a traced statement writes
// its amounts (the explicit one only when it has AMOUNT).
std::string g_accrete_out;
void capture_accrete(QELM *, int mode, char *text, CMO *)
{
    if (mode == 0) g_accrete_out += text;
}

TEST(PayruleScript, AccreteClassesAndSources)
{
    testsupport::FixtureDeal d("thin");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    auto accrete = [&](int type, SCRIPT_PAYRULE_TARGET *tp, CLASS *sourcep, int dbg_mode) {
        SCRIPT_HANDLE h{};
        h.sh_dbg_mode = dbg_mode;
        SCRIPT_PAYRULE_STMT st{};
        st.psr_target_type = type;
        st.psr_targets = norvasys_strv_init(1, &c->cmo_sys);
        norvasys_strv_add(st.psr_targets, tp, &c->cmo_sys);
        st.psr_source_type = sourcep ? PAYRULE_SOURCE_CLASS : PAYRULE_SOURCE_COLLECTION;
        st.psr_source_class = sourcep;
        SCRIPT_NODE n{};
        n.sn_kind = SN_KIND;
        n.sn_sub = PAYRULE_KW_ACCRETE;
        n.sn_stmt = &st;
        EXPECT_EQ(run_trapped(c, [&] { cm_exec_script_PAYRULE(c, &h, &n); }), 0) << d.msg();
        norvasys_strv_free(&st.psr_targets, &c->cmo_sys);
    };

    // The class: 40 still due, 60 paid, 30 accreted: 70 to accrete.
    CLASS cls{}, src{};
    cls.class_bal = 500.0;
    cls.class_int_due = 40.0;
    cls.class_int_paid = 60.0;
    cls.class_accreted = 30.0;
    char cname[] = "C";
    SCRIPT_PAYRULE_TARGET tc{nullptr, cname, 1, nullptr, &cls};
    accrete(PAYRULE_TARGET_CLASS, &tc, nullptr, 0);
    EXPECT_NEAR(cls.class_bal, 570.0, 1e-9);
    EXPECT_NEAR(cls.class_accreted, 100.0, 1e-9);
    EXPECT_NEAR(cls.class_int_due, -30.0, 1e-9);
    EXPECT_NEAR(cls.class_int_paid, 130.0, 1e-9);
    // Nothing is left: a second ACCRETE takes nothing.
    accrete(PAYRULE_TARGET_CLASS, &tc, nullptr, 0);
    EXPECT_NEAR(cls.class_bal, 570.0, 1e-9);

    // Block A (number 1) into class src, traced.
    BLOCK *bp = cmo_blockno_p(c, 1);
    const BLOCK saved = *bp;
    bp->pb_int_paid = 25.0;
    bp->pb_accrual_amt = 0.0;
    const double coll = c->cmo_collection_acct;
    char bname[] = "A";
    SCRIPT_PAYRULE_TARGET tb{nullptr, bname, 1, bp, nullptr};
    c->cmo_dbg_io_fcnp = capture_accrete;
    c->cmo_dbg_on = 1;
    g_accrete_out.clear();
    accrete(PAYRULE_TARGET_BLOCK, &tb, &src, 4);
    c->cmo_dbg_io_fcnp = nullptr;
    EXPECT_NEAR(src.class_account, 25.0, 1e-9);
    EXPECT_NEAR(c->cmo_collection_acct, coll, 1e-9);
    EXPECT_NEAR(bp->pb_accrual_amt, 25.0, 1e-9);
    EXPECT_EQ(g_accrete_out, "---- Available interest to be accreted = 25.00\n---- Amount accreted = 25.00\n");
    *bp = saved;
}

// The payaccrete deal: Z accretes through its script at most 10,000 a
// period, and the cash it frees pays A. Flows and WALs are the independent
// script's (tests/data/payaccrete/expected_figures.py).
TEST(PayruleScript, AccretingTrancheRunsAgainstTheIndependentFigures)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "payaccrete");
    ASSERT_EQ(fig.tr.size(), 2u);
    testsupport::FixtureDeal d("payaccrete", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const char *names[2] = {"A", "Z"};
    for (int t = 1; t <= 2; t++) {
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at(names[t - 1]), 1e-6) << names[t - 1];
    }
}

// The listing of PAYRULE statements: a CLASSIC section is shown shortened,
// ACCRETE with its target, source and amount, the section statements by
// their keyword, and xxPAY not at all.
TEST(PayruleScript, StatementsAreListed)
{
    PayruleScripts s;
    ASSERT_NE(s.d.h, nullptr) << s.d.open_msg();
    ASSERT_EQ(s.parse("{\n  ACCRETE BLOCK (A) INTO COLLECTION AMOUNT 50;\n  xxPAY (A) FROM COLLECTION ;\n"
                      "  REFRESH_CLASS_TREE;\n  ACCRETE (B);\n}\n"),
              std::vector<std::string>{});
    EXPECT_EQ(cm_script_list_text(s.d.c, s.shp),
              "{\naccrete BLOCK (A) into COLLECTION amount 50 ;\nREFRESH_CLASS_TREE ;\n"
              "accrete BLOCK (B) into COLLECTION ;\n}\n");
}

} // namespace
