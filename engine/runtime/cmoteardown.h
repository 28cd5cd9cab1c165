/*
** Releasing a whole deal and a deal's content, and cutting a deal loose
** from its deal tree.
**
** Ownership: cmo_ifini releases a top deal with everything it owns (its
** child deals, its parts, its share of the environment, the error block
** and the thread control block). cm_free releases the deal-specific
** content and leaves the record zero-filled in that area, so a child
** record can be filled again. A child deal goes through cm_free_pi_cmop:
** its record is the parent's byte copy and shares the parent's error
** block, option copies and control block. The release mark makes a child
** reached through several lists (child list, tree chain) go once.
**
** Unlinking (engine/load/cmounlink.h): cm_unlink_one_child answers 1 when
** the caller is to release the child.
*/
#ifndef CMOTEARDOWN_H
#define CMOTEARDOWN_H

#include <cstddef>
#include "engine/runtime/cmo.h"

/* ---- Teardown ---- */

/* Releases the whole deal the holder names and clears the holder; an
** empty holder does nothing. An open check bracket raises "Internal error:
** BEGIN_ERROR_CHECKING without END_ERROR_CHECKING " before the error block
** goes. */
void cmo_ifini(CMO **cmopp);

/* Releases the deal-specific content; unlink_mode goes to
** cm_unlink_one_child for every child cut loose. NULL does nothing. */
void cm_free(CMO *cmop, int unlink_mode);

/* A child deal not yet marked for release and not under a release guard:
** marks it, runs cm_free with unlink_mode and releases the record through
** the parent's memory context. */
void cm_free_pi_cmop(CMO *parentp, CMO *childp, int unlink_mode);

/* Releases (unlink mode 1) every re-entry set aside while rings were
** broken, and empties the list. */
void cm_free_cmo_recursive_bullet_list(CMO *cmop);

/* Releases (unlink mode 1) every deal of the tree chain whose sublevel is
** 0, the top deal excepted. */
void cm_free_unused_ch__cmops(CMO *cmop);

/* Zero-fills the deal-specific area: everything but the memory context,
** the error block, the top-deal link, the directory text, the deal mode
** and the options and shared records. */
void cmo_clear_deal_specific(CMO *cmop);

/* Every deal of the tree chain whose cmo_parent_dealrefp is entryp gets
** the marker value (the field's own address): its entry is gone. */
void cm_mark_released_dealref(CMO *cmop, const struct DEALREF *entryp);

/* The marker test of cmo_parent_dealrefp. */
inline bool cm_parent_dealref_released(const CMO *cmop)
{
    return (const void *)cmop->cmo_parent_dealrefp == (const void *)&cmop->cmo_parent_dealrefp;
}

/* The options and shared records a child deal keeps of its parent's record:
** from the options-block pointer to the Treasury nodes. */
constexpr size_t CMO_KEPT_FROM = offsetof(CMO, cmo_qelmmiscp);
constexpr size_t CMO_KEPT_TO = offsetof(CMO, cmo_treas_ratecrvp) + sizeof(((CMO *)nullptr)->cmo_treas_ratecrvp);

/* ---- The deal tree's links ----
**
** The links between a deal and its children and parents name records of
** the deal model (its references, the pools its children back); their code
** is in engine/load/cmounlink.cpp, which registers the two calls the
** teardown makes. A deal's child and parent lists are filled only by that
** file's cm_add_child_cmop and cm_add_mommy_cmop, so a deal with links
** always finds the hooks set. */
typedef int (*CMO_UNLINK_CHILD_FCN)(CMO *parentp, CMO *childp, int mode);
typedef void (*CMO_TRANSFER_PARENTS_FCN)(CMO *cmop, CMO *newp, int chain);
void cm_set_tree_link_hooks(CMO_UNLINK_CHILD_FCN unlink_child, CMO_TRANSFER_PARENTS_FCN transfer_parents);

#endif
