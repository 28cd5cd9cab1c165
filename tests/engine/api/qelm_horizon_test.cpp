// Horizon and total return of tranche A of the thin deal (tests/data/thin/)
// over 12 months (20200630 to 20210630) after a run at 6 % CPR, priced at
// 5.5 % at both dates, at flat reinvestment rates of 4 % and 0 %, against
// tests/data/thin/horizon_figures.py (the numbers are its "horizon" lines:
// result, then the interest, principal, reinvestment and price returns).
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_analytics.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/cmostats.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"

namespace {

struct Thin : testsupport::FixtureDeal {
    Thin() : FixtureDeal("thin") {}
};

TEST(HorizonReturn, ThinTrancheAInEveryMode)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const int a = qelm_tranchenum(d.h, "A");
    struct Case {
        double rate;
        int mode;
        double result, interest, principal, reinv, price, tol;
    } cases[] = {
        {4.0, QELMTOTRET_ANNUAL, 5.4514842292, 5.1666549097, 12.3779387829, 0.3400716626, -12.4331811260, 1e-6},
        {4.0, QELMTOTRET_HORIZON, 5.4514842292, 5.1666549097, 12.3779387829, 0.3400716626, -12.4331811260, 1e-6},
        {4.0, QELMTOTRET_BEY, 5.3791461947, 5.1015893743, 12.0169227047, 0.3397830314, -12.8457119123, 1e-6},
        {4.0, QELMTOTRET_DOLLARS, 300805.843909, 285089.330711, 682998.641269, 18764.714190, -686046.842261, 0.02},
        {0.0, QELMTOTRET_HORIZON, 5.1114125666, 5.1666549097, 12.3779387829, 0.0, -12.4331811260, 1e-6},
        {0.0, QELMTOTRET_DOLLARS, 282041.129719, 285089.330711, 682998.641269, 0.0, -686046.842261, 0.02},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE("rate " + std::to_string(cs.rate) + " mode " + std::to_string(cs.mode));
        const double rates[2] = {cs.rate, cs.rate};
        double ir = 0, pr = 0, rr = 0, xr = 0;
        const double r = qelm_total_return(d.h, a, 12, 0, QELMPY_YIELD, 5.5, QELMPY_YIELD, 5.5, 1, rates, 0, 0,
                                           cs.mode, &ir, &pr, &rr, &xr);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        EXPECT_NEAR(r, cs.result, cs.tol);
        EXPECT_NEAR(ir, cs.interest, cs.tol);
        EXPECT_NEAR(pr, cs.principal, cs.tol);
        EXPECT_NEAR(rr, cs.reinv, cs.tol);
        EXPECT_NEAR(xr, cs.price, cs.tol);
        // The statistics are left at the settlement.
        EXPECT_EQ(d.c->cmo_settle_date, 20200630);
        EXPECT_NEAR(d.h->qelmt_fullprice, 5517870.5699542481, 0.01);
    }
    // Staying at the horizon leaves the horizon statistics (PH).
    const double rates[2] = {4.0, 4.0};
    qelm_total_return(d.h, a, 12, 0, QELMPY_YIELD, 5.5, QELMPY_YIELD, 5.5, 1, rates, 0, 1, QELMTOTRET_HORIZON,
                      nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    EXPECT_EQ(d.c->cmo_settle_date, 20210630);
    EXPECT_NEAR(d.h->qelmt_fullprice, 4831823.727693, 0.01);
}

// The business-day deal (tests/data/bdcal/: the thin deal paying on the
// 25th moved to the next NYC business day) over the same 12 months at 4 %:
// each payment is reinvested from the day it is paid (20200727 for the
// first), so the reinvestment return is tests/data/bdcal/horizon_figures.py's
// 18,699.71 where payments on the unmoved 25th would give the thin deal's
// 18,764.71. The flows accrue as the thin deal's.
TEST(HorizonReturn, PaymentsAreReinvestedFromTheDayTheyArePaid)
{
    testsupport::FixtureDeal d("bdcal");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const int a = qelm_tranchenum(d.h, "A");
    const double rates[2] = {4.0, 4.0};
    double ir = 0, pr = 0, rr = 0;
    qelm_total_return(d.h, a, 12, 0, QELMPY_YIELD, 5.5, QELMPY_YIELD, 5.5, 1, rates, 0, 0, QELMTOTRET_DOLLARS, &ir,
                      &pr, &rr, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    EXPECT_NEAR(ir, 285089.330711, 0.02);
    EXPECT_NEAR(pr, 682998.641269, 0.02);
    EXPECT_NEAR(rr, 18699.714591, 0.02);
}

TEST(HorizonReturn, ARequestMadeByTheLibrary)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const char *err = nullptr;
    auto *hp = static_cast<QELM_HORIZON_RETURN *>(qelm_make_struct(d.h, QELMMS_HORIZON, nullptr, &err));
    ASSERT_NE(hp, nullptr) << (err ? err : "");
    EXPECT_EQ(hp->qlhrc_horizon_date, 0);
    EXPECT_EQ(hp->qlhrc_vreinv_rates, nullptr);
    const double rates[2] = {4.0, 4.0};
    hp->qlhrc_trancheno = qelm_tranchenum(d.h, "A");
    hp->qlhrc_horizon_date = 20210630;
    hp->qlhrc_settle_py_mode = hp->qlhrc_horizon_py_mode = QELMPY_YIELD;
    hp->qlhrc_settle_py_val = hp->qlhrc_horizon_py_val = 5.5;
    hp->qlhrc_n_reinv_rates = 1;
    hp->qlhrc_vreinv_rates = rates;
    hp->qlhrc_return_mode = QELMTOTRET_HORIZON;
    // horizon_figures.py: the same 12 months as a date.
    EXPECT_NEAR(qelm_horizon_return(d.h, hp), 5.4514842292, 1e-6) << d.msg();
    EXPECT_NEAR(hp->qlhrc_price_return, -12.4331811260, 1e-6);
    void *vp = hp;
    EXPECT_EQ(qelm_free_struct(d.h, QELMMS_HORIZON, &vp), 0);
}

TEST(HorizonReturn, NoRatesGiveNoReturn)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    double ir = 0;
    const double r = qelm_total_return(d.h, qelm_tranchenum(d.h, "A"), 12, 0, QELMPY_YIELD, 5.5, QELMPY_YIELD, 5.5,
                                       0, nullptr, 0, 0, QELMTOTRET_HORIZON, &ir, nullptr, nullptr, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    EXPECT_EQ(r, 8888888.0);
    EXPECT_EQ(ir, 8888888.0);
}

TEST(HorizonReturn, Refusals)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const double rates[2] = {4.0, 4.0};
    QELM_HORIZON_RETURN h{};
    h.qlhrc_trancheno = qelm_tranchenum(d.h, "A");
    h.qlhrc_horizon_months = 12;
    h.qlhrc_settle_py_mode = h.qlhrc_horizon_py_mode = QELMPY_YIELD;
    h.qlhrc_settle_py_val = h.qlhrc_horizon_py_val = 5.5;
    h.qlhrc_n_reinv_rates = 1;
    h.qlhrc_vreinv_rates = rates;
    // Before a run.
    qelm_horizon_return(d.h, &h);
    EXPECT_EQ(d.msg().find("QELM_HORIZON_RETURN: prerequisite is QELM_CASHFLOWS or QELM_PAY_1PERIOD"), 0u) << d.msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    struct Case {
        const char *what;
        void (*set)(QELM_HORIZON_RETURN &);
        const char *msg;
    } cases[] = {
        {"mode 4", [](QELM_HORIZON_RETURN &x) { x.qlhrc_return_mode = 4; },
         "QELM_HORIZON_RETURN: Illegal return mode. Must be QELMTOTRET_ANNUAL, QELMTOTRET_HORIZON, QELMTOTRET_BEY, "
         "or QELMTOTRET_DOLLARS"},
        {"a negative mode", [](QELM_HORIZON_RETURN &x) { x.qlhrc_return_mode = -1; },
         "QELM_HORIZON_RETURN: Illegal return mode."},
        {"tranche 3", [](QELM_HORIZON_RETURN &x) { x.qlhrc_trancheno = 3; },
         "QELM_HORIZON_RETURN: incorrect tranche number 3 "},
        {"the horizon at the settlement", [](QELM_HORIZON_RETURN &x) { x.qlhrc_horizon_date = 20200630; },
         "QELM_HORIZON_RETURN:  horizon_date 20200630 <= settle_date 20200630"},
        {"no horizon date and 0 months", [](QELM_HORIZON_RETURN &x) { x.qlhrc_horizon_months = 0; },
         "QELM_HORIZON_RETURN:  horizon_date 20200630 <= settle_date 20200630"},
        {"a negative number of months", [](QELM_HORIZON_RETURN &x) { x.qlhrc_horizon_months = -2; },
         "QELM_HORIZON_RETURN:  horizon_date 20200430 <= settle_date 20200630"},
        {"a bad date", [](QELM_HORIZON_RETURN &x) { x.qlhrc_horizon_date = 20211350; },
         "QELM_HORIZON_RETURN: incorrect horizon_date 20211350 "},
        {"no rate vector with a count", [](QELM_HORIZON_RETURN &x) { x.qlhrc_vreinv_rates = nullptr; },
         "QELM_HORIZON_RETURN: qlhrc_vreinv_rates = NULL required qlhrc_n_reinv_rates=0 "},
        {"a discount margin without its setting", [](QELM_HORIZON_RETURN &x) { x.qlhrc_settle_py_mode = 6; },
         "QELM_HORIZON_RETURN: initialize qelm_calc_disc_margin to have mode_py use discount margin"},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        QELM_HORIZON_RETURN x = h;
        cs.set(x);
        EXPECT_EQ(qelm_horizon_return(d.h, &x), 0.0);
        EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 1);
        EXPECT_EQ(d.msg().find(cs.msg), 0u) << d.msg();
    }
}

