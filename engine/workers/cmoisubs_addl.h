/*
** Items a host adds to a loaded deal (added tranches and expenses): the
** entry each item keeps, and its hook into the deal's waterfall.
**
** An entry names the tranche or expense it stands for (owned by the deal's
** lists, not by the entry) and owns the item's own rules. A hook is a PAY
** part of method xDRF_ADDLX placed after the waterfall's part that pays the
** item's anchor expense; its one argument points at the entry. Hooks and
** their waterfall-report nodes (kind 24) are owned by the deal's rules and
** node list and go with cm_remove_all_addl_entity.
*/
#ifndef CMOISUBS_ADDL_H
#define CMOISUBS_ADDL_H

#include <cstdint>

#include "engine/records/cmoaddlx.h"
#include "engine/runtime/cmo.h"

struct PAY_RULE_PART;

/* Hooks the entry into the waterfall directly after the part: a new PAY
** part of method xDRF_ADDLX whose one argument points at the entry. When
** the part has a waterfall-report node, a node of kind 24 from the node's
** source to the item's name ("Interest/Principal" for a tranche, empty for
** an expense) follows the part's node, unless the two names are equal. */
void cm_insert_drf_addlx_payrule(CMO *cmop, CMO_ADDLX *entryp, struct PAY_RULE_PART *partp);

/* Adds a tranche (kind CMO_ADDLX_TRANCHE) or an expense (CMO_ADDLX_EXPENSE)
** of that name to the deal under its own trap: its number (1 or more), or
** 0 with the reason in *msgp (owned by the caller). With a NULL name it
** adds nothing and answers 1 when the deal can take such an item. */
int cm_add_addl_item(CMO *cmop, int kind, const char *name, char **msgp);

/* Frees the deal's list of added items (cmo_addlx_list) with their rules;
** the items themselves stay in the deal's lists. */
void cm_free_cmo_addlx_list(CMO *cmop);

struct POOL_INFO;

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

#endif
