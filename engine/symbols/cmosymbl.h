/*
** Deal symbols and deal functions, and the #var table.
**
** Every deal carries its own name lists for deal formulas beyond the
** formula engine's vocabulary: 85 symbols and 203 functions in five
** families (exp, num, tr, blk, grp), the per-function foldable flags, the
** restricted lists of standard-variable conditions and the CDOTEST names.
** cm_init_cmosymbl builds them once per deal, before any record is read.
** The name strings are static; the deal's lists only point at them.
**
** The #var table: numbered entries (SYMVAR_INFO), 0 to 9 the built-in
** V0 .. V9, a parallel array of names by number (cmo_definevar_names) and
** a name hash (cmo_definevar_hash, keys not copied: each key is the
** entry's own name). Numbers never change; a freed number is given again
** to a later cm_addnew_symvar.
**
** Ownership: the deal owns its lists, flags, hash tables, the #var entries
** and their names; cm_free_cmosymbl releases them with the deal.
**
** The function callback cmo_eval_userfuncs is the frame of
** cmosymbl_frame.h; the fold checks are in cmosymbl_fold.cpp. The symbol
** callback cmo_eval_symnames is cmosymbl_sym.cpp; #var values from their
** DEFINE records, cmosymbl_definevar.cpp (a PERIOD_STICKY cache belongs to
** its DEFINEVAR and goes with it).
*/
#ifndef CMOSYMBL_H
#define CMOSYMBL_H

#include "engine/runtime/cmo.h"
#include "formula/parseval.h"

/* ---- Name tables ---- */

enum {
    CMO_N_SYMNAMES = 85,
    CMO_N_FCNNAMES = 203,
    CMO_FAMILY_EXP = 0,
    CMO_FAMILY_NUM = 1,
    CMO_FAMILY_TR = 2,
    CMO_FAMILY_BLK = 3,
    CMO_FAMILY_GRP = 4
};

extern const char *const lcl_symnames[];
extern const char *const lcl_fcnnames_exp[];
extern const int lcl_explicit_family_types[];
extern const char *const lcl_fcnnames_num[];
extern const char *const lcl_fcnnames_tr[];
extern const char *const lcl_fcnnames_blk[];
extern const char *const lcl_fcnnames_grp[];
extern const char *const lcl_fcnnames_optimizable[];
extern const char *const lcl_cdotest_name_list[];
extern const char *const cmo_assign_symnames[];
extern const char *const cmo_assign_fcnnames[];
extern const char *const cmo_qa_cf_independent_symnames[];
extern const char *const cmo_qa_cf_independent_fcnnames[];
extern const char *const v0_v9_list[];
/* Lag texts of "LAGMON_n": "0" .. "12", then "-1". */
extern const char *const cmo_lagmon_num_list[];

/* Builds the deal's symbol and function lists, their hash and flags, the
** restricted lists, the CDOTEST names and the #vars V0 .. V9. */
void cm_init_cmosymbl(CMO *cmop);

/* Releases what cm_init_cmosymbl and the #var table made. */
void cm_free_cmosymbl(CMO *cmop);

/* 1 when the function whose arguments are being bound is LOAN. */
int cm_in_loan_function(CMO *cmop);

/* Lag-month codes: 9001 + n for n >= 0, 9500 - n for n < 0. */
int cm_encode_lagmon(CMO *cmop, int lag);
int cm_decode_lagmon(CMO *cmop, int code);

/* The symbol check's walk behind cm_symbl_check_in_expr (deal, check
** kind, formula): 0 for no formula, else whether the walk matched. */
int cm_symbl_check_walk_expr(CMO *cmop, int kind, EXPR exprp);

/* At error-checking level 10 and above: raises "Scenario-dependent
** symbol/function ..." at level 10 when the formula names a value that
** depends on the scenario; context says where the formula stands. */
void cm_symbl_check_run_cf_in_expr(CMO *cmop, EXPR exprp, const char *context);

/* Nonzero when the formula names the deal balance symbol DBAL. */
int cm_symbl_dbal_in_expr(CMO *cmop, EXPR exprp);

/* The family (CMO_FAMILY_*) of a function number, -1 outside the lists. */
int cm_fcn_family(CMO *cmop, int fcnno);

/* Sets the deal flags COLL() quantity k needs while formulas are read;
** *lag_allowedp: 1 when the quantity takes a LAGMON argument. */
void cm_setup_parsing_flags_coll(CMO *cmop, int k, int *lag_allowedp);

/* ---- The #var table ---- */

