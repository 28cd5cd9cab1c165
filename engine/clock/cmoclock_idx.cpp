/*
** The deal's index information after its update files are read: whether it
** is priced as a new issue, whether it needs index history, its index date
** and index period, and each index's values at the settlement and at the
** index date.
**
** Index histories come from the deal's IDX file (or, as that reader
** decides, the update files' INTERNAL_IDX_INFO sections) or from the
** host's index callback. The top deal of a tree may align the index dates
** of its deals on the earliest of them.
*/
#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmodealref.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoidxfile.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

constexpr int kNoLimit = 999;
constexpr double kNoSettleVal = -1000.0;

CMO *top_of(CMO *cmop)
{
    while (cmop->cmo_parent_cmop) cmop = cmop->cmo_parent_cmop;
    return cmop;
}

INDEX_INFO *used_index(CMO *cmop, int i)
{
    INDEX_INFO *ip = &cmop->cmo_v_index_info[i];
    return ip->cmi_used ? ip : nullptr;
}

bool any_used_index(const CMO *cmop)
{
    if (cmop->cmo_uses_indexes) return true;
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

int idx_offset(const CMO *cmop) { return cmop->cmo_dealclock.dealclock_idx_deal_offset; }

int period_of_month(const CMO *cmop, int64_t month)
{
    return month ? modiff_yyyymmdd(month, cmop->cmo_clock_anchor_date) + 1 : 0;
}

/* Uses of an index that read its history: a coupon, an expression or
** keyword, loan data. */
bool reads_history(const INDEX_INFO *ip)
{
    return (ip->cmi_referenced_by_flag & (INDEX_USE_COUPON | INDEX_USE_EXPR | INDEX_USE_LOAN)) != 0;
}

/* The environment's first month of known history of an index; 0 none. */
int64_t catalogue_history_start(CMO *cmop, int i)
{
    const CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp || !envp->cmoenv_index_recs || i < 0 || i >= envp->cmoenv_index_recs_cap) return 0;
    return envp->cmoenv_index_recs[i].indexrec_start_date;
}

/* Indices beyond the standard ones need their history once the catalogue
** knows it by the latest update month; UNKNOWN too when the update files
** carry the histories and the deal takes no extended indices. */
void mark_extended_needs(CMO *cmop)
{
    const int64_t latest = cmop->cmo_latest_cdu_date;
    if (latest <= 0) return;
    const int first =
        cmop->cmo_idx_from_cdu && !cmop->cmo_accept_extended_index_list ? CMO_INDEX_UNKNOWN : CMO_INDEX_UNKNOWN + 1;
    for (int i = first; i < cmop->cmo_n_index_info; ++i) {
        INDEX_INFO *ip = &cmop->cmo_v_index_info[i];
        const int64_t start = catalogue_history_start(cmop, i);
        if (start > 0 && start / 100 <= latest / 100 && reads_history(ip)) ip->cmi_needs_history = 1;
    }
}

/* A top deal's record that leaves a new issue's index without history: a
** kind without history of its own, or uses of loan data or the like only. */
bool top_record_has_no_history(const INDEX_INFO *tp)
{
    const int by = tp->cmi_referenced_by_flag;
    return tp->cmi_kind != 0 || by == 4 || by == 16 || by == 20;
}

/* Whether the deal needs index history: state 1 (an IDX file) or 0. */
void decide_history_need(CMO *cmop, bool is_new)
{
    if (!any_used_index(cmop) || cmop->cmo_user_instr_line) {
        if (cmop->cmo_read_whole_idx_file) cmop->cmo_idx_hist_state = 1;
        return;
    }
    mark_extended_needs(cmop);
    CMO *top = top_of(cmop);
    for (int i = 0; i < cmop->cmo_n_index_info; ++i) {
        const INDEX_INFO *ip = used_index(cmop, i);
        if (!ip || !ip->cmi_needs_history || !reads_history(ip)) continue;
        if (!is_new || cmop->cmo_idx_check_off) {
            cmop->cmo_idx_hist_state = 1;
            return;
        }
        if (!cmop->cmo_parent_cmop && !cmop->cmo_idx_use_top) continue;
        /* The top deal's record of the index decides. */
        const INDEX_INFO *tp = i < top->cmo_n_index_info ? &top->cmo_v_index_info[i] : nullptr;
        if (!tp || !tp->cmi_used || !top_record_has_no_history(tp)) {
            cmop->cmo_idx_hist_state = 1;
            return;
        }
    }
}

