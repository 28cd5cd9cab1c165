/*
** The loan calculator: the block's defaults and the projection driver on
** the calculator block MB and its work record MB_WORK (their records and
** codes are declared in engine/records/cmbs_types.h).
**
** A block holds one pool's or loan's terms, its scenario, the per-loan
** step callback and the per-period output vectors. Output vectors hold
** mb_nper + 21 doubles (index 0 the starting value, index p period p); a
** null optional vector is not kept and never written. Assumption vectors
** are 1-based with a count and the shift mb_vect_shift (cmbs_vect_value).
**
** The one-period projection covers every rate class and payment type,
** the ARM module, prepayments, defaults with liquidation, recoveries and
** advancing, penalties, balloons and maturity, forbearance and draws; the
** step callback is called at its fixed steps of each period. A form still
** missing raises "<function>: <what>: not yet supported" (through the deal
** in mb_user_arg1 when given, else on the process's fatal path).
*/
#ifndef CALC_CMBS_H
#define CALC_CMBS_H

#include "engine/runtime/cmbs_types.h"

/* The shared read-only vector of zeros. */
extern const double cZEROVECT[];

/* Sets the block's defaults; leaves mb_workp and the vectors the block
** owns (the main vectors, the penalty, servicing-fee, deferred-interest and
** default vectors) alone. */
void cmbs__init(MB *mbp);

/* The value of an assumption vector v of n entries (1-based) at run
** period p under shift s: past the end the last value holds, an index
** below 1 reads entry 1. */
double cmbs_vect_value(const double *v, int n, int s, int p);

/* One period of the projection (result codes 0 go on, 1 and 3 to 6
** refused, 2 the loan has ended). */
int cmbs_calcflow_one_per(MB *mbp);

/* Projects periods 1 .. nper and, when the loan ends early, clears the
** output vectors up to period last_clear. Returns nper, the last period
** with cash flow (1 <= k < nper), -1 when a run is in progress, -2 when the
** loan ended before period 1, -3 on a refusal. */
int cmbs__calcflows_limited(MB *mbp, int last_clear, int nper);

/* ---- Run set-up ---- */

/* Prepares the work record from the block before the first period of a
** run: 0 the run may start, 1 no work record, 6 a frequency of 0, 5 a
** negative remaining term. */
int cmbs_init_workp(MB *mbp, MB_WORK *wp);

/* ---- Level payments ---- */

/* The scheduled payment of the current period: interest -9999.0 takes
** the interest of w_bal; extra joins the pay-off of the schedule types;
** nper > 0 replaces the count of payments (9999.0 interest only). */
double cmbs__calc_pi_more(MB_WORK *wp, int interest_only, double interest, double extra, double nper);

/* The level payment of bal over n payments at the period rate r (nd: n
** as a double, fractional when n < 1); wp is not read. */
double cmbs_calc_level_pmt(MB_WORK *wp, int n, double bal, double r, double nd);
double cmbs_calc_level_pmt_with_deferint(MB_WORK *wp, int n, int mode, double bal, double D, double r, double nd);
double cmbs_calc_level_pmt_with_sac(MB_WORK *wp, int n, int sac, int mode, double bal, double D, double r, double nd);
double cmbs_deferint_repay_sched_val(MB_WORK *wp, int per);
double cmbs_calc_deferint_repay_installment(MB *mbp, MB_WORK *wp, int per);

/* The payment when amortisation starts; returns w_pay_type. */
int cmbs_recalc_pi_at_amort_start_age(MB_WORK *wp);

/* Advances the payment cycle of a loan paying less often than monthly:
** 1 in a payment month. */
int mbs_is_pmt_month(MB_WORK *wp);

/* Payments that pay off bal at period rate r with payment pmt; -1 when
** the payment does not cover the interest. */
double mbs_calc_remterm(void *ignored, double bal, double r, double pmt);

/* ---- Adjustable rates and payment resets ---- */

/* Copies the block's ARM terms into the work record; next_stage nonzero
** (a loan entering its next stage) adds 1 to both reset counters and keeps
** the first reset periods. */
void cmbs_init_workp_arm_static(MB *mbp, MB_WORK *wp, int next_stage);
/* The coupon after a reset from coupon old_coupon at index (percent). */
double mbs_index_to_rate(MB *mbp, double old_coupon, double index);
double mbs_round_rate(const ROUND_RULE *rule, double rate);
/* Method 1 nearest eighth, 2 nearest thousandth, 3 up to an eighth. */
double cmbs_round_coupon(int method, double rate);
/* Fills mb_vcoupon 1 .. mb_n_coupons from the index path; the result of
** cmbs_init_workp. */
int cmbs__indexarm(MB *mbp);
/* The payment of a payment reset, within the payment caps. */
void mbs_arm_pay_reset(MB_WORK *wp);
/* The negative-amortisation balance limit and the recasts. */
void mbs_chk_negam_limit(MB_WORK *wp);

/* ---- Prepayment speed conventions ---- */

/* "?NO_PREPAY?", "SMM", "CPR", ... "?VBASE_PREPAY?", then NULL. */
extern const char *const prep_unit_list[];

