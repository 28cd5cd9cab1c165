/*
** The asset cash-flow file (CCF) and the format-line collector that the CCF
** and rate-file writers share.
*/
#include "engine/api/qelmccf.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "recfile/datapipe.h"
#include "sys/commutil_mem.h"

namespace {

/* A header line is at most a 2000-character comment with its keyword. */
constexpr int CCF_LINE_BUF = 2100;
/* The messages fill in a path, a column name or a mode (room enough for a
** caller's path). */
constexpr int CCF_ERRMSG_SIZE = 1200;

} // namespace

void cm_make_ccf_header_line(CMO *cmop, char **lines, const char *text, int *countp)
{
    char *copy = nullptr;
    if (text) {
        const size_t n = strlen(text);
        copy = (char *)norvasys_sizemalloc_exact((int64_t)(n + 2), cmop ? &cmop->cmo_sys : nullptr, nullptr);
        memcpy(copy, text, n);
    }
    lines[*countp] = copy;
    ++*countp;
}

void cm_free_ccf_header_lines(char **lines, int count)
{
    for (int i = 0; i < count; i++) {
        if (!lines[i]) continue;
        norvasys_free(lines[i], 0, nullptr, nullptr);
        lines[i] = nullptr;
    }
}

namespace {

/* A bounded text message into the caller's buffer (none for null). */
void set_msg(char *msg, const char *fmt, const char *a, const char *b = "", int n = 0)
{
    if (msg) snprintf(msg, CCF_ERRMSG_SIZE, fmt, a, b, n);
}

void line(CMO *cmop, char **lines, int *countp, char *buf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, CCF_LINE_BUF, fmt, ap);
    va_end(ap);
    cm_make_ccf_header_line(cmop, lines, buf, countp);
}

} // namespace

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
    line(cmop, lines, &n, buf, "=ENV FACE_AMT %f", f->accf_face_amt);
    line(cmop, lines, &n, buf, "=ENV CUR_COUPON %f", f->accf_cur_coupon);
    cm_make_ccf_header_line(cmop, lines, "=FORMAT  ", &n);
    cm_make_ccf_header_line(
        cmop, lines, " SNAME_______________________ VECTOR SPOSMARK EPOSMARK REPTYPE___ DECIMALS    ", &n);
    cm_make_ccf_header_line(cmop, lines, " NUM                                 \"\"        \"=\"      INT                ",
                            &n);
    cm_make_ccf_header_line(cmop, lines, " VPAYDATES                           \"=\"       \"=\"      FLOAT          0   ",
                            &n);
    for (int code = QELMOVRDCF_VPAYDATES + 1; code < QELMOVRDCF_N_TYPES; code++) {
        if (!present[code]) continue;
        line(cmop, lines, &n, buf, " %-24s            \"=\"       \"=\"      FLOAT          9    ",
             qelm_ovrdcf_type_namelist[code]);
    }
    cm_make_ccf_header_line(cmop, lines, "=END  ", &n);
    cm_make_ccf_header_line(cmop, lines, nullptr, &n);
    norvasys_free(buf, CCF_LINE_BUF, cmop ? &cmop->cmo_sys : nullptr, nullptr);
    return n;
}

int asset_read_ccf_get_val(DATAPIPE *dpp, const char *fname, int recno, const char *name, double *valp, char *msg)
{
    const int fldno = dp_fldname_to_fldno(dpp, name);
    if (fldno < 0) {
        set_msg(msg, "Unable to find \"%s\" field in file %s", name, fname);
        return 1;
    }
    const double v = dp_fld_dblval(dpp, fldno, nullptr);
    if (v == DP_NA_DBL) {
        if (msg) snprintf(msg, CCF_ERRMSG_SIZE, "Incorrect value in file %s line %d field %s", fname, recno, name);
        return 1;
    }
    *valp = v;
    return 0;
}

namespace {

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
    if (*text == '"') ++text;
    size_t n = strlen(text);
    if (n > 0 && text[n - 1] == '"') --n;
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
    if (cmop && cmop->cmo_collat_asof_date != 0) return (long)cmop->cmo_collat_asof_date;
    const long coll = qelm_date_convert(qelmp, QELMDATE_CDUDATE_TO_COLLPAYDATE, qelmp->qelm_latest_cdu_date, nullptr, nullptr);
    return qelm_date_convert(qelmp, QELMDATE_COLLPAYDATE_TO_DETERMDATE, coll, nullptr, nullptr);
}

