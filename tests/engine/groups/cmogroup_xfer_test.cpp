// The transfer of a pool's periods into its groups: a ground group other
// than 0, subset groups entering and leaving, an XRS strip group and a WAC-IO
// pseudo group (and a strip's weight under the run's interest reduction),
// negative amortisation, the target list's limit, period 0 at loading, the paid-down
// period in both modes, and group 0 collecting two ground groups against both
// pools moved straight into it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/calc/cmbs_plain.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmocpy.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"
#include "sys/commutil_mem.h"
#include "support/countdown_alloc.h"
#include "support/group_deal.h"

namespace {

using testsupport::GroupDeal;
using testsupport::kM;

// A pool block paying `princ` a period (60 % of it scheduled) for n
// periods from `bal` at the net coupon `net` and servicing `serv`.
struct Pool {
    CMO *c;
    POOL_INFO pi{};
    MB *mb = nullptr;
    Pool(GroupDeal &d, const char *name, int groupno, double bal, double princ, int n, double net, double serv) : c(d.c)
    {
        snprintf(pi.pi_pnum, sizeof pi.pi_pnum, "%s", name);
        pi.pi_groupno = groupno;
        pi.pi_coupon = net;
        pi.pi_servfee = serv;
        pi.pi_remterm = n;
        EXPECT_EQ(d.deal.trapped([&] { mb = cmomb_alloc_realloc(c, nullptr, 1, 0); }), 0) << d.deal.msg();
        mb->mb_net_coupon = net;
        mb->mb_serv_fee = serv;
        mb->mb_vbalance[0] = bal;
        for (int p = 1; p <= n; p++) {
            const double begin = mb->mb_vbalance[p - 1];
            mb->mb_vbalance[p] = begin - princ;
            mb->mb_vprincipal[p] = princ;
            mb->mb_vschedprincipal[p] = 0.6 * princ;
            mb->mb_vinterest[p] = begin * net / 1200.0;
            mb->mb_vcashflow[p] = princ + mb->mb_vinterest[p];
        }
    }
    ~Pool()
    {
        cm_free_pi_subset_groups(c, &pi);
        cmo_mb_free(c, mb, 0);
    }
};

// A membership record of the given (group, code) entries; slot 0 holds the
// period last evaluated (65535: none).
struct Membership {
    std::vector<uint16_t> groupnos{65535};
    std::vector<unsigned char> codes{0};
    PI_SUBSET_GROUPS rec{};
    Membership(std::initializer_list<std::pair<int, int>> entries)
    {
        for (auto [g, code] : entries) groupnos.push_back((uint16_t)g), codes.push_back((unsigned char)code);
        rec.psg_n = (int16_t)(groupnos.size() - 1);
        rec.psg_groupnos = groupnos.data();
        rec.psg_flags = codes.data();
    }
};

constexpr double kI3 = 800000.0 * 5.5 / 1200.0; // the pool's interest of period 3

TEST(PoolToGroups, AGroundGroupOtherThanZero)
{
    GroupDeal d;
    Pool pool(d, "P1", 2, 1000000.0, 100000.0, 10, 5.5, 0.5);
    ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll(d.c, 10, &pool.pi, pool.mb, nullptr, 0, 0, 10); }), 0)
        << d.deal.msg();
    const GROUP &g = d.g[2];
    EXPECT_EQ(g.group_mb.mb_vbalance[3], 700000.0);
    EXPECT_DOUBLE_EQ(g.group_vnetint[3], kI3);
    EXPECT_DOUBLE_EQ(g.group_vservcash[3], 800000.0 * 0.5 / 1200.0);
    // Period 0 takes the starting balance as its beginning balance.
    EXPECT_DOUBLE_EQ(g.group_vnetint[0], 1000000.0 * 5.5 / 1200.0);
    EXPECT_EQ(g.group_last_per, 10);
    EXPECT_EQ(g.group_paid_down_collatper, 10);
    EXPECT_EQ(g.group_paiddown_per, 10);
    EXPECT_EQ(d.g[0].group_mb.mb_vbalance[3], 0.0); // the other groups are left alone
}

// A pool's balloon extension of period 3 (25,000) flowing into a group
// whose block has no balloon-extension vector yet: the block makes one.
// Into a scenario copy of the groups, as a class present-value run's side
// run collects, the vector is the copy's and goes with it; into the group
// itself, it goes with the group. Nothing is left over, nothing released
// twice.
TEST(PoolToGroups, BalloonExtensionsMakeTheVectorOfTheBlockTheyReach)
{
    testsupport::CountdownAlloc alloc;
    const long before = alloc.outstanding();
    {
        GroupDeal d;
        Pool pool(d, "P1", 2, 1000000.0, 100000.0, 10, 5.5, 0.5);
        ASSERT_EQ(d.deal.trapped([&] { cm_provide_vect(d.c, &pool.mb->mb_vballoonext, 0, pool.mb->mb_nper); }), 0);
        pool.mb->mb_vballoonext[3] = 25000.0;
        GROUP **copy = nullptr;
        ASSERT_EQ(d.deal.trapped([&] { copy = cmogroup_scen_cpyalloc(d.c); }), 0) << d.deal.msg();
        ASSERT_NE(copy, nullptr);
        d.c->cmo_vgroupp = copy;
        EXPECT_EQ(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 3, &pool.pi, pool.mb, pool.mb, copy[2], 1, 0, 0); }),
                  0)
            << d.deal.msg();
        d.c->cmo_vgroupp = d.vg;
        ASSERT_NE(copy[2]->group_mb.mb_vballoonext, nullptr);
        EXPECT_EQ(copy[2]->group_mb.mb_vballoonext[3], 25000.0);
        EXPECT_EQ(d.g[2].group_mb.mb_vballoonext, nullptr); // the group's own block is not reached
        cmogroup_scen_free(d.c, copy);
        norvasys_free(copy, 0, &d.c->cmo_sys, nullptr);
        EXPECT_EQ(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 3, &pool.pi, pool.mb, pool.mb, &d.g[2], 1, 0, 0); }),
                  0)
            << d.deal.msg();
        ASSERT_NE(d.g[2].group_mb.mb_vballoonext, nullptr);
        EXPECT_EQ(d.g[2].group_mb.mb_vballoonext[3], 25000.0);
        cm_release_vect(d.c, &pool.mb->mb_vballoonext); // the test's own
    }
    EXPECT_EQ(alloc.outstanding(), before);
}

