/*
** Call recording: the recording file, its records and the texts of
** vectors and parameter lists.
*/
#include "engine/recording/qelmisr.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "recfile/datapipe.h"

const char *const cmo_isr_functions_list[] = {"", "SET", "CALL", "END_CALL", "CALLBACK", "CALLBACK_MATCH",
                                              "END_CALLBACK", nullptr};

namespace {

/* The file's own format, written into its header. */
const char *const isr_buffv[] = {
    "=MAX_RECORD_LENGTH 20000",
    "=END_WITH_NEWLINE",
    "=SOFT_FLDPOS",
    "=FORMAT",
    " SNAME____ VECTOR SPOSMARK EPOSMARK REPTYPE",
    " FUNCTION  \"\"     \"\"       \"===\"    CHAR",
    " KEYWORD   \"\"     \"===\"    \"===\"    CHAR",
    " VALUE     \"\"     \"===\"    \"===\"    CHAR",
    "=END",
    nullptr,
};

const char *file_name(const CMO *cmop) { return cmop->cmo_isr_fn ? cmop->cmo_isr_fn : ""; }

void free_line_buffer(CMO *cmop)
{
    if (cmop->cmo_isr_buff) norvasys_free(cmop->cmo_isr_buff, CMO_ISR_BUFF_SIZE, &cmop->cmo_sys, nullptr);
    cmop->cmo_isr_buff = nullptr;
}

/* A recorder that cannot write stops recording before it raises, so that
** the error path does not try to record the failure again. */
[[noreturn]] void recorder_fails(CMO *cmop, const char *fmt, const char *function, const char *keyword)
{
    std::string fn = file_name(cmop);
    char msg[CMOERR_MSGBUF_SIZE];
    snprintf(msg, sizeof msg, fmt, function, keyword, fn.c_str());
    isr_close_recording(cmop);
    cm_release_text(cmop, &cmop->cmo_isr_fn);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* Writes and flushes one record of three texts. */
void write_record(CMO *cmop, const char *function, const char *keyword, const char *value)
{
    DATAPIPE *dpp = cmop->cmo_isr_dpp;
    dp_clear_datavals(dpp);
    dp_set_strval_byname(dpp, "FUNCTION", function && *function ? function : nullptr);
    dp_set_strval_byname(dpp, "KEYWORD", keyword && *keyword ? keyword : nullptr);
    dp_set_strval_byname(dpp, "VALUE", value && *value ? value : nullptr);
    const char *kw = keyword ? keyword : "";
    if (dp_write_datapipe(dpp))
        recorder_fails(cmop, "QELM_ISR_PLAY: Unable to write %s=%s= record to ISR file qelmmisc_isr_fn = %s",
                       function, kw);
    if (dp_flush_datapipe(dpp))
        recorder_fails(cmop, "QELM_ISR_PLAY: Unable to write/flush %s=%s= record to ISR file qelmmisc_isr_fn = %s",
                       function, kw);
}

/* Opens the file: 0, or 1 when it cannot be opened (nothing held then). */
int open_file(CMO *cmop)
{
    cmop->cmo_isr_level = 0;
    free_line_buffer(cmop);
    cmop->cmo_isr_buff = (char *)norvasys_sizemalloc_exact(CMO_ISR_BUFF_SIZE, &cmop->cmo_sys, nullptr);
    if (!cmop->cmo_isr_buff) return 1;
    cmop->cmo_isr_dpp = dp_open_datapipe_norvasysp(cmop->cmo_isr_fn, DP_DATA_WRITE_HDR, isr_buffv, DP_FMT_MEMORY,
                                                   nullptr, nullptr, &cmop->cmo_sys);
    if (!cmop->cmo_isr_dpp) {
        free_line_buffer(cmop);
        return 1;
    }
    return 0;
}

void append(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void append(std::string &out, const char *fmt, ...)
{
    char piece[64];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(piece, sizeof piece, fmt, ap);
    va_end(ap);
    out += piece;
}

/* Appends the text of one vector element. */
void element_text(std::string &out, int type, const double *dvect, const int *ivect, const long *lvect, int i)
{
    out.clear();
    if (type == ISR_VECT_DBL)
        append(out, "%f|", dvect[i]);
    else if (type == ISR_VECT_INT)
        append(out, "%d|", ivect[i]);
    else
        append(out, "%ld|", lvect[i]);
}

const void *vector_address(int type, const double *dvect, const int *ivect, const long *lvect)
{
    if (type == ISR_VECT_DBL) return dvect;
    if (type == ISR_VECT_INT) return ivect;
    return lvect;
}

} // namespace

int isr_step_of_name(const char *name)
{
    if (!name) return ISR_STEP_UNKNOWN;
    for (int i = 0; qelm_isr_steps_namelist[i]; i++)
        if (!strcmp(qelm_isr_steps_namelist[i], name)) return i;
    return ISR_STEP_UNKNOWN;
}

int isr_recording_on(const QELM *qelmp)
{
    if (!qelmp || !qelmp->qelm_cmop || qelmp->qelm_parent_qelmp) return 0;
    const CMO *cmop = qelmp->qelm_cmop;
    return cmop->cmo_isr_fn && !cmop->cmo_isr_playp;
}

int isr_start_recording(QELMMISC *, QELM *qelmp)
{
    CMO *cmop = qelmp->qelm_cmop;
    /* The recorder keeps its state in the deal record without a lock: the
    ** deal set-up gives a recorded deal no worker threads, so a control
    ** block here is the engine's own fault. */
    if (cmop->cmo_thread_ctrlp)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  "ISR_START_RECORDING: internal error: a deal set up with worker threads cannot be recorded", "", "");
    if (open_file(cmop)) return 1;
    write_record(cmop, "", "", "");
    write_record(cmop, "ISR_VERSION", "1.0", "3.4e");
    write_record(cmop, "", "", "");
    return 0;
}

namespace {

/* A record to be written while no file is open starts the file first. */
void ensure_open(QELM *qelmp)
{
    CMO *cmop = qelmp->qelm_cmop;
    if (cmop->cmo_isr_dpp) return;
    if (isr_start_recording(nullptr, qelmp)) {
        char msg[CMOERR_MSGBUF_SIZE];
        snprintf(msg, sizeof msg, "Unable to open ISR file qelmmisc_isr_fn = %s", file_name(cmop));
        cm_release_text(cmop, &cmop->cmo_isr_fn);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        cm_dead_errdie(msg);
    }
}

} // namespace

void isr_record_one_line(QELM *qelmp, int kind, const char *keyword, const char *value)
{
    if (!isr_recording_on(qelmp)) return;
    CMO *cmop = qelmp->qelm_cmop;
    ensure_open(qelmp);
    if (kind < ISR_KIND_INFO || kind > ISR_KIND_END_CALLBACK) kind = ISR_KIND_INFO;
    if ((kind == ISR_KIND_END_CALL || kind == ISR_KIND_END_CALLBACK) && cmop->cmo_isr_level > 0)
        cmop->cmo_isr_level--;
    std::string function(2 * (size_t)cmop->cmo_isr_level, ' ');
    function += cmo_isr_functions_list[kind];
    /* An error message may run over several lines; a newline would end
    ** the record, so information records carry "~" as the SET texts do. */
    std::string info;
    if (kind == ISR_KIND_INFO && value && strchr(value, '\n')) {
        info = value;
        for (char &c : info)
            if (c == '\n') c = '~';
        value = info.c_str();
    }
    write_record(cmop, function.c_str(), keyword, value);
    if (kind == ISR_KIND_CALL || kind == ISR_KIND_CALLBACK) {
        if (cmop->cmo_isr_level < CMO_ISR_MAX_LEVELS)
            cmop->cmo_isr_steps[cmop->cmo_isr_level] = (uint8_t)isr_step_of_name(keyword);
        if (cmop->cmo_isr_level < 255) cmop->cmo_isr_level++;
    }
}

void isr_record_str(QELM *qelmp, int mode, const char *keyword, char *text, struct ISR_CMD **listp)
{
    if (text)
        for (char *p = text; *p; p++)
            if (*p == '\n') *p = '~';
    switch (mode) {
    case 2:
    case 3: isr_record_one_line(qelmp, ISR_KIND_SET, keyword, text); break;
    case 4:
    case 5: isr_record_one_line(qelmp, ISR_KIND_CALLBACK_MATCH, keyword, text); break;
    case 6:
    case 7:
        if (listp) isr_add_cmdp(nullptr, listp, ISR_KIND_CALLBACK_MATCH, keyword, text, 0);
        break;
    default: break;
    }
}

char *isr_make_vect_str(QELM *qelmp, const char *, int type, const double *dvect, const int *ivect,
                        const long *lvect, int n)
{
    CMO *cmop = qelmp->qelm_cmop;
    if (n < 0) n = 0;
    const size_t room = 20 * ((size_t)n + 1);
    std::string text;
    if (!vector_address(type, dvect, ivect, lvect)) {
        text = "NULL";
    } else {
        std::string piece;
        for (int i = 0; i < n; i++) {
            element_text(piece, type, dvect, ivect, lvect, i);
            if (text.size() + piece.size() >= room) break;
            text += piece;
        }
        if (!text.empty()) text.pop_back();
    }
    char *out = norvasys_cpymalloc(text.c_str(), &cmop->cmo_sys, nullptr);
    if (!out) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "ISR: out of memory for a vector text", "", "");
    return out;
}

