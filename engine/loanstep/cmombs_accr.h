/*
** Accrual periods and rate fractions of projected loans: the day on which
** a loan's accrual period ends, the days it accrues, the share of an
** annual rate that one period earns, and the gross, servicing and
** special-servicing fractions that the per-loan step callback writes into
** the calculator's work record. Rates are annual percentages; a fraction
** of 6 % over a 30-day month is 6 / 1200 = 0.005.
**
** Nothing here owns memory beyond the call: the one-off fractions use a
** work record on the stack.
*/
#ifndef CMOMBS_ACCR_H
#define CMOMBS_ACCR_H

#include <cstdint>

struct CMO;
struct POOL_INFO;
struct MB;
struct DAYCOUNT;
struct BUSINESSDAY;

/* ---- Accrual dates and days ---- */

/* The end date of an accrual period: date (0: the deal's collateral pay
** date) with its day of month replaced by day when day > 0 (one month back
** when the deal's collateral pay day is before day), then nmonths_back
** months back. The result may name a day its month lacks (the 31st of
** April). */
int64_t cm_calc_mb_accrual_enddate(CMO *cmop, int64_t date, int day, int nmonths_back);

/* Days of the accrual period ending at the accrual end date of date, day
** and nmonths_back, over period_months months. min_start_date > 0 raises
** the start; end_day_override > 0 recomputes the end with that day. A bad
** method raises "CMO_CALC_MB_ACCRUAL_DAYS: A bad daycount" (0 days when
** that returns). */
int cm_calc_mb_accrual_days_3(CMO *cmop, int64_t date, signed char daycount_method, const BUSINESSDAY *bdp, int day,
                              int nmonths_back, int period_months, int64_t min_start_date, int end_day_override);

/* The method of a day-count rule at loan age age: a VECTOR rule takes the
** age's entry (the last serving later ages; 30/360 before age 0); no rule
** is 30/360. */
int cm_mb_daycount_method_at(const DAYCOUNT *dcp, int age);

/* ---- Rate fractions ---- */

/* The fraction of the annual rate (percent) that the period ending at date
** earns: rate x factor scaled by the period's days and the day-count
** year. days_given > 0 are the days to use; scale >= 0 multiplies result
** and days when no days were given. out_days receives the days used,
** out_basis_days the days of the period by the rule (either may be
** NULL). */
double cmo_calc_mb_rate_fracper(CMO *cmop, int64_t date, int per, const DAYCOUNT *dcp, const BUSINESSDAY *bdp, int day,
                                double days_given, double rate, double factor, double scale, int nmonths_back,
                                double *out_days, double *out_basis_days);

/* With a block: fills its work record's gross, zero-rate, servicing and
** special-servicing fractions of loan period per (deal period deal_per)
** and returns 0. Without one: mode 1 the gross-rate fraction (of a
** component loan, after the deal's period is set up and its blocks'
** interest paid), 2 the
** servicing-fee fraction, 3 the additional servicing-fee fraction of the
** pool (a pool backed by a child deal's tranche by the tranche's first
** block: its rules, accrual days and coupon, no servicing fee); any other
** mode raises "CM_CALC_GROSS_SERV_FRACPERS incorrect mode %d ". */
double cm_calc_gross_serv_fracpers(CMO *cmop, POOL_INFO *pip, MB *mbp, int64_t date, int per, int deal_per,
                                   double serv_rate_override, double days_given, int mode);

/* The annual coupon (percent) of a component loan: the period interest of
** the component blocks of its group over the group's balance at the start
** of the period (in period 1 its pools' balances by their factors), x
** 1200; 0 when that balance is below 0.0005. Period 1 keeps each pool's
** balance in pi_curbal. */
double cm_mb_calc_components_intrate(CMO *cmop, POOL_INFO *pip);

/* ---- Fees ---- */

/* The special-servicing interest-rate record of a pool: its own, else,
** when the deal has special servicing, its group's or group 0's; NULL
** none. */
const struct INTRATE *cm_get_pi_special_serv_intratep(CMO *cmop, POOL_INFO *pip, const struct CMO_PISERV_INFO *sp);

/* The additional servicing-fee rate of a pool (annual percent): the deal's
** master-servicing and trustee fee rates of the pool's group. */
double cm_addl_serv_fee(CMO *cmop, POOL_INFO *pip);

#endif
