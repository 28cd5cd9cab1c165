// Cash-flow carriers of portfolios: what a carrier holds, that it holds
// copies, and that qelm_free releases one (the sanitizer build checks that
// nothing is left).
#include <gtest/gtest.h>

#include <cstring>

#include "engine/api/qelm.h"

namespace {

// Builds a carrier from local arrays, overwrites some of the sources, then compares the fields and
// vectors with separate literals before releasing the carrier through its pointer.
TEST(PortfolioCarrier, HoldsCopiesOfTheFlowsAsAStatisticsRunLeavesThem)
{
    // A count of 3 goes with four entries: entry 0 holds the settlement date and opening balance,
    // entries 1 to 3 the flows. In entry 3, 80 + 0.8 gives 80.8 and the balance falls from 80 to
    // 0.
    int64_t dates[] = {20240110, 20240125, 20240225, 20240325};
    double prin[] = {0, 10, 10, 80}, intr[] = {0, 1, 0.9, 0.8}, cf[] = {0, 11, 10.9, 80.8}, bal[] = {100, 90, 80, 0};
    QELM *q = qelm_portf_set_cfs(20240110, 3, dates, prin, intr, cf, bal, "MY_DEAL", "MY_TR", 0.25, 101.5);
    ASSERT_NE(q, nullptr);
    // Each overwritten entry is compared below, so a carrier that kept the caller's pointers would
    // fail.
    dates[2] = 0, prin[1] = bal[0] = -1; // the carrier keeps its own copies
    EXPECT_EQ(q->qelm_magic, 65125);
    EXPECT_STREQ(q->qelm_dealname, "MY_DEAL");
    ASSERT_NE(q->qelm_vtr_name, nullptr);
    EXPECT_STREQ(q->qelm_vtr_name[0], "MY_TR");
    EXPECT_EQ(q->qelm_stats_trancheno, 0);
    EXPECT_EQ(q->qelm_run_state, 5);
    EXPECT_EQ(q->qelmt_matures, 3);
    EXPECT_EQ(q->qelm_deal_settle_date, 20240110);
    EXPECT_EQ(q->qelmt_accrued, 0.25);
    EXPECT_EQ(q->qelm_portf_money, 101.5);
    const int64_t want_dates[] = {20240110, 20240125, 20240225, 20240325};
    const double want[4][4] = {{0, 10, 10, 80}, {0, 1, 0.9, 0.8}, {0, 11, 10.9, 80.8}, {100, 90, 80, 0}};
    // The bound is inclusive because entry 0 comes on top of the 3 periods.
    for (int i = 0; i <= 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(q->qelm_portf_vdates[i], want_dates[i]);
        // Row k follows the argument order: principal, interest, cash flow, balance.
        for (int k = 0; k < 4; k++) EXPECT_EQ(q->qelmt_vresults[k][i], want[k][i]) << "vector " << k;
    }
    EXPECT_EQ(q->qelmt_vresults[4], nullptr);
    qelm_free(&q);
    EXPECT_EQ(q, nullptr);
}

TEST(PortfolioCarrier, DefaultNamesAndMissingVectors)
{
    const int64_t dates[] = {20240110, 20240125};
    const double bal[] = {100, 0};
    QELM *q = qelm_portf_set_cfs(20240110, 1, dates, nullptr, nullptr, nullptr, bal, nullptr, nullptr, 0.0, 9999999.0);
    EXPECT_STREQ(q->qelm_dealname, "PF_DEAL");
    EXPECT_STREQ(q->qelm_vtr_name[0], "PF_TRANCHE");
    // Reading entry 1 needs real arrays here, not null pointers.
    for (int k = 0; k < 3; k++) EXPECT_EQ(q->qelmt_vresults[k][1], 0.0) << "vector " << k; // absent: zeros
    EXPECT_EQ(q->qelmt_vresults[3][0], 100.0);
    portf_free_dummy_qelmp(&q);
    EXPECT_EQ(q, nullptr);
    portf_free_dummy_qelmp(&q); // a cleared pointer is left alone
}

} // namespace
