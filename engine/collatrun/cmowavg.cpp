/*
** Weighted-average pools: one pool per collateral group standing for all
** of the group's pools (its balance, balance-weighted coupon, fees, terms
** and ages); the deal's own is group 0's (cmo_wavg_pip).
**
** Built this far: real and combined groups, pools accumulated into one
** cluster record per group and converted into the group's pool, the
** group's stated prepayment histories, and a stripped real group's WAC-IO
** notional and rate. Pseudo groups (XRS, WAC-IO, HMBS),
** PNOTE tag lists and the prepayment history of agency pool deals raise
** "cm_make_wavg_pips: ... not yet supported"; deals carry no partial-group
** or contribution-type settings yet, so every pool counts whole.
** cm_cluster_wavg gives the balance-weighted coupon, fee and terms over a
** list of member pools; a member backed by a child deal's tranche counts
** with the terms of that tranche's weighted-average pool.
*/
#include "engine/collatrun/cmowavg.h"

#include <cmath>
#include <cstring>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/load/cmodomain.h"
#include "engine/clustering/cmoclust_accum.h"
#include "engine/clustering/cmoclust_accum_int.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmogroup.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/workers/cmoisubs_groups.h"
#include "sys/commutil_mem.h"

static_assert((int)PI_NAME_SIZE == (int)CMO_NAME_FIELD_SIZE, "pool names copy as name fields");

namespace {

double weight(const POOL_INFO *pip)
{
    const double w = cm_pip_balance(pip);
    return std::fabs(w) < 0.0005 ? 0.0 : w;
}

bool pool_in_group(CMO *cmop, POOL_INFO *pip, int groupno)
{
    return cm_need_to_accum_pool_in_group(cmop, pip, groupno) != 0;
}

/* The balance-weighted coupon and fee of the group's pools: the group's
** figures, and the pool's original and bond-value terms. */
void cluster_wavg(CMO *cmop, GROUP *gp, POOL_INFO *const *pools, POOL_INFO *list, POOL_INFO *target)
{
    double sw = 0, sc = 0, sf = 0, so = 0, sb = 0;
    auto add = [&](POOL_INFO *pip) {
        if (!pool_in_group(cmop, pip, gp->group_no)) return;
        const double w = weight(pip);
        sw += w;
        sc += w * pip->pi_coupon;
        sf += w * pip->pi_servfee;
        so += w * pip->pi_origterm;
        sb += w * pip->pi_bv_remterm;
    };
    if (pools)
        for (POOL_INFO *const *pp = pools; *pp; pp++) add(*pp);
    else
        for (POOL_INFO *pip = list; pip; pip = pip->pi_nextp) add(pip);
    const bool some = std::fabs(sw) >= 0.0005;
    target->pi_coupon = some ? sc / sw : 0.0;
    target->pi_servfee = some ? sf / sw : 0.0;
    target->pi_origterm = some ? cm_int_dbldiv(so, sw) : 0;
    target->pi_bv_remterm = some ? cm_int_dbldiv(sb, sw) : 0;
    gp->group_wavg_coupon = target->pi_coupon;
    gp->group_wavg_servfee = target->pi_servfee;
}

/* A pool's part of its group's WAC-IO strip: on a real group with strip
** bands (the strip rate s is the last band's) or a pass-through rate (s),
** the pool's rate less the group's collateral strip, where it lies above
** s, gives the notional interest share x times balance times (rate - s);
** x is added to the notional and x times the pool's gross rate to the
** rate sum. The pool's rate is its net rate before modification when the
** deal says so (USE_UNMODIFIED_NETRATE_FOR_XRS_WAC_IO). */
void wacio_sums(CMO *cmop, const GROUP *gp, POOL_INFO *pip, double *balp, double *wacp)
{
    if (gp->group_is_pseudo) return;
    double s = 0.0;
    if (gp->group_n_xrs > 0 && gp->group_v_xrsp && gp->group_v_xrsp[gp->group_n_xrs - 1])
        s = gp->group_v_xrsp[gp->group_n_xrs - 1]->xrs_rate;
    else if (gp->group_pass_thru_rate > 0.0)
        s = gp->group_pass_thru_rate;
    else
        return;
    const double w = weight(pip);
    const double r = cm_eval_pool_rate(cmop, pip, nullptr, nullptr, 0, cmop->cmo_use_unmodified_netrate_for_xrs_wac_io ? 1 : 0) -
                     gp->group_xrs_coll_strip;
    if (!(r > s) || std::fabs(r) < 1e-12) return;
    const double x = pip->pi_pct_int / 100.0 * w * (r - s);
    *balp += x;
    *wacp += x * (pip->pi_coupon + pip->pi_servfee);
}

} // namespace

