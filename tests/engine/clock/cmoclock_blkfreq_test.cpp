// The block clock of deals and blocks paying less often than monthly:
// interest pay dates, accrual starts, and the checks of a block against a
// quarterly deal's payment-rule months. The deal's period 1 pays 20050125.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/clock/cmoclock.h"
#include "engine/clock/cmosettle.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"

namespace {

struct FreqDeal {
    testsupport::OneRecordDeal deal{"X"};
    CMO *c = deal.cmop;
    FreqDeal(int deal_freq, int first_payrule_per)
    {
        c->cmo_curper_anchor_date = 20050125;
        c->cmo_clock_anchor_date = 20050125;
        c->cmo_deal_paydd = 25;
        c->cmo_dealclock.dealclock_paydd = 25;
        c->cmo_dealclock.dealclock_payfreq = deal_freq;
        c->cmo_dealclock.dealclock_first_payrule_curper = first_payrule_per;
        c->cmo_firstpay_curper = first_payrule_per;
        c->cmo_min_payrule_freq = deal_freq;
        c->cmo_max_payrule_freq = deal_freq;
        c->cmo_deal_settle_date = 20041215;
    }
};

// A block paying on the 25th every freq months from first_per, dated
// 20041201, 24 days' delay.
std::unique_ptr<BLOCK> block(int freq, int first_per)
{
    auto blk = std::make_unique<BLOCK>();
    blk->pb_blockno = 1;
    blk->pb_paydd = 25;
    blk->pb_stage.stage_pay_dd = 25;
    blk->pb_stage.stage_freq_mos = (uint8_t)freq;
    blk->pb_firstpay_curper = first_per;
    blk->pb_firstpay_date = 20050025 + 100 * first_per; // period 1 pays 20050125; first_per up to 12
    blk->pb_stage.stage_next_date = blk->pb_firstpay_date;
    blk->pb_dated_date = 20041201;
    blk->pb_delay_days = 24;
    return blk;
}

TEST(BlockFrequency, InterestPayDatesAndAccrualStarts)
{
    FreqDeal d(1, 1);
    auto monthly = block(1, 1);
    auto quarterly = block(3, 3);
    ASSERT_EQ(quarterly->pb_firstpay_date, 20050325);
    const struct {
        const char *what;
        BLOCK *blkp;
        int kind; // 0 next interest pay date, 1 previous, 2 accrual start
        int64_t date, want;
    } rows[] = {
        {"quarterly: period 4 pays interest in period 6", quarterly.get(), 0, 20050425, 20050625},
        {"quarterly: on a pay period itself", quarterly.get(), 0, 20050625, 20050625},
        {"quarterly: before period 6, period 3", quarterly.get(), 1, 20050625, 20050325},
        {"quarterly: before the first, dated date plus delay", quarterly.get(), 1, 20050225, 20041225},
        {"period 1: dated date plus delay", monthly.get(), 1, 20050125, 20041225},
        {"monthly: the month before", monthly.get(), 1, 20060325, 20060225},
        // 20050325 less 24 days (30/360) is 20050301.
        {"quarterly accrual start", quarterly.get(), 2, 20050625, 20050301},
        // 30 + 24 days before 20060225 on the 30/360 calendar.
        {"monthly accrual start", monthly.get(), 2, 20060225, 20060101},
        // A 31st takes the previous interest pay date 20060225, less 24 days.
        {"monthly accrual start from a 31st", monthly.get(), 2, 20060331, 20060201},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        int64_t got = 0;
        ASSERT_EQ(d.deal.trapped([&] {
            if (r.kind == 0) got = cmo_blk_paydate_to_int_paydate(d.c, r.blkp, r.date, 0);
            if (r.kind == 1) got = cm_blk_paydate_to_prev_int_paydate(d.c, r.blkp, r.date);
            if (r.kind == 2) got = cm_blk_paydate_to_accr_start_date(d.c, r.blkp, r.date, 0, 0, 0);
        }),
                  0)
            << d.deal.msg();
        EXPECT_EQ(got, r.want);
    }
    // The payment rules' termination period pays interest (mode 0 only).
    d.c->cmo_payrule_terminate_curper = 5;
    EXPECT_EQ(cmo_blk_paydate_to_int_paydate(d.c, quarterly.get(), 20050425, 0), 20050525);
    EXPECT_EQ(cmo_blk_paydate_to_int_paydate(d.c, quarterly.get(), 20050425, 1), 20050625);
}

// A quarterly deal (DEAL_PAYRULE_FREQ 3, first pay period 3): a block must
// pay in its payment-rule months.
TEST(BlockFrequency, BlocksOfAQuarterlyDeal)
{
    TRANCHE tranche{};
    snprintf(tranche.t_name, sizeof tranche.t_name, "A");
    char section[] = "NONPAY";
    const struct {
        const char *what;
        int freq, first_per;
        bool real, non_paymonth_section;
        const char *msg; // nullptr: accepted
        int flags;
    } rows[] = {
        {"quarterly in step", 3, 3, true, false, nullptr, 0},
        {"half-yearly in step", 6, 3, true, false, nullptr, 0},
        // Bit 4 too: the real block pays first (period 1) before the deal (3).
        {"monthly", 1, 1, true, false, "Block A payment frequency is less than deal payment frequency ", 5},
        {"monthly, with a non-payment-month section", 1, 1, true, true, nullptr, 5},
        {"monthly pseudo block", 1, 1, false, false, nullptr, 2},
        {"quarterly out of step", 3, 4, true, false, "Block A first pay month not match deal first month", 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        FreqDeal d(3, 3);
        d.c->cmo_non_paymonth_section = r.non_paymonth_section ? section : nullptr;
        auto blk = block(r.freq, r.first_per);
        blk->pb_trp = r.real ? &tranche : nullptr;
        const int rc = d.deal.trapped([&] { cm_clock_setup_block(d.c, blk.get()); });
        if (r.msg) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(d.deal.msg(), r.msg);
        } else {
            EXPECT_EQ(rc, 0) << d.deal.msg();
        }
        EXPECT_EQ(d.c->cmo_block_clock_flags, r.flags);
        d.c->cmo_non_paymonth_section = nullptr;
    }
}

// Several payment-rule frequencies: quarterly from period 3, monthly from
// period 9 on. A quarterly block fits; a two-monthly one pays in period 5.
TEST(BlockFrequency, BlocksOfADealWithTwoClocks)
{
    TRANCHE tranche{};
    snprintf(tranche.t_name, sizeof tranche.t_name, "A");
    for (const auto &[freq, msg] : {std::pair<int, const char *>{3, nullptr},
                                    {2, "Block A payment date 200505 is not a deal payrule date"}}) {
        SCOPED_TRACE(freq);
        FreqDeal d(3, 3);
        DEALCLOCK monthly{};
        monthly.dealclock_start_curper = 9;
        monthly.dealclock_first_payrule_curper = 9;
        monthly.dealclock_payfreq = 1;
        monthly.dealclock_paydd = 25;
        d.c->cmo_dealclock.dealclock_next = &monthly;
        d.c->cmo_min_payrule_freq = 1;
        auto blk = block(freq, 3);
        blk->pb_trp = &tranche;
        const int rc = d.deal.trapped([&] { cm_clock_setup_block(d.c, blk.get()); });
        if (msg) {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(d.deal.msg(), msg);
        } else {
            EXPECT_EQ(rc, 0) << d.deal.msg();
        }
        d.c->cmo_dealclock.dealclock_next = nullptr;
    }
}

// A block paying at the payment-rule dates of a quarterly deal (periods
// 3, 6, ...; pay day 25, no delay) settling 20050410 for the pay date
// 20050425 (period 4): its coupon is paid in period 6 and accrues from the
// payment-rule date before, period 3's 20050325: 15 days (30/360) to the
// settlement, 15 days from the settlement to 20050425.
TEST(BlockFrequency, SettlementOfABlockPayingAtThePaymentRuleDates)
{
    FreqDeal d(3, 3);
    auto blk = block(1, 3);
    blk->pb_delay_days = 0;
    blk->pb_pay_at_payrule_dates = 1;
    d.c->cmo_settle_paydate = 20050425;
    ASSERT_EQ(d.deal.trapped([&] { cm_clock_block_settle(d.c, blk.get(), 20050410, 0); }), 0) << d.deal.msg();
    EXPECT_EQ(blk->pb_entitled_per, 4);
    EXPECT_EQ(blk->pb_coupon_date, 20050625);
    EXPECT_EQ(blk->pb_accr_start_date, 20050325);
    EXPECT_EQ(blk->pb_settle_accr_days, 15);
    EXPECT_EQ(blk->pb_settle_to_pay_days, 15);
}

} // namespace
