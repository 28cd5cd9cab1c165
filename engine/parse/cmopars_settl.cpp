/*
** Settlement and bond-value records. Not built yet: each function raises the fatal error
** "<function>: not yet supported".
*/
#include "engine/parse/cmorecords.h"

void cmo_pars_settl(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cmo_pars_settl");
}

void cm_pars_bval(CMO *cmop, const char *)
{
    cm_not_yet_supported(cmop, "cm_pars_bval");
}
