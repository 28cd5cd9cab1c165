/*
** The error hooks of the interface and the parts of the standard entry
** that are not templates: the claim that keeps a handle to one thread at a
** time, the catch path of a wrapped call, the host's outsourcing table, the
** call-start hook, qelm_errinfo, qelm_raise_errdie and the two setters of
** error callbacks.
**
** Ownership: the ERRINFO handed to hosts is the error block's own; its
** file name is the block's copy (replaced at each refresh, freed with the
** deal). qelm_raise_errdie copies the host's ERRINFO into the block and
** takes copies of its texts; the host keeps its own.
*/
#include <cstdio>
#include <cstring>

#include "engine/api/qelm.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmoutil.h"

namespace {

/* The entries of the outsourcing table, by slot; slot 10 has none. The
** entry of slot 19 is spelled as the messages spell it. */
const char *const kOutsrcNames[OUTSRC_N_FCNS] = {
    "qelm_deal",          "qelm_cashflows",           "qelm_stats",
    "qelm_free",          "qelm_tranchenum",          "qelm_index_set",
    "qelm_tr_date2month", "qelm_tr_month2date",       "qelm_month2date",
    "qelm_date2month",    nullptr,                    "qelm_tr_fmtdate",
    "qelm_set_pmt_to_pmt_mode", "qelm_pay_1period",   "qelm_tranche_blocks",
    "qelm_forward_settle_date", "qelm_count_npools",  "qelm_collat_type",
    "qelm_get_schedule",  "qelm_schedule_dependency", "qelm_index_name",
    "qelm_use_bv_coll",   "qelm_get_collat_cf",       "qelm_date_convert",
};

[[noreturn]] void raise(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* The user error callback with the deal's handle and its error
** information; deal is NULL for the two-argument form. The callback runs
** at trap depth 0; the error flag it may change is put back. */
void call_user_errfcn(CMO *cmop, CMO *deal)
{
    CMOERR *errp = cm_cmoerrp(cmop);
    if (!errp->cmoerr_user_errfcn) return;
    const int flag = errp->cmoerr_errflag;
    ERRINFO *infop = cm_get_errinfo(cmop);
    {
        CmoCallbackFrame frame(cmop);
        errp->cmoerr_user_errfcn(cmop->cmo_assoc_qelmp, infop, deal);
    }
    errp->cmoerr_errflag = flag;
}

} // namespace

/* ------------------------------------------------------------------ */
/* One thread at a time                                                */
/* ------------------------------------------------------------------ */

namespace {

/* A number of the calling thread that no other living thread shares. */
uintptr_t this_thread_token()
{
    static thread_local char token;
    return (uintptr_t)&token;
}

} // namespace

bool QelmHandleClaim::take(CMO *cmop)
{
    CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    const uintptr_t me = this_thread_token();
    uintptr_t owner = 0;
    if (__atomic_compare_exchange_n(&topp->cmo_entry_owner, &owner, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        topp->cmo_entry_depth = 1;
        topp_ = topp;
        return true;
    }
    if (owner == me) {
        topp->cmo_entry_depth++;
        topp_ = topp;
        return true;
    }
    /* A worker of the tree's own run calls back on the handle inside the
    ** call its run belongs to. */
    return cm_thread_get_cmoth_envp(topp) != nullptr;
}

void QelmHandleClaim::release()
{
    if (!topp_) return;
    if (--topp_->cmo_entry_depth <= 0) {
        topp_->cmo_entry_depth = 0;
        __atomic_store_n(&topp_->cmo_entry_owner, (uintptr_t)0, __ATOMIC_RELEASE);
    }
    topp_ = nullptr;
}

void qelm_entry_busy(QELM *qelmp, CMO *cmop, const char *entry)
{
    char msg[200];
    snprintf(msg, sizeof msg,
             "%s: the deal handle is in use by another thread (a handle serves one thread at a time)", entry);
    if (!qelmp->qelm_return_if_error) qelm_entry_fatal(msg);
    /* The deal's own error block belongs to the thread inside the call:
    ** the host's callback gets the message in a record of this call. */
    const CMOERR *errp = cmop->cmo_cmoerrp;
    QELM_DEAL_ERRFCN fn = errp ? errp->cmoerr_user_errfcn : nullptr;
    if (!fn) return;
    ERRINFO info;
    memset(&info, 0, sizeof info);
    info.errinfo_errmsg = msg;
    info.errinfo_class = 2;
    fn(qelmp, &info, nullptr);
}

/* ------------------------------------------------------------------ */
/* The catch path                                                      */
/* ------------------------------------------------------------------ */

void qelm_entry_caught(QELM *qelmp, CMO *cmop, int run_state, int saved_depth, const norva::CmoJump &j)
{
    if (j.jmpcode == CMO_RETURN_LONGJMP) return;
    if (cmop->cmo_noactivity_savep) cmo_reset_assum_no_activity(cmop, 0, 10, cmop->cmo_noactivity_savep, 0);
    if (CMOENV *envp = cm_cmoenvp(cmop)) envp->cmoenv_transient_flags[0] = envp->cmoenv_transient_flags[1] = 0;
    qelmp->qelm_run_state = run_state;
    CMOERR *errp = cm_cmoerrp(cmop);
    if (saved_depth > 0) {
        if (errp->cmoerr_jmpbufp) throw QelmEntryPassOn{j};
        call_user_errfcn(cmop, nullptr);
        qelm_entry_fatal(errp->cmoerr_msgbuf);
    }
    errp->cmoerr_errflag = 1;
    cm_free_active_tmpbuffs(cmop);
    call_user_errfcn(cmop, cmop);
    if (!qelmp->qelm_return_if_error) qelm_entry_fatal(errp->cmoerr_msgbuf);
}

/* ------------------------------------------------------------------ */
/* Outsourcing                                                         */
/* ------------------------------------------------------------------ */

const char *qelm_outsrc_slot_name(int slot)
{
    return slot >= 0 && slot < OUTSRC_N_FCNS ? kOutsrcNames[slot] : nullptr;
}

QELM_HOOK_FCN qelm_outsrc_fcn(QELM *qelmp, CMO *cmop, int slot)
{
    QELM_HOOK_FCN fn = qelmp->qelm_outsrcp && slot >= 0 && slot < OUTSRC_N_FCNS
                           ? qelmp->qelm_outsrcp->outsrc_fcns[slot]
                           : nullptr;
    if (!fn) {
        char msg[96];
        const char *name = qelm_outsrc_slot_name(slot);
        snprintf(msg, sizeof msg, "OUTSRC function is null in %s", name ? name : "?");
        raise(cmop, msg);
    }
    return fn;
}

void qelm_outsrc_closed(CMO *cmop, const char *entry_lc)
{
    char msg[160];
    snprintf(msg, sizeof msg, "OUTSRC_FCNS: this Norva function (%s) is presently not outsourced", entry_lc);
    raise(cmop, msg);
}

int qelm_outsrc_set_pmt_to_pmt_mode(QELM *qelmp, CMO *cmop, int mode)
{
    /* No null check: the table of an outsourced handle always serves it. */
    auto fn = qelm_outsrc_cast<int (*)(QELM *, int)>(qelmp->qelm_outsrcp->outsrc_fcns[OUTSRC_QELM_SET_PMT_TO_PMT_MODE]);
    const int rc = fn(qelmp, mode);
    if (rc) raise(cmop, "QELM_SET_PMT_TO_PMT_MODE not allowed for this type of deal");
    return rc;
}

/* ------------------------------------------------------------------ */
/* The call-start hook                                                 */
/* ------------------------------------------------------------------ */

void qelm_call_start_hook(QELMMISC *miscp, QELM *qelmp, int code)
{
    QELM_CALL_START rec = {miscp, qelmp, code, nullptr};
    if (miscp) {
        QELM_CALL_START_FCN fn = miscp->qelmmisc_alteruse.altu_call_start_fcn;
        if (!fn) return;
        rec.qcs_userp = miscp->qelmmisc_alteruse.altu_call_start_userp;
        fn(&rec, qelmp, code, miscp);
        return;
    }
    if (!qelmp || !qelmp->qelm_cmop) return;
    CMO *cmop = qelmp->qelm_cmop;
    const QELMMISC_ALTERUSE *up = cmop->cmo_alterusep;
    if (!up || !up->altu_call_start_fcn) return;
    rec.qcs_userp = up->altu_call_start_userp;
    CmoCallbackFrame frame(cmop);
    up->altu_call_start_fcn(&rec, nullptr, 0, nullptr);
    frame.done();
}

void qelm_invoke_call_start(QELMMISC *miscp, QELM *qelmp, int code)
{
    if (miscp || !qelmp) {
        qelm_entry_guard("QELM_INVOKE_CALL_START", [&] { qelm_call_start_hook(miscp, qelmp, code); });
        return;
    }
    /* The handle path may raise what the hook asked for: under the frame. */
    qelm_blind_call(qelmp, "QELM_INVOKE_CALL_START", "qelm_invoke_call_start", 0, [&](CMO *) {
        qelm_call_start_hook(nullptr, qelmp, code);
        return 0;
    });
}

/* ------------------------------------------------------------------ */
/* Error information and error callbacks                               */
/* ------------------------------------------------------------------ */

ERRINFO *qelm_errinfo(QELM *qelmp)
{
    return qelm_entry_guard("QELM_ERRINFO", [&] { return cm_get_errinfo(qelm_wrapper_deal(qelmp, "QELM_ERRINFO")); });
}

void qelm_raise_errdie(QELM *qelmp, ERRINFO *errinfop)
{
    qelm_blind_call(qelmp, "QELM_RAISE_ERRDIE", "qelm_raise_errdie", 0, [&](CMO *cmop) {
        if (!errinfop) raise(cmop, "QELM_RAISE_ERRDIE: bad ERRINFO");
        if (!errinfop->errinfo_errmsg) raise(cmop, "QELM_RAISE_ERRDIE: missing ERRINFO errmsg");
        CMOERR *errp = cm_cmoerrp(cmop);
        errp->cmoerr_errflag = CMOERR_FLAG_USER_RAISED;
        ERRINFO *own = &errp->cmoerr_errinfo;
        if (errinfop != own) {
            /* The block keeps copies of its own: the host's file name stays
            ** the host's, and the block's earlier copy is released. */
            try_cpymalloc_free(cmop, &own->errinfo_fname);
            char *fname = try_cpymalloc(cmop, errinfop->errinfo_fname);
            if (fname == NORVA_OUT_OF_MEMORY_MSG) fname = nullptr;
            own->errinfo_class = errinfop->errinfo_class;
            own->errinfo_line = errinfop->errinfo_line;
            own->errinfo_column = errinfop->errinfo_column;
            own->errinfo_fname = fname;
        }
        if (errinfop->errinfo_errmsg != errp->cmoerr_msgbuf)
            snprintf(errp->cmoerr_msgbuf, sizeof errp->cmoerr_msgbuf, "%s", errinfop->errinfo_errmsg);
        own->errinfo_errmsg = errp->cmoerr_msgbuf;
        return 0;
    });
}

QELM_GLOBAL_ERRFCN qelm_set_global_errfcn(QELM_GLOBAL_ERRFCN fn)
{
    QELM_GLOBAL_ERRFCN prev = gDeadErrdieFcn;
    gDeadErrdieFcn = fn;
    return prev;
}

QELM_DEAL_ERRFCN qelm_set_deal_errfcn(QELM *qelmp, QELM_DEAL_ERRFCN fn)
{
    return qelm_entry_guard("QELM_SET_DEAL_ERRFCN", [&] {
        CMOERR *errp = cm_cmoerrp(qelm_wrapper_deal(qelmp, "QELM_SET_DEAL_ERRFCN"));
        QELM_DEAL_ERRFCN prev = errp->cmoerr_user_errfcn;
        errp->cmoerr_user_errfcn = fn;
        return prev;
    });
}
