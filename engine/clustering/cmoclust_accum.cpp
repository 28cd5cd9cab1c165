/*
** Cluster accumulation records: the balance-weighted sums of like pools
** (cm_cluster_accum) and the pool made back from them (cm_cluster_waccum).
** The loan-phase rule of the collateral section uses the pair to make a
** loan the weighted average of its phases.
*/
#include "engine/clustering/cmoclust_accum.h"
#include "engine/clustering/cmoclust_accum_int.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cmath>
#include <cstring>

#include "engine/clock/cmoshare.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_proj_hooks.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/collat/cmopool_release.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmomember.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoteardown.h"
#include "engine/symbols/cmosymbl.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"

namespace {

constexpr double kTiny = 0.0005;

double zero_if_tiny(double w) { return std::fabs(w) < kTiny ? 0.0 : w; }

/* Runs body with the deal, or with a scratch deal made for the call when
** there is none; a failure with a scratch deal ends as the fatal message
** without a deal. */
template <class Body>
void with_deal(CMO *cmop, const char *failure, Body &&body)
{
    if (cmop) {
        /* Inside a trap of the deal (the weighted-average pools' loop sets
        ** one around all its pools) a trap of its own adds nothing: a jump
        ** would only be passed on to it, so the body runs bare. */
        if (cm_cmoerrp(cmop)->cmoerr_trap_depth > 0) {
            body(cmop);
            return;
        }
        cm_run_trapped(cmop, [&] { body(cmop); }, [] {});
        return;
    }
    CMO *scratch = cmo_allocate_cmop();
    if (!scratch) cm_errdie(nullptr, CM_ERRLEVEL_FATAL, nullptr, "out of memory", "", "");
    bool failed = false;
    {
        CmoTrap trap(scratch);
        try {
            body(scratch);
            trap.end();
        } catch (const norva::CmoJump &) {
            trap.restore();
            failed = true;
        }
    }
    cmo_ifini(&scratch);
    if (failed) cm_errdie(nullptr, CM_ERRLEVEL_FATAL, nullptr, failure, "", "");
}

/* The top deal of the tree has a host handle (the servicing and loan-data
** sums run only then). */
bool cm_top_has_host_handle(const CMO *cmop)
{
    const CMO *top = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    return top->cmo_assoc_qelmp != nullptr;
}

/* A pool's months without amortisation: a count (0 and more) clears the
** code and, up to 9998, is summed; a negative code is the cluster's while
** all its pools agree on it. */
void merge_noamort(PCL *c, int32_t mos, double w)
{
    if (mos >= 0) {
        c->pcl_noamort_code = 0;
        if (mos <= 9998) c->pcl_tot_noamort_mos += w * mos;
    } else if (c->pcl_npools == 0) {
        c->pcl_noamort_code = mos;
    } else if (c->pcl_noamort_code != mos) {
        c->pcl_noamort_code = 0;
    }
}

/* The pool's own contribution type: that of its servicing record, 0
** without one. */
int pool_contrib_type(const POOL_INFO *pip) { return pip->pi_servp ? pip->pi_servp->cmpiserv_contrib_type : 0; }

/* A prefunding pool is summed with its prefunding months taken out of its
** terms and ages; they are put back when the pool has been added, on every
** way out. */
struct PrefundUndone {
    CMO *cmop;
    POOL_INFO *pip;
    bool on = false;
    ~PrefundUndone()
    {
        if (on) cm_adjust_pi_for_prefund(cmop, pip, 0);
    }
};

/* The loan-status sums: a pool without a record counts as one current
** loan of its weight. */
void accum_loanstat(const POOL_INFO *pip, PCL *c, double w, double frac)
{
    const auto *ls = static_cast<const PI_LOANSTAT *>(pip->pi_loanstatp);
    if (!ls) {
        c->pcl_lstat_count[0] += 1;
        c->pcl_lstat_bal[0] += w;
        return;
    }
    c->pcl_lstat_total += ls->pls_loss_amount;
    for (int i = 0; i < PCL_NLSTAT; i++) {
        const LOANSTAT_SLOT &e = ls->pls_slots[i];
        c->pcl_lstat_count[i] += e.lss_set;
        if (!(e.lss_balance >= kTiny)) continue;
        c->pcl_has_loanstat = 1.0;
        const double x = e.lss_balance * frac;
        c->pcl_lstat_bal[i] += x;
        c->pcl_lstat_tot_months[i] += (float)(x * e.lss_value);
        c->pcl_lstat_tot_months2[i] += (float)(x * e.lss_int);
        c->pcl_lstat_tot_ratio[i] += (float)(x * e.lss_pct);
    }
}

/* The pool's loan-status record made from the sums: the statuses with
** balance get their count, balance and the balance-weighted fields. */
void waccum_loanstat(CMO *cmop, const PCL *c, POOL_INFO *pip)
{
    cm_free_pi_loanstat(cmop, pip);
    auto *ls = static_cast<PI_LOANSTAT *>(cm_cluster_zalloc(cmop, sizeof(PI_LOANSTAT)));
    pip->pi_loanstatp = ls;
    ls->pls_loss_amount = c->pcl_lstat_total;
    for (int i = 0; i < PCL_NLSTAT; i++) {
        const double B = c->pcl_lstat_bal[i];
        if (!(B >= kTiny)) continue;
        LOANSTAT_SLOT &e = ls->pls_slots[i];
        e.lss_set = c->pcl_lstat_count[i];
        e.lss_value = int_dbldiv(c->pcl_lstat_tot_months[i], B);
        e.lss_balance = e.lss_loss_balance = B;
        e.lss_int = int_dbldiv(c->pcl_lstat_tot_months2[i], B);
        e.lss_pct = (float)(c->pcl_lstat_tot_ratio[i] / B);
    }
}

/* The group of a pool when it is a real group with XRS bands, else NULL. */
const GROUP *xrs_group(CMO *cmop, int groupno)
{
    const GROUP *g = cm_groupp(cmop, groupno);
    return g && g->group_is_pseudo == 0 && g->group_n_xrs > 0 && g->group_v_xrsp ? g : nullptr;
}

/* A servicing record of a pool written from a cluster counts as the pool's
** own terms. */
CMO_PISERV_INFO *own_servp(CMO *cmop, POOL_INFO *pip)
{
    cm_malloc_piservp(cmop, pip);
    CMO_PISERV_INFO *sp = pip->pi_servp;
    sp->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
    sp->cmpiserv_flags |= PISERV_TERMS_GIVEN;
    return sp;
}

/* One pool added to the record; a pool made for a cluster whose
** accumulation record it keeps brings that record's term sums. */
/* ---- The cluster's subset groups ---- */

/* Room for n entries of the cluster's subset list (entries 0 .. n - 1). */
void reserve_subgroups(CMO *cmop, PCL *c, int n)
{
    if (n <= c->pcl_subgroup_cap) return;
    const int cap = std::max(n, 2 * c->pcl_subgroup_cap);
    auto *g = (uint16_t *)cm_cluster_zalloc(cmop, (int64_t)cap * (int64_t)sizeof(uint16_t));
    auto *f = (unsigned char *)cm_cluster_zalloc(cmop, cap);
    for (int i = 0; i < c->pcl_nsubgroups; i++) {
        g[i] = c->pcl_subgroups[i];
        f[i] = c->pcl_subgroup_flags[i];
    }
    cm_cluster_release(cmop, c->pcl_subgroups, 0);
    cm_cluster_release(cmop, c->pcl_subgroup_flags, 0);
    c->pcl_subgroups = g;
    c->pcl_subgroup_flags = f;
    c->pcl_subgroup_cap = cap;
}

/* Runs fn with the pool's subset membership: its own, or, in a deal with
** subset groups when it was not yet evaluated, one set up for the call and
** released afterwards (the pool's record put back). */
template <class Fn>
void with_membership(CMO *cmop, POOL_INFO *pip, Fn &&fn)
{
    PI_SUBSET_GROUPS *const before = pip->pi_subset_groups;
    const bool unset = !before || before == &CMO_PI_INTERNAL_DUMMY_NOT_SETUP ||
                       (!cm_subset_groups_shared(before) && before->psg_n < 0);
    GROUP *own = unset && cmop->cmo_n_subset_groups ? cm_groupp(cmop, pip->pi_groupno) : nullptr;
    if (!own) {
        fn(pip->pi_subset_groups);
        return;
    }
    const bool existed = before && !cm_subset_groups_shared(before);
    if (!existed) pip->pi_subset_groups = nullptr;
    cmo_setup_pip_subset_groups(cmop, own, pip, existed ? 0 : 1, 1);
    const bool made = !existed && pip->pi_subset_groups && !cm_subset_groups_shared(pip->pi_subset_groups);
    fn(pip->pi_subset_groups);
    if (made) cm_free_pi_subset_groups(cmop, pip);
    if (!existed) pip->pi_subset_groups = before;
}

/* The first pool's subset list becomes the cluster's. */
void take_first_subgroups(CMO *cmop, POOL_INFO *pip, PCL *c)
{
    with_membership(cmop, pip, [&](const PI_SUBSET_GROUPS *sg) {
        if (!sg || cm_subset_groups_shared(sg) || sg->psg_n < 1 || !sg->psg_groupnos || !sg->psg_flags) return;
        c->pcl_nsubgroups = 0;
        reserve_subgroups(cmop, c, sg->psg_n);
        for (int i = 1; i <= sg->psg_n; i++) {
            c->pcl_subgroups[i - 1] = sg->psg_groupnos[i];
            c->pcl_subgroup_flags[i - 1] = sg->psg_flags[i] ? sg->psg_flags[i] : 1;
        }
        c->pcl_nsubgroups = sg->psg_n;
    });
}

/* A pool of the cluster's group brings its XRS and XRS-IO pseudo groups
** into the cluster's list. */
void merge_subgroups(CMO *cmop, POOL_INFO *pip, PCL *c)
{
    if (!cmop->cmo_n_subset_groups || pip->pi_groupno != c->pcl_groupno) return;
    with_membership(cmop, pip, [&](const PI_SUBSET_GROUPS *sg) {
        for (int i = 1; sg && !cm_subset_groups_shared(sg) && sg->psg_groupnos && i <= sg->psg_n; i++) {
            const uint16_t g = sg->psg_groupnos[i];
            const GROUP *gp = cm_groupp(cmop, g);
            if (!gp || (gp->group_is_pseudo != GROUP_PSEUDO_XRS && gp->group_is_pseudo != GROUP_PSEUDO_XRS_IO))
                continue;
            uint16_t *const end = c->pcl_subgroups + c->pcl_nsubgroups;
            if (std::find(c->pcl_subgroups, end, g) != end) continue;
            reserve_subgroups(cmop, c, c->pcl_nsubgroups + 1);
            c->pcl_subgroups[c->pcl_nsubgroups] = g;
            c->pcl_subgroup_flags[c->pcl_nsubgroups] = 1;
            c->pcl_nsubgroups++;
        }
    });
}

/* The cluster's pool lies in the cluster's subset groups; without any it
** counts as evaluated with none. A shared membership record is never
** written through: the pool gets its own. */
void waccum_subgroups(CMO *cmop, const PCL *c, POOL_INFO *pip)
{
    PI_SUBSET_GROUPS *cur = pip->pi_subset_groups;
    if (!cur || cm_subset_groups_shared(cur)) pip->pi_subset_groups = &CMO_PI_INTERNAL_DUMMY_SUBSET_GROUPS_SETUP;
    for (int i = 0; i < c->pcl_nsubgroups; i++)
        cm_add_pip_to_subset_group(cmop, pip, c->pcl_subgroups[i], c->pcl_subgroup_flags[i]);
}

void accum_one(CMO *cmop, POOL_INFO *pip, PCL *c)
{
    /* 1. Weights. The currency fraction between groups is 1.0 until deals
    ** convert currencies. */
    double w = cm_cluster_pool_weight(pip);
    double worig = pip->pi_origbal;
    double frac = 1.0;
    if (cmop->cmo_has_contrib_types || c->pcl_contrib_type > 9) {
        if (c->pcl_contrib_type == -1) c->pcl_contrib_type = (signed char)pool_contrib_type(pip);
        frac = cm_calc_contrib_frac(cmop, pip, c->pcl_contrib_type);
        if (frac != 1.0) {
            w *= frac;
            worig *= frac;
        }
    }
    if (c->pcl_groupno < 0) c->pcl_groupno = pip->pi_groupno;
    /* 3. Principal share (a pool on a child's interest-only tranche has
    ** none: the child link gives it a principal percentage of 0). */
    const double pct_prin = pip->pi_pct_princ;
    if (pct_prin != 0.0 && pip->pi_category != PI_CATEGORY_CASH) c->pcl_has_prin = 1;
    /* 4. First pool. */
    const bool first = c->pcl_npools == 0 || (c->pcl_tot_bal == 0.0 && w != 0.0);
    /* 5. Paid-down pools. */
    if (cmop->cmo_alteroptp && cmop->cmo_alteroptp->alto_ignore_paiddown_collat) {
        if (first && c->pcl_tot_origbal > 0.0) {
            c->pcl_tot_origbal = 0.0;
            c->pcl_npools = 0;
        } else if (!first && w == 0.0) {
            return;
        }
    }
    /* 6. Balance sums. */
    c->pcl_tot_bal += w;
    c->pcl_tot_factor1 += worig * pip->pi_factors[1];
    c->pcl_tot_factor2 += w * pip->pi_factors[2];
    /* 7. Prefunding months out of the terms while the pool is added. */
    PrefundUndone prefund{cmop, pip};
    if (pip->pi_gtpm_type == 4) {
        cm_adjust_pi_for_prefund(cmop, pip, 1);
        prefund.on = true;
    }
    /* 8. Terms: the pool's own, or those of the cluster it was made from,
    ** scaled by its share of that cluster's original balance. */
    const PCL *sub = pip->pi_clusterp ? pip->pi_clusterp->picl_pclp : nullptr;
    if (!sub) {
        c->pcl_tot_remterm += w * pip->pi_remterm;
        c->pcl_tot_bv_remterm += w * pip->pi_bv_remterm;
        c->pcl_tot_origterm += w * pip->pi_origterm;
        c->pcl_tot_age_since_issue += w * pip->pi_wala_issue;
        c->pcl_tot_wala += w * cm_clamp_loan_age(cmop, pip);
        c->pcl_tot_wala_raw += w * pip->pi_wala_raw;
        c->pcl_tot_gtpm_init_coup += w * pip->pi_gtpm_init_coup;
        c->pcl_tot_reinv_days += w * pip->pi_reinv_days;
        if (pip->pi_balloon > 0) {
            c->pcl_tot_balloon += w * pip->pi_balloon;
            if (!c->pcl_has_balloon || c->pcl_balloon_sched == 5) c->pcl_balloon_sched = pip->pi_balloon_sched;
            c->pcl_has_balloon = 1;
        } else {
            c->pcl_tot_balloon += w * pip->pi_origterm;
        }
        merge_noamort(c, pip->pi_noamort_mos, w);
        c->pcl_npools++;
    } else {
        const double r = sub->pcl_tot_origbal != 0.0 ? worig / sub->pcl_tot_origbal : 1.0;
        c->pcl_tot_remterm += r * sub->pcl_tot_remterm;
        c->pcl_tot_bv_remterm += r * sub->pcl_tot_bv_remterm;
        c->pcl_tot_origterm += r * sub->pcl_tot_origterm;
        c->pcl_tot_age_since_issue += r * sub->pcl_tot_age_since_issue;
        c->pcl_tot_wala += r * sub->pcl_tot_wala;
        c->pcl_tot_wala_raw += r * sub->pcl_tot_wala_raw;
        c->pcl_tot_reinv_days += r * sub->pcl_tot_reinv_days;
        c->pcl_tot_balloon += r * sub->pcl_tot_balloon;
        /* The pool's own graduated-payment terms are already averages:
        ** they count by the pool's weight like any pool's. */
        c->pcl_tot_gtpm_init_coup += w * pip->pi_gtpm_init_coup;
        c->pcl_has_balloon = sub->pcl_has_balloon;
        c->pcl_amort_type = sub->pcl_amort_type;
        if (sub->pcl_noamort_code >= 0) {
            c->pcl_noamort_code = 0;
            c->pcl_tot_noamort_mos += r * sub->pcl_tot_noamort_mos;
        } else {
            merge_noamort(c, sub->pcl_noamort_code, 0.0);
        }
        c->pcl_npools += sub->pcl_npools;
    }
    /* 9. The host's cluster function. */
    cm_cluster_user_call(cmop, pip, c, w);
    /* 10. First-pool attributes. */
    if (!first) {
        if (pip->pi_amort_type != c->pcl_amort_type) c->pcl_mixed_amort = 1;
    } else {
        if (c->pcl_contrib_type == -1) c->pcl_contrib_type = (signed char)pool_contrib_type(pip);
        static_assert(sizeof c->pcl_pooltype >= PI_NAME_SIZE && sizeof c->pcl_pnum >= PI_NAME_SIZE);
        memcpy(c->pcl_pooltype, pip->pi_type, PI_NAME_SIZE);
        memcpy(c->pcl_pnum, pip->pi_pnum, PI_NAME_SIZE);
        c->pcl_category = pip->pi_category;
        c->pcl_agency = pip->pi_agency;
        c->pcl_cftype = pip->pi_cftype;
        c->pcl_gtpm_type = pip->pi_gtpm_type;
        c->pcl_io_balloon = pip->pi_balloon_io;
        c->pcl_daycount_method = pip->pi_daycount_method;
        c->pcl_serv_daycount_method = pip->pi_serv_daycount_method;
        c->pcl_businessday_method = pip->pi_businessday_method;
        c->pcl_serv_businessday_method = pip->pi_serv_businessday_method;
        c->pcl_amort_type = pip->pi_amort_type;
        take_first_subgroups(cmop, pip, c);
    }
    /* 11. Sums of every pool. */
    c->pcl_tot_origbal += worig;
    if (w > 0.0) {
        if (pip->pi_curpmt > 0.0 && !c->pcl_curpmt_lost) c->pcl_tot_curpmt += pip->pi_curpmt;
        else {
            c->pcl_curpmt_lost = 1;
            c->pcl_tot_curpmt = 0.0;
        }
    }
    if (pip->pi_ltv != 0.0f) {
        c->pcl_bal_ltv += w;
        c->pcl_tot_ltv += w * pip->pi_ltv;
    }
    if (pip->pi_ltv2 != 0.0f) {
        c->pcl_bal_ltv2 += w;
        c->pcl_tot_ltv2 += w * pip->pi_ltv2;
    }
    /* 12. Loan attributes: draws, pay day, and the coupon kind with its
    ** value; without attributes the weight alone counts as pay day 1. */
    if (const LOANATTR *la = pip->pi_loanattrp) {
        c->pcl_tot_draw_term += w * la->loanattr_draw_term;
        c->pcl_tot_max_draw += la->loanattr_max_draw;
        c->pcl_tot_payday += w * (la->loanattr_pay_day < 1 ? 1 : la->loanattr_pay_day); /* below 1 counts as 1 */
        if (first) c->pcl_loanattr_kind = la->loanattr_coupon_kind;
        c->pcl_tot_loanattr_value += w * la->loanattr_coupon_value;
    } else {
        c->pcl_tot_payday += w;
    }
    /* 13. Rates. */
    const double gross = pip->pi_coupon + pip->pi_servfee;
    c->pcl_tot_grossrate += w * gross;
    c->pcl_tot_grossrate_pct_int += w * gross * pip->pi_pct_int;
    c->pcl_tot_pct_prin += w * pct_prin;
    c->pcl_tot_pct_int += w * pip->pi_pct_int;
    c->pcl_tot_servfee_pct_int += w * pip->pi_pct_int * pip->pi_servfee;
    c->pcl_tot_bv_servfee_pct_int += w * pip->pi_pct_int * pip->pi_bv_servfee;
    c->pcl_tot_servfee += w * pip->pi_servfee;
    c->pcl_tot_bv_servfee += w * pip->pi_bv_servfee;
    /* 14. XRS fractions of the principal share. */
    if (const double *xf = pip->pi_xrs_frac)
        for (int i = 0; i < 10; i++) c->pcl_tot_xrs_prin[i] += w * pct_prin * xf[i];
    merge_subgroups(cmop, pip, c);
    /* 15. Prepayment history. */
    cm_cluster_accum_prephist(pip->pi_prephist_psa, c->pcl_psa_hist_tot, w);
    cm_cluster_accum_prephist(pip->pi_prephist_cpr, c->pcl_cpr_hist_tot, w);
    /* 16. Yield maintenance. */
    if (pip->pi_ymp) cm_cluster_accum_ym(cmop, pip, c, w);
    /* 17. ARM stages (no HMBS targets yet: no fee taken off). */
    if (pip->pi_armp) cm_cluster_accum_arm(cmop, pip, c, w, 0.0, first);
    /* 18. The first bond description met. */
    if (pip->pi_bondp && !c->pcl_bondp) c->pcl_bondp = cm_cpymalloc_pibond(cmop, pip->pi_bondp);
    /* 19. Loan status. */
    accum_loanstat(pip, c, w, frac);
    /* 20. Servicing record. */
    if (pip->pi_servp && cm_top_has_host_handle(cmop)) cmo_cluster_accum_pclp_piserv(cmop, pip, c, w);
}

void waccum_into(CMO *cmop, PCL *c, POOL_INFO *pip)
{
    /* 2. The target's contribution type becomes the pool's own (-1 counts
    ** as 0). */
    if (c->pcl_contrib_type > 0) {
        own_servp(cmop, pip)->cmpiserv_contrib_type = c->pcl_contrib_type;
        cmop->cmo_has_contrib_types = 1;
    }
    /* 3. A credit-default swap without a reference asset refers to itself. */
    if (c->pcl_category == PI_CATEGORY_SWAP && c->pcl_agency == 91) {
        CMO_PISERV_INFO *sp = own_servp(cmop, pip);
        if (!sp->cmpiserv_ref_pip) {
            sp->cmpiserv_ref_pip = pip;
            sp->cmpiserv_ref_pct = 100.0;
        }
    }
    /* 4. Cluster balance. */
    if (std::fabs(c->pcl_tot_bal) < kTiny) c->pcl_tot_bal = 0.0;
    const double W = c->pcl_tot_bal;
    pip->pi_curbal = W;
    /* 5. */
    pip->pi_origbal = c->pcl_tot_origbal;
    pip->pi_curpmt = c->pcl_tot_curpmt;
    /* 7. Identity. */
    pip->pi_category = c->pcl_category;
    pip->pi_agency = c->pcl_agency;
    pip->pi_cftype = c->pcl_cftype;
    pip->pi_gtpm_type = c->pcl_gtpm_type;
    pip->pi_groupno = c->pcl_groupno;
    pip->pi_balloon_io = c->pcl_io_balloon;
    if (c->pcl_amort_type == 2 || !c->pcl_mixed_amort || c->pcl_npools == 1) pip->pi_amort_type = c->pcl_amort_type;
    /* 9. Names: a long name the pool held goes first. */
    cmo_free_embed_longname(cmop, pip->pi_type);
    cmo_free_embed_longname(cmop, pip->pi_pnum);
    cm_trname_cpy(cmop, pip->pi_type, c->pcl_pooltype, 1);
    if (c->pcl_npools <= 1 || cmop->cmo_closing_sched_case == 2)
        cm_trname_cpy(cmop, pip->pi_pnum, c->pcl_pnum, 1);
    else
        snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "%s", "000000");
    /* 10. */
    pip->pi_daycount_method = c->pcl_daycount_method;
    pip->pi_serv_daycount_method = c->pcl_serv_daycount_method;
    pip->pi_businessday_method = c->pcl_businessday_method;
    pip->pi_serv_businessday_method = c->pcl_serv_businessday_method;
    /* 11. A pool of a real group with XRS bands carries band fractions. */
    const GROUP *xg = xrs_group(cmop, pip->pi_groupno);
    if (xg && !pip->pi_xrs_frac) pip->pi_xrs_frac = (double *)cm_cluster_zalloc(cmop, 11 * (int64_t)sizeof(double));
    if (W != 0.0) {
        /* 13. Terms. */
        pip->pi_remterm = int_dbldiv(c->pcl_tot_remterm, W);
        pip->pi_bv_remterm = int_dbldiv(c->pcl_tot_bv_remterm, W);
        pip->pi_wala_issue = int_dbldiv(c->pcl_tot_age_since_issue, W);
        pip->pi_wala = int_dbldiv(c->pcl_tot_wala, W);
        pip->pi_wala_raw = int_dbldiv(c->pcl_tot_wala_raw, W);
        pip->pi_gtpm_init_coup = c->pcl_tot_gtpm_init_coup / W;
        pip->pi_reinv_days = (unsigned char)int_dbldiv(c->pcl_tot_reinv_days, W);
        pip->pi_origterm = int_dbldiv(c->pcl_tot_origterm, W);
        pip->pi_balloon = int_dbldiv(c->pcl_tot_balloon, W);
        /* 14. Balloon limit. */
        if (pip->pi_balloon > pip->pi_wala_raw + pip->pi_remterm &&
            c->pcl_tot_wala_raw + c->pcl_tot_remterm + 1.0 >= c->pcl_tot_balloon)
            pip->pi_balloon = pip->pi_wala_raw + pip->pi_remterm;
        /* 15. Interest-only months. */
        pip->pi_noamort_mos =
            c->pcl_noamort_code >= 0 ? int_dbldiv(c->pcl_tot_noamort_mos, W) : c->pcl_noamort_code;
        /* 16. LTV measures. */
        if (c->pcl_bal_ltv != 0.0) pip->pi_ltv = (float)(c->pcl_tot_ltv / c->pcl_bal_ltv);
        if (c->pcl_bal_ltv2 != 0.0) pip->pi_ltv2 = (float)(c->pcl_tot_ltv2 / c->pcl_bal_ltv2);
        /* 17-19. Loan attributes: draws (sums, not averages), pay day and
        ** coupon kind. */
        if (c->pcl_tot_draw_term > 0.0) {
            LOANATTR *la = cm_pars_make_loanattrp(cmop, pip);
            la->loanattr_draw_term = int_dbldiv(c->pcl_tot_draw_term, W);
            la->loanattr_max_draw = c->pcl_tot_max_draw;
        }
        if (c->pcl_tot_payday > 0.0) {
            const int32_t n = int_dbldiv(c->pcl_tot_payday, W);
            if (n > 1) cm_pars_make_loanattrp(cmop, pip)->loanattr_pay_day = n;
        }
        if (c->pcl_loanattr_kind != 0) {
            LOANATTR *la = cm_pars_make_loanattrp(cmop, pip);
            la->loanattr_coupon_kind = c->pcl_loanattr_kind;
            if (W > 0.0) la->loanattr_coupon_value = c->pcl_tot_loanattr_value / W;
        }
        /* 21. XRS fractions of the principal share. */
        if (xg)
            for (int i = 0; i < 10; i++)
                pip->pi_xrs_frac[i] = c->pcl_tot_pct_prin > 0.0 ? c->pcl_tot_xrs_prin[i] / c->pcl_tot_pct_prin : 0.0;
        /* 22. Balloon flags. */
        if (!c->pcl_has_balloon) pip->pi_balloon = 0;
        pip->pi_balloon_sched = c->pcl_balloon_sched;
        /* 23. Percentages. */
        pip->pi_pct_princ = c->pcl_tot_pct_prin / W;
        if (std::fabs(pip->pi_pct_princ - 100.0) < 1e-12) pip->pi_pct_princ = 100.0;
        pip->pi_pct_int = c->pcl_tot_pct_int / W;
        const double g = c->pcl_tot_grossrate / W;
        if (g > 1e-10 && c->pcl_tot_pct_int >= kTiny)
            pip->pi_pct_int = (c->pcl_tot_grossrate_pct_int / c->pcl_tot_pct_int / g) * (c->pcl_tot_pct_int / W);
        /* 24. Fees. */
        if (pip->pi_pct_int > 1e-15) {
            pip->pi_servfee = c->pcl_tot_servfee_pct_int / W / pip->pi_pct_int;
            pip->pi_bv_servfee = c->pcl_tot_bv_servfee_pct_int / W / pip->pi_pct_int;
        } else {
            pip->pi_servfee = c->pcl_tot_servfee / W;
            pip->pi_bv_servfee = c->pcl_tot_bv_servfee / W;
        }
        /* 25. Coupon. */
        pip->pi_coupon = g - pip->pi_servfee;
        if (std::fabs(pip->pi_coupon) < 1e-12) pip->pi_coupon = 0.0;
        /* 26. Factors. */
        const double O = c->pcl_tot_origbal;
        pip->pi_factors[0] = O != 0.0 ? W / O : W;
        pip->pi_factors[1] = O != 0.0 ? c->pcl_tot_factor1 / O : 0.0;
        pip->pi_factors[2] = c->pcl_tot_factor2 / W;
        /* 27. Prepayment history. */
        cm_cluster_waccum_prephist(pip->pi_prephist_psa, c->pcl_psa_hist_tot, W);
        cm_cluster_waccum_prephist(pip->pi_prephist_cpr, c->pcl_cpr_hist_tot, W);
    } else if (c->pcl_has_prin) {
        /* 12. Empty cluster. */
        pip->pi_pct_princ = pip->pi_pct_int = 100.0;
    }
    /* 28. Yield maintenance; 29. servicing record and ARM stages, from the
    ** rounded balances. */
    if (W != 0.0) cm_cluster_waccum_ym(cmop, c, pip, W);
    cm_cluster_waccum_piserv(cmop, c, pip);
    if (W != 0.0)
        cm_cluster_waccum_arm(cmop, c, pip, zero_if_tiny(c->pcl_bal_arm), zero_if_tiny(c->pcl_bal_arm_sched),
                              zero_if_tiny(c->pcl_bal_arm_noindex));
    if (W != 0.0) {
        /* 29. The bond description moves into the pool. */
        if (c->pcl_bondp) {
            cm_cluster_release(cmop, pip->pi_bondp, sizeof(BOND));
            pip->pi_bondp = c->pcl_bondp;
            c->pcl_bondp = nullptr;
        }
        if (c->pcl_has_loanstat != 0.0) waccum_loanstat(cmop, c, pip);
        /* A prefunding pool gets its prefunding months back, its age from
        ** its raw age. */
        if (pip->pi_gtpm_type == 4) {
            cm_adjust_pi_for_prefund(cmop, pip, 0);
            pip->pi_wala = pip->pi_wala_raw;
            pip->pi_wala = cm_clamp_loan_age(cmop, pip);
        }
    }
    /* 30. Limits while weighted-average pools are built. */
    if (cmop->cmo_making_wavg_pips) {
        if (cmop->cmo_max_remterm > 0) {
            if (pip->pi_remterm > cmop->cmo_max_remterm) pip->pi_remterm = cmop->cmo_max_remterm;
            if (pip->pi_bv_remterm > cmop->cmo_max_remterm) pip->pi_bv_remterm = cmop->cmo_max_remterm;
        }
        if (cmop->cmo_max_origterm > 0 && pip->pi_origterm > cmop->cmo_max_origterm)
            pip->pi_origterm = cmop->cmo_max_origterm;
    }
    /* 31. Subset groups. */
    waccum_subgroups(cmop, c, pip);
}

} // namespace

