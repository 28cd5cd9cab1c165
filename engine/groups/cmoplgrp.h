/*
** Collateral groups in the projection: the collateral #var accumulation,
** the pool clustering's group information and the XRS strips of a loan.
**
** The group table itself (declaring, setting up again and removing a
** group, the parse-time totals of its pools, the lookups by number) is
** engine/records/groups/cmogroup_setup.h, the walk of the group tree
** engine/records/groups/cmogrouptree.h, and the records and services of the #vars
** engine/records/groups/cmogroup_defvar.h; all are included here. Groups
** go with the deal, each through cm_free_group
** (engine/groups/cmofree_groups.h).
*/
#ifndef CMOPLGRP_H
#define CMOPLGRP_H

#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogroup_defvar.h"
#include "engine/records/groups/cmogroup_passthru.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/records/groups/cmogroup_setup.h"
#include "engine/runtime/cmo.h"

struct GROUP;

/* The collateral #var accumulators (engine/groups/cmoplgrp_defvar.cpp):
** every variable's period reset, and one loan's values of the period added
** (mbp: the loan's calculator block, or NULL). The forms without a period
** work on period 0, the state of the deal as read. */
struct MB;
void cm_init_collat_definevars_1per(CMO *cmop, int per);
void cm_init_collat_definevars_1per(CMO *cmop);
void cm_accum_collat_definevars_1per(CMO *cmop, int per, struct POOL_INFO *pip, struct MB *mbp);
void cm_accum_collat_definevars_1per(CMO *cmop, struct POOL_INFO *pip);

/* Pool clustering (engine/collatrun/cmopool.cpp): the deal's initial group
** information set up again. */
void cm_set_init_group_info(CMO *cmop);
/* The period-0 entries of one pool's calculator block (balance, first
** interest of a child-backed pool, notional of an interest-only share). */
void cm_set_init_pool_info(CMO *cmop, struct POOL_INFO *pip, struct MB *mbp);

/* A loan's shares of its group's XRS strips (the group's rate bands, or
** its XRSFRAC formulas; checked at level 12 unless NO_CHECK), into the
** 11-entry array of the slot, made when the slot is empty (the slot's owner
** frees it). With a list, the strips' pseudo groups join it when the loan
** has a share of them and leave it when not (by-rate shares only). The
** rate used for the bands (rate less the group's strip base), or 0.0 for
** a loan of a pseudo group or of a group without strips. */
double cmo_calc_pip_xrs_fracs(CMO *cmop, struct POOL_INFO *pip, double **slotp, int *ngroupsp, int16_t *groups,
                              double rate);
/* Strip i's (from 0) weighted sum of a principal kind at the current
** collateral period, and its fraction of the group's amount of the kind
** (0.0 when that is below 5e-5); the setters mirror the value into the
** strip's pseudo group. */
double cm_collat_xrs_val(CMO *cmop, int kind, struct GROUP *groupp, int i);
double cm_collat_xrs_frac(CMO *cmop, int kind, struct GROUP *groupp, int i);
int cm_set_collat_xrs_val(CMO *cmop, int kind, struct GROUP *groupp, int i, double value);
int cm_set_collat_xrs_frac(CMO *cmop, int kind, struct GROUP *groupp, int i, double frac);
int cm_set_collat_xrs_group_val(CMO *cmop, int kind, struct GROUP *groupp, int i, double value);
/* The share of strip k (from 1) of net rate r over the n ascending strip
** rates: split linearly between the two strips around r, wholly the
** highest at or above it. A rate below the lowest is an error (prefixed by
** prefix) unless it is within 1e-6 or the loan has no balance. */
double cm_std_xrsfrac_calc(CMO *cmop, int k, int n, const double *rates, struct POOL_INFO *pip, const char *prefix,
                           double r);

#endif
