/*
** The pool-deal state of the deal record (cmo_mbspoolp): months, ranges,
** tape letter, history vectors and the deal's own pool-data connection of a
** deal opened from agency pool data. The pool-deal reader of the deal
** database fills and releases it (engine/dealdb/cmombs_pooldeal.h); the
** deal clock and the collateral projection read it, so it is declared in
** the base.
** Ownership: the deal owns the record and its vectors and connection
** (cm_mbspool_free_state).
*/
#ifndef CMOMBS_DEAL_H
#define CMOMBS_DEAL_H

#include <cstdint>

struct MPL;

/* The pool-deal state of a deal opened from agency pool data (the deal
** record's cmo_mbspoolp, owned). Months are YYMM, 0 unset. */
typedef struct MBSPOOL_DEAL {
    int mbsd_loop_flag;          /* 0 outside a loop, 1 plain loop, 2 from a start pool, 3 single pool */
    int mbsd_hist_len;           /* history months the deal keeps */
    char mbsd_tape;              /* 'A', 'B' or 'C' (any other: 'C') */
    char mbsd_tape_saved;        /* the tape letter a GNMA or GNMA II read remembered */
    int mbsd_monthly_files;      /* the source keeps one file per month (kinds 6 .. 9) */
    int mbsd_tape_switching;     /* a GNMA tape switch is in progress */
    int mbsd_last_yymm;          /* the month last read */
    int mbsd_loaded_lo, mbsd_loaded_hi; /* months for which pool data were loaded */
    int mbsd_tape_lo, mbsd_tape_hi;     /* months with factor data on the tape files */
    int mbsd_month_marker;       /* reset when a tape is chosen */
    int mbsd_options;            /* supplement data to read: bits 1, 2, 4, 8, 32, 64 */
    double mbsd_pool_factor;     /* the loop's pool factor, -1.0 none */
    int mbsd_n_hist;             /* entries of the history vectors */
    double *mbsd_factors;        /* factor history, entry k: k months back, owned */
    double *mbsd_wacs;           /* WAC history, owned */
    double *mbsd_nets;           /* net-rate history, owned */
    struct MPL *mbsd_connp;      /* the deal's own pool-data connection, owned; NULL none */
    int mbsd_month_data;         /* the month's data were read */
    int mbsd_new_issue;          /* the pool is a new issue at the settlement */
    int mbsd_arm_by_data;        /* the pool data gave ARM terms */
    int mbsd_has_mega;           /* a pool of the deal is a mega pool */
    int mbsd_n_loandata;         /* loan-data items the connection counted */
    int64_t mbsd_bond_next_cpn;  /* a bond's first coupon date after the run's settlement, 0 none */
} MBSPOOL_DEAL;

#endif
