/*
** Per-deal copies of the cash-flow assumptions. A deal that declares its
** own recovery lag, loss severity or forbearance recovery runs on the
** handle's assumptions with those values put in; the copy shares every
** vector with the handle except the one-entry vectors of the deal's own
** entries, which stay the deal's. The side block keeps the three pointers
** the host owns so that a run that replaces them can put them back.
*/
#include "engine/cfrun/cmoi_cfassum.h"

#include <cstring>
#include <initializer_list>

#include "engine/api/qelm.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/collatrun/cmoi_misc_scen.h"
#include "engine/cfrun/cmoi_speeds.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_hooks.h"
#include "engine/runtime/cmothread_svc.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

CMO *matriarch(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

CFASSUM *new_cfassum(CMO *cmop)
{
    auto *p = static_cast<CFASSUM *>(norvasys_sizemalloc_exact((int64_t)sizeof(CFASSUM), &cmop->cmo_sys, nullptr));
    memset(p, 0, sizeof *p);
    return p;
}

/* The calling thread's holder in a parallel run, else NULL. */
CMOTH_CFASSUM_HOLDER *thread_holder(CMO *cmop)
{
    const CMOTH_CTRL *ctrlp = cmop->cmo_thread_ctrlp;
    if (!ctrlp || ctrlp->cmoth_ctrl_active != CMOTH_CFRUN) return nullptr;
    CMOTH_ENV *envp = cm_thread_get_cmoth_envp(cmop);
    return envp ? envp->cmoth_env_cfassump : nullptr;
}

} // namespace

CFASSUM *cm_update_cmo_qelm_cfassump(CMO *cmop)
{
    CMO *matp = matriarch(cmop);
    if (!matp->cmo_assoc_qelmp) return nullptr;
    if (!matp->cmo_dda_cfassump) matp->cmo_dda_cfassump = new_cfassum(matp);
    CFASSUM *cp = matp->cmo_dda_cfassump;
    memcpy(cp, &matp->cmo_assoc_qelmp->qelm_cfassum, sizeof *cp);
    for (CMODDA *dap = cmop->cmo_deal_assumptions; dap; dap = dap->cmodda_next) {
        switch (dap->cmodda_kind) {
        case CMODDA_RECOV_LAG:
            cp->cfa_loss_recov_lag = dap->cmodda_lag;
            cp->cfa_loss_n_recov_lags = 0;
            cp->cfa_loss_vrecov_lags = nullptr;
            cp->cfa_loss_vpartliq_frac = nullptr;
            cp->cfa_loss_n_delayrec_frac = 0;
            cp->cfa_loss_vdelayrec_frac = nullptr;
            break;
        case CMODDA_LOSS_SEVERITY:
            cp->cfa_loss_severity_method = 0;
            cp->cfa_loss_n_severity = 1;
            cp->cfa_loss_vseverity = dap->cmodda_severity;
            cp->cfa_loss_severity_forb_method = 0;
            cp->cfa_forb_recov_nfrac = 1;
            cp->cfa_forb_recov_vfrac = dap->cmodda_forb_recov;
            cp->cfa_loss_vinit_severity = CMO_ZEROVECT;
            break;
        case CMODDA_FORB_RECOV:
            cp->cfa_loss_severity_forb_method = 0;
            cp->cfa_forb_recov_nfrac = 1;
            cp->cfa_forb_recov_vfrac = dap->cmodda_forb_recov;
            break;
        default: break;
        }
    }
    matp->cmo_dda_cfassum_ownerp = cmop;
    return cp;
}

void cmo_update_cfassum_ptrs(CMO *cmop, int mode)
{
    CMO *matp = matriarch(cmop);
    CFASSUM *cfap = nullptr;
    CFASSUM **sidepp = nullptr;
    if (CMOTH_CFASSUM_HOLDER *h = thread_holder(cmop)) {
        cfap = h->cmoth_cfah_cfassump;
        sidepp = &h->cmoth_cfah_sidep;
    } else if (matp->cmo_assoc_qelmp) {
        cfap = &matp->cmo_assoc_qelmp->qelm_cfassum;
        sidepp = &matp->cmo_cfassum_sidep;
    }
    if (!cfap) return;
    if (!*sidepp) {
        if (mode == 1) return;
        *sidepp = new_cfassum(matp);
    }
    CFASSUM *sp = *sidepp;
    CFASSUM *from = mode == 0 ? cfap : sp, *to = mode == 0 ? sp : cfap;
    to->cfa_v_addl_ratemodp = from->cfa_v_addl_ratemodp;
    to->cfa_v_addl_forb_recovp = from->cfa_v_addl_forb_recovp;
    to->cfa_stlp = from->cfa_stlp;
}

