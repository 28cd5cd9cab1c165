// Payment-rule periods and pay days of the deal clock, the look-ups of
// blocks and coupon dates (a monthly deal whose period 1 pays 20200225 on
// the 25th), and the pay dates and links of a deal tree.
#include <gtest/gtest.h>

#include <memory>

#include "engine/clock/cmoclock.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/load/cmodealref.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"

namespace {

struct ClockDeal {
    testsupport::OneRecordDeal deal{"X"};
    CMO *c = deal.cmop;
    int64_t explicit_dates[3] = {20200225, 20200325, 20200520};
    int32_t explicit_pers[3] = {1, 2, 4};
    ClockDeal()
    {
        c->cmo_curper_anchor_date = 20200225;
        c->cmo_deal_paydd = 25;
        c->cmo_dealclock.dealclock_paydd = 25;
        c->cmo_dealclock.dealclock_payfreq = 3;
        c->cmo_dealclock.dealclock_first_payrule_curper = 2;
    }
    ~ClockDeal() { unset_explicit(); }
    void set_explicit()
    {
        c->cmo_dealclock.dealclock_explicit_dates = explicit_dates;
        c->cmo_dealclock.dealclock_explicit_curpers = explicit_pers;
        c->cmo_dealclock.dealclock_n_explicit = 3;
    }
    void unset_explicit()
    {
        c->cmo_dealclock.dealclock_explicit_dates = nullptr;
        c->cmo_dealclock.dealclock_explicit_curpers = nullptr;
        c->cmo_dealclock.dealclock_n_explicit = 0;
    }
};

TEST(DealClockLookup, PayRulePeriods)
{
    ClockDeal d;
    // Frequency 3 from period 2: 2, 5, 8 pay; 1, 3, 4 do not.
    const int freq3[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    for (int p = 1; p <= 8; p++) {
        SCOPED_TRACE(p);
        DEALCLOCK *cp = reinterpret_cast<DEALCLOCK *>(1);
        EXPECT_EQ(cm_is_payrule_per(d.c, p, &cp), freq3[p]);
        EXPECT_EQ(cp, &d.c->cmo_dealclock);
    }
    // Explicit dates for periods 1, 2, 4: 3 is not, 4 is; beyond period 4
    // the frequency counts from it: 7 is, 6 is not. Within the dates no
    // clock record is handed back.
    d.set_explicit();
    const struct {
        int p, pays;
        bool clock;
    } rows[] = {{1, 1, false}, {3, 0, false}, {4, 1, false}, {6, 0, true}, {7, 1, true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.p);
        DEALCLOCK *cp = nullptr;
        EXPECT_EQ(cm_is_payrule_per(d.c, r.p, &cp), r.pays);
        EXPECT_EQ(cp != nullptr, r.clock);
    }
    // The pay day at a period covered by explicit dates is the day of the
    // first explicit date at or after it: period 3 -> 20200520's 20.
    EXPECT_EQ(cm_get_deal_paydd(d.c, 3), 20);
    EXPECT_EQ(cm_get_deal_paydd(d.c, 5), 25);
    d.unset_explicit();

    // DEAL_PAID_DOWN 99999999: every period, also before period 2.
    d.c->cmo_deal_paid_down_date = 99999999;
    EXPECT_EQ(cm_is_payrule_per(d.c, 1, nullptr), 1);
    EXPECT_EQ(cm_is_payrule_per(d.c, 3, nullptr), 1);
    // Paid down 20200420: every period from period 3 (pay date 20200425);
    // period 1 (20200225) is before it and no payment-rule period.
    d.c->cmo_deal_paid_down_date = 20200420;
    EXPECT_EQ(cm_is_payrule_per(d.c, 1, nullptr), 0);
    EXPECT_EQ(cm_is_payrule_per(d.c, 3, nullptr), 1);
    d.c->cmo_deal_paid_down_date = 0;
    // The last exercised optional redemption's period with flag value 2.
    d.c->cmo_optredeem_per = 4;
    d.c->cmo_optredeem_flags = 1;
    EXPECT_EQ(cm_is_payrule_per(d.c, 4, nullptr), 0);
    d.c->cmo_optredeem_flags = 2;
    EXPECT_EQ(cm_is_payrule_per(d.c, 4, nullptr), 1);
    d.c->cmo_optredeem_per = 0;
    d.c->cmo_optredeem_flags = 0;
}

// The walk over payment-rule periods of a quarterly clock (periods 2, 5,
// 8, ...), with explicit dates, a monthly clock from period 8, and the
// termination period skipped.
TEST(DealClockLookup, CheckPayRulePeriods)
{
    ClockDeal d;
    DEALCLOCK monthly{};
    monthly.dealclock_start_curper = 8;
    monthly.dealclock_first_payrule_curper = 8;
    monthly.dealclock_payfreq = 1;
    monthly.dealclock_paydd = 25;
    const struct {
        const char *what;
        bool explicit_dates, second_clock;
        int term;
        int from, to, step, want;
    } rows[] = {
        {"quarterly steps", false, false, 0, 2, 30, 3, 0},
        {"half-yearly steps", false, false, 0, 2, 30, 6, 0},
        {"monthly steps", false, false, 0, 2, 30, 1, 3},
        {"off the quarter", false, false, 0, 3, 30, 3, 3},
        {"the termination period is skipped", false, false, 3, 3, 3, 1, 0},
        {"the period after it is not", false, false, 3, 3, 4, 1, 4},
        {"explicit periods 1 and 2", true, false, 0, 1, 2, 1, 0},
        {"explicit: 3 is not", true, false, 0, 1, 4, 1, 3},
        {"from the last explicit date, quarterly", true, false, 0, 4, 40, 3, 0},
        {"explicit, then off the frequency", true, false, 0, 2, 40, 2, 6},
        {"quarterly, then monthly", false, true, 0, 2, 40, 3, 0},
        {"monthly steps in the quarterly clock", false, true, 0, 2, 40, 1, 3},
        {"monthly clock alone", false, true, 0, 8, 40, 1, 0},
        {"two-month steps in the quarterly clock", false, true, 0, 5, 40, 2, 7},
        {"an empty range", false, false, 0, 5, 4, 1, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.explicit_dates)
            d.set_explicit();
        else
            d.unset_explicit();
        d.c->cmo_dealclock.dealclock_next = r.second_clock ? &monthly : nullptr;
        d.c->cmo_payrule_terminate_curper = r.term;
        int got = -1;
        ASSERT_EQ(d.deal.trapped([&] { got = cm_check_payrule_pers(d.c, r.from, r.to, r.step); }), 0)
            << d.deal.msg();
        EXPECT_EQ(got, r.want);
    }
    d.c->cmo_dealclock.dealclock_next = nullptr;
    d.c->cmo_payrule_terminate_curper = 0;
}

TEST(DealClockLookup, LaterClockRecordAndPayEventDate)
{
    ClockDeal d;
    DEALCLOCK later{};
    later.dealclock_start_curper = 6;
    later.dealclock_paydd = 15;
    later.dealclock_payfreq = 1;
    d.c->cmo_dealclock.dealclock_next = &later;
    // Period 6 still belongs to the first record, period 7 to the later one.
    EXPECT_EQ(cm_get_deal_clock_info(d.c, 6), &d.c->cmo_dealclock);
    EXPECT_EQ(cm_get_deal_clock_info(d.c, 7), &later);
    EXPECT_EQ(cm_get_deal_paydd(d.c, 7), 15);
    d.c->cmo_dealclock.dealclock_next = nullptr;
    // The 17th with pay day 25 in force: the 25th of the same month.
    EXPECT_EQ(cm_adj_deal_payevent_date(d.c, 20200417), 20200425);
}

TEST(DealClockLookup, BlockPayDaysAndNominalPayPeriods)
{
    ClockDeal d;
    auto blk = std::make_unique<BLOCK>();
    // A block of its own clock: quarterly from period 3 on the 15th.
    blk->pb_stage.stage_pay_dd = 15;
    blk->pb_stage.stage_freq_mos = 3;
    blk->pb_stage.stage_first_pay_per = 3;
    EXPECT_EQ(cm_get_block_paydd(d.c, blk.get(), 4), 15);
    const int nominal[8] = {0, 0, 0, 1, 0, 0, 1, 0};
    for (int p = 1; p <= 7; p++) {
        SCOPED_TRACE(p);
        EXPECT_EQ(cm_is_block_nominal_pay_per(d.c, blk.get(), p), nominal[p]);
    }
    // Monthly: every period from its first.
    blk->pb_stage.stage_freq_mos = 1;
    EXPECT_EQ(cm_is_block_nominal_pay_per(d.c, blk.get(), 2), 0);
    EXPECT_EQ(cm_is_block_nominal_pay_per(d.c, blk.get(), 4), 1);
    // A block on the deal clock follows the deal: pay day 25, periods 2, 5.
    blk->pb_pay_at_payrule_dates = 1;
    EXPECT_EQ(cm_get_block_paydd(d.c, blk.get(), 4), 25);
    EXPECT_EQ(cm_is_block_nominal_pay_per(d.c, blk.get(), 5), 1);
    EXPECT_EQ(cm_is_block_nominal_pay_per(d.c, blk.get(), 4), 0);
    // A staged block takes the pay day of the stage in force at the period's
    // pay date, and its own stage is current again afterwards.
    blk->pb_pay_at_payrule_dates = 0;
    BLOCK_STAGE next{};
    next.stage_pay_dd = 10;
    next.stage_start = 20990101; // not yet in force
    blk->pb_stage.stage_nextp = &next;
    EXPECT_EQ(cm_get_block_paydd(d.c, blk.get(), 4), 15);
    next.stage_start = 19000101; // in force
    EXPECT_EQ(cm_get_block_paydd(d.c, blk.get(), 4), 10);
    EXPECT_EQ(blk->pb_curstagep, &blk->pb_stage);
    blk->pb_stage.stage_nextp = nullptr;
}

} // namespace

namespace {

// Coupon dates: the deal's periods count from the period before the first
// vector period (settlement period 5, start 6); a tranche's from the period
// before its first entitled period, on its first block's pay day.
TEST(DealClockLookup, CouponDatesOfTheDealAndOfATranche)
{
    ClockDeal d;
    d.c->cmo_dealclock.dealclock_payfreq = 1;
    d.c->cmo_settle_curper = 5;
    d.c->cmo_startper = 6;
    auto blk = std::make_unique<BLOCK>();
    blk->pb_stage.stage_pay_dd = 15;
    BLOCK_REF entry{};
    entry.trblk_blkp = blk.get();
    auto tr = std::make_unique<TRANCHE>();
    tr->t_entitled_per = 3;
    tr->t_block_list = &entry;
    TRANCHE *vtr[2] = {nullptr, tr.get()};
    d.c->cmo_vtranches = vtr;
    d.c->cmo_vtranches_n = 1; // the highest tranche number
    const struct {
        int k, n, raw;
        int64_t date;
    } rows[] = {
        {-1, 1, 0, 20200725}, // period 5 + 1 = 6
        {-1, 0, 1, 20200625}, // period 5
        {1, 2, 0, 20200515},  // period 2 + 2 = 4 on the block's 15th
        {1, 2, 1, 20200515},
        {7, 1, 0, 20200725},  // no such tranche: from the settlement period
        {0, 1, 0, 20200725},  // an empty slot too
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.k << " " << r.n);
        int64_t got = 0;
        ASSERT_EQ(d.deal.trapped([&] { got = cm_tr_coupdate(d.c, r.k, r.n, r.raw); }), 0) << d.deal.msg();
        EXPECT_EQ(got, r.date);
    }
    EXPECT_EQ(cmo_coupdate(d.c, 2), 20200825);
    // Past the payment rules' termination date T a coupon date is brought
    // back to T when it lies in T's month, or in the month after when T
    // falls after the pay day (25) and so needs one more period; later dates
    // stay. n counts from period 5 (20200625).
    const struct {
        int64_t t;
        int n;
        int64_t date;
    } capped[] = {
        {20200601, 0, 20200601}, // 20200625 in T's month
        {20200601, 1, 20200725}, // the month after, T needs no extension
        {20200628, 1, 20200628}, // the month after an extended T
        {20200628, 2, 20200825}, // two months after
        {20200625, 0, 20200625}, // on T itself: not after it
        {0, 2, 20200825},        // no termination
    };
    for (const auto &r : capped) {
        SCOPED_TRACE(testing::Message() << r.t << " n " << r.n);
        d.c->cmo_payrule_terminate_date = r.t;
        int64_t got = 0;
        ASSERT_EQ(d.deal.trapped([&] { got = cmo_coupdate(d.c, r.n); }), 0) << d.deal.msg();
        EXPECT_EQ(got, r.date);
    }
    d.c->cmo_payrule_terminate_date = 0;
    d.c->cmo_vtranches = nullptr;
    d.c->cmo_vtranches_n = 0;
}

} // namespace