void isr_record_vect(QELM *qelmp, int mode, const char *keyword, int step, int argno, int type, const double *dvect,
                     const int *ivect, const long *lvect, int n, struct ISR_CMD **listp)
{
    /* A matching list (modes 6, 7) is no recording: it is made on a
    ** replayed deal too. */
    if (mode < 2 || mode > 7 || (mode < 6 && !isr_recording_on(qelmp))) return;
    char name[256];
    if (mode & 1) {
        const char *stepname = step >= 0 && step < ISR_N_STEPS ? qelm_isr_steps_namelist[step] : "";
        snprintf(name, sizeof name, "#%s_arg_%d(%p)", stepname, argno,
                 type == ISR_VECT_INT ? (const void *)ivect : (const void *)dvect);
        keyword = name;
    }
    CMO *cmop = qelmp->qelm_cmop;
    char *text = isr_make_vect_str(qelmp, keyword, type, dvect, ivect, lvect, n);
    try {
        isr_record_str(qelmp, mode, keyword, text, listp);
    } catch (...) {
        norvasys_free(text, (int64_t)strlen(text) + 1, &cmop->cmo_sys, nullptr);
        throw;
    }
    norvasys_free(text, (int64_t)strlen(text) + 1, &cmop->cmo_sys, nullptr);
}

