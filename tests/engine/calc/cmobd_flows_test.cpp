// The bond cash-flow generator and what reshapes its schedule: odd periods,
// withholding, ex-dividend settlement, perpetuals, sinking funds, partly-paid
// instalments, floating coupons and withholding refunds. Figures from
// tests/data/bonds/bond_figures.py unless worked in a comment.
#include <gtest/gtest.h>

#include <vector>

#include "engine/calc/cmobd.h"
#include "sys/cmodates.h"

namespace {

BDDATE ymd(int y, int m, int d) { return BDDATE{m, d, y}; }

/* A 5 % semi-annual bond on the actual/actual basis (code 15) with result
** vectors of n entries. */
struct Bond {
    BOND b{};
    std::vector<double> cpn{5.0}, time, cf, prin, inte, bal, sink;
    std::vector<int64_t> pay;
    explicit Bond(int n = 16) : time(n), cf(n), prin(n), inte(n), bal(n), sink(n), pay(n)
    {
        bd__init(&b);
        b.bd_v_cpn = cpn.data();
        b.bd_v_time = time.data();
        b.bd_v_cf = cf.data();
        b.bd_v_prin = prin.data();
        b.bd_v_int = inte.data();
        b.bd_v_bal = bal.data();
        b.bd_v_paydate = pay.data();
    }
    BOND *operator->() { return &b; }
    BOND *get() { return &b; }
    int run(int cap) { return bond__calcflows_cap(&b, cap); }
    void terms(BDDATE settle, BDDATE maturity)
    {
        b.bd_settle = settle;
        b.bd_maturity = maturity;
        get__calender__basis(&b);
    }
};

} // namespace

TEST(BondFlows, RegularBondSettledOnACouponDate)
{
    Bond b;
    b.cpn[0] = 6;
    b.terms(ymd(2025, 6, 15), ymd(2030, 6, 15));
    ASSERT_EQ(b.run(16), 0);
    ASSERT_EQ(b->bd_n_cf, 10);
    EXPECT_EQ(b->bd_accrued, 0);
    for (int i = 0; i < 10; i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(b.cf[i], i == 9 ? 103 : 3, 1e-12);
        EXPECT_NEAR(b.time[i], i + 1, 1e-12);
        EXPECT_NEAR(b.bal[i], 100, 1e-12);
    }
    EXPECT_EQ(b.pay[0], norva_mdy2jul(12, 15, 2025));
    EXPECT_EQ(b.pay[9], norva_mdy2jul(6, 15, 2030));
    EXPECT_EQ(b.cpn.size(), 1u); // the caller's coupon vector is not extended
}

TEST(BondFlows, AccruedInterestWithholdingAndExDividend)
{
    // Coupons 1 April and 1 October: 91 of 182 days accrued.
    Bond b;
    b.terms(ymd(2025, 12, 31), ymd(2030, 4, 1));
    ASSERT_EQ(b.run(16), 0);
    EXPECT_NEAR(b->bd_accrued, 1.25, 1e-12);
    EXPECT_EQ(b->bd_accrued_days, 91);
    EXPECT_NEAR(b.time[0], 0.5, 1e-12);

    b->bd_wht = 0.3;
    ASSERT_EQ(b.run(16), 0);
    EXPECT_NEAR(b->bd_accrued, 0.875, 1e-12);
    EXPECT_NEAR(b.cf[0], 1.75, 1e-12);

    // Ten days before the coupon, past a given ex-dividend date.
    Bond x;
    x->bd_exdiv_date = ymd(2026, 3, 20);
    x.terms(ymd(2026, 3, 22), ymd(2030, 4, 1));
    ASSERT_EQ(x.run(16), 0);
    EXPECT_EQ(x->bd_is_exdiv, 1);
    EXPECT_NEAR(x->bd_accrued, -0.1373626374, 1e-10);
    EXPECT_EQ(x->bd_accrued_days, -10);
    EXPECT_NEAR(x.cf[0], 0, 1e-12);
    EXPECT_NEAR(x.cf[1], 2.5, 1e-12);
    EXPECT_EQ(x.cpn.size(), 1u);
    EXPECT_EQ(x.cpn[0], 5);
}

