/*
** Reverse-mortgage loans at the end of a period (see cmombs_rmtg.h).
*/
#include "engine/loanstep/cmombs_rmtg.h"

#include <algorithm>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/loanstep/cmombs_user_int.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "sys/commutil_mem.h"

namespace {

constexpr int kFhaPutFailPct = 50; /* standardized variable RMTG_FHA_PUT_FAIL_PCT */
constexpr double kClaimShare = 0.98;

// The vectors passed here may be absent, in which case the amount is simply dropped.
void add(double *v, int p, double x)
{
    if (v) v[p] += x;
}

/* The failure share of the insurer's put, 0 when the deal gives none. */
double put_failure_share(CMO *cmop, POOL_INFO *pip)
{
    const int k = cmop->cmo_stdvar_vars ? cmop->cmo_stdvar_vars[kFhaPutFailPct] : 0;
    if (k <= 0) return 0.0;
    // The variable is in percent: 20 gives a share of 0.2, a negative value gives 0 and anything
    // over 100 is held at 1.
    const double g = cm_eval_stdvar(cmop, k, cmop->cmo_collatper, pip) * 0.01;
    return g > 0 ? std::min(g, 1.0) : 0.0;
}

/* The insurer's put of an insured loan, and the payoff at maturity. */
void fha_put(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp, RML_RUN *rp, double f)
{
    const int p = wp->w_per;
    WAD *wad = wp->w_wadp;
    const PI_RML *t = rp->rml_pirml;
    const double ba = wad ? wad->wad_bal_after : 0.0, bm = wad ? wad->wad_bal_mult : 0.0;
    // Claim amounts are terms for the full loan, so they are scaled by the balance multiplier
    // before the comparison: a claim of 200000 with a multiplier of 0.9 is reached at 200000 *
    // 0.98 * 0.9 = 176400.
    auto limit = [&](double a) { return a * kClaimShare * bm; };
    int T = wp->w_remterm;
    // A fractional term is rounded up, so 119.25 matures in period 120 while an exact 120.0 stays
    // 120.
    if (wp->w_remterm_frac > 0) T = (int)(wp->w_remterm_frac + 0.999);

    double P = 0, remaining = 0, keep = 1;
    bool applied = false;
    int idx = rp->rml_put_idx;
    if (t->rml_type == 1) {
        double put = 0, rest = 0;
        // Without a table the index is a flag: it goes from 0 to 1 with the put, and the loan is
        // not offered a second time.
        if (t->rml_strat_n <= 0) {
            const double q = 1.0 - rp->rml_unput_frac;
            if (idx == 0 && ba >= limit(t->rml_max_claim)) {
                put = q;
                idx = 1;
            } else {
                rest = q;
            }
        } else if (idx < t->rml_strat_n) {
            while (idx < t->rml_strat_n && ba >= limit(t->rml_strat_vals[idx])) put += t->rml_strat_fracs[idx++];
            for (int i = idx; i < t->rml_strat_n; i++) rest += t->rml_strat_fracs[i];
        }
        if (put > 0) {
            // The rml_unput_frac share of the balance was offered before and failed; it is not
            // offered again. With B 100000, entries of 0.25 put and 0.75 waiting, and a failure
            // share of 0.2: share is 0.2, P 20000, other 75000, remaining 5000. The balance drops
            // to 80000 and rml_unput_frac becomes 0.0625, so the next put splits only the other
            // 0.9375.
            const double q = 1.0 - rp->rml_unput_frac;
            double share = put / (put + rest) * q;
            const double B = wp->w_bal;
            const double other = q * rest / (put + rest) * B;
            const double g = put_failure_share(cmop, pip);
            share *= 1.0 - g;
            P = share * B;
            remaining = B - P - other;
            rp->rml_fha_put_amt = (B + (wad ? wad->wad_prepay : 0.0)) * share;
            keep = 1.0 - share;
            applied = true;
        }
    }
    // Maturity comes last because it overrides a put of the same period: the whole balance is paid
    // and nothing is kept.
    if (T <= p) {
        P = wp->w_bal;
        remaining = 0;
        keep = 0;
        applied = true;
    }
    if (!applied) return;
    // The block's vectors take the amount scaled by f, the work record takes it unscaled. Balances
    // are multiplied by keep, which is right at either scale.
    mbp->mb_vprincipal[p] += f * P;
    mbp->mb_vcashflow[p] += f * P;
    mbp->mb_vbalance[p] *= keep;
    if (mbp->mb_vperf_balance) mbp->mb_vperf_balance[p] *= keep;
    if (wad) wad->wad_prepay += P;
    wp->w_bal *= keep;
    wp->w_surv_frac *= keep;
    wp->w_bal_mult *= keep;
    rp->rml_unput_frac = wp->w_bal > 0 ? std::clamp(remaining / wp->w_bal, 0.0, 1.0) : 0.0;
    rp->rml_put_idx = idx;
    if (wp->w_bal < mbp->mb_unpaid_at_maturity) mbp->mb_unpaid_at_maturity = wp->w_bal;
}

/* The claim amount of the period: the loan's, or the share-weighted
** amount of the table entries not yet put. */
double max_claim_amt(const MB_WORK *wp, const RML_RUN *rp)
{
    const PI_RML *t = rp->rml_pirml;
    if (t->rml_type != 1 || t->rml_strat_n <= 0) return wp->w_bal_mult * t->rml_max_claim;
    double s = 0, w = 0;
    for (int i = rp->rml_put_idx; i < t->rml_strat_n; i++) {
        s += t->rml_strat_fracs[i];
        w += t->rml_strat_fracs[i] * t->rml_strat_vals[i];
    }
    // With shares 0.25 at 100000 and 0.75 at 200000 the amount is 175000 before any put and 200000
    // once the first entry is gone, each times w_bal_mult. When all entries are put the sum is 0,
    // and so is the claim.
    return s != 0 ? w / s * wp->w_bal_mult : 0.0;
}

/* The eight amounts into the loan's group and the subset groups it
** belongs to, scaled like the loan's flows: the flows (premium, servicing,
** scheduled payment, draw, put) by the period's membership, the claim
** amount, principal limit and line of credit by the end-of-period one. A
** group takes nothing once paid down, nor from a loan paid off. */
void collect(CMO *cmop, POOL_INFO *pip, MB *mbp, const MB_WORK *wp, const RML_RUN *rp, double f)
{
    const int p = wp->w_per;
    const bool paid_off = wp->w_wadp && wp->w_wadp->wad_status == 2;
    /* A principal limit or line of credit the loan does not give (-999)
    ** or leaves unlimited (negative) is no amount: the group adds 0. */
    const double amt[8] = {rp->rml_mip_amt,
                           rp->rml_serv_amt,
                           rp->rml_sched_pmt_amt,
                           rp->rml_draw_amt,
                           rp->rml_max_claim_amt,
                           std::max(rp->rml_principal_limit_amt, 0.0),
                           std::max(rp->rml_available_loc_amt, 0.0),
                           rp->rml_fha_put_amt};
    auto open = [&](const GROUP *gp) {
        // The first vector stands for all eight. A cap of 0 means not paid down; with a cap of 40,
        // period 40 still counts and 41 does not.
        return gp->group_vrml_misc[0] && !paid_off && (gp->group_paid_down_cap == 0 || p <= gp->group_paid_down_cap);
    };
    GROUP *g = cm_groupp_or_die(cmop, pip->pi_groupno);
    if (!g) return; /* quiet error mode: the loan's groups are skipped */
    if (open(g))
        for (int i = 0; i < 8; i++) add(g->group_vrml_misc[i], p, f * amt[i]);
    if (cmop->cmo_n_subset_groups == 0) return;
    mbu_subset_distribute(cmop, pip, mbp, g, p, MBU_SUBSET_ALL, [&](GROUP *sg, double flow_share, double bal_share) {
        if (!open(sg)) return;
        for (int i = 0; i < 8; i++) {
            const bool balance = i >= 4 && i <= 6;
            add(sg->group_vrml_misc[i], p, (balance ? bal_share : flow_share) * f * amt[i]);
        }
    });
}

} // namespace

