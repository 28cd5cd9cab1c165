/*
** Index forecasts for the host. Not built yet: a host forecast raises
** "<function>: index forecasts: not yet supported" rather than being
** dropped.
*/
#include "engine/api/cmoi_indexfc.h"

#include "engine/load/cmorecords.h"

void cmo_iset_index_forecast(CMO *cmop, int, const char *, QELM_INDEX_FCAST *)
{
    cm_not_yet_supported(cmop, "cmo_iset_index_forecast", "index forecasts");
}

void cmo_icopy_index_fcast(CMO *cmop, int, INDEX_FCAST *, int, QELM_INDEX_FCAST *)
{
    cm_not_yet_supported(cmop, "cmo_icopy_index_fcast", "index forecasts");
}

void *cm_alloc_qelmdrf_mod_struct(CMO *cmop, int, int)
{
    cm_not_yet_supported(cmop, "cm_alloc_qelmdrf_mod_struct");
    return nullptr;
}
