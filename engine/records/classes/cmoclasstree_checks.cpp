/*
** The graded checks of the class tree: blocks that need a RULES writedown,
** SUPPORT_CLASSES that belong to the parent or repeat the junior chain,
** PIK and CALC_WDBALINT settings, ROOTLIST trees over unrelated groups,
** SUPER_SUPPORT_BALANCE, XRS_PO and PRORATA_BY_GROUP subclasses, combined
** classes that differ from their combining classes, and super-senior
** tranches without senior support.
*/
#include "engine/records/classes/cmoclasstree.h"

#include <string>

#include "engine/records/cmoentity_name.h"
#include "engine/records/cmodisplay_name.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

const char *cname(const CLASS *c) { return cm_longname(c->class_name); }

bool is_pseudo(const CLASS *c) { return c->class_pseudo_kind != 0; }

bool child_deal(const CMO *cmop) { return cmop->cmo_parent_cmop != nullptr; }

void report(CMO *cmop, int level, const std::string &msg) { cm_errdie(cmop, level, nullptr, msg.c_str(), "", ""); }

/* A graded check of level L reports only at an error-checking level of L
** or more. */
template <class F> void graded(CMO *cmop, int level, F &&check)
{
    // The body runs as a callback, so with the level inactive neither the tests nor the message
    // formatting inside it happen. Code that must take effect at every level, such as setting a
    // deal flag or dropping a list, therefore has to stay outside the callback.
    CmoCheck chk(cmop, level);
    if (chk.active()) check();
}

// Tests a bit, not equality: code 2 (SUBORD) passes, while 1 (PRORATA) and 17 (PRORATA_BY_GROUP)
// lack the bit. setdef_tree uses the same test to decide whether sub-classes get junior links, so
// the two must stay in step.
bool subordinating(const CLASS *c) { return (c->class_writedown_type & 2) != 0; }

bool rules_writedown(const CLASS *c)
{
    return c->class_writedown_type == WDT_RULES || c->class_writedown_type == WDT_PRORATA_BY_RULES;
}

bool limit_optimal_or_balance(const CLASS *c)
{
    return c->class_writedown_limit == WDL_OPTIMAL || c->class_writedown_limit == WDL_BALANCE;
}

// Null for a class without blocks, so callers test the result before reading it.
BLOCK *first_block(const CLASS *c) { return c->class_nblocks > 0 ? c->class_vblkp[0] : nullptr; }

bool real_or_exchange(const BLOCK *b)
{
    return b->pb_trp && (b->pb_trp->t_kind == 0 || b->pb_trp->t_kind == TRANCHE_KIND_EXCHANGE) && !b->pb_is_collat_pseudo;
}

/* Shortfall kind 1 (INTEREST) earning interest AS_BALANCE. */
bool pik(const CLASS *c) { return c->class_shortfalls_earn_int[1] == 4; }

// Two ways to qualify once the writedown limit fits: a zero-coupon fixed first block in a class
// that is purely PO, or a first block typed as a PO strip, whatever its coupon. A class without
// blocks does not qualify.
bool qualifies_xrs_po(const CLASS *c)
{
    if (!limit_optimal_or_balance(c)) return false;
    const BLOCK *b = first_block(c);
    if (!b) return false;
    return (b->pb_coupon == 0.0 && !b->pb_is_floater && class_is_pure_po(c)) || b->pb_xrs_type == XRS_TYPE_PO_STRIP;
}

bool xrs_io_first_block(const CLASS *c)
{
    const BLOCK *b = first_block(c);
    return b && limit_optimal_or_balance(c) && (b->pb_xrs_type == XRS_TYPE_IO_STRIP || (b->pb_xrs_type == 3 && b->pb_notional_kind));
}

// Lists match on length, first entry and last entry. Two empty lists do not match, and the length
// test has to come first because it guards the indexing at both ends.
bool same_support(const CLASS *a, const CLASS *b)
{
    return a->class_nsupport_class == b->class_nsupport_class && a->class_nsupport_class > 0 &&
           a->class_vsupport_classp[0] == b->class_vsupport_classp[0] &&
           a->class_vsupport_classp[a->class_nsupport_class - 1] == b->class_vsupport_classp[b->class_nsupport_class - 1];
}

