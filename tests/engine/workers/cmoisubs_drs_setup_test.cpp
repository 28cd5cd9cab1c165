// Reset forecasts set up on a loaded CDO deal and taken out again
// (tests/data/drs/: two sequential bonds, the balance trigger BALTEST with a
// target formula and the SEN_MGT expense with a formula): the generated
// deal texts to the byte, what a set-up changes in the deal, the head
// record's saved dates, and a run before set-up, after it and after
// removal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmotrigger.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/runtime/cmoutil.h"
#include "engine/workers/cmoisubs_drs.h"
#include "formula/parseval.h"
#include "engine/collat/cmocollat.h"
#include "engine/lang/cmodefine.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"

namespace {

struct DrsFixture {
    testsupport::FixtureDeal d{"drs", "TEST1", 0, 20200130};
    std::vector<QELMDRF_MOD *> mods;
    ~DrsFixture()
    {
        if (d.c) {
            for (QELMDRF_MOD *m : mods) norvasys_free(m, sizeof *m, &d.c->cmo_sys, nullptr);
        }
    }
    QELMDRF_MOD *mod(int type)
    {
        mods.push_back(cm_alloc_qelmdrf_mod_struct(d.c, type, 1));
        return mods.back();
    }
    QELMDRF_MOD *fixed(int trno, double rate)
    {
        QELMDRF_MOD *m = mod(QELMDRF_MOD_TYPE_TRANCHE);
        m->qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_trno = trno;
        m->qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_fixed_rate = rate;
        return m;
    }
    QELMDRF_MOD *trigger(int no, double target)
    {
        QELMDRF_MOD *m = mod(QELMDRF_MOD_TYPE_TRIGGER);
        m->qelmdrf_mod_u.qelmdrf_mod_trigger.qelmdrfm_trigger_trigno = no;
        m->qelmdrf_mod_u.qelmdrf_mod_trigger.qelmdrfm_trigger_targetval = target;
        return m;
    }
    QELMDRF_MOD *expense(int no, const char *expr)
    {
        QELMDRF_MOD *m = mod(QELMDRF_MOD_TYPE_EXPENSE);
        m->qelmdrf_mod_u.qelmdrf_mod_expense.qelmdrfm_expense_expno = no;
        m->qelmdrf_mod_u.qelmdrf_mod_expense.qelmdrfm_expense_expr = const_cast<char *>(expr);
        return m;
    }
    QELMDRF_MOD *deal_dates(long terminate, long reinv_end)
    {
        QELMDRF_MOD *m = mod(QELMDRF_MOD_TYPE_DEAL);
        m->qelmdrf_mod_u.qelmdrf_mod_deal.qelmdrfm_deal_terminate_date = terminate;
        m->qelmdrf_mod_u.qelmdrf_mod_deal.qelmdrfm_deal_reinv_end_date = reinv_end;
        return m;
    }
    // Sets the request up; "" when it was, else the refusal.
    std::string setup(long date, std::vector<QELMDRF_MOD *> list)
    {
        QELMDRF req{date, (int)list.size(), list.data()};
        char *msg = nullptr;
        int rc = cm_setup_drs_fcast(d.c, &req, &msg);
        std::string s = msg ? msg : "";
        std::free(msg);
        EXPECT_EQ(rc, s.empty() ? 1 : 0) << s;
        return s;
    }
    BLOCK *block_of(int trno) { return cmo_trancheno_p(d.c, trno)->t_block_list->trblk_blkp ? cmo_trancheno_p(d.c, trno)->t_block_list->trblk_blkp : cmo_blockno_p(d.c, cmo_trancheno_p(d.c, trno)->t_block_list->trblk_blockno); }
};

// The forecast stages of the block, as start date and fixed coupon.
std::vector<std::pair<long, double>> forecast_stages(BLOCK *bp)
{
    std::vector<std::pair<long, double>> out;
    for (BLOCK_STAGE *sp = bp->pb_stage.stage_nextp; sp; sp = sp->stage_nextp)
        if (sp->stage_is_override) out.emplace_back((long)sp->stage_start, sp->stage_fixed_coupon);
    return out;
}

// Principal, interest and balance of tranches 1 and 2 in each run period.
std::vector<double> flows(CMO *c)
{
    std::vector<double> out;
    for (int t = 1; t <= 2; t++) {
        for (int k = 0; k < 360; k++) {
            cm_read_tranche_extended(c, t, c->cmo_first_curper + k, 0, 1.0);
            out.insert(out.end(), {c->cmo_dskiot[0], c->cmo_dskiot[1], c->cmo_dskiot[3]});
            if (c->cmo_dskiot[3] == 0.0) break;
        }
    }
    return out;
}

TEST(ResetForecastSetup, TheGeneratedTextsAreWrittenToTheByte)
{
    DrsFixture f;
    ASSERT_NE(f.d.h, nullptr) << f.d.open_msg();
    ASSERT_EQ(f.d.c->cmo_asset_types[0], 20);
    ASSERT_EQ(f.d.c->cmo_category, 2);
    BLOCK *a = f.block_of(1);
    ASSERT_NE(a, nullptr);

    QELMDRF_MOD_TRANCHE t = f.fixed(1, 7.125)->qelmdrf_mod_u.qelmdrf_mod_tranche;
    EXPECT_EQ(cm_drs_fcast_stage_text(f.d.c, 20201200, &t, a), "NEXTSTAGE 20210101 COUPON_FIX 7.125");
    t.qelmdrfm_tr_fixed_rate = -1e-20; // nothing set: the stage alone
    EXPECT_EQ(cm_drs_fcast_stage_text(f.d.c, 20200600, &t, a), "NEXTSTAGE 20200701");
    // The floating kind: index name, margin, floor.
    t.qelmdrfm_tr_coupon_type = QELMDRFM_TR_COUPON_TYPE_FLOAT;
    t.qelmdrfm_tr_float_indexno = 0;
    t.qelmdrfm_tr_float_margin = 1.25;
    t.qelmdrfm_tr_float_floor = 0.5;
    const std::string index0 = f.d.c->cmo_cmoenvp->cmoenv_index_names[0];
    EXPECT_EQ(cm_drs_fcast_stage_text(f.d.c, 20200600, &t, a),
              "NEXTSTAGE 20200701 COUPON_INDEX " + index0 +
                  " COUPON_MARGIN 1.25 COUPON_FLOOR 0.5 COUPON_INDEX_FLOOR NA");
    t.qelmdrfm_tr_float_indexno = -999;
    t.qelmdrfm_tr_float_floor = -1e-20;
    EXPECT_EQ(cm_drs_fcast_stage_text(f.d.c, 20200600, &t, a), "NEXTSTAGE 20200701 COUPON_MARGIN 1.25");

    // No group has a REINVEST_PCT #var: the amount is held back whole.
    EXPECT_EQ(cm_drs_fcast_collat_text(f.d.c, 9500000.5),
              "----------------------------- \n"
              "SUBJECT TO : CEILING ( (MAX(0, (COLL_BAL - 9500000.5))) ) \n"
              "       PAY : NEGATIVE RECOLLAT ( 0 ) \n"
              "----------------------------- \n"
              "-----------------------------\n"
              "CALCULATE : #DRS___REINV_AMT = MAX(0, (9500000.5 - COLL_BAL))\n"
              "CALCULATE : #DRS___HOLD_AMT = #DRS___REINV_AMT\n"
              "-----------------------------\n");
}

TEST(ResetForecastSetup, SetUpChangesTheDealAndRemovalPutsItBack)
{
    DrsFixture f;
    ASSERT_NE(f.d.h, nullptr) << f.d.open_msg();
    CMO *c = f.d.c;
    TRIGGER *tp = cm_trigno_p(c, 1);
    EXPENSE *xp = cm_expno_expp(c, 1, 0);
    ASSERT_NE(tp, nullptr);
    ASSERT_NE(xp, nullptr);
    const EXPR trig_formula = tp->trig_targetval.trigval_exprp;
    const EXPR exp_formula = xp->exp_formula;
    const std::string trig_text = trig_formula;
    const int64_t terminate = c->cmo_deal_terminate_date;
    BLOCK *a = f.block_of(1);

    EXPECT_EQ(f.setup(20200900, {f.fixed(1, 7.0), f.trigger(1, 7000000.0), f.expense(1, "0.5"),
                                 f.deal_dates(20350101, -999)}),
              "");
    EXPECT_EQ(forecast_stages(a), (std::vector<std::pair<long, double>>{{20201001, 7.0}}));
    // The trigger's target is wrapped once; the wrapper shows the formula's text.
    EXPR w = tp->trig_targetval.trigval_exprp;
    ASSERT_NE(w, trig_formula);
    EXPECT_EQ(expr_get_origexpr(w), trig_formula);
    EXPECT_EQ(std::string(w), trig_text);
    ASSERT_NE(xp->exp_formula, exp_formula);
    EXPECT_EQ(expr_get_origexpr(xp->exp_formula), exp_formula);
    EXPECT_EQ(c->cmo_deal_terminate_date, 20350101);

    const CMODRF *r9 = c->cmo_first_drfp;
    ASSERT_NE(r9, nullptr);
    EXPECT_EQ(r9->cmodrf_req.qelmdrf_n_modp, 4);
    EXPECT_EQ(r9->cmodrf_saved_terminate_date, terminate);
    ASSERT_NE(r9->cmodrf_trig_targetvals, nullptr);
    EXPECT_EQ(r9->cmodrf_trig_targetvals[0], -1e-20);
    EXPECT_EQ(r9->cmodrf_trig_targetvals[1], 7000000.0);
    const auto *tab = static_cast<const CMODRF_EXP *>(r9->cmodrf_exp_table);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab[1].cmodrfe_n_exprs, xp->exp_n_miscval + 1);
    ASSERT_NE(tab[1].cmodrfe_v_exprs[0], nullptr);
    EXPECT_STREQ(tab[1].cmodrfe_v_exprs[0], "0.5");

