/*
** KVR agency pool records (see pool_kvr.h).
*/
#include "engine/pooldata/pool_kvr.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/collat/cmocollat.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_files.h"
#include "engine/pooldata/pool_ldp.h"
#include "engine/pooldata/pool_bdc.h"
#include "engine/pooldata/pool_kvrwl.h"
#include "engine/pooldata/pool_phm.h"
#include "sys/commutil_fatal.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

enum { AG_GNMA = 0, AG_FNMA = 1, AG_FHLMC = 2, AG_GNM2 = 7 };

/* Index numbers of the engine's built-in index names. */
enum {
    // Stored in mplarm_index, chosen from the plan subtype for FNMA or from the record's code for
    // FHLMC. Numbers from 9000 up are not engine indexes: they pick a name from
    // unsupported_fnm_index_list.
    IX_LIBOR_1MO = 0, IX_LIBOR_3MO = 1, IX_LIBOR_6MO = 2, IX_LIBOR_1YR = 3, IX_CMT_1YR = 5, IX_CMT_5YR = 6,
    IX_CMT_7YR = 7, IX_CMT_10YR = 8, IX_COFI_11 = 9, IX_PRIME = 10, IX_CMT_3YR = 11, IX_CMT_2YR = 12,
    IX_CMT_6MO = 13, IX_CONTRACT = 16, IX_COF = 17, IX_CD_6MO = 18
};

// The position is the tenths digit of the coded WAC, so "M" at position 2 stands for 99.2.
// Position 0 is the empty code; encoding starts its search at 1.
const char *const cmx_code_str[] = {"", "C", "M", "X", nullptr};
// Indexed by the record's code less 80. Codes 82 and 83 are turned into engine indexes before the
// lookup, so in practice 81 gives "FNMA_LIBOR", while 80 and anything from 84 up give "UNLISTED".
const char *const unsupported_fhl_index[] = {"UNLISTED", "FNMA_LIBOR", "CONTRACT", "CD_6MO", nullptr};
// Indexed by the index number less 9000: 9008 is "FHLB_NY_5YR" and 9011 is "FHLB_SF_5YR_BORROW".
// The 14 names must stay in step with the 9000 to 9013 test in pool_fnm_arm_info.
const char *const unsupported_fnm_index_list[] = {"UNLISTED",
                                                  "TBILL_6MO_AUCT_AV_1",
                                                  "TBILL_6MO_AUCT_AV_2",
                                                  "TBILL_6MO_SCND_MARKET",
                                                  "MO_MED_COST_OF_FUNDS",
                                                  "PURCH_OF_OCC_HOMES",
                                                  "MO_AV_OF_WK_AVD_AUCT_6MO",
                                                  "FHLB_NY_4YR",
                                                  "FHLB_NY_5YR",
                                                  "2ND_MARKET_6MO_CERT_WK_AV",
                                                  "2ND_MARKET_6MO_CERT_MO_AV",
                                                  "FHLB_SF_5YR_BORROW",
                                                  "SAIF_INSURED",
                                                  "LIBOR_5YR",
                                                  nullptr};
// Compared with mpl_pooltype, which for FHLMC holds the first two characters of the pool number.
const char *const fhlmc_arm_pmt_capped_types[] = {"39", "42", "5A", "79", "94", "96", "1R", nullptr};
const char *const gnma_construction_types[] = {"CL", "CS", nullptr};

// Months are counted as year * 12 plus a month that starts at 0 for January, so August is 7 and
// this is 23935. mpl_asof_mon is on the same scale.
const long kWideFrom = 1994 * 12 + 7; /* August 1994 */
// FNMA ARM records of earlier months have their index value set to 0 after the read.
const long kFnmIndexValueFrom = 1996 * 12 + 3; /* April 1996 */

// The list must end with a null pointer. The match is exact and case-sensitive.
bool in_list(const char *const *list, const char *s)
{
    for (int i = 0; list[i]; i++)
        if (strcmp(list[i], s) == 0) return true;
    return false;
}

const char *agency_name(int agency)
{
    // Both the range and the table entry are checked, so the result can go straight into a "%s"
    // message for any agency number.
    return agency >= 0 && agency < PI_N_AGENCIES && qelmagency_name_mbs[agency] ? qelmagency_name_mbs[agency] : "?";
}

/* A one-character flag: "T" is true. */
int read_flag(const char **curp)
{
    // Any character other than "T", a blank included, reads as 0. The cursor moves one byte either
    // way, so the next field stays aligned.
    const int v = **curp == 'T';
    ++*curp;
    return v;
}

/* Writes text into a fixed field, cut at the width, the point dropped. */
void put_digits(char *dst, int width, const char *text)
{
    // Bytes past the end of the text keep their earlier fill and no terminator is written, so the
    // field can sit in the middle of a record.
    int k = 0;
    for (const char *p = text; *p && k < width; p++)
        if (*p != '.') dst[k++] = *p;
}

/* A number with d decimals in a field of i + d digits. */
void put_num(char *dst, int i, int d, double v)
{
    // The text is made one character wider than the field, for the point that put_digits drops.
    // With i = 2 and d = 3, 6.5 becomes " 6.500" and is stored as " 6500", with a leading blank
    // rather than a zero.
    char t[64];
    snprintf(t, sizeof t, "%*.*f", i + d + 1, d, v);
    const size_t n = strlen(t);
    /* A value too wide for its field keeps its last digits. */
    const size_t want = (size_t)(i + d + 1);
    // For example 123.456 in a 2.3 field has 7 characters where 6 are wanted, so the text starts
    // at "23.456" and "23456" is stored.
    put_digits(dst, i + d, n > want ? t + (n - want) : t);
}

/* A fraction written as the ten decimal digits after "0.". */
void put_frac10(char *dst, double v)
{
    char t[64];
    // The sign and the whole part are dropped: 3.25 is stored as "2500000000". The precision of 10
    // guarantees the ten bytes copied below.
    snprintf(t, sizeof t, "%.10f", std::fabs(v - std::trunc(v)));
    const char *p = strchr(t, '.');
    if (p) memcpy(dst, p + 1, 10);
}

