/*
** The doors of a block's notional balance: each calls the function the
** tranche accounting registered (cmoblock_notional.h); a missing one is the
** engine's internal error.
*/
#include "engine/records/blocks/cmoblock_notional.h"

#include <string>

#include "engine/runtime/cmoerr.h"

namespace {

/* Zero until the accounting registers: constant-initialised, so no order
** of static initialisation between the two files matters. */
CM_NOTIONAL_HOOKS notional_hooks;

[[noreturn]] void missing_hook(CMO *cmop, const char *fn)
{
    const std::string msg = std::string("Internal error: ") + fn + ": no notional balance accounting in the program";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    cm_dead_errdie(msg.c_str());
}

} // namespace

void cm_notional_set_hooks(const CM_NOTIONAL_HOOKS *hooksp) { notional_hooks = *hooksp; }

void cm_update_notional_blkbals(CMO *cmop)
{
    if (!notional_hooks.nh_update_notional_blkbals) missing_hook(cmop, "cm_update_notional_blkbals");
    notional_hooks.nh_update_notional_blkbals(cmop);
}

double cm_notional_blkbal2(CMO *cmop, BLOCK *blkp, int selector, int scale, int start_of_period, int kind_override)
{
    if (!notional_hooks.nh_notional_blkbal2) missing_hook(cmop, "cm_notional_blkbal2");
    return notional_hooks.nh_notional_blkbal2(cmop, blkp, selector, scale, start_of_period, kind_override);
}
