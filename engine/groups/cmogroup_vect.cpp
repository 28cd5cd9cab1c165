/*
** Collateral groups in their run form: the group's per-period vectors and
** calculator block, the readers of its balances, principal and interest,
** and the transfer of a pool's block into its group.
**
** Built this far: the vectors every group keeps and those kept under deal
** switches (WAL principal, fixed fees, net life caps, remaining terms, XRS
** IO interest, student-loan and reverse-mortgage values), the readers' look-back form
** (a <= 0) without collateral history, and the transfer of a pool into
** group 0 with the bond value taken as the collateral balance. Summing
** readers (a > 0), other groups, subset and strip groups raise
** "<function>: ... not yet supported".
*/
#include "engine/groups/cmogroup_vect.h"

#include <cstdint>
#include <initializer_list>


#include "engine/collatrun/cmombs_mem.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/cmotranche.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"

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

/* The vectors the transfer adds from a pool's block into the group's. */
using MbVect = double *MB::*;
constexpr MbVect kSummed[] = {
    &MB::mb_vbalance,       &MB::mb_vprincipal,      &MB::mb_vinterest,       &MB::mb_vcashflow,
    &MB::mb_vschedprincipal, &MB::mb_vprepaypenalty, &MB::mb_vprepaypenalty_points,
    &MB::mb_vservfeeamt,    &MB::mb_vlossprincipal,  &MB::mb_vrecovprincipal, &MB::mb_vlossinterest,
    &MB::mb_vdefaultamt,    &MB::mb_vdeferint,       &MB::mb_voptimalinterest, &MB::mb_vnotional};

void put(double *dst, int p, double x, int accumulate)
{
    if (!dst) return;
    dst[p] = accumulate ? dst[p] + x : x;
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
        if (need & 0x10000u) {
            cm_provide_vect(cmop, &gp->group_vwal_princ, old_nper, m);
            cm_provide_vect(cmop, &gp->group_vwal_princ_base, old_nper, m);
        }
        if (need & 0x8000u) cm_provide_vect(cmop, &gp->group_vfixed_fee, old_nper, m);
    }
    if (need & 0x1u) cm_provide_vect(cmop, &gp->group_vnetlifecap, old_nper, m);
    if (need & 0x2u) cm_provide_vect(cmop, &gp->group_vremterm, old_nper, m);
    if (need & 0x100u) {
        cm_provide_vect(cmop, &gp->group_vxrsio_int, old_nper, m);
        if (need & 0x80u) cm_provide_vect(cmop, &gp->group_vxrsio_int_unmod, old_nper, m);
    }
    if (cmop->cmo_has_student_loans && !(gp->group_vstl_misc[0] && old_nper >= m)) {
        for (double *&v : gp->group_vstl_misc) cm_provide_vect(cmop, &v, old_nper, m);
        for (auto &pair : gp->group_vstl_stage)
            for (double *&v : pair) cm_provide_vect(cmop, &v, old_nper, m);
    }
    if (cmop->cmo_has_reverse_mortgages && !(gp->group_vrml_misc[0] && old_nper >= m))
        for (double *&v : gp->group_vrml_misc) cm_provide_vect(cmop, &v, old_nper, m);
    for (int i = 0; i < 3; i++) cm_provide_vect(cmop, &gp->group_vcfadj[i], old_nper, m);
    if (!grown_enough) gp->group_nvect = m + 21;
}

void cm_free_group_vects(CMO *cmop, GROUP *gp)
{
    cm_release_vect(cmop, &gp->group_vexcessintcash);
    for (GroupVect v : kGroupVects) cm_release_vect(cmop, &(gp->*v));
    for (double *&v : gp->group_vcfadj) cm_release_vect(cmop, &v);
    for (double **v : {&gp->group_vwal_princ, &gp->group_vwal_princ_base, &gp->group_vfixed_fee, &gp->group_vnetlifecap,
                       &gp->group_vremterm, &gp->group_vxrsio_int, &gp->group_vxrsio_int_unmod})
        cm_release_vect(cmop, v);
    for (double *&v : gp->group_vstl_misc) cm_release_vect(cmop, &v);
    for (auto &pair : gp->group_vstl_stage)
        for (double *&v : pair) cm_release_vect(cmop, &v);
    for (double *&v : gp->group_vrml_misc) cm_release_vect(cmop, &v);
    cmo_mb_free(cmop, &gp->group_mb, 1);
    gp->group_nvect = 0;
}

