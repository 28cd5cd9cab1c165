// Re-securitised deals holding a child's interest-only strip
// (tests/data/resecio/): a pool backed by the strip brings interest alone to
// the weighted-average pool of its group, so a group holding nothing else
// is interest-only, and beside a principal-paying pool it weighs in with no
// principal share.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "support/deal_expr.h"
#include "support/fixture_run.h"

namespace {

using testsupport::eval_deal_expr;
using testsupport::FixtureDeal;

// Opened at 20200630 from the June 2020 updates: A and X of TEST1 both at
// factor 0.916666666667, so each pool of 3,000,000 weighs 2,750,000.
// RESECIO: X alone, principal share 0 -> group 0 interest-only, PURE_IO 1.
// RESECAX: A (100 %) and X (0 %) -> 2,750,000 x 100 / 5,500,000 = 50 %,
// the group pays principal, PURE_IO 0.
TEST(ClusterResecIo, PoolOnAnInterestOnlyStripBringsNoPrincipalShare)
{
    struct Row {
        const char *deal;
        double pct_princ, pure_io;
    };
    const Row rows[] = {{"RESECIO", 0.0, 1.0}, {"RESECAX", 50.0, 0.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.deal);
        FixtureDeal d("resecio", r.deal);
        ASSERT_NE(d.c, nullptr) << d.open_msg();
        const GROUP *g0 = cm_groupp(d.c, 0);
        ASSERT_NE(g0, nullptr);
        ASSERT_NE(g0->group_wavg_pip, nullptr);
        EXPECT_NEAR(g0->group_wavg_pip->pi_pct_princ, r.pct_princ, 1e-9);
        std::string err;
        EXPECT_EQ(eval_deal_expr(d, "COLL(\"PURE_IO\")", &err), r.pure_io);
        EXPECT_EQ(err, "");
    }
}

} // namespace