void *cm_cluster_zalloc(CMO *cmop, int64_t size)
{
    return norvasys_sizemalloc_exact(size, cmop ? &cmop->cmo_sys : nullptr, nullptr);
}

void cm_cluster_release(CMO *cmop, void *p, int64_t size)
{
    if (p) norvasys_free(p, size, cmop ? &cmop->cmo_sys : nullptr, nullptr);
}

PCL *cm_alloc_cluster(CMO *cmop)
{
    PCL *pclp = (PCL *)cm_cluster_zalloc(cmop, sizeof(PCL));
    return pclp;
}

void cm_cluster_user_call(CMO *cmop, POOL_INFO *pip, PCL *pclp, double weight)
{
    const CLUSTER *cl = cmop ? cmop->cmo_clusterp : nullptr;
    if (!cl || !cl->cluster_user_fcn) return;
    using UserFcn = int (*)(void *, POOL_INFO *, int, void **, double);
    using FreeFcn = void (*)(void *);
    pclp->pcl_user_free_fcn = reinterpret_cast<FreeFcn>(reinterpret_cast<void (*)()>(cl->cluster_user_free_fcn));
    auto fn = reinterpret_cast<UserFcn>(reinterpret_cast<void (*)()>(cl->cluster_user_fcn));
    CmoCallbackFrame frame(cmop);
    fn(cmop->cmo_assoc_qelmp, pip, 0, &pclp->pcl_userp, weight);
    frame.done();
}

