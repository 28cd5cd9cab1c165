/*
** The deal clock's conversions between periods, deal pay dates, update
** months and collateral pay dates, the run-position steps and the clock
** records in force at a period.
*/
#include "engine/clock/cmoclock.h"

#include <vector>

#include "engine/runtime/qelm_types.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"
#include "sys/cmodates.h"
#include "sys/compdate.h"

namespace {

// Replaces only the two day digits: 20240315 on day 10 gives 20240310. The day is not checked
// against the month's length, and day 0 yields a YYYYMM00 value that a caller can add a day to.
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
    // Months by which the update month lies after the month of the collateral pay date. A
    // collateral day later in the month than the deal's adds one: with offset 0, collateral day 25
    // and deal day 15, the update month 20240501 goes with the collateral date 20240425.
    return cmop->cmo_dealclock.dealclock_cdu_coll_offset + (cmop->cmo_coll_paydd > cmop->cmo_deal_paydd ? 1 : 0);
}

int yyyymm(int64_t date) { return (int)(date / 100); }

/* The month of a date on a day, a day past the month's end moved back to
** its last day. */
int64_t valid_on_day(int64_t date, int dd)
{
    const int y = (int)(date / 10000), m = (int)(date / 100 % 100);
    const int last = norva_daysmon(m, 1, y);
    // Day 31 in February 2024 becomes 20240229. When no month length is known (last is 0) the day
    // is kept as given.
    return date / 100 * 100 + (last > 0 && dd > last ? last : dd);
}

/* The day of a coupon date in the month of d, one month earlier when the
** list starts in the settlement month. */
int64_t day_of_in_month(int64_t d, int64_t coupon, bool first_in_settle)
{
    // The step back starts from the first of the month, so the length of the shorter month can't
    // disturb it. With d 20240331, coupon 20240115 and the flag set, the base is 20240201 and the
    // answer 20240215.
    const int64_t base = first_in_settle ? addmo_yyyymmdd(d / 100 * 100 + 1, -1) : d;
    return valid_on_day(base, (int)(coupon % 100));
}

} // namespace

/* ---- The coupon calendar of a bond deal ---- */

int64_t cm_curper_to_bd_paydate(CMO *cmop, int period)
{
    // The nominal date of the period, n - 1 months after the anchor. It is also the answer when
    // there is no coupon list, or when the search below meets an unknown coupon date.
    const int64_t d = addmo_yyyymmdd(cmop->cmo_curper_anchor_date, period - 1);
    const BOND *bp = cmop->cmo_bondp;
    if (!bp || !bp->bd_v_paydate || bp->bd_n_cf < 1) return d;
    /* The record's coupon dates are day numbers; the calendar works on
    ** YYYYMMDD dates. */
    const int n = bp->bd_n_cf;
    std::vector<int64_t> dates((size_t)n);
    for (int i = 0; i < n; i++) {
        int mm = 0, dd = 0, yy = 0;
        if (bp->bd_v_paydate[i] > 0) norva_jul2mdy((long)bp->bd_v_paydate[i], &mm, &dd, &yy);
        // An entry without a day number stays in the list as 0, so that positions still match the
        // coupon numbers; the search below tests for it.
        dates[(size_t)i] = bp->bd_v_paydate[i] > 0 ? (int64_t)yy * 10000 + mm * 100 + dd : 0;
    }
    const int64_t *v = dates.data();
    const int y = (int)(d / 10000), m = (int)(d / 100 % 100);
    const int sy = bp->bd_settle.bddate_year, sm = bp->bd_settle.bddate_month, sd = bp->bd_settle.bddate_day;
    // Months from the settlement month to the month of d: settlement in January 2024 and d in
    // March 2024 give 2. Periods in or before the settlement month answer with the settlement date
    // itself.
    const int k = (y - sy) * 12 - sm + m;
    if (k < 1) return (int64_t)sy * 10000 + sm * 100 + sd;
    const int64_t last = v[n - 1];
    // With monthly coupons k is the coupon's number, so the list is indexed directly (k = 2 takes
    // v[1]). Past the end of the list the last coupon's day is carried on in the month of d.
    if (bp->bd_freq >= 12) return k <= n ? v[k - 1] : valid_on_day(d, (int)(last % 100));

    const int ym = y * 100 + m;
    // When the first coupon falls in the settlement month, the days derived below are placed one
    // month before the month of d.
    const bool first_in_settle = yyyymm(v[0]) == sy * 100 + sm;
    /* The list ends on a pair of dates (the last two in one month). */
    const bool paired = n >= 2 && (int)(last / 100 % 100) + (int)(last / 10000) - (int)(v[n - 2] / 10000) ==
                                      (int)(v[n - 2] / 100 % 100);
    bool late = false;
    if (!paired) {
        // The list ended before this month: the last coupon's day is carried on.
        if (yyyymm(last) < ym) return day_of_in_month(d, last, first_in_settle);
    } else {
        const int lm = yyyymm(last);
        if (lm + 1 < ym) {
            if (first_in_settle && lm + 2 == ym) return last;
            return day_of_in_month(d, last, first_in_settle);
        }
        // Reached when the paired list has not run out for this month. It lets the test after the
        // search answer with the coupon date itself instead of projecting its day into the month
        // of d.
        late = true;
    }
    int i = 0;
    // Finds the first coupon whose month is not before that of d. The bound n - 1 keeps i on the
    // last entry when there is none, so v[i] remains valid.
    while (i < n - 1 && yyyymm(v[i]) < ym) {
        if (v[i] <= 0) return d;
        i++;
    }
    // The loop tests only the entries it moves past; the one it stops on is tested here.
    if (v[i] <= 0) return d;
    int64_t e = v[i];
    const bool at_last = i == n - 1;
    if (at_last && first_in_settle && n >= 2) e = v[n - 2];
    if (at_last && e < d && late) return valid_on_day(e, (int)(e % 100));
    // From here on only the day of e counts; the month comes from d, or from the month before it.
    const int64_t base = first_in_settle ? addmo_yyyymmdd_valid(d, -1) : d;
    const int ey = (int)(e / 10000), em = (int)(e / 100 % 100), ed = (int)(e % 100);
    // A coupon on its month's last day stays on month ends unless bd_no_eom is 1: e 20240630 with
    // d 20240515 gives 20240531, where the plain day would give 20240530.
    if (norva_endmont(em, ed, ey) && bp->bd_no_eom != 1) {
        const int by = (int)(base / 10000), bm = (int)(base / 100 % 100);
        return base / 100 * 100 + norva_daysmon(bm, 1, by);
    }
    return valid_on_day(base, ed);
}

