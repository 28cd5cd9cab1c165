// The interest of a block embedded in an IRR account: simple on the
// account's own balance or on the block's, compounded at the coupon, none
// once the accrual-end formula has held. Days over 360 (no DAYCOUNT rule).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/formula_deal.h"

namespace {

using testsupport::FormulaDeal;

struct IrrDeal {
    FormulaDeal f;
    IRR irr{};
    BLOCK *bp = &irr.irr_block;
    IrrDeal()
    {
        bp->pb_ownerp = &irr;
        bp->pb_balance = 1000000;
        bp->pb_cur_coupon = 6.0;
        irr.irr_cur_balance = 500000;
        f.cmop->cmo_curper = 5;
    }
    ~IrrDeal()
    {
        if (irr.irr_accrual_end) free_expr_unlink(irr.irr_accrual_end);
    }
    double earn(int ndays)
    {
        double v = -1;
        EXPECT_EQ(f.trapped([&] { v = cmo_earnings_on_block(f.cmop, bp, ndays, 0); }), 0) << f.msg();
        return v;
    }
};

TEST(IrrBlockInterest, ByAccrualKind)
{
    struct Row {
        int kind, ndays;
        double want;
    } rows[] = {
        {1, 30, 5000.0},           // 1,000,000 x 6 % x 30 / 360
        {0, 30, 2500.0},           // the account's own 500,000
        {2, 30, 4867.5505653430},  // 1,000,000 x (1.06^(30/360) - 1)
        {2, 31, 5030.2096593340},  // 1,000,000 x (1.06^(31/360) - 1)
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.kind) + " days " + std::to_string(r.ndays));
        IrrDeal d;
        d.irr.irr_accrual_kind = r.kind;
        EXPECT_NEAR(d.earn(r.ndays), r.want, 1e-6);
    }
}

TEST(IrrBlockInterest, RegularPeriodFactorIsKept)
{
    IrrDeal d;
    d.irr.irr_accrual_kind = 2;
    d.bp->pb_std_ndays_accrue_int = 30;
    EXPECT_NEAR(d.earn(30), 4867.5505653430, 1e-6);
    // The kept factor serves the next regular period even at another
    // coupon; an irregular period computes its own.
    d.bp->pb_cur_coupon = 12.0;
    EXPECT_NEAR(d.earn(30), 4867.5505653430, 1e-6);
    EXPECT_NEAR(d.earn(31), 1e6 * (std::exp(std::log(1.12) * 31 / 360) - 1), 1e-6);
}

TEST(IrrBlockInterest, AccrualEndsWhenItsFormulaHolds)
{
    IrrDeal d;
    d.irr.irr_accrual_kind = 1;
    FormulaDeal::Parse half = d.f.parse("0.5");
    ASSERT_EQ(half.jump, 0);
    d.irr.irr_accrual_end = half.exprp;
    // 0.5 has integer part 0: the account accrues.
    EXPECT_NEAR(d.earn(30), 5000.0, 1e-9);
    EXPECT_EQ(d.irr.irr_stop_per, 0);
    free_expr_unlink(d.irr.irr_accrual_end);
    FormulaDeal::Parse one = d.f.parse("1");
    d.irr.irr_accrual_end = one.exprp;
    EXPECT_EQ(d.earn(30), 0.0);
    EXPECT_EQ(d.irr.irr_stop_per, 5);
    // Once stopped it stays stopped.
    d.f.cmop->cmo_curper = 6;
    EXPECT_EQ(d.earn(30), 0.0);
    EXPECT_EQ(d.irr.irr_stop_per, 5);
}

} // namespace
