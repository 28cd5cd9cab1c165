/*
** The transfer of a pool's calculator block into its collateral groups: the
** pool's own group, then the subset groups it belongs to in the period, the
** XRS strip and WAC-IO pseudo groups of its strips and its PNOTE groups, each
** with its own share and interest multiplier. A period's quantities are
** worked out once and then added group by group; a pool entering a subset
** group brings its balances but not its flows, one leaving its flows but not
** its balances. The paid-down collateral period of a group is kept here too.
**
** A pool that goes to its own group alone moves all its periods in one
** pass (own_group_transfer), with the same sums as the period-by-period
** transfer; pool workers plan that pass in list order and move it by
** families of group vectors on several threads (cm_pool_to_coll_plan,
** cm_pool_to_coll_steps), each family receiving the pools in list order.
**
** A student-loan pool split by loan status moves in one call for its main
** block and one for each status sub-pool's block (stl_mode 1 and 2).
** A loan-level deal's pools also bring their interest shortfalls to the
** groups' shortfall records (loan_level_phase).
*/
#include "engine/groups/cmogroup_vect.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#include <immintrin.h>
#define XFER_WIDE_COUPON 1
#endif

#include "engine/calc/cmbs_plain.h"
#include "engine/clock/cmoshare.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collatrun/cmobondval.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/groups/cmoplgrp_defvar.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo_coll_need.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/qelm_types.h"
#include "engine/symbols/cmosymbl.h"
#include "sys/commutil_mem.h"

