/*
** Collateral group balances: a group's original collateral balance (its
** override in a new deal, ORIG_COLL_BAL, or its blocks' original balance)
** and its outstanding balance over a group tree.
**
** The block of a collateral pseudo tranche is filled from the pools: their
** balances reported to the groups at the latest update, the groups'
** outstanding balances before it, and the coupon chosen by the host's
** collateral-tranche code from the collateral coupon (net coupon and
** servicing fee).
*/
#include "engine/groups/cmocollat_bal.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/clock/cmobals.h"
#include "engine/clock/cmoshare.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/records/groups/cmomember.h"
#include "engine/collat/cmocollat.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/records/groups/cmogrouptree.h"
#include "sys/commutil_mem.h"
#include "engine/records/cmotolerance.h"
#include "engine/lang/cmopars_int.h"

namespace {

bool has_orig_coll_bal_var(const CMO *cmop)
{
    for (const DEFINEVAR *p = cmop->cmo_first_stdvarp; p; p = p->dv_next_stdvar)
        if (p->dv_stdvar_type == STDVAR_ORIG_COLL_BAL) return true;
    return false;
}

/* The group's ORIG_COLL_BAL standardized variable, first match, or NULL. */
const DEFINEVAR *orig_coll_bal_var(const CMO *cmop, int groupno)
{
    for (const DEFINEVAR *p = cmop->cmo_first_stdvarp; p; p = p->dv_next_stdvar)
        if (p->dv_stdvar_type == STDVAR_ORIG_COLL_BAL && p->dv_groupno == groupno) return p;
    return nullptr;
}

/* The variable's value: its #var's, or the value it was declared with. */
double stdvar_value(CMO *cmop, const DEFINEVAR *dvp)
{
    if (dvp->dv_kind == DV_KIND_CONSTANT) return dvp->dv_const_value;
    const SYMVAR_INFO *ep = cm_symvar_entry(cmop, dvp->dv_varno);
    return ep ? ep->symvar_value : dvp->dv_decl_value;
}

/* 1 when the block lies in group g: g is 0 or the block's own group, or g
** is an ordinary group with subgroups one of which holds the block. */
bool block_is_in_group(CMO *cmop, const BLOCK *bp, int g, int depth = 0)
{
    if (g == 0 || bp->pb_groupno == g) return true;
    GROUP *gp = cm_groupp_or_die(cmop, g);
    if (!gp || gp->group_is_pseudo || gp->group_nmembers <= 0 || !gp->group_members)
        return false;
    /* The group tree is validated as one rooted tree; the bound only keeps a
    ** damaged tree from recursing without end. */
    if (depth > 320) return false;
    for (int i = 0; i < gp->group_nmembers; i++)
        if (block_is_in_group(cmop, bp, gp->group_members[i], depth + 1)) return true;
    return false;
}

/* The group's original balance taken from its blocks (those of its
** subgroups included); a block with original-balance reductions counts the
** balance of its list's first entry. */
double blocks_orig_bal(CMO *cmop, int groupno)
{
    double sum = 0;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (!bp->pb_trp || (groupno > 0 && !block_is_in_group(cmop, bp, groupno))) continue;
        sum += bp->pb_pbbr_list ? bp->pb_pbbr_list->pbbr_balance : bp->pb_origbal;
    }
    return sum;
}

/* The tranche standing for the group's collateral: the collateral pseudo
** tranche whose first block is the group's, else the tranche of the group's
** DEFINE PSEUDO_TRANCHE COLLAT block; NULL none. */
TRANCHE *groupno_to_collat_trp(CMO *cmop, int groupno)
{
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        if (!(trp->t_kind == TRANCHE_KIND_COLLAT || trp->t_kind == TRANCHE_KIND_XRS_COLLAT || trp->t_kind > 99)) continue;
        const BLOCK_REF *ep = trp->t_block_list;
        const BLOCK *bp = ep ? (ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno)) : nullptr;
        if (bp && bp->pb_is_collat_pseudo && bp->pb_groupno == groupno) return trp;
    }
    GROUP *gp = cm_groupp_or_die(cmop, groupno);
    return gp && gp->group_collat_pseudo_blkp ? gp->group_collat_pseudo_blkp->pb_trp : nullptr;
}

} // namespace

