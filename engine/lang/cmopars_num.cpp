/*
** Number readers of the deal language: pars_dbl (signs, thousands commas,
** a decimal point, a power-of-ten exponent, a trailing percent sign, a
** constant expression in parentheses), the legacy reader old_pars_dbl with
** price notation in 32nds, pars_longint and the small wrappers.
**
** pars_dbl works on a private copy of the cursor and stores it back only
** on a normal return, so that an error always names the token where the
** number began.
*/
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "sys/commutil_num.h"

namespace {

/* ---- Character classes ---- */

/* The class table for a deal whose environment has none of its own. */
const uint16_t *fallback_char_types()
{
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        cm_init_char_types(t.data());
        return t;
    }();
    return table.data();
}

/* The environment's class table (one lookup per character). */
const uint16_t *char_types_of(CMO *cmop)
{
    const CMOENV *envp = cm_cmoenvp(cmop);
    return envp && envp->cmoenv_char_types ? envp->cmoenv_char_types : fallback_char_types();
}

inline bool is_digit_type(int t) { return t <= 15; }

/* The exponent digits stop adding once the exponent is this large: far
** above the largest exponent the readers accept, far below int overflow. */
constexpr int kExponentCap = 100000;

inline int exponent_digit(int e, int d) { return e >= kExponentCap ? e : e * 10 + d; }

/* The digits read so far, and the point where the fraction began: a
** second point starts the fraction again from there. */
struct Digits {
    NORVA_DECIMAL dec;
    int int_n = 0, int_scale = 0;
    unsigned char int_sticky = 0;
    Digits() { norva_decimal_init(&dec); }
    void add_int(int d) { norva_decimal_int_digit(&dec, d); }
    void add_frac(int d, int place)
    {
        if (dec.dec_frac_places == 0) {
            int_n = dec.dec_n;
            int_scale = dec.dec_scale;
            int_sticky = dec.dec_sticky;
        }
        norva_decimal_frac_digit(&dec, d, place);
    }
    void restart_frac()
    {
        if (dec.dec_frac_places == 0) return;
        dec.dec_n = int_n;
        dec.dec_scale = int_scale;
        dec.dec_sticky = int_sticky;
        dec.dec_frac_places = 0;
    }
    /* The number times 10^shift, rounded once. */
    double scaled(int shift) const { return norva_decimal_value(&dec, shift); }
};

/* Raises a reason of the number readers at the position where the number
** began. */
void number_errdie(CMO *cmop, char *start, const char *reason)
{
    std::string msg = std::string("Invalid floating-point number ") + reason;
    cm_errdie_with_syntax_at_msg(cmop, start, msg.c_str());
}

/* A thousands comma at p: exactly three digits follow it, then a non-digit. */
bool is_thousands_comma(const char *p)
{
    return isdigit((unsigned char)p[1]) && isdigit((unsigned char)p[2]) && isdigit((unsigned char)p[3]) &&
           !isdigit((unsigned char)p[4]);
}

/* What follows the run of zeros after a fraction digit 0. */
enum ZerosEnd { ZEROS_GO_ON, ZEROS_END, ZEROS_LETTER, ZEROS_POINT };

/* Steps p (and the decimal place) over the zeros that follow a fraction
** digit 0 and tells what comes next: a digit 1 to 9, an exponent letter or
** any other character is read on; the end of the record, "!", "(", ")",
** ",", ":" or ";" end the number there; a blank or tab ends it and is
** consumed; "%" ends it with the percent flag; another letter and "." are
** the callers' errors. */
ZerosEnd past_fraction_zeros(char *&p, int &place, bool &pct)
{
    while (*p == '0') {
        p++;
        place++;
    }
    const char c = *p;
    if (c >= '1' && c <= '9') return ZEROS_GO_ON;
    if (c == '\0' || strchr("!(),:;", c)) return ZEROS_END;
    if (c == ' ' || c == '\t') {
        p++;
        return ZEROS_END;
    }
    if (c == '%') {
        pct = true;
        p++;
        return ZEROS_END;
    }
    if (strchr("EeDd", c)) return ZEROS_GO_ON; /* the exponent letters */
    if (isalpha((unsigned char)c)) return ZEROS_LETTER;
    if (c == '.') return ZEROS_POINT;
    return ZEROS_GO_ON;
}

