/*
** The deal's treatment of collateral amounts that belong to earlier
** periods: recoveries of previous losses (RPL), losses on previous
** liquidations (LPL) and foreclosure profits (FCP), as DEFINE RPL_METHOD,
** LPL_METHOD and FCP_METHOD and the SETTINGS TREAT_NEGLOSS_AS_RPL and
** TREAT_NEGLIQ_AS_RPL ask. Once a period, after the collateral has been
** collected into the groups, the amounts of the leaf groups (and of their
** XRS strips) are netted, moved or turned into other kinds; after the
** payment rules, the loss blocks are written up by what was recovered.
**
** The RPL moved to another kind in a period is kept by group number in
** cmo_rpl_treated (owned by the deal, made on first need, released at the
** start of the next period's treatment).
*/
#include "engine/waterfall/cmorules_bondam.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/records/classes/cmoclasstree.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/records/groups/cmomember.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

/* Collateral principal kinds and interest kinds the treatments move. */
enum {
    // These numbers go unchanged to the collateral accessors as the kind argument, so they cannot
    // be renumbered here alone.
    P_SCHEDULED = 0, P_PREPAID = 1, P_LIQUIDATED = 3, P_RECOVERED = 4, P_NET_LOSS = 5, P_RPL = 12, P_FCP = 13,
    P_LPL = 14, P_ADDL_DELINQ_NET_LOSS = 16
};
enum { I_TOTAL = 0, I_LOSSINT = 11 };

GROUP *group_at(CMO *cmop, int g)
{
    // Null comes back for a deal without a group vector, a number outside 0..cmo_max_groupno or an
    // empty slot, so callers test the pointer and need no range check of their own.
    return cmop->cmo_vgroupp && g >= 0 && g <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[g] : nullptr;
}

/* A group that holds collateral itself (the strips' pseudo groups follow
** their strips and are not treated on their own). */
bool is_leaf(const GROUP *gp)
{
    // A null group counts as no leaf, which lets each_leaf hand over the result of group_at
    // untested.
    if (!gp || gp->group_is_pseudo == 2 || gp->group_is_pseudo == 3) return false;
    return cm_group_is_ground(gp) || !gp->group_members || gp->group_nmembers < 1;
}

// Gives 0 when the strip vector is missing, so the strip loops below simply do not run for a group
// without strips.
int nstrips(const GROUP *gp) { return gp->group_v_xrsp && gp->group_n_xrs > 0 ? gp->group_n_xrs : 0; }

double pval(CMO *cmop, int kind, GROUP *gp) { return cm_coll_p_misc_mb(cmop, kind, gp->group_no, 0, &gp->group_mb); }
void set_pval(CMO *cmop, int kind, GROUP *gp, double v) { cm_set_coll_p_misc_mb(cmop, kind, gp->group_no, &gp->group_mb, v); }
double ival(CMO *cmop, int kind, GROUP *gp) { return cm_coll_i_misc_mb(cmop, kind, gp->group_no, 0, &gp->group_mb); }
void set_ival(CMO *cmop, int kind, GROUP *gp, double v) { cm_set_coll_i_misc_mb(cmop, kind, gp->group_no, &gp->group_mb, v); }
double sval(CMO *cmop, int kind, GROUP *gp, int i) { return cm_collat_xrs_val(cmop, kind, gp, i); }
void set_sval(CMO *cmop, int kind, GROUP *gp, int i, double v) { cm_set_collat_xrs_val(cmop, kind, gp, i, v); }
void add_sval(CMO *cmop, int kind, GROUP *gp, int i, double d) { set_sval(cmop, kind, gp, i, sval(cmop, kind, gp, i) + d); }

/* A treatment's trace, with the pause point. */
template <class... A>
void trace(CMO *cmop, const char *fmt, A... args)
{
    // The caller evaluates the arguments even when tracing is off, so they must have no side
    // effects that the treatment depends on.
    if (!cm_payrule_tracing(cmop)) return;
    cm_dbg_printf(cmop, fmt, args...);
}

