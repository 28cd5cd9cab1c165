// Cluster accumulation records: hand-built pools summed into a record and
// turned back into one pool; the figures are worked by hand in comments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/clustering/cmoclust_accum.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoteardown.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"
#include "tests/support/countdown_alloc.h"
#include "tests/support/deal_trap.h"

namespace {

struct Deal {
    CMO *cmop = cmo_allocate_cmop();
    ~Deal() { cm_free_pi_cmop(nullptr, &cmop); }
};

// A plain pool of the given balance (factor 1), coupon and fee, full
// principal and interest shares.
POOL_INFO pool(double bal, double coupon = 6.0, double fee = 0.5, int remterm = 300)
{
    POOL_INFO p{};
    p.pi_category = PI_CATEGORY_LOAN;
    p.pi_origbal = bal;
    p.pi_factors[0] = 1.0;
    p.pi_coupon = coupon;
    p.pi_servfee = fee;
    p.pi_pct_princ = p.pi_pct_int = 100.0;
    p.pi_remterm = p.pi_bv_remterm = remterm;
    p.pi_origterm = 360;
    p.pi_curpmt = 100.0;
    snprintf(p.pi_pnum, sizeof p.pi_pnum, "P%.0f", bal);
    return p;
}

// The pools summed and converted into a zero-filled pool.
POOL_INFO average(CMO *cmop, std::vector<POOL_INFO> pools, PCL *keep = nullptr)
{
    PCL *pclp = cm_alloc_cluster(cmop);
    pclp->pcl_groupno = -1;
    pclp->pcl_contrib_type = -1;
    for (POOL_INFO &p : pools) cm_cluster_accum(cmop, &p, pclp);
    POOL_INFO out{};
    cm_cluster_waccum(cmop, pclp, &out);
    if (keep) *keep = *pclp;
    cm_free_cluster(cmop, &pclp);
    return out;
}

TEST(ClusterAccum, IntDblDivRoundsTowardZeroAfterAddingAlmostAHalf)
{
    const struct {
        double a, b;
        int32_t want;
    } rows[] = {
        {700, 4, 175},       // 175 + 0.499999
        {201, 2, 100},       // 100.5 + 0.499999 = 100.999999
        {2.6, 1, 3},         // 3.099999
        {-1.3, 1, 0},        // -0.800001 rounds up to 0
        {-2.6, 1, -2},       // -2.100001
        {1, 0, 0},           // no divisor
        {3e9, 1, 0},         // beyond int32
        {-3e9, 1, 0},
        {NAN, 1, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.a << " / " << r.b);
        EXPECT_EQ(int_dbldiv(r.a, r.b), r.want);
    }
}

TEST(ClusterAccum, WeightsOfPools)
{
    POOL_INFO p = pool(1000.0);
    p.pi_factors[0] = 0.25;
    EXPECT_DOUBLE_EQ(cm_cluster_pool_weight(&p), 250.0);
    p.pi_origbal = 0.0; // no original balance: the factor alone
    EXPECT_DOUBLE_EQ(cm_cluster_pool_weight(&p), 0.25);
    p.pi_category = PI_CATEGORY_CASH; // a CASH pool without one weighs 0
    EXPECT_DOUBLE_EQ(cm_cluster_pool_weight(&p), 0.0);
    POOL_INFO tiny = pool(0.0004 / 1.0);
    tiny.pi_origbal = 0.0004;
    EXPECT_DOUBLE_EQ(cm_cluster_pool_weight(&tiny), 0.0);
    tiny.pi_origbal = -0.0005; // kept
    EXPECT_DOUBLE_EQ(cm_cluster_pool_weight(&tiny), -0.0005);
}

// The figures of two pool pairs: terms at weights 1 and 3; gross rates 6.0
// and 7.0 with fees 0.25 and 0.50 at equal weights.
TEST(ClusterAccum, BalanceWeightedTermsFeesAndCoupon)
{
    Deal d;
    // (1 x 100 + 3 x 200) / 4 = 175; a pool number "000000" for two pools.
    POOL_INFO t = average(d.cmop, {pool(1.0, 6, 0.5, 100), pool(3.0, 6, 0.5, 200)});
    EXPECT_EQ(t.pi_remterm, 175);
    EXPECT_STREQ(t.pi_pnum, "000000");
    EXPECT_DOUBLE_EQ(t.pi_curbal, 4.0);
    EXPECT_DOUBLE_EQ(t.pi_factors[0], 1.0);
    EXPECT_DOUBLE_EQ(t.pi_curpmt, 200.0); // payments summed, not weighted
    // fee (0.25 + 0.50) / 2 = 0.375; gross (6.25 + 7.50) / 2 = 6.875; coupon 6.5.
    // Gross 6.0 and 7.0 mean coupons 5.75 and 6.50.
    POOL_INFO f = average(d.cmop, {pool(10.0, 5.75, 0.25), pool(10.0, 6.50, 0.50)});
    EXPECT_NEAR(f.pi_servfee, 0.375, 1e-12);
    EXPECT_NEAR(f.pi_coupon, 6.125, 1e-12);
    EXPECT_DOUBLE_EQ(f.pi_pct_int, 100.0);
    // One pool keeps its number; the closing-schedule case 2 keeps the first's.
    EXPECT_STREQ(average(d.cmop, {pool(5.0)}).pi_pnum, "P5");
    d.cmop->cmo_closing_sched_case = 2;
    EXPECT_STREQ(average(d.cmop, {pool(5.0), pool(6.0)}).pi_pnum, "P5");
}

// A cluster of 0.0004 is empty: no balance, the terms as they were, both
// shares 100 since a pool carried principal.
TEST(ClusterAccum, TinyClusterIsEmpty)
{
    Deal d;
    POOL_INFO p = pool(0.0004);
    p.pi_pct_princ = p.pi_pct_int = 50.0;
    PCL *pclp = cm_alloc_cluster(d.cmop);
    cm_cluster_accum(d.cmop, &p, pclp);
    POOL_INFO out{};
    out.pi_remterm = 77;
    EXPECT_EQ(cm_cluster_waccum(d.cmop, pclp, &out), 1);
    EXPECT_DOUBLE_EQ(out.pi_curbal, 0.0);
    EXPECT_EQ(out.pi_remterm, 77);
    EXPECT_DOUBLE_EQ(out.pi_pct_princ, 100.0);
    EXPECT_DOUBLE_EQ(out.pi_pct_int, 100.0);
    cm_free_cluster(d.cmop, &pclp);
}

TEST(ClusterAccum, InterestOnlyCodesAndAmortisationTypes)
{
    Deal d;
    const struct {
        int32_t a, b, want;
    } rows[] = {{-1, -1, -1}, {-1, -2, 0}, {-1, 24, 12}}; // 24 x 1 over weight 2
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.a << ", " << r.b);
        POOL_INFO a = pool(1.0), b = pool(1.0);
        a.pi_noamort_mos = r.a;
        b.pi_noamort_mos = r.b;
        EXPECT_EQ(average(d.cmop, {a, b}).pi_noamort_mos, r.want);
    }
    // NONE (2) of the first pool is taken; mixed types keep the target's own.
    POOL_INFO a = pool(1.0), b = pool(1.0);
    a.pi_amort_type = 2;
    b.pi_amort_type = 0;
    EXPECT_EQ(average(d.cmop, {a, b}).pi_amort_type, 2);
    a.pi_amort_type = 0;
    b.pi_amort_type = 3;
    PCL *pclp = cm_alloc_cluster(d.cmop);
    cm_cluster_accum(d.cmop, &a, pclp);
    cm_cluster_accum(d.cmop, &b, pclp);
    POOL_INFO target{};
    target.pi_amort_type = 5;
    cm_cluster_waccum(d.cmop, pclp, &target);
    EXPECT_EQ(target.pi_amort_type, 5);
    cm_free_cluster(d.cmop, &pclp);
}

