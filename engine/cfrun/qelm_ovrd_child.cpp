/*
** The engine's standard child-deal function of the asset-override
** protocol: it would run the child deal and supply the backing tranche's
** flows through qelm_ovrdset_asset_vect. Until the child-deal flows of the
** cash-flow run are built it raises "qelm_standard_override_child_cf_fcn:
** not yet supported".
*/
#include "engine/collatrun/cmoovrd_cf.h"

#include "engine/runtime/cmoerr.h"

int qelm_standard_override_child_cf_fcn(QELM *qelmp, void *)
{
    cm_not_yet_supported(qelmp->qelm_cmop, "qelm_standard_override_child_cf_fcn", "child-deal override flows");
}
