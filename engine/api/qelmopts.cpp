/*
** The options block: its named set-up for a host (qelm_setup_qelmmiscp).
*/
#include <cstring>
#include "engine/api/qelm.h"
#include "engine/api/qelm_entry.h"
#include "engine/api/qelm_handle.h"
#include "sys/commutil_mem.h"

namespace {

/* Clears the block (a prepared block keeps its self pointer) and writes the
** defaults of the mode. */
void setup_block(QELMMISC *miscp, int mode)
{
    QELMMISC *selfp = miscp->qelmmisc_selfp == miscp ? miscp : nullptr;
    /* A prepared block set up again still holds the texts of an earlier
    ** open: they are the library's, released before the block is cleared.
    ** Any other block may hold anything there and is only cleared. */
    if (selfp) qelm_free_qelmmisc_texts(miscp);
    memset(miscp, 0, sizeof *miscp);
    miscp->qelmmisc_selfp = selfp;
    miscp->qelmmisc_setup_mode = mode;
    miscp->qelmmisc_alteropt.alto_explode_contribution_min = 500.0;
    miscp->qelmmisc_alteruse.altu_limit_hist_lookback = 999;
    miscp->qelmmisc_altercollat.altc_use_raw_opinfo = 1;
    if (mode != QELMMISC_SETUP_TYPICAL) return;
    miscp->qelmmisc_make_collat_tranche = 1;
    miscp->qelmmisc_use_hist = 999;
    miscp->qelmmisc_hide_errmsgs = 1;
    miscp->qelmmisc_alteropt.alto_optimize_allpool_cfspeed = 1;
    miscp->qelmmisc_alteropt.alto_ignore_paiddown_collat = 1;
    miscp->qelmmisc_alteropt.alto_ignore_descriptive_info |= 16;
    miscp->qelmmisc_alteruse.altu_accept_partial_cdu = 1;
    miscp->qelmmisc_cluster.cluster_with_amort_sched = 1;
    miscp->qelmmisc_cluster.cluster_arm_reset_detail = 1;
    miscp->qelmmisc_cluster.cluster_pct_detail = 1;
}

QELMMISC *setup_qelmmiscp(QELMMISC *miscp, int mode)
{
    if (mode < QELMMISC_SETUP_NONE || mode > QELMMISC_SETUP_TYPICAL) return nullptr;
    if (!miscp) {
        /* A new block made by the library: zero-filled, pointing to itself.
        ** Without memory the answer is NULL. */
        miscp = (QELMMISC *)norvasys_sizemalloc_exact(sizeof(QELMMISC), nullptr, nullptr);
        if (!miscp) return nullptr;
        miscp->qelmmisc_selfp = miscp;
    }
    setup_block(miscp, mode);
    return miscp;
}

} // namespace

QELMMISC *qelm_setup_qelmmiscp(QELMMISC *miscp, int mode)
{
    return qelm_entry_guard("QELM_SETUP_QELMMISCP", [&] { return setup_qelmmiscp(miscp, mode); });
}
