/*
** The rate file (CRF): index value series and yield curves that a host
** hands to the engine, as a self-describing record file. One row per
** index series (RATETYPE 1) and two per curve, its rates (2) then its
** nodes in months (3), each keyed by the rate keyword. The writer refuses
** rows the file cannot hold (a key or name with "=" or a line break, more
** values than a reader takes); the reader keeps the index rows the deal
** uses or the host asks for and merges the two rows of a curve.
*/
#include "engine/api/qelmcrf.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/api/qelmccf.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoratecrv.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "recfile/datapipe.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"

/* qelm_make_struct makes the request as 6 words and each entry as 7. */
static_assert(sizeof(CRF_REQUEST) <= 6 * 8, "the rate-file request outgrows its block");
// A block is 7 words of 8 bytes, so an index entry may take at most 56 bytes. Growing this struct
// or the curve entry past that needs a larger count in qelm_make_struct first, then here.
static_assert(sizeof(CRF_RATE) <= 7 * 8, "the rate-file index entry outgrows its block");
static_assert(sizeof(CRF_YLDCRV) <= 7 * 8, "the rate-file curve entry outgrows its block");

namespace {

// These numbers are stored in the RATETYPE column, so changing one makes existing files
// unreadable. read_records skips rows with other numbers.
enum { RT_INDEXVAL = 1, RT_YCVAL = 2, RT_YCNODE = 3 };

// The null in this table is a placeholder, not its end: write_crf puts the LASTUPDATE line of the
// request there. Loops over the table must therefore run to kCrfFormatLines and not stop at a
// null. The column names must stay the same as those in kFields.
const char *const kCrfFormat[] = {
    "! CRF file, Cmo Rates Feed/File",
    "=MAX_RECORD_LENGTH 20000 ",
    "=END_WITH_NEWLINE ",
    "=SOFT_FLDPOS ",
    nullptr, /* =ENV LASTUPDATE */
    "=FORMAT  ",
    " SNAME______ SPOSMARK EPOSMARK LENGTH REPTYPE_ LNAME_______________________________________________________   ",
    "  RATEKEY     :\"\"      :\"=\"        16 CHAR     keyword of rate  ",
    "  RATETYPE    :\"=\"     :\"=\"        16 INT      type of rate info reported 1-INDEXVAL,2-YCVAL,3-YCNODE ",
    "  RATEFULLN   :\"=\"     :\"=\"        30 CHAR     rate full name ",
    "  ANCHORDATE  :\"=\"     :\"=\"        16 YYYYMMDD anchor date corresp. to the first rate ",
    "  LASTUPDATE  :\"=\"     :\"=\"        16 INT      epoch time of when rate was last updated per the rate provider",
    "  DATAVAL     :\"=\"     :\"=\"     15000 CHAR     rate data values or yield curve nodes in mos separated by | ",
    "=END  ",
};
constexpr int kCrfFormatLines = (int)(sizeof kCrfFormat / sizeof *kCrfFormat);

const char *const kFields[] = {"RATEKEY", "RATETYPE", "RATEFULLN", "ANCHORDATE", "LASTUPDATE", "DATAVAL"};
// Positions in kFields, in the same order; read_crf fills fld[] by them. A new column needs an
// entry in both lists at the same place.
enum { F_KEY, F_TYPE, F_FULLN, F_ANCHOR, F_LASTUPD, F_DATAVAL, F_COUNT };

/* The message of a failure, kept in the deal's error block. */
const char *deal_msg(CMO *cmop, const char *fmt, const char *a, const char *b = nullptr, int x = 0, int y = 0)
{
    // The text lives in the deal's single message buffer, so the next message written there
    // replaces it. A format must use its arguments in the order a, b, x, y; trailing ones it
    // doesn't mention are ignored.
    char *buf = cm_cmoerrp(cmop)->cmoerr_msgbuf;
    snprintf(buf, CMOERR_MSGBUF_SIZE, fmt, a, b ? b : "", x, y);
    return buf;
}

/* Closes the file on every way out, a raise included. */
struct PipeHolder {
    // Stays null until the open succeeds, and then the destructor has nothing to close.
    DATAPIPE *dpp = nullptr;
    ~PipeHolder()
    {
        if (dpp) dp_close_datapipe(&dpp);
    }
};

/* A key or full name that would break its record: "=" ends a field, a line
** break ends the record. */
bool breaks_record(const char *text)
{
    // A null text counts as harmless here, so a missing key or name doesn't by itself refuse the
    // row.
    return text && strpbrk(text, "=\r\n") != nullptr;
}

/* Appends the values as "%.9f|" (doubles) or "%d|" (ints) of slots from to
** to - 1; false when the row would not fit its field or a reader would cut
** it. */
bool build_dataval(char *buf, size_t cap, const double *dv, const int32_t *iv, int from, int to)
{
    // The caller reuses one buffer for successive rows. Ending it here first makes a row without
    // values come out empty instead of repeating the previous row.
    buf[0] = '\0';
    // The reader splits a row into at most CRF_MAX_ROW_VALUES pieces. An empty or negative range
    // passes and writes no values.
    if (to - from > CRF_MAX_ROW_VALUES) return false;
    size_t len = 0;
    for (int i = from; i < to; i++) {
        const int n = dv ? snprintf(buf + len, cap - len, "%.9f|", dv[i]) : snprintf(buf + len, cap - len, "%d|", iv[i]);
        // snprintf returns the length it wanted, so a result at or above the room left means the
        // value was cut. For example 1.5 becomes "1.500000000|" and needs 12 bytes plus the ending
        // zero.
        if (n < 0 || (size_t)n >= cap - len) return false;
        len += (size_t)n;
        if (len > CRF_DATAVAL_LENGTH) return false;
    }
    return true;
}

int write_crf(QELM *qelmp, CMO *cmop, CRF_REQUEST *reqp)
{
    char *lines[MAX_CCF_HEADER_LINES];
    int count = 0;
    char env[64];
    snprintf(env, sizeof env, "=ENV LASTUPDATE %ld", reqp->crfreq_lastupdate);
    // The null slot of the table is filled with env, so the file carries the update time of the
    // request ahead of its column layout.
    for (int i = 0; i < kCrfFormatLines; i++) cm_make_ccf_header_line(cmop, lines, kCrfFormat[i] ? kCrfFormat[i] : env, &count);
    cm_make_ccf_header_line(cmop, lines, nullptr, &count);
    if (count > MAX_CCF_HEADER_LINES) {
        cm_free_ccf_header_lines(lines, count);
        reqp->crfreq_errmsg = "QELM_WRITE_CRF: Internal error: Incorrect header lines count ";
        return 2;
    }
    PipeHolder pipe;
    pipe.dpp = dp_open_datapipe(reqp->crfreq_fname, DP_DATA_WRITE_HDR, lines, DP_FMT_MEMORY, nullptr, nullptr);
    // The lines are needed only for the open, so they are released before its result is tested and
    // both outcomes free them.
    cm_free_ccf_header_lines(lines, count);
    if (!pipe.dpp) {
        reqp->crfreq_errmsg = deal_msg(cmop, "Unable to open file %s for writing ", reqp->crfreq_fname);
        return 2;
    }
    (void)qelmp;
    char *buf = cm_alloc_tmpbuff(cmop);
    DATAPIPE *dpp = pipe.dpp;
    // Writes one record with DATAVAL taken from buf, which is captured by reference. build_dataval
    // must therefore have filled buf for this row before the call.
    auto put = [&](const char *key, int type, const char *fulln, long anchor, bool set_lastupd, long lastupd) {
        dp_set_strval_byname(dpp, "RATEKEY", key);
        dp_set_intval_byname(dpp, "RATETYPE", type);
        dp_set_strval_byname(dpp, "RATEFULLN", fulln);
        dp_set_longval_byname(dpp, "ANCHORDATE", anchor);
        if (set_lastupd) dp_set_intval_byname(dpp, "LASTUPDATE", (int32_t)lastupd);
        dp_set_strval_byname(dpp, "DATAVAL", buf);
        return dp_write_datapipe(dpp) == 0;
    };
    int rc = 0;
    for (CRF_RATE *rp = reqp->crfreq_indexes; rp && rc == 0; rp = rp->crfrate_next) {
        // The && chain keeps the order check, build, write, so a refused row never reaches the
        // file. Values start at slot 1 because slot 0 is the lead copy that reading adds: with
        // crfrate_nvals 4, slots 1, 2 and 3 are written.
        const bool ok = !breaks_record(rp->crfrate_key) &&
                        build_dataval(buf, CMO_TMPBUFF_SIZE, rp->crfrate_vvals, nullptr, 1,
                                      rp->crfrate_vvals ? rp->crfrate_nvals : 0) &&
                        put(rp->crfrate_key, RT_INDEXVAL, "", rp->crfrate_anchordate, true, rp->crfrate_lastupdate);
        if (!ok) rc = 2;
    }
    for (CRF_YLDCRV *cp = reqp->crfreq_yldcrvs; cp && rc == 0; cp = cp->crfyc_next) {
        // A curve with a positive count needs both arrays, as each fills a row of its own. With a
        // count of zero both rows are still written, with empty data.
        const int n = cp->crfyc_n;
        bool ok = !breaks_record(cp->crfyc_key) && !breaks_record(cp->crfyc_fullname) &&
                  (n <= 0 || (cp->crfyc_vvals && cp->crfyc_vnodes));
        ok = ok && build_dataval(buf, CMO_TMPBUFF_SIZE, cp->crfyc_vvals, nullptr, 0, n) &&
             put(cp->crfyc_key, RT_YCVAL, cp->crfyc_fullname, 0, true, cp->crfyc_lastupdate);
        // buf now holds the nodes, which is possible only because the rates row is already
        // written. Name and update time are left off this row, since the reader takes them from
        // the rates row alone.
        ok = ok && build_dataval(buf, CMO_TMPBUFF_SIZE, nullptr, cp->crfyc_vnodes, 0, n) &&
             put(cp->crfyc_key, RT_YCNODE, "", 0, false, 0);
        if (!ok) rc = 2;
    }
    cm_free_tmpbuff(cmop, &buf);
    // One message serves both a refused row and a failed write. The first failure stops both
    // loops, and rows before it have already been handed to the file layer.
    if (rc) reqp->crfreq_errmsg = deal_msg(cmop, "Unable to write into file %s ", reqp->crfreq_fname);
    return rc;
}

/* ---- Reading ---- */

char *copy_text(CMO *cmop, const char *text)
{
    // A null stays null, so a missing field can be told from an empty one.
    if (!text) return nullptr;
    const size_t n = strlen(text);
    char *p = (char *)norvasys_sizemalloc_exact((int64_t)n + 1, cmop ? &cmop->cmo_sys : nullptr, nullptr);
    // Only the n characters are copied. The ending zero relies on the allocator returning
    // zero-filled memory.
    memcpy(p, text, n);
    return p;
}

void free_ptr(void *p)
{
    if (p) norvasys_free(p, 0, nullptr, nullptr);
}

void upper_in_place(char *s)
{
    // Accepts null, which read_records passes on when a row has no key.
    for (; s && *s; ++s) *s = (char)toupper((unsigned char)*s);
}

// Looks for key in a null-terminated array, ignoring the case of the array's entries only. key
// itself must already be upper case: an entry "abc" matches "ABC", but nothing matches "abc".
bool key_requested(char **keys, const char *key)
{
    if (!keys || !key) return false;
    for (char **kp = keys; *kp; ++kp) {
        const char *a = *kp, *b = key;
        while (*a && *b && toupper((unsigned char)*a) == *b) ++a, ++b;
        if (!*a && !*b) return true;
    }
    return false;
}

/* The deal's number of a used index of that name, or -1. */
int used_index_of(CMO *cmop, const char *key)
{
    if (!key) return -1;
    for (int i = 0; i < cmop->cmo_n_index_info; i++) {
        // An index the deal defines but doesn't use is passed over, so its row is kept only when
        // the host asks for it.
        if (!cmop->cmo_v_index_info[i].cmi_used) continue;
        // The comparison is exact, and the caller's key is already upper case, so a name with
        // lower-case letters would not match.
        const char *name = cmoi_index_name(cmop, i, 0);
        if (name && strcmp(name, key) == 0) return i;
    }
    return -1;
}

/* The field's text, copied out of the layer's work buffer (NULL absent). */
const char *field_text(DATAPIPE *dpp, int fldno, char *buf, size_t cap)
{
    const char *s = dp_get_strval(dpp, fldno);
    if (!s) return nullptr;
    // Text longer than the buffer is cut to cap - 1 characters.
    snprintf(buf, cap, "%s", s);
    return buf;
}

// Releases both result lists, including entries the request held before the call. cmop may be
// null. One failed read can come here more than once, so the two routines must leave the list
// heads null.
void free_lists(CMO *cmop, CRF_REQUEST *reqp)
{
    cmo_free_crf_index_list(cmop, (void **)&reqp->crfreq_indexes);
    cmo_free_crf_yldcrv_list(cmop, (void **)&reqp->crfreq_yldcrvs);
}

int read_records(CMO *cmop, DATAPIPE *dpp, CRF_REQUEST *reqp, const int *fld, long lastupdate_at_call)
{
    char *key = cm_alloc_tmpbuff(cmop);
    char *text = cm_alloc_tmpbuff(cmop);
    int rc = 0;
    // New index entries go after those already in the request, in file order.
    CRF_RATE **rtail = &reqp->crfreq_indexes;
    while (*rtail) rtail = &(*rtail)->crfrate_next;
    dp_seek_datapipe(dpp, 0, 0);
    while (rc == 0 && dp_read_datapipe(dpp) == 0) {
        int32_t type = DP_NA_INT;
        dp_get_intval(dpp, fld[F_TYPE], &type);
        if (type != RT_INDEXVAL && type != RT_YCVAL && type != RT_YCNODE) continue;
        char *kw = (char *)field_text(dpp, fld[F_KEY], key, CMO_TMPBUFF_SIZE);
        upper_in_place(kw);
        int32_t lastupd = DP_NA_INT;
        dp_get_intval(dpp, fld[F_LASTUPD], &lastupd);
        const char *data = field_text(dpp, fld[F_DATAVAL], text, CMO_TMPBUFF_SIZE);
        if (type == RT_INDEXVAL) {
            int indexno = used_index_of(cmop, kw);
            // A row is kept if the deal uses the index, if the host listed its key, or if the host
            // passed CRF_LASTUPDATE_READ_ALL. In the last two cases crfrate_indexno can be -1.
            if (indexno < 0 && !key_requested(reqp->crfreq_keys, kw) && lastupdate_at_call != CRF_LASTUPDATE_READ_ALL)
                continue;
            // The entry is linked before its members are filled, so a raise in a later allocation
            // leaves it where free_lists can reach it.
            auto *rp = (CRF_RATE *)norvasys_sizemalloc_exact(sizeof(CRF_RATE), &cmop->cmo_sys, nullptr);
            *rtail = rp;
            rtail = &rp->crfrate_next;
            rp->crfrate_key = copy_text(cmop, kw);
            rp->crfrate_indexno = indexno;
            int64_t anchor = 0;
            dp_get_longval(dpp, fld[F_ANCHOR], &anchor);
            // A zero or missing anchor date leaves the member as allocated.
            if (anchor != 0 && anchor != DP_NA_LONG) rp->crfrate_anchordate = (long)anchor;
            if (lastupd != DP_NA_INT) rp->crfrate_lastupdate = lastupd;
            int n = 0;
            // The lead copy is asked for here, so crfrate_nvals counts one more than the values in
            // the row. Without data the count is 0.
            if (data) rp->crfrate_vvals = cmo_conv_string_to_vector(cmop, data, 1, &n);
            rp->crfrate_nvals = n;
            continue;
        }
        // Finds the curve begun by an earlier row of the same key, or stops at the end of the
        // list. The two rows may thus come in either order and need not be adjacent. Rows without
        // a key never match, and curves are not filtered by deal or request.
        CRF_YLDCRV **ctail = &reqp->crfreq_yldcrvs;
        while (*ctail && !((*ctail)->crfyc_key && kw && strcmp((*ctail)->crfyc_key, kw) == 0)) ctail = &(*ctail)->crfyc_next;
        CRF_YLDCRV *cp = *ctail;
        if (!cp) {
            cp = (CRF_YLDCRV *)norvasys_sizemalloc_exact(sizeof(CRF_YLDCRV), &cmop->cmo_sys, nullptr);
            *ctail = cp;
            cp->crfyc_key = copy_text(cmop, kw);
        }
        int n = 0;
        if (type == RT_YCVAL) {
            if (const char *f = dp_get_strval(dpp, fld[F_FULLN])) {
                free_ptr(cp->crfyc_fullname);
                cp->crfyc_fullname = copy_text(cmop, f);
            }
            if (lastupd != DP_NA_INT) cp->crfyc_lastupdate = lastupd;
            if (data) {
                free_ptr(cp->crfyc_vvals);
                cp->crfyc_vvals = cmo_conv_string_to_vector(cmop, data, 0, &n);
            }
        } else if (data) {
            free_ptr(cp->crfyc_vnodes);
            // Cleared so that a "NULL" text or a failed split doesn't leave the freed pointer in
            // the curve.
            cp->crfyc_vnodes = nullptr;
            if (strcmp(data, "NULL") != 0) {
                char **pieces = norvasys_split_string2("|", data, CRF_MAX_ROW_VALUES, &n, &cmop->cmo_sys, nullptr);
                if (pieces) {
                    cp->crfyc_vnodes =
                        (int32_t *)norvasys_sizemalloc_exact((int64_t)(n + 1) * (int64_t)sizeof(int32_t), &cmop->cmo_sys, nullptr);
                    // Text that doesn't start with a number is read as 0.
                    for (int i = 0; i < n; i++) cp->crfyc_vnodes[i] = (int32_t)strtol(pieces[i], nullptr, 10);
                    Norvasys_free_vector_of_strings(&pieces, n, &cmop->cmo_sys);
                } else {
                    n = 0;
                }
            }
        }
        // A count of 0 means not set yet, so the first row with values sets it and the other must
        // agree. Rates with 5 values followed by 4 nodes give "( 5 <> 4 )" and end the reading
        // with 2.
        if (cp->crfyc_n == 0) cp->crfyc_n = n;
        if (cp->crfyc_n != n) {
            reqp->crfreq_errmsg = deal_msg(cmop, "File %s: %s has different # of rates and nodes ( %d <> %d ) ",
                                           reqp->crfreq_fname, cp->crfyc_key ? cp->crfyc_key : "", cp->crfyc_n, n);
            rc = 2;
        }
    }
    cm_free_tmpbuff(cmop, &text);
    cm_free_tmpbuff(cmop, &key);
    return rc;
}

int read_crf(CMO *cmop, DATAPIPE *dpp, CRF_REQUEST *reqp, long lastupdate_at_call)
{
    // Only a deal without a parent is accepted, and the check comes before any record is read.
    if (cmop->cmo_parent_cmop) {
        reqp->crfreq_errmsg = deal_msg(
            cmop, "QELM_READ_CRF: attempt to use \"rump\" qelm for %s;  may only use topmost deal qelm.",
            cmop->cmo_dealname ? cmop->cmo_dealname : "");
        return 2;
    }
    int fld[F_COUNT];
    for (int i = 0; i < F_COUNT; i++) {
        // Columns are found by name, so their order in the file doesn't matter, but all six must
        // be there.
        fld[i] = dp_fldname_to_fldno(dpp, kFields[i]);
        if (fld[i] < 0) {
            reqp->crfreq_errmsg = deal_msg(cmop,
                                           "File %s must have the fields RATEKEY, RATETYPE, RATEFULLN, ANCHORDATE, "
                                           "LASTUPDATE and DATAVAL ",
                                           reqp->crfreq_fname);
            return 2;
        }
    }
    for (DATAENV *ep = dpp->datapipe_envs; ep; ep = ep->dataenv_next) {
        if (!ep->dataenv_name || strcmp(ep->dataenv_name, "LASTUPDATE") != 0 || !ep->dataenv_text) continue;
        // Overwrites the host's value with the file's, the last such line winning. That is why the
        // value at call time travels separately in lastupdate_at_call.
        reqp->crfreq_lastupdate = strtol(ep->dataenv_text, nullptr, 10);
    }
    return read_records(cmop, dpp, reqp, fld, lastupdate_at_call);
}

} // namespace

