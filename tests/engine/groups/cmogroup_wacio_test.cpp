// The interest-only strip group of a deal read from its files: the group
// the loader makes for the strips of PASS_THRU_RATE stands on the top
// strip's rate, and holds the notional balance of the pools' interest
// above that rate.
#include <gtest/gtest.h>

#include <string>

#include "engine/lang/cmopars.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "formula/parseval.h"
#include "support/deal_trap.h"
#include "support/edit_deal.h"
#include "support/fixture_run.h"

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

// After a run at 6 % CPR each strip group holds its share of the pool and
// no more: the tree refresh leaves groups with a membership formula as the
// transfer filled them (it used to reset them and collect their one real
// group, group 0, into them whole). Figures of
// tests/data/wacio/expected_figures.py: strip 1 nothing, strip 2 the pool's
// principal and balance with its interest x 5.5 / 6.125, the IO strip no
// principal, the interest x 0.625 / 6.125 and the notional balance x
// 0.625 / 5.5, which is its balance and its notional vector alike.
TEST(IoStripGroup, StripGroupsHoldTheirSharesAfterTheRun)
{
    testsupport::FixtureDeal d("wacio", "WACIO1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    CMO *c = d.c;
    GROUP *band[3] = {nullptr, nullptr, nullptr}, *io = nullptr;
    for (int g = 0; g <= c->cmo_max_groupno; g++) {
        GROUP *gp = cm_groupp(c, g);
        if (gp && gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO) io = gp;
        if (gp && gp->group_is_pseudo == GROUP_PSEUDO_XRS) band[gp->group_v_xrsp[0]->xrs_xrsno] = gp;
    }
    ASSERT_TRUE(band[1] && band[2] && io);
    struct Row {
        int p;
        double bal, prin, band2_int, io_bal, io_int;
    } rows[] = {
        {1, 8712657.611089, 52774.488911, 40174.897125, 990074.728533, 4565.329219},
        {2, 8660151.853645, 52505.757443, 39933.014051, 984108.165187, 4537.842506},
        {3, 8607913.444641, 52238.409004, 39692.362663, 978171.982346, 4510.495757},
        {120, 4014915.475315, 28817.335470, 18533.775383, 456240.394922, 2106.110839},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.p);
        const MB &b1 = band[1]->group_mb, &b2 = band[2]->group_mb, &i = io->group_mb;
        EXPECT_EQ(b1.mb_vbalance[r.p], 0.0);
        EXPECT_EQ(b1.mb_vprincipal[r.p], 0.0);
        EXPECT_EQ(b1.mb_vinterest[r.p], 0.0);
        EXPECT_NEAR(b2.mb_vbalance[r.p], r.bal, 1e-5);
        EXPECT_NEAR(b2.mb_vprincipal[r.p], r.prin, 1e-5);
        EXPECT_NEAR(b2.mb_vinterest[r.p], r.band2_int, 1e-5);
        EXPECT_NEAR(i.mb_vbalance[r.p], r.io_bal, 1e-5);
        ASSERT_NE(i.mb_vnotional, nullptr);
        EXPECT_NEAR(i.mb_vnotional[r.p], r.io_bal, 1e-5);
        EXPECT_EQ(i.mb_vprincipal[r.p], 0.0);
        EXPECT_NEAR(i.mb_vinterest[r.p], r.io_int, 1e-5);
    }
}

} // namespace
