// Agency pool deals: the payment delay of a pool and the floating coupon of
// an ARM pool deal's block.
#include <gtest/gtest.h>

#include <string>

#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"
#include "support/formula_deal.h"

namespace {

using testsupport::FormulaDeal;

TEST(MbsDelay, DelayDaysGiveThePayDayAndTheBlockDelay)
{
    // An agency pool pays d days after the start of its accrual month: the
    // block delay runs from the month's end (d - 31), the pay day is d mod 30.
    struct Row {
        int agency, delay;
        int block_delay, pay_day, stated;
    } rows[] = {
        {1, 75, 44, 15, 75}, // FNMA
        {2, 55, 24, 25, 55}, // FHLMC
        {0, 50, 19, 20, 50}, // GNMA
        {7, 50, 19, 20, 50}, // GNMA II
        {95, 45, 14, 15, 45}, // FHEY
        // Another agency, or no delay: the deal keeps its delay (24 here).
        {31, 75, 24, 0, 0},
        {1, 0, 24, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.agency) + " " + std::to_string(r.delay));
        FormulaDeal d;
        CMO *c = d.cmop;
        c->cmo_master_agency = (unsigned char)r.agency;
        c->cmo_cur_delay = 24;
        c->cmo_deal_settle_date = 20200617;
        int got = -1;
        ASSERT_EQ(d.trapped([&] { got = cm_adjust_mbs_delay_info(c, r.delay); }), 0) << d.msg();
        EXPECT_EQ(got, r.block_delay);
        EXPECT_EQ(c->cmo_cur_delay, r.block_delay);
        EXPECT_EQ(c->cmo_mbspool_pay_day, r.pay_day);
        EXPECT_EQ(c->cmo_pay_delay_days, r.stated);
        // Block 1 pays from the first of the settlement month with that delay;
        // the other blocks are left alone.
        const BLOCK *b1 = c->cmo_first_blkp;
        EXPECT_EQ(b1->pb_stage.stage_next_date, 20200601);
        EXPECT_EQ(b1->pb_delay_days, r.block_delay);
        EXPECT_EQ(b1->pb_first_per_delay_days, r.block_delay);
        EXPECT_EQ(b1->pb_next->pb_delay_days, 0);
    }
}

TEST(MbsDelay, FiftyFiveDaysClearTheExtraMonth)
{
    for (int delay : {55, 75}) {
        SCOPED_TRACE(delay);
        FormulaDeal d;
        d.cmop->cmo_master_agency = 1;
        d.cmop->cmo_mbspool_extra_month = 1;
        ASSERT_EQ(d.trapped([&] { cm_adjust_mbs_delay_info(d.cmop, delay); }), 0) << d.msg();
        EXPECT_EQ(d.cmop->cmo_mbspool_extra_month, delay == 55 ? 0 : 1);
    }
}

TEST(MbsFloatCoupon, BlockPaysThePoolNetRate)
{
    FormulaDeal d;
    BLOCK *b = d.cmop->cmo_first_blkp;
    ASSERT_EQ(d.trapped([&] { cm_mbspool_float_blkcoupon(d.cmop, b); }), 0) << d.msg();
    ASSERT_NE(b->pb_stage.stage_coupon_exprp, nullptr);
    EXPECT_NE(std::string(b->pb_stage.stage_coupon_exprp).find("COLL_NETRATE"), std::string::npos)
        << b->pb_stage.stage_coupon_exprp;
    EXPECT_EQ(b->pb_is_floater, 1);
    ASSERT_EQ(b->pb_n_capfloor_rows, 1);
    EXPECT_EQ(b->pb_capfloor_rows[0].capflr_date, 0);
    EXPECT_DOUBLE_EQ(b->pb_capfloor_rows[0].capflr_ceiling, 999.0);
    EXPECT_DOUBLE_EQ(b->pb_capfloor_rows[0].capflr_floor, 0.0);
    // The reader's record is the deal's own again.
    EXPECT_EQ(d.rest(), "");

    // A block that has a formula keeps it and its limits.
    const EXPR formula = b->pb_stage.stage_coupon_exprp;
    b->pb_capfloor_rows[0].capflr_ceiling = 12.0;
    ASSERT_EQ(d.trapped([&] { cm_mbspool_float_blkcoupon(d.cmop, b); }), 0) << d.msg();
    EXPECT_EQ(b->pb_stage.stage_coupon_exprp, formula);
    EXPECT_DOUBLE_EQ(b->pb_capfloor_rows[0].capflr_ceiling, 12.0);

    free_expr_unlink(b->pb_stage.stage_coupon_exprp);
    b->pb_stage.stage_coupon_exprp = nullptr;
    norvasys_free(b->pb_capfloor_rows, 0, &d.cmop->cmo_sys, nullptr);
    b->pb_capfloor_rows = nullptr;
    b->pb_n_capfloor_rows = 0;
}

} // namespace
