// The loan calculator's credit: defaults and their combination with
// prepayments, liquidation after the recovery lag, partial liquidation,
// recovery spreads, servicer advancing, balloons with an extension and the
// scaled outputs; a conservation identity over a grid of scenarios.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/calc/cmbs.h"
#include "support/calc_block.h"

namespace {

constexpr int kNper = testsupport::CalcBlock::kNper;

// A block with every output vector a loss run keeps.
struct Block : testsupport::CalcBlock {
    Block()
        : CalcBlock({&MB::mb_vlossprincipal, &MB::mb_vrecovprincipal, &MB::mb_vlossinterest, &MB::mb_vdefaultamt,
                     &MB::mb_vballoonext, &MB::mb_vperf_balance, &MB::mb_vaccrued_unpaid, &MB::mb_vdraws,
                     &MB::mb_vundrawn, &MB::mb_vdrawn_defaulted, &MB::mb_vdraw_prin, &MB::mb_vdraw_amt})
    {
        for (double *&v : mb.mb_vaddl) v = vect();
        standard_loan();
        mb.mb_loss_servicer_advances = 0;
    }
    // A constant MDR (percent a month) or CDR, severity in percent, lag.
    void losses(int type, double rate, double severity, int lag)
    {
        mb.mb_loss_type = (unsigned char)type;
        mb.mb_loss_default = rate;
        mb.mb_loss_severity = severity;
        mb.mb_loss_recov_lag = (int16_t)lag;
    }
    int run(int nper = 360) { return cmbs__calcflows_limited(&mb, kNper + 20, nper); }
    double Z(int p) const { return mb.mb_vlossprincipal[p]; }
    double Rv(int p) const { return mb.mb_vrecovprincipal[p]; }
};

double sum(const double *v, int from, int to)
{
    double s = 0;
    for (int p = from; p <= to; p++) s += v[p];
    return s;
}

// Level payment figures of period 1: B0 = 100,000, P = 99.55 (payment
// 599.55 less interest 500). An MDR of 1 % defaults 1,000 of B0.
TEST(LoanCredit, EdgeCases)
{
    {
        SCOPED_TRACE("lag 0: the defaults liquidate in their own period");
        Block b;
        b.losses(1, 1.0, 40.0, 0);
        b.run(3);
        EXPECT_NEAR(b.mb.mb_vdefaultamt[1], 1000.0, 1e-9);
        EXPECT_NEAR(b.Z(1), 1000.0, 1e-9);
        EXPECT_NEAR(b.Rv(1), 600.0, 1e-9);
        // The defaulted loans' scheduled share (P/B0) still comes in as
        // scheduled principal; the balance loses the rest of D.
        const double P = 99.55052, f = P / 100000.0;
        EXPECT_NEAR(b.mb.mb_vschedprincipal[1], P * (1 - f * 1000.0 / P), 1e-3);
        EXPECT_NEAR(b.mb.mb_vbalance[1], 100000.0 - P - (1 - f) * 1000.0, 1e-3);
        // The defaulted loans' interest is not advanced; under an interest
        // severity of 0 it comes back with the liquidation, here at once.
        EXPECT_NEAR(b.mb.mb_vaddl[5][1], 1000.0 * 0.055 / 12, 1e-9);
        EXPECT_NEAR(b.mb.mb_vinterest[1], 100000.0 * 0.055 / 12, 1e-9);
        EXPECT_NEAR(b.mb.mb_vlossinterest[1], 0.0, 1e-9);
    }
    {
        SCOPED_TRACE("a period-5 default with lag 12 liquidates in period 17");
        Block b;
        std::vector<double> v = {0, 0, 0, 0, 0, 2.0, 0.0};
        b.losses(11, 0, 50.0, 12);
        b.mb.mb_loss_vdefaults = v.data();
        b.mb.mb_loss_n_defaults = 6;
        b.run(10);
        const double D = b.mb.mb_vdefaultamt[5];
        EXPECT_GT(D, 1900.0);
        EXPECT_NEAR(b.mb.mb_vlossprincipal[17], D, 1e-9) << "pending until period 17";
        EXPECT_NEAR(b.mb.mb_vrecovprincipal[17], D * 0.5, 1e-9);
        EXPECT_NEAR(b.work.w_def_pipeline, D, 1e-9);
        Block c;
        c.losses(11, 0, 50.0, 12);
        c.mb.mb_loss_vdefaults = v.data();
        c.mb.mb_loss_n_defaults = 6;
        c.run(360);
        for (int p = 1; p <= 30; p++) EXPECT_EQ(c.Z(p), p == 17 ? D : 0.0) << p;
        EXPECT_NEAR(c.Rv(17), D * 0.5, 1e-9);
        EXPECT_NEAR(c.mb.mb_vbalance[16] - c.mb.mb_vbalance[17],
                    c.mb.mb_vprincipal[17] - c.Rv(17) + c.Z(17), 1e-6);
    }
    {
        SCOPED_TRACE("partial liquidation 0.25, 0.25");
        Block b;
        std::vector<double> v = {0, 0, 0, 0, 0, 2.0, 0.0};
        std::vector<double> part = {0.25, 0.25};
        b.losses(11, 0, 50.0, 12);
        b.mb.mb_loss_vdefaults = v.data();
        b.mb.mb_loss_n_defaults = 6;
        b.mb.mb_loss_vpartliq_frac = part.data();
        b.mb.mb_loss_n_partliq_frac = 2;
        b.run(360);
        const double D = b.mb.mb_vdefaultamt[5];
        EXPECT_NEAR(b.Z(5), 0.25 * D, 1e-9);
        EXPECT_NEAR(b.Z(6), 0.25 * D, 1e-9);
        EXPECT_NEAR(b.Z(17), 0.5 * D, 1e-9);
        EXPECT_NEAR(b.Rv(6), 0.125 * D, 1e-9);
        EXPECT_EQ(b.Z(7) + b.Z(16) + b.Z(18), 0.0);
    }
    {
        SCOPED_TRACE("combination mode 1: defaults capped at the terminations, no prepayment");
        Block b;
        b.losses(1, 1.0, 40.0, 0);
        b.mb.mb_speed_type = 1;
        b.mb.mb_speed = 0.2; // SMM 0.2 %: terminations 0.002 B1 < D
        b.mb.mb_def_combine = 1;
        b.run(3);
        const double B1 = 100000.0 - 99.55052;
        EXPECT_NEAR(b.mb.mb_vdefaultamt[1], 0.002 * B1, 1e-3);
        EXPECT_NEAR(b.mb.mb_vprincipal[1] - b.mb.mb_vschedprincipal[1] - b.Rv(1), 0.0, 1e-9) << "nothing prepaid";
    }
    {
        SCOPED_TRACE("advance share 1: the scheduled share of pending defaults is paid every period");
        Block b;
        b.losses(1, 1.0, 40.0, 6);
        b.mb.mb_loss_servicer_advances = 1;
        b.run(12);
        // The default of period 1 amortises by the level-payment share f_j
        // in periods 1 to 6 and is liquidated in period 7.
        const double D1 = b.mb.mb_vdefaultamt[1];
        double Z = D1;
        for (int j = 1; j <= 6; j++) Z *= 1.0 - 0.005 / (std::pow(1.005, 360 - j + 1) - 1.0);
        EXPECT_NEAR(b.Z(7), Z, 1e-9) << "liquidated less the advances";
        EXPECT_GT(sum(b.mb.mb_vaddl[1], 1, 7), D1 - Z);
        // Interest of the defaulted loans is advanced in full.
        EXPECT_NEAR(b.mb.mb_vaddl[2][1], 0.0, 1e-9);
    }
    {
        SCOPED_TRACE("recovery spread 0.5 one period ahead");
        Block b;
        std::vector<double> spread(4, 0.0), frac = {0.0, 0.5};
        b.work.w_vdelayrec[0] = spread.data();
        b.work.w_delayrec_nmon = 1;
        b.losses(11, 0, 40.0, 0);
        std::vector<double> v = {0, 1.0, 0.0};
        b.mb.mb_loss_vdefaults = v.data();
        b.mb.mb_loss_n_defaults = 2;
        b.mb.mb_loss_vdelayrec_frac = frac.data();
        b.mb.mb_loss_n_delayrec_frac = 1;
        b.run(4);
        EXPECT_NEAR(b.Rv(1), 0.5 * 600.0, 1e-9);
        EXPECT_NEAR(b.Rv(2), 0.5 * 600.0, 1e-9);
        EXPECT_NEAR(b.Rv(3), 0.0, 1e-9);
        b.work.w_vdelayrec[0] = nullptr;
    }
    {
        SCOPED_TRACE("advance shares by period: none of the principal, a quarter of the interest");
        Block b;
        std::vector<double> pv = {0, 0.0}, iv = {0, 0.25};
        b.losses(1, 1.0, 40.0, 6);
        b.mb.mb_loss_servicer_advances = 1; // set-up shares 1 and 1, overridden every period
        b.mb.mb_loss_vservicer_advance_p_frac = pv.data();
        b.mb.mb_loss_vservicer_advance_i_frac = iv.data();
        b.mb.mb_loss_n_servicer_advance_frac = 1;
        b.run(12);
        EXPECT_NEAR(b.Z(7), 1000.0, 1e-9) << "no scheduled principal advanced";
        EXPECT_EQ(sum(b.mb.mb_vaddl[1], 1, 7), 0.0);
        // Period 1 loses the unadvanced three quarters of the defaulted
        // loans' net interest: 0.75 x 1,000 x 5.5 % / 12.
        EXPECT_NEAR(b.mb.mb_vaddl[2][1], 0.75 * 1000.0 * 0.055 / 12, 1e-9);
    }
    {
        SCOPED_TRACE("principal share 50 %");
        Block a, b;
        a.run(360);
        b.mb.mb_prin_pct = 50.0;
        b.run(360);
        for (int p : {1, 100, 360}) {
            EXPECT_NEAR(b.mb.mb_vprincipal[p], 0.5 * a.mb.mb_vprincipal[p], 1e-9);
            EXPECT_NEAR(b.mb.mb_vschedprincipal[p], 0.5 * a.mb.mb_vschedprincipal[p], 1e-9);
            EXPECT_NEAR(b.mb.mb_vinterest[p], a.mb.mb_vinterest[p], 1e-9);
            EXPECT_NEAR(b.mb.mb_vcashflow[p], b.mb.mb_vinterest[p] + b.mb.mb_vprincipal[p], 1e-9);
        }
    }
}

// Delinquency buckets: 10 % of period 1's scheduled payment falls
// delinquent (the rate vector reads 10 % in period 1 and 0 after). Level
// payment figures of period 1: P1 = 99.55052, net interest 458.3333,
// servicing 41.6667; the delinquent shares are a tenth of each.
struct Buckets {
    std::vector<double> rates = {0, 10.0, 0.0}, roll, prin, intr, serv, liq;
    void attach(Block &b, std::vector<double> list)
    {
        roll = std::move(list);
        const int n = (int)roll.size() - 1;
        for (auto *v : {&prin, &intr, &serv, &liq}) v->assign(n + 1, 7.0); // the set-up clears them
        b.mb.mb_vdelinq_rates = rates.data();
        b.mb.mb_n_delinq_rates = 2;
        b.mb.mb_vdelinq_recov_frac = roll.data();
        b.mb.mb_n_delinq_recov_frac = n;
        b.work.w_n_delinq_buckets = (int16_t)n;
        b.work.w_vdelinq_prin = prin.data();
        b.work.w_vdelinq_int = intr.data();
        b.work.w_vdelinq_serv = serv.data();
        b.work.w_vdelinq_liq = liq.data();
    }
};

TEST(LoanCredit, DelinquencyBuckets)
{
    const double P1 = 99.55052, N1 = 100000.0 * 0.055 / 12, S1 = 100000.0 * 0.005 / 12;
    const double Dp = 0.1 * P1, Dn = 0.1 * N1;
    {
        SCOPED_TRACE("roll list 0.5, -1: half comes back a period later, the other half liquidates then");
        Block a, b;
        Buckets k;
        k.attach(b, {0, 0.5, -1});
        a.run(3);
        b.run(3);
        EXPECT_NEAR(b.mb.mb_vprincipal[1], P1 - Dp, 1e-4);
        EXPECT_NEAR(b.mb.mb_vinterest[1], N1 - Dn, 1e-9);
        EXPECT_NEAR(b.mb.mb_vservfeeamt[1], 0.9 * S1, 1e-9);
        EXPECT_NEAR(b.mb.mb_vbalance[1], a.mb.mb_vbalance[1] + Dp, 1e-4) << "the delinquent principal is held";
        EXPECT_NEAR(b.work.w_delinq_bal, 0.0, 1e-9) << "nothing is held after period 2";
        EXPECT_NEAR(b.mb.mb_vprincipal[2], a.mb.mb_vprincipal[2] + 0.5 * Dp, 1e-4);
        EXPECT_NEAR(b.mb.mb_vinterest[2], a.mb.mb_vinterest[2] + 0.5 * Dn, 1e-4);
        EXPECT_NEAR(b.Z(2), 0.5 * Dp, 1e-4);
        EXPECT_NEAR(b.Rv(2), 0.0, 1e-12);
        EXPECT_NEAR(b.mb.mb_vdefaultamt[2], 0.5 * Dp, 1e-4);
        EXPECT_NEAR(b.mb.mb_vbalance[1] - b.mb.mb_vbalance[2], b.mb.mb_vprincipal[2] - b.Rv(2) + b.Z(2), 1e-9);
        EXPECT_NEAR(b.mb.mb_vbalance[2], a.mb.mb_vbalance[2], 1e-9);
    }
    {
        SCOPED_TRACE("roll list 0.5, -3: the uncured half is capitalised");
        Block a, b;
        Buckets k;
        k.attach(b, {0, 0.5, -3});
        a.run(3);
        b.run(3);
        EXPECT_NEAR(b.mb.mb_vprincipal[1], P1 - Dp, 1e-4);
        EXPECT_NEAR(b.mb.mb_vperf_balance[1], a.mb.mb_vperf_balance[1] + 0.5 * Dp, 1e-4);
        EXPECT_NEAR(b.mb.mb_vbalance[1], a.mb.mb_vbalance[1] + Dp, 1e-4);
        // The payment grows with the capitalised balance by g; period 2
        // collects the cured half on top.
        const double g = 1.0 + 0.5 * Dp / (100000.0 - P1);
        EXPECT_NEAR(b.mb.mb_vprincipal[2], g * a.mb.mb_vschedprincipal[2] + 0.5 * Dp, 1e-4);
        EXPECT_NEAR(b.Z(2), 0.0, 1e-12);
        EXPECT_NEAR(b.mb.mb_vbalance[1] - b.mb.mb_vbalance[2], b.mb.mb_vprincipal[2], 1e-9);
    }
    {
        SCOPED_TRACE("roll list 1 in three buckets: all of it comes back a period later");
        Block a, b;
        Buckets k;
        k.attach(b, {0, 1.0});
        for (auto *v : {&k.prin, &k.intr, &k.serv, &k.liq}) v->assign(4, 0.0);
        b.work.w_n_delinq_buckets = 3; // more buckets than the list reads
        b.work.w_vdelinq_prin = k.prin.data();
        b.work.w_vdelinq_int = k.intr.data();
        b.work.w_vdelinq_serv = k.serv.data();
        b.work.w_vdelinq_liq = k.liq.data();
        a.run(3);
        b.run(3);
        EXPECT_NEAR(b.mb.mb_vprincipal[1], P1 - Dp, 1e-4);
        EXPECT_NEAR(b.mb.mb_vprincipal[2], a.mb.mb_vprincipal[2] + Dp, 1e-4);
        EXPECT_NEAR(b.Z(1) + b.Z(2), 0.0, 1e-12);
    }
    {
        SCOPED_TRACE("roll list 0.5, -2 at maturity: the uncured half liquidates at once");
        // A three-month loan, 10 % delinquent in its last period only.
        Block b;
        Buckets k;
        k.attach(b, {0, 0.5, -2});
        k.rates = {0, 0, 0, 10.0};
        b.mb.mb_vdelinq_rates = k.rates.data();
        b.mb.mb_n_delinq_rates = 3;
        b.mb.mb_orig_term = 3;
        b.mb.mb_max_per = 10;
        EXPECT_EQ(b.run(10), 4) << "one period more to collect the cured half";
        const double pmt = 100000.0 * 0.005 / (1.0 - std::pow(1.005, -3));
        const double B2 = (100000.0 * 1.005 - pmt) * 1.005 - pmt, D3 = 0.1 * B2;
        EXPECT_NEAR(b.mb.mb_vprincipal[3], B2 - D3, 1e-6);
        EXPECT_NEAR(b.Z(3), 0.5 * D3, 1e-6);
        EXPECT_NEAR(b.mb.mb_vbalance[3], 0.5 * D3, 1e-6);
        EXPECT_NEAR(b.mb.mb_vprincipal[4], 0.5 * D3, 1e-6);
        EXPECT_NEAR(b.mb.mb_vbalance[4], 0.0, 1e-6);
    }
    {
        SCOPED_TRACE("full advancing: the delinquent share is advanced, nothing is held");
        Block b;
        Buckets k;
        k.attach(b, {0, 0.5, -1});
        b.mb.mb_loss_servicer_advances = 7;
        b.run(3);
        EXPECT_NEAR(b.mb.mb_vprincipal[1], P1, 1e-4);
        EXPECT_NEAR(b.mb.mb_vaddl[1][1], Dp, 1e-4);
        EXPECT_NEAR(b.mb.mb_vaddl[0][1], Dn, 1e-9);
        EXPECT_NEAR(b.mb.mb_vservfeeamt[1], S1, 1e-9);
        EXPECT_EQ(b.work.w_delinq_bal, 0.0);
    }
}

// A quarterly payer whose next payment is three months away: 120
// quarterly payments at 1.5 % (three months of 0.5 %) amortise the loan;
// the interest of the months between accrues and is paid with the
// payment, or with what prepays or defaults before it.
TEST(LoanCredit, QuarterlyPayer)
{
    const auto quarterly = [](Block &b) {
        b.mb.mb_freq = 4;
        b.mb.mb_months_to_pay = 3;
    };
    const double pmt = 100000.0 * 0.015 / (1.0 - std::pow(1.015, -120));
    const double N1 = 100000.0 * 0.055 / 12, S1 = 100000.0 * 0.005 / 12;
    {
        SCOPED_TRACE("no prepayments");
        Block b;
        quarterly(b);
        EXPECT_EQ(b.run(360), 360);
        for (int p : {1, 2}) {
            EXPECT_EQ(b.mb.mb_vprincipal[p], 0.0) << p;
            EXPECT_EQ(b.mb.mb_vinterest[p], 0.0) << p;
            EXPECT_NEAR(b.mb.mb_vaccrued_unpaid[p], p * N1, 1e-9) << p;
        }
        EXPECT_NEAR(b.mb.mb_vprincipal[3], pmt - 1500.0, 1e-6);
        EXPECT_NEAR(b.mb.mb_vinterest[3], 3 * N1, 1e-9);
        EXPECT_NEAR(b.mb.mb_vservfeeamt[3], 3 * S1, 1e-9);
        EXPECT_EQ(b.mb.mb_vaccrued_unpaid[3], 0.0);
        // The schedule of quarterly payments: balance after payment q.
        double B = 100000.0;
        for (int q = 1; q <= 120; q++) {
            B = B * 1.015 - pmt;
            ASSERT_NEAR(b.mb.mb_vbalance[3 * q], std::max(B, 0.0), 1e-6) << "payment " << q;
            ASSERT_EQ(b.mb.mb_vbalance[3 * q - 1], b.mb.mb_vbalance[3 * q - 2]);
        }
        EXPECT_NEAR(b.mb.mb_vbalance[360], 0.0, 1e-6);
    }
    {
        SCOPED_TRACE("a year old and paying next month: two months are accrued at the start");
        Block b;
        quarterly(b);
        b.mb.mb_months_to_pay = 1;
        b.mb.mb_age = 12;
        b.run(4);
        EXPECT_NEAR(b.mb.mb_vinterest[1], 3 * N1, 1e-9);
        EXPECT_NEAR(b.mb.mb_voptimalinterest[1], 3 * N1, 1e-9);
        EXPECT_NEAR(b.mb.mb_vservfeeamt[1], 3 * S1, 1e-9);
        EXPECT_EQ(b.mb.mb_vinterest[2], 0.0);
        EXPECT_GT(b.mb.mb_vprincipal[4], 0.0) << "the next payment three months on";
    }
    {
        SCOPED_TRACE("SMM 1 %, prepaid at payments only");
        Block b;
        quarterly(b);
        b.mb.mb_speed_type = 1;
        b.mb.mb_speed = 1.0;
        b.run(6);
        for (int p : {1, 2, 4, 5}) EXPECT_EQ(b.mb.mb_vprincipal[p], 0.0) << p;
        const double B1 = 100000.0 - (pmt - 1500.0);
        EXPECT_NEAR(b.mb.mb_vprincipal[3], pmt - 1500.0 + B1 * (1.0 - std::pow(0.99, 3)), 1e-6);
    }
    {
        SCOPED_TRACE("SMM 1 % every month: the prepaid share pays its accrued interest");
        Block b;
        quarterly(b);
        b.mb.mb_speed_type = 1;
        b.mb.mb_speed = 1.0;
        b.mb.mb_allow_monthly_prepay = 1;
        b.run(3);
        // Period 1: 1,000 prepaid, 1 % of the month's interest paid.
        EXPECT_NEAR(b.mb.mb_vprincipal[1], 1000.0, 1e-9);
        EXPECT_NEAR(b.mb.mb_vinterest[1], 0.01 * N1, 1e-9);
        EXPECT_NEAR(b.mb.mb_vservfeeamt[1], 0.01 * S1, 1e-9);
        // Period 2: 990 of 99,000 prepaid; 1 % of both months' accruals.
        const double acc2 = 0.99 * N1 + 0.99 * N1;
        EXPECT_NEAR(b.mb.mb_vprincipal[2], 990.0, 1e-9);
        EXPECT_NEAR(b.mb.mb_vinterest[2], 0.01 * acc2, 1e-9);
        EXPECT_NEAR(b.mb.mb_vaccrued_unpaid[2], 0.99 * acc2, 1e-9);
    }
    {
        SCOPED_TRACE("MDR 1 % every month, no lag: the defaulted loans pay what they accrued");
        // Under an interest severity of 0 the interest of defaulted loans
        // comes in with their liquidation: in month 1 the month's interest
        // on 1,000; in month 2, 1 % of 99,000 defaults and brings its
        // interest of months 1 and 2.
        Block b;
        quarterly(b);
        b.losses(1, 1.0, 40.0, 0);
        b.mb.mb_allow_monthly_default = 1;
        b.run(3);
        const double n = 0.055 / 12;
        EXPECT_NEAR(b.mb.mb_vdefaultamt[1], 1000.0, 1e-9);
        EXPECT_NEAR(b.mb.mb_vinterest[1], 1000.0 * n, 1e-9);
        EXPECT_NEAR(b.mb.mb_vdefaultamt[2], 990.0, 1e-9);
        EXPECT_NEAR(b.mb.mb_vinterest[2], 2 * 990.0 * n, 1e-9);
        EXPECT_NEAR(b.mb.mb_vaccrued_unpaid[2], 2 * 98010.0 * n, 1e-9);
    }
}

// Lines of credit through a test callback: draws of 1 % of the balance a
// month on a commitment of 20,000 (the callback's period draw rate), or a
// draw rate of 0.5 % netted from the prepayment rate (the callback's draw
// rate of a credit line) under a balance cap.
int draw_1pct(void *, void *, MB *mbp, int step, void *)
{
    MB_WORK *wp = mbp->mb_workp;
    if (step == 0) {
        wp->w_draw_mode = 1;
        wp->w_undrawn = 20000.0;
        wp->w_drawn_defaulted = 0;
    }
    if (step == 19) wp->w_draw_rate = 0.01;
    return 0;
}
int draw_netted(void *, void *, MB *mbp, int step, void *data)
{
    MB_WORK *wp = mbp->mb_workp;
    if (step == 0) {
        wp->w_has_draws = 1;
        wp->w_bal_cap = 100200.0;
    }
    if (step == 3) *(double *)data = 0.005;
    return 0;
}

TEST(LoanCredit, LinesOfCredit)
{
    const double P1 = 100000.0 * 0.005 / (1.0 - std::pow(1.005, -360)) - 500.0; // 99.55052
    {
        SCOPED_TRACE("draws of 1 % a month");
        Block b;
        b.mb.mb_user_1per_fcn = draw_1pct;
        b.run(12);
        const MB &m = b.mb;
        EXPECT_NEAR(m.mb_vdraw_amt[1], 1000.0, 1e-9);
        EXPECT_NEAR(m.mb_vprincipal[1], P1, 1e-4);
        EXPECT_NEAR(m.mb_vbalance[1], 100000.0 - P1 + 1000.0, 1e-4);
        for (int p = 1; p <= 12; p++) {
            EXPECT_NEAR(m.mb_vdraw_amt[p], 0.01 * m.mb_vbalance[p - 1], 1e-9) << p;
            EXPECT_NEAR(m.mb_vbalance[p], m.mb_vbalance[p - 1] + m.mb_vdraw_amt[p] - m.mb_vprincipal[p], 1e-9) << p;
            // The commitment left moves by the draw less the principal put down to draws.
            const double before = p == 1 ? 20000.0 : m.mb_vundrawn[p - 1];
            EXPECT_NEAR(m.mb_vundrawn[p], before + m.mb_vdraw_amt[p] - m.mb_vdraw_prin[p], 1e-9) << p;
        }
        // The principal put down to draws: the share (undrawn + draw) / (balance + draw).
        EXPECT_NEAR(m.mb_vdraw_prin[1], 21000.0 / 101000.0 * m.mb_vprincipal[1], 1e-9);
    }
    {
        SCOPED_TRACE("a draw rate of 0.5 % under a cap of 100,200");
        Block b;
        b.mb.mb_user_1per_fcn = draw_netted;
        b.run(3);
        const double B1 = 100000.0 - P1;
        // Drawn 0.5 % of B1 less what exceeds the cap: the balance ends at the cap.
        EXPECT_NEAR(b.mb.mb_vbalance[1], 100200.0, 1e-6);
        EXPECT_NEAR(b.mb.mb_vdraws[1], 0.005 * B1 - (1.005 * B1 - 100200.0), 1e-6);
        EXPECT_NEAR(b.mb.mb_vprincipal[1], P1 - b.mb.mb_vdraws[1], 1e-6);
    }
}

// The balloon extension share comes from the step callback.
int extend_40(void *, void *, MB *, int step, void *data)
{
    if (step != 6) return 0;
    *(double *)data = 0.4;
    return 1;
}

TEST(LoanCredit, BalloonPaidAndExtended)
{
    Block a;
    a.mb.mb_balloon_age = 84;
    EXPECT_EQ(a.run(360), 84);
    EXPECT_NEAR(a.mb.mb_vprincipal[84], a.mb.mb_vbalance[83], 1e-6) << "the whole balance falls due";
    EXPECT_EQ(a.mb.mb_vbalance[84], 0.0);

    // The scheduled principal holds the balloon; the balloon-classed part
    // is what the schedule did not pay.
    EXPECT_NEAR(a.mb.mb_vschedprincipal[84], a.mb.mb_vbalance[83], 1e-6);
    EXPECT_GT(a.mb.mb_vballoonext[84], 0.8 * a.mb.mb_vbalance[83]);

    // Extended by 40 %: 60 % of the balance after scheduled principal is
    // paid as balloon principal, 40 % stays and pays 40 % of the payment.
    Block b;
    b.mb.mb_balloon_age = 84;
    b.mb.mb_user_1per_fcn = extend_40;
    b.run(360);
    const double B0 = b.mb.mb_vbalance[83];
    const double sched = a.mb.mb_vschedprincipal[84] - a.mb.mb_vballoonext[84]; // P of the balloon period
    const double Be = B0 - sched;
    EXPECT_NEAR(b.mb.mb_vballoonext[84], 0.6 * Be, 1e-6);
    EXPECT_NEAR(b.mb.mb_vprincipal[84], sched + 0.6 * Be, 1e-6);
    EXPECT_NEAR(b.mb.mb_vbalance[84], 0.4 * Be, 1e-6);
    EXPECT_NEAR(b.mb.mb_vinterest[84], a.mb.mb_vinterest[84], 1e-9);
    EXPECT_NEAR(b.mb.mb_vschedprincipal[85] + b.mb.mb_vinterest[85] + b.mb.mb_vservfeeamt[85],
                0.4 * (a.mb.mb_vschedprincipal[83] + a.mb.mb_vinterest[83] + a.mb.mb_vservfeeamt[83]), 1e-6);
}

// What the step callback's record says of a balloon period's principal:
// the scheduled principal without the part classed as balloon, the
// prepayment with it, so that the two still add to the period's principal.
// Periods before the balloon report the schedule and the prepayment as
// they are.
struct WadSeen {
    double sched[kNper + 21];
    double prepay[kNper + 21];
};
WAD balloon_wad;
WadSeen balloon_seen;
double balloon_extension = 0;

int record_wad(void *, void *, MB *m, int step, void *data)
{
    if (step == 0) m->mb_workp->w_wadp = &balloon_wad;
    if (step == 6 && balloon_extension > 0) {
        *(double *)data = balloon_extension;
        return 1;
    }
    if (step == 13) {
        balloon_seen.sched[m->mb_workp->w_per] = balloon_wad.wad_sched_prin;
        balloon_seen.prepay[m->mb_workp->w_per] = balloon_wad.wad_prepay;
    }
    return 0;
}

TEST(LoanCredit, BalloonPeriodCallbackRecord)
{
    // Paid in full, and 40 % extended.
    for (double x : {0.0, 0.4}) {
        SCOPED_TRACE(x);
        balloon_wad = WAD{};
        balloon_seen = WadSeen{};
        balloon_extension = x;
        Block b;
        b.mb.mb_balloon_age = 84;
        b.mb.mb_speed = 7.3;
        b.mb.mb_user_1per_fcn = record_wad;
        b.run(120);
        for (int p : {83, 84}) {
            SCOPED_TRACE(p);
            const double balloon = b.mb.mb_vballoonext[p];
            if (p == 83) {
                EXPECT_EQ(balloon, 0.0);
            } else {
                EXPECT_GT(balloon, 0.0);
            }
            EXPECT_NEAR(balloon_seen.sched[p], b.mb.mb_vschedprincipal[p] - balloon, 1e-6);
            EXPECT_NEAR(balloon_seen.prepay[p],
                        b.mb.mb_vprincipal[p] - b.mb.mb_vschedprincipal[p] + balloon, 1e-6);
            EXPECT_NEAR(balloon_seen.sched[p] + balloon_seen.prepay[p], b.mb.mb_vprincipal[p], 1e-6);
        }
    }
}

// The host-governed speed type: the host's hook is asked once a
// period; when it leaves no monthly rate the set-up speed takes over, and a
// set-up speed that is itself host-governed keeps the rate as it stands
// instead of asking the hook again and again.
int governed_calls = 0;
int govern(void *, void *, MB *mbp, int step, void *)
{
    if (step == 1) mbp->mb_workp->w_prep_type = 100; // the host governs every period
    if (step == 9) governed_calls++;
    return 0;
}
int script_1pct(void *, void *, MB *mbp, int step, void *)
{
    if (step == 8) mbp->mb_workp->w_smm = 0.01;
    return 0;
}

TEST(LoanCredit, HostGovernedAndScriptedSpeeds)
{
    for (int setup_type : {2, 100}) {
        SCOPED_TRACE(setup_type);
        Block b;
        b.mb.mb_speed_type = (unsigned char)setup_type;
        b.mb.mb_speed = 6.0;
        b.mb.mb_user_1per_fcn = govern;
        governed_calls = 0;
        EXPECT_EQ(b.run(12), 12);
        EXPECT_EQ(governed_calls, 12) << "once a period";
        const double B1 = 100000.0 - b.mb.mb_vschedprincipal[1];
        const double prepaid = b.mb.mb_vprincipal[1] - b.mb.mb_vschedprincipal[1];
        if (setup_type == 2) EXPECT_NEAR(prepaid, B1 * 0.005143013, 0.01);
        else EXPECT_NEAR(prepaid, B1 * b.work.w_smm, 1e-6);
    }
    Block s;
    s.mb.mb_speed_type = 80;
    s.mb.mb_user_1per_fcn = script_1pct;
    s.run(3);
    EXPECT_NEAR(s.mb.mb_vprincipal[1] - s.mb.mb_vschedprincipal[1], 0.01 * (100000.0 - s.mb.mb_vschedprincipal[1]),
                1e-6);
}

// Lockouts and points through a period: locked out (code 2) in periods 1
// and 2, then 3 points on what is prepaid; under CPP (type 9) any penalty
// period stops prepayments; with the probe the whole balance is priced and
// nothing prepaid.
TEST(LoanCredit, LockoutsAndPenaltiesOfAPeriod)
{
    std::vector<int32_t> codes = {0, 2, 2, 4, 4, 0};
    std::vector<double> pts = {0, 0, 0, 0.03, 0.03, 0}; // 3 points
    const auto loan = [&](Block &b, int type) {
        b.mb.mb_speed_type = (unsigned char)type;
        b.mb.mb_speed = 6.0;
        b.mb.mb_n_penalties = 5;
        b.mb.mb_vpenalty_flags = codes.data();
        b.mb.mb_vpenalty_points = pts.data();
        b.mb.mb_penalty_flags = 3;
        b.run(6);
    };
    Block b;
    loan(b, 2);
    for (int p : {1, 2}) EXPECT_EQ(b.mb.mb_vprincipal[p], b.mb.mb_vschedprincipal[p]) << "locked out in " << p;
    const double y3 = b.mb.mb_vprincipal[3] - b.mb.mb_vschedprincipal[3];
    EXPECT_GT(y3, 0.0);
    EXPECT_NEAR(b.mb.mb_vprepaypenalty_points[3], 0.03 * y3, 1e-9);
    EXPECT_NEAR(b.mb.mb_vprepaypenalty[3], 0.03 * y3, 1e-9);
    EXPECT_EQ(b.mb.mb_vprepaypenalty[5], 0.0);
    Block c;
    loan(c, 9);
    EXPECT_EQ(c.mb.mb_vprincipal[3], c.mb.mb_vschedprincipal[3]) << "CPP stops in a points period";
    EXPECT_GT(c.mb.mb_vprincipal[5], c.mb.mb_vschedprincipal[5]);
    Block d;
    d.mb.mb_penalty_probe = 1;
    loan(d, 2);
    EXPECT_EQ(d.mb.mb_vprincipal[3], d.mb.mb_vschedprincipal[3]);
    EXPECT_NEAR(d.mb.mb_vprepaypenalty_points[3], 0.0, 1e-9) << "points are not probed";
}

// A second opinion from the standard default formulas: 100 % SDA (CDR
// 0.02 % in month 1 rising by 0.02 a month to 0.6 % in month 30, flat to
// month 60, falling by 0.0095 a month to 0.03 % in month 120), a 12-month
// liquidation lag, full advancing of the defaulted loans' scheduled
// principal and interest, and a 30 % severity on the balance liquidated.
// The defaulted loans amortise like the performing ones until they are
// liquidated, twelve periods after their default.
TEST(LoanCredit, StandardDefaultFormulas)
{
    Block b;
    b.losses(3, 100.0, 30.0, 12);
    b.mb.mb_loss_severity_method = 1;
    b.mb.mb_loss_servicer_advances = 1;
    b.mb.mb_loss_p_noadv_frac = b.mb.mb_loss_i_noadv_frac = 0.0;
    b.run(kNper);
    const auto sda = [](int m) {
        if (m <= 30) return 0.02 * m;
        if (m <= 60) return 0.6;
        if (m <= 120) return 0.6 - 0.0095 * (m - 60);
        return 0.03;
    };
    const double r = 0.005;
    std::vector<double> f(400, 0.0), D(400, 0.0);
    double B = 100000.0;
    for (int p = 1; p <= 360; p++) {
        f[p] = r / (std::pow(1.0 + r, 360 - p + 1) - 1.0); // scheduled share of a level payment
        const double mdr = p + 12 <= 360 ? 1.0 - std::pow(1.0 - sda(p) / 100.0, 1.0 / 12.0) : 0.0;
        D[p] = B * mdr;
        B *= (1.0 - f[p]) * (1.0 - mdr);
        EXPECT_NEAR(b.mb.mb_vperf_balance[p], B, 1e-6 * 100000.0) << "performing balance " << p;
    }
    for (int q = 13; q <= 360; q++) {
        double Z = D[q - 12];
        for (int j = q - 12; j < q; j++) Z *= 1.0 - f[j];
        ASSERT_NEAR(b.Z(q), Z, 1e-6) << "liquidated in " << q;
        ASSERT_NEAR(b.Rv(q), 0.7 * Z, 1e-6) << "recovered in " << q;
    }
    EXPECT_NEAR(D[30] / (b.mb.mb_vperf_balance[29]), 1.0 - std::pow(1.0 - 0.006, 1.0 / 12.0), 1e-12);
}

// When only defaulted loans are left, the share their schedule would have
// repaid comes from a replay of the performing schedule (a loan with a
// payment of record) or from the level payment of the pending balance:
// for a level-payment loan both give r / ((1 + r)^(n) - 1) with n the
// months left, and full advancing pays that share of what is pending.
TEST(LoanCredit, ScheduledShareOfTheDefaultedLoansAlone)
{
    for (bool of_record : {false, true}) {
        SCOPED_TRACE(of_record ? "replayed payment of record" : "level payment of the pending loans");
        Block b;
        std::vector<double> v = {0, 100.0, 0.0}; // everything defaults in period 1
        b.losses(11, 0, 30.0, 6);
        b.mb.mb_loss_vdefaults = v.data();
        b.mb.mb_loss_n_defaults = 2;
        b.mb.mb_loss_servicer_advances = 1;
        b.mb.mb_loss_p_noadv_frac = b.mb.mb_loss_i_noadv_frac = 0.0;
        if (of_record) b.mb.mb_init_pmt = 100000.0 * 0.005 / (1.0 - std::pow(1.005, -360));
        b.run(10);
        const double r = 0.005;
        const double f1 = r / (std::pow(1.0 + r, 360) - 1.0), f2 = r / (std::pow(1.0 + r, 359) - 1.0);
        EXPECT_NEAR(b.mb.mb_vdefaultamt[1], 100000.0, 1e-6);
        EXPECT_NEAR(b.mb.mb_vaddl[1][1], f1 * 100000.0, 1e-6);
        EXPECT_NEAR(b.mb.mb_vaddl[1][2], f2 * 100000.0 * (1.0 - f1), 1e-6);
    }
}

// Opening balance = closing balance + principal paid (less recoveries) +
// liquidated principal in every period; over the life everything that
// defaulted is liquidated or advanced, and the loss is the severity of
// the defaults.
TEST(LoanCredit, ConservationOverAGrid)
{
    for (double cdr : {0.0, 6.0, 25.0})
        for (double sev : {0.0, 40.0, 100.0})
            for (int lag : {0, 1, 12})
                for (int adv : {0, 1})
                    for (int combine : {0, 1, 4, 5})
                        for (bool partial : {false, true})
                            for (int kind : {0, 1, 2}) {
                            const bool delinquent = kind == 1, quarterly = kind == 2;
                            SCOPED_TRACE(testing::Message() << "CDR " << cdr << " severity " << sev << " lag " << lag
                                                            << " advancing " << adv << " combination " << combine
                                                            << (partial ? ", partial liquidation 0.25, 0.25" : "")
                                                            << (delinquent ? ", buckets 0.5, 0.3, -1" : "")
                                                            << (quarterly ? ", quarterly payer" : ""));
                            Block b;
                            Buckets k;
                            if (delinquent) {
                                k.attach(b, {0, 0.5, 0.3, -1});
                                k.rates = {0, 5.0};
                                b.mb.mb_vdelinq_rates = k.rates.data();
                                b.mb.mb_n_delinq_rates = 1;
                                // Room past the term for the last delinquencies to roll out.
                                b.mb.mb_max_per = 365;
                            }
                            std::vector<double> part = {0.25, 0.25};
                            if (partial) {
                                b.mb.mb_loss_vpartliq_frac = part.data();
                                b.mb.mb_loss_n_partliq_frac = 2;
                            }
                            if (quarterly) {
                                b.mb.mb_freq = 4;
                                b.mb.mb_months_to_pay = 2;
                            }
                            b.mb.mb_speed = 6.0;
                            b.losses(2, cdr, sev, lag);
                            b.mb.mb_loss_servicer_advances = (unsigned char)adv;
                            b.mb.mb_def_combine = (unsigned char)combine;
                            const int n = b.run(kNper);
                            ASSERT_GT(n, 0);
                            const MB &m = b.mb;
                            double D = 0, Z = 0, Rv = 0, Pc = 0;
                            for (int p = 1; p <= n; p++) {
                                const double drop = m.mb_vbalance[p - 1] - m.mb_vbalance[p];
                                ASSERT_NEAR(drop, m.mb_vprincipal[p] - m.mb_vrecovprincipal[p] + m.mb_vlossprincipal[p],
                                            1e-6)
                                    << "period " << p;
                                D += m.mb_vdefaultamt[p];
                                Z += m.mb_vlossprincipal[p];
                                Rv += m.mb_vrecovprincipal[p];
                                Pc += m.mb_vaddl[1][p];
                            }
                            // The loan ends once less than half a cent is held in the buckets.
                            const double dust = delinquent ? 0.005 : 1e-6;
                            EXPECT_NEAR(m.mb_vbalance[n], 0.0, dust);
                            EXPECT_NEAR(b.work.w_delinq_bal, 0.0, dust);
                            if (delinquent && adv) continue; // the advanced delinquent principal joins Pc
                            EXPECT_NEAR(D, Z + Pc, 1e-6) << "defaults lost or booked twice";
                            if (delinquent) EXPECT_GE(Z - Rv, D * sev / 100.0 - 1e-6);
                            else if (!adv) EXPECT_NEAR(Z - Rv, D * sev / 100.0, 1e-6);
                            else EXPECT_LE(Z - Rv, D * sev / 100.0 + 1e-6);
                        }
}

} // namespace
