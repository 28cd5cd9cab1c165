/*
** Items a host adds to a loaded deal (added tranches and expenses): the
** entry each item keeps, and its hook into the deal's waterfall.
**
** An entry names the tranche or expense it stands for (owned by the deal's
** lists, not by the entry) and owns the item's own rules. A hook is a PAY
** part of method xDRF_ADDLX placed after the waterfall's part that pays the
** item's anchor expense; its one argument points at the entry. Hooks and
** their waterfall-report nodes (kind 24) are owned by the deal's rules and
** node list and go with cm_remove_all_addl_entity (cmoisubs_groups.h).
*/
#ifndef CMOISUBS_ADDL_H
#define CMOISUBS_ADDL_H

#include <cstdint>

#include "engine/runtime/cmo.h"

/* Kinds of added items. */
enum { CMO_ADDLX_TRANCHE = 1, CMO_ADDLX_EXPENSE = 2 };

/* The pay method of a hook (its position in pay_list) and the kind of its
** waterfall-report node. */
enum { CMO_PAY_XDRF_ADDLX = 24, CMO_WTRAP_KIND_ADDLX = 24 };

struct PAY_RULE;
struct PAY_RULE_PART;
struct CMODRF;

/* One item added to a loaded deal. */
typedef struct CMO_ADDLX {
    struct CMO_ADDLX *cmoaddlx_next;
    int32_t cmoaddlx_kind;             /* CMO_ADDLX_TRANCHE or CMO_ADDLX_EXPENSE */
    void *cmoaddlx_entity;             /* the TRANCHE or the EXPENSE, not owned */
    struct PAY_RULE *cmoaddlx_rules;   /* the item's own rule, the first of cmoaddlx_rule_list */
    struct CMODRF *cmoaddlx_drfp;      /* the reset forecast that modified the item, NULL none */
    void *cmoaddlx_qelmdrfm_trp;       /* that forecast's tranche modification, NULL none */
    void *cmoaddlx_rule_list;          /* the PAYRULE_LIST read for the item, owned */
} CMO_ADDLX;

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

#endif
