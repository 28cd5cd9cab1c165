/*
** Pass-through bands once the deal is read: the default band fractions of
** every pool, and the check that the tranches of each band hold the
** balance the collateral gives that band.
*/
#include "engine/records/groups/cmoxrs_check.h"

#include <string>
#include <vector>

#include "engine/records/groups/cmomember.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/cmodisplay_name.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/lang/cmopars_int.h"
#include "engine/lang/cmopars.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/records/cmoentity_name.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

// Ties tranche blocks and collateral pools to the pass-through bands of their groups and compares
// the two sides. Missing band fractions are stored in the pools' pi_xrs_frac; the balance check
// weighs pool balances by them and skips pools that have none, so the fractions must be in place
// before the check runs. For one band at a time it sums the matching blocks, then the pools, and
// reports a difference beyond the tolerance through cm_errdie. Separately, several passes over the
// blocks settle pb_xrs_groupno, the later ones building on results of the earlier.
bool real_block(const BLOCK *b) { return b->pb_trp && b->pb_trp->t_kind == 0 && !b->pb_is_collat_pseudo; }

/* Band index a block without band numbers matches: 0 XRS_PO, 2 XRS_IO, 1
** no XRS keyword; -1 a block with band numbers. */
int block_kind(const BLOCK *b)
{
    // The strip keyword is tested ahead of the band list, so a PO strip block gives 0 even when it
    // also lists bands.
    if (b->pb_xrs_type == XRS_TYPE_PO_STRIP) return 0;
    if (b->pb_xrs_type == XRS_TYPE_IO_STRIP) return 2;
    if (b->pb_xrs_type == 0 && b->pb_n_xrsp == 0) return 1;
    return -1;
}

// Below 0.0005 the original balance counts as absent and pb_factor is itself the amount: 1000000
// at factor 0.5 gives 500000, while 0 with factor 250000 gives 250000.
double block_amount(const BLOCK *b) { return b->pb_origbal >= 0.0005 ? b->pb_origbal * b->pb_factor : b->pb_factor; }

double pool_balance(const POOL_INFO *pip)
{
    // Without an original balance the first factor is the balance. A cash pool is exempt: its zero
    // original balance goes to the product below and counts as 0.
    if (pip->pi_origbal == 0.0 && pip->pi_category != PI_CATEGORY_CASH) return pip->pi_factors[0];
    return pip->pi_origbal * pip->pi_factors[0];
}

/* Whether group a is g itself or lies above it. */
bool contains(CMO *cmop, int a, int g)
{
    // The map is indexed by group number; a group past its end counts as not contained.
    GROUP *ap = cm_groupp(cmop, a);
    return a == g || (ap && ap->group_assoc_map && g < ap->group_assoc_map_n && (ap->group_assoc_map[g] & 2));
}

/* A pool's share of a band's balance: a SHORT position counts against the
** band, a FOR_REF_ONLY one not at all; a currency position counts at its
** swap rate. */
double position_factor(CMO *cmop, POOL_INFO *pip)
{
    if (!cmop->cmo_has_special_swap_positions || !pip->pi_servp) return 1.0;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const double sign = sp->cmpiserv_ref_kind == 1 ? 0.0 : sp->cmpiserv_ref_kind == 2 ? -1.0 : 1.0;
    // A swap rate of zero or less is replaced by 1. A SHORT position at rate 1.25 thus yields
    // -1.25.
    const double ratio = sp->cmpiserv_swap_rate > 0.0 ? sp->cmpiserv_swap_rate : 1.0;
    return sign * ratio;
}

/* A coupon or servicing fee not set is taken from the pool's formula (0
** without one) and kept. */
double pool_value(CMO *cmop, POOL_INFO *pip, double &v, EXPR expr)
{
    if (v == PI_NOT_SET_DBL) v = expr ? cm_eval_pool_expr_collatper(cmop, pip, nullptr, expr, 0) : 0.0;
    return v;
}