namespace {

/* A pool goes to at most this many groups in one period. */
constexpr int kMaxTargets = 256;
constexpr double kUnset = -1e20;

/* Membership codes of a subset group in a period. */
enum { CODE_OUT = 0, CODE_IN = 1, CODE_LEAVES = 2, CODE_ENTERS = 3 };

/* One group the period goes to: its share f, interest multiplier m, the
** WAC-IO balance multiplier w, and its membership code. */
struct Target {
    GROUP *gp;
    int code;
    double f, m, w;
    bool skip;
};

/* The groups of one period: a few in place, the rest on the heap (a pool
** in many subset or strip groups), so that the usual period allocates
** nothing. */
class Targets {
public:
    Targets() = default;
    Targets(const Targets &) = delete;
    Targets &operator=(const Targets &) = delete;
    size_t size() const { return n_; }
    Target &operator[](size_t i) { return data()[i]; }
    const Target &operator[](size_t i) const { return data()[i]; }
    Target *begin() { return data(); }
    Target *end() { return data() + n_; }
    void push_back(const Target &t)
    {
        if (n_ < kInPlace) {
            in_place_[n_++] = t;
            return;
        }
        if (n_ == kInPlace) more_.assign(in_place_, in_place_ + kInPlace);
        more_.push_back(t);
        n_++;
    }

private:
    static constexpr size_t kInPlace = 8;
    Target *data() { return n_ > kInPlace ? more_.data() : in_place_; }
    const Target *data() const { return n_ > kInPlace ? more_.data() : in_place_; }
    Target in_place_[kInPlace];
    std::vector<Target> more_;
    size_t n_ = 0;
};

double at(const double *v, int p) { return v ? v[p] : 0.0; }

/* The factor that turns the block's balance into the balance its interest
** is paid on: the run scales the block's balance to the deal's principal
** share of the pool and its interest to the interest share, so a pool held
** in other shares for principal and interest (PCT) earns its coupon on the
** interest share. A notional balance already is the interest share. */
double interest_share(const POOL_INFO *pip, const MB *P)
{
    if (P->mb_vnotional || pip->pi_pct_princ == 0.0) return 1.0;
    return pip->pi_pct_int / pip->pi_pct_princ;
}

/* The optimal interest of period p of a block that keeps none. */
double optimal_from_interest(const CMO *cmop, const MB *P, int p)
{
    if (p < 1) return 0.0;
    double o = at(P->mb_vinterest, p);
    if (cmop->cmo_loan_adj_on && P->mb_vlossinterest)
        o += P->mb_vlossinterest[p] - at(P->mb_vprepaypenalty, p) - at(P->mb_vdeferint, p);
    return o;
}

/* A pool of the deal's own loans: no child deal behind it, a group
** reference, or a pool standing for itself that counts as plain. */
bool plain_pool(const CMO *cmop, const POOL_INFO *pip)
{
    if (!pip->pi_cmop || pip->pi_category == 13) return true;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    return (const void *)pip->pi_cmop == (const void *)pip->pi_pnum && cmop->cmo_selfref_plain && !cmop->cmo_parent_cmop &&
           sp && sp->cmpiserv_selfref_n > 0;
}

/* A pool whose block carries PIK vectors of its own: one paying in kind
** by its PIK terms, one whose servicing record marks PIK (a child
** tranche's PIK balance), or a pseudo pool. */
/* The pool's loan draws: its servicing record says so, it stands for a
** group, or its terms give it a draw period. */
bool pool_draws(const POOL_INFO *pip)
{
    if (pip->pi_category == 13) return true;
    if (pip->pi_servp && (pip->pi_servp->cmpiserv_flags & PISERV_PIK)) return true;
    return pip->pi_loanattrp && pip->pi_loanattrp->loanattr_draw_term > 0;
}

/* Adds x to entry p of a feature vector of the group's block, which makes
** that vector its own with the first pool that brings one. */
void add_extra(CMO *cmop, MB *gm, double *MB::*v, double x, const double *brought, int p)
{
    if (!brought) return;
    if (!(gm->*v)) {
        cm_provide_vect(cmop, &(gm->*v), 0, gm->mb_nper);
        cm_mb_own_extra_vect(gm, v);
    }
    (gm->*v)[p] += x;
}

bool carries_pik(const POOL_INFO *pip, const MB *P)
{
    if (!P || !P->mb_vpikbal) return false;
    return pip->pi_category == 13 || (pip->pi_servp && (pip->pi_servp->cmpiserv_flags & PISERV_PIK));
}

[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* The membership record of the pool for the period, built when the pool has
** none (made is set: the caller releases it at the end of the call). */
PI_SUBSET_GROUPS *membership(CMO *cmop, GROUP *own, POOL_INFO *pip, bool *made)
{
    *made = false;
    PI_SUBSET_GROUPS *r = pip->pi_subset_groups;
    if (!r || (!cm_subset_groups_shared(r) && r->psg_n < 0) || r == &CMO_PI_INTERNAL_DUMMY_NOT_SETUP) {
        const bool existed = r && !cm_subset_groups_shared(r);
        /* The run's membership is not a parse-time total: nothing is accumulated. */
        cmo_setup_pip_subset_groups(cmop, own, pip, existed ? 0 : 1, 1);
        r = pip->pi_subset_groups;
        *made = !existed && r && !cm_subset_groups_shared(r);
    }
    if (!r || cm_subset_groups_shared(r) || r->psg_n < 1 || !r->psg_groupnos || !r->psg_flags) return nullptr;
    return r;
}

/* The codes of the pool's subset groups at p: a group without an exclusion
** formula keeps its stored code; the others are evaluated once a period,
** with the stored code as the previous one when the last evaluation was
** for p - 1. Slot 0 of the group numbers holds the period last evaluated. */
void add_subset_targets(CMO *cmop, POOL_INFO *pip, PI_SUBSET_GROUPS *r, int p, Targets &targets)
{
    const int last = r->psg_groupnos[0] == 65535 ? -1 : (int)r->psg_groupnos[0];
    for (int k = 1; k <= r->psg_n; k++) {
        GROUP *sg = cm_coll_group_or_die(cmop, r->psg_groupnos[k]);
        int code;
        if (p < 0) {
            code = CODE_IN;
        } else if (!sg->group_exclude_when) {
            code = r->psg_flags[k];
        } else {
            if (last != p) {
                const int previous = last == p - 1 ? r->psg_flags[k] : -1;
                r->psg_flags[k] = (unsigned char)cm_eval_subset_group_exclude(cmop, pip, sg, p, previous);
            }
            code = r->psg_flags[k];
        }
        if (code == CODE_OUT) continue;
        if ((int)targets.size() >= kMaxTargets) {
            char msg[300];
            snprintf(msg, sizeof msg, "Pool %.100s belongs to more than %d subset and strip groups at collateral period %d",
                     pip->pi_pnum, kMaxTargets - 1, p);
            fatal(cmop, msg);
        }
        targets.push_back(Target{sg, code, 0.0, 0.0, 0.0, false});
    }
    if (p >= 0) r->psg_groupnos[0] = (uint16_t)p;
}

/* The strip coupon and number of a pseudo group: its first strip. */
double strip_rate(const GROUP *gp) { return gp->group_n_xrs > 0 && gp->group_v_xrsp && gp->group_v_xrsp[0] ? gp->group_v_xrsp[0]->xrs_rate : 0.0; }
int strip_no(const GROUP *gp) { return gp->group_n_xrs > 0 && gp->group_v_xrsp && gp->group_v_xrsp[0] ? gp->group_v_xrsp[0]->xrs_xrsno : 0; }

/* The pool is named by the group's PNOTE tags, or links to itself. */
bool pnote_own(CMO *cmop, POOL_INFO *pip, GROUP *gp)
{
    if (pip->pi_loanattrp && pip->pi_loanattrp->loanattr_pnotes && pip->pi_loanattrp->loanattr_pnotes->pnote_pip == pip)
        return true;
    int pos = 0;
    return cm_find_pnote_pip(cmop, pip, gp->group_pnote_names, &pos) != nullptr;
}

/* Released on every way out of a period's transfer. */
struct PeriodGuard {
    CMO *cmop;
    POOL_INFO *pip;
    MB *mbp;
    bool made_membership = false;
    ~PeriodGuard()
    {
        if (mbp) {
            if (mbp->mb_xrs_frac && mbp->mb_xrs_frac != pip->pi_xrs_frac) cm_release_vect(cmop, &mbp->mb_xrs_frac);
            if (mbp->mb_xrs_frac) mbp->mb_xrs_frac = nullptr;
        }
        if (made_membership) cm_free_pi_subset_groups(cmop, pip);
    }
};

void add(double *v, int p, double x)
{
    if (v) v[p] += x;
}

/* The loan's book value by each additional book-value table at period p,
** its balance x times the table's factor of the period (as the loan's
** LOAN_ADDL_BVINFO gives it), into the group's vectors. */
void add_addl_bv(const CMO *cmop, const POOL_INFO *pip, GROUP *gp, int p, double x)
{
    if (!pip->pi_bv_addl) return;
    const int n = std::min<int>(pip->pi_n_bv_addl, CMO_GROUP_ADDL_BV);
    int at = p + cmop->cmo_first_curper - 1;
    at = at < 0 ? 0 : at >= CMO_BV_NPER ? CMO_BV_NPER - 1 : at;
    for (int k = 0; k < n; k++) {
        const PI_BVADDL &t = pip->pi_bv_addl[k];
        add(gp->group_vaddl_bv[k], p, x * (t.bva_vect ? t.bva_vect[at] : t.bva_factor));
    }
}


/* A group's interest-shortfall record's entry at p, its vector made on
** first use with the deal's vector length; replaced or added to. */
void put_intshort(CMO *cmop, GROUP_INTSHORT *isp, int p, double x, int accumulate)
{
    if (!isp->gis_vshort) {
        const int32_t n = std::max<int32_t>(cmop->cmo_max_cf_vectsize + 21, p + 1);
        isp->gis_vshort = (double *)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
        std::fill(isp->gis_vshort, isp->gis_vshort + n, 0.0);
        isp->gis_nvshort = n;
    }
    if (p < 0 || p >= isp->gis_nvshort) return;
    if (accumulate)
        isp->gis_vshort[p] += x;
    else
        isp->gis_vshort[p] = x;
}

/* The period's interest shortfall of a pool: a child deal's, carried in
** its block's first forborne-liquidation vector (the run's first one clears
** every group's current shortfall amounts and opens the range of periods
** the child shortfalls own; a later one outside the range clears the
** periods it adds to it), or, in the
** prepayment-shortfall mode, the interest the period's prepayments lose
** between the prepayment day and the month's end. Returns whether the
** pool's targets are to receive it. */
bool pool_intshort(CMO *cmop, POOL_INFO *pip, const MB *P, GROUP *own, double c, int p, double &H)
{
    H = 0.0;
    if (cmop->cmo_child_intshort && pip->pi_child_qelmp && P->mb_vforb_liq_a && P->mb_vforb_liq_a[p] != 0.0) {
        H = P->mb_vforb_liq_a[p];
        add(own->group_mb.mb_vinterest, p, H);
        add(own->group_mb.mb_vcashflow, p, H);
        if (cmop->cmo_intshort_mode == 0) {
            cmop->cmo_intshort_mode = 2;
            cmop->cmo_intshort_first = cmop->cmo_intshort_last = p;
            cm_cleanup_all_grp_intshort(cmop, -1);
        } else if (cmop->cmo_intshort_mode == 2) {
            if (p > cmop->cmo_intshort_last) {
                for (int q = cmop->cmo_intshort_last + 1; q <= p; q++) cm_cleanup_all_grp_intshort(cmop, q);
                cmop->cmo_intshort_last = p;
            } else if (p < cmop->cmo_intshort_first) {
                for (int q = cmop->cmo_intshort_first - 1; q >= p; q--) cm_cleanup_all_grp_intshort(cmop, q);
                cmop->cmo_intshort_first = p;
            }
        }
        return true;
    }
    if (cmop->cmo_intshort_mode == 1 && !pip->pi_child_qelmp) {
        const int day = cmop->cmo_prepay_day;
        const double D = day > 0 ? std::max(0, 30 - day) : 0;
        const double prepaid = at(P->mb_vprincipal, p) - at(P->mb_vschedprincipal, p) - at(P->mb_vrecovprincipal, p) +
                               at(P->mb_vballoonext, p);
        H = cmop->cmo_no_prepay_intshort ? 0.0 : prepaid * D * c / 36000.0;
        return H != 0.0;
    }
    return false;
}

/* The last phase of a loan-level deal's transfer. The pool's interest
** shortfall, its interest to the due date and the strip groups' share of
** prepayment penalties reach the period's groups. Then the pool's amounts
** are added, by share, to the weighted sums of each strip of its own group,
** which the strip readers read. */
void loan_level_phase(CMO *cmop, POOL_INFO *pip, const MB *P, GROUP *own, const Targets &targets,
                      const double *F, double c, double q, double s, int p, int accumulate)
{
    const bool group_ref = pip->pi_category == 13;
    double H = 0.0;
    const bool short_on = pool_intshort(cmop, pip, P, own, c, p, H);
    const bool write_short = cmop->cmo_intshort_mode == 1 ||
                             (cmop->cmo_intshort_mode == 2 && p >= cmop->cmo_intshort_first && p <= cmop->cmo_intshort_last);
    const double J = cmop->cmo_adj_coupon ? q * c : 0.0;
    const bool h = cmop->cmo_adj_coupon != 0 || short_on;
    const double penalty = at(P->mb_vprepaypenalty, p);
    if (!accumulate || penalty != 0.0 || h) {
        const size_t first = group_ref && own->group_is_pseudo ? 1 : 0;
        for (size_t i = first; i < targets.size(); i++) {
            const Target &tg = targets[i];
            if (i > first && tg.code == CODE_ENTERS) continue;
            GROUP *gp = tg.gp;
            double t = s;
            const bool strip = gp->group_is_pseudo == GROUP_PSEUDO_XRS && !group_ref;
            if (strip) {
                const int j = strip_no(gp);
                t *= F && j >= 1 && j <= 11 ? F[j - 1] : 0.0;
            } else if (gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO) {
                const double k = strip_rate(gp);
                const double y = cm_eval_pool_rate(cmop, pip, nullptr, nullptr, 0, 0);
                t *= k > 0.0 && y > k ? (y - k) / k : 0.0;
            }
            if (write_short)
                for (int k = 0; k < 4; k++)
                    if (GROUP_INTSHORT *isp = gp->group_intshort[k]) put_intshort(cmop, isp, p, k == 0 ? t * H : 0.0, accumulate);
            if (cmop->cmo_adj_coupon) add(gp->group_vnetint_mtgdue, p, t * J);
            if (strip && penalty != 0.0) {
                const double x = (1.0 - tg.m) * penalty * t;
                add(gp->group_mb.mb_vinterest, p, x);
                add(gp->group_mb.mb_vcashflow, p, x);
            }
        }
    }

    if (own->group_is_pseudo || own->group_n_xrs <= 0 || !own->group_v_xrsp || group_ref) return;
    if (!F) {
        CmoCheck check(cmop, 1);
        if (check.active())
            cm_errdie(cmop, 1, nullptr, "CM_GROUP_1PER_XRS_FRAC: pi_xrs_frac not allocated", "", "");
        return;
    }
    const double L = at(P->mb_vlossprincipal, p);
    const double Rc = at(P->mb_vrecovprincipal, p);
    const double sched = at(P->mb_vschedprincipal, p), princ = at(P->mb_vprincipal, p);
    const double balloon = pip->pi_balloon && P->mb_vballoonext ? P->mb_vballoonext[p] : 0.0;
    const double begin = p == 0 ? at(P->mb_vbalance, 0) : at(P->mb_vbalance, p - 1);
    const double end = at(P->mb_vbalance, p);
    const int n = std::min(own->group_n_xrs, 11);
    for (int j = 0; j < n; j++) {
        const double x = F[j];
        if (!(x > 0.0)) continue;
        XRS *xp = own->group_v_xrsp[j];
        auto sum = [&](int k, double amount) {
            if (!xp || !xp->xrs_vwtsum[k] || p >= xp->xrs_nvals) {
                char msg[120];
                snprintf(msg, sizeof msg, "Internal error: groupp->group_v_xrsp [ith_xrs]->xrs_vwtsum[ %d ]", k);
                fatal(cmop, msg);
            }
            xp->xrs_vwtsum[k][p] += s * amount;
        };
        sum(0, x * (balloon != 0.0 ? sched - balloon : sched));
        sum(1, x * (princ - sched + balloon - Rc));
        sum(4, x * Rc);
        sum(3, x * L);
        sum(11, L * x > Rc ? Rc : x * L);
        sum(6, x * begin);
        sum(7, x * end);
        sum(2, x * princ);
        sum(5, x * (L - Rc));
    }
}

} // namespace

void cm_pool_to_coll_1per(CMO *cmop, int collatper, POOL_INFO *pip, const MB *pool_mbp, const MB *rate_mbp,
                          GROUP *groupp, int accumulate, int add_next, int stl_mode)
{
    if (!pool_mbp) fatal(cmop, "Internal error: the pool's calculator block is missing in cm_pool_to_coll_1per");
    /* A student-loan pool split by loan status moves in two kinds of call:
    ** its main block (bit 1) reaches its own group, the strip groups and the
    ** groups of PNOTE associations; each status sub-pool's block (bit 2)
    ** reaches the other groups, by the sub-pool's own membership. */
    const bool main_block = stl_mode & GROUP_XFER_STL_MAIN, sub_pool = stl_mode & GROUP_XFER_STL_SUBPOOL;
    GROUP *own = groupp ? groupp : cm_coll_group_or_die(cmop, pip->pi_groupno);
    const int p = collatper;
    /* Every vector holds M + 21 entries: p + 1 of the last period is in bounds. */
    const int top = own->group_mb.mb_nper + 20;
    if (p < 0 || p + 1 > top || p + 1 > pool_mbp->mb_nper + 20) {
        char msg[200];
        snprintf(msg, sizeof msg, "Collateral period %d of pool %.60s lies past the vectors of group %d", p, pip->pi_pnum,
                 own->group_no);
        fatal(cmop, msg);
    }
    MB *P = const_cast<MB *>(pool_mbp);
    PeriodGuard guard{cmop, pip, P};
    const MB *R = rate_mbp ? rate_mbp : pool_mbp;
    const uint32_t need = cmop->cmo_coll_need_bits;

    /* Interest basis and the beginning balance. */
    const double *basis = P->mb_vnotional ? P->mb_vnotional : P->mb_vbalance;
    const double B = p > 0 ? at(basis, p - 1) : at(basis, 0);
    const double share = interest_share(pip, P);
    const double q = share * B / 1200.0;
    /* Net coupon, servicing rate, coupon interest and servicing cash. */
    const bool per_rates = R->mb_rate_vects && p >= 1;
    double c = per_rates && P->mb_vcoupon ? P->mb_vcoupon[p] : R->mb_net_coupon;
    double r = per_rates && P->mb_vserv_fee ? P->mb_vserv_fee[p] : R->mb_serv_fee;
    double I = B > 1e-200 ? q * c : 0.0;
    double S = B > 1e-200 ? q * r : 0.0;
    double remterm_bal = (pip->pi_remterm - p) * B;
    if (!plain_pool(cmop, pip)) {
        /* A pool backed by a child deal's tranche: its coupon is what the
        ** tranche paid (a pool standing for itself, and a block without
        ** recorded coupons or at period 0), else the recorded coupon; it
        ** carries no servicing cash and no remaining term of its own. */
        const CMO_PISERV_INFO *sp = pip->pi_servp;
        const bool actual = (const void *)pip->pi_cmop == (const void *)pip->pi_pnum ||
                            (cmop->cmo_selfref_plain && !cmop->cmo_parent_cmop && sp && sp->cmpiserv_selfref_n > 0);
        if (!(B > 1e-200)) {
            c = I = 0.0;
        } else if (actual || !P->mb_vcoupon || p < 1) {
            I = at(P->mb_vinterest, p);
            if (cmop->cmo_loan_adj_on) I += at(P->mb_vlossinterest, p) - at(P->mb_vprepaypenalty, p);
            c = I / B * 1200.0;
        } else {
            c = P->mb_vcoupon[p];
            I = q * c;
        }
        r = pip->pi_servfee;
        S = remterm_bal = 0.0;
    }
    /* ARM margin and the interest at the life cap. */
    double M = 0.0, Ic = I;
    if (const PI_ARM *ap = pip->pi_armp) {
        /* on the block's balance, whatever the interest share */
        const double q1 = B / 1200.0;
        if (ap->arm_indexno != -1 && ap->arm_indexno != ARM_INDEX_DUMMY)
            M = q1 * (per_rates && P->mb_vmargin && B > 1e-200 ? P->mb_vmargin[p] : ap->arm_margin);
        if (ap->arm_life_cap != 99999.0 && ap->arm_life_cap < 90.0)
            Ic = ap->arm_life_cap * q1 - (r - pip->pi_servfee) * q1;
    }
    /* Optimal interest, for groups that keep it: without the block's own,
    ** the interest with what a loan-level run took from it (lost interest)
    ** given back and what it added (penalties, deferred interest) taken out. */
    const double O = P->mb_voptimalinterest ? P->mb_voptimalinterest[p] : optimal_from_interest(cmop, P, p);
    /* The coupon before modification and its interest, for deals that read
    ** unmodified coupons (need bit 0x80): the block's recorded unmodified
    ** coupon, else the loan's coupon before modification. Without that need
    ** no formula reads them; the gross coupon stands in. */
    const bool group_ref = pip->pi_category == 13;
    double g = per_rates && P->mb_vraw_coupon ? P->mb_vraw_coupon[p] : c + r;
    if ((need & CMO_COLL_NEED_UNMODIFIED) && plain_pool(cmop, pip))
        g = (per_rates || group_ref) && P->mb_vraw_coupon ? P->mb_vraw_coupon[p]
                                                          : cm_eval_pool_rate(cmop, pip, nullptr, nullptr, 0, 1);
    const double G = B > 1e-200 ? q * g : I;
    /* An interest-only group takes its pools' interest on their notional
    ** balances and no principal. */
    if (own->group_interest_only && pip->pi_category != 13 && pip->pi_category != PI_CATEGORY_CASH) {
        CmoCheck check(cmop, 1);
        if (check.active()) {
            char msg[200];
            if (!P->mb_vnotional) {
                snprintf(msg, sizeof msg, "CMO_POOL_TO_COLL_1PER: GRP %d is pure io, but mb_vnotional is NULL", own->group_no);
                cm_errdie(cmop, 1, nullptr, msg, "", "");
            } else if (at(P->mb_vprincipal, p) > 0.0) {
                snprintf(msg, sizeof msg, "CMO_POOL_TO_COLL_1PER: GRP %d is pure io, but mb_vprincipal is $%.2f", own->group_no,
                         P->mb_vprincipal[p]);
                cm_errdie(cmop, 1, nullptr, msg, "", "");
            }
        }
    }
    /* Reinvestable amount by the own group's reinvestment type. */
    auto reinvestable = [&](const GROUP *gp) {
        switch (gp->group_cf_reinv_type) {
        case 1: return at(P->mb_vinterest, p);
        case 2: return at(P->mb_vprincipal, p);
        case 3: return 0.0;
        default: return at(P->mb_vcashflow, p);
        }
    };

    /* The groups of the period. */
    Targets targets;
    targets.push_back(Target{own, CODE_IN, 0.0, 0.0, 0.0, false});
    if (accumulate && (!cm_group_has_formula(own) || group_ref) && cmop->cmo_n_subset_groups) {
        if (PI_SUBSET_GROUPS *rec = membership(cmop, own, pip, &guard.made_membership))
            add_subset_targets(cmop, pip, rec, p, targets);
    }

    const double b = at(P->mb_vbalance, p);
    const double V = b;
    const double s = 1.0;

    /* Strip shares and the base coupon of the strip weights. */
    const double *F = pip->pi_xrs_frac;
    double base = g;
    bool u = true;
    if (F) {
        base = c;
        if (POOL_INFO *orig = cm_get_unmodified_pip(cmop, pip, 0)) {
            if (orig->pi_coupon != kUnset) {
                base = orig->pi_coupon;
                if (orig->pi_servfee == 0.0 || orig->pi_servfee == kUnset) base -= pip->pi_servfee;
            }
            u = false;
        }
        /* A coupon cut by the run's interest reduction leaves the strips
        ** their shares of the uncut coupon. */
        if (u) {
            const CFASSUM *a = cm_thread_on(cmop) ? cm_thread_get_cfassump(cmop) : cmo_cfassum_in_force(cmop);
            if (a && a->cfa_int_reduce_nrate > 0) u = false;
        }
    }
    P->mb_xrs_frac = const_cast<double *>(F);

    /* Excess over the strip rate of the own group. */
    double k_own = 0.0;
    if (!own->group_is_pseudo && own->group_n_xrs > 0 && own->group_v_xrsp && own->group_v_xrsp[own->group_n_xrs - 1])
        k_own = own->group_v_xrsp[own->group_n_xrs - 1]->xrs_rate;
    else if (own->group_has_pass_thru_rate)
        k_own = own->group_pass_thru_rate;
    double E = 0.0, E2 = 0.0;
    if ((need & CMO_COLL_NEED_XRS_IO) && k_own > 0.0) {
        E = k_own < c ? (c - k_own) * q : 0.0;
        E2 = k_own < base ? (base - k_own) * q : 0.0;
    }

    /* The weights of each group. */
    double v_rate = k_own; /* the strip rate in force */
    for (size_t i = 0; i < targets.size(); i++) {
        Target &t = targets[i];
        GROUP *gp = t.gp;
        if (i == 0) {
            t.f = s;
            t.m = 1.0;
            t.skip = sub_pool;
            continue;
        }
        const bool strip_kind = gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO || gp->group_is_pseudo == GROUP_PSEUDO_XRS ||
                                gp->group_is_pseudo == GROUP_PSEUDO_HMBS;
        if (strip_kind ? sub_pool : (gp->group_pnote_names ? sub_pool : main_block)) {
            t.skip = true;
            continue;
        }
        switch (gp->group_is_pseudo) {
        case GROUP_PSEUDO_XRS_IO: {
            const double k = strip_rate(gp);
            v_rate = k;
            if (c > k && k > 0.0) {
                t.m = (c - k) / c;
                t.w = (c - k) / k;
            }
            t.f = 0.0;
            break;
        }
        case GROUP_PSEUDO_XRS: {
            const int j = strip_no(gp);
            const double k = strip_rate(gp);
            const double x = F && j >= 1 && j <= 11 ? F[j - 1] : 0.0;
            if (u) {
                t.m = c >= 0.0005 ? k / c : 1.0;
            } else if (k != v_rate || (c <= k && x != 1.0)) {
                t.m = base > 0.0 ? k / base : 1.0;
            } else if (k >= c || (c > -1e-12 && c < 1e-12)) {
                t.m = 1.0;
            } else {
                t.m = k / c;
            }
            t.f = x * s;
            break;
        }
        case GROUP_PSEUDO_HMBS: {
            /* The participation balance is the loan's value of the deal's
            ** LOANVAL #var; a deal without one adds nothing. */
            t.skip = true;
            const DEFINEVAR *dvp = cm_definevarp_from_name(cmop, "#HMBS_PARTICIPATION_BAL");
            if (dvp && dvp->dv_kind == DV_KIND_COLLAT && dvp->dv_mode == 7) {
                const double x = cm_access_pip_collat_loanval_definevar(cmop, pip, p, dvp->dv_n_slots);
                if (t.code != CODE_LEAVES) {
                    add(gp->group_mb.mb_vbalance, p, x);
                    add(gp->group_mb.mb_vperf_balance, p, x);
                }
            }
            continue;
        }
        default:
            t.m = 1.0;
            t.f = gp->group_pnote_names && pnote_own(cmop, pip, gp) ? 0.0 : s;
            break;
        }
        if (t.f == 0.0 && gp->group_is_pseudo != GROUP_PSEUDO_XRS_IO) t.skip = true;
    }

    /* The adds, group by group. */
    for (Target &t : targets) {
        if (t.skip) continue;
        GROUP *gp = t.gp;
        MB *gm = &gp->group_mb;
        const double f = t.f, m = t.m;
        const bool wacio = gp->group_is_pseudo == GROUP_PSEUDO_XRS_IO;
        const bool flows = t.code != CODE_ENTERS;
        const bool bals = t.code != CODE_LEAVES;
        auto flow = [&](double *dst, const double *src, double scale) {
            if (flows && dst && src) dst[p] += scale * src[p];
        };
        auto flow_amt = [&](double *dst, double x) {
            if (flows && dst) dst[p] += x;
        };
        auto bal_amt = [&](double *dst, double x) {
            if (bals && dst) dst[p] += x;
        };
        const double im = f == 0.0 ? m : m * f; /* the interest multiplier */
        flow(gm->mb_vprincipal, P->mb_vprincipal, f);
        flow(gm->mb_vinterest, P->mb_vinterest, im);
        if (gm->mb_voptimalinterest) flow_amt(gm->mb_voptimalinterest, im * O);
        if (flows && gm->mb_vcashflow)
            gm->mb_vcashflow[p] += f * ((m - 1.0) * at(P->mb_vinterest, p) + at(P->mb_vcashflow, p));
        flow(gm->mb_vschedprincipal, P->mb_vschedprincipal, f);
        if (P->mb_vballoonext && P->mb_vballoonext[p] != 0.0 && flows) {
            if (!gm->mb_vballoonext) {
                /* Made here, the vector is the block's own: a scenario copy
                ** of the groups (a class present-value run's) releases it
                ** with itself, as a group does. */
                cm_provide_vect(cmop, &gm->mb_vballoonext, 0, gm->mb_nper);
                cm_mb_own_extra_vect(gm, &MB::mb_vballoonext);
            }
            gm->mb_vballoonext[p] += f * P->mb_vballoonext[p];
        }
        flow(gm->mb_vservfeeamt, P->mb_vservfeeamt, f);
        if (cmop->cmo_sum_prepay_penalty) {
            flow(gm->mb_vprepaypenalty, P->mb_vprepaypenalty, f);
            flow(gm->mb_vprepaypenalty_points, P->mb_vprepaypenalty_points, f);
        }
        if (P->mb_vnotional) {
            if (!gm->mb_vnotional && bals) cm_provide_vect(cmop, &gm->mb_vnotional, 0, gm->mb_nper);
            bal_amt(gm->mb_vnotional, f * P->mb_vnotional[p]);
        }
        if (bals) {
            add(gp->group_vbondvals, p, (wacio ? t.w : f) * V);
            add_addl_bv(cmop, pip, gp, p, (wacio ? t.w : f) * b);
            add(gm->mb_vbalance, p, (wacio ? t.w : f) * b);
        }
        /* The IO strip group's balance is a notional one: the balance that
        ** pays the pool's interest above the strip rate at that rate. */
        if (wacio && bals && t.w != 0.0) {
            if (!gm->mb_vnotional) cm_provide_vect(cmop, &gm->mb_vnotional, 0, gm->mb_nper);
            add(gm->mb_vnotional, p, t.w * b);
        }
        if (cmop->cmo_arm_sums && pip->pi_armp && pip->pi_armp->arm_indexno != -1 && pip->pi_armp->arm_indexno != ARM_INDEX_DUMMY) {
            bal_amt(gp->group_varm_bals, (wacio ? t.w : f) * b);
            bal_amt(gp->group_varm_servfee, f * S);
        }
        if (!cmop->cmo_loan_adj_on && gm->mb_vperf_balance)
            gm->mb_vperf_balance[p] =
                gp->group_interest_only && gm->mb_vnotional ? gm->mb_vnotional[p] : at(gm->mb_vbalance, p);
        /* The credit block: losses, recoveries, defaults, deferred
        ** interest and the other loan-level amounts reach the groups of a
        ** loan-level deal only. */
        if (cmop->cmo_loan_adj_on) {
            flow(gm->mb_vlossprincipal, P->mb_vlossprincipal, f);
            flow(gm->mb_vrecovprincipal, P->mb_vrecovprincipal, f);
            flow(gm->mb_vlossinterest, P->mb_vlossinterest, f);
            if (cmop->cmo_sum_default_amt) flow(gm->mb_vdefaultamt, P->mb_vdefaultamt, f);
            flow(gm->mb_vdeferint, P->mb_vdeferint, f);
            flow(gm->mb_vforb_liq_b, P->mb_vforb_liq_b, f);
            flow(gm->mb_vdeferint_bal, P->mb_vdeferint_bal, f);
            if (bals && gm->mb_vperf_balance && P->mb_vperf_balance)
                gm->mb_vperf_balance[p] += (wacio ? t.w : f) * P->mb_vperf_balance[p];
            flow(gm->mb_vaccrued_unpaid, P->mb_vaccrued_unpaid, f);
            /* The feature vectors the pool's servicing flags say it
            ** carries (extra3/4 a CDS's notional, 1/2 a reference's
            ** flagged writedowns, 5/6 the coupon-cap shortfall). */
            const int32_t sf = pip->pi_servp ? pip->pi_servp->cmpiserv_flags : 0;
            const int32_t sf2 = pip->pi_servp ? pip->pi_servp->cmpiserv_flags2 : 0;
            const bool gref = pip->pi_category == 13;
            const bool swap = pip->pi_agency == 91 || pip->pi_agency == 93;
            if ((sf & PISERV_UNFUNDED_CDS) || gref) {
                if (P->mb_vextra3 || P->mb_vextra4) gp->group_extra_flags |= GROUP_EXTRA_CDS_NOTIONAL;
                if (bals) add_extra(cmop, gm, &MB::mb_vextra3, f * at(P->mb_vextra3, p), P->mb_vextra3, p);
                if (flows) add_extra(cmop, gm, &MB::mb_vextra4, f * at(P->mb_vextra4, p), P->mb_vextra4, p);
            }
            if ((need & CMO_COLL_NEED_EXTRA_VECTS_12) && flows) {
                if ((sf & PISERV_WRITEDOWN) || gref || swap)
                    add_extra(cmop, gm, &MB::mb_vextra1, f * at(P->mb_vextra1, p), P->mb_vextra1, p);
                if ((sf & PISERV_WRITEDOWN) || gref)
                    add_extra(cmop, gm, &MB::mb_vextra2, f * at(P->mb_vextra2, p), P->mb_vextra2, p);
            }
            if ((need & CMO_COLL_NEED_EXTRA_VECTS_56) && (sf2 & 0x1) && flows) {
                add_extra(cmop, gm, &MB::mb_vextra5, f * at(P->mb_vextra5, p), P->mb_vextra5, p);
                add_extra(cmop, gm, &MB::mb_vextra6, f * at(P->mb_vextra6, p), P->mb_vextra6, p);
            }
            /* The calculator's optional vectors the group's block keeps
            ** (those the host asked for). */
            if (cmop->cmo_has_addlvects)
                for (int i = 0; i < MB_N_ADDLVECTS; ++i)
                    if (gm->mb_addlvect_mask == 1023u || (gm->mb_addlvect_mask & (1u << i)))
                        flow(gm->mb_vaddl[i], P->mb_vaddl[i], f);
        }
        /* A line of credit's undrawn and defaulted-drawn balances and its
        ** draws, where the deal reads them and the loan draws. */
        if ((need & CMO_COLL_NEED_DRAWS) && pool_draws(pip)) {
            bal_amt(gm->mb_vundrawn, f * at(P->mb_vundrawn, p));
            bal_amt(gm->mb_vdrawn_defaulted, f * at(P->mb_vdrawn_defaulted, p));
            flow(gm->mb_vdraw_amt, P->mb_vdraw_amt, f);
            flow(gm->mb_vdraw_prin, P->mb_vdraw_prin, f);
        }
        /* The PIK balances, amounts and payments of a pool that carries
        ** them: the group makes its vectors with the first such pool. */
        if (carries_pik(pip, P)) {
            for (double **v : {&gm->mb_vpikbal, &gm->mb_vpikbal_def, &gm->mb_vpikpmt, &gm->mb_vpikamt})
                if (!*v) cm_provide_vect(cmop, v, 0, gm->mb_nper);
            flow(gm->mb_vpikpmt, P->mb_vpikpmt, f);
            flow(gm->mb_vpikamt, P->mb_vpikamt, f);
            bal_amt(gm->mb_vpikbal, f * at(P->mb_vpikbal, p));
            bal_amt(gm->mb_vpikbal_def, f * at(P->mb_vpikbal_def, p));
        }
        /* Negative scheduled principal is negative amortisation. */
        const double n = at(P->mb_vschedprincipal, p);
        if (cmop->cmo_negam_check && n < 0.0 && gp->group_negam_treatment != 1 && flows) {
            if (gp->group_negam_treatment == 2) {
                CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
                if (check.active() && n <= -0.01) {
                    char msg[300];
                    snprintf(msg, sizeof msg, "group %d does not expect negam, but loan %s has negam of %.2f", gp->group_no,
                             pip->pi_pnum[0] ? pip->pi_pnum : "000000", -n);
                    cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, msg, "", "");
                }
            } else {
                add(gm->mb_vschedprincipal, p, -f * n);
                add(gp->group_vnegam, p, -f * n);
            }
        }
        if (cmop->cmo_lang_version > 5 && flows) {
            const double Rr = reinvestable(gp->group_cf_reinv_type ? gp : own);
            add(gp->group_vreinv_days, p, pip->pi_reinv_days * Rr * f);
        }
        if (flows) {
            add(gp->group_varm_margin, p, f * M);
            add(gp->group_vservcash, p, f * S);
            add(gp->group_vnetint, p, f * I);
            /* the interest at the unmodified coupon (read under need bit 0x80) */
            add(gp->group_vnetint_alt, p, f * G);
            if ((need & CMO_COLL_NEED_UNMODIFIED) && gm->mb_vaccrual && P->mb_vaccrual) gm->mb_vaccrual[p] += im * P->mb_vaccrual[p];
            if (need & CMO_COLL_NEED_NET_LIFECAP) add(gp->group_vnetlifecap, p, f * Ic);
            if (need & CMO_COLL_NEED_REMTERM) add(gp->group_vremterm, p, f * remterm_bal);
            if (need & CMO_COLL_NEED_XRS_IO) {
                add(gp->group_vxrsio_int, p, f * E);
                if (need & CMO_COLL_NEED_UNMODIFIED) add(gp->group_vxrsio_int_unmod, p, f * E2);
            }
            if (add_next) {
                /* The next period's coupon interest, known at the pool's last period. */
                const double Q = share * at(basis, p) / 1200.0;
                add(gp->group_vnetint, p + 1, f * c * Q);
                if ((need & CMO_COLL_NEED_XRS_IO) && v_rate < c) add(gp->group_vxrsio_int, p + 1, f * (c - v_rate) * Q);
                if ((need & CMO_COLL_NEED_XRS_IO) && (need & CMO_COLL_NEED_UNMODIFIED) && v_rate < base)
                    add(gp->group_vxrsio_int_unmod, p + 1, f * (base - v_rate) * Q);
            }
        }
    }
    if (cmop->cmo_loan_adj_on && !sub_pool) loan_level_phase(cmop, pip, P, own, targets, F, c, q, s, p, accumulate);
}

