/*
** Collateral groups: the running loss totals of a run (delinquency loss,
** liquidations, defaults; the hazard, bankruptcy and fraud totals are kept
** by the special-loss rules and only read here), their per-period
** overrides, the loss limits and the period's liquidated principal.
**
** The override vectors belong to the group and are released with it
** (cm_free_group_loss_fields).
*/
#include "engine/groups/cmogroup_rates.h"

#include "engine/groups/cmogroup_vect.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

constexpr double kUnset = -1e20;

int cur_per(const CMO *cmop) { return cmop->cmo_collatper; }

/* The entry p of a group's vector, or 0.0 without the vector. */
double at(const double *v, int p) { return v && p >= 0 ? v[p] : 0.0; }

/* One override rule for all three readers: the group's own entry, else the
** sum over its subgroups when every one of them has one. */
int override_at(CMO *cmop, GROUP *gp, double *GROUP::*vect, double *out, int p)
{
    const double *v = gp->*vect;
    if (v && p >= 0 && p < cmop->cmo_max_cf_vectsize + 21 && v[p] != kUnset) {
        *out = v[p];
        return 1;
    }
    if ((gp->group_is_ground & 1) || cm_group_has_formula(gp)) return 0;
    /* A group without subgroups has only the override of its own. */
    if (gp->group_nmembers < 1 || !gp->group_members) return 0;
    double sum = 0.0;
    for (int i = 0; i < gp->group_nmembers; i++) {
        GROUP *subp = cm_coll_group_or_die(cmop, gp->group_members[i]);
        double x = 0.0;
        if (!override_at(cmop, subp, vect, &x, p)) return 0;
        sum += x;
    }
    *out = sum;
    return 1;
}

double *loss_total(GROUP *gp, int type)
{
    switch (type) {
    case 1: return &gp->group_hazard_loss_accum;
    case 2: return &gp->group_bankrupt_loss_accum;
    case 3: return &gp->group_fraud_loss_accum;
    default: return nullptr;
    }
}

} // namespace

void cm_update_group_delinq_accum_etc(CMO *cmop, GROUP *groupp, int undo)
{
    const int p = cur_per(cmop);
    const double sign = undo ? -1.0 : 1.0;
    const MB &mb = groupp->group_mb;
    groupp->group_delinq_loss_accum += sign * (at(mb.mb_vlossprincipal, p) - at(mb.mb_vrecovprincipal, p));
    groupp->group_delinq_loss_accum += sign * at(mb.mb_vforb_liq_b, p);
    groupp->group_liquidate_accum += sign * at(mb.mb_vlossprincipal, p);
    if (mb.mb_vdefaultamt) groupp->group_default_accum += sign * mb.mb_vdefaultamt[p];
    if (cmop->cmo_vodoziz_run && !cmop->cmo_vodoziz_no_accum_lpl) {
        /* LOSS_PREVLIQ less REC_PREVLOSS of the period. */
        const double prevliq = cm_coll_p_misc_mb(cmop, 14, groupp->group_no, 0, &groupp->group_mb);
        const double recprev = cm_coll_p_misc_mb(cmop, 12, groupp->group_no, 0, &groupp->group_mb);
        groupp->group_delinq_loss_accum += sign * (prevliq - recprev);
    }
    /* With #_VODOZIZ_ACCUM_INTLOSS such a run adds the period's interest
    ** loss of the group's LOSS shortfall record, when the record keeps its
    ** shortfalls by period. */
    if (cmop->cmo_vodoziz_run && cmop->cmo_vodoziz_accum_intloss) {
        const GROUP_INTSHORT *isp = groupp->group_intshort[2];
        if (isp && isp->gis_vshort && p >= 0 && p < isp->gis_nvshort)
            groupp->group_delinq_loss_accum += sign * isp->gis_vshort[p];
    }
}

int cm_coll_loss_accum_override(CMO *cmop, GROUP *groupp, double *out, int period)
{
    if (period < 0) return 0;
    return override_at(cmop, groupp, &GROUP::group_vdelinq_loss_accum_ovr, out, period);
}