/* The deal's RPL-treated entry of group g, the vector made on first need. */
double &treated(CMO *cmop, int g)
{
    if (!cmop->cmo_rpl_treated) {
        // The vector has room for indexes 0 to cmo_max_groupno + 1. It is not resized later: a
        // group number beyond that size ends in the fatal error below. The returned reference
        // points into the vector and is good only until release_treated.
        const int64_t n = (int64_t)cmop->cmo_max_groupno + 2;
        cmop->cmo_rpl_treated = static_cast<double *>(norvasys_sizemalloc_exact(n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr));
        if (!cmop->cmo_rpl_treated) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
        cmop->cmo_rpl_treated_n = (int32_t)n;
    }
    if (g < 0 || g >= cmop->cmo_rpl_treated_n)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, cmopars_fmt("BONDAM_RULES: bad group# %d", g).c_str(), "", "");
    return cmop->cmo_rpl_treated[g];
}

void release_treated(CMO *cmop)
{
    norvasys_free(cmop->cmo_rpl_treated, 0, &cmop->cmo_sys, nullptr);
    // Pointer and count are cleared together, because treated() takes a null pointer as the sign
    // to allocate again and recovered_in takes it as the sign that no RPL was moved.
    cmop->cmo_rpl_treated = nullptr;
    cmop->cmo_rpl_treated_n = 0;
}

// Visits the leaf groups in ascending group number. A return inside the callback skips just that
// group, so the callbacks report work done through a captured flag.
template <class F>
void each_leaf(CMO *cmop, F f)
{
    for (int g = 0; g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = group_at(cmop, g); is_leaf(gp)) f(gp);
}

/* RPL and LPL netted against each other. */
bool net_rpl_lpl(CMO *cmop)
{
    bool changed = false;
    each_leaf(cmop, [&](GROUP *gp) {
        const double rpl = pval(cmop, P_RPL, gp), lpl = pval(cmop, P_LPL, gp);
        if (rpl <= 0 || lpl <= 0) return;
        trace(cmop, "!! BONDAM_RULES: netting LPL(%.2f) against RPL(%.2f) for group %d\n", lpl, rpl, gp->group_no);
        // The smaller amount is taken off both sides, so at most one kind is left. RPL 100 against
        // LPL 30 leaves RPL 70 and LPL 0; RPL 30 against LPL 100 leaves RPL 0 and LPL 70.
        const double new_rpl = rpl >= lpl ? rpl - lpl : 0.0, new_lpl = rpl >= lpl ? 0.0 : lpl - rpl;
        for (int i = 0; i < nstrips(gp); i++) {
            const double sr = sval(cmop, P_RPL, gp, i), sl = sval(cmop, P_LPL, gp, i);
            if (new_rpl > 0) set_sval(cmop, P_RPL, gp, i, sr - sl);
            if (new_lpl > 0) set_sval(cmop, P_LPL, gp, i, sl - sr);
        }
        set_pval(cmop, P_RPL, gp, new_rpl);
        set_pval(cmop, P_LPL, gp, new_lpl);
        changed = true;
    });
    return changed;
}

/* The accumulated delinquency loss reduced by the RPL. */
bool reduce_loss_accum(CMO *cmop)
{
    bool changed = false;
    each_leaf(cmop, [&](GROUP *gp) {
        const double rpl = pval(cmop, P_RPL, gp);
        if (rpl <= 0) return;
        const double accum = cm_coll_loss_accum(cmop, 0, gp->group_no);
        trace(cmop, "!! BONDAM_RULES: reduce DELINQ_LOSS_ACCM (%.2f) by RPL(%.2f) for group %d\n", accum, rpl,
              gp->group_no);
        // The accumulated loss stops at zero: 50 less an RPL of 80 becomes 0, and an amount
        // already at or below zero is left alone. The RPL itself is not used up, so later
        // treatments still find it in full.
        if (accum > rpl) cm_set_coll_loss_accum(cmop, gp->group_no, accum - rpl);
        else if (accum > 0) cm_set_coll_loss_accum(cmop, gp->group_no, 0.0);
        changed = true;
    });
    return changed;
}

