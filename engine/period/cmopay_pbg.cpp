/*
** The support scale factor of a class below a PRORATA_BY_GROUP parent: the
** collateral loss, spread over the parent's groups, that a loss reaching
** the class stands for, divided by that loss. Each group's cushion (its
** subordinate bonds and OC outside the PRORATA_BY_GROUP tree) and the
** parent's shared subordination are used up in the simulation of
** cm_calc_pbg_bal_to_coll.
*/
#include "engine/period/cmopay_credsupp.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/clock/cmoshare.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"

namespace {

// An absolute amount: a loss or a child collateral below it counts as none, while REL_TOL is
// relative to the figure compared.
constexpr double ZERO = 0.0005;
constexpr double REL_TOL = 1e-10;
constexpr int METHOD_BY_GROUP_LOSS = -4;

/* v, or 0 when it is within REL_TOL of ref. */
double cut(double v, double ref) { return std::fabs(v) < REL_TOL * std::fabs(ref) ? 0.0 : v; }

// Only when 1 reads the original balance; other values read the balance at lag 0. Capitalized
// interest is added in both cases.
double coll_plus_ci(CMO *cmop, int g, int when)
{
    GROUP *gp = cm_coll_group_or_die(cmop, g);
    const double c = when == 1 ? cm_coll_orig_bal(cmop, g) : cm_coll_bal_lagmon(cmop, g, 0);
    return c + get_capitalized_int(cmop, gp, when);
}

double pbg_sub(CMO *cmop, int g, int when)
{
    GROUP *gp = cm_coll_group_or_die(cmop, g);
    return when == 1 ? gp->group_orig_pbg_sub_bal : when == 4 ? gp->group_upd_pbg_sub_bal : gp->group_cur_pbg_sub_bal;
}

double sum(const std::vector<double> &v)
{
    double s = 0.0;
    for (double x : v) s += x;
    return s;
}

} // namespace

