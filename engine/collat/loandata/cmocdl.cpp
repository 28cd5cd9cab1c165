/*
** Loan-history files (CDL): opening and checking, loading, decoding and
** answering, packing, and writing. See cmocdl.h.
*/
#include "engine/collat/loandata/cmocdl.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_cluster.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"
#include "recfile/datapipe.h"
#include "sys/commutil_hash.h"
#include "sys/porttext_path.h"
#include "engine/runtime/cmorelease_hooks.h"

// The index of a name is its type code. Slot 0 is a placeholder so that code 0 can mean "unknown",
// and the null ends the search in check_file. Decoding and writing use the same numbers, so the
// order has to agree with the CDL_TYPE constants.
const char *const cdl_infotype_namelist[] = {"", "CHR", "INT", "DBL", "STR", nullptr};
// A character is coded as its page and its position in that page. Packed text depends on both, so
// moving a character changes the meaning of files already written.
const char *const v_pr_char_list[] = {"<6^|012345>78.9", "+-*/{}[]()`~%e", "!@#$&:;,\"\\abcd", "fghijklmnopqrs",
                                      "tuvwxyz?ABCDEF", "GHIJKLMNOPQRST", "UVWXYZ"};

namespace {

// Has to equal the number of strings in v_pr_char_list, since page_of and cdl_unpack index the
// table up to this count.
constexpr int kNPages = 7;
constexpr int kShift = 15;
// Code 14 has two meanings. On the first page, with no shift before it, it is the character '9',
// the fifteenth of that page. After a shift it is a return to the first page that yields no
// character. This is why the later pages stop at 14 characters.
constexpr int kHome = 14;

NORVASYS *sysp(CMO *cmop) { return cmopars_sysp(cmop); }

// The zero fill matters: cm_cdl_close can walk a half-built record because pointers not yet set
// are null and counts are zero.
void *cdl_alloc(CMO *cmop, int64_t size)
{
    void *p = norvasys_sizemalloc_exact(size, sysp(cmop), nullptr);
    memset(p, 0, (size_t)size);
    return p;
}

// Expects the address of a pointer variable, not the pointer itself; the void parameter lets
// either compile. The variable is cleared, so a second call on it does nothing.
void cdl_free(CMO *cmop, void *pp)
{
    void **p = (void **)pp;
    if (*p) norvasys_free(*p, 0, sysp(cmop), nullptr);
    *p = nullptr;
}

char *cdl_strdup(CMO *cmop, const char *text) { return norvasys_cpymalloc(text, sysp(cmop), nullptr); }

const char *deal_name(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

/* ---- Packing ---- */

/* The page and position of a character, or -1. */
int page_of(char c, int *posp)
{
    // strchr would find the terminating zero of the first page, so a zero character has to be
    // turned away before the search.
    if (c == 0) return -1;
    for (int k = 0; k < kNPages; k++) {
        const char *hit = strchr(v_pr_char_list[k], c);
        if (hit) {
            *posp = (int)(hit - v_pr_char_list[k]);
            return k;
        }
    }
    return -1;
}

// Bytes that packed text must not hold: zero would end the string, 3D is the "=" between record
// fields, and 0A and 0D would break the line.
bool forbidden_byte(int b) { return b == 0x00 || b == 0x3D || b == 0x0A || b == 0x0D; }

// Joins four-bit codes into bytes, high half first, and steers round the forbidden bytes. It
// appends to the caller's string, which must outlive it, and finish has to follow the last put or
// an odd final code is lost.
class CodeSink {
public:
    explicit CodeSink(std::string &out) : out_(out) {}
    void put(int code)
    {
        if (half_) {
            // "|." has codes 3 and 13, which would join to 3D. Instead 3F and ED are written,
            // codes 3, 15, 14, 13, and the middle pair cancels out. A forbidden byte has 0 or 3 as
            // its high half, and those codes complete a character, so the reader is on the first
            // page when the inserted shift arrives.
            if (forbidden_byte((high_ << 4) | code)) {
                /* The byte ends in a shift and the next begins with a return
                ** home, which unpacking drops. */
                out_.push_back((char)((high_ << 4) | kShift));
                high_ = kHome;
                out_.push_back((char)((high_ << 4) | code));
                half_ = false;
                return;
            }
            out_.push_back((char)((high_ << 4) | code));
            half_ = false;
        } else {
            high_ = code;
            half_ = true;
        }
    }
    void finish()
    {
        // An odd last code is padded with a shift. No code follows it, so unpacking yields nothing
        // for it, and a byte ending in 15 is not one of the forbidden ones.
        if (half_) out_.push_back((char)((high_ << 4) | kShift));
        half_ = false;
    }

private:
    std::string &out_;
    // Holds a pending code only while half_ is true.
    int high_ = 0;
    bool half_ = false;
};

// The leading '!' is the mark by which decode_numeric recognises packed text. After it, "12" has
// codes 5 and 6, which join to byte 56, so the result is "!V".
std::string cdl_pack(const char *plain)
{
    std::string out = "!";
    CodeSink sink(out);
    for (const char *p = plain; *p; p++) {
        int pos = 0;
        const int page = page_of(*p, &pos);
        // A character found on no page becomes a shift and a return, so it disappears on unpacking
        // and the rest stays readable.
        if (page < 0) {
            sink.put(kShift);
            sink.put(kHome);
            continue;
        }
        // One shift per page, then the position: 'a' is at position 10 of the third page and
        // becomes 15, 15, 10. Each character starts again from the first page.
        for (int k = 0; k < page; k++) sink.put(kShift);
        sink.put(pos);
    }
    sink.finish();
    // The closing '!' keeps a blank or control byte from standing last. A data byte equal to '!'
    // needs it too, because cdl_unpack takes a final '!' for the guard. Empty text packs to "!!",
    // which unpacks to nothing.
    const unsigned char last = (unsigned char)out.back();
    if (last <= ' ' || last == 0x7F || last == '!') out.push_back('!');
    return out;
}

// Reverses cdl_pack. The leading mark is skipped if present but not required.
std::string cdl_unpack(const char *packed)
{
    std::string out;
    const unsigned char *p = (const unsigned char *)packed;
    if (*p == '!') p++;
    int page = 0;
    bool shifted = false;
    auto code = [&](int c) {
        // On the last page a further shift has nowhere to go and falls through to the branch
        // below, which returns to the first page.
        if (c == kShift && page < kNPages - 1) {
            page++;
            shifted = true;
            return;
        }
        if (c >= kHome) { /* code 14, or a shift beyond the last page */
            if (!shifted) out.push_back('9');
        } else if (c < (int)strlen(v_pr_char_list[page])) {
            // Codes beyond the end of the shorter last page yield no character.
            out.push_back(v_pr_char_list[page][c]);
        }
        page = 0;
        shifted = false;
    };
    for (; *p; p++) {
        // Only a '!' at the very end is the guard; anywhere else the same byte is two ordinary
        // codes.
        if (*p == '!' && p[1] == 0) break;
        code(*p >> 4);
        code(*p & 15);
    }
    return out;
}

/* ---- Histories as text ---- */

/* Reads one numeric field (absolute, ">d" or "<d") after its run marker;
** true with the value when the field holds one. */
template <class T>
bool read_number(const char *&p, T prev, T *valp)
{
    // Zero means an absolute value. Otherwise the amount is added to or taken from the previous
    // value.
    int sign = 0;
    if (*p == '>') sign = 1, p++;
    else if (*p == '<') sign = -1, p++;
    char *end = nullptr;
    T v;
    if constexpr (sizeof(T) == sizeof(int64_t) && !std::is_floating_point_v<T>) {
        errno = 0;
        long long l = strtoll(p, &end, 10);
        // The field itself is limited to 32 bits before any difference is applied, so 3000000000
        // is read as 2147483647.
        if (l > INT32_MAX) l = INT32_MAX;
        if (l < INT32_MIN) l = INT32_MIN;
        v = (T)(int32_t)l;
    } else {
        v = strtod(p, &end);
    }
    // No digits were found, so the caller treats the field as missing.
    if (end == p) return false;
    p = end;
    *valp = sign == 0 ? v : sign > 0 ? prev + v : prev - v;
    return true;
}

/* Fills n values from a history text (fields, runs, differences). */
template <class T>
void decode_history(const char *text, T *vals, int n, T na)
{
    // Positions the text does not reach stay missing.
    for (int i = 0; i < n; i++) vals[i] = na;
    const char *p = text;
    // A difference in the very first field counts from zero.
    T prev = 0;
    // Each pass reads one field and may fill several positions. "100|^2^>5|<1" gives 100, then 105
    // three times, then 104.
    for (int pos = 0; pos < n && *p;) {
        while (*p == ' ' || *p == '\t') p++;
        long long run = 0;
        if (*p == '^') {
            run = strtoll(p + 1, (char **)&p, 10);
            if (*p == '^') p++;
            if (run < 0) run = 0;
        }
        /* A run never reaches past the history. */
        if (run > n - 1 - pos) run = n - 1 - pos;
        T v = na;
        if (*p != '|' && *p) {
            if (!read_number(p, prev, &v)) v = na;
        }
        // The run counts the repeats after the first value, so run + 1 positions are filled.
        for (long long k = 0; k <= run; k++) vals[pos + k] = v;
        pos += (int)run + 1;
        // After a missing field this holds the missing mark, not the last real value.
        // encode_history keeps the same rule and writes an absolute value next.
        prev = v;
        while (*p && *p != '|') p++;
        if (*p == '|') p++;
    }
}

std::string fmt2(double v)
{
    // The largest double has 309 digits before the point, so 400 characters hold any value with
    // its sign and two decimals.
    char buf[400];
    snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

std::string fmtd(int64_t v) { return std::to_string(v); }

/* The history text: runs and differences from level 1 on. For doubles the
** difference is taken from the value the reader will rebuild, so that the
** two-decimal rounding of differences cannot drift. */
template <class T>
std::string encode_history(const T *vals, int n, T na, int level)
{
    // From level 1 on, the values 100, 105, 105, 105 become "100|^2^>5". At level 0 each position
    // is written in full.
    std::string out;
    T prev = 0;
    for (int pos = 0; pos < n; pos++) {
        if (pos > 0) out.push_back('|');
        const T v = vals[pos];
        // A missing value is an empty field, so only its bar shows, and runs are not formed from
        // missing values. Clearing prev forces the next value to be absolute.
        if (v == na) {
            prev = na;
            continue;
        }
        int run = 0;
        if (level >= 1)
            while (pos + run + 1 < n && vals[pos + run + 1] == v) run++;
        if (run > 0) out += "^" + std::to_string(run) + "^";
        std::string abs_text, diff_text;
        T rebuilt;
        if constexpr (std::is_floating_point_v<T>) {
            abs_text = fmt2(v);
            rebuilt = strtod(abs_text.c_str(), nullptr);
            if (pos > 0 && level >= 1 && prev != na) {
                // With 100.004 and then 101.008 the reader holds 100.00 after the first field, so
                // the difference is taken from there and written as ">1.01", giving 101.01. The
                // difference of the raw values would round to 1.00 and give 101.00.
                const std::string amount = fmt2(fabs(v - prev));
                diff_text = (v > prev ? ">" : "<") + amount;
                // The same length test picks the text to write further down. The two must stay
                // alike, or rebuilt would differ from what the reader gets.
                if (diff_text.size() < abs_text.size()) {
                    const double d = strtod(amount.c_str(), nullptr);
                    rebuilt = v > prev ? prev + d : prev - d;
                }
            }
        } else {
            abs_text = fmtd(v);
            rebuilt = v;
            if (pos > 0 && level >= 1 && prev != na)
                diff_text = (v > prev ? ">" : "<") + fmtd(v > prev ? v - prev : prev - v);
        }
        // A difference is used only when strictly shorter: from 10 to 12, ">2" is no shorter than
        // "12", so "12" is written.
        if (!diff_text.empty() && diff_text.size() < abs_text.size()) out += diff_text;
        else out += abs_text;
        prev = rebuilt;
        pos += run; /* the positions of a run are written as one field */
    }
    return out;
}

/* An INT or DBL entry's values (a DBL text may be packed); the text goes. */
template <class T>
void decode_numeric(CMO *cmop, CDL_ENTRY *entp, int n, T na)
{
    // Only DBL text is tested for the packed mark; INT text goes straight to the decoder.
    T *vals = (T *)cdl_alloc(cmop, (int64_t)sizeof(T) * n);
    if (std::is_floating_point_v<T> && entp->cdlent_text[0] == '!')
        decode_history(cdl_unpack(entp->cdlent_text).c_str(), vals, n, na);
    else
        decode_history(entp->cdlent_text, vals, n, na);
    // The text is released last because decoding reads from it. With the text gone and values
    // present, the entry counts as decoded.
    cdl_free(cmop, &entp->cdlent_vals);
    entp->cdlent_vals = vals;
    cdl_free(cmop, &entp->cdlent_text);
}

/* ---- The record ---- */

void free_entry_values(CMO *cmop, CDL_FILE *cdlp, CDL_ENTRY *entp, int kind)
{
    (void)cdlp;
    (void)kind;
    // For a STR entry the value array points into the text, so releasing the array and the text
    // covers the strings too; they must not be freed one by one.
    cdl_free(cmop, &entp->cdlent_vals);
    cdl_free(cmop, &entp->cdlent_text);
}

// Marks the file unusable. cm_cdl_getdata tests the message, the record stays attached to the deal
// so that callers can read it, and the data pipe is closed.
void set_error(CMO *cmop, CDL_FILE *cdlp, const std::string &msg)
{
    cdl_free(cmop, &cdlp->cdl_errmsg);
    cdlp->cdl_errmsg = cdl_strdup(cmop, msg.c_str());
    if (cdlp->cdl_dpp) dp_close_datapipe(&cdlp->cdl_dpp);
}

/* The environment value as a double; false with the error text set. */
bool env_double(CMO *cmop, CDL_FILE *cdlp, const char *name, double *valp)
{
    DATAENV *envp = dp_envp_from_envname(cdlp->cdl_dpp, name);
    if (!envp) {
        set_error(cmop, cdlp, cmopars_fmt("bad CDL file: missing %s env", name));
        return false;
    }
    // A value of the wrong type and a missing number are both reported as bad, apart from an
    // absent entry.
    if (envp->dataenv_val.dpval_type != DPVAL_DBL || envp->dataenv_val.dpval_value.dpval_dbl == DP_NA_DBL) {
        set_error(cmop, cdlp, cmopars_fmt("bad CDL file: bad %s env", name));
        return false;
    }
    *valp = envp->dataenv_val.dpval_value.dpval_dbl;
    return true;
}

// Splits the value at bars into at most CDL_MAX_INFO parts, the last of which keeps any further
// bars. Empty parts are kept, so "A||B" gives three, and there is at least one part even for empty
// text.
bool env_list(CMO *cmop, CDL_FILE *cdlp, const char *name, std::vector<std::string> *partsp)
{
    DATAENV *envp = dp_envp_from_envname(cdlp->cdl_dpp, name);
    if (!envp) {
        set_error(cmop, cdlp, cmopars_fmt("bad CDL file: missing %s env", name));
        return false;
    }
    if (envp->dataenv_val.dpval_type != DPVAL_STR || !envp->dataenv_val.dpval_value.dpval_str) {
        set_error(cmop, cdlp, cmopars_fmt("bad CDL file: bad %s env", name));
        return false;
    }
    const char *p = envp->dataenv_val.dpval_value.dpval_str;
    partsp->clear();
    for (;;) {
        const char *bar = strchr(p, '|');
        if ((int)partsp->size() == CDL_MAX_INFO - 1 || !bar) {
            partsp->emplace_back(p);
            break;
        }
        partsp->emplace_back(p, bar);
        p = bar + 1;
    }
    return true;
}

// Numbers pools from 0 in order of first appearance; a repeated identifier keeps its first number.
// That number selects the pool's row in cdl_entries. When fromp is given, the identifier is also
// listed there, so cm_cdl_write_file can keep the order of the file.
void add_pool_id(CMO *cmop, const char *id, CDL_FILE *fromp)
{
    HASH_TABLE *hp = cmop->cmo_cdl_pool_hash;
    if (norvasys_hash_lookup(id, (int)strlen(id), hp) >= 0) return;
    norvasys_add_to_hash_table(hp, id, cmop->cmo_cdl_n_pools, sysp(cmop));
    cmop->cmo_cdl_n_pools++;
    if (fromp) {
        if (fromp->cdl_n_pool_ids == fromp->cdl_pool_ids_cap) {
            const int cap = fromp->cdl_pool_ids_cap ? 2 * fromp->cdl_pool_ids_cap : 16;
            fromp->cdl_pool_ids = (char **)norvasys_realloc(fromp->cdl_pool_ids,
                                                            (int64_t)sizeof(char *) * fromp->cdl_pool_ids_cap,
                                                            (int64_t)sizeof(char *) * cap, sysp(cmop), nullptr);
            fromp->cdl_pool_ids_cap = cap;
        }
        fromp->cdl_pool_ids[fromp->cdl_n_pool_ids++] = cdl_strdup(cmop, id);
    }
}

// Numbering restarts at 0 with the new table, so entries laid out by an earlier numbering would no
// longer match it.
void new_pool_hash(CMO *cmop)
{
    if (cmop->cmo_cdl_pool_hash) Norvasys_free_hash_table(&cmop->cmo_cdl_pool_hash, sysp(cmop), nullptr);
    norvasys_make_hash_table(nullptr, 0, CDL_POOL_HASH_BITS, sysp(cmop), &cmop->cmo_cdl_pool_hash);
    cmop->cmo_cdl_pool_hash->hasht_copy_keys = 1;
    cmop->cmo_cdl_n_pools = 0;
}

/* The validation steps of an open; false when the file is not usable. */
bool check_file(CMO *cmop, CDL_FILE *cdlp)
{
    if (!cdlp->cdl_dpp) {
        set_error(cmop, cdlp, "missing or bad CDL file");
        return false;
    }
    double d = 0;
    if (!env_double(cmop, cdlp, "FIRST_DATE", &d)) return false;
    // The negated test also rejects a value that is not a number, and the upper bound keeps the
    // conversion to an integer in range.
    if (!(d >= 1) || d > (double)INT64_MAX / 2) {
        set_error(cmop, cdlp, "bad CDL file: bad FIRST_DATE value");
        return false;
    }
    cdlp->cdl_first_date = (int64_t)d;
    if (!env_double(cmop, cdlp, "MAX_N_HIST", &d)) return false;
    if (!(d >= 1) || d > INT32_MAX) {
        set_error(cmop, cdlp, "bad CDL file: bad MAX_N_HIST value");
        return false;
    }
    cdlp->cdl_max_n_hist = (int32_t)d;
    std::vector<std::string> names, types;
    if (!env_list(cmop, cdlp, "INFONAME_LIST", &names)) return false;
    if (!env_list(cmop, cdlp, "INFOTYPE_LIST", &types)) return false;
    if (names.size() != types.size()) {
        set_error(cmop, cdlp, "bad CDL file: INFONAME_LIST/INFOTYPE_LIST mismatch");
        return false;
    }
    std::vector<int32_t> codes;
    // All type names are checked before the record gets its arrays, so an unknown name leaves them
    // unallocated.
    for (const std::string &t : types) {
        int code = 0;
        for (int k = 1; cdl_infotype_namelist[k]; k++)
            if (t == cdl_infotype_namelist[k]) code = k;
        if (!code) {
            set_error(cmop, cdlp, "bad CDL file: unknown keyword in INFOTYPE_LIST");
            return false;
        }
        codes.push_back(code);
    }
    // At least 1, because env_list yields at least one part.
    const int n = (int)names.size();
    cdlp->cdl_info_names = (char **)cdl_alloc(cmop, (int64_t)sizeof(char *) * n);
    cdlp->cdl_info_types = (int32_t *)cdl_alloc(cmop, (int64_t)sizeof(int32_t) * n);
    cdlp->cdl_answers = (CDL_ANSWER **)cdl_alloc(cmop, (int64_t)sizeof(CDL_ANSWER *) * n);
    // cm_cdl_close uses this count to walk names and answers. It is set once the arrays exist, and
    // names not yet copied are null and harmless to release.
    cdlp->cdl_n_info = n;
    for (int i = 0; i < n; i++) {
        cdlp->cdl_info_names[i] = cdl_strdup(cmop, names[i].c_str());
        cdlp->cdl_info_types[i] = codes[i];
    }
    const char *fields[3] = {"POOLNUM", "INFOINDX", "DATAVAL"};
    int32_t *fldnos[3] = {&cdlp->cdl_fld_poolnum, &cdlp->cdl_fld_infoindx, &cdlp->cdl_fld_dataval};
    for (int i = 0; i < 3; i++) {
        *fldnos[i] = dp_fldname_to_fldno(cdlp->cdl_dpp, fields[i]);
        if (*fldnos[i] < 0) {
            set_error(cmop, cdlp, cmopars_fmt("bad CDL file: missing field %s", fields[i]));
            return false;
        }
    }
    return true;
}

/* The pool hash from the deal's collateral lines: lines linked to a child
** deal (or holding the placeholder link of a skipped child) hold no loan
** history of their own. The pools a clustered line stands for (the members
** its cluster record keeps) follow the line, each identifier once. */
void pool_hash_from_collateral(CMO *cmop)
{
    new_pool_hash(cmop);
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (pip->pi_cmop) continue;
        add_pool_id(cmop, pip->pi_pnum, nullptr);
        if (pip->pi_clusterp)
            for (POOL_INFO *m = pip->pi_clusterp->picl_mpip; m; m = m->pi_nextp) add_pool_id(cmop, m->pi_pnum, nullptr);
    }
}

// There is one answer record per kind, reused for each pool, so a later call for another pool
// replaces what an earlier one returned. Its name and values are borrowed from the file record and
// end with it.
CDL_ANSWER *answer_for(CMO *cmop, CDL_FILE *cdlp, int kind, const char *pool)
{
    CDL_ANSWER *ap = cdlp->cdl_answers[kind];
    if (!ap) {
        ap = (CDL_ANSWER *)cdl_alloc(cmop, sizeof(CDL_ANSWER));
        ap->cdlans_name = cdlp->cdl_info_names[kind];
        ap->cdlans_type = cdlp->cdl_info_types[kind];
        ap->cdlans_first_date = cdlp->cdl_first_date;
        cdlp->cdl_answers[kind] = ap;
    }
    ap->cdlans_n = cdlp->cdl_max_n_hist;
    ap->cdlans_vals = nullptr;
    // A null pool or a missing table gives -1, which leads to the empty answer below.
    const int ipool =
        cmop->cmo_cdl_pool_hash && pool ? norvasys_hash_lookup(pool, (int)strlen(pool), cmop->cmo_cdl_pool_hash) : -1;
    // Entries are stored pool by pool. With 5 kinds, pool 2 and kind 3 share index 13.
    const int64_t idx = (int64_t)ipool * cdlp->cdl_n_info + kind;
    if (ipool < 0 || !cdlp->cdl_entries || idx >= cdlp->cdl_n_entries) {
        ap->cdlans_n = 0;
        return ap;
    }
    CDL_ENTRY *entp = &cdlp->cdl_entries[idx];
    // Text is decoded on first request. A STR entry keeps its text after decoding, so the call is
    // repeated for it and returns early because the values exist.
    if (entp->cdlent_text) cm_cdl_decode_data(cmop, cdlp, entp, kind);
    ap->cdlans_vals = entp->cdlent_vals;
    if (!ap->cdlans_vals) ap->cdlans_n = 0;
    return ap;
}

void write_or_die(CMO *cmop, FILE *fp, const std::string &text)
{
    if (fwrite(text.data(), 1, text.size(), fp) != text.size())
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "error writing CDL file", "", "");
}

/* The data text of one entry (decoded first). */
std::string entry_text(CMO *cmop, CDL_FILE *cdlp, CDL_ENTRY *entp, int kind, int level, const char *pool)
{
    // Writing goes through the decoded values even when the text was never asked for, so the
    // result follows the requested level and not the form in which it was read.
    if (entp->cdlent_text) cm_cdl_decode_data(cmop, cdlp, entp, kind);
    if (!entp->cdlent_vals) return "";
    const int n = cdlp->cdl_max_n_hist;
    std::string text;
    switch (cdlp->cdl_info_types[kind]) {
    case CDL_TYPE_CHR:
        text = (const char *)entp->cdlent_vals;
        break;
    case CDL_TYPE_DBL:
        // Level 0 writes plain values, level 1 adds runs and differences, and from level 2 DBL
        // text is packed as well.
        text = encode_history((const double *)entp->cdlent_vals, n, CDL_NA_DBL, level);
        if (level >= 2) text = cdl_pack(text.c_str());
        break;
    case CDL_TYPE_INT:
        text = encode_history((const int64_t *)entp->cdlent_vals, n, CDL_NA_INT, level);
        break;
    case CDL_TYPE_STR: {
        char **strs = (char **)entp->cdlent_vals;
        for (int i = 0; i < n; i++) {
            if (i) text.push_back('|');
            if (strs[i]) text += strs[i];
        }
        /* Trailing missing values add nothing the reader needs. */
        while (!text.empty() && text.back() == '|') text.pop_back();
        break;
    }
    default:
        break;
    }
    // The "=" separates the fields of a record and a line break ends it, so data holding either
    // could not be read back. Packed text passes this test because CodeSink avoids those bytes.
    if (text.size() > CDL_DATAVAL_LENGTH || strpbrk(text.c_str(), "=\n\r"))
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("CDL data of pool %s for %s cannot be written: longer than %d characters or "
                              "holding \"=\" or a line break",
                              pool, cdlp->cdl_info_names[kind], (int)CDL_DATAVAL_LENGTH)
                      .c_str(),
                  "", "");
    return text;
}

} // namespace

