/*
** Weighted-average pools: one pool per collateral group standing for all
** of the group's pools (its balance, balance-weighted coupon, fees, terms
** and ages); the deal's own is group 0's (cmo_wavg_pip).
**
** Pools are accumulated into one cluster record per group and each record
** is converted into the group's pool. Along the way the records keep the
** strip sums: per XRS band of a real group the band's balance and gross
** rate, and the WAC-IO notional above the strip rate. A pseudo group tied
** to a band or to the WAC-IO strip counts each pool by its share of that
** strip (its contribution type); a pseudo group made of other pseudo
** groups takes their records' sums; a group with a PNOTE tag list counts
** the notes of its loans. An agency pool deal's own pool gets the
** prepayment history its factor history implies. The records live only
** during the build; on an error every group keeps its old pool.
** cm_cluster_wavg gives the balance-weighted coupon, fee and terms over a
** list of member pools; a member backed by a child deal's tranche counts
** with the terms of that tranche's weighted-average pool.
*/
#include "engine/collatrun/cmowavg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/clock/cmoshare.h"
#include "engine/runtime/cmombs_deal.h"
#include "engine/load/cmodealref.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/load/cmodomain.h"
#include "engine/clustering/cmoclust_accum.h"
#include "engine/clustering/cmoclust_accum_int.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/load/cmorecords.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/qelm_types.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/records/groups/cmomember.h"
#include "sys/commutil_mem.h"

static_assert((int)PI_NAME_SIZE == (int)CMO_NAME_FIELD_SIZE, "pool names copy as name fields");

namespace {

double weight(const POOL_INFO *pip)
{
    const double w = cm_pip_balance(pip);
    return std::fabs(w) < 0.0005 ? 0.0 : w;
}

bool pool_in_group(CMO *cmop, POOL_INFO *pip, int groupno)
{
    return cm_need_to_accum_pool_in_group(cmop, pip, groupno) != 0;
}

/* The deal has excess-servicing bands. */
bool deal_has_xrs(const CMO *cmop) { return (cmop->cmo_xrs_flags & 0x1) != 0; }

/* A pseudo group tied to one real group's strip (declared SUBSET, so its
** pools are chosen by its own membership); a pseudo group made of other
** pseudo groups is not, and takes its figures from them. */
bool strip_linked(const GROUP *gp) { return gp->group_is_pseudo != 0 && gp->group_subset_exprp != nullptr; }

bool real_with_bands(const GROUP *gp) { return gp->group_is_pseudo == 0 && gp->group_n_xrs > 0 && gp->group_v_xrsp; }

/* The contribution type the group's record adds its pools by: an XRS
** group tied to a band counts each pool's share of that band (9 + the
** band number), a WAC-IO group the strip above the last band (100), an
** HMBS group each pool whole (9). */
int group_contrib_type(const GROUP *gp)
{
    if (gp->group_pnote_names) return 0;
    switch (gp->group_is_pseudo) {
    case GROUP_PSEUDO_XRS:
        if (strip_linked(gp) && gp->group_n_xrs > 0 && gp->group_v_xrsp && gp->group_v_xrsp[0])
            return 9 + (unsigned char)gp->group_v_xrsp[0]->xrs_xrsno;
        return 0;
    case GROUP_PSEUDO_XRS_IO: return strip_linked(gp) ? 100 : 0;
    case GROUP_PSEUDO_HMBS: return 9;
    default: return 0;
    }
}

/* A pool's part of its group's strip sums. On a real group with bands,
** each band's balance (weight x the pool's fraction of the band) and that
** balance times the pool's gross rate; the strip rate s is the last band's.
** Otherwise, on a group with a pass-through rate, s is that rate. The
** pool's rate less the group's collateral strip, where it lies above s,
** gives the WAC-IO notional interest share x weight x (rate - s), added
** with that notional times the gross rate. The pool's rate is its net rate
** before modification when the deal says so
** (USE_UNMODIFIED_NETRATE_FOR_XRS_WAC_IO). */
void strip_sums(CMO *cmop, const GROUP *gp, POOL_INFO *pip, PCL *c)
{
    const bool bands = real_with_bands(gp);
    if (!bands && !(gp->group_pass_thru_rate > 0.0)) return;
    const double w = weight(pip);
    const double g = pip->pi_coupon + pip->pi_servfee;
    double s = gp->group_pass_thru_rate;
    if (bands) {
        const int n = std::min<int>(gp->group_n_xrs, 11);
        if (pip->pi_xrs_frac) {
            for (int i = 0; i < n; i++) {
                const double a = w * pip->pi_xrs_frac[i];
                c->pcl_xrs_bal_tot[i] += a;
                c->pcl_xrs_wac_tot[i] += a * g;
            }
        } else if (pip->pi_category != 13 && cm_cmoerrp(cmop)->cmoerr_errchk_level >= 1) {
            CmoCheck check(cmop, CM_ERRLEVEL_SERIOUS);
            if (check.active())
                cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, "CM_ACCUM_XRS_WAC: pi_xrs_frac not allocated", "", "");
        }
        const XRS *last = gp->group_v_xrsp[gp->group_n_xrs - 1];
        s = last ? last->xrs_rate : 0.0;
    }
    const double r = cm_eval_pool_rate(cmop, pip, nullptr, nullptr, 0, cmop->cmo_use_unmodified_netrate_for_xrs_wac_io ? 1 : 0) -
                     gp->group_xrs_coll_strip;
    if (!(r > s) || std::fabs(r) < 1e-12) return;
    const double x = pip->pi_pct_int / 100.0 * w * (r - s);
    c->pcl_wacio_bal_tot += x;
    c->pcl_wacio_wac_tot += x * g;
}

