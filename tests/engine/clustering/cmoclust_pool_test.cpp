// Cluster pools: names within their group and the aggregate amortisation
// schedule of the members; figures worked by hand in comments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/api/qelm.h"
#include "engine/clustering/cmoclust_accum.h"
#include "engine/clustering/cmoclust_pool.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "sys/commutil_mem.h"
#include "tests/support/countdown_alloc.h"
#include "tests/support/deal_trap.h"

namespace {

struct Deal {
    CMO *cmop = cmo_allocate_cmop();
    ~Deal() { cm_free_pi_cmop(nullptr, &cmop); }
};

// A cluster pool with a link record, released with its members.
struct ClusterPool {
    CMO *cmop;
    POOL_INFO *pip;
    explicit ClusterPool(CMO *c) : cmop(c), pip(cm_alloc_pip(c)) { cm_pi_own_clusterp(c, pip); }
    ~ClusterPool() { cm_free_pip(cmop, &pip); }
    // A member at the head of the list: balance b, term n, payment a, gross
    // rate 12 (coupon 11.5, fee 0.5).
    POOL_INFO *member(double b, int32_t n, double a, unsigned char amort = 0)
    {
        POOL_INFO *m = cm_alloc_pip(cmop);
        m->pi_origbal = b;
        m->pi_factors[0] = 1.0;
        m->pi_remterm = n;
        m->pi_curpmt = a;
        m->pi_coupon = 11.5;
        m->pi_servfee = 0.5;
        m->pi_amort_type = amort;
        m->pi_nextp = pip->pi_clusterp->picl_mpip;
        pip->pi_clusterp->picl_mpip = m;
        return m;
    }
    std::vector<double> sched() const
    {
        const PI_CLUSTER *cl = pip->pi_clusterp;
        if (!cl->picl_vsched) return {};
        return std::vector<double>(cl->picl_vsched, cl->picl_vsched + cl->picl_nsched + 1);
    }
};

TEST(ClusterPool, NamesNumberPoolsWithinTheirGroup)
{
    Deal d;
    int32_t counters[3] = {0, 0, 0};
    std::vector<std::string> names;
    for (int g : {1, 1, 2}) {
        POOL_INFO p{};
        snprintf(p.pi_pnum, sizeof p.pi_pnum, "P%d", g);
        p.pi_groupno = g;
        cm_cluster_name_pool(d.cmop, &p, counters, 3);
        names.emplace_back(p.pi_pnum);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"WA010001", "WA010002", "WA020001"}));
    POOL_INFO bad{};
    bad.pi_groupno = 3;
    EXPECT_NE(run_trapped(d.cmop, [&] { cm_cluster_name_pool(d.cmop, &bad, counters, 3); }), 0);
}

// Monthly rates at a gross rate of 12: days x 12 / 36000 (or 36500, 36600).
// February 2024 has 28 days when the schedule starts in 2024 and 29 when it
// starts in December 2023; the 28-day methods never count 29.
TEST(ClusterPool, PeriodRatesFollowTheFebruaryRule)
{
    struct Row {
        int method, year, month, t;
        double expected;
    } rows[] = {
        {DAYCOUNT_ACTUAL360, 2024, 1, 2, 28 * 12 / 36000.0},   /* Feb 2024, start year */
        {DAYCOUNT_ACTUAL360, 2023, 12, 3, 29 * 12 / 36000.0},  /* Feb 2024 after a January */
        {DAYCOUNT_ACTUALCY360, 2023, 12, 3, 28 * 12 / 36000.0},
        {DAYCOUNT_ACTUAL365, 2024, 1, 14, 28 * 12 / 36500.0},  /* Feb 2025 */
        {DAYCOUNT_ACTUALCY365, 2023, 12, 3, 28 * 12 / 36500.0},
        {DAYCOUNT_ACTUALACTUAL, 2024, 1, 1, 31 * 12 / 36600.0}, /* a leap year divides by 36600 */
        {DAYCOUNT_ACTUALACTUAL, 2023, 12, 1, 31 * 12 / 36500.0},
        {DAYCOUNT_ACTUAL360, 2024, 3, 24, 28 * 12 / 36000.0},  /* Feb 2026 */
        {DAYCOUNT_ACTUAL360, 2024, 3, 48, 29 * 12 / 36000.0},  /* Feb 2028 */
        {DAYCOUNT_ACTUAL360, 2024, 3, 2, 30 * 12 / 36000.0},   /* April */
        {DAYCOUNT_30365, 2024, 2, 1, 12 * 30 / 36500.0},
        {DAYCOUNT_30360, 2024, 2, 1, 0.01},
        {DAYCOUNT_VECTOR, 2024, 2, 1, 0.01},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("method " + std::to_string(r.method) + " start " + std::to_string(r.year) + "/" +
                     std::to_string(r.month) + " period " + std::to_string(r.t));
        EXPECT_DOUBLE_EQ(cm_cluster_sched_period_rate(r.method, 12.0, r.year, r.month, r.t), r.expected);
    }
}

