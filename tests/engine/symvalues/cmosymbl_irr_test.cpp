// XIRR on the thin fixture deal (tests/data/thin/) run at issue at 6 % CPR
// into the memory store. The expected yields are those of
// tests/data/thin/xirr_figures.py, which solves the price against the
// tranche's script flows on the 30/360, semiannual basis of the statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm_handle.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "formula/parseval_int.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"

namespace {

using testsupport::Figures;
using testsupport::FixtureDeal;
using testsupport::read_figures;

int xirr_position()
{
    for (int i = 0; lcl_fcnnames_exp[i]; i++)
        if (strcmp(lcl_fcnnames_exp[i], "XIRR") == 0) return i;
    return -1;
}

// The thin deal at issue (a pricing run), run at 6 % CPR.
struct PricingDeal {
    FixtureDeal d{"thin", "TEST1", 0, 20200130};
    CMO *c = d.c;
    Figures fig = read_figures("figures_cpr6_mode0.txt");
    int32_t saved_per = 0;
    bool ok = false;
    PricingDeal()
    {
        if (!c || d.run_cpr(6.0) != 0) return;
        saved_per = c->cmo_curper;
        ok = true;
    }
    ~PricingDeal()
    {
        if (ok) c->cmo_curper = saved_per;
    }
    // The deal period of the tranche's first payment.
    int first(int t) const { return c->cmo_vtranches[t]->t_entitled_per; }
    int call(int per, std::vector<double> args, double *vp)
    {
        c->cmo_curper = per;
        return run_trapped(c, [&] { *vp = cm_eval_fcn_exp(c, nullptr, xirr_position(), args.data(), (int)args.size()); });
    }
};

TEST(Xirr, YieldOfTheFlowsSoFarAgainstTheScript)
{
    PricingDeal r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    const testsupport::Expected &fa = r.fig.tr.at("A");
    ASSERT_GE(fa.interest.size(), 13u);
    // The tranches are entitled from the run's first period, so element k of
    // the flows is the script's payment k.
    const int f = r.c->cmo_first_curper;
    ASSERT_EQ(r.first(1), f);
    ASSERT_EQ(r.first(2), f);

    // Mode 1 takes the current period's payment from the tranche's blocks:
    // block 1 (tranche A) is given the script's payment 13, or nothing.
    BLOCK *a = cmo_blockno_p(r.c, 1);
    ASSERT_NE(a, nullptr);
    CmoKeep<double> keep_prin(a->pb_prin_paid), keep_int(a->pb_int_paid);
    enum Blocks { AS_RUN, PAYMENT_13, NOTHING };
    struct Row {
        const char *what;
        int per; // periods after the first
        std::vector<double> args;
        Blocks blocks;
        double yield; // xirr_figures.py
    } rows[] = {
        {"A, payments 1-12 at 1,000,000", 12, {1, 0, -1, 1000000.0}, AS_RUN, 5.2386987876},
        {"A, payments 1-12 at 1,040,000 (above their sum less a year)", 12, {1, 0, -1, 1040000.0}, AS_RUN,
         -2.3592291357},
        {"A, end of period: payments 1-12 and the blocks' 13th", 12, {1, 1, -1, 1050000.0}, PAYMENT_13,
         10.0735308439},
        {"A, end of period with nothing paid now: payments 1-12", 12, {1, 1, -1, 1000000.0}, NOTHING, 5.2386987876},
        {"A, 30/360 forced: as the tranche's own", 12, {1, 0, 0, 1000000.0}, AS_RUN, 5.2386987876},
        {"B, payments 1-24 (interest only) at 430,000", 24, {2, 0, -1, 430000.0}, AS_RUN, 2.2576235807},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        a->pb_prin_paid = row.blocks == PAYMENT_13 ? fa.principal[12] : 0.0;
        a->pb_int_paid = row.blocks == PAYMENT_13 ? fa.interest[12] : 0.0;
        double v = 0;
        ASSERT_EQ(r.call(f + row.per, row.args, &v), 0) << r.d.msg();
        EXPECT_NEAR(v, row.yield, 1e-6);
    }

    // Without a price the tranche's own price is taken.
    TRANCHE *ta = r.c->cmo_vtranches[1];
    {
        CmoKeep<double> keep_price(ta->t_issue_price);
        ta->t_issue_price = 1000000.0;
        double v = 0;
        ASSERT_EQ(r.call(f + 12, {1, 0}, &v), 0) << r.d.msg();
        EXPECT_NEAR(v, 5.2386987876, 1e-6);
    }

    // No yield: before the tranche's first period, and at it with no
    // earlier payment.
    double v = 0;
    ASSERT_EQ(r.call(f - 1, {1, 0, -1, 1000000.0}, &v), 0) << r.d.msg();
    EXPECT_EQ(v, -200.0);
    ASSERT_EQ(r.call(f, {1, 0, -1, 1000000.0}, &v), 0) << r.d.msg();
    EXPECT_EQ(v, -200.0);
}

// The statistics settings the computation overrides are the deal's and the
// handle's again afterwards.
TEST(Xirr, LeavesTheStatisticsSettingsAsTheyWere)
{
    PricingDeal r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    CMO *c = r.c;
    QELM *h = r.d.h;
    DAYCOUNT run_dc{};
    run_dc.daycount_method = DAYCOUNT_ACTUAL360;
    BUSINESSDAY run_bd{};
    CmoKeep<DAYCOUNT *> k1(c->cmo_cf_force_daycountp), k2(c->cmo_stats_force_daycountp);
    CmoKeep<BUSINESSDAY *> k3(c->cmo_cf_force_bdayp), k4(c->cmo_stats_force_bdayp);
    CmoKeep<int32_t> k5(c->cmo_stats_trancheno);
    CmoKeep<unsigned char> k6(c->cmo_cf_bday_forced_none);
    c->cmo_cf_force_daycountp = &run_dc;
    c->cmo_cf_force_bdayp = &run_bd;
    c->cmo_stats_force_daycountp = nullptr;
    c->cmo_stats_force_bdayp = nullptr;
    c->cmo_stats_trancheno = 2;
    c->cmo_cf_bday_forced_none = 1;
    h->qelm_stats_trancheno = 2;
    h->qelm_stats_force_daycount_method = 5;
    h->qelm_stats_force_businessday_method = 3;
    for (double dc : {-1.0, 0.0, 3.0}) {
        SCOPED_TRACE(dc);
        double v = 0;
        ASSERT_EQ(r.call(c->cmo_first_curper + 12, {1, 0, dc, 1000000.0}, &v), 0) << r.d.msg();
        EXPECT_NE(v, -200.0);
        EXPECT_EQ(c->cmo_cf_force_daycountp, &run_dc);
        EXPECT_EQ(c->cmo_cf_force_bdayp, &run_bd);
        EXPECT_EQ(c->cmo_stats_force_daycountp, nullptr);
        EXPECT_EQ(c->cmo_stats_force_bdayp, nullptr);
        EXPECT_EQ(c->cmo_stats_trancheno, 2);
        EXPECT_EQ(c->cmo_cf_bday_forced_none, 1);
        EXPECT_EQ(h->qelm_stats_trancheno, 2);
        EXPECT_EQ(h->qelm_stats_force_daycount_method, 5);
        EXPECT_EQ(h->qelm_stats_force_businessday_method, 3);
    }
}

// The call as a deal formula writes it: the mode and the day count by name.
TEST(Xirr, ThroughTheFormula)
{
    PricingDeal r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    r.c->cmo_curper = r.c->cmo_first_curper + 12;
    for (const char *text : {"XIRR(1, \"BOP\", DEFAULT, 1000000)", "XIRR(1, \"BOP\", \"30360\", 1000000)"}) {
        SCOPED_TRACE(text);
        EXPR e = nullptr;
        double v = 0;
        ASSERT_EQ(run_trapped(r.c, [&] { e = cm_pars_expr_str(r.c, text); }), 0) << r.d.msg();
        EXPECT_EQ(run_trapped(r.c, [&] { v = cm_eval_expr(r.c, e); }), 0) << r.d.msg();
        EXPECT_NEAR(v, 5.2386987876, 1e-6); // xirr_figures.py, A, payments 1-12
        free_expr_unlink(e);
    }
    EXPECT_EQ(r.c->cmo_uses_xirr, 1);
}

TEST(Xirr, RefusedOutsidePricingAndForABadTranche)
{
    {
        FixtureDeal d{"thin"}; // the update month: not a pricing run
        ASSERT_NE(d.c, nullptr) << d.open_msg();
        std::vector<double> args = {1, 0};
        double v = 0;
        EXPECT_NE(run_trapped(d.c, [&] { v = cm_eval_fcn_exp(d.c, nullptr, xirr_position(), args.data(), 2); }), 0);
        EXPECT_NE(d.msg().find("XIRR() can only be used in PRICING mode"), std::string::npos) << d.msg();
    }
    PricingDeal r;
    ASSERT_TRUE(r.ok) << r.d.open_msg() << r.d.msg();
    double v = 0;
    EXPECT_NE(r.call(r.c->cmo_first_curper + 12, {9, 0}, &v), 0);
    EXPECT_NE(r.d.msg().find("Bad tranche# 9 "), std::string::npos) << r.d.msg();
}

} // namespace
