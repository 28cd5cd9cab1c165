/*
** The deal clock: periods, deal pay dates, update (CDU) months and
** collateral pay dates of a loaded deal, the clock's set-up after the base
** file, the settlement clock and the collateral clock of the run's start.
**
** Dates are YYYYMMDD; period 1 is the anchor month, period n lies n - 1
** months later. The public conversions (cm_curper_to_deal_paydate, ...)
** forward to the cm_clock_* functions below, which the clock's own services
** call so that they never depend on which definition of a public name a
** program links.
*/
#ifndef ENGINE_MODEL_CMOCLOCK_H
#define ENGINE_MODEL_CMOCLOCK_H

#include <cstdint>

#include "engine/runtime/cmo.h"

/* 1 when the deal has one clock record without explicit pay dates. */
int cm_clock_is_simple(const CMO *cmop);
int64_t cm_clock_curper_to_paydate(CMO *cmop, int period);
/* The pay date of a period on a bond deal's coupon calendar (the deal's
** BOND record); without a coupon list, the anchor's day. */
int64_t cm_curper_to_bd_paydate(CMO *cmop, int period);
int cm_clock_paydate_to_curper(CMO *cmop, int64_t date);
int64_t cm_clock_paydate_to_cdu_date(CMO *cmop, int64_t date);
int64_t cm_clock_cdu_date_to_paydate(CMO *cmop, int64_t cdu_date);
int cm_clock_cdu_date_to_curper(CMO *cmop, int64_t cdu_date);
int64_t cm_clock_cdu_date_to_coll_paydate(CMO *cmop, int64_t cdu_date);
int64_t cm_clock_coll_paydate_to_cdu_date(CMO *cmop, int64_t date);
/* The deal's pay day at a period (simple clock: cmo_deal_paydd). */
int cm_clock_paydd(CMO *cmop, int period);
/* The first period from, from + step, ... to that is not a payment-rule
** period (the payment rules' termination period skipped); 0 when none. */
int cm_check_payrule_pers(CMO *cmop, int from, int to, int step);
/* The pay day in force at a date's period. */
int cm_get_deal_paydd_date(CMO *cmop, int64_t date);
/* The deal's payment day of month for a period. */
int cm_get_deal_paydd(CMO *cmop, int period);
/* The DEAL_CLOCK_INFO record in force at a period; 1 when the period is a
** payment-rule period (the clock in force stored when given, NULL when the
** explicit dates answered). */
struct DEALCLOCK *cm_get_deal_clock_info(CMO *cmop, int period);
int cm_is_payrule_per(CMO *cmop, int period, struct DEALCLOCK **clockpp);

/* ---- Look-ups of blocks (cmoclock_lookup.cpp) ---- */

struct BLOCK;
/* The date's year and month on the deal's pay day in force at its period. */
int64_t cm_adj_deal_payevent_date(CMO *cmop, int64_t date);
/* A block's pay day of month at a period. */
int cm_get_block_paydd(CMO *cmop, struct BLOCK *blkp, int period);
/* 1 when the period is a nominal payment period of the block. */
int cm_is_block_nominal_pay_per(CMO *cmop, struct BLOCK *blkp, int period);

/* ---- Coupon dates (cmoclock_coupdate.cpp) ---- */

/* The pay date of period n of tranche k (-1: the deal), business-day
** adjusted unless raw. */
int64_t cm_tr_coupdate(CMO *cmop, int k, int n, int raw);
int64_t cmo_coupdate(CMO *cmop, int n);
/* The period before the deal's first vector period. */
int cmo_date0_curper(const CMO *cmop);

/* The first date on the day strictly after the date (no deal needed). */
int64_t cm_next_paydate(int64_t date, int dd);
int64_t cm_next_deal_paydate(CMO *cmop, int64_t date);
/* Base update month of a settlement date and its settlement pay date. */
int64_t cm_base_cdu_date_calc(CMO *cmop, int64_t settle_date, int64_t settle_paydate);

/* Run position: before the first period (answer: periods from the start to
** the settlement, 0 when none), at the start, one step on. */
int cm_date0(CMO *cmop);
int64_t cm_date1(CMO *cmop);
void cm_next_month(CMO *cmop);
void cm_update_start_deal_clock_info(CMO *cmop);

/* Sum of the first n entries; 0.0 for n < 1. */
double tot_vect(const double *v, int n);

/* The clock after the base file (defaults, anchor, issue month, pay days). */
void cm_setup_deal_abs_clock_info(CMO *cmop);
/* The collateral clock of the run's start; returns cm_date0. */
int cm_setup_coll_clock_info(CMO *cmop);
/* The determination date of a collateral pay date (collateral period k). */
int64_t cm_coll_paydate_to_determdate_collatper(CMO *cmop, int64_t coll_paydate, int k);
int64_t cm_coll_paydate_to_determdate(CMO *cmop, int64_t coll_paydate);

/* ---- Termination (cmoclock_term.cpp) ---- */

/* 1 when the termination date falls after the pay day of its month, so its
** period needs one more. */
int cm_need_extend_deal_terminate_curper(CMO *cmop, int64_t date);
/* The period of a termination date (one more when it needs the extension). */
int cm_deal_terminate_date_to_curper(CMO *cmop, int64_t date);
/* Recomputes the termination period and the periods to it from
** cmo_deal_terminate_date; with the flag also the payment rules' copy. */
void cm_recalc_deal_terminate_info(CMO *cmop, int also_payrule);
/* The setters behind cm_set_deal_terminate_date and
** cm_set_deal_reinv_end_date (engine/load/cmoinfo.h); 1 when changed. */
int cm_clock_set_deal_terminate_date(CMO *cmop, int64_t date, int also_payrule);
int cm_clock_set_deal_reinv_end_date(CMO *cmop, int64_t date);
/* A date past the payment rules' termination date, brought back to it when
** the reference date lies in its month (or the next, when the termination
** period is extended). */
int64_t cmo_adjust_terminate_date(CMO *cmop, int64_t date, int64_t refdate);
/* A block's business-day adjusted pay date in the date's month; the stage
** in force at the date stays current (cmoclock_blkpay.cpp). */
int64_t cmo_blk_date_to_bd_adj_paydate(CMO *cmop, struct BLOCK *blkp, int64_t date);

#endif
