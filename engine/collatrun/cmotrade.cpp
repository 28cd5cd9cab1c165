/*
** Collateral bought during a run, and the transaction flows of bought and
** sold pools.
**
** A bought pool joins the end of the deal's pool list, is aged to the
** deal's clock, gets its calculator block, its period-0 entries and its
** bond values as a pool that was there from the start, and its own work
** record; its calculator is then brought forward, one period at a time,
** to the current collateral period. When the host asked for transaction
** pools, the purchase reaches its pool callback as a negative principal
** with the pool's balances; sales and optional-redemption shares are
** handed over the same way by their callers.
**
** A pseudo pool, standing for a child tranche, is not projected: it joins
** the list with its remaining term and no calculator state, and its block
** periods are left empty, as in the time-series run.
**
** A bought pool that is projected joins the deal's aggregate unions with
** its balance once it has caught up.
*/
#include "engine/collatrun/cmotrade.h"

#include <algorithm>
#include <cstdio>

#include "engine/clock/cmoclock.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmobondval.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/calcbridge/cmopi_to_mbs_arm.h"
#include "engine/collatrun/cmoi_misc_scen.h"
#include "engine/collatrun/cmopmt2pmt.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/load/cmodomain.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/qelm_types.h"
#include "engine/scripts/cmoscript_prepay.h"