TEST(ClusterAccum, PrepaymentHistoriesInSinglePrecision)
{
    float sums[6] = {};
    const float h1[6] = {1, 2, 3, 4, 5, 6};
    float h2[6] = {3, 4, 5, 6, 7, 8};
    h2[2] = 99999.0f;
    cm_cluster_accum_prephist(h1, sums, 1.0);
    cm_cluster_accum_prephist(h2, sums, 1.0);
    cm_cluster_accum_prephist(h1, sums, 2.0); // the marker stays
    EXPECT_EQ(sums[2], -99999.0f);
    EXPECT_FLOAT_EQ(sums[0], 6.0f);
    float hist[6] = {};
    cm_cluster_waccum_prephist(hist, sums, 4.0);
    EXPECT_FLOAT_EQ(hist[0], 1.5f);
    EXPECT_EQ(hist[2], 99999.0f);
    float kept[6] = {7, 7, 7, 7, 7, 7};
    cm_cluster_waccum_prephist(kept, sums, 0.005); // too small a total
    EXPECT_EQ(kept[0], 7.0f);
}

TEST(ClusterAccum, LoanAgeClamp)
{
    Deal d;
    POOL_INFO p = pool(1.0);
    p.pi_wala = 45;
    EXPECT_EQ(cm_clamp_loan_age(nullptr, &p), 30);
    QELMMISC_ALTERCOLLAT alt{};
    alt.altc_wala_avg_clamp = 40;
    d.cmop->cmo_altercollatp = &alt;
    EXPECT_EQ(cm_clamp_loan_age(d.cmop, &p), 40);
    p.pi_wala = 12;
    EXPECT_EQ(cm_clamp_loan_age(d.cmop, &p), 12);
    d.cmop->cmo_altercollatp = nullptr;
}