// Group 1 holds the pool; it enters subset group 2 and leaves subset group
// 3 at period 3, and is out of group 0's subset list entry.
TEST(PoolToGroups, EnteringBringsBalancesLeavingBringsFlows)
{
    GroupDeal d;
    d.c->cmo_n_subset_groups = 3;
    Pool pool(d, "P1", 1, 1000000.0, 100000.0, 10, 5.5, 0.5);
    Membership m{{2, 3}, {3, 2}, {0, 0}};
    pool.pi.pi_subset_groups = &m.rec;
    ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 3, &pool.pi, pool.mb, pool.mb, &d.g[1], 1, 0, 0); }), 0)
        << d.deal.msg();
    pool.pi.pi_subset_groups = nullptr;
    struct Row {
        int g;
        double bal, princ, interest, netint;
    } rows[] = {
        {1, 700000.0, 100000.0, kI3, kI3},
        {2, 700000.0, 0.0, 0.0, 0.0},  // enters: the balance only
        {3, 0.0, 100000.0, kI3, kI3},  // leaves: the flows only
        {0, 0.0, 0.0, 0.0, 0.0},       // out
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.g);
        const GROUP &g = d.g[r.g];
        EXPECT_DOUBLE_EQ(g.group_mb.mb_vbalance[3], r.bal);
        EXPECT_DOUBLE_EQ(g.group_mb.mb_vprincipal[3], r.princ);
        EXPECT_DOUBLE_EQ(g.group_mb.mb_vinterest[3], r.interest);
        EXPECT_DOUBLE_EQ(g.group_vnetint[3], r.netint);
    }
    EXPECT_EQ(m.groupnos[0], 3); // evaluated for period 3
}

// Strip 1 of group 1 at 5.0 holds 0.75 of the pool's coupon of 5.5 (XRS
// pseudo group 2); the WAC-IO pseudo group 3 strips at 5.0 too.
TEST(PoolToGroups, StripAndWacIoWeights)
{
    GroupDeal d;
    d.c->cmo_n_subset_groups = 2;
    Pool pool(d, "P1", 1, 1000000.0, 100000.0, 10, 5.5, 0.5);
    double frac[11] = {0.75, 0.25};
    pool.pi.pi_xrs_frac = frac;
    XRS strip{}, io{};
    strip.xrs_xrsno = 1, strip.xrs_rate = 5.0;
    io.xrs_xrsno = -1, io.xrs_rate = 5.0;
    XRS *strips[] = {&strip}, *ios[] = {&io};
    d.g[2].group_is_pseudo = GROUP_PSEUDO_XRS, d.g[2].group_v_xrsp = strips, d.g[2].group_n_xrs = 1;
    d.g[3].group_is_pseudo = GROUP_PSEUDO_XRS_IO, d.g[3].group_v_xrsp = ios, d.g[3].group_n_xrs = 1;
    Membership m{{2, 1}, {3, 1}};
    pool.pi.pi_subset_groups = &m.rec;
    ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 3, &pool.pi, pool.mb, pool.mb, &d.g[1], 1, 0, 0); }), 0)
        << d.deal.msg();
    pool.pi.pi_subset_groups = nullptr;
    // Strip: f = 0.75, m = 5.0 / 5.5; interest 0.75 x 800,000 x 5.0 / 1200 =
    // 2,500; cash flow 0.75 x (100,000 + 800,000 x 5.0 / 1200) = 77,500.
    const GROUP &s = d.g[2];
    EXPECT_DOUBLE_EQ(s.group_mb.mb_vprincipal[3], 75000.0);
    EXPECT_NEAR(s.group_mb.mb_vinterest[3], 2500.0, 1e-9);
    EXPECT_NEAR(s.group_mb.mb_vcashflow[3], 77500.0, 1e-9);
    EXPECT_DOUBLE_EQ(s.group_mb.mb_vbalance[3], 525000.0);
    // WAC-IO: f = 0, m = 0.5 / 5.5 (interest 800,000 x 0.5 / 1200), the
    // balance at w = 0.5 / 5.0; no principal, no cash flow.
    const GROUP &w = d.g[3];
    EXPECT_NEAR(w.group_mb.mb_vinterest[3], 800000.0 * 0.5 / 1200.0, 1e-9);
    EXPECT_NEAR(w.group_mb.mb_vbalance[3], 70000.0, 1e-9);
    EXPECT_NEAR(w.group_vbondvals[3], 70000.0, 1e-9);
    EXPECT_EQ(w.group_mb.mb_vprincipal[3], 0.0);
    EXPECT_EQ(w.group_mb.mb_vcashflow[3], 0.0);
    EXPECT_EQ(pool.mb->mb_xrs_frac, nullptr); // the period's shares are released
    for (int g = 2; g <= 3; g++) d.g[g].group_v_xrsp = nullptr, d.g[g].group_n_xrs = 0;
}

