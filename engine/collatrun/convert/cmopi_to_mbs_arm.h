/*
** ARM terms for the calculator: the stage in force and the reset counters
** after a shift of age (engine/collatrun/convert/cmopi_to_mbs_arm.cpp).
*/
#ifndef CMOPI_TO_MBS_ARM_H
#define CMOPI_TO_MBS_ARM_H

#include "engine/runtime/cmo.h"

struct PI_ARM;

/* The stage in force at age + period: the first stage when there is none
** or age + period lies before the first stage's start; else the last stage
** whose start is not after age + period. */
struct PI_ARM *cm_get_current_armp(CMO *cmop, struct PI_ARM *first, int age, int period);
/* Moves the stage's rate and payment reset counters by a shift of the
** loan's age of s months, keeping each counter within one reset period. */
void cm_adjust_arm_tillreset(CMO *cmop, struct PI_ARM *armp, int s);

#endif
