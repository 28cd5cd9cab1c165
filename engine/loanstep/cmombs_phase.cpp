/*
** Phased loans (see cmombs_phase.h).
*/
#include "engine/loanstep/cmombs_phase.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/calc/cmbs.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/calcbridge/cmopi_to_mbs_arm.h"
#include "engine/collatrun/cmombs_runvects.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_svc.h"
#include "sys/commutil_mem.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"

namespace {

// Projects a loan made of phases, each a pool with its own work record, and adds the results up in
// the loan's columns. The phases take turns in one block, cmo_phase_mbp, which is lent the work
// record of the phase at hand; balances and rates that last between periods are in that record.
// cm_mb_user_phase_loan_init has to run first to make the block and the records.
// cm_mb_user_phase_loan_cf then projects each phase for the period, sums them, and lets
// cm_phase_loan_transfers move balances between phases.
const PHASE *deal_phase(const CMO *cmop, int phaseno)
{
    if (!cmop->cmo_phases || phaseno < 0 || phaseno >= cmop->cmo_nphases) return nullptr;
    return cmop->cmo_phases[phaseno];
}

MB_WORK *phase_work(PI_PHASE *ph) { return static_cast<MB_WORK *>(ph->phase_pool.pi_workp); }


/* Lends a phase's work record to the deal's phase block for as long as
** the phase is projected; the block never keeps it, also when the
** projection raises. */
struct Lend {
    MB *mbp;
    Lend(MB *m, MB_WORK *wp) : mbp(m) { mbp->mb_workp = wp; }
    ~Lend() { mbp->mb_workp = nullptr; }
    Lend(const Lend &) = delete;
    Lend &operator=(const Lend &) = delete;
};

/* The deal's pool block: the running worker's own while pool workers run. */
MB *pool_block(CMO *cmop) { return cmop->cmo_poolworker_running ? cm_thread_get_pool_mbp(cmop) : cmop->cmo_pool_mbp; }

/* The phase's rate path and yield-maintenance terms for the period. */
void phase_terms(CMO *cmop, POOL_INFO *php, MB *pmb)
{
    // The block may still hold the terms of the phase before; a zero count keeps a phase without
    // rate or penalty terms from using them.
    pmb->mb_n_coupons = 0;
    if (php->pi_armp) cmo_pi_to_mbs_arm(cmop, php, pmb, 0, cmop->cmo_collatper);
    pmb->mb_n_penalties = 0;
    if (php->pi_ymp) cm_pi_to_mbs_ym(cmop, php, pmb);
}

/* A level-1 message of the phase aggregation, raised as a nested error. */
void phase_message(CMO *cmop, const char *msg)
{
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level <= 0) return;
    CMOERR *errp = cm_cmoerrp(cmop);
    CmoKeep<int> count(errp->cmoerr_bracket_count);
    ++errp->cmoerr_bracket_count;
    cm_errdie(cmop, 1, nullptr, msg, "", "");
}

void add_at(double *dst, const double *src, int p)
{
    if (dst && src) dst[p] += src[p];
}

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
    // Transfers run in list order, and each sees the balances the earlier ones left.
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
        // The source can give only what it has: 130 asked of a balance of 100 moves 100 and leaves
        // an excess of 30.
        if (amt > sw->w_bal) {
            excess = amt - sw->w_bal;
            amt = sw->w_bal;
        }
        // An empty source still goes on when something was asked of it, as the excess may count as
        // deferred interest below.
        if (amt <= 0 && excess <= 0) continue;
        sw->w_bal -= amt;
        dw->w_bal += amt;
        const PHASE *ds = deal_phase(cmop, t->pt_to), *ss = deal_phase(cmop, t->pt_from);
        const bool to_interest = ds && ds->phase_bal_as_interest, from_interest = ss && ss->phase_bal_as_interest;
        // Only a move from an ordinary phase into one whose balance counts as interest changes the
        // loan, because such balances are not part of the loan's own. A move of 40 lowers interest
        // and balance by 40 and raises principal by 40, so interest plus principal stays the same.
        if (!to_interest || from_interest) continue;
        mbp->mb_vinterest[per] -= amt;
        mbp->mb_vprincipal[per] += amt;
        if (mbp->mb_vschedprincipal) mbp->mb_vschedprincipal[per] += amt;
        mbp->mb_vbalance[per] -= amt;
        wp->w_bal -= amt;
        if (mbp->mb_vdeferint) mbp->mb_vdeferint[per] += excess;
    }
}

