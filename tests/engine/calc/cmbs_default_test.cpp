// The conversion of default assumptions into the monthly default rate on
// bare work records. Expected rates come from the published rules, with
// pow in place of the calculator's exp/log form: SDA 100 is 0.6 % CDR at
// month 30, 0.5905 at 61 and 0.03 from 121; the age-bucket curve at 100 is
// 1.3 % CDR in months 1-12 and nothing beyond 240.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/calc/cmbs_int.h"

namespace {

double cdr(double c) { return 1.0 - std::pow(1.0 - c / 100.0, 1.0 / 12.0); }

// (code, speed, month, option, forward periods) -> MDR.
TEST(DefaultRates, ConversionByType)
{
    struct Row {
        const char *name;
        int type;
        double speed;
        int month, opt, fwd;
        double mdr;
    };
    const Row rows[] = {
        {"none", 0, 5.0, 1, 0, 0, 0.0},
        {"none, explicit", 93, 5.0, 1, 0, 0, 0.0},
        {"MDR 1", 1, 1.0, 1, 0, 0, 0.01},
        {"MDR 150 limited", 11, 150.0, 1, 0, 0, 1.0},
        {"MDR negative limited", 1, -2.0, 1, 0, 0, 0.0},
        {"ORIG_MDR 150", 4, 150.0, 1, 0, 0, 1.5},
        {"ORIG_MDR vector above 999", 14, 120000.0, 1, 0, 0, 999.0},
        {"second original balance", 22, 300.0, 1, 0, 0, 3.0},
        {"MDR on factor ratio", 19, 150.0, 1, 0, 0, 1.0},
        {"CDR 6", 2, 6.0, 1, 0, 0, cdr(6.0)},
        {"CDR 100", 2, 100.0, 1, 0, 0, 1.0},
        {"CDR 120", 12, 120.0, 1, 0, 0, 1.0},
        {"ORIG_CDR", 5, 6.0, 1, 0, 0, cdr(6.0)},
        {"SDR", 7, 6.0, 1, 0, 0, 0.005},
        {"ORIG_SDR", 18, 6.0, 1, 0, 0, 0.005},
        {"SDA month 1", 3, 100.0, 1, 0, 0, cdr(0.02)},
        {"SDA month 30", 3, 100.0, 30, 0, 0, cdr(0.6)},
        {"SDA month 45", 13, 100.0, 45, 0, 0, cdr(0.6)},
        {"SDA month 61", 3, 100.0, 61, 0, 0, cdr(0.5905)},
        {"SDA month 120", 3, 100.0, 120, 0, 0, cdr(0.03)},
        {"SDA month 121", 3, 100.0, 121, 0, 0, cdr(0.03)},
        {"SDA 200 month 10", 3, 200.0, 10, 0, 0, cdr(0.4)},
        {"SDA in forward periods", 3, 100.0, 30, 0, 5, 0.0},
        {"SDA in forward periods, option 1", 3, 100.0, 30, 1, 5, cdr(0.6)},
        {"SDA unseasoned, option 0", 3, 100.0, -3, 0, 0, 0.0},
        {"SDA unseasoned, option 1", 3, 100.0, -3, 1, 0, 0.0},
        {"SDA unseasoned, option 2: below 0", 3, 100.0, -3, 2, 0, 0.0},
        {"age buckets month 1", 24, 100.0, 1, 0, 0, cdr(1.3)},
        {"age buckets month 12", 24, 100.0, 12, 0, 0, cdr(1.3)},
        {"age buckets month 13", 24, 100.0, 13, 0, 0, cdr(2.47)},
        {"age buckets month 100", 24, 100.0, 100, 0, 0, cdr(0.57)},
        {"age buckets month 168", 24, 100.0, 168, 0, 0, cdr(0.5)},
        {"age buckets month 240", 24, 100.0, 240, 0, 0, cdr(0.25)},
        {"age buckets month 241", 24, 100.0, 241, 0, 0, 0.0},
        {"age buckets, forward periods", 24, 100.0, 10, 1, 5, 0.0},
    };
    for (const Row &r : rows) {
        MB_WORK w{};
        w.w_def_type = (unsigned char)r.type;
        w.w_def_speed = r.speed;
        w.w_per = 3;
        w.w_wala = (int16_t)(r.month - 3);
        w.w_def_conv_opt = (unsigned char)r.opt;
        w.w_fwd_nper = (int16_t)r.fwd;
        w.w_mdr = -1.0;
        cmbs_def_conv(&w, nullptr);
        EXPECT_NEAR(w.w_mdr, r.mdr, 1e-15) << r.name << ": type " << r.type << " speed " << r.speed << " month "
                                           << r.month << " option " << r.opt << " forward " << r.fwd;
        EXPECT_EQ(w.w_def_type, r.type);
    }
}

// Mixed types: each period converts by the type of its element, the last
// type standing past the vector; the type in force stays mixed.
TEST(DefaultRates, MixedTypes)
{
    MB mb{};
    cmbs__init(&mb);
    std::vector<int32_t> types = {0, 1, 2, 4};
    MB_WORK w{};
    w.w_def_type = 92;
    w.w_def_speed = 150.0;
    cmbs_def_conv(&w, &mb);
    EXPECT_EQ(w.w_mdr, 0.0) << "no type vector";
    mb.mb_loss_vdeftypes = types.data();
    w.w_n_defaults = 3;
    const struct {
        int per, shift;
        double speed, mdr;
    } rows[] = {{0, 0, 1.0, 0.01}, {0, -4, 1.0, 0.01}, {1, 0, 1.0, 0.01}, {2, 0, 6.0, cdr(6.0)},
                {3, 0, 150.0, 1.5}, {9, 0, 150.0, 1.5}, {2, 1, 150.0, 1.5}, {1, -3, 150.0, 1.0}};
    for (const auto &r : rows) {
        mb.mb_vect_shift = (int16_t)r.shift;
        w.w_per = (int16_t)r.per;
        w.w_def_speed = r.speed;
        cmbs_def_conv(&w, &mb);
        EXPECT_NEAR(w.w_mdr, r.mdr, 1e-15) << "period " << r.per << " shift " << r.shift;
        EXPECT_EQ(w.w_def_type, 92);
    }
    types[3] = 92; // a period typed as mixed again has no rate
    w.w_per = 3;
    mb.mb_vect_shift = 0;
    cmbs_def_conv(&w, &mb);
    EXPECT_EQ(w.w_mdr, 0.0);
}

// A rate on the original balance becomes a rate on the balance left: 1 %
// of 10,000 on a balance of 4,000 is 2.5 %; the whole balance at most.
TEST(DefaultRates, OriginalBalanceRates)
{
    MB mb{};
    cmbs__init(&mb);
    MB_WORK w{};
    w.w_orig_bal = 10000.0;
    w.w_bal_mult = 0.5;
    w.w_sev_factor = 0.8;
    const struct {
        int type;
        double rate, bal, alt, out;
    } rows[] = {
        {1, 0.01, 4000.0, 0.0, 0.01},   {2, 0.01, 4000.0, 0.0, 0.01},   {4, 0.01, 4000.0, 0.0, 0.025},
        {14, 0.01, 50.0, 0.0, 1.0},     {18, 0.01, 0.0, 0.0, 1.0},      {5, 0.0, 0.0, 0.0, 1.0},
        {15, 0.01, -5.0, 0.0, 1.0},     {22, 0.01, 4000.0, 0.0, 0.025}, {22, 0.01, 4000.0, 20000.0, 0.05},
        {19, 0.3125, 1.0, 0.0, 0.5},    {20, 0.7, 1.0, 0.0, 1.0},       {93, 0.3, 1.0, 0.0, 0.3},
    };
    for (const auto &r : rows) {
        w.w_orig_bal_alt = r.alt;
        EXPECT_NEAR(cmbs_origmdr_to_mdr(&mb, &w, r.type, r.rate, r.bal), r.out, 1e-15)
            << "type " << r.type << " rate " << r.rate << " balance " << r.bal;
    }
    EXPECT_EQ(cmbs_origmdr_to_mdr(&mb, &w, 92, 0.01, 4000.0), 0.0) << "no type vector";
    std::vector<int32_t> types = {0, 4};
    mb.mb_loss_vdeftypes = types.data();
    w.w_n_defaults = 1;
    w.w_per = 1;
    EXPECT_NEAR(cmbs_origmdr_to_mdr(&mb, &w, 92, 0.01, 4000.0), 0.025, 1e-15);
}

} // namespace