void cm_cluster_release_userp(CMO *cmop, void *userp, void (*free_fcn)(void *))
{
    if (!userp) return;
    /* The host's destructor frees what its data holds; the block goes back
    ** to the system allocator. An error the host asks for here is dropped:
    ** releasing raises only for its own hooks. */
    if (free_fcn) {
        if (cmop) {
            CmoCallbackFrame frame(cmop);
            free_fcn(userp);
        } else {
            free_fcn(userp);
        }
        if (cmop) cm_cmoerrp(cmop)->cmoerr_errflag = 0;
    }
    cm_cluster_release(cmop, userp, 0);
}

void cm_free_cluster(CMO *cmop, PCL **pclpp)
{
    if (!pclpp || !*pclpp) return;
    cm_cluster_release_userp(cmop, (*pclpp)->pcl_userp, (*pclpp)->pcl_user_free_fcn);
    (*pclpp)->pcl_userp = nullptr;
    cm_cluster_free_arm_sums(cmop, *pclpp);
    cm_cluster_free_serv_sums(cmop, *pclpp);
    cm_cluster_free_ym_sums(cmop, *pclpp);
    cm_cluster_release(cmop, (*pclpp)->pcl_subgroups, 0);
    cm_cluster_release(cmop, (*pclpp)->pcl_subgroup_flags, 0);
    cm_cluster_release(cmop, (*pclpp)->pcl_bondp, sizeof(BOND));
    cm_release(cmop, pclpp, sizeof(PCL));
}

