/*
** PREPAY_SPEED(unit, months [, group]): a collateral group's prepayment
** speed over the last months, in the unit asked for.
*/
#include "engine/groups/cmogroup_rates.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_trblk.h"

namespace {

// Validates the call, converts the arguments from doubles to integers and leaves the speed itself
// to cm_coll_prepay_rate, with group 0 standing in when no group is given.
constexpr int kUnitCpr = 2;

} // namespace

double cm_eval_prepay_speed(CMO *cmop, int fcnno, const double *args, int nargs)
{
    if (cmsymbl_collat_check(cmop, -fcnno, 1)) return 0.0;
    cmsym_args_chk(cmop, nargs, 2, 3, fcnno);
    if (nargs < 2 || !args) return 0.0;
    const int unit = cm_deal_int(args[0]);
    const int months = cm_deal_int(args[1]);
    const int g = nargs > 2 ? cm_deal_int(args[2]) : 0;
    // Inside a tolerance expression only unit 2 over 1 month passes silently; when the check is
    // inactive, other combinations are still valued below.
    if (cm_trblk_errchk(cmop) > 11 && cmop->cmo_tolerance_evaluating && !(unit == kUnitCpr && months == 1)) {
        CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
        if (check.active())
            cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr,
                      "Within TOLERANCE expression only PREPAY_SPEED( \"CPR\", 1 ) is allowed", "", "");
    }
    return cm_coll_prepay_rate(cmop, g, unit, months);
}
