/*
** INTERNAL: the per-deal copies of the cash-flow assumptions
** (engine/cfrun/cmoi_cfassum.cpp). A deal with deal-determined
** assumptions (DEFINE DEAL_DETERMINED_ASSUMPTIONS) runs on a copy of the
** handle's assumptions with its overrides applied; the matriarch keeps one
** such copy at a time (for the deal that owns it) and a side block of the
** three host-owned pointers. Both are the matriarch's, made on first use and
** freed with the deal (cm_free_cfassum_copies). The effective assumptions of
** a deal are read through cmo_cfassum_in_force (engine/runtime/cmothread.cpp).
*/
#ifndef CMOI_CFASSUM_H
#define CMOI_CFASSUM_H

#include "engine/runtime/cmo.h"

struct CFASSUM;

/* Rebuilds the matriarch's copy for the deal: the matriarch handle's
** assumptions (shallow) with the deal's overrides in list order; the deal
** becomes its owner. */
struct CFASSUM *cm_update_cmo_qelm_cfassump(CMO *cmop);
/* Mode 0 saves the three host-owned pointers of the assumptions in force
** into the side block; mode 1 puts them back (nothing before a save). In a
** worker of a parallel run the thread's own copy and side block. */
void cmo_update_cfassum_ptrs(CMO *cmop, int mode);
/* The rate modification of a copy for the first-period run at open: mode 0
** one neutral modification, else none (the block's initial state). */
void cm_cfassum_for_run_first_period_cfs(CMO *cmop, struct CFASSUM *cfap, int mode);
/* Releases the matriarch's copy and side block (teardown). */
void cm_free_cfassum_copies(CMO *cmop);

#endif
