/*
** The statistics parameters as record-file text: qelm_spstr writes the
** deal's head statistics parameters (and the handle's statistics results)
** as =ENV lines, a format block and one data record per cash-flow
** element, and reads such a text back into the parameters, for tranche
** -998 to price the same flows again.
**
** Ownership: the written text is the head record's buffer (grown, never
** shrunk), valid until the next write or until the record is freed. A
** read fills the head (cleaned first), or a forward record chained to it
** that shares the head's vectors from the element where its flows begin.
*/
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/results/cmostats.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/compdate.h"
#include "recfile/datapipe.h"

namespace {

/* The environment and format part may take so many bytes, and so many
** more per index list. */
enum { SPSTR_FMT_HEADER_SIZE = 3000, SPSTR_FMT_HEADER_PER_IDX_SIZE = 100 };

void appendf(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* Appends one formatted piece, however long it is. */
void appendf(std::string &out, const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    const int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n >= 0 && (size_t)n < sizeof buf) {
        out.append(buf, (size_t)n);
    } else if (n > 0) {
        std::string big((size_t)n + 1, '\0');
        vsnprintf(&big[0], big.size(), fmt, ap2);
        out.append(big.c_str(), (size_t)n);
    }
    va_end(ap2);
}

int count_lists(const STATSPARAM *sp)
{
    int n = 0;
    for (const STATSPARAM_IDXVAL *ip = sp->sp_idxvalp; ip; ip = ip->spi_next) n++;
    return n;
}

/* Copies the text into the head's buffer, grown to fit (never shrunk). */
char *into_head_buffer(CMO *cmop, STATSPARAM *head, const std::string &text)
{
    const long want = (long)text.size() + 1;
    if (head->sp_text_size < want) {
        long size = head->sp_text_size > 0 ? head->sp_text_size : 3060;
        while (size < want) size *= 2;
        if (head->sp_text) norvasys_free(head->sp_text, head->sp_text_size, &cmop->cmo_sys, nullptr);
        head->sp_text = nullptr;
        head->sp_text_size = 0;
        head->sp_text = (char *)norvasys_sizemalloc_exact(size, &cmop->cmo_sys, nullptr);
        head->sp_text_size = size;
    }
    memcpy(head->sp_text, text.c_str(), text.size() + 1);
    return head->sp_text;
}

int spstr_write(QELM *q, CMO *cmop, QELMSPSTR *reqp)
{
    STATSPARAM *sp = q->qelmt_statsparam;
    if (!sp) return 1;
    STATSPARAM *head = cmop->cmo_statsparamp ? cmop->cmo_statsparamp : sp;
    const int flags = reqp->spstr_flags;
    const bool forward = flags & QELMSPSTR_FORWARD;
    const bool main_results = flags & (QELMSPSTR_ALL_RESULTS | QELMSPSTR_MAIN_RESULTS);
    const bool with_principal = flags & QELMSPSTR_MAIN_RESULTS;
    const int nlists = (flags & QELMSPSTR_INDEX_VALUES) && !forward ? count_lists(sp) : 0;
    std::string t;
    appendf(t, "=ENV SETTLE_DATE %ld\n", (long)sp->sp_settle_date);
    appendf(t, "=ENV SETTLE_DATE_ORIG %ld\n", (long)sp->sp_orig_settle_date);
    appendf(t, "=ENV ADJ_NDAYS_PREV %d\n", sp->sp_adj_ndays_prev);
    appendf(t, "=ENV ADJ_NDAYS_NEXT %d\n", sp->sp_adj_ndays_next);
    appendf(t, "=ENV N_CASHFLOWS %d\n", sp->sp_ncashflows);
    appendf(t, "=ENV DAYCOUNT %d\n", sp->sp_daycount);
    appendf(t, "=ENV ACTACT_AEND %d\n", sp->sp_actact_aend);
    appendf(t, "=ENV PYBASIS %.14g\n", sp->sp_pybasis);
    appendf(t, "=ENV ACCRUEDINT %.14g\n", sp->sp_accruedint);
    appendf(t, "=ENV PSEUDOTYPE %d\n", sp->sp_pseudotype);
    appendf(t, "=ENV DM_INDEXTYPE %d\n", sp->sp_dm_indextype);
    appendf(t, "=ENV MAX_INDEXLAG %d\n", sp->sp_max_indexlag);
    if (main_results) {
        appendf(t, "=ENV QELMT_DAYS_TILL_NXTPAY %d\n", q->qelmt_days_till_nxtpay);
        appendf(t, "=ENV QELMT_MATURES %d\n", q->qelmt_matures);
        appendf(t, "=ENV QELMT_WAL %.14g\n", q->qelmt_wal);
    }
    if (flags & QELMSPSTR_ALL_RESULTS) {
        appendf(t, "=ENV QELMT_DAYS_ACCRUED %d\n", q->qelmt_days_accrued);
        appendf(t, "=ENV QELMT_FACTOR_DATE %ld\n", q->qelmt_factor_date);
        appendf(t, "=ENV QELMT_ACTUAL_FACTOR %.14g\n", q->qelmt_actual_factor);
        appendf(t, "=ENV QELMT_NETMONEY_FACTOR %.14g\n", q->qelmt_netmoney_factor);
        appendf(t, "=ENV QELMT_FACE %.14g\n", q->qelmt_face);
        appendf(t, "=ENV QELMT_FACE_CURBAL %.14g\n", q->qelmt_face_curbal);
        appendf(t, "=ENV QELMT_ACCRUED %.14g\n", q->qelmt_accrued);
        appendf(t, "=ENV QELMT_ACCRUED_SURPLUS %.14g\n", q->qelmt_accrued_surplus);
        appendf(t, "=ENV QELMT_ACCRUED100 %.14g\n", q->qelmt_accrued100);
        appendf(t, "=ENV QELMT_WAL_INT %.14g\n", q->qelmt_wal_int);
        appendf(t, "=ENV QELMT_WAL_PRINC %.14g\n", q->qelmt_wal_princ);
        appendf(t, "=ENV QELMT_WAL_IMPLIED_BALANCE %.14g\n", q->qelmt_wal_implied_balance);
        appendf(t, "=ENV QELMT_LOCKOUT %d\n", q->qelmt_lockout);
        appendf(t, "=ENV QELMT_PRINC_MATURES %d\n", q->qelmt_princ_matures);
    }
    if (nlists > 0) {
        appendf(t, "=ENV N_IDXVALP %d\n", nlists);
        int i = 1;
        for (const STATSPARAM_IDXVAL *ip = sp->sp_idxvalp; ip; ip = ip->spi_next, i++)
            appendf(t, "=ENV IDXVAL_%d_TYPE %d\n", i, ip->spi_indexno);
    }
    /* The data records first: the record length the format gives must
    ** hold the longest of them (with its line end), or a reader takes a
    ** long record in fragments. */
    std::string d;
    size_t longest = 0;
    const int N = sp->sp_ncashflows;
    if (!forward && N >= 0) {
        const int L = sp->sp_max_indexlag > 0 ? sp->sp_max_indexlag : 0;
        /* Element k exists in a vector of sp_vect_n entries (the flows:
        ** N + 1). */
        auto in_vect = [&](int k) { return k < sp->sp_vect_n || sp->sp_vect_n == 0; };
        for (int k = 0; k <= N; k++) {
            const size_t line_start = d.size();
            if ((int64_t)k <= (int64_t)N - L) {
                if (sp->sp_vcashflow) appendf(d, "%.14g", sp->sp_vcashflow[k]);
                d += '|';
                if (with_principal && sp->sp_vprincipal) appendf(d, "%.14g", sp->sp_vprincipal[k]);
                d += '|';
                if (sp->sp_vpaydate && in_vect(k)) appendf(d, "%ld", (long)sp->sp_vpaydate[k]);
                d += '|';
                if (sp->sp_vidxdate && in_vect(k)) appendf(d, "%ld", (long)sp->sp_vidxdate[k]);
                d += '|';
                if (sp->sp_daycount == DAYCOUNT_VECTOR && sp->sp_vdaycount && in_vect(k))
                    appendf(d, "%d", sp->sp_vdaycount[k]);
                d += '|';
            } else {
                d += "|||||";
            }
            for (const STATSPARAM_IDXVAL *ip = sp->sp_idxvalp; ip && nlists > 0; ip = ip->spi_next) {
                if (ip->spi_values && k < ip->spi_count) appendf(d, "%.14g", ip->spi_values[k]);
                d += '|';
            }
            d += '\n';
            longest = std::max(longest, d.size() - line_start);
        }
    }
    appendf(t, "=N_DATA_FIELDS %d\n", nlists + 5);
    appendf(t, "=MAX_RECORD_LENGTH %ld\n", (long)std::max<size_t>(60, longest));
    t += "=END_WITH_NEWLINE\n=SOFT_FLDPOS\n=FORMAT\n";
    t += " SNAME_____ SPOSMARK EPOSMARK REPTYPE_\n";
    t += " CASHFLOW   \"\"       \"|\"      FLOAT\n";
    t += " PRINCIPAL  :\"|\"     \"|\"      FLOAT\n";
    t += " PAYDATE    :\"|\"     \"|\"      YYYYMMDD\n";
    t += " IDXDATE    :\"|\"     \"|\"      YYYYMMDD\n";
    t += " DAYCOUNT   :\"|\"     \"|\"      INT\n";
    for (int i = 1; i <= nlists; i++) {
        /* The name and its padding take 11 characters. */
        char name[32];
        snprintf(name, sizeof name, "IDXVAL_%d", i);
        appendf(t, " %-11s:\"|\"     \"|\"      FLOAT\n", name);
    }
    t += "=END\n";
    if ((long)t.size() >= SPSTR_FMT_HEADER_SIZE + (long)SPSTR_FMT_HEADER_PER_IDX_SIZE * nlists)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  "SPSTR_FMT_HEADER_SIZE or SPSTR_FMT_HEADER_PER_IDX_SIZE needs to be increased", "", "");
    t += d;
    reqp->spstr_text = into_head_buffer(cmop, head, t);
    return 0;
}

