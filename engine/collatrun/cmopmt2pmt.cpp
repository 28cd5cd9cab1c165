/*
** The payment-to-payment collateral run. The payment engine asks for one
** collateral period per deal period (get_collatper); each call advances
** every pool of the deal by that period: a CASH pool by its own accrual, a
** pool of the loan calculator by one calculator step at the speed the
** deal's prepayment hook gives, a child-backed pool by its child's step.
** The pool's period is then redeemed at the deal's termination, scaled to
** the deal's share, handed to the host's pool callback and added into its
** group. What a pool needs from one period to the next stays in its own
** work record, which is lent to the thread's calculator block for every
** step and given back afterwards, also when an error passes.
**
** The deal's aggregate unions are the master's: each period rolls a
** union's base at its reset, refreshes the factors before the pools where
** the scenario asks for it (cm_maybe_recalc_aggunp_period_start), lends
** each pool its default union's factors, sums the pools' balances after
** their step, and recomputes the factors at the end of the period.
**
** A deal that moves pool flows to its own periods (POOL_TO_COLL_SHIFT)
** runs each pool's periods in the pool block and moves every payment of a
** calculator pool onto the collateral period whose determination window
** holds its pay date, in the thread's shifted block, which the group takes
** the period from; a collateral period without a payment carries the
** pool's balance.
** A component loan earns, each period, the rate the component blocks of
** its group earn in that period of the deal, plus its servicing rate.
** From the second period on, the plain calculator pools of a deal with
** pool workers make their steps on the workers
** (engine/collatrun/cmothread_poolscf_pmt.cpp); the hand-over to the groups
** stays here, in list order, or, in a period that allows it, goes by
** chunks of 64 pools into sums of each chunk that reach the groups in
** chunk order, with and without workers (cm_pmt_to_pmt_chunked_period). Child deals of the run and the collateral
** DEFINE variables of a shifted calculator pool in a collateral period
** without its payment raise "<function>: ... not yet supported". Balloon extensions, single-bond
** deals and the refusals of the calculator are shared with the
** time-series run (engine/collatrun/cmocollat_run.cpp).
*/
#include "engine/collatrun/cmopmt2pmt.h"
#include "engine/calcbridge/cmopi_to_mbs_arm.h"

#include <algorithm>
#include <vector>
#include <cstdio>

#include "sys/compdate.h"

#include "engine/runtime/cmohost_hooks.h"
#include "engine/collatrun/cmotrade.h"
#include "engine/collatrun/cmoi_misc_scen.h"
#include "engine/collatrun/cmombs_runvects.h"
#include "engine/runtime/cmospeed_codes.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/period/cmopay_aggun.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmochild_sched.h"
#include "engine/collatrun/cmobondval.h"
#include "engine/loanstep/cmombs_accr.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/collatrun/cmocpy.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/collatrun/cmoreremic.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/groups/cmoplgrp_defvar.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmodomain.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo_coll_need.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/collatrun/cmothread_poolscf.h"
#include "engine/runtime/qelm_types.h"
#include "engine/symbols/cmosymbl.h"