/* The list equals the chain of next juniors from c's own next junior to
** its end, read forwards, or backwards when its last entry is that next
** junior. */
bool support_is_junior_chain(CMO *cmop, const CLASS *c)
{
    // Depends on class_next_junior, which setdef_tree fills, so the defaults must be set before
    // this comparison means anything.
    const int n = c->class_nsupport_class;
    CLASS *j = c->class_next_junior;
    if (n < 1 || !j) return false;
    // A one-entry list counts as forwards, since its first and last entries are the same. With
    // juniors B, C, D the list {D, C, B} is read from index 2 down to 0.
    const bool backwards = c->class_vsupport_classp[n - 1] == j && c->class_vsupport_classp[0] != j;
    int k = 0;
    for (; j && k < n && k <= cmop->cmo_nclasses; j = j->class_next_junior, k++)
        if (c->class_vsupport_classp[backwards ? n - 1 - k : k] != j) return false;
    // Both sides must run out together: the list {B, C} against the chain B, C, D leaves D over
    // and is not a match.
    return k == n && !j;
}

// Pointer, count and flag are cleared together, because senior_support indexes the list on the
// strength of the count alone. The classes named in the list are not touched, just the array.
void drop_support_classes(CMO *cmop, CLASS *c)
{
    if (c->class_vsupport_classp) norvasys_free(c->class_vsupport_classp, 0, cmopars_sysp(cmop), nullptr);
    c->class_vsupport_classp = nullptr;
    c->class_nsupport_class = 0;
    c->class_support_flags &= (uint16_t)~CLASS_SUPPORT_CLASSES;
}

// Handles two cases by the parent's writedown type: under a non-subordinating parent a list shared
// by the siblings is reported, and under a subordinating one a list that merely repeats the junior
// links is removed. Reads the parent unchecked, so the caller must have made sure there is one.
void support_classes(CMO *cmop, CLASS *c)
{
    CLASS *p = c->class_parentp;
    if (c->class_nsupport_class < 1) return;
    if (!subordinating(p)) {
        if (child_deal(cmop)) return;
        for (int i = 0; i < p->class_n_subclasses; i++) {
            CLASS *s = p->class_vsubp[i];
            // One sibling with a different list ends the check, unless it is an XRS PO, an XRS IO
            // or purely notional class, which is excused. The class itself is among the siblings
            // and passes by matching its own non-empty list.
            if (!(same_support(c, s) || qualifies_xrs_po(s) || xrs_io_first_block(s) || class_is_pure_notional(s))) return;
        }
        graded(cmop, CM_ERRLEVEL_EXTENDED, [&] {
            report(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("Class %s and its siblings have identical SUPPORT_CLASSES.  Move SUPPORT_CLASSES to parent "
                               "class.",
                               cname(c)));
        });
        return;
    }
    if (!support_is_junior_chain(cmop, c)) return;
    if (!child_deal(cmop) && cmopars_is_recent_deal(cmop, 20130302))
        graded(cmop, CM_ERRLEVEL_EXTENDED, [&] {
            report(cmop, CM_ERRLEVEL_EXTENDED, cmopars_fmt("Class %s has unnecessary SUPPORT_CLASSES declaration", cname(c)));
        });
    // Outside the graded block and the deal tests, so the redundant list goes away even when
    // nothing is reported. The class record thus ends up the same at each checking level.
    drop_support_classes(cmop, c);
}

