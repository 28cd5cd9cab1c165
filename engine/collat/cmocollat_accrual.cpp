/*
** ACCRUAL_START_DATE of a loan: the accrual days of the loan's first
** payments from the date interest starts to accrue. A month wholly before
** the start accrues nothing (its slot is an explicit zero); the month the
** start falls in accrues the days from the start to its pay date.
*/
#include <algorithm>

#include "engine/collat/cmocollat_proj_hooks.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "sys/compdate.h"

namespace {

/* The pool's business-day adjusted pay date of loan month m: the deal's
** base month (the deal's issue while its base file is read, else the
** update month being read) plus m months, on the collateral calendar. */
int64_t pool_paydate_of_month(CMO *cmop, POOL_INFO *pip, int m)
{
    const bool cdi = cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI && !cmop->cmo_user_instr_line;
    const int64_t base = cdi ? cmop->cmo_issue_date : cmop->cmo_pars_cdu_date;
    const int64_t coll = cm_cdu_date_to_coll_paydate(cmop, addmo_yyyymmdd(base, m));
    return cm_collat_proj_pool_bd_paydate(cmop, pip, coll);
}

} // namespace

void cm_complete_accrual_start(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    LOANATTR *la = pip->pi_loanattrp;
    if (!la || la->loanattr_accrual_mode != 3) return;
    int64_t start = la->loanattr_accrual_start;
    const int f = std::max(1, cm_pi_freqmos(cmop, pip, nullptr));
    const int rem = pip->pi_remterm == PI_NOT_SET_INT ? 0 : pip->pi_remterm;
    const int kmod = rem % f == 0 ? f : rem % f;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const int n = sp && sp->cmpiserv_nextpay_mos > 0 ? sp->cmpiserv_nextpay_mos : kmod;
    const char *id = cm_pip_name(pip);
    const int64_t next = pool_paydate_of_month(cmop, pip, n);
    if (start > next) {
        cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                      cmopars_fmt("For pool: %s ACCRUAL_START_DATE %ld > (calculated) NEXT_PAYDATE %ld", id, (long)start,
                                  (long)next));
        start = next;
        la->loanattr_accrual_start = start;
    }
    const int age = pip->pi_wala == PI_NOT_SET_INT ? 0 : pip->pi_wala;
    const DAYCOUNT *pool_dcp = sp ? sp->cmpiserv_daycountp : nullptr;
    for (int m = 1;; m++) {
        if (m >= LOANATTR_ACCRUAL_SLOTS) {
            cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                          cmopars_fmt("For pool: %s ACCRUAL_START_DATE %ld not supported when (calculated) NEXT_PAYDATE "
                                      "%ld is too far",
                                      id, (long)start, (long)next));
            return;
        }
        const int64_t date = pool_paydate_of_month(cmop, pip, m);
        if (start > date) {
            la->loanattr_accrual_days[m] = PI_EXPLICIT_ZERO;
            if (m >= n) return;
            continue;
        }
        /* The day count in force at the loan's month: a stage's own rule,
        ** a day-count vector read at the month. */
        const CMO_PISERV_INFO *st = sp ? cmo_current_pi_stage_cmpiservp(cmop, pip, age + m) : nullptr;
        const DAYCOUNT *dcp = st ? st->cmpiserv_daycountp : pool_dcp;
        const int days = cm_daycount(pool_dcp, dcp, m, date, start);
        la->loanattr_accrual_days[m] = days > 0 ? (double)days : PI_EXPLICIT_ZERO;
        return;
    }
}
