// The deal-function callback: dispatch by family (seen through the family
// evaluators' own messages), bad numbers, assignment, writing, argument
// decoding, the argument-count and collateral checks, the LOOKUP walk and
// the fold checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "formula/parseval_int.h"
#include "sys/commutil_thlock.h"
#include "support/formula_deal.h"

namespace {

// Carrier for the callbacks under test. They take an EXPR and work from its header, so the parsed
// text "1" is only there to supply one. The destructor frees the expression, so a Formula has to
// be declared after the FormulaDeal it was parsed in: C++ destroys locals in reverse order, and
// the expression then goes while its deal still exists.
struct Formula {
    EXPR e;
    explicit Formula(CMO *cmop) : e(cm_pars_expr_str(cmop, "1")) {}
    ~Formula() { free_expr_unlink(e); }
    // The tests set the mode flags and the write buffers through this header, because the
    // callbacks have no other parameter for them.
    EXPR_HEADER *h() const { return expr_hdr(e); }
};

// Each row makes the same call twice on one deal, first at error-checking level 0 and then at -1.
// The family evaluators' own messages prove where a number was sent: 81 is known to reach
// DRSF_INFO because that function complains about its missing arguments. A change to the family
// boundaries shows up at the edge rows, such as 85 against 86 or 202 against 203.
TEST(DealFunctionFrame, NumbersGoToTheirFamilyOrAreRefused)
{
    struct Row {
        int fcnno;
        const char *raise_at_0;  // message part at error-checking level 0
        bool raises_at_negative; // still raised at level -1
    } const rows[] = {
        {0, "SYMVAR() expects at least 1 args, but only 0 passed", false},
        {75, "CMOSYMBL: Expr has bad function# 75", false}, // the unnamed slot
        {81, "DRSF_INFO() expects at least 2 args, but only 0 passed", false},
        {85, "EVAL_WITH_ERRVAL() expects at least 2 args, but only 0 passed", false},
        {86, "", false}, // a num function without arguments is 0
        {96, "", false},
        {97, "", false}, // a tranche function without arguments is 0
        {164, "", false}, // so is a block function
        {165, "", false}, // and a group function
        {202, "", false},
        {203, "CMOSYMBL: Expr has bad function# 203", true}, // past the last: plain
        {-1, "CMOSYMBL: Expr has bad function# -1", false},  // an exp position far too large
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.fcnno);
        testsupport::FormulaDeal d("", 0);
        Formula f(d.cmop);
        // The first character of raise_at_0 decides whether a raise is expected at all; the
        // message check that follows only adds something for rows that have a text.
        EXPECT_EQ(d.trapped([&] { cmo_eval_userfuncs(f.e, r.fcnno, nullptr, 0); }) != 0, *r.raise_at_0 != '\0');
        EXPECT_NE(d.msg().find(r.raise_at_0), std::string::npos) << d.msg();
        d.set_level(-1);
        // Starts at a value no row returns, so the 0.0 expected below must come from the call. At
        // level -1 the bad numbers 75 and -1 quietly give 0, while 203 still jumps and leaves v
        // untouched.
        double v = -7;
        const int jump = d.trapped([&] { v = cmo_eval_userfuncs(f.e, r.fcnno, nullptr, 0); });
        EXPECT_EQ(jump != 0, r.raises_at_negative);
        if (!r.raises_at_negative) {
            EXPECT_EQ(v, 0.0);
        }
    }
}

// Function numbers here are positions in the exp family, where 1 is LOAN and 2 is COLL. The
// refusal has to come before the arguments are decoded, which the null array with a count of 3
// makes visible.
TEST(DealFunctionFrame, AssignmentIsCheckedBeforeAnyArgument)
{
    testsupport::FormulaDeal d("", 0);
    Formula f(d.cmop);
    f.h()->expr_flags = EXPR_FLAG_ASSIGN;
    // No argument array at all: reading one would crash.
    EXPECT_NE(d.trapped([&] { cmo_eval_userfuncs(f.e, 1, nullptr, 3); }), 0);
    EXPECT_NE(d.msg().find("CMOSYMBL: symbol \"LOAN\" can not be assigned"), std::string::npos) << d.msg();
    // COLL may be assigned: the call goes on to COLL itself, which wants collateral.
    double args[] = {6};
    // The collateral error is the proof that the assignment check let COLL through, since the deal
    // has no collateral section and COLL itself raises it.
    EXPECT_NE(d.trapped([&] { cmo_eval_userfuncs(f.e, 2, args, 1); }), 0);
    EXPECT_NE(d.msg().find("COLL. Collateral section in CDI not yet parsed."), std::string::npos) << d.msg();
}

