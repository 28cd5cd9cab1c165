/*
** Collateral groups in their run form: the group's per-period vectors and
** calculator block, the readers of its balances, principal and interest,
** and the transfer of a pool's block into its groups.
**
** Built this far: the vectors every group keeps and those kept under deal
** switches (WAL principal, fixed fees, net life caps, remaining terms, XRS
** IO interest, student-loan and reverse-mortgage values) with the vectors
** of the group's strips, the readers' look-back form
** (a <= 0 with the history tail, a > 0 summed since the last payment-rule
** period), every principal and interest kind with overrides and setters,
** the cash flow with the starting cash and its setter, the defeased,
** student-loan and reverse-mortgage readers, and EXCESS_SUB_AMT (walked
** by engine/groups/cmogroup_excsub.cpp, per support group where the
** credit model has them)
** (the transfer of a pool into its groups is engine/groups/cmogroup_xfer.cpp).
*/
#include "engine/groups/cmogroup_vect.h"

#include <cstdint>
#include <initializer_list>


#include "engine/collatrun/cmombs_mem.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmo_coll_need.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/clock/cmoclock.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/records/groups/cmogroup_setup.h"
#include "engine/waterfall/cmorules_run.h"
#include "sys/commutil_mem.h"

namespace {

using GroupVect = double *GROUP::*;

/* The vectors every group keeps, in the order they are provided. */
constexpr GroupVect kGroupVects[] = {
    &GROUP::group_vbondvals,       &GROUP::group_vnetint,         &GROUP::group_vnetint_alt,
    &GROUP::group_vnetint_mtgdue,  &GROUP::group_varm_margin,     &GROUP::group_vservcash,
    &GROUP::group_vnegam,          &GROUP::group_vdraws,          &GROUP::group_vdelinq,
    &GROUP::group_vreinv_days,     &GROUP::group_vcash_reduction, &GROUP::group_vint_reduction,
    &GROUP::group_vsale_gains,     &GROUP::group_vdefeased_bal,   &GROUP::group_vfee_amt};

double at(const double *v, int p) { return v ? v[p] : 0.0; }

/* Grows one vector of a strip from old_n to new_n entries, keeping what it
** holds; the grown part is zero. False when the memory is refused and the
** error path returns: the vector is then left as it was. */
bool grow_strip_vect(CMO *cmop, double *&v, int old_n, int new_n)
{
    void *np = norvasys_realloc(v, (int64_t)old_n * (int64_t)sizeof(double), (int64_t)new_n * (int64_t)sizeof(double),
                                &cmop->cmo_sys, nullptr);
    if (!np) return false;
    v = (double *)np;
    return true;
}

/* The group's strips are as long as its other vectors: a strip made while
** the deal was read holds the period count of that moment, and a run of
** more periods would write past its end. The weighted sums are made where
** missing (a pseudo group's strip names a band and keeps none); the
** delinquency and fraction vectors grow where present. What the vectors
** hold stays in place: their periods are read from the start, so no
** history tail moves. The count changes only once every vector has grown. */
void grow_strips(CMO *cmop, GROUP *gp, int nvals)
{
    if (!gp->group_v_xrsp) return;
    for (int i = 0; i < gp->group_n_xrs; i++) {
        XRS *xp = gp->group_v_xrsp[i];
        if (!xp) continue;
        const int old_n = xp->xrs_nvals > 0 ? xp->xrs_nvals : 0;
        if (old_n >= nvals) continue;
        bool ok = true;
        for (double *&v : xp->xrs_vwtsum)
            if (ok && (v || !gp->group_is_pseudo)) ok = grow_strip_vect(cmop, v, v ? old_n : 0, nvals);
        for (double *&v : xp->xrs_vdelinq)
            if (ok && v) ok = grow_strip_vect(cmop, v, old_n, nvals);
        if (ok && xp->xrs_vfrac) ok = grow_strip_vect(cmop, xp->xrs_vfrac, old_n, nvals);
        if (!ok) return;
        xp->xrs_nvals = nvals;
    }
}

/* Grows an override vector the group already has with its other vectors:
** the grown periods read as unset (-1e20), not as an override of 0, and
** the clean-up of a longer run stays inside the vector. */
void grow_override(CMO *cmop, double *&v, int old_nper, int new_nper)
{
    if (!v || old_nper >= new_nper) return;
    cm_provide_vect(cmop, &v, old_nper, new_nper);
    for (int i = old_nper + 21; i < new_nper + 21; i++) v[i] = -1e20;
}

} // namespace

