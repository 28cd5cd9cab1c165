// Business-day rules of the block clock on the test centre's calendar
// (tests/data/calendar/HOL_TESTC.IDL: 20240101, 20240704 and 20241225; the
// soft holiday 20240527 is not loaded). Weekdays from Python's datetime:
// 20240630 Sun, 20240628 Fri, 20240831 Sat, 20240830 Fri, 20240902 Mon,
// 20231229 Fri, 20240229 Thu, 20240530 Thu, 20240730 Tue, 20240701 Mon.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/clock/cmoclock.h"
#include "engine/clock/cmosettle.h"
#include "engine/accounting/cmoacct_settle.h"
#include "engine/lang/cmopars.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmobdcenter.h"
#include "sys/commutil_mem.h"
#include "support/deal_record.h"

namespace {

struct CentreDeal {
    testsupport::OneRecordDeal deal{"X"};
    CMO *c = deal.cmop;
    BDCENTER centre{};
    std::string fname = std::string(TEST_DATA_DIR) + "/calendar/HOL_TESTC.IDL";
    CentreDeal()
    {
        centre.bdcenter_hol_fname = fname.data();
        char msg[CMO_HOL_MSG_SIZE] = "";
        EXPECT_EQ(cm_pars_hol_idl_file(c, &centre, msg), 0) << msg;
        EXPECT_EQ(centre.bdcenter_nholidays, 3);
        // A monthly deal paying on the 25th from 20240125.
        c->cmo_curper_anchor_date = 20240125;
        c->cmo_clock_anchor_date = 20240125;
        c->cmo_deal_paydd = 25;
        c->cmo_dealclock.dealclock_paydd = 25;
        c->cmo_dealclock.dealclock_payfreq = 1;
        c->cmo_dealclock.dealclock_first_payrule_curper = 1;
        c->cmo_deal_settle_date = 20240101;
    }
    ~CentreDeal()
    {
        norvasys_free(centre.bdcenter_holidays, 0, &c->cmo_sys, nullptr);
        centre.bdcenter_hol_fname = nullptr;
    }
    BUSINESSDAY rule(int method)
    {
        BUSINESSDAY bd;
        memset(&bd, 0, sizeof bd);
        bd.bday_method = (signed char)method;
        bd.bday_bdcp = &centre;
        return bd;
    }
};

// A monthly block paying on the 30th from 20240130, dated 20240101.
std::unique_ptr<BLOCK> block_on(int dd, BUSINESSDAY *payp)
{
    auto blk = std::make_unique<BLOCK>();
    blk->pb_blockno = 1;
    blk->pb_paydd = (uint8_t)dd;
    blk->pb_stage.stage_pay_dd = (uint8_t)dd;
    blk->pb_stage.stage_freq_mos = 1;
    blk->pb_stage.stage_businessdayp = payp;
    blk->pb_firstpay_date = 20240100 + dd;
    blk->pb_firstpay_curper = 1;
    blk->pb_dated_date = 20240101;
    return blk;
}

TEST(BlockBusinessDays, PayDatesOverMonthEndsAndHolidays)
{
    CentreDeal d;
    const struct {
        int method, dd;
        int64_t date, want;
    } rows[] = {
        {BDAY_FOLLOWING, 30, 20240615, 20240701},  // Sunday into July
        {BDAY_MFOLLOWING, 30, 20240615, 20240628}, // but not out of June
        {BDAY_PRECEDING, 30, 20240615, 20240628},
        {BDAY_MFEOM, 15, 20240615, 20240628}, // June's last business day
        {BDAY_FOLLOWING, 31, 20240815, 20240902},
        {BDAY_MFOLLOWING, 31, 20240815, 20240830},
        {BDAY_MFEOM, 25, 20241205, 20241231},
        {BDAY_FOLLOWING, 4, 20240710, 20240705}, // the holiday 20240704
        {BDAY_PRECEDING, 4, 20240710, 20240703},
        {BDAY_FOLLOWING, 1, 20240110, 20240102}, // the holiday 20240101
        {BDAY_MFOLLOWING, 1, 20240110, 20240102},
        {BDAY_PRECEDING, 1, 20240110, 20231229}, // back over the year end
        {BDAY_FOLLOWING, 30, 20240210, 20240229}, // February's 30th is its 29th
        {BDAY_NONE, 30, 20240615, 20240630},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "method " << r.method << " day " << r.dd << " " << r.date);
        BUSINESSDAY bd = d.rule(r.method);
        auto blk = block_on(r.dd, &bd);
        int64_t got = 0;
        ASSERT_EQ(d.deal.trapped([&] { got = cmo_blk_date_to_bd_adj_paydate(d.c, blk.get(), r.date); }), 0)
            << d.deal.msg();
        EXPECT_EQ(got, r.want);
    }
}

