/*
** What a deal does once its child deals are resolved: the swap check and
** static loan values of child-backed collateral, the collateral terms of
** the tree, and the checks of DEFINE DEAL_DATA_FROM_CHILD; with the test
** whether one child deal backs a group's collateral.
*/
#include <cstring>
#include <string>

#include "engine/records/cmoentity_name.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/cmocollat_terms.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodealref_int.h"
#include "engine/load/cmodealref_svc.h"
#include "engine/load/cmodomain.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/groups/cmomember.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "sys/commutil_mem.h"

namespace {

using dealref::fmt;

// Completes a deal once its child references have been dealt with: cm_finish_dealrefs works out
// loan values, collateral terms and vectors, then turns to the child name a group may carry.
// cm_group_has_child_collat is the common test behind the by-group check, the automatic naming and
// the final clean-up. The mode picks the path: automatic naming fills empty names and stops, while
// the other two modes report bad names first and then drop those not backed by exactly one child.
enum { CHILD_WHOLE_DEAL = 1, CHILD_BY_GROUP = 2, CHILD_GROUP_AUTO = 3 };

// g must not be negative. Callers have to test for null, which stands for a missing table as well
// as a number above the highest group.
GROUP *group_of(CMO *cmop, int g) { return cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[g] : nullptr; }

bool active(const DEALREF *r) { return !r->dr_inactive && !r->dr_dropped; }

void graded(CMO *cmop, const std::string &msg) { cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, msg.c_str()); }

/* Mode 1: group 0 names the one child of the whole deal. */
void check_whole_deal(CMO *cmop, int total)
{
    GROUP *g0 = cm_groupp_or_die(cmop, 0);
    const char *name = g0->group_child_deal_name;
    if (!name) return;
    bool found = false;
    for (const DEALREF *r = cmop->cmo_dealrefp; r && !found; r = r->dr_next)
        found = active(r) && strcmp(r->dr_dealname, name) == 0;
    /* No asset of the tree is served by the host's override-asset callback:
    ** its call raises until that callback is built. */
    if (!found)
        graded(cmop, fmt("For deal %.200s: DEFINE DEAL_DATA_FROM_CHILD \"%s\" refers to a child not presented in the collateral",
                         cmop->cmo_dealname, name));
    if (total > 1)
        graded(cmop, fmt("For deal %.200s: DEFINE DEAL_DATA_FROM_CHILD \"%s\" is used but collateral has more than one child deal",
                         cmop->cmo_dealname, name));
}

/* Mode 2: each ground group names the one child of its collateral. */
void check_by_group(CMO *cmop)
{
    // A deal parsed only for named tranches is not checked by group.
    if (cmop->cmo_single_tranche_only || !cmop->cmo_vgroupp) return;
    for (int g = 0; g <= cmop->cmo_max_groupno; ++g) {
        GROUP *gp = group_of(cmop, g);
        if (!gp || !gp->group_child_deal_name) continue;
        const char *name = gp->group_child_deal_name;
        const std::string gname = cm_entity_name(cmop, 1, g);
        if (!cm_group_is_ground(gp))
            graded(cmop, fmt("For deal %.200s: DEFINE DEAL_DATA_FROM_CHILD %s \"%s\" could be used only for ground group ",
                             cmop->cmo_dealname, gname.c_str(), name));
        DEALREF *refp = nullptr;
        const int n = cm_group_has_child_collat(cmop, g, &refp);
        // refp is set only when n is 1, so 2 and 0 must be ruled out before strcmp reads its name.
        if (n == 2)
            graded(cmop, fmt("For deal %.200s: DEFINE DEAL_DATA_FROM_CHILD %s \"%s\" is used but collateral has more than one "
                             "child deal for this group",
                             cmop->cmo_dealname, gname.c_str(), name));
        else if (n == 0 || strcmp(refp->dr_dealname, name) != 0)
            graded(cmop, fmt("For deal %.200s: DEFINE DEAL_DATA_FROM_CHILD %s \"%s\" refers to a child not presented in the "
                             "collateral for this group",
                             cmop->cmo_dealname, gname.c_str(), name));
    }
}

bool checks_skipped(CMO *cmop)
{
    const QELMMISC_ALTERUSE *up = cmop->cmo_alterusep;
    // These cases silence the messages only; cm_finish_dealrefs still clears names. The first flag
    // is set on a deal and its ancestors when the depth limit leaves children unread.
    return cmop->cmo_children_not_parsed || (cmop->cmo_alteroptp && cmop->cmo_alteroptp->alto_keep_duplicated_reremics) ||
           (up && up->altu_predefined_vars && strstr(up->altu_predefined_vars, "CDOCOLLAT_BULLET_REREMIC"));
}

} // namespace

