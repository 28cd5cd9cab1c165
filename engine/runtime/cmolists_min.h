/*
** INTERNAL, PROVISIONAL: the least of the tranche, payment-block, class and
** schedule records that the lookups by number read, until the readers of
** those records are built. Their own headers replace this one and keep
** these member names.
*/
#ifndef CMOLISTS_MIN_H
#define CMOLISTS_MIN_H

struct TRANCHE {
    struct TRANCHE *tr_next; /* reading order */
    int tr_no;               /* tranche number */
};

struct BLOCK {
    struct BLOCK *blk_next; /* the chain of all blocks of the deal */
    int blk_no;             /* block number */
};

struct CLASS {
    struct CLASS *class_next;
    int class_no;
};

struct SCHED {
    struct SCHED *sched_next;
    int sched_no;
};

#endif
