/*
** Pass-through bands once the deal is read: the default band fractions of
** every pool, and the check that the tranches of each band hold the
** balance the collateral gives that band.
*/
#include "engine/parse/cmoxrs_check.h"

#include <string>

#include "engine/api/cmoisubs_groups.h"
#include "engine/model/cmoplgrp.h"
#include "engine/model/cmorules.h"
#include "engine/parse/cmocollat.h"
#include "engine/parse/cmocollat_later.h"
#include "engine/parse/cmogroup.h"
#include "engine/parse/cmogrouptree.h"
#include "engine/parse/cmopars_int.h"
#include "engine/parse/cmorecords.h"
#include "engine/parse/cmotolerance.h"
#include "engine/parse/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

// Only blocks of kind 0 tranches count. Blocks without a tranche and collateral pseudo blocks are
// left out.
bool real_block(const BLOCK *b) { return b->pb_trp && b->pb_trp->t_kind == 0 && !b->pb_is_collat_pseudo; }

/* Band index a block without band numbers matches: 0 XRS_PO, 2 XRS_IO, 1
** no XRS keyword; -1 a block with band numbers. */
int block_kind(const BLOCK *b)
{
    if (b->pb_xrs_type == XRS_TYPE_PO_STRIP) return 0;
    if (b->pb_xrs_type == XRS_TYPE_IO_STRIP) return 2;
    if (b->pb_xrs_type == 0 && b->pb_n_xrsp == 0) return 1;
    return -1;
}

// With an original balance under 0.0005 the factor itself is taken as the amount. An original
// 1,000,000 at factor 0.5 gives 500,000; an original 0 with factor 250,000 gives 250,000.
double block_amount(const BLOCK *b) { return b->pb_origbal >= 0.0005 ? b->pb_origbal * b->pb_factor : b->pb_factor; }

double pool_balance(const POOL_INFO *pip)
{
    // The same convention for pools, except that a cash pool without an original balance counts as
    // 0.
    if (pip->pi_origbal == 0.0 && pip->pi_category != PI_CATEGORY_CASH) return pip->pi_factors[0];
    return pip->pi_origbal * pip->pi_factors[0];
}

/* Whether group a is g itself or lies above it. */
bool contains(CMO *cmop, int a, int g)
{
    GROUP *ap = cm_groupp(cmop, a);
    // The map of a is indexed by group number, so its length is tested before the bit is read. A
    // group matches itself even if no GROUP exists for it.
    return a == g || (ap && ap->group_assoc_map && g < ap->group_assoc_map_n && (ap->group_assoc_map[g] & 2));
}