/* The kind's strip fractions: all to strip 1 (AMB), or strip 0's share
** spread over the other strips (NON_PO). */
bool turbo(CMO *cmop, int kind, const char *label, bool non_po)
{
    bool changed = false;
    each_leaf(cmop, [&](GROUP *gp) {
        const int n = nstrips(gp);
        // Both variants may move the whole amount to strip 1, so a group with fewer than two
        // strips is passed over.
        if (pval(cmop, kind, gp) <= 0 || n < 2) return;
        trace(cmop, non_po ? "!! BONDAM_RULES: turbo %s(%.2f) for NON_PO for group %d\n"
                           : "!! BONDAM_RULES: turbo %s(%.2f) for AMB for group %d\n",
              label, pval(cmop, kind, gp), gp->group_no);
        if (!non_po) {
            for (int i = 0; i < n; i++) cm_set_collat_xrs_frac(cmop, kind, gp, i, i == 1 ? 1.0 : 0.0);
        } else {
            double f[CM_MAX_XRS_FRACS + 1] = {};
            // The fractions are copied before the first write, since the new values are worked out
            // from strip 0's old share, which is zeroed before the loop over the others.
            for (int i = 0; i < n && i <= CM_MAX_XRS_FRACS; i++) f[i] = cm_collat_xrs_frac(cmop, kind, gp, i);
            const double r = 1.0 - f[0];
            cm_set_collat_xrs_frac(cmop, kind, gp, 0, 0.0);
            // The other strips are scaled up to fill strip 0's share. Fractions 0.2, 0.3 and 0.5
            // give r = 0.8 and become 0, 0.375 and 0.625. When strip 0 held practically
            // everything, r is too small to divide by and strip 1 takes it all.
            for (int i = 1; i < n && i <= CM_MAX_XRS_FRACS; i++)
                cm_set_collat_xrs_frac(cmop, kind, gp, i, r < 1e-10 ? (i == 1 ? 1.0 : 0.0) : f[i] / r);
        }
        changed = true;
    });
    return changed;
}

/* RPL treated as another kind of amount. */
bool treat_rpl(CMO *cmop, int how)
{
    // Indexed directly by `how`, so the caller must keep it within 0..5; stage2 passes 1 to 5.
    static const char *const labels[] = {"", "NEGLOSS", "PREPAY", "CASH", "SCHED", "INTEREST"};
    bool changed = false;
    each_leaf(cmop, [&](GROUP *gp) {
        const double rpl = pval(cmop, P_RPL, gp);
        if (rpl <= 0) return;
        trace(cmop, "!! BONDAM_RULES: treat RPL(%.2f) as %s for group %d\n", rpl, labels[how], gp->group_no);
        // Noted before P_RPL is zeroed at the end of this walk, because the stage 3 writeup sizes
        // itself from this entry once the RPL is gone.
        treated(cmop, gp->group_no) += rpl;
        for (int i = 0; i < nstrips(gp); i++) {
            const double s = sval(cmop, P_RPL, gp, i);
            const int xg = gp->group_v_xrsp[i]->xrs_groupno;
            // A strip with a group number of its own also gets its part under that number, beside
            // the full amount kept for the leaf group.
            if (xg > 0) treated(cmop, xg) += s;
            switch (how) {
            case 1:
                // As a recovery, the strip's amount raises recoveries and lowers net loss equally:
                // 40 recovered against a net loss of 100 leaves 60.
                add_sval(cmop, P_RECOVERED, gp, i, s);
                add_sval(cmop, P_NET_LOSS, gp, i, -s);
                break;
            case 2: add_sval(cmop, P_PREPAID, gp, i, s); break;
            case 4: add_sval(cmop, P_SCHEDULED, gp, i, s); break;
            default: break;
            }
            set_sval(cmop, P_RPL, gp, i, 0.0);
        }
        // The group amount is moved separately from the strips. Treatment 5 goes to the group's
        // total interest and has no strip entry above; treatment 3 adds to no other kind, so its
        // amount stays on record only in the treated vector.
        switch (how) {
        case 1: set_pval(cmop, P_RECOVERED, gp, pval(cmop, P_RECOVERED, gp) + rpl); break;
        case 2: set_pval(cmop, P_PREPAID, gp, pval(cmop, P_PREPAID, gp) + rpl); break;
        case 4: set_pval(cmop, P_SCHEDULED, gp, pval(cmop, P_SCHEDULED, gp) + rpl); break;
        case 5: set_ival(cmop, I_TOTAL, gp, ival(cmop, I_TOTAL, gp) + rpl); break;
        default: break;
        }
        set_pval(cmop, P_RPL, gp, 0.0);
        changed = true;
    });
    return changed;
}

