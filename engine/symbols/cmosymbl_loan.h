/*
** Internal header of the LOAN()/POOL()/ASSET() evaluator: the symbol
** numbers of the loan-name table (cmo_pool_symnames), the evaluation
** context of one call, and the steps that the rows share (guards,
** near-zero snapping, the contributed-amount factor, the initial survival
** factor). Nothing here owns memory.
*/
#ifndef CMOSYMBL_LOAN_H
#define CMOSYMBL_LOAN_H

#include "engine/runtime/cmo.h"
#include "formula/parseval.h"

struct POOL_INFO;
struct MB;
struct MB_WORK;
struct WAD;

/* ---- Symbol numbers ---- */

enum {
    LS_SIMPLE_START = 0,
    LS_ORIGBAL = 1,
    LS_PREP_AMT = 2,
    LS_PRINC_PREPAY = 3,
    LS_CURBAL = 4,
    LS_PREVBAL = 5,
    LS_PREV_BV = 6,
    LS_SCHAM_CURBAL = 7,
    LS_SCHAM_PREVBAL = 8,
    LS_SCHAM_PREP_AMT = 9,
    LS_OPTINT = 10,
    LS_PRINC_BV = 11,
    LS_PRINC_SCHED = 12,
    LS_SCHEDP = 13,
    LS_SCHAM_SCHEDP = 14,
    LS_BV = 15,
    LS_INT = 16,
    LS_PRINC = 17,
    LS_LIQUIDATE = 18,
    LS_RECOVER = 19,
    LS_NET_LOSS = 20,
    LS_SCHAM_CURPMT = 21,
    LS_CURPMT = 22,
    LS_DRAW = 23,
    LS_DRAWAVAIL = 24,
    LS_DEFBAL = 25,
    LS_CF = 26,
    LS_GROSS_CF = 27,
    LS_BLNEXTFEE = 28,
    LS_PIKBAL = 29,
    LS_PIKPMT = 30,
    LS_PIKAMT = 31,
    LS_PREV_PIKBAL = 32,
    LS_NEW_DEF_AMT = 33,
    LS_PMT_DELINQ_PRINC = 34,
    LS_UNREALIZED_WRITEDOWN_ACCUM = 35,
    LS_FORB_AMT = 36,
    LS_FORB_RECOV = 37,
    LS_FORB_ACCUM = 38,
    LS_PREV_FORB_ACCUM = 39,
    LS_UNADVANCED_INTLOSS = 40,
    LS_ADVANCED_PRINC = 41,
    LS_BANKRUPT_NET_LOSS = 42,
    LS_ADDL_BALRED = 43,
    LS_ADDL_PMT = 44,
    LS_INTSHORT_ACCUM = 45,
    LS_INTSHORT_CURRENT = 46,
    LS_INTSHORT_PAYBACK = 47,
    LS_PMT_DELINQ_BAL = 48,
    LS_PMT_DELINQ_INT_REC = 49,
    LS_PMT_DELINQ_PRINC_REC = 50,
    LS_PMT_DELINQ_INT = 51,
    LS_PRINCSHORT_PAYBACK_AS_INT = 52,
    LS_PENDING_RECOVER_FROM_DEFBAL = 53,
    LS_DEFERINT = 54,
    LS_ACCUM_DEFERINT = 55,
    LS_N_UNITS = 56,
    LS_PREV_N_UNITS = 57,
    LS_SIMPLE_END = 58,
    LS_AGE = 59,
    LS_ORIGTERM = 60,
    LS_REMTERM = 61,
    LS_MATURTERM = 62,
    LS_BALLOON = 63,
    LS_GROUPNO = 64,
    LS_STATE = 65,
    LS_ORIGLTV = 66,
    LS_CURLTV = 67,
    LS_ID = 68,
    LS_I = 69,
    LS_TOPDEAL_I = 70,
    LS_TOPDEAL_GROUPNO = 71,
    LS_IN_TOPDEAL_GROUPNO_LIST = 72,
    LS_PHASE = 73,
    LS_MSA = 74,
    LS_DEALNAME = 75,
    LS_POOLTYPE = 76,
    LS_AGENCY = 77,
    LS_IS_FREDDIE_GOLD = 78,
    LS_DEAL_CATEGORY = 79,
    LS_DEAL_SUBCAT = 80,
    LS_DRAWTERM = 81,
    LS_PREFUND_REMTERM = 82,
    LS_CDU_LOANSTAT = 83,
    LS_IS_REINV = 84,
    LS_IS_REREMIC = 85,
    LS_SHORT = 86,
    LS_FOR_REF_ONLY = 87,
    LS_AMORT_NONE = 88,
    LS_REDEEM_WITH_ACCRUEDINT = 89,
    LS_NO_WRITEDOWN = 90,
    LS_NON_PERFORMING = 91,
    LS_ACCRETED_FACTOR = 92,
    LS_NETRATE = 93,
    LS_GROSSRATE = 94,
    LS_SERVRATE = 95,
    LS_ORIG_GROSSRATE = 96,
    LS_ARM_PREMOD_GROSSRATE = 97,
    LS_ARM_PREMOD_NETRATE = 98,
    LS_COUPON_TYPE = 99,
    LS_NETMARGIN = 100,
    LS_GROSSMARGIN = 101,
    LS_RESET_CAP = 102,
    LS_RESET_FLOOR = 103,
    LS_LIFE_CAP = 104,
    LS_LIFE_FLOOR = 105,
    LS_INIT_RESET_CAP = 106,
    LS_INDEXVAL = 107,
    LS_PREV_INDEXVAL = 108,
    LS_INDEX_MULT = 109,
    LS_INDEXNAME = 110,
    LS_TEASER = 111,
    LS_INT_RESET1 = 112,
    LS_NEXT_INT_RESET = 113,
    LS_INIT_RESETPER = 114,
    LS_INT_RESETPER = 115,
    LS_PMT_RESETPER = 116,
    LS_NEXTARM_MO = 117,
    LS_PREPAYPENALTY_STATUS = 118,
    LS_PREPAYPENALTY_YM_DISCRATE = 119,
    LS_PREPAYPENALTY_POINTS = 120,
    LS_PREPAYPENALTY_YM = 121,
    LS_PREPAYPENALTY = 122,
    LS_YM = 123,
    LS_RULE78_YM_FRAC = 124,
    LS_RULE78_YM_PREVFRAC = 125,
    LS_CALL_PROT_LOCKOUT = 126,
    LS_CALL_PROT_YM = 127,
    LS_CALL_PROT_POINTS = 128,
    LS_CALL_PROT_ALL = 129,
    LS_TREAS_MATUR = 130,
    LS_TREAS_WAL_INT = 131,
    LS_TREAS_WAL = 132,
    LS_TREAS_WAL_OPEN = 133,
    LS_TREAS_END_LOCKOUT = 134,
    LS_TREAS_END_YM = 135,
    LS_TREAS_END_POINTS = 136,
    LS_TREAS_OPEN = 137,
    LS_WAL = 138,
    LS_WAL_OPEN = 139,
    LS_CPR = 140,
    LS_SMM = 141,
    LS_PSA = 142,
    LS_MDR = 143,
    LS_SDR = 144,
    LS_CDR = 145,
    LS_SEVERITY = 146,
    LS_SURV_FACTOR = 147,
    LS_PREV_SURV_FACTOR = 148,
    LS_PERFBAL = 149,
    LS_PERFBAL_NOPIK = 150,
    LS_DEFBAL_NOPIK = 151,
    LS_PREV_DEFBAL = 152,
    LS_PREV_PERFBAL = 153,
    LS_GROSSINT = 154,
    LS_SCHAM_GROSSINT = 155,
    LS_UNSCHAM_GROSSINT = 156,
    LS_SERVAMT = 157,
    LS_NSINTS = 158,
    LS_ACCRUED_UNPAID_INT = 159,
    LS_IMPLIED_WRITEDOWN = 160,
    LS_PO_PCT = 161,
    LS_IO_PCT = 162,
    LS_XRS_FRAC = 163,
    LS_XRS_PO_FRAC = 164,
    LS_AMB_FRAC = 165,
    LS_XRS_IO_FRAC = 166,
    LS_BV_FACTOR = 167,
    LS_PREV_BV_FACTOR = 168,
    LS_COMMERCIAL_OP = 169,
    LS_ASSET_INFO = 170,
    LS_RATING_CODE = 171,
    LS_NOI = 172,
    LS_DSCR = 173,
    LS_INCOME = 174,
    LS_EXPENSE = 175,
    LS_FREQ = 176,
    LS_DAYCOUNT = 177,
    LS_ACCRUAL_DAYS = 178,
    LS_PAYDATE = 179,
    LS_INDEXSUBNAME = 180,
    LS_AMORT_LEVEL_PRINC = 181,
    LS_FORB_RESOLVED = 182,
    LS_FORB_RECOV_FROM_CURPER = 183,
    LS_CURRENCY_FRAC = 184,
    LS_CURMONTH = 1001,
    CMO_N_POOL_SYMNAMES = 185
};