/* ---- The cluster link record of a pool ---- */

PI_CLUSTER *cm_pi_own_clusterp(CMO *cmop, POOL_INFO *pip)
{
    if (!pip->pi_clusterp) pip->pi_clusterp = (PI_CLUSTER *)cm_cluster_zalloc(cmop, sizeof(PI_CLUSTER));
    return pip->pi_clusterp;
}

void cm_free_picluster_mpip(CMO *cmop, PI_CLUSTER *piclp)
{
    if (!piclp) return;
    while (POOL_INFO *pip = piclp->picl_mpip) {
        piclp->picl_mpip = pip->pi_nextp;
        cm_free_pip(cmop, &pip);
    }
}

void cm_free_pi_clusterp(CMO *cmop, POOL_INFO *pip)
{
    PI_CLUSTER *piclp = pip ? pip->pi_clusterp : nullptr;
    if (!piclp) return;
    pip->pi_clusterp = nullptr;
    cm_free_picluster_mpip(cmop, piclp);
    cm_free_cluster(cmop, &piclp->picl_pclp);
    cm_cluster_release(cmop, piclp->picl_vsched, ((int64_t)piclp->picl_nsched + 1) * (int64_t)sizeof(double));
    piclp->picl_vsched = nullptr;
    piclp->picl_nsched = 0;
    cm_cluster_release_userp(cmop, piclp->picl_userp, piclp->picl_user_free_fcn);
    piclp->picl_userp = nullptr;
    cm_cluster_release(cmop, piclp, sizeof(PI_CLUSTER));
}

