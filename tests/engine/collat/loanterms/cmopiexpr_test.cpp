// Number-or-formula loan fields: numbers, constant formulas, kept formulas
// by exprtype, INIT values and the caps the host clears.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiexpr.h"
#include "formula/parseval.h"
#include "support/formula_deal.h"
#include "support/symbl_check_double.h"

namespace {

using testsupport::FormulaDeal;

// A loan with a servicing record and two rate stages, each stage record
// the test's own; the symbol check answers "no INDEX" unless told.
struct PiDeal : FormulaDeal {
    explicit PiDeal(int level = 0) : FormulaDeal("", level)
    {
        cmop->cmo_no_optimize = 1;
        snprintf(pool.pi_pnum, sizeof pool.pi_pnum, "L1");
        pool.pi_factors[0] = 1.0;
        pool.pi_servp = &serv;
        serv.cmpiserv_flags2 = PISERV2_PLACEHOLDER;
        arm1.arm_resetper = 6;
        arm1.arm_next = &arm2;
        arm2.arm_servp = &stage_serv;
        pool.pi_armp = &arm1;
        testsupport::symbl_check_answer() = {};
        testsupport::symbl_check_answer().answers = true;
    }
    ~PiDeal()
    {
        cm_free_piserv_exprs(cmop, &serv);
        cm_free_piserv_exprs(cmop, &stage_serv);
        cm_free_amort_info(cmop, &serv.cmpiserv_amortinfop);
        testsupport::symbl_check_answer() = {};
    }
    double read(const std::string &text, int code, PI_ARM *armp = nullptr)
    {
        set_record(text);
        double v = -7;
        jump = trapped([&] { v = pars_dbl_or_piexpr(cmop, &pool, armp, code); });
        return v;
    }
    POOL_INFO pool{};
    CMO_PISERV_INFO serv{}, stage_serv{};
    PI_ARM arm1{}, arm2{};
    int jump = 0;
};

TEST(PiExpr, ConstantFormulasAndNumbersForEveryCode)
{
    for (int code = 0; code < PIEXPR_N_TYPES; code++) {
        SCOPED_TRACE(code);
        PiDeal d;
        d.cmop->cmo_no_optimize = 0; // a constant formula is folded
        EXPECT_DOUBLE_EQ(d.read("(2.5)", code), 2.5) << d.msg();
        EXPECT_DOUBLE_EQ(d.read("(1 + 1.5) INIT 2.5", code), 2.5) << d.msg();
        EXPECT_DOUBLE_EQ(d.read("2.5", code), 2.5) << d.msg();
        EXPECT_EQ(d.serv.cmpiserv_flags, 0u); // nothing kept
        EXPECT_EQ(d.rest(), "");
    }
}

TEST(PiExpr, InitMustMatchAConstantFormula)
{
    PiDeal d(12);
    d.cmop->cmo_no_optimize = 0;
    d.collect();
    EXPECT_DOUBLE_EQ(d.read("(2.5); INIT 2.5002", PIEXPR_NETMARGIN), 2.5); // inside 0.01 %
    EXPECT_TRUE(d.messages.empty());
    EXPECT_DOUBLE_EQ(d.read("(2.5); INIT 2.6", PIEXPR_NETMARGIN), 2.5);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0].rfind("For deal TESTDEAL loan L1 eval constant expr ", 0), 0u) << d.messages[0];
    EXPECT_NE(d.messages[0].find(" = 2.500000 does not match INIT 2.600000"), std::string::npos) << d.messages[0];
    // Below the EXTENDED level nothing is compared.
    d.set_level(11);
    d.messages.clear();
    d.read("(2.5); INIT 2.6", PIEXPR_NETMARGIN);
    EXPECT_TRUE(d.messages.empty());
}

