// Deal formulas: the parse entry with pre-processing and argument
// binding, the token map, the evaluation wrappers and EXPRDBL.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmoerr.h"
#include "support/formula_deal.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"

using testsupport::FormulaDeal;

namespace {

TEST(DealFormulaParse, RewritesStoredTextAndEnd)
{
    struct Row {
        const char *record;
        const char *rewritten; // the record after the parse
        const char *stored;
        long end;
    };
    const Row rows[] = {
        // COLL_BAL becomes COLL("CURBAL") (+6), then "CURBAL" is bound to its
        // position 6 and padded to the 8 characters of the quoted name.
        {"COLL_BAL + 1;", "COLL(6       ) + 1;", "COLL_BAL + 1", 18},
        // the argument "A" (3 characters) becomes tranche 3 and two blanks
        {"TBAL(\"A\") ; REST", "TBAL(3  ) ; REST", "TBAL(\"A\")", 10},
        // outer doubled parentheses go; the formula runs to the record's end
        {"((2+3))", "((2+3))", "(2+3)", 7},
        // first and last parentheses do not match: everything stays
        {"((1)) + ((2))", "((1)) + ((2))", "((1)) + ((2))", 13},
        // runs of white space become one blank in the stored text
        {"  1   +   2 , X", "  1   +   2 , X", "1 + 2", 12},
        // an old index name becomes an INDEX call only when it is read; a
        // #var becomes a SYMVAR call and then its number
        {"#X * 2;", "SYMVAR(10) * 2;", "#X * 2", 14},
        // an array cell: the subscript becomes the third argument
        {"#T[2] + 1;", "SYMVAR(11,0,2) + 1;", "#T[2] + 1", 18},
        // a function of the num family keeps its arguments as written
        {"SNAME(\"A\");", "SNAME(\"A\");", "SNAME(\"A\")", 10},
    };
    FormulaDeal deal;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        FormulaDeal::Parse p = deal.parse(r.record);
        EXPECT_EQ(p.jump, 0) << deal.msg();
        EXPECT_EQ(p.record, r.rewritten);
        EXPECT_EQ(p.stored, r.stored);
        EXPECT_EQ(p.end, r.end);
        deal.release(p);
    }
}

TEST(DealFormulaParse, SubscriptsThatAreNoIntAreRefused)
{
    // Found by the fuzz target: a subscript beyond CMO_DBL_MAX raised while
    // its formula was held, and one beyond the int range was rounded
    // without bound.
    struct Row {
        const char *record;
        int level;
        const char *msg;
    };
    const Row rows[] = {
        {"#T[1E20] + 1;", 0, "bad array index value"},
        {"#T[2444444444444444444444444444444444] + 1;", 1, "Expression returns fabs(result) = ("},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        FormulaDeal deal("", r.level);
        FormulaDeal::Parse p = deal.parse(r.record);
        EXPECT_NE(p.jump, 0);
        EXPECT_EQ(deal.msg().rfind(r.msg, 0), 0u) << deal.msg();
        EXPECT_EQ(p.exprp, nullptr);
    }
}

TEST(DealFormulaParse, ExtraArgumentsNeedTheClosingParenthesis)
{
    // LOAN_ATTR takes one keyword: a second argument fails on ")".
    FormulaDeal deal;
    FormulaDeal::Parse p = deal.parse("LOAN_ATTR(\"LIEN\", 2);");
    EXPECT_NE(p.jump, 0);
    EXPECT_NE(deal.msg().find("Expecting: \")\""), std::string::npos) << deal.msg();
    EXPECT_EQ(p.record, "LOAN_ATTR(\"LIEN\", 2);"); // the record reads as written again
}

