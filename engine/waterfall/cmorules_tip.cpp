/*
** The class waterfall and the collection-account tip.
**
** Each class is allocated the principal it should get in the period
** (class_optimal_alloc). Allocation a class cannot use, because it exceeds
** the class's balance, rises out of it and is placed on other classes of
** the tree by their WATERFALL and DISTRIB_WATERFALL settings. Tipping the
** collection account runs the whole sequence: the shifting-interest
** fractions, the payback of allocation shortfalls, the waterfall below
** each top class, the collection account into the root class, and the
** class accounts handed down the tree.
*/
#include <algorithm>
#include <cstdio>

#include "engine/groups/cmogroup_vect.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/period/cmopay_period.h"
#include "engine/records/classes/cmoclasstree.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/runtime/cmoutil.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"

namespace {

// With any value but WTF_RULES, WTF_ROOTLIST or an unlisted one, a class passes up excess found in
// its subclasses; WTF_RULES measures the class's own excess and does not look below it.
enum { WTF_SUBORD = 1, WTF_SHARE = 2, WTF_UP = 3, WTF_RULES = 4, WTF_ROOTLIST = 5 };
enum { DWTF_PRINCIPAL = 1, DWTF_BALANCE = 2 };
enum { DISTRIB_RULES = 3 };
enum { PAYBACK_FALSE = 2 };
enum { CI_NEGAM = 7 }; /* the NEGAM entry of coll_i_list */
// Cutoff for amounts too small to move: a shortfall payback or a leftover of 0.0004 is ignored,
// and a class whose weight is below it is not used as a divisor.
constexpr double kAllocZero = 0.0005;

const char *cname(const CLASS *cp) { return cm_longname(cp->class_name); }

bool tracing(CMO *cmop) { return cm_payrule_tracing(cmop) != 0; }

bool is_dummy(const CLASS *cp) { return cp && (cp->class_markbits & CLASS_MARK_DUMMY); }

// Only the first subclass is looked at, so one marked entry there decides for the whole list.
bool has_dummy_subclasses(const CLASS *cp)
{
    return cp->class_n_subclasses > 0 && cp->class_vsubp && is_dummy(cp->class_vsubp[0]);
}

/* The allocation moves by a; the copy after the waterfall follows. */
void add_alloc(CLASS *cp, double a)
{
    cp->class_optimal_alloc += a;
    cp->class_alloc_in += a;
    cp->class_alloc_after_waterfall = cp->class_optimal_alloc;
}

// An allocation already above the balance gives 0, not a negative amount, so placing an amount
// never takes allocation away.
double room(const CLASS *cp) { return std::max(0.0, cp->class_bal - cp->class_optimal_alloc); }

/* The walks below go one class down a step; a tree deeper than the deal
** has classes has a cycle, which the tree checks at load refuse. */
void check_depth(CMO *cmop, const CLASS *cp, int depth)
{
    if (depth <= cmop->cmo_nclasses) return;
    char msg[200];
    snprintf(msg, sizeof msg, "Class waterfall: class %s lies below itself in the class tree", cname(cp));
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

// Shortfalls are paid back on the lowest classes. A class with dummy subclasses is treated as a
// lowest class itself, and its dummies are redone after its allocation changes.
void payback_allocshort(CMO *cmop, CLASS *cp, int depth)
{
    check_depth(cmop, cp, depth);
    if (cp->class_n_subclasses > 0 && !has_dummy_subclasses(cp)) {
        for (int i = 0; i < cp->class_n_subclasses; i++)
            if (cp->class_vsubp[i]) payback_allocshort(cmop, cp->class_vsubp[i], depth + 1);
        return;
    }
    // Leaving here, before the accumulator is touched, keeps the shortfall of a class that does
    // not pay it back.
    if (cp->class_shortfalls_payback[SF_ALLOCATION] == PAYBACK_FALSE) return;
    double &shortfall = cp->class_vshortfall_accum[SF_ALLOCATION];
    // The payback stops at the class's balance: with balance 100, allocation 90 and shortfall 25,
    // x is 10. An allocation already over the balance makes x negative, and the test below skips
    // it.
    const double x = std::min(cp->class_bal - cp->class_optimal_alloc, shortfall);
    if (x >= kAllocZero) {
        add_alloc(cp, x);
        if (tracing(cmop))
            cm_dbg_printf(cmop,
                          "PAYBACK: ALLOCATION SHORTFALL: \n    $%.2f is added to class (\"%s\") optimal allocation ( $%.2f )\n",
                          x, cname(cp), cp->class_optimal_alloc);
        if (has_dummy_subclasses(cp)) cm_do_dummy_subclasses(cmop, cp);
    }
    shortfall = 0;
}

void waterfall_root(CMO *cmop, CLASS *cp, int depth);

// Returns the excess that rises out of cp. That amount is still counted in cp's own allocation on
// return; the caller must take it out with collect_waterfall, as rise does for each subclass.
double waterfall_tree(CMO *cmop, CLASS *cp, int depth)
{
    check_depth(cmop, cp, depth);
    if (cp->class_n_subclasses == 0 && cp->class_waterfall != WTF_RULES)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "HANDLE_WATERFALL: ground class must be CLASSWTF_RULES", "", "");
    double s = 0;
    auto rise = [&](CLASS *sub) {
        const double t = waterfall_tree(cmop, sub, depth + 1);
        if (t > 0) {
            s += t;
            collect_waterfall(cmop, sub, t);
        }
    };
    switch (cp->class_waterfall) {
    case WTF_RULES: s = std::max(0.0, cp->class_optimal_alloc - cp->class_bal); break;
    case WTF_UP:
        for (int i = 0; i < cp->class_n_subclasses; i++)
            if (cp->class_vsubp[i]) rise(cp->class_vsubp[i]);
        break;
    // Excess moves only to later subclasses in list order. Say A has balance 100 and allocation
    // 130, and B, a ground class, has balance 50 and allocation 30: A's 30 rises, B takes 20, and
    // 10 is returned.
    case WTF_SUBORD:
        for (int i = 0; i < cp->class_n_subclasses; i++) {
            CLASS *sub = cp->class_vsubp[i];
            if (!sub) continue;
            // The carried excess is placed before this subclass's own excess is measured, so an
            // excess that appears below it as a result still rises in the same step.
            if (s > 0 && sub->class_bal >= kAllocZero) distr_waterfall_tree(cmop, sub, &s);
            rise(sub);
        }
        break;
    case WTF_SHARE:
        for (int i = 0; i < cp->class_n_subclasses; i++)
            if (cp->class_vsubp[i]) rise(cp->class_vsubp[i]);
        // The pooled excess is taken out of cp first, because distr_waterfall_tree adds what it
        // places to cp again on its way down. What could not be placed is then put back into cp,
        // so that the returned amount is once more part of cp's allocation.
        collect_waterfall(cmop, cp, s);
        distr_waterfall_tree(cmop, cp, &s);
        if (s > 0) collect_waterfall(cmop, cp, -s);
        break;
    // Each subclass is settled as a root of its own, so nothing rises and s stays 0.
    case WTF_ROOTLIST:
        for (int i = 0; i < cp->class_n_subclasses; i++)
            if (cp->class_vsubp[i]) waterfall_root(cmop, cp->class_vsubp[i], depth + 1);
        break;
    default: break;
    }
    return s;
}

void waterfall_root(CMO *cmop, CLASS *cp, int depth)
{
    double s = waterfall_tree(cmop, cp, depth);
    // An excess at or above the tolerance is left in the root class's allocation; only a smaller
    // one is spread again over the tree.
    if (s > 0 && s < cm_deal_tolerance_val(cmop, TOL_ROOT_WATERFALL_CLEANUP)) {
        if (tracing(cmop))
            cm_dbg_printf(cmop,
                          "Root class \"%s\" has small amount of waterfall $%.2f, cleaning up by allocating to other "
                          "classes\n",
                          cname(cp), s);
        collect_waterfall(cmop, cp, s);
        distr_waterfall_tree(cmop, cp, &s);
    }
}

/* The fractions of shifting-interest groups come from their shift
** schedules and REDUCE_WHEN tests, decided once in the pass. */
void eval_shiftint_frac(CMO *cmop, int groupno) { cm_eval_shiftint_frac(cmop, groupno); }

} // namespace

