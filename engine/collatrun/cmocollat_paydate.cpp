/*
** The pool's own pay date in the month of a collateral pay date: the
** loan's pay day moved to a business day by the pool's calendar. The
** collateral period map and the accrual start of a loan compare with it.
**
** Pools backed by a child deal take the pay day and calendar of the child
** tranche's first block, the stage in force at the date; a pool marking a
** saved child schedule pays on its own day while the top deal drives it by
** the saved periods, and has no pay date otherwise.
*/
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collat/cmocollat_proj_hooks.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/clock/cmoclock.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodomain.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/lang/cmopars.h"
#include "engine/collat/loanterms/cmopiserv.h"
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

/* A term loan keeps a special date whose day is not the pay day. */
int64_t termloan_special(CMO *cmop, const POOL_INFO *pip, int64_t date, int day, int64_t result)
{
    if (pip->pi_category == PI_CATEGORY_TERMLOAN && pip->pi_servp) {
        const int64_t special = pip->pi_servp->cmpiserv_maturity_date;
        if (special >= 1 && special % 100 != day && cm_coll_paydate_to_loandate(cmop, date, (int)(special % 100)) == special)
            return special;
    }
    return result;
}

/* The pay date of a child tranche's first block in the date's month; 0
** when the tranche has no block. A tranche the child does not have is
** fatal ("Tranche %s not found in child deal ..."): the pool would
** otherwise pay on no date at all. */
int64_t child_paydate(CMO *cmop, CMO *childp, POOL_INFO *pip, int64_t date)
{
    BLOCK *blkp = cmo_child_trname_to_first_blkp(cmop, childp, pip->pi_type, 1);
    if (!blkp) return 0;
    BLOCK_STAGE *saved = blkp->pb_curstagep;
    const int64_t loan = cm_coll_paydate_to_loandate(cmop, date, childp->cmo_deal_paydd);
    /* The block's pay day and the calendar of its stage in force. */
    const int64_t result = cmo_blk_date_to_bd_adj_paydate(childp, blkp, loan);
    cm_restore_stagep(childp, blkp, saved);
    if (childp->cmo_payrule_terminate_date > 0 && result > childp->cmo_payrule_terminate_date)
        return cmo_adjust_terminate_date(childp, result, loan);
    return result;
}

} // namespace

int64_t cm_coll_paydate_to_bd_adj_pool_paydate(CMO *cmop, POOL_INFO *pip, int64_t date)
{
    /* A pool standing for a saved child schedule pays on its own day while
    ** the top deal drives it by the saved periods; otherwise it has no pay
    ** date. */
    if (pip->pi_cmop && !cm_pip_has_real_child(pip)) {
        const bool saved = (cmop->cmo_reremic_cfs_special & 2) && !cmop->cmo_parent_cmop && pip->pi_servp &&
                           pip->pi_servp->cmpiserv_saved_nprin > 0;
        if (!saved) return 0;
    }
    const LOANATTR *la = pip->pi_loanattrp;
    const int day = la && la->loanattr_pay_day >= 1 ? la->loanattr_pay_day : 1;
    if (cm_pip_has_real_child(pip) && pip->pi_cmop != cmop) {
        const int64_t r = child_paydate(cmop, pip->pi_cmop, pip, date);
        if (r == 0) return 0;
        return termloan_special(cmop, pip, date, day, r);
    }
    if (pip->pi_category == kPseudoCategory) return 0;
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
    return termloan_special(cmop, pip, date, day, result);
}

/* The collateral readers reach it through engine/collat/cmocollat_proj_hooks.h. */
[[maybe_unused]] static const bool g_collat_proj_registered =
    (cm_collat_set_pool_bd_paydate_hook(cm_coll_paydate_to_bd_adj_pool_paydate), true);
