/*
** Reading deal-language items through a parser handle: the slot's reader
** state is handed to the deal's record reader for one item and taken back;
** the seek of a handle's file; the short form of opening a deal; the pool-
** data connection an options block keeps; the word-list test.
**
** Item types: "NEXT" (the next record of the handle's file), "AGENCY",
** "CHECK", "DATE", "DBL", "EOR", "ERRDIE", "EXACT", "FREQ", "GROUP",
** "INDEX", "INT", "LONG", "MAYBE", "NAME", "STRING", "CASESTR", "EXPR"
** (PARS, EVAL, FREE); the pool items "CALLPROT", "PNOTE", "PROPERTY",
** "PREPHIST" and "WALA", read into a scratch pool record whose result is
** split off before the pool is freed; "POOL_LIST", a collateral section
** read beside the deal's own pools. "CDA_POS" positions an update-file
** archive, which raises until archives are read.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/clock/cmocda.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "formula/parseval.h"
#include "engine/pooldata/pool_conn.h"

namespace {

constexpr int kMaxTypeWord = 200;
constexpr int kMaxName = 100;
/* cmo_pars_source_mode while an item is read through a handle. */
constexpr unsigned char kItemParserMode = 1;

const char *or_empty(const char *s) { return s ? s : ""; }

/* " <context> "<first max characters>..." identifier is too long (max length=<max>)", fatal. */
void too_long(CMO *cmop, const char *text, int max, const char *context)
{
    char msg[400];
    snprintf(msg, sizeof msg, " %s \"%.*s...\" identifier is too long (max length=%d)", context, max, text, max);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

PFILE *open_slot(CMO *cmop, int handle)
{
    PFILE *tablep = cmop->cmo_pars_status.cmo_pars_pfiles;
    if (handle < 0 || handle >= CMO_MAX_PFILE_NUMBER || !tablep) return nullptr;
    PFILE *pfp = &tablep[handle];
    return pfp->pfile_state == PFILE_STATE_FREE ? nullptr : pfp;
}

const char *skip_blanks(const char *p)
{
    while (*p == ' ' || *p == '\t') p++;
    return p;
}

template <class T>
void *put(PFILE *pfp, T v)
{
    memcpy(pfp->pfile_item, &v, sizeof v);
    return pfp->pfile_item;
}

/* A level-0 error of the deal: the reader's trap catches it. */
void *raise(CMO *cmop, const std::string &msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    return nullptr;
}

/* Runs read on a scratch pool record and frees the pool after it, also
** when the read fails; read splits its result off the pool first. */
template <class F>
void *with_scratch_pool(CMO *cmop, F read)
{
    POOL_INFO *pip = cm_alloc_pip(cmop);
    void *r = nullptr;
    try {
        r = read(pip);
    } catch (...) {
        cm_free_pip(cmop, &pip);
        throw;
    }
    cm_free_pip(cmop, &pip);
    return r;
}

/* The prepayment-penalty keywords up to the record's end; the YM record built. */
void *read_callprot(CMO *cmop)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    const HASH_TABLE *tablep =
        envp && envp->cmoenv_hashp ? envp->cmoenv_hashp->cmoenv_hash_slots[CMO_PI_ADDL_HASH_SLOT] : nullptr;
    return with_scratch_pool(cmop, [&](POOL_INFO *pip) -> void * {
        while (pars_data_remains(cmop)) {
            char *&cur = cmop->cmo_pars_status.cmo_pars_cursorp;
            while (*cur == ' ' || *cur == '\t') cur++;
            const int kw = tablep ? pars_name_from_hash(cmop, tablep, 0, -1) : -1;
            cm_pars_yieldmaint(cmop, pip, kw);
        }
        void *ymp = pip->pi_ymp;
        pip->pi_ymp = nullptr;
        return ymp;
    });
}

/* The tranches without a note when a caller's PNOTE is read: an ASSOC_TR of
** that note points one of them at it, but the note is the caller's (or is
** freed with the scratch pool when the read fails), so on every way out the
** tranches are given back as they were; the note keeps its tranche number. */
struct TrancheNoteLinks {
    CMO *cmop;
    std::vector<TRANCHE *> free_trs;
    int32_t n_assoc;
    explicit TrancheNoteLinks(CMO *c) : cmop(c), n_assoc(c->cmo_n_pnote_tranche_assoc)
    {
        for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
            if (!trp->t_pnotep) free_trs.push_back(trp);
    }
    ~TrancheNoteLinks()
    {
        for (TRANCHE *trp : free_trs) trp->t_pnotep = nullptr;
        cmop->cmo_n_pnote_tranche_assoc = n_assoc;
    }
};

