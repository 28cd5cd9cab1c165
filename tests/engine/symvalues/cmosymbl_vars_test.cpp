// The #var functions: SYMVAR of plain and array #vars, the #var number
// bound to the table, PHASEVAL and its assignment, and LAGVAR and
// LAGVAR_ACCUM of a COLLAT #var by collateral period.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/groups/cmoplgrp_defvar.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/lang/cmopars.h"
#include "engine/symbols/cmosymbl.h"
#include "formula/parseval.h"
#include "formula/parseval_int.h"
#include "support/formula_deal.h"

using testsupport::FormulaDeal;

namespace {

int exp_fcn(CMO *cmop, const char *name)
{
    for (int i = 0; lcl_fcnnames_exp[i]; i++)
        if (std::string(lcl_fcnnames_exp[i]) == name) return cmop->cmo_fcn_start[CMO_FAMILY_EXP] + i;
    return -1;
}

struct VarsDeal : FormulaDeal {
    EXPR e = nullptr;
    VarsDeal() : FormulaDeal("", 0) { e = cm_pars_expr_str(cmop, "1"); }
    ~VarsDeal() { free_expr_unlink(e); }
    void set(int v, double x) { cm_symvar_entry(cmop, v)->symvar_value = x; }
    // The call fcn(args) through the deal-function callback.
    double call(const char *fcn, std::vector<double> args, int *jump = nullptr)
    {
        double v = -7;
        const int j = trapped([&] { v = cmo_eval_userfuncs(e, exp_fcn(cmop, fcn), args.data(), (int)args.size()); });
        if (jump) *jump = j;
        return v;
    }
};

TEST(VarFunctions, SymvarOfPlainAndArrayVars)
{
    VarsDeal d;
    const int t = d.t_var;
    const int upper = cm_symvar_entry(d.cmop, t)->symvar_upper_index;
    ASSERT_GE(upper, 2);
    for (int k = 0; k <= upper; k++) d.set(t + k, k + 1.0); // #T[k] = k + 1
    d.set(d.x_var, 2.5);
    d.set(3, 7.0); // V3
    EXPECT_EQ(d.call("SYMVAR", {(double)d.x_var}), 2.5);
    EXPECT_EQ(d.call("CONST_SYMVAR", {(double)d.x_var}), 2.5);
    EXPECT_EQ(d.call("SYMVAR", {3}), 7.0);
    // Elements 1 .. upper, in either direction: 2 + 3 + ... + (upper + 1).
    double sum = 0;
    for (int k = 1; k <= upper; k++) sum += k + 1.0;
    EXPECT_EQ(d.call("SYMVAR", {(double)t, 0, 1, (double)upper}), sum);
    EXPECT_EQ(d.call("SYMVAR", {(double)t, 0, (double)upper, 1}), sum);
    EXPECT_EQ(d.call("SYMVAR", {(double)t, 0, 1}), 2.0);
    // One past the last element: 0, reported only above level 9.
    int jump = -1;
    EXPECT_EQ(d.call("SYMVAR", {(double)t, 0, (double)upper + 1}, &jump), 0.0);
    EXPECT_EQ(jump, 0);
    d.set_level(10);
    d.call("SYMVAR", {(double)t, 0, (double)upper + 1}, &jump);
    EXPECT_NE(jump, 0);
    EXPECT_NE(d.msg().find("bad index to an array #var: \"#T[" + std::to_string(upper + 1) + "]\""), std::string::npos)
        << d.msg();
    d.set_level(0);
    d.call("SYMVAR", {(double)t, 0, 1, 2, 5}, &jump);
    EXPECT_NE(jump, 0);
    EXPECT_NE(d.msg().find("unknown args in SYMVAR()"), std::string::npos) << d.msg();
}

// The #var number comes from the formula: numbers outside the table are
// refused, the built-in V0 .. V9 and the last #var are read.
TEST(VarFunctions, VarNumberBoundToTheTable)
{
    VarsDeal d;
    const int last = d.cmop->cmo_n_definevars - 1;
    d.set(0, 1.5);
    d.set(9, 9.5);
    d.set(last, 4.0);
    struct Row {
        int v;
        double expect; // -1: refused
    };
    const Row rows[] = {{-1, -1}, {0, 1.5}, {9, 9.5}, {last, 4.0}, {last + 1, -1}, {1 << 30, -1}};
    for (const char *fcn : {"SYMVAR", "PHASEVAL", "LAGVAR"}) {
        for (const Row &r : rows) {
            SCOPED_TRACE(testing::Message() << fcn << " " << r.v);
            int jump = -1;
            std::vector<double> args = {(double)r.v};
            if (std::string(fcn) == "LAGVAR") args.push_back(1);
            const double v = d.call(fcn, args, &jump);
            if (r.expect < 0) {
                EXPECT_NE(jump, 0);
                EXPECT_NE(d.msg().find(std::string("bad #var number in ") + fcn + " (" + std::to_string(r.v) + ")"),
                          std::string::npos)
                    << d.msg();
            } else if (std::string(fcn) == "LAGVAR") {
                // A #var without a COLLAT declaration.
                EXPECT_NE(jump, 0);
                EXPECT_NE(d.msg().find("1st arg to LAGVAR() is not a defined COLLAT #var"), std::string::npos)
                    << d.msg();
            } else {
                EXPECT_EQ(jump, 0) << d.msg();
                EXPECT_EQ(v, r.expect);
            }
        }
    }
}

TEST(VarFunctions, PhasevalAssignmentIsKept)
{
    VarsDeal d;
    EXPR_HEADER *h = expr_hdr(d.e);
    const uint16_t flags = h->expr_flags;
    h->expr_flags = (uint16_t)(flags | EXPR_FLAG_ASSIGN);
    h->expr_assign_val = 5.0;
    EXPECT_EQ(d.call("PHASEVAL", {(double)d.x_var}), 5.0);
    h->expr_flags = flags;
    EXPECT_EQ(d.call("PHASEVAL", {(double)d.x_var}), 5.0);
    EXPECT_EQ(cm_symvar_entry(d.cmop, d.x_var)->symvar_value, 5.0);
}

// A COLLAT SUM #C whose value in collateral period p is 10 p.
TEST(VarFunctions, LaggedCollateralVar)
{
    VarsDeal d;
    CMO *c = d.cmop;
    const int v = cm_addnew_symvar(c, "#C", 3.0);
    DEFINEVAR *dvp = cm_addnew_definevar(c, nullptr);
    dvp->dv_kind = DV_KIND_COLLAT;
    dvp->dv_mode = 0; // SUM
    dvp->dv_varno = v;
    cm_symvar_entry(c, v)->symvar_definevarp = dvp;
    c->cmo_max_cf_vectsize = 20;
    std::vector<double> vals(c->cmo_max_cf_vectsize + 21, 0.0);
    for (int p = 0; p <= 20; p++) vals[p] = 10.0 * p;
    dvp->dv_v_values = vals.data();
    struct Unhook {
        DEFINEVAR *dvp;
        ~Unhook() { dvp->dv_v_values = nullptr; } // the vector is the test's
    } unhook{dvp};
    struct Row {
        const char *text;
        double expect;
    };
    // Period 10: the values of periods 10, 9 and 8 are 100, 90 and 80.
    const Row rows[] = {{"LAGVAR(#C, 0)", 100}, {"LAGVAR(#C, 2)", 80}, {"LAGVAR(#C, 1 + 1)", 80},
                        {"LAGVAR_ACCUM(#C, 1)", 100}, {"LAGVAR_ACCUM(#C, 3)", 270}};
    // A deal at issue: its run starts at deal period 1.
    c->cmo_first_curper = 1;
    c->cmo_curper = 10;
    c->cmo_collat_per = 10;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        double got = -7;
        EXPR e = nullptr;
        ASSERT_EQ(d.trapped([&] {
            e = cm_pars_expr_str(c, r.text);
            got = cm_eval_expr(c, e);
        }),
                  0)
            << d.msg();
        free_expr_unlink(e);
        EXPECT_EQ(got, r.expect);
    }
    // Before the first period: the stored value.
    c->cmo_curper = 0;
    EXPR e = cm_pars_expr_str(c, "LAGVAR_ACCUM(#C, 3)");
    double got = -7;
    ASSERT_EQ(d.trapped([&] { got = cm_eval_expr(c, e); }), 0) << d.msg();
    EXPECT_EQ(got, 3.0);
    // A lag below the least allowed.
    c->cmo_curper = 10;
    free_expr_unlink(e);
    for (const char *text : {"LAGVAR_ACCUM(#C, 0)", "LAGVAR(#C, 0 - 1)"}) {
        SCOPED_TRACE(text);
        e = cm_pars_expr_str(c, text);
        EXPECT_NE(d.trapped([&] { cm_eval_expr(c, e); }), 0);
        EXPECT_NE(d.msg().find(std::string("to ") + (text[6] == '_' ? "LAGVAR_ACCUM" : "LAGVAR") +
                               "() (found in expression "),
                  std::string::npos)
            << d.msg();
        free_expr_unlink(e);
    }
}

} // namespace