// In write mode the callback puts the function name and the argument texts into the host's buffer,
// and then still evaluates the call. The texts are joined with nothing between them, so "A" and
// "B" give COLL(AB), not COLL(A,B); any separator has to be part of the texts.
TEST(DealFunctionFrame, WritingCopiesTheCallThenEvaluates)
{
    testsupport::FormulaDeal d("", 0);
    Formula f(d.cmop);
    std::vector<char> buf(EXPR_WRITE_HOST_ROOM + 1 + 4, '\0');
    char a[] = "A", b[] = "B";
    char *texts[] = {a, b};
    f.h()->expr_write_buf = buf.data();
    f.h()->expr_write_args = texts;
    double args[] = {6, 1};
    for (unsigned mode : {64u, 32u}) {
        SCOPED_TRACE(mode);
        // Cleared on each turn, otherwise the text written under mode 64 would still be there when
        // mode 32 is checked for having written nothing.
        memset(buf.data(), 0, buf.size());
        f.h()->expr_flags = (uint16_t)mode;
        EXPECT_NE(d.trapped([&] { cmo_eval_userfuncs(f.e, 2, args, 2); }), 0);
        EXPECT_NE(d.msg().find("COLL. Collateral section in CDI not yet parsed."), std::string::npos) << d.msg();
        // Only 64 exactly writes; 32 is plain evaluation.
        EXPECT_STREQ(buf.data(), mode == 64 ? "COLL(AB)" : "");
    }
    // The buffer and the texts are declared after f and so are destroyed before it. Clearing the
    // pointers keeps the header from referring to dead storage when f frees the expression.
    f.h()->expr_write_buf = nullptr;
    f.h()->expr_write_args = nullptr;
}

// A lag travels as a code in one of two bands. From 9001 the lag is the code less 9001, so 9013 is
// 12; from 9501 it is 9500 less the code, so 9514 is -14. The neighbours 9000 and 9515 are not
// lags, and for them the output value is not checked.
TEST(DealFunctionArguments, LagCodes)
{
    struct Row {
        double code;
        int is_lag;
        int lag;
    } const rows[] = {{9000, 0, 0}, {9001, 1, 0}, {9013, 1, 12}, {9501, 1, -1}, {9514, 1, -14}, {9515, 0, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        int lag = 0;
        EXPECT_EQ(cm_arg_lagmon(r.code, &lag), r.is_lag);
        if (r.is_lag) {
            EXPECT_EQ(lag, r.lag);
        }
    }
}

// The arguments hold a marker code followed by an expression number, and cm_eval_arg_expr
// evaluates that expression and rounds it to an int. The negative half is the telling row: floor(x
// + 0.5) would turn -2.5 into -2, where -3 is wanted.
TEST(DealFunctionArguments, ExpressionArgumentsRoundHalfAwayFromZero)
{
    testsupport::FormulaDeal d("", 0);
    CMO *cmop = d.cmop;
    struct Row {
        const char *text;
        int number;
    } const rows[] = {{"2.5", 3}, {"0-2.5", -3}, {"0.49", 0}, {"0-0.49", 0}, {"7.4999", 7}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPR e = cm_pars_expr_str(cmop, r.text);
        ASSERT_TRUE(e);
        // Expression numbers count from 1, so slot 0 stays empty and a count of 1 goes with a
        // table of two slots.
        EXPR table[2] = {nullptr, e};
        EXPR *saved = cmop->cmo_arg_exprs;
        const int saved_n = cmop->cmo_n_arg_exprs;
        cmop->cmo_arg_exprs = table;
        cmop->cmo_n_arg_exprs = 1;
        double args[] = {CM_BLK_EXPR_CODE, 1};
        int got = -99;
        EXPECT_EQ(d.trapped([&] { got = cm_eval_arg_expr(cmop, args, 2, 0); }), 0) << d.msg();
        EXPECT_EQ(got, r.number);
        // An expression number without an expression is refused.
        double bad[] = {CM_BLK_EXPR_CODE, 2};
        // Number 2 lies past the count of 1, and also past the end of the table, so it must be
        // refused before the table is read.
        EXPECT_NE(d.trapped([&] { cm_eval_arg_expr(cmop, bad, 2, 0); }), 0);
        // The table is a local array, so the deal gets its own one back before the array goes out
        // of scope and before the expression is freed.
        cmop->cmo_arg_exprs = saved;
        cmop->cmo_n_arg_exprs = saved_n;
        free_expr_unlink(e);
    }
}

// A string result is a double in a narrow band around 4.496e-23 that stands for an entry in a
// string list. Number n is coded as (n + 4.496e8) * 1e-31, so 1000 becomes 4.49601e-23. Decoding
// gives null both for an ordinary value such as 6.0 and for a number in the band with no entry
// behind it.
TEST(DealFunctionArguments, StringsTravelAsStringNumbers)
{
    testsupport::FormulaDeal d("", 0);
    Formula f(d.cmop);
    const double v = cm_string_result(f.e, "GROUP_A");
    EXPECT_GT(v, 4.49e-23);
    EXPECT_LT(v, 4.497e-23);
    ASSERT_NE(cm_arg_string(f.e, v), nullptr);
    EXPECT_STREQ(cm_arg_string(f.e, v), "GROUP_A");
    EXPECT_EQ(cm_arg_string(f.e, 6.0), nullptr);
    EXPECT_EQ(cm_arg_string(f.e, (1000 + 4.496e8) * 1e-31), nullptr); // past the list
}

// In range, cm_deal_int cuts towards zero, so -3.9 gives -3. Outside the range of int, or for a
// NaN, the C++ conversion is undefined, so the value has to be tested before the cast; 2147483648
// is the first one refused at the upper end.
TEST(DealFunctionArguments, DealIntegersOutOfRangeBecomeNoEntity)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double v;
        int n;
    } const rows[] = {{3.9, 3}, {-3.9, -3}, {2147483647.0, 2147483647}, {-2147483648.0, -2147483647 - 1},
                      {1e300, CM_BAD_DEAL_INT}, {-1e300, CM_BAD_DEAL_INT}, {nan, CM_BAD_DEAL_INT},
                      {2147483648.0, CM_BAD_DEAL_INT}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.v);
        EXPECT_EQ(cm_deal_int(r.v), r.n);
    }
    // The rounding variant gives the same marker, so callers can treat both conversions alike.
    EXPECT_EQ(cm_round_arg_value(1e300), CM_BAD_DEAL_INT);
    EXPECT_EQ(cm_round_arg_value(nan), CM_BAD_DEAL_INT);
}

