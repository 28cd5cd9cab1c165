/*
** The asset cash-flow file (CCF) and the format-line collector that the CCF
** and rate-file writers share.
*/
#include "engine/api/qelmccf.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/clock/cmosettle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoutil.h"
#include "recfile/datapipe.h"
#include "sys/commutil_mem.h"

/* The names of the override vector types, by code (QELMOVRDCF_*). */
const char *const qelm_ovrdcf_type_namelist[QELMOVRDCF_N_TYPES] = {
    "VPAYDATES",        "VPRINCIPAL",   "VINTEREST",       "VCASHFLOW",   "VBALANCE",
    "VSCHEDPRINCIPAL",  "VOPTIMALINTEREST", "VLOSSPRINCIPAL", "VRECOVPRINCIPAL", "VLOSSINTEREST",
    "VPERFORMING_BAL",  "VPREPAYPENALTY", "VDEFINTBAL",    "VPIKCURBAL",  "VPIKCURPMT",
    "VPIKCURAMT",       "VDAYS_ACCRUED", "VCOUPON",        "VUNREALIZED_WRITEDOWNACCUM",
    "VIMPLIED_WRITEDOWN", "VCOUPONCAPSHORT", "VPAYBACKCPCAPSHORT", "VNSINTSHORT"};

namespace {

/* A header line is at most a 2000-character comment with its keyword. */
constexpr int CCF_LINE_BUF = 2100;
} // namespace

// Appends a private copy of the text at the current count, so a caller may pass a literal or a
// scratch buffer it will reuse. A null text stores a null entry and still advances the count.
// Nothing here knows the size of the array, so the caller must have room for one more entry.
void cm_make_ccf_header_line(CMO *cmop, char **lines, const char *text, int *countp)
{
    char *copy = nullptr;
    if (text) {
        const size_t n = strlen(text);
        // The copy below brings over the characters without their terminator. The text ends in the
        // two extra bytes, which relies on the allocator handing out zero-filled memory.
        copy = (char *)norvasys_sizemalloc_exact((int64_t)(n + 2), cmop ? &cmop->cmo_sys : nullptr, nullptr);
        memcpy(copy, text, n);
    }
    lines[*countp] = copy;
    ++*countp;
}

// Frees the texts but not the array that holds them. Each freed entry is set to null, so a second
// pass with the same count does nothing; write_ccf depends on this, since it frees the lines early
// and its WriteState destructor runs over them again. Null entries, such as the closing one, are
// skipped.
void cm_free_ccf_header_lines(char **lines, int count)
{
    for (int i = 0; i < count; i++) {
        if (!lines[i]) continue;
        norvasys_free(lines[i], 0, nullptr, nullptr);
        lines[i] = nullptr;
    }
}

namespace {

/* A message into the host's buffer, cut to the size the request gives
** (none for a null buffer). */
struct Msg {
    char *buf;
    size_t size;
    // A size of zero or less in the request means the default size, so a host that leaves the size
    // unset must supply a buffer of at least that many bytes.
    explicit Msg(const ASSET_CCF *ap)
        : buf(ap->accf_errmsg),
          size(ap->accf_errmsg_size > 0 ? (size_t)ap->accf_errmsg_size : (size_t)QELM_CCF_ERRMSG_DEFAULT_SIZE)
    {
    }
    // Lets a helper that was handed just a buffer and its size report in the same way;
    // read_records passes its own pair down to asset_read_ccf_get_val like this.
    Msg(char *b, size_t n) : buf(b), size(n) {}
    // The format is argument 2 and the values start at 3 because the hidden object pointer counts
    // as argument 1.
    __attribute__((format(printf, 2, 3))) void put(const char *fmt, ...) const
    {
        if (!buf || size == 0) return;
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buf, size, fmt, ap);
        va_end(ap);
    }
};

// Formats into the shared work buffer, then stores a copy, so the same buffer serves the next line
// at once. The buffer must hold CCF_LINE_BUF bytes; a longer result is cut there without notice.
void line(CMO *cmop, char **lines, int *countp, char *buf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, CCF_LINE_BUF, fmt, ap);
    va_end(ap);
    cm_make_ccf_header_line(cmop, lines, buf, countp);
}

} // namespace

