/*
** Pool calculator bridge: deals built from agency pool data. Not built yet: each function raises the fatal error
** "<function>: not yet supported".
*/
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmoloandate.h"
#include "engine/dealdb/qelm_mbspool.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/reftab/cmodates_deal.h"
#include "sys/compdate.h"

void cm_pars_mbspool(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cm_pars_mbspool");
}

/* Weak: tests replace it with the double in tests/support/mbspool_double.cpp. */
__attribute__((weak)) int cm_mbspool_loop(QELMMISC *, const char *, int, int, QELM_MBSPOOL_CALLBACK, int *)
{
    cm_not_yet_supported(nullptr, "cm_mbspool_loop");
    return 0;
}

double cm_calc_1st_per_trunc_frac(CMO *cmop, POOL_INFO *pip, int64_t date, int *periodp)
{
    const int64_t d = date == 99999999 ? cmop->cmo_deal_settle_date : date;
    const int last_skip = periodp ? *periodp : 1;
    /* The collateral pay date of period 2: period 0 is the pool data's
    ** as-of date. */
    int64_t f = cmop->cmo_pool_paydate_cache && cmop->cmo_pool_shift_cache_n > 2 ? cmop->cmo_pool_paydate_cache[2] : 0;
    if (f <= 0) {
        const int64_t asof = cmop->cmo_first_coll_paydate > 0 ? cmop->cmo_first_coll_paydate : cmop->cmo_latest_coll_paydate;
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

void cm_adjust_mbs_delay_info(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cm_adjust_mbs_delay_info");
}

int cm_mbspool_factor_exist(CMO *cmop, int, int)
{
    cm_not_yet_supported(cmop, "cm_mbspool_factor_exist");
    return 0;
}
