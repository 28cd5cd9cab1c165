/*
** qelm_ovrdset_asset_vect, the call an override callback makes to hand one
** per-period vector of an asset to the engine. The first vector of an
** override call fixes two things for the rest of the call: the period
** shift between the host's base pay date and the deal's current collateral
** pay date (a host starting later leaves "lead" periods before its first
** value, a host starting earlier has its first values dropped), and the
** vector length every later vector of the call must have. The values land
** in the asset's calculator block, aligned to the deal's periods.
**
** Kept alone in its file.
*/
#include <algorithm>
#include <cstdio>

#include "engine/api/qelm.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/collatrun/cmoovrd_cf.h"
#include "engine/load/cmodomain.h"
#include "engine/load/cmoinfo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/compdate.h"

namespace {

constexpr int kPseudoCategory = 13;
constexpr int kUseSavedScheduled = 2; /* cfa_reremic_cfs_special: drive pools by saved schedules */

[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

const char *deal_name(const CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

/* The asset may be overridden: a pseudo asset, or one backed by a child
** deal, loaded or served by the host. A child the host's parse callback
** had skipped stands for a saved schedule while the run takes saved
** schedules: only a pseudo asset may be overridden then. */
bool may_override(CMO *cmop, POOL_INFO *pip)
{
    if (pip->pi_category == kPseudoCategory) return true;
    if (!cm_pip_child_link(pip)) return false;
    if (cm_pip_has_real_child(pip)) return true;
    const bool saved_run = !cmop->cmo_parent_cmop && (cmop->cmo_reremic_cfs_special & kUseSavedScheduled) &&
                           pip->pi_servp && pip->pi_servp->cmpiserv_saved_nprin > 0;
    return !saved_run;
}

/* Months from the host's base pay date to the date of the block's element
** 0: the deal's current collateral pay date read on the asset's pay dates
** is element 1 (the collateral run starts with the current period's
** payment), element 0 the state a month before it. */
int period_shift(CMO *cmop, POOL_INFO *pip, int64_t base)
{
    const int64_t cdu = cm_coll_paydate_to_cdu_date(cmop, cmop->cmo_curdate);
    const int64_t deal_pay = cm_cdu_date_to_deal_paydate(cmop, cdu);
    const int64_t asset_pay = cm_deal_paydate_to_child_paydate(cmop, deal_pay, cm_pip_name(pip), (int)(base % 100));
    return modiff_yyyymmdd(asset_pay, base) - 1;
}

/* The kinds whose lead periods repeat the first value (balances) rather
** than hold 0 (flows). */
bool is_balance_kind(int type)
{
    return type == QELMOVRDCF_VBALANCE || type == QELMOVRDCF_VPERFORMING_BAL || type == QELMOVRDCF_VDEFINTBAL ||
           type == QELMOVRDCF_VPIKCURBAL || type == QELMOVRDCF_VUNREALIZED_WRITEDOWNACCUM;
}

/* The destination of a kind: the block's vector, or NULL when the block
** keeps none of it. A balance of a notional asset goes to the notional
** vector (made when missing) and zeroes the balance vector; an asset with
** principal drops its notional vector. */
double *destination(CMO *cmop, POOL_INFO *pip, MB *mbp, int type, int L)
{
    if (type == QELMOVRDCF_VBALANCE) {
        if (pip->pi_pct_princ > 0.0) {
            cm_release_vect(cmop, &mbp->mb_vnotional);
            return mbp->mb_vbalance;
        }
        if (!mbp->mb_vnotional) cm_provide_vect(cmop, &mbp->mb_vnotional, mbp->mb_nper, mbp->mb_nper);
        if (mbp->mb_vbalance) std::fill(mbp->mb_vbalance, mbp->mb_vbalance + L + 1, 0.0);
        return mbp->mb_vnotional;
    }
    double **slot = cm_override_asset_vect_slot(cmop, pip, mbp, type);
    return slot ? *slot : nullptr;
}

void set_vector(QELM *qelmp, CMO *cmop, POOL_INFO *pip, int type, const double *values, int n_vals)
{
    char msg[900];
    const char *trname = cm_backing_trname(pip);
    if (type < 0 || type >= QELMOVRDCF_N_TYPES) {
        snprintf(msg, sizeof msg, "QELM_OVRDSET_ASSET_VECT: For deal %.200s asset %s,%s. Unknown vector type %d",
                 deal_name(cmop), cm_pip_name(pip), trname, type);
        fatal(cmop, msg);
    }
    if (n_vals < 0) n_vals = 0;
    /* 1: the shift, fixed by the first vector of the override call. */
    const bool first = cmop->cmo_ovrd_offset == CMO_OVRD_OFFSET_NONE;
    if (first) {
        if (!may_override(cmop, pip)) {
            snprintf(msg, sizeof msg,
                     "QELM_SET_ASSET_VECT should not be called for deal %.200s non re-remic asset %s. Currently only "
                     "re-remic assets override is supported. ",
                     deal_name(cmop), cm_pip_name(pip));
            fatal(cmop, msg);
        }
        const QELM_OVRD_ASSET_CF_CTRL *cp = qelmp->qelm_ovrd_asset_cf_ctrlp;
        const int64_t base = cp ? (int64_t)cp->oactl_asset_provided_base_paydate : 0;
        if (base % 100 < 1) {
            snprintf(msg, sizeof msg,
                     "QELM_OVRDSET_ASSET_VECT: oactl_asset_provided_base_paydate should be filled before first call "
                     "within qelm_override_asset_cf_fcn() for deal %.200s asset %s,%s",
                     deal_name(cmop), cm_pip_name(pip), trname);
            fatal(cmop, msg);
        }
        cmop->cmo_ovrd_offset = period_shift(cmop, pip, base);
    }
    int shift = cmop->cmo_ovrd_offset, lead = 0;
    if (shift < 0) {
        lead = -shift;
        shift = 0;
    }
    /* 2: the length. */
    const int M = std::max(cmop->cmo_max_cf_vectsize, 0) + 20;
    const int n = std::min(n_vals, M);
    int L = std::min(lead + n - shift, M);
    MB *mbp = cm_get_override_asset_mbp(cmop, pip);
    if (L <= 0) {
        L = 0;
        if (type != QELMOVRDCF_VPAYDATES) {
            cmop->cmo_ovrd_length = 0;
            return;
        }
    }
    /* 3: the room the run allows: the asset's block holds its periods and
    ** 20 more; nothing is written past its vectors. */
    if (!mbp) fatal(cmop, "QELM_OVRDSET_ASSET_VECT: the asset has no calculator block");
    const int allowed = mbp->mb_nper + 20;
    if (L > allowed) {
        snprintf(msg, sizeof msg,
                 "QELM_OVRDSET_ASSET_VECT: For deal %.200s asset %s,%s. Attempt to override with cashflows length (%d) "
                 "longer than max (%d) set by %s and adjusted by allowed extension ",
                 deal_name(cmop), cm_pip_name(pip), trname, L, allowed,
                 cm_pip_has_real_child(pip) ? "child deal" : "altu_override_asset_parse_fcn()");
        fatal(cmop, msg);
    }
    /* 4: one length per override call. */
    if (first) {
        cmop->cmo_ovrd_length = L;
        for (int p = 0; p <= L; p++) cm_cleanup_mb_1per(cmop, mbp, p);
    } else if (L != cmop->cmo_ovrd_length) {
        snprintf(msg, sizeof msg,
                 "QELM_OVRDSET_ASSET_VECT: For deal %.200s asset %s,%s. Length of vector to override n_vals=%d is "
                 "different from the previous call for this asset",
                 deal_name(cmop), cm_pip_name(pip), trname, n);
        fatal(cmop, msg);
    }
    /* 5. */
    if (!values) return;
    /* 6, 7: values shift .. shift + L - lead go to elements lead .. L. */
    cmop->cmo_ovrd_provided[type] = 1;
    double *dst = destination(cmop, pip, mbp, type, L);
    if (dst && L >= lead) {
        for (int j = 0; j <= L - lead; j++) {
            const double v = values[shift + j];
            dst[lead + j] = type == QELMOVRDCF_VPAYDATES ? (double)(int64_t)v : v;
        }
        for (int j = 0; j < lead; j++) {
            if (type == QELMOVRDCF_VPAYDATES)
                dst[j] = (double)addmo_yyyymmdd_valid((int64_t)dst[lead], j - lead);
            else
                dst[j] = is_balance_kind(type) ? dst[lead] : 0.0;
        }
    }
    /* 8: the second vector of the kind follows the first. */
    if (type == QELMOVRDCF_VOPTIMALINTEREST && mbp->mb_voptimalinterest_um) {
        for (int j = 0; j <= L; j++) mbp->mb_voptimalinterest_um[j] = dst ? dst[j] : 0.0;
    }
}

} // namespace

int qelm_ovrdset_asset_vect(QELM *qelmp, void *pip, int type, const double *values, int n_vals)
{
    return qelm_blind_call(qelmp, "QELM_SET_ASSET_VECT", "qelm_ovrdset_asset_vect", 1, [&](CMO *cmop) {
        set_vector(qelmp, cmop, (POOL_INFO *)pip, type, values, n_vals);
        return 0;
    });
}
