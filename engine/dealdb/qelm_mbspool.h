/*
** The pool walk behind the public agency pool loops: every pool of one
** agency's pool-data files of a month (YYMM, 0 for all months, 9999 for the
** latest month with history), each opened as a pool deal for the callback;
** the number of pools walked. The callback ends the walk by returning
** nonzero, which also sets *stopp (engine/dealdb/qelm_mbspool_walk.cpp).
*/
#ifndef QELM_MBSPOOL_H
#define QELM_MBSPOOL_H

#include "engine/api/qelm.h"

int cm_mbspool_loop(QELMMISC *miscp, const char *dirs, int agency, int yymm, QELM_MBSPOOL_CALLBACK callback,
                    int *stopp);

#endif