void cm_mb_user_phase_loan_init(CMO *cmop, POOL_INFO *pip)
{
    if (!cmop->cmo_phase_mbp) cmop->cmo_phase_mbp = cmomb_alloc_realloc(cmop, nullptr, 1, 1);
    MB *pmb = cmop->cmo_phase_mbp;
    /* The block borrows its phases' work records: one of its own goes. */
    if (pmb->mb_workp) cmombwork_free(cmop, &pmb->mb_workp);
    pmb->mb_workp = nullptr;
    /* The phases prepay at the deal's speeds. */
    const MB *poolmb = pool_block(cmop);
    if (poolmb) cm_mb_take_speeds(cmop, pmb, poolmb->mb_n_speeds, poolmb->mb_vspeeds);
    for (PI_PHASE *ph = pip->pi_servp ? pip->pi_servp->cmpiserv_phasep : nullptr; ph; ph = ph->phase_nextp) {
        POOL_INFO *php = &ph->phase_pool;
        cm_malloc_pi_mb_workp(cmop, php);
        // The transfers read pi_workp through phase_work, while the projection reads pi_mb_workp;
        // both must name the same record.
        php->pi_workp = php->pi_mb_workp;
        MB_WORK *pw = php->pi_mb_workp;
        Lend lend(pmb, pw);
        cm_pi_to_mbs(cmop, php, pmb);
        /* The run's prepayment speed is the pool block's: the phases
        ** prepay at it. */
        if (poolmb) {
            // Set after cm_pi_to_mbs has filled the block, so that the pool block's values are the
            // ones in force.
            pmb->mb_speed_type = poolmb->mb_speed_type;
            pmb->mb_speed = poolmb->mb_speed;
            pmb->mb_cpb_reset_cpr = poolmb->mb_cpb_reset_cpr;
        }
        phase_terms(cmop, php, pmb);
        if (pmb->mb_vbalance) pmb->mb_vbalance[0] = pmb->mb_balance;
        cmbs_init_workp(pmb, pw);
    }
}

