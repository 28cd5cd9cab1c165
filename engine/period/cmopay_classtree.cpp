/*
** The class-tree refresh: class balances, support balances, shortfalls,
** period amounts and support interest rebuilt from the member blocks up;
** the promotion of a related PO class's support into its senior class;
** combined classes; the block support figures the credit services share;
** and the removal of shortfalls below the rounding tolerance.
*/
#include "engine/period/cmopay_classtree.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/clock/cmobals.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"

namespace {

// Slots of the shortfall arrays on blocks and classes, and of the per-class payback and
// earn-interest settings. Slots 5 to 8 form one run: their amounts are added slot by slot, but the
// payback setting of slot 9 decides for all four. The values are array positions, so renumbering
// one shifts every loop bounded by these names.
enum {
    SHORT_INTEREST_LOSS = 0,
    SHORT_INTEREST = 1,
    SHORT_PRINCIPAL_LOSS = 2,
    SHORT_COUPONCAP = 4,
    SHORT_NSINT_FIRST = 5,
    SHORT_NSINT_LAST = 8,
    SHORT_NSINT = 9,
    SHORT_WDBALINT = 11,
    N_SHORT = 12
};
constexpr uint8_t PAYBACK_FALSE = 2;
constexpr uint8_t EARN_INT_AS_BALANCE = 4;
constexpr int CLASS_KIND_NOTIONAL_BAL = 4;
constexpr uint8_t WDT_PRORATA_BIT = 1;
// A marker written in place of an original balance, not an amount: it must not enter a sum.
constexpr double NOT_AVAILABLE = 8888888.0;

bool is_bond_block(const BLOCK *b)
{
    return b->pb_counts_for_support == TRANCHE_DECL_RECORD || b->pb_tranche_kind == TRANCHE_KIND_EXCHANGE;
}
bool is_supported(const BLOCK *b) { return is_bond_block(b) && !(b->pb_flags & BLOCK_FLAG_NO_CREDSUPP); }
bool created_late(const BLOCK *b) { return (b->pb_flags & BLOCK_FLAG_CREATED_LATE) != 0; }

/* The intrinsic ratios of a block: slot 0 the original, slot 3 the current
** (a ratio not found yet counts as 1). */
double ibr_ratio(const BLOCK *b, int slot)
{
    // Without a ratio record, or with a stored ratio of 0, the block counts in full. Taking the 0
    // literally would wipe the block out of its class's support.
    if (!b->pb_intrinsic_bal_ratio) return 1.0;
    const double r = b->pb_intrinsic_bal_ratio->ibr_ratios[slot];
    return r != 0.0 ? r : 1.0;
}

bool is_pseudo_class(const CLASS *c) { return (c->class_markbits & CLASS_MARK_PSEUDO) || c->class_pseudo_kind != 0; }
// Both tests matter: callers index class_vsubp without a further check once this returns false.
bool is_leaf(const CLASS *c) { return !c->class_vsubp || c->class_n_subclasses <= 0; }
bool keeps_notional(const CLASS *c) { return c->class_notional_kind == CLASS_KIND_NOTIONAL_BAL; }
// Without a percentage array each member block belongs wholly to the class. With shares 0.6 and
// 0.4, two classes holding one block of 1,000 get 600 and 400.
double member_frac(const CLASS *c, int i) { return c->class_vmember_pct ? c->class_vmember_pct[i] : 1.0; }

const char *class_label(const CLASS *c) { return c ? cm_longname(c->class_name) : "null"; }

// Everything after this adds with +=, so a group must be cleared before it is rebuilt or a second
// refresh would double it. The previous support balance is not cleared here, as it is copied over
// later; the waterfall group has its own clearing, since a leaf's amounts are the source its
// parents add up.
void zero_figures(CLASS *c, int mask)
{
    if (mask & CLASS_REFRESH_BAL) {
        c->class_prevbal = c->class_bal = 0;
        if (keeps_notional(c)) c->class_notional_bal = 0;
        c->class_support_bal = c->class_notional_support_bal = c->class_support_shortfall_bal = 0;
        c->class_nosupp_bal = 0;
    }
    if (mask & CLASS_REFRESH_ORIG)
        c->class_origbal = c->class_support_origbal = c->class_notional_support_origbal = c->class_nosupp_origbal = 0;
    if (mask & CLASS_REFRESH_WRITEDOWN) c->class_period_writedown = 0;
    // This clears the whole per-period record, a leaf's waterfall amounts included, whatever
    // class_keep_waterfall_amts says.
    if (mask & CLASS_REFRESH_PERIOD) memset(&c->class_per, 0, sizeof c->class_per);
    // Slot 10 keeps its value: no sum in the refresh writes it, so clearing it would lose a figure
    // that nothing here restores.
    if (mask & CLASS_REFRESH_SHORTFALL)
        for (int k = 0; k < N_SHORT; k++)
            if (k != 10) c->class_vshortfall_accum[k] = 0;
    if (mask & CLASS_REFRESH_INTDUE) c->class_support_intdue = c->class_int_nosupp_bal = 0;
}

/* A leaf's member blocks, each weighted by its share of the class. */
void sum_leaf_blocks(CMO *cmop, CLASS *c, int mask)
{
    for (int i = 0; i < c->class_nblocks; i++) {
        BLOCK *b = c->class_vblkp[i];
        if (!b) continue;
        const double f = member_frac(c, i);
        const bool bond = is_bond_block(b), supported = is_supported(b);
        // A notional block never enters class_bal or class_origbal. Its support goes both into the
        // support total and into the notional part of it: at balance 500, share 0.5 and ratio 1,
        // class_support_bal and class_notional_support_bal each rise by 250 while class_bal stays
        // put.
        if (b->pb_notional_kind) {
            if (mask & CLASS_REFRESH_BAL) {
                if (keeps_notional(c)) c->class_notional_bal += f * b->pb_balance;
                if (supported) {
                    const double s = f * cm_get_blk_support_curbal(cmop, b);
                    c->class_support_bal += s;
                    c->class_notional_support_bal += s;
                    c->class_support_shortfall_bal += f * cmo_get_blk_support_shortfall_curbal(cmop, b, 0);
                }
            }
            // A block created late has no place in the original support, though its current
            // balance does count above.
            if ((mask & CLASS_REFRESH_ORIG) && supported && !created_late(b)) {
                const double o = f * cm_get_blk_support_origbal(cmop, b);
                c->class_support_origbal += o;
                c->class_notional_support_origbal += o;
            }
        } else {
            if (mask & CLASS_REFRESH_BAL) {
                c->class_prevbal += f * b->pb_start_bal;
                c->class_bal += f * b->pb_balance;
                if (supported) {
                    c->class_support_bal += f * cm_get_blk_support_curbal(cmop, b);
                    c->class_support_shortfall_bal += f * cmo_get_blk_support_shortfall_curbal(cmop, b, 0);
                } else if (b->pb_no_support_balance) {
                    c->class_nosupp_bal += f * cm_get_blk_support_curbal(cmop, b);
                }
            }
            if (mask & CLASS_REFRESH_ORIG) {
                c->class_origbal += f * b->pb_origbal;
                const bool nosupp = b->pb_no_support_balance != 0;
                // A bond block counts here if it is marked as no-support, or if neither the
                // no-credit-support nor the created-late flag is set; any other block counts only
                // when marked as no-support. The mark then picks the total, so a block lands in
                // one of the two, never both. class_origbal takes the block in either case.
                if ((!bond && nosupp) ||
                    (bond && (nosupp || !(b->pb_flags & (BLOCK_FLAG_NO_CREDSUPP | BLOCK_FLAG_CREATED_LATE))))) {
                    const double o = f * cm_get_blk_support_origbal(cmop, b);
                    if (nosupp) c->class_nosupp_origbal += o;
                    else c->class_support_origbal += o;
                }
            }
            if (mask & CLASS_REFRESH_WRITEDOWN) c->class_period_writedown += f * b->pb_period_writedown;
        }
        // This stands outside the notional branch, so notional bond blocks add their shortfalls
        // too. A paid-down block drops out of slots 0 to 9, but its slot 11 amount still counts.
        if (bond && (mask & CLASS_REFRESH_SHORTFALL)) {
            if (!b->pb_paiddown_flag)
                for (int k = 0; k <= SHORT_NSINT; k++) c->class_vshortfall_accum[k] += f * b->pb_accum_shortfall[k];
            c->class_vshortfall_accum[SHORT_WDBALINT] += f * b->pb_accum_shortfall[SHORT_WDBALINT];
        }
        if (mask & CLASS_REFRESH_INTDUE) {
            // The part of the interest lost to the coupon cap is taken off first. Interest due of
            // 100 with a cap shortfall of 15, at share 0.5, adds 42.5.
            if (bond && !b->pb_no_support_coupon && !b->pb_supplemental)
                c->class_support_intdue += f * (b->pb_intdue - b->pb_couponcap_shortfall);
            if (b->pb_no_support_balance) c->class_int_nosupp_bal += f * b->pb_balance;
        }
    }
}

void add_waterfall(CLASS *to, const CLASS *from)
{
    const CLASS_PERIOD &s = from->class_per;
    CLASS_PERIOD &d = to->class_per;
    // The receiving class's flag decides, and zero_waterfall tests the same flag on the same
    // class. The two must agree: adding without clearing would pile up from one refresh to the
    // next, and clearing without adding would lose the kept amounts.
    if (!to->class_keep_waterfall_amts) {
        for (int k = 0; k < 3; k++) d.cper_waterfall_amts[k] += s.cper_waterfall_amts[k];
        for (int k = 0; k < 17; k++) d.cper_waterfall_tab17[k] += s.cper_waterfall_tab17[k];
    }
    for (int k = 0; k < 16; k++) d.cper_waterfall_tab16[k] += s.cper_waterfall_tab16[k];
    for (int k = 0; k < 2; k++) d.cper_waterfall_more[k] += s.cper_waterfall_more[k];
}

void zero_waterfall(CLASS *c)
{
    CLASS_PERIOD &d = c->class_per;
    if (!c->class_keep_waterfall_amts) {
        memset(d.cper_waterfall_amts, 0, sizeof d.cper_waterfall_amts);
        memset(d.cper_waterfall_tab17, 0, sizeof d.cper_waterfall_tab17);
    }
    memset(d.cper_waterfall_tab16, 0, sizeof d.cper_waterfall_tab16);
    memset(d.cper_waterfall_more, 0, sizeof d.cper_waterfall_more);
}

/* The balance figures [2] and [1] of a class added into another. */
void add_balances(CLASS *to, const CLASS *from, int mask)
{
    if (mask & CLASS_REFRESH_BAL) {
        to->class_prevbal += from->class_prevbal;
        to->class_bal += from->class_bal;
        // The parent's kind decides, not the child's, so a notional balance stops rising at the
        // first ancestor that does not keep one.
        if (keeps_notional(to)) to->class_notional_bal += from->class_notional_bal;
        to->class_support_bal += from->class_support_bal;
        to->class_notional_support_bal += from->class_notional_support_bal;
        to->class_support_shortfall_bal += from->class_support_shortfall_bal;
        to->class_nosupp_bal += from->class_nosupp_bal;
    }
    if (mask & CLASS_REFRESH_ORIG) {
        to->class_origbal += from->class_origbal;
        to->class_support_origbal += from->class_support_origbal;
        to->class_notional_support_origbal += from->class_notional_support_origbal;
        to->class_nosupp_origbal += from->class_nosupp_origbal;
    }
}

void add_subclass(CLASS *c, const CLASS *s, int mask)
{
    add_balances(c, s, mask);
    if (mask & CLASS_REFRESH_WRITEDOWN) c->class_period_writedown += s->class_period_writedown;
    if (mask & CLASS_REFRESH_WATERFALL) add_waterfall(c, s);
    if (mask & CLASS_REFRESH_SHORTFALL)
        for (int k = 0; k <= SHORT_NSINT; k++) c->class_vshortfall_accum[k] += s->class_vshortfall_accum[k];
    if (mask & CLASS_REFRESH_INTDUE) {
        c->class_support_intdue += s->class_support_intdue;
        c->class_int_nosupp_bal += s->class_int_nosupp_bal;
    }
}

[[noreturn]] void cycle_error(CMO *cmop, const CLASS *c)
{
    char msg[CMO_NAME_FIELD_SIZE + 80];
    snprintf(msg, sizeof msg, "REFRESH_TREE: class %s lies below itself in the class tree", class_label(c));
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* One class and everything below it. depth counts the classes walked down
** to here: a well-formed tree never passes the class count, so a deeper
** walk means a cycle, which raises instead of exhausting the stack. */
void refresh_class(CMO *cmop, CLASS *c, int mask, int depth)
{
    // Steps to related PO classes count towards the depth as well as subclass levels. With 10
    // classes, depth 11 still passes and depth 12 raises.
    if (depth > cmop->cmo_nclasses + 1) cycle_error(cmop, c);
    /* 1. */
    zero_figures(c, mask);
    // Leaves draw on blocks and other classes only on their subclasses, so blocks attached to a
    // class with subclasses are not read.
    if (is_leaf(c)) {
        /* 2. */
        if (!(c->class_writedown_type & WDT_PRORATA_BIT)) {
            char msg[CMO_NAME_FIELD_SIZE + 64];
            snprintf(msg, sizeof msg, "REFRESH_TREE: writedown type not PRORATA for leaf-up class %s", class_label(c));
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
            return;
        }
        sum_leaf_blocks(cmop, c, mask);
    } else {
        /* 3. */
        if (mask & CLASS_REFRESH_WATERFALL) zero_waterfall(c);
        // Children come first: each is complete, its own related PO classes included, before its
        // figures are added to this class.
        for (int i = 0; i < c->class_n_subclasses; i++) {
            CLASS *s = c->class_vsubp[i];
            if (!s) continue;
            refresh_class(cmop, s, mask, depth + 1);
            // A PO class whose support belongs to a senior gives it up before the parent adds it,
            // or the parent would count it here and again through the senior. No senior is passed
            // because the senior collects the support itself, in step 4 of its own refresh. The PO
            // class's ordinary balance still reaches the parent.
            if (s->class_po_related_senior) cm_refresh_class_accum_support_promoted_po_class(cmop, nullptr, s, mask);
            add_subclass(c, s, mask);
        }
    }
    /* 4. */
    for (int i = 0; i < c->class_nrelated_po && c->class_vrelated_po; i++) {
        CLASS *po = c->class_vrelated_po[i];
        if (!po) continue;
        // Support moves only when both classes point at each other, so a PO class listed under two
        // seniors cannot be counted twice. The PO class is refreshed again first, since an earlier
        // visit through its parent may already have emptied its support. A mismatch is skipped,
        // and reported only from the serious check level up.
        if (po->class_po_related_senior == c) {
            refresh_class(cmop, po, mask, depth + 1);
            cm_refresh_class_accum_support_promoted_po_class(cmop, c, po, mask);
        } else if (cm_cmoerrp(cmop)->cmoerr_errchk_level >= CM_ERRLEVEL_SERIOUS) {
            char msg[3 * CMO_NAME_FIELD_SIZE + 96];
            snprintf(msg, sizeof msg, "class %s is in class_vrelated_po of class %s, but class_po_related_senior is %s",
                     class_label(po), class_label(c), class_label(po->class_po_related_senior));
            cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, msg, "", "");
        }
    }
    /* 5. */
    if (mask & CLASS_REFRESH_PREV_SUPPORT) c->class_prev_support_bal = c->class_support_bal;
    /* 6. A child deal reports it only at the extended level. */
    const int level = cmop->cmo_parent_dealrefp ? CM_ERRLEVEL_EXTENDED : CM_ERRLEVEL_MODERATE;
    // Up to one unit below zero passes as rounding noise: -0.40 is silent, -1.50 is reported. The
    // test runs for any mask, so it may look at a balance that this call did not rebuild.
    if (c->class_bal < -1.0 && cm_cmoerrp(cmop)->cmoerr_errchk_level >= level) {
        char msg[CMO_NAME_FIELD_SIZE + 64];
        snprintf(msg, sizeof msg, "Class %s has negative balance %f", class_label(c), c->class_bal);
        cm_errdie(cmop, level, nullptr, msg, "", "");
    }
}

// Each call must follow a refresh of the PO class. The amount is saved in the promoted field and
// then cleared, so a second call without a refresh in between would overwrite the saved amount
// with 0.
void promote(CLASS *senior, CLASS *po, int mask, int depth, CMO *cmop)
{
    if (depth > cmop->cmo_nclasses + 1) cycle_error(cmop, po);
    if (mask & CLASS_REFRESH_BAL) {
        if (senior) {
            senior->class_support_bal += po->class_support_bal;
            senior->class_support_shortfall_bal += po->class_support_shortfall_bal;
            senior->class_nosupp_bal += po->class_nosupp_bal;
        }
        po->class_promoted_support_bal = po->class_support_bal;
        po->class_support_bal = po->class_support_shortfall_bal = po->class_nosupp_bal = 0;
    }
    if (mask & CLASS_REFRESH_ORIG) {
        if (senior) {
            senior->class_support_origbal += po->class_support_origbal;
            senior->class_notional_support_origbal += po->class_notional_support_origbal;
            senior->class_nosupp_origbal += po->class_nosupp_origbal;
        }
        po->class_promoted_support_origbal = po->class_support_origbal;
        po->class_support_origbal = po->class_notional_support_origbal = po->class_nosupp_origbal = 0;
    }
    // The subclasses are emptied with no senior, because the PO class's total already contains
    // theirs. With 100 made up of 60 and 40, the senior gains 100 rather than 200, while the
    // subclasses end at 0 with 60 and 40 kept as their promoted amounts.
    for (int i = 0; i < po->class_n_subclasses && po->class_vsubp; i++)
        if (po->class_vsubp[i]) promote(nullptr, po->class_vsubp[i], mask, depth + 1, cmop);
}

/* A combined class sums what it combines (or its own blocks). */
void refresh_combined(CMO *cmop, CLASS *c, int mask)
{
    zero_figures(c, mask & (CLASS_REFRESH_PERIOD | CLASS_REFRESH_BAL | CLASS_REFRESH_ORIG));
    // The call is made for its stored result: it evaluates the support formula at the latest
    // update and keeps the value. Neither the return value nor the found flag is used.
    if ((mask & CLASS_REFRESH_PREV_SUPPORT) && (c->class_support_flags & CLASS_SUPPORT_BASIS_FORMULA)) {
        int found = 0;
        cm_support_formula_basis(cmop, c, 4, 1, 0, &found);
    }
    if (is_leaf(c)) {
        for (int i = 0; i < c->class_nblocks; i++) {
            BLOCK *b = c->class_vblkp[i];
            if (!b) continue;
            // Unlike in an ordinary leaf, a notional block adds nothing to the support figures
            // here, and blocks count whole, without a member share.
            if (b->pb_notional_kind) {
                if ((mask & CLASS_REFRESH_BAL) && keeps_notional(c)) c->class_notional_bal += b->pb_balance;
                continue;
            }
            if (mask & CLASS_REFRESH_BAL) {
                c->class_prevbal += b->pb_start_bal;
                c->class_bal += b->pb_balance;
                if (is_supported(b)) {
                    c->class_support_bal += cm_get_blk_support_curbal(cmop, b);
                    c->class_support_shortfall_bal += cmo_get_blk_support_shortfall_curbal(cmop, b, 0);
                } else if (b->pb_no_support_balance) {
                    c->class_nosupp_bal += cm_get_blk_support_curbal(cmop, b);
                }
            }
            if (mask & CLASS_REFRESH_ORIG) {
                c->class_origbal += b->pb_origbal;
                const bool bond = is_bond_block(b), nosupp = b->pb_no_support_balance != 0;
                if ((!bond && nosupp) ||
                    (bond && (nosupp || !(b->pb_flags & (BLOCK_FLAG_NO_CREDSUPP | BLOCK_FLAG_CREATED_LATE))))) {
                    const double o = cm_get_blk_support_origbal(cmop, b);
                    if (nosupp) c->class_nosupp_origbal += o;
                    else c->class_support_origbal += o;
                }
            }
        }
        return;
    }
    // The subclasses are added as they stand and not refreshed here, which is why combined classes
    // wait for the second pass of the tree refresh.
    for (int i = 0; i < c->class_n_subclasses; i++)
        if (c->class_vsubp[i]) add_balances(c, c->class_vsubp[i], mask);
}

} // namespace