void cm_setup_group_vects(CMO *cmop, GROUP *gp)
{
    const int m = cmop->cmo_max_cf_vectsize > 0 ? cmop->cmo_max_cf_vectsize : 0;
    const int old_nper = gp->group_nvect > 0 ? gp->group_nvect - 21 : 0;
    const bool grown_enough = gp->group_vexcessintcash && old_nper >= m;
    if (!grown_enough) {
        cm_provide_vect(cmop, &gp->group_vexcessintcash, old_nper, m);
        if (!gp->group_mb.mb_vprincipal || gp->group_mb.mb_nper < m) cmomb_alloc_realloc(cmop, &gp->group_mb, 2, 0);
        for (GroupVect v : kGroupVects) cm_provide_vect(cmop, &(gp->*v), old_nper, m);
    }
    /* The vectors of features the deal's switches turn on. */
    const uint32_t need = cmop->cmo_coll_need_bits;
    if (!grown_enough) {
        if (need & CMO_COLL_NEED_WAL_PRINC) {
            cm_provide_vect(cmop, &gp->group_vwal_princ, old_nper, m);
            cm_provide_vect(cmop, &gp->group_vwal_princ_base, old_nper, m);
        }
        if (cmop->cmo_coll_forb_newdef_switch) cm_provide_vect(cmop, &gp->group_vpend_forb, old_nper, m);
        if (need & CMO_COLL_NEED_FIXED_FEE) cm_provide_vect(cmop, &gp->group_vfixed_fee, old_nper, m);
    }
    if (need & CMO_COLL_NEED_NET_LIFECAP) cm_provide_vect(cmop, &gp->group_vnetlifecap, old_nper, m);
    if (need & CMO_COLL_NEED_REMTERM) cm_provide_vect(cmop, &gp->group_vremterm, old_nper, m);
    if (cmop->cmo_arm_sums) {
        cm_provide_vect(cmop, &gp->group_varm_bals, old_nper, m);
        cm_provide_vect(cmop, &gp->group_varm_servfee, old_nper, m);
    }
    if (need & CMO_COLL_NEED_XRS_IO) {
        cm_provide_vect(cmop, &gp->group_vxrsio_int, old_nper, m);
        if (need & CMO_COLL_NEED_UNMODIFIED) cm_provide_vect(cmop, &gp->group_vxrsio_int_unmod, old_nper, m);
    }
    if (cmop->cmo_has_student_loans && !(gp->group_vstl_misc[0] && old_nper >= m)) {
        for (double *&v : gp->group_vstl_misc) cm_provide_vect(cmop, &v, old_nper, m);
        for (auto &pair : gp->group_vstl_stage)
            for (double *&v : pair) cm_provide_vect(cmop, &v, old_nper, m);
    }
    if (cmop->cmo_has_reverse_mortgages && !(gp->group_vrml_misc[0] && old_nper >= m))
        for (double *&v : gp->group_vrml_misc) cm_provide_vect(cmop, &v, old_nper, m);
    for (int i = 0; i < 3; i++) cm_provide_vect(cmop, &gp->group_vcfadj[i], old_nper, m);
    /* the loans' book values by each additional book-value table */
    const int n_addl_bv = cmop->cmo_addl_bvinfo_names ? cmop->cmo_addl_bvinfo_names->strv_n : 0;
    for (int k = 0; k < CMO_GROUP_ADDL_BV; k++)
        if (k < n_addl_bv || gp->group_vaddl_bv[k]) cm_provide_vect(cmop, &gp->group_vaddl_bv[k], old_nper, m);
    if (gp->group_vaddlcf) cm_provide_vect(cmop, &gp->group_vaddlcf, old_nper, m);
    if (gp->group_vexcluded_coll) cm_provide_vect(cmop, &gp->group_vexcluded_coll, old_nper, m);
    if (gp->group_vadded_bal) cm_provide_vect(cmop, &gp->group_vadded_bal, old_nper, m);
    /* The delinquency vectors a loan's collection makes on first use grow
    ** with the others, or a longer run would write past their end. */
    for (double *&v : gp->group_vdelinq_status)
        if (v) cm_provide_vect(cmop, &v, old_nper, m);
    for (double *&v : gp->group_vpmt_delinq)
        if (v) cm_provide_vect(cmop, &v, old_nper, m);
    grow_override(cmop, gp->group_vdelinq_loss_accum_ovr, old_nper, m);
    for (double *&v : gp->group_vp_misc_ovr) grow_override(cmop, v, old_nper, m);
    if (!grown_enough) gp->group_nvect = m + 21;
    grow_strips(cmop, gp, gp->group_nvect > m + 21 ? gp->group_nvect : m + 21);
}

