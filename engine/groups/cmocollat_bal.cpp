/*
** Collateral group balances: a group's original collateral balance (its
** override in a new deal, ORIG_COLL_BAL, or its blocks' original balance)
** and its outstanding balance over a group tree.
**
** The check of ORIG_COLL_BAL against the collateral section and the block
** of the collateral pseudo tranche raise "<function>: <what>: not yet
** supported": the group record keeps no collateral record yet, nor the deal
** its collateral coupon.
*/
#include "engine/groups/cmocollat_bal.h"

#include <string>

#include "engine/clock/cmobals.h"
#include "engine/clock/cmoshare.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/records/cmogroup.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

namespace {

bool has_orig_coll_bal_var(const CMO *cmop)
{
    for (const DEFINEVAR *p = cmop->cmo_first_stdvarp; p; p = p->dv_next_stdvar)
        if (p->dv_stdvar_type == STDVAR_ORIG_COLL_BAL) return true;
    return false;
}

/* The group's ORIG_COLL_BAL standardized variable, first match, or NULL. */
const DEFINEVAR *orig_coll_bal_var(const CMO *cmop, int groupno)
{
    for (const DEFINEVAR *p = cmop->cmo_first_stdvarp; p; p = p->dv_next_stdvar)
        if (p->dv_stdvar_type == STDVAR_ORIG_COLL_BAL && p->dv_groupno == groupno) return p;
    return nullptr;
}

/* The variable's value: its #var's, or the value it was declared with. */
double stdvar_value(CMO *cmop, const DEFINEVAR *dvp)
{
    if (dvp->dv_kind == DV_KIND_CONSTANT) return dvp->dv_const_value;
    const SYMVAR_INFO *ep = cm_symvar_entry(cmop, dvp->dv_varno);
    return ep ? ep->symvar_value : dvp->dv_decl_value;
}

/* 1 when the block lies in group g: g is 0 or the block's own group, or g
** is an ordinary group with subgroups one of which holds the block. */
bool block_is_in_group(CMO *cmop, const BLOCK *bp, int g, int depth = 0)
{
    if (g == 0 || bp->pb_groupno == g) return true;
    GROUP *gp = cm_groupp_or_die(cmop, g);
    if (!gp || gp->group_is_pseudo || gp->group_nmembers <= 0 || !gp->group_members)
        return false;
    /* The group tree is validated as one rooted tree; the bound only keeps a
    ** damaged tree from recursing without end. */
    if (depth > 320) return false;
    for (int i = 0; i < gp->group_nmembers; i++)
        if (block_is_in_group(cmop, bp, gp->group_members[i], depth + 1)) return true;
    return false;
}

/* The group's original balance taken from its blocks (those of its
** subgroups included); a block with original-balance reductions counts the
** balance of its list's first entry. */
double blocks_orig_bal(CMO *cmop, int groupno)
{
    double sum = 0;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (!bp->pb_trp || (groupno > 0 && !block_is_in_group(cmop, bp, groupno))) continue;
        sum += bp->pb_pbbr_list ? bp->pb_pbbr_list->pbbr_balance : bp->pb_origbal;
    }
    return sum;
}

/* The tranche standing for the group's collateral, or NULL. */
TRANCHE *groupno_to_collat_trp(CMO *cmop, int groupno)
{
    GROUP *gp = cm_groupp_or_die(cmop, groupno);
    return gp && gp->group_collat_pseudo_blkp ? gp->group_collat_pseudo_blkp->pb_trp : nullptr;
}

} // namespace

double cm_coll_orig_bal(CMO *cmop, int groupno)
{
    GROUP *gp = cm_groupp_or_die(cmop, groupno);
    if (!gp) return 0.0;
    double v = gp->group_orig_coll_bal;
    if (cmop->cmo_new_deal_mode) {
        if (gp->group_override_origbal_set) {
            v = gp->group_override_origbal;
        } else if (gp->group_override_origbal > 0) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      "INTERNAL ERROR: group_override_origbal > 0 but corresponding flag group_override_origbal_set is FALSE",
                      "", "");
            return 0.0;
        }
    }
    if (v > 0) return v;
    v = 0.0;
    if (cmop->cmo_make_collat_tranche) {
        const TRANCHE *trp = groupno_to_collat_trp(cmop, groupno);
        if (trp && trp->t_origbal > 0) v = trp->t_origbal;
    }
    if (!(v > 0)) v = cm_get_standardvar_orig_coll_bal(cmop, groupno, nullptr);
    if (v > 0) return v;
    if (gp->group_is_pseudo == 7) return cm_get_deal_intrinsic_origbal(cmop);
    return blocks_orig_bal(cmop, groupno);
}

double cm_get_standardvar_orig_coll_bal(CMO *cmop, int groupno, TRANCHE *)
{
    if (!has_orig_coll_bal_var(cmop)) return 0.0;
    const DEFINEVAR *dvp = orig_coll_bal_var(cmop, groupno);
    const double v = dvp ? stdvar_value(cmop, dvp) : 0.0;
    if (v != 0.0) return v;
    /* A group without a value of its own sums its subgroups', each of which
    ** must have one. No group shares its collateral by the second
    ** percentage yet, so every subgroup counts. */
    GROUP *gp = cm_groupp_or_die(cmop, groupno);
    if (!gp || gp->group_nmembers <= 0 || !gp->group_members) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < gp->group_nmembers; i++) {
        const double sv = cm_get_standardvar_orig_coll_bal(cmop, gp->group_members[i], nullptr);
        if (sv == 0.0) return 0.0;
        sum += sv;
    }
    return sum;
}

double cm_get_group_outstanding_coll_bal(CMO *cmop, GROUP *gp)
{
    if (gp->group_outstanding_bal > 0 || gp->group_is_outstanding_leaf) return gp->group_outstanding_bal;
    if (gp->group_nmembers <= 0 || !gp->group_members) return 0.0;
    double sum = 0;
    for (int i = 0; i < gp->group_nmembers; i++)
        if (GROUP *sub = cm_groupp_or_die(cmop, gp->group_members[i])) sum += cm_get_group_outstanding_coll_bal(cmop, sub);
    return sum;
}

void cmo_validate_standardvar_orig_coll_bal(CMO *cmop, DEFINEVAR *dvp, int)
{
    /* Not run for a child deal, outside settlement modes 0 and 5, or for a
    ** paid-down deal. */
    if (cmop->cmo_parent_cmop || (cmop->cmo_deal_mode != 0 && cmop->cmo_deal_mode != 5) || cmop->cmo_paiddown_date > 0) return;
    if (!dvp) return;
    const double v = stdvar_value(cmop, dvp);
    if (!(v > 0.0)) return;
    if (dvp->dv_kind != DV_KIND_CONSTANT && cm_cmoerrp(cmop)->cmoerr_errchk_level >= CM_ERRLEVEL_EXTENDED) {
        const std::string msg = std::string("ORIG_COLL_BAL standardized variable ") +
                                (dvp->dv_varname ? dvp->dv_varname : "") + " must be declared as constant";
        CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
        if (check.active()) cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, msg.c_str(), "", "");
    }
    /* The comparison with the collateral section reads the group's collateral
    ** record (its original amount and shares), which the group record does
    ** not keep yet. */
    cm_not_yet_supported(cmop, "cmo_validate_standardvar_orig_coll_bal",
                         "comparison with the group's collateral record");
}

double cmo_fill_collat_tr_block(CMO *cmop, TRANCHE *, int)
{
    cm_not_yet_supported(cmop, "cmo_fill_collat_tr_block", "collateral pseudo tranches");
    return 0.0;
}