    // An earlier month becomes the head and takes over the saved dates; the
    // formulas still carry one wrapper each.
    EXPECT_EQ(f.setup(20200600, {f.trigger(1, 7500000.0), f.fixed(1, 6.0), f.deal_dates(20400101, -999)}), "");
    ASSERT_NE(c->cmo_first_drfp, r9);
    EXPECT_EQ(c->cmo_first_drfp->cmodrf_next, r9);
    EXPECT_EQ(c->cmo_first_drfp->cmodrf_saved_terminate_date, terminate);
    EXPECT_EQ(expr_get_origexpr(tp->trig_targetval.trigval_exprp), trig_formula);
    EXPECT_EQ(forecast_stages(a), (std::vector<std::pair<long, double>>{{20200701, 6.0}, {20201001, 7.0}}));
    // The month is taken.
    EXPECT_EQ(f.setup(20200600, {f.trigger(1, 1.0)}), "RESET FCAST for month (202006) already setup");

    cm_remove_drs_fcast(c);
    EXPECT_EQ(c->cmo_first_drfp, nullptr);
    EXPECT_EQ(tp->trig_targetval.trigval_exprp, trig_formula);
    EXPECT_EQ(xp->exp_formula, exp_formula);
    EXPECT_EQ(std::string(tp->trig_targetval.trigval_exprp), trig_text);
    EXPECT_TRUE(forecast_stages(a).empty());
    // The deal had no terminate date (saved as 0): the forecast's stays.
    ASSERT_EQ(terminate, 0);
    EXPECT_EQ(c->cmo_deal_terminate_date, 20400101);
    cm_remove_drs_fcast(c); // nothing left: nothing happens
}