/* "PNOTE", then the note's record; the note leaves the scratch pool. */
void *read_pnote(CMO *cmop)
{
    pars_exact(cmop, "PNOTE");
    const int32_t n_pools = cmop->cmo_n_pnote_pools;
    const TrancheNoteLinks links(cmop);
    void *r = with_scratch_pool(cmop, [&](POOL_INFO *pip) -> void * {
        pars_pnote_info(cmop, pip, 1);
        LOANATTR *la = pip->pi_loanattrp;
        CMO_PNOTE *note = la ? la->loanattr_pnotes : nullptr;
        if (!note) return nullptr;
        la->loanattr_pnotes = nullptr;
        note->pnote_owner_pip = nullptr;
        if (note->pnote_pip && note->pnote_pip->pi_loanattrp && note->pnote_pip->pi_loanattrp->loanattr_pnotes)
            note->pnote_pip->pi_loanattrp->loanattr_pnotes->pnote_owner_pip = nullptr;
        return note;
    });
    /* The note is the caller's, not one of the deal's note pools. */
    cmop->cmo_n_pnote_pools = n_pools;
    return r;
}

void *read_property(CMO *cmop)
{
    return with_scratch_pool(cmop, [&](POOL_INFO *pip) -> void * {
        pars_commercial_property(cmop, pip);
        LOANATTR *la = pip->pi_loanattrp;
        CMO_PROPERTY *prop = la ? la->loanattr_properties : nullptr;
        if (la) la->loanattr_properties = nullptr;
        return prop;
    });
}

/* A COLLATERAL section into a list of its own: the deal's pools and the
** maxima the section resets are set aside and put back, also on failure. */
void *read_pool_list(CMO *cmop)
{
    struct Saved {
        POOL_INFO *mpip;
        int32_t npools;
        int max_origterm, max_remterm;
        int32_t max_balloon_span;
    };
    const Saved saved{cmop->cmo_mpip, cmop->cmo_npools, cmop->cmo_max_origterm, cmop->cmo_max_remterm,
                      cmop->cmo_max_balloon_span};
    auto put_back = [&] {
        POOL_INFO *list = cmop->cmo_mpip;
        cmop->cmo_mpip = saved.mpip;
        cmop->cmo_npools = saved.npools;
        cmop->cmo_max_origterm = saved.max_origterm;
        cmop->cmo_max_remterm = saved.max_remterm;
        cmop->cmo_max_balloon_span = saved.max_balloon_span;
        return list;
    };
    cmop->cmo_mpip = nullptr;
    cmop->cmo_npools = 0;
    try {
        cm_pars_collat(cmop, 1);
    } catch (...) {
        POOL_INFO *partial = put_back();
        while (partial) {
            POOL_INFO *next = partial->pi_nextp;
            cm_free_pip(cmop, &partial);
            partial = next;
        }
        throw;
    }
    return put_back();
}

/* The EXPR item types on the caller's request block. */
void *read_expr(CMO *cmop, PFILE *pfp, const char *arg, const char *request)
{
    auto *blk = reinterpret_cast<QELM_PARSER_EXPR *>(const_cast<char *>(request));
    if (strcmp(arg, "PARS") == 0) {
        const bool own = !blk->qpe_fcnnames || blk->qpe_fcnnames == (const char *const *)cmop->cmo_fcnnames;
        EXPR exprp = cm_pars_expr_full(cmop, blk->qpe_symnames, blk->qpe_fcnnames, own ? 1 : 0, 0, 1);
        cm_pars_end_expr(cmop);
        return put<EXPR>(pfp, exprp);
    }
    if (strcmp(arg, "EVAL") == 0) {
        if (!blk->qpe_symfcn) blk->qpe_symfcn = cmo_eval_symnames;
        if (!blk->qpe_fcnfcn) blk->qpe_fcnfcn = cmo_eval_userfuncs;
        return put<double>(pfp, eval_expr_full(cmop, blk->qpe_exprp, blk->qpe_symfcn, blk->qpe_fcnfcn, 1, nullptr,
                                               nullptr, 0, 0.0));
    }
    if (strcmp(arg, "FREE") == 0) {
        if (blk->qpe_exprp) free_expr_unlink(blk->qpe_exprp);
        blk->qpe_exprp = nullptr;
        return put<int32_t>(pfp, 0);
    }
    return raise(cmop, std::string("qelm_parser: parse type unknown - ") + request);
}