// Checks band i (from 0) of group G. A collects blocks that belong wholly to the band, E blocks
// that list several entries and whose split is open, S the pools' share. With A = 100 and E = 50,
// S = 130 lies in the range and D is 0; S = 160 or S = 90 gives D = 10.
void check_band(CMO *cmop, GROUP *G, int i, double tol)
{
    double A = 0.0, E = 0.0;
    bool explicit_mode = false;
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) {
        if (!real_block(b) || b->pb_notional_kind) continue;
        // A negative group number stands for group 0, the same reading as in xrs_group_from_group.
        const int g = b->pb_groupno < 0 ? 0 : b->pb_groupno;
        bool classified = false, expl = false;
        if (contains(cmop, g, G->group_no)) {
            const int k = block_kind(b);
            classified = true;
            if (k < 0) {
                expl = true;
            } else {
                // block_kind can tell just three bands apart, so with four or more the block must
                // name its bands.
                if (G->group_n_xrs >= 4)
                    cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr,
                              cmopars_fmt("For block %s, multi-xrs group requires XRS keyword on all related blocks",
                                          dbgname_from_blkp(cmop, b)).c_str(), "", "");
                // A block on a group above G still settles the mode, but its balance is not added,
                // since it is not G's alone.
                if (k == i && g == G->group_no) A += block_amount(b);
            }
        } else if (xrs_group_backed_by_group(cmop, g, G->group_no, i)) {
            classified = expl = true;
        }
        // Unrelated blocks leave the mode alone; among related ones the last in list order decides
        // it.
        if (classified) explicit_mode = expl;
        if (!expl) continue;
        for (int e = 0; e < b->pb_n_xrsp; e++) {
            const XRS *x = b->pb_xrsp_list[e];
            if (!x) continue;
            GROUP *xg = cm_groupp(cmop, x->xrs_parent_groupno);
            // This test precedes the band match, so an entry on a non-ground group is reported
            // whichever band is being checked.
            if (!xg || !cm_group_is_ground(xg)) {
                cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr,
                          cmopars_fmt("Block %d XRS not tagged to ground group", b->pb_blockno).c_str(), "", "");
                continue;
            }
            // xrs_xrsno counts from 1, i from 0. A block of 50 listing bands 1 and 2 adds 50 to E
            // in the check of either band, because its division is unknown.
            if (x->xrs_parent_groupno == G->group_no && x->xrs_xrsno == i + 1) (b->pb_n_xrsp == 1 ? A : E) += block_amount(b);
        }
    }
    double S = 0.0, B = 0.0, W = 0.0, V = 0.0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (pip->pi_groupno != G->group_no || !pip->pi_xrs_frac) continue;
        // pi_pct_princ is a percentage, hence 0.01. At 100 percent, balance 1000000 and position
        // factor 1, a band fraction of 0.25 adds 250000 to S.
        const double w = pip->pi_pct_princ * pool_balance(pip) * 0.01 * position_factor(cmop, pip);
        S += w * pip->pi_xrs_frac[i];
        // These sums feed just the adjustment hints of the keyword messages, so the block loop
        // must have settled the mode first. Pools with no part in the band stay out, which makes S
        // / B the average fraction of those that have one.
        if (!explicit_mode && pip->pi_xrs_frac[i] > 0.0) {
            const CMO_PISERV_INFO *sp = pip->pi_servp;
            const double c = pool_value(cmop, pip, pip->pi_coupon, sp ? sp->piserv_expr_grossrate : nullptr);
            const double fee = pool_value(cmop, pip, pip->pi_servfee, sp ? sp->cmpiserv_expr_servfee : nullptr);
            B += w;
            W += w * c;
            V += w * (c + fee);
        }
    }
    /* Short of A, or beyond the range A .. A + E that blocks with several
    ** entries of the band open (in either mode). */
    const double D = A > S ? A - S : S > A + E ? S - (A + E) : 0.0;
    // With explicit bands, any band can be reported; the message shows a range when E is positive
    // and a single balance otherwise.
    if (explicit_mode) {
        if (!(D > tol)) return;
        const XRS *band = G->group_v_xrsp[i];
        const double rate = band ? band->xrs_rate : 0.0;
        const std::string gn = cm_entity_name(cmop, CMO_ENTITY_GROUP, G->group_no);
        const std::string m =
            E > 0.0 ? cmopars_fmt("XRS(with pass_thru_rate %.3f) tranche bal (range $%.2f to $%.2f) for group %s != the "
                                  "calc'ed XRS bal ($%.2f) from the collat. (diff %.2f > TOLERANCE XRS_BAL %.2f)",
                                  rate, A, A + E, gn.c_str(), S, D, tol)
                    : cmopars_fmt("XRS(with pass_thru_rate %.3f) tranche bal ($%.2f) for group %s != the calc'ed XRS bal "
                                  "($%.2f) from the collat. (diff %.2f > TOLERANCE XRS_BAL %.2f)",
                                  rate, A, gn.c_str(), S, D, tol);
        cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, m.c_str(), "", "");
        return;
    }
    // Without explicit bands, differences are reported for the PO band (0) and the IO band (2);
    // the middle band passes silently.
    if (!(D > tol) || (i != 0 && i != 2)) return;
    const double T = cmop->cmo_collat_bal;
    // Average band fraction of the contributing pools; the guard keeps an empty or net short sum
    // out of the division.
    const double f = B > 0.0 ? S / B : 0.0;
    if (B > 0.0) W /= B, V /= B;
    if (i == 0) {
        // Inverts the fraction to find the pool balance that would yield A: with S = 200 and B =
        // 1000, f is 0.2, so A = 250 needs 1250. The message gives the rest of the deal's
        // collateral, T - P, to the premium pools.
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
        // Same inversion as for PO with the roles swapped: the contributing pools are the premium
        // ones and the remainder goes to the discount pools.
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

/* Group g is an XRS pseudo group that draws on band i + 1 of ground group
** G, itself or through its subgroups. */
bool backed(CMO *cmop, int g, int G, int i, std::vector<unsigned char> &seen)
{
    GROUP *gp = g > 0 ? cm_groupp(cmop, g) : nullptr;
    // A group already seen answers false: its first visit either ended the search with true, found
    // nothing, or is still running further up. This also stops the recursion on cyclic subgroup
    // lists.
    if (!gp || gp->group_is_pseudo != GROUP_PSEUDO_XRS || (size_t)g >= seen.size() || seen[(size_t)g]) return false;
    seen[(size_t)g] = 1;
    // A group with a membership formula is decided by its first strip alone; its subgroups are not
    // followed.
    if (gp->group_subset_exprp) {
        const XRS *x = gp->group_n_xrs > 0 && gp->group_v_xrsp ? gp->group_v_xrsp[0] : nullptr;
        return x && x->xrs_parent_groupno == G && x->xrs_xrsno == i + 1;
    }
    for (int k = 0; k < gp->group_nmembers; k++)
        if (backed(cmop, gp->group_members[k], G, i, seen)) return true;
    return false;
}

bool is_xrs_group(CMO *cmop, int g)
{
    // Group 0 is never an XRS group, which lets 0 stand for "none" in pb_xrs_groupno.
    GROUP *gp = g > 0 ? cm_groupp(cmop, g) : nullptr;
    return gp && (gp->group_is_pseudo == GROUP_PSEUDO_XRS || gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO);
}

int smallest_of_two(CMO *cmop, int a, int b)
{
    const int16_t list[2] = {(int16_t)a, (int16_t)b};
    return cm_find_smallest_supergroup(cmop, list, 2, 0);
}

bool exchange_outside_root_tree(const BLOCK *b)
{
    // A block without a class counts as outside the tree.
    return b->pb_trp && b->pb_trp->t_kind == TRANCHE_KIND_EXCHANGE && !(b->pb_classp && b->pb_classp->class_in_root_tree);
}

/* An EXCHANGE tranche outside the root class tree takes the smallest group
** holding the XRS groups of the original tranches it is exchanged for (the
** records that list it among their exchange tranches, eg_given, before
** "="; the originals, eg_received, after it); 0 when a block of them has
** none; -1 when no exchange names it. */
int xrs_group_from_exchanges(CMO *cmop, int t)
{
    // -1 means nothing found yet, a positive value is the running supergroup, and 0 is a final
    // failure that ends all the loops. Originals in groups 7 and 9 give 7 first, then the smallest
    // group holding both.
    int g = -1;
    for (EXCHANGE *eg = cmop->cmo_exchanges; eg && g != 0; eg = eg->eg_next) {
        if (eg->eg_type == EXCHANGE_TYPE_REFI) continue;
        bool named = false;
        for (int i = 0; i < eg->eg_ngiven && !named; i++) named = eg->eg_given[i] == t;
        if (!named) continue;
        for (int i = 0; i < eg->eg_nreceived && g != 0; i++) {
            TRANCHE *o = cmo_trancheno_p(cmop, eg->eg_received[i]);
            for (BLOCK_REF *e = o ? o->t_block_list : nullptr; e && g != 0; e = e->trblk_next) {
                const BLOCK *ob = e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(cmop, e->trblk_blockno);
                if (!ob) continue;
                const int x = ob->pb_xrs_groupno;
                g = x < 1 ? 0 : g < 0 ? x : smallest_of_two(cmop, g, x);
            }
        }
    }
    return g;
}

/* The XRS group a block's own group gives it (step 3), -1 none. */
int xrs_group_from_group(CMO *cmop, const BLOCK *b)
{
    GROUP *G = cm_groupp(cmop, b->pb_groupno < 0 ? 0 : b->pb_groupno);
    // A group without strips can still serve a WAC IO block through its interest-only strip group.
    if (!G || G->group_n_xrs < 1 || !G->group_v_xrsp) {
        if (G && b->pb_wac_io && G->group_io_xrs_group) return G->group_io_xrs_group->group_no;
        return -1;
    }
    // Strips ascend by rate, so the PO strip takes the first and the IO strip, below, the last.
    // The WAC IO test sits between them and wins over the IO keyword.
    if (b->pb_xrs_type == XRS_TYPE_PO_STRIP) return G->group_v_xrsp[0]->xrs_groupno;
    if (b->pb_wac_io) return G->group_io_xrs_group ? G->group_io_xrs_group->group_no : -1;
    if (b->pb_xrs_type == XRS_TYPE_IO_STRIP) return G->group_v_xrsp[G->group_n_xrs - 1]->xrs_groupno;
    // With exactly two strips a remaining block takes the upper one; with any other count the
    // choice stays open.
    if (G->group_n_xrs == 2) return G->group_v_xrsp[1]->xrs_groupno;
    return -1;
}

} // namespace