/* ---- The refresh ---- */

void cm_refresh_class_tree(CMO *cmop, CLASS *classp, int mask)
{
    // Only this class, what lies below it and its related PO classes are rebuilt. Ancestors keep
    // their old sums, and combined classes are not brought up to date.
    if (classp) {
        refresh_class(cmop, classp, mask, 0);
        return;
    }
    bool any_combined = false;
    if (cmop->cmo_vtop_classes) {
        for (int t = 0; t < cmop->cmo_n_top_classes; t++) {
            CLASS *c = cmop->cmo_vtop_classes[t];
            // The first null entry ends the list, even if the count runs further.
            if (!c) break;
            if (c->class_ncombine > 0) any_combined = true;
            else refresh_class(cmop, c, mask, 0);
        }
    } else {
        for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp) {
            // Without a top-class array the roots are found by elimination: a class with a parent
            // is reached through that parent, and visiting it here as well would repeat the work.
            if (is_pseudo_class(c) || c->class_parentp) continue;
            if (c->class_ncombine > 0) any_combined = true;
            else refresh_class(cmop, c, mask, 0);
        }
    }
    // Combined classes read figures of other classes, which may stand later in the list, so they
    // are handled once all ordinary trees are done. A mask without any of these three groups, such
    // as previous support alone, leaves them untouched.
    if (!any_combined || !(mask & (CLASS_REFRESH_ORIG | CLASS_REFRESH_BAL | CLASS_REFRESH_PERIOD))) return;
    if (cmop->cmo_vtop_classes) {
        for (int t = 0; t < cmop->cmo_n_top_classes; t++) {
            CLASS *c = cmop->cmo_vtop_classes[t];
            if (!c) break;
            if (c->class_ncombine > 0) refresh_combined(cmop, c, mask);
        }
    } else {
        for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp)
            if (!is_pseudo_class(c) && !c->class_parentp && c->class_ncombine > 0) refresh_combined(cmop, c, mask);
    }
}

