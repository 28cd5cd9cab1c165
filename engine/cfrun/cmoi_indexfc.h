/*
** Index forecasts for the host (cmoi_indexfc.cpp) and the handle's index
** table (cmoi_indextab.cpp): the host's forecast of an index copied into
** the deal per scenario; the table of the deal's indexes, their proxies
** and names that the host reads through the handle.
*/
#ifndef CMOI_INDEXFC_H
#define CMOI_INDEXFC_H

#include "engine/runtime/cmo.h"

struct QELM;
struct QELM_INDEX_FCAST;
struct INDEX_VECT;
struct INDEX_VSTATE;

/* ---- Forecasts ---- */
/* Sets the forecast of the index for the current scenario (every
** forecast-resolution subname when subname is NULL). */
void cmo_iset_index_forecast(CMO *cmop, int indexno, const char *subname, struct QELM_INDEX_FCAST *fcp);
/* Before the host is asked for the index: its scenario slots (and its
** subnames') cover the deal's scenario count and the current scenario,
** and no forecast is in force. */
void cmo_index_prepare_scenario(CMO *cmop, int indexno);
/* Copies and normalises one forecast into dst: anchored to the deal's
** index date, dates checked, floored at the catalogue FLOOR; the state's
** cursor goes to 0 and its set-flag to 1. */
void cmo_icopy_index_fcast(CMO *cmop, int indexno, struct INDEX_VECT *dst, struct INDEX_VSTATE *statep,
                           struct QELM_INDEX_FCAST *fcp);

/* ---- The handle's index table ---- */
/* Fills the table from the handle's deal: the pointer vector (it only
** grows) and the eight per-index vectors (made again on each fill). */
void cmo_fill_qelm_vindex_info(struct QELM *qelmp);
/* Refreshes the deal's index histories, then its handle's table. */
void cm_refresh_qelm_vindex_info(CMO *cmop);
/* The proxy's index number when the forecast in force asks for it. */
int cmo_maybe_change_index_to_proxy(CMO *cmop, int indexno);
/* The index a tranche depends on, -1 none (its lag to *lagp when given). */
int cmoi_best_indexdep(CMO *cmop, int t, int *lagp);
/* "STEPUP" for -1, "DUMMY" for -999, else the index's (full) name. */
const char *cmoi_index_name(CMO *cmop, int indexno, int full);

#endif