/* Read errors of the record-file layer go to the deal's message buffer
** as plain messages; the read then returns 1. */
void spstr_dp_msg(void *userp, const char *msg)
{
    CMO *cmop = (CMO *)userp;
    if (cmop && msg) snprintf(cm_cmoerrp(cmop)->cmoerr_msgbuf, sizeof cm_cmoerrp(cmop)->cmoerr_msgbuf, "%s", msg);
}

/* A data record the format's record length cannot hold would be read in
** fragments, its values landing in the wrong fields and records: the text is
** refused instead, naming the record. */
bool records_fit(CMO *cmop, const DATAPIPE *dpp, const char *text)
{
    const int64_t reclen = dpp->datapipe_max_reclen;
    /* A text under a data key is scrambled as stored: its line ends are
    ** found only by the record-file layer. */
    const int64_t len = (int64_t)strlen(text);
    if (dpp->datapipe_encrykey || dpp->datapipe_data_start < 0 || dpp->datapipe_data_start > len) return true;
    const char *p = text + dpp->datapipe_data_start;
    for (int rec = 1; *p; rec++) {
        const char *nl = strchr(p, '\n');
        const int64_t m = nl ? nl - p : (int64_t)strlen(p);
        if (m >= reclen) {
            snprintf(cm_cmoerrp(cmop)->cmoerr_msgbuf, sizeof cm_cmoerrp(cmop)->cmoerr_msgbuf,
                     "QELM_SPSTR: data record %d has %ld characters, more than the %ld its format's record length "
                     "allows",
                     rec, (long)m, (long)reclen - 1);
            return false;
        }
        if (!nl) break;
        p = nl + 1;
    }
    return true;
}

