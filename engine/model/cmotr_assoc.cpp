/*
** The groups a tranche is associated with in a deal whose collateral groups
** form independent sets.
*/
#include "engine/model/cmoshare.h"
#include "engine/parse/cmorecords.h"

void cm_set_v_tr_assoc_groupnos(CMO *cmop, TRANCHE *)
{
    cm_not_yet_supported(cmop, "cm_set_v_tr_assoc_groupnos");
}
