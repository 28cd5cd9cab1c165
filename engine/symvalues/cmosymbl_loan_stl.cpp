/*
** LOAN_STUDENT and LOAN_ARREARAGE: named values of the current loan's
** student-loan terms and arrearage record.
**
** Outside a projection the values come from the loan's terms. While the
** collateral run projects the loan (its block has linked the per-loan
** record), the arrearage values are the period's amounts of the loan's
** arrearage projection record, and the student-loan values are those of
** the loan's work state (STL_STATE: its own, or the status cohort's whose
** block is being projected) and of the calculator's work record: the
** months on the loan's own clock, the months to the next coupon reset, the
** deferred (accrued) interest and the part of it the period added, and the
** balances as LOAN("CURBAL") and LOAN("PREVBAL") read them.
**
** A loan without student-loan terms reads 0 in a deal whose
** silent-collateral code (cmo_topdeal_only_mark) is 1, the deal parsed
** with placeholder collateral; any other deal refuses the call.
*/
#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/calc/cmbs.h"
#include "engine/lang/cmopars.h"
#include "engine/loanstep/cmombs_arrears.h"
#include "engine/loanstep/cmostl_run.h"
#include "engine/reftab/cmoidx.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_loan.h"
#include "engine/symbols/cmosymbl_tables.h"

