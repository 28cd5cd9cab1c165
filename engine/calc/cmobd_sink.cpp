/*
** What reshapes a bond's plain coupon schedule: sinking funds (dated or
** linear), partly-paid instalments, floating coupons set from an index with
** margin, caps and floors, and index-linked scaling of the flows.
*/
#include "engine/calc/cmobd.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "engine/calc/cmobd_int.h"

namespace {

using bd::next_after;

/* A linear-sinking date (month, year, day) as a calculator date. */
BDDATE sink_date(const int32_t v[3])
{
    // The order is month, year, day. A missing day reads as the first, and a day past the month's
    // end is pulled back: 2, 2025, 30 becomes 28 February.
    const int day = v[2] > 0 ? v[2] : 1;
    return bd::mdy(v[0], std::min(day, norva_daysmon(v[0], 1, v[1])), v[1]);
}

using bd::entry;

// Limits at or below the threshold read as not set, so a zero cap does not force the coupon to
// zero.
double above(double v) { return v > 1e-8 ? v : 0; }

} // namespace

double bd__lin_delta(const BDDATE &start, const BDDATE &end, int freq, double start_pct, double end_pct)
{
    const int days = bd::days(start, end, 1);
    // 1800 days at two periods a year make 1800 / 180 = 10 periods, so going from 100 to 50 gives
    // -5 per period. A span shorter than one period counts as one.
    int periods = freq > 0 ? days / (360 / freq) : 0;
    if (periods < 1) periods = 1;
    return (end_pct - start_pct) / periods;
}

// Gathers dated amounts into one entry per coupon still to come and returns their number. 0 means
// there is nothing to schedule and -1 that the data cannot be used. bd_face is reduced by what was
// already paid, so a repeated call would take that off again.
int bond__sink_sched(BOND *bp, int n, const int64_t *dates, const double *amounts)
{
    bp->bd_n_sink = 0;
    if (n < 1 || !dates || !amounts) return 0;
    if (!bd::valid(bp->bd_settle) || !bd::valid(bp->bd_maturity) || bp->bd_freq < 1) return -1;
    BDDATE N{};
    const int K = next_coupdate(bp, &N.bddate_month, &N.bddate_day, &N.bddate_year);
    if (K < 1) return 0;
    if (bd::lt(bp->bd_maturity, bd::from_jul((long)dates[0]))) return 0;
    if (!bp->bd_v_sink) return -1;
    const int basis = bp->bd_daycount;
    std::vector<bool> taken((size_t)n, false);
    double S0 = 0;
    int paid = 0;
    // Amounts due five days or more before the next coupon are treated as already paid. They
    // reduce the face below and get no entry in the vector.
    for (int j = 0; j < n; j++)
        if (bd::days(bd::from_jul((long)dates[j]), N, basis) >= 5) {
            S0 += amounts[j];
            taken[(size_t)j] = true;
            paid++;
        }
    if (paid == n) return 0;
    if (S0 > bp->bd_face) return -1;
    double total = S0;
    BDDATE Nc = N;
    for (int c = 0; c < K; c++) {
        double sum = 0;
        for (int j = 0; j < n; j++) {
            if (taken[(size_t)j]) continue;
            const int gap = bd::days(bd::from_jul((long)dates[j]), Nc, basis);
            // Together the tests mean a gap of -4 or more: amounts due before the coupon and not
            // yet taken, or up to four days after it, go to that coupon. The taken flags keep an
            // amount from being counted twice.
            if (gap >= 5 || (gap <= 4 && gap >= -4)) {
                sum += amounts[j];
                taken[(size_t)j] = true;
            }
        }
        bp->bd_v_sink[c] = sum;
        total += sum;
        if (c + 1 < K) Nc = next_after(bp, Nc);
    }
    // Checked before bd_face is touched, so a schedule larger than the face fails with the face
    // unchanged.
    if (total > bp->bd_face) return -1;
    // Whatever is not scheduled falls due at the last coupon. With a face of 100, 10 already paid
    // and three entries of 20, the last becomes 20 + 30 = 50 and the face 90, which the entries
    // match: 20 + 20 + 50.
    bp->bd_v_sink[K - 1] += bp->bd_face - total;
    bp->bd_face -= S0;
    bp->bd_n_sink = K;
    return K;
}