void cm_refresh_class_trees(CMO *cmop, int classno, int mask)
{
    if (!cmop->cmo_first_classp) return;
    cm_refresh_class_tree(cmop, classno > 0 ? cmo_classno_p(cmop, classno) : nullptr, mask);
}

void cm_refresh_class_accum_support_promoted_po_class(CMO *cmop, CLASS *seniorp, CLASS *pop, int mask)
{
    // The cycle depth starts again at 0, as the walk covers only the PO class's own subtree.
    if (pop) promote(seniorp, pop, mask, 0, cmop);
}

/* ---- Block and class queries ---- */

double cm_get_blk_support_curbal(CMO *, BLOCK *blkp)
{
    if (!blkp->pb_classp) return 0.0;
    // Uses the current ratio: a balance of 1,000 at ratio 0.8 counts as 800.
    return blkp->pb_balance * ibr_ratio(blkp, 3);
}

int cm_blk_is_supported(const BLOCK *blkp) { return blkp && is_supported(blkp) ? 1 : 0; }

double cm_get_blk_support_origbal(CMO *cmop, BLOCK *blkp)
{
    // Uses the original ratio and, unlike the current balance, does not ask whether the block has
    // a class.
    return cmo_get_blk_orig_bal(cmop, blkp, 1, 0, cmop->cmo_base_cdu_date) * ibr_ratio(blkp, 0);
}

