/*
** The names of LOAN(), POOL() and ASSET(): the loan-name table, by symbol
** number, and the scheduled-amortisation kind of a number.
**
** Numbers 1 .. 57, between the markers simple_start (0) and simple_end
** (58), are the per-period balances and amounts of the loan being
** projected; 59 .. 184 are its terms, rates, attributes and the other
** values. Formulas store the number of a name, so the order is part of
** the compiled form of every loan formula: names are only ever appended.
*/
#include <cstring>

#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_loan.h"

const char *const cmo_pool_symnames[] = {
    "simple_start",
    /* 1 .. 57: per-period balances and amounts */
    "ORIGBAL", "PREP_AMT", "PRINC_PREPAY", "CURBAL", "PREVBAL", "PREV_BV", "SCHAM_CURBAL", "SCHAM_PREVBAL",
    "SCHAM_PREP_AMT", "OPTINT", "PRINC_BV", "PRINC_SCHED", "SCHEDP", "SCHAM_SCHEDP", "BV", "INT", "PRINC",
    "LIQUIDATE", "RECOVER", "NET_LOSS", "SCHAM_CURPMT", "CURPMT", "DRAW", "DRAWAVAIL", "DEFBAL", "CF", "GROSS_CF",
    "BLNEXTFEE", "PIKBAL", "PIKPMT", "PIKAMT", "PREV_PIKBAL", "NEW_DEF_AMT", "PMT_DELINQ_PRINC",
    "UNREALIZED_WRITEDOWN_ACCUM", "FORB_AMT", "FORB_RECOV", "FORB_ACCUM", "PREV_FORB_ACCUM", "UNADVANCED_INTLOSS",
    "ADVANCED_PRINC", "BANKRUPT_NET_LOSS", "ADDL_BALRED", "ADDL_PMT", "INTSHORT_ACCUM", "INTSHORT_CURRENT",
    "INTSHORT_PAYBACK", "PMT_DELINQ_BAL", "PMT_DELINQ_INT_REC", "PMT_DELINQ_PRINC_REC", "PMT_DELINQ_INT",
    "PRINCSHORT_PAYBACK_AS_INT", "PENDING_RECOVER_FROM_DEFBAL", "DEFERINT", "ACCUM_DEFERINT", "N_UNITS",
    "PREV_N_UNITS",
    "simple_end",
    /* 59 .. 92: identity, terms and attributes */
    "AGE", "ORIGTERM", "REMTERM", "MATURTERM", "BALLOON", "GROUPNO", "STATE", "ORIGLTV", "CURLTV", "ID", "I",
    "TOPDEAL_I", "TOPDEAL_GROUPNO", "IN_TOPDEAL_GROUPNO_LIST", "PHASE", "MSA", "DEALNAME", "POOLTYPE", "AGENCY",
    "IS_FREDDIE_GOLD", "DEAL_CATEGORY", "DEAL_SUBCAT", "DRAWTERM", "PREFUND_REMTERM", "CDU_LOANSTAT", "IS_REINV",
    "IS_REREMIC", "SHORT", "FOR_REF_ONLY", "AMORT_NONE", "REDEEM_WITH_ACCRUEDINT", "NO_WRITEDOWN",
    "NON_PERFORMING", "ACCRETED_FACTOR",
    /* 93 .. 117: rates and adjustable-rate terms */
    "NETRATE", "GROSSRATE", "SERVRATE", "ORIG_GROSSRATE", "ARM_PREMOD_GROSSRATE", "ARM_PREMOD_NETRATE",
    "COUPON_TYPE", "NETMARGIN", "GROSSMARGIN", "RESET_CAP", "RESET_FLOOR", "LIFE_CAP", "LIFE_FLOOR",
    "INIT_RESET_CAP", "INDEXVAL", "PREV_INDEXVAL", "INDEX_MULT", "INDEXNAME", "TEASER", "INT_RESET1",
    "NEXT_INT_RESET", "INIT_RESETPER", "INT_RESETPER", "PMT_RESETPER", "NEXTARM_MO",
    /* 118 .. 139: prepayment penalties, call protection, Treasury rates */
    "PREPAYPENALTY_STATUS", "PREPAYPENALTY_YM_DISCRATE", "PREPAYPENALTY_POINTS", "PREPAYPENALTY_YM",
    "PREPAYPENALTY", "YM", "RULE78_YM_FRAC", "RULE78_YM_PREVFRAC", "CALL_PROT_LOCKOUT", "CALL_PROT_YM",
    "CALL_PROT_POINTS", "CALL_PROT_ALL", "TREAS_MATUR", "TREAS_WAL_INT", "TREAS_WAL", "TREAS_WAL_OPEN",
    "TREAS_END_LOCKOUT", "TREAS_END_YM", "TREAS_END_POINTS", "TREAS_OPEN", "WAL", "WAL_OPEN",
    /* 140 .. 160: performance, credit and per-period amounts */
    "CPR", "SMM", "PSA", "MDR", "SDR", "CDR", "SEVERITY", "SURV_FACTOR", "PREV_SURV_FACTOR", "PERFBAL",
    "PERFBAL_NOPIK", "DEFBAL_NOPIK", "PREV_DEFBAL", "PREV_PERFBAL", "GROSSINT", "SCHAM_GROSSINT",
    "UNSCHAM_GROSSINT", "SERVAMT", "NSINTS", "ACCRUED_UNPAID_INT", "IMPLIED_WRITEDOWN",
    /* 161 .. 168: strips, fractions and book value */
    "PO_PCT", "IO_PCT", "XRS_FRAC", "XRS_PO_FRAC", "AMB_FRAC", "XRS_IO_FRAC", "BV_FACTOR", "PREV_BV_FACTOR",
    /* 169 .. 175: property, rating and whole-business values */
    "COMMERCIAL_OP", "ASSET_INFO", "RATING_CODE", "NOI", "DSCR", "INCOME", "EXPENSE",
    /* 176 .. 179: payment calendar */
    "FREQ", "DAYCOUNT", "ACCRUAL_DAYS", "PAYDATE",
    /* 180 .. 184 */
    "INDEXSUBNAME", "AMORT_LEVEL_PRINC", "FORB_RESOLVED", "FORB_RECOV_FROM_CURPER", "CURRENCY_FRAC",
    nullptr};
static_assert(sizeof cmo_pool_symnames / sizeof cmo_pool_symnames[0] == CMO_N_POOL_SYMNAMES + 1,
              "the loan-name table has 185 names and a closing null");

int cm_loansym_scham_type(int sym)
{
    switch (sym) {
    case LS_SCHAM_CURBAL: case LS_SCHAM_PREVBAL: case LS_SCHAM_PREP_AMT: case LS_SCHAM_SCHEDP:
    case LS_SCHAM_CURPMT: case LS_SURV_FACTOR: case LS_PREV_SURV_FACTOR: case LS_GROSSINT: case LS_SCHAM_GROSSINT:
        return 1;
    default: return 0;
    }
}

int cm_pool_symno(const char *name)
{
    if (!name) return -1;
    for (int i = 0; i < CMO_N_POOL_SYMNAMES; i++)
        if (strcmp(cmo_pool_symnames[i], name) == 0) return i;
    return -1;
}
