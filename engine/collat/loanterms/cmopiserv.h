/*
** Loan terms beyond a collateral line's fixed fields: the servicing record
** of a pool (CMO_PISERV_INFO) with its interest-rate (INTRATE) and
** reverse-mortgage (PI_RML) records, the chain of rate stages (PI_ARM) of
** ARM, STEPUP, NEXTARM and NEXTSTAGE loans, the original and remaining
** terms with the payment frequency and the next payment, and the prefund
** shifts that keep a prefunded loan's terms as seen from the deal's
** current date.
**
** Ownership: a pool owns its servicing record (pi_servp) and its stage
** chain (pi_armp); each stage owns its own servicing record (arm_servp).
** cmo_free_piservp releases a servicing record with its formulas, its
** day-count and business-day rules and the records of its own; the chain
** goes with cmo_free_pi_armp. Both run from cm_free_pip. Records of other
** loan kinds that a servicing record points at (PIK, deferred interest,
** student loan ...) come with their readers; until then the pointers stay
** null.
*/
#ifndef CMOPISERV_H
#define CMOPISERV_H

#include <cstdint>
#include <type_traits>

#include "engine/runtime/cmo.h"
#include "formula/parseval.h"

struct POOL_INFO;
struct DAYCOUNT;
struct BUSINESSDAY;
struct MB;
struct PI_PHASE;
struct AMORT_INFO;
struct SCEN_CF_SCHED;

/* ---- Interest-rate record ---- */

/* A rate given as a number or a formula, with its day count (none: 30/360)
** and business-day rule (none: NONE). */
typedef struct INTRATE {
    double intrate_rate;
    EXPR intrate_expr;
    struct DAYCOUNT *intrate_daycountp;
    struct BUSINESSDAY *intrate_bdayp;
} INTRATE;

/* ---- Reverse-mortgage terms ---- */

/* A reverse-mortgage amount not given yet. */
constexpr double RML_NOT_GIVEN = -999.0;

typedef struct PI_RML {
    int32_t rml_type;            /* 1 HECM, 2 PVT, 0 missing */
    int32_t rml_init_per_len;    /* initial period length */
    int32_t rml_sched_pmt_term;  /* scheduled payment term */
    double rml_sched_pmt;        /* scheduled payment */
    double rml_mi_rate;          /* mortgage-insurance rate */
    double rml_growth_rate;      /* -1.0 until given */
    double rml_servfee;          /* servicing fee */
    double rml_max_claim;        /* maximum claim amount */
    double rml_principal_limit;  /* RML_NOT_GIVEN until given */
    double rml_avail_loc;        /* available line of credit; RML_NOT_GIVEN until given */
    struct PI_RML *rml_initp;    /* the initial-period record (same layout), or null */
    int32_t rml_strat_n;         /* STRAT RML_MAX_CLAIM_AMOUNT rows (main record only) */
    int32_t rml_strat_cap;
    double *rml_strat_vals;      /* ascending values, owned */
    double *rml_strat_fracs;     /* their fractions, summing to 1, owned */
} PI_RML;

/* ---- Payment-in-kind terms ---- */

typedef struct PI_PIK {
    EXPR pik_expr_rate;          /* the PIK rate formula, owned, or NULL */
    double pik_rate;
    struct DAYCOUNT *pik_daycountp;
    struct BUSINESSDAY *pik_bdayp;
    double pik_start_bal;
} PI_PIK;

/* ---- Servicing record ---- */