/* ---- One evaluation ---- */

/* Run evaluation: a calculator block is current and no host script runs;
** p is then the calculator's period, else 0 with no work records. */
typedef struct LOANSYM_CTX {
    CMO *ls_cmop;
    EXPR ls_exprp; /* the formula whose string list takes text results, or NULL */
    struct POOL_INFO *ls_pip;
    struct MB *ls_mbp;
    struct MB_WORK *ls_wp;
    struct WAD *ls_wadp;
    int ls_run;
    int ls_per;
    int ls_sym;
    int ls_contributed;
} LOANSYM_CTX;

/* Fills the context of the loan and block; run evaluation needs the block
** and a clear script-evaluation flag. */
void cm_loansym_ctx(CMO *cmop, int sym, int contributed, struct POOL_INFO *pip, struct MB *mbp, LOANSYM_CTX *cp);

/* ---- Shared steps ---- */

enum { LS_SNAP_BALANCE = 0, LS_SNAP_FLOW = 1 };
/* Near-zero snapping of a balance (0.0005) or a flow (5e-05); a positive
** near-zero tolerance of the deal replaces both; NaN stays. */
double cm_loansym_snap(CMO *cmop, double v, int cls);
enum { LS_CONTRIB_NONE = 0, LS_CONTRIB_FULL = 1, LS_CONTRIB_NOPO = 2, LS_CONTRIB_IO = 3 };
/* The contributed-amount factor of the class (ownership sign and swap
** rate, currency fraction, and for the full class PO_PCT x 0.01, for the
** IO class IO_PCT x 0.01); 1 for LS_CONTRIB_NONE. */
double cm_loansym_contrib_factor(CMO *cmop, const struct POOL_INFO *pip, int cls);
/* The factor converting the loan's group's currency into group 0's at the
** current collateral period; 1 when the deal converts no currencies. */
double cm_loansym_currency_frac(CMO *cmop, const struct POOL_INFO *pip);
/* The defaulted part of a work record's balance: the liquidation pipeline
** and the delinquent balance, and the second forborne part while the
** calculator keeps it; none when the record is told no pipeline. The
** collateral groups weight loans by the same sum. */
double cm_loansym_defaulted_part(const struct MB_WORK *wp);
/* The initial survival factor division of the scheduled-amortisation rows. */
double cm_loansym_init_surv(const struct POOL_INFO *pip, double v);
/* The WAD's survival factor of the previous period, 0 once its previous
** balance is below 0.0005, times the loan's initial survival factor. */
double cm_loansym_prev_surv_factor(const struct POOL_INFO *pip, const struct WAD *wadp);
/* A WAD amount over the previous survival factor: 0 below 1e-9. */
double cm_loansym_surv_quot(double amount, double surv);
/* The DEFINE COLLAT guard (static evaluation of a re-REMIC asset) and the
** SELL_COLLAT guard, both at level 10. */
void cm_loansym_define_collat_guard(const LOANSYM_CTX *cp);
void cm_loansym_sell_collat_guard(const LOANSYM_CTX *cp);

