/*
** The deal's dates set or read by the host: the termination date (also
** from inside the host's optional-redemption callback, within the range
** the current period allows), the reinvestment end date and the
** collateral determination day of the deal clock in force at the start of
** a run (codes 99, 223 and 228), and the deal's termination record (codes
** 234 and 235).
**
** The dates go through the deal clock's setters (engine/clock/cmoclock.h),
** which work out the termination figures again.
**
** Owns nothing: the range of code 99 goes into the deal's long result
** buffer; code 234 shows the deal's own termination record.
*/
#include <algorithm>
#include <cstring>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/clock/cmoclock.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "sys/cmodates.h"
#include "sys/compdate.h"

namespace {

enum : int { IN_INT = 1, IN_PTR = 2, IN_STR = 4, IN_DATE = 8, IN_DBL = 16, IN_PIP = 32 };

const char *const range_request = "GET_TERMINATE_DATE_RANGE";

/* Code 99 (and the date of code 235, which has no range request). Inside
** the callback only a redemption of the whole deal that terminates it may
** move the date, and only into the period's range: after the latest block
** pay date of the month before the current pay date, up to the latest
** block pay date of its month. */
int set_terminate_date(CMO *cmop, QELM_ADDL_INFO *infop, int64_t date, const char *text)
{
    const OPTREDEEM *optrp = cmop->cmo_optredeem_fcn_optrp;
    if (!optrp) {
        cm_clock_set_deal_terminate_date(cmop, date, 0);
        return 0;
    }
    if (optrp->optr_paymonth_only)
        return cm_addlinfo_fail(cmop, infop,
                                "QELMADDLINFO_SET_DEAL_TERMINATE_INFO: within optredeem_fcn don't allowed for "
                                "OPTIONAL REDEMPTION with PAYMONTH_ONLY");
    if (optrp->optr_target_kind != OPTR_TARGET_DEAL || !optrp->optr_as_termination)
        return cm_addlinfo_fail(cmop, infop,
                                "QELMADDLINFO_SET_DEAL_TERMINATE_INFO: within optredeem_fcn allowed only for "
                                "OPTIONAL REDEMPTION with TARGET DEAL AS_TERMINATION");
    const int64_t paydate = cmop->cmo_curdate;
    const int64_t month_before = addmo_yyyymmdd(paydate, -1);
    int64_t low = month_before;
    int64_t high = paydate;
    for (BLOCK *blkp = cmop->cmo_first_blkp; blkp; blkp = blkp->pb_next) {
        low = std::max(low, cmo_blk_date_to_bd_adj_paydate(cmop, blkp, month_before));
        high = std::max(high, cmo_blk_date_to_bd_adj_paydate(cmop, blkp, paydate));
    }
    if (text && std::strcmp(text, range_request) == 0) {
        auto *range = static_cast<int64_t *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VLONG, 2 * sizeof(int64_t)));
        range[0] = add_yyyymmdd_standard(low, 1, 1, 1, nullptr, nullptr, nullptr);
        range[1] = high;
        cm_addlinfo_show(cmop, infop, ADDL_SLOT_VLONG, range);
        cm_clock_set_deal_terminate_date(cmop, date, 1);
        return 0;
    }
    if (date <= low || date > high)
        return cm_addlinfo_fail(cmop, infop,
                                "QELMADDLINFO_SET_DEAL_TERMINATE_INFO: WITHIN OPTREDEEM fcn for current date %ld "
                                "could set  %ld < DEAL_TERMINATE_DATE <= %ld",
                                (long)paydate, (long)low, (long)high);
    cm_clock_set_deal_terminate_date(cmop, date, 1);
    return 0;
}

/* Code 223. */
int set_reinv_end_date(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (addl_info_no != 0) return cm_addlinfo_fail(cmop, infop, "Third argument to qelm_addl_info must be 0.");
    if (cm_addlinfo_fail_inputs(cmop, infop, IN_INT | IN_STR | IN_DBL | IN_PIP)) return 1;
    if (!valid_yyyymmdd(infop->inpval_date))
        return cm_addlinfo_fail(cmop, infop,
                                "QELMADDLINFO_SET_REINV_END_DATE: Incorrect setting REINV_END_DATE to invalid date %ld ",
                                (long)infop->inpval_date);
    cm_clock_set_deal_reinv_end_date(cmop, infop->inpval_date);
    return 0;
}

