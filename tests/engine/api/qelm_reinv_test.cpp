// The priced tranche's flows valued at a horizon (qelm_reinv_cashflows) on
// the thin deal (tests/data/thin/): tranche A at 6 % CPR from the update
// month, against tests/data/thin/horizon_figures.py (its printed lines are
// quoted by each row). Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_analytics.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"

namespace {

struct Thin : testsupport::FixtureDeal {
    Thin() : FixtureDeal("thin") {}
};

TEST(ReinvCashflows, ThinTrancheAAgainstTheScript)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const int a = qelm_tranchenum(d.h, "A");
    ASSERT_EQ(qelm_stats(d.h, a, 0, QELMPY_YIELD, 5.5), 0) << d.msg();
    ASSERT_EQ(d.h->qelmt_days_till_nxtpay, 25); // 20200630 to 20200725 on 30/360
    struct Case {
        const char *line;
        int days; // days to the first payment
        int n;
        std::vector<double> rates;
        double spread, principal, interest;
    } cases[] = {
        {"reinv N 12 rates [4.0] spread 0.5", 25, 12, {4.0}, 0.5, 697860.209406, 291368.320083},
        {"reinv N 12 rates [3.0, 4.0, 5.0] spread 0", 25, 12, {3.0, 4.0, 5.0}, 0, 699458.781005, 292043.183402},
        {"reinv N 12 rates [0.0] spread 0 (the plain sums)", 25, 12, {0.0}, 0, 682998.641269, 285089.330711},
        {"reinv N 1 rates [6.0] spread 0", 25, 1, {6.0}, 0, 58602.399949, 25229.340278},
        {"reinv d 45 N 12 rates [4.0] spread 0.5 (the last period discounted)", 45, 12, {4.0}, 0.5, 696121.340701,
         290642.315947},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.line);
        d.h->qelmt_days_till_nxtpay = cs.days;
        double p = -1, i = -1;
        qelm_reinv_cashflows(d.h, a, cs.n, (int)cs.rates.size(), cs.rates.data(), cs.spread, &p, &i);
        ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        EXPECT_NEAR(p, cs.principal, 1e-4);
        EXPECT_NEAR(i, cs.interest, 1e-4);
    }
}

TEST(ReinvCashflows, Refusals)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const int a = qelm_tranchenum(d.h, "A");
    const double rate = 4.0;
    double p = -1, i = -1;
    // Statistics not yet taken since the run.
    qelm_reinv_cashflows(d.h, a, 12, 1, &rate, 0, &p, &i);
    EXPECT_EQ(d.msg().find("QELM_REINV_CASHFLOWS:  prerequisite is QELM_STATS"), 0u) << d.msg();
    ASSERT_EQ(qelm_stats(d.h, a, 0, QELMPY_YIELD, 5.5), 0) << d.msg();
    struct Case {
        int tranche, n;
        const double *rates;
        const char *msg;
    } cases[] = {
        {a, 0, &rate, "QELM_REINV_CASHFLOWS:  bad n_reinv_rates"},
        {a, 1, nullptr, "QELM_REINV_CASHFLOWS:  bad n_reinv_rates"},
        {0, 1, &rate, "QELM_REINV_CASHFLOWS:can't get tranche # 0; deal has no residual"},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.msg);
        qelm_reinv_cashflows(d.h, cs.tranche, 12, cs.n, cs.rates, 0, &p, &i);
        EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 1);
        EXPECT_EQ(d.msg().find(cs.msg), 0u) << d.msg();
        EXPECT_EQ(p, -1.0); // the outputs are left alone by a refusal
        EXPECT_EQ(i, -1.0);
    }
}

} // namespace