void pik_checks(CMO *cmop, CLASS *c)
{
    // Set before the early return and outside the graded block, so leaf classes also mark the
    // deal, whatever the checking level.
    if (pik(c)) cmop->cmo_has_pik = 1;
    if (c->class_n_subclasses < 1 || !c->class_vsubp) return;
    graded(cmop, CM_ERRLEVEL_MODERATE, [&] {
        // Cannot stay true for want of sub-classes, since a class without them has already
        // returned. A pik parent gets one message for each sub-class that is not pik; a parent
        // that is not pik gets one only when all of its sub-classes are.
        bool all = true;
        for (int i = 0; i < c->class_n_subclasses; i++) {
            CLASS *s = c->class_vsubp[i];
            if (pik(s)) continue;
            all = false;
            if (pik(c))
                report(cmop, CM_ERRLEVEL_MODERATE,
                       cmopars_fmt("Class %s is pik class but its subclass %s is not", cname(c), cname(s)));
        }
        if (!pik(c) && all)
            report(cmop, CM_ERRLEVEL_MODERATE, cmopars_fmt("Class %s is not pik class but all its subclasses are pik", cname(c)));
    });
}

/* ---- ROOTLIST groups ---- */

void rootlist_groups(CMO *cmop)
{
    CLASS *root = cmop->cmo_root_classp;
    for (int i = 0; i < root->class_n_subclasses; i++) {
        CLASS *s = root->class_vsubp[i];
        // The group a sub-class should stand for follows from its position under the root, counted
        // from 1, not from the group number the class itself carries.
        const int expect = cm_rootlist_groupno(cmop, i + 1);
        for (int k = 0; k < s->class_nblocks; k++) {
            BLOCK *b = s->class_vblkp[k];
            const int bg = b->pb_groupno < 0 ? 0 : b->pb_groupno;
            GROUP *gp = cm_groupp(cmop, bg);
            // A block is passed over when its group is unknown, has no association map, or has a
            // map too short to hold the expected group; the last test keeps the lookup below
            // within the array.
            if (!gp || !gp->group_assoc_map || expect >= gp->group_assoc_map_n) continue;
            // One bit is enough: the groups count as related when they are the same or either lies
            // above the other.
            if (gp->group_assoc_map[expect] & (CM_ASSOC_SELF | CM_ASSOC_BELOW | CM_ASSOC_ABOVE)) continue;
            TRANCHE *t = b->pb_trp;
            // Position of the block within its tranche, counted from 1, for the message. The
            // second block of tranche A shows as "A#2", while the sole block of a tranche shows as
            // plain "A".
            int pos = 1;
            if (t)
                for (BLOCK_REF *e = t->t_block_list; e; e = e->trblk_next, pos++)
                    if (e->trblk_blkp == b || e->trblk_blockno == b->pb_blockno) break;
            const char *tn = t ? cm_longname(t->t_name) : "";
            const std::string m1 =
                t && (t->t_nblocks > 1 || pos != 1)
                    ? cmopars_fmt("Block \"%s#%d\" (group %d) is attached to ROOTLIST tree under \"%s\" (group %d). These "
                                  "groups are unrelated.",
                                  tn, pos, bg, cname(s), expect)
                    : cmopars_fmt("Block \"%s\" (group %d) is attached to ROOTLIST tree under \"%s\" (group %d). These "
                                  "groups are unrelated.",
                                  tn, bg, cname(s), expect);
            report(cmop, CM_ERRLEVEL_EXTENDED, m1);
            report(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("Block %d (group %d) is attached to ROOTLIST tree under \"%s\" (group %d). These groups are "
                               "unrelated.",
                               b->pb_blockno, bg, cname(root), expect));
        }
    }
}