// A file already attached to the deal is returned as it is, whatever load asks for.
CDL_FILE *cm_cdl_open(CMO *cmop, int load)
{
    if (cmop->cmo_cdlp) return cmop->cmo_cdlp;
    /* The name builder may replace the directory text: it gets the deal's field. */
    char *fname = norvasys_make_filename(&cmop->cmo_cdu_dir, deal_name(cmop), "CDL", nullptr, 0, 0, sysp(cmop));
    DATAPIPE *dpp = nullptr;
    CDL_FILE *cdlp = nullptr;
    cm_run_trapped(
        cmop,
        [&] {
            dpp = cmo_open_datapipe(cmop, fname);
            // The pipe is handed over before the call: cm_cdl_open_datapipe closes it if something
            // raises, and with dpp still set the cleanup here would close it a second time.
            DATAPIPE *given = dpp;
            dpp = nullptr;
            cdlp = cm_cdl_open_datapipe(cmop, given, fname, load);
        },
        [&] {
            if (dpp) dp_close_datapipe(&dpp);
            norvasys_free(fname, 0, sysp(cmop), nullptr);
        });
    // Releases the name on the normal path, while the cleanup above does so after an error. This
    // relies on cm_run_trapped not returning here once the cleanup has run.
    norvasys_free(fname, 0, sysp(cmop), nullptr);
    return cdlp;
}

