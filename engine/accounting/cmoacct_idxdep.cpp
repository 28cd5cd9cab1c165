/*
** The load-time pass over the indexes a deal's tranches depend on. Built
** this far for a deal that references no index: the pass then has nothing
** to record. A deal that references an index raises "not yet supported".
*/
#include "engine/accounting/cmoacct.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/load/cmorecords.h"

void cm_tranches_index_dependency(CMO *cmop)
{
    for (int x = 0; cmop->cmo_v_index_info && x < cmop->cmo_n_index_info; x++)
        if (cmop->cmo_v_index_info[x].cmi_used != 0)
            cm_not_yet_supported(cmop, "cm_tranches_index_dependency", "a deal that references an index");
}