void cm_pool_to_coll_per0(CMO *cmop, POOL_INFO *pip, MB *mbp, GROUP *groupp)
{
    /* Period 0 of a pool's block (its own rates, accumulated, nothing for
    ** the next period) moved into its own group when it goes there alone:
    ** the one target of cm_pool_to_coll_1per (share 1, interest multiplier
    ** 1, flows and balances both), its amounts the same expressions added
    ** in the same order. Every other pool, and one whose period would
    ** provide a group vector, report negative amortisation or raise, takes
    ** cm_pool_to_coll_1per itself. */
    GROUP *own = groupp ? groupp : cm_coll_group_or_die(cmop, pip->pi_groupno);
    MB *gm = &own->group_mb;
    const MB *P = mbp;
    const bool alone = cmbs_plain_paths_on() && P && P->mb_vbalance && P != gm && interest_share(pip, P) == 1.0 &&
                       !(cmop->cmo_coll_need_bits & CMO_COLL_NEED_UNMODIFIED) && !own->group_interest_only && plain_pool(cmop, pip) &&
                       !(!cm_group_has_formula(own) && cmop->cmo_n_subset_groups) && !pip->pi_xrs_frac &&
                       !cmop->cmo_loan_adj_on && 1 <= own->group_mb.mb_nper + 20 && 1 <= P->mb_nper + 20 &&
                       !(P->mb_vnotional && !gm->mb_vnotional) && !carries_pik(pip, P) &&
                       !(P->mb_vballoonext && P->mb_vballoonext[0] != 0.0 && !gm->mb_vballoonext) &&
                       !(cmop->cmo_negam_check && at(P->mb_vschedprincipal, 0) < 0.0 && own->group_negam_treatment != 1) &&
                       !((cmop->cmo_coll_need_bits & CMO_COLL_NEED_DRAWS) && pool_draws(pip));
    if (!alone) {
        cm_pool_to_coll_1per(cmop, 0, pip, mbp, mbp, groupp, 1, 0, 0);
        return;
    }
    const int p = 0;
    const uint32_t need = cmop->cmo_coll_need_bits;
    const double *basis = P->mb_vnotional ? P->mb_vnotional : P->mb_vbalance;
    const double B = at(basis, 0);
    const double q = B / 1200.0;
    const double c = P->mb_net_coupon;
    const double r = P->mb_serv_fee;
    const double I = B > 1e-200 ? q * c : 0.0;
    const double S = B > 1e-200 ? q * r : 0.0;
    const double remterm_bal = (pip->pi_remterm - p) * B;
    double M = 0.0, Ic = I;
    if (const PI_ARM *ap = pip->pi_armp) {
        if (ap->arm_indexno != -1 && ap->arm_indexno != ARM_INDEX_DUMMY) M = q * ap->arm_margin;
        if (ap->arm_life_cap != 99999.0 && ap->arm_life_cap < 90.0) Ic = ap->arm_life_cap * q - (r - pip->pi_servfee) * q;
    }
    const double O = P->mb_voptimalinterest ? P->mb_voptimalinterest[p] : 0.0;
    const double g = c + r; /* no need bit 0x80 here */
    const double G = B > 1e-200 ? q * g : I;
    const double b = at(P->mb_vbalance, p);
    const double V = b;
    const double s = 1.0;
    const double base = g;
    mbp->mb_xrs_frac = nullptr;

    double k_own = 0.0;
    if (!own->group_is_pseudo && own->group_n_xrs > 0 && own->group_v_xrsp && own->group_v_xrsp[own->group_n_xrs - 1])
        k_own = own->group_v_xrsp[own->group_n_xrs - 1]->xrs_rate;
    else if (own->group_has_pass_thru_rate)
        k_own = own->group_pass_thru_rate;
    double E = 0.0, E2 = 0.0;
    if ((need & CMO_COLL_NEED_XRS_IO) && k_own > 0.0) {
        E = k_own < c ? (c - k_own) * q : 0.0;
        E2 = k_own < base ? (base - k_own) * q : 0.0;
    }

    const double f = s, m = 1.0, w = 0.0;
    const bool wacio = own->group_is_pseudo == GROUP_PSEUDO_XRS_IO;
    const auto flow = [&](double *dst, const double *src, double scale) {
        if (dst && src) dst[p] += scale * src[p];
    };
    const double im = f == 0.0 ? m : m * f;
    flow(gm->mb_vprincipal, P->mb_vprincipal, f);
    flow(gm->mb_vinterest, P->mb_vinterest, im);
    if (gm->mb_voptimalinterest) gm->mb_voptimalinterest[p] += im * O;
    if (gm->mb_vcashflow) gm->mb_vcashflow[p] += f * ((m - 1.0) * at(P->mb_vinterest, p) + at(P->mb_vcashflow, p));
    flow(gm->mb_vschedprincipal, P->mb_vschedprincipal, f);
    if (P->mb_vballoonext && P->mb_vballoonext[p] != 0.0) gm->mb_vballoonext[p] += f * P->mb_vballoonext[p];
    flow(gm->mb_vservfeeamt, P->mb_vservfeeamt, f);
    if (cmop->cmo_sum_prepay_penalty) {
        flow(gm->mb_vprepaypenalty, P->mb_vprepaypenalty, f);
        flow(gm->mb_vprepaypenalty_points, P->mb_vprepaypenalty_points, f);
    }
    if (P->mb_vnotional) gm->mb_vnotional[p] += f * P->mb_vnotional[p];
    add(own->group_vbondvals, p, (wacio ? w : f) * V);
    add_addl_bv(cmop, pip, own, p, (wacio ? w : f) * b);
    add(gm->mb_vbalance, p, (wacio ? w : f) * b);
    if (cmop->cmo_arm_sums && pip->pi_armp && pip->pi_armp->arm_indexno != -1 && pip->pi_armp->arm_indexno != ARM_INDEX_DUMMY) {
        add(own->group_varm_bals, p, (wacio ? w : f) * b);
        add(own->group_varm_servfee, p, f * S);
    }
    if (gm->mb_vperf_balance)
        gm->mb_vperf_balance[p] = own->group_interest_only && gm->mb_vnotional ? gm->mb_vnotional[p] : at(gm->mb_vbalance, p);
    /* Not a loan-level deal: the credit block stays with the pool. */
    if (cmop->cmo_lang_version > 5) {
        double Rr;
        switch (own->group_cf_reinv_type) {
        case 1: Rr = at(P->mb_vinterest, p); break;
        case 2: Rr = at(P->mb_vprincipal, p); break;
        case 3: Rr = 0.0; break;
        default: Rr = at(P->mb_vcashflow, p); break;
        }
        add(own->group_vreinv_days, p, pip->pi_reinv_days * Rr * f);
    }
    add(own->group_varm_margin, p, f * M);
    add(own->group_vservcash, p, f * S);
    add(own->group_vnetint, p, f * I);
    add(own->group_vnetint_alt, p, f * G);
    if ((need & CMO_COLL_NEED_UNMODIFIED) && gm->mb_vaccrual && P->mb_vaccrual) gm->mb_vaccrual[p] += im * P->mb_vaccrual[p];
    if (need & CMO_COLL_NEED_NET_LIFECAP) add(own->group_vnetlifecap, p, f * Ic);
    if (need & CMO_COLL_NEED_REMTERM) add(own->group_vremterm, p, f * remterm_bal);
    if (need & CMO_COLL_NEED_XRS_IO) {
        add(own->group_vxrsio_int, p, f * E);
        if (need & CMO_COLL_NEED_UNMODIFIED) add(own->group_vxrsio_int_unmod, p, f * E2);
    }
}

