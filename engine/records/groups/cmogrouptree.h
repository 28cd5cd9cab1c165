/*
** The collateral group tree once the deal is read (cmogrouptree.cpp):
** finalisation into one rooted tree under group 0, the association maps,
** and the tree's validation; and its bottom-up refresh
** (cmogrouptree_walk.cpp).
*/
#ifndef CMOGROUPTREE_H
#define CMOGROUPTREE_H

#include <cstdint>

#include "engine/runtime/cmo.h"

struct GROUP;

/* A ground group: declared GROUND, or given collateral items while the deal
** was read. */
bool cm_group_is_ground(const struct GROUP *gp);
/* A group whose collateral is given by a formula: its membership formula
** (a SUBSET group, XRS and PNOTE groups among them) or a FORMULA of its
** own. The transfer fills it; the tree refresh neither resets it nor
** collects its constituents into it. */
bool cm_group_has_formula(const struct GROUP *gp);

/* Bits of an association map entry: in G's map, for group x. */
enum {
    CM_ASSOC_SELF = 1,      /* x is G */
    CM_ASSOC_BELOW = 2,     /* x lies in G's subtree */
    CM_ASSOC_ABOVE = 4,     /* x is an ancestor of G */
    CM_ASSOC_SUBSET_OF = 8, /* x is a subset group drawing on G */
    CM_ASSOC_DRAWS_ON = 16  /* G is a subset group drawing on x */
};

/* Records one association set of independent groups (n group numbers). */
void cm_set_assoc_groups(CMO *cmop, int n, const int32_t *groupnos);

/* Makes the declared groups one tree under group 0, validates it, passes
** flags, SERVICER_ADVANCE codes and pricing units through it, builds the
** association maps and reserves room for groups added later. Once. */
void cm_finalize_groups(CMO *cmop);
/* Rebuilds every group's association map (cmo_max_groupno + 2 bytes). */
void cm_build_group_association_map(CMO *cmop);
/* One step of the map walk; path holds the groups from a top group down to
** path[depth]. */
void cm_walk_group_association_tree(CMO *cmop, struct GROUP **path, int depth);
/* Sets marks[x] = 1 for g and every group of its subtree (not through subset
** groups); marks is indexed by group number. */
void cm_expand_group_to_ground_groups(CMO *cmop, int g, int *marks);

/* Checks the root, the numbering, the single path from every group to the
** root and the ground groups. */
void cm_validate_group_tree(CMO *cmop);
/* Paths from the group up to the root: 0, 1, or 2 for two or more. A tree
** deeper than 320 groups is fatal (a circular reference). */
int count_paths_to_root(CMO *cmop, struct GROUP *gp, int depth);

/* DEFINE PROSPECTUS_GROUPS must cover every ground group of the tree once
** (graded, level 10); the walk's marks are put back on every exit. */
void cm_validate_prospectus_groups(CMO *cmop);

/* Settles the pricing units of group g's subgroups from g downwards and g's
** own from the consensus of its subgroups; nothing for a ground group, a
** subset group or a group without subgroups. */
void cm_refresh_group_pricing_units(CMO *cmop, struct GROUP *gp);
/* Visitors of the group-tree refresh: the reset visitors do nothing; the
** asset collector ORs the child's asset flags into the parent's and returns
** the child's; the currency collector stops the load when cash would pass
** between two currencies without a known exchange rate. */
void cm_resetg_group_has_assets(CMO *cmop, int g);
uint32_t cm_collectg_group_has_assets(CMO *cmop, int parent, int child);
void cm_resetg_currency_qa(CMO *cmop, int g);
uint32_t cm_collectg_currency_qa(CMO *cmop, int parent, int child);
/* One step of the prospectus walk from group gp under the covering group
** (NULL none); cm_validate_prospectus_groups starts it at the root. */
void cm_validate_prospectus_groups_tree(CMO *cmop, struct GROUP *gp, struct GROUP *cover);

/* Releases the association map and set of a group. */
void cm_free_group_tree_fields(CMO *cmop, struct GROUP *gp);

/* No group below gp (and group 0 of a ROOT_LIST deal itself) may carry an
** external credit enhancement or INTEREST_SHORTFALL rules of its own. */
void cm_validate_cf_adjustment(CMO *cmop, struct GROUP *gp);
/* 1 when a regular or EXCHANGE tranche has group g as its collateral group. */
int cm_group_is_referenced_by_tranches(CMO *cmop, int g);
/* Appends the group's CASH collateral element ("CASH_<name>", cut to 20
** characters; "CASH" for group 0) to the collateral list. */
void cm_make_cash_pip(CMO *cmop, struct GROUP *gp);

/* Refreshes the group tree bottom-up (cmogrouptree_walk.cpp): every group
** that is not a subset group is reset (reset(deal, group)) once its subgroups are done, then
** collects from each subgroup (collect(deal, parent, child)). Without
** visitors the collateral balances are reset and summed, and then every
** group of subgroups is refreshed from its subgroups' periods 0 .. per
** with all_periods, else period per alone (cm_refresh_group with the
** standard reset and collection, each group once). pre, when given, sees
** each group without a formula before that refresh, after its refresh
** state was cleared (it may mark a group refreshed). A group that depends
** on itself is fatal. */
typedef void (*CM_GROUP_RESET_FN)(CMO *cmop, int groupno);
typedef uint32_t (*CM_GROUP_COLLECT_FN)(CMO *cmop, int parent, int child);
typedef void (*CM_GROUP_PRE_FN)(CMO *cmop, struct GROUP *groupp);
void cm_refresh_group_tree(CMO *cmop, int all_periods, int per, CM_GROUP_PRE_FN pre, CM_GROUP_RESET_FN reset,
                           CM_GROUP_COLLECT_FN collect);
/* The collateral periods of the tree: every group of subgroups is reset and
** collects its subgroups' periods 0 .. per with all_periods, else period
** per alone (cm_refresh_group with the standard reset and collection, each
** group once). The standard refresh above ends with it. */
void cm_refresh_group_tree_periods(CMO *cmop, int all_periods, int per);
/* Registered by engine/groups/: the standard refresh of the collateral
** periods, every group without a formula not yet refreshed in this walk
** refreshed once (cm_refresh_group), of periods 0 .. per with all_periods,
** else of period per alone. */
typedef void (*CM_GROUP_PERIODS_FN)(CMO *cmop, int all_periods, int per);
void cm_set_group_periods_hook(CM_GROUP_PERIODS_FN fcn);

#endif