/* The sums of a constituent group's record added into a pseudo group's. */
void combine_records(PCL *r, const PCL *q)
{
    r->pcl_from_groups = 1;
    r->pcl_npools += q->pcl_npools;
    double *const sums[][2] = {
        {&r->pcl_tot_origbal, nullptr}, {&r->pcl_tot_origterm, nullptr}, {&r->pcl_tot_remterm, nullptr},
        {&r->pcl_tot_bv_remterm, nullptr}, {&r->pcl_tot_pct_prin, nullptr}, {&r->pcl_tot_pct_int, nullptr},
        {&r->pcl_tot_balloon, nullptr}, {&r->pcl_tot_age_since_issue, nullptr}, {&r->pcl_tot_wala, nullptr},
        {&r->pcl_tot_wala_raw, nullptr}, {&r->pcl_tot_bal, nullptr}, {&r->pcl_tot_factor1, nullptr},
        {&r->pcl_tot_factor2, nullptr}, {&r->pcl_bal_ltv, nullptr}, {&r->pcl_bal_ltv2, nullptr},
        {&r->pcl_bal_arm, nullptr}, {&r->pcl_bal_arm_sched, nullptr}, {&r->pcl_bal_arm_noindex, nullptr},
        {&r->pcl_tot_gtpm_init_coup, nullptr}, {&r->pcl_tot_grossrate, nullptr},
        {&r->pcl_tot_grossrate_pct_int, nullptr}, {&r->pcl_tot_servfee_pct_int, nullptr},
        {&r->pcl_tot_bv_servfee_pct_int, nullptr}, {&r->pcl_tot_servfee, nullptr}, {&r->pcl_tot_bv_servfee, nullptr},
        {&r->pcl_tot_ltv, nullptr}, {&r->pcl_tot_ltv2, nullptr}, {&r->pcl_tot_draw_term, nullptr},
        {&r->pcl_tot_max_draw, nullptr}, {&r->pcl_tot_loanattr_value, nullptr},
    };
    /* The same fields of the constituent's record, by offset. */
    for (auto &e : sums) {
        const ptrdiff_t off = (const char *)e[0] - (const char *)r;
        *e[0] += *(const double *)((const char *)q + off);
    }
    r->pcl_agency = q->pcl_agency;
    memcpy(r->pcl_pooltype, q->pcl_pooltype, sizeof r->pcl_pooltype);
    r->pcl_cftype = q->pcl_cftype;
    r->pcl_gtpm_type = q->pcl_gtpm_type;
    r->pcl_category = q->pcl_category;
    r->pcl_amort_type = q->pcl_amort_type;
    r->pcl_has_prin |= q->pcl_has_prin;
    r->pcl_has_balloon |= q->pcl_has_balloon;
    /* Prepayment-history sums: an entry one record lacks stays lacking. */
    for (int i = 0; i < 6; i++) {
        for (auto [to, from] : {std::pair<float *, const float *>{r->pcl_cpr_hist_tot, q->pcl_cpr_hist_tot},
                                std::pair<float *, const float *>{r->pcl_psa_hist_tot, q->pcl_psa_hist_tot}}) {
            if (from[i] == -99999.0f) to[i] = -99999.0f;
            else if (to[i] != -99999.0f) to[i] += from[i];
        }
    }
    if (q->pcl_has_loanstat != 0.0) r->pcl_has_loanstat = 1.0;
    for (int i = 0; i < PCL_NLSTAT; i++) {
        r->pcl_lstat_count[i] += q->pcl_lstat_count[i];
        r->pcl_lstat_bal[i] += q->pcl_lstat_bal[i];
        r->pcl_lstat_tot_months[i] += q->pcl_lstat_tot_months[i];
        r->pcl_lstat_tot_months2[i] += q->pcl_lstat_tot_months2[i];
        r->pcl_lstat_tot_ratio[i] += q->pcl_lstat_tot_ratio[i];
    }
}

