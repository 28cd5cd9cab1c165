/*
** A loan's net or gross coupon rate, from its contract terms or for the
** period its calculator is projecting.
**
** A contract rate that is not known yet (-1e20) is resolved the first time
** it is needed and stored in the loan record: 0 first, then the value of
** the servicing record's formula, so that a formula referring to the rate
** itself sees 0. Pool-worker copies share the loan records of their main
** deal, so a copy resolves a rate under the main deal's thread lock; two
** workers never write one record at once, and none reads a half-resolved 0.
*/
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"

namespace {

constexpr double kUnknown = -1e20;

double resolved(CMO *cmop, POOL_INFO *pip, double *fieldp, EXPR formula)
{
    /* read under the lock too: an unlocked read could meet another
    ** worker's write */
    CmMainDealScope lock(cmop);
    if (*fieldp == kUnknown) {
        *fieldp = 0.0;
        if (formula) *fieldp = cm_eval_pool_expr_collatper(cmop, pip, nullptr, formula, -1);
    }
    return *fieldp;
}

} // namespace

double cm_eval_pool_rate(CMO *cmop, POOL_INFO *pip, MB *, MB_WORK *wp, int gross, int premod)
{
    if (wp) cm_not_yet_supported(cmop, "cm_eval_pool_rate", "the rates of the period the calculator projects");
    CMO_PISERV_INFO *sp = pip->pi_servp;
    double n = resolved(cmop, pip, &pip->pi_coupon, sp ? sp->piserv_expr_grossrate : nullptr);
    auto servfee = [&] { return resolved(cmop, pip, &pip->pi_servfee, sp ? sp->cmpiserv_expr_servfee : nullptr); };
    if (premod && sp && sp->cmpiserv_unmod_pip && sp->cmpiserv_unmod_pip->pi_coupon != kUnknown) {
        const POOL_INFO *up = sp->cmpiserv_unmod_pip;
        double u = up->pi_coupon;
        if (up->pi_servfee != kUnknown) u += up->pi_servfee;
        n = u - servfee();
    }
    return gross ? n + servfee() : n;
}