GROUP *cm_coll_groupp(CMO *cmop, int groupno)
{
    if (groupno < 0 || !cmop->cmo_vgroupp || groupno > cmop->cmo_max_groupno || !cmop->cmo_vgroupp[groupno]) {
        cm_group_errdieno(cmop, groupno);
        return nullptr;
    }
    return cmop->cmo_vgroupp[groupno];
}

double cm_coll_vectval(CMO *cmop, const double *v, int p, int a)
{
    if (!v) return 0.0;
    if (a > 0) cm_not_yet_supported(cmop, "cm_coll_vectval", "sums since the last payment-rule period");
    int k = -a;
    if (k > 499) k = 499 - k;
    const int d = p - k;
    if (d > 0) return v[d];
    if (d == 0) return v[0];
    return 0.0; /* no collateral history is kept */
}

double cm_coll_bal_lagmon(CMO *cmop, int groupno, int m)
{
    const GROUP *gp = cm_coll_groupp(cmop, groupno);
    const int p = cmop->cmo_collatper;
    const double b = cm_coll_vectval(cmop, gp->group_mb.mb_vbalance, p, -m);
    if (b != 0.0 || p - m > 0) return b;
    return at(gp->group_mb.mb_vbalance, 0);
}

double cm_coll_prev_bal(CMO *cmop, int groupno)
{
    const double b = cm_coll_bal_lagmon(cmop, groupno, 1);
    if (cmop->cmo_collatper > 0 || b != 0.0) return b;
    return cm_coll_bal_lagmon(cmop, groupno, 0) + cm_coll_p_misc(cmop, 2, groupno, 0) +
           cm_coll_p_misc(cmop, 5, groupno, 0);
}

double cm_coll_cf(CMO *cmop, int groupno, int a)
{
    const GROUP *gp = cm_coll_groupp(cmop, groupno);
    return cm_coll_vectval(cmop, gp->group_mb.mb_vcashflow, cmop->cmo_collatper, a);
}

double cm_coll_p_misc_mb(CMO *cmop, int kind, int groupno, int a, const MB *mbp)
{
    if (!mbp) return 0.0;
    const int p = cmop->cmo_collatper;
    auto rd = [&](const double *v) { return cm_coll_vectval(cmop, v, p, a); };
    switch (kind) {
    case 0:
        return rd(mbp->mb_vschedprincipal);
    case 1: /* PREPAID: the principal less its scheduled and recovered parts */
        return rd(mbp->mb_vprincipal) - rd(mbp->mb_vschedprincipal) - rd(mbp->mb_vrecovprincipal);
    case 2:
        return rd(mbp->mb_vprincipal);
    case 3:
        return rd(mbp->mb_vlossprincipal);
    case 4:
        return rd(mbp->mb_vrecovprincipal);
    case 5: /* NET_LOSS: liquidated less recovered */
        return rd(mbp->mb_vlossprincipal) - rd(mbp->mb_vrecovprincipal);
    case 6: {
        const int k = 1 - a;
        return k == 1 ? cm_coll_prev_bal(cmop, groupno) : cm_coll_bal_lagmon(cmop, groupno, k);
    }
    case 7:
        return cm_coll_bal_lagmon(cmop, groupno, 0);
    case 10:
        return rd(cm_coll_groupp(cmop, groupno)->group_vdraws);
    default:
        cm_not_yet_supported(cmop, "cm_coll_p_misc_mb", "this principal kind");
    }
}

double cm_coll_p_misc(CMO *cmop, int kind, int groupno, int a)
{
    return cm_coll_p_misc_mb(cmop, kind, groupno, a, &cm_coll_groupp(cmop, groupno)->group_mb);
}

double cm_coll_princ(CMO *cmop, int groupno, int a) { return cm_coll_p_misc(cmop, 2, groupno, a); }

