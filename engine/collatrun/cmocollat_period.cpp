/*
** Services of the collateral drivers around one period of a pool: the
** clean-up of a calculator-block period, one period of a CASH pool, the
** period map from pool to collateral periods with its two caches, the
** hand-over to the host's pool callback and the shift of pool flows onto
** deal periods.
**
** The map's caches (nominal pool pay dates and determination dates, one
** entry per collateral period) are made for the run by
** cm_setup_pool_shift_caches and belong to the deal that made them; an
** index beyond them is computed each time, never stored.
*/
#include <algorithm>
#include <cstdio>

#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/collat/cmocollat_proj_hooks.h"
#include "engine/clock/cmoclock.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocdx.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmodeclare.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/qelm_types.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp_defvar.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

using MbVect = double *MB::*;

constexpr int kPseudoCategory = 13;

/* Every per-period output vector of a block besides the optional ones. */
constexpr MbVect kPeriodVects[] = {
    &MB::mb_vcoupon,          &MB::mb_vraw_coupon,        &MB::mb_vserv_fee,        &MB::mb_vmargin,
    &MB::mb_vindex,           &MB::mb_vbalance,           &MB::mb_vnotional,        &MB::mb_vprincipal,
    &MB::mb_vinterest,        &MB::mb_vcashflow,          &MB::mb_vschedprincipal,  &MB::mb_vballoonext,
    &MB::mb_voptimalinterest, &MB::mb_voptimalinterest_um, &MB::mb_vaccrual,        &MB::mb_vlossinterest,
    &MB::mb_vforb_liq_a,      &MB::mb_vforb_liq_b,        &MB::mb_vlossprincipal,   &MB::mb_vrecovprincipal,
    &MB::mb_vprepaypenalty,   &MB::mb_vprepaypenalty_points, &MB::mb_vperf_balance, &MB::mb_vpending_recov,
    &MB::mb_vdeferint,        &MB::mb_vdeferint_bal,      &MB::mb_vdraws,           &MB::mb_vundrawn,
    &MB::mb_vdrawn_defaulted, &MB::mb_vdraw_prin,         &MB::mb_vdraw_amt,        &MB::mb_vservfeeamt,
    &MB::mb_vdefaultamt,      &MB::mb_vaccrued_unpaid,    &MB::mb_vforb_claims,     &MB::mb_vgross_coupon,
    &MB::mb_vmargin_serv,     &MB::mb_vpikbal,            &MB::mb_vpikbal_def,      &MB::mb_vpikpmt,
    &MB::mb_vpikamt,          &MB::mb_vunrealized_writedownaccum, &MB::mb_vimplied_writedown, &MB::mb_vnsint,
    &MB::mb_vdays_accrued};

/* The shift's two families: flows are summed into the collateral period
** that receives a payment, levels carried up to the next payment. Days
** accrued are summed too: the calculator's (mb_vaccrual) and those a child
** tranche or the host's override gives (mb_vdays_accrued). */
constexpr MbVect kSumAlways[] = {&MB::mb_vprincipal,       &MB::mb_vinterest,          &MB::mb_vcashflow,
                                 &MB::mb_vschedprincipal,  &MB::mb_voptimalinterest,   &MB::mb_voptimalinterest_um,
                                 &MB::mb_vaccrual,         &MB::mb_vdays_accrued,      &MB::mb_vservfeeamt,
                                 &MB::mb_vpikpmt,          &MB::mb_vpikamt};
constexpr MbVect kFillAlways[] = {&MB::mb_vbalance,    &MB::mb_vnotional, &MB::mb_vcoupon,       &MB::mb_vraw_coupon,
                                  &MB::mb_vgross_coupon, &MB::mb_vserv_fee, &MB::mb_vindex,      &MB::mb_vmargin,
                                  &MB::mb_vmargin_serv,  &MB::mb_vpikbal,   &MB::mb_vpikbal_def};
