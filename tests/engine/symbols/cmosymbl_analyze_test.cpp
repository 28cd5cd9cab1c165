// Shapes of deal formulas: the forms cm_analyze_expr classifies and
// coupon formulas linear in the collateral net rate.
#include <gtest/gtest.h>

#include <string>

#include "engine/lang/cmodefine.h"
#include "engine/runtime/cmo.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_analyze.h"
#include "sys/commutil_mem.h"
#include "support/formula_deal.h"

namespace {

using testsupport::FormulaDeal;

// Feeds deal formulas to the engine's expression analysers and checks how each one is classified,
// which numbers are extracted and how a formula is rewritten. A FormulaDeal parses text ended by a
// semicolon into a stored expression, and its exprp is what the analysers receive. Calls that may
// raise an engine error run inside trapped(), which gives nonzero when one is raised and leaves
// the text in msg(). Parsed expressions go back through release(), while a copy handed out by
// cm_analyze_expr is the caller's to free with norvasys_free.
TEST(ExprShapes, AnalysedForms)
{
    // A result of 0 means the formula was recognised, 1 that it was not. The refused rows expect
    // count to keep its input value of 2, while LOANYM("UNKNOWN") sets it to 0 because it yields
    // no numbers. The m and r columns are compared for the MOS_GROSS_INT row alone.
    const struct {
        const char *formula;
        int result, kind, count;
        double m, r;
    } rows[] = {
        // the reader gives the two-argument form its factor 1
        {"LOANYM(\"MOS_GROSS_INT\",6)", 0, CM_ANALYZE_LOANYM_MOS_GROSS_INT, 2, 6, 1},
        {"LOANYM(\"UNKNOWN\")", 0, CM_ANALYZE_LOANYM_UNKNOWN, 0, 0, 0},
        {"COLL(\"CURBAL\")", 0, CM_ANALYZE_COLL_CURBAL, 2, 0, 0},   // count untouched
        {"COLL(\"CURBAL\",1)", 1, CM_ANALYZE_NONE, 2, 0, 0},        // a group: not the group-0 balance
        {"COLL(\"CURBAL\") + 1", 1, CM_ANALYZE_NONE, 2, 0, 0},      // no call at the top
        {"TBAL(1)", 1, CM_ANALYZE_NONE, 2, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.formula);
        FormulaDeal deal;
        FormulaDeal::Parse p = deal.parse(std::string(r.formula) + ";");
        ASSERT_EQ(p.jump, 0) << deal.msg();
        // count goes in as the capacity of ints and dbls and comes out as the number of values, so
        // it must be 2 before the call. The -1 values show up if the call fails to write its
        // answer.
        int kind = -1, ints[2] = {0, 0}, count = 2;
        double dbls[2] = {0, 0};
        char *copy = nullptr;
        int result = -1;
        ASSERT_EQ(deal.trapped([&] { result = cm_analyze_expr(deal.cmop, p.exprp, &kind, ints, dbls, &count, &copy); }),
                  0)
            << deal.msg();
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(kind, r.kind);
        EXPECT_EQ(count, r.count);
        if (r.kind == CM_ANALYZE_LOANYM_MOS_GROSS_INT) {
            EXPECT_EQ(ints[0], 4);
            EXPECT_EQ(ints[1], 4);
            EXPECT_EQ(dbls[0], r.m);
            EXPECT_EQ(dbls[1], r.r);
        }
        // Success alone does not promise a copy: COLL("CURBAL") returns 0 and leaves the pointer
        // null. Callers must test the pointer before using or freeing it.
        const bool copied = r.kind == CM_ANALYZE_LOANYM_MOS_GROSS_INT || r.kind == CM_ANALYZE_LOANYM_UNKNOWN;
        EXPECT_EQ(copy != nullptr, copied);
        if (copy) {
            EXPECT_STREQ(copy, p.exprp);
            norvasys_free(copy, 0, &deal.cmop->cmo_sys, nullptr);
        }
        deal.release(p);
    }
    // A capacity of 1 is too small. The expression and both arrays are null here, yet the error
    // reported is the one about the array size.
    FormulaDeal deal;
    int kind = 0, count = 1;
    EXPECT_NE(deal.trapped([&] { cm_analyze_expr(deal.cmop, nullptr, &kind, nullptr, nullptr, &count, nullptr); }), 0);
    EXPECT_NE(deal.msg().find("INTERNAL ERROR: insufficient array allocation for analyzing expression"),
              std::string::npos)
        << deal.msg();
}

TEST(ExprShapes, HashVarsOfCollatSumAndDynamicVariables)
{
    FormulaDeal deal;
    CMO *cmop = deal.cmop;
    FormulaDeal::Parse inner = deal.parse("COLL(\"CURBAL\");");
    FormulaDeal::Parse other = deal.parse("TBAL(1) * 2;");
    FormulaDeal::Parse outer = deal.parse("#X;");
    ASSERT_EQ(outer.jump, 0) << deal.msg();
    DEFINEVAR dv = {};
    dv.dv_kind = DV_KIND_DYNAMIC;
    dv.dv_formula = inner.exprp;
    SYMVAR_INFO *ep = cm_symvar_entry(cmop, deal.x_var);
    // The variable #X is pointed at a local definition, so changing dv between calls changes what
    // the already parsed "#X" means, with no new parse.
    ep->symvar_definevarp = &dv;
    int kind = -1, ints[2] = {0, 0}, count = 2;
    double dbls[2] = {0, 0};
    EXPECT_EQ(cm_analyze_expr(cmop, outer.exprp, &kind, ints, dbls, &count, nullptr), 0);
    EXPECT_EQ(kind, CM_ANALYZE_COLL_CURBAL) << "a DYNAMIC #var stands for its formula";

    // A DYNAMIC formula that is no analysed form: classified as none, with a
    // copy of the variable's formula.
    dv.dv_formula = other.exprp;
    char *copy = nullptr;
    // TBAL(1) passed directly returns 1, but an unrecognised formula reached through the variable
    // returns 0 with kind none. A caller must therefore look at kind as well as the result.
    EXPECT_EQ(cm_analyze_expr(cmop, outer.exprp, &kind, ints, dbls, &count, &copy), 0);
    EXPECT_EQ(kind, CM_ANALYZE_NONE);
    EXPECT_EQ(count, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, other.exprp);
    norvasys_free(copy, 0, &cmop->cmo_sys, nullptr);

    // A DYNAMIC #var whose formula is the #var itself: analysed once, then
    // refused where it leads back to itself.
    dv.dv_formula = outer.exprp;
    // The previous call left count at 0, so the capacity has to be restored before the arrays are
    // offered again.
    count = 2;
    copy = nullptr;
    EXPECT_EQ(cm_analyze_expr(cmop, outer.exprp, &kind, ints, dbls, &count, &copy), 0);
    EXPECT_EQ(kind, CM_ANALYZE_NONE);
    // The walking mark must be back at 0 once the call returns, since the same definition is
    // analysed again below.
    EXPECT_EQ(dv.dv_symchk_walking, 0);
    // Whether this case hands out a copy is left open, so it is freed only if present.
    if (copy) norvasys_free(copy, 0, &cmop->cmo_sys, nullptr);

    // The formula is still TBAL(1) * 2, which gave kind none as a DYNAMIC variable. The new
    // classification thus comes from the variable's kind and mode, and ints[0] carries the
    // variable's number instead of anything taken from the formula.
    dv.dv_formula = other.exprp;
    dv.dv_kind = DV_KIND_COLLAT;
    dv.dv_mode = 0; // SUM
    count = 2;
    EXPECT_EQ(cm_analyze_expr(cmop, outer.exprp, &kind, ints, dbls, &count, nullptr), 0);
    EXPECT_EQ(kind, CM_ANALYZE_COLLAT_SUM_VAR);
    EXPECT_EQ(ints[0], deal.x_var);
    EXPECT_EQ(count, 1);
    dv.dv_mode = 4; // AVG: not analysed further
    count = 2;
    EXPECT_EQ(cm_analyze_expr(cmop, outer.exprp, &kind, ints, dbls, &count, nullptr), 0);
    EXPECT_EQ(kind, CM_ANALYZE_NONE);
    dv.dv_formula = nullptr;
    EXPECT_EQ(cm_analyze_expr(cmop, outer.exprp, &kind, ints, dbls, nullptr, nullptr), 1) << "no formula";
    // dv is declared after deal and so is destroyed first; without this reset the deal would hold
    // a pointer to a dead local while it is torn down.
    ep->symvar_definevarp = nullptr;
    deal.release(outer);
    deal.release(other);
    deal.release(inner);
}

TEST(ExprShapes, LinearInTheCollateralNetRate)
{
    // The accepted shape is a x rate + b with constant a and b. A missing factor counts as 1 and a
    // missing constant as 0, and a subtraction turns into a negative b, so COLL_NETRATE - 0.25
    // gives (1, -0.25). The zeros in the refused rows are fillers that are not compared.
    const struct {
        const char *formula;
        int linear;
        double a, b;
    } rows[] = {
        {"0.5 * COLL_NETRATE + 1.25", 1, 0.5, 1.25},
        {"COLL_NETRATE", 1, 1, 0},
        {"COLL_NETRATE - 0.25", 1, 1, -0.25},
        {"2 * COLL_NETRATE_MTGDUE + 1", 1, 2, 1},
        {"0.5 * COLL_NETRATE + TBAL(1)", 0, 0, 0}, // a call in b
        {"0.5 * CURDATE + 1", 0, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.formula);
        FormulaDeal deal;
        FormulaDeal::Parse p = deal.parse(std::string(r.formula) + ";");
        ASSERT_EQ(p.jump, 0) << deal.msg();
        int group = -7, linear = -1;
        double a = -9, b = -9;
        ASSERT_EQ(deal.trapped([&] { linear = cm_is_linear_coll_netrate_expr(deal.cmop, p.exprp, &group, &a, &b); }), 0)
            << deal.msg();
        EXPECT_EQ(linear, r.linear);
        if (r.linear) {
            EXPECT_DOUBLE_EQ(a, r.a);
            EXPECT_DOUBLE_EQ(b, r.b);
        }
        deal.release(p);
    }
}

} // namespace