/* Bits of cmpiserv_flags. */
enum {
    PISERV_PIK = 0x1,
    PISERV_DRAW_PCT = 0x2,
    PISERV_TERMS_GIVEN = 0x4,        /* the record carries loan terms of its own */
    PISERV_USES_INDEX = 0x8,         /* VAR_SCHEDCF, or a stored formula calls an index */
    PISERV_STANDS_APART = 0x10,
    PISERV_REDEEM_WITH_ACCRUEDINT = 0x20,
    PISERV_EXTENDED_PENALTY_PERIOD = 0x40,
    PISERV_PENALTIES_ON_BALLOON_AMT = 0x80,
    PISERV_SWAP_ASSET = 0x100,
    PISERV_WRITEDOWN = 0x200,        /* the loan's unrealised writedowns are kept */
    PISERV_UNFUNDED_CDS = 0x400,
    PISERV_EXPLICIT_AMORT_TERM = 0x800,
    PISERV_USES_NEXTSTAGE = 0x1000,
    PISERV_USES_NEXTARM = 0x2000,
    PISERV_NEXTPAY_EXT = 0x4000,
    PISERV_STAGE_DAYCOUNT = 0x8000,
    PISERV_HAS_FORMULAS = 0x10000,
    PISERV_SEASONED = 0x20000,
    PISERV_REMTERM_AS_DATE = 0x80000,
    PISERV_SCHED_FOLLOWS = 0x100000, /* AMORT SCHEDULE */
    PISERV_DEFAULT_LOCKOUT_LOANDATA = 0x200000
};

/* Bits of cmpiserv_flags2. */
enum {
    PISERV2_EXTRA_VECTS_56 = 0x1,        /* the loan fills extra vectors 5-6 (a child's block overrides) */
    PISERV2_MAX_DRAW_NON_REVOLVING = 0x2,
    PISERV2_SERVICING_MARKER = 0x4,      /* the servicing marker of a deal that models losses */
    PISERV2_ACCRUE_ON_NONPAY_BALRED = 0x8,
    PISERV2_PLACEHOLDER = 0x80,
    PISERV2_FORMULA_NO_CLUSTER = 0x100, /* a shared loan formula does not scale with the balance */
    PISERV2_CLUSTER_INDEPENDENT = 0x200
};

