/*
** INTERNAL: payment-to-payment mode, a deal paid one month per call.
** qelm_set_pmt_to_pmt_mode enters and leaves the mode, qelm_pay_1period
** pays one month, qelm_pmt_to_pmt_cashflows runs a whole cash-flow request
** month by month, and the snapshots of the model state between months
** (engine/api/qelm_pmt2pmt.cpp). The prepayment callbacks
** of the mode and the speed conversion live in
** engine/api/qelm_pmt2pmt_prep.cpp.
**
** The mode owns nothing of its own: the deal keeps the callback it is
** given (cmo_pmt_to_pmt_prepay_fcn) and, behind the wrapper, the host's
** callback (cmo_pmt2pmt_host_prepay_fcn); both are borrowed.
*/
#ifndef QELM_PMT2PMT_H
#define QELM_PMT2PMT_H

#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"

struct CFASSUM;

/* ---- Prepayment callbacks of the mode ---- */

/* Runs a whole cash-flow request month by month: the period's speed of the
** assumptions in force converted into the pool's monthly rate. The last
** argument (the month of the year) is not read. */
double qelm_cf_conv2pmt_prepay_fcn(QELM *qelmp, void *pool, int n, int per, int month);
/* The conversion's speed of the pool for period per, converted on dealp
** (the pool's deal, or a pool worker's copy of it, whose block it uses). */
double cm_conv2pmt_speed_for_deal(QELM *qelmp, CMO *dealp, void *pool, int n, int per);
/* Stands for a host callback when the tree keeps per-deal assumption
** copies: calls the host's callback, then brings the pool's deal's copy up
** to date with what the host changed. */
double qelm_wrap_pmt2pmt_prepay_fcn(QELM *qelmp, void *pool, int n, int per, int month);
/* The neutral callbacks of the first-period run at open: no prepayment
** (and no losses); the index's own current (or default) value. */
double fake_pmt_to_pmt_prepay_fcn(QELM *qelmp, void *pool, int n, int per, int month);
double fake_pmt_to_pmt_index_fcn(QELM *qelmp, int indexno, int per);

/* The speed of period per of a speed vector (1-based, n entries) read
** offset periods ahead: the last entry past the vector, the first before
** it; 0.0 without speeds. */
double cm_pmt2pmt_period_speed(const double *vspeeds, int n, int per, int offset);

/* ---- The mode in the deal tree ---- */

/* Puts the deal into payment-to-payment mode with the callback (NULL takes
** it out): the deal's month restarts at 0 and the speeds given to its pool
** calculator block are dropped. */
void cm_set_pmt_to_pmt_mode(CMO *cmop, void *prepay_fcn);
/* Pays month ith_month (1 the deal's first period) and moves the deal on
** to the next one, a top deal with the other deals of its tree; a month
** whose period the deal has passed pays nothing. Non-zero when the deal
** has finished paying (for a month paid already: when its period is at
** or after the deal's last). */
int cmo_ipay_1_period(CMO *cmop, int ith_month);
/* The value of a deal-language text at the deal's current month. */
double cmoi_pay_1period_info(CMO *cmop, const char *text);
struct CMCPY_MOD;
/* Puts the snapshot's state back into the deal; the months it had paid. */
int cmoi_pmt_thaw(CMO *cmop, struct CMCPY_MOD *mod);

#endif