int bond_sink(BOND *bp)
{
    const int32_t *s = bp->bd_sink_start, *e = bp->bd_sink_end;
    const int n = bp->bd_n_cf;
    if (s[0] != 0 && s[1] != 0 && e[0] != 0 && bp->bd_sink_freq >= 1 && bp->bd_sink_freq <= 12) {
        if (n < 1) return 1;
        for (int i = 0; i < n; i++) bp->bd_v_sink[i] = 0;
        // The count of periods begins one step before the first sinking date, so that the first
        // payment is itself counted.
        BDDATE back = sink_date(s);
        bd_time_prev(&back.bddate_month, &back.bddate_day, &back.bddate_year, bp->bd_sink_freq);
        back.bddate_day = std::min(back.bddate_day, norva_daysmon(back.bddate_month, 1, back.bddate_year));
        const BDDATE end = sink_date(e);
        // Percent of the face paid on each date. Yearly dates from January 2026 to January 2030
        // with 50 left at the end span five periods from January 2025, so d = 50 / 5 = 10.
        const double d = -bd__lin_delta(back, end, bp->bd_sink_freq, 100, bp->bd_sink_final_pct);
        BDDATE date = sink_date(s);
        const int first_day = date.bddate_day;
        double total = 0;
        const BDDATE &st = bp->bd_settle;
        for (int k = 0; k < 12 * 500 && bd::le(date, end) && bd::lt(date, bp->bd_maturity); k++) {
            const double t = norva_fracann(st.bddate_month, st.bddate_day, st.bddate_year, date.bddate_month,
                                           date.bddate_day, date.bddate_year, bp->bd_daycount);
            /* A fraction that is not a number names no period: skip it. */
            if (!std::isnan(t) && t > 0) {
                // A date goes to the first coupon on or after it. With two coupons a year, 0.5
                // years gives ceil(1) - 1 = 0 and 0.75 years gives ceil(1.5) - 1 = 1.
                int idx = (int)std::ceil(bp->bd_freq * t) - 1;
                idx = std::max(0, std::min(idx, n - 1));
                bp->bd_v_sink[idx] += d / 100 * bp->bd_face;
                total += d;
            }
            bd_time_next(&date.bddate_month, &date.bddate_day, &date.bddate_year, bp->bd_sink_freq);
            // The day returns to the first date's day after a short month, so a schedule on the
            // 31st does not stay on the 28th.
            date.bddate_day = std::min(first_day, norva_daysmon(date.bddate_month, 1, date.bddate_year));
        }
        // total holds only the payments placed after settlement, and the last flow takes the
        // remainder so that the entries add up to the face.
        bp->bd_v_sink[n - 1] += (1 - total / 100) * bp->bd_face;
        bp->bd_n_sink = n;
        return 0;
    }
    // Without a linear schedule a dated one must have exactly one entry per flow; an empty one is
    // accepted.
    return bp->bd_n_sink > 0 && bp->bd_n_sink != n ? 1 : 0;
}

