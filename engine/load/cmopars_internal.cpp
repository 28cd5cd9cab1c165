/*
** Internal string parsing: the deal's record reader switched over for a
** while to deal-language text held in memory (a scenario vector given as a
** string, text the engine builds), so that the ordinary record parsers read
** it as they read a file, and switched back afterwards.
**
** The save record (CMO_INTERNAL_PARSE) is the caller's between start and
** finish; finish frees it, the macros declared in the text and the copy of
** the text. The internal record buffer belongs to the deal and is kept for
** later uses (cm_free_internal_parse_fields).
*/
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/lang/cmoscenvect.h"
#include "engine/load/cmorecords.h"
#include "engine/load/cmorectype.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease_hooks.h"

/* What internal parsing takes over from the reader, given back at finish. */
typedef struct CMO_INTERNAL_PARSE {
    char *ip_recbuf;
    int ip_reccap;
    char *ip_cursorp;
    unsigned char ip_source_kind;
    unsigned char ip_recflags;
    unsigned char ip_contflag;
    unsigned char ip_upcase;
    unsigned char ip_merge_state;
    unsigned char ip_norec;
    char *ip_asreadp;
    char *ip_asread_copy; /* the written-case record, kept here while the buffer is lent */
    struct MACRO *ip_macros;
    void *ip_bmacro_stackp;
    int ip_lineno;
    char *ip_fname;
    int32_t ip_cur_lineno;
    char *ip_merge_textp;
    char *ip_textp;
    int ip_pos[3];
    int ip_fill[3];
    char *ip_kept_rec;
    int ip_kept_lineno;
    int ip_kept_reccap;
} CMO_INTERNAL_PARSE;

namespace {

enum { SCENARIO_PIECE_MAX = 16380 };

void *zalloc(CMO *cmop, size_t n) { return norvasys_sizemalloc_exact((int64_t)n, &cmop->cmo_sys, nullptr); }

void free_mem(CMO *cmop, void *p)
{
    if (p) norvasys_free(p, 0, &cmop->cmo_sys, nullptr);
}

/* Calls f(saved, live) for each reader field the save record keeps. */
template <class F>
void each_reader_field(CMO *cmop, CMO_INTERNAL_PARSE *sp, F &&f)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    f(sp->ip_recbuf, ps->cmo_pars_recbuf);
    f(sp->ip_reccap, ps->cmo_pars_reccap);
    f(sp->ip_cursorp, ps->cmo_pars_cursorp);
    f(sp->ip_source_kind, ps->cmo_pars_source_kind);
    f(sp->ip_recflags, ps->cmo_pars_recflags);
    f(sp->ip_contflag, ps->cmo_pars_contflag);
    f(sp->ip_upcase, ps->cmo_pars_upcase);
    f(sp->ip_merge_state, ps->cmo_pars_merge_state);
    f(sp->ip_norec, ps->cmo_pars_norec);
    f(sp->ip_asreadp, ps->cmo_pars_asreadp);
    f(sp->ip_macros, ps->cmo_pars_macros);
    f(sp->ip_bmacro_stackp, ps->cmo_pars_bmacro_stackp);
    f(sp->ip_lineno, ps->cmo_pars_lineno);
    f(sp->ip_fname, ps->cmo_pars_fname);
    f(sp->ip_cur_lineno, cmop->cmo_cur_lineno);
    f(sp->ip_merge_textp, ps->cmo_pars_merge_textp);
    f(sp->ip_textp, ps->cmo_pars_textp);
    for (int i = 0; i < 3; i++) {
        f(sp->ip_pos[i], ps->cmo_pars_pos[i]);
        f(sp->ip_fill[i], ps->cmo_pars_fill[i]);
    }
    f(sp->ip_kept_rec, ps->cmo_pars_kept_rec);
    f(sp->ip_kept_lineno, ps->cmo_pars_kept_lineno);
    f(sp->ip_kept_reccap, ps->cmo_pars_kept_reccap);
}

} // namespace