namespace {

constexpr int kPseudoCategory = 13;
constexpr int kRevenueCategory = 14;

/* The top deal's handle, NULL without one. */
void *top_handle(CMO *cmop)
{
    const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    return topp->cmo_assoc_qelmp;
}

/* The redemption price of the pool's balance at collateral period per:
** TERMINATE_PRICE percent when the deal defines it, else par. */
double terminate_price(CMO *cmop, POOL_INFO *pip, int per)
{
    const int no = cmop->cmo_stdvar_vars ? cmop->cmo_stdvar_vars[STDVAR_TERMINATE_PRICE] : 0;
    return no > 0 ? cm_eval_stdvar(cmop, no, per, pip) / 100.0 : 1.0;
}

/* The loan's whole balance: performing, defaulted waiting for
** liquidation and delinquent. */
double work_total_balance(const MB_WORK *wp) { return wp->w_def_pipeline + wp->w_delinq_bal + wp->w_bal; }

using Lend = MbWorkLend;

/* The prepayment hook's speed for pool period k in month m. The engine's
** own conversion, and any hook during the first-period run at open, is
** called directly, under the run's traps; a host's hook runs in the host's
** frame. */
double hook_speed(CMO *cmop, POOL_INFO *pip, int n, int k, int m)
{
    auto fcn = (CMO_PMT2PMT_PREPAY_FCN)cmop->cmo_pmt_to_pmt_prepay_fcn;
    const bool standard = cm_is_conv2pmt_prepay_fcn((const void *)fcn) != 0;
    /* On a pool worker's copy the engine's own conversion converts on the
    ** copy and its block, not on the main deal the handle names. */
    if (cmop->cmo_poolworker_running && standard)
        return cm_host_calls(cmop)->cmohost_conv2pmt_speed_for_deal(static_cast<QELM *>(top_handle(cmop)), cmop, pip,
                                                                    n, k);
    if (standard) return fcn(top_handle(cmop), pip, n, k, m);
    double s;
    if (cmop->cmo_first_period_run) {
        s = fcn(top_handle(cmop), pip, n, k, m);
    } else {
        CmoCallbackFrame frame(cmop);
        s = fcn(top_handle(cmop), pip, n, k, m);
        frame.done();
    }
    /* A rate that is no number would run through every later month. */
    cm_refuse_nonfinite(cmop, "QELM_PAY_1PERIOD", "the prepayment callback's rate", s);
    return s;
}

/* The month of pool period k seen from collateral period p, 1 .. 12. */
int hook_month(const CMO *cmop, int k, int p)
{
    const int m = k + cmop->cmo_curmonth - p;
    if (m <= 0) return 12;
    if (m >= 13) return 1;
    return m;
}

/* The SWAP asset follows another pool: the deal's pools then run in list
** order, child-backed pools in their own place. */
bool has_ref_pnum_swaps(const CMO *cmop)
{
    for (const POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        if (pip->pi_category == PI_CATEGORY_SWAP && pip->pi_servp && pip->pi_servp->cmpiserv_ref_pip) return true;
    return false;
}

/* The host's collateral callback on group 0's block for period p. */
void call_coll_cf(CMO *cmop, int p)
{
    if (!cmop->cmo_coll_cf_fcn) return;
    GROUP *gp = cm_coll_group_or_die(cmop, 0);
    auto fcn = (CMO_POOL_CF_FCN)cmop->cmo_coll_cf_fcn;
    CmoCallbackFrame frame(cmop);
    fcn(top_handle(cmop), &gp->group_mb, 0, cmop->cmo_wavg_pip, p);
    frame.done();
}

/* ---- Aggregate unions ---- */

/* The union kinds the deal keeps, by its union option bits: 2 kind 0, 1
** kind 1, 4 kind 2. */
constexpr int kUnionKindBit[3] = {2, 1, 4};
int union_kinds(const CMO *cmop) { return cmop->cmo_aggun_options & 7; }

/* The unions are the master's: a pool-worker copy leaves them alone. */
bool runs_unions(const CMO *cmop) { return cmop->cmo_aggun_options != 0 && !cmop->cmo_pool_worker_copy; }

/* The run's assumptions: the thread's or the deal's copy, else the top
** handle's. */
CFASSUM *run_scenario(CMO *cmop)
{
    if (CFASSUM *a = cmo_cfassum_in_force(cmop)) return a;
    auto *qelmp = static_cast<QELM *>(top_handle(cmop));
    return qelmp ? &qelmp->qelm_cfassum : nullptr;
}

/* The speeds the engine's own conversion read for the pool (null with a
** host's hook): those of a host speed function's pool, kept with its work
** record, else the worker thread's or the deal's assumptions in force. */
const CFASSUM *conversion_speeds(CMO *cmop, const MB_WORK *wp)
{
    if (!cm_is_conv2pmt_prepay_fcn(cmop->cmo_pmt_to_pmt_prepay_fcn)) return nullptr;
    auto *qelmp = static_cast<QELM *>(top_handle(cmop));
    if (qelmp && qelmp->qelm_cfassum.cfa_prepay_fcn && wp->w_cfassump)
        return static_cast<const CFASSUM *>(wp->w_cfassump);
    if (cm_thread_on(cmop))
        if (const CFASSUM *a = cm_thread_get_cfassump(cmop)) return a;
    return run_scenario(cmop);
}

/* A balance of the pool, in the pool's own units, as its unions count
** it: at the deal's share, weighed as the deal weighs pools (a loan that
** subtracts counts negative, a participation's loan at its share). */
double union_share(CMO *cmop, const POOL_INFO *pip, double bal)
{
    return bal * cm_aggun_pool_weight(cmop, pip) * pip->pi_pct_princ / 100.0;
}

/* The pool's part of its unions: the work record's balance, less the
** period's defaults d, counted as union_share counts it. */
double union_amount(CMO *cmop, POOL_INFO *pip, const MB_WORK *wp, double d)
{
    return union_share(cmop, pip, wp->w_bal * (1.0 - d));
}

/* A pool its unions leave out: a loan that does not perform (work status
** 1) or is cured without pay (4), or one whose servicing record carries
** flag 0x20 (the bit REDEEM_WITH_ACCRUEDINT sets). It takes no aggregate
** rate (its union factors are -1.0, which the calculator reads as no
** aggregate default, prepayment or delinquency) and adds nothing into its
** unions. */
bool out_of_unions(const POOL_INFO *pip, const MB_WORK *wp)
{
    if (wp && (wp->w_nonperf == 1 || wp->w_nonperf == 4)) return true;
    return pip->pi_servp && (pip->pi_servp->cmpiserv_flags & PISERV_REDEEM_WITH_ACCRUEDINT);
}

/* Adds amount to each union of the pool of a kind the deal keeps; with
** finalize, the union's factors are taken again. A pool-worker copy leaves
** the unions to the master, and a pool the unions leave out adds nothing. */
void add_to_pool_unions(CMO *cmop, POOL_INFO *pip, MB_WORK *wp, double amount, int finalize)
{
    if (!wp || !union_kinds(cmop) || cmop->cmo_pool_worker_copy || out_of_unions(pip, wp)) return;
    for (int k = 0; k < 3; k++)
        if (union_kinds(cmop) & kUnionKindBit[k])
            cm_recalc_aggunp2(cmop, cm_get_pip_aggunp(cmop, pip, k, 0), pip, nullptr, wp, 1, finalize, amount);
}

/* Every union of the kinds in mask (union option bits): the factors from
** the sums (a union with no base keeps its own), then, with clear, empty
** sums. */
void recompute_unions(CMO *cmop, int mask, bool clear)
{
    for (int k = 0; k < 3; k++) {
        if (!(mask & kUnionKindBit[k])) continue;
        for (AGGUNION *up = cmop->cmo_aggunps[k]; up; up = up->aggun_nextp) {
            cm_recalc_aggunp2(cmop, up, nullptr, nullptr, nullptr, 0, 1, 0.0);
            if (clear) up->aggun_cur_amt = up->aggun_next_base_amt = 0.0;
        }
    }
}

/* The unions at the start of period p: a union whose reset falls in p
** takes its new base (what its pools added for it in the period before,
** or, when they added nothing, the running amount with a factor of 1),
** and every union's sums start empty. */
void roll_unions(CMO *cmop, int p)
{
    for (int k = 0; k < 3; k++)
        for (AGGUNION *up = cmop->cmo_aggunps[k]; up; up = up->aggun_nextp) {
            if (up->aggun_reset_per == p) {
                if (up->aggun_next_base_amt > 0.0) {
                    up->aggun_base_amt = up->aggun_next_base_amt;
                    up->aggun_factor = up->aggun_cur_amt / up->aggun_next_base_amt;
                } else {
                    up->aggun_base_amt = up->aggun_cur_amt;
                    up->aggun_factor = 1.0;
                }
            }
            up->aggun_cur_amt = up->aggun_next_base_amt = 0.0;
        }
}

/* A pool of the deal carries a loss amount (LOSS_AMOUNT of its loan
** status). */
bool deal_has_loss_amounts(const CMO *cmop)
{
    for (const POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        if (const auto *lsp = static_cast<const PI_LOANSTAT *>(pip->pi_loanstatp))
            if (lsp->pls_loss_amount != 0.0) return true;
    return false;
}

/* A pool of the deal has yield-maintenance terms. */
bool deal_has_ym(const CMO *cmop)
{
    for (const POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        if (pip->pi_ymp) return true;
    return false;
}

/* The scenario a prepayment union of the vector original-aggregate SMM
** type is refreshed under: only the full statistic method, no draw rates,
** the standard total repayment rate. */
void check_vorigaggsmm_scenario(CMO *cmop, const CFASSUM *a)
{
    if (!a) return;
    const char *msg = nullptr;
    if (a->cfa_prepay_method != 0)
        msg = "speed_type QELMSPDT_VORIGAGGSMM could be combined only with qelm_cfassum.cfa_prepay_method = "
              "QELMPRP_METHOD_FULL_STATISTIC";
    else if (a->cfa_draw_n_rates > 0)
        msg = "speed_type QELMSPDT_VORIGAGGSMM could not be combined with qelm_cfassum.cfa_draw_n_rates >0";
    else if (a->cfa_total_repayment_rate != 0.0)
        msg = "speed_type QELMSPDT_VORIGAGGSMM could not be combined with non-standard "
              "qelm_cfassum.cfa_total_repayment_rate";
    if (msg) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

/* The pool set up in block bp for its first period, as its own step sets
** it up, with a fresh start of its work record. */
void setup_pool_in_block(CMO *cmop, POOL_INFO *pip, MB *bp)
{
    cm_pi_to_mbs(cmop, pip, bp);
    if (pip->pi_armp) cmo_pi_to_mbs_arm(cmop, pip, bp, 0, 1);
    bp->mb_vbalance[0] = cm_aggun_pool_balance(pip);
    if (bp->mb_vperf_balance) bp->mb_vperf_balance[0] = bp->mb_vbalance[0];
    if (!pip->pi_mb_workp) cm_malloc_pi_mb_workp(cmop, pip);
    MbWorkLend lend(bp, pip->pi_mb_workp);
    cmbs_init_workp(bp, pip->pi_mb_workp);
}

/* Period p of a single-bond deal's pool: the bond's flows are laid out
** whole by the bond calculator (they depend on no speed) and period p is
** taken from them. 1 when the bond has no period p. */
int bond_period(CMO *cmop, POOL_INFO *pip, MB *bp, MB *tp, int p, int *startp, int *endp)
{
    const int r = cm_collat_bond_calc(cmop, pip, bp);
    /* The pool's running balance is the bond's face, as in the
    ** time-series run. */
    if (p == 1) pip->pi_curbal = bp->mb_vbalance[0];
    *startp = p - 1;
    *endp = p;
    if (tp != bp) {
        cm_cleanup_mb_1per(cmop, tp, p);
        if (p == 1) tp->mb_vbalance[0] = bp->mb_vbalance[0];
        tp->mb_vprincipal[p] = bp->mb_vprincipal[p];
        tp->mb_vinterest[p] = bp->mb_vinterest[p];
        tp->mb_vcashflow[p] = bp->mb_vcashflow[p];
        tp->mb_vbalance[p] = bp->mb_vbalance[p];
        tp->mb_vschedprincipal[p] = bp->mb_vschedprincipal[p];
    }
    if (p > r) return 1;
    if (p < r) {
        GROUP *gp = cm_coll_group_or_die(cmop, pip->pi_groupno);
        if (gp->group_last_collatper < p + 1) gp->group_last_collatper = p + 1;
    }
    return 0;
}

} // namespace

void cm_maybe_recalc_aggunp_period_start(CMO *cmop, MB *bp, int p)
{
    if (cmop->cmo_pv_no_activity) return;
    /* Which unions need their factors at the start of the period (refresh)
    ** and whether each pool's rates of the period must be known for it
    ** (project): factors that follow the period's defaults or lags. */
    const int kinds = union_kinds(cmop);
    CFASSUM *a = run_scenario(cmop);
    const bool vdefaults = a && a->cfa_loss_vdefaults;
    int refresh = 0;
    bool project = false;
    if (kinds & kUnionKindBit[0]) {
        if (deal_has_loss_amounts(cmop)) refresh |= kUnionKindBit[0];
        if (a && a->cfa_loss_n_recov_lags > 1) {
            refresh |= kUnionKindBit[0];
            project = true;
        }
    }
    if (kinds & kUnionKindBit[1]) {
        if (vdefaults) {
            refresh |= kUnionKindBit[1];
            project = true;
        } else if (deal_has_ym(cmop)) {
            refresh |= kUnionKindBit[1];
        }
    }
    if ((kinds & kUnionKindBit[2]) && vdefaults) {
        refresh |= kUnionKindBit[2];
        project = true;
    }
    if (!refresh) return;

    /* The block's own work record comes back on every way out. */
    struct BlockWork {
        MB *bp;
        MB_WORK *wp;
        ~BlockWork() { bp->mb_workp = wp; }
    } block_work{bp, bp->mb_workp};
    int n = 0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        n++;
        const int c = pip->pi_category;
        if (cm_pip_has_real_child(pip) || c == kPseudoCategory || c == kRevenueCategory || c == PI_CATEGORY_CASH)
            continue;
        const bool saved = pip->pi_cmop && (cmop->cmo_reremic_cfs_special & 2) && !cmop->cmo_parent_cmop &&
                           pip->pi_servp && pip->pi_servp->cmpiserv_saved_nprin > 0;
        if (pip->pi_cmop && !saved) continue;
        if (!pip->pi_mb_workp) cm_malloc_pi_mb_workp(cmop, pip);
        MB_WORK *wp = pip->pi_mb_workp;
        bool set_up = false;
        double d = 0.0;
        if (project) {
            /* The hook refreshes the pool's assumptions for the period;
            ** its speed is the pool step's business. */
            if (cmop->cmo_pmt_to_pmt_prepay_fcn) {
                int m = cmop->cmo_curmonth;
                if (m <= 0) m = 12;
                if (m >= 13) m = 1;
                hook_speed(cmop, pip, n, p, m);
            }
            if (refresh & kUnionKindBit[1]) check_vorigaggsmm_scenario(cmop, a);
            if (p == 1) {
                if (bp->mb_vperf_balance || cmop->cmo_include_prepaypenalty)
                    cm_set_loan_misc_scenario_info_for_poolcf(cmop, pip, bp);
                setup_pool_in_block(cmop, pip, bp);
                set_up = true;
            }
            if (a && (a->cfa_loss_type == 16 || a->cfa_loss_type == 21 || a->cfa_loss_type == 23)) {
                if (out_of_unions(pip, wp)) {
                    wp->w_agg_factor = wp->w_agg_orig_factor = -1.0;
                } else if (AGGUNION *up = cm_get_pip_aggunp(cmop, pip, 0, 0)) {
                    wp->w_agg_factor = up->aggun_factor;
                    wp->w_agg_orig_factor = up->aggun_orig_factor;
                }
            }
            double severity = 0.0;
            unsigned type = 0;
            int recov_per = 0, in_term = 0;
            MbWorkLend lend(bp, wp);
            d = cmbs_calc_def_rate(bp, wp, p, 1, &severity, &type, &recov_per, &in_term, wp->w_bal);
        }
        const double amount = union_amount(cmop, pip, wp, d);
        if (refresh & kUnionKindBit[1]) {
            /* A prepayment union counts the pools that may prepay in the
            ** period: not one in its yield-maintenance lockout. */
            wp->w_prep_speed = 1.0;
            cmbs_prp_conv(wp, p);
            if (pip->pi_ymp) {
                cm_pi_to_mbs_ym(cmop, pip, bp);
                if (bp->mb_n_penalties > 0) {
                    const int16_t at = wp->w_per;
                    wp->w_per = (int16_t)p;
                    MbWorkLend lend(bp, wp);
                    if (cmbs_check_prepay_lockout(bp, wp, p - wp->w_age_shift + wp->w_wala, nullptr))
                        wp->w_smm = 0.0;
                    wp->w_per = at;
                }
            } else {
                bp->mb_n_penalties = 0;
            }
            if (wp->w_smm > 0.0 && !out_of_unions(pip, wp))
                cm_recalc_aggunp2(cmop, cm_get_pip_aggunp(cmop, pip, 1, 0), pip, nullptr, wp, 1, 0, amount);
        }
        /* A pool the unions leave out at the period's end (its status is
        ** known once the pool is set up) is left out at its start too. */
        if ((refresh & kUnionKindBit[2]) && !out_of_unions(pip, wp))
            cm_recalc_aggunp2(cmop, cm_get_pip_aggunp(cmop, pip, 2, 0), pip, nullptr, wp, 1, 0, amount);
        if (refresh & kUnionKindBit[0]) {
            if (p == 1 && !set_up) setup_pool_in_block(cmop, pip, bp);
            const int16_t at = wp->w_per;
            wp->w_per = (int16_t)p;
            int locked;
            {
                MbWorkLend lend(bp, wp);
                locked = cmbs_check_default_lockout(bp, wp);
            }
            wp->w_per = at;
            if (!locked && !out_of_unions(pip, wp))
                cm_recalc_aggunp2(cmop, cm_get_pip_aggunp(cmop, pip, 0, 0), pip, project ? bp : nullptr, wp, 1, 0,
                                  union_amount(cmop, pip, wp, 0.0));
        }
    }
    /* The factors at the start of the period, and empty sums for the
    ** period's pool steps. */
    for (int k = 0; k < 3; k++)
        if (refresh & kUnionKindBit[k]) recompute_unions(cmop, kUnionKindBit[k], true);
}

namespace {

/* The gross rate of a component loan for its next pool period, as of
** collateral period p: the annual rate the component blocks of its group
** earn in the period plus the loan's servicing rate, and the period's
** fraction of it by the loan's day-count and business-day rules. A loan
** accruing on a zero-rate reference gets that fraction too. */
void component_rate(CMO *cmop, POOL_INFO *pip, MB *bp, MB_WORK *wp, int p)
{
    wp->w_grossrate = cm_mb_calc_components_intrate(cmop, pip) + wp->w_servrate;
    const int64_t date = cm_coll_nominal_paydate(cmop, p);
    /* The loan's age in the period, as its step callback counts it. */
    const int age = p - (wp->w_age_shift - wp->w_wala);
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const DAYCOUNT *dcp = nullptr;
    const BUSINESSDAY *bdp = nullptr;
    if (sp && (sp->cmpiserv_flags & PISERV_STAGE_DAYCOUNT)) {
        dcp = cm_pi_daycountp(cmop, pip, bp);
        bdp = cm_pi_businessdayp(cmop, pip, bp, 0);
    } else if (sp) {
        dcp = sp->cmpiserv_daycountp;
        bdp = sp->cmpiserv_bday_pay;
    }
    const int day = pip->pi_loanattrp && pip->pi_loanattrp->loanattr_pay_day > 0 ? pip->pi_loanattrp->loanattr_pay_day : 1;
    const int lag = sp ? sp->cmpiserv_accrual_lag : 0;
    /* A truncated first period earns its share, as every loan's does. */
    const double scale = (wp->w_first_per_trunc & 3) && wp->w_per < 1 ? wp->w_first_per_frac : -1.0;
    const double k1200 = 1.0 / 1200.0;
    wp->w_grossrate_frac = cmo_calc_mb_rate_fracper(cmop, date, age, dcp, bdp, day, 0.0, wp->w_grossrate, k1200, scale,
                                                    lag, nullptr, nullptr);
    if (wp->w_negrate_accrual && wp->w_grossrate <= 0) {
        double ref = wp->w_raw_grossrate;
        if (ref == -1e20) ref = (wp->w_wadp ? wp->w_wadp->wad_rate_cut : 0.0) + wp->w_grossrate;
        wp->w_negrate_frac = cmo_calc_mb_rate_fracper(cmop, date, age, dcp, bdp, day, 0.0, ref - wp->w_grossrate,
                                                      k1200, scale, lag, nullptr, nullptr);
    }
}

/* The pool's step; with defer (a pool worker's copy) the group and the
** unions are left to the calling thread, the step telling it through
** *defer what it would have done to them. */
/* A pool whose blocks carry PIK balances: a pseudo pool, or one whose
** servicing record marks PIK. */
bool carries_pik(const POOL_INFO *pip)
{
    return pip->pi_category == kPseudoCategory || (pip->pi_servp && (pip->pi_servp->cmpiserv_flags & PISERV_PIK));
}

/* The PIK vectors of a block the calculator pays a loan in kind on: made
** when missing (the block serves one pool after another, so they stay). */
void provide_pik_vectors(CMO *cmop, MB *mbp)
{
    const int n = std::max((int)mbp->mb_nper, (int)cmop->cmo_max_cf_vectsize);
    for (double **v : {&mbp->mb_vpikbal, &mbp->mb_vpikbal_def, &mbp->mb_vpikpmt, &mbp->mb_vpikamt}) {
        if (!*v) cm_provide_vect(cmop, v, 0, n);
        if (!*v) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
    }
}

/* The opening PIK entries at period p: the work record's PIK balance
** (performing and defaulted) and its defaulted part, for a pool with a
** PIK record, at the deal's share of the principal as the performing
** balance is; 0 for another pool that carries PIK vectors. */
void open_pik_entries(const POOL_INFO *pip, const MB_WORK *wp, MB *mbp, int p)
{
    if (!carries_pik(pip)) return;
    const bool own = pip->pi_servp && pip->pi_servp->cmpiserv_pikp;
    const double share = wp->w_scale_cf == 1 ? wp->w_prin_frac : 1.0;
    if (mbp->mb_vpikbal) mbp->mb_vpikbal[p] = own ? share * (wp->w_pik_bal + wp->w_pik_bal_def) : 0.0;
    if (mbp->mb_vpikbal_def) mbp->mb_vpikbal_def[p] = own ? share * wp->w_pik_bal_def : 0.0;
}

int pip_cf_pool(CMO *cmop, int n, POOL_INFO *pip, MB *bp, MB *tp, int p, int saved, int *startp, int *endp,
                PMT2PMT_POOL_STEP *defer)
{
    /* The pool is the deal's current pool while its period is computed. */
    CmoKeep<void *> keep_pool(cmop->cmo_cur_pip);
    cmop->cmo_cur_pip = pip;
    int io_only = 0;
    const bool full_speed = cm_need_run_100smm_for_skip_group(cmop, pip, &io_only) != 0;
    const bool no_activity = pip->pi_pct_princ == 0.0;
    if (cmop->cmo_deal_kind == 6) return bond_period(cmop, pip, bp, tp, p, startp, endp);

    /* The pool's first period: its terms into the block and a fresh work
    ** record. */
    MB_WORK *wp = pip->pi_mb_workp;
    /* Every pool of the deal is set up in the run's first period; a pool
    ** without its work record later has missed the periods before this
    ** one, whose flows the deal has paid already. */
    if (p > 1 && !wp) {
        char msg[600];
        snprintf(msg, sizeof msg,
                 "Deal %.200s Pool %.200s: the pool has no projection state at collateral period %d: a pool joins a "
                 "payment-to-payment run in its first period",
                 cmop->cmo_dealname ? cmop->cmo_dealname : "", cm_pip_name(pip), p);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return 1; /* let pass: the pool gives nothing */
    }
    const bool first = p == 1 || !wp || wp->w_per == 0;
    if (first) {
        cm_pi_to_mbs(cmop, pip, bp);
        /* The balloon extensions the pool starts with. */
        cm_preprocess_poolcf_for_balloon_extension(cmop, pip);
        /* The ARM terms and the index of the resets already known. */
        if (pip->pi_armp) cmo_pi_to_mbs_arm(cmop, pip, bp, 0, 1);
        if (saved) cm_set_mbs_to_use_saved_scheduled(cmop, pip, bp);
        bp->mb_vbalance[0] = bp->mb_balance;
        if (bp->mb_vperf_balance) bp->mb_vperf_balance[0] = bp->mb_balance;
        if (bp->mb_pik_on) {
            provide_pik_vectors(cmop, bp);
            if (tp != bp) provide_pik_vectors(cmop, tp);
        }
        if (carries_pik(pip)) {
            if (bp->mb_vpikbal) bp->mb_vpikbal[0] = 0.0;
            if (bp->mb_vpikbal_def) bp->mb_vpikbal_def[0] = 0.0;
        }
        if (full_speed && no_activity) bp->mb_init_pmt = 0.0;
        bp->mb_unpaid_at_maturity = 0;
    } else {
        /* The block serves every pool in turn: the extensions in force are
        ** this pool's again, and so are the coupon and servicing rates it
        ** was set up with (cm_pi_to_mbs), at which its group takes the
        ** period's net interest and servicing. */
        cm_reset_balloon_extensions(cmop, pip);
        bp->mb_net_coupon = pip->pi_coupon;
        bp->mb_serv_fee = pip->pi_servfee;
    }
    const unsigned char saved_in_calc = cmop->cmo_in_pool_calc;
    struct Back {
        CMO *cmop;
        unsigned char in_calc;
        ~Back() { cmop->cmo_in_pool_calc = in_calc; }
    } back{cmop, saved_in_calc};

    if (p == 1) {
        cm_malloc_pi_mb_workp(cmop, pip);
        wp = pip->pi_mb_workp;
        Lend lend(bp, wp);
        const int rc = cmbs_init_workp(bp, wp);
        if (rc != 0) cm_calculator_refuses(cmop, pip, 0, rc);
        wp->w_end_per = rc != 0 ? (int16_t)0 : (int16_t)-1;
    }

    /* Opening entries of the period, and at the first period of the
    ** opening state too. A pool whose payments move to deal periods leaves
    ** them in the target block; a period without a payment keeps them. */
    /* The calculator gives the performing balance at the deal's share of
    ** the principal (the balance is scaled by the caller): the opening
    ** entries are at that share too, so that a period without a payment of
    ** its own and the state before the first period read alike. */
    if (saved && bp != tp) cm_cleanup_mb_1per(cmop, bp, p);
    cm_cleanup_mb_1per(cmop, tp, p);
    const double perf = wp->w_bal * (wp->w_scale_cf == 1 ? wp->w_prin_frac : 1.0);
    tp->mb_vbalance[p] = work_total_balance(wp);
    if (tp->mb_vperf_balance) tp->mb_vperf_balance[p] = perf;
    open_pik_entries(pip, wp, tp, p);
    if (p == 1) {
        tp->mb_vbalance[0] = tp->mb_vbalance[1];
        if (tp->mb_vperf_balance) tp->mb_vperf_balance[0] = perf;
        open_pik_entries(pip, wp, tp, 0);
        if (saved && bp != tp) {
            bp->mb_vbalance[0] = tp->mb_vbalance[1];
            if (bp->mb_vperf_balance) bp->mb_vperf_balance[0] = perf;
            open_pik_entries(pip, wp, bp, 0);
        }
    }
    const bool shifts = cmop->cmo_shift_pool_cfs && tp != bp;

    const int at_entry = wp->w_per;
    *startp = at_entry;
    *endp = at_entry;
    if (wp->w_end_per >= 0) return 1;

    bool ended = false;
    cmop->cmo_in_pool_calc = 1;
    while (p >= cm_pool_per_to_coll_per(cmop, pip, wp->w_per + 1, nullptr, 0)) {
        const int k = wp->w_per + 1;
        /* A class present-value forward run projects the later periods with
        ** no prepayments and no defaults. */
        double s;
        bool hooked = false;
        if (full_speed) {
            s = 1.0;
        } else if (cmop->cmo_pv_no_activity) {
            cmo_set_mbworkp_noactivity_mode(cmop, wp, 1);
            cmbs_def_cleanup_for_no_hist(wp, bp, k);
            s = 0.0;
        } else {
            s = hook_speed(cmop, pip, n, k, hook_month(cmop, k, p));
            hooked = true;
            if (defer) {
                defer->ps_hooked = 1;
                defer->ps_speed_type = cmop->cmo_speed_type;
            }
        }
        if (k < 2) {
            /* The block starts the loan again at the hook's speed. The
            ** engine's own conversion leaves in the deal the unit the
            ** calculator runs (a constant SMM, or a kind it computes itself
            ** from the scenario's speeds, such as a total repayment of the
            ** union's original balance); a host's hook gives a constant
            ** SMM. A pool projected at full speed or with no activity runs
            ** at the SMM set here whatever the scenario's kind. */
            bp->mb_restart = 1;
            const CFASSUM *a = hooked ? conversion_speeds(cmop, wp) : nullptr;
            if (a) {
                bp->mb_speed_type = (unsigned char)cmop->cmo_speed_type;
                cm_mb_take_speeds(cmop, bp, a->cfa_n_speeds, a->cfa_vspeeds);
            } else {
                bp->mb_speed_type = 1;
                bp->mb_n_speeds = 0;
            }
            if (full_speed && (no_activity || io_only)) bp->mb_init_pmt = 0.0;
        } else {
            bp->mb_restart = 0;
        }
        bp->mb_speed = s * 100.0;
        wp->w_prep_speed = s * 100.0;
        /* An ARM loan reads the index of each period as the period comes. */
        if (pip->pi_armp) cmo_pi_to_mbs_arm(cmop, pip, bp, 0, k);
        if (k + wp->w_prep_age < 0)
            cmbs_prp_conv(wp, k);
        else
            wp->w_smm = s;
        /* The pool's union factors of the period: the work record is
        ** started first, so that its start does not reset them. */
        if (union_kinds(cmop)) {
            if (bp->mb_restart) {
                Lend lend(bp, wp);
                if (cmbs_init_workp(bp, wp) == 0) bp->mb_restart = 0;
            }
            const bool left_out = out_of_unions(pip, wp);
            if (union_kinds(cmop) & kUnionKindBit[0]) {
                AGGUNION *up = cm_get_pip_aggunp(cmop, pip, 0, 0);
                wp->w_agg_factor = left_out ? -1.0 : up ? up->aggun_factor : 1.0;
                wp->w_agg_orig_factor = left_out ? -1.0 : up ? up->aggun_orig_factor : 1.0;
            }
            /* Total repayment (speed type 26, or a curve of that type): the
            ** period's speed is stated against the original balances of the
            ** pool's prepayment union, whose factor divides it. */
            if (union_kinds(cmop) & kUnionKindBit[1]) {
                const CFASSUM *a = run_scenario(cmop);
                const bool curve26 = (wp->w_prep_type == 7 || wp->w_prep_type == 17) && wp->w_ppcp &&
                                     wp->w_ppcp->ppc_unit == QELMSPDT_VORIGAGGSMM;
                if ((a && a->cfa_speed_type == QELMSPDT_VORIGAGGSMM) || curve26) {
                    AGGUNION *up = cm_get_pip_aggunp(cmop, pip, 1, 0);
                    wp->w_total_repay_div = left_out ? -1.0 : up ? up->aggun_orig_factor : 1.0;
                }
            }
            /* Aggregate delinquencies: the period's delinquency rate is
            ** stated against the pool's delinquency union, whose factor
            ** divides it. */
            if (union_kinds(cmop) & kUnionKindBit[2]) {
                const CFASSUM *a = run_scenario(cmop);
                if (a && a->cfa_delinq_type == QELMDELINQTYPE_AGG) {
                    AGGUNION *up = cm_get_pip_aggunp(cmop, pip, 2, 0);
                    wp->w_delinq_div = left_out ? -1.0 : up ? up->aggun_factor : 0.0;
                }
            }
        }
        /* A component loan earns what the component blocks of its group
        ** earn in the period: its gross rate and the period's fraction of
        ** it are set after the loan's start, which would put back the
        ** placeholder coupon. */
        if (pip->pi_component) {
            if (k == 1 && bp->mb_restart) {
                Lend lend(bp, wp);
                if (cmbs_init_workp(bp, wp) == 0) bp->mb_restart = 0;
            }
            component_rate(cmop, pip, bp, wp, p);
        }
        int rc;
        bool handed = false;
        {
            Lend lend(bp, wp);
            /* The close of the loan period moves it onto the collateral
            ** periods as it ends. */
            CmoKeep<MB *> keep_block(cmop->cmo_pool_shift_mbp);
            CmoKeep<int32_t> keep_per(cmop->cmo_pool_shifted_per);
            cmop->cmo_pool_shift_mbp = shifts ? bp : nullptr;
            cmop->cmo_pool_shifted_per = 0;
            rc = cmbs_calcflow_one_per(bp);
            handed = shifts && cmop->cmo_pool_shifted_per == k;
        }
        bp->mb_restart = 0;
        if (rc == 1 || (rc >= 3 && rc <= 6)) cm_calculator_refuses(cmop, pip, k, rc);
        cm_check_pool_pays_down(cmop, pip, bp);
        if (rc != 0) {
            wp->w_end_per = (int16_t)(k - 1);
            ended = true;
            /* The pool's last payment closes its collateral period, unless
            ** an earlier call made it (the block holds other pools' periods
            ** since). */
            if (shifts && k - 1 != at_entry) {
                Lend lend(bp, wp);
                cm_shift_poolmb_cf(cmop, pip, bp, tp, k - 1, 1, 0, nullptr, 0);
            }
            break;
        }
        /* The payment moves onto the collateral period whose determination
        ** window holds its pay date, unless its close moved it. */
        if (shifts && !handed) {
            Lend lend(bp, wp);
            cm_shift_poolmb_cf(cmop, pip, bp, tp, k, 0, 0, nullptr, 0);
        }
    }
    /* A collateral period in which the pool makes no payment of its own
    ** (its next payment lands in a later one): its define variables take
    ** the loan as it stands between its last payment and its next, moved
    ** onto period p, without the defaults, which belong to the period that
    ** received them. The period's values were cleared at its start. */
    if (!ended && wp->w_per == at_entry && cmop->cmo_has_collat_definevars) {
        const int c = cm_pool_per_to_coll_per(cmop, pip, wp->w_per, nullptr, 0);
        Lend lend(bp, wp);
        if (shifts) cm_shift_mb_definevars(cmop, bp, tp, p, c);
        cm_accum_collat_definevars_1per_shifted(cmop, p == c, p, pip, shifts ? tp : bp);
    }

    /* The group stays active in the next period while the pool pays. */
    if (!ended && wp->w_per < wp->w_remterm) {
        bool goes_on = true;
        if (work_total_balance(wp) <= 1e-200) {
            unsigned flag = 0;
            Lend lend(bp, wp);
            goes_on = mbs_maybe_cf_endcoup(bp, wp, wp->w_per + 1, &flag, nullptr, nullptr, nullptr) == 0;
        }
        if (defer) {
            defer->ps_goes_on = goes_on ? 1 : 0;
        } else {
            GROUP *gp = cm_coll_group_or_die(cmop, pip->pi_groupno);
            if (goes_on && gp->group_last_collatper < p + 1) gp->group_last_collatper = p + 1;
        }
    }
    if (p == 1 && pip->pi_alt_factor >= 0.0005) cm_schedfactor_poolcf(cmop, pip, tp);

    /* The pool's balance after the period into its unions; the master
    ** alone keeps them. */
    if (union_kinds(cmop) && !cmop->cmo_pool_worker_copy && !full_speed && !defer && !out_of_unions(pip, wp)) {
        const double amount = union_amount(cmop, pip, wp, 0.0);
        for (int k = 0; k < 3; k++)
            if (union_kinds(cmop) & kUnionKindBit[k])
                cm_recalc_aggunp2(cmop, cm_get_pip_aggunp(cmop, pip, k, 0), pip, nullptr, wp, 1, 0, amount);
    }

    *endp = ended ? wp->w_end_per : wp->w_per;
    return ended && wp->w_end_per == at_entry ? 1 : 0;
}

} // namespace

int cm_pmt_to_pmt_pip_cf_pool(CMO *cmop, int n, POOL_INFO *pip, MB *bp, MB *tp, int p, int saved, int *startp,
                              int *endp)
{
    return pip_cf_pool(cmop, n, pip, bp, tp, p, saved, startp, endp, nullptr);
}

int cm_pmt_to_pmt_pool_fits_worker(CMO *cmop, POOL_INFO *pip, int p)
{
    return cm_pmt_to_pmt_pool_fits_worker_in(cmop, pip, p, nullptr);
}

int cm_pmt_to_pmt_pool_fits_worker_in(CMO *cmop, POOL_INFO *pip, int p, const GROUP *groupp)
{
    /* The pool's first period sets it up (its terms into the block, its
    ** work record started from the deal's state): the calling thread does
    ** that. Child-backed pools, pools that stand in for something, cash,
    ** adjustable-rate pools (their index is read as the period comes),
    ** swaps and the pools they follow, student loans, loans of a user
    ** model and component loans stay on the calling thread too. */
    if (p < 2 || pip->pi_cmop || pip->pi_armp || pip->pi_category == kPseudoCategory ||
        pip->pi_category == PI_CATEGORY_CASH || pip->pi_category == PI_CATEGORY_SWAP)
        return 0;
    /* A component loan's rate is read from the main deal's blocks and its
    ** group's balance, which a worker's copy does not hold. */
    if (pip->pi_component) return 0;
    /* Student loans and loans of a user model write into records other
    ** pools share. */
    if (pip->pi_servp && (pip->pi_servp->cmpiserv_ref_pip == pip || pip->pi_servp->cmpiserv_stlp)) return 0;
    if (!(pip->pi_factors[0] > 0.0)) return 0;
    const MB_WORK *wp = pip->pi_mb_workp;
    if (!wp || wp->w_per <= 0 || wp->w_end_per >= 0 || wp->w_user_1per_fcn) return 0;
    int io_only = 0;
    if (cm_need_run_100smm_for_skip_group(cmop, pip, &io_only)) return 0;
    /* A group that stopped before this period: the pool gives nothing. */
    const GROUP *gp = groupp ? groupp : cm_coll_group_or_die(cmop, pip->pi_groupno);
    if (p > gp->group_last_collatper &&
        (p > gp->group_last_collatper + 1 || (gp->group_redeem_collatper > 0 && p > gp->group_redeem_collatper)))
        return 0;
    return 1;
}

void cm_pmt_to_pmt_pool_step(CMO *copyp, POOL_INFO *pip, int n, int p, MB *bp, PMT2PMT_POOL_STEP *stepp)
{
    *stepp = PMT2PMT_POOL_STEP{};
    stepp->ps_start = p - 1;
    stepp->ps_end = p;
    stepp->ps_rc = pip_cf_pool(copyp, n, pip, bp, bp, p, 0, &stepp->ps_start, &stepp->ps_end, stepp);
}

void cm_aggun_add_bought_pool(CMO *cmop, POOL_INFO *pip, MB_WORK *wp)
{
    if (!wp) return;
    add_to_pool_unions(cmop, pip, wp, union_amount(cmop, pip, wp, 0.0), 0);
}

void cm_aggun_add_factored_pool(CMO *cmop, POOL_INFO *pip, MB_WORK *wp, double bal_change)
{
    add_to_pool_unions(cmop, pip, wp, union_share(cmop, pip, bal_change), 1);
}

namespace {

/* Collateral period p of one pool in block bp (target tp); with pre, the
** pool's step was made on a pool worker into bp, and what the step would
** have done to the main deal is done here, or, on the worker's copy with
** a sink (its groups' pictures set), kept in the sink. With a sink the
** group's part goes into the chunk's sums. */
int one_pool(CMO *cmop, POOL_INFO *pip, int n, int p, MB *bp, MB *tp, const PMT2PMT_POOL_STEP *pre,
             PMT2PMT_SINK *sink = nullptr)
{
    /* On a worker the group is read from its picture of the period: the
    ** calling thread writes the group meanwhile. Whether the pool runs
    ** cannot change within such a period: no group of it is redeemed, and
    ** a group whose last period lies more than one behind stops every pool
    ** of it here, before any could move that period on. */
    const bool on_copy = sink && sink->sk_modelsp;
    GROUP *gp = on_copy && pip->pi_groupno >= 0 && pip->pi_groupno < PMT2PMT_CHUNK_GROUPS &&
                        sink->sk_modelsp[pip->pi_groupno]
                    ? sink->sk_modelsp[pip->pi_groupno]
                    : cm_coll_group_or_die(cmop, pip->pi_groupno);
    const bool real_child = cm_pip_has_real_child(pip);
    const bool pseudo = pip->pi_category == kPseudoCategory;

    /* A pool runs only while its group was active in the previous period,
    ** and not after its group's redemption unless the host asked the
    ** collateral to run on to its end. */
    const CMO *top = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    const QELM *handle = static_cast<const QELM *>(top->cmo_assoc_qelmp);
    const bool till_end = handle && handle->qelm_run_asset_cf_till_end;
    if (p > gp->group_last_collatper) {
        if (p <= 1)
            gp->group_last_collatper = 1;
        else if (p > gp->group_last_collatper + 1 ||
                 (gp->group_redeem_collatper > 0 && p > gp->group_redeem_collatper && !till_end))
            return 0;
    }
    if (p == 1) {
        if (real_child) {
            const double o = pip->pi_origbal;
            const double m = o == 1e-21 ? 0.0 : (o > 0.01 ? o : 0.010000000000001);
            pip->pi_curbal =
                o == 0.0 && pip->pi_category != PI_CATEGORY_CASH ? pip->pi_factors[0] : pip->pi_factors[0] * m;
        } else {
            pip->pi_curbal = pip->pi_origbal == 0.0 && pip->pi_category != PI_CATEGORY_CASH
                                 ? pip->pi_factors[0]
                                 : pip->pi_origbal * pip->pi_factors[0];
        }
        cm_cleanup_mb_1per(cmop, tp, 0);
        if (bp != tp) cm_cleanup_mb_1per(cmop, bp, 0);
    }

    /* The child link is the pool's again on every way out. */
    struct Restore {
        POOL_INFO *pip;
        CMO *link;
        ~Restore() { pip->pi_cmop = link; }
    } restore{pip, pip->pi_cmop};
    int io_only = 0;
    const bool full_speed = cm_need_run_100smm_for_skip_group(cmop, pip, &io_only) != 0;
    const bool no_activity = !(pip->pi_pct_princ > 0.0) || io_only;
    if (full_speed) pip->pi_cmop = nullptr;
    const bool saved = pip->pi_cmop && (cmop->cmo_reremic_cfs_special & 2) && !cmop->cmo_parent_cmop &&
                       pip->pi_servp && pip->pi_servp->cmpiserv_saved_nprin > 0;
    if (saved) cm_set_pip_placeholder_link(pip);
    const bool placeholder = pip->pi_cmop && !cm_pip_has_real_child(pip);

    int start = p - 1, end = p;
    double R0 = pip->pi_curbal;
    double coupon = 0.0, servrate = 0.0, index = 0.0;
    bool child_path = false;
    bool calculated = false; /* the loan calculator gave the period */
    const bool conversion = cm_is_conv2pmt_prepay_fcn(cmop->cmo_pmt_to_pmt_prepay_fcn) != 0;
    if (real_child && !full_speed) {
        if (cm_pip_child_stands_for_nothing(cmop, pip)) return 0;
        child_path = true;
    } else if (pseudo) {
        child_path = true;
    }
    if (child_path) {
        /* The run saves the child's schedule for later runs: the pool's
        ** saved schedule starts empty, aligned to the backing tranche's
        ** payment months, and the child step fills it period by period. */
        if (p == 1 && (cmop->cmo_reremic_cfs_special & 1) && !cmop->cmo_parent_cmop && !pseudo) {
            CMO_PISERV_INFO *ssp = cm_alloc_saved_child_sched(cmop, pip, cmop->cmo_max_cf_vectsize + 21);
            ssp->cmpiserv_flags2 &= ~0x80;
            cm_init_saved_child_sched(cmop, pip);
        }
        if (cm_pmt_to_pmt_pip_cf_reremic(cmop, pip, real_child ? pip->pi_cmop : nullptr, bp, tp, p, &start, &end))
            return 0;
        R0 = pip->pi_curbal;
        /* A pool on an interest-only source runs on its notional balance. */
        pip->pi_curbal = conversion && tp->mb_vnotional ? tp->mb_vnotional[p] : tp->mb_vbalance[p];
    } else {
        if (placeholder && !saved) return 0;
        if (!(pip->pi_factors[0] > 0.0)) {
            if (!(p == 1 && pip->pi_curbal <= -0.01)) return 0;
            /* A negative balance is paid back as principal at once. */
            cm_cleanup_mb_1per(cmop, tp, 0);
            cm_cleanup_mb_1per(cmop, tp, 1);
            tp->mb_vprincipal[1] = pip->pi_curbal;
            tp->mb_vcashflow[1] = pip->pi_curbal;
            tp->mb_vbalance[1] = 0.0;
        } else if (pip->pi_category == PI_CATEGORY_CASH) {
            if (cm_cash_calcflow_one_per(cmop, pip, tp, p)) return 0;
        } else {
            if (pre) {
                /* The worker's step, told to the deal in the pool's turn. */
                if (on_copy) {
                    sink->sk_workp = 1;
                    if (pre->ps_hooked) {
                        sink->sk_hooked = 1;
                        sink->sk_speed_type = pre->ps_speed_type;
                    }
                    if (pre->ps_goes_on) sink->sk_goes_on |= 1u << pip->pi_groupno;
                } else {
                    cmop->cmo_has_pi_mb_workp = 1;
                    if (pre->ps_hooked) cmop->cmo_speed_type = pre->ps_speed_type;
                    if (pre->ps_goes_on && gp->group_last_collatper < p + 1) gp->group_last_collatper = p + 1;
                }
                /* The pool's balance after the period into its unions, as
                ** the step adds it on the calling thread. */
                if (union_kinds(cmop) && !cmop->cmo_pool_worker_copy && !full_speed && pip->pi_mb_workp &&
                    !out_of_unions(pip, pip->pi_mb_workp)) {
                    const double amount = union_amount(cmop, pip, pip->pi_mb_workp, 0.0);
                    for (int k = 0; k < 3; k++)
                        if (union_kinds(cmop) & kUnionKindBit[k])
                            cm_recalc_aggunp2(cmop, cm_get_pip_aggunp(cmop, pip, k, 0), pip, nullptr, pip->pi_mb_workp,
                                              1, 0, amount);
                }
                if (pre->ps_rc) return 0;
                start = pre->ps_start;
                end = pre->ps_end;
            } else if (cm_pmt_to_pmt_pip_cf_pool(cmop, n, pip, bp, tp, p, saved, &start, &end)) {
                return 0;
            }
            calculated = true;
        }
        if (calculated && pip->pi_mb_workp) {
            const MB_WORK *wp = pip->pi_mb_workp;
            coupon = wp->w_grossrate - wp->w_servrate;
            servrate = wp->w_servrate;
            index = wp->w_arm_index;
        }
        R0 = pip->pi_curbal;
        pip->pi_curbal = tp->mb_vbalance[p];
    }
    const bool child_linked = child_path;

    /* The deal's share of the period: an interest-only share as a notional
    ** balance. The calculator scales the flows itself. A child's or the
    ** host's notional balance, which the converted run carries, comes at
    ** the pool's share of its source: the deal takes its interest share of
    ** it. The entry before the period is the one the step wrote, the
    ** opening state at the first period (a deal that moves pool flows to
    ** its own periods scaled the earlier ones in their own periods). */
    if (child_linked) {
        const double f = 0.01 * pip->pi_pct_int;
        if (conversion && (f - 1.0 > 1e-8 || f - 1.0 < -1e-8)) {
            if (tp->mb_vnotional) {
                tp->mb_vnotional[p] *= f;
                if (p == 1 || !cmop->cmo_shift_pool_cfs || bp == tp) tp->mb_vnotional[p - 1] *= f;
            }
            if (bp != tp && bp->mb_vnotional)
                for (int k = start + 1; k <= end; k++) bp->mb_vnotional[k] *= f;
        }
    } else {
        if (no_activity) {
            const double f = 0.01 * pip->pi_pct_int;
            cm_provide_vect(cmop, &tp->mb_vnotional, tp->mb_nper, tp->mb_nper);
            tp->mb_vnotional[p] = f * tp->mb_vbalance[p];
            tp->mb_vnotional[p - 1] = f * R0;
            /* The host's pool callback sees the pool's own periods: their
            ** notional balance too. */
            if (cmop->cmo_pool_cf_fcn && !full_speed && bp != tp) {
                cm_provide_vect(cmop, &bp->mb_vnotional, bp->mb_nper, bp->mb_nper);
                for (int k = start + 1; k <= end; k++) {
                    bp->mb_vbalance[k] *= f;
                    bp->mb_vnotional[k] = bp->mb_vbalance[k];
                }
            }
        } else if (!pseudo) {
            /* The pool block served other pools before: no notional of
            ** theirs reaches the host with this one. */
            cm_release_vect(cmop, &tp->mb_vnotional);
            if (bp != tp) cm_release_vect(cmop, &bp->mb_vnotional);
        }
    }
    tp->mb_vbalance[p - 1] = R0;
    if (pip->pi_pct_princ < 99.999999 && !pseudo) {
        const double f = pip->pi_pct_princ * 0.01;
        tp->mb_vbalance[p] *= f;
        tp->mb_vbalance[p - 1] *= f;
        /* The performing balance of the period, and at the first period the
        ** state before it, at the same share: the calculator gives its own
        ** at the share already; a child's tranche and the other sources
        ** give it whole. */
        if (tp->mb_vperf_balance && !calculated) {
            tp->mb_vperf_balance[p] *= f;
            if (p == 1) tp->mb_vperf_balance[0] *= f;
        }
        /* The pool's own periods, which the host's pool callback sees. */
        if (bp != tp)
            for (int k = start + 1; k <= end; k++) {
                bp->mb_vbalance[k] *= f;
                if (bp->mb_vperf_balance && !calculated) bp->mb_vperf_balance[k] *= f;
            }
    }
    if (!child_linked && tp->mb_vcoupon) tp->mb_vcoupon[p] = coupon;
    if (tp->mb_vserv_fee && !child_linked) tp->mb_vserv_fee[p] = servrate;
    if (pip->pi_armp && tp->mb_vindex) tp->mb_vindex[p] = index;

    /* Redemption at the deal's termination, on the deal's share of the
    ** balance: the pool is sold in the termination period and its group
    ** ends there. */
    /* The proceeds are computed here and booked once the host has seen
    ** the period's own flows. */
    const int r = cmop->cmo_terminate_collatper;
    const bool redeem = !cmop->cmo_optredeem_executed && cmop->cmo_terminate_date > 0 && r == p;
    REDEEM_STATE state{};
    state.rs_workp = pip->pi_mb_workp;
    state.rs_io_only = no_activity;
    double *const redeem_v = child_linked && tp->mb_vnotional ? tp->mb_vnotional : tp->mb_vbalance;
    const double price = redeem && !no_activity ? terminate_price(cmop, pip, r) : 0.0;
    if (redeem) {
        cm_redeem_collat(cmop, pip, tp, redeem_v, r, cmop->cmo_redeem_at_prev_bal, 0, &state, price);
        if (r < gp->group_last_collatper) {
            gp->group_redeem_collatper = r;
            if (!till_end) {
                gp->group_last_collatper2 = r;
                gp->group_last_collatper = r;
            }
        }
    }

    /* The last deal period: the group's periods must fit the vectors. */
    if (cmop->cmo_curper == cmop->cmo_last_curper) {
        if (gp->group_last_collatper > cmop->cmo_max_cf_vectsize) {
            CmoCheck check(cmop, CM_ERRLEVEL_SERIOUS);
            if (check.active()) {
                char msg[600];
                snprintf(msg, sizeof msg,
                         "Internal error: Deal %.200s Pool %.200s CF(pmt2) goes beyond max_cf_vectsize %d ",
                         cmop->cmo_dealname ? cmop->cmo_dealname : "", cm_pip_name(pip), cmop->cmo_max_cf_vectsize);
                cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, msg, "", "");
            }
            gp->group_last_collatper = cmop->cmo_max_cf_vectsize;
        }
        if (p < gp->group_last_collatper && !pseudo) cm_adjust_lastper_remterms(cmop, 1);
    }

    /* The hand-over kind the host reads: a pool's own flows, with
    ** transactions when the host takes them and the run still trades (not
    ** past its last period, no optional redemption executed, not beyond the
    ** termination period). A trade's hand-over before it leaves its own kind
    ** on the deal. */
    const bool to_host = cmop->cmo_pool_cf_fcn && !full_speed && cmop->cmo_class_pv_mode != 2;
    const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    const QELM *qp = static_cast<const QELM *>(topp->cmo_assoc_qelmp);
    const bool trades = qp && (qp->qelm_collat_cf_mode & QELM_COLLAT_CF_TRANSACT_POOLS) &&
                        !(cmop->cmo_pmt2pmt_run_flags & 4) && !cmop->cmo_optredeem_executed;
    if (to_host) {
        cmop->cmo_transact_mode = CMO_TRANSACT_MODE_POOL;
        if (trades && (cmop->cmo_terminate_date == 0 || p <= r))
            cmop->cmo_transact_mode = CMO_TRANSACT_MODE_POOL_WITH_TRANSACT;
        cm_provide_pool_cashflows(cmop, pip, bp, n, start + 1, end, 0);
    }
    if (redeem) {
        cm_redeem_collat(cmop, pip, tp, redeem_v, r, cmop->cmo_redeem_at_prev_bal, 1, &state, price);
        if (tp->mb_vnotional) tp->mb_vnotional[r] = 0.0;
    }

    pip->pi_cmop = restore.link;
    if (gp->group_redeem_collatper == 0 || p <= gp->group_redeem_collatper) {
        if (sink) {
            if (!cm_xfer_per_sums_add(cmop, sink->sk_sumsp, gp, pip, tp, bp, p)) {
                char msg[300];
                snprintf(msg, sizeof msg,
                         "Internal error: cm_pmt_to_pmt_collat_cf: pool %.100s handed over outside its chunk's period %d",
                         cm_pip_name(pip), p);
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
                return 0;
            }
        } else {
            if (p == 1) cm_pool_to_coll_1per(cmop, 0, pip, tp, bp, gp, 1, 0, 0);
            cm_pool_to_coll_1per(cmop, p, pip, tp, bp, gp, 1, 1, 0);
        }
    }
    /* A host that takes transaction pools then gets the sale alone, in the
    ** pool's own period that held the balance sold (the next one when the
    ** pool's period fell before the termination period): the proceeds are
    ** computed again on the pool's block when the flows went to another. */
    if (redeem && to_host && trades) {
        const int e =
            cmop->cmo_shift_pool_cfs && p > cm_pool_per_to_coll_per(cmop, pip, end, nullptr, 0) ? end + 1 : end;
        double *const own_v = child_linked && tp->mb_vnotional && bp->mb_vnotional ? bp->mb_vnotional : bp->mb_vbalance;
        if (bp != tp) cm_redeem_collat(cmop, pip, bp, own_v, end, cmop->cmo_redeem_at_prev_bal, 0, &state, price);
        cm_cleanup_mb_1per(cmop, bp, e);
        cm_redeem_collat(cmop, pip, bp, own_v, e, cmop->cmo_redeem_at_prev_bal, 1, &state, price);
        cmop->cmo_transact_mode = CMO_TRANSACT_MODE_TRANSACT;
        cm_provide_pool_cashflows(cmop, pip, bp, n, e, e, 0);
    }
    return 0;
}

} // namespace

int cm_pmt_to_pmt_collat_cf_1pool(CMO *cmop, POOL_INFO *pip, int n, int p)
{
    MB *bp = cm_collat_pool_mbp(cmop, "CM_PMT_TO_PMT_COLLAT_CF_1POOL");
    /* A deal that moves pool flows to its own periods collects them in the
    ** thread's shifted block; the pool block keeps the pool's periods. */
    MB *tp = cmop->cmo_shift_pool_cfs ? cm_thread_get_shifted_pool_mbp(cmop) : bp;
    return one_pool(cmop, pip, n, p, bp, tp, nullptr);
}

int cm_pmt_to_pmt_collat_cf_1pool_stepped(CMO *cmop, POOL_INFO *pip, int n, int p, MB *bp,
                                          const PMT2PMT_POOL_STEP *stepp)
{
    return one_pool(cmop, pip, n, p, bp, bp, stepp);
}

int cm_pmt_to_pmt_chunked_deal_period(CMO *cmop, int p, int in_order)
{
    /* The first period sets every pool up; in the termination period and
    ** the deal's last one the hand-over redeems, checks the group's
    ** periods and may warn; the host's pool callback and the unions hear
    ** of each pool in its turn; a swap that follows another pool, a
    ** component loan and the collateral DEFINE variables read what the
    ** pools before them left. */
    if (p < 2 || in_order || union_kinds(cmop) || runs_unions(cmop) || cmop->cmo_pool_cf_fcn ||
        cmop->cmo_curper == cmop->cmo_last_curper || cmop->cmo_loan_adj_on || cmop->cmo_n_subset_groups ||
        cmop->cmo_shift_pool_cfs || cmop->cmo_has_collat_definevars || cmop->cmo_deal_kind == 6 ||
        (cmop->cmo_coll_need_bits & CMO_COLL_NEED_UNMODIFIED))
        return 0;
    if (!cmop->cmo_optredeem_executed && cmop->cmo_terminate_date > 0 && cmop->cmo_terminate_collatper == p) return 0;
    if (!cmop->cmo_vgroupp || cmop->cmo_max_groupno < 0 || cmop->cmo_max_groupno >= PMT2PMT_CHUNK_GROUPS) return 0;
    /* Groups whose hand-over is a sum: no strips, no interest-only check,
    ** no redemption, no negative-amortisation warning, no skipped group. */
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        const GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp) continue;
        if (gp->group_interest_only || gp->group_redeem_collatper != 0 || gp->group_is_pseudo ||
            (gp->group_n_xrs > 0 && gp->group_v_xrsp) || (cmop->cmo_negam_check && gp->group_negam_treatment == 2) ||
            (cmop->cmo_cf_run_for_independent_groups && gp->group_skip_calc == 2))
            return 0;
    }
    return 1;
}

