/*
** Collateral groups: the bottom-up refresh of the group tree. The refresh
** of the collateral periods that ends the standard form is the
** projection's (a hook engine/groups/ registers).
*/
#include <string>

#include "engine/records/cmoentity_name.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogroup_setup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"

namespace {

/* Constant-initialised, so a registration from any file's static
** initialisation finds it ready. */
CM_GROUP_PERIODS_FN group_periods_hook = nullptr;

enum { MARK_NONE = 0, MARK_OPEN = 1, MARK_DONE = 2 };

void default_reset(CMO *cmop, int g)
{
    GROUP *gp = cm_groupp(cmop, g);
    if (gp && !cm_group_is_ground(gp)) gp->group_collat_bal = 0.0;
}

uint32_t default_collect(CMO *cmop, int parent, int child)
{
    GROUP *p = cm_groupp(cmop, parent), *c = cm_groupp(cmop, child);
    if (p && c && !cm_group_is_ground(p)) p->group_collat_bal += c->group_collat_bal;
    return 0;
}

/* The marks make the walk linear in the links and find a cycle on the open
** path; the depth of the recursion is at most the number of groups. */
void refresh(CMO *cmop, GROUP *gp, CM_GROUP_RESET_FN reset, CM_GROUP_COLLECT_FN collect)
{
    if (gp->group_tree_mark == MARK_DONE) return;
    if (gp->group_tree_mark == MARK_OPEN) {
        const std::string name = cm_entity_name(cmop, CMO_ENTITY_GROUP, gp->group_no);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("%.200s is dependent directly/indirectly on itself", name.c_str()).c_str(), "", "");
        return;
    }
    gp->group_tree_mark = MARK_OPEN;
    if (!gp->group_subset_exprp) {
        for (int i = 0; i < gp->group_nmembers; i++)
            if (GROUP *s = cm_groupp(cmop, gp->group_members[i])) refresh(cmop, s, reset, collect);
        reset(cmop, gp->group_no);
        for (int i = 0; i < gp->group_nmembers; i++)
            if (cm_groupp(cmop, gp->group_members[i])) collect(cmop, gp->group_no, gp->group_members[i]);
    }
    gp->group_tree_mark = MARK_DONE;
}

void clear_marks(CMO *cmop)
{
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = cm_groupp(cmop, g)) gp->group_tree_mark = MARK_NONE;
}

} // namespace

namespace {

/* First pass of a walk: every existing group without a formula starts
** unrefreshed and is shown to pre. */
void start_walk(CMO *cmop, CM_GROUP_PRE_FN pre)
{
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cm_groupp(cmop, g);
        if (!gp || cm_group_has_formula(gp)) continue;
        gp->group_refresh_state = 0;
        if (pre) pre(cmop, gp);
    }
}

/* Second pass of the standard refresh of the collateral periods: each group
** without a formula still unrefreshed is refreshed; groups reached as
** subgroups are done once. The groups' run form comes with groups/, linked
** with every program that reads collateral. */
void refresh_periods(CMO *cmop, int all_periods, int per)
{
    if (!group_periods_hook)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_REFRESH_GROUP_TREE: internal error: no refresh of the group periods",
                  "", "");
    else
        group_periods_hook(cmop, all_periods, per);
}

} // namespace

void cm_set_group_periods_hook(CM_GROUP_PERIODS_FN fcn) { group_periods_hook = fcn; }

void cm_refresh_group_tree(CMO *cmop, int all_periods, int per, CM_GROUP_PRE_FN pre, CM_GROUP_RESET_FN reset,
                           CM_GROUP_COLLECT_FN collect)
{
    if (!cmop->cmo_vgroupp || cmop->cmo_max_groupno < 0) return;
    /* The standard refresh: the collateral balances, then the collateral
    ** periods, of all periods 0 .. per or of period per alone. */
    const bool standard = !reset && !collect;
    if (!reset) reset = default_reset;
    if (!collect) collect = default_collect;
    /* A new walk: every group is to be refreshed again by cm_refresh_group. */
    start_walk(cmop, pre);
    clear_marks(cmop);
    cm_run_trapped(cmop, [&] {
        for (int g = 0; g <= cmop->cmo_max_groupno; g++)
            if (GROUP *gp = cm_groupp(cmop, g)) refresh(cmop, gp, reset, collect);
    }, [&] { clear_marks(cmop); });
    clear_marks(cmop);
    /* Only group 0: nothing to collect. */
    if (standard && cmop->cmo_max_groupno >= 1) refresh_periods(cmop, all_periods, per);
}

void cm_refresh_group_tree_periods(CMO *cmop, int all_periods, int per)
{
    if (!cmop->cmo_vgroupp || cmop->cmo_max_groupno < 1) return;
    start_walk(cmop, nullptr);
    refresh_periods(cmop, all_periods, per);
}
