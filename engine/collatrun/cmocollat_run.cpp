/*
** The time-series collateral run: before the payment loop, every pool of
** the deal is projected by the loan calculator for all its periods and
** added into its group, and the run's number of collateral periods is
** fixed.
**
** Built this far: pools run one after the other in the calling thread,
** from the loan calculator, the one-period cash step of CASH pools, the
** host's pool cash-flow function, the tranche of a child deal backing the
** pool or the host's override of such an asset, or a schedule a former run
** saved from the child; at the deal's share of the pool (an interest-only
** share as a notional balance), into groups without subgroups, and are
** handed to the host's pool callback; pool periods are collateral periods
** or, with POOL_TO_COLL_SHIFT, move onto the collateral periods whose
** determination windows hold the pools' pay dates. A pool of a skipped
** group runs at 100% SMM. A pool still paying at the deal's termination is
** redeemed in the termination period; a host that takes transaction pools
** receives such a pool up to the period whose balance is sold and then
** the sale alone, as a transaction. The host's progress hook runs after
** each pool and its collateral callback after the pools. Reused tranche
** results return at once; collateral the host supplies is only refreshed
** in the group tree. A payment-to-payment run only visits the pools
** (engine/collatrun/cmopmt2pmt.cpp produces their periods). A deal's own
** pools may be projected on pool workers, which hand them to the groups in
** list order (engine/collatrun/cmothread_poolscf.cpp). Host speed
** callbacks, the optimal mega-pool, runs on child cash-flow workers and
** runs of child deals themselves raise "<function>: ... not yet
** supported". Collateral DEFINE variables read a child-backed pool from
** the block's work record, set to each pool period in turn. A pseudo pool only keeps its group
** for its remaining term; a single-bond deal's pool is its bond's flows;
** a balloon runs on by the extensions in force for its pool (the run's,
** or the loan's contracted ones). A pool the calculator refuses stops the
** run with a message naming it. A run whose pools outgrow the
** set-up's periods, or that pays less often than monthly, grows to cover
** them. A worker's failure still on record ends the run before its pools.
** A collars trial's forward prepayment rate drives the calculator from the
** settlement period on.
*/
#include "engine/collatrun/cmocollat_run.h"
#include "engine/calcbridge/cmopi_to_mbs_arm.h"

#include "engine/clustering/cmoclust_pool.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/collatrun/cmombs_runvects.h"
#include "engine/runtime/cmospeed_codes.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/collatrun/cmoovrd_cf.h"
#include "engine/collatrun/cmobondval.h"
#include "engine/collatrun/cmotrade.h"
#include "engine/calcbridge/cmopibond.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodomain.h"
#include "engine/collatrun/cmochild_run.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/groups/cmoplgrp_defvar.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/collat/cmocollat_terms.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/collatrun/cmothread_childcf.h"
#include "engine/runtime/cmothread_int.h"
#include "engine/collatrun/cmothread_poolscf.h"
#include "engine/runtime/qelm_types.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodbg.h"

namespace {

constexpr int kPseudoCategory = 13;
constexpr int kRevenueCategory = 14;

/* The pool's running balance from its factor (the factor alone for a
** non-CASH pool without an original balance). */
double pool_curbal(const POOL_INFO *pip)
{
    if (pip->pi_origbal == 0.0 && pip->pi_category != PI_CATEGORY_CASH) return pip->pi_factors[0];
    return pip->pi_factors[0] * pip->pi_origbal;
}

void scale(double *v, int nper, double f)
{
    if (!v) return;
    for (int t = 0; t <= nper; t++) v[t] *= f;
}

/* The check bracket of a graded message: raised only when the deal's
** level admits it. */
void graded(CMO *cmop, int level, const char *msg)
{
    CmoCheck check(cmop, level);
    if (check.active()) cm_errdie(cmop, level, nullptr, msg, "", "");
}

/* The top deal's handle, NULL without one. */
void *top_handle(CMO *cmop)
{
    const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    return topp->cmo_assoc_qelmp;
}

/* The host takes the pools' transactions (a pool redeemed at the
** termination handed over as a sale of its own), and the run has not yet
** reached its last period nor been ended by an optional redemption. */
bool hands_over_transactions(CMO *cmop)
{
    const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    const QELM *qp = topp->cmo_assoc_qelmp;
    if (!qp || !(qp->qelm_collat_cf_mode & QELM_COLLAT_CF_TRANSACT_POOLS)) return false;
    return !(cmop->cmo_pmt2pmt_run_flags & 4) && !cmop->cmo_optredeem_executed;
}

/* The pool trace of the collateral run, asked for by the flag digit 1000
** of the debug settings' first level: one line per period of the pool's
** block, within the trace's windows, each followed by the pause point. The
** period is the collateral clock's, set as the deal's current period
** while its line is written. */
void pool_trace(CMO *cmop, const POOL_INFO *pip, const MB *mbp, int nper)
{
    if (nper <= 0 || !cmop->cmo_dbginfop || !cmop->cmo_dbginfop->dbginfo_above_999) return;
    const int base = cmop->cmo_coll_per_offset >= 0 ? cmop->cmo_startper - 1 : cmop->cmo_first_curper - 1;
    CmoKeep<int32_t> keep_curper(cmop->cmo_curper);
    for (int t = 1; t <= nper; t++) {
        cmop->cmo_curper = base + t;
        if (!cm_dbg_active(cmop) || t < cmop->cmo_dbg_first_per || t > cmop->cmo_dbg_last_per) continue;
        if (cmop->cmo_curdate < cmop->cmo_dbg_first_date || cmop->cmo_curdate > cmop->cmo_dbg_last_date) continue;
        char label[40];
        if (pip->pi_child_qelmp)
            snprintf(label, sizeof label, "%8.8s,%8.8s @%3d", pip->pi_pnum, pip->pi_type, t);
        else
            snprintf(label, sizeof label, "%8.8s @%3d", pip->pi_pnum, t);
        const double bal = mbp->mb_vbalance[t - 1], intr = mbp->mb_vinterest[t];
        const double rate = bal > 0.01 ? 1200.0 * intr / bal : 0.0;
        cm_dbg_printf(cmop, "\n%.100s %.100s P=%13.2f I=%12.2f %7.4f%% %14.2f",
                      cmop->cmo_dealname ? cmop->cmo_dealname : "", label, mbp->mb_vprincipal[t], intr, rate, bal);
    }
}

/* The host's progress hook after each pool, except in the present-value
** sub-runs of class requests; true when it asks the run to stop. */
bool progress_says_stop(CMO *cmop, POOL_INFO *pip, int n)
{
    const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    if (!topp->cmo_loan_progress_fcn || cmop->cmo_class_pv_mode == 2) return false;
    auto fcn = (QELM_LOAN_PROGRESS_FCN)topp->cmo_loan_progress_fcn;
    const int pv_class = cmop->cmo_class_pv_mode != 0 && cmop->cmo_include_prepaypenalty > 3;
    CmoCallbackFrame frame(cmop);
    const int r = fcn(cmop->cmo_assoc_qelmp, pip, 1, n, cmop->cmo_parent_cmop ? 0 : 1, pv_class, nullptr, nullptr);
    frame.done();
    return r != 0;
}

/* The host's collateral callback, when it has one, on group 0's block and
** the deal's weighted-average pool; its answer is not used. */
void call_coll_cf(CMO *cmop)
{
    if (!cmop->cmo_coll_cf_fcn) return;
    GROUP *gp = cm_coll_groupp(cmop, 0);
    auto fcn = (CMO_POOL_CF_FCN)cmop->cmo_coll_cf_fcn;
    CmoCallbackFrame frame(cmop);
    fcn(top_handle(cmop), gp ? &gp->group_mb : nullptr, 0, cmop->cmo_wavg_pip, 0);
    frame.done();
}

/* The redemption price of the pool's balance at collateral period per:
** TERMINATE_PRICE percent when the deal defines it, else par. */
double terminate_price(CMO *cmop, POOL_INFO *pip, int per)
{
    const int no = cmop->cmo_stdvar_vars ? cmop->cmo_stdvar_vars[STDVAR_TERMINATE_PRICE] : 0;
    return no > 0 ? cm_eval_stdvar(cmop, no, per, pip) / 100.0 : 1.0;
}

/* YYMM of an update date YYYYMMDD. */
int cdu_yymm(int64_t date) { return (int)((date / 100) % 10000); }

/* Months from one YYYYMMDD date to another. */
int months_from(int64_t from, int64_t to)
{
    return (int)((to / 10000 - from / 10000) * 12 + (to / 100 % 100 - from / 100 % 100));
}

/* A child whose forecast changed the backing tranche between its update
** and the parent's: at error-checking level 12 the parent's update cannot
** be supported by the child's. */
void check_child_cdu(CMO *cmop, POOL_INFO *pip, CMO *childp, MB *mbp, int nper, bool notional)
{
    if (cmop->cmo_ovrd_offset == CMO_OVRD_OFFSET_NONE || !childp) return;
    if (cmop->cmo_ovrd_offset <= months_from(childp->cmo_base_cdu_date, childp->cmo_latest_cdu_date)) return;
    CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
    if (!check.active()) return;
    const double b = notional && mbp->mb_vnotional ? mbp->mb_vnotional[0] : mbp->mb_vbalance[0];
    const double d = pip->pi_curbal - b;
    if (!((nper == 0 && pip->pi_curbal > 0.0) || d > 1.0 || d < -1.0)) return;
    char msg[1400];
    snprintf(msg, sizeof msg,
             "Deal %.200s %04d CDU could not be supported by child deal %.200s %04d CDU.  Scenario forecast produced "
             "an unforeseen change in the child tranche \"%s\" ( Bal changed: %f to %f).  Child deal model may have "
             "paid child tranche on a non-payment period (%04d).  If model is correct, create CDU for this period.  "
             "Otherwise revise model.",
             cmop->cmo_dealname ? cmop->cmo_dealname : "", cdu_yymm(cmop->cmo_latest_cdu_date),
             childp->cmo_dealname ? childp->cmo_dealname : "", cdu_yymm(childp->cmo_latest_cdu_date),
             cm_backing_trname(pip), pip->pi_curbal, mbp->mb_vbalance[0],
             cdu_yymm(cmop->cmo_latest_cdu_date));
    cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, msg, "", "");
}

