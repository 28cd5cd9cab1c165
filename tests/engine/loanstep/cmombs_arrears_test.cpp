// Arrearage receivables: defaulted units wait their lag in buckets and are
// released at their remaining amount less the loss (lag 60, the longest,
// and lag 0, released in the period of default), prepaid units leave, a
// repeated period changes nothing, and a lag beyond 60 is refused.
// Expected values are worked by hand in the comments.
#include <gtest/gtest.h>

#include <string>

#include "engine/loanstep/cmombs_arrears.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_trap.h"
#include "support/thin_open.h"

namespace {

// 10 units of 100 each paying 1 a period, final period 100.
ARREARAGE receivable(int lag)
{
    ARREARAGE a{};
    a.arr_orig_unit_amt = a.arr_unit_bal = 100;
    a.arr_unit_pmt = 1;
    a.arr_final_per = 100;
    a.arr_default_on = 1;
    a.arr_lag = lag;
    a.arr_units = 10;
    return a;
}

TEST(Arrearage, DefaultsWaitTheirLagInBuckets)
{
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    const struct Row {
        int lag;
        int release_per;
    } rows[] = {{60, 61}, {0, 1}, {5, 6}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.lag);
        ARREARAGE a = receivable(r.lag);
        for (int p = 1; p <= 62; p++) {
            // One unit of ten defaults in period 1; severity 40%.
            ASSERT_EQ(run_trapped(c, [&] { cm_calc_arr_cfs(c, nullptr, &a, p, 0, 0, p == 1 ? 0.1 : 0, 0.4); }), 0);
            // Nine units pay 1 each every period.
            EXPECT_DOUBLE_EQ(a.arr_cash, 9);
            EXPECT_DOUBLE_EQ(a.arr_unit_bal, 100 - p);
            if (p < r.release_per) {
                // The defaulted unit waits at its amount of 100.
                EXPECT_DOUBLE_EQ(a.arr_bucket_bal, 100);
                EXPECT_DOUBLE_EQ(a.arr_units_in_buckets, 1);
                EXPECT_DOUBLE_EQ(a.arr_total_bal, 9 * (100 - p) + 100);
            } else if (p == r.release_per) {
                // Released at 100 less 40% of 100.
                EXPECT_DOUBLE_EQ(a.arr_released_amt, 100);
                EXPECT_DOUBLE_EQ(a.arr_recovery, 60);
                EXPECT_DOUBLE_EQ(a.arr_total_cash, 9 + 60);
                EXPECT_DOUBLE_EQ(a.arr_units_released, 1);
                EXPECT_DOUBLE_EQ(a.arr_units_in_buckets, 0);
                EXPECT_DOUBLE_EQ(a.arr_bucket_bal, 0);
            } else {
                EXPECT_DOUBLE_EQ(a.arr_recovery, 0);
                EXPECT_DOUBLE_EQ(a.arr_total_cash, 9);
            }
        }
        cm_free_arr_buckets(c, &a);
    }
}

TEST(Arrearage, PrepaymentsRepeatedPeriodsAndBadLag)
{
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    ARREARAGE a = receivable(3);
    a.arr_prepay_on = 1;
    ASSERT_EQ(run_trapped(c, [&] { cm_calc_arr_cfs(c, nullptr, &a, 1, 0, 0.2, 0, 0); }), 0);
    // Ten units pay 1; two prepay at the remaining 99.
    EXPECT_DOUBLE_EQ(a.arr_cash, 10);
    EXPECT_DOUBLE_EQ(a.arr_prepaid_amt, 2 * 99);
    EXPECT_DOUBLE_EQ(a.arr_units, 8);
    EXPECT_DOUBLE_EQ(a.arr_total_cash, 10 + 198);
    EXPECT_DOUBLE_EQ(a.arr_total_bal, 8 * 99);
    // Period 1 again, or period 3 skipping 2, changes nothing.
    for (int p : {1, 3}) {
        ASSERT_EQ(run_trapped(c, [&] { cm_calc_arr_cfs(c, nullptr, &a, p, 0, 0.5, 0.5, 0); }), 0);
        EXPECT_DOUBLE_EQ(a.arr_units, 8);
        EXPECT_EQ(a.arr_last_per, 1);
    }
    // From the final period on all that is left per unit is paid.
    a.arr_final_per = 2;
    ASSERT_EQ(run_trapped(c, [&] { cm_calc_arr_cfs(c, nullptr, &a, 2, 1, 0, 0, 0); }), 0);
    EXPECT_DOUBLE_EQ(a.arr_cash, 8 * 99);
    EXPECT_DOUBLE_EQ(a.arr_unit_bal, 0);
    cm_free_arr_buckets(c, &a);

    ARREARAGE bad = receivable(61);
    EXPECT_NE(run_trapped(c, [&] { cm_calc_arr_cfs(c, nullptr, &bad, 1, 0, 0, 0.1, 0); }), 0);
    EXPECT_NE(std::string(cm_cmoerrp(c)->cmoerr_msgbuf).find("Arrearage lag (61)"), std::string::npos);
    cm_cmoerrp(c)->cmoerr_errflag = 0;
}

} // namespace
