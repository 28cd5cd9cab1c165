// CALCULATE loan values: a part of type "L" evaluates its expression for
// every loan into the loan's value of a PAYRULE LOANVAL #var. Three loans
// carry a static loan value #LV of 1, 2 and 3; a fourth has no servicing
// record, so its #LV reads 0.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/groups/cmoplgrp_defvar.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/lang/cmopars.h"
#include "engine/rules/cmopayrule.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "support/formula_deal.h"
#include "tests/support/rule_trace.h"

using testsupport::FormulaDeal;

namespace {

struct LoanvalDeal : FormulaDeal {
    POOL_INFO pools[4]{};
    DEFINEVAR *lv = nullptr, *pv = nullptr;
    int lv_no = -1, pv_no = -1, plain_no = -1;
    PAY_RULE_PART part;

    LoanvalDeal() : FormulaDeal("", 0)
    {
        for (int i = 0; i < 4; i++) pools[i].pi_nextp = i < 3 ? &pools[i + 1] : nullptr;
        lv_no = cm_addnew_symvar(cmop, "#LV", 0.0);
        pv_no = cm_addnew_symvar(cmop, "#PV", 5.0);
        plain_no = cm_addnew_symvar(cmop, "#PLAIN", 0.0);
        lv = declare(lv_no, DV_KIND_STATIC);
        pv = declare(pv_no, DV_KIND_PAYRULE);
        memset(&part, 0, sizeof part);
        part.prp_calc_kind = 'L';
        part.prp_var = pv_no;
        part.prp_line = 42;
    }
    ~LoanvalDeal()
    {
        if (part.prp_expr) free_expr_unlink(part.prp_expr);
        for (POOL_INFO &p : pools) cmo_free_piservp(cmop, &p.pi_servp);
        cmop->cmo_mpip = nullptr;
        testsupport::trace_off(cmop);
    }
    DEFINEVAR *declare(int varno, int kind)
    {
        DEFINEVAR *dvp = cm_addnew_definevar(cmop, nullptr);
        dvp->dv_kind = (int8_t)kind;
        dvp->dv_mode = DV_MODE_LOANVAL;
        dvp->dv_varno = varno;
        cm_symvar_entry(cmop, varno)->symvar_definevarp = dvp;
        return dvp;
    }
    // The loans' #LV values and a slot for #PV in the rule loan values.
    int fill()
    {
        return trapped([&] {
            cm_addto_definevar_loanval_anchor(cmop, &cmop->definevar_staticloanval_anchor, 1);
            lv->dv_n_slots = cm_addto_definevar_loanval_anchor(cmop, &cmop->definevar_staticloanval_anchor, 1);
            cm_addto_definevar_loanval_anchor(cmop, &cmop->cmo_payrule_loanval_anchor, 1);
            pv->dv_n_slots = cm_addto_definevar_loanval_anchor(cmop, &cmop->cmo_payrule_loanval_anchor, 1);
            for (int i = 0; i < 3; i++) {
                double x = i + 1.0;
                cm_set_static_loanval_definevar(cmop, &pools[i], lv, &x, 0);
            }
            cmo_free_piservp(cmop, &pools[3].pi_servp);
            part.prp_expr = cm_pars_expr_str(cmop, "#LV * 10 + 1");
        });
    }
    double loan_pv(int i) { return cm_get_static_loanval_definevar(cmop, &pools[i], pv); }
};

// Each loan gets 10 x #LV + 1: 11, 21, 31, and 1 for the loan without
// values; the sum 64 is traced, and #PV itself keeps its 5.
TEST(CalculateLoanValue, EvaluatedLoanByLoan)
{
    LoanvalDeal d;
    ASSERT_EQ(d.fill(), 0) << d.msg();
    d.cmop->cmo_mpip = &d.pools[0];
    std::string trace;
    testsupport::trace_into(d.cmop, trace);
    ASSERT_EQ(d.trapped([&] { cmo_calc(d.cmop, &d.part); }), 0) << d.msg();
    const double expect[] = {11, 21, 31, 1};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(d.loan_pv(i), expect[i]);
    }
    EXPECT_DOUBLE_EQ(cm_symvar_entry(d.cmop, d.pv_no)->symvar_value, 5.0);
    EXPECT_NE(trace.find("     Calculate:  #PV  =>  64.000000 (SUM)\n"), std::string::npos) << trace;
    // With the debugger's line option the part's line heads the trace.
    trace.clear();
    d.cmop->cmo_dbg_show_lines = 1;
    ASSERT_EQ(d.trapped([&] { cmo_calc(d.cmop, &d.part); }), 0) << d.msg();
    d.cmop->cmo_dbg_show_lines = 0;
    EXPECT_NE(trace.find("     Calculate(  42):  #PV  =>  64.000000 (SUM)\n"), std::string::npos) << trace;
}

// The target must be declared PAYRULE LOANVAL: a static loan value, a
// PAYRULE #var without the loan-value mode and a plain #var are refused.
TEST(CalculateLoanValue, TargetMustBePayruleLoanval)
{
    LoanvalDeal d;
    ASSERT_EQ(d.fill(), 0) << d.msg();
    d.cmop->cmo_mpip = &d.pools[0];
    struct Row {
        const char *what;
        int varno;
        int mode;
        const char *name;
    } rows[] = {{"static loan value", d.lv_no, DV_MODE_LOANVAL, "#LV"},
                {"PAYRULE without LOANVAL", d.pv_no, 0, "#PV"},
                {"plain #var", d.plain_no, DV_MODE_LOANVAL, "#PLAIN"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        d.part.prp_var = r.varno;
        d.pv->dv_mode = (int8_t)r.mode;
        EXPECT_NE(d.trapped([&] { cmo_calc(d.cmop, &d.part); }), 0);
        EXPECT_NE(d.msg().find(std::string("CM_CALCULATE_PAYRULE_LOANVAL: pr_calcvar ") + r.name +
                               " not a valid PAYRULE LOANVAL"),
                  std::string::npos)
            << d.msg();
        d.pv->dv_mode = DV_MODE_LOANVAL;
    }
    // Nothing was stored for the loans.
    d.part.prp_var = d.pv_no;
    EXPECT_DOUBLE_EQ(d.loan_pv(0), 0.0);
}

} // namespace
