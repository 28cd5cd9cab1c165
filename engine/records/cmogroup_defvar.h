/*
** The records of the collateral #vars, hanging from their DEFINEVAR
** (engine/lang/cmodefine.h): the per-period entries of a STSUM variable,
** the level values of a STICKY variable, and the saved copy of every
** #var's period vectors.
**
** The #var module (engine/groups/cmoplgrp_defvar.h) makes, fills and
** releases them: a STSUM variable owns its per-period lists, a STICKY
** variable its level chain and spare records, the caller of the save its
** copy until the restore releases it.
*/
#ifndef CMOGROUP_DEFVAR_H
#define CMOGROUP_DEFVAR_H

#include <cstdint>

/* ---- STSUM ---- */

/* One entry of a period's table: the sum of the loans with its keys; the
** dv_n_stsum_keys keys follow the record in memory. */
typedef struct CMO_DV_STSUM {
    struct CMO_DV_STSUM *stsum_next;
    double stsum_sum;
} CMO_DV_STSUM;
inline double *cm_definevar_stsum_keys(CMO_DV_STSUM *recp) { return (double *)(recp + 1); }

/* ---- Sticky values ---- */

/* One level's value of a STICKY #var; the chain runs from the current level
** outwards (dv_sticky_stack), spare records wait on dv_sticky_free. */
typedef struct CMO_DV_STICKY {
    struct CMO_DV_STICKY *sticky_next;
    double sticky_value;
    int32_t sticky_depth;   /* levels entered since the value was set */
    int32_t sticky_pending; /* forgotten at the current level, valid again when it is left */
    int32_t sticky_period;  /* STICKY_NONE: no valid value */
    void *sticky_source;    /* the pool the value was computed for */
} CMO_DV_STICKY;

/* The period of a sticky value that holds none (sticky_period, dv_sticky_per). */
enum { STICKY_NONE = -999 };

/* ---- Saved vectors ---- */

/* A copy of one #var's period vectors (value, weight, ranked places and
** their keys), in the order of the deal's list. */
typedef struct CMO_DV_SAVED {
    struct CMO_DV_SAVED *saved_next;
    double *saved_vval;
    double *saved_vwt;
    double **saved_vrank;
    double **saved_vkey;
    int32_t saved_nplaces;
    int32_t saved_len;     /* entries of each vector */
} CMO_DV_SAVED;

#endif
