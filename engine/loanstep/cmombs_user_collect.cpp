/*
** The per-loan step callback at the close of a loan period and around its
** cash-flow adjustments: the period's draws, delinquent balance, fees,
** units and adjustments into the loan's group (the delinquent balance and
** the adjustments also into its subset groups), the non-performing loan's
** interest and principal held back (and paid when it cures; a guaranteed
** student loan recovers part of it), the run's cash
** and interest reductions, the coupon a mid-period reset leaves for the
** next period, the curtailment, the
** additional payment and their reduction by the part of the loan that
** defaulted, the loan's arrearage collections, and the collateral define
** variables of the period. In a deal that collects its pools by
** determination dates the close moves the period onto the collateral
** periods it covers, and the move takes the define variables.
*/
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/loanstep/cmombs_income.h"
#include "engine/loanstep/cmombs_phase.h"
#include "engine/loanstep/cmombs_swap.h"
#include "engine/loanstep/cmostl_run.h"
#include "engine/loanstep/cmombs_arrears.h"
#include "engine/loanstep/cmombs_draw.h"
#include "engine/loanstep/cmombs_rmtg.h"
#include "engine/loanstep/cmombs_user_int.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmo_coll_need.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/qelm_types.h"
#include "engine/scripts/cmoscript_prepay.h"
#include "engine/symbols/cmosymbl.h"
#include "sys/commutil_mem.h"

