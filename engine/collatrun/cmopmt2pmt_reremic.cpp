/*
** The payment-to-payment step of a re-securitised pool (see cmoreremic.h):
** one collateral period of a pool backed by a child deal's tranche, of a
** pseudo pool, or of a pool whose flows the host overrides.
**
** Two sources. In child mode the child deal is run forward to the deal
** period that matches the collateral period and the backing tranche's
** period record is read at the pool's share of the tranche. In override
** mode the pool's override block, filled once at the first period by the
** host's override callback or by the standard child override, hands one
** period per call. The override block is the pool's own (it hangs on the
** pool's override record), since the deal's pool block is shared by all
** pools of the deal from one period to the next.
**
** Each period also sets the pool's work record to the period for the
** collateral DEFINE variables. A deal that moves pool flows to its own
** periods writes the pool periods received in the collateral period into
** the pool block, each shifted into the target block on arrival.
*/
#include "engine/collatrun/cmoreremic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <utility>
#include <vector>

#include "engine/records/cmobts.h"
#include "engine/runtime/cmohost_hooks.h"
#include "engine/calc/cmbs.h"
#include "engine/cfrun/cmoi_childrun.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmochild_sched.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/collatrun/cmoovrd_cf.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodomain.h"
#include "engine/loanstep/cmombs_swap.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/collatrun/cmochild_run.h"
#include "engine/records/tranches/cmotranche_store.h"
#include "engine/results/qelm_stats.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/qelm_types.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

constexpr int kPseudoCategory = 13;
constexpr double kNoAccrual = -1e20;