int cm_coll_liquidate_accum_override(CMO *cmop, GROUP *groupp, double *out)
{
    return override_at(cmop, groupp, &GROUP::group_vliquidate_accum_ovr, out, cur_per(cmop));
}

int cm_coll_default_accum_override(CMO *cmop, GROUP *groupp, double *out)
{
    return override_at(cmop, groupp, &GROUP::group_vdefault_accum_ovr, out, cur_per(cmop));
}

double cm_coll_loss_accum(CMO *cmop, int type, int groupno)
{
    if (type < 0 || type > 3) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_COLL_LOSS_ACCUM: Bad loss_type", "", "");
        return 0.0;
    }
    GROUP *gp = cm_coll_groupp(cmop, groupno);
    /* No such group: the lookup reported it; a quiet level reads 0. */
    if (!gp) return 0.0;
    if (type == 0) {
        double x = 0.0;
        return cm_coll_loss_accum_override(cmop, gp, &x, cur_per(cmop)) ? x : gp->group_delinq_loss_accum;
    }
    return *loss_total(gp, type);
}

void cm_set_coll_loss_accum(CMO *cmop, int groupno, double value)
{
    GROUP *gp = cm_coll_group_or_die(cmop, groupno);
    const int n = cmop->cmo_max_cf_vectsize + 21;
    if (!gp->group_vdelinq_loss_accum_ovr) {
        auto *v = (double *)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
        for (int i = 0; i < n; i++) v[i] = kUnset;
        gp->group_vdelinq_loss_accum_ovr = v;
    }
    const int p = cur_per(cmop);
    /* The vector covers the run's periods; a period outside it keeps no
    ** override rather than writing past the vector. */
    if (p >= 0 && p < n) gp->group_vdelinq_loss_accum_ovr[p] = value;
}

double cm_coll_liquidate_accum(CMO *cmop, int groupno)
{
    GROUP *gp = cm_coll_group_or_die(cmop, groupno);
    double x = 0.0;
    return cm_coll_liquidate_accum_override(cmop, gp, &x) ? x : gp->group_liquidate_accum;
}

double cm_coll_default_accum(CMO *cmop, int groupno)
{
    GROUP *gp = cm_coll_group_or_die(cmop, groupno);
    double x = 0.0;
    return cm_coll_default_accum_override(cmop, gp, &x) ? x : gp->group_default_accum;
}

double cm_coll_loss_limit(CMO *cmop, int type, int groupno)
{
    if (type < 1 || type > 3) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_COLL_LOSS_LIMIT: Bad loss_type", "", "");
        return 0.0;
    }
    GROUP *gp = cm_coll_groupp(cmop, groupno);
    /* No such group: the lookup reported it; a quiet level reads 0. */
    if (!gp) return 0.0;
    return type == 1 ? gp->group_hazard_limit : type == 2 ? gp->group_bankrupt_limit : gp->group_fraud_limit;
}

double cm_coll_loss(CMO *cmop, int net, int groupno)
{
    GROUP *gp = cm_coll_group_or_die(cmop, groupno);
    const MB &mb = gp->group_mb;
    const int p = cur_per(cmop);
    if (!mb.mb_vlossprincipal) return 0.0;
    if (!mb.mb_vrecovprincipal || !net) return mb.mb_vlossprincipal[p];
    return mb.mb_vlossprincipal[p] - mb.mb_vrecovprincipal[p];
}

void cm_free_group_loss_fields(CMO *cmop, GROUP *groupp)
{
    for (double **vp : {&groupp->group_vdelinq_loss_accum_ovr, &groupp->group_vliquidate_accum_ovr,
                        &groupp->group_vdefault_accum_ovr})
        if (*vp) norvasys_free(*vp, 0, &cmop->cmo_sys, nullptr), *vp = nullptr;
    if (groupp->group_psa) norvasys_free(groupp->group_psa, 0, &cmop->cmo_sys, nullptr), groupp->group_psa = nullptr;
}