// The weight by which an amount is shared among subclasses: allocation already held, or balance
// not yet allocated. Any other setting weighs 0, which makes distr_waterfall_tree fall back to
// balance.
double get_waterfall_freebal(CMO *, CLASS *cp, int kind)
{
    switch (kind) {
    case DWTF_PRINCIPAL: return cp->class_optimal_alloc;
    case DWTF_BALANCE: return cp->class_bal - cp->class_optimal_alloc;
    default: return 0;
    }
}

// A negative amount gives allocation back to the class, as the WTF_SHARE case does with its
// remainder.
void collect_waterfall(CMO *cmop, CLASS *cp, double a)
{
    add_alloc(cp, -a);
    if (tracing(cmop)) cm_dbg_printf(cmop, "Waterfall $%.2f collected from class %s\n", a, cname(cp));
}

// Places up to *amountp on cp and shares it down the tree, reducing *amountp by what cp took. Each
// subclass then applies its own DISTRIB_WATERFALL setting to its share.
void distr_waterfall_tree(CMO *cmop, CLASS *cp, double *amountp)
{
    int kind = cp->class_distrib_waterfall;
    // Read before cp's allocation grows, so that the weight matches the subclasses' weights, which
    // are also still unchanged when their shares are worked out.
    double free = get_waterfall_freebal(cmop, cp, kind);
    if (free < kAllocZero) {
        if (kind == DWTF_BALANCE) return;
        kind = DWTF_BALANCE;
        free = get_waterfall_freebal(cmop, cp, kind);
    }
    if (free < kAllocZero) return;
    // The room in the balance is the cap even when the weights are allocations.
    const double x = std::min(*amountp, room(cp));
    *amountp -= x;
    add_alloc(cp, x);
    if (tracing(cmop)) cm_dbg_printf(cmop, "Waterfall $%.2f allocated to class (\"%s\")\n", x, cname(cp));
    if (!(x > 0) || cp->class_n_subclasses == 0) return;
    // Here rest is the part of x no subclass has taken. With x 30, free 100 and subclass
    // allocations 60 and 40, the shares are 18 and 12; if the first has room for only 10, its p
    // comes back as 8 and rest ends at 8.
    double rest = x;
    for (int i = 0; i < cp->class_n_subclasses; i++) {
        CLASS *sub = cp->class_vsubp[i];
        if (!sub) continue;
        double p = get_waterfall_freebal(cmop, sub, kind) / free * x;
        rest -= p;
        distr_waterfall_tree(cmop, sub, &p);
        rest += p;
    }
    if (rest >= kAllocZero) {
        // Taken out of cp before the second attempt, since the nested call adds what it places to
        // cp again; otherwise it would count twice.
        add_alloc(cp, -rest);
        if (kind != DWTF_BALANCE) {
            // The nested call reads its weights from the class, so the setting is switched to
            // balance for that call and then restored. A call already sharing by balance does not
            // try again, which ends the recursion.
            const uint8_t saved = cp->class_distrib_waterfall;
            cp->class_distrib_waterfall = DWTF_BALANCE;
            distr_waterfall_tree(cmop, cp, &rest);
            cp->class_distrib_waterfall = saved;
        }
    }
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level > 9) {
        double limit = cm_deal_tolerance_val(cmop, TOL_WRITEDOWN_0LOSS);
        // In run mode 12 a leftover of up to at least 1000 goes unreported.
        if (cmop->cmo_run_mode == 12) limit = std::max(limit, 1000.0);
        if (rest > limit) {
            CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
            char msg[300];
            snprintf(msg, sizeof msg, "Month (%d): waterfall allocation $%.2f left in class (\"%s\")\n",
                     cmop->cmo_curper, rest, cname(cp));
            test_whole_loan_if_xxxx(cmop, msg, 7, 1);
        }
    }
}

