/*
** Balance and rule checks of a freshly read deal: day-count equality and
** the schedule check of amortisation and subject-to limits.
*/
#ifndef ENGINE_PARSE_CMOBALCHECK_H
#define ENGINE_PARSE_CMOBALCHECK_H

struct CMO;
struct DAYCOUNT;

/* 0 when the two day-count rules are the same (also both NULL), 1 when they
** differ. Per-period vectors compare as if the shorter went on with its
** last entry. */
int diff_between_daycounts(const struct DAYCOUNT *a, const struct DAYCOUNT *b);

/* Kept in the post-parse order; does nothing. */
void cm_validate_pricing_speed(struct CMO *cmop);

#endif
