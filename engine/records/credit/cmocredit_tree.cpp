/*
** The class-tree walk of the credit model: relations from the tree's shape,
** next-junior links, support and senior support groups, and the checks of
** PRORATA_BY_GROUP classes.
*/
#include <string>
#include <vector>

#include "engine/records/credit/cmocredit_int.h"
#include "engine/clock/cmoshare.h"
#include "engine/lang/cmodefine.h"

using namespace cmocredit;

namespace {

/* Standard type of ORIG_COLL_BAL. */
const int kStdOrigCollBal = 22;

bool has_support_classes(const CLASS *c) { return c->class_nsupport_class > 0; }

// Settles which side of an exchange carries the support-class mark: the root takes it and the
// classes it combines lose it. This has to happen before the subtree walk, because the walk copies
// the root's mark and pro rata anchor down to the subclasses.
void exchange_root(CMO *cmop, CLASS *R)
{
    (void)cmop;
    if (R->class_ncombine < 1 || !R->class_vcombinep) return;
    const int t = R->class_exchange_type;
    if (t == 1 || t == 3 || t == 5 || t > 10) return;
    // Type 6 moves the mark unconditionally. The other accepted types need no modeling-only class
    // among the subclasses and at least one among the combined classes, so a single modeling-only
    // subclass leaves every mark as it was.
    if (t != 6) {
        for (int i = 0; i < R->class_n_subclasses; i++)
            if (R->class_vsubp[i]->class_modeling_only) return;
        bool any = false;
        for (int k = 0; k < R->class_ncombine; k++) any = any || R->class_vcombinep[k]->class_modeling_only;
        if (!any) return;
    }
    R->class_is_support_class = 1;
    for (int k = 0; k < R->class_ncombine; k++) R->class_vcombinep[k]->class_is_support_class = 0;
    if (t != 6) R->class_prorata_anchor = R->class_vcombinep[0]->class_prorata_anchor;
}

// Carries to an exchange root what its combined classes have in common: writedown types, next
// junior and the no-writedown state. It runs after the subtree walk and fills only those subclass
// links and anchors that the walk left null. Notional classes are passed over and have no say in
// the result.
void combined_classes(CMO *cmop, CLASS *R)
{
    unsigned char T = 0;
    CLASS *J = nullptr;
    bool first = true, all_no_writedown = true;
    for (int k = 0; k < R->class_ncombine; k++) {
        CLASS *K = R->class_vcombinep[k];
        if (K->class_notional_kind) continue;
        R->class_support_flags |= (uint16_t)(K->class_support_flags & CLSF_SUPPORT_BASIS_FORMULA);
        if (first) {
            T = K->class_ancestor_writedown_types;
            J = K->class_next_junior;
            first = false;
        } else {
            // Only writedown types shared by every counted class survive the AND: 3 and 1 give 1,
            // 2 and 1 give 0.
            T &= K->class_ancestor_writedown_types;
            // Keeps J as the first class junior to the whole combination. If A's next junior is B
            // and B's is C, combining A then B gives J = B, then steps past B to C. Listed as B
            // then A, J starts as C, A points to B instead, and J becomes null. Once null it stays
            // null, so the order of the list matters.
            if (J && K == J)
                J = J->class_next_junior;
            else if (!(J && K->class_next_junior == J))
                J = nullptr;
        }
        // One existing block that can be written down is enough to keep the root's own blocks
        // writable.
        for (int i = 0; i < K->class_nblocks; i++)
            if (K->class_vblkp[i] && !K->class_vblkp[i]->pb_no_writedown) all_no_writedown = false;
    }
    R->class_ancestor_writedown_types |= T;
    if (all_no_writedown) {
        for (int i = 0; i < R->class_nblocks; i++) {
            BLOCK *b = R->class_vblkp[i];
            if (!b || (b->pb_support_flags & 1)) continue;
            // The deal flags are raised only when a mark really changes: bit 2 for a block, bit 1
            // for a tranche.
            if (!b->pb_no_writedown) {
                b->pb_no_writedown = 1;
                cmop->cmo_no_writedown_flags |= 2;
            }
            if (b->pb_trp && !b->pb_trp->t_no_writedown) {
                b->pb_trp->t_no_writedown = 1;
                cmop->cmo_no_writedown_flags |= 1;
            }
        }
    }
    // Goes from the last subclass to the first, so that under a subordinate root each subclass
    // linked here becomes the junior of the next one above it. Under any other root they all share
    // the same J.
    for (int i = R->class_n_subclasses - 1; i >= 0; i--) {
        CLASS *S = R->class_vsubp[i];
        if (!S->class_next_junior && !(S->class_support_flags & (CLSF_SUPPORT_CLASSES | CLSF_PLAIN_SUPPORT_BALANCE))) {
            S->class_next_junior = J;
            if (is_subord_type(R)) J = S;
        }
        if (!S->class_prorata_anchor) S->class_prorata_anchor = R->class_prorata_anchor;
        S->class_ancestor_writedown_types |= R->class_ancestor_writedown_types;
    }
    // A root without subclasses takes the link itself, and a null J overwrites whatever it had.
    if (R->class_n_subclasses == 0) R->class_next_junior = J;
}

// For a one-to-one exchange, points the root's tranche at the combined class's tranche for credit
// support. A root without a tranche, or one flagged TRANCHE_FLAG_CHILD_CREDSUPP, is passed over
// quietly, but once the root qualifies, a combined class without a positively numbered tranche is
// a fatal error.
void single_block_exchange(CMO *cmop, CLASS *R)
{
    if (R->class_ncombine != 1 || R->class_n_subclasses > 1 || R->class_nblocks > 1 || R->class_pseudo_kind) return;
    CLASS *K = R->class_vcombinep[0];
    if (K->class_nblocks > 1) return;
    TRANCHE *T1 = R->class_nblocks == 1 && R->class_vblkp[0] ? R->class_vblkp[0]->pb_trp : nullptr;
    if (!T1 || (T1->t_flags & TRANCHE_FLAG_CHILD_CREDSUPP)) return;
    TRANCHE *T2 = K->class_nblocks == 1 && K->class_vblkp[0] ? K->class_vblkp[0]->pb_trp : nullptr;
    if (!T2 || T2->t_trancheno <= 0) {
        fatal(cmop, "Internal error: improper reference to tranche in credit support calculation");
        return;
    }
    T1->t_credsupp_ref_trno = T2->t_trancheno;
    // The copied bits are cleared first, so a bit that is off in the source also ends up off here;
    // the remaining flags keep their values.
    T1->t_flags = (uint16_t)((T1->t_flags & ~TRANCHE_FLAGS_CREDSUPP_COPIED) |
                             (T2->t_flags & TRANCHE_FLAGS_CREDSUPP_COPIED));
}

// Fills the relation matrix between siblings and between classes and their named support classes.
// It covers the deal's whole class list, not just the tree being built, so it runs over every
// class again for each tree.
void sibling_relations(CMO *cmop)
{
    std::vector<CLASS *> all;
    for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp) all.push_back(c);
    for (size_t pi = 0; pi < all.size(); pi++) {
        CLASS *P = all[pi];
        const int r = is_prorata(P) ? REL_PARI_PASSU : REL_SENIOR;
        CLASS *A = nullptr;
        for (int i = 0; i < P->class_n_subclasses; i++) {
            CLASS *S = P->class_vsubp[i];
            // Named support classes replace position in the tree: such a class gets no relation to
            // the siblings after it, though earlier siblings still relate themselves to it.
            if (has_support_classes(S)) {
                for (int v = 0; v < S->class_nsupport_class; v++)
                    set_class_support_matrix_relation(cmop, S, S->class_vsupport_classp[v], REL_SENIOR);
                continue;
            }
            // A is the latest subclass that is neither a strip nor purely notional. Until one has
            // been seen, a leading strip gets no relation to the siblings after it.
            if (!cm_class_is_strip(cmop, S) && !class_pure_notional(S)) A = S;
            if (!A) continue;
            for (int j = i + 1; j < P->class_n_subclasses; j++) {
                CLASS *U = P->class_vsubp[j];
                // A PO ranks beside the principal classes before it and above a strip. Under a
                // sequential parent with A1, an IO strip and a PO, A1 is senior to the strip and
                // pari passu with the PO, and the last branch swaps the arguments to make the PO
                // senior to the strip.
                if (!cm_class_is_po(cmop, U))
                    set_class_support_matrix_relation(cmop, S, U, r);
                else if (S == A || cm_class_is_po(cmop, S))
                    set_class_support_matrix_relation(cmop, S, U, REL_PARI_PASSU);
                else
                    set_class_support_matrix_relation(cmop, U, S, r);
            }
        }
        if (has_support_classes(P)) {
            for (int v = 0; v < P->class_nsupport_class; v++)
                set_class_support_matrix_relation(cmop, P, P->class_vsupport_classp[v], REL_SENIOR);
            // Classes resting on the same support rank equally unless a relation already exists in
            // either direction. Equal counts and the same first support class are taken as a
            // match; the rest of the list is not compared. Starting at pi + 1 visits each pair
            // once.
            for (size_t qi = pi + 1; qi < all.size(); qi++) {
                CLASS *Q = all[qi];
                if (Q->class_nsupport_class == P->class_nsupport_class &&
                    Q->class_vsupport_classp[0] == P->class_vsupport_classp[0] && !rel(cmop, P, Q) && !rel(cmop, Q, P))
                    set_class_support_matrix_relation(cmop, P, Q, REL_PARI_PASSU);
            }
        }
        if ((has_support_classes(P) || P->class_nsupport_cred > 0) && cm_class_belongs_prorata_by_group(cmop, P)) {
            if (P->class_parentp && P->class_parentp->class_writedown_type == WDT_PRORATA_BY_GROUP)
                graded(cmop, CM_ERRLEVEL_EXTENDED,
                       cmopars_fmt("class %s under PRORATA_BY_GROUP may not have explicit SUPPORT_CLASSES or SUPPORT_CREDITS",
                                   P->class_name));
            CLASS *pbg = P->class_writedown_type == WDT_PRORATA_BY_GROUP ? P : nullptr;
            if (!pbg)
                if (CLASS *child = cm_class_find_prorata_by_group_class(cmop, P)) pbg = child->class_parentp;
            if (pbg) pbg->class_support_flags |= CLSF_NO_BY_GROUP;
        }
    }
}

