/*
** The copy rules of the host's collateral cash-flow override vectors: a
** vector element holding the marker CMOI_OVERRIDE_UNSET (-1e20) is not
** set. An adding copy overwrites such an element instead of adding to it;
** a read-back leaves a marked element of the host's vector as it is when
** the deal has no such vector. The period values of the made-up pool of
** an override call come from the host's vectors as
** cmoi_override_period_values describes.
**
** An override call turns the host's vectors of one group into a made-up
** pool (the host's pool, or a copy of the group's model pool that lives
** only for the call) on a calculator block of the call, and moves its flows
** into the collecting groups as a projected pool's are moved. The pool's
** net coupon is the host's, else the gross less its servicing rate; its
** performing balance is the host's second balance less the options'
** balance adjustment, and comes back as the second balance; an adding call's
** options record also goes into the subset groups the pool belongs to at
** the starting point. In a group with XRS strips the pool is split between
** the strips by its rate, and the options' weights set the strips'
** weighted sums. Under closing-schedule case 1 or 2 element 0 of the cash
** flow is the group's starting cash. The run then takes the groups' flows
** as they stand (cmo_override_coll_remterm, the number of collateral
** periods in use, above 0).
*/
#include "engine/api/cmoi_colledit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/calcbridge/cmopi_to_mbs_arm.h"
#include "engine/calcbridge/cmopi_to_mbs_ppc.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/groups/cmoplgrp_defvar.h"
#include "engine/lang/cmopars.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/period/cmopay_credit.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/records/groups/cmoxrs_check.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules_bondam.h"
#include "sys/commutil_mem.h"

namespace {

int last_element(const CMO *cmop, int rem_term)
{
    const int cap = cmop->cmo_max_cf_vectsize + 1;
    return rem_term < cap ? rem_term : cap;
}

} // namespace

void cmoi_override_one_vector(CMO *cmop, double **destpp, const double *src, int rem_term, int add, double scale)
{
    if (!src) return;
    if (!*destpp)
        *destpp = (double *)norvasys_sizemalloc_exact((int64_t)sizeof(double) * (cmop->cmo_max_cf_vectsize + 21),
                                                      &cmop->cmo_sys, nullptr);
    double *d = *destpp;
    const int last = last_element(cmop, rem_term);
    for (int i = 0; i <= last; i++) {
        if (add && d[i] != CMOI_OVERRIDE_UNSET) d[i] += scale * src[i];
        else d[i] = scale * src[i];
    }
}

void cmoi_get_override_one_vector(CMO *cmop, double *host, const double *deal_vect, int rem_term)
{
    if (!host) return;
    const int last = last_element(cmop, rem_term);
    for (int i = 0; i <= last; i++) {
        if (deal_vect) host[i] = deal_vect[i];
        else if (host[i] != CMOI_OVERRIDE_UNSET) host[i] = 0.0;
    }
}

void cmoi_override_period_values(CMO *cmop, int rem_term, const CMOI_OVRD_INPUT *inp, double *vprinc, double *vint,
                                 double *vcf, double *vbalance, double *vcoupon, double *start_cfp)
{
    auto at = [](const double *v, int i) { return v ? v[i] : 0.0; };
    double running = 1e9;
    for (int i = 0; i <= rem_term; i++) {
        double p = inp->vprinc ? inp->vprinc[i]
                               : at(inp->vschedp, i) + at(inp->vprepayp, i) + at(inp->vrecoveries, i);
        p -= at(inp->vprinc_adj, i);
        const double in = at(inp->vint, i);
        vprinc[i] = p;
        vint[i] = in;
        vcf[i] = inp->vcf ? inp->vcf[i] : p + in;
        if (inp->vbalance) {
            vbalance[i] = inp->vbalance[i];
        } else {
            running -= p + at(inp->vdefaults, i) - at(inp->vrecoveries, i);
            vbalance[i] = running;
        }
    }
    /* A running balance counts down to what remains after the last period. */
    if (!inp->vbalance)
        for (int i = 0; i <= rem_term; i++) vbalance[i] -= running;
    vcoupon[0] = 0.0;
    for (int i = 1; i <= rem_term; i++) {
        if (inp->vgross_coupon) {
            vcoupon[i] = inp->vgross_coupon[i];
            continue;
        }
        const double second = at(inp->vsecond_balance, i - 1);
        const double base = second > 0 ? second : vbalance[i - 1] > 0 ? vbalance[i - 1] : 0.0;
        vcoupon[i] = base > 0 ? vint[i] * 1200.0 / base : 0.0;
    }
    /* A closing schedule's element 0 of the cash flow is cash collected
    ** before the first period, not a flow of the starting point. */
    if (start_cfp) {
        *start_cfp = vcf[0];
        vcf[0] = 0.0;
    }
    auto off_zero = [](double v) { return v < -5e-5 || v > 5e-5; };
    if (off_zero(vprinc[0]) || off_zero(vint[0]) || off_zero(vcf[0]))
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CMO_UPDATE_COLL_CF: vprinc[0]&vint[0]&vcf[0] must be 0.0", "", "");
}

