/*
** Index forecasts from the host: qelm_set_index_forecast stores the
** handle's forecast block as the forecast of one index for the current
** scenario, qelm_index_set does the same from a plain vector of rates, and
** qelm_setup_index_vects asks the host's index callback for every index the
** deal uses before a run. dummy_index_fcn sets every index to 5.0.
**
** The handle's forecast block is the host's input area: qelm_index_set
** uses it for the duration of its call only and leaves no rates in it.
*/
#include <cstdio>
#include <cstring>

#include "engine/recording/qelmisr.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/cfrun/qelm_cashflows.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"

namespace {

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

enum { FCAST_FOR_PORTFOLIO_DM = 3 };

bool carries_rates(const QELM_INDEX_FCAST *fcp) { return fcp->inf_vindex_rates || fcp->inf_nindex_rates != 0; }

/* The subname a stored forecast is for: none when the current subname
** names no one subname. */
const char *forecast_subname(QELM *qelmp)
{
    const char *n = qelmp->qelm_index_current_subname;
    if (!strcmp(n, "MULTIPLE") || !strcmp(n, CMO_SUBNAME_NONAME)) return nullptr;
    return n;
}

void set_subname(QELM *qelmp, const char *name)
{
    snprintf(qelmp->qelm_index_current_subname, sizeof qelmp->qelm_index_current_subname, "%s", name);
}

/* The index's own value as its forecast: its fixed value, else its value
** at the settlement; none (0.0, or below -1000.0) gives its default. */
void set_current_value(QELM *qelmp, CMO *cmop, int indexno, const char *subname)
{
    const INDEX_INFO *infop = cm_deal_index_info(cmop, indexno);
    double v = infop->cmi_fixed_val > 0.0 ? infop->cmi_fixed_val : infop->cmi_settle_val;
    if (v < -1000.0 || v == 0.0) v = cm_get_default_index_val(cmop, infop, indexno, subname);
    QELM_INDEX_FCAST *fcp = qelmp->qelm_index_fcastp;
    const int saved = fcp ? fcp->inf_deal_value_flag : 0;
    if (fcp) fcp->inf_deal_value_flag = 1;
    double rates[2] = {v, 0.0};
    qelm_index_set(qelmp, indexno, 1, rates);
    if (fcp) fcp->inf_deal_value_flag = saved;
}

} // namespace

void qelm_set_index_forecast(QELM *qelmp, int index_no)
{
    qelm_blind_call(qelmp, "QELM_SET_INDEX_FORECAST", "qelm_set_index_forecast", 0, [&](CMO *cmop) {
        if (qelmp->qelm_parent_qelmp && !cmop->cmo_run_by_child_worker)
            fatal(cmop, "QELM_SET_INDEX_FORECAST/QELM_INDEX_SET: attempt to use \"rump\" qelm;  may only use topmost "
                        "deal qelm.");
        QELM_INDEX_FCAST *fcp = qelmp->qelm_index_fcastp;
        if (!fcp) fatal(cmop, "QELM_SET_INDEX_FORECAST/QELM_INDEX_SET: the handle has no index forecast block");
        if (fcp->inf_index_fcast_method == FCAST_FOR_PORTFOLIO_DM)
            fatal(cmop, "QELM_SET_INDEX_FORECAST/QELM_INDEX_SET: Index forecast method QELMINDEX_FCAST_FOR_PORTFOLIO_DM "
                        "is valid only for portfolio reporting QELM structures.");
        const bool rates = carries_rates(fcp);
        if (rates && fcp->inf_nindex_rates < 0)
            fatal(cmop, "QELM_SET_INDEX_FORECAST/QELM_INDEX_SET: length of the vector of index forecast rates "
                        "nindex_rates < 0 ");
        if (rates)
            cm_refuse_nonfinite_vect(cmop, "QELM_SET_INDEX_FORECAST/QELM_INDEX_SET", "the index rate inf_vindex_rates",
                                     fcp->inf_vindex_rates, 0, fcp->inf_nindex_rates - 1);
        if (qelmp->qelm_pmt_to_pmt_mode && qelmp->qelm_pmt_to_pmt_mode != 888 && qelmp->qelm_run_state <= 3 &&
            cm_cmoerrp(cmop)->cmoerr_errchk_level >= 0)
            fatal(cmop, "QELM_SET_INDEX_FORECAST/QELM_INDEX_SET:  Can't be called within Pmt_to_pmt mode;\nInstead, "
                        "return the index's value from your index-setting function.");
        /* A call without rates is recorded too: it gives the index its own
        ** value as its forecast, which a played callback must give again. */
        const bool record = isr_recording_on(qelmp);
        if (record) {
            isr_record_step_settings(qelmp, ISR_STEP_SET_INDEX_FORECAST, 2, nullptr);
            isr_record_call(qelmp, ISR_KIND_CALL, ISR_STEP_SET_INDEX_FORECAST, (void *)qelmp, index_no);
        }
        cmop->cmo_ignore_index_capflrs = (unsigned char)(qelmp->qelm_ignore_index_capflrs != 0);
        cmo_iset_index_forecast(cmop, index_no, rates ? forecast_subname(qelmp) : nullptr, fcp);
        if (record) isr_record_end(qelmp, ISR_KIND_END_CALL, ISR_STEP_SET_INDEX_FORECAST);
        return 0;
    });
}