// The result is still inside cp's allocation, and the caller has to collect it.
double handle_waterfall_tree(CMO *cmop, CLASS *cp) { return waterfall_tree(cmop, cp, 0); }

void handle_waterfall_root(CMO *cmop, CLASS *cp) { waterfall_root(cmop, cp, 0); }

void payback_allocshort_tree(CMO *cmop, CLASS *cp)
{
    if (cp) payback_allocshort(cmop, cp, 0);
}

// The order matters: shortfall paybacks raise allocations and use up room, so they come before the
// waterfall, which then places excess in the room that remains. The class accounts are handed down
// last, once the allocations are settled.
void cm_tip_bucket(CMO *cmop)
{
    if (cmop->cmo_has_shiftint)
        for (int g = 0; g <= cmop->cmo_max_groupno; g++)
            if (cm_groupp(cmop, g)) eval_shiftint_frac(cmop, g);
    cmop->cmo_rule_stage = 2;
    CLASS *root = cmop->cmo_root_classp;
    payback_allocshort_tree(cmop, root);
    cm_refresh_class_trees(cmop, 0, 48);
    for (int i = 0; i < cmop->cmo_n_top_classes && cmop->cmo_vtop_classes; i++)
        if (cmop->cmo_vtop_classes[i]) handle_waterfall_root(cmop, cmop->cmo_vtop_classes[i]);
    // Without a root class the waterfalls of any top classes have run, but the collection account
    // keeps its cash.
    if (!root) return;
    root->class_account += cmop->cmo_collection_acct;
    if (tracing(cmop))
        cm_dbg_printf(cmop, "---- Paid %.2f to class %s as %s\n", cmop->cmo_collection_acct, cname(root),
                      "collection account");
    // Cleared only after the root has been credited and the trace has printed the amount; the cash
    // now sits in the root's account and must not be counted in both.
    cmop->cmo_collection_acct = 0;
    cmop->cmo_bv_funds = 0;
    root->class_optimal_alloc = 0;
    root->class_negam_avail =
        cmop->cmo_custom_alloc_negam_amount ? root->class_negam_due : cm_coll_i_misc(cmop, CI_NEGAM, 0, 1);
    for (int i = 0; i < cmop->cmo_n_top_classes && cmop->cmo_vtop_classes; i++)
        if (cmop->cmo_vtop_classes[i]) distr_class_account(cmop, cmop->cmo_vtop_classes[i], 0);
}
