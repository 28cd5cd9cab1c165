/*
** Prepayment and pricing units: the unit vocabulary with its codes, the
** readers of a unit word, the name of a code, and the rule that finds the
** pricing-speed unit of a collateral group.
*/
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"

const char *const prepay_units_list[] = {"PSA",     "CPR",     "SMM",     "ABS", "MHP",        "PPC", "HEP",
                                         "CPP",     "CPY",     "SPR",     "CPB", "SCRIPT",     "ORIGSMM",
                                         "ORIGCPR", "ORIGSPR", "PSJ",     "ORIGAGGSMM", "HPC", "HDC",
                                         nullptr};
const int prepay_units[] = {13, 12, 11, 14, 15, 17, 16, 19, 18, 20, 21, 80, 22, 23, 24, 25, 26, 27, 28, -1};
static_assert(sizeof prepay_units_list / sizeof prepay_units_list[0] == sizeof prepay_units / sizeof prepay_units[0],
              "one code per unit name");

int cm_pars_prepay_units_index(CMO *cmop, int errflag)
{
    return pars_ith_name_from_list2(cmop, prepay_units_list, 0, errflag, 1, -1);
}

int cm_pars_prepay_units(CMO *cmop, int errflag)
{
    const int i = cm_pars_prepay_units_index(cmop, errflag);
    return i < 0 ? i : prepay_units[i];
}

const char *cm_prepay_unit_name(CMO *, int code)
{
    for (int i = 0; prepay_units[i] >= 0; i++)
        if (prepay_units[i] == code) return prepay_units_list[i];
    return "NONE";
}

namespace {

GROUP *group_or_raise(CMO *cmop, int groupno)
{
    GROUP *gp = (groupno >= 0 && groupno <= cmop->cmo_max_groupno && cmop->cmo_vgroupp) ? cmop->cmo_vgroupp[groupno]
                                                                                       : nullptr;
    if (!gp) cm_group_errdieno(cmop, groupno);
    return gp;
}

int group0_unit(CMO *cmop)
{
    GROUP *g0 = group_or_raise(cmop, 0);
    return g0 ? g0->group_pricing_unit : 0;
}

/* depth counts the member levels walked: a member list that leads back to
** a group on the walk would recurse without end, so a walk deeper than
** the number of groups answers none. */
int units_of(CMO *cmop, int groupno, int depth)
{
    GROUP *gp = group_or_raise(cmop, groupno);
    if (!gp) return 0;
    if (depth > cmop->cmo_max_groupno + 1) return 0;
    if (gp->group_pricing_unit > 0) return gp->group_pricing_unit;
    if (gp->group_own_collat || gp->group_formula_expr) return group0_unit(cmop);
    for (int i = 0; i < gp->group_nmembers; i++) {
        const int unit = units_of(cmop, gp->group_members[i], depth + 1);
        if (unit > 0) return unit;
    }
    if (groupno == 0) {
        /* Group 0 takes the first unit of a group with collateral of its
        ** own; such a group answers its own code or group 0's, so this does
        ** not recurse further. */
        for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
            GROUP *mp = cmop->cmo_vgroupp[g];
            if (!mp || !mp->group_own_collat) continue;
            const int unit = units_of(cmop, g, depth + 1);
            if (unit > 0) return unit;
        }
    }
    return gp->group_pricing_unit > 0 ? gp->group_pricing_unit : group0_unit(cmop);
}

} // namespace

int cm_group_pricing_units(CMO *cmop, int groupno) { return units_of(cmop, groupno, 0); }