/* LPL as negative recoveries or prepayments; `keep` leaves the LPL in place
** (the first walk of NEG_PREP_AND_ADDL_LOSS). */
bool treat_lpl_as(CMO *cmop, int kind, const char *label, bool keep)
{
    bool changed = false;
    each_leaf(cmop, [&](GROUP *gp) {
        const double lpl = pval(cmop, P_LPL, gp);
        if (lpl <= 0) return;
        trace(cmop, "!! BONDAM_RULES: treat LPL(%.2f) as %s for group %d\n", lpl, label, gp->group_no);
        for (int i = 0; i < nstrips(gp); i++) {
            const double s = sval(cmop, P_LPL, gp, i);
            // The LPL enters the target kind with its sign turned, and the result may go below
            // zero: prepayments of 50 with an LPL of 80 become -30.
            add_sval(cmop, kind, gp, i, -s);
            // A negative recovery makes the strip's net loss larger by the same amount.
            // Prepayments do not touch net loss, so the step is tied to the kind.
            if (kind == P_RECOVERED) add_sval(cmop, P_NET_LOSS, gp, i, s);
            if (!keep) set_sval(cmop, P_LPL, gp, i, 0.0);
        }
        set_pval(cmop, kind, gp, pval(cmop, kind, gp) - lpl);
        if (!keep) set_pval(cmop, P_LPL, gp, 0.0);
        changed = true;
    });
    return changed;
}

/* LPL as an additional delinquency net loss. */
bool treat_lpl_as_addl_loss(CMO *cmop)
{
    bool changed = false;
    each_leaf(cmop, [&](GROUP *gp) {
        const double lpl = pval(cmop, P_LPL, gp);
        if (lpl <= 0) return;
        trace(cmop, "!! BONDAM_RULES: treat LPL(%.2f) as %s for group %d\n", lpl, "ADDL_DELINQ_NET_LOSS",
              gp->group_no);
        for (int i = 0; i < nstrips(gp); i++) {
            const double s = sval(cmop, P_LPL, gp, i);
            // The strip's amount is booked as the additional loss and also in its net loss, after
            // which the LPL is cleared so that it cannot be treated again.
            add_sval(cmop, P_ADDL_DELINQ_NET_LOSS, gp, i, s);
            add_sval(cmop, P_NET_LOSS, gp, i, s);
            set_sval(cmop, P_LPL, gp, i, 0.0);
        }
        set_pval(cmop, P_ADDL_DELINQ_NET_LOSS, gp, pval(cmop, P_ADDL_DELINQ_NET_LOSS, gp) + lpl);
        set_pval(cmop, P_LPL, gp, 0.0);
        changed = true;
    });
    return changed;
}

