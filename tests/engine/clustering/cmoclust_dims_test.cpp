// Pool clustering: hand-built pool lists cut into clusters dimension by
// dimension. Pools have balances 1,000, 2,000, 4,000, 8,000 ... so that the
// balance of each pool clustering makes names its members.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/clustering/cmoclust_accum.h"
#include "engine/clustering/cmoclust_pool.h"
#include "engine/lang/cmodefine.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "tests/support/countdown_alloc.h"
#include "tests/support/deal_trap.h"

namespace {

// A deal whose list holds n like pools: group 1, 6.0 net and 0.5 servicing,
// 300 of 360 months, pool i with balance 1,000 x 2^i.
struct PoolList {
    CMO *cmop = cmo_allocate_cmop();
    CLUSTER cl{};
    std::vector<POOL_INFO *> pools;
    explicit PoolList(int n)
    {
        cmop->cmo_max_groupno = 1;
        cmop->cmo_max_remterm = cmop->cmo_max_origterm = 400;
        cmop->cmo_clusterp = &cl;
        POOL_INFO **tailp = &cmop->cmo_mpip;
        for (int i = 0; i < n; i++) {
            POOL_INFO *p = cm_alloc_pip(cmop);
            snprintf(p->pi_pnum, sizeof p->pi_pnum, "P%d", i + 1);
            p->pi_groupno = 1;
            p->pi_origbal = 1000.0 * (double)(1 << i);
            p->pi_factors[0] = 1.0;
            p->pi_coupon = 6.0;
            p->pi_servfee = 0.5;
            p->pi_pct_princ = p->pi_pct_int = 100.0;
            p->pi_remterm = p->pi_bv_remterm = 300;
            p->pi_origterm = 360;
            p->pi_wala = p->pi_wala_raw = 60;
            p->pi_curpmt = 10.0;
            *tailp = p;
            tailp = &p->pi_nextp;
            pools.push_back(p);
        }
        cmop->cmo_npools = n;
    }
    ~PoolList()
    {
        cmop->cmo_clusterp = nullptr;
        cm_free_pi_cmop(nullptr, &cmop);
    }
    // The balances of the list's pools, in list order.
    std::vector<double> balances() const
    {
        std::vector<double> v;
        for (POOL_INFO *p = cmop->cmo_mpip; p; p = p->pi_nextp) v.push_back(cm_pip_balance(p));
        return v;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> v;
        for (POOL_INFO *p = cmop->cmo_mpip; p; p = p->pi_nextp) v.emplace_back(p->pi_pnum);
        return v;
    }
    std::string msg() const { return cm_cmoerrp(cmop)->cmoerr_msgbuf; }
};

using Setup = std::function<void(PoolList &)>;

// One row: n pools changed by the set-up, and the balances of the pools
// that come out, in their order.
struct Row {
    const char *what;
    int n;
    Setup setup;
    std::vector<double> expected;
};

void rates(PoolList &l, std::vector<double> gross)
{
    for (size_t i = 0; i < gross.size(); i++) l.pools[i]->pi_coupon = gross[i] - l.pools[i]->pi_servfee;
}

TEST(ClusterPools, DimensionsSeparateOrKeepPoolsTogether)
{
    const Row rows[] = {
        {"like pools", 3, [](PoolList &) {}, {7000}},
        {"359 and 360 months, no term parameters", 2, [](PoolList &l) { l.pools[1]->pi_remterm = 359; }, {3000}},
        {"359 and 360 months within 12 months of the smallest", 2,
         [](PoolList &l) {
             static int width[] = {12};
             l.pools[0]->pi_remterm = 359;
             l.pools[1]->pi_remterm = 360;
             l.cl.cluster_nremterms = -1;
             l.cl.cluster_vremterms = width;
         },
         {3000}},
        {"359 and 372 months: 13 apart", 2,
         [](PoolList &l) {
             static int width[] = {12};
             l.pools[0]->pi_remterm = 359;
             l.pools[1]->pi_remterm = 372;
             l.cl.cluster_nremterms = -1;
             l.cl.cluster_vremterms = width;
         },
         {1000, 2000}},
        {"groups 1 and 2", 3,
         [](PoolList &l) {
             l.cmop->cmo_max_groupno = 2;
             l.pools[1]->pi_groupno = 2;
         },
         {5000, 2000}},
        {"a paid-down pool", 2, [](PoolList &l) { l.pools[0]->pi_factors[0] = 0.0; }, {2000, 0}},
        {"a paid-down pool, not separated", 2,
         [](PoolList &l) {
             l.pools[0]->pi_factors[0] = 0.0;
             l.cl.cluster_dont_separate_paiddown = 1;
         },
         {2000}},
        // sqrt(8.8) - sqrt(0.5) = 2.26 > 1: bounds 0.5, 2 and 4.5 cut.
        {"gross rates 0.25, 1.9, 3.0, 4.4", 4, [](PoolList &l) { rates(l, {0.25, 1.9, 3.0, 4.4}); },
         {1000, 2000, 12000}},
        // sqrt(13) - sqrt(12) = 0.14 < 1: no refinement.
        {"gross rates 6.0 and 6.5", 2, [](PoolList &l) { rates(l, {6.0, 6.5}); }, {3000}},
        {"gross rates in two groups", 4,
         [](PoolList &l) {
             rates(l, {6.0, 6.1, 7.0, 7.1});
             l.cl.cluster_ngrossrates = 2;
         },
         {3000, 12000}},
        {"net rates in 9999 groups", 3,
         [](PoolList &l) {
             rates(l, {6.5, 7.5, 6.5});
             l.cl.cluster_nnetrates = 9999;
         },
         {5000, 2000}},
        // 10 and 16 months to the balloon share the bucket 6 to 17; 18 does not.
        {"balloons in 10, 16 and 18 months", 3,
         [](PoolList &l) {
             const int balloon[] = {100, 106, 108};
             for (int i = 0; i < 3; i++) {
                 l.pools[i]->pi_balloon = balloon[i];
                 l.pools[i]->pi_wala_raw = 90;
             }
         },
         {3000, 4000}},
        {"principal percentage in detail", 2,
         [](PoolList &l) {
             l.pools[1]->pi_pct_princ = 50.0;
             l.cl.cluster_pct_detail = 1;
         },
         {2000, 1000}},
        {"principal percentage without detail", 2, [](PoolList &l) { l.pools[1]->pi_pct_princ = 50.0; }, {3000}},
        {"a pool without amortisation", 2,
         [](PoolList &l) {
             l.pools[1]->pi_amort_type = 2;
         },
         {1000, 2000}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PoolList l(r.n);
        r.setup(l);
        ASSERT_EQ(run_trapped(l.cmop, [&] { cm_cluster_pools(l.cmop); }), 0) << l.msg();
        const std::vector<double> got = l.balances();
        ASSERT_EQ(got.size(), r.expected.size());
        for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], r.expected[i], 1e-6) << "pool " << i;
    }
}

