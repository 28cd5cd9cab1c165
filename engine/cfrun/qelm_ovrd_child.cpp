/*
** The engine's standard child-deal function of the asset-override
** protocol. For a pool backed by a child deal's tranche it runs the child
** deal's cash flows when the user word asks, takes the tranche's
** statistics at the pool's face, and hands the tranche's vectors to the
** parent through qelm_ovrdset_asset_vect: principal, interest, cash flow
** and balance always; optimal interest, coupon, scheduled principal;
** losses, recoveries, performing balance and shortfalls when the parent
** carries its assets' losses; PIK, writedown and coupon-cap vectors when
** the asset's servicing record asks for them.
**
** It is not an entry of its own: it runs inside the collateral driver's
** trap, and the child's run and statistics go through the child deal's own
** (rump) handle. The vectors it sums (loss
** principal and interest, the pay dates) are built in a work vector as
** long as the longest of them, n plus the period shift.
*/
#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_pmt2pmt.h"
#include "engine/cfrun/cmoi_cfassum.h"
#include "engine/clock/cmoclock.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmoovrd_cf.h"
#include "engine/load/cmodomain.h"
#include "engine/collatrun/cmochild_run.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmoerr.h"
#include "sys/compdate.h"

namespace {

constexpr int kPseudoCategory = 13;
constexpr int kServWritedowns = 0x200; /* the servicing record marks writedowns */
constexpr int kServCouponCap = 0x10000;

/* Child result vectors by their host code. */
enum {
    V_BALANCE = 3, V_SCHEDPRINCIPAL = 4, V_WRITEDOWN = 12, V_OPTIMALINTEREST = 14, V_INTSHORTPAIDBACK = 15,
    V_INTSHORTLOST = 16, V_INTSHORTTOACCUM = 17, V_INTSHORTACCUM = 18, V_PREPAYPENALTY = 20, V_COUPONCAPSHORT = 25,
    V_PAYBACKCPCAPSHORT = 27, V_PIKCURBAL = 31, V_PIKCURPMT = 32, V_PIKCURAMT = 33, V_UNREALIZED_WDACCUM = 35,
    V_IMPLIED_WRITEDOWN = 36, V_DAYS_ACCRUED = 37, V_COUPON = 38, V_PRINCSHORTPAIDBACK = 39,
    V_COLLAT_LIQUIDATED = 50, V_COLLAT_RECOVERED = 51, V_COLLAT_OPTIMALINTEREST = 65
};

[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

const char *deal_name(const CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

/* The child's handle is used as a rump handle of the engine's own child
** run while the guard lives. */
struct ChildWorkerMark {
    CMO *cmop;
    unsigned char saved;
    explicit ChildWorkerMark(CMO *c) : cmop(c), saved(c->cmo_run_by_child_worker) { c->cmo_run_by_child_worker = 1; }
    ~ChildWorkerMark() { cmop->cmo_run_by_child_worker = saved; }
};

struct Handover {
    QELM *topq;       /* the handle the vectors are handed to */
    QELM *childq;     /* the child's handle */
    CMO *parentp;     /* the asset's owning deal */
    POOL_INFO *pip;
    int n;            /* n_vals of every vector */
    bool check_alloc; /* a missing child vector is reported */
    std::vector<double> zeros;

    /* The child's vector of a host code; NULL when not selected. */
    double *child(int code) const { return childq->qelmt_vresults[code]; }

    /* A child vector handed over directly is checked first: a deal that
    ** carries losses needs it selected. */
    double *checked(int code) const
    {
        double *v = child(code);
        if (!v && check_alloc && cm_cmoerrp(parentp)->cmoerr_errchk_level >= 1) {
            char msg[700];
            snprintf(msg, sizeof msg,
                     "Internal error (STANDARD_OVERRIDE_CHILD_CF_FCN): For deal %.200s asset %s,%s child vector %d is "
                     "not allocated. Need to add to qelmtv_addl_reremic_list ",
                     deal_name(parentp), cm_pip_name(pip), cm_backing_trname(pip), code);
            cm_errdie(parentp, CM_ERRLEVEL_SERIOUS, nullptr, msg, "", "");
        }
        return v;
    }
    void give(int type, const double *v)
    {
        qelm_ovrdset_asset_vect(topq, pip, type, v ? v : zeros.data(), n);
    }
};

} // namespace

int qelm_standard_override_child_cf_fcn(QELM *qelmp, void *pipv)
{
    auto *pip = (POOL_INFO *)pipv;
    CMO *parentp = qelmp->qelm_cmop;
    QELM_OVRD_ASSET_CF_CTRL *cp = qelmp->qelm_ovrd_asset_cf_ctrlp;
    auto *childq = (QELM *)pip->pi_child_qelmp;
    char msg[900];
    /* 1. */
    if (!childq || !childq->qelm_cmop) {
        snprintf(msg, sizeof msg,
                 cp && cp->oactl_not_allowed == 1
                     ? "For deal %.200s asset %s,%s is not parsed and override asset cashfows is not allowed. Should "
                       "not be skipped by altu_override_asset_parse_fcn() "
                     : "For deal %.200s asset %s,%s is not parsed. Cashflows run allowed only with "
                       "qelm_override_asset_cf_fcn() ",
                 deal_name(parentp), cm_pip_name(pip), cm_backing_trname(pip));
        fatal(parentp, msg);
    }
    CMO *childp = childq->qelm_cmop;
    /* A loaded child runs through its own handle; a handle naming another
    ** deal would run that deal in the child's place. */
    if (cm_pip_has_real_child(pip) && childp != pip->pi_cmop) {
        snprintf(msg, sizeof msg, "For deal %.200s asset %s,%s the child deal's handle names another deal ",
                 deal_name(parentp), cm_pip_name(pip), cm_backing_trname(pip));
        fatal(parentp, msg);
    }
    /* 2: the run tranche (all tranches when the name is not the child's). */
    const int t = qelm_tranchenum(childq, cm_backing_trname(pip));
    const bool found = t >= 0;
    const int64_t first_paydate = cmo_coupdate(childp, 1);
    /* 3: the child's run first, with the parent's assumptions. A run that
    ** stored another tranche alone (a pool backed by another tranche of the
    ** same child ran it first) cannot give this tranche's statistics: the
    ** child runs again for this one. */
    const int *userp = cp ? (const int *)cp->oactl_userp : nullptr;
    const bool other_tranche_stored = found && childp->cmo_dskio_mode == DSKIO_SINGLE_TRANCHE &&
                                      childp->cmo_dskio_single_tranche != t;
    if ((userp && *userp) || other_tranche_stored) {
        /* The run again uses the assumptions the first run put in force
        ** (on a worker, child runs of other pools read them meanwhile). */
        if (userp && *userp) cmo_update_cfassum_ptrs(parentp, 1);
        /* The child's periods read the parent's speeds at the parent's
        ** months. */
        childp->cmo_apply_1st_speed_fcast_date = cm_calc_ovrdasset_cfa_apply_1st_speed_forecast_to_date(childp);
        const CFASSUM *a = &qelmp->qelm_cfassum;
        ChildWorkerMark mark(childp);
        childq->qelm_ith_scenario = 0;
        qelm_cashflows(childq, 0, a->cfa_speed_type, a->cfa_n_speeds, a->cfa_vspeeds,
                       (QELM_PREPAY_FCN)a->cfa_prepay_fcn, (QELM_INDEX_SET_FCN)a->cfa_index_fcn, found ? t : -2,
                       nullptr);
    }
    /* 4. */
    if (!found) {
        if (cp) cp->ovrdcf_ctrl_flag = QELMOVRDCF_USE_OVERRIDE;
        return 0;
    }
    /* 5. */
    double face = pip->pi_origbal;
    if (face == 1e-21) face = 0.0;
    if (!(face > 0.01)) face = 0.010000000000001;
    /* 6: the tranche's flows at the pool's face. */
    {
        ChildWorkerMark mark(childp);
        childq->qelm_stats_ignore_abpd_cfs = (parentp->cmo_reremic_cfs_special & 4) ? 1 : 0;
        qelm_stats(childq, t, face, QELMPY_FORECASTED_CASHFLOWS, 0.0);
    }
    /* 7. */
    Handover h{qelmp, childq, parentp, pip, std::max(childq->qelmt_matures, 0), false, {}};
    h.zeros.assign((size_t)h.n + 1, 0.0);
    if (cp) cp->oactl_asset_provided_base_paydate = (long)addmo_yyyymmdd_valid(first_paydate, -1);
    const bool losses = parentp->cmo_asset_types_declared != 0;
    h.check_alloc = losses;
    const bool kind4 = childq->qelm_vtr_kind && childq->qelm_vtr_kind[t] == 4;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const bool pseudo = pip->pi_category == kPseudoCategory;
    /* a. */
    h.give(QELMOVRDCF_VPRINCIPAL, childq->qelmt_vprincipal);
    h.give(QELMOVRDCF_VINTEREST, childq->qelmt_vinterest);
    h.give(QELMOVRDCF_VCASHFLOW, childq->qelmt_vcashflow);
    h.give(QELMOVRDCF_VBALANCE, childq->qelmt_vbalance);
    /* b. */
    h.give(QELMOVRDCF_VOPTIMALINTEREST, h.checked(kind4 ? V_COLLAT_OPTIMALINTEREST : V_OPTIMALINTEREST));
    /* c: only a selected days-accrued vector is handed over. */
    if (double *v = h.child(V_DAYS_ACCRUED)) h.give(QELMOVRDCF_VDAYS_ACCRUED, v);
    /* d: the coupon of period 0 is that of period 1. */
    if (double *v = h.checked(V_COUPON)) {
        if (h.n > 0) v[0] = v[1];
        h.give(QELMOVRDCF_VCOUPON, v);
    } else {
        h.give(QELMOVRDCF_VCOUPON, nullptr);
    }
    /* e. */
    h.give(QELMOVRDCF_VSCHEDPRINCIPAL, h.checked(V_SCHEDPRINCIPAL));
    if (losses) {
        /* f: the sums are built in a work vector as long as the longest
        ** vector handed over (the pay dates run n plus the shift). */
        const int shift = std::max(parentp->cmo_ovrd_offset == CMO_OVRD_OFFSET_NONE ? 0 : parentp->cmo_ovrd_offset, 0);
        std::vector<double> work((size_t)h.n + (size_t)shift + 1, 0.0);
        if (kind4) {
            h.give(QELMOVRDCF_VLOSSPRINCIPAL, h.checked(V_COLLAT_LIQUIDATED));
            h.give(QELMOVRDCF_VRECOVPRINCIPAL, h.checked(V_COLLAT_RECOVERED));
            h.give(QELMOVRDCF_VLOSSINTEREST, nullptr);
        } else {
            const double *wd = h.child(V_WRITEDOWN);
            const double *psp = h.child(V_PRINCSHORTPAIDBACK);
            if (psp) {
                for (int i = 0; i <= h.n; i++) work[i] = (wd ? wd[i] : 0.0) + psp[i];
                h.give(QELMOVRDCF_VLOSSPRINCIPAL, work.data());
                h.give(QELMOVRDCF_VRECOVPRINCIPAL, psp);
            } else {
                h.give(QELMOVRDCF_VLOSSPRINCIPAL, wd);
                h.give(QELMOVRDCF_VRECOVPRINCIPAL, nullptr);
            }
            const double *toacc = h.child(V_INTSHORTTOACCUM), *paid = h.child(V_INTSHORTPAIDBACK);
            const double *cap = h.child(V_COUPONCAPSHORT), *capback = h.child(V_PAYBACKCPCAPSHORT);
            const double *lost = h.child(V_INTSHORTLOST);
            if (toacc && paid) {
                for (int i = 0; i <= h.n; i++) {
                    double v = toacc[i] - paid[i];
                    if (cap && capback) v += cap[i] - capback[i];
                    if (lost) v += lost[i];
                    work[i] = v;
                }
                h.give(QELMOVRDCF_VLOSSINTEREST, work.data());
            } else {
                h.give(QELMOVRDCF_VLOSSINTEREST, nullptr);
            }
        }
        /* g to j. */
        h.give(QELMOVRDCF_VNSINTSHORT, h.child(V_INTSHORTLOST));
        h.give(QELMOVRDCF_VPERFORMING_BAL, h.checked(V_BALANCE));
        h.give(QELMOVRDCF_VDEFINTBAL, h.child(V_INTSHORTACCUM));
        h.give(QELMOVRDCF_VPREPAYPENALTY, h.checked(V_PREPAYPENALTY));
        /* k: the tranche's pay dates, periods counted from the forecast's
        ** start. */
        if (parentp->cmo_shift_pool_cfs) {
            const int shift_now = std::max(parentp->cmo_ovrd_offset == CMO_OVRD_OFFSET_NONE ? 0 : parentp->cmo_ovrd_offset, 0);
            const int last = h.n + shift_now;
            if ((size_t)last + 1 > work.size()) work.resize((size_t)last + 1);
            const char *trname = cm_backing_trname(pip);
            for (int i = 0; i <= last; i++)
                work[i] = (double)qelm_date_convert(childq, 27, (long)(i - childq->qelmt_forecast_nper), nullptr,
                                                    (void *)trname);
            h.give(QELMOVRDCF_VPAYDATES, work.data());
        }
    }
    /* l to n: vectors the servicing record asks for. */
    if (pseudo || (sp && (sp->cmpiserv_flags & PISERV_PIK))) {
        h.give(QELMOVRDCF_VPIKCURBAL, h.child(V_PIKCURBAL));
        h.give(QELMOVRDCF_VPIKCURPMT, h.child(V_PIKCURPMT));
        h.give(QELMOVRDCF_VPIKCURAMT, h.child(V_PIKCURAMT));
    }
    if (pseudo || (sp && (sp->cmpiserv_flags & kServWritedowns))) {
        h.give(QELMOVRDCF_VUNREALIZED_WRITEDOWNACCUM, h.child(V_UNREALIZED_WDACCUM));
        h.give(QELMOVRDCF_VIMPLIED_WRITEDOWN, h.child(V_IMPLIED_WRITEDOWN));
    }
    if (sp && (sp->cmpiserv_flags & kServCouponCap)) {
        h.give(QELMOVRDCF_VCOUPONCAPSHORT, h.child(V_COUPONCAPSHORT));
        h.give(QELMOVRDCF_VPAYBACKCPCAPSHORT, h.child(V_PAYBACKCPCAPSHORT));
    }
    /* 9. */
    if (cp) cp->ovrdcf_ctrl_flag = QELMOVRDCF_USE_OVERRIDE;
    return 0;
}