[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* An internal invariant of the step: raised as a fatal error, never an
** abort, so that a host keeps its process. */
void invariant(CMO *cmop, bool holds, const char *what)
{
    if (holds) return;
    char msg[200];
    snprintf(msg, sizeof msg, "Internal error: cmoccf: assertion failed: %s", what);
    fatal(cmop, msg);
}

CMO *top_of(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

/* The face rules of a child-backed holding: 1e-21 counts as nothing, and a
** face of 0.01 or less as just above it. */
double holding_face(double face)
{
    if (face == 1e-21) return 0.0;
    return face <= 0.01 ? 0.010000000000001 : face;
}

/* The pool's face of the backing tranche: the override record's face when
** the deal takes faces from there and it is set, else the original face. */
double pool_face(CMO *cmop, POOL_INFO *pip)
{
    const PI_OVRD_ASSET *op = pip->pi_internalp ? pip->pi_internalp->piinternal_ovrdp : nullptr;
    if (cmop->cmo_takes_override_faces && op && op->ovrd_face != -1e-20) return holding_face(op->ovrd_face);
    return holding_face(pip->pi_origbal);
}

/* The opening balance of a child-backed pool at the first period. */
double first_balance(POOL_INFO *pip)
{
    const double o = pip->pi_origbal;
    if (o == 0.0 && pip->pi_category != PI_CATEGORY_CASH) return pip->pi_factors[0];
    return pip->pi_factors[0] * holding_face(o);
}

/* The backing tranche of the pool in the child deal; NULL none. */
TRANCHE *backing_tranche(CMO *childp, POOL_INFO *pip)
{
    const char *name = cm_backing_trname(pip);
    if (!childp || !name || !childp->cmo_vtranches) return nullptr;
    for (int t = 1; t <= childp->cmo_ntranches; t++) {
        TRANCHE *trp = childp->cmo_vtranches[t];
        if (trp && !strcasecmp(trp->t_name, name)) return trp;
    }
    return nullptr;
}

bool optimal_kind(const TRANCHE *trp) { return trp->t_kind == 4 || trp->t_kind == 14 || trp->t_kind > 99; }

void put(double *v, int k, double x)
{
    if (v) v[k] = x;
}
double at(const double *v, int k) { return v ? v[k] : 0.0; }

/* The per-period vectors the step carries from the override block. */
double *MB::*const kOverrideVects[] = {
    &MB::mb_vprincipal,    &MB::mb_vinterest,        &MB::mb_vcashflow,        &MB::mb_vbalance,
    &MB::mb_vschedprincipal, &MB::mb_vnotional,      &MB::mb_voptimalinterest, &MB::mb_voptimalinterest_um,
    &MB::mb_vdays_accrued, &MB::mb_vcoupon,          &MB::mb_vperf_balance,    &MB::mb_vprepaypenalty,
    &MB::mb_vprepaypenalty_points, &MB::mb_vlossprincipal, &MB::mb_vrecovprincipal, &MB::mb_vlossinterest,
    &MB::mb_vdefaultamt,   &MB::mb_vdeferint_bal,    &MB::mb_vpaydates,        &MB::mb_vpikbal,
    &MB::mb_vpikbal_def,   &MB::mb_vpikpmt,          &MB::mb_vpikamt,          &MB::mb_vunrealized_writedownaccum,
    &MB::mb_vimplied_writedown, &MB::mb_vnsint,
};

/* The pool's PIK balances and payments are carried for a pseudo pool and
** for one whose servicing record marks PIK; its writedowns for a pseudo
** pool and for one whose servicing record keeps unrealised writedowns. */
bool carries_pik(const POOL_INFO *pip)
{
    return pip->pi_category == kPseudoCategory || (pip->pi_servp && (pip->pi_servp->cmpiserv_flags & PISERV_PIK));
}
bool carries_writedowns(const POOL_INFO *pip)
{
    return pip->pi_category == kPseudoCategory || (pip->pi_servp && (pip->pi_servp->cmpiserv_flags & PISERV_WRITEDOWN));
}

/* Makes, zero-filled at the block's length, the optional vectors the pool
** carries into the block at the start of a run: the PIK and writedown
** vectors as the pool carries them, and the interest shortfall with the
** block's loss vectors. A vector made for an earlier run is made again,
** since the block may have grown since. */
void make_carried_vects(CMO *cmop, const POOL_INFO *pip, MB *blk)
{
    auto make = [&](double *&v) {
        cm_release_vect(cmop, &v);
        cm_provide_vect(cmop, &v, blk->mb_nper, blk->mb_nper);
        std::fill(v, v + blk->mb_nper + 21, 0.0);
    };
    if (carries_pik(pip))
        for (double **v : {&blk->mb_vpikbal, &blk->mb_vpikbal_def, &blk->mb_vpikpmt, &blk->mb_vpikamt}) make(*v);
    if (carries_writedowns(pip))
        for (double **v : {&blk->mb_vunrealized_writedownaccum, &blk->mb_vimplied_writedown}) make(*v);
    if (blk->mb_vlossinterest) make(blk->mb_vnsint);
}

/* The pool's own override block, made on first use and kept with the
** pool's override record. */
MB *override_block(CMO *cmop, POOL_INFO *pip, bool make)
{
    PI_OVRD_ASSET *op = pip->pi_internalp ? pip->pi_internalp->piinternal_ovrdp : nullptr;
    if (!op && make) {
        CMO_PI_INTERNAL *ip = cm_pi_own_internalp(cmop, pip);
        op = (PI_OVRD_ASSET *)norvasys_sizemalloc_exact(sizeof(PI_OVRD_ASSET), &cmop->cmo_sys, nullptr);
        memset(op, 0, sizeof *op);
        op->ovrd_face = -1e-20;
        ip->piinternal_ovrdp = op;
    }
    if (!op) return nullptr;
    if (!op->ovrd_mbp && make) op->ovrd_mbp = cmomb_alloc_realloc(cmop, nullptr, 1, 1);
    return op->ovrd_mbp;
}

/* Copies periods 0 .. n of the vectors the override filled into the pool
** block into the pool's override block, and leaves the pool block clean
** for the pools that follow. */
void keep_override(CMO *cmop, MB *from, MB *o, int n)
{
    const int last = std::min(n + 1, (int)std::min(from->mb_nper, o->mb_nper) + 20);
    for (double *MB::*f : kOverrideVects) {
        double *src = from->*f;
        if (!src) {
            cm_release_vect(cmop, &(o->*f));
            continue;
        }
        cm_provide_vect(cmop, &(o->*f), o->mb_nper, o->mb_nper);
        std::fill(o->*f, o->*f + o->mb_nper + 21, 0.0);
        std::copy(src, src + last + 1, o->*f);
    }
    o->mb_last_per = (int16_t)n;
    for (int j = 1; j <= last; j++) cm_cleanup_mb_1per(cmop, from, j);
    if (from->mb_vpaydates) cm_release_vect(cmop, &from->mb_vpaydates);
    if (from->mb_vnotional) cm_release_vect(cmop, &from->mb_vnotional);
}

/* A child's whole run for the standard override is a cash-flow request of
** the child's own: the child's tree leaves the payment-to-payment mode for
** it and comes back to it on every way out. */
class ChildOutOfMode {
public:
    explicit ChildOutOfMode(CMO *childp) { take(childp); }
    ~ChildOutOfMode()
    {
        for (auto &e : saved_) e.first->cmo_pmt_to_pmt_prepay_fcn = e.second;
    }
    ChildOutOfMode(const ChildOutOfMode &) = delete;
    ChildOutOfMode &operator=(const ChildOutOfMode &) = delete;

private:
    void take(CMO *dp)
    {
        if (!dp) return;
        for (auto &e : saved_)
            if (e.first == dp) return;
        saved_.emplace_back(dp, dp->cmo_pmt_to_pmt_prepay_fcn);
        dp->cmo_pmt_to_pmt_prepay_fcn = nullptr;
        for (DEALREF *r = dp->cmo_dealrefp; r; r = r->dr_next) take(r->dr_child);
    }
    std::vector<std::pair<CMO *, void *>> saved_;
};

/* Fills the override block at the first period: the host's callback for
** the asset, or the engine's own child flows (first run of the child). */
int fill_override(CMO *cmop, POOL_INFO *pip, CMO *childp, MB *bp, MB *o)
{
    const bool pseudo = pip->pi_category == kPseudoCategory;
    if (childp) {
        const int z = cm_child_needs_run(childp);
        childp->cmo_keep_child_run_state = 1;
        if (z) cm_zero_deal_vcurbal(childp);
        cm_setup_for_run_child_deal_cf(childp);
    }
    if (cmop->cmo_shift_pool_cfs || !childp) cm_provide_vect(cmop, &bp->mb_vpaydates, bp->mb_nper, bp->mb_nper);
    make_carried_vects(cmop, pip, bp);
    QELM *qelmp = (QELM *)top_of(cmop)->cmo_assoc_qelmp;
    int std_calc = 1;
    if (!pseudo && qelmp && qelmp->qelm_override_asset_cf_fcn)
        std_calc = cm_call_override_asset_cf_fcn(cmop, pip, (void *)cm_callbk_qelm_override_asset_cf_fcn,
                                                 qelmp->qelm_override_asset_cf_userp, 0);
    if (std_calc) {
        ChildOutOfMode out(childp);
        cmoi_standard_override_child_cf(cmop, pip, 1);
    }
    const int n = std::max(cmop->cmo_ovrd_length, 0);
    keep_override(cmop, bp, o, n);
    return n;
}

/* One period of the child's tranche record into entry k of the block. */
void child_period_into(CMO *cmop, POOL_INFO *pip, CMO *childp, const TRANCHE *trp, MB *w, int k, double prev_accrual)
{
    const double *r = childp->cmo_dskiot;
    const bool opt = optimal_kind(trp);
    w->mb_vprincipal[k] = r[0];
    w->mb_vinterest[k] = r[1];
    w->mb_vcashflow[k] = r[2];
    w->mb_vbalance[k] = r[3];
    put(w->mb_vschedprincipal, k, r[4]);
    put(w->mb_voptimalinterest, k, opt ? r[24] : r[5]);
    put(w->mb_voptimalinterest_um, k, opt ? r[24] : r[5]);
    put(w->mb_vdays_accrued, k, r[90]);
    put(w->mb_vcoupon, k, r[89]);
    put(w->mb_vperf_balance, k, w->mb_vbalance[k]);
    if (cmop->cmo_include_prepaypenalty > 0) put(w->mb_vprepaypenalty, k, r[10]);
    if (opt) {
        put(w->mb_vlossprincipal, k, r[16]);
        put(w->mb_vrecovprincipal, k, r[17]);
        put(w->mb_vdefaultamt, k, r[16]);
    } else {
        put(w->mb_vlossprincipal, k, r[6] + r[33]);
        put(w->mb_vrecovprincipal, k, r[33]);
        put(w->mb_vlossinterest, k, r[8] - r[7] + r[24] - r[25] + r[19]);
        put(w->mb_vdefaultamt, k, r[6] + r[33]);
    }
    put(w->mb_vdeferint_bal, k, r[9]);
    if (k > 0) put(w->mb_vdeferint_bal, k - 1, prev_accrual);
    if (!opt) put(w->mb_vnsint, k, r[19]);
    if (carries_pik(pip)) {
        put(w->mb_vpikbal, k, r[26]);
        put(w->mb_vpikpmt, k, r[27]);
        put(w->mb_vpikamt, k, r[28]);
    }
    if (carries_writedowns(pip)) {
        put(w->mb_vunrealized_writedownaccum, k, r[87]);
        put(w->mb_vimplied_writedown, k, r[88]);
    }
}

/* Entry k of the override block into entry k of the block. */
void override_period_into(CMO *cmop, const MB *o, MB *w, int k, double prev_accrual, bool notional)
{
    for (double *MB::*f : kOverrideVects) {
        if (f == &MB::mb_vpaydates || f == &MB::mb_vperf_balance) continue;
        if (f == &MB::mb_vnotional && !notional) continue;
        if ((f == &MB::mb_vprepaypenalty || f == &MB::mb_vprepaypenalty_points) && cmop->cmo_include_prepaypenalty <= 0)
            continue;
        double *dst = w->*f;
        const double *src = o->*f;
        if (dst) dst[k] = src ? src[k] : 0.0;
    }
    if (notional && w->mb_vnotional && o->mb_vnotional && k > 0) w->mb_vnotional[k - 1] = o->mb_vnotional[k - 1];
    put(w->mb_vperf_balance, k, w->mb_vbalance[k]);
    if (k > 0 && w->mb_vdeferint_bal && prev_accrual != kNoAccrual) w->mb_vdeferint_bal[k - 1] = prev_accrual;
}

/* The deal's shares of the period: principal-side amounts by the
** principal percentage, interest-side amounts by the interest one. */
void scale_period(CMO *cmop, MB *w, int k, double ps, double is)
{
    const bool by_p = ps < 0.99999999, by_i = is - 1.0 > 1e-8 || is - 1.0 < -1e-8;
    if (by_p)
        for (double *v : {w->mb_vprincipal, w->mb_vschedprincipal, w->mb_vlossprincipal, w->mb_vrecovprincipal})
            if (v) v[k] *= ps;
    if (by_i) {
        for (double *v : {w->mb_vinterest, w->mb_voptimalinterest, w->mb_voptimalinterest_um, w->mb_vlossinterest})
            if (v) v[k] *= is;
        if (cmop->cmo_include_prepaypenalty > 0)
            for (double *v : {w->mb_vprepaypenalty, w->mb_vprepaypenalty_points})
                if (v) v[k] *= is;
    }
    if (by_p || by_i) w->mb_vcashflow[k] = w->mb_vinterest[k] + w->mb_vprincipal[k];
}

/* Clears entry k of the block and opens it at balance r0. */
void open_period(CMO *cmop, MB *w, int k, double r0)
{
    cm_cleanup_mb_1per(cmop, w, k);
    w->mb_vbalance[k] = r0;
    put(w->mb_vperf_balance, k, r0);
}

/* The saved child schedule takes the period: the principal the balance
** fell by since the schedule's start, and the interest. */
void save_child_period(CMO *cmop, POOL_INFO *pip, const MB *w, int k)
{
    CMO_PISERV_INFO *sp = pip->pi_servp;
    if (!sp) return;
    double r = 1.0;
    const PI_OVRD_ASSET *op = pip->pi_internalp ? pip->pi_internalp->piinternal_ovrdp : nullptr;
    if (cmop->cmo_takes_override_faces && op && op->ovrd_face != -1e-20 && op->ovrd_face >= 0.0005)
        r = pip->pi_origbal / op->ovrd_face;
    const double orig = pip->pi_origbal == 0.0 && pip->pi_category != PI_CATEGORY_CASH
                            ? pip->pi_factors[0]
                            : pip->pi_factors[0] * pip->pi_origbal;
    double start = orig;
    /* The schedule holds periods 1 .. k - 1 so far, in whichever slots
    ** the payment months put them. */
    for (int j = 1; sp->cmpiserv_saved_prin && j <= sp->cmpiserv_saved_nprin; j++) start -= sp->cmpiserv_saved_prin[j];
    cm_add_saved_child_sched_1per(cmop, pip, sp, k, start - r * w->mb_vbalance[k], r * w->mb_vinterest[k]);
}

} // namespace

void cm_fill_reremic_collat_wp(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp, int k, int notional, int swap_end,
                               double bal)
{
    if (!wp) wp = mbp->mb_workp;
    if (!wp) fatal(cmop, "CMO_COLLAT_CF_1POOL: NULL wp for underlying deal");
    WAD *wadp = cm_alloc_wadp(cmop, wp);
    wp->w_per = (int16_t)k;
    if (wp->w_remterm < k) wp->w_remterm = (int16_t)k;
    /* The date of collateral period k (the deal keeps period 0's date). */
    wp->w_per_date = addmo_yyyymmdd(cmop->cmo_latest_coll_paydate, k);
    const double *v = notional && mbp->mb_vnotional ? mbp->mb_vnotional : mbp->mb_vbalance;
    wp->w_bal = at(v, k);
    /* The tranche's balance is all performing: nothing in the pipeline,
    ** delinquent or forborne, and the period has not ended. */
    wp->w_def_pipeline = 0.0;
    wp->w_delinq_bal = 0.0;
    wp->w_forb_a = wp->w_forb_b = 0.0;
    wp->w_forb_liq = wp->w_forb_liq_a = wp->w_forb_liq_b = 0.0;
    wadp->wad_pipeline = 0.0;
    wadp->wad_status = 0;
    wadp->wad_bal = bal;
    if (swap_end && pip->pi_servp && pip->pi_servp->cmpiserv_ref_pip == pip)
        cm_swap_asset_curper_end(cmop, pip, mbp, wp);
}

void cm_fill_reremic_collat_definevars(CMO *cmop, POOL_INFO *pip, MB *mbp, int k, int notional, int swap_end,
                                       double bal)
{
    cm_fill_reremic_collat_wp(cmop, pip, mbp, nullptr, k, notional, swap_end, bal);
    cm_mb_user_1per_fcn(cmop, pip, mbp, USER_1PER_FCN_CURPER_ARREARS, nullptr);
}

void cm_read_collat_child_tr(CMO *cmop, CMO *childp, TRANCHE *trp, int period, double frac)
{
    (void)cmop;
    if (!trp->t_components) {
        cm_read_tranche_extended(childp, trp->t_trancheno, period, 0, frac);
        return;
    }
    /* A combination tranche is made up again from its components. */
    int n = 0;
    for (const TR_COMPONENT *cp = trp->t_components; cp; cp = cp->trc_next) n++;
    std::vector<double> vb((size_t)n + 1, 0.0), vn((size_t)n + 1, 0.0);
    double out[108] = {0.0}, pb = 0.0, pn = 0.0;
    cmo_recalc_combo_tranche(childp, trp, period, -1, &pb, &pn, vb.data(), vn.data(), out, frac);
    std::copy(out, out + 108, childp->cmo_dskiot);
}

int cm_pmt_to_pmt_pip_cf_reremic(CMO *cmop, POOL_INFO *pip, CMO *childp, MB *bp, MB *tp, int p, int *startp,
                                 int *endp)
{
    const bool pseudo = pip->pi_category == kPseudoCategory;
    const double ps = pseudo ? 1.0 : pip->pi_pct_princ * 0.01;
    const double is = pseudo ? 1.0 : pip->pi_pct_int * 0.01;
    const bool no_activity = !(pip->pi_pct_princ > 0.0);
    const QELM *topq = (const QELM *)top_of(cmop)->cmo_assoc_qelmp;
    const bool override_mode = cm_is_conv2pmt_prepay_fcn(cmop->cmo_pmt_to_pmt_prepay_fcn) ||
                               (topq && topq->qelm_override_asset_cf_fcn);
    /* A deal that moves pool flows to its own periods writes the pool's
    ** periods into the pool block and shifts each into the target block. */
    const bool shifts = cmop->cmo_shift_pool_cfs && bp != tp;
    MB *w = shifts ? bp : tp;
    /* A pool that is the reference of swap assets records each period it
    ** receives for them, from its own work record. */
    const bool swap_ref = pip->pi_servp && pip->pi_servp->cmpiserv_ref_pip == pip;
    const bool saves = (cmop->cmo_reremic_cfs_special & 1) && !cmop->cmo_parent_cmop && !pseudo;

    TRANCHE *trp = nullptr;
    double f = 1.0, f0 = 1.0;
    int c = 0, n_o = 0;
    MB *o = nullptr;
    bool notional = false;
    if (override_mode) {
        o = override_block(cmop, pip, p == 1);
        if (p > 1) {
            invariant(cmop, o != nullptr, "override_asset_mbp");
            if (p > o->mb_last_per + 2) {
                *startp = p - 1;
                *endp = p;
                return 1;
            }
        } else {
            n_o = fill_override(cmop, pip, childp, bp, o);
            if (!childp) {
                const int s = cm_override_asset_nextpay_shift(cmop, pip, o);
                const double *v = !no_activity || !o->mb_vnotional ? o->mb_vbalance : o->mb_vnotional;
                pip->pi_curbal = at(v, std::max(s - 1, 0));
                if (pip->pi_origbal > 0.0) pip->pi_factors[0] = pip->pi_curbal / pip->pi_origbal;
                if (cmop->cmo_has_swap_refs && !pseudo) cm_update_reremic_swap_assets(cmop, pip);
            } else {
                childp->cmo_keep_child_run_state = 0;
            }
            cm_cleanup_mb_1per(cmop, tp, 0);
            if (bp != tp) cm_cleanup_mb_1per(cmop, bp, 0);
        }
        n_o = o->mb_last_per;
        notional = no_activity && o->mb_vnotional;
        if (notional)
            cm_provide_vect(cmop, &w->mb_vnotional, w->mb_nper, w->mb_nper);
        else
            cm_release_vect(cmop, &w->mb_vnotional);
    } else {
        if (!childp) invariant(cmop, false, "child deal of a re-securitised pool");
        trp = backing_tranche(childp, pip);
        if (!trp) {
            char msg[400];
            snprintf(msg, sizeof msg, "Deal %.200s Pool %.100s: no tranche %.60s in child deal",
                     cmop->cmo_dealname ? cmop->cmo_dealname : "", cm_pip_name(pip), cm_backing_trname(pip));
            fatal(cmop, msg);
        }
        f = cm_face_to_frac_of_tranche_origbal(childp, trp, pool_face(cmop, pip));
        f0 = p == 1 ? cm_face_to_frac_of_tranche_origbal(childp, trp, holding_face(pip->pi_origbal)) : f;
        c = cmop->cmo_first_curper + p - 1 + cm_diff_curper_runtime(cmop, childp);
    }
    /* The pool periods received in collateral period p: from the first
    ** after those received before p to the last received in p. The host's
    ** pay dates place an overridden pool's periods, the child's tranche
    ** those of a child-backed one. */
    std::vector<int64_t> paydates;
    if (shifts && override_mode && o->mb_vpaydates)
        for (int t = 0; t <= n_o; t++) paydates.push_back((int64_t)o->mb_vpaydates[t]);
    const int64_t *pd = paydates.empty() ? nullptr : paydates.data();
    const int npd = paydates.empty() ? 0 : (int)paydates.size() - 1;
    int k1 = p, k2 = p;
    if (shifts) {
        auto map = [&](int k) { return cm_pool_per_to_coll_per(cmop, pip, k, pd, npd); };
        /* In the first collateral period every earlier payment is
        ** received too. */
        if (p == 1) {
            k1 = 1;
        } else {
            while (k1 > 1 && map(k1 - 1) > p - 1) k1--;
            if (map(k1) <= p - 1) k1++;
        }
        k2 = k1 - 1;
        const int cap = std::max((int)cmop->cmo_max_cf_vectsize, (int)w->mb_nper) + 20;
        while (k2 + 1 <= cap && map(k2 + 1) <= p) k2++;
    }
    int c_end = c;
    if (!override_mode) {
        /* The child runs on to the period of the last pool period received;
        ** pool period k stays the child's period c - p + k. */
        c_end = c + std::max(k2 - p, 0);
        cm_run_pmt_to_pmt_child_cf(childp, c_end);
        cm_release_vect(cmop, &w->mb_vnotional);
        if (shifts) cm_release_vect(cmop, &tp->mb_vnotional);
    } else if (shifts) {
        if (notional)
            cm_provide_vect(cmop, &tp->mb_vnotional, tp->mb_nper, tp->mb_nper);
        else
            cm_release_vect(cmop, &tp->mb_vnotional);
    }
    *startp = k1 - 1;
    *endp = k2;

    /* The collateral DEFINE variables read the pool's loan state from its
    ** own work record, which a child-backed pool has only for them. */
    if ((cmop->cmo_has_collat_definevars || swap_ref) && !pip->pi_mb_workp) cm_malloc_pi_mb_workp(cmop, pip);
    /* The pool's work record stays the pool's whatever happens here. */
    MbWorkLend lend(w, pip->pi_mb_workp);
    if (p == 1) {
        make_carried_vects(cmop, pip, w);
        if (w != tp) make_carried_vects(cmop, pip, tp);
    }
    double r0 = p == 1 && childp ? first_balance(pip) : pip->pi_curbal;
    open_period(cmop, tp, p, r0);
    if (p == 1) {
        open_period(cmop, tp, 0, r0);
        if (w != tp) open_period(cmop, w, 0, r0);
        if (notional && o->mb_vnotional) {
            w->mb_vnotional[0] = o->mb_vnotional[0];
            if (tp->mb_vnotional) tp->mb_vnotional[0] = o->mb_vnotional[0];
        }
    }
    if (shifts) {
        if (notional && tp->mb_vnotional) tp->mb_vnotional[p] = r0;
        /* A collateral period that receives no payment of its own shows the
        ** pool's rates and accruals as its last payment left them. */
        if (k2 < p || k2 < k1) {
            const int src = k2 < 1 ? p : k2;
            if (override_mode) {
                if (src <= n_o) {
                    for (double *MB::*v : {&MB::mb_vdays_accrued, &MB::mb_vcoupon, &MB::mb_vdeferint_bal,
                                           &MB::mb_vpikbal, &MB::mb_vpikbal_def, &MB::mb_vunrealized_writedownaccum})
                        if (o->*v && tp->*v) (tp->*v)[p] = (o->*v)[src];
                    if (o->mb_vdeferint_bal && tp->mb_vdeferint_bal && src >= 1)
                        tp->mb_vdeferint_bal[p - 1] = o->mb_vdeferint_bal[src - 1];
                }
            } else {
                const int offset = p - k2;
                invariant(cmop, offset >= 0, "pool_to_coll_shift_offset >= 0");
                cm_read_collat_child_tr(cmop, childp, trp, c - offset, offset >= 1 ? f0 : f);
                const double *r = childp->cmo_dskiot;
                put(tp->mb_vdays_accrued, p, r[90]);
                put(tp->mb_vcoupon, p, r[89]);
                put(tp->mb_vdeferint_bal, p, r[9]);
                put(tp->mb_vpikbal, p, r[26]);
                put(tp->mb_vunrealized_writedownaccum, p, r[87]);
            }
        }
        /* A pool that is its own swap's reference and pays first in a
        ** later collateral period still ends its swap period at p = 1. */
        if (p == 1 && k1 >= 2 && pip->pi_servp && pip->pi_servp->cmpiserv_ref_pip == pip) {
            open_period(cmop, bp, p, r0);
            cm_fill_reremic_collat_wp(cmop, pip, bp, nullptr, p, notional, 1, r0);
        }
    }

    int result = 0, end_period = -1;
    bool ended = false, ran = false;
    for (int k = k1; k <= k2; k++) {
        ran = true;
        open_period(cmop, w, k, r0);
        bool live = true;
        int d = 0;
        if (override_mode) {
            live = k <= n_o;
            if (k == n_o) end_period = k;
        } else {
            d = std::max(c - p + k, 0);
            const int child_last = std::min(childp->cmo_child_last_run_per, childp->cmo_last_curper);
            live = child_last >= d;
            if (child_last == d) end_period = k;
        }
        if (!live) {
            *endp = k - 1;
            end_period = k - 1;
            ended = true;
            if (k == k1)
                result = 1;
            else if (shifts)
                cm_shift_poolmb_cf(cmop, pip, bp, tp, k - 1, 1, 1, pd, npd);
            break;
        }
        double prev_accrual = kNoAccrual;
        if (override_mode) {
            if (k < 1) {
                r0 = pip->pi_curbal;
                prev_accrual = o->mb_vdeferint_bal ? o->mb_vdeferint_bal[k] : kNoAccrual;
            } else {
                r0 = at(notional ? o->mb_vnotional : o->mb_vbalance, k - 1);
                prev_accrual = o->mb_vdeferint_bal ? o->mb_vdeferint_bal[k - 1] : kNoAccrual;
            }
            override_period_into(cmop, o, w, k, prev_accrual, notional);
        } else {
            if (d - 1 < childp->cmo_first_curper) {
                r0 = pip->pi_curbal;
            } else {
                invariant(cmop, d - 1 <= c_end, "curper-1 <= end_curper");
                cm_read_collat_child_tr(cmop, childp, trp, d - 1, f0);
                r0 = childp->cmo_dskiot[3];
                prev_accrual = childp->cmo_dskiot[9];
            }
            cm_read_collat_child_tr(cmop, childp, trp, d, f);
            if (prev_accrual == kNoAccrual) prev_accrual = childp->cmo_dskiot[9];
            child_period_into(cmop, pip, childp, trp, w, k, prev_accrual);
        }
        /* A period inside the saved schedule is frozen at its balance. */
        const CMO_PISERV_INFO *sp = pip->pi_servp;
        if (sp && sp->cmpiserv_saved_nprin > 0 && k < sp->cmpiserv_saved_nprin && (cmop->cmo_reremic_cfs_special & 2)) {
            cm_ignore_reremic_mb_1per(cmop, w, k, 0);
            pip->pi_curbal = w->mb_vbalance[k];
        }
        if (!pseudo) scale_period(cmop, w, k, ps, is);
        /* The payment moves onto its collateral period; the work record
        ** first stands at the pool period for the DEFINE variables the
        ** shift accumulates. */
        if (shifts) {
            if (cmop->cmo_has_collat_definevars || swap_ref)
                cm_fill_reremic_collat_wp(cmop, pip, bp, nullptr, k, notional, 1, r0);
            cm_shift_poolmb_cf(cmop, pip, bp, tp, k, 0, 1, pd, npd);
        }
        if (saves) save_child_period(cmop, pip, w, k);
    }
    if (end_period >= 0 && saves)
        pip->pi_remterm = cm_setup_saved_child_schedules(cmop, pip, childp, end_period, end_period == k2,
                                                         at(w->mb_vbalance, end_period), at(w->mb_vprincipal, end_period));
    if (!ended) {
        GROUP *gp = cm_coll_group_or_die(cmop, pip->pi_groupno);
        gp->group_last_collatper = gp->group_last_collatper2 = p + 1;
    }
    /* The period's collateral DEFINE variables see the pool at the
    ** period's balances, opening at r0. */
    if (cmop->cmo_has_collat_definevars && !(shifts && ran))
        cm_fill_reremic_collat_definevars(cmop, pip, tp, p, notional, result == 0, r0);
    else if (swap_ref && !(shifts && ran) && result == 0)
        cm_fill_reremic_collat_wp(cmop, pip, tp, nullptr, p, notional, 1, r0);
    return result;
}
