/*
** Phased loans (see cmombs_phase.h).
*/
#include "engine/loanstep/cmombs_phase.h"

#include <cstdio>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"

namespace {

const PHASE *deal_phase(const CMO *cmop, int phaseno)
{
    if (!cmop->cmo_phases || phaseno < 0 || phaseno >= cmop->cmo_nphases) return nullptr;
    return cmop->cmo_phases[phaseno];
}

MB_WORK *phase_work(PI_PHASE *ph) { return static_cast<MB_WORK *>(ph->phase_pool.pi_workp); }

} // namespace

PI_PHASE *cm_phaseno_to_phsp(CMO *cmop, POOL_INFO *pip, int phaseno, int must_exist)
{
    for (PI_PHASE *ph = pip->pi_servp ? pip->pi_servp->cmpiserv_phasep : nullptr; ph; ph = ph->phase_nextp)
        if (ph->phase_no == phaseno) return ph;
    if (!must_exist) return nullptr;
    char msg[300];
    const PHASE *d = deal_phase(cmop, phaseno);
    if (d && d->phase_name)
        snprintf(msg, sizeof msg, "Loan (%.100s) has no phase (%.100s)", pip->pi_pnum, d->phase_name);
    else
        snprintf(msg, sizeof msg, "Loan (%.100s) has no phase (%d)", pip->pi_pnum, phaseno);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    return nullptr;
}

void cm_phase_loan_transfers(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp, int per)
{
    for (const PHASE_TRANSFER *t = cmop->cmo_phase_transfers; t; t = t->pt_next) {
        PI_PHASE *src = cm_phaseno_to_phsp(cmop, pip, t->pt_from, 0);
        if (!src) continue;
        double amt = t->pt_exprp ? cm_eval_pool_expr_collatper(cmop, &src->phase_pool, nullptr, t->pt_exprp, -1) : 0.0;
        PI_PHASE *dst = cm_phaseno_to_phsp(cmop, pip, t->pt_to, 1);
        MB_WORK *sw = phase_work(src), *dw = phase_work(dst);
        if (!sw || !dw) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_phase_loan_transfers: a phase has no projection", "", "");
            return;
        }
        double excess = 0;
        if (amt > sw->w_bal) {
            excess = amt - sw->w_bal;
            amt = sw->w_bal;
        }
        if (amt <= 0 && excess <= 0) continue;
        sw->w_bal -= amt;
        dw->w_bal += amt;
        const PHASE *ds = deal_phase(cmop, t->pt_to), *ss = deal_phase(cmop, t->pt_from);
        const bool to_interest = ds && ds->phase_bal_as_interest, from_interest = ss && ss->phase_bal_as_interest;
        if (!to_interest || from_interest) continue;
        mbp->mb_vinterest[per] -= amt;
        mbp->mb_vprincipal[per] += amt;
        if (mbp->mb_vschedprincipal) mbp->mb_vschedprincipal[per] += amt;
        mbp->mb_vbalance[per] -= amt;
        wp->w_bal -= amt;
        if (mbp->mb_vdeferint) mbp->mb_vdeferint[per] += excess;
    }
}
