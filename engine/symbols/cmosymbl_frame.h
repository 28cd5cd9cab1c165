/*
** The frame of the deal-function callback cmo_eval_userfuncs: the family
** evaluators it dispatches to, the argument decoders every deal function
** shares (lag-month codes, BLK_EXPR expression arguments, integers read
** from deal-text doubles), the argument-count and collateral-context checks,
** the LOOKUP table walk, and the main-deal scope of a pool-worker copy.
*/
#ifndef CMOSYMBL_FRAME_H
#define CMOSYMBL_FRAME_H

#include <climits>

#include "engine/runtime/cmo.h"
#include "formula/parseval.h"

/* ---- Family evaluators (fcnno is the deal's function number) ---- */

double cm_eval_fcn_num(CMO *cmop, EXPR exprp, int fcnno, double *args, int nargs);
double cm_eval_fcn_tr(CMO *cmop, EXPR exprp, int fcnno, double *args, int nargs);
double cm_eval_fcn_blk(CMO *cmop, int fcnno, double *args, int nargs);
double cm_eval_fcn_grp(CMO *cmop, EXPR exprp, int fcnno, double *args, int nargs);
/* pos: the position in lcl_fcnnames_exp (0 .. 85, never the unnamed 75). */
double cm_eval_fcn_exp(CMO *cmop, EXPR exprp, int pos, double *args, int nargs);

/* SCHED_AMOUNT and PAYRULE_CONTROL (cmosymbl_sched.cpp). */
double cm_eval_sched_amount(CMO *cmop, int fcnno, const double *args, int nargs);
double cm_eval_payrule_control(CMO *cmop, int fcnno, const double *args, int nargs);
/* EXPENSE(expense | BLK_EXPR expression [, item [, miscval]]): UNPAID,
** CURDUE, CURPAID or a MISCVAL of an expense in the period. */
double cm_eval_expense_fcn(CMO *cmop, int fcnno, const double *args, int nargs);
/* What the expense is owed at this point of the period, its amount of the
** period counted in once (EXPENSE(..., UNPAID)). */
double cm_expense_unpaid_now(CMO *cmop, struct EXPENSE *expp);
/* CREDIT_ENHANCEMENT(credit | BLK_EXPR expression [, item [, claim bucket]])
** and (prev set) PREV_CREDIT_ENHANCEMENT: an item of a credit enhancement;
** DEFERCLAIM_OLD and DEFERCLAIM_INT of a bucket may be assigned. Values
** below 0.00005 give 0, except the explicit zero 1e-20. */
double cm_eval_credit_enhancement_fcn(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs, int prev);

/* LOAN_STUDENT and LOAN_ARREARAGE of the current loan (cmosymbl_loan_stl.cpp). */
double cm_eval_loan_student(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs);
double cm_eval_loan_arrearage(CMO *cmop, int fcnno, const double *args, int nargs);
/* LOAN_RMTG([INIT,] name): the reverse-mortgage value k (a position in
** cmo_loan_rml_symnames) of the current loan; init 1 with INIT
** (cmosymbl_loan_rml.cpp). The expression is not read. */
double cmo_eval_loan_rml_symnames(CMO *cmop, EXPR exprp, int init, int k);

/* PREPAY_SPEED(unit, months [, group]) (cmosymbl_prepay_speed.cpp). */
double cm_eval_prepay_speed(CMO *cmop, int fcnno, const double *args, int nargs);

/* XRS_FRAC(component, strip [, group]), COLL_P_MISC and COLL_I_MISC
** (component [, group | BLK_EXPR expression]; princ set for COLL_P_MISC),
** which a formula may assign, and AVG_COLL(type, start, delinquency,
** months [, group [, strip]]) (cmosymbl_coll_misc.cpp). */
double cm_eval_xrs_frac_fcn(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs);
double cm_eval_coll_misc_fcn(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs, int princ);
double cm_eval_avg_coll_fcn(CMO *cmop, int fcnno, const double *args, int nargs);

/* HEDGE(hedge, kind [, leg ...]): a hedge's net optimal or actual payment
** of the period, or its termination date (cmosymbl_hedge.cpp). */
double cm_eval_hedge_fcn(CMO *cmop, int fcnno, const double *args, int nargs);

/* The #var functions (cmosymbl_vars.cpp): SYMVAR and CONST_SYMVAR, PHASEVAL,
** LAGVAR and LAGVAR_ACCUM (accum set). bo_mode: the balance-order pass's
** mode word, 0 outside it. */
double cm_eval_symvar_fcn(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs, int bo_mode);
double cm_eval_phaseval_fcn(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs);
double cm_eval_lagvar_fcn(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs, bool accum, int bo_mode);
/* SUB_SHARE of a list of classes and CDOTEST(test [, group]) of a group
** (cmosymbl_support.cpp); TRIGGER(trigger [, selector [, n [, recalc [,
** period]]]]) (cmosymbl_trig.cpp). */
double cm_eval_sub_share_fcn(CMO *cmop, int fcnno, const double *args, int nargs);
/* ENTITLED_PRINCPMT of a list of classes: how many were allocated principal
** in the period (cmosymbl_support.cpp). */
double cm_eval_entitled_princpmt_fcn(CMO *cmop, int fcnno, const double *args, int nargs);
/* SUPPORT_PCT and ORIG_SUPPORT_PCT of a list of classes (cmosymbl_support.cpp). */
double cm_eval_support_pct_fcn(CMO *cmop, int fcnno, const double *args, int nargs);
double cm_eval_orig_support_pct_fcn(CMO *cmop, int fcnno, const double *args, int nargs);
double cm_eval_cdotest_fcn(CMO *cmop, int fcnno, const double *args, int nargs);
double cm_eval_cdotest_wavg_with_idl_fcn(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs);
double cm_eval_fcn_trigger_args(CMO *cmop, int fcnno, const double *args, int nargs);
/* FIND_COLLAT_STSUM and STSUM_INFO of a COLLAT STSUM #var (cmosymbl_stsum.cpp). */
double cm_eval_find_collat_stsum_fcn(CMO *cmop, int fcnno, const double *args, int nargs);
double cm_eval_stsum_info_fcn(CMO *cmop, int fcnno, const double *args, int nargs);
/* OC_INFO and OC_CALC of a group's OC structure (cmosymbl_oc.cpp). */
double cm_eval_oc_info_fcn(CMO *cmop, int fcnno, const double *args, int nargs);
double cm_eval_oc_calc_fcn(CMO *cmop, int fcnno, const double *args, int nargs);
/* COLLAT_SUM(expression): the expression summed over the deal's loans. */
double cm_eval_collat_sum_fcn(CMO *cmop, int fcnno, const double *args, int nargs);

