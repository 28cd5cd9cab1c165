/*
** Aggregate unions of payment-to-payment mode (see cmopay_aggun.h): the
** lists and their records, the binding of pools and groups to unions, the
** period-0 figures and their update as pools run.
**
** Not yet supported (raises "<function>: <what>: not yet supported"):
** the student-loan default test.
*/
#include "engine/period/cmopay_aggun.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/accounting/cmoacct_period.h"
#include "engine/calc/cmbs.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/collatrun/cmoi_misc_scen.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/collatrun/cmochild_sched.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmopmt2pmt.h"
#include "engine/runtime/cmohost_hooks.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmodeclare.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/loanstep/cmostl_run.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/qelm_types.h"
#include "engine/symbols/cmosymbl.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

constexpr int kKinds = 3;
constexpr int kPseudoCategory = 13;

/* The deal whose lists a deal works on: a payment-to-payment copy of a
** deal shares the original's. */
CMO *union_owner(CMO *cmop)
{
    if (cmop->cmo_pool_worker_copy && cmop->cmo_poolworker_origp) return cmop->cmo_poolworker_origp;
    return cmop;
}

bool keeps_unions(const CMO *cmop) { return cmop->cmo_aggun_options != 0; }

/* The identifier in force for a pool and kind: its own, else its group's. */
int pool_union_id(CMO *cmop, POOL_INFO *pip, int k)
{
    if (pip->pi_servp && pip->pi_servp->cmpiserv_deal_defaults[k] != AGGUN_ID_NONE)
        return pip->pi_servp->cmpiserv_deal_defaults[k];
    return cm_groupp_or_die(cmop, pip->pi_groupno)->group_aggun_ids[k];
}

/* The period number a period-0 pass works at; put back on every way out. */
struct PeriodNumberBack {
    CMO *cmop;
    int32_t saved;
    ~PeriodNumberBack() { cmop->cmo_pmt2pmt_per = saved; }
};

/* Whether the calculator says the loan cannot default at loan period per:
** a balloon loss taken at lag, or a recovery lag that reaches past the
** loan's remaining term. */
bool calculator_holds_off(MB *mbp, MB_WORK *wp, int per)
{
    if (mbs_need_balloonloss_0_at_lag(mbp, wp, per)) return true;
    int lag = wp->w_cur_recov_lag;
    if (mbp->mb_loss_vrecov_lags) {
        int i = per;
        if (i < 0) i = 0;
        if (i > wp->w_n_recov_lags) i = wp->w_n_recov_lags;
        lag = mbp->mb_loss_vrecov_lags[i];
    }
    /* A loan without a recovery lag defaults into its last period. */
    return lag > 0 && lag + per > wp->w_remterm;
}


/* The top deal's handle, NULL without one. */
QELM *top_handle(CMO *cmop)
{
    CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    return (QELM *)topp->cmo_assoc_qelmp;
}

/* Pools that take no part in the period-0 sums. */
bool left_out_at_per0(CMO *cmop, POOL_INFO *pip)
{
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (sp && sp->cmpiserv_ref_pip) {
        if (sp->cmpiserv_ref_pip != pip) return true;
        /* A pool standing for itself counts only as a plain pool: the deal
        ** lets such pools count as plain, runs as a parent (not a child
        ** deal) and the pool's record holds its own loans. */
        if (!cmop->cmo_selfref_plain || cmop->cmo_parent_cmop || sp->cmpiserv_selfref_n <= 0) return true;
    }
    const int c = pip->pi_category;
    if (c == PI_CATEGORY_CASH || c == kPseudoCategory || c == 14) return true;
    return pip->pi_child_qelmp || pip->pi_child_trname;
}

/* The prepayment function of the mode for the pool at period 0, called as
** the period loop calls it; then the loan's scenario settings into the
** calculator. */
void prepay_at_per0(CMO *cmop, POOL_INFO *pip, int n, MB *mbp)
{
    void *fcn = cmop->cmo_pmt_to_pmt_prepay_fcn;
    if (!fcn) return;
    QELM *qelmp = top_handle(cmop);
    if (cm_is_conv2pmt_prepay_fcn(fcn)) {
        cm_host_calls(cmop)->cmohost_conv2pmt_prepay_fcn(qelmp, pip, n, 0, cmop->cmo_curmonth);
    } else if (qelmp) {
        auto host = (PMT_TO_PMT_PREPAY_FCN)fcn;
        CmoCallbackFrame frame(cmop);
        host(qelmp, pip, n, 0, cmop->cmo_curmonth);
        frame.done();
    }
    cm_set_loan_misc_scenario_info_for_poolcf(cmop, pip, mbp);
}