void cm_update_group_paid_down_collatper_for_tranches(CMO *cmop, GROUP *groupp, int per, int one_period)
{
    (void)cmop;
    const MB *mb = &groupp->group_mb;
    const double *B = mb->mb_vbalance, *N = mb->mb_vnotional, *F = mb->mb_vcashflow;
    const int last = groupp->group_nvect > 0 ? groupp->group_nvect - 1 : -1;
    if (!B || per < 0 || per > last) return;
    auto negligible = [&](int k) { return !F || (F[k] > -0.0005 && F[k] < 0.0005); };
    int &P = groupp->group_paid_down_collatper;
    if (one_period) {
        if (per < P) {
            groupp->group_paid_down_recheck = 0;
            return;
        }
        if (B[per] < 0.0005 && (!N || N[per] < 0.0005) && !groupp->group_paid_down_recheck) {
            if (!negligible(per))
                P = per;
            else if (per <= 1)
                P = 1;
        } else {
            P = per + 1;
        }
        if (groupp->group_last_per > 0 && P > groupp->group_last_per) P = groupp->group_last_per;
        if (groupp->group_paid_down_cap != 0.0 && P > (int)groupp->group_paid_down_cap) P = (int)groupp->group_paid_down_cap;
        groupp->group_paid_down_recheck = 0;
    } else {
        if (per <= 0 || per <= P) return;
        if (B[per] >= 0.0005 || !negligible(per)) {
            P = per;
        } else {
            for (int k = per - 1; k >= P && k >= 1; k--) {
                if (B[k] >= 0.0005) {
                    P = k + 1;
                    break;
                }
                if (!negligible(k)) {
                    P = k;
                    break;
                }
            }
        }
    }
    /* The tranches' processing reads the paid-down period as the first
    ** period with nothing left. */
    groupp->group_paiddown_per = P;
}

namespace {

/* Whether an entry of periods 0 .. nper is not zero (of either sign; a NaN
** is not zero): every entry's bits but the sign ored in one pass without
** an exit per entry (most pools have none), several entries at a time. */
bool any_nonzero(const double *v, int nper)
{
    uint64_t bits = 0;
    for (int p = 0; p <= nper; p++) {
        uint64_t b;
        std::memcpy(&b, v + p, sizeof b);
        bits |= b << 1;
    }
    return bits != 0;
}

/* The facts of cm_pool_to_coll_facts; the sources at +0.0 only with zeros. */
void pool_facts(const CMO *cmop, const POOL_INFO *pip, const MB *P, int nper, CM_POOL_XFER_FACTS *xp, bool zeros)
{
    CM_POOL_XFER_FACTS &x = *xp;
    x = CM_POOL_XFER_FACTS{};
    x.xf_mbp = P;
    x.xf_groupno = pip->pi_groupno;
    x.xf_category = pip->pi_category;
    x.xf_curbal = pip->pi_curbal;
    x.xf_plain = cmbs_plain_paths_on() && P && P->mb_vbalance && !pip->pi_xrs_frac && nper + 1 <= P->mb_nper + 20 &&
                 interest_share(pip, P) == 1.0 && plain_pool(cmop, pip) && !carries_pik(pip, P);
    if (!x.xf_plain) return;
    x.xf_notional = P->mb_vnotional != nullptr;
    x.xf_xrs_frac = P->mb_xrs_frac != nullptr;
    if (P->mb_vballoonext) x.xf_balloon = any_nonzero(P->mb_vballoonext, nper);
    if (cmop->cmo_negam_check && P->mb_vschedprincipal)
        for (int p = 0; p <= nper && !x.xf_negam; p++) x.xf_negam = P->mb_vschedprincipal[p] < 0.0;
    if (cmop->cmo_loan_adj_on && P->mb_vprepaypenalty) x.xf_penalty = any_nonzero(P->mb_vprepaypenalty, nper);
    x.xf_draws = pool_draws(pip) && P->mb_vdraw_amt;
    for (const double *v : P->mb_vaddl) x.xf_addl = x.xf_addl || v;
    for (const double *v : {P->mb_vextra1, P->mb_vextra2, P->mb_vextra3, P->mb_vextra4, P->mb_vextra5, P->mb_vextra6})
        x.xf_extra = x.xf_extra || v;
    if (!zeros) return;
    /* The vectors of amounts most pools leave at +0.0 (no losses, no
    ** penalties): the threads that move the pool then need not read them. */
    const double *maybe[] = {P->mb_vlossprincipal, P->mb_vrecovprincipal, P->mb_vlossinterest,
                             P->mb_vdefaultamt,    P->mb_vdeferint,       P->mb_vaccrual,
                             P->mb_vprepaypenalty, P->mb_vprepaypenalty_points};
    static_assert(sizeof maybe / sizeof maybe[0] <= sizeof x.xf_zero / sizeof x.xf_zero[0]);
    for (const double *v : maybe) {
        if (!v) continue;
        uint64_t bits = 0;
        for (int p = 0; p <= nper; p++) {
            uint64_t b;
            std::memcpy(&b, v + p, sizeof b);
            bits |= b;
        }
        if (!bits) x.xf_zero[x.xf_nzero++] = v;
    }
}

} // namespace

void cm_pool_to_coll_facts(const CMO *cmop, const POOL_INFO *pip, const MB *P, int nper, int zeros,
                           CM_POOL_XFER_FACTS *xp)
{
    pool_facts(cmop, pip, P, nper, xp, zeros != 0);
}