int cm_class_is_pik(const CLASS *classp)
{
    return classp && classp->class_shortfalls_earn_int[SHORT_INTEREST] == EARN_INT_AS_BALANCE;
}

double cmo_get_blk_support_shortfall_curbal(CMO *, BLOCK *blkp, int exclude_pik)
{
    const CLASS *c = blkp->pb_classp;
    if (!c) return 0.0;
    const uint8_t *payback = c->class_shortfalls_payback;
    const double *acc = blkp->pb_accum_shortfall;
    auto paid_back = [&](int k) { return payback[k] != PAYBACK_FALSE; };
    double s = 0.0;
    if (paid_back(SHORT_INTEREST_LOSS)) s += acc[SHORT_INTEREST_LOSS];
    // Interest shortfall is left out once the block is paid down, matching the class sums.
    // exclude_pik serves callers whose balance already carries this amount, which would otherwise
    // count twice.
    if (paid_back(SHORT_INTEREST) && !blkp->pb_paiddown_flag && !(exclude_pik && cm_class_is_pik(c)))
        s += acc[SHORT_INTEREST];
    if (paid_back(SHORT_PRINCIPAL_LOSS)) s += acc[SHORT_PRINCIPAL_LOSS];
    if (paid_back(SHORT_COUPONCAP)) s += acc[SHORT_COUPONCAP];
    // Slot 9 lends only its setting here; the amounts come from slots 5 to 8.
    if (paid_back(SHORT_NSINT))
        for (int k = SHORT_NSINT_FIRST; k <= SHORT_NSINT_LAST; k++) s += acc[k];
    if (paid_back(SHORT_WDBALINT)) s += blkp->pb_wdbal_accum + acc[SHORT_WDBALINT];
    // Scaled by the same ratio as the current support balance, so that the two can be compared or
    // added.
    return s * ibr_ratio(blkp, 3);
}

