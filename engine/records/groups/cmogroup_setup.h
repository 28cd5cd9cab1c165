/*
** The deal's group table while a deal is read: declaring a group by its
** number, setting the declared groups up again, the parse-time totals of
** a group's pools, removing a group, and the lookups of a group by number.
**
** The table cmo_vgroupp holds GROUP pointers by number (0 .. cmo_max_groupno,
** holes allowed; cmo_vgroup_alloc is the highest index it has room for).
** Groups belong to the table and go with the deal. What a group carries for
** the run (its calculator block and per-period vectors) is the projection's:
** engine/groups/ registers, at static initialisation, the set-up of that
** form and the release of a group, and the table calls them.
** Ownership: the hooks are plain function pointers, set once and never
** freed.
*/
#ifndef CMOGROUP_SETUP_H
#define CMOGROUP_SETUP_H

#include "engine/runtime/cmo.h"

struct GROUP;

/* Declares group groupno (made zero-filled on first use), sizes its run
** form to the deal, and returns it. */
struct GROUP *cm_setup_group(CMO *cmop, int groupno);

/* Sets up every existing group again (after a deal flag that adds group
** vectors). */
void cm_setup_existing_groups(CMO *cmop);

/* Adds the pool's balance and rates to its group's parse-time totals;
** with no pool, resets the totals of every group. */
void cm_group_accum_at_parsing(CMO *cmop, struct GROUP *groupp, void *pip);

/* The collateral tranche (kinds 4, 14 and from 100 on) whose first block
** belongs to group groupno, or NULL. */
struct TRANCHE;
struct TRANCHE *cm_groupno_to_collat_trp(CMO *cmop, int groupno);

/* Frees group groupno (1 or higher) and lowers cmo_max_groupno past the
** empty slots at the top of the table; group 0 is never removed. */
void cm_remove_group(CMO *cmop, int groupno);

/* The group of a number, or the group error "can't find GROUP# %d ". */
struct GROUP *cm_coll_groupp(CMO *cmop, int groupno);
/* The group of that number for a caller that reads its record: a number
** that names no group raises the lookup error whatever the deal's checking
** level, where cm_coll_groupp gives null at a level that keeps it quiet. */
struct GROUP *cm_coll_group_or_die(CMO *cmop, int groupno);

/* ---- Registration (engine/groups/) ---- */

/* Sizes the group's run form to the deal's vector length; made is 1 for a
** group just made zero-filled, whose calculator block is set up first. */
typedef void (*CM_GROUP_FORM_FCN)(CMO *cmop, struct GROUP *gp, int made);
/* Releases a group with what it owns and clears the slot. */
typedef void (*CM_GROUP_FREE_FCN)(CMO *cmop, struct GROUP **gpp);
void cm_set_group_form_hook(CM_GROUP_FORM_FCN fcn);
void cm_set_group_free_hook(CM_GROUP_FREE_FCN fcn);

#endif
