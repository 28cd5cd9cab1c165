/*
** Contributions of a deal tree's collateral groups to the top deal: how
** much of a group's collateral reaches the top deal through the chain of
** child tranches that back parent pools (code 148).
**
** Each collateral group of each deal of the tree may carry a contribution
** record and a list of the descendant groups that flow into it, both owned
** by the group and freed with it (cm_free_group_contribfrac). They are
** computed once, on the first request for the top deal, and kept.
*/
#ifndef CMOADDLINFO_CONTRIB_H
#define CMOADDLINFO_CONTRIB_H

#include "engine/runtime/cmo.h"

/* Fractions of one group's collateral. */
typedef struct CONTRIBFRAC {
    double contrib_int;        /* interest fraction reaching the top deal */
    double contrib_princ;      /* principal fraction reaching the top deal */
    double contrib_int_conv;   /* the interest fraction in the top side's currency and reporting tranche */
    double contrib_princ_conv; /* the same for principal */
} CONTRIBFRAC;

/* One descendant group reached from a group, with the cumulative fractions
** of it that flow into the owning group. */
typedef struct DEALTREE {
    struct DEALTREE *dt_next;
    CMO *dt_cmop;              /* the descendant deal, not owned */
    int32_t dt_groupno;
    CONTRIBFRAC dt_contrib;
} DEALTREE;

struct GROUP;

/* Makes sure group groupno of the deal and every group below it in the
** deal tree have their contributions; the top deal starts with group 0. */
void set_contribfrac_to_matriarch(CMO *cmop, int groupno);
/* All four fractions set to value. */
void cm_init_contribfrac(CONTRIBFRAC *cfp, double value);
/* target += source x scale, fraction by fraction; with no scale, target += source. */
void cm_add_scaled_contribfrac(CONTRIBFRAC *targetp, const CONTRIBFRAC *sourcep, const CONTRIBFRAC *scalep);
/* Adds the fractions to the node of (descendant deal, group) in the dealtree
** list of group groupno of the deal; a missing node is appended first. */
void cm_add_to_dealtree_list(CMO *cmop, int groupno, CMO *dtcmop, int dtgroupno, const CONTRIBFRAC *fracp);
/* Frees the group's contribution record and dealtree list. */
void cm_free_group_contribfrac(CMO *cmop, struct GROUP *gp);

#endif
