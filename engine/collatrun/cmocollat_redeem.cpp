/*
** Collateral redemption: the money one pool brings when the deal's
** collateral is sold in a period (the termination period of a collateral
** run, or a redemption executed by the payment engine), and its booking
** into the pool's calculator block.
**
** The proceeds are the performing balance at the redemption price, plus
** the defaulted balance priced the same way but never above the pending
** recoveries (and never below a student loan's guaranteed floor). The
** compute call keeps them on the block (mb_redeem_amount) for the apply
** call of the same redemption.
**
** Under forbearance as a loss (the loan's own, or the run's forbearance
** adjustment) the defaulted part is priced with the pool's accumulated
** forbearance on top, still within the pending recoveries.
**
** A PIK balance is not sold with the loan: for a PIK or pseudo pool it
** comes off the performing part (a child-backed pool's whole PIK balance)
** or off the part it belongs to (the defaulted PIK balance off the
** defaulted part), and a child-backed pool's unrealised writedowns come
** off the performing part as well.
**
** Accrued interest to the redemption date: where pools pay on the
** collateral pay dates it is what the work record has accrued; otherwise
** a private copy of the pool's calculator runs through the accrual period
** that holds the date, on a scratch block, with the deal's termination and
** shifted blocks set aside, and the period's interest is taken by the
** share of its days accrued.
*/
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/collatrun/cmocollat_run.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/calcbridge/cmopi_to_mbs_arm.h"
#include "engine/collatrun/cmocpy.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/calc/cmbs.h"
#include "engine/clock/cmoclock.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmodomain.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/loanstep/cmombs_swap.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/symbols/cmosymbl.h"
#include "sys/compdate.h"