void cm_start_internal_string_parsing(CMO *cmop, CMO_INTERNAL_PARSE **save_ref, const char *text)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    if (cmop->cmo_internal_recbuf && ps->cmo_pars_recbuf == cmop->cmo_internal_recbuf)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Internal error: recursive call of cm_start_internal_string_parsing", "",
                  "");
    /* Everything that can fail comes first, so that a failure leaves the
    ** reader as it was. */
    if (!cmop->cmo_internal_recbuf) cmop->cmo_internal_recbuf = (char *)zalloc(cmop, CMO_MAX_RECLEN + 1);
    auto *sp = (CMO_INTERNAL_PARSE *)zalloc(cmop, sizeof(CMO_INTERNAL_PARSE));
    char *copy = nullptr;
    char *asread = nullptr;
    cm_run_trapped(
        cmop,
        [&] {
            if (text) copy = norvasys_cpymalloc(text, &cmop->cmo_sys, nullptr);
            if (ps->cmo_pars_asreadp) asread = norvasys_cpymalloc(ps->cmo_pars_asreadp, &cmop->cmo_sys, nullptr);
        },
        [&] {
            free_mem(cmop, copy);
            free_mem(cmop, asread);
            free_mem(cmop, sp);
        });
    each_reader_field(cmop, sp, [](auto &saved, auto &live) { saved = live; });
    sp->ip_asread_copy = asread;
    *save_ref = sp;

    ps->cmo_pars_macros = nullptr;
    ps->cmo_pars_bmacro_stackp = nullptr;
    ps->cmo_pars_kept_rec = nullptr;
    ps->cmo_pars_kept_reccap = 0;
    ps->cmo_pars_merge_state = CMO_MERGE_NONE;
    ps->cmo_pars_upcase = 1;
    cmop->cmo_cur_lineno = 0;
    /* With a text the caller's merge text waits in the save record and
    ** comes back at finish; without one the merge text in force is what
    ** the internal reading consumes. */
    if (text)
        ps->cmo_pars_merge_textp = copy;
    else
        sp->ip_merge_textp = nullptr;
    /* The text is read from memory and nothing follows it: the file being
    ** read is not touched. */
    ps->cmo_pars_source_kind = CMO_SRC_MEMORY;
    ps->cmo_pars_pos[CMO_POS_CUR] = ps->cmo_pars_fill[CMO_POS_CUR] = 0;
    ps->cmo_pars_textp = nullptr;
    cmop->cmo_internal_recbuf[0] = '\0';
    ps->cmo_pars_recbuf = cmop->cmo_internal_recbuf;
    ps->cmo_pars_reccap = CMO_MAX_RECLEN;
    ps->cmo_pars_cursorp = cmop->cmo_internal_recbuf;
    ps->cmo_pars_asreadp = nullptr;
    ps->cmo_pars_recflags = 0;
    ps->cmo_pars_contflag = 0;
    ps->cmo_pars_norec = 0;
    cmop->cmo_cmoerrp->cmoerr_errflag = 0;

    /* Texts compare the library's version through {#VERCOMP}, except in
    ** scripts and expressions handed in through the interface. */
    if (ps->cmo_pars_state != CMO_PARS_SCRIPT && ps->cmo_pars_state != CMO_PARS_EXPR) {
        /* The reader is switched already: a failure here puts it back and
        ** releases the save record, as the finish would. */
        cm_run_trapped(
            cmop,
            [&] {
                MACRO *mp = cm_get_macro_by_name(cmop, "#VERCOMP", 1);
                cmo_setup_macro(cmop, mp, 3, MACRO_VERCOMP, nullptr, nullptr);
            },
            [&] { cmo_finish_internal_string_parsing(cmop, save_ref); });
    }
}