double cm_class_pikbal(CMO *cmop, CLASS *classp)
{
    if (!classp) return 0.0;
    // The walk stops at the first PIK class on each branch, because its figure already includes
    // the shortfalls summed from below; going deeper would count them twice. The figures are only
    // as fresh as the last shortfall refresh.
    if (cm_class_is_pik(classp)) return classp->class_vshortfall_accum[SHORT_INTEREST];
    double s = 0.0;
    for (int i = 0; i < classp->class_n_subclasses && classp->class_vsubp; i++)
        s += cm_class_pikbal(cmop, classp->class_vsubp[i]);
    return s;
}

double cm_get_class_auw(CMO *cmop, CLASS *classp, int which)
{
    if (!classp) return 0.0;
    double s = 0.0;
    if (is_leaf(classp)) {
        for (int i = 0; i < classp->class_nblocks; i++) {
            const BLOCK *b = classp->class_vblkp[i];
            if (b) s += member_frac(classp, i) * (which == 0 ? b->pb_auw : b->pb_auw_alt);
        }
        return s;
    }
    // A null subclass adds 0 through the check at the top.
    for (int i = 0; i < classp->class_n_subclasses; i++) s += cm_get_class_auw(cmop, classp->class_vsubp[i], which);
    return s;
}

int cm_find_first_nonnotional_comb_class(CMO *, CLASS *classp, int *first_with_balp)
{
    const int n = classp->class_ncombine;
    int first = n, with_bal = -1;
    for (int i = 0; i < n && classp->class_vcombinep; i++) {
        const CLASS *k = classp->class_vcombinep[i];
        if (!k || k->class_notional_kind != 0) continue;
        if (first == n) first = i;
        // Reads the refreshed support balance. For notional kind 0 classes with supports 0, 0.0004
        // and 250, the function returns 0 and *first_with_balp is 2. When no class qualifies both
        // are the count, so a caller must compare with it before indexing.
        if (with_bal < 0 && k->class_support_bal >= 0.0005) with_bal = i;
    }
    if (first_with_balp) *first_with_balp = with_bal >= 0 ? with_bal : first;
    return first;
}