/* A constant expression in place of a number: the cursor goes on the "(",
** the constant-number flag is raised unless exempt. */
double read_constant_number(CMO *cmop, char *p, bool raise_flag)
{
    cmopars_cursor(cmop) = p;
    unsigned char saved = cmop->cmo_constant_number;
    if (raise_flag && !cmop->cmo_constant_number_exempt) cmop->cmo_constant_number = 1;
    double v;
    try {
        v = cm_pars_eval_free_expr(cmop);
    } catch (...) {
        cmop->cmo_constant_number = saved;
        throw;
    }
    cm_pars_end_expr(cmop);
    cmop->cmo_constant_number = saved;
    return v;
}

/* Step 6 of both readers: percent, exponent with its limits, sign.
** scaled(k) is the number read times 10^k; the percent and the exponent
** are powers of ten of the written digits, so that a decimal text reads as
** the double nearest to it, rounded once. in_percent: the caller wants the
** number as a fraction of a percent figure, so that a written "%" divides
** once, not twice. */
template <class Scaled>
double finish_number(CMO *cmop, char *start, const Scaled &scaled, bool pct, bool exp_seen, int e, bool exp_neg,
                     bool neg, bool in_percent)
{
    const int shift = (pct || in_percent) ? -2 : 0;
    double val;
    if (!exp_seen) {
        val = scaled(shift);
    } else {
        if (exp_neg) e = -e;
        if (e < -50) {
            val = 0.0;
        } else if (e > 50) {
            number_errdie(cmop, start, "Power-of-10 too large");
            val = scaled(shift);
        } else {
            if (e > 0 && scaled(shift) > 1e50 / norva_ipow(e, 10.0))
                number_errdie(cmop, start, "Too great a power of 10");
            val = scaled(shift + e);
        }
    }
    return neg ? -val : val;
}

double old_read_dbl(CMO *cmop, bool in_percent);

/* The powers of ten a double holds exactly. */
constexpr double kExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/* The common number of a deal file, read at once: digits with at most one
** point among or around them, at least one digit, ended by a blank (taken
** with the number) or the end of the record, at most 15 significant digits
** and 20 places. The value is the digits as an integer divided by a power
** of ten that a double holds exactly (down by down_places more for a
** percent figure): one correctly rounded division, the double nearest to
** the text, as the full reader makes it. Returns where reading goes on, or
** nullptr for any other text, which the full reader then reads from the
** start with every sign, comma, exponent and message of its own. */
__attribute__((always_inline)) inline char *plain_decimal(char *p, int down_places, double &value)
{
    uint64_t m = 0;
    /* The digits before the point, then those after it; leading zeros
    ** count as places but not as significant digits. A run too long for
    ** m is turned down by its count before m is used. */
    const char *const begin = p;
    while (*p == '0') p++;
    const char *first = p;
    unsigned d;
    for (; (d = (unsigned)(unsigned char)*p - '0') <= 9; p++) m = m * 10 + d;
    long significant = p - first;
    bool digit = p != begin;
    int places = 0;
    if (*p == '.') {
        const char *const frac = ++p;
        if (m == 0)
            while (*p == '0') p++;
        first = p;
        for (; (d = (unsigned)(unsigned char)*p - '0') <= 9; p++) m = m * 10 + d;
        significant += p - first;
        places = (int)(p - frac);
        digit = digit || p != frac;
    }
    if (significant > 15) return nullptr;
    if (*p != ' ' && *p != '\0') return nullptr; /* a second point among them */
    if (!digit || places + down_places > 22) return nullptr;
    /* An integer is its own value: the division by one is left out. */
    value = places + down_places ? (double)m / kExactTens[places + down_places] : (double)m;
    return *p == ' ' ? p + 1 : p;
}

} // namespace