int cmbs_init_prp_type(MB *mbp, MB_WORK *wp);
void cmbs_setup_ppc_prp_type(void *ignored, MBPPC *defp, MB_WORK *wp, int with_def);
/* Sets w_smm for run period per. */
void cmbs_prp_conv(MB_WORK *wp, int per);
/* The SMM (a fraction) of a speed in percent of type code type. */
double cmbs__prep_to_smm(int type, int month, int age, MB_WORK *wp, double speed);
/* Percent rates: to_monthly 0 a monthly rate into an n-period one,
** nonzero the reverse. */
double cmbs__eqcpr(int to_monthly, int n, double rate);

/* ---- Default and loss conventions ---- */

void cmbs_def_conv(MB_WORK *wp, MB *mbp);
double cmbs_calc_def_rate(MB *mbp, MB_WORK *wp, int per, int convert_orig, double *severity_out, unsigned *type_out,
                          int *recov_per_out, int *in_term_out, double bal);
double cmbs_origmdr_to_mdr(MB *mbp, MB_WORK *wp, int type, double rate, double bal);
int cmbs_balloonloss_special(MB_WORK *wp, MB *mbp, int *use_first_lag, int *extended);
int mbs_need_balloonloss_0_at_lag(MB *mbp, MB_WORK *wp, int per);
/* Clears entries from .. to of the pending loss vectors and the first
** to - from entries of the work record's saved pipelines. */
void cmbs_init_lagged_vects(MB *mbp, MB_WORK *wp, int from, int to);
void cmbs_def_cleanup_for_no_hist(MB_WORK *wp, MB *mbp, int per);
/* 1 when the loan's cash flows may end at per, 0 when cash is still to
** come. */
int mbs_maybe_cf_endcoup(MB *mbp, MB_WORK *wp, int per, unsigned *flag_out, const double *pending_losses,
                         const double *pending_reimb, const double *pending_adv_int);
int cmbs_check_default_lockout(MB *mbp, MB_WORK *wp);

/* ---- Prepayment lockouts and penalties ---- */

int cmbs_check_prepay_lockout(MB *mbp, MB_WORK *wp, int per, unsigned *code_out);
void mbs_calc_prepaypenalty(MB *mbp, MB_WORK *wp, int code, int per, int haircut_per, double *ym_out,
                            double *points_out, double amount, double bal);
double mbs_calc_prepaypenalty_points(MB *mbp, int per, double amount);
double mbs_calc_prepaypenalty_ym(MB *mbp, MB_WORK *wp, int per, double amount);

/* ---- Price and yield analytics (9999999.0 when no value) ---- */

/* Present value of cf[1 .. n], monthly cash flows at a yield in percent
** compounded freq times a year, the first discounted by the delay of days
** only. */
double cmbs__calc_pv(const double *cf, int n, int freq, int days, double yield);
/* Days of accrual at settlement; sets mb_accrued. */
int cmbs__accrued(MB *mbp, int basis, double bal, double coupon);
/* Price per 100 at the per-period rate r. */
double cmbs__doprice(MB *mbp, double r);
/* from_yield nonzero: the price at yield x; else the yield at price x. */
double cmbs__price(MB *mbp, int from_yield, double x);
/* Full price per 100 at index plus margin m (percent). */
double cmbs_domargin(MB *mbp, double m);
/* from_margin 0: the discount margin of yield x; else the clean price at
** margin x. */
double cmbs__disc_margin(MB *mbp, int from_margin, double x);
double cmbs__dydp(MB *mbp, double y);
double cmbs__p01(MB *mbp, double y);
double cmbs__y32(MB *mbp, double price);
/* Duration (Macaulay when macaulay is nonzero, else modified) and
** convexity in years at yield y. */
double cmbs__duration(MB *mbp, int macaulay, double y);
double cmbs__cnvx(MB *mbp, double y);
/* Quoted price of a 100 balance over mb_quote_years at the per-period
** rate r; cmbs__quoprice prices or solves it (leaving mb_balance at 100). */
double cmbs__doquoprice(MB *mbp, double r);
double cmbs__quoprice(MB *mbp, int from_yield, double x);
/* A monthly-compounded yield into one compounded f2 times a year
** (to_other nonzero), or back; the base divides by f1 but the exponent
** counts 12 periods a year for it whatever f1 is. */
double cmbs__eqyield(int to_other, int f1, int f2, double y);

/* ---- Average life, maturity and speed solvers ---- */

double dabs(double x);
/* WAL in years of the periods after from_per (cmbs__wal: from 0); sets
** mb_wal_principal and mb_wal_interest. */
double cmbs__wal(MB *mbp, int allow_negative, int with_components);
double cmbs_wal_for_per(MB *mbp, int allow_negative, int with_components, int from_per);
/* Adds period per at time weight t to the eight-double accumulator acc
** (accumulate nonzero), or turns its sums into average lives. */
void cmbs_wal_accum_calc(MB *mbp, int accumulate, int allow_negative, int with_components, int per, int last_per,
                         double *acc, double t);
/* The period at which the balance runs out. */
int cmbs__maturity(MB *mbp);
/* The speed of type (1 SMM, 2 CPR, 3 PSA) leaving target_bal at
** target_age. */
double cmbs__balprepay(MB *mbp, int target_age, int type, double target_bal);
double cmbs__dobalprepay(MB *mbp, double speed);
double cmbs__doypprepay(MB *mbp, double speed);

#endif