void cm_cfassum_for_run_first_period_cfs(CMO *cmop, CFASSUM *cfap, int mode)
{
    if (!cfap) return;
    if (!cfap->cfa_ratemodp) {
        cfap->cfa_ratemodp =
            static_cast<CFA_RATEMOD *>(norvasys_sizemalloc_exact((int64_t)sizeof(CFA_RATEMOD), &cmop->cmo_sys, nullptr));
        memset(cfap->cfa_ratemodp, 0, sizeof(CFA_RATEMOD));
    }
    CFA_RATEMOD *rp = cfap->cfa_ratemodp;
    if (rp->cfaratemod_vrate) norvasys_free(rp->cfaratemod_vrate, 0, &cmop->cmo_sys, nullptr);
    memset(rp, 0, sizeof *rp);
    if (mode != 0) {
        rp->cfaratemod_applyto = 255;
        return;
    }
    /* One modification that changes nothing: every rate not set. */
    rp->cfaratemod_applyto = 1;
    rp->cfaratemod_method = 0;
    rp->cfaratemod_ratebasis = 1;
    rp->cfaratemod_nrate = 1;
    rp->cfaratemod_vrate = static_cast<double *>(norvasys_sizemalloc_exact(2 * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr));
    rp->cfaratemod_vrate[0] = rp->cfaratemod_vrate[1] = -998.0;
}

void cm_free_cfassum_copies(CMO *cmop)
{
    for (CFASSUM **pp : {&cmop->cmo_dda_cfassump, &cmop->cmo_cfassum_sidep})
        if (*pp) {
            norvasys_free(*pp, (int64_t)sizeof(CFASSUM), &cmop->cmo_sys, nullptr);
            *pp = nullptr;
        }
    cmop->cmo_dda_cfassum_ownerp = nullptr;
}

CM_RELEASE_HOOK(CMO_REL_CFASSUM_COPIES, cm_free_cfassum_copies); /* released with the deal (cm_free) */

/* ---- The assumptions of a thread's block ---- */

namespace {

/* The thread's own copy of the assumptions in force (attaching, step 4). */
void cmoth_copy_cfassum_for_thread(CMO *cmop, CMOTH_CFASSUM_HOLDER *holderp)
{
    /* The source: no run copy or private copy is kept yet, so the matriarch's handle. */
    CFASSUM *srcp = cmo_cfassum_in_force(cmop);
    if (!srcp) return;
    holderp->cmoth_cfah_cfassump = cm_cpymalloc_cfassump_length(cmop, nullptr, srcp, 0, 0, nullptr);
    if (!holderp->cmoth_cfah_snapshotp) {
        holderp->cmoth_cfah_snapshotp = norvasys_sizemalloc_exact((int64_t)sizeof(CFASSUM), &cmop->cmo_sys, nullptr);
        holderp->cmoth_cfah_snapshot_size = (int64_t)sizeof(CFASSUM);
    }
    memcpy(holderp->cmoth_cfah_snapshotp, holderp->cmoth_cfah_cfassump, sizeof(CFASSUM));
}

/* The per-pool scenario items of the assumptions that the pool calculator
** reads: balloon extensions of live or matured loans, the saved-schedule
** drive of re-securitised pools, and draw rates. */
bool cmoth_copy_sets_pool_scenario_items(const CFASSUM *a)
{
    return a->cfa_vballoon_extensions[0].balloonext_nmonths >= 1 ||
           a->cfa_vballoon_extensions[0].balloonext_matured_nmonths >= 1 || a->cfa_reremic_cfs_special != 0 ||
           a->cfa_draw_n_rates >= 1;
}

/* The scenario set-up of a block's pool calculator for a thread that takes
** a block again inside a threaded cash-flow run (attaching, step 7): the
** calculator takes the speeds, and the prepayment-penalty and pool
** scenario settings, of the thread's own copy of the assumptions. */
void cmoth_scenario_setup_for_thread(CMO *cmop, CMOTH_ENV *envp, CFASSUM *copyp)
{
    MB *mbp = envp->cmoth_env_pool_mbp;
    cm_mb_take_speeds(cmop, mbp, copyp->cfa_n_speeds, copyp->cfa_vspeeds);
    if (cmop->cmo_deal_has_prepay_penalties) cmoi_set_misc_scenario_info_for_poolcf_prepaypenalty(cmop, nullptr, mbp, copyp);
    if (cmop->cmo_needs_pool_scenario || cmoth_copy_sets_pool_scenario_items(copyp))
        cmoi_set_misc_scenario_info_for_poolcf(cmop, nullptr, mbp, copyp);
}

} // namespace

/* Registered with the reader of the deal's own assumptions (see
** engine/runtime/cmothread_hooks.h). */
[[maybe_unused]] static const bool cmoi_cfassum_thread_hooks_registered =
    (cm_thread_set_deal_cfassum_hook(cm_update_cmo_qelm_cfassump),
     cm_thread_set_attach_cfassum_hooks(cmoth_copy_cfassum_for_thread, cmoth_scenario_setup_for_thread), true);
