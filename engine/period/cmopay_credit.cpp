/*
** The payment period engine's class and group questions asked while a deal
** is read: pure-notional classes, source and support groups, the
** PRORATA_BY_GROUP class above a class, and the class of a support formula.
** Walks up the class tree and along junior chains are bounded by the class
** count, so that a cycle in the tree ends them.
*/
#include "engine/period/cmopay_credit.h"

#include <cmath>
#include <string>

#include "engine/records/groups/cmomember.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/period/cmopay_classtree.h"

namespace {

// Both the group bit and a non-empty list are needed; otherwise the source lookup falls back to
// plain_group and cm_get_support_groupno returns its argument unchanged.
bool has_support_groups(CMO *cmop)
{
    return (cmop->cmo_credit_support_basis & CSB_GROUP) && cmop->cmo_n_support_basis_groups > 0;
}

// Caps the recursion depth of the group search as well as the loops.
int limit(CMO *cmop) { return cmop->cmo_nclasses + 2; }

/* The group of the class just below a ROOTLIST root, or of the top. */
int plain_group(CMO *cmop, CLASS *c)
{
    if (c->class_single_group) return c->class_groupno;
    CLASS *x = c;
    for (int n = 0; x->class_parentp && n < limit(cmop); n++) {
        CLASS *p = x->class_parentp;
        if (p == cmop->cmo_root_classp && p->class_distrib_class == 4) break;
        x = p;
    }
    return x->class_groupno;
}

int class_source_group(CMO *cmop, CLASS *c, int plain, int depth);

/* The group whose support group is searched: under a crossed basis the group
** of the furthest junior along the chain while each holds the one before. */
int search_group(CMO *cmop, CLASS *c, int depth)
{
    // A combined class is searched through its first combining class, whose flags and junior chain
    // then also apply.
    if (c->class_ncombine > 0 && c->class_vcombinep && c->class_vcombinep[0]) c = c->class_vcombinep[0];
    int g = c->class_groupno;
    if (cmop->cmo_credit_support_basis & CSB_CROSSED) {
        // Such a class takes its parent's answer instead of walking juniors; without a parent, or
        // at the depth cap, the search fails with -1.
        if (c->class_support_flags & CLSF_SUPPORT_BALANCE)
            return c->class_parentp && depth < limit(cmop) ? class_source_group(cmop, c->class_parentp, 0, depth + 1) : -1;
        int n = 0;
        // g moves outward only while the next junior's group contains it. From group 1 with
        // juniors in 5 (containing 1) and 7 (not containing 5), the walk stops with 5.
        for (CLASS *j = c->class_next_junior; j && n < limit(cmop); j = j->class_next_junior, n++) {
            if (!cm_group_is_in_groupX(cmop, g, j->class_groupno, 0)) break;
            g = j->class_groupno;
        }
    }
    // List order decides: the first listed group that contains g wins, even if a later one fits
    // more tightly.
    for (int i = 0; i < cmop->cmo_n_support_basis_groups; i++) {
        const int s = cmop->cmo_support_basis_groupnos[i];
        if (cm_group_is_in_groupX(cmop, g, s, 0)) return s;
    }
    return -1;
}

int class_source_group(CMO *cmop, CLASS *c, int plain, int depth)
{
    if (plain || !has_support_groups(cmop)) return plain_group(cmop, c);
    // A group fixed on the class itself must be tested before the climb to the parent, which would
    // otherwise override it.
    if (c->class_support_flags & CLSF_SUPPORT_BASIS_GROUP) return c->class_support_groupno;
    // A class spanning several groups has no single group to search with, so the parent is asked;
    // one without a parent is searched by its own class_groupno.
    if (!c->class_single_group && c->class_parentp && depth < limit(cmop))
        return class_source_group(cmop, c->class_parentp, 0, depth + 1);
    int g = search_group(cmop, c, depth);
    if (g < 0 && !cmop->cmo_credsupp_reporting_limited) {
        // Classes with their own basis formula, pure notionals and pseudo classes may lack a
        // support group without a message; they still get group 0.
        if (!c->class_support_basis_expr && !class_is_pure_notional(c) && !c->class_pseudo_kind) {
            std::string msg = cmopars_fmt(
                "Could not find support group for class %s.  Use SUPPORT_BASIS, or specify support groups explicitly "
                "with \"CREDIT_SUPPORT_BASIS GROUP_DEAL\" or \"GROUP 0 ROOT\", or implicitly with ROOT_LIST. Support "
                "groups are ",
                c->class_name);
            const int n = cmop->cmo_n_support_basis_groups;
            // At most ten groups are printed: three give "1,2,3 ", while twelve give ten numbers,
            // a space, then "...," and the last one.
            for (int i = 0; i < n && i < 10; i++)
                msg += cmopars_fmt("%d%c", cmop->cmo_support_basis_groupnos[i], i + 1 < n && i < 9 ? ',' : ' ');
            if (n > 10) msg += cmopars_fmt("...,%d", cmop->cmo_support_basis_groupnos[n - 1]);
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED, msg.c_str());
        }
    }
    return g < 0 ? 0 : g;
}

} // namespace