// Odd-coupon mode 1 keeps the accrued interest from the regular coupon date
// as the alternative accrued interest, also for a bond whose periods are all
// regular; rounding (bd_accr_round 2) touches only the accrued interest.
// 61 of 183 days (15 June to 15 August, 15 June to 15 December 2025):
// 2.5 x 61 / 183 = 0.8333333; rounded to cents 0.83.
TEST(BondFlows, ModeOneKeepsTheUnroundedAccruedOfARegularPeriod)
{
    Bond b;
    b->bd_odd_mode = 1;
    b->bd_accr_round = 2;
    b.terms(ymd(2025, 8, 15), ymd(2030, 6, 15));
    ASSERT_EQ(b.run(16), 0);
    EXPECT_NEAR(b->bd_accrued, 0.83, 1e-12);
    EXPECT_NEAR(b->bd_accrued_alt, 2.5 * 61 / 183, 1e-12);
}

TEST(BondFlows, OddFirstAndOddLastPeriods)
{
    Bond f;
    f->bd_issue = ymd(2025, 1, 1);
    f->bd_first_cpn = ymd(2025, 12, 15);
    f.terms(ymd(2025, 3, 1), ymd(2030, 6, 15));
    ASSERT_EQ(f.run(16), 0);
    ASSERT_EQ(f->bd_n_cf, 10);
    EXPECT_NEAR(f->bd_accrued, 0.8104395604, 1e-10);
    EXPECT_NEAR(f.cf[0], 4.7664835165, 1e-10);
    EXPECT_NEAR(f.time[0], 1.5824175824, 1e-10);
    EXPECT_NEAR(f.time[9], 9 + 1.5824175824, 1e-10);
    EXPECT_EQ(f.pay[0], norva_mdy2jul(12, 15, 2025));

    Bond l;
    l->bd_last_cpn = ymd(2029, 12, 15);
    l.terms(ymd(2029, 7, 1), ymd(2030, 3, 15));
    ASSERT_EQ(l.run(16), 0);
    ASSERT_EQ(l->bd_n_cf, 2);
    EXPECT_NEAR(l->bd_accrued, 0.2185792350, 1e-10);
    EXPECT_NEAR(l.cf[0], 2.5, 1e-12);
    EXPECT_NEAR(l.cf[1], 101.2430939227, 1e-10);
    EXPECT_NEAR(l.time[0], 0.9125683060, 1e-10);
    EXPECT_NEAR(l.time[1], 1.4098058751, 1e-10);
}