int32_t cm_int_dbldiv(double a, double b) { return int_dbldiv(a, b); }

void cm_free_group_wavg_pip(CMO *cmop, GROUP *gp)
{
    if (!gp->group_wavg_pip) return;
    if (cmop->cmo_wavg_pip == gp->group_wavg_pip) cmop->cmo_wavg_pip = nullptr;
    cm_free_pip(cmop, &gp->group_wavg_pip);
}

void cm_make_wavg_pips(CMO *cmop, const int *groupnop, POOL_INFO *const *pools)
{
    if (groupnop && (*groupnop < 0 || *groupnop > cmop->cmo_max_groupno || !cmop->cmo_vgroupp ||
                     !cmop->cmo_vgroupp[*groupnop])) {
        cm_group_errdieno(cmop, *groupnop);
        return;
    }
    if (cmop->cmo_mbspool_kind >= 2 && cmop->cmo_mbspool_kind <= 5) cm_not_yet_supported(cmop, "cm_make_wavg_pips", "agency pool deals");
    if (!cmop->cmo_vgroupp) return;
    const int lo = groupnop ? *groupnop : 0;
    const int hi = groupnop ? *groupnop : cmop->cmo_max_groupno;
    for (int g = lo; g <= hi; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp) continue;
        if (gp->group_is_pseudo) cm_not_yet_supported(cmop, "cm_make_wavg_pips", "pseudo groups");
        if (gp->group_pnote_names) cm_not_yet_supported(cmop, "cm_make_wavg_pips", "PNOTE tag lists");
    }
    /* Per group: its cluster record, the pool made from it, and the figures
    ** the group had before. */
    struct Slot {
        PCL *rec;
        POOL_INFO *newp;
        double coupon, servfee;
        double wacio_bal, wacio_wac; /* WAC-IO notional and notional times gross rate */
    };
    const int64_t size = (int64_t)(hi + 1) * (int64_t)sizeof(Slot);
    Slot *slots = (Slot *)cm_cluster_zalloc(cmop, size);
    auto release = [&] {
        for (int g = lo; g <= hi; g++) cm_free_cluster(cmop, &slots[g].rec);
        norvasys_free(slots, size, &cmop->cmo_sys, nullptr);
        cmop->cmo_making_wavg_pips = 0;
    };
    cmop->cmo_making_wavg_pips = 1;
    /* On an error every group keeps its pool and its figures, and what
    ** was made here goes. */
    auto undo = [&] {
        for (int g = lo; g <= hi; g++) {
            if (!slots[g].newp) continue;
            cm_free_pip(cmop, &slots[g].newp);
            cmop->cmo_vgroupp[g]->group_wavg_coupon = slots[g].coupon;
            cmop->cmo_vgroupp[g]->group_wavg_servfee = slots[g].servfee;
        }
        release();
    };
    cm_run_trapped(
        cmop,
        [&] {
            /* One cluster record per group; each pool is added to every
            ** group it counts towards. */
            for (int g = lo; g <= hi; g++) {
                if (!cmop->cmo_vgroupp[g]) continue;
                PCL *c = slots[g].rec = cm_alloc_cluster(cmop);
                c->pcl_contrib_type = 0;
                c->pcl_groupno = g;
                c->pcl_category = (unsigned char)cm_assgn_default_pi_category(cmop);
            }
            auto accum = [&](POOL_INFO *pip) {
                for (int g = lo; g <= hi; g++)
                    if (slots[g].rec && pool_in_group(cmop, pip, g)) {
                        cm_cluster_accum(cmop, pip, slots[g].rec);
                        wacio_sums(cmop, cmop->cmo_vgroupp[g], pip, &slots[g].wacio_bal, &slots[g].wacio_wac);
                    }
            };
            if (pools) {
                for (POOL_INFO *const *pp = pools; *pp; pp++) accum(*pp);
            } else {
                for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) accum(pip);
            }
            /* The new pools. In clustered form the pool of a group other
            ** than 0 stays. */
            const bool clustered = cmop->cmo_collat_cluster_state == 2 || cmop->cmo_collat_cluster_state == 3;
            for (int g = lo; g <= hi; g++) {
                GROUP *gp = cmop->cmo_vgroupp[g];
                if (!gp || (gp->group_wavg_pip && clustered && g != 0)) continue;
                slots[g].coupon = gp->group_wavg_coupon;
                slots[g].servfee = gp->group_wavg_servfee;
                POOL_INFO *pip = slots[g].newp = cm_alloc_pip(cmop);
                cm_cluster_waccum(cmop, slots[g].rec, pip);
                pip->pi_groupno = g;
                if (gp->group_cpr) cm_copy_prephist(gp->group_cpr, pip->pi_prephist_cpr);
                if (gp->group_psa) cm_copy_prephist(gp->group_psa, pip->pi_prephist_psa);
                cluster_wavg(cmop, gp, pools, cmop->cmo_mpip, pip);
                /* A group none of whose pools carried principal says so
                ** on its pool's cluster link. */
                if (!slots[g].rec->pcl_has_prin) cm_pi_own_clusterp(cmop, pip)->picl_no_prin = 1;
            }
            /* Commit: the old pools go. */
            for (int g = lo; g <= hi; g++) {
                if (!slots[g].newp) continue;
                GROUP *gp = cmop->cmo_vgroupp[g];
                const bool deals = gp->group_wavg_pip && cmop->cmo_wavg_pip == gp->group_wavg_pip;
                cm_free_group_wavg_pip(cmop, gp);
                gp->group_wavg_pip = slots[g].newp;
                gp->group_wacio_notional = slots[g].wacio_bal;
                if (slots[g].wacio_bal > 0.0) gp->group_wacio_coupon = slots[g].wacio_wac / slots[g].wacio_bal;
                if (deals) cmop->cmo_wavg_pip = slots[g].newp;
                slots[g].newp = nullptr;
            }
            if (!groupnop && cmop->cmo_vgroupp[0]) cmop->cmo_wavg_pip = cmop->cmo_vgroupp[0]->group_wavg_pip;
        },
        undo);
    release();
    /* Clustering with details keeps the deal-level averages on the deal's
    ** pool. */
    if (!groupnop && cmop->cmo_wavg_pip && cmop->cmo_clusterp && cmop->cmo_clusterp->cluster_with_details)
        cm_cluster_wavg(cmop, nullptr, cmop->cmo_mpip, cmop->cmo_wavg_pip, nullptr, 0);
}