/* An FHLMC pool deal whose name has a digit after "FHL#": its factors of
** exactly 1.0 are real factors, not missing history. */
bool factor_one_is_real(const CMO *cmop)
{
    const char *name = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    return strstr(name, "FHL#") && strlen(name) > 4 && name[4] >= '0' && name[4] <= '9';
}

/* The prepayment history of an agency pool deal's own pool, from the deal's
** factor history (entry k: the factor k months back). The history is lent
** to a pool-data connection for the computation; the connection's own
** vector goes back before it is closed on every way out, so that closing it
** never releases the deal's history. */
void agency_prephist(CMO *cmop, POOL_INFO *P)
{
    const MBSPOOL_DEAL *st = cmop->cmo_mbspoolp;
    double *hist = st ? st->mbsd_factors : nullptr;
    const int nhist = hist ? st->mbsd_n_hist : 0;
    struct Lent {
        MPL *m;
        double *own;
        int own_n;
        ~Lent()
        {
            if (!m) return;
            m->mpl_h_factor = own;
            m->mpl_n_hist = own_n;
            pool_fini_conn(&m);
        }
    } conn{pool_init_conn(nullptr), nullptr, 0};
    if (!conn.m) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_make_wavg_pips: cannot open the pool-data connection", "", "");
        return;
    }
    conn.own = conn.m->mpl_h_factor;
    conn.own_n = conn.m->mpl_n_hist;
    conn.m->mpl_h_factor = hist;
    conn.m->mpl_n_hist = nhist;
    const bool ones_real = factor_one_is_real(cmop);
    static const int kMonths[5] = {1, 3, 6, 9, 12};
    const int age = P->pi_wala_issue;
    for (int type : {2, 3}) {
        float *out = type == 2 ? P->pi_prephist_cpr : P->pi_prephist_psa;
        const double since_issue = cm_calc_prep_rate(cmop, P, age, type, P->pi_origbal);
        out[5] = (float)since_issue;
        for (int i = 0; i < 5; i++) {
            const int k = kMonths[i];
            double v = since_issue;
            if (age > k) {
                const double f = k < nhist ? conn.m->mpl_h_factor[k] : 0.0;
                v = f != 0.0 && (f != 1.0 || ones_real) ? cm_calc_prep_rate(cmop, P, k, type, f * P->pi_origbal) : 99999.0;
            }
            out[i] = (float)v;
        }
    }
}


/* The original and bond-value remaining terms that stand for the pool:
** for a pool backed by a child deal's tranche, those of the tranche's
** weighted-average pool. */
void underlying_wavg_terms(CMO *, POOL_INFO *pip, int32_t *origterm, int32_t *bv_remterm)
{
    if (cm_pip_has_real_child(pip)) {
        const POOL_INFO *wp = cm_get_tranche_wavg_pip(pip->pi_cmop, cm_backing_trname(pip), nullptr);
        *origterm = wp ? wp->pi_origterm : 0;
        *bv_remterm = wp ? wp->pi_bv_remterm : 0;
        return;
    }
    *origterm = pip->pi_origterm;
    *bv_remterm = pip->pi_bv_remterm;
}