// Builds the whole header and format description of the file in memory and returns the number of
// entries used, the closing null included. With a comment and all 22 optional columns that is 47
// entries: 19 up to the coupon, 4 that open the format, 22 columns, the end line and the null. The
// entries belong to the caller, who gives them back through cm_free_ccf_header_lines.
int cm_ccf_format_lines(CMO *cmop, char **lines, const ASSET_CCF *f, const char *version, const unsigned char *present)
{
    int n = 0;
    char *buf = (char *)norvasys_sizemalloc_exact(CCF_LINE_BUF, cmop ? &cmop->cmo_sys : nullptr, nullptr);
    const char *deal = f->accf_id1_dealname ? f->accf_id1_dealname : "";
    const char *tr = f->accf_id2_trname ? f->accf_id2_trname : "";
    line(cmop, lines, &n, buf, "! Norva CCF file for %s,%s", deal, tr);
    cm_make_ccf_header_line(cmop, lines, "=MAX_RECORD_LENGTH 20000 ", &n);
    cm_make_ccf_header_line(cmop, lines, "=END_WITH_NEWLINE ", &n);
    cm_make_ccf_header_line(cmop, lines, "=SOFT_FLDPOS ", &n);
    line(cmop, lines, &n, buf, "=ENV SUBS_VERSION \"%s\"", version ? version : "");
    // The comment line is left out altogether for a null comment, while a null deal or tranche
    // name still gets its line with an empty text.
    if (f->accf_comment_str) line(cmop, lines, &n, buf, "=ENV COMMENT \"%s\"", f->accf_comment_str);
    line(cmop, lines, &n, buf, "=ENV ID1_DEALNAME \"%s\"", deal);
    line(cmop, lines, &n, buf, "=ENV ID2_TRNAME \"%s\"", tr);
    line(cmop, lines, &n, buf, "=ENV BASE_PAYDATE %ld", f->accf_base_paydate);
    line(cmop, lines, &n, buf, "=ENV FIRST_FORECASTED_DATE %ld", f->accf_first_forecasted_date);
    line(cmop, lines, &n, buf, "=ENV ORIG_FIRST_PAYDATE %ld", f->accf_orig_first_paydate);
    line(cmop, lines, &n, buf, "=ENV CF_LENGTH %d", f->accf_cf_length);
    line(cmop, lines, &n, buf, "=ENV NOTIONAL_FLAG %d", f->accf_notional_flag);
    line(cmop, lines, &n, buf, "=ENV NO_WRITEDOWN_FLAG %d", f->accf_no_writedown_flag);
    line(cmop, lines, &n, buf, "=ENV PRINCSHORT_PAYBACK_AS_INT_FLAG %d", f->accf_princshort_payback_as_int_flag);
    line(cmop, lines, &n, buf, "=ENV FREQ %d", f->accf_freq);
    line(cmop, lines, &n, buf, "=ENV MATURITY %ld", f->accf_maturity);
    // Amounts and coupons are stored with six decimals, so a coupon of 5.12345678 comes back from
    // the file as 5.123457.
    line(cmop, lines, &n, buf, "=ENV FACE_AMT %f", f->accf_face_amt);
    line(cmop, lines, &n, buf, "=ENV CUR_COUPON %f", f->accf_cur_coupon);
    cm_make_ccf_header_line(cmop, lines, "=FORMAT  ", &n);
    cm_make_ccf_header_line(
        cmop, lines, " SNAME_______________________ VECTOR SPOSMARK EPOSMARK REPTYPE___ DECIMALS    ", &n);
    cm_make_ccf_header_line(cmop, lines, " NUM                                 \"\"        \"=\"      INT                ",
                            &n);
    // The pay date is written as a fixed column with no decimals because it is a whole yyyymmdd
    // number, and because every record carries it. The loop below therefore starts one code later
    // and does not look at the presence flag of this one.
    cm_make_ccf_header_line(cmop, lines, " VPAYDATES                           \"=\"       \"=\"      FLOAT          0   ",
                            &n);
    for (int code = QELMOVRDCF_VPAYDATES + 1; code < QELMOVRDCF_N_TYPES; code++) {
        // The writer fills its records from the same flags. A column declared here without a
        // value, or the reverse, would put the format and the records out of step.
        if (!present[code]) continue;
        line(cmop, lines, &n, buf, " %-24s            \"=\"       \"=\"      FLOAT          9    ",
             qelm_ovrdcf_type_namelist[code]);
    }
    cm_make_ccf_header_line(cmop, lines, "=END  ", &n);
    // The null entry ends the list for a reader that is given no count. It is included in the
    // returned count, so code that walks the entries by number has to skip it.
    cm_make_ccf_header_line(cmop, lines, nullptr, &n);
    norvasys_free(buf, CCF_LINE_BUF, cmop ? &cmop->cmo_sys : nullptr, nullptr);
    return n;
}

// Takes one named field from the record the pipe currently holds. On failure it returns 1 with a
// message in the buffer and leaves the target value untouched. The record number serves the
// message alone and does not move the pipe.
int asset_read_ccf_get_val(DATAPIPE *dpp, const char *fname, int recno, const char *name, double *valp, char *msgbuf,
                           size_t msgsize)
{
    const Msg msg(msgbuf, msgsize);
    const int fldno = dp_fldname_to_fldno(dpp, name);
    if (fldno < 0) {
        msg.put("Unable to find \"%s\" field in file %s", name, fname);
        return 1;
    }
    const double v = dp_fld_dblval(dpp, fldno, nullptr);
    // A missing value is refused rather than passed on, since the marker would otherwise enter the
    // host's vectors as an ordinary number.
    if (v == DP_NA_DBL) {
        msg.put("Incorrect value in file %s line %d field %s", fname, recno, name);
        return 1;
    }
    *valp = v;
    return 0;
}