namespace {

/* The run form of a group the group table makes or sets up again
** (engine/records/groups/cmogroup_setup.h). */
void group_form(CMO *cmop, GROUP *gp, int made)
{
    if (made) cmbs__init(&gp->group_mb);
    cm_setup_group_vects(cmop, gp);
}

[[maybe_unused]] const bool group_form_hook_registered = (cm_set_group_form_hook(group_form), true);

} // namespace

void cm_free_group_vects(CMO *cmop, GROUP *gp)
{
    cm_release_vect(cmop, &gp->group_vexcessintcash);
    for (GroupVect v : kGroupVects) cm_release_vect(cmop, &(gp->*v));
    for (double *&v : gp->group_vcfadj) cm_release_vect(cmop, &v);
    for (double **v : {&gp->group_vwal_princ, &gp->group_vwal_princ_base, &gp->group_vfixed_fee, &gp->group_vpend_forb,
                       &gp->group_vnetlifecap,
                       &gp->group_vremterm, &gp->group_vxrsio_int, &gp->group_vxrsio_int_unmod, &gp->group_vnetrate_ovr,
                       &gp->group_vnetlifecap_ovr, &gp->group_vxrsio_rate_ovr, &gp->group_varm_bals,
                       &gp->group_varm_servfee, &gp->group_vpart_prepay_from_dd, &gp->group_vpart_prepay_to_dd,
                       &gp->group_vswap_asset_adj, &gp->group_vaddlcf, &gp->group_vexcluded_coll,
                       &gp->group_vadded_bal})
        cm_release_vect(cmop, v);
    for (double *&v : gp->group_vstl_misc) cm_release_vect(cmop, &v);
    for (double *&v : gp->group_vaddl_bv) cm_release_vect(cmop, &v);
    for (auto &pair : gp->group_vstl_stage)
        for (double *&v : pair) cm_release_vect(cmop, &v);
    for (double *&v : gp->group_vrml_misc) cm_release_vect(cmop, &v);
    for (double *&v : gp->group_vp_misc_ovr) cm_release_vect(cmop, &v);
    for (double *&v : gp->group_vi_misc_ovr) cm_release_vect(cmop, &v);
    /* The performing-balance and accrual vectors of a group's block are the
    ** group's own once the host's collateral override has given them; so
    ** is the balloon-extension vector the group makes when a pool's balloon
    ** extensions flow into it. */
    cm_release_vect(cmop, &gp->group_mb.mb_vperf_balance);
    cm_release_vect(cmop, &gp->group_mb.mb_vaccrual);
    cm_release_vect(cmop, &gp->group_mb.mb_vballoonext);
    cmo_mb_free(cmop, &gp->group_mb, 1);
    gp->group_nvect = 0;
}

double cm_coll_part_prepay_lagmon(CMO *cmop, int groupno, int to_due_date, int m)
{
    const GROUP *gp = cm_coll_group_or_die(cmop, groupno);
    const double *v = to_due_date ? gp->group_vpart_prepay_to_dd : gp->group_vpart_prepay_from_dd;
    if (!v) return 0.0;
    const int i = cmop->cmo_collatper - m;
    if (i >= gp->group_nvect) return 0.0;
    return v[i < 0 ? 0 : i];
}

namespace {

constexpr double kUnset = -1e20;

/* The deal period of collateral period q. */
int deal_per(const CMO *cmop, int q) { return cmop->cmo_start_curper - 1 + q; }

} // namespace

double cm_coll_vectval(CMO *cmop, const double *v, int p, int a)
{
    if (!v) return 0.0;
    const int m = cmop->cmo_max_cf_vectsize;
    const bool hist = cmop->cmo_keep_collat_hist != 0;
    if (a <= 0) {
        int k = -a;
        /* A look-back of 499 + j months reads j months ahead. */
        if (k > 499) k = 499 - k;
        const int d = p - k;
        /* Periods run 0 .. M; what lies past them is not a period of the vector. */
        if (d > m) return 0.0;
        if (d > 0) return v[d];
        if (d > -16 && hist) return v[m + 5 - d];
        return d == 0 ? v[0] : 0.0;
    }
    /* Summing: the period and those since the last payment-rule period. */
    if (p > m) return 0.0;
    if (p > 0 && cmop->cmo_payrule_freq_mos == 1 && deal_per(cmop, p) > cmop->cmo_first_pay_curper) return v[p];
    double sum = 0.0;
    for (int q = p;; q--) {
        if (q != p && (deal_per(cmop, q) < 1 || cm_is_payrule_per(cmop, deal_per(cmop, q), nullptr))) break;
        double x;
        if (q < 1) {
            if (!hist || q <= -16) break;
            x = v[m + 5 - q];
        } else {
            x = v[q];
        }
        if (sum == kUnset || x == kUnset)
            sum = kUnset;
        else
            sum += x;
    }
    return sum;
}

