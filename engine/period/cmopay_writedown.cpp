/*
** Loss writedowns: a writedown reaching a class is spread down its tree by
** the class's WRITEDOWN_BAL (pro rata, junior first, by collateral group,
** or left to the payment rules) until it reaches the blocks; a block first
** offers the loss to the credit enhancements that cover it, and only the
** uncovered part is written down. Also the services of the period engine
** that the payment rules call on a block: the check of an explicit
** writedown against the collateral's losses, the interest due recomputed
** on a reduced balance, and the whole-loan consistency finding.
**
** An amount that is not a finite number stops the run rather than going
** into a balance.
*/
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/groups/cmogroup_vect.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/period/cmopay_credit.h"
#include "engine/period/cmopay_entity.h"
#include "engine/period/cmopay_period.h"
#include "engine/records/cmogroup.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/lang/cmopars.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"

namespace {

constexpr double kNothing = 0.00005;
constexpr double kPaidOff = 0.0005;
enum { ENT_BLOCK = 2, LOSS_DELINQ = 0 };
enum { WUB_FALSE = 2 };
enum { WD_PASS_PENDING = 1, WD_PASS_DONE = 2 };

bool has_subclasses(const CLASS *c) { return c->class_vsubp && c->class_n_subclasses > 0; }
double member_weight(const CLASS *c, int i) { return c->class_vmember_pct ? c->class_vmember_pct[i] : 1.0; }
bool block_takes_part(const BLOCK *b) { return b && !b->pb_outside_of_deal && !b->pb_notional_kind; }
/* A block of kind 9 is written down even outside the deal. */
bool block_written_down(const BLOCK *b) { return b && (!b->pb_outside_of_deal || b->pb_kind == 9) && !b->pb_notional_kind; }

double target_or(CMO *cmop, const CLASS *c, double otherwise)
{
    return c->class_writedown_target_expr ? cm_eval_expr(cmop, c->class_writedown_target_expr) : otherwise;
}

/* The collateral group of the i-th subclass of a ROOTLIST class. */
int rootlist_group(CMO *cmop, int i)
{
    const CLASS *root = cmop->cmo_root_classp;
    if (root && root->class_distrib_class == 4 && cmop->cmo_root_groupp) return cm_root_listed_group(cmop, i + 1);
    return i + 1;
}

bool io_strip_group(CMO *cmop, int g)
{
    GROUP *gp = cmop->cmo_vgroupp && g >= 0 && g <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[g] : nullptr;
    return gp && gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO;
}

/* A consistency check runs quietly, one nesting deeper in the error
** block; both are put back however it ends. */
struct QuietNested {
    CmoQuiet quiet;
    CmoKeep<decltype(CMOERR::cmoerr_bracket_count)> keep;
    explicit QuietNested(CMO *cmop) : quiet(cmop), keep(cm_cmoerrp(cmop)->cmoerr_bracket_count)
    {
        cm_cmoerrp(cmop)->cmoerr_bracket_count++;
    }
};

/* Scratch for the pro rata splits: every level takes the entries of its
** members and hands the rest to the levels below, so a path down the tree
** needs at most one entry per class and the blocks of one leaf. */
size_t scratch_size(const CMO *cmop)
{
    return (size_t)std::max(0, (int)cmop->cmo_nclasses) + (size_t)std::max(0, (int)cmop->cmo_nblocks) + 8;
}

} // namespace

void cm_writedown_block(CMO *cmop, BLOCK *bp, double *amountp, int mode)
{
    constexpr const char *kFn = "cm_writedown_block";
    cm_credit_check_finite(cmop, kFn, *amountp);
    if (!block_written_down(bp)) return;
    /* The block record keeps no implied-writedown flag or amounts yet. */
    if (mode != 0) cm_not_yet_supported(cmop, kFn, "implied writedowns");
    const double w = std::min(*amountp, bp->pb_balance);
    *amountp -= w;
    bp->pb_period_liquidation = w;
    bp->pb_balance -= w;
    if (std::fabs(w) < kNothing) return;
    double u = w;
    cmo_credit_payout(cmop, ENT_BLOCK, bp->pb_blockno, CRED_COVERS_LOSSES, LOSS_DELINQ, &u, 1, 1);
    const double covered = w - u;
    bp->pb_prin_paid += covered;
    bp->pb_period_writedown += u;
    bp->pb_wdbal_accum += u;
    bp->pb_wdbal_accum2 += u;
    bp->pb_written_down_per = 1;
    if (cm_payrule_tracing(cmop))
        cm_dbg_printf(cmop, "w-w-  %s liquidated $ %.2f (Recov $ %.2f) Writedown= $%.2f\n      Bal now %11.2f (%8.4f%%)\n",
                      cm_entity_name(cmop, ENT_BLOCK, bp->pb_blockno), w, covered, u, bp->pb_balance,
                      bp->pb_origbal > 0 ? 100.0 * bp->pb_balance / bp->pb_origbal : 0.0);
    /* A liquidation is checked against the collateral's losses. */
    const int level = cmop->cmo_parent_cmop ? 12 : 10;
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level >= level) {
        QuietNested q(cmop);
        cm_check_writedown_0loss(cmop, bp, nullptr, 1, "Liquidation (pre-Writedown)", w);
    }
}

