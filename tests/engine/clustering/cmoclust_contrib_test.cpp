// Cluster sums of contributions, XRS fractions, bond descriptions, loan
// status, prefunding pools and student loans: hand-built pools summed into
// a record and turned back into one pool; the figures are worked by hand
// in comments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/clustering/cmoclust_accum.h"
#include "engine/clustering/cmoclust_accum_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "sys/commutil_mem.h"
#include "tests/support/countdown_alloc.h"
#include "tests/support/deal_trap.h"

namespace {

// A deal, with a host handle on its top when asked (the servicing and
// student-loan sums run only then; the handle is never used by the sums).
struct Deal {
    CMO *cmop = cmo_allocate_cmop();
    explicit Deal(bool host = false)
    {
        static char handle;
        if (host) cmop->cmo_assoc_qelmp = reinterpret_cast<QELM *>(&handle);
    }
    ~Deal()
    {
        cmop->cmo_assoc_qelmp = nullptr;
        cmop->cmo_vgroupp = nullptr; // groups of a test are its own
        cmop->cmo_max_groupno = 0;
        cm_free_pi_cmop(nullptr, &cmop);
    }
};

// Releases what the sums may have given a pool of the test.
void release_parts(CMO *cmop, POOL_INFO &p)
{
    cmo_free_piservp(cmop, &p.pi_servp);
    cm_free_pi_loanstat(cmop, &p);
    cm_cluster_release(cmop, p.pi_bondp, sizeof(BOND));
    p.pi_bondp = nullptr;
    cm_cluster_release(cmop, p.pi_xrs_frac, 11 * (int64_t)sizeof(double));
    p.pi_xrs_frac = nullptr;
}

// Pools of the test; the records the test gives them are its own unless
// made through the engine (servicing, student-loan records).
struct Pools {
    CMO *cmop;
    std::vector<POOL_INFO> v;
    explicit Pools(CMO *c) : cmop(c) { v.reserve(16); } // references stay valid
    ~Pools()
    {
        for (POOL_INFO &p : v) cmo_free_piservp(cmop, &p.pi_servp);
    }
    POOL_INFO &add(double bal, int groupno = 0)
    {
        POOL_INFO p{};
        p.pi_category = PI_CATEGORY_LOAN;
        p.pi_origbal = bal;
        p.pi_factors[0] = 1.0;
        p.pi_coupon = 6.0;
        p.pi_servfee = 0.5;
        p.pi_pct_princ = p.pi_pct_int = 100.0;
        p.pi_remterm = p.pi_bv_remterm = 300;
        p.pi_origterm = 360;
        p.pi_curpmt = 100.0;
        p.pi_groupno = groupno;
        v.push_back(p);
        return v.back();
    }
    CMO_PISERV_INFO *serv(POOL_INFO &p)
    {
        cm_malloc_piservp(cmop, &p);
        return p.pi_servp;
    }
};

// The pools summed into a record preset with the target type (kept for
// inspection) and converted into out.
struct Average {
    CMO *cmop;
    PCL *pclp = nullptr;
    POOL_INFO out{};
    explicit Average(CMO *c) : cmop(c) {}
    Average(CMO *c, std::vector<POOL_INFO> &pools, int contrib_type = -1) : cmop(c) { run(pools, contrib_type); }
    void run(std::vector<POOL_INFO> &pools, int contrib_type)
    {
        pclp = cm_alloc_cluster(cmop);
        pclp->pcl_groupno = -1;
        pclp->pcl_contrib_type = (signed char)contrib_type;
        for (POOL_INFO &p : pools) cm_cluster_accum(cmop, &p, pclp);
        cm_cluster_waccum(cmop, pclp, &out);
    }
    ~Average()
    {
        cm_free_cluster(cmop, &pclp);
        release_parts(cmop, out);
    }
};

// Group 1 of the deal: a real group with two XRS bands of the given rates
// (the last band is the WAC-IO strip).
struct XrsGroup {
    XRS x[2]{};
    XRS *bands[2] = {&x[0], &x[1]};
    GROUP g{};
    GROUP *groups[2] = {nullptr, &g};
    XrsGroup(CMO *cmop, double r1, double r2)
    {
        x[0].xrs_rate = r1;
        x[1].xrs_rate = r2;
        g.group_no = 1;
        g.group_v_xrsp = bands;
        g.group_n_xrs = 2;
        cmop->cmo_vgroupp = groups;
        cmop->cmo_max_groupno = 1;
    }
};

// ---- Contribution fractions ----

TEST(ClusterContrib, FractionRulesInOrder)
{
    Deal d;
    XrsGroup xg(d.cmop, 4.0, 5.0);
    d.cmop->cmo_has_contrib_types = 1;
    double xf[11] = {0.25, 0.75};
    struct Row {
        const char *what;
        int from;        // the pool's own type; -1 no servicing record
        double own;      // the pool's own fraction (0 = not set)
        int category;
        double coupon;
        int to;
        double want;
    };
    const Row rows[] = {
        {"same type: the own fraction", 2, 0.4, PI_CATEGORY_LOAN, 6.0, 2, 0.4},
        {"no servicing record counts as type 0", -1, 0.0, PI_CATEGORY_LOAN, 6.0, -1, 1.0},
        {"type 1 gives nothing to type 0", 1, 0.4, PI_CATEGORY_LOAN, 6.0, 0, 0.0},
        {"type 1 target takes the own fraction", 0, 0.4, PI_CATEGORY_LOAN, 6.0, 1, 0.4},
        {"a pseudo pool counts whole", 0, 0.4, 13, 6.0, 2, 1.0},
        {"WAC-IO: (6 - 5) / 5", 0, 0.0, PI_CATEGORY_LOAN, 6.0, 100, 0.2},
        {"WAC-IO: rate at the strip", 0, 0.0, PI_CATEGORY_LOAN, 5.0, 100, 0.0},
        {"XRS band 1", 0, 0.0, PI_CATEGORY_LOAN, 6.0, 11, 0.75},
        {"HMBS target counts whole", 0, 0.4, PI_CATEGORY_LOAN, 6.0, 9, 1.0},
        {"0 to 2: minus the own fraction", 0, 0.4, PI_CATEGORY_LOAN, 6.0, 2, -0.4},
        {"2 to 0: minus the own fraction", 2, 0.0, PI_CATEGORY_LOAN, 6.0, 0, -1.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Pools ps(d.cmop);
        POOL_INFO &p = ps.add(100.0, 1);
        p.pi_category = (unsigned char)r.category;
        p.pi_coupon = r.coupon;
        p.pi_xrs_frac = xf;
        if (r.from >= 0) {
            CMO_PISERV_INFO *sp = ps.serv(p);
            sp->cmpiserv_contrib_type = r.from;
            if (r.own != 0.0) {
                sp->cmpiserv_contrib_cfp = sp; // any mark: the own fraction applies
                sp->cmpiserv_contrib_frac = r.own;
            }
        }
        EXPECT_NEAR(cm_calc_contrib_frac(d.cmop, &p, r.to), r.want, 1e-12);
    }
}

// With contribution types in the deal, the cluster takes its first pool's
// type (0 here) and each pool's weight is scaled: 100 x 0.4 and 50 x 0
// (a type-1 pool gives nothing to a type-0 target).
TEST(ClusterContrib, WeightsScaledByTheFirstPoolsType)
{
    Deal d;
    d.cmop->cmo_has_contrib_types = 1;
    Pools ps(d.cmop);
    CMO_PISERV_INFO *a = ps.serv(ps.add(100.0));
    a->cmpiserv_contrib_cfp = a;
    a->cmpiserv_contrib_frac = 0.4;
    ps.serv(ps.add(50.0))->cmpiserv_contrib_type = 1;
    Average avg(d.cmop, ps.v);
    EXPECT_EQ(avg.pclp->pcl_contrib_type, 0);
    EXPECT_DOUBLE_EQ(avg.pclp->pcl_tot_bal, 40.0);
    EXPECT_DOUBLE_EQ(avg.pclp->pcl_tot_origbal, 40.0);
    EXPECT_DOUBLE_EQ(avg.out.pi_curbal, 40.0);
}

// A target of type 2 hands its type to the pool written, whose servicing
// record then counts as its own terms; a credit-default swap without a
// reference asset refers to itself at 100 %.
TEST(ClusterContrib, TargetTypeAndSwapReferenceOfThePoolWritten)
{
    Deal d;
    {
        Pools ps(d.cmop);
        ps.add(10.0);
        Average avg(d.cmop, ps.v, 2);
        ASSERT_NE(avg.out.pi_servp, nullptr);
        EXPECT_EQ(avg.out.pi_servp->cmpiserv_contrib_type, 2);
        EXPECT_TRUE(avg.out.pi_servp->cmpiserv_flags & PISERV_TERMS_GIVEN);
        EXPECT_FALSE(avg.out.pi_servp->cmpiserv_flags2 & PISERV2_PLACEHOLDER);
        EXPECT_EQ(d.cmop->cmo_has_contrib_types, 1);
    }
    d.cmop->cmo_has_contrib_types = 0;
    {
        Pools ps(d.cmop);
        POOL_INFO &p = ps.add(10.0);
        p.pi_category = PI_CATEGORY_SWAP;
        p.pi_agency = 91;
        Average avg(d.cmop, ps.v);
        ASSERT_NE(avg.out.pi_servp, nullptr);
        EXPECT_EQ(avg.out.pi_servp->cmpiserv_ref_pip, &avg.out);
        EXPECT_DOUBLE_EQ(avg.out.pi_servp->cmpiserv_ref_pct, 100.0);
        EXPECT_EQ(avg.out.pi_servp->cmpiserv_contrib_type, 0);
        EXPECT_EQ(d.cmop->cmo_has_contrib_types, 0);
    }
}

// ---- XRS fractions ----

// Weights 1 and 3, principal shares 100 and 50, band fractions (0.5, 0.5)
// and (1.0, 0): band 0 = (1 x 100 x 0.5 + 3 x 50 x 1.0) / (100 + 150) =
// 0.8, band 1 = 50 / 250 = 0.2. A pool of a group without bands gets none.
TEST(ClusterXrs, FractionsOfThePrincipalShare)
{
    Deal d;
    XrsGroup xg(d.cmop, 4.0, 5.0);
    double fa[11] = {0.5, 0.5}, fb[11] = {1.0, 0.0};
    Pools ps(d.cmop);
    ps.add(1.0, 1).pi_xrs_frac = fa;
    POOL_INFO &b = ps.add(3.0, 1);
    b.pi_xrs_frac = fb;
    b.pi_pct_princ = 50.0;
    Average avg(d.cmop, ps.v);
    EXPECT_DOUBLE_EQ(avg.pclp->pcl_tot_xrs_prin[0], 200.0);
    ASSERT_NE(avg.out.pi_xrs_frac, nullptr);
    EXPECT_DOUBLE_EQ(avg.out.pi_xrs_frac[0], 0.8);
    EXPECT_DOUBLE_EQ(avg.out.pi_xrs_frac[1], 0.2);
    EXPECT_DOUBLE_EQ(avg.out.pi_xrs_frac[2], 0.0);
    Pools other(d.cmop);
    other.add(1.0, 0).pi_xrs_frac = fa;
    Average none(d.cmop, other.v);
    EXPECT_EQ(none.out.pi_xrs_frac, nullptr);
}

// ---- Bond descriptions ----

TEST(ClusterBond, FirstDescriptionIsCopiedThenMovedIntoThePool)
{
    Deal d;
    BOND b1{}, b2{};
    b1.bd_face = 100.0;
    b2.bd_face = 200.0;
    Pools ps(d.cmop);
    ps.add(1.0).pi_bondp = &b1;
    ps.add(2.0).pi_bondp = &b2;
    PCL *pclp = cm_alloc_cluster(d.cmop);
    pclp->pcl_groupno = pclp->pcl_contrib_type = -1;
    for (POOL_INFO &p : ps.v) cm_cluster_accum(d.cmop, &p, pclp);
    ASSERT_NE(pclp->pcl_bondp, nullptr);
    EXPECT_NE(pclp->pcl_bondp, &b1);
    EXPECT_DOUBLE_EQ(pclp->pcl_bondp->bd_face, 100.0);
    BOND *held = pclp->pcl_bondp;
    POOL_INFO out{};
    cm_cluster_waccum(d.cmop, pclp, &out);
    EXPECT_EQ(out.pi_bondp, held);
    EXPECT_EQ(pclp->pcl_bondp, nullptr);
    cm_free_cluster(d.cmop, &pclp);
    release_parts(d.cmop, out);
    // A record freed while it holds its copy releases it.
    PCL *kept = cm_alloc_cluster(d.cmop);
    kept->pcl_groupno = kept->pcl_contrib_type = -1;
    cm_cluster_accum(d.cmop, &ps.v[1], kept);
    cm_free_cluster(d.cmop, &kept);
    EXPECT_EQ(kept, nullptr);
}

// ---- Loan status ----

// Pool A (weight 100) is 30 days late: one loan, value 1, integer 2, 10 %;
// pool B (weight 300) has no record: one current loan of its weight; pools
// C and D (100, 300) are in foreclosure with values 2 and 4, integers 6 and
// 2, percentages 10 and 20. Foreclosure: value (100 x 2 + 300 x 4) / 400 =
// 3.5, + 0.499999 gives 3; integer (600 + 600) / 400 = 3; percentage
// (1000 + 6000) / 400 = 17.5. Loss amounts 25 and 75 give 100.
TEST(ClusterLoanStatus, SumsByStatus)
{
    Deal d;
    PI_LOANSTAT la{}, lc{}, ld{};
    la.pls_slots[1] = {1, 1, 100.0, 0.0, 2, 10.0f, 100.0};
    lc.pls_slots[4] = {1, 2, 100.0, 0.0, 6, 10.0f, 100.0};
    lc.pls_loss_amount = 25.0;
    ld.pls_slots[4] = {1, 4, 300.0, 0.0, 2, 20.0f, 300.0};
    ld.pls_loss_amount = 75.0;
    Pools ps(d.cmop);
    ps.add(100.0).pi_loanstatp = &la;
    ps.add(300.0);
    ps.add(100.0).pi_loanstatp = &lc;
    ps.add(300.0).pi_loanstatp = &ld;
    Average avg(d.cmop, ps.v);
    EXPECT_EQ(avg.pclp->pcl_has_loanstat, 1.0);
    const auto *ls = static_cast<const PI_LOANSTAT *>(avg.out.pi_loanstatp);
    ASSERT_NE(ls, nullptr);
    ASSERT_NE(ls, &la);
    EXPECT_DOUBLE_EQ(ls->pls_loss_amount, 100.0);
    const struct {
        int slot, count, value, integer;
        double balance;
        float pct;
    } rows[] = {
        {0, 1, 0, 0, 300.0, 0.0f},
        {1, 1, 1, 2, 100.0, 10.0f},
        {4, 2, 3, 3, 400.0, 17.5f},
        {2, 0, 0, 0, 0.0, 0.0f},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(loanstat_namelist[r.slot]);
        const LOANSTAT_SLOT &e = ls->pls_slots[r.slot];
        EXPECT_EQ(e.lss_set, r.count);
        EXPECT_EQ(e.lss_value, r.value);
        EXPECT_EQ(e.lss_int, r.integer);
        EXPECT_DOUBLE_EQ(e.lss_balance, r.balance);
        EXPECT_DOUBLE_EQ(e.lss_loss_balance, r.balance);
        EXPECT_FLOAT_EQ(e.lss_pct, r.pct);
    }
    // Pools without status records leave the pool without one.
    Pools plain(d.cmop);
    plain.add(1.0);
    plain.add(2.0);
    Average none(d.cmop, plain.v);
    EXPECT_EQ(none.out.pi_loanstatp, nullptr);
    EXPECT_EQ(none.pclp->pcl_lstat_count[0], 2);
}

// ---- Prefunding pools ----

// A prefunding pool (3 months) is summed with remaining term 297 and age
// 13, and is itself left as it was; a pool written with its own three
// prefunding months (a loan of phases) gets them back: 300 and 10.
TEST(ClusterPrefund, MonthsOutWhileSummedAndBackInThePoolWritten)
{
    Deal d;
    Pools ps(d.cmop);
    POOL_INFO &p = ps.add(10.0);
    p.pi_gtpm_type = 4;
    p.pi_wala = p.pi_wala_raw = p.pi_wala_issue = 10;
    ps.serv(p)->cmpiserv_prefund_nmos = 3;
    PCL *pclp = cm_alloc_cluster(d.cmop);
    pclp->pcl_groupno = pclp->pcl_contrib_type = -1;
    cm_cluster_accum(d.cmop, &p, pclp);
    EXPECT_DOUBLE_EQ(pclp->pcl_tot_remterm, 10.0 * 297);
    EXPECT_DOUBLE_EQ(pclp->pcl_tot_wala_raw, 10.0 * 13);
    EXPECT_EQ(p.pi_remterm, 300);
    EXPECT_EQ(p.pi_wala_raw, 10);
    Pools outs(d.cmop);
    POOL_INFO &out = outs.add(1.0);
    outs.serv(out)->cmpiserv_prefund_nmos = 3;
    cm_cluster_waccum(d.cmop, pclp, &out);
    EXPECT_EQ(out.pi_remterm, 300);
    EXPECT_EQ(out.pi_wala_raw, 10);
    EXPECT_EQ(out.pi_wala, 10);
    cm_free_cluster(d.cmop, &pclp);
}

// ---- Student loans ----

// Weights 1 and 3: margins in repayment 2.0 and 3.0 give 2.75, reset
// periods 100 and 200 give 175; accrued interest 10 + 30 and units 1.5 + 2
// are summed; status, flags and index choices are the first servicing
// pool's, the description the first met.
TEST(ClusterStl, BalanceWeightedTermsAndTheFirstPoolsFields)
{
    Deal d(true);
    Pools ps(d.cmop);
    POOL_INFO &a = ps.add(1.0);
    POOL_INFO &b = ps.add(3.0);
    PI_STL *sa = cm_malloc_pistlp(d.cmop, &a);
    PI_STL *sb = cm_malloc_pistlp(d.cmop, &b);
    sa->pistl_margin[STL_REPAY] = 2.0;
    sb->pistl_margin[STL_REPAY] = 3.0;
    sa->pistl_reset_period = 100;
    sb->pistl_reset_period = 200;
    sa->pistl_accruedint = 10.0;
    sb->pistl_accruedint = 30.0;
    sa->pistl_units = 1.5;
    sb->pistl_units = 2.0;
    sa->pistl_ffelp = 1;
    sa->pistl_indextype[STL_REPAY] = 7;
    sb->pistl_indextype[STL_REPAY] = 9;
    const char descr[] = "CONSOLIDATION";
    sb->pistl_descr = static_cast<char *>(norvasys_sizemalloc_exact(sizeof descr, &d.cmop->cmo_sys, nullptr));
    memcpy(sb->pistl_descr, descr, sizeof descr);
    Average avg(d.cmop, ps.v);
    ASSERT_NE(avg.out.pi_servp, nullptr);
    const PI_STL *st = cm_pip_stlp(&avg.out);
    ASSERT_NE(st, nullptr);
    EXPECT_NE(st, sa);
    EXPECT_DOUBLE_EQ(st->pistl_margin[STL_REPAY], 2.75);
    EXPECT_EQ(st->pistl_reset_period, 175);
    EXPECT_DOUBLE_EQ(st->pistl_ratecap[STL_REPAY], 999.0);
    EXPECT_DOUBLE_EQ(st->pistl_accruedint, 40.0);
    EXPECT_DOUBLE_EQ(st->pistl_units, 3.5);
    EXPECT_EQ(st->pistl_units_int, 3);
    EXPECT_EQ(st->pistl_status, STL_REPAY);
    EXPECT_EQ(st->pistl_ffelp, 1);
    EXPECT_EQ(st->pistl_indextype[STL_REPAY], 7);
    ASSERT_NE(st->pistl_descr, nullptr);
    EXPECT_STREQ(st->pistl_descr, "CONSOLIDATION");
    EXPECT_NE(st->pistl_descr, sb->pistl_descr);
}

// Every allocation failure of the sums and the conversion reaches the
// trap with nothing left allocated.
TEST(ClusterContrib, AllocationFailuresLeaveNothing)
{
    Deal d(true);
    XrsGroup xg(d.cmop, 4.0, 5.0);
    testsupport::CountdownAlloc alloc;
    for (long n = 1;; ++n) {
        alloc.fail_at(n);
        double margin = 0, frac = 0;
        const int code = run_trapped(d.cmop, [&] {
            double fa[11] = {0.5, 0.5};
            BOND bond{};
            PI_LOANSTAT ls{};
            ls.pls_slots[1] = {1, 1, 100.0, 0.0, 2, 10.0f, 100.0};
            Pools ps(d.cmop);
            POOL_INFO &a = ps.add(1.0, 1);
            POOL_INFO &b = ps.add(3.0, 1);
            a.pi_xrs_frac = fa;
            a.pi_bondp = &bond;
            b.pi_loanstatp = &ls;
            cm_malloc_pistlp(d.cmop, &a)->pistl_margin[STL_REPAY] = 2.0;
            cm_malloc_pistlp(d.cmop, &b)->pistl_margin[STL_REPAY] = 3.0;
            d.cmop->cmo_has_contrib_types = 0;
            Average avg(d.cmop);
            avg.run(ps.v, 2);
            margin = cm_pip_stlp(&avg.out)->pistl_margin[STL_REPAY];
            frac = avg.out.pi_xrs_frac[0];
        });
        EXPECT_EQ(alloc.outstanding(), 0) << "failing request " << n;
        if (code == 0) {
            EXPECT_DOUBLE_EQ(margin, 2.75);
            EXPECT_DOUBLE_EQ(frac, 0.125); // (1 x 100 x 0.5) / (1 x 100 + 3 x 100)
            break;
        }
        ASSERT_LT(n, 200);
    }
}

} // namespace
