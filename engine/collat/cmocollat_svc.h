/*
** Services the pool completion calls of the loan projection, the
** collateral cash-flow drivers, the calculator bridge, pool clustering and
** the collateral completion after parsing. Those not built yet raise
** "<function>: not yet supported"; the ones every line reaches first hand
** the pool to cm_collat_svc_double when a test set it, and then answer as
** a deal that declares nothing would.
*/
#ifndef CMOCOLLAT_SVC_H
#define CMOCOLLAT_SVC_H

#include "engine/collat/cmocollat.h"

/* The agency pool loop of the collateral reader over a loop context and the
** deal's pool-data handle; callback(context, unused, agency pool record) for
** the pool the context names (engine/dealdb/qelm_mbspool.cpp). */
int cm_collat_mbspool_loop(void *ctxp, void *pooldatap, int agency, int yymm, int (*callback)(void *, void *, void *));
/* The reading behind it: the pool's agency record of the month (YYMM) from
** the deal's pool-data files, handed to the callback; 1 when there was one,
** 0 when the pool has no record that month. Reader failures raise. */
int cm_collat_mbspool_read(void *ctxp, void *pooldatap, int agency, int yymm, int (*callback)(void *, void *, void *));
/* Sets a text loan-data value of a pool through its deal handle
** (engine/pooldata/pool_ldp.cpp). */
void pool_ldp_set_strval(void *dealhandlep, struct LOANDATA *ldp);

/* The additional servicing fee of a pool (engine/collatrun/cmombs_later.cpp). */
double cm_addl_serv_fee(CMO *cmop, POOL_INFO *pip);
/* The days a pool's cash waits for the deal's pay date P (from_host 1: P is
** the host's pay day), at least 0; and the day of the month the pool's cash
** arrives (engine/collatrun/cmocolcf_reinv.cpp). */
int cm_pool_ndays_reinv_pool1(CMO *cmop, POOL_INFO *pip, int pay_day, int from_host);
int cm_pool_dd_receives_cash(POOL_INFO *pip);
/* The days a pool's cash is reinvested in period t (no_wait: the pool's
** cash does not wait for a pay-rule period), and the daily reinvestment
** rate of bond values in period t. */
int ndays_reinv_this_per(CMO *cmop, int t, POOL_INFO *pip, int no_wait);
double bvrate_reinv_this_per(CMO *cmop, int t);
/* A vector length past the deal's maximum: fatal (engine/collatrun/cmocolcf_later.cpp);
** what leads the message, suggest_flag names the host's way to lift it. */
void cmo_max_cf_vectsize_err(CMO *cmop, const char *what, int suggest_flag, int needed);
/* The calculator bridge (engine/calcbridge/cmotrmb.cpp). */
void cm_fill_cftype(CMO *cmop, POOL_INFO *pip, int flags, int mode);
int cm_can_negam(CMO *cmop, int nmos_pmt_reset, int nmos_reset, int pmt_resetper, int resetper, int curpmt,
                 double pmtchg_limit1, double pmtchg_limit2, double pmtcap, double cap2);
/* 1 when an agency pool's type (FHLMC: its id) opens with an ARM
** programme's prefix. */
int cm_is_arm_by_pooltype(const POOL_INFO *pip);
/* The default asset category of the deal (engine/collat/cmocollat.cpp until
** the collateral completion builds it). */
int cm_assgn_default_pi_category(CMO *cmop);
/* Pool clustering (engine/clustering/cmoclust_calc.cpp): the months a level
** payment takes to pay off a balance at a monthly rate, -1 when it never
** does. */
double cm_calc_pool_remterm(CMO *cmop, double balance, double rate, double payment);
/* The level payment of a balance over n periods at a monthly rate; int_pow
** truncates n and takes the power by repeated squaring. */
double cm_calc_pool_curpmt(CMO *cmop, int int_pow, double balance, double rate, double n);
/* The monthly rate of a level-payment loan of that original term, balance
** and payment; fatal on a balance below 0.01, a term below 1 or a payment
** that does not repay the balance; 9999999.0 when no rate is found. */
double cm_calc_pool_rate(CMO *cmop, int origterm, double origbal, double curpmt);

#endif
