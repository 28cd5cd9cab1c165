/*
** The collateral run set-up of a deal tree: the top deal hands its index
** use and forecasts down to every other deal of its tree and sets each up
** for the run. Pool-worker copies of a deal are made by the worker
** threads, which keep no list on the deal yet, so the walk visits the
** deals of the tree chain only.
*/
#include <algorithm>
#include <cstring>

#include "engine/collatrun/cmocollat_setup.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmothread_svc.h"

namespace {

/* The child's named forecast takes the vector and look-up state of the
** parent's forecast of the same name (exact, case-sensitive). */
void share_named_forecasts(const INDEX_INFO &from, INDEX_INFO &to)
{
    for (INDEX_FCAST *tf = to.cmi_fcastp; tf; tf = tf->fcast_next)
        for (const INDEX_FCAST *ff = from.cmi_fcastp; ff; ff = ff->fcast_next)
            if (strcmp(tf->fcast_name, ff->fcast_name) == 0) {
                tf->fcast_vectp = ff->fcast_vectp;
                tf->fcast_state = ff->fcast_state;
                break;
            }
}

} // namespace

void cm_propagate_index_down(CMO *fromp, CMO *top)
{
    top->cmo_uses_indexes = fromp->cmo_uses_indexes;
    if (fromp->cmo_uses_index_subnames) top->cmo_uses_index_subnames = 1;
    if (fromp->cmo_n_index_info <= 0 || top->cmo_n_index_info <= 0) return;
    cm_fill_deal_extended_index_info(fromp);
    cm_fill_deal_extended_index_info(top);
    const int last = std::min(fromp->cmo_n_index_info, top->cmo_n_index_info);
    for (int i = 0; i < last; ++i) {
        INDEX_INFO &to = top->cmo_v_index_info[i];
        const INDEX_INFO &from = fromp->cmo_v_index_info[i];
        if (!to.cmi_used) continue;
        to.cmi_ncells = 0;
        if (!from.cmi_used) continue;
        to.cmi_vectp = from.cmi_vectp;
        to.cmi_vstate = from.cmi_vstate;
        share_named_forecasts(from, to);
    }
}

void cm_setup_collat_cf_tree(CMO *cmop, int full)
{
    for (CMO *d = cmop->cmo_next_tree_cmop; d && d != cmop; d = d->cmo_next_tree_cmop) {
        cm_propagate_index_down(cmop, d);
        cmo_setup_collat_cf(d, full);
    }
}