int cm_need_to_accum_pool_in_group(CMO *cmop, POOL_INFO *pip, int groupno)
{
    /* The deal keeps no partial set of groups nor a mode that leaves pseudo
    ** pools out: every pool of the group counts. */
    if (groupno != 0) return cm_pool_is_in_group_collatper(cmop, pip, groupno, -1);
    return 1;
}

namespace {

/* The original and bond-value remaining terms that stand for the pool:
** for a pool backed by a child deal's tranche, those of the tranche's
** weighted-average pool. */
void underlying_wavg_terms(CMO *, POOL_INFO *pip, int32_t *origterm, int32_t *bv_remterm)
{
    if (cm_pip_has_real_child(pip)) {
        const POOL_INFO *wp = cm_get_tranche_wavg_pip(pip->pi_cmop, cm_backing_trname(pip), nullptr);
        *origterm = wp ? wp->pi_origterm : 0;
        *bv_remterm = wp ? wp->pi_bv_remterm : 0;
        return;
    }
    *origterm = pip->pi_origterm;
    *bv_remterm = pip->pi_bv_remterm;
}

} // namespace

int cm_underlying_asset_is_io(CMO *, POOL_INFO *pip)
{
    if (!cm_pip_has_real_child(pip)) return 0;
    const TRANCHE *trp = get_tranche_trp_choice(pip->pi_cmop, cm_backing_trname(pip));
    if (!trp) return 0;
    /* Kind 2, a wholly notional tranche or the interest-only strip. */
    return trp->t_kind == 2 || trp->t_notional_type == TRANCHE_NOTIONAL_ALL || trp->t_xrs_kind == -2;
}