// A strip at the own group's strip rate 6.0 over a pool at 5.5 with the
// whole share (1.0): weighted on the pool's coupon it takes 6.0 / 5.5 of
// the interest, 800,000 x 6.0 / 1200 = 4,000; when the run's interest
// reduction cuts the coupon, the strip is weighted on the strip base
// coupon instead and takes no more than the interest, 800,000 x 5.5 / 1200.
TEST(PoolToGroups, StripWeightsUnderTheRunsInterestReduction)
{
    for (const int nrate : {-1, 0, 1}) { // -1: the deal has no handle, so no assumptions
        SCOPED_TRACE(nrate);
        GroupDeal d;
        d.c->cmo_n_subset_groups = 2;
        QELM *q = nrate >= 0 ? static_cast<QELM *>(calloc(1, sizeof(QELM))) : nullptr;
        double cut[2] = {0, 1.0};
        if (q) {
            q->qelm_cfassum.cfa_int_reduce_nrate = nrate;
            q->qelm_cfassum.cfa_int_reduce_vrate = cut;
            d.c->cmo_assoc_qelmp = q;
        }
        Pool pool(d, "P1", 1, 1000000.0, 100000.0, 10, 5.5, 0.5);
        double frac[11] = {1.0};
        pool.pi.pi_xrs_frac = frac;
        XRS own{}, strip{};
        own.xrs_xrsno = 1, own.xrs_rate = 6.0;
        strip.xrs_xrsno = 1, strip.xrs_rate = 6.0;
        XRS *owns[] = {&own}, *strips[] = {&strip};
        d.g[1].group_v_xrsp = owns, d.g[1].group_n_xrs = 1;
        d.g[2].group_is_pseudo = GROUP_PSEUDO_XRS, d.g[2].group_v_xrsp = strips, d.g[2].group_n_xrs = 1;
        Membership m{{2, 1}};
        pool.pi.pi_subset_groups = &m.rec;
        ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 3, &pool.pi, pool.mb, pool.mb, &d.g[1], 1, 0, 0); }),
                  0)
            << d.deal.msg();
        pool.pi.pi_subset_groups = nullptr;
        EXPECT_NEAR(d.g[2].group_mb.mb_vinterest[3], nrate == 1 ? kI3 : 4000.0, 1e-9);
        for (int g = 1; g <= 2; g++) d.g[g].group_v_xrsp = nullptr, d.g[g].group_n_xrs = 0;
        if (q) {
            d.c->cmo_assoc_qelmp = nullptr;
            free(q);
        }
    }
}

// A loan-level deal: the pool's amounts of period 3 reach the weighted sums
// of group 1's two strips by their shares 0.75 and 0.25, and the interest to
// the due date reaches the group. Period 3: balance 800,000 -> 700,000,
// principal 100,000 (60,000 scheduled), losses 30,000, recoveries 10,000.
TEST(PoolToGroups, LoanLevelStripSumsAndDueDateInterest)
{
    GroupDeal d;
    d.c->cmo_loan_adj_on = 1;
    d.c->cmo_adj_coupon = 1;
    Pool pool(d, "P1", 1, 1000000.0, 100000.0, 10, 5.5, 0.5);
    ASSERT_TRUE(pool.mb->mb_vlossprincipal && pool.mb->mb_vrecovprincipal);
    pool.mb->mb_vlossprincipal[3] = 30000.0;
    pool.mb->mb_vrecovprincipal[3] = 10000.0;
    XRS strips[2]{};
    XRS *v[2] = {&strips[0], &strips[1]};
    std::vector<std::vector<double>> sums(34, std::vector<double>(kM + 21, 0.0));
    for (int j = 0; j < 2; j++) {
        strips[j].xrs_xrsno = j + 1;
        strips[j].xrs_nvals = kM + 21;
        for (int k = 0; k < 17; k++) strips[j].xrs_vwtsum[k] = sums[j * 17 + k].data();
    }
    d.g[1].group_v_xrsp = v, d.g[1].group_n_xrs = 2;
    double frac[11] = {0.75, 0.25};
    pool.pi.pi_xrs_frac = frac;
    ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 3, &pool.pi, pool.mb, pool.mb, &d.g[1], 1, 0, 0); }), 0)
        << d.deal.msg();
    struct Row {
        int kind;
        double strip1, strip2;
    } rows[] = {
        {0, 45000.0, 15000.0},   // scheduled: x 60,000
        {1, 22500.0, 7500.0},    // prepaid: x (100,000 - 60,000 - 10,000)
        {2, 75000.0, 25000.0},   // principal
        {3, 22500.0, 7500.0},    // liquidated: x 30,000
        {4, 7500.0, 2500.0},     // recovered: x 10,000
        {5, 15000.0, 5000.0},    // net loss: x 20,000
        {6, 600000.0, 200000.0}, // balance at the start: x 800,000
        {7, 525000.0, 175000.0}, // at the end: x 700,000
        {11, 10000.0, 7500.0},   // priority recoveries: never above the pool's 10,000
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind);
        EXPECT_DOUBLE_EQ(strips[0].xrs_vwtsum[r.kind][3], r.strip1);
        EXPECT_DOUBLE_EQ(strips[1].xrs_vwtsum[r.kind][3], r.strip2);
        EXPECT_EQ(strips[0].xrs_vwtsum[r.kind][2], 0.0);
    }
    // Interest to the due date: 800,000 x 5.5 / 1200.
    EXPECT_NEAR(d.g[1].group_vnetint_mtgdue[3], 3666.6666666667, 1e-6);
    // A strip of share 0 is left alone.
    frac[1] = 0.0;
    ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 4, &pool.pi, pool.mb, pool.mb, &d.g[1], 1, 0, 0); }), 0);
    EXPECT_EQ(strips[1].xrs_vwtsum[2][4], 0.0);
    EXPECT_DOUBLE_EQ(strips[0].xrs_vwtsum[2][4], 75000.0);
    // Without shares the strip sums are skipped: silently at check level 0,
    // with the graded message from level 1.
    pool.pi.pi_xrs_frac = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 5, &pool.pi, pool.mb, pool.mb, &d.g[1], 1, 0, 0); }), 0);
    EXPECT_EQ(strips[0].xrs_vwtsum[2][5], 0.0);
    cm_cmoerrp(d.c)->cmoerr_errchk_level = 1;
    EXPECT_NE(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 5, &pool.pi, pool.mb, pool.mb, &d.g[1], 1, 0, 0); }), 0);
    EXPECT_EQ(d.deal.msg(), "CM_GROUP_1PER_XRS_FRAC: pi_xrs_frac not allocated");
    // A strip whose sums are missing is an internal error, not a write.
    cm_cmoerrp(d.c)->cmoerr_errchk_level = 0;
    pool.pi.pi_xrs_frac = frac;
    strips[0].xrs_vwtsum[4] = nullptr;
    EXPECT_NE(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 6, &pool.pi, pool.mb, pool.mb, &d.g[1], 1, 0, 0); }), 0);
    EXPECT_EQ(d.deal.msg(), "Internal error: groupp->group_v_xrsp [ith_xrs]->xrs_vwtsum[ 4 ]");
    for (XRS &x : strips)
        for (double *&w : x.xrs_vwtsum) w = nullptr;
    d.g[1].group_v_xrsp = nullptr, d.g[1].group_n_xrs = 0;
}