// Without a deal each call makes a scratch deal of its own.
TEST(ClusterAccum, NullDealGetsAScratchDeal)
{
    POOL_INFO a = pool(1.0, 6, 0.5, 100), b = pool(3.0, 6, 0.5, 200);
    POOL_INFO out = average(nullptr, {a, b});
    EXPECT_EQ(out.pi_remterm, 175);
}

// An error on a scratch deal ends the process with the call's own message.
TEST(ClusterAccumDeathTest, ErrorOnAScratchDealIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    void (*saved)(const char *) = gDeadErrdieFcn;
    gDeadErrdieFcn = nullptr;
    EXPECT_EXIT(
        {
            dup2(2, 1); // the fatal message goes to standard output
            POOL_INFO p = pool(1.0);
            PCL pcl{};
            pcl.pcl_contrib_type = 10; // an XRS target: the scratch deal has no group of the pool
            cm_cluster_accum(nullptr, &p, &pcl);
        },
        ::testing::ExitedWithCode(1), "Error inside CM_CLUSTER_ACCUM");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            // The first request after those of the scratch deal (the
            // servicing record that takes the target's type) fails.
            testsupport::CountdownAlloc alloc;
            CMO *probe = cmo_allocate_cmop();
            cmo_ifini(&probe);
            alloc.fail_at(alloc.requests() + 1);
            PCL pcl{};
            pcl.pcl_contrib_type = 2;
            POOL_INFO out{};
            cm_cluster_waccum(nullptr, &pcl, &out);
        },
        ::testing::ExitedWithCode(1), "Error inside CM_CLUSTER_WACCUM");
    // No memory for the scratch deal itself.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            testsupport::CountdownAlloc alloc;
            alloc.fail_at(1, true);
            POOL_INFO p = pool(1.0);
            PCL pcl{};
            cm_cluster_accum(nullptr, &p, &pcl);
        },
        ::testing::ExitedWithCode(1), "out of memory");
    gDeadErrdieFcn = saved;
}

// Every allocation failure of accumulate-then-convert reaches the deal's
// out-of-memory path and leaves nothing behind.
TEST(ClusterAccum, AllocationFailuresLeaveNothing)
{
    Deal d;
    testsupport::CountdownAlloc alloc;
    for (long n = 1;; ++n) {
        alloc.fail_at(n);
        int32_t remterm = 0;
        const int code = run_trapped(d.cmop, [&] {
            POOL_INFO out = average(d.cmop, {pool(1.0, 6, 0.5, 100), pool(3.0, 6, 0.5, 200)});
            remterm = out.pi_remterm;
        });
        EXPECT_EQ(alloc.outstanding(), 0) << "failing request " << n;
        if (code == 0) {
            EXPECT_EQ(remterm, 175);
            break;
        }
        ASSERT_LT(n, 50);
    }
}

