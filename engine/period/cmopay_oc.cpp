/*
** Overcollateralisation: per collateral group the bonds it backs, their
** subordinate part (also under PRORATA_BY_GROUP classes) and its OC at
** issue, as of the latest update and now; the OC values and targets of
** deals with STANDARDIZE OCT_VAL; and the group figures the credit-support
** basis adds (capitalised interest, ORIG_COLL_AUW, the principal
** collection account). The figures live in the GROUP records.
*/
#include "engine/period/cmopay_credsupp.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/period/cmopay_holdback.h"
#include "engine/clock/cmobals.h"
#include "engine/clock/cmoshare.h"
#include "engine/groups/cmocollat_bal.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/period/cmopay_credit.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/records/groups/cmomember.h"

namespace {

constexpr int ASSET_TYPE_STUDENT_LOANS = 7; /* the asset-backed type of a student-loan deal */

constexpr double ZERO = 0.0005;
constexpr int STDVAR_OCT_VAL = 0;
constexpr int STDVAR_ORIG_CAPITALIZED_INT = 47;
constexpr int STL_VECT_CAPITALIZEDINT = 1; /* the group student-loan vector of capitalised interest */
constexpr int STDVAR_ORIG_COLL_AUW = 53;
constexpr int SHORT_INTEREST = 1;
constexpr int OCOPT_LESS_EXCLUDED = 4;
constexpr int OCOPT_EXCESS_CAPACITY = 32;
constexpr uint8_t CSF_NOT_ORIG = 1 | 128;
constexpr uint8_t CSF_CROSS_GROUP = 32;

double zeroed(double v) { return std::fabs(v) < ZERO ? 0.0 : v; }

GROUP *group_at(CMO *cmop, int g)
{
    return cmop->cmo_vgroupp && g >= 0 && g <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[g] : nullptr;
}

bool is_pnote_group(const GROUP *gp) { return gp && gp->group_is_pseudo >= 4 && gp->group_is_pseudo <= 6; }

/* The stored value of a standard variable of the type for the group. */
const DEFINEVAR *group_stdvar(CMO *cmop, int type, int g)
{
    for (const DEFINEVAR *p = cmop->cmo_first_stdvarp; p; p = p->dv_next_stdvar)
        if (p->dv_stdvar_type == type && p->dv_groupno == g) return p;
    return nullptr;
}

double stdvar_value(CMO *cmop, const DEFINEVAR *dvp)
{
    if (dvp->dv_kind == DV_KIND_CONSTANT) return dvp->dv_const_value;
    const SYMVAR_INFO *ep = cm_symvar_entry(cmop, dvp->dv_varno);
    return ep ? ep->symvar_value : dvp->dv_decl_value;
}

/* The block's interest shortfall a PIK class carries in its balance. */
double pik_shortfall(CMO *cmop, const BLOCK *b)
{
    return cmop->cmo_curper <= 0 ? b->pb_start_shortfall[SHORT_INTEREST] : b->pb_accum_shortfall[SHORT_INTEREST];
}

/* The collateral a group's OC starts from, from its stored balances. */
double stored_collateral(CMO *cmop, GROUP *gp)
{
    if (cmop->cmo_exclude_nonperf_from_support_basis) {
        /* The performing balance as of the latest update. */
        CmoKeep<int32_t> keep(cmop->cmo_collatper);
        cmop->cmo_collatper = 0;
        return cm_group_perf_coll_bal(cmop, gp->group_no);
    }
    const double outstanding = cm_get_group_outstanding_coll_bal(cmop, gp);
    if (outstanding != 0.0 || gp->group_is_outstanding_leaf) return outstanding;
    /* No OUTSTANDING COLLATERAL BALANCE record for the group or below it:
    ** the group's collateral as of the latest update, as its basis counts it
    ** (taking none would make the OC minus the bonds). */
    CmoKeep<int32_t> keep(cmop->cmo_collatper);
    cmop->cmo_collatper = 0;
    return cm_coll_bal_lagmon(cmop, gp->group_no, 0);
}

/* The collateral of the run period. */
double run_collateral(CMO *cmop, int g)
{
    double K = cmop->cmo_exclude_nonperf_from_support_basis ? cm_group_perf_coll_bal(cmop, g) : cm_coll_bal_lagmon(cmop, g, 0);
    if (cmop->cmo_include_notional_in_support_basis) K += cm_group_notional_coll_bal(cmop, g);
    return K;
}

struct Add {
    double bond, sub, pbg;
};

void add_orig(GROUP *gp, const Add &a)
{
    gp->group_orig_bond_bal += a.bond;
    gp->group_orig_sub_bal += a.sub;
    gp->group_orig_pbg_sub_bal += a.pbg;
}

void add_cur(GROUP *gp, const Add &a)
{
    gp->group_cur_bond_bal += a.bond;
    gp->group_cur_sub_bal += a.sub;
    gp->group_cur_pbg_sub_bal += a.pbg;
}

/* Every PRORATA_BY_GROUP class (not EXCEPT) whose support group holds the
** block's group through one of its subgroups must hold the block's class
** under it. */
void check_pbg_tree(CMO *cmop, BLOCK *b, int target)
{
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level < CM_ERRLEVEL_EXTENDED) return;
    for (CLASS *p = cmop->cmo_first_classp; p; p = p->class_nextp) {
        if (p->class_writedown_type != WDT_PRORATA_BY_GROUP || (p->class_support_flags & CLSF_NO_BY_GROUP)) continue;
        GROUP *sg = group_at(cmop, cm_get_source_groupno(cmop, p, 4, 1));
        if (!sg) continue;
        for (int i = 0; i < sg->group_nmembers && sg->group_members; i++) {
            const int sub = sg->group_members[i];
            if (!cm_group_is_in_groupX(cmop, target, sub, 0)) continue;
            CLASS *child = b->pb_classp ? cm_class_find_prorata_by_group_class(cmop, b->pb_classp) : nullptr;
            if (child && child->class_parentp == p && child->class_groupno == sub) continue;
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  cmopars_fmt("%s is tagged with group %d which belongs to group %d of PRORATA_BY_GROUP "
                                              "class %s, however block is not part of the same PRORATA_BY_GROUP class tree",
                                              b->pb_trp ? cm_longname(b->pb_trp->t_name) : "block", b->pb_groupno, sub, p->class_name)
                                      .c_str());
        }
    }
}