// The yield-maintenance formula clustering may merge: LOANYM("MOS_GROSS_INT",
// m, r) with constant numbers gives m and m x r; the other forms are not
// clusterable.
TEST(ExprShapes, ClusterableYieldMaintenanceFormula)
{
    // The second number is the product m x r, not the rate, so that loans can be merged by plain
    // addition of both numbers. LOANYM("UNKNOWN") still reports a kind of 0 though it is refused;
    // the rows with kind -1 expect the start value.
    const struct {
        const char *formula;
        int result, kind;
        double m, mr;
    } rows[] = {
        {"LOANYM(\"MOS_GROSS_INT\",6,7.5)", 1, 2, 6, 45},   // 6 x 7.5
        {"LOANYM(\"MOS_GROSS_INT\",12)", 1, 2, 12, 12},      // the reader's factor 1
        {"LOANYM(\"UNKNOWN\")", 0, 0, 0, 0},
        {"COLL(\"CURBAL\")", 0, -1, 0, 0},
        {"2 * LOANYM(\"MOS_GROSS_INT\",6,7.5)", 0, -1, 0, 0}, // no call at the top
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.formula);
        FormulaDeal deal;
        FormulaDeal::Parse p = deal.parse(std::string(r.formula) + ";");
        ASSERT_EQ(p.jump, 0) << deal.msg();
        int fcnno = -1, kind = -1, result = -1, bare = -1;
        double pair[2] = {0, 0};
        ASSERT_EQ(deal.trapped([&] {
            result = cm_expr_is_clusterable(deal.cmop, p.exprp, &fcnno, &kind, pair);
            // The outputs are optional: with null pointers the yes or no answer must be the same.
            bare = cm_expr_is_clusterable(deal.cmop, p.exprp, nullptr, nullptr, nullptr);
        }),
                  0)
            << deal.msg();
        EXPECT_EQ(result, r.result);
        EXPECT_EQ(bare, r.result);
        EXPECT_EQ(kind, r.kind);
        EXPECT_EQ(pair[0], r.m);
        EXPECT_EQ(pair[1], r.mr);
        deal.release(p);
    }
}

