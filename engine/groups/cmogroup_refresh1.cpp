/*
** Refresh, reset and clean-up of collateral groups: a group is reset and
** then collects each subgroup, refreshed first when it has not been; the
** clean-up clears a group's periods. The skip marks of a run.
*/
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/records/cmoentity_name.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "sys/commutil_mem.h"

namespace {

void zero(double *v, int p)
{
    if (v) v[p] = 0.0;
}

int last_index(const GROUP *gp) { return gp->group_nvect > 0 ? gp->group_nvect - 1 : -1; }

constexpr double kUnset = -1e20;

void cleanup_xrs_1per(CMO *cmop, GROUP *gp, int p)
{
    if (gp->group_n_xrs <= 0 || !gp->group_v_xrsp) return;
    for (int i = 0; i < gp->group_n_xrs; i++) {
        XRS *xp = gp->group_v_xrsp[i];
        for (int k = 0; k < 17; k++) {
            if (!xp || !xp->xrs_vwtsum[k] || p >= xp->xrs_nvals) {
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                          "Internal error: groupp->group_v_xrsp [ith_xrs]->xrs_vwtsum[ coll_p_type ]", "", "");
                return;
            }
            xp->xrs_vwtsum[k][p] = 0.0;
        }
        /* The strip's delinquent balances, in all and by months delinquent. */
        for (double *v : xp->xrs_vdelinq)
            if (v && p < xp->xrs_nvals) v[p] = 0.0;
    }
}

/* The deal keeps interest-shortfall records (INTEREST_SHORTFALL rules): the
** groups' records are made with the deal, and every run period of them is
** the run's own. */
bool shortfalls_on(const CMO *cmop) { return cmop->cmo_has_intshort_rules != 0; }

} // namespace

void cm_cleanup_grp_1per(CMO *cmop, GROUP *gp, int per, int last)
{
    if (per < 0 || per > last_index(gp)) return;
    const bool next = last && per + 1 <= last_index(gp);
    for (double *v : {gp->group_vexcessintcash, gp->group_vservcash, gp->group_vnetint, gp->group_varm_margin,
                      gp->group_vbondvals, gp->group_vdraws, gp->group_vdelinq, gp->group_vcash_reduction,
                      gp->group_vint_reduction, gp->group_vsale_gains, gp->group_vfee_amt, gp->group_vdefeased_bal})
        zero(v, per);
    for (double *v : gp->group_vcfadj) zero(v, per);
    if (next) zero(gp->group_vnetint, per + 1);
    /* The vectors kept under deal switches exist only where the switches
    ** made them: each one present is cleared. */
    for (double *v : {gp->group_vnetint_mtgdue, gp->group_vnetint_alt, gp->group_vxrsio_int, gp->group_vxrsio_int_unmod,
                      gp->group_vwal_princ, gp->group_vwal_princ_base, gp->group_varm_bals, gp->group_varm_servfee,
                      gp->group_vnegam, gp->group_vreinv_days, gp->group_vnetlifecap, gp->group_vremterm,
                      gp->group_vfixed_fee, gp->group_vpend_forb})
        zero(v, per);
    if (next) zero(gp->group_vxrsio_int, per + 1), zero(gp->group_vxrsio_int_unmod, per + 1);
    for (double *v : gp->group_vstl_misc) zero(v, per);
    for (double *v : gp->group_vaddl_bv) zero(v, per);
    for (auto &pair : gp->group_vstl_stage)
        for (double *v : pair) zero(v, per);
    for (double *v : gp->group_vrml_misc) zero(v, per);
    for (double *v : gp->group_vdelinq_status) zero(v, per);
    for (double *v : gp->group_vpmt_delinq) zero(v, per);
    if (cmop->cmo_has_xrs_sums) {
        cleanup_xrs_1per(cmop, gp, per);
    } else if (gp->group_n_xrs > 0 && gp->group_v_xrsp) {
        /* The strips' delinquent balances are kept whether or not the strip
        ** sums are: a group of subgroups collects them again after its reset. */
        for (int i = 0; i < gp->group_n_xrs; i++)
            if (XRS *xp = gp->group_v_xrsp[i])
                for (double *v : xp->xrs_vdelinq)
                    if (v && per < xp->xrs_nvals) v[per] = 0.0;
    }
    if (shortfalls_on(cmop)) cm_cleanup_grp_intshort_1per(cmop, gp, per);
    if (per <= gp->group_mb.mb_nper + 20) cm_cleanup_mb_1per(cmop, &gp->group_mb, per);
    /* The overrides read as unset after a clean-up, not as 0. */
    for (double *v : gp->group_vp_misc_ovr)
        if (v) v[per] = kUnset;
}

