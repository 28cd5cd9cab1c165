/*
** Swap and credit-default assets at the end of a period (see
** cmombs_swap.h). A pool of type CPS (92) keeps the covered share of its
** reference's balance and pays the covered share of its interest; a CDS
** (91) or TRS (93) pays its own coupon, takes the covered losses through
** principal (or only reports them), passes principal through when funded,
** and may cover interest shortfalls of the reference, under a cap.
*/
#include "engine/loanstep/cmombs_swap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/lang/cmopars.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

enum { kCds = 91, kCps = 92, kTrs = 93, kHedge = 6, kPseudo = 13 };
enum { kRefDraws = 0x1, kRefFlagged = 0x200 };

double at(const double *v, int p) { return v ? v[p] : 0.0; }
void put(double *v, int p, double x)
{
    if (v) v[p] = x;
}
void add(double *v, int p, double x)
{
    if (v) v[p] += x;
}

bool ref_draws(const POOL_INFO *r)
{
    return (r->pi_servp && (r->pi_servp->cmpiserv_flags & kRefDraws)) || r->pi_category == kPseudo;
}
bool ref_flagged(const POOL_INFO *r)
{
    return (r->pi_servp && (r->pi_servp->cmpiserv_flags & kRefFlagged)) || r->pi_category == kPseudo;
}

/* The reference's work record: the one its projection lent it, else its
** own record of a payment-to-payment run, which lasts across periods. */
MB_WORK *reference_work(POOL_INFO *ref)
{
    return ref->pi_workp ? static_cast<MB_WORK *>(ref->pi_workp) : ref->pi_mb_workp;
}

/* The reference's results of period p into its live swap section. */
void record_reference(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp, WAD *ra, int p)
{
    WAD_SWAP &s = ra->wad_swap;
    s.wad_swap_per = p;
    s.wad_swap_def_amt = wp->w_def_amt;
    s.wad_swap_surv_frac = wp->w_surv_frac;
    s.wad_swap_bal_mult = wp->w_bal_mult;
    s.wad_swap_bal = wp->w_bal;
    s.wad_swap_pipeline = wp->w_def_pipeline + wp->w_delinq_bal;
    if (wp->w_forb_has_b) s.wad_swap_pipeline += wp->w_forb_b + wp->w_forb_liq_b;
    const bool adj = cmop->cmo_loan_adj_on && mbp->mb_vlossprincipal;
    s.wad_swap_loss_prin = adj ? mbp->mb_vlossprincipal[p] : 0.0;
    s.wad_swap_recov_prin = adj ? at(mbp->mb_vrecovprincipal, p) : 0.0;
    s.wad_swap_int = mbp->mb_vinterest[p];
    s.wad_swap_prin = mbp->mb_vprincipal[p];
    if (mbp->mb_vschedprincipal) s.wad_swap_sched_prin = mbp->mb_vschedprincipal[p];
    s.wad_swap_loss_int = s.wad_swap_undrawn = s.wad_swap_draw_prin = 0.0;
    s.wad_swap_extra1 = s.wad_swap_extra2 = 0.0;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const bool plain_selfref = cmop->cmo_selfref_plain && !cmop->cmo_parent_cmop && sp && sp->cmpiserv_selfref_n > 0;
    if (pip->pi_child_qelmp && !plain_selfref) {
        s.wad_swap_def_amt = s.wad_swap_loss_prin;
        if (cmop->cmo_loan_adj_on && mbp->mb_vlossinterest) s.wad_swap_loss_int = mbp->mb_vlossinterest[p];
        if (ref_draws(pip)) {
            s.wad_swap_undrawn = at(mbp->mb_vundrawn, p);
            s.wad_swap_draw_prin = at(mbp->mb_vdraw_prin, p);
        }
        /* A child-backed reference keeps its flagged pair in the block's
        ** writedown vectors, filled from the child tranche's unrealised
        ** writedowns and implied writedown of the period. (The block's
        ** extra vectors are not read here: a shared pool block keeps those
        ** a swap run in it made, cleared, and no step fills them for a
        ** reference.) */
        if (ref_flagged(pip)) {
            s.wad_swap_extra1 = at(mbp->mb_vunrealized_writedownaccum, p);
            s.wad_swap_extra2 = at(mbp->mb_vimplied_writedown, p);
        }
    }
    s.wad_swap_ref_sched_prin = ra->wad_sched_prin;
    s.wad_swap_ref_prepay = ra->wad_prepay;
    ra->wad_swap_ring[cm_swap_ring_slot(p)] = s;
}

