/*
** The class tree once the deal is read: top classes, the nested numbering
** of every tree, loss positions, the collateral group of every class, the
** checks of the tree's shape, and combined-class balances.
*/
#include "engine/records/classes/cmoclasstree.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/records/groups/cmomember.h"
#include "engine/records/cmodisplay_name.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

const char *cname(const CLASS *c) { return cm_longname(c->class_name); }

bool is_pseudo(const CLASS *c) { return c->class_pseudo_kind != 0; }

// Stops after limit steps even if parents remain, so a cycle among the parent links cannot hang
// the walk; callers pass a bound above the class count.
CLASS *top_of(CLASS *c, int limit)
{
    for (int i = 0; c->class_parentp && i < limit; i++) c = c->class_parentp;
    return c;
}

bool in_vtop(CMO *cmop, const CLASS *c)
{
    for (int i = 0; i < cmop->cmo_n_top_classes; i++)
        if (cmop->cmo_vtop_classes[i] == c) return true;
    return false;
}

bool rootlist_deal(CMO *cmop)
{
    // With distribution 4 each direct subclass of the root stands for a group of its own, which
    // changes how groups are attached and forbids a leaf there.
    return cmop->cmo_root_classp && cmop->cmo_root_classp->class_distrib_class == 4;
}

// Keeps first-seen order without duplicates, so a vector of size 1 means that everything collected
// lies in one group, and that group is element 0.
void collect_once(std::vector<int16_t> &v, int g)
{
    for (int16_t x : v)
        if (x == g) return;
    v.push_back((int16_t)g);
}

int attach(CMO *cmop, CLASS *n, int parent_group, int depth);

int attach_class(CMO *cmop, CLASS *n, int parent_group, int depth)
{
    // A proper tree cannot be deeper than the number of classes, so exceeding the bound means the
    // subclass links loop. The check runs before each descent, which keeps the mutual recursion
    // with attach finite.
    if (depth > cmop->cmo_nclasses + 1) fatal(cmop, cmopars_fmt("Could not attach group to class tree node %s", cname(n)));
    return attach(cmop, n, parent_group, depth);
}

/* Which ancestor of n hangs right under the root (n itself at the top). */
CLASS *below_root(CMO *cmop, CLASS *n)
{
    CLASS *c = n;
    for (int i = 0; c->class_parentp && c->class_parentp != cmop->cmo_root_classp && i <= cmop->cmo_nclasses; i++)
        c = c->class_parentp;
    return c;
}

/* The list of distinct groups grows with the class: a class whose subtree
** spans many groups still gets the group that holds them all. */
int attach(CMO *cmop, CLASS *n, int parent_group, int depth)
{
    // Works bottom-up: the subclasses are attached first and their groups decide this class's
    // group. With subclasses in groups 1 and 1 the class gets group 1; with 1 and 2 it gets the
    // smallest supergroup of both and class_single_group becomes 0.
    n->class_single_group = 1;
    std::vector<int16_t> groups;
    if (n->class_n_subclasses > 0 && n->class_vsubp) {
        unsigned char single = 1;
        for (int i = 0; i < n->class_n_subclasses; i++) {
            CLASS *s = n->class_vsubp[i];
            // class_groupno still holds the value from before this visit, since it is stored after
            // the loop. In a full pass it is -1 below the preset classes, so the preset group of
            // the tree travels down unchanged as parent_group.
            const int g = attach_class(cmop, s, n->class_groupno >= 0 ? n->class_groupno : parent_group, depth + 1);
            single &= s->class_single_group;
            // Notional subclasses do not widen the group when there are siblings, but a lone
            // subclass counts even if notional. The single-group flag above is still taken from
            // every subclass.
            if ((!s->class_notional_kind || n->class_n_subclasses < 2) && g >= 0) collect_once(groups, g);
        }
        n->class_single_group = single;
    } else {
        for (int i = 0; i < n->class_nblocks; i++) {
            BLOCK *b = n->class_vblkp[i];
            // A notional block beside other blocks has no say in the group; a sole block always
            // counts. A negative block group is read as group 0.
            if (b->pb_notional_kind && n->class_nblocks >= 2) continue;
            collect_once(groups, b->pb_groupno < 0 ? 0 : b->pb_groupno);
        }
        // All blocks were notional and skipped, so they are collected after all; otherwise such a
        // leaf would end up without a group.
        if (groups.empty())
            for (int i = 0; i < n->class_nblocks; i++)
                collect_once(groups, n->class_vblkp[i]->pb_groupno < 0 ? 0 : n->class_vblkp[i]->pb_groupno);
    }
    // Nothing was collected. With no blocks either, -1 is returned and class_groupno is left as it
    // was, and the caller's g >= 0 test keeps the -1 out of the parent's list.
    if (groups.empty()) return n->class_nblocks > 0 ? (n->class_vblkp[0]->pb_groupno < 0 ? 0 : n->class_vblkp[0]->pb_groupno) : -1;
    int g = groups[0];
    if (groups.size() > 1) {
        n->class_single_group = 0;
        g = cm_find_smallest_supergroup(cmop, groups.data(), (int)groups.size(), n->class_parentp ? parent_group : 0);
    }
    // Under a ROOTLIST root a class may not leave the group of its branch: if g is not inside the
    // group of the ancestor right below the root, that ancestor's group is taken instead. The
    // branch groups must therefore be set before the descent.
    if (rootlist_deal(cmop) && n != cmop->cmo_root_classp) {
        CLASS *a = below_root(cmop, n);
        // False for a top class outside the root's tree, which is its own topmost ancestor and has
        // no branch group to respect.
        if (a != n || n->class_parentp == cmop->cmo_root_classp) {
            const int ag = a->class_groupno;
            if (ag >= 0 && !cm_group_is_in_groupX(cmop, g, ag, 0)) g = ag;
        }
    }
    n->class_groupno = (int16_t)g;
    if (g < 0) fatal(cmop, cmopars_fmt("Could not attach group to class tree node %s", cname(n)));
    return g;
}

