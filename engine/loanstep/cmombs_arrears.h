/*
** Arrearage receivables in the projection: a pool of units that pays an
** amount per unit each period, loses units to prepayment, and moves
** defaulted units through a fixed lag of periods (buckets, newest in slot
** 0) before they are released at their remaining amount less the loss.
*/
#ifndef CMOMBS_ARREARS_H
#define CMOMBS_ARREARS_H

#include <cstdint>

struct CMO;
struct POOL_INFO;

enum { ARR_MAX_LAG = 60, ARR_N_SLOTS = ARR_MAX_LAG + 1 };

/* An arrearage record; its buckets are records of the same layout (owned,
** allocated on first use in the deal's memory). */
typedef struct ARREARAGE {
    double arr_orig_unit_amt;       /* initial amount per unit (base of the loss) */
    double arr_unit_pmt;            /* scheduled payment per unit */
    double arr_payrate_mult;        /* per-unit multiplier of the pay-rate variable */
    int32_t arr_final_per;          /* from this period on all that is left per unit is paid */
    int32_t arr_active;             /* bucket in use */
    int32_t arr_prepay_on;          /* prepayments reduce the units */
    int32_t arr_default_on;         /* defaulted units go through the buckets */
    int32_t arr_lag;                /* periods a bucket waits, 0 to ARR_MAX_LAG */
    int32_t arr_last_per;           /* last period processed */
    struct ARREARAGE *arr_buckets[ARR_N_SLOTS];
    double arr_unit_bal;            /* remaining amount per unit */
    double arr_unit_paid;           /* amount paid per unit this period */
    double arr_units;               /* performing units */
    double arr_units_prepaid;
    double arr_units_released;
    double arr_units_in_buckets;
    double arr_cash;                /* collections of the period */
    double arr_prepaid_amt;         /* prepaid amount of the period */
    double arr_released_amt;        /* amount of the units released this period */
    double arr_recovery;            /* released amount less the loss */
    double arr_bucket_bal;          /* amount outstanding in buckets */
    double arr_total_cash;          /* cash + prepaid amount + recovery */
    double arr_total_bal;           /* performing amount + bucket amount */
} ARREARAGE;

/* One period of an arrearage record and, recursively, of its buckets. The
** record advances only when per is the period after arr_last_per. A lag
** outside 0..ARR_MAX_LAG is fatal. */
void cm_calc_arr_cfs(CMO *cmop, POOL_INFO *pip, ARREARAGE *arrp, int per, int final, double prepay_rate,
                     double default_rate, double severity);

/* Frees the buckets of an arrearage record (not the record itself). */
void cm_free_arr_buckets(CMO *cmop, ARREARAGE *arrp);

/* ---- The loan's arrearage in a projection ---- */

struct PI_ARREARAGE;

/* Starts the projection record of a loan's arrearage from its declaration
** (current balance, current payment, original payment, remaining term) as
** one unit: active, no period done, the balance and the payment per unit,
** the original payment as the pay-rate multiplier, the term as the final
** period. With defaults the lag + 1 buckets are made (or reused) empty; a
** bucket pays through the lag only when the servicer advances. The record
** is made zero-filled on first use and reused by a restarted loan. */
ARREARAGE *cm_init_arr_loan(CMO *cmop, ARREARAGE *arrp, const struct PI_ARREARAGE *declp, int default_on,
                            int prepay_on, int lag, int advancing);

/* Frees an arrearage record with its buckets and clears the pointer. */
void cm_free_arr(CMO *cmop, ARREARAGE **arrpp);

/* A copy of an arrearage record with copies of its buckets, all the
** copy's own; null for null. */
ARREARAGE *cm_copy_arr(CMO *cmop, const ARREARAGE *srcp);

#endif