namespace {

/* The full reader of read_dbl, for a number that is not a plain decimal
** at the cursor: kept out of line, so that the plain decimal, read in
** a few instructions, does not pay for this reader's frame. */
__attribute__((noinline)) double read_dbl_full(CMO *cmop, bool in_percent)
{
    char *entry = cmopars_cursor(cmop);
    double quick;
    const uint16_t *types = char_types_of(cmop);
    auto char_type = [types](char c) { return (int)types[(unsigned char)c]; };
    char *p = entry;
    while (char_type(*p) == CHRTYPE_BLANK) p++;
    char *start = p;

    if (p != entry || !((unsigned)(unsigned char)*entry - '0' <= 9 || *entry == '.'))
        if (char *after = plain_decimal(p, in_percent ? 2 : 0, quick)) {
            cmopars_cursor(cmop) = after;
            return quick;
        }

    Digits digits;
    int place = 1; /* decimal place of the next fraction digit */
    int e = 0;
    bool digit = false, point = false, exp_seen = false, exp_neg = false, neg = false, plus = false, pct = false;

    enum { INT_PART, FRACTION, DONE } state = INT_PART;

    /* A leading zero, perhaps with its point. */
    if (*p == '0') {
        digit = true;
        p++;
        if (*p == '.') {
            point = true;
            p++;
            state = FRACTION;
        }
    }

    /* Signs, a point, an exponent letter or an expression before any digit. */
    while (state == INT_PART && !digit) {
        int t = char_type(*p);
        if (is_digit_type(t)) break;
        if (t == CHRTYPE_OPEN && !plus && !neg) {
            const double v = read_constant_number(cmop, p, true);
            return in_percent ? v / 100.0 : v;
        }
        if (t == CHRTYPE_PLUS || t == CHRTYPE_MINUS) {
            if (plus || neg) {
                state = DONE; /* a second sign ends the number */
                break;
            }
            (t == CHRTYPE_PLUS ? plus : neg) = true;
            p++;
        } else if (t == CHRTYPE_POINT) {
            point = true;
            p++;
            state = FRACTION;
        } else if (t == CHRTYPE_EXPONENT) {
            exp_seen = true;
            p++;
            state = FRACTION;
        } else if (t == CHRTYPE_COMMA) {
            if (!is_thousands_comma(p)) number_errdie(cmop, start, "Bad comma thousands separator");
            p++;
        } else if (t == CHRTYPE_OTHER) {
            number_errdie(cmop, start, "Bad character in number");
            p++;
        } else {
            if (t == CHRTYPE_BLANK || t == CHRTYPE_PERCENT) p++;
            state = DONE;
        }
    }

    /* Integer digits. */
    while (state == INT_PART) {
        int t = char_type(*p);
        if (is_digit_type(t)) {
            digit = true;
            digits.add_int(t);
            p++;
            continue;
        }
        switch (t) {
        case CHRTYPE_BLANK: p++; state = DONE; break;
        case CHRTYPE_TERMINATOR:
        case CHRTYPE_END:
        case CHRTYPE_OPEN:
        case CHRTYPE_PLUS: state = DONE; break;
        case CHRTYPE_PERCENT: pct = true; p++; state = DONE; break;
        case CHRTYPE_MINUS:
            if (cm_cmoerrp(cmop)->cmoerr_errchk_level == 0) {
                /* 32nds: the legacy reader reads the whole number again. */
                cmopars_cursor(cmop) = entry;
                return old_read_dbl(cmop, in_percent);
            }
            state = DONE;
            break;
        case CHRTYPE_COMMA:
            if (!is_thousands_comma(p)) number_errdie(cmop, start, "Bad comma thousands separator");
            p++;
            break;
        case CHRTYPE_POINT: point = true; p++; state = FRACTION; break;
        case CHRTYPE_EXPONENT: exp_seen = true; p++; state = FRACTION; break;
        default: number_errdie(cmop, start, "Bad character in number"); p++; break;
        }
    }

    /* Fraction and exponent. */
    while (state == FRACTION) {
        int t = char_type(*p);
        if (is_digit_type(t)) {
            p++;
            if (exp_seen) {
                e = exponent_digit(e, t);
                continue;
            }
            digit = true;
            digits.add_frac(t, place);
            place++;
            if (t != 0) continue;
            switch (past_fraction_zeros(p, place, pct)) {
            case ZEROS_END: state = DONE; break;
            case ZEROS_LETTER: number_errdie(cmop, start, "Bad terminator"); break; /* reading goes on at the letter */
            case ZEROS_POINT: number_errdie(cmop, start, "No number entered"); break;
            case ZEROS_GO_ON: break;
            }
            continue;
        }
        switch (t) {
        case CHRTYPE_EXPONENT:
            if (exp_seen) {
                number_errdie(cmop, start, "Bad power of 10 notation");
                e = 0;
            }
            exp_seen = true;
            p++;
            break;
        case CHRTYPE_POINT:
            if (point || exp_seen) {
                number_errdie(cmop, start, "Illegal use of decimal point");
                digits.restart_frac();
                place = 1;
            }
            point = true;
            p++;
            break;
        case CHRTYPE_PLUS:
            if (exp_seen) p++;
            else state = DONE;
            break;
        case CHRTYPE_MINUS:
            if (exp_seen) {
                exp_neg = true;
            } else {
                number_errdie(cmop, start, "Can't mix decimal point & 32nds");
            }
            p++;
            break;
        case CHRTYPE_COMMA:
            if (exp_seen) {
                if (!is_thousands_comma(p)) number_errdie(cmop, start, "Bad comma thousands separator");
                p++;
            } else {
                state = DONE; /* a comma after the point ends the number */
            }
            break;
        case CHRTYPE_BLANK: p++; state = DONE; break;
        case CHRTYPE_TERMINATOR:
        case CHRTYPE_END:
        case CHRTYPE_OPEN: state = DONE; break;
        case CHRTYPE_PERCENT: pct = true; p++; state = DONE; break;
        default: number_errdie(cmop, start, "Bad character in number"); p++; break;
        }
    }

    /* Percent, exponent and sign. */
    double val = 0.0;
    if (!digit) {
        number_errdie(cmop, start, "No number entered");
    } else {
        val = finish_number(
            cmop, start, [&digits](int k) { return digits.scaled(k); }, pct, exp_seen, e, exp_neg, neg, in_percent);
    }
    cmopars_cursor(cmop) = p;
    return val;
}

double old_read_dbl(CMO *cmop, bool in_percent)
{
    char *p = cmopars_cursor(cmop);
    while (cmopars_is_space((unsigned char)*p)) p++;
    if (*p == '(' || *p == '+') {
        const double v = read_constant_number(cmop, p, true);
        return in_percent ? v / 100.0 : v;
    }
    if (*p == '$') {
        p++;
        while (cmopars_is_space((unsigned char)*p)) p++;
    }
    char *start = p;

    Digits digits;
    int place = 1;
    double n32 = 0.0;    /* the 32nds amount */
    int n32_digits = 0;  /* digits of 32nds before a point */
    int n32_place = 1;   /* decimal place inside the 32nds part */
    double n32_plus = 0.5; /* what the next "+" of the 32nds part adds */
    bool in32 = false, point32 = false;
    int e = 0, exp_digits = 0;
    bool digit = false, point = false, exp_seen = false, exp_neg = false, neg = false, pct = false;
    bool just_after_point = false;
    
    for (bool done = false; !done;) {
        char c = *p;
        bool after_point = just_after_point;
        just_after_point = false;
        if (isdigit((unsigned char)c)) {
            int d = c - '0';
            p++;
            if (exp_seen) {
                e = exponent_digit(e, d);
                exp_digits++;
            } else if (in32) {
                digit = true;
                if (point32) {
                    if (n32_place <= 255) n32 += d * std::pow(10.0, -n32_place);
                    n32_place++;
                } else if (n32_digits < 2) {
                    n32 = n32 * 10 + d;
                    n32_digits++;
                } else if (n32_digits == 2) {
                    n32 += d * 0.125;
                    n32_digits++;
                } else {
                    number_errdie(cmop, start, "Too many 32nds digits");
                }
            } else if (point) {
                digit = true;
                digits.add_frac(d, place);
                place++;
                if (d == 0) {
                    switch (past_fraction_zeros(p, place, pct)) {
                    case ZEROS_END: done = true; break;
                    case ZEROS_LETTER: number_errdie(cmop, start, "Bad power of 10 notation"); break;
                    case ZEROS_POINT: number_errdie(cmop, start, "No number entered"); break;
                    case ZEROS_GO_ON: break;
                    }
                }
            } else {
                digit = true;
                digits.add_int(d);
            }
            continue;
        }
        switch (c) {
        case '\0':
        case '!':
        case ')':
        case ':':
        case ';': done = true; break;
        case ' ':
        case '\t': p++; done = true; break;
        case '%': pct = true; p++; done = true; break;
        case '-':
            p++;
            if (exp_seen) {
                if (exp_digits == 0) exp_neg = true;
                else number_errdie(cmop, start, "Bad character in number");
            } else if (point || point32) {
                number_errdie(cmop, start, "Can't mix decimal point & 32nds");
            } else if (!digit) {
                neg = true;
            } else if (!in32) {
                in32 = true;
            } else {
                number_errdie(cmop, start, "Bad character in number");
            }
            break;
        case '+':
            p++;
            if (exp_seen) {
                /* a sign of the exponent, or a plus among its digits: nothing to do */
            } else if (in32) {
                n32 += n32_plus;
                n32_plus /= 2.0;
            } else {
                neg = false;
            }
            break;
        case '.':
            p++;
            if (point || exp_seen || point32) {
                number_errdie(cmop, start, "Illegal use of decimal point");
                digits.restart_frac();
                place = 1;
            } else if (in32) {
                point32 = true;
            } else {
                point = true;
                just_after_point = true;
            }
            break;
        case ',':
            if (!point && !point32) {
                if (!is_thousands_comma(p)) number_errdie(cmop, start, "Bad comma thousands separator");
                p++;
            } else if (after_point) {
                done = true;
            } else {
                number_errdie(cmop, start, "Bad comma thousands separator");
                p++;
            }
            break;
        case 'E':
        case 'e':
        case 'D':
        case 'd':
            p++;
            if (exp_seen) {
                number_errdie(cmop, start, "Bad power of 10 notation");
                e = 0;
                exp_digits = 0;
            }
            exp_seen = true;
            break;
        default:
            number_errdie(cmop, start, "Bad character in number");
            p++;
            break;
        }
    }

    double val = 0.0;
    if (!digit) {
        number_errdie(cmop, start, "No number entered");
    } else {
        if (in32) {
            /* Whole units plus the 32nds amount over 32. */
            if (n32 >= 32.0) number_errdie(cmop, start, "32nds too large");
            const double units = digits.scaled(0) + n32 / 32.0;
            val = finish_number(
                cmop, start, [units](int k) { return k < 0 ? units / norva_ipow(-k, 10.0) : units * norva_ipow(k, 10.0); }, pct, exp_seen, e, exp_neg, neg,
                in_percent);
        } else {
            val = finish_number(
                cmop, start, [&digits](int k) { return digits.scaled(k); }, pct, exp_seen, e, exp_neg, neg,
                in_percent);
        }
    }
    cmopars_cursor(cmop) = p;
    return val;
}

} // namespace

