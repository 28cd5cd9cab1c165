// #var values from their DEFINE records: the loop guard, STICKY by period
// and pool, PERIOD_STICKY by collateral period, the host's override,
// constants, standardized inputs by period and the kinds that are refused.
#include <gtest/gtest.h>

#include <string>

#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/symbols/cmosymbl.h"
#include "formula/parseval.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/formula_deal.h"

using testsupport::FormulaDeal;

namespace {

// Passed as eval()'s mode. The cases below then get 0 or -100 in place of the variable's value,
// unless the host overrides it.
constexpr int kBoMode = 2; // a balance-order mode word

// A deal with one variable #D tied to one DEFINE record. The link runs both ways: the record holds
// the variable's number, and the symbol entry points back at the record. A test needs both before
// it evaluates.
struct VarDeal : FormulaDeal {
    int varno = -1;
    DEFINEVAR *dvp = nullptr;
    explicit VarDeal(int kind, int form = 0, const char *formula = "1+2") : FormulaDeal("", 0)
    {
        varno = cm_addnew_symvar(cmop, "#D", -1.0);
        dvp = cm_addnew_definevar(cmop, nullptr);
        dvp->dv_kind = (int8_t)kind;
        dvp->dv_mode = (int8_t)form;
        dvp->dv_varno = varno;
        // Without a formula the constant, payment-rule and export kinds are tested on their own;
        // for a constant, a formula changes the outcome from a value to an error.
        if (formula) dvp->dv_formula = cm_pars_expr_str(cmop, formula);
        cm_symvar_entry(cmop, varno)->symvar_definevarp = dvp;
    }
    // Swaps only the expression. A result already kept by the record stays, so a changed formula
    // shows whether the next eval() computed again or answered from what it had.
    void set_formula(const char *text)
    {
        free_expr_unlink(dvp->dv_formula);
        dvp->dv_formula = cm_pars_expr_str(cmop, text);
    }
    // The result comes back through the symbol entry, not from the call. The collateral period is
    // read from the deal at each call, so a test sets cmo_collat_per first.
    double eval(int mode = 0, int no_check = 0)
    {
        cm_eval_dynamic_definevar_full(cmop, varno, nullptr, cmop->cmo_collat_per, no_check, mode);
        return cm_symvar_entry(cmop, varno)->symvar_value;
    }
};

TEST(DefineVariables, LoopGuardRaisesOrAnswersMinus100InTheBalanceOrderPass)
{
    VarDeal d(DV_KIND_DYNAMIC, 0);
    d.dvp->dv_in_progress = 1; // its evaluation is running further up
    EXPECT_NE(d.trapped([&] { d.eval(); }), 0);
    EXPECT_NE(d.msg().find("CMOSYMBL: DEFINEVAR (#D) inf loop"), std::string::npos) << d.msg();
    // The mark belongs to the evaluation further up: it stays.
    EXPECT_EQ(d.dvp->dv_in_progress, 1);
    // The mark is still set here, yet this mode answers -100 without raising, so no trap is
    // needed.
    EXPECT_EQ(d.eval(kBoMode), -100.0);

    // A skipped raise evaluates the formula anyway.
    d.set_level(-1);
    // Set again so that this case does not depend on what the calls before it left. This time the
    // evaluation runs to its end and clears the mark.
    d.dvp->dv_in_progress = 1;
    EXPECT_EQ(d.eval(), 3.0);
    EXPECT_EQ(d.dvp->dv_in_progress, 0);
}

TEST(DefineVariables, StickyIsKeptForOnePeriodAndPool)
{
    VarDeal d(DV_KIND_DYNAMIC, 1);
    // Two ints serve as pools: what tells them apart here is their address.
    int pool_a = 0, pool_b = 0;
    d.cmop->cmo_curper = 4;
    d.cmop->cmo_cur_pip = &pool_a;
    EXPECT_EQ(d.eval(), 3.0);
    d.set_formula("5");
    EXPECT_EQ(d.eval(), 3.0) << "same period, same pool: not evaluated again";
    d.cmop->cmo_cur_pip = &pool_b;
    EXPECT_EQ(d.eval(), 5.0) << "another pool";
    // The pool stays pool_b, so the new period alone must force the evaluation.
    d.set_formula("6");
    d.cmop->cmo_curper = 5;
    EXPECT_EQ(d.eval(), 6.0) << "another period";
    d.set_formula("7");
    // Period and pool are unchanged since the last call; without this reset the kept 6 would be
    // the answer.
    cmo_reset_definevar_flags(d.cmop, 1);
    EXPECT_EQ(d.eval(), 7.0) << "a new run";
}

TEST(DefineVariables, PeriodStickyIsKeptForOneCollateralPeriodAcrossPools)
{
    VarDeal d(DV_KIND_DYNAMIC, 2);
    int pool_a = 0, pool_b = 0;
    // Set before the first evaluation, which allocates the per-period cache; a size of 10 gives
    // the 31 entries checked below.
    d.cmop->cmo_max_cf_vectsize = 10;
    d.cmop->cmo_collat_per = 4;
    d.cmop->cmo_cur_pip = &pool_a;
    EXPECT_EQ(d.eval(), 3.0);
    ASSERT_NE(d.dvp->dv_period_cache, nullptr);
    EXPECT_EQ(d.dvp->dv_period_cache_n, 31);
    // 9999999 marks a period without a kept result: only period 4 has been evaluated so far.
    EXPECT_EQ(d.dvp->dv_period_cache[3], 9999999.0);
    d.set_formula("5");
    d.cmop->cmo_cur_pip = &pool_b;
    EXPECT_EQ(d.eval(), 3.0) << "period 4 holds the first result";
    d.cmop->cmo_collat_per = 5;
    EXPECT_EQ(d.eval(), 5.0);
    d.cmop->cmo_collat_per = -1;
    d.set_formula("8");
    EXPECT_EQ(d.eval(), 8.0) << "a negative period is not kept";

    // Outside a pool: the advice at level 10, unless NO_CHECK.
    d.cmop->cmo_cur_pip = nullptr;
    // Back to period 4, whose kept 3 must come out although the formula now gives 8. The advice
    // therefore leaves the result alone.
    d.cmop->cmo_collat_per = 4;
    d.set_level(10);
    d.collect();
    // The second argument is no_check, which silences the advice; the same call without it gives
    // exactly one message.
    EXPECT_EQ(d.eval(0, 1), 3.0);
    EXPECT_TRUE(d.messages.empty());
    EXPECT_EQ(d.eval(), 3.0);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_NE(d.messages[0].find("PERIOD_STICKY can be used only in collateral-context expressions for variable #D. "
                                 "Use a normal STICKY instead"),
              std::string::npos)
        << d.messages[0];
    EXPECT_EQ(d.levels[0], 10);
}

// What host_override answers, and the variable name it was last asked about.
double g_override = 0;
std::string g_override_name;
double host_override(QELM *, int, const char *, const char *name)
{
    g_override_name = name ? name : "";
    return g_override;
}

TEST(DefineVariables, HostOverrideReplacesAValueUnless9999999)
{
    VarDeal d(DV_KIND_DYNAMIC, 0);
    d.cmop->cmo_definevar_override_fcn = host_override;
    // 9999999 from the host means no override, so the formula's 1+2 stands.
    g_override = 9999999.0;
    EXPECT_EQ(d.eval(), 3.0);
    EXPECT_EQ(g_override_name, "#D");
    g_override = 3.5;
    EXPECT_EQ(d.eval(), 3.5);
    EXPECT_EQ(d.eval(kBoMode), 3.5) << "also in the balance-order pass";
    d.cmop->cmo_definevar_override_fcn = nullptr;
}

TEST(DefineVariables, ConstantsAndTheirBalancePowers)
{
    VarDeal d(DV_KIND_CONSTANT, 0, nullptr);
    d.dvp->dv_const_value = 5;
    EXPECT_EQ(d.eval(), 5.0);
    // In this mode a nonzero constant answers 0 and a zero constant -100, whatever the size of the
    // constant.
    EXPECT_EQ(d.eval(kBoMode), 0.0);
    d.dvp->dv_const_value = 0;
    EXPECT_EQ(d.eval(kBoMode), -100.0);
    // A formula still present on a constant makes the read raise instead of returning
    // dv_const_value, which is 0 at this point.
    d.set_formula("2"); // an END_OF_PARSE constant not yet computed
    EXPECT_NE(d.trapped([&] { d.eval(); }), 0);
    EXPECT_NE(d.msg().find("CONSTANT END_OF_PARSE #var #D not evaluated yet"), std::string::npos) << d.msg();
}

TEST(DefineVariables, StandardizedValuesByCollateralPeriod)
{
    // The formula's 42 shows up only where the standardized values do not apply.
    VarDeal d(DV_KIND_DYNAMIC, 0, "42");
    double values[] = {0, 10, 20, 30}; // element k for period k
    d.dvp->dv_stdvar_type = 0;
    d.dvp->dv_n_override = 3;
    d.dvp->dv_v_override = values;
    struct Row {
        int per;
        int active_when;
        // Period 2 takes element 2, and 7 is past the last of 3, so element 3 stands. Period 0
        // falls back to the formula, but while cmo_in_stdvar_active_when is set, periods 0 and -1
        // take element 1.
        double want;
    } const rows[] = {{2, 0, 20}, {7, 0, 30}, {0, 0, 42}, {0, 1, 10}, {-1, 1, 10}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.per);
        d.cmop->cmo_collat_per = r.per;
        d.cmop->cmo_in_stdvar_active_when = (unsigned char)r.active_when;
        EXPECT_EQ(d.eval(), r.want);
    }
    d.cmop->cmo_in_stdvar_active_when = 0;
    // Period 3 would give 30 by period; with the flag it gives element 1, which is 10.
    d.dvp->dv_flags |= 4; // SCALAR: one value for all periods
    d.cmop->cmo_collat_per = 3;
    EXPECT_EQ(d.eval(), 10.0);
    EXPECT_EQ(d.eval(kBoMode), 0.0);
    d.dvp->dv_stdvar_type = STDVAR_COLLAT_PARAM;
    EXPECT_EQ(d.eval(kBoMode), -100.0);
    // The array is a local destroyed before the deal, so the record must let go of it first.
    d.dvp->dv_v_override = nullptr;
}