int read_header(DATAPIPE *dpp, ASSET_CCF *ap)
{
    for (DATAENV *ep = dpp->datapipe_envs; ep; ep = ep->dataenv_next) {
        const char *name = ep->dataenv_name ? ep->dataenv_name : "";
        const char *text = ep->dataenv_text ? ep->dataenv_text : "";
        char *dst = nullptr;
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
            if (ap->accf_errmsg)
                snprintf(ap->accf_errmsg, CCF_ERRMSG_SIZE, "Text value too long in file %s field %s", ap->accf_fname,
                         name);
            return 2;
        }
    }
    return 0;
}

int read_records(QELM *qelmp, DATAPIPE *dpp, ASSET_CCF *ap)
{
    const char *fname = ap->accf_fname;
    char *msg = ap->accf_errmsg;
    const int mode = ap->accf_rw_mode;
    if (mode == QELMRWCCF_READ_VECTORS) {
        for (int i = 0; i < ap->accf_n_vects; i++) {
            const int code = ap->accf_vect_types[i];
            if (code < 0 || code >= QELMOVRDCF_N_TYPES) {
                if (msg) snprintf(msg, CCF_ERRMSG_SIZE, "Incorrect vector type %d requested from file %s", code, fname);
                return 2;
            }
        }
    }
    long cutoff = 0;
    for (int r = 0; r <= ap->accf_cf_length; r++) {
        if (dp_read_datapipe(dpp) != 0) {
            if (msg) snprintf(msg, CCF_ERRMSG_SIZE, "Unable to read record %d of file %s", r, fname);
            return 2;
        }
        if (mode == QELMRWCCF_READ_VECTORS) {
            for (int i = 0; i < ap->accf_n_vects; i++) {
                if (asset_read_ccf_get_val(dpp, fname, r, qelm_ovrdcf_type_namelist[ap->accf_vect_types[i]],
                                           &ap->accf_vects[i][r], msg))
                    return 2;
            }
            continue;
        }
        double pd = 0, bal = 0, uwd = 0, pik = 0;
        if (asset_read_ccf_get_val(dpp, fname, r, "VPAYDATES", &pd, msg) ||
            asset_read_ccf_get_val(dpp, fname, r, "VBALANCE", &bal, msg) ||
            asset_read_ccf_get_val(dpp, fname, r, "VUNREALIZED_WRITEDOWNACCUM", &uwd, msg) ||
            asset_read_ccf_get_val(dpp, fname, r, "VPIKCURBAL", &pik, msg))
            return 2;
        if (r > 0) {
            if (r == 1) cutoff = ccf_cutoff(qelmp);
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

int qelm_override_asset_read_ccf(QELM *qelmp, ASSET_CCF *ap)
{
    if (!ap) return 2;
    if (!qelmp && ap->accf_rw_mode != QELMRWCCF_READ_HEADER) {
        set_msg(ap->accf_errmsg,
                "%sNull QELM pointer can only be used in qelm_override_asset_read_ccf() when the read mode is "
                "QELMRWCCF_READ_HEADER",
                "");
        return 2;
    }
    PipeCloser pipe;
    pipe.dpp = dp_open_datapipe(ap->accf_fname, DP_DATA_READ, ap->accf_fname, DP_FMT_IN_DATA, nullptr, nullptr);
    if (!pipe.dpp) return 1;
    if (ap->accf_id1_dealname) ap->accf_id1_dealname[0] = '\0';
    if (ap->accf_id2_trname) ap->accf_id2_trname[0] = '\0';
    if (ap->accf_comment_str) ap->accf_comment_str[0] = '\0';
    ap->accf_base_paydate = ap->accf_first_forecasted_date = ap->accf_orig_first_paydate = 0;
    ap->accf_cf_length = ap->accf_notional_flag = ap->accf_no_writedown_flag = 0;
    ap->accf_princshort_payback_as_int_flag = ap->accf_freq = 0;
    ap->accf_maturity = 0;
    ap->accf_face_amt = ap->accf_cur_coupon = 0;
    if (read_header(pipe.dpp, ap)) return 2;
    dp_seek_datapipe(pipe.dpp, 0, 0);
    ap->accf_balance = ap->accf_unrealized_writedownaccum = ap->accf_pikcurbal = 0;
    ap->accf_paydate = 0;
    const int mode = ap->accf_rw_mode;
    if ((mode != QELMRWCCF_READ_ASOF_BALANCES && mode != QELMRWCCF_READ_VECTORS) || ap->accf_cf_length < 0) return 0;
    return read_records(qelmp, pipe.dpp, ap);
}