void cm_writedown_block_to_0bal(CMO *cmop, BLOCK *bp)
{
    const double b = bp->pb_balance;
    cm_credit_check_finite(cmop, "cm_writedown_block_to_0bal", b);
    if (!(b >= kPaidOff)) return;
    double amount = b;
    cm_writedown_block(cmop, bp, &amount, 0);
}

namespace {

void need_room(CMO *cmop, size_t cap, int n)
{
    if (n < 0 || (size_t)n > cap)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_writedown_class: class tree deeper than its classes", "", "");
}

/* Writedown types as an implied writedown reads them: what the rules
** would write down counts as junior first, and the by-group and by-rules
** spreads as pro rata. */
int implied_type(int type)
{
    switch (type) {
    case WDT_RULES: return WDT_SUBORD;
    case WDT_ROOTLIST:
    case WDT_PRORATA_BY_RULES: return WDT_PRORATA;
    default: return type;
    }
}

/* One call on class c. mode: 0 a real writedown (sum_mode as given), 1 the
** first measure of an implied writedown, 2 its second measure; in modes 1
** and 2 *implied receives what the blocks below c would take.
** cap: the scratch entries left from rbuf and qbuf on. */
void writedown_class(CMO *cmop, CLASS *c, double *amountp, int sum_mode, int mode, double *implied, double *rbuf,
                     double *qbuf, size_t cap)
{
    constexpr const char *kFn = "cm_writedown_class";
    cm_credit_check_finite(cmop, kFn, *amountp);
    if (mode)
        *implied = 0.0, sum_mode = 0;
    else
        c->class_period_writedown = 0.0;
    if (!sum_mode && c->class_bal < kPaidOff) return;
    const bool rootlist = c->class_writedown_type == WDT_ROOTLIST;
    if (*amountp < 0 && c->class_writeup_bal == WUB_FALSE && !rootlist) return;
    double w = *amountp;
    /* The class record keeps no optimal writedown amount yet. */
    if (!mode && c->class_writedown_limit == WDL_OPTIMAL) cm_not_yet_supported(cmop, kFn, "WRITEDOWN_LIMIT OPTIMAL");
    if (!mode && c->class_writedown_limit == WDL_BALANCE)
        w = std::max(0.0, std::min(*amountp, c->class_bal - cm_eval_num_or_expr(cmop, c->class_writedown_limit_expr, 0.0)));
    if (sum_mode) {
        double t = 0.0;
        if (has_subclasses(c)) {
            for (int i = 0; i < c->class_n_subclasses; i++)
                if (c->class_vsubp[i]) t += c->class_vsubp[i]->class_bal;
        } else {
            for (int i = 0; i < c->class_nblocks && c->class_vblkp; i++)
                if (block_takes_part(c->class_vblkp[i])) t += member_weight(c, i) * c->class_vblkp[i]->pb_balance;
        }
        const double x = std::max(0.0, t - c->class_bal);
        w += x, *amountp += x, c->class_bal += x;
        if (std::fabs(w) >= kNothing && cm_payrule_tracing(cmop))
            cm_dbg_printf(cmop,
                          "w-w-  Class %s Writedown: by rule= $%.2f, from parent class= $%.2f\n      Bal now %11.2f\n",
                          c->class_name, x, w - x, c->class_bal - w);
    } else if (!mode && std::fabs(w) >= kNothing && cm_payrule_tracing(cmop)) {
        cm_dbg_printf(cmop, "w-w-  Class %s Writedown= $%.2f, Bal now %11.2f\n", c->class_name, w, c->class_bal - w);
    }

    /* What subclass s took this call: its period writedown, or in an
    ** implied writedown its implied total. */
    double sub_total = 0.0;
    auto below = [&](CLASS *s, double *ap, double *r, double *q, size_t left) {
        writedown_class(cmop, s, ap, sum_mode, mode, &sub_total, r, q, left);
        if (mode)
            *implied += sub_total;
        else
            c->class_period_writedown += s->class_period_writedown;
    };
    if (has_subclasses(c)) {
        const int n = c->class_n_subclasses;
        switch (mode ? implied_type(c->class_writedown_type) : c->class_writedown_type) {
        case WDT_ROOTLIST: {
            for (int i = 0; i < n; i++) {
                CLASS *s = c->class_vsubp[i];
                if (!s) continue;
                const int g = rootlist_group(cmop, i);
                double a = sum_mode ? *amountp
                           : io_strip_group(cmop, g) ? 0.0
                                                     : s->class_bal - target_or(cmop, s, cm_coll_bal_lagmon(cmop, g, 0));
                *amountp -= a;
                below(s, &a, rbuf, qbuf, cap);
            }
            TOLERANCE *tp = cmop->cmo_tolerance[TOL_WRITEDOWN_0LOSS];
            const double tol = tp ? cm_tolerance_val(cmop, tp) : 0.05;
            if (cm_cmoerrp(cmop)->cmoerr_errchk_level > 9 && std::fabs(*amountp) > tol) {
                QuietNested q(cmop);
                test_whole_loan_if_xxxx(cmop, "CM_WRITEDOWN: total writedown != sum from collat groups", 1, 1);
            }
            break;
        }
        case WDT_SUBORD: {
            double r = w;
            for (int i = n - 1; i >= 0; i--) {
                CLASS *s = c->class_vsubp[i];
                if (!s) continue;
                *amountp -= r;
                below(s, &r, rbuf, qbuf, cap);
                *amountp += r;
                if (!sum_mode && std::fabs(*amountp) < kNothing) break;
            }
            break;
        }
        case WDT_PRORATA:
        case WDT_PRORATA_BY_GROUP: {
            need_room(cmop, cap, n);
            const bool spread = std::fabs(w) >= kNothing;
            if (spread) {
                for (int i = 0; i < n; i++) rbuf[i] = qbuf[i] = 0.0;
                for (int i = 0; i < n; i++)
                    if (c->class_vsubp[i]) cm_accum_class_prorata_writedown_ratios(cmop, c->class_vsubp[i], i, qbuf, rbuf);
                cm_alloc_prorata_basis(cmop, n, qbuf, rbuf, 1, w);
            }
            for (int i = 0; i < n; i++) {
                CLASS *s = c->class_vsubp[i];
                if (!s) continue;
                double share = spread ? qbuf[i] : 0.0;
                *amountp -= share;
                below(s, &share, rbuf + n, qbuf + n, cap - (size_t)n);
                *amountp += share;
            }
            break;
        }
        case WDT_RULES:
        case WDT_PRORATA_BY_RULES: break;
        default: cm_errdieno(cmop, "CM_WRITEDOWN bad writedown_bal_type", c->class_writedown_type);
        }
    } else if (std::fabs(c->class_bal) >= kNothing && std::fabs(w) >= kNothing && c->class_vblkp) {
        const int n = c->class_nblocks;
        need_room(cmop, cap, n);
        for (int i = 0; i < n; i++) {
            rbuf[i] = qbuf[i] = 0.0;
            BLOCK *b = c->class_vblkp[i];
            if (!b || b->pb_wd_pass_state == WD_PASS_DONE) continue;
            cm_accum_block_prorata_writedown_ratios(cmop, c, b, i, qbuf, rbuf);
            const double f = member_weight(c, i);
            rbuf[i] *= f, qbuf[i] *= f;
        }
        cm_alloc_prorata_basis(cmop, n, qbuf, rbuf, 1, w);
        for (int i = 0; i < n; i++) {
            BLOCK *b = c->class_vblkp[i];
            if (!b || b->pb_wd_pass_state == WD_PASS_DONE) continue;
            const double f = member_weight(c, i);
            *amountp -= qbuf[i];
            double left = f != 0 ? qbuf[i] / f : 0.0;
            cm_writedown_block(cmop, b, &left, mode);
            *amountp += f * left;
            if (mode == 1)
                *implied += f * b->pb_auw;
            else if (mode == 2)
                *implied += f * b->pb_auw_alt;
            else
                c->class_period_writedown += f * b->pb_period_writedown;
            if (b->pb_wd_pass_state == WD_PASS_PENDING) b->pb_wd_pass_state = WD_PASS_DONE;
        }
    }

    if (mode) return;
    c->class_bal -= w;
    if (c->class_bal < 0) {
        c->class_last_writedown = c->class_bal;
        c->class_bal = 0;
    } else {
        c->class_last_writedown = w;
    }
}

} // namespace