void put_int(char *dst, int width, long v, bool zero_pad)
{
    char t[32];
    // The number is padded to the width, and a longer one keeps its last digits: 501 in four
    // zero-padded places is "0501", and 1234 in three places is "234". Exactly width bytes are
    // written.
    snprintf(t, sizeof t, zero_pad ? "%0*ld" : "%*ld", width, v);
    const size_t n = strlen(t);
    memcpy(dst, n > (size_t)width ? t + (n - (size_t)width) : t, (size_t)width);
}

void put_text(char *dst, int width, const char *s)
{
    // Short text leaves the rest of the field as it was, so records are filled with blanks first.
    // A null string writes nothing.
    for (int k = 0; k < width && s && s[k]; k++) dst[k] = s[k];
}

long yymm_of(long mon) { return conv_mon_yymm((int)mon); }

/* Replaces the message buffer with a text (no message flag). */
__attribute__((format(printf, 2, 3))) void over_msgf(MPL *m, const char *fmt, ...)
{
    // Without a message buffer the text is dropped. Each call overwrites the one before, so when
    // several ARM stages of a pool have a bad index, the later text replaces the earlier.
    if (!m->mpl_msg) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(m->mpl_msg, MPL_MSG_SIZE, fmt, ap);
    va_end(ap);
}

MPL_ARM *append_arm(MPL *m)
{
    auto *a = (MPL_ARM *)norvasys_sizemalloc_exact(sizeof(MPL_ARM), nullptr, errdie);
    // Zeroing ends the list at the new stage and clears mplarm_text and mplarm_own_text, which
    // pool_fnm_arm_info tests before it frees anything.
    memset(a, 0, sizeof *a);
    // Walking the address of the link rather than the node makes an empty list no special case.
    // Stages stay in the order read, and pool_write_mpl_kvr_arm writes the first.
    MPL_ARM **tail = &m->mpl_armp;
    while (*tail) tail = &(*tail)->mplarm_next;
    *tail = a;
    return a;
}

MPL_GEO *append_geo(MPL *m)
{
    auto *g = (MPL_GEO *)norvasys_sizemalloc_exact(sizeof(MPL_GEO), nullptr, errdie);
    // Fields that a layout lacks stay 0 or empty, such as the balance on an FHLMC line.
    memset(g, 0, sizeof *g);
    MPL_GEO **tail = &m->mpl_geo;
    while (*tail) tail = &(*tail)->mplgeo_next;
    *tail = g;
    return g;
}

void drop_rec(char *rec)
{
    // Null is accepted, so callers can drop the result of a search whether or not it found a
    // record.
    if (rec) norvasys_free(rec, 0, nullptr, errdie);
}

void set_poolnum(MPL *m, const char *s) { snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "%s", s); }

} // namespace

// The reader and the writer both ask this, which keeps their layouts the same. Agency and as-of
// month must be set before either runs. The two extra bytes are a fourth decimal on each of the
// two WACs.
int kvr_fix_is_wide(const MPL *m) { return m->mpl_agency == AG_FNMA && m->mpl_asof_mon >= kWideFrom; }

int kvr_geo_reclen(int agency)
{
    return agency == AG_FNMA ? KVR_GEO_FNMA_LEN : agency == AG_FHLMC ? KVR_GEO_FHLMC_LEN : 0;
}

/* ------------------------------------------------------------------ */
/* Issue-type codes                                                    */
/* ------------------------------------------------------------------ */

void kvrcnn_code_gnma_type(MPL *, char *code, size_t size, double *wacp, int encode)
{
    if (encode) {
        for (int p = 1; cmx_code_str[p]; p++)
            if (code && strcmp(code, cmx_code_str[p]) == 0) {
                *wacp = 99.0 + p / 10.0;
                return;
            }
        // An unknown or null code must leave here, or the call would go on into the decoding
        // below.
        return;
    }
    if (!code || size == 0) return;
    // Cleared first, so an ordinary WAC such as 7.5 also removes a code left from an earlier pool.
    code[0] = '\0';
    if (std::trunc(*wacp) != 99.0) return;
    // The added 0.5 rounds to the nearest tenth. 99.3 - 99.0 can come out just under 0.3, and
    // plain truncation would then turn "X" into "M".
    int p = (int)std::trunc((*wacp - 99.0) * 10.0 + 0.5);
    // Keeps the position inside the list: 99.9 gives 9 and is held at 3.
    if (p > 3) p = 3;
    if (p < 0) p = 0;
    snprintf(code, size, "%s", cmx_code_str[p]);
}

/* ------------------------------------------------------------------ */
/* Pool record                                                         */
/* ------------------------------------------------------------------ */

