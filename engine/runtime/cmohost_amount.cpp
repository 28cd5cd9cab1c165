/*
** The host's amount-override hook as the payment code asks it.
*/
#include "engine/runtime/cmohost_amount.h"

#include <cmath>
#include <cstdio>

#include "engine/runtime/cmoerr.h"

// Lets the host change the amount in place; with no hook set, the amount is neither changed nor
// checked.
void cm_host_amount_override(CMO *cmop, const char *where, const char *key, void *item, double *amount)
{
    if (!cmop->cmo_amount_override_fcn) return;
    CmoCallbackFrame frame(cmop);
    cmop->cmo_amount_override_fcn(cmop->cmo_assoc_qelmp, cmop->cmo_curper, key, item, amount);
    // The frame is ended before the check, so the error for a NaN or infinity is raised outside
    // it.
    frame.done();
    if (!std::isfinite(*amount)) {
        char msg[160];
        snprintf(msg, sizeof msg, "%s: amount is not a finite number (%f)", where, *amount);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
}
