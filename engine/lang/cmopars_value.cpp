/*
** The small readers every record parser uses besides the number readers:
** separators, keyword sets, words and delimited strings, the value-kind
** classifier, dates in their written forms with graded checks, and
** currency codes. Also the helpers the value and name readers share.
*/
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/reftab/cmocurrency.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmopayrule.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

// Reads small pieces of record text at the deal's shared parse cursor: most readers skip blanks,
// test what stands there and move the cursor past what they took. A reader starts where the one
// before it stopped, so the order of calls matters. The raise cm_errdie_with_syntax_at_msg moves
// the cursor too, so code that needs another position sets it again afterwards. Dates enter
// through pars_date_chk_errlevel, which tries eight digits first and then hands slash and
// month-name forms to their own readers. Some problems are raised only when the deal's error level
// reaches the level of the check.
const char *const im_list[] = {"SIMPLE", "COMPOUND", nullptr};
const char *const tf_list[] = {"FALSE", "TRUE", nullptr};
const char *const yes_no_list[] = {"NO", "YES", nullptr};
const char *const freq_list[] = {"M",       "B",         "Q",         "S",          "A",      "Y",
                                 "MONTHLY", "BIMONTHLY", "QUARTERLY", "SEMIANNUAL", "ANNUAL", "YEARLY",
                                 nullptr};
// Payments per year for the name at the same position in freq_list, so both arrays must change
// together: BIMONTHLY at position 7 gives 6. Each value has to divide 12, because pars_freq_mos
// turns it into months by division.
const int freq_vals[] = {12, 6, 4, 2, 1, 1, 12, 6, 4, 2, 1, 1};
const char *const nine_enders[] = {"99", "999", nullptr};
// Lengths of the nine_enders at the same positions; cm_pars_end_of_datelist compares that many
// characters.
const int nine_strlens[] = {2, 3};

/* ---- Shared helpers ---- */

std::string cmopars_fmt(const char *fmt, ...)
{
    // Formats twice: the first pass only measures, the second writes. The first pass uses up ap,
    // hence the copy in ap2. A format error gives a negative n and so an empty string.
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string s(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0) vsnprintf(s.data(), (size_t)n + 1, fmt, ap2);
    va_end(ap2);
    return s;
}

char *cmopars_asread_at(CMO *cmop, char *p)
{
    // Maps a place in the record buffer to the same offset in the as-read text. This needs both
    // texts to line up character by character. A pointer before the buffer or beyond its
    // terminator comes back unchanged; the terminator itself still maps.
    PARS_STATUS *ps = cmopars_ps(cmop);
    if (!ps->cmo_pars_asreadp || !ps->cmo_pars_recbuf || p < ps->cmo_pars_recbuf) return p;
    ptrdiff_t off = p - ps->cmo_pars_recbuf;
    if (off > (ptrdiff_t)strlen(ps->cmo_pars_recbuf)) return p;
    return ps->cmo_pars_asreadp + off;
}

int cmopars_is_recent_deal(CMO *cmop, int64_t cutoff)
{
    // The cutoff counts only for deals with a control number. The others are judged by settle date
    // against one of two fixed dates, and cutoff is ignored.
    if (cmop->cmo_cdi_ctrlno) return cmop->cmo_cdi_created_date >= cutoff;
    return cmop->cmo_deal_settle_date > (cmop->cmo_cdi_colon_line ? 20000430 : 19980430);
}

int cmopars_graded_errdie(CMO *cmop, int level, const char *msg)
{
    // Returns 1 only when the message was raised and the raise came back; 0 means the level was
    // too low or the check was not active.
    if (cmopars_errlevel(cmop) < level) return 0;
    CmoCheck check(cmop, level);
    if (!check.active()) return 0;
    cm_errdie(cmop, level, nullptr, msg, "", "");
    return 1;
}

