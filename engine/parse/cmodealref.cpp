/*
** Child deals as deal loading reaches them. No deal can declare a deal
** reference yet (cm_addto_dealref raises), so every deal takes the path
** without children here; a deal with references raises "not yet supported".
*/
#include "engine/parse/cmodeal_drive_svc.h"
#include "engine/parse/cmorecords.h"

int cm_count_dealrefs(CMO *) { return 0; }
void cm_pars_all_dealref(CMO *cmop)
{
    if (cm_count_dealrefs(cmop) > 0) cm_not_yet_supported(cmop, "cm_pars_all_dealref");
}
void cm_pars_addl_megas(CMO *cmop) { cm_not_yet_supported(cmop, "cm_pars_addl_megas"); }
void cm_free_unused_ch__cmops(CMO *cmop)
{
    if (cm_count_dealrefs(cmop) > 0) cm_not_yet_supported(cmop, "cm_free_unused_ch__cmops");
}
void cm_handle_pass_thru_reremic_etc(CMO *cmop)
{
    if (cm_count_dealrefs(cmop) > 0) cm_not_yet_supported(cmop, "cm_handle_pass_thru_reremic_etc");
}
