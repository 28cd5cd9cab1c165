/*
** The days a pool's cash waits for the deal's pay date, the day the
** pool's cash arrives, and the reinvestment days and daily rate of a
** period that bond values use. The pool completion stores the first in
** the pool's reinvestment days.
*/
#include "engine/collat/cmocollat_svc.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/load/cmoinfo.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "sys/cmodates.h"
#include "sys/compdate.h"

namespace {

/* The day an agency's pool cash arrives; 0 for codes without one. */
int agency_cash_day(int agency)
{
    switch (agency) {
    case 0: return 20; /* GNMA */
    case 1: return 26; /* FNMA */
    case 2: return 16; /* FHLMC */
    case 7: return 30; /* GNM2 */
    default: return 0;
    }
}

/* The deal-wide days of a bond-value reinvestment record, when it applies
** to the agency; -1 otherwise. */
int deal_wide_days(const CMO *cmop, int agency)
{
    if (!cmop->cmo_bval_reinv_days_given || cmop->cmo_bval_reinv_days < 0) return -1;
    if (cmop->cmo_bval_reinv_agency >= 0 && cmop->cmo_bval_reinv_agency != agency) return -1;
    return cmop->cmo_bval_reinv_days;
}

} // namespace

int cm_pool_dd_receives_cash(POOL_INFO *pip)
{
    const LOANATTR *lap = pip->pi_loanattrp;
    if (lap && lap->loanattr_cash_day > 0) return lap->loanattr_cash_day;
    if (const int d = agency_cash_day(pip->pi_agency)) return d;
    if (lap && lap->loanattr_pay_day > 0) return lap->loanattr_pay_day;
    return 1;
}

int cm_pool_ndays_reinv_pool1(CMO *cmop, POOL_INFO *pip, int pay_day, int from_host)
{
    if (cm_collat_svc_double) {
        cm_collat_svc_double(cmop, "cm_pool_ndays_reinv_pool1", pip);
        return 0;
    }
    /* Below 2 the deal does not reinvest pool cash. */
    if (cmop->cmo_cf_reinvestment_state < 2) return 0;
    if (cmop->cmo_cf_reinv_ndays > 0) return cmop->cmo_cf_reinv_ndays - 1;
    if (const int d = deal_wide_days(cmop, pip->pi_agency); d >= 0) return d;
    int days;
    CMO *childp = pip->pi_cmop && pip->pi_cmop != (CMO *)(void *)pip->pi_pnum ? pip->pi_cmop : nullptr;
    if (childp || from_host) {
        /* The cash of a child-backed pool arrives on the child's pay date
        ** that matches the deal's anchor. */
        const int64_t w = from_host ? cm_parent_anchor_date_to_child_paydate(cmop, pip->pi_pnum, pay_day)
                                    : cm_curper_to_deal_paydate(childp, cmo_diff_curper_to_child(cmop, childp) + 1);
        days = cmop->cmo_deal_paydd - pay_day + 30 * modiff_yyyymmdd(cm_curper_to_deal_paydate(cmop, 1), w);
    } else {
        const LOANATTR *lap = pip->pi_loanattrp;
        const int q = lap && lap->loanattr_pay_day > 0 ? lap->loanattr_pay_day : 1;
        const int coll_dd = cmop->cmo_coll_paydd > 1 ? cmop->cmo_coll_paydd : 1;
        int a = coll_dd - q;
        if (a < 0) a += 30;
        const int64_t ref = cmop->cmo_latest_cdu_date > 0 ? cmop->cmo_latest_cdu_date : cmop->cmo_issue_cdu_date;
        /* The days from the collateral pay date to the deal's of the same
        ** update month; negative when the deal pays first. */
        int g = 0;
        if (ref > 0)
            g = diff_yyyymmdd(cm_cdu_date_to_deal_paydate(cmop, ref), cm_cdu_date_to_coll_paydate(cmop, ref));
        int b = pay_day - q;
        if (cmop->cmo_fhlmc_pool_kind == 1) b += 30;
        if (b < 0) b += 30;
        days = g + a - b;
    }
    return days < 0 ? 0 : days;
}

int ndays_reinv_this_per(CMO *cmop, int t, POOL_INFO *pip, int no_wait)
{
    const BLOCK *bp = cmop->cmo_first_blkp;
    int pay_day = 0;
    if (bp) pay_day = bp->pb_stage.stage_pay_dd > 0 ? bp->pb_stage.stage_pay_dd : (int)(bp->pb_stage.stage_next_date % 100);
    const int agency = pip->pi_agency;
    int d;
    if (agency >= 0 && agency <= 9) {
        d = pay_day - agency_cash_day(agency);
        if (d < 1) d += 30;
    } else if (agency == 19) {
        d = pay_day - 18;
        if (d < 1) d += 30;
    } else {
        d = 1;
    }
    int n = d - 1;
    if (const int w = deal_wide_days(cmop, agency); w >= 0) n = w;
    if (no_wait || cm_is_payrule_per(cmop, t, nullptr)) return n;
    const int freq = cmop->cmo_dealclock.dealclock_payfreq;
    if (freq < 2) return n + 30;
    int k = 1;
    while (k < freq && !cm_is_payrule_per(cmop, t + k, nullptr)) k++;
    return n + 30 * k;
}

double bvrate_reinv_this_per(CMO *cmop, int t)
{
    const double *r = cmop->cmo_bval_reinv_rates;
    return (t <= 12 ? r[0] : t <= 24 ? r[1] : r[2]) / 360.0;
}