extern const char *const cmo_pool_symnames[];
/* The number of a loan name, -1 when it is none. */
int cm_pool_symno(const char *name);

/* ---- Name groups evaluated outside the frame ---- */

/* Performance, credit and per-period amounts (cmosymbl_loan_perf.cpp);
** *donep is set when sym is one of them. */
double cmsymbl_loan_perf_value(LOANSYM_CTX *cp, const double *args, int nargs, int *donep);

/* The loan's default rate of the period in MDR (1), CDR (2) or SDR (7)
** units; other units raise. */
double cm_loan_def_rate(CMO *cmop, struct POOL_INFO *pip, struct MB *mbp, struct MB_WORK *wp, int unit);

/* The forborne amounts of the period that were recovered (cumulative 1) or
** resolved (0), of method 0 TOTAL, 1 AS_LOSS or 2 AS_NONPBAL (TOTAL less
** AS_LOSS) and recovery type 0, 1, 2 or 4, or -1 for all; 0 while the loan
** has no forbearance or the method is off. */
double cmsymbl_loan_forb_recov(CMO *cmop, struct POOL_INFO *pip, struct MB *mbp, struct MB_WORK *wp, int method,
                               int type, int cumulative);

/* The loan's optimal interest of period p: the block's optimal-interest
** vector (its override with with_override), else the interest less the
** prepayment penalty and the deferred interest of the period. */
double cmsymbl_loan_optint(CMO *cmop, struct MB *mbp, struct MB_WORK *wp, int p, int with_override);