/* The deal and every active deal below it. */
template <class F> void visit_tree(CMO *cmop, F &&f)
{
    f(cmop);
    for (const DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next)
        if (r->dr_child && !r->dr_inactive && r->dr_child != cmop) visit_tree(r->dr_child, f);
}

/* The history comes from the update files: the IDX file reader's own
** choice for a deal that declared USE_INTERNAL_IDX_INFO (no update file
** read, the histories already complete, or a SINCE date not after the
** latest update). */
bool history_from_update_files(const CMO *cmop)
{
    const int state = cmop->cmo_use_internal_idx_info;
    if (state == 0) return false;
    return !cmop->cmo_has_cdu || state == 2 || cmop->cmo_internal_idx_since <= cmop->cmo_latest_cdu_date;
}

/* The histories the deal needs, from its IDX file: in two passes (every
** column registered, then filled) when the whole file is to be read and
** the histories do not come from the update files; then the histories
** kept from child deals fill their gaps. */
void read_histories(CMO *cmop)
{
    if (cmop->cmo_read_whole_idx_file && !cmop->cmo_idx_from_cdu) {
        cm_pars_idx_file(cmop, 1);
        cm_pars_idx_file(cmop, 2);
    } else {
        cm_pars_idx_file(cmop, 0);
    }
    cmo_process_saved_internal_idx_hist(cmop);
    cmop->cmo_index_date_shift = -1;
}

/* The host gives the index history: the index period follows the start
** period, the index date the month before it (a new deal's the host's
** fixed months after the anchor). */
void host_index_dates(CMO *cmop)
{
    cmop->cmo_indexper = cmop->cmo_startper + (cmop->cmo_settltype == 1 ? 0 : 1);
    const int64_t anchor = cmop->cmo_clock_anchor_date;
    cmop->cmo_index_date = cmop->cmo_new_deal_mode
                               ? first_of_month(addmo_yyyymmdd(anchor, cmop->cmo_newdeal_idx))
                               : first_of_month(addmo_yyyymmdd(anchor, cmop->cmo_indexper - 2 - idx_offset(cmop)));
    cmop->cmo_index_curper = period_of_month(cmop, cmop->cmo_index_date);
    cmop->cmo_indexper_date = cm_curper_to_deal_paydate(cmop, cmop->cmo_indexper);
    cmop->cmo_latest_idx_date = cmop->cmo_index_date;
    if (cmop->cmo_idx_hist_state == 1) {
        cmop->cmo_idx_hist_state = 2;
        cmop->cmo_idx_hist_inherited = 1;
    }
}

/* The earliest month up to which the used indices' histories are filled; 0 none. */
int64_t filled_month(CMO *cmop)
{
    if (cmop->cmo_idx_filled_date) return cmop->cmo_idx_filled_date;
    int64_t m = 0;
    if (cmop->cmo_user_instr_line) return m; /* a USER# instrument keeps no history of its own */
    for (int i = 0; i < cmop->cmo_n_index_info; ++i) {
        const INDEX_INFO *ip = used_index(cmop, i);
        for (const INDEX_HIST *h = ip ? ip->cmi_subnamep : nullptr; h; h = h->cmih_next)
            if (h->cmih_vindexhist && h->cmih_start_date > 0 && h->cmih_end_date > 0 && (!m || h->cmih_end_date < m))
                m = h->cmih_end_date;
    }
    return m;
}