int cm_get_support_groupno(CMO *cmop, int g)
{
    if (!has_support_groups(cmop)) return g;
    // An exact match is sought through the whole list first. With groups 10 and 3 listed and 3
    // inside 10, asking for 3 must give 3, not 10.
    for (int i = 0; i < cmop->cmo_n_support_basis_groups; i++)
        if (cmop->cmo_support_basis_groupnos[i] == g) return g;
    for (int i = 0; i < cmop->cmo_n_support_basis_groups; i++) {
        const int s = cmop->cmo_support_basis_groupnos[i];
        if (cm_group_is_in_groupX(cmop, g, s, 0)) return s;
    }
    return g;
}

int cm_get_source_groupno(CMO *cmop, void *objectp, int kind, int plain)
{
    if (!objectp) {
        /* An internal contract breach: every caller has a block or class. */
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "object != ((void *)0)", "", "");
        return 0;
    }
    // kind decides the cast: 1 means objectp is a BLOCK, any other value a CLASS, so a mismatched
    // kind reads the wrong record.
    if (kind == 1) return ((BLOCK *)objectp)->pb_groupno < 0 ? 0 : ((BLOCK *)objectp)->pb_groupno;
    const int g = class_source_group(cmop, (CLASS *)objectp, plain, 0);
    if (plain || g == 0) return g;
    return cm_get_support_groupno(cmop, g);
}

// Returns the class directly below the PRORATA_BY_GROUP parent, not that parent; callers reach it
// through class_parentp. A related PO starts from its senior.
CLASS *cm_class_find_prorata_by_group_class(CMO *cmop, CLASS *c)
{
    CLASS *x = c->class_po_related_senior ? c->class_po_related_senior : c;
    for (int n = 0; x && n < limit(cmop); n++) {
        CLASS *p = x->class_parentp;
        if (!p) return nullptr;
        // Tested before the root check, so a root that is itself PRORATA_BY_GROUP still counts.
        if (p->class_writedown_type == WDT_PRORATA_BY_GROUP) return x;
        if (p == cmop->cmo_root_classp) return nullptr;
        x = p;
    }
    return nullptr;
}

int cm_class_belongs_prorata_by_group(CMO *cmop, CLASS *c)
{
    CLASS *start = c->class_po_related_senior ? c->class_po_related_senior : c;
    CLASS *pbg = nullptr;
    // The search only looks at parents, so the starting class's own type has to be checked
    // separately.
    if (start->class_writedown_type == WDT_PRORATA_BY_GROUP)
        pbg = start;
    else if (CLASS *child = cm_class_find_prorata_by_group_class(cmop, c))
        pbg = child->class_parentp;
    return pbg && !(pbg->class_support_flags & CLSF_NO_BY_GROUP) ? 1 : 0;
}