double cm_coll_i_misc_mb(CMO *cmop, int kind, int groupno, int a, const MB *mbp)
{
    if (!mbp) return 0.0;
    const int p = cmop->cmo_collatper;
    auto rd = [&](const double *v) { return cm_coll_vectval(cmop, v, p, a); };
    switch (kind) {
    case 0: /* TOTAL: no shortfall records are kept yet */
    case 6:
        return rd(mbp->mb_vinterest);
    case 1:
        if (mbp->mb_voptimalinterest) return rd(mbp->mb_voptimalinterest);
        return rd(mbp->mb_vinterest) - rd(mbp->mb_vprepaypenalty) - rd(mbp->mb_vdeferint) + rd(mbp->mb_vlossinterest);
    case 3:
        return rd(mbp->mb_vprepaypenalty_points);
    case 4:
        return rd(mbp->mb_vprepaypenalty) - rd(mbp->mb_vprepaypenalty_points);
    case 5:
        return rd(mbp->mb_vprepaypenalty);
    case 7:
        return rd(cm_coll_groupp(cmop, groupno)->group_vnegam);
    case 8:
        return rd(mbp->mb_vdeferint);
    case 9:
        return rd(mbp->mb_vdeferint_bal);
    case 11:
        return rd(mbp->mb_vlossinterest);
    default:
        cm_not_yet_supported(cmop, "cm_coll_i_misc_mb", "this interest kind");
    }
}

double cm_coll_i_misc(CMO *cmop, int kind, int groupno, int a)
{
    return cm_coll_i_misc_mb(cmop, kind, groupno, a, &cm_coll_groupp(cmop, groupno)->group_mb);
}

double cm_coll_int(CMO *cmop, int groupno, int a) { return cm_coll_i_misc(cmop, 0, groupno, a); }

void cm_pool_to_coll_1per(CMO *cmop, int collatper, POOL_INFO *pip, const MB *pool_mbp, const MB *rate_mbp,
                          GROUP *groupp, int accumulate, int add_next, int stl_mode)
{
    if (!groupp || groupp->group_no != 0 || pip->pi_groupno != 0)
        cm_not_yet_supported(cmop, "cm_pool_to_coll_1per", "groups other than 0");
    if (pip->pi_subset_groups && pip->pi_subset_groups->psg_n > 0)
        cm_not_yet_supported(cmop, "cm_pool_to_coll_1per", "subset groups");
    if (stl_mode) cm_not_yet_supported(cmop, "cm_pool_to_coll_1per", "student-loan pools");
    if (collatper < 0 || collatper > groupp->group_mb.mb_nper + 20)
        cm_not_yet_supported(cmop, "cm_pool_to_coll_1per", "periods past the group's vectors");
    (void)add_next;
    MB *g = &groupp->group_mb;
    const int p = collatper;
    for (MbVect v : kSummed)
        if (pool_mbp->*v) put(g->*v, p, (pool_mbp->*v)[p], accumulate);
    const MB *r = rate_mbp ? rate_mbp : pool_mbp;
    const double begin = p > 0 ? at(pool_mbp->mb_vbalance, p - 1) : 0.0;
    put(groupp->group_vnetint, p, begin * r->mb_net_coupon / 1200.0, accumulate);
    put(groupp->group_vnetint_alt, p, begin * (r->mb_net_coupon + r->mb_serv_fee) / 1200.0, accumulate);
    put(groupp->group_vservcash, p, begin * r->mb_serv_fee / 1200.0, accumulate);
    /* Without bond-value tables a pool's bond value is its balance. */
    put(groupp->group_vbondvals, p, at(pool_mbp->mb_vbalance, p), accumulate);
}

void cm_update_group_paid_down_collatper_for_tranches(CMO *cmop, GROUP *groupp, int per, int one_period)
{
    (void)cmop;
    const double *bal = groupp->group_mb.mb_vbalance;
    if (!bal) return;
    const int last = one_period ? per : groupp->group_mb.mb_nper + 20;
    groupp->group_paiddown_per = 0;
    for (int p = per < 1 ? 1 : per; p <= last; p++)
        if (bal[p] < 0.0005 && bal[p] > -0.0005) {
            groupp->group_paiddown_per = p;
            return;
        }
}

void cm_pool_to_coll(CMO *cmop, int nper, POOL_INFO *pip, const MB *pool_mbp, const MB *rate_mbp, int accumulate,
                     int keep_paid_down, int per_end)
{
    GROUP *gp = cm_coll_groupp(cmop, pip->pi_groupno);
    (void)per_end;
    for (int p = 0; p <= nper; p++) cm_pool_to_coll_1per(cmop, p, pip, pool_mbp, rate_mbp, gp, accumulate, p == nper, 0);
    if (!keep_paid_down) cm_update_group_paid_down_collatper_for_tranches(cmop, gp, 1, 0);
}