typedef struct CMO_PISERV_INFO {
    double cmpiserv_master_serv;
    double cmpiserv_trustee;
    double cmpiserv_ref_pct;
    EXPR piserv_expr_grossrate;
    EXPR cmpiserv_expr_servfee;
    EXPR cmpiserv_expr_index_mult;
    EXPR cmpiserv_expr_netmargin;
    EXPR cmpiserv_expr_resetper;
    EXPR cmpiserv_expr_paym_resetper;
    EXPR cmpiserv_expr_caplife;
    EXPR cmpiserv_expr_capresetper;
    EXPR cmpiserv_expr_flrresetper;
    EXPR cmpiserv_expr_flrlife;
    EXPR cmpiserv_expr_pmtcap;
    EXPR cmpiserv_expr_minpmt_pct;
    EXPR cmpiserv_expr_curpmt;
    EXPR cmpiserv_expr_amort;
    EXPR cmpiserv_expr_maxdraw;
    int32_t cmpiserv_nonperf_type;
    int32_t cmpiserv_pmts_per_year;     /* 12 */
    int32_t cmpiserv_nextpay_mos;
    int32_t cmpiserv_amort_sched_n;
    double *cmpiserv_amort_sched;       /* index = loan age */
    int32_t cmpiserv_prefund_nmos;
    char *cmpiserv_raw_collat;
    void *cmpiserv_cash_subacct;
    void *cmpiserv_ref_pip;
    unsigned char cmpiserv_ref_kind;
    void *cmpiserv_currency;
    double cmpiserv_swap_rate;
    void *cmpiserv_cdsp;
    unsigned char cmpiserv_master_bday_method;
    unsigned char cmpiserv_freq_mos;    /* months per payment period; 0 not cached */
    unsigned char cmpiserv_forbear_method;
    int32_t cmpiserv_flags;             /* PISERV_* */
    int32_t cmpiserv_flags2;            /* PISERV2_* */
    struct PI_PHASE *cmpiserv_phasep;
    struct POOL_INFO *cmpiserv_main_pip;
    struct POOL_INFO *cmpiserv_unmod_pip;
    struct DAYCOUNT *cmpiserv_master_daycountp;
    struct BUSINESSDAY *cmpiserv_bday_pay;
    struct BUSINESSDAY *cmpiserv_bday_reset;
    struct DAYCOUNT *cmpiserv_daycountp;
    struct DAYCOUNT *cmpiserv_serv_daycountp;
    INTRATE *cmpiserv_special_servfeep;
    int32_t cmpiserv_accrual_lag;
    int32_t cmpiserv_min_origterm;
    int64_t cmpiserv_maturity_date;
    void *cmpiserv_loanvalp;
    void *cmpiserv_payrule_loanvalpv;
    void *cmpiserv_payrule_loanvalpv_fcast;
    void *cmpiserv_collat_loanvalp;     /* CMO_PI_LOANVALS */
    void *cmpiserv_arrearagep;
    void *cmpiserv_stlp;
    PI_RML *cmpiserv_rmlp;
    struct AMORT_INFO *cmpiserv_amortinfop;
    void *cmpiserv_bp_list;
    void *cmpiserv_wbp;
    char *cmpiserv_ref_id;
    int32_t cmpiserv_accreted_remterm;
    EXPR cmpiserv_expr_intrateswap;
    int32_t cmpiserv_amort_mix_n;
    /* Look-back indexes the loan's rates read: two tables of up to 7
    ** pairs {index number, look-back months}, n entries used in each. */
    int32_t cmpiserv_lookback_idx[2][7][2];
    int32_t cmpiserv_n_lookback_idx[2];
    int32_t cmpiserv_reset_freq_mos;    /* months between rate resets; 0 none (yearly) */
    char cmpiserv_index_text[32];       /* the loan's index wording, "" none */
    double *cmpiserv_amort_mix;
    EXPR cmpiserv_expr_default_lockout;
    EXPR cmpiserv_expr_draw_lockout;
    struct SCEN_CF_SCHED *cmpiserv_scen_cf_list;
    int32_t cmpiserv_deal_defaults[3];  /* copied from cmo_piserv_deal_defaults */
    PI_PIK *cmpiserv_pikp;
    void *cmpiserv_deferintp;
    double cmpiserv_accreted_factor;
    double cmpiserv_init_surv_factor;   /* 1.0 */
    double cmpiserv_deferint_amt;
    double cmpiserv_n_units;
    double cmpiserv_forbear_total;
    double cmpiserv_forbear_as_loss;
    double cmpiserv_forbear_as_nonpbal;
    double cmpiserv_forbear_factor;
    double cmpiserv_premod_wac;
    double cmpiserv_premod_servfee;
    int32_t cmpiserv_firstpay_mos;      /* FIRST_PAYDATE months beyond one period */
    int32_t cmpiserv_nextpay2_mos;      /* months to the next payment of the second kind */
    EXPR cmpiserv_expr_addl_balred;     /* ADDL_BALRED, owned */
    EXPR cmpiserv_expr_addl_pmt;        /* ADDL_PMT, owned */
    double cmpiserv_subpool;            /* SUBPOOL share, 0 none */
    double *cmpiserv_per_vect;          /* per-period vector grown with the deal's (collateral period count + 21), owned */
    int32_t cmpiserv_child_pay_shift;   /* months a child-backed pool's payments are shifted by the parent's cut-off */
    int32_t cmpiserv_selfref_n;         /* references of a pool standing for itself; 1 or more lets it count as plain */
    /* -- The saved schedule of a child-backed pool (engine/collatrun/cmochild_sched.cpp), owned -- */
    int32_t cmpiserv_saved_nprin;       /* last principal slot used (slot 0 is never filled) */
    double *cmpiserv_saved_prin;        /* principal by slot */
    int32_t cmpiserv_saved_nint;        /* kept equal to cmpiserv_saved_nprin */
    double *cmpiserv_saved_int;         /* interest by slot */
    int32_t cmpiserv_saved_cap;         /* entries allocated in each of the two vectors */
    int32_t cmpiserv_nextpay_shift;     /* override pay dates on or before the deal's current pay date */
    double cmpiserv_init_surv_scale;    /* INIT_SURV_SCALE of the survival factor, 0 none */
    unsigned char cmpiserv_pv_nocache;  /* PV_POOL projects the pool afresh each time for the rest of the run */
    /* -- Pool splits (engine/workers/cmoisubs_split.cpp) -- */
    struct POOL_INFO *cmpiserv_split_anchorp; /* the pool split into parts: itself on the anchor, NULL when not split */
    double cmpiserv_split_frac;         /* a part's fraction of its anchor (1.234567e-14 for a fraction of 0) */
    double cmpiserv_split_amt;          /* accumulated split amount, scaled with the part and summed on joining */
    /* -- Contribution to a target (engine/clustering/cmoclust_accum.cpp) -- */
    int32_t cmpiserv_contrib_type;      /* 0, 1 or 2; a pool written from a cluster takes the cluster's target type */
    void *cmpiserv_contrib_cfp;         /* set: the pool's own contribution fraction applies */
    double cmpiserv_contrib_frac;       /* the pool's own contribution fraction */
    int32_t cmpiserv_fwd_nper;          /* leading forward periods of a forward-start loan, 0 none */
    /* -- Scheduled weighted-average life (engine/collatrun/cmobondval.cpp) -- */
    double *cmpiserv_sched_wal;         /* years from each period 0 to 1,236 on, owned; NULL none */
    /* -- Sign and participation of a loan that weighs into unions by sign (engine/period/cmopay_aggun.cpp) -- */
    unsigned char cmpiserv_side;        /* sign code: 0 the loan adds, 2 it subtracts, any other code leaves it out */
    const void *cmpiserv_partp;         /* the participation the loan is part of, not owned; set: cmpiserv_part_frac applies */
    double cmpiserv_part_frac;          /* the loan's share of that participation */
} CMO_PISERV_INFO;

