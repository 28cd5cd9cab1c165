/*
** The per-period values of the loan being projected: LOAN() names 1 .. 57
** (balances, amortisation, interest, principal, prepayments, losses and
** the other amounts of one period).
**
** In a run the values come from the loan's calculator block at the
** calculator's period, its work record and the per-loan work record; in
** static evaluation from the loan's record, or 0 for the names that exist
** only in a run. Each row then runs the shared steps in order: near-zero
** snapping of its class, the contributed-amount factor of its class, and
** for the scheduled-amortisation rows the initial survival factor.
**
** The PIK amounts and the unrealised writedowns come from the block's
** vectors that the re-securitised payment step fills for the loans that
** carry them (a pseudo pool, or one whose servicing record marks PIK or
** keeps its writedowns), and the calculator for a loan paying in kind by
** its own PIK terms. Advancing and forbearance amounts come from the
** block's optional vectors, which the host asks for: an absent one gives 0.
*/
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_loan.h"

namespace {

/* The servicing mark of an asset whose child tranche pays its principal-
** loss shortfall paybacks as interest (set when the asset is linked). */
constexpr int kPrincShortAsInt = 0x4;

/* The block's optional vectors (mb_vaddl, the host's vector codes 131 ..
** 140) these names read. */
constexpr int kAddlAdvancedPrinc = 1;
constexpr int kAddlUnadvancedIntloss = 2;
constexpr int kAddlForbAmt = 6;
constexpr int kAddlForbRecov = 7;
constexpr int kAddlForbAccum = 8;

/* The pool category of a pseudo pool. */
constexpr int kPseudoCategory = 13;

/* Entries of loanstat_namelist summed by DEFBAL in static evaluation. */
constexpr int kLoanstatFc = 4;
constexpr int kLoanstatReo = 5;

/* Every name 1 .. 57 has its run row, or is answered before the rows
** (ORIGBAL, BANKRUPT_NET_LOSS); another name here is the engine's fault. */
[[noreturn]] void run_row_missing(const LOANSYM_CTX *cp)
{
    const std::string msg = std::string("cmo_eval_simple_pool_symnames: internal error: loan name ") +
                            cmo_pool_symnames[cp->ls_sym] + " has no value in a run";
    cm_errdie(cp->ls_cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    cm_dead_errdie(msg.c_str());
}

/* The original balance, an unset one stored as 0. */
double origbal(POOL_INFO *pip)
{
    if (pip->pi_origbal == PI_NOT_SET_DBL) pip->pi_origbal = 0.0;
    return pip->pi_origbal;
}

/* Original balance x current factor, unset terms stored as 0 and 1. */
double pool_balance(POOL_INFO *pip)
{
    const double b = origbal(pip);
    if (pip->pi_factors[0] == PI_NOT_SET_DBL) pip->pi_factors[0] = 1.0;
    return b * pip->pi_factors[0];
}

/* The loan's current balance: the factor alone for a non-cash loan
** without an original balance; nothing is stored. */
double loan_curbal(const POOL_INFO *pip)
{
    if (pip->pi_origbal == 0.0 && pip->pi_category != PI_CATEGORY_CASH) return pip->pi_factors[0];
    return pip->pi_origbal * pip->pi_factors[0];
}

/* Entry p of a calculator vector; an absent vector gives 0. */
double at(const double *v, int p) { return v && p >= 0 ? v[p] : 0.0; }

double finish(const LOANSYM_CTX *cp, double v, int snap, int contrib)
{
    v = cm_loansym_snap(cp->ls_cmop, v, snap);
    if (cp->ls_contributed) v *= cm_loansym_contrib_factor(cp->ls_cmop, cp->ls_pip, contrib);
    return v;
}

double static_defbal(const POOL_INFO *pip)
{
    if (pip->pi_servp && pip->pi_servp->cmpiserv_nonperf_type > 0) return loan_curbal(pip);
    const auto *lsp = (const PI_LOANSTAT *)pip->pi_loanstatp;
    if (!lsp) return 0.0;
    return lsp->pls_slots[kLoanstatFc].lss_balance + lsp->pls_slots[kLoanstatReo].lss_balance;
}

double n_units(const POOL_INFO *pip)
{
    return pip->pi_servp && pip->pi_servp->cmpiserv_n_units > 1e-20 ? pip->pi_servp->cmpiserv_n_units : 0.0;
}

/* BV, PREV_BV and PRINC_BV: the loan's book value now, at the period
** start, and their difference, in run and static evaluation alike. */
double bond_value_row(LOANSYM_CTX *cp)
{
    CMO *cmop = cp->ls_cmop;
    POOL_INFO *pip = cp->ls_pip;
    MB_WORK *wp = cp->ls_wp;
    if (cp->ls_sym == LS_BV) return finish(cp, cmsymbl_get_loan_bond_value(cmop, pip, wp, 0, 0, 0), LS_SNAP_BALANCE, LS_CONTRIB_FULL);
    const double prev = cmsymbl_get_loan_bond_value(cmop, pip, wp, -1, 0, 0);
    if (cp->ls_sym == LS_PREV_BV) return finish(cp, prev, LS_SNAP_BALANCE, LS_CONTRIB_FULL);
    return finish(cp, prev - cmsymbl_get_loan_bond_value(cmop, pip, wp, 0, 0, 0), LS_SNAP_FLOW, LS_CONTRIB_FULL);
}

/* The scheduled-amortisation rows in static evaluation: the pool balance,
** or 0 for the schedule's own amounts. */
double scham_static(LOANSYM_CTX *cp, double v, int snap)
{
    cm_loansym_define_collat_guard(cp);
    return cm_loansym_init_surv(cp->ls_pip, finish(cp, v, snap, LS_CONTRIB_FULL));
}

double static_value(LOANSYM_CTX *cp)
{
    POOL_INFO *pip = cp->ls_pip;
    switch (cp->ls_sym) {
    case LS_CURBAL: case LS_PREVBAL: return finish(cp, pool_balance(pip), LS_SNAP_BALANCE, LS_CONTRIB_FULL);
    case LS_DEFBAL: return finish(cp, static_defbal(pip), LS_SNAP_BALANCE, LS_CONTRIB_FULL);
    case LS_SCHAM_CURBAL: case LS_SCHAM_PREVBAL: return scham_static(cp, pool_balance(pip), LS_SNAP_BALANCE);
    case LS_SCHAM_SCHEDP: case LS_SCHAM_PREP_AMT: return scham_static(cp, 0.0, LS_SNAP_FLOW);
    case LS_CURPMT:
        cm_loansym_define_collat_guard(cp);
        return cm_loansym_snap(cp->ls_cmop, pip->pi_curpmt, LS_SNAP_FLOW);
    case LS_SCHAM_CURPMT:
        cm_loansym_define_collat_guard(cp);
        return cm_loansym_snap(cp->ls_cmop, cm_loansym_init_surv(pip, pip->pi_curpmt), LS_SNAP_FLOW);
    case LS_N_UNITS: case LS_PREV_N_UNITS: return n_units(pip);
    case LS_DRAWAVAIL: {
        if (!pip->pi_loanattrp) return 0.0;
        const double v = pip->pi_loanattrp->loanattr_max_draw - loan_curbal(pip);
        return v > 0.0 ? v : 0.0;
    }
    case LS_PREP_AMT: case LS_PRINC_PREPAY: case LS_BLNEXTFEE: case LS_NEW_DEF_AMT:
        cm_loansym_define_collat_guard(cp);
        return 0.0;
    case LS_OPTINT: {
        CMO *mp = cp->ls_cmop->cmo_where_is_matriarch ? cp->ls_cmop->cmo_where_is_matriarch : cp->ls_cmop;
        mp->cmo_need_optint = 1;
        return 0.0;
    }
    case LS_BV: case LS_PREV_BV: case LS_PRINC_BV: return bond_value_row(cp);
    default: return 0.0; /* the names that exist only in a run */
    }
}

/* The previous survival factor divides the scheduled-amortisation rows. */
double scham_quot(const LOANSYM_CTX *cp, double amount) { return cm_loansym_surv_quot(amount, cp->ls_wadp->wad_bal_mult); }

/* A scheduled-amortisation row of a run: snap, the full contributed
** factor, then the initial survival factor. */
double scham_run(LOANSYM_CTX *cp, double v, int snap)
{
    return cm_loansym_init_surv(cp->ls_pip, finish(cp, v, snap, LS_CONTRIB_FULL));
}

/* An asset-backed deal's amount of an optional vector: 0 without the
** vector, which is checked before the SELL_COLLAT guard. */
double optional_vector(LOANSYM_CTX *cp, const double *v, int snap)
{
    if (!cp->ls_cmop->cmo_wl_marker || !v) return 0.0;
    cm_loansym_sell_collat_guard(cp);
    return finish(cp, at(v, cp->ls_per), snap, LS_CONTRIB_NOPO);
}

/* The forbearance accumulation at the period start: the per-loan
** record's, or in a closing-schedule case the block's entry of the
** previous period. */
double prev_forb_accum(LOANSYM_CTX *cp)
{
    CMO *cmop = cp->ls_cmop;
    if (!cmop->cmo_wl_marker) return 0.0;
    cm_loansym_sell_collat_guard(cp);
    const double *v = cp->ls_mbp->mb_vaddl[kAddlForbAccum];
    double a = cp->ls_wadp->wad_forb_bal;
    if (cmop->cmo_closing_sched_case_12 && v && cp->ls_per > 0) a = v[cp->ls_per - 1];
    return cp->ls_contributed ? a * cm_loansym_contrib_factor(cmop, cp->ls_pip, LS_CONTRIB_NOPO) : a;
}

/* A credit-event row: only in an asset-backed deal, under the SELL_COLLAT
** guard, entry p of the block's vector without the PO percentage. */
double credit_event(LOANSYM_CTX *cp, double v)
{
    if (!cp->ls_cmop->cmo_wl_marker) return 0.0;
    cm_loansym_sell_collat_guard(cp);
    return finish(cp, v, LS_SNAP_FLOW, LS_CONTRIB_NOPO);
}

bool is_swap_asset(const POOL_INFO *pip) { return pip->pi_agency == 91 || pip->pi_agency == 93; }

double run_value(LOANSYM_CTX *cp)
{
    CMO *cmop = cp->ls_cmop;
    POOL_INFO *pip = cp->ls_pip;
    const MB *mbp = cp->ls_mbp;
    const MB_WORK *wp = cp->ls_wp;
    const WAD *wadp = cp->ls_wadp;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const int p = cp->ls_per;
    const bool abs_deal = cmop->cmo_wl_marker != 0;
    switch (cp->ls_sym) {
    case LS_CURBAL: return finish(cp, wp->w_bal + cm_loansym_defaulted_part(wp), LS_SNAP_BALANCE, LS_CONTRIB_FULL);
    case LS_PREVBAL: return finish(cp, wadp->wad_bal + wadp->wad_pipeline, LS_SNAP_BALANCE, LS_CONTRIB_FULL);
    case LS_DEFBAL: {
        const double v = wp->w_nonperf == 1 ? wp->w_bal + cm_loansym_defaulted_part(wp) : cm_loansym_defaulted_part(wp);
        return finish(cp, v, LS_SNAP_BALANCE, LS_CONTRIB_FULL);
    }
    case LS_SCHAM_CURBAL: return scham_run(cp, scham_quot(cp, wadp->wad_bal - wadp->wad_sched_prin), LS_SNAP_BALANCE);
    case LS_SCHAM_PREVBAL: return scham_run(cp, scham_quot(cp, wadp->wad_bal), LS_SNAP_BALANCE);
    case LS_SCHAM_SCHEDP: return scham_run(cp, scham_quot(cp, wadp->wad_sched_prin), LS_SNAP_FLOW);
    case LS_SCHAM_PREP_AMT: return scham_run(cp, scham_quot(cp, wadp->wad_prepay), LS_SNAP_FLOW);
    case LS_SCHAM_CURPMT: {
        /* the initial survival factor divides before the snapping here */
        const double v = scham_quot(cp, wadp->wad_bal * wp->w_grossrate_frac + wadp->wad_sched_prin);
        return cm_loansym_snap(cmop, cm_loansym_init_surv(pip, v), LS_SNAP_FLOW);
    }
    case LS_PREP_AMT: case LS_PRINC_PREPAY: return finish(cp, wadp->wad_prepay, LS_SNAP_FLOW, LS_CONTRIB_FULL);
    case LS_PRINC_SCHED: case LS_SCHEDP: {
        double v;
        int contrib = LS_CONTRIB_FULL;
        if (!pip->pi_cmop) {
            v = wadp->wad_sched_prin;
        } else if ((const void *)pip->pi_cmop == (const void *)pip->pi_pnum) {
            return 0.0;
        } else {
            v = at(mbp->mb_vschedprincipal, p);
            contrib = LS_CONTRIB_NOPO;
        }
        /* the factor comes before the snapping here */
        if (cp->ls_contributed) v *= cm_loansym_contrib_factor(cmop, pip, contrib);
        return cm_loansym_snap(cmop, v, LS_SNAP_FLOW);
    }
    case LS_CURPMT:
        return cm_loansym_snap(cmop, wadp->wad_bal * wp->w_grossrate_frac + wadp->wad_sched_prin, LS_SNAP_FLOW);
    case LS_OPTINT:
        cm_loansym_sell_collat_guard(cp);
        return finish(cp,
                      cmsymbl_loan_optint(cmop, cp->ls_mbp, cp->ls_wp, p, cmop->cmo_use_unmodified_coupon_for_optint),
                      LS_SNAP_FLOW, LS_CONTRIB_NOPO);
    case LS_INT:
        /* a closing-schedule case has no host collateral override to take
        ** off: the deal refuses the host's collateral flows in such a case */
        cm_loansym_sell_collat_guard(cp);
        return finish(cp, at(mbp->mb_vinterest, p), LS_SNAP_FLOW, LS_CONTRIB_NOPO);
    case LS_PRINC:
        cm_loansym_sell_collat_guard(cp);
        return finish(cp, at(mbp->mb_vprincipal, p), LS_SNAP_FLOW, LS_CONTRIB_NOPO);
    case LS_CF:
        cm_loansym_sell_collat_guard(cp);
        return finish(cp, at(mbp->mb_vcashflow, p), LS_SNAP_FLOW, LS_CONTRIB_NOPO);
    case LS_GROSS_CF:
        cm_loansym_sell_collat_guard(cp);
        return finish(cp, at(mbp->mb_vcashflow, p) + at(mbp->mb_vservfeeamt, p), LS_SNAP_FLOW, LS_CONTRIB_NOPO);
    /* the block's liquidation vector holds the defaulted balance liquidated
    ** in the period, its recovery vector what the liquidation recovered */
    case LS_LIQUIDATE: return credit_event(cp, at(mbp->mb_vlossprincipal, p));
    case LS_RECOVER: return credit_event(cp, at(mbp->mb_vrecovprincipal, p));
    case LS_NET_LOSS: return credit_event(cp, at(mbp->mb_vlossprincipal, p) - at(mbp->mb_vrecovprincipal, p));
    case LS_PRINCSHORT_PAYBACK_AS_INT:
        /* only a re-REMIC asset whose child tranche pays its principal
        ** shortfall paybacks as interest carries the mark */
        if (!abs_deal) return 0.0;
        cm_loansym_sell_collat_guard(cp);
        if (!sp || !(sp->cmpiserv_flags2 & kPrincShortAsInt)) return 0.0;
        return finish(cp, at(mbp->mb_vrecovprincipal, p), LS_SNAP_FLOW, LS_CONTRIB_NOPO);
    case LS_DRAW:
        if (!abs_deal) return 0.0;
        cm_loansym_sell_collat_guard(cp);
        return finish(cp, at(mbp->mb_vdraws, p), LS_SNAP_FLOW, LS_CONTRIB_NONE);
    case LS_DRAWAVAIL: {
        if (!wp->w_has_draws || !pip->pi_loanattrp) return 0.0;
        const double v = pip->pi_loanattrp->loanattr_max_draw * wp->w_draw_base - wp->w_bal;
        return v > 0.0 ? v : 0.0;
    }
    case LS_BLNEXTFEE: return cm_loansym_snap(cmop, wp->w_fee_amt, LS_SNAP_FLOW);
    case LS_NEW_DEF_AMT:
        cm_loansym_sell_collat_guard(cp);
        return finish(cp, at(mbp->mb_vdefaultamt, p), LS_SNAP_FLOW, LS_CONTRIB_FULL);
    case LS_PENDING_RECOVER_FROM_DEFBAL:
        if (!abs_deal) return 0.0;
        cm_loansym_sell_collat_guard(cp);
        return finish(cp, at(mbp->mb_vpending_recov, p), LS_SNAP_FLOW, LS_CONTRIB_NOPO);
    case LS_PIKBAL: case LS_PREV_PIKBAL: case LS_PIKPMT: case LS_PIKAMT: {
        /* only a PIK loan has PIK amounts: a pseudo pool, or one whose
        ** servicing record marks PIK */
        cm_loansym_sell_collat_guard(cp);
        if (pip->pi_category != kPseudoCategory && !(sp && (sp->cmpiserv_flags & PISERV_PIK))) return 0.0;
        if (cp->ls_sym == LS_PIKBAL) return finish(cp, at(mbp->mb_vpikbal, p), LS_SNAP_BALANCE, LS_CONTRIB_FULL);
        if (cp->ls_sym == LS_PREV_PIKBAL)
            return finish(cp, p > 0 ? at(mbp->mb_vpikbal, p - 1) : 0.0, LS_SNAP_BALANCE, LS_CONTRIB_FULL);
        const double *v = cp->ls_sym == LS_PIKPMT ? mbp->mb_vpikpmt : mbp->mb_vpikamt;
        return finish(cp, at(v, p), LS_SNAP_FLOW, LS_CONTRIB_NOPO);
    }
    case LS_FORB_AMT: return optional_vector(cp, mbp->mb_vaddl[kAddlForbAmt], LS_SNAP_FLOW);
    case LS_FORB_RECOV: return optional_vector(cp, mbp->mb_vaddl[kAddlForbRecov], LS_SNAP_FLOW);
    case LS_FORB_ACCUM: return optional_vector(cp, mbp->mb_vaddl[kAddlForbAccum], LS_SNAP_BALANCE);
    case LS_PREV_FORB_ACCUM: return prev_forb_accum(cp);
    case LS_DEFERINT:
        cm_loansym_sell_collat_guard(cp);
        return finish(cp, at(mbp->mb_vdeferint, p), LS_SNAP_FLOW, LS_CONTRIB_NOPO);
    case LS_ACCUM_DEFERINT: return finish(cp, at(mbp->mb_vdeferint_bal, p), LS_SNAP_FLOW, LS_CONTRIB_NOPO);
    case LS_INTSHORT_ACCUM:
        cm_loansym_sell_collat_guard(cp);
        if (is_swap_asset(pip)) {
            /* the interest-shortfall protection a swap asset has paid and
            ** not yet been paid back */
            const auto *cds = sp ? static_cast<const PI_CDS *>(sp->cmpiserv_cdsp) : nullptr;
            const double v = cds && cds->cds_intshort ? cds->cds_carried : 0.0;
            return finish(cp, v, LS_SNAP_BALANCE, LS_CONTRIB_NOPO);
        }
        if (!abs_deal) return 0.0;
        return finish(cp, at(mbp->mb_vdeferint_bal, p), LS_SNAP_BALANCE, LS_CONTRIB_NOPO);
    case LS_INTSHORT_CURRENT: case LS_INTSHORT_PAYBACK: {
        /* without a host collateral override (refused in a closing-schedule
        ** case) the shortfalls come from the accumulated deferred interest */
        const double *A = mbp->mb_vdeferint_bal;
        if (!pip->pi_cmop || !abs_deal || !A || p <= 0) return 0.0;
        cm_loansym_sell_collat_guard(cp);
        const double d = cp->ls_sym == LS_INTSHORT_CURRENT ? A[p] - A[p - 1] : A[p - 1] - A[p];
        return finish(cp, d > 0.0 ? d : 0.0, LS_SNAP_BALANCE, LS_CONTRIB_NOPO);
    }
    case LS_PMT_DELINQ_BAL: case LS_PMT_DELINQ_INT: case LS_PMT_DELINQ_PRINC: case LS_PMT_DELINQ_INT_REC:
    case LS_PMT_DELINQ_PRINC_REC:
        /* only while a delinquent-payment assumption is in force for the
        ** loan: the per-loan record keeps the last amounts the buckets
        ** rolled, which a loan whose status turns the assumption off (or
        ** the next loan the record serves) must not report */
        if (wp->w_n_delinq_rates <= 0 || wp->w_n_delinq_buckets <= 0) return 0.0;
        switch (cp->ls_sym) {
        case LS_PMT_DELINQ_BAL: return wadp->wad_delinq_bal;
        case LS_PMT_DELINQ_INT: return wadp->wad_delinq_int;
        case LS_PMT_DELINQ_PRINC: return wadp->wad_delinq_prin;
        /* what the period collects of the delinquent payments held back */
        case LS_PMT_DELINQ_INT_REC: return wadp->wad_delinq_liq_int;
        default: return wadp->wad_delinq_liq_prin;
        }
    case LS_N_UNITS: return wp->w_bal < 0.0005 ? 0.0 : n_units(pip) * wp->w_bal_mult;
    case LS_PREV_N_UNITS: return wadp->wad_bal < 0.0005 ? 0.0 : n_units(pip) * wadp->wad_bal_mult;
    case LS_ADDL_BALRED:
        /* the loan step keeps the period's additional balance reduction of
        ** the loan's ADDL_BALRED formula in the per-loan record */
        if (pip->pi_cmop || !sp || !sp->cmpiserv_expr_addl_balred) return 0.0;
        return cm_loansym_snap(cmop, wadp->wad_adj_bal, LS_SNAP_FLOW);
    case LS_ADDL_PMT:
        if (pip->pi_cmop || !sp || !sp->cmpiserv_expr_addl_pmt) return 0.0;
        return cm_loansym_snap(cmop, wadp->wad_adj_int, LS_SNAP_FLOW);
    case LS_BV: case LS_PREV_BV: case LS_PRINC_BV: return bond_value_row(cp);
    case LS_UNREALIZED_WRITEDOWN_ACCUM: {
        /* only a no-writedown loan, a pseudo pool or a swap asset accumulates
        ** unrealised writedowns; the amount is not snapped */
        const double *v = mbp->mb_vunrealized_writedownaccum;
        if (!v) return 0.0;
        cm_loansym_sell_collat_guard(cp);
        if (!(sp && (sp->cmpiserv_flags & PISERV_WRITEDOWN)) && pip->pi_category != kPseudoCategory &&
            !is_swap_asset(pip))
            return 0.0;
        const double a = at(v, p);
        return cp->ls_contributed ? a * cm_loansym_contrib_factor(cmop, pip, LS_CONTRIB_FULL) : a;
    }
    case LS_UNADVANCED_INTLOSS: return optional_vector(cp, mbp->mb_vaddl[kAddlUnadvancedIntloss], LS_SNAP_FLOW);
    case LS_ADVANCED_PRINC: return optional_vector(cp, mbp->mb_vaddl[kAddlAdvancedPrinc], LS_SNAP_FLOW);
    default: run_row_missing(cp);
    }
}

} // namespace

double cmo_eval_simple_pool_symnames(CMO *cmop, int sym, int contributed, POOL_INFO *pip, MB *mbp)
{
    if (sym == LS_SIMPLE_END) return 1.0;
    if (sym <= LS_SIMPLE_START || sym > LS_SIMPLE_END) {
        CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
        if (check.active()) {
            char msg[64];
            snprintf(msg, sizeof msg, "Bad LOAN()/POOL() argument %d", sym);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        }
        return 0.0;
    }
    if (sym == LS_BANKRUPT_NET_LOSS) return 0.0;
    LOANSYM_CTX c;
    cm_loansym_ctx(cmop, sym, contributed, pip, mbp, &c);
    if (sym == LS_ORIGBAL) {
        const double v = origbal(pip);
        return contributed ? v * cm_loansym_contrib_factor(cmop, pip, LS_CONTRIB_FULL) : v;
    }
    return c.ls_run ? run_value(&c) : static_value(&c);
}
