/*
** Record files: field values, their conversion from and to record text,
** numeric access, comparison, copying between handles, field look-ups and
** the checked access by field number or name.
*/
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "recfile/datapipe_int.h"
#include "sys/compdate.h"

// Holds each record field as a tagged value, turning record text into it and back, and gives typed
// access to it. The field formats and the value array of a handle run in parallel: entry i of one
// describes entry i of the other, and the format fixes the value's kind when the array is built.
// Text enters through dp_word_buff_to_dataval and leaves through dp_put_fldval_buff, while the
// checked setters clear a value, store it and mark it as set. Strings and binary blocks belong to
// a value only when its owned flag is on, and the clearing code relies on that. The values must be
// freed before the formats, because freeing the formats resets the field count that sizes the
// array.
const char *const dp_msg_get_mismatch = "ERROR: DP_GET_DATAVAL: data type mismatch";
const char *const dp_msg_get_bad_fldno = "ERROR: DP_GET_DATAVAL: bad fldno - %d";
const char *const dp_msg_get_bad_fldname = "ERROR: DP_GET_DATAVAL: bad fldname - %s";
const char *const dp_msg_set_mismatch = "ERROR: DP_SET_DATAVAL: data type mismatch";
const char *const dp_msg_set_bad_fldno = "ERROR: DP_SET_DATAVAL: bad fldno - %d";
const char *const dp_msg_set_bad_fldname = "ERROR: DP_SET_DATAVAL: bad fldname - %s";

/* ------------------------------------------------------------------ */
/* Value arrays                                                        */
/* ------------------------------------------------------------------ */

int dp_value_type_of(const DATAFLDFMT *f)
{
    switch (f->datafldfmt_reptype) {
    // A one-character field is kept inside the value itself, with no allocation; a longer one
    // becomes a separate string. Length 1 therefore gives DPVAL_CHR and length 2 gives DPVAL_STR,
    // and code that reads text fields has to handle both kinds.
    case DP_REP_CHAR: return f->datafldfmt_length == 1 ? DPVAL_CHR : DPVAL_STR;
    case DP_REP_INT:
    case DP_REP_SINT: return DPVAL_INT;
    case DP_REP_FLOAT:
    case DP_REP_IDFLOAT:
    case DP_REP_IDSFLOAT: return DPVAL_DBL;
    case DP_REP_BIN: return DPVAL_BIN;
    case DP_REP_YYYYMMDD:
    case DP_REP_YYMM:
    case DP_REP_YYMMDD:
    case DP_REP_MMYYDD:
    case DP_REP_MMYY:
    case DP_REP_MMDDYY:
    case DP_REP_YYYYMM:
    case DP_REP_MMDDYYYY:
    case DP_REP_JULIAN:
    case DP_REP_XLJULIAN:
    case DP_REP_YYYY_MM_DD:
    // All date layouts share one integer kind: whatever the order of the digits in the record, the
    // stored number is in the same form, so dates from differently laid out fields compare
    // directly.
    case DP_REP_MMYYYY: return DPVAL_LONG;
    default: return -1;
    }
}

// Byte size of the value array, at least one element even for a handle with no fields. Allocation
// and release both use it, so the field count must be the same at both moments.
static int64_t valarray_size(const DATAPIPE *dpp)
{
    return (int64_t)sizeof(DP_DATAVAL) * (dpp->datapipe_n_fields > 0 ? dpp->datapipe_n_fields : 1);
}

DP_DATAVAL *dp_init_datavalp(DATAPIPE *dpp)
{
    // All formats are checked before anything is allocated, so an unknown type raises the error
    // with no array left behind.
    for (int i = 0; i < dpp->datapipe_n_fields; i++) {
        int r = dpp->datapipe_fldfmts[i].datafldfmt_reptype;
        if (r < 0 || r >= DP_N_REPTYPES) dp_raisef(dpp, "ERROR: unknown datafldfmt_reptype - %d", r);
    }
    DP_DATAVAL *vals = (DP_DATAVAL *)dp_malloc(dpp, valarray_size(dpp));
    // Only the kind is written here. The owned flags, which dp_clear_dataval_fld reads later, must
    // therefore come out of the allocation as zero.
    for (int i = 0; i < dpp->datapipe_n_fields; i++)
        vals[i].dpval_type = (uint8_t)dp_value_type_of(&dpp->datapipe_fldfmts[i]);
    return vals;
}

// Replaces the handle's value array. The old one is released first and its pointer reset, so an
// error raised while the new one is built leaves no stale pointer in the handle.
void dp_init_datavals(DATAPIPE *dpp)
{
    dp_free_datavals(dpp);
    dpp->datapipe_datavals = dp_init_datavalp(dpp);
}

// NA is a reserved value of each kind, not a separate flag. Storing DP_NA_INT with dp_set_intval
// therefore makes the field NA even though dpval_set is 1.
int dp_dataval_is_na(const DP_DATAVAL *v)
{
    switch (v->dpval_type) {
    case DPVAL_CHR: return v->dpval_value.dpval_chr == DP_NA_CHR;
    case DPVAL_INT: return v->dpval_value.dpval_int == DP_NA_INT;
    case DPVAL_LONG: return v->dpval_value.dpval_long == DP_NA_LONG;
    case DPVAL_DBL: return v->dpval_value.dpval_dbl == DP_NA_DBL;
    case DPVAL_STR: return v->dpval_value.dpval_str == nullptr;
    case DPVAL_BIN: return v->dpval_value.dpval_bin == nullptr;
    default: return 1;
    }
}

// Releases what the value owns and puts it back to the NA of its kind. The kind itself survives,
// so the value can be filled again for the same field.
void dp_clear_dataval_fld(DATAPIPE *dpp, DP_DATAVAL *v)
{
    if (!v) return;
    // Only an owned string is released; a borrowed pointer is simply forgotten.
    if (v->dpval_type == DPVAL_STR && v->dpval_str_owned) dp_free_str(dpp, &v->dpval_value.dpval_str);
    // The size repeats the allocation's length + 3: a block of length 10 was taken as 13 bytes.
    // dpval_bin_len must therefore still hold the old length here and is reset only further down.
    if (v->dpval_type == DPVAL_BIN && v->dpval_bin_owned && v->dpval_value.dpval_bin)
        dp_free(dpp, v->dpval_value.dpval_bin, (int64_t)v->dpval_bin_len + 3);
    v->dpval_str_owned = 0;
    v->dpval_bin_owned = 0;
    // dp_has_unset_depflds reads this flag, so clearing a field also makes the calculations that
    // depend on it wait again.
    v->dpval_set = 0;
    switch (v->dpval_type) {
    case DPVAL_CHR: v->dpval_value.dpval_chr = DP_NA_CHR; break;
    case DPVAL_INT: v->dpval_value.dpval_int = DP_NA_INT; break;
    case DPVAL_LONG: v->dpval_value.dpval_long = DP_NA_LONG; break;
    case DPVAL_DBL: v->dpval_value.dpval_dbl = DP_NA_DBL; break;
    case DPVAL_STR: v->dpval_value.dpval_str = nullptr; break;
    case DPVAL_BIN: v->dpval_value.dpval_bin = nullptr; v->dpval_bin_len = 0; break;
    default: v->dpval_value.dpval_dbl = DP_NA_DBL; break;
    }
}

// valsp must have one entry for each field of the handle, since the handle's count drives the
// loop.
void dp_clear_datavalp(DATAPIPE *dpp, DP_DATAVAL *valsp)
{
    if (!valsp) return;
    for (int i = 0; i < dpp->datapipe_n_fields; i++) dp_clear_dataval_fld(dpp, &valsp[i]);
}

void dp_clear_datavals(DATAPIPE *dpp)
{
    if (dpp) dp_clear_datavalp(dpp, dpp->datapipe_datavals);
}

