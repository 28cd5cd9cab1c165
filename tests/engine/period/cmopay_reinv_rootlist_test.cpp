// The reinvestment shares of the groups of a ROOTLIST deal: the two-group
// pass-through (tests/data/rootrv/: group 1 holds a 30-year pool, group 2
// a 20-year one; class ROOT is ROOT_LIST over the classes of A and B) with
// reinvestment on and a host reinvestment rate of 3 %, run at 6 % CPR.
// The deal has no AS_COLLECTION credits, so the ratios leave nothing of
// group 0 out. After the intake of month k each of the root's groups
// holds its shares at once: its earnings share is its cash K_g (its
// collateral cash since the last payment, less what it holds back) times
// the period's earnings E over the account's cash that is not
// reinvestment income, x; its income share is the share it held before
// plus that earnings share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/groups/cmogroup_vect.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/reinv_run.h"

namespace {

struct Seen {
    double earned = 0, income = 0, acct = 0, factor = 0, factor_alt = 0;
    double cash[3] = {0, 0, 0}, share[3] = {0, 0, 0}, share_alt[3] = {0, 0, 0};
};

// What the groups held after the intake of months 1 .. months.
std::vector<Seen> run_root_list_deal(const char *folder, int months)
{
    testsupport::FixtureDeal d(folder, "TEST2G", 0, 20200130);
    EXPECT_NE(d.h, nullptr) << d.open_msg();
    if (!d.h) return {};
    const CLASS *rootp = d.c->cmo_root_classp;
    EXPECT_TRUE(rootp && rootp->class_distrib_class == 4) << "ROOT is not a ROOT_LIST class";
    double rate = 3.0;
    std::vector<Seen> seen(months + 1);
    testsupport::ReinvRun run(d, &rate, [&](CMO *c, int month) {
        if (month >= (int)seen.size()) return;
        Seen &s = seen[month];
        s.earned = c->cmo_period_cash_earnings;
        s.income = c->cmo_cf_reinv_income;
        s.acct = c->cmo_collection_acct;
        s.factor = c->cmo_reinv_factor;
        s.factor_alt = c->cmo_reinv_factor_alt;
        for (int g = 1; g <= 2; g++) {
            GROUP *gp = c->cmo_vgroupp[g];
            s.cash[g] = cm_coll_cf(c, g, 1) - gp->group_cash_held;
            s.share[g] = gp->group_reinv_income;
            s.share_alt[g] = gp->group_reinv_income_alt;
        }
    });
    EXPECT_EQ(d.run_cpr(6.0), 0) << d.msg();
    return seen;
}

struct Case {
    const char *folder;
    int months;
    int pay_every; // months from one payment month to the next
};

TEST(PeriodReinvestmentRootList, GroupsShareThePeriodsEarningsByTheirCash)
{
    // Monthly, every payment spends the income: no group holds an earlier
    // share. Quarterly, the shares of the months before a payment month
    // carry into it and the payment month's spending clears them.
    const Case cases[] = {{"rootrv", 12, 1}, {"rootrv/quarterly", 9, 3}};
    for (const Case &t : cases) {
        SCOPED_TRACE(t.folder);
        const std::vector<Seen> seen = run_root_list_deal(t.folder, t.months);
        ASSERT_EQ(seen.size(), (size_t)t.months + 1);
        for (int k = 1; k <= t.months; k++) {
            SCOPED_TRACE("period " + std::to_string(k));
            const Seen &s = seen[k];
            const double x = s.acct - s.income;
            ASSERT_GT(x, 0.0);
            ASSERT_GT(s.earned, 0.0);
            EXPECT_NEAR(s.factor, s.income / x, 1e-15);
            EXPECT_NEAR(s.factor_alt, s.earned / x, 1e-15);
            const bool first_after_payment = (k - 1) % t.pay_every == 0;
            double alt_sum = 0;
            for (int g = 1; g <= 2; g++) {
                SCOPED_TRACE("group " + std::to_string(g));
                EXPECT_GT(s.cash[g], 0.0);
                const double alt = s.cash[g] * s.earned / x;
                EXPECT_NEAR(s.share_alt[g], alt, 1e-9);
                const double held = first_after_payment ? 0.0 : seen[k - 1].share[g];
                EXPECT_NEAR(s.share[g], held + alt, 1e-9);
                alt_sum += s.share_alt[g];
            }
            // Paid monthly, the account holds the period's cash and the
            // income: x is the two groups' cash, so the groups share out
            // exactly the period's earnings.
            if (t.pay_every == 1) {
                EXPECT_NEAR(x, s.cash[1] + s.cash[2], 1e-4);
                EXPECT_NEAR(alt_sum, s.earned, 1e-6);
            }
        }
    }
}

} // namespace
