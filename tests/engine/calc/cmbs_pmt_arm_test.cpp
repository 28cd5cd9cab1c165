// The calculator's payment core on bare blocks (no deal): the scheduled
// payment of every amortisation type with payment intervals, stage codes
// and deferred interest; and the adjustable-rate coupon and payment
// resets with their caps, floors and rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/calc/cmbs.h"

namespace {

constexpr int kNper = 400;

// A block from cmbs__init holding a loan of 100,000 at 6 % gross (0.5 % a
// month), 360 months, age 0, no servicing, set up for its first period.
struct Bare {
    MB mb{};
    MB_WORK work{};
    std::vector<double> bal = std::vector<double>(kNper + 21, 0.0);

    Bare()
    {
        cmbs__init(&mb);
        mb.mb_workp = &work;
        mb.mb_nper = mb.mb_vect_nper = kNper;
        mb.mb_vbalance = bal.data();
        mb.mb_balance = mb.mb_orig_balance = bal[0] = 100000.0;
        mb.mb_net_coupon = 6.0;
        mb.mb_serv_fee = 0;
        mb.mb_orig_term = 360;
    }
    MB_WORK &setup()
    {
        EXPECT_EQ(cmbs_init_workp(&mb, &work), 0);
        work.w_per = 1;
        return work;
    }
    double pmt() { return cmbs__calc_pi_more(&work, 0, -9999.0, 0.0, 0.0); }
};

TEST(PaymentCore, ScheduledPaymentByType)
{
    struct Row {
        const char *what;
        void (*set)(MB_WORK &);
        double want;
    };
    static double codes[400];
    const Row rows[] = {
        // 100000 * 0.005 / (1 - 1.005^-360) = 599.5505
        {"level", [](MB_WORK &) {}, 599.5505252},
        {"level at rate 0: 100000 / 360", [](MB_WORK &w) { w.w_grossrate = w.w_grossrate_frac = 0; }, 277.7777778},
        // (360 - 1) / 3 + 1 = 120 payments at 1.5 %: 100000 * 0.015 / (1 - 1.015^-120)
        {"payment interval 3", [](MB_WORK &w) { w.w_pay_interval = 3; }, 1801.8519904},
        {"interest only before amortisation starts", [](MB_WORK &w) { w.w_amort_start_age = 13; }, 500.0},
        {"straight line: 500 + 100000 / 360", [](MB_WORK &w) { w.w_pay_type = 10; }, 777.7777778},
        {"no payment", [](MB_WORK &w) { w.w_pay_type = 18; }, 0.0},
        // A residual of 40,000 pays interest only: 40000 * 0.005 + level of 60000.
        {"residual", [](MB_WORK &w) { w.w_residual = 40000; }, 200.0 + 0.6 * 599.5505252},
        {"indexed level scaled by the payment factor",
         [](MB_WORK &w) {
             w.w_pay_type = 2;
             w.w_arm_pmt_factor = 0.5;
         },
         0.5 * 599.5505252},
        {"fixed per unit of factor, below the interest",
         [](MB_WORK &w) {
             w.w_pay_type = 15;
             w.w_init_pmt = 450;
         },
         500.0},
        {"stage code 55000: no payment",
         [](MB_WORK &w) {
             std::fill(codes, codes + 400, 55000.0);
             w.w_sched_kind = 1, w.w_vsched_cf = codes, w.w_n_sched_cf = 399;
         },
         0.0},
        // 30000 + 360: straight line to age 360, 500 + 100000 / 360.
        {"stage code 30360: straight line",
         [](MB_WORK &w) {
             std::fill(codes, codes + 400, 30360.0);
             w.w_sched_kind = 1, w.w_vsched_cf = codes, w.w_n_sched_cf = 399;
         },
         777.7777778},
        {"stage code 9999999: interest only",
         [](MB_WORK &w) {
             std::fill(codes, codes + 400, 9999999.0);
             w.w_sched_kind = 1, w.w_vsched_cf = codes, w.w_n_sched_cf = 399;
         },
         500.0},
        {"schedule past its end: the balance plus 1e-10",
         [](MB_WORK &w) {
             w.w_pay_type = 5;
             w.w_vamort_sched = codes;
             w.w_n_amort_sched = 1;
         },
         500.0 + 100000.0 + 1e-10},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Bare b;
        r.set(b.setup());
        EXPECT_NEAR(b.pmt(), r.want, 1e-6);
    }
}

TEST(PaymentCore, DeferredInterestPayments)
{
    // 1000 with 100 deferred at 1 % over 2 payments, repaid in full: k = 1
    // (900 * 1.01 - 109 >= 0 with p1 = 100 + 9), p2 = 900 * 1.01 = 909, and
    // (909 - 109) / (909 / 900 + 1) + 109 = 507.00995.
    EXPECT_NEAR(cmbs_calc_level_pmt_with_deferint(nullptr, 2, 0, 1000, 100, 0.01, 2), 507.0099502, 1e-6);
    // Fractional counts blend the whole counts around them.
    const double v2 = cmbs_calc_level_pmt_with_deferint(nullptr, 2, 0, 1000, 100, 0.01, 2);
    const double v3 = cmbs_calc_level_pmt_with_deferint(nullptr, 3, 0, 1000, 100, 0.01, 3);
    EXPECT_NEAR(cmbs_calc_level_pmt_with_deferint(nullptr, 0, 0, 1000, 100, 0.01, 2.5), 0.5 * v2 + 0.5 * v3, 1e-9);
    EXPECT_NEAR(cmbs_calc_level_pmt_with_deferint(nullptr, 0, 0, 1000, 100, 0.01, 2.25), 0.25 * v2 + 0.75 * v3, 1e-9);
    // Installments: the level payment of 900 plus 100 / 2 at rate 0.
    EXPECT_NEAR(cmbs_calc_level_pmt_with_deferint(nullptr, 2, 1, 1000, 100, 0.01, 2),
                900 * 0.01 / (1 - 1 / 1.0201) + 50, 1e-9);
    // A deferred part that is the whole balance is spread evenly.
    EXPECT_EQ(cmbs_calc_level_pmt_with_deferint(nullptr, 4, 0, 100, 100, 0.01, 4), 25.0);
    EXPECT_EQ(cmbs_calc_level_pmt_with_deferint(nullptr, 4, 0, 100, 50, 0.01, 0), 0.0);

    // Through the work record: the deferred balance joins the payment.
    Bare b;
    MB_WORK &w = b.setup();
    w.w_defint_mode = 2;
    w.w_defint_bal = 1000;
    w.w_defint_repay_type = 2; // installments
    // The level payment of the 100000 bearing interest plus 1000 / 360 of
    // the deferred part.
    EXPECT_NEAR(b.pmt(), cmbs_calc_level_pmt(nullptr, 360, 100000, 0.005, 360) + 1000.0 / 360, 1e-6);
    w.w_defint_accrue = 1; // it bears interest: the level payment of 101000
    EXPECT_NEAR(b.pmt(), cmbs_calc_level_pmt(nullptr, 360, 101000, 0.005, 360), 1e-6);
    // Installments per period: D / (periods left).
    w.w_remterm = 10;
    EXPECT_EQ(cmbs_calc_deferint_repay_installment(nullptr, &w, 1), 100.0);
    w.w_defint_recalc_per = 3;
    EXPECT_EQ(cmbs_calc_deferint_repay_installment(nullptr, &w, 2), 0.0);
    double sched[] = {0, 0.1, 0.2, 0.3};
    w.w_defint_vsched = sched;
    w.w_defint_n_sched = 4;
    w.w_defint_repay_type = 3;
    EXPECT_EQ(cmbs_calc_deferint_repay_installment(nullptr, &w, 2), 200.0);
    EXPECT_EQ(cmbs_deferint_repay_sched_val(&w, 4), 1.0); // past the schedule
}

TEST(PaymentCore, SacTermSettlesOnAPayment)
{
    // A SAC term of 12 of 120 payments: the fixed point settles on a
    // payment between the interest-only and the full-repayment payments.
    const double pmt = cmbs_calc_level_pmt_with_sac(nullptr, 120, 12, 0, 100000, 5000, 0.005, 120);
    EXPECT_GT(pmt, cmbs_calc_level_pmt(nullptr, 120, 95000, 0.005, 120));
    EXPECT_LT(pmt, cmbs_calc_level_pmt(nullptr, 120, 100000, 0.005, 120) + 5000);
    // A SAC term covering every payment repays the principal evenly.
    EXPECT_EQ(cmbs_calc_level_pmt_with_sac(nullptr, 10, 12, 0, 1100, 100, 0.01, 10), 100.0);
}

TEST(PaymentCore, SetUpOfPaymentTypes)
{
    {
        // A graduated payment with a graduation rate of 0 starts at the
        // level payment.
        Bare b;
        b.mb.mb_gpm_type = 1;
        b.mb.mb_gpm_nper = 60;
        MB_WORK &w = b.setup();
        EXPECT_EQ(w.w_pay_type, 3);
        EXPECT_NEAR(w.w_curpmt, 599.5505252, 1e-6);
        EXPECT_EQ(w.w_pay_reset_cnt, 13);
    }
    {
        // At 12 % a year the payment of the first year is the level
        // payment of 1e9 from period 13 divided by 1.12, scaled back to
        // the balance: it rises to about the level payment in period 13.
        Bare b;
        b.mb.mb_gpm_type = 1;
        b.mb.mb_gpm_nper = 12;
        b.mb.mb_gpm_rate = 12;
        MB_WORK &w = b.setup();
        EXPECT_LT(w.w_curpmt, 599.5505252);
        EXPECT_GT(w.w_curpmt, 599.5505252 / 1.12);
        EXPECT_DOUBLE_EQ(w.w_pay_cap, 0.12);
    }
    {
        // A balloon age already passed falls in period 1 and keeps the
        // overshoot plus 9999.
        Bare b;
        b.mb.mb_balloon_age = 5;
        b.mb.mb_age = 10;
        MB_WORK &w = b.setup();
        EXPECT_EQ(w.w_balloon_per, 1);
        EXPECT_EQ(w.w_balloon_past, 9994);
    }
    {
        // Schedules read from the loan's age on: an age beyond the
        // schedule leaves none (not a negative length).
        Bare b;
        double sched[4] = {0, 0.5, 0.5, 0.5};
        b.mb.mb_defint_mode = 2;
        b.mb.mb_defint_vsched = sched;
        b.mb.mb_defint_n_sched = 4;
        b.mb.mb_vamort_sched = sched;
        b.mb.mb_n_amort_sched = 4;
        b.mb.mb_age = b.mb.mb_wala = 10;
        MB_WORK &w = b.setup();
        EXPECT_EQ(w.w_defint_n_sched, 0);
        EXPECT_EQ(w.w_defint_vsched, nullptr);
        EXPECT_EQ(w.w_n_amort_sched, 0);
        EXPECT_EQ(w.w_pay_type, 5);
        EXPECT_EQ(cmbs_deferint_repay_sched_val(&w, 1), 1.0);
        b.mb.mb_wala = 1;
        b.setup();
        EXPECT_EQ(w.w_defint_n_sched, 3);
        EXPECT_EQ(w.w_n_amort_sched, 3);
    }
    {
        // Amortisation types: straight line, no payment, schedules.
        struct Row {
            int amort;
            bool sched;
            int want;
        };
        double sched[4] = {0, 1, 1, 1};
        for (const Row &r : {Row{10, false, 10}, Row{18, false, 18}, Row{9, true, 9}, Row{16, true, 5},
                             Row{0, false, 1}}) {
            SCOPED_TRACE(r.amort);
            Bare b;
            b.mb.mb_amort_type = (unsigned char)r.amort;
            if (r.sched) b.mb.mb_vamort_sched = sched, b.mb.mb_n_amort_sched = 4;
            EXPECT_EQ(b.setup().w_pay_type, r.want);
        }
    }
}

TEST(PaymentCore, RemainingTerm)
{
    EXPECT_NEAR(mbs_calc_remterm(nullptr, 100000.0, 0.005, 599.5505252), 360.0, 0.01);
    EXPECT_EQ(mbs_calc_remterm(nullptr, 100000.0, 0.005, 400.0), -1.0);
}

// The ARM terms of a block set up at a coupon of 6 with its work record.
struct Arm : Bare {
    Arm()
    {
        mb.mb_arm_index = 1;
        mb.mb_arm_first_reset = 1;
        mb.mb_arm_reset_freq = 12;
        mb.mb_arm_margin = 2.5;
    }
    double reset(double old_coupon, double index)
    {
        cmbs_init_workp_arm_static(&mb, &work, 0);
        return mbs_index_to_rate(&mb, old_coupon, index);
    }
};

TEST(AdjustableRate, CouponResets)
{
    struct Row {
        const char *what;
        void (*set)(MB &);
        double old_coupon, index, want;
    };
    const Row rows[] = {
        {"periodic cap", [](MB &m) { m.mb_arm_per_cap = 1; }, 6, 5, 7},
        {"first-reset cap",
         [](MB &m) {
             m.mb_arm_per_cap = 1;
             m.mb_arm_first_cap = 2;
             m.mb_arm_first_flag = 1;
         },
         6, 5, 7.5},
        {"first-reset cap holds falls too",
         [](MB &m) {
             m.mb_arm_first_cap = 2;
             m.mb_arm_first_flag = 1;
         },
         9, 1, 7},
        {"periodic floor", [](MB &m) { m.mb_arm_per_floor = 1; }, 6, 0.5, 5},
        {"a negative floor takes the cap down",
         [](MB &m) {
             m.mb_arm_per_cap = 2;
             m.mb_arm_per_floor = -1;
         },
         6, 0.5, 4},
        {"lifetime cap", [](MB &m) { m.mb_arm_life_cap = 7; }, 6, 5, 7},
        {"no lifetime cap at 0, the floor applies",
         [](MB &m) {
             m.mb_arm_life_cap = 0;
             m.mb_arm_life_floor = 4;
         },
         6, 10, 12.5},
        {"lifetime floor", [](MB &m) { m.mb_arm_life_floor = 4; }, 6, 0.5, 4},
        {"index multiplier", [](MB &m) { m.mb_arm_index_mult = 2; }, 6, 2, 6.5},
        {"rounding to the nearest eighth", [](MB &m) { m.mb_arm_round = 1; }, 6, 3.56, 6.0},
        {"rounding up to the nearest eighth", [](MB &m) { m.mb_arm_round = 1; }, 6, 3.57, 6.125},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Arm a;
        r.set(a.mb);
        a.setup();
        EXPECT_NEAR(a.reset(r.old_coupon, r.index), r.want, 1e-12);
        EXPECT_EQ(a.work.w_arm_first_flag, 0);
        EXPECT_EQ(a.work.w_arm_index, r.index);
    }
}

TEST(AdjustableRate, Rounding)
{
    EXPECT_EQ(cmbs_round_coupon(1, 6.06), 6.0);
    EXPECT_EQ(cmbs_round_coupon(1, 6.07), 6.125);
    EXPECT_EQ(cmbs_round_coupon(3, 6.0001), 6.0);
    EXPECT_EQ(cmbs_round_coupon(3, 6.0002), 6.125);
    EXPECT_NEAR(cmbs_round_coupon(2, 6.12345), 6.123, 1e-12);
    EXPECT_EQ(cmbs_round_coupon(7, 6.12345), 6.12345);
    const ROUND_RULE up{0.125, 1}, down{0.125, 2}, nearest{0.125, 3}, none{0.125, 0};
    EXPECT_EQ(mbs_round_rate(&up, 6.01), 6.125);
    EXPECT_EQ(mbs_round_rate(&down, 6.12), 6.0);
    EXPECT_EQ(mbs_round_rate(&nearest, 6.0625), 6.125);
    EXPECT_EQ(mbs_round_rate(&nearest, 6.06), 6.0);
    EXPECT_EQ(mbs_round_rate(&none, 6.06), 6.06);

    // Method 4: rule 2 of 0.125 up on the gross coupon, servicing 0.25: a
    // net coupon of 5.80 (gross 6.05) becomes 5.875 (gross 6.125).
    ROUND_RULE rules[3] = {{0, 0}, {0, 0}, {0.125, 1}};
    Arm a;
    a.mb.mb_arm_round = 4;
    a.mb.mb_arm_roundp = rules;
    a.mb.mb_serv_fee = 0.25;
    a.mb.mb_net_coupon = 5.75;
    a.setup();
    EXPECT_NEAR(a.reset(5.80, 3.30), 5.875, 1e-12);
}

TEST(AdjustableRate, PaymentResetCaps)
{
    // The new payment of 1 period at rate 0 is the balance itself.
    struct Row {
        double fresh, want;
    };
    for (const Row &r : {Row{1200, 1075}, Row{900, 925}, Row{950, 950}}) {
        SCOPED_TRACE(r.fresh);
        Arm a;
        a.mb.mb_pay_cap_pct = a.mb.mb_pay_floor_pct = 7.5;
        a.mb.mb_pay_reset_freq = 12;
        MB_WORK &w = a.setup();
        w.w_grossrate = w.w_grossrate_frac = 0;
        w.w_remterm = 1;
        w.w_bal = r.fresh;
        w.w_curpmt = 1000;
        w.w_pay_reset_cnt = 0;
        mbs_arm_pay_reset(&w);
        EXPECT_NEAR(w.w_curpmt, r.want, 1e-9);
        EXPECT_EQ(w.w_pay_reset_cnt, 12);
        // Interest-only resets and caps turned off take the new payment.
        w.w_curpmt = 1000;
        w.w_pay_caps_off = 1;
        mbs_arm_pay_reset(&w);
        EXPECT_NEAR(w.w_curpmt, r.fresh, 1e-9);
        // A rate modification that reset the coupon holds the payment.
        WAD wad{};
        wad.wad_ratemod_flags = 4;
        w.w_wadp = &wad;
        w.w_curpmt = 1000;
        mbs_arm_pay_reset(&w);
        EXPECT_EQ(w.w_curpmt, 1000.0);
        w.w_force_reset = 1;
        mbs_arm_pay_reset(&w);
        EXPECT_NEAR(w.w_curpmt, r.fresh, 1e-9);
    }
}

TEST(AdjustableRate, NegativeAmortisationLimit)
{
    Arm a;
    a.mb.mb_negam = 1;
    a.mb.mb_bal_cap_pct = 110;
    MB_WORK &w = a.setup();
    EXPECT_EQ(w.w_bal_cap, 110000.0);
    w.w_curpmt = 100; // below the interest of 500
    mbs_chk_negam_limit(&w);
    EXPECT_EQ(w.w_curpmt, 100.0); // 100400 is inside the limit
    w.w_bal = 109800;
    mbs_chk_negam_limit(&w); // 110200 would pass it: a full recast
    EXPECT_EQ(w.w_negam_hit, 1);
    EXPECT_NEAR(w.w_curpmt, cmbs_calc_level_pmt(nullptr, 360, 109800, 0.005, 360), 1e-9);
    // Under rule 1 the payment is then at least the interest of 549.
    w.w_negam_rule = 1;
    w.w_curpmt = 100;
    mbs_chk_negam_limit(&w);
    EXPECT_NEAR(w.w_curpmt, 549.0, 1e-9);
}

TEST(AdjustableRate, CouponPathFromTheIndex)
{
    Arm a;
    std::vector<double> coupons(30, 0.0), index(30, 0.0);
    coupons[0] = 6;
    for (int k = 1; k < 30; k++) index[k] = 3.0 + 0.1 * k;
    a.mb.mb_vcoupon = coupons.data();
    a.mb.mb_vindex = index.data();
    a.mb.mb_n_coupons = 25;
    a.mb.mb_arm_index = 20;
    ASSERT_EQ(cmbs__indexarm(&a.mb), 0);
    // Resets in periods 1 and 13 and 25 (the index stops at 20).
    EXPECT_NEAR(coupons[1], 5.6, 1e-12);
    EXPECT_NEAR(coupons[12], 5.6, 1e-12);
    EXPECT_NEAR(coupons[13], 6.8, 1e-12);
    EXPECT_NEAR(coupons[25], 7.5, 1e-12);
}

} // namespace