/* FCP as miscellaneous interest. */
bool treat_fcp(CMO *cmop)
{
    bool changed = false;
    each_leaf(cmop, [&](GROUP *gp) {
        const double fcp = pval(cmop, P_FCP, gp);
        if (fcp <= 0) return;
        trace(cmop, "!! BONDAM_RULES: treat FCP(%.2f) as %s for group %d\n", fcp, "MISC_INTEREST", gp->group_no);
        // The profit is shifted within interest: an FCP of 25 raises total interest by 25 and
        // lowers the loss interest by 25. The strips' FCP is just cleared.
        set_ival(cmop, I_TOTAL, gp, ival(cmop, I_TOTAL, gp) + fcp);
        set_ival(cmop, I_LOSSINT, gp, ival(cmop, I_LOSSINT, gp) - fcp);
        for (int i = 0; i < nstrips(gp); i++) set_sval(cmop, P_FCP, gp, i, 0.0);
        set_pval(cmop, P_FCP, gp, 0.0);
        changed = true;
    });
    return changed;
}

/* The groups of subgroups summed again for the current collateral period. */
void refresh_tree(CMO *cmop, CM_COLLECT_GROUP_FCN collect)
{
    // All marks are cleared before any group is refreshed. The second loop passes over a group
    // whose mark is no longer 0, which matters because cm_collectg_bondam adds to the parent's
    // treated entry, and collecting the same child twice would count it twice.
    for (int g = 0; g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = group_at(cmop, g)) gp->group_refresh_state = 0;
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = group_at(cmop, g);
        // Leaves hold their own amounts and have nothing to collect; groups with a formula
        // expression are left out as well.
        if (gp && !is_leaf(gp) && !gp->group_formula_expr && gp->group_refresh_state == 0)
            cm_refresh_group(cmop, g, 0, cmop->cmo_collatper, nullptr, collect);
    }
}

void stage2(CMO *cmop, const LOSS_METHODS *lm)
{
    bool changed = false;
    // Comes first so that the RPL it creates is already there for the netting, turbo and treatment
    // steps below.
    if (cmop->cmo_treat_negative_as_rpl == 1 || cmop->cmo_treat_negative_as_rpl == 2)
        cm_treat_group_negloss_as_rpl(cmop, cmop->cmo_root_groupp ? cmop->cmo_root_groupp->group_no : 0,
                                      cmop->cmo_treat_negative_as_rpl);
    // Netting, the loss accumulation and the turbo steps read the RPL or LPL amounts, so they must
    // run before the treatments, which set those amounts to zero.
    if (lm->rpl_net_with_lpl || lm->lpl_net_with_rpl) changed |= net_rpl_lpl(cmop);
    if (lm->rpl_always_reduce_loss_accum) changed |= reduce_loss_accum(cmop);
    if (lm->rpl_turbo_amb) changed |= turbo(cmop, P_RPL, "RPL", false);
    if (lm->lpl_turbo_amb) changed |= turbo(cmop, P_LPL, "LPL", false);
    if (lm->rpl_turbo_non_po) changed |= turbo(cmop, P_RPL, "RPL", true);
    // Drops the previous period's entries; treat_rpl adds to them, so without this the periods
    // would pile up. If no RPL treatment follows, the vector stays null and stage 3 works from
    // P_RPL itself.
    release_treated(cmop);
    if (lm->rpl_treatment >= 1 && lm->rpl_treatment <= 5) changed |= treat_rpl(cmop, lm->rpl_treatment);
    switch (lm->lpl_treatment) {
    case 1: changed |= treat_lpl_as(cmop, P_RECOVERED, "NEG_REC", false); break;
    case 2: changed |= treat_lpl_as(cmop, P_PREPAID, "NEG_PREPAY", false); break;
    case 3:
        // The same LPL is used twice. The first walk keeps it, since the second would find nothing
        // if it were zeroed. An LPL of 80 ends as -80 in prepayments, +80 in additional
        // delinquency loss and 0 in LPL.
        changed |= treat_lpl_as(cmop, P_PREPAID, "NEG_PREPAY", true);
        changed |= treat_lpl_as_addl_loss(cmop);
        break;
    default: break;
    }
    if (lm->fcp_treat_as_misc_interest) changed |= treat_fcp(cmop);
    // Parents still hold sums of the old leaf amounts, so they are collected again, this time with
    // the step that also sums the treated entries.
    if (changed) refresh_tree(cmop, cm_collectg_bondam);
}

