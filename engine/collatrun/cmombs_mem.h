/*
** Calculator memory (engine/collatrun/cmombs_mem.cpp): cmomb_alloc_realloc and
** cmo_mb_free are declared in engine/runtime/cmothread_svc.h.
*/
#ifndef CMOMBS_MEM_H
#define CMOMBS_MEM_H

#include "engine/calc/cmbs.h"
#include "engine/runtime/cmo.h"

/* Grow-or-allocate of one per-period vector: a missing vector gets
** new_nper + 21 zeroed doubles; an existing one made for old_nper periods
** grows (zero-filled) when old_nper is smaller; nothing is shrunk. */
void cm_provide_vect(CMO *cmop, double **vp, int old_nper, int new_nper);
/* Frees a per-period vector and clears the pointer. */
void cm_release_vect(CMO *cmop, double **vp);
/* The per-period vectors a block owns (mb_nper + 21 doubles each, or more),
** the scratch vector aside; *np gets their number. */
typedef double *MB::*CM_MB_VECT;
const CM_MB_VECT *cm_mb_period_vects(int *np);
/* The per-period vectors that the block's memory does not make (the
** balloon-extension, accrual, forbearance, performing-balance, pending-
** recovery, deferred-balance, draw, unpaid-accrual, claims, gross-coupon
** and margin vectors): a block's own only where its bit in
** mb_owns_extra_vects says a copy made it (cm_cpymalloc_mbp); *np gets
** their number (at most 16). */
const CM_MB_VECT *cm_mb_extra_vects(int *np);
/* Marks the extra vector m as the block's own (released with it), for a
** block that makes the vector itself while it collects. */
void cm_mb_own_extra_vect(MB *mbp, CM_MB_VECT m);

/* Releases the deal's miscellaneous calculator blocks (shifted-pool,
** utility, scratch and student-loan blocks), each member cleared; each is
** made again on its next use. The deal's pool block stays: the run has no
** other, and it carries the loss, loan-flow and extra vectors set up for
** it (the deal's teardown frees it). Group blocks go with their groups; a
** block a child holds from its top deal goes with the top deal. */
void cmo_misc_mbp_free(CMO *cmop);

/* The optional vectors of every group and pool block brought in line with
** the host's requests (cmo_addlvect_requested). */
void cm_alloc_free_mb_addlvects(CMO *cmop);
/* A new scratch block of at least 1,221 periods with the calculator's
** defaults; the caller owns it. */
MB *cmo_temp_mb_alloc(CMO *cmop);
/* Blocks for shifted pool flows: new ones (the second shaped like the pool
** block in force), and the one in force, made on first use and shared
** through the top deal (or per worker thread). */
MB *cm_alloc_shifted_pool_mbp(CMO *cmop);
MB *cm_alloc_shifted_pool_mbp_new(CMO *cmop);
MB *cm_get_shifted_pool_mbp(CMO *cmop);
MB *cm_thread_get_shifted_pool_mbp(CMO *cmop);
/* The calculator block of a student loan's status cohort in position
** status (0 .. 3: DEFERRAL, FORBEARANCE, IN_IBR, REPAY), made on first use
** and regrown when the deal's vectors have grown: the matriarch's, shared by
** the deals of its tree, or the calling worker thread's own. The
** matriarch's four go with it (cm_free_cmo_stltsf_v_pool_mbps; a deal that
** is not its own matriarch only forgets the table). */
MB *cm_get_stltsf_pool_mbp(CMO *cmop, int status);
MB *cm_thread_get_stltsf_pool_mbp(CMO *cmop, int status);
void cm_free_cmo_stltsf_v_pool_mbps(CMO *cmop);
/* ---- Work records of pools and their lag vectors ---- */

struct MB;
struct MB_WORK;
struct POOL_INFO;
/* Gives the pool its own work record (payment-to-payment runs) and, when
** the deal models losses, remakes its lag vectors from the pool block in
** force. */
void cm_malloc_pi_mb_workp(CMO *cmop, struct POOL_INFO *pip);
/* Brings the work record's delinquency-recovery and delayed-recovery
** vectors to the block's counts; equal counts leave them alone. The deal
** may be null (no deal memory hooks). */
void cm_realloc_wp_vects(CMO *cmop, const struct MB *mbp, struct MB_WORK *wp);
/* Releases the pool's own work record with its vectors. */
void cm_free_pi_mb_workp(CMO *cmop, struct POOL_INFO *pip);
/* Releases a work record with everything it owns; *wpp becomes NULL. */
void cmombwork_free(CMO *cmop, struct MB_WORK **wpp);
/* The work record's own copy of the assumptions; w_cfassump cleared. */
void cmo_mbwork_cfassum_free(CMO *cmop, struct MB_WORK *wp);

/* Lends a work record to a block for one call and gives the block its own
** back on every way out, exceptions included. */
struct MbWorkLend {
    struct MB *bp;
    struct MB_WORK *saved;
    MbWorkLend(struct MB *b, struct MB_WORK *wp);
    ~MbWorkLend();
    MbWorkLend(const MbWorkLend &) = delete;
    MbWorkLend &operator=(const MbWorkLend &) = delete;
};

#endif