namespace {

// A monthly loan of 360 months left, MDR 1 from period 1.
MB_WORK rate_work()
{
    MB_WORK w{};
    w.w_def_type = 1;
    w.w_def_speed = 1.0;
    w.w_remterm = 360;
    w.w_max_per = 360;
    return w;
}

double period_rate(MB *mb, MB_WORK &w, int per, int *in_term = nullptr, int *rp_out = nullptr)
{
    unsigned type = 0;
    int rp = 0, it = 0;
    const double r = cmbs_calc_def_rate(mb, &w, per, 0, nullptr, &type, &rp, &it, 1000.0);
    if (in_term) *in_term = it;
    if (rp_out) *rp_out = rp;
    return r;
}

} // namespace

// A quarterly payer defaults in its payment months only, by the whole
// quarter's rate; a monthly MDR freezes after the first seasoned period.
TEST(DefaultRates, PeriodRateQuarterlyPayer)
{
    MB mb{};
    MB_WORK w = rate_work();
    w.w_nonmonthly = 1;
    w.w_months_per_pay = 3;
    for (int per = 1; per <= 6; per++) {
        w.w_pay_month = per % 3 == 0;
        const double r = period_rate(&mb, w, per);
        EXPECT_NEAR(r, per % 3 == 0 ? 1.0 - std::pow(0.99, 3) : 0.0, 1e-15) << per;
        EXPECT_EQ(w.w_def_type, 94) << "frozen after the first period";
    }
    MB_WORK m = rate_work();
    EXPECT_DOUBLE_EQ(period_rate(&mb, m, 1), 0.01);
}

