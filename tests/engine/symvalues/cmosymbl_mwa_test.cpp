// Make-whole amounts on block 1 (tranche A) of the thin fixture deal
// (tests/data/thin/), its balance, coupon and payment clock set by the
// test. Expected values from the definition: with coupon 0 the cash flows
// are the principal alone; a flat rate of 0 discounts nothing; FWDCURVE
// with no index divides the cash flow of offset k by g^(k/m), g = 1 +
// margin m / 1200 (boundaries counted back from the end date); a bond day
// count on regular monthly periods earns c/1200 a month.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/lang/cmopars.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_pv.h"
#include "formula/parseval_int.h"
#include "sys/compdate.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"

namespace {

constexpr double kB0 = 1000000.0;
constexpr int kC0 = 10;
constexpr int64_t kNow = 20210625;

// Block 1 set up for a test and put back afterwards.
struct MwaDeal {
    testsupport::FixtureDeal d{"thin"};
    CMO *c = d.c;
    BLOCK *b = nullptr;
    BLOCK saved{};
    int32_t saved_per = 0;
    int64_t saved_date = 0;
    DAYCOUNT bond{};
    MwaDeal()
    {
        if (!c) return;
        b = cmo_blockno_p(c, 1);
        saved = *b;
        saved_per = c->cmo_curper;
        saved_date = c->cmo_curdate;
        c->cmo_curper = kC0;
        c->cmo_curdate = kNow;
        b->pb_balance = kB0;
        b->pb_cur_coupon = 0.0;
        b->pb_notional_kind = 0;
        b->pb_last_intpay_date = kNow;
        b->pb_delay_days = 24;
        b->pb_paydd = 25;
        b->pb_pay_at_payrule_dates = 0;
        b->pb_irregular_stages = 0;
        b->pb_intpay_when_exprp = nullptr;
        b->pb_accrual_businessdayp = nullptr;
        b->pb_cur_businessdayp = nullptr;
        b->pb_stage.stage_nextp = nullptr;
        b->pb_curstagep = &b->pb_stage;
        stage(1, 1);
        bond.daycount_method = 0;
        bond.daycount_bond = 1;
        b->pb_cur_daycountp = &bond;
    }
    ~MwaDeal()
    {
        if (!b) return;
        *b = saved;
        c->cmo_curper = saved_per;
        c->cmo_curdate = saved_date;
    }
    void stage(int freq, int first)
    {
        b->pb_stage.stage_freq_mos = (uint8_t)freq;
        b->pb_stage.stage_first_pay_per = first;
        b->pb_stage.stage_pay_dd = 25;
    }
    MWA def(int cftype, int months, int disc, double rate_or_margin, int freq = 1)
    {
        MWA m{};
        snprintf(m.mwa_name, sizeof m.mwa_name, "MW1");
        m.mwa_blockno = 1;
        m.mwa_end_date = addmo_yyyymmdd(kNow, months);
        m.mwa_cftype = cftype;
        m.mwa_disc_type = disc;
        m.mwa_disc_rate.exprdbl_value = rate_or_margin;
        m.mwa_margin.exprdbl_value = rate_or_margin;
        m.mwa_indexno = -1;
        m.mwa_disc_freq = freq;
        return m;
    }
    double calc(MWA m)
    {
        double v = -1;
        EXPECT_EQ(run_trapped(c, [&] { v = cmo_make_whole_amt_calc(c, &m); }), 0) << d.msg();
        return v;
    }
};

TEST(MakeWhole, BulletLevelAndTheShortCases)
{
    MwaDeal m;
    ASSERT_NE(m.b, nullptr) << m.d.open_msg();
    EXPECT_EQ(m.calc(m.def(MWA_CF_BULLET_PRINC, 12, MWA_DISC_FLAT, 0.0)), kB0); // coupon 0, rate 0
    EXPECT_EQ(m.calc(m.def(MWA_CF_BULLET_PRINC, 0, MWA_DISC_FLAT, 5.0)), kB0);  // ends this month
    EXPECT_EQ(cmo_make_whole_amt_calc(m.c, nullptr), 0.0);
    m.b->pb_balance = 0.0004;
    EXPECT_EQ(m.calc(m.def(MWA_CF_BULLET_PRINC, 12, MWA_DISC_FLAT, 5.0)), 0.0);
    m.b->pb_balance = kB0;

    // A quarterly block paying at offsets 1, 4 and 7: LEVEL_PRINC carries
    // the shares of offsets 2, 3, 5 and 6 forward.
    m.stage(3, kC0 + 1);
    const double g1 = 1.0 + 12.0 / 1200.0;
    const double want1 = kB0 / 7 / g1 + 3 * kB0 / 7 / std::pow(g1, 4) + 3 * kB0 / 7 / std::pow(g1, 7);
    EXPECT_NEAR(m.calc(m.def(MWA_CF_LEVEL_PRINC, 7, MWA_DISC_FWDCURVE, 12.0)), want1, 1e-6);
    const double g3 = 1.0 + 12.0 * 3 / 1200.0;
    const double want3 =
        kB0 / 7 / std::pow(g3, 1.0 / 3) + 3 * kB0 / 7 / std::pow(g3, 4.0 / 3) + 3 * kB0 / 7 / std::pow(g3, 7.0 / 3);
    EXPECT_NEAR(m.calc(m.def(MWA_CF_LEVEL_PRINC, 7, MWA_DISC_FWDCURVE, 12.0, 3)), want3, 1e-6);
    EXPECT_EQ(m.calc(m.def(MWA_CF_LEVEL_PRINC, 7, MWA_DISC_FWDCURVE, -1200.0)), 0.0); // g = 0

    // A monthly block at 6 % on a bond day count: c/1200 a month, the
    // balance at the end, discounted at a flat 6 % semi-annual rate.
    m.stage(1, 1);
    m.b->pb_cur_coupon = 6.0;
    const double e = 1200.0 * (std::pow(1.03, 1.0 / 6.0) - 1);
    double want = 0;
    for (int k = 1; k <= 12; k++) want += (kB0 * 0.005 + (k == 12 ? kB0 : 0.0)) * std::pow(1 + e / 1200.0, -k);
    EXPECT_NEAR(m.calc(m.def(MWA_CF_BULLET_PRINC, 12, MWA_DISC_FLAT, 6.0)), want, 1e-6);
    EXPECT_EQ(m.b->pb_cur_coupon, 6.0);
}

TEST(MakeWhole, Errors)
{
    MwaDeal m;
    ASSERT_NE(m.b, nullptr) << m.d.open_msg();
    MWA bad = m.def(0, 12, MWA_DISC_FLAT, 5.0);
    EXPECT_NE(run_trapped(m.c, [&] { cmo_make_whole_amt_calc(m.c, &bad); }), 0);
    EXPECT_EQ(m.d.msg(), "Bad cf_type in MAKE_WHOLE_AMT \"MW1\": 0");
    MWA disc = m.def(MWA_CF_BULLET_PRINC, 12, 3, 5.0);
    EXPECT_NE(run_trapped(m.c, [&] { cmo_make_whole_amt_calc(m.c, &disc); }), 0);
    EXPECT_EQ(m.d.msg(), "Bad disc_type in MAKE_WHOLE_AMT \"MW1\": 3");
    m.b->pb_notional_kind = 1;
    MWA notional = m.def(MWA_CF_BULLET_PRINC, 12, MWA_DISC_FLAT, 5.0);
    EXPECT_NE(run_trapped(m.c, [&] { cmo_make_whole_amt_calc(m.c, &notional); }), 0);
    EXPECT_EQ(m.d.msg(), "MAKE_WHOLE_AMT() for notional block not implemented");
    m.b->pb_notional_kind = 0;
    // MAKE_WHOLE_AMT(1, type, 12, 0): months and rate are argument expressions.
    EXPR exprs[3] = {nullptr, cm_pars_expr_str(m.c, "12"), cm_pars_expr_str(m.c, "0")};
    EXPR *saved = m.c->cmo_arg_exprs;
    const int saved_n = m.c->cmo_n_arg_exprs;
    m.c->cmo_arg_exprs = exprs;
    m.c->cmo_n_arg_exprs = 2;
    double args[4] = {1, 3, 1, 2};
    EXPECT_NE(run_trapped(m.c, [&] { cm_eval_make_whole_fcn(m.c, 0, args, 4); }), 0);
    EXPECT_EQ(m.d.msg(), "Bad cf_type in MAKE_WHOLE_AMT() argument: 3");
    args[1] = MWA_CF_BULLET_PRINC;
    double v = -1;
    EXPECT_EQ(run_trapped(m.c, [&] { v = cm_eval_make_whole_fcn(m.c, 0, args, 4); }), 0) << m.d.msg();
    EXPECT_EQ(v, kB0); // coupon 0 and rate 0
    m.c->cmo_arg_exprs = saved;
    m.c->cmo_n_arg_exprs = saved_n;
    free_expr_unlink(exprs[1]);
    free_expr_unlink(exprs[2]);
}

} // namespace