namespace {

constexpr int kPseudoCategory = 13;
/* The prepayment unit of a block whose prepayments a PrepayScript sets. */
constexpr unsigned char kPrepayScriptType = 'P';

CMO *top_deal(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

/* The calling thread's pool block, else the deal's (a child deal's being
** its top deal's); a deal with none is a fatal error of fn. */
MB *pool_block(CMO *cmop, const char *fn)
{
    MB *mbp = cm_thread_on(cmop) ? cm_thread_get_pool_mbp(cmop) : nullptr;
    return mbp ? mbp : cm_collat_pool_mbp(cmop, fn);
}

/* The host's collateral cash-flow choices, 0 without a handle. */
int collat_cf_mode(CMO *cmop)
{
    const QELM *qp = top_deal(cmop)->cmo_assoc_qelmp;
    return qp ? qp->qelm_collat_cf_mode : 0;
}

/* Whole months from update date a to update date b (YYYYMMDD). */
int months_between(int64_t a, int64_t b)
{
    const int64_t ya = a / 10000, ma = (a / 100) % 100;
    const int64_t yb = b / 10000, mb = (b / 100) % 100;
    return (int)((yb - ya) * 12 + (mb - ma));
}

/* The loan's whole balance: performing, defaulted waiting for liquidation
** and delinquent. */
double work_total_balance(const MB_WORK *wp) { return wp->w_def_pipeline + wp->w_delinq_bal + wp->w_bal; }

/* The pool's period p moves to the next collateral period: pool periods
** are shifted and the collateral period lies after the one of its own
** number. */
int past_own_period(CMO *cmop, POOL_INFO *pip, int p)
{
    if (!cmop->cmo_shift_pool_cfs) return p;
    return cmop->cmo_collatper > cm_pool_per_to_coll_per(cmop, pip, cmop->cmo_collatper, nullptr, 0) ? p + 1 : p;
}

/* The pool's 1-based place in the deal's list, 0 when it is not there. */
int pool_index(const CMO *cmop, const POOL_INFO *pip)
{
    int n = 0;
    for (const POOL_INFO *q = cmop->cmo_mpip; q; q = q->pi_nextp) {
        n++;
        if (q == pip) return n;
    }
    return 0;
}

/* Hands period p of the block over as kind, with or without the
** known-flow mark. */
void hand_over(CMO *cmop, POOL_INFO *pip, MB *mbp, int n, int p, int kind, int known)
{
    cmop->cmo_transact_mode = kind;
    cmop->cmo_pool_cf_known = (unsigned char)known;
    cm_provide_pool_cashflows(cmop, pip, mbp, n, p, p, 0);
}

/* Ages a pool bought at the deal's clock by m months. */
void age_pool(CMO *cmop, POOL_INFO *pip, int m)
{
    const int parse_age = pip->pi_wala;
    pip->pi_wala_issue += m;
    pip->pi_wala += m;
    pip->pi_wala_raw += m;
    pip->pi_remterm -= m;
    pip->pi_bv_remterm -= m;
    /* The ARM terms in force when the pool was read roll their reset
    ** counters forward. */
    if (pip->pi_armp) {
        PI_ARM *armp = cm_get_current_armp(cmop, pip->pi_armp, parse_age, 0);
        if (armp) cm_adjust_arm_tillreset(cmop, armp, m);
    }
}

/* Bond values of a bought pool: from period 0 of the run, with its terms
** and ages seen from the run's start. */
void set_bond_values(CMO *cmop, POOL_INFO *pip, MB *mbp)
{
    /* Without tables a bought pool is valued at par: its own bond value
    ** and its default-table factor, not its initial book value (INIT_BV),
    ** which stays as the pool was given. */
    if (!cmop->cmo_has_bv_tables) {
        pip->pi_explicit_bv = 1.0;
        pip->pi_bv_factor = 1.0;
        return;
    }
    /* Already valued: a factor or a factor vector of the default table. */
    if (pip->pi_bv_factor > 0.0 || pip->pi_vbondvals) return;
    cm_pi_to_mbs(cmop, pip, mbp);
    PoolTermsMoved at_start(pip, -(cmop->cmo_first_curper - 1));
    cmo_calc_bv_factors(cmop, pip, 0);
}

/* Initialises the pool's work record from the block, with the pool's own
** pointer cleared around the call. */
void init_work(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp)
{
    pip->pi_mb_workp = nullptr;
    const int rc = cmbs_init_workp(mbp, wp);
    pip->pi_mb_workp = wp;
    if (rc != 0) cm_calculator_refuses(cmop, pip, 0, rc);
}

/* Brings the bought pool's calculator forward to the current collateral
** period, one period at a time. */
void catch_up(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp)
{
    CmoKeep<unsigned char> keep(cmop->cmo_in_pool_calc);
    cmop->cmo_in_pool_calc = 1;
    /* The periods run to bring the pool forward are not collected: the
    ** pool was not held in them (nor in the purchase period, whose
    ** collateral has been collected), so they add nothing to the
    ** collateral #vars. */
    CmoKeep<decltype(cmop->cmo_has_collat_definevars)> keep_defvars(cmop->cmo_has_collat_definevars);
    cmop->cmo_has_collat_definevars = 0;
    while (wp->w_end_per < 0 && cmop->cmo_collatper >= cm_pool_per_to_coll_per(cmop, pip, wp->w_per + 1, nullptr, 0)) {
        const int before = wp->w_per;
        const int rc = cmbs_calcflow_one_per(mbp);
        mbp->mb_restart = 0;
        if (rc == 1 || (rc >= 3 && rc <= 6)) cm_calculator_refuses(cmop, pip, before + 1, rc);
        if (rc == 2) {
            wp->w_end_per = wp->w_per;
            break;
        }
        if (wp->w_per == before) break;
    }
    wp->w_agg_factor = 1.0;
    wp->w_agg_orig_factor = 1.0;
}

/* A PrepayScript drives the pool's prepayments: it runs for the opening
** period 0 on the block's lent work record, the pool's own work pointer
** cleared (both come back on every way out), and the speed unit it leaves
** becomes the block's. */
void opening_script_period(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp)
{
    CmoKeep<MB_WORK *> keep_pool_work(pip->pi_mb_workp);
    CmoKeep<int16_t> keep_per(wp->w_per);
    pip->pi_mb_workp = nullptr;
    wp->w_per = 0;
    cm_eval_prepayscript(cmop, nullptr, pip, mbp);
    mbp->mb_speed_type = wp->w_prep_type;
}

/* The bought pool has a servicing record of its own, no placeholder. */
void own_servicing(CMO *cmop, POOL_INFO *pip)
{
    if (!pip->pi_servp) cm_malloc_piservp(cmop, pip);
    if (pip->pi_servp) pip->pi_servp->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
}

/* The purchase to the host that asked for transaction pools: the amount
** paid as a negative principal, with the pool's balances. */
void hand_purchase_over(CMO *cmop, POOL_INFO *pip, double amount)
{
    if (!(collat_cf_mode(cmop) & QELM_COLLAT_CF_TRANSACT_POOLS)) return;
    TRANSACT_FLOWS tf{};
    tf.tf_principal = -amount;
    cm_provide_transact_pool_cashflows(cmop, pip, cmop->cmo_npools, &tf);
}

} // namespace

void cmo_trade_pip(CMO *cmop, POOL_INFO *pip, int mode, double amount)
{
    MB *mbp = pool_block(cmop, "cmo_trade_pip");
    const bool pseudo = pip->pi_category == kPseudoCategory;

    /* The pool joins the end of the list; the first purchase marks the end
    ** of the initial collateral (none when the list was empty). */
    pip->pi_nextp = nullptr;
    POOL_INFO *last = cmop->cmo_mpip;
    while (last && last->pi_nextp) last = last->pi_nextp;
    if (!cmop->cmo_end_init_collat_set) {
        cmop->cmo_end_init_collat_pip = last;
        cmop->cmo_end_init_collat_set = 1;
    }
    if (last)
        last->pi_nextp = pip;
    else
        cmop->cmo_mpip = pip;
    cmop->cmo_npools++;
    if (cmop->cmo_watch_pool_list) cmop->cmo_pool_list_changed = 1;
    if (pip->pi_cmop) cm_free_v_picmop(cmop);

    /* The first purchase of a purchase rule is aged to the deal's clock. */
    if (mode == 0 && cmop->cmo_latest_cdu_date > 0) {
        const int64_t clock_cdu = cm_clock_paydate_to_cdu_date(cmop, cmop->cmo_curdate);
        const int m = clock_cdu > 0 ? months_between(cmop->cmo_latest_cdu_date, clock_cdu) : 0;
        if (m != 0) age_pool(cmop, pip, m);
    }

    pip->pi_curbal = pip->pi_origbal == 0.0 && pip->pi_category != PI_CATEGORY_CASH
                         ? pip->pi_factors[0]
                         : pip->pi_origbal * pip->pi_factors[0];
    cm_pi_to_mbs(cmop, pip, mbp);
    cm_set_init_pool_info(cmop, pip, mbp);
    set_bond_values(cmop, pip, mbp);
    /* The balloon extensions in force for the bought pool. */
    cm_preprocess_poolcf_for_balloon_extension(cmop, pip);

    /* Starting balances. */
    mbp->mb_vbalance[0] = pip->pi_curbal;
    if (cmop->cmo_has_loss_model && mbp->mb_vperf_balance) mbp->mb_vperf_balance[0] = pip->pi_curbal;

    if (pseudo) {
        /* Nothing is projected for a pseudo pool: no work record, and the
        ** block's periods of its term hold none of the flows the pool
        ** before it left there. */
        const int room = std::min((int)cmop->cmo_max_cf_vectsize, (int)mbp->mb_nper + 20);
        const int nper = std::min(std::max(0, pip->pi_remterm), room);
        for (int t = 1; t <= nper; t++) cm_cleanup_mb_1per(cmop, mbp, t);
        own_servicing(cmop, pip);
        hand_purchase_over(cmop, pip, amount);
        return;
    }

    cm_malloc_pi_mb_workp(cmop, pip);
    MB_WORK *const wp = pip->pi_mb_workp;
    {
        /* The block works on the pool's own record until the pool has
        ** caught up; the block's own comes back on every way out. */
        MbWorkLend lend(mbp, wp);
        init_work(cmop, pip, mbp, wp);
        wp->w_end_per = -1;
        mbp->mb_restart = 0;
        mbp->mb_init_work = 0;
        if (pip->pi_armp) cmo_pi_to_mbs_arm(cmop, pip, mbp, 1, 0);
        if (pip->pi_ymp) cm_pi_to_mbs_ym(cmop, pip, mbp);

        /* A payment-to-payment run asks the host's prepayment hook once
        ** for the new pool. */
        if (cmop->cmo_pmt_to_pmt_prepay_fcn && pip->pi_category != PI_CATEGORY_CASH) {
            auto fcn = (CMO_PMT2PMT_PREPAY_FCN)cmop->cmo_pmt_to_pmt_prepay_fcn;
            CmoCallbackFrame frame(cmop);
            fcn(top_deal(cmop)->cmo_assoc_qelmp, pip, cmop->cmo_npools, 1, cmop->cmo_curmonth);
            frame.done();
        }
        if (cmop->cmo_has_loss_model || cmop->cmo_calc_prepay_penalties) {
            /* The scenario's penalty and pool settings for the new pool. */
            cm_set_loan_misc_scenario_info_for_poolcf(cmop, pip, mbp);
            if (wp->w_prep_type == kPrepayScriptType) opening_script_period(cmop, pip, mbp, wp);
            cm_malloc_pi_mb_workp(cmop, pip);
        }
        /* A payment-to-payment run gives the pool its monthly rate through
        ** the prepayment hook, period by period, as a constant SMM: the
        ** pool starts on that unit (or on its PrepayScript), not on the
        ** unit the block was last filled with. A bought pool's periods
        ** continue the run's, so the run's own restart at a pool's first
        ** period never comes for it. */
        if (cmop->cmo_pmt_to_pmt_prepay_fcn && mbp->mb_speed_type != kPrepayScriptType) {
            mbp->mb_speed_type = 1;
            mbp->mb_n_speeds = 0;
        }
        init_work(cmop, pip, mbp, wp);
        wp->w_end_per = -1;

        own_servicing(cmop, pip);
        catch_up(cmop, pip, mbp, wp);
    }
    /* The pool's balance now counts in its unions. */
    cm_aggun_add_bought_pool(cmop, pip, wp);
    hand_purchase_over(cmop, pip, amount);
}

void cm_provide_transact_pool_cashflows(CMO *cmop, POOL_INFO *pip, int n, const TRANSACT_FLOWS *tfp)
{
    if (!cmop->cmo_pool_cf_fcn || !(collat_cf_mode(cmop) & QELM_COLLAT_CF_TRANSACT_POOLS)) return;
    /* Nothing once the run has reached its last period or an optional
    ** redemption has terminated the deal. */
    if ((cmop->cmo_pmt2pmt_run_flags & 4) || cmop->cmo_optredeem_executed) return;

    const MB_WORK *wp = pip->pi_mb_workp;
    const bool cash = pip->pi_category == PI_CATEGORY_CASH;
    int p;
    if (cash) {
        if (tfp->tf_skip_cash) return;
        p = past_own_period(cmop, pip, cmop->cmo_collatper);
    } else if (wp && wp->w_remterm - wp->w_per > 0) {
        p = past_own_period(cmop, pip, wp->w_per);
        if (wp->w_end_per >= 0 && cmop->cmo_collatper > cm_pool_per_to_coll_per(cmop, pip, p, nullptr, 0)) return;
    } else {
        p = past_own_period(cmop, pip, cmop->cmo_collatper);
    }
    if (n == 0) n = pool_index(cmop, pip);

    const bool scaled = wp && wp->w_scale_cf == 1;
    const double sp = scaled ? wp->w_prin_frac : 1.0;
    const double si = scaled ? wp->w_int_frac : 1.0;
    const bool z = sp == 0.0;

    MB *mbp = pool_block(cmop, "cm_provide_transact_pool_cashflows");
    cm_cleanup_mb_1per(cmop, mbp, p);
    if (!tfp->tf_no_balances) {
        const double total = wp ? work_total_balance(wp) : pip->pi_curbal;
        mbp->mb_vbalance[p] = total * sp;
        if (z && mbp->mb_vnotional) mbp->mb_vnotional[p] = total;
        if (mbp->mb_vperf_balance) mbp->mb_vperf_balance[p] = (wp ? wp->w_bal : pip->pi_curbal) * sp;
        if (mbp->mb_vpending_recov) mbp->mb_vpending_recov[p] = (wp ? wp->w_pending_recov : 0.0) * sp;
        if (mbp->mb_vaccrued_unpaid) mbp->mb_vaccrued_unpaid[p] = (wp ? wp->w_unpaid_int_bal : 0.0) * si;
    }
    mbp->mb_vprincipal[p] = sp * tfp->tf_principal;
    mbp->mb_vinterest[p] = si * tfp->tf_interest;
    mbp->mb_vcashflow[p] = mbp->mb_vprincipal[p] + mbp->mb_vinterest[p];
    if (cmop->cmo_has_loss_model) {
        if (mbp->mb_vlossprincipal) mbp->mb_vlossprincipal[p] = sp * tfp->tf_loss;
        if (mbp->mb_vrecovprincipal) mbp->mb_vrecovprincipal[p] = sp * tfp->tf_recovery;
    }
    hand_over(cmop, pip, mbp, n, p, CMO_TRANSACT_MODE_TRANSACT, 0);
}

void cm_provide_optr_transact_pool_cashflows(CMO *cmop, POOL_INFO *pip, int n, int per, const TRANSACT_FLOWS *tfp)
{
    MB *mbp = pool_block(cmop, "cm_provide_optr_transact_pool_cashflows");
    if (per < 0 || per > mbp->mb_nper + 20) {
        char msg[200];
        snprintf(msg, sizeof msg, "cm_provide_optr_transact_pool_cashflows: period %d outside the calculator block", per);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
    cm_cleanup_mb_1per(cmop, mbp, per);
    const double pp = pip->pi_pct_princ == 0.0 ? 1.0 : pip->pi_pct_princ / 100.0;
    const double ip = pip->pi_pct_int == 0.0 ? 1.0 : pip->pi_pct_int / 100.0;
    mbp->mb_vprincipal[per] = tfp->tf_principal * pp;
    mbp->mb_vinterest[per] = tfp->tf_interest * ip;
    mbp->mb_vcashflow[per] = mbp->mb_vprincipal[per] + mbp->mb_vinterest[per];
    if (cmop->cmo_has_loss_model) {
        if (mbp->mb_vlossprincipal) mbp->mb_vlossprincipal[per] = tfp->tf_loss * pp;
        if (mbp->mb_vrecovprincipal) mbp->mb_vrecovprincipal[per] = tfp->tf_recovery * pp;
    }
    if (n == 0) n = pool_index(cmop, pip);

    if (cmop->cmo_pmt_to_pmt_prepay_fcn) {
        const MB_WORK *wp = pip->pi_mb_workp;
        if (wp && wp->w_end_per >= 0 && per >= wp->w_end_per) return;
        hand_over(cmop, pip, mbp, n, per, CMO_TRANSACT_MODE_TRANSACT, 0);
        return;
    }
    /* A time-series run hands over the known future flows of the pool
    ** when the host asked for them. */
    if (!(collat_cf_mode(cmop) & QELM_COLLAT_CF_KNOWN_FLOWS) || !pip->pi_internalp) return;
    const int last = pip->pi_internalp->piinternal_known_nper;
    if (last < per) return;
    const int hi = last < mbp->mb_nper + 20 ? last : mbp->mb_nper + 20;
    hand_over(cmop, pip, mbp, n, per, CMO_TRANSACT_MODE_TRANSACT, 1);
    for (int q = per + 1; q <= hi; q++) {
        cm_cleanup_mb_1per(cmop, mbp, q);
        hand_over(cmop, pip, mbp, n, q, CMO_TRANSACT_MODE_KNOWN_LATER, 1);
    }
}
