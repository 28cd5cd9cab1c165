// Income assets at period end on a hand-built asset of the thin deal: a
// chain of a 12-period lease with 3 periods off and a second 12-period
// lease (then the chain starting that lease again), the value formula,
// the liquidation at a fraction of the last value, an expense kept out of
// interest, and income counted as principal, unscaled by the share.
#include <gtest/gtest.h>

#include <string>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/loanstep/cmombs_income.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "formula/parseval.h"
#include "support/deal_trap.h"
#include "support/income_asset.h"
#include "support/thin_open.h"

namespace {

constexpr int kN = 40;

using IncomeAsset = testsupport::IncomeAsset<kN>;

TEST(IncomeAssets, LeaseChainWithPeriodsOff)
{
    IncomeAsset a;
    ASSERT_NE(a.c, nullptr);
    PI_WB_LEASE second{};
    second.lease_origterm = 12;
    second.lease_remterm = -999;
    second.lease_pmt_expr = a.formula("200");
    PI_WB_LEASE first{};
    first.lease_next = &second;
    first.lease_origterm = 12;
    first.lease_offterm = 3;
    first.lease_remterm = -999;
    first.lease_pmt_expr = a.formula("100");
    PI_WB_INCOME in{};
    in.inc_kind = 2;
    in.inc_leases = &first;
    a.wb.wb_incomes = &in;
    cm_income_asset_init(a.c, &a.pi);
    for (int p = 1; p <= 28; p++) {
        SCOPED_TRACE(p);
        ASSERT_EQ(a.end(p), 0) << a.msg();
        const double want = p <= 12 ? 100 : p <= 15 ? 0 : 200;
        EXPECT_DOUBLE_EQ(a.mb.mb_vinterest[p], want);
        EXPECT_DOUBLE_EQ(a.mb.mb_vcashflow[p], want);
        if (p == 16) {
            EXPECT_EQ(in.inc_cur_lease, &second);
            EXPECT_EQ(second.lease_end_per, 27);
        }
    }
    // No later lease has a term: the second starts again in period 28.
    EXPECT_EQ(in.inc_cur_lease, &second);
    EXPECT_EQ(second.lease_end_per, 39);
}

TEST(IncomeAssets, ValueLiquidationExpensesAndPrincipalIncome)
{
    IncomeAsset a;
    ASSERT_NE(a.c, nullptr);
    a.wb.wb_curval = a.formula("900");
    a.wb.wb_liqval = a.formula("0.6");
    PI_WB_INCOME prin{};
    prin.inc_kind = 1;
    prin.inc_as_princ = 1;
    prin.inc_expr = a.formula("10");
    PI_WB_INCOME rent{};
    rent.inc_next = &prin;
    rent.inc_kind = 1;
    rent.inc_expr = a.formula("100");
    a.wb.wb_incomes = &rent;
    PI_WB_EXPENSE by_deal{};
    by_deal.exp_flags = 0x1;
    by_deal.exp_expr = a.formula("7");
    PI_WB_EXPENSE tax{};
    tax.exp_next = &by_deal;
    tax.exp_expr = a.formula("30");
    a.wb.wb_expenses = &tax;
    a.wad.wad_bal_mult = 0.5;
    a.w.w_bal_mult = 0.5;
    a.w.w_remterm = 4;
    ASSERT_EQ(a.end(3), 0) << a.msg();
    // Value 900 x 0.5; interest (100 - 30) x 0.5; principal income 10 unscaled.
    EXPECT_DOUBLE_EQ(a.mb.mb_vbalance[3], 450);
    EXPECT_DOUBLE_EQ(a.w.w_bal, 450);
    EXPECT_DOUBLE_EQ(a.mb.mb_vinterest[3], 35);
    EXPECT_DOUBLE_EQ(a.mb.mb_vprincipal[3], 10);
    EXPECT_DOUBLE_EQ(a.mb.mb_vcashflow[3], 45);
    EXPECT_DOUBLE_EQ(a.mb.mb_voptimalinterest[3], 35);
    EXPECT_DOUBLE_EQ(by_deal.exp_value, 7);
    // Period 4 ends the term: 60% of the last value 500 x 0.5 is recovered.
    a.wad.wad_bal = 500;
    ASSERT_EQ(a.end(4), 0) << a.msg();
    EXPECT_DOUBLE_EQ(a.mb.mb_vlossprincipal[4], 250);
    EXPECT_DOUBLE_EQ(a.mb.mb_vrecovprincipal[4], 150);
    EXPECT_DOUBLE_EQ(a.mb.mb_vprincipal[4], 150 + 10);
    EXPECT_DOUBLE_EQ(a.mb.mb_vbalance[4], 0);
    EXPECT_DOUBLE_EQ(a.w.w_bal, 0);
}

} // namespace
