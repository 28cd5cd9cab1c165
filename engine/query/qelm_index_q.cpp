/*
** Index and speed queries of the call interface: an index's name by
** number, an index's historical value for a date, and the one prepayment
** speed that a list of pools paid over a number of past months.
**
** The names belong to the deal or its environment. qelm_prepay_speed sets
** each pool's start balance (pi_curbal, the balance the speed solver starts
** from) to its balance at the earlier factor, pi_origbal x pi_factors[1].
*/
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/collat/cmocollat.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/workers/cmoisubs_index.h"

namespace {

constexpr int kCashCategory = 9;

[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

double measure(QELM *qelmp, CMO *cmop, int speed_type, int nmonths, POOL_INFO *pools)
{
    if (qelmp->qelm_parent_qelmp)
        fatal(cmop, "QELM_PREPAY_SPEED: attempt to use \"rump\" qelm;  may only use topmost deal qelm.");
    if (nmonths < 1) return 9999999.0;
    double total = 0.0;
    std::vector<POOL_INFO *> list;
    for (POOL_INFO *pip = pools; pip; pip = pip->pi_nextp) {
        if (pip->pi_origbal == 0.0 && pip->pi_category != kCashCategory) total += pip->pi_factors[0];
        else total += pip->pi_origbal * pip->pi_factors[0];
        pip->pi_curbal = pip->pi_origbal * pip->pi_factors[1];
        list.push_back(pip);
    }
    list.push_back(nullptr);
    /* The units SMM .. CPP are the solver's codes 1 .. 9 in the same order. */
    if (speed_type < QELMSPDT_SMM || speed_type > QELMSPDT_SMM + 8)
        fatal(cmop, "QELM_PREPAY_SPEED: speed_type not supported!");
    const int code = speed_type - QELMSPDT_SMM + 1;
    const int end = -qelmp->qelm_prepay_speed_offset;
    return cm_calc_pools_prep_rate(cmop, list.data(), end - nmonths, end, code, total);
}

} // namespace

const char *qelm_index_name(QELM *qelmp, int indexno, int full)
{
    using Slot = void (*)(QELM *, int, int, const char **);
    return qelm_outsourced_call<Slot>(
        qelmp, "QELM_INDEX_NAME", "qelm_index_name", (const char *)nullptr, OUTSRC_QELM_INDEX_NAME,
        [&](Slot fn) {
            const char *r = nullptr;
            fn(qelmp, indexno, full, &r);
            return r;
        },
        [&](CMO *cmop) { return cmoi_index_name(cmop, indexno, full); });
}

double qelm_get_idx_val(QELM *qelmp, int indexno, const char *subname, long date, int strict)
{
    return qelm_standard_call(qelmp, "QELM_GET_IDX_VAL", "qelm_get_idx_val", 0.0, [&](CMO *cmop) {
        return cmoi_get_idx_val(cmop, indexno, subname, (int64_t)date, strict);
    });
}

double qelm_prepay_speed(QELM *qelmp, int speed_type, int nmonths, POOL_INFO *pools)
{
    return qelm_standard_call(qelmp, "QELM_PREPAY_SPEED", "qelm_prepay_speed", 0.0, [&](CMO *cmop) {
        return measure(qelmp, cmop, speed_type, nmonths, pools);
    });
}
