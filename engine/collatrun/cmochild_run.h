/*
** Child-deal runs driven by a parent: the set-up of a child deal before
** its parent reads the child's tranche flows (its result store and run
** state), and the date from which it reads its top deal's speeds.
*/
#ifndef CMOCHILD_RUN_H
#define CMOCHILD_RUN_H

#include "engine/runtime/cmo.h"

/* Prepares the child deal for a run its parent drives. */
void cm_setup_for_run_child_deal_cf(CMO *childp);

/* A child deal's pay date from which its top deal's speed vector applies
** to it: the top deal's first projected period moved into the child's
** calendar. Its run then reads the vector at the top deal's months. */
int64_t cm_calc_ovrdasset_cfa_apply_1st_speed_forecast_to_date(CMO *childp);

#endif
