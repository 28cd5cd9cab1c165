// The cash-flow run of a deal of two collateral groups (tests/data/twogroup/,
// TEST2G): POOL1 in group 1 and POOL2 in group 2 under group 0, which pays
// tranches A and B sequentially. Each group's periods, group 0's sum of
// both, the tranche flows and the statistics come from the independent
// script tests/data/twogroup/expected_figures.py (its --data output in
// figures_cpr6.txt). Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/results/qelm_stats.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/qelm_misc.h"
#include "support/thin_figures.h"

namespace {

using testsupport::Expected;
using testsupport::Figures;
using testsupport::read_figures;
using testsupport::release_misc_texts;

const std::string kDirs = std::string(TEST_DATA_DIR) + "/twogroup/cdi";

// One group period of the script: start, scheduled, prepaid, net interest,
// gross interest, end balance.
struct GroupRow {
    double start, sched, prepay, netint, grossint, end;
};

std::map<int, std::vector<GroupRow>> read_groups()
{
    std::map<int, std::vector<GroupRow>> out;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/twogroup/figures_cpr6.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        int g = 0, k = 0;
        GroupRow r{};
        ls >> kind;
        if (kind != "group") continue;
        ls >> g >> k >> r.start >> r.sched >> r.prepay >> r.netint >> r.grossint >> r.end;
        out[g].push_back(r);
    }
    return out;
}

struct TwoGroups {
    QELMMISC misc{};
    QELM *h = nullptr;
    TwoGroups()
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, kDirs.c_str(), "TEST2G", 0, 20200130, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~TwoGroups()
    {
        qelm_free(&h);
        release_misc_texts(misc);
    }
    std::string msg() const { return h && h->qelm_cmop ? cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf : ""; }
    int run(double cpr)
    {
        double v[2] = {0.0, cpr};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        return cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag;
    }
};

struct Rec {
    double prin, intr, cf, bal;
};
Rec stored(QELM *h, int t, int k)
{
    CMO *c = h->qelm_cmop;
    cm_read_tranche_extended(c, t, c->cmo_first_curper - 1 + k, 0, 1.0);
    const double *r = c->cmo_dskiot;
    return {r[0], r[1], r[2], r[3]};
}

TEST(TwoGroupDeal, LoadsGroupZeroOverTheTwoGroundGroups)
{
    TwoGroups d;
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    CMO *c = d.h->qelm_cmop;
    ASSERT_EQ(c->cmo_max_groupno, 2);
    GROUP *g0 = cm_groupp(c, 0);
    ASSERT_NE(g0, nullptr);
    ASSERT_EQ(g0->group_nmembers, 2);
    EXPECT_EQ(g0->group_members[0], 1);
    EXPECT_EQ(g0->group_members[1], 2);
    EXPECT_FALSE(cm_group_is_ground(g0));
    EXPECT_TRUE(cm_group_is_ground(cm_groupp(c, 1)));
    EXPECT_TRUE(cm_group_is_ground(cm_groupp(c, 2)));
}

// Every period of every group: the balance after the period, the principal
// (scheduled and prepaid), the scheduled principal and the net interest.
TEST(TwoGroupDeal, GroupsAgainstTheIndependentFigures)
{
    const auto groups = read_groups();
    TwoGroups d;
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    CMO *c = d.h->qelm_cmop;
    for (int g : {1, 2, 0}) {
        SCOPED_TRACE("group " + std::to_string(g));
        const std::vector<GroupRow> &rows = groups.at(g);
        ASSERT_EQ(rows.size(), g == 2 ? 240u : 360u);
        const MB &mb = cm_groupp(c, g)->group_mb;
        EXPECT_NEAR(mb.mb_vbalance[0], rows[0].start, 0.01);
        for (size_t k = 0; k < rows.size(); k++) {
            SCOPED_TRACE("period " + std::to_string(k + 1));
            const GroupRow &r = rows[k];
            const int p = (int)k + 1;
            EXPECT_NEAR(mb.mb_vbalance[p], r.end, 0.01);
            EXPECT_NEAR(mb.mb_vprincipal[p], r.sched + r.prepay, 0.01);
            EXPECT_NEAR(mb.mb_vschedprincipal[p], r.sched, 0.01);
            EXPECT_NEAR(mb.mb_vinterest[p], r.netint, 0.01);
            if (testing::Test::HasFailure()) return; // one period's fault is enough to see
        }
        EXPECT_EQ(cm_groupp(c, g)->group_last_per, (int)rows.size());
    }
}

// The tranches paid from group 0, period by period and over their lives,
// and their statistics at a 5.5 % yield.
TEST(TwoGroupDeal, TranchesAndStatisticsAgainstTheIndependentFigures)
{
    const Figures fig = read_figures("figures_cpr6.txt", "twogroup");
    TwoGroups d;
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    EXPECT_EQ(d.h->qelm_run_state, 4);
    const char *names[2] = {"A", "B"};
    double life_int[2] = {0, 0}, life_prin[2] = {0, 0};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const Expected &e = fig.tr.at(names[t - 1]);
        ASSERT_EQ(e.interest.size(), 360u);
        for (size_t k = 0; k < e.interest.size(); k++) {
            SCOPED_TRACE("period " + std::to_string(k + 1));
            const Rec r = stored(d.h, t, (int)k + 1);
            EXPECT_NEAR(r.intr, e.interest[k], 0.01);
            EXPECT_NEAR(r.prin, e.principal[k], 0.01);
            EXPECT_NEAR(r.bal, e.balance[k], 0.01);
            life_int[t - 1] += r.intr;
            life_prin[t - 1] += r.prin;
            if (testing::Test::HasFailure()) return;
        }
    }
    EXPECT_NEAR(life_int[0], fig.life.at("A_interest"), 0.01);
    EXPECT_NEAR(life_int[1], fig.life.at("B_interest"), 0.01);
    EXPECT_NEAR(life_prin[0], fig.life.at("A_principal"), 0.01);
    EXPECT_NEAR(life_prin[1], fig.life.at("B_principal"), 0.01);
    EXPECT_NEAR(life_int[0] + life_int[1], fig.life.at("pool_net_interest"), 0.01);
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const Expected &e = fig.tr.at(names[t - 1]);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at(names[t - 1]), 1e-6);
        EXPECT_NEAR(d.h->qelmt_wal, e.wal, 1e-6);
        EXPECT_NEAR(d.h->qelmt_fullprice, e.full, 0.01);
        EXPECT_NEAR(d.h->qelmt_accrued, e.accrued, 0.01);
    }
}

} // namespace
