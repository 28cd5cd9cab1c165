/*
** The credit-support basis of a group or class by the deal's
** CREDIT_SUPPORT_BASIS, the share of the root's collateral a class stands
** for, the crossed support factor, balance shares of subclasses, the
** tranches pari passu with a class and the copy of a support record.
*/
#include "engine/period/cmopay_credsupp.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/clock/cmobals.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/clock/cmoshare.h"
#include "engine/collat/cmocollat.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodomain.h"
#include "engine/load/cmorecords.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/period/cmopay_credit.h"
#include "engine/records/cmobts.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/records/classes/cmoi_classdef.h"
#include "engine/records/groups/cmomember.h"

namespace {

constexpr double ZERO = 0.0005;
constexpr int OCOPT_EXCESS_CAPACITY = 32;

double zeroed(double v) { return std::fabs(v) < ZERO ? 0.0 : v; }

bool is_pseudo_class(const CLASS *c) { return (c->class_markbits & CLASS_MARK_PSEUDO) || c->class_pseudo_kind != 0; }

/* The sum of the bond balances of the group (original at issue). */
double group_bond_bal(CMO *cmop, int g, int when)
{
    double s = 0.0;
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        if (trp->t_kind != TRANCHE_KIND_ORDINARY && trp->t_kind != TRANCHE_KIND_EXCHANGE) continue;
        for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
            if (!ep->trblk_blkp) ep->trblk_blkp = cmo_blockno_p(cmop, ep->trblk_blockno);
            BLOCK *b = ep->trblk_blkp;
            if (!b || !cm_blk_is_supported(b)) continue;
            if (!cm_group_is_in_groupX(cmop, b->pb_groupno < 0 ? 0 : b->pb_groupno, g, 0)) continue;
            s += (when == 1 ? cmo_get_blk_orig_bal(cmop, b, 1, 0, cmop->cmo_base_cdu_date) : b->pb_balance) *
                 ep->trblk_prin_share;
        }
    }
    return s;
}

double group_collateral(CMO *cmop, int g)
{
    double b = cmop->cmo_exclude_nonperf_from_support_basis ? cm_group_perf_coll_bal(cmop, g) : cm_coll_bal_lagmon(cmop, g, 0);
    if (cmop->cmo_include_notional_in_support_basis) b += cm_group_notional_coll_bal(cmop, g);
    return b;
}

double formula_basis(CMO *cmop, int when)
{
    if (when == 1 || when == 4) {
        const double v = cmop->cmo_credit_support_basis_val;
        return when == 1 && v < ZERO ? 0.0 : v;
    }
    if (!cmop->cmo_credit_support_basis_expr) return 0.0;
    CmoKeep<const char *> keep(cmop->cmo_expr_context);
    cmop->cmo_expr_context = "IAC";
    return cm_eval_expr(cmop, cmop->cmo_credit_support_basis_expr);
}

} // namespace

namespace {

/* The deal's active child-deal entry that names the pool, NULL none. */
const DEALREF *child_entry_of(CMO *cmop, CMO *childp, const POOL_INFO *pip)
{
    for (const DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next) {
        if (r->dr_inactive || r->dr_dropped || r->dr_child != childp) continue;
        for (int i = 0; i < DEALREF_N_PARENT_PIPS && r->dr_parent_pips[i]; i++)
            if (r->dr_parent_pips[i] == pip) return r;
    }
    return nullptr;
}

/* What a pool backed by a child deal adds: the part of its backing tranche
** the pool holds, as the child's period record of the run period gives it
** while the child has run to it, else as the latest update left it (the
** pool's factor times its original balance). A tranche already paid off in
** the period before adds nothing. */
double child_pool_remic_amt(CMO *cmop, POOL_INFO *pip)
{
    CMO *childp = cm_pip_child_link(pip);
    if (!child_entry_of(cmop, childp, pip)) return 0.0;
    const double stored = cm_pip_balance(pip);
    TRANCHE *trp = cmo_child_trname_to_trp(cmop, childp, cm_backing_trname(pip), 0);
    const int run = cmop->cmo_collatper;
    if (run < 1 || !trp || !childp->cmo_v_scen_dskiop) return stored >= ZERO ? stored : 0.0;
    /* The child's period of the run period, as the child's flows reach the pool. */
    const int p = cmop->cmo_first_curper + run - 1 + cm_diff_curper_runtime(cmop, childp);
    if (p < 1 || p > childp->cmo_last_curper) return stored >= ZERO ? stored : 0.0;
    if (cm_get_child_dskiofld_amt(childp, trp->t_trancheno, p - 1, 3, 0) < ZERO) return 0.0;
    const double frac = cm_face_to_frac_of_tranche_origbal(childp, trp, pip->pi_origbal);
    return cm_get_child_dskiofld_amt(childp, trp->t_trancheno, p, 3, 0) * frac;
}

} // namespace

