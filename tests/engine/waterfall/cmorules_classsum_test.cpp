// Class sums of block fields over a tree read by the TRANCHE and CLASS
// readers: ROOT over SENIOR (A1, A2) and SUB (B, B2). Fractions, paid-down
// blocks, blocks that do not count and the fields summed.
#include <gtest/gtest.h>

#include <string>

#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "support/records_deal.h"

namespace {

std::string tranche(const char *name, const char *type, const char *rest)
{
    return std::string("! TRANCHE \"") + name + "\" " + type + "\n   Block " + rest + "\n";
}

const std::string kTree = tranche("A1", "FIX_SEN", "$ 600000 at 5 Delay 24 Next 20200225") +
                          tranche("A2", "FIX_SEN", "$ 400000 at 5 Delay 24 Next 20200225") +
                          tranche("B", "FIX_MEZ", "$ 100000 at 5 Delay 24 Next 20200225") +
                          tranche("B2", "FIX_MEZ", "$ 20000 at 5 Delay 24 Next 20200225") +
                          "! CLASS \"SENIOR\" WRITEDOWN_BAL PRORATA = \"A1\" \"A2\"\n"
                          "! CLASS \"SUB\" WRITEDOWN_BAL PRORATA = \"B\" \"B2\"\n"
                          "! CLASS \"ROOT\" WRITEDOWN_BAL SUBORD = \"SENIOR\" \"SUB\"\n";

struct SumDeal : testsupport::RecordsDeal {
    CLASS *root = nullptr, *senior = nullptr, *sub = nullptr;
    BLOCK *a1 = nullptr, *a2 = nullptr, *b = nullptr, *b2 = nullptr;
    SumDeal() : RecordsDeal(2)
    {
        const int rc = load(kTree);
        EXPECT_EQ(rc, 0) << msg();
        if (rc) return;
        senior = get_class_classp_choice(cmop, "SENIOR");
        sub = get_class_classp_choice(cmop, "SUB");
        root = get_class_classp_choice(cmop, "ROOT");
        a1 = senior->class_vblkp[0], a2 = senior->class_vblkp[1];
        b = sub->class_vblkp[0], b2 = sub->class_vblkp[1];
        struct Row {
            BLOCK *blk;
            double bal, prin, intpaid, intdue;
        } rows[] = {{a1, 500000, 1000, 2000, 2100},
                    {a2, 300000, 300, 1500, 1500},
                    {b, 90000, 40, 400, 450},
                    {b2, 15000, 7, 60, 60}};
        for (const Row &r : rows)
            r.blk->pb_balance = r.bal, r.blk->pb_prin_paid = r.prin, r.blk->pb_int_paid = r.intpaid,
            r.blk->pb_intdue = r.intdue;
    }
};

TEST(ClassSum, FieldsOverTheClassBlocks)
{
    SumDeal d;
    ASSERT_NE(d.root, nullptr);
    ASSERT_EQ(d.root->class_nblocks, 4);
    struct Row {
        const char *what;
        CLASS *c;
        int field;
        double want;
    } rows[] = {
        {"SENIOR balance", d.senior, CM_BLKSUM_BBAL, 800000},
        {"SENIOR principal", d.senior, CM_BLKSUM_PRINCPMT, 1300},
        {"SUB interest paid", d.sub, CM_BLKSUM_INTPMT, 460},
        {"SUB interest due", d.sub, CM_BLKSUM_OPTIMAL_INTPMT, 510},
        {"ROOT principal: every block below it", d.root, CM_BLKSUM_PRINCPMT, 1347},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_DOUBLE_EQ(cm_class_sum_blks2(d.cmop, r.c, r.field, 0), r.want);
    }
}

TEST(ClassSum, FractionsPaidDownAndBlocksThatDoNotCount)
{
    SumDeal d;
    ASSERT_NE(d.senior, nullptr);
    double frac[2] = {0.5, 0.25};
    d.senior->class_vmember_pct = frac;
    // 1000 x 0.5 + 300 x 0.25
    EXPECT_DOUBLE_EQ(cm_class_sum_blks2(d.cmop, d.senior, CM_BLKSUM_PRINCPMT, 0), 575);
    d.a2->pb_paiddown_flag = 1;
    EXPECT_DOUBLE_EQ(cm_class_sum_blks2(d.cmop, d.senior, CM_BLKSUM_PRINCPMT, 1), 500);
    EXPECT_DOUBLE_EQ(cm_class_sum_blks2(d.cmop, d.senior, CM_BLKSUM_PRINCPMT, 0), 575);
    d.senior->class_vmember_pct = nullptr;
    // A block of a pseudo tranche does not count; one of an exchange tranche does.
    const unsigned char decl = d.b2->pb_counts_for_support;
    d.b2->pb_counts_for_support = TRANCHE_DECL_PSEUDO;
    EXPECT_DOUBLE_EQ(cm_class_sum_blks2(d.cmop, d.sub, CM_BLKSUM_PRINCPMT, 0), 40);
    const uint8_t kind = d.b2->pb_tranche_kind;
    d.b2->pb_tranche_kind = TRANCHE_KIND_EXCHANGE;
    EXPECT_DOUBLE_EQ(cm_class_sum_blks2(d.cmop, d.sub, CM_BLKSUM_PRINCPMT, 0), 47);
    d.b2->pb_tranche_kind = kind, d.b2->pb_counts_for_support = decl;
    // No class, or a class without blocks, sums to nothing.
    EXPECT_EQ(cm_class_sum_blks2(d.cmop, nullptr, CM_BLKSUM_PRINCPMT, 0), 0);
    BLOCK **blocks = d.sub->class_vblkp;
    d.sub->class_vblkp = nullptr;
    EXPECT_EQ(cm_class_sum_blks2(d.cmop, d.sub, CM_BLKSUM_PRINCPMT, 0), 0);
    d.sub->class_vblkp = blocks;
}

// The further block amounts a class sums (numbered as the block functions
// that read them), and a field that is no block amount, which is refused.
TEST(ClassSum, FurtherBlockAmountsAndAFieldNotSummedIsRefused)
{
    SumDeal d;
    ASSERT_NE(d.senior, nullptr);
    d.a1->pb_start_bal = 510000, d.a2->pb_start_bal = 305000;
    d.a1->pb_accum_shortfall[SF_INTEREST] = 12, d.a2->pb_accum_shortfall[SF_INTEREST] = 3;
    d.a1->pb_prepaypen_paid = 25, d.a2->pb_prepaypen_paid = 5;
    d.a1->pb_intshort_payback = 4, d.a2->pb_intshort_payback = 1;
    struct Row {
        const char *what;
        int field;
        double want;
    } rows[] = {
        {"original balance: 600,000 + 400,000", CM_BLKSUM_ORIG_BBAL, 1000000},
        {"balance at the start of the period", CM_BLKSUM_PREV_BBAL, 815000},
        {"carried interest shortfall", CM_BLKSUM_INTSHORT_ACCUM, 15},
        {"prepayment penalties paid", CM_BLKSUM_PREPAYPENALTY_PMT, 30},
        {"interest shortfall paid back", CM_BLKSUM_INTSHORT_PAYBACK, 5},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        double v = -1;
        ASSERT_EQ(d.deal.trapped([&] { v = cm_class_sum_blks2(d.cmop, d.senior, r.field, 0); }), 0) << d.msg();
        EXPECT_DOUBLE_EQ(v, r.want);
    }
    // The coupon (field 15) is computed by its block function, not kept.
    EXPECT_NE(d.deal.trapped([&] { cm_class_sum_blks2(d.cmop, d.senior, 15, 0); }), 0);
    EXPECT_NE(d.msg().find("CM_CLASS_SUM_BLKS2: block field 15 is not a block amount"), std::string::npos) << d.msg();
}

// A class's INTSHORT_COMPOUND expectation: the interest its blocks earn on
// their interest shortfall, over the blocks it pays and by their shares in
// it, less what it paid of it, at most its interest shortfall. By hand:
// SUB pays B at 0.5 and B2 at 0.25, 40 x 0.5 + 8 x 0.25 = 22, less 2 paid
// = 20 (every block at 1 would give 46); without B2 counting, 20 - 2 = 18;
// under a shortfall of 15, 15.
TEST(ClassSum, CompoundInterestExpectedOverThePaidBlocksByShare)
{
    SumDeal d;
    ASSERT_NE(d.sub, nullptr);
    d.b->pb_intshort_int_due = 40, d.b2->pb_intshort_int_due = 8;
    double frac[2] = {0.5, 0.25};
    d.sub->class_vmember_pct = frac;
    d.sub->class_intshort_paid = 2;
    d.sub->class_shortfalls_payback[SF_INTEREST] = 1; /* TRUE */
    struct Row {
        const char *what;
        double shortfall;
        bool b2_counts;
        double want;
    } rows[] = {{"both blocks", 1000, true, 20}, {"B2 not paid by the class", 1000, false, 18}, {"capped", 15, true, 15}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        d.sub->class_vshortfall_accum[SF_INTEREST] = r.shortfall;
        const unsigned char decl = d.b2->pb_counts_for_support;
        if (!r.b2_counts) d.b2->pb_counts_for_support = TRANCHE_DECL_PSEUDO;
        double v = -1;
        ASSERT_EQ(d.deal.trapped([&] { v = get_class_expect_pmt_prp(d.cmop, d.sub, PW_INTSHORT_COMPOUND, nullptr); }), 0)
            << d.msg();
        EXPECT_DOUBLE_EQ(v, r.want);
        d.b2->pb_counts_for_support = decl;
    }
    d.sub->class_vmember_pct = nullptr;
}

} // namespace
