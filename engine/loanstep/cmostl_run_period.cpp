/*
** Student loans at the start of a period: the IBR start with its stretched
** term and base payment, the IBR and POST_IBR payments with their subsidy
** or deferral, the capitalisation of deferred interest and the severities
** of a guaranteed loan (see cmostl_run.h).
*/
#include "engine/loanstep/cmostl_run.h"

#include <algorithm>

#include "engine/calc/cmbs.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/lang/cmodeclare.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"

// Takes effect in the one period after m0 and returns 1 then, 0 otherwise. cm_stl_curper_end pays
// the loan off at m0 + 300, so a shorter term is stretched past that point: with m0 = 24, a term
// of 120 becomes 325, capped at w_max_per.
int cm_stl_ibr_start(STL_STATE *st, MB_WORK *wp, int p, int m0)
{
    if (m0 + 1 != p) return 0;
    st->stl_status5_per = m0;
    if (wp->w_remterm <= m0 + 300) {
        wp->w_remterm = (int16_t)std::min(m0 + 301, (int)wp->w_max_per);
        // cm_stl_tsf_period prefers the fractional term when it is positive, so both must move
        // together.
        wp->w_remterm_frac = wp->w_remterm;
    }
    return 1;
}

double cm_stl_ibr_payment(CMO *, const PI_STL *stlp, STL_STATE *st, MB_WORK *wp, int p, double interest)
{
    double factor = stlp->pistl_ibr_pmt_frac;
    if (st->stl_ibr_vfactors && st->stl_ibr_n_factors > 0) {
        // The periods since the IBR start pick the factor, and past the table's end the last one
        // holds. With a start at 24, period 25 reads entry 0.
        const int k = std::clamp(p - st->stl_status5_per, 1, (int)st->stl_ibr_n_factors);
        factor = st->stl_ibr_vfactors[k - 1];
    }
    double pmt = factor * st->stl_ibr_base_pmt;
    if (pmt < interest) {
        const double short_amt = interest - pmt;
        // With interest 100 and a payment of 60, the 40 short is deferred, unless the loan has the
        // subsidy and is within 36 periods of the start. Then the 40 goes into the base that
        // cm_stl_curper_end books as new subsidy, and the payment rises to 100.
        if (!stlp->pistl_isp || p > st->stl_status5_per + 36) {
            wp->w_defint_per += short_amt;
        } else {
            st->stl_isp_base += short_amt;
            pmt = interest;
        }
    }
    return pmt;
}

double cm_stl_post_ibr_payment(const STL_STATE *st, MB_WORK *wp, int p, double pmt, double interest)
{
    // With IBR begun at 24 the payment stands through period 144. From 145 on the base payment
    // caps it, and interest it misses is deferred.
    if (p <= st->stl_status5_per + 120) return pmt;
    pmt = std::min(pmt, st->stl_ibr_base_pmt);
    if (pmt < interest) wp->w_defint_per += interest - pmt;
    return pmt;
}

void cm_stl_capitalise(CMO *cmop, const PI_STL *stlp, STL_STATE *st, MB_WORK *wp, int p, int intcap_period)
{
    bool cap = false;
    // Looks one period ahead, so the interest is capitalised before the new status begins. This
    // route leaves the stl_intcap_cnt counter untouched.
    const STL_STCHG *next = cm_get_cur_stchgp(cmop, stlp, st, p + 1);
    if (next && next->stchg_status != st->stl_status && next->stchg_status >= STL_DEFERRAL &&
        next->stchg_status <= STL_POST_IBR) {
        cap = true;
    } else if (intcap_period > 0 && p > st->stl_first_fee_per && st->stl_status < STL_REPAY) {
        if (--st->stl_intcap_cnt <= 0) {
            st->stl_intcap_cnt = intcap_period;
            cap = true;
        }
    }
    if (cap) {
        wp->w_capint_bal = wp->w_defint_bal + wp->w_defint_per;
        // The negative movement cancels the deferred balance: with 500 deferred and 20 new, 520 is
        // capitalised and the movement is -500.
        wp->w_defint_per = -wp->w_defint_bal;
    } else {
        wp->w_capint_bal = 0;
    }
    st->stl_capint += wp->w_capint_bal;
}

