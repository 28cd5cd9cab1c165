// The not-paid-down check of the statistics at error level LIGHT, on a
// deal whose tranches stand 0.38 above its collateral (tests/data/thinunpaid:
// the thin deal with A's update factor 0.91666673, so 6,000,000 x 0.91666673
// + 4,000,000 - 10,000,000 x 0.95 = 0.38 is left on B, paid last, when the
// pool has paid out). The deal settles in 2020, so the check's own
// tolerance is 0.01; the handle's minimum paid-down balance widens it.
#include <gtest/gtest.h>

#include <string>

#include "support/fixture_run.h"

namespace {

void light_level(QELMMISC *miscp) { miscp->qelmmisc_error_checking_level = CM_ERRLEVEL_LIGHT; }

TEST(QelmStatsPaidDown, TheHandlesMinimumPaidDownBalanceWidensTheTolerance)
{
    testsupport::FixtureDeal d("thinunpaid", "TEST1", 1, 20200630, nullptr, nullptr, light_level);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const std::string refused = "QELM_STATS: tranche \"B\" not paid down (0.38)";
    struct Row {
        double min_paiddown;
        int tranche;
        bool refused;
    } rows[] = {
        {0.0, 2, true},   // unset: the 0.01 of a deal settled after 19980430
        {0.25, 2, true},  // below what is left
        {0.50, 2, false}, // above it
        {0.0, 1, false},  // A is paid in full
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "tranche " << r.tranche << " minimum " << r.min_paiddown);
        d.h->qelm_min_paiddown_bal = r.min_paiddown;
        EXPECT_EQ(qelm_stats(d.h, r.tranche, 0.0, QELMPY_YIELD, 5.5), r.refused ? 1 : 0) << d.msg();
        if (r.refused) {
            EXPECT_EQ(d.msg(), refused);
        }
    }
}

} // namespace
