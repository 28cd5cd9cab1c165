// The collateral's period 0 as the deal opens, before any run: a
// NON_PERFORMING loan of a whole-loan deal brings its balance to the
// group's balance and nothing to its performing balance, as the run's own
// period 0 has it.
#include <gtest/gtest.h>

#include <string>

#include "support/deal_expr.h"
#include "support/fixture_run.h"

namespace {

using testsupport::eval_deal_expr;
using testsupport::FixtureDeal;

// One student loan STL1 of 100,000 at factor 1.0 (tests/data/stl*/cdi):
// performing in stl, NON_PERFORMING in stlrec and stlguar_split, so the
// defaulted balance is the balance less the performing one.
TEST(GroupPeriodZero, NonPerformingLoanHasNoPerformingBalance)
{
    struct Row {
        const char *folder;
        double perfbal, defbal;
    };
    const Row rows[] = {{"stl", 100000.0, 0.0}, {"stlrec", 0.0, 100000.0}, {"stlguar_split", 0.0, 100000.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.folder);
        FixtureDeal d(r.folder, "TEST1", 0, 20200130);
        ASSERT_NE(d.c, nullptr) << d.open_msg();
        std::string err;
        EXPECT_NEAR(eval_deal_expr(d, "COLL(\"CURBAL\")", &err), 100000.0, 1e-6) << err;
        EXPECT_NEAR(eval_deal_expr(d, "COLL(\"PERFBAL\")", &err), r.perfbal, 1e-6) << err;
        EXPECT_NEAR(eval_deal_expr(d, "COLL(\"DEFBAL\")", &err), r.defbal, 1e-6) << err;
        EXPECT_EQ(err, "");
    }
}

} // namespace