int loss_position(CMO *cmop, CLASS *n, int &loss, int &pos, int depth)
{
    // Unlike the group pass, a tree that is too deep ends the walk quietly here.
    if (depth > cmop->cmo_nclasses + 1) return 0;
    if (n->class_n_subclasses > 0 && n->class_vsubp) {
        int r = 0;
        // Subclasses are visited last to first, because later ones are more junior and the
        // counters rise from the most junior leaf.
        for (int i = n->class_n_subclasses - 1; i >= 0; i--) r = loss_position(cmop, n->class_vsubp[i], loss, pos, depth + 1);
        return r;
    }
    if (n->class_n_subclasses > 0) return 0;
    bool any = false;
    for (int i = 0; i < n->class_nblocks; i++) {
        BLOCK *b = n->class_vblkp[i];
        b->pb_tree_position = pos;
        // Leaves out a block that had an original balance and is now paid down; a block that never
        // had a balance still takes part. For leaves A, B, C with C paid from 100 to 0, the tree
        // positions are C 1, B 2, A 3, while the loss positions are B 1 and A 2.
        if (b->pb_balance >= 0.0005 || (b->pb_balance < 0.0005 && b->pb_origbal < 0.0005)) {
            b->pb_loss_position = loss;
            any = true;
        }
    }
    // All blocks of a leaf share one loss position, so the counter moves once per leaf and not at
    // all for a leaf without a qualifying block. The tree position moves for every leaf.
    if (any) loss++;
    pos++;
    return any ? 1 : 0;
}

/* A class's current balance: its non-notional blocks' balances. */
double class_curbal(const CLASS *c)
{
    // Sums just the class's own block vector; subclasses are not walked.
    double s = 0.0;
    for (int i = 0; i < c->class_nblocks; i++)
        if (!c->class_vblkp[i]->pb_notional_kind) s += c->class_vblkp[i]->pb_balance;
    return s;
}

enum { INTSHORT_BASE_EXPLICIT = 3 };