namespace {

// Closes the file on every way out of the reader, including the early returns after a bad header
// or record. A null pointer, left when the open failed, is passed over.
struct PipeCloser {
    DATAPIPE *dpp = nullptr;
    ~PipeCloser()
    {
        if (dpp) dp_close_datapipe(&dpp);
    }
};

/* Copies a stored text into the caller's buffer without one leading and one
** trailing double quote; false when it is longer than the buffer's limit. */
bool copy_env_text(char *dst, const char *text, size_t limit)
{
    if (!text) text = "";
    // One quote is taken from each end independently: a stored "ABC" with its quotes gives the
    // three letters, and a text of a single quote gives an empty text because the length is
    // measured after the leading one is gone.
    if (*text == '"') ++text;
    size_t n = strlen(text);
    if (n > 0 && text[n - 1] == '"') --n;
    // The limit counts characters without the terminator, so the target needs limit + 1 bytes. A
    // text that is too long leaves the target as it was.
    if (n > limit) return false;
    memcpy(dst, text, n);
    dst[n] = '\0';
    return true;
}

/* The cut-off of mode 1: the collateral as-of date of the update file, else
** the determination date of the collateral payment date of the update. */
long ccf_cutoff(QELM *qelmp)
{
    CMO *cmop = qelmp->qelm_cmop;
    // A zero as-of date means none is set, and the date is then derived through the two
    // conversions below.
    if (cmop && cmop->cmo_collat_asof_date != 0) return (long)cmop->cmo_collat_asof_date;
    // The update date is first turned into the collateral payment date and that result into the
    // determination date; the second conversion takes the first one's result, so the order is
    // fixed.
    const long coll = qelm_date_convert(qelmp, QELMDATE_CDUDATE_TO_COLLPAYDATE, qelmp->qelm_latest_cdu_date, nullptr, nullptr);
    return qelm_date_convert(qelmp, QELMDATE_COLLPAYDATE_TO_DETERMDATE, coll, nullptr, nullptr);
}

// Walks the named header entries and stores those it knows into the request. Unknown names are
// ignored, a repeated name overwrites the earlier value, and a name that is absent keeps the zero
// or empty text set by the caller. Number texts that cannot be parsed become 0.
int read_header(DATAPIPE *dpp, ASSET_CCF *ap)
{
    for (DATAENV *ep = dpp->datapipe_envs; ep; ep = ep->dataenv_next) {
        const char *name = ep->dataenv_name ? ep->dataenv_name : "";
        const char *text = ep->dataenv_text ? ep->dataenv_text : "";
        // Stays null for the numeric entries and for a text the host gave no buffer for; in both
        // cases the copy below is skipped.
        char *dst = nullptr;
        // The limit suits the two names; the comment branch raises it in the same statement that
        // picks its buffer.
        size_t limit = MAX_CCF_ID_STR_LENGTH;
        if (strcmp(name, "ID1_DEALNAME") == 0) dst = ap->accf_id1_dealname;
        else if (strcmp(name, "ID2_TRNAME") == 0) dst = ap->accf_id2_trname;
        else if (strcmp(name, "COMMENT") == 0) dst = ap->accf_comment_str, limit = MAX_CCF_COMMENT_STR_LENGTH;
        else if (strcmp(name, "BASE_PAYDATE") == 0) ap->accf_base_paydate = strtol(text, nullptr, 10);
        else if (strcmp(name, "FIRST_FORECASTED_DATE") == 0) ap->accf_first_forecasted_date = strtol(text, nullptr, 10);
        else if (strcmp(name, "ORIG_FIRST_PAYDATE") == 0) ap->accf_orig_first_paydate = strtol(text, nullptr, 10);
        else if (strcmp(name, "MATURITY") == 0) ap->accf_maturity = strtol(text, nullptr, 10);
        else if (strcmp(name, "CF_LENGTH") == 0) ap->accf_cf_length = (int32_t)strtol(text, nullptr, 10);
        else if (strcmp(name, "NOTIONAL_FLAG") == 0) ap->accf_notional_flag = (int32_t)strtol(text, nullptr, 10);
        else if (strcmp(name, "NO_WRITEDOWN_FLAG") == 0) ap->accf_no_writedown_flag = (int32_t)strtol(text, nullptr, 10);
        else if (strcmp(name, "PRINCSHORT_PAYBACK_AS_INT_FLAG") == 0)
            ap->accf_princshort_payback_as_int_flag = (int32_t)strtol(text, nullptr, 10);
        else if (strcmp(name, "FREQ") == 0) ap->accf_freq = (int32_t)strtol(text, nullptr, 10);
        else if (strcmp(name, "FACE_AMT") == 0) ap->accf_face_amt = strtod(text, nullptr);
        else if (strcmp(name, "CUR_COUPON") == 0) ap->accf_cur_coupon = strtod(text, nullptr);
        if (dst && !copy_env_text(dst, text, limit)) {
            dst[0] = '\0';
            Msg(ap).put("Text value too long in file %s field %s", ap->accf_fname, name);
            return 2;
        }
    }
    return 0;
}

// Reads records 0 to accf_cf_length, a length taken from the file's own header. In vector mode
// each host vector must therefore have accf_cf_length + 1 places, which a host can learn from a
// header-only read first. In the other mode it looks for the last record on or before the cut-off.
// A failure part way returns 2 and leaves what was already stored.
int read_records(QELM *qelmp, DATAPIPE *dpp, ASSET_CCF *ap)
{
    const char *fname = ap->accf_fname;
    const Msg msg(ap);
    const int mode = ap->accf_rw_mode;
    // The codes index the column name table below, so all of them are checked before the first
    // record is read.
    if (mode == QELMRWCCF_READ_VECTORS) {
        for (int i = 0; i < ap->accf_n_vects; i++) {
            const int code = ap->accf_vect_types[i];
            if (code < 0 || code >= QELMOVRDCF_N_TYPES) {
                msg.put("Incorrect vector type %d requested from file %s", code, fname);
                return 2;
            }
        }
    }
    long cutoff = 0;
    // The upper bound is included because record 0 stands before the periods: a length of 360
    // means 361 records.
    for (int r = 0; r <= ap->accf_cf_length; r++) {
        if (dp_read_datapipe(dpp) != 0) {
            msg.put("Unable to read record %d of file %s", r, fname);
            return 2;
        }
        if (mode == QELMRWCCF_READ_VECTORS) {
            for (int i = 0; i < ap->accf_n_vects; i++) {
                // Value r of vector i comes from the column that its type code names, so the host
                // may ask for the columns in an order of its own and may repeat one.
                if (asset_read_ccf_get_val(dpp, fname, r, qelm_ovrdcf_type_namelist[ap->accf_vect_types[i]],
                                           &ap->accf_vects[i][r], msg.buf, msg.size))
                    return 2;
            }
            continue;
        }
        // The four values are collected first and stored into the request below once all have
        // passed, so the balance fields there come from one and the same record.
        double pd = 0, bal = 0, uwd = 0, pik = 0;
        if (asset_read_ccf_get_val(dpp, fname, r, "VPAYDATES", &pd, msg.buf, msg.size) ||
            asset_read_ccf_get_val(dpp, fname, r, "VBALANCE", &bal, msg.buf, msg.size) ||
            asset_read_ccf_get_val(dpp, fname, r, "VUNREALIZED_WRITEDOWNACCUM", &uwd, msg.buf, msg.size) ||
            asset_read_ccf_get_val(dpp, fname, r, "VPIKCURBAL", &pik, msg.buf, msg.size))
            return 2;
        /* A pay date is a yyyymmdd day; anything outside that range (or not a
        ** number at all) is a bad record, not a date to compare. */
        if (!(pd >= 0 && pd <= 99991231)) {
            msg.put("Incorrect value in file %s line %d field %s", fname, r, "VPAYDATES");
            return 2;
        }
        // Record 0 is accepted whatever its date, so the balances are filled even when all later
        // records lie past the cut-off.
        if (r > 0) {
            // The cut-off is the same for the whole file, so it is worked out once, and not at all
            // for a file with just record 0.
            if (r == 1) cutoff = ccf_cutoff(qelmp);
            // Stops at the first later date and leaves the values of the record before it. With a
            // cut-off of 20240131 and dates 20231225, 20240125 and 20240225, the third record ends
            // the loop and the result is that of 20240125. This counts on records in rising date
            // order.
            if ((long)pd > cutoff) return 0;
        }
        ap->accf_balance = bal;
        ap->accf_unrealized_writedownaccum = uwd;
        ap->accf_pikcurbal = pik;
        ap->accf_paydate = (long)pd;
    }
    return 0;
}

} // namespace