// Returns the plain collateral ratio with *donep 1 when no simulation applies, else sets *donep to
// 0 and returns simulated collateral loss over L. src and the three output pointers may be null;
// parent and child may not.
double cm_prorata_by_group_loss_scale_frac(CMO *cmop, CLASS *src, CLASS *parent, CLASS *child, int when, int *donep,
                                           double *excessp, double *pbglossp, double L)
{
    if (donep) *donep = 1;
    if (excessp) *excessp = 0.0;
    if (pbglossp) *pbglossp = 0.0;
    const int gp_no = parent->class_groupno < 0 ? 0 : parent->class_groupno;
    const int gq_no = child->class_groupno < 0 ? 0 : child->class_groupno;
    const double CP = coll_plus_ci(cmop, gp_no, when), CQ = coll_plus_ci(cmop, gq_no, when);
    double F0 = CP / CQ;
    // This overrides the quotient just taken, so a zero or tiny CQ cannot leak an infinite factor.
    // Otherwise CP 200 over CQ 50 gives 4.
    if (std::fabs(CP - CQ) <= 1e-12 * std::fabs(CP) || std::fabs(CQ) < ZERO || CP == 0.0) F0 = 1.0;
    // Leaving here for a tiny L also keeps the final division by L defined.
    if ((parent->class_support_flags & CLSF_NO_BY_GROUP) || L < ZERO) return F0;

    const bool orig = when == 1;
    /* What ranks below the parent and below the source class (their tree
    ** support balances), and the source's accumulated scaled junior support. */
    const double SP = orig ? parent->class_cs_sub[0] : parent->class_cs_sub[2];
    // Support strictly between the class and the parent. Without a src it is -SP, so for a
    // positive SP the later SX step is skipped.
    double SX = (src ? (orig ? src->class_cs_sub[0] : src->class_cs_sub[2]) : 0.0) - SP;
    const double J = src ? (orig ? src->class_cs_scaled[1] : src->class_cs_scaled[0]) : 0.0;

    GROUP *pgp = cm_coll_group_or_die(cmop, gp_no);
    const int method = pgp->group_credit_method;
    std::vector<double> c, e;
    std::vector<int> grp;
    for (int i = 0; i < pgp->group_nmembers && pgp->group_members; i++) {
        const int g = pgp->group_members[i];
        c.push_back(coll_plus_ci(cmop, g, when));
        // May be negative, when the tree's part exceeds the group's own cushion. c, e and grp
        // share one index.
        e.push_back(get_group_block_bal_subord(cmop, g, when) + get_group_oc(cmop, g, when) - pbg_sub(cmop, g, when));
        grp.push_back(g);
    }
    if (parent->class_nrelated_po > 0 && parent->class_vrelated_po) {
        const double cpo = CP - sum(c);
        double promoted = 0.0;
        for (int i = 0; i < parent->class_nrelated_po; i++)
            if (CLASS *po = parent->class_vrelated_po[i])
                promoted += orig ? po->class_promoted_support_origbal : po->class_promoted_support_bal;
        c.push_back(cpo);
        e.push_back(cpo - promoted);
        // -1 can't match gq_no, which is at least 0, so the PO remainder is never taken for the
        // child's group.
        grp.push_back(-1);
    }
    const double sc0 = sum(c);
    if ((when == 1 || when == 4) && std::fabs(CP - sc0) > 100.0)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                              cmopars_fmt("PRORATA_BY_GROUP class %s (group %d) coll_bal not match sum of its subclass "
                                          "coll_bals: %.2f <> %.2f (%s)",
                                          parent->class_name, gp_no, CP, sc0, when == 1 ? "AT_ISSUE" : "AT_LATESTCDU")
                                  .c_str());
    int q = -1;
    for (size_t i = 0; i < grp.size() && q < 0; i++)
        if (grp[i] == gq_no) q = (int)i;
    if (q < 0) return F0;
    if (donep) *donep = 0;
    const int n = (int)c.size();

    /* Cushions beyond the collateral are cut back in proportion. */
    double se = sum(e), sc = sum(c);
    if (se > sc) {
        double pos = 0.0;
        for (double x : e)
            if (x > 0) pos += x;
        // Only positive cushions shrink: e {80, 60, -20} against collateral 100 is 20 over, so k =
        // 1 - 20/140 and the sum becomes 100.
        const double k = 1.0 - (se - sc) / pos;
        for (double &x : e)
            if (x > 0) x *= k;
    }
    /* The parent's own subordination goes first, across all groups. */
    se = sum(e);
    const double A = se < SP ? se : SP;
    if (A > 0 && sc > 0) {
        const double r = A / sc;
        // e must be reduced before c is scaled, as both lose the same c * r and c - e stays put.
        // With c {60, 40}, e {10, 5} and A 10, they become {54, 36} and {4, 1}.
        for (int i = 0; i < n; i++) e[i] -= c[i] * r, c[i] *= 1.0 - r;
    }
    se = sum(e), sc = sum(c);
    double Lr = L, X = 0.0, excess = 0.0;
    if (std::fabs(se) <= sc * REL_TOL) {
        Lr = L;
    } else if (se < 0) {
        double neg = 0.0;
        for (double x : e)
            if (x < 0) neg -= x;
        // The share of each negative cushion that is a net shortfall: e {-30, 10} gives d = 20/30,
        // m {20, 0} and e {-10, 10}, which sums to zero.
        const double d = -se / neg;
        std::vector<double> m(n, 0.0);
        for (int i = 0; i < n; i++)
            if (e[i] < 0) m[i] = -e[i] * d, e[i] *= 1.0 - d;
        const double M = sum(m);
        if (SX > 0) SX -= M;
        if (m[q] > 0) {
            const double a = M >= sc * 1e12 ? 0.0 : M / sc;
            std::vector<double> t(n), tm(n);
            // Spreads M by collateral while keeping t - tm equal to m: c {60, 40} and m {20, 0}
            // give t {12, 8} and tm {-8, 8}.
            for (int i = 0; i < n; i++) t[i] = a != 0.0 ? c[i] * a : m[i], tm[i] = t[i] - m[i];
            const double B = cm_calc_pbg_bal_to_coll(cmop, t.data(), tm.data(), n, q, m[q]);
            if (m[q] > J) {
                // J absorbs the first part of the group's shortfall; only the rest can take this
                // loss.
                double E = cut(m[q] - J, m[q]);
                X = cm_calc_pbg_bal_to_coll(cmop, t.data(), tm.data(), n, q, E);
                if (E > L) {
                    // Only L of E is lost, so the collateral for the remaining E - L comes off.
                    // With E 30 and L 10, X is the figure for 30 less that for 20, and Lr becomes
                    // 0.
                    X -= cm_calc_pbg_bal_to_coll(cmop, t.data(), tm.data(), n, q, E - L);
                    E = L;
                }
                Lr = cut(L - E, L);
                if (pbglossp) *pbglossp = E;
            }
            excess = M - B;
        } else {
            excess = M;
        }
    } else {
        // Spreads the leftover cushion so that e sums to zero: c {54, 36} and e {4, 1} become {51,
        // 34} and {1, -1}.
        const double r = se / sc;
        for (int i = 0; i < n; i++) e[i] -= c[i] * r, c[i] *= 1.0 - r;
    }
    /* The subordination between the class and the parent. */
    sc = sum(c);
    if (SX > 0 && sc > 0) {
        const double r = SX / sc;
        double U = 0.0;
        for (int i = 0; i < n; i++) {
            // Taken before c is scaled down, since the cushion is charged on the old balance.
            const double share = c[i] * r;
            c[i] *= 1.0 - r;
            if (method != METHOD_BY_GROUP_LOSS) {
                if (e[i] > 0) {
                    const double u = e[i] <= share ? e[i] : share;
                    e[i] -= u, U += u;
                }
            } else if (e[i] > c[i]) {
                U += e[i] - c[i];
                e[i] = c[i];
            }
        }
        double V = 0.0;
        for (double x : e)
            if (x < 0) V -= x;
        if (U > 0 && V > 0) {
            // Cushion used up in some groups offsets deficits in others: U 4 against V 10 leaves
            // 60% of each deficit, and U at or above V clears them.
            const double k = 1.0 - std::min(1.0, U / V);
            for (double &x : e)
                if (x < 0) x *= k;
        }
    }
    double R;
    if (method != METHOD_BY_GROUP_LOSS) {
        const double T = cut(c[q] - e[q], c[q]);
        const double Y = cm_calc_pbg_bal_to_coll(cmop, c.data(), e.data(), n, q, T);
        // The loss is the step from T down to T - Lr, so its collateral is the difference Y - Z.
        const double Z = cm_calc_pbg_bal_to_coll(cmop, c.data(), e.data(), n, q, cut(T - Lr, T));
        R = X + Y - Z;
        excess += sum(c) - Y;
    } else {
        R = X + cm_calc_pbg_bal_to_coll(cmop, c.data(), e.data(), n, q, Lr);
    }
    if (excessp) *excessp = excess;
    return R / L;
}
