/*
** Releases deal loading calls at its end: the cross-deal cache's index
** files. Not built yet.
*/
#include "engine/parse/cmodeal_drive_svc.h"
#include "engine/parse/cmorecords.h"

void cmo_free_xenv_v_idx_files(CMO *cmop) { cm_not_yet_supported(cmop, "cmo_free_xenv_v_idx_files"); }