double cm_coll_orig_bal(CMO *cmop, int groupno)
{
    GROUP *gp = cm_groupp_or_die(cmop, groupno);
    if (!gp) return 0.0;
    double v = gp->group_orig_coll_bal;
    if (cmop->cmo_new_deal_mode) {
        if (gp->group_override_origbal_set) {
            v = gp->group_override_origbal;
        } else if (gp->group_override_origbal > 0) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      "INTERNAL ERROR: group_override_origbal > 0 but corresponding flag group_override_origbal_set is FALSE",
                      "", "");
            return 0.0;
        }
    }
    if (v > 0) return v;
    v = 0.0;
    if (cmop->cmo_make_collat_tranche) {
        const TRANCHE *trp = groupno_to_collat_trp(cmop, groupno);
        if (trp && trp->t_origbal > 0) v = trp->t_origbal;
    }
    if (!(v > 0)) v = cm_get_standardvar_orig_coll_bal(cmop, groupno, nullptr);
    if (v > 0) return v;
    if (gp->group_is_pseudo == 7) return cm_get_deal_intrinsic_origbal(cmop);
    return blocks_orig_bal(cmop, groupno);
}

double cm_get_standardvar_orig_coll_bal(CMO *cmop, int groupno, TRANCHE *)
{
    if (!has_orig_coll_bal_var(cmop)) return 0.0;
    const DEFINEVAR *dvp = orig_coll_bal_var(cmop, groupno);
    const double v = dvp ? stdvar_value(cmop, dvp) : 0.0;
    if (v != 0.0) return v;
    /* A group without a value of its own sums its subgroups', each of which
    ** must have one. No group shares its collateral by the second
    ** percentage yet, so every subgroup counts. */
    GROUP *gp = cm_groupp_or_die(cmop, groupno);
    if (!gp || gp->group_nmembers <= 0 || !gp->group_members) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < gp->group_nmembers; i++) {
        const double sv = cm_get_standardvar_orig_coll_bal(cmop, gp->group_members[i], nullptr);
        if (sv == 0.0) return 0.0;
        sum += sv;
    }
    return sum;
}

double cm_get_group_outstanding_coll_bal(CMO *cmop, GROUP *gp)
{
    if (gp->group_outstanding_bal > 0 || gp->group_is_outstanding_leaf) return gp->group_outstanding_bal;
    if (gp->group_nmembers <= 0 || !gp->group_members) return 0.0;
    double sum = 0;
    for (int i = 0; i < gp->group_nmembers; i++)
        if (GROUP *sub = cm_groupp_or_die(cmop, gp->group_members[i])) sum += cm_get_group_outstanding_coll_bal(cmop, sub);
    return sum;
}