typedef struct SYMVAR_INFO {
    char *symvar_name;                 /* owned copy, with its leading "#" */
    struct DEFINEVAR *symvar_definevarp; /* declaration, or NULL */
    int32_t symvar_upper_index;        /* array length N of element 0, else 0 */
    int32_t symvar_rolling_base;       /* number of element 0 of a ROLLING array, else 0 */
    unsigned char symvar_state;        /* 0 live, 1 undefined by DEFINE UNDEF, 2 free */
    unsigned char symvar_origin;       /* 2 dummy standard-variable text, 1 create mode 3 */
    unsigned char symvar_sysflag;      /* the system-variable handler's answer */
    unsigned char symvar_referenced;
    unsigned char symvar_calc_by_rules; /* 1: a payment rule calculates or holds into it */
    double symvar_value;
    double symvar_init_value;
    double symvar_cdi_value;           /* MISCVARS value of the base file */
    double symvar_cdu_value;           /* MISCVARS value of an update file */
} SYMVAR_INFO;
static_assert(sizeof(SYMVAR_INFO) == 64, "a #var entry is 64 bytes");

enum { SYMVAR_LIVE = 0, SYMVAR_UNDEFINED = 1, SYMVAR_FREE = 2 };

int cm_addnew_symvar(CMO *cmop, const char *name, double value);
void cm_remove_symvar(CMO *cmop, int varno);
struct DEFINEVAR *cm_definevarp_from_bucketno(CMO *cmop, int varno, struct DEFINEVAR **dvpp,
                                              struct DEFINEVAR **stdvpp);
struct DEFINEVAR *cm_definevarp_from_name(CMO *cmop, const char *name);
int cm_has_definedvar(CMO *cmop, const char *name);
int cm_translate_rolling_array(CMO *cmop, int varno, int period);
/* The entry of a #var number, or NULL. */
SYMVAR_INFO *cm_symvar_entry(CMO *cmop, int varno);

/* ---- Callbacks of deal formulas ---- */

double cmo_eval_symnames(void *hostp, int symno, int lag);
double cmo_eval_userfuncs(void *hostp, int fcnno, double *args, int nargs);
int cmo_optimizable_check_userfuncs(EXPR exprp, int fcnno, double *args, int nargs);
int cmo_pars_dbl_optimizable_check_userfuncs(EXPR exprp, int fcnno, double *args, int nargs);
int cmo_stdvar_when_optimizable_check_userfuncs(EXPR exprp, int fcnno, double *args, int nargs);

/* ---- Balance-order pass of the callbacks (cmosymbl_bo.cpp) ---- */

/* 1 when the formula is being evaluated in the balance-order pass. */
int cm_expr_in_balance_order_pass(EXPR exprp);
/* The power of the loan balance in a deal function's value: 0 for the num,
** tr, blk and grp families and most of the exp family, 1 for the loan
** amounts; the #var functions evaluate their variable's definition in the
** same pass. */
double cm_eval_userfuncs_balance_order(CMO *cmop, EXPR exprp, int fcnno, double *args, int nargs);
struct POOL_INFO;
struct MB;
/* The power of the loan balance in LOAN/POOL/ASSET of name number sym: 1
** for the per-period amounts (numbers up to 57) and the loan amounts, 0
** for rates, terms and attributes. */
double EVAL_BO_cmo_eval_pool_symnames(CMO *cmop, EXPR exprp, int fcnno, int contributed, int sym,
                                      const double *args);
/* The loan-name table of LOAN/POOL/ASSET: 185 names by symbol number and a
** closing null (cmosymbl_loan_names.cpp). */
extern const char *const cmo_pool_symnames[];
/* 1 for the names of the loan's scheduled amortisation (SCHAM_CURBAL,
** SCHAM_PREVBAL, SCHAM_PREP_AMT, SCHAM_SCHEDP, SCHAM_CURPMT, SURV_FACTOR,
** PREV_SURV_FACTOR, GROSSINT, SCHAM_GROSSINT), else 0. */
int cm_loansym_scham_type(int sym);
/* The per-period value 1 .. 57 (58: 1.0) of the loan, read from its
** calculator block mbp in a run, else from its record
** (cmosymbl_loan_simple.cpp). */
double cmo_eval_simple_pool_symnames(CMO *cmop, int sym, int contributed, struct POOL_INFO *pip, struct MB *mbp);
/* The value of LOAN/POOL/ASSET (function fcnno) name number sym of the
** current loan, 1001 the loan's own month (cmosymbl_pool.cpp). */
double cmo_eval_pool_symnames(CMO *cmop, EXPR exprp, int fcnno, int contributed, int sym, const double *args,
                              int nargs);
