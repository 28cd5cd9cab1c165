// The evaluation-control functions of deal formulas: EVAL_WITH_ERRVAL,
// ERRCHK, the near-zero tolerance bracket, the run-mode brackets, DEFINED,
// FEATURE and CONSTANT, on the formula test deal (tranches 1 to 3 only).
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "engine/lang/cmopars.h"
#include "engine/load/cmorectype.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "formula/parseval_int.h"
#include "support/countdown_new.h"
#include "support/formula_deal.h"

namespace {

struct Formula {
    EXPR e;
    Formula(CMO *cmop, const char *text) : e(cm_pars_expr_str(cmop, text)) {}
    ~Formula() { free_expr_unlink(e); }
};

int exp_position(const char *name)
{
    for (int i = 0; lcl_fcnnames_exp[i]; i++)
        if (std::string(lcl_fcnnames_exp[i]) == name) return i;
    return -1;
}

CMO *g_deal = nullptr;
int g_calls = 0;
// UFCN(k): 1 answers the deal's near-zero tolerance; 2 counts its calls;
// 3 fills a standard container (which a countdown may make fail).
double host_fcn(QELM *, int, int, double *args)
{
    if (args[0] == 1) return g_deal->cmo_near_zero_tol;
    if (args[0] == 3) {
        static std::vector<double> kept;
        kept.assign(kept.size() + 16, 1.0);
        return kept.back();
    }
    return ++g_calls;
}

struct CtlDeal : testsupport::FormulaDeal {
    explicit CtlDeal(int level = 0) : FormulaDeal("", level)
    {
        g_deal = cmop;
        g_calls = 0;
        cmop->cmo_cdi_user_fcn = reinterpret_cast<QELM_HOOK_FCN>(reinterpret_cast<void (*)()>(host_fcn));
    }
    ~CtlDeal() { cmop->cmo_cdi_user_fcn = nullptr; }
    // The value of text under a trap; jump gets the code caught (0: none).
    double eval(const char *text, int *jump = nullptr)
    {
        double v = -12345;
        int j = 0;
        {
            Formula f(cmop, text);
            EXPECT_NE(f.e, nullptr) << text;
            j = trapped([&] { v = cm_eval_expr(cmop, f.e); });
        }
        if (jump) *jump = j;
        else EXPECT_EQ(j, 0) << text << ": " << msg();
        return v;
    }
    int depth() const { return cm_cmoerrp(cmop)->cmoerr_trap_depth; }
};

TEST(EvalWithErrval, ErrorsInTheExpressionGiveTheErrorValue)
{
    struct Row {
        const char *text;
        double want;
    } rows[] = {
        {"EVAL_WITH_ERRVAL(TBAL(99),0)", 0},                           // "Bad tranche#" caught
        {"EVAL_WITH_ERRVAL(TBAL(99),-2.5)", -2.5},                      // the error value as given
        {"EVAL_WITH_ERRVAL(2+3,7)", 5},                                 // no error: the value
        {"EVAL_WITH_ERRVAL(EVAL_WITH_ERRVAL(TBAL(99),4)+1,9)", 5},      // inner error, outer goes on
        {"EVAL_WITH_ERRVAL(EVAL_WITH_ERRVAL(TBAL(99),TBAL(98)),9)", 9}, // the inner error value fails
        {"EVAL_WITH_ERRVAL(TBAL(99),0)+EVAL_WITH_ERRVAL(TBAL(99),1)", 1},
    };
    CtlDeal d;
    const int depth = d.depth();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_DOUBLE_EQ(d.eval(r.text), r.want);
        EXPECT_EQ(d.depth(), depth) << "trap depth back";
    }
}

TEST(EvalWithErrval, TheErrorValueIsEvaluatedFirstAndItsErrorIsNotCaught)
{
    CtlDeal d;
    // UFCN(2) counts: the error value is evaluated even when the expression
    // has no error, and before it (the expression sees call 2).
    EXPECT_DOUBLE_EQ(d.eval("EVAL_WITH_ERRVAL(UFCN(2),UFCN(2))"), 2.0);
    EXPECT_EQ(g_calls, 2);
    int jump = 0;
    d.eval("EVAL_WITH_ERRVAL(1,TBAL(99))", &jump);
    EXPECT_NE(jump, 0);
    EXPECT_NE(d.msg().find("Bad tranche#"), std::string::npos) << d.msg();
}