// A default amount over a window of periods, and the window of a single
// figure (periods 13 to 72).
TEST(DefaultRates, PeriodRateWindow)
{
    MB mb{};
    std::vector<double> v = {0.0, 0.0, 5.0, 8.0};
    mb.mb_loss_vdefaults = v.data();
    MB_WORK w = rate_work();
    w.w_def_type = 90;
    w.w_def_speed = 50.0;
    w.w_n_defaults = 3;
    for (int per : {4, 5, 8, 9}) {
        const double r = period_rate(&mb, w, per);
        EXPECT_DOUBLE_EQ(r, per >= 5 && per <= 8 ? 0.05 : 0.0) << per;
    }
    w.w_n_defaults = 1;
    EXPECT_DOUBLE_EQ(period_rate(&mb, w, 12), 0.0);
    EXPECT_DOUBLE_EQ(period_rate(&mb, w, 13), 0.05);
    EXPECT_DOUBLE_EQ(period_rate(&mb, w, 72), 0.05);
    EXPECT_DOUBLE_EQ(period_rate(&mb, w, 73), 0.0);
}

// Defaults whose recovery falls after the end of the term are not taken,
// unless bit 0 of the default flags keeps them within the run.
TEST(DefaultRates, PeriodRateEndOfTerm)
{
    MB mb{};
    MB_WORK w = rate_work();
    w.w_def_type = 11; // vector form past its vector: constant MDR
    w.w_remterm = 20;
    w.w_max_per = 30;
    w.w_recov_lag = 6;
    int in_term = -1, rp = 0;
    // The constant rate is converted in the first seasoned period and then
    // frozen: later periods keep it without converting again.
    EXPECT_DOUBLE_EQ(period_rate(&mb, w, 1, &in_term, &rp), 0.01);
    EXPECT_EQ(w.w_def_type, 94);
    EXPECT_EQ(rp, 7);
    EXPECT_DOUBLE_EQ(period_rate(&mb, w, 14, &in_term, &rp), 0.01);
    EXPECT_EQ(in_term, 1);
    EXPECT_EQ(rp, 20);
    EXPECT_DOUBLE_EQ(period_rate(&mb, w, 15, &in_term, &rp), 0.0);
    EXPECT_EQ(in_term, 0);
    EXPECT_EQ(rp, 21);
    w.w_def_flags = 0x01;
    EXPECT_DOUBLE_EQ(period_rate(&mb, w, 15, &in_term), 0.01);
    EXPECT_EQ(in_term, 1);
    EXPECT_DOUBLE_EQ(period_rate(&mb, w, 25, &in_term), 0.0) << "recovery past the run";
    // A fractional remaining term rounds up unless bit 7 is set.
    w.w_def_flags = 0;
    w.w_remterm_frac = 20.5;
    EXPECT_DOUBLE_EQ(period_rate(&mb, w, 15, &in_term), 0.01);
    w.w_def_flags = 0x80;
    EXPECT_DOUBLE_EQ(period_rate(&mb, w, 15, &in_term), 0.0);
}

