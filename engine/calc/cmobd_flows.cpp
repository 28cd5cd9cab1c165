/*
** The bond cash-flow generator: for each coupon date after settlement the
** flow, its principal and interest, the balance before it, its pay date and
** its time from settlement, with the accrued interest at settlement. Odd
** first, second and last periods are measured in quasi-coupon periods.
**
** The caller's coupon vector is read, never written: the rates of the run
** (the last given rate repeating, a lost coupon when settlement is
** ex-dividend) live in a working copy. Result vectors are written only up
** to the capacity the caller gives.
*/
#include "engine/calc/cmobd.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "engine/calc/cmobd_int.h"

namespace {

using bd::Schedule;

constexpr double EOM_RATIO = 363.0 / 365.0; /* 0.9945205479452055 */

using bd::next_after;

BDDATE prev_on_or_before(const BOND *bp, const BDDATE &d)
{
    BDDATE p{};
    prev_coupdate(bp, d.bddate_month, d.bddate_day, d.bddate_year, &p.bddate_month, &p.bddate_day, &p.bddate_year);
    return p;
}

// Turns the "on or before" of prev_coupdate into "strictly before" when the date is itself a
// coupon date.
BDDATE day_before(const BDDATE &d) { return bd::from_jul(bd::jul(d) - 1); }

double std_len(const BOND *bp, int basis, const BDDATE &a, const BDDATE &b, int flag)
{
    const double L = std_coup_length(bp->bd_freq, basis, a.bddate_month, a.bddate_day, a.bddate_year, b.bddate_month,
                                     b.bddate_day, b.bddate_year, flag);
    // Callers divide by this length, so a zero or negative one becomes 1.
    return L > 0 ? L : 1;
}

BDDATE stepped(BDDATE d, const Schedule &s, int n)
{
    // The sign of n chooses the loop: forward when positive, back when negative, neither for zero.
    // The schedule correction is applied once, after the last step.
    for (int i = 0; i < n; i++) bd::step_fwd(d, s.freq, s.eom, s.pay_day);
    for (int i = 0; i > n; i--) bd::step_back(d, s.freq, s.eom, s.pay_day);
    return bd::on_schedule(s, d);
}

/* The dates the generator changes for its run, put back on every way out. */
struct SavedDates {
    BOND *bp;
    BDDATE issue, first, second, last, settle, maturity;
    // restore() leaves these two alone. bond__calcflows_cap puts them back itself at its end,
    // because for calculation kind 2 the changed values stay in the bond.
    int32_t freq, compound;
    explicit SavedDates(BOND *b)
        : bp(b), issue(b->bd_issue), first(b->bd_first_cpn), second(b->bd_second_cpn), last(b->bd_last_cpn),
          settle(b->bd_settle), maturity(b->bd_maturity), freq(b->bd_freq), compound(b->bd_compound)
    {
    }
    // There is no destructor, so the restoring happens only where this is called.
    void restore() const
    {
        bp->bd_issue = issue;
        bp->bd_first_cpn = first;
        bp->bd_second_cpn = second;
        bp->bd_last_cpn = last;
        bp->bd_settle = settle;
        bp->bd_maturity = maturity;
    }
};

using bd::entry;

/* Business days of the calculator: no weekend, no listed holiday. */
BDDATE next_bday(const BOND *bp, const BDDATE &d, int sat_flag = 0)
{
    return bd::from_jul(date_of_next_bday(d.bddate_month, d.bddate_day, d.bddate_year, bp->bd_n_hol,
                                          reinterpret_cast<const long *>(bp->bd_v_hol), sat_flag));
}

BDDATE minus_bdays(const BOND *bp, const BDDATE &d, int n, int sat_flag)
{
    return bd::from_jul(add_n_bdays_date(d.bddate_month, d.bddate_day, d.bddate_year, -n, bp->bd_n_hol,
                                         reinterpret_cast<const long *>(bp->bd_v_hol), sat_flag));
}

BDDATE minus_days(const BDDATE &d, int n) { return bd::from_jul(bd::jul(d) - n); }

/* The ordinary ex-dividend date of a coupon under the market convention;
** valid() false when the convention has none. */
BDDATE ordinary_exdiv(const BOND *bp, const BDDATE &N, bool last_coupon)
{
    switch (bp->bd_mktconv) {
    case 26: return minus_bdays(bp, N, 7, 1);
    case 27: case 28: return next_bday(bp, minus_days(N, 28));
    case 29: case 63: return minus_days(N, 14);
    case 30: case 53: return minus_bdays(bp, N, 10, 0);
    case 68: return minus_bdays(bp, N, 10, 1);
    case 32: case 51: return last_coupon ? N : minus_days(N, 7);
    case 47: return last_coupon ? N : minus_days(N, 10);
    case 36: return minus_days(N, 30);
    case 40: return minus_days(N, 5);
    case 64: return minus_days(N, 15);
    case 67: return minus_days(N, 10);
    case 33: {
        // A coupon on the 10th to the 24th starts the search at the 1st of its month, any other at
        // the 14th. The loop then moves at most six days, to the day number that leaves 1 when
        // divided by 7, so the result falls on one fixed weekday.
        BDDATE d = bd::mdy(N.bddate_month, N.bddate_day >= 10 && N.bddate_day <= 24 ? 1 : 14, N.bddate_year);
        long j = bd::jul(d);
        while (j % 7 != 1) j++;
        return bd::from_jul(j);
    }
    // One calendar month earlier, with month ends kept: 30 April gives 31 March, 31 March gives
    // the last day of February, and 15 January 2025 gives 15 December 2024.
    case 59: {
        BDDATE d = N;
        d.bddate_month -= 1;
        if (d.bddate_month < 1) {
            d.bddate_month = 12;
            d.bddate_year -= 1;
        }
        const int len = norva_daysmon(d.bddate_month, 1, d.bddate_year);
        if (bd::month_end(N) || d.bddate_day > len) d.bddate_day = len;
        return d;
    }
    case 260: {
        const int m = N.bddate_month;
        // A coupon on the 5th to the 8th of these months counts from the 1st of the month before,
        // so 6 January 2025 starts from 1 December 2024. Any other coupon goes back 37 days. Both
        // then pass through next_bday.
        if ((m == 1 || m == 4 || m == 7 || m == 10) && N.bddate_day >= 5 && N.bddate_day <= 8) {
            BDDATE d = bd::mdy(m == 1 ? 12 : m - 1, 1, m == 1 ? N.bddate_year - 1 : N.bddate_year);
            return next_bday(bp, d);
        }
        return next_bday(bp, minus_days(N, 37));
    }
    default: return BDDATE{};
    }
}

// For these conventions handle_exdividend also looks at a special period ahead of the ordinary
// ex-dividend date.
bool has_special_period(int code) { return code == 26 || code == 27 || code == 28 || code == 68 || code == 260; }

/* The quasi-coupon walk of a long odd period between two dates (start <
** end), backward from the end on the schedule of the end date: the days of
** each quasi period over its length summed, and the whole periods plus the
** partial one. */
struct QuasiWalk {
    double factor = 0, extension = 0;
};

QuasiWalk quasi_back(const BOND *bp, int basis, const BDDATE &start, const BDDATE &end)
{
    QuasiWalk w;
    const Schedule s = bd::schedule_of(bp, end);
    BDDATE E = bd::on_schedule(s, end);
    for (int k = 0; k < bd::MAX_STEPS; k++) {
        BDDATE S = stepped(E, s, -1);
        if (!bd::lt(S, E)) break;
        const double Lq = std_len(bp, basis, S, E, 0);
        // Strictly before, so a start that falls on S is handled below as a part that covers the
        // full period. On a 30/360 count, 15 Oct 2023 to 15 Jun 2025 semiannual takes three whole
        // periods and then 60/180, an extension of 3.3333.
        if (bd::lt(start, S)) {
            w.factor += bd::days(S, E, basis) / Lq;
            w.extension += 1;
            E = S;
            continue;
        }
        const double part = bd::days(start, E, basis) / Lq;
        w.factor += part;
        w.extension += part;
        break;
    }
    return w;
}


} // namespace

