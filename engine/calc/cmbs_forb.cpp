/*
** Forbearance in one period of the projection: the forborne balance and
** its two parts (the first, forborne principal; the second, forborne
** amounts held outside the performing balance), what leaves them with
** defaults, prepayments, a balloon or maturity, and what of it is
** recovered. The step callback turns forbearance on at the loan's set-up
** and may add to or recover forborne amounts in a period (the fourth
** cash-flow adjustment); the recovery shares by cause are its too.
**
** Every amount that leaves the forborne balance is entered in the period's
** bookkeeping under its cause (paid, prepaid, liquidated, adjusted by the
** callback), and its recovery beside it.
*/
#include <algorithm>
#include <cmath>

#include "engine/calc/cmbs_phase.h"

namespace mbs_phase {

namespace {

double at(const double *v, int k) { return v ? v[k] : 0.0; }

/* The causes whose amounts the close recovers at the callback's shares. */
constexpr int kCloseCauses[] = {FORB_PAID, FORB_PREPAID, FORB_ADJUSTED};

} // namespace

void forb_open(MB_WORK *wp, Period &k)
{
    k.fbk = wp->w_wadp ? wp->w_wadp->wad_forb_buckets : k.fbk_own;
    if (!wp->w_wadp) std::fill(&k.fbk_own[0][0], &k.fbk_own[0][0] + 4 * 5, 0.0); /* not cleared with the record */
    for (int i : {FORB_BK_BAL, FORB_BK_BAL_REC}) std::fill(k.fbk[i], k.fbk[i] + 5, 0.0);
    if (wp->w_forb_has_a)
        for (int i : {FORB_BK_A, FORB_BK_A_REC}) std::fill(k.fbk[i], k.fbk[i] + 5, 0.0);
    k.shares_asked = false;
    k.forb0 = wp->w_forb_bal;
    k.fb0 = wp->w_forb_has_b ? wp->w_forb_b + wp->w_forb_liq_b : 0.0;
}

void forb_scale(MB_WORK *wp, double m)
{
    wp->w_forb_bal *= m;
    if (wp->w_forb_has_a) wp->w_forb_a *= m;
    if (wp->w_forb_has_b) wp->w_forb_b *= m;
}

const double *forb_shares(MB *mbp, MB_WORK *wp, Period &k)
{
    if (!k.shares_asked) {
        const double start[5] = {1.0, 1.0, 1.0, 0.0, 1.0};
        std::copy(start, start + 5, k.shares);
        user_step(mbp, wp, 26, k.shares);
        k.shares_asked = true;
    }
    return k.shares;
}

double forb_apply_amount(MB_WORK *wp, Period &k, double F, double &B1)
{
    if (F > 0) {
        wp->w_forb_bal += F;
        if (wp->w_forb_mode == 1) {
            wp->w_forb_a += F;
        } else {
            wp->w_forb_b += F;
            B1 -= F;
        }
    } else if (F < 0) {
        /* Forborne amounts recovered: never more than is forborne. */
        const double bal = wp->w_forb_bal;
        if (-F > bal) F = bal < 0 ? 0.0 : -bal;
        k.fbk[FORB_BK_BAL][FORB_ADJUSTED] += -F;
        const double r = bal != 0 ? std::clamp(-F / bal, 0.0, 1.0) : 0.0;
        if (wp->w_forb_has_a) k.fbk[FORB_BK_A][FORB_ADJUSTED] += r * wp->w_forb_a;
        forb_scale(wp, 1.0 - r);
    }
    return F;
}

void forb_change_amount(MB_WORK *wp, Period &k, double old, double d)
{
    if (old > 0) {
        wp->w_forb_bal += d;
        if (wp->w_forb_mode == 1) {
            wp->w_forb_a += d;
        } else {
            wp->w_forb_b += d;
            k.Be -= d;
        }
    } else if (old < 0) {
        k.fbk[FORB_BK_BAL][FORB_ADJUSTED] -= d;
        if (std::fabs(wp->w_forb_bal) > 0.001) {
            const double r = d / wp->w_forb_bal;
            if (wp->w_forb_has_a) k.fbk[FORB_BK_A][FORB_ADJUSTED] -= r * wp->w_forb_a;
            forb_scale(wp, 1.0 + r);
        } else {
            wp->w_forb_bal += d;
            if (wp->w_forb_mode == 1) wp->w_forb_a += d;
            else wp->w_forb_b += d;
        }
    }
}

void forb_default(MB_WORK *wp, const Period &k, double mdr, double &la, double &lb, double &rho)
{
    la = lb = rho = 0;
    if (!wp->w_forb_mode) return;
    const double l = wp->w_forb_bal * mdr;
    wp->w_forb_liq += l;
    wp->w_forb_bal -= l;
    if (wp->w_forb_has_a) {
        la = wp->w_forb_a * mdr;
        wp->w_forb_liq_a += la;
        wp->w_forb_a -= la;
    }
    if (wp->w_forb_has_b) {
        lb = wp->w_forb_b * mdr;
        wp->w_forb_liq_b += lb;
        wp->w_forb_b -= lb;
    }
    /* A severity amount leaves the forborne amounts whole; a severity of
    ** what is recovered leaves them none. */
    switch (wp->w_sev_method) {
    case 2: rho = 1.0; break;
    case 3:
    case 4: rho = 0.0; break;
    default:
        rho = 1.0 - k.sev;
        if (wp->w_sev_opt_b & CMBS_SEV_NEG_LOSS_FLOOR) rho = std::min(rho, 1.0);
        break;
    }
}

void forb_liquidated(MB *mbp, MB_WORK *wp, Period &k)
{
    const int p = k.p;
    k.fliq_a = wp->w_forb_has_a ? at(mbp->mb_vforb_liq_a, p) : 0.0;
    k.fliq_b = wp->w_forb_has_b ? at(mbp->mb_vforb_liq_b, p) : 0.0;
    if (!wp->w_forb_recov_by_cb) {
        k.frec_a = wp->w_forb_has_a ? at(mbp->mb_vdeferint_bal, p) : 0.0;
        k.frec_b = wp->w_forb_has_b ? at(mbp->mb_vdraws, p) : 0.0;
    } else if (k.fliq_a != 0 || k.fliq_b != 0) {
        const double s = forb_shares(mbp, wp, k)[FORB_LIQUIDATED];
        k.frec_a = k.fliq_a * s;
        k.frec_b = k.fliq_b * s;
    }
}

void forb_book_liquidation(MB *mbp, MB_WORK *wp, Period &k, int last)
{
    k.fbk[FORB_BK_BAL][FORB_LIQUIDATED] += k.fliq_a + k.fliq_b;
    k.fbk[FORB_BK_BAL_REC][FORB_LIQUIDATED] += k.frec_a + k.frec_b;
    if (wp->w_forb_has_a) {
        k.fbk[FORB_BK_A][FORB_LIQUIDATED] += k.fliq_a;
        k.fbk[FORB_BK_A_REC][FORB_LIQUIDATED] += k.frec_a;
    }
    wp->w_forb_liq_a -= k.fliq_a;
    wp->w_forb_liq_b -= k.fliq_b;
    wp->w_forb_liq = wp->w_forb_liq_a + wp->w_forb_liq_b;
    k.Fr = k.frec_a + k.frec_b;
    k.Fr_a = k.frec_a;
    if (!mbp->mb_vpending_recov) return;
    /* What the forborne amounts still pending are expected to bring. */
    if (!wp->w_forb_recov_by_cb) {
        for (int j = k.p + 1; j <= last; j++) {
            if (wp->w_forb_has_a) wp->w_pending_recov += at(mbp->mb_vdeferint_bal, j);
            if (wp->w_forb_has_b) wp->w_pending_recov += at(mbp->mb_vdraws, j);
        }
    } else if (wp->w_forb_liq != 0) {
        wp->w_pending_recov += forb_shares(mbp, wp, k)[FORB_LIQUIDATED] * wp->w_forb_liq;
    }
}

void forb_prepaid(MB_WORK *wp, Period &k)
{
    const double amt = std::min((k.F + k.forb0) * k.s, wp->w_forb_bal);
    k.fbk[FORB_BK_BAL][FORB_PREPAID] += amt;
    const double r = amt > 0 && wp->w_forb_bal > 0 ? std::min(amt / wp->w_forb_bal, 1.0) : 0.0;
    if (wp->w_forb_has_a) k.fbk[FORB_BK_A][FORB_PREPAID] += r * wp->w_forb_a;
    forb_scale(wp, 1.0 - r);
    if (k.F > 0) k.Fp = k.s * k.F;
}

void forb_balloon(MB_WORK *wp, Period &k, double q, double x)
{
    const double amt = q * wp->w_forb_bal;
    k.fbk[FORB_BK_BAL][FORB_PAID] += amt;
    if (wp->w_forb_has_a) k.fbk[FORB_BK_A][FORB_PAID] += q * wp->w_forb_a;
    if (amt > 0) forb_scale(wp, x);
    k.Fp *= x;
    if (k.F > 0) k.Fo += q * k.F;
}

void forb_close(MB *mbp, MB_WORK *wp, Period &k, bool matured)
{
    if (matured) {
        /* What is forborne falls due with the loan. */
        k.fbk[FORB_BK_BAL][FORB_PAID] += wp->w_forb_bal;
        if (wp->w_forb_has_a) k.fbk[FORB_BK_A][FORB_PAID] += wp->w_forb_a;
        wp->w_forb_bal = wp->w_forb_a = wp->w_forb_b = 0;
        if (k.F > 0) k.Fo = k.F - k.Fp;
    }
    bool recorded = false;
    for (int c : kCloseCauses)
        recorded = recorded || k.fbk[FORB_BK_BAL][c] != 0 || (wp->w_forb_has_a && k.fbk[FORB_BK_A][c] != 0);
    k.Ff = 0;
    if (recorded) {
        const double *sh = forb_shares(mbp, wp, k);
        for (int c : kCloseCauses) {
            const double r = k.fbk[FORB_BK_BAL][c] * sh[c];
            k.fbk[FORB_BK_BAL_REC][c] += r;
            k.Fr += r;
            if (wp->w_forb_has_a) {
                const double ra = k.fbk[FORB_BK_A][c] * sh[c];
                k.fbk[FORB_BK_A_REC][c] += ra;
                k.Fr_a += ra;
            }
        }
        k.Ff = k.Fo * sh[FORB_PAID] + k.Fp * sh[FORB_PREPAID];
    }
    k.Pt += k.Fr;
    k.Rv += k.Fr;
    /* The second part is held outside the performing balance: what it
    ** loses over the period (and what the period forbore into it) is
    ** liquidated, recovered as above. */
    if (wp->w_forb_has_b) k.Z += k.fb0 - (wp->w_forb_b + wp->w_forb_liq_b);
    if (wp->w_forb_mode == 2 && k.F > 0) k.Z += k.F;
    if (mbp->mb_vpending_recov && wp->w_forb_bal > 0) wp->w_pending_recov += wp->w_forb_bal * k.shares[3];
}

} // namespace mbs_phase
