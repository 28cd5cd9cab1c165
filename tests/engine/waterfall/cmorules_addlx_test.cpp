// Added (addlx) payment rules: the rule texts generated for an added
// tranche and an added expense, and the xDRF_ADDLX part of a deal's rule
// that runs an added item's rules inside the calling rule. The item's
// rules here are one PAY part paying block B's principal sequentially; the
// calling rule has 50 to pay and B a balance of 70, so a run pays 50.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/records/cmoexpense.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/waterfall/cmorules_addlx.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/workers/cmoisubs_addl.h"
#include "engine/workers/cmoisubs_drs.h"
#include "support/deal_record.h"
#include "support/rule_trace.h"
#include "tests/support/payrule_deal.h"

namespace {

TEST(AddedRules, GeneratedTexts)
{
    EXPECT_EQ(cm_addlx_rule_text(CMO_ADDLX_TRANCHE, "SS1"),
              "PAY : CLASS INTEREST SEQUENTIAL ( \"SS1\" )\n"
              "PAY : CLASS INTSHORT SEQUENTIAL ( \"SS1\" )\n"
              "PAY : CLASS BALANCE SEQUENTIAL ( \"SS1\", DRF_SCHED )\n");
    EXPECT_EQ(cm_addlx_rule_text(CMO_ADDLX_EXPENSE, "FEE2"), "PAY : EXPENSE ( \"FEE2\" )\n");
    EXPECT_EQ(cm_addlx_rule_text(3, "X"), "");
}

struct AddlxDeal {
    AddlxDeal() : deal("", 0)
    {
        CMO *c = deal.cmop;
        payruletest::setup_rules_env(c);
        set.add(c, "A", 1, 1);
        set.add(c, "B", 1, 1);
        for (BLOCK &b : set.blocks) {
            b.pb_first_princ_pmt_date = 99999999;
            b.pb_cleanup_tolerance = 0.01;
            b.pb_balance = 70.0;
        }
        c->cmo_curdate = 20200725;
        c->cmo_subacct_plain = c->cmo_subacct_bv = c->cmo_subacct_accrual = -1;
        // The item's rules: PAY : PRINCIPAL SEQUENTIAL ( "B" ).
        memset(&pay_b, 0, sizeof pay_b);
        memset(&arg_b, 0, sizeof arg_b);
        arg_b.prap_code = 2;
        arg_b.prap_trno = -1;
        segs_b[0] = &arg_b;
        pay_b.prp_kind = PAY_SEQUENTIAL;
        pay_b.prp_paywhat = PW_PRINCIPAL;
        pay_b.prp_nsegs = 1;
        pay_b.prp_segs = segs_b;
        added.pr_pay = &pay_b;
        // The deal's rule: its one xDRF_ADDLX part.
        memset(&hook, 0, sizeof hook);
        memset(&hook_arg, 0, sizeof hook_arg);
        hook_arg.prap_item = &entry;
        hook_arg.prap_trno = -1;
        hook_segs[0] = &hook_arg;
        hook.prp_kind = CMO_PAY_XDRF_ADDLX;
        hook.prp_nsegs = 1;
        hook.prp_segs = hook_segs;
        calling.pr_pay = &hook;
        memset(&tr, 0, sizeof tr);
        snprintf(tr.t_name, sizeof tr.t_name, "SS1");
        memset(&exp, 0, sizeof exp);
        snprintf(exp.exp_name, sizeof exp.exp_name, "FEE2");
        memset(&drf, 0, sizeof drf);
        drf.cmodrf_per = 3;
        memset(&entry, 0, sizeof entry);
        entry.cmoaddlx_rules = &added;
        entry.cmoaddlx_drfp = &drf;
    }
    ~AddlxDeal() { payruletest::TrancheSet::detach(deal.cmop); }
    // Runs the calling rule in the period with avail to pay; B's principal paid.
    double run(int kind, int period, double avail)
    {
        CMO *c = deal.cmop;
        entry.cmoaddlx_kind = kind;
        entry.cmoaddlx_entity = kind == CMO_ADDLX_TRANCHE ? (void *)&tr : (void *)&exp;
        c->cmo_curper = period;
        c->cmo_rule_avail = avail;
        c->cmo_from_bv = c->cmo_bv_funds = c->cmo_collection_acct = avail;
        set.blocks[1].pb_balance = 70.0;
        set.blocks[1].pb_prin_paid = 0.0;
        EXPECT_EQ(deal.trapped([&] { cmo_pay(c, &calling); }), 0) << deal.msg();
        return set.blocks[1].pb_prin_paid;
    }