/* What was recovered in the leaf groups inside group g (every leaf group
** with g below 0). */
double recovered_in(CMO *cmop, int g)
{
    double sum = 0;
    each_leaf(cmop, [&](GROUP *gp) {
        if (g >= 0 && !cm_group_is_in_groupX(cmop, gp->group_no, g, 1)) return;
        // A treatment has set P_RPL to zero by now, so the noted amount is used whenever the
        // vector exists; otherwise the RPL is still in place and is read directly.
        sum += cmop->cmo_rpl_treated && gp->group_no < cmop->cmo_rpl_treated_n ? cmop->cmo_rpl_treated[gp->group_no]
                                                                               : pval(cmop, P_RPL, gp);
    });
    return sum;
}

/* The writeup of a class by what was recovered for it. */
void writeup(CMO *cmop, CLASS *classp, double amount, int traced_group, const LOSS_METHODS *lm, bool &refreshed)
{
    // Returning here leaves `refreshed` as it was, and stage3 reads that flag to learn whether
    // anything was written up.
    if (amount <= 0) return;
    trace(cmop, "!! BONDAM_RULES: writing up (group %d) block balances for RPL(%.2f)\n", traced_group, amount);
    // The class trees are refreshed once, ahead of the first writeup of the stage; the flag is
    // shared by the calls for all subclasses.
    if (!refreshed) cm_refresh_class_trees(cmop, 0, 0x20);
    refreshed = true;
    CM_WRITEUP_OPTIONS opts{};
    opts.wo_flags = (uint32_t)(lm->rpl_writeup & (WRITEUP_OPT_PAIDDOWN | WRITEUP_OPT_ROOM));
    opts.wo_group_amts = nullptr;
    // The callee gets a pointer to a copy, while the full amount is passed again by value as the
    // last argument.
    double a = amount;
    cm_writeup_class(cmop, classp, &a, &opts, nullptr, amount);
}

/* A COMBINE_CLASSES class follows what its members were written up: the
** members' period writedowns, negated and weighted, scaled by the class's
** factor, less the class's own writedown of the period, write it up. The
** deal's blocks carry the combined-class pass mark meanwhile. */
void writeup_combined(CMO *cmop, const LOSS_METHODS *lm)
{
    // The mark is taken off again by the loop at the end, so an early return added between the two
    // would leave it on the blocks.
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) b->pb_wd_pass_state = 1;
    bool any = false;
    for (CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp) {
        if (cp->class_no < 1 || cp->class_no >= cmop->cmo_nclasses) continue;
        if (!cp->class_is_macr || cp->class_ncombine <= 0 || !cp->class_vcombinep) continue;
        // The class and its members are refreshed before their period writedowns are read, because
        // the writeups just made affect them.
        cm_refresh_class_trees(cmop, cp->class_no, 6);
        double sum = 0;
        for (int i = 0; i < cp->class_ncombine; i++) {
            CLASS *m = cp->class_vcombinep[i];
            if (!m) continue;
            cm_refresh_class_trees(cmop, m->class_no, 6);
            // A writeup shows as a negative writedown, hence the sign. Members at -100 and -40
            // with weights 0.5 and 1 give 50 + 40 = 90; without weights each counts in full.
            sum += -m->class_writedown * (cp->class_vcombine_pct ? cp->class_vcombine_pct[i] : 1.0);
        }
        if (cp->class_combine_scale > 0) sum *= cp->class_combine_scale;
        if (!(sum > 0)) continue;
        // What the class was already written up this period is taken off. A sum of 45 with an own
        // writedown of -5 leaves 40 to write up, and a result of zero or less skips the class.
        double amount = sum + cp->class_writedown;
        if (!(amount > 0)) continue;
        CM_WRITEUP_OPTIONS opts{};
        opts.wo_flags = (uint32_t)(lm->rpl_writeup & (WRITEUP_OPT_PAIDDOWN | WRITEUP_OPT_ROOM));
        opts.wo_group_amts = nullptr;
        cm_writeup_class(cmop, cp, &amount, &opts, nullptr, 0);
        any = true;
    }
    if (any) cm_refresh_class_trees(cmop, 0, 6);
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) b->pb_wd_pass_state = 0;
}