/* Scales the child's or the host's flows to the deal's shares of the
** pool, periods 0 .. nper. */
void scale_child_flows(CMO *cmop, MB *mbp, int nper, double ps, double is)
{
    const bool by_p = ps < 0.99999999, by_i = is - 1.0 < -1e-8 || is - 1.0 > 1e-8;
    if (by_p)
        for (double *v : {mbp->mb_vprincipal, mbp->mb_vschedprincipal, mbp->mb_vlossprincipal, mbp->mb_vrecovprincipal})
            scale(v, nper, ps);
    if (by_i) {
        for (double *v : {mbp->mb_vinterest, mbp->mb_voptimalinterest, mbp->mb_voptimalinterest_um,
                          mbp->mb_vlossinterest})
            scale(v, nper, is);
        if (cmop->cmo_include_prepaypenalty > 0)
            for (double *v : {mbp->mb_vprepaypenalty, mbp->mb_vprepaypenalty_points}) scale(v, nper, is);
    }
    if (by_p || by_i)
        for (int t = 0; t <= nper; t++) mbp->mb_vcashflow[t] = mbp->mb_vinterest[t] + mbp->mb_vprincipal[t];
}

/* The child and override path: the flows of the tranche backing the pool
** from the host's override or the engine's own child-deal calculation,
** scaled to the deal's shares, saved as the pool's child schedule when the
** run asks, and moved onto collateral periods when the deal shifts. The
** number of pool periods; *notionalp is set when the flows carry a
** notional balance. */
int run_child_or_override(CMO *cmop, POOL_INFO *pip, MB *mbp, MB *shiftp, double ps, double is, bool *notionalp,
                          MB **targetpp)
{
    CMO *childp = cm_pip_has_real_child(pip) ? pip->pi_cmop : nullptr;
    const int z = childp && cm_child_needs_run(childp);
    if (cmop->cmo_shift_pool_cfs || !childp) cm_provide_vect(cmop, &mbp->mb_vpaydates, mbp->mb_nper, mbp->mb_nper);
    if (childp) {
        childp->cmo_keep_child_run_state = 1;
        if (z) cm_zero_deal_vcurbal(childp);
        cm_setup_for_run_child_deal_cf(childp);
    }
    QELM *qelmp = (QELM *)top_handle(cmop);
    int std_calc = 1;
    if (qelmp && qelmp->qelm_override_asset_cf_fcn)
        std_calc = cm_call_override_asset_cf_fcn(cmop, pip, (void *)cm_callbk_qelm_override_asset_cf_fcn,
                                                 qelmp->qelm_override_asset_cf_userp, 0);
    if (std_calc) cmoi_standard_override_child_cf(cmop, pip, z);
    int nper = cmop->cmo_ovrd_length;
    if (!childp) {
        mbp->mb_last_per = (int16_t)nper;
        cm_override_asset_nextpay_shift(cmop, pip, mbp);
    } else {
        childp->cmo_keep_child_run_state = 0;
    }
    bool notional = false;
    std::vector<int64_t> paydates;
    if (nper == 0) {
        mbp->mb_vbalance[0] = mbp->mb_vcashflow[0] = mbp->mb_vinterest[0] = mbp->mb_vprincipal[0] = 0.0;
    } else {
        if (mbp->mb_vpaydates)
            for (int t = 0; t <= nper && t <= mbp->mb_nper + 20; t++)
                paydates.push_back((int64_t)mbp->mb_vpaydates[t]);
        notional = mbp->mb_vnotional != nullptr;
    }
    check_child_cdu(cmop, pip, childp, mbp, nper, notional);
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (nper > 0 && sp && sp->cmpiserv_nextpay_shift > 1)
        cm_ignore_reremic_mb_1per(cmop, mbp, sp->cmpiserv_nextpay_shift - 1, 1);
    scale_child_flows(cmop, mbp, nper, ps, is);
    const double *v = notional ? mbp->mb_vnotional : mbp->mb_vbalance;

    /* The run saves the child's schedule for later runs. */
    if ((cmop->cmo_reremic_cfs_special & 1) && !cmop->cmo_parent_cmop && pip->pi_category != kPseudoCategory) {
        CMO_PISERV_INFO *ssp = cm_alloc_saved_child_sched(cmop, pip, nper + 5);
        ssp->cmpiserv_flags2 &= ~0x80;
        cm_init_saved_child_sched(cmop, pip);
        for (int t = 1; t <= nper; t++)
            cm_add_saved_child_sched_1per(cmop, pip, ssp, t, v[t - 1] - v[t], mbp->mb_vinterest[t]);
        nper = cm_setup_saved_child_schedules(cmop, pip, childp, nper, 1, mbp->mb_vbalance[nper],
                                              mbp->mb_vprincipal[nper]);
    }
    pip->pi_remterm = nper;
    mbp->mb_last_per = (int16_t)nper;
    MB *target = mbp;
    if (shiftp && nper > 0) {
        target = shiftp;
        const int64_t *pd = paydates.empty() ? nullptr : paydates.data();
        /* Entry t is the pay date of pool period t, 0 .. nper: the map
        ** reads entries up to the count. */
        const int npd = (int)paydates.size() - 1;
        for (int t = 1; t <= nper; t++) {
            /* The shift accumulates the collateral DEFINE variables from
            ** the block's work record, set to the pool period first. */
            if (cmop->cmo_has_collat_definevars)
                cm_fill_reremic_collat_wp(cmop, pip, mbp, nullptr, t, notional, 0, v[t - 1]);
            cm_shift_poolmb_cf(cmop, pip, mbp, target, t, 0, 0, pd, npd);
        }
        cm_shift_poolmb_cf(cmop, pip, mbp, target, nper, 1, 0, pd, npd);
        nper = std::max(cm_pool_per_to_coll_per(cmop, pip, nper, pd, npd), 1);
    }
    if (pip->pi_alt_factor >= 0.0005) cm_schedfactor_poolcf(cmop, pip, target);
    /* Unshifted, each pool period is a collateral period of its own. */
    if (target == mbp && cmop->cmo_has_collat_definevars)
        for (int t = 1; t <= nper; t++) cm_fill_reremic_collat_definevars(cmop, pip, mbp, t, notional, 0, v[t - 1]);
    *notionalp = notional;
    *targetpp = target;
    return nper;
}

