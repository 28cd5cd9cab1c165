/*
** Where a thing stands in the deal's structure: whether a group lies inside
** another, the deal's support-basis groups, the explicit subset-group
** entries of a pool, classes below classes and blocks in the deal balance.
** Read only, but for a pool's membership cache (owned by the pool, freed by
** cm_free_pi_subset_groups).
*/
#ifndef CMOMEMBER_H
#define CMOMEMBER_H

#include <cstdint>

#include "engine/runtime/cmo.h"

/* ---- Groups in groups (cmomember_groups.cpp, cmomember_super.cpp) ---- */
/* 1 when group x lies inside group y (y 0 holds everything); deep: a subset
** group y also holds what lies in the groups it lists. Bad numbers raise
** the group error. */
int cm_group_is_in_groupX(CMO *cmop, int x, int y, int deep);

/* The deal's support-basis groups into out (room for cap entries), groups
** inside another listed group left out; returns the count. Without the
** group bit in the basis: group 0 and, with flag, the listed groups. */
int cmo_get_support_basis_groups(CMO *cmop, int16_t *out, int cap, int flag);

/* The smallest group other than 0 inside start (0: anywhere) that holds
** every listed group (the first 256); start when start does not hold them
** all or no such group exists. n must be at least 1. */
int cm_find_smallest_supergroup(CMO *cmop, const int16_t *list, int n, int start);

struct POOL_INFO;
/* ---- Explicit subset-group entries of a pool (cmomember_subset.cpp) ---- */
/* Enters group g into the pool's membership cache with the code (once: a
** second entry only updates the code). A pool without cache takes nothing;
** one carrying a shared marker first gets its own copy of the evaluated
** template. A new entry clears the cached period (element 0). */
void cm_add_pip_to_subset_group(CMO *cmop, struct POOL_INFO *pip, int g, int flag);
/* Takes group g out of the pool's membership cache: 1 when it was there,
** 0 otherwise (no cache, a shared marker, no entries). The arrays keep
** their size. */
int cm_remove_pip_from_subset_group(CMO *cmop, struct POOL_INFO *pip, int g);

/* ---- Membership tests (cmomember.cpp) ---- */
struct CLASS;
struct GROUP;
struct BLOCK;
/* 1 when a is b or one of b's ancestors; 0 for a null a. */
int cm_class_is_ancestor(CMO *cmop, struct CLASS *a, struct CLASS *b);
/* The lowest common ancestor (or member) of the n classes; NULL if none. */
struct CLASS *cm_find_smallest_superclassp(CMO *cmop, struct CLASS **list, int n);
/* Whether class x lies at or below class y (y the root class: x's mark of
** the root tree). Bad numbers raise "Bad class# %d ". */
int cm_class_is_in_class(CMO *cmop, int x, int y);
/* Whether the class's own block list holds the block number. */
int cm_block_is_in_class(CMO *cmop, int blockno, int classno);
/* Whether target lies in the group tree at or below g. */
int cm_group_in_group_tree(CMO *cmop, struct GROUP *target, struct GROUP *g);
/* Whether the pool belongs to group g at collateral period per (-1 none). */
int cm_pool_is_in_group_collatper(CMO *cmop, struct POOL_INFO *pip, int g, int per);
/* Whether a tranche of that name (case-sensitive) counts in the deal balance. */
int cm_name_is_real_tranche(CMO *cmop, const char *name);
/* Whether the block counts in the deal balance (use_pnote: PNOTE classes). */
int cm_blk_contribute_to_dealbal(CMO *cmop, struct BLOCK *bp, int use_pnote);
/* Whether the block counts in the balance of the PNOTE class of the group. */
int cm_blk_contribute_to_pnote_bal(CMO *cmop, const int *groupnop, struct BLOCK *bp);

/* ---- The paid-down state (cmomember_groups.cpp) ---- */
struct TRANCHE;
/* The paid-down state the validation derived from the tranche's blocks: 2
** paid down, 3 paid down with the balance report continuing, else 0. */
int cm_tr_paid_down_with_bal_report(CMO *cmop, struct TRANCHE *trp);

#endif
