// Weighted-average pools of a deal opened through the interface: a pool
// whose name is too long for its field keeps the name as a heap copy, and
// the group's weighted-average pool built from that one pool needs a copy
// of its own. The balance-weighted figures over a list of member pools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/results/cmodskio.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/clustering/cmoclust_accum.h"
#include "engine/collatrun/cmowavg.h"
#include "engine/collat/cmocollat.h"
#include "engine/dealdb/cmombs_pooldeal.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/runtime/cmo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoutil.h"
#include "tests/support/deal_trap.h"
#include "support/collat_deal.h"
#include "support/countdown_alloc.h"
#include "support/thin_figures.h"
#include "sys/commutil_mem.h"

namespace {

// tests/data/thinlong: the thin deal TEST1 with its one pool named by 21
// characters (one more than the field holds) in its base and update file.
const std::string kDirs = std::string(TEST_DATA_DIR) + "/thinlong/cdi " + TEST_DATA_DIR + "/thinlong/cdu";
const char kLongName[] = "PPPPPPPPPPPPPPPPPPPPP";

struct LongNamed {
    QELMMISC misc{};
    QELM *h = nullptr;
    LongNamed()
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, kDirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~LongNamed()
    {
        qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr), misc.qelmmisc_err_file = nullptr;
    }
    std::string msg() const { return h && h->qelm_cmop ? cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf : ""; }
};

// The deal opens, its weighted-average pool carries the long name in a copy
// of its own, rebuilding the pool leaves the deal's pool named as before,
// and a run pays what the thin deal pays (the pool's name changes no
// figure: tests/data/thin/figures_cpr6_mode1.txt). Releasing the handle
// releases each copy once.
TEST(WavgPools, LongPoolNameIsCopiedIntoTheAveragePool)
{
    LongNamed d;
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    CMO *c = d.h->qelm_cmop;
    const POOL_INFO *pool = c->cmo_mpip;
    ASSERT_NE(pool, nullptr);
    EXPECT_STREQ(cm_longname(pool->pi_pnum), kLongName);
    const POOL_INFO *wavg = c->cmo_wavg_pip;
    ASSERT_NE(wavg, nullptr);
    ASSERT_NE(wavg, pool);
    EXPECT_STREQ(cm_longname(wavg->pi_pnum), kLongName);
    EXPECT_NE(cm_longname(wavg->pi_pnum), cm_longname(pool->pi_pnum)); // not the pool's heap text

    // Building the average pools again releases the old average pool with
    // its copy and leaves the deal's pool whole.
    ASSERT_EQ(run_trapped(c, [&] { cm_make_wavg_pips(c, nullptr, nullptr); }), 0) << d.msg();
    EXPECT_STREQ(cm_longname(c->cmo_mpip->pi_pnum), kLongName);
    ASSERT_NE(c->cmo_wavg_pip, nullptr);
    EXPECT_STREQ(cm_longname(c->cmo_wavg_pip->pi_pnum), kLongName);

    double v[2] = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << d.msg();
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    const testsupport::Expected &a = fig.tr.at("A");
    ASSERT_FALSE(a.interest.empty());
    for (int k = 1; k <= 3; k++) {
        SCOPED_TRACE(k);
        cm_read_tranche_extended(c, 1, c->cmo_first_curper - 1 + k, 0, 1.0);
        EXPECT_NEAR(c->cmo_dskiot[1], a.interest[(size_t)k - 1], 0.01);
        EXPECT_NEAR(c->cmo_dskiot[0], a.principal[(size_t)k - 1], 0.01);
    }
}

} // namespace

