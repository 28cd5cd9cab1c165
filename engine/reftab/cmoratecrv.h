/*
** Rate curves: the nodes (term in years, index number) from which the
** engine reads Treasury rates at any term, and the Treasury indexes a deal
** accepts as nodes.
**
** Ownership: a curve made with an environment is appended to the
** environment's table and released with the environment; a deal only
** points at its current curve.
*/
#ifndef CMORATECRV_H
#define CMORATECRV_H

#include "engine/runtime/cmo.h"

typedef struct RATECRV {
    char *ratecrv_name;     /* NULL for an unnamed curve of the deal text */
    double *ratecrv_terms;  /* years, strictly increasing; count + 1 entries */
    int *ratecrv_indexnos;  /* index number of each node; count + 1 entries */
    int ratecrv_n;          /* nodes */
    int ratecrv_cap;        /* room for this many nodes */
} RATECRV;

/* ---- Curves ---- */

/* A new curve with room for count nodes, no nodes and no name; appended
** to the environment's table when one is given (a full table raises). */
RATECRV *cmo_alloc_ratecrvp(CMO *cmop, CMOENV *envp, int count);

/* Releases a curve; clears the pointer. */
void cm_free_ratecrvp(CMO *cmop, RATECRV **crvpp);

/* The default Treasury curve of a deal: the supported nodes whose index the
** deal accepts, on a curve of the environment. */
RATECRV *cm_setup_treas_ratecrv(CMO *cmop, CMOENV *envp);

/* ---- Treasury indexes ---- */

/* 1 for CMT_3MO, CMT_5YR, CMT_10YR, CMT_2YR, CMT_6MO, CMT_30YR; for
** CMT_1YR, CMT_7YR, CMT_3YR when bit 8, 4, 2 of altu_yldcrv_nodes is set;
** else 0. */
int cmo_is_us_treas_index(CMO *cmop, int indexno);

/* ---- Rate-file requests and lists (helper structures 19 to 21) ---- */

/* Frees a rate-file request (six words) and clears the pointer; mode 1. */
void cm_free_crf_info(CMO *cmop, void **requestpp, int mode);
/* Free a rate-file index list or yield-curve list (seven words) and clear
** the pointer. */
void cmo_free_crf_index_list(CMO *cmop, void **listpp);
void cmo_free_crf_yldcrv_list(CMO *cmop, void **listpp);

#endif