double cm_calc_trbal(CMO *, TRANCHE *trp)
{
    double s = 0.0;
    for (const BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        const BLOCK *b = ep->trblk_blkp;
        if (!b) continue;
        if (b->pb_notional_kind && trp->t_notional_mode == 1) continue;
        // A tranche either takes each block whole or its principal share: a block of 1,000 at
        // share 0.25 adds 250.
        s += trp->t_whole_block_bal ? b->pb_balance : b->pb_balance * ep->trblk_prin_share;
    }
    return s;
}

// The amounts are added to what out already holds, so the caller must zero it before the first
// tranche.
int get_tranche_structural_balances(CMO *cmop, TRANCHE *trp, double out[7])
{
    for (const BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        BLOCK *b = ep->trblk_blkp;
        if (!b) continue;
        const double o = cm_get_blk_support_origbal(cmop, b);
        double c = cm_get_blk_support_curbal(cmop, b);
        // A PIK class's interest shortfall sits inside the balance and is also part of out[4], so
        // it is taken off here. At ratio 1, a balance of 1,050 carrying 50 of paid-back shortfall
        // gives 1,000 current and 50 shortfall.
        if (cm_class_is_pik(b->pb_classp)) c -= b->pb_accum_shortfall[SHORT_INTEREST];
        if (is_supported(b)) {
            out[1] += c;
            out[0] += o;
            if (b->pb_notional_kind) {
                out[3] += c;
                out[2] += o;
            }
        } else if (b->pb_no_support_balance) {
            out[6] += c;
            out[5] += o;
        }
        if (is_supported(b) || !b->pb_no_support_balance) out[4] += cmo_get_blk_support_shortfall_curbal(cmop, b, 0);
    }
    // The marker replaces the summed originals; current balances and shortfall keep their sums.
    if (trp->t_flags & TRANCHE_FLAG_CREATION) out[0] = out[2] = out[5] = NOT_AVAILABLE;
    return 0;
}

