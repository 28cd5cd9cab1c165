/*
** The index history of an update file: an INTERNAL_IDX_INFO section with,
** for every index and subname the deal uses, the values back from the
** update month, enough of them for the deal's look-backs in the following
** months. The pools' look-back indexes are marked used first; the window
** grows with the base history, the clock's lag, the hook's subsequent
** months, the calculator blocks' lags and resets and the least history
** months. The deal's look-up period and index date stand at the update
** month while the values are read and are put back however the section
** ends.
*/
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/calc/cmbs.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_str.h"
#include "sys/compdate.h"

namespace {

bool valid_index(const CMO *cmop, int k) { return k >= 0 && k < cmop->cmo_n_index_info; }

/* Marks index k used under the subname; the entry's look-back starts from
** its current value. */
INDEX_INFO *mark_used(CMO *cmop, int k, const char *subname)
{
    INDEX_INFO *ip = cm_set_index_used2(cmop, k, subname, nullptr, INDEX_USE_LOAN, 0, nullptr);
    if (ip) ip->cmi_start_value = ip->cmi_cur_value;
    return ip;
}

/* The look-back indexes of the pools' servicing records and first ARM
** terms, marked used so that their histories are written; the least
** history months and the indexes' months per step grow with the pools'
** reset frequencies. */
void mark_lookbacks(CMO *cmop)
{
    if (cmop->cmo_accept_extended_index_list) cm_fill_deal_extended_index_info(cmop);
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        CMO_PISERV_INFO *sp = pip->pi_servp;
        int r = 12;
        if (sp) {
            for (int t = 0; t < 2; t++) {
                const int n = std::min(sp->cmpiserv_n_lookback_idx[t], 7);
                for (int i = 0; i < n; i++) {
                    const int k = sp->cmpiserv_lookback_idx[t][i][0];
                    if (!valid_index(cmop, k)) continue;
                    mark_used(cmop, k, str_printf("LOOKBK%2.2d", sp->cmpiserv_lookback_idx[t][i][1]).c_str());
                }
            }
            if (sp->cmpiserv_reset_freq_mos > 0) r = sp->cmpiserv_reset_freq_mos;
            if (strstr(sp->cmpiserv_index_text, "INDEX") && 12 / r >= 2)
                cmop->cmo_min_idx_hist_mos = std::max(cmop->cmo_min_idx_hist_mos, 12 / r);
        }
        PI_ARM *a = pip->pi_armp;
        if (!a || !valid_index(cmop, a->arm_indexno)) continue;
        if (!a->arm_index_subname[0] || strcmp(a->arm_index_subname, CMO_SUBNAME_NONAME) == 0)
            snprintf(a->arm_index_subname, sizeof a->arm_index_subname, "LOOKBK%2.2d", a->arm_lookback);
        INDEX_INFO *ip = mark_used(cmop, a->arm_indexno, a->arm_index_subname);
        const int steps = 12 / r + (a->arm_lookback - 1) / 30;
        if (ip && steps > 1 && steps > ip->cmi_months_per_step) ip->cmi_months_per_step = steps;
    }
}

/* The months of history every index needs: the window N of the update
** month d1 (pay date d2) and e subsequent months. */
int history_window(CMO *cmop, int64_t d1, int64_t d2, int e)
{
    int n = cmop->cmo_base_hist_len + 1;
    if (cmop->cmo_coll_paydd > cmop->cmo_deal_paydd) n++;
    if (d1 < d2) n += modiff_yyyymmdd(d2, d1);
    int longest = 0, extra = 0;
    for (int i = 0; i < cmop->cmo_n_calc_pool_mbps && cmop->cmo_v_calc_pool_mbps; i++) {
        const MB *mb = cmop->cmo_v_calc_pool_mbps[i];
        if (!mb || !(mb->mb_idx_driven || cmop->cmo_idxhist_all_calc_pools)) continue;
        n = std::max({n, mb->mb_idx_lag[0] + 1, mb->mb_idx_lag[1] + 1});
        const bool reset_passed = mb->mb_next_reset_date > 0 && modiff_yyyymmdd(d2, mb->mb_next_reset_date) > 0;
        if (!reset_passed && mb->mb_reset_base_date > 0) n = std::max(n, modiff_yyyymmdd(d1, mb->mb_reset_base_date) + 1);
        const int days = mb->mb_reset_period_days;
        if (days > 30 && days / 30 > longest) longest = days / 30;
        else if (days >= mb->mb_reset_period_min) extra = 1;
    }
    n += longest + extra + e;
    if (cmop->cmo_min_idx_hist_mos > 0) n = std::max(n, cmop->cmo_min_idx_hist_mos);
    return n;
}

bool writes_history(const INDEX_INFO *ip) { return ip->cmi_used && ip->cmi_value_mark != CMI_NO_HISTORY_TO_WRITE; }

