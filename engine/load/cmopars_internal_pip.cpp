/*
** Pools from collateral text the engine holds in memory: the deal's
** collateral parser reads the text as it reads the COLLATERAL section of a
** deal file. The text of a loan bought during a run is dated from the
** period of purchase first: its PRESET line is marked XPREFUND with the
** period (a PRESET line is made when the text has none) and its loan line
** gets an XEND clause that puts the next payment at the period plus the
** months to the loan's next payment.
**
** A list made here belongs to the caller; on an error it is freed and the
** caller's place is NULL again. A worker of a threaded cash-flow run parses
** alone: on the deal's own environment and error block, under the deal
** tree's host-callback lock (cm_thread_pars_internal_string_to_pip).
*/
#include "engine/load/cmopars_internal_pip.h"

#include <cstdio>
#include <cstring>

#include "engine/cfrun/cmoi_cfassum.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/* The line of text that starts at from, without its newline. */
std::string line_at(const char *text, size_t from, size_t *endp)
{
    const char *nl = strchr(text + from, '\n');
    const size_t end = nl ? (size_t)(nl - text) : strlen(text);
    *endp = end;
    return std::string(text + from, end - from);
}

/* The clause that dates a bought loan's next payment from period c. */
std::string xend_clause(int c)
{
    char buf[300];
    snprintf(buf, sizeof buf,
             " XEND NEXT_PAYDATE (%d+(IF MOD(LOAN(\"REMTERM\"),12/LOAN(\"FREQ\")) EQ 0 THEN (12/LOAN(\"FREQ\")) ELSE "
             "MOD(LOAN(\"REMTERM\"),12/LOAN(\"FREQ\")))); NO_CHECK",
             c);
    return buf;
}

/* A pool made from text: its own internal record, marked so. */
void mark_made_internally(CMO *cmop, POOL_INFO *pip)
{
    CMO_PI_INTERNAL *ip = cm_pi_own_internalp(cmop, pip);
    if (!ip->piinternal_made_internally) ip->piinternal_scaled_origbal = PI_SCALED_ORIGBAL_UNSET;
    ip->piinternal_made_internally = 1;
}

/* The record begins a new pool of a list. */
bool starts_pool(char letter) { return letter && strchr("MCRBTUD", letter) != nullptr; }

/* The first character of the record read, white space skipped. */
char record_letter(CMO *cmop)
{
    const char *p = cmopars_ps(cmop)->cmo_pars_recbuf;
    while (p && is_space(*p)) p++;
    return p ? *p : '\0';
}

void free_list(CMO *cmop, POOL_INFO **pipp)
{
    POOL_INFO *pip = *pipp;
    *pipp = nullptr;
    while (pip) {
        POOL_INFO *next = pip->pi_nextp;
        pip->pi_nextp = nullptr;
        cm_free_pip(cmop, &pip);
        pip = next;
    }
}

} // namespace

int is_preset_record(const char *text)
{
    if (!text) return 0;
    const char *p = text;
    while (is_space(*p)) p++;
    if (*p++ != 'M') return 0;
    if (!is_space(*p)) return 0;
    while (is_space(*p)) p++;
    if (strncmp(p, "PRESET", 6) != 0) return 0;
    p += 6;
    return *p == '\0' || is_space(*p) ? 1 : 0;
}

std::string cm_buy_collat_text(const char *text, int c)
{
    std::string out;
    out.reserve(strlen(text) + 500);
    char mark[40];
    snprintf(mark, sizeof mark, " XPREFUND %d", c);
    size_t from = 0, end = 0;
    std::string line = line_at(text, from, &end);
    if (!is_preset_record(line.c_str())) {
        out.append("M PRESET").append(mark).append("\n");
    } else {
        out.append(line).append(mark).append("\n");
        /* Further PRESET lines are copied as they are. */
        for (;;) {
            if (text[end] == '\0' || text[end + 1] == '\0') return std::string(); /* PRESET lines and no loan line */
            from = end + 1;
            line = line_at(text, from, &end);
            if (!is_preset_record(line.c_str())) break;
            out.append(line).append("\n");
        }
    }
    out.append(line).append(xend_clause(c)).append(text + end);
    return out;
}

