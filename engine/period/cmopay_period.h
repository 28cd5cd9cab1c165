/*
** The period loop and one period's payment (engine/period/cmopay_period.cpp).
*/
#ifndef CMOPAY_PERIOD_H
#define CMOPAY_PERIOD_H

#include "engine/runtime/cmo.h"

/* Pays a deal whose collateral is projected from the run's first period to
** its last; flag goes to cm_payinit. */
void cm_payloop(CMO *cmop, int flag);
/* Pays the current period; 1 when it is the last to pay. */
int cm_pay_1_period(CMO *cmop);
/* Sets and returns the collateral period of the current period. */
int get_collatper(CMO *cmop);
/* The run's report file ("<deal>.dsr"), opened when the deal has none; the
** deal keeps it until cm_close_all_debug_files. */
FILE *cm_open_run_report_file(CMO *cmop);
/* The trace heading of a payment month (cmopay_heading.cpp): written when
** tracing is on for the period, a suspension of the debugger ignored; in
** table mode the table's one line of the month. */
void cm_payment_month_heading(CMO *cmop);
/* The trace heading of a month without a payment. */
void cm_non_payment_month_heading(CMO *cmop);
/* Class present values (cmopay_pvclass.cpp): the snapshot of the start of
** the period, 1 when taken (the deal has requests and the run pays its
** bonds); the period's computation of the requests; a request's results
** cleared. */
int cm_freeze_for_class_pvcfs(CMO *cmop);
void cm_calc_class_pvcfs(CMO *cmop);
/* One forward run of the computation: the deal from the start period to
** the end of the run under the cash-flow kind's assumptions (script and
** rate of the request). */
void cm_calc_1pvcf(CMO *cmop, int kind, int start, int collatper, int script, double rate);
void cm_cleanup_class_pvcf(struct CLASS *classp, int cftype);
/* Closes the deal's debug and report files. */
void cm_close_all_debug_files(CMO *cmop);
/* The period's line in the deal's report file. */
void cm_period_report_line(CMO *cmop);
/* Records the crossover date. */
void cm_signal_crossover(CMO *cmop);
/* The credit enhancements' payout on the collateral groups of the period. */
void cm_pay_credit_on_collat(CMO *cmop);
/* The cash-flow reinvestment rate of the current period in percent a
** year; *per_day_ratep (may be NULL) gets the rate per day. */
double cm_get_cashflow_reinv_rate(CMO *cmop, double *per_day_ratep);
/* Reinvests the amount of the deal's CASHFLOW REINVESTMENT AMOUNT formula
** of the source (0 COLLECTION, 1 COLLATERAL, 2 CALL) into the collection
** account in a payment month; 0 when the deal has no formula for it, else
** 1 (the amount then stands for the earnings at the rate). */
int cm_override_cf_reinv_amount(CMO *cmop, int source);

struct BLOCK;
struct CLASS;
struct PAY_RULE_PART;
/* ---- Loss writedowns (engine/period/cmopay_writedown.cpp) ---- */

/* After the period's rules (paymonth 1) or the non-payment-month rules
** (0): the root class and the combined classes written down to their
** targets. */
void cm_writedown_losses(CMO *cmop, int paymonth);
/* Spreads *amountp down the class's tree by its WRITEDOWN_BAL; *amountp
** falls by what was written down. sum_mode first takes what rules wrote
** down below into the class. rbuf and qbuf (or NULL: the call's own)
** are the pro rata scratch; implied (NULL here) selects implied mode. */
void cm_writedown_class(CMO *cmop, struct CLASS *classp, double *amountp, int sum_mode, double *rbuf, double *qbuf,
                        double *implied);
/* The combined classes' writedowns: pass 0 those without, 1 those with the refresh flag. */
void cm_writedown_losses_combine_classes(CMO *cmop, int pass);
/* Writes the block down by *amountp (at most its balance), the credits
** covering its losses taking their part first (mode 0). */
void cm_writedown_block(CMO *cmop, struct BLOCK *blkp, double *amountp, int mode);
/* Writes a block of a balance of at least 0.0005 down to 0. */
void cm_writedown_block_to_0bal(CMO *cmop, struct BLOCK *blkp);
/* Reports a writedown made although the collateral shows no loss
** (engine/period/cmopay_writedown.cpp). */
void cm_check_writedown_0loss(CMO *cmop, struct BLOCK *blkp, struct PAY_RULE_PART *partp, int mode, const char *what,
                              double writedown);
/* After a monthly deal's payment month: reports a deal balance that
** parted from group 0's collateral balance by more than the WRITEDOWN_0LOSS
** tolerance (engine/period/cmopay_writedown.cpp). */
void cm_check_wl_bals(CMO *cmop);
/* Recomputes the block's interest due on its reduced balance when its
** optimal-interest mode asks for it (engine/period/cmopay_writedown.cpp). */
void cm_recalc_pb_optimal_intpay_on_reduced_bal(CMO *cmop, struct BLOCK *blkp);
/* The same for every block of the deal, after the period's rules. */
void cm_calc_pb_optimal_intpay_on_reduced_bal(CMO *cmop);
/* Raises a whole-loan consistency finding (msg) unless the scenario's losses,
** defaults or run mode excuse it (engine/period/cmopay_writedown.cpp). */
void test_whole_loan_if_xxxx(CMO *cmop, const char *msg, int flags, int quiet);

#endif