/* The balance-weighted coupon, fee and terms over the pools each() visits
** that count towards the target's group (cm_cluster_wavg); gpool is the
** group's pool that takes the averaged original and bond-value terms. */
template <class Each>
void cluster_wavg_over(CMO *cmop, GROUP *gp, POOL_INFO *gpool, Each &&each, POOL_INFO *target, PCL *const *by_group,
                       int mode)
{
    const double coupon0 = target->pi_coupon, servfee0 = target->pi_servfee;
    if (gp) {
        gp->group_wavg_coupon = coupon0;
        gp->group_wavg_servfee = servfee0;
        if (gp->group_pnote_names || gp->group_is_pseudo == GROUP_PSEUDO_HMBS) return;
    }
    const int to_type = target->pi_servp ? target->pi_servp->cmpiserv_contrib_type : 0;
    double sw = 0, sc = 0, sf = 0, sr = 0, so = 0, sb = 0;
    each([&](POOL_INFO *pip) {
        if (!cm_need_to_accum_pool_in_group(cmop, pip, target->pi_groupno)) return;
        /* With the groups' records at hand, a pool backed by an interest-only
        ** child tranche is left out of a group whose pools carry principal.
        ** No deal is read as a loan-level deal yet, so the rule always applies. */
        if (by_group && pip->pi_groupno >= 0 && pip->pi_groupno <= cmop->cmo_max_groupno) {
            const PCL *rec = by_group[pip->pi_groupno];
            if (rec && rec->pcl_has_prin && cm_underlying_asset_is_io(cmop, pip)) return;
        }
        double w = weight(pip);
        if (cmop->cmo_has_contrib_types) w *= cm_calc_contrib_frac(cmop, pip, to_type);
        int32_t origterm = 0, bv_remterm = 0;
        underlying_wavg_terms(cmop, pip, &origterm, &bv_remterm);
        const int32_t remterm = pip->pi_clusterp ? pip->pi_clusterp->picl_remterm : pip->pi_remterm;
        sw += w;
        sc += w * pip->pi_coupon;
        sf += w * pip->pi_servfee;
        sr += w * remterm;
        so += w * origterm;
        sb += w * bv_remterm;
    });
    double coupon = 0, servfee = 0;
    int32_t remterm = 0, origterm = 0, bv_remterm = 0;
    if (std::fabs(sw) >= 0.0005) {
        coupon = sc / sw;
        servfee = sf / sw;
        remterm = int_dbldiv(sr, sw);
        origterm = int_dbldiv(so, sw);
        bv_remterm = int_dbldiv(sb, sw);
    }
    if (gp) {
        gp->group_wavg_coupon = coupon0;
        gp->group_wavg_servfee = servfee0;
        if (gpool) {
            gpool->pi_origterm = origterm;
            gpool->pi_bv_remterm = bv_remterm;
        }
    }
    if (mode == 0) {
        PI_CLUSTER *cl = cm_pi_own_clusterp(cmop, target);
        cl->picl_coupon = coupon;
        cl->picl_servfee = servfee;
        cl->picl_remterm = remterm;
    } else if (mode == 1) {
        target->pi_coupon = coupon;
        target->pi_servfee = servfee;
    }
}

} // namespace

int32_t cm_int_dbldiv(double a, double b) { return int_dbldiv(a, b); }

void cm_free_group_wavg_pip(CMO *cmop, GROUP *gp)
{
    if (!gp->group_wavg_pip) return;
    if (cmop->cmo_wavg_pip == gp->group_wavg_pip) cmop->cmo_wavg_pip = nullptr;
    cm_free_pip(cmop, &gp->group_wavg_pip);
}

namespace {

/* Per group: its cluster record, the pool made from it, and the figures
** the group had before. */
struct Slot {
    PCL *rec;
    POOL_INFO *newp;
    bool made;
    double coupon, servfee, wacio_coupon, wacio_notional;
};

struct Builder {
    CMO *cmop;
    Slot *slots;
    int lo, hi;
    POOL_INFO *const *pools;

    GROUP *group(int g) const { return cmop->cmo_vgroupp[g]; }

    /* In clustered or weighted-average form a group other than 0 keeps the
    ** pool it has, unless an exploded pass-through child feeds it: that
    ** group's collateral has changed, so its pool is made again. */
    bool kept(int g) const
    {
        const bool clustered = cmop->cmo_collat_cluster_state == 2 || cmop->cmo_collat_cluster_state == 3;
        return clustered && g != 0 && !group(g)->group_fed_by_exploded && group(g)->group_wavg_pip;
    }

    /* The pool standing for the group, made in this build or kept. */
    POOL_INFO *pool_of(int g) const { return slots[g].made ? slots[g].newp : group(g)->group_wavg_pip; }

