/*
** Agency pool conventions: what the agency pool files do not say about a
** pool's terms. From the agency, the pool type and for some types the pool
** number, pool_info fills the calculator block's payment delay, default
** spread, original term (snapped to a standard term), balloon month,
** payment plan and the GNMA ARM defaults, and answers how sure the term
** is. Also the FHLMC ARM defaults and the zip-code states.
**
** The type lists are searched by exact match, first match wins, and the
** rules go by a type's position in its list, as the readers store it.
*/
#include "engine/pooldata/pool_conn.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/calc/cmbs.h"

namespace {

// GNM2 shares GNMA's type list and term rules; of the conventions set here, just its payment delay
// and default spread differ. GNMA is 0, so an agency field left at zero reads as GNMA, not as
// unknown.
enum { AG_GNMA = 0, AG_FNMA = 1, AG_FHLMC = 2, AG_GNM2 = 7 };

// Append new types at the end: a stored index is a position here, and gnma_rule has rules for
// positions 0 to 27 (AR to RX) alone. AT, at 28, and those after it get status -1.
const char *const gnma_types[] = {"AR", "BD", "CL", "CS", "GD", "GP", "MH", "PL", "PN", "SF", "SN", "GN", "SP",
                                  "JP", "AQ", "AP", "AW", "FR", "FW", "GR", "GW", "SR", "SW", "AZ", "GA", "LM",
                                  "LS", "RX", "AT", "AF", "AS", "AX", "FB", "FS", "FT", "JM", "TL", "FL"};

/* YX is listed twice: the second is never found. */
const char *const fnma_types[] = {
    "A1", "A2", "A3", "AA", "AB", "AC", "AD", "AF", "AJ", "AK", "AM", "AQ", "AS", "AX", "C3", "C4", "C5", "CA",
    "CI", "CL", "CS", "GC", "GG", "GL", "MA", "MI", "ML", "MX", "PA", "RE", "RL", "VL", "CX", "C7", "CY", "DL",
    "EL", "FL", "JI", "JL", "LB", "PI", "PL", "CT", "CN", "AU", "BI", "BL", "DI", "RI", "RX", "W1", "W2", "W3",
    "W5", "W7", "WA", "WC", "WD", "WE", "WF", "WG", "WH", "WJ", "WK", "WN", "WP", "WQ", "WS", "WT", "WU", "WX",
    "2I", "2S", "AG", "DX", "GA", "MN", "MT", "MY", "ZL", "ZX", "MB", "KL", "YX", "YY", "GO", "KI", "OI", "TK",
    "TT", "YL", "ZG", "TJ", "TQ", "2M", "YT", "YX", "2L", "GN", "MS", "GW", "GQ", "HY", "HL", "HX", "HT", "JM",
    "H2", "GR", "GM", "XY", "HN", "OL", "K2", "QI", "QN", "QT", "QY", "2Y", "K0", "K1", "2X", "HS", "K3", "X2",
    "YH", "YB", "9L", "NQ", "NP", "HA", "HR", "HI", "MD", "LA", "XN", "XX", "NO", "CK", "CZ", "CJ", "CQ", "S1",
    "WZ", "XA", "LD", "NF", "2R", "CB", "CP", "II", "IL", "MG", "NA", "NB", "NE", "NJ", "S2", "XM", "ZI", "ZP",
    "ZZ"};

/* "00" to "99" at positions 0 to 99, then the lettered types. */
const char *const fhlmc_types_tail[] = {"5A", "7A", "7B", "G8", "0E", "1B", "1C", "1D", "1E", "1F", "F5", "H0", "H1",
                                        "1H", "1A", "1G", "1J", "1M", "1N", "1P", "1Q", "1R", "7C", "1L", "1K", "2B"};

// In the three ARM lists only membership counts, so order and repeats have no effect. An ARM type
// may still lack a term rule: AF is listed here, yet its position in gnma_types is past the last
// one gnma_rule handles.
const char *const gnma_arm_types[] = {"AF", "AP", "AQ", "AR", "AS", "AT", "AW", "AX", "AZ", "FB", "TL", "FT"};
const char *const fnma_arm_types[] = {"AS", "AC", "AM", "A1", "A2", "AF", "AJ", "AK", "LB", "PA", "W1", "W2",
                                      "W3", "W5", "W7", "WA", "WC", "WD", "WE", "WF", "WG", "WH", "WJ", "WK",
                                      "WN", "WP", "WQ", "WS", "WT", "WU", "WX", "AM", "AG", "AU", "AX", "GA",
                                      "MB", "GR", "HA", "HR", "LA", "2R", "LD", "S1", "S2", "WZ", "XA", "XM"};
const char *const fhlmc_arm_types[] = {"0E", "31", "34", "35", "37", "39", "40", "41", "42", "5A", "60", "61",
                                       "63", "64", "71", "72", "74", "75", "76", "77", "78", "79", "84", "86",
                                       "87", "94", "96", "97", "1B", "1C", "1D", "1E", "1F", "12", "1H", "1A",
                                       "1G", "1L", "1K", "1J", "1M", "1N", "1P", "1Q", "1R", "2B"};

/* FNMA pools whose terms differ from their type's. */
const char *const my_25yr[] = {"073224", "073283", "073656", "073704", "073722", "073734", "073739",
                               "381388", "381496", "381521", "381620", "460269", "460286", "460290"};
// Looked up after my_25yr and by the same types (MY, HY and QY), so a pool number in both lists
// would get 300 months, not 180.
const char *const hy_15yr[] = {"385855"};

/* CI pools of 10 years and CL pools of 20 years, listed under the prefixes
** of their pool numbers. The pool lists are not held in this tree yet:
** until they are, no pool is found in them. */
const char *const ci_10yr_prefix[] = {"0", "1", "20", "21", "22", "23", "24", "26"};
const char *const cl_20yr_prefix[] = {"0", "1", "20", "21", "22", "23", "24", "26"};
const char *const *const ci_10yr_tbl[8] = {};
const int ci_10yr_n[8] = {};
const char *const *const cl_20yr_tbl[8] = {};
const int cl_20yr_n[8] = {};

// Compares whole strings, case included, so "A" does not match "A1". No list holds an empty
// string, so an empty type gives -1. The array size is deduced, so a longer list needs no change
// here.
template <size_t N> int find_type(const char *const (&list)[N], std::string_view t)
{
    for (size_t i = 0; i < N; i++)
        if (t == list[i]) return (int)i;
    return -1;
}

// The null test must come first, because a string_view cannot be built from a null pointer. Pool
// numbers are compared as text, so the leading zero of "073224" counts.
template <size_t N> bool in_list(const char *const (&list)[N], const char *pn)
{
    return pn && find_type(list, pn) >= 0;
}

// Row k of tbl holds the pools of prefix[k] and n[k] their count, so the three arrays must be
// changed together. No prefix in use begins another one, so at most one row is searched for a
// pool. A number starting with "25" or "3" fits no prefix and is not found.
bool in_prefixed(const char *const (&prefix)[8], const char *const *const (&tbl)[8], const int (&n)[8],
                 const char *pn)
{
    if (!pn) return false;
    for (int k = 0; k < 8; k++) {
        if (strncmp(pn, prefix[k], strlen(prefix[k])) != 0) continue;
        for (int i = 0; i < n[k]; i++)
            if (strcmp(pn, tbl[k][i]) == 0) return true;
    }
    return false;
}

// Reverse of pool_type_index: it turns a stored position back into the type's text. A position
// outside the list gives "", which equals no type in the rules, so they end in their last branch.
// For FHLMC, 7 gives "07" and 103 gives "G8", the fourth entry of the tail.
const char *type_at(int agency, int idx)
{
    static const char *const two_digit[100] = {
#define R(d) #d "0", #d "1", #d "2", #d "3", #d "4", #d "5", #d "6", #d "7", #d "8", #d "9"
        R(0), R(1), R(2), R(3), R(4), R(5), R(6), R(7), R(8), R(9)
#undef R
    };
    if (idx < 0) return "";
    switch (agency) {
    case AG_FNMA: return idx < (int)(sizeof fnma_types / sizeof *fnma_types) ? fnma_types[idx] : "";
    case AG_GNMA: case AG_GNM2: return idx < (int)(sizeof gnma_types / sizeof *gnma_types) ? gnma_types[idx] : "";
    case AG_FHLMC:
        if (idx < 100) return two_digit[idx];
        return idx < 126 ? fhlmc_types_tail[idx - 100] : "";
    default: return "";
    }
}

bool is_one_of(std::string_view t, std::initializer_list<const char *> list)
{
    for (const char *s : list)
        if (t == s) return true;
    return false;
}

/* One convention applied to a block: term snapping and its status. */
struct Conv {
    MB *mb;
    // 0 when a rule settled the term, 1 when deflt chose it for want of a rule, -1 when the
    // reported term was too far from the standard one or nothing matched.
    int status = 0;