/* The PIK vectors of a loan the calculator pays in kind: made on the
** pool's block when missing, cleared of the pool before it, and opened at
** the terms' start balance, at the deal's share ps of the pool's
** principal (none for a pool with no balance left). */
void open_pik_vectors(CMO *cmop, const POOL_INFO *pip, MB *mbp, double ps)
{
    const int n = std::max((int)mbp->mb_nper, (int)cmop->cmo_max_cf_vectsize);
    for (double **v : {&mbp->mb_vpikbal, &mbp->mb_vpikbal_def, &mbp->mb_vpikpmt, &mbp->mb_vpikamt}) {
        if (!*v) cm_provide_vect(cmop, v, 0, n);
        if (!*v) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
            return;
        }
        std::fill(*v, *v + n + 21, 0.0);
    }
    const double bal = pip->pi_curbal;
    if (bal >= 0.0005) mbp->mb_vpikbal[0] = ps * std::clamp(mbp->mb_pik_start_bal, 0.0, bal);
}

/* The calculator path of one pool: the number of pool periods produced.
** When the deal shifts pool flows (shiftp), the close of each loan period
** moves it onto the collateral periods as the calculator goes;
** *handedp receives the last pool period it moved (0 none). */
int run_calculator(CMO *cmop, POOL_INFO *pip, MB *mbp, int nper, MB *shiftp, int *handedp)
{
    *handedp = 0;
    /* A single-bond deal's pool is its bond, laid out by the bond calculator. */
    if (cmop->cmo_deal_kind == 6) return cm_collat_bond_calc(cmop, pip, mbp);
    if (pip->pi_category == PI_CATEGORY_CASH) {
        cm_cash_calcflow_one_per(cmop, pip, mbp, 1);
        return 1;
    }
    /* The balloon extensions in force for this pool. */
    cm_preprocess_poolcf_for_balloon_extension(cmop, pip);
    cmop->cmo_in_pool_calc = 1;
    mbp->mb_unpaid_at_maturity = 0;
    if (cmop->cmo_run_cap_nper > 0) nper = std::min(nper, (int)cmop->cmo_run_cap_nper);
    /* A closing-schedule run projects no further than its last period. */
    const int limit = cmop->cmo_closing_sched_case_12 ? cmop->cmo_last_curper : cmop->cmo_max_cf_vectsize + 1;
    /* The block's vectors end at mb_nper + 20: never project past them. */
    int n = nper < limit ? nper : limit;
    if (n > mbp->mb_nper + 20) n = mbp->mb_nper + 20;
    mbp->mb_restart = 1;
    int r;
    {
        CmoKeep<MB *> keep_block(cmop->cmo_pool_shift_mbp);
        CmoKeep<int32_t> keep_per(cmop->cmo_pool_shifted_per);
        cmop->cmo_pool_shift_mbp = shiftp && shiftp != mbp ? mbp : nullptr;
        cmop->cmo_pool_shifted_per = 0;
        r = cmbs__calcflows_limited(mbp, mbp->mb_nper + 20, n);
        *handedp = cmop->cmo_pool_shifted_per;
    }
    cmop->cmo_in_pool_calc = 0;
    /* The calculator counts the period it refused as its current one. */
    if (r == -3) cm_calculator_refuses(cmop, pip, mbp->mb_workp ? mbp->mb_workp->w_per : 0, 0);
    nper = r > 0 ? r : 0;
    cm_check_pool_pays_down(cmop, pip, mbp);
    return nper;
}

/* The forward prepayment rate of a collars trial on a deal whose update
** lies before its collateral start: the pool prepays at its own speeds up
** to the settlement period and at the rate from then on. The block's speed
** count and vector come back when the guard ends, however the calculation
** ends. The speeds are laid out per projection: pool workers project on
** copies of one deal at once. */
constexpr double kNoForwardRate = 9999999.0;

struct ForwardSpeeds {
    CMO *cmop;
    MB *mbp = nullptr;
    int32_t n_speeds = 0;
    double *vspeeds = nullptr;
    double *copy = nullptr; /* the block's own copy, for a block that owns its vector */
    std::vector<double> lent;

    ForwardSpeeds(CMO *c, MB *m) : cmop(c)
    {
        if (cmop->cmo_fwd_preprate == kNoForwardRate) return;
        const int len = std::max((int)cmop->cmo_max_cf_vectsize, 0) + 21;
        const int c_per = std::min(std::max(cmop->cmo_settle_curper + 1 - cmop->cmo_first_curper, 1), len - 1);
        std::vector<double> v((size_t)len, 0.0);
        /* Periods before the forward period keep the block's speeds, its
        ** last one repeated past its count (its constant speed without a
        ** vector). */
        const int n = m->mb_vspeeds ? m->mb_n_speeds : 0;
        for (int i = 0; i < c_per; i++) v[(size_t)i] = n >= 1 ? m->mb_vspeeds[std::min(i, n)] : m->mb_speed;
        v[(size_t)c_per] = cmop->cmo_fwd_preprate;
        mbp = m;
        n_speeds = m->mb_n_speeds;
        vspeeds = m->mb_vspeeds;
        if (m->mb_owns_vects) {
            copy = (double *)norvasys_sizemalloc_exact((int64_t)len * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
            if (!copy) {
                mbp = nullptr;
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
                return;
            }
            std::copy(v.begin(), v.begin() + std::min(c_per + 1, len), copy);
            m->mb_vspeeds = copy;
        } else {
            lent = std::move(v);
            m->mb_vspeeds = lent.data();
        }
        m->mb_n_speeds = c_per;
    }
    ~ForwardSpeeds()
    {
        if (!mbp) return;
        if (copy) norvasys_free(copy, 0, &cmop->cmo_sys, nullptr);
        mbp->mb_vspeeds = vspeeds;
        mbp->mb_n_speeds = n_speeds;
    }
    ForwardSpeeds(const ForwardSpeeds &) = delete;
    ForwardSpeeds &operator=(const ForwardSpeeds &) = delete;
};

} // namespace