int32_t cm_clamp_loan_age(CMO *cmop, const POOL_INFO *pip)
{
    int32_t cap = 30;
    if (cmop && cmop->cmo_altercollatp && cmop->cmo_altercollatp->altc_wala_avg_clamp != 0)
        cap = cmop->cmo_altercollatp->altc_wala_avg_clamp;
    return pip->pi_wala < cap ? pip->pi_wala : cap;
}

double cm_cluster_pool_weight(const POOL_INFO *pip) { return zero_if_tiny(cm_pip_balance(pip)); }

BOND *cm_cpymalloc_pibond(CMO *cmop, const BOND *bondp)
{
    if (!bondp) return nullptr;
    auto *copy = static_cast<BOND *>(cm_cluster_zalloc(cmop, sizeof(BOND)));
    memcpy(copy, bondp, sizeof *copy);
    return copy;
}

double cm_calc_contrib_frac(CMO *cmop, const POOL_INFO *pip, int to_type)
{
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const int from = std::max(pool_contrib_type(pip), 0);
    const int to = to_type < 0 ? 0 : to_type;
    const double own =
        cmop && cmop->cmo_has_contrib_types && sp && sp->cmpiserv_contrib_cfp ? sp->cmpiserv_contrib_frac : 1.0;
    if (from == to) return own;
    if (from == 1) return 0.0;
    if (to == 1) return own;
    if (pip->pi_category == 13) return 1.0;
    if (to == 100) {
        /* The WAC-IO strip: the pool's rate above the rate of its group's
        ** last XRS band, per unit of that rate. */
        const GROUP *g = cm_groupp_or_die(cmop, pip->pi_groupno);
        const double strip =
            g->group_n_xrs > 0 && g->group_v_xrsp ? g->group_v_xrsp[g->group_n_xrs - 1]->xrs_rate : 0.0;
        const double rate = cm_eval_pool_rate(cmop, const_cast<POOL_INFO *>(pip), nullptr, nullptr, 0, 0);
        return rate > strip && strip >= 1e-12 ? (rate - strip) / strip : 0.0;
    }
    if (to > 9) {
        const GROUP *g = cm_groupp_or_die(cmop, pip->pi_groupno);
        if (to - 10 >= g->group_n_xrs)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_calc_contrib_frac: XRS band beyond the group's bands", "", "");
        return pip->pi_xrs_frac ? pip->pi_xrs_frac[to - 10] : 0.0;
    }
    if (to == 9) return 1.0;
    if (!((from == 0 && to == 2) || (from == 2 && to == 0)))
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_calc_contrib_frac: unexpected contribution pair", "", "");
    return -own;
}