/* The graded message of a swap that reads a period its reference has not
** recorded. */
void pays_before(CMO *cmop, const POOL_INFO *pip, const POOL_INFO *ref)
{
    CmoCheck check(cmop, CM_ERRLEVEL_SERIOUS);
    if (!check.active()) return;
    char msg[300];
    snprintf(msg, sizeof msg, "SWAP asset %.100s pays before reference asset %.100s", pip->pi_pnum, ref->pi_pnum);
    cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, msg, "", "");
}

/* The CPS leg: the covered share of the reference's interest goes out, its
** balance and survival figures come in. */
void cps_period(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp, const WAD_SWAP &k, double N, double q, int p)
{
    if (pip->pi_gtpm_type != kHedge) {
        double a = N * k.wad_swap_int / 100.0;
        if (wp->w_scale_cf) a *= wp->w_int_frac;
        mbp->mb_vinterest[p] -= a;
        mbp->mb_vcashflow[p] -= a;
        add(mbp->mb_voptimalinterest, p, -a);
    }
    if (p < wp->w_remterm) {
        wp->w_surv_frac = q * k.wad_swap_surv_frac;
        wp->w_bal_mult = q * k.wad_swap_bal_mult;
        wp->w_bal = N * k.wad_swap_bal / 100.0;
        wp->w_def_pipeline = N * k.wad_swap_pipeline / 100.0;
    } else {
        wp->w_surv_frac = wp->w_bal_mult = wp->w_bal = wp->w_def_pipeline = 0.0;
    }
    wp->w_wadp->wad_sched_prin = N * k.wad_swap_ref_sched_prin / 100.0;
    wp->w_wadp->wad_prepay = N * k.wad_swap_ref_prepay / 100.0;
    mbp->mb_vbalance[p] = wp->w_bal + wp->w_def_pipeline;
    put(mbp->mb_vperf_balance, p, wp->w_bal);
    cm_swap_asset_curper_end_group_paiddown_check(cmop, pip, wp);
}

/* Interest-shortfall protection of a CDS or TRS: x is the reference's loss
** interest of the period (negative: a payback). */
void intshort_protection(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp, PI_CDS *cds, double x, double N, int p)
{
    if (x > 0) {
        double pay = x * N / 100.0;
        if (wp->w_scale_cf) pay *= wp->w_int_frac;
        if (cds->cds_intshort == 2 || cds->cds_intshort == 3) {
            double avail = mbp->mb_vinterest[p];
            if (wp->w_grossrate > 0) {
                const double own = avail;
                if (cds->cds_funding_expr) avail = pip->pi_coupon / wp->w_grossrate * avail;
                if (cds->cds_varcap_expr) {
                    const double e = cm_eval_pool_expr_collatper(cmop, pip, mbp, cds->cds_varcap_expr, -1);
                    if (e > 0) avail += e / wp->w_grossrate * own;
                }
            }
            if (pay > avail) {
                cds->cds_cap_shortfall += pay - std::max(avail, 0.0);
                pay = std::max(avail, 0.0);
            }
        }
        mbp->mb_vinterest[p] -= pay;
        mbp->mb_vcashflow[p] -= pay;
        cds->cds_carried += pay;
    } else if (x < 0) {
        double back = -x * N / 100.0;
        if (wp->w_scale_cf) back *= wp->w_int_frac;
        if (cds->cds_cap_shortfall > 0) {
            if (cds->cds_cap_shortfall >= back) {
                cds->cds_cap_shortfall -= back;
                back = 0;
            } else {
                back -= cds->cds_cap_shortfall;
                cds->cds_cap_shortfall = 0;
            }
        }
        const double r = std::min(cds->cds_carried, back);
        if (r > 0) {
            mbp->mb_vinterest[p] += r;
            mbp->mb_vcashflow[p] += r;
            cds->cds_carried -= r;
        }
    }
}

/* A CDS or TRS block keeps the covered flagged writedown of its reference
** (extra1) and its notional balance and amortisation (extra3, extra4):
** the block makes them its own when it first runs such a pool, and they
** are cleared with the block's other vectors each period. */
void provide_swap_vects(CMO *cmop, MB *mbp)
{
    for (double *MB::*v : {&MB::mb_vextra1, &MB::mb_vextra3, &MB::mb_vextra4}) {
        if (mbp->*v) continue;
        cm_provide_vect(cmop, &(mbp->*v), 0, mbp->mb_nper);
        cm_mb_own_extra_vect(mbp, v);
    }
}