// Two loans (6, 7.5) and (12, 5.0) sum to M = 18 and S = 6 x 7.5 + 12 x 5 =
// 105: the merged formula is LOANYM("MOS_GROSS_INT", 18, 105 / 18 =
// 5.833333); with M = 0 the rate is 0. Another selector stays as it is; a
// formula that is no LOANYM call is an internal error under checking
// level 10.
TEST(ExprShapes, ClusterableFormulaRewrittenWithTheClusterSums)
{
    // The rate is recovered as S / M and written with six decimals. The second row keeps S at 105,
    // so its rate of 0 shows that a zero M is handled apart from the division.
    const struct {
        double M, S;
        const char *expected;
    } rows[] = {
        {18, 105, "LOANYM(\"MOS_GROSS_INT\",18.000000,5.833333)"},
        {0, 105, "LOANYM(\"MOS_GROSS_INT\",0.000000,0.000000)"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.expected);
        FormulaDeal deal;
        FormulaDeal::Parse p = deal.parse("LOANYM(\"MOS_GROSS_INT\",6,7.5);");
        ASSERT_EQ(p.jump, 0) << deal.msg();
        const double pair[2] = {r.M, r.S};
        // The address of p.exprp is passed because the rewrite may put another expression in its
        // place; the lines below read the result through p.
        ASSERT_EQ(deal.trapped([&] { cm_update_clusterable_expr(deal.cmop, &p.exprp, pair); }), 0) << deal.msg();
        // The expected text goes through the same reader, so stored form is compared with stored
        // form and not with the typed text.
        FormulaDeal::Parse want = deal.parse(std::string(r.expected) + ";");
        ASSERT_EQ(want.jump, 0) << deal.msg();
        EXPECT_STREQ(p.exprp, want.exprp); // the stored texts
        deal.release(want);
        deal.release(p);
    }
    {
        FormulaDeal deal;
        FormulaDeal::Parse p = deal.parse("LOANYM(\"UNKNOWN\");");
        const EXPR before = p.exprp;
        const double pair[2] = {18, 105};
        ASSERT_EQ(deal.trapped([&] { cm_update_clusterable_expr(deal.cmop, &p.exprp, pair); }), 0) << deal.msg();
        // The pointer itself is compared, so even an identical replacement would fail.
        EXPECT_EQ(p.exprp, before);
        deal.release(p);
    }
    for (int level : {0, 10}) {
        SCOPED_TRACE(level);
        FormulaDeal deal("", level);
        FormulaDeal::Parse p = deal.parse("TBAL(1);");
        const double pair[2] = {18, 105};
        // The outcome is kept instead of asserted at once because it depends on the level: no
        // error at 0, an error at 10.
        const int jump = deal.trapped([&] { cm_update_clusterable_expr(deal.cmop, &p.exprp, pair); });
        EXPECT_EQ(jump != 0, level == 10) << deal.msg();
        if (level == 10) {
            EXPECT_NE(deal.msg().find("CMO_CALC_REMAIN_SCHED_CF:  Internal error while updating clusterable expression"),
                      std::string::npos)
                << deal.msg();
        }
        // Release follows on both paths, so the expression must still be releasable after a
        // trapped error.
        deal.release(p);
    }
}