namespace {

/* Whether the whole of a pool's transfer (periods 0 .. nper) may take
** own_group_transfer: the pool goes to its own group alone (no subset
** groups to evaluate, no strips, no loan-level phase that adds), every period lies
** within the vectors, and no period would provide a group vector, report
** negative amortisation or raise. Anything else takes the period-by-period
** transfer, which handles every case. The decision comes in two halves:
** what the pool and its block alone tell (the facts, which a pool worker
** takes while the block is in its cache), then what the group and the deal
** add. */
bool own_group_only(const CMO *cmop, const CM_POOL_XFER_FACTS &x, const GROUP *own, int accumulate, int nper)
{
    if (!x.xf_plain) return false;
    if (accumulate && (!cm_group_has_formula(own) || x.xf_category == 13) && cmop->cmo_n_subset_groups) return false;
    /* Deals that read unmodified coupons, and interest-only groups (their
    ** pools are checked), take the period transfer. */
    if ((cmop->cmo_coll_need_bits & CMO_COLL_NEED_UNMODIFIED) || own->group_interest_only) return false;
    /* A loan-level deal's last phase adds nothing for a pool summed into a
    ** group without strips, with no penalty and no due-date interest. */
    if (cmop->cmo_loan_adj_on &&
        (!accumulate || cmop->cmo_adj_coupon || x.xf_penalty ||
         !(own->group_is_pseudo || own->group_n_xrs <= 0 || !own->group_v_xrsp || x.xf_category == 13)))
        return false;
    /* Draws the deal reads and the optional vectors a loan-level deal
    ** sums take the period transfer. */
    if (x.xf_draws && (cmop->cmo_coll_need_bits & CMO_COLL_NEED_DRAWS)) return false;
    if (x.xf_addl && cmop->cmo_loan_adj_on && cmop->cmo_has_addlvects && own->group_mb.mb_addlvect_mask) return false;
    if (x.xf_extra && cmop->cmo_loan_adj_on) return false;
    if (nper + 1 > own->group_mb.mb_nper + 20) return false;
    const MB *gm = &own->group_mb;
    if (x.xf_mbp == gm) return false;
    if (x.xf_notional && !gm->mb_vnotional) return false;
    if (x.xf_balloon && !gm->mb_vballoonext) return false;
    if (x.xf_negam && cmop->cmo_negam_check && own->group_negam_treatment != 1) return false;
    return true;
}

bool own_group_only(const CMO *cmop, const POOL_INFO *pip, const MB *P, const GROUP *own, int accumulate, int nper)
{
    CM_POOL_XFER_FACTS x;
    pool_facts(cmop, pip, P, nper, &x, false);
    return own_group_only(cmop, x, own, accumulate, nper);
}

/* Whether the n entries at a and the n at b share memory. */
bool overlaps(const double *a, const double *b, int n)
{
    const auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t len = (std::uintptr_t)n * sizeof(double);
    return x < y + len && y < x + len;
}

/* The adds of whole vectors below make two entries in one packed add where
** the vectors share no memory (or are the same vector, each entry then
** read before it is written, as one at a time): each entry keeps its own
** multiply and add, in the same order, so the sums are the same bits. The
** plain loops stay for the rest, and on targets without SSE2. */

void add_plain(double *dst, const double *src, int n);

/* dst[p] += scale * src[p] for p in 0 .. n-1. A scale of 1 multiplies
** every value to itself (a NaN to the same quiet NaN), so the products are
** left out. */
void add_scaled(double *dst, const double *src, double scale, int n)
{
    if (scale == 1.0) {
        add_plain(dst, src, n);
        return;
    }
    int p = 0;
#if defined(__SSE2__)
    if (dst == src || !overlaps(dst, src, n)) {
        const __m128d s = _mm_set1_pd(scale);
        for (; p + 4 <= n; p += 4) {
            const __m128d a = _mm_add_pd(_mm_loadu_pd(dst + p), _mm_mul_pd(s, _mm_loadu_pd(src + p)));
            const __m128d b = _mm_add_pd(_mm_loadu_pd(dst + p + 2), _mm_mul_pd(s, _mm_loadu_pd(src + p + 2)));
            _mm_storeu_pd(dst + p, a);
            _mm_storeu_pd(dst + p + 2, b);
        }
        for (; p + 2 <= n; p += 2)
            _mm_storeu_pd(dst + p, _mm_add_pd(_mm_loadu_pd(dst + p), _mm_mul_pd(s, _mm_loadu_pd(src + p))));
    }
#endif
    for (; p < n; p++) dst[p] += scale * src[p];
}

/* dst[p] += src[p] for p in 0 .. n-1. */
void add_plain(double *dst, const double *src, int n)
{
    int p = 0;
#if defined(__SSE2__)
    if (dst == src || !overlaps(dst, src, n)) {
        for (; p + 4 <= n; p += 4) {
            const __m128d a = _mm_add_pd(_mm_loadu_pd(dst + p), _mm_loadu_pd(src + p));
            const __m128d b = _mm_add_pd(_mm_loadu_pd(dst + p + 2), _mm_loadu_pd(src + p + 2));
            _mm_storeu_pd(dst + p, a);
            _mm_storeu_pd(dst + p + 2, b);
        }
        for (; p + 2 <= n; p += 2) _mm_storeu_pd(dst + p, _mm_add_pd(_mm_loadu_pd(dst + p), _mm_loadu_pd(src + p)));
    }
#endif
    for (; p < n; p++) dst[p] += src[p];
}

/* a[p] += scale * src[p], then b[p] += scale * src[p], for p in 0 .. n-1:
** one read of the source for two sums. Entry by entry when a and b are
** the same vector, or share no memory, and neither shares the source's:
** the same additions in the same order as the two whole passes. */
void add_scaled_twice(double *a, double *b, const double *src, double scale, int n)
{
    if (!((a == b || !overlaps(a, b, n)) && !overlaps(a, src, n) && !overlaps(b, src, n))) {
        add_scaled(a, src, scale, n);
        add_scaled(b, src, scale, n);
        return;
    }
    int p = 0;
#if defined(__SSE2__)
    const __m128d s = _mm_set1_pd(scale);
    for (; p + 2 <= n; p += 2) {
        const __m128d x = _mm_mul_pd(s, _mm_loadu_pd(src + p));
        _mm_storeu_pd(a + p, _mm_add_pd(_mm_loadu_pd(a + p), x));
        _mm_storeu_pd(b + p, _mm_add_pd(_mm_loadu_pd(b + p), x));
    }
#endif
    for (; p < n; p++) {
        const double x = scale * src[p];
        a[p] += x;
        b[p] += x;
    }
}

/* dst[p] += c for p in 0 .. n-1. */
void add_const(double *dst, double c, int n)
{
    int p = 0;
#if defined(__SSE2__)
    const __m128d k = _mm_set1_pd(c);
    for (; p + 4 <= n; p += 4) {
        const __m128d a = _mm_add_pd(_mm_loadu_pd(dst + p), k);
        const __m128d b = _mm_add_pd(_mm_loadu_pd(dst + p + 2), k);
        _mm_storeu_pd(dst + p, a);
        _mm_storeu_pd(dst + p + 2, b);
    }
    for (; p + 2 <= n; p += 2) _mm_storeu_pd(dst + p, _mm_add_pd(_mm_loadu_pd(dst + p), k));
#endif
    for (; p < n; p++) dst[p] += c;
}

/* One period of the usual coupon vectors, B the period's interest basis. */
template <bool Margin = true>
__attribute__((always_inline)) inline void usual_coupon(int p, double B, double *margin, double *servcash,
                                                       double *netint, double *netalt, double f, double c, double r,
                                                       double g)
{
    /* The products are made whether or not the basis is live, and then
    ** chosen: the loop then has no branch. */
    const double q = B / 1200.0;
    const bool live = B > 1e-200;
    const double qc = q * c, qr = q * r, qg = q * g;
    const double I = live ? qc : 0.0;
    const double S = live ? qr : 0.0;
    if (Margin) margin[p] += f * 0.0;
    servcash[p] += f * S;
    netint[p] += f * I;
    netalt[p] += f * (live ? qg : I);
}

/* The usual coupon vectors' pass over periods 0 .. nper when none of the
** four shares memory with another or with the basis: the same additions,
** which the compiler may then make several periods at a time. Compiled on
** the premise that no floating-point operation traps (the engine enables
** no trap), which lets the compiler make the basis test a lane select, and
** without contraction as the rest of the engine; the amounts are the same
** bits either way. */
#if defined(__GNUC__) && !defined(__clang__)
#define XFER_NO_TRAPPING_MATH __attribute__((optimize("no-trapping-math", "fp-contract=off")))
#else
#define XFER_NO_TRAPPING_MATH
#endif
#if defined(XFER_WIDE_COUPON)
/* Four periods in one operation on processors with 256-bit vectors (the
** quotient is the correctly rounded one at any width; no contraction: the
** target has no fused multiply-add), from period p while four remain; the
** period the caller goes on from. */
template <bool Margin>
__attribute__((target("avx"), optimize("no-trapping-math", "fp-contract=off"))) int
usual_coupon_wide(int p, int nper, const double *__restrict basis, double *__restrict margin,
                  double *__restrict servcash, double *__restrict netint, double *__restrict netalt, double f, double c,
                  double r, double g)
{
    const __m256d k1200 = _mm256_set1_pd(1200.0), tiny = _mm256_set1_pd(1e-200), vf = _mm256_set1_pd(f);
    const __m256d vc = _mm256_set1_pd(c), vr = _mm256_set1_pd(r), vg = _mm256_set1_pd(g);
    const __m256d fz = _mm256_mul_pd(vf, _mm256_setzero_pd());
    for (; p + 3 <= nper; p += 4) {
        const __m256d B = _mm256_loadu_pd(basis + p - 1);
        const __m256d q = _mm256_div_pd(B, k1200);
        const __m256d live = _mm256_cmp_pd(B, tiny, _CMP_GT_OS);
        const __m256d I = _mm256_and_pd(live, _mm256_mul_pd(q, vc));
        const __m256d S = _mm256_and_pd(live, _mm256_mul_pd(q, vr));
        const __m256d G = _mm256_or_pd(_mm256_and_pd(live, _mm256_mul_pd(q, vg)), _mm256_andnot_pd(live, I));
        if (Margin) _mm256_storeu_pd(margin + p, _mm256_add_pd(_mm256_loadu_pd(margin + p), fz));
        _mm256_storeu_pd(servcash + p, _mm256_add_pd(_mm256_loadu_pd(servcash + p), _mm256_mul_pd(vf, S)));
        _mm256_storeu_pd(netint + p, _mm256_add_pd(_mm256_loadu_pd(netint + p), _mm256_mul_pd(vf, I)));
        _mm256_storeu_pd(netalt + p, _mm256_add_pd(_mm256_loadu_pd(netalt + p), _mm256_mul_pd(vf, G)));
    }
    return p;
}

bool wide_coupon_on()
{
    static const bool on = __builtin_cpu_supports("avx");
    return on;
}
#endif

template <bool Margin>
XFER_NO_TRAPPING_MATH void usual_coupon_pass(int nper, const double *__restrict basis, double *__restrict margin,
                       double *__restrict servcash, double *__restrict netint, double *__restrict netalt, double f,
                       double c, double r, double g)
{
    usual_coupon<Margin>(0, basis[0], margin, servcash, netint, netalt, f, c, r, g);
    int p = 1;
#if defined(XFER_WIDE_COUPON)
    if (wide_coupon_on()) p = usual_coupon_wide<Margin>(p, nper, basis, margin, servcash, netint, netalt, f, c, r, g);
#endif
#if defined(__SSE2__)
    /* Two periods in one packed operation: the same quotient, products,
    ** choice by the basis test (a lane mask) and additions per entry. */
    const __m128d k1200 = _mm_set1_pd(1200.0), tiny = _mm_set1_pd(1e-200), vf = _mm_set1_pd(f);
    const __m128d vc = _mm_set1_pd(c), vr = _mm_set1_pd(r), vg = _mm_set1_pd(g);
    const __m128d fz = _mm_mul_pd(vf, _mm_setzero_pd());
    for (; p + 1 <= nper; p += 2) {
        const __m128d B = _mm_loadu_pd(basis + p - 1);
        const __m128d q = _mm_div_pd(B, k1200);
        const __m128d live = _mm_cmpgt_pd(B, tiny);
        const __m128d I = _mm_and_pd(live, _mm_mul_pd(q, vc));
        const __m128d S = _mm_and_pd(live, _mm_mul_pd(q, vr));
        const __m128d G = _mm_or_pd(_mm_and_pd(live, _mm_mul_pd(q, vg)), _mm_andnot_pd(live, I));
        if (Margin) _mm_storeu_pd(margin + p, _mm_add_pd(_mm_loadu_pd(margin + p), fz));
        _mm_storeu_pd(servcash + p, _mm_add_pd(_mm_loadu_pd(servcash + p), _mm_mul_pd(vf, S)));
        _mm_storeu_pd(netint + p, _mm_add_pd(_mm_loadu_pd(netint + p), _mm_mul_pd(vf, I)));
        _mm_storeu_pd(netalt + p, _mm_add_pd(_mm_loadu_pd(netalt + p), _mm_mul_pd(vf, G)));
    }
#endif
    for (; p <= nper; p++) usual_coupon<Margin>(p, basis[p - 1], margin, servcash, netint, netalt, f, c, r, g);
}

/* Whether every entry of periods 0 .. nper is a zero of either sign: the
** bits but the sign ored over blocks of entries, several in one operation,
** leaving at the first block that holds another value (most vectors that
** are not zero are so from their first periods). */
bool all_zero(const double *v, int nper)
{
    const int n = nper + 1;
    int p = 0;
#if defined(__SSE2__)
    const __m128i keep = _mm_set1_epi64x(0x7fffffffffffffffLL), none = _mm_setzero_si128();
    const auto at2 = [v](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(v + k)); };
    for (; p + 16 <= n; p += 16) {
        const __m128i a = _mm_or_si128(_mm_or_si128(at2(p), at2(p + 2)), _mm_or_si128(at2(p + 4), at2(p + 6)));
        const __m128i b = _mm_or_si128(_mm_or_si128(at2(p + 8), at2(p + 10)), _mm_or_si128(at2(p + 12), at2(p + 14)));
        const __m128i x = _mm_and_si128(_mm_or_si128(a, b), keep);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, none)) != 0xFFFF) return false;
    }
#endif
    uint64_t bits = 0;
    for (; p < n; p++) {
        uint64_t b;
        std::memcpy(&b, v + p, sizeof b);
        bits |= b << 1;
    }
    return bits == 0;
}

