// A stand-in for qelm_ovrdset_asset_vect until the interface builds it:
// the host's entry i goes to entry i of the receiving block's vector of
// that type (made when missing; entry 0 is the state at the base pay date)
// and the entry after the last is cleared; the override length becomes
// count - 1 periods, and the type is marked supplied. A type the block
// keeps no vector for is only marked.
#include <algorithm>

#include "engine/calc/cmbs.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/collatrun/cmoovrd_cf.h"

int qelm_ovrdset_asset_vect(QELM *qelmp, void *pipv, int type, const double *values, int count)
{
    CMO *cmop = qelmp ? qelmp->qelm_cmop : nullptr;
    auto *pip = (POOL_INFO *)pipv;
    if (!cmop || type < 0 || type >= QELMOVRDCF_N_TYPES || count < 0) return 1;
    MB *mbp = cm_get_override_asset_mbp(cmop, pip);
    if (!mbp || count > mbp->mb_nper + 20) return 1;
    if (double **slot = cm_override_asset_vect_slot(cmop, pip, mbp, type)) {
        if (!*slot) cm_provide_vect(cmop, slot, mbp->mb_nper, mbp->mb_nper);
        std::copy(values, values + count, *slot);
        (*slot)[count] = 0.0;
    }
    cmop->cmo_ovrd_length = std::max(count - 1, 0);
    cmop->cmo_ovrd_provided[type] = 1;
    return 0;
}