/* The tag of a subclass of a PRORATA_BY_GROUP class: counting, not promoted. */
bool tagged_subclass(CMO *cmop, CLASS *S)
{
    return class_has_counting_block(S) && !cm_xrs_class_promote_to_class(cmop, S, 0);
}

void check_orig_coll_bal(CMO *cmop, GROUP *G)
{
    if (!cm_check_exist_stdvar(cmop, kStdOrigCollBal, G->group_no))
        graded(cmop, CM_ERRLEVEL_MODERATE,
               cmopars_fmt("PRORATA_BY_GROUP must have STANDARDVAR_ORIG_COLL_BAL %12.2f defined for group %s",
                           cm_coll_orig_bal(cmop, G->group_no), group_entity_name(cmop, G->group_no).c_str()));
}

// Checks a PRORATA_BY_GROUP class and collects the groups its subclasses are tagged with. It
// relies on the walk having set P's support group and finished all the subclasses, since their
// tags are read here.
void prorata_by_group(CMO *cmop, CLASS *P)
{
    // Descends through nested PRORATA_BY_GROUP classes, flagging each one found and P itself. It
    // ends when the class found sits directly under x, meaning nothing deeper is nested.
    for (CLASS *x = P; x;) {
        CLASS *child = cm_class_find_prorata_by_group_class(cmop, x);
        if (!child || !child->class_parentp || child->class_parentp == x) break;
        child->class_parentp->class_support_flags |= CLSF_NO_BY_GROUP;
        P->class_support_flags |= CLSF_NO_BY_GROUP;
        x = child->class_parentp;
    }
    // The accepted values are CSB_DEAL or CSB_GROUP, alone or with CSB_COLLBAL (1, 2, 5, 6). Any
    // further bit fails: CSB_GROUP with CSB_CROSSED is 10.
    const int basis = cmop->cmo_credit_support_basis;
    if (basis != 1 && basis != 2 && basis != 5 && basis != 6)
        graded(cmop, CM_ERRLEVEL_MODERATE,
               cmopars_fmt("PRORATA_BY_GROUP must have CREDIT_SUPPORT_BASIS DEAL|GROUP_DEAL|COLL_AMB|GROUP_AMB (%d)", basis));
    GROUP *G = cm_groupp_or_die(cmop, P->class_support_groupno);
    if (!G) return;
    // The group's own method wins over the deal's. The outcome is stored on the group below, so
    // senior_support_group later finds it already set.
    int m = G->group_credit_method ? G->group_credit_method : cmop->cmo_credit_method;
    if (!G->group_credit_method && !cmop->cmo_credit_method) {
        m = -4;
        graded(cmop, CM_ERRLEVEL_MODERATE, "PRORATA_BY_GROUP without BASIS_TYPE_OC_Y/BASIS_TYPE_GROUP_LOSS");
    }
    if (m != -3 && m != -4) return;
    G->group_credit_method = (signed char)m;
    // The list belongs to the group, so another class with the same support group may have built
    // it. An existing list is never extended; at error levels above 9 the checks are repeated
    // against it without adding entries.
    if (!(G->group_credit_ocy_groups && errlevel(cmop) <= 9)) {
        check_orig_coll_bal(cmop, G);
        const bool made_here = !G->group_credit_ocy_groups;
        if (made_here) G->group_credit_ocy_groups = norvasys_strv_init(4, &cmop->cmo_sys);
        for (int i = 0; i < P->class_n_subclasses; i++) {
            CLASS *S = P->class_vsubp[i];
            if (!tagged_subclass(cmop, S)) continue;
            const int tag = S->class_support_senior_groupno;
            if (tag == 0 || tag == G->group_no) {
                graded(cmop, CM_ERRLEVEL_MODERATE,
                       cmopars_fmt("PRORATA_BY_GROUP subclass %s is incorrectly tagged with group %d", S->class_name, tag));
                continue;
            }
            GROUP *tg = cm_groupp_or_die(cmop, tag);
            if (!tg) continue;
            if (made_here) norvasys_strv_add(G->group_credit_ocy_groups, tg, &cmop->cmo_sys);
            check_orig_coll_bal(cmop, tg);
        }
    }
    STRV *list = G->group_credit_ocy_groups;
    if (!list || list->strv_n < 1 || errlevel(cmop) < CM_ERRLEVEL_MODERATE) return;
    // Tries ordered pairs because the association map is read from X's side, so an overlap
    // recorded in both maps is reported twice. Two subclasses with the same tag put one group in
    // the list twice, which the X == Y test skips.
    for (int a = 0; a < list->strv_n; a++) {
        for (int b = 0; b < list->strv_n; b++) {
            GROUP *X = (GROUP *)list->strv_v[a], *Y = (GROUP *)list->strv_v[b];
            if (a == b || X == Y || !X->group_assoc_map || !(X->group_assoc_map[Y->group_no] & 6)) continue;
            CLASS *S1 = nullptr, *S2 = nullptr;
            for (int i = 0; i < P->class_n_subclasses; i++) {
                CLASS *S = P->class_vsubp[i];
                if (!tagged_subclass(cmop, S)) continue;
                if (!S1 && S->class_support_senior_groupno == X->group_no) S1 = S;
                else if (!S2 && S != S1 && S->class_support_senior_groupno == Y->group_no) S2 = S;
            }
            // The subclasses may not be found when the list was built for another class, and then
            // the message can name only the groups.
            if (S1 && S2)
                graded(cmop, CM_ERRLEVEL_MODERATE,
                       cmopars_fmt("PRORATA_BY_GROUP (class %s) has overlapping group tags for subclass %s (group %d) and "
                                   "subclass %s (group %d)",
                                   P->class_name, S1->class_name, X->group_no, S2->class_name, Y->group_no));
            else
                graded(cmop, CM_ERRLEVEL_MODERATE,
                       cmopars_fmt("PRORATA_BY_GROUP has overlapping group tags for (group %d) and (group %d)", X->group_no,
                                   Y->group_no));
        }
    }
}