int pool_read_mpl_kvr_fix(MPL *m, const char *rec)
{
    const bool wide = kvr_fix_is_wide(m);
    const int ag = m->mpl_agency;
    const bool gnma = ag == AG_GNMA || ag == AG_GNM2;
    // For these pools balance, factor, coupon, original WAC, dates, original term and state are
    // parsed but not stored. The pool number value, CUSIP, type, current WAM and loan age still
    // come from the record.
    const bool keep = m->mpl_tape == 'Q' && gnma; /* the caller's terms stand */
    const char *cur = rec;
    // Each parse call moves the cursor over its field, so every field must be read in layout
    // order, even one whose value is not used.
    m->mpl_poolnum_value = pool_parse_long(&cur, 6);
    pool_read_str(&cur, m->mpl_cusip, 9);
    char type[3];
    pool_read_str(&cur, type, 2);
    snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "%s", type);
    // FHLMC pools take their type from the pool number instead of the record: "390001" gives "39",
    // and a number starting with a letter gives "GO". mpl_poolnum must therefore be set before the
    // read.
    if (ag == AG_FHLMC) {
        snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "%.2s", m->mpl_poolnum);
        if (isalpha((unsigned char)m->mpl_pooltype[0])) snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "GO");
    }
    const double origbal = pool_parse_dbl(&cur, 10, 2);
    const double factor = pool_parse_dbl(&cur, 1, 8);
    const double net = pool_parse_dbl(&cur, 2, 3);
    // The WACs take six digits each in the wide form and five in the narrow one. A wrong choice
    // here would shift every later field.
    const double origwac = wide ? pool_parse_dbl(&cur, 2, 4) : pool_parse_dbl(&cur, 2, 3);
    const double curwac = wide ? pool_parse_dbl(&cur, 2, 4) : pool_parse_dbl(&cur, 2, 3);
    const long issue = month_calc_yymm((int)pool_parse_long(&cur, 4));
    const long mature = month_calc_yymm((int)pool_parse_long(&cur, 4));
    const int origwam = (int)pool_parse_long(&cur, 3);
    m->mpl_curwam = (int)pool_parse_long(&cur, 3);
    m->mpl_curwala = (int)pool_parse_long(&cur, 3);
    char state[3];
    pool_read_str(&cur, state, 2);
    if (!keep) {
        m->mpl_factor_origbal = origbal;
        // The current month's factor goes into slot 0; a connection without a factor array skips
        // it.
        if (m->mpl_v_factor) m->mpl_v_factor[0] = factor;
        m->mpl_curnet = net;
        m->mpl_origwac = origwac;
        m->mpl_issue_mo = issue;
        m->mpl_mature_mo = mature;
        m->mpl_origwam = origwam;
        if (m->mpl_state) snprintf(m->mpl_state, 6, "%s", state);
        m->mpl_curwac = curwac;
    } else if (ag == AG_GNM2) {
        /* The record's WAC moved by the difference between the caller's
        ** coupon and the record's. */
        const double own_net = m->mpl_curnet;
        m->mpl_curwac = curwac;
        // With the caller's coupon at 6.5, the record's at 6.0 and its WAC at 6.75, the result is
        // 7.25. A record WAC 20 or more above the caller's coupon is not moved: 99.2 against 6.5
        // stays 99.2.
        if (own_net > 0 && net > 0 && curwac > 0 && own_net + 20 > curwac) m->mpl_curwac = own_net - net + curwac;
    }
    if (gnma) {
        // The code is decoded from the WAC the connection now holds, which is the caller's own
        // when its terms were kept. The local copy is there because the function takes a pointer.
        double wac = m->mpl_origwac;
        kvrcnn_code_gnma_type(m, m->mpl_property, sizeof m->mpl_property, &wac, 0);
    }
    if (m->mpl_curwam <= m->mpl_asof_mon - m->mpl_issue_mo) m->mpl_curwam = 0;
    // On this tape the months since issue are added to the record's loan age: 3 with an issue 70
    // months back becomes 73. Values above 480 are left as read. mpl_issue_mo must already be
    // final here.
    if (m->mpl_tape == 'Q' && m->mpl_curwala <= 480)
        m->mpl_curwala += (int)(m->mpl_asof_mon - m->mpl_issue_mo);
    m->mpl_n_factors = 1;
    // Runs after the adjustment of the current WAM above, so a WAM that was set to 0 gives 0 here
    // too.
    if (ag == AG_GNMA && in_list(gnma_construction_types, m->mpl_pooltype)) m->mpl_io_age = m->mpl_curwam;
    return 0;
}

int pool_write_mpl_kvr_fix(MPL *m, char *buf, size_t size)
{
    const bool wide = kvr_fix_is_wide(m);
    const int len = wide ? KVR_FIX_WIDE_LEN : KVR_FIX_LEN;
    // The extra byte is for the terminator. The test comes before any change, so a refused call
    // leaves the connection as it was.
    if (!buf || size < (size_t)len + 1) return 1;
    // The code is written into mpl_origwac itself, so the connection holds 99.1 to 99.3 after the
    // call. Without a known code in mpl_property the WAC stays as it is.
    if (m->mpl_agency == AG_GNMA || m->mpl_agency == AG_GNM2)
        kvrcnn_code_gnma_type(m, m->mpl_property, sizeof m->mpl_property, &m->mpl_origwac, 1);
    if (m->mpl_curwam < 0) m->mpl_curwam = 0;
    // The helpers write just the bytes they have, so the blanks must be in place before the first
    // field.
    memset(buf, ' ', (size_t)len);
    buf[len] = '\0';
    char t[32];
    // The number is cut to six characters and set to the right: "1234" becomes two blanks and
    // "1234".
    snprintf(t, sizeof t, "%6.6s", m->mpl_poolnum);
    put_text(buf, 6, t);
    put_text(buf + 6, 9, m->mpl_cusip);
    put_text(buf + 15, 2, m->mpl_pooltype);
    put_num(buf + 17, 10, 2, m->mpl_factor_origbal);
    put_num(buf + 29, 1, 8, m->mpl_v_factor ? m->mpl_v_factor[0] : 0.0);
    put_num(buf + 38, 2, 3, m->mpl_curnet);
    // Up to here both forms have the same offsets. The two WACs take 12 bytes in the wide form and
    // 10 in the narrow one, and the last 19 bytes follow from there, giving 74 or 72.
    int at = 43;
    if (wide) {
        put_num(buf + at, 2, 4, m->mpl_origwac);
        put_num(buf + at + 6, 2, 4, m->mpl_curwac);
        at += 12;
    } else {
        put_num(buf + at, 2, 3, m->mpl_origwac);
        put_num(buf + at + 5, 2, 3, m->mpl_curwac);
        at += 10;
    }
    put_int(buf + at, 4, yymm_of(m->mpl_issue_mo), true);
    put_int(buf + at + 4, 4, yymm_of(m->mpl_mature_mo), true);
    put_int(buf + at + 8, 3, m->mpl_origwam, true);
    put_int(buf + at + 11, 3, m->mpl_curwam, true);
    if (m->mpl_curwala < 0) {
        // A negative age keeps its sign and two digits in the three-byte field: -5 is written as
        // "-05" and -123 as "-23".
        snprintf(t, sizeof t, "-%2.2d", std::abs(m->mpl_curwala) % 100);
        memcpy(buf + at + 14, t, 3);
    } else {
        put_int(buf + at + 14, 3, m->mpl_curwala, true);
    }
    if (m->mpl_state) put_text(buf + at + 17, 2, m->mpl_state);
    return 0;
}

