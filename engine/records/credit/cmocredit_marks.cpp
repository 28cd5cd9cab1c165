/*
** Credit-enhancement marks of the credit model: one byte per credit on each
** group, block and class a credit protects.
*/
#include <cstring>

#include "engine/records/credit/cmocredit_int.h"
#include "sys/commutil_mem.h"

using namespace cmocredit;

namespace {

// Records which credits protect which groups, blocks and classes, as a byte at the credit's number
// in a vector on each of them. The main pass goes through the deal's credits and marks either the
// blocks listed for the covered losses or the items the credit is written on. Marks run down to
// members, subset groups and subclasses, and a second walk lifts them to parent groups whose
// members are all marked. The vectors are sized by the number of credits when first needed, so
// that number must be final before marking starts.
const CRED_COVERS *covers_of(const CREDIT_ENHANCEMENT *cp) { return (const CRED_COVERS *)cp->cred_covers_list; }

void mark_on_items(CMO *cmop, const CREDIT_ENHANCEMENT *cp)
{
    bool group_item = false;
    for (int i = 0; i < cp->cred_on_n_items; i++) {
        const int kind = cp->cred_on_v_item_types[i];
        cm_mark_entity_credit_enhanced(cmop, cp->cred_no, kind, cp->cred_on_v_items[i]);
        group_item = group_item || kind == 1;
    }
    if (!group_item) return;
    // Runs after all items are marked, since a parent is judged by the marks of its members.
    // Starting at groups without parents lets the recursion reach the nested ones.
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cm_groupp(cmop, g);
        if (gp && gp->group_n_parents == 0 && !gp->group_subset_exprp) cm_set_group_subgroup_enhanced(cmop, gp, cp->cred_no);
    }
}

void mark_blocks(CMO *cmop, int credno, int n, const int32_t *blocks)
{
    for (int i = 0; i < n; i++) cm_mark_entity_credit_enhanced(cmop, credno, 2, blocks[i]);
}

// Block lists narrow the marking, but the first covered loss without one falls back to all the
// items and ends the search. With blocks 4 and 7 listed for loss 0 and no list for a covered loss
// 1, blocks 4 and 7 are marked, then the items, and losses 2 and 3 are not looked at.
void mark_credit(CMO *cmop, const CREDIT_ENHANCEMENT *cp)
{
    const CRED_COVERS *cv = covers_of(cp);
    if (!cv) return; /* covers no loss and no maturity balance: nothing is marked */
    for (int k = 0; k < 4; k++) {
        if (!cv->cc_loss[k]) continue;
        if (!cv->cc_loss_blocks[k]) {
            mark_on_items(cmop, cp);
            return;
        }
        mark_blocks(cmop, cp->cred_no, cv->cc_n_loss_blocks[k], cv->cc_loss_blocks[k]);
    }
    // Reached only when each covered loss had its own block list, or no loss is covered.
    if (!(cv->cc_flags & 1)) return;
    if (cv->cc_maturity_blocks) {
        mark_blocks(cmop, cp->cred_no, cv->cc_n_maturity_blocks, cv->cc_maturity_blocks);
        return;
    }
    mark_on_items(cmop, cp);
}

} // namespace

unsigned char *cm_enhanced_by_vect(CMO *cmop, unsigned char **vectpp)
{
    if (!*vectpp)
        *vectpp = (unsigned char *)norvasys_sizemalloc_exact((int64_t)cmop->cmo_ncredits + 1, &cmop->cmo_sys, nullptr);
    return *vectpp;
}

// Delinquency is the loss at index 0. An unknown number, an empty slot or a credit without covers
// gives 0.
int cm_credit_covers_delinq(CMO *cmop, int credno)
{
    if (credno < 0 || credno >= cmop->cmo_ncredits || !cmop->cmo_vcredp[credno]) return 0;
    const CRED_COVERS *cv = covers_of(cmop->cmo_vcredp[credno]);
    return cv && cv->cc_loss[0] ? 1 : 0;
}