int cm_mb_user_phase_loan_cf(CMO *cmop, POOL_INFO *pip, MB *mbp)
{
    MB_WORK *wp = mbp->mb_workp;
    const int per = wp->w_per;
    // Has to be read before w_bal and w_def_pipeline are zeroed below. The further amounts keep a
    // loan going whose w_bal alone is 0.
    double left = wp->w_bal;
    if (wp->w_no_pipeline_info != 1)
        left += wp->w_def_pipeline + wp->w_delinq_bal + (wp->w_forb_has_b ? wp->w_forb_b + wp->w_forb_liq_b : 0.0);
    if (left < 1e-200) return 3;
    MB *pmb = cmop->cmo_phase_mbp;
    if (!pmb) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_MB_USER_PHASE_LOAN_CF: the phases were not set up", "", "");
        return 3;
    }
    pmb->mb_restart = 0;
    // The loan's columns and totals are built up by adding phase after phase, so they must start
    // the period empty.
    cm_cleanup_mb_1per(cmop, mbp, per);
    wp->w_curpmt = wp->w_bal = wp->w_def_pipeline = 0;
    PI_PHASE *first = pip->pi_servp ? pip->pi_servp->cmpiserv_phasep : nullptr;

    /* The phases' own formulas, for their effects. */
    for (PI_PHASE *ph = first; ph; ph = ph->phase_nextp) {
        Lend lend(pmb, ph->phase_pool.pi_mb_workp);
        // A pass of its own, so each formula is evaluated before any phase is projected for this
        // period.
        for (int k = 0; k < ph->phase_nvals && ph->phase_vals; k++)
            if (ph->phase_vals[k]) cm_eval_pool_expr_collatper(cmop, &ph->phase_pool, pmb, ph->phase_vals[k], -1);
    }

    const bool p2p = cmop->cmo_pmt_to_pmt_prepay_fcn != nullptr;
    int counted = 0;
    for (PI_PHASE *ph = first; ph; ph = ph->phase_nextp) {
        POOL_INFO *php = &ph->phase_pool;
        MB_WORK *pw = php->pi_mb_workp;
        if (!pw) continue;
        Lend lend(pmb, pw);
        // An empty phase runs with a token 0.0005, which lies under the 0.001 cut-off after the
        // calculation and so is set back to 0 unless it has grown past it.
        if (pw->w_bal == 0) pw->w_bal = 0.0005;
        phase_terms(cmop, php, pmb);
        cm_cleanup_mb_1per(cmop, pmb, per);
        // The first phase with a balance left sets the loan's rates, and later phases are given
        // those. With a cmo_pmt_to_pmt_prepay_fcn the first takes the loan's as well.
        if (counted > 0 || p2p) {
            pw->w_prep_type = wp->w_prep_type;
            pw->w_prep_speed = wp->w_prep_speed;
            pw->w_smm = wp->w_smm;
            pw->w_mdr = wp->w_mdr;
            pw->w_severity = wp->w_severity;
        }
        const int r = cmbs_calcflow_one_per(pmb);
        if (pw->w_bal <= 0.001) pw->w_bal = 0;
        const PHASE *dp = deal_phase(cmop, ph->phase_no);
        const bool as_interest = dp && dp->phase_bal_as_interest;
        if (r == 0) {
            if (pw->w_bal > 0.001) counted++;
            if (!as_interest) {
                for (double *MB::*v : {&MB::mb_vbalance, &MB::mb_vinterest, &MB::mb_vprincipal, &MB::mb_vcashflow,
                                       &MB::mb_vschedprincipal, &MB::mb_vlossprincipal, &MB::mb_vlossinterest,
                                       &MB::mb_vrecovprincipal, &MB::mb_vforb_claims, &MB::mb_vprepaypenalty,
                                       &MB::mb_vprepaypenalty_points})
                    add_at(mbp->*v, pmb->*v, per);
            } else {
                // All that such a phase pays is interest to the loan: 5 of interest and 20 of
                // principal add 25, and its balance is left out.
                add_at(mbp->mb_vinterest, pmb->mb_vinterest, per);
                add_at(mbp->mb_vinterest, pmb->mb_vprincipal, per);
                add_at(mbp->mb_vcashflow, pmb->mb_vcashflow, per);
                if (mbp->mb_vdeferint) {
                    add_at(mbp->mb_vdeferint, pmb->mb_vinterest, per);
                    add_at(mbp->mb_vdeferint, pmb->mb_vprincipal, per);
                }
            }
            for (double *MB::*v : {&MB::mb_vservfeeamt, &MB::mb_vdefaultamt, &MB::mb_voptimalinterest})
                add_at(mbp->*v, pmb->*v, per);
            /* The loan's rates are those of its phases: they agree, or a
            ** phase with next to nothing left takes the loan's. */
            if (counted < 2) {
                wp->w_smm = pw->w_smm;
                wp->w_mdr = pw->w_mdr;
                wp->w_severity = pw->w_severity;
                wp->w_bal_mult = pw->w_bal_mult;
            } else {
                const char *names[4] = {"PRP_RATE", "DEF_RATE", "SEVERITY", "SURV_FAC"};
                double *lv[4] = {&wp->w_smm, &wp->w_mdr, &wp->w_severity, &wp->w_bal_mult};
                double *pv[4] = {&pw->w_smm, &pw->w_mdr, &pw->w_severity, &pw->w_bal_mult};
                // A difference above 0.001 is reported and not evened out; both records keep their
                // values.
                for (int k = 0; k < 4; k++) {
                    if (pw->w_bal < 0.001) {
                        *pv[k] = *lv[k];
                    } else if (std::fabs(*lv[k] - *pv[k]) > 0.001) {
                        char msg[200];
                        snprintf(msg, sizeof msg, "CMOSUB BUG: %.100s mismatch (%.4f <> %.4f)", names[k], *lv[k],
                                 *pv[k]);
                        phase_message(cmop, msg);
                    }
                }
            }
        }
        if (!as_interest) {
            wp->w_bal += pw->w_bal;
            wp->w_def_pipeline += pw->w_def_pipeline;
        } else if (pw->w_bal > 0.001 && wp->w_bal <= 0.001) {
            wp->w_bal = 0.001;
        }
        wp->w_curpmt += pw->w_curpmt;
        // Results 0 and 2 are normal here, though 2 adds nothing to the loan's columns. Other
        // results are reported after the balances have been summed, and the loop goes on.
        if (r != 0 && r != 2) {
            char msg[400];
            snprintf(msg, sizeof msg,
                     "CM_MB_USER_PHASE_LOAN_CF: mbs_calcflow_one_per returns (%d) for loan (%.100s - %.100s) at per (%d)",
                     r, pip->pi_pnum, dp && dp->phase_name ? dp->phase_name : "", cmop->cmo_curper);
            phase_message(cmop, msg);
        }
    }

    // Needs each phase's closing balance and the loan's finished sums, so it follows the loop; the
    // collecting call after it sees the transferred figures.
    cm_phase_loan_transfers(cmop, pip, mbp, wp, per);
    if (!cmop->cmo_collatvar_over_phase) cm_mb_user_1per_fcn(cmop, pip, mbp, USER_1PER_FCN_CURPER_COLLECT, nullptr);
    return 1;
}
