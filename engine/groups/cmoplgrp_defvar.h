/*
** Collateral #vars in the run (engine/groups/cmoplgrp_defvar.cpp): the
** ranked places of MIN and MAX variables, the period resets before a run,
** the saved copies of the period vectors and the loans shifted onto deal
** periods. The variables' records and their services (STSUM tables, loan
** values, sticky levels, one variable's period reset) are in
** engine/records/groups/cmogroup_defvar.h, included here.
*/
#ifndef CMOPLGRP_DEFVAR_H
#define CMOPLGRP_DEFVAR_H

#include <cstdint>

#include "engine/records/groups/cmogroup_defvar.h"
#include "engine/runtime/cmo.h"

struct DEFINEVAR;
struct POOL_INFO;

/* ---- MIN and MAX ---- */

/* Ranked insertion of value x (ranked by k when the variable has an OF
** expression) into the variable's places at period per; ties do not
** displace. *accp becomes the value at the last place (without places: the
** smaller or larger of *accp and x). */
void cm_accum_collat_minmax_definevar(CMO *cmop, struct DEFINEVAR *dvp, int per, double *accp, int is_max, double x,
                                      double k);

/* ---- Periods ---- */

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
