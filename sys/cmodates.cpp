/*
** Day numbers, day counts under the market bases, coupon stepping, simple
** business-day searches on day-number holiday lists, rate conversion and
** 32nds price texts.
*/
#include "sys/cmodates.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_leap(int year)
{
    return year >= 1 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0);
}

/* Bases whose days are counted on the 30-day calendar. */
bool basis_is_30day(int basis)
{
    return (basis >= 1 && basis <= 6) || basis == 10 || basis == 13 || basis == 15;
}

/* Bases whose year length follows the period (actual/actual). */
bool basis_is_actual_year(int basis) { return basis == 3 || basis == 6 || basis == 9; }

bool is_feb_end(int month, int day, int year) { return month == 2 && day == norva_daysmon(2, 1, year); }

/* Days since 1970-01-01 of a proleptic Gregorian date (valid for any
** year), used to invert norva_mdy2jul. */
void civil_from_days(long z, int *yp, int *mp, int *dp)
{
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long y = yoe + era * 400;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp0 = (5 * doy + 2) / 153;
    const long d = doy - (153 * mp0 + 2) / 5 + 1;
    const long m = mp0 < 10 ? mp0 + 3 : mp0 - 9;
    *yp = (int)(y + (m <= 2));
    *mp = (int)m;
    *dp = (int)d;
}

/* Day number of 1970-01-01. */
const long JUL_1970_01_01 = 25568;

bool in_holidays(long jul, int nhol, const long *holidays)
{
    if (nhol < 1 || !holidays) return false;
    return std::binary_search(holidays, holidays + nhol, jul);
}

bool is_bday_jul(long jul, int nhol, const long *holidays, int sat_flag)
{
    int wd = norva_dayweek(jul);
    if (wd == 0) return false;
    if (wd == 6 && !sat_flag) return false;
    return !in_holidays(jul, nhol, holidays);
}

/* First business day on or after jul, searched until the date a year on. */
long next_bday_jul(long jul, int nhol, const long *holidays, int sat_flag)
{
    int m, d, y;
    norva_jul2mdy(jul, &m, &d, &y);
    const long limit = norva_mdy2jul(m, d, y + 1);
    while (jul < limit && !is_bday_jul(jul, nhol, holidays, sat_flag)) ++jul;
    return jul;
}

/* Last business day on or before jul, searched back until a year before. */
long prev_bday_jul(long jul, int nhol, const long *holidays, int sat_flag)
{
    int m, d, y;
    norva_jul2mdy(jul, &m, &d, &y);
    const long limit = norva_mdy2jul(m, d, y - 1);
    while (jul > limit && !is_bday_jul(jul, nhol, holidays, sat_flag)) --jul;
    return jul;
}

/* One coupon step; dir +1 forward, -1 back. */
void step_coup(int *monthp, int *dayp, int *yearp, int freq, int eom_flag, int pay_day, int dir)
{
    int m = *monthp, d = *dayp, y = *yearp;
    if (freq == 24 || freq == 52 || freq == 365) {
        int len = norva_daysmon(m, d, y);
        long step = freq == 24 ? len / 2 : freq == 52 ? len / 4 : 1;
        norva_jul2mdy(norva_mdy2jul(m, d, y) + dir * step, monthp, dayp, yearp);
        return;
    }
    int nm = m, ny = y;
    switch (freq) {
    case 1:
        ny += dir;
        break;
    case 2:
    case 3:
    case 4:
    case 6:
    case 12:
        nm += dir * (12 / freq);
        while (nm > 12) {
            nm -= 12;
            ++ny;
        }
        while (nm < 1) {
            nm += 12;
            --ny;
        }
        break;
    default:
        *monthp = *dayp = *yearp = 0;
        return;
    }
    const int len = norva_daysmon(nm, 1, ny);
    const int want = (pay_day >= 1 && pay_day <= 31) ? pay_day : d;
    const bool was_month_end = d == norva_daysmon(m, d, y);
    int nd;
    if (want <= len)
        nd = (was_month_end && eom_flag == 0) ? len : want;
    else
        nd = len;
    *monthp = nm;
    *dayp = nd;
    *yearp = ny;
}

} // namespace

/* ------------------------------------------------------------------ */
/* Calendar basics                                                     */
/* ------------------------------------------------------------------ */