namespace {

/* A deal that gives its groups' original collateral balances as DEFINE
** STANDARDIZE ORIG_COLL_BAL (it declares one for some group) needs one for
** each ordinary group whose collateral has paid down since issue, as the
** collateral section then no longer tells the original balance: neither
** the group's own variable nor its subgroups' give one. Pseudo groups of
** the SUBSET and XRS kinds are left out, and so are deals settled before
** May 1998. */
void check_missing_orig_coll_bal(CMO *cmop, int groupno)
{
    if (!has_orig_coll_bal_var(cmop) || cmop->cmo_deal_settle_date <= 19980431) return;
    const GROUP *gp = cm_groupp(cmop, groupno);
    if (!gp || gp->group_is_pseudo == GROUP_PSEUDO_SUBSET || gp->group_is_pseudo == GROUP_PSEUDO_XRS ||
        gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO)
        return;
    if (cm_get_standardvar_orig_coll_bal(cmop, groupno, nullptr) != 0.0) return;
    /* The group's collateral: its pools' original and current amounts. */
    double orig = 0.0, cur = 0.0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (!cm_pool_is_in_group_collatper(cmop, pip, groupno, -1)) continue;
        orig += pip->pi_origbal;
        cur += pip->pi_origbal != 0.0 ? pip->pi_origbal * pip->pi_factors[0] : pip->pi_factors[0];
    }
    if (!(std::fabs(cur - orig) > 1.01)) return;
    CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
    if (!check.active()) return;
    const std::string msg =
        cmopars_fmt("Deal requires the cdi to have construct DEFINE STANDARDIZE ORIG_COLL_BAL for group #%d %s (set to %.2f)",
                    groupno, gp->group_name[0] ? cm_longname(gp->group_name) : "", orig);
    cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, msg.c_str(), "", "");
}

} // namespace

void cmo_validate_standardvar_orig_coll_bal(CMO *cmop, DEFINEVAR *dvp, int groupno)
{
    /* Not run for a child deal, outside settlement modes 0 and 5, or for a
    ** paid-down deal. */
    if (cmop->cmo_parent_cmop || (cmop->cmo_deal_mode != 0 && cmop->cmo_deal_mode != 5) || cmop->cmo_paiddown_date > 0) return;
    if (!dvp) {
        check_missing_orig_coll_bal(cmop, groupno);
        return;
    }
    const double v = stdvar_value(cmop, dvp);
    if (!(v > 0.0)) return;
    if (dvp->dv_kind != DV_KIND_CONSTANT && cm_cmoerrp(cmop)->cmoerr_errchk_level >= CM_ERRLEVEL_EXTENDED) {
        const std::string msg = std::string("ORIG_COLL_BAL standardized variable ") +
                                (dvp->dv_varname ? dvp->dv_varname : "") + " must be declared as constant";
        CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
        if (check.active()) cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, msg.c_str(), "", "");
    }
    /* The collateral section's original amount: each pool's original balance
    ** by its principal share (its interest share when it has no principal),
    ** a share of 0 or 100 counting whole. */
    double a = 0.0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (!cm_pool_is_in_group_collatper(cmop, pip, groupno, -1)) continue;
        double share = 1.0;
        if (pip->pi_pct_princ != 0 && pip->pi_pct_princ != 100) share = pip->pi_pct_princ / 100.0;
        else if (pip->pi_pct_princ == 0 && pip->pi_pct_int != 0 && pip->pi_pct_int != 100) share = pip->pi_pct_int / 100.0;
        a += pip->pi_origbal * share;
    }
    /* A deal that reinvests counts its MISCVARS principal account. */
    double m = 0.0;
    if (cmop->cmo_reinv_end_date > 0) {
        const GROUP *gp = cm_groupp_or_die(cmop, groupno);
        m = groupno == 0 || !gp ? cmop->cmo_misc_accounts[2] : gp->group_misc_accounts[2];
    }
    const double t = a + m;
    const double tol = cm_deal_tolerance_val(cmop, TOL_ORIG_COLL_BAL);
    if (!(std::fabs(v - t) > tol)) return;
    CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
    if (!check.active()) return;
    const GROUP *ngp = cm_groupp(cmop, groupno);
    const std::string name = ngp && ngp->group_name[0] ? cm_longname(ngp->group_name) : std::to_string(groupno);
    const std::string msg =
        m > 0 ? cmopars_fmt("Value %.2f in standardvar ORIG_COLL_BAL for group %s does not agree with value %.2f in "
                            "collat section plus %.2f in MISCVARS principal account. Difference: %.2f",
                            v, name.c_str(), a, m, v - t)
              : cmopars_fmt("Value %.2f in standardvar ORIG_COLL_BAL for group %s does not agree with value %.2f in "
                            "collat section. Difference: %.2f",
                            v, name.c_str(), t, v - t);
    cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, msg.c_str(), "", "");
}

