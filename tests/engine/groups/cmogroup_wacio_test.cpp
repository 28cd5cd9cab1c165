// The interest-only strip group of a deal read from its files: the group
// the loader makes for the strips of PASS_THRU_RATE stands on the top
// strip's rate, and holds the notional balance of the pools' interest
// above that rate.
#include <gtest/gtest.h>

#include <string>

#include "engine/lang/cmopars.h"
#include "engine/records/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "formula/parseval.h"
#include "support/deal_trap.h"
#include "support/edit_deal.h"

namespace {

using testsupport::EditDeal;

// tests/data/wacio: group 0 with the strips 4.5 and 5.5 holds one pool of
// 8,765,432.10 at 6.125 net, wholly in the top strip. The loader makes a
// group for each strip and one for the interest-only strip, which stands on
// the last strip's rate 5.5. Its collateral balance is the notional that
// pays the pool's interest above 5.5 at 5.5:
//   8,765,432.10 x (6.125 - 5.5) / 5.5 = 996,071.8295454546;
// strip 1 (4.5) holds nothing of the pool, strip 2 (5.5) all of it.
TEST(IoStripGroup, StandsOnTheTopStripRate)
{
    EditDeal d("wacio", "WACIO1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.c();
    int n_io = 0, n_band = 0;
    for (int g = 0; g <= c->cmo_max_groupno; g++) {
        GROUP *gp = cm_groupp(c, g);
        if (!gp || (gp->group_is_pseudo != GROUP_PSEUDO_XRS_IO && gp->group_is_pseudo != GROUP_PSEUDO_XRS)) continue;
        SCOPED_TRACE(g);
        ASSERT_GT(gp->group_n_xrs, 0);
        const XRS *own = gp->group_v_xrsp[0];
        if (gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO) {
            n_io++;
            EXPECT_EQ(own->xrs_rate, 5.5);
            EXPECT_NEAR(gp->group_collat_bal, 996071.8295454546, 1e-6);
        } else {
            n_band++;
            EXPECT_EQ(own->xrs_rate, own->xrs_xrsno == 1 ? 4.5 : 5.5);
            EXPECT_NEAR(gp->group_collat_bal, own->xrs_xrsno == 1 ? 0.0 : 8765432.10, 1e-6);
        }
    }
    EXPECT_EQ(n_io, 1);
    EXPECT_EQ(n_band, 2);
}

// PASS_THRU_RATE(group, type) on group 0 of the same deal, whose strips
// are 4.5 and 5.5: type 0 reads the second strip's rate, a strip number its
// own strip; the IO strip (-2) would be the third strip and strip 3 is not
// there, so both are refused with the type in the message.
TEST(IoStripGroup, PassThroughRateOfTheStrips)
{
    EditDeal d("wacio", "WACIO1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.c();
    struct Row {
        const char *text;
        double want;
        const char *error;
    } rows[] = {
        {"PASS_THRU_RATE(0, 0)", 5.5, nullptr},
        {"PASS_THRU_RATE(0, 1)", 4.5, nullptr},
        {"PASS_THRU_RATE(0, 2)", 5.5, nullptr},
        {"PASS_THRU_RATE(0, 3)", 0.0, "CM_PASS_THRU_RATE: bad XRS_type (3)"},
        {"PASS_THRU_RATE(0, -2)", 0.0, "CM_PASS_THRU_RATE: bad XRS_type (-2)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPR e = nullptr;
        ASSERT_EQ(run_trapped(c, [&] { e = cm_pars_expr_str(c, r.text); }), 0) << d.msg();
        double got = -7.0;
        const int jump = run_trapped(c, [&] { got = cm_eval_expr(c, e); });
        if (r.error) {
            EXPECT_NE(jump, 0);
            EXPECT_EQ(d.text().substr(0, std::string(r.error).size()), r.error) << d.msg();
        } else {
            EXPECT_EQ(jump, 0) << d.msg();
            EXPECT_EQ(got, r.want);
        }
        free_expr_unlink(e);
    }
}

} // namespace