constexpr MbVect kSumPenalties[] = {&MB::mb_vprepaypenalty, &MB::mb_vprepaypenalty_points};
constexpr MbVect kSumLosses[] = {&MB::mb_vlossprincipal, &MB::mb_vrecovprincipal, &MB::mb_vlossinterest,
                                 &MB::mb_vforb_liq_a,    &MB::mb_vforb_liq_b,     &MB::mb_vdraws,
                                 &MB::mb_vdefaultamt,    &MB::mb_vdeferint,       &MB::mb_vdraw_prin,
                                 &MB::mb_vdraw_amt,      &MB::mb_vdrawn_defaulted, &MB::mb_vimplied_writedown};
constexpr MbVect kFillLosses[] = {&MB::mb_vpending_recov, &MB::mb_vdeferint_bal, &MB::mb_vperf_balance,
                                  &MB::mb_vaccrued_unpaid, &MB::mb_vundrawn, &MB::mb_vforb_claims,
                                  &MB::mb_vunrealized_writedownaccum};
/* The ninth optional vector is a level; the other nine are flows. */
constexpr int kAddlLevel = 8;

const char *dealname(const CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

CMO *top_deal(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

/* ---- The period map's caches ---- */

bool owns_caches(const CMO *cmop)
{
    return cmop->cmo_pool_shift_cache_owner == cmop && cmop->cmo_coll_paydate_to_determdate_cache;
}

/* Pool period p falls nominally on the as-of date of the pool data (the
** collateral pay date of period 0) plus p months. */
int64_t pool_asof_date(const CMO *cmop)
{
    return cmop->cmo_latest_coll_paydate;
}

void free_caches(CMO *cmop)
{
    if (cmop->cmo_pool_shift_cache_owner == cmop)
        for (int64_t **vpp : {&cmop->cmo_pool_paydate_cache, &cmop->cmo_coll_paydate_to_determdate_cache})
            norvasys_free(*vpp, 0, &cmop->cmo_sys, nullptr);
    cmop->cmo_pool_paydate_cache = cmop->cmo_coll_paydate_to_determdate_cache = nullptr;
    cmop->cmo_pool_shift_cache_n = 0;
    cmop->cmo_pool_shift_cache_owner = nullptr;
}

/* ---- The shift ---- */

/* Entries of a block's vectors: the top deal's size for a block made
** on demand, else the block's own. */
int block_len(CMO *cmop, const MB *mbp)
{
    const int own = mbp->mb_nper + 21;
    const int top = top_deal(cmop)->cmo_max_cf_vectsize + 21;
    return own > top ? own : top;
}

double *vect_of(CMO *cmop, MB *T, MbVect v)
{
    if (!(T->*v)) {
        const int n = block_len(cmop, T);
        T->*v = (double *)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
        /* An extra vector made here (the balloon-classed principal, the
        ** gross coupon, the servicing margin) is the block's own: released,
        ** grown and copied with it. */
        cm_mb_own_extra_vect(T, v);
    }
    return T->*v;
}

struct ShiftRange {
    int p, c, cp, lo, hi, mode, keep;
};

void shift_sum(double *src, double *dst, const ShiftRange &r)
{
    const double v = src[r.p];
    for (int k = r.lo; k <= r.hi; k++)
        if (k != r.cp || (r.p < 2 && r.keep == 0)) dst[k] = 0.0;
    dst[r.c] = r.cp == r.c ? dst[r.c] + v : v;
}

void shift_fill(double *src, double *dst, const ShiftRange &r)
{
    const double v = src[r.p];
    for (int k = r.lo; k <= r.hi; k++) {
        dst[k] = r.p == 1 && k < r.c ? src[0] : v;
        if (r.p == 1 && k == 1) dst[0] = src[0];
    }
}

void shift_one(CMO *cmop, MB *S, MB *T, MbVect v, bool sum, const ShiftRange &r)
{
    if (!(S->*v)) return;
    double *dst = vect_of(cmop, T, v);
    if (sum) {
        if (r.mode == 0) shift_sum(S->*v, dst, r);
    } else {
        shift_fill(S->*v, dst, r);
    }
}

/* What the host's pool callback sees of the pool: the block's notional;
** its writedown vectors for a pool that keeps writedowns (and a pseudo
** pool); for a CDS or TRS pool (and a pseudo pool) the notional
** amortisation the swap step writes beside the block's balance and the
** unrealised writedowns; and the calling thread's loan cash-flow
** families, the six without the per-pool scenario slots. */
void expose_pool(CMO *cmop, const POOL_INFO *pip, MB *mbp, QELM_POOL_CF_EXPOSURE *ep)
{
    *ep = QELM_POOL_CF_EXPOSURE{};
    const bool pseudo = pip->pi_category == kPseudoCategory;
    const bool writedowns = pseudo || (pip->pi_servp && (pip->pi_servp->cmpiserv_flags & PISERV_WRITEDOWN));
    ep->pce_vnotional = mbp->mb_vnotional;
    if (writedowns) {
        ep->pce_vimplied_writedown = mbp->mb_vimplied_writedown;
        ep->pce_vunrealized_writedown = mbp->mb_vunrealized_writedownaccum;
    }
    if (pseudo || pip->pi_agency == 91 || pip->pi_agency == 93) {
        ep->pce_vcds_notional_amort = mbp->mb_vextra4;
        ep->pce_vunrealized_writedown = mbp->mb_vunrealized_writedownaccum;
    }
    CMOENV *envp = cm_thread_get_cmoenvp(cmop);
    if (!envp) return;
    if (envp->cmoenv_vloancf8[0])
        for (int i = 0; i < 8; i++) ep->pce_loancf8[i] = envp->cmoenv_vloancf8[i];
    if (envp->cmoenv_vloancf9[0])
        for (int i = 0; i < 9; i++) ep->pce_loancf9[i] = envp->cmoenv_vloancf9[i];
    ep->pce_loancf6[0] = envp->cmoenv_vloancf6[0];
}

} // namespace

int64_t cm_coll_nominal_paydate(CMO *cmop, int p)
{
    const int64_t asof = pool_asof_date(cmop);
    if (p < 0 || !owns_caches(cmop) || !cmop->cmo_pool_paydate_cache || p >= cmop->cmo_pool_shift_cache_n)
        return addmo_yyyymmdd(asof, p);
    int64_t &e = cmop->cmo_pool_paydate_cache[p];
    if (e <= 0) e = addmo_yyyymmdd(asof, p);
    return e;
}

int64_t cm_coll_period_determ_date(CMO *cmop, int k)
{
    if (k < 0 || !owns_caches(cmop) || k >= cmop->cmo_pool_shift_cache_n)
        return cm_coll_paydate_to_determdate_collatper(cmop, cm_coll_nominal_paydate(cmop, k), k);
    int64_t &e = cmop->cmo_coll_paydate_to_determdate_cache[k];
    if (e == 0) e = cm_coll_paydate_to_determdate_collatper(cmop, cm_coll_nominal_paydate(cmop, k), k);
    return e;
}

void cm_cleanup_mb_1per(CMO *cmop, MB *mbp, int p)
{
    /* A period outside the block's vectors would write past them. */
    if (p < 0 || p > mbp->mb_nper + 20) {
        char msg[160];
        snprintf(msg, sizeof msg, "cm_cleanup_mb_1per: period %d outside the calculator block (%d periods)", p,
                 (int)mbp->mb_nper);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return;
    }
    for (MbVect v : kPeriodVects)
        if (mbp->*v) (mbp->*v)[p] = 0.0;
    for (double *v : {mbp->mb_vextra1, mbp->mb_vextra2, mbp->mb_vextra3, mbp->mb_vextra4, mbp->mb_vextra5,
                      mbp->mb_vextra6})
        if (v) v[p] = 0.0;
    for (int i = 0; i < MB_N_ADDLVECTS; i++)
        if (mbp->mb_vaddl[i] && (mbp->mb_addlvect_mask == 1023 || (mbp->mb_addlvect_mask & (1u << i))))
            mbp->mb_vaddl[i][p] = 0.0;
}

int cm_cash_calcflow_one_per(CMO *cmop, POOL_INFO *pip, MB *mbp, int p)
{
    GROUP *gp = cm_coll_groupp(cmop, pip->pi_groupno);
    if (!gp) {
        char msg[240];
        snprintf(msg, sizeof msg, "cm_cash_calcflow_one_per: CASH pool %.100s has no group %d", cm_pip_name(pip),
                 (int)pip->pi_groupno);
        fatal(cmop, msg);
    }
    /* A group that keeps a cash account (the CASH element its collateral
    ** transactions made) releases its cash in the first period alone. */
    const GROUP_CASH *account = gp->group_cash;
    if (account && p != 1) return 2;
    if (pip->pi_curbal == 0.0) return 2;
    /* The release fractions come from the pool's servicing record: a CASH
    ** pool without one has nothing that says how its balance is paid. */
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (!sp) {
        char msg[400];
        snprintf(msg, sizeof msg, "For deal %.200s CASH pool %.40s has no servicing record to release its balance",
                 dealname(cmop), cm_pip_name(pip));
        fatal(cmop, msg);
    }
    cm_cleanup_mb_1per(cmop, mbp, p);
    /* The account's cash earns on its average balance over the collateral
    ** month: the days x balance the transactions carried up to the latest
    ** one, then the balance now from that transaction's date (from the
    ** month's pay day without one) to the pay day of period p. */
    double base = pip->pi_curbal;
    if (account && account->gcash_pip == pip) {
        DAYCOUNT actual{};
        actual.daycount_method = DAYCOUNT_ACTUAL360; /* method 1: actual days */
        const int64_t d0 = cmop->cmo_latest_coll_paydate / 100 * 100 + cmop->cmo_coll_day;
        const int64_t d1 = cm_coll_nominal_paydate(cmop, p) / 100 * 100 + cmop->cmo_coll_day;
        const int64_t start = gp->group_last_transact ? gp->group_last_transact->ctr_date : d0;
        const double accrued =
            cm_daycount(nullptr, &actual, 0, d1, start) * pip->pi_curbal + account->gcash_days_bal;
        const int days = cm_daycount(nullptr, &actual, 0, d1, d0);
        base = days > 0 ? accrued / days : pip->pi_curbal;
    }
    const double rate = sp->piserv_expr_grossrate
                            ? cm_eval_pool_expr_collatper(cmop, pip, nullptr, sp->piserv_expr_grossrate, -1)
                            : pip->pi_coupon;
    const double interest = base * rate / 1200.0;
    if (mbp->mb_voptimalinterest) mbp->mb_voptimalinterest[p] = interest;
    if (mbp->mb_voptimalinterest_um) mbp->mb_voptimalinterest_um[p] = interest;
    const auto *fr = (const PI_CASH_SUBACCT *)sp->cmpiserv_cash_subacct;
    const double fi = fr ? fr->subacct_int_frac : 0.0, fp = fr ? fr->subacct_princ_frac : 1.0;
    mbp->mb_vprincipal[p] = pip->pi_curbal * fp;
    mbp->mb_vinterest[p] = pip->pi_curbal * fi + interest;
    mbp->mb_vbalance[p] = 0.0;
    mbp->mb_vcashflow[p] = mbp->mb_vinterest[p] + mbp->mb_vprincipal[p];
    if (MB_WORK *wp = pip->pi_mb_workp) {
        wp->w_remterm = 1;
        wp->w_bal = 0.0;
        wp->w_start_bal = 0.0;
        wp->w_grossrate = rate;
        wp->w_servrate = 0.0;
    }
    return 0;
}

void cm_setup_pool_shift_caches(CMO *cmop)
{
    cmop->cmo_shift_pool_cfs = cmop->cmo_pool_to_coll_shift;
    free_caches(cmop);
    if (!cmop->cmo_shift_pool_cfs) return;
    const int n = cmop->cmo_max_cf_vectsize + 21;
    const int64_t bytes = (int64_t)n * (int64_t)sizeof(int64_t);
    cmop->cmo_pool_shift_cache_owner = cmop;
    cmop->cmo_pool_paydate_cache = (int64_t *)norvasys_sizemalloc_exact(bytes, &cmop->cmo_sys, nullptr);
    cmop->cmo_coll_paydate_to_determdate_cache = (int64_t *)norvasys_sizemalloc_exact(bytes, &cmop->cmo_sys, nullptr);
    cmop->cmo_pool_shift_cache_n = n;
}

int cm_pool_per_to_coll_per(CMO *cmop, POOL_INFO *pip, int p, const int64_t *paydates, int npaydates)
{
    if (pip->pi_category == kPseudoCategory || !cmop->cmo_shift_pool_cfs) return p;
    if (pip->pi_category == PI_CATEGORY_CASH && pip->pi_loanattrp &&
        (pip->pi_loanattrp->loanattr_tba == 1 || pip->pi_loanattrp->loanattr_tba == 2))
        return p;
    if (!owns_caches(cmop))
        fatal(cmop, "cm_pool_per_to_coll_per: the determination-date cache of a POOL_TO_COLL_SHIFT deal is missing");
    int64_t pd;
    if (!paydates) {
        pd = cm_coll_paydate_to_bd_adj_pool_paydate(cmop, pip, cm_coll_nominal_paydate(cmop, p));
        if (pd == 0) return p;
    } else if (p < 0) {
        pd = addmo_yyyymmdd(paydates[0], p);
    } else if (p > npaydates) {
        pd = addmo_yyyymmdd(paydates[npaydates], p - npaydates);
    } else {
        pd = paydates[p];
        if (pd == 0) {
            char msg[600];
            snprintf(msg, sizeof msg,
                     "For deal %.200s with POOL_TO_COLL_SHIFT vector QELMOVRDCF_VPAYDATES is not filled properly for "
                     "asset %s,%s period %d in USER_OVERRIDE_ASSET_CF_FCN",
                     dealname(cmop), pip->pi_pnum, pip->pi_type, p);
            fatal(cmop, msg);
        }
    }
    const int64_t d1 = cm_coll_period_determ_date(cmop, p);
    const int64_t d0 = cm_coll_period_determ_date(cmop, p - 1);
    int r = pd > d1 ? p + 1 : pd > d0 ? p : p - 1;
    /* A payment after the termination date is not received in the
    ** termination period. */
    int term_per = 0;
    int64_t term_date = 0;
    if (cmop->cmo_early_term_collatper >= 1) {
        term_per = cmop->cmo_early_term_collatper;
        term_date = cmop->cmo_early_term_date;
    } else if (cmop->cmo_terminate_collatper != 0 && cmop->cmo_terminate_date != 0) {
        term_per = cmop->cmo_terminate_collatper;
        term_date = cmop->cmo_terminate_date;
    }
    if (term_per != 0 && r == term_per && pd > term_date) r++;
    return r;
}

void cm_provide_pool_cashflows(CMO *cmop, POOL_INFO *pip, MB *mbp, int n, int lo, int hi, int direct)
{
    /* Nothing to hand over without a pool callback. */
    if (!cmop->cmo_pool_cf_fcn) return;
    const int16_t count = mbp->mb_last_per;
    if (direct) {
        /* The pool's hand-over record keeps the highest period handed
        ** over and, when it holds balances, those of the periods given. */
        if (CMO_PI_POOLCF *pp = pip->pi_internalp ? pip->pi_internalp->piinternal_poolcfp : nullptr) {
            pp->poolcf_n = std::max(pp->poolcf_n, hi);
            if (pp->poolcf_vbalance) {
                const int last = std::min({hi, pp->poolcf_nvals - 1, (int)mbp->mb_nper + 20});
                for (int t = std::max(lo, 0); t <= last; t++) pp->poolcf_vbalance[t] = mbp->mb_vbalance[t];
                pp->poolcf_nfilled = std::max(pp->poolcf_nfilled, hi);
            }
        }
        mbp->mb_last_per = (int16_t)hi;
        /* Period 0 alone: one call, while the count stands at hi. */
        if (lo == 0) hi = 0;
    }
    auto fcn = (CMO_POOL_CF_FCN)cmop->cmo_pool_cf_fcn;
    void *handle = top_deal(cmop)->cmo_assoc_qelmp;
    auto *qelmp = static_cast<QELM *>(handle);
    if (qelmp) expose_pool(cmop, pip, mbp, &qelmp->qelm_pool_cf_exposure);
    CmoCallbackFrame frame(cmop);
    for (int per = lo; per <= hi; per++) {
        fcn(handle, mbp, n, pip, per);
        if (cm_cmoerrp(cmop)->cmoerr_errflag == CMOERR_FLAG_USER_RAISED) break;
    }
    /* The view lasts as long as the callback: the vectors are the block's
    ** and the thread's, reused by the next pool. */
    if (qelmp) qelmp->qelm_pool_cf_exposure = QELM_POOL_CF_EXPOSURE{};
    mbp->mb_last_per = count;
    frame.done();
}

int cm_shift_poolmb_cf(CMO *cmop, POOL_INFO *pip, MB *srcp, MB *dstp, int p, int mode, int keep,
                       const int64_t *paydates, int npaydates)
{
    int c = cm_pool_per_to_coll_per(cmop, pip, p, paydates, npaydates);
    int cn = cm_pool_per_to_coll_per(cmop, pip, p + 1, paydates, npaydates);
    int cp = cm_pool_per_to_coll_per(cmop, pip, p - 1, paydates, npaydates);
    if (c < 1 && p > 0) c = 1;
    if (cn < 1 && p >= 0) cn = 1;
    if (cp < 1 && p > 1) cp = 1;
    int e = cn - 1;
    bool opening = false;
    int lo;
    if (!cmop->cmo_pmt_to_pmt_prepay_fcn) {
        if (p == 1) {
            lo = 1;
            if (e == 0) {
                e = 1;
                opening = true;
            }
        } else {
            lo = c;
        }
    } else {
        lo = c;
        if (c < e) e = c;
    }
    const int hi = mode == 0 ? e : (lo < c ? c : lo);

    /* Both blocks' vectors must hold the periods written and read. */
    const int tlen = block_len(cmop, dstp);
    if (p < 0 || p > srcp->mb_nper + 20 || c < 0 || c >= tlen || hi >= tlen || lo < 0) {
        char msg[240];
        snprintf(msg, sizeof msg,
                 "cm_shift_poolmb_cf: pool period %d (collateral periods %d .. %d) outside the calculator blocks", p,
                 lo < c ? lo : c, hi > c ? hi : c);
        fatal(cmop, msg);
    }
    const ShiftRange r{p, c, cp, lo, hi, mode, keep};
    for (MbVect v : kSumAlways) shift_one(cmop, srcp, dstp, v, true, r);
    if (pip->pi_balloon != 0) shift_one(cmop, srcp, dstp, &MB::mb_vballoonext, true, r);
    for (MbVect v : kFillAlways) shift_one(cmop, srcp, dstp, v, false, r);
    if (cmop->cmo_calc_prepay_penalties || cmop->cmo_deal_has_prepay_penalties)
        for (MbVect v : kSumPenalties) shift_one(cmop, srcp, dstp, v, true, r);
    if (cmop->cmo_has_loss_model) {
        for (MbVect v : kSumLosses) shift_one(cmop, srcp, dstp, v, true, r);
        for (MbVect v : kFillLosses) shift_one(cmop, srcp, dstp, v, false, r);
        for (int i = 0; i < MB_N_ADDLVECTS; i++) {
            if (!srcp->mb_vaddl[i]) continue;
            if (!dstp->mb_vaddl[i])
                dstp->mb_vaddl[i] = (double *)norvasys_sizemalloc_exact((int64_t)tlen * (int64_t)sizeof(double),
                                                                        &cmop->cmo_sys, nullptr);
            if (i == kAddlLevel)
                shift_fill(srcp->mb_vaddl[i], dstp->mb_vaddl[i], r);
            else if (mode == 0)
                shift_sum(srcp->mb_vaddl[i], dstp->mb_vaddl[i], r);
        }
    }
    /* The period's defaults go with its flows: a second payment into one
    ** collateral period adds its own. */
    if ((mode == 0 || e + 1 <= hi) && srcp->mb_workp && dstp->mb_workp) {
        if (p > 1 && cp == c)
            dstp->mb_workp->w_def_amt += srcp->mb_workp->w_def_amt;
        else
            dstp->mb_workp->w_def_amt = srcp->mb_workp->w_def_amt;
    }
    /* Collateral define variables are filled per collateral period from
    ** the shifted block, each period seeing the loan as it stood then. */
    if (cmop->cmo_has_collat_definevars && !opening && (mode == 0 || e + 1 <= hi)) {
        const int from = mode == 0 ? lo : e + 1;
        CmoKeep<int32_t> collatper(cmop->cmo_collatper), curper(cmop->cmo_curper);
        CmoKeep<int64_t> curdate(cmop->cmo_curdate);
        for (int k = from; k <= hi; k++) {
            cmop->cmo_collatper = k;
            cmop->cmo_curper = cmop->cmo_first_curper - 1 + k;
            int64_t d = addmo_yyyymmdd(cmop->cmo_latest_coll_paydate, k);
            if (!cm_clock_is_simple(cmop)) d = d / 100 * 100 + cm_get_deal_paydd(cmop, cmop->cmo_curper);
            cmop->cmo_curdate = d;
            cm_shift_mb_definevars(cmop, srcp, dstp, k, c);
            cm_accum_collat_definevars_1per_shifted(cmop, k == c, k, pip, dstp);
        }
    }
    return c != cn;
}

int cm_contribute_pool_cf(void *handle, POOL_INFO *pip, int n, int month, double *prin, double *intr, double *cf,
                          double *bal)
{
    (void)n;
    (void)month;
    if (!handle) return 0;
    CMO *cmop = ((QELM *)handle)->qelm_cmop;
    if (!cmop) return 0;
    MB *mbp = cm_thread_get_pool_mbp(cmop);
    /* The record the pool's CCFNO assumption names, the first without one. */
    int k = 0;
    if (cmop->cmo_stdvar_vars && cmop->cmo_stdvar_vars[STDVAR_CCFNO] > 0)
        k = (int)cm_eval_stdvar(cmop, cmop->cmo_stdvar_vars[STDVAR_CCFNO], cmop->cmo_collatper, pip);
    const SCEN_CF_SCHED *rp = nullptr;
    for (rp = pip->pi_servp ? pip->pi_servp->cmpiserv_scen_cf_list : nullptr; rp; rp = rp->scf_next)
        if (rp->scf_index == k) break;
    if (!rp) {
        char msg[300];
        snprintf(msg, sizeof msg, "For deal %.200s uses contributed CF - incorrect setting of STANDARDVAR_CCFNO assumption",
                 dealname(cmop));
        fatal(cmop, msg);
    }
    const int last = rp->scf_n;
    /* The record's periods are copied into the pool's block: never more
    ** than its vectors hold. */
    if (!mbp || last < 0 || last > mbp->mb_nper + 20) {
        char msg[400];
        snprintf(msg, sizeof msg,
                 "For deal %.200s contributed cash flow %d of pool %.40s has %d periods, more than the %d the calculator "
                 "block holds",
                 dealname(cmop), k, cm_pip_name(pip), last, mbp ? mbp->mb_nper + 20 : 0);
        fatal(cmop, msg);
    }
    const double *rb = rp->scf_vects[0], *ri = rp->scf_vects[1], *rpr = rp->scf_vects[2];
    for (int t = 0; t <= last; t++) {
        cm_cleanup_mb_1per(cmop, mbp, t);
        bal[t] = rb ? rb[t] : 0.0;
        intr[t] = ri ? ri[t] : 0.0;
        prin[t] = rpr ? rpr[t] : 0.0;
        cf[t] = prin[t] + intr[t];
        if (mbp->mb_vperf_balance) mbp->mb_vperf_balance[t] = bal[t];
        /* The fall in balance not paid as principal is loss. */
        if (t > 0 && mbp->mb_vlossprincipal) mbp->mb_vlossprincipal[t] = bal[t - 1] - bal[t] - prin[t];
    }
    mbp->mb_last_per = (int16_t)last;
    return last;
}

/* The deal-information reader installs it through engine/collat/cmocollat_proj_hooks.h. */
[[maybe_unused]] static const bool g_contribute_pool_cf_registered =
    (cm_collat_set_contribute_pool_cf_fcn((void *)&cm_contribute_pool_cf), true);
