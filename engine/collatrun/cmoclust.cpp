/*
** Pool clustering: the collateral entry that brings the deal's collateral
** list into its run form, and the initial pool and group information.
**
** Built this far: cluster modes -1 (no clustering), 0, 1, 4 and 5 (the
** list stays as read), the weighted-average pools, group 0's calculator
** block, the pool counts and term maxima, the collateral flag
** cross-checks, and the period-0 state of fixed-rate pass-through pools.
** Clustering runs (modes 2, 3, 6, 7), the optimal mega-pool, bond-value
** tables, child-backed pools, the rule-less balance scaling and the
** loan-data clustering flags raise "<function>: ... not yet supported".
*/

#include <algorithm>

#include "engine/calc/cmbs.h"
#include "engine/api/qelm_handle.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/collatrun/cmopi_to_mbs.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/collatrun/cmowavg.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/cmocollat_terms.h"
#include "engine/load/cmodomain.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/cmothread_svc.h"
#include "sys/commutil_mem.h"

namespace {

int errchk_level(CMO *cmop) { return cm_cmoerrp(cmop)->cmoerr_errchk_level; }

/* A graded check of level 1: raised at error-checking level 1 and above. */
void serious(CMO *cmop, const char *msg)
{
    CmoCheck check(cmop, CM_ERRLEVEL_SERIOUS);
    if (check.active()) cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, msg, "", "");
}

/* Sets a collateral flag that a pool shows; a clear flag is reported first. */
void cross_check(CMO *cmop, unsigned char &flag, bool holds, const char *msg)
{
    if (!holds || flag) return;
    if (errchk_level(cmop) >= 1) serious(cmop, msg);
    flag = 1;
}

/* The deal's pool block in force, made with the calculator's defaults on
** first use. */
MB *pool_block(CMO *cmop)
{
    if (MB *mbp = cm_thread_get_pool_mbp(cmop)) return mbp;
    auto *mbp = (MB *)norvasys_sizemalloc_exact(sizeof(MB), &cmop->cmo_sys, nullptr);
    cmbs__init(mbp);
    cm_run_trapped(cmop, [&] { cmomb_alloc_realloc(cmop, mbp, 1, 0); }, [&] { cmo_mb_free(cmop, mbp, 0); });
    return cm_thread_set_pool_mbp(cmop, mbp);
}

bool paid_down(const POOL_INFO *pip)
{
    return !(pip->pi_factors[0] > 0.0) && cm_pip_is_paiddown(pip) && !pip->pi_cmop;
}

/* Clustering of the top deal only leaves the child deals' terms alone. */
bool toplevel_only(CMO *cmop)
{
    const QELM *hp = cmop->cmo_assoc_qelmp;
    return hp && hp->qelm_cluster_toplevel_only;
}

/* A child-backed pool's terms run on the child's clock, which may be ahead
** of the parent's: its balloon and its terms count from the child's update. */
void child_periods(CMO *cmop, POOL_INFO *pip, int cap)
{
    CMO *c = pip->pi_cmop;
    const int adv = cm_child_cdu_advanced_npers(cmop, c);
    if (c->cmo_max_balloon > 0) {
        cmop->cmo_max_balloon = std::max(cmop->cmo_max_balloon, adv + c->cmo_max_balloon);
        cmop->cmo_max_mos_to_balloon = std::max(cmop->cmo_max_mos_to_balloon, adv + c->cmo_max_mos_to_balloon);
    }
    int t = adv + std::max({(int)c->cmo_collat_nper, (int)pip->pi_bv_remterm, (int)c->cmo_max_remterm});
    t = std::max(t, adv + (int)pip->pi_remterm);
    t = std::min(t, cap);
    cmop->cmo_max_remterm_init = std::max(cmop->cmo_max_remterm_init, t);
    cmop->cmo_max_alt_remterm_init = std::max(cmop->cmo_max_alt_remterm_init, t);
}