// Returns 0 on success, 1 when the file cannot be opened and 2 for a bad request, header or
// record. The header is read in every mode; the records follow just for the two modes that need
// them. The open failure leaves no message, unlike the errors found later.
int qelm_override_asset_read_ccf(QELM *qelmp, ASSET_CCF *ap)
{
    if (!ap) return 2;
    // The as-of read needs a handle for its cut-off date. A header read uses no deal, so it is the
    // one mode accepted without a handle.
    if (!qelmp && ap->accf_rw_mode != QELMRWCCF_READ_HEADER) {
        Msg(ap).put("Null QELM pointer can only be used in qelm_override_asset_read_ccf() when the read mode is "
                    "QELMRWCCF_READ_HEADER");
        return 2;
    }
    PipeCloser pipe;
    // The file name is given again as the source of the format because the file carries its own
    // description in its header.
    pipe.dpp = dp_open_datapipe(ap->accf_fname, DP_DATA_READ, ap->accf_fname, DP_FMT_IN_DATA, nullptr, nullptr);
    if (!pipe.dpp) return 1;
    // The three text buffers are optional. They are emptied, and the numbers below zeroed, before
    // the header is read, so that an entry the file lacks does not show a value from an earlier
    // call.
    if (ap->accf_id1_dealname) ap->accf_id1_dealname[0] = '\0';
    if (ap->accf_id2_trname) ap->accf_id2_trname[0] = '\0';
    if (ap->accf_comment_str) ap->accf_comment_str[0] = '\0';
    ap->accf_base_paydate = ap->accf_first_forecasted_date = ap->accf_orig_first_paydate = 0;
    ap->accf_cf_length = ap->accf_notional_flag = ap->accf_no_writedown_flag = 0;
    ap->accf_princshort_payback_as_int_flag = ap->accf_freq = 0;
    ap->accf_maturity = 0;
    ap->accf_face_amt = ap->accf_cur_coupon = 0;
    if (read_header(pipe.dpp, ap)) return 2;
    // Puts the pipe back to its start so that the record loop begins at record 0.
    dp_seek_datapipe(pipe.dpp, 0, 0);
    ap->accf_balance = ap->accf_unrealized_writedownaccum = ap->accf_pikcurbal = 0;
    ap->accf_paydate = 0;
    const int mode = ap->accf_rw_mode;
    // Any other mode ends here successfully with just the header filled in, and so does a negative
    // length, for which there is no record to read.
    if ((mode != QELMRWCCF_READ_ASOF_BALANCES && mode != QELMRWCCF_READ_VECTORS) || ap->accf_cf_length < 0) return 0;
    return read_records(qelmp, pipe.dpp, ap);
}

/* ---- The writer ---- */

namespace {

/* The result vector of the handle's tranche statistics named name
** (qelmtv_name_list), or null when it was not selected. */
const double *result_vect(const QELM *qelmp, const char *name)
{
    // The name list and the result table share their index, so the position of the name is the
    // position of its vector. The search is case-sensitive and stops early at a null name.
    for (int c = 0; c < QELMTV_NCODES && qelmtv_name_list[c]; c++)
        if (strcmp(qelmtv_name_list[c], name) == 0) return qelmp->qelmt_vresults[c];
    return nullptr;
}

// An absent vector reads as zero. This lets the columns that are present in every file be written
// without their source.
double at(const double *v, int t) { return v ? v[t] : 0.0; }

/* The result vectors the columns are made of. */
struct CcfSources {
    // These pointers are borrowed from the handle's results and are not freed here. They must not
    // be used after the statistics are run again or released. Null means the result was not
    // available.
    const double *principal, *interest, *cashflow, *balance, *schedprincipal, *optimalinterest;
    const double *liquidated, *recovered, *writedown, *princshortpaidback;
    const double *intshorttoaccum, *intshortpaidback, *couponcapshort, *paybackcpcapshort, *intshortlost;
    const double *prepaypenalty, *intshortaccum, *pikcurbal, *pikcurpmt, *pikcuramt;
    const double *days_accrued, *coupon, *unrealized_wdaccum, *implied_writedown;
    bool collat;

