/*
** Pass-through bands once the deal is read: the default band fractions of
** every pool, and the check that the tranches of each band hold the
** balance the collateral gives that band.
*/
#include "engine/parse/cmoxrs_check.h"

#include <string>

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

double block_amount(const BLOCK *b) { return b->pb_origbal >= 0.0005 ? b->pb_origbal * b->pb_factor : b->pb_factor; }

double pool_balance(const POOL_INFO *pip)
{
    if (pip->pi_origbal == 0.0 && pip->pi_category != PI_CATEGORY_CASH) return pip->pi_factors[0];
    return pip->pi_origbal * pip->pi_factors[0];
}

/* Whether group a is g itself or lies above it. */
bool contains(CMO *cmop, int a, int g)
{
    GROUP *ap = cm_groupp(cmop, a);
    return a == g || (ap && ap->group_assoc_map && g < ap->group_assoc_map_n && (ap->group_assoc_map[g] & 2));
}

void check_band(CMO *cmop, GROUP *G, int i, double tol)
{
    double A = 0.0;
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) {
        if (!real_block(b) || b->pb_notional_kind) continue;
        const int g = b->pb_groupno < 0 ? 0 : b->pb_groupno;
        if (!contains(cmop, g, G->group_no)) continue;
        const int k = block_kind(b);
        if (k < 0) {
            cm_not_yet_supported(cmop, "cm_validate_xrs_init_bal: blocks with XRS band numbers");
            return;
        }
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
        if (pip->pi_groupno != G->group_no || !pip->pi_xrs_frac) continue;
        const double w = pip->pi_pct_princ * pool_balance(pip) * 0.01;
        S += w * pip->pi_xrs_frac[i];
        if (pip->pi_xrs_frac[i] > 0.0) {
            B += w;
            W += w * pip->pi_coupon;
            V += w * (pip->pi_coupon + pip->pi_servfee);
        }
    }
    const double D = A > S ? A - S : S > A ? S - A : 0.0;
    if (!(D > tol) || (i != 0 && i != 2)) return;
    const double T = cmop->cmo_collat_bal;
    const double f = B > 0.0 ? S / B : 0.0;
    if (B > 0.0) W /= B, V /= B;
    if (i == 0) {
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

} // namespace

double cmo_calc_default_pip_xrs_fracs(CMO *cmop, POOL_INFO *pip, double *, int *ngroupsp, int16_t *groups, double rate)
{
    if (!pip->pi_xrs_frac)
        pip->pi_xrs_frac = (double *)norvasys_sizemalloc_exact(CM_MAX_XRS_FRACS * (int64_t)sizeof(double), &cmop->cmo_sys,
                                                               nullptr);
    return cmo_calc_pip_xrs_fracs(cmop, pip, pip->pi_xrs_frac, ngroupsp, groups, rate);
}

void cm_calc_all_xrs_fracs(CMO *cmop)
{
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        if (!pip->pi_xrs_frac) cmo_calc_default_pip_xrs_fracs(cmop, pip, nullptr, nullptr, nullptr, pip->pi_coupon);
}

void cm_validate_xrs_init_bal(CMO *cmop)
{
    if (!(cmop->cmo_xrs_flags & 1) || !(cmop->cmo_collat_bal >= 0.0005) || cmop->cmo_parent_dealrefp ||
        cmop->cmo_deal_mode != 0 || cmopars_errlevel(cmop) < CM_ERRLEVEL_MODERATE)
        return;
    TOLERANCE *tp = cmop->cmo_tolerance[TOL_XRS_BAL];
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
