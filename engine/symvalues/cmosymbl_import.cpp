/*
** Import runs: the source deal of an IMPORT #var (a child deal backing one
** of this deal's assets) brought up to the period whose exported value is
** read, by its payment-to-payment run or by its time-series run for this
** deal. An import read inside the collateral processing of an asset the
** source does not back is unrelated: it runs nothing, and is an error at
** error-checking level 12 and above.
**
** On a worker thread the run is made under the source deal's thlock, with
** a trap that gives the lock back on every way out; a failure another
** thread has already reported is raised first, before the lock is taken.
*/
#include <cstdio>
#include <cstring>
#include <pthread.h>

#include "engine/api/qelm_pmt2pmt.h"
#include "engine/cfrun/cmoi_childrun.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "formula/parseval.h"

namespace {

/* Time-series mode: no payment-to-payment callback, or the engine's own
** conversion callback. */
bool timeseries_mode(const CMO *cmop)
{
    const void *fcn = cmop->cmo_pmt_to_pmt_prepay_fcn;
    return !fcn || fcn == reinterpret_cast<const void *>(&qelm_cf_conv2pmt_prepay_fcn);
}

/* Whether the calling thread is one of the deal tree's running workers. */
bool on_worker(const CMO *cmop)
{
    const CMOTH_CTRL *c = cmop->cmo_thread_ctrlp;
    return c && c->cmoth_ctrl_active == CMOTH_CFRUN && c->cmoth_keys_made > 0 &&
           pthread_getspecific(c->cmoth_key_top_cmop) != nullptr;
}

const char *pool_id(const CMO *cmop)
{
    const auto *pip = static_cast<const POOL_INFO *>(cmop->cmo_cur_pip);
    return pip ? cm_longname(pip->pi_pnum) : "";
}

/* The source's one tranche that backs this deal, or NULL. */
const TRANCHE *backing_tranche(const CMO *srcp)
{
    for (int t = 0; t <= srcp->cmo_ntranches && srcp->cmo_vtranches; t++)
        if (const TRANCHE *trp = srcp->cmo_vtranches[t]; trp && trp->t_backs_parent) return trp;
    return nullptr;
}

void run_import(CMO *cmop, CMO *srcp, int q)
{
    const bool ts = timeseries_mode(cmop);
    if (ts && q <= srcp->cmo_child_last_run_per) return;
    const bool belongs = !cmop->cmo_cur_pip || strcmp(pool_id(cmop), srcp->cmo_dealname) == 0;
    bool unrelated = false;
    if (!ts) {
        if (belongs)
            cm_run_pmt_to_pmt_child_cf(srcp, q);
        else
            unrelated = true;
    } else if (srcp->cmo_n_backing_trps == 1) {
        if (const TRANCHE *trp = backing_tranche(srcp)) {
            if (belongs)
                cm_run_timeseries_child_cf(cmop, srcp, cm_longname(trp->t_name));
            else
                unrelated = true;
        }
    } else if (belongs) {
        cm_run_timeseries_child_cf(cmop, srcp, "*");
    } else {
        unrelated = true;
    }
    if (!unrelated || global_eval_expr_all_branches) return;
    CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
    if (!check.active()) return;
    char msg[800];
    snprintf(msg, sizeof msg, "For deal %.200s import from deal %.200s used within COLLAT environment of unrelated asset %.200s",
             cmop->cmo_dealname, srcp->cmo_dealname, pool_id(cmop));
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

} // namespace

int cm_thread_run_cf_for_import_cmop(CMO *cmop, CMO *srcp, int q)
{
    /* a failure of another thread comes first */
    cm_thread_reraise_first_failure(cmop);
    HeldThlock held(cmop, &srcp->cmo_thlock, true);
    CmoTrap trap(cmop);
    try {
        run_import(cmop, srcp, q);
        trap.end();
    } catch (const norva::CmoJump &j) {
        trap.restore();
        held.release();
        trap.pass_on(j);
    }
    held.release();
    return 0;
}

void cm_run_cf_for_import_cmop(CMO *cmop, CMO *srcp, int q, int no_thread)
{
    if (!srcp) return;
    if (!no_thread && on_worker(cmop)) {
        cm_thread_run_cf_for_import_cmop(cmop, srcp, q);
        return;
    }
    run_import(cmop, srcp, q);
}
