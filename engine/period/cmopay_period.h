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

struct BLOCK;
struct PAY_RULE_PART;
/* Reports a writedown made although the collateral shows no loss
** (engine/period/cmopay_writedown.cpp). */
void cm_check_writedown_0loss(CMO *cmop, struct BLOCK *blkp, struct PAY_RULE_PART *partp, int mode, const char *what,
                              double writedown);
/* Recomputes the block's interest due on its reduced balance when its
** optimal-interest mode asks for it (engine/period/cmopay_writedown.cpp). */
void cm_recalc_pb_optimal_intpay_on_reduced_bal(CMO *cmop, struct BLOCK *blkp);
/* Raises a whole-loan consistency finding (msg) unless the scenario's losses,
** defaults or run mode excuse it (engine/period/cmopay_writedown.cpp). */
void test_whole_loan_if_xxxx(CMO *cmop, const char *msg, int flags, int quiet);

#endif
