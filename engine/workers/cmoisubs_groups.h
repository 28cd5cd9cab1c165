/*
** Deal-structure helpers of the interface workers about groups: whether a
** group lies inside another, and the deal's support-basis groups.
*/
#ifndef CMOISUBS_GROUPS_H
#define CMOISUBS_GROUPS_H

#include <cstdint>

#include "engine/runtime/cmo.h"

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
/* ---- Explicit subset-group entries of a pool (cmoisubs_addl.cpp) ---- */
/* Enters group g into the pool's membership cache with the code (once: a
** second entry only updates the code). A pool without cache takes nothing;
** one carrying a shared marker first gets its own copy of the evaluated
** template. A new entry clears the cached period (element 0). */
void cm_add_pip_to_subset_group(CMO *cmop, struct POOL_INFO *pip, int g, int flag);
/* Takes group g out of the pool's membership cache: 1 when it was there,
** 0 otherwise (no cache, a shared marker, no entries). The arrays keep
** their size. */
int cm_remove_pip_from_subset_group(CMO *cmop, struct POOL_INFO *pip, int g);

/* ---- Subset groups added by the host (cmoisubs_addl.cpp) ---- */
/* With is_new: makes a SUBSET group of that name (upper-cased; a name over
** 20 characters is kept as a long name) under group 0, numbered one above
** the highest, within the host's limit of added groups. Without: the
** existing group groupno. Then each pool of the null-ended list gets its
** current balance set and joins the group. Returns the group's number.
** Raises "group name already used", "group name too long",
** "altu_max_n_addl_groups exceeded" or the group-number error. */
int cmo_add_addl_subset_group(CMO *cmop, const char *name, int groupno, int is_new, struct POOL_INFO *const *pools);
/* After items were added or removed: rebuilds the block, tranche and class
** vectors and copies the deal's highest group number, tranche count and
** expense count into the deal's handle. */
void cm_update_cmo_qelm_after_addl_item_change(CMO *cmop);
/* Removes every group numbered above the parse-time highest, with its
** entries in the pools' caches, and every waterfall hook of an added item
** with its report node, every tranche, block, class and expense numbered
** above the parse-time counts, and brings the handle up to date; the
** pool-run copies lose their added groups too. */
void cm_remove_all_addl_entity(CMO *cmop);
/* Removes the added groups numbered above top (never the loaded deal's),
** with their entries in the pools' caches: what a failed addition of a
** group leaves behind. */
void cm_remove_addl_groups_above(CMO *cmop, int top);

/* ---- Membership tests (cmoisubs_member.cpp) ---- */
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

/* ---- Collateral summaries of a group or tranche ---- */
struct TRANCHE;
/* The agency code or cash-flow type carrying the largest collateral balance
** behind the group or tranche that the deal record names
** (cmo_collat_type_groupno, cmo_collat_type_trancheno, cmo_collat_type_code). */
int cmoi_collat_agency_or_cftype(CMO *cmop);
/* The paid-down state the validation derived from the tranche's blocks: 2
** paid down, 3 paid down with the balance report continuing, else 0. */
int cm_tr_paid_down_with_bal_report(CMO *cmop, struct TRANCHE *trp);

#endif