/* The transfer of periods 0 .. nper of a pool that goes to its own group
** alone (own_group_only): what cm_pool_to_coll_1per does for that one
** target (share 1, interest multiplier 1, flows and balances both moved),
** with the per-pool decisions taken once. Every amount is the same
** expression on the same operands, added in the same order, so the sums
** are the same bits. steps chooses the families of group vectors moved
** (CM_XFER_*): no family reads a vector another writes, so families may be
** moved apart, by different threads. */
void own_group_transfer(CMO *cmop, int nper, POOL_INFO *pip, const MB *P, const MB *R, GROUP *own, int add_last,
                        int steps, const CM_POOL_XFER *zerop = nullptr, bool into_sums = false)
{
    MB *gm = &own->group_mb;
    const uint32_t need = cmop->cmo_coll_need_bits;
    const double f = 1.0, m = 1.0, im = m * f;
    const bool wacio = own->group_is_pseudo == GROUP_PSEUDO_XRS_IO;
    const double wb = wacio ? 0.0 : f; /* the own group's WAC-IO multiplier is never set */
    const double *basis = P->mb_vnotional ? P->mb_vnotional : P->mb_vbalance;
    const PI_ARM *ap = pip->pi_armp;
    const bool arm_index = ap && ap->arm_indexno != -1 && ap->arm_indexno != ARM_INDEX_DUMMY;
    const bool arm_cap = ap && ap->arm_life_cap != 99999.0 && ap->arm_life_cap < 90.0;
    const bool arm_sums = cmop->cmo_arm_sums && arm_index;
    const bool reinv = cmop->cmo_lang_version > 5;
    const bool penalties = cmop->cmo_sum_prepay_penalty != 0;
    const bool negam = cmop->cmo_negam_check && own->group_negam_treatment != 1; /* no negative entry: checked */
    const double *reinv_src = own->group_cf_reinv_type == 1   ? P->mb_vinterest
                              : own->group_cf_reinv_type == 2 ? P->mb_vprincipal
                              : own->group_cf_reinv_type == 3 ? nullptr
                                                              : P->mb_vcashflow;
    const bool reinv_zero = own->group_cf_reinv_type == 3;
    /* Excess over the strip rate of the own group. */
    double k_own = 0.0;
    if (!own->group_is_pseudo && own->group_n_xrs > 0 && own->group_v_xrsp && own->group_v_xrsp[own->group_n_xrs - 1])
        k_own = own->group_v_xrsp[own->group_n_xrs - 1]->xrs_rate;
    else if (own->group_has_pass_thru_rate)
        k_own = own->group_pass_thru_rate;
    const bool perf_notional = own->group_interest_only && gm->mb_vnotional;
    const bool loan_level = cmop->cmo_loan_adj_on != 0;

    /* Each entry of a group vector receives at most one amount of the pool,
    ** so the vectors can be moved one after the other; the performing
    ** balance, which reads the group's balance, comes after it. */
    /* A source known to hold +0.0 over the periods (zerop) adds +0.0 at a
    ** finite scale without its sign bit: the same sums, without reading the
    ** source, which another core wrote. */
    const auto zero = [&](const double *src) {
        for (int k = 0; zerop && k < zerop->xfer_nzero; k++)
            if (zerop->xfer_zero[k] == src) return true;
        return false;
    };
    /* Into a chunk's sums (into_sums) a source of zeros adds nothing at
    ** all. A sum starts at +0.0 and only receives additions; in rounding to
    ** nearest x + y is -0.0 only when both are -0.0, so a sum never holds
    ** -0.0, and s + (+-0.0) is s for every s but -0.0 (a NaN stays the same
    ** quiet NaN). A finite scale times a zero is a zero: the sum keeps its
    ** bits whether or not the source is added. The groups' own vectors may
    ** hold -0.0 and take every addition. */
    const auto move = [&](double *dst, const double *src, double scale) {
        if (!dst || !src) return;
        if (!std::signbit(scale) && std::isfinite(scale) && zero(src))
            add_const(dst, 0.0, nper + 1);
        else if (!(into_sums && std::isfinite(scale) && all_zero(src, nper)))
            add_scaled(dst, src, scale, nper + 1);
    };
    if (steps & CM_XFER_PRINCIPAL) move(gm->mb_vprincipal, P->mb_vprincipal, f);
    if (steps & CM_XFER_INTEREST) {
        move(gm->mb_vinterest, P->mb_vinterest, im);
        if (double *dst = gm->mb_voptimalinterest) {
            if (const double *O = P->mb_voptimalinterest)
                add_scaled(dst, O, im, nper + 1);
            else
                for (int p = 0; p <= nper; p++) dst[p] += im * optimal_from_interest(cmop, P, p);
        }
    }
    if (steps & CM_XFER_CASH)
        if (double *dst = gm->mb_vcashflow) {
            const double *const I = P->mb_vinterest, *const C = P->mb_vcashflow;
            int p = 0;
#if defined(__SSE2__)
            if (I && C && !overlaps(dst, I, nper + 1) && !overlaps(dst, C, nper + 1)) {
                const __m128d vf = _mm_set1_pd(f), vk = _mm_set1_pd(m - 1.0);
                for (; p + 1 <= nper; p += 2) {
                    const __m128d x = _mm_add_pd(_mm_mul_pd(vk, _mm_loadu_pd(I + p)), _mm_loadu_pd(C + p));
                    _mm_storeu_pd(dst + p, _mm_add_pd(_mm_loadu_pd(dst + p), _mm_mul_pd(vf, x)));
                }
            }
#endif
            for (; p <= nper; p++) dst[p] += f * ((m - 1.0) * at(I, p) + at(C, p));
        }
    if (steps & CM_XFER_SCHED) {
        move(gm->mb_vschedprincipal, P->mb_vschedprincipal, f);
        if (const double *src = P->mb_vballoonext)
            for (int p = 0; p <= nper; p++)
                if (src[p] != 0.0) gm->mb_vballoonext[p] += f * src[p];
    }
    if (steps & CM_XFER_FEES) {
        move(gm->mb_vservfeeamt, P->mb_vservfeeamt, f);
        if (penalties) {
            move(gm->mb_vprepaypenalty, P->mb_vprepaypenalty, f);
            move(gm->mb_vprepaypenalty_points, P->mb_vprepaypenalty_points, f);
        }
    }
    if (steps & CM_XFER_BALANCES) move(gm->mb_vnotional, P->mb_vnotional, f);
    /* The bond values and the balance take the same amounts: one pass. */
    const bool bv_bal = (steps & CM_XFER_BONDVALS) && (steps & CM_XFER_BALANCES) && own->group_vbondvals &&
                        gm->mb_vbalance && P->mb_vbalance && !pip->pi_bv_addl && !zero(P->mb_vbalance) &&
                        !(into_sums && all_zero(P->mb_vbalance, nper));
    if (bv_bal) add_scaled_twice(own->group_vbondvals, gm->mb_vbalance, P->mb_vbalance, wb, nper + 1);
    if ((steps & CM_XFER_BONDVALS) && !bv_bal) {
        move(own->group_vbondvals, P->mb_vbalance, wb);
        /* add_addl_bv adds nothing for a pool without additional bond values. */
        if (P->mb_vbalance && pip->pi_bv_addl)
            for (int p = 0; p <= nper; p++) add_addl_bv(cmop, pip, own, p, wb * P->mb_vbalance[p]);
    }
    if (steps & CM_XFER_BALANCES) {
        if (!bv_bal) move(gm->mb_vbalance, P->mb_vbalance, wb);
        if (arm_sums) move(own->group_varm_bals, P->mb_vbalance, wb);
        /* A loan-level deal sums the loans' performing balances; any other
        ** takes the group's balance as it stands. */
        if (loan_level)
            move(gm->mb_vperf_balance, P->mb_vperf_balance, wb);
        else if (into_sums) {
            /* A chunk's sums set the group's performing balance from the
            ** group's balance when they are added in (flush_sums): the
            ** shadow's own is scratch, or the balance's sum itself. */
        } else if (double *dst = gm->mb_vperf_balance) {
            const double *const from = perf_notional ? gm->mb_vnotional : gm->mb_vbalance;
            if (from && !overlaps(dst, from, nper + 1))
                std::memcpy(dst, from, (size_t)(nper + 1) * sizeof(double));
            else
                for (int p = 0; p <= nper; p++) dst[p] = perf_notional ? gm->mb_vnotional[p] : at(gm->mb_vbalance, p);
        }
    }
    /* The credit block reaches the groups of a loan-level deal only. */
    if ((steps & CM_XFER_LOSSES) && loan_level) {
        move(gm->mb_vlossprincipal, P->mb_vlossprincipal, f);
        move(gm->mb_vrecovprincipal, P->mb_vrecovprincipal, f);
    }
    if ((steps & CM_XFER_DEFAULTS) && loan_level) {
        move(gm->mb_vlossinterest, P->mb_vlossinterest, f);
        if (cmop->cmo_sum_default_amt) move(gm->mb_vdefaultamt, P->mb_vdefaultamt, f);
    }
    if (steps & CM_XFER_OTHER) {
        if (loan_level) move(gm->mb_vdeferint, P->mb_vdeferint, f);
        (void)negam; /* no negative scheduled principal reaches here */
        if (reinv && own->group_vreinv_days)
            for (int p = 0; p <= nper; p++) {
                const double Rr = reinv_zero ? 0.0 : at(reinv_src, p);
                own->group_vreinv_days[p] += pip->pi_reinv_days * Rr * f;
            }
        if (need & CMO_COLL_NEED_UNMODIFIED) {
            if (gm->mb_vaccrual && P->mb_vaccrual) move(gm->mb_vaccrual, P->mb_vaccrual, im);
        }
        if (loan_level) {
            move(gm->mb_vforb_liq_b, P->mb_vforb_liq_b, f);
            move(gm->mb_vdeferint_bal, P->mb_vdeferint_bal, f);
            move(gm->mb_vaccrued_unpaid, P->mb_vaccrued_unpaid, f);
        }
    }
    if (!(steps & CM_XFER_COUPON)) return;

    /* The amounts of the period's coupon, servicing and ARM terms. A pool
    ** at constant rates without ARM terms has the same coupon every
    ** period: one pass over the periods adds each period's amounts to the
    ** group vectors in the order the general loop adds them (an entry
    ** receives them in that order, whichever vectors are the same). */
    if (!ap && !R->mb_rate_vects) {
        /* no need bit 0x80 here */
        const double c = R->mb_net_coupon, r = R->mb_serv_fee, g = c + r, base = g;
        double *const armserv = arm_sums ? own->group_varm_servfee : nullptr;
        double *const margin = own->group_varm_margin, *const servcash = own->group_vservcash;
        double *const netint = own->group_vnetint, *const netalt = own->group_vnetint_alt;
        double *const lifecap = (need & CMO_COLL_NEED_NET_LIFECAP) ? own->group_vnetlifecap : nullptr;
        double *const remterm = (need & CMO_COLL_NEED_REMTERM) ? own->group_vremterm : nullptr;
        double *const xrsio = (need & CMO_COLL_NEED_XRS_IO) ? own->group_vxrsio_int : nullptr;
        double *const xrsio_unmod = (need & CMO_COLL_NEED_XRS_IO) && (need & CMO_COLL_NEED_UNMODIFIED) ? own->group_vxrsio_int_unmod : nullptr;
        const bool x_on = k_own > 0.0 && k_own < c, xu_on = k_own > 0.0 && k_own < base;
        const double X = x_on ? c - k_own : 0.0, Xu = xu_on ? base - k_own : 0.0;
        /* The usual vectors alone: the same additions without the tests. */
        const bool usual = !armserv && margin && servcash && netint && netalt && !lifecap && !remterm && !xrsio &&
                           !xrsio_unmod;
        bool apart = usual;
        if (usual) {
            const double *const v[] = {basis, margin, servcash, netint, netalt};
            for (int i = 0; i < 5; i++)
                for (int j = i + 1; j < 5; j++) apart = apart && !overlaps(v[i], v[j], nper + 1);
        }
        /* The margin receives f * 0.0 = +0.0 each period: nothing, into
        ** sums (see move). */
        if (apart && into_sums)
            usual_coupon_pass<false>(nper, basis, margin, servcash, netint, netalt, f, c, r, g);
        else if (apart)
            usual_coupon_pass<true>(nper, basis, margin, servcash, netint, netalt, f, c, r, g);
        else
            for (int p = 0; usual && p <= nper; p++)
                usual_coupon(p, p > 0 ? basis[p - 1] : basis[0], margin, servcash, netint, netalt, f, c, r, g);
        for (int p = 0; !usual && p <= nper; p++) {
            const double B = p > 0 ? basis[p - 1] : basis[0];
            const double q = B / 1200.0;
            const bool live = B > 1e-200;
            const double I = live ? q * c : 0.0;
            const double S = live ? q * r : 0.0;
            if (armserv) armserv[p] += f * S;
            if (margin) margin[p] += f * 0.0;
            if (servcash) servcash[p] += f * S;
            if (netint) netint[p] += f * I;
            if (netalt) netalt[p] += f * (live ? q * g : I);
            if (lifecap) lifecap[p] += f * I;
            if (remterm) remterm[p] += f * ((pip->pi_remterm - p) * B);
            if (xrsio) xrsio[p] += f * (x_on ? X * q : 0.0);
            if (xrsio_unmod) xrsio_unmod[p] += f * (xu_on ? Xu * q : 0.0);
        }
        if (add_last) {
            /* The next period's coupon interest, known at the pool's last period. */
            const double v_rate = k_own;
            const double Q = basis[nper] / 1200.0;
            add(own->group_vnetint, nper + 1, f * c * Q);
            if ((need & CMO_COLL_NEED_XRS_IO) && v_rate < c) add(own->group_vxrsio_int, nper + 1, f * (c - v_rate) * Q);
            if ((need & CMO_COLL_NEED_XRS_IO) && (need & CMO_COLL_NEED_UNMODIFIED) && v_rate < base)
                add(own->group_vxrsio_int_unmod, nper + 1, f * (base - v_rate) * Q);
        }
        return;
    }
    for (int p = 0; p <= nper; p++) {
        const double B = p > 0 ? basis[p - 1] : basis[0];
        const double q = B / 1200.0;
        const bool per_rates = R->mb_rate_vects && p >= 1;
        const double c = per_rates && P->mb_vcoupon ? P->mb_vcoupon[p] : R->mb_net_coupon;
        const double r = per_rates && P->mb_vserv_fee ? P->mb_vserv_fee[p] : R->mb_serv_fee;
        const double I = B > 1e-200 ? q * c : 0.0;
        const double S = B > 1e-200 ? q * r : 0.0;
        double M = 0.0, Ic = I;
        if (ap) {
            if (arm_index) M = q * (per_rates && P->mb_vmargin && B > 1e-200 ? P->mb_vmargin[p] : ap->arm_margin);
            if (arm_cap) Ic = ap->arm_life_cap * q - (r - pip->pi_servfee) * q;
        }
        const double g = per_rates && P->mb_vraw_coupon ? P->mb_vraw_coupon[p] : c + r; /* no need bit 0x80 here */
        const double G = B > 1e-200 ? q * g : I;
        const double base = g;
        if (arm_sums) add(own->group_varm_servfee, p, f * S);
        add(own->group_varm_margin, p, f * M);
        add(own->group_vservcash, p, f * S);
        add(own->group_vnetint, p, f * I);
        add(own->group_vnetint_alt, p, f * G);
        if (need & CMO_COLL_NEED_NET_LIFECAP) add(own->group_vnetlifecap, p, f * Ic);
        if (need & CMO_COLL_NEED_REMTERM) add(own->group_vremterm, p, f * ((pip->pi_remterm - p) * B));
        if (need & CMO_COLL_NEED_XRS_IO) {
            double E = 0.0, E2 = 0.0;
            if (k_own > 0.0) {
                E = k_own < c ? (c - k_own) * q : 0.0;
                E2 = k_own < base ? (base - k_own) * q : 0.0;
            }
            add(own->group_vxrsio_int, p, f * E);
            if (need & CMO_COLL_NEED_UNMODIFIED) add(own->group_vxrsio_int_unmod, p, f * E2);
        }
        if (add_last && p == nper) {
            /* The next period's coupon interest, known at the pool's last period. */
            const double v_rate = k_own;
            const double Q = basis[p] / 1200.0;
            add(own->group_vnetint, p + 1, f * c * Q);
            if ((need & CMO_COLL_NEED_XRS_IO) && v_rate < c) add(own->group_vxrsio_int, p + 1, f * (c - v_rate) * Q);
            if ((need & CMO_COLL_NEED_XRS_IO) && (need & CMO_COLL_NEED_UNMODIFIED) && v_rate < base)
                add(own->group_vxrsio_int_unmod, p + 1, f * (base - v_rate) * Q);
        }
    }
}

} // namespace

namespace {

/* The clears of a pool that runs longer than the pools before it: the next
** period's interest that the longest of them added at per_end + 1 is no
** longer a next period's. */
void clear_past_end(CMO *cmop, GROUP *gp, int nper, int per_end)
{
    if (nper <= per_end || per_end < 0) return;
    const uint32_t need = cmop->cmo_coll_need_bits;
    if ((need & CMO_COLL_NEED_END_NETRATE) && gp->group_vnetint) gp->group_vnetint[per_end + 1] = 0.0;
    if ((need & CMO_COLL_NEED_END_XRS_IO) && gp->group_vxrsio_int) gp->group_vxrsio_int[per_end + 1] = 0.0;
}

/* The group's running totals after the pool's periods are in: its last
** period and, when the pool runs past it, its paid-down period. The last
** period is written only when it grows: threads moving other pools into
** the group read its line. */
void pool_to_coll_tail(CMO *cmop, POOL_INFO *pip, GROUP *gp, int nper, int keep_paid_down)
{
    if (nper > gp->group_last_per) gp->group_last_per = nper;
    if (nper > gp->group_paid_down_collatper) {
        if (keep_paid_down || pip->pi_category == 13) {
            gp->group_paid_down_collatper = nper;
            gp->group_paiddown_per = nper;
        } else {
            cm_update_group_paid_down_collatper_for_tranches(cmop, gp, nper, 0);
        }
    }
}

} // namespace

