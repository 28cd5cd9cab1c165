/*
** The save areas of the update-dependent state of blocks, tranches and
** groups (cmocdu_save.cpp). cm_save_restore_cdu_info itself is declared
** with the loading driver's services (engine/load/cmodeal_drive_svc.h).
*/
#ifndef CMOCDU_SAVE_H
#define CMOCDU_SAVE_H

#include "engine/runtime/cmo.h"

/* Saves (save non-zero) or restores the deal's state in area 2 when area
** is 2, else in area 1. */
void cm_save_restore_cdu_info(CMO *cmop, int save, int area);
/* The month whose state the update walk keeps in area 1 (the first month
** of known history at or before the base month), 0 none; and its setting. */
int64_t cm_cdu_walk_saved_date(CMO *cmop);
void cm_set_cdu_walk_saved_date(CMO *cmop, int64_t date);
/* Gives every block the accumulated shortfalls that an update file clears
** first (BLOCK_SHORTFALL_CLEARED slots) from its entry in the area. */
void cm_restore_cdu_shortfalls_and_history(CMO *cmop, int area);
/* Releases both areas (deal teardown). */
void cm_free_cdu_save_areas(CMO *cmop);

#endif
