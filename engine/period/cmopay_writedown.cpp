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
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/accounting/cmoacct.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmosettle.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/period/cmopay_credit.h"
#include "engine/records/cmoentity_name.h"
#include "engine/period/cmopay_period.h"
#include "engine/period/cmopay_writedown_int.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmoinfo.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_svc.h"
#include "sys/cmodates.h"
#include "sys/compdate.h"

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

/* In the period that realises the implied writedowns, a real writedown u
** uses up the block's remaining implied writedown; what it writes down
** beyond the part above the floor is the realised part, less a kind-4
** credit-support reduction (as of the update before the first period). */
void realise_implied_writedown(CMO *cmop, BLOCK *bp, double u)
{
    const double x = std::max(0.0, bp->pb_auw - bp->pb_auw_floor);
    bp->pb_auw = std::max(0.0, bp->pb_auw - u);
    double realised = u - x;
    const double reduction = bp->pb_cs_kind4_reduction[cmop->cmo_collatper > 0 ? 1 : 0];
    if (reduction > 0) realised -= reduction;
    if (std::fabs(realised) < kPaidOff) realised = 0.0;
    bp->pb_auw_realized = realised;
}

} // namespace

void cm_writedown_block(CMO *cmop, BLOCK *bp, double *amountp, int mode)
{
    constexpr const char *kFn = "cm_writedown_block";
    cm_credit_check_finite(cmop, kFn, *amountp);
    if (!block_written_down(bp)) return;
    const double w = std::min(*amountp, bp->pb_balance);
    if (mode != 0) {
        /* An implied writedown only measures: the first measure becomes the
        ** block's unrealised writedown, the second is kept beside it. */
        if (!bp->pb_implied_wd) return;
        *amountp -= w;
        if (mode == 1)
            cm_update_blk_unrealized_writedown(cmop, bp, w, 0.0);
        else
            bp->pb_auw_alt = w;
        return;
    }
    *amountp -= w;
    bp->pb_period_liquidation = w;
    bp->pb_balance -= w;
    if (std::fabs(w) < kNothing) return;
    double u = w;
    cmo_credit_payout(cmop, ENT_BLOCK, bp->pb_blockno, CRED_COVERS_LOSSES, LOSS_DELINQ, &u, 1, 1);
    const double covered = w - u;
    bp->pb_prin_paid += covered;
    bp->pb_period_writedown += u;
    /* What the writedown takes is the block's principal shortfall of the
    ** period (PRINCSHORT_CURRENT, the tranche's result vector 12). */
    bp->pb_princshort_current += u;
    bp->pb_wdbal_accum += u;
    bp->pb_wdbal_accum2 += u;
    if (bp->pb_implied_wd && cmop->cmo_implied_wd_per > 0 && cmop->cmo_curper == cmop->cmo_implied_wd_per)
        realise_implied_writedown(cmop, bp, u);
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
    if (!mode && c->class_writedown_limit == WDL_OPTIMAL) {
        cm_credit_check_finite(cmop, kFn, c->class_optimal_writedown);
        w = std::min(*amountp, c->class_optimal_writedown);
    }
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

namespace {

/* The "Wdn" lines of the run's report file: the heading in the run's first
** period, then each period's writedown of every class of the deal. A
** present-value sub-run reports nothing. */
void write_writedown_report(CMO *cmop)
{
    FILE *fp = cmop->cmo_report_fp;
    if (!fp || cmop->cmo_class_pv_mode == 2) return;
    const char *name = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    if (cmop->cmo_curper == cmop->cmo_first_curper) {
        fprintf(fp, "%-8.8s Wdn :::\n", name);
        fprintf(fp, "%-8.8s Wdn Per       Pay  ", name);
        for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp) fputs("     Writedown", fp);
        fprintf(fp, "\n%-8.8s Wdn  #       Date  ", name);
        for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp)
            fprintf(fp, "        %6.6s", c->class_name);
        fprintf(fp, "\n%-8.8s Wdn ---     -----  ", name);
        for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp) fputs("     ---------", fp);
        fputc('\n', fp);
    }
    char date[FMT_YYYYMMDD_BUFSIZE];
    fmt_yyyymmdd(date, cmop->cmo_curdate, 8);
    fprintf(fp, "%-8.8s Wdn %3d %11.11s", name, cmop->cmo_curper, date);
    for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp) fprintf(fp, " %13.2f", c->class_period_writedown);
    fputc('\n', fp);
}

} // namespace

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
    write_writedown_report(cmop);
    cm_refresh_class_trees(cmop, 0, 6);
}

