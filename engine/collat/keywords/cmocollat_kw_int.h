/*
** The parse context of one pool keyword list and the pieces of the keyword
** loop that live in their own files: the handler families and the
** completion that turns what a line said into a consistent pool.
**
** The loop (cmocollat_kw.cpp) owns the context; the handlers write it and
** the completion reads it. The completion runs its two halves in a fixed
** order: terms, rates and ARM stages (cm_complete_pool_terms), then checks,
** payments, calendars and instrument tranches (cm_complete_pool_checks).
*/
#ifndef CMOCOLLAT_KW_INT_H
#define CMOCOLLAT_KW_INT_H

#include <cstdint>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/runtime/cmoerr.h"

struct PoolKwCtx {
    POOL_INFO *pip = nullptr;
    POOL_INFO *prior = nullptr;          /* the pool kept from the base file, or null */
    int defines_pool = 1;
    int letter = 'M';
    int late_level = 1;
    int in_collat_section = 1;
    int keyword_mode = 1;
    PI_PHASE **phase_slot = nullptr;
    POOL_INFO **last_pip_slot = nullptr;
    int *xprefund_flag = nullptr;
    PI_ARM *armp = nullptr;              /* the rate stage the ARM keywords fill */
    PI_ARM *arm_at_start = nullptr;      /* the pool's ARM record when the call began */
    LOANATTR *loanattrp = nullptr;
    int nocheck_flags = 0;
    /* Values given by keywords. */
    int32_t remterm_seen = PI_NOT_SET_INT;
    double origbal_seen = -1e20, coupon_seen = -1e20, margin_seen = -1e20;
    int32_t index_seen = ARM_INDEX_NOT_SET, next_reset_seen = PI_NOT_SET_INT, reset_freq_seen = PI_NOT_SET_INT;
    double curpmt = -1e20;
    int subpool_seen = 0, loandata_seen = 0, nextstage_seen = 0;
    int paydate_kind = 0;                /* 1 NEXT_PAYDATE, 2 FIRST_PAYDATE */
    int32_t paydate = 0;                 /* months */
    int64_t paydate_date = 0;            /* the date written, 0 months */
    int64_t maturity_date = 0, issue_date = 0;
    int nextrate_gross = 0, origrate_net = 0, has_minpmt_pct_stage = 0;
    int xrs_syntax = 0;                  /* 1 new (XRS_PO/XRS_IO), 2 old (XRS_n) */
    int full_prefix = 0;
    bool hyperam_seen = false;
    std::string hyperam_text;            /* the phases STANDARD_HYPERAM made */
    POOL_INFO *unmodified_pip = nullptr; /* the pool's UNMODIFIED copy once a keyword needed it */
    bool unmodified = false;             /* the keyword at hand came after UNMODIFIED */
    bool business_center_given = false;
    std::string business_center;
};

/* The level of the "set too late or twice" messages of a pool's terms: 1
** while the base file is read or in an instrument deal made from its deal
** string (USER# and the pool kinds), 20 in an update file. */
inline int cm_pool_late_level(const CMO *cmop)
{
    return cmop->cmo_pars_status.cmo_pars_state == CMO_PARS_CDI || cmop->cmo_pool_deal_type > 0 ? CM_ERRLEVEL_SERIOUS
                                                                                                  : CM_ERRLEVEL_LIGHT;
}

/* An update line of a pool kept from the base file. */
inline bool cm_pool_updates_kept(const PoolKwCtx &k) { return !k.defines_pool && k.prior; }
/* A child deal opened for pricing (a new issue or a seasoned schedule). */
inline bool cm_priced_child(const CMO *cmop)
{
    return cmop->cmo_parent_cmop && (cmop->cmo_deal_mode == 0 || cmop->cmo_deal_mode == 5);
}

/* Handler families: each returns false for a keyword it does not own. */
bool cm_pool_kw_rates(CMO *cmop, PoolKwCtx &k, int kw);   /* balances, terms, rates, ARM */
bool cm_pool_kw_dates(CMO *cmop, PoolKwCtx &k, int kw);   /* payment dates, accrual, draws, attributes */
bool cm_pool_kw_swap(CMO *cmop, PoolKwCtx &k, int kw);    /* formulas, swap references, forbearance */
bool cm_pool_kw_records(CMO *cmop, PoolKwCtx &k, int kw); /* STEPUP, ROUNDING, formulas, PIK, DEFERINT, ... */
bool cm_pool_kw_special(CMO *cmop, PoolKwCtx &k, int kw); /* LOANSTAT, STUDENT_LOAN, REVERSE_MORTGAGE, BENEFIT_PROGRAM */

