/*
** Collateral groups as the payment-rule reader sees them: independence of
** two groups under COLLAT_GROUPS INDEPENDENT, and the membership check of
** tranches named inside a START_GROUP_RULES block.
*/
#include <string>

#include "engine/records/groups/cmomember.h"
#include "engine/records/cmodisplay_name.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

namespace {

/* Groups are numbered below 384, so a walk down the subgroups deeper than
** that has met a cycle; the group-tree checks report cycles, the walk just
** stops there. */
enum { MAX_GROUP_DEPTH = 384 };

// Tells whether group g is listed in the association set of gp. An empty set gives false, so
// callers that treat an empty set differently must test for it first.
bool in_set(const GROUP *gp, int g)
{
    for (int i = 0; i < gp->group_n_assoc_set; i++)
        if (gp->group_assoc_set[i] == g) return true;
    return false;
}

// Two groups are independent when neither association set lists the other group and the same holds
// for their members, checked recursively. For group 1 with members 3 and 4 against group 2, the
// pairs 3-2 and 4-2 are tested first, then the members of 2 against 1. Any doubt, such as an
// unknown group or an empty set, gives 0.
int independent(CMO *cmop, int g1, int g2, int depth)
{
    if (g1 == g2 || !cmop->cmo_indep_group_sets) return 0;
    if (depth > MAX_GROUP_DEPTH) return 0;
    GROUP *p1 = cm_groupp(cmop, g1);
    if (!p1) return cm_group_errdieno(cmop, g1), 0;
    GROUP *p2 = cm_groupp(cmop, g2);
    if (!p2) return cm_group_errdieno(cmop, g2), 0;
    if (p1->group_n_assoc_set == 0 || p2->group_n_assoc_set == 0 || in_set(p1, g2)) return 0;
    // Members are followed only for a group that has neither a subset expression nor a formula;
    // otherwise its own association set decides alone.
    if (!p1->group_subset_exprp && !p1->group_formula_expr)
        for (int i = 0; i < p1->group_nmembers; i++)
            if (!independent(cmop, p1->group_members[i], g2, depth + 1)) return 0;
    // The set of the first group need not mirror that of the second, so the test is repeated from
    // the other side.
    if (in_set(p2, g1)) return 0;
    if (!p2->group_subset_exprp && !p2->group_formula_expr)
        for (int i = 0; i < p2->group_nmembers; i++)
            if (!independent(cmop, p2->group_members[i], g1, depth + 1)) return 0;
    return 1;
}

} // namespace

int cm_independent_groups(CMO *cmop, int g1, int g2) { return independent(cmop, g1, g2, 0); }

// Reports blocks of a tranche whose group has no tie to the current START_GROUP_RULES section. k
// picks one block by its position from 1, and k below 1 checks them all. Child deals, older deals
// and low error levels are not checked.
void cmo_start_group_rules_qa(CMO *cmop, TRANCHE *trp, int k)
{
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_MODERATE || cmop->cmo_parent_cmop ||
        !cmopars_is_recent_deal(cmop, CMO_CUTOFF_GROUP_RULES_QA))
        return;
    const int s = cmop->cmo_cur_group_rules;
    int pos = 0;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        pos++;
        if (k >= 1 && pos != k) continue;
        BLOCK *blkp = ep->trblk_blkp;
        if (!blkp) {
            // The number is checked before the lookup because the result is used at once; a bad
            // one is reported and the block passed over.
            if (ep->trblk_blockno < 1 || ep->trblk_blockno > cmop->cmo_nblocks) {
                cm_block_errdieno(cmop, ep->trblk_blockno);
                continue;
            }
            blkp = cmo_blockno_p(cmop, ep->trblk_blockno);
        }
        const int b = blkp->pb_groupno > 0 ? blkp->pb_groupno : 0;
        if (b == s) continue;
        // A block in another group passes if either group contains the other or the two are not
        // independent. Without independent group sets cm_independent_groups gives 0, so every
        // block with a group number passes. A block in group 0 skips this test and is reported.
        if (b != 0 && (cm_group_is_in_groupX(cmop, b, s, 1) || cm_group_is_in_groupX(cmop, s, b, 1) ||
                       !cm_independent_groups(cmop, b, s)))
            continue;
        std::string msg;
        const GROUP *gp = b ? cm_groupp(cmop, b) : nullptr;
        const std::string blk = dbgname_from_blkp(cmop, blkp);
        if (gp && gp->group_name[0]) {
            char *ref = nullptr;
            // A long group name is stored as a reference, so the message shows the text behind it
            // when there is one.
            const char *name = cmopars_long_form_ref(gp->group_name, &ref) && ref ? ref : gp->group_name;
            msg = cmopars_fmt("For deal %.200s Tranche %s group %s does not belong to the section --- "
                              "START_GROUP_RULES: %d",
                              cmop->cmo_dealname ? cmop->cmo_dealname : "", blk.c_str(), name, s);
        } else {
            msg = cmopars_fmt("For deal %.200s Tranche %s group %d does not belong to the section --- "
                              "START_GROUP_RULES: %d",
                              cmop->cmo_dealname ? cmop->cmo_dealname : "", blk.c_str(), b, s);
        }
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, msg.c_str());
    }
}
