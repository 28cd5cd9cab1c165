/*
** Note-backed (PNOTE) groups: a tranche's period record copied into the
** calculator record of the group it backs.
*/
#include "engine/period/cmopay_pnote.h"

#include <cstring>

#include "engine/results/cmodskio.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/records/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"

namespace {

/* The rate vectors take the note's rate before rate modification too when
** the deal's formulas read rates before it. */
constexpr uint16_t kExprRatesBeforeModification = 128;

/* A deal with strip groups: the strip-deal vectors follow the note too. */
bool has_strip_groups(const CMO *cmop)
{
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++) {
        const GROUP *gp = cmop->cmo_vgroupp[g];
        if (gp && (gp->group_is_pseudo == GROUP_PSEUDO_XRS || gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO)) return true;
    }
    return false;
}

} // namespace

void cm_create_pool_mb_cf_from_trp(CMO *cmop, MB *mbp, TRANCHE *trp, int offset)
{
    const int p = cmop->cmo_curper - offset;
    const int t = cmop->cmo_collat_per - offset;
    cm_read_tranche_extended(cmop, trp->t_trancheno, p, 0, 1.0);
    double r[DSKIOT_NFIELDS];
    memcpy(r, cmop->cmo_dskiot, sizeof r);
    cm_cleanup_mb_1per(cmop, mbp, t);
    const bool strips = has_strip_groups(cmop);
    auto set = [t](double *v, double x) {
        if (v) v[t] = x;
    };
    set(mbp->mb_vbalance, r[3]);
    if (strips) set(mbp->mb_vbalance_alt, r[3]);
    if (t < 1) return;
    set(mbp->mb_vprincipal, r[0]);
    set(mbp->mb_vinterest, r[1]);
    set(mbp->mb_vcashflow, r[2]);
    set(mbp->mb_vschedprincipal, r[4]);
    set(mbp->mb_voptimalinterest, r[5]);
    set(mbp->mb_voptimalinterest_um, r[5]);
    if (strips) {
        set(mbp->mb_vlossprincipal, r[6]);
        set(mbp->mb_vlossinterest, r[8] - r[7] + r[24] - r[25]);
        set(mbp->mb_vrecovprincipal, 0.0);
        set(mbp->mb_vdeferint, 0.0);
    }
    if (cmop->cmo_deal_has_prepay_penalties) {
        set(mbp->mb_vprepaypenalty, r[10]);
        set(mbp->mb_vprepaypenalty_points, 0.0);
    }
    set(mbp->mb_vservfeeamt, 0.0);
    /* The balance the period starts from, and the note's rate on it. */
    cm_read_tranche_extended(cmop, trp->t_trancheno, p - 1, 0, 1.0);
    const double prev = cmop->cmo_dskiot[3];
    if (mbp->mb_vbalance) mbp->mb_vbalance[t - 1] = prev;
    if (mbp->mb_vrate && prev > 0) {
        const double rate = r[5] / prev * 1200.0;
        mbp->mb_vrate[t] = rate;
        if ((cmop->cmo_expr_feature_flags & kExprRatesBeforeModification) && mbp->mb_vrate_um) mbp->mb_vrate_um[t] = rate;
    }
}
