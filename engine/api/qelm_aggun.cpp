/*
** Aggregate unions through the call interface: qelm_set_aggunion_id binds
** a pool to a union of a kind (or tells which union it is bound to), and
** qelm_get_aggunion hands the figures of one union to the host in the
** environment's answer record. The unions themselves belong to the deal
** (engine/period/cmopay_aggun.h); setting payment-to-payment mode makes
** them from the identifiers given here.
**
** Both entries are blind to outsourcing and accept child handles. A kind
** outside 0 .. 2 gives the failure value: the records hold three kinds.
*/
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/period/cmopay_aggun.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"

#include <cstdio>

namespace {

constexpr int kQuery = -998;

bool bad_kind(int k) { return k < 0 || k > 2; }

/* The deal a pool was read into: its handle's, else the caller's. */
CMO *pool_deal(CMO *cmop, POOL_INFO *pip)
{
    auto *h = (QELM *)pip->pi_qelmp;
    return h && h->qelm_cmop ? h->qelm_cmop : cmop;
}

} // namespace

int qelm_set_aggunion_id(QELM *qelmp, struct POOL_INFO *pip, int k, int id)
{
    return qelm_blind_call(qelmp, "QELM_SET_AGG_UNION_ID", "qelm_set_aggunion_id", 1, [&](CMO *cmop) -> int {
        if (bad_kind(k)) return 1;
        if (!pip) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "QELM_SET_AGG_UNION_ID: POOL_INFO parameter is NULL", "", "");
        CMO *dealp = pool_deal(cmop, pip);
        if (id == kQuery) {
            if (pip->pi_servp && pip->pi_servp->cmpiserv_deal_defaults[k] != AGGUN_ID_NONE)
                return pip->pi_servp->cmpiserv_deal_defaults[k];
            return cm_groupp_or_die(dealp, pip->pi_groupno)->group_aggun_ids[k];
        }
        if (!pip->pi_servp && id != AGGUN_ID_NONE) cm_pip_servp(dealp, pip);
        if (pip->pi_servp) pip->pi_servp->cmpiserv_deal_defaults[k] = id;
        return 0;
    });
}

AGGUNION_INFO *qelm_get_aggunion(QELM *qelmp, int k, int id)
{
    return qelm_blind_call(qelmp, "QELM_GET_AGG_UNION", "qelm_get_aggunion", (AGGUNION_INFO *)nullptr,
                           [&](CMO *cmop) -> AGGUNION_INFO * {
        if (bad_kind(k)) return nullptr;
        const AGGUNION *up = cm_get_aggunp(cmop, k, id, 0);
        if (!up) {
            char msg[80];
            snprintf(msg, sizeof msg, "Unable to get information for aggunion_id=%d.", id);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
            return nullptr;
        }
        AGGUNION_INFO *infop = &cm_cmoenvp(cmop)->cmoenv_agguninfo;
        infop->agguninfo_id = up->aggun_id;
        infop->agguninfo_base_amt = up->aggun_base_amt;
        infop->agguninfo_factor = up->aggun_factor;
        return infop;
    });
}