namespace {

constexpr int kPseudoCategory = 13;
constexpr int kAgencyCds = 91;
constexpr int kAgencyTrs = 93;
/* The block's extra vector that keeps a credit-default pool's notional
** amortisation. */
constexpr int kCdsNotionalAmort = 3;

double at(const double *v, int k) { return v ? v[k] : 0.0; }

/* The deal's number of standardized variable type, 0 when it has none. */
int stdvar_no(const CMO *cmop, int type)
{
    return cmop->cmo_stdvar_vars ? cmop->cmo_stdvar_vars[type] : 0;
}

/* The pool's guaranteed fraction of a student loan, net of the servicer's
** rejection rate; 0 without a guarantee. */
double stl_floor(CMO *cmop, POOL_INFO *pip, int per)
{
    const CMO_PISERV_INFO *svp = pip->pi_servp;
    const PI_STL *stl = svp ? (const PI_STL *)svp->cmpiserv_stlp : nullptr;
    if (!stl || !stl->pistl_guar) return 0.0;
    double r = 0.0;
    if (const int no = stdvar_no(cmop, STDVAR_STL_SERVREJ_RATE); no > 0)
        r = std::clamp(cm_eval_stdvar(cmop, no, per, pip) / 100.0, 0.0, 1.0);
    return stl->pistl_guar_pct1 / 100.0 * (1.0 - r);
}

/* The forbearance the pool has accumulated at k: the block's forborne
** balance (forborne amounts of performing and of liquidated loans), or,
** without a block, the work record's two amounts. */
double accumulated_forbearance(const MB *mbp, const MB_WORK *wp, int k)
{
    if (mbp) return at(mbp->mb_vaddl[8], k);
    return wp ? wp->w_forb_bal + wp->w_forb_liq : 0.0;
}

double compute(CMO *cmop, POOL_INFO *pip, MB *mbp, const double *balv, int per, int prev_bal, REDEEM_STATE *sp,
               double price)
{
    const bool losses = cmop->cmo_has_loss_model != 0;
    const MB_WORK *wp = (const MB_WORK *)sp->rs_workp;
    double b;
    int k = 0;
    if (balv) {
        k = prev_bal && per > 0 ? per - 1 : per;
        b = balv[k];
    } else {
        if (!wp) return 0.0;
        /* The work record's total: performing plus defaulted balance. */
        b = wp->w_bal + wp->w_def_pipeline;
    }

    const double floor = stl_floor(cmop, pip, per);
    if (floor > price) price = floor;

    double perf = b, pending = 0.0;
    if (losses) {
        if (mbp) {
            perf = mbp->mb_vperf_balance ? mbp->mb_vperf_balance[k] : b;
            pending = at(mbp->mb_vpending_recov, k);
        } else if (wp) {
            perf = wp->w_bal;
            pending = wp->w_pending_recov;
        }
    }
    double def = b - perf;

    const CMO_PISERV_INFO *svp = pip->pi_servp;
    const bool pseudo = pip->pi_category == kPseudoCategory;
    /* A pool backed by a child tranche that runs for it (not on its saved
    ** schedules) carries the tranche's PIK and writedown balances. */
    const bool child = cm_pip_has_real_child(pip);
    if ((svp && (svp->cmpiserv_flags & PISERV_PIK)) || pseudo) {
        /* The balance paid in kind is not sold: the child's whole PIK
        ** balance comes off the performing part; an own loan's comes off
        ** the part it belongs to. */
        if (child) {
            perf -= mbp ? at(mbp->mb_vpikbal, k) : (wp ? wp->w_pik_bal + wp->w_pik_bal_def : 0.0);
        } else if (mbp) {
            const double q = at(mbp->mb_vpikbal_def, per);
            perf -= at(mbp->mb_vpikbal, k) - q;
            def -= q;
        } else if (wp) {
            perf -= wp->w_pik_bal;
            def -= wp->w_pik_bal_def;
        }
    }
    if (((svp && (svp->cmpiserv_flags & PISERV_WRITEDOWN)) || pseudo) && child)
        perf -= mbp ? at(mbp->mb_vunrealized_writedownaccum, k) : (wp ? wp->w_wd_accum : 0.0);
    if (sp->rs_io_only) def = 0.0;

    const double perf_pos = std::max(0.0, perf), def_pos = std::max(0.0, def);
    double x = def_pos * price;
    /* Forbearance by the run's adjustment, or by the loan's own two settings. */
    const CFASSUM *cfap = losses ? cm_loan_cfassum_in_force(cmop) : nullptr;
    const bool forborne = (cfap && cfap->cfa_v_cfadj[QELMCFADJ_ADDL_FORB].cfadj_nfrac >= 1) ||
                          (svp && svp->cmpiserv_forbear_as_loss > 0.0 && svp->cmpiserv_forbear_as_nonpbal > 0.0);
    const int forb_mode =
        svp && svp->cmpiserv_forbear_method ? svp->cmpiserv_forbear_method : cmop->cmo_forbearance_mask;
    if (losses && price > 0.0 && forborne && forb_mode == 1) x += price * accumulated_forbearance(mbp, wp, k);
    /* The money for the defaulted balance never exceeds what is still to
    ** be recovered, and never falls below the guaranteed floor. */
    const double y = std::min(std::max(0.0, x), pending);
    const double z = std::max(def_pos * floor, y);
    const double a = perf_pos * price + z;
    sp->rs_defbal_redeemed = def_pos;
    sp->rs_defbal_proceeds = z;
    if (mbp) mbp->mb_redeem_amount = a;
    return a;
}

double apply(CMO *cmop, POOL_INFO *pip, MB *mbp, double *balv, int per, int prev_bal, REDEEM_STATE *sp)
{
    if (!mbp || !balv)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_redeem_collat: redemption booked without its block", "", "");
    const bool losses = cmop->cmo_has_loss_model != 0;
    const double a = mbp->mb_redeem_amount;
    const CMO_PISERV_INFO *svp = pip->pi_servp;
    if ((pip->pi_agency == kAgencyCds || pip->pi_agency == kAgencyTrs) &&
        (!svp || !svp->cmpiserv_ref_id || !*svp->cmpiserv_ref_id)) {
        /* A swap without a reference name pays no principal: the proceeds
        ** amortise its notional, which ends at 0. */
        mbp->mb_redeem_amount = 0.0;
        cm_update_cds_notional_amort(cmop, mbp, per, a + at(mbp->mb_vextra4, per), 0.0);
    } else if (prev_bal) {
        /* Redeemed at the previous balance: the period's principal is the
        ** proceeds, and its cash flow moves by the difference only. */
        const double d = a - mbp->mb_vprincipal[per];
        mbp->mb_vprincipal[per] = a;
        mbp->mb_vcashflow[per] += d;
        if (mbp->mb_vschedprincipal) mbp->mb_vschedprincipal[per] = 0.0;
        if (losses) {
            if (mbp->mb_vlossprincipal) mbp->mb_vlossprincipal[per] = sp->rs_defbal_redeemed;
            if (mbp->mb_vrecovprincipal) mbp->mb_vrecovprincipal[per] = sp->rs_defbal_proceeds;
        }
    } else {
        mbp->mb_vprincipal[per] += a;
        mbp->mb_vcashflow[per] += a;
        if (losses) {
            if (mbp->mb_vlossprincipal) mbp->mb_vlossprincipal[per] += sp->rs_defbal_redeemed;
            if (mbp->mb_vrecovprincipal) mbp->mb_vrecovprincipal[per] += sp->rs_defbal_proceeds;
        }
    }
    balv[per] = 0.0;
    if (mbp->mb_vperf_balance) mbp->mb_vperf_balance[per] = 0.0;
    if (losses && (cmop->cmo_redeem_with_accruedint || (svp && (svp->cmpiserv_flags & PISERV_REDEEM_WITH_ACCRUEDINT)))) {
        const double i = cm_compute_redeem_with_accruedint(cmop, pip, per, cmop->cmo_terminate_date);
        mbp->mb_vinterest[per] += i;
        mbp->mb_vcashflow[per] += i;
        if (mbp->mb_vaccrued_unpaid) mbp->mb_vaccrued_unpaid[per] = 0.0;
    }
    if (cmop->cmo_optredeem_per == 0) cmop->cmo_optredeem_per = cmop->cmo_first_curper - 1 + per;
    return a;
}

/* The block the pool ran in: the thread's, the deal's or its top deal's. */
MB *pool_block(CMO *cmop)
{
    MB *mbp = cm_thread_get_pool_mbp(cmop);
    if (!mbp && cmop->cmo_where_is_matriarch) mbp = cmop->cmo_where_is_matriarch->cmo_pool_mbp;
    return mbp;
}

/* The pool's calculator work record: its own in a payment-to-payment run,
** else the one of the block the pool ran in; null without one. */
const MB_WORK *pool_work_record(CMO *cmop, const POOL_INFO *pip)
{
    if (cmop->cmo_pmt_to_pmt_prepay_fcn) return pip->pi_mb_workp;
    const MB *mbp = pool_block(cmop);
    return mbp ? mbp->mb_workp : nullptr;
}

/* The pool's pay date of collateral period n: the business-day adjusted
** pool pay date in the month of the period's determination date. */
int64_t pool_paydate(CMO *cmop, POOL_INFO *pip, int n)
{
    return cm_coll_paydate_to_bd_adj_pool_paydate(cmop, pip, cm_coll_period_determ_date(cmop, n));
}

/* The shifted-pool blocks a side run must not see: the deal's own pointer
** and the one it would take its block from (the top deal's, or on a pool
** worker the thread's, so that a worker writes nothing shared). They are
** cleared for the run and put back however it ends; a block the run made
** in their place is freed. */
class ShiftedBlocksAside {
public:
    explicit ShiftedBlocksAside(CMO *cmop) : cmop_(cmop), own_(cmop->cmo_shifted_pool_mbp)
    {
        CMOTH_ENV *envp = cm_thread_on(cmop) ? cm_thread_get_cmoth_envp(cmop) : nullptr;
        CMO *topp = cmop->cmo_where_is_matriarch;
        if (envp)
            source_ = &envp->cmoth_env_shifted_pool_mbp;
        else if (topp && topp != cmop)
            source_ = &topp->cmo_shifted_pool_mbp;
        if (source_) saved_source_ = *source_;
        cmop->cmo_shifted_pool_mbp = nullptr;
        if (source_) *source_ = nullptr;
    }
    ~ShiftedBlocksAside()
    {
        MB *made = cmop_->cmo_shifted_pool_mbp;
        MB *made_source = source_ ? *source_ : nullptr;
        if (made) cmo_mb_free(cmop_, made, 0);
        if (made_source && made_source != made) cmo_mb_free(cmop_, made_source, 0);
        cmop_->cmo_shifted_pool_mbp = own_;
        if (source_) *source_ = saved_source_;
    }
    ShiftedBlocksAside(const ShiftedBlocksAside &) = delete;
    ShiftedBlocksAside &operator=(const ShiftedBlocksAside &) = delete;

private:
    CMO *cmop_;
    MB *own_;
    MB **source_ = nullptr;
    MB *saved_source_ = nullptr;
};

/* A scratch calculator block, freed however the run ends. Its copy of the
** pool's block (cm_cpymalloc_mbp) holds vectors of its own throughout, so
** that the side run writes nothing of the pool's. */
struct ScratchBlock {
    CMO *cmop;
    MB *mbp = nullptr;
    ~ScratchBlock()
    {
        if (mbp) cmo_mb_free(cmop, mbp, 0);
    }
};

/* Interest of pool period k + 1 from its interest and the accrued unpaid
** interest a: the period's interest with what stays accrued at its end,
** else the growth of the accrual, else nothing. */
double period_interest(const MB *mbp, int k)
{
    const double i = at(mbp->mb_vinterest, k + 1), a = at(mbp->mb_vaccrued_unpaid, k + 1);
    if (i > 0.0) return i + a;
    if (a > 0.0) return a - at(mbp->mb_vaccrued_unpaid, k);
    return 0.0;
}

/* Interest of pool period k + 1 beyond what was accrued at its start. */
double later_period_interest(const MB *mbp, int k)
{
    const double i = at(mbp->mb_vinterest, k + 1), a = at(mbp->mb_vaccrued_unpaid, k + 1),
                 a_start = at(mbp->mb_vaccrued_unpaid, k);
    if (i > 0.0) return i - a_start;
    if (a > 0.0) return a - a_start;
    return 0.0;
}

/* The interest accrued from the start of the pool's accrual period that
** holds the date up to the date, for a pool whose pay dates differ from
** the collateral pay dates: a private copy of the pool's calculator is run
** through the period (two periods when the accrual period starts after
** the period's determination date) without touching the deal, and the
** period's interest is taken in proportion of the days accrued. */
double accrued_between_pay_dates(CMO *cmop, POOL_INFO *pip, int per, int64_t date, const MB_WORK *wp)
{
    int64_t s = pool_paydate(cmop, pip, per), e = pool_paydate(cmop, pip, per + 1);
    if (s > date) {
        e = s;
        s = pool_paydate(cmop, pip, per > 0 ? per - 1 : 0);
    } else if (date >= e) {
        s = e;
        e = pool_paydate(cmop, pip, per + 2);
    }
    const CMO_PISERV_INFO *svp = pip->pi_servp;
    const DAYCOUNT *dcp = svp ? svp->cmpiserv_daycountp : nullptr;
    const int days = cm_daycount(dcp, nullptr, per, date, s);
    const bool two = s > cm_coll_period_determ_date(cmop, per);

    /* The side run sees no termination, hands nothing to the groups and
    ** leaves the deal's clock where it was. */
    CmoKeep<int64_t> keep_term_date(cmop->cmo_terminate_date);
    CmoKeep<int32_t> keep_term_per(cmop->cmo_terminate_collatper);
    CmoKeep<int32_t> keep_early_per(cmop->cmo_early_term_collatper);
    CmoKeep<int64_t> keep_early_date(cmop->cmo_early_term_date);
    CmoKeep<unsigned char> keep_side(cmop->cmo_side_calc);
    CmoKeep<int32_t> keep_curper(cmop->cmo_curper);
    CmoKeep<int64_t> keep_curdate(cmop->cmo_curdate);
    CmoKeep<int32_t> keep_collat_per(cmop->cmo_collat_per);
    ShiftedBlocksAside shifted(cmop);
    cmop->cmo_terminate_date = 0;
    cmop->cmo_terminate_collatper = 0;
    cmop->cmo_early_term_collatper = 0;
    cmop->cmo_early_term_date = 0;

    ScratchBlock scratch{cmop, nullptr};
    scratch.mbp = cmo_temp_mb_alloc(cmop);
    MB *b = scratch.mbp;
    const MB *srcp = pool_block(cmop);
    if (srcp) cm_cpymalloc_mbp(cmop, b, srcp);
    if (!srcp || srcp->mb_workp != wp) b->mb_workp = cmo_cpymalloc_mbworkp(cmop, b->mb_workp, wp, 1);
    cm_pi_to_mbs(cmop, pip, b);
    if (pip->pi_armp) cmo_pi_to_mbs_arm(cmop, pip, b, 1, 0);
    b->mb_restart = 0; /* continue from the copied work record */
    cmop->cmo_side_calc = 1;
    MB_WORK *bw = b->mb_workp;
    if (per > 0 && b->mb_vaccrued_unpaid && bw->w_per >= 0) b->mb_vaccrued_unpaid[bw->w_per] = bw->w_acc_int;

    int n = 0;
    for (int k = two ? 2 : 1; k > 0; k--) {
        if (cmbs_calcflow_one_per(b) != 0) break;
        n++;
    }
    if (n == 0) return 0.0;

    const int j = bw->w_per - n;
    const double a0 = std::max(0.0, at(b->mb_vaccrued_unpaid, j));
    /* The full length of the accrual period: the calculator's days of the
    ** period, else the days between the two pool pay dates. */
    auto full_days = [&](int k) {
        const double f = at(b->mb_vdays_accrued, k);
        return f > 0.0 ? f : (double)cm_daycount(dcp, nullptr, per + 1, e, s);
    };
    auto share = [&](double amount, int k) {
        const double f = full_days(k);
        return f > 0.0 ? std::min(1.0, days / f) * amount : 0.0;
    };
    if (!two) {
        double r = days > 0 ? share(period_interest(b, j), j + 1) : 0.0;
        return r + a0;
    }
    /* Two periods: the first is accrued whole (its interest holds the
    ** carried-in accrual, which then is not added again), the second in
    ** proportion of the days. */
    const double first = period_interest(b, j);
    const bool carried_in = at(b->mb_vinterest, j + 1) > 0.0;
    double r = first;
    if (n > 1 && days > 0) r += share(later_period_interest(b, j + 1), j + 2);
    if (!carried_in) r += a0;
    return r;
}

} // namespace

double cm_redeem_collat(CMO *cmop, POOL_INFO *pip, MB *mbp, double *balv, int per, int prev_bal, int apply_flag,
                        REDEEM_STATE *statep, double price)
{
    if (!apply_flag) return compute(cmop, pip, mbp, balv, per, prev_bal, statep, price);
    return apply(cmop, pip, mbp, balv, per, prev_bal, statep);
}

double cm_compute_redeem_with_accruedint(CMO *cmop, POOL_INFO *pip, int per, int64_t date)
{
    if (!cmop->cmo_has_loss_model) return 0.0;
    const MB_WORK *wp = pool_work_record(cmop, pip);
    if (!wp || wp->w_noactivity == 1) return 0.0;
    /* Pool pay dates on the collateral pay dates: the redemption date ends
    ** a pool period, so what is accrued is what the work record holds. */
    if (!cmop->cmo_shift_pool_cfs) return std::max(0.0, wp->w_acc_int);
    return accrued_between_pay_dates(cmop, pip, per, date, wp);
}
