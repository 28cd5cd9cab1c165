/*
** Index forecasts for the host. cmo_iset_index_forecast puts the host's
** forecast of an index into the deal: one copy per scenario slot for the
** plain index and for its forecast-resolution subnames, the current slot's
** copy in force (cmi_vectp, each subname's fcast_vectp). The copy is made
** by cmo_icopy_index_fcast: anchored to the deal's index month, its dates
** checked, floored at the catalogue FLOOR, marked for proxy use and, when
** the rates are the deal's own value, marked as placeholders.
**
** Ownership: the per-scenario vectors, their copies and the subname
** records made here belong to the deal's index records and are freed with
** them (cm_free_index_use).
*/
#include "engine/cfrun/cmoi_indexfc.h"

#include <algorithm>
#include <cstring>

#include "engine/api/qelm.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

/* Subname forecast buffers hold at least this many values. */
constexpr int kSubnameBufferValues = 1237;

NORVASYS *sysp(CMO *cmop) { return &cmop->cmo_sys; }

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

template <class T>
T *alloc_n(CMO *cmop, int64_t n)
{
    return static_cast<T *>(norvasys_sizemalloc_exact(std::max<int64_t>(n, 1) * (int64_t)sizeof(T), sysp(cmop), nullptr));
}

/* A calendar date: day within its month's length. */
bool real_date(int64_t date)
{
    if (!valid_yyyymmdd(date)) return false;
    const int y = (int)(date / 10000), m = (int)(date / 100 % 100), d = (int)(date % 100);
    return d <= norva_days_in_month(m, y);
}

/* Grows a per-scenario vector from n to new_n slots (new slots empty). */
void grow_slots(CMO *cmop, INDEX_VECT ***vpp, int32_t *np, int new_n)
{
    if (*vpp && *np >= new_n) return;
    INDEX_VECT **v = alloc_n<INDEX_VECT *>(cmop, new_n);
    memset(v, 0, sizeof(INDEX_VECT *) * (size_t)new_n);
    if (*vpp) {
        memcpy(v, *vpp, sizeof(INDEX_VECT *) * (size_t)*np);
        norvasys_free(*vpp, 0, sysp(cmop), nullptr);
    }
    *vpp = v;
    *np = new_n;
}

INDEX_VECT *slot_vect(CMO *cmop, INDEX_VECT **v, int s)
{
    if (!v[s]) v[s] = alloc_n<INDEX_VECT>(cmop, 1);
    return v[s];
}

/* The subname's forecast record, made (owned) when the index has none. */
INDEX_FCAST *subname_record(CMO *cmop, INDEX_INFO *infop, const char *name)
{
    INDEX_FCAST **linkp = &infop->cmi_fcastp;
    for (; *linkp; linkp = &(*linkp)->fcast_next)
        if (!strcmp((*linkp)->fcast_name, name)) return *linkp;
    INDEX_FCAST *fp = alloc_n<INDEX_FCAST>(cmop, 1);
    memset(fp, 0, sizeof *fp);
    snprintf(fp->fcast_name, sizeof fp->fcast_name, "%s", name);
    fp->fcast_owned = 1;
    *linkp = fp;
    return fp;
}

int scenario_slot(CMO *cmop)
{
    if (cmop->cmo_parent_cmop && !cmop->cmo_multi_scenario) return 0;
    CMO *topp = cm_thread_get_matriarch_cmop(cmop);
    if (!topp) topp = cmop;
    const QELM *qp = topp->cmo_assoc_qelmp;
    return qp ? qp->qelm_ith_scenario : 0;
}

int scenario_count(CMO *cmop)
{
    CMO *topp = cm_thread_get_matriarch_cmop(cmop);
    if (!topp) topp = cmop;
    const QELM *qp = topp->cmo_assoc_qelmp;
    return qp ? qp->qelm_n_scenarios : 0;
}

double catalogue_floor(CMO *cmop, int indexno, bool *has_row)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    *has_row = envp && envp->cmoenv_index_recs && indexno >= 0 && indexno < envp->cmoenv_index_recs_cap;
    return *has_row ? envp->cmoenv_index_recs[indexno].indexrec_floor : 0.0;
}

} // namespace