void set_init_pool_info(CMO *cmop, POOL_INFO *pip, MB *mbp)
{
    cm_coll_groupp(cmop, pip->pi_groupno);
    mbp->mb_vbalance[0] = cm_pip_balance(pip) * pip->pi_pct_princ * 0.01;
    if (mbp->mb_vperf_balance) mbp->mb_vperf_balance[0] = mbp->mb_vbalance[0];
    mbp->mb_vprincipal[0] = 0.0;
    if (!cm_pip_has_real_child(pip)) return;
    /* A child-backed pool's first interest is its share of the tranche's
    ** coupon on its balance. */
    const char *trname = cm_backing_trname(pip);
    const double interest =
        cm_child_tranche_coupon(pip->pi_cmop, trname) / 1200.0 * cm_pip_balance(pip) * pip->pi_pct_int * 0.01;
    mbp->mb_vinterest[0] = interest;
    if (mbp->mb_voptimalinterest) mbp->mb_voptimalinterest[0] = interest;
}

} // namespace

void cm_set_req_loandata_clustering_flags(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_set_req_loandata_clustering_flags");
}

int cm_plain_collat_deal(CMO *cmop)
{
    if (!cmop->cmo_coll_has_pools || cmop->cmo_has_bv_tables || cmop->cmo_mbspool_kind || cmop->cmo_has_arm ||
        cmop->cmo_has_piserv)
        return 0;
    for (const POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        if (pip->pi_ymp || pip->pi_component || pip->pi_daycount_method || pip->pi_businessday_method ||
            pip->pi_balloon_io || pip->pi_amort_type != 0)
            return 0;
    return 1;
}

void cm_set_init_group_info(CMO *cmop)
{
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = cmop->cmo_vgroupp[g]) {
            if (gp->group_pnote_names) cm_not_yet_supported(cmop, "cm_set_init_group_info", "PNOTE groups");
            cm_cleanup_grp(cmop, gp, 0);
        }
    MB *mbp = pool_block(cmop);
    cm_release_vect(cmop, &mbp->mb_vnotional);
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        GROUP *gp = cm_coll_groupp(cmop, pip->pi_groupno);
        if (pip->pi_category == 13) continue;
        pip->pi_qelmp = cmop->cmo_assoc_qelmp;
        cm_pi_to_mbs(cmop, pip, mbp);
        set_init_pool_info(cmop, pip, mbp);
        cm_pool_to_coll_1per(cmop, 0, pip, mbp, mbp, gp, 1, 0, 0);
        mbp->mb_vinterest[0] = 0.0;
        if (mbp->mb_voptimalinterest) mbp->mb_voptimalinterest[0] = 0.0;
    }
}