/* The items that read into pool records or pool lists; nullptr in *matched
** false when the word is none of them. */
void *read_pool_item(CMO *cmop, PFILE *pfp, const char *word, bool *matched)
{
    *matched = true;
    if (strcmp(word, "CALLPROT") == 0) return read_callprot(cmop);
    if (strcmp(word, "PNOTE") == 0) return read_pnote(cmop);
    if (strcmp(word, "POOL_LIST") == 0) return read_pool_list(cmop);
    if (strcmp(word, "PREPHIST") == 0) {
        float hist[6] = {};
        with_scratch_pool(cmop, [&](POOL_INFO *) -> void * {
            pars_prephist(cmop, hist, 1);
            return nullptr;
        });
        memcpy(pfp->pfile_item, hist, sizeof hist);
        return pfp->pfile_item;
    }
    if (strcmp(word, "PROPERTY") == 0) return read_property(cmop);
    if (strcmp(word, "WALA") == 0) {
        int32_t age = 0;
        with_scratch_pool(cmop, [&](POOL_INFO *pip) -> void * {
            age = cm_pars_wala(cmop, pip);
            return nullptr;
        });
        return put<int32_t>(pfp, age);
    }
    *matched = false;
    return nullptr;
}

/* One item of the named type at the reader's cursor. */
void *read_item(CMO *cmop, PFILE *pfp, const char *word, const char *arg, const char *request)
{
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    if (strcmp(word, "CHECK") == 0) {
        char *p = ps->cmo_pars_cursorp;
        while (p && (*p == ' ' || *p == '\t')) p++;
        ps->cmo_pars_cursorp = p;
        return put<int32_t>(pfp, p && strncmp(p, arg, strlen(arg)) == 0 ? 1 : 0);
    }
    if (strcmp(word, "DATE") == 0) return put<int64_t>(pfp, pars_date_chk_errlevel(cmop, 0));
    if (strcmp(word, "DBL") == 0) return put<double>(pfp, pars_dbl(cmop));
    if (strcmp(word, "EOR") == 0) return put<int32_t>(pfp, ps->cmo_pars_cursorp && *ps->cmo_pars_cursorp == '\0' ? 1 : 0);
    if (strcmp(word, "ERRDIE") == 0) return raise(cmop, arg);
    if (strcmp(word, "EXACT") == 0) {
        pars_exact(cmop, arg);
        return pfp->pfile_item;
    }
    if (strcmp(word, "NEXT") == 0) {
        const int macro_mode = strcmp(arg, "KEEP_MACRO") == 0 ? 0 : 3;
        return put<int32_t>(pfp, cm_rdrec_v3(cmop, 1, macro_mode, nullptr) ? 1 : 0);
    }
    if (strcmp(word, "AGENCY") == 0) return put<int32_t>(pfp, pars_agency(cmop));
    if (strcmp(word, "GROUP") == 0) return put<int32_t>(pfp, cm_pars_group(cmop));
    if (strcmp(word, "INDEX") == 0) {
        if (pars_maybe_word(cmop, "DUMMY")) return put<int32_t>(pfp, -999);
        return put<int32_t>(pfp, cm_pars_index_force(cmop, nullptr, 1, 0, nullptr));
    }
    if (strcmp(word, "NAME") == 0) {
        pars_name_expand(cmop, pfp->pfile_item, ' ', 0, kMaxName, "QELM_PARSE_NAME ");
        return pfp->pfile_item;
    }
    if (strcmp(word, "STRING") == 0) {
        if (char *s = pars_maybe_string(cmop)) return s;
        char *p = ps->cmo_pars_cursorp;
        while (p && (*p == ' ' || *p == '\t')) p++;
        if (!p || *p != '\'') return nullptr;
        ps->cmo_pars_cursorp = p;
        return pars_string2(cmop, '\'');
    }
    if (strcmp(word, "FREQ") == 0) return put<int32_t>(pfp, pars_freq_mos(cmop, 0));
    if (strcmp(word, "INT") == 0) return put<int32_t>(pfp, (int32_t)pars_longint(cmop));
    if (strcmp(word, "LONG") == 0) return put<int64_t>(pfp, pars_longint(cmop));
    if (strcmp(word, "MAYBE") == 0) return put<int32_t>(pfp, pars_maybe_len(cmop, arg) ? 1 : 0);
    if (strcmp(word, "CASESTR") == 0) {
        char *p = ps->cmo_pars_cursorp;
        while (p && (*p == ' ' || *p == '\t')) p++;
        if (!p || *p != '"') return nullptr;
        ps->cmo_pars_cursorp = p;
        char *text = nullptr;
        cm_pars_quoted_string(cmop, &text, 0, 1, "parsing CASESTR ", "");
        return text;
    }
    if (strcmp(word, "EXPR") == 0) return read_expr(cmop, pfp, arg, request);
    if (strcmp(word, "CDA_POS") == 0) {
        int status = 0;
        /* Through the reader, whose buffer may already hold text of the file;
        ** a month the archive lacks answers 0. */
        return put<int64_t>(pfp, cm_position_cda(cmop, nullptr, 1, strtoll(arg, nullptr, 10), 0, &status));
    }
    bool matched = false;
    void *r = read_pool_item(cmop, pfp, word, &matched);
    if (matched) return r;
    return raise(cmop, std::string("qelm_parser: parse type unknown - ") + request);
}

