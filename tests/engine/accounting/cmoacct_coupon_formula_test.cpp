// Coupons given by formulas: a stage's COUPON_FORMULA, a formula margin of
// an index coupon, and COUPON_CEILING / COUPON_FLOOR formulas, evaluated in
// deal period 6 (pay date 20200725), where CURMONTH is 6.
//
// Expected values by hand: CURMONTH / 2 + 0.25 = 3.25; DUMMY index (0) x 1
// + CURMONTH x 0.5 = 3.0; a ceiling of CURMONTH caps 9.0 at 6.0; a floor of
// CURMONTH - 2 raises 1.0 to 4.0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "support/formula_deal.h"

namespace {

using testsupport::FormulaDeal;

constexpr int kPer = 6;

struct CouponDeal {
    FormulaDeal deal;
    CMO *cmop = deal.cmop;
    BLOCK b{};
    std::vector<FormulaDeal::Parse> parsed;

    CouponDeal()
    {
        cmop->cmo_curper_anchor_date = 20200225;
        cmop->cmo_curper = kPer;
        cmop->cmo_curdate = 20200725;
        b.pb_blockno = 1;
        b.pb_is_floater = 1;
        b.pb_stage.stage_indexno = STAGE_INDEX_DUMMY;
        b.pb_stage.stage_multiplier = 1.0;
        b.pb_stage.stage_ceiling.exprdbl_value = 9999.0; // no COUPON_CEILING
        b.pb_intdue_per = 3;                             // the interest last worked out in period 3
    }
    ~CouponDeal()
    {
        for (FormulaDeal::Parse &p : parsed) deal.release(p);
    }
    EXPR formula(const std::string &text)
    {
        parsed.push_back(deal.parse(text));
        EXPECT_EQ(parsed.back().jump, 0) << text << ": " << deal.msg();
        return parsed.back().exprp;
    }
};

// The coupon formula's value; the deal's formula context, the coupon flag
// and the block's interest mark are put back; with detection, CURMONTH (a
// read of the period's cash) makes the coupon depend on the collateral.
TEST(FormulaCoupon, CouponFormulaAndItsDependency)
{
    for (int detect : {0, 1}) {
        SCOPED_TRACE(detect);
        CouponDeal d;
        d.b.pb_stage.stage_coupon_exprp = d.formula("CURMONTH / 2 + 0.25");
        d.cmop->cmo_coll_use_marker = 0;
        double c = -1;
        ASSERT_EQ(d.deal.trapped([&] { c = cm_get_coupon_val(d.cmop, &d.b, detect); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(c, 3.25);
        EXPECT_EQ(d.b.pb_intdue_per, 3);
        EXPECT_EQ(d.cmop->cmo_in_coupon_calc, 0);
        EXPECT_EQ(d.cmop->cmo_cpnfml_blkp, nullptr);
        EXPECT_EQ(d.cmop->cmo_cur_subname, nullptr);
        EXPECT_EQ(d.b.pb_coupon_dependency, detect ? 2 : 0);
        EXPECT_EQ(d.cmop->cmo_coll_use_marker, detect ? 2 : 1);
        d.b.pb_stage.stage_coupon_exprp = nullptr;
    }
}

// A stage with COUPON_FIX ignores its formula.
TEST(FormulaCoupon, FixedStageIgnoresTheFormula)
{
    CouponDeal d;
    d.b.pb_stage.stage_coupon_exprp = d.formula("CURMONTH");
    d.b.pb_stage.stage_fixed = 1;
    d.b.pb_stage.stage_fixed_coupon = 4.5;
    double c = -1;
    ASSERT_EQ(d.deal.trapped([&] { c = cm_get_coupon_val(d.cmop, &d.b, 0); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(c, 4.5);
}

// A formula margin: I x multiplier + M with the margin worked out each
// time; its value becomes the stage's stored margin only in a run of the
// first period alone (or while the deal is read).
TEST(FormulaCoupon, MarginFormula)
{
    for (int first_period : {0, 1}) {
        SCOPED_TRACE(first_period);
        CouponDeal d;
        d.b.pb_stage.stage_margin.exprdbl_exprp = d.formula("CURMONTH * 0.5");
        d.b.pb_stage.stage_margin.exprdbl_value = 0.75;
        d.cmop->cmo_first_period_run = (unsigned char)first_period;
        double c = -1;
        ASSERT_EQ(d.deal.trapped([&] { c = cm_get_coupon_val(d.cmop, &d.b, 0); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(c, 3.0);
        EXPECT_DOUBLE_EQ(d.b.pb_stage.stage_margin.exprdbl_value, first_period ? 3.0 : 0.75);
        EXPECT_EQ(d.b.pb_intdue_per, 3);
        d.b.pb_stage.stage_margin.exprdbl_exprp = nullptr;
    }
}

// Ceiling and floor formulas of the stage; the run's cap setting 2 leaves
// the ceiling formula unevaluated (its stored value stays, even in a run of
// the first period alone, which keeps what it evaluates), 3 the floor's.
TEST(FormulaCoupon, CeilingAndFloorFormulas)
{
    struct Row {
        const char *what;
        int setting;
        double coupon, want;
        int capped, floored;
        double stored_ceiling, stored_floor;
    } rows[] = {
        {"ceiling", 0, 9.0, 6.0, 1, 0, 6.0, 4.0},
        {"floor", 0, 1.0, 4.0, 0, 1, 6.0, 4.0},
        {"within both", 0, 5.0, 5.0, 0, 0, 6.0, 4.0},
        {"setting 2: ceiling not evaluated", 2, 9.0, 9.0, 0, 0, 9999.0, 4.0},
        {"setting 3: floor not evaluated", 3, 1.0, 1.0, 0, 0, 6.0, 1e-20},
        {"setting 1: neither", 1, 9.0, 9.0, 0, 0, 9999.0, 1e-20},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CouponDeal d;
        d.b.pb_stage.stage_ceiling.exprdbl_exprp = d.formula("CURMONTH");
        d.b.pb_stage.stage_floor.exprdbl_exprp = d.formula("CURMONTH - 2");
        d.b.pb_stage.stage_floor.exprdbl_value = 1e-20;
        d.cmop->cmo_first_period_run = 1;
        d.cmop->cmo_ignore_capflrs = (unsigned char)r.setting;
        double c = -1;
        ASSERT_EQ(d.deal.trapped([&] { c = proceed_caps(d.cmop, &d.b, 0, 7.0, r.coupon); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(c, r.want);
        EXPECT_EQ(d.b.pb_coupon_capped, r.capped);
        EXPECT_EQ(d.b.pb_coupon_floored, r.floored);
        EXPECT_DOUBLE_EQ(d.b.pb_stage.stage_ceiling.exprdbl_value, r.stored_ceiling);
        EXPECT_DOUBLE_EQ(d.b.pb_stage.stage_floor.exprdbl_value, r.stored_floor);
        EXPECT_EQ(d.b.pb_intdue_per, 3);
        d.b.pb_stage.stage_ceiling.exprdbl_exprp = d.b.pb_stage.stage_floor.exprdbl_exprp = nullptr;
    }
}

} // namespace