// Rebuilds the interest of the periods up to the last instalment at the fraction paid so far, then
// adds later instalments as negative flows. It works on flows already generated and returns 0 when
// it does not apply, 1 when capacity runs out. Instalment dates must ascend.
int bond_partly_paid_cap(BOND *bp, int capacity)
{
    if (!bd::valid(bp->bd_issue) || bp->bd_n_inst <= 0 || bp->bd_issue_price < 1e-5 || !bp->bd_v_inst_date ||
        !bp->bd_v_inst_amt || bp->bd_calc_kind != 0)
        return 0;
    if (bd::valid(bp->bd_first_cpn) && !bd::lt(bp->bd_settle, bp->bd_first_cpn)) return 0;
    const int basis = bp->bd_daycount;
    const double face = bp->bd_face;
    const BDDATE &st = bp->bd_settle;
    const bool exdiv = bp->bd_is_exdiv != 0;
    const int n = bp->bd_n_cf;
    if (n < 1) return 0;
    /* The coupon periods' ends: the generator's pay dates. */
    std::vector<BDDATE> ends;
    {
        BDDATE d = next_after(bp, st);
        for (int k = 0; k < n; k++) {
            ends.push_back(d);
            d = next_after(bp, d);
        }
    }
    // When the bond is ex-dividend the first flow carries no interest, and the coupon entries move
    // back by one flow.
    auto rate = [&](int k) { return exdiv ? (k == 0 ? 0.0 : entry(bp->bd_v_cpn, bp->bd_n_cpn, k - 1)) / 100
                                          : entry(bp->bd_v_cpn, bp->bd_n_cpn, k) / 100; };
    double paid = 0, accrued = 0, collected = 0;
    int k = 0;
    double c = rate(0);
    BDDATE t = bp->bd_issue;
    auto replace_flow = [&](int i, double interest) {
        const double prin = bp->bd_v_prin ? bp->bd_v_prin[i] : 0;
        if (bp->bd_v_int) bp->bd_v_int[i] = interest;
        bp->bd_v_cf[i] = interest + prin;
    };
    /* Interest of a segment at a paid fraction; the part before settlement
    ** is accrued. */
    auto segment = [&](const BDDATE &a, const BDDATE &b, double frac) {
        if (!bd::lt(a, b)) return 0.0;
        // A rate of 0.06 with 0.4 paid on a face of 100 earns 0.06 * 0.4 * 100 * 90 / 360 = 0.6
        // over 90 days. A segment that straddles settlement returns its full interest but accrues
        // only the days before it.
        const double yl = norva_daysyr(b.bddate_year, basis);
        const double v = c * frac * face * bd::days(a, b, basis) / yl;
        if (bd::le(b, st))
            accrued += v;
        else if (bd::lt(a, st))
            accrued += c * frac * face * bd::days(a, st, basis) / yl;
        return v;
    };
    for (int j = 0; j < bp->bd_n_inst; j++) {
        const BDDATE I = bd::from_jul((long)bp->bd_v_inst_date[j]);
        // Periods ending before the instalment are closed at the fraction paid until then; the
        // part of a period up to the instalment is added after the loop.
        while (k < n && bd::lt(ends[(size_t)k], I)) {
            collected += segment(t, ends[(size_t)k], paid);
            replace_flow(k, collected);
            collected = 0;
            t = ends[(size_t)k];
            k++;
            c = rate(k);
        }
        if (bd::lt(t, I)) {
            collected += segment(t, I, paid);
            t = I;
        }
        // The fraction is relative to the issue price: instalments of 40 and 60 on a price of 100
        // give 0.4, then 1.
        paid += bp->bd_v_inst_amt[j] / bp->bd_issue_price;
    }
    if (k < n) {
        // The period of the last instalment finishes as fully paid, and later periods keep the
        // flows they came with.
        collected += segment(t, ends[(size_t)k], 1.0);
        replace_flow(k, collected);
    }
    bp->bd_accrued = accrued;

    /* Instalments still due become flows of their own. */
    for (int j = bp->bd_n_inst - 1; j >= 0; j--) {
        // Going from the latest to the earliest, each new flow is put at the front, which leaves
        // them in date order. The first one not after settlement ends the loop, as the earlier
        // ones are past too.
        const BDDATE I = bd::from_jul((long)bp->bd_v_inst_date[j]);
        if (bd::le(I, st)) break;
        const double amt = bp->bd_v_inst_amt[j] / 100 * face;
        // An instalment due on the first coupon date is netted against that flow instead of
        // becoming one of its own.
        if (bd::eq(I, ends[0])) {
            bp->bd_v_cf[0] -= amt;
            if (bp->bd_v_prin) bp->bd_v_prin[0] = bp->bd_v_cf[0];
            continue;
        }
        if (bp->bd_n_cf + 1 > capacity) return 1;
        const int m = bp->bd_n_cf;
        for (int i = m; i > 0; i--) {
            bp->bd_v_cf[i] = bp->bd_v_cf[i - 1];
            if (bp->bd_v_prin) bp->bd_v_prin[i] = bp->bd_v_prin[i - 1];
            if (bp->bd_v_int) bp->bd_v_int[i] = bp->bd_v_int[i - 1];
            if (bp->bd_v_time) bp->bd_v_time[i] = bp->bd_v_time[i - 1];
            if (bp->bd_v_paydate) bp->bd_v_paydate[i] = bp->bd_v_paydate[i - 1];
        }
        bp->bd_v_cf[0] = -amt;
        if (bp->bd_v_prin) bp->bd_v_prin[0] = -amt;
        if (bp->bd_v_int) bp->bd_v_int[0] = 0;
        // Times are in coupon periods: 73 days of a 365-day year with two coupons a year give 0.4.
        if (bp->bd_v_time)
            bp->bd_v_time[0] = bd::days(st, I, basis) / (double)norva_daysyr(I.bddate_year, basis) * bp->bd_freq;
        if (bp->bd_v_paydate) bp->bd_v_paydate[0] = bd::jul(I);
        bp->bd_n_cf = m + 1;
    }
    return 0;
}