// Pools set aside keep their identity and order after the cluster pools;
// a list of such pools alone comes back as it was.
TEST(ClusterPools, SetAsidePoolsFollowTheClusterPools)
{
    {
        PoolList l(3);
        const std::vector<POOL_INFO *> before = l.pools;
        for (POOL_INFO *p : l.pools) p->pi_category = 13;
        ASSERT_EQ(run_trapped(l.cmop, [&] { cm_cluster_pools(l.cmop); }), 0) << l.msg();
        std::vector<POOL_INFO *> after;
        for (POOL_INFO *p = l.cmop->cmo_mpip; p; p = p->pi_nextp) after.push_back(p);
        EXPECT_EQ(after, before);
    }
    {
        PoolList l(4);
        POOL_INFO *p1 = l.pools[0], *p3 = l.pools[2];
        p1->pi_category = 13;
        p3->pi_amort_type = 13; /* MIXED */
        ASSERT_EQ(run_trapped(l.cmop, [&] { cm_cluster_pools(l.cmop); }), 0) << l.msg();
        EXPECT_EQ(l.names(), (std::vector<std::string>{"WA010001", "P1", "P3"}));
        EXPECT_EQ(l.cmop->cmo_mpip->pi_nextp, p1);
        EXPECT_NEAR(cm_pip_balance(l.cmop->cmo_mpip), 10000.0, 1e-9);
    }
}

