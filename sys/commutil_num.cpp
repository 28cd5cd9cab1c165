/*
** Numeric helpers, identifier check digits and version comparison.
*/
#include "sys/commutil_num.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

/* ------------------------------------------------------------------ */
/* Rounding, powers, interpolation                                     */
/* ------------------------------------------------------------------ */

double norva_ceil(double x, double step, double tolerance)
{
    /* A negative x is rounded by its magnitude with the direction reversed,
    ** so a positive step always rounds towards plus infinity. */
    if (x < 0.0) return -norva_ceil(-x, -step, tolerance);

    const double s = std::fabs(step);
    const bool up = !(step < 0.0);
    if (x >= s * 1e30) return x; /* also a zero step: nothing to round to */

    const double k = std::trunc(x / s);
    const double lo = k * s;
    const double hi = (k + 1.0) * s;
    if (tolerance * std::fabs(x) > hi - lo || !(hi - lo > 0.0)) return x;

    if (up) {
        if (x == lo || std::fabs(x - lo) <= tolerance * x) return lo;
        return hi;
    }
    if (x >= hi || std::fabs(x - hi) <= tolerance * x) return hi;
    return lo;
}

double norva_ipow(int n, double x)
{
    /* The magnitude of n as unsigned, so that INT_MIN has one too. */
    unsigned int m = n < 0 ? 0u - (unsigned int)n : (unsigned int)n;
    double result = 1.0;
    while (m) {
        if (m & 1u) result *= x;
        x *= x;
        m >>= 1;
    }
    return n < 0 ? 1.0 / result : result;
}

double linappr(double x1, double y1, double x2, double y2, double x)
{
    if (x1 == x2) return y1;
    return y1 + (x - x1) * (y2 - y1) / (x2 - x1);
}

/* ------------------------------------------------------------------ */
/* Decimal digits to the nearest double                                */
/* ------------------------------------------------------------------ */

namespace {

/* One digit at the end of the number; fraction digits lower the scale. */
void decimal_push(NORVA_DECIMAL *decp, int digit, bool fraction)
{
    if (decp->dec_n == 0 && digit == 0) {
        if (fraction) decp->dec_scale--; /* a leading zero only moves the point */
        return;
    }
    if (decp->dec_n < NORVA_DECIMAL_MAX_DIGITS) {
        decp->dec_digits[decp->dec_n++] = (char)('0' + digit);
        if (fraction) decp->dec_scale--;
        return;
    }
    /* Past the kept digits: an integer digit still counts a power of ten. */
    if (!fraction) decp->dec_scale++;
    if (digit) decp->dec_sticky = 1;
}

} // namespace

void norva_decimal_init(NORVA_DECIMAL *decp)
{
    decp->dec_n = decp->dec_scale = decp->dec_frac_places = 0;
    decp->dec_sticky = 0;
}

void norva_decimal_int_digit(NORVA_DECIMAL *decp, int digit) { decimal_push(decp, digit, false); }

void norva_decimal_frac_digit(NORVA_DECIMAL *decp, int digit, int place)
{
    while (decp->dec_frac_places < place - 1) {
        decimal_push(decp, 0, true);
        decp->dec_frac_places++;
    }
    decimal_push(decp, digit, true);
    decp->dec_frac_places++;
}

namespace {

/* The powers of ten a double holds exactly. */
constexpr double kExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

} // namespace

double norva_decimal_value(const NORVA_DECIMAL *decp, int exp10)
{
    if (decp->dec_n == 0) return 0.0;
    /* Most numbers of a deal file have a few digits and a small exponent:
    ** then the digits as an integer and the power of ten are both doubles
    ** exactly, and one multiplication or division rounds the exact
    ** quotient once, correctly, to the same double as the text read below. */
    if (decp->dec_n <= 15 && !decp->dec_sticky) {
        const long long e = (long long)decp->dec_scale + exp10;
        if (e >= -22 && e <= 22) {
            int64_t m = 0;
            for (int i = 0; i < decp->dec_n; i++) m = m * 10 + (decp->dec_digits[i] - '0');
            const double v = (double)m;
            return e < 0 ? v / kExactTens[-e] : v * kExactTens[e];
        }
    }
    /* The kept digits, a 1 standing for the dropped non-zero ones, and the
    ** exponent: strtod rounds this text once, correctly. Exponents far
    ** outside the range of doubles are cut to one that is still outside. */
    char text[NORVA_DECIMAL_MAX_DIGITS + 32];
    memcpy(text, decp->dec_digits, (size_t)decp->dec_n);
    size_t n = (size_t)decp->dec_n;
    long long e = (long long)decp->dec_scale + exp10;
    if (decp->dec_sticky) {
        text[n++] = '1';
        e--;
    }
    if (e > 100000) e = 100000;
    if (e < -100000) e = -100000;
    /* Every number of a deal file comes through here, so the text is made
    ** and read without the C library's formatted output and its
    ** locale-aware strtod: from_chars rounds the text once, correctly, as
    ** strtod does. A result out of the range of doubles is left to strtod,
    ** whose infinity or zero it has always been. */
    text[n++] = 'e';
    const std::to_chars_result w = std::to_chars(text + n, text + sizeof text, e);
    double v = 0.0;
    const std::from_chars_result r = std::from_chars(text, w.ptr, v);
    if (r.ec == std::errc()) return v;
    *w.ptr = '\0';
    return strtod(text, nullptr);
}

