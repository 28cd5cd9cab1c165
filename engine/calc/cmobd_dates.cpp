/*
** The coupon schedule of a bond, generated on demand: regular dates step
** back from an anchor (the maturity, or the last regular coupon before an
** odd last period) and are corrected for odd first and second periods.
*/
#include "engine/calc/cmobd.h"

#include "engine/calc/cmobd_int.h"

namespace bd {

Schedule schedule_of(const BOND *bp, const BDDATE &anchor)
{
    // The anchor's day is kept apart from the moving date, so each step is given the anchor's day
    // and not whatever day the step before it left.
    Schedule s;
    s.freq = bp->bd_freq;
    s.day20 = bp->bd_mktconv == 24;
    s.pay_day = s.day20 ? 20 : anchor.bddate_day;
    // The bond's own flag counts only when the anchor is a month end and the day is not forced to
    // the 20th. An anchor on 15 June gives 1 whatever bd_no_eom holds.
    s.eom = month_end(anchor) && !s.day20 ? bp->bd_no_eom : 1;
    return s;
}

} // namespace bd

namespace {

using bd::Schedule;

BDDATE anchor_of(const BOND *bp) { return valid_odd_last(bp) ? bp->bd_last_cpn : bp->bd_maturity; }

/* One regular step back from a date with bd_no_eom as the flag, as the
** odd-period tests take it. */
BDDATE one_step_back(const BOND *bp, BDDATE d)
{
    // The test uses the date's own day and the raw flag, without schedule_of or on_schedule, so
    // the forced 20th of convention 24 plays no part in it.
    bd::step_back(d, bp->bd_freq, bp->bd_no_eom, d.bddate_day);
    return d;
}

/* A schedule step that did not move (a frequency the stepper refuses)
** ends every walk. */
bool stuck(const BDDATE &before, const BDDATE &after) { return !bd::lt(after, before); }

void put(const BDDATE &d, int *mp, int *dp, int *yp)
{
    *mp = d.bddate_month;
    *dp = d.bddate_day;
    *yp = d.bddate_year;
}

/* The count of forward steps from a date until it reaches the target, and
** the date reached. */
int steps_to(const Schedule &s, BDDATE &d, const BDDATE &target)
{
    int k = 0;
    while (bd::lt(d, target) && k < bd::MAX_STEPS) {
        const BDDATE was = d;
        bd::step_fwd(d, s.freq, s.eom, s.pay_day);
        d = bd::on_schedule(s, d);
        if (!bd::lt(was, d)) break;
        k++;
    }
    return k;
}

} // namespace

int valid_odd_last(const BOND *bp)
{
    if (bp->bd_odd_mode == 0) return 0;
    if (!bd::valid(bp->bd_last_cpn) || !bd::lt(bp->bd_last_cpn, bp->bd_maturity)) return 0;
    // A last coupon exactly one regular step before maturity is no odd period. Semiannual to 15
    // Jun 2030, 15 Dec 2029 gives 0 and 15 Sep 2029 gives 1.
    return !bd::eq(bp->bd_last_cpn, one_step_back(bp, bp->bd_maturity));
}

int valid_odd_first(const BOND *bp)
{
    if (bp->bd_odd_mode == 0) return 0;
    const BDDATE &f = bp->bd_first_cpn, &iss = bp->bd_issue, &st = bp->bd_settle;
    if (!bd::valid(f) || !bd::valid(iss)) return 0;
    if (valid_odd_last(bp) && !bd::le(f, bp->bd_last_cpn)) return 0;
    if (!(bd::lt(iss, f) && bd::le(f, bp->bd_maturity))) return 0;
    // The answer depends on settlement: once it reaches the first coupon, the odd first period is
    // over and the result is 0.
    if (!(bd::le(iss, st) && bd::lt(st, f))) return 0;
    return !bd::eq(one_step_back(bp, f), iss);
}

int valid_odd_second(const BOND *bp)
{
    if (bp->bd_odd_mode == 0) return 0;
    const BDDATE &f = bp->bd_first_cpn, &s2 = bp->bd_second_cpn, &iss = bp->bd_issue, &st = bp->bd_settle;
    if (!bd::valid(f) || !bd::valid(s2) || !bd::valid(iss)) return 0;
    if (valid_odd_last(bp) && !bd::le(s2, bp->bd_last_cpn)) return 0;
    if (!bd::lt(f, s2) || !bd::lt(f, bp->bd_maturity) || !bd::lt(s2, bp->bd_maturity)) return 0;
    // Settlement may lie on either side of the first coupon here, which is why next_coupdate
    // splits this case in two.
    if (!(bd::le(iss, st) && bd::lt(st, s2))) return 0;
    return !bd::eq(one_step_back(bp, s2), f);
}