/* The coupon before rate modifications of ARM_PREMOD_GROSSRATE or
** ARM_PREMOD_NETRATE in a projection: 1 with it in *out, 0 when the loan
** has none (no per-loan record, no modification, another name). */
int cm_eval_loan_arm_premod(CMO *cmop, struct POOL_INFO *pip, struct MB_WORK *wp, int sym, double *out);

/* PO_PCT, IO_PCT, the XRS band fractions and CURRENCY_FRAC
** (cmosymbl_loan_strip.cpp); *donep is set when sym is one of them. */
double cmsymbl_loan_strip_value(LOANSYM_CTX *cp, const double *args, int nargs, int *donep);

/* The loan's book value, or with factor_only its book-value factor, of
** the current (offset 0) or the previous (offset -1) calculator period;
** item 0 the default table, k >= 1 the k-th additional table. Without a
** work record the loan's own balance. */
double cmsymbl_get_loan_bond_value(CMO *cmop, struct POOL_INFO *pip, struct MB_WORK *wp, int offset, int factor_only,
                                   int item);

/* FREQ, DAYCOUNT, ACCRUAL_DAYS and PAYDATE (cmosymbl_loan_cal.cpp); *donep
** is set when sym is one of them. */
double cmsymbl_loan_calendar_value(LOANSYM_CTX *cp, const double *args, int nargs, int *donep);

/* Identity, terms, rates, penalties and property values, the strips and
** fractions, and the payment calendar: the groups not built yet raise
** (cmosymbl_loan_terms.cpp). */
double cmsymbl_loan_term_value(LOANSYM_CTX *cp, const double *args, int nargs);

/* The loan whose own terms a closing-schedule run of a loan-level deal
** reads: the deal's own collateral entry of the current loan, else the
** loan (engine/symvalues/cmosymbl_loan_cal.cpp). */
struct POOL_INFO *cm_loansym_own_entry(const LOANSYM_CTX *cp);

/* The coupon terms of the child tranche that backs a re-REMIC asset: the
** first block of the tranche named by the loan's pool type, its stage in
** force at the deal's pay date (made the block's current stage) when the
** block has stages, else its own terms; NULL without a block. *blkpp,
** when given, receives the block. */
const struct BLOCK_STAGE *cm_loansym_child_terms(CMO *cmop, struct POOL_INFO *pip, const struct BLOCK **blkpp);

#endif
