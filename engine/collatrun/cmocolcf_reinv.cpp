/*
** The days a pool's cash waits for the deal's pay date, and the day the
** pool's cash arrives. The pool completion stores the first in the pool's
** reinvestment days.
*/
#include "engine/collat/cmocollat_svc.h"
#include "engine/load/cmoinfo.h"
#include "engine/collat/cmoloandate.h"
#include "engine/load/cmorecords.h"
#include "sys/cmodates.h"

int cm_pool_dd_receives_cash(POOL_INFO *pip)
{
    const LOANATTR *lap = pip->pi_loanattrp;
    if (lap && lap->loanattr_cash_day > 0) return lap->loanattr_cash_day;
    switch (pip->pi_agency) {
    case 0: return 20; /* GNMA */
    case 1: return 26; /* FNMA */
    case 2: return 16; /* FHLMC */
    case 7: return 30; /* GNM2 */
    default: break;
    }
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
    /* The deal-wide days of a bond-value reinvestment record (its DAYS line
    ** is refused when read, so none is set yet). */
    if (cmop->cmo_bval_reinv_days != 0) cm_not_yet_supported(cmop, "cm_pool_ndays_reinv_pool1", "deal-wide DAYS");
    if (pip->pi_cmop || from_host)
        cm_not_yet_supported(cmop, "cm_pool_ndays_reinv_pool1", "pools backed by child deals or the host's pay day");
    const LOANATTR *lap = pip->pi_loanattrp;
    const int q = lap && lap->loanattr_pay_day > 0 ? lap->loanattr_pay_day : 1;
    const int coll_dd = cmop->cmo_coll_paydd > 1 ? cmop->cmo_coll_paydd : 1;
    int a = coll_dd - q;
    if (a < 0) a += 30;
    const int64_t ref = cmop->cmo_latest_cdu_date > 0 ? cmop->cmo_latest_cdu_date : cmop->cmo_issue_cdu_date;
    int g = 0;
    if (ref > 0) g = diff_yyyymmdd(cm_cdu_date_to_coll_paydate(cmop, ref), cm_cdu_date_to_deal_paydate(cmop, ref));
    int b = pay_day - q;
    if (cmop->cmo_fhlmc_pool_kind == 1) b += 30;
    if (b < 0) b += 30;
    const int days = g + a - b;
    return days < 0 ? 0 : days;
}