// The capacity passed on presumes that the caller's vectors have room for the instalments beyond
// the flows.
void bond_partly_paid(BOND *bp) { bond_partly_paid_cap(bp, bp->bd_n_cf + bp->bd_n_inst + 1); }

int bpik__calcflows(BOND *bp) { return bpik__calcflows_cap(bp, INT_MAX); }

// Turns a schedule of dated cash and in-kind rates into one coupon entry per period, then hands
// over to bond__calcflows_cap. The bond's coupon vector is overwritten on the way. Mode 0 leaves
// existing flows untouched.
int bpik__calcflows_cap(BOND *bp, int capacity)
{
    if (!bp) return 1;
    if (bp->bd_calc_kind == 0 && bp->bd_freq < 1) return 1;
    if (bp->bd_mktconv != 60 && bd::lt(bp->bd_maturity, bp->bd_settle)) {
        bp->bd_n_cf = 0;
        bp->bd_accrued = 0;
        bp->bd_accrued_days = 0;
        return 1;
    }
    if (!bp->bd_v_time || !bp->bd_v_cf || !bp->bd_v_cpn || bp->bd_n_cpn < 1) return 1;
    if (bp->bd_cf_mode == 0) return 0;
    const int32_t n_step = bp->bd_n_step;
    // Puts the step count back on each return path, after bond__calcflows_cap has run as well.
    struct StepGuard {
        BOND *bp;
        int32_t n;
        ~StepGuard() { bp->bd_n_step = n; }
    } guard{bp, n_step};
    if (bd::eq(bp->bd_settle, bp->bd_maturity) || !bp->bd_v_step_date || !bp->bd_v_step_cash || !bp->bd_v_step_pik)
        return bond__calcflows_cap(bp, capacity);

    /* Steps on or after maturity never apply. */
    const long mat = bd::jul(bp->bd_maturity), st = bd::jul(bp->bd_settle);
    int ns = 0;
    while (ns < n_step && bp->bd_v_step_date[ns] < mat) ns++;
    if (ns == 0) return bond__calcflows_cap(bp, capacity);
    const int64_t *sd = bp->bd_v_step_date;
    const double *cash = bp->bd_v_step_cash, *pikr = bp->bd_v_step_pik;
    if (st >= sd[ns - 1] && pikr[0] < 1e-5) {
        bp->bd_v_cpn[0] = cash[ns - 1];
        bp->bd_n_cpn = 1;
        return bond__calcflows_cap(bp, capacity);
    }
    bool any_pik = false;
    for (int j = 0; j < ns; j++) any_pik = any_pik || pikr[j] > 1e-5;
    if (any_pik && !bp->bd_v_pik) return 1;

    const int n = n_coups(bp);
    if (n < 1 || n > capacity) return 1;
    std::vector<int64_t> pays((size_t)n + 1);
    bd_fill_vpaydates_cap(bp, pays.data(), n + 1);
    const bool odd_first = valid_odd_first(bp) != 0, odd_second = valid_odd_second(bp) != 0;
    const bool odd_last = valid_odd_last(bp) != 0;
    // The current period starts at issue while an odd first period is still running, otherwise at
    // the coupon date before settlement.
    BDDATE start0;
    if (odd_first || (odd_second && bd::lt(bp->bd_settle, bp->bd_first_cpn))) {
        start0 = bp->bd_issue;
    } else {
        const BDDATE &s = bp->bd_settle;
        prev_coupdate(bp, s.bddate_month, s.bddate_day, s.bddate_year, &start0.bddate_month, &start0.bddate_day,
                      &start0.bddate_year);
    }
    const int basis = bp->bd_daycount;
    // Going backwards means the current period comes last and has the final say on bd_accr_cpn.
    for (int i = n - 1; i >= 0; i--) {
        BDDATE S = i == 0 ? start0 : bd::from_jul((long)pays[(size_t)i - 1]);
        const BDDATE E = bd::from_jul((long)pays[(size_t)i]);
        if (odd_second && bd::eq(E, bp->bd_second_cpn)) S = bp->bd_first_cpn;
        if (odd_last && i == n - 1 && !bd::lt(S, bp->bd_last_cpn)) {
            bp->bd_v_cpn[i] = cash[ns - 1];
            if (bp->bd_v_pik) bp->bd_v_pik[i] = pikr[ns - 1];
            continue;
        }
        /* The step in force at the period start; none: the period starts
        ** before the schedule does. */
        const long sj = bd::jul(S), ej = bd::jul(E);
        int k = -1;
        for (int j = 0; j < ns; j++)
            if (sd[j] <= sj) k = j;
        if (k < 0) return 1;
        double c = cash[k], p = pikr[k];
        for (int j = k + 1; j < ns; j++) {
            if (sd[j] <= sj || sd[j] >= ej) continue;
            const BDDATE X = bd::from_jul((long)sd[j]);
            // A step on a pay date changes the rate between periods and needs no blending.
            if (is_date_a_paydate(bp, X.bddate_month, X.bddate_day, X.bddate_year)) continue;
            const double all = bd::days(S, E, basis);
            // A step splits the period by days: 60 of 180 days at 4 and the rest at 6 give 4 / 3 +
            // 4 = 5.33.
            const double wb = all != 0 ? bd::days(S, X, basis) / all : 0;
            const double cb = cash[j - 1], pb = pikr[j - 1];
            c = wb * cb + (1 - wb) * cash[j];
            p = wb * pb + (1 - wb) * pikr[j];
            // Accrued interest covers only the days up to settlement, so its blend has its own
            // weight: 60 of 90 elapsed days at 4 and 30 at 6 give 4.67. A later step leaves the
            // earlier rate.
            if (i == 0 && sd[j] < st) {
                const double upto = bd::days(S, bp->bd_settle, basis);
                const double w2 = upto != 0 ? bd::days(S, X, basis) / upto : 0;
                bp->bd_accr_cpn = w2 * cb + (1 - w2) * cash[j];
            } else {
                bp->bd_accr_cpn = cb;
            }
            break; /* the earliest step inside the period decides */
        }
        bp->bd_v_cpn[i] = c;
        if (bp->bd_v_pik) bp->bd_v_pik[i] = p;
    }
    bp->bd_n_cpn = n;
    if (any_pik) bp->bd_n_pik = n;
    return bond__calcflows_cap(bp, capacity);
}

