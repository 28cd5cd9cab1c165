// The num family of deal functions: user values, the host's user function,
// #vars by name, block numbers of a tranche and the error hook.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/lang/cmodefine.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "formula/parseval_int.h"
#include "support/formula_deal.h"

namespace {

// Evaluates members of the numeric function family directly on a small formula deal and checks
// results, error texts and error levels. Each enumerator is an offset that is added to the
// family's start in cmo_fcn_start, so the order here has to match the engine's order within the
// family. Tests put state into the deal, call through NumDeal, and read the value back or catch
// the raised error with trapped(). Values, pools and hooks local to a test are borrowed by the
// deal, so they are detached before the test ends.
enum { U = 0, UFCN, CURDATE, XRSFRAC, MINMAX, RATIO, GET_SYMVAR, SET_SYMVAR, SNAME, TR_BLOCKNO, ERRCHK };

// The expression e stands for the calling expression and also carries the string results built by
// str(). It is parsed against the base's deal, so the base must be constructed first; the
// destructor body frees it while that deal still exists.
struct NumDeal : testsupport::FormulaDeal {
    EXPR e;
    explicit NumDeal(int level = 0) : FormulaDeal("", level), e(cm_pars_expr_str(cmop, "1")) {}
    ~NumDeal() { free_expr_unlink(e); }
    // Copies the arguments into a zeroed array of eight, which is the most a caller may pass. The
    // padding would hide a read past the n-th argument as a harmless 0, so the argument count test
    // bypasses this helper.
    double call(int k, std::initializer_list<double> args)
    {
        double v[8] = {};
        int n = 0;
        for (double a : args) v[n++] = a;
        return cm_eval_fcn_num(cmop, e, cmop->cmo_fcn_start[CMO_FAMILY_NUM] + k, v, n);
    }
    // Turns text into the double that stands for a string argument. A plain number in that
    // position is rejected, as GET_SYMVAR with 5 shows.
    double str(const char *text) { return cm_string_result(e, text); }
};

TEST(NumFunctions, UserValuesAndTheCurrentDate)
{
    NumDeal d;
    double vals[] = {1, 2, 3, 4, 5, 6};
    d.cmop->cmo_uservals = vals;
    d.cmop->cmo_nuservals = 6;
    // Indexes are zero-based and the picked values are added: U(2, 5) is vals[2] + vals[5] = 3 +
    // 6. With six values, index 6 is the first one out of bounds.
    EXPECT_EQ(d.call(U, {2, 5}), 3.0 + 6.0);
    EXPECT_NE(d.trapped([&] { d.call(U, {6}); }), 0);
    EXPECT_NE(d.msg().find("U() function arg out of bounds: 6 "), std::string::npos) << d.msg();
    d.cmop->cmo_curdate = 20240315;
    EXPECT_EQ(d.call(CURDATE, {1}), 20240315.0);
    EXPECT_EQ(d.call(U, {}), 0.0) << "no arguments: 0";
    EXPECT_EQ(d.call(MINMAX, {1, 2}), 0.0);
    // The deal holds a pointer to the local array, which dies before d does, so it is taken out
    // here.
    d.cmop->cmo_uservals = nullptr;
    d.cmop->cmo_nuservals = 0;
}

// The hook receives no CMO pointer, so the deal under test reaches it through this global, which
// must be set before the hook runs.
CMO *g_deal = nullptr;
int g_depth_seen = -1;
// Stands in for the host. It records the trap depth it runs at, and for a negative first argument
// it leaves an error flag and text behind and still returns normally; raising the error is left to
// the caller. Otherwise the result shows that period, count and arguments arrived.
double user_fcn(QELM *, int period, int n, double *args)
{
    g_depth_seen = cm_cmoerrp(g_deal)->cmoerr_trap_depth;
    if (args[0] < 0) {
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
    // At level -1 the missing hook is no longer raised and the call gives 0.
    d.set_level(-1);
    EXPECT_EQ(d.call(UFCN, {1}), 0.0);
    d.set_level(0);

    g_deal = d.cmop;
    // The hook field has another function type than user_fcn, so the pointer is cast by way of a
    // generic one. It must be converted back to the real signature before it is called.
    d.cmop->cmo_cdi_user_fcn = reinterpret_cast<QELM_HOOK_FCN>(reinterpret_cast<void (*)()>(user_fcn));
    d.cmop->cmo_curper = 4;
    double v = 0;
    EXPECT_EQ(d.trapped([&] { v = d.call(UFCN, {10, 0}); }), 0);
    EXPECT_EQ(v, 4 + 2 + 10.0);
    EXPECT_EQ(g_depth_seen, 0) << "the host runs with trap depth 0";
    EXPECT_NE(d.trapped([&] { d.call(UFCN, {-1}); }), 0);
    EXPECT_NE(d.msg().find("host says no"), std::string::npos) << d.msg();
    d.cmop->cmo_cdi_user_fcn = nullptr;
}

TEST(NumFunctions, VarsByName)
{
    NumDeal d(10);
    // Elements 0 to 3 of the array become 1, 10, 20 and 30, so each partial sum tells which
    // elements were read.
    for (int i = 1; i <= 3; i++) cm_symvar_entry(d.cmop, d.t_var + i)->symvar_value = i * 10.0;
    cm_symvar_entry(d.cmop, d.t_var)->symvar_value = 1;
    EXPECT_EQ(d.call(GET_SYMVAR, {d.str("#nope")}), 0.0);
    // Two indexes form an inclusive range. Adding just elements 0 and 2 would give 21, not 31.
    EXPECT_EQ(d.call(GET_SYMVAR, {d.str("#t"), 0, 2}), 1 + 10 + 20.0) << "upper-cased, elements 0 to 2";
    d.collect();
    EXPECT_EQ(d.call(GET_SYMVAR, {d.str("#T"), 7}), 0.0);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_NE(d.messages[0].find("bad index to an array #var: \"#T[7]\""), std::string::npos) << d.messages[0];
    EXPECT_EQ(d.levels[0], 10);

    // Storing to an unknown name creates the #var, so the entry is then looked up by name among
    // the defined variables.
    EXPECT_EQ(d.call(SET_SYMVAR, {d.str("#NEW"), 3}), 3.0);
    const SYMVAR_INFO *ep = nullptr;
    for (int i = 0; i < d.cmop->cmo_n_definevars; i++)
        if (strcmp(d.cmop->cmo_definevar_names[i], "#NEW") == 0) ep = cm_symvar_entry(d.cmop, i);
    ASSERT_NE(ep, nullptr);
    EXPECT_EQ(ep->symvar_value, 3.0);
    NumDeal d0;
    EXPECT_NE(d0.trapped([&] { d0.call(SET_SYMVAR, {d0.str("NEW"), 3}); }), 0);
    EXPECT_NE(d0.msg().find("1st arg to SET_SYMVAR() must be a #var"), std::string::npos) << d0.msg();
    EXPECT_NE(d0.trapped([&] { d0.call(GET_SYMVAR, {5}); }), 0);
    EXPECT_NE(d0.msg().find("1st arg to GET_SYMVAR() must be a string"), std::string::npos) << d0.msg();
}

// Too few arguments stop the call at level 0; at a level that keeps the
// count error quiet the call gives 0 and reads nothing past the arguments
// passed (they stand in a vector of their own size here).
TEST(NumFunctions, TooFewArgumentsReadNothingPastThem)
{
    const struct {
        int k;
        std::vector<double> args;
        const char *msg;
    } rows[] = {
        {XRSFRAC, {1, 2, 3}, "STD_XRSFRAC_CALC() expects at least 4 args, but only 3 passed"},
        {SET_SYMVAR, {1}, "SET_SYMVAR() expects at least 2 args, but only 1 passed"},
        {TR_BLOCKNO, {3}, "TR_BLOCKNO() expects at least 2 args, but only 1 passed"},
    };
    // Each row runs at both levels on a fresh deal, so an error raised at level 0 can't affect the
    // quiet run. The starting value -1 proves that the 0 was returned by the call.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.msg);
        for (int level : {0, -1}) {
            NumDeal d(level);
            std::vector<double> args = r.args;
            double v = -1;
            const int raised = d.trapped([&] {
                v = cm_eval_fcn_num(d.cmop, d.e, d.cmop->cmo_fcn_start[CMO_FAMILY_NUM] + r.k, args.data(),
                                    (int)args.size());
            });
            if (level == 0) {
                EXPECT_NE(raised, 0);
                EXPECT_NE(d.msg().find(r.msg), std::string::npos) << d.msg();
            } else {
                EXPECT_EQ(raised, 0) << d.msg();
                EXPECT_EQ(v, 0.0);
            }
        }
    }
}

TEST(NumFunctions, BlockOfATrancheAndTheErrorHook)
{
    NumDeal d(10);
    EXPECT_EQ(d.call(TR_BLOCKNO, {3, 1}), 3.0);
    EXPECT_EQ(d.call(TR_BLOCKNO, {2, 0}), 2.0) << "an ordinal of 1 or less is the first block";
    // Block ordinals count from 1. Tranche 3 has a single block, so asking for its second raises
    // an error that names the tranche.
    EXPECT_NE(d.trapped([&] { d.call(TR_BLOCKNO, {3, 2}); }), 0);
    EXPECT_NE(d.msg().find("Tranche A does not have 2 blocks"), std::string::npos) << d.msg();
    EXPECT_NE(d.trapped([&] { d.call(TR_BLOCKNO, {9, 1}); }), 0);
    EXPECT_NE(d.msg().find("Bad tranche# 9"), std::string::npos) << d.msg();

    d.collect();
    // The percent signs must come out unchanged: the text is a message, not a format to be filled
    // in.
    EXPECT_EQ(d.call(ERRCHK, {d.str("odd %s %d text")}), 0.0);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_NE(d.messages[0].find("odd %s %d text"), std::string::npos) << d.messages[0];
    EXPECT_EQ(d.levels[0], 10);
    // The hook reports at level 10, so one level lower it stays silent and still returns 0.
    d.set_level(9);
    d.messages.clear();
    EXPECT_EQ(d.call(ERRCHK, {d.str("quiet")}), 0.0);
    EXPECT_TRUE(d.messages.empty());
}

TEST(NumFunctions, SetSymvarStoresThroughThePaymentRulesStore)
{
    NumDeal d(10);
    CMO *cmop = d.cmop;
    EXPECT_EQ(d.call(SET_SYMVAR, {d.str("#x"), 4.5}), 4.5);
    EXPECT_EQ(cm_symvar_entry(cmop, d.x_var)->symvar_value, 4.5);
    EXPECT_EQ(cm_symvar_entry(cmop, d.x_var)->symvar_state, SYMVAR_LIVE) << "a stored #var stays live";
    // With three arguments the middle one is the element index and the last the value; with two,
    // the value goes to the variable itself.
    EXPECT_EQ(d.call(SET_SYMVAR, {d.str("#T"), 2, 7}), 7.0);
    EXPECT_EQ(cm_symvar_entry(cmop, d.t_var + 2)->symvar_value, 7.0);
    d.collect();
    EXPECT_EQ(d.call(SET_SYMVAR, {d.str("#T"), 4, 1}), 0.0);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_NE(d.messages[0].find("bad index to an array #var: \"#T[4]\""), std::string::npos) << d.messages[0];
    d.messages.clear();
    // A rolling array: what SET_SYMVAR stores at index 1 GET_SYMVAR reads
    // back at index 1 in the same period.
    for (int i = 0; i <= 3; i++) cm_symvar_entry(cmop, d.t_var + i)->symvar_rolling_base = d.t_var;
    cmop->cmo_collat_per_base = 1;
    cmop->cmo_curper = 5;
    // Confirms that index 1 maps to slot 3 in period 5. Without a shift, the store and read below
    // would agree even if neither call translated the index.
    ASSERT_EQ(cm_translate_rolling_array(cmop, d.t_var + 1, 5), d.t_var + 3);
    EXPECT_EQ(d.call(SET_SYMVAR, {d.str("#T"), 1, 9}), 9.0);
    EXPECT_EQ(d.call(GET_SYMVAR, {d.str("#T"), 1}), 9.0);
    EXPECT_EQ(cm_symvar_entry(cmop, d.t_var + 3)->symvar_value, 9.0) << "the slot of the period";
    for (int i = 0; i <= 3; i++) cm_symvar_entry(cmop, d.t_var + i)->symvar_rolling_base = 0;
    // A DYNAMIC #var is reported at level 10, and the value is stored.
    DEFINEVAR dv = {};
    dv.dv_kind = DV_KIND_DYNAMIC;
    // dv is a local that the entry borrows. Changing its kind below switches the same #var from
    // DYNAMIC to EXPORT without attaching it again.
    cm_symvar_entry(cmop, d.x_var)->symvar_definevarp = &dv;
    EXPECT_EQ(d.call(SET_SYMVAR, {d.str("#X"), 2}), 2.0);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_NE(d.messages[0].find("Attempt to store into a #var that is already DEFINE DYNAMIC #X"), std::string::npos)
        << d.messages[0];
    EXPECT_EQ(d.levels[0], 10);
    EXPECT_EQ(cm_symvar_entry(cmop, d.x_var)->symvar_value, 2.0);
    dv.dv_kind = DV_KIND_EXPORT;
    d.messages.clear();
    d.call(SET_SYMVAR, {d.str("#X"), 3});
    EXPECT_TRUE(d.messages.empty()) << "EXPORT takes stores";
    cm_symvar_entry(cmop, d.x_var)->symvar_definevarp = nullptr;
}

TEST(NumFunctions, RatioAmountsAndStripFractions)
{
    NumDeal d;
    CMO *cmop = d.cmop;
    EXPECT_EQ(d.call(RATIO, {1, 2}), 0.0) << "outside a rule no section has an amount";
    const double amts[] = {0, 100, 250, 40};
    cmop->cmo_ratio_amts = amts;
    cmop->cmo_n_ratio_amts = 4;
    // The arguments are section numbers used as indexes into the amounts, and the picked amounts
    // are added: 100 + 250.
    EXPECT_EQ(d.call(RATIO, {1, 2}), 350.0);
    EXPECT_EQ(d.call(RATIO, {3, 7, -1}), 40.0) << "a section outside the vector adds nothing";
    cmop->cmo_ratio_amts = nullptr;
    cmop->cmo_n_ratio_amts = 0;

    // Strip shares of a net rate over the strip rates 5, 6, 7.
    const struct {
        double strip, rate, want;
    } rows[] = {{1, 5.25, 0.75}, {2, 5.25, 0.25}, {3, 5.25, 0}, {3, 7.5, 1}, {2, 7.5, 0}, {1, 5, 1}, {1, 4.9999995, 1}};
    // A rate between two strip rates is split linearly: 5.25 between 5 and 6 gives strip 1 (6 -
    // 5.25) / 1 = 0.75 and strip 2 the remaining 0.25. At 7.5, above the top rate, the last strip
    // takes everything. 4.9999995 is close enough to 5 to count as the lowest rate instead of
    // raising the error.
    for (const auto &r : rows)
        EXPECT_DOUBLE_EQ(d.call(XRSFRAC, {r.strip, r.rate, 5, 6, 7}), r.want) << r.strip << " " << r.rate;
    EXPECT_NE(d.trapped([&] { d.call(XRSFRAC, {1, 4, 5, 6}); }), 0);
    EXPECT_NE(d.msg().find("STD_XRSFRAC_CALC: netrate lower than the lowest XRS rate"), std::string::npos) << d.msg();
    POOL_INFO pool = {};
    snprintf(pool.pi_pnum, sizeof pool.pi_pnum, "%s", "L7");
    pool.pi_factors[0] = 0.5;
    // With a current pool set, the same error also names the pool.
    cmop->cmo_cur_pip = &pool;
    EXPECT_NE(d.trapped([&] { d.call(XRSFRAC, {1, 4, 5, 6}); }), 0);
    EXPECT_NE(d.msg().find("STD_XRSFRAC_CALC: pool#(L7): netrate lower than the lowest XRS rate"), std::string::npos)
        << d.msg();
    // A zero factor turns the error into a result, so a rate of 4 below the lowest strip rate 5
    // gives strip 1 the full share.
    pool.pi_factors[0] = 0;
    EXPECT_EQ(d.call(XRSFRAC, {1, 4, 5, 6}), 1.0) << "a loan without balance sits in the lowest band";
    cmop->cmo_cur_pip = nullptr;
    EXPECT_NE(d.trapped([&] { d.call(XRSFRAC, {1, 4, 5}); }), 0);
    EXPECT_NE(d.msg().find("expects at least 4 args"), std::string::npos) << d.msg();
}

} // namespace
