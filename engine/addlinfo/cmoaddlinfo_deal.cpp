/*
** Additional information about the deal as a whole: its names and the
** parties its files name, its country, category and asset types, marks the
** deal readers leave in the deal record, its pool counts and display order,
** its market category, its earliest update month, its collateral
** transaction sets, the rating agencies' short names, its deal-language
** version, the months and as-of dates of its update files and archive, the
** update months a child deal needs, its update-month lag and its waterfall
** report. None of these requests changes the deal for good: the as-of
** request lifts the update-file cut-off while it reads the files' headers
** and puts it back; the short-name request loads the environment's
** rating-agency table on first use; the waterfall-report request points
** the report's nodes at the period asked for.
*/
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle_min.h"
#include "engine/clock/cmocda.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/clock/cmosettle.h"
#include "engine/collat/cmocdx.h"
#include "engine/collat/cmocollat.h"
#include "engine/lang/cmodecl.h"
#include "engine/lang/cmodefine.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorectype.h"
#include "engine/records/cmoabsi.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/rules/cmowtr.h"
#include "engine/runtime/cmoerr.h"
#include "engine/load/cmodealport.h"
#include "engine/workers/cmoisubs_addl.h"
#include "engine/runtime/cmo.h"
#include "sys/commutil_mem.h"

namespace {

enum { CAT_MBSPOOL = 3 };

/* A name list result: the deal's own texts and their count. */
int name_list(CMO *cmop, QELM_ADDL_INFO *infop, const CMO_STRLIST &list)
{
    const int n = list.strlist_n > 0 && list.strlist_v ? list.strlist_n : 0;
    char **v = static_cast<char **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VSTR, sizeof(char *) * (size_t)(n + 1)));
    for (int i = 0; i < n; i++) v[i] = list.strlist_v[i];
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VSTR, v);
    infop->retval_int = n;
    return 0;
}

/* Code 2: the deal description; an agency pool deal's is made from its name. */
int deal_description(CMO *cmop, QELM_ADDL_INFO *infop)
{
    if (cmop->cmo_category != CAT_MBSPOOL) {
        cm_addlinfo_str(cmop, infop, cmop->cmo_full_dealname);
        return 0;
    }
    const char *name = cmop->cmo_dealname;
    const char *agency = nullptr;
    if (strncmp(name, "FNM#", 4) == 0)
        agency = "Fannie Mae";
    else if (strncmp(name, "FHL#", 4) == 0)
        agency = "Freddie Mac";
    else if (strncmp(name, "GNM#", 4) == 0)
        agency = "Ginnie Mae";
    if (!agency) {
        cm_addlinfo_str(cmop, infop, name);
        return 0;
    }
    std::string text = std::string(agency) + " pool # " + (name + 4);
    const POOL_INFO *p = cmop->cmo_mpip;
    if (p && !p->pi_nextp) {
        const int months = p->pi_balloon != 0 ? p->pi_balloon : p->pi_origterm;
        char tail[64];
        snprintf(tail, sizeof tail, "  %.2f%%  %dyr", p->pi_coupon + p->pi_servfee, (months + 5) / 12);
        text += tail;
    }
    cm_addlinfo_str(cmop, infop, text.c_str());
    return 0;
}

/* Code 34: how often the readers met a system variable's name. */
int sysvar_usage(CMO *cmop, QELM_ADDL_INFO *infop, int code)
{
    const char *name = infop->inpval_str;
    if (!name)
        return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_SYSVAR_USAGE requires qelm_addl_infop->inpval_str - %d", code);
    for (int i = 0; define_system_varnames_list[i] && i < CMO_N_SYSVAR_NAMES; i++)
        if (strcmp(define_system_varnames_list[i], name) == 0) {
            infop->retval_int = cmop->cmo_sysvar_use_counts ? cmop->cmo_sysvar_use_counts[i] : 0;
            return 0;
        }
    const std::string shown = cm_addlinfo_cut(name);
    return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_SYSVAR_USAGE: unknown #sysvar - %s", shown.c_str());
}

/* Code 68: the collateral managers, the first on its own. */
int manager_collateral(CMO *cmop, QELM_ADDL_INFO *infop)
{
    const CMO_STRLIST &l = cmop->cmo_manager_collateral;
    cm_addlinfo_str(cmop, infop, l.strlist_n > 0 && l.strlist_v ? l.strlist_v[0] : nullptr);
    return name_list(cmop, infop, l);
}