struct Pipe {
    DATAPIPE *dpp = nullptr;
    ~Pipe()
    {
        if (dpp) dp_close_datapipe(&dpp);
    }
};

bool env_dbl(DATAPIPE *dpp, const char *name, double *vp)
{
    DATAENV *ep = dp_envp_from_envname(dpp, name);
    if (!ep) return false;
    const double v = dp_dataval_to_dblval(dpp, &ep->dataenv_val, nullptr);
    if (!std::isfinite(v)) return false;
    *vp = v;
    return true;
}

/* Whole-number keys are truncated and kept within int range. */
template <class T> void env_int(DATAPIPE *dpp, const char *name, T *vp)
{
    double v;
    if (!env_dbl(dpp, name, &v)) return;
    if (v > 2147483647.0) v = 2147483647.0;
    if (v < -2147483647.0) v = -2147483647.0;
    *vp = (T)(int64_t)v;
}

void env_double(DATAPIPE *dpp, const char *name, double *vp)
{
    double v;
    if (env_dbl(dpp, name, &v)) *vp = v;
}

/* Element counts a text may ask for: the vectors of a deal's longest run. */
enum { SPSTR_MAX_CASHFLOWS = 100000, SPSTR_MAX_LISTS = 1000 };

/* A forward record read from text shares the head's flows from the
** element where its own begin, d = the head's count less its own, and the
** head's index lists. Another record of the same settlement date is
** dropped (and no longer the one in force). */
int forward_record(CMO *cmop, STATSPARAM *head, STATSPARAM *fp)
{
    const int d = head->sp_ncashflows - fp->sp_ncashflows;
    /* More flows than the head has would start before its vectors: the
    ** new record is refused, and the chain stays as it was. */
    if (d < 0 || !head->sp_vcashflow || !head->sp_vpaydate || !head->sp_vidxdate || d >= head->sp_vect_n) {
        cm_statsparam_drop_forward(cmop, head, fp);
        return 1;
    }
    for (STATSPARAM *op = head->sp_next; op;) {
        STATSPARAM *next = op->sp_next;
        if (op != fp && op->sp_settle_date == fp->sp_settle_date) cm_statsparam_drop_forward(cmop, head, op);
        op = next;
    }
    fp->sp_vects_shared = 1;
    fp->sp_vect_n = head->sp_vect_n - d;
    fp->sp_vcashflow = head->sp_vcashflow + d;
    fp->sp_vprincipal = head->sp_vprincipal ? head->sp_vprincipal + d : nullptr;
    fp->sp_vpaydate = head->sp_vpaydate + d;
    fp->sp_vidxdate = head->sp_vidxdate + d;
    fp->sp_vdaycount = head->sp_vdaycount ? head->sp_vdaycount + d : nullptr;
    fp->sp_idxvalp = head->sp_idxvalp;
    return 0;
}

