// A revenue stream in a cash-flow run: the thin deal's pool taken as a
// revenue stream (category 14) neither prepays nor defaults at CPR 15; its
// principal is its scheduled amortisation only. The calculator hands the
// step callback its finish block every period, in which the callback keeps
// the assumptions it switches off for the stream's period.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/collat/cmocollat.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/fixture_run.h"

namespace {

// 9,500,000 at 6 % gross over 355 months: the level payment is
// B r / (1 - (1 + r)^-355) with r = 0.005; period 1 amortises that less
// B r, period 2 the same on what is left.
TEST(QelmCashflows, RevenueStreamPaysItsScheduleOnly)
{
    testsupport::FixtureDeal d("thin");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    POOL_INFO *pip = d.c->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    pip->pi_category = 14;
    ASSERT_EQ(d.run_cpr(15.0), 0) << d.msg();
    const MB &mb = d.c->cmo_vgroupp[0]->group_mb;
    const double r = 0.005;
    double bal = 9500000.0;
    for (int k = 1; k <= 3; k++) {
        const double pmt = bal * r / (1 - std::pow(1 + r, -(355 - k + 1)));
        const double sched = pmt - bal * r;
        EXPECT_NEAR(mb.mb_vprincipal[k], sched, 0.01) << k;
        bal -= sched;
        EXPECT_NEAR(mb.mb_vbalance[k], bal, 0.01) << k;
    }
}

} // namespace