TEST(EvalWithErrval, AnAllocationFailureIsCaughtWithTheTrapAndToleranceBack)
{
    // The formula engine turns a std::bad_alloc of a function it calls into
    // its out-of-memory error, which reaches the innermost trap like any
    // other error of the deal.
    CtlDeal d;
    Formula f(d.cmop, "EVAL_WITH_ERRVAL(EVAL_WITH_RESET_NEAR_ZERO_TOL(UFCN(3),0.5),7)");
    ASSERT_NE(f.e, nullptr);
    const int depth = d.depth();
    double v = 0;
    int jump = -1;
    bool threw = false;
    {
        testsupport::CountdownNew countdown;
        countdown.fail_at(1);
        try {
            jump = d.trapped([&] { v = cm_eval_expr(d.cmop, f.e); });
        } catch (const std::bad_alloc &) {
            threw = true;
        }
        EXPECT_EQ(countdown.failures(), 1);
    }
    EXPECT_FALSE(threw);
    EXPECT_EQ(jump, 0) << d.msg();
    EXPECT_EQ(v, 7.0);
    EXPECT_EQ(d.depth(), depth);
    EXPECT_EQ(d.cmop->cmo_near_zero_tol, 0.0);
    EXPECT_EQ(d.trapped([&] { v = cm_eval_expr(d.cmop, f.e); }), 0) << d.msg();
    EXPECT_EQ(v, 1.0) << "without the countdown the host's value";
}

TEST(NearZeroTolerance, SetForTheInnerEvaluationOnlyAndRestoredOnAnError)
{
    CtlDeal d;
    EXPECT_DOUBLE_EQ(d.eval("EVAL_WITH_RESET_NEAR_ZERO_TOL(UFCN(1),0.25)"), 0.25);
    EXPECT_DOUBLE_EQ(d.eval("EVAL_WITH_RESET_NEAR_ZERO_TOL(UFCN(1),0)"), 1e-20) << "not above 0: 1e-20";
    EXPECT_DOUBLE_EQ(d.eval("EVAL_WITH_RESET_NEAR_ZERO_TOL(UFCN(1),-3)"), 1e-20);
    EXPECT_EQ(d.cmop->cmo_near_zero_tol, 0.0);
    // An error caught further out leaves no tolerance behind.
    EXPECT_DOUBLE_EQ(d.eval("EVAL_WITH_ERRVAL(EVAL_WITH_RESET_NEAR_ZERO_TOL(TBAL(99),0.5),3)"), 3.0);
    EXPECT_EQ(d.cmop->cmo_near_zero_tol, 0.0);
    EXPECT_DOUBLE_EQ(d.eval("EVAL_WITH_RESET_NEAR_ZERO_TOL(EVAL_WITH_RESET_NEAR_ZERO_TOL(UFCN(1),0.5)+UFCN(1),0.25)"),
                     0.75)
        << "nested: the inner tolerance, then the outer one back";
}

