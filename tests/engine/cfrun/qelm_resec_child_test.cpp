// The child side of a re-securitised deal, on RESEC1 (tests/data/resec/),
// which holds half of TEST1's tranche A:
// - the update check of a child-backed pool at error-checking level 12: a
//   host whose flows start a year before the parent's collateral date (so
//   that they run past the child's update) and whose opening balance
//   differs from the pool's by exactly 1.0 passes, by 1.0001 it stops the
//   run with the child-update text; at level 11, or with flows that start
//   at the parent's date, nothing is checked;
// - an error the host raises inside its override callback through the
//   interface is the run's error, and the next run on the handle is sound;
// - the engine's own child function called directly: A's flows of the
//   thin script at the pool's face, from the child's last run (run flag 0)
//   or from a fresh one (1), the run flag handed as the user word;
// - the preparation of the child for known flows in a payment-to-payment
//   run: its clock moved to the parent's period, its payment run limit,
//   the parent's pool callback, and a run through the whole run for a
//   child reusing its results or driven through the asset override.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/cfrun/cmoi_childrun.h"
#include "engine/collat/cmocollat.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/collatrun/cmoovrd_cf.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_trap.h"
#include "support/qelm_misc.h"
#include "support/resec_host.h"
#include "support/thin_figures.h"