void payclass_tree(CMO *cmop, CLASS *n, int in_root_tree, int depth)
{
    if (depth > cmop->cmo_nclasses + 1) return;
    n->class_in_root_tree = (uint8_t)(in_root_tree != 0);
    // Set for classes in the root's tree and not cleared for others, so an earlier setting
    // survives there.
    if (in_root_tree) n->class_is_support_class = 1;
    CLASS *root = cmop->cmo_root_classp;
    if (n->class_n_subclasses > 0 && n->class_vsubp) {
        bool dummy_seen = false;
        for (int i = 0; i < n->class_n_subclasses; i++) {
            CLASS *s = n->class_vsubp[i];
            // The DUMMY mark is inherited before the recursion, so it reaches every level below a
            // dummy class.
            if (n->class_markbits & CLASS_MARK_DUMMY) s->class_markbits |= CLASS_MARK_DUMMY;
            if (s->class_markbits & CLASS_MARK_DUMMY) dummy_seen = true;
            else if (dummy_seen) fatal(cmop, "All subclasses must be dummy, if one is");
            // The explicit base and the subclass expressions must agree both ways: with base 3
            // each subclass needs its expression, with any other base none may have one.
            if (n->class_ns_intshort_base == INTSHORT_BASE_EXPLICIT) {
                if (!s->class_intshort_base_expr)
                    fatal(cmop, cmopars_fmt("Class need PRORATA_INTSHORT_BASE_EXP %s", cname(s)));
            } else if (s->class_intshort_base_expr) {
                fatal(cmop, cmopars_fmt("Class can't have PRORATA_INTSHORT_BASE_EXP %s", cname(s)));
            }
            payclass_tree(cmop, s, in_root_tree, depth + 1);
        }
    } else if (n == root || (n->class_parentp && n->class_parentp == root && root->class_distrib_class == 4)) {
        fatal(cmop, cmopars_fmt("Class can't be ROOT and GROUND at the same time %s", cname(n)));
    }
}

/* A real block of the deal; one without a class must have no balance and no
** credit funding its PRINCIPAL (funding code: FUNDING_FROM amount kind + 1). */
bool real_block(const BLOCK *b) { return b->pb_trp && b->pb_trp->t_kind == 0 && !b->pb_is_collat_pseudo; }

} // namespace

void cm_validate_parser_did_senior_classno(CMO *cmop)
{
    // Zero or less means no class number was bound, so there is nothing to verify.
    if (cmop->cmo_tbal_senior_classno <= 0) return;
    const CLASS *senior = nullptr;
    for (CLASS *c = cmop->cmo_first_classp; c && !senior; c = c->class_nextp)
        if (strcmp(cname(c), "SENIOR") == 0) senior = c;
    // The number bound while reading has to be that of the first class named SENIOR; a different
    // number would make the function refer to another class.
    if (senior && senior->class_no == cmop->cmo_tbal_senior_classno) return;
    fatal(cmop, cmopars_fmt("The function TBAL(\"SENIOR\") lies before  ! CROSSOVER %s",
                            senior ? "SENIOR class is not class#1" : "but no SENIOR class is in deal"));
}

// Depth-first: the trees that n combines are appended before n itself, which gives the order the
// period walk relies on. class_visiting marks the classes on the current path, so meeting a marked
// one is a cycle. If A combines B and B combines A, the walk goes A, B and then finds A marked.
void cm_addto_vtop_classes(CMO *cmop, CLASS *n)
{
    if (in_vtop(cmop, n)) return;
    n->class_visiting = 1;
    for (int i = 0; i < n->class_ncombine; i++) {
        CLASS *k = n->class_vcombinep[i];
        if (!k) continue;
        // A combining class may sit deep in a tree; the whole tree is listed through its top.
        CLASS *a = top_of(k, cmop->cmo_nclasses + 1);
        if (a->class_visiting) {
            n->class_visiting = 0;
            fatal(cmop, cmopars_fmt("Class %s has recursive COMBINE class relation", cname(a)));
            return;
        }
        cm_addto_vtop_classes(cmop, a);
    }
    n->class_visiting = 0;
    if (in_vtop(cmop, n)) return;
    // The append has no bound check of its own; the in_vtop tests keep each class to one slot.
    cmop->cmo_vtop_classes[cmop->cmo_n_top_classes++] = n;
}