namespace {

BLOCK *first_block(CMO *cmop, TRANCHE *trp)
{
    const BLOCK_REF *ep = trp->t_block_list;
    if (!ep) return nullptr;
    return ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
}

/* The collateral coupon of the group's pools: net coupon and servicing fee,
** weighted by the pools' current balances. */
void group_coupon_parts(CMO *cmop, int g, double parts[2])
{
    double w = 0, net = 0, fee = 0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (!cm_pool_is_in_group_collatper(cmop, pip, g, -1)) continue;
        const double b = pip->pi_curbal > 0 ? pip->pi_curbal : 0.0;
        w += b;
        net += b * pip->pi_coupon;
        fee += b * pip->pi_servfee;
    }
    parts[0] = w > 0 ? net / w : 0.0;
    parts[1] = w > 0 ? fee / w : 0.0;
}

/* The group's collateral balance of a collateral period, 0 outside its vector. */
double collbal(const GROUP *gp, int per)
{
    return per >= 0 && per < gp->group_ncollbal && gp->group_vcollbal ? gp->group_vcollbal[per] : 0.0;
}

/* Sets the slot, the vector made or grown on first need. */
void set_collbal(CMO *cmop, GROUP *gp, int per, double v)
{
    if (per < 0) return;
    if (per >= gp->group_ncollbal) {
        if (v == 0.0) return;
        const int n = std::max(per + 1, (int)cmop->cmo_collat_nper + 21);
        auto *nv = (double *)norvasys_sizemalloc_exact(n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
        if (!nv) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Out of memory for a group's collateral balances", "", "");
            return;
        }
        for (int i = 0; i < n; i++) nv[i] = i < gp->group_ncollbal ? gp->group_vcollbal[i] : 0.0;
        if (gp->group_vcollbal) norvasys_free(gp->group_vcollbal, 0, &cmop->cmo_sys, nullptr);
        gp->group_vcollbal = nv;
        gp->group_ncollbal = n;
    }
    gp->group_vcollbal[per] = v;
}

/* The group tree's collateral balances of the update period and the one
** before: a group of subgroups sums theirs. */
void reset_two_slots(CMO *cmop, int g)
{
    GROUP *gp = cm_groupp(cmop, g);
    if (!gp || gp->group_nmembers <= 0 || cm_group_is_ground(gp)) return;
    set_collbal(cmop, gp, cmop->cmo_collat_per - 1, 0.0);
    set_collbal(cmop, gp, cmop->cmo_collat_per, 0.0);
}

uint32_t collect_two_slots(CMO *cmop, int parent, int child)
{
    GROUP *p = cm_groupp(cmop, parent), *c = cm_groupp(cmop, child);
    if (!p || !c || cm_group_is_ground(p)) return 0;
    for (int per : {cmop->cmo_collat_per - 1, cmop->cmo_collat_per}) set_collbal(cmop, p, per, collbal(p, per) + collbal(c, per));
    return 0;
}

/* The update's collateral period: the group vectors hold the update month
** at collateral period 1 and the month before it at 0. */
constexpr int kCduCollatPer = 1;

/* Every pool of the group (only its own when the group is an outstanding
** leaf), with the pools linked to it by PNOTE tags, reports its two amounts,
** scaled by its principal share, to its group; the group tree then sums
** them up. */