double get_credit_basis_pool_remic_amt(CMO *cmop, int when)
{
    /* At issue the amount the deal's POOL_REMIC line gives; after it the
    ** balances of the collateral pools, a pool backed by a child deal with
    ** the part of the child's tranche it holds. */
    if (when == 1) return cmop->cmo_credit_support_basis_val;
    double s = 0.0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        s += cm_pip_has_real_child(pip) ? child_pool_remic_amt(cmop, pip) : cm_pip_balance(pip);
    return s;
}

double get_share_collbal_fraction(CLASS *top, CLASS *c, int when, CLASS **childpp)
{
    if (childpp) *childpp = nullptr;
    if (!c || !top || c == top || is_pseudo_class(c)) return 1.0;
    CLASS *child = c;
    for (int n = 0; child->class_parentp && child->class_parentp != top && n < 100000; n++) child = child->class_parentp;
    if (child->class_parentp != top) return 1.0;
    if (childpp) *childpp = child;
    const double tb = when == 1 ? top->class_origbal : top->class_bal;
    if (tb < ZERO) return 1.0;
    return (when == 1 ? child->class_origbal : child->class_bal) / tb;
}

double cm_get_credit_basis(CMO *cmop, int groupno, CLASS *c, int when, CREDIT_SUPPORT *recp)
{
    CmoKeep<int32_t> keep(cmop->cmo_collatper);
    if (when == 4) cmop->cmo_collatper = 0;
    if (c) {
        const double f = cm_support_formula_basis(cmop, c, when, 0, 0, nullptr);
        if (f != 0.0) {
            if (recp) recp->cs_basis = f, recp->cs_vals[0] = 0.0;
            return f;
        }
    }
    int code = cmop->cmo_credit_support_basis;
    if ((code & CSB_GROUP) && groupno < 1 && c) groupno = cm_get_source_groupno(cmop, c, 4, 0);
    if (groupno < 0) groupno = 0;
    code &= ~CSB_COLLBAL;
    GROUP *gp = cm_coll_group_or_die(cmop, groupno);
    double B = 0.0, D = 0.0;
    const bool formula = code == CSB_FORMULA || code == (CSB_FORMULA | CSB_WITH_OC);
    if (code == CSB_POOL) {
        B = get_credit_basis_pool_remic_amt(cmop, when);
    } else if (formula) {
        B = formula_basis(cmop, when);
    } else {
        const double CI = get_capitalized_int(cmop, gp, when);
        /* After issue the writedown the group's collateral has accumulated
        ** by the run period. */
        const double A =
            when == 1 ? -cm_get_standardvar_orig_coll_auw(cmop, gp) : -cm_group_unrealized_writedown(cmop, gp);
        if (code == CSB_DEAL || code == CSB_GROUP || code == (CSB_GROUP | CSB_CROSSED) || code == CSB_SHARE_COLLBAL) {
            if (when == 1) {
                B = cm_coll_orig_bal(cmop, groupno);
            } else {
                B = group_collateral(cmop, groupno);
                D = cm_coll_bal_defeased(cmop, groupno, 0);
            }
            if (code == CSB_SHARE_COLLBAL && c) {
                const double f = get_share_collbal_fraction(cmop->cmo_root_classp, c, when, nullptr);
                B *= f, D *= f;
            }
        } else {
            B = group_bond_bal(cmop, groupno, when);
        }
        B = A + CI + B;
        D = std::max(0.0, D + A);
        if (cmop->cmo_credsupp_reporting_limited) {
            if (cmop->cmo_oc_options & OCOPT_EXCESS_CAPACITY) B += cm_get_excess_capacity(cmop, when);
            B += cm_get_principal_collection_account_balance(cmop, when, groupno);
        }
    }
    B = zeroed(B), D = zeroed(D);
    if (recp) recp->cs_basis = B, recp->cs_vals[0] = D;
    return B;
}