namespace {

/* The chunked order of the run's additions. The deal's own pools fall in
** chunks of kChunkPools in list order; the pools of a chunk after the
** first that go to their own group alone are added, in list order, into
** sums of the chunk that start at +0.0 (group-shaped vectors, one set per
** group, reused), and the sums are added into the groups when the chunk
** ends. The first chunk adds straight into the groups, which is the same
** as its sums added into groups that hold nothing yet, and keeps the
** entries the groups hold before the run (entry 0 from loading) in the
** order of one pool after another. A pool that needs the groups as they
** stand (a fence: the period transfer, a paid-down search, the host's
** progress hook, a swap or the reference of swaps) first has the open
** sums added. */
constexpr int kChunkPools = CM_XFER_CHUNK_POOLS;

/* The sums of one group: a shadow of the group record whose vectors are
** the sums' own. */
struct GroupSums {
    GROUP *gp = nullptr;
    GROUP *shadowp = nullptr;
    std::vector<std::vector<double>> bufs;
    std::vector<std::pair<double *, double *>> pairs; /* group vector, its sum */
    double *perf_dst = nullptr;                        /* the performing balance, set from the balance */
    int scratch_buf = -1;                              /* the buffer of the performing balance's writes */
    int hi = -1;                                       /* the last entry a sum may hold */
    int perf_hi = -1;
    int groupno = -1;
    bool open = false;
};

struct ChunkState {
    CMO *cmop = nullptr;
    ChunkState *prevp = nullptr;
    int chunk = 0;
    std::deque<GroupSums> groups; /* never moved: the shadows point into their buffers */
};

thread_local ChunkState *tl_chunks = nullptr;

ChunkState *chunks_of(const CMO *cmop) { return tl_chunks && tl_chunks->cmop == cmop ? tl_chunks : nullptr; }

/* Adds the sums into the group: src's sums (its vectors in the order of
** g's) when given, which g then leaves as they are, else g's own, which it
** clears. */
void flush_sums(CMO *cmop, GroupSums &g, GroupSums *srcp = nullptr)
{
    if (!g.open) return;
    GroupSums &src = srcp ? *srcp : g;
    const int hi = src.hi;
    for (size_t k = 0; k < g.pairs.size(); k++) {
        double *dst = g.pairs[k].first, *acc = src.pairs[k].second;
        add_plain(dst, acc, hi + 1);
        if (!srcp) std::fill(acc, acc + hi + 1, 0.0);
    }
    g.perf_hi = src.perf_hi;
    GROUP *gp = g.gp;
    MB *gm = &gp->group_mb;
    if (g.perf_dst) {
        const bool perf_notional = gp->group_interest_only && gm->mb_vnotional;
        for (int p = 0; p <= g.perf_hi; p++) g.perf_dst[p] = perf_notional ? gm->mb_vnotional[p] : at(gm->mb_vbalance, p);
    }
    (void)cmop;
    g.open = false;
    g.hi = g.perf_hi = -1;
}

void flush_all(CMO *cmop, ChunkState &cs)
{
    for (GroupSums &g : cs.groups) flush_sums(cmop, g);
}

/* The sums of the group, opened on the group's vectors as they are now. */
GroupSums &open_sums(CMO *cmop, std::deque<GroupSums> &groups, const GROUP *model, GROUP *gp)
{
    GroupSums *gs = nullptr;
    for (GroupSums &g : groups)
        if (g.gp == gp) gs = &g;
    if (!gs) {
        groups.emplace_back();
        gs = &groups.back();
        gs->gp = gp;
        gs->shadowp = static_cast<GROUP *>(std::malloc(sizeof(GROUP)));
        if (!gs->shadowp) fatal(cmop, "cm_pool_to_coll: no memory for the chunk's sums");
    }
    GroupSums &g = *gs;
    if (g.open) return g;
    std::memcpy((void *)g.shadowp, (const void *)model, sizeof(GROUP));
    GROUP *sh = g.shadowp;
    MB *sm = &sh->group_mb;
    const size_t len = (size_t)std::max<int>(model->group_mb.mb_nper, 0) + 21;
    g.pairs.clear();
    g.perf_dst = nullptr;
    /* The performing balance's buffer holds the last chunk's balances, not
    ** sums: cleared before any buffer is handed out again, since a vector
    ** the group gained since (a pool's own transfer may provide one) moves
    ** every later field one buffer on, and a sum must start from zero. */
    if (g.scratch_buf >= 0) {
        std::vector<double> &b = g.bufs[(size_t)g.scratch_buf];
        std::fill(b.begin(), b.end(), 0.0);
        g.scratch_buf = -1;
    }
    size_t used = 0;
    const bool loan_level = cmop->cmo_loan_adj_on != 0;
    auto redirect = [&](double *&field, bool summed) {
        double *v = field;
        if (!v) return;
        for (auto &pr : g.pairs)
            if (pr.first == v) {
                field = pr.second;
                return;
            }
        if (!summed) {
            /* Set from the balance at the flush; the shadow's own is scratch. */
            g.perf_dst = v;
        }
        if (used == g.bufs.size()) g.bufs.emplace_back();
        if (!summed) g.scratch_buf = (int)used;
        std::vector<double> &b = g.bufs[used++];
        if (b.size() < len) b.assign(len, 0.0);
        if (summed) g.pairs.emplace_back(v, b.data());
        field = b.data();
    };
    double **summed[] = {&sm->mb_vprincipal, &sm->mb_vinterest, &sm->mb_voptimalinterest, &sm->mb_vcashflow,
                         &sm->mb_vschedprincipal, &sm->mb_vballoonext, &sm->mb_vservfeeamt, &sm->mb_vprepaypenalty,
                         &sm->mb_vprepaypenalty_points, &sm->mb_vnotional, &sh->group_vbondvals, &sm->mb_vbalance,
                         &sh->group_varm_bals, &sm->mb_vlossprincipal, &sm->mb_vrecovprincipal, &sm->mb_vlossinterest,
                         &sm->mb_vdefaultamt, &sm->mb_vdeferint, &sh->group_vreinv_days, &sm->mb_vaccrual,
                         &sm->mb_vforb_liq_b, &sm->mb_vdeferint_bal, &sm->mb_vaccrued_unpaid, &sh->group_varm_servfee,
                         &sh->group_varm_margin, &sh->group_vservcash, &sh->group_vnetint, &sh->group_vnetint_alt,
                         &sh->group_vnetlifecap, &sh->group_vremterm, &sh->group_vxrsio_int,
                         &sh->group_vxrsio_int_unmod};
    for (double **f : summed) redirect(*f, true);
    for (double *&f : sh->group_vaddl_bv) redirect(f, true);
    /* The performing balance: a sum in a loan-level deal, else the group's
    ** balance as it stands (the balance's own sum when it is that vector). */
    redirect(sm->mb_vperf_balance, loan_level);
    g.open = true;
    g.hi = g.perf_hi = -1;
    return g;
}

/* Whether a pool of a later chunk (periods 1 .. nper, accumulated) goes
** to the chunk's sums, as far as the deal and the group's running totals
** tell: no progress hook follows the pools and no paid-down search reads
** the group with the pool in it. */
bool chunk_sums_pool(const CMO *cmop, const ChunkState &cs, const GROUP *gp, int nper, bool keeps)
{
    const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    const bool hook = topp->cmo_loan_progress_fcn && cmop->cmo_class_pv_mode != 2;
    return cs.chunk > 0 && !hook && (nper <= gp->group_paid_down_collatper || keeps);
}

} // namespace

void cm_xfer_chunks_begin(CMO *cmop, CM_XFER_CHUNKS_SCOPE *scopep)
{
    auto *cs = new ChunkState;
    cs->cmop = cmop;
    cs->prevp = tl_chunks;
    tl_chunks = cs;
    scopep->state = cs;
}

void cm_xfer_chunks_at_pool(CMO *cmop, int n, int fence)
{
    ChunkState *cs = chunks_of(cmop);
    if (!cs) return;
    const int chunk = n > 0 ? (n - 1) / kChunkPools : 0;
    if (chunk != cs->chunk || fence) flush_all(cmop, *cs);
    cs->chunk = chunk;
}

void cm_xfer_chunks_flush(CMO *cmop)
{
    if (ChunkState *cs = chunks_of(cmop)) flush_all(cmop, *cs);
}

void cm_xfer_chunks_end(CMO *cmop, CM_XFER_CHUNKS_SCOPE *scopep, int flush)
{
    auto *cs = static_cast<ChunkState *>(scopep->state);
    if (!cs) return;
    scopep->state = nullptr;
    if (flush && tl_chunks == cs) flush_all(cmop, *cs);
    if (tl_chunks == cs) tl_chunks = cs->prevp;
    for (GroupSums &g : cs->groups)
        std::free(g.shadowp);
    delete cs;
}

struct CM_XFER_SEG {
    std::deque<GroupSums> groups; /* gp: the group's picture of the run's start */
};

GROUP *cm_xfer_group_picture(CMO *cmop, int groupno)
{
    if (groupno < 0 || !cmop->cmo_vgroupp || groupno > cmop->cmo_max_groupno || !cmop->cmo_vgroupp[groupno])
        return nullptr; /* the pool's own hand-over raises the group's error in its turn */
    const GROUP *gp = cmop->cmo_vgroupp[groupno];
    auto *p = static_cast<GROUP *>(std::malloc(sizeof(GROUP)));
    if (!p) fatal(cmop, "cm_pool_to_coll: no memory for the chunk's sums");
    std::memcpy((void *)p, (const void *)gp, sizeof(GROUP));
    return p;
}

void cm_xfer_group_picture_free(GROUP *picturep) { std::free(picturep); }

CM_XFER_SEG *cm_xfer_seg_new(void) { return new CM_XFER_SEG; }

void cm_xfer_seg_free(CM_XFER_SEG *segp)
{
    if (!segp) return;
    for (GroupSums &g : segp->groups) std::free(g.shadowp);
    delete segp;
}

void cm_xfer_seg_reset(CM_XFER_SEG *segp)
{
    for (GroupSums &g : segp->groups) {
        if (!g.open) continue;
        for (auto &pr : g.pairs) std::fill(pr.second, pr.second + g.hi + 1, 0.0);
        g.open = false;
        g.hi = g.perf_hi = -1;
    }
}

int cm_xfer_seg_add(CMO *copyp, CM_XFER_SEG *segp, const GROUP *picturep, POOL_INFO *pip,
                    const CM_POOL_XFER_FACTS *factsp, const MB *rate_mbp, int nper)
{
    if (nper <= 0) return 1; /* nothing to add */
    const CM_POOL_XFER_FACTS &x = *factsp;
    if (!own_group_only(copyp, x, picturep, 1, nper)) return 0;
    GroupSums &g = open_sums(copyp, segp->groups, picturep, const_cast<GROUP *>(picturep));
    g.groupno = x.xf_groupno;
    if (x.xf_xrs_frac) const_cast<MB *>(x.xf_mbp)->mb_xrs_frac = nullptr;
    own_group_transfer(copyp, nper, pip, x.xf_mbp, rate_mbp ? rate_mbp : x.xf_mbp, g.shadowp, 0, CM_XFER_ALL);
    g.hi = std::max(g.hi, nper + 1);
    g.perf_hi = std::max(g.perf_hi, nper);
    return 1;
}

int cm_xfer_chunks_adopt(CMO *cmop, CM_XFER_SEG *segp, const CM_XFER_SEG_POOL *pools, int n, int ends_chunk)
{
    ChunkState *cs = chunks_of(cmop);
    if (!cs || cs->chunk == 0) return 0;
    for (const GroupSums &g : cs->groups)
        if (g.open) return 0;
    /* Every pool takes the sums on this thread too, the paid-down periods
    ** moving as the pools before it leave them. */
    std::vector<std::pair<GROUP *, int>> paid;
    for (int k = 0; k < n; k++) {
        const CM_XFER_SEG_POOL &q = pools[k];
        if (q.nper <= 0) continue;
        GROUP *gp = cm_coll_group_or_die(cmop, q.factsp->xf_groupno);
        size_t at = 0;
        while (at < paid.size() && paid[at].first != gp) at++;
        if (at == paid.size()) paid.emplace_back(gp, gp->group_paid_down_collatper);
        const bool keeps = q.keep_paid_down || q.factsp->xf_category == 13;
        GROUP probe_totals{};
        probe_totals.group_paid_down_collatper = paid[at].second;
        if (!chunk_sums_pool(cmop, *cs, &probe_totals, q.nper, keeps) || !own_group_only(cmop, *q.factsp, gp, 1, q.nper))
            return 0;
        if (q.nper > paid[at].second) paid[at].second = q.nper;
    }
    /* The sums stand for the group's vectors as they are now. */
    std::vector<std::pair<GroupSums *, GroupSums *>> into;
    bool same = true;
    for (GroupSums &w : segp->groups) {
        if (!w.open) continue;
        GROUP *gp = cm_coll_group_or_die(cmop, w.groupno);
        GroupSums &o = open_sums(cmop, cs->groups, gp, gp);
        same = same && o.pairs.size() == w.pairs.size() && o.perf_dst == w.perf_dst;
        for (size_t k = 0; same && k < o.pairs.size(); k++) same = o.pairs[k].first == w.pairs[k].first;
        into.emplace_back(&o, &w);
    }
    if (!same) {
        for (auto &pr : into) pr.first->open = false; /* opened empty: nothing to add */
        return 0;
    }
    for (auto &pr : into) {
        GroupSums &o = *pr.first, &w = *pr.second;
        if (ends_chunk) {
            /* The chunk's end adds the open sums into the groups next: the
            ** worker's sums go in as they are. */
            flush_sums(cmop, o, &w);
            continue;
        }
        for (size_t k = 0; k < o.pairs.size(); k++) std::copy(w.pairs[k].second, w.pairs[k].second + w.hi + 1, o.pairs[k].second);
        o.hi = w.hi;
        o.perf_hi = w.perf_hi;
    }
    /* The groups' running totals, pool by pool. */
    for (int k = 0; k < n; k++) {
        const CM_POOL_XFER_FACTS &x = *pools[k].factsp;
        const int nper = pools[k].nper;
        if (nper <= 0) continue;
        GROUP *gp = cm_coll_group_or_die(cmop, x.xf_groupno);
        if (cmop->cmo_vodoziz_run) {
            gp->group_pool_amt_sum += x.xf_curbal;
            gp->group_pool_amt_set = 1;
        }
        if (nper > gp->group_last_per) gp->group_last_per = nper;
        if (nper > gp->group_paid_down_collatper) {
            gp->group_paid_down_collatper = nper;
            gp->group_paiddown_per = nper;
        }
    }
    return 1;
}

void cm_pool_to_coll(CMO *cmop, int nper, POOL_INFO *pip, const MB *pool_mbp, const MB *rate_mbp, int accumulate,
                     int keep_paid_down, int per_end)
{
    GROUP *gp = cm_coll_group_or_die(cmop, pip->pi_groupno);
    ChunkState *cs = chunks_of(cmop);
    /* A clear of the group takes the open sums with it. */
    if (cs && !accumulate) flush_all(cmop, *cs);
    if (!accumulate) cm_cleanup_grp(cmop, gp, cmop->cmo_max_cf_vectsize + 1);
    if (nper <= 0) return;
    if (cs) {
        const bool summed = chunk_sums_pool(cmop, *cs, gp, nper, keep_paid_down || pip->pi_category == 13) &&
                            own_group_only(cmop, pip, pool_mbp, gp, 1, nper);
        if (!summed) {
            flush_all(cmop, *cs);
        } else {
            if (cmop->cmo_vodoziz_run) {
                gp->group_pool_amt_sum += pip->pi_curbal;
                gp->group_pool_amt_set = 1;
            }
            const uint32_t need = cmop->cmo_coll_need_bits;
            const bool next = nper >= per_end && (need & (0x8u | 0x400u));
            GroupSums &g = open_sums(cmop, cs->groups, gp, gp);
            /* The clears reach the group and the sums before this pool. */
            clear_past_end(cmop, gp, nper, per_end);
            clear_past_end(cmop, g.shadowp, nper, per_end);
            if (pool_mbp->mb_xrs_frac) const_cast<MB *>(pool_mbp)->mb_xrs_frac = nullptr;
            own_group_transfer(cmop, nper, pip, pool_mbp, rate_mbp ? rate_mbp : pool_mbp, g.shadowp, next, CM_XFER_ALL,
                               nullptr, true);
            g.hi = std::max(g.hi, nper + 1);
            g.perf_hi = std::max(g.perf_hi, nper);
            pool_to_coll_tail(cmop, pip, gp, nper, keep_paid_down);
            return;
        }
    }
    if (cmop->cmo_vodoziz_run) {
        gp->group_pool_amt_sum += pip->pi_curbal;
        gp->group_pool_amt_set = 1;
    }
    const uint32_t need = cmop->cmo_coll_need_bits;
    const bool next = nper >= per_end && (need & (0x8u | 0x400u));
    clear_past_end(cmop, gp, nper, per_end);
    if (own_group_only(cmop, pip, pool_mbp, gp, accumulate, nper)) {
        if (pool_mbp->mb_xrs_frac) const_cast<MB *>(pool_mbp)->mb_xrs_frac = nullptr;
        own_group_transfer(cmop, nper, pip, pool_mbp, rate_mbp ? rate_mbp : pool_mbp, gp, next, CM_XFER_ALL);
    } else {
        for (int p = 0; p <= nper; p++)
            cm_pool_to_coll_1per(cmop, p, pip, pool_mbp, rate_mbp, gp, accumulate, next && p == nper, 0);
    }
    pool_to_coll_tail(cmop, pip, gp, nper, keep_paid_down);
}