// Runs for a sub-class that carries the same group number as its PRORATA_BY_GROUP parent. It first
// names the blocks that may be the cause, then reports the class itself, whether or not a block
// was named.
void prorata_by_group(CMO *cmop, CLASS *p, CLASS *s)
{
    if (p->class_writedown_type != WDT_PRORATA_BY_GROUP || s->class_groupno != p->class_groupno) return;
    const int pg = p->class_groupno;
    for (int k = 0; k < s->class_nblocks; k++) {
        BLOCK *b = s->class_vblkp[k];
        // Both flags must be set to excuse a block here; a block with just one of them goes on to
        // the next test.
        if ((b->pb_flags & (BLOCK_FLAG_NO_CREDSUPP | BLOCK_FLAG_NO_CREDSUPP2)) ==
            (BLOCK_FLAG_NO_CREDSUPP | BLOCK_FLAG_NO_CREDSUPP2))
            continue;
        if (b->pb_notional_kind && (b->pb_flags & BLOCK_FLAG_NO_CREDSUPP) && b->pb_groupno <= 0 && p->class_nblocks >= 2)
            continue;
        const int bg = b->pb_groupno < 0 ? 0 : b->pb_groupno;
        // A block declared in some other group cannot explain the clash. With parent group 2, a
        // block in group 3 is skipped, while one in group 2 or with no group (0 or negative) is
        // named.
        if (bg != pg && bg != 0) continue;
        report(cmop, CM_ERRLEVEL_EXTENDED,
               cmopars_fmt("Class %s is PRORATA_BY_GROUP, but subclass %s has the same group (group %d) as the parent.  Due "
                           "to missing or incorrect group declaration on block %s.",
                           cname(p), cname(s), pg, dbgname_from_blkp(cmop, b)));
    }
    report(cmop, CM_ERRLEVEL_EXTENDED,
           cmopars_fmt("Class %s is PRORATA_BY_GROUP, but subclass %s has the same group (group %d) as the parent.  Probably "
                       "due to a missing or incorrect group declaration on some block in class %s. ",
                       cname(p), cname(s), pg, cname(s)));
}

void subclass_checks(CMO *cmop)
{
    for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp) {
        if (is_pseudo(c) || c->class_n_subclasses < 1 || !c->class_vsubp) continue;
        // Counts afresh for each parent, and the increment is reached only for a sub-class with
        // the balance expression. The message starts at the second one, so three such sub-classes
        // give two messages.
        int super = 0;
        for (int i = 0; i < c->class_n_subclasses; i++) {
            CLASS *s = c->class_vsubp[i];
            // Skips the remaining checks for this sub-class, so it is not counted towards the
            // SUPER_SUPPORT_BALANCE total either.
            if (s->class_support_flags & CLASS_SUPPORT_ALL_BLOCKS) continue;
            if (subordinating(c) && s->class_super_support_bal_expr && ++super >= 2)
                report(cmop, CM_ERRLEVEL_EXTENDED,
                       cmopars_fmt("Class %s has multiple subclasses with SUPER_SUPPORT_BALANCE and must be WRITEDOWN_BAL "
                                   "PRORATA",
                                   cname(c)));
            if (qualifies_xrs_po(c) && !qualifies_xrs_po(s))
                report(cmop, CM_ERRLEVEL_EXTENDED,
                       cmopars_fmt("XRS_PO class %s has subclass %s which does not qualify as XRS_PO %s", cname(c), cname(s),
                                   limit_optimal_or_balance(s) ? "" : " because of missing WRITEDOWN_LIMIT declaration"));
            prorata_by_group(cmop, c, s);
        }
    }
}

/* ---- Payback and interest-earning settings ---- */

const char *const payback_names[] = {"?", "TRUE", "FALSE", "PORTION", "AS_INTEREST"};
// Indexed by the stored code: entry 4 is the AS_BALANCE that pik() tests for, and entry 3 the
// NO_ACCUM tested in the block checks. The order must follow the codes.
const char *const earn_int_names[] = {"?", "TRUE", "FALSE", "NO_ACCUM", "AS_BALANCE"};
// Indexed by class_exchange_type from 0 to 10, the last being COMBINE_UNCAPPING. A new kind needs
// a new entry here and a higher bound in combine_field.
const char *const combine_kind_names[] = {"",      "MACR",   "CURRENCY", "CHILD",    "FREQUENCY", "CROSSED_SUBS",
                                          "PNOTE", "FIXFLT", "NEGAM",    "MODELING", "UNCAPPING"};
enum { SHORTFALL_COUPONCAP = 4, COMBINE_UNCAPPING = 10 };

