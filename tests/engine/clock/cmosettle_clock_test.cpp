// The block settlement clock beyond the plain block: a block created by a
// later update, a NEXTSTAGE changing the pay day, the deal's settlement
// options, a block whose tranche's
// maturity balance a credit covers, and the index-need period of a block at the deal's current date. A
// monthly deal paying on the 25th; period 1 pays 20050125, so period n pays
// in month n of 2005.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "engine/clock/cmoclock.h"
#include "engine/clock/cmosettle.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"

namespace {

struct MonthlyDeal {
    testsupport::OneRecordDeal deal{"X"};
    CMO *c = deal.cmop;
    MonthlyDeal()
    {
        c->cmo_curper_anchor_date = 20050125;
        c->cmo_clock_anchor_date = 20050125;
        c->cmo_deal_paydd = 25;
        c->cmo_dealclock.dealclock_paydd = 25;
        c->cmo_dealclock.dealclock_payfreq = 1;
        c->cmo_dealclock.dealclock_first_payrule_curper = 1;
        c->cmo_dealclock.dealclock_idx_deal_offset = 1;
        c->cmo_deal_settle_date = 20041215;
    }
};

// A monthly block paying on the 25th from 2005 month first_month, 24 days'
// delay, dated on the 1st of the month before its first pay date.
std::unique_ptr<BLOCK> block(int first_month)
{
    auto blk = std::make_unique<BLOCK>();
    blk->pb_blockno = 3;
    blk->pb_paydd = 25;
    blk->pb_stage.stage_pay_dd = 25;
    blk->pb_stage.stage_freq_mos = 1;
    blk->pb_firstpay_date = 20050025 + 100 * first_month;
    blk->pb_firstpay_curper = first_month;
    blk->pb_dated_date = first_month == 1 ? 20041201 : 20050001 + 100 * (first_month - 1);
    blk->pb_delay_days = 24;
    blk->pb_index_lag = -999;
    return blk;
}

// A block created by the June 2005 update, first paying 20050725: settled
// on 20050610, before June's pay date 20050625, it is entitled from that
// pay date (period 6) instead of from its first (period 7). Without the
// creation mark, or settled on or after 20050625, it is entitled from its
// first pay date. The accrual starts at the dated date 20050601 (the cap:
// its first pay date is not before either pay date).
TEST(BlockSettlement, BlockCreatedByALaterUpdate)
{
    const struct {
        const char *what;
        bool created_late;
        int64_t settle, settle_paydate;
        int entitled_per, accr_days;
    } rows[] = {
        {"created in June, settled before June's pay date", true, 20050610, 20050625, 6, 9},
        {"not created by an update", false, 20050610, 20050625, 7, 9},
        // The first candidate 20050725 is its first pay date; 25 days
        // (30/360) accrued from the dated date 20050601 to 20050626.
        {"created in June, settled after June's pay date", true, 20050626, 20050725, 7, 25},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        MonthlyDeal d;
        auto blk = block(7);
        blk->pb_creation_date = 20050601;
        blk->pb_settle_date = 20050601;
        if (r.created_late) blk->pb_flags |= BLOCK_FLAG_CREATED_LATE;
        d.c->cmo_settle_paydate = r.settle_paydate;
        ASSERT_EQ(d.deal.trapped([&] { cm_clock_block_settle(d.c, blk.get(), r.settle, 0); }), 0) << d.deal.msg();
        EXPECT_EQ(blk->pb_entitled_per, r.entitled_per);
        EXPECT_EQ(blk->pb_accr_start_date, 20050601);
        EXPECT_EQ(blk->pb_settle_accr_days, r.accr_days);
    }
}

// A block paying on the 25th with a NEXTSTAGE from June 2005 that pays on
// the 10th (no delay): the stage in force at each candidate month gives the
// pay date, the accrual start (the previous interest pay date, on the pay
// day of its own month's stage) and the stage left current (the coupon
// date's). Days are 30/360.
TEST(BlockSettlement, NextStageChangesThePayDay)
{
    const struct {
        const char *what;
        int64_t settle, settle_paydate;
        int entitled_per, to_pay_days;
        int64_t accr_start, coupon_date;
        int accr_days;
        bool stage_current;
    } rows[] = {
        // Before the stage: 20050525, accrual from 20050425.
        {"settled in May", 20050505, 20050525, 5, 20, 20050425, 20050525, 10, false},
        // June pays 20050610, before the settlement: July's 20050710,
        // accrued from June's 20050610.
        {"settled in June after its pay date", 20050615, 20050625, 7, 25, 20050610, 20050710, 5, true},
        {"settled in July", 20050705, 20050725, 7, 5, 20050610, 20050710, 25, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        MonthlyDeal d;
        auto blk = block(1);
        blk->pb_delay_days = 0;
        BLOCK_STAGE next{};
        next.stage_start = 20050601;
        next.stage_pay_dd = 10;
        next.stage_freq_mos = 1;
        blk->pb_stage.stage_nextp = &next;
        d.c->cmo_settle_paydate = r.settle_paydate;
        ASSERT_EQ(d.deal.trapped([&] { cm_clock_block_settle(d.c, blk.get(), r.settle, 0); }), 0) << d.deal.msg();
        EXPECT_EQ(blk->pb_entitled_per, r.entitled_per);
        EXPECT_EQ(blk->pb_settle_to_pay_days, r.to_pay_days);
        EXPECT_EQ(blk->pb_accr_start_date, r.accr_start);
        EXPECT_EQ(blk->pb_coupon_date, r.coupon_date);
        EXPECT_EQ(blk->pb_settle_accr_days, r.accr_days);
        EXPECT_EQ(blk->pb_curstagep == &next, r.stage_current);
        blk->pb_stage.stage_nextp = nullptr;
    }
}

// The deal's two settlement options: a block may be entitled before its
// first pay date, and the run that stops at the first pay date after the
// settlement is entitled to that pay date even where the accrual (pay date
// less the 24 days' delay) ends before the settlement.
TEST(BlockSettlement, EntitledEventOptions)
{
    const struct {
        const char *what;
        int first_month;
        bool before_first_ok, stops_at_paydate;
        int64_t settle, settle_paydate;
        int entitled_per;
    } rows[] = {
        // The accrual of 20050625 ends 20050601, after the settlement 20050520.
        {"first pays 20050725", 7, false, false, 20050520, 20050525, 7},
        {"entitled before the first pay date", 7, true, false, 20050520, 20050525, 6},
        // The accrual of 20050125 ends 20050101, before the settlement 20050110.
        {"settled after the accrual end", 1, false, false, 20050110, 20050125, 2},
        {"run stopping at the first pay date", 1, false, true, 20050110, 20050125, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        MonthlyDeal d;
        d.c->cmo_before_first_pay_ok = r.before_first_ok;
        d.c->cmo_settle_stops_at_paydate = r.stops_at_paydate;
        d.c->cmo_settle_paydate = r.settle_paydate;
        auto blk = block(r.first_month);
        ASSERT_EQ(d.deal.trapped([&] { cm_clock_block_settle(d.c, blk.get(), r.settle, 0); }), 0) << d.deal.msg();
        EXPECT_EQ(blk->pb_entitled_per, r.entitled_per);
    }
}

// A block covered by MATURITY_BAL credit gets the period of its tranche's
// stated maturity (20070315: period 27); without a stated maturity the
// settlement is refused, naming the tranche or, without one, the block.
TEST(BlockSettlement, MaturityBalanceCoverNeedsTheStatedMaturity)
{
    MonthlyDeal d;
    TRANCHE tr{};
    snprintf(tr.t_name, sizeof tr.t_name, "A2");
    tr.t_legal_maturity = 20070315;
    auto blk = block(1);
    blk->pb_trp = &tr;
    blk->pb_maturity_flags = 1;
    d.c->cmo_settle_paydate = 20050125;
    ASSERT_EQ(d.deal.trapped([&] { cm_clock_block_settle(d.c, blk.get(), 20050110, 0); }), 0) << d.deal.msg();
    EXPECT_EQ(blk->pb_maturity_curper, 27);

    tr.t_legal_maturity = 0;
    EXPECT_NE(d.deal.trapped([&] { cm_clock_block_settle(d.c, blk.get(), 20050110, 0); }), 0);
    EXPECT_NE(d.deal.msg().find("Tranche stated maturity date missing while covered with MATURITY_BAL credit - A2"),
              std::string::npos)
        << d.deal.msg();

    blk->pb_trp = nullptr;
    EXPECT_NE(d.deal.trapped([&] { cm_clock_block_settle(d.c, blk.get(), 20050110, 0); }), 0);
    EXPECT_NE(d.deal.msg().find("Tranche stated maturity date missing while covered with MATURITY_BAL credit - 3"),
              std::string::npos)
        << d.deal.msg();

    // A block covered only for its maturity write-downs needs none.
    blk->pb_maturity_flags = 2;
    EXPECT_EQ(d.deal.trapped([&] { cm_clock_block_settle(d.c, blk.get(), 20050110, 0); }), 0) << d.deal.msg();
}

// The index-need period at the current date: for every block the period of
// the index-need date of the current date (the accrual start less
// IDX_DEAL_OFFSET - 1 months), a seasoned monthly block too: its coupon of
// 20051025 accrues from 20050901 (54 days earlier, 30/360), period 9, not
// the current period 10. The block's INDEX lag is the look-up's own.
TEST(BlockSettlement, IndexNeedPeriodAtTheCurrentDate)
{
    const struct {
        const char *what;
        int freq, first_month, lag, offset, need_mode;
        int curper;
        int64_t curdate;
        int want;
    } rows[] = {
        {"seasoned monthly block", 1, 1, 0, 1, 0, 10, 20051025, 9},
        // One month before the accrual start: 20050801, period 8.
        {"with IDX_DEAL_OFFSET 2", 1, 1, 0, 2, 0, 10, 20051025, 8},
        {"with an INDEX lag of 3", 1, 1, 3, 1, 0, 10, 20051025, 9},
        {"index-need mode 2", 1, 1, 3, 1, 2, 10, 20051025, 9},
        // The first pay period is not before the current one: the cap at the
        // dated date 20050901 gives period 9.
        {"block first paying now", 1, 10, 0, 1, 0, 10, 20051025, 9},
        // The quarterly block's previous interest pay date before 20051025
        // (period 10, first 1) is 20050725, less 24 days 20050701.
        {"quarterly block", 3, 1, 0, 1, 0, 10, 20051025, 7},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        MonthlyDeal d;
        d.c->cmo_dealclock.dealclock_idx_deal_offset = r.offset;
        d.c->cmo_idx_need_mode = (uint8_t)r.need_mode;
        d.c->cmo_curper = r.curper;
        d.c->cmo_curdate = r.curdate;
        auto blk = block(r.first_month);
        blk->pb_stage.stage_freq_mos = (uint8_t)r.freq;
        if (r.lag) blk->pb_index_lag = 10000 + r.lag;
        int got = 0;
        ASSERT_EQ(d.deal.trapped([&] { got = cm_blk_curdate_to_idx_need_curper(d.c, blk.get()); }), 0)
            << d.deal.msg();
        EXPECT_EQ(got, r.want);
    }
}

} // namespace