    void keep_figures(int g)
    {
        GROUP *gp = group(g);
        Slot &s = slots[g];
        s.coupon = gp->group_wavg_coupon;
        s.servfee = gp->group_wavg_servfee;
        s.wacio_coupon = gp->group_wacio_coupon;
        s.wacio_notional = gp->group_wacio_notional;
    }

    void restore_figures(int g)
    {
        GROUP *gp = group(g);
        const Slot &s = slots[g];
        gp->group_wavg_coupon = s.coupon;
        gp->group_wavg_servfee = s.servfee;
        gp->group_wacio_coupon = s.wacio_coupon;
        gp->group_wacio_notional = s.wacio_notional;
    }

    /* The group's new pool from its record; the constituents of a pseudo
    ** group made of other pseudo groups first, their records combined into
    ** its own. */
    void create(int g, int depth)
    {
        Slot &s = slots[g];
        if (s.made) return;
        GROUP *gp = group(g);
        keep_figures(g);
        s.made = true;
        POOL_INFO *pip = s.newp = cm_alloc_pip(cmop);
        PCL *R = s.rec;
        const bool combine = deal_has_xrs(cmop) && gp->group_is_pseudo && !strip_linked(gp) && R && gp->group_nmembers > 0;
        if (combine) {
            for (int i = 0; i < gp->group_nmembers; i++) {
                const int cg = gp->group_members[i];
                if (cg < lo || cg > hi || !cm_groupp(cmop, cg)) continue;
                /* The group tree bounds the descent: a cycle would not end it. */
                if (!slots[cg].made && !kept(cg) && depth <= cmop->cmo_max_groupno) create(cg, depth + 1);
                if (slots[cg].rec) {
                    combine_records(R, slots[cg].rec);
                    cm_cluster_user_call(cmop, pool_of(cg), R, slots[cg].rec->pcl_tot_bal);
                }
            }
        }
        if (gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO) {
            R->pcl_tot_pct_prin = 0.0;
            R->pcl_has_prin = 0;
        } else if (gp->group_is_pseudo == GROUP_PSEUDO_HMBS) {
            R->pcl_tot_origbal = cm_coll_orig_bal(cmop, g);
        }
        cm_cluster_waccum(cmop, R, pip);
        pip->pi_groupno = g;
        if (gp->group_cpr) cm_copy_prephist(gp->group_cpr, pip->pi_prephist_cpr);
        if (gp->group_psa) cm_copy_prephist(gp->group_psa, pip->pi_prephist_psa);
        if (R->pcl_from_groups) {
            gp->group_wavg_coupon = pip->pi_coupon;
            gp->group_wavg_servfee = pip->pi_servfee;
        } else {
            cluster_wavg_list(gp, pip);
        }
        /* The bands' rates stay on the pool's cluster link; a band without
        ** balance keeps the rate the group's pool had. */
        if (real_with_bands(gp)) {
            PI_CLUSTER *cl = cm_pi_own_clusterp(cmop, pip);
            if (const POOL_INFO *old = gp->group_wavg_pip; old && old->pi_clusterp)
                memcpy(cl->picl_xrs_wac, old->pi_clusterp->picl_xrs_wac, sizeof cl->picl_xrs_wac);
            for (int i = 0; i < gp->group_n_xrs && i < 11; i++)
                if (R->pcl_xrs_bal_tot[i] > 0.0) cl->picl_xrs_wac[i] = R->pcl_xrs_wac_tot[i] / R->pcl_xrs_bal_tot[i];
        }
        gp->group_wacio_notional = R->pcl_wacio_bal_tot;
        if (R->pcl_wacio_bal_tot > 0.0) gp->group_wacio_coupon = R->pcl_wacio_wac_tot / R->pcl_wacio_bal_tot;
        if (gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO && gp->group_nmembers > 0) {
            if (const GROUP *first = cm_groupp(cmop, gp->group_members[0])) {
                gp->group_wacio_notional = first->group_wacio_notional;
                gp->group_wacio_coupon = first->group_wacio_coupon;
            }
        }
        /* Pseudotype results. An XRS group tied to a band selects that band
        ** (band numbers count from 1) among its real group's bands. */
        if (gp->group_is_pseudo == GROUP_PSEUDO_XRS && strip_linked(gp) && gp->group_nmembers > 0 && pip->pi_xrs_frac) {
            const GROUP *first = cm_groupp(cmop, gp->group_members[0]);
            const int own = gp->group_n_xrs > 0 && gp->group_v_xrsp[0] ? gp->group_v_xrsp[0]->xrs_xrsno - 1 : -1;
            for (int i = 0; first && i < first->group_n_xrs && i < 11; i++) pip->pi_xrs_frac[i] = i == own ? 1.0 : 0.0;
        }
        if (gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO) {
            pip->pi_coupon = gp->group_wacio_coupon;
            pip->pi_servfee = 0.0;
        }
        /* A group none of whose pools carried principal says so on its
        ** pool's cluster link. */
        if (!R->pcl_has_prin) cm_pi_own_clusterp(cmop, pip)->picl_no_prin = 1;
    }