// A loan-level deal's interest shortfalls reach the groups' shortfall
// records: in the prepayment mode the period's prepayments lose the
// interest from the prepayment day to the month's end (30 - day days at the
// net coupon); a child deal's shortfall, carried in the pool's first
// forborne-liquidation vector, joins the own group's interest and opens the
// range of periods whose records the child shortfalls own, clearing each
// period as the range first reaches it.
struct ShortfallRecords {
    GroupDeal &d;
    GROUP_INTSHORT recs[4]{};
    explicit ShortfallRecords(GroupDeal &deal) : d(deal)
    {
        for (int k = 0; k < 4; k++) recs[k].gis_kind = k, d.g[1].group_intshort[k] = &recs[k];
    }
    ~ShortfallRecords()
    {
        for (GROUP_INTSHORT &r : recs)
            if (r.gis_vshort) norvasys_free(r.gis_vshort, (int64_t)r.gis_nvshort * (int64_t)sizeof(double), &d.c->cmo_sys, nullptr);
        for (auto &isp : d.g[1].group_intshort) isp = nullptr;
    }
    double at(int k, int p) const { return recs[k].gis_vshort ? recs[k].gis_vshort[p] : 0.0; }
};

TEST(PoolToGroups, LoanLevelInterestShortfalls)
{
    // Period 3 of the pool: principal 100,000, 60,000 of it scheduled, 10,000
    // recovered; net coupon 5.5.
    const struct Row {
        int day;
        int no_prepay;
        double shortfall;
    } rows[] = {
        {15, 0, 30000.0 * 15 * 5.5 / 36000},
        {29, 0, 30000.0 * 1 * 5.5 / 36000},
        {30, 0, 0.0},
        {45, 0, 0.0},
        {0, 0, 0.0},
        {15, 1, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.day);
        GroupDeal d;
        d.c->cmo_loan_adj_on = 1;
        d.c->cmo_intshort_mode = 1;
        d.c->cmo_prepay_day = r.day;
        d.c->cmo_no_prepay_intshort = (unsigned char)r.no_prepay;
        ShortfallRecords sr(d);
        Pool pool(d, "P1", 1, 1000000.0, 100000.0, 10, 5.5, 0.5);
        pool.mb->mb_vrecovprincipal[3] = 10000.0;
        ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 3, &pool.pi, pool.mb, pool.mb, &d.g[1], 1, 0, 0); }),
                  0)
            << d.deal.msg();
        EXPECT_NEAR(sr.at(0, 3), r.shortfall, 1e-9);
        for (int k = 1; k < 4; k++) EXPECT_EQ(sr.at(k, 3), 0.0);
        // Added with the accumulating transfer, replaced without it.
        ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 3, &pool.pi, pool.mb, pool.mb, &d.g[1], 1, 0, 0); }),
                  0);
        EXPECT_NEAR(sr.at(0, 3), 2 * r.shortfall, 1e-9);
        ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 3, &pool.pi, pool.mb, pool.mb, &d.g[1], 0, 0, 0); }),
                  0);
        EXPECT_NEAR(sr.at(0, 3), r.shortfall, 1e-9);
    }
    {
        SCOPED_TRACE("a child deal's shortfall");
        GroupDeal d;
        d.c->cmo_loan_adj_on = 1;
        d.c->cmo_child_intshort = 1;
        ShortfallRecords sr(d);
        Pool pool(d, "P1", 1, 1000000.0, 100000.0, 10, 5.5, 0.5);
        int child = 0;
        pool.pi.pi_child_qelmp = &child;
        ASSERT_TRUE(pool.mb->mb_vforb_liq_a);
        pool.mb->mb_vforb_liq_a[3] = 12.5;
        pool.mb->mb_vforb_liq_a[5] = 7.25;
        sr.recs[0].gis_period_amounts[0] = 99.0;
        ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 3, &pool.pi, pool.mb, pool.mb, &d.g[1], 1, 0, 0); }),
                  0)
            << d.deal.msg();
        EXPECT_EQ(d.c->cmo_intshort_mode, 2);
        EXPECT_EQ(d.c->cmo_intshort_first, 3);
        EXPECT_EQ(d.c->cmo_intshort_last, 3);
        EXPECT_EQ(sr.recs[0].gis_period_amounts[0], 0.0) << "the first child shortfall clears the current amounts";
        EXPECT_DOUBLE_EQ(sr.at(0, 3), 12.5);
        // The own group's interest before the shortfall: the pool's interest plus it.
        EXPECT_NEAR(d.g[1].group_mb.mb_vinterest[3], kI3 + 12.5, 1e-9);
        // Period 4 (no shortfall) is outside the range: its record is left alone.
        sr.recs[0].gis_vshort[4] = 3.0;
        sr.recs[0].gis_vshort[5] = 4.0;
        ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 4, &pool.pi, pool.mb, pool.mb, &d.g[1], 1, 0, 0); }),
                  0);
        EXPECT_EQ(sr.at(0, 4), 3.0);
        // Period 5 widens the range: periods 4 and 5 are cleared first.
        ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 5, &pool.pi, pool.mb, pool.mb, &d.g[1], 1, 0, 0); }),
                  0);
        EXPECT_EQ(d.c->cmo_intshort_last, 5);
        EXPECT_EQ(sr.at(0, 4), 0.0);
        EXPECT_DOUBLE_EQ(sr.at(0, 5), 7.25);
        // A pool without a child deal brings no shortfall, in range or not.
        pool.pi.pi_child_qelmp = nullptr;
        ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 5, &pool.pi, pool.mb, pool.mb, &d.g[1], 1, 0, 0); }),
                  0);
        EXPECT_DOUBLE_EQ(sr.at(0, 5), 7.25);
    }
}

// An HMBS participation group takes the loan's participation balance only,
// from the deal's LOANVAL #var; a deal without the variable adds nothing.
TEST(PoolToGroups, HmbsGroupWithoutTheVariableGetsNothing)
{
    GroupDeal d;
    d.c->cmo_n_subset_groups = 1;
    Pool pool(d, "P1", 1, 1000000.0, 100000.0, 10, 5.5, 0.5);
    d.g[2].group_is_pseudo = GROUP_PSEUDO_HMBS;
    Membership m{{2, 1}};
    pool.pi.pi_subset_groups = &m.rec;
    ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 3, &pool.pi, pool.mb, pool.mb, &d.g[1], 1, 0, 0); }), 0)
        << d.deal.msg();
    pool.pi.pi_subset_groups = nullptr;
    EXPECT_EQ(d.g[2].group_mb.mb_vbalance[3], 0.0);
    EXPECT_EQ(d.g[2].group_mb.mb_vprincipal[3], 0.0);
    EXPECT_EQ(d.g[2].group_mb.mb_vinterest[3], 0.0);
    EXPECT_EQ(d.g[1].group_mb.mb_vbalance[3], 700000.0);
}