void cm_cluster_collat(CMO *cmop, int mode, int make_wavg)
{
    const bool clustering = mode >= 0 && (cmop->cmo_collat_cluster_state != 7 || cmop->cmo_n_pass_thru_merged != 0);
    if (cmop->cmo_clusterp && cmop->cmo_clusterp->cluster_user_fcn)
        cm_not_yet_supported(cmop, "cm_cluster_collat", "host cluster functions");
    cmop->cmo_collat_run_marker = 0;
    if (cmop->cmo_n_req_loandata > 0) cm_set_req_loandata_clustering_flags(cmop);
    if (make_wavg) cm_make_wavg_pips(cmop, nullptr, nullptr);
    if (cmop->cmo_no_pay_rules && cmop->cmo_trading_accuracy_not_required == 'B')
        cm_not_yet_supported(cmop, "cm_cluster_collat", "typical rules of a rule-less deal");

    GROUP *g0 = cm_coll_groupp(cmop, 0);
    if (cmop->cmo_wavg_pip) cm_pi_to_mbs(cmop, cmop->cmo_wavg_pip, &g0->group_mb);

    if (clustering) {
        cmop->cmo_opt_mpip_state = 0;
        switch (mode) {
        case 0:
        case 1:
        case 4:
        case 5:
            if (cmop->cmo_alteroptp && cmop->cmo_alteroptp->alto_optimize_allpool_cfspeed && cm_plain_collat_deal(cmop))
                cmop->cmo_opt_mpip_state = 1;
            break;
        case 2:
        case 3:
        case 6:
        case 7:
            if (!cmop->cmo_coll_has_cmo || cmop->cmo_coll_has_pools)
                cm_not_yet_supported(cmop, "cm_cluster_collat", "pool clustering");
            break;
        default:
            serious(cmop, "CM_CLUSTER_COLLAT: bad cluster_mode");
            break;
        }
    }

    /* The vector of child-backed pools is made again from the list. */
    cm_free_v_picmop(cmop);
    cm_set_v_picmop(cmop);
    cmop->cmo_max_alt_remterm_init = 0;
    cmop->cmo_max_remterm_init = 0;
    cmop->cmo_npools = 0;
    cmop->cmo_npools_active_prev = cmop->cmo_mbspool_kind ? 1 : cmop->cmo_npools_active;
    cmop->cmo_npools_active = 0;
    if (cmop->cmo_pmt_to_pmt_frozen) cmop->cmo_frozen_state_stale = 1;
    const int cap = 1201 - cmop->cmo_first_curper;
    bool all_cash = true;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        const bool child = cm_pip_has_real_child(pip);
        if (child) cm_add_pip_to_v_picmop(cmop, pip, 1);
        else if (!pip->pi_cmop && pip->pi_category != PI_CATEGORY_CASH) all_cash = false;
        cmop->cmo_npools++;
        cmop->cmo_cur_pip = pip;
        if (paid_down(pip)) continue;
        cmop->cmo_npools_active++;
        const int rem = pip->pi_remterm < cap ? pip->pi_remterm : cap;
        const int alt = pip->pi_bv_remterm < cap ? pip->pi_bv_remterm : cap;
        if (rem > cmop->cmo_max_remterm_init) cmop->cmo_max_remterm_init = rem;
        if (alt > cmop->cmo_max_alt_remterm_init) cmop->cmo_max_alt_remterm_init = alt;
        if (!pip->pi_cmop && pip->pi_balloon > 0) {
            if (pip->pi_balloon > cmop->cmo_max_balloon) cmop->cmo_max_balloon = pip->pi_balloon;
            const int age = pip->pi_wala_raw < pip->pi_wala_issue ? pip->pi_wala_raw : pip->pi_wala_issue;
            int mos = pip->pi_balloon - age;
            if (mos < 1) mos = 1;
            if (mos > cmop->cmo_max_mos_to_balloon) cmop->cmo_max_mos_to_balloon = mos;
        }
        if (cmop->cmo_has_bv_tables && !pip->pi_cmop)
            cm_not_yet_supported(cmop, "cm_cluster_collat", "bond-value tables");
        if (child && !toplevel_only(cmop)) child_periods(cmop, pip, cap);
        /* The entry runs while the deal is opened: the flags are cross-checked. */
        {
            cross_check(cmop, cmop->cmo_has_arm, pip->pi_armp != nullptr, "Internal error - bad cmo_coll_has_arm flag !");
            cross_check(cmop, cmop->cmo_has_piserv, pip->pi_servp != nullptr,
                        "Internal error - bad cmo_coll_has_piserv_info flag !");
            cross_check(cmop, cmop->cmo_coll_has_cmo, child, "Internal error - bad cmo_coll_has_cmo flag !");
            cross_check(cmop, cmop->cmo_has_component_loans, pip->pi_component != 0,
                        "Internal error -  bad cmo_deal_has_component_loan flag !");
        }
    }
    if (cmop->cmo_npools > 0 && all_cash) cmop->cmo_coll_all_cash = 1;
    cm_set_init_group_info(cmop);
}
