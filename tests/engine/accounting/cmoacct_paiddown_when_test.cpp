// The PAID_DOWN_WHEN formula of a block in the further paid-down test: with
// the balance checked the formula must give at least 0.5; without, the
// formula alone marks the block (1); ignored, the block is tested as an
// ordinary one. A notional block that follows a schedule is paid down
// unless the schedule reaches zero before its very end.
#include <gtest/gtest.h>

#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmolists_min.h"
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

TEST(BlockPaidDown, ScheduleNotional)
{
    struct Row {
        unsigned char has_zero;
        int check, want;
    } rows[] = {{0, 0, 2}, {0, 1, 2}, {1, 0, 0}, {1, 1, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.has_zero) + " check " + std::to_string(r.check));
        testsupport::FormulaDeal deal;
        SCHED sched{};
        sched.sched_no = 1;
        sched.sched_has_zero = r.has_zero;
        CMO *c = deal.cmop;
        c->cmo_vsched = &sched;
        c->cmo_nschedules = 1;
        BLOCK b{};
        b.pb_notional_kind = 6;  // NOTIONAL WITH SCHEDULE
        b.pb_notional_schedno = 1;
        b.pb_accrual_bal = 100;  // the notional balance is not what decides
        int got = -1;
        ASSERT_EQ(deal.trapped([&] { got = cm_block_paid_down_test(c, &b, r.check, 0); }), 0) << deal.msg();
        EXPECT_EQ(got, r.want);
        c->cmo_vsched = nullptr;
        c->cmo_nschedules = 0;
    }
}

} // namespace