// Takes over the pipe in each case: it is closed at once if the deal already has a file, and
// otherwise belongs to the file record.
CDL_FILE *cm_cdl_open_datapipe(CMO *cmop, DATAPIPE *dpp, const char *fname, int load)
{
    if (cmop->cmo_cdlp) {
        if (dpp) dp_close_datapipe(&dpp);
        return cmop->cmo_cdlp;
    }
    cm_run_trapped(
        cmop,
        [&] {
            CDL_FILE *cdlp = (CDL_FILE *)cdl_alloc(cmop, sizeof(CDL_FILE));
            // Attached to the deal before anything can fail, because the cleanup reaches the
            // record through the deal.
            cmop->cmo_cdlp = cdlp;
            cdlp->cdl_dpp = dpp;
            dpp = nullptr;
            cdlp->cdl_fname = cdl_strdup(cmop, fname ? fname : "");
            // An unusable file still returns its record, with the error text set. Without load, a
            // good file stays open and unread until cm_cdl_load_all_data is called.
            if (!check_file(cmop, cdlp) || !load) return;
            new_pool_hash(cmop);
            // The first pass only collects pool identifiers, since the entry table can't be sized
            // before their number is known. The pipe is then rewound and a second pass reads the
            // values.
            while (dp_read_datapipe(cdlp->cdl_dpp) == DP_READ_OK) {
                const char *id = dp_get_strval(cdlp->cdl_dpp, cdlp->cdl_fld_poolnum);
                if (id) add_pool_id(cmop, id, cdlp);
            }
            dp_seek_datapipe(cdlp->cdl_dpp, 0, 0);
            cm_cdl_load_all_data(cmop, cdlp);
        },
        [&] {
            if (dpp) dp_close_datapipe(&dpp);
            cm_cdl_close(cmop);
        });
    return cmop->cmo_cdlp;
}