namespace {

// A test step callback: step 6 grants a balloon extension when asked to,
// step 18 applies a default-lockout factor; every step asked is recorded.
struct StepAnswers {
    int extend = 0;
    double def_factor = 1.0;
    std::vector<int> steps;
};
StepAnswers *g_steps = nullptr;

int step_double(void *, void *, MB *, int step, void *data)
{
    g_steps->steps.push_back(step);
    if (step == 6) return g_steps->extend;
    if (step == 18) *(double *)data *= g_steps->def_factor;
    return 0;
}

// A loan with a balloon in period 24, MDR 1 frozen after period 1, a
// balloon default rate of 5 and a balloon severity of 40 in element 0 of
// the assumption vectors.
struct BalloonLoan {
    MB mb{};
    MB_WORK w = rate_work();
    std::vector<double> vd = {5.0, 1.0}, vs = {40.0, 30.0};
    StepAnswers answers;

    BalloonLoan()
    {
        g_steps = &answers;
        mb.mb_loss_vdefaults = vd.data();
        mb.mb_loss_vseverity = vs.data();
        w.w_orig_def_type = 1;
        w.w_balloon_per = 24;
        w.w_sev_state = 1;
        w.w_severity = 0.3;
        w.w_user_1per_fcn = step_double;
    }
    ~BalloonLoan() { g_steps = nullptr; }
    double at(int per, double *sev = nullptr, int *rp = nullptr)
    {
        w.w_per = (int16_t)per;
        unsigned type = 0;
        int rp_out = 0, in_term = 0;
        const double r = cmbs_calc_def_rate(&mb, &w, per, 0, sev, &type, &rp_out, &in_term, 1000.0);
        if (rp) *rp = rp_out;
        return r;
    }
};

} // namespace