void qelm_index_set(QELM *qelmp, int index_no, int n_rates, double *vrates)
{
    using Slot = void (*)(QELM *, int, int, double *);
    qelm_outsourced_call<Slot>(qelmp, "QELM_INDEX_SET", "qelm_index_set", 0, OUTSRC_QELM_INDEX_SET,
                               [&](Slot fn) {
                                   fn(qelmp, index_no, n_rates, vrates);
                                   return 0;
                               },
                               [&](CMO *cmop) {
        QELM_INDEX_FCAST *fcp = qelmp->qelm_index_fcastp;
        if (!fcp) fatal(cmop, "QELM_SET_INDEX_FORECAST/QELM_INDEX_SET: the handle has no index forecast block");
        fcp->inf_index_fcast_method = 0;
        fcp->inf_nindex_rates = n_rates;
        fcp->inf_vindex_rates = vrates;
        /* The caller's vector is never kept, whatever the store answers. */
        struct Clear {
            QELM_INDEX_FCAST *p;
            ~Clear()
            {
                p->inf_nindex_rates = 0;
                p->inf_vindex_rates = nullptr;
            }
        } clear{fcp};
        qelm_set_index_forecast(qelmp, index_no);
        return 0;
    });
}

void dummy_index_fcn(QELM *qelmp, int index_no)
{
    double v[2] = {5.0, 5.0};
    qelm_index_set(qelmp, index_no, 1, v);
}

void qelm_setup_index_vects(QELM *qelmp, void *index_fcn)
{
    CMO *cmop = qelmp->qelm_cmop;
    cmop->cmo_ignore_index_capflrs = (unsigned char)(qelmp->qelm_ignore_index_capflrs != 0);
    set_subname(qelmp, CMO_SUBNAME_NONAME);
    auto fcn = (QELM_INDEX_SET_FCN)index_fcn;
    const int n = cmop->cmo_n_index_info;
    for (int i = 0; i < n; i++) {
        INDEX_INFO *infop = cm_deal_index_info(cmop, i);
        if (!infop || !infop->cmi_used) continue;
        /* Without a callback a forecast the host set before the run stays;
        ** an index without one runs flat at its current value. */
        if (!fcn && infop->cmi_vectp) continue;
        /* The scenario's slots exist; nothing is in force before the host answers. */
        cmo_index_prepare_scenario(cmop, i);
        infop = cm_deal_index_info(cmop, i);
        int nsub = 0;
        for (INDEX_FCAST_SUBNAME *rp = infop->cmi_resolved_subnamep; rp; rp = rp->ifs_next) nsub++;
        const int visits = nsub > 0 ? nsub : 1;
        for (int k = 0; k < visits; k++) {
            infop = cm_deal_index_info(cmop, i);
            INDEX_FCAST_SUBNAME *rp = infop->cmi_resolved_subnamep;
            for (int j = 0; rp && j < k; j++) rp = rp->ifs_next;
            set_subname(qelmp, rp ? rp->ifs_name : "MULTIPLE");
            if (!fcn) {
                set_current_value(qelmp, cmop, i, rp ? rp->ifs_name : nullptr);
                continue;
            }
            const bool recording = isr_recording_on(qelmp);
            if (recording) {
                isr_record_call(qelmp, ISR_KIND_CALLBACK, ISR_STEP_CALLBACK_INDEX_FCN, (void *)qelmp, i);
                isr_record_vect(qelmp, 5, nullptr, ISR_STEP_CALLBACK_INDEX_FCN, 2, ISR_VECT_INT, nullptr, &i, nullptr,
                                1, nullptr);
                isr_record_step_settings(qelmp, ISR_STEP_CALLBACK_INDEX_FCN, 4, nullptr);
            }
            /* What the host sets in its callback is its own forecast, not a
            ** stand-in, unless it marks it as the deal's value itself. */
            if (qelmp->qelm_index_fcastp) qelmp->qelm_index_fcastp->inf_deal_value_flag = 0;
            {
                CmoCallbackFrame frame(cmop);
                fcn(qelmp, i);
                frame.done(); /* re-raises an error the host flagged (99) */
            }
            if (recording) {
                isr_record_step_settings(qelmp, ISR_STEP_CALLBACK_INDEX_FCN, 2, nullptr);
                isr_record_end(qelmp, ISR_KIND_END_CALLBACK, ISR_STEP_CALLBACK_INDEX_FCN);
            }
            infop = cm_deal_index_info(cmop, i);
            if (!infop->cmi_vectp && cm_cmoerrp(cmop)->cmoerr_errchk_level >= 0)
                fatal(cmop, "QELM_INDEX_SET should be called from your index-setting function.");
        }
    }
}
