/*
** The pool's own pay date in the month of a collateral pay date: the
** loan's pay day moved to a business day by the pool's calendar. The
** collateral period map and the accrual start of a loan compare with it.
**
** Pools backed by a child deal take the pay day and calendar of the child
** tranche's first block; that form raises "not yet supported" until child
** deals' calendars are read here.
*/
#include "engine/collatrun/cmocollat_run.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmoloandate.h"
#include "engine/lang/cmopars.h"
#include "engine/collat/cmopiserv.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"
#include "sys/compdate.h"

namespace {

constexpr int kPseudoCategory = 13;

BUSINESSDAY *calendar_of(const CMO_PISERV_INFO *sp)
{
    if (!sp) return nullptr;
    return sp->cmpiserv_bday_pay ? sp->cmpiserv_bday_pay : sp->cmpiserv_bday_reset;
}

} // namespace

int64_t cm_coll_paydate_to_bd_adj_pool_paydate(CMO *cmop, POOL_INFO *pip, int64_t date)
{
    if (pip->pi_cmop && pip->pi_cmop != cmop)
        cm_not_yet_supported(cmop, "cm_coll_paydate_to_bd_adj_pool_paydate", "pools backed by a child deal");
    if (pip->pi_category == kPseudoCategory) return 0;
    const LOANATTR *la = pip->pi_loanattrp;
    const int day = la && la->loanattr_pay_day >= 1 ? la->loanattr_pay_day : 1;
    const int64_t loan = cm_coll_paydate_to_loandate(cmop, date, day);
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    /* Stage-specific calendars: the stage in force at the loan date's
    ** update month. */
    if (sp && (sp->cmpiserv_flags & PISERV_STAGE_DAYCOUNT)) {
        const int month = pip->pi_wala_raw + modiff_yyyymmdd(loan, cmop->cmo_pars_cdu_date ? cmop->cmo_pars_cdu_date
                                                                                              : cmop->cmo_latest_cdu_date);
        if (const CMO_PISERV_INFO *st = cmo_current_pi_stage_cmpiservp(cmop, pip, month)) sp = st;
    }
    BUSINESSDAY *cal = calendar_of(sp);
    int64_t result = loan;
    if (cal && cal->bday_method > 0) result = cmo_adjust_bday(cmop, loan, cal, nullptr, nullptr, nullptr);
    else if (day >= 29) result = conv_to_valid_yyyymmdd(loan); /* the 31st of a short month */
    /* A term loan keeps a special date whose day is not the pay day. */
    if (pip->pi_category == PI_CATEGORY_TERMLOAN && pip->pi_servp) {
        const int64_t special = pip->pi_servp->cmpiserv_maturity_date;
        if (special >= 1 && special % 100 != day && cm_coll_paydate_to_loandate(cmop, date, (int)(special % 100)) == special)
            return special;
    }
    return result;
}