/* Whether the pool can default in the next period (period 0's view). */
bool can_default_next(CMO *cmop, POOL_INFO *pip, bool need100, MB *mbp)
{
    if (pip->pi_factors[0] <= 0.0 || need100) return false;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (sp) {
        const int freq = sp->cmpiserv_pmts_per_year > 0 ? sp->cmpiserv_pmts_per_year : 12;
        const int wait = sp->cmpiserv_nextpay_mos - (freq == 12 ? 0 : 12 / freq);
        if (wait > 0) return false;
        if (sp->cmpiserv_stlp && !cm_stl_can_def_next_per(cmop, pip, nullptr)) return false;
    }
    /* Filling the first period at deal open, the pool counts as it is. */
    if (cmop->cmo_first_period_run || !mbp) return true;
    cm_pi_to_mbs(cmop, pip, mbp);
    cm_malloc_pi_mb_workp(cmop, pip);
    MB_WORK *wp = pip->pi_mb_workp;
    MbWorkLend lend(mbp, wp);
    /* Set up on a block without the loan step, the work record drops its
    ** per-loan record (the step attaches one when it runs): release what an
    ** earlier projection of the pool attached, or it is lost. */
    if (!mbp->mb_user_1per_fcn && wp->w_wadp) cm_free_wadp(cmop, &wp->w_wadp, 0);
    const int rc = cmbs_init_workp(mbp, wp);
    cmo_reset_definevar_flags(cmop, 1);
    if (rc != 0) return false;
    return !calculator_holds_off(mbp, wp, 1);
}

} // namespace

/* ---- Pool quantities ---- */

double cm_aggun_pool_balance(const POOL_INFO *pip)
{
    if (pip->pi_origbal == 0.0) return pip->pi_category == PI_CATEGORY_CASH ? 0.0 : pip->pi_factors[0];
    return pip->pi_factors[0] * pip->pi_origbal;
}

double cm_aggun_pool_weight(CMO *cmop, const POOL_INFO *pip)
{
    if (!cmop->cmo_aggun_by_sign || !pip->pi_servp) return 1.0;
    /* Sign code 0 adds the loan, 2 subtracts it, any other code leaves it
    ** out; a loan that is part of a participation weighs by its share. */
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const double sign = sp->cmpiserv_side == 0 ? 1.0 : sp->cmpiserv_side == 2 ? -1.0 : 0.0;
    return sign * (sp->cmpiserv_partp ? sp->cmpiserv_part_frac : 1.0);
}

/* ---- The lists ---- */

AGGUNION *cm_get_aggunp(CMO *cmop, int k, int id, int create)
{
    AGGUNION **linkp = &cmop->cmo_aggunps[k];
    for (; *linkp; linkp = &(*linkp)->aggun_nextp)
        if ((*linkp)->aggun_id == id) return *linkp;
    if (!create) {
        if (!keeps_unions(cmop) || cmop->cmo_aggun_nocheck || cm_cmoerrp(cmop)->cmoerr_errchk_level < 0)
            return nullptr;
        char msg[160];
        snprintf(msg, sizeof msg,
                 "Unable to get information for aggunion_id=%d. All unions must be established prior to cashflow call.",
                 id);
        CmoQuiet quiet(cmop);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return nullptr;
    }
    auto *up = (AGGUNION *)norvasys_sizemalloc_exact(sizeof(AGGUNION), &cmop->cmo_sys, nullptr);
    up->aggun_id = id;
    up->aggun_kind = k;
    *linkp = up;
    cmop->cmo_n_aggunps[k]++;
    /* A frozen deal's snapshot no longer has room for its unions. */
    if (cmop->cmo_pmt_to_pmt_frozen) cmop->cmo_frozen_state_stale = 1;
    return up;
}

AGGUNION *cm_get_pip_aggunp(CMO *cmop, POOL_INFO *pip, int k, int create)
{
    CMO *ownerp = union_owner(cmop);
    if (ownerp != cmop && create) return nullptr;
    return cm_get_aggunp(ownerp, k, pool_union_id(cmop, pip, k), create);
}

void cmo_free_aggunions_lists(CMO *cmop)
{
    for (int k = 0; k < kKinds; k++) {
        AGGUNION *up = cmop->cmo_aggunps[k];
        while (up) {
            AGGUNION *nextp = up->aggun_nextp;
            norvasys_free(up, sizeof(AGGUNION), &cmop->cmo_sys, nullptr);
            up = nextp;
        }
        cmop->cmo_aggunps[k] = nullptr;
        cmop->cmo_n_aggunps[k] = 0;
    }
}

void cm_build_aggunions(CMO *cmop)
{
    cmo_free_aggunions_lists(cmop);
    for (int k = 0; k < kKinds; k++) {
        for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
            GROUP *gp = cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr;
            if (gp && (gp->group_is_ground & 1)) cm_get_aggunp(cmop, k, gp->group_aggun_ids[k], 1);
        }
        for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) cm_get_pip_aggunp(cmop, pip, k, 1);
    }
}