void stage3(CMO *cmop, const LOSS_METHODS *lm)
{
    CLASS *root = cmop->cmo_root_classp;
    if (!lm->rpl_writeup || !root) return;
    bool refreshed = false;
    // Under a root list each subclass is written up only by the recoveries inside its own group.
    // The count k is 1-based for cm_rootlist_groupno, while the subclass vector is 0-based. In
    // other deals the root class takes the recoveries of all leaf groups at once.
    if (root->class_writedown_type == WDT_ROOTLIST && root->class_n_subclasses > 0 && root->class_vsubp) {
        for (int k = 1; k <= root->class_n_subclasses; k++) {
            CLASS *sub = root->class_vsubp[k - 1];
            if (!sub) continue;
            const int g = cm_rootlist_groupno(cmop, k);
            writeup(cmop, sub, recovered_in(cmop, g), g, lm, refreshed);
        }
    } else {
        writeup(cmop, root, recovered_in(cmop, -1), 0, lm, refreshed);
    }
    // With no writeup made, the combined classes have nothing to follow and the final refresh is
    // not needed.
    if (!refreshed) return;
    writeup_combined(cmop, lm);
    cm_refresh_class_trees(cmop, 0, 6);
}

} // namespace

void cm_handle_bondam_rules(CMO *cmop, int stage)
{
    const LOSS_METHODS *lm = cmop->cmo_loss_methods;
    if (!lm && !cmop->cmo_treat_negative_as_rpl) return;
    // A deal with just the negative-amount setting has no methods record. This zeroed one takes
    // its place, so stage 2 does the negative-amount step alone and stage 3 returns at its
    // rpl_writeup test.
    static const LOSS_METHODS none{};
    if (!lm) lm = &none;
    if (stage == 2) stage2(cmop, lm);
    else if (stage == 3) stage3(cmop, lm);
}

int cm_bondam_rules_apply(CMO *cmop)
{
    if (!cmop->cmo_loss_methods && !cmop->cmo_treat_negative_as_rpl) return 0;
    return cmop->cmo_closing_sched_case_12 || cmop->cmo_has_group_addlcfs || (cmop->cmo_forbearance_mask & 1) ||
           cmop->cmo_treat_negative_as_rpl;
}

