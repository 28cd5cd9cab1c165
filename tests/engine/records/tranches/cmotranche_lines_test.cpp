// TRANCHE records and base-file BLOCK records read from deal text: the
// ancient tranche line, block PCT, AT PASS_THRU, floater pairs, the
// zero-balance COUPON_BAL tranche, the deal-level updates of block lines,
// and the old BLOCK record.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/groups/cmoplgrp.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "support/deal_record.h"
#include "support/deal_text.h"
#include "support/records_deal.h"
#include "support/holiday_double.h"
#include "sys/commutil_mem.h"

namespace {

using testsupport::OneRecordDeal;

// A deal read from TRANCHE and BLOCK records, with two index names in its
// environment.
struct LinesDeal : testsupport::RecordsDeal {
    explicit LinesDeal(int category = 0) : RecordsDeal(category)
    {
        CMOENV *envp = cmop->cmo_cmoenvp;
        envp->cmoenv_index_names_cap = 3;
        envp->cmoenv_index_names = (char **)norvasys_sizemalloc_exact(3 * sizeof(char *), &cmop->cmo_sys, nullptr);
        envp->cmoenv_index_names[0] = norvasys_cpymalloc("LIBOR_1MO", &cmop->cmo_sys, nullptr);
        envp->cmoenv_index_names[1] = norvasys_cpymalloc("LIBOR_3MO", &cmop->cmo_sys, nullptr);
        envp->cmoenv_last_indexno = 1;
    }
    void pass_thru_rate(double rate)
    {
        GROUP *gp = nullptr;
        ASSERT_EQ(deal.trapped([&] { gp = cm_setup_group(cmop, 0); }), 0) << msg();
        gp->group_has_pass_thru_rate = 1;
        gp->group_pass_thru_rate = rate;
    }
    BLOCK *block(int n)
    {
        for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next)
            if (bp->pb_blockno == n) return bp;
        return nullptr;
    }
};

const char *const kFloater = "! TRANCHE \"F\"\n"
                             "   Block $ 1000000 at 5.5 Delay 0 Next 20200225 FLOAT\n"
                             "1 * LIBOR_1MO + 0.5\n"
                             "0.5 8.5\n";

TEST(FloaterPair, InverseTakesMultiplierMarginCouponAndCaps)
{
    LinesDeal d;
    d.pass_thru_rate(6);
    ASSERT_EQ(d.load(std::string(kFloater) + "! TRANCHE \"INV\"\n   Block $ 500000 at 7 FLOAT PAIR \"F\"\n"), 0) << d.msg();
    const BLOCK *b1 = d.block(2), *b2 = d.block(1);
    // A1 = -b2*A2/b1 = -1,000,000 / 500,000 = -2;
    // M1 = ((b1 + b2)*P - b2*M2)/b1 = (9,000,000 - 500,000) / 500,000 = 17.
    EXPECT_DOUBLE_EQ(b1->pb_stage.stage_multiplier, -2.0);
    EXPECT_DOUBLE_EQ(b1->pb_stage.stage_margin.exprdbl_value, 17.0);
    EXPECT_DOUBLE_EQ(b1->pb_orig_coupon, 7.0); // (5.5 - 0.5) * -2 + 17
    EXPECT_EQ(b1->pb_is_floater, 1);
    EXPECT_EQ(b1->pb_stage.stage_indexno, 0);
    ASSERT_EQ(b1->pb_n_capfloor_rows, 1);
    EXPECT_DOUBLE_EQ(b1->pb_capfloor_rows[0].capflr_floor, 1.0);    // at B2's cap 8.5
    EXPECT_DOUBLE_EQ(b1->pb_capfloor_rows[0].capflr_ceiling, 17.0); // at B2's floor 0.5
    // For every index value the pair pays the pass-through rate on the sum.
    for (double x = 0; x <= 8; x += 0.25) {
        const double c2 = b2->pb_stage.stage_multiplier * x + b2->pb_stage.stage_margin.exprdbl_value;
        const double c1 = b1->pb_stage.stage_multiplier * x + b1->pb_stage.stage_margin.exprdbl_value;
        EXPECT_NEAR(500000 * c1 + 1000000 * c2, 1500000 * 6.0, 1e-6) << x;
    }
}