void cmo_icopy_index_fcast(CMO *cmop, int indexno, INDEX_VECT *dst, INDEX_VSTATE *statep, QELM_INDEX_FCAST *fcp)
{
    INDEX_INFO *infop = cm_deal_index_info(cmop, indexno);
    if (!infop) cm_index_errdieno(cmop, indexno);
    const int count = fcp->inf_nindex_rates;
    dst->ivect_count = count;
    dst->ivect_method = fcp->inf_index_fcast_method;
    dst->ivect_determ = (uint8_t)fcp->inf_index_determ_date_method;
    statep->ivs_pos = 0;
    statep->ivs_set = 1;
    /* Rates the engine put in from the deal's own current or default value,
    ** because the host gave none, are placeholders: an index with a proxy
    ** then takes its proxy's value, not these. */
    dst->ivect_placeholder = (uint8_t)(fcp->inf_deal_value_flag == 1 || fcp->qifc_placeholder);
    if (count == 0) {
        dst->ivect_use_proxy = 1;
        if (infop->cmi_proxy_kind == 1) dst->ivect_method = 0;
    } else {
        dst->ivect_use_proxy = (uint8_t)(fcp->inf_use_proxy != 0);
    }
    if (dst->ivect_values) norvasys_free(dst->ivect_values, 0, sysp(cmop), nullptr);
    if (dst->ivect_dates) norvasys_free(dst->ivect_dates, 0, sysp(cmop), nullptr);
    dst->ivect_values = nullptr;
    dst->ivect_dates = nullptr;
    dst->ivect_cap = 0;
    const double *rates = fcp->inf_vindex_rates;
    if (!rates) {
        dst->ivect_values = alloc_n<double>(cmop, (int64_t)count + 1);
        memset(dst->ivect_values, 0, sizeof(double) * (size_t)(count + 1));
        dst->ivect_method = 0;
        return;
    }
    switch (dst->ivect_method) {
    case 1: {
        const int64_t first = fcp->inf_vindex_dates[1];
        if (!real_date(first))
            fatal(cmop, cmopars_fmt("Index forecast: incorrect date qelm_index_fcastp->inf_vindex_dates[1]=%ld ", (long)first));
        const int m = modiff_yyyymmdd(cmop->cmo_index_date, first);
        const int k = m - 1;
        if (k < 0) {
            /* The first forecast month is not before the index month: rates[0]
            ** stands in for the months up to it. */
            const int n = count + 1 - m, lead = 1 - m;
            double *v = alloc_n<double>(cmop, n);
            for (int i = 0; i <= lead && i < n; i++) v[i] = rates[0];
            for (int i = 1; i < count && lead + i < n; i++) v[lead + i] = rates[i];
            dst->ivect_values = v;
            dst->ivect_count = n;
        } else if (count - k < 2) {
            double *v = alloc_n<double>(cmop, 2);
            v[0] = rates[0];
            v[1] = rates[count - 1];
            dst->ivect_values = v;
            dst->ivect_count = 2;
        } else {
            const int n = count - k;
            double *v = alloc_n<double>(cmop, n);
            memcpy(v, rates + k, sizeof(double) * (size_t)n);
            v[0] = rates[0];
            dst->ivect_values = v;
            dst->ivect_count = n;
        }
        break;
    }
    case 2: {
        cmop->cmo_explicit_date_fcasts = 1;
        double *v = alloc_n<double>(cmop, count);
        int64_t *d = alloc_n<int64_t>(cmop, count);
        memcpy(v, rates, sizeof(double) * (size_t)count);
        memcpy(d, fcp->inf_vindex_dates, sizeof(int64_t) * (size_t)count);
        dst->ivect_values = v;
        dst->ivect_dates = d;
        d[0] = 0;
        for (int i = 1; i < count; i++) {
            if (!real_date(d[i]))
                fatal(cmop, cmopars_fmt("Index forecast: incorrect date qelm_index_fcastp->inf_vindex_dates[%d]=%ld ", i,
                                        (long)d[i]));
            if (i > 1 && d[i] <= d[i - 1])
                fatal(cmop, cmopars_fmt("Index forecast dates should increase:  qelm_index_fcastp->inf_vindex_dates[%d]=%ld  "
                                        "qelm_index_fcastp->inf_vindex_dates[%d]=%ld",
                                        i - 1, (long)d[i - 1], i, (long)d[i]));
        }
        break;
    }
    case 0: {
        double *v = alloc_n<double>(cmop, count);
        memcpy(v, rates, sizeof(double) * (size_t)std::max(count, 0));
        dst->ivect_values = v;
        break;
    }
    default: fatal(cmop, "bad index_fcastp->inf_index_forecast_method");
    }
    bool has_row = false;
    const double floor = catalogue_floor(cmop, indexno, &has_row);
    if (!cmop->cmo_ignore_index_capflrs && has_row)
        for (int i = 0; i < dst->ivect_count; i++) dst->ivect_values[i] = std::max(dst->ivect_values[i], floor);
    infop = cm_deal_index_info(cmop, indexno);
    if (infop->cmi_referenced_late && dst->ivect_count >= 2 && !cmop->cmo_use_vindex0)
        dst->ivect_values[0] = dst->ivect_values[1];
}