// The limits passed are 2 and 3, and the last parameter, 1, is the function number that puts LOAN
// into the message. Both limits are inclusive, and at level -1 a wrong count passes without a
// message.
TEST(DealFunctionChecks, ArgumentCounts)
{
    struct Row {
        int n, level;
        const char *msg; // nullptr: nothing raised
    } const rows[] = {
        {1, 0, "LOAN() expects at least 2 args, but only 1 passed"},
        {4, 0, "LOAN() expects at most 3 args, but 4 passed"},
        {2, 0, nullptr},
        {3, 0, nullptr},
        {1, -1, nullptr},
        {4, -1, nullptr},
    };
    for (const Row &r : rows) {
        // Gives each row its own number in the trace: one argument at level 0 is 10, and at level
        // -1 it is 9.
        SCOPED_TRACE(r.n * 10 + r.level);
        testsupport::FormulaDeal d("", r.level);
        const int jump = d.trapped([&] { cmsym_args_chk(d.cmop, r.n, 2, 3, 1); });
        EXPECT_EQ(jump != 0, r.msg != nullptr);
        if (r.msg) {
            EXPECT_NE(d.msg().find(r.msg), std::string::npos) << d.msg();
        }
    }
}

// Three outcomes without collateral: 1 and no error during the notional calculation, a raise at
// level 0 otherwise, and 0 without an error at level -1. As r still holds 1 from the first call,
// the final 0 has to come from the last one.
TEST(DealFunctionChecks, CollateralNotYetRead)
{
    testsupport::FormulaDeal d("", 0);
    CMO *cmop = d.cmop;
    ASSERT_EQ(cmop->cmo_mpip, nullptr);
    cmop->cmo_in_notional_calc = 1;
    int r = -1;
    EXPECT_EQ(d.trapped([&] { r = cmsymbl_collat_check(cmop, -2, 0); }), 0);
    EXPECT_EQ(r, 1);
    cmop->cmo_in_notional_calc = 0;
    EXPECT_NE(d.trapped([&] { cmsymbl_collat_check(cmop, -2, 0); }), 0);
    EXPECT_NE(d.msg().find("Symbol/func can only be used in expr evaluated at run-time COLL. Collateral section in CDI "
                           "not yet parsed."),
              std::string::npos)
        << d.msg();
    d.set_level(-1);
    EXPECT_EQ(d.trapped([&] { r = cmsymbl_collat_check(cmop, -2, 0); }), 0);
    EXPECT_EQ(r, 0);
}