void cm_aggun_enter_mode(CMO *cmop, void *prepay_fcn)
{
    if (!prepay_fcn) return;
    /* The aggregate marks share the union options' bits: each aggregate
    ** type in force when the mode is entered (speed type 26, an aggregate
    ** loss type, aggregate delinquencies) has its kind of union built. */
    const int marked = cmop->cmo_agg_marks & (AGGUN_OPT_KIND0 | AGGUN_OPT_KIND1 | AGGUN_OPT_KIND2);
    if (!cm_is_conv2pmt_prepay_fcn(prepay_fcn))
        /* A host's callback gets the default unions it may state its own
        ** rates against, and the prepayment and delinquency unions of the
        ** types the host set before entering the mode, so that its months
        ** pay what the whole run pays. */
        cmop->cmo_aggun_options |= AGGUN_OPT_HOST_PREPAY | (marked & (AGGUN_OPT_KIND1 | AGGUN_OPT_KIND2));
    else
        /* A converted run pays its aggregate prepayments, defaults and
        ** delinquencies against the unions' balances. */
        cmop->cmo_aggun_options |= marked;
    if (cmop->cmo_aggun_options) cm_build_aggunions(cmop);
    if (cmop->cmo_contributed_cf && cm_cmoerrp(cmop)->cmoerr_errchk_level >= 1) {
        char msg[300];
        snprintf(msg, sizeof msg, "Deal %.200s with CONTRIBUTED_CF could not run in pmt-to-pmt mode",
                 cmop->cmo_dealname ? cmop->cmo_dealname : "");
        cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, msg, "", "");
    }
}

/* ---- Snapshots ---- */

void cmcpy_aggunions_freeze(CMO *cmop, int k, AGGUNION **bufp, int32_t *np)
{
    int32_t n = 0;
    for (const AGGUNION *up = cmop->cmo_aggunps[k]; up; up = up->aggun_nextp) n++;
    if (n != *np || (n > 0 && !*bufp)) {
        free(*bufp);
        *bufp = nullptr;
        *np = 0;
        if (n > 0) {
            *bufp = static_cast<AGGUNION *>(calloc((size_t)n, sizeof(AGGUNION)));
            if (!*bufp) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CMCPY_FREEZE:  out of memory for the unions", "", "");
        }
        *np = n;
    }
    int32_t i = 0;
    for (const AGGUNION *up = cmop->cmo_aggunps[k]; up && i < n; up = up->aggun_nextp) (*bufp)[i++] = *up;
}

void cmcpy_aggunions_thaw(CMO *cmop, int k, const AGGUNION *buf, int32_t n)
{
    AGGUNION **linkp = &cmop->cmo_aggunps[k];
    for (int32_t i = 0; i < n && buf; i++) {
        if (!*linkp) *linkp = (AGGUNION *)norvasys_sizemalloc_exact(sizeof(AGGUNION), &cmop->cmo_sys, nullptr);
        AGGUNION *up = *linkp;
        AGGUNION *nextp = up->aggun_nextp;
        *up = buf[i];
        up->aggun_nextp = nextp;
        linkp = &up->aggun_nextp;
    }
    AGGUNION *restp = *linkp;
    *linkp = nullptr;
    while (restp) {
        AGGUNION *nextp = restp->aggun_nextp;
        norvasys_free(restp, sizeof(AGGUNION), &cmop->cmo_sys, nullptr);
        restp = nextp;
    }
    cmop->cmo_n_aggunps[k] = buf ? n : 0;
}

/* ---- The figures ---- */

int cm_stl_can_def_next_per(CMO *cmop, POOL_INFO *pip, MB_WORK *wp)
{
    PI_STL *stlp = cm_pip_stlp(pip);
    if (!stlp) return 1;
    /* The status the loan has in the next period: the status change in
    ** force then, when the loan is being projected; its default switch
    ** (3 not yet decided, 2 and 1 by the deal's all-status variable, 0
    ** off) only then. Without a projection the next period is the first. */
    const int age = wp ? wp->w_per + 1 : 1;
    int s = stlp->pistl_status;
    int d = 0;
    if (wp) {
        if (const STL_STCHG *c = cm_get_cur_stchgp(cmop, stlp, &stlp->stl_state, age)) s = c->stchg_status;
        d = stlp->stl_state.stl_def_ok;
    }
    if (s == STL_REPAY) return 1;
    if (s == STL_IN_IBR || s == STL_POST_IBR) return d != 3 || cm_stdvar_stl_def_ok_all(cmop, pip, age) != 3;
    if (s == STL_FORBEARANCE) return d == 1 || cm_stdvar_stl_def_ok_all(cmop, pip, age) == 1;
    if (d == 1 || d == 2) return 1;
    const int t = cm_stdvar_stl_def_ok_all(cmop, pip, age);
    return t == 1 || t == 2;
}

