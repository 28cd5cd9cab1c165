/*
** The 30/360 calendar on YYYYMMDD dates, conversion between YYYYMMDD and
** day numbers, and the date formatter. The business-day test and methods
** and the deal's day-count methods, which read the deal's records, are in
** engine/reftab/cmodates_deal.cpp.
*/
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sys/cmodates.h"
#include "sys/compdate.h"

namespace {

struct Ymd {
    int y, m, d;
};

Ymd split(int64_t date) { return Ymd{(int)(date / 10000), (int)(date / 100 % 100), (int)(date % 100)}; }

int64_t join(int y, int m, int d) { return (int64_t)y * 10000 + (int64_t)m * 100 + d; }

int64_t from_jul(long jul)
{
    int m, d, y;
    norva_jul2mdy(jul, &m, &d, &y);
    return join(y, m, d);
}

long to_jul(int64_t date)
{
    const Ymd t = split(date);
    return norva_mdy2jul(t.m, t.d, t.y);
}

long floor_div(long a, long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

/* Month arithmetic on (year, month), month kept in 1..12. */
void add_months(int *yp, int *mp, long k)
{
    const long total = (long)*yp * 12 + (*mp - 1) + k;
    *yp = (int)floor_div(total, 12);
    *mp = (int)(total - (long)*yp * 12) + 1;
}

/* The day on the 30/360 calendar plus n, months carried. */
void step_30360(int *yp, int *mp, int *dp, int n)
{
    long d = (long)*dp + n;
    if (d > 30) {
        const long k = (d - 1) / 30;
        d -= 30 * k;
        add_months(yp, mp, k);
    } else if (d < 1) {
        const long k = (30 - d) / 30;
        d += 30 * k;
        add_months(yp, mp, -k);
    }
    *dp = (int)d;
}


const char *const FULL_MONTHS[13] = {"???",  "January", "February",  "March",   "April",    "May",     "June",
                                     "July", "August",  "September", "October", "November", "December"};

} // namespace

/* ------------------------------------------------------------------ */
/* The 30/360 calendar and day numbers                                 */
/* ------------------------------------------------------------------ */

int64_t add_yyyymmdd_standard(int64_t date, int n, int feb_flag, int date_flag, int *yearp, int *monthp, int *dayp)
{
    if (n == 0) return date;
    int y, m, d;
    if (date_flag) {
        const Ymd t = split(date);
        y = t.y, m = t.m, d = t.d;
    } else {
        y = *yearp, m = *monthp, d = *dayp;
    }
    const int y0 = y, m0 = m, d0 = d;
    if (n > 0) {
        if (d == 31) d = 30;
        if (feb_flag && m == 2 && d == norva_daysmon(2, 1, y)) d = 30;
    }
    step_30360(&y, &m, &d, n);
    if (n < 0 && d0 == 31 && d == 30) {
        /* 31 January less one day is 29 January: step again from the 30th. */
        y = y0, m = m0, d = 30;
        step_30360(&y, &m, &d, n);
    }
    if (date_flag) return join(y, m, d);
    *yearp = y, *monthp = m, *dayp = d;
    return date;
}

int64_t add_yyyymmdd_valid(int64_t date, int n)
{
    return conv_to_valid_yyyymmdd(add_yyyymmdd_standard(date, n, 1, 1, nullptr, nullptr, nullptr));
}

int diff_yyyymmdd(int64_t a, int64_t b)
{
    if (a == b) return 0;
    const int sign = a < b ? -1 : 1;
    Ymd e = split(std::min(a, b)), l = split(std::max(a, b));
    if (e.d > 29 || (e.m == 2 && e.d == norva_daysmon(2, 1, e.y))) e.d = 30;
    if (e.d == 30 && l.d > 29) l.d = 30;
    return sign * (360 * (l.y - e.y) + 30 * (l.m - e.m) + l.d - e.d);
}

long conv_yyyymmdd_to_julian(int64_t date) { return valid_yyyymmdd(date) ? to_jul(date) : 0; }

int conv_vyyyymmdd_to_vjulian(int n, const int64_t *dates, long *juls)
{
    if (n < 1 || !dates || !juls) return 0;
    for (int i = 0; i < n; ++i) juls[i] = conv_yyyymmdd_to_julian(dates[i]);
    return n;
}

int64_t conv_julian_to_yyyymmdd(long jul) { return from_jul(jul); }

char *fmt_yyyymmdd(char *buf, int64_t date, int format)
{
    if (format < 0 || format > 10) return buf;
    const Ymd t = split(date);
    const int m = (t.m >= 1 && t.m <= 12) ? t.m : 0;
    const int yy = t.y % 100;
    char text[64];
    switch (format) {
    case 0:
        snprintf(text, sizeof text, "%ld", (long)date);
        break;
    case 1:
        snprintf(text, sizeof text, "%s %d, %d", FULL_MONTHS[m], t.d, t.y);
        break;
    case 2:
        snprintf(text, sizeof text, "%s %02d, %02d", mons[m], t.d, yy);
        break;
    case 3:
        snprintf(text, sizeof text, "%s %02d", mons[m], yy);
        break;
    case 4:
        snprintf(text, sizeof text, "%s%02d", mons[m], yy);
        break;
    case 5:
        snprintf(text, sizeof text, "%2d/%02d", m, yy);
        break;
    case 6:
        snprintf(text, sizeof text, "%02d%02d", yy, m);
        break;
    case 7:
        snprintf(text, sizeof text, "%02d-%s-%02d", t.d, mons[m], yy);
        break;
    case 8:
        if (t.y > 1999)
            snprintf(text, sizeof text, "%02d-%s-%04d", t.d, mons[m], t.y);
        else
            snprintf(text, sizeof text, "%02d-%s-%02d", t.d, mons[m], yy);
        break;
    case 9:
        snprintf(text, sizeof text, "%02d/%02d/%02d", m, t.d, yy);
        break;
    default: /* 10 */
        snprintf(text, sizeof text, "%02d/%02d/%04d", m, t.d, t.y);
        break;
    }
    const size_t len = std::min(strlen(text), (size_t)FMT_YYYYMMDD_BUFSIZE - 1);
    memcpy(buf, text, len);
    buf[len] = '\0';
    return buf;
}
