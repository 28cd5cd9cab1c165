/*
** The header keywords of TRANCHE records. Not built yet: raises the fatal
** error "<function>: not yet supported".
*/
#include "engine/parse/cmorecords.h"
#include "engine/parse/cmotranche.h"

void pars_any_tranche_keywords(CMO *cmop, TRANCHE *, int)
{
    cm_not_yet_supported(cmop, "pars_any_tranche_keywords");
}