namespace {

// A block with its output vectors for whole runs.
struct RunBlock : Bare {
    std::vector<std::vector<double>> store;
    double *vect()
    {
        store.emplace_back(kNper + 21, 0.0);
        return store.back().data();
    }
    RunBlock()
    {
        for (double **v : {&mb.mb_vinterest, &mb.mb_vprincipal, &mb.mb_vcashflow, &mb.mb_vschedprincipal,
                           &mb.mb_vservfeeamt, &mb.mb_voptimalinterest})
            *v = vect();
        mb.mb_payoff_threshold = 1e29;
        mb.mb_speed_type = 1;
    }
    int run(int nper = 360) { return cmbs__calcflows_limited(&mb, kNper + 20, nper); }
};

TEST(PaymentCore, LoansWithoutPrepaymentEndAtZeroInTheirLastPeriod)
{
    for (double rate : {0.0, 3.0, 9.5})
        for (int term : {12, 180, 360})
            for (int age : {0, 1, 11})
                for (int type : {0, 10, 13}) {
                    SCOPED_TRACE(testing::Message() << rate << " " << term << " " << age << " " << type);
                    RunBlock b;
                    b.mb.mb_net_coupon = rate;
                    b.mb.mb_orig_term = (int16_t)term;
                    b.mb.mb_age = (int16_t)age;
                    b.mb.mb_amort_type = (unsigned char)type;
                    const int last = term - age;
                    EXPECT_EQ(b.run(kNper), last);
                    EXPECT_GT(b.mb.mb_vbalance[last - 1], 0.0);
                    EXPECT_EQ(b.mb.mb_vbalance[last], 0.0);
                    EXPECT_NEAR(b.mb.mb_vschedprincipal[last], b.mb.mb_vbalance[last - 1], 1e-6);
                }
}

TEST(PaymentCore, ProjectedPaymentForms)
{
    {
        // Payment interval 3: principal only every third period, and there
        // the payment less three months of interest.
        RunBlock b;
        b.mb.mb_pay_interval = 3;
        ASSERT_EQ(b.run(), 360);
        EXPECT_EQ(b.mb.mb_vschedprincipal[1], 0.0);
        EXPECT_EQ(b.mb.mb_vschedprincipal[2], 0.0);
        EXPECT_NEAR(b.mb.mb_vschedprincipal[3], 1801.8519904 - 1500.0, 1e-6);
        EXPECT_NEAR(b.mb.mb_vinterest[1], 500.0, 1e-9);
        EXPECT_EQ(b.mb.mb_vbalance[360], 0.0);
    }
    {
        // Interest only for the first year, then amortising over the rest.
        RunBlock b;
        b.mb.mb_amort_start_age = 13;
        ASSERT_EQ(b.run(), 360);
        EXPECT_EQ(b.mb.mb_vschedprincipal[12], 0.0);
        EXPECT_NEAR(b.mb.mb_vcashflow[12], 500.0, 1e-9);
        EXPECT_NEAR(b.mb.mb_vcashflow[13], cmbs_calc_level_pmt(nullptr, 348, 100000, 0.005, 348), 1e-6);
        EXPECT_EQ(b.mb.mb_vbalance[360], 0.0);
        // Never amortising: the whole balance falls due with the last interest.
        RunBlock c;
        c.mb.mb_amort_start_age = 9999;
        c.mb.mb_orig_term = 12;
        ASSERT_EQ(c.run(), 12);
        EXPECT_NEAR(c.mb.mb_vcashflow[12], 100500.0, 1e-6);
    }
    {
        // Coupon resets every 12 months from period 1, none in the forward
        // periods; the coupons reach the block's coupon vector.
        RunBlock b;
        b.mb.mb_arm_index = 30;
        b.mb.mb_arm_first_reset = 1;
        b.mb.mb_arm_reset_freq = 12;
        b.mb.mb_rate_vects = 1;
        std::vector<double> coupon(400, 0.0), index(400, 0.0);
        coupon[0] = 6;
        for (int k = 1; k < 31; k++) index[k] = k; // the coupon is the index of the reset period
        b.mb.mb_vcoupon = coupon.data();
        b.mb.mb_vindex = index.data();
        b.run(30);
        EXPECT_EQ(coupon[1], 1.0);
        EXPECT_EQ(coupon[12], 1.0);
        EXPECT_EQ(coupon[13], 13.0);
        EXPECT_EQ(coupon[25], 25.0);
        b.mb.mb_fwd_nper = 13;
        b.mb.mb_restart = 1;
        b.run(30);
        EXPECT_EQ(coupon[1], 6.0);
        EXPECT_EQ(coupon[13], 6.0);
        EXPECT_EQ(coupon[25], 25.0);
    }
    {
        // Deferred interest carried in the payment, during the deferral:
        // the interest of 500 is deferred and the payment of 400 repays
        // principal.
        RunBlock b;
        std::vector<double> defint(kNper + 21, 0.0), defint_bal(kNper + 21, 0.0);
        b.mb.mb_vdeferint = defint.data();
        b.mb.mb_vdeferint_bal = defint_bal.data();
        b.mb.mb_defint_mode = 2;
        b.mb.mb_defint_end = 12;
        b.mb.mb_init_pmt = 400;
        b.run(1);
        EXPECT_NEAR(b.mb.mb_vbalance[1], 99600.0, 1e-9);
        EXPECT_NEAR(defint[1], 500.0, 1e-9);
        EXPECT_NEAR(defint_bal[1], 500.0, 1e-9);
        EXPECT_NEAR(b.mb.mb_vinterest[1], 0.0, 1e-9);
    }
    {
        // Stage codes by age: 55000 pays nothing, 30360 straight line.
        RunBlock b;
        std::vector<double> codes(400, 30360.0);
        codes[2] = 55000.0;
        b.mb.mb_sched_kind = 1;
        b.mb.mb_vsched_cf = codes.data();
        b.mb.mb_n_sched_cf = 399;
        b.run(3);
        EXPECT_NEAR(b.mb.mb_vschedprincipal[1], 100000.0 / 360, 1e-6);
        // Nothing paid: the interest goes into the balance.
        EXPECT_NEAR(b.mb.mb_vbalance[2], b.mb.mb_vbalance[1] * 1.005, 1e-6);
        EXPECT_NEAR(b.mb.mb_vschedprincipal[2], -b.mb.mb_vinterest[2], 1e-9);
        EXPECT_NEAR(b.mb.mb_vcashflow[2], 0.0, 1e-9);
    }
    {
        // Negative amortisation, indexed level payment: the payment of 400
        // held under a coupon of 6 leaves 100 unpaid, added to the balance.
        RunBlock b;
        b.mb.mb_arm_index = 1;
        b.mb.mb_arm_first_reset = 99;
        b.mb.mb_arm_reset_freq = 99;
        b.mb.mb_first_pay_reset = 99;
        std::vector<double> coupon(400, 6.0), index(400, 0.0);
        b.mb.mb_vcoupon = coupon.data();
        b.mb.mb_vindex = index.data();
        b.mb.mb_init_pmt = 400;
        b.run(2);
        EXPECT_NEAR(b.mb.mb_vbalance[1], 100100.0, 1e-9);
        EXPECT_EQ(b.mb.mb_vschedprincipal[1], -100.0);
        EXPECT_NEAR(b.mb.mb_vcashflow[1], 400.0, 1e-9); // the payment
    }
    {
        // The same shortfall under a graduated payment is not added.
        RunBlock b;
        b.mb.mb_gpm_type = 2;
        b.mb.mb_gpm_coupon = 3;
        b.mb.mb_init_pmt = 400;
        b.run(2);
        EXPECT_EQ(b.mb.mb_vbalance[1], 100000.0);
        EXPECT_EQ(b.mb.mb_vschedprincipal[1], 0.0);
    }
    {
        // A delayed coupon (class 3 by the callback) accrues from period 3.
        RunBlock b;
        b.mb.mb_user_1per_fcn = [](void *, void *, MB *m, int step, void *) {
            if (step == 0) m->mb_workp->w_rate_class = 3, m->mb_workp->w_rate_reset_cnt = 3;
            return 0;
        };
        b.mb.mb_init_pmt = 599.5505252;
        b.run(3);
        EXPECT_EQ(b.mb.mb_vinterest[1], 0.0);
        EXPECT_EQ(b.mb.mb_vinterest[2], 0.0);
        EXPECT_GT(b.mb.mb_vinterest[3], 490.0);
    }
}

// A test callback: the coupon by callback (class 4), the payment by
// expression (type 6) and rate modifications at a coupon reset.
TEST(PaymentCore, CallbackCouponsPaymentsAndRateModifications)
{
    static WAD wad;
    static WAD_RATEMOD mods[2];
    {
        RunBlock b;
        b.mb.mb_user_1per_fcn = [](void *, void *, MB *m, int step, void *) {
            MB_WORK *w = m->mb_workp;
            if (step == 0) w->w_rate_class = 4, w->w_pay_type = 6;
            if (step == 2) w->w_grossrate_frac = 0.01;
            if (step == 15) w->w_curpmt = 1500;
            return 0;
        };
        b.run(1);
        EXPECT_NEAR(b.mb.mb_vinterest[1], 1000.0, 1e-9);
        EXPECT_NEAR(b.mb.mb_vschedprincipal[1], 500.0, 1e-9);
    }
    for (int type : {7, 12}) {
        // Principal by callback (type 7): the payment grows by the
        // interest; reverse mortgage (type 12): the callback's payment.
        SCOPED_TRACE(type);
        RunBlock b;
        b.mb.mb_user_arg2 = &type;
        b.mb.mb_user_1per_fcn = [](void *, void *pool, MB *m, int step, void *) {
            MB_WORK *w = m->mb_workp;
            if (step == 0) w->w_pay_type = (unsigned char)*(int *)pool;
            if (step == 16 || step == 24) w->w_curpmt = 300;
            return 0;
        };
        b.run(1);
        EXPECT_NEAR(b.mb.mb_vschedprincipal[1], type == 7 ? 300.0 : -200.0, 1e-9);
        // Without the callback the types are refused.
        RunBlock c;
        MB_WORK &w = c.setup();
        w.w_per = 0;
        w.w_pay_type = (unsigned char)type;
        c.mb.mb_restart = 0;
        EXPECT_EQ(cmbs_calcflow_one_per(&c.mb), 3);
    }
    for (int type : {0, 11, 16, 17, 19}) {
        SCOPED_TRACE(type);
        RunBlock c;
        MB_WORK &w = c.setup();
        w.w_per = 0;
        w.w_pay_type = (unsigned char)type;
        c.mb.mb_restart = 0;
        EXPECT_EQ(cmbs_calcflow_one_per(&c.mb), 3);
    }
    {
        // Without a callback a coupon by callback is refused.
        RunBlock b;
        MB_WORK &w = b.setup();
        w.w_per = 0;
        w.w_rate_class = 4;
        b.mb.mb_restart = 0;
        EXPECT_EQ(cmbs_calcflow_one_per(&b.mb), 3);
    }
    {
        // Operation 0 with a value above the coupon cuts it to 0; a reset
        // entry (-998) then sets flags 0x1, 0x2 and 0x4.
        RunBlock b;
        b.mb.mb_arm_index = 1;
        b.mb.mb_arm_first_reset = 1;
        b.mb.mb_arm_reset_freq = 12;
        std::vector<double> coupon(400, 6.0), index(400, 4.0);
        b.mb.mb_vcoupon = coupon.data();
        b.mb.mb_vindex = index.data();
        b.mb.mb_arm_margin = 2;
        wad = WAD{};
        mods[0] = WAD_RATEMOD{&mods[1], 0, 0, 10.0};
        mods[1] = WAD_RATEMOD{nullptr, 0, 255, 0};
        wad.wad_ratemods = &mods[0];
        b.mb.mb_user_1per_fcn = [](void *, void *, MB *m, int step, void *) {
            if (step == 0) m->mb_workp->w_wadp = &wad;
            return 0;
        };
        b.run(1);
        EXPECT_EQ(b.work.w_grossrate, 0.0);
        EXPECT_EQ(wad.wad_rate_cut, 6.0);
        EXPECT_EQ(wad.wad_ratemod_flags, 0x1);
        // the record keeps the reset's coupon before the modification and
        // marks the period's reset
        EXPECT_EQ(wad.wad_premod, 1);
        EXPECT_EQ(wad.wad_premod_grossrate, 6.0);
        EXPECT_EQ(wad.wad_premod_servfee, b.work.w_servrate);
        EXPECT_EQ(wad.wad_int_reset, 1);
        mods[0] = WAD_RATEMOD{&mods[1], 0, 0, -998};
        b.work.w_ratemod_reset_gross = 5;
        b.work.w_force_reset = 2;
        b.mb.mb_restart = 0;
        cmbs_calcflow_one_per(&b.mb);
        EXPECT_EQ(b.work.w_grossrate, 5.0);
        EXPECT_EQ(wad.wad_ratemod_flags, 0x1 | 0x2 | 0x4);

        // A blend of 0.5 keeps half the old coupon of 5 at a reset to 6
        // (index 4 + margin 2), and the level payment follows the blend.
        wad.wad_ratemods = nullptr;
        wad.wad_rate_blend = 0.5;
        b.work.w_force_reset = 2;
        cmbs_calcflow_one_per(&b.mb);
        EXPECT_EQ(wad.wad_premod, 0) << "no modification at this reset";
        EXPECT_DOUBLE_EQ(b.work.w_grossrate, 5.5);
        EXPECT_DOUBLE_EQ(wad.wad_blend_rate, 6.0);
        EXPECT_DOUBLE_EQ(b.work.w_grossrate_frac, 5.5 / 1200);
    }
    {
        // A balance adjustment of the callback's adjustment step comes off
        // the balance after scheduled principal.
        RunBlock b;
        wad = WAD{};
        b.mb.mb_user_1per_fcn = [](void *, void *, MB *m, int step, void *) {
            if (step == 0) m->mb_workp->w_wadp = &wad, m->mb_workp->w_user_steps = 1;
            if (step == 20) wad.wad_adj_bal = 1000;
            return 0;
        };
        b.run(1);
        EXPECT_NEAR(b.mb.mb_vbalance[1], 100000 - (599.5505252 - 500) - 1000, 1e-6);
        EXPECT_NEAR(wad.wad_sched_prin, 599.5505252 - 500, 1e-6);
    }
}

} // namespace