void cmo_finish_internal_string_parsing(CMO *cmop, CMO_INTERNAL_PARSE **save_ref)
{
    CMO_INTERNAL_PARSE *sp = save_ref ? *save_ref : nullptr;
    if (!sp) return;
    PARS_STATUS *ps = cmopars_ps(cmop);
    cm_free_cmo_pars_block_macro_stack(cmop);
    cm_free_macro_list(cmop);
    if (ps->cmo_pars_merge_textp != sp->ip_merge_textp) free_mem(cmop, ps->cmo_pars_merge_textp);
    if (ps->cmo_pars_kept_rec != sp->ip_kept_rec) free_mem(cmop, ps->cmo_pars_kept_rec);
    each_reader_field(cmop, sp, [](auto &saved, auto &live) { live = saved; });
    /* The written-case buffer served the text's records: the earlier
    ** record's copy goes back into it. */
    if (sp->ip_asread_copy && ps->cmo_pars_asreadp) {
        const size_t n = strlen(sp->ip_asread_copy);
        if (ps->cmo_pars_asreadp == ps->cmo_pars_asread_buf && (int)n < ps->cmo_pars_asread_cap)
            memcpy(ps->cmo_pars_asread_buf, sp->ip_asread_copy, n + 1);
        else
            ps->cmo_pars_asreadp = nullptr;
    }
    free_mem(cmop, sp->ip_asread_copy);
    free_mem(cmop, sp);
    *save_ref = nullptr;
}

CmoInternalParse::CmoInternalParse(CMO *cmop, const char *text) : cmop_(cmop)
{
    cm_start_internal_string_parsing(cmop, &savep_, text);
}

CmoInternalParse::~CmoInternalParse() { cmo_finish_internal_string_parsing(cmop_, &savep_); }

std::string cm_cut_scenario_text(const char *text)
{
    std::string out;
    const size_t len = strlen(text);
    if (len <= CMO_MAX_RECLEN) return text;
    size_t from = 0;
    while (len - from > CMO_MAX_RECLEN) {
        /* The last white space at or before the piece's 16,380th character. */
        size_t cut = std::string::npos;
        for (size_t i = from + SCENARIO_PIECE_MAX; i > from; i--) {
            if (cmopars_is_space((unsigned char)text[i - 1])) {
                cut = i - 1;
                break;
            }
        }
        if (cut == std::string::npos) break; /* no white space: the rest is taken whole */
        out.append(text + from, cut - from);
        out.append(" @\n ");
        from = cut + 1;
    }
    out.append(text + from);
    return out;
}

int cmo_scenario_vect(CMO *cmop, const char *text, int kind, void *result)
{
    if (!text) return -1;
    const std::string cut = cm_cut_scenario_text(text);
    CmoInternalParse internal(cmop, cut.c_str());
    PARS_STATUS *ps = cmopars_ps(cmop);
    cm_initialize_rdrec_from_merge(cmop, 0);
    ps->cmo_pars_reccap = (int)std::min<size_t>(cut.size() + 1, CMO_MAX_RECLEN);
    int r = -1;
    CmoTrap trap(cmop);
    try {
        cm_rdrec_v3(cmop, 1, 3, nullptr);
        r = cm_pars_scenario_vect(cmop, kind, (double *)result, 1);
        trap.end();
    } catch (const norva::CmoJump &j) {
        trap.restore();
        if (j.jmpcode != norva::JUMP_PARSE_ERROR && j.jmpcode != norva::JUMP_RUNTIME_ERROR) trap.pass_on(j);
        r = -1;
    }
    return r;
}

void cm_free_internal_parse_fields(CMO *cmop)
{
    /* A deal released while a text is read gives the buffer up once. */
    if (cmop->cmo_pars_status.cmo_pars_recbuf == cmop->cmo_internal_recbuf) cmop->cmo_pars_status.cmo_pars_recbuf = nullptr;
    free_mem(cmop, cmop->cmo_internal_recbuf);
    cmop->cmo_internal_recbuf = nullptr;
}

CM_RELEASE_HOOK(CMO_REL_INTERNAL_PARSE, cm_free_internal_parse_fields); /* released with the deal (cm_free) */
