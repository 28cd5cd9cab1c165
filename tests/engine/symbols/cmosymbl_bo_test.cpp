// The balance-order pass of the deal's symbol and function callbacks: deal
// symbols and most deal functions do not scale with a loan's balance, the
// loan amounts do, and the check of shared loan formulas reads those answers
// through the real callbacks.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmoassetexpr.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/lang/cmopars.h"
#include "engine/collat/loanterms/cmopiexpr.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/runtime/cmo.h"
#include "formula/parseval_int.h"
#include "support/formula_deal.h"
#include "support/fixture_run.h"
#include "engine/lang/cmodefine.h"

namespace {

int exp_fcn(CMO *cmop, const char *name)
{
    for (int i = 0; lcl_fcnnames_exp[i]; i++)
        if (std::string(lcl_fcnnames_exp[i]) == name) return cmop->cmo_fcn_start[CMO_FAMILY_EXP] + i;
    return -1;
}

TEST(BalanceOrderCallbacks, SymbolsAndFunctionsAnswerTheirBalancePower)
{
    testsupport::FormulaDeal d("", 12);
    CMO *cmop = d.cmop;
    EXPR e = cm_pars_expr_str(cmop, "1");
    ASSERT_TRUE(e);
    expr_hdr(e)->expr_flags = 2 | 4;
    EXPECT_EQ(cmo_eval_symnames(e, 0, 0), 0.0); // DBAL
    EXPECT_EQ(cmo_eval_symnames(e, 84, 0), 0.0);
    struct {
        const char *fcn;
        std::vector<double> args;
        double power;
    } const cases[] = {
        {"LOAN", {6}, 1},           // a per-period amount
        {"POOL", {9635, 57}, 1},    // CONTRIBUTED_AMT, then the last per-period amount
        {"PV_POOL", {}, 1},         {"SCHAM_PV_POOL", {}, 1}, {"LOAN_ARREARAGE", {0}, 1},
        {"LOAN_RMTG", {1}, 1},      // MIP_AMT
        {"LOAN_RMTG", {0}, 0},      // MIP_RATE
        {"LOAN_RMTG", {3, 9}, 1},   // the symbol is the second argument of two
        {"LOAN_STUDENT", {7}, 1},   {"LOAN_STUDENT", {8}, 0},
        {"LOAN_MODIFIED", {2}, 1},  {"LOAN_UNMODIFIED", {1}, 0},
        {"LOAN_ADDL_BVINFO", {5, 1}, 1}, {"LOAN_ADDL_BVINFO", {5, 2}, 0},
        {"COLL", {6}, 0},           {"TRIGGER", {1}, 0},
        {"LOAN", {59}, 0},          // AGE
        {"LOAN", {149}, 1},         // PERFBAL
        {"ASSET", {9635, 175}, 1},  // EXPENSE
        {"LOAN", {182}, 0},         // FORB_RESOLVED
        {"LOAN", {184}, 0},         // CURRENCY_FRAC
        // A code no int holds names nothing (the evaluation refuses it):
        // the pass answers 0 rather than casting it.
        {"LOAN", {4.08e233}, 0},    {"POOL", {9635, -1e300}, 0},
        {"LOAN_STUDENT", {std::numeric_limits<double>::quiet_NaN()}, 0},
        {"LOAN_RMTG", {3, 2.2e19}, 0}, {"LOAN_MODIFIED", {-3e9}, 0}, {"LOAN_ADDL_BVINFO", {5, 1e20}, 0},
    };
    for (const auto &c : cases) {
        std::vector<double> args = c.args;
        const int f = exp_fcn(cmop, c.fcn);
        ASSERT_GE(f, 0) << c.fcn;
        EXPECT_EQ(cmo_eval_userfuncs(e, f, args.data(), (int)args.size()), c.power) << c.fcn;
    }
    // Every num, tr, blk and grp function answers 0, even past the last one.
    for (int fam = CMO_FAMILY_NUM; fam <= CMO_FAMILY_GRP; fam++)
        EXPECT_EQ(cmo_eval_userfuncs(e, cmop->cmo_fcn_start[fam], nullptr, 0), 0.0) << fam;
    EXPECT_EQ(cmo_eval_userfuncs(e, CMO_N_FCNNAMES + 5, nullptr, 0), 0.0);

    // COMMERCIAL_OP and ASSET_INFO of a deal without loan data name no
    // amount, whatever the field (the deal path is below).
    for (double field : {0.0, 3.0, -1.0}) {
        for (double sym : {169.0, 170.0}) {
            double loanarg[] = {sym, field};
            EXPECT_EQ(cmo_eval_userfuncs(e, exp_fcn(cmop, "LOAN"), loanarg, 2), 0.0) << sym << " " << field;
        }
    }
    // A #var number outside the table is refused in the pass as well.
    double badvar[] = {-1};
    EXPECT_NE(d.trapped([&] { cmo_eval_userfuncs(e, exp_fcn(cmop, "SYMVAR"), badvar, 1); }), 0);
    EXPECT_NE(d.msg().find("bad #var number in SYMVAR (-1)"), std::string::npos) << d.msg();
    // Outside the pass (plain evaluation, or the arguments' mode 32) a
    // symbol has its value.
    expr_hdr(e)->expr_flags = 32;
    EXPECT_EQ(cmo_eval_symnames(e, 56, 0), 1.0); // TRIG_EFFECTIVE_YES
    free_expr_unlink(e);
}

TEST(BalanceOrderCallbacks, SharedFormulaOfDealSymbolsScalesAsAConstant)
{
    std::vector<POOL_INFO> pools(3);
    testsupport::FormulaDeal d("", 12);
    d.collect();
    for (auto &p : pools) {
        EXPR e = cm_pars_expr_str(d.cmop, "DBAL*0.01");
        cm_add_asset_expr_BO_check(d.cmop, &p, e, "CURPMT");
        free_expr_unlink(e);
    }
    cm_check_asset_exprs(d.cmop);
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0], "Asset CURPMT formula (count 3) (DBAL*0.01) does not scale with asset balance - it scales "
                             "as a constant");
    for (auto &p : pools) {
        ASSERT_TRUE(p.pi_servp);
        EXPECT_TRUE(p.pi_servp->cmpiserv_flags2 & PISERV2_FORMULA_NO_CLUSTER);
        cmo_free_piservp(d.cmop, &p.pi_servp);
    }
}

