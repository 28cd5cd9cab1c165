/*
** Reset forecasts: a host's announcement that a CDO deal resets from a
** month on (new tranche balances or coupons, a target collateral balance,
** new trigger targets, redemption window dates, expense formulas and deal
** dates). The request records (QELMDRF, QELMDRF_MOD) are in
** engine/api/qelm.h, the deal's per-period records in
** engine/records/cmodrf.h; this file holds the validation of a request,
** the query of what a host may modify, and the set-up and removal of reset
** forecasts.
*/
#ifndef CMOISUBS_DRS_H
#define CMOISUBS_DRS_H

#include <cstdint>
#include <string>

#include "engine/api/qelm.h"
#include "engine/records/cmodrf.h"
#include "engine/runtime/cmo.h"

/* One template item of the query: usable as a QELMDRF_MOD. */
typedef struct CMODRFQ_ITEM {
    QELMDRF_MOD cmodrfqi_mod;            /* first: a pointer to the item is a modification pointer */
    int32_t cmodrfqi_index;              /* position in the template list, -1 when invalid */
    char *cmodrfqi_msg;                  /* why the item cannot be modified, owned; NULL valid */
} CMODRFQ_ITEM;

/* The deal's cached query (cmo_drfqp): the template request of every item
** that can be modified and the items by type. */
typedef struct CMODRFQ {
    QELMDRF cmodrfq_req;                 /* reset date 0; the list is owned */
    int32_t cmodrfq_n_items[7];          /* by type 1 .. 6 */
    CMODRFQ_ITEM *cmodrfq_v_items[7];    /* owned */
    int32_t cmodrfq_ntranches;           /* the deal's counts when it was built */
    int32_t cmodrfq_ntriggers;
    int32_t cmodrfq_n_optredeems;
    int32_t cmodrfq_nexpenses;
    char *cmodrfq_msg;                   /* the request-level message, owned */
    char *cmodrfq_last_msg;              /* the last "bad" message handed out, owned */
} CMODRFQ;

/* A zero-filled modification of that type in the deal's memory; with
** set_defaults and a type of 1 to 6, its fields hold the not-set markers. */
QELMDRF_MOD *cm_alloc_qelmdrf_mod_struct(CMO *cmop, int type, int set_defaults);

/* Frees the deal's records (the list as the requests made it). */
void cm_free_cmodrf_list(CMO *cmop);
/* What one reset-forecast request owns (its entries with their vectors, its
** vectors, its per-expense expression table and its rule list); the
** request record itself stays. */
void cm_free_one_cmodrf(CMO *cmop, CMODRF *p);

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

/* The set-up of one tranche modification (a forecast stage of its block)
** and of the collateral (the record's collateral rules). */
void cm_setup_drs_fcast_tr(CMO *cmop, CMODRF *drfp, QELMDRF_MOD *modp);
void cm_setup_drs_fcast_collat(CMO *cmop, CMODRF *drfp, QELMDRF_MOD_COLLAT *collatp);
/* Sets the REINVEST_END standardized #var to the date, and the deal's
** reinvestment end when the date is later; nothing without such a #var. */
void cm_set_drs_reinv_end_date(CMO *cmop, int64_t date);
/* Puts the formula a DRSF_INFO wrapper in the slot stands for back into
** the slot and frees the wrapper; any other formula stays. */
void cm_drsf_restore_expr(CMO *cmop, EXPR *slotp);
/* Frees the deal's cached query record. */
void cm_free_cmodrfqp(CMO *cmop);

/* The deal text of a tranche modification's forecast stage for a block
** (one line, no line end), and of a collateral target balance. */
std::string cm_drs_fcast_stage_text(CMO *cmop, long reset_date, const QELMDRF_MOD_TRANCHE *mp, struct BLOCK *blkp);
std::string cm_drs_fcast_collat_text(CMO *cmop, double balance);

#endif