    // The term lives in the calculator block, not here, so each step reads what the step before it
    // wrote. A rule that needs the reported term must read it before it snaps.
    int term() const { return mb->mb_orig_term; }
    void set_term(int t) { mb->mb_orig_term = (int16_t)t; }

    // The term becomes t even when the status is -1; the window decides the status alone. With
    // snap(360, 120) a reported term of 241 to 366 gives 0, while 240 or 367 gives -1. A balloon
    // month already in the block forces 0, so calling balloon before or after snap can change the
    // answer.
    void snap(int t, int w)
    {
        const int old = term();
        set_term(t);
        status = (t - w < old && old < t + 7) || mb->mb_balloon_age != 0 ? 0 : -1;
    }
    // Rounds with two months of slack above each standard term: 122 becomes 120, but 123 becomes
    // 180. From 363 on the result is 480. Unlike snap, it does not question the reported term.
    void bucket()
    {
        const int t = term();
        set_term(t < 123 ? 120 : t < 183 ? 180 : t < 243 ? 240 : t < 303 ? 300 : t < 363 ? 360 : 480);
        status = 0;
    }
    // As bucket, but without the 300 step: a term of 250 becomes 360 here and 300 there.
    void bucket2()
    {
        const int t = term();
        set_term(t < 123 ? 120 : t < 183 ? 180 : t < 243 ? 240 : t < 363 ? 360 : 480);
        status = 0;
    }
    // For types without a rule of their own. The slack is one month: 181 becomes 180 and 182
    // becomes 240; 361 becomes 360 and 362 becomes 480. Status 1 tells the caller that the term is
    // a general guess.
    void deflt()
    {
        const int t = term();
        set_term(t < 182 ? 180 : t < 242 ? 240 : t > 361 ? 480 : 360);
        status = 1;
    }
    void fixed(int t)
    {
        set_term(t);
        status = 0;
    }
    // Leaves term and status alone, so a term rule has to follow each call.
    void plan(int kind, double rate, int period, double start)
    {
        mb->mb_gpm_type = (unsigned char)kind;
        mb->mb_gpm_rate = rate;
        mb->mb_gpm_nper = (int16_t)period;
        mb->mb_gpm_coupon = start;
    }
    // A month other than 0 has two later effects: snap then answers 0 whatever the reported term,
    // and final_check leaves the term as it is.
    void balloon(int b) { mb->mb_balloon_age = (int16_t)b; }
};

// Writes to the connection, not to the calculator block. No rule sets these fields back, so for a
// type that does not call this they keep what the connection held before.
void set_daycounts(MPL *m)
{
    /* ACTUAL360 */
    m->mpl_daycount = 1;
    m->mpl_serv_daycount = 1;
}

// The branches are tried in order and the first match ends the search. Besides the block, some
// types change the connection's day counts. Helpers that derive a balloon month from the reported
// term do so before snapping, since snapping overwrites that term.
void fnma_rule(MPL *m, Conv &c, std::string_view t, int idx)
{
    const double cpn = c.mb->mb_net_coupon;
    const char *pn = m->mpl_poolid;
    // The split lies at 362: 361 snaps to 360 and 362 to 480, both with status 0.
    auto as_a3 = [&] { c.term() < 362 ? c.snap(360, 120) : c.snap(480, 120); };
    // The balloon month is the original WAM if that is 1 to 599, else the reported term. With no
    // WAM and a term of 120, the balloon is 120 and the term 360; the status is 0 only because the
    // balloon was set first, as 120 is outside the window.
    auto as_mx = [&] {
        c.balloon(m->mpl_origwam >= 1 && m->mpl_origwam <= 599 ? m->mpl_origwam : c.term());
        c.snap(360, 120);
    };
    // Rounds the reported term up to a standard balloon month: 100 gives 120. Above 240 the
    // balloon falls back to 180, so a pool reported at 360 gets balloon 180 and term 360.
    auto as_yx = [&] {
        const int tm = c.term();
        c.balloon(tm < 85 ? 84 : tm <= 120 ? 120 : tm <= 180 ? 180 : tm <= 240 ? 240 : 180);
        c.snap(360, 120);
    };
    // The balloon month is the reported term, unrounded but at least 84: 117 stays 117 and 60
    // becomes 84. The pool lists then choose the term; a null pool number is in neither list and
    // gets 360.
    auto as_my = [&] {
        c.balloon(c.term() < 85 ? 84 : c.term());
        if (in_list(my_25yr, pn))
            c.snap(300, 120);
        else if (in_list(hy_15yr, pn))
            c.snap(180, 60);
        else
            c.snap(360, 120);
    };
    auto plan_term = [&] { c.fixed(c.term() > 180 ? 360 : 180); };

    // Position 139 (CK) is the last with a rule. The types from CZ on take the default, even
    // though the type list names them.
    if (idx < 0 || idx >= 140) return c.deflt();
    if (is_one_of(t, {"A1", "AM", "AS", "GL", "PA", "W2", "WC", "WD", "WE", "WG", "GN", "GW", "GR"}))
        c.snap(360, 120);
    else if (is_one_of(t, {"A3", "AX", "VL", "AU", "W1", "W3", "W5", "W7", "WA", "WF", "WH", "WJ", "WK", "WN",
                           "WP", "WQ", "WS", "WT", "WU", "WX", "AG", "GA"}))
        as_a3();
    else if (is_one_of(t, {"CA", "ML", "RE", "RL", "DL", "FL", "JL", "PL", "BL", "ZL", "ZX", "KL", "GO", "KI",
                           "OI", "TK", "TT", "ZG", "TQ", "2M", "2L", "OL", "K2", "2Y", "K0", "9L", "NQ", "NP",
                           "NO", "CK"}))
        c.bucket();
    else if (t == "JM")
        c.bucket2();
    else if (is_one_of(t, {"C3", "C4", "C5"})) {
        // The digit of the type is both the yearly step and the distance of the starting rate
        // below the net coupon: C4 with a coupon of 8.0 gets rate 4 and start 4.0.
        const int r = t[1] - '0';
        c.plan(3, r, 12, cpn - r);
        plan_term();
    } else if (t == "C7") {
        c.plan(3, 7.5, 12, cpn - 4);
        plan_term();
    } else if (is_one_of(t, {"GC", "GG", "EL"})) {
        // Hands the block's own starting coupon back, so it stays as the caller left it; pool_info
        // does not clear that field when it clears the rest of the plan.
        c.plan(1, 7.5, 60, c.mb->mb_gpm_coupon);
        // Above 240 the term is 360 without question. At or below it the term becomes 240, but a
        // reported term of 180 or less gets status -1.
        c.term() > 240 ? c.fixed(360) : c.snap(240, 60);
    } else if (t == "CI")
        in_prefixed(ci_10yr_prefix, ci_10yr_tbl, ci_10yr_n, pn) ? c.snap(120, 60) : c.snap(180, 60);
    else if (t == "CL")
        in_prefixed(cl_20yr_prefix, cl_20yr_tbl, cl_20yr_n, pn) ? c.snap(240, 60) : c.snap(360, 120);
    else if (is_one_of(t, {"CS", "MS"}))
        c.snap(84, 60);
    else if (t == "MA")
        c.snap(480, 120);
    else if (is_one_of(t, {"MI", "JI", "PI", "BI", "DI", "RI", "2I", "GQ", "GM", "K1", "K3", "YH"}))
        c.snap(180, 60);
    else if (is_one_of(t, {"CT", "MT"}))
        c.snap(240, 60);
    else if (is_one_of(t, {"CN", "MN"}))
        c.snap(120, 60);
    else if (t == "2S")
        c.snap(96, 60);
    else if (t == "TJ")
        c.snap(60, 60);
    else if (t == "MX")
        as_mx();
    else if (is_one_of(t, {"CX", "CY", "DX", "MB", "2X"})) {
        c.balloon(84);
        c.fixed(360);
    } else if (t == "RX") {
        // Has to come before the snap, which replaces the term tested here with 360.
        c.balloon(c.term() <= 60 ? 60 : 84);
        c.snap(360, 120);
    } else if (is_one_of(t, {"YX", "YY", "YB"}))
        as_yx();
    else if (t == "MY")
        as_my();
    else if (is_one_of(t, {"HY", "QY"})) {
        set_daycounts(m);
        as_my();
    } else if (t == "HL") {
        c.snap(360, 120);
        set_daycounts(m);
    } else if (t == "HX") {
        set_daycounts(m);
        // A reported term of 0 leaves the balloon month at 0, so snap falls back to its window and
        // answers -1.
        c.balloon(c.term() < 84 ? c.term() : 84);
        c.snap(360, 120);
    } else if (is_one_of(t, {"HT", "QT"})) {
        c.snap(240, 60);
        set_daycounts(m);
    } else if (is_one_of(t, {"QI", "HI"})) {
        c.snap(180, 60);
        set_daycounts(m);
    } else if (t == "QN") {
        c.snap(120, 60);
        set_daycounts(m);
    } else if (t == "H2") {
        set_daycounts(m);
        as_mx();
    } else if (is_one_of(t, {"XY", "XX"})) {
        set_daycounts(m);
        as_yx();
    } else if (is_one_of(t, {"HN", "HS", "XN"})) {
        set_daycounts(m);
        // The reported term is accepted as it stands; final_check may still round it.
        c.status = 0;
    } else if (t == "X2") {
        set_daycounts(m);
        c.bucket2();
    } else if (is_one_of(t, {"HA", "HR"})) {
        set_daycounts(m);
        as_a3();
    } else if (t == "MD")
        c.status = 0;
    else
        c.deflt();
}

// Here the first two characters of the pool number decide, not the pool type. Each pair maps to an
// outcome, which the second switch applies. An unlisted letter, lower case included, leaves the
// term alone and gives -1.
void fhlmc_letter_rule(Conv &c, char l, char ch)
{
    // strchr also finds the terminating zero, so without the test of ch a pool number of one
    // letter would match every set.
    auto in = [&](const char *set) { return ch && strchr(set, ch) != nullptr; };
    enum { T360, T180, T240, B60, B84, UNKNOWN, SAME, SHORT };
    int r;
    switch (l) {
    case 'A': r = T360; break;
    case 'B': r = in("0145") ? T180 : T360; break;
    case 'C': case 'D': r = ch == '9' ? T240 : T360; break;
    case 'E': case 'J': r = SHORT; break;
    case 'F': r = in("167") ? T180 : ch == '0' ? T360 : in("89") ? T240 : UNKNOWN; break;
    case 'G':
        r = in("028") ? T360 : in("19") ? T180 : ch == '3' ? T240 : ch == '4' ? B84 : ch == '5' ? B60 : UNKNOWN;
        break;
    case 'L': r = in("579") ? B60 : in("68") ? B84 : UNKNOWN; break;
    case 'M': r = in("019") ? B60 : ch == '8' ? B84 : T180; break;
    case 'N': r = ch == '1' ? T180 : in("89") ? B84 : T360; break;
    case 'O': r = in("36") ? T180 : in("25") ? T360 : SAME; break;
    case 'P': r = in("025") ? T360 : in("136") ? T180 : UNKNOWN; break;
    case 'S': r = in("0167") ? T360 : in("2389") ? T180 : UNKNOWN; break;
    case 'T': case 'U': r = ch == '1' ? T180 : ch == '3' ? T360 : SAME; break;
    default: r = UNKNOWN;
    }
    switch (r) {
    case T360: c.snap(360, 120); break;
    case T180: c.snap(180, 60); break;
    case T240: c.snap(240, 60); break;
    // Splits at 120 so that each side fits its window: 120 snaps to 120 and 121 to 180, both with
    // status 0.
    case SHORT: c.term() > 120 ? c.snap(180, 60) : c.snap(120, 60); break;
    case B60: c.balloon(60); c.fixed(360); break;
    case B84: c.balloon(84); c.fixed(360); break;
    case SAME: c.status = 0; break;
    default: c.status = -1;
    }
}

// The pool number comes before the type. One that starts with a non-digit goes to the letter rule,
// even for an ARM; then ARM access is tested, and only then the type. An empty or null number
// gives -1 with the term unchanged.
void fhlmc_rule(MPL *m, Conv &c, std::string_view t)
{
    const char *pn = m->mpl_poolid ? m->mpl_poolid : "";
    const double cpn = c.mb->mb_net_coupon;
    if (!isdigit((unsigned char)pn[0])) {
        if (!pn[0]) {
            c.status = -1;
            return;
        }
        return fhlmc_letter_rule(c, pn[0], pn[1]);
    }
    if (m->mpl_arm_access != 0) {
        if (is_one_of(t, {"34", "42"}) && c.term() <= 360) {
            // The old term is saved because the status is judged after the term is overwritten:
            // 241 to 360 gives 0, and 240 gives -1 unless a balloon month is set.
            const int old = c.term();
            c.set_term(360);
            c.status = 360 - old < 120 || c.mb->mb_balloon_age != 0 ? 0 : -1;
        } else if (is_one_of(t, {"34", "42"}))
            c.snap(480, 120);
        else
            c.snap(360, 120);
        return;
    }
    // Base 10 keeps a leading zero from being read as octal. Reading stops at the first non-digit.
    // The value matters to types 85 and 88, whose terms depend on ranges of pool numbers.
    const long num = strtol(pn, nullptr, 10);
    auto to_term = [&] { c.fixed(c.term() > 180 ? 360 : 180); };
    if (is_one_of(t, {"14", "15", "16", "17", "18", "23", "25", "26", "27", "28", "29", "30", "31", "33", "36",
                      "39", "42", "43", "45", "46", "48", "53", "54", "55", "56", "57", "58", "59", "68", "75",
                      "78", "80", "86", "90", "97", "7B"}))
        c.snap(360, 120);
    else if (is_one_of(t, {"20", "21", "32", "38", "44", "47", "50", "82", "92", "G8"}))
        c.snap(180, 60);
    else if (t == "22") {
        c.balloon(180);
        c.fixed(360);
    } else if (t == "24") {
        // The balloon month is set after the snap, so the window still decides the status: a
        // reported term of 60 gives -1 here, where the opposite order would give 0.
        c.snap(180, 60);
        c.balloon(60);
    } else if (t == "34")
        c.snap(480, 120);
    else if (t == "49") {
        c.balloon(120);
        c.fixed(360);
    } else if (t == "73") {
        c.plan(2, 7.5, 12, cpn - 4);
        to_term();
    } else if (t == "85") {
        // Numbers up to 855999 get 180 months and 856000 to 857999 get 360. From 858000 on the
        // reported term chooses between the two.
        if (num < 856000)
            c.fixed(180);
        else if (num < 858000)
            c.fixed(360);
        else
            to_term();
    } else if (t == "88") {
        // Three pairs of bands, each 1000 numbers of 360 months followed by 1000 of 180. For
        // 882500 the first pass fails both tests (880999 and 881999), and the second finds it
        // within 882999, so the term is 360. Past 885999 the reported term decides.
        for (long k = 0; k <= 4000; k += 2000) {
            if (num <= 880999 + k) return c.fixed(360);
            if (num <= 881999 + k) return c.fixed(180);
        }
        to_term();
    } else if (t == "89") {
        c.snap(360, 120);
        c.balloon(60);
    } else if (t == "95") {
        c.balloon(84);
        c.fixed(360);
    } else
        c.deflt();
}

// The first row whose bound exceeds the coupon wins, so the rows must stay in ascending order.
// Bounds lie just under the coupon steps, which puts 8.75 in the next band despite small rounding
// errors: 8.5 gives 3.5 and 8.75 gives 3.25. A coupon of 5.999 or less passes the first test and
// also gets 3.5.
double mh_spread(double c)
{
    if (c > 5.999 && c < 7.999) return 2.0;
    static const struct {
        double below, spread;
    } rows[] = {{8.749, 3.5},  {8.999, 3.25},  {9.249, 2.5},  {9.499, 2.75},  {9.749, 2.5},
                {11.749, 3.25}, {12.749, 2.75}, {13.749, 3.25}, {14.249, 2.75}, {14.749, 3.25},
                {15.749, 2.75}, {16.751, 3.25}};
    for (const auto &r : rows)
        if (c < r.below) return r.spread;
    return 2.75;
}

// Serves both GNMA agencies. It can replace values pool_info has just set, such as the spread for
// MH, so it must run after those defaults.
void gnma_rule(Conv &c, std::string_view t, int idx)
{
    MB *mb = c.mb;
    const double cpn = mb->mb_net_coupon;
    if (idx < 0 || idx >= 28) {
        c.status = -1;
        return;
    }
    if (is_one_of(t, {"AR", "AQ", "AP", "AW", "AZ"})) {
        // These defaults are written whatever the ARM access flag, over the zeros of pool_info or
        // the values a reader stored. The first reset months are not touched. The life cap follows
        // the coupon: 6.5 gives 11.5.
        mb->mb_arm_margin = 1.5;
        mb->mb_arm_reset_freq = 12;
        mb->mb_pay_reset_freq = 12;
        mb->mb_arm_per_cap = 1.0;
        mb->mb_pay_cap_pct = 0.0;
        mb->mb_arm_life_cap = cpn + 5.0;
        mb->mb_arm_life_floor = 0.0;
        mb->mb_bal_cap_pct = 0.0;
        c.snap(360, 120);
    } else if (is_one_of(t, {"BD", "CS", "SN", "GN", "SP", "SR", "SW"}))
        c.snap(360, 120);
    else if (t == "CL") {
        const int tm = c.term();
        // Rounds up to a whole year as far as 60 months, so 13 becomes 24; a longer term is kept.
        c.fixed(tm <= 12 ? 12 : tm <= 24 ? 24 : tm <= 36 ? 36 : tm <= 48 ? 48 : tm <= 60 ? 60 : tm);
    } else if (is_one_of(t, {"GD", "GA"})) {
        c.plan(3, 4, 12, cpn - 4);
        c.snap(180, 60);
    } else if (is_one_of(t, {"GP", "GR", "GW"})) {
        c.plan(1, 7.5, 60, mb->mb_gpm_coupon);
        c.snap(360, 120);
    } else if (t == "MH") {
        const int tm = c.term();
        c.fixed(tm <= 180 ? 180 : tm <= 240 ? 240 : 360);
        mb->mb_serv_fee = mh_spread(cpn);
    } else if (is_one_of(t, {"PL", "PN", "RX"})) {
        // Terms up to 500 are accepted as reported. Longer ones become 500, with status 0 as far
        // as 506.
        if (c.term() >= 501)
            c.snap(500, 120);
        else
            c.status = 0;
    } else if (t == "SF") {
        const int tm = c.term();
        c.fixed(tm <= 180 ? 180 : tm > 240 ? 360 : 240);
    } else if (is_one_of(t, {"JP", "FR", "FW"}))
        c.snap(180, 60);
    else
        c.status = -1; /* LM LS */
}

/* The term from the reported WAM and age, rounded to a standard term;
** the status stays. */
void final_check(MPL *m, Conv &c)
{
    // The original WAM and age stand in only in the issue month, and only when the current WAM is
    // outside 1 to 480.
    const bool at_issue = m->mpl_asof_mon == m->mpl_issue_mo && (m->mpl_curwam < 1 || m->mpl_curwam > 480);
    const int rpt = at_issue ? m->mpl_origwam : m->mpl_curwam;
    const long wam = at_issue ? rpt : rpt + m->mpl_issue_mo - m->mpl_asof_mon;
    const int age = at_issue ? m->mpl_origwala : m->mpl_curwala;
    if (rpt < 1 || rpt > 480 || wam < 1 || wam > 480) return;
    // An age of 0 is accepted for FNMA and FHLMC alone; for the GNMA agencies it ends the check
    // and the rule's term stays.
    if ((age < 1 || age > 480) && !(age == 0 && (m->mpl_agency == AG_FNMA || m->mpl_agency == AG_FHLMC))) return;
    // With a balloon the term is the amortization term the rule chose, which must not be rounded
    // again.
    if (c.mb->mb_balloon_age != 0) return;
    // The sum can raise the term but not lower it. An original WAM of 357 with age 5 makes 362,
    // which the next step brings back to 360.
    if (wam + age > c.term()) c.set_term((int)(wam + age));
    const int t = c.term();
    // The slack is three months, one more than in bucket: 363 becomes 360 and 364 becomes 480.
    // This runs even if the term was not raised, so 500 becomes 480 and anything under 124 becomes
    // 120.
    c.set_term(t < 124 ? 120 : t < 184 ? 180 : t < 244 ? 240 : t < 304 ? 300 : t < 364 ? 360 : 480);
}

} // namespace

