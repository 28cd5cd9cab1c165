/*
** The value of a dated schedule at a date.
*/
#ifndef CMOSCHED_VAL_H
#define CMOSCHED_VAL_H

struct CMO;
struct SCHED;

/* The value of the first schedule date on or after date; 0 past the last
** date. Before the first date: 0 for a payment schedule (context 9152),
** 9999999 (no limit) for contexts 9100 to 9103, else the first value.
** Without values: fatal "Schedule \"%s\" value used before defined" when
** must_be_defined is set, else 0. The schedule keeps a cursor. */
double cm_schedule_val(struct CMO *cmop, struct SCHED *schedp, long date, int must_be_defined);

#endif