namespace {

// A list of hand-built pools of group 0 (factor 1, so the weight is the
// original balance).
struct MemberList {
    CMO *cmop = cmo_allocate_cmop();
    POOL_INFO *head = nullptr;
    POOL_INFO *target = cm_alloc_pip(cmop);
    struct Pool {
        double bal, coupon, fee;
        int32_t remterm, origterm, bv_remterm;
    };
    explicit MemberList(const std::vector<Pool> &v)
    {
        POOL_INFO **tailp = &head;
        for (const Pool &p : v) {
            POOL_INFO *pip = cm_alloc_pip(cmop);
            pip->pi_origbal = p.bal;
            pip->pi_factors[0] = 1.0;
            pip->pi_coupon = p.coupon;
            pip->pi_servfee = p.fee;
            pip->pi_remterm = p.remterm;
            pip->pi_origterm = p.origterm;
            pip->pi_bv_remterm = p.bv_remterm;
            *tailp = pip;
            tailp = &pip->pi_nextp;
        }
    }
    ~MemberList()
    {
        while (head) {
            POOL_INFO *p = head;
            head = p->pi_nextp;
            cm_free_pip(cmop, &p);
        }
        cm_free_pip(cmop, &target);
        cm_free_pi_cmop(nullptr, &cmop);
    }
};

// Mode 0 writes the balance-weighted coupon, fee and remaining term into
// the target's cluster link and leaves the target's own figures alone. By
// hand, balances 1,000 / 2,000 / 3,000: coupon (5 + 12 + 21) / 6 = 6.3333,
// fee (0.25 + 1.0 + 2.25) / 6 = 0.58333, remaining term (100 + 400 + 900)
// / 6 = 233.33 -> 233. A member with a cluster link stands by the link's
// remaining term (120 in place of 300: (100 + 400 + 360) / 6 = 143.33 ->
// 143). A total balance below 0.0005 gives zeros.
TEST(ClusterWavg, MembersGiveTheBalanceWeightedFigures)
{
    const std::vector<MemberList::Pool> three = {
        {1000, 5.0, 0.25, 100, 360, 100}, {2000, 6.0, 0.50, 200, 240, 200}, {3000, 7.0, 0.75, 300, 120, 300}};
    struct Row {
        const char *what;
        std::vector<MemberList::Pool> pools;
        int linked_remterm; /* the last pool's cluster link, -1 none */
        double coupon, fee;
        int remterm;
    } rows[] = {
        {"three pools", three, -1, 38.0 / 6, 3.5 / 6, 233},
        {"the last a cluster pool", three, 120, 38.0 / 6, 3.5 / 6, 143},
        {"no balance to speak of", {{0.0004, 6.0, 0.5, 300, 360, 300}}, -1, 0.0, 0.0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        MemberList m(r.pools);
        if (r.linked_remterm >= 0) {
            POOL_INFO *last = m.head;
            while (last->pi_nextp) last = last->pi_nextp;
            cm_pi_own_clusterp(m.cmop, last)->picl_remterm = r.linked_remterm;
        }
        m.target->pi_coupon = 9.0;
        ASSERT_EQ(run_trapped(m.cmop, [&] { cm_cluster_wavg(m.cmop, nullptr, m.head, m.target, nullptr, 0); }), 0)
            << cm_cmoerrp(m.cmop)->cmoerr_msgbuf;
        ASSERT_NE(m.target->pi_clusterp, nullptr);
        EXPECT_NEAR(m.target->pi_clusterp->picl_coupon, r.coupon, 1e-12);
        EXPECT_NEAR(m.target->pi_clusterp->picl_servfee, r.fee, 1e-12);
        EXPECT_EQ(m.target->pi_clusterp->picl_remterm, r.remterm);
        EXPECT_EQ(m.target->pi_coupon, 9.0);
    }
}

// Mode 1 with a group: the group keeps the target's coupon and fee from
// before the call, the target takes the averages, and the group's pool the
// averaged original term ((360 + 480 + 360) / 6 = 200) and bond-value
// remaining term ((100 + 400 + 900) / 6 -> 233).
TEST(ClusterWavg, GroupKeepsTheTargetsFiguresAndItsPoolTheAveragedTerms)
{
    MemberList m({{1000, 5.0, 0.25, 100, 360, 100}, {2000, 6.0, 0.50, 200, 240, 200}, {3000, 7.0, 0.75, 300, 120, 300}});
    GROUP g{};
    g.group_wavg_pip = m.target;
    m.target->pi_coupon = 6.2;
    m.target->pi_servfee = 0.6;
    ASSERT_EQ(run_trapped(m.cmop, [&] { cm_cluster_wavg(m.cmop, &g, m.head, m.target, nullptr, 1); }), 0)
        << cm_cmoerrp(m.cmop)->cmoerr_msgbuf;
    EXPECT_EQ(g.group_wavg_coupon, 6.2);
    EXPECT_EQ(g.group_wavg_servfee, 0.6);
    EXPECT_NEAR(m.target->pi_coupon, 38.0 / 6, 1e-12);
    EXPECT_NEAR(m.target->pi_servfee, 3.5 / 6, 1e-12);
    EXPECT_EQ(m.target->pi_origterm, 200);
    EXPECT_EQ(m.target->pi_bv_remterm, 233);
    EXPECT_EQ(m.target->pi_clusterp, nullptr);
}

// A hand-built child deal with four tranches: ordinary A, wholly notional
// IO, kind-2 K2 and the interest-only strip X; its weighted-average pool
// (origterm 300, bond-value remaining term 280) stands behind them all.
struct ChildDeal {
    CMO *childp = cmo_allocate_cmop();
    TRANCHE trs[4]{};
    POOL_INFO *wavg = cm_alloc_pip(childp);
    ChildDeal()
    {
        const char *names[] = {"A", "IO", "K2", "X"};
        for (int i = 0; i < 4; i++) {
            snprintf(trs[i].t_name, sizeof trs[i].t_name, "%s", names[i]);
            trs[i].t_trancheno = (int16_t)(i + 1);
            trs[i].t_next = i < 3 ? &trs[i + 1] : nullptr;
        }
        trs[1].t_notional_type = TRANCHE_NOTIONAL_ALL;
        trs[2].t_kind = 2;
        trs[3].t_xrs_kind = -2;
        childp->cmo_first_trp = &trs[0];
        childp->cmo_ntranches = 4;
        wavg->pi_origterm = 300;
        wavg->pi_bv_remterm = 280;
        childp->cmo_wavg_pip = wavg;
    }
    ~ChildDeal()
    {
        childp->cmo_first_trp = nullptr;
        childp->cmo_ntranches = 0;
        childp->cmo_wavg_pip = nullptr;
        cm_free_pip(childp, &wavg);
        cm_free_pi_cmop(nullptr, &childp);
    }
};

// Backs the pool by the child's tranche (nullptr: the placeholder link).
void back_by(POOL_INFO *pip, CMO *childp, const char *trname)
{
    if (!childp) {
        pip->pi_cmop = (CMO *)(void *)pip->pi_pnum;
        return;
    }
    pip->pi_cmop = childp;
    snprintf(pip->pi_type, sizeof pip->pi_type, "%s", trname);
}

void unlink_children(POOL_INFO *head)
{
    for (POOL_INFO *p = head; p; p = p->pi_nextp) p->pi_cmop = nullptr;
}

// Interest-only backing: kind 2, wholly notional or the interest-only
// strip; a plain pool, the placeholder link, an ordinary tranche and a
// name the child does not have are not.
TEST(ClusterWavg, UnderlyingAssetIsInterestOnly)
{
    ChildDeal child;
    MemberList m({{1000, 5.0, 0.25, 100, 360, 100}});
    struct Row {
        const char *what;
        bool linked, marker;
        const char *trname;
        int io;
    } rows[] = {
        {"plain pool", false, false, nullptr, 0},   {"placeholder link", true, true, nullptr, 0},
        {"ordinary tranche", true, false, "A", 0},  {"wholly notional", true, false, "IO", 1},
        {"kind 2", true, false, "K2", 1},           {"interest-only strip", true, false, "X", 1},
        {"unknown tranche", true, false, "NONE", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        m.head->pi_cmop = nullptr;
        if (r.linked) back_by(m.head, r.marker ? nullptr : child.childp, r.trname);
        int io = -1;
        ASSERT_EQ(run_trapped(m.cmop, [&] { io = cm_underlying_asset_is_io(m.cmop, m.head); }), 0)
            << cm_cmoerrp(m.cmop)->cmoerr_msgbuf;
        EXPECT_EQ(io, r.io);
    }
    unlink_children(m.head);
}

// Child-backed members count with the terms of the child tranche's
// weighted-average pool, and, with the groups' records given, an
// interest-only backed member is left out of a group that carries
// principal. By hand, balances 1,000 plain (5.0, 0.25, origterm 360,
// bond-value 100) and 3,000 backed by the child (7.0, 0.75):
//   origterm (360,000 + 3,000 x 300) / 4,000 = 315, bond-value
//   (100,000 + 3,000 x 280) / 4,000 = 235, coupon 26 / 4 = 6.5;
//   no pool behind the child: (360,000 + 0) / 4,000 = 90 and 25;
//   IO member left out: the plain pool's own 5.0, 0.25, 360, 100.
TEST(ClusterWavg, ChildBackedMembersTakeTheChildsTerms)
{
    ChildDeal child;
    struct Row {
        const char *what;
        const char *trname;
        bool child_has_pool, table, has_prin;
        double coupon, fee;
        int origterm, bv_remterm;
    } rows[] = {
        {"ordinary tranche", "A", true, false, false, 6.5, 2.5 / 4, 315, 235},
        {"no pool behind the child", "A", false, false, false, 6.5, 2.5 / 4, 90, 25},
        {"interest-only, no records", "IO", true, false, false, 6.5, 2.5 / 4, 315, 235},
        {"interest-only, group without principal", "IO", true, true, false, 6.5, 2.5 / 4, 315, 235},
        {"interest-only, group with principal", "IO", true, true, true, 5.0, 0.25, 360, 100},
        {"ordinary, group with principal", "A", true, true, true, 6.5, 2.5 / 4, 315, 235},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        MemberList m({{1000, 5.0, 0.25, 100, 360, 100}, {3000, 7.0, 0.75, 300, 999, 999}});
        back_by(m.head->pi_nextp, child.childp, r.trname);
        child.childp->cmo_wavg_pip = r.child_has_pool ? child.wavg : nullptr;
        GROUP g{};
        g.group_wavg_pip = m.target;
        PCL rec{};
        rec.pcl_has_prin = r.has_prin ? 1 : 0;
        PCL *table[1] = {&rec};
        ASSERT_EQ(run_trapped(m.cmop,
                              [&] { cm_cluster_wavg(m.cmop, &g, m.head, m.target, r.table ? table : nullptr, 1); }),
                  0)
            << cm_cmoerrp(m.cmop)->cmoerr_msgbuf;
        EXPECT_NEAR(m.target->pi_coupon, r.coupon, 1e-12);
        EXPECT_NEAR(m.target->pi_servfee, r.fee, 1e-12);
        EXPECT_EQ(m.target->pi_origterm, r.origterm);
        EXPECT_EQ(m.target->pi_bv_remterm, r.bv_remterm);
        unlink_children(m.head);
    }
}

} // namespace

namespace {

// A combined group (3, of groups 1 and 2) takes the pools of its member
// groups into its weighted-average pool: 1,000,000 at 5.0 and 3,000,000 at
// 7.0, both with fee 0.5, give 4,000,000 at (5 + 21) / 4 = 6.5; each
// member group keeps its own pool's figures.
TEST(WavgPools, CombinedGroupTakesItsMembersPools)
{
    testsupport::CollatDeal d;
    int16_t members[2] = {1, 2};
    ASSERT_EQ(d.deal.trapped([&] {
        cm_setup_group(d.c, 1);
        cm_setup_group(d.c, 2);
        GROUP *g3 = cm_setup_group(d.c, 3);
        g3->group_members = members;
        g3->group_nmembers = 2;
    }), 0) << d.deal.msg();
    d.add({"P1", 5.0, 1.0, 1000000.0, 0.5, 360, 360, 0})->pi_groupno = 1;
    d.add({"P2", 7.0, 1.0, 3000000.0, 0.5, 360, 360, 0})->pi_groupno = 2;
    ASSERT_EQ(d.deal.trapped([&] { cm_make_wavg_pips(d.c, nullptr, nullptr); }), 0) << d.deal.msg();
    struct Row {
        int group;
        double bal, coupon;
    } rows[] = {{0, 4000000.0, 6.5}, {1, 1000000.0, 5.0}, {2, 3000000.0, 7.0}, {3, 4000000.0, 6.5}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.group);
        const POOL_INFO *w = d.c->cmo_vgroupp[r.group]->group_wavg_pip;
        ASSERT_NE(w, nullptr);
        EXPECT_NEAR(cm_pip_balance(w), r.bal, 1e-6);
        EXPECT_NEAR(w->pi_coupon, r.coupon, 1e-12);
        EXPECT_NEAR(d.c->cmo_vgroupp[r.group]->group_wavg_coupon, r.coupon, 1e-12);
    }
    d.c->cmo_vgroupp[3]->group_members = nullptr;
    d.c->cmo_vgroupp[3]->group_nmembers = 0;
}

// Every failed allocation on the way leaves each group its old pool and
// the deal its own, with nothing outstanding; the group's stated CPR
// history goes into its new pool.
TEST(WavgPools, AllocationFailuresLeaveTheOldPools)
{
    testsupport::CollatDeal d;
    d.add({"P1", 5.0, 1.0, 1000000.0, 0.5, 360, 360, 0});
    d.add({"P2", 7.0, 1.0, 3000000.0, 0.5, 300, 360, 60});
    ASSERT_EQ(d.deal.trapped([&] { cm_make_wavg_pips(d.c, nullptr, nullptr); }), 0) << d.deal.msg();
    float cpr[6] = {1, 2, 3, 4, 5, 6};
    d.g0()->group_cpr = cpr;
    bool done = false;
    for (long n = 1; n < 200 && !done; ++n) {
        POOL_INFO *old = d.g0()->group_wavg_pip;
        ASSERT_EQ(d.c->cmo_wavg_pip, old);
        testsupport::CountdownAlloc alloc;
        alloc.fail_at(n);
        if (d.deal.trapped([&] { cm_make_wavg_pips(d.c, nullptr, nullptr); }) == 0) {
            done = true;
            break;
        }
        EXPECT_EQ(alloc.outstanding(), 0) << "failing request " << n;
        EXPECT_EQ(d.g0()->group_wavg_pip, old) << "failing request " << n;
        EXPECT_EQ(d.c->cmo_wavg_pip, old) << "failing request " << n;
        EXPECT_EQ(d.c->cmo_making_wavg_pips, 0);
    }
    EXPECT_TRUE(done);
    const POOL_INFO *w = d.c->cmo_wavg_pip;
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(cm_pip_balance(w), 4000000.0, 1e-6);
    for (int i = 0; i < 6; i++) EXPECT_EQ(w->pi_prephist_cpr[i], cpr[i]);
    d.g0()->group_cpr = nullptr;
}

} // namespace

namespace {

// Group 1, a real group with two excess-servicing bands at 4.0 and 5.0
// (the strip rate is the last band's), and, when asked, group 3: a WAC-IO
// pseudo group made of group 1 in a deal with bands.
struct StripDeal {
    testsupport::CollatDeal d;
    XRS bands[2]{};
    XRS *vbands[2] = {&bands[0], &bands[1]};
    int16_t members[1] = {1};
    double fracs[2][11]{};
    GROUP *g1 = nullptr, *g3 = nullptr;