TEST(FloaterPair, Refusals)
{
    struct Row {
        std::string deal;
        double rate; // 0: no pass-through rate
        const char *msg;
    } rows[] = {
        {std::string(kFloater) + "! TRANCHE \"INV\"\n   Block $ 500000 at 6 FLOAT PAIR \"F\"\n", 6,
         "Expecting original coupon  AT 7.000000 as result of  -2.000000 * LIBOR_1MO + 17.000000  calc for block \"INV\""},
        {std::string(kFloater) + "! TRANCHE \"INV\"\n   Block $ 500000 at 7 FLOAT PAIR \"F\"\n", 0,
         "! PASS_THRU_RATE needed for floater/inv pair calc (0)"},
        {std::string(kFloater) + "! TRANCHE \"INV\"\n   Block $ 0 at 7 FLOAT PAIR \"F\"\n", 6,
         "Can't calc floater pair. Block \"INV\" has $0 orig balance"},
        {"! TRANCHE \"F\"\n   Block $ 1000000 at 5.5 Delay 0 Next 20200225 FLOAT\n0 * LIBOR_1MO + 5.5\n0.5 8.5\n"
         "! TRANCHE \"INV\"\n   Block $ 500000 at 7 FLOAT PAIR \"F\"\n",
         6, "Paired block \"F\" has COUPON_MULTIPLIER 0"},
        {"! TRANCHE \"F\"\n   Block $ 1000000 at 5.5 Delay 0 Next 20200225\n"
         "! TRANCHE \"INV\"\n   Block $ 500000 at 7 FLOAT PAIR \"F\"\n",
         6, "Paired block \"F\" must refer to the block with explicit coupon Ax+B with explicit floor-cap"},
        // A1 = -10, M1 = (1,100,000 * 6 - 500,000) / 100,000 = 61; B1's floor at
        // B2's cap 8.5 is (8.5 - 0.5) * -10 + 61 = -19.
        {std::string(kFloater) + "! TRANCHE \"INV\"\n   Block $ 100000 at 11 FLOAT PAIR \"F\"\n", 6,
         "Calc floor of -19.000000%  and cap of 61.000000% as result of  -10.000000 * LIBOR_1MO + 61.000000  calc.  "
         "Check block \"F\""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        LinesDeal d;
        if (r.rate > 0) d.pass_thru_rate(r.rate);
        EXPECT_NE(d.load(r.deal), 0);
        EXPECT_EQ(d.msg().rfind(r.msg, 0), 0u) << d.msg();
    }
}

// The balance and coupon of a block line: what no block can hold is
// refused with the block's number; a block of no balance keeps no factor
// unless it follows another balance (a notional block keeps factor 1).
TEST(BlockLines, BalanceAndCouponRanges)
{
    const std::string b = "! TRANCHE \"B\"\n   Block $ 2000000 at 5 Delay 24 Next 20200225\n";
    struct Row {
        std::string line; // block 2, after B's block
        const char *msg;  // "" loads
        double factor;    // block 2's factor when it loads
    } rows[] = {
        {"Block $ -1 at 5", "Incorrect syntax at \"-1\". Illegal negative number", 0},
        {"Block PCT -50 at 1 NOTIONAL WITH TRANCHE \"B\"", "Incorrect syntax at \"-50\". Illegal negative number", 0},
        {"Block $ 1E15 at 5", "Block 2 balance (1000000000000000.00) exceeds the largest balance (1000000000000000)", 0},
        {"Block $ 999999999999999 at 5", "", 1.0},
        {"Block $ 100 at 1000000", "Block 2 coupon (1000000.000000) exceeds the largest coupon (1000000)", 0},
        {"Block $ 100 at -1000000", "Block 2 coupon (-1000000.000000) exceeds the largest coupon (1000000)", 0},
        {"Block $ 100 at 999999", "", 1.0},
        {"Block $ 100 at -0.25", "", 1.0}, // a negative rate is a rate
        {"Block $ 0 at 5", "", 0.0},
        {"Block $ 0.0004 at 5", "", 0.0},
        {"Block $ 0.0005 at 5", "", 1.0},
        {"Block $ 0 at 1 NOTIONAL WITH TRANCHE \"B\"", "", 1.0},
        {"Block $ 0 at 4 NOTIONAL COUPON_BAL WITH TRANCHE \"B\"", "", 1.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        LinesDeal d;
        const int rc = d.load(b + "! TRANCHE \"X\"\n   " + r.line + "\n");
        if (*r.msg) {
            std::string record = r.line; // the message shows the record as read, upper case
            for (char &c : record) c = (char)toupper((unsigned char)c);
            EXPECT_NE(rc, 0);
            EXPECT_EQ(d.msg(), std::string(r.msg) + "\n\nParsing data:\n   " + record + "\n\n");
            continue;
        }
        ASSERT_EQ(rc, 0) << d.msg();
        ASSERT_NE(d.block(2), nullptr);
        EXPECT_EQ(d.block(2)->pb_factor, r.factor);
        EXPECT_EQ(d.block(2)->pb_prev_factor, r.factor);
    }
}

TEST(BlockLines, PctPassThruAndTheZeroBalanceCouponBalTranche)
{
    LinesDeal d;
    d.pass_thru_rate(6.25);
    ASSERT_EQ(d.load("! TRANCHE \"B\"\n   Block $ 2000000 at 5 Delay 24 Next 20200225\n"
                     "! TRANCHE \"IO\"\n   Block PCT 50 at 1 NOTIONAL WITH TRANCHE \"B\"\n"
                     "! TRANCHE \"P\"\n   Block $ 100 AT PASS_THRU\n"
                     "! TRANCHE \"C\"\n   Block $ 0 at 4 NOTIONAL COUPON_BAL WITH TRANCHE \"B\"\n"),
              0)
        << d.msg();
    EXPECT_EQ(d.block(2)->pb_origbal, 1000000.0); // 50% of B's 2,000,000
    EXPECT_EQ(d.block(2)->pb_balance, 1000000.0);
    EXPECT_EQ(d.block(3)->pb_orig_coupon, 6.25);
    const BLOCK *c = d.block(4);
    EXPECT_EQ(c->pb_origbal, 2000000.0); // the coupon balance it follows
    EXPECT_EQ(c->pb_notional_kind, 2);
    EXPECT_EQ(c->pb_coupon_bal_notional_kind, 0);
    EXPECT_EQ(c->pb_flags & 1, 1);
    EXPECT_EQ(d.cmop->cmo_first_trp->t_next->t_next->t_next->t_next->t_blk_flags & 1, 1);
    EXPECT_EQ(c->pb_factor, 1.0);
}

TEST(BlockLines, PctAndPassThruErrors)
{
    const std::string b = "! TRANCHE \"B\"\n   Block $ 2000000 at 5 Delay 24 Next 20200225\n";
    struct Row {
        std::string lines;
        const char *msg;
    } rows[] = {
        {"   Block PCT 50 at 1\n", "Block PCT must be used with NOTIONAL WITH"},
        {"   Block PCT 50 at 1 NOTIONAL COUPON_BAL WITH TRANCHE \"B\"\n",
         "Can't use BLOCK PCT with NOTIONAL COUPON_BAL. Use WITH"},
        {"   Block $ 100 AT PASS_THRU\n", "! PASS_THRU_RATE needed for  Block AT PASS_THRU (0)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        LinesDeal d;
        EXPECT_NE(d.load(b + "! TRANCHE \"X\"\n" + r.lines), 0);
        EXPECT_EQ(d.msg().rfind(r.msg, 0), 0u) << d.msg();
    }
}

TEST(BlockLines, DealLevelUpdates)
{
    LinesDeal d(2); // whole loan: the types mark seniority
    testsupport::use_test_holidays(d.cmop);
    d.cmop->cmo_selected_blockno = 2;
    ASSERT_EQ(d.load("! TRANCHE \"A\" SUGGESTED_DISC_MARGIN_INDEX LIBOR_3MO FIX_SEN\n   Block $ 100 at 5 Delay 24 BUSINESS_DAY FOLLOWING Next 20200325 "
                     "DAYCOUNT ACTUAL360\n"
                     "! TRANCHE \"M\" FIX_MEZ\n   Block $ 100 at 4.5 Next 20200225 EVAL_COUPON_WITH_CF\n"
                     "! TRANCHE \"X\" FIX_SEN_XRS_PO\n   Block $ 100 at 0\n"),
              0)
        << d.msg();
    EXPECT_EQ(d.cmop->cmo_selected_trancheno, 2);
    EXPECT_EQ(d.cmop->cmo_first_block_paydate, 20200225); // the earlier of the two NEXT dates
    EXPECT_NE(d.cmop->cmo_eval_coupon_with_cf, 0);
    EXPECT_EQ(d.cmop->cmo_dealclock.dealclock_payfreq, 1);
    GROUP *g0 = d.cmop->cmo_vgroupp[0];
    ASSERT_NE(g0, nullptr);
    EXPECT_EQ(g0->group_has_pending_ptr, 1); // the subordinate fixed block's coupon
    EXPECT_EQ(g0->group_pending_ptr, 4.5);
    EXPECT_EQ(g0->group_n_xrs, -999); // the strip block needs default strips
    EXPECT_EQ(d.cmop->cmo_xrs_flags & 2, 2);
    // The interest day count is the block's own copy; the business-day
    // method is that of the rule written after DELAY.
    const BLOCK *a = d.block(1);
    ASSERT_NE(a->pb_int_daycountp, nullptr);
    EXPECT_NE(a->pb_int_daycountp, a->pb_stage.stage_daycountp);
    EXPECT_EQ(a->pb_daycount_bday, 1); // FOLLOWING
    EXPECT_EQ(d.block(2)->pb_daycount_bday, 0);
    // The discount-margin index is used by a formula, under the delay kind
    // of the tranche's last block.
    INDEX_INFO *infop = nullptr;
    INDEX_HIST *histp = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { infop = cm_set_index_used2(d.cmop, 1, "RDELAY", nullptr, 0, 0, &histp); }), 0);
    EXPECT_EQ(infop->cmi_referenced_by_flag & 2, 2);
    ASSERT_NE(histp, nullptr);
    EXPECT_EQ(histp->cmih_use & 2, 2);
}

TEST(TrancheRecord, AncientLineWithTheNameOnTheNextLine)
{
    LinesDeal d;
    ASSERT_EQ(d.load("! TRANCHE 1 PAYDOWN_TOLERANCE 2 PAID_DOWN_WHEN (0)\nOLD\n   Block $ 100 at 5 Delay 24 Next 20200225\n"
                     "! TRANCHE 2 PAID_DOWN_WHEN (1)\nR\n   Block $ 50 at 5\n"),
              0)
        << d.msg();
    EXPECT_EQ(d.cmop->cmo_ntranches, 1);
    TRANCHE *r = d.cmop->cmo_first_trp, *old = r->t_next;
    EXPECT_STREQ(r->t_name, "R");
    EXPECT_EQ(d.cmop->cmo_resid_declared, 1);
    EXPECT_STREQ(old->t_name, "OLD");
    EXPECT_EQ(old->t_paydown_tolerance, 2.0);
    EXPECT_EQ(old->t_next, nullptr); // the second record became the residual's
    ASSERT_NE(r->t_block_list, nullptr);
    EXPECT_EQ(r->t_block_list->trblk_blkp->pb_origbal, 50.0);
}

// A floating block of the base file reads its coupon for its tranche when
// the deal resolves index forecasts by deal (index mode 2); otherwise for no
// tranche. The tranche then reaches the index use, whose resolution by deal
// and name is the one that asks for the tranche.
TEST(BaseFileBlock, FloaterCouponIsReadForItsTrancheInIndexModeTwo)
{
    const std::string records = "! TRANCHE \"A\"\n 20200101\n 1\n 24\n 1 100 100\n 99\n"
                                "! BLOCK 1\n 6.5\n 1000000\n 1\n F\n1 * LIBOR_1MO + 0.5\n0.5 8.5\n M\n M\n 0\n 24\n"
                                " 20200101\n 20200225\n 20200225\n 0 0\n";
    for (int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        LinesDeal d;
        d.cmop->cmo_idx_mode = (unsigned char)mode;
        d.cmop->cmo_index_forecast_resolution = 2;
        const int code = d.load(records);
        if (mode == 2) {
            // The forecast is resolved by deal and tranche name: LIBOR_1MO
            // gets the resolution name "<deal>:A".
            ASSERT_EQ(code, 0) << d.msg();
            const INDEX_INFO *ip = cm_deal_index_info(d.cmop, 0);
            ASSERT_NE(ip, nullptr);
            const std::string want = std::string(d.cmop->cmo_dealname) + ":A";
            bool found = false;
            for (const INDEX_FCAST_SUBNAME *fp = ip->cmi_resolved_subnamep; fp; fp = fp->ifs_next)
                found = found || want == fp->ifs_name;
            EXPECT_TRUE(found) << want;
        } else {
            ASSERT_EQ(code, 0) << d.msg();
            const BLOCK *b = d.block(1);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->pb_is_floater, 1);
            EXPECT_EQ(b->pb_stage.stage_multiplier, 1.0);
            EXPECT_EQ(b->pb_stage.stage_margin.exprdbl_value, 0.5);
        }
    }
}