// Decides whether settlement is ex-dividend and, if so, stores a negative accrued interest. D is
// the days to the next coupon and L the length of its period. It returns 1 when ex-dividend;
// otherwise it leaves bd_is_exdiv as it was, so the caller must clear that flag first.
int handle_exdividend(BOND *bp, int D, double L)
{
    const BDDATE &st = bp->bd_settle;
    const BDDATE N = next_after(bp, st);
    const BDDATE P = prev_on_or_before(bp, st);
    const int mode = bp->bd_exdiv_mode, code = bp->bd_mktconv;
    bool derived = false, special_rule = false, in_special = false;
    BDDATE trade = st;
    if (!bd::valid(bp->bd_exdiv_date)) {
        derived = true;
        /* The trade that settles on (or just before) the settlement date. */
        long t = bd::jul(st);
        const long mat = bd::jul(bp->bd_maturity), s = bd::jul(st);
        // Goes back day by day, at most 40 days, to the latest trade date whose settlement does
        // not fall after the given one. If a trade on st settles later than st, the trade date
        // lies before st.
        for (int k = 0; k < 40 && get_settlement_date(code, t, mat, bp->bd_n_hol, bp->bd_v_hol) > s; k++) t--;
        trade = bd::from_jul(t);
        const bool last_coupon = bd::le(bp->bd_maturity, N);
        BDDATE ex = ordinary_exdiv(bp, N, last_coupon);
        if (bd::valid(ex) && has_special_period(code)) {
            special_rule = true;
            // A trade before the ordinary date is tested against a period that opens 21 days
            // earlier, and that opening becomes the ex-dividend date even when the trade lies
            // before it. With an ordinary date of 22 May, the period opens on 1 May and a trade on
            // 10 May is inside.
            if ((code == 260 ? mode > 0 : mode == 4) && bd::lt(trade, ex)) {
                BDDATE sp = minus_days(ex, 21);
                if (code == 26 || code == 68) sp = next_bday(bp, sp);
                in_special = !bd::lt(trade, sp);
                ex = sp;
            }
        }
        // Mode 2 always wants an ex-dividend date. The previous coupon date is the earliest one
        // that still passes the check against P below.
        if (!bd::valid(ex) && mode == 2) ex = P;
        bp->bd_exdiv_date = bd::valid(ex) ? ex : BDDATE{};
    }
    // This return comes after the date has been derived, so the bond holds its ex-dividend date
    // even in the mode that never applies it.
    if (mode == 1) return 0;
    // in_special is set for mode 4, or for any positive mode under convention 260, so this case
    // can only arise under 260.
    if (mode == 3 && in_special) return 0;
    const BDDATE ex = bp->bd_exdiv_date;
    // An ex-dividend date before the previous coupon belongs to a period already over and says
    // nothing about the coming coupon.
    if (!bd::valid(ex) || bd::lt(ex, P)) return 0;
    const bool on_or_before = bd::le(ex, st);
    bool exdiv = false;
    if (mode == 2)
        exdiv = true;
    else if (mode == 0 && on_or_before)
        exdiv = true;
    else if (derived && mode == 4 && on_or_before && in_special)
        exdiv = true;
    else if (derived && (mode == 3 || mode == 4) && on_or_before && special_rule && !in_special)
        exdiv = true;
    // Convention 26 asks more: the ex-dividend date must also be reached by the trade date, when
    // the date was derived here, and not just by settlement.
    if (exdiv && code == 26 && mode != 2 && !bd::le(ex, derived ? trade : st)) exdiv = false;
    if (!exdiv) return 0;
    if (!bp->bd_subreset) {
        const double cpn = bp->bd_accr_cpn != BD_NA ? bp->bd_accr_cpn : entry(bp->bd_v_cpn, bp->bd_n_cpn, 0);
        // The interest from settlement to the coupon, which the buyer does not receive, as a
        // negative amount. With D 10, L 180, face 1000, coupon 6 and frequency 2 it is -(10/180) *
        // 30 = -1.6667.
        bp->bd_accrued = -(D / (L > 0 ? L : 1)) * bp->bd_face * cpn / (100.0 * bp->bd_freq);
    }
    bp->bd_is_exdiv = 1;
    bp->bd_accrued_days = -D;
    return 1;
}

