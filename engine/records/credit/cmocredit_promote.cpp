/*
** PO and excess-servicing strip classes of the credit model: the class
** tests, the search for the senior class a strip rides with, and the
** promotion that gives the strip the senior's relations, support group and
** next junior.
*/
#include <string>

#include "engine/records/credit/cmocredit_int.h"
#include "sys/commutil_vect.h"

using namespace cmocredit;

namespace {

// A class with any other write-down limit fails each of the class tests below, so it is never
// taken for a strip.
bool limited(const CLASS *x) { return x->class_writedown_limit == WDL_OPTIMAL || x->class_writedown_limit == WDL_BALANCE; }

/* The group a support-group pair stands for: the senior one, else the other. */
int senior_or_support(const CLASS *x)
{
    // Senior 0 with support 2 stands for group 2; senior 1 with support 2 stands for group 1.
    return x->class_support_senior_groupno ? x->class_support_senior_groupno : x->class_support_groupno;
}

bool usable_sibling(CMO *cmop, CLASS *x)
{
    // Strips are left out so that a strip is never matched with another strip or with itself.
    return !cm_class_is_strip(cmop, x) && !class_pure_notional(x) && !(x->class_support_flags & CLSF_NO_CREDSUPP);
}

} // namespace

int cm_class_is_pure_po_first(CMO *, CLASS *x)
{
    const BLOCK *b = first_block(x);
    // Coupon and floater flag come from the first block alone, and a class without blocks is not a
    // PO.
    return limited(x) && b && b->pb_coupon == 0.0 && !b->pb_is_floater && class_pure_po(x);
}

int cm_class_is_po(CMO *cmop, CLASS *x)
{
    const BLOCK *b = first_block(x);
    return limited(x) && b && (cm_class_is_pure_po_first(cmop, x) || b->pb_xrs_type == XRS_TYPE_PO_STRIP);
}

int cm_class_is_io_strip(CMO *, CLASS *x)
{
    const BLOCK *b = first_block(x);
    return limited(x) && b && (b->pb_xrs_type == XRS_TYPE_IO_STRIP || (b->pb_xrs_type == 3 && b->pb_notional_kind));
}

int cm_class_is_strip(CMO *cmop, CLASS *x) { return cm_class_is_po(cmop, x) || cm_class_is_io_strip(cmop, x); }

CLASS *cm_xrs_class_promote_to_class(CMO *cmop, CLASS *S, int report)
{
    // A class that has been promoted keeps its senior, so later calls skip the search.
    if (S->class_po_related_senior) return S->class_po_related_senior;
    CLASS *P = S->class_parentp;
    if (!P) return nullptr;
    // A class below a strip rides with that strip's senior, so the question moves up the tree
    // before S itself is tested.
    if (cm_class_is_strip(cmop, P)) return cm_xrs_class_promote_to_class(cmop, P, report);
    if (!cm_class_is_strip(cmop, S) || (S->class_support_flags & CLSF_PLAIN_SUPPORT_BALANCE) || S->class_nsupport_class > 0)
        return nullptr;
    const bool by_group = P->class_writedown_type == WDT_PRORATA_BY_GROUP;
    // A plain pro rata parent gives no senior. A by-group parent is searched, but for PO strips
    // only.
    if (is_prorata(P) && !by_group) return nullptr;
    if (by_group && !cm_class_is_po(cmop, S)) return nullptr;
    if (S->class_support_flags & CLSF_NO_CREDSUPP) return nullptr;
    const int g = senior_or_support(S);
    CLASS *result = nullptr, *Z = nullptr;
    // The first full match ends the loop. Z keeps the first usable sibling that matches nothing;
    // from then on only siblings that assoc_marks links to g are looked at.
    for (int i = 0; i < P->class_n_subclasses && !result; i++) {
        CLASS *X = P->class_vsubp[i];
        if (!usable_sibling(cmop, X)) continue;
        const int xs = X->class_support_senior_groupno;
        if (Z && !assoc_marks(cmop, xs, g)) continue;
        // Group 0 directly under the root takes the first usable sibling. Otherwise the groups
        // must agree: with g = 2, a sibling of senior 0 and support 2 is taken.
        if ((g == 0 && P == cmop->cmo_root_classp) || (g != 0 && g == senior_or_support(X))) {
            result = X;
        } else if (X->class_writedown_type == WDT_PRORATA_BY_GROUP) {
            // A by-group sibling stands for itself unless one of its subclasses is linked to g;
            // the first such subclass is then the closer match.
            result = X;
            for (int k = 0; k < X->class_n_subclasses; k++) {
                CLASS *Y = X->class_vsubp[k];
                if (assoc_marks(cmop, Y->class_support_senior_groupno, g) && !class_pure_notional(Y)) {
                    result = Y;
                    break;
                }
            }
        } else if (assoc_marks(cmop, xs, g)) {
            result = X;
        } else {
            Z = X;
        }
    }
    if (!result) result = Z;
    // Under a by-group parent a senior that is not linked to g does not count, and the strip rides
    // with the parent as a whole.
    if (by_group && result && !assoc_marks(cmop, result->class_support_senior_groupno, g)) result = P;
    if (!result && report && errlevel(cmop) >= CM_ERRLEVEL_EXTENDED)
        graded(cmop, CM_ERRLEVEL_EXTENDED, "Could not find matching senior class for PO class " + long_name(S));
    return result;
}