void cm_cdl_load_all_data(CMO *cmop, CDL_FILE *cdlp)
{
    // A table made from the file's own pools is kept; otherwise the deal's collateral decides
    // which pools count, and records of other pools are skipped below.
    if (!cmop->cmo_cdl_pool_hash) pool_hash_from_collateral(cmop);
    if (!cdlp->cdl_entries) {
        const int64_t n = (int64_t)cmop->cmo_cdl_n_pools * cdlp->cdl_n_info;
        // At least one entry is allocated, so that the pointer is set even without pools.
        // cm_cdl_getdata takes a null pointer to mean "not loaded yet".
        cdlp->cdl_entries = (CDL_ENTRY *)cdl_alloc(cmop, (int64_t)sizeof(CDL_ENTRY) * (n > 0 ? n : 1));
        cdlp->cdl_n_entries = (int32_t)n;
    }
    DATAPIPE *dpp = cdlp->cdl_dpp;
    while (dpp && dp_read_datapipe(dpp) == DP_READ_OK) {
        const char *id = dp_get_strval(dpp, cdlp->cdl_fld_poolnum);
        int32_t kind = 0;
        if (!id || dp_get_intval(dpp, cdlp->cdl_fld_infoindx, &kind) != 0) continue;
        // Kinds are numbered from 1 in the file and from 0 in memory, hence the kind - 1 below.
        if (kind < 1 || kind > cdlp->cdl_n_info) continue;
        const int ipool = norvasys_hash_lookup(id, (int)strlen(id), cmop->cmo_cdl_pool_hash);
        if (ipool < 0) continue;
        const int64_t idx = (int64_t)ipool * cdlp->cdl_n_info + (kind - 1);
        if (idx >= cdlp->cdl_n_entries) continue;
        CDL_ENTRY *entp = &cdlp->cdl_entries[idx];
        if (entp->cdlent_text || entp->cdlent_vals) continue; /* the first record wins */
        const char *val = dp_get_strval(dpp, cdlp->cdl_fld_dataval);
        if (val) entp->cdlent_text = cdl_strdup(cmop, val);
    }
    // The entries hold their own copies of the text, so the pipe is no longer needed after
    // loading.
    if (cdlp->cdl_dpp) dp_close_datapipe(&cdlp->cdl_dpp);
}