// A horizon the deal's settlement clock cannot take is named as the
// horizon while the settlement moves to it; the mark goes with the call,
// so a plain forward settlement to the same date reads as a settlement.
TEST(HorizonReturn, HorizonTheClockRefuses)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const double rates[2] = {4.0, 4.0};
    QELM_HORIZON_RETURN h{};
    h.qlhrc_trancheno = qelm_tranchenum(d.h, "A");
    h.qlhrc_horizon_date = 21710101;
    h.qlhrc_settle_py_mode = h.qlhrc_horizon_py_mode = QELMPY_YIELD;
    h.qlhrc_settle_py_val = h.qlhrc_horizon_py_val = 5.5;
    h.qlhrc_n_reinv_rates = 1;
    h.qlhrc_vreinv_rates = rates;
    EXPECT_EQ(qelm_horizon_return(d.h, &h), 0.0);
    EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 1);
    EXPECT_EQ(d.msg().find("QELM_HORIZON_RETURN: incorrect horizon date (21710101) after year 2170"), 0u) << d.msg();
    EXPECT_EQ(d.c->cmo_horizon_mode, 0);

    qelm_forward_settle_date(d.h, h.qlhrc_trancheno, 21710101, 0);
    EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 1);
    EXPECT_EQ(d.msg().find("Invalid settlement date (21710101) after year 2170"), 0u) << d.msg();
}