// Turns "a|b|c" text into a new array of doubles and sets *countp to its length. With lead_copy
// the first value is doubled: pieces 5, 6, 7 give 5, 5, 6, 7 and a count of 4. A null text, the
// text "NULL" or a failed split gives null and 0.
double *cmo_conv_string_to_vector(CMO *cmop, const char *text, int lead_copy, int *countp)
{
    *countp = 0;
    if (!text || strcmp(text, "NULL") == 0) return nullptr;
    NORVASYS *sysp = cmop ? &cmop->cmo_sys : nullptr;
    int n = 0;
    char **pieces = norvasys_split_string2("|", text, CRF_MAX_ROW_VALUES, &n, sysp, nullptr);
    if (!pieces) return nullptr;
    // n + 2 slots hold all pieces and the lead copy with one to spare, even when n is 0.
    auto *v = (double *)norvasys_sizemalloc_exact((int64_t)(n + 2) * (int64_t)sizeof(double), sysp, nullptr);
    const int first = (lead_copy && n > 0) ? 1 : 0;
    for (int i = 0; i < n; i++) v[first + i] = strtod(pieces[i], nullptr);
    if (first) v[0] = v[1];
    Norvasys_free_vector_of_strings(&pieces, n, sysp);
    *countp = n + first;
    return v;
}