// Turns the text of an entry into values of its kind's type. An entry without text is either empty
// or already decoded, and is left alone.
void cm_cdl_decode_data(CMO *cmop, CDL_FILE *cdlp, CDL_ENTRY *entp, int kind)
{
    if (!entp->cdlent_text || kind < 0 || kind >= cdlp->cdl_n_info) return;
    const int n = cdlp->cdl_max_n_hist;
    switch (cdlp->cdl_info_types[kind]) {
    case CDL_TYPE_CHR:
        cdl_free(cmop, &entp->cdlent_vals);
        // CHR data is its own value: the buffer moves from one field to the other without a copy,
        // and clearing the text keeps it from being released twice.
        entp->cdlent_vals = entp->cdlent_text;
        entp->cdlent_text = nullptr;
        return;
    case CDL_TYPE_INT:
        decode_numeric(cmop, entp, n, CDL_NA_INT);
        return;
    case CDL_TYPE_DBL:
        decode_numeric(cmop, entp, n, CDL_NA_DBL);
        return;
    case CDL_TYPE_STR: {
        if (entp->cdlent_vals) return;
        // The strings are not copied. The text is cut in place and the array points into it, so it
        // has to live as long as the values. "A||B" gives "A", null and "B", with null for the
        // positions after them.
        char **strs = (char **)cdl_alloc(cmop, (int64_t)sizeof(char *) * n);
        char *p = entp->cdlent_text;
        for (int i = 0; i < n && p; i++) {
            strs[i] = *p ? p : nullptr;
            char *bar = strchr(p, '|');
            if (bar) {
                *bar = 0;
                // An empty field before a bar passed the first test because its character was the
                // bar itself. Now that the bar is cut to zero, it is recognised as missing.
                if (!*p) strs[i] = nullptr;
                p = bar + 1;
            } else {
                p = nullptr;
            }
        }
        entp->cdlent_vals = strs;
        return;
    }
    default:
        // Text of an unknown type is dropped, so the entry reads as empty from then on.
        cdl_free(cmop, &entp->cdlent_text);
        return;
    }
}