/* The value of #var v, or the sum over its array elements v + first to
** v + last (-1: absent). */
double cmsymbl_get_symvar_value(CMO *cmop, int varno, int first, int last, SYMVAR_INFO *entryp, int no_check,
                                int mode);
/* Brings #var entry slot up to date from its declaration (dvp, or the
** entry's own when NULL): its value, or in the balance-order pass (mode
** non-zero) its power of the loan balance (cmosymbl_definevar.cpp). */
void cm_eval_dynamic_definevar_full(CMO *cmop, int slot, struct DEFINEVAR *dvp, int collat_per, int no_check,
                                    int mode);
/* Standardized #var varno for the pool and collateral period; the deal's
** current pool is the same before and after (cmostdvar.cpp). */
double cm_eval_stdvar(CMO *cmop, int varno, int collat_per, void *pip);
/* Student-loan status codes 0 .. 3 of the STL_DEF_ALL_STATUS and
** STL_PREP_ALL_STATUS variables; 0 when the deal has none. */
int cm_stdvar_stl_def_ok_all(CMO *cmop, void *pip, int collat_per);
int cm_stdvar_stl_prep_ok_all(CMO *cmop, void *pip, int collat_per);
/* A loan's coupon rate in percent, gross (1) or net (0), before its
** modification when premod is 1: for the period its calculator projects
** (a work record given), else from its contract terms, not floored
** (cmosymbl_poolrate.cpp). */
struct POOL_INFO;
struct MB;
struct MB_WORK;
double cm_eval_pool_rate(CMO *cmop, struct POOL_INFO *pip, struct MB *mbp, struct MB_WORK *wp, int gross, int premod);
/* ASSET_LEASE (next 0) and ASSET_NEXT_LEASE (next 1) of the current
** pool's LEASE income (the one named name, or the only LEASE income when
** name is NULL); selector: IN_LEASE 0, REMTERM, REMOFFTERM, ORIGTERM,
** OFFTERM, CURPMT 5 (cmosymbl_poolrate.cpp). */
double cm_eval_asset_lease_fcn(CMO *cmop, const char *name, int selector, int next);
/* The class a class function's argument n names: -n a class number, n a
** block of the class tree; NULL (after the fatal error, which a negative
** error-checking level skips) otherwise. */
struct CLASS;
struct CLASS *cmsymbl_class_chk(CMO *cmop, int n, int fcnno);
/* The loan's age in months at the deal's start (cmostdvar.cpp). */
int cm_cur_age_at_pars(CMO *cmop, struct POOL_INFO *pip);
/* The callbacks that evaluate a formula against the weighted-average
** pools (COLL_NETRATE, COLL_GROSSRATE only; anything else ends the
** evaluation through the trap with code 3), and the pool of a number. */
double cmo_eval_wavg_symnames(void *hostp, int symno, int lag);
double cmo_eval_wavg_userfuncs(void *hostp, int fcnno, double *args, int nargs);
struct POOL_INFO *cmsymbl_wavg_validate_pip(CMO *cmop, int poolno);
/* The value of a credit enhancement (NULL: the deal's first); the group's
** SHIFT% fraction and its scheduled reduction SHIFTR%; the balance-weighted
** collateral rate of a group added into *wsump and *wtp (wtp may be NULL;
** as-of type 0 the start, 1 the due date, 2 the end of the collateral
** period; cmosymbl_coll_rate.cpp). */
struct CREDIT_ENHANCEMENT;
double cmsymbl_credit_val(CMO *cmop, struct CREDIT_ENHANCEMENT *credp);
/* The second value for a credit valued by its payout (a guaranty), else the first. */
double cm_credit_val(CMO *cmop, struct CREDIT_ENHANCEMENT *credp, double first, double second);
double cm_shiftint_frac(CMO *cmop, int groupno);
double cm_shiftint_reduce_pct_sched_val(CMO *cmop, int groupno);
/* Shifting interest (cmosymbl_shiftint.cpp): the fraction of a group of a
** deal with shifting interest, 0 (and the group's SHIFT% set to 1.0) when
** neither it nor group 0 has a SHIFT% schedule; the group's SHIFT%
** schedule or group 0's; 1 when a schedule entry's date is the current
** date (previous: the previous payment date); the REDUCE_WHEN test of the
** group, which sets its SHIFT% and answers 1 when passed. */
struct SCHED;
double cm_eval_shiftint_frac(CMO *cmop, int groupno);
struct SCHED *cmsymbl_get_shiftint_schedule(CMO *cmop, struct GROUP *gp);
int at_a_shiftint_reduction_date(CMO *cmop, struct SCHED *sp, int previous);
int shiftint_reduction_test(CMO *cmop, int groupno, struct SCHED *sp);
void cmsymblfunc_coll_rate(CMO *cmop, int groupno, int gross, int margin, int asof, double *wsump, double *wtp);
/* One amount of a group's reported loan-status figures for history month
** h (0 the latest): type 1 PMT, 2 BAL, 3 RATE, 4 ACTBAL, 5 PREVRATE,
** 6 XRSBAL (strip xrsno); level d 0 and up months delinquent, -1 FC, -2 REO,
** -3 BANKRUPT, -4 LOSS. 9999999.0 when the month is not available
** (cmosymbl_coll_loanstat.cpp). */
double cm_group_loanstat_amt(CMO *cmop, int groupno, int xrsno, int type, int d, int h);
/* The value of a COLLAT #var at the lag (cmosymbl_collatvar.cpp). */
double cm_eval_collat_definevar(CMO *cmop, struct DEFINEVAR *dvp, int lag);
/* Brings the source deal of an import up to its period q: its payment-to-
** payment run, or its time-series run for this deal; an import unrelated to
** the current asset runs nothing and is refused at error-checking level 12
** and above. With no_thread 0 a worker thread hands the run over to
** cm_thread_run_cf_for_import_cmop (cmosymbl_import.cpp). */
void cm_run_cf_for_import_cmop(CMO *cmop, CMO *srcp, int q, int no_thread);
/* The same run on a worker, under the source deal's thlock; 0. */
int cm_thread_run_cf_for_import_cmop(CMO *cmop, CMO *srcp, int q);
/* 1 for the CREDIT_ENHANCEMENT selectors that name a claim bucket
** (DEFERCLAIM_NEW, DEFERCLAIM_OLD, DEFERCLAIM_INT), else 0. */
int cmsymbl_credit_info_need_cbtp(CMO *cmop, int selector);
/* 1 when a tranche-balance call over args leaves notional balances out:
** an argument of 9890 or more, or a tranche that is neither a #var
** tranche (kind 8) nor wholly notional; else 0 (cmosymbl_tr.cpp). */
int cmsymbl_ignore_notionals(CMO *cmop, const double *args, int nargs);
/* The class's excess subordination of the period: its own amount once
** computed, else the sum over its subclasses, else 0. */
double cmsymbl_class_excess_sub_amt(CMO *cmop, struct CLASS *classp);