// A long odd period settled on one of its quasi-coupon dates: the quasi
// period ending at settlement is the one that holds it, accrued whole, with
// no days left to its end; the periods after it count whole. Worked by hand
// (actual days, 2.5 a coupon):
// - odd first, issue 1 Jan 2025, first coupon 15 Dec 2025, settled 15 June
//   2025: 165 of 182 days (15 Dec 2024 to 15 June 2025) accrued, then one
//   whole quasi period to the first coupon: time 1, accrued 2.5 x 165 / 182;
// - odd last, last coupon 15 Dec 2029, maturity 15 Sep 2030, settled 15 June
//   2030: (15 Dec, 15 June] accrued whole (182 days), then 92 of 183 days to
//   maturity: time 92 / 183, flow 100 + 2.5 x (1 + 92 / 183).
TEST(BondFlows, LongOddPeriodSettledOnAQuasiCouponDate)
{
    struct Case {
        const char *name;
        BDDATE issue, first, last, settle, maturity;
        int n_cf;
        double time0, accrued, cf0;
    };
    const Case cases[] = {
        {"odd first", ymd(2025, 1, 1), ymd(2025, 12, 15), BDDATE{}, ymd(2025, 6, 15), ymd(2030, 6, 15), 10, 1.0,
         2.5 * 165 / 182, 2.5 * (1 + 165.0 / 182)},
        {"odd last", BDDATE{}, BDDATE{}, ymd(2029, 12, 15), ymd(2030, 6, 15), ymd(2030, 9, 15), 1, 92.0 / 183, 2.5,
         100 + 2.5 * (1 + 92.0 / 183)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bond b;
        b->bd_issue = c.issue;
        b->bd_first_cpn = c.first;
        b->bd_last_cpn = c.last;
        b.terms(c.settle, c.maturity);
        ASSERT_EQ(b.run(16), 0);
        ASSERT_EQ(b->bd_n_cf, c.n_cf);
        EXPECT_NEAR(b.time[0], c.time0, 1e-10);
        EXPECT_NEAR(b.time[c.n_cf - 1], c.n_cf - 1 + c.time0, 1e-10);
        EXPECT_NEAR(b->bd_accrued, c.accrued, 1e-10);
        EXPECT_NEAR(b.cf[0], c.cf0, 1e-10);
    }
}

TEST(BondFlows, SettledAtMaturityAndPerpetual)
{
    Bond m;
    m.terms(ymd(2030, 6, 15), ymd(2030, 6, 15));
    ASSERT_EQ(m.run(16), 0);
    EXPECT_EQ(m->bd_n_cf, 1);
    EXPECT_EQ(m.cf[0], 100);
    EXPECT_EQ(m.time[0], 1.0);

    // Code 60 on 30/360: 360 coupons from the one before settlement, no redemption.
    Bond p(400);
    p->bd_mktconv = 60;
    p.terms(ymd(2025, 7, 1), ymd(0, 6, 15));
    ASSERT_EQ(p.run(400), 0);
    ASSERT_EQ(p->bd_n_cf, 360);
    EXPECT_NEAR(p->bd_accrued, 0.2222222222, 1e-10);
    EXPECT_NEAR(p.cf[0], 2.5, 1e-12);
    EXPECT_NEAR(p.cf[359], 2.5, 1e-12);
    EXPECT_EQ(p->bd_maturity.bddate_year, 0); // the record keeps its terms
    p->bd_maturity = ymd(0, 0, 15);
    EXPECT_EQ(p.run(400), 1);
    // Any other code prices nothing after maturity.
    Bond late;
    late.terms(ymd(2031, 1, 1), ymd(2030, 6, 15));
    EXPECT_EQ(late.run(16), 1);
    EXPECT_EQ(late->bd_n_cf, 0);
}

TEST(BondFlows, ResultVectorsOneEntryShortAreRefused)
{
    // Ten flows into nine-entry vectors: the generator fails and writes none
    // of them (the sanitizer build catches a write past the end).
    Bond b(9);
    b.cpn[0] = 6;
    b.terms(ymd(2025, 6, 15), ymd(2030, 6, 15));
    EXPECT_EQ(b.run(9), 1);
    Bond ok(10);
    ok.cpn[0] = 6;
    ok.terms(ymd(2025, 6, 15), ymd(2030, 6, 15));
    EXPECT_EQ(ok.run(10), 0);
    EXPECT_NEAR(ok.cf[9], 103, 1e-12);
}

TEST(BondFlows, SinkingFunds)
{
    // Linear sinking 100 to 40 over six half years: 10 a period, 40 at the end.
    Bond b;
    b.cpn[0] = 6;
    b->bd_v_sink = b.sink.data();
    b->bd_sink_start[0] = 6, b->bd_sink_start[1] = 2026, b->bd_sink_start[2] = 15;
    b->bd_sink_end[0] = 12, b->bd_sink_end[1] = 2028, b->bd_sink_end[2] = 15;
    b->bd_sink_final_pct = 40;
    b->bd_sink_freq = 2;
    b.terms(ymd(2025, 12, 15), ymd(2030, 12, 15));
    ASSERT_EQ(b.run(16), 0);
    const double flows[] = {13.0, 12.7, 12.4, 12.1, 11.8, 11.5, 1.2, 1.2, 1.2, 41.2};
    for (int i = 0; i < 10; i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(b.cf[i], flows[i], 1e-10);
    }
    EXPECT_EQ(b->bd_n_sink, 10);

    // A sinking vector without terms pays the redemption at the last flow.
    Bond plain;
    plain->bd_v_sink = plain.sink.data();
    plain.terms(ymd(2025, 6, 15), ymd(2027, 6, 15));
    ASSERT_EQ(plain.run(16), 0);
    EXPECT_NEAR(plain.cf[3], 102.5, 1e-12);
    EXPECT_EQ(plain.sink[0], 0);

    // A dated schedule onto the coupon dates (next coupon 15 December 2025):
    // 5 days or more before the next coupon counts as paid before
    // settlement; at a later coupon, 5 days before it or within 4 days
    // either side goes to it, 6 days after to the next one.
    Bond d;
    d.terms(ymd(2025, 7, 1), ymd(2027, 6, 15));
    d->bd_v_sink = d.sink.data();
    const int64_t dates[] = {norva_mdy2jul(12, 10, 2025), norva_mdy2jul(6, 10, 2026), norva_mdy2jul(6, 18, 2026),
                             norva_mdy2jul(12, 21, 2026)};
    const double amts[] = {10, 5, 20, 30};
    ASSERT_EQ(bond__sink_sched(d.get(), 4, dates, amts), 4);
    EXPECT_EQ(d.sink[0], 0);
    EXPECT_EQ(d.sink[1], 25);
    EXPECT_EQ(d.sink[2], 0);
    EXPECT_EQ(d.sink[3], 65); // 30 plus the final redemption of 100 - 65
    EXPECT_EQ(d->bd_face, 90);
    // Every entry before the next coupon: nothing applies, the face stays.
    Bond e;
    e.terms(ymd(2025, 12, 1), ymd(2027, 6, 15));
    e->bd_v_sink = e.sink.data();
    const int64_t early[] = {norva_mdy2jul(6, 15, 2025)};
    EXPECT_EQ(bond__sink_sched(e.get(), 1, early, amts), 0);
    EXPECT_EQ(e->bd_face, 100);
    const double too_much[] = {150};
    const int64_t later[] = {norva_mdy2jul(6, 15, 2026)};
    EXPECT_EQ(bond__sink_sched(e.get(), 1, later, too_much), -1);
}

TEST(BondFlows, PartlyPaidInstalments)
{
    // 50 at issue and 50 three months later, issue price 100, 6 % on actual/365.
    Bond b;
    b.cpn[0] = 6;
    const std::vector<int64_t> dates = {norva_mdy2jul(1, 15, 2025), norva_mdy2jul(4, 15, 2025)};
    const std::vector<double> amts = {50, 50};
    b->bd_issue = ymd(2025, 1, 15);
    b->bd_n_inst = 2;
    b->bd_v_inst_date = const_cast<int64_t *>(dates.data());
    b->bd_v_inst_amt = const_cast<double *>(amts.data());
    b->bd_mktconv = 44;
    b.terms(ymd(2025, 2, 15), ymd(2030, 1, 15));
    ASSERT_EQ(b.run(16), 0);
    ASSERT_EQ(b->bd_n_cf, 11);
    EXPECT_NEAR(b.cf[0], -50, 1e-12);
    EXPECT_NEAR(b.time[0], 0.3232876712, 1e-10);
    EXPECT_EQ(b.pay[0], norva_mdy2jul(4, 15, 2025));
    EXPECT_NEAR(b.cf[1], 2.2356164384, 1e-10);
    EXPECT_NEAR(b->bd_accrued, 0.2547945205, 1e-10);
    // No room for the instalment's own flow: refused.
    Bond s(10);
    s.cpn[0] = 6;
    s->bd_issue = ymd(2025, 1, 15);
    s->bd_n_inst = 2;
    s->bd_v_inst_date = const_cast<int64_t *>(dates.data());
    s->bd_v_inst_amt = const_cast<double *>(amts.data());
    s->bd_mktconv = 44;
    s.terms(ymd(2025, 2, 15), ymd(2030, 1, 15));
    EXPECT_EQ(s.run(10), 1);
}

TEST(BondFlows, FloatingCouponsWithinCapAndFloor)
{
    Bond b;
    std::vector<double> cpn(12, 0.0), index = {9.5}, margin = {0.5};
    cpn[0] = 6;
    b->bd_v_cpn = cpn.data();
    b->bd_v_index = index.data();
    b->bd_n_index = 1;
    b->bd_v_margin = margin.data();
    b->bd_n_margin = 1;
    b->bd_life_cap = 8;
    b->bd_life_floor = 2;
    b.terms(ymd(2025, 7, 1), ymd(2027, 6, 15));
    EXPECT_EQ(bond__ratecalc(b.get()), 4);
    EXPECT_EQ(cpn[0], 6); // settled between resets: the current coupon stays
    EXPECT_EQ(cpn[1], 8);
    EXPECT_EQ(cpn[3], 8);
    EXPECT_EQ(cpn[4], 0); // nothing past the coupons left
    index[0] = 1.0;
    bond__ratecalc(b.get());
    EXPECT_EQ(cpn[2], 2);
}

TEST(BondTax, WithholdingRatesByConventionAndHolder)
{
    struct Row {
        int code, cat;
        double wht;
    };
    const Row rows[] = {{26, 101, 0}, {26, 103, 0.25}, {24, 111, 0.15}, {24, 0, 0.20}, {31, 0, 0.10},
                        {31, 105, 0}, {39, 116, 0.15}, {42, 105, 0.125}, {15, 0, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code * 1000 + r.cat);
        BOND b{};
        bd__init(&b);
        b.bd_mktconv = r.code;
        b.bd_holder_cat = r.cat;
        get__withholding__tax(&b);
        EXPECT_NEAR(b.bd_wht, r.wht, 1e-12);
    }
}

TEST(BondTax, RefundsRestoreTheGrossCouponAndLifeInYears)
{
    Bond b;
    b.cpn[0] = 6;
    b->bd_wht = 0.15;
    b.terms(ymd(2025, 6, 15), ymd(2030, 6, 15));
    ASSERT_EQ(b.run(16), 0);
    EXPECT_NEAR(b.cf[1], 2.55, 1e-12);
    EXPECT_EQ(bd_refund_cash(b.get(), 1, 5), 0); // no refund share
    b->bd_refund_pct = 100;
    EXPECT_NEAR(b.cf[1] + bd_refund_cash(b.get(), 1, 5), 3.0, 1e-12);

    b->bd_settle = ymd(2029, 6, 15);
    EXPECT_NEAR(bond__life(b.get()), 1.0, 1e-12);
    // Coupon part at the income rate, the rest at the capital-gains rate.
    EXPECT_NEAR(bond__yldtax(b.get(), 8, 20, 40), 2 * 0.8 + 6 * 0.6, 1e-12);
    EXPECT_NEAR(bond__couptax(b.get(), 8, 20, 40), 6 + 2 * 0.8 / 0.6, 1e-12);
    b->bd_settle = ymd(2029, 12, 15);
    EXPECT_NEAR(bond__yldtax(b.get(), 8, 20, 40), 8 * 0.6, 1e-12);
}

TEST(BondFlows, PaymentInKindSteps)
{
    // In kind at 10 % for the first year, then 10 % in cash; redemption at
    // 100 plus the capitalised interest (worked by hand: 105, 110.25).
    Bond b;
    std::vector<double> cpn(8, 0.0), pik(8, 0.0);
    const std::vector<int64_t> steps = {norva_mdy2jul(6, 15, 2025), norva_mdy2jul(6, 15, 2026)};
    std::vector<double> cash = {0, 10}, kind = {10, 0};
    b->bd_v_cpn = cpn.data();
    b->bd_v_pik = pik.data();
    b->bd_n_step = 2;
    b->bd_v_step_date = const_cast<int64_t *>(steps.data());
    b->bd_v_step_cash = cash.data();
    b->bd_v_step_pik = kind.data();
    b.terms(ymd(2025, 6, 15), ymd(2027, 6, 15));
    ASSERT_EQ(bpik__calcflows_cap(b.get(), 16), 0);
    ASSERT_EQ(b->bd_n_cf, 4);
    const double flows[] = {0, 0, 5.5125, 115.7625};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(b.cf[i], flows[i], 1e-10);
    }
    EXPECT_NEAR(b.bal[2], 110.25, 1e-10);
    EXPECT_EQ(b->bd_n_step, 2);
    EXPECT_EQ(b->bd_n_pik, 4);

    // A step inside a period mixes the rates by days: 90 of 182 days before
    // the step on 15 March 2026.
    const std::vector<int64_t> mid = {norva_mdy2jul(6, 15, 2025), norva_mdy2jul(3, 15, 2026)};
    b->bd_v_step_date = const_cast<int64_t *>(mid.data());
    ASSERT_EQ(bpik__calcflows_cap(b.get(), 16), 0);
    EXPECT_NEAR(cpn[1], 92.0 / 182 * 10, 1e-12);
    EXPECT_NEAR(pik[1], 90.0 / 182 * 10, 1e-12);
    EXPECT_NEAR(b->bd_accr_cpn, 0, 1e-12); // the cash rate before the step

    // Steps of cash rates only leave the in-kind count alone.
    Bond c;
    std::vector<double> cpn2(8, 0.0);
    std::vector<double> cash2 = {4, 6}, none = {0, 0};
    c->bd_v_cpn = cpn2.data();
    c->bd_n_step = 2;
    c->bd_v_step_date = const_cast<int64_t *>(steps.data());
    c->bd_v_step_cash = cash2.data();
    c->bd_v_step_pik = none.data();
    c.terms(ymd(2025, 6, 15), ymd(2027, 6, 15));
    ASSERT_EQ(bpik__calcflows_cap(c.get(), 16), 0);
    EXPECT_EQ(c->bd_n_pik, 0);
    EXPECT_NEAR(c.cf[0], 2, 1e-12);
    EXPECT_NEAR(c.cf[3], 103, 1e-12);
    // A period starting before the first step fails.
    const std::vector<int64_t> late = {norva_mdy2jul(12, 15, 2025), norva_mdy2jul(6, 15, 2026)};
    c->bd_v_step_date = const_cast<int64_t *>(late.data());
    EXPECT_EQ(bpik__calcflows_cap(c.get(), 16), 1);
}