// The flows of A's statistics parameters, with a forward record at the
// horizon made from the tranche, return what the tranche returns
// (horizon_figures.py at 4 %: 5.4514842292 and its four parts); a
// horizon given in months snaps to the record's settlement. Without
// parameters the call is refused.
TEST(HorizonReturn, FlowsOfTheStatisticsParameters)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const double rates[2] = {4.0, 4.0};
    QELM_HORIZON_RETURN h{};
    h.qlhrc_trancheno = QELM_TRANCHE_STATSPARAM;
    h.qlhrc_horizon_date = 20210630;
    h.qlhrc_settle_py_mode = h.qlhrc_horizon_py_mode = QELMPY_YIELD;
    h.qlhrc_settle_py_val = h.qlhrc_horizon_py_val = 5.5;
    h.qlhrc_n_reinv_rates = 1;
    h.qlhrc_vreinv_rates = rates;
    h.qlhrc_return_mode = QELMTOTRET_HORIZON;
    QELM_HORIZON_RETURN x = h;
    EXPECT_EQ(qelm_horizon_return(d.h, &x), 0.0);
    EXPECT_EQ(d.msg().find("QELM_HORIZON_RETURN: missing qelmt_statsparam"), 0u) << d.msg();
    cm_cmoerrp(d.c)->cmoerr_errflag = 0;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const int a = qelm_tranchenum(d.h, "A");
    ASSERT_EQ(qelm_stats(d.h, a, 0, QELMPY_FILL_STATSPARAM, 5.5), 0) << d.msg();
    // No record for the horizon yet.
    x = h;
    EXPECT_EQ(qelm_horizon_return(d.h, &x), 0.0);
    EXPECT_EQ(d.msg().find("QELM_FORWARD_SETTLE_DATE: STATSPARAM for fwd date 20210630 is not setup"), 0u) << d.msg();
    cm_cmoerrp(d.c)->cmoerr_errflag = 0;
    qelm_forward_settle_date(d.h, a, 20210630, 0);
    ASSERT_EQ(qelm_stats(d.h, a, 0, QELMPY_YIELD, 5.5), 0) << d.msg();
    ASSERT_EQ(run_trapped(d.c, [&] { cm_fill_statsparam(d.c, d.c->cmo_util_mbp, 1); }), 0) << d.msg();
    qelm_forward_settle_date(d.h, a, 20200630, 0);
    for (int months : {0, 12}) {
        SCOPED_TRACE(months);
        x = h;
        if (months) x.qlhrc_horizon_date = 0, x.qlhrc_horizon_months = months;
        EXPECT_NEAR(qelm_horizon_return(d.h, &x), 5.4514842292, 1e-6);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        EXPECT_NEAR(x.qlhrc_interest_return, 5.1666549097, 1e-6);
        EXPECT_NEAR(x.qlhrc_principal_return, 12.3779387829, 1e-6);
        EXPECT_NEAR(x.qlhrc_reinv_return, 0.3400716626, 1e-6);
        EXPECT_NEAR(x.qlhrc_price_return, -12.4331811260, 1e-6);
        // The parameters are left at the settlement.
        EXPECT_EQ(d.c->cmo_statsparamp->sp_cur_fwdp, nullptr);
    }
}

TEST(HorizonReturn, BondEquivalentYield)
{
    // 200 ((1 + r)^(6/m) - 1): over 6 months it is 200 r.
    EXPECT_EQ(calc_bey(0, 6), 0.0);
    EXPECT_NEAR(calc_bey(0.03, 6), 6.0, 1e-12);
    EXPECT_NEAR(calc_bey(0.05, 12), 200.0 * (1.0246950765959599 - 1.0), 1e-9); // sqrt(1.05)
    EXPECT_EQ(calc_bey(-1, 3), -200.0);
    EXPECT_NEAR(calc_bey(-3, 6), 200.0 * (-2.0 - 1.0), 1e-12); // the sign of 1 + r is kept
}

} // namespace
