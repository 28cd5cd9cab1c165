/*
** The doors of the tranche accounting the deal's readers reach: each calls
** the function the accounting registered (cmotranche_acct.h); a missing one
** is the engine's internal error.
*/
#include "engine/records/tranches/cmotranche_acct.h"

#include <string>

#include "engine/runtime/cmoerr.h"

namespace {

/* Zero until the accounting registers: constant-initialised, so no order
** of static initialisation between the files matters. */
CM_TRANCHE_ACCT_HOOKS acct_hooks;

[[noreturn]] void missing_hook(CMO *cmop, const char *fn)
{
    const std::string msg = std::string("Internal error: ") + fn + ": no tranche accounting in the program";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    cm_dead_errdie(msg.c_str());
}

} // namespace

CM_TRANCHE_ACCT_HOOKS *cm_tranche_acct_hooks(void) { return &acct_hooks; }

double cm_get_coupon_val(CMO *cmop, BLOCK *blkp, int detect)
{
    if (!acct_hooks.ta_get_coupon_val) missing_hook(cmop, "cm_get_coupon_val");
    return acct_hooks.ta_get_coupon_val(cmop, blkp, detect);
}

int64_t cm_get_bd_adj_accrue_enddate(CMO *cmop, BLOCK *blkp, int64_t paydate)
{
    if (!acct_hooks.ta_get_bd_adj_accrue_enddate) missing_hook(cmop, "cm_get_bd_adj_accrue_enddate");
    return acct_hooks.ta_get_bd_adj_accrue_enddate(cmop, blkp, paydate);
}

int cm_tranche_paid_down(CMO *cmop, TRANCHE *trp, int as_of_cdu)
{
    if (!acct_hooks.ta_tranche_paid_down) missing_hook(cmop, "cm_tranche_paid_down");
    return acct_hooks.ta_tranche_paid_down(cmop, trp, as_of_cdu);
}

double cm_get_child_dskiofld_amt(CMO *child, int trancheno, int period, int field, int no_lock)
{
    if (!acct_hooks.ta_get_child_dskiofld_amt) missing_hook(child, "cm_get_child_dskiofld_amt");
    return acct_hooks.ta_get_child_dskiofld_amt(child, trancheno, period, field, no_lock);
}