int cm_recalc_aggunp2(CMO *cmop, AGGUNION *up, POOL_INFO *pip, MB *mbp, MB_WORK *wp, int updated, int finalize,
                      double amount)
{
    if (!up || up->aggun_base_amt == 0.0) return updated;
    if (updated) {
        if (!wp) return updated;
        bool add = true;
        if (up->aggun_kind == 0) {
            const int next_age = (mbp ? mbp->mb_curper : 0) + 1;
            if (mbp && calculator_holds_off(mbp, wp, next_age)) add = false;
            else if (pip && pip->pi_servp && pip->pi_servp->cmpiserv_stlp && !cm_stl_can_def_next_per(cmop, pip, wp))
                add = false;
        }
        if (add) {
            up->aggun_cur_amt += amount;
            updated = cmop->cmo_pmt2pmt_per + 1;
            if (updated == up->aggun_reset_per) up->aggun_next_base_amt += amount;
        }
    }
    if (finalize) {
        up->aggun_orig_factor = up->aggun_orig_amt != 0.0 ? up->aggun_cur_amt / up->aggun_orig_amt : 0.0;
        up->aggun_factor = up->aggun_cur_amt / up->aggun_base_amt;
    }
    return updated;
}

void cm_calc_aggunp_for_per0(CMO *cmop)
{
    /* 1: the first default period of every union. */
    CFASSUM *a = cmo_cfassum_in_force(cmop);
    if (!a && top_handle(cmop)) a = &top_handle(cmop)->qelm_cfassum;
    const int first = a && a->cfa_loss_type == QELMDEFAULT_VFWDAGGMDR ? cm_first_nonzero_loss_forecast_per(cmop)
                                                                       : (int)AGGUN_NO_RESET_PER;
    /* The sums start empty: a run that starts again at period 1 on the
    ** same unions counts its pools once. */
    for (int k = 0; k < kKinds; k++)
        for (AGGUNION *up = cmop->cmo_aggunps[k]; up; up = up->aggun_nextp) {
            up->aggun_reset_per = first;
            up->aggun_orig_amt = up->aggun_bal_amt = up->aggun_cur_amt = 0.0;
        }
    /* 2: period 0 while the sums are made; the calculator block's work
    ** record comes back on every way out (MbWorkLend). */
    PeriodNumberBack back{cmop, cmop->cmo_pmt2pmt_per};
    cmop->cmo_pmt2pmt_per = 0;
    /* 3: the pools. */
    if (keeps_unions(cmop)) {
        MB *mbp = cmop->cmo_first_period_run ? nullptr : cm_collat_pool_mbp(cmop, "cm_calc_aggunp_for_per0");
        int n = 0;
        for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
            n++;
            if (left_out_at_per0(cmop, pip)) continue;
            int io_only = 0;
            const bool need100 = cm_need_run_100smm_for_skip_group(cmop, pip, &io_only) != 0;
            const double bal = cm_aggun_pool_balance(pip);
            if (bal > 0.0) prepay_at_per0(cmop, pip, n, mbp);
            const bool can = can_default_next(cmop, pip, need100, mbp);
            const double w = cm_aggun_pool_weight(cmop, pip);
            const double share = pip->pi_pct_princ / 100.0;
            /* A servicing record with flag 0x20 (the bit REDEEM_WITH_ACCRUEDINT
            ** sets) keeps the pool out of every union, as the pool steps
            ** leave it out later. */
            const bool excluded = pip->pi_servp && (pip->pi_servp->cmpiserv_flags & PISERV_REDEEM_WITH_ACCRUEDINT);
            for (int k = 0; k < kKinds; k++) {
                AGGUNION *up = cm_get_pip_aggunp(cmop, pip, k, 1);
                if (!up || excluded) continue;
                up->aggun_orig_amt += w * pip->pi_origbal * share;
                up->aggun_bal_amt += w * bal * share;
                if (can) up->aggun_cur_amt += w * bal * share;
            }
        }
    }
    /* 4: the period-0 balances and the ratios. */
    for (int k = 0; k < kKinds; k++)
        for (AGGUNION *up = cmop->cmo_aggunps[k]; up; up = up->aggun_nextp) {
            up->aggun_base_amt = up->aggun_bal_amt;
            up->aggun_next_base_amt = 0.0;
            cm_recalc_aggunp2(cmop, up, nullptr, nullptr, nullptr, 0, 1, 0.0);
        }
}

CM_RELEASE_HOOK(CMO_REL_AGGUNIONS, cmo_free_aggunions_lists); /* released with the deal (cm_free) */