TEST(PiExpr, KeptFormulas)
{
    PiDeal d;
    // A formula known only during the run: -1e20, kept in its slot.
    EXPECT_DOUBLE_EQ(d.read("(#X * 2)", PIEXPR_SERVFEE), -1e20) << d.msg();
    ASSERT_NE(d.serv.cmpiserv_expr_servfee, nullptr);
    EXPECT_EQ(d.serv.cmpiserv_flags, (unsigned)(PISERV_HAS_FORMULAS | PISERV_TERMS_GIVEN));
    EXPECT_EQ(d.serv.cmpiserv_flags2, 0u); // no longer a placeholder
    // With INIT the INIT value; a formula calling INDEX marks the loan.
    testsupport::symbl_check_answer().index_hit = 1;
    EXPECT_DOUBLE_EQ(d.read("(#X * 3) INIT 0.25", PIEXPR_WAC), 0.25) << d.msg();
    EXPECT_NE(d.serv.piserv_expr_grossrate, nullptr);
    EXPECT_TRUE(d.serv.cmpiserv_flags & PISERV_USES_INDEX);
    // DRAW as a percentage sets bit 0x2, as an amount clears it.
    EXPECT_DOUBLE_EQ(d.read("(#X) INIT 1", PIEXPR_DRAW_PCT), 1);
    EXPECT_TRUE(d.serv.cmpiserv_flags & PISERV_DRAW_PCT);
    EXPECT_DOUBLE_EQ(d.read("(#X) INIT 1", PIEXPR_DRAW), 1);
    EXPECT_FALSE(d.serv.cmpiserv_flags & PISERV_DRAW_PCT);
    // The PIK rate goes to a PIK record made for it.
    EXPECT_DOUBLE_EQ(d.read("(#X) INIT 4", PIEXPR_PIKRATE), 4);
    ASSERT_NE(d.serv.cmpiserv_pikp, nullptr);
    EXPECT_NE(d.serv.cmpiserv_pikp->pik_expr_rate, nullptr);
}

TEST(PiExpr, LaterStageKeepsItsOwnFormula)
{
    PiDeal d;
    EXPECT_DOUBLE_EQ(d.read("(#X) INIT 0.5", PIEXPR_NETMARGIN, &d.arm2), 0.5) << d.msg();
    EXPECT_NE(d.stage_serv.cmpiserv_expr_netmargin, nullptr);
    EXPECT_EQ(d.serv.cmpiserv_expr_netmargin, nullptr);
    // The first stage is the pool's own record.
    EXPECT_DOUBLE_EQ(d.read("(#X) INIT 0.5", PIEXPR_NETMARGIN, &d.arm1), 0.5) << d.msg();
    EXPECT_NE(d.serv.cmpiserv_expr_netmargin, nullptr);
}