int bond__ratecalc(BOND *bp)
{
    /* The record's rule: one coupon entry per coupon date to come, plus one. */
    return bond__ratecalc_cap(bp, n_coups(bp) + 1);
}

// Fills the coupon vector from index and margin and returns the number of entries. 0 means the
// inputs do not call for it, and -1 that the vector is too small.
int bond__ratecalc_cap(BOND *bp, int capacity)
{
    if (bp->bd_n_index < 1 || bp->bd_n_margin < 1 || !bp->bd_v_index || !bp->bd_v_margin || !bp->bd_v_cpn) return 0;
    const int R = bp->bd_reset_freq > 0 ? bp->bd_reset_freq : bp->bd_freq;
    const BDDATE &st = bp->bd_settle;
    BDDATE A;
    if (bd::valid(bp->bd_first_reset) && !bd::lt(bp->bd_first_reset, st)) {
        A = bp->bd_first_reset;
    } else {
        // Resets more frequent than coupons cannot be placed from a coupon date alone, so they
        // need a first reset date not before settlement.
        if (R > bp->bd_freq) return 0;
        A = next_after(bp, st);
    }
    auto limit_life = [&](double c) {
        if (above(bp->bd_life_cap) && c > bp->bd_life_cap) c = bp->bd_life_cap;
        // The floor is applied after the cap and wins should the two cross.
        if (above(bp->bd_life_floor) && c < bp->bd_life_floor) c = bp->bd_life_floor;
        return c;
    };
    /* Slots follow coupon periods, or resets when they come more often;
    ** the caller's vector holds capacity entries. */
    BDDATE n{};
    const int coupons = std::max(next_coupdate(bp, &n.bddate_month, &n.bddate_day, &n.bddate_year), 1);
    const bool sub = R > bp->bd_freq;
    const int slots = sub ? capacity : std::min(coupons, capacity);
    if (slots < 1) return -1;
    double *v = bp->bd_v_cpn;
    if (bd::eq(st, A)) v[0] = limit_life(bp->bd_v_index[0] + bp->bd_v_margin[0]);
    const int eom = R == 365 ? 1 : bp->bd_no_eom;
    // With four coupons and one reset a year, each new rate fills four entries.
    const int per_reset = R < bp->bd_freq && R > 0 ? bp->bd_freq / R : 1;
    int slot = 1, j = 1;
    BDDATE X = A;
    double prev = v[0];
    for (int guard = 0; bd::lt(X, bp->bd_maturity) && (sub || slot < slots) && guard < bd::MAX_STEPS;
         guard++, j++) {
        double c = entry(bp->bd_v_index, bp->bd_n_index, j) * bp->bd_index_mult +
                   entry(bp->bd_v_margin, bp->bd_n_margin, j);
        // Only rises are limited by the period cap: after 5 with a cap of 1, a computed 7 becomes
        // 6. prev is the already limited rate, so the cap builds on what was really paid.
        if (above(bp->bd_period_cap) && c > prev + bp->bd_period_cap) c = prev + bp->bd_period_cap;
        c = limit_life(c);
        if (sub && slot >= slots) return -1; /* more resets than the vector holds */
        for (int r = 0; r < per_reset && slot < slots; r++) v[slot++] = c;
        prev = c;
        const BDDATE was = X;
        norva_inccoup(&X.bddate_month, &X.bddate_day, &X.bddate_year, R, eom, A.bddate_day);
        if (!bd::lt(was, X)) break;
    }
    bp->bd_subreset = sub ? 1 : 0;
    bp->bd_n_cpn = slot;
    return slot;
}