namespace {

constexpr const char *kFn = "cm_mb_user_1per_fcn";

/* The loan's own group; null when the group error returns (quiet error
** mode): the amounts for it are then skipped. */
GROUP *own_group(CMO *cmop, const POOL_INFO *pip)
{
    const int g = pip->pi_groupno;
    if (g < 0 || g > cmop->cmo_max_groupno || !cmop->cmo_vgroupp || !cmop->cmo_vgroupp[g]) {
        cm_group_errdieno(cmop, g);
        return nullptr;
    }
    return cmop->cmo_vgroupp[g];
}

/* The step writes into the deal's groups or into records other pools
** share: a pool worker's deal copy leaves the pool to the calling thread. */
void main_deal_only(CMO *cmop)
{
    if (cmop->cmo_poolworker_running) NORVA_RAISE(norva::CmoJump, CMO_RUNTIME_LONGJMP);
}

/* A group vector, allocated zero-filled on first use. */
double *group_vect(CMO *cmop, double *&v)
{
    if (!v) v = static_cast<double *>(norvasys_sizemalloc_exact(
                (int64_t)(cmop->cmo_max_cf_vectsize + 21) * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr));
    return v;
}

/* A deal's assumption vector at the period: entries counted from 1, the
** last one serving later periods; no vector reads 0. */
double assumption_at(const double *v, int n, int p)
{
    if (n <= 0 || !v) return 0.0;
    return cmbs_vect_value(v, n, 0, p);
}

/* What the period's interest-based amounts are taken of: the loan's
** interest with its servicing fee, less its prepayment penalty. */
double interest_basis(const MB *mbp, int p)
{
    return mbp->mb_vinterest[p] + (mbp->mb_vservfeeamt ? mbp->mb_vservfeeamt[p] : 0.0) -
           (mbp->mb_vprepaypenalty ? mbp->mb_vprepaypenalty[p] : 0.0);
}

/* The loan's delinquency rate of the period from one of the deal's
** delinquency vectors, as a percentage of its balance: loans with their
** own delinquency buckets take it against the original balance (type 2)
** or spread over their buckets. */
double delinq_rate(MbUserCall &c, const double *v)
{
    CMO *cmop = c.cmop;
    MB_WORK *wp = c.wp;
    double rate = assumption_at(v, cmop->cmo_n_delinq_rates, c.p);
    if (wp->w_n_delinq_buckets > 0 && wp->w_n_delinq_rates > 0) {
        if (wp->w_delinq_type == 2) {
            if (rate > 0) {
                const double d = (c.wadp ? c.wadp->wad_bal : wp->w_bal) - wp->w_def_amt;
                rate = rate * 0.01 * wp->w_orig_bal < d ? rate * wp->w_orig_bal / d : 100.0;
            }
        } else if (wp->w_delinq_div > 0) {
            rate = std::min(rate / wp->w_delinq_div, 100.0);
        } else if (wp->w_delinq_div < 0) {
            rate = 0;
        }
    }
    return rate;
}

/* A strip's vector, allocated zero-filled on first use: as long as the
** group's vectors and the strip's own sums. */
double *strip_vect(CMO *cmop, const XRS *xp, double *&v)
{
    if (!v) {
        const int64_t n = std::max<int64_t>((int64_t)cmop->cmo_max_cf_vectsize + 21, xp->xrs_nvals);
        v = static_cast<double *>(norvasys_sizemalloc_exact(n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr));
    }
    return v;
}

/* The strips' shares of a delinquent amount: each strip of the group for
** which the loan has a fraction takes that fraction of it into its vector
** slot (0 the total, 1 to 3 by months delinquent). */
void delinquent_to_strips(MbUserCall &c, GROUP *gp, int slot, double amount)
{
    if (gp->group_n_xrs <= 0 || !gp->group_v_xrsp) return;
    const double *frac = c.mbp->mb_xrs_frac ? c.mbp->mb_xrs_frac : c.pip->pi_xrs_frac;
    if (!frac) return;
    const int n = std::min<int>(gp->group_n_xrs, CMO_MAX_GROUP_XRS);
    for (int k = 0; k < n; k++) {
        XRS *xp = gp->group_v_xrsp[k];
        if (!xp || frac[k] == 0) continue;
        strip_vect(c.cmop, xp, xp->xrs_vdelinq[slot])[c.p] += frac[k] * amount;
    }
}

/* The loan's delinquent balance of the period into its group and the
** group's strips: in all, and by one, two and three months delinquent
** when the deal gives those rates. The subset groups the loan is in at the
** end of the period take their share of it, with their strips. */
void delinquent_balance(MbUserCall &c, GROUP *gp)
{
    CMO *cmop = c.cmop;
    MB_WORK *wp = c.wp;
    const int p = c.p;
    if (!gp || !gp->group_vdelinq) return;
    double base = wp->w_bal;
    if (wp->w_no_pipeline_info != 1)
        base += wp->w_def_pipeline + wp->w_delinq_bal + (wp->w_forb_has_b ? wp->w_forb_b + wp->w_forb_liq_b : 0.0);
    const double amount = base * delinq_rate(c, cmop->cmo_vdelinq_rates) * 0.01;
    double by_month[3] = {0, 0, 0};
    if (cmop->cmo_has_delinqmon_rates)
        for (int k = 0; k < 3; k++)
            if (const double *v = cmop->cmo_vdelinqmon_rates[k]) by_month[k] = base * delinq_rate(c, v) * 0.01;
    auto put = [&](GROUP *g, double share) {
        /* A subset group without the vector keeps none of it. */
        if (g != gp && !g->group_vdelinq) return;
        if (amount != 0) {
            g->group_vdelinq[p] += share * amount;
            delinquent_to_strips(c, g, 0, share * amount);
        }
        for (int k = 0; k < 3; k++) {
            if (by_month[k] == 0) continue;
            group_vect(cmop, g->group_vdelinq_status[k])[p] += share * by_month[k];
            delinquent_to_strips(c, g, k + 1, share * by_month[k]);
        }
    };
    put(gp, 1.0);
    if (cmop->cmo_n_subset_groups > 0)
        mbu_subset_distribute(cmop, c.pip, c.mbp, gp, p, MBU_SUBSET_ALL,
                              [&](GROUP *sg, double, double balance_share) { put(sg, balance_share); });
}

/* The interest a student loan capitalises in the period: the calculator
** and the loan's own period end report it as interest and as principal
** taken back (negative principal), and neither is cash. The status
** cohorts' capitalised shortfalls are left out: they are booked after the
** interest was corrected. */
double capitalised_interest(const MbUserCall &c)
{
    const PI_STL *stlp = c.sp ? static_cast<const PI_STL *>(c.sp->cmpiserv_stlp) : nullptr;
    if (!stlp) return 0.0;
    const STL_STATE &st = stlp->stl_state;
    return std::max({c.wp->w_capint_bal, st.stl_capint - st.stl_capint_short, 0.0});
}

/* A non-performing loan holds back the interest and principal its
** borrower would pay (but the guaranteed part of a student loan's
** principal); a cured one pays the interest it held back. Interest that a
** student loan capitalises is no payment: it stays as the loan reports it,
** so that the period's cash is not cut by what the borrower never pays
** and a loss-modelling deal books no negative loss. */
void non_performing(MbUserCall &c)
{
    CMO *cmop = c.cmop;
    MB *mbp = c.mbp;
    MB_WORK *wp = c.wp;
    const int p = c.p;
    if (wp->w_nonperf == 1) {
        const double cap = capitalised_interest(c);
        double x = mbp->mb_vinterest[p] - cap;
        const double paid_principal = mbp->mb_vprincipal[p] + cap;
        if (cmop->cmo_loan_adj_on) {
            if (mbp->mb_vaddl[0]) x -= mbp->mb_vaddl[0][p];
            if (wp->w_n_delinq_buckets > 0 && wp->w_n_delinq_rates > 0) x += wp->w_delinq_int_adv;
            if (mbp->mb_vlossinterest) mbp->mb_vlossinterest[p] += x;
            if (mbp->mb_vlossprincipal) mbp->mb_vlossprincipal[p] += paid_principal;
            if (mbp->mb_vperf_balance) mbp->mb_vperf_balance[p] = 0;
        }
        if (mbp->mb_vbalance[p] > 0) wp->w_unpaid_int_bal *= x / mbp->mb_vbalance[p] + 1;
        wp->w_unpaid_int_bal += x;
        mbp->mb_vcashflow[p] -= x;
        mbp->mb_vinterest[p] -= x;
        /* A guaranteed student loan recovers the guaranteed part of the
        ** principal it holds back. */
        const PI_STL *stlp = c.sp ? static_cast<const PI_STL *>(c.sp->cmpiserv_stlp) : nullptr;
        double y = 0;
        if (stlp && stlp->pistl_guar) {
            y = (1 - wp->w_severity) * paid_principal;
            if (mbp->mb_vrecovprincipal) mbp->mb_vrecovprincipal[p] += y;
        }
        mbp->mb_vcashflow[p] -= paid_principal - y;
        mbp->mb_vprincipal[p] = y - cap;
        if (mbp->mb_vschedprincipal) mbp->mb_vschedprincipal[p] = -cap;
        if (mbp->mb_vballoonext) mbp->mb_vballoonext[p] = 0;
        return;
    }
    if (wp->w_nonperf == 3) {
        /* Cured this period: the run may take a haircut of the balance. */
        wp->w_nonperf = 2;
        const double haircut = c.cfap ? c.cfap->cfa_cure_non_performing_haircut_frac : 0.0;
        if (haircut > 0) {
            wp->w_delayrec_pending -= 0.1;
            const double b = c.wadp ? c.wadp->wad_bal : 0.0;
            if (cmop->cmo_loan_adj_on && mbp->mb_vlossprincipal) mbp->mb_vlossprincipal[p] += std::min(b, b * haircut);
        }
    }
    if (wp->w_unpaid_int_bal > 0 && (wp->w_nonperf == 2 || wp->w_nonperf == 4)) {
        const double b = c.wadp ? c.wadp->wad_bal : 0.0;
        const double amount = b > 0 ? wp->w_unpaid_int_bal * (mbp->mb_vinterest[p] / b + 1) : wp->w_unpaid_int_bal;
        mbp->mb_vinterest[p] += amount;
        mbp->mb_vcashflow[p] += amount;
        wp->w_unpaid_int_bal = 0;
    }
    if (cmop->cmo_loan_adj_on && wp->w_perf_bal_off && mbp->mb_vperf_balance) mbp->mb_vperf_balance[p] = 0;
}

/* The run's cash and interest reductions of the period: the part of the
** loan's interest and scheduled principal that does not reach the deal,
** and the interest that a lower coupon takes away. Both leave the loan's
** cash flow and are kept in its group. */
void reductions(MbUserCall &c, GROUP *gp)
{
    const CFASSUM *a = c.cfap;
    if (!a) return;
    MB *mbp = c.mbp;
    MB_WORK *wp = c.wp;
    const int p = c.p;
    const bool cash = a->cfa_cash_reduce_nfrac > 0 && a->cfa_cash_reduce_vfrac;
    if (p < 0 || (!cash && a->cfa_int_reduce_nrate == 0)) return;
    /* The group keeps what the loan loses: a pool worker leaves the loan
    ** to the calling thread before anything changes. */
    if (gp) main_deal_only(c.cmop);
    if (cash) {
        const double f = std::clamp(assumption_at(a->cfa_cash_reduce_vfrac, a->cfa_cash_reduce_nfrac, p), 0.0, 1.0);
        const double base =
            interest_basis(mbp, p) + mbp->mb_vschedprincipal[p] - (c.wadp ? c.wadp->wad_final_pmt : 0.0);
        const double amount = f * base;
        mbp->mb_vcashflow[p] -= amount;
        if (gp) group_vect(c.cmop, gp->group_vcash_reduction)[p] += amount;
    }
    if (a->cfa_int_reduce_nrate != 0) {
        double amount = 0;
        const double rate = cm_calc_cfa_int_reduce_rate(c.cmop, a, c.pip, mbp, wp, p, &amount);
        if (c.wadp) c.wadp->wad_int_reduce_rate = rate;
        mbp->mb_vinterest[p] -= amount;
        mbp->mb_vcashflow[p] -= amount;
        if (gp) group_vect(c.cmop, gp->group_vint_reduction)[p] += amount;
        if (wp->w_rate_vects && rate != 0) {
            for (double *v : {mbp->mb_vcoupon, mbp->mb_vraw_coupon})
                if (v) v[p] = std::max(v[p] - rate, -wp->w_servrate);
        }
    }
}

/* A coupon that reset on a day other than the pay day was blended for the
** period it reset in; from the next period on the loan pays the new
** coupon in full, and the payment computed at it. */
void next_period_rate(MbUserCall &c)
{
    const LOANATTR *la = c.pip->pi_loanattrp;
    WAD *wadp = c.wadp;
    if (!la || !wadp) return;
    const int pay_day = la->loanattr_pay_day > 0 ? la->loanattr_pay_day : 1;
    if (la->loanattr_int_reset_day <= 0 || la->loanattr_int_reset_day == pay_day) return;
    MB_WORK *wp = c.wp;
    /* 1e-20 and below stand for a new coupon of 0. */
    if (wadp->wad_blend_rate > 0) {
        wp->w_grossrate = wadp->wad_blend_rate <= 1e-20 ? 0.0 : wadp->wad_blend_rate;
        wadp->wad_blend_rate = 0;
    }
    if (wadp->wad_blend_rate_frac > 0) {
        wp->w_grossrate_frac = wadp->wad_blend_rate_frac <= 1e-20 ? 0.0 : wadp->wad_blend_rate_frac;
        wadp->wad_blend_rate_frac = 0;
    }
    if (wadp->wad_next_curpmt > 0) {
        wp->w_curpmt = wadp->wad_next_curpmt;
        wadp->wad_next_curpmt = 0;
    }
}

/* The period's cash-flow adjustments into the loan's group. Further
** interest on the interest basis is a fraction of the period's interest,
** known only now. */
void adjustments_to_group(MbUserCall &c, GROUP *gp)
{
    MB *mbp = c.mbp;
    WAD *wadp = c.wadp;
    const int p = c.p;
    if (!(c.wp->w_user_steps & (CMBS_USTEP_CFADJ | CMBS_USTEP_CFADJ_AMOUNTS)) || !wadp) return;
    const CFADJ *misc = c.cfap ? &c.cfap->cfa_v_cfadj[QELMCFADJ_ADDL_MISCINT] : nullptr;
    if (misc && misc->cfadj_nfrac > 0 && misc->cfadj_basis == 4 && misc->cfadj_vfrac)
        wadp->wad_cfadj[QELMCFADJ_ADDL_MISCINT] =
            assumption_at(misc->cfadj_vfrac, misc->cfadj_nfrac, p) * interest_basis(mbp, p);
    mbp->mb_vinterest[p] += wadp->wad_cfadj[1];
    mbp->mb_vcashflow[p] += wadp->wad_cfadj[1];
    if (!gp) return;
    main_deal_only(c.cmop);
    const bool open = (gp->group_paid_down_cap == 0 || p <= gp->group_paid_down_cap) && wadp->wad_status != 2;
    for (int k = 0; k < 7; k++)
        if (open && gp->group_vcfadj[k]) gp->group_vcfadj[k][p] += wadp->wad_cfadj[k];
    /* The subset groups the loan was in at the start of the period take
    ** their share of the period's adjustments. */
    if (c.cmop->cmo_n_subset_groups > 0)
        mbu_subset_distribute(c.cmop, c.pip, mbp, gp, p, MBU_SUBSET_ALL, [&](GROUP *sg, double flow_share, double) {
            if (!open) return;
            for (int k = 0; k < 7; k++)
                if (sg->group_vcfadj[k]) sg->group_vcfadj[k][p] += flow_share * wadp->wad_cfadj[k];
        });
}

/* The period of the loan's arrearage: its collections are interest of the
** loan (and its deferred interest, where the block keeps it). Losses of
** the released units are the whole unit for the loss types that lose
** everything, none for the type without losses. The record advances one
** period at a time; a period asked again (the step is also called on its
** own) is not collected twice. */
void arrearage_period(MbUserCall &c, ARREARAGE *a)
{
    MB_WORK *wp = c.wp;
    MB *mbp = c.mbp;
    const int p = c.p;
    const double sev = wp->w_sev_method == 2 ? 0.0
                       : wp->w_sev_method == 3 || wp->w_sev_method == 4 ? 1.0
                                                                        : wp->w_severity;
    const int done = a->arr_last_per;
    cm_calc_arr_cfs(c.cmop, c.pip, a, p, c.wadp->wad_bal <= 1e-10, wp->w_smm, wp->w_mdr, sev);
    if (p < 0 || a->arr_last_per == done) return;
    const double cash = a->arr_total_cash;
    if (mbp->mb_vdeferint) mbp->mb_vdeferint[p] = cash;
    if (mbp->mb_vinterest) mbp->mb_vinterest[p] += cash;
    if (mbp->mb_vcashflow) mbp->mb_vcashflow[p] += cash;
}

/* The close of a loan period in a deal that collects its pools by
** determination dates, while the collateral run projects the pool: the
** period goes onto the collateral periods it covers now, with the loan as
** it closed the period (a later period changes the work record). The
** arrearage collections are interest of the period and go with it; the
** collateral define variables are taken by the move, once for each
** collateral period it covers, not here at the loan period. */
int hand_over(MbUserCall &c)
{
    CMO *cmop = c.cmop;
    if (c.wadp && c.wadp->wad_arrearsp) arrearage_period(c, c.wadp->wad_arrearsp);
    /* A period that ends the loan (status 2) is dropped by the calculator:
    ** it has nothing to move. */
    MB *tp = cm_thread_get_shifted_pool_mbp(cmop);
    if (tp && tp != c.mbp && c.p >= 1 && !(c.wadp && c.wadp->wad_status == 2)) {
        cm_shift_poolmb_cf(cmop, c.pip, c.mbp, tp, c.p, 0, 0, nullptr, 0);
        cmop->cmo_pool_shifted_per = c.p;
    }
    auto *flag = static_cast<unsigned char *>(c.stepdata);
    if (flag && *flag) cmo_reset_assum_no_activity(cmop, 0, 2, c.stepdata, 0);
    return 0;
}

/* Lends a phase's work record to the deal's phase block while one of its
** values is read; the block gets back what it held, also on a throw. */
struct LendPhase {
    MB *mbp;
    MB_WORK *was;
    LendPhase(MB *m, MB_WORK *wp) : mbp(m), was(m ? m->mb_workp : nullptr)
    {
        if (mbp) mbp->mb_workp = wp;
    }
    ~LendPhase()
    {
        if (mbp) mbp->mb_workp = was;
    }
    LendPhase(const LendPhase &) = delete;
    LendPhase &operator=(const LendPhase &) = delete;
};

/* The deal's PHASEVAL #vars at the close of a phased loan's period, in
** the order they were declared (a later one may read an earlier one):
** each takes the value of its formula for the loan's phase it names: the
** phase's pool record on the deal's phase block, lent the phase's work
** record, as the phases' own formulas are read. A #var of a phase the loan
** does not have keeps the value it has. */
void phase_values(CMO *cmop, POOL_INFO *pip)
{
    MB *pmb = cmop->cmo_phase_mbp;
    for (DEFINEVAR *dvp = cmop->cmo_first_definevarp; dvp; dvp = dvp->dv_next) {
        if (dvp->dv_kind != DV_KIND_PHASEVAL || !dvp->dv_formula) continue;
        PI_PHASE *ph = cm_phaseno_to_phsp(cmop, pip, dvp->dv_phaseno, 0);
        SYMVAR_INFO *ep = ph ? cm_symvar_entry(cmop, dvp->dv_varno) : nullptr;
        if (!ep) continue;
        POOL_INFO *php = &ph->phase_pool;
        MB_WORK *pw = php->pi_mb_workp ? php->pi_mb_workp : static_cast<MB_WORK *>(php->pi_workp);
        LendPhase lend(pmb, pw);
        ep->symvar_value = cm_eval_pool_expr_collatper(cmop, php, pmb, dvp->dv_formula, -1);
    }
}

/* ---- Cash-flow adjustments ---- */

/* Adjustment kind k of the assumptions in force when it is on; null when
** it is off. A kind counted without its fractions is refused: there is
** nothing to read. */
const CFADJ *cfadj_entry(MbUserCall &c, int k)
{
    const CFADJ *adj = c.cfap ? &c.cfap->cfa_v_cfadj[k] : nullptr;
    if (!adj || adj->cfadj_nfrac <= 0) return nullptr;
    if (!adj->cfadj_vfrac) {
        char msg[200];
        snprintf(msg, sizeof msg, "CM_MB_USER_1PER_FCN: cfa_v_cfadj[%d].cfadj_vfrac is NULL but cfadj_nfrac is %d", k,
                 adj->cfadj_nfrac);
        cm_errdie(c.cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return nullptr;
    }
    return adj;
}

/* What an adjustment's fraction applies to. */
double cfadj_basis_value(const MB_WORK *wp, int basis)
{
    switch (basis) {
    case 1: return wp->w_bal;
    /* A loan without a severity scale has no scaled original balance. */
    case 2: return wp->w_sev_factor != 0 ? wp->w_orig_bal * wp->w_bal_mult / wp->w_sev_factor : 0.0;
    case 3: return wp->w_orig_bal;
    case 5: return wp->w_curpmt;
    default: return 0.0;
    }
}

/* A forborne balance of the period within R, what is left of the balance:
** in mode 1 it leaves the balance with the balance adjustment; in the
** other mode it is only cut to R (to 0 when R is negative). */
void forborne_within(WAD *wadp, bool mode1, double R)
{
    double &F = wadp->wad_cfadj[QELMCFADJ_ADDL_FORB];
    if (F <= 0) return;
    if (mode1) {
        F = std::min(F, std::max(R, 0.0));
        wadp->wad_adj_bal += F;
    } else if (F > R) {
        F = R < 0 ? 0.0 : R;
    }
}

} // namespace

int mbu_step_collect(MbUserCall &c)
{
    CMO *cmop = c.cmop;
    POOL_INFO *pip = c.pip;
    MB_WORK *wp = c.wp;
    const int p = c.p;
    /* A phased loan's phases are collected as one loan by the phase
    ** aggregation; its PHASEVAL values are the deal's. */
    if (cmop->cmo_has_phase_loans && c.sp && c.sp->cmpiserv_phasep) {
        if (cmop->cmo_has_phaseval) phase_values(cmop, c.pip);
        if (!cmop->cmo_collatvar_over_phase) return 0;
    }
    if (cmop->cmo_prepay_scriptp) cm_debug_prepayscript(cmop, pip, c.mbp);
    /* A side projection (PV_POOL, a redemption's projection) has taken the
    ** phase values and its debug line; the groups are left alone. */
    if (cmop->cmo_side_calc) return 0;

    GROUP *gp = nullptr;
    /* What a drawing loan drew in the period goes to its group (and counts
    ** as negative amortisation there when the deal says so). */
    if (wp->w_has_draws && cmop->cmo_loan_adj_on && c.mbp->mb_vdraws) {
        main_deal_only(cmop);
        gp = own_group(cmop, pip);
        if (gp && gp->group_vdraws) {
            gp->group_vdraws[p] += c.mbp->mb_vdraws[p];
            if (cmop->cmo_draws_as_negam && gp->group_vnegam) gp->group_vnegam[p] += c.mbp->mb_vdraws[p];
        }
    }
    if (cmop->cmo_vdelinq_rates) {
        main_deal_only(cmop);
        gp = own_group(cmop, pip);
        delinquent_balance(c, gp);
    }
    gp = own_group(cmop, pip);

    /* An arrearage still owed keeps a paid-off loan open. */
    if (c.wadp && c.wadp->wad_arrearsp && wp->w_bal == 0 && c.wadp->wad_arrearsp->arr_total_bal != 0) wp->w_bal = 1e-10;

    /* A group made before the deal collected pending forbearance, whose
    ** vectors had their length already, was given no vector for it: it is
    ** made here. */
    if (gp && cmop->cmo_coll_forb_newdef_switch && wp->w_forb_has_b && c.wadp) {
        main_deal_only(cmop);
        group_vect(cmop, gp->group_vpend_forb)[p] += c.wadp->wad_forb_b_def;
    }
    if (gp && wp->w_fee_per > 0 && wp->w_fee_pct > 0) {
        main_deal_only(cmop);
        group_vect(cmop, gp->group_vfee_amt)[p] += wp->w_fee_amt;
    }
    /* The loan's units (N_UNITS), scaled with the loan's share, while the
    ** loan is open: what COLL("N_UNITS") reads of the group. */
    if (gp && (cmop->cmo_coll_need_bits & CMO_COLL_NEED_FIXED_FEE) && gp->group_vfixed_fee && c.sp && wp->w_bal >= 0.0005) {
        main_deal_only(cmop);
        gp->group_vfixed_fee[p] += c.sp->cmpiserv_n_units * wp->w_bal_mult;
    }
    /* Student loans correct the period for subsidies, fees and status
    ** cohorts and collect their own amounts. */
    if (c.sp && c.sp->cmpiserv_stlp) {
        main_deal_only(cmop);
        cm_stl_curper_end(cmop, pip, c.mbp, wp, c.wadp);
    }
    /* A reverse-mortgage line adds its interest and fees to its balance,
    ** pays the borrower and is put to its insurer. */
    if (c.sp && c.sp->cmpiserv_rmlp && c.wadp && c.wadp->wad_rmlp) {
        main_deal_only(cmop);
        cm_rmtg_curper_end(cmop, pip, c.mbp, wp, c.wadp->wad_rmlp);
    }
    /* Income assets replace the period's flows with their own; swaps and
    ** their reference assets record and read the reference's results. */
    if (c.sp && c.sp->cmpiserv_wbp) {
        main_deal_only(cmop);
        cm_income_asset_curper_end(cmop, pip, c.mbp, wp);
    }
    if (pip->pi_category == PI_CATEGORY_SWAP || (c.sp && c.sp->cmpiserv_ref_pip == pip)) {
        main_deal_only(cmop);
        cm_swap_asset_curper_end(cmop, pip, c.mbp, wp);
    }
    non_performing(c);
    if (pip->pi_category != PI_CATEGORY_SWAP) reductions(c, gp);
    adjustments_to_group(c, gp);
    next_period_rate(c);
    if (cmop->cmo_shift_pool_cfs && cmop->cmo_pool_shift_mbp && cmop->cmo_pool_shift_mbp == c.mbp) return hand_over(c);
    return mbu_step_arrears(c);
}

int mbu_step_arrears(MbUserCall &c)
{
    CMO *cmop = c.cmop;
    if (c.wadp && c.wadp->wad_arrearsp) arrearage_period(c, c.wadp->wad_arrearsp);
    if (cmop->cmo_has_collat_definevars) cm_accum_collat_definevars_1per(cmop, c.p, c.pip, c.mbp);
    auto *flag = static_cast<unsigned char *>(c.stepdata);
    if (flag && *flag) cmo_reset_assum_no_activity(cmop, 0, 2, c.stepdata, 0);
    return 0;
}

int mbu_step_cfadj(MbUserCall &c)
{
    WAD *wadp = c.wadp;
    if (!wadp) return 0;
    MB_WORK *wp = c.wp;
    double *amt = wadp->wad_cfadj;
    for (int k = 0; k < QELM_N_CFADJ; k++) {
        amt[k] = 0;
        /* A further loss and a forborne balance only where the deal
        ** carries its loans' losses. */
        if ((k == QELMCFADJ_ADDL_LOSS || k == QELMCFADJ_ADDL_FORB) && !c.cmop->cmo_loan_adj_on) continue;
        const CFADJ *adj = cfadj_entry(c, k);
        if (!adj) continue;
        double v = assumption_at(adj->cfadj_vfrac, adj->cfadj_nfrac, c.p);
        if (k == QELMCFADJ_ADDL_FORB && v < 0) {
            /* A recovery of forborne balance: -1000 - q takes the whole
            ** forborne balance as surviving again and recovers q of it. */
            if (v <= -999.999999) {
                wadp->wad_forb_bal_surv = wadp->wad_forb_bal;
                v += 1000;
            }
            amt[k] = std::min(std::max(v * wadp->wad_forb_bal_surv, -wadp->wad_forb_bal), 0.0);
        } else {
            amt[k] = v * cfadj_basis_value(wp, adj->cfadj_basis);
        }
    }

    double R = wadp->wad_adj_bal;
    wadp->wad_adj_bal = 0;
    if (c.sp && c.sp->cmpiserv_expr_addl_balred) {
        double x = mbu_formula(c, c.sp->cmpiserv_expr_addl_balred) * wp->w_bal_mult;
        if (x >= 0 && x > R) x = std::max(R, 0.0);
        R -= x;
        wadp->wad_adj_bal += x;
    }
    /* The further loss comes out of what is left of the balance. */
    double &loss = amt[QELMCFADJ_ADDL_LOSS];
    if (loss > 0) {
        loss = std::min(loss, std::max(R, 0.0));
        R -= loss;
        wadp->wad_adj_bal += loss;
    } else {
        loss = 0;
    }
    /* A forborne balance leaves the balance in mode 1; in the other mode
    ** it is only bounded by it. */
    forborne_within(wadp, c.wp->w_forb_mode == 1, R);
    return 0;
}

int mbu_step_addl_pmt(MbUserCall &c)
{
    CMO *cmop = c.cmop;
    MB_WORK *wp = c.wp;
    if (!c.sp || !c.sp->cmpiserv_expr_addl_pmt || !c.wadp) return 0;
    const double x = mbu_formula(c, c.sp->cmpiserv_expr_addl_pmt);
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level >= 999 && std::fabs(x) > 1e-200 && wp->w_bal <= 1e-200 &&
        c.p > wp->w_min_remterm_per) {
        char msg[900];
        snprintf(msg, sizeof msg,
                 "Deal %.200s loan %.100s ADDL_PMT (%.2f) is calculated in a period (%d) when loan balance is zero. If "
                 "the payment is desired, add a MIN_REMTERM equal to the number of periods that the loan can expect to "
                 "receive an ADDL_PMT, even if the balance is zero. If the payment is not desired, rewrite the ADDL_PMT "
                 "formula to return 0 in periods when the payment is not desired.",
                 cmop->cmo_dealname ? cmop->cmo_dealname : "", c.pip->pi_pnum, x, c.p);
        CmoCheck check(cmop, 999);
        cm_errdie(cmop, 999, nullptr, msg, "", "");
    }
    c.wadp->wad_adj_int = x * wp->w_bal_mult;
    return 0;
}