// Writes the first coupon after settlement and returns how many flows remain, maturity included.
// The walk goes back from the anchor and cand keeps the last date still after settlement.
// Semiannual to 15 Jun 2026 with settlement on 1 Mar 2025, it passes Jun 2026, Dec 2025 and Jun
// 2025: count 3, next 15 Jun 2025.
int next_coupdate(const BOND *bp, int *mp, int *dp, int *yp)
{
    const bool odd_last = valid_odd_last(bp) != 0;
    const BDDATE anchor = odd_last ? bp->bd_last_cpn : bp->bd_maturity;
    const Schedule s = bd::schedule_of(bp, anchor);
    const BDDATE &st = bp->bd_settle;

    BDDATE cur = bd::on_schedule(s, anchor), cand = bp->bd_maturity;
    int count = 0;
    while (bd::lt(st, cur) && count < bd::MAX_STEPS) {
        cand = cur;
        const BDDATE was = cur;
        bd::step_back(cur, s.freq, s.eom, s.pay_day);
        cur = bd::on_schedule(s, cur);
        count++;
        if (stuck(was, cur)) break;
    }

    if (odd_last) {
        // From the last regular coupon on, maturity is the one flow left. Before it, the walk has
        // counted only up to that coupon, so maturity is added below.
        if (!bd::lt(st, bp->bd_last_cpn)) {
            put(bd::on_schedule(s, bp->bd_maturity), mp, dp, yp);
            return 1;
        }
        count += 1;
    }

    if (valid_odd_second(bp)) {
        if (!bd::lt(st, bp->bd_first_cpn)) {
            // No coupon falls on the regular dates between the first coupon and the second, so the
            // steps over them come off the count.
            count -= steps_to(s, cand, bp->bd_second_cpn);
            cand = bp->bd_second_cpn;
        } else {
            const int k = steps_to(s, cand, bp->bd_second_cpn);
            // The first coupon itself is the added 1. With regular dates Jun 2024 to Jun 2026
            // (count 5) and a second coupon in Dec 2025, k is 3 and 5 + 1 - 3 leaves the first
            // coupon, Dec 2025 and Jun 2026.
            count = count + 1 - k;
            cand = bp->bd_first_cpn;
        }
    } else if (valid_odd_first(bp)) {
        count -= steps_to(s, cand, bp->bd_first_cpn);
        cand = bp->bd_first_cpn;
    }
    put(bd::on_schedule(s, cand), mp, dp, yp);
    return count;
}

// Finds the latest schedule date on or before the given one; a coupon date returns itself. Issue,
// first and second coupon are not looked at, so the result can lie before the issue date.
int prev_coupdate(const BOND *bp, int m, int d, int y, int *mp, int *dp, int *yp)
{
    const bool odd_last = valid_odd_last(bp) != 0;
    const BDDATE anchor = odd_last ? bp->bd_last_cpn : bp->bd_maturity;
    const BDDATE D = bd::mdy(m, d, y);
    if (odd_last && bd::lt(bp->bd_last_cpn, D)) {
        put(bp->bd_last_cpn, mp, dp, yp);
        return 1;
    }
    const Schedule s = bd::schedule_of(bp, anchor);
    BDDATE cur = bd::on_schedule(s, anchor);
    int count = 0;
    while (bd::lt(D, cur) && count < bd::MAX_STEPS) {
        const BDDATE was = cur;
        bd::step_back(cur, s.freq, s.eom, s.pay_day);
        cur = bd::on_schedule(s, cur);
        count++;
        if (stuck(was, cur)) break;
    }
    if (odd_last) count += 1;
    put(cur, mp, dp, yp);
    return count;
}

int n_coups(const BOND *bp)
{
    int m, d, y;
    return next_coupdate(bp, &m, &d, &y);
}

int next_coupdate_oddlast(const BOND *bp, int *mp, int *dp, int *yp)
{
    const Schedule s = bd::schedule_of(bp, bp->bd_last_cpn);
    BDDATE d = bp->bd_last_cpn;
    bd::step_fwd(d, s.freq, s.eom, s.pay_day);
    // This date may lie beyond maturity; the flow generator compares the two to tell a short last
    // period from a long one.
    put(bd::on_schedule(s, d), mp, dp, yp);
    return 1;
}

int bd_odd_last_date(BOND *bp)
{
    if (!bd::valid(bp->bd_first_cpn) || !bd::valid(bp->bd_maturity)) return 0;
    // A last coupon already given is kept and only measured.
    if (bd::valid(bp->bd_last_cpn)) return bd::days(bp->bd_last_cpn, bp->bd_maturity, bp->bd_daycount);
    const Schedule s = bd::schedule_of(bp, bp->bd_first_cpn);
    BDDATE d = bp->bd_first_cpn, last = d;
    for (int k = 0; bd::le(d, bp->bd_maturity) && k < bd::MAX_STEPS; k++) {
        last = d;
        const BDDATE was = d;
        bd::step_fwd(d, s.freq, s.eom, s.pay_day);
        d = bd::on_schedule(s, d);
        if (!bd::lt(was, d)) break;
    }
    // A walk that lands on maturity means a regular last period, and a first coupon after maturity
    // never enters the loop; both return 0 and leave the bond unchanged.
    if (!bd::lt(last, bp->bd_maturity)) return 0;
    bp->bd_last_cpn = last;
    return bd::days(last, bp->bd_maturity, bp->bd_daycount);
}

