/*
** Call playback: the entry, the loading of a recording into commands, the
** status reports and the clean-up.
*/
#include "engine/recording/qelmisr_play.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "engine/api/qelm.h"
#include "recfile/datapipe.h"

namespace {

/* The playback trap's jump: an allocation through the context failed. */
struct IsrPlayJump {
    int code;
};

/* Removes trailing blanks and control characters in place. */
void trim_tail(char *s)
{
    size_t n = strlen(s);
    while (n > 0 && ((unsigned char)s[n - 1] <= ' ')) s[--n] = '\0';
}

} // namespace

void isr_norvasys_errdie(void *ctx, const char *, NORVASYS_ERRFCN)
{
    ISR_PLAY *playp = (ISR_PLAY *)ctx;
    if (playp && playp->isrp_jmpbuf) throw IsrPlayJump{10};
}

void *isr_play_alloc(ISR_PLAY *playp, int64_t size)
{
    return norvasys_sizemalloc_exact(size, playp ? &playp->isrp_sys : nullptr, nullptr);
}

char *isr_play_strdup(ISR_PLAY *playp, const char *text)
{
    if (!text) return nullptr;
    return norvasys_cpymalloc(text, playp ? &playp->isrp_sys : nullptr, nullptr);
}

void isr_play_free(ISR_PLAY *playp, void *p)
{
    if (p) norvasys_free(p, 0, playp ? &playp->isrp_sys : nullptr, nullptr);
}

ISR_CMD *isr_add_cmdp(ISR_PLAY *playp, ISR_CMD **listp, int kind, const char *keyword, const char *value,
                      int lineno)
{
    if (!listp) return nullptr;
    ISR_CMD *cmdp = (ISR_CMD *)isr_play_alloc(playp, (int64_t)sizeof(ISR_CMD));
    if (!cmdp) return nullptr;
    cmdp->isrc_kind = kind;
    cmdp->isrc_line = lineno;
    cmdp->isrc_level = playp ? playp->isrp_level : 0;
    /* Linked first, so that a failed copy leaves nothing unowned. */
    ISR_CMD **tailp = listp;
    while (*tailp) tailp = &(*tailp)->isrc_next;
    *tailp = cmdp;
    cmdp->isrc_keyword = isr_play_strdup(playp, keyword);
    cmdp->isrc_value = isr_play_strdup(playp, value);
    if ((keyword && !cmdp->isrc_keyword) || (value && !cmdp->isrc_value)) return nullptr;
    return cmdp;
}

void isr_free_cmdp(ISR_PLAY *playp, ISR_CMD **listp)
{
    if (!listp) return;
    ISR_CMD *cmdp = *listp;
    while (cmdp) {
        ISR_CMD *next = cmdp->isrc_next;
        isr_free_cmdp(playp, &cmdp->isrc_matches);
        isr_play_free(playp, cmdp->isrc_keyword);
        isr_play_free(playp, cmdp->isrc_value);
        isr_play_free(playp, cmdp);
        cmdp = next;
    }
    *listp = nullptr;
}

int isr_play_report(ISR_PLAY *playp, int state, int step)
{
    ISR_STATUS *st = playp->isrp_status;
    st->isrstat_state = state;
    st->isrstat_step = step;
    st->isrstat_continue = 0;
    return playp->isrp_status_fcn ? playp->isrp_status_fcn(st) : 0;
}

int isr_play_error(ISR_PLAY *playp, int step, int lineno, const char *fmt, ...)
{
    ISR_STATUS *st = playp->isrp_status;
    char *msg = st->isrstat_msg;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, ISR_STATUS_MSG_SIZE, fmt, ap);
    va_end(ap);
    if (lineno > 0) {
        const size_t used = strlen(msg);
        snprintf(msg + used, ISR_STATUS_MSG_SIZE - used, " (error at line %d in ISR file %s)", lineno,
                 st->isrstat_fn ? st->isrstat_fn : "");
    }
    return isr_play_report(playp, ISR_STATE_ERROR, step) == 1 ? 1 : 2;
}

void isr_play_note(ISR_PLAY *playp, const char *fmt, ...)
{
    if (!playp) return;
    const size_t used = strlen(playp->isrp_note);
    if (used + 1 >= sizeof playp->isrp_note) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(playp->isrp_note + used, sizeof playp->isrp_note - used, fmt, ap);
    va_end(ap);
}