/* The month a new issue checks its histories against: raised for a top deal. */
void check_new_issue_filled(CMO *cmop, int64_t date)
{
    CmoCheck check(cmop, CM_ERRLEVEL_SERIOUS);
    if (!check.active() || cmop->cmo_idx_check_off || filled_month(cmop) >= date) return;
    char *missing = cm_missed_init_indexes_msg(cmop);
    const bool listed = missing && *missing;
    const std::string msg = cmopars_fmt("Deal %.200s: IDX file %s has to be filled up to deal issue date. %s ",
                                        cmop->cmo_dealname ? cmop->cmo_dealname : "",
                                        cm_idx_given_name(cmop) ? cm_idx_given_name(cmop) : " ", missing ? missing : "");
    if (missing) norvasys_free(missing, 0, &cmop->cmo_sys, nullptr);
    if (!cmop->cmo_parent_cmop) {
        cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, msg.c_str(), "", "");
        return;
    }
    /* A child deal leaves the message with the top deal's records of the
    ** indices it misses initial values of, once each. */
    if (!listed) return;
    CMO *top = top_of(cmop);
    for (int i = 0; i < cmop->cmo_n_index_info; ++i) {
        const INDEX_INFO *ip = used_index(cmop, i);
        const int by = ip ? ip->cmi_referenced_by_flag : 0;
        if (!ip || by == 32 || by == 64 || by == 96) continue;
        INDEX_INFO *tp = cm_deal_index_info(top, i);
        if (!tp || tp->cmi_init_value != CMO_INDEX_INIT_UNSET || tp->cmi_init_msg) continue;
        tp->cmi_init_msg = (char *)norvasys_sizemalloc_exact(INDEX_INIT_MSG_SIZE, &top->cmo_sys, nullptr);
        snprintf(tp->cmi_init_msg, INDEX_INIT_MSG_SIZE, "%s", msg.c_str());
    }
}

/* The index date of a filled month, limited to the months allowed beyond
** the latest update; the histories reaching too far are cut. */
int64_t limited_index_date(CMO *cmop, int64_t filled)
{
    CMO *top = top_of(cmop);
    const int64_t latest = cmop->cmo_latest_cdu_date;
    const int top_after_base = top->cmo_base_cdu_date ? modiff_yyyymmdd(top->cmo_latest_cdu_date, top->cmo_base_cdu_date) : 0;
    int allowed = std::max(0, cmop->cmo_idx_ahead_mos - top_after_base) + cmop->cmo_idx_extra_mos;
    if (cmop->cmo_parent_cmop) allowed += top->cmo_idx_extra_mos;
    const int cdu_offset = cmop->cmo_dealclock.dealclock_cdu_deal_offset;
    int64_t date = filled;
    if (latest && modiff_yyyymmdd(filled, latest) > allowed)
        date = first_of_month(addmo_yyyymmdd(latest, allowed + (cmop->cmo_instrument_kind == 0 ? cdu_offset : 0)));
    if (cmop->cmo_idx_ahead_mos != kNoLimit && top->cmo_latest_cdu_date) {
        const int64_t y = first_of_month(addmo_yyyymmdd(top->cmo_latest_cdu_date, allowed + cdu_offset));
        if (modiff_yyyymmdd(y, filled) < cmop->cmo_index_shift_mos)
            for (int i = 0; i < cmop->cmo_n_index_info; ++i) {
                INDEX_INFO *ip = used_index(cmop, i);
                for (INDEX_HIST *h = ip ? ip->cmi_subnamep : nullptr; h; h = h->cmih_next)
                    if (h->cmih_end_date > y) h->cmih_end_date = std::max(y, h->cmih_start_date);
            }
    }
    return date;
}

