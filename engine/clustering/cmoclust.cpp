/*
** Pool clustering: the collateral entry that brings the deal's collateral
** list into its run form, and the initial pool and group information:
** the cluster modes (-1 no clustering; 0, 1, 4 and 5 keep the list as
** read; 2, 3, 6 and 7 cluster once their parameters are set), the
** weighted-average pools, the optimal mega-pool of plain collateral,
** group 0's calculator block, the pool counts and term maxima, the
** bond-value factors of the pools, the collateral flag cross-checks, the
** loan-data clustering flags and their ASSETINF.IDL checks, and the
** period-0 state of groups and pools: interest-only flags of groups and
** groups of groups, the INTEREST_ONLY and PASS_THRU checks, interest-only
** child tranches and reinvestment pools checked against declared
** interest-only groups.
*/

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/calc/cmbs.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/calcbridge/cmopi_to_mbs_arm.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/collatrun/cmowavg.h"
#include "engine/clustering/cmoclust_accum.h"
#include "engine/clustering/cmoclust_pool.h"
#include "engine/clustering/cmoclust_id.h"
#include "engine/collatrun/cmobondval.h"
#include "engine/load/cmodealref_svc.h"
#include "engine/clock/cmoshare.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/records/cmoentity_name.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/lang/cmopars_int.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/cmocollat_terms.h"
#include "engine/load/cmodomain.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/qelm_types.h"
#include "engine/records/groups/cmomember.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/cmothread_svc.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"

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

/* The top deal's handle is still being opened (or there is none yet). */
bool top_handle_opening(CMO *cmop)
{
    const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    const QELM *hp = topp->cmo_assoc_qelmp;
    return !hp || hp->qelm_run_state <= 0;
}

