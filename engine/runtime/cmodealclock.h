/*
** The deal clock's record (DEALCLOCK, a DEAL_CLOCK_INFO record) that the
** deal record embeds: the offsets and first dates the deal reader sets
** (engine/load/cmoinfo.h) and the pay day and periods the deal clock
** sets up (engine/clock/). The primary record is part of the deal record;
** named ones hang on its chain and, with their texts and date vectors,
** are the deal's, freed by its teardown.
*/
#ifndef CMODEALCLOCK_H
#define CMODEALCLOCK_H

#include <stdint.h>

struct BUSINESSDAY;      /* a business-day convention */
struct DETERM_DATA_ADJ;  /* a determination-date adjustment */

/* A DEAL_CLOCK_INFO record: the primary one inside the deal, named ones on
** its chain (engine/load/cmoinfo.h reads them). */
typedef struct DEALCLOCK {
    struct DEALCLOCK *dealclock_next;
    char *dealclock_name;              /* NULL for the primary record */
    int64_t dealclock_from_date;       /* FROM_DEALPAY_DATE */
    int32_t dealclock_cdu_deal_offset;
    int32_t dealclock_idx_deal_offset;
    int32_t dealclock_cdu_coll_offset;
    int32_t dealclock_payfreq;         /* months; 0 while unset */
    int32_t dealclock_determ_day;
    struct DETERM_DATA_ADJ *dealclock_determp;
    int64_t dealclock_firstpay_date;
    struct BUSINESSDAY *dealclock_firstpay_bdayp;
    int64_t *dealclock_explicit_dates;
    int32_t dealclock_n_explicit;
    /* set up by the deal clock (engine/clock/cmoclock.cpp) */
    int32_t dealclock_paydd;           /* pay day of month of this clock */
    int32_t dealclock_start_curper;    /* period of FROM_DEALPAY_DATE; 0 for the primary */
    int32_t dealclock_first_payrule_curper;
    int32_t *dealclock_explicit_curpers; /* the periods of the explicit dates, owned */
    unsigned char dealclock_month_mode; /* 1: the handle shows the update months as the month before */
} DEALCLOCK;

#endif