void cmopars_graded_or_refused(CMO *cmop, int level, const char *msg)
{
    // Unlike cmopars_graded_errdie, a level above the deal's own does not pass silently here: the
    // message is raised as fatal instead.
    if (cmopars_errlevel(cmop) >= level) cmopars_graded_errdie(cmop, level, msg);
    else cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

/* ---- Tokens and separators ---- */

void pars_on_to_next_tkn(CMO *cmop)
{
    // Outside a blank or the record's end the skip takes at least one character, so a cursor on a
    // separator gets past it: at ",ABC X" it passes both the comma and ABC and stops on X.
    skip_past_end_of_tkn(cmop);
    cmopars_skip_space(cmop);
}

int pars_block_separator(CMO *cmop)
{
    // Blanks are skipped even when no separator follows and 0 is returned.
    char *p = cmopars_skip_space(cmop);
    if (*p == '+' || *p == ',' || *p == '&') {
        cmopars_cursor(cmop) = p + 1;
        return 1;
    }
    return 0;
}

int cm_pars_end_expr(CMO *cmop)
{
    char *p = cmopars_skip_space(cmop);
    if (*p == ',' || *p == ';') {
        cmopars_cursor(cmop) = p + 1;
        return 1;
    }
    if (strncmp(p, "XEND", 4) == 0) {
        cmopars_cursor(cmop) = p + 4;
        return 1;
    }
    return 0;
}

int cm_pars_end_of_datelist(CMO *cmop, int kind)
{
    // Only looks: neither blanks nor the end mark are consumed. An exclamation mark ends the list
    // whatever the kind; kind 0 looks for 99 and kind 1 for 999.
    const char *p = cmopars_cursor(cmop);
    if (*p == '!') return 1;
    if (kind < 0 || kind > 1) return 0;
    return strncmp(p, nine_enders[kind], (size_t)nine_strlens[kind]) == 0;
}

/* ---- Keywords ---- */

/* Modes of pars_ith_name_from_list2. */
enum { MATCH_PREFIX_TO_TKN_END = 1, MATCH_WORD = 2 };

int pars_imethod(CMO *cmop) { return pars_ith_name_from_list2(cmop, im_list, 0, 1, MATCH_PREFIX_TO_TKN_END, -1); }

int pars_true_false(CMO *cmop)
{
    // The position in tf_list serves as the truth value, so FALSE has to stay first. The same
    // holds for NO in yes_no_list.
    return pars_ith_name_from_list2(cmop, tf_list, 0, 1, MATCH_PREFIX_TO_TKN_END, -1);
}

int pars_yes_no(CMO *cmop) { return pars_ith_name_from_list2(cmop, yes_no_list, 0, 1, MATCH_WORD, -1); }

int pars_freq_mos(CMO *cmop, int as_months)
{
    // Q is found at position 2, which gives 4 payments a year, or 12 / 4 = 3 when months are asked
    // for.
    int i = pars_ith_name_from_list2(cmop, freq_list, 0, 1, MATCH_WORD, -1);
    if (i < 0) return -1;
    return as_months ? 12 / freq_vals[i] : freq_vals[i];
}

/* Hash slot of the environment that holds the agency names of MBS pools. */
enum { CMOENV_HASH_AGENCY_NAMES = 7, AGENCY_CODE_MTG = 10 };

namespace {

/* The last agency name found and its code. The table of agency names is
** made from a constant list when the environment is set up and never
** changed after, so a word equal to the last one found has the same code:
** the lines of a deal mostly name one agency, and the hash look-up is
** made once for them. Kept per thread, since threads parse at once. */
struct AgencyMemo {
    // Part of the key: a code belongs to the table it was found in, so a memo made with another
    // table is not used.
    const HASH_TABLE *table = nullptr;
    int len = 0;
    int code = -1;
    // Not terminated; len tells how much of it counts.
    char word[16] = {};
};
thread_local AgencyMemo agency_memo;

/* The memo's code when the word at p is its word, whole (a blank or the
** record's end after it), else -1; the cursor past the word on a hit. */
int agency_from_memo(CMO *cmop, char *p, const HASH_TABLE *tablep)
{
    const AgencyMemo &m = agency_memo;
    if (m.table != tablep || m.code < 0) return -1;
    /* Compared byte by byte: the record's end differs from every letter
    ** of the word, so nothing past it is read. */
    for (int i = 0; i < m.len; i++)
        if (p[i] != m.word[i]) return -1;
    // Without this test a longer word that merely begins with the remembered one would get its
    // code. All characters before it matched, so this read is at most the record's terminator.
    const char after = p[m.len];
    if (after != ' ' && after != '\0') return -1;
    cmopars_cursor(cmop) = p + m.len;
    return m.code;
}

void agency_to_memo(const char *p, const char *end, const HASH_TABLE *tablep, int code)
{
    const size_t n = (size_t)(end - p);
    AgencyMemo &m = agency_memo;
    // Refuses words that do not fit and words ended by anything but a blank or the record's end,
    // the same two ends agency_from_memo accepts. The old memo then stays as it was.
    if (n == 0 || n >= sizeof m.word || (*end != ' ' && *end != '\0')) return;
    memcpy(m.word, p, n);
    m.len = (int)n;
    m.code = code;
    m.table = tablep;
}

} // namespace

int pars_agency(CMO *cmop)
{
    // Tried in order: the fixed words MTG and USER, the memo, the hash table, and last the
    // whole-loan rule. The memo must come after the fixed words and before the look-up it saves.
    char *p = cmopars_skip_space(cmop);
    /* A printable first character other than a keyword's own cannot begin
    ** it: the two probes are made only where they could match. */
    const char first = *p;
    const bool printable = first > ' ' && first < 127;
    if (((!printable || first == 'M') && pars_maybe_len(cmop, "MTG")) ||
        ((!printable || first == 'U') && pars_maybe_len(cmop, "USER")))
        return AGENCY_CODE_MTG;
    CMOENV *envp = cm_cmoenvp(cmop);
    const HASH_TABLE *tablep =
        envp && envp->cmoenv_hashp ? envp->cmoenv_hashp->cmoenv_hash_slots[CMOENV_HASH_AGENCY_NAMES] : nullptr;
    if (tablep) {
        int code = agency_from_memo(cmop, p, tablep);
        if (code >= 0) return code;
        code = pars_name_from_hash(cmop, tablep, 0, -1);
        if (code >= 0) {
            /* A printable first character is where the look-up's word begins. */
            if (*p > ' ' && *p < 127) agency_to_memo(p, cmopars_cursor(cmop), tablep, code);
            return code;
        }
    }
    // In this category any other word is accepted: it is skipped and counts as AGENCY_CODE_MTG.
    if (cmop->cmo_category == CMO_CATEGORY_WL) {
        skip_past_end_of_tkn(cmop);
        return AGENCY_CODE_MTG;
    }
    cm_errdie_with_syntax_at_msg(cmop, p, "Not a valid keyword");
    // The raise left the cursor behind the bad word; callers that get -1 find it back at the
    // word's start.
    cmopars_cursor(cmop) = p;
    return -1;
}

/* ---- Words and strings ---- */

int cm_pars_word(CMO *cmop, char *buffer, int max_length, int report)
{
    char *p = cmopars_skip_space(cmop);
    int len = cm_scan_word(cmop);
    // The buffer must have room for max_length + 1 characters. A word that is too long leaves its
    // first max_length characters there, terminated, and the answer is -1 whether or not report
    // asks for a raise.
    if (len > max_length) {
        if (buffer) {
            memcpy(buffer, p, (size_t)(max_length > 0 ? max_length : 0));
            buffer[max_length > 0 ? max_length : 0] = '\0';
        }
        if (report) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, " Exceeded maximum allowed word length ", "", "");
        return -1;
    }
    if (buffer) {
        memcpy(buffer, p, (size_t)len);
        buffer[len] = '\0';
    }
    cmopars_cursor(cmop) = p + len;
    return len;
}