/* Step 2: the bonds of every group from the bond tranches' blocks. */
void collect_bonds(CMO *cmop, int when)
{
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        if (trp->t_kind != TRANCHE_KIND_ORDINARY && trp->t_kind != TRANCHE_KIND_EXCHANGE) continue;
        for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
            if (!ep->trblk_blkp) ep->trblk_blkp = cmo_blockno_p(cmop, ep->trblk_blockno);
            BLOCK *b = ep->trblk_blkp;
            if (!b || !cm_blk_is_supported(b)) continue;
            const bool cross = (b->pb_credsupp_flags & CSF_CROSS_GROUP) != 0;
            int own = b->pb_groupno < 0 ? 0 : b->pb_groupno;
            int ocg = cross ? b->pb_oc_groupno : own;
            if (ocg < 0) ocg = 0;
            GROUP *ocgp = cm_coll_group_or_die(cmop, ocg);
            if (ocgp->group_is_pseudo == 0 && !cm_blk_contribute_to_dealbal(cmop, b, 0)) continue;
            if (is_pnote_group(ocgp) && !cm_blk_contribute_to_pnote_bal(cmop, &ocg, b)) continue;
            CLASS *c = b->pb_classp;
            const int target = c ? (c->class_groupno < 0 ? 0 : c->class_groupno) : own;
            GROUP *tgp = cm_coll_group_or_die(cmop, target);
            const bool sub = b->pb_subord || (c && c->class_is_subord);
            const bool pbg = c && cm_class_belongs_prorata_by_group(cmop, c);
            /* A cross-group block also counts in its OC group. */
            const bool to_oc = cross && ocg != own && (!cm_group_is_in_groupX(cmop, own, ocg, 0) || ocgp->group_cross_group);
            if ((when & 1) && !(b->pb_credsupp_flags & CSF_NOT_ORIG)) {
                const double o = cmo_get_blk_orig_bal(cmop, b, 1, 0, cmop->cmo_base_cdu_date) * ep->trblk_prin_share;
                add_orig(tgp, {o, sub ? o : 0.0, sub && pbg ? o : 0.0});
                if (!sub && o >= ZERO) check_pbg_tree(cmop, b, target);
                if (to_oc) add_orig(ocgp, {o, b->pb_subord ? o : 0.0, b->pb_subord && pbg ? o : 0.0});
            }
            double v = b->pb_balance * ep->trblk_prin_share;
            if (std::fabs(v) < ZERO) continue;
            if (c && cm_class_is_pik(c)) v = std::max(0.0, v - pik_shortfall(cmop, b) * ep->trblk_int_share);
            add_cur(tgp, {v, sub ? v : 0.0, sub && pbg ? v : 0.0});
            if (to_oc) add_cur(ocgp, {v, b->pb_subord ? v : 0.0, b->pb_subord && pbg ? v : 0.0});
        }
    }
}

} // namespace

