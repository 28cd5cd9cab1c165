// Collateral trades booked into the groups: group 0 with the ground groups
// 1 to 3 (tests/support/group_deal.h), amounts of collateral period 5 set
// in the groups' vectors; expected values worked out by hand in the rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/waterfall/cmorules_trade.h"
#include "engine/records/groups/cmomember.h"
#include "tests/support/group_deal.h"

namespace {

constexpr int kPer = 5;

struct TradeDeal : testsupport::GroupDeal {
    int16_t parents_of_3[1] = {1};
    std::vector<double **> made; // vectors the groups' set-up does not keep here
    TradeDeal()
    {
        c->cmo_collatper = c->cmo_collat_per = kPer;
        for (int k = 0; k <= 3; k++) {
            MB &m = g[k].group_mb;
            for (double **v : {&m.mb_vprincipal, &m.mb_vcashflow, &m.mb_vschedprincipal, &m.mb_vbalance,
                               &m.mb_vperf_balance, &m.mb_vinterest, &g[k].group_vbondvals})
                if (!*v) {
                    cm_provide_vect(c, v, 0, m.mb_nper);
                    made.push_back(v);
                }
        }
    }
    ~TradeDeal()
    {
        for (double **v : made) cm_release_vect(c, v);
    }
    void set(int grp, double princ, double bal)
    {
        MB &m = g[grp].group_mb;
        m.mb_vprincipal[kPer] = m.mb_vcashflow[kPer] = princ;
        m.mb_vschedprincipal[kPer] = princ;
        m.mb_vbalance[kPer] = m.mb_vperf_balance[kPer] = bal;
        if (g[grp].group_vbondvals) g[grp].group_vbondvals[kPer] = bal;
    }
    double princ(int grp) const { return g[grp].group_mb.mb_vprincipal[kPer]; }
    double cf(int grp) const { return g[grp].group_mb.mb_vcashflow[kPer]; }
    double bal(int grp) const { return g[grp].group_mb.mb_vbalance[kPer]; }
    int book(int kind, int grp, POOL_INFO *pip, const RECOLLAT_AMTS &r)
    {
        return deal.trapped([&] { cm_update_groups_after_recollat(c, kind, grp, pip, &r); });
    }
};

// A purchase of 1,000 in group 3, whose parent is group 1: both groups lose
// the cash and gain the balance; group 2 is untouched; both of group 3's
// paid-down periods move past the current period.
TEST(GroupsAfterTrade, PurchaseReachesTheParent)
{
    TradeDeal d;
    d.g[3].group_parentnos = d.parents_of_3;
    d.g[3].group_n_parents = 1;
    for (int k = 1; k <= 3; k++) d.set(k, 5000, 20000);
    ASSERT_NE(d.g[3].group_vbondvals, nullptr);
    RECOLLAT_AMTS r{};
    r.ra_princ_cash = 1000;
    r.ra_bal_chg = 1000;
    ASSERT_EQ(d.book(2, 3, nullptr, r), 0) << d.deal.msg();
    for (int k : {1, 3}) {
        SCOPED_TRACE(k);
        EXPECT_DOUBLE_EQ(d.princ(k), 4000);
        EXPECT_DOUBLE_EQ(d.cf(k), 4000);
        EXPECT_DOUBLE_EQ(d.bal(k), 21000);
        EXPECT_DOUBLE_EQ(d.g[k].group_vbondvals[kPer], 21000);
        EXPECT_DOUBLE_EQ(d.g[k].group_mb.mb_vperf_balance[kPer], 21000);
        EXPECT_DOUBLE_EQ(d.g[k].group_mb.mb_vschedprincipal[kPer], 5000); // PRINC_TOT leaves SCHEDULED alone
    }
    EXPECT_DOUBLE_EQ(d.princ(2), 5000);
    EXPECT_DOUBLE_EQ(d.bal(2), 20000);
    EXPECT_EQ(d.g[3].group_paiddown_per, kPer + 1);
    EXPECT_EQ(d.g[3].group_paid_down_collatper, kPer + 1);
}

// A trade of group 0's own cash is shared by its sub-groups in proportion
// to their principal of the kind and to their balances; an XRS pseudo
// sub-group takes no part. Sub-groups 1 and 2 hold 60 and 40 percent of
// the principal (6,000 and 4,000 of 10,000) and of the balance.
TEST(GroupsAfterTrade, CashTradeOfAGroupIsSharedBySubGroups)
{
    struct Row {
        const char *what;
        int kind;
        double cash, bal_chg, funded;
        double cash1, cash2, bal1, bal2, funded1, funded2;
    } rows[] = {
        // PRINC_TOT: 1,000 of 10,000 is 10 percent of each sub-group's principal.
        {"host buy of 1,000", 2, 1000, 0, 1000, 600, 400, 0, 0, 600, 400},
        // A balance change of -500 on 100,000: half a percent of each balance.
        {"balance change only", 2, 0, -500, 0, 0, 0, -300, -200, 0, 0},
        // SCHEDULED principal is the same as PRINC_TOT in these groups.
        {"scheduled principal", 0, 250, 0, 0, 150, 100, 0, 0, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TradeDeal d;
        d.set(0, 10000, 100000);
        d.set(1, 6000, 60000);
        d.set(2, 4000, 40000);
        d.set(3, 9999, 99999);
        d.g[3].group_is_pseudo = 2; // XRS
        RECOLLAT_AMTS r{};
        r.ra_princ_cash = row.cash;
        r.ra_bal_chg = row.bal_chg;
        r.ra_funded = row.funded;
        ASSERT_EQ(d.book(row.kind, 0, nullptr, r), 0) << d.deal.msg();
        EXPECT_NEAR(d.princ(0), 10000 - row.cash, 1e-9);
        EXPECT_NEAR(d.princ(1), 6000 - row.cash1, 1e-9);
        EXPECT_NEAR(d.princ(2), 4000 - row.cash2, 1e-9);
        EXPECT_NEAR(d.bal(1), 60000 + row.bal1, 1e-9);
        EXPECT_NEAR(d.bal(2), 40000 + row.bal2, 1e-9);
        EXPECT_NEAR(d.g[1].group_funded_total, row.funded1, 1e-9);
        EXPECT_NEAR(d.g[2].group_funded_total, row.funded2, 1e-9);
        EXPECT_DOUBLE_EQ(d.princ(3), 9999);
        EXPECT_DOUBLE_EQ(d.bal(3), 99999);
    }
}

// A pool traded in group 1 passes the trade on to its subset groups by its
// membership state of the period: a group it leaves (2) gets the cash but
// no balance, one it enters (3) the balance but no cash, one it is out of
// (0) nothing, one it is in (1) everything.
TEST(GroupsAfterTrade, SubsetGroupsTakeTheShareOfTheirState)
{
    TradeDeal d;
    GROUP extra[4]{};
    GROUP *vg[8]{};
    for (int k = 0; k < 4; k++) vg[k] = &d.g[k];
    for (int k = 0; k < 4; k++) {
        extra[k].group_no = 4 + k;
        extra[k].group_is_pseudo = 1;
        vg[4 + k] = &extra[k];
        cm_setup_group_vects(d.c, &extra[k]);
    }
    d.c->cmo_vgroupp = vg;
    d.c->cmo_max_groupno = 7;
    d.c->cmo_n_subset_groups = 4;
    d.set(1, 5000, 50000);
    for (GROUP &e : extra) {
        e.group_mb.mb_vprincipal[kPer] = e.group_mb.mb_vcashflow[kPer] = 100;
        e.group_mb.mb_vbalance[kPer] = 1000;
    }
    POOL_INFO *pip = cm_alloc_pip(d.c);
    pip->pi_groupno = 1;
    pip->pi_subset_groups = &CMO_PI_INTERNAL_DUMMY_SUBSET_GROUPS_SETUP;
    const int states[4] = {2, 3, 0, 1};
    for (int k = 0; k < 4; k++) cm_add_pip_to_subset_group(d.c, pip, 4 + k, states[k]);
    pip->pi_subset_groups->psg_groupnos[0] = kPer; // evaluated for the period
    RECOLLAT_AMTS r{};
    r.ra_princ_cash = 40;
    r.ra_bal_chg = 300;
    r.ra_keep_subsets = 1;
    ASSERT_EQ(d.book(2, 1, pip, r), 0) << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.princ(1), 4960);
    EXPECT_DOUBLE_EQ(d.bal(1), 50300);
    const double cash[4] = {60, 100, 100, 60}, bal[4] = {1000, 1300, 1000, 1300};
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(states[k]);
        EXPECT_DOUBLE_EQ(extra[k].group_mb.mb_vprincipal[kPer], cash[k]);
        EXPECT_DOUBLE_EQ(extra[k].group_mb.mb_vbalance[kPer], bal[k]);
    }
    EXPECT_EQ(pip->pi_subset_groups->psg_groupnos[0], kPer);
    cm_free_pip(d.c, &pip);
    for (GROUP &e : extra) cm_free_group_vects(d.c, &e);
    d.c->cmo_vgroupp = d.vg;
    d.c->cmo_max_groupno = 3;
}

// A missing group and a period outside the groups' vectors are refused.
TEST(GroupsAfterTrade, Refusals)
{
    TradeDeal d;
    RECOLLAT_AMTS r{};
    r.ra_princ_cash = 1;
    EXPECT_NE(d.book(2, 9, nullptr, r), 0);
    EXPECT_NE(d.deal.msg().find("can't find GROUP# 9"), std::string::npos) << d.deal.msg();
    d.c->cmo_collat_per = d.g[1].group_mb.mb_nper + 21;
    EXPECT_NE(d.book(2, 1, nullptr, r), 0);
    EXPECT_NE(d.deal.msg().find("outside the vectors of group 1"), std::string::npos) << d.deal.msg();
}

} // namespace