namespace {

/* A projection made for a pool worker: what the calling thread needs to
** hand the pool's flows to the main deal's groups. */
struct PoolHandOver {
    MB *target;         /* the block holding the flows; NULL: nothing to hand over */
    int keep_paid_down;
};

/* A pool worker's projection stops at what it cannot do on a deal copy;
** the calling thread then runs the pool itself. */
void decline_on_copy(CMO *cmop, bool cannot)
{
    if (cannot && cmop->cmo_poolworker_running) NORVA_RAISE(norva::CmoJump, CMO_RUNTIME_LONGJMP);
}

int collat_cf_1pool(CMO *cmop, CMO_POOL_SPEED_FCN speed_fcn, int n, POOL_INFO *pip, MB *mbp, int do_calc, int maxper,
                    PoolHandOver *handp);

} // namespace

int cmo_collat_cf_1pool(CMO *cmop, CMO_POOL_SPEED_FCN speed_fcn, int n, POOL_INFO *pip, MB *mbp, int do_calc,
                        int maxper)
{
    return collat_cf_1pool(cmop, speed_fcn, n, pip, mbp, do_calc, maxper, nullptr);
}

int cmo_collat_cf_1pool_project(CMO *copyp, int n, POOL_INFO *pip, MB *mbp, MB **targetp, int *keep_paid_downp)
{
    PoolHandOver hand{nullptr, 0};
    const int r = collat_cf_1pool(copyp, nullptr, n, pip, mbp, 1, 0, &hand);
    *targetp = hand.target;
    *keep_paid_downp = hand.keep_paid_down;
    return r;
}

bool cm_pip_child_stands_for_nothing(const CMO *cmop, const POOL_INFO *pip)
{
    /* A deal that reads its child's values keeps even a pool of no balance. */
    const unsigned reads_child = DEALREF_KIND_IMPORT | DEALREF_KIND_PAYRULE | DEALREF_KIND_CREDIT;
    return pip->pi_gtpm_init_coup == -1e-10 ||
           (pip->pi_origbal == PI_EXPLICIT_ZERO && !(cmop->cmo_dealref_kinds & reads_child));
}

bool cm_child_needs_run(const CMO *childp)
{
    return childp->cmo_child_run_thru_per == 0 || childp->cmo_child_run_thru_per < childp->cmo_last_curper;
}

void cm_redeemed_pool_sale_periods(CMO *cmop, POOL_INFO *pip, int r, int compute_per, int *q1p, int *q2p)
{
    *q1p = *q2p = compute_per;
    if (!cmop->cmo_shift_pool_cfs) return;
    for (int k = r + 1; k >= r - 1 && k >= 0; k--) {
        const int c = cm_pool_per_to_coll_per(cmop, pip, k, nullptr, 0);
        if (c == r) {
            *q1p = *q2p = k;
            return;
        }
        if (c < r) {
            *q1p = k + 1;
            *q2p = k;
            return;
        }
    }
    *q1p = *q2p = r - 1;
}

int cmo_collat_cf_1pool_to_groups(CMO *cmop, int n, POOL_INFO *pip, MB *target, MB *mbp, int nper,
                                  int keep_paid_down, int maxper, int release_coupons)
{
    /* The pool's collateral define variables are taken into the groups in
    ** its own context. */
    CmoKeep<void *> keep_pool(cmop->cmo_cur_pip);
    cmop->cmo_cur_pip = pip;
    cm_pool_to_coll(cmop, nper, pip, target, mbp, 1, keep_paid_down, maxper);
    /* The coupons an override wrote are the asset's, not an input of the
    ** next pool's calculation. */
    if (release_coupons) cm_release_vect(cmop, &mbp->mb_vcoupon);
    /* A non-zero answer of the progress hook asks the run to stop, the
    ** pool's flows being in the groups already. */
    return progress_says_stop(cmop, pip, n) ? -1 : nper;
}

int cmo_collat_cf_1pool_no_flows(CMO *cmop, int n, POOL_INFO *pip, int nper)
{
    return progress_says_stop(cmop, pip, n) ? -1 : nper;
}

namespace {

int collat_cf_1pool(CMO *cmop, CMO_POOL_SPEED_FCN speed_fcn, int n, POOL_INFO *pip, MB *mbp, int do_calc, int maxper,
                    PoolHandOver *handp)
{
    /* The pool is the deal's current pool while it is projected: its
    ** formulas and scripts read their loan-level values from it. */
    CmoKeep<void *> keep_pool(cmop->cmo_cur_pip);
    cmop->cmo_cur_pip = pip;
    pip->pi_curbal = pool_curbal(pip);
    cmop->cmo_pv_cache_state = 0; /* PV_POOL's kept projection belongs to the pool before */
    /* A pseudo pool stands for a child tranche: its periods are its
    ** remaining term, at the whole of its flows. */
    const bool pseudo = pip->pi_category == kPseudoCategory;
    double ps = pseudo ? 1.0 : pip->pi_pct_princ * 0.01;
    double is = pseudo ? 1.0 : pip->pi_pct_int * 0.01;
    int io_only = 0;
    /* A pool of a skipped group runs without its child and balloon at 100%
    ** SMM, so that it pays off in its first period; both come back at the
    ** end. */
    CMO *const link = pip->pi_cmop;
    const int balloon = pip->pi_balloon;
    const bool full_speed = cm_need_run_100smm_for_skip_group(cmop, pip, &io_only) != 0;
    /* The skipped group's run changes the pool record until its flows are
    ** in the groups. */
    decline_on_copy(cmop, full_speed);
    struct Restore {
        POOL_INFO *pip;
        CMO *link;
        int balloon;
        bool full_speed;
        ~Restore()
        {
            pip->pi_cmop = link;
            if (full_speed) pip->pi_balloon = balloon;
        }
    } restore{pip, link, balloon, full_speed};
    if (full_speed) {
        pip->pi_cmop = nullptr;
        pip->pi_balloon = 0;
    }
    bool io_share = !(ps > 0.0) || io_only;
    /* A top deal may drive a child-backed pool by the schedule a former run
    ** saved, with the loan calculator in place of the child. */
    const bool saved = pip->pi_cmop && (cmop->cmo_reremic_cfs_special & 2) && !cmop->cmo_parent_cmop &&
                       pip->pi_servp && pip->pi_servp->cmpiserv_saved_nprin > 0;
    decline_on_copy(cmop, saved);
    if (saved) {
        cm_set_pip_placeholder_link(pip);
        if (cmop->cmo_override_pool_cf_fcn)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      "cfa_reremic_cfs_special=QELMRCFS_USE_SAVED_SCHEDULED mode is incompatible with "
                      "qelm_override_pool_cf_fcn",
                      "", "");
    }

    /* The bond-value collateral set runs the pools' alternative terms. */
    const int remterm = cmop->cmo_use_bv_coll ? pip->pi_bv_remterm : pip->pi_remterm;
    int nper = remterm > 0 ? remterm : 0;
    /* The last scheduled evaluation's yield-maintenance results belong to
    ** the pool's previous projection. */
    if (YM *ym = static_cast<YM *>(pip->pi_ymp); ym && ym->ym_vsched_penalty) {
        /* indexed by loan month: the whole vector */
        std::fill(ym->ym_vsched_penalty, ym->ym_vsched_penalty + CM_LOANCF_NPER, 0.0);
    }
    cm_cleanup_mb_1per(cmop, mbp, 0);
    MB *shiftp = cmop->cmo_shift_pool_cfs ? cm_thread_get_shifted_pool_mbp(cmop) : nullptr;
    if (shiftp) cm_cleanup_mb_1per(cmop, shiftp, 0);
    cm_pi_to_mbs(cmop, pip, mbp);
    if (pip->pi_armp) cmo_pi_to_mbs_arm(cmop, pip, mbp, 1, 0);
    if (saved) {
        cm_set_mbs_to_use_saved_scheduled(cmop, pip, mbp);
        if (ps > 0.0) ps = 1.0;
        if (is > 0.0) is = 1.0;
        for (int t = 0; t <= cmop->cmo_max_cf_vectsize && t <= mbp->mb_nper + 20; t++) cm_cleanup_mb_1per(cmop, mbp, t);
    }