/* A child-backed pool's terms run on the child's clock, which may be ahead
** of the parent's: its balloon and its terms count from the child's update. */
void child_periods(CMO *cmop, POOL_INFO *pip, int cap)
{
    CMO *c = pip->pi_cmop;
    /* While children are parsed in threads, a child shared with another
    ** parent may be linked into that parent's pools meanwhile, which sets
    ** its run up again under the tree lock. */
    CMOTH_CTRL *ctrlp = cm_thread_on(cmop) == CMOTH_PARSING ? cmop->cmo_thread_ctrlp : nullptr;
    HeldThlock tree(cmop, ctrlp ? &ctrlp->cmoth_tree_thlock : nullptr, ctrlp != nullptr);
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

/* A pool's bond values are computed once, from the deal's start: a pool
** that has a factor or a vector keeps them. */
void bond_values(CMO *cmop, POOL_INFO *pip)
{
    if (pip->pi_bv_factor > 0.0 || pip->pi_vbondvals) return;
    cm_pi_to_mbs(cmop, pip, pool_block(cmop));
    if (pip->pi_armp) cmo_pi_to_mbs_arm(cmop, pip, pool_block(cmop), 1, 0);
    PoolTermsMoved at_start(pip, -(cmop->cmo_first_curper - 1));
    cmo_calc_bv_factors(cmop, pip, 0);
}

/* The reference of the PASS_THRU homogeneity check: the first fixed-rate
** pool's rate and its child tranche's coupon. */
struct PassThruRef {
    bool set = false;
    double r0 = 0.0, c0 = 0.0;
    std::string pnum, trname;
};

/* Deals with PASS_THRU tranches, and mega deals, need one coupon across the
** collateral: a pool whose rate differs from the first pool's by enough to
** move a month's interest on its original balance by 5e-5 is refused. */
void check_pass_thru(CMO *cmop, POOL_INFO *pip, PassThruRef &ref)
{
    const char *deal = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    if (pip->pi_armp) {
        if (cmop->cmo_has_pass_thru_tranches)
            serious(cmop, cmopars_fmt("For deal %.200s collateral has ARM pool - deal can't have a PASS_THRU tranche ", deal)
                              .c_str());
        return;
    }
    if (!(pip->pi_factors[0] > 0.0) || !(pip->pi_pct_int > 0.0)) return;
    if (cm_pip_child_link(pip) && !cm_pip_has_real_child(pip)) return; /* a placeholder link */
    const double r = pip->pi_pct_int * pip->pi_coupon / 100.0;
    const bool child = cm_pip_has_real_child(pip);
    const char *trname = child ? cm_backing_trname(pip) : "";
    /* Pools that no child backs share one child coupon, 0: their own rates
    ** are what is compared. */
    const double c = child ? cm_child_tranche_coupon(pip->pi_cmop, trname) : 0.0;
    if (!ref.set) {
        ref.set = true;
        ref.r0 = r;
        ref.c0 = c;
        ref.pnum = cm_pip_name(pip);
        ref.trname = trname ? trname : "";
        return;
    }
    if (c == ref.c0) {
        if (r != ref.r0 && std::fabs((ref.r0 - r) * pip->pi_origbal / 1200.0) >= 5e-5)
            serious(cmop, cmopars_fmt("For deal %.200s collateral coupon is not homogeneous for FIX RATE pool: %s, %.4f "
                                      "(differs from first pool %s, %.4f) - deal can't have a PASS_THRU tranches or be "
                                      "a mega pool",
                                      deal, cm_pip_name(pip), r, ref.pnum.c_str(), ref.r0)
                              .c_str());
    } else if (std::fabs((ref.c0 - c) * pip->pi_origbal / 1200.0) >= 5e-5 && ref.c0 != 0.0 && c != 0.0) {
        serious(cmop, cmopars_fmt("For deal %.200s collateral coupon is not homogeneous for re-remic collateral: %s,%s "
                                  "%.4f (differs from first child %s,%s %.4f) - deal can't have a PASS_THRU tranches",
                                  deal, cm_pip_name(pip), trname ? trname : "", c, ref.pnum.c_str(), ref.trname.c_str(),
                                  ref.c0)
                          .c_str());
    }
}

/* A group's derived interest-only flag holds only while its average pool
** pays no principal and its cluster accumulated no principal-paying pool. */
bool wavg_is_interest_only(const GROUP *gp)
{
    const POOL_INFO *w = gp->group_wavg_pip;
    if (!w || w->pi_pct_princ > 0.0 || !w->pi_clusterp) return false;
    return w->pi_clusterp->picl_no_prin != 0;
}

void set_init_pool_info(CMO *cmop, POOL_INFO *pip, MB *mbp)
{
    GROUP *gp = cm_coll_group_or_die(cmop, pip->pi_groupno);
    const double b = cm_pip_balance(pip);
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    mbp->mb_vbalance[0] = b * pip->pi_pct_princ * 0.01;
    /* A NON_PERFORMING loan performs with none of its balance. */
    if (mbp->mb_vperf_balance)
        mbp->mb_vperf_balance[0] = sp && sp->cmpiserv_nonperf_type > 0 ? 0.0 : mbp->mb_vbalance[0];
    mbp->mb_vprincipal[0] = 0.0;
    /* The block is the thread's, reused pool after pool: no writedown or
    ** PIK balance of the pool before stays in its period 0. */
    if (mbp->mb_vunrealized_writedownaccum) mbp->mb_vunrealized_writedownaccum[0] = 0.0;
    if (mbp->mb_vpikbal) mbp->mb_vpikbal[0] = 0.0;
    const bool placeholder = cm_pip_child_link(pip) && !cm_pip_has_real_child(pip);
    const bool child = cm_pip_has_real_child(pip);
    bool io = placeholder && gp->group_interest_only != 0;
    const char *trname = child ? cm_backing_trname(pip) : nullptr;
    if (child) {
        /* A child-backed pool's first interest is its share of the tranche's
        ** coupon on its balance; an interest-only tranche makes the pool
        ** interest-only. A tranche the child does not have gives nothing. */
        const bool found = trname && get_tranche_trp_choice(pip->pi_cmop, trname) != nullptr;
        const double interest =
            found ? cm_child_tranche_coupon(pip->pi_cmop, trname) / 1200.0 * b * pip->pi_pct_int * 0.01 : 0.0;
        mbp->mb_vinterest[0] = interest;
        if (mbp->mb_voptimalinterest) mbp->mb_voptimalinterest[0] = interest;
        io = found && cm_underlying_asset_is_io(cmop, pip) != 0;
    }
    if (pip->pi_pct_princ < 1e-10 || io) {
        if (!mbp->mb_vnotional) cm_provide_vect(cmop, &mbp->mb_vnotional, 0, cmop->cmo_max_cf_vectsize);
        mbp->mb_vnotional[0] = b * pip->pi_pct_int * 0.01;
        return;
    }
    if (gp->group_interest_only == 0 || pip->pi_category == 13 || pip->pi_category == PI_CATEGORY_CASH) return;
    if (cmop->cmo_alterusep && cmop->cmo_alterusep->altu_pars_topdeal_only == -1) return;
    if (errchk_level(cmop) < 1) return;
    const std::string name = cm_entity_name(cmop, CMO_ENTITY_GROUP, gp->group_no);
    if (child)
        serious(cmop, cmopars_fmt(" %s is INTEREST_ONLY, but child's tranche %s,%s is not", name.c_str(),
                                  cm_pip_name(pip), trname ? trname : "")
                          .c_str());
    else
        serious(cmop, cmopars_fmt(" %s is INTEREST_ONLY, but loan %s is not", name.c_str(), cm_pip_name(pip)).c_str());
}

} // namespace