TEST(PiExpr, NotGivenResetPeriodAndClearedCaps)
{
    PiDeal d;
    struct Row {
        int code;
        double value;
    } rows[] = {{PIEXPR_CAPLIFE, 999999.0}, {PIEXPR_CAPRESETPER, 999999.0}, {PIEXPR_FLRRESETPER, 999999.0},
                {PIEXPR_PMTCAP, 999999.0},  {PIEXPR_FLRLIFE, 0.0},           {PIEXPR_NETMARGIN, 0.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_DOUBLE_EQ(d.read("NA 5", r.code), r.value);
        EXPECT_EQ(d.rest(), "NA 5"); // the word stays for the caller
    }
    // A payment reset period below 0.1 is the first stage's reset period.
    EXPECT_DOUBLE_EQ(d.read("0", PIEXPR_PAYM_RESETPER), 6);
    EXPECT_DOUBLE_EQ(d.read("3", PIEXPR_PAYM_RESETPER), 3);

    QELMMISC_ALTERCOLLAT altc{};
    altc.altc_clear_arm_params = 0x4;
    d.cmop->cmo_altercollatp = &altc;
    EXPECT_DOUBLE_EQ(d.read("7.5", PIEXPR_CAPLIFE), 999999.0);
    EXPECT_DOUBLE_EQ(d.read("(#X)", PIEXPR_CAPLIFE), 999999.0);
    EXPECT_EQ(d.serv.cmpiserv_expr_caplife, nullptr);
    EXPECT_DOUBLE_EQ(d.read("7.5", PIEXPR_CAPRESETPER), 7.5); // another bit
    d.cmop->cmo_altercollatp = nullptr;
}

TEST(PiExpr, CurpmtWithAnAmortFormula)
{
    PiDeal d(12);
    d.collect();
    d.read("(#X); INIT 1", PIEXPR_MINPMT_PCT); // any formula to hold as AMORT FORMULA
    d.serv.cmpiserv_expr_amort = d.serv.cmpiserv_expr_minpmt_pct;
    d.serv.cmpiserv_expr_minpmt_pct = nullptr;
    d.set_record("(#X + 1);");
    d.serv.cmpiserv_expr_curpmt = cm_pars_expr_full(d.cmop, nullptr, nullptr, 1, 0, 1);
    EXPECT_DOUBLE_EQ(d.read("(#X * 2);", PIEXPR_CURPMT), -1e20) << d.msg();
    ASSERT_EQ(d.messages.size(), 2u);
    EXPECT_EQ(d.messages[0], "For deal TESTDEAL loan L1 duplicated CURPMT/MINPMT formula");
    EXPECT_EQ(d.messages[1], "can't have both CURPMT (expr) and AMORT FORMULA");
    EXPECT_EQ(d.serv.cmpiserv_expr_curpmt, nullptr); // only the AMORT formula stays
    EXPECT_NE(d.serv.cmpiserv_expr_amort, nullptr);
}

// A CURPMT formula makes the loan's amortisation information and leaves
// its text there; a later CURPMT formula replaces the text. A formula that
// is dropped leaves the record without a text.
TEST(PiExpr, CurpmtFormulaTextInTheAmortisationInformation)
{
    PiDeal d;
    EXPECT_DOUBLE_EQ(d.read("(#X * 2);", PIEXPR_CURPMT), -1e20) << d.msg();
    const AMORT_INFO *ai = d.serv.cmpiserv_amortinfop;
    ASSERT_NE(ai, nullptr);
    ASSERT_NE(ai->amort_curpmt_text, nullptr);
    const std::string first = ai->amort_curpmt_text;
    EXPECT_NE(first.find("#X"), std::string::npos) << first;
    EXPECT_NE(first.find('2'), std::string::npos) << first;
    EXPECT_DOUBLE_EQ(d.read("(#X * 3);", PIEXPR_CURPMT), -1e20) << d.msg();
    ASSERT_EQ(d.serv.cmpiserv_amortinfop, ai); // the same record
    const std::string second = ai->amort_curpmt_text;
    EXPECT_NE(second.find('3'), std::string::npos) << second;
    EXPECT_EQ(second.find('2'), std::string::npos) << second;

    // The host ignores current payments: no formula, the record all the same.
    PiDeal ignore;
    QELMMISC_ALTERCOLLAT altc{};
    altc.altc_ignore_curpmt = 1;
    ignore.cmop->cmo_altercollatp = &altc;
    ignore.read("(#X * 2);", PIEXPR_CURPMT);
    ignore.cmop->cmo_altercollatp = nullptr;
    EXPECT_EQ(ignore.serv.cmpiserv_expr_curpmt, nullptr);
    ASSERT_NE(ignore.serv.cmpiserv_amortinfop, nullptr);
    EXPECT_EQ(ignore.serv.cmpiserv_amortinfop->amort_curpmt_text, nullptr);
}

TEST(PiExpr, ForbiddenReferencesAndBadCodes)
{
    PiDeal d(10);
    d.collect();
    static const char *const forbidden[] = {"FICO", nullptr};
    d.cmop->cmo_poolsym_expr_full_err_list = forbidden;
    testsupport::symbl_check_answer().found = "FICO";
    d.read("(#X); INIT 1", PIEXPR_NETMARGIN);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0], "LOAN(\"FICO\") should not be referred to in NETMARGIN formula for loan L1");
    EXPECT_EQ(d.cmop->cmo_symbl_check_list, nullptr);
    EXPECT_EQ(d.cmop->cmo_symbl_check_found, nullptr);
    d.cmop->cmo_poolsym_expr_full_err_list = nullptr;

    PiDeal bad;
    bad.read("(#X)", 16);
    EXPECT_NE(bad.jump, 0);
    EXPECT_EQ(bad.msg(), "For deal TESTDEAL loan L1  Bad PISERV exprtype.");
}

} // namespace
