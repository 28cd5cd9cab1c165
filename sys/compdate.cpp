/*
** Calendar dates and months: layouts, validity, month arithmetic, layout
** conversion, the CDATE text parser and today's date.
*/
#include "sys/compdate.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "sys/cmodates.h"
#include "sys/sys_internal.h"

const int dmonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

const char *const date_types[] = {"N/A",    "MMYYDD", "YYYYMMDD", "MMYY",   "MMDDYY", "YYMM",   "MMDDYYYY",
                                  "YYYY",   "YY",     "YYYYMM",   "YYMMDD", "MMYYYY", nullptr};

const char *const cap_mons[] = {"??????", "JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                "JUL",    "AUG", "SEP", "OCT", "NOV", "DEC", nullptr};

const char *const mons[] = {"???", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec", nullptr};

namespace {

/* Two-digit years: below 71 they mean 20yy, from 71 on 19yy. */
int widen_year(int yy) { return yy < 71 ? 2000 + yy : 1900 + yy; }

void split_yyyymmdd(int64_t date, int *yp, int *mp, int *dp)
{
    *yp = (int)(date / 10000);
    *mp = (int)(date / 100 % 100);
    *dp = (int)(date % 100);
}

int64_t join_yyyymmdd(int y, int m, int d) { return (int64_t)y * 10000 + (int64_t)m * 100 + d; }

time_t clib_now(void) { return time(nullptr); }

NORVASYS_NOWFCN gNowFcn = clib_now;

const char *const WEEKDAYS[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

} // namespace

/* ------------------------------------------------------------------ */
/* The clock seam                                                      */
/* ------------------------------------------------------------------ */

NORVASYS_NOWFCN norvasys_set_now(NORVASYS_NOWFCN fcn)
{
    NORVASYS_NOWFCN old = gNowFcn;
    gNowFcn = fcn ? fcn : clib_now;
    return old;
}

time_t norvasys_now(void) { return gNowFcn(); }

/* ------------------------------------------------------------------ */
/* Month numbers and short layouts                                     */
/* ------------------------------------------------------------------ */

int month_calc(int mmyy) { return widen_year(mmyy % 100) * 12 + mmyy / 100 - 1; }

int month_calc_yymm(int yymm) { return widen_year(yymm / 100) * 12 + yymm % 100 - 1; }

int month_calc_mmddyy(int mmddyy) { return month_calc(mmddyy / 10000 * 100 + mmddyy % 100); }

int yyyymmdd_calc(int64_t date) { return (int)(date / 10000 * 12 + date / 100 % 100 - 1); }

int64_t conv_yyyymmdd(int absmon) { return join_yyyymmdd(absmon / 12, absmon % 12 + 1, 1); }

int conv_mon_yymm(int absmon) { return absmon / 12 % 100 * 100 + absmon % 12 + 1; }

int conv_yyyymmdd_to_yymm(int64_t date) { return (int)norvasys_date_convert(date, 2, 5); }

int64_t conv_yymm_to_yyyymmdd(int yymm) { return norvasys_date_convert(yymm, 5, 2); }

int64_t conv_y_m_d_to_yyyymmdd(int year, int month, int day)
{
    if (year <= 99) year = widen_year(year);
    return join_yyyymmdd(year, month, day);
}

int norvasys_yymm_diff(int yymm_a, int yymm_b)
{
    return modiff_yyyymmdd(conv_yymm_to_yyyymmdd(yymm_a), conv_yymm_to_yyyymmdd(yymm_b));
}

int norvasys_yymm_addmo(int yymm, int n) { return conv_yyyymmdd_to_yymm(addmo_yyyymmdd(conv_yymm_to_yyyymmdd(yymm), n)); }

/* ------------------------------------------------------------------ */
/* Validity and month lengths                                          */
/* ------------------------------------------------------------------ */

int norva_days_in_month(int month, int year)
{
    if (month < 0 || month > 12) return 0;
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return dmonth[month];
}

int valid_yyyymmdd_format(int64_t date)
{
    if (date == 0 || date == 99999999) return 1;
    int y, m, d;
    split_yyyymmdd(date, &y, &m, &d);
    return d >= 1 && d <= 31 && m >= 1 && m <= 12 && y >= 1900 && y <= 9999;
}

int valid_yyyymmdd(int64_t date)
{
    int y, m, d;
    split_yyyymmdd(date, &y, &m, &d);
    return d >= 1 && d <= 31 && m >= 1 && m <= 12 && y >= 1970 && y <= 2199;
}

int valid_yyyymmdd_with_31(int64_t date)
{
    if (!valid_yyyymmdd(date)) return 0;
    const int m = (int)(date / 100 % 100), d = (int)(date % 100);
    if (d == 31 && (m == 2 || m == 4 || m == 6 || m == 9 || m == 11)) return 0;
    return 1;
}

int64_t conv_to_valid_yyyymmdd(int64_t date)
{
    int y, m, d;
    split_yyyymmdd(date, &y, &m, &d);
    if (d < 29) return date;
    const int len = norva_daysmon(m, d, y);
    if (len > 0 && d > len) return join_yyyymmdd(y, m, len);
    return date;
}

void conv_yyyy_mm_dd_to_valid_yyyy_mm_dd(int *yearp, int *monthp, int *dayp)
{
    if (*dayp < 29) return;
    if (*dayp < 31 && *monthp != 2) return;
    const int len = norva_daysmon(*monthp, *dayp, *yearp);
    if (len > 0 && *dayp > len) *dayp = len;
}

int time_cmp(const int *a, const int *b)
{
    static const int order[3] = {2, 0, 1};
    for (int i : order) {
        if (a[i] < b[i]) return -1;
        if (a[i] > b[i]) return 1;
    }
    return 0;
}

/* ------------------------------------------------------------------ */
/* Month and day arithmetic                                            */
/* ------------------------------------------------------------------ */

int64_t addmo_yyyymmdd(int64_t date, int n)
{
    int64_t year = date / 10000;
    int64_t mmdd = date % 10000 + 100 * (int64_t)n;
    /* The same as stepping 1200 at a time while above 1231, and then while
    ** below 100: both steps run, in that order, so a December day past 31
    ** (1232 .. 1299) that the first step takes below 100 goes back. */
    if (mmdd > 1231) {
        const int64_t k = (mmdd - 1231 + 1199) / 1200;
        mmdd -= 1200 * k;
        year += k;
    }
    if (mmdd < 100) {
        const int64_t k = (100 - mmdd + 1199) / 1200;
        mmdd += 1200 * k;
        year -= k;
    }
    /* No calendar date comes near the ends of 64 bits: a number there
    ** whose months cannot be stepped without overflow gives 0, no date. */
    int64_t r;
    if (__builtin_mul_overflow(year, (int64_t)10000, &r) || __builtin_add_overflow(r, mmdd, &r)) return 0;
    return r;
}

int64_t addmo_yyyymmdd_valid(int64_t date, int n) { return conv_to_valid_yyyymmdd(addmo_yyyymmdd(date, n)); }

int modiff_yyyymmdd(int64_t a, int64_t b)
{
    /* No calendar date comes near 10^15; bounding both sides there keeps
    ** the difference of two wild numbers inside 64 bits. */
    constexpr int64_t kBound = 1000000000000000;
    a = std::clamp(a, -kBound, kBound);
    b = std::clamp(b, -kBound, kBound);
    /* The +31 absorbs any difference of the days. */
    auto forward = [](int64_t diff) {
        const int64_t m = (diff + 31) / 100;
        const int64_t k = (m + 12) / 100;
        return m + 12 * k - 100 * k;
    };
    const int64_t months = a >= b ? forward(a - b) : -forward(b - a);
    return (int)std::clamp<int64_t>(months, INT32_MIN, INT32_MAX);
}

int days_diff_yyyymmdd(int64_t a, int64_t b)
{
    int ya, ma, da, yb, mb, db;
    split_yyyymmdd(a, &ya, &ma, &da);
    split_yyyymmdd(b, &yb, &mb, &db);
    return (int)(norva_mdy2jul(ma, da, ya) - norva_mdy2jul(mb, db, yb));
}

int64_t add_yyyymmdd_cal(int64_t date, int n)
{
    int y, m, d;
    split_yyyymmdd(date, &y, &m, &d);
    norva_jul2mdy(norva_mdy2jul(m, d, y) + n, &m, &d, &y);
    return join_yyyymmdd(y, m, d);
}

void add_yyyy_mm_dd_cal(int *yearp, int *monthp, int *dayp, int n)
{
    /* A month outside 1..12 has no length (0): the loops would walk the
    ** month number one step at a time towards 1..12 (for a wild number,
    ** billions of steps), so such a triple is left as it is. */
    if (*monthp < 1 || *monthp > 12) return;
    int y = *yearp, m = *monthp, d = *dayp + n;
    if (n > 0) {
        while (d > 28 && d > norva_days_in_month(m, y)) {
            d -= norva_days_in_month(m, y);
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
    } else if (n < 0) {
        while (d < 1) {
            if (--m < 1) {
                m = 12;
                --y;
            }
            d += norva_days_in_month(m, y);
        }
    }
    *yearp = y;
    *monthp = m;
    *dayp = d;
}

/* ------------------------------------------------------------------ */
/* Conversion between layouts                                          */
/* ------------------------------------------------------------------ */

int64_t norvasys_date_convert(int64_t v, int from_code, int to_code)
{
    if (from_code < 1 || from_code > 12 || to_code < 1 || to_code > 11) return 0;
    int64_t month = 1, day = 1, century = 0, yy = 0;
    bool pivot = false;
    switch (from_code) {
    case 1: /* MMYYDD */
        month = v / 10000;
        yy = v / 100 % 100;
        day = v % 100;
        pivot = true;
        break;
    case 2: /* YYYYMMDD */
        century = v / 1000000;
        yy = v / 10000 % 100;
        month = v / 100 % 100;
        day = v % 100;
        break;
    case 3: /* MMYY */
        month = v / 100;
        yy = v % 100;
        pivot = true;
        break;
    case 4: /* MMDDYY */
        month = v / 10000 % 100;
        day = v / 100 % 100;
        yy = v % 100;
        pivot = true;
        break;
    case 5: /* YYMM */
        yy = v / 100;
        month = v % 100;
        pivot = true;
        break;
    case 6: /* MMDDYYYY */
        month = v / 1000000 % 100;
        day = v / 10000 % 100;
        century = v / 100 % 100;
        yy = v % 100;
        break;
    case 7: /* YYYY */
        century = v / 100;
        yy = v % 100;
        break;
    case 8: /* YY */
        yy = v;
        pivot = true;
        break;
    case 9: /* YYYYMM */
        century = v / 10000;
        yy = v % 10000 / 100;
        month = v % 100;
        break;
    case 10: /* YYMMDD */
        yy = v / 10000 % 100;
        month = v / 100 % 100;
        day = v % 100;
        pivot = true;
        break;
    case 11: /* MMYYYY */
        month = v / 10000;
        century = v / 100 % 100;
        yy = v % 100;
        break;
    case 12: { /* a day number */
        /* The calendar's own arithmetic needs some room around the day
        ** number; one beyond half the 64-bit range is no day. */
        if (v > INT64_MAX / 2 || v < INT64_MIN / 2) return 0;
        int m, d, y;
        norva_jul2mdy((long)v, &m, &d, &y);
        month = m;
        day = d;
        century = y / 100;
        yy = y % 100;
        break;
    }
    }
    if (pivot) century = yy < 71 ? 20 : 19;
    /* No field is checked for range, so a value far outside every layout
    ** can put together a number past 64 bits: it is put together wide, and
    ** such a number gives 0, the answer for a value that no layout holds. */
    typedef __int128 wide;
    const wide yyyy = (wide)century * 100 + yy;
    wide r;
    switch (to_code) {
    case 1: r = (wide)month * 10000 + (wide)yy * 100 + day; break;
    case 2: r = yyyy * 10000 + (wide)month * 100 + day; break;
    case 3: r = (wide)month * 100 + yy; break;
    case 4: r = (wide)month * 10000 + (wide)day * 100 + yy; break;
    case 5: r = (wide)yy * 100 + month; break;
    case 6: r = (wide)month * 1000000 + (wide)day * 10000 + yyyy; break;
    case 7: r = yyyy; break;
    case 8: r = yy; break;
    case 9: r = yyyy * 100 + month; break;
    case 10: r = (wide)yy * 10000 + (wide)month * 100 + day; break;
    default: /* 11 */ r = (wide)month * 10000 + yyyy; break;
    }
    if (r > INT64_MAX || r < INT64_MIN) return 0;
    return (int64_t)r;
}

/* ------------------------------------------------------------------ */
/* The CDATE text: day, '-', month abbreviation, '-', four-digit year  */
/* ------------------------------------------------------------------ */

int64_t norvasys_cdate(const char *text, NORVASYS *sysp, NORVASYS_ERRFCN errfcn)
{
    const size_t MAXLEN = 11; /* "dd-MON-yyyy" */
    auto fail = [&]() -> int64_t {
        char msg[64];
        snprintf(msg, sizeof msg, "Bad CDATE string: %.11s", text ? text : "");
        norvasys_errdie(msg, sysp, errfcn);
        return 0;
    };
    if (!text) return fail();
    const size_t len = strlen(text);
    if (len > MAXLEN) return fail();

    /* Tokens between '-': one '-' before a token is skipped. */
    size_t pos = 0;
    auto next_token = [&](std::string *tokp) -> bool {
        if (pos < len && text[pos] == '-') ++pos;
        if (pos >= len) return false;
        const size_t start = pos;
        while (pos < len && text[pos] != '-') ++pos;
        tokp->assign(text + start, pos - start);
        return true;
    };
    auto all_digits = [](const std::string &s) {
        if (s.empty()) return false;
        for (unsigned char c : s)
            if (!isdigit(c)) return false;
        return true;
    };
    /* The value of a digit token; a day of ten or eleven digits is no
    ** int, so the value stops growing once it is past every range here. */
    auto digits_value = [](const std::string &s) {
        int v = 0;
        for (unsigned char c : s) v = std::min(v * 10 + (c - '0'), 100000);
        return v;
    };

    std::string tok;
    if (!next_token(&tok) || !all_digits(tok)) return fail();
    const int day = digits_value(tok);
    if (day < 1 || day > 31) return fail();

    if (!next_token(&tok)) return fail();
    for (char &c : tok) c = (char)toupper((unsigned char)c);
    int month = 0;
    for (int i = 1; i <= 12; ++i)
        if (tok == cap_mons[i]) month = i;
    if (month == 0) return fail();

    if (!next_token(&tok) || tok.size() != 4 || !all_digits(tok)) return fail();
    const int year = digits_value(tok);
    if (year < 1900 || year > 3000) return fail();

    if (next_token(&tok)) return fail();
    return join_yyyymmdd(year, month, day);
}

/* ------------------------------------------------------------------ */
/* Today's date and the clock text                                     */
/* ------------------------------------------------------------------ */

char *time_msg(int short_flag, char *buf)
{
    const time_t now = norvasys_now();
    struct tm tmv;
    if (now == (time_t)-1 || !localtime_r(&now, &tmv)) return buf;
    const int mon = tmv.tm_mon >= 0 && tmv.tm_mon <= 11 ? tmv.tm_mon + 1 : 0;
    const int wday = tmv.tm_wday >= 0 && tmv.tm_wday <= 6 ? tmv.tm_wday : 0;
    const int year = tmv.tm_year + 1900;
    /* Composed in room of its own, then cut to the caller's 26. */
    char text[64];
    if (short_flag)
        snprintf(text, sizeof text, "%.3s %2d %02d", mons[mon], tmv.tm_mday, year % 100);
    else
        snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", WEEKDAYS[wday], mons[mon], tmv.tm_mday,
                 tmv.tm_hour, tmv.tm_min, tmv.tm_sec, year);
    const size_t n = std::min(strlen(text), (size_t)25);
    memcpy(buf, text, n);
    buf[n] = '\0';
    return buf;
}

int time_use(int *monthp, int *dayp, int *yearp)
{
    char text[26] = "";
    time_msg(1, text);
    int month = 0;
    for (int i = 1; i <= 12; ++i)
        if (strncmp(text, mons[i], 3) == 0) month = i;
    /* Columns 5-6 hold the day, 8-9 the two-digit year. */
    int day = 0, yy = 0;
    if (strlen(text) >= 9) {
        day = (text[4] == ' ' ? 0 : (text[4] - '0') * 10) + (text[5] - '0');
        yy = (text[7] - '0') * 10 + (text[8] - '0');
    }
    *monthp = month;
    *dayp = day;
    *yearp = widen_year(yy);
    return *yearp;
}

int64_t today_yyyymmdd(void)
{
    int m, d, y;
    time_use(&m, &d, &y);
    return join_yyyymmdd(y, m, d);
}