namespace {

struct Resec : testsupport::ResecDeal {
    CMO *child() const { return c()->cmo_mpip->pi_cmop; }
    double speeds[2] = {};
    int run(double cpr)
    {
        /* The handle keeps the speeds for later runs of the child. */
        speeds[1] = cpr;
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, speeds, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        return flag();
    }
};

// ---- The child update check ----

// What the host gives: a flat balance of the pool's running balance plus
// delta over 24 months from base, no flows.
struct CduHost {
    long base = 20190625;
    double delta = 0.0;
} cdu_host;

int host_flat_balance(QELM *qelmp, void *pipv)
{
    auto *pip = (POOL_INFO *)pipv;
    QELM_OVRD_ASSET_CF_CTRL *cp = qelmp->qelm_ovrd_asset_cf_ctrlp;
    cp->ovrdcf_ctrl_flag = QELMOVRDCF_USE_OVERRIDE;
    cp->oactl_asset_provided_base_paydate = cdu_host.base;
    const int n = 24;
    std::vector<double> bal(n + 1, pip->pi_curbal + cdu_host.delta), zero(n + 1, 0.0);
    qelm_ovrdset_asset_vect(qelmp, pip, QELMOVRDCF_VBALANCE, bal.data(), n);
    qelm_ovrdset_asset_vect(qelmp, pip, QELMOVRDCF_VPRINCIPAL, zero.data(), n);
    return 0;
}

TEST(ResecChild, ChildUpdateCheck)
{
    struct Row {
        const char *what;
        int level;
        long base;
        double delta;
        bool raises;
    };
    const Row rows[] = {
        {"1.0 below", 12, 20190625, -1.0, false},
        {"1.0 above", 12, 20190625, 1.0, false},
        {"1.0001 below", 12, 20190625, -1.0001, true},
        {"1.0001 above", 12, 20190625, 1.0001, true},
        {"level 11", 11, 20190625, -1.0001, false},
        {"flows from the parent's date", 12, 20200625, -100.0, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Resec d;
        ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
        cm_cmoerrp(d.c())->cmoerr_errchk_level = r.level;
        cdu_host = CduHost{r.base, r.delta};
        d.h->qelm_override_asset_cf_fcn = host_flat_balance;
        d.run(6.0);
        const std::string m = d.msg();
        if (!r.raises) {
            EXPECT_EQ(m.find("CDU could not be supported"), std::string::npos) << m;
            continue;
        }
        EXPECT_NE(d.flag(), 0);
        EXPECT_EQ(m.rfind("Deal RESEC1 2006 CDU could not be supported by child deal TEST1 2006 CDU.  Scenario "
                          "forecast produced an unforeseen change in the child tranche \"A\" ( Bal changed: ",
                          0),
                  0u)
            << m;
        EXPECT_NE(m.find(").  Child deal model may have paid child tranche on a non-payment period (2006).  If "
                         "model is correct, create CDU for this period.  Otherwise revise model."),
                  std::string::npos)
            << m;
    }
}

// ---- The host's own error ----

TEST(ResecChild, HostRaisedErrorIsTheRunsError)
{
    Resec d;
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    d.h->qelm_override_asset_cf_fcn = [](QELM *qelmp, void *) {
        ERRINFO info{};
        info.errinfo_errmsg = (char *)"HOST: no flows for TEST1 A";
        qelm_raise_errdie(qelmp, &info);
        return 0;
    };
    EXPECT_NE(d.run(6.0), 0);
    // The host's text, with the run's place as every run error gives it.
    EXPECT_EQ(d.msg().rfind("HOST: no flows for TEST1 A", 0), 0u) << d.msg();
    EXPECT_EQ(cm_cmoerrp(d.c())->cmoerr_in_callback, 0);
    // The handle runs again with a sound host: half of A in the pool.
    d.h->qelm_override_asset_cf_fcn = testsupport::host_gives_thin_a;
    ASSERT_EQ(d.run(6.0), 0) << d.msg();
    const testsupport::Figures thin = testsupport::read_figures("figures_cpr6_mode1.txt");
    const testsupport::Expected &a = thin.tr.at("A");
    const MB &mb = d.c()->cmo_vgroupp[0]->group_mb;
    for (int t = 1; t <= 3; t++) EXPECT_NEAR(mb.mb_vprincipal[t], 0.5 * a.principal[t - 1], 0.01) << t;
}

// ---- The engine's own child function ----

// The collateral date of the pool's run, kept by a host that then asks for
// the standard calculation.
int64_t g_coll_date = 0;
int host_notes_the_date(QELM *qelmp, void *)
{
    g_coll_date = qelmp->qelm_cmop->cmo_curdate;
    qelmp->qelm_ovrd_asset_cf_ctrlp->ovrdcf_ctrl_flag = QELMOVRDCF_USE_STD_CALC;
    return 0;
}

TEST(ResecChild, StandardChildFunctionDirectly)
{
    const testsupport::Figures thin = testsupport::read_figures("figures_cpr6_mode1.txt");
    const testsupport::Expected &a = thin.tr.at("A");
    for (int run_flag : {0, 1}) {
        SCOPED_TRACE(run_flag);
        Resec d;
        ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
        d.h->qelm_override_asset_cf_fcn = host_notes_the_date;
        g_coll_date = 0;
        ASSERT_EQ(d.run(6.0), 0) << d.msg();
        ASSERT_NE(g_coll_date, 0);
        CMO *c = d.c();
        POOL_INFO *pip = c->cmo_mpip;
        MB *mbp = cm_get_override_asset_mbp(c, pip);
        ASSERT_NE(mbp, nullptr);
        for (int t = 0; t <= 12; t++) mbp->mb_vprincipal[t] = mbp->mb_vinterest[t] = mbp->mb_vbalance[t] = -1.0;
        const int64_t end_date = c->cmo_curdate;
        c->cmo_curdate = g_coll_date;
        int r = -1;
        ASSERT_EQ(run_trapped(c, [&] { r = cmoi_standard_override_child_cf(c, pip, run_flag); }), 0) << d.msg();
        c->cmo_curdate = end_date;
        EXPECT_EQ(r, 0);
        const QELM_OVRD_ASSET_CF_CTRL *cp = d.h->qelm_ovrd_asset_cf_ctrlp;
        ASSERT_NE(cp, nullptr);
        ASSERT_NE(cp->oactl_userp, nullptr);
        EXPECT_EQ(*(const int *)cp->oactl_userp, run_flag);
        EXPECT_EQ(cp->ovrdcf_ctrl_flag, QELMOVRDCF_USE_OVERRIDE);
        // A's face at the start (6,000,000 x 0.916666666666667), then its
        // flows, all at the pool's half.
        EXPECT_NEAR(mbp->mb_vbalance[0], 2750000.0, 0.01);
        for (int t = 1; t <= 12; t++) {
            SCOPED_TRACE(t);
            EXPECT_NEAR(mbp->mb_vprincipal[t], 0.5 * a.principal[t - 1], 0.01);
            EXPECT_NEAR(mbp->mb_vinterest[t], 0.5 * a.interest[t - 1], 0.01);
            EXPECT_NEAR(mbp->mb_vbalance[t], 0.5 * a.balance[t - 1], 0.01);
        }
    }
}

// ---- The child prepared for known flows ----

int parent_pool_cb(void *, POOL_INFO *, int, int, double *, double *, double *, double *) { return 0; }

TEST(ResecChild, ChildPreparedForKnownFlows)
{
    struct Row {
        const char *what;
        bool reuse, override_child;
        int ahead; // the parent's period: its first + ahead
        int run_thru;
    };
    const Row rows[] = {
        {"fresh child", false, false, 3, 0},
        {"child reusing its results", true, false, 5, 9999},
        {"child driven through the asset override", false, true, 4, 9999},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Resec d;
        ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
        // A run first: the child then has its result store.
        ASSERT_EQ(d.run(6.0), 0) << d.msg();
        CMO *c = d.c(), *child = d.child();
        ASSERT_NE(child, nullptr);
        c->cmo_pool_cf_fcn = (void *)parent_pool_cb;
        c->cmo_curper = c->cmo_first_curper + r.ahead;
        child->cmo_reuse_prev_cf_results = r.reuse ? 1 : 0;
        child->cmo_keep_child_run_state = r.override_child ? 1 : 0;
        child->cmo_child_pay_thru_per = -5;
        ASSERT_EQ(run_trapped(child, [&] { cm_init_child_known_cf(c, child); }), 0)
            << cm_cmoerrp(child)->cmoerr_msgbuf;
        // Both deals were issued together and pay on the 25th: the child's
        // period is the parent's.
        EXPECT_EQ(child->cmo_curper, c->cmo_first_curper + r.ahead);
        EXPECT_EQ(child->cmo_child_run_thru_per, r.run_thru);
        EXPECT_EQ(child->cmo_child_pay_thru_per, r.reuse ? -5 : child->cmo_last_curper);
        EXPECT_EQ(child->cmo_pool_cf_fcn, (void *)parent_pool_cb);
        c->cmo_pool_cf_fcn = nullptr;
        child->cmo_pool_cf_fcn = nullptr;
        child->cmo_keep_child_run_state = 0;
    }
}

} // namespace