int32_t int_dbldiv(double a, double b)
{
    if (b == 0.0) return 0;
    const double x = a / b + 0.499999;
    if (std::isnan(x) || x >= 2147483647.0 || x <= -2147483648.0) return 0;
    return (int32_t)(x > 0 ? std::floor(x) : std::ceil(x));
}

/* The sum of each month is made whatever the marks and then chosen, so
** that the six months have no branch: the same sums, several months an
** instruction. Compiled on the premise that no floating-point operation
** traps (the engine enables no trap), without contraction. */
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-trapping-math", "fp-contract=off")))
#endif
void cm_cluster_accum_prephist(const float *hist, float *sums, double weight)
{
    if (weight == 0.0) return;
    const float wf = (float)weight;
    /* A pool without a history (six +0 entries) at a finite weight of its
    ** sign adds +0 to every sum: a sum stays as it is, a -0 becomes +0. */
    uint32_t bits[6];
    memcpy(bits, hist, sizeof bits);
    if ((bits[0] | bits[1] | bits[2] | bits[3] | bits[4] | bits[5]) == 0 && wf >= 0.0f && wf <= FLT_MAX) {
        /* s + 0 is that: s itself, +0 for -0 (and -99999 stays). */
        for (int i = 0; i < 6; i++) sums[i] += 0.0f;
        return;
    }
    for (int i = 0; i < 6; i++) {
        const float h = hist[i], s = sums[i];
        const float added = s + h * wf;
        sums[i] = h == 99999.0f ? -99999.0f : s != -99999.0f ? added : s;
    }
}