TEST(ResetForecastSetup, ARunWithAForecastStageAndAfterRemoval)
{
    DrsFixture f;
    ASSERT_NE(f.d.h, nullptr) << f.d.open_msg();
    CMO *c = f.d.c;
    ASSERT_EQ(f.d.run_cpr(6.0), 0) << f.d.msg();
    const std::vector<double> before = flows(c);

    // From July 2020 A pays 4 % instead of 5 %.
    ASSERT_EQ(f.setup(20200600, {f.fixed(1, 4.0)}), "");
    ASSERT_EQ(f.d.run_cpr(6.0), 0) << f.d.msg();
    int changed_from = -1;
    for (int k = 0; k < 24; k++) {
        cm_read_tranche_extended(c, 1, c->cmo_first_curper + k, 0, 1.0);
        const double interest = c->cmo_dskiot[1];
        const double open = k == 0 ? 6000000.0 : [&] {
            cm_read_tranche_extended(c, 1, c->cmo_first_curper + k - 1, 0, 1.0);
            return c->cmo_dskiot[3];
        }();
        const bool at4 = std::abs(interest - open * 4.0 / 1200) < 0.01;
        const bool at5 = std::abs(interest - open * 5.0 / 1200) < 0.01;
        ASSERT_TRUE(at4 || at5) << "run period " << k + 1 << " interest " << interest;
        if (at4 && changed_from < 0) changed_from = k;
        if (changed_from >= 0) {
            EXPECT_TRUE(at4) << "run period " << k + 1;
        }
    }
    EXPECT_GT(changed_from, 0);
    EXPECT_NE(flows(c), before);

    cm_remove_drs_fcast(c);
    ASSERT_EQ(f.d.run_cpr(6.0), 0) << f.d.msg();
    EXPECT_EQ(flows(c), before);
}

