/*
** Support information of a class tree: for every child of a class, what
** ranks below it (its support balance), its support percentage against
** the class's credit-support basis, and the split of the tree's total into
** support, pari-passu and senior amounts. Variants: 1 at issue, 4 as of the
** latest update, 8 the period refresh, 16 now.
**
** Not built yet (each raises "cm_calc_tree_support_info: <what>: not yet
** supported"): combined classes (COMBINE_CLASSES), SUPER_SUPPORT_BALANCE
** formulas and the loss-scaled support of the most junior child of a PRORATA_BY_GROUP
** class. The payrule debugger's trace of each child is not written.
*/
#include "engine/period/cmopay_credit.h"

#include <cmath>

#include "engine/accounting/cmoacct_period.h"
#include "engine/load/cmorecords.h"
#include "engine/period/cmopay_credsupp.h"
#include "engine/period/cmopay_entity.h"
#include "engine/records/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/lang/cmopars.h"
#include "engine/period/cmopay_classtree.h"

namespace {

constexpr const char *kFn = "cm_calc_tree_support_info";

/* The column of a variant: 0 at issue, 1 latest update, 2 now. */
int column(int when) { return when == 1 ? 0 : when == 4 ? 1 : 2; }

bool has_support_balance_formula(const CLASS *c)
{
    return (c->class_support_flags & CLSF_SUPPORT_BALANCE) && c->class_support_bal_expr;
}

bool specifies_support(const CLASS *c) { return c->class_nsupport_class > 0 || c->class_nsupport_cred > 0; }

double pct_of(const CLASS *k, double support, double inv_basis)
{
    const double pct = 100.0 * support * inv_basis;
    return k->class_cs_pct_rounding > 0 ? cm_round_credit_support_pct(pct, k->class_cs_pct_rounding) : pct;
}

/* The basis of a class's children for when. */
double children_basis(CMO *cmop, CLASS *c, int when) { return cm_get_credit_basis(cmop, -1, c, when, nullptr); }

/* The junior child stays junior for the next, more senior, child: every
** child of a pro-rata class counts as the most junior, and so does a
** principal-only class ranking beside its senior. */
bool keeps_junior(const CLASS *c, CLASS *k)
{
    if (c->class_writedown_type & 1) return true;
    return k->class_po_related_senior != nullptr && class_is_pure_po(k);
}

/* SUPPORT_CLASSES: the listed classes' balances (original ones at issue);
** SUPPORT_CREDITS alone starts from the child visited before; the listed
** credits' available amounts are added. */
void specified_support(CMO *cmop, CLASS *k, CLASS *prev, int when, double &cur, double &gd_cur, double &orig,
                       double &gd_orig)
{
    if (k->class_nsupport_class > 0 && k->class_vsupport_classp) {
        double s = 0.0;
        for (int j = 0; j < k->class_nsupport_class; j++)
            if (CLASS *x = k->class_vsupport_classp[j]) s += when == 1 ? x->class_origbal : x->class_bal;
        if (when == 1) {
            orig = gd_orig = s;
            cur = k->class_cs_sub[2], gd_cur = k->class_cs_gd_sub[2];
        } else {
            cur = s;
            gd_cur = k->class_cs_gd_sub[2];
            orig = k->class_cs_sub[0], gd_orig = k->class_cs_gd_sub[0];
        }
    } else if (prev) {
        cur = prev->class_cs_sub[2], gd_cur = prev->class_cs_gd_sub[2];
        orig = prev->class_cs_sub[0], gd_orig = prev->class_cs_gd_sub[0];
    }
    for (int j = 0; j < k->class_nsupport_cred && k->class_vsupport_credp; j++) {
        CREDIT_ENHANCEMENT *cp = k->class_vsupport_credp[j];
        if (!cp) continue;
        const double now = cm_credit_available_for_credsupp(cmop, cp, 16);
        cur += now, gd_cur += now;
        if (when == 1) {
            const double at_issue = cm_credit_available_for_credsupp(cmop, cp, 1);
            orig += at_issue, gd_orig += at_issue;
        }
    }
}

void children(CMO *cmop, CLASS *c, int when)
{
    if (c == cmop->cmo_root_classp &&
        (c->class_distrib_class == 4 || (cmop->cmo_credit_support_basis & CSB_SHARE_COLLBAL)))
        return;
    double orig_basis;
    if (when == 1) {
        orig_basis = children_basis(cmop, c, 1);
        c->class_cs_basis[0] = orig_basis;
    } else {
        orig_basis = c->class_cs_basis[0];
        if (when == 4 && (c->class_support_flags & CLSF_SUPPORT_BASIS_FORMULA) && c->class_support_basis_expr)
            cm_support_formula_basis(cmop, c, 4, 1, 0, nullptr);
    }
    (void)orig_basis;
    const double basis = when == 1 ? c->class_cs_basis[0] : children_basis(cmop, c, when);
    if (when == 4) c->class_cs_basis[1] = basis;
    const double inv = basis < 0.0005 ? 0.0 : 1.0 / basis;

    CLASS *top = c;
    bool specified = specifies_support(c);
    for (int n = 0; top->class_parentp && n < 10000; n++) {
        top = top->class_parentp;
        specified = specified || specifies_support(top);
    }

    CLASS *junior = nullptr, *prev = nullptr;
    for (int i = c->class_n_subclasses - 1; i >= 0; prev = c->class_vsubp[i], i--) {
        CLASS *k = c->class_vsubp[i];
        if (!k) continue;
        if (when == 4) k->class_cs_basis[1] = basis;
        k->class_cs_pct[2] = 0.0;
        if (when == 1) {
            k->class_cs_basis[0] = children_basis(cmop, k, 1);
            k->class_cs_pct[0] = 0.0;
        }
        double cur = 0.0, gd_cur = 0.0, orig = 0.0, gd_orig = 0.0;
        if (has_support_balance_formula(k)) {
            cur = gd_cur = cm_eval_expr(cmop, k->class_support_bal_expr);
            orig = gd_orig = when == 1 ? k->class_orig_support_bal : k->class_cs_sub[0];
        } else if ((k->class_support_flags & CLSF_SUPER_SUPPORT_BALANCE) && k->class_super_support_bal_expr) {
            cm_not_yet_supported(cmop, kFn, "SUPER_SUPPORT_BALANCE formulas");
        } else if ((k->class_nsupport_class > 0 && k->class_n_subclasses <= 0) || k->class_nsupport_cred > 0) {
            specified_support(cmop, k, prev, when, cur, gd_cur, orig, gd_orig);
        } else if (junior) {
            double jc = 0.0, jgc = 0.0, jo = 0.0, jgo = 0.0;
            cm_calc_next_junior_subord(cmop, when, c, k, junior, &jc, &jgc, &jo, &jgo, nullptr);
            cur = jc + junior->class_cs_sub[2];
            gd_cur = jgc + junior->class_cs_gd_sub[2];
            if (when == 1) orig = jo + junior->class_cs_sub[0], gd_orig = jgo + junior->class_cs_gd_sub[0];
        } else {
            if (c->class_writedown_type == WDT_PRORATA_BY_GROUP)
                cm_not_yet_supported(cmop, kFn, "the most junior class of a PRORATA_BY_GROUP class");
            cur = c->class_cs_sub[2];
            gd_cur = c->class_cs_gd_sub[2];
            if (when == 1) orig = c->class_cs_sub[0], gd_orig = c->class_cs_gd_sub[0];
            k->class_cs_scaled[0] = c->class_cs_scaled[0];
            if (when == 1) k->class_cs_scaled[1] = c->class_cs_scaled[1];
        }
        k->class_cs_sub[2] = cur;
        k->class_cs_gd_sub[2] = gd_cur;
        k->class_cs_pct[2] = pct_of(k, cur, inv);
        if (when == 1) {
            k->class_cs_sub[0] = orig;
            k->class_cs_gd_sub[0] = gd_orig;
            if (k->class_cs_basis[0] >= 0.0005) k->class_cs_pct[0] = pct_of(k, orig, 1.0 / k->class_cs_basis[0]);
        } else if (when == 4) {
            k->class_cs_sub[1] = cur;
            k->class_cs_gd_sub[1] = gd_cur;
        }

        /* Decomposition: the child's own ranking balances are its
        ** pari-passu amounts; below an unspecified tree top with a total,
        ** its support and pari-passu amounts follow the top's ratio. */
        double pc = 0.0, pgc = 0.0, po = 0.0, pgo = 0.0;
        cm_calc_next_junior_subord(cmop, when, c, k, k, &pc, &pgc, &po, &pgo, nullptr);
        k->class_cs_pari[2] = pc, k->class_cs_gd_pari[2] = pgc;
        if (when == 4) k->class_cs_pari[1] = pc, k->class_cs_gd_pari[1] = pgc;
        if (when == 1) k->class_cs_pari[0] = po, k->class_cs_gd_pari[0] = pgo;
        if (!specified && !specifies_support(k)) {
            for (int v : {2, 1, 0}) {
                if ((v == 1 && when != 4) || (v == 0 && when != 1)) continue;
                const double tbal = v == 0 ? top->class_origbal : top->class_bal;
                if (!(top->class_cs_total[v] > 0.0) || tbal == 0.0) continue;
                k->class_cs_total[v] = top->class_cs_total[v];
                const double r = top->class_cs_pari[v] / tbal;
                const double base = junior ? junior->class_cs_sub[v] : c->class_cs_sub[v];
                k->class_cs_sub[v] += (r - 1.0) * (k->class_cs_sub[v] - base);
                k->class_cs_pari[v] *= r;
                k->class_cs_senior[v] = k->class_cs_total[v] - k->class_cs_pari[v] - k->class_cs_sub[v];
            }
        }
        if (!keeps_junior(c, k)) junior = k;
    }
}

} // namespace

void cm_calc_tree_support_info(CMO *cmop, CLASS *classp, int when)
{
    if (!classp) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_calc_tree_support_info: no class", "", "");
        return;
    }
    if (classp->class_ncombine > 0) cm_not_yet_supported(cmop, kFn, "combined classes");
    children(cmop, classp, when);
    for (int i = 0; i < classp->class_n_subclasses && classp->class_vsubp; i++) {
        CLASS *k = classp->class_vsubp[i];
        if (!k) continue;
        cm_calc_tree_support_info(cmop, k, when);
        if (when == 4) k->class_cs_pct[1] = k->class_cs_pct[2];
    }
    if (when == 8) cm_calc_sub_share(cmop, classp);
}

/* The column of when, for the block and tranche support. */
int cm_credsupp_column(int when) { return column(when); }
