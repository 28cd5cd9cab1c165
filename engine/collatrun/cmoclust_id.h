/*
** Cluster identifiers (engine/collatrun/cmoclust_id.cpp): the keys and
** predicates pool clustering splits pools by. Keys serve equality within
** one dimension of one clustering call and are never stored.
**
** Built this far: the ARM stage at a position of a pool's chain.
*/
#ifndef CMOCLUST_ID_H
#define CMOCLUST_ID_H

struct POOL_INFO;
struct PI_ARM;

/* The ARM stage at position p of the pool's chain (0 = the first; so is
** any p below 1); NULL past the last stage or without ARM terms. */
struct PI_ARM *nextarm(const struct POOL_INFO *pip, int p);

#endif
