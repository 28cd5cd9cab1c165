// Hedge legs in a period: the termination test by date, redemption and
// mode, the termination-payment overrides, the leg amounts from their
// notional tranches (each leg here follows a tranche of one block whose
// interest payment is the leg's amount), the floor of negative amounts,
// the netting of negative amounts against the other legs, payments and the
// net amount of a hedge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/waterfall/cmorules_hedge.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/accounting/cmoacct_period.h"
#include "support/deal_record.h"
#include "tests/support/hedge_deal.h"
#include "tests/support/payrule_deal.h"

namespace {

using Legs = testsupport::HedgeDeal;
enum { PAYS = Legs::PAYS, RECEIVES = Legs::RECEIVES, INTPMT = Legs::INTPMT };

struct HedgeDeal : testsupport::HedgeDeal {
    double due(int i) { return cm_hleg_run(c, &legs[i])->hr_due; }
};

// Terminated on its TERMINATION_DATE and after; never in mode 7; after the
// deal's redemption from the next period on, unless the mode bits keep the
// date test; mode bit 1 then says not terminated.
TEST(Hedges, TerminationTest)
{
    HedgeDeal d;
    d.hedge.hedge_termination_date = 20210325;
    EXPECT_EQ(cm_hedge_terminated(d.c, &d.hedge, 20210325), 1);
    EXPECT_EQ(cm_hedge_terminated(d.c, &d.hedge, 20210324), 0);
    EXPECT_EQ(cm_hedge_terminated_mode(d.c, &d.hedge, 20210325, 7), 0);
    d.hedge.hedge_termination_date = 0;
    EXPECT_EQ(cm_hedge_terminated(d.c, &d.hedge, 20210325), 0);
    d.c->cmo_optredeem_per = 9; // redeemed last period
    EXPECT_EQ(cm_hedge_terminated(d.c, &d.hedge, 20210325), 1);
    d.c->cmo_deal_terminate_curper = 10;
    EXPECT_EQ(cm_hedge_terminated_mode(d.c, &d.hedge, 20210325, 2), 0); // bit 2 in the termination period: date test
    EXPECT_EQ(cm_hedge_terminated_mode(d.c, &d.hedge, 20210325, 4), 1); // bit 4 only outside it
    EXPECT_EQ(cm_hedge_terminated_mode(d.c, &d.hedge, 20210325, 3), 0); // bits 2 and 1: not terminated
    d.c->cmo_optredeem_per = 10; // the redemption period itself: not yet
    EXPECT_EQ(cm_hedge_terminated(d.c, &d.hedge, 20210325), 0);
}

// Overrides: none reads as -1e20 and setting -1e20 adds nothing; a set
// amount is read back and may be changed.
TEST(Hedges, TerminationPaymentOverrides)
{
    HedgeDeal d;
    HEDGE_LEG *l = d.leg(PAYS, 0);
    EXPECT_EQ(cm_access_hleg_term_pmt_override(d.c, l, 0, 0), HLEG_NO_OVERRIDE);
    EXPECT_EQ(cm_access_hleg_term_pmt_override(d.c, l, 1, HLEG_NO_OVERRIDE), HLEG_NO_OVERRIDE);
    EXPECT_EQ(l->hleg_runstate, nullptr);
    EXPECT_EQ(cm_access_hleg_term_pmt_override(d.c, l, 1, 500), 500);
    EXPECT_EQ(cm_access_hleg_term_pmt_override(d.c, l, 0, 0), 500);
    EXPECT_EQ(cm_access_hleg_term_pmt_override(d.c, l, 1, 250), 250);
    EXPECT_EQ(cm_access_hleg_term_pmt_override(d.c, l, 0, 0), 250);
}

// Netting (ALLOCATE_NEGATIVE_OPTPMT_TO_OPPOSITE_LEGS on every leg).
TEST(Hedges, NegativeAmountsNettedAgainstOtherLegs)
{
    struct Row {
        const char *what;
        std::vector<std::pair<int, double>> legs;
        std::vector<double> want;
    } rows[] = {
        // pays +100 and -30: the pays side keeps 1 - 30/100 of its positive leg.
        {"pays +100 -30", {{PAYS, 100}, {PAYS, -30}}, {70, 0}},
        // pays -50 against receives +20 and +30: the receives legs grow by 50/50.
        {"pays -50, receives +20 +30", {{PAYS, -50}, {RECEIVES, 20}, {RECEIVES, 30}}, {0, 40, 60}},
        // receives -20 nets inside its side (+60 keeps 1 - 20/60), then the pays -50 moves onto
        // the receives +60: factor 2/3 + 50/60 = 1.5.
        {"pays -50, receives -20 +60", {{PAYS, -50}, {RECEIVES, -20}, {RECEIVES, 60}}, {0, 0, 90}},
        // pays -40 and receives -10 offset to pays -30 (1 - 10/40), which no positive leg takes:
        // the first receives leg gets it.
        {"pays -40, receives -10", {{PAYS, -40}, {RECEIVES, -10}}, {0, 30}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        HedgeDeal d;
        for (auto [who, amt] : r.legs) d.leg(who, amt, 4);
        double sum = 0;
        ASSERT_EQ(d.deal.trapped([&] { sum = cm_hedge_amttopay(d.c, &d.hedge, &d.legs[0], 0); }), 0) << d.deal.msg();
        for (size_t i = 0; i < r.want.size(); i++) EXPECT_NEAR(d.due((int)i), r.want[i], 1e-9) << "leg " << i;
        EXPECT_NEAR(sum, r.want[0], 1e-9);
    }
}

// A leg that includes its shortfall in its amount (INCLUDE_SHORTFALLS_IN_OPTIMAL)
// nets only its own period's amount: pays +100 (shortfall 100 included), +100
// and -100 give the positive legs the factor 1 - 100/200 = 0.5 of their raw
// amounts, so 50 + 100 shortfall = 150, 50 and 0.
TEST(Hedges, NettingLeavesIncludedShortfallAlone)
{
    HedgeDeal d;
    HEDGE_LEG *l0 = d.leg(PAYS, 100, 4 | 2);
    l0->hleg_shortfall = 100;
    d.leg(PAYS, 100, 4);
    d.leg(PAYS, -100, 4);
    double v = 0;
    ASSERT_EQ(d.deal.trapped([&] { v = cm_hedge_amttopay(d.c, &d.hedge, l0, 0); }), 0) << d.deal.msg();
    EXPECT_NEAR(v, 150, 1e-9);
    EXPECT_NEAR(d.due(0), 150, 1e-9);
    EXPECT_NEAR(d.due(1), 50, 1e-9);
    EXPECT_NEAR(d.due(2), 0, 1e-9);
    EXPECT_EQ(l0->hleg_shortfall, 0.0);
}

// A negative amount of an active leg is floored at 0: silently down to
// -0.01, below it with the graded message when the checks reach level 10.
TEST(Hedges, NegativeAmountsFloored)
{
    for (double amt : {-0.005, -0.02}) {
        SCOPED_TRACE(amt);
        HedgeDeal d;
        cm_cmoerrp(d.c)->cmoerr_errchk_level = 10;
        d.deal.collect();
        d.leg(PAYS, amt);
        double v = 1;
        ASSERT_EQ(d.deal.trapped([&] { v = cm_hedge_amttopay(d.c, &d.hedge, &d.legs[0], 0); }), 0) << d.deal.msg();
        EXPECT_EQ(v, 0.0);
        if (amt < -0.01) {
            ASSERT_EQ(d.deal.messages.size(), 1u);
            EXPECT_EQ(d.deal.messages[0], "HEDGE (\"SWAP\", \"L0\") new optpmt calculated is negative (-0.02)");
        } else {
            EXPECT_TRUE(d.deal.messages.empty());
        }
    }
}

// Payments take a fraction of the leg's amount (at most all of it); the net
// amount of a hedge is what it receives less what it pays; the shortfall
// earns its interest once from 0.0005 on.
TEST(Hedges, PaymentsNetAmountAndShortfallInterest)
{
    HedgeDeal d;
    HEDGE_LEG *pays = d.leg(PAYS, 100);
    d.leg(RECEIVES, 130);
    PAY_RULE_ARG arg{};
    arg.prap_item = &d.hedge;
    double rec = 0, pay = 0, net = 0;
    ASSERT_EQ(d.deal.trapped([&] { net = cmo_from_hedge_amttopay(d.c, &arg, &rec, &pay); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(net, 30);
    EXPECT_DOUBLE_EQ(rec, 130);
    EXPECT_DOUBLE_EQ(pay, 100);
    double paid = 0;
    ASSERT_EQ(d.deal.trapped([&] { paid = cm_hedge_makepmt(d.c, &d.hedge, pays, 0, 0.25); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(paid, 25);
    EXPECT_DOUBLE_EQ(d.due(0), 75);
    ASSERT_EQ(d.deal.trapped([&] { paid = cm_hedge_makepmt(d.c, &d.hedge, pays, 0, 2.0); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(paid, 75); // a fraction above 1 pays what is due
    EXPECT_DOUBLE_EQ(cm_hleg_run(d.c, pays)->hr_paid, 100);
    for (double sf : {0.0004, 0.0005}) {
        SCOPED_TRACE(sf);
        HedgeDeal e;
        HEDGE_LEG *l = e.leg(PAYS, 10);
        INTRATE rate{};
        rate.intrate_rate = 12.0; // 1 % a month
        l->hleg_unpaid_int_rate = &rate;
        l->hleg_shortfall = sf;
        ASSERT_EQ(e.deal.trapped([&] { cm_hedge_amttopay(e.c, &e.hedge, l, 1); }), 0) << e.deal.msg();
        EXPECT_DOUBLE_EQ(l->hleg_shortfall, sf < 0.0005 ? sf : sf * 1.01);
        l->hleg_unpaid_int_rate = nullptr;
    }
}

} // namespace

namespace {

// A terminated hedge: its other legs stop (their amounts go into the
// termination leg of their side, which pays once), unless an override
// gives the termination payment.
TEST(Hedges, TerminationLegTakesTheOtherLegs)
{
    for (double ovr : {HLEG_NO_OVERRIDE, 80.0}) {
        SCOPED_TRACE(ovr);
        HedgeDeal d;
        HEDGE_LEG *l0 = d.leg(PAYS, 100);
        HEDGE_LEG *term = d.leg(PAYS, 5);
        term->hleg_kind = 1;
        l0->hleg_termination_leg = term;
        d.hedge.hedge_termination_date = 20210301;
        cm_access_hleg_term_pmt_override(d.c, term, 1, ovr);
        double t = 0, o = 0;
        ASSERT_EQ(d.deal.trapped([&] { t = cm_hedge_amttopay(d.c, &d.hedge, term, 0); }), 0) << d.deal.msg();
        ASSERT_EQ(d.deal.trapped([&] { o = cm_hedge_amttopay(d.c, &d.hedge, l0, 0); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(t, ovr == HLEG_NO_OVERRIDE ? 105.0 : 80.0);
        EXPECT_DOUBLE_EQ(o, 0.0); // no longer active
        EXPECT_TRUE(cm_hleg_run(d.c, l0)->hr_state & HLEG_FINISHED);
        EXPECT_TRUE(cm_hleg_run(d.c, term)->hr_state & HLEG_FINISHED);
        // The next period: the finished termination leg pays nothing more.
        cm_hedges_start_period(d.c);
        ASSERT_EQ(d.deal.trapped([&] { t = cm_hedge_amttopay(d.c, &d.hedge, term, 0); }), 0) << d.deal.msg();
        EXPECT_DOUBLE_EQ(t, 0.0);
    }
}

} // namespace

namespace {

// The shortfall's interest under a day-count rule: actual/360 over the month
// back from the pay date, 25 February to 25 March 2021 = 28 days: 1000 x 12 %
// x 28 / 360 = 9.3333.
TEST(Hedges, ShortfallInterestByDayCount)
{
    HedgeDeal d;
    HEDGE_LEG *l = d.leg(PAYS, 10);
    DAYCOUNT dc{};
    dc.daycount_method = DAYCOUNT_ACTUAL360;
    INTRATE rate{};
    rate.intrate_rate = 12.0;
    rate.intrate_daycountp = &dc;
    l->hleg_unpaid_int_rate = &rate;
    l->hleg_shortfall = 1000;
    ASSERT_EQ(d.deal.trapped([&] { cm_hedge_amttopay(d.c, &d.hedge, l, 1); }), 0) << d.deal.msg();
    EXPECT_NEAR(l->hleg_shortfall, 1000 + 1000 * 0.12 * 28 / 360, 1e-9);
    l->hleg_unpaid_int_rate = nullptr;
}

// OPTIMAL_INTPMT takes the block's optimal interest times the tranche's
// interest share (70 x 0.5); before the run's first period the block's
// interest is not computed again.
TEST(Hedges, OptimalInterestLeg)
{
    HedgeDeal d;
    HEDGE_LEG *l = d.leg(PAYS, 0);
    l->hleg_optpmt = 1; // OPTIMAL_INTPMT
    d.set.blocks.back().pb_intdue = 70;
    d.set.blocks.back().pb_intdue_per = 0;
    d.set.entries.back().trblk_int_share = 0.5;
    d.c->cmo_first_curper = 11;
    double v = 0;
    ASSERT_EQ(d.deal.trapped([&] { v = cm_hedge_amttopay(d.c, &d.hedge, l, 0); }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(v, 35.0);
}

} // namespace

namespace {

// The period end (cm_calc_hedge_shortfall): a leg computed this period
// carries what is still due into its shortfall; a leg not reached this
// period only earns its shortfall's interest (here none: no rate); a leg
// whose shortfall alone was paid (state bit 1) is left as it is.
TEST(Hedges, PeriodEndCarriesWhatIsStillDue)
{
    struct Row {
        const char *what;
        double amount, shortfall, paid_fraction;
        bool compute, pay_shortfall;
        double want_shortfall;
    } rows[] = {
        {"due 100, 30 paid, 5 owed before", 100, 5, 0.3, true, false, 75},
        {"paid in full", 100, 5, 1.0, true, false, 5},
        {"nothing paid", 40, 0, 0.0, true, false, 40},
        {"not reached this period", 100, 5, 0.0, false, false, 5},
        {"its shortfall of 5 paid", 100, 5, 0.0, false, true, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        HedgeDeal d;
        HEDGE_LEG *l = d.leg(PAYS, r.amount);
        l->hleg_shortfall = r.shortfall;
        ASSERT_EQ(d.deal.trapped([&] {
            if (r.compute) cm_hedge_makepmt(d.c, &d.hedge, l, 0, r.paid_fraction);
            if (r.pay_shortfall) cm_hedge_makepmt(d.c, &d.hedge, l, 1, 1.0);
            cm_calc_hedge_shortfall(d.c, &d.hedge);
        }), 0) << d.deal.msg();
        EXPECT_NEAR(l->hleg_shortfall, r.want_shortfall, 1e-9);
        EXPECT_EQ(d.due(0), 0.0);
    }
}

// A run starts every leg from the shortfall it was read with, whatever an
// earlier run left; a termination leg starts with none.
TEST(Hedges, RunStartRestoresTheShortfallsRead)
{
    HedgeDeal d;
    HEDGE_LEG *l = d.leg(PAYS, 100);
    HEDGE_LEG *term = d.leg(PAYS, 0);
    term->hleg_kind = 1;
    l->hleg_shortfall = 12.5; // as the latest update gave it
    term->hleg_shortfall = 3;
    ASSERT_EQ(d.deal.trapped([&] {
        cm_hedges_start_run(d.c);
        cm_hedge_makepmt(d.c, &d.hedge, l, 0, 0.5);
        cm_calc_hedge_shortfall(d.c, &d.hedge);
    }), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(l->hleg_shortfall, 62.5);
    EXPECT_DOUBLE_EQ(term->hleg_shortfall, 0.0);
    cm_hleg_run(d.c, term)->hr_state |= HLEG_FINISHED;
    cm_hedges_start_run(d.c);
    EXPECT_DOUBLE_EQ(l->hleg_shortfall, 12.5);
    EXPECT_EQ(cm_hleg_run(d.c, l)->hr_state, 0u);
    EXPECT_EQ(cm_hleg_run(d.c, term)->hr_state, 0u);
}

// The HEDGE source (deduct_from_source): the share of the hedge's net
// receipts that is taken settles the receiving legs; the paying legs, whose
// amounts the net already holds, are settled in full. Legs named in the
// source give their own amounts. Worked by hand:
//   receives 100, pays 30, net 70, 35 asked: fraction 35/70 = 0.5, the
//   receiving leg's share (0.5 x 70 + 30) / 100 = 0.65: 35 left due on it;
//   all 70 asked (or more): both legs settled;
//   receives 80 and 20, 50 asked of 100: each leg half;
//   the leg R1 (80) named, 20 asked: a quarter of R1, R2 untouched;
//   nothing due on any leg: nothing taken.
TEST(Hedges, HedgeSourceSettlesTheLegsByTheShareTaken)
{
    struct Row {
        const char *what;
        std::vector<std::pair<int, double>> legs;
        int named_leg; // -1: the whole hedge
        double ask, want_taken;
        std::vector<double> want_due;
    } rows[] = {
        {"half of the net", {{RECEIVES, 100}, {PAYS, 30}}, -1, 35, 35, {35, 0}},
        {"all of the net", {{RECEIVES, 100}, {PAYS, 30}}, -1, 500, 70, {0, 0}},
        {"two receiving legs", {{RECEIVES, 80}, {RECEIVES, 20}}, -1, 50, 50, {40, 10}},
        {"a named leg", {{RECEIVES, 80}, {RECEIVES, 20}}, 0, 20, 20, {60, 20}},
        {"nothing due", {{RECEIVES, 0}, {PAYS, 0}}, -1, 10, 0, {0, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        HedgeDeal d;
        for (auto [who, amt] : r.legs) d.leg(who, amt);
        PAY_RULE_ARG first{}, named{};
        first.prap_item = &d.hedge;
        if (r.named_leg >= 0) {
            named.prap_item = &d.legs[(size_t)r.named_leg];
            first.prap_next = &named;
        }
        PAY_RULE_ARG *segs[1] = {&first};
        PAY_RULE_PART part{};
        part.prp_nsegs = 1;
        part.prp_segs = segs;
        CMO *c = d.c;
        c->cmo_subacct_plain = -1;
        c->cmo_rule_avail = 1000;
        double net = 0, taken = 0;
        ASSERT_EQ(d.deal.trapped([&] {
            for (HEDGE_LEG &l : d.legs) cm_hedge_amttopay(c, &d.hedge, &l, 0);
            net = cmo_from_hedge_amttopay(c, &first, nullptr, nullptr);
            c->cmo_from_hedge_partp = &part;
            c->cmo_from_hedge_total = std::max(net, 0.0);
            taken = deduct_from_source(c, nullptr, 6, 0, r.ask, r.ask);
        }), 0) << d.deal.msg();
        c->cmo_from_hedge_partp = nullptr;
        EXPECT_NEAR(taken, r.want_taken, 1e-9);
        EXPECT_NEAR(c->cmo_rule_avail, 1000 - r.want_taken, 1e-9);
        EXPECT_NEAR(c->cmo_from_hedge_total, std::max(net, 0.0) - r.want_taken, 1e-9);
        for (size_t i = 0; i < r.want_due.size(); i++) EXPECT_NEAR(d.due((int)i), r.want_due[i], 1e-9) << "leg " << i;
    }
}

} // namespace

namespace {

// A hedge's pseudo tranche earns nothing once the hedge is terminated,
// unless its leg's termination leg is still to pay: 1,200 at 10 % over 30
// days (no day-count rule) is 1200 x 10 / 36000 x 30 = 10.
TEST(Hedges, TerminatedHedgeTrancheEarnsNothing)
{
    struct Row {
        const char *what;
        long termination_date;
        bool live_termination_leg;
        double want;
    } rows[] = {
        {"not terminated", 20990101, false, 10},
        {"terminated on the pay date", 20210325, false, 0},
        {"terminated, its termination leg still to pay", 20210301, true, 10},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        HedgeDeal d;
        HEDGE_LEG *l = d.leg(PAYS, 0);
        HEDGE_LEG *term = d.leg(PAYS, 0);
        term->hleg_kind = 1;
        if (r.live_termination_leg) l->hleg_termination_leg = term;
        d.hedge.hedge_termination_date = r.termination_date;
        payruletest::TrancheSet own;
        own.add(d.c, "H", 1, 1);
        d.c->cmo_first_trp = &d.set.trs[0];
        d.c->cmo_first_blkp = &d.set.blocks[0];
        TRANCHE &t = own.trs[0];
        t.t_hedge = &d.hedge;
        t.t_hedge_leg = l;
        BLOCK &b = own.blocks[0];
        b.pb_balance = 1200;
        b.pb_cur_coupon = 10;
        // The period's memo (mode 1) is checked where the hedge stops the
        // computation: no coupon is worked out then.
        for (int mode : {0, 1}) {
            if (mode == 1 && r.want != 0) continue;
            SCOPED_TRACE(mode);
            b.pb_intdue_per = 0;
            double e = -1;
            ASSERT_EQ(d.deal.trapped([&] { e = cmo_earnings_on_block(d.c, &b, 30, mode); }), 0) << d.deal.msg();
            EXPECT_NEAR(e, r.want, 1e-9);
            if (mode == 1 && r.want == 0) {
                EXPECT_EQ(b.pb_intdue_per, d.c->cmo_curper); // the period's interest is known: none
                EXPECT_EQ(b.pb_intdue, 0.0);
            }
        }
    }
}

} // namespace
