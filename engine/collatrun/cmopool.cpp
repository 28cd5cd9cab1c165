/*
** Pool calculator bridge: deals built from agency pool data. The payment
** delay of a pool deal and the truncated first period of a pool are set up
** here (reading the pool data into the deal is
** engine/dealdb/cmombs_pooldeal.cpp; the agency pool loop over the host's
** callback is engine/dealdb/qelm_mbspool_walk.cpp).
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/reftab/cmoidx.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/qelm_types.h"
#include "sys/compdate.h"

double cm_calc_1st_per_trunc_frac(CMO *cmop, POOL_INFO *pip, int64_t date, int *periodp)
{
    const int64_t d = date == 99999999 ? cmop->cmo_deal_settle_date : date;
    const int last_skip = periodp ? *periodp : 1;
    /* The collateral pay date of period 2: period 0 is the pool data's
    ** as-of date. */
    int64_t f = cmop->cmo_pool_paydate_cache && cmop->cmo_pool_shift_cache_n > 2 ? cmop->cmo_pool_paydate_cache[2] : 0;
    if (f <= 0) {
        const int64_t asof = cmop->cmo_latest_coll_paydate;
        f = addmo_yyyymmdd(asof, 2);
        if (cmop->cmo_pool_paydate_cache && cmop->cmo_pool_shift_cache_n > 2) cmop->cmo_pool_paydate_cache[2] = f;
    }
    const int pay_day = pip->pi_loanattrp && pip->pi_loanattrp->loanattr_pay_day >= 1 ? pip->pi_loanattrp->loanattr_pay_day : 1;
    int64_t loan = cm_coll_paydate_to_loandate(cmop, f, pay_day);
    int64_t prev = addmo_yyyymmdd(loan, -1);
    if (d < prev) {
        if (periodp) *periodp = -1;
        return 1.0;
    }
    /* Loan periods that end by the start date may be skipped up to the
    ** last deal period allowed. */
    int n = cmop->cmo_curper + 1;
    while (last_skip >= n && d >= loan) {
        prev = loan;
        loan = addmo_yyyymmdd(loan, 1);
        n++;
    }
    if (periodp) *periodp = n - 1;
    if (d >= loan) return 0.0;
    const int span = cmo_daycount_orig(DAYCOUNT_ACTUAL365, loan, prev);
    const double frac = span > 0 ? (double)(cmo_daycount_orig(DAYCOUNT_ACTUAL365, loan, d) - 1) / span : 1.0;
    return frac < 1.0 ? frac : 1.0;
}

/* An agency pool pays d days after the first of the month that follows
** its accrual month: the block's delay counts from the month's end (d - 31)
** and the pay day is the day within the payment month. */
int cm_adjust_mbs_delay_info(CMO *cmop, int delay_days)
{
    const int agency = cmop->cmo_master_agency;
    const bool agency_pool = agency == 0 || agency == 1 || agency == 2 || agency == 7 || agency == 95;
    if (delay_days != 0 && agency_pool) {
        cmop->cmo_cur_delay = delay_days - 31;
        cmop->cmo_mbspool_pay_day = delay_days % 30;
        cmop->cmo_pay_delay_days = delay_days;
        if (delay_days == 55) cmop->cmo_mbspool_extra_month = 0;
    }
    if (BLOCK *bp = cmo_blockno_p(cmop, 1)) {
        const int64_t settle = cmop->cmo_deal_settle_date;
        bp->pb_stage.stage_next_date = settle > 0 ? settle / 100 * 100 + 1 : 0;
        bp->pb_delay_days = cmop->cmo_cur_delay;
        bp->pb_first_per_delay_days = cmop->cmo_cur_delay;
    }
    return cmop->cmo_cur_delay;
}
