/*
** The deal clock's index data and the history of update files, as deal
** loading calls them. Not built yet.
*/
#include "engine/parse/cmodeal_drive_svc.h"
#include "engine/parse/cmorecords.h"

int cmo_parse_next_cdu_file(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cmo_parse_next_cdu_file");
    return 0;
}
void cm_save_restore_cdu_info(CMO *cmop, int, int) { cm_not_yet_supported(cmop, "cm_save_restore_cdu_info"); }
