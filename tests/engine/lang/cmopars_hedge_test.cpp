// Hedges: DEFINE HEDGE, the HEDGE record with its legs, the termination
// standard variable, and the hedge arguments of formulas (HEDGE, PV_HEDGE).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bind_rows.h"
#include "support/holiday_double.h"
#include "tests/support/define_fixture.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/lang/cmobind.h"
#include "engine/lang/cmodecl.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/collat/loanterms/cmopiserv.h"

namespace {

int hedge_record(DefineDeal &d, const std::string &record)
{
    d.deal.set_record(record);
    d.deal.cmop->cmo_pars_status.cmo_pars_cursorp += strlen("HEDGE ");
    return d.deal.trapped([&] { cm_pars_hedge(d.deal.cmop); });
}

const char kSwap[] = "HEDGE \"H\" TYPE SWAP LEG \"R\" DEAL_RECEIVES INTPMT \"A\" LEG \"P\" DEAL_PAYS FORMULA 0.05";

TEST(HedgeRecord, DefineThenRecordCompletesTheHedge)
{
    DefineDeal d;
    CMO *cmop = d.deal.cmop;
    ASSERT_EQ(d.define("DEFINE HEDGE \"H\", \"H2\""), 0) << d.deal.msg();
    ASSERT_EQ(hedge_record(d, kSwap), 0) << d.deal.msg();
    HEDGE *h = cm_hedge_namep(cmop, "H");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->hedge_no, 0); // numbered from 0
    EXPECT_EQ(cm_hedge_namep(cmop, "H2")->hedge_no, 1);
    EXPECT_EQ(cm_hedge_namep(cmop, "h"), nullptr); // names match exactly
    EXPECT_EQ(h->hedge_type, 3);
    ASSERT_EQ(h->hedge_nlegs, 2);
    HEDGE_LEG *r = cm_hedge_leg_namep(cmop, h, "R");
    HEDGE_LEG *p = cm_hedge_leg_namep(cmop, h, "P");
    ASSERT_NE(r, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(r->hleg_no, 0);
    EXPECT_EQ(r->hleg_whopay, 2);
    EXPECT_EQ(r->hleg_optpmt, 2);
    EXPECT_EQ(r->hleg_trancheno, 1);
    EXPECT_EQ(p->hleg_optpmt, 5);
    EXPECT_NE(p->hleg_formula, nullptr);
    EXPECT_EQ(cm_hedgelegno_p(cmop, h, 1), p);
    EXPECT_EQ(cmop->cmo_first_trp->t_optint_hedge, nullptr); // an INTPMT leg pays no optimal interest
    EXPECT_EQ(cmop->cmo_nhedge_legs, 2);
    // a SWAP without a termination date gets its standard variable
    ASSERT_NE(h->hedge_termdate_var, nullptr);
    EXPECT_STREQ(cm_show_varname(cmop, h->hedge_termdate_var->dv_varno), "#_TERMDATE_H");
    EXPECT_EQ(h->hedge_termdate_var->dv_stdvar_type, STDVAR_HEDGE_TERMINATION_DATE);
    EXPECT_STREQ(h->hedge_termdate_var->dv_full_name, "Termination date for hedge H");
    // a second record of the hedge in the base file
    EXPECT_NE(hedge_record(d, kSwap), 0);
    EXPECT_EQ(d.deal.msg(), "HEDGE \"H\" already declared");
    EXPECT_NE(d.deal.trapped([&] { cm_hedgeno_p(cmop, 7); }), 0);
    EXPECT_EQ(d.deal.msg(), "bad hedge no - 7");
}

TEST(HedgeRecord, TypesUpdatesAndNoBuild)
{
    DefineDeal d;
    CMO *cmop = d.deal.cmop;
    ASSERT_EQ(hedge_record(d, "HEDGE \"T\" TYPE TRS NO_BUILD_TRANCHE LEG \"P\" DEAL_PAYS FORMULA 1"), 0) << d.deal.msg();
    HEDGE *t = cm_hedge_namep(cmop, "T");
    EXPECT_EQ(t->hedge_termdate_var, nullptr); // TRS: none
    EXPECT_EQ(t->hedge_pseudo_ref, HEDGE_NO_BUILD);
    ASSERT_EQ(hedge_record(d, "HEDGE \"D\" TERMINATION_DATE 20300101 LEG \"P\" DEAL_PAYS FORMULA 1"), 0) << d.deal.msg();
    EXPECT_EQ(cm_hedge_namep(cmop, "D")->hedge_termdate_var, nullptr);
    // update file: an unknown hedge is ignored, a known leg takes its shortfall
    cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
    EXPECT_EQ(hedge_record(d, "HEDGE \"NOPE\" LEG \"X\" SHORTFALL 5"), 0) << d.deal.msg();
    EXPECT_EQ(cm_hedge_namep(cmop, "NOPE"), nullptr);
    EXPECT_EQ(hedge_record(d, "HEDGE \"T\" LEG \"P\" SHORTFALL 12.5 LEG \"Q\" SHORTFALL 3"), 0) << d.deal.msg();
    EXPECT_EQ(t->hedge_legs->hleg_shortfall, 12.5);
    // An earlier update, read after the latest one, gives the shortfall it
    // read but leaves the one in force alone.
    cmop->cmo_latest_cdu_date = 20200201;
    cmop->cmo_pars_cdu_date = 20200101;
    EXPECT_EQ(hedge_record(d, "HEDGE \"T\" LEG \"P\" SHORTFALL 7"), 0) << d.deal.msg();
    EXPECT_EQ(t->hedge_legs->hleg_shortfall_read, 7.0);
    EXPECT_EQ(t->hedge_legs->hleg_shortfall, 12.5);
}

TEST(HedgeRecord, UnpaidInterestRateAndReportedPaidAmount)
{
    DefineDeal d(10);
    CMO *cmop = d.deal.cmop;
    ASSERT_EQ(hedge_record(d, "HEDGE \"U\" LEG \"P\" UNPAID_INT_RATE 0.025 EXCLUDE_FROM_PV DEAL_PAYS FORMULA 1 "
                              "LEG \"Q\" UNPAID_INT_RATE ACTUAL360 0.03 DEAL_RECEIVES FORMULA 2"),
              0)
        << d.deal.msg();
    HEDGE *u = cm_hedge_namep(cmop, "U");
    const auto *p = static_cast<const INTRATE *>(cm_hedge_leg_namep(cmop, u, "P")->hleg_unpaid_int_rate);
    const auto *q = static_cast<const INTRATE *>(cm_hedge_leg_namep(cmop, u, "Q")->hleg_unpaid_int_rate);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(p->intrate_rate, 0.025);
    EXPECT_EQ(p->intrate_expr, nullptr);
    EXPECT_EQ(cm_hedge_leg_namep(cmop, u, "P")->hleg_flags & HLEG_EXCLUDE_FROM_PV, HLEG_EXCLUDE_FROM_PV);
    EXPECT_EQ(q->intrate_rate, 0.03);
    EXPECT_NE(q->intrate_daycountp, nullptr);
    // a second rate on one leg is graded at level 10
    EXPECT_NE(hedge_record(d, "HEDGE \"V\" LEG \"P\" UNPAID_INT_RATE 1 UNPAID_INT_RATE 2 DEAL_PAYS FORMULA 1"), 0);
    EXPECT_EQ(d.deal.msg().rfind("For deal ", 0), 0u) << d.deal.msg();
    EXPECT_NE(d.deal.msg().find("hedge leg \"P\" has duplicated UNPAID_INT_RATE"), std::string::npos) << d.deal.msg();
    // an update's REPORTED_PAID_AMT goes to the leg's pseudo tranche (here
    // tranche A stands in for it); a leg without one drops the value
    HEDGE_LEG *legq = cm_hedge_leg_namep(cmop, u, "Q");
    legq->hleg_pseudo_ref = 1;
    cmop->cmo_ntranches = 1;
    cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
    ASSERT_EQ(hedge_record(d, "HEDGE \"U\" LEG \"Q\" REPORTED_PAID_AMT 1250.5 LEG \"P\" REPORTED_PAID_AMT 7"), 0)
        << d.deal.msg();
    EXPECT_EQ(d.tranche_a.t_reported_paid_amt, 1250.5); // P's 7 went nowhere
}

TEST(HedgeRecord, Errors)
{
    struct Row {
        const char *record;
        const char *msg;
    };
    const Row rows[] = {
        {"HEDGE \"E\" TYPE SWAP", "HEDGE \"E\" should have at least one leg"},
        {"HEDGE \"E\" LEG \"P\" DEAL_PAYS FORMULA 1 LEG \"P\" DEAL_PAYS FORMULA 2", "HEDGE \"E\" Leg \"P\" already declared"},
        {"HEDGE \"E\" LEG \"P\" TERMINATION_LEG DEAL_PAYS FORMULA 1 LEG \"Q\" TERMINATION_LEG DEAL_PAYS FORMULA 2",
         "more than one TERMINATION leg defined per CF direction"},
        {"HEDGE \"E\" ALLOCATE_NEGATIVE_OPTPMT_TO_OPPOSITE_LEGS LEG \"P\" DEAL_PAYS FORMULA 1",
         "ALLOCATE_NEGATIVE_OPTPMT_TO_OPPOSITE_LEGS setting not allowed on hedge with only one direction"},
        {"HEDGE \"E\" LEG \"P\" DEAL_PAYS INTPMT \"NOTR\"", "\"NOTR\" is not a valid tranche name"},
        {"HEDGE \"E\" COLOR RED", "Incorrect syntax at \"COLOR\". Not a valid keyword"},
        {"HEDGE \"E\" BALANCE STARTING 5 LEG \"P\" DEAL_PAYS FORMULA 1",
         "HEDGE with BALANCE can only be defined after first real tranche declaration"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        DefineDeal d;
        EXPECT_NE(hedge_record(d, r.record), 0);
        EXPECT_EQ(d.deal.msg().rfind(r.msg, 0), 0u) << d.deal.msg();
    }
}

TEST(HedgeRecord, HedgeCountAndFullNameVintage)
{
    // numbers 0 .. 1000 pass; the 1002nd hedge (number 1001) raises at level 12
    DefineDeal d(12);
    CMO *cmop = d.deal.cmop;
    for (int i = 0; i <= 1000; i++) cm_add_new_hedge(cmop, ("X" + std::to_string(i)).c_str());
    EXPECT_TRUE(d.deal.messages.empty());
    EXPECT_NE(d.deal.trapped([&] { cm_add_new_hedge(cmop, "LAST"); }), 0);
    EXPECT_EQ(d.deal.msg().rfind("QELM_MAX_N_HEDGES (1000) exceeded", 0), 0u) << d.deal.msg();
    // the duplicate full-name check holds for control dates after 20060616
    for (int64_t created : {20060617, 20060616}) {
        SCOPED_TRACE(created);
        DefineDeal v(12, {created, 20050101, false});
        ASSERT_EQ(hedge_record(v, "HEDGE \"A1\" FULL_NAME \"Same\" LEG \"P\" DEAL_PAYS FORMULA 1"), 0) << v.deal.msg();
        const int jump = hedge_record(v, "HEDGE \"A2\" FULL_NAME \"Same\" LEG \"P\" DEAL_PAYS FORMULA 1");
        EXPECT_EQ(jump != 0, created == 20060617) << v.deal.msg();
    }
}

TEST(HedgeArguments, HedgeLegsAndPresentValues)
{
    DefineDeal d;
    CMO *cmop = d.deal.cmop;
    testsupport::use_test_holidays(cmop);
    // Two centres without holidays first: LON is then made as number 3.
    cm_setup_bdcenter_TS(nullptr, cmop, "C1", SETUP_BDCENTER_ALLOW_NEW_NO_HOLIDAYS);
    cm_setup_bdcenter_TS(nullptr, cmop, "C2", SETUP_BDCENTER_ALLOW_NEW_NO_HOLIDAYS);
    ASSERT_EQ(hedge_record(d, kSwap), 0) << d.deal.msg();
    const std::vector<BindRow> rows = {
        // hedge 0, ACTUAL_PMT (1), legs P (1) and R (0)
        {"\"H\",\"ACTUAL_PMT\",\"P\",\"R\")", 82, 1, 82, "0  ,1           ,1  ,0  )"},
        {"\"NO\",\"ACTUAL_PMT\")", 82, 1, -2, "bad HEDGE name \"NO\""},
        {"\"H\",\"ACTUAL_PMT\",\"Z\")", 82, 1, -2, "bad HEDGE leg name \"Z\" in HEDGE \"H\""},
        // ALL legs is 1001; OFFSET 3 is 7003; the centre LON set up as number 3
        {"\"REMAIN_CF\",\"H\",ALL,(1),ACTUAL360,OFFSET,3,\"LON\",DEFAULT,(2))", 109, 1, 109,
         "1          ,0  ,1001,1  ,1        ,7003    ,3    ,-1     ,2  )"},
        // a negative offset is kept as convention * 1000 + offset
        {"\"REMAIN_CF\",\"H\",\"P\",(1),DEFAULT,OFFSET,-3,DEFAULT)", 109, 1, 109,
         "1          ,0  ,1  ,3  ,-1     ,6997     ,0      )"},
    };
    run_bind_rows(d.deal, rows, [&] { EXPECT_EQ(cmop->cmo_cur_hedgep, nullptr); });
    EXPECT_EQ(cmop->cmo_uses_pv_hedge, 1);
    const std::vector<std::string> centres = testsupport::holiday_centres(cmop);
    ASSERT_EQ(centres.size(), 2u);
    EXPECT_EQ(centres[0], "LON");
    EXPECT_EQ(centres[1], "NYC");
}

} // namespace

// A hedge's ON list keeps tranches as tranche items; a second list is refused.
TEST(HedgeRecord, OnListKeepsTranches)
{
    DefineDeal d;
    CMO *cmop = d.deal.cmop;
    ASSERT_EQ(hedge_record(d, std::string(kSwap) + " ON TRANCHE \"A\""), 0) << d.deal.msg();
    HEDGE *h = cm_hedge_namep(cmop, "H");
    ASSERT_EQ(h->hedge_n_on, 1);
    EXPECT_EQ(h->hedge_on_types[0], 4);
    EXPECT_EQ(h->hedge_on_items[0], get_tranche_trp_choice(cmop, "A")->t_trancheno);
    DefineDeal d2;
    EXPECT_NE(hedge_record(d2, std::string(kSwap) + " ON TRANCHE \"A\" ON COLLAT"), 0);
    EXPECT_EQ(d2.deal.msg(), "HEDGE ON ... duplicated");
}
