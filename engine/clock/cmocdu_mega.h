/*
** Mega pool deals on the update-file clock: the SETTLEMENT record of a
** mega deal's update file, which gives the pool deal its settlement
** (engine/clock/cmocdu_files.cpp). The date read is the deal's mega
** settlement date, kept in cmo_pool_settle_date (0 none); the reader of
** SETTLEMENT records fills it for a pool deal reading an update file.
*/
#ifndef CLOCK_CMOCDU_MEGA_H
#define CLOCK_CMOCDU_MEGA_H

#include <cstdint>

struct CMO;

/* Reads the SETTLEMENT record of the update file at path (the file of the
** month cdu_date): 1 when one was read within the file's first 15
** records, else 0. The file is closed in every case; an unopenable file
** is fatal. */
int cm_get_mega_cdu_settle_date(CMO *cmop, char *path, int64_t cdu_date);

#endif