int cm_pmt_to_pmt_pool_chunks(const CMO *cmop, const POOL_INFO *pip)
{
    if (pip->pi_cmop || pip->pi_category == kPseudoCategory || pip->pi_category == PI_CATEGORY_SWAP ||
        pip->pi_component || pip->pi_xrs_frac || !(pip->pi_pct_princ > 0.0) || pip->pi_groupno < 0 ||
        pip->pi_groupno > cmop->cmo_max_groupno || !cmop->cmo_vgroupp[pip->pi_groupno])
        return 0;
    if (const CMO_PISERV_INFO *sp = pip->pi_servp)
        if ((sp->cmpiserv_flags & PISERV_PIK) || sp->cmpiserv_stlp || sp->cmpiserv_ref_pip == pip) return 0;
    return 1;
}

int cm_pmt_to_pmt_chunked_period(CMO *cmop, int p, int in_order)
{
    if (!cm_pmt_to_pmt_chunked_deal_period(cmop, p, in_order)) return 0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (cm_pip_has_real_child(pip)) continue; /* after the deal's own pools, in list order */
        if (!cm_pmt_to_pmt_pool_chunks(cmop, pip)) return 0;
    }
    return 1;
}

namespace {
/* The calling thread's chunk sums not in use. */
struct KeptSums {
    std::vector<CM_XFER_PER_SUMS *> free;
    ~KeptSums()
    {
        for (CM_XFER_PER_SUMS *sp : free) cm_xfer_per_sums_free(sp);
    }
};
thread_local KeptSums kept_sums;
} // namespace

