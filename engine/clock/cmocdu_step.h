/*
** The update-file walk's step to the month before (cmocdu_step.cpp).
*/
#ifndef CMOCDU_STEP_H
#define CMOCDU_STEP_H

#include "engine/runtime/cmo.h"

/* Moves the deal's current update month back by one (passing over months
** without new data) and opens the month's file for the reader; 1 when a
** month is ready for the loading driver (a month after the pay-down needs
** no file to be simulated). */
int cm_cdu_step_to_earlier_month(CMO *cmop);

#endif