    /* A pool that ends here, without flows to hand over, is still
    ** reported to the host's progress hook (a worker's projection leaves
    ** the hook to the calling thread). */
    auto ends_here = [&](int r) { return !handp && progress_says_stop(cmop, pip, n) ? -1 : r; };
    /* A paid-down deal and a visit without calculation hand no flows. */
    if (cmop->cmo_paid_down_cdu_date > 0 && cmop->cmo_paid_down_cdu_date <= cmop->cmo_latest_cdu_date)
        return ends_here(0);
    if (!do_calc) return ends_here(nper);

    /* The source of a pool linked to a child: the child deal, or the host's
    ** override of an asset the host serves. */
    const bool real_child = cm_pip_has_real_child(pip);
    bool host_served = false;
    if (!real_child && pip->pi_cmop && !saved) {
        const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
        const PI_OVRD_ASSET *op = pip->pi_internalp ? pip->pi_internalp->piinternal_ovrdp : nullptr;
        host_served = topp->cmo_tree_has_ovrd_assets && op && op->ovrd_ready;
    }
    if (real_child && cm_pip_child_stands_for_nothing(cmop, pip)) return ends_here(nper);

    MB *target = mbp;
    /* Flows the host fills are in collateral periods already: they are
    ** never shifted. */
    bool from_host = false, calculated = false, notional = false, ran_calc = false;
    int handed = 0; /* pool periods the loan's close of period moved already */
    decline_on_copy(cmop, real_child || host_served || cmop->cmo_override_pool_cf_fcn);
    if (pseudo) {
        /* Nothing is projected here: the block holds no flows of the pool
        ** (not those of the pool before it) for its periods, which are
        ** collateral periods already. */
        nper = std::min(nper, std::min((int)cmop->cmo_max_cf_vectsize, (int)mbp->mb_nper + 20));
        for (int t = 1; t <= nper; t++) cm_cleanup_mb_1per(cmop, mbp, t);
        from_host = true;
    } else if (real_child || host_served) {
        nper = run_child_or_override(cmop, pip, mbp, shiftp, pip->pi_category == kPseudoCategory ? 1.0 : ps,
                                     pip->pi_category == kPseudoCategory ? 1.0 : is, &notional, &target);
        from_host = true;
        if (notional) io_share = true;
    } else if (cmop->cmo_override_pool_cf_fcn) {
        /* The host's periods stay inside the block's vectors. */
        nper = std::min(nper, (int)mbp->mb_nper + 20);
        mbp->mb_vbalance[0] = pip->pi_curbal;
        mbp->mb_last_per = (int16_t)nper;
        auto fcn = (CMO_OVERRIDE_POOL_CF_FCN)cmop->cmo_override_pool_cf_fcn;
        CmoCallbackFrame frame(cmop);
        fcn(top_handle(cmop), pip, n, cmop->cmo_curmonth, mbp->mb_vprincipal, mbp->mb_vinterest, mbp->mb_vcashflow,
            mbp->mb_vbalance);
        frame.done();
        nper = mbp->mb_last_per;
        from_host = true;
    } else if (!(pip->pi_curbal > 0.0)) {
        if (pip->pi_curbal > -0.01) {
            mbp->mb_last_per = 0;
            return ends_here(0);
        }
        /* A negative balance is paid back as principal in one period. */
        cm_cleanup_mb_1per(cmop, mbp, 0);
        cm_cleanup_mb_1per(cmop, mbp, 1);
        mbp->mb_vbalance[0] = pip->pi_curbal;
        mbp->mb_vprincipal[1] = pip->pi_curbal;
        mbp->mb_vcashflow[1] = pip->pi_curbal;
        nper = 1;
    } else {
        /* The block serves one pool after another: a pool's penalty terms
        ** are its own, none without a yield-maintenance record. */
        mbp->mb_n_penalties = 0;
        if (pip->pi_ymp) cm_pi_to_mbs_ym(cmop, pip, mbp);
        /* The host's speed for the pool (not for a bond or a REVENUE pool);
        ** in a present-value sub-run of class requests the hook gets the
        ** deal itself. A hook may switch the collateral set of a deal that
        ** has both: the pool then runs from the set now in use. */
        if (speed_fcn && !full_speed && !pip->pi_bondp && pip->pi_category != kRevenueCategory) {
            speed_fcn(cmop->cmo_class_pv_mode == 2 ? (void *)cmop : top_handle(cmop), mbp, pip->pi_agency, n, pip);
            if (cmop->cmo_bv_coll_switchable) {
                const int term = cmop->cmo_use_bv_coll ? pip->pi_bv_remterm : pip->pi_remterm;
                nper = term > 0 ? term : 0;
                cm_pi_to_mbs(cmop, pip, mbp);
                if (saved) cm_set_mbs_to_use_saved_scheduled(cmop, pip, mbp);
                if (pip->pi_armp) cmo_pi_to_mbs_arm(cmop, pip, mbp, 1, 0);
                mbp->mb_n_penalties = 0;
                if (pip->pi_ymp) cm_pi_to_mbs_ym(cmop, pip, mbp);
            }
        }
        const unsigned char speed_type = mbp->mb_speed_type;
        const double speed = mbp->mb_speed, init_pmt = mbp->mb_init_pmt;
        const int32_t n_speeds = mbp->mb_n_speeds;
        if (full_speed) {
            mbp->mb_speed_type = 1; /* SMM */
            mbp->mb_speed = 100.0;
            mbp->mb_n_speeds = 0;
            if (io_share) mbp->mb_init_pmt = 0.0;
        }
        if (mbp->mb_pik_on) open_pik_vectors(cmop, pip, mbp, ps);
        {
            ForwardSpeeds forward(cmop, mbp);
            nper = run_calculator(cmop, pip, mbp, nper, shiftp, &handed);
        }
        ran_calc = true;
        if (full_speed) {
            mbp->mb_speed_type = speed_type;
            mbp->mb_speed = speed;
            mbp->mb_n_speeds = n_speeds;
            mbp->mb_init_pmt = init_pmt;
        }
        calculated = pip->pi_category != PI_CATEGORY_CASH;
        if (nper >= cmop->cmo_max_cf_vectsize + 1) {
            char msg[600];
            snprintf(msg, sizeof msg, "Internal error: Deal %.200s Pool %.200s CF goes beyond max_cf_vectsize %d ",
                     cmop->cmo_dealname ? cmop->cmo_dealname : "", cm_pip_name(pip), cmop->cmo_max_cf_vectsize);
            graded(cmop, CM_ERRLEVEL_SERIOUS, msg);
            nper = cmop->cmo_max_cf_vectsize;
        }
    }
    const bool from_child = real_child || host_served;
    if (!from_child) mbp->mb_last_per = (int16_t)nper;
    const int pool_nper = from_child ? mbp->mb_last_per : nper;