double cm_get_crossed_support_scale_factor(CMO *cmop, CLASS *c, int when)
{
    if (!c || c->class_support_senior_groupno == c->class_support_groupno) return 1.0;
    const double bj = cm_get_credit_basis(cmop, c->class_support_groupno, nullptr, when, nullptr);
    const double bs = cm_get_credit_basis(cmop, c->class_support_senior_groupno, nullptr, when, nullptr);
    int inverted = 0;
    const double f = cm_crossed_factor_from_bases(bj, bs, &inverted);
    if (!inverted || when != 1 || cm_cmoerrp(cmop)->cmoerr_errchk_level < CM_ERRLEVEL_EXTENDED) return f;
    const double support = c->class_support_origbal;
    const int gj = c->class_support_groupno, gs = c->class_support_senior_groupno;
    if (support < ZERO || !(cm_group_is_in_groupX(cmop, gj, gs, 0) || cm_group_is_in_groupX(cmop, gs, gj, 0))) return f;
    if (c->class_writedown_limit == WDL_OPTIMAL || c->class_writedown_limit == WDL_BALANCE) {
        bool zero_po = c->class_nblocks > 0;
        for (int i = 0; i < c->class_nblocks && zero_po; i++)
            zero_po = c->class_vblkp[i] && c->class_vblkp[i]->pb_coupon == 0.0 && !c->class_vblkp[i]->pb_is_floater;
        if (zero_po) return f;
    }
    cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                          cmopars_fmt("In crossed credit support calculation, basis %f of more senior class %s is larger "
                                      "than basis %f of junior class",
                                      bs, c->class_name, bj)
                              .c_str());
    return f;
}

void cm_calc_sub_share(CMO *cmop, CLASS *c)
{
    if (!c) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_CALC_CLASS_SUPPORT: null Class", "", "");
        return;
    }
    const int n = c->class_vsubp ? c->class_n_subclasses : 0;
    for (int i = 0; i < n; i++) {
        CLASS *s = c->class_vsubp[i];
        if (!s) continue;
        s->class_bal_share = c->class_bal < ZERO ? (i == 0 ? 1.0 : 0.0) : s->class_bal / c->class_bal;
    }
    if (!c->class_in_sub_share || n == 0) return;
    double T = 0.0;
    int last = n - 1;
    for (int i = 0; i < n; i++) {
        CLASS *s = c->class_vsubp[i];
        if (!s || (s->class_support_flags & CLSF_NO_CREDSUPP)) continue;
        T += s->class_bal;
        if (T >= ZERO && s->class_sub_amt > 0.0 && s->class_sub_amt > s->class_sub_limit + cm_deal_tolerance_val(cmop, TOL_SUB_SHARE)) {
            last = i;
            break;
        }
    }
    for (int i = 0; i <= last; i++) {
        CLASS *s = c->class_vsubp[i];
        if (!s) continue;
        s->class_sub_share = T < ZERO ? (i == 0 ? 1.0 : 0.0) : s->class_bal / T;
    }
}

