/*
** A derived scenario: scenario k of the deal's result store built, without
** running the deal, as the fraction-weighted blend of scenarios already run,
** so that statistics and queries can be asked of it as of a run scenario.
**
** Every stored field of a tranche-period record is the weighted sum of the
** components' fields, with the balance-weighted fields finished over the
** combined previous balances. Of the summary kept with a scenario, the
** counts and the tranches' last periods (final, principal and interest)
** take the largest value, the first
** periods the smallest, flags the union of their bits, the surplus the
** weighted sum. The summary is written into the new store last, after the
** deal has gone back to its current scenario (switching scenarios saves the
** deal's own settings into the store it leaves).
*/
#include "engine/api/qelm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/results/qelm_stats.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

constexpr const char *kEntry = "QELM_CREATE_DERIVED_ITH_SCENARIO";
constexpr signed char kSingleTranche = DSKIO_SINGLE_TRANCHE; /* 254 as a byte */
constexpr signed char kAllTranches = DSKIO_MEMSTORE;         /* 255 as a byte */

[[noreturn]] void refuse(CMO *cmop, const char *fmt, int a = 0, int b = 0)
{
    char msg[400];
    char text[360];
    snprintf(text, sizeof text, fmt, a, b);
    snprintf(msg, sizeof msg, "%s: %s", kEntry, text);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

SCEN_DSKIO *store(CMO *cmop, int i)
{
    if (!cmop->cmo_v_scen_dskiop || i < 0 || i >= cmop->cmo_v_scen_dskio_cap) return nullptr;
    SCEN_DSKIO *sp = cmop->cmo_v_scen_dskiop[i];
    return sp && sp->sdsk_fmtp ? sp : nullptr;
}

/* What the blend keeps of the components' summaries. */
struct Summary {
    int last_period_to_run = 0, last_coup = 0, ntranches = 0, optredeem_per = 0;
    int64_t terminate_date = 0;
    unsigned char optredeem_flags = 0;
    std::vector<int> vects[8]; /* final, first, work 0 .. 5 */
    std::vector<int> last_prin, last_int; /* each tranche's last principal and interest periods */
    std::vector<double> surplus;
    std::vector<unsigned char> groups;
};

int *vect_of(SCEN_DSKIO *sp, int v)
{
    if (v == 0) return sp->sdsk_tr_final_period;
    if (v == 1) return sp->sdsk_tr_first_period;
    return sp->sdsk_tr_workv[v - 2];
}

void merge(CMO *cmop, Summary &s, SCEN_DSKIO *cp, double f, bool first)
{
    s.last_period_to_run = first ? cp->sdsk_last_period_to_run : std::max(s.last_period_to_run, cp->sdsk_last_period_to_run);
    s.last_coup = first ? cp->sdsk_last_coup : std::max(s.last_coup, cp->sdsk_last_coup);
    s.ntranches = first ? cp->sdsk_ntranches : std::max(s.ntranches, cp->sdsk_ntranches);
    s.optredeem_per = first ? cp->sdsk_optredeem_per : std::max(s.optredeem_per, cp->sdsk_optredeem_per);
    s.terminate_date = first ? cp->sdsk_terminate_date : std::max(s.terminate_date, cp->sdsk_terminate_date);
    s.optredeem_flags |= cp->sdsk_optredeem_flags;
    /* The second and the sixth vector (the first periods and the fourth
    ** work vector) take the smallest value, the others the largest. */
    for (int v = 0; v < 8; v++) {
        const int *src = vect_of(cp, v);
        std::vector<int> &dst = s.vects[v];
        if (!src) continue;
        for (int t = 0; t < (int)dst.size() && t < cp->sdsk_ntr_entries; t++) {
            if (first) dst[(size_t)t] = src[t];
            else if (v == 1 || v == 5) dst[(size_t)t] = std::min(dst[(size_t)t], src[t]);
            else dst[(size_t)t] = std::max(dst[(size_t)t], src[t]);
        }
    }
    /* The blend pays a tranche until the last of its components does. */
    auto latest = [&](std::vector<int> &dst, const int *src) {
        for (int t = 0; src && t < (int)dst.size() && t < cp->sdsk_ntr_entries; t++)
            dst[(size_t)t] = first ? src[t] : std::max(dst[(size_t)t], src[t]);
    };
    latest(s.last_prin, cp->sdsk_tr_last_prin_period);
    latest(s.last_int, cp->sdsk_tr_last_int_period);
    if (cp->sdsk_surplus)
        for (int t = 0; t < (int)s.surplus.size() && t < cp->sdsk_surplus_n; t++) s.surplus[(size_t)t] += f * cp->sdsk_surplus[t];
    if (cp->sdsk_group_marks)
        for (int g = 0; g <= cmop->cmo_max_groupno && g < (int)s.groups.size() && g <= cp->sdsk_ngroup_marks; g++)
            if (cmop->cmo_vgroupp && cmop->cmo_vgroupp[g]) s.groups[(size_t)g] |= cp->sdsk_group_marks[g];
}

void put(CMO *cmop, SCEN_DSKIO *sp, const Summary &s)
{
    sp->sdsk_last_period_to_run = s.last_period_to_run;
    sp->sdsk_last_coup = s.last_coup;
    sp->sdsk_ntranches = s.ntranches;
    sp->sdsk_optredeem_per = s.optredeem_per;
    sp->sdsk_terminate_date = s.terminate_date;
    sp->sdsk_optredeem_flags = s.optredeem_flags;
    for (int v = 0; v < 8; v++)
        if (int *dst = vect_of(sp, v))
            for (int t = 0; t < sp->sdsk_ntr_entries && t < (int)s.vects[v].size(); t++) dst[t] = s.vects[v][(size_t)t];
    for (int t = 0; t < sp->sdsk_ntr_entries && t < (int)s.last_prin.size(); t++) {
        if (sp->sdsk_tr_last_prin_period) sp->sdsk_tr_last_prin_period[t] = s.last_prin[(size_t)t];
        if (sp->sdsk_tr_last_int_period) sp->sdsk_tr_last_int_period[t] = s.last_int[(size_t)t];
    }
    if (sp->sdsk_surplus)
        for (int t = 0; t < sp->sdsk_surplus_n && t < (int)s.surplus.size(); t++) sp->sdsk_surplus[t] = s.surplus[(size_t)t];
    if (sp->sdsk_group_marks)
        for (int g = 0; g <= sp->sdsk_ngroup_marks && g < (int)s.groups.size(); g++) sp->sdsk_group_marks[g] = s.groups[(size_t)g];
    cm_save_scenario_force_daycount_businessday(cmop, sp);
}

/* Weighting kind of a tranche's fields: 1 for the notional-type kinds. */
int weighting(const TRANCHE *trp) { return trp->t_kind == 4 || trp->t_kind == 14 || trp->t_kind > 99 ? 1 : 0; }

void blend_tranche(CMO *cmop, TRANCHE *trp, int k, const QELMDSP *dspp, SCEN_DSKIO *newp, int p0, int plast)
{
    const int n = dspp->qelmdsp_n_comp_scenarios;
    const int t = trp->t_trancheno;
    const int kind = weighting(trp);
    std::vector<double> prev_bal((size_t)n, 0.0), prev_notional((size_t)n, 0.0);
    double cbal = 0.0, cnotional = 0.0;
    double acc[DSKIOT_NFIELDS];
    for (int p = p0; p <= plast; p++) {
        std::fill(acc, acc + DSKIOT_NFIELDS, 0.0);
        for (int i = 0; i < n; i++) {
            const double f = dspp->qelmdsp_v_comp_scenario_frac[i];
            cmoi_ith_scenario(cmop, dspp->qelmdsp_v_comp_ith_scenario[i], nullptr);
            cm_read_tranche_extended(cmop, t, p, 1, f);
            const double *rec = cmop->cmo_dskiot;
            if (p == p0) {
                prev_bal[(size_t)i] = rec[3];
                prev_notional[(size_t)i] = rec[11];
            }
            for (int fld = 0; fld < DSKIOT_NFIELDS; fld++)
                if (newp->sdsk_stored[fld])
                    cmo_accum_comp_dskiofld(cmop, kind, fld, acc, rec, prev_bal[(size_t)i], prev_notional[(size_t)i]);
            prev_bal[(size_t)i] = rec[3];
            prev_notional[(size_t)i] = rec[11];
        }
        if (p == p0) {
            cbal = acc[3];
            cnotional = acc[11];
        }
        cmo_waccum_dskioflds(cmop, kind, acc, cbal, cnotional);
        cbal = acc[3];
        cnotional = acc[11];
        cmoi_ith_scenario(cmop, k, nullptr);
        memcpy(cmop->cmo_dskiot, acc, sizeof acc);
        cm_set_dskiofld_cf_attrib(cmop, trp, cmop->cmo_dskiot, p);
        cm_write_tranche(cmop, t, p);
    }
}

void derive(CMO *cmop, int k, const QELMDSP *dspp)
{
    /* 1: the scenario number. Only top deals keep their own scenario
    ** results here: child deals are refused above 9999. */
    if (k < 1) refuse(cmop, "ith_scenario must be > 0");
    if (k > 9999) {
        if (!cmop->cmo_parent_cmop) refuse(cmop, "ith_scenario %d is too large", k);
        char msg[600];
        const char *name = cmop->cmo_dealname ? cmop->cmo_dealname : "";
        snprintf(msg, sizeof msg,
                 "%s: allowed for child deal %.200s only when run with ALTU_ALLOW_CHILD_SCEN_CF for parent deal with "
                 "DEFINE DEAL_DATA_FROM_CHILD \"%.200s\" ",
                 kEntry, name, name);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        cm_dead_errdie(msg);
    }
    /* 2. */
    if (!dspp || !dspp->qelmdsp_v_comp_ith_scenario) refuse(cmop, "null qelmdsp_v_comp_ith_scenario");
    if (!dspp->qelmdsp_v_comp_scenario_frac) refuse(cmop, "null qelmdsp_v_comp_scenario_frac");
    /* 3. */
    const int current = cmop->cmo_dskio_ith_scenario;
    cm_save_restore_cmo_scenario_info(cmop, current, 1);
    /* 4. */
    const int n = dspp->qelmdsp_n_comp_scenarios;
    double sum = 0.0;
    int ntr = 0, nper = 0, mode = 0, tranche = 0;
    for (int i = 0; i < n; i++) {
        const int c = dspp->qelmdsp_v_comp_ith_scenario[i];
        const double f = dspp->qelmdsp_v_comp_scenario_frac[i];
        if (c < 0) refuse(cmop, "component scenario number must be >= 0");
        if (c == k) refuse(cmop, "component scenario number (%d) may not be the same as one of the scenarios making it up", k);
        if (!(f > 0.0)) refuse(cmop, "all qelmdsp_v_comp_scenario_frac[] must be > 0.");
        sum += f;
        SCEN_DSKIO *cp = store(cmop, c);
        if (!cp) refuse(cmop, "component scenario %d not run/created", c);
        ntr = std::max(ntr, cp->sdsk_fmtp->dfmt_ntranches);
        nper = std::max(nper, cp->sdsk_fmtp->dfmt_last_period);
        if (i == 0) {
            mode = cp->sdsk_mode;
            tranche = cp->sdsk_single_tranche;
        }
        if (cp->sdsk_mode == kSingleTranche) {
            if (mode != kSingleTranche) refuse(cmop, "component scenarios can't have mixed single-tr/all-tr mode");
            if (cp->sdsk_single_tranche != tranche)
                refuse(cmop, "component scenario %d not run/created for tranche %d", c, tranche);
        } else if (cp->sdsk_mode == kAllTranches) {
            if (mode != kAllTranches) refuse(cmop, "component scenarios can't have mixed single-tr/all-tr mode");
        } else {
            refuse(cmop, "component scenario %d not run/created", c);
        }
    }
    /* 5. */
    if (n < 1 || std::fabs(sum - 1.0) > 1e-8) refuse(cmop, "sum of component scenario frac must be 1.");
    /* 6: the new store. */
    cm_extend_v_scen_dskiop(cmop, k + 1);
    cm_free_scen_dskio(cmop, k, 0);
    auto *newp = static_cast<SCEN_DSKIO *>(norvasys_sizemalloc_exact(sizeof(SCEN_DSKIO), &cmop->cmo_sys, nullptr));
    memset(newp, 0, sizeof *newp);
    cmop->cmo_v_scen_dskiop[k] = newp; /* the deal's from here, also on a raise */
    newp->sdsk_mode = (signed char)mode;
    newp->sdsk_single_tranche = tranche;
    cm_setup_dskiofmt_list(cmop, newp, ntr, nper);
    cm_alloc_scen_tranche_vects(cmop, newp, cmop->cmo_ntranches + 1);
    /* 7: the summaries. */
    Summary s;
    for (auto &v : s.vects) v.assign((size_t)newp->sdsk_ntr_entries, 0);
    s.last_prin.assign((size_t)newp->sdsk_ntr_entries, 0);
    s.last_int.assign((size_t)newp->sdsk_ntr_entries, 0);
    s.surplus.assign((size_t)(newp->sdsk_surplus ? newp->sdsk_surplus_n : 0), 0.0);
    s.groups.assign((size_t)(newp->sdsk_group_marks ? newp->sdsk_ngroup_marks + 1 : 0), 0);
    for (int i = 0; i < n; i++)
        merge(cmop, s, store(cmop, dspp->qelmdsp_v_comp_ith_scenario[i]), dspp->qelmdsp_v_comp_scenario_frac[i], i == 0);
    /* 8: the tranche-period records. */
    const int hist = cmop->cmo_n_hist_pers > 0 ? cmop->cmo_n_hist_pers : 0;
    const int p0 = std::max(0, cmop->cmo_output_offset_period - hist);
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        if (mode == kSingleTranche && trp->t_trancheno != tranche) continue;
        blend_tranche(cmop, trp, k, dspp, newp, p0, newp->sdsk_fmtp->dfmt_last_period);
    }
    /* 9. */
    cmoi_ith_scenario(cmop, current, nullptr);
    put(cmop, newp, s);
}

} // namespace

int qelm_create_derived_ith_scenario(QELM *qelmp, int ith_scenario, const QELMDSP *dspp)
{
    return qelm_blind_call(qelmp, kEntry, "qelm_create_derived_ith_scenario", 1, [&](CMO *cmop) {
        derive(cmop, ith_scenario, dspp);
        return 0;
    });
}