namespace {

/* Loads the records of the open file into the command list: 0, or the
** result that the answer to the last error report gives. */
int load_commands(ISR_PLAY *playp, DATAPIPE *dpp, int fn_fld, int kw_fld, int val_fld)
{
    int result = 0;
    dp_seek_datapipe(dpp, 0, 0);
    int lineno = dpp->datapipe_fmt_lineno;
    ISR_CMD *last = nullptr;
    while (dp_read_datapipe(dpp) == 0) {
        lineno++;
        const char *function = dp_get_strval(dpp, fn_fld);
        if (!function) continue;
        char word[32];
        snprintf(word, sizeof word, "%s", function);
        for (char *p = word; *p; p++) *p = (char)toupper((unsigned char)*p);
        trim_tail(word);
        int kind = -1;
        for (int k = 1; cmo_isr_functions_list[k]; k++)
            if (!strcmp(word, cmo_isr_functions_list[k])) kind = k;
        const char *keyword = dp_get_strval(dpp, kw_fld);
        if (!keyword) continue;
        if (kind < ISR_KIND_SET) continue;
        char *kw = isr_play_strdup(playp, keyword);
        for (char *p = kw; *p; p++) *p = (char)tolower((unsigned char)*p);
        trim_tail(kw);
        const char *value = dp_get_strval(dpp, val_fld);
        ISR_CMD *added = nullptr;
        try {
            if (kind == ISR_KIND_CALLBACK_MATCH) {
                if (last && last->isrc_kind == ISR_KIND_CALLBACK) {
                    added = isr_add_cmdp(playp, &last->isrc_matches, kind, kw, value, lineno);
                } else {
                    result = isr_play_error(playp, 0, last ? last->isrc_line : 0,
                                            "QELM_ISR_PLAY: Incorrect sequence: CALLBACK_MATCH should follow CALLBACK.");
                }
            } else {
                playp->isrp_ncmds++;
                added = last = isr_add_cmdp(playp, &playp->isrp_cmds, kind, kw, value, lineno);
                if (kind == ISR_KIND_CALL || kind == ISR_KIND_CALLBACK) {
                    if (++playp->isrp_level > ISR_MAX_LEVELS - 1)
                        result = isr_play_error(playp, 0, lineno,
                                                "QELM_ISR_PLAY: Number of call levels exceeds allowed max=%d ",
                                                ISR_MAX_LEVELS);
                } else if (kind == ISR_KIND_END_CALL || kind == ISR_KIND_END_CALLBACK) {
                    playp->isrp_level--;
                    if (added) added->isrc_level = playp->isrp_level;
                }
            }
        } catch (...) {
            isr_play_free(playp, kw);
            throw;
        }
        (void)added;
        isr_play_free(playp, kw);
    }
    return result;
}

/* The driver after the start report: 0, 1 or 2. */
int play_file(ISR_PLAY *playp, const char *fn)
{
    if (!fn) return isr_play_error(playp, 0, 0, "QELM_ISR_PLAY: ISR file name parameter is NULL");
    DATAPIPE *dpp = dp_open_datapipe_norvasysp(fn, DP_DATA_READ, fn, DP_FMT_IN_DATA, dp_default_msg_fcn, nullptr,
                                               nullptr);
    if (!dpp) return isr_play_error(playp, 0, 0, "QELM_ISR_PLAY: Unable to open ISR file %s", fn);
    const int fn_fld = dp_fldname_to_fldno(dpp, "FUNCTION");
    const int kw_fld = dp_fldname_to_fldno(dpp, "KEYWORD");
    const int val_fld = dp_fldname_to_fldno(dpp, "VALUE");
    if (fn_fld < 0 || kw_fld < 0 || val_fld < 0) {
        dp_close_datapipe(&dpp);
        return isr_play_error(playp, 0, 0,
                              "QELM_ISR_PLAY: Unable to find fields \"FUNCTION\" or \"KEYWORD\" or \"VALUE\" in ISR "
                              "file %s",
                              fn);
    }
    int result;
    try {
        result = load_commands(playp, dpp, fn_fld, kw_fld, val_fld);
    } catch (...) {
        dp_close_datapipe(&dpp);
        throw;
    }
    dp_close_datapipe(&dpp);
    if (result) return result;
    if (playp->isrp_level != 0) {
        const ISR_CMD *last = playp->isrp_cmds;
        while (last && last->isrc_next) last = last->isrc_next;
        return isr_play_error(playp, 0, last ? last->isrc_line : 0,
                              "QELM_ISR_PLAY: Reading ISR file-improper balance of CALLs and END_CALLs in ISR file ");
    }
    playp->isrp_cmdv = (ISR_CMD **)isr_play_alloc(playp, (int64_t)sizeof(ISR_CMD *) * (playp->isrp_ncmds + 1));
    int i = 1;
    for (ISR_CMD *c = playp->isrp_cmds; c && i <= playp->isrp_ncmds; c = c->isrc_next) playp->isrp_cmdv[i++] = c;
    playp->isrp_ncmds = i - 1;
    playp->isrp_start = 1;
    playp->isrp_end = playp->isrp_ncmds;
    playp->isrp_level = 0;
    result = isr_play_one_level(0, playp, playp->isrp_status->isrstat_qelmmiscp, &playp->isrp_qelmp);
    if (result == 0 && playp->isrp_failed) result = 2;
    if (result == 0 && playp->isrp_level != 0)
        result = isr_play_error(playp, 0, 0,
                                "QELM_ISR_PLAY: Playing ISR file-improper balance of CALLs and END_CALLs in ISR file ");
    return result;
}

void free_defvars(ISR_PLAY *playp, ISR_DEFINEVAR **listp)
{
    ISR_DEFINEVAR *dv = *listp;
    while (dv) {
        ISR_DEFINEVAR *next = dv->isrv_next;
        isr_play_free(playp, dv->isrv_name);
        isr_play_free(playp, dv->isrv_dvect);
        isr_play_free(playp, dv->isrv_ivect);
        isr_play_free(playp, dv);
        dv = next;
    }
    *listp = nullptr;
}

void release_text(char **pp)
{
    if (*pp) norvasys_free(*pp, 0, nullptr, nullptr);
    *pp = nullptr;
}

/* Everything playback holds, in the order of the clean-up; no raise. */
void clean_up(ISR_PLAY *playp)
{
    playp->isrp_jmpbuf = 0;
    ISR_STATUS *st = playp->isrp_status;
    if (playp->isrp_qelmp) {
        isr_free_qelm_addl_vects(playp->isrp_qelmp);
        qelm_free(&playp->isrp_qelmp);
    }
    for (int l = 0; l < ISR_MAX_LEVELS; l++) {
        if (playp->isrp_params[l]) {
            for (int k = 0; k < playp->isrp_nparams[l]; k++) isr_play_free(playp, playp->isrp_params[l][k]);
            isr_play_free(playp, playp->isrp_params[l]);
        }
        playp->isrp_params[l] = nullptr;
        playp->isrp_nparams[l] = 0;
    }
    QELMMISC *miscp = st ? st->isrstat_qelmmiscp : nullptr;
    if (miscp) {
        /* The fields SETs replaced get back what they held; the options
        ** block's own texts (messages, error file) go with it. */
        isr_restore_owned(playp, miscp);
        for (char *&p : miscp->qelmmisc_errmsg) release_text(&p);
        release_text(&miscp->qelmmisc_err_file);
        void *block = miscp;
        qelm_free_struct(nullptr, 0, &block);
        st->isrstat_qelmmiscp = nullptr;
    }
    while (ISR_OWNED *o = playp->isrp_owned) {
        playp->isrp_owned = o->isro_next;
        isr_play_free(playp, o->isro_block);
        isr_play_free(playp, o);
    }
    isr_free_cmdp(playp, &playp->isrp_cmds);
    isr_free_cmdp(playp, &playp->isrp_lookfor);
    isr_play_free(playp, playp->isrp_cmdv);
    playp->isrp_cmdv = nullptr;
    free_defvars(playp, &playp->isrp_defvars);
    free_defvars(playp, &playp->isrp_oldvars);
    if (st) {
        isr_play_free(playp, st->isrstat_msg);
        isr_play_free(playp, st);
    }
    playp->isrp_status = nullptr;
}

} // namespace