double get_capitalized_int(CMO *cmop, GROUP *gp, int when)
{
    /* Only a student-loan deal (its asset-backed type) counts capitalised
    ** interest in its collateral: student loans in a deal of another type
    ** add none. */
    if (cmop->cmo_assetback_type != ASSET_TYPE_STUDENT_LOANS) return 0.0;
    if (when == 1)
        if (const DEFINEVAR *dvp = group_stdvar(cmop, STDVAR_ORIG_CAPITALIZED_INT, gp ? gp->group_no : 0))
            return stdvar_value(cmop, dvp);
    /* At issue without ORIG_CAPITALIZED_INT and at the latest update the
    ** group has no record of capitalised interest to read: a loan's
    ** student-loan record keeps only the interest accrued and still to be
    ** capitalised (ACCRUEDINT), and what is capitalised is known only from
    ** the run. */
    if (when == 1 || when == 4 || !gp) return 0.0;
    /* During the run: the interest the group's loans capitalised in the run
    ** period, as COLL_STUDENT("CAPITALIZEDINT") and the collateral record
    ** read it (0 when the run kept no student-loan vectors). */
    return cm_coll_stl_misc(cmop, STL_VECT_CAPITALIZEDINT, gp->group_no, 0);
}

double cm_group_perf_coll_bal(CMO *cmop, int g)
{
    const GROUP *gp = cm_coll_group_or_die(cmop, g);
    const double *v = gp->group_mb.mb_vperf_balance;
    /* Without loan-level adjustments the performing balance is the balance. */
    if (cmop->cmo_loan_adj_on && v && cmop->cmo_collatper >= 0) return cm_coll_vectval(cmop, v, cmop->cmo_collatper, 0);
    return cm_coll_bal_lagmon(cmop, g, 0);
}

double cm_group_notional_coll_bal(CMO *cmop, int g)
{
    const GROUP *gp = cm_coll_group_or_die(cmop, g);
    return cm_coll_vectval(cmop, gp->group_mb.mb_vnotional, cmop->cmo_collatper, 0);
}

double cm_group_excluded_coll(CMO *cmop, int g, int when)
{
    const GROUP *gp = cm_coll_group_or_die(cmop, g);
    if (!gp->group_vexcluded_coll) return 0.0;
    if (when == 1 || when == 4) return gp->group_vexcluded_coll[0];
    return cm_coll_vectval(cmop, gp->group_vexcluded_coll, cmop->cmo_collatper, 0);
}

