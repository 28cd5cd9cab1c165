/*
** Index subname look-ups and historical index values
** (cmoindex_sub.cpp).
**
** The look-ups find a deal's history record of an index and subname, the
** forecast record of a forecast-resolution subname or of a pool's ARM
** index, and hold the required-index rule: a missing index or subname is
** an error only for a deal checked at level 12 whose index is really
** needed. The historical values answer what value an index had in a month:
** from the host's INSTRUCT index function first, then from the histories
** read from the IDX file or the update files.
**
** Ownership: nothing here allocates; the records returned belong to the
** deal's index records.
*/
#ifndef CMOINDEX_SUB_H
#define CMOINDEX_SUB_H

#include <cstdint>

#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmo.h"

struct PI_ARM;

/* ---- Codes of cmoi_get_idx_val (answered instead of a value) ---- */
inline constexpr double CMOI_IDX_BAD_INDEX = -1001.0;   /* out of range or not used */
inline constexpr double CMOI_IDX_NO_HISTORY = -1002.0;  /* the index has no history */
inline constexpr double CMOI_IDX_NO_SUBNAME = -1003.0;  /* no such subname (exact asked, or too long) */
inline constexpr double CMOI_IDX_NO_COLUMN = -1004.0;   /* the subname had no IDX column of its own */
inline constexpr double CMOI_IDX_BEFORE = -1005.0;      /* before the history's start */
inline constexpr double CMOI_IDX_AFTER = -1006.0;       /* after the history's end */
/* No value for the index, subname and month. */
inline constexpr double CMOI_IDX_NA = -1007.0;
/* The host's "no value from me": the history is used. */
inline constexpr double CMOI_IDX_HOST_NONE = 9999999.0;

/* ---- The required-index rule ---- */
/* Raises msg at level 12 when the rule holds for the index; returns 1. */
int cm_subname_to_cmihist_errdie(CMO *cmop, int indexno, const char *msg);

/* ---- Subname look-ups ---- */
/* The subname text of the index's history numbered subnameno, or NULL. */
const char *cmo_index_no_to_subname(CMO *cmop, int indexno, int subnameno);
/* 1 when the index has a history with a real subname (equal to subname
** when given); else 0. */
int cmo_index_has_subname(CMO *cmop, int indexno, const char *subname);
/* The forecast to use for a pool's ARM index (NULL none); its pending
** flag, its look-up state and whether the proxy stands in. */
INDEX_VECT *cm_get_arm_index_fcast(CMO *cmop, const struct PI_ARM *armp, int *pendingp, INDEX_VSTATE **statepp,
                                   int *proxyp);

/* ---- Historical values ---- */
/* The value of the index (subname or NULL) in the month of date for the
** interface: a value, or one of the codes above. exact: the subname must
** have a history (and an IDX column) of its own. */
double cmoi_get_idx_val(CMO *cmop, int indexno, const char *subname, int64_t date, int exact);
/* The index's TAX_INDEX value. */
double cmoi_tax_index_val(CMO *cmop, int indexno);

#endif