/* Longest text pars_string2 takes between its delimiters. */
enum { PARS_STRING_MAX = 500 };

char *pars_string2(CMO *cmop, int delimiter)
{
    pars_exact_char(cmop, delimiter);
    char *p = cmopars_cursor(cmop);
    // With no closing delimiter the text runs to the record's end, and the second pars_exact_char
    // then has to deal with its absence.
    const char *end = strchr(p, delimiter);
    size_t len = end ? (size_t)(end - p) : strlen(p);
    if (len > PARS_STRING_MAX) {
        std::string cut(p, PARS_STRING_MAX);
        cmopars_cursor(cmop) = p + len;
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt(" %s \"%s...\" identifier is too long (max length=%d)", "", cut.c_str(),
                              (int)PARS_STRING_MAX)
                      .c_str(),
                  "", "");
        len = PARS_STRING_MAX;
    }
    std::string text(p, len);
    // Moves by the full length, not by the cut one, so that the closing delimiter is next even
    // after text over 500 characters was shortened.
    cmopars_cursor(cmop) = p + (end ? (size_t)(end - p) : strlen(p));
    pars_exact_char(cmop, delimiter);
    // text ends with this call, so the caller gets a copy allocated through the deal's cmo_sys.
    return norvasys_cpymalloc(text.c_str(), &cmop->cmo_sys, nullptr);
}