void cm_writedown_class(CMO *cmop, CLASS *c, double *amountp, int sum_mode, double *rbuf, double *qbuf, double *implied)
{
    /* An implied total switches to an implied writedown: the first measure
    ** without the sum flag, the second with it. */
    const int mode = implied ? (sum_mode ? 2 : 1) : 0;
    /* The caller's buffers, or the call's own: sized alike. */
    const size_t cap = scratch_size(cmop);
    std::vector<double> own_r, own_q;
    if (!rbuf || !qbuf) {
        own_r.assign(cap, 0.0), own_q.assign(cap, 0.0);
        rbuf = own_r.data(), qbuf = own_q.data();
    }
    double unused = 0.0;
    writedown_class(cmop, c, amountp, mode ? 0 : sum_mode, mode, implied ? implied : &unused, rbuf, qbuf, cap);
}

void cm_writedown_losses_combine_classes(CMO *cmop, int pass)
{
    auto mark_blocks = [&](uint8_t state) {
        for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) b->pb_wd_pass_state = state;
    };
    if (pass == 1) mark_blocks(WD_PASS_PENDING);
    if (cmop->cmo_n_class_tree_roots >= 2 && cmop->cmo_class_tree_roots) {
        for (int t = 1; t < cmop->cmo_n_class_tree_roots; t++) {
            CLASS *root = cmop->cmo_class_tree_roots[t];
            if (!root || root->class_writedown_type == WDT_RULES || root->class_writedown_type == WDT_PRORATA_BY_RULES)
                continue;
            if ((pass == 1) != (root->class_combine_refresh != 0)) continue;
            if (pass == 1) cm_refresh_class_trees(cmop, root->class_no, 6);
            double target = 0.0;
            if (root->class_writedown_target_expr) {
                target = cm_eval_expr(cmop, root->class_writedown_target_expr);
            } else {
                for (int i = 0; i < root->class_ncombine && root->class_vcombinep; i++)
                    if (root->class_vcombinep[i])
                        target += (root->class_vcombine_pct ? root->class_vcombine_pct[i] : 1.0) *
                                  root->class_vcombinep[i]->class_bal;
                if (root->class_combine_scale > 0) target *= root->class_combine_scale;
            }
            double amount = root->class_bal - target;
            cm_writedown_class(cmop, root, &amount, 0, nullptr, nullptr, nullptr);
        }
    }
    if (pass == 1) mark_blocks(0);
}