/* The stage an ARM term keyword fills: an update line may carry ARM terms
** without ARM; any other line needs ARM first. */
PI_ARM *cm_pool_kw_arm(CMO *cmop, PoolKwCtx &k, int kw);
/* XRS_PO, XRS_IO and XRS_n at the cursor (mode 1 only). */
void cm_pars_pool_xrs(CMO *cmop, PoolKwCtx &k);

/* STANDARD_HYPERAM ( formula , formula ) and the phase text it builds. */
void cm_pars_standard_hyperam(CMO *cmop, PoolKwCtx &k);
std::string cm_standard_hyperam_text(const POOL_INFO *pip, const std::string &f1, const std::string &f2);

/* The two halves of the completion, in this order. */
void cm_complete_pool_terms(CMO *cmop, PoolKwCtx &k);
void cm_complete_pool_checks(CMO *cmop, PoolKwCtx &k);
/* Steps of the second half in files of their own: the accrual days of
** ACCRUAL_START_DATE, the penalty periods of a balloon loan. */
void cm_complete_accrual_start(CMO *cmop, PoolKwCtx &k);
void cm_check_balloon_penalty_period(CMO *cmop, PoolKwCtx &k);
/* The tranches of a USER# instrument set up from its pool. */
void cm_setup_user_instr_tranches(CMO *cmop, PoolKwCtx &k);

/* "For deal <name cut to 200> loan <id> " messages. */
std::string cm_pool_msg(CMO *cmop, const POOL_INFO *pip, const char *fmt_after_loan, ...);
const char *cm_pool_dealname(CMO *cmop);
/* The pool's servicing record, made when missing, written by a keyword:
** its defaults-only mark cleared and (terms_given) its values-given flag set. */
CMO_PISERV_INFO *cm_pool_servp(CMO *cmop, POOL_INFO *pip, bool terms_given = true);
/* A fatal raise and a graded check (runs only when the level is reached). */
void cm_pool_fatal(CMO *cmop, const std::string &msg);
void cm_pool_check(CMO *cmop, int level, const std::string &msg);