int bd_odd_first_date(BOND *bp)
{
    if (!bd::valid(bp->bd_issue) || !bd::valid(bp->bd_maturity)) return 0;
    if (bd::valid(bp->bd_first_cpn)) return bd::days(bp->bd_issue, bp->bd_first_cpn, bp->bd_daycount);
    const BDDATE anchor = anchor_of(bp);
    const Schedule s = bd::schedule_of(bp, anchor);
    BDDATE cur = bd::on_schedule(s, anchor), earliest = cur;
    for (int k = 0; bd::lt(bp->bd_issue, cur) && k < bd::MAX_STEPS; k++) {
        // Holds the earliest schedule date still after issue. Issued 1 Feb 2024 on a June and
        // December schedule, the walk stops at Dec 2023 and the first coupon becomes that of June
        // 2024.
        earliest = cur;
        const BDDATE was = cur;
        bd::step_back(cur, s.freq, s.eom, s.pay_day);
        cur = bd::on_schedule(s, cur);
        if (stuck(was, cur)) return 0;
    }
    if (!bd::lt(cur, bp->bd_issue)) return 0; /* a regular first period */
    bp->bd_first_cpn = earliest;
    return bd::days(bp->bd_issue, earliest, bp->bd_daycount);
}

int is_date_a_paydate(const BOND *bp, int m, int d, int y)
{
    const BDDATE D = bd::mdy(m, d, y);
    const bool first_valid = bd::valid(bp->bd_first_cpn);
    BDDATE cur = bp->bd_maturity;
    int hit = 0;
    for (int k = 0; bd::le(D, cur) && (!first_valid || !bd::lt(cur, bp->bd_first_cpn)) && k < bd::MAX_STEPS; k++) {
        if (bd::eq(D, cur)) hit = 1;
        // prev_coupdate returns a coupon date for itself, so the walk must ask from the day before
        // to move on.
        const BDDATE before = bd::from_jul(bd::jul(cur) - 1);
        BDDATE prev;
        prev_coupdate(bp, before.bddate_month, before.bddate_day, before.bddate_year, &prev.bddate_month,
                      &prev.bddate_day, &prev.bddate_year);
        if (!bd::lt(prev, cur)) break;
        cur = prev;
    }
    // The dates given in the bond count as pay dates without any test that they form a valid odd
    // period.
    if (bd::eq(D, bp->bd_first_cpn) || bd::eq(D, bp->bd_second_cpn) || bd::eq(D, bp->bd_last_cpn)) return 1;
    return hit;
}

int days_till_nextcoup(const BOND *bp)
{
    BDDATE n;
    next_coupdate(bp, &n.bddate_month, &n.bddate_day, &n.bddate_year);
    return bd::days(bp->bd_settle, n, bp->bd_daycount);
}

int days_from_prevcoup(const BOND *bp)
{
    BDDATE p;
    const BDDATE &st = bp->bd_settle;
    prev_coupdate(bp, st.bddate_month, st.bddate_day, st.bddate_year, &p.bddate_month, &p.bddate_day,
                  &p.bddate_year);
    return bd::days(p, st, bp->bd_daycount);
}

double days_in_curcoup(BOND *bp, int *beforep, int *afterp)
{
    BDDATE n, p;
    const BDDATE &st = bp->bd_settle;
    // The flow count is stored in the bond as a side effect, hence the non-const pointer.
    bp->bd_n_cf = next_coupdate(bp, &n.bddate_month, &n.bddate_day, &n.bddate_year);
    prev_coupdate(bp, st.bddate_month, st.bddate_day, st.bddate_year, &p.bddate_month, &p.bddate_day,
                  &p.bddate_year);
    *beforep = bd::days(p, st, bp->bd_daycount);
    *afterp = bd::days(st, n, bp->bd_daycount);
    return std_coup_length(bp->bd_freq, bp->bd_daycount, p.bddate_month, p.bddate_day, p.bddate_year, n.bddate_month,
                           n.bddate_day, n.bddate_year, 0);
}

void bd_time_next(int *monthp, int *, int *yearp, int freq)
{
    // Months count from zero here: November at frequency 2 gives 10 + 6 = 16, so May of the next
    // year. The frequency must not be zero, and above 12 the date does not move.
    const int months = *monthp - 1 + 12 / freq;
    *yearp += months / 12;
    *monthp = months % 12 + 1;
}

void bd_time_prev(int *monthp, int *, int *yearp, int freq)
{
    int months = *monthp - 1 - 12 / freq;
    // The remainder of a negative number is negative in C++, so years are borrowed in a loop:
    // February at frequency 4 gives -2, then 10, November of the year before.
    while (months < 0) {
        months += 12;
        *yearp -= 1;
    }
    *monthp = months + 1;
}