TEST(DefineVariables, RefusedKindsAndTheConstantExpressionCheck)
{
    {
        VarDeal d(DV_KIND_PAYRULE, 0, nullptr);
        EXPECT_NE(d.trapped([&] { d.eval(); }), 0);
        EXPECT_NE(d.msg().find("CMOSYMBL: Bad DEFINEVAR type, 8"), std::string::npos) << d.msg();
        d.set_level(-1);
        // At level -1 the same raise is skipped and the call returns normally.
        EXPECT_EQ(d.trapped([&] { d.eval(); }), 0);
    }
    {
        VarDeal d(DV_KIND_DYNAMIC, 0);
        d.set_level(12);
        d.collect();
        d.cmop->cmo_constant_number = 1;
        EXPECT_EQ(d.eval(), 3.0) << "evaluation goes on";
        ASSERT_EQ(d.messages.size(), 1u);
        EXPECT_NE(d.messages[0].find("Variable #D used in constant expression must be constant "), std::string::npos)
            << d.messages[0];
        d.cmop->cmo_constant_number = 0;
    }
    {
        VarDeal d(DV_KIND_EXPORT, 0, nullptr);
        // An export has no formula here: evaluation leaves the stored value as it is.
        cm_symvar_entry(d.cmop, d.varno)->symvar_value = 4;
        EXPECT_EQ(d.eval(), 4.0) << "the value stays";
        EXPECT_EQ(d.eval(kBoMode), 0.0);
    }
}