// Gives the position that the readers store and the rules test, or -1 for a null or unknown type
// or another agency.
int pool_type_index(int agency, const char *type)
{
    if (!type) return -1;
    switch (agency) {
    case AG_FNMA: return find_type(fnma_types, type);
    case AG_GNMA: case AG_GNM2: return find_type(gnma_types, type);
    case AG_FHLMC:
        // Two-digit types are computed, not searched: "07" is 7. The tests stop at the first
        // failure, so a shorter string is not read past its end. Lettered types follow from 100,
        // so "5A" is 100.
        if (isdigit((unsigned char)type[0]) && isdigit((unsigned char)type[1]) && !type[2])
            return (type[0] - '0') * 10 + (type[1] - '0');
        {
            const int i = find_type(fhlmc_types_tail, type);
            return i < 0 ? -1 : 100 + i;
        }
    default: return -1;
    }
}

// Works from the type's text, not its stored position. An unknown type or agency gives 0, the same
// answer as for a fixed-rate type.
int pool_is_arm_type(int agency, const char *type)
{
    if (!type) return 0;
    switch (agency) {
    case AG_FNMA: return find_type(fnma_arm_types, type) >= 0;
    case AG_GNMA: case AG_GNM2: return find_type(gnma_arm_types, type) >= 0;
    case AG_FHLMC: return find_type(fhlmc_arm_types, type) >= 0;
    default: return 0;
    }
}

