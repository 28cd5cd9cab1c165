// The verdict of the asset-formula scaling check on the balance powers a
// balance-order evaluator gives (lowest, highest, and the LOANVAL-cluster
// lowest asked only for a constant part beside a linear one).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lang/cmoassetexpr.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiexpr.h"
#include "engine/lang/cmopars.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/trap.h"
#include "support/formula_deal.h"

namespace {

const std::string kHead = "Asset CURPMT formula (count 3) (DBAL*0.01) does not scale with asset balance - ";

TEST(AssetFormulaVerdict, DecisionTable)
{
    struct {
        double lo, hi, mode20;
        const char *tail; // nullptr: passes
        bool asks_mode20;
    } const cases[] = {
        {1, 1, 0, nullptr, false},
        {2, 2, 0, "it scales with power 2 of asset balance", false},
        {1, 2, 0, "portion of it scales with power 2 of asset balance", false},
        {0, 1, 1, "portion of it scales as a constant - check LOANVAL CLUSTER setting", true},
        {0, 1, 0, "portion of it scales as a constant", true},
        {0, 0, 0, "it scales as a constant", false},
        {-100, -100, 0, nullptr, false},
        {-100, 1, 0, nullptr, false}, // undecided lowest takes the highest
        {1, -100, 0, nullptr, false}, // and the other way round
        {-1, -1, 0, "it scales with power -1 of asset balance", false},
        {-1, 1, 0, "portion of it scales with power 1 of asset balance", false},
    };
    for (const auto &c : cases) {
        bool asked = false;
        const std::string got = cm_asset_expr_BO_verdict(
            c.lo, c.hi, [&] { return asked = true, c.mode20; }, "CURPMT", 3, "DBAL*0.01");
        EXPECT_EQ(got, c.tail ? kHead + c.tail : std::string()) << c.lo << "," << c.hi;
        EXPECT_EQ(asked, c.asks_mode20) << c.lo << "," << c.hi;
    }
}

// The balance order of every symbol is 1 (DBAL, the loan's balance) and the
// evaluator's own rules do the rest: a product adds the orders of its factors,
// a sum keeps the lowest (mode 4) or the highest (mode 8), a number is 0.
double balance_symbol(void *, int, int) { return 1; }

struct Loans {
    std::vector<POOL_INFO> pools = std::vector<POOL_INFO>(3);
    testsupport::FormulaDeal deal;
    explicit Loans(int level) : deal("", level)
    {
        cm_asset_expr_BO_set_callbacks(balance_symbol, nullptr);
        deal.collect();
    }
    ~Loans()
    {
        cm_free_asset_expr_n_hash_info(deal.cmop);
        for (auto &p : pools) cmo_free_piservp(deal.cmop, &p.pi_servp);
        cm_asset_expr_BO_set_callbacks(nullptr, nullptr);
    }
    void add(int loan, const char *text, const char *kind = "CURPMT")
    {
        EXPR e = cm_pars_expr_str(deal.cmop, text);
        cm_add_asset_expr_BO_check(deal.cmop, &pools[(size_t)loan], e, kind);
        free_expr_unlink(e);
    }
    bool marked(int loan) const
    {
        const CMO_PISERV_INFO *sp = pools[(size_t)loan].pi_servp;
        return sp && (sp->cmpiserv_flags2 & PISERV2_FORMULA_NO_CLUSTER);
    }
};

TEST(AssetFormulaCheck, SharedFormulasAgainstTheBalanceOrderEvaluator)
{
    struct {
        const char *text;
        int loans;  // loans sharing it (loan 0 registers it twice)
        int level;  // error-checking level
        const char *message; // nullptr: nothing reported
        bool marked;
    } const cases[] = {
        {"DBAL*0.01", 3, 12, nullptr, false}, // power 1: scales with the balance
        {"DBAL*DBAL", 3, 12,
         "Asset CURPMT formula (count 3) (DBAL*DBAL) does not scale with asset balance - it scales with power 2 of "
         "asset balance",
         true},
        {"DBAL+1", 2, 12,
         "Asset CURPMT formula (count 2) (DBAL+1) does not scale with asset balance - portion of it scales as a "
         "constant",
         true},
        {"DBAL*DBAL", 3, 11, nullptr, true}, // below the level: marked, not reported
        {"DBAL*DBAL", 1, 12, nullptr, false}, // one loan: never checked
    };
    for (const auto &c : cases) {
        Loans l(c.level);
        for (int i = 0; i < c.loans; i++) l.add(i, c.text);
        l.add(0, c.text); // the same loan again counts once
        cm_check_asset_exprs(l.deal.cmop);
        if (c.message) {
            ASSERT_EQ(l.deal.messages.size(), 1u) << c.text;
            EXPECT_EQ(l.deal.messages[0], c.message);
        } else {
            EXPECT_TRUE(l.deal.messages.empty()) << c.text << " " << (l.deal.messages.empty() ? "" : l.deal.messages[0]);
        }
        for (int i = 0; i < c.loans; i++) EXPECT_EQ(l.marked(i), c.marked) << c.text << " loan " << i;
        // After the check the registry is gone: later formulas are not registered.
        l.add(1, "DBAL*DBAL");
        l.add(2, "DBAL*DBAL");
        EXPECT_EQ(l.deal.cmop->cmo_asset_expr_reg, nullptr);
    }
}

TEST(AssetFormulaCheck, KeyIsKindAndTextAndClusterIndependentRegistersNothing)
{
    Loans l(12);
    l.add(0, "DBAL*DBAL", "ADDL_PMT");
    l.add(1, "DBAL*DBAL", "ADDL_BALRED"); // another kind: another entry
    l.add(2, "DBAL * DBAL", "ADDL_PMT");  // other blanks: another entry
    cm_check_asset_exprs(l.deal.cmop);
    EXPECT_TRUE(l.deal.messages.empty());

    // An aircraft whole-loan deal reports only at level 999: at 12 the loans
    // are marked without a report.
    Loans a(12);
    int32_t airplane[] = {16};
    a.deal.cmop->cmo_asset_types = airplane;
    a.deal.cmop->cmo_wl_collat = 1;
    a.add(0, "DBAL*DBAL");
    a.add(1, "DBAL*DBAL");
    cm_check_asset_exprs(a.deal.cmop);
    a.deal.cmop->cmo_asset_types = nullptr;
    EXPECT_TRUE(a.deal.messages.empty());
    EXPECT_TRUE(a.marked(0) && a.marked(1));

    Loans m(12);
    m.deal.cmop->cmo_cluster_independent = 1;
    m.add(0, "DBAL*DBAL");
    m.add(1, "DBAL*DBAL");
    EXPECT_EQ(m.deal.cmop->cmo_asset_expr_reg, nullptr);
    cm_check_asset_exprs(m.deal.cmop);
    EXPECT_FALSE(m.marked(0));
}

// A nested formula that fails under the balance-order evaluation leaves its
// message in the error block and takes the quiet return to the check's trap.
CMO *g_failing_deal = nullptr;
double failing_symbol(void *, int, int)
{
    cm_set_error(g_failing_deal, "Unknown loan field NOPE");
    NORVA_RAISE(norva::CmoJump, CMO_RETURN_LONGJMP);
}

TEST(AssetFormulaCheck, EvaluationErrorBecomesAReportAndMarksTheLoans)
{
    Loans l(12);
    g_failing_deal = l.deal.cmop;
    l.add(0, "DBAL*0.01");
    l.add(1, "DBAL*0.01");
    cm_asset_expr_BO_set_callbacks(failing_symbol, nullptr);
    cm_check_asset_exprs(l.deal.cmop);
    ASSERT_EQ(l.deal.messages.size(), 1u);
    EXPECT_EQ(l.deal.messages[0], "Asset CURPMT formula (count 2) (DBAL*0.01): Unknown loan field NOPE");
    EXPECT_TRUE(l.marked(0));
    EXPECT_TRUE(l.marked(1));
}

} // namespace
