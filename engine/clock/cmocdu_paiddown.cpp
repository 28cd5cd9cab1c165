/*
** The paid-down part of a deal's update months: whether the month in which
** the deal counts as paid down is simulated (its reference month, the last
** real update file before it), and the search for that last real file once
** the deal's months are chosen.
*/
#include "engine/clock/cmocdu_paiddown.h"

#include "engine/clock/cmoclock_child.h"
#include "engine/clock/cmosettle.h"
#include "engine/load/cmoinfo.h"
#include "sys/compdate.h"

namespace {

enum { SIM_OFF = 255 };

} // namespace

int cm_paiddown_month_is_simulated(CMO *cmop, int64_t cdu_date)
{
    const int64_t pd = cmop->cmo_paid_down_cdu_date;
    if (cmop->cmo_simulating_paiddown == SIM_OFF || pd <= 0) return 0;
    if (pd < cdu_date) return 1;
    if (pd != cdu_date) return 0;
    /* The month the deal is read at: a child's parent's latest month on
    ** the child's calendar, else the month of the settlement's pay date. */
    CMO *parentp = cmop->cmo_parent_cmop;
    const int64_t ref = parentp ? cm_cdu_date_parent_to_child(parentp, cmop, parentp->cmo_latest_cdu_date)
                                : cm_deal_paydate_to_cdu_date(cmop, cm_curper_to_deal_paydate(cmop, cmop->cmo_settle_curper));
    if (ref < pd) return 0;
    return pd > cmop->cmo_paid_down_real_cdu_date ? 1 : 0;
}

void cm_find_paid_down_real_cdu_date(CMO *cmop)
{
    if (cmop->cmo_simulating_paiddown != SIM_OFF) cmop->cmo_simulating_paiddown = 0;
    cmop->cmo_paid_down_real_cdu_date = 0;
    const int64_t pd = cmop->cmo_paid_down_cdu_date;
    if (cmop->cmo_parent_cmop || cmop->cmo_instrument_kind != 0 || pd <= 0) return;
    if (!cm_paiddown_month_is_simulated(cmop, cmop->cmo_latest_cdu_date)) return;
    /* Months of the pay-down's payment-rule interval, newest first, each
    ** looked up as a real file. */
    const int freq = cmop->cmo_dealclock.dealclock_payfreq > 0 ? cmop->cmo_dealclock.dealclock_payfreq : 1;
    for (int64_t m = pd; modiff_yyyymmdd(pd, m) <= freq; m = addmo_yyyymmdd(m, -1)) {
        if (m < cmop->cmo_issue_cdu_date) return;
        if (cm_cdu_exist2(cmop, m, 0, nullptr, 0, 1) == CDU_FULL) {
            cmop->cmo_paid_down_real_cdu_date = m;
            return;
        }
    }
}