/* Code 80: the deal's DEFINE TABLE records. */
int define_tables(CMO *cmop, QELM_ADDL_INFO *infop)
{
    const int n = cmop->cmo_tables ? cmop->cmo_ntables : 0;
    void **v = static_cast<void **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VPTR, sizeof(void *) * (size_t)(n + 1)));
    for (int i = 0; i < n; i++) v[i] = cmop->cmo_tables[i];
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VPTR, v);
    infop->retval_int = n;
    return 0;
}

/* Codes 98 and 105: an integer list of the deal's. */
int int_list(CMO *cmop, QELM_ADDL_INFO *infop, const int32_t *src, int n)
{
    if (!src) n = 0;
    int32_t *v = static_cast<int32_t *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VINT, sizeof(int32_t) * (size_t)(n + 1)));
    for (int i = 0; i < n; i++) v[i] = src[i];
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VINT, v);
    infop->retval_int = n;
    return 0;
}

/* Code 101: the START_COLLAT pool count and the two pool tallies. */
int pool_counts(CMO *cmop, QELM_ADDL_INFO *infop)
{
    if (cmop->cmo_pool_count > 0) infop->retval_int = (int32_t)cmop->cmo_pool_count;
    int n = 0;
    for (const POOL_INFO *p = cmop->cmo_mpip; p; p = p->pi_nextp) n++;
    int32_t *v = static_cast<int32_t *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VINT, sizeof(int32_t) * 3));
    v[0] = n;
    v[1] = cmop->cmo_npools;
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VINT, v);
    return 0;
}

/* Code 107: the class-forecast mark of the tree's deals. */
int uses_class_forecast(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop)
{
    int any = cmop->cmo_uses_class_forecast ? 1 : 0;
    QELM *top = qelmp && qelmp->qelm_topmost_qelmp ? qelmp->qelm_topmost_qelmp : qelmp;
    for (QELM *h = top; h && !any; h = h->qelm_next_qelmp)
        if (h->qelm_cmop && h->qelm_cmop->cmo_uses_class_forecast) any = 1;
    infop->retval_int = any;
    return 0;
}

/* Code 211: the market category with its description and sub-kind. */
int market_category(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (addl_info_no != 0) return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0");
    if (cm_addlinfo_fail_inputs(cmop, infop, 1 | 4 | 16)) return 1;
    const char *descr = nullptr;
    int subkind = 0;
    const char *key = cm_get_deal_market_category(cmop, &descr, &subkind, nullptr);
    cm_addlinfo_str(cmop, infop, key);
    char **vs = static_cast<char **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VSTR, sizeof(char *) * 2));
    vs[0] = const_cast<char *>(descr);
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VSTR, vs);
    infop->retval_int = 1;
    int32_t *vi = static_cast<int32_t *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VINT, sizeof(int32_t) * 2));
    vi[0] = subkind;
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VINT, vi);
    return 0;
}

/* Code 76: the transactions of one applied collateral transaction set,
** oldest first. The vector is filled from its end while the deal's list is
** walked newest first; a transaction beyond the set's count is never
** written below the vector's start. */
int transact_set(CMO *cmop, QELM_ADDL_INFO *infop, int setno)
{
    const CDX_TRANSACT_SET *sp = setno >= 1 && setno <= cmop->cmo_last_transact_set &&
                                         setno <= CMO_MAX_TRANSACT_SETS && cmop->cmo_v_transact_sets
                                     ? cmop->cmo_v_transact_sets[setno]
                                     : nullptr;
    if (!sp)
        return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_COLLAT_TRANSACT_SET: Incorrect parameter: transact_set_num(%d).",
                                setno);
    const int first = sp->cts_first_seqno, last = sp->cts_last_seqno;
    const int n = last == 0 ? 0 : std::max(0, last - first + 1);
    void **v = static_cast<void **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VPTR, sizeof(void *) * (size_t)(n + 1)));
    int k = n - 1;
    for (CDX_TRANSACT *tp = n > 0 ? cmop->cmo_transact_last : nullptr; tp && k >= 0; tp = tp->ctr_next) {
        if (tp->ctr_seqno > last) continue;
        if (tp->ctr_seqno < first) break;
        v[k--] = tp;
    }
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VPTR, v);
    infop->retval_int = n;
    return 0;
}

