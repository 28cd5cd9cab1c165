// The declared exchanges are checked at the end of each period of a run
// when the deal asks for it (#_DO_EXCHANGE_QA) and checks errors at its
// level. Tests/data/thinxq/: tranche X, exchangeable for A, carries no
// coupon and pays nothing (its rule is capped at 0), so the two sides'
// interest differs by A's first-period interest, 6,000,000 x 5.5 / 1200.
#include <gtest/gtest.h>

#include <string>

#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"

namespace {

TEST(ExchangeCheckInARun, PeriodsCheckTheExchangesWhenTheDealAsks)
{
    struct Row {
        const char *what;
        bool ask;
        int level;
        const char *error; // nullptr: the run goes through
    } rows[] = {
        {"not asked", false, CM_ERRLEVEL_MODERATE, nullptr},
        {"asked, checked below the level", true, CM_ERRLEVEL_MODERATE - 1, nullptr},
        {"asked and checked", true, CM_ERRLEVEL_MODERATE,
         "MACR EXCHANGE \"A\" = \"X\" \"interest\" mismatch:      27500.00 <>          0.00"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::FixtureDeal d("thinxq", "TESTXQ", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        d.c->cmo_do_exchange_qa = r.ask ? 1 : 0;
        cm_cmoerrp(d.c)->cmoerr_errchk_level = r.level;
        const int rc = d.run_cpr(6.0);
        if (!r.error) {
            EXPECT_EQ(rc, 0) << d.msg();
            continue;
        }
        EXPECT_NE(rc, 0);
        EXPECT_EQ(d.msg().find(r.error), 0u) << d.msg();
    }
}

} // namespace