    CcfSources(const QELM *q, bool collat_tranche) : collat(collat_tranche)
    {
        principal = result_vect(q, "PRINCIPAL");
        interest = result_vect(q, "INTEREST");
        cashflow = result_vect(q, "CASHFLOW");
        balance = result_vect(q, "BALANCE");
        schedprincipal = result_vect(q, "SCHEDPRINCIPAL");
        // This is the one source chosen by the kind of tranche at this point; the other
        // differences between collateral and bonds are settled per column in value().
        optimalinterest = result_vect(q, collat ? "COLLAT_OPTIMALINTEREST" : "OPTIMALINTEREST");
        liquidated = result_vect(q, "COLLAT_LIQUIDATED");
        recovered = result_vect(q, "COLLAT_RECOVERED");
        writedown = result_vect(q, "WRITEDOWN");
        princshortpaidback = result_vect(q, "PRINCSHORTPAIDBACK");
        intshorttoaccum = result_vect(q, "INTSHORTTOACCUM");
        intshortpaidback = result_vect(q, "INTSHORTPAIDBACK");
        couponcapshort = result_vect(q, "COUPONCAPSHORT");
        paybackcpcapshort = result_vect(q, "PAYBACKCPCAPSHORT");
        intshortlost = result_vect(q, "INTSHORTLOST");
        prepaypenalty = result_vect(q, "PREPAYPENALTY");
        intshortaccum = result_vect(q, "INTSHORTACCUM");
        pikcurbal = result_vect(q, "PIKCURBAL");
        pikcurpmt = result_vect(q, "PIKCURPMT");
        pikcuramt = result_vect(q, "PIKCURAMT");
        days_accrued = result_vect(q, "DAYS_ACCRUED");
        coupon = result_vect(q, "COUPON");
        unrealized_wdaccum = result_vect(q, "UNREALIZED_WRITEDOWNACCUM");
        implied_writedown = result_vect(q, "IMPLIED_WRITEDOWN");
    }

    /* Which columns the file has, by QELMOVRDCF_* code. */
    void columns(unsigned char *present) const
    {
        memset(present, 0, QELMOVRDCF_N_TYPES);
        present[QELMOVRDCF_VPAYDATES] = 1;
        present[QELMOVRDCF_VPRINCIPAL] = principal != nullptr;
        present[QELMOVRDCF_VINTEREST] = interest != nullptr;
        present[QELMOVRDCF_VCASHFLOW] = cashflow != nullptr;
        present[QELMOVRDCF_VBALANCE] = balance != nullptr;
        present[QELMOVRDCF_VSCHEDPRINCIPAL] = schedprincipal != nullptr;
        present[QELMOVRDCF_VOPTIMALINTEREST] = optimalinterest != nullptr;
        // For a bond the loss and recovery columns are written even without their vectors, as
        // zeros through at(). For collateral they depend on the vector being there.
        present[QELMOVRDCF_VLOSSPRINCIPAL] = !collat || liquidated != nullptr;
        present[QELMOVRDCF_VRECOVPRINCIPAL] = !collat || recovered != nullptr;
        present[QELMOVRDCF_VLOSSINTEREST] = 1;
        present[QELMOVRDCF_VPERFORMING_BAL] = balance != nullptr;
        present[QELMOVRDCF_VPREPAYPENALTY] = prepaypenalty != nullptr;
        present[QELMOVRDCF_VDEFINTBAL] = 1;
        present[QELMOVRDCF_VPIKCURBAL] = present[QELMOVRDCF_VPIKCURPMT] = present[QELMOVRDCF_VPIKCURAMT] = 1;
        present[QELMOVRDCF_VDAYS_ACCRUED] = days_accrued != nullptr;
        present[QELMOVRDCF_VCOUPON] = coupon != nullptr;
        // The as-of read asks for this column by name, as it does for the balance. A file written
        // without either vector is refused there with a missing-field message, though the other
        // columns can still be read as vectors.
        present[QELMOVRDCF_VUNREALIZED_WRITEDOWNACCUM] = unrealized_wdaccum != nullptr;
        present[QELMOVRDCF_VIMPLIED_WRITEDOWN] = implied_writedown != nullptr;
        present[QELMOVRDCF_VCOUPONCAPSHORT] = couponcapshort != nullptr;
        present[QELMOVRDCF_VPAYBACKCPCAPSHORT] = paybackcpcapshort != nullptr;
        present[QELMOVRDCF_VNSINTSHORT] = intshortlost != nullptr;
    }

    /* The interest the tranche lost in period t: what went to the shortfall
    ** less what was paid back of it, with the coupon-cap shortfall and the
    ** lost shortfall; 0 without both shortfall vectors. */
    double interest_loss(int t) const
    {
        if (!intshorttoaccum || !intshortpaidback) return 0.0;
        // With 100 going to the shortfall, 30 paid back, a cap shortfall of 5 with 2 of it paid
        // back, and 4 lost, the result is 70 + 3 + 4 = 77. It is negative in a period where more
        // is paid back than falls short.
        double l = intshorttoaccum[t] - intshortpaidback[t];
        // The cap shortfall counts only as a pair, since one of the two alone would overstate or
        // understate the net amount.
        if (couponcapshort && paybackcpcapshort) l += couponcapshort[t] - paybackcpcapshort[t];
        if (intshortlost) l += intshortlost[t];
        return l;
    }