/* Codes 35 and 133: what the collateral data say of their detail. The
** portfolio string's keys <LOAN LEVEL> and <ASSET LEVEL> mark loan-level
** data of an update file that is not at trading accuracy. */
enum { CAT_AGENCY = 0, CAT_PRIVATE = 1, PS_LOAN_LEVEL = 3, PS_ASSET_LEVEL = 33 };
enum { DEAL_MODE_NEW = 0, DEAL_MODE_SEASONED_SCHED = 5 };

bool portfolio_is_loan_level(const CMO *cmop)
{
    for (const DEALPORTSTR *p = cmop->cmo_dealportstr; p; p = p->dps_next)
        if (p->dps_key == PS_LOAN_LEVEL || p->dps_key == PS_ASSET_LEVEL) return true;
    return false;
}

bool latest_cdu_at_trading_accuracy(const CMO *cmop) { return !(cmop->cmo_not_at_trading_accuracy_why & 2); }

/* Code 35: 1 when the collateral is loan level. The paid-down test is
** strict: a deal paid down at its current update date is still asked. */
int collat_is_loan_level(CMO *cmop, QELM_ADDL_INFO *infop)
{
    const char *fmt = "%s cannot check if loan-level for pricing collateral";
    if (cmop->cmo_deal_mode == DEAL_MODE_NEW) return cm_addlinfo_fail(cmop, infop, fmt, "Deal parsed at pricing;");
    if (!cmop->cmo_use_cdu) return cm_addlinfo_fail(cmop, infop, fmt, "Have no CDU update;");
    const int64_t pd = cmop->cmo_deal_paid_down_date;
    if (pd != 0 && pd < cmop->cmo_latest_cdu_date)
        return cm_addlinfo_fail(cmop, infop, "%s", "Cannot check after deal paid down ");
    const bool loan = cmop->cmo_category != CAT_AGENCY && cmop->cmo_category != CAT_PRIVATE &&
                      (cmop->cmo_deal_mode == 1 || cmop->cmo_deal_mode == 4) &&
                      (latest_cdu_at_trading_accuracy(cmop) || portfolio_is_loan_level(cmop));
    infop->retval_int = loan ? 1 : 0;
    return 0;
}

/* Code 133: 0 unknown, 1 loan level, 2 not loan level. The paid-down test
** is inclusive: a deal paid down at its current update date is judged by
** its collateral section. */
int collat_data_level(CMO *cmop, QELM_ADDL_INFO *infop)
{
    enum { ACCU_ASSUMED = 1, ACCU_REALFULL = 2, ACCU_UPDATED_SCHED = 6 };
    const int64_t pd = cmop->cmo_deal_paid_down_date;
    if (cmop->cmo_deal_mode == DEAL_MODE_NEW || cmop->cmo_deal_mode == DEAL_MODE_SEASONED_SCHED ||
        (pd != 0 && pd <= cmop->cmo_latest_cdu_date) || !cmop->cmo_use_cdu) {
        const int a = cmop->cmo_collat_accuracy;
        infop->retval_int = a == ACCU_REALFULL ? 1 : a >= ACCU_ASSUMED && a <= ACCU_UPDATED_SCHED ? 2 : 0;
        return 0;
    }
    if (cmop->cmo_category == CAT_AGENCY || cmop->cmo_category == CAT_PRIVATE ||
        !(cmop->cmo_deal_mode == 1 || cmop->cmo_deal_mode == 4))
        infop->retval_int = 2;
    else if (!latest_cdu_at_trading_accuracy(cmop))
        infop->retval_int = portfolio_is_loan_level(cmop) ? 1 : 2;
    else
        infop->retval_int = 1;
    return 0;
}

/* Code 126: the deal's business centre, and the centres it is made of: a
** centre defined as a union lists its components (in the order of its
** definition), any other centre itself. */
int business_center(CMO *cmop, QELM_ADDL_INFO *infop)
{
    infop->retval_int = 0;
    const char *name = cmop->cmo_deal_bdcenter;
    if (!name) return 0;
    std::vector<char *> shown;
    CMOENV *envp = cm_cmoenvp(cmop);
    const int no = envp ? cm_bdcno_from_bdcname(cmop, envp, name) : -1;
    if (no >= 0) {
        /* The environment's tables are published to the threads with release
        ** stores; they are read as the table's own readers read them. */
        auto **recs = static_cast<BDCENTER **>(std::atomic_ref<void *>(envp->cmoenv_bdcenter_p2).load(std::memory_order_acquire));
        auto **names = static_cast<char **>(std::atomic_ref<void *>(envp->cmoenv_bdcenter_p1).load(std::memory_order_acquire));
        const BDCENTER *cp = recs ? recs[no] : nullptr;
        for (int i = 0; cp && names && cp->bdcenter_v_comp_bdcenter && cp->bdcenter_v_comp_bdcenter[i]; i++)
            shown.push_back(names[cp->bdcenter_v_comp_bdcenter[i]->bdcenter_no]);
    }
    if (shown.empty()) shown.push_back(const_cast<char *>(name));
    const int n = (int)shown.size();
    char **v = static_cast<char **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VSTR, sizeof(char *) * (size_t)(n + 1)));
    for (int i = 0; i < n; i++) v[i] = shown[(size_t)i];
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VSTR, v);
    infop->retval_int = n;
    cm_addlinfo_str(cmop, infop, name);
    return 0;
}