double cm_group_unrealized_writedown(CMO *cmop, const GROUP *gp)
{
    if (!gp) return 0.0;
    return cm_coll_vectval(cmop, gp->group_mb.mb_vunrealized_writedownaccum, cmop->cmo_collatper, 0);
}

double cm_get_standardvar_orig_coll_auw(CMO *cmop, GROUP *gp)
{
    const DEFINEVAR *dvp = gp ? group_stdvar(cmop, STDVAR_ORIG_COLL_AUW, gp->group_no) : nullptr;
    const double v = dvp ? stdvar_value(cmop, dvp) : 0.0;
    /* At the strictest checking a top deal's variable must match the
    ** writedown its collateral carries (subset and XRS groups aside). */
    if (!gp || !gp->group_mb.mb_vunrealized_writedownaccum || cmop->cmo_parent_cmop ||
        (gp->group_is_pseudo >= GROUP_PSEUDO_SUBSET && gp->group_is_pseudo <= GROUP_PSEUDO_XRS_IO) ||
        cm_cmoerrp(cmop)->cmoerr_errchk_level < CM_ERRLEVEL_EXTENDED)
        return v;
    const double auw = cm_group_unrealized_writedown(cmop, gp);
    const std::string name = gp->group_name[0] ? std::string(gp->group_name) : std::to_string(gp->group_no);
    if (auw > 5.0 && !(dvp && v > 0.0)) {
        cmopars_graded_errdie(
            cmop, CM_ERRLEVEL_EXTENDED,
            cmopars_fmt("CDI must have DEFINE STANDARDIZE ORIG_COLL_AUW equal to %.2f for group %s", auw, name.c_str())
                .c_str());
    } else if (dvp && std::fabs(v - auw) > cm_deal_tolerance_val(cmop, TOL_ORIG_COLL_AUW)) {
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("Value %.2f in standardvar ORIG_COLL_AUW for group %s does not agree with "
                                          "value %.2f in collat section. Difference: %.2f",
                                          v, name.c_str(), auw, v - auw)
                                  .c_str());
    }
    return v;
}

double cm_get_principal_collection_account_balance(CMO *cmop, int when, int g)
{
    GROUP *gp = cm_coll_group_or_die(cmop, g);
    if (when == 1) return gp->group_misc_accounts_cdi[2];
    /* Before the run's first collection period the account stands as the
    ** latest update left it. */
    if (when == 4 || cmop->cmo_collatper < 1) return gp->group_lastcdu_accounts[2];
    /* In the run the period's collections have been passed on: what the
    ** deal still owes back to an overdrawn account is the whole deal's. */
    if (g != 0) return 0.0;
    return -std::max(0.0, cmop->cmo_payback_due);
}

double cm_payback_due_account(CMO *cmop, int kind, double due)
{
    GROUP *g0 = cmop->cmo_vgroupp && cmop->cmo_max_groupno >= 0 ? cmop->cmo_vgroupp[0] : nullptr;
    if (!g0) return 0.0;
    const double a = cm_get_acct_amt(cmop, kind, g0, 0);
    if (!(a > 0.0)) return 0.0;
    const double p = std::min(a, due);
    /* Each group's share is read before any is lowered: group 0 sums the others. */
    const int ng = cmop->cmo_vgroupp ? cmop->cmo_max_groupno + 1 : 0;
    std::vector<double> own(ng, 0.0);
    for (int g = 0; g < ng; g++)
        if (cmop->cmo_vgroupp[g]) own[g] = cm_get_acct_amt(cmop, kind, cmop->cmo_vgroupp[g], 0);
    for (int g = 0; g < ng; g++)
        if (GROUP *gp = cmop->cmo_vgroupp[g]; gp && own[g] != 0.0)
            cm_addto_acct_amt(-own[g] * p / a, 0.0, cmop, kind, gp, cmop->cmo_collatper, 0);
    return p;
}

