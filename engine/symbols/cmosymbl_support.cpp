/*
** Class-support and CDO-test functions of the exp family: SUB_SHARE sums
** the subordination shares of a list of classes; CDOTEST reads a group's
** CDO test value of the period. Both are read on the main deal of a
** pool-worker copy.
*/
#include "engine/lang/cmodeclare.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"

namespace {

constexpr double kNotAvailable = 9999999.0;

} // namespace

double cm_eval_sub_share_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    CmMainDealScope scope(cmop);
    CMO *dp = scope.deal();
    double sum = 0.0;
    for (int i = 0; i < nargs; i++)
        if (const CLASS *cp = cmsymbl_class_chk(dp, cm_deal_int(args[i]), fcnno)) sum += cp->class_sub_share;
    return sum;
}

double cm_eval_cdotest_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    if (nargs < 1 || nargs > 2) {
        cmsym_args_chk(cmop, nargs, 1, 2, fcnno);
        if (nargs < 1) return 0.0;
    }
    CmMainDealScope scope(cmop);
    CMO *dp = scope.deal();
    const int g = nargs > 1 ? cm_deal_int(args[1]) : 0;
    GROUP *gp = g >= 0 && g <= dp->cmo_max_groupno && dp->cmo_vgroupp ? dp->cmo_vgroupp[g] : nullptr;
    if (!gp) {
        cm_group_errdieno(dp, g);
        return kNotAvailable;
    }
    const CDOTEST_SLOT *sp = cm_group_cdotestp(dp, gp, cm_deal_int(args[0]), 1, 0);
    return sp && sp->cdot_computed == 1 ? sp->cdot_value : kNotAvailable;
}