void cm_setup_block_xrs_groupno(CMO *cmop)
{
    // The marker separates blocks still unresolved from those settled at 0, as later passes fill
    // in just the former.
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) b->pb_xrs_groupno = PB_XRS_GROUPNO_NOT_SET;
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) {
        int g = -1;
        if (b->pb_n_xrsp > 0 && b->pb_xrsp_list) {
            // Folds the listed strips' groups pairwise into one supergroup, stopping once that is
            // the block's own group. A result that is not an XRS group becomes 0.
            g = b->pb_xrsp_list[0] ? b->pb_xrsp_list[0]->xrs_groupno : 0;
            for (int i = 1; i < b->pb_n_xrsp && g != b->pb_groupno; i++)
                if (b->pb_xrsp_list[i]) g = smallest_of_two(cmop, g, b->pb_xrsp_list[i]->xrs_groupno);
            if (!is_xrs_group(cmop, g)) g = 0;
        } else if (exchange_outside_root_tree(b)) {
            // Its originals may come later in the list, so their groups must be settled before it
            // is looked at.
            continue; /* the second pass */
        } else {
            g = xrs_group_from_group(cmop, b);
        }
        // -1 leaves the marker in place for the passes below.
        if (g >= 0) b->pb_xrs_groupno = g;
    }
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next)
        if (b->pb_xrs_groupno == PB_XRS_GROUPNO_NOT_SET && exchange_outside_root_tree(b)) {
            // pb_trp is set here, because exchange_outside_root_tree is false without it.
            const int g = xrs_group_from_exchanges(cmop, b->pb_trp->t_trancheno);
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
                // One block without an XRS group settles the whole combined class at 0; the break
                // leaves this loop and the g != 0 test leaves the outer one.
                if (x < 1) {
                    g = 0;
                    break;
                }
                g = g < 0 ? x : smallest_of_two(cmop, g, x);
            }
        }
        // Blocks resolved earlier keep their group, and if the combining classes had no blocks g
        // is still -1 and nothing is written.
        for (int i = 0; g >= 0 && i < T->class_nblocks; i++)
            if (T->class_vblkp[i]->pb_xrs_groupno == PB_XRS_GROUPNO_NOT_SET) T->class_vblkp[i]->pb_xrs_groupno = g;
    }
    // A supergroup found above may be an ordinary group. After this loop a block holds either an
    // XRS group or 0.
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next)
        if (!is_xrs_group(cmop, b->pb_xrs_groupno)) b->pb_xrs_groupno = 0;
}