double cm_coll_bal_lagmon(CMO *cmop, int groupno, int m)
{
    const GROUP *gp = cm_coll_groupp(cmop, groupno);
    /* No such group: the lookup reported it; a quiet level reads 0. */
    if (!gp) return 0.0;
    const int p = cmop->cmo_collatper;
    /* An interest-only group's balance is its notional. */
    const double *v = gp->group_interest_only && gp->group_mb.mb_vnotional ? gp->group_mb.mb_vnotional
                                                                           : gp->group_mb.mb_vbalance;
    const double b = cm_coll_vectval(cmop, p - m >= 0 ? v : gp->group_mb.mb_vbalance, p, -m);
    if (b != 0.0 || p - m > 0) return b;
    return at(v, 0);
}

double cm_coll_prev_bal(CMO *cmop, int groupno)
{
    const double b = cm_coll_bal_lagmon(cmop, groupno, 1);
    if (cmop->cmo_collatper > 0 || b != 0.0) return b;
    return cm_coll_bal_lagmon(cmop, groupno, 0) + cm_coll_p_misc(cmop, 2, groupno, 0) +
           cm_coll_p_misc(cmop, 5, groupno, 0);
}

namespace {

double snap(double x) { return x > -5e-5 && x < 5e-5 ? 0.0 : x; }

/* The part of a sum that lies at or before collateral period 0: the same
** vector summed from period 0, nothing when the deal period before
** collateral period 1 is itself a payment-rule period. */
double before_start(CMO *cmop, const double *v, int a)
{
    if (cm_is_payrule_per(cmop, deal_per(cmop, 0), nullptr)) return 0.0;
    return cm_coll_vectval(cmop, v, 0, a);
}

/* The principal override of a group read with a, summed over subgroups
** when the group has none of its own: one subgroup with a value is enough. */
int p_override(CMO *cmop, const GROUP *gp, int kind, int a, double *out)
{
    *out = 0.0;
    if (kind < 12 || kind > 16) return 0;
    const double *v = gp->group_vp_misc_ovr[kind - 12];
    if (v) {
        const double x = cm_coll_vectval(cmop, v, cmop->cmo_collatper, a);
        if (x != kUnset) {
            *out = x;
            return 1;
        }
    }
    if ((gp->group_is_ground & 1) || cm_group_has_formula(gp) || gp->group_nmembers < 1 || !gp->group_members) return 0;
    int found = 0;
    for (int i = 0; i < gp->group_nmembers; i++) {
        double x = 0.0;
        if (p_override(cmop, cm_coll_group_or_die(cmop, gp->group_members[i]), kind, a, &x)) {
            *out += x;
            found = 1;
        }
    }
    return found;
}

/* The interest override at the period: the group's own, else the sum over
** its subgroups when every one of them has one. */
int i_override(CMO *cmop, const GROUP *gp, int kind, double *out)
{
    *out = 0.0;
    if (kind < 13 || kind > 15) return 0;
    const double *v = gp->group_vi_misc_ovr[kind - 13];
    if (v) {
        const double x = cm_coll_vectval(cmop, v, cmop->cmo_collatper, 0);
        if (x != kUnset) {
            *out = x;
            return 1;
        }
    }
    /* A group without subgroups has only the override of its own. */
    if ((gp->group_is_ground & 1) || cm_group_has_formula(gp)) return 0;
    if (gp->group_nmembers < 1 || !gp->group_members) return 0;
    double sum = 0.0;
    for (int i = 0; i < gp->group_nmembers; i++) {
        double x = 0.0;
        if (!i_override(cmop, cm_coll_group_or_die(cmop, gp->group_members[i]), kind, &x)) return 0;
        sum += x;
    }
    *out = sum;
    return 1;
}

double *alloc_unset(CMO *cmop, double *&v)
{
    if (!v) {
        cm_provide_vect(cmop, &v, 0, cmop->cmo_max_cf_vectsize);
        for (int i = 0; i < cmop->cmo_max_cf_vectsize + 21; i++) v[i] = kUnset;
    }
    return v;
}

} // namespace