void cmo_iset_index_forecast(CMO *cmop, int indexno, const char *subname, QELM_INDEX_FCAST *fcp)
{
    INDEX_INFO *infop = cm_deal_index_info(cmop, indexno);
    if (!infop) cm_index_errdieno(cmop, indexno);
    if (fcp->inf_index_fcast_method != 0) {
        if (!fcp->inf_vindex_rates || !fcp->inf_vindex_dates)
            fatal(cmop, "index_fcast_methods QELMINDEX_FCAST_EXPLICIT_DATES/QELMINDEX_FCAST_MONTHLY_ANCHORED require both "
                        "qelm_index_fcastp->inf_vindex_rates and qelm_index_fcastp->inf_vindex_dates ");
        if (fcp->inf_nindex_rates <= 1 && !(fcp->inf_nindex_rates == 0 && infop->cmi_proxy_kind == 1))
            fatal(cmop, "index_fcast_methods QELMINDEX_FCAST_EXPLICIT_DATES/QELMINDEX_FCAST_MONTHLY_ANCHORED require "
                        "qelm_index_fcastp->inf_nindex_rates > 1");
    }
    int s = scenario_slot(cmop);
    if (!infop->cmi_vscen_vectp) {
        /* The first forecast of an index goes into slot 0, whatever the scenario. */
        grow_slots(cmop, &infop->cmi_vscen_vectp, &infop->cmi_n_scen_fcasts, 1);
        s = 0;
    } else {
        if (s < 0) s = 0;
        if (s >= infop->cmi_n_scen_fcasts) {
            int n = std::max({infop->cmi_n_scen_fcasts, scenario_count(cmop), 1});
            if (s >= n) n = s + 1;
            infop->cmi_vectp = nullptr;
            grow_slots(cmop, &infop->cmi_vscen_vectp, &infop->cmi_n_scen_fcasts, n);
            for (INDEX_FCAST_SUBNAME *rp = infop->cmi_resolved_subnamep; rp; rp = rp->ifs_next) {
                INDEX_FCAST *fp = subname_record(cmop, infop, rp->ifs_name);
                grow_slots(cmop, &fp->fcast_vscen, &fp->fcast_nscen, n);
                fp->fcast_vectp = nullptr;
            }
        }
    }
    INDEX_VECT *vp = slot_vect(cmop, infop->cmi_vscen_vectp, s);
    infop->cmi_vectp = vp;
    cmo_icopy_index_fcast(cmop, indexno, vp, &infop->cmi_vstate, fcp);
    infop = cm_deal_index_info(cmop, indexno);
    infop->cmi_fcast_state = 0;
    for (INDEX_FCAST_SUBNAME *rp = infop->cmi_resolved_subnamep; rp; rp = rp->ifs_next) {
        INDEX_FCAST *fp = subname_record(cmop, infop, rp->ifs_name);
        if (!fp->fcast_vscen) grow_slots(cmop, &fp->fcast_vscen, &fp->fcast_nscen, std::max(infop->cmi_n_scen_fcasts, s + 1));
        if (!subname) {
            INDEX_VECT *sv = slot_vect(cmop, fp->fcast_vscen, s);
            fp->fcast_vectp = sv;
            /* The subname's buffer is filled by its readers; it holds the
            ** plain index's count and one more. */
            const int need = std::max(kSubnameBufferValues, infop->cmi_vectp->ivect_count + 1);
            if (sv->ivect_values && sv->ivect_cap < need) {
                norvasys_free(sv->ivect_values, 0, sysp(cmop), nullptr);
                sv->ivect_values = nullptr;
            }
            if (!sv->ivect_values) {
                sv->ivect_values = alloc_n<double>(cmop, need);
                memset(sv->ivect_values, 0, sizeof(double) * (size_t)need);
                sv->ivect_cap = need;
            }
            sv->ivect_count = infop->cmi_vectp->ivect_count;
            fp->fcast_state.ivs_pos = 0;
        } else if (!strcmp(rp->ifs_name, subname)) {
            INDEX_VECT *sv = slot_vect(cmop, fp->fcast_vscen, s);
            fp->fcast_vectp = sv;
            cmo_icopy_index_fcast(cmop, indexno, sv, &fp->fcast_state, fcp);
            infop = cm_deal_index_info(cmop, indexno);
        }
        fp->fcast_pending = 0;
    }
}

void cmo_index_prepare_scenario(CMO *cmop, int indexno)
{
    INDEX_INFO *infop = cm_deal_index_info(cmop, indexno);
    if (!infop) cm_index_errdieno(cmop, indexno);
    int n = std::max({infop->cmi_n_scen_fcasts, scenario_count(cmop), 1});
    const int s = scenario_slot(cmop);
    if (s >= n) n = s + 1;
    grow_slots(cmop, &infop->cmi_vscen_vectp, &infop->cmi_n_scen_fcasts, n);
    infop->cmi_vectp = nullptr;
    for (INDEX_FCAST_SUBNAME *rp = infop->cmi_resolved_subnamep; rp; rp = rp->ifs_next) {
        INDEX_FCAST *fp = subname_record(cmop, infop, rp->ifs_name);
        grow_slots(cmop, &fp->fcast_vscen, &fp->fcast_nscen, n);
        fp->fcast_vectp = nullptr;
    }
}