double cm_pay_back_due(CMO *cmop)
{
    if (!(cmop->cmo_payback_due > 0.0)) return 0.0;
    const double p = cm_payback_due_account(cmop, 2, cmop->cmo_payback_due);
    cmop->cmo_paid_back_period += p;
    cmop->cmo_payback_paid += p;
    cmop->cmo_payback_due -= p;
    return p;
}

double get_group_oc(CMO *cmop, int g, int when)
{
    GROUP *gp = cm_coll_group_or_die(cmop, g);
    return when == 1 ? gp->group_oc_orig : when == 4 ? gp->group_oc_upd : gp->group_oc_cur;
}

double get_group_block_bal_subord(CMO *cmop, int g, int when)
{
    GROUP *gp = cm_coll_group_or_die(cmop, g);
    return when == 1 ? gp->group_orig_sub_bal : when == 4 ? gp->group_upd_sub_bal : gp->group_cur_sub_bal;
}

void cm_calc_group_overcollat(CMO *cmop, int when)
{
    const int ng = cmop->cmo_vgroupp ? cmop->cmo_max_groupno + 1 : 0;
    for (int g = 0; g < ng; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp) continue;
        gp->group_cur_bond_bal = gp->group_cur_sub_bal = gp->group_cur_pbg_sub_bal = 0.0;
        if (when & 1) gp->group_orig_bond_bal = gp->group_orig_sub_bal = gp->group_orig_pbg_sub_bal = 0.0;
    }
    collect_bonds(cmop, when);
    for (int g = 0; g < ng; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp) continue;
        if (gp->group_no_oc) {
            gp->group_oc_cur = 0.0;
            if (when & 1) gp->group_oc_orig = 0.0;
        } else if (g == 0 && cmop->cmo_credit_support_basis == (CSB_FORMULA | CSB_WITH_OC)) {
            if (when & 1) gp->group_oc_orig = cmop->cmo_credit_support_basis_val;
            gp->group_oc_cur = cmop->cmo_credit_support_basis_expr ? cm_eval_expr(cmop, cmop->cmo_credit_support_basis_expr) : 0.0;
        } else {
            double K;
            if (when & 16) {
                K = run_collateral(cmop, g);
                if (cmop->cmo_oc_options & OCOPT_LESS_EXCLUDED) K -= cm_group_excluded_coll(cmop, g, 0);
                K += get_capitalized_int(cmop, gp, 0);
            } else {
                if (when & 1) gp->group_oc_orig = cm_coll_orig_bal(cmop, g) + get_capitalized_int(cmop, gp, 1);
                K = stored_collateral(cmop, gp);
                if (cmop->cmo_oc_options & OCOPT_LESS_EXCLUDED) K -= cm_group_excluded_coll(cmop, g, 4);
                K += get_capitalized_int(cmop, gp, 4);
            }
            gp->group_oc_cur = K - cm_group_unrealized_writedown(cmop, gp);
            if (when & 1) gp->group_oc_orig -= cm_get_standardvar_orig_coll_auw(cmop, gp);
            if (g == 0) {
                if (cmop->cmo_oc_options & OCOPT_EXCESS_CAPACITY) gp->group_oc_cur += cm_get_excess_capacity(cmop, 0);
                const int acct_when = (when & 16) ? 0 : 4;
                gp->group_oc_cur += cm_get_principal_collection_account_balance(cmop, acct_when, 0);
                if (when & 1) gp->group_oc_orig += cm_get_principal_collection_account_balance(cmop, 1, 0);
            }
            for (int h = 0; h < ng; h++) {
                GROUP *hp = cmop->cmo_vgroupp[h];
                if (!hp || (h != g && (is_pnote_group(hp) || !cm_group_is_in_groupX(cmop, h, g, 0)))) continue;
                if (when & 1) gp->group_oc_orig -= hp->group_orig_bond_bal;
                gp->group_oc_cur -= hp->group_cur_bond_bal;
                if (h == g) continue;
                if (when & 1) {
                    gp->group_orig_sub_bal += hp->group_orig_sub_bal;
                    gp->group_orig_pbg_sub_bal += hp->group_orig_pbg_sub_bal;
                }
                gp->group_cur_sub_bal += hp->group_cur_sub_bal;
                gp->group_cur_pbg_sub_bal += hp->group_cur_pbg_sub_bal;
            }
        }
        gp->group_oc_cur = zeroed(gp->group_oc_cur);
        if (when & 1) gp->group_oc_orig = zeroed(gp->group_oc_orig);
        if (when & 4) {
            gp->group_oc_upd = gp->group_oc_cur;
            gp->group_upd_sub_bal = gp->group_cur_sub_bal;
            gp->group_upd_pbg_sub_bal = gp->group_cur_pbg_sub_bal;
        }
    }
}

