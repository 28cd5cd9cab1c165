/*
** The deal's termination date: whether it needs one period more than its
** month's (the date lies after the pay day in force in its month; with
** payment blocks the latest of their business-day adjusted pay days in that
** month decides; a deal marked never to extend never does), its period and
** the periods to it, setting it and the reinvestment end date, and capping
** pay dates past it.
*/
#include <algorithm>

#include "engine/clock/cmoclock.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "sys/compdate.h"

int cm_need_extend_deal_terminate_curper(CMO *cmop, int64_t date)
{
    if (cmop->cmo_no_terminate_extension) return 0;
    const int dd = (int)(date % 100);
    if (cm_get_deal_paydd_date(cmop, date) >= dd) return 0;
    if (!cmop->cmo_first_blkp) return 1;
    /* The latest pay date of the blocks in the date's month; one that the
    ** business-day rule moved past the month end still lies after the date. */
    int64_t latest = date / 100 * 100 + cm_get_deal_paydd_date(cmop, date);
    for (BLOCK *blkp = cmop->cmo_first_blkp; blkp; blkp = blkp->pb_next)
        latest = std::max(latest, cmo_blk_date_to_bd_adj_paydate(cmop, blkp, date));
    return latest < date ? 1 : 0;
}

/* ---- The termination date and its periods ---- */

namespace {

int yyyymm(int64_t date) { return (int)(date / 100); }

} // namespace

int cm_deal_terminate_date_to_curper(CMO *cmop, int64_t date)
{
    return (int)modiff_yyyymmdd(date, cmop->cmo_curper_anchor_date) + 1 +
           cm_need_extend_deal_terminate_curper(cmop, date);
}

void cm_recalc_deal_terminate_info(CMO *cmop, int also_payrule)
{
    const int64_t date = cmop->cmo_deal_terminate_date;
    if (date <= 0) {
        cmop->cmo_deal_terminate_curper = 0;
        cmop->cmo_npers_to_terminate = 0;
        return;
    }
    const int per = cm_deal_terminate_date_to_curper(cmop, date);
    cmop->cmo_deal_terminate_curper = per;
    cmop->cmo_npers_to_terminate = per - (cmop->cmo_startper - 1);
    if (also_payrule) {
        cmop->cmo_payrule_terminate_date = date;
        cmop->cmo_payrule_terminate_curper = per;
    }
    if (cmop->cmo_npers_to_terminate < 1 &&
        (cmop->cmo_paid_down_cdu_date <= 0 || cmop->cmo_paid_down_cdu_date > cmop->cmo_latest_cdu_date)) {
        char buf[200];
        snprintf(buf, sizeof buf,
                 "DEAL_TERMINATE_DATE %ld may not be set to a date prior to the first forecasted cashflow date %ld",
                 (long)date, (long)addmo_yyyymmdd(cmop->cmo_curper_anchor_date, cmop->cmo_startper - 1));
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, buf, "", "");
    }
}

int cm_clock_set_deal_terminate_date(CMO *cmop, int64_t date, int also_payrule)
{
    if (cmop->cmo_deal_terminate_date == date) return 0;
    /* No date has more than eight digits: a wilder number is refused before
    ** anything is changed, never stepped into an overflow of the periods. */
    if (date > 99999999) {
        char buf[120];
        snprintf(buf, sizeof buf, "DEAL_TERMINATE_DATE %lld out of range", (long long)date);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, buf, "", "");
        return 0;
    }
    /* A date refused by the recalculation leaves the deal's dates and
    ** periods as they were. */
    struct Saved {
        CMO *cmop;
        int64_t deal_date, date, payrule_date;
        int deal_per, npers, payrule_per;
        bool keep = false;
        ~Saved()
        {
            if (keep) return;
            cmop->cmo_deal_terminate_date = deal_date;
            cmop->cmo_terminate_date = date;
            cmop->cmo_payrule_terminate_date = payrule_date;
            cmop->cmo_deal_terminate_curper = deal_per;
            cmop->cmo_npers_to_terminate = npers;
            cmop->cmo_payrule_terminate_curper = payrule_per;
        }
    } saved{cmop,
            cmop->cmo_deal_terminate_date,
            cmop->cmo_terminate_date,
            cmop->cmo_payrule_terminate_date,
            cmop->cmo_deal_terminate_curper,
            cmop->cmo_npers_to_terminate,
            cmop->cmo_payrule_terminate_curper};
    cmop->cmo_deal_terminate_date = date;
    /* The collateral run redeems what is left at the deal's termination
    ** date; a date set by the host or by a redemption is that date too. */
    cmop->cmo_terminate_date = date;
    cm_recalc_deal_terminate_info(cmop, also_payrule);
    saved.keep = true;
    /* Thread copies of the deal are byte copies taken when a run's workers
    ** start; the deal keeps no list of live copies, so there is none to
    ** bring into step here. */
    return 1;
}

int cm_clock_set_deal_reinv_end_date(CMO *cmop, int64_t date)
{
    if (cmop->cmo_reinv_end_date == date) return 0;
    cmop->cmo_reinv_end_date = date;
    return 1;
}

/* Weak: the amendment tests record the calls through the double in
** tests/support/clock_double.cpp. */
__attribute__((weak)) int cm_set_deal_terminate_date(CMO *cmop, int64_t date, int also_payrule)
{
    return cm_clock_set_deal_terminate_date(cmop, date, also_payrule);
}

__attribute__((weak)) int cm_set_deal_reinv_end_date(CMO *cmop, int64_t date)
{
    return cm_clock_set_deal_reinv_end_date(cmop, date);
}

int64_t cmo_adjust_terminate_date(CMO *cmop, int64_t date, int64_t refdate)
{
    const int64_t t = cmop->cmo_payrule_terminate_date;
    if (t <= 0 || date <= t) return date;
    if (yyyymm(refdate) <= yyyymm(t)) return t;
    if (!cm_need_extend_deal_terminate_curper(cmop, t)) return date;
    if (yyyymm(refdate) == yyyymm(addmo_yyyymmdd(t / 100 * 100 + 1, 1))) return t;
    return date;
}