// Group 0 with a REINVEST_PCT #var (linked in for the test) reinvests into
// a pool like its first one; a pool name that could end the quoted string
// is refused before any text is read.
TEST(ResetForecastSetup, AGroupWithAReinvestPctVarBuysCollateral)
{
    DrsFixture f;
    ASSERT_NE(f.d.h, nullptr) << f.d.open_msg();
    CMO *c = f.d.c;
    DEFINEVAR pct{};
    pct.dv_stdvar_type = 28; // REINVEST_PCT
    pct.dv_groupno = 0;
    pct.dv_varno = -1;
    pct.dv_varname = const_cast<char *>("#REINV_PCT");
    pct.dv_next_stdvar = c->cmo_first_stdvarp;
    c->cmo_first_stdvarp = &pct;
    ASSERT_NE(c->cmo_mpip, nullptr);
    EXPECT_EQ(cm_drs_fcast_collat_text(c, 9000000.0),
              "----------------------------- \n"
              "SUBJECT TO : CEILING ( (MAX(0, (COLL_BAL - 9000000))) ) \n"
              "       PAY : NEGATIVE RECOLLAT ( 0 ) \n"
              "----------------------------- \n"
              "-----------------------------\n"
              "CALCULATE : #DRS___PCT_PRICE_GRP_0 = #REINV_PCT / 1 \n"
              "CALCULATE : #DRS___SUM_PCT_PRICE = #DRS___PCT_PRICE_GRP_0\n"
              "CALCULATE : #DRS___SUM_PCT = #REINV_PCT\n"
              "CALCULATE : #DRS___REINV_AMT = MAX(0, (9000000 - COLL_BAL))\n"
              "CALCULATE : #DRS___SUM_PCT = MINMAX(0, #DRS___SUM_PCT, 100)\n"
              "CALCULATE : #DRS___HOLD_AMT = #DRS___REINV_AMT * (1 - #DRS___SUM_PCT/100)\n"
              "CALCULATE : #DRS___REINV_AMT_GRP_0 = (#DRS___PCT_PRICE_GRP_0 / #DRS___SUM_PCT_PRICE * "
              "#DRS___SUM_PCT/100) * #DRS___REINV_AMT \n"
              "----------------------------- \n"
              "FROM : NOWHERE ( #DRS___REINV_AMT_GRP_0 ) \n"
              " PAY : BUY_COLLAT ( \"POOL1\" REINV_END_DATE NONE, TBA, 100. ) \n"
              "----------------------------- \n");
    char saved[sizeof c->cmo_mpip->pi_pnum];
    std::memcpy(saved, c->cmo_mpip->pi_pnum, sizeof saved);
    std::strcpy(c->cmo_mpip->pi_pnum, "P\" INCLUDE");
    EXPECT_NE(run_trapped(c, [&] { cm_drs_fcast_collat_text(c, 9000000.0); }), 0);
    EXPECT_NE(f.d.msg().find("holds a quote or a control character"), std::string::npos) << f.d.msg();
    std::memcpy(c->cmo_mpip->pi_pnum, saved, sizeof saved);
    c->cmo_first_stdvarp = pct.dv_next_stdvar;
}

// A target collateral balance becomes the record's collateral rules; the
// deal's own rules are not touched.
TEST(ResetForecastSetup, ACollateralTargetIsReadIntoTheRecordsRules)
{
    DrsFixture f;
    ASSERT_NE(f.d.h, nullptr) << f.d.open_msg();
    QELMDRF_MOD *m = f.mod(QELMDRF_MOD_TYPE_COLLAT);
    m->qelmdrf_mod_u.qelmdrf_mod_collat.qelmdrfm_collat_balance = 9000000.0;
    ASSERT_EQ(f.setup(20200600, {m}), "");
    const CMODRF *r = f.d.c->cmo_first_drfp;
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->cmodrf_collat_rules, nullptr);
    EXPECT_NE(static_cast<const PAYRULE_LIST *>(r->cmodrf_collat_rules)->prl_rules, nullptr);
    cm_remove_drs_fcast(f.d.c);
    EXPECT_EQ(f.d.c->cmo_first_drfp, nullptr);
}

