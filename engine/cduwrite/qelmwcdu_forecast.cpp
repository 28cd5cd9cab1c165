/*
** Forecast update files: qelm_forecast_cdu runs the open deal forward
** under the handle's cash-flow assumptions, stops the run at the period of
** a later month, sets the handle and every pool to the state of that month,
** writes the month's update file and puts the handle and the pools back.
** The results of the forward run stay in the handle, as after any run.
**
** The save record (FCDU_RESTORE_INFO, with one FCDU_POOL_RESTORE per pool)
** comes from the deal's allocator and is freed by free_restore_info. Each
** pool field the write changes is marked when saved, and exactly the marked
** fields are put back, also when the write fails part way.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/api/qelm_wrapper.h"
#include "engine/calc/cmbs.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/loanstep/cmombs_rmtg.h"
#include "engine/runtime/cmoerr.h"
#include "engine/workers/cmoisubs_split.h"
#include "sys/commutil_mem.h"

namespace {

const char kNotLater[] = "CDU date forecasted must be later than existing CDU date";

bool live(const POOL_INFO *pip) { return pip->pi_factors[0] > 1e-10; }

/* Step 6 for one pool: the pool as it stands at the forecast month. */
void set_pool(CMO *cmop, POOL_INFO *pip, FCDU_POOL_RESTORE *rp, int months_ahead)
{
    CMO_PISERV_INFO *sp = pip->pi_servp;
    const MB_WORK *wp = pip->pi_mb_workp;
    PI_ARM *ap = pip->pi_armp;
    LOANATTR *lp = pip->pi_loanattrp;
    if (sp && wp) {
        rp->fcdupr_surv_scale = sp->cmpiserv_init_surv_scale;
        rp->fcdupr_marks |= FCDUPR_SURV_SCALE;
        sp->cmpiserv_init_surv_scale = wp->w_bal_mult;
    }
    if (pip->pi_curpmt > 0.0 && live(pip) && wp) {
        rp->fcdupr_curpmt = pip->pi_curpmt;
        rp->fcdupr_marks |= FCDUPR_CURPMT;
        pip->pi_curpmt = wp->w_sched_pmt * wp->w_pay_scale;
        if (sp && sp->cmpiserv_init_surv_scale > 0.0 && sp->cmpiserv_init_surv_scale != 1.0)
            pip->pi_curpmt /= sp->cmpiserv_init_surv_scale;
    }
    rp->fcdupr_net_coupon = pip->pi_coupon;
    rp->fcdupr_marks |= FCDUPR_NET_COUPON;
    if (wp && ap && live(pip)) {
        pip->pi_coupon = wp->w_grossrate - wp->w_servrate;
        if (ap->arm_teaser != 0 && ap->arm_nmos_till_reset - months_ahead <= 0) {
            rp->fcdupr_teaser = ap->arm_teaser;
            rp->fcdupr_marks |= FCDUPR_TEASER;
            ap->arm_teaser = 0;
        }
    }
    const RML_RUN *rml = wp && wp->w_wadp ? wp->w_wadp->wad_rmlp : nullptr;
    if (sp && sp->cmpiserv_rmlp && rml) {
        /* The line of credit, claim amount and limit as the run projected
        ** them to the month, before the survival scale the line applies. */
        PI_RML *r = sp->cmpiserv_rmlp;
        const double d = sp->cmpiserv_init_surv_scale > 0.0 && sp->cmpiserv_init_surv_scale != 1.0
                             ? sp->cmpiserv_init_surv_scale
                             : 1.0;
        rp->fcdupr_rml_avail_loc = r->rml_avail_loc;
        rp->fcdupr_rml_max_claim = r->rml_max_claim;
        rp->fcdupr_rml_principal_limit = r->rml_principal_limit;
        rp->fcdupr_marks |= FCDUPR_RML;
        r->rml_avail_loc = rml->rml_available_loc_amt / d;
        r->rml_max_claim = rml->rml_max_claim_amt / d;
        r->rml_principal_limit = rml->rml_principal_limit_amt / d;
    }
    cm_conv_pip_for_write_cdu(cmop, pip, 1);
    rp->fcdupr_marks |= FCDUPR_CONVERTED;
    if (lp && lp->loanattr_properties) {
        double sum = 0.0;
        for (CMO_PROPERTY *pp = lp->loanattr_properties; pp; pp = pp->prop_nextp) {
            if (pp->prop_curbal < 0.0) pp->prop_curbal = pp->prop_bal;
            sum += pp->prop_curbal;
        }
        if (sum > 0.0 && fabs(pip->pi_curbal - sum) > 0.01) {
            const double scale = std::max(0.001, pip->pi_curbal) / sum;
            rp->fcdupr_prop_scale = scale;
            rp->fcdupr_marks |= FCDUPR_PROP_SCALE;
            for (CMO_PROPERTY *pp = lp->loanattr_properties; pp; pp = pp->prop_nextp) pp->prop_curbal *= scale;
        }
    }
    if (sp && wp && sp->cmpiserv_forbear_total > 0.0) {
        rp->fcdupr_forbear = sp->cmpiserv_forbear_total;
        rp->fcdupr_marks |= FCDUPR_FORBEAR;
        sp->cmpiserv_forbear_total = wp->w_forb_bal;
    }
}