// Keyword 0 steps: it takes the y of the first x at or above v, so 5 gives 2 and 13 gives 3.
// Keyword 1 interpolates: 6 lies halfway from 0 to 12 and gives 1.5. Both hold the end values
// outside the table. The row at 12 + 1e-12 shows that x values are compared with a tolerance, as
// an exact comparison would step on to 3.
TEST(DealFunctionChecks, LookupStepAndInterp)
{
    testsupport::FormulaDeal d("", 0);
    const double x[] = {0, 12, 24}, y[] = {1, 2, 3};
    struct Row {
        int keyword;
        double v, want;
    } const rows[] = {
        // at, between and beyond the x values
        {0, -5, 1}, {0, 0, 1}, {0, 5, 2}, {0, 12, 2}, {0, 13, 3}, {0, 30, 3}, {0, 12 + 1e-12, 2},
        {1, -5, 1}, {1, 0, 1}, {1, 6, 1.5}, {1, 12, 2}, {1, 18, 2.5}, {1, 24, 3}, {1, 30, 3},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.keyword) + " " + std::to_string(r.v));
        double got = -1;
        EXPECT_EQ(d.trapped([&] { got = lookup_vals_errchk(d.cmop, r.keyword, 3, 1, x, y, r.v); }), 0) << d.msg();
        EXPECT_DOUBLE_EQ(got, r.want);
    }
    // An equal last pair is accepted; the value past it takes the last y.
    const double xe[] = {0, 12, 12}, ye[] = {1, 2, 5};
    EXPECT_DOUBLE_EQ(lookup_vals_errchk(d.cmop, 0, 3, 1, xe, ye, 20), 5);
    // Stride 2 walks every other entry.
    const double xs[] = {0, 99, 10, 99}, ys[] = {4, 99, 8, 99};
    // The count is in rows, not array entries: two rows with stride 2 are x 0 and 10 with y 4 and
    // 8, so 5 gives 4 + 4 * 5 / 10 = 6. Reading any of the 99s would change the result.
    EXPECT_DOUBLE_EQ(lookup_vals_errchk(d.cmop, 1, 2, 2, xs, ys, 5), 6);
    // One row: its y whatever v is.
    EXPECT_DOUBLE_EQ(lookup_vals_errchk(d.cmop, 1, 1, 1, x, y, 30), 1);
    // Decreasing x values are refused.
    const double xd[] = {0, 24, 12};
    // With v at 30, past every x, a walk that stops at the first x at or above v still reaches the
    // falling pair 24, 12.
    EXPECT_NE(d.trapped([&] { lookup_vals_errchk(d.cmop, 0, 3, 1, xd, y, 30); }), 0);
    EXPECT_NE(d.msg().find("CMOSYMBL: LOOKUP tbl's x values not all increasing"), std::string::npos) << d.msg();
    // An unknown keyword.
    EXPECT_NE(d.trapped([&] { lookup_vals_errchk(d.cmop, 4, 3, 1, x, y, 6); }), 0);
    EXPECT_NE(d.msg().find("CMOSYMBL: 4 - unknown KEYWORD in LOOKUP/LOOKUP_TBL()"), std::string::npos) << d.msg();
    // No rows: an error, or 0 without reading anything at a negative level.
    EXPECT_NE(d.trapped([&] { lookup_vals_errchk(d.cmop, 0, 0, 1, nullptr, nullptr, 3); }), 0);
    EXPECT_NE(d.msg().find("CMOSYMBL: LOOKUP tbl need at least one value"), std::string::npos) << d.msg();
    d.set_level(-1);
    double got = -1;
    EXPECT_EQ(d.trapped([&] { got = lookup_vals_errchk(d.cmop, 0, 0, 1, nullptr, nullptr, 3); }), 0);
    EXPECT_EQ(got, 0.0);
}