    /* A deal that collects by determination dates moves the pool's
    ** periods onto its collateral periods in the shifted block, one pool
    ** period at a time (those the calculator's close of period did not
    ** move), then closes the last one. */
    if (shiftp && nper > 0 && !from_host) {
        target = shiftp;
        for (int t = handed + 1; t <= nper; t++) cm_shift_poolmb_cf(cmop, pip, mbp, target, t, 0, 0, nullptr, 0);
        cm_shift_poolmb_cf(cmop, pip, mbp, target, nper, 1, 0, nullptr, 0);
        nper = cm_pool_per_to_coll_per(cmop, pip, nper, nullptr, 0);
        if (nper < 1) nper = 1;
    }
    /* GNMA pools: the flows between the current and the scheduled factor. */
    if (ran_calc && pip->pi_alt_factor >= 0.0005) cm_schedfactor_poolcf(cmop, pip, target);
    /* Redemption at the deal's termination: a pool still paying in the
    ** termination period is sold there, and its flows end with it. When
    ** the pool's own period lags the collateral period, the balance is
    ** taken one period earlier. */
    target->mb_redeem_amount = 0.0;
    const int term_per = cmop->cmo_terminate_collatper;
    const bool redeem = !pseudo && !cmop->cmo_optredeem_executed && cmop->cmo_terminate_date > 0 && term_per > 0 &&
                        term_per <= nper;
    int redeem_per = term_per;
    if (redeem) {
        if (target == mbp && term_per < cm_pool_per_to_coll_per(cmop, pip, term_per, nullptr, 0))
            redeem_per = term_per - 1;
        nper = term_per;
    }

    /* The deal's share of the pool, in the target's periods and, when the
    ** flows moved, in the pool's own. The calculator scales the flows and
    ** the performing balance by the shares itself; the balance is scaled
    ** here. A pool without a principal share carries its interest share
    ** of the balance as a notional balance. */
    auto share = [&](MB *b, int last) {
        if (notional) {
            /* Child or host flows on a notional balance: its interest share. */
            if (b->mb_vnotional && (is - 1.0 < -1e-8 || is - 1.0 > 1e-8)) scale(b->mb_vnotional, last, is);
        } else if (io_share) {
            cm_provide_vect(cmop, &b->mb_vnotional, b->mb_nper, b->mb_nper);
            for (int t = 0; t <= last; t++) b->mb_vnotional[t] = is * b->mb_vbalance[t];
        } else {
            cm_release_vect(cmop, &b->mb_vnotional);
        }
        if (ps < 0.99999999) {
            scale(b->mb_vbalance, last, ps);
            if (!calculated) scale(b->mb_vperf_balance, last, ps);
        }
    };
    if (!pseudo) {
        share(target, nper);
        if (target != mbp) share(mbp, pool_nper);
    }
    /* The host's pool callback sees the pool's flows in the pool's own
    ** periods. When it takes transaction pools, a redeemed pool is handed
    ** over up to the period whose balance is sold (q2); the sale itself
    ** follows as a transaction once the flows are in the groups. */
    const bool to_host = cmop->cmo_pool_cf_fcn && !full_speed;
    const bool as_transaction = to_host && redeem && hands_over_transactions(cmop);
    int q1 = nper, q2 = nper;
    /* The sale is booked in the pool's own block on the calling thread,
    ** after the flows are in the groups. */
    decline_on_copy(cmop, as_transaction);
    if (to_host) {
        cmop->cmo_transact_mode = CMO_TRANSACT_MODE_POOL;
        if (!redeem && hands_over_transactions(cmop)) cmop->cmo_transact_mode = CMO_TRANSACT_MODE_POOL_WITH_TRANSACT;
        cm_provide_pool_cashflows(cmop, pip, mbp, n, 0, pool_nper, 1);
        if (as_transaction) {
            cm_redeemed_pool_sale_periods(cmop, pip, nper, redeem_per, &q1, &q2);
            cmop->cmo_transact_mode = CMO_TRANSACT_MODE_TRANSACT;
            cm_provide_pool_cashflows(cmop, pip, mbp, n, 0, q2, 1);
        }
    }
    /* The proceeds are computed on the deal's share of the balance, then
    ** booked in the termination period. */
    REDEEM_STATE state{};
    state.rs_workp = mbp->mb_workp;
    state.rs_io_only = io_share;
    const double sale_price = io_share || !redeem ? 0.0 : terminate_price(cmop, pip, nper);
    if (redeem) {
        double *const redeem_v = notional ? target->mb_vnotional : target->mb_vbalance;
        cm_redeem_collat(cmop, pip, target, redeem_v, redeem_per, cmop->cmo_redeem_at_prev_bal, 0, &state,
                         io_share ? 0.0 : terminate_price(cmop, pip, term_per));
        if (target == mbp && redeem_per != nper) cm_cleanup_mb_1per(cmop, mbp, nper);
        cm_redeem_collat(cmop, pip, target, redeem_v, nper, cmop->cmo_redeem_at_prev_bal, 1, &state, sale_price);
        if (target->mb_vnotional) target->mb_vnotional[nper] = 0.0;
    }
    /* A closing-schedule run leaves the pool at its balance after the
    ** run's last period. */
    if (cmop->cmo_closing_sched_case_12) {
        const int k = cmop->cmo_last_curper - cmop->cmo_first_curper;
        pip->pi_curbal = nper >= k + 1 ? target->mb_vbalance[k + 1] : 0.0;
    }
    pool_trace(cmop, pip, mbp, nper);
    /* A child-backed pool, and a pool the host serves, keep their group
    ** entry when they pay down. */
    int keep_paid_down = real_child ? 1 : 0;
    if (host_served) {
        const PI_OVRD_ASSET *op = pip->pi_internalp ? pip->pi_internalp->piinternal_ovrdp : nullptr;
        keep_paid_down = op ? op->ovrd_ready : 0;
    }
    /* A worker's projection stops here: the calling thread hands the flows
    ** over in list order. */
    if (handp) {
        handp->target = target;
        handp->keep_paid_down = keep_paid_down;
        return nper;
    }
    cm_pool_to_coll(cmop, nper, pip, target, mbp, 1, keep_paid_down, maxper);
    if (from_child) cm_release_vect(cmop, &mbp->mb_vcoupon);
    /* The redeemed pool's sale as a transaction pool: its balance of
    ** period q2 (computed again on the pool's own block when the flows
    ** moved to another), booked alone in period q1 of the pool's block. */
    if (as_transaction) {
        double *const own_v = notional ? mbp->mb_vnotional : mbp->mb_vbalance;
        if (target != mbp)
            cm_redeem_collat(cmop, pip, mbp, own_v, q2, cmop->cmo_redeem_at_prev_bal, 0, &state, sale_price);
        cm_cleanup_mb_1per(cmop, mbp, q1);
        cm_redeem_collat(cmop, pip, mbp, own_v, q1, cmop->cmo_redeem_at_prev_bal, 1, &state, sale_price);
        cmop->cmo_transact_mode = CMO_TRANSACT_MODE_TRANSACT;
        cm_provide_pool_cashflows(cmop, pip, mbp, n, q1, q1, 1);
    }
    return progress_says_stop(cmop, pip, n) ? -1 : nper;
}

