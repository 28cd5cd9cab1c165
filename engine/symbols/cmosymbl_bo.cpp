/*
** The balance-order pass of the deal's symbol and function callbacks: the
** formula engine asks each symbol and each deal function with which power
** of the loan balance its value scales (1 an amount, 0 a rate, count, date
** or flag), and the callbacks answer without evaluating anything.
**
** Deal symbols are deal-wide values: they never scale with one loan's
** balance. Of the deal functions only those that read a loan amount do.
** The #var functions answer by evaluating their variable's definition in
** the same pass (cmosymbl_vars.cpp).
*/
#include <cstring>
#include <iterator>

#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_loan.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/load/cmorecords.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "formula/parseval_int.h"

namespace {

/* Mode-word bit of the balance-order pass. */
constexpr unsigned kBalanceOrderBit = 2;
/* CONTRIBUTED_AMT as the first argument of LOAN, POOL and ASSET. */
constexpr double kContributedAmt = 9635;
/* The last per-period amount of the loan-name table. */
constexpr int kLastPerPeriodName = 57;

/* Exp-family positions the pass answers by their own rules. */
struct ExpPositions {
    int symvar, lagvar_accum, lagvar, loan, pool, asset, loan_student, loan_arrearage, pv_pool, scham_pv_pool,
        loan_rmtg, loan_unmodified, loan_modified, loan_addl_bvinfo;
};

int exp_position(const char *name)
{
    for (int i = 0; lcl_fcnnames_exp[i]; i++)
        if (strcmp(lcl_fcnnames_exp[i], name) == 0) return i;
    return -1;
}

const ExpPositions &positions()
{
    static const ExpPositions p = {
        exp_position("SYMVAR"),          exp_position("LAGVAR_ACCUM"),   exp_position("LAGVAR"),
        exp_position("LOAN"),            exp_position("POOL"),           exp_position("ASSET"),
        exp_position("LOAN_STUDENT"),    exp_position("LOAN_ARREARAGE"), exp_position("PV_POOL"),
        exp_position("SCHAM_PV_POOL"),   exp_position("LOAN_RMTG"),      exp_position("LOAN_UNMODIFIED"),
        exp_position("LOAN_MODIFIED"),   exp_position("LOAN_ADDL_BVINFO"),
    };
    return p;
}

bool in_list(int code, const int *list, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (list[i] == code) return true;
    return false;
}

/* The code argument i stands for; a value no int holds (NaN, 1e300) is
** CM_BAD_DEAL_INT, which no list holds, so the pass answers 0 and the
** evaluation itself refuses the code. */
int code_at(const double *args, int nargs, int i)
{
    return args && i >= 0 && i < nargs ? cm_deal_int(args[i]) : -1;
}

/* Student-loan amounts: ISP_PMT, SAP_PMT, SAP_ACCRUED, ACCRUEDINT,
** PREV_ACCRUEDINT, NEW_ACCRUEDINT, CURBAL_PLUS_ACCRUED,
** PREVBAL_PLUS_ACCRUED, ISP_ACCRUED, ISP_NEW, SAP_NEW, CONS_FEE_AMT,
** REPAYMENT_FEE, BBRR_SHORTFALL, N_UNITS. */
constexpr int kStudentAmounts[] = {7, 12, 13, 15, 17, 18, 19, 20, 21, 22, 23, 29, 31, 32, 33};
/* Reverse-mortgage amounts: MIP_AMT, SCHED_PMT, MAX_CLAIM_AMT, SERV_AMT,
** FHA_PUT, PRINCIPAL_LIMIT, AVAILABLE_LOC, DRAW_AMT. */
constexpr int kRmtgAmounts[] = {1, 2, 4, 5, 6, 7, 8, 9};
/* OPTINT of the unmodified and modified loan values. */
constexpr int kOptInt = 2;
/* BV and PREV_BV of the additional bond-value information. */
constexpr int kBvInfoAmounts[] = {0, 1};

/* Whether the loan-data field that the first argument of COMMERCIAL_OP or
** ASSET_INFO names is an amount. The argument is the field's index in the
** deal's loan-data registry (as the reader binds it) or a string naming
** the field. A field is an amount when the asset-information table adds
** up its values of pools put together (its clustering rule is SUM): that
** is what a value that scales with the balance does; a field the table
** averages (WAVG) or does not combine is a ratio, code or text. The rule
** is in the registry from the collateral post-processing on; an unknown
** name, a negative index and an index past the registry name no amount. */
bool loandata_field_is_amount(const CMO *cmop, EXPR exprp, const double *args)
{
    if (!args || !cmop->cmo_v_loandata_names) return false;
    int idx = -1;
    if (const char *name = EVAL_BO_parseval_num2qword(exprp, args[0])) {
        for (int i = 0; i < cmop->cmo_n_loandata && idx < 0; i++)
            if (cmop->cmo_v_loandata_names[i].ldn_name && strcmp(cmop->cmo_v_loandata_names[i].ldn_name, name) == 0)
                idx = i;
    } else {
        idx = cm_deal_int(args[0]);
    }
    if (idx < 0 || idx >= cmop->cmo_n_loandata) return false;
    return cmop->cmo_v_loandata_names[idx].ldn_cluster_sep == ASSETINF_GRP_CALC_SUM;
}

} // namespace

