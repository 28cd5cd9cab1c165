/*
** Pool clustering: the services deal loading calls. Not built yet: each
** function raises the fatal error "<function>: not yet supported".
*/
#include "engine/parse/cmocollat_later.h"
#include "engine/model/cmoplgrp.h"
#include "engine/parse/cmorecords.h"

void cm_set_init_group_info(CMO *cmop) { cm_not_yet_supported(cmop, "cm_set_init_group_info"); }

void cm_set_req_loandata_clustering_flags(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_set_req_loandata_clustering_flags");
}

/* A deal without clustering parameters keeps its pools as they are. */
void cm_cluster_collat(CMO *cmop, int, int)
{
    if (!cmop->cmo_clusterp) return;
    cm_not_yet_supported(cmop, "cm_cluster_collat");
}