namespace {

/* The deal's first ASSET_TYPE, or nullptr when it declares none. */
const char *first_asset_type(const CMO *cmop)
{
    if (!cmop->cmo_asset_types_declared || cmop->cmo_n_asset_types <= 0 || !cmop->cmo_asset_types) return nullptr;
    const int a = cmop->cmo_asset_types[0];
    if (a < 0) return nullptr;
    for (int i = 0; i <= a; i++)
        if (!cmo_assetkey_list[i]) return nullptr;
    return cmo_assetkey_list[a];
}

bool first_asset_is(const CMO *cmop, std::initializer_list<const char *> names)
{
    const char *a = first_asset_type(cmop);
    if (!a) return false;
    for (const char *n : names)
        if (!strcmp(a, n)) return true;
    return false;
}

enum { CAT_AGENCY_CREDIT = 8, CAT_AGENCY_CREDIT_INSURANCE = 9, CAT_AGENCY_REPERFORMING = 10 };

/* Settlement cut-offs of the no-loss check: older deals are not checked. */
constexpr int64_t kCheckedAfter = 19980430, kCheckedAfterLate = 20000430, kCheckedAfterAlt = 20030601;
/* Whole-loan ASSET_TYPE deals updated on or before this date are checked
** with a tolerance that lets every writedown pass. */
constexpr int64_t kOldWholeLoanUpdate = 20030401;

} // namespace

std::string cm_writedown_0loss_finding(CMO *cmop, BLOCK *bp, PAY_RULE_PART *partp, int check_tranche, const char *what,
                                       double x, int *bitsp)
{
    cm_credit_check_finite(cmop, "cm_check_writedown_0loss", x);
    *bitsp = 0;
    if (bp->pb_no_loss_check) return {};
    if (bp->pb_groupno >= 0 && cm_group_not_in_single_tranche_assoc_group(cmop, bp->pb_groupno)) return {};
    /* Deal age. */
    const int64_t settle = cmop->cmo_deal_settle_date;
    if (settle <= kCheckedAfter) return {};
    if (cmop->cmo_dealp_vintage_flag && settle <= kCheckedAfterLate) return {};
    if (cmop->cmo_wd0loss_alt_date && cmop->cmo_wd0loss_alt_date <= kCheckedAfterAlt) return {};
    if (cmop->cmo_deal_paid_down_date) return {};
    if (first_asset_is(cmop, {"CLN", "CDO"})) return {};

    /* Tolerance. */
    double t = cm_tranche_writedown_0loss_tol(cmop, bp->pb_trp);
    if (!cmop->cmo_sched_collat_mode) {
        t = std::max(t, 10.0);
        if (first_asset_is(cmop, {"WL"}) && cmop->cmo_latest_cdu_date > 0 &&
            cmop->cmo_latest_cdu_date <= kOldWholeLoanUpdate) t = 1e20;
    }
    if (bp->pb_wd_tolerance > t) t = bp->pb_wd_tolerance + 10;
    if (std::fabs(x) <= t) return {};
    if (check_tranche && bp->pb_trp && bp->pb_trp->t_no_loss_check) return {};
    /* Early periods of a block paying less often than monthly. */
    if (cmop->cmo_wd0loss_early_exempt && !cmop->cmo_wd0loss_child_run &&
        (bp->pb_freq_mos > 1 || bp->pb_pay_at_payrule_dates) && bp->pb_delay_days == 0 &&
        cmop->cmo_collatper <= (int)bp->pb_freq_mos)
        return {};

    std::string msg = what ? what : "";
    if (partp && partp->prp_line > 0) msg += cmopars_fmt(" at line #%d", (int)partp->prp_line);
    msg += cmopars_fmt(" of $%.2f to %s occurs with no losses.  Tolerance set was %.2f.", x,
                       cm_entity_name(cmop, ENT_BLOCK, bp->pb_blockno), t);
    int bits = 3;
    if (first_asset_is(cmop, {"AUTOLOAN", "HOMEEQUITY", "MANUHOUSE", "COMMERCIAL", "AUTOLEASE", "REVERSEMORTGAGE"}) ||
        cmop->cmo_category == CAT_AGENCY_CREDIT || cmop->cmo_category == CAT_AGENCY_CREDIT_INSURANCE ||
        cmop->cmo_category == CAT_AGENCY_REPERFORMING)
        bits = 2;
    else if (first_asset_is(cmop, {"WL"}))
        bits = cmop->cmo_closing_sched_case == 8 ? 3 : 2;
    *bitsp = bits;
    return msg;
}