// A constant payment below the interest (450 against 500 on 100,000 at
// 0.5 % a month): with its mode forced to allow negative amortisation
// (101) the shortfall of 50 goes into the balance; NO_NEGAM (100) and a
// block without a forced mode pay the interest and keep the balance.
TEST(PaymentCore, ConstantPaymentNegativeAmortisationMode)
{
    const struct Row {
        int negam;
        double bal1, principal1;
    } rows[] = {{101, 100050.0, -50.0}, {100, 100000.0, 0.0}, {0, 100000.0, 0.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.negam);
        RunBlock b;
        b.mb.mb_amort_type = 15;
        b.mb.mb_init_pmt = 450;
        b.mb.mb_negam = (unsigned char)r.negam;
        EXPECT_EQ(b.run(2), 2);
        EXPECT_EQ(b.work.w_negam, r.negam == 101 ? 1 : 0);
        EXPECT_NEAR(b.mb.mb_vbalance[1], r.bal1, 1e-6);
        EXPECT_NEAR(b.mb.mb_vschedprincipal[1], r.principal1, 1e-6);
    }
}

// An interest schedule (a scheduled-cash vector that is not a payment-code
// schedule) gives the interest of each period by loan age: at age 2 the
// run reads entries 3 and 4 (400 and 300), without prepayments whole.
TEST(PaymentCore, InterestBySchedule)
{
    RunBlock b;
    std::vector<double> interest = {0, 900, 800, 400, 300, 200};
    b.mb.mb_vsched_cf = interest.data();
    b.mb.mb_n_sched_cf = 5;
    b.mb.mb_sched_kind = 0;
    b.mb.mb_age = b.mb.mb_wala = 2;
    EXPECT_EQ(b.run(3), 3);
    EXPECT_EQ(b.work.w_rate_class, 5);
    EXPECT_NEAR(b.mb.mb_vinterest[1], 400.0, 1e-9);
    EXPECT_NEAR(b.mb.mb_vinterest[2], 300.0, 1e-9);
}