/* A child deal without a calculator block of its own projects its pools
** in a block it borrows (its top deal's, or a worker's own), which holds
** the speeds of the run that lent it: for the child's run the block takes
** the child's own speeds, and the lender's come back when the run ends,
** however it ends. */
class ChildSpeedsInBlock {
public:
    ChildSpeedsInBlock(CMO *cmop, MB *mbp)
    {
        if (!mbp || !cmop->cmo_parent_cmop || mbp == cmop->cmo_pool_mbp) return;
        mbp_ = mbp;
        type_ = mbp->mb_speed_type;
        speed_ = mbp->mb_speed;
        n_ = mbp->mb_n_speeds;
        vspeeds_ = mbp->mb_vspeeds;
        if (mbp->mb_owns_vects && vspeeds_)
            saved_.assign(vspeeds_, vspeeds_ + std::min(std::max(n_, 0) + 1,
                                                        std::max(cmop->cmo_max_cf_vectsize, 0) + 21));
        const int n = cmop->cmo_n_speeds;
        mbp->mb_speed_type = (unsigned char)cm_speed_calc_type(cmop->cmo_speed_type, n);
        mbp->mb_speed = cmop->cmo_vspeeds && n > 0 ? cmop->cmo_vspeeds[1] : 0.0;
        cm_mb_take_speeds(cmop, mbp, n, cmop->cmo_vspeeds);
    }
    ~ChildSpeedsInBlock()
    {
        if (!mbp_) return;
        mbp_->mb_speed_type = type_;
        mbp_->mb_speed = speed_;
        mbp_->mb_n_speeds = n_;
        if (!mbp_->mb_owns_vects) {
            mbp_->mb_vspeeds = vspeeds_;
        } else if (mbp_->mb_vspeeds && !saved_.empty()) {
            std::copy(saved_.begin(), saved_.end(), mbp_->mb_vspeeds);
        }
    }
    ChildSpeedsInBlock(const ChildSpeedsInBlock &) = delete;
    ChildSpeedsInBlock &operator=(const ChildSpeedsInBlock &) = delete;

private:
    MB *mbp_ = nullptr;
    unsigned char type_ = 0;
    double speed_ = 0.0;
    int32_t n_ = 0;
    double *vspeeds_ = nullptr;
    std::vector<double> saved_;
};

} // namespace

int cmo_collat_cf(CMO *cmop, CMO_POOL_SPEED_FCN speed_fcn, int do_calc_cashflows)
{
    (void)do_calc_cashflows;
    cmop->cmo_in_pool_calc = 0;
    if (cmop->cmo_reuse_stored_tranche_results) return cmop->cmo_collat_nper;
    /* Collateral the host supplies is in its groups already: the host's
    ** collateral callback may fill them, and every group of subgroups
    ** collects the host's periods, through the one after the last. */
    if (cmop->cmo_override_coll_remterm > 0) {
        call_coll_cf(cmop);
        cm_refresh_group_tree(cmop, 1, cmop->cmo_collat_nper + 1, 0, nullptr, nullptr);
        cm_set_group_skip_calc_cfs(cmop, 0);
        return cmop->cmo_collat_nper;
    }
    /* A payment-to-payment run only visits the pools here: the payment
    ** engine asks for their periods one at a time. */
    const bool pmt_mode = cmop->cmo_pmt_to_pmt_prepay_fcn != nullptr;
    /* The children that back pools run on child cash-flow workers while
    ** this deal runs its own pools: a top deal turns the threaded run on
    ** here (and off before it returns); in a threaded run a child deal on
    ** its worker starts its own children's runs the same way. Host
    ** callbacks per pool keep the run on one thread. */
    CMOTH_CTRL *const thc = cmop->cmo_thread_ctrlp;
    const bool no_host_pool_fcns = !speed_fcn && !cmop->cmo_override_pool_cf_fcn && !cmop->cmo_pool_cf_fcn;

    /* The groups' collateral vectors start empty, and so do the collateral
    ** DEFINE variables and the loan values of the run before: the pools
    ** add into them period by period. */
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = cmop->cmo_vgroupp[g]) cm_cleanup_grp(cmop, gp, cmop->cmo_max_cf_vectsize + 1);
    cm_init_definevar(cmop);
    if (cmop->cmo_collat_loanval_anchor) cm_free_loanval_list(cmop, nullptr, -1);

    /* The optimal mega-pool stands in for the pools when the run allows it:
    ** no host pool functions, no bond-value collateral, speeds the
    ** weighted-average pools model alike, and not a deal of 2,000 pools or
    ** more that pool threads are configured to share. */
    POOL_INFO *pools = cmop->cmo_mpip;
    if (cmop->cmo_opt_mpip_state) {
        cmop->cmo_opt_mpip_state = 3;
        const int st = cmop->cmo_speed_type;
        const CMOTH_CTRL *ctrl = cmop->cmo_thread_ctrlp;
        int npools = 0;
        for (const POOL_INFO *pip = pools; pip && npools <= 1999; pip = pip->pi_nextp) npools++;
        const bool for_pool_threads = ctrl && ctrl->cmoth_max_threads[3] >= 1 && npools > 1999;
        if (!cmop->cmo_override_pool_cf_fcn && !cmop->cmo_pool_cf_fcn && !cmop->cmo_use_bv_coll &&
            !(!cmop->cmo_parent_cmop && cmop->cmo_reremic_cfs_special) && !for_pool_threads && st >= 0 && st <= 28 &&
            st != 4 && st != 10 && st != 14 && st != 26) {
            cm_make_opt_mpip(cmop);
            cmop->cmo_opt_mpip_state = cmop->cmo_opt_mpip ? 2 : 0;
            if (cmop->cmo_opt_mpip) pools = cmop->cmo_opt_mpip;
        }
    }

    /* A worker of the tree that failed already ends this run before any
    ** pool of it runs, with the worker's message. */
    cm_thread_reraise_first_failure(cmop);

    MB *mbp = cm_collat_pool_mbp(cmop, "CMO_COLLAT_CF");
    const ChildSpeedsInBlock child_speeds(cmop, mbp);
    int maxper = 0;
    CMOTH_CHILDCF_RUN thrun{};
    const bool began = !pmt_mode && no_host_pool_fcns && cm_thread_begin_child_cf_runs(cmop, &thrun);
    const bool child_workers = began || (!pmt_mode && cm_thread_on(cmop) == CMOTH_CFRUN && thc &&
                                         cm_thread_get_thread_top_cmop(cmop));
    /* The child whose lock this thread holds while it reads the child's
    ** results. */
    CMO *heldp = nullptr;
    auto let_go = [&] {
        if (!heldp) return;
        CMO *h = heldp;
        heldp = nullptr;
        NORVA_RELEASE_THLOCK_QA(cmop, &h->cmo_thlock);
    };
    /* The pools' additions into the groups in chunks of the list (see
    ** cm_xfer_chunks_begin), the same on one thread and on pool workers. */
    CM_XFER_CHUNKS_SCOPE chunks{nullptr};
    struct ChunksGuard {
        CMO *cmop;
        CM_XFER_CHUNKS_SCOPE *scopep;
        ~ChunksGuard() { cm_xfer_chunks_end(cmop, scopep, 0); }
    } chunks_guard{cmop, &chunks};
    if (!pmt_mode) cm_xfer_chunks_begin(cmop, &chunks);
    try {
    cm_run_trapped(cmop, [&] {
        if (child_workers) cm_thread_spawn_all_child_cf_runs(cmop);
        /* Pools backed by child deals run after the others, unless a SWAP
        ** asset follows another pool: then every pool runs in list order. */
        bool in_order = false;
        for (const POOL_INFO *pip = pools; pip && !in_order; pip = pip->pi_nextp)
            in_order = pip->pi_category == PI_CATEGORY_SWAP && pip->pi_servp && pip->pi_servp->cmpiserv_ref_pip;
        int n = 0;
        auto run_pool = [&](POOL_INFO *pip) {
            /* A child-backed pool is read once its child's run is over, with
            ** the child's lock held; after a failure of some worker the
            ** pool is left out and the first failure raised below. */
            if (child_workers && cm_pip_has_real_child(pip)) {
                cm_thread_wait_for_child_cf_complete(cmop, pip->pi_cmop);
                heldp = pip->pi_cmop;
                if (cmoth_flag(&thc->cmoth_errdie_raised)) {
                    ++n;
                    let_go();
                    return;
                }
            }
            cm_xfer_chunks_at_pool(cmop, n + 1, cmoth_pool_stays_on_caller(pip));
            const int r = cmo_collat_cf_1pool(cmop, speed_fcn, ++n, pip, mbp, pmt_mode ? 0 : 1, maxper);
            let_go();
            if (r > maxper && pip->pi_category != kPseudoCategory) maxper = r;
        };
        /* The deal's own pools may go to the pool workers, which hand their
        ** flows over in this same order (swap assets and their references
        ** stay on this thread); not in a threaded run, where the children
        ** are on workers, nor when pools in list order include child-backed
        ** ones, which the workers leave for after the others. */
        bool child_backed = false;
        for (POOL_INFO *pip = pools; pip && in_order && !child_backed; pip = pip->pi_nextp)
            child_backed = cm_pip_has_real_child(pip);
        const bool on_workers = !child_backed && !pmt_mode && !cm_thread_on(cmop) &&
                                cm_thread_run_all_poolscf(cmop, speed_fcn, pools, &n, &maxper);
        for (POOL_INFO *pip = pools; pip && !on_workers; pip = pip->pi_nextp)
            if (in_order || !cm_pip_has_real_child(pip)) run_pool(pip);
        if (!in_order)
            for (POOL_INFO *pip = pools; pip; pip = pip->pi_nextp)
                if (cm_pip_has_real_child(pip)) run_pool(pip);
        cm_xfer_chunks_end(cmop, &chunks, 1);
        if (began) cm_thread_end_child_cf_runs(cmop, &thrun);
        if (child_workers) cm_thread_reraise_first_failure(cmop);
    }, [] {});
    } catch (...) {
        /* The workers stop, are joined and threads go off before the
        ** failure goes on; the child read last is let go. */
        if (heldp && norva_thlock_count(&heldp->cmo_thlock) > 0 &&
            pthread_equal(norva_thlock_owner(&heldp->cmo_thlock), pthread_self()))
            let_go();
        if (began && thc->cmoth_ctrl_active) {
            cm_thread_raise_errdie(cmop);
            cm_thread_end_child_cf_runs(cmop, &thrun);
        }
        throw;
    }
    /* The groups' student-loan ISP and SAP amounts are paid in the first
    ** period, which the run then has even when no pool paid. Every group of
    ** subgroups collects the periods its subgroups received, through the
    ** run's last period and the one after it. */
    if (!pmt_mode && cmop->cmo_has_stl_accounts) maxper = std::max(maxper, cm_pay_agg_stl_cfs(cmop));
    if (!pmt_mode) cm_refresh_group_tree(cmop, 1, maxper + 1, 0, nullptr, nullptr);

    /* A pool running past the set-up's periods grows the run, and a deal
    ** paying less often than monthly runs on to its next pay-rule period;
    ** a closing-schedule run keeps the last period its opening fixed. */
    if (!cmop->cmo_closing_sched_case_12) {
        if (maxper > cmop->cmo_collat_nper_base) cm_adjust_lastper_remterms(cmop, maxper - cmop->cmo_collat_nper_base);
        if (cmop->cmo_dealclock.dealclock_payfreq > 1 || cmop->cmo_less_than_monthly_payer) {
            const int e = cm_calc_nonmonthly_remterm_ext(cmop, cmop->cmo_last_curper, 0);
            if (e > 0) cm_adjust_lastper_remterms(cmop, e);
        }
    }
    cmop->cmo_collat_nper = cmop->cmo_run_max_remterm;
    if (cmop->cmo_bv_coll_switchable)
        cmop->cmo_collat_nper = std::max(cmop->cmo_collat_nper, (int)cmop->cmo_max_alt_remterm);
    else if (cmop->cmo_use_bv_coll)
        cmop->cmo_collat_nper = cmop->cmo_max_alt_remterm;
    if (!pmt_mode) call_coll_cf(cmop);
    return cmop->cmo_collat_nper;
}

