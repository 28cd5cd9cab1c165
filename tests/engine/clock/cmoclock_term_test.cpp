// The deal's termination date: its period (one more when it falls after
// the pay days of its month), the periods to it, setting it and the
// reinvestment end date, and capping dates past it. A monthly deal whose
// period 1 pays 20050125.
#include <gtest/gtest.h>

#include <memory>

#include "engine/clock/cmoclock.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"

namespace {

struct TermDeal {
    testsupport::OneRecordDeal deal{"X"};
    CMO *c = deal.cmop;
    TermDeal()
    {
        c->cmo_curper_anchor_date = 20050125;
        c->cmo_clock_anchor_date = 20050125;
        c->cmo_deal_paydd = 25;
        c->cmo_dealclock.dealclock_paydd = 25;
        c->cmo_dealclock.dealclock_payfreq = 1;
        c->cmo_dealclock.dealclock_first_payrule_curper = 1;
    }
};

// 20100125 is period 61 (60 months after the anchor).
TEST(DealTermination, PeriodOfATerminationDate)
{
    TermDeal d;
    const struct {
        const char *what;
        int block_dd; // 0: no blocks
        int64_t date;
        int per;
    } rows[] = {
        {"on the pay day", 0, 20100125, 61},
        {"before the pay day", 0, 20100110, 61},
        {"after the pay day, no blocks", 0, 20100128, 62},
        {"after the blocks' latest pay day (27)", 27, 20100128, 62},
        {"before the blocks' latest pay day (27)", 27, 20100126, 61},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        auto blk = std::make_unique<BLOCK>();
        blk->pb_paydd = (uint8_t)r.block_dd;
        blk->pb_stage.stage_pay_dd = (uint8_t)r.block_dd;
        d.c->cmo_first_blkp = r.block_dd ? blk.get() : nullptr;
        int got = 0;
        ASSERT_EQ(d.deal.trapped([&] { got = cm_deal_terminate_date_to_curper(d.c, r.date); }), 0) << d.deal.msg();
        EXPECT_EQ(got, r.per);
        d.c->cmo_first_blkp = nullptr;
    }
    // A deal marked never to extend keeps the month's period.
    d.c->cmo_no_terminate_extension = 1;
    EXPECT_EQ(cm_deal_terminate_date_to_curper(d.c, 20100128), 61);
}

TEST(DealTermination, RecalculatingTheTerminationPeriods)
{
    TermDeal d;
    CMO *c = d.c;
    c->cmo_startper = 50;
    // No termination date: both the period and the periods to it are zero.
    c->cmo_deal_terminate_curper = 7;
    c->cmo_npers_to_terminate = 7;
    cm_recalc_deal_terminate_info(c, 1);
    EXPECT_EQ(c->cmo_deal_terminate_curper, 0);
    EXPECT_EQ(c->cmo_npers_to_terminate, 0);
    EXPECT_EQ(c->cmo_payrule_terminate_date, 0);

    // 20100128: period 62, twelve periods from period 50 on (62 - 49 = 13).
    c->cmo_deal_terminate_date = 20100128;
    ASSERT_EQ(d.deal.trapped([&] { cm_recalc_deal_terminate_info(c, 0); }), 0) << d.deal.msg();
    EXPECT_EQ(c->cmo_deal_terminate_curper, 62);
    EXPECT_EQ(c->cmo_npers_to_terminate, 13);
    EXPECT_EQ(c->cmo_payrule_terminate_date, 0);
    ASSERT_EQ(d.deal.trapped([&] { cm_recalc_deal_terminate_info(c, 1); }), 0) << d.deal.msg();
    EXPECT_EQ(c->cmo_payrule_terminate_date, 20100128);
    EXPECT_EQ(c->cmo_payrule_terminate_curper, 62);

    // Before the first forecast period (50: 20090225) in a deal not paid down.
    c->cmo_deal_terminate_date = 20081210;
    c->cmo_latest_cdu_date = 20081201;
    EXPECT_NE(d.deal.trapped([&] { cm_recalc_deal_terminate_info(c, 0); }), 0);
    EXPECT_EQ(d.deal.msg(), "DEAL_TERMINATE_DATE 20081210 may not be set to a date prior to the first forecasted "
                            "cashflow date 20090225");
    // Reported paid down by the latest update month: accepted.
    c->cmo_paid_down_cdu_date = 20081101;
    EXPECT_EQ(d.deal.trapped([&] { cm_recalc_deal_terminate_info(c, 0); }), 0) << d.deal.msg();
    EXPECT_EQ(c->cmo_npers_to_terminate, 48 - 49);
}

TEST(DealTermination, SettersAnswerWhetherTheDateChanged)
{
    TermDeal d;
    CMO *c = d.c;
    c->cmo_startper = 2;
    int first = -1, second = -1;
    ASSERT_EQ(d.deal.trapped([&] {
        first = cm_clock_set_deal_terminate_date(c, 20100128, 1);
        second = cm_clock_set_deal_terminate_date(c, 20100128, 1);
    }),
              0)
        << d.deal.msg();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(c->cmo_deal_terminate_curper, 62);
    EXPECT_EQ(c->cmo_npers_to_terminate, 61);
    EXPECT_EQ(c->cmo_payrule_terminate_curper, 62);
    // Clearing the date clears its periods.
    EXPECT_EQ(cm_clock_set_deal_terminate_date(c, 0, 0), 1);
    EXPECT_EQ(c->cmo_deal_terminate_curper, 0);
    EXPECT_EQ(c->cmo_npers_to_terminate, 0);

    EXPECT_EQ(cm_clock_set_deal_reinv_end_date(c, 20090125), 1);
    EXPECT_EQ(cm_clock_set_deal_reinv_end_date(c, 20090125), 0);
    EXPECT_EQ(c->cmo_reinv_end_date, 20090125);
}

// T = 20100110 inside the month of period 61, before the pay day: the
// period needs no extension. T = 20100128, after it: it does.
TEST(DealTermination, DatesPastTheTerminationDate)
{
    TermDeal d;
    const struct {
        int64_t t, date, ref, want;
    } rows[] = {
        {0, 20100225, 20100225, 20100225},        // no termination date
        {20100110, 20100110, 20100110, 20100110}, // not after T
        {20100110, 20100105, 20100105, 20100105},
        {20100110, 20100125, 20100125, 20100110}, // reference in T's month
        {20100110, 20100301, 20091228, 20100110}, // reference before T's month
        {20100110, 20100225, 20100225, 20100225}, // the month after, no extension
        {20100128, 20100225, 20100225, 20100128}, // the month after an extended T
        {20100128, 20100325, 20100325, 20100325}, // two months after
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.t << " " << r.date << " " << r.ref);
        d.c->cmo_payrule_terminate_date = r.t;
        int64_t got = 0;
        ASSERT_EQ(d.deal.trapped([&] { got = cmo_adjust_terminate_date(d.c, r.date, r.ref); }), 0) << d.deal.msg();
        EXPECT_EQ(got, r.want);
    }
}

} // namespace