int get_pari_passu_tranches(CMO *cmop, CLASS *c, int *trnos, int *countp, int room, int same_group)
{
    int n = *countp;
    auto dedupe = [&] {
        std::sort(trnos, trnos + n);
        n = (int)(std::unique(trnos, trnos + n) - trnos);
    };
    unsigned char **rel = cmop->cmo_class_relation;
    for (CLASS *x = cmop->cmo_first_classp; x && rel; x = x->class_nextp) {
        if (x->class_n_subclasses > 0 || (x->class_support_flags & CLSF_NO_CREDSUPP)) continue;
        if (same_group && x->class_support_senior_groupno != c->class_support_senior_groupno) continue;
        if (c->class_no < 0 || c->class_no >= cmop->cmo_class_relation_n || x->class_no < 0 ||
            x->class_no >= cmop->cmo_class_relation_n)
            continue;
        if (rel[c->class_no][x->class_no] != REL_PARI_PASSU) continue;
        if (!(x->class_pari_passu_marker || is_pseudo_class(c)) || x->class_pari_passu_excluded) continue;
        /* The list is bounded by the caller's room (the tranche count): a
        ** full list is first cleared of duplicates, and what still does not
        ** fit is left out. */
        int add[100];
        int *p = add;
        cm_expand_class_to_tranches(cmop, x, &p, 100, 100, 0);
        for (int *q = add; q < p; q++) {
            if (n >= room) dedupe();
            if (n >= room) break;
            trnos[n++] = *q;
        }
    }
    dedupe();
    if (n == 0) {
        int *p = trnos;
        cm_expand_class_to_tranches(cmop, c, &p, 100, room, 0);
        n = (int)(p - trnos);
    }
    *countp = n;
    return n;
}

void set_credit_support(CMO *cmop, CREDIT_SUPPORT *dst, const CREDIT_SUPPORT *src)
{
    /* The query mark (the second integer) belongs to the record it is set on
    ** and is never copied; without a source the method stays too. */
    (void)cmop;
    if (src) dst->cs_ints[0] = src->cs_ints[0];
    dst->cs_tie = src ? src->cs_tie : 0;
    dst->cs_flags = src ? src->cs_flags : 0;
    dst->cs_amount = src ? src->cs_amount : 0.0;
    dst->cs_basis = src ? src->cs_basis : 0.0;
    for (int i = 0; i < 7; i++) dst->cs_vals[i] = src ? src->cs_vals[i] : 0.0;
}

