// Releases a test deal's groups the way the deal teardown does: each group
// through cm_free_group, then the group table.
#ifndef TESTSUPPORT_GROUP_TABLE_H
#define TESTSUPPORT_GROUP_TABLE_H

#include "engine/runtime/cmo.h"
#include "engine/groups/cmofree_groups.h"
#include "sys/commutil_mem.h"

namespace testsupport {

inline void free_group_table(CMO *cmop)
{
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_vgroup_alloc; g++) cm_free_group(cmop, &cmop->cmo_vgroupp[g]);
    norvasys_free(cmop->cmo_vgroupp, 0, &cmop->cmo_sys, nullptr);
    cmop->cmo_vgroupp = nullptr;
    cmop->cmo_max_groupno = 0;
    cmop->cmo_vgroup_alloc = 0;
}

} // namespace testsupport

#endif