// The tranche checks after the number checks, in the order they run, on
// tranche A of the fixture (fields changed for a row and put back).
TEST(ResetForecastSetup, TrancheChecksRefuseInOrder)
{
    DrsFixture f;
    ASSERT_NE(f.d.h, nullptr) << f.d.open_msg();
    TRANCHE *trp = cmo_trancheno_p(f.d.c, 1);
    double sched1[1] = {0.0};
    double sched3[3] = {100.0, 120.0, 0.0};
    struct Row {
        const char *name;
        void (*edit)(TRANCHE *, QELMDRF_MOD_TRANCHE &, double *, double *);
        const char *want;
    };
    const Row rows[] = {
        {"pseudo tranche", [](TRANCHE *t, QELMDRF_MOD_TRANCHE &, double *, double *) { t->t_kind = 3; },
         "qelmdrf_mod_tranche for pseudo tranche (A) not supported"},
        {"two blocks", [](TRANCHE *t, QELMDRF_MOD_TRANCHE &, double *, double *) { t->t_nblocks = 2; },
         "qelmdrf_mod_tranche for multi-block tranche not supported (A)"},
        {"no blocks", [](TRANCHE *t, QELMDRF_MOD_TRANCHE &, double *, double *) { t->t_block_list = nullptr; },
         "qelmdrf_mod_tranche for tranche with no blocks not supported (A)"},
        {"negative balance",
         [](TRANCHE *, QELMDRF_MOD_TRANCHE &m, double *, double *) { m.qelmdrfm_tr_balance = -3.0; },
         "invalid qelmdrfm_tr_balance (-3.00)"},
        {"negative fixed rate",
         [](TRANCHE *, QELMDRF_MOD_TRANCHE &m, double *, double *) { m.qelmdrfm_tr_fixed_rate = -0.5; },
         "invalid qelmdrfm_tr_fixed_rate (-0.50)"},
        {"float without index",
         [](TRANCHE *, QELMDRF_MOD_TRANCHE &m, double *, double *) { m.qelmdrfm_tr_coupon_type = 2; },
         "QELMDRFM_TR_COUPON_TYPE_FLOAT must have valid qelmdrfm_tr_float_indexno (-999)"},
        {"float, unknown index",
         [](TRANCHE *, QELMDRF_MOD_TRANCHE &m, double *, double *) {
             m.qelmdrfm_tr_coupon_type = 2;
             m.qelmdrfm_tr_float_indexno = 4999;
         },
         "invalid qelmdrfm_tr_float_indexno (4999)"},
        {"template coupon type",
         [](TRANCHE *, QELMDRF_MOD_TRANCHE &m, double *, double *) { m.qelmdrfm_tr_coupon_type = 3; },
         "invalid qelmdrfm_tr_coupon_type (3)"},
        {"negative schedule count",
         [](TRANCHE *, QELMDRF_MOD_TRANCHE &m, double *, double *) { m.qelmdrfm_tr_n_balance_sched = -1; },
         "qelmdrfm_tr_n_balance_sched can't be negative"},
        {"schedule on a parsed tranche",
         [](TRANCHE *, QELMDRF_MOD_TRANCHE &m, double *s1, double *) {
             m.qelmdrfm_tr_balance = 0.0;
             m.qelmdrfm_tr_n_balance_sched = 1;
             m.qelmdrfm_tr_v_balance_sched = s1;
         },
         "qelmdrfm_tr_n_balance_sched/qelmdrfm_tr_v_balance_sched only allowed for ADDL_TRANCHE_DRF_SUPER_SEN_X"},
        {"schedule without count",
         [](TRANCHE *, QELMDRF_MOD_TRANCHE &m, double *, double *s3) { m.qelmdrfm_tr_v_balance_sched = s3; },
         "qelmdrfm_tr_n_balance_sched/qelmdrfm_tr_v_balance_sched only allowed for ADDL_TRANCHE_DRF_SUPER_SEN_X"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        TRANCHE saved = *trp;
        QELMDRF_MOD *m = f.mod(QELMDRF_MOD_TYPE_TRANCHE);
        m->qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_trno = 1;
        r.edit(trp, m->qelmdrf_mod_u.qelmdrf_mod_tranche, sched1, sched3);
        QELMDRF req{20200600, 1, &m};
        char *msg = nullptr;
        EXPECT_EQ(cm_validate_user_qelmdrfp(f.d.c, &req, &msg, 0), 1);
        EXPECT_STREQ(msg ? msg : "", r.want);
        std::free(msg);
        *trp = saved;
    }
    // Accepted: a new balance and coupon, and the block's floating fields
    // for a fixed block (index 0 exists).
    QELMDRF_MOD *ok = f.fixed(1, 6.0);
    ok->qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_balance = 5000000.0;
    QELMDRF req{20200600, 1, &ok};
    char *msg = nullptr;
    EXPECT_EQ(cm_validate_user_qelmdrfp(f.d.c, &req, &msg, 0), 0) << (msg ? msg : "");
    std::free(msg);
}

// The query: templates by type, their refusals, the "bad" answers, and a
// new answer once the deal has one more expense.
TEST(ResetForecastSetup, TheQueryAnswersTemplatesAndFollowsTheCounts)
{
    DrsFixture f;
    ASSERT_NE(f.d.h, nullptr) << f.d.open_msg();
    CMO *c = f.d.c;
    void *ptr = nullptr;
    char *msg = nullptr;
    auto ask = [&](int type, int item) {
        std::free(msg);
        msg = nullptr;
        ptr = nullptr;
        return cm_query_drs_fcast(c, type, item, &ptr, &msg);
    };
    // The whole list: deal, R (the residual tranche is number 0), A, B, the
    // collateral, trigger 1, expense 1.
    ASSERT_EQ(ask(0, -1), 7) << (msg ? msg : "");
    auto **list = static_cast<QELMDRF_MOD **>(ptr);
    std::vector<int> types;
    for (int i = 0; i < 7; i++) types.push_back(list[i]->qelmdrf_mod_type);
    EXPECT_EQ(types, (std::vector<int>{1, 2, 2, 2, 3, 4, 6}));
    // A tranche template: coupon type 3 for the host to replace.
    EXPECT_EQ(list[2]->qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_trno, 1);
    EXPECT_EQ(list[2]->qelmdrf_mod_u.qelmdrf_mod_tranche.qelmdrfm_tr_coupon_type, 3);
    // No REINVEST_END #var: the deal template leaves that date alone.
    EXPECT_EQ(list[0]->qelmdrf_mod_u.qelmdrf_mod_deal.qelmdrfm_deal_reinv_end_date, -999);

    EXPECT_EQ(ask(2, -1), 3);
    EXPECT_EQ(ptr, (void *)&list[1]);
    EXPECT_EQ(ask(2, 2), 1);
    EXPECT_EQ(ptr, (void *)&list[3]);
    EXPECT_EQ(ask(4, 0), 0);
    EXPECT_STREQ(msg, "invalid qelmdrfm_trigger_trigno (0)");
    EXPECT_EQ(ask(5, -1), 0); // no optional redemption
    EXPECT_EQ(ptr, nullptr);
    EXPECT_EQ(ask(2, 3), 0);
    EXPECT_STREQ(msg, "bad itemno (inpval_date) - 3");
    EXPECT_EQ(ask(0, 1), 0);
    EXPECT_STREQ(msg, "bad itemno (inpval_date) - 1");
    EXPECT_EQ(ask(7, -1), 0);
    EXPECT_STREQ(msg, "bad QELMDRF_MOD_TYPE - 7");
    EXPECT_STREQ(c->cmo_drfqp->cmodrfq_last_msg, "bad QELMDRF_MOD_TYPE - 7");

    // One more expense: the answer has it, though the tranche and trigger
    // counts are the same.
    EXPENSE extra{};
    extra.exp_no = 2;
    std::strcpy(extra.exp_name, "SUB_MGT");
    EXPENSE *last = c->cmo_first_expp;
    while (last->exp_next) last = last->exp_next;
    last->exp_next = &extra;
    c->cmo_nexpenses++;
    EXPECT_EQ(ask(6, -1), 2);
    last->exp_next = nullptr;
    c->cmo_nexpenses--;
    EXPECT_EQ(ask(6, -1), 1);
    std::free(msg);
}

// The value of the formula in the slot with the deal at period per.
double value_at(CMO *c, EXPR e, int per)
{
    const int saved = c->cmo_curper;
    c->cmo_curper = per;
    const double v = cm_eval_expr(c, e);
    c->cmo_curper = saved;
    return v;
}

// The wrapped trigger target and expense formula give what the records in
// force set: a record counts from the period after its reset month, a later
// record wins, and without one the deal's own formula answers. Outside a
// run A and B owe 10,000,000 in all, so the fee formula gives
// 10,000,000 * 0.04 / 1200 = 333.33.
TEST(ResetForecastSetup, DrsfInfoGivesTheValueOfTheRecordsInForce)
{
    DrsFixture f;
    ASSERT_NE(f.d.h, nullptr) << f.d.open_msg();
    CMO *c = f.d.c;
    TRIGGER *tp = cm_trigno_p(c, 1);
    EXPENSE *xp = cm_expno_expp(c, 1, 0);
    const double fee = 10000000.0 * 0.04 / 1200;
    ASSERT_NEAR(cm_eval_expr(c, xp->exp_formula), fee, 1e-9);

    ASSERT_EQ(f.setup(20200600, {f.trigger(1, 9900000.0), f.expense(1, "1000")}), "");
    ASSERT_EQ(f.setup(20200900, {f.trigger(1, 7000000.0)}), "");
    ASSERT_EQ(f.setup(20201200, {f.expense(1, "2 * 600")}), "");
    const CMODRF *r6 = c->cmo_first_drfp;
    ASSERT_TRUE(r6 && r6->cmodrf_next && r6->cmodrf_next->cmodrf_next);
    const int p6 = r6->cmodrf_per, p9 = r6->cmodrf_next->cmodrf_per, p12 = r6->cmodrf_next->cmodrf_next->cmodrf_per;
    ASSERT_EQ(p9 - p6, 3);
    EXPR target = tp->trig_targetval.trigval_exprp, formula = xp->exp_formula;
    struct Row {
        int per;
        double target, fee;
    } const rows[] = {
        {p6 - 1, 8000000.0, fee}, {p6, 8000000.0, fee},      // before and in the first reset month
        {p6 + 1, 9900000.0, 1000.0}, {p9, 9900000.0, 1000.0}, // the June record
        {p9 + 1, 7000000.0, 1000.0},                          // the September one for the trigger
        {p12 + 1, 7000000.0, 1200.0},                         // the December one for the fee
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.per - p6);
        EXPECT_EQ(value_at(c, target, r.per), r.target);
        EXPECT_NEAR(value_at(c, formula, r.per), r.fee, 1e-9);
    }

    // A payment vector counts from its reset month itself (entry 0) and
    // gives 0 past its end; it wins over a formula of an earlier record.
    // (Only an expense added after parsing can be given one by a request:
    // the test puts it into the September record.)
    CMODRF *r9 = r6->cmodrf_next;
    ASSERT_EQ(r9->cmodrf_exp_table, nullptr);
    CMODRF_EXP entries[2] = {};
    double payments[2] = {250.0, 300.0};
    entries[1].cmodrfe_n_payments = 2;
    entries[1].cmodrfe_v_payments = payments;
    r9->cmodrf_exp_table = entries;
    r9->cmodrf_n_exp_table = 2;
    EXPECT_EQ(value_at(c, formula, p9), 250.0);
    EXPECT_EQ(value_at(c, formula, p9 + 1), 300.0);
    EXPECT_EQ(value_at(c, formula, p9 + 2), 0.0);
    EXPECT_EQ(value_at(c, formula, p12 + 1), 1200.0); // a later formula wins again
    r9->cmodrf_exp_table = nullptr;
    r9->cmodrf_n_exp_table = 0;

    cm_remove_drs_fcast(c);
    EXPECT_EQ(value_at(c, tp->trig_targetval.trigval_exprp, p9 + 1), 8000000.0);
}

