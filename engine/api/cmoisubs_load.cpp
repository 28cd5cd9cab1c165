/*
** The interface workers' services that deal loading calls: floater clamps
** and the portfolio string. Not built yet.
*/
#include "engine/parse/cmodeal_drive_svc.h"
#include "engine/parse/cmorecords.h"

int cm_dealportstr_decode(CMO *cmop, const char *)
{
    cm_not_yet_supported(cmop, "cm_dealportstr_decode");
    return 0;
}
void cm_validate_portfolio_string(CMO *cmop) { cm_not_yet_supported(cmop, "cm_validate_portfolio_string"); }
