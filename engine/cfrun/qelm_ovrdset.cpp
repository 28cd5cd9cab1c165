/*
** qelm_ovrdset_asset_vect, the host's call that hands one vector of an
** asset override to the engine (mapping the host's dates to periods, the
** length checks). Kept alone in its file. Until it is built it raises
** "qelm_ovrdset_asset_vect: not yet supported".
*/
#include "engine/api/qelm.h"

#include "engine/runtime/cmoerr.h"

int qelm_ovrdset_asset_vect(QELM *qelmp, void *, int, const double *, int)
{
    cm_not_yet_supported(qelmp->qelm_cmop, "qelm_ovrdset_asset_vect", "host override vectors");
}