/* ------------------------------------------------------------------ */
/* ARM records                                                         */
/* ------------------------------------------------------------------ */

int pool_fnm_arm_info(MPL *m, MPL_ARM *a, const char *subtype)
{
    const char c = subtype ? subtype[0] : '\0';
    // The second character is looked at when the first exists, so null and empty subtypes are
    // accepted; both end in the default case.
    const char c2 = c ? subtype[1] : '\0';
    const bool second = c2 == '9';
    // The initial cap starts equal to the periodic cap. This must come before the test for plan
    // "243", which sets the two apart.
    a->mplarm_initresetcap = a->mplarm_resetcap;
    int ix = a->mplarm_index;
    // A "9" as second character selects the alternative index: "19" gives IX_LIBOR_1YR where
    // another "1" plan gives IX_COFI_11. An alternative of -1 means there is none, and the first
    // index is used for both.
    auto pick = [&](int first, int alt) { ix = second && alt >= 0 ? alt : first; };
    switch (c) {
    case '1': pick(IX_COFI_11, IX_LIBOR_1YR); break;
    case '2': pick(IX_CMT_1YR, IX_LIBOR_1YR); break;
    case '3': case 'T': case 't': pick(IX_CMT_5YR, -1); break;
    case '4': case '9': case 'S': case 's': pick(IX_CMT_6MO, -1); break;
    case '5': pick(IX_COF, -1); break;
    case '6': pick(IX_CMT_6MO, IX_LIBOR_1YR); break;
    case '7': pick(IX_CONTRACT, IX_CMT_1YR); break;
    case '8': pick(IX_CMT_3YR, IX_PRIME); break;
    case 'A': case 'a': pick(IX_CMT_1YR, IX_CMT_6MO); break;
    case 'B': case 'b': pick(IX_CMT_6MO, IX_LIBOR_1MO); break;
    case 'C': case 'X': case 'c': case 'x': pick(IX_CMT_1YR, -1); break;
    case 'D': case 'd': pick(9008, -1); break;
    case 'E': case 'e': pick(IX_CMT_2YR, IX_CMT_3YR); break;
    case 'F': case 'f': pick(IX_CMT_10YR, IX_CMT_5YR); break;
    case 'G': case 'I': case 'g': case 'i': pick(IX_CD_6MO, -1); break;
    case 'H': case 'h': pick(IX_CMT_3YR, IX_CMT_6MO); break;
    case 'J': case 'j':
        pick(9011, IX_CMT_1YR);
        // This family has three results: "J9" gives IX_CMT_1YR, "J5" gives IX_LIBOR_1YR, and the
        // rest the unsupported 9011.
        if (c2 == '5') ix = IX_LIBOR_1YR;
        break;
    case 'K': case 'M': case 'k': case 'm': pick(IX_LIBOR_6MO, IX_COF); break;
    case 'L': case 'l': pick(IX_COF, IX_CMT_1YR); break;
    case 'N': case 'n': pick(IX_LIBOR_1MO, -1); break;
    case 'O': case 'o': pick(IX_LIBOR_3MO, -1); break;
    case 'P': case 'W': case 'p': case 'w': pick(IX_LIBOR_1YR, -1); break;
    case 'Q': case 'q': pick(IX_CMT_7YR, IX_COF); break;
    case 'R': case 'r': pick(IX_LIBOR_6MO, -1); break;
    case 'U': case 'u': pick(IX_LIBOR_1MO, IX_CMT_1YR); break;
    case 'V': case 'v': pick(IX_CMT_1YR, IX_CONTRACT); break;
    // Without the "9" the index already in the stage is kept; the other cases replace it.
    case 'Y': case 'y': if (second) ix = IX_COF; break;
    case 'Z': case 'z': pick(IX_CMT_1YR, IX_LIBOR_1YR); break;
    default: ix = 9000; break;
    }
    a->mplarm_index = ix;
    // These caps replace the ones read from the record. The index still comes from the "2" case
    // above.
    if (subtype && strcmp(subtype, "243") == 0) {
        a->mplarm_resetcap = 2.0;
        a->mplarm_initresetcap = 5.0;
    }
    // Set for every subtype, replacing the lookback read from the record.
    a->mplarm_lookback = 45;
    if (ix >= 9000 && ix <= 9013) {
        // Text owned by the stage is freed before the pointer is replaced. The ownership flag is
        // then cleared, because the new text is a static name that must not be freed.
        if (a->mplarm_own_text && a->mplarm_text) norvasys_free(a->mplarm_text, 0, nullptr, nullptr);
        a->mplarm_own_text = 0;
        a->mplarm_text = (char *)unsupported_fnm_index_list[ix - 9000];
        // The stage keeps its 90xx index and the function still returns 0, so the message and
        // mplarm_text are the signs of an unsupported index.
        over_msgf(m, "ERROR: (%s) fnm_idx_type (subtype=%s) undefined. Named %s \n", m->mpl_poolnum,
                  subtype ? subtype : "", a->mplarm_text);
    }
    return 0;
}