/* Code 110: name, full name and description of each INPUT macro, in the
** order of the deal's macro list. */
int input_macros(CMO *cmop, QELM_ADDL_INFO *infop)
{
    auto is_input = [](const MACRO *m) { return m->macro_type == MACRO_INPUT && m->macro_name && m->macro_name[0]; };
    int n = 0;
    for (const MACRO *m = cmop->cmo_pars_status.cmo_pars_macros; m; m = m->macro_next)
        if (is_input(m)) n++;
    char **v = static_cast<char **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VSTR, sizeof(char *) * (size_t)(3 * n + 1)));
    int k = 0;
    for (const MACRO *m = cmop->cmo_pars_status.cmo_pars_macros; m && k < 3 * n; m = m->macro_next) {
        if (!is_input(m)) continue;
        v[k++] = m->macro_name;
        v[k++] = m->macro_full_name;
        v[k++] = m->macro_description;
    }
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VSTR, v);
    infop->retval_int = 3 * n;
    return 0;
}

/* Code 115: a rating agency's short name. */
int rating_agency_short_name(CMO *cmop, QELM_ADDL_INFO *infop, int code)
{
    const char *text = infop->inpval_str;
    if (!text)
        return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_RATING_AGENCY_SHORT_NAME requires qelm_addl_infop->inpval_str - %d",
                                code);
    cm_load_rating_agency_idl_info_TS(nullptr, cmop);
    int index = -1;
    const RATING_AGENCY *ap = cm_get_rating_agencyp_choice_TS(nullptr, cmop, text, &index, 0, nullptr, nullptr);
    if (!ap) {
        const std::string shown = cm_addlinfo_cut(text);
        return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_RATING_AGENCY_SHORT_NAME: unknown rating code - %s",
                                shown.c_str());
    }
    cm_addlinfo_str(cmop, infop, ap->ragency_shortname);
    return 0;
}


/* A list the deal's allocator made for the request, freed however the
** request ends. */
template <typename T> struct DealList {
    CMO *cmop;
    T *v = nullptr;
    ~DealList()
    {
        if (v) norvasys_free(v, 0, &cmop->cmo_sys, nullptr);
    }
};

/* Shows n entries of src (NULL when n is 0) in the block's vector of slot
** k; the count goes to retval_int. */
template <typename T> void show_copy(CMO *cmop, QELM_ADDL_INFO *infop, int k, const T *src, int n)
{
    if (!src || n < 0) n = 0;
    T *v = static_cast<T *>(cm_addlinfo_slot(cmop, k, sizeof(T) * (size_t)(n + 1)));
    if (n) memcpy(v, src, sizeof(T) * (size_t)n);
    cm_addlinfo_show(cmop, infop, k, v);
    infop->retval_int = n;
}

/* Code 33: the earliest month of the deal's update-file archive; not
** available without an archive. */
int earliest_cda_date(CMO *cmop, QELM_ADDL_INFO *infop)
{
    int64_t earliest = 0;
    if (cm_get_cda_dates(cmop, 0, nullptr, &earliest)) infop->retval_long = earliest;
    return 0;
}

/* Code 103: the update months (YYMM) the named child deal needs for the
** parent's date. */
int child_cdu_months(CMO *cmop, QELM_ADDL_INFO *infop)
{
    DealList<int32_t> months{cmop};
    const int n = cm_child_cduyymm_required(cmop, &months.v, infop->inpval_date, infop->inpval_str);
    show_copy(cmop, infop, ADDL_SLOT_VINT, months.v, n);
    return 0;
}