// DRSF_INFO in deal text: an unknown kind name is refused when the formula
// is read, a kind number past the list and too few arguments when the call
// runs. Without records in force and without a formula it stands in for,
// the call gives 0.
TEST(ResetForecastSetup, DrsfInfoRefusesABadKind)
{
    DrsFixture f;
    ASSERT_NE(f.d.h, nullptr) << f.d.open_msg();
    CMO *c = f.d.c;
    EXPR plain = nullptr;
    ASSERT_EQ(run_trapped(c, [&] { plain = cm_pars_expr_str(c, "DRSF_INFO(\"TRIGGER_TARGETVAL\",1)"); }), 0)
        << f.d.msg();
    EXPECT_EQ(cm_eval_expr(c, plain), 0.0);
    EXPECT_NE(run_trapped(c, [&] { cm_pars_expr_str(c, "DRSF_INFO(\"TRIGGER_TARGET\",1)"); }), 0);
    const int fcnno = c->cmo_fcn_start[CMO_FAMILY_EXP] + 81; // DRSF_INFO's exp position
    ASSERT_STREQ(c->cmo_fcnnames[fcnno], "DRSF_INFO");
    double args[2] = {5, 1};
    double v = -1;
    EXPECT_NE(run_trapped(c, [&] { v = cmo_eval_userfuncs(plain, fcnno, args, 2); }), 0);
    EXPECT_NE(f.d.msg().find("Bad DRSF_INFO() argument 5"), std::string::npos) << f.d.msg();
    EXPECT_NE(run_trapped(c, [&] { cmo_eval_userfuncs(plain, fcnno, args, 1); }), 0);
    EXPECT_NE(f.d.msg().find("DRSF_INFO() expects at least 2 args"), std::string::npos) << f.d.msg();
    free_expr_unlink(plain);
}

