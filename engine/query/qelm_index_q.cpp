/*
** Index and speed queries of the call interface: an index's name by
** number, an index's historical value for a date, and the one prepayment
** speed that a list of pools paid over a number of past months; and the
** current coupon of every adjustable-rate pool recomputed from index
** values the host gives.
**
** The names belong to the deal or its environment. qelm_prepay_speed sets
** each pool's start balance (pi_curbal, the balance the speed solver starts
** from) to its balance at the earlier factor, pi_origbal x pi_factors[1].
**
** qelm_adjust_arm_index lends each ARM pool's index record a copy of the
** host's values and counts the pool's reset offsets from the deal's first
** period, for the one computation; pool, ARM terms and index get their own
** back on every way out.
*/
#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/calc/cmbs.h"
#include "engine/calc/cmostats_kernels.h"
#include "engine/calcbridge/cmopi_to_mbs_arm.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/runtime/cmo.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/reftab/cmoindex_sub.h"
#include "sys/commutil_mem.h"

namespace {

constexpr int kCashCategory = 9;

[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

double measure(QELM *qelmp, CMO *cmop, int speed_type, int nmonths, POOL_INFO *pools)
{
    if (qelmp->qelm_parent_qelmp)
        fatal(cmop, "QELM_PREPAY_SPEED: attempt to use \"rump\" qelm;  may only use topmost deal qelm.");
    if (nmonths < 1) return CMOSTATS_NA;
    double total = 0.0;
    std::vector<POOL_INFO *> list;
    for (POOL_INFO *pip = pools; pip; pip = pip->pi_nextp) {
        if (pip->pi_origbal == 0.0 && pip->pi_category != kCashCategory) total += pip->pi_factors[0];
        else total += pip->pi_origbal * pip->pi_factors[0];
        pip->pi_curbal = pip->pi_origbal * pip->pi_factors[1];
        list.push_back(pip);
    }
    list.push_back(nullptr);
    /* The units SMM .. CPP are the solver's codes 1 .. 9 in the same order. */
    if (speed_type < QELMSPDT_SMM || speed_type > QELMSPDT_SMM + 8)
        fatal(cmop, "QELM_PREPAY_SPEED: speed_type not supported!");
    const int code = speed_type - QELMSPDT_SMM + 1;
    const int end = -qelmp->qelm_prepay_speed_offset;
    return cm_calc_pools_prep_rate(cmop, list.data(), end - nmonths, end, code, total);
}

/* A reset offset counted from the deal's first period c instead of the
** projection's: c - 1 + r, within one reset period. Offsets below 0 are
** markers (not set, synchronised with the pay date) and stay; without a
** positive reset period there is nothing to reduce by. */
int32_t offset_from_deal_start(int32_t r, int c, int32_t per)
{
    if (r < 0) return r;
    int32_t x = c - 1 + r;
    if (per > 0 && x > per) x -= (x - 1) / per * per;
    return x;
}

/* What one pool's computation changes, given back when it ends. */
struct ArmPoolLoan {
    PI_ARM *armp;
    int32_t *remtermp;
    INDEX_VECT *vectp;
    int32_t reset, pmt_reset, remterm;
    double *values;
    int32_t count, cap, method;
    ~ArmPoolLoan()
    {
        armp->arm_nmos_till_reset = reset;
        armp->arm_nmos_till_pmt_reset = pmt_reset;
        *remtermp = remterm;
        if (vectp) {
            vectp->ivect_values = values;
            vectp->ivect_count = count;
            vectp->ivect_cap = cap;
            vectp->ivect_method = method;
        }
    }
};

/* The work block, freed on every way out. */
struct WorkBlock {
    CMO *cmop;
    MB *mbp = nullptr;
    ~WorkBlock()
    {
        if (mbp) cmo_mb_free(cmop, mbp, 0);
    }
};

void adjust_arm(QELM *qelmp, CMO *cmop, int n, const double *values)
{
    char msg[120];
    if (qelmp->qelm_pmt_to_pmt_mode) fatal(cmop, "QELM_ADJUST_ARM_INDEX only supports timeseries mode!!");
    /* One value list per index: forecasts resolved by sub-index or by deal
    ** read lists of their own, which the host's values would not reach. */
    if (cmop->cmo_index_forecast_resolution != 0)
        fatal(cmop, "QELM_ADJUST_ARM_INDEX not supports QELMINDEX_fine_RESOLUTION !!");
    if (n < 1) {
        snprintf(msg, sizeof msg, "QELM_ADJUST_ARM_INDEX: bad number of index values %d", n);
        fatal(cmop, msg);
    }
    if (!values) fatal(cmop, "QELM_ADJUST_ARM_INDEX: NULL index values");
    cm_refuse_nonfinite_vect(cmop, "QELM_ADJUST_ARM_INDEX", "the index value values", values, 0, n - 1);
    /* The index readers may fill cells of the list: they get a copy. */
    std::vector<double> host(values, values + n);
    const int c = cmop->cmo_first_curper;
    WorkBlock work{cmop};
    const int32_t saved_size = cmop->cmo_max_cf_vectsize;
    cm_run_trapped(
        cmop,
        [&] {
            cmop->cmo_max_cf_vectsize = std::max((int)saved_size, c + 1);
            work.mbp = (MB *)norvasys_sizemalloc_exact(sizeof(MB), &cmop->cmo_sys, nullptr);
            cmbs__init(work.mbp);
            cmomb_alloc_realloc(cmop, work.mbp, 1, 0);
            cmop->cmo_max_cf_vectsize = saved_size;
        },
        [&] { cmop->cmo_max_cf_vectsize = saved_size; });
    MB *mbp = work.mbp;
    if (!mbp->mb_vindex) cm_provide_vect(cmop, &mbp->mb_vindex, 0, mbp->mb_nper);
    if (!mbp->mb_vcoupon) cm_provide_vect(cmop, &mbp->mb_vcoupon, 0, mbp->mb_nper);
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        PI_ARM *armp = pip->pi_armp;
        /* 9999: an ARM record whose index was never given. */
        if (!armp || armp->arm_indexno < 0 || armp->arm_indexno == 9999) continue;
        int32_t *remtermp = cmop->cmo_use_bv_coll ? &pip->pi_bv_remterm : &pip->pi_remterm;
        INDEX_INFO *ip = cm_deal_index_info(cmop, armp->arm_indexno);
        if (!ip) cm_index_errdieno(cmop, armp->arm_indexno);
        INDEX_VECT *vp = ip->cmi_vectp;
        ArmPoolLoan loan{armp,
                         remtermp,
                         vp,
                         armp->arm_nmos_till_reset,
                         armp->arm_nmos_till_pmt_reset,
                         *remtermp,
                         vp ? vp->ivect_values : nullptr,
                         vp ? vp->ivect_count : 0,
                         vp ? vp->ivect_cap : 0,
                         vp ? vp->ivect_method : 0};
        armp->arm_nmos_till_reset = offset_from_deal_start(armp->arm_nmos_till_reset, c, armp->arm_resetper);
        armp->arm_nmos_till_pmt_reset = offset_from_deal_start(armp->arm_nmos_till_pmt_reset, c, armp->arm_resetper);
        *remtermp = cmop->cmo_max_cf_vectsize;
        if (vp) {
            /* By period, as the host gives them. */
            vp->ivect_values = host.data();
            vp->ivect_count = n;
            vp->ivect_cap = n;
            vp->ivect_method = 0;
        }
        cm_pi_to_mbs(cmop, pip, mbp);
        cmo_pi_to_mbs_arm(cmop, pip, mbp, 1, 0);
        /* The coupon path of the index path, up to the period before the
        ** deal's first. */
        mbp->mb_n_coupons = std::min(c - 1, (int)mbp->mb_nper);
        if (mbp->mb_n_coupons >= 1) {
            cmbs__indexarm(mbp);
            pip->pi_coupon = mbp->mb_vcoupon[mbp->mb_n_coupons];
        }
    }
}

} // namespace