namespace {

// Numbers months in sequence, so that differences work across years: 20231231 gives 24288 and
// 20240315 gives 24291, three months apart whatever the days.
int64_t month_index(int64_t yyyymmdd) { return yyyymmdd / 10000 * 12 + yyyymmdd / 100 % 100; }

/* A block's balance at the latest update. */
double update_bal(const BLOCK *b) { return cm_bal_at_factor(b, b->pb_latest_factor); }

} // namespace

int cm_is_tranche_refi_out(CMO *cmop, TRANCHE *trp, int64_t date)
{
    bool all_paid = true;
    for (const BLOCK_REF *ep = trp->t_block_list; ep && all_paid; ep = ep->trblk_next) {
        const BLOCK *b = ep->trblk_blkp;
        if (!b) continue;
        // On the latest update date the balance comes from the latest factor, on any other date
        // from pb_refi_bal. A tranche without blocks counts as fully paid.
        const double bal = date == cmop->cmo_latest_cdu_date ? update_bal(b) : b->pb_refi_bal;
        if (bal > 0) all_paid = false;
    }
    for (int i = 0; i < trp->t_n_refi && trp->t_refi_dates && trp->t_refi_roles; i++) {
        if (trp->t_refi_roles[i] != 1) continue;
        const int64_t md = month_index(date) - month_index(trp->t_refi_dates[i]);
        // For an entry dated 20240520, any date in June 2024 or later is enough; a date in May,
        // even before the 20th, also needs every block at zero.
        if (md >= 1 || (md == 0 && all_paid)) return 1;
    }
    return 0;
}