// The balloon period takes the balloon default rate and severity of
// element 0 unless the callback extends the balloon.
TEST(DefaultRates, BalloonDefaultRateAndSeverity)
{
    BalloonLoan l;
    l.w.w_balloon_flags = 0x02 | 0x04;
    EXPECT_DOUBLE_EQ(l.at(1), 0.01);
    EXPECT_DOUBLE_EQ(l.at(23), 0.01);
    EXPECT_TRUE(l.answers.steps.empty()) << "step 6 only in the balloon period";
    double sev = 0.0;
    EXPECT_DOUBLE_EQ(l.at(24, &sev), 0.05);
    EXPECT_DOUBLE_EQ(sev, 0.3) << "reported before the balloon rule";
    EXPECT_DOUBLE_EQ(l.w.w_severity, 0.4);
    EXPECT_EQ(l.w.w_sev_state, 2);
    EXPECT_EQ(l.answers.steps, std::vector<int>{6});

    BalloonLoan e;
    e.w.w_balloon_flags = 0x02 | 0x04;
    e.answers.extend = 1;
    EXPECT_DOUBLE_EQ(e.at(1), 0.01);
    EXPECT_DOUBLE_EQ(e.at(24), 0.01) << "an extended balloon keeps the period's rate";
    EXPECT_DOUBLE_EQ(e.w.w_severity, 0.3) << "nor its severity";

    // Without bit 1 a frozen MDR converts element 0 by the type it was
    // given as; bit 3 recovers it after the lag of element 0.
    BalloonLoan c;
    std::vector<int> lags = {2, 6, 6};
    c.mb.mb_loss_vrecov_lags = lags.data();
    c.w.w_n_recov_lags = 2;
    c.w.w_recov_lag = 6;
    c.w.w_remterm = 40;
    c.w.w_balloon_flags = 0x08;
    int rp = 0;
    EXPECT_DOUBLE_EQ(c.at(1, nullptr, &rp), 0.01);
    EXPECT_EQ(rp, 7);
    EXPECT_DOUBLE_EQ(c.at(24, nullptr, &rp), 0.05);
    EXPECT_EQ(c.w.w_def_type, 94) << "still frozen";
    EXPECT_EQ(rp, 26);
    int first = -1, ext = -1;
    c.w.w_per = 24;
    EXPECT_EQ(cmbs_balloonloss_special(&c.w, &c.mb, &first, &ext), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(ext, 0);

    // Without a balloon period the last period of the term is the balloon.
    BalloonLoan t;
    t.w.w_balloon_per = 0;
    t.w.w_remterm = 30;
    t.w.w_def_flags = 0x02;
    t.w.w_balloon_flags = 0x02;
    EXPECT_DOUBLE_EQ(t.at(1), 0.01);
    EXPECT_DOUBLE_EQ(t.at(30), 0.05);
    EXPECT_TRUE(t.answers.steps.empty()) << "no extension question without a balloon period";
}

// Bit 4: no defaults in periods whose recovery falls after the balloon
// (and its extension months).
TEST(DefaultRates, BalloonNoDefaultsRecoveringAfterIt)
{
    BalloonLoan l;
    l.w.w_balloon_flags = 0x10;
    l.w.w_cur_recov_lag = 6;
    EXPECT_EQ(mbs_need_balloonloss_0_at_lag(&l.mb, &l.w, 18), 0);
    EXPECT_EQ(mbs_need_balloonloss_0_at_lag(&l.mb, &l.w, 19), 1);
    l.w.w_balloonext_nmonths = 3;
    EXPECT_EQ(mbs_need_balloonloss_0_at_lag(&l.mb, &l.w, 21), 0);
    EXPECT_EQ(mbs_need_balloonloss_0_at_lag(&l.mb, &l.w, 22), 1);
    // A lag vector gives the lag of the period, its last element past it.
    std::vector<int> lags = {0, 2, 10};
    l.mb.mb_loss_vrecov_lags = lags.data();
    l.w.w_n_recov_lags = 2;
    EXPECT_EQ(mbs_need_balloonloss_0_at_lag(&l.mb, &l.w, 1), 0) << "27 - 2 = 25 is not below 1";
    EXPECT_EQ(mbs_need_balloonloss_0_at_lag(&l.mb, &l.w, 17), 0) << "27 - 10 = 17";
    EXPECT_EQ(mbs_need_balloonloss_0_at_lag(&l.mb, &l.w, 18), 1);
    l.w.w_balloon_per = 0;
    EXPECT_EQ(mbs_need_balloonloss_0_at_lag(&l.mb, &l.w, 30), 0) << "no balloon period";

    BalloonLoan r;
    r.w.w_balloon_flags = 0x10;
    r.w.w_cur_recov_lag = 6;
    EXPECT_DOUBLE_EQ(r.at(1), 0.01);
    EXPECT_DOUBLE_EQ(r.at(18), 0.01);
    EXPECT_DOUBLE_EQ(r.at(19), 0.0);
}

// A quarterly payer whose balloon falls between payment months defaults
// the rest of its quarter there, unless the callback extends the balloon;
// the default lockout may cancel any period's rate.
TEST(DefaultRates, QuarterlyBalloonAndLockout)
{
    BalloonLoan l;
    l.w.w_nonmonthly = 1;
    l.w.w_months_per_pay = 3;
    l.w.w_month_in_cycle = 1;
    EXPECT_DOUBLE_EQ(l.at(1), 0.0);
    EXPECT_NEAR(l.at(24), 1.0 - 0.99 * 0.99, 1e-15);
    EXPECT_EQ(l.answers.steps, std::vector<int>{6});
    l.answers.extend = 1;
    EXPECT_DOUBLE_EQ(l.at(24), 0.0);

    // Balloon flags without a default vector: the balloon rule asks
    // nothing, so the balloon period asks the callback itself.
    BalloonLoan v;
    v.mb.mb_loss_vdefaults = nullptr;
    v.w.w_nonmonthly = 1;
    v.w.w_months_per_pay = 3;
    v.w.w_month_in_cycle = 1;
    v.w.w_balloon_flags = 0x08;
    v.answers.extend = 1;
    EXPECT_DOUBLE_EQ(v.at(1), 0.0);
    EXPECT_DOUBLE_EQ(v.at(24), 0.0) << "the extended balloon defaults nothing";
    EXPECT_EQ(v.answers.steps, std::vector<int>{6});

    BalloonLoan k;
    k.w.w_def_lockout_opt = 1;
    EXPECT_DOUBLE_EQ(k.at(1), 0.01);
    EXPECT_EQ(k.answers.steps, std::vector<int>{18});
    k.answers.def_factor = 0.0;
    EXPECT_DOUBLE_EQ(k.at(2), 0.0);
    k.answers.steps.clear();
    k.w.w_def_speed = 0.0;
    k.w.w_mdr = 0.0;
    EXPECT_DOUBLE_EQ(k.at(3), 0.0);
    EXPECT_TRUE(k.answers.steps.empty()) << "no question for a zero rate";
}

namespace {

// A block keeping its pending loss vectors over 12 periods, with the work
// record's saved pipelines for a recovery lag of 3.
struct LossVects {
    MB mb{};
    MB_WORK w{};
    std::vector<std::vector<double>> vects = std::vector<std::vector<double>>(11, std::vector<double>(13, 7.0));
    std::vector<std::vector<double>> pipes = std::vector<std::vector<double>>(W_N_VLAG, std::vector<double>(4, 7.0));

    LossVects()
    {
        double **slots[] = {&mb.mb_vlossprincipal, &mb.mb_vrecovprincipal, &mb.mb_vinterest,
                            &mb.mb_vlossinterest,  &mb.mb_vforb_liq_b,     &mb.mb_vforb_liq_a,
                            &mb.mb_vdraws,         &mb.mb_vdeferint_bal,   &mb.mb_vprepaypenalty,
                            &mb.mb_vprepaypenalty_points, &mb.mb_vaddl[4]};
        for (size_t i = 0; i < vects.size(); i++) *slots[i] = vects[i].data();
        for (int s = 0; s < W_N_VLAG; s++) w.w_vrecov_lag[s] = pipes[s].data();
        w.w_recov_lag = 3;
        w.w_max_per = 12;
        w.w_remterm = 12;
    }
    // The periods of every pending vector that were cleared.
    std::vector<int> cleared() const
    {
        std::vector<int> out;
        for (int k = 0; k < 13; k++) {
            bool all = true;
            for (const auto &v : vects) all = all && v[k] == 0.0;
            if (all) out.push_back(k);
        }
        return out;
    }
};

} // namespace

TEST(DefaultRates, ClearingLaggedVectors)
{
    LossVects l;
    cmbs_init_lagged_vects(&l.mb, &l.w, 10, 14);
    EXPECT_EQ(l.cleared(), (std::vector<int>{10, 11, 12})) << "no further than the last period";
    // The first to - from entries of the pipelines, at most their length.
    for (int s = 0; s < W_N_VLAG; s++) {
        const double reset = s == W_VLAG_INTSEV ? 1.0 : 0.0;
        EXPECT_EQ(l.pipes[s], (std::vector<double>{reset, reset, reset, reset})) << s;
    }

    LossVects m;
    m.mb.mb_no_loss_vects = 1;
    cmbs_init_lagged_vects(&m.mb, &m.w, 0, 2);
    EXPECT_TRUE(m.cleared().empty());
    EXPECT_EQ(m.pipes[W_VLAG_LOSSES], (std::vector<double>{0.0, 0.0, 7.0, 7.0}));
    EXPECT_EQ(m.pipes[W_VLAG_INTSEV], (std::vector<double>{1.0, 1.0, 7.0, 7.0}));
    cmbs_init_lagged_vects(&m.mb, &m.w, 3, 2);
    EXPECT_EQ(m.pipes[W_VLAG_LOSSES][2], 7.0) << "an empty range clears nothing";
}

// A loan without history returns what is pending to its performing
// balance and drops its defaults.
TEST(DefaultRates, CleanupWithoutHistory)
{
    LossVects l;
    WAD wad{};
    MB_WORK &w = l.w;
    w.w_wadp = &wad;
    w.w_mdr = 0.02;
    w.w_def_speed = 2.0;
    w.w_bal = 800.0;
    w.w_def_pipeline = 150.0;
    w.w_delinq_bal = 50.0;
    w.w_forb_has_b = 1;
    w.w_forb_b = 15.0;
    w.w_forb_liq_b = 5.0;
    w.w_curpmt = 10.0;
    w.w_bal_mult = 0.5;
    cmbs_def_cleanup_for_no_hist(&w, &l.mb, 4);
    EXPECT_EQ(w.w_mdr, 0.0);
    EXPECT_EQ(w.w_def_speed, 0.0);
    EXPECT_DOUBLE_EQ(w.w_bal, 1020.0);
    EXPECT_EQ(w.w_def_pipeline + w.w_delinq_bal + w.w_forb_b + w.w_forb_liq_b, 0.0);
    EXPECT_DOUBLE_EQ(w.w_curpmt, 12.75);
    EXPECT_DOUBLE_EQ(w.w_bal_mult, 0.5 / (800.0 / 1020.0));
    EXPECT_DOUBLE_EQ(wad.wad_bal, 1020.0);
    EXPECT_DOUBLE_EQ(wad.wad_bal_mult, w.w_bal_mult);
    EXPECT_EQ(l.cleared(), (std::vector<int>{4, 5, 6, 7}));
    EXPECT_EQ(l.pipes[W_VLAG_DEFAULTS], (std::vector<double>{0.0, 0.0, 0.0, 7.0}));
    EXPECT_EQ(l.pipes[W_VLAG_INTSEV], (std::vector<double>{1.0, 1.0, 1.0, 7.0}));

    // Everything pending: the surviving fraction becomes 1.
    MB_WORK z{};
    z.w_def_pipeline = 100.0;
    z.w_bal_mult = 0.3;
    cmbs_def_cleanup_for_no_hist(&z, &l.mb, 0);
    EXPECT_DOUBLE_EQ(z.w_bal, 100.0);
    EXPECT_EQ(z.w_bal_mult, 1.0);

    // Past the balloon nothing returns; the pending amounts are dropped.
    MB_WORK b{};
    b.w_balloon_per = 6;
    b.w_bal = 500.0;
    b.w_def_pipeline = 100.0;
    b.w_bal_mult = 0.8;
    b.w_curpmt = 10.0;
    cmbs_def_cleanup_for_no_hist(&b, &l.mb, 7);
    EXPECT_DOUBLE_EQ(b.w_bal, 500.0);
    EXPECT_EQ(b.w_def_pipeline, 0.0);
    EXPECT_DOUBLE_EQ(b.w_curpmt, 10.0);
    EXPECT_DOUBLE_EQ(b.w_bal_mult, 0.8);
}

// The cash flows of a paid-off loan go on while forborne amounts, accrued
// interest of a quarterly payer, or losses, reimbursements and advanced
// interest are still pending.
TEST(DefaultRates, CashFlowEnd)
{
    LossVects l;
    for (auto &p : l.pipes) std::fill(p.begin(), p.end(), 0.0);
    MB_WORK &w = l.w;
    w.w_adv_mode = 1;
    EXPECT_EQ(mbs_maybe_cf_endcoup(&l.mb, &w, 5, nullptr, nullptr, nullptr, nullptr), 1);
    w.w_min_remterm_per = 5;
    EXPECT_EQ(mbs_maybe_cf_endcoup(&l.mb, &w, 5, nullptr, nullptr, nullptr, nullptr), 0);
    w.w_min_remterm_per = 0;
    w.w_forb_mode = 1;
    w.w_forb_liq = 0.02;
    EXPECT_EQ(mbs_maybe_cf_endcoup(&l.mb, &w, 5, nullptr, nullptr, nullptr, nullptr), 0);
    w.w_forb_liq = 0.0;
    w.w_nonmonthly = 1;
    w.w_nonmonthly_amort = 2;
    w.w_acc_int = 0.5;
    EXPECT_EQ(mbs_maybe_cf_endcoup(&l.mb, &w, 5, nullptr, nullptr, nullptr, nullptr), 0);
    w.w_nonmonthly_amort = 1;
    EXPECT_EQ(mbs_maybe_cf_endcoup(&l.mb, &w, 5, nullptr, nullptr, nullptr, nullptr), 1);

    // A loss in the saved pipeline within the lag, before the term ends.
    w.w_sev_opt_a = 1;
    l.pipes[W_VLAG_LOSSES][2] = 0.2;
    unsigned flag = 9;
    EXPECT_EQ(mbs_maybe_cf_endcoup(&l.mb, &w, 5, &flag, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(flag, 0u);
    w.w_remterm = 6;
    EXPECT_EQ(mbs_maybe_cf_endcoup(&l.mb, &w, 5, nullptr, nullptr, nullptr, nullptr), 1) << "after the term";
    w.w_remterm = 12;
    l.pipes[W_VLAG_LOSSES][2] = 0.1;
    EXPECT_EQ(mbs_maybe_cf_endcoup(&l.mb, &w, 5, nullptr, nullptr, nullptr, nullptr), 1);
    // Without the pipeline the caller's vector from the period on.
    w.w_vrecov_lag[W_VLAG_LOSSES] = nullptr;
    std::vector<double> losses(13, 0.0);
    losses[7] = 1.0;
    flag = 9;
    EXPECT_EQ(mbs_maybe_cf_endcoup(&l.mb, &w, 5, &flag, losses.data(), nullptr, nullptr), 0);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(mbs_maybe_cf_endcoup(&l.mb, &w, 8, nullptr, losses.data(), nullptr, nullptr), 1);
    flag = 9;
    EXPECT_EQ(mbs_maybe_cf_endcoup(&l.mb, &w, 5, &flag, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(flag, 9u) << "no vector, no test";

    // Reimbursements and advanced interest count when the deal reports them.
    l.pipes[W_VLAG_REIMB][0] = 1.0;
    l.pipes[W_VLAG_ADV_INT][1] = 1.0;
    EXPECT_EQ(mbs_maybe_cf_endcoup(&l.mb, &w, 5, nullptr, nullptr, nullptr, nullptr), 1);
    l.mb.mb_addlvect_mask = 1u << 3;
    EXPECT_EQ(mbs_maybe_cf_endcoup(&l.mb, &w, 5, nullptr, nullptr, nullptr, nullptr), 0);
    l.mb.mb_addlvect_mask = 1u << 4;
    EXPECT_EQ(mbs_maybe_cf_endcoup(&l.mb, &w, 5, nullptr, nullptr, nullptr, nullptr), 0);
    l.pipes[W_VLAG_ADV_INT][1] = 0.0;
    EXPECT_EQ(mbs_maybe_cf_endcoup(&l.mb, &w, 5, nullptr, nullptr, nullptr, nullptr), 1);

    // No loss accounting: nothing else is asked.
    w.w_adv_mode = 0;
    l.pipes[W_VLAG_ADV_INT][1] = 1.0;
    EXPECT_EQ(mbs_maybe_cf_endcoup(&l.mb, &w, 5, nullptr, nullptr, nullptr, nullptr), 1);
}
