// Expense MISCVALs take the values that no START_MISCVAL reported from
// their expressions, only in the slots the mask selects.
#include <gtest/gtest.h>

#include "engine/records/cmoexpense.h"
#include "support/formula_deal.h"

using testsupport::FormulaDeal;

TEST(ExpenseMiscvals, UnsetSelectedValuesComeFromTheExpression)
{
    FormulaDeal deal;
    EXPENSE *expp = cm_name_expp(deal.cmop, "FEE", 1, nullptr);
    ASSERT_NE(expp, nullptr);
    EXPMISCVAL *rate = cm_expmiscvalp(deal.cmop, expp, "RATE", 1);
    EXPMISCVAL *bare = cm_expmiscvalp(deal.cmop, expp, "BARE", 1); // no expression
    FormulaDeal::Parse p = deal.parse("2 * 3 + 0.5;");
    ASSERT_EQ(p.jump, 0) << deal.msg();
    rate->emv_expr = p.exprp;

    cm_update_expmiscvals(deal.cmop, 1); // after the CDI
    EXPECT_EQ(rate->emv_cdi_val, 6.5);
    EXPECT_EQ(rate->emv_settle_val, CMO_EXPMISCVAL_UNSET);
    EXPECT_EQ(rate->emv_latest_val, CMO_EXPMISCVAL_UNSET);

    rate->emv_latest_val = 1.25; // an update's START_MISCVAL
    rate->emv_cdi_val = 2.0;
    cm_update_expmiscvals(deal.cmop, 7);
    EXPECT_EQ(rate->emv_cdi_val, 2.0);     // set values are kept
    EXPECT_EQ(rate->emv_latest_val, 1.25);
    EXPECT_EQ(rate->emv_settle_val, 6.5);
    EXPECT_EQ(bare->emv_cdi_val, CMO_EXPMISCVAL_UNSET);
    EXPECT_EQ(bare->emv_settle_val, CMO_EXPMISCVAL_UNSET);

    rate->emv_expr = nullptr;
    deal.release(p);
}