/* Code 228: the determination day and its adjustments of the clock record
** in force at the first run period. */
int deal_clock_info(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (cm_addlinfo_fail_inputs(cmop, infop, IN_STR | IN_DATE | IN_DBL | IN_PIP)) return 1;
    if (addl_info_no != QELMADDLINFO_INPVAL_GET_DCI_DETERM_DATE)
        return cm_addlinfo_fail(cmop, infop, "addl_info_no must be QELMADDLINFO_INPVAL_GET_DCI_DETERM_DATE");
    if (infop->inpval_int != QELM_ASOF_LATEST_CDU)
        return cm_addlinfo_fail(cmop, infop, "inpval_int must be QELM_ASOF_LATEST_CDU");
    const DEALCLOCK *clockp = cm_get_deal_clock_info(cmop, cmop->cmo_startper);
    infop->retval_int = clockp->dealclock_determ_day;
    infop->retval_ptr = clockp->dealclock_determp;
    return 0;
}

/* Code 234: the deal's termination record, brought up to date. */
int get_terminate_info(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (addl_info_no != 0) return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0 - (%d)", addl_info_no);
    if (cm_addlinfo_fail_inputs(cmop, infop, IN_INT | IN_PTR | IN_STR | IN_DATE | IN_DBL | IN_PIP)) return 1;
    QELM_DEAL_TERMINATE_INFO &rec = cmop->cmo_deal_terminate_info;
    rec.qelmdti_terminate_date = (long)cmop->cmo_deal_terminate_date;
    rec.qelmdti_redeem_with_accruedint = cmop->cmo_redeem_with_accruedint ? 1 : 0;
    rec.qelmdti_terminate_curper = cmop->cmo_deal_terminate_curper;
    rec.qelmdti_npers_to_terminate = cmop->cmo_npers_to_terminate;
    infop->retval_ptr = &rec;
    return 0;
}

/* Code 235: set (0) the date and indicator of the host's record, or reset
** (1) to the declared date without accrued interest. The indicator is
** tested before the date is set, so a refused request changes nothing. */
int set_terminate_info(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    const int in_callback = cmop->cmo_optredeem_fcn_optrp ? 1 : 0;
    if (addl_info_no == 1) {
        if (cm_addlinfo_fail_inputs(cmop, infop, IN_INT | IN_PTR | IN_STR | IN_DATE | IN_DBL | IN_PIP)) return 1;
        cm_clock_set_deal_terminate_date(cmop, cmop->cmo_orig_terminate_date, in_callback);
        cmop->cmo_redeem_with_accruedint = 0;
        return 0;
    }
    if (addl_info_no != 0)
        return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0 (to set) or 1 (to reset) - (%d)", addl_info_no);
    if (cm_addlinfo_fail_inputs(cmop, infop, IN_INT | IN_STR | IN_DATE | IN_DBL | IN_PIP)) return 1;
    const auto *recp = static_cast<const QELM_DEAL_TERMINATE_INFO *>(infop->inpval_ptr);
    if (!recp) return 0;
    const int indicator = recp->qelmdti_redeem_with_accruedint;
    if (indicator != QELMADDLINFO_RETVAL_INT_NA && indicator != 0 && indicator != 1)
        return cm_addlinfo_fail(cmop, infop,
                                "QELMADDLINFO_SET_DEAL_TERMINATE_INFO: qelmdti_redeem_with_accruedint must be TRUE, "
                                "FALSE, or QELMADDLINFO_RETVAL_INT_NA");
    if (recp->qelmdti_terminate_date != QELMADDLINFO_RETVAL_LONG_NA &&
        set_terminate_date(cmop, infop, recp->qelmdti_terminate_date, nullptr))
        return 1;
    if (indicator != QELMADDLINFO_RETVAL_INT_NA) cmop->cmo_redeem_with_accruedint = (unsigned char)indicator;
    return 0;
}

} // namespace

int cm_addlinfo_dates_codes(QELM *, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    switch (code) {
    case QELMADDLINFO_SET_DEAL_TERMINATE_DATE:
        return set_terminate_date(cmop, infop, infop->inpval_date, infop->inpval_str);
    case QELMADDLINFO_SET_REINV_END_DATE: return set_reinv_end_date(cmop, infop, addl_info_no);
    case QELMADDLINFO_DEAL_CLOCK_INFO: return deal_clock_info(cmop, infop, addl_info_no);
    case QELMADDLINFO_GET_DEAL_TERMINATE_INFO: return get_terminate_info(cmop, infop, addl_info_no);
    case QELMADDLINFO_SET_DEAL_TERMINATE_INFO: return set_terminate_info(cmop, infop, addl_info_no);
    default: return -1;
    }
}