/* ---- The clock records in force ---- */

DEALCLOCK *cm_get_deal_clock_info(CMO *cmop, int period)
{
    // A record takes over in the period after its start period: if the next one starts at 12,
    // period 12 still belongs to the earlier record and 13 to the new one. The walk stops at the
    // first record that starts too late, so the list must be in ascending order. The first record
    // is part of the deal, so the answer is never null.
    DEALCLOCK *cp = &cmop->cmo_dealclock;
    while (cp->dealclock_next && cp->dealclock_next->dealclock_start_curper < period) cp = cp->dealclock_next;
    return cp;
}

int cm_get_deal_paydd(CMO *cmop, int period)
{
    const DEALCLOCK *cp = cm_get_deal_clock_info(cmop, period);
    const int n = cp->dealclock_n_explicit;
    // Up to the last explicit period, the first dated entry at or after the period gives the day.
    // With entries at periods 3 and 6 on days 15 and 20, period 4 pays on day 20. The entries must
    // therefore be in ascending order.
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
    // The date 99999999 counts as paid down in every period; it is tested first because no pay
    // date could reach it.
    if (dpd && (dpd == 99999999 || cm_clock_curper_to_paydate(cmop, period) >= dpd)) return 1;
    if (cmop->cmo_payrule_terminate_date > 0 &&
        period == cm_clock_paydate_to_curper(cmop, cmop->cmo_payrule_terminate_date))
        return 1;
    /* The period of the last exercised optional redemption, when it asks to be one. */
    if (cmop->cmo_optredeem_per > 0 && period == cmop->cmo_optredeem_per && (cmop->cmo_optredeem_flags & 2)) return 1;
    DEALCLOCK *cp = cm_get_deal_clock_info(cmop, period);
    const int n = cp->dealclock_n_explicit;
    // Within the explicit range only a listed period counts, whatever the frequency says. The
    // clock is left NULL here, which tells cm_check_payrule_pers not to extrapolate from this
    // answer.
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
    // With anchor 3 and frequency 3, periods 3, 6 and 9 qualify, while 7 leaves a remainder of 1.
    return (period - anchor) % cp->dealclock_payfreq == 0;
}

int cm_check_payrule_pers(CMO *cmop, int from, int to, int step)
{
    // A step below 1 would keep the loop from advancing.
    if (step < 1) step = 1;
    const int term = cmop->cmo_payrule_terminate_curper;
    const DEALCLOCK *knownp = nullptr;
    int known_end = 0; /* the last period of the clock record in force */
    for (int p = from; p <= to; p += step) {
        if (term > 0 && p == term) continue;
        if (knownp && p <= known_end) {
            /* On a clock that pays every f months, a step that is a multiple
            ** of f stays on its payment-rule periods up to its end. */
            const int f = knownp->dealclock_payfreq > 1 ? knownp->dealclock_payfreq : 1;
            if (step % f != 0) return p;
            if (known_end == INT32_MAX) return 0;
            // Moves to the last stepped period within the record, and the loop's own step then
            // leaves it. From p = 10 with step 6 and known_end 24, p becomes 22 and then 28, which
            // is tested afresh.
            p += (known_end - p) / step * step;
            continue;
        }
        DEALCLOCK *cp = nullptr;
        if (!cm_is_payrule_per(cmop, p, &cp)) return p;
        knownp = cp;
        // The next record's start period still belongs to this one, matching the comparison in
        // cm_get_deal_clock_info. INT32_MAX marks a last record, after which no further clock
        // change has to be tested.
        known_end = cp && cp->dealclock_next ? cp->dealclock_next->dealclock_start_curper : INT32_MAX;
    }
    return 0;
}