/* Reports a writedown of amount x on block b although the collateral shows
** no loss: the finding goes to test_whole_loan_if_xxxx, which lets it pass
** when the scenario or the deal's kind explains it. */
void cm_check_writedown_0loss(CMO *cmop, BLOCK *bp, PAY_RULE_PART *partp, int check_tranche, const char *what,
                              double x)
{
    if (!bp) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_check_writedown_0loss: no block", "", "");
    int bits = 0;
    const std::string msg = cm_writedown_0loss_finding(cmop, bp, partp, check_tranche, what, x, &bits);
    if (!msg.empty()) test_whole_loan_if_xxxx(cmop, msg.c_str(), bits, 0);
}

void cm_check_wl_bals(CMO *cmop)
{
    const DEALCLOCK *clockp = cm_get_deal_clock_info(cmop, cmop->cmo_curper);
    if (std::max(cmop->cmo_payrule_freq_mos, clockp ? clockp->dealclock_payfreq : 0) > 1) return;
    const double coll = cm_coll_bal_lagmon(cmop, 0, 0), deal = cmop->cmo_deal_curbal;
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level <= 9) return;
    if (!(std::fabs(coll - deal) > cm_deal_tolerance_val(cmop, TOL_WRITEDOWN_0LOSS))) return;
    QuietNested q(cmop);
    const std::string msg = cmopars_fmt("After pay period, deal bal = $ %.2f, but coll bal = $ %.2f", deal, coll);
    test_whole_loan_if_xxxx(cmop, msg.c_str(), 3, 1);
}