char *pars_maybe_string(CMO *cmop)
{
    char *p = cmopars_skip_space(cmop);
    // nullptr means that no quote was there; an empty quoted string still gives a copy of an empty
    // text.
    if (*p != '"') return nullptr;
    return pars_string2(cmop, '"');
}

char *pars_cpymalloc_str(CMO *cmop)
{
    // The rest of the record is copied, from the as-read text where there is one. The cursor stays
    // at its first character.
    pars_maybe_char(cmop, ':');
    char *p = cmopars_skip_space(cmop);
    return norvasys_cpymalloc(cmopars_asread_at(cmop, p), &cmop->cmo_sys, nullptr);
}

/* ---- Value kinds ---- */

int pars_typint(CMO *cmop, int consume)
{
    char *entry = cmopars_cursor(cmop);
    char *p = entry;
    while (cmopars_is_space((unsigned char)*p)) p++;
    int64_t n = 0;
    while (isdigit((unsigned char)*p)) {
        // Stops adding digits before the 64-bit value could overflow, while p still passes them
        // all. The clamp to 2147483647 below then makes the result fit an int.
        if (n < 1000000000000LL) n = n * 10 + (*p - '0');
        p++;
    }
    const char c = *p;
    const bool at_start = p == entry;
    const int value = n > 2147483647 ? 2147483647 : (int)n;

    auto number_or_date = [&]() -> int {
        // 20240115 is a date, while 360 is too small to be one and is returned as itself. For a
        // date the cursor moves only when consume is set; for a plain integer it always moves.
        if (n > 32000 && valid_yyyymmdd(n)) {
            if (consume) cmopars_cursor(cmop) = p;
            return PARS_TYP_DATE;
        }
        cmopars_cursor(cmop) = p;
        return value;
    };
    auto not_a_value = [&]() -> int {
        cm_errdie_with_syntax_at_msg(cmop, p, "Expecting an integer, date, double, or expr");
        return 0;
    };

    if (c == '\0' || strchr("\t !%),;", c)) return at_start ? not_a_value() : number_or_date();
    if (c == '(' || c == '+') return at_start ? PARS_TYP_EXPR : number_or_date();
    // A month name behind the dash makes it a date, as in 15-JAN-2024, and the cursor stays put.
    // Otherwise the dash is left for the caller: 5-3 answers 5 with the cursor on the dash.
    if (c == '-') {
        for (int m = 1; m <= 12; m++)
            if (strncmp(p + 1, cap_mons[m], 3) == 0) return PARS_TYP_DATE;
        cmopars_cursor(cmop) = p;
        return value;
    }
    if (c == '.') {
        // Even when consuming, the cursor stops on the point, with only the whole digits passed.
        if (consume) cmopars_cursor(cmop) = p;
        return PARS_TYP_DOUBLE;
    }
    if (c == '/') return PARS_TYP_DATE;
    return not_a_value();
}

/* ---- Dates ---- */