// A pool of three ARM stages and one of two part at position 2, where the
// shorter chain has no record (its key there is -2).
TEST(ClusterPools, ArmChainsOfThreeAndTwoStagesPart)
{
    PoolList l(3);
    l.cmop->cmo_has_arm = 1;
    const int stages[] = {3, 2, 3};
    for (int i = 0; i < 3; i++) {
        POOL_INFO *p = l.pools[i];
        for (int s = 0; s < stages[i]; s++) {
            PI_ARM *a = cm_malloc_pi_armp(l.cmop, p, 1, s == 0 ? ARM_MODE_ARM : ARM_MODE_NEXTARM);
            a->arm_indexno = 1;
            a->arm_resetper = a->arm_pmt_resetper = 12;
            a->arm_next_amort_type = ARM_NO_NEXT_AMORT;
            a->arm_start_month = 12 * s;
            a->arm_margin = 2.0;
        }
    }
    ASSERT_EQ(run_trapped(l.cmop, [&] { cm_cluster_pools(l.cmop); }), 0) << l.msg();
    const std::vector<double> got = l.balances();
    ASSERT_EQ(got.size(), 2u);
    /* The key -2 of the shorter chain sorts first. */
    EXPECT_NEAR(got[0], 2000.0, 1e-9);
    EXPECT_NEAR(got[1], 5000.0, 1e-9);
}

// ARM pools alike but for their margins 2.0, 2.0, 2.5 and 3.5: margins keep
// pools apart only when more than one margin group is wanted, and then in
// at most that many groups, each from its smallest margin up.
TEST(ClusterPools, ArmMarginsInAtMostTheWantedGroups)
{
    const struct {
        int nmargins;
        std::vector<double> expected;
    } rows[] = {
        {0, {15000}},
        {1, {15000}},
        {2, {7000, 8000}},
        {3, {3000, 4000, 8000}},
        {9, {3000, 4000, 8000}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.nmargins);
        PoolList l(4);
        l.cmop->cmo_has_arm = 1;
        const double margin[] = {2.0, 2.0, 2.5, 3.5};
        for (int i = 0; i < 4; i++) {
            PI_ARM *a = cm_malloc_pi_armp(l.cmop, l.pools[i], 1, ARM_MODE_ARM);
            a->arm_indexno = 1;
            a->arm_resetper = a->arm_pmt_resetper = 12;
            a->arm_next_amort_type = ARM_NO_NEXT_AMORT;
            a->arm_margin = margin[i];
        }
        l.cl.cluster_nmargins = r.nmargins;
        ASSERT_EQ(run_trapped(l.cmop, [&] { cm_cluster_pools(l.cmop); }), 0) << l.msg();
        const std::vector<double> got = l.balances();
        ASSERT_EQ(got.size(), r.expected.size());
        for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], r.expected[i], 1e-9) << i;
    }
}