// The bound of 4 is the last index of both the payback and the earn-interest table, so a table
// passed in must have at least five entries.
const char *code_name(const char *const *names, int v) { return v >= 0 && v <= 4 ? names[v] : "?"; }

// Member pointers let one body serve both shortfall arrays: field is the setting compared, given
// tells whether it was stated or defaulted. The first combining class must not be null, which
// combine_checks tests.
void combine_field(CMO *cmop, CLASS *T, int k, uint8_t (CLASS::*field)[12], uint8_t (CLASS::*given)[12],
                   const char *const *names, const char *what)
{
    const int common = (T->class_vcombinep[0]->*field)[k];
    // Speaks up only when the combining classes agree among themselves. With values 1 and 1
    // against an own value of 2 there is a message; with 1 and 2 there is no common value to
    // differ from, so none.
    for (int i = 1; i < T->class_ncombine; i++)
        if (!T->class_vcombinep[i] || (T->class_vcombinep[i]->*field)[k] != common) return;
    const int own = (T->*field)[k];
    if (own == common) return;
    const int kind = T->class_exchange_type <= 10 ? T->class_exchange_type : 0;
    report(cmop, CM_ERRLEVEL_LIGHT,
           cmopars_fmt("Class %s %s %s value (%s=%s) is different than value (%s) for its COMBINE_CLASSES %s", cname(T), what,
                       shortfall_name_list[k], (T->*given)[k] ? "Explicit" : "Default", code_name(names, own),
                       code_name(names, common), combine_kind_names[kind]));
}

void combine_checks(CMO *cmop)
{
    for (int t = 0; t < cmop->cmo_n_top_classes; t++) {
        CLASS *T = cmop->cmo_vtop_classes[t];
        if (T->class_ncombine < 1 || !T->class_vcombinep[0]) continue;
        for (int k = 0; k < 12; k++) {
            // An UNCAPPING combination may differ in how coupon-cap shortfalls earn interest, but
            // its payback setting for the same shortfall is still compared below.
            if (!(k == SHORTFALL_COUPONCAP && T->class_exchange_type == COMBINE_UNCAPPING))
                combine_field(cmop, T, k, &CLASS::class_shortfalls_earn_int, &CLASS::class_earn_int_given, earn_int_names,
                              "SHORTFALL_EARN_INT");
            combine_field(cmop, T, k, &CLASS::class_shortfalls_payback, &CLASS::class_payback_given, payback_names,
                          "SHORTFALL_PAYBACK");
        }
    }
}

/* ---- Senior and subordinate tranche flags ---- */

bool tranche_flag(const TRANCHE *t, bool senior)
{
    // The first list entry with a block attached decides for the whole tranche. A null tranche, or
    // one with no such entry, counts as not flagged.
    for (BLOCK_REF *e = t ? t->t_block_list : nullptr; e; e = e->trblk_next)
        if (e->trblk_blkp) return senior ? e->trblk_blkp->pb_senior : e->trblk_blkp->pb_spr;
    return false;
}

/* For an EXCHANGE tranche the first exchange record that lists it among its
** exchange tranches (eg_given, before "=") decides whether the designation
** is the exchange's own: a SEN exchange tranche after it, or an SPR original
** tranche (eg_received, after "="), skips the check. */
bool exchange_skips(CMO *cmop, const TRANCHE *t)
{
    for (EXCHANGE *eg = cmop->cmo_exchanges; eg; eg = eg->eg_next) {
        if (eg->eg_type == EXCHANGE_TYPE_REFI) continue;
        int at = -1;
        for (int i = 0; i < eg->eg_ngiven && at < 0; i++)
            if (eg->eg_given[i] == t->t_trancheno) at = i;
        if (at < 0) continue;
        // Starts after the tranche's own place: for the given list {A, B, C} and tranche B, only C
        // is looked at.
        for (int i = at + 1; i < eg->eg_ngiven; i++)
            if (tranche_flag(cmo_trancheno_p(cmop, eg->eg_given[i]), true)) return true;
        for (int i = 0; i < eg->eg_nreceived; i++)
            if (tranche_flag(cmo_trancheno_p(cmop, eg->eg_received[i]), false)) return true;
        // The first exchange that lists the tranche settles the answer; later ones are not
        // consulted.
        return false;
    }
    return false;
}

} // namespace

