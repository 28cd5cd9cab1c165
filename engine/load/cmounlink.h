/*
** Cutting a child deal loose from one parent or all its parents, and
** handing a child's parent links to a replacement
** (engine/load/cmounlink.cpp).
**
** The links: the parent's child list (holes allowed) and its pools backed
** by the child; the child's parent list (holes allowed), its direct
** parent, its parent-pool link and its place on the tree chain. The
** teardown reaches cm_unlink_one_child and cm_remove_transfer_parents_links
** through the hooks this module registers (cm_set_tree_link_hooks).
**
** Lock order: the child's first thlock, the control block's child-parse
** thlock, then a parent's second thlock.
*/
#ifndef CMOUNLINK_H
#define CMOUNLINK_H

#include "engine/runtime/cmo.h"

struct DEALREF;

/* ---- Unlinking ---- */

/* Moves the parent's links from oldp to newp, or drops them (newp NULL). */
void cm_remove_transfer_one_parent_links(CMO *parentp, CMO *oldp, CMO *newp);

/* The above for every parent of the deal, then empties its parent list;
** with chain set also takes the deal off the tree chain. */
void cm_remove_transfer_parents_links(CMO *cmop, CMO *newp, int chain);

/* Drops the links between the child and one parent; returns a parent of
** the child that remains, or NULL. */
CMO *cm_remove_find_parent(CMO *childp, CMO *parentp);

/* Cuts the child loose from the parent; 1 when the caller is to release
** it (never with mode 0). */
int cm_unlink_one_child(CMO *parentp, CMO *childp, int mode);

/* Detaches the child from one entry of the owner; releases it when no
** other active entry of the owner names it and cm_unlink_one_child (mode)
** answers 1. */
void cm_remove_cmop_from_dealref(CMO *ownerp, struct DEALREF *refp, CMO *childp, int mode);

/* Takes the pool of the slot out of the entry's parent pools; the later
** pools move down one slot. */
void cm_remove_pip_from_dealref_parent_pips(CMO *cmop, struct DEALREF *refp, int slot);

/* Points the child's parent-pool link (and its handle's) at the first
** parent pool that the child backs in the parent's active entries naming
** it (only refp when given); leaves the links alone when none is found. */
void cm_relink_cmo_up_pip(CMO *childp, CMO *parentp, struct DEALREF *refp);

/* Records parentp among the child's parents (once; the first parent
** recorded is the direct parent) and the child in the parent's child
** list (once). */
void cm_add_mommy_cmop(CMO *childp, CMO *parentp);
void cm_add_child_cmop(CMO *parentp, CMO *childp);

#endif