void dp_free_datavals(DATAPIPE *dpp)
{
    if (!dpp->datapipe_datavals) return;
    // The values go first, because the array holds the only pointers to the strings and blocks
    // they own.
    dp_clear_datavalp(dpp, dpp->datapipe_datavals);
    dp_free(dpp, dpp->datapipe_datavals, valarray_size(dpp));
    dpp->datapipe_datavals = nullptr;
}

/* ------------------------------------------------------------------ */
/* Text to value                                                       */
/* ------------------------------------------------------------------ */

namespace {

/* The overpunched last character of a SINT or IDSFLOAT text: its digit
** and sign. Returns false for a character not in the table. */
bool overpunch(char c, char *digitp, bool *negp)
{
    *negp = false;
    if (c == '{') *digitp = '0';
    else if (c >= 'A' && c <= 'I') *digitp = (char)('1' + (c - 'A'));
    else if (c == '}') *digitp = '0', *negp = true;
    else if (c >= 'J' && c <= 'R') *digitp = (char)('1' + (c - 'J')), *negp = true;
    else if (c >= 'S' && c <= 'Z') *digitp = (char)('2' + (c - 'S'));
    else if (c >= '0' && c <= '9') *digitp = c;
    else return false;
    return true;
}

// The blank and the codes 9 to 13 (tab to carriage return), tested by number so that the locale
// has no influence.
bool is_white(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

/* Copies a number text up to its first white space (at most 101
** characters, commas dropped when asked). Returns false when, under
** =NUM_WITH_CHAR_IS_NA, a character other than a digit, '.' or '-' ends it. */
bool copy_number(const DATAPIPE *dpp, std::string_view t, bool drop_commas, char *out, size_t *lenp = nullptr)
{
    // out must have room for 102 bytes: 101 characters and the terminator. It is terminated on a
    // false result too.
    const bool strict = dpp->datapipe_num_with_char_is_na != 0;
    size_t n = 0;
    bool ok = true;
    for (char c : t) {
        // The number ends at inner white space: "12 34" is read as 12.
        if (is_white((unsigned char)c)) break;
        // Commas are dropped before the strict test, so "1,234.5" becomes "1234.5" and is accepted
        // under the strict setting as well.
        if (drop_commas && c == ',') continue;
        if (strict && !((c >= '0' && c <= '9') || c == '.' || c == '-')) {
            ok = false;
            break;
        }
        // n counts the characters kept, not those read, so dropped commas do not use up the limit.
        // A longer text is cut here and still counts as good.
        if (n >= 101) break;
        out[n++] = c;
    }
    out[n] = '\0';
    if (lenp) *lenp = n;
    return ok;
}

/* strtod of a number text. A plain decimal text ("-", digits and a point
** first) is converted by std::from_chars, which rounds correctly as strtod
** does and so gives the same double; anything it does not take whole and in
** range (hex, a '+', infinities, overflow, underflow, a bare "-") goes to
** strtod itself. */
double number_value(const char *num, size_t len)
{
    const char *p = num[0] == '-' ? num + 1 : num;
    if ((*p >= '0' && *p <= '9') || *p == '.') {
        const char *end = num + len;
        double x = 0;
        std::from_chars_result r = std::from_chars(num, end, x);
        // The whole text must be used up. For "12AB" std::from_chars stops at the 'A', so strtod
        // decides and gives 12; for "0x10" it stops at the 'x', and strtod reads the hexadecimal
        // 16.
        if (r.ec == std::errc() && r.ptr == end) return x;
    }
    return strtod(num, nullptr);
}

/* The common case of a FLOAT text: a plain decimal that std::from_chars
** takes whole. It holds no white space, comma or letter that copy_number
** would act on, so copy_number would pass it through unchanged and
** number_value would give this same value; *xp receives it. Anything else
** (and every text under =NUM_WITH_CHAR_IS_NA, which refuses an exponent)
** answers false and takes the full path. */
bool whole_decimal(const DATAPIPE *dpp, std::string_view t, double *xp)
{
    // t must not be empty. Texts over 101 characters are refused because copy_number would cut
    // them, and the two paths could then give different values.
    if (dpp->datapipe_num_with_char_is_na || t.size() > 101) return false;
    const char *num = t.data(), *end = num + t.size();
    const char *p = num[0] == '-' ? num + 1 : num;
    if (!((*p >= '0' && *p <= '9') || *p == '.')) return false;
    // *xp can be written although the answer is false: "12AB" leaves 12 there. A caller may use it
    // only after a true result.
    std::from_chars_result r = std::from_chars(num, end, *xp);
    return r.ec == std::errc() && r.ptr == end;
}

/* The common case of an INT text: an optional "-" and at most 18 digits.
** copy_number passes such a text through unchanged (under
** =NUM_WITH_CHAR_IS_NA too), it is not "NA", and strtol reads it whole
** without overflow: the value is the digits' own, cut to 32 bits as the
** full path cuts strtol's result. Anything else answers false. */
bool whole_integer(const char *s, const char *e, int32_t *xp)
{
    const bool neg = s < e && *s == '-';
    const char *p = neg ? s + 1 : s;
    // Eighteen digits stay below the limit of a 64-bit long, so the sum below cannot overflow. A
    // lone "-" has no digits and is refused.
    if (p == e || e - p > 18) return false;
    long x = 0;
    for (; p < e; p++) {
        // Refusing before *xp is written matters, because the caller passes the value's own
        // storage, which has to stay as it was when the full path takes over.
        if (*p < '0' || *p > '9') return false;
        x = x * 10 + (*p - '0');
    }
    *xp = (int32_t)(neg ? -x : x);
    return true;
}

// Factors for 0 to 8 implied decimals, indexed by their number; store_dbl calls pow for other
// counts.
const double kTenths[9] = {1, 0.1, 0.01, 0.001, 0.0001, 0.00001, 0.000001, 0.0000001, 0.00000001};

/* A FLOAT value as read: scaled by its implied decimals, then signed. */
void store_dbl(const DATAFLDFMT *f, DP_DATAVAL *v, double x, bool neg)
{
    const int rep = f->datafldfmt_reptype;
    // Implied decimals scale the number whether or not the text has a point: with 2 decimals
    // "12345" becomes 123.45 and "1.5" becomes 0.015.
    if (rep == DP_REP_IDFLOAT || rep == DP_REP_IDSFLOAT) {
        int dec = f->datafldfmt_decimals;
        x *= (dec >= 0 && dec <= 8) ? kTenths[dec] : pow(10.0, -(double)dec);
    }
    if (neg) x = -x;
    v->dpval_value.dpval_dbl = x;
}

/* date_types codes of the date layouts. */
int layout_code(int reptype)
{
    // dp_put_fldval_buff uses the same codes in the other direction, so a change here must be made
    // there too, or dates would not survive a read followed by a write. Zero means that the layout
    // has no code, which the caller turns into an error.
    switch (reptype) {
    case DP_REP_YYMM: return 5;
    case DP_REP_YYMMDD: return 10;
    case DP_REP_MMYYDD: return 1;
    case DP_REP_MMYY: return 3;
    case DP_REP_MMDDYY: return 4;
    case DP_REP_YYYYMM: return 9;
    case DP_REP_MMDDYYYY: return 6;
    case DP_REP_MMYYYY: return 11;
    default: return 0;
    }
}

} // namespace

// Converts one field's record text into its value, whose kind must already be set. Short plain
// numbers leave by the two quick paths; everything else is trimmed into a private copy first.
// dpval_set is not touched here.
void dp_word_buff_to_dataval(DATAPIPE *dpp, DATAFLDFMT *f, DP_DATAVAL *v, const char *text, int64_t len)
{
    if (len < 0) len = 0;
    if (v->dpval_type == DPVAL_BIN) {
        // The block has the format's length, not the text's: a longer text is cut, a shorter one
        // fills only the front. Binary data is taken before the trimming below, so blanks and
        // control characters in it are kept.
        int64_t L = f->datafldfmt_length > 0 ? f->datafldfmt_length : 0;
        if (v->dpval_bin_owned && v->dpval_value.dpval_bin) dp_free(dpp, v->dpval_value.dpval_bin, (int64_t)v->dpval_bin_len + 3);
        // Pointer and flag are reset before the new block is requested, so an error raised by the
        // allocation cannot leave the value owning freed memory.
        v->dpval_value.dpval_bin = nullptr;
        v->dpval_bin_owned = 0;
        unsigned char *blk = (unsigned char *)dp_malloc(dpp, L + 3);
        memcpy(blk, text, (size_t)(len < L ? len : L));
        v->dpval_value.dpval_bin = blk;
        v->dpval_bin_owned = 1;
        v->dpval_bin_len = (uint16_t)L;
        return;
    }
    const char *s = text, *e = text + len;
    while (s < e && dp_is_space_or_cntrl((unsigned char)*s)) s++;
    while (e > s && dp_is_space_or_cntrl((unsigned char)e[-1])) e--;
    // Nothing is written for a blank text, so the value must have been cleared beforehand;
    // otherwise the previous record's content would stay.
    if (s == e) return; /* blank: NA */
    int rep = f->datafldfmt_reptype;
    double x;
    // IDSFLOAT is kept off this path so that its last character always goes through overpunch,
    // which also refuses characters outside the table. The same holds for SINT on the integer path
    // below.
    if (v->dpval_type == DPVAL_DBL && rep != DP_REP_IDSFLOAT && whole_decimal(dpp, std::string_view(s, (size_t)(e - s)), &x)) {
        store_dbl(f, v, x, false);
        return;
    }
    if (v->dpval_type == DPVAL_INT && rep != DP_REP_SINT && whole_integer(s, e, &v->dpval_value.dpval_int)) return;
    /* The trimmed text, in a stack buffer unless it is long; the sign
    ** character of an overpunched number is replaced in place. */
    char tshort[128];
    // The copy gives the C conversions their terminator and lets the sign character be replaced
    // without changing the caller's text. 127 characters are the most that fit the stack buffer
    // with a terminator.
    std::string tlong;
    size_t tn = (size_t)(e - s);
    char *tp = tshort;
    if (tn < sizeof tshort) {
        memcpy(tshort, s, tn);
        tshort[tn] = '\0';
    } else {
        tlong.assign(s, tn);
        tp = tlong.data();
    }
    // The view and tlast refer to the same buffer, so a digit written through tlast is seen by the
    // conversions that read t. tn is at least 1 here, since blank texts have already returned.
    const std::string_view t(tp, tn);
    char &tlast = tp[tn - 1];
    char num[104];
    switch (v->dpval_type) {
    case DPVAL_CHR: v->dpval_value.dpval_chr = tp[0]; return;
    case DPVAL_STR:
        // The stored string has lost its leading and trailing blanks, and the previous one is
        // released only if this value owns it.
        if (v->dpval_str_owned) dp_free_str(dpp, &v->dpval_value.dpval_str);
        v->dpval_value.dpval_str = dp_strdup(dpp, tp);
        v->dpval_str_owned = 1;
        return;
    case DPVAL_INT: {
        bool neg = false;
        if (rep == DP_REP_SINT) {
            char d;
            if (!overpunch(tlast, &d, &neg)) dp_raisef(dpp, "ERROR: unknown signed character (SINT) - %c", tlast);
            // "004K" turns into "0042" with the negative sign noted, so the result is -42.
            tlast = d;
        }
        // A refused number returns without storing, so the field keeps the NA it was cleared to.
        // The text "NA" is handled the same way.
        if (!copy_number(dpp, t, false, num)) return;
        if (strcmp(num, "NA") == 0) return;
        // strtol stops at the first character that is not part of an integer: "12.7" gives 12, and
        // a text without leading digits gives 0, not NA.
        int32_t x = (int32_t)strtol(num, nullptr, 10);
        // Negated as unsigned because the smallest 32-bit integer has no positive counterpart, and
        // a signed negation of it would overflow.
        if (neg) x = (int32_t)(0u - (uint32_t)x);
        v->dpval_value.dpval_int = x;
        return;
    }
    case DPVAL_DBL: {
        bool neg = false;
        if (rep == DP_REP_IDSFLOAT) {
            char d;
            if (!overpunch(tlast, &d, &neg))
                dp_raisef(dpp, "ERROR: unknown signed character (IDSFLOAT) - %c", tlast);
            tlast = d;
        }
        // An IDSFLOAT gets its first try at the quick conversion here, now that its last character
        // is a digit. Other types come here after failing it, for instance because of a comma or a
        // plus sign.
        if (!whole_decimal(dpp, t, &x)) {
            size_t numlen = 0;
            if (!copy_number(dpp, t, true, num, &numlen)) return;
            if (strcmp(num, "NA") == 0) return;
            x = number_value(num, numlen);
        }
        // The sign found by overpunch is applied after scaling: with 2 decimals "1234N" becomes
        // "12345", then 123.45 and finally -123.45.
        store_dbl(f, v, x, neg);
        return;
    }
    case DPVAL_LONG: {
        std::string u;
        if (rep == DP_REP_YYYY_MM_DD) {
            u.assign(t);
            // "2023-07-15" becomes "20230715", so both year-first layouts are stored alike.
            u.erase(std::remove(u.begin(), u.end(), '-'), u.end());
        }
        int64_t n = (int64_t)strtoll(rep == DP_REP_YYYY_MM_DD ? u.c_str() : tp, nullptr, 10);
        /* The layout conversion gives 0 (NA) for a number whose date does
        ** not fit 64 bits; code 12 is a day number. */
        int64_t d;
        switch (rep) {
        case DP_REP_YYYYMMDD:
        // The number is stored as it stands, with no check that it is a real calendar date.
        case DP_REP_YYYY_MM_DD: d = n; break;
        case DP_REP_JULIAN: d = norvasys_date_convert(n, 12, 2); break;
        // This count runs one ahead of the day number that code 12 expects, so a text of 100 is
        // converted as day 99. The smallest 64-bit number is caught first because taking one off
        // would overflow.
        case DP_REP_XLJULIAN: d = n > INT64_MIN ? norvasys_date_convert(n - 1, 12, 2) : 0; break;
        default: {
            int code = layout_code(rep);
            if (!code) dp_raisef(dpp, "ERROR: DP_DATEVAL_CONVERT: bad reptype - %d", rep);
            d = norvasys_date_convert(n, code, 2);
        }
        }
        v->dpval_value.dpval_long = d;
        return;
    }
    default: return;
    }
}

/* ------------------------------------------------------------------ */
/* Value to text                                                       */
/* ------------------------------------------------------------------ */

int dp_put_fldval_buff(DATAPIPE *dpp, DATAFLDFMT *f, DP_DATAVAL *v, char *out, int64_t outsize, int natural)
{
    // The result is 1 when the value was formatted and 0 when there is no text: NA, a kind that
    // does not fit the format, or no buffer. With a usable buffer a result of 0 leaves an empty
    // string in it.
    if (!out || outsize < 1) return 0;
    out[0] = '\0';
    size_t cap = (size_t)outsize;
    int rep = f->datafldfmt_reptype;
    /* Widths past the buffer (and precisions past the last digit a double
    ** can have) change nothing that fits; they are held there so that a
    ** format's absurd LENGTH or DECIMALS cannot make the formatting itself
    ** run for seconds or allocate gigabytes. */
    const int64_t wmax = outsize + 400 < INT32_MAX - 1 ? outsize + 400 : INT32_MAX - 1;
    // With an outsize of 100, a LENGTH above 500 is treated as 500. The ceiling is one below
    // INT32_MAX so that the width L + 1 used for IDFLOAT still fits an int.
    int L = (int)(f->datafldfmt_length < wmax ? f->datafldfmt_length : wmax);
    int D = f->datafldfmt_decimals < 1100 ? f->datafldfmt_decimals : 1100;
    // These types can be read but not written as text. The test comes before the NA test, so they
    // raise an error even for an empty value.
    if (rep == DP_REP_IDSFLOAT || rep == DP_REP_SINT || rep == DP_REP_JULIAN || rep == DP_REP_XLJULIAN || rep < 0 ||
        rep >= DP_N_REPTYPES)
        dp_raisef(dpp, "ERROR: unknown datafldfmt_reptype - %d", rep);
    if (dp_dataval_is_na(v)) return 0;
    switch (rep) {
    case DP_REP_CHAR:
        if (v->dpval_type == DPVAL_CHR) {
            if (cap >= 2) out[0] = v->dpval_value.dpval_chr, out[1] = '\0';
            return 1;
        }
        if (v->dpval_type != DPVAL_STR) return 0;
        // natural leaves out the padding and the cut to the field width. Otherwise, with a length
        // of 5, "abc" is filled with two blanks and "abcdefg" is cut to "abcde".
        if (natural)
            snprintf(out, cap, "%s", v->dpval_value.dpval_str);
        else
            snprintf(out, cap, "%-*.*s", L, L, v->dpval_value.dpval_str);
        return 1;
    case DP_REP_INT:
        if (v->dpval_type != DPVAL_INT) return 0;
        // The width is only a minimum: 12345 in a field of length 3 is written with all its
        // digits, so the buffer size, not the field length, is what limits the text.
        if (natural)
            snprintf(out, cap, "%d", v->dpval_value.dpval_int);
        else
            snprintf(out, cap, "%*d", L, v->dpval_value.dpval_int);
        return 1;
    case DP_REP_FLOAT:
        if (v->dpval_type != DPVAL_DBL) return 0;
        if (natural)
            snprintf(out, cap, "%.*f", D, v->dpval_value.dpval_dbl);
        else
            snprintf(out, cap, "%*.*f", L, D, v->dpval_value.dpval_dbl);
        return 1;
    case DP_REP_IDFLOAT: {
        if (v->dpval_type != DPVAL_DBL) return 0;
        // The 400 spare bytes cover the sign, the point and the roughly 309 integer digits that
        // the largest double can have.
        std::vector<char> tmp((size_t)(L > 0 ? L : 0) + (size_t)(D > 0 ? D : 0) + 400);
        if (natural) {
            // The number is printed with its point, which is then closed up: 123.45 with 2
            // decimals gives "12345". With 0 decimals there is no point and nothing moves.
            snprintf(tmp.data(), tmp.size(), "%.*f", D, v->dpval_value.dpval_dbl);
            char *pt = strchr(tmp.data(), '.');
            if (pt) memmove(pt, pt + 1, strlen(pt + 1) + 1);
        } else if (D > 0) {
            // One extra column is printed for the point about to be removed. With length 7 and 2
            // decimals, 123.45 is printed 8 wide with its point at index 5, and closing that gap
            // leaves "  12345", exactly 7 wide.
            snprintf(tmp.data(), tmp.size(), "%*.*f", L + 1, D, v->dpval_value.dpval_dbl);
            /* The point stands at LENGTH - DECIMALS when the number fits. */
            int64_t at = (int64_t)f->datafldfmt_length - f->datafldfmt_decimals;
            size_t n = strlen(tmp.data());
            // The count n - at takes the terminator along with the tail.
            if (at >= 0 && (size_t)at < n) memmove(tmp.data() + at, tmp.data() + at + 1, n - (size_t)at);
        } else {
            snprintf(tmp.data(), tmp.size(), "%*.*f", L, D, v->dpval_value.dpval_dbl);
        }
        snprintf(out, cap, "%s", tmp.data());
        return 1;
    }
    case DP_REP_BIN:
        if (v->dpval_type != DPVAL_BIN) return 0;
        {
            // The smallest of the format's length, the stored length and the buffer less its
            // terminator is copied. The bytes may include zeros, so strlen on the result can come
            // out short.
            size_t n = f->datafldfmt_length > 0 ? (size_t)f->datafldfmt_length : 0;
            if (n > v->dpval_bin_len) n = v->dpval_bin_len;
            if (n + 1 > cap) n = cap - 1;
            memcpy(out, v->dpval_value.dpval_bin, n);
            out[n] = '\0';
        }
        return 1;
    default: break;
    }
    /* Dates. */
    if (v->dpval_type != DPVAL_LONG) return 0;
    int64_t d = v->dpval_value.dpval_long;
    // The stored date has code 2 and is converted to the field's layout. Short results are filled
    // with blanks, not zeros, so a converted 503 is written as " 503" in a four-digit layout.
    // natural makes no difference for dates.
    switch (rep) {
    case DP_REP_YYYYMMDD:
    // The hyphens removed on reading are not put back: both layouts are written as plain digits,
    // such as 20230715.
    case DP_REP_YYYY_MM_DD: snprintf(out, cap, "%ld", (long)d); break;
    case DP_REP_YYMM: snprintf(out, cap, "%4d", (int)norvasys_date_convert(d, 2, 5)); break;
    case DP_REP_YYMMDD: snprintf(out, cap, "%6ld", (long)norvasys_date_convert(d, 2, 10)); break;
    case DP_REP_MMYYDD: snprintf(out, cap, "%6ld", (long)norvasys_date_convert(d, 2, 1)); break;
    case DP_REP_MMDDYY: snprintf(out, cap, "%6ld", (long)norvasys_date_convert(d, 2, 4)); break;
    case DP_REP_MMYYYY: snprintf(out, cap, "%6ld", (long)norvasys_date_convert(d, 2, 11)); break;
    case DP_REP_MMYY: snprintf(out, cap, "%4ld", (long)norvasys_date_convert(d, 2, 3)); break;
    case DP_REP_YYYYMM: snprintf(out, cap, "%ld", (long)norvasys_date_convert(d, 2, 9)); break;
    case DP_REP_MMDDYYYY: snprintf(out, cap, "%8ld", (long)norvasys_date_convert(d, 2, 6)); break;
    default: return 0;
    }
    return 1;
}

// Length of the field's natural text, found by actually formatting it into the handle's work
// buffer. This overwrites what the buffer held, including a one-character string that
// dp_get_strval returned earlier.
int dp_fldval_len(DATAPIPE *dpp, int fldno)
{
    if (!dpp || fldno < 0 || fldno >= dpp->datapipe_n_fields || !dpp->datapipe_datavals || !dpp->datapipe_work_buff)
        return 0;
    if (!dp_put_fldval_buff(dpp, &dpp->datapipe_fldfmts[fldno], &dpp->datapipe_datavals[fldno], dpp->datapipe_work_buff,
                            dpp->datapipe_buff_size, 1))
        return 0;
    // Binary data can contain zero bytes, which would end strlen early, so the format's length is
    // given instead.
    if (dpp->datapipe_fldfmts[fldno].datafldfmt_reptype == DP_REP_BIN) return dpp->datapipe_fldfmts[fldno].datafldfmt_length;
    return (int)strlen(dpp->datapipe_work_buff);
}

/* ------------------------------------------------------------------ */
/* Double access                                                       */
/* ------------------------------------------------------------------ */

double dp_dataval_to_dblval(DATAPIPE *dpp, DP_DATAVAL *v, char *exprp)
{
    if (!v) return DP_NA_DBL;
    switch (v->dpval_type) {
    // The cast to signed char gives the same number whether or not plain char is signed on the
    // platform; a byte of 0xE9 becomes -23.
    case DPVAL_CHR: return v->dpval_value.dpval_chr == 0 ? DP_NA_DBL : (double)(signed char)v->dpval_value.dpval_chr;
    case DPVAL_INT: return v->dpval_value.dpval_int == DP_NA_INT ? DP_NA_DBL : (double)v->dpval_value.dpval_int;
    case DPVAL_LONG: return v->dpval_value.dpval_long == 0 ? DP_NA_DBL : (double)v->dpval_value.dpval_long;
    case DPVAL_DBL: return v->dpval_value.dpval_dbl;
    case DPVAL_STR:
        if (!v->dpval_value.dpval_str) return DP_NA_DBL;
        // With no expression to hold the string, a filled string counts as 0, which still tells it
        // apart from an empty one.
        if (!exprp) return 0;
        // The string is represented by a number that is a handle within this expression.
        // dp_dblval_to_dataval turns it back into text, and for that it needs the expression as
        // well.
        return dp_expr_str_to_handle(dpp, exprp, v->dpval_value.dpval_str);
    case DPVAL_BIN: return v->dpval_value.dpval_bin ? 0 : DP_NA_DBL;
    default: return DP_NA_DBL;
    }
}

// A bad field number quietly gives NA here; the checked getters send a message instead.
double dp_fld_dblval(DATAPIPE *dpp, int fldno, char *exprp)
{
    if (!dpp || fldno < 0 || fldno >= dpp->datapipe_n_fields || !dpp->datapipe_datavals) return DP_NA_DBL;
    return dp_dataval_to_dblval(dpp, &dpp->datapipe_datavals[fldno], exprp);
}

// The reverse of dp_dataval_to_dblval: stores a number in whatever kind the value has. dpval_set
// is not changed, so a caller that needs the field to count as set must mark it.
void dp_dblval_to_dataval(DATAPIPE *dpp, DP_DATAVAL *v, char *exprp, double x)
{
    if (!v) return;
    if (x == DP_NA_DBL) {
        /* The kind's NA value; what the value owned is released. */
        if (v->dpval_type == DPVAL_STR && v->dpval_str_owned) dp_free_str(dpp, &v->dpval_value.dpval_str);
        if (v->dpval_type == DPVAL_BIN && v->dpval_bin_owned && v->dpval_value.dpval_bin)
            dp_free(dpp, v->dpval_value.dpval_bin, (int64_t)v->dpval_bin_len + 3);
        v->dpval_str_owned = v->dpval_bin_owned = 0;
        switch (v->dpval_type) {
        case DPVAL_CHR: v->dpval_value.dpval_chr = DP_NA_CHR; break;
        case DPVAL_INT: v->dpval_value.dpval_int = DP_NA_INT; break;
        case DPVAL_LONG: v->dpval_value.dpval_long = DP_NA_LONG; break;
        case DPVAL_STR: v->dpval_value.dpval_str = nullptr; break;
        case DPVAL_BIN: v->dpval_value.dpval_bin = nullptr; v->dpval_bin_len = 0; break;
        // A value whose kind is zero becomes a double, so that it has a member in which to hold
        // NA.
        default: v->dpval_type = v->dpval_type ? v->dpval_type : (uint8_t)DPVAL_DBL; v->dpval_value.dpval_dbl = DP_NA_DBL; break;
        }
        return;
    }
    /* Truncation toward zero, kept inside the type's range. */
    auto trunc_to = [](double y, double lo, double hi) -> double {
        // NaN fails both range tests below and its conversion to an integer is undefined, so it is
        // made 0 first.
        if (!(y == y)) return 0;
        if (y < lo) return lo;
        if (y > hi) return hi;
        return y;
    };
    switch (v->dpval_type) {
    case DPVAL_CHR: v->dpval_value.dpval_chr = (char)(signed char)trunc_to(x, -128, 127); break;
    // 3e9 ends as 2147483647, and -2.9 as -2, because the cast drops the fraction.
    case DPVAL_INT: v->dpval_value.dpval_int = (int32_t)trunc_to(x, -2147483648.0, 2147483647.0); break;
    // The limits lie a little inside the 64-bit range, since the largest 64-bit integer rounds up
    // to 2^63 as a double, and that no longer fits.
    case DPVAL_LONG: v->dpval_value.dpval_long = (int64_t)trunc_to(x, -9.2e18, 9.2e18); break;
    case DPVAL_DBL: v->dpval_value.dpval_dbl = x; break;
    case DPVAL_STR: {
        if (v->dpval_str_owned) dp_free_str(dpp, &v->dpval_value.dpval_str);
        v->dpval_value.dpval_str = nullptr;
        v->dpval_str_owned = 0;
        // Without an expression, or when the handle yields no string, the field stays NA. A string
        // that is found is copied, so the value does not depend on the expression's storage.
        const char *s = exprp ? dp_expr_handle_to_str(dpp, exprp, x) : nullptr;
        if (s) {
            v->dpval_value.dpval_str = dp_strdup(dpp, s);
            v->dpval_str_owned = 1;
        }
        break;
    }
    // A number has no meaning for a binary field, so its block stays as it is.
    case DPVAL_BIN: break;
    // A value without a kind takes it from the result: a string if the number resolves to one
    // through the expression, otherwise a double.
    case DPVAL_NONE: {
        const char *s = exprp ? dp_expr_handle_to_str(dpp, exprp, x) : nullptr;
        if (s) {
            v->dpval_type = DPVAL_STR;
            v->dpval_value.dpval_str = dp_strdup(dpp, s);
            v->dpval_str_owned = 1;
        } else {
            v->dpval_type = DPVAL_DBL;
            v->dpval_value.dpval_dbl = x;
        }
        break;
    }
    default: break;
    }
}

void dp_set_fld_dblval(DATAPIPE *dpp, int fldno, char *exprp, double x)
{
    if (!dpp || fldno < 0 || fldno >= dpp->datapipe_n_fields || !dpp->datapipe_datavals) return;
    dp_dblval_to_dataval(dpp, &dpp->datapipe_datavals[fldno], exprp, x);
}

// out needs two bytes. A missing value or one of another kind gives an empty string.
void dp_convert_chrval_to_strval(DATAPIPE *dpp, DP_DATAVAL *v, char *out)
{
    (void)dpp;
    if (!out) return;
    out[0] = (v && v->dpval_type == DPVAL_CHR) ? v->dpval_value.dpval_chr : '\0';
    out[1] = '\0';
}

/* ------------------------------------------------------------------ */
/* Comparing and sorting                                               */
/* ------------------------------------------------------------------ */

int dp_cmp_dataval(DATAPIPE *dpp, const DP_DATAVAL *a, const DP_DATAVAL *b)
{
    if (!a || !b) return DP_CMP_UNKNOWN_ERROR;
    if (a->dpval_type != b->dpval_type) return DP_CMP_MISMATCH_DATATYPE;
    // Relies on the numbering of the kinds: the ones from DPVAL_CHR to DPVAL_STR can be compared,
    // others cannot.
    if (a->dpval_type < DPVAL_CHR || a->dpval_type > DPVAL_STR) return DP_CMP_BAD_DATATYPE;
    // NA is settled before the comparison because an empty string value is a null pointer, which
    // the loop below would read.
    int na = dp_dataval_is_na(a), nb = dp_dataval_is_na(b);
    if (na && nb) return DP_CMP_EMPTY_BOTH;
    if (na) return DP_CMP_EMPTY_1;
    if (nb) return DP_CMP_EMPTY_2;
    auto sign = [](auto x, auto y) { return x > y ? 1 : (x < y ? -1 : 0); };
    switch (a->dpval_type) {
    // Single characters compare as signed, whereas strings compare as unsigned bytes. The byte
    // 0xE9 therefore sorts before 'A' in a one-character field but after it in a longer one.
    case DPVAL_CHR: return sign((signed char)a->dpval_value.dpval_chr, (signed char)b->dpval_value.dpval_chr);
    case DPVAL_INT: return sign(a->dpval_value.dpval_int, b->dpval_value.dpval_int);
    case DPVAL_LONG: return sign(a->dpval_value.dpval_long, b->dpval_value.dpval_long);
    case DPVAL_DBL: return sign(a->dpval_value.dpval_dbl, b->dpval_value.dpval_dbl);
    default: {
        const unsigned char *s = (const unsigned char *)a->dpval_value.dpval_str;
        const unsigned char *t = (const unsigned char *)b->dpval_value.dpval_str;
        // A positive datapipe_key_cmp_len limits the comparison to that many bytes: with 3, "ABCD"
        // and "ABCX" are equal. Zero or less compares whole strings.
        int64_t lim = dpp ? dpp->datapipe_key_cmp_len : 0;
        for (int64_t i = 0; lim <= 0 || i < lim; i++) {
            if (s[i] != t[i]) return s[i] > t[i] ? 1 : -1;
            // Both strings end at this position, so they are equal, and reading on would pass
            // their terminators.
            if (!s[i]) break;
        }
        return 0;
    }
    }
}

const char *dp_cmp_fail_msg(DATAPIPE *dpp, int code)
{
    (void)dpp;
    switch (code) {
    case DP_CMP_LT: return "UNEXPECTED_LT";
    case DP_CMP_BAD_DATATYPE: return "BAD_DATATYPE";
    case DP_CMP_MISMATCH_DATATYPE: return "MISMATCH_DATATYPE";
    case DP_CMP_EMPTY_1: return "EMPTY_CMPVAL(1)";
    case DP_CMP_EMPTY_2: return "EMPTY_CMPVAL(2)";
    case DP_CMP_EMPTY_BOTH: return "EMPTY_CMPVAL(BOTH)";
    case DP_CMP_ENDFILE: return "ENDFILE";
    case DP_CMP_BADFLD: return "BADFLD";
    case DP_CMP_NULL_DATAPIPE: return "NULL_DATAPIPE_POINTER";
    default: return "UNKNOWN_ERROR";
    }
}

// Ordering for the index sort, with empty keys first. Two equal or two empty keys are ordered by
// their ordinal, so the outcome does not depend on whether the sort algorithm is stable.
int dp_qwiksort_cmpval(DATAPIPE *dpp, const DATAINDEX *a, const DATAINDEX *b)
{
    int c = dp_cmp_dataval(dpp, &a->dataindex_key, &b->dataindex_key);
    switch (c) {
    case DP_CMP_EMPTY_BOTH:
    case DP_CMP_EQ:
        return a->dataindex_ordinal < b->dataindex_ordinal ? -1 : (a->dataindex_ordinal > b->dataindex_ordinal ? 1 : 0);
    case DP_CMP_EMPTY_1: return -1;
    case DP_CMP_EMPTY_2: return 1;
    case DP_CMP_LT:
    case DP_CMP_GT: return c;
    // Keys of different or incomparable kinds have no order, so the sort is given up with an
    // error.
    default: dp_raisef(dpp, "ERROR: failed to sort because of: %s", dp_cmp_fail_msg(dpp, c));
    }
}

/* ------------------------------------------------------------------ */
/* Copying values between handles                                      */
/* ------------------------------------------------------------------ */

int dp_cpy_datavals(DATAPIPE *srcp, DATAPIPE *dstp, int mode)
{
    if (!srcp || !dstp) return 1;
    // A source without values is not an error: the destination stays as it is and the result is 0,
    // for a negative mode too.
    if (!srcp->datapipe_datavals) return 0;
    return dp_guard<int>(dstp, 1, [&]() -> int {
        DpTrapShare inner(srcp, dstp);
        if (!dstp->datapipe_datavals) dp_init_datavals(dstp);
        bool any = false;
        for (int i = 0; i < dstp->datapipe_n_fields; i++) {
            DATAFLDFMT *df = &dstp->datapipe_fldfmts[i];
            DP_DATAVAL *dv = &dstp->datapipe_datavals[i];
            if (!df->datafldfmt_sname) continue;
            std::string sname = df->datafldfmt_sname;
            // A negative mode selects a numbered instance: mode -3 looks for "SCORE[3]" to fill
            // the field SCORE. Widening before the negation keeps the smallest int from
            // overflowing.
            if (mode < 0) sname += "[" + std::to_string(-(int64_t)mode) + "]";
            // The look-up also moves the source handle's datapipe_last_fldno.
            int k = dp_fldname_to_fldno(srcp, sname.c_str());
            if (k < 0) continue;
            DATAFLDFMT *sf = &srcp->datapipe_fldfmts[k];
            DP_DATAVAL *sv = &srcp->datapipe_datavals[k];
            // Values are never converted between kinds, so fields that share a name but differ in
            // kind are passed over.
            if (sv->dpval_type != dv->dpval_type) continue;
            if (sv->dpval_type == DPVAL_BIN && sf->datafldfmt_length != df->datafldfmt_length) continue;
            // Mode 0 only fills gaps: a destination field that already has a value keeps it.
            if (mode == 0 && !dp_dataval_is_na(dv)) continue;
            // An empty source value is copied only if the source also has a field named like this
            // one plus ".NA" and it holds 1. A negative mode skips this test, so an empty instance
            // does clear the destination field.
            if (mode >= 0 && dp_dataval_is_na(sv)) {
                std::string naname = std::string(df->datafldfmt_sname) + ".NA";
                int m = dp_fldname_to_fldno(srcp, naname.c_str());
                if (m < 0 || dp_fld_dblval(srcp, m, nullptr) != 1) continue;
            }
            dp_clear_dataval_fld(dstp, dv);
            // Copies the kind, the flags and the pointer together, after the old content was
            // released. A string that the source only borrows stays shared by both handles and
            // must outlive both.
            memcpy(dv, sv, sizeof *dv);
            if (sv->dpval_type == DPVAL_STR && sv->dpval_str_owned && sv->dpval_value.dpval_str) {
                /* owned by the destination only once its own copy exists */
                dv->dpval_value.dpval_str = nullptr;
                dv->dpval_str_owned = 0;
                dv->dpval_value.dpval_str = dp_strdup(dstp, sv->dpval_value.dpval_str);
                dv->dpval_str_owned = 1;
            } else if (sv->dpval_type == DPVAL_BIN && sv->dpval_bin_owned && sv->dpval_value.dpval_bin) {
                // As with strings, the borrowed pointer and flag are dropped before the
                // allocation; an error there would otherwise leave two handles owning one block.
                dv->dpval_value.dpval_bin = nullptr;
                dv->dpval_bin_owned = 0;
                int64_t L = sf->datafldfmt_length > 0 ? sf->datafldfmt_length : 0;
                unsigned char *blk = (unsigned char *)dp_malloc(dstp, (int64_t)sv->dpval_bin_len + 3);
                memcpy(blk, sv->dpval_value.dpval_bin, (size_t)(L < sv->dpval_bin_len ? L : sv->dpval_bin_len));
                dv->dpval_value.dpval_bin = blk;
                dv->dpval_bin_owned = 1;
            }
            if (!dp_dataval_is_na(dv)) any = true;
        }
        // When no copied field holds anything, the requested instance counts as absent, which the
        // caller can tell apart from a copy error.
        if (mode < 0 && !any) return DP_READ_NO_INSTNO;
        return 0;
    });
}

/* ------------------------------------------------------------------ */
/* Field formats and look-ups                                          */
/* ------------------------------------------------------------------ */

int dp_fldname_to_fldno(DATAPIPE *dpp, const char *name)
{
    if (!dpp || !name || !dpp->datapipe_fldfmts) return -1;
    // The match is case-sensitive and the first of several equal names wins. datapipe_last_fldno
    // changes only on a hit.
    for (int i = 0; i < dpp->datapipe_n_fields; i++) {
        const char *s = dpp->datapipe_fldfmts[i].datafldfmt_sname;
        if (s && strcmp(s, name) == 0) {
            dpp->datapipe_last_fldno = i;
            return i;
        }
    }
    return -1;
}

// The returned name is the handle's own storage, not a copy, and is null for a field without a
// name.
const char *dp_fldno_to_fldname(DATAPIPE *dpp, int fldno)
{
    if (!dpp || fldno < 0 || fldno >= dpp->datapipe_n_fields) return nullptr;
    dpp->datapipe_last_fldno = fldno;
    return dpp->datapipe_fldfmts[fldno].datafldfmt_sname;
}

const char *dp_get_fldfmt_info(DATAPIPE *dpp, int fldno, const char *colname)
{
    if (!dpp || !colname || fldno < 0 || fldno >= dpp->datapipe_n_fields) return nullptr;
    if (strcmp(colname, "CALCEXPR") != 0) return nullptr;
    const char *t = dpp->datapipe_fldfmts[fldno].datafldfmt_calcexpr_text;
    // An empty string means that the field has no expression, while null means a bad request.
    return t ? t : "";
}

int dp_set_fldfmt_info(DATAPIPE *dpp, int fldno, const char *colname, const char *text)
{
    if (!dpp || !colname || fldno < 0 || fldno >= dpp->datapipe_n_fields) return 1;
    if (strcmp(colname, "CALCEXPR") != 0) return 1;
    return dp_guard<int>(dpp, 1, [&]() -> int {
        DATAFLDFMT *f = &dpp->datapipe_fldfmts[fldno];
        char *exprp = nullptr;
        // The new text is parsed before the old expression is released, so a bad one leaves the
        // field as it was. An empty or null text skips the parsing and just removes the
        // expression.
        if (text && *text) {
            char pmsg[DP_MSG_SIZE / 2];
            pmsg[0] = '\0';
            if (dp_expr_pars_fld(dpp, fldno, text, &exprp, pmsg, sizeof pmsg))
                dp_raisef(dpp, "ERROR: bad expr - %s", pmsg);
        }
        dp_free_expr(dpp, &f->datafldfmt_calcexpr);
        dp_free_str(dpp, &f->datafldfmt_calcexpr_text);
        f->datafldfmt_calcexpr = exprp;
        if (text && *text) {
            f->datafldfmt_calcexpr_text = dp_strdup(dpp, text);
            dp_widen_colwidth(dpp, DP_COL_CALCEXPR, (int64_t)strlen(text));
        }
        return 0;
    });
}

void dp_free_dataindex_entries(DATAPIPE *dpp, DP_SEEK_INDEX *ix)
{
    if (!ix->dsi_entries) return;
    int64_t n = 0;
    // The array ends with a null slot. Where a count is known, null slots below it are stepped
    // over, so entries behind a gap are released as well.
    while (ix->dsi_entries[n] || (ix->dsi_n_entries > 0 && n < ix->dsi_n_entries)) {
        DATAINDEX *e = ix->dsi_entries[n];
        if (e) {
            dp_clear_dataval_fld(dpp, &e->dataindex_key);
            dp_free(dpp, e, (int64_t)sizeof(DATAINDEX));
        }
        n++;
    }
    // n + 1 includes the closing null slot: three entries make an array of four pointers.
    dp_free(dpp, ix->dsi_entries, (int64_t)sizeof(DATAINDEX *) * (n + 1));
    ix->dsi_entries = nullptr;
    ix->dsi_n_entries = 0;
    ix->dsi_ordered = 0;
}

// Releases everything a format owns but not the format itself, which is an element of the handle's
// array. A new owned text member must be added to this list or its memory is never released.
void dp_free_one_fldfmt(DATAPIPE *dpp, DATAFLDFMT *f)
{
    char **texts[] = {&f->datafldfmt_sname,    &f->datafldfmt_lname,        &f->datafldfmt_hname,
                      &f->datafldfmt_subsetno, &f->datafldfmt_dbfldname,    &f->datafldfmt_sposmark,
                      &f->datafldfmt_eposmark, &f->datafldfmt_cl_wtby,      &f->datafldfmt_cl_naval,
                      &f->datafldfmt_calcexpr_text, &f->datafldfmt_qaexpr_text};
    for (char **tp : texts) dp_free_str(dpp, tp);
    for (char *&x : f->datafldfmt_extra) dp_free_str(dpp, &x);
    dp_free_expr(dpp, &f->datafldfmt_calcexpr);
    dp_free_expr(dpp, &f->datafldfmt_qaexpr);
    if (f->datafldfmt_vdepflds) {
        // There is one number for each field, so the handle's field count must still be the one
        // used at allocation.
        dp_free(dpp, f->datafldfmt_vdepflds, (int64_t)sizeof(int32_t) * (dpp->datapipe_n_fields > 0 ? dpp->datapipe_n_fields : 1));
        f->datafldfmt_vdepflds = nullptr;
    }
    dp_free_dataindex_entries(dpp, &f->datafldfmt_seek_index);
}

void dp_free_datafmts(DATAPIPE *dpp)
{
    // Comes before the early return, so the read plan is dropped even when there are no formats.
    dp_drop_read_plan(dpp);
    if (!dpp->datapipe_fldfmts) return;
    for (int i = 0; i < dpp->datapipe_n_fields; i++) dp_free_one_fldfmt(dpp, &dpp->datapipe_fldfmts[i]);
    // The array is sized by its capacity, which can exceed the number of fields in use.
    dp_free(dpp, dpp->datapipe_fldfmts, (int64_t)sizeof(DATAFLDFMT) * dpp->datapipe_fldfmts_cap);
    dpp->datapipe_fldfmts = nullptr;
    dpp->datapipe_fldfmts_cap = 0;
    // Other code sizes its memory by this count, so it is reset only after the formats have gone.
    // For the same reason dp_free_datavals has to run before this function.
    dpp->datapipe_n_fields = 0;
}

// Tells whether a field's calculation still lacks an input: 1 as soon as one field it depends on
// has dpval_set at 0. The classic setting turns the check off, and a field without a dependency
// list has nothing to wait for.
int dp_has_unset_depflds(DATAPIPE *dpp, int fldno)
{
    if (dpp->datapipe_classic_calcexpr != 0) return 0;
    const int32_t *dep = dpp->datapipe_fldfmts[fldno].datafldfmt_vdepflds;
    if (!dep || !dpp->datapipe_datavals) return 0;
    for (int i = 0; i < dpp->datapipe_n_fields; i++)
        if (dep[i] && !dpp->datapipe_datavals[i].dpval_set) return 1;
    return 0;
}

// Replaces characters that would disturb text handling with blanks, so positions do not shift.
// Mode 1 also blanks carriage returns and stops at the first newline, mode 2 blanks newlines too
// and runs on, and other modes change only zero bytes. With mode 2, "A\r\nB" becomes "A  B".
// Handles with binary data are left alone.
void dp_cleanup_null_char(DATAPIPE *dpp, char *text, int64_t len, int mode)
{
    if (!text || dpp->datapipe_has_binary_data) return;
    for (int64_t i = 0; i < len; i++) {
        char &c = text[i];
        if (c == '\0') c = ' ';
        else if (c == '\r' && (mode == 1 || mode == 2)) c = ' ';
        else if (c == '\n') {
            if (mode == 2) c = ' ';
            else if (mode == 1) break;
        }
    }
}

/* ------------------------------------------------------------------ */
/* Checked access                                                      */
/* ------------------------------------------------------------------ */

namespace {

/* The value of field fldno for a checked get or set, or NULL after the
** bad-field message. */
DP_DATAVAL *checked_val(DATAPIPE *dpp, int fldno, bool set)
{
    if (fldno < 0 || fldno >= dpp->datapipe_n_fields) {
        dp_send_msgf(dpp, set ? dp_msg_set_bad_fldno : dp_msg_get_bad_fldno, fldno);
        return nullptr;
    }
    // Recorded for a valid number even if the get or set then fails on the kind.
    dpp->datapipe_last_fldno = fldno;
    if (!dpp->datapipe_datavals) {
        /* A handle always has its values after open; a failed open never
        ** reaches a caller, so this guards only foreign pointers. */
        return nullptr;
    }
    return &dpp->datapipe_datavals[fldno];
}

// A null name is not found either and is reported as an empty one.
int byname(DATAPIPE *dpp, const char *name, bool set)
{
    int k = dp_fldname_to_fldno(dpp, name);
    if (k < 0) dp_send_msgf(dpp, set ? dp_msg_set_bad_fldname : dp_msg_get_bad_fldname, name ? name : "");
    return k;
}

// These read one union member each without looking at the kind, so get_one calls them only after
// its kind test.
char ex_chr(const DP_DATAVAL *v) { return v->dpval_value.dpval_chr; }
int32_t ex_int(const DP_DATAVAL *v) { return v->dpval_value.dpval_int; }
int64_t ex_long(const DP_DATAVAL *v) { return v->dpval_value.dpval_long; }
double ex_dbl(const DP_DATAVAL *v) { return v->dpval_value.dpval_dbl; }

// Common body of the numeric and character getters. An NA value is not an error: the result is 0
// and *valp receives the NA value of the kind. A null valp just tests the field number and kind.
template <class T>
int get_one(DATAPIPE *dpp, int fldno, int type, T *valp, T (*extract)(const DP_DATAVAL *))
{
    if (!dpp) return 1;
    DP_DATAVAL *v = checked_val(dpp, fldno, false);
    if (!v) return 1;
    // No conversion takes place: reading an integer field with dp_get_dblval is a mismatch.
    // dp_fld_dblval is the way to get a number from other kinds.
    if (v->dpval_type != type) {
        dp_send_msg(dpp, dp_msg_get_mismatch);
        return 1;
    }
    if (valp) *valp = extract(v);
    return 0;
}

/* A set: the value is cleared first; a kind mismatch stores nothing. */
template <class F>
int set_one(DATAPIPE *dpp, int fldno, int type, F &&store)
{
    if (!dpp) return 1;
    return dp_guard<int>(dpp, 1, [&]() -> int {
        DP_DATAVAL *v = checked_val(dpp, fldno, true);
        if (!v) return 1;
        // The clear comes before the kind test, so a mismatched set still empties the field and
        // unmarks it.
        dp_clear_dataval_fld(dpp, v);
        if (v->dpval_type != type) {
            dp_send_msg(dpp, dp_msg_set_mismatch);
            return 1;
        }
        store(v);
        // Marked only after the store, so an error raised while a string is copied leaves the
        // field empty and unset.
        v->dpval_set = 1;
        return 0;
    });
}

} // namespace

int dp_get_chrval(DATAPIPE *dpp, int fldno, char *valp) { return get_one(dpp, fldno, DPVAL_CHR, valp, ex_chr); }
int dp_get_intval(DATAPIPE *dpp, int fldno, int32_t *valp) { return get_one(dpp, fldno, DPVAL_INT, valp, ex_int); }
int dp_get_longval(DATAPIPE *dpp, int fldno, int64_t *valp) { return get_one(dpp, fldno, DPVAL_LONG, valp, ex_long); }
int dp_get_dblval(DATAPIPE *dpp, int fldno, double *valp) { return get_one(dpp, fldno, DPVAL_DBL, valp, ex_dbl); }

const char *dp_get_strval(DATAPIPE *dpp, int fldno)
{
    if (!dpp) return nullptr;
    DP_DATAVAL *v = checked_val(dpp, fldno, false);
    if (!v) return nullptr;
    if (v->dpval_type == DPVAL_CHR) {
        if (!v->dpval_value.dpval_chr || !dpp->datapipe_work_buff || dpp->datapipe_buff_size < 2) return nullptr;
        // A one-character field has no string of its own, so it is built in the work buffer. The
        // result lasts only until that buffer is used again; a second such call returns the same
        // pointer with new content.
        dp_convert_chrval_to_strval(dpp, v, dpp->datapipe_work_buff);
        return dpp->datapipe_work_buff;
    }
    if (v->dpval_type != DPVAL_STR) {
        dp_send_msg(dpp, dp_msg_get_mismatch);
        return nullptr;
    }
    // Points into the value itself and is valid until the field is cleared, set or read again.
    // Null without a message means NA.
    return v->dpval_value.dpval_str;
}

const unsigned char *dp_get_binval(DATAPIPE *dpp, int fldno, int *lenp)
{
    if (!dpp) return nullptr;
    DP_DATAVAL *v = checked_val(dpp, fldno, false);
    if (!v) return nullptr;
    if (v->dpval_type != DPVAL_BIN) {
        dp_send_msg(dpp, dp_msg_get_mismatch);
        return nullptr;
    }
    // The length comes from the stored block, and after a clear it is 0 together with a null
    // pointer.
    if (lenp) *lenp = v->dpval_bin_len;
    return v->dpval_value.dpval_bin;
}


int dp_set_chrval(DATAPIPE *dpp, int fldno, char val)
{
    return set_one(dpp, fldno, DPVAL_CHR, [&](DP_DATAVAL *v) { v->dpval_value.dpval_chr = val; });
}
int dp_set_intval(DATAPIPE *dpp, int fldno, int32_t val)
{
    return set_one(dpp, fldno, DPVAL_INT, [&](DP_DATAVAL *v) { v->dpval_value.dpval_int = val; });
}
int dp_set_longval(DATAPIPE *dpp, int fldno, int64_t val)
{
    return set_one(dpp, fldno, DPVAL_LONG, [&](DP_DATAVAL *v) { v->dpval_value.dpval_long = val; });
}
int dp_set_dblval(DATAPIPE *dpp, int fldno, double val)
{
    return set_one(dpp, fldno, DPVAL_DBL, [&](DP_DATAVAL *v) { v->dpval_value.dpval_dbl = val; });
}
// A null val leaves the field NA but still marks it as set. val must not be the pointer that
// dp_get_strval gave for this field, because the old string is released before the copy is made.
int dp_set_strval(DATAPIPE *dpp, int fldno, const char *val)
{
    return set_one(dpp, fldno, DPVAL_STR, [&](DP_DATAVAL *v) {
        if (val) {
            v->dpval_value.dpval_str = dp_strdup(dpp, val);
            v->dpval_str_owned = 1;
        }
    });
}

/* By name: the field is looked up first (bad name: its message, result 1). */
int dp_get_chrval_byname(DATAPIPE *dpp, const char *name, char *valp)
{
    // A null handle gives the failure result without a message, since there is no handle to send
    // it through.
    int k = dpp ? byname(dpp, name, false) : -1;
    return k < 0 ? 1 : dp_get_chrval(dpp, k, valp);
}
int dp_get_intval_byname(DATAPIPE *dpp, const char *name, int32_t *valp)
{
    int k = dpp ? byname(dpp, name, false) : -1;
    return k < 0 ? 1 : dp_get_intval(dpp, k, valp);
}
int dp_get_longval_byname(DATAPIPE *dpp, const char *name, int64_t *valp)
{
    int k = dpp ? byname(dpp, name, false) : -1;
    return k < 0 ? 1 : dp_get_longval(dpp, k, valp);
}
int dp_get_dblval_byname(DATAPIPE *dpp, const char *name, double *valp)
{
    int k = dpp ? byname(dpp, name, false) : -1;
    return k < 0 ? 1 : dp_get_dblval(dpp, k, valp);
}
const char *dp_get_strval_byname(DATAPIPE *dpp, const char *name)
{
    int k = dpp ? byname(dpp, name, false) : -1;
    // Null can mean an unknown name, a wrong kind or an NA value; the first two also send a
    // message.
    return k < 0 ? nullptr : dp_get_strval(dpp, k);
}
int dp_set_chrval_byname(DATAPIPE *dpp, const char *name, char val)
{
    // The true argument selects the set wording of the bad-name message. An unknown name changes
    // no field.
    int k = dpp ? byname(dpp, name, true) : -1;
    return k < 0 ? 1 : dp_set_chrval(dpp, k, val);
}
int dp_set_intval_byname(DATAPIPE *dpp, const char *name, int32_t val)
{
    int k = dpp ? byname(dpp, name, true) : -1;
    return k < 0 ? 1 : dp_set_intval(dpp, k, val);
}
int dp_set_longval_byname(DATAPIPE *dpp, const char *name, int64_t val)
{
    int k = dpp ? byname(dpp, name, true) : -1;
    return k < 0 ? 1 : dp_set_longval(dpp, k, val);
}
int dp_set_dblval_byname(DATAPIPE *dpp, const char *name, double val)
{
    int k = dpp ? byname(dpp, name, true) : -1;
    return k < 0 ? 1 : dp_set_dblval(dpp, k, val);
}
int dp_set_strval_byname(DATAPIPE *dpp, const char *name, const char *val)
{
    int k = dpp ? byname(dpp, name, true) : -1;
    return k < 0 ? 1 : dp_set_strval(dpp, k, val);
}