void report_pools(CMO *cmop, GROUP *gp)
{
    const int per = kCduCollatPer;
    const int saved_per = cmop->cmo_collat_per;
    cmop->cmo_collat_per = per;
    auto report = [&](POOL_INFO *pip) {
        const double share = pip->pi_pct_princ / 100.0;
        const double cur = pip->pi_curbal > 0 ? pip->pi_curbal : pip->pi_origbal * pip->pi_factors[0];
        cm_coll_groupno_updates0(cmop, pip, share * cur, share * pip->pi_origbal);
    };
    cm_run_trapped(
        cmop,
        [&] {
            for (int g = 0; g <= cmop->cmo_max_groupno; g++)
                if (GROUP *p = cm_groupp(cmop, g)) {
                    set_collbal(cmop, p, per - 1, 0.0);
                    set_collbal(cmop, p, per, 0.0);
                    cm_cleanup_grp_1per(cmop, p, per - 1, per);
                    cm_cleanup_grp_1per(cmop, p, per, per);
                }
            for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
                if (gp->group_is_outstanding_leaf && pip->pi_groupno != gp->group_no) continue;
                report(pip);
                int pos = 0;
                while (gp->group_pnote_names && pos < (int)gp->group_pnote_names->strv_n) {
                    PI_PNOTE_ASSOC *ap = cm_find_pnote_pip(cmop, pip, gp->group_pnote_names, &pos);
                    if (!ap || !ap->ppa_pip || ap->ppa_pip == pip) break;
                    report(ap->ppa_pip);
                }
            }
            cm_refresh_group_tree(cmop, 0, 0, 0, reset_two_slots, collect_two_slots);
        },
        [&] { cmop->cmo_collat_per = saved_per; });
    cmop->cmo_collat_per = saved_per;
}

double divide_by_origbal(double v, double origbal) { return origbal >= 0.0005 ? v / origbal : v; }

void bad_code(CMO *cmop)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
              "CMO_FILL_COLLAT_TR_BLOCK: Bad user-supplied qelmmisc_make_collat_tranche code", "", "");
}

/* The coupon of the collateral tranche by the host's collateral-tranche
** code; NaN keeps the block's coupon. */
double coupon_by_code(CMO *cmop, const GROUP *gp, const double parts[2])
{
    const int code = cmop->cmo_make_collat_tranche;
    switch (code) {
    case 1:
        /* An interest-only strip group pays the rate of its own strip, the
        ** first entry of its strip list, on its notional balance. */
        if (gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO && gp->group_n_xrs > 0 && gp->group_v_xrsp &&
            gp->group_v_xrsp[0])
            return gp->group_v_xrsp[0]->xrs_rate;
        return parts[0];
    case 2: return parts[0] + parts[1];
    case 3:
    case 4: return parts[1];
    case 5:
    case 6: return 0.0;
    default:
        if (gp->group_no == 0) bad_code(cmop);
        return std::nan("");
    }
}

} // namespace