// Opens and loads on first use, then sets the answer of the named kind, or of each kind when name
// is null. The answer pointer is set only for a given name and stays null if the file has no such
// kind. Callers have to look at cdl_errmsg on the returned record.
CDL_FILE *cm_cdl_getdata(CMO *cmop, const char *pool, const char *name, CDL_ANSWER **ansp)
{
    if (ansp) *ansp = nullptr;
    CDL_FILE *cdlp = cmop->cmo_cdlp ? cmop->cmo_cdlp : cm_cdl_open(cmop, 0);
    if (!cdlp || cdlp->cdl_errmsg) return cdlp;
    if (!cdlp->cdl_entries) {
        cm_cdl_load_all_data(cmop, cdlp);
        if (cdlp->cdl_errmsg) return cdlp;
    }
    for (int kind = 0; kind < cdlp->cdl_n_info; kind++) {
        if (name && strcmp(name, cdlp->cdl_info_names[kind]) != 0) continue;
        CDL_ANSWER *ap = answer_for(cmop, cdlp, kind, pool);
        if (name && ansp) *ansp = ap;
    }
    return cdlp;
}

void cm_cdl_compress_dbldata(CMO *cmop, char *plain, char *packed, int direction)
{
    const std::string out = direction == 0 ? cdl_pack(plain) : cdl_unpack(packed);
    // Equality is refused too, because the terminating zero needs one more byte. The result is
    // built in full before the output buffer is touched.
    if (out.size() >= (size_t)CMOENV_WORKBUF_SIZE)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("CDL data text of %zu characters does not fit its %d-byte buffer", out.size(),
                              (int)CMOENV_WORKBUF_SIZE)
                      .c_str(),
                  "", "");
    memcpy(direction == 0 ? packed : plain, out.c_str(), out.size() + 1);
}

