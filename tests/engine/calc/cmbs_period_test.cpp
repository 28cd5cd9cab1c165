// The loan calculator on one block without a deal: level payments, the
// constant-speed prepayment rule, the period's outputs and the ends of a
// loan; and the refusals of forms not built yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/calc/cmbs_plain.h"
#include "support/deal_record.h"

namespace {

constexpr int kNper = 400; // periods the vectors are sized for

// A block with its work record and the output vectors a pool block keeps
// (with the loss set when asked).
struct Block {
    MB mb{};
    MB_WORK work{};
    std::vector<std::vector<double>> store;

    explicit Block(bool loss_vects = false)
    {
        cmbs__init(&mb);
        mb.mb_workp = &work;
        mb.mb_nper = mb.mb_vect_nper = kNper;
        mb.mb_nper_last = kNper + 20;
        for (double **v : {&mb.mb_vinterest, &mb.mb_vprincipal, &mb.mb_vcashflow, &mb.mb_vbalance,
                           &mb.mb_vschedprincipal, &mb.mb_vservfeeamt, &mb.mb_vprepaypenalty,
                           &mb.mb_vprepaypenalty_points, &mb.mb_voptimalinterest})
            *v = vect();
        if (loss_vects)
            for (double **v : {&mb.mb_vlossprincipal, &mb.mb_vrecovprincipal, &mb.mb_vlossinterest,
                               &mb.mb_vdefaultamt, &mb.mb_vdraws, &mb.mb_vdeferint})
                *v = vect();
        mb.mb_payoff_threshold = 1e29;
    }
    double *vect()
    {
        store.emplace_back(kNper + 21, 0.0);
        return store.back().data();
    }
    // A fixed-rate loan: net coupon plus 0.5 servicing, term and age in
    // months, a speed of the type (1 SMM, 2 CPR).
    void loan(double balance, double gross, int orig_term, int age, int speed_type, double speed)
    {
        mb.mb_balance = mb.mb_orig_balance = balance;
        mb.mb_serv_fee = 0.5;
        mb.mb_net_coupon = gross - 0.5;
        mb.mb_orig_term = (int16_t)orig_term;
        mb.mb_age = (int16_t)age;
        mb.mb_speed_type = (unsigned char)speed_type;
        mb.mb_speed = speed;
    }
    int run(int nper = 360) { return cmbs__calcflows_limited(&mb, kNper + 20, nper); }
    double payment(int p) const { return mb.mb_vschedprincipal[p] + gross_interest(p); }
    double gross_interest(int p) const { return mb.mb_vinterest[p] + mb.mb_vservfeeamt[p]; }
    double prepayment(int p) const { return mb.mb_vprincipal[p] - mb.mb_vschedprincipal[p]; }
};

TEST(LoanCalculator, LevelPaymentAndRemainingTerm)
{
    // 100,000 at 0.5 % a month over 360 payments: 100000 * 0.005 /
    // (1 - 1.005^-360) = 599.5505; at rate 0 it is 100000 / 360 = 277.78.
    EXPECT_NEAR(cmbs_calc_level_pmt(nullptr, 360, 100000.0, 0.005, 360.0), 599.55, 0.005);
    EXPECT_NEAR(cmbs_calc_level_pmt(nullptr, 360, 100000.0, 0.0, 360.0), 277.78, 0.005);
    EXPECT_EQ(cmbs_calc_level_pmt(nullptr, 12, 1000.0, -1.0, 12.0), 0.0); // a rate of -100 %
    // The inverse: ln(x / (x - B)) / ln(1.005) with x = 599.55 / 0.005.
    EXPECT_NEAR(mbs_calc_remterm(nullptr, 100000.0, 0.005, 599.55), 360.0, 0.01);
    EXPECT_EQ(mbs_calc_remterm(nullptr, 100000.0, 0.005, 400.0), -1.0); // below the interest of 500
    EXPECT_NEAR(mbs_calc_remterm(nullptr, 1200.0, 0.0, 100.0), 12.0, 1e-12);
}

TEST(LoanCalculator, SpeedConversions)
{
    // SMM of 6 % CPR: 1 - 0.94^(1/12) = 0.005143013.
    EXPECT_NEAR(cmbs__prep_to_smm(2, 1, 1, nullptr, 6.0), 0.005143013, 1e-9);
    EXPECT_EQ(cmbs__prep_to_smm(2, 1, 1, nullptr, 100.0), 1.0);
    EXPECT_EQ(cmbs__prep_to_smm(2, 1, 1, nullptr, 150.0), 1.0);
    EXPECT_EQ(cmbs__prep_to_smm(1, 1, 1, nullptr, 150.0), 1.0); // SMM is limited to 1
    EXPECT_DOUBLE_EQ(cmbs__prep_to_smm(1, 1, 1, nullptr, 0.25), 0.0025);
    EXPECT_EQ(cmbs__prep_to_smm(0, 1, 1, nullptr, 6.0), 0.0);
    // 1 - 0.99^12 = 0.113615 (SMM 1 % as CPR), and back.
    const double cpr = cmbs__eqcpr(0, 12, 1.0);
    EXPECT_NEAR(cpr, 11.3615, 0.00005);
    EXPECT_NEAR(cmbs__eqcpr(1, 12, cpr), 1.0, 1e-12);
    EXPECT_EQ(cmbs__eqcpr(1, 12, 0.000005), 0.0);
    EXPECT_EQ(cmbs__eqcpr(1, 12, 100.0), 100.0);
}

// Hand figures: r = 0.005, payment 599.5505 on 100,000 over 360 months;
// gross interest of period 1 = 500.00, servicing 41.67, net 458.33,
// scheduled principal 99.55. One month left: the payment is B(1 + r), all
// principal at once.
TEST(LoanCalculator, EndsOfALoan)
{
    struct Case {
        const char *name;
        int speed_type;
        double speed;
        int age;
        int result;      // the driver's result for 400 periods
        double prin1;    // principal of period 1
        double prepay1;  // prepayment of period 1
    };
    const Case cases[] = {
        {"anchor, 0 % CPR", 2, 0.0, 0, 360, 99.55, 0.0},
        {"100 % SMM", 1, 100.0, 0, 1, 100000.0, 100000.0 - 99.55},
        {"100 % CPR", 2, 100.0, 0, 1, 100000.0, 100000.0 - 99.55},
        {"remaining term 1", 2, 0.0, 359, 1, 100000.0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Block b;
        b.loan(100000.0, 6.0, 360, c.age, c.speed_type, c.speed);
        for (int p = 0; p <= kNper + 20; p++) b.mb.mb_vprincipal[p] = 9.0; // stale values
        ASSERT_EQ(b.run(kNper), c.result);
        EXPECT_NEAR(b.gross_interest(1), 500.00, 0.005);
        EXPECT_NEAR(b.mb.mb_vservfeeamt[1], 41.67, 0.005);
        EXPECT_NEAR(b.mb.mb_vinterest[1], 458.33, 0.005);
        EXPECT_NEAR(b.mb.mb_vprincipal[1], c.prin1, 0.005);
        EXPECT_NEAR(b.prepayment(1), c.prepay1, 0.005);
        const int last = c.result;
        EXPECT_EQ(b.mb.mb_vbalance[last], 0.0) << "the balance reaches 0 exactly";
        EXPECT_GT(b.mb.mb_vbalance[last - 1], 0.0);
        double prin = 0;
        for (int p = 1; p <= last; p++) prin += b.mb.mb_vprincipal[p];
        EXPECT_NEAR(prin, 100000.0, 1e-6);
        EXPECT_EQ(b.mb.mb_vprincipal[last + 1], 0.0); // cleared by the driver
        EXPECT_EQ(b.mb.mb_vprincipal[kNper + 20], 0.0);
        EXPECT_EQ(b.mb.mb_last_per, last);
        if (c.result == 360) {
            EXPECT_NEAR(b.payment(1), 599.55, 0.005);
            EXPECT_NEAR(b.payment(360), 599.55, 0.005);
        }
    }
}

// Speeds that change by period, through a whole run of a new loan: the
// prepayment of period p over the balance after scheduled principal is
// the SMM of the convention at age and month p. PSA 100 ramps 0.2 % CPR a
// month to 6 % at month 30; ABS 1.5 is 1.5 / (100 - 1.5 (p - 1)); a CPR
// vector of 3, 6, 9 uses its last value past its end.
TEST(LoanCalculator, SpeedsByPeriod)
{
    const auto cpr = [](double c) { return 1.0 - std::pow(1.0 - c / 100.0, 1.0 / 12.0); };
    struct Case {
        const char *name;
        int speed_type;
        double speed;
        std::vector<double> vect; // element 0 unused
        int p;
        double smm;
    };
    const Case cases[] = {
        {"PSA month 1", 3, 100.0, {}, 1, cpr(0.2)},
        {"PSA month 2", 3, 100.0, {}, 2, cpr(0.4)},
        {"PSA month 29", 3, 100.0, {}, 29, cpr(5.8)},
        {"PSA month 31", 3, 100.0, {}, 31, cpr(6.0)},
        {"PSA 200 month 10", 3, 200.0, {}, 10, cpr(4.0)},
        {"ABS month 1", 4, 1.5, {}, 1, 0.015},
        {"ABS month 20", 4, 1.5, {}, 20, 1.5 / (100.0 - 1.5 * 19)},
        {"CPR vector 2", 12, 0.0, {0, 3, 6, 9}, 2, cpr(6.0)},
        {"CPR vector past its end", 12, 0.0, {0, 3, 6, 9}, 5, cpr(9.0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Block b;
        b.loan(100000.0, 6.0, 360, 0, c.speed_type, c.speed);
        std::vector<double> v = c.vect;
        if (!v.empty()) {
            b.mb.mb_vspeeds = v.data();
            b.mb.mb_n_speeds = (int32_t)v.size() - 1;
        }
        ASSERT_GT(b.run(), c.p);
        const double b1 = (c.p == 1 ? 100000.0 : b.mb.mb_vbalance[c.p - 1]) - b.mb.mb_vschedprincipal[c.p];
        EXPECT_NEAR(b.prepayment(c.p) / b1, c.smm, 1e-12);
    }
}

// A payment given equal to the interest (100,000 at 0.5 % a month: 500)
// pays no principal: at maturity the whole balance is left. Below the
// payoff threshold it is paid off in the last period; above it the loan
// ends unpaid and the driver clears that period.
TEST(LoanCalculator, BalanceLeftAtMaturity)
{
    struct Case {
        double threshold;
        int result;
        double prin12, unpaid;
    };
    for (const Case &c : {Case{1e29, 12, 100000.0, 0.0}, Case{1000.0, 11, 0.0, 100000.0}}) {
        SCOPED_TRACE(c.threshold);
        Block b;
        b.loan(100000.0, 6.0, 12, 0, 2, 0.0);
        b.mb.mb_init_pmt = 500.0;
        b.mb.mb_payoff_threshold = c.threshold;
        b.mb.mb_unpaid_at_maturity = 0;
        ASSERT_EQ(b.run(24), c.result);
        EXPECT_EQ(b.mb.mb_vschedprincipal[11], 0.0);
        EXPECT_EQ(b.mb.mb_vbalance[11], 100000.0);
        EXPECT_NEAR(b.mb.mb_vprincipal[12], c.prin12, 1e-9);
        EXPECT_EQ(b.mb.mb_unpaid_at_maturity, c.unpaid);
    }
}

TEST(LoanCalculator, RunsAgainAlike)
{
    Block b;
    b.loan(100000.0, 6.0, 360, 0, 2, 8.0);
    ASSERT_EQ(b.run(), 360);
    const std::vector<double> first(b.mb.mb_vprincipal, b.mb.mb_vprincipal + kNper + 21);
    ASSERT_EQ(b.run(), 360);
    EXPECT_EQ(std::vector<double>(b.mb.mb_vprincipal, b.mb.mb_vprincipal + kNper + 21), first);
}

// The plain period (a fixed-rate level-pay loan at a constant speed without
// credit) and the general period give the same bits in every output vector
// and the same result: from stale vectors, with and without the loss set,
// at each speed type it takes, by either prepayment method it takes, to the
// end of the term, paid off at once, run down below the smallest live
// balance by the speed, cut off by the run, and with a balloon
// whose period the general path takes before the plain one would go on (also
// after fewer plain periods than the recovery lag), and with servicer
// advances; and with defaults liquidated at once: a constant CDR or MDR
// with its severity, rates and severities that change by period, an
// interest severity, a severity above 100 %, defaults with a full
// prepayment and by prepayment method 5, to the end of the term, up to a
// balloon, and with a recovery lag (which the general period makes); and
// with and without an interest severity on a block that keeps the loss
// principal but not all of the loss set (no recoveries, loss interest, its
// booked share, optimal interest or servicing fee).
TEST(LoanCalculator, PlainPeriodGivesTheGeneralPeriodsBits)
{
    struct Defaults {
        unsigned char type; // 2 CDR, 1 MDR, 12 CDR by period, 11 MDR by period
        double rate, severity;
        std::vector<double> rates = {}, severities = {}, int_severities = {}; // element 0 unused
    };
    struct Case {
        const char *name;
        bool loss;
        int age, speed_type;
        double speed;
        int prepay_method, recov_lag, balloon_age, nper;
        double gross;
        unsigned char advances = 0; // the servicer's advancing mode
        Defaults defaults{};
        bool sparse = false; // the block keeps part of the loss set
    };
    const Case cases[] = {
        {"6 % CPR with the loss set", true, 0, 2, 6.0, 0, 12, 0, 360, 6.0},
        {"6 % CPR without it", false, 0, 2, 6.0, 0, 12, 0, 360, 6.0},
        {"seasoned, to the end of the term", true, 300, 2, 20.0, 0, 6, 0, 400, 7.25},
        {"100 % SMM", true, 0, 1, 100.0, 0, 12, 0, 360, 6.0},
        {"99.9 % SMM, the balance run down to nothing by the speed", true, 0, 1, 99.9, 0, 2, 0, 360, 6.0},
        {"no prepayments, recovery lag 0", true, 0, 0, 0.0, 0, 0, 0, 360, 6.0},
        {"prepayment method 5", true, 12, 2, 15.0, 5, 3, 0, 360, 5.5},
        {"balloon at age 120", true, 0, 2, 6.0, 0, 12, 120, 360, 6.0},
        {"balloon at age 5, before the recovery lag's first", true, 0, 2, 6.0, 0, 12, 5, 360, 6.0},
        {"cut off by the run", true, 0, 1, 0.8, 0, 24, 0, 100, 0.5},
        {"servicer advances", true, 0, 2, 6.0, 0, 6, 0, 360, 6.0, 1},
        {"advanced in full", true, 0, 2, 6.0, 0, 6, 0, 360, 6.0, 7},
        {"1 CDR at 40 % severity, by vector", true, 0, 2, 6.0, 0, 0, 0, 360, 6.0, 0, {12, 0, 0, {0, 1.0}, {0, 40.0}}},
        {"3 CDR at 35 % severity", true, 0, 2, 6.0, 0, 0, 0, 360, 6.0, 0, {2, 3.0, 35.0}},
        {"0.4 % MDR, no prepayments", true, 0, 0, 0.0, 0, 0, 0, 360, 6.0, 0, {1, 0.4, 60.0}},
        {"rates and severities by period", true, 0, 2, 6.0, 0, 0, 0, 360, 6.0, 0,
         {12, 0, 0, {0, 1.0, 2.0, 6.0, 0.0, 12.0, 3.0}, {0, 30.0, 55.0, 20.0}}},
        {"MDR by period", true, 0, 2, 6.0, 0, 0, 0, 360, 6.0, 0, {11, 0, 0, {0, 0.1, 0.5, 0.2}, {0, 45.0}}},
        {"an interest severity", true, 0, 2, 6.0, 0, 0, 0, 360, 6.0, 0, {12, 0, 0, {0, 2.0}, {0, 40.0}, {0, 25.0}}},
        {"severity above 100 %", true, 0, 2, 6.0, 0, 0, 0, 360, 6.0, 0, {2, 5.0, 150.0}},
        {"defaults with a full prepayment", true, 0, 1, 100.0, 0, 0, 0, 360, 6.0, 0, {2, 10.0, 40.0}},
        {"defaults by prepayment method 5", true, 12, 2, 15.0, 5, 0, 0, 360, 5.5, 0, {2, 4.0, 30.0}},
        {"defaults to the end of the term", true, 300, 2, 20.0, 0, 0, 0, 400, 7.25, 0, {2, 8.0, 40.0}},
        {"defaults cut off by the run", true, 0, 1, 0.8, 0, 0, 0, 100, 0.5, 0, {2, 2.0, 40.0}},
        {"defaults with a balloon at age 120", true, 0, 2, 6.0, 0, 0, 120, 360, 6.0, 0, {2, 3.0, 35.0}},
        {"defaults with a recovery lag", true, 0, 2, 6.0, 0, 6, 0, 360, 6.0, 0, {2, 3.0, 35.0}},
        {"an interest severity, part of the loss set kept", true, 0, 2, 6.0, 0, 0, 0, 360, 6.0, 0,
         {12, 0, 0, {0, 2.0}, {0, 40.0}, {0, 25.0}}, true},
        {"defaults, part of the loss set kept", true, 0, 2, 6.0, 0, 0, 0, 360, 6.0, 0, {2, 3.0, 35.0}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = [&c](bool plain, int &result) {
            cmbs_set_plain_paths(plain);
            Block b(c.loss);
            if (c.loss)
                for (double **v : {&b.mb.mb_vperf_balance, &b.mb.mb_vpending_recov, &b.mb.mb_vforb_liq_a,
                                   &b.mb.mb_vforb_liq_b, &b.mb.mb_vforb_claims, &b.mb.mb_vdeferint_bal,
                                   &b.mb.mb_vaccrued_unpaid})
                    *v = b.vect();
            for (double *&v : b.mb.mb_vaddl)
                if (c.loss) v = b.vect();
            for (double **v : {&b.mb.mb_vballoonext, &b.mb.mb_vaccrual, &b.mb.mb_vgross_coupon, &b.mb.mb_vmargin_serv})
                *v = b.vect();
            if (c.sparse)
                for (double **v : {&b.mb.mb_vrecovprincipal, &b.mb.mb_vlossinterest, &b.mb.mb_vaddl[2],
                                   &b.mb.mb_vaddl[3], &b.mb.mb_voptimalinterest, &b.mb.mb_vservfeeamt})
                    *v = nullptr;
            for (std::vector<double> &v : b.store) std::fill(v.begin(), v.end(), 9.0); // stale values
            b.loan(250000.0, c.gross, 360, c.age, c.speed_type, c.speed);
            b.mb.mb_prepay_method = (unsigned char)c.prepay_method;
            b.mb.mb_loss_recov_lag = (int16_t)c.recov_lag;
            b.mb.mb_balloon_age = (int16_t)c.balloon_age;
            b.mb.mb_loss_servicer_advances = c.advances;
            Defaults d = c.defaults;
            b.mb.mb_loss_type = d.type;
            b.mb.mb_loss_default = d.rate;
            b.mb.mb_loss_severity = d.severity;
            const auto vect = [](std::vector<double> &v, int32_t &n, double *&at) {
                n = v.empty() ? 0 : (int32_t)v.size() - 1;
                at = v.empty() ? nullptr : v.data();
            };
            vect(d.rates, b.mb.mb_loss_n_defaults, b.mb.mb_loss_vdefaults);
            vect(d.severities, b.mb.mb_loss_n_severity, b.mb.mb_loss_vseverity);
            vect(d.int_severities, b.mb.mb_loss_n_intseverity, b.mb.mb_loss_vintseverity);
            result = b.run(c.nper);
            return b.store;
        };
        int general_rc = 0, plain_rc = 0;
        const std::vector<std::vector<double>> general = run(false, general_rc), plain = run(true, plain_rc);
        cmbs_set_plain_paths(true);
        EXPECT_EQ(general_rc, plain_rc);
        ASSERT_EQ(general.size(), plain.size());
        for (size_t i = 0; i < general.size(); i++) {
            SCOPED_TRACE(i);
            for (size_t p = 0; p < general[i].size(); p++)
                ASSERT_EQ(std::memcmp(&general[i][p], &plain[i][p], sizeof(double)), 0)
                    << "period " << p << ": " << general[i][p] << " against " << plain[i][p];
        }
    }
}

// The pool: 9,500,000 at 6.0 gross, 0.5 servicing, 355 of 360
// months left, 6 % CPR. Expected figures from the standard formulas, per
// period k with B the start balance, r = 0.005, n = 355:
//   payment = B r / (1 - (1 + r)^-(n - k + 1)), I = B r, S = B 0.5 / 1200,
//   P = payment - I, Y = (B - P) SMM, SMM = 1 - 0.94^(1/12).
TEST(LoanCalculator, FixedRatePoolAtConstantCpr)
{
    Block b(true);
    b.loan(9500000.0, 6.0, 360, 5, 2, 6.0);
    ASSERT_EQ(b.run(kNper), 355);

    struct Row {
        double start, payment, gross, serv, net, sched, prepay, end;
    };
    const Row table[] = {
        {9500000.00, 57245.10, 47500.00, 3958.33, 43541.67, 9745.10, 48808.50, 9441446.39},
        {9441446.39, 56950.69, 47207.23, 3933.94, 43273.30, 9743.46, 48507.37, 9383195.57},
        {9383195.57, 56657.79, 46915.98, 3909.66, 43006.31, 9741.81, 48207.79, 9325245.96},
    };
    for (int p = 1; p <= 3; p++) {
        SCOPED_TRACE("period " + std::to_string(p));
        const Row &w = table[p - 1];
        EXPECT_NEAR(b.mb.mb_vbalance[p - 1], w.start, 0.01);
        EXPECT_NEAR(b.payment(p), w.payment, 0.01);
        EXPECT_NEAR(b.gross_interest(p), w.gross, 0.01);
        EXPECT_NEAR(b.mb.mb_vservfeeamt[p], w.serv, 0.01);
        EXPECT_NEAR(b.mb.mb_vinterest[p], w.net, 0.01);
        EXPECT_NEAR(b.mb.mb_vschedprincipal[p], w.sched, 0.01);
        EXPECT_NEAR(b.prepayment(p), w.prepay, 0.01);
        EXPECT_NEAR(b.mb.mb_vbalance[p], w.end, 0.01);
    }

    // Every period against the formulas, so that a shifted month shows.
    const double r = 0.005, smm = 1.0 - std::pow(0.94, 1.0 / 12.0);
    double B = 9500000.0, prin = 0, net = 0;
    for (int k = 1; k <= 355; k++) {
        SCOPED_TRACE("period " + std::to_string(k));
        const double pmt = B * r / (1.0 - std::pow(1.0 + r, -(355 - k + 1)));
        const double I = B * r, S = B * 0.5 / 1200.0, P = pmt - I, Y = (B - P) * smm;
        EXPECT_NEAR(b.mb.mb_vschedprincipal[k], P, 0.01);
        EXPECT_NEAR(b.mb.mb_vinterest[k], I - S, 0.01);
        EXPECT_NEAR(b.prepayment(k), Y, 0.01);
        B -= P + Y;
        prin += b.mb.mb_vprincipal[k];
        net += b.mb.mb_vinterest[k];
    }
    EXPECT_NEAR(prin, 9500000.00, 0.01);
    EXPECT_NEAR(net, 5488807.84, 0.01);
    EXPECT_EQ(b.mb.mb_vbalance[355], 0.0);
    EXPECT_EQ(b.mb.mb_vprincipal[356], 0.0);
    EXPECT_EQ(b.mb.mb_vlossprincipal[100], 0.0);
}

TEST(LoanCalculator, RefusalsAndFormsNotBuilt)
{
    {
        Block b;
        b.loan(1000.0, 6.0, 360, 0, 2, 0.0);
        b.mb.mb_vbalance[0] = 1000.0;
        b.mb.mb_freq = 0;
        EXPECT_EQ(cmbs_init_workp(&b.mb, &b.work), 6);
        EXPECT_EQ(b.run(), -3); // a refusal of the set-up
        b.mb.mb_freq = 12;
        b.mb.mb_age = 361;
        EXPECT_EQ(cmbs_init_workp(&b.mb, &b.work), 5); // a negative remaining term
        b.mb.mb_age = 360;
        EXPECT_EQ(b.run(), -2); // no term left: the loan ends in its first period
        EXPECT_EQ(b.mb.mb_last_per, 0);
        EXPECT_EQ(cmbs_init_workp(&b.mb, nullptr), 1);
        b.mb.mb_workp = nullptr;
        EXPECT_EQ(cmbs_calcflow_one_per(&b.mb), 1);
    }
    struct Case {
        void (*set)(MB &);
        const char *msg;
    };
    const Case cases[] = {
        {[](MB &m) {
             // Bucket vectors sized (the counts agree) but none given.
             m.mb_n_delinq_recov_frac = 1;
             m.mb_n_delinq_rates = 1;
             m.mb_workp->w_n_delinq_buckets = 1;
         },
         "cmbs_init_workp: delinquency buckets without their bucket vectors"},
        {[](MB &m) {
             // A spread of two periods (the counts agree) without its shares
             // or the work record's vector: nothing to spread over.
             m.mb_loss_n_delayrec_frac = 2;
             m.mb_workp->w_delayrec_nmon = 2;
         },
         "cmbs_init_workp: recovery spreads without their spread vectors"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msg);
        testsupport::OneRecordDeal deal("X");
        Block b(true);
        b.loan(1000.0, 6.0, 360, 0, 2, 6.0);
        b.mb.mb_user_arg1 = deal.cmop;
        c.set(b.mb);
        EXPECT_NE(deal.trapped([&] { b.run(); }), 0);
        EXPECT_EQ(deal.msg(), c.msg);
    }
}

} // namespace

namespace {

// The work record takes copies of the block's three rounding rules (index,
// net and gross coupon) and clears rules a previous loan left when the
// block has none, with the balloon extensions and non-monthly amortisation.
TEST(LoanCalculator, WorkRecordCopiesTheRoundingRules)
{
    Block b;
    b.loan(1000.0, 6.0, 360, 0, 2, 0.0);
    b.mb.mb_vbalance[0] = 1000.0;
    ROUND_RULE rules[3] = {{0.125, 3}, {0.0625, 1}, {0.25, 2}};
    b.mb.mb_arm_roundp = rules;
    ASSERT_EQ(cmbs_init_workp(&b.mb, &b.work), 0);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(b.work.w_arm_round_parms[i].round_step, rules[i].round_step) << i;
        EXPECT_EQ(b.work.w_arm_round_parms[i].round_mode, rules[i].round_mode) << i;
    }
    b.mb.mb_arm_roundp = nullptr;
    // A previous loan's balloon extensions and non-monthly amortisation go too.
    b.work.w_n_balloonext = 2;
    b.work.w_nonmonthly_amort = 1;
    ASSERT_EQ(cmbs_init_workp(&b.mb, &b.work), 0);
    EXPECT_EQ(b.work.w_n_balloonext, 0);
    EXPECT_EQ(b.work.w_nonmonthly_amort, 0);
    for (const ROUND_RULE &r : b.work.w_arm_round_parms) {
        EXPECT_EQ(r.round_step, 0.0);
        EXPECT_EQ(r.round_mode, 0);
    }
}

} // namespace