CM_XFER_PER_SUMS *cm_pmt_to_pmt_caller_sums_take(void)
{
    if (kept_sums.free.empty()) return cm_xfer_per_sums_new();
    CM_XFER_PER_SUMS *sp = kept_sums.free.back();
    kept_sums.free.pop_back();
    return sp;
}

void cm_pmt_to_pmt_caller_sums_give(CM_XFER_PER_SUMS *sp)
{
    if (!sp) return;
    try {
        kept_sums.free.push_back(sp);
    } catch (...) {
        cm_xfer_per_sums_free(sp);
    }
}

int cm_pmt_to_pmt_collat_cf_1pool_sunk(CMO *cmop, POOL_INFO *pip, int n, int p, MB *bp,
                                       const PMT2PMT_POOL_STEP *stepp, PMT2PMT_SINK *sinkp)
{
    if (stepp) return one_pool(cmop, pip, n, p, bp, bp, stepp, sinkp);
    MB *pb = cm_collat_pool_mbp(cmop, "CM_PMT_TO_PMT_COLLAT_CF_1POOL");
    return one_pool(cmop, pip, n, p, pb, pb, nullptr, sinkp);
}

void cm_pmt_to_pmt_sink_apply(CMO *cmop, PMT2PMT_SINK *sinkp, int p)
{
    if (sinkp->sk_workp) cmop->cmo_has_pi_mb_workp = 1;
    if (sinkp->sk_hooked) cmop->cmo_speed_type = sinkp->sk_speed_type;
    for (int g = 0; sinkp->sk_goes_on && g < PMT2PMT_CHUNK_GROUPS; g++)
        if (sinkp->sk_goes_on & (1u << g)) {
            GROUP *gp = cm_coll_group_or_die(cmop, g);
            if (gp->group_last_collatper < p + 1) gp->group_last_collatper = p + 1;
        }
    sinkp->sk_workp = sinkp->sk_hooked = 0;
    sinkp->sk_goes_on = 0;
    cm_xfer_per_sums_flush(cmop, sinkp->sk_sumsp);
}