// No bound is applied here, so the vector must have room for every remaining date.
int bd_fill_vpaydates(BOND *bp, int64_t *v)
{
    return bd_fill_vpaydates_cap(bp, v, INT_MAX);
}

// Writes the remaining coupon dates as day numbers, at most capacity of them, but returns the full
// count. A null vector can thus be passed just to count.
int bd_fill_vpaydates_cap(BOND *bp, int64_t *v, int capacity)
{
    BOND t = *bp;
    // Under convention 24 the schedule runs on the 20th, so the end test below must compare with
    // the 20th too. The change is made in a copy of the bond and does not reach the caller.
    if (t.bd_mktconv == 24) t.bd_maturity.bddate_day = 20;
    BDDATE d = next_after(&t, t.bd_settle);
    int n = 0;
    for (; n < bd::MAX_STEPS; n++) {
        if (v && n < capacity) v[n] = bd::jul(d);
        if (!bd::lt(d, t.bd_maturity)) {
            n++;
            break;
        }
        const BDDATE e = next_after(&t, d);
        if (!bd::lt(d, e)) {
            n++;
            break;
        }
        d = e;
    }
    return n;
}

// Measures the flow times again when the yield has its own day count or pay dates move to business
// days. It runs after the flows exist, because in one case it adds to the times already stored.
void bond__timewt(BOND *bp)
{
    if (bp->bd_cf_mode == 2 || !bp->bd_v_time) return;
    const bool adj = bp->bd_bday_adj >= 1;
    if (!adj && (bp->bd_yld_daycount < 0 || bp->bd_yld_daycount == bp->bd_daycount)) return;
    // A negative yield day count means the same as the coupon's. It is resolved here and the
    // resolved value stays in the bond.
    if (adj && bp->bd_yld_daycount < 0) bp->bd_yld_daycount = bp->bd_daycount;
    const int basis = bp->bd_yld_daycount;
    const bool differ = bp->bd_yld_daycount != bp->bd_daycount;
    const BDDATE &st = bp->bd_settle;
    BDDATE P = prev_on_or_before(bp, st);
    BDDATE N = next_after(bp, st);
    double f0 = 0;
    for (int i = 0; i < bp->bd_n_cf; i++) {
        const double L = std_len(bp, basis, P, N, bp->bd_day_times == 1);
        const BDDATE Np = adj ? next_bday(bp, N) : N;
        // The part of the first period still to run is fixed on the first pass; later flows add
        // whole periods to it, as i + f0.
        if (i == 0) f0 = bp->bd_fwd_frac == 1 ? bd::days(st, Np, basis) / L : 1 - bd::days(P, st, basis) / L;
        if (!adj) {
            bp->bd_v_time[i] = bp->bd_day_times == 1 ? bd::days(st, N, basis) / L : i + f0;
        } else {
            // With day-based times the moved date is measured directly. Otherwise the delay from N
            // to Np is added as a fraction of the period: 2 days in a period of 180 add 0.0111.
            if (bp->bd_day_times == 1)
                bp->bd_v_time[i] = bd::days(st, Np, basis) / L;
            else
                bp->bd_v_time[i] = (differ ? i + f0 : bp->bd_v_time[i]) + bd::days(N, Np, basis) / L;
            if (bp->bd_v_paydate) bp->bd_v_paydate[i] = bd::jul(Np);
        }
        P = N;
        const BDDATE e = next_after(bp, N);
        // The walk ends as soon as no later coupon date is found, even if flows remain.
        if (!bd::lt(N, e)) break;
        N = e;
    }
}

// Rescales the second flow of a bond that settles before its first coupon. The bond must hold its
// original first and second coupon dates again, so this runs after they are restored.
void bd_adjust_cf_for_odd_second(BOND *bp)
{
    const BDDATE &f = bp->bd_first_cpn, &s2 = bp->bd_second_cpn;
    const int basis = bp->bd_daycount;
    const Schedule s = bd::schedule_of(bp, s2);
    const BDDATE step = stepped(s2, s, -1);
    double factor, extension;
    // A second period within one regular step has one fraction for both money and time: 15 Sep to
    // 15 Dec semiannual on 30/360 is 90/180 = 0.5. A longer one goes through the quasi-coupon
    // walk.
    if (bd::le(step, f)) {
        factor = extension = bd::days(f, s2, basis) / std_len(bp, basis, step, s2, 0);
    } else {
        const QuasiWalk w = quasi_back(bp, basis, f, s2);
        factor = w.factor;
        extension = w.extension;
    }
    if (bp->bd_n_cf < 2) return;
    if (bp->bd_v_time) bp->bd_v_time[1] = bp->bd_v_time[0] + extension;
    bp->bd_v_cf[1] *= factor;
    if (bp->bd_v_prin) bp->bd_v_prin[1] *= factor;
    if (bp->bd_v_int) bp->bd_v_int[1] *= factor;
    if (bp->bd_v_paydate) bd_fill_vpaydates_cap(bp, bp->bd_v_paydate, bp->bd_n_cf);
    // The generator counted the second period as exactly 1, so later times move by the difference.
    // With an extension of 1.5, times of 0.4, 1.4 and 2.4 become 0.4, 1.9 and 2.9.
    if (bp->bd_v_time)
        for (int i = 2; i < bp->bd_n_cf; i++) bp->bd_v_time[i] += extension - 1;
}

int bond__calcflows(BOND *bp) { return bond__calcflows_cap(bp, INT_MAX); }

