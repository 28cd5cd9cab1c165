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
** off the performing part as well. Accrued interest is only known at the
** end of a pool period: a redemption between pool pay dates raises
** "<function>: ... not yet supported".
*/
#include <algorithm>

#include "engine/collatrun/cmocollat_run.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmodomain.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/loanstep/cmombs_swap.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/symbols/cmosymbl.h"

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
        cm_update_cds_notional_amort(cmop, mbp, per, a + at(mbp->mb_vextra[kCdsNotionalAmort], per), 0.0);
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

/* The pool's calculator work record: its own in a payment-to-payment run,
** else the one of the block the pool ran in (the thread's, the deal's or
** its top deal's); null without one. */
const MB_WORK *pool_work_record(CMO *cmop, const POOL_INFO *pip)
{
    if (cmop->cmo_pmt_to_pmt_prepay_fcn) return pip->pi_mb_workp;
    const MB *mbp = cm_thread_get_pool_mbp(cmop);
    if (!mbp && cmop->cmo_where_is_matriarch) mbp = cmop->cmo_where_is_matriarch->cmo_pool_mbp;
    return mbp ? mbp->mb_workp : nullptr;
}

} // namespace

double cm_redeem_collat(CMO *cmop, POOL_INFO *pip, MB *mbp, double *balv, int per, int prev_bal, int apply_flag,
                        REDEEM_STATE *statep, double price)
{
    if (!apply_flag) return compute(cmop, pip, mbp, balv, per, prev_bal, statep, price);
    return apply(cmop, pip, mbp, balv, per, prev_bal, statep);
}

double cm_compute_redeem_with_accruedint(CMO *cmop, POOL_INFO *pip, int, int64_t)
{
    if (!cmop->cmo_has_loss_model) return 0.0;
    const MB_WORK *wp = pool_work_record(cmop, pip);
    if (!wp || wp->w_noactivity == 1) return 0.0;
    /* Pool pay dates on the collateral pay dates: the redemption date ends
    ** a pool period, so what is accrued is what the work record holds. */
    if (!cmop->cmo_shift_pool_cfs) return std::max(0.0, wp->w_acc_int);
    cm_not_yet_supported(cmop, "cm_compute_redeem_with_accruedint",
                         "interest accrued to a redemption date between pool pay dates");
}