void cm_set_init_pool_info(CMO *cmop, POOL_INFO *pip, MB *mbp) { set_init_pool_info(cmop, pip, mbp); }

/* A graded check of the extended level 12. */
static void extended(CMO *cmop, const std::string &msg)
{
    CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
    if (check.active()) cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, msg.c_str(), "", "");
}

/* The asset-information checks hold for deals made since the table's
** columns were kept: by the base file's control line, else by settlement. */
static bool assetinf_checked_deal(const CMO *cmop)
{
    if (cmop->cmo_cdi_ctrlno) return cmop->cmo_cdi_created_date > 20170807;
    return cmop->cmo_deal_settle_date > (cmop->cmo_cdi_encoded ? 20000430 : 19980430);
}

void cm_set_req_loandata_clustering_flags(CMO *cmop)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (envp->cmoenv_n_assetinf <= 0) cm_load_assetinf_idl(envp, cmop, 0);
    const char *deal = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    const auto *rows = static_cast<const ASSETINF_IDL *>(envp->cmoenv_assetinf_p2);
    int remaining = cmop->cmo_n_req_loandata;
    for (int i = 0; remaining >= 1 && rows && i < envp->cmoenv_n_assetinf; i++) {
        const ASSETINF_IDL &row = rows[i];
        LOANDATA_NAME *ldn = nullptr;
        if (!row.assetinf_name || cmo_is_req_loandata(cmop, row.assetinf_name, &ldn) < 0 || !ldn) continue;
        ldn->ldn_cluster_sep = (unsigned char)row.assetinf_grp_calc;
        remaining--;
        const char *type = row.assetinf_datatype ? row.assetinf_datatype : "";
        if (errchk_level(cmop) >= 12 && ldn->ldn_cluster_sep == 0 && !(ldn->ldn_define_flags & 1) &&
            (strcmp(type, "INTEGER") == 0 || strstr(type, "DECIMAL")))
            extended(cmop, cmopars_fmt("For deal %.200s ASSET_INFO \"%s\" type %s clustering type is not provided in "
                                       "GRP_CALC column of ASSETINF.IDL and used outside of DEFINE CLUSTER SEPARATE",
                                       deal, ldn->ldn_name, type));
    }
    if (errchk_level(cmop) < 12 || !assetinf_checked_deal(cmop) || cmop->cmo_parent_cmop ||
        (cmop->cmo_alterusep && cmop->cmo_alterusep->altu_pars_topdeal_only == -1) || cmop->cmo_n_loandata <= 0)
        return;
    for (int i = 0; i < cmop->cmo_n_loandata && cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI; i++) {
        const LOANDATA_NAME &n = cmop->cmo_v_loandata_names[i];
        if (n.ldn_req_level < 2 || (n.ldn_define_flags & 3) != 2) continue;
        if (cm_assetinf_row(envp, cmop, n.ldn_name) >= 0) continue;
        bool held = false;
        for (POOL_INFO *pip = cmop->cmo_mpip; pip && !held; pip = pip->pi_nextp)
            held = cmo_find_pi_loandatap(cmop, pip, i, n.ldn_name) != nullptr;
        if (!held)
            extended(cmop, cmopars_fmt("For deal %.200s ASSET_INFO \"%s\" required but not found in ASSETINF.IDL ", deal,
                                       n.ldn_name));
    }
}