// The loans of tests/data/loaninfoamt carry property data (RENT, OCC)
// that DEFINE COLLAT variables read in a run at 6 % CPR: the sum of the
// loans' rents, the previous balances weighted by occupancy, and whether
// each loan has a field (IS_POPULATED, written with and without a blank before
// the closing parenthesis: none has VACANT, all have OCC). The
// deal's loans also share additional-payment formulas reading the same
// fields, which the reader folds and checks as the deal opens. Expected
// figures by hand from the fixture: rents 23456.78 + 31415.93 + 12345.67
// + 27182.82; period 1's previous balances are the loans' balances.
TEST(BalanceOrderCallbacks, LoanDataFieldsReadInARun)
{
    testsupport::FixtureDeal d("loaninfoamt", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    auto values = [&](const char *name) -> const double * {
        for (int i = 0; i < d.c->cmo_n_collat_definevars; i++) {
            const DEFINEVAR *dvp = d.c->cmo_v_collat_definevars[i];
            if (dvp && dvp->dv_varname && std::string(dvp->dv_varname) == name) return dvp->dv_v_values;
        }
        return nullptr;
    };
    const double *rent = values("#RENT"), *occbal = values("#OCCBAL"), *has = values("#HAS");
    ASSERT_TRUE(rent && occbal && has);
    const double bal[] = {2718281.83, 3141592.65, 1414213.56, 2725911.96};
    const double occ[] = {91.25, 87.5, 95.75, 78.5};
    double w = 0.0;
    for (int i = 0; i < 4; i++) w += bal[i] * occ[i];
    EXPECT_NEAR(rent[1], 94401.20, 1e-6);
    EXPECT_NEAR(rent[7], 94401.20, 1e-6);
    EXPECT_NEAR(occbal[1], w, 1e-3);
    EXPECT_LT(occbal[2], occbal[1] - 1.0); // the balances run down period by period
    EXPECT_LT(occbal[3], occbal[2] - 1.0);
    EXPECT_EQ(has[1], 4.0);
}

} // namespace