void cds_period(CMO *cmop, POOL_INFO *pip, POOL_INFO *ref, MB *mbp, MB_WORK *wp, const WAD *ra, const WAD_SWAP &k,
                double N, double q, int p)
{
    provide_swap_vects(cmop, mbp);
    const double F = N / 100.0;
    PI_CDS *cds = static_cast<PI_CDS *>(pip->pi_servp->cmpiserv_cdsp);
    const bool other = ref != pip;
    if (wp->w_scale_cf == 2) mbp->mb_vinterest[p] *= wp->w_int_frac;
    if (pip->pi_agency == kTrs) {
        mbp->mb_vinterest[p] = -mbp->mb_vinterest[p];
        if (pip->pi_gtpm_type != kHedge) {
            double a = N * k.wad_swap_int / 100.0;
            if (wp->w_scale_cf) a *= wp->w_int_frac;
            mbp->mb_vinterest[p] += a;
        }
    }
    mbp->mb_vcashflow[p] = mbp->mb_vinterest[p];

    const bool implied = cds && cds->cds_loss_kind == 2 && other && ref_flagged(ref);
    double D, L, B, net;
    if (implied) {
        D = L = net = F * k.wad_swap_extra2;
        B = 0;
    } else {
        D = F * k.wad_swap_def_amt;
        L = F * k.wad_swap_loss_prin;
        B = F * k.wad_swap_recov_prin;
        net = D - B;
    }
    put(mbp->mb_vextra1, p, !implied && other && ref_flagged(ref) ? F * k.wad_swap_extra1 : 0.0);
    const bool at_liq = cds && cds->cds_at_liquidation;
    put(mbp->mb_vlossprincipal, p, D);
    put(mbp->mb_vrecovprincipal, p, B);
    if (at_liq) {
        put(mbp->mb_vlossprincipal, p, L);
        net = L - B;
    }
    put(mbp->mb_vdefaultamt, p, D);
    if (other && ref_draws(ref) && !implied && ra->wad_swap.wad_swap_undrawn > ra->wad_swap.wad_swap_bal) {
        const double U = F * (ra->wad_swap.wad_swap_undrawn - ra->wad_swap.wad_swap_bal);
        net -= U;
        put(mbp->mb_vlossprincipal, p, (at_liq ? L : D) - U);
    }
    const bool funded = cds && cds->cds_funded;
    if (funded) {
        mbp->mb_vprincipal[p] = F * k.wad_swap_prin - F * k.wad_swap_draw_prin;
        put(mbp->mb_vschedprincipal, p, F * k.wad_swap_sched_prin);
        if (wp->w_scale_cf) {
            mbp->mb_vprincipal[p] *= wp->w_prin_frac;
            if (mbp->mb_vschedprincipal) mbp->mb_vschedprincipal[p] *= wp->w_prin_frac;
            if (mbp->mb_vballoonext) mbp->mb_vballoonext[p] *= wp->w_prin_frac;
        }
        mbp->mb_vcashflow[p] += mbp->mb_vprincipal[p];
    } else {
        mbp->mb_vprincipal[p] = 0;
        put(mbp->mb_vschedprincipal, p, 0.0);
        put(mbp->mb_vballoonext, p, 0.0);
        if (!(cds && cds->cds_by_rules)) {
            mbp->mb_vprincipal[p] -= net;
            mbp->mb_vcashflow[p] -= net;
        }
    }
    if (cds && cds->cds_intshort) intshort_protection(cmop, pip, mbp, wp, cds, ra->wad_swap.wad_swap_loss_int, N, p);

    if (other) {
        if (p <= wp->w_remterm) {
            wp->w_surv_frac = q * k.wad_swap_surv_frac;
            wp->w_bal_mult = q * k.wad_swap_bal_mult;
            wp->w_def_pipeline = N * k.wad_swap_pipeline / 100.0;
            double bal = N * k.wad_swap_bal / 100.0 - N * k.wad_swap_undrawn / 100.0;
            if (implied) bal -= N * k.wad_swap_extra1 / 100.0;
            wp->w_bal = std::max(bal, 0.0);
            wp->w_def_amt = N * k.wad_swap_def_amt / 100.0;
        }
        if (p == wp->w_remterm) {
            if (funded) {
                mbp->mb_vprincipal[p] += wp->w_bal;
                mbp->mb_vcashflow[p] += wp->w_bal;
            }
            wp->w_surv_frac = wp->w_bal_mult = wp->w_bal = wp->w_def_pipeline = wp->w_def_amt = 0.0;
        }
        wp->w_wadp->wad_sched_prin = N * k.wad_swap_ref_sched_prin / 100.0;
        wp->w_wadp->wad_prepay = N * k.wad_swap_ref_prepay / 100.0;
    }
    mbp->mb_vbalance[p] = at_liq ? wp->w_bal + wp->w_def_pipeline : wp->w_bal;
    put(mbp->mb_vperf_balance, p, wp->w_bal);
    if (!funded) cm_update_cds_notional_amort(cmop, mbp, p, F * (k.wad_swap_prin - k.wad_swap_draw_prin), mbp->mb_vbalance[p]);
    cm_swap_asset_curper_end_group_paiddown_check(cmop, pip, wp);
}

} // namespace