int pool_read_mpl_kvr_arm(MPL *m, const char *rec)
{
    MPL_ARM *a = append_arm(m);
    // The first ten bytes hold the key, where the writer puts the pool number. They are skipped,
    // as the connection already has that number.
    const char *cur = rec + 10;
    a->mplarm_index = (int)pool_parse_long(&cur, 2);
    a->mplarm_margin = pool_parse_dbl(&cur, 2, 4);
    a->mplarm_grossused = read_flag(&cur);
    a->mplarm_resetper = (int)pool_parse_long(&cur, 3);
    a->mplarm_resetcap = pool_parse_dbl(&cur, 2, 4);
    a->mplarm_resetflr = pool_parse_dbl(&cur, 2, 4);
    a->mplarm_lifecap = pool_parse_dbl(&cur, 2, 4);
    a->mplarm_lifeflr = pool_parse_dbl(&cur, 2, 4);
    a->mplarm_initresetper = (int)pool_parse_long(&cur, 3);
    a->mplarm_kvr_int = (int)pool_parse_long(&cur, 3);
    a->mplarm_roundingmeth = (int)pool_parse_long(&cur, 2);
    a->mplarm_lookback = (int)pool_parse_long(&cur, 3);
    a->mplarm_origrate = pool_parse_dbl(&cur, 2, 4);
    a->mplarm_origserv = pool_parse_dbl(&cur, 2, 4);
    a->mplarm_origindex = pool_parse_dbl(&cur, 2, 4);
    a->mplarm_paymresetper = (int)pool_parse_long(&cur, 3);
    a->mplarm_paymresetcap = pool_parse_dbl(&cur, 2, 4);
    a->mplarm_origpmt = pool_parse_dbl(&cur, 0, 10);
    a->mplarm_negam = read_flag(&cur);
    a->mplarm_maxnegam = pool_parse_dbl(&cur, 3, 3);
    a->mplarm_convertable = read_flag(&cur);
    a->mplarm_monthtoreset = (int)pool_parse_long(&cur, 3);
    a->mplarm_monthtopaymreset = (int)pool_parse_long(&cur, 3);
    a->mplarm_inteaser = read_flag(&cur);
    a->mplarm_indexval = pool_parse_dbl(&cur, 2, 4);
    a->mplarm_comp_coupon = pool_parse_dbl(&cur, 2, 4);
    a->mplarm_comp_serv = pool_parse_dbl(&cur, 2, 4);
    a->mplarm_kvr_rate1 = pool_parse_dbl(&cur, 2, 4);
    a->mplarm_kvr_rate2 = pool_parse_dbl(&cur, 2, 4);
    a->mplarm_kvr_frac = pool_parse_dbl(&cur, 0, 10);
    char subtype[5] = "";
    // The last 11 bytes depend on the agency: a percentage with 3 + 8 digits for FHLMC, otherwise
    // a four-character subtype and a percentage with 3 + 4 digits. Both forms end at byte 160.
    if (m->mpl_agency == AG_FHLMC) {
        a->mplarm_comp_pct = pool_parse_dbl(&cur, 3, 8);
    } else {
        char raw[5];
        pool_read_str(&cur, raw, 4);
        // The writer sets the subtype to the right, so " 243" must lose its blank:
        // pool_fnm_arm_info reads the plan from the first character.
        const char *s = raw;
        while (*s == ' ') s++;
        snprintf(subtype, sizeof subtype, "%s", s);
        snprintf(m->mpl_fnmarm_subtype, sizeof m->mpl_fnmarm_subtype, "%s", subtype);
        a->mplarm_comp_pct = pool_parse_dbl(&cur, 3, 4);
    }
    switch (m->mpl_agency) {
    case AG_FHLMC: {
        // Relies on the type set by pool_read_mpl_kvr_fix, so the pool record must be read first.
        // The three values replace what the ARM record carries.
        if (in_list(fhlmc_arm_pmt_capped_types, m->mpl_pooltype)) {
            a->mplarm_paymresetcap = 7.5;
            a->mplarm_negam = 1;
            a->mplarm_maxnegam = 0;
        }
        m->mpl_pooltype_idx = pool_type_index(AG_FHLMC, m->mpl_pooltype);
        if (a->mplarm_comp_serv == 0) a->mplarm_comp_serv = 0.75;
        a->mplarm_roundingmeth = 0;
        // A zero count is filled in as one month more than the reset period: 12 gives 13. The
        // payment count below copies the result, so the order of the two lines matters.
        if (a->mplarm_monthtoreset == 0) a->mplarm_monthtoreset = a->mplarm_resetper + 1;
        if (a->mplarm_monthtopaymreset == 0) a->mplarm_monthtopaymreset = a->mplarm_monthtoreset;
        // Codes below 80 are kept as engine index numbers. 82 and 83 are translated, and the
        // others from 80 up keep their code and get a name and a message.
        const int code = a->mplarm_index;
        if (code == 82) a->mplarm_index = IX_CONTRACT;
        else if (code == 83) a->mplarm_index = IX_CD_6MO;
        else if (code >= 80) {
            a->mplarm_own_text = 0;
            a->mplarm_text = (char *)unsupported_fhl_index[code >= 84 ? 0 : code - 80];
            over_msgf(m, "ERROR: (%s) fhl index type %s undefined.", m->mpl_poolnum, a->mplarm_text);
        }
        break;
    }
    case AG_GNM2:
        a->mplarm_lookback = 30;
        // The coupon of the ARM record replaces the one from the pool record, so this read has to
        // come after that one.
        if (a->mplarm_comp_coupon > 0) m->mpl_curnet = a->mplarm_comp_coupon;
        break;
    case AG_FNMA:
        // An index of 50 or more is an engine number plus 50: 55 becomes 5, IX_CMT_1YR. Such a
        // stage keeps the caps and lookback of its record; below 50 the plan subtype decides.
        if (a->mplarm_index >= 50) a->mplarm_index -= 50;
        else pool_fnm_arm_info(m, a, subtype);
        if (m->mpl_asof_mon < kFnmIndexValueFrom) a->mplarm_indexval = 0;
        break;
    default: break;
    }
    // Cleared for every agency whatever the record says, so a pool read here and written again
    // carries "F" in this place.
    a->mplarm_grossused = 0;
    return 0;
}