// Writes the header and then one record for each pool and kind. The file is closed on both the
// normal and the error path.
void cm_cdl_write_file(CMO *cmop, CDL_FILE *cdlp, const char *fname, int level)
{
    FILE *fp = fname ? norva_fopen(fname, "wb") : nullptr;
    if (!fp) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "can't open ouput CDL file", "", "");
    cm_run_trapped(
        cmop,
        [&] {
            std::string head = cmopars_fmt("! %s.CDL\n", deal_name(cmop));
            head += cmopars_fmt("=ENV %s ", "FIRST_DATE") + std::to_string(cdlp->cdl_first_date) + "\n";
            head += cmopars_fmt("=ENV %s ", "MAX_N_HIST") + std::to_string(cdlp->cdl_max_n_hist) + "\n";
            std::string names, types;
            for (int k = 0; k < cdlp->cdl_n_info; k++) {
                if (k) names += "|", types += "|";
                names += cdlp->cdl_info_names[k];
                types += cdl_infotype_namelist[cdlp->cdl_info_types[k]];
            }
            head += cmopars_fmt("=ENV %s ", "INFONAME_LIST") + "\"" + names + "\"\n";
            head += cmopars_fmt("=ENV %s ", "INFOTYPE_LIST") + "\"" + types + "\"\n";
            // The DATAVAL width declared here and the CDL_DATAVAL_LENGTH limit in entry_text
            // belong together and have to be changed together.
            head += "=N_DATA_FIELDS 3\n"
                    "=MAX_RECORD_LENGTH 5200\n"
                    "=MIN_RECORD_LENGTH 6\n"
                    "=END_WITH_NEWLINE\n"
                    "=SOFT_FLDPOS\n"
                    "=FORMAT\n"
                    " SNAME___ SPOSMARK EPOSMARK LENGTH REPTYPE "
                    "LNAME_________________________________________________\n"
                    " POOLNUM  \"\"       \"=\"          16 CHAR    matches pi_pnum\n"
                    " INFOINDX :\"=\"     \"=\"          16 INT     enumerated index for INFONAME\n"
                    " DATAVAL  :\"=\"     \"=\"        5000 CHAR    hist data values separated by | (except for "
                    "PAYSTATUS)\n"
                    "=END\n";
            write_or_die(cmop, fp, head);
            std::vector<std::string> pools;
            for (int i = 0; i < cdlp->cdl_n_pool_ids; i++) pools.emplace_back(cdlp->cdl_pool_ids[i]);
            // Without identifiers collected from a file, the order of the deal's collateral lines
            // is used.
            if (pools.empty())
                for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) pools.emplace_back(pip->pi_pnum);
            // Leaves only the enclosed function, so a deal with nothing loaded still gets a
            // complete file with a header and no records.
            if (!cdlp->cdl_entries || !cmop->cmo_cdl_pool_hash) return;
            for (const std::string &pool : pools) {
                const int ipool = norvasys_hash_lookup(pool.c_str(), (int)pool.size(), cmop->cmo_cdl_pool_hash);
                if (ipool < 0) continue;
                for (int kind = 0; kind < cdlp->cdl_n_info; kind++) {
                    const int64_t idx = (int64_t)ipool * cdlp->cdl_n_info + kind;
                    if (idx >= cdlp->cdl_n_entries) continue;
                    const std::string data =
                        entry_text(cmop, cdlp, &cdlp->cdl_entries[idx], kind, level, pool.c_str());
                    // The second kind of pool P1 becomes "P1=2=data=". A kind without data is
                    // still written, as "P1=2==".
                    write_or_die(cmop, fp, pool + "=" + std::to_string(kind + 1) + "=" + data + "=\n");
                }
            }
        },
        [&] { chkfclose(&fp); });
    chkfclose(&fp);
}