namespace {

/* pars_dbl, for the number as written or (in_percent) as a fraction of the
** percent figure written. A number at the cursor itself is tried before
** the class table is fetched: a digit or a point is never a blank. */
inline double read_dbl(CMO *cmop, bool in_percent)
{
    char *entry = cmopars_cursor(cmop);
    double quick;
    if (((unsigned)(unsigned char)*entry - '0' <= 9 || *entry == '.'))
        if (char *after = plain_decimal(entry, in_percent ? 2 : 0, quick)) {
            cmopars_cursor(cmop) = after;
            return quick;
        }
    return read_dbl_full(cmop, in_percent);
}

} // namespace

double pars_dbl(CMO *cmop) { return read_dbl(cmop, false); }

double old_pars_dbl(CMO *cmop) { return old_read_dbl(cmop, false); }

/* What may follow an integer: the end of the record, a blank, a comment,
** a closing bracket or a separator. */
static bool ends_integer(char c)
{
    switch (c) {
    case '\0': case '\t': case ' ': case '!': case '"': case '%': case ')': case ',': case '/': case ':': case ';':
    case '[': case ']': return true;
    default: return false;
    }
}

int64_t pars_longint(CMO *cmop)
{
    char *p = cmopars_skip_space(cmop);
    char *start = p;
    int64_t sign = 1, n = 0;
    bool any = false;
    if (*p == '-') {
        sign = -1;
        any = true;
        p++;
    }
    if (!any && *p == '(') {
        cmopars_cursor(cmop) = p;
        double v = cm_pars_eval_free_expr(cmop);
        cm_pars_end_expr(cmop);
        double r = std::trunc(v + 0.5);
        if (!(std::fabs(r) < 9.2e18)) {
            /* No 64-bit integer holds it. */
            cm_errdie_with_syntax_at_msg(cmop, start, "Expecting an integer");
            return 0;
        }
        return (int64_t)r;
    }
    bool overflow = false;
    /* Eighteen digits never carry past the largest integer: they are taken
    ** without the check. */
    const char *const digits = p;
    for (unsigned d; (d = (unsigned)(unsigned char)*p - '0') <= 9 && p - digits < 18; p++) n = n * 10 + (int64_t)d;
    if (p != digits) any = true;
    /* Below this a further digit cannot carry past the largest integer. */
    constexpr int64_t kRoomForDigit = (INT64_MAX - 9) / 10;
    while (*p >= '0' && *p <= '9') {
        const int d = *p - '0';
        if (n <= kRoomForDigit || n <= (INT64_MAX - d) / 10) n = n * 10 + d;
        else overflow = true;
        any = true;
        p++;
    }
    if (overflow) {
        cm_errdie_with_syntax_at_msg(cmop, start, "Expecting an integer");
        cmopars_cursor(cmop) = p;
        return sign * n;
    }
    if (!any || !ends_integer(*p)) {
        cm_errdie_with_syntax_at_msg(cmop, start, "Expecting an integer");
        return sign * n;
    }
    cmopars_cursor(cmop) = p;
    return sign * n;
}

double pars_dbl_pctfrac(CMO *cmop) { return read_dbl(cmop, true); }

double pars_dblna(CMO *cmop)
{
    if (!pars_data_remains(cmop)) return 0.0;
    if (pars_maybe_len(cmop, "NA")) return 0.0;
    return pars_dbl(cmop);
}

double pars_dblna_collars(CMO *cmop)
{
    double v = pars_dblna(cmop);
    if (pars_maybe_len(cmop, "COLLARS")) {
        pars_dbl(cmop);
        pars_dbl(cmop);
    }
    return v;
}

double pars_dbl_noneg(CMO *cmop)
{
    char *start = cmopars_skip_space(cmop);
    double v = pars_dbl(cmop);
    if (v < 0.0) {
        char *after = cmopars_cursor(cmop);
        cm_errdie_with_syntax_at_msg(cmop, start, "Illegal negative number");
        cmopars_cursor(cmop) = after;
    }
    return v;
}

void pars_remove_pct_sign(CMO *cmop)
{
    for (char *p = cmopars_cursor(cmop); *p; p++)
        if (*p == '%') *p = ' ';
}