double cm_coll_cf(CMO *cmop, int groupno, int a)
{
    const GROUP *gp = cm_coll_group_or_die(cmop, groupno);
    const int p = cmop->cmo_collatper;
    const double *v = gp->group_mb.mb_vcashflow;
    double x = cm_coll_vectval(cmop, v, p, a);
    /* The starting cash takes the place of what was collected before
    ** collateral period 1. */
    if (a >= 1 && p <= cmop->cmo_first_payrule_collatper && gp->group_start_cash > 0)
        x += gp->group_start_cash - before_start(cmop, v, a);
    return x;
}

void cm_set_coll_cf(CMO *cmop, int groupno, double x)
{
    GROUP *gp = cm_coll_group_or_die(cmop, groupno);
    double *v = gp->group_mb.mb_vcashflow;
    const int p = cmop->cmo_collatper;
    if (!v || p < 0 || p > cmop->cmo_max_cf_vectsize) return;
    const double old = v[p];
    v[p] = x;
    cmop->cmo_coll_cash += x - old;
}

double cm_coll_bal_defeased(CMO *cmop, int groupno, int m)
{
    const GROUP *gp = cm_coll_group_or_die(cmop, groupno);
    const double b = cm_coll_vectval(cmop, gp->group_vdefeased_bal, cmop->cmo_collatper, -m);
    if (b != 0.0 || cmop->cmo_collatper - m >= 1) return b;
    return at(gp->group_vdefeased_bal, 0);
}

double cm_coll_negam(CMO *cmop, int groupno) { return cm_coll_i_misc(cmop, 7, groupno, 0); }

double cm_coll_stl_misc(CMO *cmop, int kind, int groupno, int a)
{
    const GROUP *gp = cm_coll_groupp(cmop, groupno);
    /* No such group: the lookup reported it; a quiet level reads 0. */
    if (!gp) return 0.0;
    if (kind < 0 || kind >= (int)(sizeof gp->group_vstl_misc / sizeof gp->group_vstl_misc[0])) return 0.0;
    const double *v = gp->group_vstl_misc[kind];
    if (!v) return 0.0;
    const int p = cmop->cmo_collatper;
    /* Kinds 0 and 7 are balances: not summed, and the start before period 1. */
    if (kind == 0 || kind == 7) {
        if (a == 1) a = 0;
        if (p < 1) return v[0];
    }
    return cm_coll_vectval(cmop, v, p, a);
}

double cm_coll_rmtg_misc(CMO *cmop, int kind, int groupno, int a)
{
    const GROUP *gp = cm_coll_groupp(cmop, groupno);
    /* No such group: the lookup reported it; a quiet level reads 0. */
    if (!gp) return 0.0;
    if (kind < 0 || kind >= (int)(sizeof gp->group_vrml_misc / sizeof gp->group_vrml_misc[0])) return 0.0;
    const double *v = gp->group_vrml_misc[kind];
    if (!v) return 0.0;
    /* Kinds 4 to 6 are read at the period itself. */
    if (kind >= 4 && kind <= 6) a = 0;
    return cm_coll_vectval(cmop, v, cmop->cmo_collatper, a);
}

