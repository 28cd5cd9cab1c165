// Pools alike in agency, rate and term are still kept apart by clustering
// when their subset groups differ or when a loan's note backs a tranche
// (tests/data/clusterkeys: LOAN1 to LOAN5 of group 1, all FNMA 5.5% 360
// months; the SUBSET group BIG takes the loans of more than 2,000,000,
// LOAN1 and LOAN2; LOAN5 carries the note N1, ASSOC_TR "B"). Cluster mode
// 3 must therefore give the cluster {LOAN1, LOAN2}, the cluster {LOAN3,
// LOAN4} and LOAN5 on its own: 3 + 2 + 1 loans, nothing merged across.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/api/cmoi_colledit.h"
#include "engine/clustering/cmoclust_accum.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/records/groups/cmomember.h"
#include "support/edit_deal.h"

namespace {

using testsupport::EditDeal;
using V = std::vector<std::string>;

// The loans each entry of the clustered list stands for, sorted; a pool
// passed through stands for itself.
std::vector<V> clustered_members(const EditDeal &d)
{
    std::vector<V> out;
    for (POOL_INFO *p = d.c()->cmo_mpip; p; p = p->pi_nextp) {
        V m;
        if (p->pi_clusterp && p->pi_clusterp->picl_mpip)
            for (POOL_INFO *q = p->pi_clusterp->picl_mpip; q; q = q->pi_nextp) m.emplace_back(q->pi_pnum);
        else
            m.emplace_back(p->pi_pnum);
        std::sort(m.begin(), m.end());
        out.push_back(m);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ClusterKeys, SubsetGroupsAndNoteTranchesKeepLoansApart)
{
    EditDeal d("clusterkeys", "KEYS", 1, 20200130, true);
    ASSERT_NE(d.h, nullptr) << d.msg();
    ASSERT_EQ(d.pools(), (V{"LOAN1", "LOAN2", "LOAN3", "LOAN4", "LOAN5"}));
    qelm_cluster_pools(d.h, 3);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    EXPECT_EQ(clustered_members(d), (std::vector<V>{{"LOAN1", "LOAN2"}, {"LOAN3", "LOAN4"}, {"LOAN5"}}));
}

// A clustered pool lies in the subset groups of its loans: the cluster of
// LOAN1 and LOAN2 (3,250,000 and 2,175,000) in BIG, the cluster of LOAN3
// and LOAN4 (1,350,000 and 1,225,000) not, although the pool standing for
// it holds 2,575,000 and would pass BIG's test of more than 2,000,000.
TEST(ClusterKeys, AClusteredPoolKeepsItsLoansSubsetGroups)
{
    EditDeal d("clusterkeys", "KEYS", 1, 20200130, true);
    ASSERT_NE(d.h, nullptr) << d.msg();
    CMO *c = d.c();
    int big = -1;
    for (int g = 0; g <= c->cmo_max_groupno; g++)
        if (c->cmo_vgroupp[g] && std::string(c->cmo_vgroupp[g]->group_name) == "BIG") big = g;
    ASSERT_GT(big, 0);
    qelm_cluster_pools(d.h, 3);
    ASSERT_EQ(d.errflag(), 0) << d.msg();
    int seen = 0;
    for (POOL_INFO *p = c->cmo_mpip; p; p = p->pi_nextp) {
        V m;
        if (p->pi_clusterp && p->pi_clusterp->picl_mpip)
            for (POOL_INFO *q = p->pi_clusterp->picl_mpip; q; q = q->pi_nextp) m.emplace_back(q->pi_pnum);
        else
            m.emplace_back(p->pi_pnum);
        std::sort(m.begin(), m.end());
        SCOPED_TRACE(m[0]);
        const bool want = m == V{"LOAN1", "LOAN2"};
        EXPECT_EQ(cm_pool_is_in_group_collatper(c, p, big, -1), want ? 1 : 0);
        seen++;
    }
    EXPECT_EQ(seen, 3);
}

} // namespace
