// The booking of a period's shortfalls over a tree read by the TRANCHE and
// CLASS readers: ROOT over SENIOR (A) and SUB (B). Half-cent amounts, the
// interest left unpaid, a loss of interest with the carried interest
// shortfall, principal losses adding up, and the pass over the tree.
#include <gtest/gtest.h>

#include <string>

#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/waterfall/cmorules.h"
#include "support/records_deal.h"

namespace {

std::string tranche(const char *name, const char *type, const char *rest)
{
    return std::string("! TRANCHE \"") + name + "\" " + type + "\n   Block " + rest + "\n";
}

const std::string kTree = tranche("A", "FIX_SEN", "$ 600000 at 5 Delay 24 Next 20200225") +
                          tranche("B", "FIX_MEZ", "$ 100000 at 5 Delay 24 Next 20200225") +
                          "! CLASS \"SENIOR\" WRITEDOWN_BAL PRORATA = \"A\"\n"
                          "! CLASS \"SUB\" WRITEDOWN_BAL PRORATA = \"B\"\n"
                          "! CLASS \"ROOT\" WRITEDOWN_BAL SUBORD = \"SENIOR\" \"SUB\"\n";

constexpr int kIntLoss = 0, kInt = 1, kPrinLoss = 2, kCouponCap = 4;

struct ShortDeal : testsupport::RecordsDeal {
    CLASS *root = nullptr, *senior = nullptr, *sub = nullptr;
    BLOCK *a = nullptr, *b = nullptr;
    explicit ShortDeal(const std::string &tree = kTree) : RecordsDeal(2)
    {
        const int rc = load(tree);
        EXPECT_EQ(rc, 0) << msg();
        if (rc) return;
        senior = get_class_classp_choice(cmop, "SENIOR");
        sub = get_class_classp_choice(cmop, "SUB");
        root = get_class_classp_choice(cmop, "ROOT");
        a = senior->class_vblkp[0], b = sub->class_vblkp[0];
        for (CLASS *c : {root, senior, sub})
            for (int k = 0; k < 12; k++) c->class_shortfalls_payback[k] = 1, c->class_shortfalls_earn_int[k] = 2;
    }
};

TEST(ShortfallBooking, OneBlockByKind)
{
    struct Row {
        const char *what;
        int kind;
        double int_topay, writedown, princ_loss, prev_cur, carried_int;
        double want_cur, want_accum, want_accum_int;
    } rows[] = {
        {"unpaid interest of 0.004 is dropped", kInt, 0.004, 0, 0, 0, 0, 0, 0, 0},
        {"unpaid interest of 12.34 is carried", kInt, 12.34, 0, 0, 0, 0, 12.34, 12.34, 12.34},
        {"a writedown leaves the interest to the loss kind", kInt, 12.34, 100, 0, 0, 0, 0, 0, 0},
        {"loss of interest takes the carried interest shortfall", kIntLoss, 12.34, 100, 0, 0, 50, 12.34, 62.34, 0},
        {"principal losses of the period add up", kPrinLoss, 0, 0, 30, 20, 0, 50, 30, 0},
        {"a coupon-cap shortfall put in before the call", kCouponCap, 0, 0, 0, 7.5, 0, 7.5, 7.5, 0},
        {"a negative coupon-cap shortfall is none", kCouponCap, 0, 0, 0, -7.5, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ShortDeal d;
        ASSERT_NE(d.a, nullptr);
        BLOCK *bp = d.a;
        bp->pb_int_topay = r.int_topay, bp->pb_period_writedown = r.writedown, bp->pb_princ_loss = r.princ_loss;
        bp->pb_cur_shortfall[r.kind] = r.prev_cur;
        bp->pb_accum_shortfall[kInt] = r.carried_int;
        ASSERT_EQ(d.deal.trapped([&] { cm_calc_shortfalls_block(1.0, d.cmop, d.senior, bp, r.kind); }), 0) << d.msg();
        EXPECT_NEAR(bp->pb_cur_shortfall[r.kind], r.want_cur, 1e-9);
        EXPECT_NEAR(bp->pb_accum_shortfall[r.kind], r.kind == kInt ? r.want_accum_int : r.want_accum, 1e-9);
        if (r.kind == kIntLoss) {
            EXPECT_EQ(bp->pb_accum_shortfall[kInt], 0);
        }
        if (r.kind == kInt || r.kind == kIntLoss) {
            EXPECT_EQ(bp->pb_int_topay, r.writedown > 0 && r.kind == kInt ? r.int_topay : 0);
        }
    }
}

TEST(ShortfallBooking, TreePassBooksTheLeaves)
{
    ShortDeal d;
    ASSERT_NE(d.root, nullptr);
    d.a->pb_int_topay = 100;
    d.b->pb_paiddown_flag = 1; // a paid-down block books nothing
    d.b->pb_int_topay = 40;
    ASSERT_EQ(d.deal.trapped([&] { calc_shortfalls_tree(d.cmop, d.root); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(d.a->pb_accum_shortfall[kInt], 100);
    EXPECT_DOUBLE_EQ(d.b->pb_accum_shortfall[kInt], 0);
    EXPECT_DOUBLE_EQ(d.b->pb_int_topay, 40);
}

// A tree whose block A carries the extra block terms and whose class
// SENIOR carries the extra class terms.
std::string tree_with(const std::string &block_terms, const std::string &class_terms = "")
{
    return tranche("A", "FIX_SEN", ("$ 600000 at 5 Delay 24 Next 20200225 " + block_terms).c_str()) +
           tranche("B", "FIX_MEZ", "$ 100000 at 5 Delay 24 Next 20200225") + "! CLASS \"SENIOR\" " + class_terms +
           " WRITEDOWN_BAL PRORATA = \"A\"\n"
           "! CLASS \"SUB\" WRITEDOWN_BAL PRORATA = \"B\"\n"
           "! CLASS \"ROOT\" WRITEDOWN_BAL SUBORD = \"SENIOR\" \"SUB\"\n";
}

// Four periods of block A: at each the carried interest shortfall earns
// interest, then the period's unpaid interest (1,000, nothing, 500,
// nothing) is booked. A shortfall booked in a period is current in the
// next period's interest step and earns from the period after. The coupon
// is 5 % and the period 30 days of 30/360: a RATE shortfall earns 1/240 of
// its carried part a period, at a RATE formula of 6 % 1/200.
TEST(ShortfallInterest, CarriedInterestShortfallOverPeriods)
{
    constexpr int kEarnTrue = 1, kEarnNoAccum = 3;
    struct Row {
        const char *what;
        const char *terms;
        int earn;
        double want_accum[4];    // after each period's booking
        double want_int_due[4];  // interest earned by the INTEREST shortfall in the period
    } rows[] = {
        {"at the block coupon", "", kEarnTrue,
         {1000, 1000, 1000 + 1000 / 240.0 + 500, 1000 + 1000 / 240.0 + 500 + (1000 + 1000 / 240.0) / 240.0},
         {0, 0, 1000 / 240.0, (1000 + 1000 / 240.0) / 240.0}},
        {"at a RATE formula", "SHORTFALL_COMPOUND_RATE INTEREST 6", kEarnTrue,
         {1000, 1000, 1505, 1505 + 1005 / 200.0},
         {0, 0, 5, 1005 / 200.0}},
        {"an AMT formula earns from the first period", "SHORTFALL_COMPOUND INTEREST AMT 25", kEarnTrue,
         {1025, 1050, 1575, 1600},
         {25, 25, 25, 25}},
        {"a RESULT formula below the carried amount lowers it", "SHORTFALL_COMPOUND INTEREST RESULT 1100", kEarnTrue,
         {2100, 1100, 1600, 1100},
         {1100, -1000, 0, -500}},
        {"NO_ACCUM keeps only the latest current shortfall", "SHORTFALL_COMPOUND INTEREST AMT 25", kEarnNoAccum,
         {1000, 1000, 500, 500},
         {0, 0, 0, 0}},
    };
    const double unpaid[4] = {1000, 0, 500, 0};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ShortDeal d(tree_with(r.terms));
        ASSERT_NE(d.a, nullptr);
        d.senior->class_shortfalls_earn_int[kInt] = (uint8_t)r.earn;
        BLOCK *bp = d.a;
        for (int p = 0; p < 4; p++) {
            SCOPED_TRACE(p + 1);
            d.cmop->cmo_curper = p + 1;
            d.cmop->cmo_curdate = 20200325 + 100 * p;
            bp->pb_ndays_accrue_int = 30;
            bp->pb_intshort_int_due = 0;
            ASSERT_EQ(d.deal.trapped([&] { cm_shortfalls_earnint(d.cmop); }), 0) << d.msg();
            EXPECT_NEAR(bp->pb_intshort_int_due, r.want_int_due[p], 1e-9);
            bp->pb_int_topay = unpaid[p];
            ASSERT_EQ(d.deal.trapped([&] { cm_calc_shortfalls_block(1.0, d.cmop, d.senior, bp, kInt); }), 0)
                << d.msg();
            EXPECT_NEAR(bp->pb_accum_shortfall[kInt], r.want_accum[p], 1e-9);
            EXPECT_NEAR(bp->pb_cur_shortfall[kInt], unpaid[p], 1e-9);
        }
    }
}

// A PORTION formula scales the shortfall the class books for the kind.
TEST(ShortfallBooking, PortionFormulaScalesTheBookedShortfall)
{
    ShortDeal d(tree_with("", "SHORTFALL_PAYBACK INTEREST PORTION 0.25;"));
    ASSERT_NE(d.a, nullptr);
    d.senior->class_shortfalls_payback[kInt] = 3; // PORTION, with the formula read
    ASSERT_NE(d.senior->class_portion_exprno[kInt], 0);
    d.a->pb_int_topay = 400;
    ASSERT_EQ(d.deal.trapped([&] { calc_shortfalls_class(d.cmop, d.senior, 0); }), 0) << d.msg();
    EXPECT_DOUBLE_EQ(d.a->pb_cur_shortfall[kInt], 100);
    EXPECT_DOUBLE_EQ(d.a->pb_accum_shortfall[kInt], 100);
}

// Paying back a class's carried shortfall: only the kinds the class pays
// back take any of the amount.
TEST(ShortfallPayback, ReduceClassExpectShortfall)
{
    ShortDeal d;
    ASSERT_NE(d.senior, nullptr);
    struct Row {
        int payback;
        double carried, amount, want_left, want_carried;
    } rows[] = {
        {1, 300, 200, 0, 100},   // TRUE: all of the amount pays back
        {1, 300, 500, 200, 0},   // TRUE: more than carried leaves the rest
        {3, 300, 500, 200, 0},   // PORTION
        {4, 300, 100, 0, 200},   // AS_INTEREST
        {2, 300, 100, 0, 300},   // FALSE: nothing applied, nothing left
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.payback);
        d.senior->class_shortfalls_payback[kInt] = (uint8_t)r.payback;
        d.senior->class_vshortfall_accum[kInt] = r.carried;
        EXPECT_DOUBLE_EQ(reduce_class_expect_shortfall(d.cmop, d.senior, kInt, r.amount), r.want_left);
        EXPECT_DOUBLE_EQ(d.senior->class_vshortfall_accum[kInt], r.want_carried);
    }
}

} // namespace