/* The collateral LOANVAL values of a pool: the first entry points at the
** values the deal's loan-value anchor keeps for the pool. */
typedef struct CMO_PI_LOANVALS {
    void *piloanval_first;
    void **piloanval_vper;    /* the pool's record by collateral period (engine/groups/cmoplgrp_defvar.cpp), owned array */
    int32_t piloanval_nper;   /* entries of piloanval_vper */
} CMO_PI_LOANVALS;

/* ---- Rate stages ---- */

/* Not-set markers of a stage. */
enum { ARM_INDEX_NOT_SET = 9999, ARM_INDEX_DUMMY = -999, ARM_SYNC_PAYDATE = -998, ARM_NO_NEXT_AMORT = 99 };

/* Modes of cm_pars_loan_arm and cm_malloc_pi_armp. */
enum { ARM_MODE_ARM = 0, ARM_MODE_STEPUP = 1, ARM_MODE_NEXTSTAGE = 2, ARM_MODE_NEXTSTAGE_ARM = 3, ARM_MODE_NEXTARM = 4 };

typedef struct PI_ARM {
    struct PI_ARM *arm_next;
    int32_t arm_start_month;
    int32_t arm_indexno;              /* 9999 not set, -999 DUMMY */
    char arm_index_subname[30];       /* "NONAME" */
    unsigned char arm_next_amort_type; /* 99 none */
    unsigned char arm_negam_limit_action;
    int32_t arm_nmos_till_reset;      /* -999 not set, -998 SYNC_PAYDATE */
    int32_t arm_resetper;
    int32_t arm_nmos_till_pmt_reset;
    int32_t arm_pmt_resetper;
    int32_t arm_can_negam;
    int32_t arm_teaser;
    int32_t arm_conv;
    int32_t arm_lookback;
    int32_t arm_roundrate;
    int32_t arm_recast;
    int32_t arm_init_recast;
    double arm_index_mult;            /* -1e20 not set */
    double arm_margin;
    double arm_life_cap;
    double arm_reset_cap;
    double arm_life_floor;
    double arm_reset_floor;
    double arm_max_negam;
    double arm_pmtcap;
    double arm_pmtfloor;
    double arm_nextrate;
    double arm_origrate;
    double arm_indexval[2];
    double arm_minpmt_pct;            /* 100.0 */
    double arm_init_percap;
    int32_t arm_init_resetper;
    void *arm_rounding_list;
    void *arm_stepupp;                /* STEPUP_INFO */
    CMO_PISERV_INFO *arm_servp;
    double arm_subpool[3];
    double arm_rate_ceiling;          /* a STEPUP record: 99999 */
    double arm_gross_rate;            /* a STEPUP record: the current step's rate */
    double arm_start_gross_rate;
} PI_ARM;

