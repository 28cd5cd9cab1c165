/*
** Tranche accounting's tax information. Not built yet.
*/
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmorecords.h"

void cm_validate_taxinfo(CMO *cmop) { cm_not_yet_supported(cmop, "cm_validate_taxinfo"); }