void cm_set_class_po_related_senior_subtree(CMO *cmop, CLASS *X, CLASS *M)
{
    if (X->class_po_related_senior && errlevel(cmop) >= CM_ERRLEVEL_SERIOUS)
        graded(cmop, CM_ERRLEVEL_SERIOUS,
               cmopars_fmt("promoting PO class %s to class %s, but it is already promoted to class %s",
                           long_name(X).c_str(), long_name(M).c_str(), long_name(X->class_po_related_senior).c_str()));
    // The new senior replaces an earlier one. From here on cm_xrs_class_promote_to_class returns M
    // at once for each class of this subtree.
    X->class_po_related_senior = M;
    for (int i = 0; i < X->class_n_subclasses; i++) cm_set_class_po_related_senior_subtree(cmop, X->class_vsubp[i], M);
}

void cm_addto_class_writedown_bal_ancestor_types(CMO *cmop, CLASS *X, int bits)
{
    // A class holding the bit is taken to have passed it on to its subtree, so the walk stops
    // there. Pass one bit at a time: with bits 3, a class holding just 1 would end the walk.
    if (X->class_ancestor_writedown_types & bits) return;
    X->class_ancestor_writedown_types |= (unsigned char)bits;
    for (int i = 0; i < X->class_n_subclasses; i++) cm_addto_class_writedown_bal_ancestor_types(cmop, X->class_vsubp[i], bits);
}

void cm_promote_strip_classes(CMO *cmop)
{
    for (CLASS *S = cmop->cmo_first_classp; S; S = S->class_nextp) {
        if (!cm_class_is_strip(cmop, S)) continue;
        // One strip with this flag sets it on each by-group class of the deal.
        if (S->class_support_flags & CLSF_NO_BY_GROUP)
            for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp)
                if (c->class_writedown_type == WDT_PRORATA_BY_GROUP) c->class_support_flags |= CLSF_NO_BY_GROUP;
        CLASS *P = S->class_parentp;
        // A strip below a strip is covered by the subtree call made for the strip above it.
        if (P && cm_class_is_strip(cmop, P)) continue;
        CLASS *M = cm_xrs_class_promote_to_class(cmop, S, 1);
        if (!M) continue;
        if (P && S->class_tree_order < M->class_tree_order && is_subord_type(P))
            graded(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("PO class %s cannot precede its associated senior class %s under parent class %s",
                               long_name(S).c_str(), long_name(M).c_str(), long_name(P).c_str()));
        S->class_support_groupno = M->class_support_groupno;
        S->class_next_junior = M->class_next_junior;
        rel(cmop, S, M) = rel(cmop, M, S) = REL_PARI_PASSU;
        /* The copy leaves the last class number out, as stored deals expect. */
        for (int k = 0; k < cmop->cmo_nclasses; k++) {
            // With cmo_nclasses 5, k runs from 0 to 4. Where k is M's own number both copies read
            // M's diagonal entry, so S then stands to M as M does to itself.
            cmop->cmo_class_relation[S->class_no][k] = cmop->cmo_class_relation[M->class_no][k];
            cmop->cmo_class_relation[k][S->class_no] = cmop->cmo_class_relation[k][M->class_no];
        }
        set_class_support_matrix_relation(cmop, S, M, REL_PARI_PASSU);
        if (!cmop->cmo_mommy_cmop && is_subord_type(M))
            graded(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("Class %s which is associated with PO class %s cannot be WRITEDOWN_BAL SUBORD.  Add a new "
                               "class above class %s which is WRITEDOWN_BAL PRORATA.",
                               long_name(M).c_str(), long_name(S).c_str(), long_name(M).c_str()));
        cm_set_class_po_related_senior_subtree(cmop, S, M);
        // Room for one more pointer is made before the append. M lists its strips here, and each
        // strip points back through class_po_related_senior.
        M->class_vrelated_po = (CLASS **)norvasys_extend_vect_loc((void **)&M->class_vrelated_po, M->class_nrelated_po, M->class_nrelated_po + 1,
                                 sizeof(CLASS *), 4, &cmop->cmo_sys, nullptr);
        M->class_vrelated_po[M->class_nrelated_po++] = S;
        cm_addto_class_writedown_bal_ancestor_types(cmop, M, 1);
    }
}