int pool_write_mpl_kvr_arm(MPL *m, char *buf, size_t size)
{
    const MPL_ARM *a = m->mpl_armp;
    // The size must include the terminator. Just the first stage of the list is written, so
    // without one there is nothing to write.
    if (!a || !buf || size < (size_t)KVR_ARM_LEN + 1) {
        pool_mpl_msg(m, "ERROR: pool_write_mpl_kvr_armtapeuse - null armp or rec_buff");
        return 1;
    }
    memset(buf, ' ', KVR_ARM_LEN);
    buf[KVR_ARM_LEN] = '\0';
    put_text(buf, 10, m->mpl_poolnum);
    char *p = buf + 10;
    // Each of these helpers writes one field and moves p past it. The calls below must keep the
    // order of pool_read_mpl_kvr_arm, since the position of a field is the sum of the widths
    // before it.
    auto num = [&](int i, int d, double v) {
        put_num(p, i, d, v);
        p += i + d;
    };
    auto integer = [&](int w, long v) {
        // Integers are padded with blanks here, where the pool record uses zeros.
        put_int(p, w, v, false);
        p += w;
    };
    auto flag = [&](int v) { *p++ = v ? 'T' : 'F'; };
    integer(2, a->mplarm_index);
    num(2, 4, a->mplarm_margin);
    flag(a->mplarm_grossused);
    integer(3, a->mplarm_resetper);
    num(2, 4, a->mplarm_resetcap);
    num(2, 4, a->mplarm_resetflr);
    num(2, 4, a->mplarm_lifecap);
    num(2, 4, a->mplarm_lifeflr);
    integer(3, a->mplarm_initresetper);
    integer(3, a->mplarm_kvr_int);
    integer(2, a->mplarm_roundingmeth);
    integer(3, a->mplarm_lookback);
    num(2, 4, a->mplarm_origrate);
    num(2, 4, a->mplarm_origserv);
    num(2, 4, a->mplarm_origindex);
    integer(3, a->mplarm_paymresetper);
    num(2, 4, a->mplarm_paymresetcap);
    put_frac10(p, a->mplarm_origpmt);
    // put_frac10 does not move the cursor, so its ten bytes are stepped over by hand.
    p += 10;
    flag(a->mplarm_negam);
    num(3, 3, a->mplarm_maxnegam);
    flag(a->mplarm_convertable);
    integer(3, a->mplarm_monthtoreset);
    integer(3, a->mplarm_monthtopaymreset);
    flag(a->mplarm_inteaser);
    num(2, 4, a->mplarm_indexval);
    num(2, 4, a->mplarm_comp_coupon);
    num(2, 4, a->mplarm_comp_serv);
    num(2, 4, a->mplarm_kvr_rate1);
    num(2, 4, a->mplarm_kvr_rate2);
    put_frac10(p, a->mplarm_kvr_frac);
    p += 10;
    if (m->mpl_agency == AG_FHLMC) {
        num(3, 8, a->mplarm_comp_pct);
    } else {
        char sub[8];
        snprintf(sub, sizeof sub, "%4.4s", m->mpl_fnmarm_subtype);
        put_text(p, 4, sub);
        p += 4;
        num(3, 4, a->mplarm_comp_pct);
    }
    return 0;
}

int pool_get_kvr_arm(MPL *m, MPL_FILE *f)
{
    const int ag = m->mpl_agency;
    if (ag != AG_FNMA && ag != AG_FHLMC && ag != AG_GNM2) {
        /* A pool of an ARM type from an agency without ARM records is
        ** ordinary data: the pool is read without its ARM terms. */
        pool_mpl_msgf(m, "ERROR: arm info for agency %s not supported in KVR\n", agency_name(ag));
        m->mpl_arm_access = 0;
        return 0;
    }
    if (f->mplf_poolpipe) return pool_get_poolpipe(m, f);
    // A GNMA II pool has one ARM record under its plain pool number. The state ends at 3 when it
    // is found and 0 when it is not.
    if (ag == AG_GNM2) {
        char *rec = pool_ffsearch_mplfile(m, f);
        m->mpl_arm_access = 0;
        if (rec) {
            pool_read_mpl_kvr_arm(m, rec);
            m->mpl_arm_access = 3;
        }
        drop_rec(rec);
        return 0;
    }
    char pool[sizeof m->mpl_poolnum];
    // The search takes its key from mpl_poolnum, so the number is saved here before letters are
    // added to it.
    memcpy(pool, m->mpl_poolnum, sizeof pool);
    m->mpl_arm_access = 0;
    const size_t n = strlen(pool);
    // A pool's records are keyed by its number plus a letter: "123456A", then "123456B". There
    // must be room for the letter and the terminator, otherwise nothing is searched and the state
    // stays 0.
    if (n + 2 <= sizeof m->mpl_poolnum)
        for (char letter = 'A'; letter <= 'Z'; letter++) {
            snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "%s%c", pool, letter);
            char *rec = pool_ffsearch_mplfile(m, f);
            // The first missing letter ends the pool: with A and C in the file but no B, one stage
            // is read.
            if (!rec) break;
            // The plain number goes back before the parse, because the reader prints mpl_poolnum
            // in its messages.
            memcpy(m->mpl_poolnum, pool, sizeof pool);
            pool_read_mpl_kvr_arm(m, rec);
            drop_rec(rec);
            m->mpl_arm_access = 3;
        }
    // Needed again after the loop, since a failed search leaves the number with its letter.
    memcpy(m->mpl_poolnum, pool, sizeof pool);
    if (ag == AG_FHLMC) {
        // The shares are scaled to add up to 100: two stages of 30 become 50 each. A sum of 0
        // leaves them alone, which also avoids a division by zero.
        double sum = 0;
        for (MPL_ARM *a = m->mpl_armp; a; a = a->mplarm_next) sum += a->mplarm_comp_pct;
        if (sum > 0)
            for (MPL_ARM *a = m->mpl_armp; a; a = a->mplarm_next) a->mplarm_comp_pct *= 100.0 / sum;
    }
    return 0;
}

/* ------------------------------------------------------------------ */
/* Geographic records                                                  */
/* ------------------------------------------------------------------ */