// A pool made for a cluster that keeps its accumulation record brings that
// record's term sums, scaled by its original balance over the record's:
// members of remaining terms 100 and 200 at weights 1 and 3 sum to 700
// over an original balance of 4; the pool (original balance 8, factor
// 0.5, weight 4) scales them by r = 2 to 1,400; with a plain pool of
// weight 4 and term 300 (1,200) the cluster's term is 2,600 / 8 = 325 over
// three pools. Its own term (175) would give (700 + 1,200) / 8 = 237.
TEST(ClusterAccum, KeptClusterBringsItsTermSums)
{
    Deal d;
    PCL *sub = cm_alloc_cluster(d.cmop);
    sub->pcl_groupno = sub->pcl_contrib_type = -1;
    POOL_INFO m1 = pool(1.0, 6, 0.5, 100), m2 = pool(3.0, 6, 0.5, 200);
    cm_cluster_accum(d.cmop, &m1, sub);
    cm_cluster_accum(d.cmop, &m2, sub);
    ASSERT_DOUBLE_EQ(sub->pcl_tot_remterm, 700.0);
    POOL_INFO wa = pool(8.0, 6, 0.5, 175);
    wa.pi_factors[0] = 0.5;
    PI_CLUSTER link{};
    link.picl_pclp = sub;
    wa.pi_clusterp = &link;
    PCL *pclp = cm_alloc_cluster(d.cmop);
    pclp->pcl_groupno = pclp->pcl_contrib_type = -1;
    POOL_INFO plain = pool(4.0, 6, 0.5, 300);
    cm_cluster_accum(d.cmop, &wa, pclp);
    cm_cluster_accum(d.cmop, &plain, pclp);
    EXPECT_EQ(pclp->pcl_npools, 3);
    POOL_INFO out{};
    cm_cluster_waccum(d.cmop, pclp, &out);
    EXPECT_EQ(out.pi_remterm, 325);
    /* A link without an accumulation record: the pool's own terms. */
    link.picl_pclp = nullptr;
    PCL *own = cm_alloc_cluster(d.cmop);
    own->pcl_groupno = own->pcl_contrib_type = -1;
    cm_cluster_accum(d.cmop, &wa, own);
    cm_cluster_accum(d.cmop, &plain, own);
    POOL_INFO out2{};
    cm_cluster_waccum(d.cmop, own, &out2);
    EXPECT_EQ(out2.pi_remterm, 237);
    EXPECT_EQ(own->pcl_npools, 2);
    cm_free_cluster(d.cmop, &own);
    cm_free_cluster(d.cmop, &pclp);
    cm_free_cluster(d.cmop, &sub);
}

// The cluster link record of a pool goes with the pool: its member pools,
// its accumulation record, its schedule and its host data, the host's
// destructor called once in the host frame (trap depth 0) with the data.
struct HostFree {
    static inline CMO *cmop = nullptr;
    static inline void *seen = nullptr;
    static inline int calls = 0;
    static inline int depth = -1;
    static void fn(void *p)
    {
        seen = p;
        ++calls;
        depth = cm_cmoerrp(cmop)->cmoerr_trap_depth;
    }
};

