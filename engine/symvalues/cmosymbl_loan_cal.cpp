/*
** The loan's payment calendar as LOAN() names: how often it pays (FREQ),
** the day count its interest accrues by (DAYCOUNT, a string), the days
** of interest of the current period (ACCRUAL_DAYS) and the loan's pay date
** in the period (PAYDATE).
**
** An asset backed by a child deal's tranche pays by the coupon terms of
** the tranche's first block (its stage in force at the deal's pay date).
** In a closing-schedule case of a loan-level deal the day count and the
** accrual days are read from the deal's own collateral entry of the loan,
** and a run's accrual days come from the loan's first-accrual terms or
** its own day count.
*/
#include <cstring>
#include <string>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmodealref.h"
#include "engine/loanstep/cmombs_accr.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_loan.h"
#include "sys/compdate.h"

namespace {

constexpr int kDaycountVector = 7;
constexpr double kDefaultAccrualDays = 30.0;

constexpr int kFirstAccrualDays = 1, kFirstAccrualDeal = 2, kFirstAccrualStart = 3;

bool backed_by_child(const POOL_INFO *pip)
{
    return pip->pi_cmop && (const void *)pip->pi_cmop != (const void *)pip->pi_pnum;
}

/* The day-count code at loan month t: a VECTOR record reads its table,
** its last entry serving every later month and 0 before month 0. */
int daycount_code(const DAYCOUNT *dcp, int t)
{
    if (!dcp) return 0;
    const int c = dcp->daycount_method;
    if (c != kDaycountVector) return c < 0 ? 0 : c;
    if (t < 0 || !dcp->daycount_vmethods) return 0;
    return dcp->daycount_vmethods[t > dcp->daycount_nvect ? dcp->daycount_nvect : t];
}

double freq(LOANSYM_CTX *cp)
{
    CMO *cmop = cp->ls_cmop;
    POOL_INFO *pip = cp->ls_pip;
    double v;
    if (cp->ls_run) {
        const int mos = cm_pi_freqmos(cmop, pip, cp->ls_mbp);
        v = mos > 0 ? (double)(12 / mos) : 0.0;
    } else {
        CMO_PISERV_INFO *sp = pip->pi_servp ? pip->pi_servp : cm_malloc_piservp(cmop, pip);
        sp->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
        const int per_year = sp->cmpiserv_pmts_per_year;
        if (sp->cmpiserv_freq_mos == 0 && per_year > 0) sp->cmpiserv_freq_mos = (unsigned char)(12 / per_year);
        v = per_year;
    }
    /* a staged backing tranche pays by its stage in force */
    if (backed_by_child(pip)) {
        const BLOCK *bp = nullptr;
        const BLOCK_STAGE *sp = cm_loansym_child_terms(cmop, pip, &bp);
        if (bp && bp->pb_stage.stage_nextp && sp && sp->stage_freq_mos > 0) v = (double)(12 / sp->stage_freq_mos);
    }
    return v;
}

/* The day-count code of DAYCOUNT for the loan at loan month t. */
int daycount_code_of(LOANSYM_CTX *cp, POOL_INFO *pip, int t)
{
    if (backed_by_child(pip)) {
        const BLOCK_STAGE *sp = cm_loansym_child_terms(cp->ls_cmop, pip, nullptr);
        const int c = sp && sp->stage_daycountp ? sp->stage_daycountp->daycount_method : 0;
        return c == kDaycountVector || c < 0 ? 0 : c;
    }
    if (pip->pi_cmop || !pip->pi_servp) return 0; /* a re-REMIC marker asset, or no servicing terms */
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const DAYCOUNT *dcp = sp->cmpiserv_daycountp;
    if (cp->ls_run && (sp->cmpiserv_flags & PISERV_STAGE_DAYCOUNT)) dcp = cm_pi_daycountp(cp->ls_cmop, pip, cp->ls_mbp);
    return daycount_code(dcp, t);
}

double daycount(LOANSYM_CTX *cp)
{
    POOL_INFO *pip = cm_loansym_own_entry(cp);
    const int c = daycount_code_of(cp, pip, cm_cur_age_at_pars(cp->ls_cmop, pip) + cp->ls_per);
    return cm_string_result(cp->ls_exprp, blk_daycount_list[c >= 0 && c <= kDaycountVector ? c : 0]);
}

/* The accrual days of a run period in a closing-schedule case: the loan's
** first-accrual terms for the first 13 periods, else the days of the
** loan's own day count between its pay dates. */
double closing_accrual_days(LOANSYM_CTX *cp, POOL_INFO *pip)
{
    CMO *cmop = cp->ls_cmop;
    const int p = cp->ls_per;
    const int t = cm_cur_age_at_pars(cmop, pip) + p;
    const LOANATTR *la = pip->pi_loanattrp;
    int day = 1;
    if (la) {
        day = la->loanattr_pay_day > 0 ? la->loanattr_pay_day : 1;
        const int m = la->loanattr_accrual_mode;
        const int k = m == kFirstAccrualDeal ? cmop->cmo_run_first_period - 1 + p
                      : m == kFirstAccrualStart ? p
                      : m == kFirstAccrualDays  ? t
                                                : 0;
        if (m >= kFirstAccrualDays && m <= kFirstAccrualStart) {
            if (k >= 1 && k <= 13 && la->loanattr_accrual_days[k] > 0.0) return la->loanattr_accrual_days[k];
            if (m == kFirstAccrualStart && k <= 0) return 1e-20;
        }
    }
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const int c = pip->pi_cmop || !sp ? 0 : daycount_code(sp->cmpiserv_daycountp, t);
    const int64_t f =
        cmop->cmo_first_collat_accrual > 1 && cmop->cmo_run_first_period == 1 ? cmop->cmo_first_collat_accrual_date : 0;
    return cm_calc_mb_accrual_days_3(cmop, cmop->cmo_curdate, (signed char)c, sp ? sp->cmpiserv_bday_pay : nullptr, day,
                                     sp ? sp->cmpiserv_accrual_lag : 0, 1, f, 0);
}

double accrual_days(LOANSYM_CTX *cp)
{
    CMO *cmop = cp->ls_cmop;
    POOL_INFO *pip = cm_loansym_own_entry(cp);
    if (!cp->ls_run) {
        const int mos = pip->pi_servp ? pip->pi_servp->cmpiserv_freq_mos : 0;
        return mos > 1 ? 30.0 * mos : kDefaultAccrualDays;
    }
    cm_loansym_sell_collat_guard(cp);
    const double *v = cp->ls_mbp->mb_vaccrual;
    if (pip->pi_cmop) return cmop->cmo_uses_gross_interest && v ? v[cp->ls_per] : kDefaultAccrualDays;
    if (cmop->cmo_closing_sched_case_12) return closing_accrual_days(cp, pip);
    if (v) return v[cp->ls_per];
    CmoCheck check(cmop, CM_ERRLEVEL_SERIOUS);
    if (check.active())
        cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, "CMOSYMBL: Internal error for ACCRUAL_DAYS:  vdays_accrued = NULL",
                  "", "");
    return kDefaultAccrualDays;
}