int qelm_write_crf(QELM *qelmp, CRF_REQUEST *reqp)
{
    // Without a request there is nowhere to put a message, so only the return code tells.
    if (!reqp) return 2;
    if (!qelmp) {
        reqp->crfreq_errmsg = "QELM_WRITE_CRF: Null QELM pointer ";
        return 2;
    }
    return qelm_blind_call(qelmp, "QELM_WRITE_CRF", "qelm_write_crf", 2,
                           [&](CMO *cmop) { return write_crf(qelmp, cmop, reqp); });
}

int qelm_read_crf(QELM *qelmp, CRF_REQUEST *reqp)
{
    if (!reqp) return 1;
    // Must be saved before the reading starts, because read_crf replaces the member with the
    // file's time and the READ_ALL test needs what the host asked for.
    const long lastupdate_at_call = reqp->crfreq_lastupdate;
    PipeHolder pipe;
    pipe.dpp = dp_open_datapipe(reqp->crfreq_fname, DP_DATA_READ, reqp->crfreq_fname, DP_FMT_IN_DATA, nullptr, nullptr);
    // A file that can't be opened gives 1, with no message set and the request's lists untouched.
    // This is tested before the handle, so it also wins over a null qelmp.
    if (!pipe.dpp) return 1;
    if (!qelmp) {
        reqp->crfreq_errmsg = "QELM_READ_CRF: Null QELM pointer ";
        free_lists(nullptr, reqp);
        return 2;
    }
    /* The entry guard: a raise inside the reading ends the call with 2, the
    ** file closed and the lists freed. */
    int rc = 2;
    try {
        rc = qelm_blind_call(qelmp, "QELM_READ_CRF", "qelm_read_crf", 2, [&](CMO *cmop) {
            try {
                return read_crf(cmop, pipe.dpp, reqp, lastupdate_at_call);
            } catch (...) {
                // Frees while the deal passed to the call is at hand, then lets qelm_blind_call
                // deal with the raise.
                free_lists(cmop, reqp);
                throw;
            }
        });
    } catch (...) {
        free_lists(qelmp->qelm_cmop, reqp);
        throw;
    }
    // Failures reported by return code, such as a missing column or unequal curve counts, also
    // drop the partly built lists, so the host never gets half a result with a 2.
    if (rc == 2) free_lists(qelmp->qelm_cmop, reqp);
    return rc;
}
