/*
** The update-file walk's step to the month before (cmocdu_step.cpp).
*/
#ifndef CMOCDU_STEP_H
#define CMOCDU_STEP_H

#include "engine/runtime/cmo.h"

/* What the step found. */
enum {
    CDU_STEP_END = 0,   /* no earlier month: the walk ends */
    CDU_STEP_READY = 1, /* a month is ready for the loading driver */
    CDU_STEP_ISSUE = 2  /* the issue month, the deal back in its issue state: finish it at once */
};

/* Moves the deal's current update month back by one (passing over months
** without new data) and opens the month's file for the reader; the answer
** is a CDU_STEP_* code (a month after the pay-down needs no file: the
** driver simulates it). */
int cm_cdu_step_to_earlier_month(CMO *cmop);

#endif