/* The loan's own payment date in the collateral period p: the collateral
** pay date of p (the pay date of collateral period 0 moved by p months)
** on the loan's payment day. */
double paydate(LOANSYM_CTX *cp)
{
    CMO *cmop = cp->ls_cmop;
    const LOANATTR *la = cp->ls_pip->pi_loanattrp;
    const int day = la && la->loanattr_pay_day > 0 ? la->loanattr_pay_day : 1;
    return (double)cm_coll_paydate_to_loandate(cmop, addmo_yyyymmdd(cmop->cmo_latest_coll_paydate, cp->ls_per), day);
}

} // namespace

/* The loan whose terms DAYCOUNT, ACCRUAL_DAYS, COMMERCIAL_OP and
** ASSET_INFO read: in a closing-schedule case of a loan-level deal the
** first entry of the deal's own collateral list with the loan's identifier
** (and, for an entry backed by a child deal, its tranche name); else, or
** without one, the loan. */
POOL_INFO *cm_loansym_own_entry(const LOANSYM_CTX *cp)
{
    const CMO *cmop = cp->ls_cmop;
    POOL_INFO *pip = cp->ls_pip;
    if (!cmop->cmo_closing_sched_case_12 || !cmop->cmo_real_collat) return pip;
    for (POOL_INFO *ep = cmop->cmo_mpip; ep; ep = ep->pi_nextp) {
        if (strcmp(ep->pi_pnum, pip->pi_pnum) != 0) continue;
        if (!ep->pi_cmop || strcmp(ep->pi_type, pip->pi_type) == 0) return ep;
    }
    return pip;
}


double cmsymbl_loan_calendar_value(LOANSYM_CTX *cp, const double *, int, int *donep)
{
    *donep = 1;
    switch (cp->ls_sym) {
    case LS_FREQ: return freq(cp);
    case LS_DAYCOUNT: return daycount(cp);
    case LS_ACCRUAL_DAYS: return accrual_days(cp);
    case LS_PAYDATE: return paydate(cp);
    default: *donep = 0; return 0.0;
    }
}