// Also serves as the cleanup of a failed open, so each array is tested before it is walked and any
// field may still be null.
void cm_cdl_close(CMO *cmop)
{
    CDL_FILE *cdlp = cmop->cmo_cdlp;
    if (cdlp) {
        if (cdlp->cdl_dpp) dp_close_datapipe(&cdlp->cdl_dpp);
        for (int i = 0; cdlp->cdl_entries && i < cdlp->cdl_n_entries; i++)
            free_entry_values(cmop, cdlp, &cdlp->cdl_entries[i], cdlp->cdl_n_info ? i % cdlp->cdl_n_info : 0);
        cdl_free(cmop, &cdlp->cdl_entries);
        // Only the answer records are released here; their values went with the entries, and their
        // names go with cdl_info_names below.
        for (int k = 0; cdlp->cdl_answers && k < cdlp->cdl_n_info; k++) cdl_free(cmop, &cdlp->cdl_answers[k]);
        cdl_free(cmop, &cdlp->cdl_answers);
        cdl_free(cmop, &cdlp->cdl_errmsg);
        cdl_free(cmop, &cdlp->cdl_fname);
        cdl_free(cmop, &cdlp->cdl_info_types);
        for (int k = 0; cdlp->cdl_info_names && k < cdlp->cdl_n_info; k++) cdl_free(cmop, &cdlp->cdl_info_names[k]);
        cdl_free(cmop, &cdlp->cdl_info_names);
        for (int i = 0; i < cdlp->cdl_n_pool_ids; i++) cdl_free(cmop, &cdlp->cdl_pool_ids[i]);
        cdl_free(cmop, &cdlp->cdl_pool_ids);
        norvasys_free(cdlp, 0, sysp(cmop), nullptr);
        cmop->cmo_cdlp = nullptr;
    }
    // Outside the test above, because the table belongs to the deal and may exist without a file
    // record. The count is reset with it, as the two describe the same numbering.
    if (cmop->cmo_cdl_pool_hash) Norvasys_free_hash_table(&cmop->cmo_cdl_pool_hash, sysp(cmop), nullptr);
    cmop->cmo_cdl_n_pools = 0;
}

CM_RELEASE_HOOK(CMO_REL_CDL_CLOSE, cm_cdl_close); /* released with the deal (cm_free) */