int cm_clock_is_simple(const CMO *cmop)
{
    return !cmop->cmo_dealclock.dealclock_next && cmop->cmo_dealclock.dealclock_n_explicit == 0;
}

int cm_clock_paydd(CMO *cmop, int period)
{
    // On a simple clock the record's own dealclock_paydd is not consulted.
    return cm_clock_is_simple(cmop) ? cmop->cmo_deal_paydd : cm_get_deal_paydd(cmop, period);
}

/* ---- Conversions ---- */

int64_t cm_clock_curper_to_paydate(CMO *cmop, int period)
{
    anchor_check(cmop, "CM_CURPER_TO_DEAL_PAYDATE: cmo_curper_anchor_date unknown yet");
    if (cmop->cmo_instrument_kind == 6) return cm_curper_to_bd_paydate(cmop, period);
    // Anchor 20240115 and period 3 give 20240315. On a clock that is not simple, only the year and
    // month of this date are kept.
    const int64_t d = addmo_yyyymmdd(cmop->cmo_curper_anchor_date, period - 1);
    return cm_clock_is_simple(cmop) ? d : month_on_day(d / 100 * 100, cm_get_deal_paydd(cmop, period));
}

int cm_clock_paydate_to_curper(CMO *cmop, int64_t date)
{
    anchor_check(cmop, "CM_DEAL_PAYDATE_TO_CURPER: cmo_curper_anchor_date unknown yet");
    // The inverse by month: with anchor 20240115, a date of 20240315 is 2 months on, hence period
    // 3. Months before the anchor give 0 or negative periods.
    return (int32_t)(modiff_yyyymmdd(date, cmop->cmo_curper_anchor_date) + 1);
}

int64_t cm_clock_paydate_to_cdu_date(CMO *cmop, int64_t date)
{
    return addmo_yyyymmdd(first_of_month(date), -cmop->cmo_dealclock.dealclock_cdu_deal_offset);
}

int64_t cm_clock_cdu_date_to_paydate(CMO *cmop, int64_t cdu_date)
{
    // The deal's general pay day serves to find the month and its period first; the day in force
    // at that period can only be looked up afterwards.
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
    // An unset collateral day counts as the first of the month, so the result is a real date.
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
    // Strictly after: from 20240315, day 20 gives 20240320, but day 15 gives 20240415.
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
            // The pay day may differ in the following month, so it is looked up again for that
            // month's period rather than carried over.
            const int64_t next = addmo_yyyymmdd(month_on_day(date / 100 * 100, 1), 1);
            d = month_on_day(next / 100 * 100, cm_get_deal_paydd(cmop, cm_clock_paydate_to_curper(cmop, next)));
        }
    }
    // No pay date before the clock's anchor date is given out.
    return d < cmop->cmo_clock_anchor_date ? cmop->cmo_clock_anchor_date : d;
}

int64_t cm_base_cdu_date_calc(CMO *cmop, int64_t settle_date, int64_t settle_paydate)
{
    const int64_t a = cm_clock_paydate_to_cdu_date(cmop, settle_paydate);
    const DEALCLOCK *cp = cm_get_deal_clock_info(cmop, cm_clock_paydate_to_curper(cmop, settle_paydate));
    // The last determination day at or before the settlement: for day 20 and settlement 20240315
    // the next one is 20240320, so c is 20240220.
    const int64_t c = addmo_yyyymmdd(cm_next_paydate(settle_date, cp->dealclock_determ_day), -1);
    const int64_t b = cm_clock_coll_paydate_to_cdu_date(cmop, c);
    // The earlier of the month the deal's payment needs and the month the collateral date gives,
    // but not before the issue month.
    const int64_t r = a < b ? a : b;
    return r < cmop->cmo_issue_cdu_date ? cmop->cmo_issue_cdu_date : r;
}

/* ---- Run position ---- */

int cm_date0(CMO *cmop)
{
    int n = 0;
    // A negative count puts the position one period before the start and is returned as a positive
    // number; otherwise the run stands at the settlement period and the answer is 0.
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
    // The period must advance before the date, because the pay day below is looked up for the new
    // period.
    cmop->cmo_curper++;
    cmop->cmo_curdate = addmo_yyyymmdd(cmop->cmo_curdate, cmop->cmo_clock_step_mos);
    if (!cm_clock_is_simple(cmop))
        cmop->cmo_curdate = month_on_day(cmop->cmo_curdate / 100 * 100, cm_get_deal_paydd(cmop, cmop->cmo_curper));
}

void cm_update_start_deal_clock_info(CMO *cmop)
{
    // coll_lag reads this day, so conversions between update months and collateral dates can shift
    // by a month after this call.
    cmop->cmo_coll_paydd = cm_get_deal_clock_info(cmop, cmop->cmo_startper)->dealclock_determ_day;
}

double tot_vect(const double *v, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; i++) sum += v[i];
    return sum;
}