// Returns 0 for no child, 1 for one and 2 for several. Children are told apart by deal name, so
// references to A and A give 1, and A, A and B give 2. *refpp receives the first matching
// reference on 1 and null otherwise; refpp itself may be null.
int cm_group_has_child_collat(CMO *cmop, int groupno, DEALREF **refpp)
{
    DEALREF *first = nullptr;
    for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next) {
        if (!active(r)) continue;
        for (int i = 0; i < DEALREF_N_PARENT_PIPS && r->dr_parent_pips[i]; ++i) {
            if (!cm_pool_is_in_group_collatper(cmop, r->dr_parent_pips[i], groupno, -1)) continue;
            if (!first) {
                first = r;
            } else if (strcmp(first->dr_dealname, r->dr_dealname) != 0) {
                if (refpp) *refpp = nullptr;
                return 2;
            }
            // One pool in the group settles this reference, so its other pools need no test.
            break;
        }
    }
    if (refpp) *refpp = first;
    return first ? 1 : 0;
}

void cm_set_auto_group_deal_data_from_child_dealname(CMO *cmop, int groupno)
{
    GROUP *gp = cm_groupp_or_die(cmop, groupno);
    DEALREF *refp = nullptr;
    // An existing name is kept, which makes repeated calls harmless: child_cf_access also calls
    // this while a child is being set up.
    if (gp->group_child_deal_name || cm_group_has_child_collat(cmop, groupno, &refp) != 1) return;
    // The group needs its own copy, because cm_finish_dealrefs may free the name while the
    // reference still uses its own.
    gp->group_child_deal_name = norvasys_cpymalloc(refp->dr_dealname, &cmop->cmo_sys, nullptr);
}

// resolved is false when the depth limit left the children unread; the pool work is then skipped,
// but terms, vectors and names are still handled. total counts the references not marked inactive.
void cm_finish_dealrefs(CMO *cmop, int total, bool resolved)
{
    /* 9: swap assets checked against their references, and the static
    ** loan values of pools backed by a parsed child. */
    if (resolved && cmop->cmo_has_swap_refs && total >= 1)
        for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
            if (pip->pi_category == 8) cm_validate_parsed_swap_asset(cmop, pip, 0);
    if (resolved) {
        cm_build_v_picmop(cmop);
        for (int i = 0; i < cmop->cmo_n_picmop; ++i)
            if (cm_pip_has_real_child(cmop->v_picmop[i])) cm_calc_static_loanvals(cmop, cmop->v_picmop[i]);
    }
    /* 10: the tree's collateral terms and vectors. */
    cm_setup_collat_terms(cmop, 1);
    // Only the top deal does this. Clearing the pending flag keeps a later call from repeating the
    // update.
    if (!cmop->cmo_parent_cmop) {
        cmo_free_filename_cache(cmop, cmop->cmo_cmoenvp);
        if (cmop->cmo_child_terms_pending) {
            cmo_update_all_child_max_collat_terms(cmop, 0);
            cmop->cmo_child_terms_pending = 0;
        }
    }
    cm_alloc_collat_vects(cmop);
    /* 11: DEFINE DEAL_DATA_FROM_CHILD. */
    const int mode = cmop->cmo_child_data_mode;
    // The return skips the clean-up below: a name set here has just passed the same one-child
    // test, and names already present stay.
    if (mode == CHILD_GROUP_AUTO) {
        for (int g = 0; g <= cmop->cmo_max_groupno; ++g) {
            GROUP *gp = group_of(cmop, g);
            if (gp && cm_group_is_ground(gp) && !gp->group_child_deal_name)
                cm_set_auto_group_deal_data_from_child_dealname(cmop, g);
        }
        return;
    }
    if (mode != CHILD_WHOLE_DEAL && mode != CHILD_BY_GROUP) return;
    // The checks must come before the clean-up loop, which frees the names their messages quote.
    // The loop runs even when the checks do not.
    if (cmopars_errlevel(cmop) > 9 && !checks_skipped(cmop)) {
        CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
        if (check.active()) {
            if (mode == CHILD_WHOLE_DEAL) check_whole_deal(cmop, total);
            else check_by_group(cmop);
        }
    }
    /* A group keeps its child's name only when that one child backs it. */
    for (int g = 0; g <= cmop->cmo_max_groupno; ++g) {
        GROUP *gp = group_of(cmop, g);
        if (!gp || !gp->group_child_deal_name || cm_group_has_child_collat(cmop, g, nullptr) == 1) continue;
        norvasys_free(gp->group_child_deal_name, 0, &cmop->cmo_sys, nullptr);
        // A non-null pointer means a named group to the other methods, so leaving it set would
        // have them read freed memory.
        gp->group_child_deal_name = nullptr;
    }
}
