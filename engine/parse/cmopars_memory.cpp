/*
** Deal text handed in by the host's callbacks in place of a base file.
** Not built yet.
*/
#include "engine/parse/cmodeal_drive_svc.h"
#include "engine/parse/cmorecords.h"

void cm_wrmem_cdi_body(CMO *cmop) { cm_not_yet_supported(cmop, "cm_wrmem_cdi_body"); }
