/*
** The collateral cash-flow block of a loaded deal, not built yet: the
** function raises "cmo_setup_collat_cf: not yet supported". Weak: the
** handle tests replace it with a double.
*/
#include "engine/parse/cmorecords.h"

__attribute__((weak)) void cmo_setup_collat_cf(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cmo_setup_collat_cf");
}
