// The optimal mega-pool: the list a run takes in place of the deal's pools,
// and the deal's own list, which comes back with the same records in the
// same order whatever happens on the way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/clustering/cmoclust_accum.h"
#include "engine/clustering/cmoclust_pool.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "tests/support/countdown_alloc.h"
#include "tests/support/deal_trap.h"

namespace {

// n pools of one group at 6.5 gross, 300 months, balances 1,000 x (i + 1).
struct MegaDeal {
    CMO *cmop = cmo_allocate_cmop();
    CLUSTER own{};
    std::vector<POOL_INFO *> pools;
    explicit MegaDeal(int n)
    {
        cmop->cmo_max_remterm = cmop->cmo_max_origterm = 400;
        cmop->cmo_clusterp = &own;
        POOL_INFO **tailp = &cmop->cmo_mpip;
        for (int i = 0; i < n; i++) {
            POOL_INFO *p = cm_alloc_pip(cmop);
            snprintf(p->pi_pnum, sizeof p->pi_pnum, "P%d", i + 1);
            p->pi_origbal = 1000.0 * (i + 1);
            p->pi_factors[0] = 1.0;
            p->pi_coupon = 6.0;
            p->pi_servfee = 0.5;
            p->pi_pct_princ = p->pi_pct_int = 100.0;
            p->pi_remterm = p->pi_bv_remterm = 300;
            p->pi_origterm = 360;
            *tailp = p;
            tailp = &p->pi_nextp;
            pools.push_back(p);
        }
        cmop->cmo_npools = n;
    }
    ~MegaDeal()
    {
        cmop->cmo_clusterp = nullptr;
        cm_free_pi_cmop(nullptr, &cmop);
    }
    std::vector<POOL_INFO *> list() const
    {
        std::vector<POOL_INFO *> v;
        for (POOL_INFO *p = cmop->cmo_mpip; p; p = p->pi_nextp) v.push_back(p);
        return v;
    }
    std::vector<std::string> mega() const
    {
        std::vector<std::string> v;
        for (POOL_INFO *p = cmop->cmo_opt_mpip; p; p = p->pi_nextp) v.emplace_back(p->pi_pnum);
        return v;
    }
};

// Pools clustering sets aside (MIXED amortisation) are stood for by copies
// of their records; a pool without a balance is left out unless it is the
// last and the list would be empty. The count check at the extended level
// finds every pool.
TEST(MegaPool, PoolsSetAsideAreStoodForByCopies)
{
    struct Row {
        const char *what;
        std::vector<double> factors;
        std::vector<std::string> expected;
    } rows[] = {
        {"a pool without balance", {1.0, 0.0, 0.5}, {"P1", "P3"}},
        {"no pool with a balance", {0.0, 0.0}, {"P2"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        MegaDeal d((int)r.factors.size());
        cm_cmoerrp(d.cmop)->cmoerr_errchk_level = CM_ERRLEVEL_EXTENDED;
        for (size_t i = 0; i < r.factors.size(); i++) {
            d.pools[i]->pi_amort_type = 13;
            d.pools[i]->pi_factors[0] = r.factors[i];
        }
        ASSERT_EQ(run_trapped(d.cmop, [&] { cm_make_opt_mpip(d.cmop); }), 0) << cm_cmoerrp(d.cmop)->cmoerr_msgbuf;
        EXPECT_EQ(d.mega(), r.expected);
        EXPECT_EQ(d.list(), d.pools);
        for (POOL_INFO *p = d.cmop->cmo_opt_mpip; p; p = p->pi_nextp)
            for (POOL_INFO *q : d.pools) EXPECT_NE(p, q);
        EXPECT_EQ(d.cmop->cmo_clusterp, &d.own);
    }
}

// A second call with the same groups taking part keeps the list.
TEST(MegaPool, ListIsKeptWhileTheGroupsStay)
{
    MegaDeal d(2);
    for (POOL_INFO *p : d.pools) p->pi_amort_type = 13;
    ASSERT_EQ(run_trapped(d.cmop, [&] { cm_make_opt_mpip(d.cmop); }), 0);
    POOL_INFO *first = d.cmop->cmo_opt_mpip;
    ASSERT_EQ(run_trapped(d.cmop, [&] { cm_make_opt_mpip(d.cmop); }), 0);
    EXPECT_EQ(d.cmop->cmo_opt_mpip, first);
    cm_free_opt_mpip(d.cmop);
    EXPECT_EQ(d.cmop->cmo_opt_mpip, nullptr);
}

// Pools that merge become one cluster pool that keeps its members, and
// the pool's cluster link carries their balance-weighted coupon, fee and
// remaining term. By hand, balances 1,000 / 2,000 / 3,000 with 300, 299
// and 298 months left: (300 + 598 + 894) / 6 = 298.67, rounded 299; coupon
// 6.0 and fee 0.5.
TEST(MegaPool, ClusterPoolCarriesItsMembersAverages)
{
    MegaDeal d(3);
    for (int i = 0; i < 3; i++) d.pools[i]->pi_remterm = d.pools[i]->pi_bv_remterm = 300 - i;
    ASSERT_EQ(run_trapped(d.cmop, [&] { cm_make_opt_mpip(d.cmop); }), 0) << cm_cmoerrp(d.cmop)->cmoerr_msgbuf;
    POOL_INFO *mega = d.cmop->cmo_opt_mpip;
    ASSERT_NE(mega, nullptr);
    EXPECT_EQ(mega->pi_nextp, nullptr);
    ASSERT_NE(mega->pi_clusterp, nullptr);
    EXPECT_NEAR(mega->pi_clusterp->picl_coupon, 6.0, 1e-12);
    EXPECT_NEAR(mega->pi_clusterp->picl_servfee, 0.5, 1e-12);
    EXPECT_EQ(mega->pi_clusterp->picl_remterm, 299);
    EXPECT_NEAR(cm_pip_balance(mega), 6000.0, 1e-9);
    EXPECT_EQ(d.list(), d.pools);
    EXPECT_EQ(d.cmop->cmo_clusterp, &d.own);
}

// Every allocation failure on the way leaves the deal's list, its cluster
// parameters and no mega-pool, with nothing leaked.
TEST(MegaPool, ErrorsLeaveTheDealsListAsItWas)
{
    for (const int aside : {0, 1}) {
        SCOPED_TRACE(aside ? "pools set aside" : "pools clustered");
        bool done = false;
        for (long n = 1; n < 60 && !done; ++n) {
            MegaDeal d(3);
            if (aside)
                for (POOL_INFO *p : d.pools) p->pi_amort_type = 13;
            testsupport::CountdownAlloc alloc;
            alloc.fail_at(n);
            if (run_trapped(d.cmop, [&] { cm_make_opt_mpip(d.cmop); }) == 0) {
                done = true; /* no request failed */
                continue;
            }
            EXPECT_EQ(alloc.outstanding(), 0) << "failing request " << n;
            EXPECT_EQ(d.list(), d.pools) << "failing request " << n;
            EXPECT_EQ(d.cmop->cmo_clusterp, &d.own);
            EXPECT_EQ(d.cmop->cmo_opt_mpip, nullptr);
        }
        EXPECT_TRUE(done);
    }
}

} // namespace