// Looks for a formula on the class and its ancestors first, nearest winning. Unless up_only is
// set, it then tries the first subclass, and after that follows the chain of first combining
// classes, testing each and its first subclass.
CLASS *cmo_get_support_formula_source_class(CMO *cmop, CLASS *c, int up_only)
{
    int n = 0;
    for (CLASS *x = c; x && n < limit(cmop); x = x->class_parentp, n++)
        if (x->class_support_basis_expr) return x;
    if (up_only) return nullptr;
    CLASS *x = c;
    for (n = 0; x && n < limit(cmop); n++) {
        if (x->class_n_subclasses > 0 && x->class_vsubp[0] && x->class_vsubp[0]->class_support_basis_expr)
            return x->class_vsubp[0];
        if (x->class_ncombine < 1 || !x->class_vcombinep) return nullptr;
        x = x->class_vcombinep[0];
        if (x && x->class_support_basis_expr) return x;
    }
    return nullptr;
}

namespace {

/* The slot of a block's record: now, at issue, at the latest update; the
** variants behind them. */
int credsupp_slot(int when, int variant) { return (when == 1 ? 1 : when == 4 ? 2 : 0) + (variant ? 3 : 0); }

} // namespace

// Picks the tranche's supported, non-notional block with the lowest ratio of support amount to
// basis, and hands out that block's record for the chosen slot.
BLOCK *cm_get_credsupp_min_blk(CMO *cmop, TRANCHE *trp, int when, int variant, CREDIT_SUPPORT **recordpp,
                               int *indicatorp)
{
    if (recordpp) *recordpp = nullptr;
    if (indicatorp) *indicatorp = 0;
    if (!trp) return nullptr;
    if (trp->t_kind == TRANCHE_KIND_CLASS_PSEUDO && variant && trp->t_classno >= 1 && trp->t_classno <= cmop->cmo_nclasses) {
        CLASS *c = cmo_classno_p(cmop, trp->t_classno);
        if (c && c->class_parentp && c->class_parentp == cmop->cmo_root_classp && c->class_parentp->class_distrib_class == 4)
            return nullptr;
    }
    if (!trp->t_block_list) return nullptr;
    // For example, when 4 with a variant gives slot 5; a when other than 1 or 4 reads the current
    // slot.
    const int slot = credsupp_slot(when, variant);
    BLOCK *cand = nullptr;
    double cand_pct = 0.0, pct = 0.0;
    int indicator = 0;
    bool first = true;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        if (!ep->trblk_blkp) ep->trblk_blkp = cmo_blockno_p(cmop, ep->trblk_blockno);
        BLOCK *b = ep->trblk_blkp;
        if (!b) continue;
        const CREDIT_SUPPORT &r = b->pb_credsupp[slot];
        // The indicator starts as the first block's cs_tie and can afterwards only be reset to 0,
        // by an ineligible block or a new minimum whose cs_tie is 0.
        if (first) indicator = r.cs_tie, first = false;
        const double bal = when == 1 ? cm_get_blk_support_origbal(cmop, b) : b->pb_balance;
        const bool eligible = cm_blk_is_supported(b) && !b->pb_notional_kind && bal >= 0.0005;
        if (!eligible) {
            if (r.cs_tie == 0) indicator = 0;
            continue;
        }
        if (r.cs_basis > 1.0) pct = r.cs_amount / r.cs_basis;
        bool take = !cand;
        if (cand) {
            const CREDIT_SUPPORT &cr = cand->pb_credsupp[slot];
            // Ratios within a relative 1e-12 count as equal, so rounding noise does not choose the
            // block; the lower cs_tie then decides, and on a full tie the earlier block stays.
            // Support of 4 on a basis of 100 (0.04) displaces 5 on 100 (0.05).
            const double tol = 1e-12 * std::fabs(cand_pct);
            take = pct < cand_pct - tol || (std::fabs(pct - cand_pct) <= tol && r.cs_tie < cr.cs_tie);
            if (take && r.cs_tie == 0) indicator = 0;
        }
        if (take) cand = b, cand_pct = pct;
    }
    // Overwritten on each call that gets this far, also with null, so it reflects the latest when
    // and variant asked for; the early returns leave it as it was.
    trp->t_credsupp_min_blkp = cand;
    if (cand && recordpp) *recordpp = &cand->pb_credsupp[slot];
    if (indicatorp) *indicatorp = indicator;
    return cand;
}
