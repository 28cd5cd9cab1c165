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
** Run values whose calculator amounts are not kept yet (defaulted
** balances, survival factors of the previous period, PIK, forbearance,
** shortfall and writedown vectors) raise "not yet supported".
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

/* Entries of loanstat_namelist summed by DEFBAL in static evaluation. */
constexpr int kLoanstatFc = 4;
constexpr int kLoanstatReo = 5;

[[noreturn]] void run_not_yet(const LOANSYM_CTX *cp)
{
    const std::string what = std::string(cmo_pool_symnames[cp->ls_sym]) + " in a run";
    cm_not_yet_supported(cp->ls_cmop, "cmo_eval_simple_pool_symnames", what.c_str());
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
    case LS_BV: case LS_PREV_BV: case LS_PRINC_BV:
        /* the loan's bond value comes with the book-value names */
        cm_not_yet_supported(cp->ls_cmop, "cmsymbl_get_loan_bond_value");
        return 0.0;
    default: return 0.0; /* the names that exist only in a run */
    }
}

double run_value(LOANSYM_CTX *cp)
{
    CMO *cmop = cp->ls_cmop;
    POOL_INFO *pip = cp->ls_pip;
    const MB *mbp = cp->ls_mbp;
    const MB_WORK *wp = cp->ls_wp;
    const WAD *wadp = cp->ls_wadp;
    const int p = cp->ls_per;
    const bool abs_deal = cmop->cmo_wl_marker != 0;
    switch (cp->ls_sym) {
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
    case LS_INT:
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
    case LS_DRAW:
        if (!abs_deal) return 0.0;
        cm_loansym_sell_collat_guard(cp);
        return finish(cp, at(mbp->mb_vdraws, p), LS_SNAP_FLOW, LS_CONTRIB_NONE);
    case LS_NEW_DEF_AMT:
        cm_loansym_sell_collat_guard(cp);
        return finish(cp, at(mbp->mb_vdefaultamt, p), LS_SNAP_FLOW, LS_CONTRIB_FULL);
    case LS_PENDING_RECOVER_FROM_DEFBAL:
        if (!abs_deal) return 0.0;
        cm_loansym_sell_collat_guard(cp);
        return finish(cp, at(mbp->mb_vpending_recov, p), LS_SNAP_FLOW, LS_CONTRIB_NOPO);
    case LS_DEFERINT:
        cm_loansym_sell_collat_guard(cp);
        return finish(cp, at(mbp->mb_vdeferint, p), LS_SNAP_FLOW, LS_CONTRIB_NOPO);
    case LS_ACCUM_DEFERINT: return finish(cp, at(mbp->mb_vdeferint_bal, p), LS_SNAP_FLOW, LS_CONTRIB_NOPO);
    case LS_PMT_DELINQ_BAL: return wadp->wad_delinq_bal;
    case LS_PMT_DELINQ_INT: return wadp->wad_delinq_int;
    case LS_PMT_DELINQ_PRINC: return wadp->wad_delinq_prin;
    case LS_ADDL_BALRED: case LS_ADDL_PMT:
        if (pip->pi_cmop) return 0.0;
        run_not_yet(cp);
    default: run_not_yet(cp);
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