    testsupport::OneRecordDeal deal;
    payruletest::TrancheSet set;
    PAY_RULE_PART pay_b, hook;
    PAY_RULE_ARG arg_b, hook_arg;
    PAY_RULE_ARG *segs_b[1] = {}, *hook_segs[1] = {};
    PAY_RULE added{}, calling{};
    TRANCHE tr;
    EXPENSE exp;
    CMODRF drf;
    CMO_ADDLX entry;
};

// The forecast is in force from period 3: an added tranche is paid from
// period 4 on, an added expense from period 3 on; nothing before, nothing
// without cash, without rules or without a forecast.
TEST(AddedRules, WindowOfTheForecast)
{
    struct Row {
        const char *what;
        int kind, period;
        double avail, paid;
    } rows[] = {
        {"tranche before the forecast", CMO_ADDLX_TRANCHE, 2, 50, 0},
        {"tranche in the forecast's period", CMO_ADDLX_TRANCHE, 3, 50, 0},
        {"tranche after it", CMO_ADDLX_TRANCHE, 4, 50, 50},
        {"tranche later, cash beyond the balance", CMO_ADDLX_TRANCHE, 9, 100, 70},
        {"expense before the forecast", CMO_ADDLX_EXPENSE, 2, 50, 0},
        {"expense in the forecast's period", CMO_ADDLX_EXPENSE, 3, 50, 50},
        {"no cash left", CMO_ADDLX_EXPENSE, 5, 4e-5, 0},
        {"unknown kind", 3, 5, 50, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        AddlxDeal d;
        EXPECT_NEAR(d.run(r.kind, r.period, r.avail), r.paid, 1e-9);
        // What was paid left the calling rule's cash.
        EXPECT_NEAR(d.deal.cmop->cmo_rule_avail, r.avail - r.paid, 1e-9);
        EXPECT_EQ(d.pay_b.prp_wtrap, nullptr);
    }
    AddlxDeal d;
    d.entry.cmoaddlx_drfp = nullptr;
    EXPECT_EQ(d.run(CMO_ADDLX_EXPENSE, 5, 50), 0.0);
    d.entry.cmoaddlx_drfp = &d.drf;
    d.entry.cmoaddlx_rules = nullptr;
    EXPECT_EQ(d.run(CMO_ADDLX_EXPENSE, 5, 50), 0.0);
    d.entry.cmoaddlx_rules = &d.added;
    d.hook_arg.prap_item = nullptr;
    EXPECT_EQ(d.run(CMO_ADDLX_EXPENSE, 5, 50), 0.0);
}

// With tracing on, the START and END lines bracket the added rules' traces.
TEST(AddedRules, TraceBrackets)
{
    for (int kind : {CMO_ADDLX_TRANCHE, CMO_ADDLX_EXPENSE}) {
        SCOPED_TRACE(kind);
        AddlxDeal d;
        std::string trace;
        testsupport::trace_into(d.deal.cmop, trace);
        d.run(kind, 4, 50);
        testsupport::trace_off(d.deal.cmop);
        const std::string what = kind == CMO_ADDLX_TRANCHE ? "DRF_SUPER_SEN_X_PAY rules for \"SS1\"\n\n"
                                                           : "DRF_SUB_EXPENSE_PAY rules for \"FEE2\"\n\n";
        const size_t start = trace.find("\niiii  START " + what);
        const size_t end = trace.find("\niiii  END   " + what);
        ASSERT_NE(start, std::string::npos) << trace;
        ASSERT_NE(end, std::string::npos) << trace;
        EXPECT_LT(start, end);
        // The added part's own trace lies between them.
        const size_t inner = trace.find("Pay", start + 10);
        EXPECT_LT(inner, end) << trace;
    }
}

} // namespace
