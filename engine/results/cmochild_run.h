/*
** Child-deal runs driven by a parent: the set-up of a child deal before
** its parent reads the child's tranche flows (its result store and run
** state).
*/
#ifndef CMOCHILD_RUN_H
#define CMOCHILD_RUN_H

#include "engine/runtime/cmo.h"

/* Prepares the child deal for a run its parent drives. */
void cm_setup_for_run_child_deal_cf(CMO *childp);

#endif