// Returns 0 on success and 1 when the bond is refused. The regular period around settlement is
// measured first and the ex-dividend state taken from it; odd periods then replace its fractions,
// and accrued interest, flow count and flows follow. In these, A is the accrued fraction, F1 and
// FL scale the first and last coupon, and T1 and TL are their times in periods.
int bond__calcflows_cap(BOND *bp, int capacity)
{
    if (!bp) return 1;
    if (bp->bd_calc_kind == 1) {
        bill__price(bp, entry(bp->bd_v_cpn, bp->bd_n_cpn, 0));
        return 0;
    }
    if (bp->bd_calc_kind == 0 && bp->bd_freq < 1) return 1;
    // A bond past its maturity gives empty results and a refusal. Convention 60 is let through
    // because its maturity is replaced by a later date below.
    if (bp->bd_mktconv != 60 && bd::lt(bp->bd_maturity, bp->bd_settle)) {
        bp->bd_n_cf = 0;
        bp->bd_accrued = 0;
        bp->bd_accrued_days = 0;
        return 1;
    }
    if (!bp->bd_v_time || !bp->bd_v_cf || !bp->bd_v_cpn || bp->bd_n_cpn < 1 || bp->bd_wht > 0.9999) return 1;
    // Mode 0 stops here, so it only checks the input and writes no flows.
    if (bp->bd_cf_mode == 0) return 0;
    if (capacity < 1) return 1;

    SavedDates saved(bp);
    // The run is a lambda so that each early return inside it still reaches the restoring lines
    // after it.
    const int rc = [&]() -> int {
        const int basis = bp->bd_daycount;
        const int code = bp->bd_mktconv;
        const double accr_cpn = bp->bd_accr_cpn != BD_NA ? bp->bd_accr_cpn : bp->bd_v_cpn[0];
        double redval = bp->bd_redval;
        int mode = bp->bd_odd_mode;

        /* An odd second period becomes an odd first period once the first
        ** coupon is paid; before it, the second flow is rescaled at the end. */
        bool fix_second = false, converted_second = false;
        if (valid_odd_second(bp)) {
            // From the first coupon on, that coupon takes the place of the issue date and the
            // second takes the place of the first, so the odd-first code below handles the period.
            if (!bd::lt(bp->bd_settle, bp->bd_first_cpn)) {
                bp->bd_issue = bp->bd_first_cpn;
                bp->bd_first_cpn = bp->bd_second_cpn;
                converted_second = true;
            } else {
                fix_second = true;
            }
        }
        // Cleared so that the date functions called during the run do not correct for the odd
        // second period as well.
        bp->bd_second_cpn = BDDATE{};

        if (code == 60) {
            BDDATE &m = bp->bd_maturity;
            if (m.bddate_month == 0 || m.bddate_day == 0) return 1;
            // A perpetual has only a month and day, so a coupon date in the year after settlement
            // is built first, with 29 February cut to 28 where needed. The horizon is then 360
            // coupon steps past the coupon on or before settlement, 180 years if semiannual, with
            // no redemption there.
            m.bddate_year = bp->bd_settle.bddate_year + 1;
            m.bddate_day = std::min(m.bddate_day, norva_daysmon(m.bddate_month, 1, m.bddate_year));
            const BDDATE before = prev_on_or_before(bp, bp->bd_settle);
            const Schedule s = bd::schedule_of(bp, m);
            m = stepped(before, s, 360);
            redval = 0;
        }
        if (!bd::valid(bp->bd_exdiv_date)) bp->bd_exdiv_date = BDDATE{};
        bp->bd_is_exdiv = 0;
        // In mode 4 the accrued interest is the caller's input and must survive the run.
        if (bp->bd_cf_mode != 4) {
            bp->bd_accrued = 0;
            bp->bd_accrued_days = 0;
        }
        const double red_amount = redval == BD_REDVAL_FACE ? bp->bd_face : redval;
        // Settlement on the maturity date leaves one flow, the redemption, at time 1 and with no
        // accrued interest. It returns before any period is measured.
        if (bd::eq(bp->bd_settle, bp->bd_maturity)) {
            bp->bd_n_cf = 1;
            bp->bd_v_time[0] = 1.0;
            bp->bd_v_cf[0] = red_amount;
            if (bp->bd_v_bal) bp->bd_v_bal[0] = bp->bd_face;
            if (bp->bd_v_prin) bp->bd_v_prin[0] = red_amount;
            if (bp->bd_v_int) bp->bd_v_int[0] = 0;
            if (bp->bd_v_paydate) bp->bd_v_paydate[0] = bd::jul(bp->bd_maturity);
            return 0;
        }
        const bool odd_last = valid_odd_last(bp) != 0;
        // Only the local mode changes; 3 is neither the regular-schedule mode 1 nor mode 2 in the
        // tests below.
        if (code == 19 && odd_last && mode == 1 && bd::lt(bp->bd_last_cpn, bp->bd_settle)) mode = 3;

        const BDDATE st = bp->bd_settle;
        /* The regular period around settlement, first and last coupons
        ** set aside. */
        const BDDATE first = bp->bd_first_cpn, last = bp->bd_last_cpn, issue = bp->bd_issue;
        // With both dates cleared, the two date functions walk the plain schedule back from
        // maturity. They are put back at once because the odd-period tests below read them.
        bp->bd_first_cpn = BDDATE{};
        bp->bd_last_cpn = BDDATE{};
        BDDATE P = prev_on_or_before(bp, st);
        BDDATE N{};
        int n_regular = next_coupdate(bp, &N.bddate_month, &N.bddate_day, &N.bddate_year);
        bp->bd_first_cpn = first;
        bp->bd_last_cpn = last;

        double L = 1, A = 0, T1 = 1, F1 = 1, FL = 1, TL = 1, pre_start = 0;
        int D = 1, acc_days = 0;
        BDDATE period_start = P;
        // Kept as a lambda because the odd-last case runs it a second time after moving P and N.
        auto regular_period = [&]() {
            L = std_len(bp, basis, P, N, 0);
            D = bd::days(st, N, basis);
            period_start = P;
            // Interest runs from the issue date when that falls inside the current period, or
            // otherwise from the first coupon when that does, rather than from the regular date P.
            if (bd::valid(issue) && bd::lt(P, issue) && bd::le(issue, st) &&
                (converted_second ||
                 ((!bd::valid(first) || bd::lt(st, first)) && bd::days(issue, st, basis) < L)))
                period_start = issue;
            else if (bd::valid(first) && bd::le(P, first) && bd::lt(first, st) && bd::days(first, st, basis) < L)
                period_start = first;
            acc_days = bd::days(period_start, st, basis);
            pre_start = 0;
            const BDDATE &as = bp->bd_accrual_start;
            // The share of the period before a later accrual start is only noted here; it is taken
            // off further down, once the mode and the odd periods are known.
            if (bd::valid(as) && bd::le(as, st) && bd::days(as, st, basis) < L && bd::lt(period_start, as))
                pre_start = bd::days(period_start, as, basis) / L;
            A = acc_days / L;
            // The two forms differ when the days before and after settlement do not add up to L.
            // With 120 days accrued, 61 to go and L 180, D / L is 0.3389 and 1 - A is 0.3333.
            T1 = bp->bd_fwd_frac == 1 ? D / L : 1 - A;
        };
        regular_period();
        // Must come before the odd periods, which overwrite D and L with their own.
        handle_exdividend(bp, D, L);
        double A_regular = A; /* the plain fraction from the regular coupon date */
        double A_alt = A;

        const bool odd_first = valid_odd_first(bp) != 0;
        int n_flows_odd_first = 0;
        if (odd_first) {
            const BDDATE Q = prev_on_or_before(bp, first);
            const BDDATE Q1 = prev_on_or_before(bp, day_before(Q));
            // The schedule date before the first coupon lies before issue, so the period is
            // shorter than a regular one and a single length serves. Issued 1 March with a first
            // coupon on 15 June on 30/360, F1 is 104/180 = 0.5778.
            if (bd::lt(Q1, issue)) {
                const double Lp = std_len(bp, basis, Q1, first, 0);
                A = bd::days(issue, st, basis) / Lp;
                F1 = bd::days(issue, first, basis) / Lp;
                D = bd::days(st, first, basis);
                // Some day counts give zero days between different dates, such as the 30th and
                // 31st on 30/360; the lower bound of 1 keeps the time positive.
                T1 = std::max(D, 1) / Lp;
                L = Lp;
            } else {
                const Schedule s = bd::schedule_of(bp, first);
                BDDATE E = bd::on_schedule(s, first);
                double acc = 0, all = 0;
                int K = 0;
                bool on_end = false;
                // Walks back from the first coupon, summing each quasi period over its own length.
                // Semiannual on 30/360, issued 15 Oct 2023, first coupon 15 Dec 2024 and settled
                // 15 Mar 2024: the pieces are 1, 1 and 0.3333, so F1 is 2.3333, A is 0.5 + 0.3333
                // and T1 is 1 + 0.5.
                for (int k = 0; k < bd::MAX_STEPS; k++) {
                    const BDDATE S = stepped(E, s, -1);
                    if (!bd::lt(S, E)) break;
                    const double Lq = std_len(bp, basis, S, E, 0);
                    // The earliest quasi period starts before issue and counts only from the issue
                    // date.
                    const BDDATE from = bd::lt(S, issue) ? issue : S;
                    all += bd::days(from, E, basis) / Lq;
                    /* (S, E] holds the settlement also when it falls on E:
                    ** accrued whole, nothing left to E; the regular D and L
                    ** stay for the regular-schedule mode. */
                    if (!bd::lt(S, st))
                        K++;
                    else if (bd::eq(st, E)) {
                        acc += bd::days(from, st, basis) / Lq;
                        on_end = true;
                    } else if (bd::lt(st, E)) {
                        acc += bd::days(from, st, basis) / Lq;
                        D = bd::days(st, E, basis);
                        L = Lq;
                    } else
                        acc += bd::days(from, E, basis) / Lq;
                    if (!bd::lt(issue, S)) break;
                    E = S;
                }
                A = acc;
                F1 = all;
                T1 = on_end ? K : K + D / L;
            }
            acc_days = bd::days(issue, st, basis);
            period_start = issue;
            if (mode == 1) A_alt = A_regular;
            n_flows_odd_first = n_coups(bp);
        }

        if (odd_last) {
            if (bd::lt(st, last)) {
                /* The current period is regular on the schedule of the last
                ** regular coupon. */
                P = prev_on_or_before(bp, st);
                N = next_after(bp, st);
                // An odd first period has already set A, L and T1 for this settlement, so the
                // regular measure must not replace them.
                if (!odd_first) {
                    regular_period();
                    A_regular = A_alt = A;
                }
                const Schedule sm = bd::schedule_of(bp, bp->bd_maturity);
                const BDDATE Q2 = stepped(bp->bd_maturity, sm, -1);
                // A last period within one regular step uses one fraction for money and time. A
                // longer one is walked back from maturity, where the two can differ.
                if (bd::le(Q2, last)) {
                    FL = TL = bd::days(last, bp->bd_maturity, basis) / std_len(bp, basis, Q2, bp->bd_maturity, 0);
                } else {
                    const QuasiWalk w = quasi_back(bp, basis, last, bp->bd_maturity);
                    FL = w.factor;
                    TL = w.extension;
                }
            } else {
                BDDATE R{};
                next_coupdate_oddlast(bp, &R.bddate_month, &R.bddate_day, &R.bddate_year);
                // Settlement is inside the odd last period, the only one left, so it is treated as
                // the first flow and F1 holds its full size. It is short when the next regular
                // date falls after maturity.
                if (bd::lt(bp->bd_maturity, R)) {
                    L = std_len(bp, basis, last, R, 0);
                    A = bd::days(last, st, basis) / L;
                    F1 = bd::days(last, bp->bd_maturity, basis) / L;
                    D = bd::days(st, bp->bd_maturity, basis);
                    T1 = std::max(D, 1) / L;
                } else {
                    const Schedule s = bd::schedule_of(bp, last);
                    BDDATE S = bd::on_schedule(s, last);
                    double acc = 0, all = 0, final_part = 0;
                    int count = 0;
                    bool settle_in_final = false, on_end = false;
                    // Walks forward from the last regular coupon. On 30/360 from 15 Dec 2023 to 15
                    // Sep 2024, settled 15 Mar 2024, the pieces are 1 and 0.5: F1 is 1.5, A is 0.5
                    // and T1 is 0.5 + 0.5 = 1.
                    for (int k = 0; k < bd::MAX_STEPS; k++) {
                        const BDDATE E = stepped(S, s, 1);
                        if (!bd::lt(S, E)) break;
                        const double Lq = std_len(bp, basis, S, E, 0);
                        // Maturity falls inside this quasi period, so only the part up to maturity
                        // counts. If settlement is in it too, the time left is that to maturity
                        // alone.
                        if (bd::lt(bp->bd_maturity, E)) {
                            final_part = bd::days(S, bp->bd_maturity, basis) / Lq;
                            all += final_part;
                            if (bd::lt(S, st)) {
                                acc += bd::days(S, st, basis) / Lq;
                                settle_in_final = true;
                                D = bd::days(st, bp->bd_maturity, basis);
                                L = Lq;
                                final_part = std::max(D, 1) / Lq;
                            }
                            break;
                        }
                        all += bd::days(S, E, basis) / Lq;
                        if (!bd::lt(S, st))
                            count++;
                        else if (bd::eq(st, E)) {
                            /* Settled on E: (S, E] accrued whole, nothing left. */
                            acc += bd::days(S, st, basis) / Lq;
                            on_end = true;
                        } else if (bd::lt(st, E)) {
                            acc += bd::days(S, st, basis) / Lq;
                            D = bd::days(st, E, basis);
                            L = Lq;
                        } else
                            acc += bd::days(S, E, basis) / Lq;
                        if (!bd::lt(E, bp->bd_maturity)) break;
                        S = E;
                    }
                    A = acc;
                    F1 = all;
                    T1 = settle_in_final ? final_part : count + (on_end ? 0 : D / L) + final_part;
                }
                acc_days = bd::days(last, st, basis);
                period_start = last;
                if (mode == 1) {
                    A_alt = A_regular;
                    FL = TL = 1;
                }
            }
        }

        /* Accrual from a later start; the accrual modes; conventions that
        ** count one more day. */
        const BDDATE &as = bp->bd_accrual_start;
        if (bd::valid(as)) {
            // Nothing has accrued when accrual starts on or after settlement. An earlier start
            // takes off the days between the period's start and itself.
            if (!bd::lt(as, st)) {
                A = 0;
                acc_days = 0;
            } else if (bd::lt(period_start, as)) {
                const double cut = (odd_first || odd_last) ? bd::days(period_start, as, basis) / L : pre_start;
                A -= cut;
                acc_days -= bd::days(period_start, as, basis);
            }
        }
        // Mode 2 accrues on the regular schedule even inside an odd period.
        if (mode == 2) A = A_regular - pre_start;
        // A_alt keeps the regular fraction only in mode 1; in the others it follows A. This must
        // come before the extra days below, which are added to both.
        if (mode != 1) A_alt = A;
        if (code == 42 && (!bd::valid(issue) || bd::lt(issue, st))) {
            A += 1 / L;
            A_alt += 1 / L;
            acc_days += 1;
        }
        if ((code == 24 || code == 50) && (odd_first || (bd::valid(issue) && !bd::lt(issue, P))) &&
            bd::valid(issue) && bd::lt(issue, st)) {
            A += 1 / L;
            A_alt += 1 / L;
            // In the first period the extra day is also paid with the coupon, so F1 grows along
            // with the accrued fraction.
            F1 += 1 / L;
            acc_days += 1;
        }

        const double face = bp->bd_face;
        const int freq = bp->bd_freq;
        // An ex-dividend settlement already has its negative accrued interest from
        // handle_exdividend, which this block would overwrite.
        if (!bp->bd_is_exdiv && !bp->bd_subreset && bp->bd_cf_mode != 4) {
            double accrued;
            if (bp->bd_calc_kind == 2) {
                acc_days = bd::days(issue, st, basis);
                accrued = acc_days / (double)norva_daysyr(st.bddate_year, basis) * accr_cpn;
            } else {
                accrued = A * accr_cpn / freq;
            }
            // Rounding is done on the figure per 100 of face, before it is scaled to the bond's
            // face.
            accrued = bd_round_fract(bp->bd_accr_round, accrued) * face / 100;
            bp->bd_accrued_alt = BD_NA;
            /* Mode 1 keeps the accrued interest from the regular coupon
            ** date, unrounded, whatever the periods. */
            if (mode == 1) bp->bd_accrued_alt = A_alt * accr_cpn * face / (100.0 * freq);
            if (code == 26 && !odd_first) bp->bd_accrued_alt = accrued;
            if (code == 43) {
                bp->bd_accrued_alt = A_alt * accr_cpn * face / (100.0 * freq);
                // Convention 43 accrues over 182.5 days up to day 182, so 91 days give 0.4986 of a
                // coupon. From 183 days on it stays at 363/365.
                accrued = (acc_days < 183 ? acc_days / 182.5 * accr_cpn : accr_cpn * EOM_RATIO) * face / (100.0 * freq);
            }
            bp->bd_accrued = accrued;
            bp->bd_accrued_days = acc_days;
        }
        if (bp->bd_wht > 0 && bp->bd_cf_mode != 4) {
            bp->bd_accrued *= 1 - bp->bd_wht;
            if (bp->bd_accrued_alt != BD_NA) bp->bd_accrued_alt *= 1 - bp->bd_wht;
        }
        // The redemption drops by the bd_wht share of the issue discount: face 100, issue price 98
        // and bd_wht 0.1 give 100 - 2 * 0.1 = 99.8.
        if (code == 42 && bp->bd_issue_price > 0 && bp->bd_issue_price < 100)
            redval = (redval == BD_REDVAL_FACE ? face : redval) - (100 - bp->bd_issue_price) * bp->bd_wht;

        /* The number of flows. */
        int n;
        if (fix_second) {
            // The second coupon is put back for the count alone and then cleared again for the
            // rest of the run.
            bp->bd_second_cpn = saved.second;
            n = n_coups(bp);
            bp->bd_second_cpn = BDDATE{};
        } else if (odd_first) {
            // Mode 1 treats the odd first period as regular, so it needs the count taken with the
            // first and last coupons set aside.
            n = mode == 1 ? n_regular : n_flows_odd_first;
        } else if (odd_last && mode != 1) {
            n = n_coups(bp);
        } else if (odd_last) {
            n = bd::lt(st, last) ? n_coups(bp) : 1;
        } else {
            n = n_regular;
        }
        if (bp->bd_calc_kind == 2) {
            // Calculation kind 2 pays once, at maturity. The local freq was read before this and
            // keeps the bond's own value.
            n = 1;
            bp->bd_compound = 1;
            bp->bd_freq = 1;
        }
        // Tested before the flow vectors are written, so a schedule too long for the caller is
        // refused instead of cut short.
        if (n < 1 || n > capacity) return 1;
        bp->bd_n_cf = n;

        /* The principal schedule. */
        if (bp->bd_v_sink) {
            // Without a sinking schedule the vector is filled with zeros and the redemption goes
            // in the last slot, so the flow loop can read it like any other.
            if (bp->bd_n_sink <= 0 && bp->bd_sink_freq <= 0) {
                for (int i = 0; i < n; i++) bp->bd_v_sink[i] = 0;
                bp->bd_v_sink[n - 1] = redval == BD_REDVAL_FACE ? face : redval;
            } else if (bond_sink(bp)) {
                return 1;
            }
        }

        // Mode 1 gives the first flow a full regular coupon and takes its time from the regular
        // accrued fraction.
        if (mode == 1 && (odd_first || odd_last)) {
            T1 = bp->bd_fwd_frac == 1 ? D / L : 1 - A_alt;
            F1 = 1;
            if (odd_first && odd_last && bd::eq(first, last)) FL = TL = 1;
        }
        if (code == 24) {
            // The schedule ends on the 20th but the bond matures on its own day, so the last
            // period is corrected by the gap: maturing on the 25th with L 180 adds 5/180 = 0.0278,
            // and a day before the 20th subtracts.
            FL += (bp->bd_maturity.bddate_day - 20) / L;
            TL += (bp->bd_maturity.bddate_day - 20) / L;
        }

        /* The pay dates of the periods. */
        std::vector<int64_t> pays((size_t)n + 1);
        bd_fill_vpaydates_cap(bp, pays.data(), n + 1);
        if (bp->bd_calc_kind == 2) pays[0] = bd::jul(bp->bd_maturity);
        // The start of the first flow's period: the issue date in an odd first period, the last
        // regular coupon when settled after it, otherwise the regular coupon date.
        BDDATE Pi = odd_first ? issue : prev_on_or_before(bp, st);
        if (odd_last && !bd::lt(st, last)) Pi = last;

        /* The rates of the run: ex-dividend settlement loses the first coupon. */
        auto rate_of = [&](int i) {
            // The slots do not shift: flow 0 pays nothing and flow 1 still takes entry 1.
            if (bp->bd_is_exdiv) return i == 0 ? 0.0 : entry(bp->bd_v_cpn, bp->bd_n_cpn, i);
            return entry(bp->bd_v_cpn, bp->bd_n_cpn, i);
        };
        /* Coupons resetting within their period: the reset dates after
        ** settlement, slot j of the coupon vector from the j-th on. */
        std::vector<BDDATE> resets;
        if (bp->bd_subreset) {
            const int R = bp->bd_reset_freq > 0 ? bp->bd_reset_freq : freq;
            const int reom = R == 365 ? 1 : bp->bd_no_eom;
            BDDATE X = bd::valid(bp->bd_first_reset) && !bd::lt(bp->bd_first_reset, st) ? bp->bd_first_reset
                                                                                        : next_after(bp, st);
            const int pd = X.bddate_day;
            // Goes back from the first candidate while the date stays after settlement, so the
            // list starts at the earliest reset still to come.
            for (int k = 0; k < bd::MAX_STEPS; k++) {
                BDDATE back = X;
                norva_deccoup(&back.bddate_month, &back.bddate_day, &back.bddate_year, R, reom, pd);
                if (!bd::lt(st, back) || !bd::lt(back, X)) break;
                X = back;
            }
            for (int k = 0; k < bd::MAX_STEPS && bd::lt(X, bp->bd_maturity); k++) {
                resets.push_back(X);
                const BDDATE was = X;
                norva_inccoup(&X.bddate_month, &X.bddate_day, &X.bddate_year, R, reom, pd);
                if (!bd::lt(was, X)) break;
            }
        }
        /* The coupon factor of a period accrued by reset sub-periods. */
        auto sub_factor = [&](int i, const BDDATE &Pp, const BDDATE &E) {
            // The first flow is summed only from settlement on. In mode 4 the caller's accrued
            // interest, per unit of face, stands for the earlier part and is added below.
            const BDDATE from = i == 0 ? st : Pp;
            const double period = code == 56 ? norva_daysyr(Pp.bddate_year, basis) * 100.0
                                             : bd::days(Pp, E, basis) * 100.0 * freq;
            if (period == 0) return 0.0;
            double sum = 0;
            BDDATE a = from;
            // The slot is the number of resets on or before the start of the piece. Each piece
            // then adds its rate times its days: semiannual, 60 days at 4 and 120 at 5 give 840 /
            // (180 * 100 * 2) = 0.02333.
            size_t j = 0;
            while (j < resets.size() && !bd::lt(a, resets[j])) j++;
            while (bd::lt(a, E)) {
                const BDDATE b = j < resets.size() && bd::lt(resets[j], E) ? resets[j] : E;
                sum += entry(bp->bd_v_cpn, bp->bd_n_cpn, (int)j) * bd::days(a, b, basis);
                a = b;
                if (j < resets.size() && bd::eq(b, resets[j])) j++;
            }
            double c = sum / period;
            if (i == 0 && bp->bd_cf_mode == 4 && face != 0) c += bp->bd_accrued / face;
            return c;
        };
        const bool has_pik = bp->bd_v_pik && bp->bd_n_pik > 0;
        const bool single_odd = n == 1 && (odd_first || odd_last);
        double bal = face;
        for (int i = 0; i < n; i++) {
            const BDDATE E = bd::from_jul((long)pays[(size_t)i]);
            const double r = rate_of(i);
            const double k = has_pik ? entry(bp->bd_v_pik, bp->bd_n_pik, i) : 0;
            double c, p;
            // Convention 56 pays by actual days over the length of the year in which the period
            // starts; the others pay an equal share per period, corrected by F1 and FL.
            if (code == 56) {
                const double frac = bd::days(Pi, E, basis) / (double)norva_daysyr(Pi.bddate_year, basis);
                c = r / 100 * frac;
                p = k / 100 * frac;
            } else {
                c = r / (100.0 * freq);
                p = k / (100.0 * freq);
            }
            if (bp->bd_subreset) c = sub_factor(i, Pi, E);
            if (bp->bd_cf_mode != 2) {
                double t;
                // Unless times are measured in days, flow i comes at i + T1. The last one replaces
                // its whole period by TL: with 4 flows, T1 0.5 and TL 0.3333, it comes at 2.8333.
                if (bp->bd_day_times == 1)
                    t = bd::days(st, E, basis) / std_len(bp, basis, Pi, E, 1);
                else if (code == 56)
                    t = (i == 0 ? bd::days(st, E, basis) : bd::days(Pi, E, basis)) /
                        (double)norva_daysyr(Pi.bddate_year, basis);
                else if (i == n - 1 && n > 1)
                    t = (n - 2) + T1 + TL;
                else
                    t = i + T1;
                bp->bd_v_time[i] = t;
            }
            if (bp->bd_wht > 0) c *= 1 - bp->bd_wht;
            if (bp->bd_cf_mode != 3) {
                double interest = c * bal, pik = p * bal;
                // A single flow in an odd period takes F1, because F1 holds the full size of that
                // period.
                if (i == 0 && (n >= 2 || single_odd)) {
                    interest *= F1;
                    pik *= F1;
                } else if (i == n - 1) {
                    interest *= FL;
                }
                double prin = 0;
                const bool lastflow = i == n - 1;
                // Without a sinking vector all principal falls on the last flow. A redemption
                // other than face is raised by what the balance has grown above face through
                // bd_v_pik.
                if (!bp->bd_v_sink) {
                    if (lastflow) {
                        if (redval == BD_REDVAL_FACE)
                            prin = bal + pik;
                        else
                            prin = redval + (has_pik ? bal + pik - face : 0);
                    }
                } else {
                    double s = bp->bd_v_sink[i];
                    // A negative entry raises the balance instead of repaying it: -5 on a balance
                    // of 100 pays no principal and carries 105 forward. The face marker is kept
                    // out so that it is not read as such an increase.
                    if (s < -1e-8 && s != BD_REDVAL_FACE) pik += -s;
                    if (!lastflow) {
                        prin = s < -1e-8 ? 0 : s;
                    } else if (redval == BD_REDVAL_FACE || s == BD_REDVAL_FACE) {
                        prin = bal + pik;
                    } else if (s >= 1e-8) {
                        const double sum = bal + pik;
                        // The final entry does not include growth of the balance above face, so
                        // that growth is added, unless the entry already covers the full balance.
                        if (sum - face > 1e-8 && s <= sum - 1e-8) s += sum - face;
                        prin = s;
                    } else {
                        prin = redval - face >= -1e-8 ? bal + pik + (redval - face) : redval;
                    }
                }
                if (bp->bd_v_bal) bp->bd_v_bal[i] = bal;
                if (bp->bd_v_prin) bp->bd_v_prin[i] = prin;
                if (bp->bd_v_int) bp->bd_v_int[i] = interest;
                bp->bd_v_cf[i] = interest + prin;
                // The balance was stored before this line, so each entry is the amount on which
                // that flow's interest was computed.
                bal = bal - prin + pik;
            }
            Pi = E;
        }
        bp->bd_next_frac = T1;
        bp->bd_nextcpn_days = D;

        // One flow replaces what the loop wrote: face plus simple interest from issue to maturity.
        // For 90 days of 360 at 6 on a face of 1000 it is 1015.
        if (bp->bd_calc_kind == 2) {
            const double yl = norva_daysyr(st.bddate_year, basis);
            const double amount = face + bd::days(issue, bp->bd_maturity, basis) / yl * bp->bd_v_cpn[0] * face / 100;
            bp->bd_v_time[0] = bd::days(st, bp->bd_maturity, basis) / yl;
            bp->bd_v_cf[0] = amount;
            if (bp->bd_v_prin) bp->bd_v_prin[0] = face;
            if (bp->bd_v_int) bp->bd_v_int[0] = amount - face;
            if (bp->bd_v_paydate) bp->bd_v_paydate[0] = bd::jul(bp->bd_maturity);
        }
        const BDDATE run_maturity = bp->bd_maturity;
        // The dates go back before the last adjustments because the odd-second correction needs
        // the original first and second coupons.
        saved.restore();
        if (code == 60) bp->bd_maturity = run_maturity; /* the perpetual's pay dates run to its horizon */
        // That function fills the pay dates itself, with the second coupon back in place, so the
        // dates of the run are not copied in this case.
        if (fix_second)
            bd_adjust_cf_for_odd_second(bp);
        else if (bp->bd_calc_kind != 2 && bp->bd_v_paydate)
            for (int i = 0; i < n; i++) bp->bd_v_paydate[i] = pays[(size_t)i];
        bond__timewt(bp);
        const int yb = bp->bd_yld_daycount < 0 ? basis : bp->bd_yld_daycount;
        // A first time of practically zero with less than two days to maturity becomes 1, the
        // value also used for settlement on the maturity date.
        if (bp->bd_cf_mode != 2 && bp->bd_v_time[0] < 1e-7 && bd::days(st, bp->bd_maturity, yb) < 2)
            bp->bd_v_time[0] = 1.0;
        // The horizon was needed only for the time measure above; the caller gets back the
        // maturity it gave.
        if (code == 60) bp->bd_maturity = saved.maturity;
        // Partly paid and index adjustments work on the finished flows, so they come last, and the
        // index step sees the result of the partly paid one.
        if (bp->bd_n_inst > 0) {
            if (bond_partly_paid_cap(bp, capacity)) return 1;
        }
        if (bp->bd_n_index >= 1 && bp->bd_v_index && bp->bd_base_index > 1e-5) bd_cf_index_adjust(bp);
        return 0;
    }();
    // Needed for the early returns inside the run. After a full run it repeats the earlier
    // restore.
    saved.restore();
    bp->bd_compound = bp->bd_calc_kind == 2 ? 1 : saved.compound;
    if (bp->bd_calc_kind != 2) bp->bd_freq = saved.freq;
    return rc;
}
