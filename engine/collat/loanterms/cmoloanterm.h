/*
** Per-loan terms of a collateral line: amortisation (AMORT and the mixed
** amortisation vector), loan schedules, coupon, balance, step-ups, phases,
** add-on fees, balloon extensions, loan-status slots, yield maintenance
** and the loan's identity and location.
**
** Ownership: the amortisation record (AMORT_INFO) with its stage list and
** texts belongs to the pool's servicing record; the mixed-amortisation and
** schedule vectors, the scenario cash-flow schedules and the phase list
** belong to the servicing record too; the YM record belongs to its pool
** (the phases of one loan share the main pool's); the loan attributes
** (LOANATTR) belong to the pool, a phase borrowing its main pool's. All are
** released by cm_free_loanterm_records when the pool goes.
*/
#ifndef CMOLOANTERM_H
#define CMOLOANTERM_H

#include <cstdint>

#include "engine/collat/cmocollat.h"
#include "engine/runtime/qelm_types.h"

/* ---- Amortisation types (pi_amort_type: position in pool_amort_namelist) ---- */
enum {
    AMORT_REGULAR = 0,
    AMORT_RULE78 = 1,
    AMORT_NONE = 2,
    AMORT_SCHEDULE = 3,
    AMORT_MINPMT = 4,
    AMORT_PMT_SCHEDULE = 5,
    AMORT_LEVEL_PRINC = 6,
    AMORT_FORMULA = 7,
    AMORT_CONTR_CF = 8,
    AMORT_FULLY_AM = 9,
    AMORT_PCT_PER_ANNUM = 10,
    AMORT_CONSTANT_PMT = 11,
    AMORT_ZEROPMT = 12,
    AMORT_MIXED = 13
};
extern const char *const pool_amort_namelist[];

/* Codes of the mixed-amortisation vector. */
#define AMORT_MIX_NONE 9999999.0
enum { AMORT_MIX_MINPMT = 10000, AMORT_MIX_FULLY_AM = 20000, AMORT_MIX_LEVEL_PRINC = 30000,
       AMORT_MIX_PCT = 40000, AMORT_MIX_ZEROPMT = 50000 };

/* One stage of a mixed amortisation. */
typedef struct LOAN_AMSTAGE {
    struct LOAN_AMSTAGE *amstage_next;
    unsigned char amstage_type;
    int32_t amstage_start; /* first loan month */
    int32_t amstage_end;   /* loan month by which it amortises; 0 for NONE */
    double amstage_pct;    /* PCT_PER_ANNUM */
} LOAN_AMSTAGE;

/* The amortisation-information record of a servicing record. */
typedef struct AMORT_INFO {
    char *amort_text;          /* AMORT text after the IO part, owned */
    char *amort_formula_text;  /* AMORT FORMULA source text, owned */
    int32_t amort_schedno;     /* minus the referred schedule number; for a prefunded loan its
                                  interest-only months after the prefunding shift */
    int32_t amort_sched_type;  /* 3 or 5; for a prefunded loan its amortisation kind then */
    int32_t amort_to_maturity; /* 9999 given without a term and unresolved */
    int32_t amort_nextpay_ext;
    int32_t amort_int_sched_n;
    double *amort_int_sched;   /* amort_int_sched_n + 1 doubles, owned */
    unsigned char amort_post_io_in_cdi;
    double amort_post_io_curpmt; /* 0 is stored as 1e-20 */
    double amort_io_amt;
    EXPR amort_io_expr;
    double amort_const_pmt;
    int32_t amort_const_remterm; /* -1 none */
    int32_t amort_const_no_negam;
    int32_t amort_freq_mos;
    LOAN_AMSTAGE *amort_stages;
    char *amort_curpmt_text;   /* the CURPMT formula's text, owned */
} AMORT_INFO;

/* A contributed cash-flow schedule of one scenario (SCENARIO lines). */
typedef struct SCEN_CF_SCHED {
    struct SCEN_CF_SCHED *scf_next;
    char *scf_name;       /* owned */
    int32_t scf_index;    /* 1 for the loan's first */
    int32_t scf_n;
    double *scf_vects[3]; /* scf_n + 1 doubles each, owned */
} SCEN_CF_SCHED;

/* ---- Step-ups, balloon extensions, yield maintenance ---- */

enum { STEPUP_MAX_STEPS = 50 };
typedef struct STEPUP_INFO {
    int32_t stepup_nsteps;
    int32_t *stepup_vmonths;
    double *stepup_vincr;
    double *stepup_vserv; /* only when a step gave a nonzero SERV */
} STEPUP_INFO;