void cm_swap_asset_curper_end(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp)
{
    CMO_PISERV_INFO *sp = pip->pi_servp;
    if (!sp || !sp->cmpiserv_ref_pip) return;
    auto *ref = static_cast<POOL_INFO *>(sp->cmpiserv_ref_pip);
    const int p = wp->w_per;
    double N = sp->cmpiserv_ref_pct;
    MB_WORK *rw = ref == pip ? wp : reference_work(ref);
    if (!rw) {
        /* The reference has not started its projection: it comes after
        ** the swap in the run's order, or is not projected at all. */
        if (ref->pi_origbal * ref->pi_factors[0] > 1e-200) pays_before(cmop, pip, ref);
        WAD none{};
        WAD *own = cm_alloc_wadp(cmop, wp);
        const double q = own->wad_mult == none.wad_mult ? 1.0 : 0.0;
        if (pip->pi_agency == kCps) cps_period(cmop, pip, mbp, wp, WAD_SWAP{}, N * q, q, p);
        else if (pip->pi_agency == kCds || pip->pi_agency == kTrs)
            cds_period(cmop, pip, ref, mbp, wp, &none, WAD_SWAP{}, N * q, q, p);
        return;
    }
    WAD *ra = cm_alloc_wadp(cmop, rw);
    if (!ra->wad_swap_ring)
        ra->wad_swap_ring = static_cast<WAD_SWAP *>(norvasys_sizemalloc_exact(4 * sizeof(WAD_SWAP), &cmop->cmo_sys, nullptr));
    WAD_SWAP *slot = &ra->wad_swap_ring[cm_swap_ring_slot(p)];
    if (ref == pip) record_reference(cmop, pip, mbp, wp, ra, p);

    /* The swap reads zeros past the reference's term, and when the slot
    ** does not hold period p: not yet recorded, or overwritten by a
    ** reference that ran more than three periods ahead. The slot itself is
    ** left as it is, so a later period it holds is not lost. */
    WAD_SWAP k{};
    if (p <= rw->w_remterm) {
        if (rw->w_per < p || slot->wad_swap_per != p) {
            if (rw->w_bal > 1e-200) pays_before(cmop, pip, ref);
        } else {
            k = *slot;
        }
    }

    WAD *own = cm_alloc_wadp(cmop, wp);
    const double m = own->wad_mult, mr = ra->wad_mult;
    const double q = m == mr ? 1.0 : (mr > 0 ? m / mr : 0.0);
    N *= q;
    if (pip->pi_agency == kCps) cps_period(cmop, pip, mbp, wp, k, N, q, p);
    else if (pip->pi_agency == kCds || pip->pi_agency == kTrs) cds_period(cmop, pip, ref, mbp, wp, ra, k, N, q, p);
}

void cm_update_cds_notional_amort(CMO *cmop, MB *mbp, int per, double amort, double balance)
{
    (void)cmop;
    put(mbp->mb_vextra4, per, amort);
    put(mbp->mb_vextra3, per, balance);
}

void cm_swap_asset_curper_end_group_paiddown_check(CMO *cmop, POOL_INFO *pip, MB_WORK *wp)
{
    if (wp->w_per >= wp->w_remterm || wp->w_bal >= 1e-10) return;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    auto *ref = sp ? static_cast<POOL_INFO *>(sp->cmpiserv_ref_pip) : nullptr;
    if (!ref || ref == pip) return;
    const MB_WORK *rw = reference_work(ref);
    if (!rw || wp->w_per >= rw->w_remterm) return;
    GROUP *g = cm_groupp_or_die(cmop, pip->pi_groupno);
    GROUP *gr = cm_groupp_or_die(cmop, ref->pi_groupno);
    if (!g || !gr) return; /* quiet error mode: a missing group is skipped */
    if (g != gr && gr->group_last_per > g->group_last_per) wp->w_bal = 5e-11;
}
