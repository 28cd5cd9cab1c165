/*
** Extended agency data: for an agency pool, the agency pool loop of the
** pool-data layer runs over the top deal's pool-data connection, and its
** callback moves the loan-data values and the further record that the
** agency pool record carries into the deal's pool. The loop context is
** owned by the top deal; the whole fetch runs under the deal tree's thread
** lock when threads are active.
*/
#include <cstdio>
#include <cstring>

#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_thlock.h"

namespace {

CMO *top_deal(CMO *cmop)
{
    while (cmop->cmo_parent_cmop) cmop = cmop->cmo_parent_cmop;
    return cmop;
}

/* The thread lock of the deal tree for the whole fetch, when threads run;
** released on every path with the lock's own checks. */
class FetchLock {
public:
    explicit FetchLock(CMO *cmop) : cmop_(cmop)
    {
        if (cmop->cmo_thread_ctrlp && cm_thread_ctrl_active(cmop)) {
            cm_thread_get_thlock(cm_thread_hook_thlock(cmop), 1, pthread_self());
            locked_ = true;
        }
    }
    ~FetchLock()
    {
        /* The error path: released silently when this thread holds it. */
        THLOCK *lockp = locked_ ? cm_thread_hook_thlock(cmop_) : nullptr;
        if (lockp && norva_thlock_count(lockp) > 0 && norva_thlock_owner(lockp) == pthread_self())
            norva_thlock_release_qa(cmop_, lockp);
    }
    /* The normal exit: the release with its checks (which may raise). */
    void release()
    {
        if (!locked_) return;
        locked_ = false;
        NORVA_RELEASE_THLOCK_QA(cmop_, cm_thread_hook_thlock(cmop_));
    }
    FetchLock(const FetchLock &) = delete;
    FetchLock &operator=(const FetchLock &) = delete;

private:
    CMO *cmop_;
    bool locked_ = false;
};

bool is_gnma(const POOL_INFO *pip) { return pip->pi_agency == 0 || pip->pi_agency == 7; }

void fetch(CMO *cmop, POOL_INFO *pip)
{
    CMO *top = top_deal(cmop);
    if (!top->cmo_pooldata_connp) return; /* no connection: no extended data */
    if (!top->cmo_mbsloop_ctxp) {
        top->cmo_mbsloop_ctxp =
            (CMO_MBSLOOP_CTX *)norvasys_sizemalloc_exact(sizeof(CMO_MBSLOOP_CTX), &top->cmo_sys, nullptr);
        top->cmo_mbsloop_ctxp->mbsloop_kind = 2;
        top->cmo_mbsloop_ctxp->mbsloop_connp = top->cmo_pooldata_connp;
    }
    CMO_MBSLOOP_CTX *ctx = top->cmo_mbsloop_ctxp;
    /* The connection keeps neither a pool cache nor a current pool record
    ** of its own yet: there is nothing to swap with the host's cache. */
    const char *poolnum = cm_pip_name(pip);
    if (cmop->cmo_deal_kind == 2 && cmop->cmo_deal_type == 9 && is_gnma(pip))
        if (const LOANDATA *ld = cmo_find_pi_loandatap(cmop, pip, -1, "ACTUAL_POOLNUM"))
            if (ld->ld_text && strlen(ld->ld_text) < 21) poolnum = ld->ld_text;
    ctx->mbsloop_gnma_tape_id = cmop->cmo_gnma_tape_id;
    snprintf(ctx->mbsloop_poolnum, sizeof ctx->mbsloop_poolnum, "%s", poolnum);
    ctx->mbsloop_pip = pip;
    ctx->mbsloop_cmop = cmop;
    /* The latest update's month; a deal without update files is as of its
    ** issue. */
    const int64_t latest = cmop->cmo_latest_cdu_date > 0 ? cmop->cmo_latest_cdu_date : cmop->cmo_issue_date;
    const int yymm = (int)((latest / 100) % 10000);
    cm_collat_mbspool_loop(ctx, top->cmo_pooldata_connp, pip->pi_agency, yymm, cm_pars_poolinfo_fcn);
}

/* Appends the list at *fromp to the end of *top and empties *fromp. */
template <class T, T *T::*Next>
void move_list(T **top, T **fromp)
{
    while (*top) top = &((*top)->*Next);
    *top = *fromp;
    *fromp = nullptr;
}

} // namespace

void cm_pars_extended_agency_data(CMO *cmop, POOL_INFO *pip)
{
    const char *name = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    if (strchr(name, '#') && strstr(name, "ASTER")) return;
    FetchLock lock(cmop);
    cm_run_trapped(
        cmop, [&] { fetch(cmop, pip); }, [] {});
    lock.release();
}

void cm_free_mbsloop_ctx(CMO *cmop)
{
    if (!cmop->cmo_mbsloop_ctxp) return;
    norvasys_free(cmop->cmo_mbsloop_ctxp, sizeof(CMO_MBSLOOP_CTX), &cmop->cmo_sys, nullptr);
    cmop->cmo_mbsloop_ctxp = nullptr;
}

int cm_pars_poolinfo_fcn(void *vctx, void *, void *vagency)
{
    auto *ctx = static_cast<CMO_MBSLOOP_CTX *>(vctx);
    auto *agency = static_cast<POOL_INFO *>(vagency);
    if (!ctx || !agency || !agency->pi_loanattrp || !ctx->mbsloop_pip) return 0;
    POOL_INFO *pip = ctx->mbsloop_pip;
    CMO *cmop = ctx->mbsloop_cmop;
    LOANATTR *from = agency->pi_loanattrp;
    for (LOANDATA *ld = from->loanattr_pooldata_list; ld; ld = ld->ld_next)
        if (ld->ld_text) pool_ldp_set_strval(pip->pi_qelmp ? pip->pi_qelmp : cmop->cmo_assoc_qelmp, ld);
    if (!from->loanattr_pooldata_list && !from->loanattr_pooldata_info) return 0;
    LOANATTR *to = cm_pars_make_loanattrp(cmop, pip);
    move_list<LOANDATA, &LOANDATA::ld_next>(&to->loanattr_pooldata_list, &from->loanattr_pooldata_list);
    /* The geographic lines go the same way: a second record of the pool
    ** (the pool fetched again on a later line) adds its lines after those
    ** the pool holds, so none is lost. */
    move_list<POOLDATA_GEO, &POOLDATA_GEO::pdgeo_next>(&to->loanattr_pooldata_info, &from->loanattr_pooldata_info);
    return 0;
}

POOLDATA_GEO *cm_append_pooldata_geo(CMO *cmop, POOLDATA_GEO **headp)
{
    auto *g = (POOLDATA_GEO *)norvasys_sizemalloc_exact(sizeof(POOLDATA_GEO), &cmop->cmo_sys, nullptr);
    memset(g, 0, sizeof *g);
    while (*headp) headp = &(*headp)->pdgeo_next;
    return *headp = g;
}

void cm_free_pooldata_geo(CMO *cmop, POOLDATA_GEO **headp)
{
    while (POOLDATA_GEO *g = *headp) {
        *headp = g->pdgeo_next;
        norvasys_free(g, sizeof *g, &cmop->cmo_sys, nullptr);
    }
}