void cm_treat_group_negloss_as_rpl(CMO *cmop, int groupno, int kind)
{
    if (kind != 1 && kind != 2) return;
    GROUP *gp = group_at(cmop, groupno);
    if (!gp) return;
    const int T = kind == 1 ? P_NET_LOSS : P_LIQUIDATED;
    const char *label = kind == 1 ? "NEGLOSS" : "NEGLIQ";
    // Without a root group in the deal, group number 0 is taken as the root.
    const bool is_root = cmop->cmo_root_groupp ? gp == cmop->cmo_root_groupp : groupno == 0;
    CLASS *root_class = cmop->cmo_root_classp;
    if (is_root && !gp->group_is_pseudo && gp->group_members && gp->group_nmembers > 0 && root_class &&
        root_class->class_distrib_class == 4 && gp->group_members[0] > 0) {
        const int first = gp->group_members[0];
        GROUP *fp = group_at(cmop, first);
        // Decides whether the root's members are treated one by one, so that a positive amount in
        // one does not offset a negative one in another. Only the first member is examined, and
        // the answer holds for all: for root group kind 5 its first parent must be the root,
        // otherwise the root class must have at least as many subclasses as that member's number.
        bool each = false;
        if (cmop->cmo_root_group_kind == 5)
            each = fp && fp->group_parentnos && fp->group_n_parents > 0 && fp->group_parentnos[0] == gp->group_no;
        else
            each = root_class->class_n_subclasses >= first;
        if (each) {
            for (int i = 0; i < gp->group_nmembers; i++) cm_treat_group_negloss_as_rpl(cmop, gp->group_members[i], kind);
            return;
        }
    }
    // P gathers the positive amounts and N the size of the negative ones, over the leaves inside
    // the group.
    double P = 0, N = 0;
    each_leaf(cmop, [&](GROUP *lp) {
        if (!cm_group_is_in_groupX(cmop, lp->group_no, groupno, 1)) return;
        const double v = pval(cmop, T, lp);
        if (v > 0) P += v;
        else N += -v;
    });
    // Nothing is done unless the negatives outweigh the positives by at least 0.0005. This also
    // keeps the division below sound, as N is then above zero.
    if (N - P < 0.0005) return;
    trace(cmop, "!! BONDAM_RULES: root group %d has net %s(%.2f), start treating it as RPL", groupno, label, N - P);
    // Spreads the net amount over the negative leaves by size. With P = 60 and N = 100 the ratio
    // is 0.4, so leaves at -70 and -30 turn 28 and 12 into RPL, together the net 40.
    const double ratio = (N - P) / N;
    each_leaf(cmop, [&](GROUP *lp) {
        if (!cm_group_is_in_groupX(cmop, lp->group_no, groupno, 1)) return;
        const double v = pval(cmop, T, lp);
        if (v >= 0) return;
        const double amount = -v * ratio;
        trace(cmop, "!! BONDAM_RULES: treat %s(%.2f of %.2f) as RPL for group %d\n", label, amount, -v, lp->group_no);
        set_pval(cmop, P_RPL, lp, pval(cmop, P_RPL, lp) + amount);
        // What becomes RPL is taken out of recoveries, so the two kinds together keep their total.
        set_pval(cmop, P_RECOVERED, lp, pval(cmop, P_RECOVERED, lp) - amount);
        for (int i = 0; i < nstrips(lp); i++) {
            // A strip's part comes from its own recoveries less liquidations: 80 less 10 at a
            // ratio of 0.4 moves 28. The difference is held in d so that both entries change by
            // the same amount.
            const double d = (sval(cmop, P_RECOVERED, lp, i) - sval(cmop, P_LIQUIDATED, lp, i)) * ratio;
            add_sval(cmop, P_RPL, lp, i, d);
            add_sval(cmop, P_RECOVERED, lp, i, -d);
        }
    });
    // cm_collectg_bondam is not passed here, because stage2 has not yet released the previous
    // period's treated entries and they must not be summed again.
    if (is_root) refresh_tree(cmop, nullptr);
}

void cm_collectg_bondam(CMO *cmop, GROUP *groupp, GROUP *subgroupp, int all_periods, int per)
{
    const int parent = groupp->group_no, child = subgroupp->group_no;
    // The treated entries are added only when the vector exists and both numbers lie inside it;
    // the ordinary collection below runs in either case.
    if (cmop->cmo_rpl_treated && parent >= 0 && child >= 0 && parent < cmop->cmo_rpl_treated_n &&
        child < cmop->cmo_rpl_treated_n)
        cmop->cmo_rpl_treated[parent] += cmop->cmo_rpl_treated[child];
    cm_collect_from_subgroup(cmop, groupp, subgroupp, all_periods, per);
}

void cm_free_rpl_treated(CMO *cmop) { release_treated(cmop); }

CM_RELEASE_HOOK(CMO_REL_RPL_TREATED, cm_free_rpl_treated); /* released with the deal (cm_free) */
