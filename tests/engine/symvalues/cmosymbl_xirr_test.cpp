// PREV_TR_INTPMT on tranche A of the thin fixture deal (tests/data/thin/)
// after a 6 % CPR run into the memory store: the stored interest of run
// period k is the figure script's, so the expected values are sums of the
// script's figures over the periods the payment interval spans.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl_pv.h"
#include "formula/parseval_int.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"

namespace {

using testsupport::Figures;
using testsupport::FixtureDeal;
using testsupport::read_figures;

struct RunDeal {
    FixtureDeal d{"thin"};
    CMO *c = d.c;
    Figures fig = read_figures("figures_cpr6_mode1.txt");
    int f0 = 0; // the deal period of run period 1
    int32_t saved_per = 0;
    bool ok = false;
    RunDeal()
    {
        if (!c || d.run_cpr(6.0) != 0) return;
        f0 = c->cmo_first_curper;
        saved_per = c->cmo_curper;
        ok = true;
    }
    ~RunDeal()
    {
        if (ok) c->cmo_curper = saved_per;
    }
    // Tranche A's script interest of deal periods a..b.
    double interest(int a, int b) const
    {
        const std::vector<double> &v = fig.tr.at("A").interest;
        double s = 0;
        for (int p = a; p <= b; p++) s += v.at(p - f0);
        return s;
    }
    double call(int per, std::vector<double> args)
    {
        c->cmo_curper = per;
        double v = -1;
        EXPECT_EQ(run_trapped(c, [&] { v = cm_eval_prev_tr_intpmt_fcn(c, 0, args.data(), (int)args.size()); }), 0)
            << d.msg();
        return v;
    }
};

TEST(PrevTrIntpmt, MonthlyAndQuarterlyIntervals)
{
    RunDeal r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    ASSERT_GE(r.fig.tr.at("A").interest.size(), 12u);
    const int f = r.f0;
    // Monthly: the previous period, and the one before.
    EXPECT_NEAR(r.call(f + 6, {1}), r.interest(f + 5, f + 5), 0.01);
    EXPECT_NEAR(r.call(f + 6, {1, 2}), r.interest(f + 4, f + 4), 0.01);
    EXPECT_NEAR(r.call(f + 6, {1, 0}), r.interest(f + 5, f + 5), 0.01); // n below 1 counts as 1
    EXPECT_EQ(r.call(0, {1}), 0.0);
    EXPECT_EQ(r.call(1, {1}), 1e-20);

    // The block paying quarterly from deal period f + 3: an interval sums
    // the periods back to and including its payment period.
    BLOCK *b = cmo_blockno_p(r.c, 1);
    BLOCK_STAGE *sp = b->pb_curstagep ? b->pb_curstagep : &b->pb_stage;
    const BLOCK_STAGE saved = *sp;
    const uint8_t saved_payrule = b->pb_pay_at_payrule_dates;
    b->pb_pay_at_payrule_dates = 0;
    sp->stage_freq_mos = 3;
    sp->stage_first_pay_per = f + 3;
    EXPECT_NEAR(r.call(f + 10, {1}), r.interest(f + 9, f + 9), 0.01);   // f + 9 pays
    EXPECT_NEAR(r.call(f + 9, {1}), r.interest(f + 6, f + 8), 0.01);    // back to f + 6
    EXPECT_NEAR(r.call(f + 9, {1, 2}), r.interest(f + 3, f + 5), 0.01); // the interval before
    EXPECT_EQ(r.call(f + 9, {1, 3}), 1e-20);                            // nothing before f + 3 pays
    *sp = saved;
    b->pb_pay_at_payrule_dates = saved_payrule;
}

TEST(PrevTrIntpmt, ThroughTheFormulaAndBadTranche)
{
    RunDeal r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    r.c->cmo_curper = r.f0 + 6;
    EXPR e = nullptr;
    double v = -1;
    ASSERT_EQ(run_trapped(r.c, [&] { e = cm_pars_expr_str(r.c, "PREV_TR_INTPMT(1, 2)"); }), 0) << r.d.msg();
    EXPECT_EQ(run_trapped(r.c, [&] { v = cm_eval_expr(r.c, e); }), 0) << r.d.msg();
    EXPECT_NEAR(v, r.interest(r.f0 + 4, r.f0 + 4), 0.01);
    free_expr_unlink(e);
    double args[1] = {99};
    EXPECT_NE(run_trapped(r.c, [&] { cm_eval_prev_tr_intpmt_fcn(r.c, 0, args, 1); }), 0);
    EXPECT_EQ(r.d.msg(), "Bad tranche# 99 ");
}

} // namespace