TEST(PoolToGroups, NegativeAmortisation)
{
    GroupDeal d;
    d.c->cmo_negam_check = 1;
    Pool pool(d, "P1", 1, 1000000.0, 100000.0, 10, 5.5, 0.5);
    pool.mb->mb_vschedprincipal[3] = -100.0;
    ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 3, &pool.pi, pool.mb, pool.mb, &d.g[1], 1, 0, 0); }), 0);
    EXPECT_DOUBLE_EQ(d.g[1].group_vnegam[3], 100.0);
    EXPECT_DOUBLE_EQ(d.g[1].group_mb.mb_vschedprincipal[3], 0.0); // raised by the same amount

    // A group that does not expect it: an error at level 12, nothing below.
    d.g[2].group_negam_treatment = 2;
    d.deal.set_level(11);
    ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 3, &pool.pi, pool.mb, pool.mb, &d.g[2], 1, 0, 0); }), 0);
    EXPECT_EQ(d.g[2].group_vnegam[3], 0.0);
    d.deal.set_level(12);
    EXPECT_NE(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 3, &pool.pi, pool.mb, pool.mb, &d.g[2], 1, 0, 0); }), 0);
    EXPECT_EQ(d.deal.msg(), "group 2 does not expect negam, but loan P1 has negam of 100.00");
}

// Pools moved whole into their own group: the plain transfer of a pool in
// its group alone and the period-by-period transfer give the same bits in
// every vector of the group, with pools that need the general transfer
// (negative amortisation reported, a balloon vector the group must be
// given) among plain ones, an ARM pool, per-period rates and the next
// period's interest; and again with the life-cap, remaining-term and
// excess-interest sums over a pass-through rate between the pools' coupons.
TEST(PoolToGroups, PlainTransferGivesTheGeneralTransfersBits)
{
    struct Run {
        std::vector<std::vector<double>> vects;
    };
    const auto run = [](bool plain, uint32_t need) {
        cmbs_set_plain_paths(plain);
        GroupDeal d;
        d.c->cmo_negam_check = 1;
        d.c->cmo_lang_version = 6;
        d.c->cmo_arm_sums = 1;
        d.c->cmo_sum_prepay_penalty = 1;
        d.c->cmo_coll_need_bits = need;
        if (need != 0x8u) {
            EXPECT_EQ(d.deal.trapped([&] { cm_setup_group_vects(d.c, &d.g[1]); }), 0) << d.deal.msg();
            d.g[1].group_has_pass_thru_rate = 1;
            d.g[1].group_pass_thru_rate = 5.0;
        }
        d.g[1].group_cf_reinv_type = 1;
        Pool a(d, "P1", 1, 1000000.0, 100000.0, 10, 5.5, 0.5);
        Pool b(d, "P2", 1, 500000.0, 40000.0, 12, 6.125, 0.375);
        b.mb->mb_vschedprincipal[4] = -250.0; // reported: the general transfer
        Pool e(d, "P3", 1, 300000.0, 25000.0, 12, 4.75, 0.25);
        PI_ARM arm{};
        arm.arm_indexno = 3;
        arm.arm_margin = 2.25;
        arm.arm_life_cap = 11.0;
        e.pi.pi_armp = &arm;
        e.pi.pi_reinv_days = 17;
        e.mb->mb_rate_vects = 1;
        double *cpn = nullptr;
        EXPECT_EQ(d.deal.trapped([&] { cm_provide_vect(d.c, &cpn, 0, e.mb->mb_nper); }), 0);
        for (int p = 0; p <= 12; p++) cpn[p] = 4.75 + 0.01 * p;
        e.mb->mb_vcoupon = cpn;
        Pool f(d, "P4", 1, 750000.0, 60000.0, 9, 5.0, 0.5);
        EXPECT_EQ(d.deal.trapped([&] {
            cm_pool_to_coll(d.c, 10, &a.pi, a.mb, nullptr, 0, 0, 10);
            cm_pool_to_coll(d.c, 12, &b.pi, b.mb, nullptr, 1, 0, 12);
            cm_pool_to_coll(d.c, 12, &e.pi, e.mb, nullptr, 1, 0, 11);
            cm_pool_to_coll(d.c, 9, &f.pi, f.mb, nullptr, 1, 0, 9);
        }),
                  0)
            << d.deal.msg();
        e.mb->mb_vcoupon = nullptr;
        cm_release_vect(d.c, &cpn);
        e.pi.pi_armp = nullptr;
        const GROUP &g = d.g[1];
        const MB &m = g.group_mb;
        Run r;
        for (const double *v : {m.mb_vbalance, m.mb_vprincipal, m.mb_vinterest, m.mb_vcashflow, m.mb_vschedprincipal,
                                m.mb_voptimalinterest, m.mb_vperf_balance, m.mb_vlossprincipal, g.group_vnetint,
                                g.group_vnetint_alt, g.group_vservcash, g.group_varm_margin, g.group_vnegam,
                                g.group_vreinv_days, g.group_vbondvals, g.group_varm_bals, g.group_varm_servfee,
                                g.group_vnetlifecap, g.group_vremterm, g.group_vxrsio_int, g.group_vxrsio_int_unmod})
            r.vects.push_back(v ? std::vector<double>(v, v + 14) : std::vector<double>{});
        EXPECT_EQ(g.group_last_per, 12);
        EXPECT_DOUBLE_EQ(g.group_vnegam[4], 250.0);
        if (need != 0x8u) {
            EXPECT_NE(g.group_vxrsio_int_unmod, nullptr);
        }
        return r;
    };
    for (const uint32_t need : {0x8u, 0x8u | 0x1u | 0x2u | 0x100u | 0x80u}) {
        SCOPED_TRACE(need);
        const Run general = run(false, need), plain = run(true, need);
        cmbs_set_plain_paths(true);
        ASSERT_EQ(general.vects.size(), plain.vects.size());
        for (size_t i = 0; i < general.vects.size(); i++) {
            SCOPED_TRACE(i);
            ASSERT_EQ(general.vects[i].size(), plain.vects[i].size());
            for (size_t p = 0; p < general.vects[i].size(); p++)
                EXPECT_EQ(std::memcmp(&general.vects[i][p], &plain.vects[i][p], sizeof(double)), 0)
                    << "period " << p << ": " << general.vects[i][p] << " against " << plain.vects[i][p];
        }
        // The pools' own figures reach the group: period 1 of the balance.
        EXPECT_DOUBLE_EQ(plain.vects[0][1], 900000.0 + 460000.0 + 275000.0 + 690000.0);
    }
}