namespace {

const char kDateMsg[] = "Expecting a date value";
const char kDatePrefix[] = "Expecting a date value: ";

/* "Expecting a date value" at pos, when the check level allows. */
void date_errdie(CMO *cmop, char *pos, int check_level)
{
    // Below the check level nothing is raised and the caller simply goes on, so it must settle
    // cursor and result itself.
    if (check_level <= cmopars_errlevel(cmop)) cm_errdie_with_syntax_at_msg(cmop, pos, kDateMsg);
}

/* A message of the month-year reader at its check level, when allowed. */
int64_t mon_yy_errdie(CMO *cmop, int check_level, const std::string &msg)
{
    // The answer is -1 with or without a raise; pars_date_chk_errlevel turns it into 0 with the
    // cursor put back.
    if (check_level <= cmopars_errlevel(cmop)) {
        CmoCheck check(cmop, check_level);
        cm_errdie(cmop, check_level, nullptr, msg.c_str(), "", "");
    }
    return -1;
}

// The second character is read only if the first is a digit, so a record that ends early is not
// read past its terminator.
bool two_digits(const char *p) { return isdigit((unsigned char)p[0]) && isdigit((unsigned char)p[1]); }

/* The eight-digit form YYYYMMDD at p; 0 when it does not fit. */
int64_t eight_digit_date(const char *p)
{
    if (!(strncmp(p, "19", 2) == 0 || strncmp(p, "20", 2) == 0 || strncmp(p, "21", 2) == 0)) return 0;
    if (!two_digits(p + 2) || !two_digits(p + 4) || !two_digits(p + 6)) return 0;
    int month = (p[4] - '0') * 10 + (p[5] - '0');
    int day = (p[6] - '0') * 10 + (p[7] - '0');
    // 20241301 fails here on month 13 and gives 0; the general reader then takes the same digits
    // as a plain number and checks it as a date.
    if (month < 1 || month > 12 || p[6] > '3' || day < 1 || day > 31) return 0;
    int64_t date = 0;
    for (int i = 0; i < 8; i++) date = date * 10 + (p[i] - '0');
    return date;
}

/* The slash forms m/d/y, y/m/d and m/y at start; 0 and the cursor back at
** start when the parts are out of range. */
int64_t slash_date(CMO *cmop, char *start)
{
    cmopars_cursor(cmop) = start;
    int64_t part[3] = {0, 0, 0};
    int nparts = 0;
    do {
        part[nparts++] = pars_longint(cmop);
    } while (nparts < 3 && pars_maybe_char(cmop, '/'));
    int64_t y, m, d;
    // A first part above 99 must be a year: 2024/1/15 is y/m/d, 1/15/2024 is m/d/y, and 6/2024 is
    // the first of June.
    if (nparts == 3 && part[0] > 99) {
        y = part[0], m = part[1], d = part[2];
    } else if (nparts == 3) {
        m = part[0], d = part[1], y = part[2];
    } else {
        m = part[0], y = part[1], d = 1;
    }
    // Clamped first so that the cast to int keeps its meaning; the range test below still sees the
    // full value.
    cm_pars_validate_yyyy(cmop, (int)(y > 99999 ? 99999 : y < -99999 ? -99999 : y));
    if (d < 1 || d > 31 || m < 1 || m > 12 || !(y < 100 || (y >= 1970 && y <= 2199))) {
        cmopars_cursor(cmop) = start;
        return 0;
    }
    return conv_y_m_d_to_yyyymmdd((int)y, (int)m, (int)d);
}

} // namespace

int64_t pars_date_chk_errlevel(CMO *cmop, int check_level)
{
    char *entry = cmopars_cursor(cmop);
    char *start = entry;
    while (*start == ' ' || *start == '\t') start++;

    /* The eight-digit form. */
    if (int64_t date = eight_digit_date(start)) {
        // An early date such as 19691231 is still returned when the raise is not made or comes
        // back, so the cursor is set after it.
        if (date < 19700000) date_errdie(cmop, start, check_level);
        cmopars_cursor(cmop) = start + 8;
        // A letter right behind the digits, as in 20240115X, is reported only under an active
        // extended check; the eight digits are taken as the date in either case.
        if (isalpha((unsigned char)start[8]) && check_level <= cmopars_errlevel(cmop)) {
            CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
            if (check.active()) {
                cm_errdie_with_syntax_at_msg(cmop, entry, kDateMsg);
                cmopars_cursor(cmop) = start + 8;
            }
        }
        return date;
    }

    /* The general reader. */
    char *p = start;
    int64_t n = 0;
    bool digits = false;
    int64_t result;
    for (;;) {
        const char c = *p;
        if (isdigit((unsigned char)c)) {
            if (n < 100000000000LL) n = n * 10 + (c - '0');
            digits = true;
            p++;
            continue;
        }
        if (c == '\0' || strchr("!),;", c) || ((c == ' ' || c == '\t') && digits)) {
            cmopars_cursor(cmop) = p;
            result = n;
            break;
        }
        if (c == '-') {
            cmopars_cursor(cmop) = p + 1;
            // No digits before the dash means day 0, which asks for the deal's payment day. The
            // cap at 1000 keeps the cast to int exact and leaves the day plainly out of range.
            result = pars_date_mon_yy(cmop, p + 1, digits ? (int)(n > 1000 ? 1000 : n) : 0, check_level);
            break;
        }
        // Starts over from the first digit and returns directly, so the checks below the loop do
        // not apply to slash dates.
        if (c == '/') return slash_date(cmop, start);
        if (isalpha((unsigned char)c) && p == start) {
            result = pars_date_mon_yy(cmop, p, 0, check_level);
            break;
        }
        date_errdie(cmop, start, check_level);
        cmopars_cursor(cmop) = start;
        return 0;
    }

    if (result < 0) {
        cmopars_cursor(cmop) = start;
        return 0;
    }
    if (!valid_yyyymmdd(result)) {
        // A date that fails the check is still returned, with the cursor behind its text; it is
        // saved because the raise moves it.
        char *after = cmopars_cursor(cmop);
        date_errdie(cmop, start, check_level);
        cmopars_cursor(cmop) = after;
    }
    return result;
}