int norva_daysmon(int month, int day, int year)
{
    (void)day;
    static const int len[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    if (month == 2 && is_leap(year)) return 29;
    return len[month];
}

int norva_daysyr(int year, int basis)
{
    switch (basis) {
    case 1:
    case 4:
    case 7:
    case 10:
    case 13:
    case 15:
        return 360;
    case 2:
    case 5:
    case 8:
    case 11:
        return 365;
    case 14:
        return 366;
    default:
        return is_leap(year) ? 366 : 365;
    }
}

int norva_vaiddat(int month, int day, int year)
{
    if (month < 1 || month > 12) return 0;
    if (day < 1 || day > norva_daysmon(month, day, year)) return 0;
    return year >= 1900 && year <= 2500;
}

int norva_vaiddat_yyyymmdd(int64_t date)
{
    return norva_vaiddat((int)(date / 100 % 100), (int)(date % 100), (int)(date / 10000));
}

int norva_endmont(int month, int day, int year) { return day >= 28 && day == norva_daysmon(month, day, year); }

int zday(int month)
{
    static const int cum[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
    if (month < 1 || month > 12) return 0;
    return cum[month];
}

long norva_mdy2jul(int month, int day, int year)
{
    const long yp = month > 2 ? year : (long)year - 1;
    const long c = month > 2 ? (long)(0.4 * month + 2.3) : 0;
    return 31L * month + day + 365L * year + yp / 4 - yp / 100 + yp / 400 - c - 693991L;
}

void norva_jul2mdy(long jul, int *monthp, int *dayp, int *yearp)
{
    int y, m, d;
    civil_from_days(jul - JUL_1970_01_01, &y, &m, &d);
    *monthp = m;
    *dayp = d;
    *yearp = y;
}

int norva_dayweek(long jul)
{
    long w = jul % 7;
    return (int)(w < 0 ? w + 7 : w);
}

/* ------------------------------------------------------------------ */
/* Comparisons                                                         */
/* ------------------------------------------------------------------ */

int norvasys_datecmp_LT(int m1, int d1, int y1, int m2, int d2, int y2)
{
    if (y1 != y2) return y1 < y2;
    if (m1 != m2) return m1 < m2;
    const int len = norva_daysmon(m1, d1, y1);
    return std::min(d1, len) < std::min(d2, len);
}

int mbs_cmp_date(int m1, int d1, int y1, int m2, int d2, int y2, int op)
{
    const long j1 = norva_mdy2jul(m1, std::min(d1, norva_daysmon(m1, d1, y1)), y1);
    const long j2 = norva_mdy2jul(m2, std::min(d2, norva_daysmon(m2, d2, y2)), y2);
    switch (op) {
    case MBS_CMP_LT:
        return j1 < j2;
    case MBS_CMP_LE:
        return j1 <= j2;
    case MBS_CMP_GT:
        return j1 > j2;
    case MBS_CMP_GE:
        return j1 >= j2;
    case MBS_CMP_EQ:
        return j1 == j2;
    case MBS_CMP_NE:
        return j1 != j2;
    default:
        return 0;
    }
}

/* ------------------------------------------------------------------ */
/* Day counts and year fractions                                       */
/* ------------------------------------------------------------------ */

int norva_daydiff(int m1, int d1, int y1, int m2, int d2, int y2, int basis)
{
    auto sum30 = [&]() { return 360 * (y2 - y1) + 30 * (m2 - m1) + d2 - d1; };
    switch (basis) {
    case 1:
    case 2:
    case 3: {
        /* 30/360 US: the February-end rules in their published order. */
        const bool feb1 = is_feb_end(m1, d1, y1);
        if (feb1 && is_feb_end(m2, d2, y2)) d2 = 30;
        if (feb1 || d1 == 31) d1 = 30;
        if (d2 == 31 && d1 >= 30) d2 = 30;
        return sum30();
    }
    case 4:
    case 5:
    case 6:
        d1 = std::min(d1, 30);
        d2 = std::min(d2, 30);
        return sum30();
    case 10:
        d1 = std::min(d1, 30);
        if (d2 > 30) {
            d2 = 1;
            ++m2; /* month 13 counts on as 30 more days */
        }
        return sum30();
    case 13:
        if (d1 > 30) d1 = 30;
        if (d1 == 1 && d2 == norva_daysmon(m2, d2, y2)) {
            d2 = 1;
            ++m2;
        } else if (d2 == 31) {
            d2 = 30;
        }
        return sum30();
    case 15:
        if (d1 == 31 || is_feb_end(m1, d1, y1)) d1 = 30;
        if (d2 == 31 || is_feb_end(m2, d2, y2)) d2 = 30;
        return sum30();
    case 7:
    case 8:
    case 9:
    case 12:
    case 14:
        return (int)(norva_mdy2jul(m2, d2, y2) - norva_mdy2jul(m1, d1, y1));
    case 11: {
        const long j1 = norva_mdy2jul(m1, d1, y1);
        const long j2 = norva_mdy2jul(m2, d2, y2);
        long days = j2 - j1;
        if (y1 <= y2) {
            for (int y = y1; y <= y2; ++y) {
                if (!is_leap(y)) continue;
                const long f29 = norva_mdy2jul(2, 29, y);
                if (f29 > j1 && f29 <= j2) --days;
            }
        }
        return (int)days;
    }
    default:
        return 0;
    }
}

double std_coup_length(int freq, int basis, int m1, int d1, int y1, int m2, int d2, int y2, int flag)
{
    if (basis_is_actual_year(basis)) {
        if (flag) return 365.25 / freq;
        return norva_daydiff(m1, d1, y1, m2, d2, y2, basis);
    }
    return (double)norva_daysyr(y1, basis) / freq;
}

double norva_fracann(int m1, int d1, int y1, int m2, int d2, int y2, int basis)
{
    const int days = norva_daydiff(m1, d1, y1, m2, d2, y2, basis);
    return days / std_coup_length(1, basis, m2, d2, y2 - 1, m2, d2, y2, 0);
}

int norva_day31fx(int month, int day, int year, int basis)
{
    if (day == 31 && basis_is_30day(basis) && month != 0 && year >= 1901) return 30;
    return day;
}

MDY_CONVERSION mdy_conversion(int from_unit, int basis, int to_unit, double value)
{
    const double yl = norva_daysyr(0, basis);
    double x;
    if (from_unit == 0)
        x = value * yl;
    else if (from_unit == 1)
        x = value / 12 * yl;
    else
        x = value;
    const double days = std::trunc(x + 0.499);
    MDY_CONVERSION r;
    if (to_unit == 0)
        r.mdyconv_value = days / yl;
    else if (to_unit == 1)
        r.mdyconv_value = days / yl * 12;
    else
        r.mdyconv_value = days;
    r.mdyconv_daysyr = yl;
    return r;
}

/* ------------------------------------------------------------------ */
/* Stepping dates                                                      */
/* ------------------------------------------------------------------ */

long norva_adddays(int month, int day, int year, int n, int basis)
{
    if (!norva_vaiddat(month, day, year)) return 0;
    long jul = norva_mdy2jul(month, day, year);
    if (n == 0) return jul;
    const int dir = n > 0 ? 1 : -1;
    for (;;) {
        jul += dir;
        int m, d, y;
        norva_jul2mdy(jul, &m, &d, &y);
        if (!norva_vaiddat(m, d, y)) return 0;
        const int count = norva_daydiff(month, day, year, m, d, y, basis);
        if (count == n) return jul;
        if (dir > 0 && count > n) return jul - 1; /* jumped past: the day before */
        if (dir < 0 && count < n) return jul;
    }
}

void norva_deccoup(int *monthp, int *dayp, int *yearp, int freq, int eom_flag, int pay_day)
{
    step_coup(monthp, dayp, yearp, freq, eom_flag, pay_day, -1);
}

void norva_inccoup(int *monthp, int *dayp, int *yearp, int freq, int eom_flag, int pay_day)
{
    step_coup(monthp, dayp, yearp, freq, eom_flag, pay_day, 1);
}

long date_of_next_bday(int month, int day, int year, int nhol, const long *holidays, int sat_flag)
{
    return next_bday_jul(norva_mdy2jul(month, day, year), nhol, holidays, sat_flag);
}

long date_of_prev_bday(int month, int day, int year, int nhol, const long *holidays, int sat_flag)
{
    return prev_bday_jul(norva_mdy2jul(month, day, year), nhol, holidays, sat_flag);
}

int first_bday_of_month(int month, int year, int nhol, const long *holidays, int sat_flag)
{
    int m, d, y;
    norva_jul2mdy(date_of_next_bday(month, 1, year, nhol, holidays, sat_flag), &m, &d, &y);
    return d;
}

long add_n_bdays_date(int month, int day, int year, int n, int nhol, const long *holidays, int sat_flag)
{
    long jul = norva_mdy2jul(month, day, year);
    if (n > 0) {
        /* Rolled first, then n further: Saturday + 1 is Tuesday. */
        jul = next_bday_jul(jul, nhol, holidays, sat_flag);
        for (int i = 0; i < n; ++i) jul = next_bday_jul(jul + 1, nhol, holidays, sat_flag);
    } else if (n < 0) {
        /* The first roll back counts Saturdays as business days. */
        jul = prev_bday_jul(jul, nhol, holidays, 1);
        for (int i = 0; i < -(long)n; ++i) jul = prev_bday_jul(jul - 1, nhol, holidays, sat_flag);
    }
    return jul;
}

/* ------------------------------------------------------------------ */
/* Rates, prices and small routines                                    */
/* ------------------------------------------------------------------ */

double tot_return__eq(int from_kind, int to_kind, int freq, int from_basis, int to_basis, int m1, int d1, int y1,
                      int m2, int d2, int y2, double rate)
{
    const double BAD = 9999999;
    if (!norva_vaiddat(m1, d1, y1) || !norva_vaiddat(m2, d2, y2)) return BAD;
    if (norva_mdy2jul(m1, d1, y1) > norva_mdy2jul(m2, d2, y2)) return BAD;

    const double f = freq;
    const int t1 = norva_daydiff(m1, d1, y1, m2, d2, y2, from_basis);
    const double Y1 = norva_daysyr(y1, from_basis);
    if (t1 == 0) return 0;
    double R;
    switch (from_kind) {
    case 2:
        R = rate * t1 / Y1;
        break;
    case 3:
        if (freq <= 0) return BAD;
        R = rate * t1 / Y1;
        break;
    case 1: {
        if (freq <= 0) return BAD;
        const double base = 1 + rate / 100 / f;
        R = base <= 0 ? -100 : 100 * (std::pow(base, t1 / (Y1 / f)) - 1);
        break;
    }
    default:
        R = rate;
        break;
    }

    const int t2 = norva_daydiff(m1, d1, y1, m2, d2, y2, to_basis);
    const double Y2 = norva_daysyr(y1, to_basis);
    if (t2 == 0) return 0;
    switch (to_kind) {
    case 2:
        return R * Y2 / t2;
    case 3:
        if (freq <= 0) return BAD;
        return R / 100 / (t2 / (Y2 / f)) * f * 100;
    case 1: {
        if (freq <= 0) return BAD;
        const double base = 1 + R / 100;
        const double bracket = base <= 0 ? -1 : std::pow(base, 1 / (t2 / (Y2 / f))) - 1;
        return f * 100 * bracket;
    }
    default:
        return R;
    }
}

char *price_format(int denominator, char *buf, double price)
{
    const long long per_point = denominator > 0 ? (long long)denominator : -2LL * denominator;
    const double half = 0.5 / (double)per_point;
    const double p = price < 0 ? price - half : price + half;
    double points = std::trunc(p);
    long long ticks = (long long)((p - points) * (double)per_point);
    const char *prefix = "";
    if (ticks < 0) {
        ticks = -ticks;
        if (points == 0) prefix = "-";
    }
    if (points == 0) points = 0; /* no "-0" */
    const char *suffix = "";
    if (denominator < 0) {
        suffix = (ticks % 2) ? "+" : " ";
        ticks /= 2;
    }
    snprintf(buf, PRICE_FORMAT_BUFSIZE, "%s%.0f-%02lld%s", prefix, points, ticks, suffix);
    return buf;
}

double wtavg(int n, const double *values, const double *weights, const double *weights2)
{
    if (n == 1) return values[0];
    double sx = 0, sw = 0;
    for (int i = 0; i < n; ++i) {
        const double w = weights2 ? weights[i] * weights2[i] : weights[i];
        sx += w * values[i];
        sw += w;
    }
    return sx / sw;
}

double win_fabs(double value) { return std::fabs(value); }

void buff2date(const char *text, int *ap, int *bp, int *cp)
{
    if (!text || !*text) return;
    int *outs[3] = {ap, bp, cp};
    const char *s = text;
    for (int i = 0; i < 3; ++i) {
        while (*s == '/' || *s == ' ') ++s;
        char *end = nullptr;
        long v = strtol(s, &end, 10);
        if (end == s) return;
        *outs[i] = (int)v;
        s = end;
    }
}