int cm_is_tranche_before_creation_date(CMO *cmop, TRANCHE *trp)
{
    if (!trp->t_block_list) return 0;
    const int64_t upd = cmop->cmo_latest_cdu_date;
    for (const BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        const BLOCK *b = ep->trblk_blkp;
        if (!b) continue;
        bool created = !(b->pb_creation_date > upd);
        // A block dated later in the update month counts as created if it already has a balance:
        // with update 20240601 and creation 20240620, a positive balance settles it. One created
        // block makes the whole tranche created.
        if (!created && month_index(b->pb_creation_date) == month_index(upd)) created = update_bal(b) > 0;
        if (created) return 0;
    }
    return 1;
}

/* ---- Rounding ---- */

void cm_possible_rounding_shortfalls(CMO *cmop)
{
    /* 1. */
    double total = 0.0;
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) {
        // Only positive amounts count, so a negative one on some block cannot hide a real
        // shortfall elsewhere.
        if (b->pb_period_intshort > 0) total += b->pb_period_intshort;
        if (b->pb_period_writedown > 0) total += b->pb_period_writedown;
    }
    if (!(total > 0)) return;
    /* 2. */
    const double tol = cm_deal_tolerance_val(cmop, TOL_WATERFALL_CASH_ROUNDING);
    // The test is on the deal's total, all or nothing. With a tolerance of 10, shortfalls of 3 and
    // 4 are both removed, while 6 and 5 both stay. A total equal to the tolerance stays too.
    if (total >= tol) return;
    /* 3. */
    const bool tracing = cm_payrule_tracing(cmop);
    if (tracing)
        cm_dbg_printf(cmop,
                      "!!!! Intshort/Writedown (%.2f) < WATERFALL_CASH_ROUNDING tolerance (%.2f)     Correction to "
                      "blocks follows\n",
                      total, tol);
    /* 4. */
    const bool accum_principal_loss = !cm_ignore_accum_shortfall(cmop, 2, 1);
    // Only block figures change in this loop. The class figures built from them are out of date
    // until the closing refresh, which rebuilds balances, writedowns and shortfalls but not the
    // support interest due.
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) {
        const double s = b->pb_period_intshort;
        if (s > 0) {
            b->pb_int_paid += s;
            b->pb_accum_shortfall[SHORT_INTEREST] -= s;
            /* A class whose interest shortfall earns as balance carried the
            ** shortfall in its balance: paid as interest, it leaves it. */
            if (cm_class_is_pik(b->pb_classp)) b->pb_balance -= s;
            b->pb_period_intshort = 0;
            if (tracing) cm_dbg_printf(cmop, "---- Block %s intshort %.2f removed\n", dbgname_from_blkp(cmop, b), s);
        }
        const double w = b->pb_period_writedown;
        if (w > 0) {
            // The written-down amount becomes principal paid, and both running writedown totals
            // step back by it. pb_balance is not touched, since a writedown and a principal
            // payment lower it alike.
            b->pb_prin_paid += w;
            b->pb_wdbal_accum -= w;
            b->pb_wdbal_accum2 -= w;
            b->pb_period_writedown = 0;
            // Reversed only when this kind of shortfall is being accumulated; otherwise the
            // subtraction would push the slot below what was ever added.
            if (accum_principal_loss) b->pb_accum_shortfall[SHORT_PRINCIPAL_LOSS] -= w;
            b->pb_period_loss_alloc = 0;
            if (tracing) cm_dbg_printf(cmop, "---- Block %s writedown %.2f removed\n", dbgname_from_blkp(cmop, b), w);
        }
    }
    /* 5. */
    cm_refresh_class_tree(cmop, nullptr, CLASS_REFRESH_BAL | CLASS_REFRESH_WRITEDOWN | CLASS_REFRESH_SHORTFALL);
}
