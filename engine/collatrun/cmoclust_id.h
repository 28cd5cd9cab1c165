/*
** Cluster identifiers (engine/collatrun/cmoclust_id.cpp): the keys and
** predicates pool clustering splits pools by. Keys serve equality within
** one dimension of one clustering call and are never stored.
**
** Built this far: the ARM stage at a position of a pool's chain and the
** pay-day key.
*/
#ifndef CMOCLUST_ID_H
#define CMOCLUST_ID_H

#include <cstdint>

struct CMO;
struct POOL_INFO;
struct PI_ARM;

/* The pay-day key, 0 to 3, of the pool's PAY_DAY d (1 when not positive):
** bit 1 when the first collateral accrual starts from a date (mode 2 or
** more), the run starts at deal period 1 and d is before the accrual
** date's day; bit 2 when d is after the collateral determination day. */
int32_t cm_cluster_pay_dd_ID(const struct CMO *cmop, const struct POOL_INFO *pip);

/* The ARM stage at position p of the pool's chain (0 = the first; so is
** any p below 1); NULL past the last stage or without ARM terms. */
struct PI_ARM *nextarm(const struct POOL_INFO *pip, int p);

#endif