/* BALLOONEXT, one balloon-extension record, is the host's header's
** (engine/api/qelm.h): the handle's assumptions embed it. */

/* Penalty kinds of ym_vflags. */
enum { YM_KIND_NONE = 0, YM_KIND_LOCKOUT = 2, YM_KIND_DEFEASANCE = 3, YM_KIND_POINTS = 4, YM_KIND_ORIGBAL = 5,
       YM_KIND_YM = 8, YM_KIND_NRM = 9, YM_KIND_MAX_YM_OR = 44, YM_KIND_MIN_YM_OR = 76, YM_KIND_RULE78 = 128 };
/* Keyword numbers of the penalty keywords in pi_addl_list. */
enum { KW_YM_FLAG = 29, KW_PREPAY_FLAG = 30, KW_YM_FORMULA = 33, KW_PREPAY_LOCKOUT_WHEN = 60,
       KW_PREPAY_LIMIT = 61 };
enum { YM_MAX_MONTHS = 1200 };

typedef struct YM {
    int32_t ym_nflags;
    int32_t *ym_vflags;   /* ym_nflags + 1 kinds */
    double *ym_vpoints;   /* ym_nflags + 1 numbers as written (3 points: 3.0), or CMO_ZEROVECT */
    int32_t ym_open_from;
    EXPR ym_expr_formula;
    EXPR ym_expr_lockout_when;
    EXPR ym_expr_limit[2]; /* BALANCE, AMOUNT */
    int32_t ym_nextra;     /* extra penalty count, shifted with the codes of a prefunded loan */
    int32_t ym_sched_end;  /* last month of loan age the penalty covers; 0 open (as the reader leaves it) */
    /* The numbers as the loan calculator reads them: points as a fraction of
    ** the amount prepaid (3 points: 0.03), a YM factor as it stands. Made by
    ** cm_ym_calc_points for ym_ncalc_points + 1 months, owned, dropped with
    ** the schedule. */
    double *ym_vcalc_points;
    int32_t ym_ncalc_points;
    /* What the last scheduled-flow evaluation of the pool with its
    ** yield-maintenance terms found: by loan month (as ym_vflags, month
    ** age + k in calculator period k), the charge a
    ** full prepayment of the scheduled balance would carry per unit
    ** prepaid (the formula's value for a YM month, the rule-of-78 factor
    ** for a rule-of-78 month; 0 elsewhere). A loan cash-flow vector, owned
    ** when ym_sched_penalty_owned, else the evaluating deal's buffer
    ** (cmo_sched_cf_buf); NULL before the first evaluation. */
    double *ym_vsched_penalty;
    unsigned char ym_sched_penalty_owned;
} YM;

/* The shared zero vector a YM record points at while no entry needs a
** number (never written, never freed). */
extern double CMO_ZEROVECT[YM_MAX_MONTHS + 2];

/* ---- Amortisation terms ---- */

void cm_pars_loan_amort(CMO *cmop, POOL_INFO *pip, int strict, int keep_text);
int cm_pars_amort_type(CMO *cmop, int must, AMORT_INFO *amortinfop, double *pctp);
int cm_is_amort_mix(CMO *cmop);
void cm_expand_amort_mix_sched_for_prefund(CMO *cmop, POOL_INFO *pip, CMO_PISERV_INFO *servp);
/* The mixed-amortisation vector from a stage list: fills *vectp (length
** + 3 doubles, index from 1) and returns the length. */
int cm_amort_mix_vector(CMO *cmop, const LOAN_AMSTAGE *stagesp, double **vectp);
void cm_free_loan_amstages_list(CMO *cmop, LOAN_AMSTAGE **listpp);
/* The pool's amortisation record, made on first use. */
AMORT_INFO *cm_pars_make_amortinfop(CMO *cmop, CMO_PISERV_INFO *servp);

/* ---- Loan schedules ---- */

void cm_pars_loan_schedule(CMO *cmop, POOL_INFO *pip, int strict);
/* The next record of the current loan, added to the loan's raw collateral
** text; 1 when there is none. */
int cm_pip_rdrec(CMO *cmop, POOL_INFO *pip);
/* When the deal keeps raw collateral text (cmo_save_raw_collat_string):
** appends the current record to the pool's text (cmpiserv_raw_collat,
** records joined by newlines), making the servicing record when missing. */
void cm_pip_add_rec_to_raw_collat_string(CMO *cmop, POOL_INFO *pip);