int spstr_read(QELM *q, CMO *cmop, QELMSPSTR *reqp)
{
    const int flags = reqp->spstr_flags;
    const bool forward = flags & QELMSPSTR_FORWARD;
    if (!reqp->spstr_text) return 1;
    if (forward && !cmop->cmo_statsparamp) return 1;
    /* Open first: a text that cannot be opened leaves the parameters as
    ** they are. */
    Pipe pipe;
    pipe.dpp = dp_open_datapipe(reqp->spstr_text, DP_DATA_STRING, reqp->spstr_text, DP_FMT_IN_DATA, spstr_dp_msg, cmop);
    if (!pipe.dpp) return 1;
    STATSPARAM *sp = cm_fill_statsparam(cmop, nullptr, forward ? 1 : 0);
    STATSPARAM *head = cmop->cmo_statsparamp;
    q->qelmt_statsparam = head;
    DATAPIPE *dpp = pipe.dpp;
    /* Dates the day counts will read must be calendar dates; a refused
    ** date is not kept. */
    auto settle = sp->sp_settle_date, orig = sp->sp_orig_settle_date;
    env_int(dpp, "SETTLE_DATE", &settle);
    orig = settle;
    env_int(dpp, "SETTLE_DATE_ORIG", &orig);
    if (!valid_yyyymmdd(settle) || !valid_yyyymmdd(orig)) return 1;
    sp->sp_settle_date = settle;
    sp->sp_orig_settle_date = orig;
    env_int(dpp, "ADJ_NDAYS_PREV", &sp->sp_adj_ndays_prev);
    env_int(dpp, "ADJ_NDAYS_NEXT", &sp->sp_adj_ndays_next);
    int N = 0;
    env_int(dpp, "N_CASHFLOWS", &N);
    /* A count below 0 (or beyond any deal's vectors) cannot be allocated. */
    if (N < 0 || N > SPSTR_MAX_CASHFLOWS) return 1;
    sp->sp_ncashflows = N;
    env_int(dpp, "DAYCOUNT", &sp->sp_daycount);
    env_int(dpp, "ACTACT_AEND", &sp->sp_actact_aend);
    env_double(dpp, "PYBASIS", &sp->sp_pybasis);
    env_double(dpp, "ACCRUEDINT", &sp->sp_accruedint);
    env_int(dpp, "PSEUDOTYPE", &sp->sp_pseudotype);
    env_int(dpp, "DM_INDEXTYPE", &sp->sp_dm_indextype);
    env_int(dpp, "MAX_INDEXLAG", &sp->sp_max_indexlag);
    if (forward && (flags & QELMSPSTR_MAIN_RESULTS) && sp->sp_fwd_cellp)
        env_int(dpp, "QELMT_DAYS_TILL_NXTPAY", sp->sp_fwd_cellp);
    if ((flags & QELMSPSTR_ALL_RESULTS) || ((flags & QELMSPSTR_MAIN_RESULTS) && !forward)) {
        env_int(dpp, "QELMT_DAYS_TILL_NXTPAY", &q->qelmt_days_till_nxtpay);
        env_int(dpp, "QELMT_MATURES", &q->qelmt_matures);
        env_double(dpp, "QELMT_WAL", &q->qelmt_wal);
    }
    if (flags & QELMSPSTR_ALL_RESULTS) {
        env_int(dpp, "QELMT_DAYS_ACCRUED", &q->qelmt_days_accrued);
        env_int(dpp, "QELMT_FACTOR_DATE", &q->qelmt_factor_date);
        env_double(dpp, "QELMT_ACTUAL_FACTOR", &q->qelmt_actual_factor);
        env_double(dpp, "QELMT_NETMONEY_FACTOR", &q->qelmt_netmoney_factor);
        env_double(dpp, "QELMT_FACE", &q->qelmt_face);
        env_double(dpp, "QELMT_FACE_CURBAL", &q->qelmt_face_curbal);
        env_double(dpp, "QELMT_ACCRUED", &q->qelmt_accrued);
        env_double(dpp, "QELMT_ACCRUED_SURPLUS", &q->qelmt_accrued_surplus);
        env_double(dpp, "QELMT_ACCRUED100", &q->qelmt_accrued100);
        env_double(dpp, "QELMT_WAL_INT", &q->qelmt_wal_int);
        env_double(dpp, "QELMT_WAL_PRINC", &q->qelmt_wal_princ);
        env_double(dpp, "QELMT_WAL_IMPLIED_BALANCE", &q->qelmt_wal_implied_balance);
        env_int(dpp, "QELMT_LOCKOUT", &q->qelmt_lockout);
        env_int(dpp, "QELMT_PRINC_MATURES", &q->qelmt_princ_matures);
    }
    int nlists = 0;
    if ((flags & QELMSPSTR_INDEX_VALUES) && !forward) {
        env_int(dpp, "N_IDXVALP", &nlists);
        if (nlists < 0 || nlists > SPSTR_MAX_LISTS) return 1;
        for (int i = 1; i <= nlists; i++) {
            char key[40];
            snprintf(key, sizeof key, "IDXVAL_%d_TYPE", i);
            int type = 0;
            env_int(dpp, key, &type);
            cm_statsparam_add_idxval(cmop, sp, type, N + 1);
        }
    }
    /* Columns. */
    const int f_cf = dp_fldname_to_fldno(dpp, "CASHFLOW");
    const int f_pay = dp_fldname_to_fldno(dpp, "PAYDATE");
    const int f_idx = dp_fldname_to_fldno(dpp, "IDXDATE");
    if (f_cf < 0 || f_pay < 0 || f_idx < 0) return 1;
    const int f_prin = flags & QELMSPSTR_MAIN_RESULTS ? dp_fldname_to_fldno(dpp, "PRINCIPAL") : -1;
    const int f_dc = sp->sp_daycount == DAYCOUNT_VECTOR ? dp_fldname_to_fldno(dpp, "DAYCOUNT") : -1;
    if (sp->sp_daycount == DAYCOUNT_VECTOR && f_dc < 0) return 1;
    if (forward) return forward_record(cmop, head, sp);
    if (!records_fit(cmop, dpp, reqp->spstr_text)) return 1;
    sp->sp_own_n = N + 1;
    sp->sp_own_vcashflow =
        (double *)norvasys_sizemalloc_exact((int64_t)(N + 1) * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
    sp->sp_vcashflow = sp->sp_own_vcashflow;
    if (f_prin >= 0) {
        sp->sp_own_vprincipal =
            (double *)norvasys_sizemalloc_exact((int64_t)(N + 1) * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
        sp->sp_vprincipal = sp->sp_own_vprincipal;
    }
    cm_statsparam_alloc_vects(cmop, sp, N + 1);
    std::vector<int> f_lists;
    for (int i = 1; i <= nlists; i++) {
        char name[32];
        snprintf(name, sizeof name, "IDXVAL_%d", i);
        f_lists.push_back(dp_fldname_to_fldno(dpp, name));
    }
    /* Any kind of field as a number; the record file's not-available
    ** values are 0. */
    auto value = [&](int fldno) {
        const double v = dp_fld_dblval(dpp, fldno, nullptr);
        if (v == DP_NA_DBL || v == (double)DP_NA_INT || !std::isfinite(v)) return 0.0;
        return v;
    };
    for (int k = 0; k <= N; k++) {
        if (dp_read_datapipe(dpp) != DP_READ_OK) return 1;
        sp->sp_vcashflow[k] = value(f_cf);
        if (f_prin >= 0) sp->sp_vprincipal[k] = value(f_prin);
        const double pay = value(f_pay), idx = value(f_idx);
        auto date_ok = [](double v) { return v == 0 || (v > 0 && v < 1e8 && valid_yyyymmdd((int64_t)v)); };
        if (!date_ok(pay) || !date_ok(idx)) return 1;
        sp->sp_vpaydate[k] = (int64_t)pay;
        sp->sp_vidxdate[k] = (int64_t)idx;
        if (f_dc >= 0 && sp->sp_vdaycount) sp->sp_vdaycount[k] = (int)value(f_dc);
        int i = 0;
        for (STATSPARAM_IDXVAL *ip = sp->sp_idxvalp; ip; ip = ip->spi_next, i++)
            if (f_lists[(size_t)i] >= 0 && k < ip->spi_count) ip->spi_values[k] = value(f_lists[(size_t)i]);
    }
    return 0;
}

} // namespace

int qelm_spstr(QELM *qelmp, QELMSPSTR *reqp)
{
    return qelm_standard_call(qelmp, "QELM_SPSTR", "qelm_spstr", 1, [&](CMO *cmop) {
        if (!reqp) return 1;
        if (reqp->spstr_op == QELMSPSTR_WRITE) return spstr_write(qelmp, cmop, reqp);
        if (reqp->spstr_op == QELMSPSTR_READ) return spstr_read(qelmp, cmop, reqp);
        return 0;
    });
}