int xrs_group_backed_by_group(CMO *cmop, int g, int G, int i)
{
    // One mark per group number, fresh for each query: a highest group of 12 gives 14 entries, 0
    // to 13.
    std::vector<unsigned char> seen((size_t)(cmop->cmo_max_groupno + 2 > 0 ? cmop->cmo_max_groupno + 2 : 1), 0);
    return backed(cmop, g, G, i, seen) ? 1 : 0;
}

// The rate passed in stands unless an unmodified pool with a set coupon is found.
double cmo_calc_default_pip_xrs_fracs(CMO *cmop, POOL_INFO *pip, double *, int *ngroupsp, int16_t *groups, double rate)
{
    /* The band a modified loan falls in goes by its rate before the
    ** modification, unless the deal asks for the modified rate. */
    if (!cmop->cmo_use_modified_netrate_for_xrs)
        if (POOL_INFO *u = cm_get_unmodified_pip(cmop, pip, 0); u && u->pi_coupon != PI_NOT_SET_DBL)
            rate = u->pi_servfee == 0.0 || u->pi_servfee == PI_NOT_SET_DBL ? u->pi_coupon - pip->pi_servfee : u->pi_coupon;
    return cmo_calc_pip_xrs_fracs(cmop, pip, &pip->pi_xrs_frac, ngroupsp, groups, rate);
}

