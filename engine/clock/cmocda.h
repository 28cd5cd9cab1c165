/*
** The update-file archive of a deal (engine/clock/cmocda.cpp): section
** headers "!!! <DEAL> CDA <yymm>", positioning on a month's section, the
** months the archive covers and the as-of dates of a deal's update files.
** The archive's path is the deal's (cmo_cda_fn); the vectors of
** cm_addlinfo_cdu_asof_dates are the caller's, in the deal's memory.
*/
#ifndef CMOCDA_H
#define CMOCDA_H

#include <cstddef>
#include <cstdint>

#include "engine/runtime/cmo.h"

/* The upper-cased header of a yymm; the prefix without month for yymm < 1. */
void cmo_build_cda_header(CMO *cmop, char *buf, size_t size, int yymm);
/* Positions the reader (mode 1, 2) or the plain file (mode 0) after the
** header of the month's section (cdu_date < 1: the first section); the
** month as an update date, or 0. *statusp: 1, or 3 for an EMPTY_CDU
** section. */
int64_t cm_position_cda(CMO *cmop, void *filep, int mode, int64_t cdu_date, int must_exist, int *statusp);
/* 1 when the archive covers the month; its latest and earliest months. */
int cm_get_cda_dates(CMO *cmop, int64_t cdu_date, int64_t *latestp, int64_t *earliestp);
/* The as-of dates of the deal's update files from yymm f to t; the count. */
int cm_addlinfo_cdu_asof_dates(CMO *cmop, int64_t **datesp, int32_t **yymmsp, int f, int t);

#endif