/* Histories filled two or more months short of the latest update month. */
void check_filled_to_latest(CMO *cmop, int64_t filled)
{
    CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
    if (!check.active() || cmop->cmo_at_issue || top_of(cmop)->cmo_deal_mode == 5 || cmop->cmo_idx_no_latest_check) return;
    const int64_t latest = cmop->cmo_latest_cdu_date;
    if (!latest || modiff_yyyymmdd(latest, filled) < 2) return;
    const char *deal = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    std::string msg;
    /* The histories' source names what must be filled: the IDX file, or
    ** the update files' INTERNAL_IDX_INFO. */
    if (cmop->cmo_idx_hist_source == 2)
        msg = cmopars_fmt("Deal %.200s: INTERNAL_IDX_INFO in CDU file has to be filled up to the month preceding latest "
                          "cdu month (%ld).  Currently it's filled to %ld.",
                          deal, (long)latest, (long)filled);
    else
        msg = cmopars_fmt("Deal %.200s: IDX file %s has to be filled up to the month preceding latest cdu month (%ld).  "
                          "Currently it's filled to %ld.",
                          deal, cm_idx_given_name(cmop) ? cm_idx_given_name(cmop) : " ", (long)latest, (long)filled);
    cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, msg.c_str(), "", "");
}

bool paid_down_by_latest(const CMO *cmop)
{
    return cmop->cmo_paid_down_cdu_date > 0 && cmop->cmo_paid_down_cdu_date <= cmop->cmo_latest_cdu_date;
}

/* A top deal's tree dates: its own, lowered to every child's that uses indices. */
bool set_tree_dates(CMO *cmop, int64_t filled)
{
    cmop->cmo_tree_idx_filled_date = filled;
    cmop->cmo_tree_index_date = cmop->cmo_index_date;
    bool others = false;
    for (const DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next) {
        const CMO *ch = r->dr_child;
        if (!ch || r->dr_inactive || !any_used_index(ch) || paid_down_by_latest(ch)) continue;
        others = true;
        if (ch->cmo_idx_filled_date && (!cmop->cmo_tree_idx_filled_date || ch->cmo_idx_filled_date < cmop->cmo_tree_idx_filled_date))
            cmop->cmo_tree_idx_filled_date = ch->cmo_idx_filled_date;
        if (ch->cmo_index_date && (!cmop->cmo_tree_index_date || ch->cmo_index_date < cmop->cmo_tree_index_date))
            cmop->cmo_tree_index_date = ch->cmo_index_date;
    }
    return others;
}

void refresh_histories(CMO *cmop);

/* The deals of the tree whose index month lies after the tree's are moved
** back to it: the months moved are their shift, their filled month moves
** back as far, and a deal below the top takes its index period again. */
void harmonise_tree(CMO *top)
{
    const int64_t tree_date = top->cmo_tree_index_date;
    if (!tree_date) return;
    visit_tree(top, [&](CMO *d) {
        if (paid_down_by_latest(d) || !d->cmo_index_date || d->cmo_index_date <= tree_date) return;
        const int moved = modiff_yyyymmdd(d->cmo_index_date, tree_date);
        if (d->cmo_index_date_shift != -2) d->cmo_index_date_shift = moved;
        if (const int64_t filled = filled_month(d)) d->cmo_idx_filled_date = addmo_yyyymmdd(filled, -moved);
        d->cmo_index_date = tree_date;
        if (d == top) return;
        d->cmo_indexper = cm_latest_idx_date_to_startindexper(d);
        d->cmo_indexper_date = cm_curper_to_deal_paydate(d, d->cmo_indexper);
        d->cmo_index_curper = period_of_month(d, d->cmo_index_date);
        refresh_histories(d);
    });
}

/* Every history's months ahead, after the deal's shift changed. */
void refresh_histories(CMO *cmop)
{
    for (int i = 0; i < cmop->cmo_n_index_info; ++i) {
        INDEX_INFO *ip = used_index(cmop, i);
        for (INDEX_HIST *h = ip ? ip->cmi_subnamep : nullptr; h; h = h->cmih_next) cm_calc_some_cmih_vals(cmop, i, h);
    }
}

} // namespace

int cm_set_indexper_to_startper(CMO *cmop)
{
    if (cmop->cmo_indexper_mode != 1) cmop->cmo_indexper = cmop->cmo_startper;
    cmop->cmo_index_date =
        first_of_month(addmo_yyyymmdd(cmop->cmo_clock_anchor_date, cmop->cmo_indexper - 2 - idx_offset(cmop)));
    cmop->cmo_index_curper = period_of_month(cmop, cmop->cmo_index_date);
    return cmop->cmo_indexper;
}

