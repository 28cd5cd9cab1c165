// The conversion of default assumptions into the monthly default rate on
// bare work records. Expected rates come from the published rules, with
// pow in place of the calculator's exp/log form: SDA 100 is 0.6 % CDR at
// month 30, 0.5905 at 61 and 0.03 from 121; the age-bucket curve at 100 is
// 1.3 % CDR in months 1-12 and nothing beyond 240.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/calc/cmbs.h"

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