int mbu_step_group_accum(MbUserCall &c)
{
    const WAD *wadp = c.wadp;
    if (!wadp) return 0;
    const MB_WORK *wp = c.wp;
    /* A loan projected on a share of itself scales its flows, not the
    ** delinquent balance. */
    const double fp = wp->w_scale_cf == 1 ? wp->w_prin_frac : 1.0;
    const double fi = wp->w_scale_cf == 1 ? wp->w_int_frac : 1.0;
    const double amounts[6] = {wadp->wad_delinq_bal,          wadp->wad_delinq_int * fi,
                               wadp->wad_delinq_prin * fp,    wadp->wad_delinq_liq_int * fi,
                               wadp->wad_delinq_liq_prin * fp, wadp->wad_delinq_cured * fp};
    bool any = false;
    for (double v : amounts) any = any || v != 0;
    if (!any) return 0;
    CMO *cmop = c.cmop;
    main_deal_only(cmop);
    GROUP *gp = own_group(cmop, c.pip);
    if (!gp) return 0;
    for (int k = 0; k < 6; k++)
        if (amounts[k] != 0) group_vect(cmop, gp->group_vpmt_delinq[k])[c.p] += amounts[k];
    /* The subset groups the loan is in take them too: a plain one all six
    ** whether the loan enters or leaves it in the period, a strip, WAC IO or
    ** PNOTE group its share. */
    if (cmop->cmo_n_subset_groups > 0)
        mbu_subset_distribute(cmop, c.pip, c.mbp, gp, c.p, MBU_SUBSET_ALL, [&](GROUP *sg, double flow_share, double bal_share) {
            const double share = std::max(flow_share, bal_share);
            if (share == 0) return;
            for (int k = 0; k < 6; k++)
                if (amounts[k] != 0) group_vect(cmop, sg->group_vpmt_delinq[k])[c.p] += share * amounts[k];
        });
    return 0;
}