int pool_read_mpl_kvr_geo(MPL *m, const char *rec)
{
    MPL_GEO *g = append_geo(m);
    const char *cur = rec;
    char pool[7];
    if (m->mpl_agency == AG_FNMA) {
        cur += 3;
        pool_read_str(&cur, pool, 6);
        // This overwrites the connection's pool number, which is why pool_get_kvr_geo keeps a copy
        // and puts it back.
        set_poolnum(m, pool);
        g->mplgeo_type = *cur++ == '1' ? 0 : 1;
        pool_read_str(&cur, g->mplgeo_state, 2);
        cur += 3;
        g->mplgeo_orig_year = (int)pool_parse_long(&cur, 4);
        g->mplgeo_curbal = pool_parse_dbl(&cur, 11, 2);
        g->mplgeo_curbal_pct = pool_parse_dbl(&cur, 3, 2);
        g->mplgeo_loan_count = (int)pool_parse_long(&cur, 6);
        g->mplgeo_loan_count_pct = pool_parse_dbl(&cur, 3, 2);
    } else if (m->mpl_agency == AG_FHLMC) {
        // "G" marks a line for a state, type 0. Any other letter makes it a line for an
        // origination year, type 1.
        g->mplgeo_type = *cur++ == 'G' ? 0 : 1;
        pool_read_str(&cur, pool, 6);
        set_poolnum(m, pool);
        cur += 3;
        if (g->mplgeo_type == 0) pool_read_str(&cur, g->mplgeo_state, 2);
        else g->mplgeo_orig_year = (int)pool_parse_long(&cur, 4);
        // The state takes two bytes and the year four, both from offset 10, so the cursor is set
        // to the common offset 14 instead of going on from where it stands.
        cur = rec + 14;
        g->mplgeo_curbal_pct = pool_parse_dbl(&cur, 3, 2);
        g->mplgeo_loan_count = (int)pool_parse_long(&cur, 6);
        g->mplgeo_loan_count_pct = pool_parse_dbl(&cur, 3, 2);
    } else {
        over_msgf(m, "ERROR: (%s) should not have any geographical info.", m->mpl_poolnum);
    }
    return 0;
}

int pool_get_kvr_geo(MPL *m, MPL_FILE *f)
{
    const int ag = m->mpl_agency;
    if (ag == AG_GNMA || ag == AG_GNM2) {
        m->mpl_geo_access = 0;
        return 0;
    }
    if (ag != AG_FNMA && ag != AG_FHLMC) {
        /* FNEY and FHEY pools have no geographic records: the pool is read
        ** without them. */
        pool_mpl_msgf(m, "ERROR: arm info for agency %s not supported in KVR\n", agency_name(ag));
        m->mpl_geo_access = 0;
        return 0;
    }
    const int flag = m->mpl_access_flag;
    char pool[sizeof m->mpl_poolnum];
    memcpy(pool, m->mpl_poolnum, sizeof pool);
    // Needed at the end because both the search and the record reader change these fields.
    auto restore = [&]() {
        m->mpl_access_flag = flag;
        memcpy(m->mpl_poolnum, pool, sizeof pool);
    };
    m->mpl_geo_access = 0;
    const int64_t reclen = f->mplf_reclen;
    const size_t keylen = strlen(pool);
    // Compares with the saved number, not mpl_poolnum, which the reader overwrites. A pool number
    // that is not six characters long matches nothing, so the result is 0 lines.
    auto ours = [&](const char *rec) { return memcmp(rec + f->mplf_keyoff, pool, keylen) == 0 && keylen == 6; };
    int lines = 0;
    if (f->mplf_inmem) {
        /* The whole file is in memory: walk its records from the first of
        ** the pool. */
        const int64_t n = reclen > 0 ? f->mplf_size / reclen : 0;
        // Finds the first record whose key is not below the pool's, so the records must be sorted
        // by key bytes. With keys A, B, B, C and B wanted, high falls to 2 and then 1, low rises
        // to 1, and the first B is found. If all keys are lower, low ends at n and the walk below
        // does nothing.
        int64_t low = 0, high = n;
        while (low < high) {
            const int64_t mid = (low + high) / 2;
            const char *r = f->mplf_mem + mid * reclen + f->mplf_keyoff;
            if (memcmp(r, pool, keylen) < 0) low = mid + 1;
            else high = mid;
        }
        for (int64_t i = low; i < n && ours(f->mplf_mem + i * reclen); i++) {
            // Records lie end to end in memory, so each is copied into a buffer with a terminator
            // before it is parsed.
            char *rec = (char *)norvasys_sizemalloc_exact(reclen + 1, nullptr, errdie);
            memcpy(rec, f->mplf_mem + i * reclen, (size_t)reclen);
            rec[reclen] = '\0';
            pool_read_mpl_kvr_geo(m, rec);
            norvasys_free(rec, reclen + 1, nullptr, errdie);
            ++lines;
        }
    } else {
        /* The first of equal keys, then the following records in file
        ** order while they carry the pool number. */
        m->mpl_access_flag = 4;
        char *rec = pool_ffsearch_mplfile(m, f);
        // Must change before the loop, or each further search would return to the first record of
        // the pool.
        m->mpl_access_flag = 3;
        while (rec && ours(rec)) {
            pool_read_mpl_kvr_geo(m, rec);
            ++lines;
            drop_rec(rec);
            // The reader stored the record's own number; the key is put back for the next search.
            memcpy(m->mpl_poolnum, pool, sizeof pool);
            rec = pool_ffsearch_mplfile(m, f);
        }
        // Frees the record that ended the loop by belonging to another pool; null when the search
        // ran out.
        drop_rec(rec);
    }
    if (lines > 0) m->mpl_geo_access = 3;
    restore();
    return lines;
}

/* ------------------------------------------------------------------ */
/* Pool read by issuer and whole-loan months                           */
/* ------------------------------------------------------------------ */

namespace {

enum { AG_BDC = 9, AG_RFC = 11, AG_PHM = 31, AG_FNMF = 32, AG_ASW = 35, AG_NMB = 36, AG_FNWL = 38, AG_FNMR = 43,
       AG_FNEY = 94, AG_FHEY = 95, AG_FNMADUS = 97 };

/* The loan-to-value a PHM pool read from a POOLPIPE file carries: the
** marker its consumers test for. */
const double kPhmPipeLtv = 96723670000.0;

bool whole_loan_agency(int ag)
{
    return ag == AG_RFC || ag == AG_FNMF || ag == AG_FNWL || ag == AG_FNMR || ag == AG_FNMADUS;
}

} // namespace

