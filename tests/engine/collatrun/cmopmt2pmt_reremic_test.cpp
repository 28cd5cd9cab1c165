// The payment-to-payment step of a re-securitised pool. RESEC1
// (tests/data/resec/) holds half of the thin deal's tranche A; its cash-flow
// request converted to a payment-to-payment run (the whole deal tree in the
// mode, one collateral period per deal period) gives the parent's group 0
// half of A's flows of tests/data/thin/figures_cpr6_mode1.txt period by
// period and S1 the flows of tests/data/resec/figures_cpr6_mode1.txt
// (tests/data/resec/expected_figures.py), whether the host hands A's flows
// through its override callback or the engine runs the child itself. The
// step's internal invariants are fatal errors, not aborts.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_pmt2pmt.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmcpy.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/collatrun/cmoreremic.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"
#include "support/qelm_misc.h"
#include "support/resec_host.h"
#include "support/thin_figures.h"

namespace {

// Tosses a payment-to-payment snapshot however the test ends.
struct SnapshotToss {
    CMCPY_MOD **pp;
    ~SnapshotToss() { qelm_pmt_to_pmt_toss(pp); }
};

using testsupport::Expected;
using testsupport::Figures;
using testsupport::read_figures;

struct Resec : testsupport::ResecDeal {
    // A cash-flow request at constant CPR, converted to a payment-to-payment
    // run when pmt2pmt is set.
    int run(double cpr, bool pmt2pmt)
    {
        double v[2] = {0.0, cpr};
        h->qelm_cashflows_force_conv2pmt = pmt2pmt ? 1 : 0;
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        return flag();
    }
};

// The parent's group 0 against half of A, and S1 against the resec
// script, period by period.
void expect_half_of_a(Resec &d)
{
    const Figures thin = read_figures("figures_cpr6_mode1.txt");
    const Expected &a = thin.tr.at("A");
    CMO *c = d.c();
    const MB &mb = c->cmo_vgroupp[0]->group_mb;
    ASSERT_FALSE(a.interest.empty());
    for (size_t k = 0; k < a.interest.size(); k++) {
        SCOPED_TRACE("collateral period " + std::to_string(k + 1));
        const int t = (int)k + 1;
        EXPECT_NEAR(mb.mb_vinterest[t], 0.5 * a.interest[k], 0.01);
        EXPECT_NEAR(mb.mb_vprincipal[t], 0.5 * a.principal[k], 0.01);
        EXPECT_NEAR(mb.mb_vbalance[t], 0.5 * a.balance[k], 0.01);
        if (testing::Test::HasFailure()) return;
    }
    const Figures fig = read_figures("figures_cpr6_mode1.txt", "resec");
    const Expected &s1 = fig.tr.at("S1");
    testsupport::expect_tranche_flows(c, 1, s1.principal, s1.interest, s1.balance);
    if (testing::Test::HasFailure()) return;
    QELM *h = d.h;
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << d.msg();
    EXPECT_NEAR(h->qelmt_fullprice100, s1.full100, 1e-6);
    EXPECT_NEAR(h->qelmt_wal, s1.wal, 1e-6);
}

using testsupport::host_gives_thin_a;

TEST(ReremicPmt2Pmt, ConvertedRunGivesTheParentHalfOfTheChildTranche)
{
    struct Case {
        const char *what;
        QELM_OVERRIDE_ASSET_CF_FCN fcn;
    } cases[] = {
        {"host override callback", host_gives_thin_a},
        {"no callback: the engine runs the child", nullptr},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        Resec d;
        ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
        d.h->qelm_override_asset_cf_fcn = cs.fcn;
        ASSERT_EQ(d.run(6.0, true), 0) << d.msg();
        // The child deal was in the mode with its parent.
        EXPECT_EQ(d.h->qelm_next_qelmp->qelm_cmop->cmo_pmt_to_pmt_prepay_fcn,
                  d.c()->cmo_pmt_to_pmt_prepay_fcn);
        expect_half_of_a(d);
    }
}

// The SMM of 6 % CPR, 1 - 0.94^(1/12), in every period of every pool.
double six_cpr(QELM *, void *, int, int, int) { return 1.0 - std::pow(0.94, 1.0 / 12.0); }

// The host's own prepayment callback, month by month: the parent's pool
// reads the child's tranche A period by period while the child deal pays
// alongside, and gives the same as the converted request.
TEST(ReremicPmt2Pmt, HostCallbackMonthByMonthReadsTheChildTranche)
{
    Resec d;
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    d.h->qelm_cashflows_force_conv2pmt = 1;
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    const int nt = d.c()->cmo_ntranches;
    std::vector<double> prin(nt + 1), intr(nt + 1), cf(nt + 1), bal(nt + 1);
    int rc = 0;
    for (int m = 1; m <= 1000 && !rc; m++) {
        rc = qelm_pay_1period(d.h, m, prin.data(), intr.data(), cf.data(), bal.data());
        ASSERT_EQ(d.flag(), 0) << "month " << m << ": " << d.msg();
    }
    EXPECT_EQ(rc, 1);
    expect_half_of_a(d);
}

// One month of the host's run: every tranche's four outputs.
struct MonthOut {
    std::vector<double> v;
    bool operator==(const MonthOut &o) const { return v == o.v; }
};

MonthOut pay_month(Resec &d, int m, int *rc)
{
    const int nt = d.c()->cmo_ntranches;
    std::vector<double> prin(nt + 1), intr(nt + 1), cf(nt + 1), bal(nt + 1);
    *rc = qelm_pay_1period(d.h, m, prin.data(), intr.data(), cf.data(), bal.data());
    MonthOut out;
    for (const auto *x : {&prin, &intr, &cf, &bal}) out.v.insert(out.v.end(), x->begin(), x->end());
    return out;
}

// Month by month the child deal moves on with its parent: after each
// month it stands at the parent's next payment date (both pay on the
// 25th) until its own last period. Frozen after month 5, paid on to month
// 8 and thawed, the tree pays months 6 to 8 again as the first time and
// then on to the end, and the parent still gets half of A and S1 the
// resec script's flows. The snapshot holds the child deal's own state, so
// the thaw takes the child back to month 5 with its parent: the two stand
// together again from month 6 on.
TEST(ReremicPmt2Pmt, TreeMovesOnMonthByMonthAndRunsOnAfterAThaw)
{
    Resec d;
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    d.h->qelm_cashflows_force_conv2pmt = 1;
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    CMO *top = d.c();
    CMO *child = d.h->qelm_next_qelmp->qelm_cmop;
    ASSERT_EQ(top->cmo_next_tree_cmop, child);
    CMCPY_MOD *snap = nullptr;
    const SnapshotToss toss{&snap};
    std::vector<MonthOut> first;
    int rc = 0;
    for (int m = 1; m <= 8; m++) {
        SCOPED_TRACE("month " + std::to_string(m));
        first.push_back(pay_month(d, m, &rc));
        ASSERT_EQ(d.flag(), 0) << d.msg();
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(child->cmo_curdate, top->cmo_curdate);
        if (m == 5) {
            snap = qelm_pmt_to_pmt_freeze(d.h);
            ASSERT_NE(snap, nullptr) << d.msg();
        }
    }
    qelm_pmt_to_pmt_thaw(d.h, snap);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(d.h->qelm_pmt_to_pmt_last_month, 5);
    for (int m = 6; m <= 1000 && !rc; m++) {
        SCOPED_TRACE("month " + std::to_string(m));
        const MonthOut got = pay_month(d, m, &rc);
        ASSERT_EQ(d.flag(), 0) << d.msg();
        if (m <= 8) {
            EXPECT_TRUE(got == first[(size_t)m - 1]);
        }
        if (!rc && child->cmo_curper < child->cmo_last_curper) {
            EXPECT_EQ(child->cmo_curdate, top->cmo_curdate);
        }
    }
    EXPECT_EQ(rc, 1);
    expect_half_of_a(d);
}

// The host's speed, in CPR, read at every call of its callback.
double g_host_cpr = 6.0;
double host_cpr(QELM *, void *, int, int, int) { return 1.0 - std::pow(1.0 - g_host_cpr / 100.0, 1.0 / 12.0); }

// The months of a run at 6 % CPR that turns to 12 % CPR after month 5,
// from month 6 to the end. With thaw set, the run first pays months 1 to
// 8 at 6 % with a freeze after month 5, and thaws before it turns. Each
// month also gives the parent's pool flows of its collateral period.
std::vector<MonthOut> turn_after_month5(bool thaw)
{
    struct Back {
        ~Back() { g_host_cpr = 6.0; }
    } back;
    Resec d;
    EXPECT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    if (!d.h) return {};
    g_host_cpr = 6.0;
    d.h->qelm_cashflows_force_conv2pmt = 1;
    qelm_set_pmt_to_pmt_mode(d.h, 0, host_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    EXPECT_EQ(d.flag(), 0) << d.msg();
    CMCPY_MOD *snap = nullptr;
    const SnapshotToss toss{&snap};
    int rc = 0;
    for (int m = 1; m <= (thaw ? 8 : 5); m++) {
        pay_month(d, m, &rc);
        if (m == 5 && thaw) snap = qelm_pmt_to_pmt_freeze(d.h);
    }
    EXPECT_EQ(d.flag(), 0) << d.msg();
    if (thaw) {
        EXPECT_NE(snap, nullptr);
        qelm_pmt_to_pmt_thaw(d.h, snap);
        EXPECT_EQ(d.flag(), 0) << d.msg();
        EXPECT_EQ(d.h->qelm_pmt_to_pmt_last_month, 5);
    }
    g_host_cpr = 12.0;
    std::vector<MonthOut> out;
    const MB &mb = d.c()->cmo_vgroupp[0]->group_mb;
    for (int m = 6; m <= 1000 && !rc; m++) {
        MonthOut got = pay_month(d, m, &rc);
        EXPECT_EQ(d.flag(), 0) << "month " << m << ": " << d.msg();
        if (d.flag()) break;
        got.v.insert(got.v.end(), {mb.mb_vprincipal[m], mb.mb_vinterest[m], mb.mb_vbalance[m]});
        out.push_back(got);
    }
    EXPECT_EQ(rc, 1);
    return out;
}

// Thawed after month 8 to the state of month 5 and paid on at another
// speed, the tree pays the child deal's months 6 to 8 again at the new
// speed: the parent's pool and tranches get, month by month, what a run
// at 6 % that turns to 12 % after month 5 gives them. Not at 6 %: the
// turn shows in month 6 already.
TEST(ReremicPmt2Pmt, ThawThenAnotherSpeedRunsTheChildAgain)
{
    const std::vector<MonthOut> fresh = turn_after_month5(false);
    const std::vector<MonthOut> thawed = turn_after_month5(true);
    ASSERT_FALSE(fresh.empty());
    ASSERT_EQ(thawed.size(), fresh.size());
    for (size_t k = 0; k < fresh.size(); k++) {
        SCOPED_TRACE("month " + std::to_string(k + 6));
        ASSERT_EQ(thawed[k].v.size(), fresh[k].v.size());
        for (size_t j = 0; j < fresh[k].v.size(); j++) EXPECT_NEAR(thawed[k].v[j], fresh[k].v[j], 1e-6) << j;
        if (testing::Test::HasFailure()) return;
    }
    // Half of A's month 6 principal at 6 %: the pool's principal differs.
    const Figures thin = read_figures("figures_cpr6_mode1.txt");
    const double six = 0.5 * thin.tr.at("A").principal[5];
    const double got = fresh[0].v[fresh[0].v.size() - 3];
    EXPECT_GT(std::fabs(got - six), 1.0) << got;
}

// The first freeze makes the snapshot of the child deal behind the pool;
// a refreeze fills the same one again, and a thaw takes the child back to
// the refrozen month.
TEST(ReremicPmt2Pmt, RefreezeReusesTheChildSnapshot)
{
    Resec d;
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    d.h->qelm_cashflows_force_conv2pmt = 1;
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    CMO *child = d.h->qelm_next_qelmp->qelm_cmop;
    int rc = 0;
    pay_month(d, 1, &rc);
    CMCPY_MOD *snap = qelm_pmt_to_pmt_freeze(d.h);
    ASSERT_NE(snap, nullptr) << d.msg();
    const SnapshotToss toss{&snap};
    ASSERT_NE(snap->cmcpy_child_mods, nullptr);
    CMCPY_MOD *childmod = snap->cmcpy_child_mods[0];
    ASSERT_NE(childmod, nullptr);
    EXPECT_EQ(childmod->cmcpy_cmop, child);
    pay_month(d, 2, &rc);
    qelm_pmt_to_pmt_refreeze(d.h, snap);
    EXPECT_EQ(snap->cmcpy_child_mods[0], childmod);
    const int per = child->cmo_curper;
    const int64_t date = child->cmo_curdate;
    for (int m = 3; m <= 4; m++) pay_month(d, m, &rc);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_GT(child->cmo_curper, per);
    qelm_pmt_to_pmt_thaw(d.h, snap);
    ASSERT_EQ(d.flag(), 0) << d.msg();
    EXPECT_EQ(child->cmo_curper, per);
    EXPECT_EQ(child->cmo_curdate, date);
    EXPECT_EQ(d.h->qelm_pmt_to_pmt_last_month, 2);
}

// A second converted request on the same handle starts again from the
// first period (the pool's override block refilled) and gives the same.
TEST(ReremicPmt2Pmt, RepeatedRequestsGiveTheSame)
{
    Resec d;
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    d.h->qelm_override_asset_cf_fcn = host_gives_thin_a;
    for (bool pmt2pmt : {true, true}) {
        SCOPED_TRACE(pmt2pmt ? "converted" : "time series");
        ASSERT_EQ(d.run(6.0, pmt2pmt), 0) << d.msg();
        expect_half_of_a(d);
        if (testing::Test::HasFailure()) return;
    }
}

// After period 1 an overridden pool has its override block; a pool without
// one is an internal fault, raised as a fatal error naming the invariant.
TEST(ReremicPmt2Pmt, MissingOverrideBlockAfterPeriodOneIsFatal)
{
    Resec d;
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    CMO *c = d.c();
    POOL_INFO *pip = c->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    void *saved = c->cmo_pmt_to_pmt_prepay_fcn;
    c->cmo_pmt_to_pmt_prepay_fcn = (void *)qelm_cf_conv2pmt_prepay_fcn;
    int start = 0, end = 0;
    const int code = run_trapped(c, [&] {
        cm_pmt_to_pmt_pip_cf_reremic(c, pip, nullptr, c->cmo_pool_mbp, c->cmo_pool_mbp, 2, &start, &end);
    });
    c->cmo_pmt_to_pmt_prepay_fcn = saved;
    EXPECT_NE(code, 0);
    EXPECT_NE(d.msg().find("override_asset_mbp"), std::string::npos) << d.msg();
}

// The host's flows of A as host_gives_thin_a, with PIK and writedown
// vectors of its own for A's whole face: period k's PIK balance 1000 k, PIK
// payment 10 k, PIK amount 5 k, unrealised writedowns 200 k and implied
// writedown 2 k.
int host_gives_thin_a_with_pik(QELM *qelmp, void *pip)
{
    host_gives_thin_a(qelmp, pip);
    const int n = (int)read_figures("figures_cpr6_mode1.txt").tr.at("A").interest.size();
    const struct {
        int type;
        double per_k;
    } kinds[] = {{QELMOVRDCF_VPIKCURBAL, 1000.0},
                 {QELMOVRDCF_VPIKCURPMT, 10.0},
                 {QELMOVRDCF_VPIKCURAMT, 5.0},
                 {QELMOVRDCF_VUNREALIZED_WRITEDOWNACCUM, 200.0},
                 {QELMOVRDCF_VIMPLIED_WRITEDOWN, 2.0}};
    for (const auto &kd : kinds) {
        std::vector<double> v(n + 1, 0.0);
        for (int k = 0; k <= n; k++) v[k] = kd.per_k * k;
        qelm_ovrdset_asset_vect(qelmp, pip, kd.type, v.data(), n);
    }
    return 0;
}

TRANCHE *tranche_named(CMO *c, const char *name)
{
    for (int t = 1; t <= c->cmo_ntranches; t++)
        if (c->cmo_vtranches[t] && std::string(c->cmo_vtranches[t]->t_name) == name) return c->cmo_vtranches[t];
    return nullptr;
}

// A pool whose servicing record marks PIK and unrealised writedowns carries
// the source's PIK balance, payment and amount and its two writedown
// vectors into the pool block, period by period at the deal's holding:
// the host's vectors halved (face 6,000,000 against the holding of
// 3,000,000), or fields 26, 27, 28, 87 and 88 of the child's tranche A at
// half its face. A pool without the marks gets none of these vectors.
TEST(ReremicPmt2Pmt, PikAndWritedownVectorsReachThePoolBlock)
{
    struct Case {
        const char *what;
        QELM_OVERRIDE_ASSET_CF_FCN fcn;
        bool marked;
    } cases[] = {
        {"host vectors, marked pool", host_gives_thin_a_with_pik, true},
        {"child tranche, marked pool", nullptr, true},
        {"host vectors, unmarked pool", host_gives_thin_a_with_pik, false},
    };
    const size_t n = read_figures("figures_cpr6_mode1.txt").tr.at("A").interest.size();
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        Resec d;
        ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
        CMO *c = d.c();
        POOL_INFO *pip = c->cmo_mpip;
        ASSERT_NE(pip, nullptr);
        CMO_PISERV_INFO *sp = pip->pi_servp ? pip->pi_servp : cm_malloc_piservp(c, pip);
        if (cs.marked) {
            sp->cmpiserv_flags |= PISERV_PIK | PISERV_WRITEDOWN;
        } else {
            sp->cmpiserv_flags &= ~(PISERV_PIK | PISERV_WRITEDOWN);
        }
        d.h->qelm_override_asset_cf_fcn = cs.fcn;
        ASSERT_EQ(d.run(6.0, true), 0) << d.msg();
        // Half of A's flows still, whatever the pool carries besides.
        expect_half_of_a(d);
        const MB *mb = c->cmo_pool_mbp;
        ASSERT_NE(mb, nullptr);
        double *const MB::*const vects[] = {&MB::mb_vpikbal, &MB::mb_vpikpmt, &MB::mb_vpikamt,
                                            &MB::mb_vunrealized_writedownaccum, &MB::mb_vimplied_writedown};
        if (!cs.marked) {
            for (double *const MB::*v : vects) EXPECT_EQ(mb->*v, nullptr);
            continue;
        }
        for (double *const MB::*v : vects) ASSERT_NE(mb->*v, nullptr);
        const int fields[] = {26, 27, 28, 87, 88};
        const double per_k[] = {1000.0, 10.0, 5.0, 200.0, 2.0};
        CMO *childp = d.h->qelm_next_qelmp->qelm_cmop;
        TRANCHE *a = tranche_named(childp, "A");
        ASSERT_NE(a, nullptr);
        // Every period the pool pays: up to the one that pays it off (its
        // balance, checked against A's above, reaches 0 there).
        size_t last = 1;
        while (last < n && mb->mb_vbalance[last] > 0.005) last++;
        EXPECT_GT(last, 100u);
        for (size_t k = 1; k <= last; k++) {
            SCOPED_TRACE("period " + std::to_string(k));
            double want[5];
            if (cs.fcn) {
                for (int i = 0; i < 5; i++) want[i] = 0.5 * per_k[i] * (double)k;
            } else {
                cm_read_tranche_extended(childp, a->t_trancheno, childp->cmo_first_curper + (int)k - 1, 0, 0.5);
                for (int i = 0; i < 5; i++) want[i] = childp->cmo_dskiot[fields[i]];
            }
            for (int i = 0; i < 5; i++) EXPECT_NEAR((mb->*vects[i])[k], want[i], 1e-9) << "vector " << i;
            if (testing::Test::HasFailure()) return;
        }
    }
}

// The host's flows of A as host_gives_thin_a, with interest-shortfall and
// lost-interest vectors of its own for A's whole face: period k's
// shortfall 3 k and lost interest 4 k.
int host_gives_thin_a_with_shortfalls(QELM *qelmp, void *pip)
{
    host_gives_thin_a(qelmp, pip);
    const int n = (int)read_figures("figures_cpr6_mode1.txt").tr.at("A").interest.size();
    const struct {
        int type;
        double per_k;
    } kinds[] = {{QELMOVRDCF_VNSINTSHORT, 3.0}, {QELMOVRDCF_VLOSSINTEREST, 4.0}};
    for (const auto &kd : kinds) {
        std::vector<double> v(n + 1, 0.0);
        for (int k = 0; k <= n; k++) v[k] = kd.per_k * k;
        qelm_ovrdset_asset_vect(qelmp, pip, kd.type, v.data(), n);
    }
    return 0;
}

// A pool block that keeps loss vectors also keeps the period's interest
// shortfall: the host's vector halved (face 6,000,000 against the holding
// of 3,000,000) with its lost interest, or, from the child's tranche A (a
// tranche of kind 0) at half its face, field 19 as the shortfall and
// fields 8 - 7 + 24 - 25 + 19 as the lost interest. The thin deal is not
// asset-typed, so its record leaves fields 7, 8 and 19 at 0; the host
// case carries the amounts that show the vectors filled.
TEST(ReremicPmt2Pmt, InterestShortfallReachesABlockWithLossVectors)
{
    struct Case {
        const char *what;
        QELM_OVERRIDE_ASSET_CF_FCN fcn;
    } cases[] = {
        {"host vectors", host_gives_thin_a_with_shortfalls},
        {"child tranche", nullptr},
    };
    const size_t n = read_figures("figures_cpr6_mode1.txt").tr.at("A").interest.size();
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        Resec d;
        ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
        CMO *c = d.c();
        d.h->qelm_override_asset_cf_fcn = cs.fcn;
        ASSERT_EQ(d.run(6.0, true), 0) << d.msg();
        expect_half_of_a(d);
        const MB *mb = c->cmo_pool_mbp;
        ASSERT_NE(mb, nullptr);
        ASSERT_NE(mb->mb_vlossinterest, nullptr);
        ASSERT_NE(mb->mb_vnsint, nullptr);
        CMO *childp = d.h->qelm_next_qelmp->qelm_cmop;
        TRANCHE *a = tranche_named(childp, "A");
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(a->t_kind, 0);
        size_t last = 1;
        while (last < n && mb->mb_vbalance[last] > 0.005) last++;
        EXPECT_GT(last, 100u);
        for (size_t k = 1; k <= last; k++) {
            SCOPED_TRACE("period " + std::to_string(k));
            double nsint = 0, lost = 0;
            if (cs.fcn) {
                nsint = 1.5 * (double)k;
                lost = 2.0 * (double)k;
            } else {
                cm_read_tranche_extended(childp, a->t_trancheno, childp->cmo_first_curper + (int)k - 1, 0, 0.5);
                const double *r = childp->cmo_dskiot;
                nsint = r[19];
                lost = r[8] - r[7] + r[24] - r[25] + r[19];
            }
            EXPECT_NEAR(mb->mb_vnsint[k], nsint, 1e-9);
            EXPECT_NEAR(mb->mb_vlossinterest[k], lost, 1e-9);
            if (testing::Test::HasFailure()) return;
        }
    }
}

} // namespace