void cm_pmt_to_pmt_collat_cf(CMO *cmop)
{
    const int p = cmop->cmo_collatper;
    /* The pool-worker counts describe the deal's last collateral run: this
    ** one runs every pool on the calling thread. */
    if (p <= 1 && cmop->cmo_thread_ctrlp) {
        cmop->cmo_thread_ctrlp->cmoth_poolscf_nworkers = 0;
        cmop->cmo_thread_ctrlp->cmoth_poolscf_nworker_pools = 0;
    }
    if (cmop->cmo_collat_loanval_anchor && p >= 1) cm_free_loanval_list(cmop, cmop->cmo_collat_loanval_anchor, p);
    cm_collat_pool_mbp(cmop, "CM_PMT_TO_PMT_COLLAT_CF");
    if (cmop->cmo_shift_pool_cfs) cm_thread_get_shifted_pool_mbp(cmop);

    cmop->cmo_curmonth = cmop->cmo_curmonth + 1;
    if (cmop->cmo_curmonth == 13) cmop->cmo_curmonth = 1;

    /* The first period clears the groups whole; later ones clear only
    ** the period and the next, which the pools' next-period interest
    ** touches. */
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp) continue;
        if (p <= 1) {
            cm_cleanup_grp(cmop, gp, 1);
            cm_cleanup_grp(cmop, gp, 2);
            gp->group_last_collatper = 0;
            gp->group_last_collatper2 = 0;
            gp->group_redeem_collatper = 0;
            gp->group_continue_flag = 0;
        } else {
            cm_cleanup_grp_1per(cmop, gp, p, 1);
            cm_cleanup_grp_1per(cmop, gp, p + 1, 1);
        }
    }
    if (cmop->cmo_has_collat_definevars) {
        if (p == 1)
            cm_init_definevar(cmop);
        else
            cm_init_collat_definevars_1per(cmop, p);
    }

    /* The unions at the start of the period: their period-0 figures in the
    ** first, a base rolled at its reset, the factors refreshed where the
    ** scenario asks for it. The period number is the one the pools' steps
    ** add for. */
    if (runs_unions(cmop)) {
        cmop->cmo_pmt2pmt_per = p;
        if (p == 1) cm_calc_aggunp_for_per0(cmop);
        roll_unions(cmop, p);
        cm_maybe_recalc_aggunp_period_start(cmop, cm_collat_pool_mbp(cmop, "CM_PMT_TO_PMT_COLLAT_CF"), p);
    }

    /* Pools backed by child deals run after the others, unless a SWAP
    ** asset follows another pool: then every pool runs in list order. The
    ** deal's own pools may make their steps on the pool workers, which
    ** hand them over in this same order. */
    const bool in_order = has_ref_pnum_swaps(cmop);
    int n = 0;
    cm_run_trapped(cmop, [&] {
        const int workers = cm_thread_pmt2pmt_poolscf(cmop, p, in_order ? 1 : 0, &n);
        const bool on_workers = workers != 0;
        /* The workers' walk of the list found no pool backed by a child. */
        bool children = workers != 2;
        if (!on_workers && cm_pmt_to_pmt_chunked_period(cmop, p, in_order ? 1 : 0)) {
            /* The deal's own pools by chunks, as the workers hand them over. */
            PMT2PMT_SINK sink{};
            CmPmtCallerSums sums;
            sink.sk_sumsp = sums.sp;
            cm_xfer_per_sums_begin(sink.sk_sumsp, p);
            children = false;
            for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
                if (cm_pip_has_real_child(pip)) {
                    children = true;
                    continue;
                }
                cm_pmt_to_pmt_collat_cf_1pool_sunk(cmop, pip, ++n, p, nullptr, nullptr, &sink);
                if (n % CM_XFER_CHUNK_POOLS == 0) cm_pmt_to_pmt_sink_apply(cmop, &sink, p);
            }
            cm_pmt_to_pmt_sink_apply(cmop, &sink, p);
        } else {
            for (POOL_INFO *pip = cmop->cmo_mpip; pip && !on_workers; pip = pip->pi_nextp)
                if (in_order || !cm_pip_has_real_child(pip)) cm_pmt_to_pmt_collat_cf_1pool(cmop, pip, ++n, p);
        }
        if (!in_order && children)
            for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
                if (cm_pip_has_real_child(pip)) cm_pmt_to_pmt_collat_cf_1pool(cmop, pip, ++n, p);
    }, [] {});

    /* The groups' student-loan ISP and SAP amounts are paid in the first
    ** period, as in a time-series run. */
    if (p == 1 && cmop->cmo_has_stl_accounts) cm_pay_agg_stl_cfs(cmop);
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = cmop->cmo_vgroupp[g]) cm_update_group_paid_down_collatper_for_tranches(cmop, gp, p, 1);
    /* The groups above the pools' own groups take the period from them:
    ** the whole refresh collects periods 0 and 1 in the first period; later
    ** only period p is brought up (the earlier ones are collected already). */
    cm_refresh_group_tree(cmop, p == 1 ? 1 : 0, p, nullptr, nullptr, nullptr);
    call_coll_cf(cmop, p);
    /* The factors at the end of the period, from what the pools added. */
    if (runs_unions(cmop)) recompute_unions(cmop, 7, false);
}
