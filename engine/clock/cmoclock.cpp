/*
** The deal clock's conversions between periods, deal pay dates, update
** months and collateral pay dates, the run-position steps and the clock
** records in force at a period.
*/
#include "engine/clock/cmoclock.h"

#include "engine/api/cmoisubs.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"
#include "sys/compdate.h"

namespace {

int64_t month_on_day(int64_t date, int dd) { return date / 100 * 100 + dd; }

int64_t first_of_month(int64_t date) { return date / 100 * 100 + 1; }

/* Both directions need period 1; while scripts are read (negative checking
** level) the conversion goes on with anchor 0. */
void anchor_check(CMO *cmop, const char *msg)
{
    if (cmop->cmo_curper_anchor_date == 0 && cm_cmoerrp(cmop)->cmoerr_errchk_level >= 0)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

int coll_lag(const CMO *cmop)
{
    return cmop->cmo_dealclock.dealclock_cdu_coll_offset + (cmop->cmo_coll_paydd > cmop->cmo_deal_paydd ? 1 : 0);
}

} // namespace

/* ---- The clock records in force ---- */

DEALCLOCK *cm_get_deal_clock_info(CMO *cmop, int period)
{
    DEALCLOCK *cp = &cmop->cmo_dealclock;
    while (cp->dealclock_next && cp->dealclock_next->dealclock_start_curper < period) cp = cp->dealclock_next;
    return cp;
}

int cm_get_deal_paydd(CMO *cmop, int period)
{
    const DEALCLOCK *cp = cm_get_deal_clock_info(cmop, period);
    const int n = cp->dealclock_n_explicit;
    if (n > 0 && cp->dealclock_explicit_curpers && period <= cp->dealclock_explicit_curpers[n - 1])
        for (int i = 0; i < n; i++)
            if (cp->dealclock_explicit_dates[i] > 0 && cp->dealclock_explicit_curpers[i] >= period)
                return (int)(cp->dealclock_explicit_dates[i] % 100);
    return cp->dealclock_paydd > 0 ? cp->dealclock_paydd : cmop->cmo_deal_paydd;
}

int cm_get_deal_paydd_date(CMO *cmop, int64_t date)
{
    return cm_get_deal_paydd(cmop, cm_clock_paydate_to_curper(cmop, date));
}

int cm_is_payrule_per(CMO *cmop, int period, DEALCLOCK **clockpp)
{
    if (clockpp) *clockpp = nullptr;
    /* A paid-down deal pays on every period from its paid-down date. */
    const int64_t dpd = cmop->cmo_deal_paid_down_date;
    if (dpd && (dpd == 99999999 || cm_clock_curper_to_paydate(cmop, period) >= dpd)) return 1;
    if (cmop->cmo_payrule_terminate_date > 0 &&
        period == cm_clock_paydate_to_curper(cmop, cmop->cmo_payrule_terminate_date))
        return 1;
    /* The period of the last exercised optional redemption, when it asks to be one. */
    if (cmop->cmo_optredeem_per > 0 && period == cmop->cmo_optredeem_per && (cmop->cmo_optredeem_flags & 2)) return 1;
    DEALCLOCK *cp = cm_get_deal_clock_info(cmop, period);
    const int n = cp->dealclock_n_explicit;
    if (n > 0 && cp->dealclock_explicit_curpers && period <= cp->dealclock_explicit_curpers[n - 1]) {
        for (int i = 0; i < n; i++)
            if (cp->dealclock_explicit_dates[i] > 0 && cp->dealclock_explicit_curpers[i] == period) return 1;
        return 0;
    }
    /* Beyond the last explicit date the frequency counts from it. */
    const int anchor = n > 0 && cp->dealclock_explicit_curpers ? cp->dealclock_explicit_curpers[n - 1]
                                                               : cp->dealclock_first_payrule_curper;
    if (clockpp) *clockpp = cp;
    if (period < anchor) return 0;
    if (cp->dealclock_payfreq < 2) return 1;
    return (period - anchor) % cp->dealclock_payfreq == 0;
}

int cm_clock_is_simple(const CMO *cmop)
{
    return !cmop->cmo_dealclock.dealclock_next && cmop->cmo_dealclock.dealclock_n_explicit == 0;
}

int cm_clock_paydd(CMO *cmop, int period)
{
    return cm_clock_is_simple(cmop) ? cmop->cmo_deal_paydd : cm_get_deal_paydd(cmop, period);
}

/* ---- Conversions ---- */

int64_t cm_clock_curper_to_paydate(CMO *cmop, int period)
{
    anchor_check(cmop, "CM_CURPER_TO_DEAL_PAYDATE: cmo_curper_anchor_date unknown yet");
    if (cmop->cmo_instrument_kind == 6) {
        cm_not_yet_supported(cmop, "cm_curper_to_bd_paydate");
        return 0;
    }
    const int64_t d = addmo_yyyymmdd(cmop->cmo_curper_anchor_date, period - 1);
    return cm_clock_is_simple(cmop) ? d : month_on_day(d / 100 * 100, cm_get_deal_paydd(cmop, period));
}

int cm_clock_paydate_to_curper(CMO *cmop, int64_t date)
{
    anchor_check(cmop, "CM_DEAL_PAYDATE_TO_CURPER: cmo_curper_anchor_date unknown yet");
    return (int32_t)(modiff_yyyymmdd(date, cmop->cmo_curper_anchor_date) + 1);
}

int64_t cm_clock_paydate_to_cdu_date(CMO *cmop, int64_t date)
{
    return addmo_yyyymmdd(first_of_month(date), -cmop->cmo_dealclock.dealclock_cdu_deal_offset);
}

int64_t cm_clock_cdu_date_to_paydate(CMO *cmop, int64_t cdu_date)
{
    const int64_t d =
        addmo_yyyymmdd(month_on_day(cdu_date, 0) + cmop->cmo_deal_paydd, cmop->cmo_dealclock.dealclock_cdu_deal_offset);
    if (cm_clock_is_simple(cmop)) return d;
    return month_on_day(d, 0) + cm_get_deal_paydd(cmop, cm_clock_paydate_to_curper(cmop, d));
}

int cm_clock_cdu_date_to_curper(CMO *cmop, int64_t cdu_date)
{
    return cm_clock_paydate_to_curper(cmop, cm_clock_cdu_date_to_paydate(cmop, cdu_date));
}

int64_t cm_clock_cdu_date_to_coll_paydate(CMO *cmop, int64_t cdu_date)
{
    const int dd = cmop->cmo_coll_paydd > 1 ? cmop->cmo_coll_paydd : 1;
    return addmo_yyyymmdd(month_on_day(cdu_date, dd), -coll_lag(cmop));
}

int64_t cm_clock_coll_paydate_to_cdu_date(CMO *cmop, int64_t date)
{
    return addmo_yyyymmdd(first_of_month(date), coll_lag(cmop));
}

/* The public names. Weak: the tests' definitions in
** tests/support/tranche_clock_double.cpp forward to these cm_clock_*
** functions unless a test installs the simple clock. */
__attribute__((weak)) int64_t cm_curper_to_deal_paydate(CMO *cmop, int period)
{
    return cm_clock_curper_to_paydate(cmop, period);
}

__attribute__((weak)) int cm_deal_paydate_to_curper(CMO *cmop, int64_t date)
{
    return cm_clock_paydate_to_curper(cmop, date);
}

__attribute__((weak)) int64_t cm_deal_paydate_to_cdu_date(CMO *cmop, int64_t date)
{
    return cm_clock_paydate_to_cdu_date(cmop, date);
}

__attribute__((weak)) int64_t cm_cdu_date_to_deal_paydate(CMO *cmop, int64_t cdu_date)
{
    return cm_clock_cdu_date_to_paydate(cmop, cdu_date);
}

__attribute__((weak)) int cm_cdu_date_to_curper(CMO *cmop, int64_t cdu_date)
{
    return cm_clock_cdu_date_to_curper(cmop, cdu_date);
}

__attribute__((weak)) int64_t cm_cdu_date_to_coll_paydate(CMO *cmop, int64_t cdu_date)
{
    return cm_clock_cdu_date_to_coll_paydate(cmop, cdu_date);
}

__attribute__((weak)) int64_t cm_coll_paydate_to_cdu_date(CMO *cmop, int64_t date)
{
    return cm_clock_coll_paydate_to_cdu_date(cmop, date);
}

/* ---- Next pay dates and the base month of a settlement ---- */

int64_t cm_next_paydate(int64_t date, int dd)
{
    const int64_t d = month_on_day(date / 100 * 100, dd);
    return dd > (int)(date % 100) ? d : addmo_yyyymmdd(d, 1);
}

int64_t cm_next_deal_paydate(CMO *cmop, int64_t date)
{
    int64_t d;
    if (cm_clock_is_simple(cmop)) {
        d = cm_next_paydate(date, cmop->cmo_deal_paydd);
    } else {
        const int p = cm_get_deal_paydd(cmop, cm_clock_paydate_to_curper(cmop, date));
        if (p > (int)(date % 100)) {
            d = month_on_day(date / 100 * 100, p);
        } else {
            const int64_t next = addmo_yyyymmdd(month_on_day(date / 100 * 100, 1), 1);
            d = month_on_day(next / 100 * 100, cm_get_deal_paydd(cmop, cm_clock_paydate_to_curper(cmop, next)));
        }
    }
    return d < cmop->cmo_clock_anchor_date ? cmop->cmo_clock_anchor_date : d;
}

int64_t cm_base_cdu_date_calc(CMO *cmop, int64_t settle_date, int64_t settle_paydate)
{
    const int64_t a = cm_clock_paydate_to_cdu_date(cmop, settle_paydate);
    const DEALCLOCK *cp = cm_get_deal_clock_info(cmop, cm_clock_paydate_to_curper(cmop, settle_paydate));
    const int64_t c = addmo_yyyymmdd(cm_next_paydate(settle_date, cp->dealclock_determ_day), -1);
    const int64_t b = cm_clock_coll_paydate_to_cdu_date(cmop, c);
    const int64_t r = a < b ? a : b;
    return r < cmop->cmo_issue_cdu_date ? cmop->cmo_issue_cdu_date : r;
}

/* ---- Run position ---- */

int cm_date0(CMO *cmop)
{
    int n = 0;
    if (cmop->cmo_settle_to_start_npers < 0) {
        cmop->cmo_curper = cmop->cmo_startper - 1;
        n = -cmop->cmo_settle_to_start_npers;
    } else {
        cmop->cmo_curper = cmop->cmo_settle_curper;
    }
    cmop->cmo_curdate = cm_clock_curper_to_paydate(cmop, cmop->cmo_curper);
    return n;
}

int64_t cm_date1(CMO *cmop)
{
    cmop->cmo_curper = cmop->cmo_startper;
    cmop->cmo_curdate = cmop->cmo_start_date;
    return cmop->cmo_start_date;
}

void cm_next_month(CMO *cmop)
{
    cmop->cmo_curper++;
    cmop->cmo_curdate = addmo_yyyymmdd(cmop->cmo_curdate, cmop->cmo_clock_step_mos);
    if (!cm_clock_is_simple(cmop))
        cmop->cmo_curdate = month_on_day(cmop->cmo_curdate / 100 * 100, cm_get_deal_paydd(cmop, cmop->cmo_curper));
}

void cm_update_start_deal_clock_info(CMO *cmop)
{
    cmop->cmo_coll_paydd = cm_get_deal_clock_info(cmop, cmop->cmo_startper)->dealclock_determ_day;
}

double tot_vect(const double *v, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; i++) sum += v[i];
    return sum;
}