// Compares A, what the tranches of band i hold, with S, what the pools of the group give that
// band, and reports a difference above tol with suggestions for adjusting the collateral.
void check_band(CMO *cmop, GROUP *G, int i, double tol)
{
    double A = 0.0;
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) {
        if (!real_block(b) || b->pb_notional_kind) continue;
        const int g = b->pb_groupno < 0 ? 0 : b->pb_groupno;
        // Blocks of groups above G are let through for the keyword checks below, but only blocks
        // of G itself are added to A.
        if (!contains(cmop, g, G->group_no)) continue;
        const int k = block_kind(b);
        if (k < 0) {
            cm_not_yet_supported(cmop, "cm_validate_xrs_init_bal: blocks with XRS band numbers");
            return;
        }
        // With four or more bands, a block without band numbers can't be placed, so it is reported
        // and left out of the sum.
        if (G->group_n_xrs >= 4) {
            cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr,
                      cmopars_fmt("For block %s, multi-xrs group requires XRS keyword on all related blocks",
                                  dbgname_from_blkp(cmop, b)).c_str(), "", "");
            continue;
        }
        if (k == i && g == G->group_no) A += block_amount(b);
    }
    double S = 0.0, B = 0.0, W = 0.0, V = 0.0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        // Pools without band fractions add nothing, so cm_calc_all_xrs_fracs has to run before
        // this check.
        if (pip->pi_groupno != G->group_no || !pip->pi_xrs_frac) continue;
        // pi_pct_princ is a percentage: a pool of 1,000,000 at 100 gives w = 1,000,000, and a band
        // fraction of 0.2 adds 200,000 to S. B collects the full w of each pool with a share in
        // the band.
        const double w = pip->pi_pct_princ * pool_balance(pip) * 0.01;
        S += w * pip->pi_xrs_frac[i];
        if (pip->pi_xrs_frac[i] > 0.0) {
            B += w;
            W += w * pip->pi_coupon;
            V += w * (pip->pi_coupon + pip->pi_servfee);
        }
    }
    const double D = A > S ? A - S : S > A ? S - A : 0.0;
    // Only the PO band 0 and the IO band 2 are reported; a difference in another band ends here
    // without a message.
    if (!(D > tol) || (i != 0 && i != 2)) return;
    const double T = cmop->cmo_collat_bal;
    const double f = B > 0.0 ? S / B : 0.0;
    if (B > 0.0) W /= B, V /= B;
    if (i == 0) {
        // f is the average fraction of the pools in the band, so A / f is the pool balance that
        // would give A. With B = 1,000,000 and S = 200,000, f is 0.2; tranches of 250,000 need
        // pools of 1,250,000. Of a collateral of 5,000,000 that leaves 3,750,000 for the premium
        // pools.
        const double P = f != 0.0 ? A / f : 0.0;
        const std::string m1 = cmopars_fmt("XRS_PO tranche bal ($%.2f) != the calc'ed XRS_PO bal ($%.2f) from the collat. "
                                           "(diff %.2f > TOLERANCE XRS_BAL %.2f)",
                                           A, S, D, tol);
        const std::string m2 = cmopars_fmt("To adjust collat, set discount pool bal => $%.2f (now $%.2f @%.4fWAC %.4fnet), "
                                           "premium pool bal => $%.2f (now $%.2f)",
                                           P, B, W, V, T - P, T - B);
        const std::string m3 = cmopars_fmt("If collat were one pool, set its XRS_PO keyword fraction =>\n %.14f\n %.14f",
                                           T != 0.0 ? A / T : 0.0, f);
        cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, m1.c_str(), m2.c_str(), m3.c_str());
    } else {
        // The same sum for the IO band, with the premium pools as the ones adjusted. It stays 0
        // when no pool has a share in the band.
        const double R = B > 0.0 && f != 0.0 ? A / f : 0.0;
        const std::string m1 = cmopars_fmt("XRS_IO tranche bal ($%.2f) != the calc'ed XRS_IO bal ($%.2f) from the collat. "
                                           "(diff %.2f > TOLERANCE XRS_BAL %.2f)",
                                           A, S, D, tol);
        const std::string m2 = cmopars_fmt("To adjust collat, set premium pool bal => $%.2f (now $%.2f), discount pool bal "
                                           "=> $%.2f (now $%.2f)",
                                           R, B, T - R, T - B);
        const std::string m3 =
            cmopars_fmt("If collat were one pool, set its XRS_IO keyword fraction => %.14f", T != 0.0 ? A / T : 0.0);
        cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, m1.c_str(), m2.c_str(), m3.c_str());
    }
}

// Differs from 0, which means settled without an XRS group, so the combined classes can tell which
// blocks are still open.
enum { XRS_GROUP_UNSET = -999 };

bool is_xrs_group(CMO *cmop, int g)
{
    GROUP *gp = g > 0 ? cm_groupp(cmop, g) : nullptr;
    return gp && (gp->group_is_pseudo == GROUP_PSEUDO_XRS || gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO);
}

int smallest_of_two(CMO *cmop, int a, int b)
{
    const int16_t list[2] = {(int16_t)a, (int16_t)b};
    return cm_find_smallest_supergroup(cmop, list, 2, 0);
}

/* The XRS group a block's own group gives it (step 3), -1 none. */
int xrs_group_from_group(CMO *cmop, const BLOCK *b)
{
    GROUP *G = cm_groupp(cmop, b->pb_groupno < 0 ? 0 : b->pb_groupno);
    if (!G || G->group_n_xrs < 1 || !G->group_v_xrsp) {
        // A group without bands can still have a group for its WAC_IO blocks.
        if (G && b->pb_wac_io && G->group_io_xrs_group) return G->group_io_xrs_group->group_no;
        return -1;
    }
    if (b->pb_xrs_type == XRS_TYPE_PO_STRIP) return G->group_v_xrsp[0]->xrs_groupno;
    // Tested before the IO strip, so a strip also marked WAC_IO goes to the group's IO group and
    // not to the last band.
    if (b->pb_wac_io) return G->group_io_xrs_group ? G->group_io_xrs_group->group_no : -1;
    if (b->pb_xrs_type == XRS_TYPE_IO_STRIP) return G->group_v_xrsp[G->group_n_xrs - 1]->xrs_groupno;
    // A block without an XRS keyword is placed only when there are exactly two bands, and then
    // gets the second. With three bands it gets -1 and stays open.
    if (G->group_n_xrs == 2) return G->group_v_xrsp[1]->xrs_groupno;
    return -1;
}

} // namespace