void isr_record_step_settings(QELM *qelmp, int step, int mode, struct ISR_CMD **listp)
{
    if (mode != 6 && !isr_recording_on(qelmp)) return;
    isr_match_set(0, mode, nullptr, step, qelmp->qelm_qelmmiscp, qelmp, nullptr, nullptr, listp);
}

void isr_fmt_fcn_call(QELM *qelmp, int step)
{
    CMO *cmop = qelmp->qelm_cmop;
    if (!cmop->cmo_isr_buff) return;
    cmop->cmo_isr_buff[0] = '\0';
    char *texts[32] = {};
    isr_match_fcn_call(0, nullptr, step, qelmp->qelm_qelmmiscp, qelmp, texts);
    const size_t n = strlen(cmop->cmo_isr_buff);
    if (n > 0) cmop->cmo_isr_buff[n - 1] = '\0';
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void isr_record_call(QELM *qelmp, int kind, int step, ...)
{
    if (!isr_recording_on(qelmp)) return;
    CMO *cmop = qelmp->qelm_cmop;
    ensure_open(qelmp);
    isr_fmt_fcn_call(qelmp, step);
    const char *fmt = cmop->cmo_isr_buff ? cmop->cmo_isr_buff : "";
    /* Host strings in the list have any length: the text is sized first. */
    va_list ap;
    va_start(ap, step);
    va_list again;
    va_copy(again, ap);
    const int len = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string text(len > 0 ? (size_t)len + 1 : 1, '\0');
    if (len > 0) vsnprintf(&text[0], text.size(), fmt, again);
    va_end(again);
    text.resize(len > 0 ? (size_t)len : 0);
    isr_record_one_line(qelmp, kind, qelm_isr_steps_namelist[step], text.c_str());
}
#pragma GCC diagnostic pop

void isr_record_end(QELM *qelmp, int kind, int step)
{
    if (!isr_recording_on(qelmp)) return;
    isr_record_one_line(qelmp, kind, step >= 0 && step < ISR_N_STEPS ? qelm_isr_steps_namelist[step] : "", "");
    isr_record_one_line(qelmp, ISR_KIND_INFO, "", "");
}

void isr_close_recording(CMO *cmop)
{
    if (cmop->cmo_isr_dpp) dp_close_datapipe(&cmop->cmo_isr_dpp);
    cmop->cmo_isr_dpp = nullptr;
    free_line_buffer(cmop);
    cmop->cmo_isr_level = 0;
}

void isr_finish_recording(QELM *qelmp)
{
    CMO *cmop = qelmp->qelm_cmop;
    if (!cmop->cmo_isr_dpp) {
        char msg[CMOERR_MSGBUF_SIZE];
        snprintf(msg, sizeof msg, "Unable to finish recording to ISR file qelmmisc_isr_fn = %s", file_name(cmop));
        free_line_buffer(cmop);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        cm_dead_errdie(msg);
    }
    isr_close_recording(cmop);
}

void isr_record_runtime_error(CMO *topp, const char *msg)
{
    QELM *qelmp = topp->cmo_assoc_qelmp;
    if (!isr_recording_on(qelmp)) return;
    isr_record_one_line(qelmp, ISR_KIND_INFO, "RUNTIME ERROR", msg);
    while (isr_recording_on(qelmp) && topp->cmo_isr_level > 0) {
        const int level = topp->cmo_isr_level - 1;
        const int step = level < CMO_ISR_MAX_LEVELS ? topp->cmo_isr_steps[level] : ISR_STEP_UNKNOWN;
        isr_record_end(qelmp, step == ISR_STEP_CALLBACK_INDEX_FCN ? ISR_KIND_END_CALLBACK : ISR_KIND_END_CALL, step);
    }
}

int isr_open_level(const QELM *qelmp)
{
    return isr_recording_on(qelmp) ? qelmp->qelm_cmop->cmo_isr_level : 0;
}

void isr_close_levels(QELM *qelmp, int level)
{
    CMO *cmop = qelmp ? qelmp->qelm_cmop : nullptr;
    while (cmop && isr_recording_on(qelmp) && cmop->cmo_isr_level > level && cmop->cmo_isr_level > 0) {
        const int open = cmop->cmo_isr_level - 1;
        const int step = open < CMO_ISR_MAX_LEVELS ? cmop->cmo_isr_steps[open] : ISR_STEP_UNKNOWN;
        isr_record_end(qelmp, step == ISR_STEP_CALLBACK_INDEX_FCN ? ISR_KIND_END_CALLBACK : ISR_KIND_END_CALL, step);
    }
}

void isr_record_cashflows_call(QELM *qelmp, long cf_option, int speed_type, int n_speeds, const double *vspeeds,
                               void *prepay_fcn, void *index_fcn, int cashflow_storagetype, void *reserved)
{
    if (!isr_recording_on(qelmp)) return;
    isr_record_step_settings(qelmp, ISR_STEP_CASHFLOWS, 2, nullptr);
    const int n = n_speeds < 0 ? 0 : n_speeds > ISR_MAX_RECORDED_SPEEDS ? ISR_MAX_RECORDED_SPEEDS : n_speeds;
    /* The copy that the record names: element 0 is unused by the run. */
    std::vector<double> copy((size_t)n + 1, 0.0);
    if (vspeeds)
        for (int i = 1; i <= n; i++) copy[(size_t)i] = vspeeds[i];
    const double *recorded = vspeeds ? copy.data() : nullptr;
    isr_record_vect(qelmp, 3, nullptr, ISR_STEP_CASHFLOWS, 5, ISR_VECT_DBL, recorded, nullptr, nullptr, n + 1, nullptr);
    isr_record_call(qelmp, ISR_KIND_CALL, ISR_STEP_CASHFLOWS, (void *)qelmp, cf_option, speed_type, n_speeds,
                    (const void *)recorded, prepay_fcn, index_fcn, cashflow_storagetype, reserved);
}

void isr_record_deal_call(QELM *qelmp, QELMMISC *miscp, const char *dirs, const char *dealname, int settle_mode,
                          long settle_date, int ngrossrates, int nremterms, const double *vgrossrates,
                          const int *vremterms)
{
    if (!isr_recording_on(qelmp)) return;
    isr_record_step_settings(qelmp, ISR_STEP_DEAL, 2, nullptr);
    isr_record_vect(qelmp, 3, nullptr, ISR_STEP_DEAL, 8, ISR_VECT_DBL, vgrossrates, nullptr, nullptr, ngrossrates,
                    nullptr);
    isr_record_vect(qelmp, 3, nullptr, ISR_STEP_DEAL, 9, ISR_VECT_INT, nullptr, vremterms, nullptr, nremterms,
                    nullptr);
    /* A null deal name is written NULL, which playback hands back as none. */
    isr_record_call(qelmp, ISR_KIND_CALL, ISR_STEP_DEAL, (void *)miscp, dirs ? dirs : " ",
                    dealname ? dealname : "NULL", settle_mode, settle_date, ngrossrates, nremterms,
                    (const void *)vgrossrates, (const void *)vremterms);
}