TEST(BaseFileBlock, OneValuePerLine)
{
    LinesDeal d;
    ASSERT_EQ(d.load("! TRANCHE \"A\"\n 20200101\n 1\n 24\n 1 100 100\n 2 60 100\n 99\n"
                     "! BLOCK 1 COLLECTION\n 6.5\n 1000000\n 0.9\n C\n Q\n M\n 0\n 24\n 20200101\n 20200425\n 20200425\n 0 0\n"
                     "! BLOCK 2\n 5\n 0\n 1\n C\n M\n M\n 0\n 0\n 20200101\n 20200225\n 20200225\n"),
              0)
        << d.msg();
    const BLOCK *b = d.block(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->pb_collection, 1);
    EXPECT_EQ(b->pb_orig_coupon, 6.5);
    EXPECT_EQ(b->pb_origbal, 1000000.0);
    EXPECT_EQ(b->pb_factor, 0.9);
    EXPECT_EQ(b->pb_balance, 900000.0);
    EXPECT_EQ(b->pb_stage.stage_freq_mos, 3);
    EXPECT_EQ(b->pb_delay_days, 24);
    EXPECT_EQ(b->pb_dated_date, 20200101);
    EXPECT_EQ(b->pb_stage.stage_next_date, 20200425);
    // Quarterly, and 24 days back from 25 April on 30/360 is 1 April: 3.
    EXPECT_EQ(b->pb_lag_months, 3);
    EXPECT_EQ(b->pb_trp, d.cmop->cmo_first_trp->t_next);
    EXPECT_EQ(d.cmop->cmo_not_at_factor1_blockno, 1);
    EXPECT_EQ(d.cmop->cmo_has_slower_blocks, 1);
    const BLOCK *b2 = d.block(2);
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(b2->pb_factor, 0.0); // no original balance: no factor
    EXPECT_EQ(d.cmop->cmo_first_block_paydate, 20200225);
    EXPECT_EQ(d.cmop->cmo_min_pay_interval, 1);

    LinesDeal e;
    EXPECT_NE(e.load("! BLOCK 3\n5\n"), 0);
    EXPECT_EQ(e.msg().rfind("Block # is out of sequence", 0), 0u) << e.msg();
}

} // namespace