void qelm_adjust_arm_index(QELM *qelmp, int n, const double *values)
{
    qelm_blind_call(qelmp, "QELM_ADJUST_ARM_INDEX", "qelm_adjust_arm_index", 0, [&](CMO *cmop) {
        adjust_arm(qelmp, cmop, n, values);
        return 0;
    });
}

const char *qelm_index_name(QELM *qelmp, int indexno, int full)
{
    using Slot = void (*)(QELM *, int, int, const char **);
    return qelm_outsourced_call<Slot>(
        qelmp, "QELM_INDEX_NAME", "qelm_index_name", (const char *)nullptr, OUTSRC_QELM_INDEX_NAME,
        [&](Slot fn) {
            const char *r = nullptr;
            fn(qelmp, indexno, full, &r);
            return r;
        },
        [&](CMO *cmop) { return cmoi_index_name(cmop, indexno, full); });
}

double qelm_get_idx_val(QELM *qelmp, int indexno, const char *subname, long date, int strict)
{
    return qelm_standard_call(qelmp, "QELM_GET_IDX_VAL", "qelm_get_idx_val", 0.0, [&](CMO *cmop) {
        return cmoi_get_idx_val(cmop, indexno, subname, (int64_t)date, strict);
    });
}

double qelm_prepay_speed(QELM *qelmp, int speed_type, int nmonths, POOL_INFO *pools)
{
    return qelm_standard_call(qelmp, "QELM_PREPAY_SPEED", "qelm_prepay_speed", 0.0, [&](CMO *cmop) {
        return measure(qelmp, cmop, speed_type, nmonths, pools);
    });
}