// The order matters: the put lowers w_bal_mult and w_surv_frac, which the claim amount and the
// limits then read, and the groups collect last, from the finished amounts.
void cm_rmtg_curper_end(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp, RML_RUN *rp)
{
    const int p = wp->w_per;
    const double f = wp->w_scale_cf == 1 ? wp->w_prin_frac : 1.0;
    WAD *wad = wp->w_wadp;
    // A period without a put leaves this field untouched, so last period's amount would be
    // collected again.
    rp->rml_fha_put_amt = 0;

    // Interest and principal change by opposite amounts, so the cashflow needs no change.
    const double i = mbp->mb_vinterest[p];
    mbp->mb_vinterest[p] = 0;
    mbp->mb_vprincipal[p] += i;
    add(mbp->mb_vschedprincipal, p, i);

    const double d = f * (rp->rml_sched_pmt_amt + rp->rml_draw_amt);
    if (rp->rml_pay_on && d != 0) {
        add(mbp->mb_vschedprincipal, p, -d);
        mbp->mb_vprincipal[p] -= d;
        mbp->mb_vcashflow[p] -= d;
    }
    // This has to follow the two steps above, whose entries are part of s. With interest 500,
    // payments 200 and no earlier scheduled principal, s is 300: principal returns to its starting
    // value and cashflow ends 500 lower.
    if (rp->rml_accruals_off) {
        const double s = mbp->mb_vschedprincipal ? mbp->mb_vschedprincipal[p] : 0.0;
        if (mbp->mb_vschedprincipal) mbp->mb_vschedprincipal[p] = 0;
        if (wad) wad->wad_sched_prin = 0;
        mbp->mb_vprincipal[p] -= s;
        mbp->mb_vcashflow[p] -= s;
    } else {
        // Fees move from interest to principal without touching cashflow. Interest was zeroed
        // above, so fees of 150 at f 1 leave it at -150.
        const double m = rp->rml_mip_amt + rp->rml_serv_amt;
        if (wad) wad->wad_sched_prin += m;
        mbp->mb_vinterest[p] -= f * m;
        mbp->mb_vprincipal[p] += f * m;
        add(mbp->mb_vschedprincipal, p, f * m);
    }
    fha_put(cmop, pip, mbp, wp, rp, f);
    rp->rml_max_claim_amt = max_claim_amt(wp, rp);
    // Only positive limits shrink; the negative markers for unlimited or not given must survive
    // unchanged.
    for (double *x : {&rp->rml_principal_limit_amt, &rp->rml_available_loc_amt, &rp->rml_avail_init})
        if (*x > 0) *x *= wp->w_surv_frac;
    collect(cmop, pip, mbp, wp, rp, f);
}

