/*
** INTERNAL: the bond calculator's own helpers on its dates (month, day,
** year triplets) shared by its files.
*/
#ifndef ENGINE_CALC_CMOBD_INT_H
#define ENGINE_CALC_CMOBD_INT_H

#include "engine/calc/cmobd.h"
#include "sys/cmodates.h"

namespace bd {

inline bool valid(const BDDATE &d) { return norva_vaiddat(d.bddate_month, d.bddate_day, d.bddate_year) != 0; }
inline long jul(const BDDATE &d) { return norva_mdy2jul(d.bddate_month, d.bddate_day, d.bddate_year); }
inline BDDATE from_jul(long j)
{
    BDDATE d{};
    norva_jul2mdy(j, &d.bddate_month, &d.bddate_day, &d.bddate_year);
    return d;
}
inline BDDATE mdy(int m, int d, int y) { return BDDATE{m, d, y}; }
/* Orders two dates: negative, 0, positive. */
inline int cmp(const BDDATE &a, const BDDATE &b)
{
    if (a.bddate_year != b.bddate_year) return a.bddate_year < b.bddate_year ? -1 : 1;
    if (a.bddate_month != b.bddate_month) return a.bddate_month < b.bddate_month ? -1 : 1;
    if (a.bddate_day != b.bddate_day) return a.bddate_day < b.bddate_day ? -1 : 1;
    return 0;
}
inline bool lt(const BDDATE &a, const BDDATE &b) { return cmp(a, b) < 0; }
inline bool le(const BDDATE &a, const BDDATE &b) { return cmp(a, b) <= 0; }
inline bool eq(const BDDATE &a, const BDDATE &b) { return cmp(a, b) == 0; }
inline int days(const BDDATE &a, const BDDATE &b, int basis)
{
    return norva_daydiff(a.bddate_month, a.bddate_day, a.bddate_year, b.bddate_month, b.bddate_day, b.bddate_year,
                         basis);
}
inline bool month_end(const BDDATE &d) { return norva_endmont(d.bddate_month, d.bddate_day, d.bddate_year) != 0; }

/* One regular coupon period back or forward from a date. */
inline void step_back(BDDATE &d, int freq, int eom_flag, int pay_day)
{
    norva_deccoup(&d.bddate_month, &d.bddate_day, &d.bddate_year, freq, eom_flag, pay_day);
}
inline void step_fwd(BDDATE &d, int freq, int eom_flag, int pay_day)
{
    norva_inccoup(&d.bddate_month, &d.bddate_day, &d.bddate_year, freq, eom_flag, pay_day);
}

/* The regular schedule anchored on a date: its end-of-month flag and pay
** day. Under code 24 every coupon falls on day 20. */
struct Schedule {
    int freq, eom, pay_day;
    bool day20;
};
Schedule schedule_of(const BOND *bp, const BDDATE &anchor);
/* The date as the schedule gives it (day 20 under code 24). */
inline BDDATE on_schedule(const Schedule &s, BDDATE d)
{
    if (s.day20) d.bddate_day = 20;
    return d;
}
/* The redemption amount: bd_redval, or the face. */
inline double redemption(const BOND *bp) { return bp->bd_redval == BD_REDVAL_FACE ? bp->bd_face : bp->bd_redval; }

/* The next coupon date after a date, on the bond's schedule. */
inline BDDATE next_after(const BOND *bp, const BDDATE &d)
{
    BOND t = *bp;
    t.bd_settle = d;
    BDDATE n{};
    next_coupdate(&t, &n.bddate_month, &n.bddate_day, &n.bddate_year);
    return n;
}
/* Entry i of a caller's vector of n rates; the last entry repeats. */
inline double entry(const double *v, int n, int i)
{
    if (!v || n < 1) return 0;
    return v[i < n - 1 ? i : n - 1];
}

/* The accrued interest a clean price leaves out: bd_accrued, or
** bd_accrued_alt under odd-coupon mode 1 and code 43 when it is set. */
double accrued_subtracted(const BOND *bp);
/* A flow over its discount factor D: false when D is within 1e-9 of 0; a
** factor below -1e-7 (a negative base raised to a power) counts the flow
** as (1 - D) x flow. */
bool discount(double cf, double D, double *outp);
/* The discounting basis: bd_yld_daycount, or bd_daycount when negative. */
int yield_basis(const BOND *bp);

/* Longest walk over a schedule: a coupon every day for a few centuries. */
constexpr int MAX_STEPS = 400 * 366;

} // namespace bd

#endif