void cm_cleanup_grp_xrs_1per(CMO *cmop, GROUP *gp, int per) { cleanup_xrs_1per(cmop, gp, per); }

/* The records' run-time amounts are the period engine's to set each period;
** a run period's entry is the collateral run's. */
void cm_cleanup_grp_intshort_1per(CMO *, GROUP *gp, int per)
{
    for (GROUP_INTSHORT *isp : gp->group_intshort) {
        if (!isp) continue;
        if (per < 0) {
            for (double &v : isp->gis_period_amounts) v = 0.0;
        } else if (isp->gis_vshort && per < isp->gis_nvshort) {
            isp->gis_vshort[per] = 0.0;
        }
    }
}

void cm_cleanup_all_grp_intshort(CMO *cmop, int per)
{
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp) continue;
        cm_cleanup_grp_intshort_1per(cmop, gp, -1);
        if (per >= 0) cm_cleanup_grp_intshort_1per(cmop, gp, per);
    }
}

void cm_cleanup_grp(CMO *cmop, GROUP *gp, int limit)
{
    gp->group_paiddown_per = 0;
    gp->group_pool_amt_sum = 0.0;
    gp->group_pool_amt_set = 0;
    gp->group_accrued_int_sum = 0.0;
    gp->group_last_per = 0;
    gp->group_paid_down_collatper = 0;
    gp->group_paid_down_recheck = 0;
    gp->group_paid_down_cap = 0.0;
    gp->group_sched_remterm_max = 0;
    gp->group_delinq_on_default_used = 0;
    const int top = std::min(limit, last_index(gp));
    for (int p = 0; p <= top; p++) cm_cleanup_grp_1per(cmop, gp, p, p == top);
    /* Made again when a period needs them. */
    for (double **v : {&gp->group_vpart_prepay_to_dd, &gp->group_vpart_prepay_from_dd}) cm_release_vect(cmop, v);
    if (gp->group_vdelinq_loss_accum_ovr) {
        norvasys_free(gp->group_vdelinq_loss_accum_ovr, 0, &cmop->cmo_sys, nullptr);
        gp->group_vdelinq_loss_accum_ovr = nullptr;
    }
    for (GROUP_INTSHORT *isp : gp->group_intshort)
        if (isp && isp->gis_vshort) {
            norvasys_free(isp->gis_vshort, (int64_t)isp->gis_nvshort * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
            isp->gis_vshort = nullptr;
            isp->gis_nvshort = 0;
        }
}

void cm_reset_group_option(CMO *cmop, int groupno, int all_periods, int per, int with_totals)
{
    GROUP *gp = cm_coll_group_or_die(cmop, groupno);
    if (with_totals) {
        gp->group_pool_amt_sum = 0.0;
        gp->group_pool_amt_set = 0;
        gp->group_accrued_int_sum = 0.0;
        gp->group_delinq_loss_accum = gp->group_hazard_loss_accum = gp->group_bankrupt_loss_accum = 0.0;
        gp->group_fraud_loss_accum = gp->group_liquidate_accum = gp->group_default_accum = 0.0;
    }
    gp->group_mb.mb_balance = 0.0;
    if (all_periods)
        cm_cleanup_grp(cmop, gp, std::min(per, cmop->cmo_max_cf_vectsize + 1));
    else if (per >= 0 && per <= cmop->cmo_max_cf_vectsize + 1)
        cm_cleanup_grp_1per(cmop, gp, per, 1);
}

void cm_reset_group(CMO *cmop, int groupno, int all_periods, int per)
{
    cm_reset_group_option(cmop, groupno, all_periods, per, 1);
}

namespace {

void refresh_one(CMO *cmop, int groupno, int all_periods, int per, CM_RESET_GROUP_FCN reset_fcn,
                 CM_COLLECT_GROUP_FCN collect_fcn)
{
    if (groupno < 0) return;
    GROUP *gp = cm_coll_group_or_die(cmop, groupno);
    /* A ground group holds its loans, a group with a formula what the
    ** transfer gave it by the formula: neither is reset (which would drop
    ** the transfer's flows) nor made of its constituents. */
    if (cm_group_is_ground(gp) || cm_group_has_formula(gp)) {
        gp->group_refresh_state = 2;
        return;
    }
    gp->group_refresh_state = 1;
    reset_fcn(cmop, groupno, all_periods, per);
    gp->group_n_pools_at_parse = 0;
    /* The common name: the name every subgroup of the run carries, taken
    ** from the first that carries it. */
    bool naming = (cmop->cmo_group_name_mode == 2 || cmop->cmo_group_name_mode == 3) && !gp->group_common_name[0];
    const GROUP *named = nullptr;
    {
        for (int i = 0; i < gp->group_nmembers; i++) {
            GROUP *sp = cm_coll_group_or_die(cmop, gp->group_members[i]);
            if (sp->group_refresh_state == 1) {
                const std::string name = cm_entity_name(cmop, CMO_ENTITY_GROUP, sp->group_no);
                char msg[300];
                snprintf(msg, sizeof msg, "%.200s is dependent directly/indirectly on itself", name.c_str());
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
                return;
            }
            if (sp->group_refresh_state != 2) refresh_one(cmop, sp->group_no, all_periods, per, reset_fcn, collect_fcn);
            /* A group the run leaves out (outside the deal part) gives the
            ** groups above it nothing: what its loans do is no cash of the
            ** part. */
            if (sp->group_skip_calc == 2) continue;
            collect_fcn(cmop, gp, sp, all_periods, per);
            gp->group_n_pools_at_parse += sp->group_n_pools_at_parse;
            if (!naming) continue;
            if (cm_group_not_in_single_tranche_assoc_group(cmop, sp->group_no) || !sp->group_common_name[0])
                naming = false;
            else if (!named)
                named = sp;
            else if (strcmp(named->group_common_name, sp->group_common_name) != 0)
                naming = false;
        }
    }
    if (naming && named) {
        snprintf(gp->group_common_name, sizeof gp->group_common_name, "%s", named->group_common_name);
        gp->group_common_groupno = named->group_no;
    }
    gp->group_refresh_state = 2;
}

} // namespace

void cm_refresh_group(CMO *cmop, int groupno, int all_periods, int per, CM_RESET_GROUP_FCN reset_fcn,
                      CM_COLLECT_GROUP_FCN collect_fcn)
{
    refresh_one(cmop, groupno, all_periods, per, reset_fcn ? reset_fcn : cm_reset_group,
                collect_fcn ? collect_fcn : cm_collect_from_subgroup);
}

namespace {

/* The standard refresh of the collateral periods that ends a walk of the
** group tree (engine/records/groups/cmogrouptree.h): each group without a formula
** still unrefreshed is refreshed; groups reached as subgroups are done
** once. */
void refresh_tree_periods(CMO *cmop, int all_periods, int per)
{
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cm_groupp(cmop, g);
        if (gp && !cm_group_has_formula(gp) && gp->group_refresh_state == 0)
            cm_refresh_group(cmop, g, all_periods ? 1 : 0, per, nullptr, nullptr);
    }
}

[[maybe_unused]] const bool group_periods_hook_registered = (cm_set_group_periods_hook(refresh_tree_periods), true);

} // namespace