// Clears the old terms, sets the agency defaults, applies the agency's type rule and lets
// final_check adjust the term. The block must already hold the reported term and net coupon, since
// the rules read them. An FNMA CL pool reported at 355 gets delay 54, spread 2.5, term 360 and
// status 0.
int pool_info(MPL *m, MB *mb)
{
    mb->mb_gpm_type = 0;
    mb->mb_gpm_rate = 0.0;
    mb->mb_gpm_nper = 0;
    mb->mb_balloon_age = 0;
    // A pool read with ARM access keeps the values its reader stored; for others, leftovers of an
    // earlier pool must not survive.
    if (m->mpl_arm_access == 0) {
        mb->mb_arm_margin = 0.0;
        mb->mb_arm_reset_freq = mb->mb_arm_first_reset = 0;
        mb->mb_pay_reset_freq = mb->mb_first_pay_reset = 0;
        mb->mb_arm_per_cap = mb->mb_pay_cap_pct = mb->mb_arm_per_floor = 0.0;
        mb->mb_arm_life_cap = mb->mb_arm_life_floor = mb->mb_bal_cap_pct = 0.0;
    }
    static const struct {
        int agency, delay;
        double spread;
    } agencies[] = {{AG_FNMA, 54, 2.5}, {AG_FHLMC, 75, 2.5}, {AG_GNMA, 45, 0.5}, {AG_GNM2, 50, 1.5}};
    bool known = false;
    for (const auto &a : agencies)
        if (a.agency == m->mpl_agency) {
            mb->mb_delay_days = (int16_t)a.delay;
            mb->mb_serv_fee = a.spread;
            known = true;
        }
    // Plan and balloon are already cleared at this point, but delay, spread and term still hold
    // what the caller passed in.
    if (!known) return -1;

    Conv c{mb};
    const int idx = m->mpl_pooltype_idx;
    const std::string_view t = type_at(m->mpl_agency, idx);
    switch (m->mpl_agency) {
    case AG_FNMA:
        fnma_rule(m, c, t, idx);
        if (m->mpl_arm_access != 0 && m->mpl_source == 1) mb->mb_bal_cap_pct = 0.0;
        break;
    case AG_FHLMC: fhlmc_rule(m, c, t); break;
    default: gnma_rule(c, t, idx); break;
    }
    // May change the term after the status was decided, so the answer describes the rule's choice
    // and not the rounded result.
    final_check(m, c);
    return c.status;
}