int qelm_isr_play(const char *fn, ISR_STATUS_FCN status_fcn)
{
    ISR_PLAY *playp = (ISR_PLAY *)norvasys_sizemalloc_exact((int64_t)sizeof(ISR_PLAY), nullptr, nullptr);
    if (!playp) return 2;
    playp->isrp_sys.norvasys_errfcn = isr_norvasys_errdie;
    playp->isrp_sys.norvasys_errctx = playp;
    playp->isrp_status_fcn = status_fcn;
    int result = 2;
    bool started = false;
    playp->isrp_jmpbuf = 1;
    try {
        ISR_STATUS *st = (ISR_STATUS *)isr_play_alloc(playp, (int64_t)sizeof(ISR_STATUS));
        playp->isrp_status = st;
        st->isrstat_msg = (char *)isr_play_alloc(playp, ISR_STATUS_MSG_SIZE);
        st->isrstat_qelmmiscp = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        if (!st->isrstat_qelmmiscp) throw IsrPlayJump{10};
        st->isrstat_fn = fn;
        if (!status_fcn) {
            st->isrstat_state = ISR_STATE_DONE;
            result = 3;
        } else {
            started = true;
            if (isr_play_report(playp, ISR_STATE_START, 0) == 1)
                result = 1;
            else
                result = play_file(playp, fn);
        }
    } catch (const IsrPlayJump &) {
        result = 2;
    } catch (const std::bad_alloc &) {
        result = 2;
    } catch (...) {
        result = 2;
    }
    playp->isrp_jmpbuf = 0;
    if (status_fcn && playp->isrp_status && (started || result == 2)) {
        if (result == 2 && playp->isrp_status->isrstat_msg == nullptr) {
            /* No status message could be made: nothing to report with. */
        } else {
            isr_play_report(playp, ISR_STATE_DONE, playp->isrp_status->isrstat_step);
        }
    }
    clean_up(playp);
    norvasys_free(playp, (int64_t)sizeof(ISR_PLAY), nullptr, nullptr);
    return result;
}
