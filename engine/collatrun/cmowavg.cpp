/*
** Weighted-average pools: one pool per collateral group standing for all
** of the group's pools (its balance, balance-weighted coupon, fees, terms
** and ages); the deal's own is group 0's (cmo_wavg_pip).
**
** Built this far: real groups, pools accumulated by balance into a
** cluster record and converted into the group's pool. Pseudo groups (XRS,
** WAC-IO, HMBS), PNOTE tag lists, subset strips, contribution types,
** partial groups and the prepayment history of agency pool deals raise
** "cm_make_wavg_pips: ... not yet supported". cm_cluster_wavg gives the
** balance-weighted coupon, fee and terms over a list of member pools.
*/
#include "engine/collatrun/cmowavg.h"

#include <cmath>
#include <cstring>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmoclust_accum.h"
#include "engine/lang/cmopars.h"
#include "engine/records/cmotranche.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmogroup.h"
#include "engine/runtime/cmoerr.h"
#include "engine/workers/cmoisubs_groups.h"
#include "sys/commutil_mem.h"

static_assert((int)PI_NAME_SIZE == (int)CMO_NAME_FIELD_SIZE, "pool names copy as name fields");

namespace {

/* The sums of one group's pools, each weighted by the pool's balance w. */
struct WavgSums {
    int npools = 0;
    const POOL_INFO *first = nullptr;
    double bal = 0, origbal = 0, curpmt = 0;
    double remterm = 0, bv_remterm = 0, wala = 0, wala_raw = 0, origterm = 0, balloon = 0;
    double pct_prin = 0, pct_int = 0, grossrate = 0, grossrate_pct_int = 0;
    double servfee = 0, servfee_pct_int = 0, bv_servfee = 0, bv_servfee_pct_int = 0;
    bool has_balloon = false;
};

double weight(const POOL_INFO *pip)
{
    const double w = cm_pip_balance(pip);
    return std::fabs(w) < 0.0005 ? 0.0 : w;
}

void accumulate(WavgSums &s, const POOL_INFO *pip)
{
    const double w = weight(pip);
    if (!s.first) s.first = pip;
    s.npools++;
    const double g = pip->pi_coupon + pip->pi_servfee;
    s.bal += w;
    s.origbal += pip->pi_origbal;
    s.curpmt += pip->pi_curpmt;
    s.remterm += w * pip->pi_remterm;
    s.bv_remterm += w * pip->pi_bv_remterm;
    s.wala += w * pip->pi_wala;
    s.wala_raw += w * pip->pi_wala_raw;
    s.origterm += w * pip->pi_origterm;
    if (pip->pi_balloon > 0) {
        s.balloon += w * pip->pi_balloon;
        s.has_balloon = true;
    }
    s.pct_prin += w * pip->pi_pct_princ;
    s.pct_int += w * pip->pi_pct_int;
    s.grossrate += w * g;
    s.grossrate_pct_int += w * g * pip->pi_pct_int;
    s.servfee += w * pip->pi_servfee;
    s.servfee_pct_int += w * pip->pi_servfee * pip->pi_pct_int;
    s.bv_servfee += w * pip->pi_bv_servfee;
    s.bv_servfee_pct_int += w * pip->pi_bv_servfee * pip->pi_pct_int;
}

/* The converted pool: the sums over the balance W. */
void convert(const WavgSums &s, POOL_INFO *pip, int groupno, CMO *cmop)
{
    const double W = std::fabs(s.bal) < 0.0005 ? 0.0 : s.bal;
    pip->pi_curbal = W;
    pip->pi_origbal = s.origbal;
    pip->pi_curpmt = s.curpmt;
    pip->pi_groupno = groupno;
    if (s.first) {
        pip->pi_category = s.first->pi_category;
        pip->pi_agency = s.first->pi_agency;
        pip->pi_cftype = s.first->pi_cftype;
        pip->pi_delay_days = s.first->pi_delay_days;
        /* A name too long for its field refers to a heap copy that its
        ** pool releases: the average pool takes a copy of its own. */
        cm_trname_cpy(cmop, pip->pi_type, s.first->pi_type, 1);
        if (s.npools == 1)
            cm_trname_cpy(cmop, pip->pi_pnum, s.first->pi_pnum, 1);
        else
            snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "%s", "000000");
    }
    if (W == 0.0) {
        pip->pi_pct_princ = pip->pi_pct_int = 100.0;
        pip->pi_factors[0] = 0.0;
        return;
    }
    pip->pi_remterm = cm_int_dbldiv(s.remterm, W);
    pip->pi_bv_remterm = cm_int_dbldiv(s.bv_remterm, W);
    pip->pi_wala = cm_int_dbldiv(s.wala, W);
    pip->pi_wala_raw = cm_int_dbldiv(s.wala_raw, W);
    pip->pi_origterm = cm_int_dbldiv(s.origterm, W);
    pip->pi_balloon = s.has_balloon ? cm_int_dbldiv(s.balloon, W) : 0;
    if (pip->pi_balloon > pip->pi_wala_raw + pip->pi_remterm &&
        s.wala_raw + s.remterm + 1.0 >= s.balloon)
        pip->pi_balloon = pip->pi_wala_raw + pip->pi_remterm;
    pip->pi_pct_princ = s.pct_prin / W;
    if (std::fabs(pip->pi_pct_princ - 100.0) < 1e-12) pip->pi_pct_princ = 100.0;
    pip->pi_pct_int = s.pct_int / W;
    const double g = s.grossrate / W;
    if (g > 1e-10 && s.pct_int >= 0.0005) pip->pi_pct_int = (s.grossrate_pct_int / s.pct_int / g) * (s.pct_int / W);
    if (pip->pi_pct_int > 1e-15) {
        pip->pi_servfee = s.servfee_pct_int / W / pip->pi_pct_int;
        pip->pi_bv_servfee = s.bv_servfee_pct_int / W / pip->pi_pct_int;
    } else {
        pip->pi_servfee = s.servfee / W;
        pip->pi_bv_servfee = s.bv_servfee / W;
    }
    pip->pi_coupon = g - pip->pi_servfee;
    if (std::fabs(pip->pi_coupon) < 1e-12) pip->pi_coupon = 0.0;
    pip->pi_factors[0] = s.origbal != 0.0 ? W / s.origbal : W;
    /* While the pools are built their terms stay within the deal's longest. */
    if (cmop->cmo_making_wavg_pips) {
        if (cmop->cmo_max_remterm > 0) {
            if (pip->pi_remterm > cmop->cmo_max_remterm) pip->pi_remterm = cmop->cmo_max_remterm;
            if (pip->pi_bv_remterm > cmop->cmo_max_remterm) pip->pi_bv_remterm = cmop->cmo_max_remterm;
        }
        if (cmop->cmo_max_origterm > 0 && pip->pi_origterm > cmop->cmo_max_origterm)
            pip->pi_origterm = cmop->cmo_max_origterm;
    }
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
    const int lo = groupnop ? *groupnop : 0;
    const int hi = groupnop ? *groupnop : cmop->cmo_max_groupno;
    for (int g = lo; cmop->cmo_vgroupp && g <= hi; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp) continue;
        if (gp->group_is_pseudo) cm_not_yet_supported(cmop, "cm_make_wavg_pips", "pseudo groups");
        if (gp->group_pnote_names) cm_not_yet_supported(cmop, "cm_make_wavg_pips", "PNOTE tag lists");
    }
    cmop->cmo_making_wavg_pips = 1;
    /* The flag is cleared on every way out. */
    cm_run_trapped(
        cmop,
        [&] {
            for (int g = lo; cmop->cmo_vgroupp && g <= hi; g++) {
                GROUP *gp = cmop->cmo_vgroupp[g];
                if (!gp) continue;
                WavgSums sums;
                if (pools) {
                    for (POOL_INFO *const *pp = pools; *pp; pp++)
                        if (pool_in_group(cmop, *pp, g)) accumulate(sums, *pp);
                } else {
                    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
                        if (pool_in_group(cmop, pip, g)) accumulate(sums, pip);
                }
                const bool clustered = cmop->cmo_collat_cluster_state == 2 || cmop->cmo_collat_cluster_state == 3;
                if (gp->group_wavg_pip && clustered && g != 0) continue;
                /* The new pool is made before the old one goes, so that a
                ** failed allocation leaves the group as it was. */
                POOL_INFO *pip = cm_alloc_pip(cmop);
                cm_free_group_wavg_pip(cmop, gp);
                gp->group_wavg_pip = pip;
                convert(sums, pip, g, cmop);
                cluster_wavg(cmop, gp, pools, cmop->cmo_mpip, pip);
            }
            if (!groupnop && cmop->cmo_vgroupp && cmop->cmo_vgroupp[0])
                cmop->cmo_wavg_pip = cmop->cmo_vgroupp[0]->group_wavg_pip;
            /* Clustering with details keeps the deal-level averages on the
            ** deal's pool. */
            if (!groupnop && cmop->cmo_wavg_pip && cmop->cmo_clusterp && cmop->cmo_clusterp->cluster_with_details)
                cm_cluster_wavg(cmop, nullptr, cmop->cmo_mpip, cmop->cmo_wavg_pip, nullptr, 0);
            cmop->cmo_making_wavg_pips = 0;
        },
        [&] { cmop->cmo_making_wavg_pips = 0; });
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
void underlying_wavg_terms(CMO *cmop, const POOL_INFO *pip, int32_t *origterm, int32_t *bv_remterm)
{
    if (pip->pi_cmop && pip->pi_cmop != cmop)
        cm_not_yet_supported(cmop, "cm_get_underlying_wavg_terms", "pools backed by a child deal");
    *origterm = pip->pi_origterm;
    *bv_remterm = pip->pi_bv_remterm;
}

} // namespace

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
        ** child tranche is left out of a group whose pools carry principal. */
        if (by_group && pip->pi_cmop && pip->pi_cmop != cmop)
            cm_not_yet_supported(cmop, "cm_underlying_asset_is_io");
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