void cm_cluster_waccum_prephist(float *hist, const float *sums, double total)
{
    if (total < 0.01) return;
    const float tf = (float)total;
    for (int i = 0; i < 6; i++) hist[i] = sums[i] == -99999.0f ? 99999.0f : sums[i] / tf;
}

void cm_copy_prephist(const float *from, float *to) { memcpy(to, from, 6 * sizeof(float)); }

void cm_cluster_accum(CMO *cmop, POOL_INFO *pip, PCL *pclp)
{
    with_deal(cmop, "Error inside CM_CLUSTER_ACCUM", [&](CMO *d) {
        if (!pclp->pcl_pnote_list) {
            accum_one(d, pip, pclp);
            return;
        }
        /* A record of a group with a PNOTE tag list adds, for each listed
        ** note of the loan, the pool that carries the note; the walk ends
        ** at the loan's own pool. */
        bool found = false;
        int pos = 0;
        while (pos < (int)pclp->pcl_pnote_list->strv_n) {
            PI_PNOTE_ASSOC *a = cm_find_pnote_pip(d, pip, pclp->pcl_pnote_list, &pos);
            if (!a || !a->ppa_pip) break;
            found = true;
            accum_one(d, a->ppa_pip, pclp);
            if (a->ppa_pip == pip) break;
        }
        if (found) return;
        /* A note's own pool adds nothing by itself to such a record. */
        for (const CMO_PNOTE *n = pip->pi_loanattrp ? pip->pi_loanattrp->loanattr_pnotes : nullptr; n; n = n->pnote_nextp)
            if (n->pnote_is_backref && n->pnote_pip == pip) return;
        accum_one(d, pip, pclp);
    });
}