// The byte written equals the kind: 1 for a group, 2 for a block, 3 for a class. c is used as an
// index unchecked, so it must be a valid credit number.
void cm_mark_entity_credit_enhanced(CMO *cmop, int c, int kind, int n)
{
    if (kind == 1) {
        GROUP *gp = cm_groupp_or_die(cmop, n);
        if (!gp) return;
        unsigned char *v = cm_enhanced_by_vect(cmop, &gp->group_enhanced_by);
        // The mark is set before going down and tested here, so groups that refer to each other
        // end the recursion and a shared subgroup is walked once.
        if (v[c]) return;
        v[c] = 1;
        for (int i = 0; i < gp->group_nmembers; i++) cm_mark_entity_credit_enhanced(cmop, c, 1, gp->group_members[i]);
        for (int i = 0; i < gp->group_n_subset_groups; i++)
            cm_mark_entity_credit_enhanced(cmop, c, 1, gp->group_subset_groupnos[i]);
    } else if (kind == 2) {
        BLOCK *b = n >= 1 && n <= cmop->cmo_nblocks ? cmo_blockno_p(cmop, n) : nullptr;
        if (!b) {
            cm_block_errdieno(cmop, n);
            return;
        }
        cm_enhanced_by_vect(cmop, &b->pb_enhanced_by)[c] = 2;
    } else if (kind == 3) {
        CLASS *x = n >= 1 && n <= cmop->cmo_nclasses ? cmo_classno_p(cmop, n) : nullptr;
        if (!x) {
            cm_class_errdieno(cmop, n);
            return;
        }
        cm_enhanced_by_vect(cmop, &x->class_enhanced_by)[c] = 3;
        for (int i = 0; i < x->class_n_subclasses; i++) cm_mark_entity_credit_enhanced(cmop, c, 3, x->class_vsubp[i]->class_no);
    }
}

// Answers whether the group counts as protected by credit c, marking it on the way. If member 2 is
// marked but member 3 is unmarked and has no members, the answer is 0 and the parent stays
// unmarked.
int cm_set_group_subgroup_enhanced(CMO *cmop, GROUP *G, int c)
{
    if (G->group_enhanced_by && G->group_enhanced_by[c] == 1) return 1;
    if (G->group_nmembers < 1) return 0;
    if (!G->group_subset_exprp) {
        for (int i = 0; i < G->group_nmembers; i++) {
            GROUP *s = cm_groupp_or_die(cmop, G->group_members[i]);
            /* A subgroup that is the group itself again would not end the test. */
            if (!s || s == G || !cm_set_group_subgroup_enhanced(cmop, s, c)) return 0;
        }
    }
    cm_enhanced_by_vect(cmop, &G->group_enhanced_by)[c] = 1;
    for (int i = 0; i < G->group_n_subset_groups; i++) cm_mark_entity_credit_enhanced(cmop, c, 1, G->group_subset_groupnos[i]);
    CLASS *root = cmop->cmo_root_classp;
    // The root group has its byte by now, yet the answer is 0 under a root list class.
    if (root && is_rootlist(root) && G == cmop->cmo_root_groupp) return 0;
    return 1;
}

// Marking a class already covers its subclasses; the recursion is needed for the support credits
// the subclasses have themselves.
void cm_propagate_support_credits(CMO *cmop, CLASS *X)
{
    for (int i = 0; i < X->class_nsupport_cred; i++)
        if (X->class_vsupport_credp[i]) cm_mark_entity_credit_enhanced(cmop, X->class_vsupport_credp[i]->cred_no, 3, X->class_no);
    for (int i = 0; i < X->class_n_subclasses; i++) cm_propagate_support_credits(cmop, X->class_vsubp[i]);
}

void cm_mark_credit_enhancements(CMO *cmop)
{
    for (int k = 0; k < cmop->cmo_ncredits; k++) {
        const CREDIT_ENHANCEMENT *cp = cmop->cmo_vcredp[k];
        // The first empty slot ends the pass, so credits must fill the slots from 0 without a gap
        // to be marked.
        if (!cp) break;
        mark_credit(cmop, cp);
    }
}
