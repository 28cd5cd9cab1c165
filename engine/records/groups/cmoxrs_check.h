/*
** Pass-through bands once the deal is read (cmoxrs_check.cpp): default band
** fractions of the pools and the band balance check.
*/
#ifndef CMOXRS_CHECK_H
#define CMOXRS_CHECK_H

#include <cstdint>

#include "engine/runtime/cmo.h"

struct POOL_INFO;

/* The pool's default band fractions into its own pi_xrs_frac (made when
** missing; the slot argument is not used). Returns the rate. */
double cmo_calc_default_pip_xrs_fracs(CMO *cmop, struct POOL_INFO *pip, double *slot, int *ngroupsp, int16_t *groups,
                                      double rate);
/* The XRS pseudo group of every block (0 when none resolves). */
void cm_setup_block_xrs_groupno(CMO *cmop);
/* Checks, for each band of each ground group, the tranches' balance against
** the balance the pools give the band (graded, level 10). */
void cm_validate_xrs_init_bal(CMO *cmop);
/* 1 when group g is an XRS pseudo group drawing on band i + 1 of ground
** group G, with its own formula or through its subgroups. */
int xrs_group_backed_by_group(CMO *cmop, int g, int G, int i);

#endif