// Fills ARM terms by type position, where 8888 marks a value not reported. Positions outside 35 to
// 104 get just the rounding method and the convertible flag. The answer is 0 in every case.
int pool_info_arm_fhl(MPL_ARM *a, MPL *m)
{
    a->mplarm_roundingmeth = 1;
    if (a->mplarm_convertable == 8888) a->mplarm_convertable = 0;
    const int t = m->mpl_pooltype_idx;
    if (t < 35 || t > 104) return 0;
    const char *pn = m->mpl_poolid ? m->mpl_poolid : "";
    // The third character of the pool number divides a type into sub-series: "605123" gives 5,
    // which for type 60 turns the rounding method to 0. A short number or a non-digit counts as 0,
    // that is, as the low sub-series.
    const int d = strlen(pn) >= 3 && isdigit((unsigned char)pn[2]) ? pn[2] - '0' : 0;
    auto index_if_unset = [&](int i) {
        if (a->mplarm_index == 8888) a->mplarm_index = i;
    };
    auto as35 = [&] {
        a->mplarm_resetper = 12;
        a->mplarm_paymresetper = 12;
        // A reset cap outside the open range 0 to 20 is taken as not usable and replaced by the
        // reset floor.
        if (a->mplarm_resetcap <= 0.0 || a->mplarm_resetcap >= 20.0) a->mplarm_resetcap = a->mplarm_resetflr;
        a->mplarm_negam = 0;
        index_if_unset(5);
    };
    auto as40 = [&] {
        as35();
        if (a->mplarm_convertable == 8888) a->mplarm_convertable = 1;
    };
    auto round0 = [&](bool when) {
        if (when) a->mplarm_roundingmeth = 0;
    };
    switch (t) {
    case 35: case 60: case 61: as35(); round0(t == 61 || (t == 60 && d >= 5)); break;
    case 37: case 64: as35(); round0(t == 64 && d >= 5); break;
    // 104 is the lettered type 0E, the fifth entry after the hundred two-digit types.
    case 39: case 42: case 77: case 79: case 104: index_if_unset(9); a->mplarm_negam = 0; round0(d >= 5); break;
    // Type 40 tests the low digits, unlike its neighbours, so a pool number too short to have a
    // third digit gets method 0 here.
    case 40: case 41: case 71: as40(); round0(t == 41 || (t == 40 && d <= 4)); break;
    case 63: case 72: as40(); round0(t == 63 && d >= 5); break;
    case 74: index_if_unset(9); a->mplarm_negam = 0; round0(d > 4); break;
    case 75: case 94: round0(d >= 5); break;
    case 76: index_if_unset(6); a->mplarm_negam = 0; round0(d >= 5); break;
    case 78:
        // Sets the same values as as35 but leaves the reset cap as reported.
        a->mplarm_resetper = 12;
        a->mplarm_paymresetper = 12;
        index_if_unset(5);
        a->mplarm_negam = 0;
        round0(d >= 5);
        break;
    case 84: case 97:
        round0(true);
        if (t == 97 && d <= 1) a->mplarm_resetper = a->mplarm_paymresetper = 6;
        break;
    case 86: index_if_unset(11); a->mplarm_negam = 0; round0(d >= 5); break;
    case 87:
        round0(true);
        if (d >= 5) a->mplarm_resetper = a->mplarm_paymresetper = 6;
        break;
    default: break;
    }
    return 0;
}