int cm_pool_to_coll_families_apart(const GROUP *gp)
{
    const MB *gm = &gp->group_mb;
    /* Every vector a family may write, with its family. */
    const struct {
        const double *v;
        int step;
    } w[] = {{gm->mb_vprincipal, CM_XFER_PRINCIPAL},      {gm->mb_vinterest, CM_XFER_INTEREST},
             {gm->mb_voptimalinterest, CM_XFER_INTEREST}, {gm->mb_vcashflow, CM_XFER_CASH},
             {gm->mb_vschedprincipal, CM_XFER_SCHED},     {gm->mb_vballoonext, CM_XFER_SCHED},
             {gm->mb_vservfeeamt, CM_XFER_FEES},          {gm->mb_vprepaypenalty, CM_XFER_FEES},
             {gm->mb_vprepaypenalty_points, CM_XFER_FEES}, {gm->mb_vnotional, CM_XFER_BALANCES},
             {gp->group_vbondvals, CM_XFER_BONDVALS},     {gm->mb_vbalance, CM_XFER_BALANCES},
             {gp->group_varm_bals, CM_XFER_BALANCES},     {gm->mb_vperf_balance, CM_XFER_BALANCES},
             {gm->mb_vlossprincipal, CM_XFER_LOSSES},     {gm->mb_vrecovprincipal, CM_XFER_LOSSES},
             {gm->mb_vlossinterest, CM_XFER_DEFAULTS},    {gm->mb_vdefaultamt, CM_XFER_DEFAULTS},
             {gm->mb_vdeferint, CM_XFER_OTHER},           {gp->group_vreinv_days, CM_XFER_OTHER},
             {gm->mb_vaccrual, CM_XFER_OTHER},            {gm->mb_vforb_liq_b, CM_XFER_OTHER},
             {gm->mb_vdeferint_bal, CM_XFER_OTHER},       {gm->mb_vaccrued_unpaid, CM_XFER_OTHER},
             {gp->group_varm_servfee, CM_XFER_COUPON},
             {gp->group_varm_margin, CM_XFER_COUPON},     {gp->group_vservcash, CM_XFER_COUPON},
             {gp->group_vnetint, CM_XFER_COUPON},         {gp->group_vnetint_alt, CM_XFER_COUPON},
             {gp->group_vnetlifecap, CM_XFER_COUPON},     {gp->group_vremterm, CM_XFER_COUPON},
             {gp->group_vxrsio_int, CM_XFER_COUPON},      {gp->group_vxrsio_int_unmod, CM_XFER_COUPON}};
    /* The group's vectors are made apart or shared whole: two families
    ** that share one run together. */
    const size_t n = sizeof w / sizeof w[0];
    for (size_t i = 0; i < n; i++)
        for (size_t j = i + 1; j < n; j++)
            if (w[i].v && w[i].v == w[j].v && w[i].step != w[j].step) return 0;
    return 1;
}

int cm_pool_to_coll_plan(CMO *cmop, int nper, POOL_INFO *pip, const CM_POOL_XFER_FACTS *factsp, const MB *rate_mbp,
                         int keep_paid_down, int per_end, CM_POOL_XFER *xferp)
{
    const CM_POOL_XFER_FACTS &x = *factsp;
    GROUP *gp = cm_coll_group_or_die(cmop, x.xf_groupno);
    *xferp = CM_POOL_XFER{gp, pip, x.xf_mbp, rate_mbp ? rate_mbp : x.xf_mbp, nper, per_end, 0, {}, x.xf_nzero};
    std::copy(x.xf_zero, x.xf_zero + x.xf_nzero, xferp->xfer_zero);
    if (nper <= 0) return 1; /* nothing to move */
    if (!own_group_only(cmop, x, gp, 1, nper)) return 0;
    /* The paid-down search reads the group's vectors with this pool's
    ** periods in them. */
    const bool keeps = keep_paid_down || x.xf_category == 13;
    if (nper > gp->group_paid_down_collatper && !keeps) return 0;
    if (cmop->cmo_vodoziz_run) {
        gp->group_pool_amt_sum += x.xf_curbal;
        gp->group_pool_amt_set = 1;
    }
    xferp->xfer_next = nper >= per_end && (cmop->cmo_coll_need_bits & (0x8u | 0x400u)) ? 1 : 0;
    if (x.xf_xrs_frac) const_cast<MB *>(x.xf_mbp)->mb_xrs_frac = nullptr;
    /* The tail, without the pool record. */
    if (nper > gp->group_last_per) gp->group_last_per = nper;
    if (nper > gp->group_paid_down_collatper) {
        gp->group_paid_down_collatper = nper;
        gp->group_paiddown_per = nper;
    }
    return 1;
}

void cm_pool_to_coll_steps(CMO *cmop, const CM_POOL_XFER *xferp, int steps)
{
    const CM_POOL_XFER &x = *xferp;
    if (x.xfer_nper <= 0) return;
    if (steps & CM_XFER_COUPON) clear_past_end(cmop, x.xfer_gp, x.xfer_nper, x.xfer_per_end);
    own_group_transfer(cmop, x.xfer_nper, x.xfer_pip, x.xfer_pool_mbp, x.xfer_rate_mbp, x.xfer_gp, x.xfer_next, steps,
                       &x);
}

/* ---- The sums of one chunk's period in a payment-to-payment run ---- */

namespace {

/* One vector of a group and its sum: the field's place in the group
** record (the flush reads the group's vector there, which the flush may
** have made), whether the next period's interest reaches p + 1, and
** whether the hand-over makes the group's vector when it has none. */
struct PerSum {
    size_t off;
    double *acc;
    bool next;
    bool optional;
};

/* The sums of one group for one period: a shadow of the group's model
** whose vectors are the sums' own, all +0.0 outside entries p and p + 1
** of the period being summed. */
struct PerGroupSums {
    int stamp = -1;      /* the period the shadow was made for, -1 none */
    bool used = false;   /* holds sums since the last flush */
    GROUP *shadowp = nullptr;
    std::vector<std::vector<double>> bufs;
    std::vector<PerSum> sums;
    bool perf_set = false;          /* the group's performing balance is set from its balance at the flush */
    double *perf_scratch = nullptr; /* the shadow's own, written by the hand-over */
    /* Vectors a pool's hand-over would have made in the group. */
    bool need_balloon = false, need_notional = false, need_pik = false;
};

double *&field_at(GROUP *gp, size_t off) { return *reinterpret_cast<double **>(reinterpret_cast<char *>(gp) + off); }

} // namespace

struct CM_XFER_PER_SUMS {
    std::deque<PerGroupSums> groups; /* by group number; never moved: the shadows point into their buffers */
    std::vector<int> used;           /* the group numbers holding sums */
    int period = -1;
};

namespace {

/* Clears what the sums hold at p and p + 1. */
void per_sums_clear(CM_XFER_PER_SUMS &s, int p)
{
    for (int no : s.used) {
        PerGroupSums &g = s.groups[(size_t)no];
        for (PerSum &x : g.sums) x.acc[p] = x.acc[p + 1] = 0.0;
        if (g.perf_scratch) g.perf_scratch[p] = g.perf_scratch[p + 1] = 0.0;
        g.used = false;
        g.need_balloon = g.need_notional = g.need_pik = false;
    }
    s.used.clear();
}

/* The shadow of the group for period p, made from the model (the group as
** it stands when the period starts). */
GROUP *per_sums_shadow(CMO *cmop, PerGroupSums &g, const GROUP *model, int p)
{
    if (g.stamp == p) return g.shadowp;
    if (!g.shadowp) {
        g.shadowp = static_cast<GROUP *>(std::malloc(sizeof(GROUP)));
        if (!g.shadowp) fatal(cmop, "cm_pool_to_coll_1per: no memory for the chunk's sums");
    }
    std::memcpy((void *)g.shadowp, (const void *)model, sizeof(GROUP));
    GROUP *sh = g.shadowp;
    MB *sm = &sh->group_mb;
    const size_t len = (size_t)std::max<int>(model->group_mb.mb_nper, 0) + 21;
    g.sums.clear();
    g.perf_set = false;
    g.perf_scratch = nullptr;
    size_t used = 0;
    auto buffer = [&]() {
        if (used == g.bufs.size()) g.bufs.emplace_back();
        std::vector<double> &b = g.bufs[used++];
        if (b.size() < len) b.assign(len, 0.0);
        return b.data();
    };
    std::vector<const double *> originals; /* per sum: the model's vector, NULL for an optional one it lacks */
    auto redirect = [&](double *&field, bool next, bool optional) {
        double *v = field;
        if (!v && !optional) return;
        for (size_t k = 0; v && k < originals.size(); k++)
            if (originals[k] == v) {
                field = g.sums[k].acc;
                if (next) g.sums[k].next = true;
                return;
            }
        double *b = buffer();
        const size_t off = (size_t)(reinterpret_cast<char *>(&field) - reinterpret_cast<char *>(sh));
        g.sums.push_back(PerSum{off, b, next, !v});
        originals.push_back(v);
        field = b;
    };
    /* Every vector of the group the hand-over of a pool's period may add
    ** to; the next period's interest goes to p + 1 as well. The balloon,
    ** notional and PIK vectors the hand-over makes in a group without
    ** them are the sums' own already: the flush makes the group's. */
    redirect(sh->group_vnetint, true, false);
    redirect(sh->group_vxrsio_int, true, false);
    redirect(sh->group_vxrsio_int_unmod, true, false);
    for (double **f : {&sm->mb_vballoonext, &sm->mb_vnotional, &sm->mb_vpikbal, &sm->mb_vpikbal_def,
                       &sm->mb_vpikpmt, &sm->mb_vpikamt})
        redirect(*f, false, true);
    double **summed[] = {&sm->mb_vprincipal, &sm->mb_vinterest, &sm->mb_voptimalinterest, &sm->mb_vcashflow,
                         &sm->mb_vschedprincipal, &sm->mb_vservfeeamt, &sm->mb_vprepaypenalty,
                         &sm->mb_vprepaypenalty_points, &sh->group_vbondvals, &sm->mb_vbalance,
                         &sh->group_varm_bals, &sm->mb_vlossprincipal, &sm->mb_vrecovprincipal, &sm->mb_vlossinterest,
                         &sm->mb_vdefaultamt, &sm->mb_vdeferint, &sh->group_vreinv_days, &sm->mb_vaccrual,
                         &sm->mb_vforb_liq_b, &sm->mb_vdeferint_bal, &sm->mb_vaccrued_unpaid, &sh->group_varm_servfee,
                         &sh->group_varm_margin, &sh->group_vservcash, &sh->group_vnetint_alt,
                         &sh->group_vnetlifecap, &sh->group_vremterm, &sh->group_vnegam, &sh->group_vnetint_mtgdue,
                         &sm->mb_vundrawn, &sm->mb_vdrawn_defaulted, &sm->mb_vdraw_amt, &sm->mb_vdraw_prin,
                         &sm->mb_vextra1, &sm->mb_vextra2, &sm->mb_vextra3, &sm->mb_vextra4, &sm->mb_vextra5,
                         &sm->mb_vextra6};
    for (double **f : summed) redirect(*f, false, false);
    for (double *&f : sh->group_vaddl_bv) redirect(f, false, false);
    for (double *&f : sm->mb_vaddl) redirect(f, false, false);
    /* The performing balance of a deal that is not loan-level is the
    ** group's balance as it stands after each pool: the shadow writes its
    ** own, and the flush sets the group's from the group's balance. */
    if (double *v = sm->mb_vperf_balance) {
        bool found = false;
        for (size_t k = 0; k < originals.size(); k++)
            if (originals[k] == v) {
                sm->mb_vperf_balance = g.sums[k].acc;
                found = true;
            }
        if (!found) {
            g.perf_set = true;
            g.perf_scratch = buffer();
            sm->mb_vperf_balance = g.perf_scratch;
        }
    }
    g.stamp = p;
    return sh;
}

} // namespace

CM_XFER_PER_SUMS *cm_xfer_per_sums_new(void) { return new CM_XFER_PER_SUMS; }

void cm_xfer_per_sums_free(CM_XFER_PER_SUMS *sp)
{
    if (!sp) return;
    for (PerGroupSums &g : sp->groups) std::free(g.shadowp);
    delete sp;
}

void cm_xfer_per_sums_begin(CM_XFER_PER_SUMS *sp, int p)
{
    /* A period left by a failure still holds its sums. */
    if (sp->period >= 0) per_sums_clear(*sp, sp->period);
    for (PerGroupSums &g : sp->groups) g.stamp = -1;
    sp->period = p;
}

int cm_xfer_per_sums_add(CMO *cmop, CM_XFER_PER_SUMS *sp, const GROUP *modelp, POOL_INFO *pip, const MB *pool_mbp,
                         const MB *rate_mbp, int p)
{
    if (p != sp->period || p < 1 || !modelp || modelp->group_no < 0) return 0;
    const size_t no = (size_t)modelp->group_no;
    while (sp->groups.size() <= no) sp->groups.emplace_back();
    PerGroupSums &g = sp->groups[no];
    GROUP *sh = per_sums_shadow(cmop, g, modelp, p);
    if (!g.used) {
        g.used = true;
        sp->used.push_back((int)no);
    }
    const MB *gm = &modelp->group_mb;
    if (pool_mbp->mb_vballoonext && pool_mbp->mb_vballoonext[p] != 0.0 && !gm->mb_vballoonext) g.need_balloon = true;
    if (pool_mbp->mb_vnotional && !gm->mb_vnotional) g.need_notional = true;
    if (carries_pik(pip, pool_mbp)) g.need_pik = true;
    cm_pool_to_coll_1per(cmop, p, pip, pool_mbp, rate_mbp, sh, 1, 1, 0);
    return 1;
}

void cm_xfer_per_sums_flush(CMO *cmop, CM_XFER_PER_SUMS *sp)
{
    const int p = sp->period;
    if (p < 0) return;
    for (int no : sp->used) {
        PerGroupSums &g = sp->groups[(size_t)no];
        GROUP *gp = cm_coll_group_or_die(cmop, no);
        MB *gm = &gp->group_mb;
        /* The vectors a pool's hand-over made, as it would have made them. */
        if (g.need_balloon && !gm->mb_vballoonext) {
            cm_provide_vect(cmop, &gm->mb_vballoonext, 0, gm->mb_nper);
            cm_mb_own_extra_vect(gm, &MB::mb_vballoonext);
        }
        if (g.need_notional && !gm->mb_vnotional) cm_provide_vect(cmop, &gm->mb_vnotional, 0, gm->mb_nper);
        if (g.need_pik)
            for (double **v : {&gm->mb_vpikbal, &gm->mb_vpikbal_def, &gm->mb_vpikpmt, &gm->mb_vpikamt})
                if (!*v) cm_provide_vect(cmop, v, 0, gm->mb_nper);
        for (PerSum &x : g.sums) {
            double *dst = field_at(gp, x.off);
            if (!dst) continue; /* an optional vector no pool made */
            dst[p] += x.acc[p];
            if (x.next) dst[p + 1] += x.acc[p + 1];
        }
        if (g.perf_set && gm->mb_vperf_balance)
            gm->mb_vperf_balance[p] = gp->group_interest_only && gm->mb_vnotional ? gm->mb_vnotional[p] : at(gm->mb_vbalance, p);
    }
    per_sums_clear(*sp, p);
}