int32_t cm_cluster_waccum(CMO *cmop, PCL *pclp, POOL_INFO *pip)
{
    if (cmop && cmop->cmo_assoc_qelmp) pip->pi_qelmp = cmop->cmo_assoc_qelmp;
    with_deal(cmop, "Error inside CM_CLUSTER_WACCUM", [&](CMO *d) { waccum_into(d, pclp, pip); });
    return pclp->pcl_npools;
}

CM_POOL_RELEASE_HOOK(CM_POOLREL_CLUSTER, cm_free_pi_clusterp); /* released with the pool (cm_free_pip_parts) */

namespace {

/* The accumulation sums of the pool's clustering record, the record kept. */
void free_cluster_sums(CMO *cmop, POOL_INFO *pip)
{
    if (pip->pi_clusterp) cm_free_cluster(cmop, &pip->pi_clusterp->picl_pclp);
}

} // namespace

CM_POOL_RELEASE_HOOK(CM_POOLREL_CLUSTER_SUMS, free_cluster_sums); /* by the collateral set-up (cmocollat_terms.cpp) */

/* ---- A loan read as phases (cmocollat_proj_hooks.h) ---- */

namespace {

/* The loan becomes the weighted average of its phases that carry balance
** and are not read as interest; a phase left out (a message collected)
** leaves the loan as read. */
void average_phases(CMO *c, POOL_INFO *pip, PI_PHASE *first)
{
    PCL *pclp = cm_alloc_cluster(c);
    pclp->pcl_groupno = pip->pi_groupno;
    cm_run_trapped(
        c,
        [&] {
            for (PI_PHASE *ph = first; ph; ph = ph->phase_nextp) {
                const bool as_interest = c->cmo_phases && ph->phase_no >= 0 && ph->phase_no < c->cmo_nphases &&
                                         c->cmo_phases[ph->phase_no]->phase_bal_as_interest;
                if (as_interest || !(ph->phase_pool.pi_factors[0] > 0.0)) continue;
                const int32_t before = pclp->pcl_npools;
                cm_cluster_accum(c, &ph->phase_pool, pclp);
                if (pclp->pcl_npools == before) {
                    pclp->pcl_npools = 0;
                    break;
                }
            }
            if (pclp->pcl_npools > 0) cm_cluster_waccum(c, pclp, pip);
        },
        [&] { cm_free_cluster(c, &pclp); });
    cm_free_cluster(c, &pclp);
}

[[maybe_unused]] const bool g_average_phases_registered = (cm_collat_set_average_phases_hook(average_phases), true);

} // namespace
