/*
** Interest shortfalls of the period: the groups' servicer compensation, the
** reduction of their collateral cash flow, and the prorata spread of what
** is passed on over the class tree to the bond blocks.
*/
#include <algorithm>
#include <cmath>

#include "engine/accounting/cmoacct_period.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmopars.h"
#include "engine/period/cmopay_intshort.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/waterfall/cmorules.h"

// Indexed by the CM_NSINTS_ kinds, so the entries must stay in the enum's order or the traces here
// name the wrong kind.
const char *const nsints_names[CM_NSINTS_KINDS] = {"FULLPREPAY", "PARTPREPAY", "LOSS", "SSRA"};

namespace {

enum { DISTRIB_ROOTLIST = 4, PAYBACK_FALSE = 2, PAYBACK_PORTION = 3, ROOT_GROUP_LIST = 5 };
// Money at or below this counts as nothing; the same bound keeps a near-zero base from being used
// as a divisor.
constexpr double kTiny = 0.00005;

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

bool tracing(const CMO *cmop) { return cmop->cmo_dbg_on != 0; }

/* The record's shortfall of the run period: 0 without a vector or past it. */
double period_shortfall(const CMO *cmop, const GROUP_INTSHORT *isp)
{
    // The vector is read at the run period cmo_curper, while the cash flow is later reduced at
    // cmo_collatper; the two indexes are not interchangeable.
    const int p = cmop->cmo_curper;
    if (!isp->gis_vshort || p < 0 || p >= isp->gis_nvshort) return 0.0;
    return isp->gis_vshort[p];
}

/* The group's compensation cap of a record that compensates by its cap. */
double compensation_cap(CMO *cmop, int groupno, const GROUP_INTSHORT *isp, const CM_CF_OVERRIDE *ovrp)
{
    // A negative cap in the override means that none is given; a cap of 0 does count and leaves
    // the servicer no room at all.
    if (ovrp && ovrp->cfo_comp_cap >= 0.0) return ovrp->cfo_comp_cap;
    switch (isp->gis_comp) {
    case GIS_PCT:
        // An annual percentage becomes a monthly amount: a previous balance of 1,200,000 at 0.5
        // gives 1,200,000 * 0.5 / 1200 = 500.
        return cm_coll_prev_bal(cmop, groupno) * isp->gis_pct / 1200.0;
    case GIS_AMOUNT:
        return isp->gis_amount_expr ? cm_eval_expr(cmop, isp->gis_amount_expr) : 0.0;
    case GIS_MASTER_SERV:
        return cm_coll_masttrust_fee(cmop, groupno, 1, 1);
    default:
        return cm_coll_serv_fee(cmop, groupno, 1, 0);
    }
}

bool is_bond_block(const BLOCK *bp)
{
    return bp->pb_counts_for_support == TRANCHE_DECL_RECORD || bp->pb_tranche_kind == TRANCHE_KIND_EXCHANGE;
}

/* A ROOTLIST class's subclass j (1-based) takes what group j passed on, or,
** under a ROOT_LIST top group, what the top group's j-th subgroup did. */
double rootlist_share(CMO *cmop, int j, int kind)
{
    int groupno = j;
    if (cmop->cmo_root_group_kind == ROOT_GROUP_LIST) {
        const GROUP *top = cm_groupp_or_die(cmop, 0);
        if (!top) return 0.0;
        // A subclass beyond the top group's list gets 0 instead of reading past the members.
        if (j > top->group_nmembers || !top->group_members) return 0.0;
        groupno = top->group_members[j - 1];
    }
    const GROUP *gp = cm_groupp_or_die(cmop, groupno);
    return gp ? gp->group_nsints[kind] : 0.0;
}

void allocate_to_blocks(CMO *cmop, CLASS *classp, int kind, double amount, double total)
{
    // Relies on the block shortfall numbers for the four kinds being consecutive and in the order
    // of the CM_NSINTS_ enum.
    const int sf_kind = BLOCK_SHORTFALL_NSINT_FULLPREPAY + kind;
    const int payback = classp->class_shortfalls_payback[sf_kind];
    const double factor = cm_class_portion_factor(cmop, classp, sf_kind);
    const int base = classp->class_ns_intshort_base;
    for (int i = 0; i < classp->class_nblocks && classp->class_vblkp; i++) {
        BLOCK *bp = classp->class_vblkp[i];
        if (!bp || !is_bond_block(bp)) continue;
        // The total was taken before the loop, so lowering one block's interest does not disturb
        // the shares of the others. With a balance base, a block of 250 in a class of 1,000 takes
        // 10 of an amount of 40.
        const double share = cm_ns_intshort_base_amt(cmop, nullptr, bp, base) / total * amount;
        if (!bp->pb_has_cur_nsints) cm_set_pb_has_cur_nsints(cmop, bp);
        bp->pb_cur_nsints[kind] = share;
        if (share != 0.0) {
            bp->pb_nsints_total += share;
            // With the accrual base, this lowers the base that a later kind is spread by, so the
            // order in which kinds are allocated affects the split.
            bp->pb_int_topay -= share;
            if (tracing(cmop))
                cm_dbg_printf(cmop, "Int   Block %d NSINTS (%s) $ amt %.2f deducted\n", (int)bp->pb_blockno,
                              nsints_names[kind], share);
        }
        // A paid-down block still has its share deducted above, but no shortfall is worked out for
        // it.
        if (bp->pb_paiddown_flag) continue;
        if (payback != PAYBACK_FALSE || bp->pb_shortfall_anyway)
            cm_calc_shortfalls_block(factor, cmop, classp, bp, sf_kind);
    }
}

// Depth starts at 0, and a path without repeats visits at most cmo_max_groupno + 1 groups, so the
// limit cannot stop a valid tree.
void handle_tree(CMO *cmop, int groupno, int depth)
{
    /* A group tree deeper than the deal has groups holds a cycle. */
    if (depth > cmop->cmo_max_groupno + 1) fatal(cmop, "CM_HANDLE_INTSHORT_TREE: group tree holds a cycle");
    cm_handle_intshorts_group(cmop, groupno);
    const GROUP *gp = cm_groupp_or_die(cmop, groupno);
    if (!gp || !gp->group_members) return;
    for (int i = 0; i < gp->group_nmembers; i++) handle_tree(cmop, gp->group_members[i], depth + 1);
}

} // namespace

