/*
** The credit of one period of the projection: the period's defaults and
** their combination with prepayments, the scheduled share of the
** defaulted balance, the booking of defaults and losses at their
** liquidation period (with partial liquidation), the interest the pending
** defaults do not pay, servicer advancing, the liquidation of what falls
** due with its severity rules, delayed recoveries and the saving of the
** pending schedule.
*/
#include <algorithm>
#include <cmath>

#include "engine/calc/cmbs_phase.h"
#include "sys/compdate.h"

using namespace mbs_phase;

namespace {

/* The period in which the loan's remaining balance defaults at maturity
** (0: none). */
int maturity_default_period(const MB_WORK *wp, const Period &k)
{
    // Zero comes back when the flag is off. It also comes back when a balloon period is set,
    // unless the loan follows a schedule (pay type 5 or 9) that ends before the balloon; then the
    // schedule's last period counts.
    if (!(wp->w_def_flags & CMBS_DEF_AT_MATURITY)) return 0;
    const bool sched = wp->w_pay_type == 5 || wp->w_pay_type == 9;
    if (wp->w_balloon_per < 1) {
        // The remaining term is rounded up to a whole period: 119.5 gives 120, while 120.0 stays
        // 120. A scheduled loan cannot default later than its last schedule entry.
        int m = (int)(k.T + 0.999);
        if (sched && m > wp->w_n_amort_sched) m = wp->w_n_amort_sched;
        return m;
    }
    return sched && wp->w_balloon_per > wp->w_n_amort_sched ? wp->w_n_amort_sched : 0;
}

/* Does the performing schedule have to be replayed to find what the
** defaulted loans would have repaid? */
bool replay_grounds(const MB_WORK *wp)
{
    if (wp->w_sched_kind == 1) return false; /* a payment-code schedule */
    if (wp->w_pay_type == 5 || wp->w_pay_type == 9) return true;
    if (wp->w_pay_type == 6 || wp->w_rate_class == 4) return true;
    if (wp->w_orig_residual > 0) return true;
    // These grounds count only when a level payment is known. Without one the closed formula in
    // scheduled_fraction serves.
    if (wp->w_sched_pmt > 0) {
        if (wp->w_rate_class == 1 && (wp->w_pay_type == 1 || wp->w_pay_type == 8)) return true;
        if (wp->w_pay_type == 2 && wp->w_per < wp->w_first_pay_reset) return true;
        if (wp->w_wadp && (wp->w_wadp->wad_ratemod_flags & CMBS_RATEMOD_LAST_RESET)) return true;
    }
    return false;
}

/* Replays the performing schedule from the run start to find the share of
** its balance that the schedule repays in period p: what the defaulted
** loans, the only loans left, would have repaid. The work record gets its
** period, date, coupons and callback state back afterwards. */
double replay_schedule(MB *mbp, MB_WORK *wp, const Period &k)
{
    // For these loans the payment comes from the user callback, so without a callback there is
    // nothing to replay and the share is zero.
    const bool cb = wp->w_pay_type == 6 || wp->w_rate_class == 4;
    if (cb && !wp->w_user_1per_fcn) return 0.0;
    WAD *wadp = wp->w_wadp;
    // Everything that the loop or the callback steps may overwrite is copied here and put back
    // after the loop. A field newly changed in the loop must join both lists, or the projection
    // goes on from replayed values.
    const int16_t per = wp->w_per, resets = wp->w_rate_reset_cnt;
    const int64_t date = wp->w_per_date;
    const double bal = wp->w_bal, mult = wp->w_bal_mult, curpmt = wp->w_curpmt, pipeline = wp->w_def_pipeline;
    const double gross = wp->w_grossrate, serv = wp->w_servrate, gfrac = wp->w_grossrate_frac,
                 sfrac = wp->w_servrate_frac, nfrac = wp->w_negrate_frac;
    const double wbal = wadp ? wadp->wad_bal : 0.0, wmult = wadp ? wadp->wad_bal_mult : 0.0,
                 wpipe = wadp ? wadp->wad_pipeline : 0.0;
    // The callback has to see the state of a run that has just begun: no defaults pending, no rate
    // resets counted and a balance multiplier of one.
    if (cb) {
        wp->w_bal_mult = 1.0;
        wp->w_def_pipeline = 0;
        wp->w_rate_reset_cnt = 0;
        if (wadp) {
            wadp->wad_bal_mult = 1.0;
            wadp->wad_pipeline = 0;
        }
    }
    // The date is moved back k.p months, so that period j of the replay falls j months after it
    // and j = k.p is the current period again.
    const int64_t start = addmo_yyyymmdd(date, -k.p);
    /* A loan paying less often than monthly replays its payment cycle from
    ** the run start. */
    const bool nm = wp->w_nonmonthly && wp->w_months_per_pay > 0;
    const int16_t cycle = wp->w_month_in_cycle;
    const unsigned char pay_month = wp->w_pay_month;
    if (nm) {
        // The place in the payment cycle is taken back to the run start and wrapped into 1 to
        // w_months_per_pay. With 3 months per payment, place 2 and k.p = 4, (2 + 4) % 3 is 0,
        // which becomes 3.
        const int m0 = (wp->w_month_in_cycle + k.p) % wp->w_months_per_pay;
        wp->w_month_in_cycle = (int16_t)(m0 == 0 ? wp->w_months_per_pay : m0);
    }
    // B runs as the balance at the start of period j, without defaults or prepayments, and S as
    // the principal that the schedule repays in j.
    double B = wp->w_start_bal, S = 0.0;
    for (int j = 1; j <= k.p; j++) {
        const bool pays = !nm || mbs_is_pmt_month(wp);
        wp->w_per = (int16_t)j;
        wp->w_per_date = addmo_yyyymmdd(start, j);
        if (cb) user_step(mbp, wp, 1);
        double pmt = wp->w_sched_pmt;
        if (wp->w_rate_class == 4) {
            // The payment of this rate class depends on the balance, so the replayed balance is
            // shown to the callback before it is asked for w_curpmt.
            wp->w_bal = B;
            if (wadp) wadp->wad_bal = B;
            user_step(mbp, wp, 2);
            pmt = wp->w_curpmt;
        } else {
            mbs_recompute_gross_frac(wp);
            user_step(mbp, wp, 4);
        }
        // Past the end of the schedule the entry counts as zero. For pay type 5 it is the
        // principal itself; for pay type 9 it is a payment from which interest is still to be
        // taken.
        const double e = wp->w_vamort_sched && j <= wp->w_n_amort_sched ? wp->w_vamort_sched[j] : 0.0;
        if (wp->w_pay_type == 5) {
            S = e;
        } else {
            if (wp->w_pay_type == 9) {
                pmt = e;
            } else if (wp->w_pay_type == 6) {
                if (wadp) wadp->wad_bal = B;
                user_step(mbp, wp, 15);
                pmt = wp->w_curpmt;
            }
            // Principal is the payment less interest for the months it covers. With a balance of
            // 100000, a monthly rate of 0.005 and a quarterly payment of 2000, interest is 1500
            // and principal 500.
            S = pmt - B * wp->w_grossrate_frac * (nm ? wp->w_months_per_pay : 1);
        }
        // In a month without a payment, or before amortization starts, a loan that pays less often
        // than monthly repays nothing.
        if (nm && (!pays || j + wp->w_wala < wp->w_amort_start_age)) S = 0;
        // The schedule never takes the balance below the residual: with B = 100, S = 8 and a
        // residual of 95, S is cut to 5.
        if (wp->w_orig_residual > 0 && B - S < wp->w_orig_residual) S = B - wp->w_orig_residual;
        // The last period's principal is not taken off, because the result is S of period k.p over
        // the balance at the start of that same period.
        if (j < k.p) B -= S;
    }
    wp->w_per = per;
    wp->w_per_date = date;
    wp->w_grossrate_frac = gfrac;
    wp->w_negrate_frac = nfrac;
    if (cb) {
        wp->w_bal_mult = mult;
        wp->w_curpmt = curpmt;
        wp->w_grossrate = gross;
        wp->w_servrate = serv;
        wp->w_servrate_frac = sfrac;
        wp->w_rate_reset_cnt = resets;
        if (wadp) {
            wadp->wad_bal_mult = wmult;
            wadp->wad_bal = wbal;
            wadp->wad_pipeline = wpipe;
        }
    }
    wp->w_bal = bal;
    wp->w_def_pipeline = pipeline;
    wp->w_month_in_cycle = cycle;
    wp->w_pay_month = pay_month;
    return B > 0 ? S / B : 0.0;
}

/* The share of the defaulted balance that scheduled principal would have
** repaid in the period. */
double scheduled_fraction(MB *mbp, MB_WORK *wp, const Period &k)
{
    // While performing loans remain, their own scheduled principal gives the share: k.P = 500 on
    // k.B0 = 100000 is 0.005. The methods below serve only when that balance is gone and defaulted
    // loans are still pending.
    if (k.B0 > 1e-5) return std::min(k.P / k.B0, 1.0);
    if (k.L <= 1e-5) return 0.0;
    double f = 0.0;
    if (!replay_grounds(wp) || wp->w_no_sched_replay) {
        /* The level payment of the pending loans over the remaining term. */
        const double bal = wp->w_bal, mult = wp->w_bal_mult;
        // The payment routine works on the work record, so the pending balance k.L stands in for
        // the loan's balance during the call and the true values return right after it.
        wp->w_bal = k.L;
        wp->w_bal_mult = 1.0;
        const double pmt = cmbs__calc_pi_more(wp, 0, -9999.0, 0.0, 0.0);
        wp->w_bal = bal;
        wp->w_bal_mult = mult;
        // The payment less net interest and servicing, over the balance: a payment of 600 on
        // 100000 at 0.0045 plus 0.0005 leaves 100, a share of 0.001. A loan paying less often than
        // monthly keeps zero outside its payment month.
        if (!wp->w_nonmonthly) f = (pmt - k.L * (k.n + wp->w_servrate_frac)) / k.L;
        else if (wp->w_pay_month) f = (pmt - wp->w_months_per_pay * k.L * (k.n + wp->w_servrate_frac)) / k.L;
    } else if (k.p + wp->w_wala < wp->w_amort_start_age) {
        f = 0.0;
    } else {
        f = replay_schedule(mbp, wp, k);
    }
    // A payment that does not cover the interest would give a negative share; it counts as zero.
    return std::clamp(f, 0.0, 1.0);
}

/* The vector of the block that a saved pipeline slot keeps. */
double *pipeline_vect(MB *mbp, int slot)
{
    // The block's vectors serve as storage for the pending schedule, and some have names that do
    // not tell their use here: losses sit in mb_vrecovprincipal and unadvanced servicing in
    // mb_vprepaypenalty_points. Both the restore in defaults and the save in liquidate go through
    // this table, so a slot means the same vector on both sides.
    switch (slot) {
    case W_VLAG_DEFAULTS: return mbp->mb_vlossprincipal;
    case W_VLAG_LOSSES: return mbp->mb_vrecovprincipal;
    case W_VLAG_INTSEV: return mbp->mb_vinterest;
    case W_VLAG_LOSSINT: return mbp->mb_vlossinterest;
    case W_VLAG_UNADV_SERV: return mbp->mb_vprepaypenalty_points;
    case W_VLAG_FORB_LIQ_A: return mbp->mb_vforb_liq_a;
    case W_VLAG_FORB_LIQ_B: return mbp->mb_vforb_liq_b;
    case W_VLAG_FORB_A_REC: return mbp->mb_vdeferint_bal;
    case W_VLAG_FORB_B_REC: return mbp->mb_vdraws;
    case W_VLAG_REIMB: return mbp->mb_vprepaypenalty;
    case W_VLAG_ADV_INT: return mbp->mb_vaddl[4];
    default: return nullptr;
    }
}

// The defaults slot alone decides whether the pending schedule is carried from period to period.
// Other slots may be null and are skipped one by one.
bool keeps_saved_pipelines(const MB_WORK *wp) { return wp->w_vrecov_lag[W_VLAG_DEFAULTS] != nullptr; }

/* The reimbursement entry: advances to be reimbursed at liquidation. */
double *reimb_vect(MB *mbp, const MB_WORK *wp)
{
    // A null result means that reimbursements are not tracked; liquidate tests for it before it
    // reads an entry.
    if ((wp->w_sev_opt_b & CMBS_SEV_LOSS_WITH_REIMB) || (mbp->mb_addlvect_mask & (1u << 3))) return mbp->mb_vprepaypenalty;
    return nullptr;
}

} // namespace

