// The optimal coupon of a tranche's period on tests/data/optcoupon/, a twin
// of the thin deal whose tranches A and B have two blocks each: A's of
// 3,000,000 at 5.0 and 1,000,000 at 6.0, B's of 1,000,000 at 5.5 alike but
// for the second block's ACTUAL360 day count; C a plain 3,400,000 at 5.5.
// Every block whole at the update (AS OF 20200601). The answers by the
// deal's asset type, by the period and by the tranche's blocks, the
// current coupon of a tranche without its coupon mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "tests/support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/addl_block.h"

namespace {

using testsupport::clear_addl_inputs;
using testsupport::FixtureDeal;

constexpr double kNone = 9999999.0;
constexpr int kA = 1, kB = 2, kC = 3;

// A's current coupon: its blocks' coupons weighted by their balances at
// the update, (3,000,000 x 5.0 + 1,000,000 x 6.0) / 4,000,000 = 5.25.
constexpr double kCouponA = 5.25;

// The optimal coupon under a trap: the answer, or the message raised.
std::string coupon_of(FixtureDeal &d, int t, int p)
{
    double v = 0;
    if (run_trapped(d.c, [&] { v = cmo_calc_optimal_coupon(d.c, d.h, t, p); }) != 0) return d.msg();
    return std::to_string(v);
}

struct Deal : FixtureDeal {
    Deal() : FixtureDeal("optcoupon", "COUP1") {}
    std::string coupon(int t, int p) { return coupon_of(*this, t, p); }
};

std::string num(double v) { return std::to_string(v); }

TEST(OptimalCoupon, ByAssetTypePeriodAndBlocks)
{
    Deal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const int asset = d.h->qelm_asset_type;
    struct Row {
        int asset, t, p;
        std::string want;
    };
    const Row rows[] = {
        // Asset types without an optimal coupon.
        {5, kC, 3, num(kNone)},
        {11, kC, 3, num(kNone)},
        {30, kC, 3, num(kNone)},
        // Period 0 has none to speak of; a tranche without its coupon
        // mark pays its current coupon in every later period.
        {0, kC, 0, num(0.0)},
        {0, kC, 1, num(5.5)},
        {3, kC, 7, num(5.5)},
        {6, kA, 3, num(kCouponA)},
        {1, kA, 0, num(0.0)},
        // Blocks that do not count their days alike: none for any period.
        {0, kB, 1, num(kNone)},
        {7, kB, 12, num(kNone)},
        {0, kB, 0, num(0.0)}, // period 0 answers before the blocks are asked
        // These asset types read the optimal interest, which the deal
        // was not asked for.
        {2, kC, 3, num(kNone)},
        {10, kC, 3, num(kNone)},
        // The settlement period: blocks anchored by their NEXT dates pay
        // the tranche's current coupon, on every asset type.
        {2, kC, -1, num(5.5)},
        {9, kA, -1, num(kCouponA)},
        {0, kC, -1, num(5.5)},
        {0, kA, -1, num(kCouponA)},
        // Manufactured housing accrues as whole loans do.
        {4, kC, 3, num(5.5)},
        {4, kC, 0, num(0.0)},
        // The host's own flows (-999) stand on tranche 1, A.
        {0, -999, 3, num(kCouponA)},
        {2, -999, 0, num(0.0)},
        // No deal has a primary asset type outside the list.
        {-1, kC, 3, "cmo_calc_optimal_coupon: internal error: asset type -1"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("asset " + std::to_string(r.asset) + " tranche " + std::to_string(r.t) + " period " +
                     std::to_string(r.p));
        d.h->qelm_asset_type = r.asset;
        EXPECT_EQ(d.coupon(r.t, r.p), r.want);
    }
    d.h->qelm_asset_type = 0;
    // A tranche number the deal does not have is refused by the lookup.
    EXPECT_EQ(d.coupon(9, 3).rfind("Bad tranche# 9", 0), 0u) << d.coupon(9, 3);
    // With its coupon mark the tranche's coupon comes from the period's
    // flows; before any statistics there are none.
    TRANCHE *c = d.c->cmo_vtranches[kC];
    c->t_coupon_mark = 1;
    EXPECT_EQ(d.coupon(kC, 3), num(kNone));
    EXPECT_EQ(d.coupon(kC, 0), num(0.0));
    c->t_coupon_mark = 0;
    d.h->qelm_asset_type = asset;
}

// Blocks whose accrual starts differ do not accrue as one either.
TEST(OptimalCoupon, BlocksWithAnotherAccrualStartHaveNone)
{
    Deal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_asset_type = 0;
    BLOCK_REF *e = d.c->cmo_vtranches[kA]->t_block_list;
    ASSERT_NE(e->trblk_next, nullptr);
    BLOCK *second = e->trblk_next->trblk_blkp;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(d.coupon(kA, 2), num(kCouponA));
    const int64_t was = second->pb_accr_start_date;
    second->pb_accr_start_date = was + 1;
    EXPECT_EQ(d.coupon(kA, 2), num(kNone));
    second->pb_accr_start_date = was;
}

// Code 87 after a run and the statistics of a tranche: the coupon of
// period 3, on COUP2 (the thin deal's A, 6,000,000 at 5.5, with a second
// tranche; it runs as the thin deal does): A's current coupon, 5.5.
TEST(OptimalCoupon, CalculatedCouponAfterStatistics)
{
    FixtureDeal d("optcoupon", "COUP2");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_asset_type = 0;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    ASSERT_EQ(qelm_stats(d.h, kA, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
    clear_addl_inputs(b);
    b.inpval_int = 3;
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_CALCULATED_COUPON, kA), 0)
        << (b.retval_errmsg ? b.retval_errmsg : "");
    EXPECT_DOUBLE_EQ(b.retval_dbl, 5.5);
    b.inpval_int = 0;
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_CALCULATED_COUPON, kA), 0)
        << (b.retval_errmsg ? b.retval_errmsg : "");
    EXPECT_DOUBLE_EQ(b.retval_dbl, 0.0);
}

