/*
** Pool splits. A split writes the pool as update-file pool lines scaled by
** each fraction and reads them back as the parts. Reading a pool line back
** from generated text waits for the collateral parser's in-memory entry, so
** an actual split raises "cm_split_pip: ... not yet supported"; the checks
** that decide whether a pool can be split, and joining the parts of an
** anchor, are done here.
*/
#include "engine/workers/cmoisubs_split.h"

#include <cmath>
#include <cstring>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmopiserv.h"
#include "engine/runtime/cmoerr.h"

namespace {

/* Leaves a copy of the text for the caller (freed with norvasys_free). */
void leave_text(CMO *cmop, char **msgp, const char *text)
{
    if (!msgp) return;
    const size_t n = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(norvasys_sizemalloc_exact((int64_t)n, &cmop->cmo_sys, nullptr));
    std::memcpy(copy, text, n);
    *msgp = copy;
}

/* The reason the pool cannot be split, or NULL when it can. */
const char *split_refusal(CMO *cmop, const POOL_INFO *pip)
{
    if (cmop->cmo_real_collat) return "deal with real_collat";
    if (pip->pi_category == 8) return "SWAP asset not supported";
    if (pip->pi_category == 9) return "CASH asset not supported";
    if (pip->pi_child_qelmp || pip->pi_child_trname) return "structured asset not supported";
    if (pip->pi_cftype == 35) return "master trust asset not supported";
    if (pip->pi_cftype == 33) return "bond asset not supported";
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (sp && sp->cmpiserv_ref_pip == pip) return "referenced asset not supported";
    if (pip->pi_loanattrp && pip->pi_loanattrp->loanattr_properties) return "asset with property list not supported";
    const double bal = pip->pi_origbal == 0.0 ? pip->pi_factors[0] : pip->pi_factors[0] * pip->pi_origbal;
    if (bal < 0.0005) return "asset has zero balance";
    if (pip->pi_origbal < 1.0) return "asset with origbal less than 1.";
    if (sp && sp->cmpiserv_pikp) return "asset with PIK feature not supported";
    if (sp && sp->cmpiserv_split_anchorp) return "asset already split";
    return nullptr;
}

} // namespace

int cm_split_pip(QELM *, CMO *cmop, POOL_INFO *pip, int n, const double *, char **msgp)
{
    if (const char *why = split_refusal(cmop, pip)) {
        leave_text(cmop, msgp, why);
        return 0;
    }
    if (n < 1) return 0;
    cm_not_yet_supported(cmop, "cm_split_pip", "parts read back from update-file pool lines");
}

int cm_reverse_split_pip(QELM *, CMO *cmop, POOL_INFO *pip, char **msgp)
{
    CMO_PISERV_INFO *sp = pip->pi_servp;
    if (!sp || !sp->cmpiserv_split_anchorp) {
        leave_text(cmop, msgp, "asset was not split");
        return 0;
    }
    if (sp->cmpiserv_split_anchorp != pip) {
        leave_text(cmop, msgp, "pip passed must be anchor pip");
        return 0;
    }
    double origbal = 0.0, balance = 0.0, split_amt = 0.0;
    for (POOL_INFO *partp = pip->pi_nextp;
         partp && partp->pi_servp && partp->pi_servp->cmpiserv_split_anchorp == pip; partp = pip->pi_nextp) {
        origbal += partp->pi_origbal;
        balance += partp->pi_origbal * partp->pi_factors[0];
        split_amt += partp->pi_servp->cmpiserv_split_amt;
        /* The deal's current pool must not be left pointing at a freed part. */
        if (cmop->cmo_cur_pip == partp) cmop->cmo_cur_pip = pip;
        if (cmop->cmo_wavg_pip == partp) cmop->cmo_wavg_pip = pip;
        pip->pi_nextp = partp->pi_nextp;
        partp->pi_nextp = nullptr;
        cm_free_pip(cmop, &partp);
    }
    pip->pi_origbal = origbal;
    pip->pi_factors[0] = std::fabs(origbal) < 1e-5 ? 0.0 : balance / origbal;
    sp->cmpiserv_split_amt = split_amt;
    sp->cmpiserv_split_anchorp = nullptr;
    return 0;
}