// Principal of A and B and the residual's cash, by run period.
struct PeriodFlows {
    double a_prin, b_prin, r_cash, bonds_open;
};
std::vector<PeriodFlows> period_flows(CMO *c, int n)
{
    std::vector<PeriodFlows> out;
    double open = 10000000.0;
    for (int k = 0; k < n; k++) {
        PeriodFlows p{};
        cm_read_tranche_extended(c, 1, c->cmo_first_curper + k, 0, 1.0);
        p.a_prin = c->cmo_dskiot[0];
        double close = c->cmo_dskiot[3];
        cm_read_tranche_extended(c, 2, c->cmo_first_curper + k, 0, 1.0);
        p.b_prin = c->cmo_dskiot[0];
        close += c->cmo_dskiot[3];
        cm_read_tranche_extended(c, 0, c->cmo_first_curper + k, 0, 1.0);
        p.r_cash = c->cmo_dskiot[0] + c->cmo_dskiot[1];
        p.bonds_open = open;
        open = close;
        out.push_back(p);
    }
    return out;
}

// A run at 6 % CPR with a reset forecast for June 2020: the balance test's
// target becomes 9,900,000 and the manager's fee 0.01 % a year instead of
// 0.04 %. Up to the reset month the run is the one without the forecast.
// From the period after it, the bonds owe less than 9,900,000 (9,696,484.95
// at its start), so the test fails and principal goes to A alone: A gets
// what A and B got together before (the collateral pays the same). The
// residual gets the fee saved, the bonds' opening balance * 0.03 / 1200
// (242.41 in the first such period).
TEST(ResetForecastSetup, ARunWithANewTriggerTargetAndExpenseFormula)
{
    DrsFixture f;
    ASSERT_NE(f.d.h, nullptr) << f.d.open_msg();
    CMO *c = f.d.c;
    ASSERT_EQ(f.d.run_cpr(6.0), 0) << f.d.msg();
    const std::vector<PeriodFlows> base = period_flows(c, 24);
    ASSERT_EQ(f.setup(20200600, {f.trigger(1, 9900000.0), f.expense(1, "(TBAL(\"A\") + TBAL(\"B\")) * 0.01 / 1200")}),
              "");
    const int p6 = c->cmo_first_drfp->cmodrf_per;
    ASSERT_EQ(f.d.run_cpr(6.0), 0) << f.d.msg();
    const std::vector<PeriodFlows> fc = period_flows(c, 24);
    int after = 0;
    for (int k = 0; k < 24; k++) {
        SCOPED_TRACE(k);
        const PeriodFlows &b = base[k], &r = fc[k];
        if (c->cmo_first_curper + k <= p6) {
            EXPECT_EQ(r.a_prin, b.a_prin);
            EXPECT_EQ(r.b_prin, b.b_prin);
            EXPECT_EQ(r.r_cash, b.r_cash);
            continue;
        }
        after++;
        EXPECT_GT(b.b_prin, 0.0); // pro rata without the forecast
        EXPECT_EQ(r.b_prin, 0.0);
        EXPECT_NEAR(r.a_prin, b.a_prin + b.b_prin, 1e-6);
        EXPECT_NEAR(r.r_cash - b.r_cash, b.bonds_open * 0.03 / 1200, 1e-6);
    }
    EXPECT_EQ(after, 19);
    EXPECT_NEAR(fc[5].r_cash - base[5].r_cash, 242.41, 0.005);
}

} // namespace