namespace {

constexpr int METHOD_OCY = -3;
constexpr int METHOD_BY_GROUP_LOSS = -4;

/* A class's support: original at issue, else current less its PIK part. */
double support_of(CMO *cmop, CLASS *c, int when)
{
    return when == 1 ? c->class_support_origbal : c->class_support_bal - cm_class_pikbal(cmop, c);
}

double promoted_of(const CLASS *p, int when)
{
    double s = 0.0;
    for (int i = 0; i < p->class_nrelated_po && p->class_vrelated_po; i++)
        if (const CLASS *po = p->class_vrelated_po[i])
            s += when == 1 ? po->class_promoted_support_origbal : po->class_promoted_support_bal;
    return s;
}

/* The class sits below a parent of the prorata family (PRORATA,
** PRORATA_BY_GROUP, PRORATA_BY_RULES) somewhere up its tree: the scaling
** walk passes its subordinate ancestors on the way to that parent. */
bool in_prorata_chain(const CLASS *c) { return (c->class_ancestor_writedown_types & 1) != 0; }

int support_method(CMO *cmop, const CLASS *c)
{
    return cm_coll_group_or_die(cmop, c->class_support_groupno < 0 ? 0 : c->class_support_groupno)->group_credit_method;
}

/* The relation of classes a and b (1: b stands in the other's support, 2: pari passu). */
int class_relation(const CMO *cmop, const CLASS *a, const CLASS *b)
{
    const int n = cmop->cmo_class_relation_n;
    if (!cmop->cmo_class_relation || a->class_no < 0 || a->class_no >= n || b->class_no < 0 || b->class_no >= n) return 0;
    return cmop->cmo_class_relation[a->class_no][b->class_no];
}

/* The factor of a class under a combined parent: its combining classes
** that carry support and are pari passu with the first of them share it,
** as 1 / sum(1 / f) of their own factors. A combination nested in its own
** members would never end: the depth is bounded by the class count. */
double combined_factor(CMO *cmop, CLASS *top, int when, int same_group)
{
    static thread_local int depth = 0;
    if (depth > cmop->cmo_nclasses + 2)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  "cm_get_prorata_credsupp_scale_factor: combined classes combine themselves", "", "");
    struct Depth {
        Depth() { depth++; }
        ~Depth() { depth--; }
    } d;
    const CLASS *first = nullptr;
    std::vector<double> f;
    for (int i = 0; i < top->class_ncombine; i++) {
        CLASS *m = top->class_vcombinep[i];
        if (!m || m->class_notional_kind != 0) continue;
        const double bal = when == 1 ? m->class_support_origbal : m->class_support_bal;
        if (bal < ZERO) continue;
        if (!first) first = m;
        else if (class_relation(cmop, first, m) == 1) break;
        double fm = 1.0;
        cm_get_prorata_credsupp_scale_factor(cmop, m, &fm, nullptr, nullptr, when, same_group, 0, 0.0);
        f.push_back(fm);
    }
    return cm_combine_pari_passu_factors(f.data(), (int)f.size());
}

} // namespace

CLASS *cm_get_prorata_credsupp_scale_factor(CMO *cmop, CLASS *cls, double *fp, double *pbgfp, double *lossp, int when,
                                            int same_group, int no_combined, double loss)
{
    double F = 1.0;
    if (fp) *fp = 1.0;
    if (!cls || !cls->class_parentp || (same_group && cls->class_support_senior_groupno == 0)) return cls;
    CLASS *top = cls->class_parentp;
    if (!no_combined && top->class_ncombine > 0 && top->class_vcombinep) {
        const double F = combined_factor(cmop, top, when, same_group);
        if (fp) *fp = F;
        return cls;
    }
    CLASS *c = cls;
    for (int n = 0; n < cmop->cmo_nclasses + 2; n++) {
        CLASS *p = c->class_parentp;
        if (!p) break;
        if (p == cmop->cmo_root_classp && p->class_distrib_class == 4) break;
        if (c->class_nsupport_class > 0) break;
        if (same_group && p->class_support_senior_groupno != cls->class_support_senior_groupno) break;
        if (p->class_n_subclasses == 1 && p->class_nrelated_po == 0) {
            c = p;
            continue;
        }
        const int wdt = p->class_writedown_type;
        if (wdt == WDT_PRORATA_BY_GROUP) {
            const int gp = p->class_groupno, gc = c->class_groupno;
            if (gp != gc && gp >= 0 && gc >= 0) {
                const int method = support_method(cmop, cls);
                if (same_group && (method == METHOD_BY_GROUP_LOSS || method == METHOD_OCY)) break;
                int done = 1;
                double pbgloss = 0.0;
                const double f =
                    cm_prorata_by_group_loss_scale_frac(cmop, cls, p, c, when, &done, nullptr, &pbgloss, loss * F);
                if (lossp) *lossp = F != 0.0 ? pbgloss / F : pbgloss;
                if (pbgfp && done) *pbgfp = f;
                else F *= f;
            }
        } else if (wdt & 1) {
            /* The prorata family: the parent's support over the child's. */
            double num = support_of(cmop, p, when);
            const double den = support_of(cmop, c, when);
            if (same_group) {
                const int method = support_method(cmop, cls);
                if ((method == METHOD_BY_GROUP_LOSS || method == METHOD_OCY) &&
                    cls->class_support_groupno != cls->class_support_senior_groupno &&
                    p->class_support_groupno == p->class_support_senior_groupno) {
                    if (get_group_oc(cmop, cls->class_support_groupno < 0 ? 0 : cls->class_support_groupno, when) < 0) {
                        c = p;
                        continue;
                    }
                    num = 0.0;
                }
            }
            if (!(std::fabs(num - den) <= 1e-12 * std::fabs(num) || std::fabs(den) < ZERO || num == 0.0)) F *= num / den;
        } else if (p->class_nrelated_po > 0) {
            const double S = support_of(cmop, p, when), P = promoted_of(p, when);
            if (S - P >= ZERO) F *= S / (S - P);
        } else if (!in_prorata_chain(c)) {
            break;
        }
        c = p;
    }
    if (fp) *fp = F;
    return c;
}