namespace {

/* The group of the i-th subclass (from 1) of a ROOTLIST root class: the
** i-th member of the deal's ROOT_LIST group when it lists them, else i. */
int rootlist_groupno(CMO *cmop, int i)
{
    const GROUP *rg = cmop->cmo_root_groupp;
    if (!rg || cmop->cmo_root_group_kind != ROOT_GROUP_ROOT_LIST) return i;
    if (i > rg->group_nmembers || !rg->group_members) {
        cm_group_errdieno(cmop, -1);
        return i;
    }
    return rg->group_members[i - 1];
}

/* Excess subordination under a per-group credit model. A ROOTLIST root
** splits the deal by group at its top: each subclass is walked with its
** own group's decline and cash, and group 0 takes the sum. A tree whose
** root does not split by group has one walk, on the whole deal's group 0.
** Each further tree root (a class combining members of other trees) is
** walked from what the walks left on its members. */
double excess_sub_by_support_group(CMO *cmop)
{
    CLASS *rootp = cmop->cmo_root_classp;
    /* A member the walks do not reach this period hands nothing on. */
    for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp)
        c->class_excsub_prin_base = c->class_excsub_cash_base = 0.0;
    double total = 0.0;
    if (rootp && rootp->class_distrib_class == 4 && rootp->class_vsubp) {
        for (int i = 1; i <= rootp->class_n_subclasses; i++)
            if (CLASS *subp = rootp->class_vsubp[i - 1])
                total += cm_calc_excess_sub_amt_1grp(cmop, rootlist_groupno(cmop, i), subp);
    } else {
        total += cm_calc_excess_sub_amt_1grp(cmop, 0, rootp);
    }
    for (int r = 1; cmop->cmo_class_tree_roots && r < cmop->cmo_n_class_tree_roots; r++) {
        CLASS *treep = cmop->cmo_class_tree_roots[r];
        if (!treep || treep == rootp) continue;
        double cash = 0.0, decline = 0.0;
        for (int k = 0; treep->class_vcombinep && k < treep->class_ncombine; k++)
            if (const CLASS *mp = treep->class_vcombinep[k]) {
                cash += mp->class_excsub_cash_base;
                decline += mp->class_excsub_prin_base;
            }
        cmop->cmo_excsub_total = 0.0;
        cm_calc_excsub_tree(cmop, treep, &cash, &decline);
        if (cmop->cmo_excsub_total > 0) {
            treep->class_has_excess_sub = 2;
            treep->class_excess_sub_amt = cmop->cmo_excsub_total;
            treep->class_excess_sub_mark = 2;
            total += cmop->cmo_excsub_total;
        }
    }
    return total;
}

} // namespace

double cm_coll_excess_sub_amt(CMO *cmop, GROUP *groupp)
{
    /* Computed once a period for every group: due (1), done (2). */
    if (cmop->cmo_excess_sub_state == 1) {
        cm_refresh_class_trees(cmop, 0, CLASS_REFRESH_BAL | CLASS_REFRESH_WRITEDOWN | CLASS_REFRESH_SHORTFALL);
        if (cmop->cmo_class_tree_roots) {
            for (int r = 0; r < cmop->cmo_n_class_tree_roots; r++)
                if (CLASS *rootp = cmop->cmo_class_tree_roots[r]) handle_waterfall_root(cmop, rootp);
        } else if (cmop->cmo_root_classp) {
            handle_waterfall_root(cmop, cmop->cmo_root_classp);
        }
        /* No group keeps an amount of an earlier period. */
        for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
            if (cmop->cmo_vgroupp[g]) cmop->cmo_vgroupp[g]->group_excess_sub_amt = 0.0;
        if ((cmop->cmo_credit_support_basis & CSB_GROUP) && cmop->cmo_n_support_basis_groups > 0) {
            /* Group 0 holds the deal's whole amount; each support group its own. */
            const double total = excess_sub_by_support_group(cmop);
            cm_coll_group_or_die(cmop, 0)->group_excess_sub_amt = total;
        } else {
            cm_calc_excess_sub_amt_1grp(cmop, 0, cmop->cmo_root_classp);
        }
        cmop->cmo_excess_sub_state = 2;
    }
    if (cmop->cmo_excess_sub_state != 2) groupp->group_excess_sub_amt = 0.0;
    return groupp->group_excess_sub_amt;
}

int cm_coll_p_misc_override(CMO *cmop, const GROUP *groupp, int kind, int a, double *out)
{
    return p_override(cmop, groupp, kind, a, out);
}

int cm_coll_i_misc_override(CMO *cmop, const GROUP *groupp, int kind, double *out)
{
    return i_override(cmop, groupp, kind, out);
}

double *cm_coll_p_misc_alloc(CMO *cmop, GROUP *groupp, int kind)
{
    if (kind < 12 || kind > 16) return nullptr;
    return alloc_unset(cmop, groupp->group_vp_misc_ovr[kind - 12]);
}