/* The evaluation-control functions FEATURE, DEAL_EVAL, PMT2PMT_EVAL,
** TIMESERIES_EVAL, DEFINED, ERRCHK, EVAL_FLOAT_STICKY,
** EVAL_WITH_RESET_NEAR_ZERO_TOL, CONSTANT and EVAL_WITH_ERRVAL
** (cmosymbl_ctl.cpp); pos is the position in lcl_fcnnames_exp. */
int cm_is_eval_ctl_fcn(int pos);
double cm_eval_ctl_fcn(CMO *cmop, EXPR exprp, int pos, const double *args, int nargs);
/* The value of exprp, or that of errvalp (evaluated first, its errors not
** caught) when evaluating exprp raises an error of the deal. */
double cm_eval_with_errval(CMO *cmop, EXPR exprp, EXPR errvalp);

/* LOANYM, LOAN_UNMODIFIED, LOAN_MODIFIED, COLL_UNMODIFIED, COLL_MODIFIED,
** ASSET_LEASE and ASSET_NEXT_LEASE (cmosymbl_variant.cpp). */
int cm_is_loan_variant_fcn(int pos);
double cm_eval_loan_variant_fcn(CMO *cmop, EXPR exprp, int pos, const double *args, int nargs);

/* COLL(name [, LAGMON_n] [, group ...]): quantity k (the name's position in
** cmo_coll_symnames) over the groups of args (group 0 without one); assign
** set asks to store value (cmosymbl_coll.cpp). */
double cmo_eval_coll_symnames(CMO *cmop, int k, const double *args, int nargs, int assign, double value);

/* ---- Argument decoding ---- */

inline constexpr int CM_LAGMON_FIRST_CODE = 9001;
inline constexpr int CM_LAGMON_LAST_CODE = 9514;
inline constexpr int CM_BLK_EXPR_CODE = 9632;
/* What cm_deal_int gives for a value no int holds: no entity has it. */
inline constexpr int CM_BAD_DEAL_INT = INT_MAX;

/* The int a deal-text double means (truncated toward zero); NaN and values
** outside the int range give CM_BAD_DEAL_INT, which every entity lookup
** refuses. */
int cm_deal_int(double v);

/* 1 when v is a lag-month code (9001 .. 9514), with the lag in *lagp. */
int cm_arg_lagmon(double v, int *lagp);

/* The value of an expression argument rounded half away from zero. */
int cm_round_arg_value(double v);

/* The number an expression argument stands for: args[at] is 9632 and
** args[at + 1] the argument-expression number, evaluated on the deal. */
int cm_eval_arg_expr(CMO *cmop, const double *args, int nargs, int at);

/* A string argument's text, or NULL when v is no string number of the
** formula; a string result is handed back as a run-time string number. */
const char *cm_arg_string(EXPR exprp, double v);
double cm_string_result(EXPR exprp, const char *text);

/* ---- Checks ---- */

/* "%s() expects at least/most ..." when n lies outside [min, max]. */
void cmsym_args_chk(CMO *cmop, int n, int min, int max, int fcnno);

/* 1 when collateral values cannot be read now (the caller returns 0);
** code: a symbol number when above 0, else minus a function number. */
int cmsymbl_collat_check(CMO *cmop, int code, int collat_sum_check);

/* STEP (0) or INTERP (1) of v over n rows of x and y at stride s. */
double lookup_vals_errchk(CMO *cmop, int keyword, int n, int stride, const double *x, const double *y, double v);

/* ---- Main-deal evaluation of a pool-worker copy ---- */

/*
** While it lives, the main deal of a running pool-worker copy is held under
** its thlock with the copy's collateral context (current pool, calculator
** block, third context field); deal() is the deal to compute on (the copy
** itself when it is no running copy). The destructor puts the main deal's
** context back and releases the lock on every exit, an error included.
** The outermost scope of a thread also holds, after the thlock, the
** threads that move pools into the main deal's groups (cmoth_pool_xfer_hold).
*/
class CmMainDealScope {
public:
    explicit CmMainDealScope(CMO *cmop);
    ~CmMainDealScope() noexcept(false);
    CmMainDealScope(const CmMainDealScope &) = delete;
    CmMainDealScope &operator=(const CmMainDealScope &) = delete;
    CMO *deal() const { return mainp_ ? mainp_ : copyp_; }

private:
    CMO *copyp_;
    CMO *mainp_ = nullptr;
    void *saved_pip_ = nullptr;
    struct MB *saved_mbp_ = nullptr;
    void *saved_ctxp_ = nullptr;
    bool held_xfer_ = false; /* holds the threads that move pools into the main deal's groups */
    int uncaught_ = 0;
};

#endif