/* Step 8 for one pool: every field marked in step 6 put back. */
void restore_pool(CMO *cmop, POOL_INFO *pip, const FCDU_POOL_RESTORE *rp)
{
    CMO_PISERV_INFO *sp = pip->pi_servp;
    const unsigned m = rp->fcdupr_marks;
    if ((m & FCDUPR_SURV_SCALE) && sp) sp->cmpiserv_init_surv_scale = rp->fcdupr_surv_scale;
    if (m & FCDUPR_CONVERTED) cm_conv_pip_for_write_cdu(cmop, pip, 0);
    if (m & FCDUPR_NET_COUPON) pip->pi_coupon = rp->fcdupr_net_coupon;
    if (m & FCDUPR_CURPMT) pip->pi_curpmt = rp->fcdupr_curpmt;
    if ((m & FCDUPR_TEASER) && pip->pi_armp) pip->pi_armp->arm_teaser = (int32_t)rp->fcdupr_teaser;
    if ((m & FCDUPR_PROP_SCALE) && pip->pi_loanattrp)
        for (CMO_PROPERTY *pp = pip->pi_loanattrp->loanattr_properties; pp; pp = pp->prop_nextp)
            pp->prop_curbal /= rp->fcdupr_prop_scale;
    if ((m & FCDUPR_RML) && sp && sp->cmpiserv_rmlp) {
        /* An amount not given before (-999) keeps the projected one. */
        PI_RML *r = sp->cmpiserv_rmlp;
        if (rp->fcdupr_rml_avail_loc > 0.0) r->rml_avail_loc = rp->fcdupr_rml_avail_loc;
        if (rp->fcdupr_rml_max_claim > 0.0) r->rml_max_claim = rp->fcdupr_rml_max_claim;
        if (rp->fcdupr_rml_principal_limit > 0.0) r->rml_principal_limit = rp->fcdupr_rml_principal_limit;
    }
    if ((m & FCDUPR_FORBEAR) && sp) sp->cmpiserv_forbear_total = rp->fcdupr_forbear;
}

/* The save record, freed with its pool array however the call ends; the
** pools changed are put back first. */
struct Saved {
    explicit Saved(QELM *q) : qelmp(q) {}
    Saved(const Saved &) = delete;
    Saved &operator=(const Saved &) = delete;
    QELM *qelmp;
    FCDU_RESTORE_INFO *infop = nullptr;
    std::vector<POOL_INFO *> pools;
    bool deal_fields_saved = false;
    ~Saved() { finish(); }
    void finish()
    {
        if (!infop) return;
        CMO *cmop = qelmp->qelm_cmop;
        if (infop->fcdu_pools)
            for (size_t i = 0; i < pools.size(); i++) {
                try {
                    restore_pool(cmop, pools[i], &infop->fcdu_pools[i]);
                } catch (...) {
                    /* Putting back can only fail where the write already
                    ** failed; the rest of the pools are still put back. */
                }
            }
        if (deal_fields_saved) save_restore_deal_level_forecast_cdu_info(qelmp, infop, 0);
        free_restore_info(qelmp, &infop);
    }
};