// Takes a position counted from 1. With a root list of groups {5, 7}, position 2 gives 7, while
// position 3 lies past the list and comes back unchanged, as does every position when the root
// group is not a root list.
int cm_rootlist_groupno(CMO *cmop, int i)
{
    GROUP *r = cmop->cmo_root_groupp;
    if (cmop->cmo_root_group_kind == ROOT_GROUP_ROOT_LIST && r && i >= 1 && i <= r->group_nmembers)
        return r->group_members[i - 1];
    return i;
}

void cm_class_tree_block_checks(CMO *cmop)
{
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) {
        CLASS *c = b->pb_classp;
        // Comes before the child-deal test and outside the graded block, so the flag is also set
        // for child deals and at low checking levels. Once set it stays set.
        if (c && !cmop->cmo_couponcap_no_payback &&
            (c->class_shortfalls_payback[SHORTFALL_COUPONCAP] == 2 || c->class_shortfalls_earn_int[SHORTFALL_COUPONCAP] == 3))
            cmop->cmo_couponcap_no_payback = 1;
        if (child_deal(cmop) || b->pb_nonpay_balred_mode != 2) continue;
        bool rules = false;
        // The RULES writedown may be on the block's own class or on an ancestor. A block without a
        // class finds none and is reported.
        for (CLASS *a = c; a && !rules; a = a->class_parentp) rules = rules_writedown(a);
        if (!rules)
            graded(cmop, CM_ERRLEVEL_MODERATE, [&] {
                report(cmop, CM_ERRLEVEL_MODERATE,
                       cmopars_fmt("Block (%s) with PAY_INT_ON_BALANCE_REDUCTION must belong to class with WRITEDOWN_BAL RULES",
                                   dbgname_from_blkp(cmop, b)));
            });
    }
}

void cm_class_tree_class_checks(CMO *cmop, CLASS *c)
{
    // A class without a parent has no siblings or junior chain to compare with, and
    // support_classes would read the null parent.
    if (c->class_parentp) support_classes(cmop, c);
    pik_checks(cmop, c);
    if (c->class_calc_wdbalint && c->class_shortfalls_earn_int[2] == 1)
        graded(cmop, CM_ERRLEVEL_MODERATE, [&] {
            report(cmop, CM_ERRLEVEL_MODERATE,
                   cmopars_fmt("Class %s has CALC_WDBALINT and SHORTFALL_EARN_INT PRINCIPAL_LOSS TRUE", cname(c)));
        });
}

void cm_class_tree_super_senior(CMO *cmop, BLOCK *b)
{
    if (child_deal(cmop) || cmop->cmo_paid_down_date > 0 || !cmopars_is_recent_deal(cmop, 20031102)) return;
    // Needs both designations, super senior and senior, on a block with a positive balance that is
    // not notional. Written-off or unissued balances of zero therefore raise nothing.
    if (!b->pb_spr || !b->pb_senior || !(b->pb_balance > 0.0) || b->pb_notional_kind) return;
    TRANCHE *t = b->pb_trp;
    if (t && t->t_kind == TRANCHE_KIND_EXCHANGE && cmop->cmo_exchanges && exchange_skips(cmop, t)) return;
    // A block without a class cannot be looked up, so it falls through to the report.
    if (b->pb_classp && cm_class_has_senior_support(cmop, b->pb_classp)) return;
    graded(cmop, CM_ERRLEVEL_EXTENDED, [&] {
        report(cmop, CM_ERRLEVEL_EXTENDED,
               cmopars_fmt("Tranche %s has SUPER SENIOR designation, but is not supported by any SENIOR tranches",
                           t ? cm_longname(t->t_name) : ""));
    });
}