// Works on gis_period_amounts[0], which the caller must have set for this period. A negative
// amount raises the cash flow.
void cm_allocate_one_intshort(CMO *cmop, int groupno, GROUP_INTSHORT *isp, int reduce_collat, int pass_on)
{
    GROUP *gp = cm_groupp_or_die(cmop, groupno);
    if (!gp || !isp) return;
    const double s = isp->gis_period_amounts[0];
    const int p = cmop->cmo_collatper;
    double *cf = gp->group_mb.mb_vcashflow;
    if (reduce_collat && cf && p >= 0 && p <= cmop->cmo_max_cf_vectsize) cf[p] -= s;
    if (!pass_on) return;
    isp->gis_passed_on = s;
    if (isp->gis_sub == 1) gp->group_nsints[isp->gis_kind] += s;
}

// The group's totals restart from zero on each call, but the cash flow is lowered in place: a
// second call for the same period would take the shortfalls off again.
void cm_handle_intshorts_group(CMO *cmop, int groupno)
{
    GROUP *gp = cm_groupp_or_die(cmop, groupno);
    if (!gp) return;
    gp->group_intshort_comp = 0.0;
    for (double &v : gp->group_nsints) v = 0.0;
    const CM_CF_OVERRIDE *ovrp = cmop->cmo_collat_cf_ovrp;
    double used = 0.0;
    for (int k = 0; k < CM_NSINTS_KINDS; k++) {
        GROUP_INTSHORT *isp = gp->group_intshort[k];
        if (!isp) continue;
        int may_compensate = 1, reduce = 1;
        if (ovrp) {
            may_compensate = !ovrp->cfo_no_compensate;
            reduce = ovrp->cfo_reduce_cf;
            if (!may_compensate && !reduce) fatal(cmop, "CALC_ONE_INTSHORT: Can't compensate because cf's already decr");
        }
        double s = period_shortfall(cmop, isp);
        // Cleared before the early exits below, so a period without a shortfall does not keep the
        // previous period's figure.
        isp->gis_passed_on = 0.0;
        if (ovrp && ovrp->cfo_drop_negative && s < 0.0 && isp->gis_sub == 1) s = 0.0;
        isp->gis_period_amounts[0] = s;
        if (s == 0.0) continue;
        // Without group_own_intshort the cash flow is still cut, but nothing is compensated or
        // added to group_nsints.
        if (!gp->group_own_intshort) {
            cm_allocate_one_intshort(cmop, groupno, isp, reduce, 0);
            continue;
        }
        if (s > 0.0) {
            // Full compensation ignores the cap and the override's ban, and uses up no room for
            // the later kinds.
            if (isp->gis_comp == GIS_ALL_COMPENSATE) {
                s = 0.0;
            } else if (isp->gis_comp != GIS_NO_COMPENSATE && may_compensate) {
                /* A kind whose own cap lies below what earlier kinds used
                ** has no room left, rather than negative room. */
                const double room = std::max(0.0, compensation_cap(cmop, groupno, isp, ovrp) - used);
                // With a cap of 100 for both kinds, a FULLPREPAY shortfall of 60 is wholly covered
                // and used becomes 60. A PARTPREPAY shortfall of 70 then finds room for 40, so 30
                // is left and used ends at 100.
                if (room > s) {
                    /* The whole shortfall is compensated: count it before it goes. */
                    used += s;
                    s = 0.0;
                } else {
                    s -= room;
                    used += room;
                }
            }
        }
        isp->gis_period_amounts[0] = s;
        cm_allocate_one_intshort(cmop, groupno, isp, reduce, 1);
    }
    if ((used >= kTiny || std::isnan(used)) && tracing(cmop))
        cm_dbg_printf(cmop, "\nINTS  $ %.2f Servicer Compensation for interest shortfall.\n", used);
    gp->group_intshort_comp += used;
}

