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
    ShortDeal() : RecordsDeal(2)
    {
        const int rc = load(kTree);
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

} // namespace
