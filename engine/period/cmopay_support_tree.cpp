/*
** Support information of a class tree: for every child of a class, what
** ranks below it (its support balance), its support percentage against
** the class's credit-support basis, and the split of the tree's total into
** support, pari-passu and senior amounts. Variants: 1 at issue, 4 as of the
** latest update, 8 the period refresh, 16 now.
**
** A class that combines subclasses (COMBINE_CLASSES) takes the support of
** the least supported of them and the split of their common total.
**
** Every child of a PRORATA_BY_GROUP class takes the class's support and
** what the loss simulation over the class's groups finds beyond their
** cushions. Not written: the payrule debugger's trace of each child.
*/
#include "engine/period/cmopay_credit.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/load/cmorecords.h"
#include "engine/period/cmopay_credsupp.h"
#include "engine/records/cmoentity_name.h"
#include "engine/period/cmopay_related.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/lang/cmopars.h"
#include "engine/period/cmopay_classtree.h"

namespace {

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

/* SUPER_SUPPORT_BALANCE: the formula's amount ranks at the level of the
** nearest subordinate ancestor A, so it is scaled from K's balance to A's
** (and by the class's pro-rata factor) and A's own support is added. The
** group-directed values keep the bare amount unless the class has a senior
** support group of its own. */
void super_support(CMO *cmop, CLASS *c, CLASS *k, int when, double &cur, double &gd_cur, double &orig, double &gd_orig)
{
    CLASS *A = k->class_parentp;
    while (A && !(A->class_writedown_type & 2)) A = A->class_parentp;
    const double v = cm_eval_expr(cmop, k->class_super_support_bal_expr);
    const double v0 = k->class_orig_super_support_bal;
    auto factor = [&](int w, int same_group) {
        double f = 1.0;
        cm_get_prorata_credsupp_scale_factor(cmop, c, &f, nullptr, nullptr, w, same_group, 0, 0.0);
        return f;
    };
    auto level = [&](double amount, double f, double a_bal, double k_bal, double a_sub) {
        if (!A) return amount * f;
        return amount * f * (k_bal < 1e-9 ? 0.0 : a_bal / k_bal) + a_sub;
    };
    const double fc = factor(when == 1 ? 16 : when, 0);
    cur = level(v, fc, A ? A->class_bal : 0.0, k->class_bal, A ? A->class_cs_sub[2] : 0.0);
    gd_cur = v;
    orig = level(v0, factor(1, 0), A ? A->class_origbal : 0.0, k->class_origbal, A ? A->class_cs_sub[0] : 0.0);
    gd_orig = v0;
    if (c->class_support_senior_groupno > 0 && c->class_support_senior_groupno != c->class_support_groupno) {
        gd_cur = level(v, factor(when == 1 ? 16 : when, 1), A ? A->class_bal : 0.0, k->class_bal,
                       A ? A->class_cs_gd_sub[2] : 0.0);
        gd_orig = level(v0, factor(1, 1), A ? A->class_origbal : 0.0, k->class_origbal, A ? A->class_cs_gd_sub[0] : 0.0);
    }
}

/* What the PRORATA_BY_GROUP loss simulation finds beyond the groups'
** cushions for a loss of the child's balance (its excess-loss output): the
** amount the child's support gains from the parent's groups. */
double pbg_excess_loss(CMO *cmop, CLASS *c, CLASS *k, int when, double loss)
{
    int done = 1;
    double excess = 0.0;
    cm_prorata_by_group_loss_scale_frac(cmop, k, c, k, when, &done, &excess, nullptr, loss);
    return excess;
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
            super_support(cmop, c, k, when, cur, gd_cur, orig, gd_orig);
        } else if ((k->class_nsupport_class > 0 && k->class_n_subclasses <= 0) || k->class_nsupport_cred > 0) {
            specified_support(cmop, k, prev, when, cur, gd_cur, orig, gd_orig);
        } else if (junior) {
            double jc = 0.0, jgc = 0.0, jo = 0.0, jgo = 0.0;
            cm_calc_next_junior_subord(cmop, when, c, k, junior, &jc, &jgc, &jo, &jgo, nullptr);
            cur = jc + junior->class_cs_sub[2];
            gd_cur = jgc + junior->class_cs_gd_sub[2];
            if (when == 1) orig = jo + junior->class_cs_sub[0], gd_orig = jgo + junior->class_cs_gd_sub[0];
        } else {
            cur = c->class_cs_sub[2];
            gd_cur = c->class_cs_gd_sub[2];
            if (when == 1) orig = c->class_cs_sub[0], gd_orig = c->class_cs_gd_sub[0];
            k->class_cs_scaled[0] = c->class_cs_scaled[0];
            if (when == 1) k->class_cs_scaled[1] = c->class_cs_scaled[1];
            if (c->class_writedown_type == WDT_PRORATA_BY_GROUP) {
                /* The loss simulation reads the child's support as stored. */
                k->class_cs_sub[2] = cur, k->class_cs_gd_sub[2] = gd_cur;
                if (when == 1) k->class_cs_sub[0] = orig, k->class_cs_gd_sub[0] = gd_orig;
                cur += pbg_excess_loss(cmop, c, k, when == 1 ? 16 : when, k->class_support_bal);
                if (when == 1) orig += pbg_excess_loss(cmop, c, k, 1, k->class_support_origbal);
            }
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

/* The variants a computation fills: now always, and the one asked for. */
std::vector<int> computed_columns(int when)
{
    if (when == 1) return {2, 0};
    if (when == 4) return {2, 1};
    return {2};
}

/* The pari-passu and senior amounts of a subclass the tree walk has not
** split yet, taken as the period's callback would see them. */
void split_subclass(CMO *cmop, CLASS *s, int when)
{
    struct Restore {
        CMO *c;
        int32_t stage, per;
        ~Restore() { c->cmo_in_info_1period_fcn = stage, c->cmo_credsupp_per = per; }
    } restore{cmop, cmop->cmo_in_info_1period_fcn, cmop->cmo_credsupp_per};
    if (when != 4) cmop->cmo_in_info_1period_fcn = 1, cmop->cmo_credsupp_per = cmop->cmo_curper;
    double pp[8] = {}, sen[8] = {};
    get_pari_passu_amount(cmop, cmop->cmo_first_trp, s, pp, 0);
    const int room = cmop->cmo_ntranches + 1;
    std::vector<int> scratch((size_t)room);
    int count = 0;
    get_senior_amount(cmop, nullptr, s, sen, scratch.data(), &count, room, 0);
    for (int v : computed_columns(when)) {
        if (s->class_cs_total[v] != 0.0) continue;
        const int e = v == 0 ? 0 : 1;
        s->class_cs_pari[v] = pp[e];
        s->class_cs_senior[v] = sen[e];
        s->class_cs_total[v] = s->class_cs_sub[v] + s->class_cs_pari[v] + s->class_cs_senior[v];
    }
}

/* A class that combines subclasses (COMBINE_CLASSES) takes the support of
** its least supported subclass, unless a SUPPORT_BALANCE formula gives it;
** its total and the split of it come from the subclasses while they agree
** on the total. */
void combined(CMO *cmop, CLASS *c, int when)
{
    if (has_support_balance_formula(c)) {
        const double v = cm_eval_expr(cmop, c->class_support_bal_expr);
        c->class_cs_sub[2] = v;
        if (c->class_cs_basis[1] >= 0.0005) c->class_cs_pct[1] = v * 100.0 / c->class_cs_basis[1];
        if (when == 1) {
            c->class_cs_sub[0] = c->class_orig_support_bal;
            if (c->class_cs_basis[0] >= 0.0005) c->class_cs_pct[0] = c->class_orig_support_bal * 100.0 / c->class_cs_basis[0];
        }
        return;
    }
    c->class_cs_pct[2] = 100.0;
    c->class_cs_sub[2] = 0.0;
    if (when == 1) c->class_cs_pct[0] = 100.0;
    else if (when == 4) c->class_cs_pct[1] = 100.0;
    bool skip = (c->class_support_flags & (CLSF_SUPPORT_BASIS_FORMULA | CLSF_SUPPORT_BASIS_GROUP)) != 0;
    bool first = true;
    const std::vector<int> cols = computed_columns(when);
    for (int i = 0; i < c->class_ncombine && c->class_vcombinep; i++) {
        CLASS *s = c->class_vcombinep[i];
        if (!s || s == c || (s->class_support_flags & CLSF_NO_CREDSUPP)) continue;
        double totals[3];
        std::copy(s->class_cs_total, s->class_cs_total + 3, totals);
        if (!skip) split_subclass(cmop, s, when);
        for (int v : cols) {
            if (first) {
                c->class_cs_total[v] = s->class_cs_total[v];
                c->class_cs_sub[v] = s->class_cs_sub[v];
                c->class_cs_pari[v] = s->class_cs_pari[v];
                c->class_cs_senior[v] = s->class_cs_senior[v];
                continue;
            }
            c->class_cs_sub[v] = std::min(c->class_cs_sub[v], s->class_cs_sub[v]);
            c->class_cs_senior[v] = std::min(c->class_cs_senior[v], s->class_cs_senior[v]);
            c->class_cs_pari[v] = c->class_cs_total[v] - c->class_cs_sub[v] - c->class_cs_senior[v];
            if (std::fabs(c->class_cs_total[v] - s->class_cs_total[v]) >= 1e-5 * std::fabs(c->class_cs_total[v])) {
                c->class_cs_total[v] = 0.0;
                skip = true;
            }
        }
        std::copy(totals, totals + 3, s->class_cs_total);
        if (first || c->class_cs_pct[2] > s->class_cs_pct[2] + 1e-12) {
            c->class_cs_pct[2] = s->class_cs_pct[2];
            c->class_cs_sub[2] = s->class_cs_sub[2];
            c->class_cs_min_subclass = s;
        }
        if (when == 4 && (first || c->class_cs_pct[1] > s->class_cs_pct[1] + 1e-12)) {
            c->class_cs_pct[1] = s->class_cs_pct[1];
            c->class_cs_basis[1] = s->class_cs_basis[1];
        }
        if (when == 1 && (first || c->class_cs_pct[0] > s->class_cs_pct[0] + 1e-12)) {
            c->class_cs_pct[0] = s->class_cs_pct[0];
            c->class_cs_sub[0] = s->class_cs_sub[0];
        }
        first = false;
    }
}

} // namespace

void cm_calc_tree_support_info(CMO *cmop, CLASS *classp, int when)
{
    if (!classp) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_calc_tree_support_info: no class", "", "");
        return;
    }
    if (classp->class_ncombine > 0) combined(cmop, classp, when);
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