void cm_build_oc_val_and_target_info(CMO *cmop)
{
    const int ng = cmop->cmo_vgroupp ? cmop->cmo_max_groupno + 1 : 0;
    std::vector<double> target(ng, 0.0), nonsupp(ng, 0.0);
    std::vector<char> has(ng, 0);
    int any = 0;
    for (const DEFINEVAR *p = cmop->cmo_first_stdvarp; p; p = p->dv_next_stdvar)
        if (p->dv_stdvar_type == STDVAR_OCT_VAL && p->dv_groupno >= 0 && p->dv_groupno < 256 && p->dv_groupno < ng) {
            has[p->dv_groupno] = 1;
            target[p->dv_groupno] = stdvar_value(cmop, p);
            any = 1;
        }
    if (!any) return;
    bool all_have = true;
    GROUP *g0 = cm_coll_group_or_die(cmop, 0);
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        if (trp->t_kind != TRANCHE_KIND_ORDINARY) continue;
        for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
            if (!ep->trblk_blkp) ep->trblk_blkp = cmo_blockno_p(cmop, ep->trblk_blockno);
            BLOCK *b = ep->trblk_blkp;
            if (!b) continue;
            const int bg = b->pb_groupno < 0 ? 0 : b->pb_groupno;
            if (bg >= ng || !has[bg]) all_have = false;
            if (cm_blk_is_supported(b)) continue;
            const double o = b->pb_origbal * b->pb_factor;
            for (int g = 0; g < ng; g++)
                if (cmop->cmo_vgroupp[g] && cm_group_is_in_groupX(cmop, bg, g, 0)) nonsupp[g] += o;
        }
        if (trp->t_is_oc_tranche) {
            g0->group_explicit_oc = 1;
            g0->group_explicit_oc_val = cm_calc_trbal(cmop, trp);
        }
    }
    std::vector<double> K(ng, 0.0);
    double target_sum = 0.0;
    for (int g = 0; g < ng; g++) {
        if (!has[g] || !cmop->cmo_vgroupp[g]) continue;
        target[g] = std::min(target[g], nonsupp[g]);
        K[g] = cm_get_group_outstanding_coll_bal(cmop, cmop->cmo_vgroupp[g]);
        target_sum += target[g];
    }
    double val_sum = 0.0;
    for (int g = 0; g < ng; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!has[g] || !gp) continue;
        if (!gp->group_explicit_oc && !all_have) {
            g0->group_oct_val = cm_get_group_outstanding_coll_bal(cmop, g0) - nonsupp[0];
            g0->group_oct_target = target_sum;
            return;
        }
        gp->group_oct_val = gp->group_explicit_oc ? gp->group_explicit_oc_val : K[g] - nonsupp[g];
        gp->group_oct_target = target[g];
        val_sum += gp->group_oct_val;
    }
    g0->group_oct_val = val_sum;
    g0->group_oct_target = target_sum;
}