/* A SWAP asset that follows another asset by REF_PNUM ties the pools to
** their list order. */
static bool has_ref_pnum_swaps(const CMO *cmop)
{
    for (const POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        if (pip->pi_servp && pip->pi_servp->cmpiserv_ref_pip) return true;
    return false;
}

/* Plain collateral can run as one optimal mega-pool: a deal whose figures
** rest on loan-level records, host-served assets, the collateral's end
** rates, speeds or gross rates, pool order, a closing schedule, rate steps
** or reinvestment loans is not plain, nor is a pool with terms the merged
** pool cannot carry. */
int cm_plain_collat_deal(CMO *cmop)
{
    const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    if (cmop->cmo_wl_marker || !cmop->cmo_coll_has_pools || topp->cmo_tree_has_ovrd_assets ||
        cmop->cmo_has_bv_tables || cmop->cmo_mbspool_kind)
        return 0;
    /* COLL_END_NETRATE marks bit 8 of the needed collateral values;
    ** PREPAY_SPEED reads the collateral's speed. */
    if ((cmop->cmo_coll_need_bits & 8u) || cmop->cmo_uses_prepay_speed || cmop->cmo_uses_coll_gross) return 0;
    if (has_ref_pnum_swaps(cmop) || cmop->cmo_closing_sched_case_12) return 0;
    if (cmop->cmo_has_arm || cmop->cmo_has_piserv || cmop->cmo_has_stepup || cmop->cmo_n_reinv_pips > 0) return 0;
    for (const POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        if (!cm_amort_sched_ok(cmop, pip) || pip->pi_ymp || pip->pi_component || pip->pi_daycount_method ||
            pip->pi_businessday_method || pip->pi_balloon_io)
            return 0;
    return 1;
}

/* A composite group (one of groups, without pools of its own) starts
** interest-only and stays so only when each of its groups is; a group
** declared INTEREST_ONLY keeps its mark. */
static void pureio_group_reset_fcn(CMO *cmop, int groupno)
{
    GROUP *gp = cm_groupp(cmop, groupno);
    if (!gp) cm_group_errdieno(cmop, groupno);
    if (gp->group_nmembers > 0 && !gp->group_has_pools && gp->group_interest_only != 2) gp->group_interest_only = 1;
}

static uint32_t pureio_group_collect_fcn(CMO *cmop, int parent, int child)
{
    GROUP *p = cm_groupp(cmop, parent), *c = cm_groupp(cmop, child);
    if (p && c && p->group_nmembers > 0 && !p->group_has_pools && p->group_interest_only != 2 &&
        c->group_interest_only == 0)
        p->group_interest_only = 0;
    return 0;
}

void cm_setup_optimal_clusterp(CMO *, CLUSTER *cp)
{
    cp->cluster_with_amort_sched = 1;
    cp->cluster_ngrossrates = 1;
    cp->cluster_nremterms = 1;
    cp->cluster_nwalas = 9999;
    cp->cluster_nnetrates = 9999;
    cp->cluster_pct_detail = 1;
    cp->cluster_vgrossrates = nullptr;
    cp->cluster_vremterms = nullptr;
}

void cm_set_init_group_info(CMO *cmop)
{
    auto each_group = [&](auto fn) {
        for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
            if (GROUP *gp = cmop->cmo_vgroupp[g]) fn(gp);
    };
    each_group([&](GROUP *gp) {
        gp->group_has_pools = 0;
        if (gp->group_io_kind == 2) gp->group_interest_only = 2;
        else if (!cmop->cmo_has_io_groups) gp->group_interest_only = 1;
        cm_cleanup_grp(cmop, gp, 0);
    });
    each_group([&](GROUP *gp) {
        if (gp->group_interest_only != 2 && !wavg_is_interest_only(gp)) gp->group_interest_only = 0;
    });
    for (int i = 0; i < cmop->cmo_n_reinv_pips && cmop->cmo_vreinv_pips; i++) {
        POOL_INFO *pip = cmop->cmo_vreinv_pips[i];
        if (!pip) continue; /* a loan bought as it is has left the list */
        pip->pi_qelmp = cmop->cmo_assoc_qelmp;
        GROUP *gp = cm_coll_group_or_die(cmop, pip->pi_groupno);
        if (!cmop->cmo_has_io_groups) {
            gp->group_interest_only = 0;
            continue;
        }
        /* With declared interest-only groups a reinvestment pool does not
        ** clear its group's mark: it is checked against it instead. */
        MB *mbp = pool_block(cmop);
        cm_pi_to_mbs(cmop, pip, mbp);
        set_init_pool_info(cmop, pip, mbp);
    }
    MB *mbp = pool_block(cmop);
    cm_release_vect(cmop, &mbp->mb_vnotional);
    const bool pass_thru = errchk_level(cmop) >= 1 && (cmop->cmo_has_pass_thru_tranches || cmop->cmo_is_mega);
    PassThruRef ref;
    /* Whether the deal or the run needs the step callback cannot change
    ** from one pool to the next here: asked once. */
    const int deal_need = cm_deal_needs_1per_fcn(cmop);
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        cm_pool_walk_ahead(pip);
        GROUP *gp = cm_coll_group_or_die(cmop, pip->pi_groupno);
        if (gp->group_is_pseudo == 0) gp->group_has_pools = 1;
        if (pip->pi_category == 13) continue;
        pip->pi_qelmp = cmop->cmo_assoc_qelmp;
        cm_pi_to_mbs_deal_need(cmop, pip, mbp, deal_need);
        set_init_pool_info(cmop, pip, mbp);
        cm_pool_to_coll_per0(cmop, pip, mbp, gp);
        mbp->mb_vinterest[0] = 0.0;
        if (mbp->mb_voptimalinterest) mbp->mb_voptimalinterest[0] = 0.0;
        cm_release_vect(cmop, &mbp->mb_vnotional);
        if (pass_thru) check_pass_thru(cmop, pip, ref);
    }
    /* A group with a PNOTE tag list holds, at period 0, the notes of its
    ** loans that the list names: each loan's listed note pools, or the
    ** loan itself when it has none (a note's own pool is no loan of its
    ** own). */
    each_group([&](GROUP *gp) {
        STRV *tags = gp->group_pnote_names;
        if (!tags || tags->strv_n == 0) return;
        auto add = [&](POOL_INFO *pip) {
            cm_pi_to_mbs(cmop, pip, mbp);
            set_init_pool_info(cmop, pip, mbp);
            cm_pool_to_coll_1per(cmop, 0, pip, mbp, mbp, gp, 1, 0, 0);
            mbp->mb_vinterest[0] = 0.0;
            if (mbp->mb_voptimalinterest) mbp->mb_voptimalinterest[0] = 0.0;
            cm_release_vect(cmop, &mbp->mb_vnotional);
        };
        cm_cleanup_grp_1per(cmop, gp, 0, 0);
        for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
            if (!cm_pool_is_in_group_collatper(cmop, pip, gp->group_no, -1)) continue;
            bool found = false;
            int pos = 0;
            while (pos < (int)tags->strv_n) {
                PI_PNOTE_ASSOC *a = cm_find_pnote_pip(cmop, pip, tags, &pos);
                if (!a || !a->ppa_pip) break;
                found = true;
                add(a->ppa_pip);
                if (a->ppa_pip == pip) break;
            }
            if (found) continue;
            bool note_pool = false;
            for (const CMO_PNOTE *n = pip->pi_loanattrp ? pip->pi_loanattrp->loanattr_pnotes : nullptr; n; n = n->pnote_nextp)
                note_pool = note_pool || (n->pnote_is_backref && n->pnote_pip == pip);
            if (!note_pool) add(pip);
        }
    });
    cm_refresh_group_tree(cmop, 0, 0, 0, pureio_group_reset_fcn, pureio_group_collect_fcn);
    cmop->cmo_collat_interest_only = cm_coll_group_or_die(cmop, 0)->group_interest_only;
    cm_refresh_group_tree(cmop, 0, 0, 0, nullptr, nullptr);
    /* A group that is not interest-only takes its groups with it, unless
    ** they are declared so. */
    each_group([&](GROUP *gp) {
        if (gp->group_interest_only != 0) return;
        for (int i = 0; i < gp->group_nmembers; i++) {
            GROUP *s = cm_groupp(cmop, gp->group_members[i]);
            if (!s) cm_group_errdieno(cmop, gp->group_members[i]);
            if (s->group_interest_only != 2) s->group_interest_only = 0;
        }
    });
}

