// The time-series run of pools whose cash does not come from the loan
// calculator: a pool the host serves through its asset override (its
// vectors reach the block through qelm_ovrdset_asset_vect), a pool of a skipped group at 100% SMM, and the
// refusal of saved schedules together with a host pool function; and, on
// the PARENT / CHILD1 tree of tests/data/parse/treeidx, the alignment of a
// saved schedule to the child tranche's payment months.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/load/cmodealref.h"
#include "engine/records/tranches/cmotranche.h"
#include "sys/commutil_mem.h"
#include "engine/calc/cmbs.h"
#include "engine/cfrun/cmoi_speeds.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmochild_sched.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/collatrun/cmoovrd_cf.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmodomain.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/collat/cmocollat_later.h"
#include "support/collat_deal.h"
#include "support/deal_trap.h"
#include "support/tranche_clock_double.h"

namespace {

using testsupport::CollatDeal;
using testsupport::kPool1Update;

const double kSixCpr[] = {0.0, 6.0};

struct RunDeal : CollatDeal {
    testsupport::SimpleDealClock clock;
    QELM q{};
    RunDeal()
    {
        add(kPool1Update);
        EXPECT_EQ(deal.trapped([&] {
            c->cmo_pool_mbp = cmomb_alloc_realloc(c, nullptr, 1, 0);
            cm_cluster_collat(c, 1, 1);
        }),
                  0)
            << deal.msg();
        q.qelm_magic = QELM_MAGIC;
        q.qelm_return_if_error = 1;
        q.qelm_cmop = c;
        c->cmo_assoc_qelmp = &q;
        // The collateral's current pay date, 1 July 2020, is the host's 25
        // July (its element 1); the deal's period 1 pays on 25 July.
        c->cmo_curdate = 20200701;
        c->cmo_curper_anchor_date = 20200725;
    }
    ~RunDeal()
    {
        cm_free_ovrd_asset_cf_ctrl(c, &q);
        c->cmo_mpip->pi_cmop = nullptr;
        c->cmo_assoc_qelmp = nullptr;
    }
    int run(int *np)
    {
        return deal.trapped([&] {
            cmo_ispeeds(c, CMO_SPEED_CPR, 1, kSixCpr, nullptr);
            cmo_setup_collat_cf(c, 1);
            *np = cmo_collat_cf(c, nullptr, 1);
        });
    }
};

// The host's asset: 1,000 at the base date paying 300, 400 and 300 of
// principal with 10, 7 and 3 of interest, given for a face of 20,000,000
// while the deal holds 10,000,000: every amount is halved.
int host_asset(QELM *qelmp, void *pip)
{
    QELM_OVRD_ASSET_CF_CTRL *cp = qelmp->qelm_ovrd_asset_cf_ctrlp;
    cp->ovrdcf_ctrl_flag = QELMOVRDCF_USE_OVERRIDE;
    cp->oactl_asset_provided_base_paydate = 20200625;
    cp->oactl_asset_provided_face = 20000000.0;
    const std::vector<std::pair<int, std::vector<double>>> vects = {
        {QELMOVRDCF_VPAYDATES, {20200625, 20200725, 20200825, 20200925}},
        {QELMOVRDCF_VBALANCE, {1000, 700, 300, 0}},
        {QELMOVRDCF_VPRINCIPAL, {0, 300, 400, 300}},
        {QELMOVRDCF_VINTEREST, {0, 10, 7, 3}},
        {QELMOVRDCF_VCASHFLOW, {0, 310, 407, 303}},
    };
    for (const auto &[type, v] : vects) qelm_ovrdset_asset_vect(qelmp, pip, type, v.data(), (int)v.size() - 1);
    return 0;
}

// The pool group 0 receives is the host's asset at the deal's holding,
// and at its principal share (50: principal and balance halved again; 60:
// 0.6 of them; cash flow rebuilt as interest + principal).
TEST(CollatRunChild, HostServedPoolIntoGroup0)
{
    struct Row {
        double prin_pct;
    };
    for (const Row &r : {Row{100.0}, Row{50.0}, Row{60.0}}) {
        SCOPED_TRACE(r.prin_pct);
        RunDeal d;
        POOL_INFO *pip = d.c->cmo_mpip;
        pip->pi_pct_princ = r.prin_pct;
        cm_set_pip_placeholder_link(pip);
        d.c->cmo_tree_has_ovrd_assets = 1;
        PI_OVRD_ASSET *op = (PI_OVRD_ASSET *)norvasys_sizemalloc_exact(sizeof(PI_OVRD_ASSET), &d.c->cmo_sys, nullptr);
        op->ovrd_face = -1e-20;
        op->ovrd_ready = 1;
        op->ovrd_answered = 2;
        cm_pi_own_internalp(d.c, pip)->piinternal_ovrdp = op;
        d.q.qelm_override_asset_cf_fcn = host_asset;
        int n = 0;
        ASSERT_EQ(d.run(&n), 0) << d.deal.msg();
        EXPECT_EQ(pip->pi_remterm, 3);
        const MB &mb = d.g0()->group_mb;
        const double ps = r.prin_pct / 100.0;
        const double bal[] = {500, 350, 150, 0}, prin[] = {0, 150, 200, 150}, intr[] = {0, 5, 3.5, 1.5};
        for (int t = 0; t <= 3; t++) {
            SCOPED_TRACE(t);
            EXPECT_NEAR(mb.mb_vbalance[t], ps * bal[t], 1e-9);
            EXPECT_NEAR(mb.mb_vprincipal[t], ps * prin[t], 1e-9);
            EXPECT_NEAR(mb.mb_vinterest[t], intr[t], 1e-9);
            EXPECT_NEAR(mb.mb_vcashflow[t], ps * prin[t] + intr[t], 1e-9);
        }
        EXPECT_EQ(mb.mb_vprincipal[4], 0.0);
    }
}

// A host that answers 1 stops the run with the return-value text.
TEST(CollatRunChild, HostAnswerOtherThanZeroStopsTheRun)
{
    RunDeal d;
    POOL_INFO *pip = d.c->cmo_mpip;
    cm_set_pip_placeholder_link(pip);
    d.c->cmo_tree_has_ovrd_assets = 1;
    PI_OVRD_ASSET *op = (PI_OVRD_ASSET *)norvasys_sizemalloc_exact(sizeof(PI_OVRD_ASSET), &d.c->cmo_sys, nullptr);
    op->ovrd_ready = 1;
    op->ovrd_answered = 2;
    cm_pi_own_internalp(d.c, pip)->piinternal_ovrdp = op;
    d.q.qelm_override_asset_cf_fcn = [](QELM *, void *) { return 1; };
    int n = 0;
    EXPECT_NE(d.run(&n), 0);
    EXPECT_EQ(d.deal.msg(), "For qelm_override_asset_fcn() only return value 0 is allowed ");
}

// A pool of a skipped group runs at 100% SMM: its whole balance,
// 9,500,000, is paid in the first period.
TEST(CollatRunChild, SkippedGroupPoolPaysOffAtOnce)
{
    RunDeal d;
    d.c->cmo_cf_run_for_independent_groups = 1;
    d.g0()->group_skip_calc = 2;
    int r = -1;
    ASSERT_EQ(d.deal.trapped([&] {
        cmo_ispeeds(d.c, CMO_SPEED_CPR, 1, kSixCpr, nullptr);
        cmo_setup_collat_cf(d.c, 1);
        d.c->cmo_cf_run_for_independent_groups = 1;
        d.g0()->group_skip_calc = 2;
        r = cmo_collat_cf_1pool(d.c, nullptr, 1, d.c->cmo_mpip, d.c->cmo_pool_mbp, 1, 0);
    }),
              0)
        << d.deal.msg();
    EXPECT_EQ(r, 1);
    EXPECT_NEAR(d.g0()->group_mb.mb_vprincipal[1], 9500000.0, 0.01);
    EXPECT_NEAR(d.g0()->group_mb.mb_vbalance[1], 0.0, 0.01);
    // The block's speed is the scenario's again.
    EXPECT_EQ(d.c->cmo_pool_mbp->mb_speed_type, CMO_SPEED_CPR);
}

// Saved schedules cannot drive a pool whose flows the host's pool
// function fills.
TEST(CollatRunChild, SavedScheduleWithHostPoolFunctionIsRefused)
{
    RunDeal d;
    POOL_INFO *pip = d.c->cmo_mpip;
    cm_set_pip_placeholder_link(pip);
    d.c->cmo_reremic_cfs_special = 2;
    CMO_PISERV_INFO *sp = cm_alloc_saved_child_sched(d.c, pip, 3);
    cm_add_saved_child_sched_1per(d.c, pip, sp, 1, 5.0, 1.0);
    d.c->cmo_override_pool_cf_fcn = (void *)+[](void *, POOL_INFO *, int, int, double *, double *, double *,
                                                double *) { return 0; };
    int n = 0;
    EXPECT_NE(d.run(&n), 0);
    EXPECT_EQ(d.deal.msg(), "cfa_reremic_cfs_special=QELMRCFS_USE_SAVED_SCHEDULED mode is incompatible with "
                            "qelm_override_pool_cf_fcn");
    d.c->cmo_override_pool_cf_fcn = nullptr;
}

// PARENT's one pool is CHILD1's tranche A. With A paying every 3 months
// from child period 2, a remaining term is moved on to the next payment
// period: 10 -> 11 ((11 - 2) mod 3 = 0), 1 -> 2 (before the first payment:
// moved onto it), 8 stays ((8 - 2) mod 3 = 0); a monthly tranche moves nothing.
TEST(CollatRunChild, SavedScheduleAlignsToTheChildsPayments)
{
    const std::string dirs = std::string(TEST_DATA_DIR) + "/parse/treeidx/ " + TEST_DATA_DIR + "/parse/treeidx/";
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    QELM *h = qelm_deal(&misc, dirs.c_str(), "PARENT", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
    CMO *top = h->qelm_cmop;
    POOL_INFO *pip = top->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    ASSERT_TRUE(cm_pip_has_real_child(pip));
    const TRANCHE *trp = cmo_child_trname_to_trp(top, pip->pi_cmop, cm_backing_trname(pip), 0);
    ASSERT_NE(trp, nullptr);
    BLOCK *bp = pip->pi_cmop->cmo_first_blkp;
    while (bp && bp->pb_trp != trp) bp = bp->pb_next;
    ASSERT_NE(bp, nullptr);
    BLOCK_STAGE *stp = bp->pb_curstagep ? bp->pb_curstagep : &bp->pb_stage;
    const BLOCK_STAGE saved_stage = *stp;
    const int saved_remterm = pip->pi_remterm, saved_first = top->cmo_first_curper;
    DEALREF *refp = top->cmo_dealrefp;
    ASSERT_NE(refp, nullptr);
    const int16_t saved_diff = refp->dr_per_diff;
    top->cmo_first_curper = 1;
    refp->dr_per_diff = 0;
    struct Row {
        int freq_mos, remterm, want;
    };
    for (const Row &r : {Row{3, 10, 11}, Row{3, 1, 2}, Row{3, 8, 8}, Row{1, 10, 10}}) {
        SCOPED_TRACE(testing::Message() << r.freq_mos << " months, remaining " << r.remterm);
        stp->stage_freq_mos = (uint8_t)r.freq_mos;
        stp->stage_first_pay_per = 2;
        pip->pi_remterm = r.remterm;
        cm_init_saved_child_sched(top, pip);
        EXPECT_EQ(pip->pi_remterm, r.want);
    }
    *stp = saved_stage;
    pip->pi_remterm = saved_remterm;
    top->cmo_first_curper = saved_first;
    refp->dr_per_diff = saved_diff;

    // The run takes the pool's flows from its child through the child's own
    // handle and the child tranche's statistics for forecasted cash flows:
    // PARENT holds the whole of A, so its group gets A's flows.
    const int rc = run_trapped(top, [&] {
        cmo_ispeeds(top, CMO_SPEED_CPR, 1, kSixCpr, nullptr);
        cmo_setup_collat_cf(top, 1);
        cmo_collat_cf(top, nullptr, 1);
    });
    EXPECT_EQ(rc, 0) << top->cmo_cmoerrp->cmoerr_msgbuf;
    const MB &mb = top->cmo_vgroupp[0]->group_mb;
    QELM *childq = (QELM *)pip->pi_child_qelmp;
    ASSERT_NE(childq, nullptr);
    // A's face at the start, a first month's interest of 6,000,000 at 5.5,
    // and the child's forecasted flows period by period.
    EXPECT_NEAR(mb.mb_vbalance[0], 6000000.0, 1e-6);
    EXPECT_NEAR(mb.mb_vinterest[1], 6000000.0 * 5.5 / 1200.0, 1e-6);
    ASSERT_NE(childq->qelmt_vinterest, nullptr);
    for (int i = 1; i <= 12; i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(mb.mb_vinterest[i], childq->qelmt_vinterest[i], 1e-6);
        EXPECT_NEAR(mb.mb_vprincipal[i], childq->qelmt_vprincipal[i], 1e-6);
        EXPECT_NEAR(mb.mb_vbalance[i], childq->qelmt_vbalance[i], 1e-6);
    }
    qelm_free(&h);
    for (char *&m : misc.qelmmisc_errmsg)
        if (m) norvasys_free(m, 0, nullptr, nullptr), m = nullptr;
    if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
}

} // namespace
