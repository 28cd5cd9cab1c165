/*
** Collection of a collateral group from one subgroup: the subgroup's run
** totals, period markers and per-period values are added into the group's,
** for one collateral period or for every period up to the subgroup's last.
** A vector the subgroup has and the group lacks is made in the group on the
** first collection (of the group block's vectors, those its memory owns);
** a vector the subgroup lacks leaves the group's alone.
**
** Groups of one currency add the values as they stand. A subgroup in another
** currency is converted into its group's: each period's values at the rate
** of that period, the run totals at the rate of period 0.
*/
#include "engine/groups/cmogroup_vect.h"

#include <algorithm>
#include <iterator>
#include <cstdio>

#include "engine/collatrun/cmombs_mem.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo_coll_need.h"
#include "engine/runtime/cmoerr.h"
#include "engine/reftab/cmocurrency.h"
#include "sys/commutil_mem.h"

namespace {

using GroupVect = double *GROUP::*;
using MbVect = double *MB::*;

/* How a subgroup's values enter its group: as they stand between groups of
** one currency record, times the rate into the group's currency otherwise. */
struct Scale {
    bool full;
    double r;
    double operator()(double v) const { return full ? r * v : v; }
};
constexpr Scale kAsTheyStand{false, 1.0};

/* Adds entry per of the subgroup's vector into the group's, making the
** group's vector when the subgroup brings one. */
void add_entry(CMO *cmop, double *&dst, const double *src, int per, Scale s)
{
    if (!src) return;
    if (!dst) cm_provide_vect(cmop, &dst, 0, cmop->cmo_max_cf_vectsize);
    dst[per] += s(src[per]);
}

/* The block vectors its memory owns are made in the group's block on
** demand; the others (work-record vectors the block only points at) are
** added where the group's block has them. */
constexpr MbVect kMbOwned[] = {&MB::mb_vprincipal,     &MB::mb_vinterest,       &MB::mb_vcashflow,
                               &MB::mb_vbalance,       &MB::mb_vnotional,       &MB::mb_vschedprincipal,
                               &MB::mb_vprepaypenalty, &MB::mb_vprepaypenalty_points, &MB::mb_vservfeeamt,
                               &MB::mb_voptimalinterest, &MB::mb_vlossprincipal, &MB::mb_vrecovprincipal,
                               &MB::mb_vlossinterest,  &MB::mb_vdraws,          &MB::mb_vdefaultamt,
                               &MB::mb_vdeferint};

void add_mb_entry(CMO *cmop, MB *dst, const MB *src, MbVect v, int per, Scale s)
{
    if (!(src->*v)) return;
    if (!(dst->*v)) {
        if (std::find(std::begin(kMbOwned), std::end(kMbOwned), v) == std::end(kMbOwned)) return;
        cm_provide_vect(cmop, &(dst->*v), 0, dst->mb_nper > 0 ? dst->mb_nper : cmop->cmo_max_cf_vectsize);
    }
    (dst->*v)[per] += s((src->*v)[per]);
}

/* The vectors every group collects when the subgroup has them. */
constexpr GroupVect kAlways[] = {&GROUP::group_vexcessintcash, &GROUP::group_vservcash,       &GROUP::group_vnetint,
                                 &GROUP::group_varm_margin,    &GROUP::group_vbondvals,       &GROUP::group_vdraws,
                                 &GROUP::group_vcash_reduction, &GROUP::group_vint_reduction, &GROUP::group_vfee_amt,
                                 &GROUP::group_vdelinq};

constexpr MbVect kMbAlways[] = {&MB::mb_vprincipal,      &MB::mb_vinterest,        &MB::mb_vcashflow,
                                &MB::mb_vbalance,        &MB::mb_vnotional,        &MB::mb_vschedprincipal,
                                &MB::mb_voptimalinterest, &MB::mb_vservfeeamt};

/* What travels only with loan-level adjustments. */
constexpr MbVect kMbLoanAdj[] = {&MB::mb_vlossprincipal, &MB::mb_vrecovprincipal, &MB::mb_vlossinterest,
                                 &MB::mb_vforb_liq_b,    &MB::mb_vdraws,          &MB::mb_vdeferint,
                                 &MB::mb_vdeferint_bal,  &MB::mb_vperf_balance,   &MB::mb_vaccrued_unpaid,
                                 &MB::mb_vundrawn,       &MB::mb_vdrawn_defaulted, &MB::mb_vdraw_prin,
                                 &MB::mb_vdraw_amt};

/* Groups with different currency records convert; the rate is 1 when both
** resolve to one currency (a group without one takes the deal's). */
bool converts(const GROUP *gp, const GROUP *sp) { return gp->group_currency != sp->group_currency; }

/* The scale of collateral period per: the rate from the subgroup's
** currency into the group's at that period. */
Scale scale_at(CMO *cmop, GROUP *gp, GROUP *sp, int per)
{
    if (!converts(gp, sp)) return kAsTheyStand;
    return Scale{true, cm_group_currency_convert_frac_collatper(cmop, sp, gp, per)};
}

[[noreturn]] void fatal_internal(CMO *cmop, const char *what)
{
    char msg[300];
    snprintf(msg, sizeof msg, "Internal error: %s", what);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

bool in_run(const CMO *cmop, int per) { return per >= 0 && per <= cmop->cmo_max_cf_vectsize + 1; }

void collect_xrs_1per(CMO *cmop, GROUP *gp, GROUP *sp, int per, Scale s)
{
    if (gp->group_is_pseudo || gp->group_n_xrs <= 0 || !gp->group_v_xrsp) return;
    /* The strips are matched by position: the subgroup must have as many. */
    if (sp->group_n_xrs < gp->group_n_xrs || !sp->group_v_xrsp) {
        char msg[200];
        snprintf(msg, sizeof msg, "Group %d has %d XRS strips, fewer than the %d of its group %d", sp->group_no,
                 sp->group_n_xrs > 0 ? sp->group_n_xrs : 0, gp->group_n_xrs, gp->group_no);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return;
    }
    for (int i = 0; i < gp->group_n_xrs; i++) {
        XRS *gx = gp->group_v_xrsp[i];
        const XRS *sx = sp->group_v_xrsp[i];
        for (int k = 0; k < 17; k++) {
            if (!gx || !gx->xrs_vwtsum[k] || per >= gx->xrs_nvals)
                fatal_internal(cmop, "groupp->group_v_xrsp [ith_xrs]->xrs_vwtsum[ coll_p_type ]");
            if (!sx || !sx->xrs_vwtsum[k] || per >= sx->xrs_nvals)
                fatal_internal(cmop, "subgroupp->group_v_xrsp [ith_xrs]->xrs_vwtsum[ coll_p_type ]");
            gx->xrs_vwtsum[k][per] += s(sx->xrs_vwtsum[k][per]);
        }
        /* The strips' delinquent balances, in all and by months delinquent:
        ** the loans' collection makes a strip's vector on first use, so the
        ** group's strip makes each one its subgroup's strip brings. */
        for (int k = 0; k < 4; k++) {
            if (!sx->xrs_vdelinq[k]) continue;
            double *&v = gx->xrs_vdelinq[k];
            if (!v) {
                const int64_t n = std::max<int64_t>((int64_t)cmop->cmo_max_cf_vectsize + 21, gx->xrs_nvals);
                v = static_cast<double *>(norvasys_sizemalloc_exact(n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr));
            }
            v[per] += s(sx->xrs_vdelinq[k][per]);
        }
    }
}

void collect_mb_1per(CMO *cmop, GROUP *gp, GROUP *sp, int per, Scale s)
{
    MB *dst = &gp->group_mb;
    const MB *src = &sp->group_mb;
    for (MbVect v : kMbAlways) add_mb_entry(cmop, dst, src, v, per, s);
    /* A balloon extension appears in the group only when one is brought. */
    if (src->mb_vballoonext && src->mb_vballoonext[per] != 0.0) add_mb_entry(cmop, dst, src, &MB::mb_vballoonext, per, s);
    if (cmop->cmo_sum_prepay_penalty) {
        add_mb_entry(cmop, dst, src, &MB::mb_vprepaypenalty, per, s);
        add_mb_entry(cmop, dst, src, &MB::mb_vprepaypenalty_points, per, s);
    }
    if (cmop->cmo_coll_need_bits & CMO_COLL_NEED_UNMODIFIED) add_mb_entry(cmop, dst, src, &MB::mb_vaccrual, per, s);
    if (!cmop->cmo_loan_adj_on) {
        /* Without adjustments every balance performs. */
        if (dst->mb_vperf_balance && dst->mb_vbalance) dst->mb_vperf_balance[per] = dst->mb_vbalance[per];
        return;
    }
    for (MbVect v : kMbLoanAdj) add_mb_entry(cmop, dst, src, v, per, s);
    if (cmop->cmo_sum_default_amt) add_mb_entry(cmop, dst, src, &MB::mb_vdefaultamt, per, s);
    /* The feature vectors a subgroup carries: the group makes its own with
    ** the first subgroup that brings one. */
    auto extra = [&](MbVect v) {
        if (!(src->*v)) return;
        if (!(dst->*v)) {
            cm_provide_vect(cmop, &(dst->*v), 0, dst->mb_nper);
            cm_mb_own_extra_vect(dst, v);
        }
        (dst->*v)[per] += s((src->*v)[per]);
    };
    if (cmop->cmo_coll_need_bits & CMO_COLL_NEED_EXTRA_VECTS_12) extra(&MB::mb_vextra1), extra(&MB::mb_vextra2);
    /* A CDS's notional balance and amortisation go up the tree from the
    ** group whose pools brought them. */
    if ((gp->group_extra_flags | sp->group_extra_flags) & GROUP_EXTRA_CDS_NOTIONAL) {
        gp->group_extra_flags |= GROUP_EXTRA_CDS_NOTIONAL;
        extra(&MB::mb_vextra3), extra(&MB::mb_vextra4);
    }
    if (cmop->cmo_coll_need_bits & CMO_COLL_NEED_EXTRA_VECTS_56) extra(&MB::mb_vextra5), extra(&MB::mb_vextra6);
    /* The calculator's optional vectors whose result vector (codes 131 to
    ** 140, in the vectors' order) the host wants, where both blocks keep
    ** them. */
    for (int i = 0; i < MB_N_ADDLVECTS; ++i)
        if (cmop->cmo_vect_requested[131 + i] && src->mb_vaddl[i] && dst->mb_vaddl[i])
            dst->mb_vaddl[i][per] += s(src->mb_vaddl[i][per]);
}

void collect_group_1per(CMO *cmop, GROUP *gp, GROUP *sp, int per, int last, Scale s)
{
    const uint32_t need = cmop->cmo_coll_need_bits;
    for (GroupVect v : kAlways) add_entry(cmop, gp->*v, sp->*v, per, s);
    if (need & CMO_COLL_NEED_DEFEASED_BAL) add_entry(cmop, gp->group_vdefeased_bal, sp->group_vdefeased_bal, per, s);
    if (need & CMO_COLL_NEED_UNMODIFIED) add_entry(cmop, gp->group_vnetint_alt, sp->group_vnetint_alt, per, s);
    if (cmop->cmo_adj_coupon) add_entry(cmop, gp->group_vnetint_mtgdue, sp->group_vnetint_mtgdue, per, s);
    if (cmop->cmo_arm_sums) {
        add_entry(cmop, gp->group_varm_bals, sp->group_varm_bals, per, s);
        add_entry(cmop, gp->group_varm_servfee, sp->group_varm_servfee, per, s);
    }
    if (cmop->cmo_negam_check) add_entry(cmop, gp->group_vnegam, sp->group_vnegam, per, s);
    if (cmop->cmo_lang_version > 5) add_entry(cmop, gp->group_vreinv_days, sp->group_vreinv_days, per, s);
    if (need & CMO_COLL_NEED_NET_LIFECAP) add_entry(cmop, gp->group_vnetlifecap, sp->group_vnetlifecap, per, s);
    if (need & CMO_COLL_NEED_REMTERM) add_entry(cmop, gp->group_vremterm, sp->group_vremterm, per, s);
    if (need & CMO_COLL_NEED_WAL_PRINC) {
        add_entry(cmop, gp->group_vwal_princ, sp->group_vwal_princ, per, s);
        add_entry(cmop, gp->group_vwal_princ_base, sp->group_vwal_princ_base, per, s);
    }
    if (need & CMO_COLL_NEED_FIXED_FEE) add_entry(cmop, gp->group_vfixed_fee, sp->group_vfixed_fee, per, s);
    if (cmop->cmo_coll_forb_newdef_switch) add_entry(cmop, gp->group_vpend_forb, sp->group_vpend_forb, per, s);
    if (cmop->cmo_has_student_loans)
        for (int i = 0; i < 9; i++) add_entry(cmop, gp->group_vstl_misc[i], sp->group_vstl_misc[i], per, s);
    for (int i = 0; i < CMO_GROUP_ADDL_BV; i++) add_entry(cmop, gp->group_vaddl_bv[i], sp->group_vaddl_bv[i], per, s);
    if (cmop->cmo_has_reverse_mortgages)
        for (int i = 0; i < 8; i++) add_entry(cmop, gp->group_vrml_misc[i], sp->group_vrml_misc[i], per, s);
    for (int i = 0; i < 7; i++) add_entry(cmop, gp->group_vcfadj[i], sp->group_vcfadj[i], per, s);
    /* The loans' payment delinquency and their delinquent balance by months
    ** delinquent: a group of subgroups holds no loans of its own. */
    for (int i = 0; i < 6; i++) add_entry(cmop, gp->group_vpmt_delinq[i], sp->group_vpmt_delinq[i], per, s);
    for (int i = 0; i < 3; i++) add_entry(cmop, gp->group_vdelinq_status[i], sp->group_vdelinq_status[i], per, s);
    if (need & CMO_COLL_NEED_XRS_IO) {
        add_entry(cmop, gp->group_vxrsio_int, sp->group_vxrsio_int, per, s);
        if (need & CMO_COLL_NEED_UNMODIFIED) add_entry(cmop, gp->group_vxrsio_int_unmod, sp->group_vxrsio_int_unmod, per, s);
    }
    if (cmop->cmo_loan_adj_on) collect_xrs_1per(cmop, gp, sp, per, s);
    collect_mb_1per(cmop, gp, sp, per, s);
    gp->group_sched_remterm_max = std::max(gp->group_sched_remterm_max, sp->group_sched_remterm_max);
    if (last) {
        /* The next period's coupon interest is known at the period's end. */
        add_entry(cmop, gp->group_vnetint, sp->group_vnetint, per + 1, s);
        if (need & CMO_COLL_NEED_XRS_IO) {
            add_entry(cmop, gp->group_vxrsio_int, sp->group_vxrsio_int, per + 1, s);
            if (need & CMO_COLL_NEED_UNMODIFIED) add_entry(cmop, gp->group_vxrsio_int_unmod, sp->group_vxrsio_int_unmod, per + 1, s);
        }
    }
}

} // namespace

void cm_collect_group_xrs_1per_FAST(CMO *cmop, GROUP *gp, GROUP *sp, int per)
{
    collect_xrs_1per(cmop, gp, sp, per, kAsTheyStand);
}

void cm_collect_group_mb_1per_FAST(CMO *cmop, GROUP *gp, GROUP *sp, int per)
{
    collect_mb_1per(cmop, gp, sp, per, kAsTheyStand);
}

void cm_collect_group_1per_FAST(CMO *cmop, GROUP *gp, GROUP *sp, int per, int last)
{
    collect_group_1per(cmop, gp, sp, per, last, kAsTheyStand);
}

void cm_collect_from_subgroup_option(CMO *cmop, GROUP *gp, GROUP *sp, int all_periods, int per, int with_totals)
{
    /* The run totals convert at period 0, the period's amounts at per. */
    const Scale s0 = scale_at(cmop, gp, sp, 0);
    if (with_totals) {
        gp->group_accrued_int_sum += s0(sp->group_accrued_int_sum);
        gp->group_pool_amt_sum += s0(sp->group_pool_amt_sum);
        gp->group_pool_amt_set |= sp->group_pool_amt_set;
    }
    gp->group_delinq_on_default_used |= sp->group_delinq_on_default_used;
    const Scale s = s0.full && per >= 1 && in_run(cmop, per) ? scale_at(cmop, gp, sp, per) : s0;
    gp->group_mb.mb_balance += s(sp->group_mb.mb_balance);
    gp->group_depth_max = std::max(gp->group_depth_max, sp->group_depth_max);
    gp->group_last_per = std::max(gp->group_last_per, sp->group_last_per);
    gp->group_paid_down_collatper = std::max(gp->group_paid_down_collatper, sp->group_paid_down_collatper);
    gp->group_paiddown_per = std::max(gp->group_paiddown_per, sp->group_paiddown_per);
    gp->group_paid_down_cap = std::max(gp->group_paid_down_cap, sp->group_paid_down_cap);
    if (cmop->cmo_loan_adj_on && with_totals) {
        gp->group_delinq_loss_accum += s(sp->group_delinq_loss_accum);
        gp->group_hazard_loss_accum += s(sp->group_hazard_loss_accum);
        gp->group_bankrupt_loss_accum += s(sp->group_bankrupt_loss_accum);
        gp->group_fraud_loss_accum += s(sp->group_fraud_loss_accum);
        gp->group_liquidate_accum += s(sp->group_liquidate_accum);
        gp->group_default_accum += s(sp->group_default_accum);
    }
    /* Each period converts at its own rate. */
    auto one = [&](int p, int last) {
        collect_group_1per(cmop, gp, sp, p, last, s0.full ? scale_at(cmop, gp, sp, p) : s0);
    };
    if (all_periods) {
        int last = sp->group_last_per;
        if (last < 1) last = std::min(cmop->cmo_max_cf_vectsize + 1, per);
        if (last < 0) return;
        last = std::min(last, cmop->cmo_max_cf_vectsize + 1);
        for (int p = 0; p <= last; p++) one(p, p == last);
        return;
    }
    if (in_run(cmop, per) && !(sp->group_last_per != 0 && per > sp->group_last_per)) one(per, 1);
}

void cm_collect_from_subgroup(CMO *cmop, GROUP *gp, GROUP *sp, int all_periods, int per)
{
    cm_collect_from_subgroup_option(cmop, gp, sp, all_periods, per, 1);
}

void cm_collectg_collat_credit(CMO *cmop, GROUP *gp, GROUP *sp, int all_periods, int per)
{
    const bool full = converts(gp, sp);
    auto scale = [&](int p) { return full ? scale_at(cmop, gp, sp, p) : kAsTheyStand; };
    if (cmop->cmo_loan_adj_on && in_run(cmop, per)) {
        const Scale s = scale(per);
        gp->group_delinq_loss_accum += s(sp->group_delinq_loss_accum);
        gp->group_liquidate_accum += s(sp->group_liquidate_accum);
        gp->group_default_accum += s(sp->group_default_accum);
    }
    /* The period's block and strip sums, as the credit payment left them,
    ** each period at its own rate. */
    auto one = [&](int p) {
        const Scale s = scale(p);
        collect_mb_1per(cmop, gp, sp, p, s);
        if (cmop->cmo_loan_adj_on) collect_xrs_1per(cmop, gp, sp, p, s);
    };
    if (!all_periods) {
        if (in_run(cmop, per) && !(sp->group_last_per != 0 && per > sp->group_last_per)) one(per);
        return;
    }
    int last = sp->group_last_per;
    if (last < 1) last = std::min(cmop->cmo_max_cf_vectsize + 1, per);
    if (last < 0) return;
    last = std::min(last, cmop->cmo_max_cf_vectsize + 1);
    for (int p = 0; p <= last; p++) one(p);
}