// Sets the group in which P counts as senior and marks that group's role. Without CSB_CROSSED,
// subordinate classes and groups with no credit method are left alone; with it, every class gets a
// group from cm_get_support_groupno.
void senior_support_group(CMO *cmop, CLASS *P)
{
    if (!(cmop->cmo_credit_support_basis & CSB_CROSSED)) {
        if (P->class_is_subord) return;
        GROUP *G = cm_groupp_or_die(cmop, P->class_support_groupno);
        if (!G) return;
        if (!G->group_credit_method) G->group_credit_method = cmop->cmo_credit_method;
        if (!G->group_credit_method) return;
        P->class_support_senior_groupno = P->class_groupno;
        CLASS *Nj = P->class_next_junior;
        // P draws support from outside its own group, so a next junior that lives in its own
        // support group is subordinate. With P in group 1 supported by group 3, and Nj having 3
        // for both numbers, Nj and its direct subclasses are marked.
        if (Nj && P->class_support_groupno != P->class_support_senior_groupno) {
            const BLOCK *pb = first_block(P), *nb = first_block(Nj);
            if (pb && nb && pb->pb_xrs_type == 0 && nb->pb_xrs_type == 0 &&
                Nj->class_support_groupno == Nj->class_support_senior_groupno && !Nj->class_notional_kind) {
                Nj->class_is_subord = 1;
                for (int i = 0; i < Nj->class_n_subclasses; i++) Nj->class_vsubp[i]->class_is_subord = 1;
            }
        }
    } else {
        P->class_support_senior_groupno = (int16_t)cm_get_support_groupno(cmop, P->class_groupno);
    }
    if (P->class_support_senior_groupno)
        if (GROUP *gp = cm_groupp_or_die(cmop, P->class_support_senior_groupno)) gp->group_support_role = 2;
}

} // namespace