    /* The group's coupon and fee averaged over the pools that count towards
    ** it (those of the array when one is given). */
    void cluster_wavg_list(GROUP *gp, POOL_INFO *pip)
    {
        std::vector<PCL *> table((size_t)cmop->cmo_max_groupno + 1, nullptr);
        for (int g = lo; g <= hi; g++) table[(size_t)g] = slots[g].rec;
        auto each = [&](auto &&fn) {
            if (pools)
                for (POOL_INFO *const *pp = pools; *pp; pp++) fn(*pp);
            else
                for (POOL_INFO *q = cmop->cmo_mpip; q; q = q->pi_nextp) fn(q);
        };
        cluster_wavg_over(cmop, gp, pip, each, pip, table.data(), 1);
    }
};

} // namespace

void cm_make_wavg_pips(CMO *cmop, const int *groupnop, POOL_INFO *const *pools)
{
    if (groupnop && (*groupnop < 0 || *groupnop > cmop->cmo_max_groupno || !cmop->cmo_vgroupp ||
                     !cmop->cmo_vgroupp[*groupnop])) {
        cm_group_errdieno(cmop, *groupnop);
        return;
    }
    if (!cmop->cmo_vgroupp) return;
    const int lo = groupnop ? *groupnop : 0;
    const int hi = groupnop ? *groupnop : cmop->cmo_max_groupno;
    const int64_t size = (int64_t)(cmop->cmo_max_groupno + 1) * (int64_t)sizeof(Slot);
    Slot *slots = (Slot *)cm_cluster_zalloc(cmop, size);
    Builder b{cmop, slots, lo, hi, pools};
    auto release = [&] {
        for (int g = lo; g <= hi; g++) cm_free_cluster(cmop, &slots[g].rec);
        norvasys_free(slots, size, &cmop->cmo_sys, nullptr);
        cmop->cmo_making_wavg_pips = 0;
    };
    cmop->cmo_making_wavg_pips = 1;
    /* On an error every group keeps its pool and its figures, and what
    ** was made here goes. */
    auto undo = [&] {
        for (int g = lo; g <= hi; g++) {
            if (!slots[g].made) continue;
            cm_free_pip(cmop, &slots[g].newp);
            b.restore_figures(g);
        }
        release();
    };
    cm_run_trapped(
        cmop,
        [&] {
            /* One cluster record per group; each pool is added to every
            ** group it counts towards. */
            for (int g = lo; g <= hi; g++) {
                GROUP *gp = cmop->cmo_vgroupp[g];
                if (!gp) continue;
                PCL *c = slots[g].rec = cm_alloc_cluster(cmop);
                c->pcl_contrib_type = (signed char)group_contrib_type(gp);
                c->pcl_groupno = g;
                c->pcl_category = (unsigned char)cm_assgn_default_pi_category(cmop);
                c->pcl_pnote_list = gp->group_pnote_names;
            }
            const bool xrs = deal_has_xrs(cmop);
            auto accum = [&](POOL_INFO *pip) {
                for (int g = lo; g <= hi; g++) {
                    GROUP *gp = cmop->cmo_vgroupp[g];
                    if (!slots[g].rec || (xrs && gp->group_is_pseudo && !strip_linked(gp)) || !pool_in_group(cmop, pip, g))
                        continue;
                    cm_cluster_accum(cmop, pip, slots[g].rec);
                    strip_sums(cmop, gp, pip, slots[g].rec);
                }
            };
            if (pools) {
                for (POOL_INFO *const *pp = pools; *pp; pp++) accum(*pp);
            } else {
                for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
                    cm_pool_walk_ahead(pip);
                    accum(pip);
                }
            }
            /* The new pools. */
            for (int g = lo; g <= hi; g++)
                if (cmop->cmo_vgroupp[g] && !slots[g].made && !b.kept(g)) b.create(g, 0);
            /* Agency pool deals: the deal's pool carries the prepayment
            ** history its factor history gives. */
            bool any = false;
            for (int g = lo; g <= hi; g++) any = any || slots[g].made;
            if (any && cmop->cmo_mbspool_kind >= 2 && cmop->cmo_mbspool_kind <= 5 && cmop->cmo_vgroupp[0])
                if (POOL_INFO *P = b.pool_of(0)) agency_prephist(cmop, P);
            /* Commit: the old pools go. */
            for (int g = lo; g <= hi; g++) {
                if (!slots[g].made) continue;
                GROUP *gp = cmop->cmo_vgroupp[g];
                const bool deals = gp->group_wavg_pip && cmop->cmo_wavg_pip == gp->group_wavg_pip;
                cm_free_group_wavg_pip(cmop, gp);
                gp->group_wavg_pip = slots[g].newp;
                if (deals) cmop->cmo_wavg_pip = slots[g].newp;
                slots[g].newp = nullptr;
                slots[g].made = false;
            }
            /* The host's data of a group's record goes to the group's pool,
            ** in place of what the pool's cluster link held. */
            for (int g = lo; g <= hi; g++) {
                PCL *R = slots[g].rec;
                GROUP *gp = cmop->cmo_vgroupp[g];
                if (!R || !R->pcl_userp || !gp || !gp->group_wavg_pip) continue;
                PI_CLUSTER *cl = cm_pi_own_clusterp(cmop, gp->group_wavg_pip);
                cm_cluster_release_userp(cmop, cl->picl_userp, cl->picl_user_free_fcn);
                cl->picl_userp = R->pcl_userp;
                cl->picl_user_free_fcn = R->pcl_user_free_fcn;
                R->pcl_userp = nullptr;
            }
            if (!groupnop && cmop->cmo_vgroupp[0]) cmop->cmo_wavg_pip = cmop->cmo_vgroupp[0]->group_wavg_pip;
        },
        undo);
    release();
    /* Clustering with details keeps the deal-level averages on the deal's
    ** pool. */
    if (!groupnop && cmop->cmo_wavg_pip && cmop->cmo_clusterp && cmop->cmo_clusterp->cluster_with_details)
        cm_cluster_wavg(cmop, nullptr, cmop->cmo_mpip, cmop->cmo_wavg_pip, nullptr, 0);
}

