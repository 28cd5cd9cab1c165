/*
** Rate file (CRF) helpers shared by its writer and reader.
*/
#ifndef ENGINE_API_QELMCRF_H
#define ENGINE_API_QELMCRF_H

#include "engine/api/qelm.h"

struct CMO;

/* Most values one rate-file row carries. */
enum { CRF_MAX_ROW_VALUES = 1200, CRF_DATAVAL_LENGTH = 15000 };

/* The values of a "|"-separated list (at most CRF_MAX_ROW_VALUES trimmed
** pieces, runs of "|" counting as one) as a new zero-filled vector with two
** spare slots, from the deal's allocator (plain allocator for a null deal).
** lead_copy set: slot 0 repeats the first value and the values start at slot
** 1. *countp: the slots used (0 for a null text, "NULL" or no values). */
double *cmo_conv_string_to_vector(CMO *cmop, const char *text, int lead_copy, int *countp);

#endif
