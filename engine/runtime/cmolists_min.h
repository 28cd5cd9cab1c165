/*
** INTERNAL, PROVISIONAL: the least of the schedule record that the
** lookups by number read, until its reader is built. Its own header
** replaces this one and keeps these member names. (Tranches, blocks and
** classes are in engine/parse/cmotranche.h.)
*/
#ifndef CMOLISTS_MIN_H
#define CMOLISTS_MIN_H

struct SCHED {
    struct SCHED *sched_next;
    int sched_no;
    char sched_name[21];           /* name field (long-name form allowed) */
    unsigned char sched_referenced; /* a formula or record refers to it */
    unsigned char sched_decl_state; /* 'c': declared, contents not given yet */
};

#endif