// Uses the first three characters and ignores the rest. A null, short or non-numeric zip gives a
// null pointer. XX and YY come back like state codes, so a caller must expect them.
const char *zipcode_to_state(const char *zip)
{
    if (!zip) return nullptr;
    for (int i = 0; i < 3; i++)
        if (!isdigit((unsigned char)zip[i])) return nullptr;
    const int p = (zip[0] - '0') * 100 + (zip[1] - '0') * 10 + (zip[2] - '0');
    // Each bound is inclusive and a range starts just after the previous one, so the rows must
    // stay ascending. "10001" gives 100, which is past 99 (XX) and within 149, hence NY.
    static const struct {
        int upper;
        const char *state;
    } state_list[] = {
        {3, "XX"},   {5, "NY"},   {9, "PR"},   {27, "MA"},  {29, "RI"},  {39, "NH"},  {49, "ME"},  {54, "VT"},
        {55, "MA"},  {59, "VT"},  {69, "CT"},  {89, "NJ"},  {98, "YY"},  {99, "XX"},  {149, "NY"}, {196, "PA"},
        {199, "DE"}, {200, "DC"}, {201, "XX"}, {205, "DC"}, {212, "MD"}, {213, "XX"}, {219, "MD"}, {246, "VA"},
        {268, "WV"}, {269, "XX"}, {289, "NC"}, {299, "SC"}, {319, "GA"}, {340, "FL"}, {341, "XX"}, {342, "FL"},
        {345, "XX"}, {347, "FL"}, {348, "XX"}, {349, "FL"}, {352, "AL"}, {353, "XX"}, {369, "AL"}, {385, "TN"},
        {397, "MS"}, {398, "XX"}, {399, "GA"}, {418, "KY"}, {419, "XX"}, {427, "KY"}, {429, "XX"}, {459, "OH"},
        {479, "IN"}, {499, "MI"}, {528, "IA"}, {529, "XX"}, {532, "WI"}, {533, "XX"}, {535, "WI"}, {536, "XX"},
        {549, "WI"}, {551, "MN"}, {552, "XX"}, {554, "MN"}, {555, "XX"}, {567, "MN"}, {569, "XX"}, {577, "SD"},
        {588, "ND"}, {589, "XX"}, {599, "MT"}, {606, "IL"}, {608, "XX"}, {620, "IL"}, {621, "XX"}, {629, "IL"},
        {631, "MO"}, {632, "XX"}, {641, "MO"}, {643, "XX"}, {658, "MO"}, {659, "XX"}, {662, "KS"}, {663, "XX"},
        {679, "KS"}, {681, "NE"}, {682, "XX"}, {693, "NE"}, {699, "XX"}, {701, "LA"}, {702, "XX"}, {708, "LA"},
        {709, "XX"}, {714, "LA"}, {715, "XX"}, {729, "AR"}, {731, "OK"}, {733, "TX"}, {741, "OK"}, {742, "XX"},
        {749, "OK"}, {799, "TX"}, {816, "CO"}, {819, "XX"}, {831, "WY"}, {838, "ID"}, {839, "XX"}, {847, "UT"},
        {849, "XX"}, {850, "AZ"}, {851, "XX"}, {853, "AZ"}, {854, "XX"}, {857, "AZ"}, {858, "XX"}, {860, "AZ"},
        {862, "XX"}, {865, "AZ"}, {869, "XX"}, {875, "NM"}, {876, "XX"}, {884, "NM"}, {885, "TX"}, {888, "XX"},
        {891, "NV"}, {892, "XX"}, {895, "NV"}, {896, "XX"}, {898, "NV"}, {899, "XX"}, {900, "CA"}, {901, "XX"},
        {908, "CA"}, {909, "XX"}, {928, "CA"}, {929, "XX"}, {961, "CA"}, {965, "YY"}, {966, "YY"}, {968, "HI"},
        {969, "GU"}, {979, "OR"}, {994, "WA"}, {999, "AK"}};
    // Adding or removing a row means changing this count too. The last bound must stay 999 so that
    // every three-digit prefix finds a row.
    static_assert(sizeof state_list / sizeof *state_list == 140);
    for (const auto &r : state_list)
        if (r.upper >= p) return r.state;
    return nullptr;
}