void cm_stl_set_guarantee(CMO *cmop, POOL_INFO *pip, const PI_STL *stlp, MB_WORK *wp)
{
    if (!stlp->pistl_guar) return;
    double j = 0;
    const int k = cmop->cmo_stdvar_vars ? cmop->cmo_stdvar_vars[STDVAR_STL_SERVREJ_RATE] : 0;
    // A variable value of 5 gives j = 0.05, so a 98 percent guarantee leaves a severity of 1 -
    // 0.98 * 0.95 = 0.069.
    if (k > 0) j = std::clamp(cm_eval_stdvar(cmop, k, cmop->cmo_collatper, pip) * 0.01, 0.0, 1.0);
    wp->w_sev_state = 1;
    /* GUAR_PCT p:i: the first percentage guarantees the principal, the
    ** second (the first when only one is given) the interest */
    wp->w_severity = 1.0 - stlp->pistl_guar_pct1 * 0.01 * (1.0 - j);
    wp->w_intsev_on = 1;
    wp->w_intsev = 1.0 - (1.0 - j) * stlp->pistl_guar_pct2 * 0.01;
    wp->w_n_delayrec = 0;
}

void cm_stl_tsf_period(CMO *cmop, POOL_INFO *pip, const PI_STL *, STL_STATE *st, MB_WORK *wp, const CFASSUM_STL *cfa,
                       int p, int ibr_cohort_on)
{
    if (st->stl_model != 2) return;
    const int term = wp->w_remterm_frac > 0 ? (int)(wp->w_remterm_frac + 0.999) : (int)wp->w_remterm;
    if (term <= p) wp->w_sched_kind = 3;

    double sum = 0;
    // Bucket t has t + 1 - p payments left, this period's included. The sum is the level payment
    // on all open buckets, and stl_tsf_pmt the ratio of w_curpmt to it.
    for (int t = std::max(st->stl_bucket_first, p); st->stl_vbucket && t <= st->stl_bucket_last && t < st->stl_vbucket_cap; t++)
        sum += cm_stl_tsf_comp_pi(cmop, st, t + 1 - p, 0, st->stl_vbucket[t]);
    st->stl_tsf_pmt = sum > 0 ? wp->w_curpmt / sum : 0;

    /* The cohorts' blocks are shared by the deal's student loans: a pool
    ** worker's deal copy leaves the loan to the calling thread. */
    if (cmop->cmo_poolworker_running) NORVA_RAISE(norva::CmoJump, CMO_RUNTIME_LONGJMP);
    const int prep_all = cm_stdvar_stl_prep_ok_all(cmop, pip, p);
    const int def_all = cm_stdvar_stl_def_ok_all(cmop, pip, p);
    double left = 1.0;
    wp->w_prep_haircut = wp->w_def_haircut = 0;
    for (int k = 0; k < STL_N_COHORTS; k++) {
        STL_COHORT *c = st->stl_cohortp[k];
        if (!c) continue;
        double share = 1.0;
        if (k < CFASSUM_STL_N_TSF) {
            const CFASSUM_STL_TSF *t = cfa ? cfa->cfastl_tsfp[k] : nullptr;
            if (t && t->cfastltsf_nfrac > 0 && t->cfastltsf_vfrac)
                share = std::max(t->cfastltsf_vfrac[std::min(p, (int)t->cfastltsf_nfrac) - 1], 0.0);
            if (k == CFASSUM_STL_TSF_STATUS_IBR && !ibr_cohort_on) share = 0;
        }
        // Shares go out in slot order, none larger than what is left: 0.3, 0.2 and 0.1 leave 0.4
        // for the REPAY slot, which asks for 1.0.
        share = std::min(share, left);
        left -= share;
        c->stlc_share = share;
        c->stlc_mbp = cm_thread_get_stltsf_pool_mbp(cmop, k);
        const int s = c->stlc_state.stl_status;
        // The two statuses read the answer differently: deferral is blocked by 0 alone,
        // forbearance by anything but 1.
        c->stlc_no_prepay = (s == STL_DEFERRAL && prep_all == 0) || (s == STL_FORBEARANCE && prep_all != 1);
        c->stlc_no_default = (s == STL_DEFERRAL && def_all == 0) || (s == STL_FORBEARANCE && def_all != 1);
        if (c->stlc_no_prepay) wp->w_prep_haircut += share;
        if (c->stlc_no_default) wp->w_def_haircut += share;
    }
}