TEST(ErrChk, RaisesOnlyAtTheDealsLevelAndATrueCondition)
{
    struct Row {
        int deal_level;
        const char *text;
        double want;
        const char *raised; // NULL: nothing raised
    } rows[] = {
        {1, "ERRCHK(MODERATE,1,\"too high\")", 0, nullptr},          // level 1 < MODERATE
        {1, "ERRCHK(MODERATE,1,\"too high\",7)", 7, nullptr},
        {10, "ERRCHK(MODERATE,0.5,\"too high\",7)", 7, nullptr},     // 0.5 is false
        {10, "ERRCHK(MODERATE,0,\"too high\")", 0, nullptr},
        {10, "ERRCHK(MODERATE,2,\"too high\")", 0, "CDI_ERRCHK: too high"},
        {10, "ERRCHK(MODERATE,1,3)", 0, "CDI_ERRCHK: NA"},           // no text
        {10, "ERRCHK(MODERATE,1,\"%s%n\",7)", 7, "CDI_ERRCHK: %s%n"}, // deal text is no format
        {1, "ERRCHK(SERIOUS,1,\"bad\",7)", 7, "CDI_ERRCHK: bad"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        CtlDeal d(r.deal_level);
        d.collect();
        EXPECT_DOUBLE_EQ(d.eval(r.text), r.want);
        if (!r.raised) {
            EXPECT_TRUE(d.messages.empty());
        } else {
            ASSERT_EQ(d.messages.size(), 1u);
            EXPECT_NE(d.messages[0].find(r.raised), std::string::npos) << d.messages[0];
        }
    }
}

TEST(ErrChk, AnUnskippedRaiseIsCaughtByEvalWithErrval)
{
    CtlDeal d(10);
    EXPECT_DOUBLE_EQ(d.eval("EVAL_WITH_ERRVAL(ERRCHK(FATAL,1,\"stop\",7),-1)"), -1.0);
    int jump = 0;
    d.eval("ERRCHK(FATAL,1,\"stop\")", &jump);
    EXPECT_NE(jump, 0);
    EXPECT_NE(d.msg().find("CDI_ERRCHK: stop"), std::string::npos) << d.msg();
}

TEST(EvalControl, ModeBracketsConstantsAndQuestions)
{
    CtlDeal d;
    // Time-series run: PMT2PMT_EVAL neither evaluates nor raises.
    EXPECT_DOUBLE_EQ(d.eval("PMT2PMT_EVAL(TBAL(99))"), 0.0);
    EXPECT_DOUBLE_EQ(d.eval("TIMESERIES_EVAL(2*3)"), 6.0);
    EXPECT_DOUBLE_EQ(d.eval("CONSTANT(2+0.5)"), 2.5);
    EXPECT_DOUBLE_EQ(d.eval("EVAL_FLOAT_STICKY(1.5)"), 1.5);

    const int defined = exp_position("DEFINED"), feature = exp_position("FEATURE");
    Formula f(d.cmop, "1");
    const double name = cm_string_result(f.e, "MYMAC");
    double args[2] = {1, name};
    EXPECT_EQ(cm_eval_ctl_fcn(d.cmop, f.e, defined, args, 2), 0.0);
    ASSERT_NE(cm_get_macro_by_name(d.cmop, "MYMAC", 1), nullptr);
    EXPECT_EQ(cm_eval_ctl_fcn(d.cmop, f.e, defined, args, 2), 1.0);
    args[0] = 0;
    EXPECT_NE(d.trapped([&] { cm_eval_ctl_fcn(d.cmop, f.e, defined, args, 2); }), 0);
    EXPECT_NE(d.msg().find("unknown defined type"), std::string::npos) << d.msg();
    double code[1] = {3.9};
    EXPECT_EQ(cm_eval_ctl_fcn(d.cmop, f.e, feature, code, 1), 3.0);
    code[0] = 0;
    EXPECT_EQ(cm_eval_ctl_fcn(d.cmop, f.e, feature, code, 1), 0.0) << "an unknown feature's code";

    // DEAL_EVAL("child", expression): the expression runs in the deal it
    // was parsed for (here the deal itself), a text result re-based.
    const int deal_eval = exp_position("DEAL_EVAL");
    double call[2] = {name, (double)cm_store_arg_expr(d.cmop, cm_pars_expr_str(d.cmop, "4-1"))};
    EXPECT_EQ(cm_eval_ctl_fcn(d.cmop, f.e, deal_eval, call, 2), 3.0);
    call[1] = (double)cm_store_arg_expr(d.cmop, cm_pars_expr_str(d.cmop, "\"ABC\""));
    const double text = cm_eval_ctl_fcn(d.cmop, f.e, deal_eval, call, 2);
    ASSERT_NE(cm_arg_string(f.e, text), nullptr);
    EXPECT_STREQ(cm_arg_string(f.e, text), "ABC");
}

} // namespace