/* ------------------------------------------------------------------ */
/* Integers and the random generator                                   */
/* ------------------------------------------------------------------ */

int gcd(int a, int b)
{
    /* Euclid's rule on magnitudes. A zero argument would be a division by
    ** zero in the remainder step, and a negative pair never reaches a
    ** remainder of 0 under C's signed %, so both are settled first. */
    unsigned int x = a < 0 ? 0u - (unsigned int)a : (unsigned int)a;
    unsigned int y = b < 0 ? 0u - (unsigned int)b : (unsigned int)b;
    if (x == 0) return (int)y;
    if (y == 0) return (int)x;
    for (;;) {
        if (x == 1 || y == 1) return 1;
        if (x == y) return (int)x;
        unsigned int small = x < y ? x : y;
        unsigned int large = x < y ? y : x;
        unsigned int rem = large % small;
        if (rem == 0) return (int)small;
        x = small;
        y = rem;
    }
}

long randomize_init(int flag, long seed)
{
    if (flag == 0)
        seed = 17;
    else if (seed < 0)
        seed = (long)time(nullptr);
    srand((unsigned int)seed);
    return seed;
}

/* ------------------------------------------------------------------ */
/* Security identifier check digits                                    */
/* ------------------------------------------------------------------ */

namespace {

/* The value of one identifier character: digits 0..9, letters (either
** case) 10..35, '*' 36, '@' and '_' 37, '#' 38; -1 for any other. */
int idchar_value(char ch)
{
    const unsigned char c = (unsigned char)ch;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    switch (c) {
    case '*': return 36;
    case '@':
    case '_': return 37;
    case '#': return 38;
    default: return -1;
    }
}

/* CUSIP check digit of the first 8 characters; -2 for a bad character. */
int cusip_digit_of8(const char *code)
{
    int sum = 0;
    for (int i = 0; i < 8; i++) {
        int v = idchar_value(code[i]);
        if (v < 0) return -2;
        if (i % 2 == 1) v *= 2; /* positions 2, 4, 6, 8 */
        sum += v / 10 + v % 10;
    }
    return (10 - sum % 10) % 10;
}

} // namespace

int cusip_chk_digit_calc(const char *code)
{
    const size_t len = code ? strlen(code) : 0;
    if (len != 8 && len != 9) return -1;
    return cusip_digit_of8(code);
}

int cusip_chk_digit_validate(const char *code)
{
    const size_t len = code ? strlen(code) : 0;
    if (len != 8 && len != 9) return 2;
    const int digit = cusip_digit_of8(code);
    if (digit < 0) return 2;
    if (len == 8) return 1;
    if (idchar_value(code[8]) < 0) return 2;
    return code[8] == (char)('0' + digit) ? 0 : 1;
}

int isin_calc_check_digit(const char *code)
{
    const size_t len = code ? strlen(code) : 0;
    if (len != 11 && len != 12) return -1;

    /* Luhn over the decimal digits of the expanded code, read from the
    ** eleventh character back, units digit of each value first; the
    ** odd-numbered digits are doubled. */
    int sum = 0;
    int count = 0;
    auto add_digit = [&](int d) {
        if (++count % 2 == 1) {
            d *= 2;
            if (d > 9) d -= 9;
        }
        sum += d;
    };
    for (int i = 10; i >= 0; i--) {
        const int v = idchar_value(code[i]);
        if (v < 0) return -2;
        add_digit(v % 10);
        if (v >= 10) add_digit(v / 10);
    }
    return (10 - sum % 10) % 10;
}

/* ------------------------------------------------------------------ */
/* Version texts                                                       */
/* ------------------------------------------------------------------ */

namespace {

constexpr int kVersionMax = 20;

/* A version text cut to 20 characters, upper-cased, and split into its
** stem and its rest. */
struct VersionParts {
    char stem[kVersionMax + 1];
    char rest[kVersionMax + 1];
};

void split_version(const char *text, VersionParts *vp)
{
    char up[kVersionMax + 1];
    size_t n = 0;
    for (; n < (size_t)kVersionMax && text[n]; n++) {
        const unsigned char c = (unsigned char)text[n];
        up[n] = (char)((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
    }
    up[n] = '\0';

    if (n > 4) {
        /* A '_' in the fourth place starts the rest: "ABC_X" is "ABC" + "_X". */
        const size_t stem_len = up[3] == '_' ? 3 : 4;
        memcpy(vp->stem, up, stem_len);
        vp->stem[stem_len] = '\0';
        snprintf(vp->rest, sizeof vp->rest, "%s", up + stem_len);
    } else {
        /* No suffix reads as "Z": newer than a suffix up to 'Y', older than
        ** one beginning with '_'. */
        snprintf(vp->stem, sizeof vp->stem, "%s", up);
        snprintf(vp->rest, sizeof vp->rest, "%s", "Z");
    }
}

} // namespace

int norvasys_version_cmp(const char *a, const char *b)
{
    if (!a) return b ? -1 : 0;
    if (!b) return 1;
    if (b[0] == '_') b++;

    VersionParts va, vb;
    split_version(a, &va);
    split_version(b, &vb);
    const int c = strcmp(va.stem, vb.stem);
    if (c != 0) return c;
    return strcmp(va.rest, vb.rest);
}