namespace {

// A parent with period 1 on 20050125 and its children.
TEST(DealClockLookup, ChildPayDatesAndTreeLinks)
{
    testsupport::OneRecordDeal parent{"X"}, child{"X"}, grandchild{"X"};
    CMO *p = parent.cmop, *c = child.cmop, *g = grandchild.cmop;
    p->cmo_curper_anchor_date = 20050125;
    p->cmo_deal_paydd = 25;
    // Mode 0: from the parent's anchor. Day 20: 20050120; day 28: 20041228.
    EXPECT_EQ(cm_parent_anchor_date_to_child_paydate(p, "KID", 20), 20050120);
    EXPECT_EQ(cm_parent_anchor_date_to_child_paydate(p, "KID", 28), 20041228);
    // The parent's period 4 (20050425) on the child's day 20: 20050420.
    EXPECT_EQ(cm_deal_paydate_to_child_paydate(p, 20050425, "KID", 20), 20050420);
    // Mode 2: a named child's own date wins over the general one.
    char name[] = "KID";
    DEALREF ref{};
    ref.dr_dealname = name;
    ref.dr_child = c;
    ref.dr_child_firstpay_date = 20050310;
    ref.dr_per_diff = -3;
    p->cmo_dealrefp = &ref;
    p->cmo_child_firstpay_mode = 2;
    p->cmo_child_firstpay_date = 20050601;
    EXPECT_EQ(cm_parent_anchor_date_to_child_paydate(p, "KID", 20), 20050220);
    EXPECT_EQ(cm_parent_anchor_date_to_child_paydate(p, "OTHER", 20), 20050520);
    p->cmo_child_firstpay_mode = 1;
    EXPECT_EQ(cm_parent_anchor_date_to_child_paydate(p, "KID", 1), 20050601);
    p->cmo_child_firstpay_mode = 0;
    // Links: c is held by p, g by c.
    c->cmo_parent_cmop = p;
    g->cmo_parent_cmop = c;
    EXPECT_EQ(cm_is_direct_parent_cmop(p, c), 1);
    EXPECT_EQ(cm_is_direct_parent_cmop(p, g), 0);
    EXPECT_EQ(cm_is_parent_cmop(p, g), 1);
    EXPECT_EQ(cm_is_parent_cmop(g, p), 0);
    EXPECT_EQ(cm_is_parent_cmop(p, nullptr), 0);
    EXPECT_EQ(cm_diff_curper(g, g), 0);
    EXPECT_EQ(cm_diff_curper_runtime(p, c), -3);
    ref.dr_dropped = 1; // a dropped entry takes no part
    EXPECT_EQ(cm_diff_curper_runtime(p, c), 0);
    // A top deal's update month is its own.
    EXPECT_EQ(cm_cdu_date_matriarch_to_child(p, 20050101), 20050101);
    c->cmo_parent_cmop = g->cmo_parent_cmop = nullptr;
    p->cmo_dealrefp = nullptr;
}

} // namespace