namespace {

// A COLLAT SUM of the number 1 counts the loans (58); one of LOAN with a
// single loan-name number below 59 reads that name; anything else stays
// unmarked.
TEST(VarFunctions, SimpleCollatSumMark)
{
    struct Row {
        std::string formula;
        int expect;
    };
    const std::vector<Row> rows = {
        {"1", 58},
        {"2", 0},
        {std::string("LOAN(\"") + cmo_pool_symnames[40] + "\")", 40},
        {std::string("POOL(\"") + cmo_pool_symnames[57] + "\")", 57},
        {std::string("LOAN(\"") + cmo_pool_symnames[60] + "\")", 0},
        {std::string("LOAN(\"") + cmo_pool_symnames[40] + "\") * 2", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.formula);
        VarsDeal d;
        DEFINEVAR *dvp = cm_addnew_definevar(d.cmop, nullptr);
        dvp->dv_kind = DV_KIND_COLLAT;
        ASSERT_EQ(d.trapped([&] { dvp->dv_formula = cm_pars_expr_str(d.cmop, r.formula.c_str()); }), 0) << d.msg();
        cm_possible_setup_collat_sum_simple_loanfcn_sym(d.cmop, dvp);
        EXPECT_EQ(dvp->dv_simple_poolsym, r.expect);
    }
}

} // namespace