namespace mbs_phase {

/* The period's defaults, their combination with prepayments, their loss
** and its booking at the liquidation period; 1 refuses the period. */
int defaults(MB *mbp, MB_WORK *wp, Period &k)
{
    const int p = k.p;
    k.E = p + wp->w_recov_lag;
    // Even without a default model the entry at k.E is prepared, since later code reads the
    // vectors up to that period.
    if (wp->w_def_type == 0) {
        wp->w_mdr = k.mdr = 0;
        wp->w_def_amt = k.D = 0;
        k.f = 0;
        if (k.E <= wp->w_max_per) cmbs_init_lagged_vects(mbp, wp, k.E, k.E);
        return -1;
    }
    k.def_on = true;
    int in_term = 0;
    // The call also sets the severity, the default type, the liquidation period k.Q and whether
    // defaults apply in this period at all. The haircut and the short first period then scale the
    // rate before it is turned into a rate on the current balance.
    double mdr = cmbs_calc_def_rate(mbp, wp, p, 0, &k.sev, &k.def_type, &k.Q, &in_term, k.B0);
    if (wp->w_def_haircut > 0) mdr *= 1.0 - wp->w_def_haircut;
    if ((wp->w_first_per_trunc & 1) && p < 2) mdr *= wp->w_first_per_frac;
    k.M = maturity_default_period(wp, k);
    k.f = scheduled_fraction(mbp, wp, k);
    // After the maturity default what is pending has no scheduled repayment left.
    if (k.M > 0 && p > k.M) k.f = 0;

    /* The pending schedule saved at the end of the last period. */
    if (keeps_saved_pipelines(wp) && mbs_keeps_loss_vects(mbp) && p < k.E && p <= wp->w_max_per) {
        // The last period saved its entries from p up to its own k.E, which is one less than the
        // present one. With a lag of 3 and p = 10, entries 10 to 12 come back from saved[0] to
        // saved[2], and entry 13 is new.
        const int last = std::min<int>(k.E - 1, wp->w_max_per);
        for (int slot = 0; slot < W_N_VLAG; slot++) {
            double *v = pipeline_vect(mbp, slot);
            const double *saved = wp->w_vrecov_lag[slot];
            if (!v || !saved) continue;
            for (int j = p; j <= last; j++) v[j] = saved[j - p];
        }
    }
    if (k.E <= wp->w_max_per) cmbs_init_lagged_vects(mbp, wp, k.E, k.E);
    if (p == k.M && mbp->mb_vservfeeamt && mbp->mb_vdefaultamt)
        for (int j = p; j <= std::min<int>(k.E, wp->w_max_per); j++) mbp->mb_vservfeeamt[j] = mbp->mb_vdefaultamt[j] = 0;

    // Outside the default term the rate is zero, yet the callback step still runs, so that it sees
    // each period that has a default model.
    if (!in_term) {
        wp->w_mdr = k.mdr = 0;
        wp->w_def_amt = k.D = 0;
        if (wp->w_def_combine != 0 && wp->w_def_combine != 5) k.f = 0;
        if ((wp->w_user_steps & CMBS_USTEP_PMT_BASIS) && wp->w_user_1per_fcn) user_step(mbp, wp, 29, &k.mdr);
        return -1;
    }
    mdr = cmbs_origmdr_to_mdr(mbp, wp, (int)k.def_type, mdr, k.B0);
    double D = k.B0 * mdr;
    if (k.def_type == 90 && (wp->w_adv_mode & ~CMBS_ADV_SERV_FROM_INT) == 2 && wp->w_recov_lag == 0 && k.f < 1 && k.B0 > 0) {
        // The amount is raised so that the principal advanced on it in this same period still
        // leaves the intended default. With k.B0 = 1000, a rate of 0.02 and k.f = 0.2, D is 20 /
        // 0.8 = 25, and a full advance of 5 leaves 20.
        D = std::min(k.B0, k.B0 * mdr / (1.0 - k.f));
        mdr = D / k.B0;
    }

    /* Terminations shared between prepayments and defaults. */
    const int c = wp->w_def_combine;
    if (c != 0) {
        // X is the total of terminations that the prepayment rate stands for; in mode 3 it
        // includes scheduled principal. Defaults are fitted into X, and what they leave over stays
        // prepayment.
        double X = k.s * k.B1;
        if (c == 3) X += k.P;
        // Only mode 5 keeps the scheduled share of the defaulted balance; in the others defaults
        // repay no schedule.
        if (c != 5) k.f = 0;
        if (wp->w_def_max_share > 0) D = std::min(D, X * wp->w_def_max_share);
        if (D <= X) {
            if (k.B1 <= 0) {
                mdr = k.s = 0;
            } else if (c == 3) {
                if (k.P + D <= X) {
                    // With k.P = 10, k.B1 = 100 and k.s = 0.3, X is 40. Defaults of 5 leave 25 for
                    // prepayment, so k.s becomes 0.25 and the default rate 0.05.
                    k.s = (X - k.P - D) / k.B1;
                    mdr = D / k.B1;
                } else {
                    // Defaults have used up the prepayments and now eat into scheduled principal.
                    // With k.P = 10, k.B1 = 100, k.s = 0.05 and D = 12, X is 15 and the overlap 7:
                    // k.P falls to 3, and 3 + 12 is again 15.
                    double over = k.P + D - X;
                    if (over <= k.P) {
                        k.P -= over;
                        // Principal no longer scheduled stays in the balance after scheduled
                        // payments, so k.B1 rises by the same amount and the rate below is taken
                        // on the larger balance.
                        k.B1 += over;
                    } else {
                        k.B1 += k.P;
                        over -= k.P;
                        k.P = 0;
                        D = std::max(D - over, 0.0);
                    }
                    mdr = D > 0 && k.B1 > 0 ? D / k.B1 : 0.0;
                    k.s = 0;
                }
            } else {
                k.s = (X - D) / k.B1;
                // In mode 5 the rate refers to the balance before scheduled principal, elsewhere
                // to the balance after it. With X = 30, D = 10 and k.B1 = 100, k.s is 0.2 in
                // either case.
                mdr = c == 5 ? (k.B0 > 0 ? D / k.B0 : 0.0) : D / k.B1;
            }
        } else if (c == 1 || c == 3) {
            // Defaults beyond the total are cut to it: modes 1 and 3 hold total terminations fixed
            // and leave no prepayment.
            D = X;
            k.s = 0;
            if (k.B1 > 0) mdr = X / k.B1;
            if (c == 3) k.P = 0;
        } else if (c == 4) {
            // A remnant of balance at or after the last period would give a meaningless rate, so
            // nothing terminates. Otherwise mode 4 lets defaults exceed X, up to the whole
            // balance.
            if (k.B1 <= 1e-200 || (k.B1 < 1e-5 && p >= (int)(k.T + 0.99))) {
                mdr = D = k.s = 0;
            } else {
                D = std::min(D, k.B1);
                mdr = D / k.B1;
                k.s = 0;
            }
        } else if (c == 5) {
            k.s = 0;
        } else if (c == 2) {
            // Mode 2 turns the whole of X into defaults at full severity, which this code supports
            // only without a recovery lag; with one the period is refused.
            if (wp->w_recov_lag > 0) return 1;
            D = X > 0 ? X : 0.0;
            if (k.B1 > 0) mdr = D / k.B1;
            k.s = 0;
            k.sev = 1.0;
        }
    }
    wp->w_mdr = k.mdr = mdr;
    wp->w_def_amt = k.D = D;
    // The callback gets the address of k.mdr after D is fixed. A rate it changes there does not
    // alter D or the loss computed below.
    if ((wp->w_user_steps & CMBS_USTEP_PMT_BASIS) && wp->w_user_1per_fcn) user_step(mbp, wp, 29, &k.mdr);
    // The pending balance grows here and shrinks in liquidate, by principal advances and by what
    // is liquidated.
    wp->w_def_pipeline += D;
    if (wp->w_draw_mode == 1 && k.B0 > 0) {
        /* The defaulted loans' share of the undrawn commitment. */
        const double x = k.U0 / k.B0 * D;
        // The commitment moves in proportion to the defaults: 50 undrawn on a balance of 200 with
        // defaults of 20 moves 5.
        wp->w_undrawn -= x;
        wp->w_drawn_defaulted += x;
    }

    /* The loss of the defaults by severity method. */
    double Ls = 0;
    if (D >= 1e-10) {
        // The severity is a different quantity in each method: a loss amount in 2, a recovery
        // amount in 3 and 4, a fraction of the defaults otherwise. For D = 100, method 3 with 60
        // and the default with 0.4 both lose 40. A recovery above D gives a negative loss, which
        // liquidate deals with.
        switch (wp->w_sev_method) {
        case 2:
            Ls = std::max(k.sev, 0.0);
            break;
        case 3:
            Ls = k.sev < 0 ? D : D - k.sev;
            break;
        case 4:
            // A negative recovery amount means that nothing is recovered. A given amount is scaled
            // by the balance multiplier over the severity factor, and by the default rate, so that
            // only the defaulted share of it counts.
            if (k.sev < 0) Ls = D;
            else Ls = D - k.sev * wp->w_bal_mult / (wp->w_sev_factor > 0 ? wp->w_sev_factor : 1.0) * mdr;
            break;
        default:
            Ls = D * k.sev;
            break;
        }
    }
    k.Ls = Ls;
    /* The forborne amounts of the defaulted loans liquidate with them. */
    double fla = 0, flb = 0, rho = 0;
    forb_default(wp, k, mdr, fla, flb, rho);

    /* Booking at the liquidation period, a partial-liquidation curve
    ** spreading it over the periods before. */
    if (mbs_keeps_loss_vects(mbp) && k.Q <= wp->w_max_per) {
        const auto book = [&](int at, double w) {
            if (w == 0) return;
            const double share = wp->w_intsev;
            // Defaults booked into one period may carry different interest shares, so the entry
            // becomes their average weighted by principal: 100 at 0.5 joined by 50 at 0.8 gives
            // 0.6. This has to come before the principal is added, because the old principal is
            // the weight.
            if (wp->w_intsev_on && mbp->mb_vinterest && w * D != 0) {
                double &e = mbp->mb_vinterest[at];
                const double before = mbp->mb_vlossprincipal[at];
                if (before == 0) {
                    e = share;
                } else if (e != share) {
                    const double avg = (e * before + share * w * D) / (before + w * D);
                    // A total weight close to zero can blow the average up; such a result is
                    // dropped.
                    e = std::fabs(avg) > 1e30 ? 0.0 : avg;
                }
            }
            mbp->mb_vlossprincipal[at] += w * D;
            add(mbp->mb_vrecovprincipal, at, w * Ls);
            // Defaults of the maturity period are also kept apart, so that liquidate can leave
            // them out of the principal advance.
            if (p == k.M) {
                add(mbp->mb_vservfeeamt, at, w * D);
                add(mbp->mb_vdefaultamt, at, w * Ls);
            }
            if (wp->w_forb_mode) {
                add(mbp->mb_vforb_liq_a, at, w * fla);
                add(mbp->mb_vdeferint_bal, at, w * rho * fla);
                add(mbp->mb_vforb_liq_b, at, w * flb);
                add(mbp->mb_vdraws, at, w * rho * flb);
            }
            if ((wp->w_user_steps & CMBS_USTEP_CFADJ_AMOUNTS) && wp->w_wadp) {
                const double *cf = wp->w_wadp->wad_cfadj;
                add(reimb_vect(mbp, wp), at, w * cf[4]);
                const double x = w * cf[5];
                // The share is read after the averaging above, so the callback's amounts are split
                // by the blended value.
                const double e = wp->w_intsev_on && mbp->mb_vinterest ? mbp->mb_vinterest[at] : 1.0;
                add(mbp->mb_vaddl[4], at, wp->w_intsev_on ? e * x : x);
                if (wp->w_intsev_on) {
                    add(mbp->mb_vlossinterest, at, (1.0 - e) * x);
                    add(mbp->mb_vprepaypenalty_points, at, (1.0 - e) * w * cf[6]);
                }
            }
        };
        double left = 1.0;
        if (wp->w_n_partliq >= 1 && mbp->mb_loss_vpartliq_frac) {
            // Each fraction is cut to what is still left, and the rest goes to k.Q. Fractions 0.1
            // and 0.2 leave 0.7 for k.Q; fractions 0.7 and 0.5 become 0.7 and 0.3 and leave
            // nothing, which book skips.
            for (int j = 0; j < wp->w_n_partliq && p + j < k.Q; j++) {
                const double v = mbp->mb_loss_vpartliq_frac[j];
                if (v <= 0) continue;
                const double w = std::min(v, left);
                book(p + j, w);
                left -= w;
            }
        }
        book(k.Q, left);
    }

    /* A liquidation beyond the term extends it. */
    if ((wp->w_def_flags & CMBS_DEF_EXTEND_TERM) && k.Q > wp->w_remterm &&
        !(wp->w_sched_kind == 2 && k.Q > wp->w_recov_lag + wp->w_n_amort_sched)) {
        // The term before the first extension is kept once; the test for zero stops later
        // extensions from overwriting it.
        if (wp->w_remterm_frac == 0) wp->w_remterm_frac = wp->w_remterm;
        wp->w_remterm = (int16_t)std::min<int>(k.Q, wp->w_max_per);
    }
    return -1;
}

/* The effect of the period's defaults on its interest, servicer
** advancing, the liquidation of what falls due in the period, delayed
** recoveries and the saving of the pending schedule. */
void liquidate(MB *mbp, MB_WORK *wp, Period &k)
{
    const int p = k.p;
    const bool lv = mbs_keeps_loss_vects(mbp);
    const int last = std::min<int>(k.E, wp->w_max_per);
    // For rate class 5 the pending balance bears no interest, though the period's new defaults
    // still lose theirs through k.n.
    const double npend = wp->w_rate_class == 5 ? 0.0 : k.n;
    double *reimb = reimb_vect(mbp, wp);
    // The returned share of unpaid interest stays an interest shortfall in mb_vaddl[4]; the
    // remainder goes to mb_vlossinterest, from where it can enter the liquidation loss. Without
    // w_intsev_on all of it stays interest.
    const auto share_at = [&](int j) {
        return wp->w_intsev_on && mbp->mb_vinterest ? mbp->mb_vinterest[j] : 1.0;
    };

    // The defaulted loans do not pay their scheduled principal, coupon or servicing. These
    // deductions assume no advancing; the advancing block further down puts back what the servicer
    // covers.
    k.Pn = k.P - k.f * k.D;
    k.N -= k.D * k.n;
    k.Li = k.D * k.n + k.Lp;
    if (wp->w_unpaid_int_bal > 0) {
        k.Li += wp->w_unpaid_int_bal * k.mdr;
        wp->w_unpaid_int_bal *= 1.0 - k.mdr;
    }
    k.Sv = k.S - k.D * wp->w_servrate_frac;
    // The bucket base starts from the servicing before defaults, because it is scaled by the
    // surviving share just below.
    k.Sb = k.S;
    if (buckets_on(mbp, wp) && k.B0 > 0) {
        /* Only the loans that did not default can fall delinquent. */
        const double keep = 1.0 - k.D / k.B0;
        k.Pp *= keep;
        k.Np *= keep;
        k.Sb *= keep;
    }

    /* Deferred interest of the defaulted loans. */
    if (k.mdr > 0 && wp->w_defint_mode == 1 && (wp->w_defint_per != 0 || wp->w_defint_bal > 0)) {
        // The full coupon on the defaults was taken off above, although part of it was deferred
        // and not due in cash; that part is put back.
        k.N += k.mdr * wp->w_defint_per;
        k.Ip += k.mdr * wp->w_defint_per;
        wp->w_defint_defaulted = k.mdr * wp->w_defint_bal;
        wp->w_defint_bal -= wp->w_defint_defaulted;
        wp->w_defint_other = 0;
    } else if (k.mdr > 0 && wp->w_defint_mode == 2) {
        // This mode replaces the deductions made above: k.N ends up reduced by k.Ip times the
        // default rate, and k.Pn by k.P times that rate. k.Ip must still be unscaled here, so its
        // own reduction comes afterwards.
        k.N += k.n * k.D - k.Ip * k.mdr;
        k.Ip *= 1.0 - k.mdr;
        k.Pn += k.f * k.D - k.P * k.mdr;
        const double dp = k.mdr * wp->w_defint_per;
        wp->w_defint_per -= dp;
        const double db = k.mdr * wp->w_defint_bal;
        wp->w_defint_bal -= db;
        wp->w_defint_defaulted += dp + db;
    }

    /* The defaulted loans do not draw. */
    if (wp->w_draw_mode == 1 && k.B0 > 0) {
        const double d = k.draw * k.D / k.B0;
        // The draw was part of the balance after scheduled principal, so k.B1 falls by the same
        // amount.
        k.draw -= d;
        k.B1 -= d;
        k.Pd *= 1.0 - k.D / k.B0;
    }

    /* Interest the pending defaulted principal does not pay. */
    if (lv && (wp->w_intsev_on || mbp->mb_vaddl[4]) && wp->w_adv_on != 2) {
        // Only the part that the servicer does not advance is unpaid; without advancing that is
        // the whole.
        const double unadv = wp->w_adv_mode ? 1.0 - wp->w_adv_i_frac : 1.0;
        for (int j = p; j <= last; j++) {
            const double x = mbp->mb_vlossprincipal[j];
            if (x == 0) continue;
            const double i = npend * x * unadv, v = wp->w_servrate_frac * x * unadv;
            if (!wp->w_intsev_on) {
                add(mbp->mb_vaddl[4], j, i);
            } else {
                const double e = share_at(j);
                // With a share of 0.25 and unpaid interest of 8, 6 goes toward the loss and 2
                // stays an interest shortfall.
                add(mbp->mb_vlossinterest, j, (1.0 - e) * i);
                add(mbp->mb_vaddl[4], j, e * i);
                add(mbp->mb_vprepaypenalty_points, j, (1.0 - e) * v);
            }
        }
    }

    /* A loan paying less often than monthly: the defaulted share of what
    ** it accrued since its last payment is lost with the defaults, less
    ** what the servicer advances. */
    if (wp->w_nonmonthly) {
        // With no performing balance left, everything accrued belongs to defaulted loans.
        const double r = k.B0 <= 1e-5 ? 1.0 : k.D / k.B0;
        const bool at_Q = lv && k.Q >= p && k.Q <= wp->w_max_per && wp->w_adv_on != 2;
        double *reimb_q = at_Q ? reimb : nullptr;
        // Interest and servicing already advanced are excluded, so that no month is advanced or
        // lost twice.
        double a = r * (wp->w_acc_int - wp->w_acc_adv_int), b = r * (wp->w_acc_serv - wp->w_acc_adv_serv);
        if (wp->w_adv_mode) {
            // With 100 accrued and an advance fraction of 0.8, 80 becomes reimbursable at k.Q and
            // 20 is lost.
            const double ai = wp->w_adv_i_frac * a;
            a -= ai;
            wp->w_acc_adv_int += ai;
            add(reimb_q, k.Q, ai);
            if (!(wp->w_adv_mode & CMBS_ADV_SERV_FROM_INT)) {
                const double bi = wp->w_adv_i_frac * b;
                b -= bi;
                wp->w_acc_adv_serv += bi;
                add(reimb_q, k.Q, bi);
            } else {
                /* The unadvanced servicing is lost as interest. */
                const double z = (1.0 - wp->w_adv_i_frac) * b;
                // With 10 of servicing and a fraction of 0.8, the 2 not advanced are taken from
                // interest and the other 8 become reimbursable. All 10 then count as advanced
                // servicing, so b is zero.
                a += z;
                wp->w_acc_adv_int -= z;
                wp->w_acc_adv_serv += b;
                add(reimb_q, k.Q, b - z);
                b = 0;
            }
        }
        wp->w_acc_int -= a;
        wp->w_acc_serv -= b;
        wp->w_acc_lossint += a;
        if (wp->w_draw_mode == 1) wp->w_draw_acc *= 1.0 - r;
        if (at_Q) {
            const double e = share_at(k.Q);
            if (wp->w_intsev_on) {
                add(mbp->mb_vlossinterest, k.Q, (1.0 - e) * a);
                add(mbp->mb_vprepaypenalty_points, k.Q, (1.0 - e) * b);
            }
            add(mbp->mb_vaddl[4], k.Q, wp->w_intsev_on ? e * a : a);
        }
    }

    /* Servicer advancing. */
    if (wp->w_adv_mode) {
        double ap = k.f * wp->w_adv_p_frac;
        // A negative capitalized balance lowers the advance: with -50 on k.B0 = 1000, k.f = 0.08
        // and full principal advancing, the share falls from 0.08 to 0.03.
        if (wp->w_capint_bal != 0 && k.B0 > 1e-5) ap -= (-wp->w_capint_bal / k.B0) * wp->w_adv_p_frac;
        const bool mode2 = (wp->w_adv_mode & ~CMBS_ADV_SERV_FROM_INT) == 2;
        /* Full advancing with buckets: the roll list's cured share, and
        ** whether its last bucket liquidates. */
        double cured = 0, delta = 0;
        int liq_kind = 0;
        if (wp->w_adv_on == 2 && buckets_on(mbp, wp)) {
            // The list is read as in roll_buckets: -1 ends it, and -2 or -3 ends it with a special
            // treatment of the uncured rest. Cured shares add up to one at most.
            for (int j = 1; j <= roll_list_len(mbp, wp); j++) {
                const double r = mbp->mb_vdelinq_recov_frac[j];
                if (r == -1) break;
                if (r == -2 || r == -3) {
                    liq_kind = r == -2 ? 1 : 2;
                    break;
                }
                if (r >= 0) cured = std::min(cured + r, 1.0);
            }
            delta = delinq_rate(mbp, wp, k);
        }
        for (int j = p; lv && j <= last; j++) {
            double x = mbp->mb_vlossprincipal[j];
            if (x == 0) continue;
            // Interest and servicing advanced on each pending amount are recovered when that
            // amount liquidates, so they are booked at its own period j.
            if (wp->w_adv_on != 2) add(reimb, j, (npend + wp->w_servrate_frac) * x * wp->w_adv_i_frac);
            if ((wp->w_adv_mode & CMBS_ADV_SERV_FROM_INT) && wp->w_adv_on != 2) {
                const double v = wp->w_servrate_frac * x * (1.0 - wp->w_adv_i_frac);
                const double e = share_at(j);
                add(mbp->mb_vprepaypenalty_points, j, -v);
                if (wp->w_intsev_on) {
                    add(mbp->mb_vlossinterest, j, (1.0 - e) * v);
                    add(mbp->mb_vaddl[4], j, e * v);
                } else {
                    add(mbp->mb_vaddl[4], j, v);
                }
            }
            // What liquidates in this very period gets no principal advance, except in advance
            // mode 2.
            if (j == p && !mode2) continue;
            double c = ap * x;
            // Maturity defaults have no schedule left to advance. Of 1000 pending, 400 of it from
            // maturity, a share of 0.01 advances 6 and not 10.
            if (p == k.M && mbp->mb_vservfeeamt) c -= ap * mbp->mb_vservfeeamt[j];
            mbp->mb_vlossprincipal[j] -= c;
            if (mbp->mb_vrecovprincipal) {
                double &loss = mbp->mb_vrecovprincipal[j];
                // A loss that is a fraction of principal shrinks in proportion, with the maturity
                // part put back. Where the recovery is a fixed amount the loss falls by the whole
                // advance: principal 100 and loss 40 become 95 and 35 after an advance of 5, and
                // the recovery stays 60.
                if (wp->w_sev_method == 1) {
                    loss *= 1.0 - ap;
                    if (p == k.M && mbp->mb_vdefaultamt) loss += ap * mbp->mb_vdefaultamt[j];
                } else if (wp->w_sev_method == 3 || wp->w_sev_method == 4 ||
                           (wp->w_sev_method == 0 && (wp->w_sev_opt_b & CMBS_SEV_LOSS_WITH_REIMB) && wp->w_adv_on != 2)) {
                    loss -= c;
                }
            }
            wp->w_def_pipeline -= c;
            k.Pn += c;
            k.Pc += c;
            if (wp->w_adv_on != 2) add(reimb, j, c);
            if (liq_kind) {
                /* The delinquent share of the advance that the buckets
                ** would not cure goes back to the pending defaults. */
                double y = c * delta * (1.0 - cured);
                // With c = 100, a delinquency rate of 0.2 and 0.75 cured, 5 goes back, or 3 when
                // the per-period advance fraction is 0.4. roll_buckets takes the same amount out
                // of its uncured rest, so it is not counted twice.
                if (wp->w_adv_on) y *= 1.0 - wp->w_adv_p_frac_per;
                if (y > 0) {
                    mbp->mb_vlossprincipal[j] += y;
                    wp->w_def_pipeline += y;
                }
            }
        }
        // Advanced interest moves from lost to paid on the defaults of this period.
        k.Ai = (k.D * k.n + k.Lp) * wp->w_adv_i_frac;
        k.N += k.Ai;
        k.Li -= k.Ai;
        const double serv = (k.L + k.D) * wp->w_servrate_frac;
        k.As = serv * wp->w_adv_i_frac;
        k.Sv += k.As;
        if (wp->w_adv_mode & CMBS_ADV_SERV_FROM_INT) {
            // Servicing is paid in full here, the part not advanced coming out of interest. With
            // servicing of 10 and a fraction of 0.8, k.As rises from 8 to 10 while k.N and k.Ai
            // each fall by 2.
            const double rest = serv - k.As;
            k.Sv += rest;
            k.As += rest;
            k.Li += rest;
            k.N -= rest;
            k.Ai -= rest;
        }
    }

    /* What is liquidated in the period. */
    if (lv) {
        if (wp->w_forb_mode) forb_liquidated(mbp, wp, k);
        /* The forborne amounts liquidated now whose recoveries are booked
        ** with the loans' (not the callback's shares). */
        const bool forb_booked = wp->w_forb_mode && !wp->w_forb_recov_by_cb && (k.fliq_a != 0 || k.fliq_b != 0);
        // The liquidated principal is read only now, after the advances have reduced it.
        k.Z = mbp->mb_vlossprincipal[p];
        double Lq = mbp->mb_vrecovprincipal ? mbp->mb_vrecovprincipal[p] : 0.0;
        if (wp->w_sev_opt_b & CMBS_SEV_LOSS_WITH_REIMB) {
            if (reimb) Lq += reimb[p];
            if (wp->w_intsev_on) {
                if (mbp->mb_vprepaypenalty_points) Lq += mbp->mb_vprepaypenalty_points[p];
                double u = mbp->mb_vlossinterest ? mbp->mb_vlossinterest[p] : 0.0;
                if (!(wp->w_sev_opt_b & CMBS_SEV_NEG_LOSS_NET_INT)) {
                    // Interest may fill the loss only up to the liquidated principal. With k.Z =
                    // 100, a loss of 90 and interest of 15, 10 joins the loss and 5 goes back to
                    // the interest shortfall.
                    const double cap = std::max(k.Z - Lq, 0.0);
                    if (u > cap) {
                        const double cut = u - cap;
                        add(mbp->mb_vaddl[4], p, cut);
                        if (wp->w_sev_opt_a && !(wp->w_sev_opt_a & CMBS_SEV_FULL_EXCESS_LOSS)) k.excess += cut;
                        u = cap;
                    }
                    Lq += u;
                } else if (Lq < 0) {
                    // Under this option interest only offsets a gain. A loss of -8 with interest
                    // of 12 uses 8, ends at zero and returns 4 as shortfall; a loss that is not
                    // negative takes no interest at all.
                    const double up = std::min(-Lq, std::max(u, 0.0));
                    Lq += up;
                    add(mbp->mb_vaddl[4], p, u - up);
                    if (mbp->mb_vlossinterest) mbp->mb_vlossinterest[p] = up;
                } else {
                    add(mbp->mb_vaddl[4], p, u);
                    if (mbp->mb_vlossinterest) mbp->mb_vlossinterest[p] = 0;
                }
            }
        }
        // A negative loss is floored at zero for these cases only. Elsewhere it stays, and the
        // recovery then exceeds the liquidated principal.
        if (Lq < 0 && (wp->w_sev_method == 3 || wp->w_sev_method == 4 || (wp->w_sev_opt_b & CMBS_SEV_NEG_LOSS_FLOOR))) {
            if (forb_booked && (wp->w_sev_method == 3 || wp->w_sev_method == 4) && k.fliq_a + k.fliq_b > 0) {
                /* The gain recovers the forborne amounts first. */
                const double liq = k.fliq_a + k.fliq_b, g = std::min(-Lq, liq);
                // The gain is shared by the amounts liquidated: a gain of 30 over 60 and 20 gives
                // 22.5 and 7.5.
                k.frec_a += g * k.fliq_a / liq;
                k.frec_b += g * k.fliq_b / liq;
            }
            Lq = 0;
        }
        if (Lq > k.Z && forb_booked && wp->w_sev_method == 2) {
            /* A loss beyond the loans' principal comes out of the forborne
            ** amounts' recovery first. */
            const double rec = k.frec_a + k.frec_b;
            // The excess is limited by the forborne amounts liquidated and by their recovery. The
            // lower bound of zero on the recovery also keeps the divisions below away from a zero
            // divisor.
            const double e = std::min({Lq - k.Z, k.fliq_a + k.fliq_b, std::max(rec, 0.0)});
            if (e > 0) {
                k.frec_a -= e * k.frec_a / rec;
                k.frec_b -= e * k.frec_b / rec;
                Lq -= e;
            }
        }
        double counted = Lq;
        // A loss above the principal is capped unless full excess losses are asked for. With k.Z =
        // 100 and a loss of 108, the 8 is charged to interest if w_sev_opt_a is set and otherwise
        // left out; uncapped, the recovery becomes -8.
        if (Lq > k.Z && !(wp->w_sev_opt_a & CMBS_SEV_FULL_EXCESS_LOSS)) {
            if (wp->w_sev_opt_a) {
                const double over = Lq - k.Z;
                k.excess += over;
                k.N -= over;
                k.Li += over;
            }
            counted = k.Z;
        }
        k.Rv = k.Z - counted;
        wp->w_def_pipeline -= k.Z;

        /* Expected recoveries of what is still pending. */
        if (mbp->mb_vpending_recov) {
            wp->w_pending_recov = 0;
            if (wp->w_def_pipeline > 0) {
                double losses = 0;
                // Only periods after p count, since the current one has just left the pending
                // balance. A pending 300 with losses of 120 expects 180, and losses above 300
                // expect nothing.
                for (int j = p + 1; j <= last; j++) {
                    if (mbp->mb_vrecovprincipal) losses += mbp->mb_vrecovprincipal[j];
                    if (wp->w_sev_opt_b & CMBS_SEV_LOSS_WITH_REIMB) {
                        if (reimb) losses += reimb[j];
                        if (wp->w_intsev_on && mbp->mb_vprepaypenalty_points) losses += mbp->mb_vprepaypenalty_points[j];
                    }
                }
                losses = std::max(losses, 0.0);
                wp->w_pending_recov = wp->w_def_pipeline - std::min(wp->w_def_pipeline, losses);
            }
        }
        if (wp->w_forb_mode) forb_book_liquidation(mbp, wp, k, last);

        /* The part of the recovery that comes from drawn amounts. */
        if (wp->w_draw_mode == 1 && k.Z + wp->w_def_pipeline > 0) {
            // k.Z has already left the pipeline, so adding it back gives the pending balance
            // before liquidation. With 20 drawn, k.Z = 50 and 150 left, the share is 0.1: a
            // recovery of 30 holds 3 of drawn amounts, and 5 leaves the drawn balance.
            const double share = wp->w_drawn_defaulted / (k.Z + wp->w_def_pipeline);
            k.draw_rec = k.Rv * share;
            wp->w_drawn_defaulted -= share * k.Z;
        }

        /* Recoveries spread over the periods after the liquidation. */
        double *spread = wp->w_vdelayrec[0];
        if (wp->w_n_delayrec > 0 && spread && mbp->mb_loss_vdelayrec_frac) {
            spread[0] = 0;
            for (int j = 1; j <= wp->w_n_delayrec; j++) spread[j - 1] += spread[j];
            double rest = 1.0;
            for (int j = 1; j <= wp->w_n_delayrec; j++) {
                spread[j] = k.Rv * mbp->mb_loss_vdelayrec_frac[j];
                rest -= mbp->mb_loss_vdelayrec_frac[j];
            }
            // What the delay fractions leave over is collected at once: with 0.3 and 0.2, half of
            // the recovery.
            spread[0] += rest * k.Rv;
            wp->w_delayrec_pending += k.Rv;
            k.Rv = spread[0];
            wp->w_delayrec_pending -= k.Rv;
        }

        /* The pending schedule, saved for the next period. */
        if (keeps_saved_pipelines(wp) && p + 1 <= k.E) {
            for (int slot = 0; slot < W_N_VLAG; slot++) {
                const double *v = pipeline_vect(mbp, slot);
                double *saved = wp->w_vrecov_lag[slot];
                if (!v || !saved) continue;
                // The save comes last, when advances and shortfalls are already in the vectors.
                // Index 0 stands for period p + 1, which is where the restore in defaults expects
                // it; entries past the last period are stored as zero.
                for (int j = p + 1; j <= k.E; j++) saved[j - p - 1] = j <= wp->w_max_per ? v[j] : 0.0;
            }
        }
    } else {
        // Without loss vectors there is no schedule of losses, so all that is liquidated counts as
        // recovered.
        k.Rv = k.Z;
        wp->w_def_pipeline -= k.Z;
        if (mbp->mb_vpending_recov) wp->w_pending_recov = 0;
    }
    wp->w_surv_frac -= k.mdr;
    if (wp->w_prepay_method == 5) k.s *= 1.0 - k.mdr;
    // Prepayments and defaults together cannot exceed the balance, and prepayments give way: 0.3
    // with a default rate of 0.8 becomes 0.2.
    if (k.s + k.mdr > 1.0) k.s = 1.0 - k.mdr;
    if (k.status == 2 && wp->w_def_pipeline < 0.1) wp->w_def_pipeline = 0;
}

// The rate comes from a vector in percent. A positive divisor scales it, a negative one switches
// it off and zero leaves it alone. liquidate and roll_buckets both call this with k.D already set,
// because a rate of the original balance is restated on the loans that did not default.
double delinq_rate(MB *mbp, MB_WORK *wp, const Period &k)
{
    double d = mbp->mb_vdelinq_rates
                   ? cmbs_vect_value(mbp->mb_vdelinq_rates, wp->w_n_delinq_rates, mbp->mb_vect_shift, k.p) * 0.01
                   : 0.0;
    if (wp->w_delinq_div > 0) d /= wp->w_delinq_div;
    else if (wp->w_delinq_div < 0) d = 0;
    d = std::min(d, 1.0);
    if (d > 0 && (wp->w_nonperf == 1 || wp->w_nonperf == 4)) d = 0;
    if (d > 0 && user_step(mbp, wp, 28) != 0) d = 0; /* a defeased loan does not fall delinquent */
    if (d > 0 && wp->w_delinq_type == 2) {
        /* A rate of the original balance. */
        const double base = k.B0 - k.D;
        // A rate of 0.02 on an original 1000 is 20, or 0.025 of a remaining 800. If the amount
        // reaches the remaining balance, the whole of it is delinquent.
        d = base > 0 && d * wp->w_orig_bal < base ? d * wp->w_orig_bal / base : 1.0;
    }
    return d;
}

// Withholds the delinquent part of the period's collections and spreads it over future periods by
// the recovery list. It uses k.Pp, k.Np, k.Sb and the advances k.Pc, k.Ai and k.As that liquidate
// leaves behind, so it has to run after it.
void roll_buckets(MB *mbp, MB_WORK *wp, Period &k)
{
    double *prin = wp->w_vdelinq_prin, *intr = wp->w_vdelinq_int, *serv = wp->w_vdelinq_serv,
           *liq = wp->w_vdelinq_liq;
    const int nb = wp->w_n_delinq_buckets;
    const double delta = delinq_rate(mbp, wp, k);
    const bool full_adv = wp->w_adv_on == 2;
    if (full_adv) {
        // Under full advancing the sums advanced for defaulted loans can fall delinquent as well,
        // so they join the base.
        k.Pp += k.Pc;
        k.Np += k.Ai;
        k.Sb += k.As;
    }

    /* The period's delinquent amounts, less what the servicer advances. */
    double Dp = k.Pp * delta, Dn = k.Np * delta, Ds = k.Sb * delta;
    wp->w_delinq_int_adv = 0;
    k.Ap = 0;
    if (wp->w_adv_on) {
        k.Ap = Dp * wp->w_adv_p_frac_per;
        Dp -= k.Ap;
        wp->w_delinq_int_adv = Dn * wp->w_adv_i_frac_per;
        Dn -= wp->w_delinq_int_adv;
        Ds *= 1.0 - wp->w_adv_i_frac_per;
    }
    if (wp->w_adv_mode & CMBS_ADV_SERV_FROM_INT) {
        /* The delinquent servicing is paid out of interest. */
        k.N -= Ds;
        k.Ai -= Ds;
        k.Li += Ds;
        k.As += Ds;
        Ds = 0;
    }
    WAD *wadp = wp->w_wadp;
    if (wadp) {
        wadp->wad_delinq_bal = (k.B0 - k.D) * delta;
        wadp->wad_delinq_prin = Dp;
        wadp->wad_delinq_int = Dn;
    }
    // Bucket 0 holds what leaves in this period and starts empty; the shift below fills it from
    // bucket 1.
    prin[0] = intr[0] = serv[0] = liq[0] = 0;

    /* The buckets move one period: cured shares come back one bucket
    ** later each, the uncured rest liquidates from the last bucket. */
    double cured = 0;
    int last = -1;      /* the last bucket; -1: the list ran out */
    bool settled = false; /* a -2 or -3 settled the uncured rest at once */
    const int nr = roll_list_len(mbp, wp);
    for (int j = 1; j <= nr; j++) {
        double r = mbp->mb_vdelinq_recov_frac[j];
        if (r == -1) {
            // The uncured rest liquidates from the bucket before the end mark. If the mark comes
            // first, that is bucket 0, which means at once.
            last = j - 1;
            break;
        }
        if (r == -2 || r == -3) {
            double y = (1.0 - cured) * Dp;
            // liquidate has already returned this part of the advances to the pending defaults.
            if (full_adv) y -= (1.0 - wp->w_adv_p_frac_per) * (1.0 - cured) * k.Pc * delta;
            const double prepaid = k.s * y;
            k.Pt += prepaid;
            y -= prepaid;
            const bool matured = (int)(k.T + 0.99) <= k.p;
            // The rest cannot go back to a loan that has matured or has no usable balance, and the
            // tests on k.Be protect the division below. Then -3 collects it, because a smaller Dp
            // withholds less from k.P, and -2 liquidates it now.
            if (matured || wp->w_surv_frac <= 0 || k.B1 <= 0 || y >= 1e20 * k.Be || std::fabs(k.Be) < 1e-9) {
                if (r == -3) Dp -= y;
                else liq[0] += y;
            } else {
                /* The uncured principal stays with the loan. */
                const double g = 1.0 + y / k.Be;
                k.Be += y;
                wp->w_sev_factor *= g;
                wp->w_surv_frac *= g;
            }
            settled = true;
            break;
        }
        if (r < 0) r = 0;
        if (cured + r > 1.0) r = 1.0 - cured;
        cured += r;
        // The old content of bucket j moves down before the bucket is refilled, so the loop must
        // run upward. With 5 and 7 in buckets 1 and 2, Dp = 100 and shares 0.5 and 0.3, bucket 0
        // gets 5, bucket 1 gets 50 + 7 and bucket 2 gets 30.
        prin[j - 1] += prin[j];
        intr[j - 1] += intr[j];
        serv[j - 1] += serv[j];
        liq[j - 1] += liq[j];
        prin[j] = r * Dp;
        intr[j] = r * Dn;
        serv[j] = r * Ds;
        liq[j] = 0;
    }
    // A list that ran out without an end mark liquidates the uncured rest at once.
    if (!settled) liq[last < 0 ? 0 : last] += (1.0 - cured) * Dp;

    /* What leaves the buckets is collected now. */
    k.P -= Dp - prin[0];
    // Newly withheld amounts are set against those that come back: with 100 delinquent and 5 cured
    // from earlier periods, collections fall by 95.
    k.Pt -= Dp - prin[0];
    k.N -= Dn - intr[0];
    k.Sv -= Ds - serv[0];
    k.Dliq = liq[0];
    k.Z += liq[0];
    if (wadp) {
        wadp->wad_delinq_liq_prin = prin[0];
        wadp->wad_delinq_liq_int = intr[0];
    }
    double bal = 0, in = 0;
    int held = 0;
    for (int j = 1; j <= nb; j++) {
        bal += prin[j] + liq[j];
        in += intr[j];
        // The furthest bucket that still holds something decides how far the term has to reach, so
        // that the projection does not end before the buckets are empty.
        if (prin[j] != 0 || liq[j] != 0 || intr[j] != 0 || serv[j] != 0) held = j;
    }
    wp->w_delinq_bal = bal;
    wp->w_delinq_int = in;
    if (k.p + held > wp->w_remterm) {
        if (wp->w_remterm_frac == 0) wp->w_remterm_frac = wp->w_remterm;
        wp->w_remterm = (int16_t)std::min<int>(k.p + held, wp->w_max_per);
    }
    // The callback runs last, when the bucket totals and the term are final for the period.
    user_step(mbp, wp, 22);
}

} // namespace mbs_phase