void cm_make_vtop_classes(CMO *cmop)
{
    // Releases the former vector first, so the function can be called again to rebuild it.
    cm_free_vtop_classes(cmop);
    const int cap = cmop->cmo_nclasses + 2;
    cmop->cmo_vtop_classes =
        (CLASS **)norvasys_sizemalloc_exact((int64_t)cap * (int64_t)sizeof(CLASS *), &cmop->cmo_sys, nullptr);
    cmop->cmo_n_top_classes = 0;
    for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp) c->class_visiting = 0;
    cm_run_trapped(cmop, [&] {
        for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp)
            if (!is_pseudo(c) && !c->class_parentp && cmop->cmo_n_top_classes < cap) cm_addto_vtop_classes(cmop, c);
    }, [&] {
        // A cycle error can be raised deep in the recursion while outer callers still have their
        // marks set, so the marks are cleared over the whole list.
        for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp) c->class_visiting = 0;
    });
    /* The trees the period walks are the top classes: the root's tree, then
    ** each combined class outside it (combined classes follow the trees they
    ** combine). */
    cmop->cmo_class_tree_roots = cmop->cmo_vtop_classes;
    cmop->cmo_n_class_tree_roots = cmop->cmo_n_top_classes;
}

void cm_free_classes(CMO *cmop, CLASS **headp)
{
    if (!headp) return;
    // The head moves on before the node is released, so it never points at freed memory and ends
    // up null.
    while (CLASS *cp = *headp) {
        *headp = cp->class_nextp;
        cmo_free_embed_longname(cmop, cp->class_name);
        if (cp->class_pv_calc_when) free_expr_unlink(cp->class_pv_calc_when);
        // Cleared once released, so the field release below does not meet a stale pointer.
        cp->class_pv_calc_when = nullptr;
        cm_free_class_fields(cmop, cp);
        norvasys_free(cp, sizeof(CLASS), &cmop->cmo_sys, nullptr);
    }
}

void cm_free_vtop_classes(CMO *cmop)
{
    if (cmop->cmo_vtop_classes) norvasys_free(cmop->cmo_vtop_classes, 0, &cmop->cmo_sys, nullptr);
    cmop->cmo_vtop_classes = nullptr;
    cmop->cmo_n_top_classes = 0;
    // These roots are the same memory as the vector just freed, so they are cleared and not freed
    // a second time.
    cmop->cmo_class_tree_roots = nullptr;
    cmop->cmo_n_class_tree_roots = 0;
}

// Gives each class an interval that encloses those of its descendants. A root with two leaves,
// started at 0, gets 0 to 5, its leaves 1 to 2 and 3 to 4, and 6 is returned. depthp is read but
// not written, so the caller's counter stays unchanged.
int number_class_subtree(CLASS *n, int first, int *depthp)
{
    int depth = depthp ? *depthp : 0;
    n->class_tree_first = first;
    n->class_tree_depth = depth;
    int next = first + 1;
    // At the depth limit a class is numbered like a leaf and its subclasses are not visited.
    if (n->class_n_subclasses > 0 && n->class_vsubp && depth < 32767) {
        depth++;
        for (int i = 0; i < n->class_n_subclasses; i++) next = number_class_subtree(n->class_vsubp[i], next, &depth);
        depth--;
        n->class_tree_last = next;
    } else {
        n->class_tree_last = first + 1;
    }
    return n->class_tree_last + 1;
}

int cm_calc_loss_position(CMO *cmop, CLASS *n, int *lossp, int *posp)
{
    // Both counters are read and advanced through the pointers, so neither may be null, and a
    // caller can carry them on to another subtree.
    return loss_position(cmop, n, *lossp, *posp, 0);
}

int cm_attach_groups_to_classes(CMO *cmop, CLASS *n)
{
    // One subtree is redone against its parent's present group. Nothing is reset here, so group
    // numbers already in the subtree are handed down as parent groups.
    if (n) return attach_class(cmop, n, n->class_parentp ? n->class_parentp->class_groupno : 0, 0);
    // Clears old numbers before the pass, since a leftover one would be handed down in place of
    // the tree's own group.
    for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp) c->class_groupno = -1;
    if (!cmop->cmo_vtop_classes) cm_make_vtop_classes(cmop);
    for (int t = 0; t < cmop->cmo_n_top_classes; t++) {
        CLASS *top = cmop->cmo_vtop_classes[t];
        top->class_groupno = 0;
        if (top == cmop->cmo_root_classp && rootlist_deal(cmop)) {
            // The ROOTLIST root is not attached itself: it stays at group 0 and counts as spanning
            // several groups. Each branch receives its group first, numbered from 1, because
            // attach uses it as the limit for everything below.
            top->class_single_group = 0;
            for (int i = 0; i < top->class_n_subclasses && top->class_vsubp; i++) {
                CLASS *s = top->class_vsubp[i];
                s->class_groupno = (int16_t)cm_rootlist_groupno(cmop, i + 1);
                attach_class(cmop, s, s->class_groupno, 1);
            }
            continue;
        }
        attach_class(cmop, top, 0, 0);
    }
    // Pseudo classes are not seeded into the top vector, so they are attached on their own with
    // parent group 0.
    for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp)
        if (is_pseudo(c)) attach_class(cmop, c, 0, 0);
    return 0;
}