// Three checks answer whether a call with constant arguments may be replaced by its value: the
// ordinary one, the one for number fields, and the one for standardized variables. In these rows
// the number-field check is never the more generous; TBAL(3), for example, folds in a formula but
// not in a number field.
TEST(DealFunctionFolds, WhichConstantCallsFold)
{
    testsupport::FormulaDeal d("", 0);
    CMO *cmop = d.cmop;
    Formula f(cmop);
    const int coll = 2, orig_tbal = cmop->cmo_fcn_start[CMO_FAMILY_TR], orig_bbal = cmop->cmo_fcn_start[CMO_FAMILY_BLK];
    const int tbal = orig_tbal + 1, symvar = cmop->cmo_fcnno_symvar;
    // #X is a CONSTANT #var; #T (DYNAMIC) another.
    DEFINEVAR constant{}, dynamic{};
    constant.dv_kind = DV_KIND_CONSTANT;
    // Has to be set by hand: the braces zero the record, and 0 is itself a standardized type, as
    // used further down. Left at 0, these would not be plain variables.
    constant.dv_stdvar_type = -1;
    dynamic.dv_kind = DV_KIND_DYNAMIC;
    dynamic.dv_stdvar_type = -1;
    SYMVAR_INFO *xp = cm_symvar_entry(cmop, d.x_var);
    SYMVAR_INFO *tp = cm_symvar_entry(cmop, d.t_var);
    ASSERT_TRUE(xp && tp);
    // The deal outlives the two local records, so its own pointers are kept here and put back at
    // the end.
    DEFINEVAR *saved_x = xp->symvar_definevarp, *saved_t = tp->symvar_definevarp;
    xp->symvar_definevarp = &constant;
    tp->symvar_definevarp = &dynamic;
    // Block 3's tranche is declared only by DEFINE TRANCHE.
    BLOCK *bp3 = cmop->cmo_first_blkp->pb_next->pb_next;
    ASSERT_EQ(bp3->pb_blockno, 3);
    TRANCHE *trp3 = bp3->pb_trp;
    const unsigned char saved_state = trp3->t_decl_state;
    // Changes the answer for ORIG_BBAL(3) in a number field only, from fold to no fold; the
    // ordinary check still folds it.
    trp3->t_decl_state = TRANCHE_DECL_DEFINED;

    struct Row {
        const char *what;
        int fcnno;
        std::vector<double> args;
        int64_t factor_paydate;
        int ordinary, number_field; // the two checks' answers
    } const rows[] = {
        {"COLL(FACTOR_PAYDATE) with a date", coll, {30}, 20240125, 1, 1},
        {"COLL(FACTOR_PAYDATE) without", coll, {30}, 0, 0, 0},
        {"COLL(CURBAL)", coll, {6}, 20240125, 0, 0},
        {"ORIG_TBAL(3)", orig_tbal, {3}, 0, 1, 1},
        {"TBAL(3)", tbal, {3}, 0, 1, 0},
        {"ORIG_BBAL(1)", orig_bbal, {1}, 0, 1, 1},
        {"ORIG_BBAL(3) of a DEFINE TRANCHE tranche", orig_bbal, {3}, 0, 1, 0},
        {"ORIG_BBAL(BLK_EXPR 1)", orig_bbal, {9632, 1}, 0, 1, 0},
        {"ORIG_BBAL(-1, 3)", orig_bbal, {-1, 3}, 0, 1, 1},
        {"SYMVAR(4)", symvar, {4}, 0, 1, 1},
        {"SYMVAR(CONSTANT #var)", symvar, {(double)d.x_var}, 0, 1, 1},
        {"SYMVAR(DYNAMIC #var)", symvar, {(double)d.t_var}, 0, 1, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        cmop->cmo_factor_paydate = r.factor_paydate;
        // A copy, because the rows are const and the checks take a pointer to non-const doubles.
        std::vector<double> args = r.args;
        int got = -1;
        EXPECT_EQ(d.trapped([&] { got = cmo_optimizable_check_userfuncs(f.e, r.fcnno, args.data(), (int)args.size()); }),
                  0)
            << d.msg();
        EXPECT_EQ(got, r.ordinary);
        EXPECT_EQ(d.trapped([&] {
                      got = cmo_pars_dbl_optimizable_check_userfuncs(f.e, r.fcnno, args.data(), (int)args.size());
                  }),
                  0)
            << d.msg();
        EXPECT_EQ(got, r.number_field);
    }
    // ORIG_BBAL of a block that does not exist.
    double nob[] = {99};
    // Only a block number that exists can be answered, so a missing one is an error rather than a
    // quiet "does not fold".
    EXPECT_NE(d.trapped([&] { cmo_pars_dbl_optimizable_check_userfuncs(f.e, orig_bbal, nob, 1); }), 0);
    EXPECT_NE(d.msg().find("Bad block# 99"), std::string::npos) << d.msg();
    // The standardized-variable check: every function but SYMVAR, and
    // SYMVAR of a plain #var.
    double four[] = {4}, tv[] = {(double)d.t_var};
    EXPECT_EQ(cmo_stdvar_when_optimizable_check_userfuncs(f.e, coll, four, 1), 1);
    EXPECT_EQ(cmo_stdvar_when_optimizable_check_userfuncs(f.e, symvar, four, 1), 1);
    EXPECT_EQ(cmo_stdvar_when_optimizable_check_userfuncs(f.e, symvar, tv, 1), 1);
    // A standardized #var folds unless the host may override its value
    // (accept-override 1; ASSET turns 1 into 2, COLLAT_PARAM has 2).
    dynamic.dv_stdvar_type = 0; // OCT_VAL
    for (const auto &[accept, want] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{2, 1}}) {
        dynamic.dv_accept_override = accept;
        int got = -1;
        EXPECT_EQ(d.trapped([&] { got = cmo_stdvar_when_optimizable_check_userfuncs(f.e, symvar, tv, 1); }), 0)
            << d.msg();
        EXPECT_EQ(got, want) << "accept-override " << accept;
    }
    // Left at 1, the one value that stopped #T from folding, so the two answers below show that
    // neither a plain variable nor another function is affected by it.
    dynamic.dv_accept_override = 1;
    EXPECT_EQ(cmo_stdvar_when_optimizable_check_userfuncs(f.e, symvar, four, 1), 1) << "V4 always folds";
    EXPECT_EQ(cmo_stdvar_when_optimizable_check_userfuncs(f.e, coll, four, 1), 1);

    cmop->cmo_factor_paydate = 0;
    trp3->t_decl_state = saved_state;
    xp->symvar_definevarp = saved_x;
    tp->symvar_definevarp = saved_t;
}

} // namespace

