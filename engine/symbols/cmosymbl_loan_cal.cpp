/*
** The loan's payment calendar as LOAN() names: how often it pays (FREQ),
** the day count its interest accrues by (DAYCOUNT, a string), the days
** of interest of the current period (ACCRUAL_DAYS) and the loan's pay date
** in the period (PAYDATE).
**
** Calendars of an asset backed by a child deal's tranche and the
** closing-schedule cases, which read the deal's own collateral entry and
** the first-accrual terms, are not built yet and raise "not yet
** supported".
*/
#include <string>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_loan.h"
#include "sys/compdate.h"

namespace {

constexpr int kDaycountVector = 7;
constexpr double kDefaultAccrualDays = 30.0;

[[noreturn]] void not_yet(const LOANSYM_CTX *cp, const char *form)
{
    const std::string what = std::string(cmo_pool_symnames[cp->ls_sym]) + form;
    cm_not_yet_supported(cp->ls_cmop, "cmsymbl_loan_calendar_value", what.c_str());
}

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
    if (backed_by_child(pip)) not_yet(cp, " of an asset backed by a child deal");
    if (cp->ls_run) {
        const int mos = cm_pi_freqmos(cmop, pip, cp->ls_mbp);
        return mos > 0 ? (double)(12 / mos) : 0.0;
    }
    CMO_PISERV_INFO *sp = pip->pi_servp ? pip->pi_servp : cm_malloc_piservp(cmop, pip);
    sp->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
    const int per_year = sp->cmpiserv_pmts_per_year;
    if (sp->cmpiserv_freq_mos == 0 && per_year > 0) sp->cmpiserv_freq_mos = (unsigned char)(12 / per_year);
    return per_year;
}

double daycount(LOANSYM_CTX *cp)
{
    POOL_INFO *pip = cp->ls_pip;
    if (backed_by_child(pip)) not_yet(cp, " of an asset backed by a child deal");
    int c = 0;
    if (!pip->pi_cmop && pip->pi_servp) {
        const CMO_PISERV_INFO *sp = pip->pi_servp;
        const DAYCOUNT *dcp = sp->cmpiserv_daycountp;
        if (cp->ls_run && (sp->cmpiserv_flags & PISERV_STAGE_DAYCOUNT))
            dcp = cm_pi_daycountp(cp->ls_cmop, pip, cp->ls_mbp);
        c = daycount_code(dcp, cm_cur_age_at_pars(cp->ls_cmop, pip) + cp->ls_per);
    }
    return cm_string_result(cp->ls_exprp, blk_daycount_list[c >= 0 && c <= kDaycountVector ? c : 0]);
}

double accrual_days(LOANSYM_CTX *cp)
{
    CMO *cmop = cp->ls_cmop;
    const POOL_INFO *pip = cp->ls_pip;
    if (!cp->ls_run) {
        const int mos = pip->pi_servp ? pip->pi_servp->cmpiserv_freq_mos : 0;
        return mos > 1 ? 30.0 * mos : kDefaultAccrualDays;
    }
    cm_loansym_sell_collat_guard(cp);
    const double *v = cp->ls_mbp->mb_vaccrual;
    if (pip->pi_cmop) return cmop->cmo_uses_gross_interest && v ? v[cp->ls_per] : kDefaultAccrualDays;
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
    return (double)cm_coll_paydate_to_loandate(cmop, addmo_yyyymmdd(cmop->cmo_first_coll_paydate, cp->ls_per), day);
}

} // namespace

double cmsymbl_loan_calendar_value(LOANSYM_CTX *cp, const double *, int, int *donep)
{
    *donep = 1;
    switch (cp->ls_sym) {
    case LS_FREQ: return freq(cp);
    case LS_DAYCOUNT: case LS_ACCRUAL_DAYS:
        if (cp->ls_cmop->cmo_closing_sched_case_12) not_yet(cp, " in a closing-schedule case");
        return cp->ls_sym == LS_DAYCOUNT ? daycount(cp) : accrual_days(cp);
    case LS_PAYDATE: return paydate(cp);
    default: *donep = 0; return 0.0;
    }
}