/* The parse shares the deal's reader state with every thread of the run,
** so a worker runs it on the deal's own blocks, one thread at a time. */
void cm_thread_pars_internal_string_to_pip(CMO *cmop, POOL_INFO **pipp, const char *text)
{
    CMOTH_ENV *envp = cm_thread_get_cmoth_envp(cmop);
    cmo_update_cfassum_ptrs(cmop, 1);
    if (envp) cm_thread_disconnect_cmoth_envp(cmop, envp);
    HeldThlock lock(cmop, cm_thread_hook_thlock(cmop), true);
    CmoTrap trap(cmop);
    try {
        cm_pars_internal_string_to_pip(cmop, pipp, text, 1);
        trap.end();
    } catch (const norva::CmoJump &j) {
        trap.restore();
        lock.release();
        if (envp) cm_thread_connect_cmoth_envp(cmop, envp, 1);
        /* The message was raised in the deal's own block; the thread's
        ** callers read their own. */
        CMOERR *errp = cm_cmoerrp(cmop);
        const CMOERR *ownp = cmop->cmo_cmoerrp;
        if (ownp && errp != ownp && strcmp(errp->cmoerr_msgbuf, ownp->cmoerr_msgbuf) != 0)
            snprintf(errp->cmoerr_msgbuf, sizeof errp->cmoerr_msgbuf, "%s", ownp->cmoerr_msgbuf);
        if (errp->cmoerr_trap_depth > 0) NORVA_RAISE(norva::CmoJump, j.jmpcode);
        cm_errdie_outermost(cmop);
    }
    lock.release();
    if (envp) cm_thread_connect_cmoth_envp(cmop, envp, 1);
    cmo_update_cfassum_ptrs(cmop, 0);
}

void cm_pars_internal_string_to_pip(CMO *cmop, POOL_INFO **pipp, const char *text, int locked)
{
    /* A worker of a threaded cash-flow run (a thread with an environment
    ** block attached) goes through the locked wrapper, which calls back
    ** with locked set. */
    if (!locked && cm_thread_on(cmop) == CMOTH_CFRUN && cm_thread_get_cmoth_envp(cmop)) {
        cm_thread_pars_internal_string_to_pip(cmop, pipp, text);
        return;
    }
    if (!text) text = "";
    const bool made_here = *pipp == nullptr;
    if (made_here) *pipp = cm_alloc_pip(cmop);
    POOL_INFO *pool = *pipp;

    /* During a purchase the text is dated from the purchase period. */
    const bool generated = cmop->cmo_buy_per != 0 && !cmop->cmo_in_split_pip;
    const unsigned char in_reinv = cmop->cmo_in_reinv_collat;
    std::string dated;
    CMO_INTERNAL_PARSE *saved = nullptr;
    CmoTrap trap(cmop);
    try {
        if (generated) {
            cmop->cmo_in_reinv_collat = 1;
            dated = cm_buy_collat_text(text, cmop->cmo_collatper);
            if (dated.empty())
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                          "cm_pars_internal_string_to_pip: collateral text has PRESET lines and no loan line", "", "");
            text = dated.c_str();
            if (!pool->pi_servp) cm_malloc_piservp(cmop, pool);
            if (pool->pi_servp) pool->pi_servp->cmpiserv_flags &= ~0x80;
        }
        cm_start_internal_string_parsing(cmop, &saved, text);
        cm_initialize_rdrec_from_merge(cmop, 1);
        int end = cm_rdrec_v3(cmop, 1, 3, nullptr);
        while (end == 0 && record_letter(cmop) == '!') end = cm_rdrec_v3(cmop, 1, 3, nullptr);
        cmo_pars_collat_line_to_pip(cmop, &pool, 0, 1, record_letter(cmop), nullptr, nullptr);
        pool->pi_qelmp = cmop->cmo_assoc_qelmp;
        while (cm_rdrec_v3(cmop, 1, 3, nullptr) == 0) {
            const char letter = record_letter(cmop);
            if (letter == '!' || letter == '\0') continue;
            if (made_here && starts_pool(letter)) {
                mark_made_internally(cmop, pool);
                cm_check_parsed_pip(cmop, pool, 1, 0);
                POOL_INFO *next = cm_alloc_pip(cmop);
                pool->pi_nextp = next;
                pool = next;
                pool->pi_qelmp = cmop->cmo_assoc_qelmp;
            }
            cmo_pars_collat_line_to_pip(cmop, &pool, 0, 1, letter, nullptr, nullptr);
        }
        cm_check_parsed_pip(cmop, pool, 1, 0);
        cmo_finish_internal_string_parsing(cmop, &saved);
        mark_made_internally(cmop, pool);
        trap.end();
    } catch (const norva::CmoJump &j) {
        trap.restore();
        if (saved) cmo_finish_internal_string_parsing(cmop, &saved);
        if (made_here) free_list(cmop, pipp);
        cmop->cmo_in_reinv_collat = in_reinv;
        trap.pass_on(j);
    }
    if (generated) {
        cmop->cmo_in_reinv_collat = in_reinv;
        if (cmop->cmo_uses_cdotests || cmop->cmo_has_rating_loandata || cmop->cmo_has_industry_loandata)
            cmo_derive_cdo_data(cmop, *pipp, 0, 0);
    }
}