TEST(DealFormulaParse, TextBehindTheFormulaReadsAsWritten)
{
    // COLL_P(2) becomes COLL("PRINC",2): the parse ends at the blank before
    // "COLL_BAL", which the pre-processor rewrote too; the record behind
    // the cursor is written back as it was read.
    FormulaDeal deal;
    FormulaDeal::Parse p = deal.parse("COLL_P(2) COLL_BAL", 0);
    EXPECT_EQ(p.jump, 0) << deal.msg();
    EXPECT_EQ(p.stored, "COLL_P(2)");
    EXPECT_EQ(deal.rest(), "COLL_BAL");
    deal.release(p);
}

TEST(DealFormulaParse, EndCheckNeedsASeparatorAtLevelOne)
{
    struct Row {
        const char *record;
        int level;
        bool raised;
    };
    const Row rows[] = {
        {"1 + 2 XYZ", 1, true},  {"1 + 2 XYZ", 0, false}, {"1 + 2 XEND", 1, false},
        {"1 + 2 OF A", 1, false}, {"1 + 2; XYZ", 1, false}, {"1 + 2", 1, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        FormulaDeal deal("", r.level);
        deal.collect();
        FormulaDeal::Parse p = deal.parse(r.record);
        ASSERT_EQ(deal.messages.empty(), !r.raised);
        if (r.raised) {
            EXPECT_EQ(deal.messages[0], "\";\" required after a formula");
            EXPECT_EQ(deal.levels[0], 1);
        }
        deal.release(p);
    }
}

TEST(DealFormulaParse, AfterARaisedEndCheckTheCursorIsInTheWrittenText)
{
    // Found by the fuzz target: the record is put back as written, so the
    // cursor goes to the written offset of the formula's end, not the
    // rewritten one past the shorter written text.
    FormulaDeal deal("", 1);
    FormulaDeal::Parse p = deal.parse("COLL_BAL X");
    EXPECT_NE(p.jump, 0);
    EXPECT_EQ(p.record, "COLL_BAL X");
    EXPECT_EQ(p.end, 9);
}

TEST(DealFormulaParse, ParseErrorsRestoreTheTextAndNameAnUnexpandedMacro)
{
    FormulaDeal deal;
    FormulaDeal::Parse p = deal.parse("COLL_BAL + {#M} + )");
    EXPECT_NE(p.jump, 0);
    EXPECT_NE(deal.msg().find(". Macro is not defined: {#M}"), std::string::npos) << deal.msg();
    EXPECT_EQ(p.record, "COLL_BAL + {#M} + )");
    EXPECT_EQ(p.exprp, nullptr);
}

TEST(DealFormulaParse, StringLiteralsKeepTheirWrittenCase)
{
    FormulaDeal deal;
    FormulaDeal::Parse p = deal.parse("STRLEN(\"abc\") + 1;");
    EXPECT_EQ(p.jump, 0) << deal.msg();
    EXPECT_EQ(p.stored, "STRLEN(\"abc\") + 1");
    EXPECT_EQ(p.record, "STRLEN(\"abc\") + 1;");
    deal.release(p);
}

TEST(DealFormulaParse, AnUnknownLongNameIsPassedOverWhole)
{
    // A name longer than the 100 characters of a word used to stop the
    // scan for good; it is now passed over and the formula engine reports
    // the unknown name.
    FormulaDeal deal;
    const std::string name(150, 'Q');
    FormulaDeal::Parse p = deal.parse(name + " + 1;");
    EXPECT_NE(p.jump, 0);
    EXPECT_EQ(p.record, name + " + 1;");
}

TEST(DealFormulaParse, RecordTooLongForReplacement)
{
    FormulaDeal deal;
    std::string text = "COLL_BAL" + std::string(16370, ' ') + ";";
    FormulaDeal::Parse p = deal.parse(text);
    EXPECT_NE(p.jump, 0);
    EXPECT_EQ(deal.msg().rfind("Record too long for expression replacement", 0), 0u);
    EXPECT_EQ(p.record, text);
}

TEST(DealFormulaParse, AFormulaGivenAsAStringIsBoundedToo)
{
    // The buffer of a formula given as a string has the record's limit:
    // a rewrite that would run past it is refused, never written.
    FormulaDeal deal;
    std::string text;
    for (int i = 0; i < 1700; i++) text += "COLL_BAL+";
    text += "1";
    EXPR exprp = nullptr;
    EXPECT_NE(deal.trapped([&] { exprp = cm_pars_expr_str(deal.cmop, text.c_str()); }), 0);
    EXPECT_EQ(deal.msg().rfind("Record too long for expression replacement", 0), 0u);
    EXPECT_EQ(exprp, nullptr);
    EXPECT_EQ(deal.trapped([&] { exprp = cm_pars_expr_str(deal.cmop, "COLL_I + 2"); }), 0) << deal.msg();
    EXPECT_STREQ(exprp, "COLL_I + 2");
    free_expr_unlink(exprp);
}

TEST(DealFormulaParse, LookupAdviceOnlyForDealsAfterTheCutOff)
{
    // "later than 20040401": the day after is recent, the day itself is not.
    for (int64_t created : {20040402, 20040401}) {
        SCOPED_TRACE(created);
        FormulaDeal deal("", 12, {created, 20050101, false});
        deal.collect();
        FormulaDeal::Parse p = deal.parse("LOOKUP(\"STEP\", 1, 2, 3);");
        const bool advised = !deal.messages.empty() &&
                             deal.messages[0] == "Instead of using LOOKUP, please use LOOKUP_TBL, which has better QA";
        EXPECT_EQ(advised, created == 20040402);
        deal.release(p);
    }
}

TEST(TokenMap, OffsetsMapBackThroughTheRewrites)
{
    FormulaDeal deal;
    STRV *mapp = norvasys_strv_init(20, &deal.cmop->cmo_sys);
    cm_updt_tkn_map_strv(deal.cmop, mapp, 5, 8);
    cm_updt_tkn_map_strv(deal.cmop, mapp, 20, 3);
    // 30 - 11 (both rewrites), 10 - 8 (the first only), 3 (before both)
    EXPECT_EQ(cm_get_orig_tkn_len(deal.cmop, mapp, 100, 89, 30), 19);
    EXPECT_EQ(cm_get_orig_tkn_len(deal.cmop, mapp, 100, 89, 10), 2);
    EXPECT_EQ(cm_get_orig_tkn_len(deal.cmop, mapp, 100, 89, 3), 3);
    // without a map the plain length difference applies
    EXPECT_EQ(cm_get_orig_tkn_len(deal.cmop, nullptr, 100, 89, 30), 19);
    norvasys_strv_free_str(&mapp, &deal.cmop->cmo_sys);
}

TEST(ArgumentTable, GrowsOnItsFirstStoreAndKeepsItsIndexes)
{
    FormulaDeal deal;
    CMO *cmop = deal.cmop;
    EXPECT_EQ(cmop->cmo_arg_exprs_cap, 0);
    char errbuf[PARSEVAL_ERRMSG_LEN];
    int end = 0;
    EXPR first = pars_expr_full("7", nullptr, nullptr, errbuf, &end, "7", nullptr, &cmop->cmo_sys);
    EXPECT_EQ(cm_store_arg_expr(cmop, first), 1);
    EXPECT_EQ(cmop->cmo_arg_exprs_cap, 1000); // 2 x 0 + 1000
    for (int i = 2; i <= 999; i++) cm_store_arg_expr(cmop, expr_add_link(first));
    EXPECT_EQ(cmop->cmo_arg_exprs_cap, 1000);
    EXPECT_EQ(cm_store_arg_expr(cmop, expr_add_link(first)), 1000); // at capacity - 1 the table grows
    EXPECT_EQ(cmop->cmo_arg_exprs_cap, 3000);
    EXPECT_EQ(cmop->cmo_arg_exprs[1], first);
}

// ---- Evaluation ----

double eval_text(FormulaDeal &deal, const std::string &text, int *jump)
{
    double v = 0.0;
    deal.set_record(text);
    *jump = deal.trapped([&] {
        EXPR exprp = cm_pars_expr_full(deal.cmop, nullptr, nullptr, 1, 0, 1);
        v = cm_eval_expr(deal.cmop, exprp);
        free_expr_unlink(exprp);
    });
    return v;
}

TEST(DealFormulaEval, CapsByMagnitudeAndFlushesTinyPositives)
{
    struct Row {
        const char *text;
        double value;
        bool message; // the SERIOUS message at level 1
    };
    const Row rows[] = {
        {"2E30", 1e30, true},   {"-2E30", -1e30, true}, {"1E30", 1e30, false},
        // tiny values written as literals and made by products
        {"1E-45", 0.0, false}, {"0-1E-45", -1e-45, false},
        {"1E-30*1E-15", 0.0, false}, {"0-1E-30*1E-15", -(1e-30 * 1e-15), false}, {"5.5", 5.5, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        FormulaDeal deal("", 1);
        deal.collect();
        int jump = 0;
        EXPECT_EQ(eval_text(deal, r.text, &jump), r.value);
        EXPECT_EQ(jump, 0);
        ASSERT_EQ(deal.messages.size(), r.message ? 1u : 0u);
        if (r.message) {
            EXPECT_EQ(deal.levels[0], 1);
            EXPECT_EQ(deal.messages[0].rfind("Expression returns fabs(result) = (", 0), 0u) << deal.messages[0];
            EXPECT_NE(deal.messages[0].find("larger than CMO_DBL_MAX = (1.000000e+30) : "), std::string::npos);
        }
    }
    // at level 0 the cap applies without a message
    FormulaDeal quiet("", 0);
    quiet.collect();
    int jump = 0;
    EXPECT_EQ(eval_text(quiet, "2E30", &jump), 1e30);
    EXPECT_TRUE(quiet.messages.empty());
}

TEST(DealFormulaEval, ConstantExpressionsInNumberFields)
{
    FormulaDeal deal("", 12);
    deal.cmop->cmo_constant_number = 1;
    deal.set_record("(2+3)");
    double v = 0;
    EXPECT_EQ(deal.trapped([&] { v = cm_pars_eval_free_expr(deal.cmop); }), 0) << deal.msg();
    EXPECT_EQ(v, 5.0);
    // a run-time function is no constant (its fold check is not built yet)
    deal.set_record("(TBAL(\"A\"))");
    EXPECT_NE(deal.trapped([&] { v = cm_pars_eval_free_expr(deal.cmop); }), 0);
}

TEST(ExprDbl, NumbersConstantsAndInitValues)
{
    FormulaDeal deal("", 12);
    deal.cmop->cmo_no_optimize = 0; // constant formulas fold to numbers
    deal.collect();
    EXPRDBL pair{};
    deal.set_record("5.5");
    cm_pars_exprdbl(deal.cmop, &pair, 0);
    EXPECT_EQ(pair.exprdbl_value, 5.5);
    EXPECT_EQ(pair.exprdbl_exprp, nullptr);

    deal.set_record("(2+3)");
    cm_pars_exprdbl(deal.cmop, &pair, 0);
    EXPECT_EQ(pair.exprdbl_value, 5.0);
    EXPECT_EQ(pair.exprdbl_exprp, nullptr);
    EXPECT_TRUE(deal.messages.empty());

    deal.set_record("(2+3) INIT 6");
    cm_pars_exprdbl(deal.cmop, &pair, 0);
    ASSERT_EQ(deal.messages.size(), 1u);
    EXPECT_EQ(deal.messages[0], "For constant expr ((2+3)), INIT value (6.000000) not match constant expr value (5.000000)");
    EXPECT_EQ(deal.levels[0], 12);

    deal.set_record("(TBAL(\"A\")) INIT 100");
    cm_pars_exprdbl(deal.cmop, &pair, 0);
    EXPECT_EQ(pair.exprdbl_value, 100.0);
    ASSERT_NE(pair.exprdbl_exprp, nullptr);

    // a formula without INIT, not evaluated now, leaves the earlier value
    deal.set_record("(TBAL(\"A2\"))");
    cm_pars_exprdbl(deal.cmop, &pair, 0);
    EXPECT_EQ(pair.exprdbl_value, 100.0);
    EXPECT_STREQ(pair.exprdbl_exprp, "(TBAL(\"A2\"))");

    EXPRDBL copy{};
    cm_cpy_exprdbl(deal.cmop, &copy, &pair);
    EXPECT_EQ(copy.exprdbl_exprp, pair.exprdbl_exprp);
    cm_clear_exprdbl(deal.cmop, &pair);
    EXPECT_STREQ(copy.exprdbl_exprp, "(TBAL(\"A2\"))"); // the other copy keeps the formula
    cm_clear_exprdbl(deal.cmop, &copy);
}

TEST(DealFormulaEval, StringResultsAreRecodedForTheEnvironment)
{
    FormulaDeal deal;
    int jump = 0;
    const double code = eval_text(deal, "UPCASE(\"abc\")", &jump);
    ASSERT_EQ(jump, 0) << deal.msg();
    EXPECT_STREQ(parseval_num2qword(deal.cmop->cmo_cmoenvp->cmoenv_exprp, code), "ABC");
}

TEST(DealFormulaEval, ForcedCurrentPeriodLeavesTheClockAlone)
{
    FormulaDeal deal;
    CMO *cmop = deal.cmop;
    cmop->cmo_curper = 4;
    cmop->cmo_collat_per = 2;
    cmop->cmo_curdate = 20200415;
    cmop->cmo_saved_eval_date = 19991231;
    deal.set_record("6 * 7");
    EXPR exprp = nullptr;
    ASSERT_EQ(deal.trapped([&] { exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, 0, 1); }), 0);
    double v = 0;
    EXPECT_EQ(deal.trapped([&] { v = cm_force_curper_eval_expr(cmop, 4, exprp); }), 0) << deal.msg();
    EXPECT_EQ(v, 42.0);
    EXPECT_EQ(cmop->cmo_curper, 4);
    EXPECT_EQ(cmop->cmo_collat_per, 2);
    EXPECT_EQ(cmop->cmo_curdate, 20200415);
    EXPECT_EQ(cmop->cmo_saved_eval_date, 19991231);
    free_expr_unlink(exprp);
}

TEST(DealFormulaEval, StickyWrapperNumbersItsFormulas)
{
    FormulaDeal deal;
    char errbuf[PARSEVAL_ERRMSG_LEN];
    int end = 0;
    EXPR a = pars_expr_full("1", nullptr, nullptr, errbuf, &end, "1", nullptr, &deal.cmop->cmo_sys);
    EXPR b = pars_expr_full("2", nullptr, nullptr, errbuf, &end, "2", nullptr, &deal.cmop->cmo_sys);
    cm_expr_force_eval_float_sticky(deal.cmop, &a);
    cm_expr_force_eval_float_sticky(deal.cmop, &b);
    EXPECT_EQ(deal.cmop->cmo_n_arg_exprs, 2);
    EXPECT_STREQ(deal.cmop->cmo_arg_exprs[1], "1");
    EXPECT_STREQ(deal.cmop->cmo_arg_exprs[2], "2");
    free_expr_unlink(a);
    free_expr_unlink(b);
}

TEST(DealFormulaEval, PoolWrapperPutsTheContextBackAlsoOnARaise)
{
    FormulaDeal deal;
    CMO *cmop = deal.cmop;
    cmop->cmo_curper = 7;
    cmop->cmo_collat_per = 5;
    cmop->cmo_curdate = 20200701;
    cmop->cmo_collat_per_base = 3;
    cmop->cmo_curper_anchor_date = 20200115;
    int pool = 0;
    deal.set_record("TBAL(9)");
    EXPR exprp = nullptr;
    ASSERT_EQ(deal.trapped([&] { exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, 0, 1); }), 0);
    // the deal has no tranche 9: the evaluation raises
    EXPECT_NE(deal.trapped([&] { cm_eval_pool_expr_collatper(cmop, &pool, nullptr, exprp, 2); }), 0);
    EXPECT_EQ(cmop->cmo_cur_pip, nullptr);
    EXPECT_EQ(cmop->cmo_curper, 7);
    EXPECT_EQ(cmop->cmo_collat_per, 5);
    EXPECT_EQ(cmop->cmo_curdate, 20200701);
    free_expr_unlink(exprp);
}