/* A group can be skipped when the deal was read for some tranches only (a
** deal part: the groups its partial list does not cover hold no loans), or
** when the run concerns one tranche whose groups are all independent of it.
** Group 0 is always computed. The engine has no one-tranche run scope (no
** host call pays a single tranche), so only the deal part skips. */
int cm_group_not_in_single_tranche_assoc_group(CMO *cmop, int groupno)
{
    if (cmop->cmo_dealpart_status == 1 && groupno != 0 &&
        !cm_group_in_partial_groups_list(cmop, groupno, cmop->cmo_dealpart_vgroupnos, cmop->cmo_n_dealpart_groups))
        return 1;
    return 0;
}

namespace {

enum { SKIP_NONE = 0, SKIP_COMPUTED = 1, SKIP_SKIPPED = 2, SKIP_PARTLY = 3 };

void set_mark(GROUP *gp, int mark)
{
    gp->group_skip_calc = (unsigned char)mark;
    gp->group_skip = mark == SKIP_SKIPPED;
}

/* The balance a group holding loans of its own read; a pure-IO group has
** none to divide by. */
double own_base(const GROUP *gp) { return gp->group_interest_only ? 0.0 : gp->group_parse_bal; }

/* depth bounds the descent through a tree with a cycle (the tree walk
** reports the cycle itself). A combined group's base is what its subgroups
** report, a skipped one adding nothing. */
void mark_one(CMO *cmop, GROUP *gp, int depth, bool may_skip)
{
    if (gp->group_skip_calc != SKIP_NONE || depth > cmop->cmo_max_groupno + 1) return;
    if (may_skip && cm_group_not_in_single_tranche_assoc_group(cmop, gp->group_no)) {
        set_mark(gp, SKIP_SKIPPED);
        gp->group_orig_bal = 0.0;
        cmop->cmo_cf_run_for_independent_groups = 1;
        return;
    }
    set_mark(gp, SKIP_COMPUTED);
    if (cm_group_is_ground(gp) || cm_group_has_formula(gp) || gp->group_nmembers <= 0) {
        gp->group_orig_bal = own_base(gp);
        return;
    }
    gp->group_orig_bal = 0.0;
    for (int i = 0; i < gp->group_nmembers; i++) {
        GROUP *sp = cm_coll_group_or_die(cmop, gp->group_members[i]);
        mark_one(cmop, sp, depth + 1, may_skip);
        gp->group_orig_bal += sp->group_orig_bal;
        if (sp->group_skip_calc == SKIP_SKIPPED || sp->group_skip_calc == SKIP_PARTLY) set_mark(gp, SKIP_PARTLY);
    }
}

} // namespace

void cm_set_one_group_skip_calc_cfs(CMO *cmop, GROUP *groupp) { mark_one(cmop, groupp, 0, true); }

/* Marks every group: computed (1), skipped (2), or partly computed (3: a
** subgroup is skipped or partly computed), and sets each group's base
** balance. Only a deal with independent groups may skip; in the others
** every group is computed. */
void cm_set_group_skip_calc_cfs(CMO *cmop, int all_groups)
{
    cmop->cmo_cf_run_for_independent_groups = 0;
    const bool walk = cmop->cmo_deal_has_independent_groups &&
                      !(cmop->cmo_alteroptp && cmop->cmo_alteroptp->alto_keep_independent_groups) && !all_groups;
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = cmop->cmo_vgroupp[g]) set_mark(gp, SKIP_NONE);
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = cmop->cmo_vgroupp[g]) mark_one(cmop, gp, 0, walk);
}
