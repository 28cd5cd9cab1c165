/*
** Tranche accounting as the deal's readers and the projection's pool step
** reach it: a block's coupon at the current date, a block's business-day
** adjusted accrual end, the tranche and block paid-down tests, a child
** deal's tranche-period amount; and for the pool step a block's accrual
** days, an interest amount, the blocks' period-start reset and their
** interest of the period.
**
** These are tranche accounting (engine/accounting/: cmoacct_int.cpp,
** cmoacct_days.cpp, cmoacct_paiddown.cpp, cmoacct_records.cpp): they read
** the formulas' run values, the accrual days and the result store. The
** doors below, defined in cmotranche_acct.cpp, call what each of those files
** registers at static initialisation, beside functions every period calls,
** so the hooks are in the program whenever the accounting is; a door whose
** hook is missing raises the engine's internal error.
**
** Ownership: plain function pointers, set once and never freed.
*/
#ifndef CMOTRANCHE_ACCT_H
#define CMOTRANCHE_ACCT_H

#include <cstdint>

#include "engine/runtime/cmo.h"

struct BLOCK;
struct TRANCHE;
struct DAYCOUNT;
struct BUSINESSDAY;

/* ---- The doors ---- */

/* The block's coupon at the current date from the stage in force: its
** fixed coupon, its coupon formula (detect marks what the formula reads),
** its index coupon, else its own coupon. */
double cm_get_coupon_val(CMO *cmop, struct BLOCK *blkp, int detect);
/* The business-day adjusted accrual end of the block's pay at the pay date. */
int64_t cm_get_bd_adj_accrue_enddate(CMO *cmop, struct BLOCK *blkp, int64_t paydate);
/* 1 when the tranche is paid down (as_of_cdu: as of the update month). */
int cm_tranche_paid_down(CMO *cmop, struct TRANCHE *trp, int as_of_cdu);
/* A field of a child deal's tranche-period record in the current scenario's
** result store (no_lock: the caller holds the child's lock). */
double cm_get_child_dskiofld_amt(CMO *child, int trancheno, int period, int field, int no_lock);
/* The block paid-down test: 0 not paid down, 1 or 2 paid down. Weak: the
** tests' definition in tests/support/paiddown_double.cpp runs the test
** (cm_block_paid_down_test) unless a test installs its answers. */
int cmo_addl_check_block_paid_down(CMO *cmop, struct BLOCK *blkp, int check_balance, int ignore_formula);

/* The pool step's: balance x rate x 0.01 x days / denominator of the
** coupon's day count; the accrual days of the block's pay in the month of
** the pay date (mode 1 also keeps the regular-period count); the
** period-start reset of the deal's blocks; the blocks' interest of the
** period. */
double cmo_calc_interest(CMO *cmop, double rate, const struct DAYCOUNT *dcp, int forced, int ndays, int64_t date,
                         int period, double balance);
int cm_count_block_ndays_accrue_int(CMO *cmop, struct BLOCK *blkp, int64_t paydate, int method,
                                    struct BUSINESSDAY *bdp, int mode);
void cm_init_block_flags(CMO *cmop);
void pay_blocks_int(CMO *cmop, int flag);

/* ---- Registration ---- */

typedef struct CM_TRANCHE_ACCT_HOOKS {
    double (*ta_get_coupon_val)(CMO *cmop, struct BLOCK *blkp, int detect);
    int64_t (*ta_get_bd_adj_accrue_enddate)(CMO *cmop, struct BLOCK *blkp, int64_t paydate);
    int (*ta_tranche_paid_down)(CMO *cmop, struct TRANCHE *trp, int as_of_cdu);
    double (*ta_get_child_dskiofld_amt)(CMO *child, int trancheno, int period, int field, int no_lock);
    int (*ta_block_paid_down_test)(CMO *cmop, struct BLOCK *blkp, int check_balance, int ignore_formula);
    double (*ta_calc_interest)(CMO *cmop, double rate, const struct DAYCOUNT *dcp, int forced, int ndays,
                               int64_t date, int period, double balance);
    int (*ta_count_block_ndays_accrue_int)(CMO *cmop, struct BLOCK *blkp, int64_t paydate, int method,
                                           struct BUSINESSDAY *bdp, int mode);
    void (*ta_init_block_flags)(CMO *cmop);
    void (*ta_pay_blocks_int)(CMO *cmop, int flag);
} CM_TRANCHE_ACCT_HOOKS;

/* The table the accounting's files each fill their entry of, once, at
** static initialisation. */
CM_TRANCHE_ACCT_HOOKS *cm_tranche_acct_hooks(void);

#endif