// One member at 1% a month (30/360 at 12): balance 1,000, payment 400 over
// 3 months: principal 390, 393.9, and the rest 216.1 in the last month.
// Payment 600: 590, then 595.9 overpays by 185.9, so month 2 holds 410 and
// the schedule ends there.
TEST(ClusterPool, MembersAmortiseByPeriod)
{
    struct Row {
        double a;
        std::vector<double> expected;
    } rows[] = {
        {400.0, {0.0, 390.0, 393.9, 216.1}},
        {600.0, {0.0, 590.0, 410.0}},
    };
    Deal d;
    for (const Row &r : rows) {
        SCOPED_TRACE("payment " + std::to_string(r.a));
        ClusterPool cp(d.cmop);
        POOL_INFO *m = cp.member(1000.0, 3, r.a);
        m->pi_factors[0] = 0.5;
        m->pi_origbal = 2000.0;
        cm_cluster_build_amort_sched(d.cmop, cp.pip, 2024, 1);
        EXPECT_DOUBLE_EQ(m->pi_curbal, 1000.0);
        const std::vector<double> s = cp.sched();
        ASSERT_EQ(s.size(), r.expected.size());
        for (size_t i = 0; i < s.size(); i++) EXPECT_NEAR(s[i], r.expected[i], 1e-9) << "period " << i;
        EXPECT_EQ(cp.pip->pi_remterm, (int32_t)r.expected.size() - 1);
    }
}

// Two pools without amortisation, of 177 and 180 months: their balances
// fall in periods 177 and 180, and the cluster pool becomes a regular pool
// of 180 months.
TEST(ClusterPool, PoolsWithoutAmortisationMakeARegularPool)
{
    Deal d;
    ClusterPool cp(d.cmop);
    cp.member(300.0, 177, 5.0, 2);
    cp.member(700.0, 180, 5.0, 2);
    cp.pip->pi_amort_type = 2;
    cp.pip->pi_origterm = 179;
    cm_cluster_build_amort_sched(d.cmop, cp.pip, 2024, 1);
    const std::vector<double> s = cp.sched();
    ASSERT_EQ(s.size(), 181u);
    EXPECT_DOUBLE_EQ(s[177], 300.0);
    EXPECT_DOUBLE_EQ(s[180], 700.0);
    EXPECT_DOUBLE_EQ(s[100], 0.0);
    EXPECT_EQ(cp.pip->pi_remterm, 180);
    EXPECT_EQ(cp.pip->pi_origterm, 180);
    EXPECT_EQ(cp.pip->pi_amort_type, 0);
}

// A balloon cluster takes the members' payments (100 + 250) and keeps no
// schedule; a member cluster without a schedule leaves the pool with none
// and its terms as they were.
TEST(ClusterPool, BalloonsAndNestedClustersWithoutSchedule)
{
    Deal d;
    {
        ClusterPool cp(d.cmop);
        POOL_INFO *a = cp.member(1000.0, 360, 100.0);
        POOL_INFO *b = cp.member(2000.0, 360, 250.0);
        a->pi_balloon = 84;
        b->pi_balloon = 120;
        cp.pip->pi_balloon = 100;
        cm_cluster_build_amort_sched(d.cmop, cp.pip, 2024, 1);
        EXPECT_DOUBLE_EQ(cp.pip->pi_curpmt, 350.0);
        EXPECT_EQ(cp.pip->pi_clusterp->picl_vsched, nullptr);
        EXPECT_EQ(cp.pip->pi_clusterp->picl_nsched, 0);
    }
    {
        ClusterPool cp(d.cmop);
        cp.member(300.0, 177, 5.0, 2);
        POOL_INFO *nested = cp.member(500.0, 60, 10.0);
        cm_pi_own_clusterp(d.cmop, nested);
        cp.pip->pi_remterm = 99;
        cm_cluster_build_amort_sched(d.cmop, cp.pip, 2024, 1);
        EXPECT_EQ(cp.pip->pi_clusterp->picl_vsched, nullptr);
        EXPECT_EQ(cp.pip->pi_remterm, 99);
    }
}