int cm_expr_in_balance_order_pass(EXPR exprp)
{
    const EXPR_HEADER *h = expr_hdr(exprp);
    return h && (h->expr_flags & kBalanceOrderBit) ? 1 : 0;
}

double EVAL_BO_cmo_eval_pool_symnames(CMO *cmop, EXPR exprp, int, int, int sym, const double *args)
{
    if (sym <= kLastPerPeriodName) return 1.0;
    switch (sym) {
    /* amounts of the loan beyond the per-period names: they scale with its balance */
    case LS_PREPAYPENALTY_POINTS: case LS_PREPAYPENALTY_YM: case LS_PREPAYPENALTY: case LS_YM: case LS_NOI:
    case LS_DSCR: case LS_SERVAMT: case LS_DEFBAL_NOPIK: case LS_PERFBAL: case LS_PERFBAL_NOPIK: case LS_GROSSINT:
    case LS_SCHAM_GROSSINT: case LS_UNSCHAM_GROSSINT: case LS_PREV_DEFBAL: case LS_PREV_PERFBAL:
    case LS_ACCRUED_UNPAID_INT: case LS_IMPLIED_WRITEDOWN: case LS_INCOME: case LS_EXPENSE:
        return 1.0;
    case LS_COMMERCIAL_OP: case LS_ASSET_INFO: return loandata_field_is_amount(cmop, exprp, args) ? 1.0 : 0.0;
    default: return 0.0;
    }
}

double cm_eval_userfuncs_balance_order(CMO *cmop, EXPR exprp, int fcnno, double *args, int nargs)
{
    if (fcnno >= cmop->cmo_fcn_start[CMO_FAMILY_NUM]) return 0.0;
    const int p = fcnno - cmop->cmo_fcn_start[CMO_FAMILY_EXP];
    const ExpPositions &e = positions();
    if (p == e.symvar || p == e.lagvar_accum || p == e.lagvar) {
        const EXPR_HEADER *h = expr_hdr(exprp);
        const int mode = h ? h->expr_flags : 0;
        if (p == e.symvar) return cm_eval_symvar_fcn(cmop, exprp, fcnno, args, nargs, mode);
        return cm_eval_lagvar_fcn(cmop, exprp, fcnno, args, nargs, p == e.lagvar_accum, mode);
    }
    if (p == e.loan || p == e.pool || p == e.asset) {
        const bool contributed = nargs > 0 && args[0] == kContributedAmt;
        const int at = contributed ? 1 : 0;
        return EVAL_BO_cmo_eval_pool_symnames(cmop, exprp, fcnno, contributed ? 1 : 0, code_at(args, nargs, at),
                                              args && nargs > at + 1 ? args + at + 1 : nullptr);
    }
    if (p == e.loan_student)
        return in_list(code_at(args, nargs, 0), kStudentAmounts, std::size(kStudentAmounts)) ? 1.0 : 0.0;
    if (p == e.loan_arrearage || p == e.pv_pool || p == e.scham_pv_pool) return 1.0;
    if (p == e.loan_rmtg)
        return in_list(code_at(args, nargs, nargs >= 2 ? 1 : 0), kRmtgAmounts, std::size(kRmtgAmounts)) ? 1.0 : 0.0;
    if (p == e.loan_unmodified || p == e.loan_modified) return code_at(args, nargs, 0) == kOptInt ? 1.0 : 0.0;
    if (p == e.loan_addl_bvinfo)
        return in_list(code_at(args, nargs, 1), kBvInfoAmounts, std::size(kBvInfoAmounts)) ? 1.0 : 0.0;
    return 0.0;
}