// The settlement clock of a FOLLOWING block paying on the 30th: the days
// from the settlement to the pay date as paid (30/360), and the accrual
// start 30 days before the pay date, moved by the rule.
TEST(BlockBusinessDays, SettlementOnTheAdjustedCalendar)
{
    CentreDeal d;
    const struct {
        int method;
        int64_t settle, settle_paydate;
        int to_pay_days;
        int64_t accr_start;
        int accr_days;
    } rows[] = {
        // Paid Monday 20240701 for 20240630: 16 days from 20240615;
        // accrual from Thursday 20240530, 15 days to the settlement.
        {BDAY_FOLLOWING, 20240615, 20240625, 16, 20240530, 15},
        {BDAY_NONE, 20240615, 20240625, 15, 20240530, 15},
        // 20240730 is a Tuesday; the accrual start Sunday 20240630 moves
        // to Monday 20240701, 14 days to the settlement.
        {BDAY_FOLLOWING, 20240715, 20240725, 15, 20240701, 14},
        {BDAY_PRECEDING, 20240715, 20240725, 15, 20240628, 17},
        {BDAY_NONE, 20240715, 20240725, 15, 20240630, 15},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "method " << r.method << " settle " << r.settle);
        BUSINESSDAY bd = d.rule(r.method);
        auto blk = block_on(30, &bd);
        d.c->cmo_settle_paydate = r.settle_paydate;
        ASSERT_EQ(d.deal.trapped([&] { cm_clock_block_settle(d.c, blk.get(), r.settle, 0); }), 0) << d.deal.msg();
        EXPECT_EQ(blk->pb_settle_to_pay_days, r.to_pay_days);
        EXPECT_EQ(blk->pb_accr_start_date, r.accr_start);
        EXPECT_EQ(blk->pb_settle_accr_days, r.accr_days);
    }
}

// A block paying on the 25th without a business-day rule, with a NEXTSTAGE
// from May 2024 paying monthly on the 25th moved to the following business
// day. The stage is unlinked when the block goes.
struct StagedBlock {
    BUSINESSDAY none, following;
    BLOCK_STAGE next{};
    std::unique_ptr<BLOCK> blk;
    explicit StagedBlock(CentreDeal &d) : none(d.rule(BDAY_NONE)), following(d.rule(BDAY_FOLLOWING))
    {
        blk = block_on(25, &none);
        next.stage_start = 20240501;
        next.stage_pay_dd = 25;
        next.stage_freq_mos = 1;
        next.stage_businessdayp = &following;
        blk->pb_stage.stage_nextp = &next;
    }
    ~StagedBlock() { blk->pb_stage.stage_nextp = nullptr; }
    StagedBlock(const StagedBlock &) = delete;
    StagedBlock &operator=(const StagedBlock &) = delete;
};