// With its coupon mark A's coupon is the one its flows make: the interest
// of a period over the balance one month back, by 30/360 (30 days of 360):
// the 5.5 it pays, in every period of the run.
TEST(OptimalCoupon, CouponTheFlowsImply)
{
    FixtureDeal d("optcoupon", "COUP2");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.h->qelm_asset_type = 0;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    ASSERT_EQ(qelm_stats(d.h, kA, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    TRANCHE *a = d.c->cmo_vtranches[kA];
    a->t_coupon_mark = 1;
    for (int p : {1, 2, 6, 12}) {
        SCOPED_TRACE(p);
        EXPECT_NEAR(std::stod(coupon_of(d, kA, p)), 5.5, 1e-9);
    }
    a->t_coupon_mark = 0;
}

// Which balance the interest is set against, on A's internal vectors
// replaced by hand-made ones: period 3's interest 300 (optimal interest
// 240), the balance 72,000 and notional 60,000 of period 2, the accrued
// principal 40,000 of period 3. A's 30/360 month annualises by 360 / 30:
// 300 / 72,000 x 12 = 5 %, 300 / 60,000 x 12 = 6 %, 300 / 40,000 x 12 = 9 %,
// 240 / 72,000 x 12 = 4 %.
TEST(OptimalCoupon, DenominatorByAssetAndTypeCode)
{
    FixtureDeal d("optcoupon", "COUP2");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    ASSERT_EQ(qelm_stats(d.h, kA, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    QELM *h = d.h;
    TRANCHE *a = d.c->cmo_vtranches[kA];
    a->t_coupon_mark = 1;
    double interest[8] = {0, 0, 0, 300}, optimal[8] = {0, 0, 0, 240}, accrued[8] = {0, 0, 0, 40000};
    double balance[8] = {0, 0, 72000}, tiny[8] = {0, 0, 0.005}, notional[8] = {0, 0, 60000};
    double *saved[QELM_N_INTERNAL_VECTS];
    std::copy(std::begin(h->qelm_vinternal), std::end(h->qelm_vinternal), saved);
    const int kind_was = h->qelm_vtr_kind[kA];
    const unsigned char opt_was = d.c->cmo_vect_requested[14];
    struct Row {
        int asset, kind;
        double *bal, *notl, *accr;
        bool optimal_selected;
        std::string want;
    };
    const Row rows[] = {
        {0, 0, balance, nullptr, nullptr, false, num(5.0)},
        {0, 0, balance, notional, nullptr, false, num(6.0)},
        {3, 0, balance, notional, accrued, false, num(5.0)}, // asset type 3: the balance
        {0, 3, balance, notional, accrued, false, num(6.0)},
        {0, 3, balance, nullptr, accrued, false, num(5.0)},
        {0, 4, balance, notional, accrued, false, num(9.0)},
        {0, 4, balance, notional, nullptr, false, num(6.0)},
        {0, 4, balance, nullptr, nullptr, false, num(5.0)},
        {0, 0, tiny, nullptr, nullptr, false, num(kNone)},   // below 0.01
        {0, 0, nullptr, nullptr, nullptr, false, num(kNone)}, // no balance at all
        {2, 0, balance, nullptr, nullptr, true, num(4.0)},
        {8, 15, balance, nullptr, nullptr, true, num(4.0)},
        {9, 3, balance, notional, nullptr, true, num(4.8)},
        {10, 4, balance, nullptr, nullptr, true, num(kNone)}, // no optimal coupon of type code 4
        {2, 0, balance, nullptr, nullptr, false, num(kNone)}, // OPTIMALINTEREST not selected
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("asset " + std::to_string(r.asset) + " type code " + std::to_string(r.kind));
        h->qelm_asset_type = r.asset;
        h->qelm_vtr_kind[kA] = r.kind;
        d.c->cmo_vect_requested[14] = r.optimal_selected ? 2 : 0;
        h->qelm_vinternal[1] = interest;
        h->qelm_vinternal[3] = r.bal;
        h->qelm_vinternal[QELM_IV_CODE4 + 7 - 4] = r.accr;
        h->qelm_vinternal[QELM_IV_CODE4 + 8 - 4] = r.notl;
        h->qelm_vinternal[QELM_IV_CODE4 + 14 - 4] = optimal;
        const std::string got = coupon_of(d, kA, 3);
        if (r.want == num(kNone))
            EXPECT_EQ(got, r.want);
        else
            EXPECT_NEAR(std::stod(got), std::stod(r.want), 1e-9) << got;
    }
    // A block paying every three months sets period 3's interest against
    // the balance of period 0, the payment before: 300 / 30,000 over 90
    // days of 360 = 4 %.
    h->qelm_asset_type = 0;
    h->qelm_vtr_kind[kA] = 0;
    double quarter_bal[8] = {30000, 0, 72000};
    h->qelm_vinternal[3] = quarter_bal;
    h->qelm_vinternal[QELM_IV_CODE4 + 8 - 4] = nullptr;
    BLOCK *blk = a->t_block_list->trblk_blkp;
    BLOCK_STAGE *st = blk->pb_curstagep ? blk->pb_curstagep : &blk->pb_stage;
    const uint8_t freq_was = st->stage_freq_mos;
    st->stage_freq_mos = 3;
    EXPECT_NEAR(std::stod(coupon_of(d, kA, 3)), 4.0, 1e-9) << coupon_of(d, kA, 3);
    st->stage_freq_mos = freq_was;
    std::copy(std::begin(saved), std::end(saved), h->qelm_vinternal);
    h->qelm_vtr_kind[kA] = kind_was;
    d.c->cmo_vect_requested[14] = opt_was;
    a->t_coupon_mark = 0;
}

// Code 87 as the host calls it. Row by row: the coupon mark of the tranche
// the answer stands on (set by hand: no deal record carries it yet), the
// period asked (-1 the update's settlement), the answer.
struct CalcRow {
    int mark, p;
    double want;
};

void expect_calculated(FixtureDeal &d, int t, const CalcRow &r)
{
    SCOPED_TRACE("mark " + std::to_string(r.mark) + " period " + std::to_string(r.p));
    d.c->cmo_vtranches[kA]->t_coupon_mark = (unsigned char)r.mark;
    QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
    clear_addl_inputs(b);
    b.inpval_int = r.p;
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_CALCULATED_COUPON, t), 0) << (b.retval_errmsg ? b.retval_errmsg : "");
    if (r.want == kNone)
        EXPECT_EQ(b.retval_dbl, kNone);
    else
        EXPECT_NEAR(b.retval_dbl, r.want, 1e-8);
    d.c->cmo_vtranches[kA]->t_coupon_mark = 0;
}

// The host's own flows priced as tranche -999 stand on tranche 1 (A of
// COUP2, 6,000,000 at 5.5, 30/360): its blocks and dates place them. With
// its coupon mark a period's coupon is the host's interest over the host's
// balance one payment back, x 360 / 30 x 100 (by hand):
//   1: 4,583.33 / 1,000,000.00 = 5.499996
//   2: 4,938.27 /   987,654.32 = 5.999998056
//   3: 4,000.00 /   975,310.00 = 4.921512135
//   4: the balance left after period 3 is 0.004, below 0.01: none.
// Without the mark, and at the settlement (A's blocks anchored by their
// NEXT dates), A's current coupon, 5.5.
TEST(OptimalCoupon, HostFlowsStandOnTrancheOne)
{
    FixtureDeal d("optcoupon", "COUP2");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    ASSERT_EQ(qelm_stats(d.h, kA, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    double principal[5] = {0, 12345.68, 12344.32, 975309.996, 0.004};
    double interest[5] = {0, 4583.33, 4938.27, 4000.00, 0.0};
    double balance[5] = {1000000.00, 987654.32, 975310.00, 0.004, 0.0};
    d.h->qelmt_vprincipal = principal;
    d.h->qelmt_vinterest = interest;
    d.h->qelmt_vbalance = balance;
    d.h->qelmt_vcashflow = nullptr;
    d.h->qelmt_matures = 4;
    ASSERT_EQ(qelm_stats(d.h, -999, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    const CalcRow rows[] = {
        {0, 3, 5.5},      {1, 1, 5.499996}, {1, 2, 5.999998056},
        {1, 3, 4.921512135}, {1, 0, 0.0},   {1, 4, kNone},
        {1, QELMADDLINFO_INPVAL_CALCULATED_COUPON_CDU, 5.5},
    };
    for (const CalcRow &r : rows) expect_calculated(d, -999, r);
}

// A manufactured-housing deal (MH1: COUP2 as a whole-loan deal of
// ASSET_TYPE MANUHOUSE) is answered as whole loans are: after a run and
// A's statistics, period 0 gives 0.0 and a later period A's current coupon,
// 5.5 (its single block's).
TEST(OptimalCoupon, ManufacturedHousingDealAnswersAsWholeLoans)
{
    FixtureDeal d("mhcoupon", "MH1");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    EXPECT_EQ(d.h->qelm_asset_type, 4);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    ASSERT_EQ(qelm_stats(d.h, kA, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    const CalcRow rows[] = {{0, 3, 5.5}, {0, 7, 5.5}, {1, 0, 0.0}, {0, 0, 0.0}};
    for (const CalcRow &r : rows) expect_calculated(d, kA, r);
}

} // namespace
