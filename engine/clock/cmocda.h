/*
** The update-file archive of a deal (engine/clock/cmocda.cpp): section
** headers "!!! <DEAL> CDA <yymm>", positioning on a month's section, the
** months the archive covers and the as-of dates of a deal's update files.
** Reading an archive is not built yet.
*/
#ifndef CMOCDA_H
#define CMOCDA_H

#include <cstddef>
#include <cstdint>

#include "engine/runtime/cmo.h"

/* The upper-cased header of a yymm; the prefix without month for yymm < 1. */
void cmo_build_cda_header(CMO *cmop, char *buf, size_t size, int yymm);
/* Positions on the month's section; the month as an update date, or 0. */
int64_t cm_position_cda(CMO *cmop, void *filep, int mode, int64_t cdu_date, int must_exist, int *statusp);
/* 1 when the archive covers the month; its latest and earliest months. */
int cm_get_cda_dates(CMO *cmop, int64_t cdu_date, int64_t *latestp, int64_t *earliestp);
/* The as-of dates of the deal's update files from yymm f to t; the count. */
int cm_addlinfo_cdu_asof_dates(CMO *cmop, int64_t **datesp, int32_t **yymmsp, int f, int t);

#endif