void cm_cluster_wavg(CMO *cmop, GROUP *gp, POOL_INFO *pips, POOL_INFO *target, void *by_group, int mode)
{
    double coupon0 = target->pi_coupon, servfee0 = target->pi_servfee;
    if (gp) {
        gp->group_wavg_coupon = coupon0;
        gp->group_wavg_servfee = servfee0;
        if (gp->group_pnote_names || gp->group_is_pseudo == GROUP_PSEUDO_HMBS) return;
    }
    double sw = 0, sc = 0, sf = 0, sr = 0, so = 0, sb = 0;
    for (POOL_INFO *pip = pips; pip; pip = pip->pi_nextp) {
        if (!cm_need_to_accum_pool_in_group(cmop, pip, target->pi_groupno)) continue;
        /* With the groups' records at hand, a pool backed by an interest-only
        ** child tranche is left out of a group whose pools carry principal.
        ** No deal is read as a loan-level deal, so the rule always applies. */
        if (by_group && pip->pi_groupno >= 0 && pip->pi_groupno <= cmop->cmo_max_groupno) {
            const PCL *rec = static_cast<PCL *const *>(by_group)[pip->pi_groupno];
            if (rec && rec->pcl_has_prin && cm_underlying_asset_is_io(cmop, pip)) continue;
        }
        /* The deal's pools carry no contribution type: each counts whole. */
        const double w = weight(pip);
        int32_t origterm = 0, bv_remterm = 0;
        underlying_wavg_terms(cmop, pip, &origterm, &bv_remterm);
        const int32_t remterm = pip->pi_clusterp ? pip->pi_clusterp->picl_remterm : pip->pi_remterm;
        sw += w;
        sc += w * pip->pi_coupon;
        sf += w * pip->pi_servfee;
        sr += w * remterm;
        so += w * origterm;
        sb += w * bv_remterm;
    }
    double coupon = 0, servfee = 0;
    int32_t remterm = 0, origterm = 0, bv_remterm = 0;
    if (std::fabs(sw) >= 0.0005) {
        coupon = sc / sw;
        servfee = sf / sw;
        remterm = int_dbldiv(sr, sw);
        origterm = int_dbldiv(so, sw);
        bv_remterm = int_dbldiv(sb, sw);
    }
    if (gp) {
        gp->group_wavg_coupon = coupon0;
        gp->group_wavg_servfee = servfee0;
        if (gp->group_wavg_pip) {
            gp->group_wavg_pip->pi_origterm = origterm;
            gp->group_wavg_pip->pi_bv_remterm = bv_remterm;
        }
    }
    if (mode == 0) {
        PI_CLUSTER *cl = cm_pi_own_clusterp(cmop, target);
        cl->picl_coupon = coupon;
        cl->picl_servfee = servfee;
        cl->picl_remterm = remterm;
    } else if (mode == 1) {
        target->pi_coupon = coupon;
        target->pi_servfee = servfee;
    }
}