/* ---- Steps both collateral runs share ---- */

int cm_pay_agg_stl_cfs(CMO *cmop)
{
    /* Entries of the groups' student-loan vectors that hold the ISP and
    ** the SAP payments. */
    static constexpr int kStlMiscOf[2] = {3, 4};
    int paid = 0;
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp || !gp->group_collat_flags) continue;
        for (int k = 0; k < 2; k++) {
            const double a = gp->group_stl_accounts[k];
            if (a == 0.0) continue;
            if (double *v = gp->group_vstl_misc[kStlMiscOf[k]]) v[1] += a;
            if (gp->group_mb.mb_vinterest) gp->group_mb.mb_vinterest[1] += a;
            if (gp->group_mb.mb_vcashflow) gp->group_mb.mb_vcashflow[1] += a;
            paid = 1;
        }
    }
    return paid;
}

void cm_calculator_refuses(CMO *cmop, POOL_INFO *pip, int k, int code)
{
    char msg[600];
    const char *deal = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    if (code > 0)
        snprintf(msg, sizeof msg, "Deal %.200s Pool %.200s: the loan calculator cannot project pool period %d (code %d)",
                 deal, cm_pip_name(pip), k, code);
    else
        snprintf(msg, sizeof msg, "Deal %.200s Pool %.200s: the loan calculator cannot project pool period %d", deal,
                 cm_pip_name(pip), k);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

int cm_collat_bond_calc(CMO *cmop, POOL_INFO *pip, MB *mbp)
{
    const int r = pip->pi_pibondp ? cm_pi_bond_calc(cmop, pip->pi_pibondp, mbp->mb_nper, mbp->mb_vprincipal,
                                                    mbp->mb_vinterest, mbp->mb_vcashflow, mbp->mb_vbalance,
                                                    mbp->mb_vschedprincipal)
                                  : -1;
    if (r < 0) {
        /* A bond that cannot be converted or priced has no flows to give:
        ** ending the pool there would drop it from the deal unnoticed. */
        char msg[600];
        snprintf(msg, sizeof msg, "Deal %.200s Pool %.200s: %s", cmop->cmo_dealname ? cmop->cmo_dealname : "",
                 cm_pip_name(pip),
                 pip->pi_pibondp ? "the bond calculator cannot project the pool's bond"
                                 : "the single-bond deal's pool has no bond description");
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return 0; /* let pass: the pool ends there */
    }
    return r;
}

MB *cm_collat_pool_mbp(CMO *cmop, const char *fn)
{
    /* A child run on a worker projects its pools in the worker's block. */
    if (cm_thread_on(cmop) == CMOTH_CFRUN)
        if (CMOTH_ENV *envp = cm_thread_get_cmoth_envp(cmop))
            if (envp->cmoth_env_pool_mbp) return envp->cmoth_env_pool_mbp;
    if (cmop->cmo_pool_mbp) return cmop->cmo_pool_mbp;
    /* A child deal runs its pools in the block of its top deal. */
    const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    if (topp->cmo_pool_mbp) return topp->cmo_pool_mbp;
    char msg[400];
    snprintf(msg, sizeof msg, "%s: deal %.200s has no pool calculator block (its vectors were never set up)", fn,
             cmop->cmo_dealname ? cmop->cmo_dealname : "");
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}