void cm_rml_limit_draw_by_avail_loc(CMO *cmop, POOL_INFO *pip, const PI_RML *rmlp, RML_RUN *rmlwp, int per)
{
    (void)cmop;
    (void)pip;
    (void)rmlp;
    double &draw = rmlwp->rml_draw_amt;
    // Both cuts come before both reductions, so each limit falls by the final draw. A draw of 5000
    // with 3000 left initially and 2000 on the line becomes 2000, leaving 1000 and 0.
    if (per <= rmlwp->rml_init_limit_per && rmlwp->rml_avail_init >= 0 && draw > rmlwp->rml_avail_init)
        draw = rmlwp->rml_avail_init;
    if (rmlwp->rml_available_loc_amt >= 0 && draw > rmlwp->rml_available_loc_amt) draw = rmlwp->rml_available_loc_amt;
    // The initial limit keeps falling after its last period, when a draw may exceed it. The floor
    // at 0 matters because a negative value would read as unlimited.
    if (rmlwp->rml_avail_init >= 0) rmlwp->rml_avail_init = std::max(0.0, rmlwp->rml_avail_init - draw);
    if (rmlwp->rml_available_loc_amt >= 0) rmlwp->rml_available_loc_amt = std::max(0.0, rmlwp->rml_available_loc_amt - draw);
}

RML_RUN *cm_alloc_rml_run(CMO *cmop, const PI_RML *rmlp)
{
    // Zeroed limits mean nothing left to draw, not unlimited, so they must be filled in before a
    // draw is cut against them.
    auto *rp = static_cast<RML_RUN *>(norvasys_sizemalloc_exact(sizeof(RML_RUN), &cmop->cmo_sys, nullptr));
    rp->rml_pirml = rmlp;
    return rp;
}

void cm_free_rml_run(CMO *cmop, RML_RUN **rpp)
{
    // A null or already cleared slot is accepted, so a repeated release does nothing. The terms in
    // rml_pirml are borrowed and stay.
    if (!rpp || !*rpp) return;
    norvasys_free(*rpp, sizeof(RML_RUN), &cmop->cmo_sys, nullptr);
    *rpp = nullptr;
}
