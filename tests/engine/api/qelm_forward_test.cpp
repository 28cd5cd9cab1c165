// Forward settlement on the thin deal (tests/data/thin/): after a run at
// 6 % CPR, the statistics of tranche A moved three months out (20200930)
// price the flows after that date, against tests/data/thin/horizon_figures.py
// ("forward 20200930 first 20201025 current_face 5325245.959972 full
// 5342324.533215 accrued 23593.798073 clean 5318730.735142 wal 4.68733456").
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

TEST(ForwardSettle, ThreeMonthsOutPricesTheLaterFlows)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const int a = qelm_tranchenum(d.h, "A");
    qelm_forward_cashflows(d.h, a, 3);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
    EXPECT_EQ(d.c->cmo_settle_date, 20200930);
    ASSERT_EQ(qelm_stats(d.h, a, 0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_fullprice, 5342324.533215, 0.01);
    EXPECT_NEAR(d.h->qelmt_price, 5318730.735142, 0.01);
    EXPECT_NEAR(d.h->qelmt_wal, 4.68733456, 1e-6);
    // Back to the deal's own settlement: the statistics of the run again
    // (expected_figures.py: full 5517870.5699542481, WAL 4.7853034772).
    EXPECT_EQ(qelm_forward_settle_date(d.h, a, 20200630, 0), 3); // old less new period
    ASSERT_EQ(qelm_stats(d.h, a, 0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_fullprice, 5517870.5699542481, 0.01);
    EXPECT_NEAR(d.h->qelmt_wal, 4.7853034772, 1e-6);
}

TEST(ForwardSettle, NeverBeforeTheDealsSettlement)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const int a = qelm_tranchenum(d.h, "A");
    // A date before the deal's settlement moves to the settlement itself:
    // no period moved.
    EXPECT_EQ(qelm_forward_settle_date(d.h, a, 20200115, 0), 0);
    EXPECT_EQ(d.c->cmo_settle_date, 20200630);
    EXPECT_EQ(qelm_forward_settle_date(d.h, a, 20201230, 0), -6);
    EXPECT_EQ(d.c->cmo_settle_date, 20201230);
}

TEST(ForwardSettle, StatisticsParametersNeedTheirForwardRecord)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    qelm_forward_settle_date(d.h, QELM_TRANCHE_STATSPARAM, 20200930, 0);
    EXPECT_EQ(d.msg().find("QELM_FORWARD_SETTLE_DATE: STATSPARAM not setup"), 0u) << d.msg();
    const int a = qelm_tranchenum(d.h, "A");
    ASSERT_EQ(qelm_stats(d.h, a, 0, QELMPY_FILL_STATSPARAM, 5.5), 0) << d.msg();
    ASSERT_NE(d.h->qelmt_statsparam, nullptr);
    qelm_forward_settle_date(d.h, QELM_TRANCHE_STATSPARAM, 20200930, 0);
    EXPECT_EQ(d.msg().find("QELM_FORWARD_SETTLE_DATE: STATSPARAM for fwd date 20200930 is not setup"), 0u)
        << d.msg();
    // The head's own date: no months moved, the head in force.
    cm_cmoerrp(d.c)->cmoerr_errflag = 0;
    EXPECT_EQ(qelm_forward_settle_date(d.h, QELM_TRANCHE_STATSPARAM, 20200630, 0), 0) << d.msg();
    EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
}

// A forward record made from the tranche at a forward settlement is found
// by its date and prices the tranche's figures there (full 5342324.533215
// at 5.5 %); the head keeps pricing the settlement's flows (5517870.5699542481)
// although the utility flows were made again at the forward date.
TEST(ForwardSettle, ForwardRecordsMadeFromTheTranche)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const int a = qelm_tranchenum(d.h, "A");
    ASSERT_EQ(qelm_stats(d.h, a, 0, QELMPY_FILL_STATSPARAM, 5.5), 0) << d.msg();
    STATSPARAM *head = d.h->qelmt_statsparam;
    ASSERT_NE(head, nullptr);
    qelm_forward_settle_date(d.h, a, 20200930, 0);
    ASSERT_EQ(qelm_stats(d.h, a, 0, QELMPY_YIELD, 5.5), 0) << d.msg();
    STATSPARAM *fp = nullptr;
    ASSERT_EQ(run_trapped(d.c, [&] { fp = cm_fill_statsparam(d.c, d.c->cmo_util_mbp, 1); }), 0) << d.msg();
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(head->sp_next, fp);
    EXPECT_EQ(fp->sp_orig_settle_date, 20200930);
    EXPECT_EQ(fp->sp_ncashflows, head->sp_ncashflows - 3);
    ASSERT_NE(fp->sp_fwd_cellp, nullptr);
    EXPECT_EQ(*fp->sp_fwd_cellp, d.h->qelmt_days_till_nxtpay);
    EXPECT_EQ(fp->sp_vpaydate[1], 20201025);
    EXPECT_EQ(fp->sp_vpaydate[1], head->sp_vpaydate[4]);
    EXPECT_DOUBLE_EQ(fp->sp_vcashflow[1], head->sp_vcashflow[4]);
    qelm_forward_settle_date(d.h, a, 20200630, 0);
    EXPECT_EQ(qelm_forward_settle_date(d.h, QELM_TRANCHE_STATSPARAM, 20200930, 0), 3) << d.msg();
    ASSERT_EQ(qelm_stats(d.h, QELM_TRANCHE_STATSPARAM, 0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_fullprice, 5342324.533215, 0.01);
    EXPECT_EQ(qelm_forward_settle_date(d.h, QELM_TRANCHE_STATSPARAM, 20200630, 0), -3) << d.msg();
    ASSERT_EQ(qelm_stats(d.h, QELM_TRANCHE_STATSPARAM, 0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NEAR(d.h->qelmt_fullprice, 5517870.5699542481, 0.01);
}

} // namespace