namespace {

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

/* Collateral value types (COLL_P_MISC) of the strips' weighted sums. */
enum { COLL_P_COLL_BAL = 6, COLL_P_EXCESS_SUB_AMT = 8 };

const char *deal_name(const CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

/* The group vector of the options record's slot k. */
double **group_vect(GROUP *gp, int k)
{
    MB *m = &gp->group_mb;
    switch (k) {
    case QELM_CCFO_GV_LOSS_PRINC: return &m->mb_vlossprincipal;
    case QELM_CCFO_GV_LOSS_INT: return &m->mb_vlossinterest;
    case QELM_CCFO_GV_SERVFEE: return &m->mb_vservfeeamt;
    case QELM_CCFO_GV_PREPAY_PENALTY: return &m->mb_vprepaypenalty;
    case QELM_CCFO_GV_PENALTY_POINTS: return &m->mb_vprepaypenalty_points;
    case QELM_CCFO_GV_DEFER_INT: return &m->mb_vdeferint;
    case QELM_CCFO_GV_ACCRUAL: return &m->mb_vaccrual;
    case QELM_CCFO_GV_NOTIONAL: return &m->mb_vnotional;
    case QELM_CCFO_GV_PERF_BALANCE: return &m->mb_vperf_balance;
    case QELM_CCFO_GV_DRAWS: return &m->mb_vdraws;
    case QELM_CCFO_GV_NETINT: return &gp->group_vnetint;
    default: return &gp->group_vservcash;
    }
}

bool is_balance_slot(int k) { return k == QELM_CCFO_GV_NOTIONAL || k == QELM_CCFO_GV_PERF_BALANCE; }

/* The calculator block of one override call: its vectors are the call's. */
struct CallBlock {
    MB mb;
    std::vector<double> prin, intr, cf, bal, sched, defaults, recov, loss, coupon, raw_coupon, serv, perf;
    explicit CallBlock(int n)
        : prin(n), intr(n), cf(n), bal(n), sched(n), defaults(n), recov(n), loss(n), coupon(n), raw_coupon(n), serv(n),
          perf(n)
    {
        memset(&mb, 0, sizeof mb);
        mb.mb_vprincipal = prin.data();
        mb.mb_vinterest = intr.data();
        mb.mb_vcashflow = cf.data();
        mb.mb_vbalance = bal.data();
        mb.mb_vschedprincipal = sched.data();
        mb.mb_vdefaultamt = defaults.data();
        mb.mb_vrecovprincipal = recov.data();
        mb.mb_vlossprincipal = loss.data();
        mb.mb_vcoupon = coupon.data();
        mb.mb_vraw_coupon = raw_coupon.data();
        mb.mb_vserv_fee = serv.data();
        mb.mb_vperf_balance = perf.data();
        mb.mb_rate_vects = 1;
    }
};

void reset_overrides(CMO *cmop)
{
    cmop->cmo_ovrd_coll_accum = 1;
    cmo_setup_collat_cf(cmop, 0);
    cm_payinit(cmop, 0);
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = cmop->cmo_vgroupp[g]) {
            cm_cleanup_grp(cmop, gp, cmop->cmo_max_cf_vectsize + 1);
            /* The adding calls bring the closing schedule's starting cash. */
            if (cmop->cmo_closing_sched_case_12) gp->group_start_cash = 0.0;
        }
    if (cmop->cmo_has_collat_definevars) cm_init_definevar(cmop);
    /* The RPL, LPL and FCP treatments are applied again at their opening
    ** stage; the period stages run with the payments. */
    cm_handle_bondam_rules(cmop, 1);
}

/* The strips' weights of period rem_term back into the options' weight
** vectors the host gave: each strip's fraction of the group's value of the
** type, the inverse of the weighted sums an override call sets. */
void strip_weights_back(CMO *cmop, GROUP *gp, QELM_COLL_CF_OVERRIDE *ovrp, int rem_term)
{
    if (gp->group_n_xrs <= 0 || !gp->group_v_xrsp) return;
    CmoKeep<decltype(cmop->cmo_collatper)> period(cmop->cmo_collatper);
    cmop->cmo_collatper = rem_term;
    for (int type = 0; type < QELM_CCFO_N_XRS_TYPES; type++) {
        double *w = ovrp->qccfo_vxrs_wts[type];
        if (type == COLL_P_EXCESS_SUB_AMT || !w) continue;
        for (int i = 0; i < gp->group_n_xrs; i++) w[i] = cm_collat_xrs_frac(cmop, type, gp, i);
    }
}

void read_back(CMO *cmop, GROUP *gp, int rem_term, double *vprinc, double *vint, double *vcf, double *vbalance,
               double *vbalance2, double *vschedp, double *vprepayp, double *vdefaults, double *vrecoveries,
               QELM_COLL_CF_OVERRIDE *ovrp)
{
    cmop->cmo_ovrd_coll_accum = 0;
    const MB *m = &gp->group_mb;
    auto at = [](const double *v, int i) { return v ? v[i] : 0.0; };
    /* The group's principal is split as its scheduled and prepaid amounts
    ** read: the balloon part of the scheduled principal counts as prepaid,
    ** and so do the period's draws (its negative amortisation where draws
    ** count as such). */
    const double *extra_prepaid = cmop->cmo_draws_as_negam ? gp->group_vnegam : gp->group_vdraws;
    for (int i = 0; i <= rem_term; i++) {
        const double p = at(m->mb_vprincipal, i), r = at(m->mb_vrecovprincipal, i);
        const double s = at(m->mb_vschedprincipal, i) - at(m->mb_vballoonext, i);
        if (vprinc) vprinc[i] = p;
        if (vint) vint[i] = at(m->mb_vinterest, i);
        if (vcf) vcf[i] = at(m->mb_vcashflow, i);
        if (vbalance) vbalance[i] = at(m->mb_vbalance, i);
        if (vbalance2) vbalance2[i] = m->mb_vperf_balance ? m->mb_vperf_balance[i] : at(m->mb_vbalance, i);
        if (vprepayp) vprepayp[i] = p - s - r + at(extra_prepaid, i);
        if (vschedp) vschedp[i] = s;
        if (vdefaults) vdefaults[i] = at(m->mb_vdefaultamt, i);
        if (vrecoveries) vrecoveries[i] = r;
    }
    if (vcf && cmop->cmo_closing_sched_case_12) vcf[0] = gp->group_start_cash;
    if (!ovrp) return;
    /* Coupons from the amounts over the balance before. */
    for (int i = 0; i <= rem_term; i++) {
        const double b = i > 0 ? at(m->mb_vbalance, i - 1) : 0.0;
        if (ovrp->qccfo_vgross_coupon) ovrp->qccfo_vgross_coupon[i] = b > 0 ? at(m->mb_vinterest, i) * 1200.0 / b : 0.0;
        if (ovrp->qccfo_vnet_coupon) ovrp->qccfo_vnet_coupon[i] = b > 0 ? at(gp->group_vnetint, i) * 1200.0 / b : 0.0;
    }
    for (int k = 0; k < QELM_CCFO_N_GROUP_VECTS; k++)
        cmoi_get_override_one_vector(cmop, ovrp->qccfo_vgroup[k], *group_vect(gp, k), rem_term);
    strip_weights_back(cmop, gp, ovrp, rem_term);
    if (cmop->cmo_ovrd_coll_hdr_kept) {
        memcpy(ovrp->qccfo_flags, cmop->cmo_ovrd_coll_hdr_flags, sizeof ovrp->qccfo_flags);
        ovrp->qccfo_comp_cap = cmop->cmo_ovrd_coll_hdr_vals[0];
        ovrp->qccfo_xrs_frac_input = cmop->cmo_ovrd_coll_hdr_vals[1];
    }
}

bool own_membership(const PI_SUBSET_GROUPS *r) { return r && !cm_subset_groups_shared(r); }

/* A membership record made for the call goes with it. */
struct CallMembership {
    CMO *cmop;
    POOL_INFO *pip;
    bool made = false;
    ~CallMembership()
    {
        if (made) cm_free_pi_subset_groups(cmop, pip);
    }
};

/* The made-up pool's share of the strip of an XRS pseudo group: its
** fraction of the strip's band (0 without fractions). */
double strip_share(const POOL_INFO *pip, const GROUP *sg)
{
    const XRS *own = sg->group_n_xrs > 0 && sg->group_v_xrsp ? sg->group_v_xrsp[0] : nullptr;
    const int band = own ? own->xrs_xrsno : 0;
    return pip->pi_xrs_frac && band >= 1 && band <= CM_MAX_XRS_FRACS ? pip->pi_xrs_frac[band - 1] : 0.0;
}

/* The share of the interest-only strip: what the bands leave. */
double io_strip_share(CMO *cmop, const POOL_INFO *pip)
{
    GROUP *own = cm_groupp(cmop, pip->pi_groupno);
    double sum = 0.0;
    const int n = own ? std::min(own->group_n_xrs, (int32_t)CM_MAX_XRS_FRACS - 1) : 0;
    for (int i = 0; pip->pi_xrs_frac && i < n; i++) sum += pip->pi_xrs_frac[i];
    return 1.0 - sum;
}

/* The made-up pool's XRS fractions in its group (pi_xrs_frac, made when
** the pool has none). A pool of a group with strips that is not a pseudo
** group is split between the strips by its rate: the options' fraction
** input when above 0, else the default rate of the pool; the shares are
** normalised by their sum and weighted by each strip's weight, the
** options' COLL_BAL weight (1 when not given). A pool of an XRS pseudo
** group is wholly in that group's strip. */
void pool_xrs_fracs(CMO *cmop, POOL_INFO *pip, const QELM_COLL_CF_OVERRIDE *ovrp)
{
    GROUP *gp = cm_groupp(cmop, pip->pi_groupno);
    if (!gp) cm_group_errdieno(cmop, pip->pi_groupno);
    if (gp->group_n_xrs <= 0 || !gp->group_v_xrsp) return;
    if (gp->group_is_pseudo == GROUP_PSEUDO_XRS) {
        const int band = gp->group_v_xrsp[0] ? gp->group_v_xrsp[0]->xrs_xrsno : 0;
        if (band < 1 || band > CM_MAX_XRS_FRACS) return;
        if (!pip->pi_xrs_frac)
            pip->pi_xrs_frac =
                (double *)norvasys_sizemalloc_exact(CM_MAX_XRS_FRACS * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
        for (int i = 0; i < CM_MAX_XRS_FRACS; i++) pip->pi_xrs_frac[i] = 0.0;
        pip->pi_xrs_frac[band - 1] = 1.0;
        return;
    }
    if (gp->group_is_pseudo) return;
    if (ovrp && ovrp->qccfo_xrs_frac_input > 0)
        cmo_calc_pip_xrs_fracs(cmop, pip, &pip->pi_xrs_frac, nullptr, nullptr, ovrp->qccfo_xrs_frac_input);
    else
        cmo_calc_default_pip_xrs_fracs(cmop, pip, nullptr, nullptr, nullptr, pip->pi_coupon);
    double *F = pip->pi_xrs_frac;
    if (!F) return;
    const int n = std::min(gp->group_n_xrs, (int32_t)CM_MAX_XRS_FRACS - 1);
    double sum = 0.0;
    for (int i = 0; i < n; i++) sum += F[i];
    const double *w = ovrp ? ovrp->qccfo_vxrs_wts[COLL_P_COLL_BAL] : nullptr;
    for (int i = 0; i < n && sum != 0.0; i++) F[i] = F[i] / sum * (w ? w[i] : 1.0);
}

/* Each strip's weighted sum of each collateral value type (not
** EXCESS_SUB_AMT) at period rem_term: the group's value of the type times
** the options' weight of the strip. Types without weights are left alone.
** A strip without the sum's vector (a pseudo group's strip keeps none) is
** a broken deal record: check_strip_weight_sums refuses it before the call
** changes anything, rather than letting it be written through. */
void check_strip_weight_sums(CMO *cmop, const GROUP *gp, const QELM_COLL_CF_OVERRIDE *ovrp, int rem_term)
{
    if (!ovrp || gp->group_n_xrs <= 0) return;
    for (int type = 0; type < QELM_CCFO_N_XRS_TYPES; type++) {
        if (type == COLL_P_EXCESS_SUB_AMT || !ovrp->qccfo_vxrs_wts[type]) continue;
        for (int i = 0; i < gp->group_n_xrs; i++) {
            const XRS *xp = gp->group_v_xrsp ? gp->group_v_xrsp[i] : nullptr;
            if (!xp || !xp->xrs_vwtsum[type] || rem_term < 0 || rem_term >= xp->xrs_nvals)
                fatal(cmop, "Internal error: groupp->group_v_xrsp [ith_xrs]->xrs_vwtsum[ coll_p_type ]");
        }
    }
}

void strip_weight_sums(CMO *cmop, GROUP *gp, const QELM_COLL_CF_OVERRIDE *ovrp, int rem_term)
{
    if (!ovrp || gp->group_n_xrs <= 0) return;
    check_strip_weight_sums(cmop, gp, ovrp, rem_term);
    CmoKeep<decltype(cmop->cmo_collatper)> period(cmop->cmo_collatper);
    cmop->cmo_collatper = rem_term;
    for (int type = 0; type < QELM_CCFO_N_XRS_TYPES; type++) {
        const double *w = ovrp->qccfo_vxrs_wts[type];
        if (type == COLL_P_EXCESS_SUB_AMT || !w) continue;
        const double value = cm_coll_p_misc(cmop, type, gp->group_no, 0);
        for (int i = 0; i < gp->group_n_xrs; i++) gp->group_v_xrsp[i]->xrs_vwtsum[type][rem_term] = value * w[i];
    }
}

/* The options record added into each subset group the made-up pool belongs
** to at the starting point: a PNOTE group takes none of it, every other
** group all of it. */
void options_to_subsets(CMO *cmop, const QELM_COLL_CF_OVERRIDE *ovrp, POOL_INFO *pip, int rem_term)
{
    GROUP *own = cm_groupp(cmop, pip->pi_groupno);
    if (!own) cm_group_errdieno(cmop, pip->pi_groupno);
    CallMembership temp{cmop, pip};
    PI_SUBSET_GROUPS *r = pip->pi_subset_groups;
    if (!own_membership(r) || r->psg_n < 0) {
        temp.made = !own_membership(r);
        cmo_setup_pip_subset_groups(cmop, own, pip, temp.made ? 1 : 0, 1);
        r = pip->pi_subset_groups;
        if (!own_membership(r)) temp.made = false;
    }
    if (!own_membership(r) || r->psg_n < 1 || !r->psg_groupnos) return;
    for (int k = 1; k <= r->psg_n; k++) {
        GROUP *sg = cm_groupp(cmop, r->psg_groupnos[k]);
        if (!sg) cm_group_errdieno(cmop, r->psg_groupnos[k]);
        /* 0 and 2: excluded at the starting point. */
        const int state = cm_eval_subset_group_exclude(cmop, pip, sg, 0, -1);
        if (state == 0 || state == 2) continue;
        double frac = 1.0;
        switch (sg->group_is_pseudo) {
        case GROUP_PSEUDO_XRS: frac = strip_share(pip, sg); break;
        case GROUP_PSEUDO_XRS_IO: frac = io_strip_share(cmop, pip); break;
        case GROUP_PSEUDO_PNOTE: frac = 0.0; break;
        default: break;
        }
        cmoi_override_misc(cmop, ovrp, sg->group_no, rem_term, 1, frac, frac);
    }
}

/* The collateral #vars of an adding override: a block filled from the
** made-up pool, whose work record carries the call's balances as the
** pool's whole balance, takes the loan's steps of terms and of collection
** into the #vars for each period. */
void definevars_from_pool(CMO *cmop, POOL_INFO *pip, const CallBlock &blk, int rem_term)
{
    MB mb;
    memcpy(&mb, &blk.mb, sizeof mb);
    MB_WORK w;
    memset(&w, 0, sizeof w);
    struct Release {
        CMO *cmop;
        MB &mb;
        ~Release()
        {
            MBPPC *ppcp = (MBPPC *)mb.mb_ppcp;
            cm_mbppc_free(cmop, &ppcp);
        }
    } release{cmop, mb};
    mb.mb_ppcp = nullptr;
    cm_pi_to_mbs(cmop, pip, &mb);
    if (pip->pi_armp) cmo_pi_to_mbs_arm(cmop, pip, &mb, 1, 0);
    mb.mb_workp = &w;
    w.w_wala = (int16_t)pip->pi_wala;
    const double pct = pip->pi_pct_princ > 0 ? pip->pi_pct_princ : pip->pi_pct_int;
    const double share = pct * 0.01;
    auto whole = [&](double v) { return share != 0.0 ? v / share : v; };
    for (int i = 1; i <= rem_term; i++) {
        w.w_per = (int16_t)i;
        w.w_bal = whole(blk.bal[i]);
        w.w_grossrate = blk.raw_coupon[i];
        cm_mb_user_1per_fcn(cmop, pip, &mb, USER_1PER_FCN_CURPER_TERMS, nullptr);
        cm_mb_user_1per_fcn(cmop, pip, &mb, USER_1PER_FCN_CURPER_ARREARS, nullptr);
    }
}

/* The deal's model pool of group g, the template of the made-up pool: the
** group's weighted-average pool, else the group's first pool in the list,
** else the deal's weighted-average pool, else the deal's first pool; NULL
** for a deal without pools. */
const POOL_INFO *model_pool(const CMO *cmop, const GROUP *gp)
{
    if (gp->group_wavg_pip) return gp->group_wavg_pip;
    for (const POOL_INFO *p = cmop->cmo_mpip; p; p = p->pi_nextp)
        if (p->pi_groupno == gp->group_no) return p;
    return cmop->cmo_wavg_pip ? cmop->cmo_wavg_pip : cmop->cmo_mpip;
}

/* The made-up pool as a copy of the model pool's own terms (rates,
** servicing fee, day-count and business-day methods, category, agency,
** terms and ages). The records that hang off the model (loan attributes
** and loan data, servicing record, penalties, bond, links to lists,
** clusters, child deals and threads) stay the model's: the copy shares
** none of them, so that nothing the call does to its pool reaches the
** model and nothing of the model is freed with the copy. An ARM model gives
** the copy fresh ARM terms on the model's index and margin, without caps:
** its coupons are the block's per-period coupons, the host's. */
void copy_model_pool(CMO *cmop, POOL_INFO &own, const POOL_INFO *m)
{
    memcpy(&own, m, sizeof own);
    own.pi_nextp = nullptr;
    own.pi_pooldatap = nullptr;
    own.pi_xrs_frac = nullptr;
    own.pi_loanattrp = nullptr;
    own.pi_loanstatp = nullptr;
    own.pi_ymp = nullptr;
    own.pi_armp = nullptr;
    own.pi_bondp = nullptr;
    own.pi_servp = nullptr;
    own.pi_qelmp = nullptr;
    own.pi_cmop = nullptr;
    own.pi_workp = nullptr;
    own.pi_clusterp = nullptr;
    own.pi_subset_groups = nullptr;
    own.pi_pnote_assoc = nullptr;
    own.pi_internalp = nullptr;
    own.pi_child_trname = nullptr;
    own.pi_ring_nextp = nullptr;
    own.pi_mb_workp = nullptr;
    own.pi_child_qelmp = nullptr;
    own.pi_vbondvals = nullptr;
    own.pi_bv_addl = nullptr;
    own.pi_n_bv_addl = 0;
    own.pi_pibondp = nullptr;
    if (const PI_ARM *ma = m->pi_armp) {
        auto *ap = (PI_ARM *)norvasys_sizemalloc_exact(sizeof(PI_ARM), &cmop->cmo_sys, nullptr);
        cm_init_armp(ap);
        ap->arm_indexno = ma->arm_indexno;
        snprintf(ap->arm_index_subname, sizeof ap->arm_index_subname, "%s", ma->arm_index_subname);
        ap->arm_margin = ma->arm_margin;
        ap->arm_life_cap = 99999.0;
        ap->arm_reset_cap = 99999.0;
        own.pi_armp = ap;
    }
}

/* The group's performing balance of periods 0 .. rem_term after the made-up
** pool has gone in: what the group held before the call (when adding; its
** balance where it kept no performing balance) and the pool's. The
** transfer of a deal without loan-level adjustments sets the performing
** balance to the group's balance, which would lose a pool's second balance
** or balance adjustment, and an earlier pool's. */
struct GroupPerf {
    CMO *cmop;
    GROUP *gp;
    int rem_term;
    bool on = false, accumulate = false;
    std::vector<double> before;
    GroupPerf(CMO *c, GROUP *g, int n, bool accum, bool pool_has_own) : cmop(c), gp(g), rem_term(n), accumulate(accum)
    {
        const MB *gm = &gp->group_mb;
        on = !cmop->cmo_loan_adj_on && !(gp->group_interest_only && gm->mb_vnotional) &&
             (pool_has_own || gm->mb_vperf_balance);
        if (!on || !accumulate) return;
        const double *src = gm->mb_vperf_balance ? gm->mb_vperf_balance : gm->mb_vbalance;
        before.assign(rem_term + 1, 0.0);
        for (int i = 0; src && i <= rem_term; i++) before[i] = src[i];
    }
    void apply(const std::vector<double> &pool_perf)
    {
        if (!on) return;
        MB *gm = &gp->group_mb;
        if (!gm->mb_vperf_balance) cm_provide_vect(cmop, &gm->mb_vperf_balance, 0, gm->mb_nper);
        for (int i = 0; i <= rem_term; i++) gm->mb_vperf_balance[i] = (accumulate ? before[i] : 0.0) + pool_perf[i];
    }
};

} // namespace

void cmoi_override_misc(CMO *cmop, const QELM_COLL_CF_OVERRIDE *ovrp, int groupno, int rem_term, int add, double frac,
                        double frac2)
{
    (void)frac2; /* the options record carries no sub-record vectors */
    GROUP *gp = cm_groupp(cmop, groupno);
    if (!gp) cm_group_errdieno(cmop, groupno);
    for (int k = 0; k < QELM_CCFO_N_GROUP_VECTS; k++) {
        const double *src = ovrp->qccfo_vgroup[k];
        if (!src || (add && is_balance_slot(k))) continue;
        double **dst = group_vect(gp, k);
        /* The group's vectors are the group's own size and allocator. */
        if (!*dst) cm_provide_vect(cmop, dst, 0, gp->group_mb.mb_nper);
        cmoi_override_one_vector(cmop, dst, src, rem_term, add, frac);
    }
}

void cmoi_override_coll_cf(CMO *cmop, int rem_term, int group, double *vprinc, double *vint, double *vcf,
                           double *vbalance, double *vbalance2, double *vschedp, double *vprepayp, double *vdefaults,
                           double *vrecoveries, QELM_COLL_CF_OVERRIDE *ovrp)
{
    const bool readback = group < 0;
    const int g = readback ? ~group : group;
    auto finish = [&] {
        if (cmop->cmo_override_coll_remterm < rem_term + 1) cmop->cmo_override_coll_remterm = rem_term + 1;
    };
    if (rem_term == 0 && !readback) return finish();
    char msg[400];
    if (rem_term < 0 || rem_term >= cmop->cmo_max_cf_vectsize) {
        snprintf(msg, sizeof msg,
                 "For deal %.200s qelm_override_coll_cf rem_term(%d) exceeds maximum cashflow vector size(%d) ",
                 deal_name(cmop), rem_term, cmop->cmo_max_cf_vectsize);
        fatal(cmop, msg);
    }
    if (cmop->cmo_ovrd_coll_allowed > 0 && rem_term > cmop->cmo_ovrd_coll_allowed) {
        snprintf(msg, sizeof msg,
                 "For deal %.200s qelm_override_coll_cf rem_term(%d) exceeds size allocated at the previous call of "
                 "qelm_override_coll_cf (%d)",
                 deal_name(cmop), rem_term, cmop->cmo_ovrd_coll_allowed);
        fatal(cmop, msg);
    }
    cmop->cmo_ovrd_coll_allowed = cmop->cmo_max_cf_vectsize;
    if (cmop->cmo_pool_mbp) cm_release_vect(cmop, &cmop->cmo_pool_mbp->mb_voptimalinterest);
    GROUP *gp = cm_groupp(cmop, g);
    if (!gp) cm_group_errdieno(cmop, g);

    if (readback) {
        read_back(cmop, gp, rem_term, vprinc, vint, vcf, vbalance, vbalance2, vschedp, vprepayp, vdefaults,
                  vrecoveries, ovrp);
        return finish();
    }
    if (!vprinc && !vschedp && !vprepayp) return reset_overrides(cmop);
    if (!vprinc && (!vschedp || !vprepayp)) fatal(cmop, "CMOI_FORCE: Either vprinc or vschedp&vprepayp must be nonNull");

    const bool accumulate = cmop->cmo_ovrd_coll_accum != 0;
    if (accumulate && !cm_group_is_ground(gp)) {
        snprintf(msg, sizeof msg, "CMOI_OVERRIDE_COLL_CF: accumulating cashflows for a group not found in collateral: group#%d",
                 g);
        fatal(cmop, msg);
    }

    /* The period values; element 0 of the flows is checked before anything changes. */
    const int n = cmop->cmo_max_cf_vectsize + 21;
    CallBlock blk(n);
    CMOI_OVRD_INPUT in{};
    in.vprinc = vprinc;
    in.vint = vint;
    in.vcf = vcf;
    in.vbalance = vbalance;
    in.vschedp = vschedp;
    in.vprepayp = vprepayp;
    in.vdefaults = vdefaults;
    in.vrecoveries = vrecoveries;
    if (ovrp) {
        in.vprinc_adj = ovrp->qccfo_vprinc_adj;
        in.vgross_coupon = ovrp->qccfo_vgross_coupon;
        in.vsecond_balance = ovrp->qccfo_vsecond_balance;
    }
    const bool closing = cmop->cmo_closing_sched_case_12 != 0;
    double start_cf = 0.0;
    cmoi_override_period_values(cmop, rem_term, &in, blk.prin.data(), blk.intr.data(), blk.cf.data(), blk.bal.data(),
                                blk.raw_coupon.data(), closing ? &start_cf : nullptr);
    /* The made-up pool: the host's, or a copy of the deal's model pool in
    ** the group, which lives for the call. */
    POOL_INFO *host = ovrp ? ovrp->qccfo_pip : nullptr;
    const POOL_INFO *model = host ? nullptr : model_pool(cmop, gp);
    POOL_INFO own;
    memset(&own, 0, sizeof own);
    POOL_INFO *pip = host ? host : &own;
    GROUP *pool_gp = pip == &own ? gp : cm_groupp(cmop, pip->pi_groupno);
    if (!pool_gp) cm_group_errdieno(cmop, pip->pi_groupno);
    check_strip_weight_sums(cmop, pool_gp, ovrp, rem_term);
    /* The servicing record the static loan values give the call's pool and
    ** its ARM terms go with it, and so do the XRS fractions the call makes
    ** for either pool. */
    struct ReleaseOwn {
        CMO *cmop;
        POOL_INFO &own;
        POOL_INFO *made_fracs = nullptr;
        ~ReleaseOwn()
        {
            if (own.pi_servp) cmo_free_piservp(cmop, &own.pi_servp);
            if (own.pi_armp) cmo_free_pi_armp(cmop, &own.pi_armp);
            if (own.pi_xrs_frac) norvasys_free(own.pi_xrs_frac, CM_MAX_XRS_FRACS * sizeof(double), &cmop->cmo_sys, nullptr);
            if (made_fracs && made_fracs != &own && made_fracs->pi_xrs_frac) {
                norvasys_free(made_fracs->pi_xrs_frac, CM_MAX_XRS_FRACS * sizeof(double), &cmop->cmo_sys, nullptr);
                made_fracs->pi_xrs_frac = nullptr;
            }
        }
    } release_own{cmop, own};
    if (model) copy_model_pool(cmop, own, model);

    /* The servicing rate: the host pool's, else none when the options give
    ** the group's servicing-fee amounts themselves, else the model pool's.
    ** The net coupon is the options', else (an adding call with a host
    ** pool) the pool's rate of the period, the options' rate vector or its
    ** contract net rate, else the gross coupon less the servicing rate. */
    auto known = [](double v) { return v == PI_NOT_SET_DBL ? 0.0 : v; };
    const double serv_rate = host                                               ? known(host->pi_servfee)
                             : ovrp && ovrp->qccfo_vgroup[QELM_CCFO_GV_SERVFEE] ? 0.0
                             : model                                            ? known(model->pi_servfee)
                                                                                : 0.0;
    const double *net_given = ovrp ? ovrp->qccfo_vnet_coupon : nullptr;
    const bool host_rate = accumulate && host && !net_given;
    const double *vrate = host_rate ? ovrp->qccfo_vrate : nullptr;
    const double host_net = host_rate && !vrate ? cm_eval_pool_rate(cmop, host, nullptr, nullptr, 0, 0) : 0.0;
    for (int i = 0; i <= rem_term; i++) {
        blk.sched[i] = vschedp ? vschedp[i] : 0.0;
        blk.defaults[i] = vdefaults ? vdefaults[i] : 0.0;
        blk.recov[i] = vrecoveries ? vrecoveries[i] : 0.0;
        blk.loss[i] = blk.defaults[i] - blk.recov[i];
        if (net_given) blk.coupon[i] = net_given[i];
        else if (i == 0) blk.coupon[i] = blk.raw_coupon[i];
        else if (host_rate) blk.coupon[i] = vrate ? vrate[i] : host_net;
        else blk.coupon[i] = blk.raw_coupon[i] - serv_rate;
        blk.serv[i] = blk.raw_coupon[i] - blk.coupon[i];
    }
    /* The performing balance: the second balance, kept as its ratio to the
    ** balance (none where the balance is below 5e-5), less the options'
    ** balance adjustment; the balance itself stays as given. */
    const double *adj = ovrp ? ovrp->qccfo_vbal_adj : nullptr;
    for (int i = 0; i <= rem_term; i++) {
        const double b = blk.bal[i];
        const double ratio = !vbalance2 ? 1.0 : std::fabs(b) >= 5e-5 ? vbalance2[i] / b : 0.0;
        blk.perf[i] = ratio * b - (adj ? adj[i] : 0.0);
    }
    blk.mb.mb_nper = (int16_t)cmop->cmo_max_cf_vectsize;
    blk.mb.mb_nper_last = (int16_t)(cmop->cmo_max_cf_vectsize + 20);
    blk.mb.mb_last_per = (int16_t)rem_term;

    if (pip == &own) {
        snprintf(own.pi_pnum, sizeof own.pi_pnum, "%s", "OVERRIDE");
        own.pi_groupno = g;
        own.pi_pct_princ = own.pi_pct_int = 100.0;
        own.pi_remterm = rem_term;
        own.pi_factors[0] = 1.0;
        /* Its balance is the host's starting balance, not the model's. */
        own.pi_origbal = own.pi_curbal = blk.bal[0];
        own.pi_coupon = rem_term >= 1 ? blk.coupon[1] : 0.0;
        own.pi_servfee = serv_rate;
    }
    if (!cmop->cmo_ovrd_coll_groups_ready) {
        for (int k = 0; cmop->cmo_vgroupp && k <= cmop->cmo_max_groupno; k++)
            if (cmop->cmo_vgroupp[k]) cm_setup_group(cmop, k);
        cmop->cmo_ovrd_coll_groups_ready = 1;
    }
    if (!pip->pi_xrs_frac) release_own.made_fracs = pip;
    pool_xrs_fracs(cmop, pip, ovrp);
    cm_calc_static_loanvals(cmop, pip);
    if (accumulate && cmop->cmo_has_collat_definevars) definevars_from_pool(cmop, pip, blk, rem_term);
    const int hiwater = std::max(cmop->cmo_override_coll_remterm, rem_term + 1);
    GroupPerf group_perf(cmop, pool_gp, rem_term, accumulate, vbalance2 || adj);
    cm_pool_to_coll(cmop, rem_term, pip, &blk.mb, nullptr, accumulate ? 1 : 0, 0, hiwater - 1);
    group_perf.apply(blk.perf);
    if (closing) {
        /* An override that replaces the group's flows replaces its starting cash too. */
        if (!accumulate) pool_gp->group_start_cash = 0.0;
        pool_gp->group_start_cash += start_cf;
    }
    if (ovrp) {
        memcpy(cmop->cmo_ovrd_coll_hdr_flags, ovrp->qccfo_flags, sizeof cmop->cmo_ovrd_coll_hdr_flags);
        cmop->cmo_ovrd_coll_hdr_vals[0] = ovrp->qccfo_comp_cap;
        cmop->cmo_ovrd_coll_hdr_vals[1] = ovrp->qccfo_xrs_frac_input;
        cmop->cmo_ovrd_coll_hdr_kept = 1;
        cmop->cmo_collcf_ovr_copy = 1;
        memcpy(cmop->cmo_collcf_ovr_flags, ovrp->qccfo_flags, sizeof cmop->cmo_collcf_ovr_flags);
        cmoi_override_misc(cmop, ovrp, pip->pi_groupno, rem_term, accumulate ? 1 : 0, 1.0, 1.0);
        if (accumulate && cmop->cmo_n_subset_groups) options_to_subsets(cmop, ovrp, pip, rem_term);
    }
    strip_weight_sums(cmop, pool_gp, ovrp, rem_term);
    finish();
}