void cm_writedown_losses(CMO *cmop, int paymonth)
{
    CLASS *root = cmop->cmo_root_classp;
    if (!root) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_LOSSES: writedown but no subordination tree", "", "");
    if (cmop->cmo_rule_wrote_class_down && cmop->cmo_class_tree_roots)
        for (int t = 0; t < cmop->cmo_n_class_tree_roots; t++)
            if (CLASS *r = cmop->cmo_class_tree_roots[t]) {
                double zero = 0.0;
                cm_writedown_class(cmop, r, &zero, 1, nullptr, nullptr, nullptr);
            }
    if (paymonth && !cmop->cmo_writedowns_suppressed) {
        cm_refresh_class_trees(cmop, 0, 2);
        double target = 0.0;
        if (root->class_writedown_target_expr) {
            target = cm_eval_expr(cmop, root->class_writedown_target_expr);
        } else {
            GROUP *g0 = cmop->cmo_vgroupp && cmop->cmo_max_groupno >= 0 ? cmop->cmo_vgroupp[0] : nullptr;
            if (!g0) cm_group_errdieno(cmop, 0);
            target = g0->group_vbondvals ? g0->group_vbondvals[cmop->cmo_collatper] : 0.0;
        }
        double amount = root->class_bal - target;
        const int type = root->class_writedown_type;
        if (type != WDT_RULES && type != WDT_PRORATA_BY_RULES &&
            (type == WDT_ROOTLIST || std::fabs(amount) >= kNothing))
            cm_writedown_class(cmop, root, &amount, 0, nullptr, nullptr, nullptr);
        if (cmop->cmo_n_class_tree_roots > 1) {
            cm_writedown_losses_combine_classes(cmop, 0);
            cm_writedown_losses_combine_classes(cmop, 1);
        }
    }
    /* The run opens no report file yet: no "Wdn" lines. */
    cm_refresh_class_trees(cmop, 0, 6);
}

void cm_check_writedown_0loss(CMO *cmop, BLOCK *, PAY_RULE_PART *, int, const char *, double)
{
    cm_not_yet_supported(cmop, "cm_check_writedown_0loss");
}

void cm_recalc_pb_optimal_intpay_on_reduced_bal(CMO *cmop, BLOCK *)
{
    cm_not_yet_supported(cmop, "cm_recalc_pb_optimal_intpay_on_reduced_bal");
}

void test_whole_loan_if_xxxx(CMO *cmop, const char *, int, int) { cm_not_yet_supported(cmop, "test_whole_loan_if_xxxx"); }
