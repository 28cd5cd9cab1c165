// The PAID_DOWN_WHEN formula of a block in the further paid-down test: with
// the balance checked the formula must give at least 0.5; without, the
// formula alone marks the block (1); ignored, the block is tested as an
// ordinary one.
#include <gtest/gtest.h>

#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/formula_deal.h"

namespace {

TEST(BlockPaidDown, PaidDownWhenFormula)
{
    struct Row {
        const char *formula;
        double bal;
        int check, ignore, want;
    } rows[] = {
        {"1", 0, 1, 0, 2},      {"0.5", 0, 1, 0, 2},    {"0.4", 0, 1, 0, 0},
        {"0.4", 0, 0, 0, 1},    {"0.4", 0, 1, 1, 2},    {"1", 0.0005, 1, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.formula) + " bal " + std::to_string(r.bal) + " check " + std::to_string(r.check) +
                     " ignore " + std::to_string(r.ignore));
        testsupport::FormulaDeal deal;
        BLOCK b{};
        b.pb_balance = r.bal;
        EXPR exprp = nullptr;
        deal.set_record(r.formula);
        ASSERT_EQ(deal.trapped([&] { exprp = cm_pars_expr_full(deal.cmop, nullptr, nullptr, 1, 0, 1); }), 0)
            << deal.msg();
        b.pb_paid_down_when_exprp = exprp;
        int got = -1;
        ASSERT_EQ(deal.trapped([&] { got = cm_block_paid_down_test(deal.cmop, &b, r.check, r.ignore); }), 0)
            << deal.msg();
        EXPECT_EQ(got, r.want);
        free_expr_unlink(exprp);
    }
}

} // namespace