void cm_class_tree_level12_checks(CMO *cmop)
{
    if (child_deal(cmop)) return;
    graded(cmop, CM_ERRLEVEL_EXTENDED, [&] {
        CLASS *root = cmop->cmo_root_classp;
        if (root && root->class_distrib_class == 4 && root->class_vsubp) rootlist_groups(cmop);
        subclass_checks(cmop);
    });
}

void cm_class_tree_combine_checks(CMO *cmop)
{
    graded(cmop, CM_ERRLEVEL_LIGHT, [&] { combine_checks(cmop); });
}

namespace {

// Follows the first sub-class at each level down to a leaf. The limit stops the descent if the
// sub-class lists form a cycle.
CLASS *leaf_of(CLASS *c, int limit)
{
    for (int i = 0; c && c->class_n_subclasses > 0 && c->class_vsubp && i <= limit; i++) c = c->class_vsubp[0];
    return c;
}

// Judges a leaf by its first block, which must be senior and on a tranche of kind 0. With
// exchange_ok set, an exchange tranche will do as well.
bool leaf_senior(CLASS *leaf, bool exchange_ok)
{
    BLOCK *b = leaf ? first_block(leaf) : nullptr;
    if (!b || !b->pb_senior) return false;
    return exchange_ok ? real_or_exchange(b) : (b->pb_trp && b->pb_trp->t_kind == 0 && !b->pb_is_collat_pseudo);
}

// Tries several sources of support in turn: the balance flag, the parent's first combining class,
// the next sibling below, and last the explicit support list. A combined class without a parent is
// answered by its combining classes instead. The depth bound ends the recursion if the combine
// links loop.
int senior_support(CMO *cmop, CLASS *n, int depth)
{
    if (depth > cmop->cmo_nclasses + 1) return 0;
    if (n->class_support_flags & CLASS_SUPPORT_BALANCE) return 1;
    if (n->class_parentp) {
        CLASS *p = n->class_parentp;
        if (p->class_ncombine > 0 && p->class_vcombinep[0] && senior_support(cmop, p->class_vcombinep[0], depth + 1)) return 1;
        CLASS *from = n;
        for (CLASS *a = p; a; from = a, a = a->class_parentp) {
            // Climbs past ancestors that do not subordinate, or under which this branch is already
            // the last, since neither offers a later sibling to absorb losses.
            if (!subordinating(a) || a->class_n_subclasses < 1 || a->class_vsubp[a->class_n_subclasses - 1] == from) continue;
            int at = -1;
            for (int i = 0; i < a->class_n_subclasses; i++)
                if (a->class_vsubp[i] == from) at = i;
            // If the ancestor's sub-classes are {X, Y} and the class lies under X, the leaf
            // reached through Y is tested.
            if (at >= 0 && at + 1 < a->class_n_subclasses && leaf_senior(leaf_of(a->class_vsubp[at + 1], cmop->cmo_nclasses), true))
                return 1;
            // The nearest ancestor with a later sibling decides. If that sibling is not senior,
            // higher levels are not tried and the search moves on to the support list.
            break;
        }
    } else if (n->class_ncombine > 0) {
        // The first combining class that is not notional gives the answer for the whole
        // combination; the ones after it are not asked.
        for (int i = 0; i < n->class_ncombine; i++)
            if (CLASS *k = n->class_vcombinep[i]; k && k->class_notional_kind == 0) return senior_support(cmop, k, depth + 1);
        return 0;
    }
    // Only the first listed support class is examined, and here an exchange tranche does not count
    // as senior support.
    if (n->class_nsupport_class > 0 && n->class_vsupport_classp[0])
        return leaf_senior(leaf_of(n->class_vsupport_classp[0], cmop->cmo_nclasses), false) ? 1 : 0;
    return 0;
}

} // namespace

int cm_class_has_senior_support(CMO *cmop, CLASS *n) { return senior_support(cmop, n, 0); }