    /* The value of column code in period t; lag_from: the period whose
    ** unrealized writedown stands for the periods before it (-1 none). */
    double value(int code, int t, int lag_from) const
    {
        // Must be kept in step with columns(): a code marked present there but without a case here
        // is written as zeros with no error.
        switch (code) {
        case QELMOVRDCF_VPRINCIPAL: return at(principal, t);
        case QELMOVRDCF_VINTEREST: return at(interest, t);
        case QELMOVRDCF_VCASHFLOW: return at(cashflow, t);
        case QELMOVRDCF_VBALANCE: return at(balance, t);
        case QELMOVRDCF_VSCHEDPRINCIPAL: return at(schedprincipal, t);
        case QELMOVRDCF_VOPTIMALINTEREST: return at(optimalinterest, t);
        case QELMOVRDCF_VLOSSPRINCIPAL:
            // A bond's loss is raised by the shortfall paid back because that amount is also shown
            // as its recovery. A writedown of 50 with 20 paid back gives a loss of 70 and a
            // recovery of 20, which nets to 50.
            return collat ? at(liquidated, t) : at(writedown, t) + at(princshortpaidback, t);
        case QELMOVRDCF_VRECOVPRINCIPAL: return collat ? at(recovered, t) : at(princshortpaidback, t);
        case QELMOVRDCF_VLOSSINTEREST: return collat ? 0.0 : interest_loss(t);
        case QELMOVRDCF_VPERFORMING_BAL: return at(balance, t);
        case QELMOVRDCF_VPREPAYPENALTY: return at(prepaypenalty, t);
        case QELMOVRDCF_VDEFINTBAL: return at(intshortaccum, t);
        case QELMOVRDCF_VPIKCURBAL: return at(pikcurbal, t);
        case QELMOVRDCF_VPIKCURPMT: return at(pikcurpmt, t);
        case QELMOVRDCF_VPIKCURAMT: return at(pikcuramt, t);
        case QELMOVRDCF_VDAYS_ACCRUED: return at(days_accrued, t);
        case QELMOVRDCF_VCOUPON: return at(coupon, t);
        case QELMOVRDCF_VUNREALIZED_WRITEDOWNACCUM:
            // With lag_from 2, periods 0 and 1 both take the value of period 2, and later periods
            // take their own.
            return at(unrealized_wdaccum, lag_from >= 0 && t < lag_from ? lag_from : t);
        case QELMOVRDCF_VIMPLIED_WRITEDOWN: return at(implied_writedown, t);
        case QELMOVRDCF_VCOUPONCAPSHORT: return at(couponcapshort, t);
        case QELMOVRDCF_VPAYBACKCPCAPSHORT: return at(paybackcpcapshort, t);
        case QELMOVRDCF_VNSINTSHORT: return at(intshortlost, t);
        default: return 0.0;
        }
    }
};

// Reads a per-tranche table of the handle and gives zero for a missing table or a number outside
// it, so a tranche that was not found yields zero facts instead of a read out of bounds.
template <class T> T vtr(const T *v, const QELM *q, int tr) { return v && tr >= 0 && tr < q->qelm_vtr_n ? v[tr] : T(); }

bool has_line_break(const char *s) { return s && strpbrk(s, "\r\n") != nullptr; }
bool has_quote(const char *s) { return s && strchr(s, '"') != nullptr; }

/* The months from the deal's update to its current month; 0 when the
** update is current. */
int update_lag(const CMO *cmop)
{
    const int64_t from = cmop->cmo_latest_cdu_date, to = cmop->cmo_settle_cdu_date;
    if (from <= 0 || to <= from) return 0;
    // Works on yyyymmdd numbers and ignores the day. From 20231115 to 20240201 it is 1 * 12 + (2 -
    // 11) = 3 months; two days within one month give 0.
    return (int)((to / 10000 - from / 10000) * 12 + (to / 100 % 100 - from / 100 % 100));
}

/* The tranche's pay date of the first period the deal forecasts: the first
** payment-rule month of at most M + 1 months after the update (M the months
** of one deal period), or the month the deal is paid down by, else the last
** month tried. */
long first_forecasted_date(QELM *qelmp, CMO *cmop, const char *trname)
{
    const int ppy = qelmp->qelm_pmts_per_year;
    // Twelve payments a year give 1 month and four give 3. More than twelve would divide to 0,
    // which the lower bound lifts to 1.
    const int months = ppy > 0 ? std::max(12 / ppy, 1) : 1; /* no payments a year: one month a period */
    const int64_t paid_down = cmop->cmo_paid_down_cdu_date;
    // The update's own month is already known, so the search begins one month after it.
    long d = qelm_YyyyMmDd_addmo(qelmp->qelm_latest_cdu_date, 1, 0);
    for (int i = 0;;) {
        // This test comes before the counter is raised, so the last candidate is tested too. With
        // 3 months a period, the months 1 to 4 after the update are tried, and the fourth is kept
        // if none fits.
        if (cm_is_payrule_cdu_date(cmop, d)) break;
        // A paid-down date of 99999999 ends the search at the first month without any conversion;
        // zero or less means there is no such date and the test is passed over.
        if (paid_down > 0 &&
            (paid_down == 99999999 || cm_curper_to_deal_paydate(cmop, cm_cdu_date_to_curper(cmop, d)) >= paid_down))
            break;
        if (++i > months) break;
        d = qelm_YyyyMmDd_addmo(d, 1, 0);
    }
    /* The conversions upper-case the name they are given: a copy. */
    std::string name = qelm_get_name(qelmp, trname);
    // The month becomes the deal's pay date, then the tranche's period, then that period's pay
    // date. Going through the period gives the tranche's own date, which may differ from the
    // deal's.
    const long x = qelm_date_convert(qelmp, QELMDATE_CDUDATE_TO_DEALPAYDATE, d, nullptr, nullptr);
    const long m = qelm_date_convert(qelmp, QELMDATE_TR_PAYDATE_TO_CURPER, x, nullptr, name.data());
    return qelm_date_convert(qelmp, QELMDATE_TR_CURPER_TO_PAYDATE, m, nullptr, name.data());
}

/* The current coupon (percent) by the deal's re-securitisation source: the
** tranche's weighted-average pool (0) or its first block (1). */
double current_coupon(CMO *cmop, const char *trname)
{
    // A source other than 0 or 1, or a pool or block that is not found, gives a coupon of 0 rather
    // than an error.
    const int source = cm_get_reremic_info_from(cmop);
    if (source == 0) {
        POOL_INFO *wp = cm_get_tranche_wavg_pip(cmop, trname, nullptr);
        return wp ? wp->pi_coupon : 0.0;
    }
    if (source == 1) {
        BLOCK *blkp = cmo_child_trname_to_first_blkp(cmop, cmop, trname, 0);
        return blkp ? blkp->pb_coupon : 0.0;
    }
    return 0.0;
}

/* What one call holds: the format lines, the work buffer and the file, all
** released on every way out. */
struct WriteState {
    // The line count is tested after the lines have been stored, and the eight extra entries take
    // a small overrun until then. The array starts out null so that unused entries can be passed
    // to the free routine.
    char *lines[MAX_CCF_HEADER_LINES + 8] = {};
    int nlines = 0;
    DATAPIPE *dpp = nullptr;
    // Also runs when an error raised in the deal unwinds through write_ccf. The file is closed if
    // still open, and lines already freed are null and are skipped.
    ~WriteState()
    {
        if (dpp) dp_close_datapipe(&dpp);
        cm_free_ccf_header_lines(lines, nlines);
    }
};

// Gathers the tranche facts, builds the format, opens the file and writes one record a period. The
// names to write and the name to look up come separately because they differ for a portfolio. Must
// run inside the entry frame, which catches what the deal's routines raise. A failure after the
// open can leave a partly written file.
int write_ccf(QELM *qelmp, CMO *cmop, ASSET_CCF *ap, const char *deal_out, const char *tr_out, const char *tr_test)
{
    const Msg msg(ap);
    const char *fname = ap->accf_fname ? ap->accf_fname : "";
    const int tr = qelm_tranchenum(qelmp, tr_test);
    const bool collat = vtr(qelmp->qelm_vtr_kind, qelmp, tr) == 4;
    TRANCHE *trp = get_tranche_trp_choice(cmop, tr_test);
    if (!trp && tr >= 0) trp = cmo_trancheno_p(cmop, tr); /* a name written in another case */

    // The facts go into a copy, so the host's request keeps the values it came with. The copy is
    // shallow: its text pointers still refer to the host's or the caller's strings, which outlive
    // this call.
    ASSET_CCF facts = *ap;
    facts.accf_comment_str = ap->accf_comment_str;
    facts.accf_id1_dealname = const_cast<char *>(deal_out);
    facts.accf_id2_trname = const_cast<char *>(tr_out);
    facts.accf_cf_length = qelmp->qelmt_matures;
    facts.accf_face_amt = vtr(qelmp->qelm_vtr_origbal, qelmp, tr);
    // Record 0 precedes the first month, so its date is one month earlier: a first date of
    // 20240125 gives 20231225.
    facts.accf_base_paydate = qelm_YyyyMmDd_addmo(qelm_month2date(qelmp, 1), -1, 0);
    facts.accf_first_forecasted_date = first_forecasted_date(qelmp, cmop, tr_test);
    facts.accf_orig_first_paydate = vtr(qelmp->qelm_vtr_firstpay_date, qelmp, tr);
    facts.accf_notional_flag = vtr(qelmp->qelm_vtr_notional_type, qelmp, tr);
    facts.accf_freq = vtr(qelmp->qelm_vtr_payfreq, qelmp, tr);
    facts.accf_maturity = trp && trp->t_maturity_date > 0 ? (long)trp->t_maturity_date : 0;
    // The flag remains 0 unless the handle has its additional-info block and the query succeeds;
    // the answer is picked up from that block straight after the call.
    facts.accf_no_writedown_flag = 0;
    if (qelmp->qelm_addl_infop && qelm_addl_info(qelmp, 153, tr) == 0)
        facts.accf_no_writedown_flag = qelmp->qelm_addl_infop->retval_int;
    facts.accf_princshort_payback_as_int_flag = trp && cm_t_princshort_payback_as_int(cmop, trp) ? 1 : 0;
    facts.accf_cur_coupon = current_coupon(cmop, tr_test);

    const CcfSources src(qelmp, collat);
    unsigned char present[QELMOVRDCF_N_TYPES];
    // These flags decide both the format lines and the values written for each record further
    // down.
    src.columns(present);
    WriteState st;
    st.nlines = cm_ccf_format_lines(cmop, st.lines, &facts, qelm_version_chk("3.4e"), present);
    // The count includes the closing null entry, so that entry uses up one of the allowed lines.
    if (st.nlines > MAX_CCF_HEADER_LINES) {
        msg.put("Internal error: Incorrect header lines count");
        return 2;
    }
    /* The record-file layer takes format lines of at most its line size
    ** less two; a longer comment or pair of names cannot be stored. */
    for (int i = 0; i < st.nlines; i++) {
        // The null entry at the end has no length to measure and is skipped.
        if (!st.lines[i] || strlen(st.lines[i]) <= (size_t)(DP_FMT_LINE_SIZE - 2)) continue;
        msg.put("Unable to write into file %s - header line %d longer than %d characters (accf_comment_str, id1 "
                "(dealname) or id2 (trname))",
                fname, i + 1, DP_FMT_LINE_SIZE - 2);
        return 2;
    }
    st.dpp = dp_open_datapipe(fname, DP_DATA_WRITE_HDR, st.lines, DP_FMT_MEMORY, nullptr, nullptr);
    if (!st.dpp) {
        msg.put("Unable to open file %s for writing ", fname);
        return 2;
    }
    // The lines are needed just to open the file. They are released before the record loop, and
    // their entries become null, so the destructor does not free them twice.
    cm_free_ccf_header_lines(st.lines, st.nlines);

    const int n = facts.accf_cf_length;
    const int lag = update_lag(cmop);
    // A lag past the last period would read beyond the vectors, so the substitution is turned off:
    // a lag of 5 with 3 periods gives -1. A lag of 0 changes nothing, as no period lies before 0.
    const int lag_from = lag <= n ? lag : -1;
    const int month_offset = qelmp->qelmt_forecast_nper;
    // A writable copy of the name is kept for the whole loop, because the conversion receives it
    // as a buffer it may change.
    std::string name = qelm_get_name(qelmp, tr_test);
    for (int t = 0; t <= n; t++) {
        // The pipe keeps one record in memory, and clearing it stops a value of the previous
        // period from being carried over.
        dp_clear_datavals(st.dpp);
        dp_set_intval_byname(st.dpp, "NUM", t);
        // Records count from 0 while the tranche's periods count from the forecast start. With an
        // offset of 2, record 0 is period -2 and record 2 is period 0.
        const long pd = qelm_date_convert(qelmp, QELMDATE_TR_CURPER_TO_PAYDATE, t - month_offset, nullptr, name.data());
        dp_set_dblval_byname(st.dpp, "VPAYDATES", (double)pd);
        for (int code = QELMOVRDCF_VPAYDATES + 1; code < QELMOVRDCF_N_TYPES; code++)
            if (present[code])
                dp_set_dblval_byname(st.dpp, qelm_ovrdcf_type_namelist[code], src.value(code, t, lag_from));
        if (dp_write_datapipe(st.dpp) != 0) {
            msg.put("Unable to write into file %s ", fname);
            return 2;
        }
    }
    // Closed here, ahead of the destructor, which then depends on the pointer having been cleared
    // through its address.
    dp_close_datapipe(&st.dpp);
    return 0;
}

} // namespace

