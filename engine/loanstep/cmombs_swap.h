/*
** Swap and credit-default assets at the end of a period: a reference asset
** records its period results in its per-loan record and in a ring of four
** period copies; each swap that follows it (CDS, CPS, TRS) reads the copy
** of the same period, scales it by its reference percentage and turns it
** into its own interest, principal, loss, balance and survival figures.
**
** Ordering: a reference must end period p before its swaps end period p,
** and may run at most three periods ahead (the ring holds four). Each copy
** is stamped with its period; a swap that finds its slot empty or holding
** another period reads zeros and, while the reference still has a balance,
** raises the graded "SWAP asset ... pays before reference asset ...".
** Nothing here is locked: a reference and its swaps must be projected on
** the same thread.
*/
#ifndef CMOMBS_SWAP_H
#define CMOMBS_SWAP_H

struct CMO;
struct POOL_INFO;
struct MB;
struct MB_WORK;

/* The ring slot of period p: p mod 4 brought into 0..3 (also for p < 0). */
inline int cm_swap_ring_slot(int p) { return ((p % 4) + 4) % 4; }

/* End of period w_per of wp for the pool pip (calculator block mbp):
** records the results of a pool that is its own reference, then scales a
** swap's copy of its reference into its flows and balances. */
void cm_swap_asset_curper_end(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp);

/* A paid-down swap whose reference, in a group that runs longer, still
** runs keeps a balance of 5e-11 so that it counts as open. */
void cm_swap_asset_curper_end_group_paiddown_check(CMO *cmop, POOL_INFO *pip, MB_WORK *wp);

/* The notional amortisation of a credit-default pool at period per: into
** the block's fourth and third extra vectors. */
void cm_update_cds_notional_amort(CMO *cmop, MB *mbp, int per, double amort, double balance);

#endif