namespace {

// Releasing the main deal's lock checks it: a lock no longer held by the
// scope is reported on the copy, after the main deal's context is back.
TEST(MainDealScopeRelease, ALockNoLongerHeldIsReportedOnTheCopy)
{
    // The deal's own CMO plays a pool worker's copy, with a bare CMO as its main deal. The scope
    // locks the main deal and lends it the copy's cmo_cur_pip, and undoes both on leaving. The two
    // ints serve only as distinct addresses to tell the contexts apart.
    testsupport::FormulaDeal d("", 0);
    std::unique_ptr<CMO> mainp(new CMO{});
    ASSERT_EQ(norvasys_init_thlock(&mainp->cmo_thlock), 0);
    int main_pool = 0, copy_pool = 0;
    mainp->cmo_cur_pip = &main_pool;
    CMO *copy = d.cmop;
    void *saved_pip = copy->cmo_cur_pip;
    copy->cmo_poolworker_origp = mainp.get();
    copy->cmo_poolworker_running = 1;
    copy->cmo_cur_pip = &copy_pool;
    EXPECT_NE(d.trapped([&] {
                  CmMainDealScope scope(copy);
                  EXPECT_EQ(scope.deal(), mainp.get());
                  EXPECT_EQ(mainp->cmo_cur_pip, &copy_pool);
                  // The scope still believes it holds the lock, so its own release on leaving
                  // finds it unlocked and raises. That happens inside the trapped call, which is
                  // why the scope must end there too.
                  NORVA_RELEASE_THLOCK_QA(copy, &mainp->cmo_thlock); // someone else let it go
              }),
              0);
    EXPECT_NE(d.msg().find("NORVA_RELEASE_THLOCK_QA: thlock not locked"), std::string::npos) << d.msg();
    // The context must be back even though the release failed, or the main deal would go on using
    // the copy's pool.
    EXPECT_EQ(mainp->cmo_cur_pip, &main_pool);
    // The copy is unhooked before the main deal goes: mainp is declared after d and so is freed
    // first, which would leave d with a dangling pointer during its own cleanup.
    copy->cmo_poolworker_origp = nullptr;
    copy->cmo_poolworker_running = 0;
    copy->cmo_cur_pip = saved_pip;
    norvasys_delete_thlock(&mainp->cmo_thlock);
}

} // namespace