TEST(ClusterLink, ReleasedWithItsPool)
{
    Deal d;
    for (const bool with_fcn : {true, false}) {
        SCOPED_TRACE(with_fcn ? "with the host's destructor" : "without it");
        HostFree::cmop = d.cmop;
        HostFree::calls = 0;
        HostFree::seen = nullptr;
        HostFree::depth = -1;
        testsupport::CountdownAlloc alloc;
        int code = run_trapped(d.cmop, [&] {
            POOL_INFO *pip = cm_alloc_pip(d.cmop);
            PI_CLUSTER *cl = cm_pi_own_clusterp(d.cmop, pip);
            EXPECT_EQ(cm_pi_own_clusterp(d.cmop, pip), cl); /* made once */
            POOL_INFO *m1 = cm_alloc_pip(d.cmop);
            POOL_INFO *m2 = cm_alloc_pip(d.cmop);
            m1->pi_nextp = m2;
            cl->picl_mpip = m1;
            cl->picl_pclp = cm_alloc_cluster(d.cmop);
            POOL_INFO a = pool(1.0), b = pool(3.0);
            cm_cluster_accum(d.cmop, &a, cl->picl_pclp);
            cm_cluster_accum(d.cmop, &b, cl->picl_pclp);
            cl->picl_nsched = 2; /* periods 0 to 2 */
            cl->picl_vsched = (double *)norvasys_sizemalloc_exact(3 * sizeof(double), &d.cmop->cmo_sys, nullptr);
            cl->picl_userp = norvasys_sizemalloc_exact(40, &d.cmop->cmo_sys, nullptr);
            if (with_fcn) cl->picl_user_free_fcn = &HostFree::fn;
            void *userp = cl->picl_userp;
            /* Members alone first: the list is emptied, the record stays. */
            POOL_INFO *other = cm_alloc_pip(d.cmop);
            PI_CLUSTER *cl2 = cm_pi_own_clusterp(d.cmop, other);
            cl2->picl_mpip = cm_alloc_pip(d.cmop);
            cm_free_picluster_mpip(d.cmop, cl2);
            EXPECT_EQ(cl2->picl_mpip, nullptr);
            cm_free_pip(d.cmop, &other);
            cm_free_pip(d.cmop, &pip);
            EXPECT_EQ(HostFree::calls, with_fcn ? 1 : 0);
            if (with_fcn) {
                EXPECT_EQ(HostFree::seen, userp);
                EXPECT_EQ(HostFree::depth, 0);
            }
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

} // namespace

namespace {

// A record of a group with a PNOTE tag list counts, for a loan, the pool of
// its listed note in place of the loan (the note's 300 for the loan's
// 1,000); a loan without a listed note counts itself (500); a note's own
// pool, whose PNOTE record points back to itself, counts nothing by itself.
// Without a tag list every pool counts itself. (In these tests the lookup
// of a pool's listed notes is the double of tests/support/group_double.cpp:
// the pool's own association.)
TEST(ClusterAccum, PnoteTagListCountsTheListedNotes)
{
    Deal d;
    POOL_INFO loan = pool(1000), note = pool(300), plain = pool(500);
    PI_PNOTE_ASSOC assoc{};
    assoc.ppa_pip = &note;
    loan.pi_pnote_assoc = &assoc;
    CMO_PNOTE back{};
    back.pnote_is_backref = 1;
    back.pnote_pip = &note;
    LOANATTR la{};
    la.loanattr_pnotes = &back;
    note.pi_loanattrp = &la;
    char tag[] = "A";
    char *tags_v[2] = {tag, nullptr};
    STRV tags{1, 1, 20, tags_v};
    struct Row {
        const char *what;
        STRV *list;
        double bal;
    } rows[] = {{"tag list", &tags, 300.0 + 500.0}, {"no tag list", nullptr, 1000.0 + 300.0 + 500.0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        PCL *pclp = cm_alloc_cluster(d.cmop);
        pclp->pcl_groupno = -1;
        pclp->pcl_contrib_type = -1;
        pclp->pcl_pnote_list = r.list;
        ASSERT_EQ(run_trapped(d.cmop, [&] {
            for (POOL_INFO *p : {&loan, &note, &plain}) cm_cluster_accum(d.cmop, p, pclp);
        }), 0) << cm_cmoerrp(d.cmop)->cmoerr_msgbuf;
        EXPECT_NEAR(pclp->pcl_tot_bal, r.bal, 1e-9);
        cm_free_cluster(d.cmop, &pclp);
    }
    note.pi_loanattrp = nullptr;
}

} // namespace
