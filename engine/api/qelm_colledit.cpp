/*
** The handle entries of the host's collateral edits: each checks the
** handle, refuses a child ("rump") handle and calls its worker
** (engine/api/cmoi_colledit.h).
*/
#include <cstdio>

#include "engine/recording/qelmisr.h"
#include "engine/api/cmoi_colledit.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/runtime/cmoerr.h"

namespace {

void refuse_rump(QELM *qelmp, CMO *cmop, const char *entry)
{
    if (!qelmp->qelm_parent_qelmp) return;
    char msg[160];
    snprintf(msg, sizeof msg, "%s: attempt to use \"rump\" qelm", entry);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

} // namespace

int qelm_apply_collat_transact_set(QELM *qelmp, const char *fname, const char *text, int type, int setno)
{
    const char *kEntry = "QELM_APPLY_COLLAT_TRANSACT_SET";
    return qelm_standard_call(qelmp, kEntry, "qelm_apply_collat_transact_set", 2, [&](CMO *cmop) {
        refuse_rump(qelmp, cmop, kEntry);
        return cmoi_apply_collat_transact_set(cmop, fname, text, type, setno);
    });
}

int qelm_replace_collat_list(QELM *qelmp, POOL_INFO *newlist, int free_old, int free_wavg)
{
    const char *kEntry = "QELM_REPLACE_COLLAT_LIST";
    return qelm_standard_call(qelmp, kEntry, "qelm_replace_collat_list", 1, [&](CMO *cmop) {
        refuse_rump(qelmp, cmop, kEntry);
        cm_reinstall_collat_list(cmop, newlist, free_old, free_wavg);
        return 0;
    });
}

POOL_INFO **qelm_cluster_pools(QELM *qelmp, int cluster_mode)
{
    const char *kEntry = "QELM_CLUSTER_POOLS";
    return qelm_standard_call(qelmp, kEntry, "qelm_cluster_pools", (POOL_INFO **)nullptr, [&](CMO *cmop) {
        refuse_rump(qelmp, cmop, kEntry);
        if (isr_recording_on(qelmp)) {
            isr_record_step_settings(qelmp, ISR_STEP_CLUSTER_POOLS, 2, nullptr);
            isr_record_call(qelmp, ISR_KIND_CALL, ISR_STEP_CLUSTER_POOLS, (void *)qelmp, cluster_mode);
        }
        cmop->cmo_cluster_toplevel_only = qelmp->qelm_cluster_toplevel_only ? 1 : 0;
        POOL_INFO **result = cmoi_cluster_pools(cmop, cluster_mode);
        isr_record_end(qelmp, ISR_KIND_END_CALL, ISR_STEP_CLUSTER_POOLS);
        return result;
    });
}

POOL_INFO *qelm_decluster_pools(QELM *qelmp)
{
    const char *kEntry = "QELM_DECLUSTER_POOLS";
    return qelm_standard_call(qelmp, kEntry, "qelm_decluster_pools", (POOL_INFO *)nullptr, [&](CMO *cmop) {
        refuse_rump(qelmp, cmop, kEntry);
        isr_record_call(qelmp, ISR_KIND_CALL, ISR_STEP_DECLUSTER_POOLS, (void *)qelmp);
        cmop->cmo_cluster_toplevel_only = qelmp->qelm_cluster_toplevel_only ? 1 : 0;
        POOL_INFO *result = cmoi_decluster_pools(cmop);
        isr_record_end(qelmp, ISR_KIND_END_CALL, ISR_STEP_DECLUSTER_POOLS);
        return result;
    });
}

int qelm_sell_collat(QELM *qelmp, void *rbc_list, int sell_type, double amt1, double amt2)
{
    const char *kEntry = "QELM_SELL_COLLAT";
    return qelm_standard_call(qelmp, kEntry, "qelm_sell_collat", -1, [&](CMO *cmop) {
        refuse_rump(qelmp, cmop, kEntry);
        return cmoi_sell_collat(cmop, (RBC_INFO *)rbc_list, sell_type, amt1, amt2);
    });
}

int qelm_buy_collat(QELM *qelmp, void *rbc_list, int fund_from_type, int fund_from_groupno, double amount)
{
    const char *kEntry = "QELM_BUY_COLLAT";
    return qelm_standard_call(qelmp, kEntry, "qelm_buy_collat", -1, [&](CMO *cmop) {
        refuse_rump(qelmp, cmop, kEntry);
        return cmoi_buy_collat(cmop, (RBC_INFO *)rbc_list, fund_from_type, fund_from_groupno, amount);
    });
}
