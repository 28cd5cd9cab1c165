/*
** What a calculator block takes from the run (cmombs_runvects.cpp): the
** prepayment speeds, which the block borrows, or copies when it owns its
** vectors (freed here when the run gives none, else with the block); and
** the length of the loan cash-flow vectors the handle points at (made and
** freed by engine/cfrun/cmoi_loancf.h).
*/
#ifndef CMOMBS_RUNVECTS_H
#define CMOMBS_RUNVECTS_H

#include "engine/runtime/cmo.h"

struct MB;

/* Periods of each loan cash-flow vector of a block (mb_vloancf). */
enum { CM_LOANCF_NPER = 1237 };

/* A calculator block takes n_speeds entries of vspeeds (1-based): a block
** that does not own its speed vector points at vspeeds; one that does
** keeps a copy of at most the deal's maximum vector length + 21 values in
** a vector of that length (made on first use), and frees it when vspeeds
** is null. */
void cm_mb_take_speeds(CMO *cmop, struct MB *mbp, int n_speeds, const double *vspeeds);

#endif