/* The count of values written for every index: the window, longer by the
** months per step of an index whose values stand for several months. */
int value_count(CMO *cmop, int n)
{
    int k = 0;
    for (int i = 0; i < cmop->cmo_n_index_info; i++) {
        const INDEX_INFO *ip = &cmop->cmo_v_index_info[i];
        if (!writes_history(ip)) continue;
        k = std::max(k, ip->cmi_months_per_step <= 1 ? n : n + ip->cmi_months_per_step - 1);
    }
    return k;
}

std::string index_name(CMO *cmop, int k)
{
    const INDEX_INFO *ip = &cmop->cmo_v_index_info[k];
    if (ip->cmi_name) return ip->cmi_name;
    CMOENV *envp = cm_cmoenvp(cmop);
    if (envp && envp->cmoenv_index_names && k < envp->cmoenv_index_names_cap && envp->cmoenv_index_names[k])
        return envp->cmoenv_index_names[k];
    return "";
}

int64_t history_start(CMO *cmop, int k)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp || !envp->cmoenv_index_recs || k >= envp->cmoenv_index_recs_cap) return 0;
    return envp->cmoenv_index_recs[k].indexrec_start_date;
}

/* Whether the subname's history goes into the file. */
bool subname_written(WCDU_STATE *ws, int k, const std::string &name, const INDEX_HIST *hp, int64_t d1)
{
    CMO *cmop = ws->ws_cmop;
    if (!cm_index_hist_active(hp)) return false;
    int filled = 0;
    wcdu_hook(ws, "SVR_SUBNAMES_FILLED:", &filled);
    if (cmop->cmo_cdu_data_mode) return !(filled && name.compare(0, 3, "SVR") == 0 && hp->cmih_source != 2);
    const int64_t start = history_start(cmop, k);
    const int64_t data_date = cmop->cmo_data_date > 0 ? cmop->cmo_data_date : d1;
    return start != 0 && start <= data_date;
}

/* One value of a history line. */
std::string value_text(CMO *cmop, int k, const std::string &name, const INDEX_HIST *hp, double v)
{
    std::string t;
    if (v < -1000.0) {
        if ((k >= 22 && k <= 25) || (k > 25 && name[0] == '_'))
            t = str_printf(" %.5f", cm_get_default_index_val(cmop, &cmop->cmo_v_index_info[k], k, hp->cmih_subname));
        else
            return " NA";
    } else if (v >= 0.0) {
        t = str_printf(" %.5f", v);
    } else {
        t = str_printf(" {#VERCOMP}{3.3h1}{%.5f}{1e-8}", v);
    }
    return t == " 0.00000" ? " 1e-8" : t;
}

} // namespace

bool wcdu_keeps_index_history(const CMO *cmop)
{
    return cmop->cmo_use_internal_idx_info != 0 || cmop->cmo_idx_from_cdu || cmop->cmo_internal_idx_hist;
}

void wcdu_index_history(WCDU_STATE *ws)
{
    CMO *cmop = ws->ws_cmop;
    QELM *qelmp = ws->ws_qelmp;
    if (!wcdu_keeps_index_history(cmop)) return;
    mark_lookbacks(cmop);
    wcdu_hook(ws, "IDXSET:", qelmp);
    int e = 0;
    wcdu_hook(ws, "IDX_SUBSEQUENT_MONTHS:", &e);
    const int64_t d1 = addmo_yyyymmdd(ws->ws_update_date / 100 * 100 + 1, e);
    const int64_t d2 = qelm_date_convert(qelmp, QELMDATE_CDUDATE_TO_DEALPAYDATE, (long)d1, nullptr, nullptr);
    const int mm = (int)(d2 / 100 % 100), yyyy = (int)(d2 / 10000);
    const int count = value_count(cmop, history_window(cmop, d1, d2, e));

    CmoKeep<int32_t> keep_per(cmop->cmo_idx_lookup_curper);
    CmoKeep<int64_t> keep_asof(cmop->cmo_idx_need_date);
    cmop->cmo_idx_lookup_curper = CMO_INDEX_NONE;
    cmop->cmo_idx_need_date = d2;
    bool started = false;
    for (int k = 0; k < cmop->cmo_n_index_info; k++) {
        if (!writes_history(&cmop->cmo_v_index_info[k])) continue;
        const std::string name = index_name(cmop, k);
        for (INDEX_HIST *hp = cmop->cmo_v_index_info[k].cmi_subnamep; hp; hp = hp->cmih_next) {
            if (!subname_written(ws, k, name, hp, d1)) continue;
            if (!started) wcdu_puts(ws, " INTERNAL_IDX_INFO\n");
            started = true;
            std::string line =
                str_printf("    %s(\"%s\") ASOF %2.2d/%4.4d [%d]", name.c_str(), hp->cmih_subname, mm, yyyy, count);
            for (int j = 0; j < count; j++)
                line += value_text(cmop, k, name, hp, cm_get_index_val2(cmop, k, hp->cmih_subname, nullptr, nullptr, j));
            line += "\n";
            wcdu_puts(ws, line.c_str());
        }
    }
    wcdu_puts(ws, "!\n");
}
