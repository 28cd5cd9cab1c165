// The num family of deal functions: user values, the host's user function,
// #vars by name, block numbers of a tranche and the error hook.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "formula/parseval_int.h"
#include "support/formula_deal.h"

namespace {

// The order matters: each value is the offset that call() adds to the start of the num family, so
// ERRCHK is its eleventh function. Names no test calls still hold their place.
enum { U = 0, UFCN, CURDATE, XRSFRAC, MINMAX, RATIO, GET_SYMVAR, SET_SYMVAR, SNAME, TR_BLOCKNO, ERRCHK };

// A deal with one parsed expression, e, which call() passes to the evaluator and str() uses to
// make string arguments. It is freed in the destructor, while the base's deal still exists.
struct NumDeal : testsupport::FormulaDeal {
    EXPR e;
    explicit NumDeal(int level = 0) : FormulaDeal("", level), e(cm_pars_expr_str(cmop, "1")) {}
    ~NumDeal() { free_expr_unlink(e); }
    double call(int k, std::initializer_list<double> args)
    {
        // Room for eight arguments; the loop does not check, so a test must not pass more.
        double v[8] = {};
        int n = 0;
        for (double a : args) v[n++] = a;
        return cm_eval_fcn_num(cmop, e, cmop->cmo_fcn_start[CMO_FAMILY_NUM] + k, v, n);
    }
    // Returns the text in the form of a double, so that it can stand among the numeric arguments
    // of call().
    double str(const char *text) { return cm_string_result(e, text); }
};

TEST(NumFunctions, UserValuesAndTheCurrentDate)
{
    NumDeal d;
    double vals[] = {1, 2, 3, 4, 5, 6};
    d.cmop->cmo_uservals = vals;
    d.cmop->cmo_nuservals = 6;
    // Indexes count from 0 and the values picked are summed: vals[2] is 3 and vals[5] is 6. Index
    // 6, equal to the count, is the first one refused.
    EXPECT_EQ(d.call(U, {2, 5}), 3.0 + 6.0);
    EXPECT_NE(d.trapped([&] { d.call(U, {6}); }), 0);
    EXPECT_NE(d.msg().find("U() function arg out of bounds: 6 "), std::string::npos) << d.msg();
    d.cmop->cmo_curdate = 20240315;
    EXPECT_EQ(d.call(CURDATE, {1}), 20240315.0);
    EXPECT_EQ(d.call(U, {}), 0.0) << "no arguments: 0";
    EXPECT_EQ(d.call(MINMAX, {1, 2}), 0.0);
    // vals ends before d does, so the deal must not keep a pointer to it during its teardown.
    d.cmop->cmo_uservals = nullptr;
    d.cmop->cmo_nuservals = 0;
}

// The hook is not handed the CMO, so the test leaves it here before the first call that reaches
// user_fcn.
CMO *g_deal = nullptr;
// Starts at -1, so a 0 seen later proves that the hook ran.
int g_depth_seen = -1;
double user_fcn(QELM *, int period, int n, double *args)
{
    g_depth_seen = cm_cmoerrp(g_deal)->cmoerr_trap_depth;
    if (args[0] < 0) {
        // The hook only records the flag and the text and then returns normally; the jump that the
        // test expects comes from the evaluator afterwards.
        cm_cmoerrp(g_deal)->cmoerr_errflag = CMOERR_FLAG_USER_RAISED;
        snprintf(cm_cmoerrp(g_deal)->cmoerr_msgbuf, 64, "host says no");
    }
    return period + n + args[0];
}

TEST(NumFunctions, UserFunctionRunsWithoutTrapsAndItsErrorIsRaisedAfter)
{
    NumDeal d;
    EXPECT_NE(d.trapped([&] { d.call(UFCN, {1}); }), 0);
    EXPECT_NE(d.msg().find("UFCN() must be defined in qelmmisc structure"), std::string::npos) << d.msg();
    // At level -1 the missing function gives 0 instead of a trapped error.
    d.set_level(-1);
    EXPECT_EQ(d.call(UFCN, {1}), 0.0);
    d.set_level(0);

    g_deal = d.cmop;
    // The cast goes through a generic function pointer; the call is valid only if made with
    // user_fcn's own signature.
    d.cmop->cmo_cdi_user_fcn = reinterpret_cast<QELM_HOOK_FCN>(reinterpret_cast<void (*)()>(user_fcn));
    d.cmop->cmo_curper = 4;
    double v = 0;
    EXPECT_EQ(d.trapped([&] { v = d.call(UFCN, {10, 0}); }), 0);
    // Period 4, two arguments, and the first argument, 10.
    EXPECT_EQ(v, 4 + 2 + 10.0);
    EXPECT_EQ(g_depth_seen, 0) << "the host runs with trap depth 0";
    EXPECT_NE(d.trapped([&] { d.call(UFCN, {-1}); }), 0);
    EXPECT_NE(d.msg().find("host says no"), std::string::npos) << d.msg();
    d.cmop->cmo_cdi_user_fcn = nullptr;
}

TEST(NumFunctions, VarsByName)
{
    NumDeal d(10);
    // The elements of #T are consecutive variables from t_var, here 1, 10, 20 and 30.
    for (int i = 1; i <= 3; i++) cm_symvar_entry(d.cmop, d.t_var + i)->symvar_value = i * 10.0;
    cm_symvar_entry(d.cmop, d.t_var)->symvar_value = 1;
    EXPECT_EQ(d.call(GET_SYMVAR, {d.str("#nope")}), 0.0);
    EXPECT_EQ(d.call(GET_SYMVAR, {d.str("#t"), 0, 2}), 1 + 10 + 20.0) << "upper-cased, elements 0 to 2";
    d.collect();
    // Index 7 is past the last element: the result is 0 and a message at level 10, with no jump.
    EXPECT_EQ(d.call(GET_SYMVAR, {d.str("#T"), 7}), 0.0);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_NE(d.messages[0].find("bad index to an array #var: \"#T[7]\""), std::string::npos) << d.messages[0];
    EXPECT_EQ(d.levels[0], 10);

    EXPECT_EQ(d.call(SET_SYMVAR, {d.str("#NEW"), 3}), 3.0);
    // SET_SYMVAR created the variable, so its number has to be found by name.
    const SYMVAR_INFO *ep = nullptr;
    for (int i = 0; i < d.cmop->cmo_n_definevars; i++)
        if (strcmp(d.cmop->cmo_definevar_names[i], "#NEW") == 0) ep = cm_symvar_entry(d.cmop, i);
    ASSERT_NE(ep, nullptr);
    EXPECT_EQ(ep->symvar_value, 3.0);
    NumDeal d0;
    EXPECT_NE(d0.trapped([&] { d0.call(SET_SYMVAR, {d0.str("NEW"), 3}); }), 0);
    EXPECT_NE(d0.msg().find("1st arg to SET_SYMVAR() must be a #var"), std::string::npos) << d0.msg();
    // A plain 5 was not made by str(), so it is refused as a name.
    EXPECT_NE(d0.trapped([&] { d0.call(GET_SYMVAR, {5}); }), 0);
    EXPECT_NE(d0.msg().find("1st arg to GET_SYMVAR() must be a string"), std::string::npos) << d0.msg();
}

TEST(NumFunctions, BlockOfATrancheAndTheErrorHook)
{
    NumDeal d(10);
    EXPECT_EQ(d.call(TR_BLOCKNO, {3, 1}), 3.0);
    EXPECT_EQ(d.call(TR_BLOCKNO, {2, 0}), 2.0) << "an ordinal of 1 or less is the first block";
    EXPECT_NE(d.trapped([&] { d.call(TR_BLOCKNO, {3, 2}); }), 0);
    EXPECT_NE(d.msg().find("Tranche A does not have 2 blocks"), std::string::npos) << d.msg();
    EXPECT_NE(d.trapped([&] { d.call(TR_BLOCKNO, {9, 1}); }), 0);
    EXPECT_NE(d.msg().find("Bad tranche# 9"), std::string::npos) << d.msg();

    d.collect();
    // The conversion signs must come back unchanged, which shows that the text is not used as a
    // format.
    EXPECT_EQ(d.call(ERRCHK, {d.str("odd %s %d text")}), 0.0);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_NE(d.messages[0].find("odd %s %d text"), std::string::npos) << d.messages[0];
    EXPECT_EQ(d.levels[0], 10);
    // The message has level 10, so at level 9 it is dropped; the list is cleared first so that
    // only this call counts.
    d.set_level(9);
    d.messages.clear();
    EXPECT_EQ(d.call(ERRCHK, {d.str("quiet")}), 0.0);
    EXPECT_TRUE(d.messages.empty());
}

} // namespace