    explicit StripDeal(bool wacio_group = false)
    {
        bands[0].xrs_xrsno = 1;
        bands[0].xrs_rate = 4.0;
        bands[1].xrs_xrsno = 2;
        bands[1].xrs_rate = 5.0;
        EXPECT_EQ(d.deal.trapped([&] {
            g1 = cm_setup_group(d.c, 1);
            if (wacio_group) g3 = cm_setup_group(d.c, 3);
        }), 0) << d.deal.msg();
        g1->group_v_xrsp = vbands;
        g1->group_n_xrs = 2;
        if (g3) {
            g3->group_is_pseudo = GROUP_PSEUDO_XRS_IO;
            g3->group_members = members;
            g3->group_nmembers = 1;
            d.c->cmo_xrs_flags |= 0x1;
        }
    }
    // A pool of group 1 with its band fractions (none: nullptr).
    POOL_INFO *add(const char *name, double bal, double coupon, const double *frac)
    {
        POOL_INFO *p = d.add({name, coupon, 1.0, bal, 0.5, 360, 360, 0});
        p->pi_groupno = 1;
        if (frac) {
            p->pi_xrs_frac = (double *)norvasys_sizemalloc_exact(11 * sizeof(double), &d.c->cmo_sys, nullptr);
            memcpy(p->pi_xrs_frac, frac, 11 * sizeof(double));
        }
        return p;
    }
    ~StripDeal()
    {
        g1->group_v_xrsp = nullptr;
        g1->group_n_xrs = 0;
        if (g3) {
            g3->group_members = nullptr;
            g3->group_nmembers = 0;
        }
    }
};

// The band rates of a real group, kept on its pool's cluster link
// (none: all 0).
const double *band_rates(const GROUP *gp)
{
    static const double none[11] = {};
    const POOL_INFO *w = gp->group_wavg_pip;
    return w && w->pi_clusterp ? w->pi_clusterp->picl_xrs_wac : none;
}

// The band sums of a real group, by hand: P1 1,000,000 at net 5.5, gross
// 6.0, fractions 0.25 / 0.75; P2 3,000,000 at net 6.0, gross 6.5,
// fractions 0.5 / 0.5.
//   band 1: balance 250,000 + 1,500,000 = 1,750,000, rate (1,500,000 +
//           9,750,000) / 1,750,000 = 6.4285714;
//   band 2: 750,000 + 1,500,000 = 2,250,000, (4,500,000 + 9,750,000) /
//           2,250,000 = 6.3333333.
// WAC-IO above the strip rate 5.0: notionals 1,000,000 x 0.5 = 500,000 and
// 3,000,000 x 1.0 = 3,000,000, total 3,500,000, rate (3,000,000 +
// 19,500,000) / 3,500,000 = 6.4285714. The same fractions 0.25 / 0.75 at one
// gross rate 6.0 give 6.0 for both bands (notional 4,000,000 x 0.5).
TEST(WavgPools, StripSumsOfARealGroupWithBands)
{
    const double f1[11] = {0.25, 0.75}, f2[11] = {0.5, 0.5};
    struct Row {
        const char *what;
        const double *frac2;
        double coupon2;
        double band1, band2, notional, wacio;
    } rows[] = {
        {"two pools", f2, 6.0, 11.25e6 / 1.75e6, 14.25e6 / 2.25e6, 3.5e6, 22.5e6 / 3.5e6},
        {"one gross rate", f1, 5.5, 6.0, 6.0, 2e6, 6.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        StripDeal s;
        s.add("P1", 1e6, 5.5, f1);
        s.add("P2", 3e6, r.coupon2, r.frac2);
        ASSERT_EQ(s.d.deal.trapped([&] { cm_make_wavg_pips(s.d.c, nullptr, nullptr); }), 0) << s.d.deal.msg();
        EXPECT_NEAR(band_rates(s.g1)[0], r.band1, 1e-9);
        EXPECT_NEAR(band_rates(s.g1)[1], r.band2, 1e-9);
        EXPECT_NEAR(s.g1->group_wacio_notional, r.notional, 1e-6);
        EXPECT_NEAR(s.g1->group_wacio_coupon, r.wacio, 1e-9);
    }
}

// A band no pool has keeps the rate the group's pool had: P1 first at
// gross 6.0 in both bands, then at gross 7.0 in band 1 only.
TEST(WavgPools, BandWithoutBalanceKeepsItsRate)
{
    const double f1[11] = {0.25, 0.75};
    StripDeal s;
    POOL_INFO *p = s.add("P1", 1e6, 5.5, f1);
    ASSERT_EQ(s.d.deal.trapped([&] { cm_make_wavg_pips(s.d.c, nullptr, nullptr); }), 0) << s.d.deal.msg();
    EXPECT_NEAR(band_rates(s.g1)[1], 6.0, 1e-12);
    p->pi_coupon = 6.5;
    p->pi_xrs_frac[0] = 1.0;
    p->pi_xrs_frac[1] = 0.0;
    ASSERT_EQ(s.d.deal.trapped([&] { cm_make_wavg_pips(s.d.c, nullptr, nullptr); }), 0) << s.d.deal.msg();
    EXPECT_NEAR(band_rates(s.g1)[0], 7.0, 1e-12);
    EXPECT_NEAR(band_rates(s.g1)[1], 6.0, 1e-12);
}

// A pool of a group with bands that has no band fractions is reported at
// error-checking level 1 and above; below, it adds nothing to the band
// sums (band 1 then stands on P1 alone: 6.0).
TEST(WavgPools, PoolWithoutBandFractionsIsReported)
{
    const double f1[11] = {0.25, 0.75};
    for (int level : {0, 1}) {
        SCOPED_TRACE(level);
        StripDeal s;
        s.add("P1", 1e6, 5.5, f1);
        s.add("P2", 3e6, 6.0, nullptr);
        cm_cmoerrp(s.d.c)->cmoerr_errchk_level = level;
        const int rc = s.d.deal.trapped([&] { cm_make_wavg_pips(s.d.c, nullptr, nullptr); });
        if (level == 1) {
            EXPECT_NE(rc, 0);
            EXPECT_NE(s.d.deal.msg().find("CM_ACCUM_XRS_WAC: pi_xrs_frac not allocated"), std::string::npos)
                << s.d.deal.msg();
            continue;
        }
        ASSERT_EQ(rc, 0) << s.d.deal.msg();
        EXPECT_NEAR(band_rates(s.g1)[0], 6.0, 1e-12);
        EXPECT_NEAR(band_rates(s.g1)[1], 6.0, 1e-12);
    }
}

// A WAC-IO pseudo group made of group 1 takes group 1's pools (4,000,000)
// without principal, with group 1's WAC-IO rate as coupon (6.4285714, as
// above) and no servicing fee.
TEST(WavgPools, WacioGroupTakesItsConstituentsStrip)
{
    const double f1[11] = {0.25, 0.75}, f2[11] = {0.5, 0.5};
    StripDeal s(true);
    s.add("P1", 1e6, 5.5, f1);
    s.add("P2", 3e6, 6.0, f2);
    ASSERT_EQ(s.d.deal.trapped([&] { cm_make_wavg_pips(s.d.c, nullptr, nullptr); }), 0) << s.d.deal.msg();
    const POOL_INFO *w = s.g3->group_wavg_pip;
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(cm_pip_balance(w), 4e6, 1e-6);
    EXPECT_NEAR(w->pi_coupon, 22.5e6 / 3.5e6, 1e-9);
    EXPECT_EQ(w->pi_servfee, 0.0);
    EXPECT_EQ(w->pi_pct_princ, 0.0);
    EXPECT_NEAR(s.g3->group_wacio_coupon, 22.5e6 / 3.5e6, 1e-9);
    EXPECT_NEAR(s.g3->group_wacio_notional, 3.5e6, 1e-6);
    ASSERT_NE(w->pi_clusterp, nullptr);
    EXPECT_EQ(w->pi_clusterp->picl_no_prin, 1);
}

// A deal read for group 1 only leaves group 2's pool out of its own pool;
// group 2 keeps its pool all the same.
TEST(WavgPools, PartialGroupsLeaveTheOthersOutOfTheDealsPool)
{
    testsupport::CollatDeal d;
    ASSERT_EQ(d.deal.trapped([&] {
        cm_setup_group(d.c, 1);
        cm_setup_group(d.c, 2);
    }), 0) << d.deal.msg();
    d.add({"P1", 5.0, 1.0, 1000000.0, 0.5, 360, 360, 0})->pi_groupno = 1;
    d.add({"P2", 7.0, 1.0, 3000000.0, 0.5, 360, 360, 0})->pi_groupno = 2;
    int16_t list[1] = {1};
    d.c->cmo_dealpart_status = 1;
    d.c->cmo_dealpart_vgroupnos = list;
    d.c->cmo_n_dealpart_groups = 1;
    ASSERT_EQ(d.deal.trapped([&] { cm_make_wavg_pips(d.c, nullptr, nullptr); }), 0) << d.deal.msg();
    EXPECT_NEAR(cm_pip_balance(d.c->cmo_wavg_pip), 1000000.0, 1e-6);
    EXPECT_NEAR(d.c->cmo_wavg_pip->pi_coupon, 5.0, 1e-12);
    EXPECT_NEAR(cm_pip_balance(d.c->cmo_vgroupp[2]->group_wavg_pip), 3000000.0, 1e-6);
    d.c->cmo_dealpart_vgroupnos = nullptr;
    d.c->cmo_n_dealpart_groups = 0;
    d.c->cmo_dealpart_status = 0;
}

} // namespace

namespace {

// An agency pool deal (kind 2) with a factor history of 13 months (entry k
// k months back) and one pool 4 months past issue. The deal's own pool
// gets CPR and PSA histories: the 1- and 3-month entries from the factors
// 1 and 3 months back, the 6-, 9- and 12-month entries the since-issue
// rate (entry 5). A factor of exactly 1.0 is no history (99999) unless the
// deal is an FHL# deal numbered with a digit.
struct AgencyDeal {
    testsupport::CollatDeal d;
    std::string name;
    char *saved_name = d.c->cmo_dealname;
    explicit AgencyDeal(const char *dealname, double f3)
        : name(dealname)
    {
        d.add({"P1", 6.0, 0.97, 1000000.0, 0.5, 356, 360, 4});
        d.c->cmo_mbspool_kind = 2;
        d.c->cmo_dealname = name.data();
        MBSPOOL_DEAL *st = nullptr;
        EXPECT_EQ(d.deal.trapped([&] { st = cm_mbspool_state(d.c); }), 0) << d.deal.msg();
        st->mbsd_n_hist = 13;
        st->mbsd_factors = (double *)malloc(13 * sizeof(double));
        for (int k = 0; k < 13; k++) st->mbsd_factors[k] = 0.97 + 0.0075 * k;
        st->mbsd_factors[3] = f3;
    }
    ~AgencyDeal() { d.c->cmo_dealname = saved_name; }
};

TEST(WavgPools, AgencyDealHistoriesFromTheFactorHistory)
{
    struct Row {
        const char *dealname;
        double f3;
        bool three_month_known;
    } rows[] = {
        {"FNM#123456", 0.9925, true},
        {"FNM#123456", 1.0, false},
        {"FHL#123456", 1.0, true},
        {"FHL#A23456", 1.0, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.dealname) + " " + std::to_string(r.f3));
        AgencyDeal a(r.dealname, r.f3);
        ASSERT_EQ(a.d.deal.trapped([&] { cm_make_wavg_pips(a.d.c, nullptr, nullptr); }), 0) << a.d.deal.msg();
        const POOL_INFO *w = a.d.c->cmo_wavg_pip;
        ASSERT_NE(w, nullptr);
        for (const float *h : {w->pi_prephist_cpr, w->pi_prephist_psa}) {
            EXPECT_NE(h[5], 99999.0f);
            EXPECT_NE(h[0], 99999.0f);
            EXPECT_EQ(h[1] != 99999.0f, r.three_month_known);
            for (int i = 2; i < 5; i++) EXPECT_EQ(h[i], h[5]) << i;
        }
        // Paid faster than scheduled over the month: a positive speed.
        EXPECT_GT(w->pi_prephist_cpr[0], 0.0f);
    }
}

// The deal's factor history is only lent to the pool-data connection that
// the computation opens: a failed allocation inside the computation (the
// scratch calculator block it makes) leaves the deal its history, its old
// pool and nothing outstanding. The connection's own requests come first;
// running out of memory there ends the process, by the pool-data layer's
// rule, so the failures start after them.
TEST(WavgPools, AgencyHistoryFailuresKeepTheDealsFactors)
{
    AgencyDeal a("FNM#123456", 0.9925);
    CMO *c = a.d.c;
    ASSERT_EQ(a.d.deal.trapped([&] { cm_make_wavg_pips(c, nullptr, nullptr); }), 0) << a.d.deal.msg();
    auto fresh_scratch = [&] {
        if (c->cmo_temp_mbp) cmoth_free_mbp(c, &c->cmo_temp_mbp);
    };
    // Requests before the computation, of the connection, and in all.
    long before = 0, conn = 0, all = 0;
    {
        c->cmo_mbspool_kind = 0;
        testsupport::CountdownAlloc alloc;
        ASSERT_EQ(a.d.deal.trapped([&] { cm_make_wavg_pips(c, nullptr, nullptr); }), 0) << a.d.deal.msg();
        before = alloc.requests();
        c->cmo_mbspool_kind = 2;
    }
    {
        testsupport::CountdownAlloc alloc;
        MPL *m = pool_init_conn(nullptr);
        conn = alloc.requests();
        pool_fini_conn(&m);
    }
    {
        fresh_scratch();
        testsupport::CountdownAlloc alloc;
        ASSERT_EQ(a.d.deal.trapped([&] { cm_make_wavg_pips(c, nullptr, nullptr); }), 0) << a.d.deal.msg();
        all = alloc.requests();
    }
    ASSERT_GT(all, before + conn);
    MBSPOOL_DEAL *st = c->cmo_mbspoolp;
    const double *factors = st->mbsd_factors;
    for (long n = before + conn + 1; n <= all; ++n) {
        POOL_INFO *old = a.d.g0()->group_wavg_pip;
        fresh_scratch();
        testsupport::CountdownAlloc alloc;
        alloc.fail_at(n);
        if (a.d.deal.trapped([&] { cm_make_wavg_pips(c, nullptr, nullptr); }) == 0) continue;
        EXPECT_EQ(alloc.outstanding(), 0) << "failing request " << n;
        EXPECT_EQ(a.d.g0()->group_wavg_pip, old) << "failing request " << n;
        EXPECT_EQ(c->cmo_making_wavg_pips, 0);
        ASSERT_EQ(st->mbsd_factors, factors);
        EXPECT_EQ(st->mbsd_factors[3], 0.9925);
    }
    // The history still serves.
    ASSERT_EQ(a.d.deal.trapped([&] { cm_make_wavg_pips(c, nullptr, nullptr); }), 0) << a.d.deal.msg();
    EXPECT_NE(c->cmo_wavg_pip->pi_prephist_cpr[1], 99999.0f);
}

} // namespace