// The pool's exclusion from a subset group at a collateral period against
// the period before: either the formula again (previous < 0) or the state
// the caller kept (0 and 2 excluded, 1 and 3 not). Deal symbols do not
// evaluate yet, so the formulas are constants and the change shows through
// the kept state.
TEST(SubsetGroupExclusion, NowAndBeforeGiveTheChange)
{
    FormulaDeal deal;
    CMO *cmop = deal.cmop;
    cmop->cmo_collat_per_base = 1;
    cmop->cmo_curper_anchor_date = 20200115;
    struct Row {
        const char *formula;
        int period, previous, category, expected;
    };
    const Row rows[] = {
        {"1", 5, -1, 0, 0},   // excluded now and at period 4
        {"0", 5, -1, 0, 1},   // excluded neither now nor before
        {"1", 5, 1, 0, 2},    // becomes excluded
        {"1", 5, 3, 0, 2},
        {"1", 5, 2, 0, 0},
        {"0", 5, 0, 0, 3},    // becomes not excluded
        {"0", 5, 2, 0, 3},
        {"0", 5, 3, 0, 1},
        {"1", 0, 1, 0, 0},    // period 0 compares with itself, whatever was kept
        {"0", 0, 0, 0, 1},
        {"0.5", 5, 1, 0, 2},  // 0.5 is excluded
        {"0.49", 5, 0, 0, 3}, // below it is not
        {"1", 5, 1, 13, 1},   // a pool of category 13 is never excluded
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.formula << " period " << r.period << " previous " << r.previous
                                        << " category " << r.category);
        GROUP group{};
        POOL_INFO pool{};
        pool.pi_category = (unsigned char)r.category;
        deal.set_record(r.formula);
        ASSERT_EQ(deal.trapped([&] { group.group_exclude_when = cm_pars_expr_full(cmop, nullptr, nullptr, 1, 0, 1); }),
                  0)
            << deal.msg();
        int got = -1;
        EXPECT_EQ(deal.trapped([&] { got = cm_eval_subset_group_exclude(cmop, &pool, &group, r.period, r.previous); }),
                  0)
            << deal.msg();
        EXPECT_EQ(got, r.expected);
        free_expr_unlink(group.group_exclude_when);
    }
}

} // namespace

#include "support/countdown_alloc.h"

namespace {

TEST(DealFormulaParse, EveryAllocationFailureRaisesAndLeavesNothing)
{
    // The parse of a formula with a rewrite, a binding, a #var and a string
    // under a countdown: each failing request ends in a raise, and once the
    // formula is released nothing made during the parse is left.
    const std::string text = "COLL_BAL + #X + STRLEN(\"abc\");";
    long total = 0;
    {
        FormulaDeal deal;
        testsupport::CountdownAlloc alloc;
        FormulaDeal::Parse p = deal.parse(text);
        ASSERT_EQ(p.jump, 0) << deal.msg();
        total = alloc.requests();
        deal.release(p);
    }
    ASSERT_GT(total, 0);
    for (long n = 1; n <= total; n++) {
        SCOPED_TRACE(n);
        FormulaDeal deal;
        testsupport::CountdownAlloc alloc;
        alloc.fail_at(n);
        FormulaDeal::Parse p = deal.parse(text);
        EXPECT_NE(p.jump, 0);
        EXPECT_EQ(p.exprp, nullptr);
        deal.release(p);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

} // namespace