void cm_calc_all_xrs_fracs(CMO *cmop)
{
    // Fractions a pool already has are kept, so a repeated call does not replace them.
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        if (!pip->pi_xrs_frac) cmo_calc_default_pip_xrs_fracs(cmop, pip, nullptr, nullptr, nullptr, pip->pi_coupon);
}

void cm_validate_xrs_init_bal(CMO *cmop)
{
    // Flag 1 is set when a strip is added, so a deal without strips leaves here. Written as a
    // negated >=, the balance test also turns away a NaN.
    if (!(cmop->cmo_xrs_flags & 1) || !(cmop->cmo_collat_bal >= 0.0005) || cmop->cmo_parent_dealrefp ||
        cmop->cmo_deal_mode != 0 || cmopars_errlevel(cmop) < CM_ERRLEVEL_MODERATE)
        return;
    TOLERANCE *tp = cmop->cmo_tolerance[TOL_XRS_BAL];
    // The deal's own tolerance record takes precedence over the default.
    const double tol = tp ? cm_tolerance_val(cmop, tp) : cmop->cmo_tolerance_default[TOL_XRS_BAL];
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        GROUP *G = cm_groupp(cmop, g);
        if (!G || !cm_group_is_ground(G) || G->group_is_pseudo || G->group_n_xrs < 1) continue;
        for (int i = 0; i < G->group_n_xrs; i++) {
            CmoCheck chk(cmop, CM_ERRLEVEL_MODERATE);
            if (chk.active()) check_band(cmop, G, i, tol);
        }
    }
}