// A block with a dated NEXTSTAGE moved by FOLLOWING: a settlement on
// Sunday 20240526, after the previous deal pay date Saturday 20240525 but
// before that date as the stage pays it (Monday 20240527), marks the block
// and, when the settlement pay date may move back, keeps the buyer's
// 20240525 payment: the block is then entitled to it (period 5, paid on the
// Monday) rather than to 20240625 (period 6). A settlement on the Monday is
// not inside the move; variable stage frequencies mark the block either
// way. Resetting the settlement clears the marks of an earlier one.
TEST(BlockBusinessDays, SettlementInsideAStageBusinessDayMove)
{
    const struct {
        int64_t settle;
        int fixed, irregular;
        int64_t settle_paydate;
        int flags, entitled_per;
    } rows[] = {
        {20240526, 1, 0, 20240625, BLOCK_SETTLE_IN_STAGE_MOVE, 6},
        {20240526, 0, 0, 20240525, BLOCK_SETTLE_IN_STAGE_MOVE, 5},
        {20240527, 0, 0, 20240625, 0, 6},
        {20240527, 1, 1, 20240625, BLOCK_SETTLE_VAR_FREQ, 6},
        {20240526, 0, 1, 20240525, BLOCK_SETTLE_IN_STAGE_MOVE | BLOCK_SETTLE_VAR_FREQ, 5},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << "settle " << r.settle << " fixed " << r.fixed << " irregular "
                                        << r.irregular);
        CentreDeal d;
        StagedBlock staged(d);
        auto &blk = staged.blk;
        blk->pb_irregular_stages = (uint8_t)r.irregular;
        d.c->cmo_first_blkp = blk.get();
        d.c->cmo_settle_fixed = (uint8_t)r.fixed;
        EXPECT_EQ(d.deal.trapped([&] { cm_setup_settle_clock_info(d.c, r.settle, 0); }), 0) << d.deal.msg();
        EXPECT_EQ(d.c->cmo_settle_paydate, r.settle_paydate);
        EXPECT_EQ(blk->pb_settle_flags, r.flags);
        EXPECT_EQ(blk->pb_entitled_per, r.entitled_per);
        if (r.flags == BLOCK_SETTLE_IN_STAGE_MOVE) {
            d.c->cmo_settle_date = 20240527;
            d.c->cmo_latest_cdu_date = 20240501; // the collateral clock starts after it
            EXPECT_EQ(d.deal.trapped([&] { cm_reset_settle_info(d.c); }), 0) << d.deal.msg();
            EXPECT_EQ(blk->pb_settle_flags, 0);
            EXPECT_EQ(d.c->cmo_settle_paydate, 20240625);
        }
        d.c->cmo_first_blkp = nullptr;
    }
}

// Applying an update redoes the settlement clock of a block whose
// settlement lies inside a stage's business-day move: settled Sunday
// 20240526 with the deal's settlement pay date moved back to 20240525, the
// block is entitled to that payment (paid Monday 20240527), period 5 of a
// deal paying monthly from 20240125. An unmarked block keeps the entitled
// period it has (6 here, as left by an earlier settlement).
TEST(BlockBusinessDays, UpdateRedoesAMarkedBlockSettlement)
{
    const struct {
        int flags, want_per;
    } rows[] = {{BLOCK_SETTLE_IN_STAGE_MOVE, 5}, {BLOCK_SETTLE_VAR_FREQ, 5}, {0, 6}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.flags);
        CentreDeal d;
        StagedBlock staged(d);
        auto &blk = staged.blk;
        blk->pb_settle_flags = (uint8_t)r.flags;
        blk->pb_entitled_per = 6;
        d.c->cmo_first_blkp = blk.get();
        d.c->cmo_settle_date = 20240526;
        d.c->cmo_settle_paydate = 20240525;
        // An update of August, after the entitled period: no balance at
        // the settlement is taken from it.
        d.c->cmo_has_cdu = 1;
        d.c->cmo_latest_cdu_date = d.c->cmo_current_cdu_date = 20240801;
        EXPECT_EQ(d.deal.trapped([&] { cm_cdu_block_settle_info(d.c, blk.get()); }), 0) << d.deal.msg();
        EXPECT_EQ(blk->pb_entitled_per, r.want_per);
        cmo_free_stages_list(d.c, blk->pb_hist_stagep);
        blk->pb_hist_stagep = nullptr;
        blk->pb_curstagep = nullptr;
        d.c->cmo_first_blkp = nullptr;
    }
}

// An entitled pay event before the deal's own settlement is refused like
// one too far after it.
TEST(BlockBusinessDays, EntitledEventBeforeTheDealSettlementIsRefused)
{
    CentreDeal d;
    BUSINESSDAY bd = d.rule(BDAY_NONE);
    auto blk = block_on(30, &bd);
    d.c->cmo_deal_settle_date = 20250101;
    d.c->cmo_settle_paydate = 20240725;
    EXPECT_NE(d.deal.trapped([&] { cm_clock_block_settle(d.c, blk.get(), 20240715, 0); }), 0);
    EXPECT_NE(d.deal.msg().find("block 1 no entitled pay date within 1200 months of the deal settlement"),
              std::string::npos)
        << d.deal.msg();
}

} // namespace