/* The pool keyword numbers the families share. */
enum PoolKw {
    PKW_FULL = 0, PKW_IO = 1, PKW_PO = 2, PKW_FALSE = 3, PKW_TRUE = 4, PKW_BALLOON = 5, PKW_PCT = 6, PKW_GPM = 7,
    PKW_TPM = 8, PKW_ARM = 9, PKW_CLASS = 10, PKW_GROUP = 11, PKW_LTV = 12, PKW_CONV = 13, PKW_TEASER = 14,
    PKW_NEXTRATE = 15, PKW_ORIGRATE = 16, PKW_PMTCAP = 17, PKW_ROUNDRATE = 18, PKW_CURPMT = 19, PKW_STATE = 20,
    PKW_CPR = 21, PKW_PSA = 22, PKW_FLRRESET = 23, PKW_RECAST = 24, PKW_MEGA = 25, PKW_GIANT = 26,
    PKW_LOANSTAT = 27, PKW_NO_CHECK = 28, PKW_YM_FLAG = 29, PKW_PREPAY_FLAG = 30, PKW_VAR_SCHEDCF = 31,
    PKW_MSA = 32, PKW_YM_FORMULA = 33, PKW_REINV_DAYS = 34, PKW_INIT_BV = 35, PKW_PREPAY_GROUP = 36,
    PKW_SUBPOOL = 37, PKW_MASTER_SERV = 38, PKW_TRUSTEE = 39, PKW_AMORT = 40, PKW_ACCRUAL_LAG = 41,
    PKW_ACTFACTOR = 42, PKW_CATEGORY = 43, PKW_USERSTR = 44, PKW_NEXT_NETRATE = 45, PKW_ORIG_GROSSRATE = 46,
    PKW_INIT_PERCAP = 47, PKW_INDEXVAL = 48, PKW_TBA = 49, PKW_BVCAP = 50, PKW_FREQ = 51, PKW_DAYCOUNT = 52,
    PKW_COMMERCIAL_OP = 53, PKW_MHP = 54, PKW_STEPUP = 55, PKW_PREFUND = 56, PKW_DRAW_TERM = 57,
    PKW_MAX_DRAW = 58, PKW_CUR_DRAW = 59, PKW_PREPAY_LOCKOUT_WHEN = 60, PKW_PREPAY_LIMIT = 61, PKW_PAY_DAY = 62,
    PKW_XLINK = 63, PKW_PHASEVAL = 64, PKW_STANDARD_HYPERAM = 65, PKW_FIRST_ACCRUAL_DAYS = 66, PKW_LOANVAL = 67,
    PKW_NEXTARM = 68, PKW_ARREARAGE = 69, PKW_CURRENCY = 70, PKW_STUDENT_LOAN = 71, PKW_INTRATESWAP = 72,
    PKW_ADDRESS = 73, PKW_CITY = 74, PKW_FIRSTN_ACCRUAL_DAYS = 75, PKW_XEND = 76, PKW_NEXT_PAYDATE = 77,
    PKW_ASSET_INFO = 78, PKW_INIT_RESETPER = 79, PKW_NON_PERFORMING = 80, PKW_BUSINESS_CENTER = 81,
    PKW_XPREFUND = 82, PKW_ACCRETED_FACTOR = 83, PKW_ROUNDING = 84, PKW_CASH_SUBACCOUNT_FRAC = 85,
    PKW_DEFAULT_LOCKOUT_WHEN = 86, PKW_ID = 87, PKW_AGENCY = 88, PKW_TYPE = 89, PKW_WAC = 90, PKW_ORIGBAL = 91,
    PKW_FACTOR = 92, PKW_SERVFEE = 93, PKW_REMTERM = 94, PKW_WALA = 95, PKW_ORIGTERM = 96, PKW_INDEX_NAME = 97,
    PKW_GROSS_MARGIN = 98, PKW_NEXT_INTRESET = 99, PKW_INTRESET_FREQ = 100, PKW_NEXT_PMTRESET = 101,
    PKW_PMTRESET_FREQ = 102, PKW_LIFE_CAP = 103, PKW_LIFE_FLOOR = 104, PKW_INTRESET_CAP = 105,
    PKW_INTRESET_FLOOR = 106, PKW_MAX_NEGAM = 107, PKW_LOOKBACK = 108, PKW_MATURITY = 109, PKW_ISSUE = 110,
    PKW_COUPON = 111, PKW_AGE = 112, PKW_DRAW_LOCKOUT_WHEN = 113, PKW_ORIG_BALLOON = 114, PKW_CFMAX = 115,
    PKW_ADDL_BALRED = 116, PKW_ADDL_PMT = 117, PKW_REF_PNUM = 118, PKW_REF_PCT = 119, PKW_FOR_REF_ONLY = 120,
    PKW_SHORT = 121, PKW_PIK = 122, PKW_PMTFLOOR = 123, PKW_REDEEM_WITH_ACCRUEDINT = 124, PKW_NEXT_AMORT = 125,
    PKW_LOAN_ATTR = 126, PKW_INIT_RECAST = 127, PKW_NEGAM_LIMIT_ACTION = 128, PKW_MINPMT_PCT = 129,
    PKW_REF_ASSET = 130, PKW_REF_ID = 131, PKW_EXTENDED_PENALTY_PERIOD = 132, PKW_PENALTIES_ON_BALLOON_AMT = 133,
    PKW_REVERSE_MORTGAGE = 134, PKW_FIRST_PAYDATE = 135, PKW_INIT_SURV_FACTOR = 136, PKW_NEXTSTAGE = 137,
    PKW_FORBEARANCE_AMOUNT = 138, PKW_SPECIAL_SERVICING_FEE_RATE = 139, PKW_ARM_PREMOD_WAC = 140,
    PKW_ARM_PREMOD_SERVFEE = 141, PKW_MIN_ORIGTERM = 142, PKW_BENEFIT_PROGRAM = 143,
    PKW_FIRST_ACCRUEDINT_DAYS_AT_PRICING = 144, PKW_DEFERINT = 145, PKW_CLUSTER_INDEPENDENT = 146,
    PKW_N_UNITS = 147, PKW_ACCRUAL_START_DATE = 148
};

#endif