int cm_latest_idx_date_to_startindexper(CMO *cmop)
{
    if (cmop->cmo_index_date_shift == -2) cmop->cmo_index_shift_mos = 0;
    else if (cmop->cmo_index_date_shift != -1) cmop->cmo_index_shift_mos += cmop->cmo_index_date_shift;
    if (cmop->cmo_indexper_mode == 1) return cmop->cmo_indexper;
    return idx_offset(cmop) + modiff_yyyymmdd(cmop->cmo_index_date, cmop->cmo_clock_anchor_date) + 2;
}

void cm_calc_some_cmih_vals(CMO *cmop, int, INDEX_HIST *histp)
{
    /* Without an accumulated shift only the further kinds of history are
    ** touched; this reader keeps none of them. */
    if (!histp || cmop->cmo_index_shift_mos == 0) return;
    const int64_t filled = cmop->cmo_idx_filled_date;
    if (!filled || !histp->cmih_vindexhist) return;
    if (!histp->cmih_end_date) histp->cmih_end_date = filled;
    histp->cmih_ahead_mos = std::max(0, modiff_yyyymmdd(histp->cmih_end_date, filled));
}

void cm_setup_idx_info(CMO *cmop)
{
    cmop->cmo_idx_hist_state = 0;
    cmop->cmo_idx_adj_mos = -999;
    /* A deal that declared USE_INTERNAL_IDX_INFO takes its history from the
    ** INTERNAL_IDX_INFO sections of its update files, unless its SINCE date
    ** lies after the latest update: the IDX file reader then goes to the
    ** deal's IDX file, which is read whole when the deal asks for that. */
    cmop->cmo_idx_from_cdu = history_from_update_files(cmop) ? 1 : 0;
    if (cmop->cmo_new_deal_mode) cmop->cmo_idx_ahead_mos = kNoLimit;
    const bool is_new = new_issue(cmop);
    cmop->cmo_idx_new_issue = is_new ? 1 : 0;
    decide_history_need(cmop, is_new);
    if (cmop->cmo_instruct_index_fcn) {
        host_index_dates(cmop);
        return;
    }
    if (cmop->cmo_idx_hist_state == 1) {
        read_histories(cmop);
        /* A SINCE date after the latest update sent the deal to its IDX file. */
        cmop->cmo_idx_from_cdu = cmop->cmo_use_internal_idx_info != 0;
    }
    cmop->cmo_index_date_shift = -1;
    int64_t date = 0, filled = 0;
    if (is_new) {
        date = cmop->cmo_latest_cdu_date > 0 ? first_of_month(cmop->cmo_latest_cdu_date) : 0;
        if (any_used_index(cmop)) check_new_issue_filled(cmop, date);
    } else if ((filled = filled_month(cmop)) != 0) {
        date = limited_index_date(cmop, filled);
        check_filled_to_latest(cmop, filled);
    }
    /* The tree: a top deal takes the smallest dates of its deals. */
    cmop->cmo_index_date = date;
    bool others = false;
    if (!cmop->cmo_parent_cmop) others = set_tree_dates(cmop, filled);
    /* An instrument deal, and a USER# top deal, project indices from its start period. */
    if (cmop->cmo_instrument_kind != 0 || (!cmop->cmo_parent_cmop && cmop->cmo_user_instr_line)) {
        cmop->cmo_indexper = cmop->cmo_startper;
    } else {
        if (!cmop->cmo_idx_filled_date && cmop->cmo_idx_tree_harmonise) cmop->cmo_idx_filled_date = cmop->cmo_tree_idx_filled_date;
        const bool harmonise = !cmop->cmo_parent_cmop && cmop->cmo_idx_tree_harmonise && others;
        if (harmonise) harmonise_tree(cmop);
        if (cmop->cmo_index_date) cmop->cmo_indexper = cm_latest_idx_date_to_startindexper(cmop);
        else cmop->cmo_indexper = cmop->cmo_startper;
        if (harmonise) refresh_histories(cmop);
    }
    cmop->cmo_indexper_date = cm_curper_to_deal_paydate(cmop, cmop->cmo_indexper);
    cmop->cmo_index_curper = period_of_month(cmop, cmop->cmo_index_date);
    if (cmop->cmo_indexper_mode == 1 && !cmop->cmo_new_deal_mode) {
        cmop->cmo_index_curper = cmop->cmo_indexper - 1 - idx_offset(cmop);
        cmop->cmo_index_date_shift = -1;
        cmop->cmo_index_shift_mos = 0;
    }
    /* Index values after the index month are projected: the index reader
    ** consults histories and forecasts from here on. */
    cmop->cmo_latest_idx_date = cmop->cmo_index_date;
    const CMO *top = top_of(cmop);
    if (cmop->cmo_indexper_mode == 2 && cmop->cmo_instrument_kind == 0 && !cmop->cmo_keep_indexper_mode &&
        (top->cmo_uses_cdp || !top->cmo_has_cdu))
        cmop->cmo_indexper_mode = 1;
}

