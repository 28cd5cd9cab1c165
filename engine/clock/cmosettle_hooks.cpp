/*
** The doors of the settlement figures (the update-file walk, the blocks'
** settlement balances, accrued interest and coupon recalculation): each
** calls the function the tranche accounting registered (cmosettle_hooks.h);
** a missing one is the engine's internal error.
*/
#include "engine/clock/cmosettle_hooks.h"

#include <string>

#include "engine/clock/cmosettle.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/runtime/cmoerr.h"

namespace {

/* Zero until the accounting registers: constant-initialised, so no order
** of static initialisation between the two files matters. */
CM_SETTLE_HOOKS settle_hooks;

[[noreturn]] void missing_hook(CMO *cmop, const char *fn)
{
    const std::string msg = std::string("Internal error: ") + fn + ": no settlement accounting in the program";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    cm_dead_errdie(msg.c_str());
}

} // namespace

void cm_settle_set_hooks(const CM_SETTLE_HOOKS *hooksp) { settle_hooks = *hooksp; }

int cmo_parse_next_cdu_file(CMO *cmop)
{
    if (!settle_hooks.sh_parse_next_cdu_file) missing_hook(cmop, "cmo_parse_next_cdu_file");
    return settle_hooks.sh_parse_next_cdu_file(cmop);
}

void cm_calc_block_settle_bal(CMO *cmop, BLOCK *blkp, int kind)
{
    if (!settle_hooks.sh_calc_block_settle_bal) missing_hook(cmop, "cm_calc_block_settle_bal");
    settle_hooks.sh_calc_block_settle_bal(cmop, blkp, kind);
}

void cm_calc_block_accr_int(CMO *cmop, BLOCK *blkp)
{
    if (!settle_hooks.sh_calc_block_accr_int) missing_hook(cmop, "cm_calc_block_accr_int");
    settle_hooks.sh_calc_block_accr_int(cmop, blkp);
}

void cm_recalc_coupons_info(CMO *cmop, int mode)
{
    if (!settle_hooks.sh_recalc_coupons_info) missing_hook(cmop, "cm_recalc_coupons_info");
    settle_hooks.sh_recalc_coupons_info(cmop, mode);
}