int cm_need_to_accum_pool_in_group(CMO *cmop, POOL_INFO *pip, int groupno)
{
    if (groupno != 0) return cm_pool_is_in_group_collatper(cmop, pip, groupno, -1) ? 1 : 0;
    /* A deal read for some of its groups leaves out of its own pool the
    ** pools of the groups it does not read. */
    if (cmop->cmo_dealpart_status == 1 && pip->pi_groupno != 0 &&
        !cm_group_in_partial_groups_list(cmop, pip->pi_groupno, cmop->cmo_dealpart_vgroupnos, cmop->cmo_n_dealpart_groups))
        return 0;
    /* The deal keeps no mode that leaves pseudo pools out: they count. */
    return 1;
}


int cm_underlying_asset_is_io(CMO *, POOL_INFO *pip)
{
    if (!cm_pip_has_real_child(pip)) return 0;
    const TRANCHE *trp = get_tranche_trp_choice(pip->pi_cmop, cm_backing_trname(pip));
    if (!trp) return 0;
    /* Kind 2, a wholly notional tranche or the interest-only strip. */
    return trp->t_kind == 2 || trp->t_notional_type == TRANCHE_NOTIONAL_ALL || trp->t_xrs_kind == -2;
}

void cm_cluster_wavg(CMO *cmop, GROUP *gp, POOL_INFO *pips, POOL_INFO *target, void *by_group, int mode)
{
    auto each = [&](auto &&fn) {
        for (POOL_INFO *pip = pips; pip; pip = pip->pi_nextp) fn(pip);
    };
    cluster_wavg_over(cmop, gp, gp ? gp->group_wavg_pip : nullptr, each, target, static_cast<PCL *const *>(by_group), mode);
}
