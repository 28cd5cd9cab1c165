/*
** The stage change of a loan whose terms change at stage boundaries
** (cm_mb_user_nextstage_loan): the ARM terms of the stage that starts at
** the loan's age, the payment frequency it brings, and the resets it asks
** of the calculator.
*/
#include <cmath>

#include "engine/calc/cmbs.h"
#include "engine/calcbridge/cmopi_to_mbs_arm.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/runtime/cmo.h"

namespace {

/* A new payment cycle of months: the payment months, the remaining term
** moved to the cycle's next payment, and the level payment. */
void new_payment_cycle(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp, int freq)
{
    const int months = 12 / freq;
    wp->w_months_per_pay = (int16_t)months;
    wp->w_month_in_cycle = (int16_t)months;
    wp->w_freq_x100 = freq * 100.0;
    mbs_is_pmt_month(wp);
    /* The block's maturity moves to the new cycle's payment; the loan's
    ** last period moves with it. */
    const int before = mbp->mb_maturity_per;
    cmo_adjust_remterm_by_nextpay(cmop, pip, mbp, wp->w_month_in_cycle, months, 0);
    wp->w_remterm = (int16_t)(wp->w_remterm + (mbp->mb_maturity_per - before));
    wp->w_curpmt = cmbs__calc_pi_more(wp, 0, -9999.0, 0.0, 0.0);
}

} // namespace

void cm_mb_user_nextstage_loan(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp, int per, int query_only)
{
    /* The loan's own stages (NEXTSTAGE without ARM), else its ARM chain. */
    PI_ARM *first = cm_pi_stage_list(pip);
    const bool arm = first && first == pip->pi_armp;
    if (!query_only) wp->w_force_reset = 0;
    const PI_ARM *in_force = nullptr;
    for (PI_ARM *sp = first; sp && sp->arm_start_month <= per; sp = sp->arm_next) {
        in_force = sp;
        if (sp->arm_start_month != per || per <= 1 || query_only) continue;
        if (arm) {
            /* The stage's fixed terms replace the last stage's; a loan that
            ** could amortise negatively still can, and the balance cap is
            ** on the loan's original balance. */
            const unsigned char negam = mbp->mb_negam;
            cm_pi_to_mbs_arm_static(cmop, pip, sp, mbp);
            if (negam) mbp->mb_negam = negam;
            const double orig = mbp->mb_orig_balance;
            mbp->mb_orig_balance = pip->pi_origbal;
            cmbs_init_workp_arm_static(mbp, wp, 1);
            mbp->mb_orig_balance = orig;
            wp->w_force_reset = 2;
        }
        const CMO_PISERV_INFO *own = pip->pi_servp;
        const CMO_PISERV_INFO *ss = sp->arm_servp;
        if (own && (own->cmpiserv_flags & PISERV_USES_NEXTSTAGE) && ss && ss->cmpiserv_pmts_per_year > 0 &&
            ss->cmpiserv_pmts_per_year <= 12 && 12 / ss->cmpiserv_pmts_per_year != wp->w_months_per_pay)
            new_payment_cycle(cmop, pip, mbp, wp, ss->cmpiserv_pmts_per_year);
    }
    /* A later stage that pays interest only resets its payment at once. */
    if (arm && !query_only && in_force && in_force->arm_start_month > 1 && wp->w_pay_reset_mode == 2 &&
        wp->w_force_reset == 0)
        wp->w_force_reset = 1;
}
