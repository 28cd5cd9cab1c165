/*
** The recordable steps and the kinds of their parameters. Formatting a
** step's parameter list gives the printf format of its CALL record; in
** playback the same list counts and checks a recorded call's texts and
** converts them into the values of the real call.
*/
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "engine/api/qelm_analytics.h"
#include "engine/recording/qelmisr_play.h"
#include "engine/runtime/cmoerr.h"

const char *const qelm_isr_steps_namelist[] = {"dummy",
                                               "qelm_deal",
                                               "qelm_cashflows",
                                               "qelm_stats",
                                               "qelm_set_index_forecast",
                                               "qelm_set_pmt_to_pmt_mode",
                                               "qelm_cluster_pools",
                                               "qelm_decluster_pools",
                                               "qelm_tranchenum",
                                               "qelm_forward_settle_date",
                                               "qelm_use_bv_coll",
                                               "qelm_apply_collat_transact_set",
                                               "qelm_free",
                                               "qelm_callback_index_fcn",
                                               nullptr};

namespace {

/* Kinds of parameters. */
enum ParamKind : char {
    P_END = 0,
    P_MISC = 'M',     /* options block */
    P_HANDLE = 'H',   /* handle */
    P_LOC = 'L',      /* address of the handle variable */
    P_STR = 's',      /* string */
    P_INT = 'd',      /* int */
    P_LONG = 'l',     /* long */
    P_DBL = 'f',      /* double */
    P_DVECT = 'D',    /* double vector */
    P_IVECT = 'I',    /* int vector */
    P_CALLBACK = 'C', /* host callback */
    P_NULL = 'N'      /* null pointer */
};

/* The parameter kinds of each step, in order. */
const char *const kStepParams[ISR_N_STEPS] = {
    "",          /* dummy */
    "MssdlddDI", /* qelm_deal */
    "HlddDCCdN", /* qelm_cashflows */
    "Hdfdf",     /* qelm_stats */
    "Hd",        /* qelm_set_index_forecast */
    "HlCCdN",    /* qelm_set_pmt_to_pmt_mode */
    "Hd",        /* qelm_cluster_pools */
    "H",         /* qelm_decluster_pools */
    "Hs",        /* qelm_tranchenum */
    "Hddd",      /* qelm_forward_settle_date */
    "Hd",        /* qelm_use_bv_coll */
    "HsNddN",    /* qelm_apply_collat_transact_set */
    "L",         /* qelm_free */
    "Hd",        /* qelm_callback_index_fcn */
};

/* Appends one conversion and its comma to the line buffer. */
void append_format(CMO *cmop, int step, int argno, char kind)
{
    char piece[128];
    switch (kind) {
    case P_STR: snprintf(piece, sizeof piece, "%%s,"); break;
    case P_INT: snprintf(piece, sizeof piece, "%%d,"); break;
    case P_LONG: snprintf(piece, sizeof piece, "%%ld,"); break;
    case P_DBL: snprintf(piece, sizeof piece, "%%f,"); break;
    case P_DVECT:
    case P_IVECT: snprintf(piece, sizeof piece, "#%s_arg_%d(%%p),", qelm_isr_steps_namelist[step], argno); break;
    default: snprintf(piece, sizeof piece, "%%p,"); break;
    }
    const size_t used = strlen(cmop->cmo_isr_buff);
    snprintf(cmop->cmo_isr_buff + used, CMO_ISR_BUFF_SIZE - used, "%s", piece);
}



/* The status message of a check or a lookup, written bounded. */
void conv_message(ISR_PLAY *playp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void conv_message(ISR_PLAY *playp, const char *fmt, ...)
{
    if (!playp || !playp->isrp_status || !playp->isrp_status->isrstat_msg) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(playp->isrp_status->isrstat_msg, ISR_STATUS_MSG_SIZE, fmt, ap);
    va_end(ap);
}

void count_arg(int mode, ISR_PLAY *playp)
{
    if (mode == 1 && playp) playp->isrp_nargs++;
}

const char *step_name(int step) { return step >= 0 && step < ISR_N_STEPS ? qelm_isr_steps_namelist[step] : ""; }

/* The pieces of a vector text, split at '|' (at most the recorded limit)
** and trimmed; none for an absent text or "NULL". */
std::vector<std::string> vector_pieces(const char *text)
{
    std::vector<std::string> out;
    if (!text || !strcmp(text, "NULL")) return out;
    const char *p = text;
    while ((int)out.size() < ISR_MAX_RECORDED_SPEEDS) {
        const char *bar = strchr(p, '|');
        std::string piece = bar ? std::string(p, (size_t)(bar - p)) : std::string(p);
        const size_t b = piece.find_first_not_of(" \t\r\n");
        const size_t e = piece.find_last_not_of(" \t\r\n");
        out.push_back(b == std::string::npos ? std::string() : piece.substr(b, e - b + 1));
        if (!bar) break;
        p = bar + 1;
    }
    return out;
}

template <class T, class Conv>
T *pieces_to_vector(ISR_PLAY *playp, const char *text, int *np, Conv conv)
{
    const std::vector<std::string> pieces = vector_pieces(text);
    if (np) *np = 0;
    if (pieces.empty() && (!text || !strcmp(text, "NULL"))) return nullptr;
    /* One element more than the pieces (an empty text is one piece, read
    ** as 0): the block is never of zero size. */
    T *v = (T *)isr_play_alloc(playp, (int64_t)(sizeof(T) * (pieces.size() + 1)));
    if (!v) return nullptr;
    for (size_t i = 0; i < pieces.size(); i++) v[i] = conv(pieces[i].c_str());
    if (np) *np = (int)pieces.size();
    return v;
}

/* A #-variable named by a parameter text, looked up lower-cased. */
ISR_DEFINEVAR *lookup_var(ISR_PLAY *playp, const char *text, int *np)
{
    std::string name = text ? text : "";
    for (char &c : name) c = (char)tolower((unsigned char)c);
    return isr_lookup_definevar_list(playp, name.c_str(), np);
}

} // namespace

int is_null_str(const char *text)
{
    if (!text || !*text) return 1;
    if (strspn(text, "0") == strlen(text)) return 1;
    char null_text[32];
    snprintf(null_text, sizeof null_text, "%p", (void *)nullptr);
    return !strcmp(text, null_text);
}

double *isr_conv_string_to_vector(ISR_PLAY *playp, const char *text, int *np)
{
    return pieces_to_vector<double>(playp, text, np, [](const char *t) { return strtod(t, nullptr); });
}

int *isr_conv_string_to_int_vector(ISR_PLAY *playp, const char *text, int *np)
{
    return pieces_to_vector<int>(playp, text, np, [](const char *t) { return (int)strtol(t, nullptr, 10); });
}

long *isr_conv_string_to_longint_vector(ISR_PLAY *playp, const char *text, int *np)
{
    return pieces_to_vector<long>(playp, text, np, [](const char *t) { return strtol(t, nullptr, 10); });
}

QELMMISC *isr_conv_qelmmiscp(int mode, ISR_PLAY *playp, const char *, QELMMISC *miscp)
{
    count_arg(mode, playp);
    return mode == 2 ? miscp : nullptr;
}

QELM *isr_conv_qelmp(int mode, ISR_PLAY *playp, const char *, QELM *qelmp)
{
    count_arg(mode, playp);
    return mode == 2 ? qelmp : nullptr;
}

QELM **isr_conv_loc_qelmp(int mode, ISR_PLAY *playp, const char *)
{
    count_arg(mode, playp);
    return mode == 2 && playp ? &playp->isrp_qelmp : nullptr;
}

char *isr_conv_str(int mode, ISR_PLAY *playp, char *text)
{
    count_arg(mode, playp);
    if (mode != 2 || !text || !strcmp(text, "NULL")) return nullptr;
    for (char *p = text; *p; p++)
        if (*p == '~') *p = '\n';
    return text;
}

int isr_conv_int(int mode, ISR_PLAY *playp, const char *text)
{
    count_arg(mode, playp);
    return mode == 2 && text ? (int)strtol(text, nullptr, 10) : 0;
}

long isr_conv_long(int mode, ISR_PLAY *playp, const char *text)
{
    count_arg(mode, playp);
    return mode == 2 && text ? strtol(text, nullptr, 10) : 0;
}

double isr_conv_dbl(int mode, ISR_PLAY *playp, const char *text)
{
    count_arg(mode, playp);
    return mode == 2 && text ? strtod(text, nullptr) : 0.0;
}

double *isr_conv_dbl_vect(int mode, ISR_PLAY *playp, const char *text, int step, int argno)
{
    count_arg(mode, playp);
    if (mode == 1) {
        if (!text || text[0] != '#')
            conv_message(playp, "QELM_ISR_PLAY: Incorrect parameter %d (%s) for CALL=%s - should be #-var reference",
                         argno, text ? text : "", step_name(step));
        return nullptr;
    }
    if (mode != 2 || !text || !*text) return nullptr;
    int n = 0;
    ISR_DEFINEVAR *dv = lookup_var(playp, text, &n);
    if (!dv) {
        conv_message(playp, "QELM_ISR_PLAY: Unable to find SET for parameter %d (%s) for CALL=%s", argno, text,
                     step_name(step));
        return nullptr;
    }
    return dv->isrv_dvect;
}

int *isr_conv_int_vect(int mode, ISR_PLAY *playp, const char *text, int step, int argno)
{
    count_arg(mode, playp);
    if (mode == 1) {
        if (!text || text[0] != '#')
            conv_message(playp,
                         "QELM_ISR_PLAY: Incorrect parameter %d (%s) for CALL=%s= - should be #-var reference", argno,
                         text ? text : "", step_name(step));
        return nullptr;
    }
    if (mode != 2) return nullptr;
    if (!text || !*text) {
        conv_message(playp, "QELM_ISR_PLAY: Incorrect parameters for CALL=%s=  ( parameter %d is NULL)",
                     step_name(step), argno);
        return nullptr;
    }
    int n = 0;
    ISR_DEFINEVAR *dv = lookup_var(playp, text, &n);
    if (!dv) {
        conv_message(playp, "QELM_ISR_PLAY: Unable to find SET for parameter %d (%s) for CALL=%s=", argno, text,
                     step_name(step));
        return nullptr;
    }
    return dv->isrv_ivect;
}

/* Only the index callback of a cash-flow run is replayed (by playback's
** own); no function pointer ever comes from a file. */
void *isr_conv_callback(int mode, ISR_PLAY *playp, const char *text, int step, int argno)
{
    count_arg(mode, playp);
    const bool index_of_run = step == ISR_STEP_CASHFLOWS && argno == 7;
    if (mode == 1) {
        if (!index_of_run && !is_null_str(text))
            conv_message(playp,
                         "QELM_ISR_PLAY: Non NULL parameter %d (%s) for CALL=%s= is not supported by qelm_isr_play(). ",
                         argno, text ? text : "", step_name(step));
        return nullptr;
    }
    if (mode == 2 && index_of_run && !is_null_str(text)) return (void *)&qelm_callback_index_fcn;
    return nullptr;
}

void *isr_conv_null(int mode, ISR_PLAY *playp, const char *)
{
    count_arg(mode, playp);
    return nullptr;
}

namespace {

/* One converted parameter. */
struct Arg {
    long l = 0;
    double d = 0.0;
    void *p = nullptr;
};

/* Converts the texts of the step in check (1) or call (2) mode. An absent
** text (a call recorded with fewer parameters) reads as empty. */
std::vector<Arg> convert_args(int mode, ISR_PLAY *playp, int step, QELMMISC *miscp, QELM *qelmp, char **texts)
{
    const char *kinds = kStepParams[step];
    /* Room for the longest list whatever the step: the call reads its slots by position. */
    std::vector<Arg> args(ISR_MAX_PARAMS + 1);
    static char empty[1] = "";
    for (int i = 0; kinds[i]; i++) {
        char *t = texts && texts[i] ? texts[i] : empty;
        const int argno = i + 1;
        Arg &a = args[(size_t)argno];
        switch (kinds[i]) {
        case P_MISC: a.p = isr_conv_qelmmiscp(mode, playp, t, miscp); break;
        case P_HANDLE: a.p = isr_conv_qelmp(mode, playp, t, qelmp); break;
        case P_LOC: a.p = isr_conv_loc_qelmp(mode, playp, t); break;
        case P_STR: a.p = isr_conv_str(mode, playp, t == empty ? nullptr : t); break;
        case P_INT: a.l = isr_conv_int(mode, playp, t); break;
        case P_LONG: a.l = isr_conv_long(mode, playp, t); break;
        case P_DBL: a.d = isr_conv_dbl(mode, playp, t); break;
        case P_DVECT: a.p = isr_conv_dbl_vect(mode, playp, t, step, argno); break;
        case P_IVECT: a.p = isr_conv_int_vect(mode, playp, t, step, argno); break;
        case P_CALLBACK: a.p = isr_conv_callback(mode, playp, t, step, argno); break;
        default: a.p = isr_conv_null(mode, playp, t); break;
        }
    }
    return args;
}

/* The elements a vector parameter's #-variable holds, or -1 without one. */
int held_elements(ISR_PLAY *playp, const char *text)
{
    int n = -1;
    if (!text || !lookup_var(playp, text, &n)) return -1;
    return n;
}

} // namespace

void isr_match_fcn_call(int mode, struct ISR_PLAY *playp, int step, QELMMISC *miscp, QELM *qelmp, char **texts)
{
    if (step < 0 || step >= ISR_N_STEPS) return;
    if (mode == 0) {
        CMO *cmop = qelmp->qelm_cmop;
        if (!cmop->cmo_isr_buff) return;
        const char *kinds = kStepParams[step];
        for (int i = 0; kinds[i]; i++) append_format(cmop, step, i + 1, kinds[i]);
        return;
    }
    std::vector<Arg> a = convert_args(mode, playp, step, miscp, qelmp, texts);
    if (mode != 2) return;
    /* A conversion that failed (a vector without its SET) stops the call:
    ** the entry would run on a null vector. The level player reports it. */
    if (playp && playp->isrp_status && playp->isrp_status->isrstat_msg && playp->isrp_status->isrstat_msg[0]) return;
    QELM *h = (QELM *)a[1].p;
    switch (step) {
    case ISR_STEP_DEAL: {
        /* Counts above the elements that the vectors hold are cut to them. */
        int ng = (int)a[6].l, nr = (int)a[7].l;
        const int hg = texts ? held_elements(playp, texts[7]) : -1;
        const int hr = texts ? held_elements(playp, texts[8]) : -1;
        if (a[8].p && ng > hg) {
            isr_play_note(playp, "QELM_ISR_PLAY: parameter 6 of CALL=qelm_deal= counts %d rates, its vector holds %d. ",
                          ng, hg);
            ng = hg;
        }
        if (a[9].p && nr > hr) {
            isr_play_note(playp, "QELM_ISR_PLAY: parameter 7 of CALL=qelm_deal= counts %d terms, its vector holds %d. ",
                          nr, hr);
            nr = hr;
        }
        playp->isrp_qelmp = qelm_deal((QELMMISC *)a[1].p, (const char *)a[2].p, (const char *)a[3].p, (int)a[4].l,
                                      a[5].l, ng, nr, (double *)a[8].p, (int *)a[9].p);
        return;
    }
    case ISR_STEP_CASHFLOWS: {
        /* The recording keeps at most 1200 speeds after element 0: a count
        ** above what the vector holds is cut to it. */
        int n = (int)a[4].l;
        const int held = texts ? held_elements(playp, texts[4]) : -1;
        if (a[5].p && held >= 0 && n > held - 1) {
            isr_play_note(playp,
                          "QELM_ISR_PLAY: parameter 4 of CALL=qelm_cashflows= counts %d speeds, its vector holds %d. ",
                          n, held > 0 ? held - 1 : 0);
            n = held > 0 ? held - 1 : 0;
        }
        qelm_cashflows(h, a[2].l, (int)a[3].l, n, (double *)a[5].p, (QELM_PREPAY_FCN)a[6].p,
                       (QELM_INDEX_SET_FCN)a[7].p, (int)a[8].l, a[9].p);
        return;
    }
    case ISR_STEP_STATS: (void)qelm_stats(h, (int)a[2].l, a[3].d, (int)a[4].l, a[5].d); return;
    case ISR_STEP_SET_INDEX_FORECAST: qelm_set_index_forecast(h, (int)a[2].l); return;
    case ISR_STEP_SET_PMT_TO_PMT_MODE:
        qelm_set_pmt_to_pmt_mode(h, a[2].l, nullptr, nullptr, (int)a[5].l, nullptr);
        return;
    case ISR_STEP_CLUSTER_POOLS: (void)qelm_cluster_pools(h, (int)a[2].l); return;
    case ISR_STEP_DECLUSTER_POOLS: (void)qelm_decluster_pools(h); return;
    case ISR_STEP_TRANCHENUM: (void)qelm_tranchenum(h, (const char *)a[2].p); return;
    case ISR_STEP_FORWARD_SETTLE_DATE: (void)qelm_forward_settle_date(h, (int)a[2].l, a[3].l, (int)a[4].l); return;
    case ISR_STEP_USE_BV_COLL: qelm_use_bv_coll(h, (int)a[2].l); return;
    case ISR_STEP_APPLY_COLLAT_TRANSACT_SET:
        (void)qelm_apply_collat_transact_set(h, (const char *)a[2].p, nullptr, (int)a[4].l, (int)a[5].l);
        return;
    case ISR_STEP_FREE: qelm_free((QELM **)a[1].p); return;
    case ISR_STEP_CALLBACK_INDEX_FCN: qelm_callback_index_fcn(h, (int)a[2].l); return;
    default: return;
    }
}
