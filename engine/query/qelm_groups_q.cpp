/*
** Group and pool membership queries of the call interface: whether two
** groups are independent, whether a pool lies in a group and whether a
** group lies within another. The group tree and its walks belong to the
** group records; these entries check the numbers and, on an outsourced
** handle, give their fixed answers without any work.
*/
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"
#include "engine/records/groups/cmomember.h"

namespace {

bool bad_group(const CMO *cmop, int g) { return g < 0 || g > cmop->cmo_max_groupno; }

} // namespace

int qelm_independent_groups(QELM *qelmp, int group1, int group2)
{
    return qelm_blind_call(qelmp, "QELM_INDEPENDENT_GROUPS", "qelm_independent_groups", 0, [&](CMO *cmop) -> int {
        if (qelmp->qelm_use_outsrc) return 0;
        /* Out-of-range numbers go to the test, which refuses them. */
        return cm_independent_groups(cmop, group1, group2);
    });
}

int qelm_pool_is_in_group(QELM *qelmp, struct POOL_INFO *pip, int groupno)
{
    return qelm_blind_call(qelmp, "QELM_POOL_IS_IN_GROUP", "qelm_pool_is_in_group", 0, [&](CMO *cmop) -> int {
        if (qelmp->qelm_use_outsrc) return 1;
        if (bad_group(cmop, groupno)) return 0;
        if (groupno == 0) return 1;
        if (!pip)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "QELM_POOL_IS_IN_GROUP: POOL_INFO parameter is NULL", "",
                      "");
        return cm_pool_is_in_group_collatper(cmop, pip, groupno, 0);
    });
}

int qelm_group_is_in_group(QELM *qelmp, int inner, int outer)
{
    return qelm_blind_call(qelmp, "QELM_GROUP_IS_IN_GROUP", "qelm_group_is_in_group", 0, [&](CMO *cmop) -> int {
        if (qelmp->qelm_use_outsrc) return 1;
        if (bad_group(cmop, inner) || bad_group(cmop, outer)) return 0;
        return cm_group_is_in_groupX(cmop, inner, outer, 1);
    });
}