// Runs in three steps that build on each other: blocks from their own bands or group, combined
// classes from the classes they combine, and last every number that is not an XRS group set to 0.
void cm_setup_block_xrs_groupno(CMO *cmop)
{
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) b->pb_xrs_groupno = XRS_GROUP_UNSET;
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) {
        int g = -1;
        if (b->pb_n_xrsp > 0 && b->pb_xrsp_list) {
            g = b->pb_xrsp_list[0] ? b->pb_xrsp_list[0]->xrs_groupno : 0;
            // Narrows the bands pairwise to the smallest group above them, and stops early once
            // that is the block's own group, which is no XRS group unless it is one itself.
            for (int i = 1; i < b->pb_n_xrsp && g != b->pb_groupno; i++)
                if (b->pb_xrsp_list[i]) g = smallest_of_two(cmop, g, b->pb_xrsp_list[i]->xrs_groupno);
            if (!is_xrs_group(cmop, g)) g = 0;
        } else if (b->pb_trp && b->pb_trp->t_kind == TRANCHE_KIND_EXCHANGE &&
                   !(b->pb_classp && b->pb_classp->class_in_root_tree)) {
            cm_not_yet_supported(cmop, "cm_setup_block_xrs_groupno: EXCHANGE blocks outside the root class tree");
            return;
        } else {
            g = xrs_group_from_group(cmop, b);
        }
        // A result of -1 leaves the block unset, so that the combined classes below can still fill
        // it in.
        if (g >= 0) b->pb_xrs_groupno = g;
    }
    /* A combined class follows the XRS groups of its combining classes. */
    for (int t = 0; t < cmop->cmo_n_top_classes; t++) {
        CLASS *T = cmop->cmo_vtop_classes[t];
        if (T->class_ncombine < 1) continue;
        int g = -1;
        for (int k = 0; k < T->class_ncombine && g != 0; k++) {
            CLASS *K = T->class_vcombinep[k];
            for (int i = 0; K && i < K->class_nblocks; i++) {
                const int x = K->class_vblkp[i]->pb_xrs_groupno;
                if (x < 1) {
                    // One block without an XRS group settles the whole combined class at 0; the
                    // outer loop stops on that value too.
                    g = 0;
                    break;
                }
                g = g < 0 ? x : smallest_of_two(cmop, g, x);
            }
        }
        // With no combining blocks g is still -1 and nothing is written. Blocks that already have
        // a number keep it.
        for (int i = 0; g >= 0 && i < T->class_nblocks; i++)
            if (T->class_vblkp[i]->pb_xrs_groupno == XRS_GROUP_UNSET) T->class_vblkp[i]->pb_xrs_groupno = g;
    }
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next)
        if (!is_xrs_group(cmop, b->pb_xrs_groupno)) b->pb_xrs_groupno = 0;
}

double cmo_calc_default_pip_xrs_fracs(CMO *cmop, POOL_INFO *pip, double *, int *ngroupsp, int16_t *groups, double rate)
{
    // The array is made once with room for CM_MAX_XRS_FRACS values and stays on the pool; a later
    // call fills the same one again.
    if (!pip->pi_xrs_frac)
        pip->pi_xrs_frac = (double *)norvasys_sizemalloc_exact(CM_MAX_XRS_FRACS * (int64_t)sizeof(double), &cmop->cmo_sys,
                                                               nullptr);
    return cmo_calc_pip_xrs_fracs(cmop, pip, pip->pi_xrs_frac, ngroupsp, groups, rate);
}

// Pools that already have fractions are left as they are; the others are worked out at their own
// coupon.
void cm_calc_all_xrs_fracs(CMO *cmop)
{
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        if (!pip->pi_xrs_frac) cmo_calc_default_pip_xrs_fracs(cmop, pip, nullptr, nullptr, nullptr, pip->pi_coupon);
}

void cm_validate_xrs_init_bal(CMO *cmop)
{
    // Runs only if a type word with XRS_ was seen, there is collateral to compare with, and the
    // deal has no parent reference. The negated comparison also turns away a balance that is not a
    // number.
    if (!(cmop->cmo_xrs_flags & 1) || !(cmop->cmo_collat_bal >= 0.0005) || cmop->cmo_parent_dealrefp ||
        cmop->cmo_deal_mode != 0 || cmopars_errlevel(cmop) < CM_ERRLEVEL_MODERATE)
        return;
    TOLERANCE *tp = cmop->cmo_tolerance[TOL_XRS_BAL];
    // The deal's own TOLERANCE, if given, takes the place of the default.
    const double tol = tp ? cm_tolerance_val(cmop, tp) : cmop->cmo_tolerance_default[TOL_XRS_BAL];
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        GROUP *G = cm_groupp(cmop, g);
        // Pseudo groups, among them the XRS groups themselves, are passed over, as are groups
        // without bands.
        if (!G || !cm_group_is_ground(G) || G->group_is_pseudo || G->group_n_xrs < 1) continue;
        for (int i = 0; i < G->group_n_xrs; i++) {
            CmoCheck chk(cmop, CM_ERRLEVEL_MODERATE);
            if (chk.active()) check_band(cmop, G, i, tol);
        }
    }
}