namespace {

enum {
    STL_STATUS = 0, STL_NMON_TO_REPAY, STL_NMON_TO_RESET, STL_RESET_PERIOD, STL_INDEXTYPE, STL_MARGIN, STL_RATECAP,
    STL_ISP_PMT, STL_SAP_INDEXTYPE, STL_SAP_MARGIN, STL_SAP_PAY_PERIOD, STL_SAP_TO_NEXT_PAY, STL_SAP_PMT,
    STL_SAP_ACCRUED, STL_GUAR_PCT, STL_ACCRUEDINT, STL_NMON_SINCE_REPAY, STL_PREV_ACCRUEDINT, STL_NEW_ACCRUEDINT,
    STL_CURBAL_PLUS_ACCRUED, STL_PREVBAL_PLUS_ACCRUED, STL_ISP_ACCRUED, STL_ISP_NEW, STL_SAP_NEW, STL_GUAR_INTPCT,
    STL_GUAR_PRNPCT, STL_DESCR, STL_SCHOOL_TYPE, STL_CONS_FEE_RATE, STL_CONS_FEE_AMT, STL_IN_STATUS,
    STL_REPAYMENT_FEE, STL_BBRR_SHORTFALL, STL_N_UNITS, STL_LAST = STL_N_UNITS
};
enum { ARR_CURBAL = 0, ARR_PREVBAL, ARR_SCHED_PMT, ARR_PREP_PMT, ARR_LIQUIDATE, ARR_RECOVER, ARR_TOT_PMT,
       ARR_LAST = ARR_TOT_PMT };
/* The front end's code for REPAY_EXCLUDE_IBR in IN_STATUS. */
constexpr int kRepayExcludeIbr = 99;

[[noreturn]] void plain_fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

void guarded_bad(CMO *cmop, const char *fmt, int sym)
{
    CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
    if (!check.active()) return;
    char msg[96];
    snprintf(msg, sizeof msg, fmt, sym);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

/* The name of index n, or "NA" beyond the indexes the environment knows. */
double index_name(CMO *cmop, EXPR exprp, int n)
{
    const CMOENV *envp = cm_cmoenvp(cmop);
    if (envp && n > cmop->cmo_n_index_info - 1 && n <= envp->cmoenv_last_indexno) cm_fill_deal_extended_index_info(cmop);
    const char *name = envp && n >= 0 && n <= envp->cmoenv_last_indexno && envp->cmoenv_index_names
                           ? envp->cmoenv_index_names[n]
                           : nullptr;
    return cm_string_result(exprp, name ? name : "NA");
}

int status_arg(int s) { return s >= 0 && s < STL_N_STATUS ? s : 0; }

/* IN_STATUS(code [, month]): the status tested is the one in force at the
** month by the loan's status changes, else the current status. */
double in_status(CMO *cmop, int fcnno, const PI_STL *stlp, const STL_STATE *st, int status, const double *args,
                 int nargs)
{
    cmsym_args_chk(cmop, nargs, 1, 2, fcnno);
    if (nargs < 1) return 0.0;
    if (nargs >= 2)
        if (const STL_STCHG *ch = cm_get_cur_stchgp(cmop, stlp, st, cm_deal_int(args[1]))) status = ch->stchg_status;
    const int c = cm_deal_int(args[0]);
    if (c == kRepayExcludeIbr) return status == STL_REPAY ? 1.0 : 0.0;
    if (status == c) return 1.0;
    return c == STL_REPAY && (status == STL_IN_IBR || status == STL_POST_IBR) ? 1.0 : 0.0;
}

/* The static balance plus the initial accrued interest; unset factor and
** balance of the pool become 1 and 0. */
double balance_plus_accrued(POOL_INFO *pip, const PI_STL *stlp)
{
    if (pip->pi_factors[0] == PI_NOT_SET_DBL) pip->pi_factors[0] = 1.0;
    if (pip->pi_origbal == PI_NOT_SET_DBL) pip->pi_origbal = 0.0;
    return pip->pi_factors[0] * pip->pi_origbal + stlp->pistl_accruedint;
}

/* The work state of the student loan the deal's block projects: the
** status cohort's when the block is one of the loan's cohort blocks, else
** the loan's own. */
const STL_STATE *projected_state(const CMO *cmop, const PI_STL *stlp)
{
    for (const STL_COHORT *c : stlp->stl_state.stl_cohortp)
        if (c && c->stlc_mbp && c->stlc_mbp == cmop->cmo_pool_mbp) return &c->stlc_state;
    return &stlp->stl_state;
}

/* A student-loan value of the projected period (the status-free names;
** the others are read the same way as outside a projection). */
double student_run_value(const PI_STL *stlp, const STL_STATE *st, const MB_WORK *wp, int sym)
{
    const int age = wp->w_per - st->stl_first_fee_per; /* months on the loan's own clock */
    const WAD *wadp = wp->w_wadp;
    const double accrued = wp->w_defint_bal, accrued_now = wp->w_defint_per;
    const double curbal = wp->w_bal + cm_loansym_defaulted_part(wp);
    const double prevbal = wadp ? wadp->wad_bal + wadp->wad_pipeline : 0.0;
    switch (sym) {
    case STL_NMON_TO_REPAY: return std::max(stlp->pistl_nmon_to_repay - age, 0);
    case STL_NMON_SINCE_REPAY: return std::max(age - stlp->pistl_nmon_to_repay, 0);
    case STL_NMON_TO_RESET: return wp->w_rate_reset_cnt;
    case STL_ISP_PMT: return st->stl_isp_pmt;
    case STL_SAP_TO_NEXT_PAY: return st->stl_sap_to_next_pay;
    case STL_SAP_PMT: return st->stl_sap_pmt;
    case STL_SAP_ACCRUED: return st->stl_sap_accrued;
    case STL_ACCRUEDINT: return accrued;
    case STL_PREV_ACCRUEDINT: return accrued - accrued_now;
    case STL_NEW_ACCRUEDINT: return accrued_now;
    case STL_CURBAL_PLUS_ACCRUED: return curbal + accrued;
    case STL_PREVBAL_PLUS_ACCRUED: return prevbal + accrued - accrued_now;
    case STL_ISP_ACCRUED: return st->stl_isp_accrued;
    case STL_ISP_NEW: return st->stl_isp_new;
    case STL_SAP_NEW: return st->stl_sap_new;
    case STL_CONS_FEE_AMT: return st->stl_cons_fee_amt;
    case STL_REPAYMENT_FEE: return st->stl_repay_fee_amt;
    case STL_BBRR_SHORTFALL: return st->stl_extra_amt;
    default: return st->stl_units_amt; /* STL_N_UNITS */
    }
}

bool read_in_run(int sym)
{
    switch (sym) {
    case STL_NMON_TO_REPAY: case STL_NMON_SINCE_REPAY: case STL_NMON_TO_RESET: case STL_ISP_PMT:
    case STL_SAP_TO_NEXT_PAY: case STL_SAP_PMT: case STL_SAP_ACCRUED: case STL_ACCRUEDINT: case STL_PREV_ACCRUEDINT:
    case STL_NEW_ACCRUEDINT: case STL_CURBAL_PLUS_ACCRUED: case STL_PREVBAL_PLUS_ACCRUED: case STL_ISP_ACCRUED:
    case STL_ISP_NEW: case STL_SAP_NEW: case STL_CONS_FEE_AMT: case STL_REPAYMENT_FEE: case STL_BBRR_SHORTFALL:
    case STL_N_UNITS: return true;
    default: return false;
    }
}

/* The per-loan record of the loan the deal's block projects, or NULL
** outside a projection. */
const WAD *projecting(const CMO *cmop)
{
    const MB *mbp = cmop->cmo_pool_mbp;
    return mbp && mbp->mb_workp ? mbp->mb_workp->w_wadp : nullptr;
}

/* An arrearage value of the projected period: the balance left, the
** period's payment, prepayment, release of defaulted units (liquidation)
** and its recovery, and the total collected; the balance at the period
** start adds back what the period paid and released. */
double arrearage_run_value(const ARREARAGE *a, int sym)
{
    switch (sym) {
    case ARR_CURBAL: return a->arr_total_bal;
    case ARR_PREVBAL: return a->arr_total_bal + a->arr_total_cash + a->arr_released_amt - a->arr_recovery;
    case ARR_SCHED_PMT: return a->arr_cash;
    case ARR_PREP_PMT: return a->arr_prepaid_amt;
    case ARR_LIQUIDATE: return a->arr_released_amt;
    case ARR_RECOVER: return a->arr_recovery;
    default: return a->arr_total_cash; /* ARR_TOT_PMT */
    }
}

} // namespace

double cm_eval_loan_student(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs)
{
    auto *pip = (POOL_INFO *)cmop->cmo_cur_pip;
    if (!pip) plain_fatal(cmop, " LOAN_STUDENT() can be used only in collateral-context expressions.");
    PI_STL *stlp = cm_pip_stlp(pip);
    if (!stlp) {
        if (cmop->cmo_topdeal_only_mark == 1) return 0.0;
        plain_fatal(cmop, " LOAN_STUDENT() can be used only in student loan type collateral.");
    }
    cmsym_args_chk(cmop, nargs, 1, 3, fcnno);
    if (nargs < 1) return 0.0;
    const int sym = cm_deal_int(args[0]);
    if (sym < 0 || sym > STL_LAST) {
        guarded_bad(cmop, "Bad LOAN_STUDENT() argument %d", sym);
        return 0.0;
    }
    /* a block without its work record projects nothing: the terms then */
    const MB_WORK *wp = cmop->cmo_pool_mbp ? cmop->cmo_pool_mbp->mb_workp : nullptr;
    static const STL_STATE kNoState = {};
    const STL_STATE *st = wp ? projected_state(cmop, stlp) : &kNoState;
    if (wp && read_in_run(sym)) return student_run_value(stlp, st, wp, sym);
    /* before its first period the state holds no status yet: the terms' */
    const int status = status_arg(wp && wp->w_per >= 1 ? st->stl_status : stlp->pistl_status);
    switch (sym) {
    case STL_STATUS: return cm_string_result(exprp, stl_status_list[status]);
    case STL_NMON_TO_REPAY: return stlp->pistl_nmon_to_repay > 0 ? stlp->pistl_nmon_to_repay : 0.0;
    case STL_NMON_TO_RESET: return stlp->pistl_nmon_to_reset;
    case STL_RESET_PERIOD: return stlp->pistl_reset_period;
    case STL_INDEXTYPE: return index_name(cmop, exprp, stlp->pistl_indextype[status]);
    case STL_MARGIN: return stlp->pistl_margin[status];
    case STL_RATECAP: return stlp->pistl_ratecap[status];
    case STL_SAP_INDEXTYPE: return index_name(cmop, exprp, stlp->pistl_sap_indextype[status]);
    case STL_SAP_MARGIN: return stlp->pistl_sap_margin[status];
    case STL_SAP_PAY_PERIOD: return stlp->pistl_sap_pay_period;
    case STL_SAP_TO_NEXT_PAY: return stlp->pistl_sap_to_next_pay;
    case STL_GUAR_PCT:
    case STL_GUAR_PRNPCT: return stlp->pistl_guar_pct1;
    case STL_GUAR_INTPCT: return stlp->pistl_guar_pct2;
    case STL_ACCRUEDINT:
    case STL_PREV_ACCRUEDINT: return stlp->pistl_accruedint;
    case STL_NMON_SINCE_REPAY: /* static: minus the repayment start month */
        return stlp->pistl_nmon_to_repay < 0 ? -stlp->pistl_nmon_to_repay : 0.0;
    case STL_CURBAL_PLUS_ACCRUED:
    case STL_PREVBAL_PLUS_ACCRUED: return balance_plus_accrued(pip, stlp);
    case STL_DESCR: return stlp->pistl_descr ? cm_string_result(exprp, stlp->pistl_descr) : 0.0;
    case STL_SCHOOL_TYPE: return stlp->pistl_school_type ? cm_string_result(exprp, stlp->pistl_school_type) : 0.0;
    case STL_CONS_FEE_RATE: return stlp->pistl_cons_fee;
    case STL_IN_STATUS: return in_status(cmop, fcnno, stlp, st, status, args + 1, nargs - 1);
    case STL_N_UNITS: return stlp->pistl_units;
    case STL_ISP_PMT: case STL_SAP_PMT: case STL_SAP_ACCRUED: case STL_NEW_ACCRUEDINT: case STL_ISP_ACCRUED:
    case STL_ISP_NEW: case STL_SAP_NEW: return 0.0; /* amounts of a projection */
    default: /* the state's fees and shortfalls of the projection: none before it */
        return 0.0;
    }
}

double cm_eval_loan_arrearage(CMO *cmop, int fcnno, const double *args, int nargs)
{
    auto *pip = (POOL_INFO *)cmop->cmo_cur_pip;
    if (!pip) plain_fatal(cmop, " LOAN_ARREARAGE() can be used only in collateral-context expressions.");
    cmsym_args_chk(cmop, nargs, 1, 1, fcnno);
    if (nargs < 1) return 0.0;
    const auto *arrp = pip->pi_servp ? (const PI_ARREARAGE *)pip->pi_servp->cmpiserv_arrearagep : nullptr;
    if (!arrp) return 0.0;
    const int sym = cm_deal_int(args[0]);
    if (sym < 0 || sym > ARR_LAST) {
        guarded_bad(cmop, "Bad LOAN_ARREARAGE() argument %d", sym);
        return 0.0;
    }
    /* A projection's record starts from the declared balance with nothing
    ** paid, released or recovered: before the loan's first step has started
    ** it, the loan owes what it declares. */
    if (const WAD *wadp = projecting(cmop); wadp && wadp->wad_arrearsp)
        return arrearage_run_value(wadp->wad_arrearsp, sym);
    return sym == ARR_CURBAL || sym == ARR_PREVBAL ? arrp->arrear_curbal : 0.0;
}
