/*
** The deal's reset-forecast records: one per period from which a host's
** reset forecast changes the deal, kept in one list by ascending period
** (cmo_first_drfp), and their look-up (cmodrf.cpp). The records own
** their copies of the host's modifications; the interface workers that
** set up and remove a reset forecast make and free them
** (cm_setup_drs_fcast, cm_free_cmodrf_list).
*/
#ifndef CMODRF_H
#define CMODRF_H

#include <cstdint>

#include "engine/runtime/cmo.h"
#include "engine/runtime/qelm_types.h"

/* The deal's reset-forecast record of one period; the deal keeps them in one
** list by ascending period, at most one per period (cmo_first_drfp). */
typedef struct CMODRF {
    struct CMODRF *cmodrf_next;          /* the next record (a later period) */
    QELMDRF cmodrf_req;                  /* copy of the request; its list points at cmodrf_v_mod */
    QELMDRF_MOD *cmodrf_v_mod;           /* the record's own copies of the modifications, owned */
    int64_t cmodrf_saved_terminate_date; /* the deal's dates before any reset; head record only */
    int64_t cmodrf_saved_reinv_end_date;
    int32_t cmodrf_per;                  /* deal period of the reset month */
    double *cmodrf_trig_targetvals;      /* per trigger number 0..n, -1e-20 not set; NULL none */
    int64_t *cmodrf_optrw_dates;         /* per redemption number 0..n, -999 not set; NULL none */
    void *cmodrf_exp_table;              /* per expense number; NULL none */
    void *cmodrf_collat_rules;           /* rules of the collateral text; NULL none */
    int32_t cmodrf_applied;              /* set by the period engine when the period is paid */
    QELMDRF_MOD **cmodrf_v_modpp;        /* cmodrf_req's list: pointers into cmodrf_v_mod, owned */
    int32_t cmodrf_n_exp_table;          /* entries of cmodrf_exp_table (expense count + 1) */
} CMODRF;

/* One entry of a record's expense table (cmodrf_exp_table), by expense
** number: the replacement formulas by MISCVAL number (0 the expense's own
** formula), NULL where the record sets none, and the payment vector. */
typedef struct CMODRF_EXP {
    int32_t cmodrfe_n_exprs;             /* the expense's MISCVAL count + 1; 0 untouched */
    EXPR *cmodrfe_v_exprs;               /* owned, with the formulas */
    int32_t cmodrfe_n_payments;
    double *cmodrfe_v_payments;          /* the record's copy of the vector, not owned here */
} CMODRF_EXP;

/* The deal's record of that period; with create a missing one is made and
** linked in order, else NULL. */
CMODRF *cm_find_cmodrfp(CMO *cmop, int period, int create);

#endif