namespace {

// A tranche without PAID_DOWN_WHEN takes the deal's default condition as a
// link: released with the deal's settings, not with the tranche, and
// replaced by a PAID_DOWN_WHEN of a later REPLACE record without a message.
TEST(TrancheRecord, DefaultPaidDownWhenIsLinked)
{
    LinesDeal d;
    d.deal.collect();
    ASSERT_EQ(d.deal.trapped([&] { d.cmop->cmo_tranche_paid_down_when = cm_pars_expr_str(d.cmop, "(1)"); }), 0);
    ASSERT_EQ(d.load("! TRANCHE \"A\"\n   Block $ 100 at 5 Delay 24 Next 20200225\n"
                     "! TRANCHE \"B\" PAID_DOWN_WHEN (0)\n   Block $ 100 at 5\n"),
              0)
        << d.msg();
    TRANCHE *a = d.cmop->cmo_first_trp->t_next, *b = a->t_next;
    EXPECT_EQ(a->t_paid_down_when_exprp, d.cmop->cmo_tranche_paid_down_when);
    EXPECT_EQ(a->t_paid_down_when_linked, 1);
    EXPECT_EQ(d.block(1)->pb_paid_down_when_exprp, d.cmop->cmo_tranche_paid_down_when);
    EXPECT_NE(b->t_paid_down_when_exprp, d.cmop->cmo_tranche_paid_down_when);
    EXPECT_EQ(b->t_paid_down_when_linked, 0);
    ASSERT_EQ(d.load("! TRANCHE REPLACE \"A\" PAID_DOWN_WHEN (0)\n   Block $ 100 at 5 Delay 24 Next 20200225\n"), 0)
        << d.msg();
    EXPECT_NE(a->t_paid_down_when_exprp, d.cmop->cmo_tranche_paid_down_when);
    EXPECT_EQ(a->t_paid_down_when_linked, 0);
    EXPECT_TRUE(d.deal.messages.empty()) << d.deal.messages.front();
}

} // namespace