/* One ARM ROUNDING rule (target INDEX 1, NETRATE 2, GROSSRATE 3; method
** CEIL 1, FLOOR 2, ROUND 3), kept in the order given. */
typedef struct ARM_ROUNDING {
    struct ARM_ROUNDING *round_next;
    int32_t round_target;
    int32_t round_method;
    double round_to;
} ARM_ROUNDING;

/* DEFERINT terms (cmpiserv_deferintp). */
typedef struct PI_DEFERINT {
    int32_t deferint_kind;            /* 2 */
    int32_t deferint_repay;           /* FULL 0, INSTALLMENT_INC_SACTERM 1, INSTALLMENT 2, SCHEDULE 3 */
    int32_t deferint_next_repay;      /* months */
    int32_t deferint_compound;        /* FALSE 0, TRUE 1, AMORTTRUE 2 */
    int32_t deferint_sacterm;         /* 9999 FULL */
    double deferint_curamt;           /* -1 ROLL_FROM_ISSUE */
    int32_t deferint_n_fracs;         /* SCHEDULE DEFERINT_REPAY: entries 1..n by loan age */
    double *deferint_fracs;           /* fractions of what remains, owned; NULL none */
} PI_DEFERINT;

/* ARREARAGE terms (cmpiserv_arrearagep). */
typedef struct PI_ARREARAGE {
    double arrear_curbal;
    double arrear_curpmt;
    double arrear_orig_pi;
    int32_t arrear_remterm;
} PI_ARREARAGE;

/* CASH_SUBACCOUNT_FRAC (cmpiserv_cash_subacct). */
typedef struct PI_CASH_SUBACCT {
    double subacct_int_frac;
    double subacct_princ_frac;
} PI_CASH_SUBACCT;

static_assert(std::is_trivially_copyable_v<CMO_PISERV_INFO> && std::is_trivially_copyable_v<PI_ARM> &&
                  std::is_trivially_copyable_v<INTRATE> && std::is_trivially_copyable_v<PI_RML>,
              "loan-term records are plain records");

/* The loan calculator block (its counters are the ones the term functions read). */
#include "engine/runtime/cmbs_types.h"

/* ---- Servicing record (cmopiserv.cpp) ---- */

/* The pool's record made when missing: returns it, or 0 when the pool
** already had one. With no pool a loose record is made and returned. */
CMO_PISERV_INFO *cm_malloc_piservp(CMO *cmop, struct POOL_INFO *pip);
/* The pool's record, made when missing, with its placeholder bit cleared. */
CMO_PISERV_INFO *cm_pip_servp(CMO *cmop, struct POOL_INFO *pip);
/* Gives a stage its own record if it has none; returns it. */
CMO_PISERV_INFO *cm_malloc_arm_piservp(CMO *cmop, PI_ARM *armp);
/* Releases a servicing record and what it owns; clears the pointer. */
void cmo_free_piservp(CMO *cmop, CMO_PISERV_INFO **spp);
/* The loan's rate stages: the plain NEXTSTAGE stages of a loan without
** ARM (kept by its internal record) when it has them, else the ARM chain. */
PI_ARM *cm_pi_stage_list(const struct POOL_INFO *pip);
/* The servicing record in force at loan month m (may be null for a stage
** without a record of its own). */
CMO_PISERV_INFO *cmo_current_pi_stage_cmpiservp(CMO *cmop, struct POOL_INFO *pip, int month);
struct DAYCOUNT *cm_pi_daycountp(CMO *cmop, struct POOL_INFO *pip, struct MB *mbp);
/* which: 0 payment, 1 rate reset. */
struct BUSINESSDAY *cm_pi_businessdayp(CMO *cmop, struct POOL_INFO *pip, struct MB *mbp, int which);
/* One servicing keyword (pool keyword number kw). */
void pars_piserv(CMO *cmop, struct POOL_INFO *pip, PI_ARM *stagep, int defines_pool, int kw);
void cm_pars_servfee(CMO *cmop, struct POOL_INFO *pip, struct POOL_INFO *unmodp, int level);
/* Reads [DAYCOUNT] [phrase] then (with num_or_expr) a number or a formula,
** else a formula; returns the formula for the caller to store. */
EXPR cm_pars_intrate(CMO *cmop, INTRATE *intratep, int num_or_expr);
void cm_pars_full_intrate(CMO *cmop, INTRATE *intratep);
/* SPECIAL_SERVICING_FEE_RATE (label "asset") and SPECIAL_SERVICING_FEE
** (label "group"): a new rate record into *slotp. */
void cm_pars_special_servfee_intratep(CMO *cmop, void **slotp, const char *label);
void cm_free_intratep(CMO *cmop, INTRATE **ipp);
/* The pool's PI_RML, or with init_rec its initial-period record. */
PI_RML *cm_malloc_pirmlp(CMO *cmop, struct POOL_INFO *pip, int init_rec);

