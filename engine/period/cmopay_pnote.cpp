/*
** Note-backed (PNOTE) groups: a tranche's period record copied into the
** calculator record of the group it backs, and the period update of the
** groups whose notes are all tied to tranches of the deal.
*/
#include "engine/period/cmopay_pnote.h"

#include <cstdio>
#include <cstring>

#include "engine/accounting/cmoacct_period.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/records/tranches/cmotranche_store.h"
#include "engine/runtime/cmodskio_rec.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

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

[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* The note pool a group's tranche backs: the pool of the note the tranche
** is linked to. A tranche number without a tranche, or a tranche that lost
** its note, leaves the group without flows: both are reported. */
POOL_INFO *note_pool(CMO *cmop, const GROUP *gp, int trno, TRANCHE **trpp)
{
    TRANCHE *trp = trno >= 1 && trno <= cmop->cmo_ntranches ? cmo_trancheno_p(cmop, trno) : nullptr;
    if (!trp) {
        cm_tranche_errdieno(cmop, trno);
        fatal(cmop, "cm_update_pnote_group_cfs: bad tranche number");
    }
    const CMO_PNOTE *n = trp->t_pnotep;
    if (!n || !n->pnote_pip) {
        char msg[400];
        snprintf(msg, sizeof msg, "PNOTE group #%d(%.100s): tranche \"%.100s\" is not linked to a PNOTE", gp->group_no,
                 gp->group_name[0] == '@' ? cm_longname(gp->group_name) : gp->group_name, cm_tranche_display_name(trp));
        fatal(cmop, msg);
    }
    *trpp = trp;
    return n->pnote_pip;
}

/* The host hears of a note pool's period as of any pool's: the deal's pool
** callback with the calculator block, pool number 0 and the period. */
void tell_host(CMO *cmop, const GROUP *gp, const TRANCHE *trp, POOL_INFO *pip, MB *mbp)
{
    if (!cmop->cmo_pool_cf_fcn || trp->t_pnote_groupno != gp->group_no + 1) return;
    CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    void *handle = topp->cmo_assoc_qelmp;
    if (!handle) return;
    auto fcn = (CMO_POOL_CF_FCN)cmop->cmo_pool_cf_fcn;
    CmoCallbackFrame frame(cmop);
    fcn(handle, mbp, 0, pip, cmop->cmo_collat_per);
    frame.done();
}

/* The deal pays its tranches for the PNOTE groups; the mark goes on every way out. */
struct PayingPnotes {
    CMO *cmop;
    explicit PayingPnotes(CMO *c) : cmop(c) { c->cmo_paying_pnotes = 1; }
    ~PayingPnotes() { cmop->cmo_paying_pnotes = 0; }
    PayingPnotes(const PayingPnotes &) = delete;
    PayingPnotes &operator=(const PayingPnotes &) = delete;
};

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

int cm_update_pnote_group_cfs(CMO *cmop)
{
    const int p = cmop->cmo_collat_per;
    MB *mbp = nullptr;
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp || !gp->group_pnote_trs || gp->group_pnote_trs[0] < 1 || gp->group_fully_associated <= 0) continue;
        if (!mbp) mbp = cm_collat_pool_mbp(cmop, "cm_update_pnote_group_cfs");
        /* The period's losses and defaults are counted again once the notes
        ** are in. The group's period is the notes' alone: what the
        ** collateral run left there (its constituent groups' flows) goes. */
        cm_update_group_delinq_accum_etc(cmop, gp, 1);
        if (p == 1) cm_cleanup_grp_1per(cmop, gp, 0, 0);
        cm_cleanup_grp_1per(cmop, gp, p, 0);
        for (int i = 1; i <= gp->group_pnote_trs[0]; i++) {
            TRANCHE *trp = nullptr;
            POOL_INFO *pip = note_pool(cmop, gp, gp->group_pnote_trs[i], &trp);
            /* The first period brings the note's opening balance with it.
            ** Nothing is added for the next period: the note's next
            ** period is not paid yet. */
            if (p == 1) {
                cm_create_pool_mb_cf_from_trp(cmop, mbp, trp, 1);
                cm_pool_to_coll_1per(cmop, 0, pip, mbp, mbp, gp, 1, 0, 0);
            }
            cm_create_pool_mb_cf_from_trp(cmop, mbp, trp, 0);
            cm_pool_to_coll_1per(cmop, p, pip, mbp, mbp, gp, 1, 0, 0);
            tell_host(cmop, gp, trp, pip, mbp);
        }
        cm_update_group_delinq_accum_etc(cmop, gp, 0);
    }
    cmop->cmo_pnote_cfs_updated = 1;
    PayingPnotes paying(cmop);
    return pay_tranches(cmop);
}