// The refinement mark, once set, stays with the deal; when every pool is
// alone early (groups 1 and 2), the later dimensions do not run and leave
// it clear.
TEST(ClusterPools, RateRefinementMarkStaysAndEarlyEndSkipsIt)
{
    {
        PoolList l(2);
        rates(l, {0.25, 4.4});
        ASSERT_EQ(run_trapped(l.cmop, [&] { cm_cluster_pools(l.cmop); }), 0) << l.msg();
        EXPECT_EQ(l.cmop->cmo_cluster_refine_rates, 1);
    }
    {
        PoolList l(2);
        l.cmop->cmo_max_groupno = 2;
        l.pools[1]->pi_groupno = 2;
        rates(l, {0.25, 4.4});
        ASSERT_EQ(run_trapped(l.cmop, [&] { cm_cluster_pools(l.cmop); }), 0) << l.msg();
        EXPECT_EQ(l.cmop->cmo_cluster_refine_rates, 0);
        EXPECT_EQ(l.names(), (std::vector<std::string>{"WA010001", "WA020001"}));
    }
    {
        /* Marked: 6.0 and 7.0 fall on both sides of 4.5 ... 8: together; 1.0 apart. */
        PoolList l(3);
        l.cmop->cmo_cluster_refine_rates = 1;
        rates(l, {6.0, 7.0, 1.0});
        ASSERT_EQ(run_trapped(l.cmop, [&] { cm_cluster_pools(l.cmop); }), 0) << l.msg();
        const std::vector<double> got = l.balances();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_NEAR(got[0], 4000.0, 1e-9);
        EXPECT_NEAR(got[1], 3000.0, 1e-9);
    }
}

// Gross-rate bounds with one gross-rate group: refused with a message.
TEST(ClusterPools, GrossRateBoundsNeedTwoGroups)
{
    PoolList l(2);
    double bounds[] = {6.0};
    l.cl.cluster_ngrossrates = 1;
    l.cl.cluster_vgrossrates = bounds;
    EXPECT_NE(run_trapped(l.cmop, [&] { cm_cluster_pools(l.cmop); }), 0);
    EXPECT_NE(l.msg().find("gross-rate bounds need two gross-rate groups or more"), std::string::npos) << l.msg();
    EXPECT_EQ(l.names(), (std::vector<std::string>{"P1", "P2"}));
}

// A static loan value declared CLUSTER SEPARATE splits pools by their value;
// pools that hold no value of their own read 0 and so stay together, as
// they do when the value is only averaged (WAVG).
TEST(ClusterPools, PoolsWithoutLoanValuesStayTogether)
{
    for (int mode : {2, 1}) {
        SCOPED_TRACE(mode);
        PoolList l(2);
        DEFINEVAR dv{};
        dv.dv_kind = DV_KIND_STATIC;
        dv.dv_mode = DV_MODE_LOANVAL;
        dv.dv_cluster_mode = mode;
        l.cmop->cmo_first_definevarp = &dv;
        EXPECT_EQ(run_trapped(l.cmop, [&] { cm_cluster_pools(l.cmop); }), 0) << l.msg();
        EXPECT_EQ(l.names(), (std::vector<std::string>{"WA010001"}));
        l.cmop->cmo_first_definevarp = nullptr;
    }
}

// Every allocation failure leaves the list as it was, with nothing leaked.
TEST(ClusterPools, AllocationFailureLeavesTheListWhole)
{
    for (long n = 1;; ++n) {
        PoolList l(4);
        l.pools[3]->pi_coupon = 7.0;
        l.cl.cluster_nnetrates = 9999;
        l.cl.cluster_with_amort_sched = 1;
        int code;
        {
            testsupport::CountdownAlloc alloc;
            alloc.fail_at(n);
            code = run_trapped(l.cmop, [&] { cm_cluster_pools(l.cmop); });
            if (code != 0) {
                EXPECT_EQ(alloc.outstanding(), 0) << "failing request " << n;
                EXPECT_EQ(l.names(), (std::vector<std::string>{"P1", "P2", "P3", "P4"})) << "failing request " << n;
            }
        }
        if (code == 0) {
            EXPECT_GT(n, 3);
            EXPECT_EQ(l.names(), (std::vector<std::string>{"WA010001", "WA010002"}));
            break;
        }
        ASSERT_LT(n, 200);
    }
}

} // namespace
