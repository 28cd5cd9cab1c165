/*
** The host's scripts: parsing a script against an open deal, running it on
** demand, setting its return value, and installing it as the deal's
** primary prepayment script.
**
** Ownership of a parsed handle: the host's after qelm_parse_script; the
** deal's once installed with qelm_set_prepay_script (the deal frees it when
** another script replaces it or with the deal); the host's again after
** qelm_get_prepay_script with detach. Installing the handle that is
** already installed keeps it, and qelm_free_script_handle refuses a handle
** that a deal still holds, so no deal points at a freed script.
**
** Refusals go through the deal's error block (flag and message): nothing
** is raised and the user error callback is not called.
*/
#include <cstdio>

#include "engine/api/qelm.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_int.h"
#include "engine/scripts/cmoscript.h"
#include "formula/parseval.h"

namespace {

const char *deal_name(const CMO *cmop) { return cmop && cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

/* Brings the working deal's environment (a thread's copy) up to date from
** the handle's deal's, under the tree's control-block mutex when the tree
** has one. */
void update_env(CMO *workp, CMOENV *copyp, CMOENV *srcp)
{
    CMOTH_CTRL *ctrlp = workp->cmo_thread_ctrlp;
    if (ctrlp && ctrlp->cmoth_env_mutex) {
        CmothLock lock(workp, ctrlp->cmoth_env_mutex);
        cm_thread_update_cmoth_env_cmoenv(workp, copyp, srcp, CMOTH_PART_QWORDS, 1);
        lock.unlock();
        return;
    }
    cm_thread_update_cmoth_env_cmoenv(workp, copyp, srcp, CMOTH_PART_QWORDS, 1);
}

int eval(CMO *cmop, SCRIPT_HANDLE *shp)
{
    CMO *workp = cmo_script_deal(shp);
    if (!workp) return 1;
    CmoKeep<unsigned char> eval_flag(workp->cmo_script_eval);
    workp->cmo_script_eval = 1;
    CMOENV *envp = cm_cmoenvp(workp);
    if (envp && envp != cmop->cmo_cmoenvp) update_env(workp, envp, cmop->cmo_cmoenvp);
    EXPR exprp = envp ? envp->cmoenv_exprp : nullptr;
    const int nwords = exprp ? parseval_get_n_qwords(exprp) : 0;
    int result = 1;
    {
        CmoTrap trap(workp);
        try {
            cm_exec_script(cmop, shp);
            trap.end();
            result = 0;
        } catch (const norva::CmoJump &) {
            /* The script's error stays in the deal's error block. */
            trap.restore();
            result = 1;
        }
    }
    /* Strings made while the script ran are dropped. */
    if (exprp) parseval_set_n_qwords(exprp, nwords);
    return result;
}

/* The deal that holds shp as its primary prepayment script, or NULL. */
CMO *holder(CMO *cmop, const SCRIPT_HANDLE *shp)
{
    if (cmop->cmo_prepay_scriptp == shp) return cmop;
    if (shp->sh_cmop && shp->sh_cmop->cmo_prepay_scriptp == shp) return shp->sh_cmop;
    return nullptr;
}

} // namespace

SCRIPT_HANDLE *qelm_parse_script(QELM *qelmp, SCRIPT *sp)
{
    return qelm_blind_call(qelmp, "QELM_PARSE_SCRIPT", "qelm_parse_script", (SCRIPT_HANDLE *)nullptr,
                           [&](CMO *cmop) -> SCRIPT_HANDLE * {
                               if (!sp) {
                                   cm_set_error(cmop, "Pointer to script is NULL");
                                   return nullptr;
                               }
                               if (sp->script_buff && sp->script_filename) {
                                   cm_set_error(cmop, "Script structure has both string and filename.");
                                   return nullptr;
                               }
                               if (!sp->script_buff && !sp->script_filename) {
                                   cm_set_error(cmop, "Script structure has neither string nor filename.");
                                   return nullptr;
                               }
                               return cm_pars_script(cmop, sp, nullptr);
                           });
}

int qelm_eval_script(QELM *qelmp, SCRIPT_HANDLE *shp)
{
    return qelm_blind_call(qelmp, "QELM_EVAL_SCRIPT", "qelm_eval_script", 1, [&](CMO *cmop) {
        if (!shp) return 1;
        return eval(cmop, shp);
    });
}

int qelm_set_script_retval(SCRIPT_HANDLE *shp, const DATAVAL *valp)
{
    if (!shp || !shp->sh_cmop) return 0;
    cm_clean_dataval(shp->sh_cmop, &shp->sh_retval);
    shp->sh_retval = DATAVAL{};
    if (valp) cm_copy_dataval(shp->sh_cmop, &shp->sh_retval, valp);
    return 0;
}

int qelm_script_set_retval(SCRIPT_HANDLE *shp, const DATAVAL *valp)
{
    /* The older name of the host's call: 1 for a handle without a deal. */
    if (!shp || !shp->sh_cmop) return 1;
    return qelm_set_script_retval(shp, valp);
}

int qelm_set_prepay_script(QELM *qelmp, SCRIPT_HANDLE *shp)
{
    return qelm_blind_call(qelmp, "QELM_SET_PREPAY_SCRIPT", "qelm_set_prepay_script", 1, [&](CMO *cmop) {
        if (!shp) {
            cm_set_error(cmop, "Pointer to script handle is NULL");
            return 1;
        }
        if (shp->sh_qelmp != qelmp) {
            char msg[400];
            const CMO *otherp = shp->sh_qelmp ? shp->sh_qelmp->qelm_cmop : shp->sh_cmop;
            snprintf(msg, sizeof msg, "Deal %.200s does not match deal that script was parsed with (%.150s)",
                     deal_name(cmop), deal_name(otherp));
            cm_set_error(cmop, msg);
            return 1;
        }
        /* The script already installed stays; another one is replaced. */
        if (cmop->cmo_prepay_scriptp && cmop->cmo_prepay_scriptp != shp)
            cm_free_script_handle(cmop, &cmop->cmo_prepay_scriptp);
        cmop->cmo_prepay_scriptp = shp;
        cmop->cmo_prepay_script_state = 3;
        return 0;
    });
}

SCRIPT_HANDLE *qelm_get_prepay_script(QELM *qelmp, int detach)
{
    return qelm_blind_call(qelmp, "QELM_GET_PREPAY_SCRIPT", "qelm_get_prepay_script", (SCRIPT_HANDLE *)nullptr,
                           [&](CMO *cmop) {
                               SCRIPT_HANDLE *shp = cmop->cmo_prepay_scriptp;
                               if (shp && detach) cmop->cmo_prepay_scriptp = nullptr;
                               return shp;
                           });
}

void qelm_free_script_handle(QELM *qelmp, SCRIPT_HANDLE **shpp)
{
    qelm_blind_call(qelmp, "QELM_FREE_SCRIPT_HANDLE", "qelm_free_script_handle", 0, [&](CMO *cmop) {
        if (!shpp || !*shpp) return 0;
        if (holder(cmop, *shpp)) {
            cm_set_error(cmop, "QELM_FREE_SCRIPT_HANDLE: script is installed as the deal's prepay script; detach it "
                               "with qelm_get_prepay_script first");
            return 0;
        }
        cm_free_script_handle(cmop, shpp);
        return 0;
    });
}