void cm_calc_next_junior_subord(CMO *cmop, int when, CLASS *src, CLASS *tree, CLASS *J, double *curp, double *sg_curp,
                                double *origp, double *sg_origp, double *lossp)
{
    double cur = 0.0, orig = 0.0, sg_cur = 0.0, sg_orig = 0.0, loss = 0.0;
    if (J && !(J->class_support_flags & CLSF_NO_CREDSUPP)) {
        /* A PIK class's blocks count net of the interest shortfall they carry. */
        cur = J->class_support_bal;
        for (int i = 0; i < J->class_nblocks && J->class_vblkp; i++) {
            const BLOCK *b = J->class_vblkp[i];
            if (!b || !cm_blk_is_supported(b) || !cm_class_is_pik(b->pb_classp)) continue;
            cur -= cmop->cmo_curper <= 0 ? b->pb_start_shortfall[1] : b->pb_accum_shortfall[1];
        }
        orig = when == 1 ? J->class_support_origbal : 0.0;
        if (src && src->class_support_senior_groupno && src->class_support_senior_groupno != src->class_support_groupno &&
            src->class_support_senior_groupno == J->class_support_senior_groupno)
            sg_orig = orig, sg_cur = cur;
        /* Below a prorata parent the junior's balance counts at the level of
        ** that parent: scaled by its prorata factor (the PRORATA_BY_GROUP
        ** part apart), accumulated into the tree class's scaled support. */
        const CLASS *sp = src ? src->class_parentp : nullptr;
        const bool rootlist_parent = sp && sp == cmop->cmo_root_classp && sp->class_distrib_class == 4;
        if (in_prorata_chain(J) && !rootlist_parent) {
            auto scale = [&](int w, double &amount, double &sg, int col) {
                double f = 1.0, pbgf = 1.0;
                cm_get_prorata_credsupp_scale_factor(cmop, J, &f, &pbgf, &loss, w, 0, 1, amount);
                amount *= f;
                if (tree && tree != J) tree->class_cs_scaled[col] = J->class_cs_scaled[col] + amount;
                amount *= pbgf;
                if (sg > 0.0) {
                    double fs = 1.0;
                    cm_get_prorata_credsupp_scale_factor(cmop, J, &fs, nullptr, nullptr, w, 1, 1, sg);
                    sg *= fs;
                }
            };
            if (when == 1) scale(1, orig, sg_orig, 1);
            scale(when == 1 ? 16 : when, cur, sg_cur, 0);
        }
        if ((cmop->cmo_credit_support_basis & CSB_CROSSED) && tree &&
            !(tree->class_support_flags & (CLSF_SUPPORT_BALANCE | CLSF_SUPER_SUPPORT_BALANCE)) && tree->class_nsupport_class <= 0) {
            cur *= cm_get_crossed_support_scale_factor(cmop, tree, when);
            if (when == 1) orig *= cm_get_crossed_support_scale_factor(cmop, J, when);
        }
    }
    if (curp) *curp = cur;
    if (sg_curp) *sg_curp = sg_cur;
    if (origp) *origp = orig;
    if (sg_origp) *sg_origp = sg_orig;
    if (lossp) *lossp = loss;
}