// A loan-level deal's pools moved whole into their own group: the
// performing balance summed from the loans' own, the forbearance,
// deferred-balance and accrued-unpaid sums, a pool with a prepayment
// penalty (whose strip shares need the general transfer) between plain
// ones: the same bits as the period-by-period transfer.
TEST(PoolToGroups, LoanLevelPlainTransferGivesTheGeneralTransfersBits)
{
    const auto run = [](bool plain) {
        cmbs_set_plain_paths(plain);
        GroupDeal d;
        d.c->cmo_loan_adj_on = 1;
        d.c->cmo_sum_prepay_penalty = 1;
        MB &gm = d.g[1].group_mb;
        std::vector<double **> extra = {&gm.mb_vperf_balance, &gm.mb_vforb_liq_b, &gm.mb_vdeferint_bal,
                                        &gm.mb_vaccrued_unpaid};
        std::vector<double **> group_made;
        for (double **v : extra)
            if (!*v) {
                EXPECT_EQ(d.deal.trapped([&] { cm_provide_vect(d.c, v, 0, gm.mb_nper); }), 0);
                group_made.push_back(v);
            }
        std::vector<std::vector<double>> out;
        {
            Pool a(d, "L1", 1, 1000000.0, 100000.0, 10, 5.5, 0.5);
            Pool b(d, "L2", 1, 500000.0, 40000.0, 12, 6.125, 0.375);
            Pool e(d, "L3", 1, 300000.0, 25000.0, 11, 4.75, 0.25);
            std::vector<double *> made;
            int k = 0;
            for (Pool *q : {&a, &b, &e}) {
                k++;
                int j = 0;
                for (double **v : {&q->mb->mb_vperf_balance, &q->mb->mb_vforb_liq_b, &q->mb->mb_vdeferint_bal,
                                   &q->mb->mb_vaccrued_unpaid}) {
                    j++;
                    if (!*v) {
                        EXPECT_EQ(d.deal.trapped([&] { cm_provide_vect(d.c, v, 0, q->mb->mb_nper); }), 0);
                        made.push_back(*v);
                    }
                    for (int p = 0; p <= 12; p++) (*v)[p] = 0.1 * k * (p + 1) * (j == 1 ? 900.0 : j);
                }
            }
            b.mb->mb_vprepaypenalty[3] = 125.0; // the general transfer
            EXPECT_EQ(d.deal.trapped([&] {
                cm_pool_to_coll(d.c, 10, &a.pi, a.mb, nullptr, 0, 0, 10);
                cm_pool_to_coll(d.c, 12, &b.pi, b.mb, nullptr, 1, 0, 12);
                cm_pool_to_coll(d.c, 11, &e.pi, e.mb, nullptr, 1, 0, 12);
            }),
                      0)
                << d.deal.msg();
            for (const double *v : {gm.mb_vbalance, gm.mb_vperf_balance, gm.mb_vforb_liq_b, gm.mb_vdeferint_bal,
                                    gm.mb_vaccrued_unpaid, gm.mb_vprepaypenalty, gm.mb_vinterest, gm.mb_vprincipal,
                                    d.g[1].group_vnetint, d.g[1].group_vbondvals})
                out.push_back(v ? std::vector<double>(v, v + 14) : std::vector<double>{});
            for (Pool *q : {&a, &b, &e})
                for (double **v : {&q->mb->mb_vperf_balance, &q->mb->mb_vforb_liq_b, &q->mb->mb_vdeferint_bal,
                                   &q->mb->mb_vaccrued_unpaid})
                    if (std::find(made.begin(), made.end(), *v) != made.end()) cm_release_vect(d.c, v);
        }
        for (double **v : group_made) cm_release_vect(d.c, v);
        return out;
    };
    const auto general = run(false), plain = run(true);
    cmbs_set_plain_paths(true);
    ASSERT_EQ(general.size(), plain.size());
    for (size_t i = 0; i < general.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(general[i].size(), plain[i].size());
        EXPECT_EQ(std::memcmp(general[i].data(), plain[i].data(), general[i].size() * sizeof(double)), 0);
    }
    // The loans' performing balances are summed, not the group's balance copied.
    ASSERT_FALSE(plain[1].empty());
    EXPECT_DOUBLE_EQ(plain[1][2], 0.1 * 3 * 900.0 + 0.2 * 3 * 900.0 + 0.3 * 3 * 900.0);
}