void cm_validate_class_tree(CMO *cmop)
{
    /* 1. */
    CLASS *root = cmop->cmo_root_classp;
    if (!root) return;
    if (!cmop->cmo_vclasses) make_vclasses(cmop, 0);
    /* 2. */
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next)
        if (real_block(b) && !b->pb_classp && (b->pb_origbal >= 0.0005 || b->pb_funding_code == 1))
            fatal(cmop, cmopars_fmt("Block not attached to a node in class tree: %s", dbgname_from_blkp(cmop, b)));
    cm_class_tree_block_checks(cmop);
    /* 3. */
    for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp) {
        if (is_pseudo(c)) continue;
        // Three shapes are legal: a class with a parent and no combine list, the root without a
        // combine list, and a parentless class that combines others.
        if (c->class_parentp) {
            if (c->class_ncombine > 0)
                fatal(cmop, cmopars_fmt("Class %s has COMBINE_CLASSES, but also has a parent class %s", cname(c),
                                        cname(c->class_parentp)));
        } else if (c == root) {
            if (c->class_ncombine > 0)
                fatal(cmop, cmopars_fmt("Class %s has COMBINE_CLASSES, but also is the ROOT class", cname(c)));
        } else if (c->class_ncombine == 0) {
            fatal(cmop, cmopars_fmt("Class %s is left out of the class tree", cname(c)));
        }
        cm_class_tree_class_checks(cmop, c);
    }
    /* 4. */
    if (!cmop->cmo_vtop_classes) cm_make_vtop_classes(cmop);
    // One counter runs through all the top trees, so their intervals never overlap: after a tree
    // that took 0 to 5 the next starts at 6.
    int next = 0;
    for (int t = 0; t < cmop->cmo_n_top_classes; t++) {
        int depth = 0;
        next = number_class_subtree(cmop->cmo_vtop_classes[t], next, &depth);
    }
    /* 5. */
    if (cm_is_whole_loan(cmop)) {
        // The counters start at 1 because 0 stands for not yet set on the tranche below.
        int loss = 1, pos = 1;
        cm_calc_loss_position(cmop, root, &loss, &pos);
        for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) {
            TRANCHE *trp = b->pb_trp;
            if (!trp || (trp->t_kind != 0 && trp->t_kind != TRANCHE_KIND_EXCHANGE)) continue;
            // A smaller block position replaces a larger one, so a tranche whose blocks stand at 4
            // and then 2 ends at 2, its most junior place.
            if (trp->t_tree_position == 0 || trp->t_tree_position > b->pb_tree_position)
                trp->t_tree_position = b->pb_tree_position;
            if (trp->t_loss_position == 0 || trp->t_loss_position > b->pb_loss_position)
                trp->t_loss_position = b->pb_loss_position;
            cm_class_tree_super_senior(cmop, b);
        }
    }
    /* 6, 7. */
    cm_class_tree_level12_checks(cmop);
    cm_class_tree_combine_checks(cmop);
    /* 9. The list of classes paid in a period starts empty with room for every class. */
    cm_release(cmop, &cmop->cmo_v_paid_classes, 0);
    cmop->cmo_v_paid_classes = (CLASS **)norvasys_sizemalloc_exact(
        (int64_t)(cmop->cmo_nclasses + 1) * (int64_t)sizeof(CLASS *), &cmop->cmo_sys, nullptr);
    cmop->cmo_n_paid_classes = 0;
    /* 10. */
    for (int t = 0; t < cmop->cmo_n_top_classes; t++)
        cm_validate_payclass_tree(cmop, cmop->cmo_vtop_classes[t], cmop->cmo_vtop_classes[t] == root);
}