// The group number must match exactly: a variable defined for group 0 does not count for group 3.
int cm_check_exist_stdvar(CMO *cmop, int std_type, int groupno)
{
    for (DEFINEVAR *dv = cmop->cmo_first_stdvarp; dv; dv = dv->dv_next_stdvar)
        if (dv->dv_stdvar_type == std_type && dv->dv_groupno == groupno) return 1;
    return 0;
}

// The order matters: the root's mark and anchor are settled before the walk hands them down, the
// combined classes then fill the gaps it left, and the sibling pass comes last because it tests
// which relations are still empty.
void cm_build_tree_credit_model(CMO *cmop, CLASS *R)
{
    if (!R) return;
    exchange_root(cmop, R);
    cm_build_subtree_credit_model(cmop, R);
    if (R->class_ncombine > 0 && R->class_vcombinep) combined_classes(cmop, R);
    single_block_exchange(cmop, R);
    sibling_relations(cmop);
}

// Handles P, then its subclasses from last to first, recursing into each. Values inherited from P
// are set on a subclass before the recursion, while support groups and group checks follow after
// it, because they read results from below.
void cm_build_subtree_credit_model(CMO *cmop, CLASS *P)
{
    if (P == cmop->cmo_root_classp && is_rootlist(P)) {
        for (int i = 0; i < P->class_n_subclasses; i++) cm_build_subtree_credit_model(cmop, P->class_vsubp[i]);
        return;
    }
    int depth = 0;
    // The depth limit ends the climb even if the parent links form a loop.
    for (CLASS *a = P->class_parentp; a && a != cmop->cmo_root_classp && depth <= cmop->cmo_nclasses;
         a = a->class_parentp, depth++)
        rel(cmop, P, a) = rel(cmop, a, P) = REL_PARI_PASSU;
    rel(cmop, P, P) = REL_PARI_PASSU;
    if (is_prorata(P) && !P->class_prorata_anchor) P->class_prorata_anchor = P;
    if (P->class_nsupport_class > 0) {
        // The last support class becomes the next junior, unless it has no next junior itself;
        // then the first is used. With M and B listed and nothing below B, P gets M.
        CLASS *L = P->class_vsupport_classp[P->class_nsupport_class - 1];
        if (!L->class_next_junior) L = P->class_vsupport_classp[0];
        P->class_next_junior = L;
        P->class_support_flags |= (uint16_t)(L->class_support_flags & CLSF_SUPPORT_BALANCE);
        L->class_support_flags |= CLSF_IS_NEXT_JUNIOR;
    }
    if (!P->class_parentp) P->class_tree_top = P;
    CLASS *N = nullptr;
    // Working upward from the most junior subclass means N is already known for each one above.
    // Under a sequential P with A, B and M, M takes P's next junior, B takes M and A takes B.
    // Under a pro rata P, N stays null and all three take P's next junior.
    for (int i = P->class_n_subclasses - 1; i >= 0; i--) {
        CLASS *S = P->class_vsubp[i];
        S->class_ancestor_writedown_types |= (unsigned char)(P->class_writedown_type | P->class_ancestor_writedown_types);
        /* No class is related to ROOT by the walk. */
        if (P != cmop->cmo_root_classp) rel(cmop, P, S) = rel(cmop, S, P) = REL_PARI_PASSU;
        if (P->class_is_support_class) S->class_is_support_class = 1;
        S->class_tree_top = P->class_tree_top;
        if ((S->class_support_flags & CLSF_PLAIN_SUPPORT_BALANCE) && (P->class_support_flags & CLSF_SUPPORT_BALANCE))
            S->class_prorata_anchor = S;
        else if (P->class_support_flags & CLSF_PLAIN_SUPPORT_BALANCE)
            S->class_prorata_anchor = is_prorata(P) ? P : S;
        else
            S->class_prorata_anchor = P->class_prorata_anchor;
        if (!(S->class_support_flags & CLSF_NO_CREDSUPP)) {
            // In a sequential parent only the last subclass rests directly on the parent's
            // support; those above it rest on their siblings. Pro rata subclasses all rest on it.
            if (is_prorata(P) || i == P->class_n_subclasses - 1)
                S->class_support_flags |= (uint16_t)(P->class_support_flags & (CLSF_SUPPORT_CLASSES | CLSF_SUPPORT_BALANCE));
            S->class_support_flags |= (uint16_t)(P->class_support_flags & (CLSF_SUPPORT_BASIS_FORMULA | CLSF_SUPPORT_BASIS_GROUP));
            if (!(S->class_support_flags & CLSF_PLAIN_SUPPORT_BALANCE) && S->class_nsupport_cred == 0 &&
                (S->class_nsupport_class == 0 || S->class_ncombine > 0)) {
                if (N) {
                    if (!S->class_next_junior) {
                        S->class_next_junior = N;
                        N->class_support_flags |= CLSF_IS_NEXT_JUNIOR;
                    }
                    if (N->class_support_flags & CLSF_NO_CREDSUPP) S->class_next_junior = nullptr;
                    S->class_support_flags |= (uint16_t)(N->class_support_flags & CLSF_SUPPORT_BALANCE);
                } else {
                    if (!S->class_next_junior) S->class_next_junior = P->class_next_junior;
                    if (S->class_next_junior) S->class_next_junior->class_support_flags |= CLSF_IS_NEXT_JUNIOR;
                    // The lowest subclass and its parent share the support-balance bits in both
                    // directions, so a flag found at the bottom of the tree climbs to P.
                    const uint16_t both = (S->class_support_flags | P->class_support_flags) & CLSF_SUPPORT_BALANCE;
                    S->class_support_flags |= both;
                    P->class_support_flags |= both;
                }
            }
        }
        // Strips and classes without credit support never become N, so the class above links past
        // them to the next real junior.
        if (!is_prorata(P) && !cm_class_is_strip(cmop, S) && !(S->class_support_flags & CLSF_NO_CREDSUPP)) N = S;
        cm_build_subtree_credit_model(cmop, S);
        P->class_support_flags |= (uint16_t)(S->class_support_flags & CLSF_NO_BY_GROUP);
    }
    // A negative result is stored as group 0. Both calls below read this number, so it must be set
    // first.
    const int g = cm_get_source_groupno(cmop, P, 4, 0);
    P->class_support_groupno = (int16_t)(g < 0 ? 0 : g);
    if (P->class_writedown_type == WDT_PRORATA_BY_GROUP) prorata_by_group(cmop, P);
    senior_support_group(cmop, P);
}