double cmo_fill_collat_tr_block(CMO *cmop, TRANCHE *trp, int full)
{
    BLOCK *bp = first_block(cmop, trp);
    if (!bp) return 0.0;
    GROUP *gp = cm_groupp_or_die(cmop, bp->pb_groupno);
    if (!gp) return 0.0;
    const int g = gp->group_no;
    const bool latest = cmop->cmo_current_cdu_date == cmop->cmo_latest_cdu_date;
    if (full) {
        /* Pools that carry interest only make the tranche fully notional. */
        bool all_io = false;
        for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
            if (!cm_pool_is_in_group_collatper(cmop, pip, g, cmop->cmo_collat_per)) continue;
            all_io = pip->pi_pct_princ == 0 && pip->pi_pct_int != 0;
            if (!all_io) break;
        }
        if (all_io) trp->t_notional_type = TRANCHE_NOTIONAL_ALL;
        /* Balances: the pools' at the latest update, the groups' outstanding
        ** balance before it. */
        double O, B, X = 0.0;
        if (!trp->t_reported_bal_flag) {
            if (latest) {
                report_pools(cmop, gp);
                double prior = collbal(gp, kCduCollatPer - 1), cur = collbal(gp, kCduCollatPer);
                if (g == 0 && cmop->cmo_pars_status.cmo_pars_state == CMO_PARS_CDI) prior = cur;
                trp->t_reported_orig_bal = prior;
                trp->t_reported_base_bal = cur;
            } else {
                const double out = cm_get_group_outstanding_coll_bal(cmop, gp);
                if (out > 0) trp->t_reported_base_bal = out;
                trp->t_reported_from_groups = 1;
            }
            O = trp->t_reported_orig_bal;
            B = trp->t_reported_base_bal;
        } else {
            O = trp->t_reported_orig_bal;
            X = trp->t_reported_cdu_factor_bal;
            B = trp->t_reported_base_bal;
        }
        /* The group's original balance, by its standardized value when it
        ** has none of its own. */
        if (!(gp->group_orig_coll_bal > 0)) {
            gp->group_orig_coll_bal = cm_get_standardvar_orig_coll_bal(cmop, g, trp);
            if (gp->group_is_pseudo == GROUP_PSEUDO_HMBS) gp->group_orig_coll_bal = cm_get_deal_intrinsic_origbal(cmop);
        }
        if (gp->group_orig_coll_bal > 0) {
            O = gp->group_orig_coll_bal;
            if (bp->pb_cdi_factor != 0) O /= bp->pb_cdi_factor;
            trp->t_reported_orig_bal = O;
        }
        /* Before the issue update the current-update factor is unset: X
        ** makes it -1 or less. */
        if (!trp->t_reported_bal_flag) X = cmop->cmo_current_cdu_date != cmop->cmo_issue_cdu_date ? -(B + O) : O;
        if (latest) bp->pb_origbal = O;
        const bool issue = cmop->cmo_current_cdu_date == cmop->cmo_issue_cdu_date &&
                           cmop->cmo_pars_status.cmo_pars_state <= CMO_PARS_IDX && !gp->group_override_origbal_set;
        if (issue) {
            const double f = bp->pb_cdi_factor != 0 ? bp->pb_cdi_factor : 1.0;
            bp->pb_base_factor = bp->pb_cdu_factor = f;
            bp->pb_factor = f;
        } else if (bp->pb_origbal > 0) {
            if (cmop->cmo_instrument_kind >= 2) {
                const BLOCK *b1 = cmo_blockno_p(cmop, 1);
                const double c = b1 ? b1->pb_coupon : bp->pb_coupon;
                bp->pb_settle_coupon = bp->pb_coupon = c;
                return c;
            }
            bp->pb_base_factor = bp->pb_prior_factor = divide_by_origbal(B, bp->pb_origbal);
            bp->pb_cdu_factor = divide_by_origbal(X, bp->pb_origbal);
            /* The block's factor of the month; the factor before it is not
            ** known from the groups. */
            bp->pb_factor = bp->pb_base_factor;
            bp->pb_prev_factor = -1.0;
        }
    }
    /* The coupon. */
    double parts[2];
    group_coupon_parts(cmop, g, parts);
    if (g == 0) cmop->cmo_collat_coupon[0] = parts[0], cmop->cmo_collat_coupon[1] = parts[1];
    double c = std::nan("");
    if (cmop->cmo_instrument_kind >= 2) {
        const BLOCK *b1 = cmo_blockno_p(cmop, 1);
        c = b1 ? b1->pb_coupon : bp->pb_coupon;
    } else if (g == 0 && cmop->cmo_collat_coupon_by_kind && trp->t_kind == 101) {
        /* COLLAT_GROSS goes by the code; under the code that makes every
        ** kind of collateral tranche it is the gross coupon. */
        c = cmop->cmo_make_collat_tranche_7 ? parts[0] + parts[1] : coupon_by_code(cmop, gp, parts);
    } else if (g == 0 && cmop->cmo_collat_coupon_by_kind) {
        switch (trp->t_kind) {
        case 4:
        case 100:
        case 104: c = parts[0]; break;
        case 102: c = parts[1]; break;
        case 103: c = 0.0; break;
        default: break;
        }
    } else {
        c = coupon_by_code(cmop, gp, parts);
    }
    if (std::isnan(c)) c = bp->pb_coupon;
    bp->pb_settle_coupon = bp->pb_coupon = c;
    return c;
}
