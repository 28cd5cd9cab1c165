/*
** The records of the collateral #vars, hanging from their DEFINEVAR
** (engine/lang/cmodefine.h): the per-period entries of a STSUM variable,
** the level values of a STICKY variable, and the saved copy of every
** #var's period vectors.
**
** The services below (engine/records/groups/cmogroup_defvar.cpp) make, read and
** release them; the accumulation of a period over the loans and the saved
** copies are the projection's (engine/groups/cmoplgrp_defvar.h). A STSUM
** variable owns its per-period lists (dv_stsum_lists, one head per period)
** and their records; cm_free_definevar_stsum_lists releases them with the
** variable. A STICKY variable owns its level chain and spare records, the
** caller of the save its copy until the restore releases it. A loan-value
** anchor owns the record blocks of each period (cm_free_loanval_list); a
** loan's servicing record points at its records by period
** (CMO_PI_LOANVALS) and owns its STATIC and PAYRULE records
** (cm_free_pi_loanval_recs).
*/
#ifndef CMOGROUP_DEFVAR_H
#define CMOGROUP_DEFVAR_H

#include <cstdint>

#include "engine/runtime/cmo.h"

struct DEFINEVAR;
struct DEFINEVAR_LOANVAL_ANCHOR;
struct POOL_INFO;
struct CMO_PISERV_INFO;

/* The accumulation of a collateral #var (dv_mode of a collateral
** variable); 1 .. 3 are the weighted forms of the average. */
enum {
    DV_COLLAT_SUM = 0,
    DV_COLLAT_AVG = 4,
    DV_COLLAT_MIN = 5,
    DV_COLLAT_MAX = 6,
    DV_COLLAT_LOANVAL = 7,
    DV_COLLAT_STSUM = 8
};

/* Entries of a #var's period vectors: the periods they were last sized
** for (engine/runtime/cmovects.cpp) and the margin. */
int cm_definevar_nvect(const CMO *cmop);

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

/* ---- STSUM tables ---- */

/* A zeroed record with room for the variable's keys. */
CMO_DV_STSUM *cm_new_definevar_stsum(CMO *cmop, const struct DEFINEVAR *dvp);
/* Merges recp into the period's table, kept in ascending order of the keys:
** a record with equal keys takes its sum and recp is freed, otherwise recp
** is linked in. access must be 0. */
void cm_access_collat_stsum_definevar(CMO *cmop, int per, struct DEFINEVAR *dvp, CMO_DV_STSUM *recp, int access);
/* The per-period heads are sized with the deal's vectors
** (cm_provide_definevar_stsum_lists, engine/runtime/cmovects.h). */
void cm_free_definevar_stsum_1per(CMO *cmop, struct DEFINEVAR *dvp, int per);
void cm_free_definevar_stsum_lists(CMO *cmop, struct DEFINEVAR *dvp);

/* ---- Loan-value records ---- */

/* Reads slot of the anchor's current record (new_record: of a new record
** for period per, zeroed), writing *valuep first when given. */
double cm_access_loanval_definevar(CMO *cmop, struct DEFINEVAR_LOANVAL_ANCHOR *anchorp, int per, int slot,
                                   double *valuep, int new_record);
/* Loan values of #var declarations: a collateral LOANVAL value stored for
** a pool through the collateral anchor (new_record: the pool's first
** value), and a static or payment-rule loan value of a loan. */
double cm_access_collat_loanval_definevar(CMO *cmop, struct DEFINEVAR_LOANVAL_ANCHOR *anchorp, int per, int slot,
                                          double *valuep, int new_record, void *pip);
double cm_set_static_loanval_definevar(CMO *cmop, void *pip, struct DEFINEVAR *dvp, double *valuep, int forecast);
/* The loan value of a LOANVAL #var for the pool, or the deal's. */
double cm_get_static_loanval_definevar(CMO *cmop, void *pip, struct DEFINEVAR *dvp);
/* A loan's collateral loan value at a period; 0.0 when it has none. */
double cm_access_pip_collat_loanval_definevar(CMO *cmop, struct POOL_INFO *pip, int per, int slot);
/* Copies a loan's PAYRULE loan values into its forecast record. */
void cm_init_cmpiserv_payrule_loanvalpv_fcast(CMO *cmop, struct POOL_INFO *pip);
/* Releases the anchor's records of slot per (NULL anchor: the deal's
** collateral anchor); per -1 every slot from 1, -2 every slot from 0, any
** other negative value like -1. 1 when a single slot held records, else 0.
** The collateral anchor's loans drop their links into a released slot. */
int cm_free_loanval_list(CMO *cmop, struct DEFINEVAR_LOANVAL_ANCHOR *anchorp, int per);
/* Every slot of the anchor (-2), its slot vector and the anchor; clears
** the pointer. */
void cm_free_loanval_anchor(CMO *cmop, struct DEFINEVAR_LOANVAL_ANCHOR **anchorpp);
/* Releases the loan-value records a servicing record owns or points at. */
void cm_free_pi_loanval_recs(CMO *cmop, struct CMO_PISERV_INFO *sp);

/* ---- Sticky levels ---- */

/* Bits of cmo_reset_definevar_flags: DV_RESET_ALL drops every level (and
** every #var's evaluated flag and the environment's checking byte), else
** DV_RESET_POP leaves a level, DV_RESET_PUSH enters one, DV_RESET_FLOAT
** forgets the value of the current level (it floats until the level is
** left). */
enum { DV_RESET_ALL = 1, DV_RESET_PUSH = 2, DV_RESET_FLOAT = 4, DV_RESET_POP = 8 };
void cmo_reset_definevar_flags(CMO *cmop, int flags);
/* Keeps a STICKY #var's value for the period and pool at the current level;
** pushes a copy of the current record first when it stands for an outer level. */
void cm_set_dynamic_sticky_value(CMO *cmop, struct DEFINEVAR *dvp, int period, void *pip, double value);
/* Pushes a copy of the current sticky record. */
void cm_save_dynamic_sticky_value(CMO *cmop, struct DEFINEVAR *dvp);
/* Releases the variable's sticky records (its teardown). */
void cm_free_definevar_sticky(CMO *cmop, struct DEFINEVAR *dvp);

/* ---- Periods ---- */

/* Resets one collateral #var for period per. */
void cm_init_one_collat_definevars_1per(CMO *cmop, struct DEFINEVAR *dvp, int per);

#endif