/* Code 104: per update file from month addl_info_no to month inpval_int
** (YYMM), its month and its as-of date. The update-file cut-off the deal
** was opened with would hide the later files: it is lifted while the
** headers are read, and put back however the reading ends. */
int cdu_asof_dates(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    /* Both ends are months of four digits (YYMM): nothing else names an
    ** update month, and the walk covers no month twice. */
    for (int yymm : {addl_info_no, infop->inpval_int})
        if (yymm < 0 || yymm > 9912 || yymm % 100 < 1 || yymm % 100 > 12)
            return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_CDU_ASOF_DATES: %d is not an update month (YYMM)", yymm);
    struct Lift {
        CMO *cmop;
        int64_t saved;
        ~Lift() { cmop->cmo_asof_cutoff_date = saved; }
    } lift{cmop, cmop->cmo_asof_cutoff_date};
    cmop->cmo_asof_cutoff_date = 0;
    DealList<int64_t> dates{cmop};
    DealList<int32_t> months{cmop};
    const int n = cm_addlinfo_cdu_asof_dates(cmop, &dates.v, &months.v, addl_info_no, infop->inpval_int);
    show_copy(cmop, infop, ADDL_SLOT_VLONG, dates.v, n);
    show_copy(cmop, infop, ADDL_SLOT_VINT, months.v, n);
    return 0;
}

/* Code 116: the deal-language version the deal asks for, else the
** library's own. */
int deal_version(CMO *cmop, QELM_ADDL_INFO *infop)
{
    const char *v = cmop->cmo_required_version[0] ? cmop->cmo_required_version : CMO_LIBRARY_LANGUAGE_VERSION;
    cm_addlinfo_str(cmop, infop, v);
    return 0;
}

/* Code 130: the waterfall report pointed at period addl_info_no, and the
** number of nodes the loading made: the host's added items add copies
** (their own kind) that are not counted. */
int waterfall_report(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    int n = 0;
    for (const WTRAP *w = cmop->cmo_wtrap_list; w; w = w->wtrap_next)
        if (w->wtrap_kind != CMO_WTRAP_KIND_ADDLX) n++;
    infop->retval_int = n;
    infop->retval_ptr = cm_point_wtr_action_list(cmop, addl_info_no);
    return 0;
}

} // namespace