/* A block whose balance fell in a month it does not pay earns interest on
** the reduction from its last interest pay date: ACCRUE_ON_NONPAY_BALRED
** accrues it, to be paid with the interest of its next interest date;
** PAY_INT_ON_NONPAY_BALRED adds it to what the rules pay now and to the
** reduced-balance interest of its classes. */
void cm_recalc_pb_optimal_intpay_on_reduced_bal(CMO *cmop, BLOCK *bp)
{
    constexpr const char *kFn = "cm_recalc_pb_optimal_intpay_on_reduced_bal";
    const int m = bp->pb_nonpay_balred_mode;
    if ((m != 1 && m != 2) || bp->pb_assoc_groups_paiddown == 2) return;
    /* A block paying this period has the reduction in its interest already. */
    if (cm_block_pays_this_period(cmop, bp)) return;
    /* The last interest pay date: the one the run moved (or the update
    ** gave), else, past the block's first interest period, the previous
    ** interest pay date of its schedule; before its first interest date
    ** the reduction earns from the dated date. A block that paid interest
    ** this month (an interest date of another schedule) earns nothing here. */
    int64_t last = bp->pb_last_intpay_date;
    if (!last && cmop->cmo_curper > bp->pb_firstpay_curper)
        last = cm_blk_paydate_to_prev_int_paydate(cmop, bp, cmop->cmo_curdate);
    if (last / 100 == cmop->cmo_curdate / 100) return;
    const double ref =
        m == 1 ? bp->pb_start_bal : (bp->pb_balred_per == cmop->cmo_curper ? bp->pb_balred_begbal : bp->pb_start_bal);
    const double cur = bp->pb_notional_kind ? cm_notional_blkbal2(cmop, bp, 1, 1, 0, -1) : bp->pb_balance;
    const double d = ref - cur;
    cm_credit_check_finite(cmop, kFn, d);
    if (std::fabs(d) <= 0.005) return;
    /* Days from the last interest pay date, put in only for this count. */
    int days;
    {
        CmoKeep<int64_t> keep(bp->pb_last_intpay_date);
        bp->pb_last_intpay_date = last;
        days = cm_count_block_ndays_accrue_int(cmop, bp, cmop->cmo_curdate, bp->pb_daycount_method,
                                               bp->pb_accrual_businessdayp, 0);
    }
    const double rate = bp->pb_is_floater ? cmo_get_block_coupon(cmop, bp, 1) : bp->pb_coupon;
    double interest;
    {
        CmoKeep<double> keep(bp->pb_cur_coupon);
        bp->pb_cur_coupon = rate;
        cmop->cmo_intbal_override = d;
        interest = cmo_earnings_on_block(cmop, bp, days, 2);
    }
    cm_credit_check_finite(cmop, kFn, interest);
    if (m == 1) {
        bp->pb_intdue = interest;
        bp->pb_accum_int_on_balred += interest;
    } else {
        bp->pb_intdue += interest;
        bp->pb_int_topay += interest;
        bp->pb_balred_begbal = cur;
        bp->pb_balred_per = cmop->cmo_curper;
        int depth = 0;
        for (CLASS *c = bp->pb_classp; c && depth <= cmop->cmo_nclasses; c = c->class_parentp, depth++)
            c->class_redbal_int += interest;
    }
    if (cm_payrule_tracing(cmop))
        cm_dbg_printf(cmop, "\niiii  %s Interest %s: $%11.2f =%10.5f%% * $%14.2f\n     (%d days)\n",
                      cm_entity_name(cmop, ENT_BLOCK, bp->pb_blockno), "on BalRed", interest, rate, d, days);
}

void cm_calc_pb_optimal_intpay_on_reduced_bal(CMO *cmop)
{
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) cm_recalc_pb_optimal_intpay_on_reduced_bal(cmop, bp);
}

/* ---- The whole-loan consistency filter ---- */