TEST(StandardizedVariables, StudentLoanStatusCodes)
{
    VarDeal d(DV_KIND_DYNAMIC, 0, "0");
    int pool = 0, other = 0;
    d.cmop->cmo_cur_pip = &other;
    EXPECT_EQ(cm_stdvar_stl_def_ok_all(d.cmop, &pool, 1), 0) << "no such variable";
    // The fraction is dropped, so 2.7 gives 2, and 3 stays 3. The codes 7 and -1 are not accepted
    // as they are and give 1.
    double values[] = {0, 2.7, 7, -1, 3};
    d.dvp->dv_stdvar_type = STDVAR_STL_DEF_ALL_STATUS;
    d.dvp->dv_n_override = 4;
    d.dvp->dv_v_override = values;
    // The lookup goes by this table of variable numbers; until the entry is filled the answer
    // above is 0.
    d.cmop->cmo_stdvar_vars[STDVAR_STL_DEF_ALL_STATUS] = d.varno;
    const int want[] = {0, 2, 1, 1, 3};
    for (int per = 1; per <= 4; per++) {
        SCOPED_TRACE(per);
        EXPECT_EQ(cm_stdvar_stl_def_ok_all(d.cmop, &pool, per), want[per]);
        EXPECT_EQ(d.cmop->cmo_cur_pip, &other) << "the current pool is restored";
    }
    // No variable was entered for this second status, so it gives 0 even though the first one is
    // set up.
    EXPECT_EQ(cm_stdvar_stl_prep_ok_all(d.cmop, &pool, 1), 0);
    d.dvp->dv_v_override = nullptr;
}

} // namespace

