/*
** Collateral #vars (engine/groups/cmoplgrp_defvar.cpp): the ranked places of
** MIN and MAX variables, the per-period key tables of STSUM variables, and
** the loan-value records of LOANVAL variables.
**
** A STSUM variable owns its per-period lists (dv_stsum_lists, one head per
** period) and their records; cm_free_definevar_stsum_lists releases them
** with the variable. A loan-value anchor owns the record blocks of each
** period (cm_free_loanval_list); a loan's servicing record points at its
** records by period (CMO_PI_LOANVALS) and owns its STATIC and PAYRULE
** records (cm_free_pi_loanval_recs).
*/
#ifndef CMOPLGRP_DEFVAR_H
#define CMOPLGRP_DEFVAR_H

#include <cstdint>

#include "engine/records/cmogroup_defvar.h"
#include "engine/runtime/cmo.h"

struct DEFINEVAR;
struct DEFINEVAR_LOANVAL_ANCHOR;
struct POOL_INFO;
struct CMO_PISERV_INFO;

/* ---- MIN and MAX ---- */

/* Ranked insertion of value x (ranked by k when the variable has an OF
** expression) into the variable's places at period per; ties do not
** displace. *accp becomes the value at the last place (without places: the
** smaller or larger of *accp and x). */
void cm_accum_collat_minmax_definevar(CMO *cmop, struct DEFINEVAR *dvp, int per, double *accp, int is_max, double x,
                                      double k);

/* ---- STSUM ---- */

/* A zeroed record with room for the variable's keys. */
CMO_DV_STSUM *cm_new_definevar_stsum(CMO *cmop, const struct DEFINEVAR *dvp);
/* Merges recp into the period's table, kept in ascending order of the keys:
** a record with equal keys takes its sum and recp is freed, otherwise recp
** is linked in. access must be 0. */
void cm_access_collat_stsum_definevar(CMO *cmop, int per, struct DEFINEVAR *dvp, CMO_DV_STSUM *recp, int access);
/* Sizes the per-period heads to the deal's vector length (kept lists stay). */
void cm_provide_definevar_stsum_lists(CMO *cmop, struct DEFINEVAR *dvp);
void cm_free_definevar_stsum_1per(CMO *cmop, struct DEFINEVAR *dvp, int per);
void cm_free_definevar_stsum_lists(CMO *cmop, struct DEFINEVAR *dvp);

/* ---- Loan values ---- */

/* Reads slot of the anchor's current record (new_record: of a new record
** for period per, zeroed), writing *valuep first when given. */
double cm_access_loanval_definevar(CMO *cmop, struct DEFINEVAR_LOANVAL_ANCHOR *anchorp, int per, int slot,
                                   double *valuep, int new_record);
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

/* ---- Sticky values ---- */

/* Releases the variable's sticky records (its teardown). */
void cm_free_definevar_sticky(CMO *cmop, struct DEFINEVAR *dvp);

/* ---- Periods ---- */

/* Resets one collateral #var for period per. */
void cm_init_one_collat_definevars_1per(CMO *cmop, struct DEFINEVAR *dvp, int per);
/* Before a run: every collateral period 1 .. M of every #var reset. */
void cm_init_definevar(CMO *cmop);

/* ---- Saved vectors ---- */

/* A copy of every #var's vectors; NULL for a deal without #vars. */
CMO_DV_SAVED *cm_save_definevars_vects(CMO *cmop);
/* Copies the saved vectors back and releases the copy. */
void cm_restore_definevars_vects(CMO *cmop, CMO_DV_SAVED *saved);

/* ---- Loans shifted onto deal periods ---- */

/* The scratch block dst's work record made to show the loan of src at
** collateral period per, the one receiving src's payment being src_per;
** and the accumulation of period per from it, the period's defaults read
** as 0 unless per is the receiving period (same_per). */
struct MB;
void cm_shift_mb_definevars(CMO *cmop, struct MB *srcp, struct MB *dstp, int per, int src_per);
void cm_accum_collat_definevars_1per_shifted(CMO *cmop, int same_per, int per, struct POOL_INFO *pip,
                                             struct MB *mbp);

#endif
