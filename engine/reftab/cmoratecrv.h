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
/* 1 when the index is a node of the deal's current curve. */
int cmo_is_deal_treas_index(CMO *cmop, int indexno);
/* The Treasury rate at a term in months (below 0 counts as 0) for a run
** period (1 the run's first), by round type (cmo_treas_round_list: 0
** NEAREST, 1 CEILING, 2 INTERPOLATE with the term rounded to whole months,
** 3 FLOOR, 4 INTERPOLATE_UNROUNDED), from the node indexes' values. The
** deal's clock is moved to the period for the look-up and put back, on a
** raise as well. *indexnop (or NULL) gets the index used (the lower node's
** when interpolating). */
double cmo_get_treas_rate(CMO *cmop, int period, int round_type, int *indexnop, double term_months);

/* ---- DEFINE RATE_CURVE ---- */

/* Makes the deal's current curve: the environment's curve of that name
** (byte-exact), else the named curve of RATECRV.IDL, else (no name) the
** nodes at the reader's cursor; a new curve is appended to the
** environment (NULL: the one in force). Failures are fatal. */
void cm_pars_setup_rate_curve(CMOENV *envp, CMO *cmop, const char *curve_name);
/* Reads DEFINE RATE_CURVE ["name"] [nodes]. */
void cm_pars_define_rate_curve(CMO *cmop);

/* ---- Rate-file requests and lists (helper structures 19 to 21) ---- */

/* Empties a rate-file request (CRF_REQUEST) of both its entry lists, not
** the host's texts; with release_record set also frees the record and
** clears the pointer, else the caller keeps the emptied record. */
void cm_free_crf_info(CMO *cmop, void **requestpp, int release_record);
/* Free a rate-file index list (CRF_RATE) or yield-curve list (CRF_YLDCRV)
** with the texts and vectors of every entry, and clear the pointer. */
void cmo_free_crf_index_list(CMO *cmop, void **listpp);
void cmo_free_crf_yldcrv_list(CMO *cmop, void **listpp);

#endif