int pool_get_kvr(MPL *m, MPL_FILE *f)
{
    const int ag = m->mpl_agency;
    if (ag == AG_PHM || ag == AG_NMB) {
        if (!f->mplf_poolpipe) return pool_get_phmcoll(m, f);
        const int rc = pool_get_poolpipe(m, f);
        // Set after the read and whatever its result, so it replaces any value the POOLPIPE read
        // stored.
        if (ag == AG_PHM) m->mpl_cur_ltv = kPhmPipeLtv;
        return rc;
    }
    if (ag == AG_BDC) return bond_get_bdc(m, f);
    // Numbers up to 9 pass this test unchecked; those without a reader are turned away further
    // down with the same 22.
    if (ag > 9 && ag != AG_RFC && ag != AG_PHM && ag != AG_FNMF && ag != AG_ASW && ag != AG_NMB && ag != AG_FNWL &&
        ag != AG_FNMR && ag != AG_FNEY && ag != AG_FHEY && ag != AG_FNMADUS) {
        pool_mpl_msgf(m, "ERROR: WL agency not supported in KVR, %s", agency_name(ag));
        return 22;
    }
    // A four-character FHLMC number goes to the POOLPIPE reader even when the slot is not marked
    // as one.
    if (ag == AG_FHLMC && strlen(m->mpl_poolnum) == 4) return pool_get_poolpipe(m, f);

    /* The pool's record: a POOLPIPE slot fills the connection itself. */
    char *rec = nullptr;
    if (f->mplf_poolpipe) {
        // Only 2, pool not found, stops here. Other results go on as a pool that was read, with
        // rec left null because the connection is already filled.
        if (pool_get_poolpipe(m, f) == 2) {
            m->mpl_n_factors = 1;
            return 2;
        }
    } else {
        rec = pool_ffsearch_mplfile(m, f);
        if (!rec) {
            m->mpl_n_factors = 1;
            return 2;
        }
    }

    m->mpl_geo_access = 0;
    if (ag == AG_GNMA || ag == AG_GNM2 || ag == AG_FNMA || ag == AG_FNEY || ag == AG_FHLMC || ag == AG_FHEY) {
        if (rec) pool_read_mpl_kvr_fix(m, rec);
        /* An ARM type, or ARM terms the connection already holds (the
        ** first stage is made unread, with margin 8888888.0). */
        if (pool_is_arm_type(ag, m->mpl_pooltype) || (m->mpl_armp && m->mpl_armp->mplarm_margin != 8888888.0))
            m->mpl_arm_access = 1;
        // Comes after the record is parsed, since the type is taken from it.
        m->mpl_pooltype_idx = pool_type_index(ag, m->mpl_pooltype);
        m->mpl_geo_access = 1;
    } else if (whole_loan_agency(ag)) {
        if (rec) pool_read_mpl_kvr_wl(m, rec);
        // Moving 1 to 3 marks the ARM terms as read and keeps a whole loan out of the ARM pass
        // below, which runs for state 1.
        if (m->mpl_arm_access == 1) m->mpl_arm_access = 3;
        if (ag == AG_RFC && m->mpl_prev_factor == 0.0 && m->mpl_v_factor && m->mpl_v_factor[0] > 0.0 &&
            m->mpl_dealname && !strchr(m->mpl_dealname, '#')) {
            /* A loan of an RFC deal with no factor the month before is not
            ** yet in the deal. */
            m->mpl_v_factor[0] = 0.0;
            // Such a loan is reported like one that is not in the file. Deals with "#" in their
            // name, and loans without a deal name, skip this test.
            drop_rec(rec);
            pool_clean_mpl(m);
            return 2;
        }
    } else {
        drop_rec(rec);
        return 22;
    }
    drop_rec(rec);
    // This request ends the read without ARM terms, and resets the state even for a whole loan
    // that had reached 3.
    if (m->mpl_want[0] == 1) {
        m->mpl_arm_access = 0;
        return 0;
    }
    if (m->mpl_arm_access != 1) return 0;

    /* The ARM pass: the agency's ARM file of the month, by key. */
    m->mpl_arm_access = 2;
    // The access flag is 0 while the ARM file is found and searched, and the caller's value is put
    // back on both paths.
    const int flag = m->mpl_access_flag;
    m->mpl_access_flag = 0;
    MPL_FILE *af = pool_get_mplfile(m, 1);
    if (!af) {
        m->mpl_arm_access = 0;
    } else {
        // Readers append to the list, so the old stages, the unread first one included, must go
        // first. They are freed after the file is found; when there is no file the list stays as
        // it was.
        pool_free_armp(&m->mpl_armp);
        pool_get_kvr_arm(m, af);
    }
    m->mpl_access_flag = flag;
    return 0;
}

int pool_get_kvrwl_hist(MPL *m, MPL_FILE *f, double *entryp)
{
    char *rec = pool_ffsearch_mplfile(m, f);
    if (!rec) {
        *entryp = 0.0;
        return 2;
    }
    pool_read_kvrwl_raw(m, rec);
    drop_rec(rec);
    const KVRWL_REC *r = static_cast<const KVRWL_REC *>(m->mpl_kvrwl_raw);
    // The factor is the current balance over the original: 50000 of 200000 gives 0.25. A missing
    // or zero original balance never reaches the division.
    double factor = r && r->kwl_origbal > 0 ? r->kwl_curbal / r->kwl_origbal : 0.0;
    // A record that was found never yields 0.0: a loan paid down to nothing gets 1e-20, which sets
    // it apart from the 0.0 of a month without a record.
    if (!r || r->kwl_origbal <= 0 || factor < 1e-20) factor = 1e-20;
    *entryp = factor;
    return 0;
}