int64_t pars_date_mon_yy(CMO *cmop, char *text, int day, int check_level)
{
    if (day == 0) {
        // Day 0 stands for a date written without one: JAN-2024 on a deal paying on the 25th
        // becomes 20240125. Without a block or a payment day there is nothing to fill in.
        if (cmop->cmo_first_blkp && cmop->cmo_deal_pay_dd > 0) {
            day = cmop->cmo_deal_pay_dd;
        } else {
            return mon_yy_errdie(cmop, check_level, cmopars_fmt("%s %s", kDatePrefix, text));
        }
    }
    if (strncmp(text, "INIT", 4) == 0 && cmop->cmo_first_blkp) {
        cmopars_cursor(cmop) = text + 4;
        return cmop->cmo_first_blkp->pb_dated_date;
    }
    int month = 0;
    for (int m = 1; m <= 12 && !month; m++)
        if (strncmp(text, cap_mons[m], 3) == 0) month = m;
    if (!month) return mon_yy_errdie(cmop, check_level, cmopars_fmt("%s dd-MON-YY style date has bad Month", kDatePrefix));
    // Only the first three letters of the month count, so JANUARY-2024 reads like JAN-2024.
    char *dash = strchr(text + 3, '-');
    if (!dash) return mon_yy_errdie(cmop, check_level, cmopars_fmt("%s dd-MON-YY style is missing year", kDatePrefix));
    cmopars_cursor(cmop) = dash + 1;
    int64_t year = pars_longint(cmop);
    if (year > 99999 || year < -99999) year = 99999;
    cm_pars_validate_yyyy(cmop, (int)year);
    int64_t date = conv_y_m_d_to_yyyymmdd((int)year, month, day);
    if (!valid_yyyymmdd(date))
        return mon_yy_errdie(cmop, check_level, cmopars_fmt("%s dd-MON-YY style strange year", kDatePrefix));
    return date;
}

void cm_pars_validate_yyyy(CMO *cmop, int year)
{
    // Years from 1900 on pass at once, so the check concerns short years such as 24, and only in
    // deals that count as recent.
    if (year >= 1900 || cmopars_errlevel(cmop) <= 0) return;
    if (!cmopars_is_recent_deal(cmop, 19990415)) return;
    cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, "Bad YYYY year value (Y2K consideration)");
}

/* ---- Currencies ---- */

CURRENCY *cm_pars_currency(CMO *cmop)
{
    if (!cmop->cmo_accept_currency) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  "Deal contains CURRENCY references. You must set qelmmisc_accept_currency to TRUE before parsing",
                  "", "");
        return nullptr;
    }
    char code[5];
    // Room for four characters lets a four-letter word be seen as too long; a longer one gives -1.
    // Both differ from 3 and get the one message below.
    if (cm_pars_word(cmop, code, 4, 0) != 3) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Invalid currency code", "", "");
        return nullptr;
    }
    CURRENCY *curp = cmo_get_currency(cmop, nullptr, code, 1, 1);
    if (!curp) {
        std::string msg = cmopars_fmt("Currency %s in %s not found in currency file(s).", code,
                                      cmop->cmo_dealname ? cmop->cmo_dealname : "");
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
        return nullptr;
    }
    // cmo_currency_id names the deal's currency while all references agree. Ids 0, 0 keep 0; a
    // following 2 makes it -1, and it stays so. This must be settled before the id joins the list,
    // since an empty list marks the first reference.
    const int32_t id = curp->currency_no;
    /* Currency numbers start at 0: "none yet" is an empty reference list. */
    if (cmop->cmo_n_currency_ids == 0) cmop->cmo_currency_id = id;
    else if (cmop->cmo_currency_id != id) cmop->cmo_currency_id = -1;
    cmo_add_int_to_vector(cmop, id, &cmop->cmo_v_currency_ids, &cmop->cmo_n_currency_ids, 4);
    cmo_add_int_to_vector(cmop, id, &cmop->cmo_v_ref_currency_ids, &cmop->cmo_n_ref_currency_ids, 4);
    return curp;
}