void cm_validate_payclass_tree(CMO *cmop, CLASS *n, int in_root_tree) { payclass_tree(cmop, n, in_root_tree, 0); }

void cm_validate_combine_class_bal(CMO *cmop, int check_orig)
{
    CmoCheck chk(cmop, CM_ERRLEVEL_MODERATE);
    if (!chk.active()) return;
    TOLERANCE *tp = cmop->cmo_tolerance[TOL_COMBINE_CLASS_BALANCE];
    // The deal's own tolerance wins over the default when one is given.
    const double tol = tp ? cm_tolerance_val(cmop, tp) : cmop->cmo_tolerance_default[TOL_COMBINE_CLASS_BALANCE];
    for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp) {
        // Without a positive ratio there is no relation to test, so the class is skipped.
        if (is_pseudo(c) || c->class_ncombine < 1 || !(c->class_balance_ratio > 0.0)) continue;
        double o = 0.0, b = 0.0;
        for (int i = 0; i < c->class_ncombine; i++)
            if (CLASS *k = c->class_vcombinep[i]) o += k->class_origbal, b += class_curbal(k);
        const double r = c->class_balance_ratio;
        // The ratio scales the sum of the combining classes: originals of 60 and 40 with ratio 0.5
        // must give 50. A difference equal to the tolerance still passes.
        if (check_orig && std::fabs(o * r - c->class_origbal) > tol)
            cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr,
                      cmopars_fmt("Combined class %s %s %.2f not match its combining classes %.2f (ratio=%f)", cname(c),
                                  "origbal", c->class_origbal, o, r).c_str(), "", "");
        const double cur = class_curbal(c);
        if (std::fabs(r * b - cur) > tol)
            cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr,
                      cmopars_fmt("Combined class %s %s %.2f not match its combining classes %.2f (ratio=%f)", cname(c),
                                  "curbal", cur, b, r).c_str(), "", "");
    }
}

int class_is_pure_notional(CLASS *c)
{
    // Null entries are passed over, so they do not count against the class.
    for (int i = 0; i < c->class_nblocks; i++)
        if (c->class_vblkp[i] && !c->class_vblkp[i]->pb_notional_kind) return 0;
    return 1;
}

namespace {

/* A class whose first subclass is a DUMMY class hands its allocation down. */
bool has_dummy_subclasses(const CLASS *cp)
{
    // Looking at the first subclass is enough, because payclass_tree refuses a non-dummy subclass
    // that follows a dummy one.
    return cp->class_n_subclasses > 0 && cp->class_vsubp && cp->class_vsubp[0] &&
           (cp->class_vsubp[0]->class_markbits & CLASS_MARK_DUMMY);
}

void dummy_subclasses(CMO *cmop, CLASS *cp, int depth)
{
    enum { DISTRIB_RULES = 3 };
    constexpr double kAllocZero = 0.0005;
    if (!has_dummy_subclasses(cp)) return;
    /* A tree deeper than the deal has classes has a cycle, which the tree
    ** checks at load refuse. */
    if (depth > cmop->cmo_nclasses) {
        char msg[200];
        snprintf(msg, sizeof msg, "Class waterfall: class %s lies below itself in the class tree",
                 cm_longname(cp->class_name));
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
    // The new distribution stays on the class after the call.
    cp->class_distrib_class = DISTRIB_RULES;
    for (int i = 0; i < cp->class_n_subclasses; i++) {
        CLASS *s = cp->class_vsubp[i];
        if (!s) continue;
        // With balance 100, subclasses of 75 and 25 and an allocation of 40, the shares are 30 and
        // 10. Below 0.0005 the division is avoided and the first subclass takes everything.
        const double share = cp->class_bal < kAllocZero ? (i == 0 ? 1.0 : 0.0) : s->class_bal / cp->class_bal;
        s->class_optimal_alloc = s->class_alloc_in = s->class_alloc_after_waterfall = share * cp->class_optimal_alloc;
        s->class_shiftint = cp->class_shiftint;
        // Must follow the assignments above, since the next level splits the class_optimal_alloc
        // just stored in s.
        dummy_subclasses(cmop, s, depth + 1);
    }
}

} // namespace

void cm_do_dummy_subclasses(CMO *cmop, CLASS *classp)
{
    if (classp) dummy_subclasses(cmop, classp, 0);
}
