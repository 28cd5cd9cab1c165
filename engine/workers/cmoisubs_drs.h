/*
** Reset forecasts: a host's announcement that a CDO deal resets from a
** month on (new tranche balances or coupons, a target collateral balance,
** new trigger targets, redemption window dates, expense formulas and deal
** dates). The request records (QELMDRF, QELMDRF_MOD) are in
** engine/api/qelm.h; this file holds the deal's per-period records and the
** validation of a request.
*/
#ifndef CMOISUBS_DRS_H
#define CMOISUBS_DRS_H

#include <cstdint>

#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"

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
} CMODRF;

/* A zero-filled modification of that type in the deal's memory; with
** set_defaults and a type of 1 to 6, its fields hold the not-set markers. */
QELMDRF_MOD *cm_alloc_qelmdrf_mod_struct(CMO *cmop, int type, int set_defaults);

/* The deal's record of that period; with create a missing one is made and
** linked in order, else NULL. */
CMODRF *cm_find_cmodrfp(CMO *cmop, int period, int create);

/* Frees the deal's records (the list as the requests made it). */
void cm_free_cmodrf_list(CMO *cmop);

/* 0 when the request is valid; 1 with a new message in *msgp (the caller
** frees it with free) when not. In query mode only the deal-kind check runs
** and the result is 0. Nothing in the deal changes. */
int cm_validate_user_qelmdrfp(CMO *cmop, QELMDRF *reqp, char **msgp, int query_mode);

/* The validators of each modification type; reqp is the list the member
** belongs to; with fill the member is a query template. */
int cm_validate_user_qelmdrfp_deal(CMO *cmop, QELMDRF *reqp, QELMDRF_MOD *modp, char **msgp, int fill);
int cm_validate_user_qelmdrfp_tranche(CMO *cmop, QELMDRF *reqp, QELMDRF_MOD *modp, char **msgp, int fill);
int cm_validate_user_qelmdrfp_collat(CMO *cmop, QELMDRF *reqp, QELMDRF_MOD *modp, char **msgp, int fill);
int cm_validate_user_qelmdrfp_trigger(CMO *cmop, QELMDRF *reqp, QELMDRF_MOD *modp, char **msgp, int fill);
int cm_validate_user_qelmdrfp_optredeem(CMO *cmop, QELMDRF *reqp, QELMDRF_MOD *modp, char **msgp, int fill);
int cm_validate_user_qelmdrfp_expense(CMO *cmop, QELMDRF *reqp, QELMDRF_MOD *modp, char **msgp, int fill);

/* The modifiable items of the deal as ready-made modification records. */
int cm_query_drs_fcast(CMO *cmop, int type, int itemno, void **ptr_out, char **msgp);
/* Validates and installs the host's reset forecast: 1 installed, 0 refused
** with a new message in *msgp (the caller frees it with free). */
int cm_setup_drs_fcast(CMO *cmop, QELMDRF *reqp, char **msgp);
/* Removes the deal's reset forecast and restores the deal. */
void cm_remove_drs_fcast(CMO *cmop);

#endif