namespace {

// COLLAT_SUM over three loans whose static loan value #LV is 1, 2 and 3,
// and a fourth loan without a servicing record (its #LV reads 0).
TEST(VarFunctions, CollatSumLoopsOverTheLoans)
{
    VarsDeal d;
    CMO *c = d.cmop;
    POOL_INFO pools[4]{};
    for (int i = 0; i < 4; i++) pools[i].pi_nextp = i < 3 ? &pools[i + 1] : nullptr;
    const int v = cm_addnew_symvar(c, "#LV", 0.0);
    DEFINEVAR *dvp = cm_addnew_definevar(c, nullptr);
    dvp->dv_kind = DV_KIND_STATIC;
    dvp->dv_mode = DV_MODE_LOANVAL;
    dvp->dv_varno = v;
    cm_symvar_entry(c, v)->symvar_definevarp = dvp;
    struct Unlink {
        CMO *c;
        POOL_INFO *pools;
        ~Unlink()
        {
            for (int i = 0; i < 4; i++) cmo_free_piservp(c, &pools[i].pi_servp);
            c->cmo_mpip = nullptr;
        }
    } unlink{c, pools};
    ASSERT_EQ(d.trapped([&] {
        cm_addto_definevar_loanval_anchor(c, &c->definevar_staticloanval_anchor, 1);
        dvp->dv_n_slots = cm_addto_definevar_loanval_anchor(c, &c->definevar_staticloanval_anchor, 1);
        for (int i = 0; i < 3; i++) {
            double x = i + 1.0;
            cm_set_static_loanval_definevar(c, &pools[i], dvp, &x, 0);
        }
    }), 0) << d.msg();
    cmo_free_piservp(c, &pools[3].pi_servp);
    void *const cur = c->definevar_staticloanval_anchor->dlva_cur;
    // Without loans the sum is 0.
    struct Row {
        const char *text;
        double expect;
    };
    double got = -7;
    EXPR e = nullptr;
    auto eval = [&](const char *text) {
        got = -7;
        const int j = d.trapped([&] {
            e = cm_pars_expr_str(c, text);
            got = cm_eval_expr(c, e);
        });
        if (e) free_expr_unlink(e);
        e = nullptr;
        return j;
    };
    ASSERT_EQ(eval("COLLAT_SUM(#LV)"), 0) << d.msg();
    EXPECT_EQ(got, 0.0);
    c->cmo_mpip = &pools[0];
    const Row rows[] = {{"COLLAT_SUM(#LV)", 6}, {"COLLAT_SUM(2 * #LV)", 12}, {"COLLAT_SUM(#LV + 1)", 10}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        ASSERT_EQ(eval(r.text), 0) << d.msg();
        EXPECT_EQ(got, r.expect);
        EXPECT_EQ(c->definevar_staticloanval_anchor->dlva_cur, cur);
    }
    // A loan's error leaves the lists as they were.
    ASSERT_NE(eval("COLLAT_SUM(SYMVAR(-5) + #LV)"), 0);
    EXPECT_EQ(c->definevar_staticloanval_anchor->dlva_cur, cur);
}

TEST(VarFunctions, CollatSumNeedsLoanValues)
{
    VarsDeal d;
    EXPR e = nullptr;
    EXPECT_NE(d.trapped([&] {
        e = cm_pars_expr_str(d.cmop, "COLLAT_SUM(1)");
        cm_eval_expr(d.cmop, e);
    }), 0);
    EXPECT_NE(d.msg().find("function COLLAT_SUM used, but no LOANVALs defined in deal"), std::string::npos) << d.msg();
    d.set_level(-1);
    double got = -7;
    EXPECT_EQ(d.trapped([&] { got = cm_eval_expr(d.cmop, e); }), 0) << d.msg();
    EXPECT_EQ(got, 0.0); // no loans
    free_expr_unlink(e);
}

} // namespace