namespace {

/* A pool's balance and its stored current balance grow by ratio: through the
** original balance, or through the factor where the factor is the balance. */
void scale_pool_balance(POOL_INFO *pip, double ratio)
{
    if (pip->pi_origbal == 0.0 && pip->pi_category != PI_CATEGORY_CASH) pip->pi_factors[0] *= ratio;
    pip->pi_origbal *= ratio;
    pip->pi_curbal *= ratio;
}

/* A deal read for information only, without payment rules, stands for its
** collateral as issued: when the weighted-average pool's balance has fallen
** below the collateral's original balance, every pool and the weighted-average
** pool are scaled up by the same ratio, so that the collateral keeps its mix
** at the original size. */
void scale_ruleless_collat(CMO *cmop)
{
    POOL_INFO *wavg = cmop->cmo_wavg_pip;
    if (!wavg) return;
    const double b = cm_pip_balance(wavg);
    const double orig = cm_coll_orig_bal(cmop, 0);
    if (!(b >= 0.0005) || !(orig > b)) return;
    const double ratio = orig / b;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) scale_pool_balance(pip, ratio);
    scale_pool_balance(wavg, ratio);
}

} // namespace

void cm_cluster_collat(CMO *cmop, int mode, int make_wavg)
{
    const bool clustering = mode >= 0 && (cmop->cmo_collat_cluster_state != 7 || cmop->cmo_n_pass_thru_merged != 0);
    /* The host's cluster function is called with a handle that knows the deal. */
    if (cmop->cmo_clusterp && cmop->cmo_clusterp->cluster_user_fcn) cmoi_fill_rump_qelmp(cmop, 2);
    cmop->cmo_collat_run_marker = 0;
    if (cmop->cmo_n_req_loandata > 0) cm_set_req_loandata_clustering_flags(cmop);
    if (make_wavg) cm_make_wavg_pips(cmop, nullptr, nullptr);
    if (cmop->cmo_no_payrules && cmop->cmo_trading_accuracy_not_required == 'B') scale_ruleless_collat(cmop);

    GROUP *g0 = cm_coll_group_or_die(cmop, 0);
    if (cmop->cmo_wavg_pip) cm_pi_to_mbs(cmop, cmop->cmo_wavg_pip, &g0->group_mb);

    if (clustering) {
        cm_free_opt_mpip(cmop);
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
        case 7: {
            /* Collateral of child-deal references only is not clustered. */
            if (cmop->cmo_coll_has_cmo && !cmop->cmo_coll_has_pools) break;
            CLUSTER *cp = cmop->cmo_clusterp;
            if (mode == 6) {
                if (!cm_plain_collat_deal(cmop)) break;
                if (cp) cm_setup_optimal_clusterp(cmop, cp);
            } else if ((mode == 3 || mode == 7) && cp) {
                /* The deal's own parameters stay at one bucket a dimension. */
                cp->cluster_ngrossrates = cp->cluster_nremterms = cp->cluster_nwalas = cp->cluster_nnetrates = 1;
                cp->cluster_vgrossrates = nullptr;
                cp->cluster_vremterms = nullptr;
            }
            cm_cluster_pools(cmop);
            cmop->cmo_collat_cluster_state = mode == 3 || mode == 7 ? 3 : 2;
            break;
        }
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
    {
        /* Each pool is the deal's current pool while it is examined (its bond
        ** values and the messages name it); the deal's own current pool comes
        ** back after the walk, so that deal-level formulas that run later do not
        ** take the last pool for a loan-level context. */
        CmoKeep<void *> keep_pool(cmop->cmo_cur_pip);
        for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
            cm_pool_walk_ahead(pip);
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
            if (cmop->cmo_has_bv_tables && !pip->pi_cmop) bond_values(cmop, pip);
            else pip->pi_bv_factor = pip->pi_explicit_bv = 1.0;
            if (child && !toplevel_only(cmop)) child_periods(cmop, pip, cap);
            /* The collateral flags are cross-checked while the top deal's
            ** handle is being opened, not on later calls. */
            if (top_handle_opening(cmop)) {
                cross_check(cmop, cmop->cmo_has_arm, pip->pi_armp != nullptr, "Internal error - bad cmo_coll_has_arm flag !");
                cross_check(cmop, cmop->cmo_has_piserv, pip->pi_servp != nullptr,
                            "Internal error - bad cmo_coll_has_piserv_info flag !");
                cross_check(cmop, cmop->cmo_coll_has_cmo, child, "Internal error - bad cmo_coll_has_cmo flag !");
                cross_check(cmop, cmop->cmo_has_component_loans, pip->pi_component != 0,
                            "Internal error -  bad cmo_deal_has_component_loan flag !");
            }
        }
    }
    if (cmop->cmo_npools > 0 && all_cash) cmop->cmo_coll_all_cash = 1;
    cm_set_init_group_info(cmop);
}
