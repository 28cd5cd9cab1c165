/*
** INTERNAL: services of other subsystems that child-deal parsing calls.
** Those not built yet are placeholders in their owners' source files that
** raise "<function>: not yet supported".
*/
#ifndef CMODEALREF_SVC_H
#define CMODEALREF_SVC_H

#include "engine/runtime/cmo.h"

struct POOL_INFO;

/* Collateral backed by child tranches (engine/collat/cmocollat_child.cpp). */
struct POOL_INFO **cm_link_pip_with_pi__cmop(CMO *parentp, struct POOL_INFO *poolp, CMO *childp);
int cm_propagate_child_max_collat_terms(CMO *parentp, CMO *childp, int flag);

/* The child's own handle (engine/workers/cmoisubs_rump.cpp): made when the
** child is allocated and listed under the top deal's handle; filled (type
** 0 whole, 1 the lists, 2 the header groups); removed and freed with the
** child deal (a top deal is refused). */
void *cmoi_init_rump_qelmp(CMO *childp);
void cmoi_fill_rump_qelmp(CMO *childp, int fill_type);
void cmoi_remove_rump_qelmp(CMO *childp);

#endif