/* ---- Coupon, balance, step-up, phase, balloon extension, loan status ---- */

PI_PHASE *cm_pars_loan_phase(CMO *cmop, POOL_INFO *pip);
double cm_pars_phaseval(CMO *cmop, PI_PHASE *phasep, char *wordp);
void cm_pars_stepup_info(CMO *cmop, POOL_INFO *pip, STEPUP_INFO *stepupp);
void cm_free_stepup_info(CMO *cmop, STEPUP_INFO **stepuppp);
void cm_pars_adjust_pi_addonfee(CMO *cmop, POOL_INFO *pip, int direction, double fee);
void cm_pars_loan_balloonext(CMO *cmop, POOL_INFO *pip, int index, BALLOONEXT *vextp);
void cmo_set_default_balloonext_flags(BALLOONEXT *extp);
/* The extension a new loan-attribute record points at (never written). */
extern BALLOONEXT CMO_EMPTY_BALLOONEXT;

/* A loan-status slot (the LOANSTAT layout). */
typedef struct LOANSTAT_SLOT {
    int32_t lss_set;
    int32_t lss_value;
    double lss_balance;
    double lss_amount2;
    int32_t lss_int;
    float lss_pct;
    double lss_loss_balance;
} LOANSTAT_SLOT;
void cm_read_loanstat_fields(CMO *cmop, LOANSTAT_SLOT *slotp, int nfields);
void cm_set_loanstat_fields(POOL_INFO *pip, LOANSTAT_SLOT *slotp, int value);

/* ---- Yield maintenance ---- */

void cm_pars_yieldmaint(CMO *cmop, POOL_INFO *pip, int kw);
YM *cm_pars_make_ymp(CMO *cmop, POOL_INFO *pip);
/* The penalty kind of a schedule value, its number in *pointsp; -1 for a
** value of -1000 or below whose kind is not 44, 76 or 5. */
int cm_ym_kind_of_value(double v, double *pointsp);
/* The first month of the final open run of kinds[0..n] under mask. */
int32_t cm_ym_open_from(const int32_t *kinds, int n, int mask);
/* The record's numbers for the loan calculator (ym_vcalc_points, made or
** brought up to the schedule's length here); NULL without numbers or kinds. */
double *cm_ym_calc_points(CMO *cmop, YM *ymp);
void cm_free_ymp(CMO *cmop, YM **ympp);

/* ---- Loan identity, attributes and location ---- */

/* The 18 loan-attribute words (PT ... YM), NULL-terminated; a word's
** position is its field in loanattr_codes. */
extern const char *const loanattr_list[];
LOANATTR *cm_alloc_loanattrp(CMO *cmop);
/* Frees the record with what it owns and clears the pointer (cmop may be
** NULL: the default memory context). */
void cm_free_loanattrp(CMO *cmop, LOANATTR **lapp);
LOANATTR *cm_pars_make_loanattrp(CMO *cmop, POOL_INFO *pip);
int cm_pars_maybe_loanattrp(CMO *cmop, POOL_INFO *pip);
void pars_state(CMO *cmop, POOL_INFO *pip);
/* The number of a two-letter state code, (first - 'A') * 26 + (second - 'A');
** 0 for a shorter text. */
int cm_state_chars_to_int(const char *text);
void cm_conv_explicit_unique_id(CMO *cmop, char *id, int len);
int cm_get_norva_repline_id(CMO *cmop, POOL_INFO *pip, const char *name, const char *value, int *countp,
                            char **dealnamep, char **trnamep);
char *cpymalloc_glue_strings(CMO *cmop, const char *first, const char *second, const char *separator);

/* The pool keywords of these readers (AMORT, STATE, PHASEVAL and the
** penalty keywords): 1 when kw was one and has been read. wordp is the
** keyword's position. */
int cm_pars_loanterm_keyword(CMO *cmop, POOL_INFO *pip, int kw, int defines_pool, PI_PHASE *phasep, char *wordp);

/* ---- Records of a pool ---- */

/* Releases the records above that hang off a pool (and its servicing
** record); called by cm_free_pip. */
void cm_free_loanterm_records(CMO *cmop, POOL_INFO *pip);

/* Releases an amortisation-information record with its texts, schedule,
** formula and stages; clears the pointer. */
void cm_free_amort_info(CMO *cmop, AMORT_INFO **aipp);

#endif
