/*
** Index values for a date.
**
** cm_get_index_val2 answers what value of an index (optionally under a
** subname) a deal needs in a period, looked back by a lag. Its sources, in
** order: an index combination (another index plus a spread), the deal's
** INITIAL INDEX values, the caller's forecast vectors (cells by period or a
** dated schedule, cells filled on demand through the host's index
** callback), the read index history, and the default. A value no source
** gives is never returned: 5.0 stands in for it.
**
** Threads: look-ups run on cash-flow worker threads on the thread's copy of
** the deal. The remembered position of a dated schedule is kept per deal
** record (cmo_idx_positions), so copies sharing the index records never
** write one position from two threads. Forecast cells are filled only
** outside cash-flow threads, under the deal tree's host-callback lock.
**
** Ownership: the default determination rules made here belong to their
** subname records and the missing-initial-index messages to their index
** records; cm_free_index_use releases both, cm_free_idx_positions the
** positions.
*/
#ifndef CMOINDEX_VAL_H
#define CMOINDEX_VAL_H

#include <cstdint>

#include "engine/reftab/cmoidx_ref.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"

/* A value that no source could give; never returned by cm_get_index_val2. */
inline constexpr double CMO_INDEX_VALUE_NOT_SET = -9999999.0;
/* What is returned in its place, and the default without INITIAL INDEX. */
inline constexpr double CMO_INDEX_DEFAULT_VALUE = 5.0;
/* "No period" in the lookup period, "no component" in a combination:
** CMO_INDEX_NONE (engine/runtime/cmo.h, beside the look-up period). */
/* Lags from this on are 10000 + months from the reset need date. */
inline constexpr int CMO_INDEX_RESET_LAG_MIN = 8799;

/* The value of index indexno (subname or NULL) the deal needs at its
** lookup period, lagged by lag months. owner (or NULL) names the asset or
** item for forecast names in forecast-name mode 2; blkp (or NULL) gives
** block-specific need dates. */
double cm_get_index_val2(CMO *cmop, int indexno, const char *subname, const char *owner, struct BLOCK *blkp, int lag);

/* The INITIAL INDEX value of the index, or of its subname when the subname
** is known with a value; -1007.0 when none. */
double cm_get_init_index_val(CMO *cmop, const INDEX_INFO *infop, const char *subname);

/* The default value: the top deal's initial value (for a child deal), then
** the deal's own, then 5.0. infop may be NULL. */
double cm_get_default_index_val(CMO *cmop, const INDEX_INFO *infop, int indexno, const char *subname);

/* A new determination rule: two business days back (OFFSET -2) on the
** deal's business centre, "NYC" when the deal has none. The caller owns it
** (cmo_free_businessdayp). */
BUSINESSDAY *cm_set_default_index_determination_bd_offset(CMO *cmop);

/* The value of a dated schedule at a date, after the subname's
** determination-day adjustment; the deal remembers its position in the
** schedule (statep gives the count override and the starting position).
** CMO_INDEX_VALUE_NOT_SET for an empty schedule. */
double cm_get_index_val_with_schedule(CMO *cmop, INDEX_INFO *infop, INDEX_VECT *vectp, const INDEX_VSTATE *statep,
                                      int64_t date, int indexno, const char *subname);

/* Fills cells (counter + 1 .. cell) of a value vector through the host's
** index callback (top deal's handle); *counterp ends at cell. Refused
** inside a cash-flow thread. */
void cm_update_vindex_cell(CMO *cmop, int indexno, double *values, const char *subname, const char *fcast_name,
                           int cell, int32_t *counterp);

/* Releases the deal's dated-schedule positions. */
void cm_free_idx_positions(CMO *cmop);

/* ---- Services of the index records and the interface (not built yet) ---- */

/* The forecast entry of the name, or NULL. */
INDEX_FCAST *cm_subname_to_cmifcast(CMO *cmop, int indexno, const char *fcast_name);
/* The history record of the index (of its subname when given), or NULL. */
INDEX_HIST *cm_subname_to_cmihist(CMO *cmop, int indexno, const char *subname);
/* The history value of the month (YYYYMM01); below -1000.0 when none. */
double cmo_hist_idx_val(CMO *cmop, int indexno, const char *subname, int64_t month, int flag);
/* A new text (the caller frees it) listing the used indexes without
** initial values. */
char *cm_missed_init_indexes_msg(CMO *cmop);

#endif