/* ---- Rate stages (cmoarm.cpp) ---- */

void cm_init_armp(PI_ARM *armp);
PI_ARM *cm_malloc_pi_armp(CMO *cmop, struct POOL_INFO *pip, int defines_pool, int mode);
PI_ARM *cm_pars_loan_arm(CMO *cmop, struct POOL_INFO *pip, int defines_pool, int unused, int mode, int letter);
/* Releases a stage chain with each stage's step-ups, servicing record and
** ROUNDING list; clears the pointer. */
void cmo_free_pi_armp(CMO *cmop, PI_ARM **armpp);
/* The stage in force at age + period: the first stage when there is none
** or age + period lies before the first stage's start; else the last stage
** whose start is not after age + period. */
PI_ARM *cm_get_current_armp(CMO *cmop, PI_ARM *first, int age, int period);
void cm_pars_arm_index(CMO *cmop, struct POOL_INFO *pip, PI_ARM *armp, int level);
void cm_pars_margin(CMO *cmop, struct POOL_INFO *pip, PI_ARM *armp, int level);
void cm_pars_ntillreset(CMO *cmop, struct POOL_INFO *pip, PI_ARM *armp, int level);
void cm_pars_resetper(CMO *cmop, struct POOL_INFO *pip, PI_ARM *armp, int level);
void cm_pars_paym_ntillreset(CMO *cmop, struct POOL_INFO *pip, PI_ARM *armp, int level);
void cm_pars_paym_resetper(CMO *cmop, struct POOL_INFO *pip, PI_ARM *armp, int level);
void cm_pars_life_cap(CMO *cmop, struct POOL_INFO *pip, PI_ARM *armp, int level);
void cm_pars_reset_cap(CMO *cmop, struct POOL_INFO *pip, PI_ARM *armp, int level);
void cm_pars_reset_floor(CMO *cmop, struct POOL_INFO *pip, PI_ARM *armp, int level);
void cm_pars_life_floor(CMO *cmop, struct POOL_INFO *pip, PI_ARM *armp, int level);
void cm_pars_negam(CMO *cmop, struct POOL_INFO *pip, PI_ARM *armp, int level);
void cm_pars_lookback(CMO *cmop, PI_ARM *armp, int level);

/* ---- Terms, age and payment frequency (cmoloanterm.cpp) ---- */

void cm_pars_origterm(CMO *cmop, struct POOL_INFO *pip, int64_t *datep, int level);
void cm_pars_remterm(CMO *cmop, struct POOL_INFO *pip, struct POOL_INFO *secondp, int64_t *datep, int level);
/* blockp: the loan calculator block (MB) or null. */
int cm_pi_freqmos(CMO *cmop, struct POOL_INFO *pip, void *blockp);
int cm_pi_nextpay(CMO *cmop, struct POOL_INFO *pip, void *blockp);
void cmo_adjust_remterm_by_nextpay(CMO *cmop, struct POOL_INFO *pip, struct MB *mbp, int target, int freq,
                                   int keep_balloon);
int cm_collat_deal_age(CMO *cmop);
void cm_adjust_gtpm_term(CMO *cmop, struct POOL_INFO *pip);

/* ---- Prefunding (cmoprefund.cpp) ---- */

void cm_pars_prefund(CMO *cmop, struct POOL_INFO *pip, int counted_from_now, int from_keyword, int level);
void cm_adjust_pi_for_prefund(CMO *cmop, struct POOL_INFO *pip, int undo);
int cm_pi_prefund_nmos_pre_exist(CMO *cmop, struct POOL_INFO *pip, int total);

#endif