// Period 0 handed to the groups at loading: the pools' period 0 moved by
// cm_pool_to_coll_per0 and by the period-by-period transfer give the same
// bits in every vector of the group, with a pool whose negative
// amortisation is reported, a notional pool, an ARM pool with its index and
// life cap, and the life-cap, remaining-term and excess-interest sums over
// a pass-through rate.
TEST(PoolToGroups, PeriodZeroAtLoadingGivesTheGeneralTransfersBits)
{
    const auto run = [](bool per0, uint32_t need) {
        GroupDeal d;
        d.c->cmo_negam_check = 1;
        d.c->cmo_lang_version = 6;
        d.c->cmo_arm_sums = 1;
        d.c->cmo_coll_need_bits = need;
        if (need != 0x8u) {
            EXPECT_EQ(d.deal.trapped([&] { cm_setup_group_vects(d.c, &d.g[1]); }), 0) << d.deal.msg();
            d.g[1].group_has_pass_thru_rate = 1;
            d.g[1].group_pass_thru_rate = 5.0;
        }
        d.g[1].group_cf_reinv_type = 2;
        Pool a(d, "P1", 1, 1000000.0, 100000.0, 10, 5.5, 0.5);
        Pool b(d, "P2", 1, 500000.0, 40000.0, 12, 6.125, 0.375);
        Pool e(d, "P3", 1, 300000.0, 25000.0, 12, 4.75, 0.25);
        Pool n(d, "P4", 1, 750000.0, 60000.0, 9, 5.0, 0.5);
        for (Pool *p : {&a, &b, &e, &n}) {
            p->mb->mb_vprincipal[0] = 1250.0 + p->mb->mb_vbalance[0] * 1e-4;
            p->mb->mb_vschedprincipal[0] = 0.25 * p->mb->mb_vprincipal[0];
            p->mb->mb_vinterest[0] = p->mb->mb_vbalance[0] * p->mb->mb_net_coupon / 1200.0;
            p->mb->mb_vcashflow[0] = p->mb->mb_vprincipal[0] + p->mb->mb_vinterest[0];
            p->pi.pi_reinv_days = 11;
        }
        b.mb->mb_vschedprincipal[0] = -250.0; // reported: the general transfer
        PI_ARM arm{};
        arm.arm_indexno = 3;
        arm.arm_margin = 2.25;
        arm.arm_life_cap = 11.0;
        e.pi.pi_armp = &arm;
        EXPECT_EQ(d.deal.trapped([&] {
            cm_provide_vect(d.c, &n.mb->mb_vnotional, 0, n.mb->mb_nper);
            cm_provide_vect(d.c, &d.g[1].group_mb.mb_vnotional, 0, d.g[1].group_mb.mb_nper);
            if (!d.g[1].group_mb.mb_vperf_balance)
                cm_provide_vect(d.c, &d.g[1].group_mb.mb_vperf_balance, 0, d.g[1].group_mb.mb_nper);
        }),
                  0);
        n.mb->mb_vnotional[0] = 0.8 * n.mb->mb_vbalance[0];
        d.g[1].group_interest_only = 1;
        EXPECT_EQ(d.deal.trapped([&] {
            for (Pool *p : {&a, &b, &e, &n}) {
                if (per0) cm_pool_to_coll_per0(d.c, &p->pi, p->mb, &d.g[1]);
                else cm_pool_to_coll_1per(d.c, 0, &p->pi, p->mb, p->mb, &d.g[1], 1, 0, 0);
            }
        }),
                  0)
            << d.deal.msg();
        e.pi.pi_armp = nullptr;
        const GROUP &g = d.g[1];
        const MB &m = g.group_mb;
        std::vector<double> r;
        for (const double *v : {m.mb_vbalance, m.mb_vprincipal, m.mb_vinterest, m.mb_vcashflow, m.mb_vschedprincipal,
                                m.mb_voptimalinterest, m.mb_vperf_balance, m.mb_vnotional, g.group_vnetint,
                                g.group_vnetint_alt, g.group_vservcash, g.group_varm_margin, g.group_vnegam,
                                g.group_vreinv_days, g.group_vbondvals, g.group_varm_bals, g.group_varm_servfee,
                                g.group_vnetlifecap, g.group_vremterm, g.group_vxrsio_int, g.group_vxrsio_int_unmod})
            r.push_back(v ? v[0] : -1.0);
        EXPECT_EQ(r[12], 250.0); // the negative amortisation reported
        cm_release_vect(d.c, &n.mb->mb_vnotional);
        return r;
    };
    for (const uint32_t need : {0x8u, 0x8u | 0x1u | 0x2u | 0x100u | 0x80u}) {
        SCOPED_TRACE(need);
        const std::vector<double> general = run(false, need), per0 = run(true, need);
        ASSERT_EQ(general.size(), per0.size());
        for (size_t i = 0; i < general.size(); i++)
            EXPECT_EQ(std::memcmp(&general[i], &per0[i], sizeof(double)), 0)
                << "vector " << i << ": " << general[i] << " against " << per0[i];
        // The pools' balances reach the group; its performing balance is
        // the notional of an interest-only group.
        EXPECT_EQ(per0[0], 1000000.0 + 500000.0 + 300000.0 + 750000.0);
        EXPECT_EQ(per0[6], 0.8 * 750000.0);
    }
}

TEST(PoolToGroups, RefusesMoreTargetsThanTheListHolds)
{
    GroupDeal d;
    d.c->cmo_n_subset_groups = 1;
    Pool pool(d, "P1", 1, 1000000.0, 100000.0, 10, 5.5, 0.5);
    Membership m{{2, 1}};
    for (int i = 0; i < 256; i++) m.groupnos.push_back(2), m.codes.push_back(1);
    m.rec.psg_groupnos = m.groupnos.data(), m.rec.psg_flags = m.codes.data();
    m.rec.psg_n = 255; // the own group and 255 others: the list is full
    pool.pi.pi_subset_groups = &m.rec;
    ASSERT_EQ(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 3, &pool.pi, pool.mb, pool.mb, &d.g[1], 1, 0, 0); }), 0)
        << d.deal.msg();
    EXPECT_DOUBLE_EQ(d.g[2].group_mb.mb_vprincipal[3], 255 * 100000.0);
    m.rec.psg_n = 256;
    EXPECT_NE(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 4, &pool.pi, pool.mb, pool.mb, &d.g[1], 1, 0, 0); }), 0);
    EXPECT_EQ(d.deal.msg(), "Pool P1 belongs to more than 255 subset and strip groups at collateral period 4");
    pool.pi.pi_subset_groups = nullptr;
}

TEST(PoolToGroups, BadCalls)
{
    GroupDeal d;
    Pool pool(d, "P1", 1, 1000000.0, 100000.0, 10, 5.5, 0.5);
    EXPECT_NE(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, 3, &pool.pi, nullptr, nullptr, &d.g[1], 1, 0, 0); }), 0);
    EXPECT_EQ(d.deal.msg(), "Internal error: the pool's calculator block is missing in cm_pool_to_coll_1per");
    EXPECT_NE(d.deal.trapped([&] { cm_pool_to_coll_1per(d.c, kM + 20, &pool.pi, pool.mb, pool.mb, &d.g[1], 1, 0, 0); }),
              0);
    EXPECT_EQ(d.deal.msg(), "Collateral period 500 of pool P1 lies past the vectors of group 1");
    pool.pi.pi_groupno = 9;
    EXPECT_NE(d.deal.trapped([&] { cm_pool_to_coll(d.c, 10, &pool.pi, pool.mb, nullptr, 1, 0, 10); }), 0);
    EXPECT_EQ(d.deal.msg(), "can't find GROUP# 9 ");
}