double cm_coll_p_misc_mb(CMO *cmop, int kind, int groupno, int a, const MB *mbp)
{
    if (!mbp) return 0.0;
    const int p = cmop->cmo_collatper;
    GROUP *gp = cm_coll_group_or_die(cmop, groupno);
    auto rd = [&](const double *v) { return cm_coll_vectval(cmop, v, p, a); };
    auto need = [&](const double *v) {
        if (!v) cm_errdieno(cmop, "COLL_P_MISC vect not malloc'ed for grp#", groupno);
        return rd(v);
    };
    auto negam = [&] { return cm_coll_i_misc_mb(cmop, 7, groupno, a, mbp); };
    double x = 0.0;
    switch (kind) {
    case -1:
        x = need(mbp->mb_vschedprincipal);
        break;
    case 0:
        x = need(mbp->mb_vschedprincipal);
        if (mbp->mb_vballoonext) x -= rd(mbp->mb_vballoonext);
        break;
    case 1:
    case -2: /* the principal less its scheduled and recovered parts, with draws */
        x = need(mbp->mb_vprincipal) - cm_coll_p_misc_mb(cmop, kind == 1 ? 0 : -1, groupno, a, mbp) -
            cm_coll_p_misc_mb(cmop, 4, groupno, a, mbp);
        x += cmop->cmo_draws_as_negam ? negam() : cm_coll_p_misc_mb(cmop, 10, groupno, a, mbp);
        break;
    case 2:
        x = need(mbp->mb_vprincipal);
        if (a >= 1) {
            if (p <= cmop->cmo_first_payrule_collatper && gp->group_start_princ > 0)
                x += gp->group_start_princ - before_start(cmop, mbp->mb_vprincipal, a);
            if (cmop->cmo_collat_traded) x += gp->group_princ_addon;
        }
        x += cm_coll_p_misc_mb(cmop, 12, groupno, a, mbp) + cm_coll_p_misc_mb(cmop, 13, groupno, a, mbp);
        if (cmop->cmo_draws_as_negam) x += negam();
        break;
    case 3:
        x = need(mbp->mb_vlossprincipal);
        break;
    case 4:
    case 11:
        x = need(mbp->mb_vrecovprincipal);
        break;
    case 5: /* NET_LOSS: liquidated less recovered, plus the additional delinquency loss */
        x = need(mbp->mb_vlossprincipal) - cm_coll_p_misc_mb(cmop, 4, groupno, a, mbp) +
            cm_coll_p_misc_mb(cmop, 16, groupno, a, mbp);
        break;
    case 6: {
        int k = 1 - a;
        if (a >= 1) {
            for (k = 1; k <= 16; k++) {
                const int dp = cmop->cmo_start_curper + p - 1 - k;
                if (dp < 1 || cm_is_payrule_per(cmop, dp, nullptr)) break;
            }
        }
        return k == 1 ? cm_coll_prev_bal(cmop, groupno) : cm_coll_bal_lagmon(cmop, groupno, k);
    }
    case 7:
        return cm_coll_bal_lagmon(cmop, groupno, 0);
    case 8:
        return cm_coll_excess_sub_amt(cmop, gp);
    case 9:
        return 1e20;
    case 10:
        x = need(gp->group_vdraws);
        break;
    case 12:
    case 13:
    case 14:
    case 15:
    case 16: {
        double ovr = 0.0;
        p_override(cmop, gp, kind, a, &ovr);
        return ovr;
    }
    default:
        cm_errdieno(cmop, "Bad COLL_P_MISC type", kind);
        return 0.0;
    }
    return snap(x);
}

double cm_coll_p_misc(CMO *cmop, int kind, int groupno, int a)
{
    GROUP *gp = cm_coll_groupp(cmop, groupno);
    /* No such group: the lookup reported it; a quiet level reads 0. */
    return gp ? cm_coll_p_misc_mb(cmop, kind, groupno, a, &gp->group_mb) : 0.0;
}

double cm_coll_princ(CMO *cmop, int groupno, int a) { return cm_coll_p_misc(cmop, 2, groupno, a); }

int cm_set_coll_p_misc_mb(CMO *cmop, int kind, int groupno, MB *mbp, double x)
{
    if (!mbp) return 0;
    if (kind < 0 || kind > 16) return 0;
    GROUP *gp = cm_coll_group_or_die(cmop, groupno);
    const int p = cmop->cmo_collatper;
    if (p < 0 || p > cmop->cmo_max_cf_vectsize) return 0;
    const double d = x - cm_coll_p_misc_mb(cmop, kind, groupno, 0, mbp);
    auto add = [&](double *v) {
        if (v) v[p] += d;
    };
    switch (kind) {
    case 0:
        add(mbp->mb_vschedprincipal);
        add(mbp->mb_vprincipal);
        return 1;
    case 1:
        add(mbp->mb_vprincipal);
        return 1;
    case 3:
        add(mbp->mb_vlossprincipal);
        return 1;
    case 4:
        add(mbp->mb_vrecovprincipal);
        add(mbp->mb_vprincipal);
        return 1;
    case 12:
    case 13:
    case 14:
    case 15:
    case 16: {
        double *&v = gp->group_vp_misc_ovr[kind - 12];
        if (!v) {
            if (kind != 12 && kind != 16) return 0;
            alloc_unset(cmop, v);
        }
        v[p] = v[p] == kUnset ? x : v[p] + d;
        return 1;
    }
    default:
        return 0;
    }
}