// Checks the whole request before the file is touched, then writes under the standard entry frame.
// It returns 0 on success and 2 for every refusal, with the reason in the host's message buffer
// when there is one. qelm_stats must have been run on the handle for the tranche named, since the
// columns are its results.
int qelm_override_asset_write_ccf(QELM *qelmp, ASSET_CCF *ap)
{
    if (!ap) return 2;
    const Msg msg(ap);
    const char *fname = ap->accf_fname ? ap->accf_fname : "";
    if (!qelmp) {
        msg.put("QELM_OVERRIDE_ASSET_WRITE_CCF: Null QELM pointer ");
        return 2;
    }
    /* A portfolio's handle works on the handle of its internal deal. */
    QELM *work = qelmp;
    const char *deal_test = ap->accf_id1_dealname, *tr_test = ap->accf_id2_trname;
    const char *deal_out = deal_test, *tr_out = tr_test;
    // For a portfolio the host's names are ignored. The internal deal is looked up as PORTF and A,
    // while the file shows PORTFOLIO and AGG.
    const bool portfolio = qelmp->qelm_portf_base_qelmp != nullptr;
    if (portfolio) {
        work = qelmp->qelm_portf_base_qelmp;
        deal_test = "PORTF", tr_test = "A";
        deal_out = "PORTFOLIO", tr_out = "AGG";
    }
    if (ap->accf_comment_str && strlen(ap->accf_comment_str) > MAX_CCF_COMMENT_STR_LENGTH) {
        msg.put("Unable to write into file %s - length of accf_comment_str exceeds MAX_CCF_COMMENT_STR_LENGTH",
                fname);
        return 2;
    }
    // Null names pass these checks and are refused further down. The limits are the ones
    // read_header applies, so a name or comment accepted here also fits when the file is read
    // back.
    if (deal_test && strlen(deal_test) > MAX_CCF_ID_STR_LENGTH) {
        msg.put("Unable to write into file %s - length of id1 (dealname) exceeds MAX_CCF_ID_STR_LENGTH", fname);
        return 2;
    }
    if (tr_test && strlen(tr_test) > MAX_CCF_ID_STR_LENGTH) {
        msg.put("Unable to write into file %s - length id2 (trname) exceeds MAX_CCF_ID_STR_LENGTH", fname);
        return 2;
    }
    /* A line break would start further header lines of the host's choosing
    ** in the file (a host opening it would act on them). */
    if (has_line_break(ap->accf_comment_str) || has_line_break(deal_out) || has_line_break(tr_out)) {
        msg.put("Unable to write into file %s - line break in accf_comment_str, id1 (dealname) or id2 (trname)",
                fname);
        return 2;
    }
    /* The record-file layer reads a header text between double quotes and
    ** cannot carry one inside it. */
    if (has_quote(ap->accf_comment_str) || has_quote(deal_out) || has_quote(tr_out)) {
        msg.put("Unable to write into file %s - double quote in accf_comment_str, id1 (dealname) or id2 (trname)",
                fname);
        return 2;
    }
    if (ap->accf_rw_mode != QELMRWCCF_WRITE_FROM_STATS) {
        msg.put("qelm_override_asset_write_ccf() called with accf_rw_mode= %d.  Only QELMRWCCF_WRITE_FROM_STATS "
                "mode is allowed ",
                ap->accf_rw_mode);
        return 2;
    }
    // Has to come before the comparisons below, which read both names.
    if (!deal_test || !tr_test) {
        msg.put("Must set the accf_id1_dealname and accf_id2_trname to the appropriate deal/tranche for the CCF write "
                "function");
        return 2;
    }
    // The deal name must match exactly, letter case included, whereas the tranche is compared
    // below through its number.
    if (!work->qelm_dealname || strcmp(deal_test, work->qelm_dealname) != 0) {
        msg.put("Write CCF requested for deal %s which does not match deal %s found in provided QELM pointer",
                deal_test, work->qelm_dealname ? work->qelm_dealname : "");
        return 2;
    }
    // A portfolio's results are marked by the number -999 and a single tranche's by its number
    // from 0 up, so each kind accepts only its own mark as proof that the statistics were run.
    if (portfolio ? work->qelm_stats_trancheno != -999 : work->qelm_stats_trancheno < 0) {
        msg.put("Write CCF called prior to running qelm_stats()");
        return 2;
    }
    // The handle holds the result vectors of one tranche at a time. Writing another name over them
    // would label one tranche's cash flows as another's.
    if (!portfolio && qelm_tranchenum(work, tr_test) != work->qelm_stats_trancheno) {
        msg.put("Write CCF requested for tranche %s which does not match tranche for which qelm_stats() was called",
                tr_test);
        return 2;
    }
    // Blind to outsourcing: the body runs here even on a handle that has its calls outsourced. The
    // 2 is what the host gets when the deal is busy or raises an error and the handle asks for
    // failure returns.
    return qelm_blind_call(work, "QELM_OVERRIDE_ASSET_WRITE_CCF", "qelm_override_asset_write_ccf", 2,
                           [&](CMO *cmop) { return write_ccf(work, cmop, ap, deal_out, tr_out, tr_test); });
}
