/*
** The built-in functions of the formula language: numeric, aggregate, date,
** string, file-name and interest-rate functions, entered by number in
** expr_builtins[] with the argument bounds the parser checks.
**
** Each built-in receives its arguments already evaluated, left to right.
** Integer arguments truncate toward zero; dates become 64-bit YYYYMMDD
** integers. Strings travel as handles of the formula's string table: a
** string result is built in the scratch entry and registered as a
** temporary string, valid until the next evaluation of the formula starts.
** Argument errors raise through eval_expr_err with the texts below.
*/
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "formula/parseval_int.h"
#include "sys/cmodates.h"
#include "sys/commutil_num.h"
#include "sys/commutil_str.h"
#include "sys/compdate.h"

namespace {

/* ------------------------------------------------------------------ */
/* Arguments and results                                               */
/* ------------------------------------------------------------------ */

/* An int argument, truncated toward zero. A value outside the int range has
** no such integer: it saturates (NaN gives 0) rather than leaving the
** conversion undefined. */
int arg_int(double x)
{
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return INT_MAX;
    if (x <= -2147483648.0) return INT_MIN;
    return (int)x;
}

/* A date argument as a 64-bit YYYYMMDD integer, truncated toward zero. It
** saturates a little inside the 64-bit range, so that a month or year step
** of a saturated date cannot overflow. */
int64_t arg_date(double x)
{
    constexpr double kLimit = 9.0e18;
    if (std::isnan(x)) return 0;
    if (x >= kLimit) return (int64_t)kLimit;
    if (x <= -kLimit) return -(int64_t)kLimit;
    return (int64_t)x;
}

/* The text of a string argument, or NULL when the value is no string. */
const char *arg_text(EXPR_EVAL_CTX *ctxp, double v) { return num2qword(ctxp->ec_expr, v); }

/* The text of an argument that must be a string; otherwise msg is raised. */
const char *need_text(EXPR_EVAL_CTX *ctxp, double v, const char *msg)
{
    const char *s = arg_text(ctxp, v);
    if (!s) eval_expr_err(ctxp, msg);
    return s;
}

/* Room for a string result of len characters, in the scratch entry. */
char *result_buf(EXPR_EVAL_CTX *ctxp, size_t len) { return expr_scratch_buf(ctxp->ec_expr, (int64_t)len); }

/* The scratch text registered as a temporary string: its handle. */
double result_registered(EXPR_EVAL_CTX *ctxp) { return qword2num(ctxp->ec_expr, qword_text(ctxp->ec_expr->expr_scratch), 1); }

/* A string result that is len characters of text. */
double result_text(EXPR_EVAL_CTX *ctxp, const char *text, size_t len)
{
    char *p = result_buf(ctxp, len);
    memcpy(p, text, len);
    p[len] = '\0';
    return result_registered(ctxp);
}

double bad_function(EXPR_EVAL_CTX *ctxp, TKN *, double *, int) { eval_expr_err(ctxp, "Bad function code#"); }

/* ------------------------------------------------------------------ */
/* Numeric and aggregate functions                                     */
/* ------------------------------------------------------------------ */

/* MIN and MAX: a later argument replaces the result only when strictly
** smaller (larger). A host's not-available marker is an ordinary number. */
template <bool IsMax>
double bi_minmax_of(EXPR_EVAL_CTX *, TKN *, double *a, int n)
{
    double v = a[0];
    for (int i = 1; i < n; i++)
        if (IsMax ? a[i] > v : a[i] < v) v = a[i];
    return v;
}

/* Left to right. */
double sum_of(const double *a, int n)
{
    double s = 0;
    for (int i = 0; i < n; i++) s += a[i];
    return s;
}

double bi_sum(EXPR_EVAL_CTX *, TKN *, double *a, int n) { return sum_of(a, n); }
double bi_avg(EXPR_EVAL_CTX *, TKN *, double *a, int n) { return sum_of(a, n) / n; }

/* The room of a MINMAX warning: the texts of two doubles in "%f" (at most
** 317 characters each), 200 characters of formula and the words. */
constexpr size_t kMinmaxWarnLen = 1024;

/* MINMAX(floor, x, cap): x held between floor and cap; a floor above the cap
** wins, with a warning to the host's warning function when the floor is
** positive. */
double bi_minmax(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int)
{
    const double lo = a[0], x = a[1], hi = a[2];
    if (lo <= hi) return x < lo ? lo : x > hi ? hi : x;
    EXPR_HEADER *hdrp = ctxp->ec_expr;
    /* Writing, and the ordinary values inside a user function's arguments
    ** in order mode, warn nobody: the host's function is then in another
    ** mode. */
    const bool quiet = (hdrp->expr_flags & (EXPR_MODE_UFCN_ARGS | EXPR_MODE_WRITE)) != 0;
    if (lo > 0 && hdrp->expr_warn_ufcn > 0 && ctxp->ec_fcnname_fcn && !quiet) {
        char msg[kMinmaxWarnLen];
        snprintf(msg, sizeof msg, "Inconsistent MINMAX parameters - floor (%f) > cap (%f) - in expression %.200s", lo,
                 hi, expr_handle(hdrp));
        double h = qword2num(hdrp, msg, 1);
        expr_call_fcn(ctxp, hdrp->expr_warn_ufcn, &h, 1);
    }
    return lo;
}

/* ROUND(x, n): half away from zero at n decimals. A nudge of at most a
** hundredth of the last decimal (or |x| times the tolerance) first lifts
** values such as 2.675 and 1.005, stored just below the half, onto it. A
** negative n rounds to a whole number. */
double bi_round(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int)
{
    const double x = a[0];
    if (x == 0) return 0;
    const int d = arg_int(a[1] + 0.5);
    double s = 1;
    for (int i = 0; i < d && i < 32; i++) s *= 10;
    double e = 0.01 / s;
    const double rel = std::fabs(x) * ctxp->ec_expr->expr_tolerance;
    if (rel < e) e = rel;
    const double y = x > 0 ? x + e : x - e;
    double w;
    const double f = std::modf(y, &w);
    double t = f * s;
    t = y > 0 ? std::trunc(t + 0.5) : std::trunc(t - 0.5);
    return t / s + w;
}

double bi_abs(EXPR_EVAL_CTX *, TKN *, double *a, int) { return a[0] < 0 ? -a[0] : a[0]; }

/* The math library's functions of one argument, unchecked. */
template <double (*Fn)(double)>
double bi_math(EXPR_EVAL_CTX *, TKN *, double *a, int)
{
    return Fn(a[0]);
}

double lib_atan(double x) { return std::atan(x); }
double lib_cos(double x) { return std::cos(x); }
double lib_exp(double x) { return std::exp(x); }
double lib_sin(double x) { return std::sin(x); }
double lib_tan(double x) { return std::tan(x); }
double lib_cosh(double x) { return std::cosh(x); }
double lib_tanh(double x) { return std::tanh(x); }
double lib_sinh(double x) { return std::sinh(x); }
double lib_log(double x) { return std::log(x); }
double lib_log10(double x) { return std::log10(x); }
double lib_sqrt(double x) { return std::sqrt(x); }

double bi_acos(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int)
{
    if (a[0] < -1 || a[0] > 1) eval_expr_err(ctxp, "ACOS only valid between 1 & -1 ");
    return std::acos(a[0]);
}

double bi_asin(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int)
{
    if (a[0] < -1 || a[0] > 1) eval_expr_err(ctxp, "ASIN only valid between 1 & -1 ");
    return std::asin(a[0]);
}

/* LOG, LOG10 and SQRT refuse a negative argument (0 goes to the library). */
template <double (*Fn)(double), const char *Msg>
double bi_nonneg(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int)
{
    if (a[0] < 0) eval_expr_err(ctxp, Msg);
    return Fn(a[0]);
}

constexpr char kLogMsg[] = "LOG of negative val";
constexpr char kLog10Msg[] = "LOG10 of negative val";
constexpr char kSqrtMsg[] = "SQRT of negative val";

/* ATAN2(x, y): the principal arc tangent of y / x, without quadrant
** correction; 0 when y is 0. */
double bi_atan2(EXPR_EVAL_CTX *, TKN *, double *a, int) { return a[1] == 0 ? 0 : std::atan(a[1] / a[0]); }

/* CEIL and FLOOR: x to a multiple of the step (1 when absent), up or down;
** a negative step turns the direction. */
template <int Dir>
double bi_ceil_floor(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int n)
{
    const double step = n > 1 ? a[1] : 1;
    return norva_ceil(a[0], Dir * step, ctxp->ec_expr->expr_tolerance);
}

/* MOD(x, y): the remainder by the quotient's floor when y * q is positive,
** else by its ceiling; a division that safdiv refuses leaves x. */
double bi_mod(EXPR_EVAL_CTX *, TKN *, double *a, int)
{
    const double x = a[0], y = a[1];
    const double q = safdiv(x, y, 0);
    if (y * q > 0) return x - std::floor(q) * y;
    return x - std::ceil(q) * y;
}

double bi_safdiv(EXPR_EVAL_CTX *, TKN *, double *a, int) { return safdiv(a[0], a[1], a[2]); }

/* MOVAVG(symbol, n): the mean of the symbol's value and its n-1 earlier
** values, which the host's symbol callback gives by lag; n is at most
** PARSEVAL_MAX_MOVAVG_LAGS. */
double bi_movavg(EXPR_EVAL_CTX *ctxp, TKN *tknp, double *a, int)
{
    const TKN *symp = tknp->tkn_args[0];
    if (symp->tkn_id != 'S') eval_expr_err(ctxp, "MOVAVG 1st arg not a symbol");
    const int n = arg_int(a[1]);
    if (n <= 0) eval_expr_err(ctxp, "MOVAVG 2nd arg < 0");
    if (n > PARSEVAL_MAX_MOVAVG_LAGS) eval_expr_err(ctxp, "MOVAVG 2nd arg > 1000");
    double s = a[0];
    for (int lag = 1; lag < n; lag++) s += expr_sym_lag(ctxp, symp->tkn_symno, lag);
    return s / n;
}

/* ------------------------------------------------------------------ */
/* Interest-rate functions                                             */
/* ------------------------------------------------------------------ */

/* MEQ: the mortgage-equivalent (monthly) yield of a bond-equivalent
** (semiannual) yield, in percent. */
double bi_meq(EXPR_EVAL_CTX *, TKN *, double *a, int)
{
    const double b = a[0] / 200 + 1;
    if (b <= 0) return -1200;
    return (std::exp(std::log(b) * 0.16666666666666666) - 1) * 1200;
}

/* BEQ: the bond-equivalent yield of a mortgage-equivalent one. */
double bi_beq(EXPR_EVAL_CTX *, TKN *, double *a, int) { return (norva_ipow(6, 1 + a[0] / 1200) - 1) * 200; }

/* RATECONV(rate, f1, f2): a percentage rate compounded f1 times a year as
** the equivalent rate compounded f2 times. */
double bi_rateconv(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int)
{
    const double rate = a[0], f1 = a[1], f2 = a[2];
    for (int i = 1; i <= 2; i++) {
        if (!(a[i] >= 0.1 && a[i] <= 100)) {
            char msg[64];
            snprintf(msg, sizeof msg, "RATECONV: Arg #%d is expected to be frequency per year", i);
            eval_expr_err(ctxp, msg);
        }
    }
    const double b = rate * 0.01 / f1 + 1;
    const double p = b <= 0 ? 0 : std::exp(std::log(b) * f1 / f2);
    return (p - 1) * f2 * 100;
}

/* LEVEL_PMT(rate, n, balance[, frequency]): the level payment that pays the
** balance off in n periods at the yearly rate in percent, frequency (12)
** periods a year. */
double bi_level_pmt(EXPR_EVAL_CTX *, TKN *, double *a, int nargs)
{
    const double rate = a[0], balance = a[2];
    const int freq = nargs > 3 ? arg_int(a[3]) : 12;
    const int n = arg_int(a[1]);
    if (n <= 0) return 0;
    if (rate == 0) return balance / n;
    const double r = rate / (freq * 100.0);
    if (std::fabs(r) >= 1e-10) return balance * r / (1 - norva_ipow(-n, 1 + r));
    return (balance / n) * (((double)n + 1) * 0.5 * r + 1);
}

/* ------------------------------------------------------------------ */
/* Date functions                                                      */
/* ------------------------------------------------------------------ */

double bi_valid_date(EXPR_EVAL_CTX *, TKN *, double *a, int) { return valid_yyyymmdd_format(arg_date(a[0])); }
double bi_months_diff(EXPR_EVAL_CTX *, TKN *, double *a, int) { return modiff_yyyymmdd(arg_date(a[0]), arg_date(a[1])); }
double bi_days_diff(EXPR_EVAL_CTX *, TKN *, double *a, int) { return days_diff_yyyymmdd(arg_date(a[0]), arg_date(a[1])); }

double bi_months_add(EXPR_EVAL_CTX *, TKN *, double *a, int)
{
    return (double)addmo_yyyymmdd(arg_date(a[0]), arg_int(a[1]));
}

double bi_days_add(EXPR_EVAL_CTX *, TKN *, double *a, int)
{
    return (double)add_yyyymmdd_cal(arg_date(a[0]), arg_int(a[1]));
}

/* YEAR, MONTH and DAY of a YYYYMMDD number, by the digits. */
double year_of(double x) { return std::trunc(x / 10000); }
double month_of(double x) { return std::trunc(std::trunc(x - 10000 * year_of(x)) / 100); }
double day_of(double x) { return std::trunc(x + (-100) * std::trunc(x / 100)); }

double bi_year(EXPR_EVAL_CTX *, TKN *, double *a, int) { return year_of(a[0]); }
double bi_month(EXPR_EVAL_CTX *, TKN *, double *a, int) { return month_of(a[0]); }
double bi_day(EXPR_EVAL_CTX *, TKN *, double *a, int) { return day_of(a[0]); }

double bi_days_in_month(EXPR_EVAL_CTX *, TKN *, double *a, int)
{
    return norva_daysmon(arg_int(month_of(a[0])), 0, arg_int(year_of(a[0])));
}

/* IS_YYYYMMDD: a real calendar date of the years 1900 to 2999. */
double bi_is_yyyymmdd(EXPR_EVAL_CTX *, TKN *, double *a, int)
{
    const int64_t d = arg_date(a[0]);
    return d >= 19000101 && d <= 29991231 && add_yyyymmdd_cal(d, 0) == d;
}

/* IS_LEAP_YEAR of a date (not of a year: 2000 is the year 0). */
double bi_is_leap_year(EXPR_EVAL_CTX *, TKN *, double *a, int)
{
    const int64_t y = arg_date(a[0]) / 10000;
    return y > 0 && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

double bi_conv_to_valid_date(EXPR_EVAL_CTX *, TKN *, double *a, int)
{
    return (double)conv_to_valid_yyyymmdd(arg_date(a[0]));
}

/* TODAY(n): today plus n days, n rounded half away from zero. */
double bi_today(EXPR_EVAL_CTX *, TKN *, double *a, int)
{
    const int n = a[0] > 0 ? arg_int(a[0] + 0.5) : arg_int(a[0] - 0.5);
    const int64_t today = today_yyyymmdd();
    return (double)(n == 0 ? today : add_yyyymmdd_cal(today, n));
}

/* Dates NEXT_PAYDATE steps between: the years 1 to 9999. */
constexpr int64_t kPaydateLow = 10000;
constexpr int64_t kPaydateHigh = 99999999;

/*
** NEXT_PAYDATE(date, frequency, as-of): the first date of the schedule
** through date with 12 / frequency months between payments that lies
** strictly after the as-of date. The schedule is walked back to the as-of
** date and then forward past it, one step at a time; so the step must be
** a whole month (frequency at most 12) and both dates must be calendar
** years 1 to 9999, or the walk would not end.
*/
double bi_next_paydate(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int)
{
    const int freq = arg_int(a[1]);
    if (freq > 12) eval_expr_err(ctxp, "NEXT_PAYDATE: Arg #1 is expected to be frequency per year of at most 12");
    const int step = freq > 0 ? 12 / freq : 1;
    int64_t d = arg_date(a[0]);
    const int64_t asof = arg_date(a[2]);
    for (int i : {0, 2}) {
        const int64_t v = i == 0 ? d : asof;
        if (v < kPaydateLow || v > kPaydateHigh) {
            char msg[64];
            snprintf(msg, sizeof msg, "NEXT_PAYDATE: Arg #%d is expected to be a date", i);
            eval_expr_err(ctxp, msg);
        }
    }
    while (d > asof) d = addmo_yyyymmdd(d, -step);
    while (d <= asof) d = addmo_yyyymmdd(d, step);
    return (double)d;
}

/* CDATE: a "d-MON-yyyy" text as YYYYMMDD; a bad text raises through the
** formula's system block. */
double bi_cdate(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int)
{
    const char *s = need_text(ctxp, a[0], "arg to CDATE must be a string");
    return (double)norvasys_cdate(s, &ctxp->ec_expr->expr_sys, nullptr);
}

/* ------------------------------------------------------------------ */
/* String and file-name functions                                      */
/* ------------------------------------------------------------------ */

/* STR2NUM: the number the text begins with (0 when none). */
double bi_str2num(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int)
{
    return strtod(need_text(ctxp, a[0], "arg to STR2NUM must be a string"), nullptr);
}

/* SUBSTR(start, count, text): count characters from the 0-based start,
** both held inside the text. */
double bi_substr(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int)
{
    const char *s = need_text(ctxp, a[2], "third arg to SUBSTR must be string");
    const int64_t len = (int64_t)strlen(s);
    int64_t b = arg_int(a[0]);
    b = b < 0 ? 0 : b > len ? len : b;
    int64_t n = arg_int(a[1]);
    n = n < 0 ? 0 : n > len - b ? len - b : n;
    return result_text(ctxp, s + b, (size_t)n);
}

/* UPCASE, LOCASE and PROPCASE: a converted copy; a non-string is returned
** as it is. */
template <void (*Conv)(char *)>
double bi_case(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int)
{
    const char *s = arg_text(ctxp, a[0]);
    if (!s) return a[0];
    const size_t len = strlen(s);
    char *p = result_buf(ctxp, len);
    memcpy(p, s, len + 1);
    Conv(p);
    return result_registered(ctxp);
}

/* STRLPAD(text, pad code, width): the text right-aligned in exactly width
** copies of the pad character; a text at least that wide is returned as it
** is (same handle). */
double bi_strlpad(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int)
{
    const char *s = need_text(ctxp, a[0], "First arg to STRLPAD must be a string");
    const int w = arg_int(a[2]);
    const size_t len = strlen(s);
    if (w <= 0 || (size_t)w <= len) return a[0];
    char *p = result_buf(ctxp, (size_t)w);
    memset(p, (unsigned char)arg_int(a[1]), (size_t)w);
    memcpy(p + ((size_t)w - len), s, len);
    p[w] = '\0';
    return result_registered(ctxp);
}

/* FNPATH: before the last '/'; else up to and including the last ':'; else
** empty. */
double bi_fnpath(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int)
{
    const char *s = need_text(ctxp, a[0], "arg to FNPATH must be a string");
    if (const char *p = strrchr(s, '/')) return result_text(ctxp, s, (size_t)(p - s));
    if (const char *p = strrchr(s, ':')) return result_text(ctxp, s, (size_t)(p - s) + 1);
    return result_text(ctxp, "", 0);
}

/* FNBODY: after the last '/', or after the last ':'; with neither the
** argument itself. */
double bi_fnbody(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int)
{
    const char *s = need_text(ctxp, a[0], "arg to FNBODY must be a string");
    const char *p = strrchr(s, '/');
    if (!p) p = strrchr(s, ':');
    if (!p) return a[0];
    return result_text(ctxp, p + 1, strlen(p + 1));
}

/* FNEXT: from the last '.' on, the '.' included; else empty. */
double bi_fnext(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int)
{
    const char *s = need_text(ctxp, a[0], "arg to FNEXT must be a string");
    const char *p = strrchr(s, '.');
    return p ? result_text(ctxp, p, strlen(p)) : result_text(ctxp, "", 0);
}

/* DECIMAL(x, n): x in fixed point with n decimals. More than 30 decimals
** are refused; a negative count writes no decimals. */
double bi_decimal(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int)
{
    int n = arg_int(a[1]);
    if (n > 30) eval_expr_err(ctxp, "precision arg to DECIMAL cannot be greater than 30");
    if (n < 0) n = 0;
    const int len = snprintf(nullptr, 0, "%.*f", n, a[0]);
    char *p = result_buf(ctxp, (size_t)len);
    snprintf(p, (size_t)len + 1, "%.*f", n, a[0]);
    return result_registered(ctxp);
}

/* ERRDIE(text): fails the evaluation with the text as its message. */
double bi_errdie(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int)
{
    eval_expr_err(ctxp, need_text(ctxp, a[0], "arg to ERRDIE must be a string"));
}

/* LOCATE(pattern, text[, occurrence]): the 0-based position of the match
** (occurrence 0 the first, n > 0 after skipping n, n < 0 the |n|-th from
** the end); the text's length when there is none. */
double bi_locate(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int n)
{
    const char *pat = arg_text(ctxp, a[0]);
    const char *s = arg_text(ctxp, a[1]);
    if (!pat || !s) eval_expr_err(ctxp, "first 2 args to LOCATE must be string");
    const int occ = n > 2 ? arg_int(a[2]) : 0;
    const char *p = norvasys_strstr_offset(s, pat, occ, -1, nullptr);
    return (double)(p ? p - s : (ptrdiff_t)strlen(s));
}

double bi_strlen(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int)
{
    return (double)strlen(need_text(ctxp, a[0], "arg to STRLEN must be a string"));
}

/*
** STRIPSTR(x, y): x with every occurrence of y cut out, searched again from
** the start after each cut, so that a cut which joins a new occurrence
** removes that one too ("aabb" without "ab" is empty). A non-string or an
** empty y leaves x.
**
** One pass gives the same text: characters are copied one by one, and
** whenever the copy ends in y, y is cut off its end. The copy never holds
** an occurrence, so the one that ends first is the first one, the one a
** search from the start finds; a prefix of the copy holds none either, so
** the cut makes no earlier one. The match state of each copied character
** (the failure function of y) keeps the pass linear.
*/
double bi_stripstr(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int)
{
    const char *s = arg_text(ctxp, a[0]);
    const char *y = arg_text(ctxp, a[1]);
    if (!s || !y || !*y) return a[0];
    const size_t m = strlen(y);
    const size_t len = strlen(s);
    std::vector<size_t> fail(m, 0);
    for (size_t i = 1, k = 0; i < m; i++) {
        while (k > 0 && y[i] != y[k]) k = fail[k - 1];
        if (y[i] == y[k]) k++;
        fail[i] = k;
    }
    std::vector<size_t> state(len + 1, 0); /* matched length of y after each copied character */
    char *p = result_buf(ctxp, len);
    size_t top = 0;
    for (size_t i = 0; i < len; i++) {
        size_t k = state[top];
        while (k > 0 && s[i] != y[k]) k = fail[k - 1];
        if (s[i] == y[k]) k++;
        p[top++] = s[i];
        state[top] = k;
        if (k == m) top -= m;
    }
    p[top] = '\0';
    return result_registered(ctxp);
}

/* STRMATCH(pattern, text): '*' any run, '?' one character. Two non-strings
** match; a non-string never matches a string. */
double bi_strmatch(EXPR_EVAL_CTX *ctxp, TKN *, double *a, int)
{
    const char *pat = arg_text(ctxp, a[0]);
    const char *s = arg_text(ctxp, a[1]);
    if (!pat || !s) return !pat && !s;
    return str_match(pat, s);
}

} // namespace

const EXPR_BUILTIN expr_builtins[EXPR_N_BUILTINS] = {
    /*  0 MIN */ {2, 200, bi_minmax_of<false>},
    /*  1 MAX */ {2, 200, bi_minmax_of<true>},
    /*  2 STR2NUM */ {1, 1, bi_str2num},
    /*  3 MINMAX */ {3, 3, bi_minmax},
    /*  4 SUBSTR */ {3, 3, bi_substr},
    /*  5 VALID_DATE */ {1, 1, bi_valid_date},
    /*  6 MONTHS_DIFF */ {2, 2, bi_months_diff},
    /*  7 MONTHS_ADD */ {2, 2, bi_months_add},
    /*  8 ROUND */ {2, 2, bi_round},
    /*  9 DAYS_DIFF */ {2, 2, bi_days_diff},
    /* 10 UPCASE */ {1, 1, bi_case<upcasestr>},
    /* 11 ABS */ {1, 1, bi_abs},
    /* 12 ACOS */ {1, 1, bi_acos},
    /* 13 ASIN */ {1, 1, bi_asin},
    /* 14 ATAN */ {1, 1, bi_math<lib_atan>},
    /* 15 ATAN2 */ {2, 2, bi_atan2},
    /* 16 AVG */ {2, 200, bi_avg},
    /* 17 CEIL */ {1, 2, bi_ceil_floor<1>},
    /* 18 COS */ {1, 1, bi_math<lib_cos>},
    /* 19 EXP */ {1, 1, bi_math<lib_exp>},
    /* 20 FLOOR */ {1, 2, bi_ceil_floor<-1>},
    /* 21 INT: no function; the parser refuses every call */ {-1, -1, bad_function},
    /* 22 LOG */ {1, 1, bi_nonneg<lib_log, kLogMsg>},
    /* 23 LOG10 */ {1, 1, bi_nonneg<lib_log10, kLog10Msg>},
    /* 24 MOD */ {2, 2, bi_mod},
    /* 25 SAFDIV */ {3, 3, bi_safdiv},
    /* 26 SIN */ {1, 1, bi_math<lib_sin>},
    /* 27 SQRT */ {1, 1, bi_nonneg<lib_sqrt, kSqrtMsg>},
    /* 28 STD: parses, has no evaluation */ {2, 200, bad_function},
    /* 29 SUM */ {2, 200, bi_sum},
    /* 30 TAN */ {1, 1, bi_math<lib_tan>},
    /* 31 MOVAVG */ {2, 2, bi_movavg},
    /* 32 COSH */ {1, 1, bi_math<lib_cosh>},
    /* 33 TANH */ {1, 1, bi_math<lib_tanh>},
    /* 34 SINH */ {1, 1, bi_math<lib_sinh>},
    /* 35 YEAR */ {1, 1, bi_year},
    /* 36 MONTH */ {1, 1, bi_month},
    /* 37 DAY */ {1, 1, bi_day},
    /* 38 DAYS_IN_MONTH */ {1, 1, bi_days_in_month},
    /* 39 STRLPAD */ {3, 3, bi_strlpad},
    /* 40 LOCASE */ {1, 1, bi_case<locasestr>},
    /* 41 FNPATH */ {1, 1, bi_fnpath},
    /* 42 FNBODY */ {1, 1, bi_fnbody},
    /* 43 FNEXT */ {1, 1, bi_fnext},
    /* 44 DECIMAL */ {2, 2, bi_decimal},
    /* 45 ERRDIE */ {1, 1, bi_errdie},
    /* 46 LOCATE */ {2, 3, bi_locate},
    /* 47 DAYS_ADD */ {2, 2, bi_days_add},
    /* 48 STRLEN */ {1, 1, bi_strlen},
    /* 49 IS_YYYYMMDD */ {1, 1, bi_is_yyyymmdd},
    /* 50 PROPCASE */ {1, 1, bi_case<propcasestr>},
    /* 51 STRIPSTR */ {2, 2, bi_stripstr},
    /* 52 NEXT_PAYDATE */ {3, 3, bi_next_paydate},
    /* 53 CDATE */ {1, 1, bi_cdate},
    /* 54 MEQ */ {1, 1, bi_meq},
    /* 55 BEQ */ {1, 1, bi_beq},
    /* 56 RATECONV */ {3, 3, bi_rateconv},
    /* 57 LEVEL_PMT */ {3, 4, bi_level_pmt},
    /* 58 IS_LEAP_YEAR */ {1, 1, bi_is_leap_year},
    /* 59 STRMATCH */ {2, 2, bi_strmatch},
    /* 60 TODAY */ {1, 1, bi_today},
    /* 61 CONV_TO_VALID_DATE */ {1, 1, bi_conv_to_valid_date},
};