const char *forecast(QELM *qelmp, CMO *cmop, const char *dir, long date)
{
    const long latest_per = qelm_date_convert(qelmp, 7, qelmp->qelm_latest_cdu_date, nullptr, nullptr);
    const long fc_per = qelm_date_convert(qelmp, 7, date, nullptr, nullptr);
    if (fc_per <= latest_per) return kNotLater;
    const int months_ahead = (int)(fc_per - latest_per);
    Saved saved{qelmp};
    saved.infop = (FCDU_RESTORE_INFO *)norvasys_sizemalloc_exact(sizeof(FCDU_RESTORE_INFO), &cmop->cmo_sys, nullptr);
    memset(saved.infop, 0, sizeof *saved.infop);
    save_restore_deal_level_forecast_cdu_info(qelmp, saved.infop, 1);
    saved.deal_fields_saved = true;
    /* The run, stopped after the forecast period. */
    qelmp->qelm_collat_write_offset = 0;
    qelmp->qelm_select_qelmt_vect_default = 2;
    qelmp->qelm_cashflows_force_conv2pmt = 1;
    qelmp->qelm_run_asset_cf_till_end = 0;
    qelmp->qelm_info_1period_fcn = (void *)qelm_forecast_cdu_info_1period_fcn;
    qelmp->qelm_info_1period_flag = 1;
    qelmp->qelm_months_ahead = (int)fc_per;
    CFASSUM &a = qelmp->qelm_cfassum;
    std::vector<double> speeds;
    if (a.cfa_vspeeds && a.cfa_n_speeds > 0) speeds.assign(a.cfa_vspeeds, a.cfa_vspeeds + a.cfa_n_speeds + 1);
    {
        /* The run records the speed vector it is given as the handle's; the
        ** copy above dies with this call, so the host's own vector is put
        ** back however the run ends. */
        struct KeepHostSpeeds {
            CFASSUM &a;
            double *v;
            ~KeepHostSpeeds() { a.cfa_vspeeds = v; }
        } keep{a, a.cfa_vspeeds};
        qelm_cashflows(qelmp, 0, a.cfa_speed_type, a.cfa_n_speeds, speeds.empty() ? nullptr : speeds.data(),
                       (QELM_PREPAY_FCN)a.cfa_prepay_fcn, (QELM_INDEX_SET_FCN)a.cfa_index_fcn, QELMCFS_MEMSTORE,
                       nullptr);
    }
    /* The handle and the pools at the forecast month. */
    qelmp->qelm_cduqa_type = 2;
    qelmp->qelm_asof_paydate = 0;
    qelmp->qelm_cdu_yymm = qelm_YyyyMmDd_conv_to_yymm(date);
    qelmp->qelm_months_ahead = months_ahead;
    qelmp->qelm_collat_write_offset = months_ahead;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) saved.pools.push_back(pip);
    const size_t n = saved.pools.size();
    saved.infop->fcdu_pools = (FCDU_POOL_RESTORE *)norvasys_sizemalloc_exact(
        (int64_t)(std::max<size_t>(n, 1) * sizeof(FCDU_POOL_RESTORE)), &cmop->cmo_sys, nullptr);
    memset(saved.infop->fcdu_pools, 0, std::max<size_t>(n, 1) * sizeof(FCDU_POOL_RESTORE));
    saved.infop->fcdu_npools = (int)n;
    for (size_t i = 0; i < n; i++) set_pool(cmop, saved.pools[i], &saved.infop->fcdu_pools[i], months_ahead);
    qelm_write_cdu(qelmp, nullptr, dir, "FORECASTED_CDU NO_CHECK", nullptr, nullptr);
    saved.finish();
    return nullptr;
}

} // namespace

int qelm_forecast_cdu_info_1period_fcn(QELM *qelmp, long date, int period, int month, int stage)
{
    (void)date, (void)month;
    return stage == 1 && qelmp && !qelmp->qelm_parent_qelmp && qelmp->qelm_months_ahead <= period ? 1 : 0;
}

void save_restore_deal_level_forecast_cdu_info(QELM *qelmp, FCDU_RESTORE_INFO *infop, int direction)
{
    auto move = [direction](auto &handle_field, auto &saved_field) {
        if (direction) saved_field = handle_field;
        else handle_field = saved_field;
    };
    move(qelmp->qelm_collat_write_offset, infop->fcdu_collat_write_offset);
    move(qelmp->qelm_select_qelmt_vect_default, infop->fcdu_select_qelmt_vect_default);
    move(qelmp->qelm_cashflows_force_conv2pmt, infop->fcdu_cashflows_force_conv2pmt);
    move(qelmp->qelm_run_asset_cf_till_end, infop->fcdu_run_asset_cf_till_end);
    move(qelmp->qelm_info_1period_fcn, infop->fcdu_info_1period_fcn);
    move(qelmp->qelm_info_1period_flag, infop->fcdu_info_1period_flag);
    move(qelmp->qelm_months_ahead, infop->fcdu_months_ahead);
    move(qelmp->qelm_cduqa_type, infop->fcdu_cduqa_type);
    move(qelmp->qelm_asof_paydate, infop->fcdu_asof_paydate);
    move(qelmp->qelm_cdu_yymm, infop->fcdu_cdu_yymm);
}

void free_restore_info(QELM *qelmp, FCDU_RESTORE_INFO **infopp)
{
    if (!infopp || !*infopp) return;
    NORVASYS *sysp = &qelmp->qelm_cmop->cmo_sys;
    if ((*infopp)->fcdu_pools) norvasys_free((*infopp)->fcdu_pools, 0, sysp, nullptr);
    norvasys_free(*infopp, 0, sysp, nullptr);
    *infopp = nullptr;
}

const char *qelm_forecast_cdu(QELM *qelmp, const char *dir, long date)
{
    const char *r = qelm_blind_call<const char *>(qelmp, "QELM_FORECAST_CDU", "qelm_forecast_cdu", nullptr,
                                                  [&](CMO *cmop) { return forecast(qelmp, cmop, dir, date); });
    /* A failure returned on error: the deal's message. */
    if (!r && qelmp->qelm_cmop && cm_cmoerrp(qelmp->qelm_cmop)->cmoerr_errflag)
        return cm_cmoerrp(qelmp->qelm_cmop)->cmoerr_msgbuf;
    return r;
}