void cm_handle_intshort_tree(CMO *cmop, int groupno) { handle_tree(cmop, groupno, 0); }

double cm_ns_intshort_base_amt(CMO *cmop, CLASS *classp, BLOCK *blkp, int base)
{
    if (!classp && !blkp) fatal(cmop, "cm_ns_intshort_base_amt: neither class nor block");
    switch (base) {
    case CM_INTSHORT_BASE_BALANCE:
        return classp ? classp->class_bal : blkp->pb_balance;
    case CM_INTSHORT_BASE_ACCRUAL:
        if (classp) return cm_class_sum_blks2(cmop, classp, CM_BLKSUM_INT_TOPAY, 0) - classp->class_accrual_adj;
        return blkp->pb_int_topay;
    case CM_INTSHORT_BASE_EXPLICIT:
        if (classp) return classp->class_intshort_base_expr ? cm_eval_expr(cmop, classp->class_intshort_base_expr) : 0.0;
        return blkp->pb_int_topay;
    default:
        fatal(cmop, "Bad class_ns_intshort_base");
        return 0.0;
    }
}

// Recurses until it reaches a class without subclasses, whose blocks take the amount. Each level
// reads its own base setting, so parent and child may prorate differently.
void cm_allocate_nsints_tree(CMO *cmop, CLASS *classp, int kind, double amount)
{
    if (!classp)
        fatal(cmop, "CM_ALLOCATE_NSINTS_TREE: Attempt to distribute interest shortfall$, but class ptr is NULL.  "
                    "Perhaps CLASS tree not yet set up.");
    const bool rootlist = classp->class_distrib_class == DISTRIB_ROOTLIST;
    // A ROOTLIST class goes on even with a tiny amount, because its subclasses take their shares
    // from group_nsints and not from the amount. The groups must therefore have been handled
    // first.
    if (!rootlist && std::fabs(amount) <= kTiny) return;
    const int base = classp->class_ns_intshort_base;
    double total = 0.0;
    // The explicit base is an expression on each subclass, so the total is their sum: bases of 30
    // and 10 split an amount of 8 into 6 and 2.
    if (base == CM_INTSHORT_BASE_EXPLICIT) {
        if (classp->class_n_subclasses <= 0 || !classp->class_vsubp) return;
        for (int j = 0; j < classp->class_n_subclasses; j++)
            total += cm_ns_intshort_base_amt(cmop, classp->class_vsubp[j], nullptr, base);
    } else {
        total = cm_ns_intshort_base_amt(cmop, classp, nullptr, base);
    }
    // Applies to ROOTLIST classes too: without a base, nothing is allocated below the class,
    // whatever the groups passed on.
    if (std::fabs(total) <= kTiny) return;
    if (classp->class_n_subclasses <= 0 || !classp->class_vsubp) {
        allocate_to_blocks(cmop, classp, kind, amount, total);
        return;
    }
    for (int j = 1; j <= classp->class_n_subclasses; j++) {
        CLASS *subp = classp->class_vsubp[j - 1];
        const double share = rootlist ? rootlist_share(cmop, j, kind)
                                      : cm_ns_intshort_base_amt(cmop, subp, nullptr, base) / total * amount;
        if (share == 0.0) continue;
        if (tracing(cmop))
            cm_dbg_printf(cmop, "Int   Class %s NSINTS (%s) amt $ %.2f deducted\n", subp ? subp->class_name : "",
                          nsints_names[kind], share);
        cm_allocate_nsints_tree(cmop, subp, kind, share);
    }
}