namespace {

/* An index's values from its history: at the top deal's settlement, and
** at the index date moved on by the history's months ahead; a month
** without a value (below -1000) counts as 0. A deal reading partial update
** files settles at the top deal's initial value when it has one. */
void history_values(CMO *cmop, int i, INDEX_HIST *h)
{
    CMO *top = top_of(cmop);
    auto value_at = [&](int64_t date) {
        const double v = cmo_hist_idx_val(cmop, i, h->cmih_subname, date, 0);
        return v < -1000.0 ? 0.0 : v;
    };
    h->cmih_settle_val = value_at(top->cmo_settle_date);
    if (cmop->cmo_instruct_index_fcn && cmop->cmo_new_deal_mode) {
        h->cmih_index_date_val = h->cmih_settle_val;
    } else if (top->cmo_uses_cdp && !cmop->cmo_idx_check_off) {
        const INDEX_INFO *tp = i < top->cmo_n_index_info ? &top->cmo_v_index_info[i] : nullptr;
        if (tp && tp->cmi_init_value != CMO_INDEX_INIT_UNSET) h->cmih_settle_val = tp->cmi_init_value;
        h->cmih_index_date_val = cmop->cmo_idx_ahead_mos ? value_at(cmop->cmo_index_date) : h->cmih_settle_val;
    } else {
        h->cmih_index_date_val = value_at(addmo_yyyymmdd(cmop->cmo_index_date, h->cmih_ahead_mos));
    }
}

} // namespace


void cmo_fill_cmih_vals(CMO *cmop)
{
    for (int i = 0; i < cmop->cmo_n_index_info; ++i) {
        INDEX_INFO *ip = used_index(cmop, i);
        if (!ip) continue;
        ip->cmi_first_histp = ip->cmi_subnamep;
        /* Without history read (or inherited) an index holds its fixed or
        ** initial value, else 0. */
        const double own = ip->cmi_fixed_val > 0 ? ip->cmi_fixed_val
                           : ip->cmi_init_value != CMO_INDEX_INIT_UNSET ? ip->cmi_init_value : 0.0;
        for (INDEX_HIST *h = ip->cmi_subnamep; h; h = h->cmih_next) {
            cm_calc_some_cmih_vals(cmop, i, h);
            if (cmop->cmo_idx_hist_state != 2 && !cmop->cmo_idx_hist_inherited) {
                h->cmih_settle_val = h->cmih_index_date_val = own;
                continue;
            }
            history_values(cmop, i, h);
        }
        if (!ip->cmi_needs_history) ip->cmi_settle_val = own;
        else ip->cmi_settle_val = ip->cmi_first_histp ? ip->cmi_first_histp->cmih_settle_val : kNoSettleVal;
    }
}