namespace {

enum { WL_DEAL_MODE = 1, WL_SCENARIO = 2, WL_NO_MARKS = 4 };
constexpr int kScriptUnit = 80;

CFASSUM *wl_assumptions(CMO *cmop) { return cm_thread_on(cmop) ? cm_thread_get_cfassump(cmop) : cmo_cfassum_in_force(cmop); }

GROUP *wl_group(CMO *cmop, int g)
{
    return cmop->cmo_vgroupp && g >= 0 && g <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[g] : nullptr;
}

/* Whether some period 0 .. n of the vector holds 0.00005 or more. */
bool wl_any_amount(const double *v, int n)
{
    for (int p = 0; v && p <= n; p++)
        if (v[p] >= kNothing) return true;
    return false;
}

/* The scenario explains a mismatch: losses, defaults, rate modifications,
** features the checks cannot follow. */
bool wl_scenario_excuses(CMO *cmop, int bits, const CFASSUM *a, int n)
{
    if (!(bits & WL_NO_MARKS) && (cmop->cmo_wl_check_marks[0] || cmop->cmo_wl_check_marks[1] || cmop->cmo_wl_check_marks[2]))
        return true;
    if (!cmop->cmo_accept_extended_index_list) return true;
    if (cmop->cmo_class_pv_mode == 2) return true;
    if (cmop->cmo_wl_ratemod_applies && a && a->cfa_ratemodp && a->cfa_ratemodp->cfaratemod_nrate > 0 &&
        a->cfa_ratemodp->cfaratemod_applyto != 255)
        return true;
    /* Further miscellaneous interest or delinquency recoveries move cash
    ** the balance checks cannot follow. */
    if (a && (a->cfa_v_cfadj[QELMCFADJ_ADDL_MISCINT].cfadj_nfrac > 0 || a->cfa_n_delinq_recov_frac > 0)) return true;
    if (cmop->cmo_parent_dealrefp && cmop->cmo_wl_child_check && !cmop->cmo_wl_child_msg_mark) {
        const CMO *top = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
        if (cmop->cmo_latest_cdu_date > 0 && cmop->cmo_latest_cdu_date < addmo_yyyymmdd(today_yyyymmdd(), -12) &&
            !top->cmo_sched_collat_mode)
            return true;
    }
    const GROUP *g0 = wl_group(cmop, 0);
    if (g0) {
        const MB *mbp = &g0->group_mb;
        if (wl_any_amount(mbp->mb_vdefaultamt, n) || wl_any_amount(mbp->mb_vlossprincipal, n)) return true;
    }
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        const GROUP *gp = wl_group(cmop, g);
        if (gp && strcmp(gp->group_name, "DEFAULTED") == 0 && cm_coll_bal_lagmon(cmop, g, 0) > 0.01) return true;
    }
    return false;
}

/* The last group with collateral whose balance fell by more than its principal. */
std::string wl_group_detail(CMO *cmop)
{
    std::string detail;
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        const GROUP *gp = wl_group(cmop, g);
        if (!gp || !gp->group_has_pools || io_strip_group(cmop, g)) continue;
        const double d = cm_coll_prev_bal(cmop, g) - cm_coll_bal_lagmon(cmop, g, 0) - cm_coll_princ(cmop, g, 0);
        if (d > 0.01) detail = cmopars_fmt("Group %d collat writedown this per = $ %.2f, check CURPMT?", g, d);
    }
    return detail;
}

} // namespace

void test_whole_loan_if_xxxx(CMO *cmop, const char *msg, int bits, int details)
{
    const CFASSUM *a = wl_assumptions(cmop);
    const GROUP *g0 = wl_group(cmop, 0);
    /* The run's horizon, within the vectors' length. */
    int n = g0 ? g0->group_last_per : 0;
    for (int g = 0; g <= cmop->cmo_max_groupno; g++)
        if (const GROUP *gp = wl_group(cmop, g)) n = std::max(n, (int)gp->group_last_collatper);
    if (g0) n = std::min(n, (int)g0->group_mb.mb_nper + 20);
    if ((bits & WL_SCENARIO) && wl_scenario_excuses(cmop, bits, a, n)) return;
    if ((bits & WL_DEAL_MODE) && (!cmop->cmo_sched_collat_mode || cmop->cmo_wl_rate_hist > 0 ||
                                  cmop->cmo_pmt_to_pmt_prepay_fcn || cmop->cmo_class_pv_mode == 2))
        return;
    std::string text = msg ? msg : "";
    if (details) {
        const double tol = cm_deal_tolerance_val(cmop, TOL_WRITEDOWN_0LOSS);
        text = cmopars_fmt("%s %s\n  Currently, ! TOLERANCE WRITEDOWN_0LOSS $ %.2f", text.c_str(), wl_group_detail(cmop).c_str(), tol);
    }
    if (a && a->cfa_vspeeds && a->cfa_n_speeds > 0 && a->cfa_speed_type != kScriptUnit) {
        const int k = std::max(1, std::min((int)cmop->cmo_curper, a->cfa_n_speeds));
        text += cmopars_fmt("  Prepay speed = %.5f %s.", a->cfa_vspeeds[k], cm_prepay_unit_name(cmop, a->cfa_speed_type));
    }
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level <= 9) return;
    QuietNested q(cmop);
    cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, text.c_str(), "", "");
}