double cm_coll_i_misc_mb(CMO *cmop, int kind, int groupno, int a, const MB *mbp)
{
    if (!mbp) return 0.0;
    if (kind >= 130 || (kind >= 16 && kind <= 128) || kind < 0) {
        cm_errdieno(cmop, "Bad COLL_I_MISC type", kind);
        return 0.0;
    }
    const int p = cmop->cmo_collatper;
    GROUP *gp = cm_coll_group_or_die(cmop, groupno);
    auto rd = [&](const double *v) { return cm_coll_vectval(cmop, v, p, a); };
    auto kd = [&](int k) { return cm_coll_i_misc_mb(cmop, k, groupno, a, mbp); };
    switch (kind) {
    case 0: {
        double x = kd(6) - kd(2);
        if (a >= 1 && p <= cmop->cmo_first_payrule_collatper && gp->group_start_int > 0) {
            x += gp->group_start_int;
            if (!cm_is_payrule_per(cmop, deal_per(cmop, 0), nullptr)) {
                cmop->cmo_collatper = 0;
                x -= cm_coll_vectval(cmop, mbp->mb_vinterest, 0, a);
                cmop->cmo_collatper = p;
            }
        }
        return x;
    }
    case 1:
        if (mbp->mb_voptimalinterest) return rd(mbp->mb_voptimalinterest);
        return kd(6) - kd(5) - kd(8) + kd(11);
    case 2: {
        double sum = 0.0;
        for (const GROUP_INTSHORT *isp : gp->group_intshort)
            if (isp) sum += isp->gis_period_amounts[0];
        return sum;
    }
    case 3:
        return rd(mbp->mb_vprepaypenalty_points);
    case 4:
        return kd(5) - kd(3);
    case 5:
        return rd(mbp->mb_vprepaypenalty);
    case 6:
        return rd(mbp->mb_vinterest);
    case 7:
        return rd(gp->group_vnegam);
    case 8:
        return rd(mbp->mb_vdeferint);
    case 9:
        return rd(mbp->mb_vdeferint_bal);
    case 10:
        return cm_coll_vectval(cmop, mbp->mb_vaccrued_unpaid, p, a > 0 ? 0 : a);
    case 11:
        return rd(mbp->mb_vlossinterest);
    case 12:
        return rd(gp->group_vfee_amt);
    case 13:
    case 15: {
        double ovr = 0.0;
        i_override(cmop, gp, kind, &ovr);
        return ovr;
    }
    case 14: {
        double ovr = 0.0;
        if (i_override(cmop, gp, kind, &ovr)) return ovr;
        return cm_coll_masttrust_fee(cmop, groupno, 1, 1) + cm_coll_masttrust_fee(cmop, groupno, 1, 0);
    }
    default: /* 129: interest by accrual */
        if (mbp->mb_vaccrual) return rd(mbp->mb_vaccrual);
        return kd(1);
    }
}

double cm_coll_i_misc(CMO *cmop, int kind, int groupno, int a)
{
    GROUP *gp = cm_coll_groupp(cmop, groupno);
    /* No such group: the lookup reported it; a quiet level reads 0. */
    return gp ? cm_coll_i_misc_mb(cmop, kind, groupno, a, &gp->group_mb) : 0.0;
}

double cm_coll_int(CMO *cmop, int groupno, int a) { return cm_coll_i_misc(cmop, 0, groupno, a); }

int cm_set_coll_i_misc_mb(CMO *cmop, int kind, int groupno, MB *mbp, double x)
{
    if (!mbp) return 0;
    const int p = cmop->cmo_collatper;
    if (p < 0 || p > cmop->cmo_max_cf_vectsize) return 0;
    if (kind != 0 && kind != 11) return 0;
    const double d = x - cm_coll_i_misc_mb(cmop, kind, groupno, 0, mbp);
    double *v = kind == 0 ? mbp->mb_vinterest : mbp->mb_vlossinterest;
    if (!v) return 0;
    v[p] += d;
    return 1;
}
