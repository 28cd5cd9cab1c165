// The host's cluster function (qelmmisc_cluster.cluster_user_fcn): told of
// every pool that joins a cluster record with its weight, it keeps data of
// its own for the cluster; a group's data ends on the group's
// weighted-average pool, and every block is handed to the host's
// destructor once before the engine frees it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/clustering/cmoclust_accum.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "support/fixture_run.h"

namespace {

using testsupport::FixtureDeal;

// What the host keeps per cluster: the weights it was told and the pools.
struct HostData {
    double weight;
    int pools;
    int zero_arg;
    char names[64];
};

std::set<void *> g_live; // made and not yet handed to the destructor
int g_made = 0, g_freed = 0, g_bad_frees = 0;

int host_cluster_fcn(QELM *, void *pool, int zero, void **datap, double weight)
{
    auto *d = static_cast<HostData *>(*datap);
    if (!d) {
        d = static_cast<HostData *>(calloc(1, sizeof(HostData)));
        *datap = d;
        g_live.insert(d);
        g_made++;
    }
    d->weight += weight;
    d->pools++;
    d->zero_arg |= zero;
    const auto *pip = static_cast<const POOL_INFO *>(pool);
    strncat(d->names, pip->pi_pnum, sizeof d->names - strlen(d->names) - 2);
    strncat(d->names, ";", sizeof d->names - strlen(d->names) - 1);
    return 0;
}

void host_cluster_free(void *data)
{
    g_freed++;
    if (g_live.erase(data) != 1) g_bad_frees++;
}

void with_host_cluster_fcn(QELMMISC *misc)
{
    misc->qelmmisc_cluster.cluster_user_fcn = reinterpret_cast<QELM_HOOK_FCN>(reinterpret_cast<void (*)()>(host_cluster_fcn));
    misc->qelmmisc_cluster.cluster_user_free_fcn = reinterpret_cast<QELM_HOOK_FCN>(reinterpret_cast<void (*)()>(host_cluster_free));
}

// TEST2G (tests/data/twogroup): POOL1 6,000,000 in group 1, POOL2
// 4,000,000 in group 2, both at factor 1.0, so group 0's record is told of
// both (10,000,000), group 1's of POOL1 alone and group 2's of POOL2 alone.
TEST(ClusterHostData, EachGroupsPoolKeepsTheDataItsPoolsBuilt)
{
    g_live.clear();
    g_made = g_freed = g_bad_frees = 0;
    {
        FixtureDeal d("twogroup", "TEST2G", 1, 20200630, nullptr, nullptr, with_host_cluster_fcn);
        ASSERT_NE(d.c, nullptr) << d.open_msg();
        struct Row {
            int group;
            double weight;
            int pools;
            const char *names;
        };
        const Row rows[] = {{0, 10000000.0, 2, "POOL1;POOL2;"}, {1, 6000000.0, 1, "POOL1;"}, {2, 4000000.0, 1, "POOL2;"}};
        for (const Row &r : rows) {
            SCOPED_TRACE("group " + std::to_string(r.group));
            const GROUP *gp = cm_groupp(d.c, r.group);
            ASSERT_NE(gp, nullptr);
            ASSERT_NE(gp->group_wavg_pip, nullptr);
            ASSERT_NE(gp->group_wavg_pip->pi_clusterp, nullptr);
            const auto *hd = static_cast<const HostData *>(gp->group_wavg_pip->pi_clusterp->picl_userp);
            ASSERT_NE(hd, nullptr);
            EXPECT_EQ(g_live.count(const_cast<HostData *>(hd)), 1u);
            EXPECT_NEAR(hd->weight, r.weight, 1e-6);
            EXPECT_EQ(hd->pools, r.pools);
            EXPECT_EQ(hd->zero_arg, 0);
            EXPECT_STREQ(hd->names, r.names);
        }
    }
    // Every block made went to the host's destructor once.
    EXPECT_GE(g_made, 3);
    EXPECT_EQ(g_freed, g_made);
    EXPECT_EQ(g_bad_frees, 0);
    EXPECT_TRUE(g_live.empty());
}

} // namespace