// A member cluster adds its own schedule scaled by its original balance
// over its accumulation record's (300 / 600 = 0.5).
TEST(ClusterPool, NestedClusterAddsItsScaledSchedule)
{
    Deal d;
    ClusterPool cp(d.cmop);
    POOL_INFO *nested = cp.member(300.0, 2, 10.0);
    PI_CLUSTER *nc = cm_pi_own_clusterp(d.cmop, nested);
    nc->picl_pclp = cm_alloc_cluster(d.cmop);
    nc->picl_pclp->pcl_tot_origbal = 600.0;
    nc->picl_nsched = 2;
    nc->picl_vsched = (double *)norvasys_sizemalloc_exact(3 * sizeof(double), &d.cmop->cmo_sys, nullptr);
    nc->picl_vsched[1] = 200.0;
    nc->picl_vsched[2] = 400.0;
    cm_cluster_build_amort_sched(d.cmop, cp.pip, 2024, 1);
    EXPECT_EQ(cp.sched(), (std::vector<double>{0.0, 100.0, 200.0}));
}

} // namespace

namespace {

// A deal whose pool list holds pools of the given groups (balance 1,000 at
// 6.0 + 0.5, 300 of 360 months), named P1, P2, ...
struct ListDeal {
    Deal d;
    std::vector<POOL_INFO *> pools;
    explicit ListDeal(std::vector<int> groups)
    {
        CMO *c = d.cmop;
        c->cmo_max_groupno = 2;
        c->cmo_max_remterm = 360;
        c->cmo_max_origterm = 360;
        POOL_INFO **tailp = &c->cmo_mpip;
        for (size_t i = 0; i < groups.size(); i++) {
            POOL_INFO *p = cm_alloc_pip(c);
            snprintf(p->pi_pnum, sizeof p->pi_pnum, "P%u", (unsigned)(i % 1000 + 1));
            p->pi_category = PI_CATEGORY_LOAN;
            p->pi_groupno = groups[i];
            p->pi_origbal = 1000.0 * (double)(i + 1);
            p->pi_factors[0] = 1.0;
            p->pi_coupon = 6.0;
            p->pi_servfee = 0.5;
            p->pi_pct_princ = p->pi_pct_int = 100.0;
            p->pi_remterm = p->pi_bv_remterm = 300;
            p->pi_origterm = 360;
            p->pi_curpmt = 10.0;
            *tailp = p;
            tailp = &p->pi_nextp;
            pools.push_back(p);
        }
        c->cmo_npools = (int32_t)groups.size();
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> v;
        for (POOL_INFO *p = d.cmop->cmo_mpip; p; p = p->pi_nextp) v.emplace_back(p->pi_pnum);
        return v;
    }
};

// Clusters {P1, P2} and {P3} of group 1 and {P4} of group 2, P5 set
// aside: the cluster pools in order, numbered within their group, then P5.
TEST(ClusterPool, ListOfClusterPoolsThenSetAsidePools)
{
    ListDeal ld({1, 1, 1, 2, 0});
    POOL_INFO *runs[] = {ld.pools[0], ld.pools[1], ld.pools[2], ld.pools[3]};
    const int32_t starts[] = {0, 2, 3, 4};
    POOL_INFO *aside[] = {ld.pools[4]};
    EXPECT_EQ(run_trapped(ld.d.cmop, [&] { cm_cluster_make_pools(ld.d.cmop, runs, starts, 3, aside, 1); }), 0);
    EXPECT_EQ(ld.names(), (std::vector<std::string>{"WA010001", "WA010002", "WA020001", "P5"}));
    /* Balances 1,000 and 2,000 at one coupon: 6.0 net, 300 months. */
    const POOL_INFO *wa = ld.d.cmop->cmo_mpip;
    EXPECT_DOUBLE_EQ(wa->pi_coupon, 6.0);
    EXPECT_EQ(wa->pi_remterm, 300);
    EXPECT_DOUBLE_EQ(cm_pip_balance(wa), 3000.0);
}

// A deal read with one pool keeps it; with several, a cluster of one pool
// is a new WA pool.
TEST(ClusterPool, DealOfOnePoolKeepsIt)
{
    for (const int n : {1, 2}) {
        SCOPED_TRACE(n);
        ListDeal ld(std::vector<int>((size_t)n, 1));
        POOL_INFO *runs[] = {ld.pools[0]};
        const int32_t starts[] = {0, 1};
        POOL_INFO *aside[] = {n == 2 ? ld.pools[1] : nullptr};
        EXPECT_EQ(run_trapped(ld.d.cmop, [&] { cm_cluster_make_pools(ld.d.cmop, runs, starts, 1, aside, n - 1); }), 0);
        if (n == 1) {
            EXPECT_EQ(ld.d.cmop->cmo_mpip, ld.pools[0]);
            EXPECT_EQ(ld.names(), (std::vector<std::string>{"P1"}));
        } else {
            EXPECT_EQ(ld.names(), (std::vector<std::string>{"WA010001", "P2"}));
        }
    }
}

// Terms above the longest pool's are clamped to it and the first such
// cluster's message is raised once the list is made.
TEST(ClusterPool, TermsAboveTheLongestPoolAreClamped)
{
    ListDeal ld({1, 1});
    ld.d.cmop->cmo_max_remterm = 200;
    ld.d.cmop->cmo_max_origterm = 240;
    cm_cmoerrp(ld.d.cmop)->cmoerr_errchk_level = 1;
    POOL_INFO *runs[] = {ld.pools[0], ld.pools[1]};
    const int32_t starts[] = {0, 1, 2};
    run_trapped(ld.d.cmop, [&] { cm_cluster_make_pools(ld.d.cmop, runs, starts, 2, nullptr, 0); });
    EXPECT_STREQ(cm_cmoerrp(ld.d.cmop)->cmoerr_msgbuf,
                 "Weighted average remterm (300) or origterm (360) exceeds maximum of any pool (200).  Probable "
                 "cause is negative loan factor.");
    EXPECT_EQ(ld.names(), (std::vector<std::string>{"WA010001", "WA010002"}));
    for (POOL_INFO *p = ld.d.cmop->cmo_mpip; p; p = p->pi_nextp) {
        EXPECT_EQ(p->pi_remterm, 200);
        EXPECT_EQ(p->pi_bv_remterm, 200);
        EXPECT_EQ(p->pi_origterm, 240);
    }
}

// The host's pool data hook, recording each call as "pool:code" and
// answering a new token each time.
std::vector<std::string> g_host_calls;
int g_host_tokens[16];
int g_host_next = 0;
void *record_pool_userdata(void *, long, void *pool, int, int mode, double weight, void *)
{
    const POOL_INFO *pip = static_cast<const POOL_INFO *>(pool);
    g_host_calls.push_back(std::string(pip->pi_pnum) + ":" + std::to_string(mode) +
                           (weight == 1.0 ? "" : " weight " + std::to_string(weight)));
    if (mode < 0) return nullptr;
    return &g_host_tokens[g_host_next++ % 16];
}

// Clusters {P1, P2} of group 1 and {P3} of group 2 with the host's pool
// data hook: it is asked once per member (1000, with the member) and once
// for the finished pool (1001, with the named pool); each answer that
// replaces an earlier one hands the earlier back (-1, with the new pool,
// still unnamed while members are added). Each cluster pool keeps the
// last answer.
TEST(ClusterPool, HostDataOfClusterPools)
{
    g_host_calls.clear();
    g_host_next = 0;
    QELMMISC_ALTERCOLLAT altc{};
    altc.altc_pool_userdata_fcn = record_pool_userdata;
    ListDeal ld({1, 1, 2});
    CMO *c = ld.d.cmop;
    c->cmo_altercollatp = &altc;
    POOL_INFO *runs[] = {ld.pools[0], ld.pools[1], ld.pools[2]};
    const int32_t starts[] = {0, 2, 3};
    const int code = run_trapped(c, [&] { cm_cluster_make_pools(c, runs, starts, 2, nullptr, 0); });
    EXPECT_EQ(code, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    EXPECT_EQ(g_host_calls, (std::vector<std::string>{"P1:1000", "P2:1000", ":-1", "WA010001:1001", "WA010001:-1",
                                                      "P3:1000", "WA020001:1001", "WA020001:-1"}));
    ASSERT_EQ(ld.names(), (std::vector<std::string>{"WA010001", "WA020001"}));
    ASSERT_NE(c->cmo_mpip->pi_internalp, nullptr);
    EXPECT_EQ(c->cmo_mpip->pi_internalp->piinternal_userdatap, &g_host_tokens[2]);
    EXPECT_EQ(c->cmo_mpip->pi_nextp->pi_internalp->piinternal_userdatap, &g_host_tokens[4]);
    c->cmo_altercollatp = nullptr;
}

// An allocation failure anywhere leaves the pool list and its links as
// they were, with nothing made left behind.
TEST(ClusterPool, FailureLeavesThePoolListWhole)
{
    for (const int sched : {0, 1}) {
        SCOPED_TRACE(sched ? "members kept for the schedule" : "members released");
        for (long n = 1;; ++n) {
            ListDeal ld({1, 1, 2});
            CLUSTER cl{};
            cl.cluster_with_amort_sched = sched;
            ld.d.cmop->cmo_clusterp = &cl;
            POOL_INFO *runs[] = {ld.pools[0], ld.pools[1], ld.pools[2]};
            const int32_t starts[] = {0, 2, 3};
            int code;
            {
                testsupport::CountdownAlloc alloc;
                alloc.fail_at(n);
                code = run_trapped(ld.d.cmop, [&] { cm_cluster_make_pools(ld.d.cmop, runs, starts, 2, nullptr, 0); });
                if (code != 0) {
                    EXPECT_EQ(alloc.outstanding(), 0) << "failing request " << n;
                    EXPECT_EQ(ld.names(), (std::vector<std::string>{"P1", "P2", "P3"})) << "failing request " << n;
                }
            }
            if (code == 0) {
                EXPECT_GT(n, 3); /* some requests did fail first */
                EXPECT_EQ(ld.names(), (std::vector<std::string>{"WA010001", "WA020001"}));
                if (sched) {
                    const PI_CLUSTER *pc = ld.d.cmop->cmo_mpip->pi_clusterp;
                    ASSERT_NE(pc, nullptr);
                    EXPECT_EQ(pc->picl_mpip, nullptr); /* released once the schedule was made */
                    EXPECT_GT(pc->picl_nsched, 0);
                }
                ld.d.cmop->cmo_clusterp = nullptr;
                break;
            }
            ld.d.cmop->cmo_clusterp = nullptr;
            ASSERT_LT(n, 100);
        }
    }
}

// A swap whose reference asset stands after it gets that asset moved to
// just before it; a reference that is gone or not marked as referenced is
// fatal with its message.
TEST(ClusterPool, ReferencedAssetsComeBeforeTheirSwaps)
{
    struct Row {
        const char *what;
        bool in_list, marked;
        const char *msg;
    } rows[] = {
        {"in order", true, true, nullptr},
        {"gone", false, true, "Asset referenced by asset \"P1\" is not not found in clustered pip_list"},
        {"not marked", true, false, "Asset \"P3\" is referenced by another asset, but not setup as so in clustered pip_list"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ListDeal ld({1, 1, 1});
        CMO *c = ld.d.cmop;
        POOL_INFO *swap = ld.pools[0], *ref = ld.pools[2];
        swap->pi_category = PI_CATEGORY_SWAP;
        POOL_INFO stray{};
        cm_malloc_piservp(c, swap)->cmpiserv_ref_pip = r.in_list ? ref : &stray;
        cm_malloc_piservp(c, ref)->cmpiserv_flags = r.marked ? PISERV_SWAP_ASSET : 0;
        const int code = run_trapped(c, [&] { cm_cluster_order_asset_refs(c); });
        if (!r.msg) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(ld.names(), (std::vector<std::string>{"P3", "P1", "P2"}));
        } else {
            EXPECT_NE(code, 0);
            EXPECT_STREQ(cm_cmoerrp(c)->cmoerr_msgbuf, r.msg);
        }
    }
}

// The set-aside test, one condition a row on an otherwise plain pool.
TEST(ClusterPool, PoolsSetAside)
{
    struct Row {
        const char *what;
        int expected;
        void (*set)(CMO *, POOL_INFO *, LOANATTR *, CMO_PISERV_INFO *, CLUSTER *);
    } rows[] = {
        {"plain", 0, [](CMO *, POOL_INFO *, LOANATTR *, CMO_PISERV_INFO *, CLUSTER *) {}},
        {"drawing, draws never clustered", 1,
         [](CMO *c, POOL_INFO *, LOANATTR *la, CMO_PISERV_INFO *, CLUSTER *cl) {
             cl->cluster_draw = 2;
             c->cmo_draw_flags = 1;
             la->loanattr_draw_term = 5;
         }},
        {"drawing, draws clustered", 0,
         [](CMO *c, POOL_INFO *, LOANATTR *la, CMO_PISERV_INFO *, CLUSTER *) {
             c->cmo_draw_flags = 1;
             la->loanattr_draw_term = 5;
         }},
        {"balloon extension", 1,
         [](CMO *, POOL_INFO *, LOANATTR *la, CMO_PISERV_INFO *, CLUSTER *) { la->loanattr_n_balloon_ext = 1; }},
        {"penalties never clustered", 1,
         [](CMO *, POOL_INFO *p, LOANATTR *, CMO_PISERV_INFO *, CLUSTER *cl) {
             cl->cluster_prepaypenalty = 2;
             p->pi_ymp = reinterpret_cast<YM *>(p); /* only its presence is read */
         }},
        {"VECTOR day count", 1,
         [](CMO *, POOL_INFO *p, LOANATTR *, CMO_PISERV_INFO *, CLUSTER *) { p->pi_serv_daycount_method = 7; }},
        {"stands apart", 1,
         [](CMO *, POOL_INFO *, LOANATTR *, CMO_PISERV_INFO *sp, CLUSTER *) { sp->cmpiserv_flags = 0x10; }},
        {"variable scheduled flows", 1,
         [](CMO *, POOL_INFO *, LOANATTR *, CMO_PISERV_INFO *sp, CLUSTER *) { sp->cmpiserv_flags = 0x8; }},
        {"stage day count", 1,
         [](CMO *, POOL_INFO *, LOANATTR *, CMO_PISERV_INFO *sp, CLUSTER *) { sp->cmpiserv_flags = 0x8000; }},
        {"next-payment extension", 1,
         [](CMO *, POOL_INFO *, LOANATTR *, CMO_PISERV_INFO *sp, CLUSTER *) { sp->cmpiserv_flags = 0x4000; }},
        {"referenced asset only", 0,
         [](CMO *, POOL_INFO *, LOANATTR *, CMO_PISERV_INFO *sp, CLUSTER *) { sp->cmpiserv_flags = 0x100; }},
        {"formula that does not scale", 1,
         [](CMO *, POOL_INFO *, LOANATTR *, CMO_PISERV_INFO *sp, CLUSTER *) { sp->cmpiserv_flags2 = 0x100; }},
        {"loan phases", 1,
         [](CMO *, POOL_INFO *, LOANATTR *, CMO_PISERV_INFO *sp, CLUSTER *) {
             sp->cmpiserv_phasep = reinterpret_cast<PI_PHASE *>(sp);
         }},
        {"no-amortisation code", 1,
         [](CMO *, POOL_INFO *p, LOANATTR *, CMO_PISERV_INFO *, CLUSTER *) { p->pi_noamort_mos = -1; }},
        {"MIXED amortisation", 1,
         [](CMO *, POOL_INFO *p, LOANATTR *, CMO_PISERV_INFO *, CLUSTER *) { p->pi_amort_type = 13; }},
        {"pseudo asset", 1, [](CMO *, POOL_INFO *p, LOANATTR *, CMO_PISERV_INFO *, CLUSTER *) { p->pi_category = 13; }},
        {"deal set apart", 1,
         [](CMO *c, POOL_INFO *, LOANATTR *, CMO_PISERV_INFO *, CLUSTER *) { c->cmo_cluster_independent = 1; }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Deal d;
        CLUSTER cl{};
        d.cmop->cmo_clusterp = &cl;
        POOL_INFO p{};
        p.pi_category = PI_CATEGORY_LOAN;
        LOANATTR la{};
        CMO_PISERV_INFO sp{};
        p.pi_loanattrp = &la;
        p.pi_servp = &sp;
        r.set(d.cmop, &p, &la, &sp, &cl);
        EXPECT_EQ(cm_cluster_set_aside(d.cmop, &p), r.expected);
        d.cmop->cmo_clusterp = nullptr;
    }
}

} // namespace