namespace {

// An asset-level standardized variable read for a pool takes the pool's own
// set of values when the host gave the pool one (additional information
// 164), and the deal's set for a pool without one or with no pool; a
// deal-level variable always takes the deal's set. The deal of
// tests/data/stdvarasset/ declares #AV with STANDARDIZE ASSET and #DV
// without. Element k is the value of collateral period k, the last one
// standing for the periods after it.
TEST(StandardizedVariables, AssetLevelValuesOfAPoolTakeThePoolsOwnSet)
{
    testsupport::FixtureDeal d("stdvarasset", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    DEFINEVAR *av = cm_definevarp_from_name(c, "#AV");
    DEFINEVAR *dv = cm_definevarp_from_name(c, "#DV");
    ASSERT_NE(av, nullptr);
    ASSERT_NE(dv, nullptr);
    POOL_INFO *pool1 = c->cmo_mpip;
    ASSERT_NE(pool1, nullptr);
    POOL_INFO *pool2 = pool1->pi_nextp;
    ASSERT_NE(pool2, nullptr);

    // The host hands POOL2 its own set through the deal's vector, then sets
    // the deal's set.
    double own[] = {0.0, 7.25, 8.75};
    double deal[] = {0.0, 1.5, 2.5, 3.5};
    QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
    // Both variables get a pool set, so the #DV rows show that a deal-level variable ignores it.
    // The record's own fields carry the pool's values into the call and are then overwritten with
    // the deal's, so the order matters.
    for (DEFINEVAR *p : {av, dv}) {
        p->dv_n_override = 2, p->dv_v_override = own;
        b.inpval_pip = pool2, b.inpval_ptr = p;
        ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_PI_STDVAR_VECT, 0), 0)
            << (b.retval_errmsg ? b.retval_errmsg : "");
        p->dv_n_override = 3, p->dv_v_override = deal;
    }
    const int avno = av->dv_varno, dvno = dv->dv_varno;
    // The pool's set ends at period 2 and the deal's at 3, so period 5 gives 8.75 from the one and
    // 3.5 from the other.
    struct Row {
        int var, period;
        POOL_INFO *pool;
        double want;
    } const rows[] = {
        {avno, 2, pool2, 8.75}, {avno, 1, pool2, 7.25}, {avno, 5, pool2, 8.75}, {avno, 2, pool1, 2.5},
        {avno, 5, pool1, 3.5},  {avno, 2, nullptr, 2.5}, {dvno, 2, pool2, 2.5},  {dvno, 5, pool2, 3.5},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.var) + " period " + std::to_string(r.period) +
                     (r.pool == pool2 ? " POOL2" : r.pool ? " POOL1" : " no pool"));
        double v = -1.0;
        void *const before = c->cmo_cur_pip;
        ASSERT_EQ(run_trapped(c, [&] { v = cm_eval_stdvar(c, r.var, r.period, r.pool); }), 0) << d.msg();
        EXPECT_EQ(v, r.want);
        EXPECT_EQ(c->cmo_cur_pip, before) << "the current pool is put back";
    }
    // Both arrays are locals that go before the deal does, so the records are detached from them
    // here.
    for (DEFINEVAR *p : {av, dv}) p->dv_n_override = 0, p->dv_v_override = nullptr;
}

} // namespace
