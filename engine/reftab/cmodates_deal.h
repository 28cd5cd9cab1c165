/*
** Business days and day counts of the deal: the business-day test and
** methods on a centre's calendar, the deal-level adjustment, and the deal's
** day-count methods and year fractions.
**
** Business-day rules (BUSINESSDAY), day-count rules (DAYCOUNT) and business
** centres (BDCENTER) are the deal records of engine/lang/cmopars.h.
** Weekends are Saturday and Sunday everywhere; holidays come from a rule's
** centre. The business-day routines write the rule's holiday-search hint,
** so one rule must not be adjusted from two threads at once.
**
** Ownership: nothing here allocates; rules, centres and the deal stay the
** caller's.
*/
#ifndef CMODATES_DEAL_H
#define CMODATES_DEAL_H

#include <cstdint>

struct CMO;
struct DAYCOUNT;
struct BUSINESSDAY;
struct BDCENTER;

/* ---- Business days ---- */

/* 0 for a Saturday, a Sunday or a holiday of the centre, 1 otherwise; the
** hint (or NULL) is where the holiday search starts and ends. */
int check_business_day(int year, int month, int day, const BDCENTER *bdcp, int *hintp);

/* The date adjusted by the rule's method (NULL: NONE) with the centre's
** holidays; forced_method -1 for none, 0..3 (7 and 12 count as FOLLOWING)
** to override the rule's method. */
int64_t adjust_bday(int64_t date, BUSINESSDAY *bdp, const BDCENTER *bdcp, int forced_method);

/* The date adjusted for a deal: dates before 1976-01-01 or after
** 2174-12-31 stay unchanged; the deal's no-business-day flag and the forced
** method byte (or NULL) override the rule (with its own centre). The flag
** byte is the one at flag2p when given, else at flagp, else 0 (callers pass
** the method bytes of the day-count rule and of the forced day-count rule):
** without a rule, a set flag byte caps the day at its month's length. The
** deal may be NULL. */
int64_t cmo_adjust_bday(CMO *cmop, int64_t date, BUSINESSDAY *bdp, const signed char *forcedp,
                        const signed char *flagp, const signed char *flag2p);

/* ---- Day counts of the deal's methods ---- */

/* Days from date from to date to by a DAYCOUNT method: 30/360 for 30360,
** 30365 and codes outside 1..6; actual days for ACTUAL360, ACTUAL365 and
** ACTUALACTUAL; actual days without 29 February for ACTUALCY360 and
** ACTUALCY365. */
int cmo_daycount_orig(int method, int64_t date_to, int64_t date_from);

/* Days by the rule (or the pool's rule when the rule is NULL or unset, or
** 30360 when that is NULL or unset too), VECTOR taking the method of the
** period; 30360 counts of equal
** days of the month from the 28th on are rounded up to whole months when
** they fall 28 or 29 days into a month. */
int cm_daycount(const DAYCOUNT *pool_dcp, const DAYCOUNT *dcp, int period, int64_t date_to, int64_t date_from);

/* The year fraction from date from to date to: cm_daycount over
** cmo_daycount_denom of the same rule, period 0. */
double cmo_frac_till_next(CMO *cmop, int64_t date_from, int64_t date_to, const DAYCOUNT *pool_dcp,
                          const DAYCOUNT *dcp);

#endif