TEST(BondFlows, CouponsResettingWithinTheirPeriod)
{
    // Semi-annual coupons reset quarterly from settlement on 15 June 2025:
    // slots 5, 6, 7, 8 for the quarters. Worked by hand on actual/actual:
    // (5 x 92 + 6 x 91) / (183 x 200) and (7 x 90 + 8 x 92) / (182 x 200).
    Bond b;
    std::vector<double> cpn(8, 0.0), index = {4, 5, 6, 7, 8}, margin = {0};
    b->bd_v_cpn = cpn.data();
    b->bd_v_index = index.data();
    b->bd_n_index = 5;
    b->bd_v_margin = margin.data();
    b->bd_n_margin = 1;
    b->bd_reset_freq = 4;
    b->bd_first_reset = ymd(2025, 6, 15);
    b.terms(ymd(2025, 6, 15), ymd(2026, 6, 15));
    ASSERT_EQ(bond__ratecalc_cap(b.get(), 8), 5);
    EXPECT_EQ(b->bd_subreset, 1);
    ASSERT_EQ(b.run(16), 0);
    EXPECT_NEAR(b.cf[0], (5.0 * 92 + 6.0 * 91) / (183 * 200) * 100, 1e-10);
    EXPECT_NEAR(b.cf[1], (7.0 * 90 + 8.0 * 92) / (182 * 200) * 100 + 100, 1e-10);
    // More resets than the vector holds: refused.
    b->bd_subreset = 0;
    EXPECT_EQ(bond__ratecalc_cap(b.get(), 3), -1);
}