int bond__index_forecast(BOND *bp, int months, double current, double base, double growth)
{
    const int n = n_coups(bp);
    if (n < 1 || base < 1e-5 || !bp->bd_v_index) return 1;
    bp->bd_v_index[0] = current;
    double m = months;
    for (int i = 1; i < n; i++) {
        // With base 100, growth 3, months 6 and two coupons a year, entry 1 is 100 * 1.03^0.5 =
        // 101.49 and entry 2 is 103. Entry 0 stays the current value.
        bp->bd_v_index[i] = base * std::pow(1 + growth / 100, m / 12);
        m += 12.0 / bp->bd_freq;
    }
    bp->bd_n_index = n;
    return 0;
}

// Scales the flows in place by index over base, so 3 becomes 3.3 at 110 over 100. It belongs once
// after each generation of flows, as a second pass would scale them again. A ratio near zero
// leaves the flow unscaled.
void bd_cf_index_adjust(BOND *bp)
{
    for (int i = 0; i < bp->bd_n_cf; i++) {
        const double ratio = entry(bp->bd_v_index, bp->bd_n_index, i) / bp->bd_base_index;
        if (ratio <= 1e-5) continue;
        bp->bd_v_cf[i] *= ratio;
        if (bp->bd_v_prin) bp->bd_v_prin[i] *= ratio;
        if (bp->bd_v_int) bp->bd_v_int[i] *= ratio;
        if (i == 0) bp->bd_accrued *= ratio;
    }
}