// The search from period 10 back to the paid-down period, and the one-period
// mode, on balances and cash flows set by hand.
TEST(PaidDownPeriod, SearchAndOnePeriodModes)
{
    struct Row {
        const char *name;
        int last_bal, last_cf; // last period with a balance, with a cash flow
        int expect;
    } rows[] = {
        {"paid down at 7 with its last cash flow at 7", 6, 7, 7},
        {"last cash flow at 6, no balance from 6 on", 5, 6, 6},
        {"a balance left at 10", 10, 10, 10},
        {"the balance gone at 8, no cash flow after 4", 7, 4, 8},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        GroupDeal d;
        GROUP &g = d.g[1];
        for (int p = 0; p <= 10; p++) {
            g.group_mb.mb_vbalance[p] = p <= r.last_bal ? 1000.0 : 0.0;
            g.group_mb.mb_vcashflow[p] = p >= 1 && p <= r.last_cf ? 50.0 : 0.0;
        }
        cm_update_group_paid_down_collatper_for_tranches(d.c, &g, 10, 0);
        EXPECT_EQ(g.group_paid_down_collatper, r.expect);
        EXPECT_EQ(g.group_paiddown_per, r.expect);
    }
    GroupDeal d;
    GROUP &g = d.g[1];
    g.group_last_per = 9;
    g.group_paid_down_collatper = 8;
    g.group_paid_down_recheck = 1;
    cm_update_group_paid_down_collatper_for_tranches(d.c, &g, 5, 1); // before it: only the recheck clears
    EXPECT_EQ(g.group_paid_down_collatper, 8);
    EXPECT_EQ(g.group_paid_down_recheck, 0);
    g.group_mb.mb_vbalance[8] = 10.0;
    cm_update_group_paid_down_collatper_for_tranches(d.c, &g, 8, 1); // a balance left: the next period
    EXPECT_EQ(g.group_paid_down_collatper, 9);
    g.group_mb.mb_vbalance[9] = 10.0;
    cm_update_group_paid_down_collatper_for_tranches(d.c, &g, 9, 1); // never past the last period
    EXPECT_EQ(g.group_paid_down_collatper, 9);
}

// Group 0 collecting ground groups 1 and 2 against both pools moved
// straight into group 0.
TEST(PoolToGroups, CollectingGroundGroupsEqualsMovingThePoolsIntoTheParent)
{
    GroupDeal tree, flat;
    tree.g[0].group_nmembers = 2;
    Pool a(tree, "P1", 1, 1000000.0, 100000.0, 10, 5.5, 0.5), b(tree, "P2", 2, 400000.0, 20000.0, 20, 6.5, 0.25);
    Pool a0(flat, "P1", 0, 1000000.0, 100000.0, 10, 5.5, 0.5), b0(flat, "P2", 0, 400000.0, 20000.0, 20, 6.5, 0.25);
    ASSERT_EQ(tree.deal.trapped([&] {
        cm_pool_to_coll(tree.c, 10, &a.pi, a.mb, nullptr, 0, 0, 10);
        cm_pool_to_coll(tree.c, 20, &b.pi, b.mb, nullptr, 0, 0, 20);
        cm_refresh_group_tree(tree.c, 1, kM + 1, 0, nullptr, nullptr);
    }), 0) << tree.deal.msg();
    ASSERT_EQ(flat.deal.trapped([&] {
        cm_pool_to_coll(flat.c, 10, &a0.pi, a0.mb, nullptr, 0, 0, 10);
        cm_pool_to_coll(flat.c, 20, &b0.pi, b0.mb, nullptr, 1, 0, 20);
    }), 0) << flat.deal.msg();
    using V = double *MB::*;
    using GV = double *GROUP::*;
    const V mbv[] = {&MB::mb_vbalance, &MB::mb_vprincipal, &MB::mb_vinterest, &MB::mb_vcashflow, &MB::mb_vschedprincipal};
    const GV gv[] = {&GROUP::group_vnetint, &GROUP::group_vservcash, &GROUP::group_vbondvals};
    for (int p = 0; p <= 21; p++) {
        SCOPED_TRACE(p);
        for (V v : mbv) EXPECT_DOUBLE_EQ((tree.g[0].group_mb.*v)[p], (flat.g[0].group_mb.*v)[p]);
        for (GV v : gv) EXPECT_DOUBLE_EQ((tree.g[0].*v)[p], (flat.g[0].*v)[p]);
    }
    EXPECT_EQ(tree.g[0].group_last_per, flat.g[0].group_last_per);
    EXPECT_EQ(tree.g[0].group_paiddown_per, 20);
    EXPECT_EQ(flat.g[0].group_paiddown_per, 20);
}

// Skip marks: every group computed (mark 1) in a deal of independent groups
// with no one-tranche run, a tree with a cycle included; group_skip stays 0.
TEST(SkipMarks, GroupsOfSubgroupsAreMarkedThroughTheTree)
{
    GroupDeal d;
    d.c->cmo_deal_has_independent_groups = 1;
    int16_t back[] = {0};
    d.g[1].group_is_ground = 0, d.g[1].group_members = back, d.g[1].group_nmembers = 1; // 0 = 1 + 2 + 3, 1 = 0
    for (int all : {0, 1}) {
        SCOPED_TRACE(all);
        ASSERT_EQ(d.deal.trapped([&] { cm_set_group_skip_calc_cfs(d.c, all); }), 0) << d.deal.msg();
        for (const GROUP &g : d.g) {
            EXPECT_EQ(g.group_skip_calc, 1);
            EXPECT_EQ(g.group_skip, 0);
        }
        EXPECT_EQ(d.c->cmo_cf_run_for_independent_groups, 0);
    }
    d.g[1].group_members = nullptr, d.g[1].group_nmembers = 0;
}

} // namespace