int mbu_step_cfadj_reduce(MbUserCall &c)
{
    WAD *wadp = c.wadp;
    if (!wadp) return 0;
    const double *data = static_cast<const double *>(c.stepdata);
    const double f = data[0], A = data[1];
    const bool mode1 = c.wp->w_forb_mode == 1;
    double *k = wadp->wad_cfadj;
    double cur = wadp->wad_adj_bal - k[QELMCFADJ_ADDL_LOSS] -
                 (mode1 && k[QELMCFADJ_ADDL_FORB] > 0 ? k[QELMCFADJ_ADDL_FORB] : 0.0);
    cur *= 1 - f;
    wadp->wad_adj_int *= 1 - f;
    /* Amounts of the balance shrink with the part of the loan that
    ** defaulted; a forborne balance being recovered shrinks whatever its
    ** basis; the advance, interest-loss and seventh kinds stand. */
    for (int j = QELMCFADJ_ADDL_LOSS; j <= QELMCFADJ_ADDL_FORB; j++) {
        const int basis = c.cfap ? c.cfap->cfa_v_cfadj[j].cfadj_basis : 0;
        if ((j == QELMCFADJ_ADDL_FORB && k[j] < 0) || basis == 1 || basis == 2) k[j] *= 1 - f;
    }
    if (cur >= 0 && cur > A) cur = std::max(A, 0.0);
    wadp->wad_adj_bal = cur;
    double R = A - cur;
    double &loss = k[QELMCFADJ_ADDL_LOSS];
    if (loss < 0) loss = 0;
    if (loss > R) loss = std::max(R, 0.0);
    wadp->wad_adj_bal += loss;
    forborne_within(wadp, mode1, R - loss);
    return 0;
}

int mbu_step_cfadj_scale(MbUserCall &c)
{
    /* Adjustments on the payment basis scale with the default rate. */
    if (!c.wadp || !c.cfap) return 0;
    const double mdr = *static_cast<const double *>(c.stepdata);
    for (int k = 0; k < QELM_N_CFADJ; k++)
        if (c.cfap->cfa_v_cfadj[k].cfadj_basis == 5) c.wadp->wad_cfadj[k] *= mdr;
    return 0;
}