/* ---- The loan-value expression loop (cmosymbl_vars.cpp) ---- */

struct DEFINEVAR;
/* The formula evaluated once for each loan of the deal, in list order,
** with the loan's loan values (the shared zeros for a loan without them)
** in place of the LOANVAL variables; the sum. With dvp each loan's result
** is stored as its value of dvp. The lists' current records are the same
** before and after, also when an error leaves the loop. */
double cm_loanval_expr_loop(CMO *cmop, EXPR exprp, struct DEFINEVAR *dvp);

/* ---- Triggers (cmosymbl_trig.cpp) ---- */

struct TRIGGER;
/* TRIGGER(trigger, selector, n, recalc, period): the value of one selector
** (its position in trigger_info_list) of a trigger; a negative trigger
** number is the trigger whose formula is being evaluated. The trigger's
** data is recomputed on its first call in a deal period. A period of 0 or
** more answers without recomputing anything. */
double cm_eval_fcn_trigger(CMO *cmop, int trigno, int selector, int n, int recalc, int period);
/* The same with the deal's no-recalculation flag set for the call. */
double cm_eval_fcn_trigger_no_recalc_trigdata(CMO *cmop, int trigno, int selector, int n, int recalc, int period);
/* A trigger formula, evaluated with the trigger as the current one. */
double cm_eval_trig_expr(CMO *cmop, struct TRIGGER *trigp, EXPR exprp);
/* Stores the trigger's effective flag for the current deal period. */
void cm_eval_trig_effective_flag(CMO *cmop, struct TRIGGER *trigp);
/* The run set-up of every trigger: step 0 resets the current values from
** the starting values (evaluating a formula whose value is NA) and marks
** the trigger computed; step 1 computes the effective flags and answers 1
** when some trigger has an EFFECTIVE_WHEN condition or a sticky fail (its
** formulas may have changed DEFINE values). */
int cm_init_triggers_for_run(CMO *cmop, int step);
/* TRIGGERED of every trigger not yet computed in the period, so that each
** trigger's data and histories are computed in every period. */
void cm_eval_triggers_of_period(CMO *cmop);

#endif