int cm_addlinfo_deal_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    switch (code) {
    case QELMADDLINFO_DEAL_DESCRIPTION: return deal_description(cmop, infop);
    case QELMADDLINFO_TRUSTEE_DEAL: cm_addlinfo_str(cmop, infop, cmop->cmo_trustee_deal); return 0;
    case QELMADDLINFO_TRUSTEE_INDENTURE: cm_addlinfo_str(cmop, infop, cmop->cmo_trustee_indenture); return 0;
    case QELMADDLINFO_TRUSTEE_OWNER: cm_addlinfo_str(cmop, infop, cmop->cmo_trustee_owner); return 0;
    case QELMADDLINFO_SERVICER_SUB: cm_addlinfo_str(cmop, infop, cmop->cmo_servicer_sub); return 0;
    case QELMADDLINFO_SERVICER_MASTER: cm_addlinfo_str(cmop, infop, cmop->cmo_servicer_master); return 0;
    case QELMADDLINFO_SERVICER_SPECIAL: cm_addlinfo_str(cmop, infop, cmop->cmo_servicer_special); return 0;
    case QELMADDLINFO_LATEST_CDU_IS_PARTIAL: infop->retval_int = cmop->cmo_partial_cdu_used ? 1 : 0; return 0;
    case QELMADDLINFO_CDU_MISCVARS_2: infop->retval_dbl = cmop->cmo_misc_amt2; return 0;
    case QELMADDLINFO_COLLAT_SECTION_OVER: infop->retval_int = (cmop->cmo_collat_over_under & 1) ? 1 : 0; return 0;
    case QELMADDLINFO_GNMA_TAPE_ID: infop->retval_int = (unsigned char)cmop->cmo_gnma_tape_id; return 0;
    case QELMADDLINFO_SYSVAR_USAGE: return sysvar_usage(cmop, infop, code);
    case QELMADDLINFO_MEGA_IS_WAVG: infop->retval_int = cmop->cmo_mega_is_wavg ? 1 : 0; return 0;
    case QELMADDLINFO_PREVIOUS_SERVICER_MASTER: return name_list(cmop, infop, cmop->cmo_prev_servicer_master);
    case QELMADDLINFO_PREVIOUS_SERVICER_SPECIAL: return name_list(cmop, infop, cmop->cmo_prev_servicer_special);
    case QELMADDLINFO_PREVIOUS_TRUSTEE_DEAL: return name_list(cmop, infop, cmop->cmo_prev_trustee_deal);
    case QELMADDLINFO_MANAGER_COLLATERAL: return manager_collateral(cmop, infop);
    case QELMADDLINFO_COUNTRY_CODE:
        cm_addlinfo_str(cmop, infop, cmop->cmo_country_code ? cmop->cmo_country_code : "USA");
        return 0;
    case QELMADDLINFO_DEFINE_TABLES: return define_tables(cmop, infop);
    case QELMADDLINFO_PREVIOUS_MANAGER_COLLATERAL: return name_list(cmop, infop, cmop->cmo_prev_manager_collateral);
    case QELMADDLINFO_ASSET_TYPES: return int_list(cmop, infop, cmop->cmo_asset_types, cmop->cmo_n_asset_types);
    case QELMADDLINFO_POOL_COUNTS: return pool_counts(cmop, infop);
    case QELMADDLINFO_WAVG_POOL_COUNT:
        if (cmop->cmo_wavg_pool_count > 0) infop->retval_int = (int32_t)cmop->cmo_wavg_pool_count;
        return 0;
    case QELMADDLINFO_TRANCHE_DISPLAY_ORDER:
        return int_list(cmop, infop, cmop->cmo_v_tranches_display_order, cmop->cmo_ntranches_display_order);
    case QELMADDLINFO_USES_CLASS_FORECAST: return uses_class_forecast(qelmp, cmop, infop);
    case QELMADDLINFO_SERVFEE_PAID_BY_RULES: infop->retval_int = cmop->cmo_servfee_in_waterfall ? 1 : 0; return 0;
    case QELMADDLINFO_DEAL_CREATED_DATE:
        if (cmop->cmo_cdi_created_date) {
            infop->retval_long = cmop->cmo_cdi_created_date;
            infop->retval_int = cmop->cmo_cdi_created_before;
        }
        return 0;
    case QELMADDLINFO_HAS_EXPORT_VARS: infop->retval_int = cmop->cmo_has_export ? 1 : 0; return 0;
    case QELMADDLINFO_NOT_AT_TRADING_ACCURACY: infop->retval_int = cmop->cmo_not_at_trading_accuracy_why; return 0;
    case QELMADDLINFO_MARKET_CATEGORY: return market_category(cmop, infop, addl_info_no);
    case QELMADDLINFO_PREVIOUS_FULL_DEALNAME: return name_list(cmop, infop, cmop->cmo_prev_full_dealname);
    case QELMADDLINFO_USES_DELINQ_MONTHS: infop->retval_int = cmop->cmo_uses_delinq_history ? 1 : 0; return 0;
    case QELMADDLINFO_EARLIEST_CDU_DATE:
        infop->retval_long = cm_earliest_cdu_date(cmop, cmop->cmo_latest_cdu_date);
        return 0;
    case QELMADDLINFO_COLLAT_TRANSACT_SET: return transact_set(cmop, infop, addl_info_no);
    case QELMADDLINFO_IS_PAYRULE_CDU_DATE:
        infop->retval_int = cm_is_payrule_cdu_date(cmop, infop->inpval_date) ? 1 : 0;
        return 0;
    case QELMADDLINFO_RATING_AGENCY_SHORT_NAME: return rating_agency_short_name(cmop, infop, code);
    case QELMADDLINFO_INPUT_MACROS: return input_macros(cmop, infop);
    case QELMADDLINFO_DEAL_BUSINESS_CENTER: return business_center(cmop, infop);
    case QELMADDLINFO_COLLAT_IS_LOAN_LEVEL: return collat_is_loan_level(cmop, infop);
    case QELMADDLINFO_COLLAT_DATA_LEVEL: return collat_data_level(cmop, infop);
    case QELMADDLINFO_EARLIEST_CDA_DATE: return earliest_cda_date(cmop, infop);
    case QELMADDLINFO_CHILD_CDU_MONTHS: return child_cdu_months(cmop, infop);
    case QELMADDLINFO_CDU_ASOF_DATES: return cdu_asof_dates(cmop, infop, addl_info_no);
    case QELMADDLINFO_DEAL_VERSION: return deal_version(cmop, infop);
    case QELMADDLINFO_WATERFALL_REPORT: return waterfall_report(cmop, infop, addl_info_no);
    case QELMADDLINFO_CDU_MONTH_LAG: infop->retval_int = cmop->cmo_dealclock.dealclock_cdu_deal_offset; return 0;
    default: return -1;
    }
}
