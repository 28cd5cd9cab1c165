/*
** The deal's index information after its update files are read: whether it
** is priced as a new issue, its index date and index period. Built for a
** deal that uses no rate index; index histories (IDX files, the update
** files' INTERNAL_IDX_INFO, the host's index callback) are not built yet.
*/
#include "engine/parse/cmodeal_drive_svc.h"
#include "engine/parse/cmoidx_ref.h"
#include "engine/parse/cmoinfo.h"
#include "engine/parse/cmorecords.h"
#include "sys/compdate.h"

namespace {

CMO *top_of(CMO *cmop)
{
    while (cmop->cmo_parent_cmop) cmop = cmop->cmo_parent_cmop;
    return cmop;
}

bool uses_indices(const CMO *cmop)
{
    if (cmop->cmo_uses_indexes || cmop->cmo_read_whole_idx_file) return true;
    for (int i = 0; i < cmop->cmo_n_index_info; ++i)
        if (cmop->cmo_v_index_info[i].cmi_used) return true;
    return false;
}

/* The top deal's settlement mode decides a new-issue pricing. */
bool new_issue(CMO *cmop)
{
    const CMO *top = top_of(cmop);
    switch (top->cmo_deal_mode) {
    case 1: case 2: case 3: case 4: case 6: case 7:
        return top->cmo_requested_settle_date < cmop->cmo_deal_settle_date;
    case 0: return true;
    case 5: return false;
    default: cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CMOSETTLE: bad mode", "", ""); return false;
    }
}

int64_t first_of_month(int64_t date) { return date / 100 * 100 + 1; }

} // namespace

void cm_setup_idx_info(CMO *cmop)
{
    cmop->cmo_idx_hist_state = 0;
    cmop->cmo_idx_adj_mos = -999;
    cmop->cmo_idx_new_issue = new_issue(cmop) ? 1 : 0;
    if (uses_indices(cmop)) cm_not_yet_supported(cmop, "cm_setup_idx_info", "deals that use rate indexes");
    if (cmop->cmo_instruct_index_fcn) cm_not_yet_supported(cmop, "cm_setup_idx_info", "index history from the host");
    /* Without indices no history is filled: a new issue takes its latest
    ** update month as its index date, any other deal none. A child deal
    ** without indices has no index month for the tree to harmonise. */
    cmop->cmo_index_date = cmop->cmo_idx_new_issue && cmop->cmo_latest_cdu_date > 0
                               ? first_of_month(cmop->cmo_latest_cdu_date) : 0;
    const int offset = cmop->cmo_dealclock.dealclock_idx_deal_offset;
    const int64_t anchor = cmop->cmo_clock_anchor_date;
    if (cmop->cmo_instrument_kind != 0 || cmop->cmo_index_date == 0)
        cmop->cmo_indexper = cmop->cmo_startper;
    else
        cmop->cmo_indexper = offset + modiff_yyyymmdd(cmop->cmo_index_date, anchor) + 2;
    cmop->cmo_indexper_date = cm_curper_to_deal_paydate(cmop, cmop->cmo_indexper);
    cmop->cmo_index_curper = cmop->cmo_index_date ? modiff_yyyymmdd(cmop->cmo_index_date, anchor) + 1 : 0;
}

void cmo_fill_cmih_vals(CMO *cmop)
{
    /* Values at the settlement and at the index date, per used index: a deal
    ** without indices has none to fill. */
    if (uses_indices(cmop)) cm_not_yet_supported(cmop, "cmo_fill_cmih_vals", "deals that use rate indexes");
}
