/*
** INTERNAL, PROVISIONAL: the least of the schedule record that the
** lookups by number read, until its reader is built. Its own header
** replaces this one and keeps these member names. (Tranches, blocks and
** classes are in engine/records/tranches/cmotranche.h.)
*/
#ifndef CMOLISTS_MIN_H
#define CMOLISTS_MIN_H

struct SCHED {
    struct SCHED *sched_next;
    int sched_no;
    char sched_name[21];           /* name field (long-name form allowed) */
    unsigned char sched_referenced; /* a formula or record refers to it */
    unsigned char sched_decl_state; /* 'c': declared, contents not given yet */
    /* -- Filled by the SCHEDULE record (engine/records/cmosched.cpp) -- */
    int sched_groupno;              /* group of the header line, 0 none */
    unsigned char sched_declare;    /* DECLARE */
    unsigned char sched_has_zero;   /* a value before the last is not above 0 */
    unsigned char sched_valtest;    /* VALUES: 0 TEST, 1 OK, 2 UPDOWN */
    unsigned char sched_trigger;    /* TRIGGER (base or update file) */
    int sched_ruletype;             /* 9160 shifting interest, 9161 its reduction */
    int sched_shortfall_mode;       /* SHORTFALL: 0 ON, 1 ACCRUE, 2 OFF */
    double sched_shortfall_amt;     /* update-file SHORTFALL amount */
    long sched_shortfall_enddate;   /* last value date when the mode is not 0 */
    int sched_nvals;                /* dated values */
    long *sched_vdates;             /* YYYYMMDD, ascending */
    double *sched_vvals;
    unsigned char sched_is_ditto;   /* the vectors are the previous schedule's (not owned) */
    long sched_last_pos_date;       /* date of the last value above 0, 0 none */
    /* -- Rule validation (engine/rules/cmovalidate_when.cpp); sched_ruletype is the rule context -- */
    int sched_jump_type;            /* 990 SLIPPERY, 991 STICKY of a jump schedule, 0 none */
    void *sched_subjto_partp;       /* the last subject to: part naming it (PAY_RULE_PART) */
    /* -- Run state (engine/period/cmopay_run.cpp) -- */
    int sched_cursor;               /* position of the run's last look-up */
    int sched_state;
    int sched_issue_state;          /* the state as read */
    double sched_value;
    /* -- The latest update's copy (engine/accounting/cmoclock_hist.cpp) -- */
    unsigned char sched_latest_trigger;
    double sched_latest_shortfall_amt;
    /* -- PAC collar searches (engine/accounting/cmocollars.cpp) -- */
    unsigned char sched_collars_tested; /* the schedule is tested by the collar search's trials */
};

#endif