/* After a read, or a failed one: the reader's state back into the slot;
** the deal's reader forgets the slot's file. */
void give_back(CMO *cmop, PFILE *pfp)
{
    cm_save_pars_status(cmop, pfp);
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    ps->cmo_pars_fname = ps->cmo_pars_prepared_fname = nullptr;
    ps->cmo_pars_dealfp = nullptr;
}

/* A failed read: the reader's buffers go back to the slot, the parser
** mark is put back, the slot's error callback hears of the error, and the
** deal's parse-error parts are released before the error goes on. */
void failed_read(QELM *qelmp, CMO *cmop, PFILE *pfp, int jmpcode, unsigned char prev_mode)
{
    give_back(cmop, pfp);
    cmop->cmo_pars_source_mode = prev_mode;
    if (auto fn = (QELM_PARSER_ERRFCN)pfp->pfile_errfcn) {
        const int col = pfp->pfile_recp && pfp->pfile_recbuf ? (int)(pfp->pfile_recp - pfp->pfile_recbuf) + 1 : 0;
        if (jmpcode == CMO_PARSE_LONGJMP)
            fn(qelmp, pfp->pfile_lineno, col, pfp->pfile_fname, or_empty(cmop->cmo_pars_errmsg1),
               or_empty(cmop->cmo_pars_errmsg2), or_empty(cmop->cmo_pars_errmsg3));
        else
            fn(qelmp, pfp->pfile_lineno, col, pfp->pfile_fname, cm_cmoerrp(cmop)->cmoerr_msgbuf, "", "");
    }
    cmo_free_errbuffs(cmop);
}

} // namespace

void *qelm_parser(QELM *qelmp, int handle, char **posp, const char *request)
{
    return qelm_standard_call(qelmp, "QELM_PARSER", "qelm_parser", (void *)nullptr, [&](CMO *cmop) -> void * {
        PFILE *pfp = open_slot(cmop, handle);
        if (!pfp || !request) return nullptr;
        PARS_STATUS *ps = &cmop->cmo_pars_status;
        cm_restore_pars_status(cmop, pfp, 0);
        if (posp) ps->cmo_pars_cursorp = *posp;
        const unsigned char prev_mode = cmop->cmo_pars_source_mode;
        cmop->cmo_pars_source_mode = kItemParserMode;
        void *r = nullptr;
        CmoTrap trap(cmop);
        try {
            const char *word = skip_blanks(request);
            const char *end = word;
            while (*end && *end != ' ' && *end != '\t') end++;
            if (end - word > kMaxTypeWord) too_long(cmop, word, kMaxTypeWord, "Impossible");
            memcpy(pfp->pfile_item, word, (size_t)(end - word));
            pfp->pfile_item[end - word] = '\0';
            const std::string type = pfp->pfile_item;
            r = read_item(cmop, pfp, type.c_str(), skip_blanks(end), request);
            trap.end();
        } catch (const norva::CmoJump &j) {
            trap.restore();
            failed_read(qelmp, cmop, pfp, j.jmpcode, prev_mode);
            trap.pass_on(j);
        }
        cmop->cmo_pars_source_mode = prev_mode;
        if (posp) *posp = ps->cmo_pars_cursorp;
        give_back(cmop, pfp);
        return r;
    });
}

int qelm_parser_fseek(QELM *qelmp, int handle, long offset)
{
    return qelm_standard_call(qelmp, "QELM_PARSER_FSEEK", "qelm_parser_fseek", -1, [&](CMO *cmop) {
        PFILE *tablep = cmop->cmo_pars_status.cmo_pars_pfiles;
        if (!tablep || handle < 0 || handle >= CMO_MAX_PFILE_NUMBER) return 0;
        PFILE *pfp = &tablep[handle];
        if (!pfp->pfile_nfp) return -2;
        cmo_norvafile_fseek(cmop, pfp->pfile_nfp, offset, SEEK_SET);
        return 0;
    });
}

QELM *qelm_parse(const char *dirs, const char *dealname, int mode, int n_gross, int n_term, double *gross, int *term)
{
    return qelm_deal(nullptr, dirs, dealname, mode, 0, n_gross, n_term, gross, term);
}

int qelm_free_mbspool_cache(void **connp)
{
    pool_free_mbspool_cache(connp);
    return 0;
}

int token_in_str(const char *token, const char *text, const char *delims)
{
    if (!token || !text) return 0;
    const size_t tlen = strlen(token);
    const char *p = text;
    while (*p) {
        p += strspn(p, delims);
        const size_t n = strcspn(p, delims);
        if (n > 0 && n <= tlen && strncmp(p, token, n) == 0) return 1;
        p += n;
    }
    return 0;
}
