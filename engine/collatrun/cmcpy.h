/*
** Snapshots of a deal's changing state in payment-to-payment mode
** (engine/collatrun/cmcpy.cpp): made and sized from the deal's counts,
** filled from the deal, put back into it, and freed. The host owns a
** snapshot; it belongs to the deal it was made from and is tossed before
** that deal is freed (the deal's memory context frees the calculator
** copies the snapshot holds).
**
** What a snapshot copies: the deal's period state (periods, dates, the
** period's accounts and optional-redemption state), the images of the
** tranche, block, class and group records, deep copies of the groups'
** loan-status records, each pool's balance and a deep copy of its own
** calculator work record, the #var values, the credit enhancements' run
** vectors and figures, the run state of triggers, expenses, schedules,
** optional redemptions, hedge legs, IRR accounts, account and clean-up-
** call holdbacks, the index cells asked of the host, and, for each pool
** backed by a child deal, a snapshot of that child (made by the first
** freeze that meets it, freed with the parent's). Record images are
** whole records: the owned vectors they point at are made when the run is
** set up and are not replaced while it pays, so an image taken between two
** months stays valid until the run ends. Stages added to a block's
** scenario list for months after the restored payment date are dropped.
*/
#ifndef CMCPY_H
#define CMCPY_H

#include "engine/runtime/cmo.h"

struct MB_WORK;
struct GROUP_LOANSTAT;

/* One flat part of a snapshot: the period state of a family of records,
** field by field in a fixed order (engine/collatrun/cmcpy.cpp). */
typedef struct CMCPY_PART {
    unsigned char *cpart_data; /* system allocator */
    int64_t cpart_len;         /* bytes */
} CMCPY_PART;

/* A snapshot of the deal's state at the end of a month. */
typedef struct CMCPY_MOD {
    int32_t cmcpy_curmonth; /* the months the deal had paid when the snapshot was filled */
    CMO *cmcpy_cmop;        /* the deal it was made from */
    /* counts the parts were sized for */
    int32_t cmcpy_ntranches, cmcpy_nblocks, cmcpy_nclasses, cmcpy_ngroups, cmcpy_npools;
    int32_t cmcpy_nsymvars, cmcpy_ncredits, cmcpy_ntriggers, cmcpy_nexpenses;
    void *cmcpy_deal_head;                   /* the deal's period state */
    unsigned char *cmcpy_tranches;           /* tranche record images, list order */
    unsigned char *cmcpy_blocks;             /* block record images, list order */
    unsigned char *cmcpy_classes;            /* class record images, list order */
    unsigned char *cmcpy_groups;             /* group record images, 0 .. max group */
    unsigned char *cmcpy_group_present;      /* 1 where the group table held a group */
    struct GROUP_LOANSTAT **cmcpy_loanstats; /* 13 per group: deep copies of its loan-status records */
    double *cmcpy_pool_bals;                 /* each pool's current balance, list order */
    struct MB_WORK **cmcpy_pool_works;       /* each pool's own work record copy, or NULL */
    struct CMCPY_MOD **cmcpy_child_mods;     /* each pool's child-deal snapshot, or NULL; none without child-backed pools */
    double *cmcpy_symvars;                   /* #var values by slot */
    double *cmcpy_credit_vects;              /* draws, then balances, per credit enhancement */
    unsigned char *cmcpy_triggers;           /* trigger run-state images, list order */
    unsigned char *cmcpy_expenses;           /* expense amount images, list order */
    double cmcpy_bondval;                    /* group 0's bond value at the calculation period */
    struct AGGUNION *cmcpy_aggunions[3];     /* each union list's records, list order (engine/period/cmopay_aggun.h) */
    int32_t cmcpy_naggunions[3];             /* records in each */
    CMCPY_PART cmcpy_schedules;              /* each schedule's position, state, value and carried shortfall */
    CMCPY_PART cmcpy_indexes;                /* the cells each index in use has asked of the host's callback */
    CMCPY_PART cmcpy_optredeems;             /* each optional redemption's run dates and prices */
    CMCPY_PART cmcpy_credit_entries;         /* each credit enhancement's run figures, its claim buckets' and its rate clock's */
    CMCPY_PART cmcpy_hedges;                 /* each hedge leg's shortfall and period state */
    CMCPY_PART cmcpy_irrs;                   /* each IRR account's figures and its embedded block */
    CMCPY_PART cmcpy_holdbacks;              /* the groups' account holdbacks and strip holdback groups, the clean-up-call holdback */
    CMCPY_PART cmcpy_miscvals;               /* the current values of the triggers' and expenses' MISCVALs */
} CMCPY_MOD;

/* A new snapshot (mod NULL) or mod's arrays made again, sized from the
** deal's counts and filled. */
CMCPY_MOD *cmcpy_malloc_mod(CMO *cmop, CMCPY_MOD *mod);
/* The deal's current state into the snapshot. */
void cmcpy_freeze(CMO *cmop, CMCPY_MOD *mod);
/* The snapshot's state back into the deal. */
void cmcpy_thaw(CMO *cmop, CMCPY_MOD *mod);
/* Mode 0 frees the snapshot's arrays and keeps its record; mode 1 frees
** the record too, through the system allocator (cmop may be NULL: the
** snapshot's own deal frees its calculator copies). */
void cmcpy_free_mod(CMO *cmop, CMCPY_MOD *mod, int mode);

#endif
