/*
** Adjustable-rate loans: the ARM terms of the work record, the coupon of a
** rate reset (index, multiplier, margin, periodic and lifetime caps and
** floors, rounding), the coupon path of an index, and the payment resets
** with their payment caps, negative-amortisation limit and recasts.
*/
#include <algorithm>
#include <cmath>

#include "engine/calc/cmbs_int.h"
#include "sys/commutil_num.h"

// Carries a loan's ARM terms from the block into the work record and turns index values into
// coupons and new payments. The reset functions read their limits from the work record, so it must
// be filled first. Each rate reset starts from the coupon before it and updates the stored index
// and first-reset flag, so resets must run in period order. Payment resets and recasts both
// replace w_curpmt with a payment from cmbs__calc_pi_more, then apply their own limits.
void cmbs_init_workp_arm_static(MB *mbp, MB_WORK *wp, int next_stage)
{
    wp->w_arm_index_mult = mbp->mb_arm_index_mult;
    wp->w_arm_margin = mbp->mb_arm_margin;
    const int add = next_stage ? 1 : 0;
    wp->w_rate_reset_cnt = (int16_t)(mbp->mb_arm_first_reset + add);
    wp->w_pay_reset_cnt =
        (int16_t)((mbp->mb_first_pay_reset >= 1 ? mbp->mb_first_pay_reset : mbp->mb_arm_first_reset) + add);
    wp->w_pay_cap = mbp->mb_pay_cap_pct * 0.01;
    // Without a floor of its own, the cap limits falls too: a cap of 7.5 and a floor of 0 store
    // 0.075 for both.
    wp->w_pay_floor = mbp->mb_pay_floor_pct > 0 ? mbp->mb_pay_floor_pct * 0.01 : wp->w_pay_cap;
    /* A credit line keeps its own negative amortisation unless the block
    ** forces it (a value above 99). */
    if (!wp->w_has_draws || mbp->mb_negam > 99)
        wp->w_negam = (unsigned char)(mbp->mb_negam > 99 ? mbp->mb_negam - 100 : mbp->mb_negam);
    // A zero here switches off the balance test in mbs_chk_negam_limit. A balance of 200000 at 110
    // percent gives a limit of 220000.
    wp->w_bal_cap = wp->w_negam ? mbp->mb_orig_balance * mbp->mb_bal_cap_pct / 100.0 : 0.0;
    wp->w_force_reset = 0;
    wp->w_negam_hit = 0;
    wp->w_negam_rule = mbp->mb_negam_rule;
    wp->w_recast_interval = mbp->mb_recast_interval;
    wp->w_recast_first = mbp->mb_recast_first;
    wp->w_arm_life_cap = mbp->mb_arm_life_cap;
    wp->w_arm_life_floor = mbp->mb_arm_life_floor;
    wp->w_arm_per_cap = mbp->mb_arm_per_cap;
    wp->w_arm_per_floor = mbp->mb_arm_per_floor;
    wp->w_arm_first_cap = mbp->mb_arm_first_cap;
    wp->w_arm_reset_freq = mbp->mb_arm_reset_freq;
    wp->w_pay_reset_freq = mbp->mb_pay_reset_freq;
    wp->w_arm_index = mbp->mb_arm_last_index;
    wp->w_arm_prev_index = mbp->mb_arm_prev_index;
    wp->w_arm_first_flag = mbp->mb_arm_first_flag;
    wp->w_pay_reset_mode = mbp->mb_pay_reset_mode;
    wp->w_arm_round = mbp->mb_arm_round;
    wp->w_arm_pmt_factor = mbp->mb_negam_recast_pct * 0.01;
    for (int i = 0; i < 3; i++) wp->w_arm_round_parms[i] = mbp->mb_arm_roundp ? mbp->mb_arm_roundp[i] : ROUND_RULE{};
    if (!next_stage) {
        // A counter of 13 gives a first reset period of 12; a counter of 1 or less falls back to
        // the reset frequency.
        const int first = wp->w_rate_reset_cnt - 1;
        wp->w_arm_first_reset_per = (int16_t)(first >= 1 ? first : wp->w_arm_reset_freq);
        wp->w_first_pay_reset = wp->w_pay_reset_cnt;
    }
}

double mbs_round_rate(const ROUND_RULE *rule, double rate)
{
    const double step = rule->round_step;
    switch (rule->round_mode) {
    case 1:
        return norva_ceil(rate, step, 1e-12);
    case 2:
        return norva_ceil(rate, -step, 1e-12);
    case 3:
        // Mode 3 is mode 2 applied to the rate raised by half a step.
        return norva_ceil(rate + step / 2.0, -step, 1e-12);
    default:
        return rate;
    }
}

double cmbs_round_coupon(int method, double rate)
{
    switch (method) {
    case 1:
        return std::trunc(rate * 8.0 + 0.5) / 8.0; /* nearest eighth */
    case 2:
        return std::trunc(rate * 1000.0 + 0.5) / 1000.0; /* nearest thousandth */
    case 3:
        // An exact eighth stays put, since 6.25 gives 50.999 and truncates to 50; 6.26 gives
        // 51.079 and so 6.375.
        return std::trunc(rate * 8.0 + 0.999) * 0.125; /* up to an eighth */
    default:
        return rate;
    }
}

// The periodic limits work around the old coupon r0, then the lifetime limits apply, and rounding
// to a coupon comes last. From 5.0, an index of 4.5 with multiplier 1 and margin 2.75 gives 7.25,
// which a periodic cap of 2 cuts to 7.0.
double mbs_index_to_rate(MB *mbp, double r0, double x)
{
    MB_WORK *wp = mbp->mb_workp;
    // The index is stored as it came in, before any rounding, and the one it replaces is kept.
    wp->w_arm_prev_index = wp->w_arm_index;
    wp->w_arm_index = x;
    if (wp->w_arm_round == 4) x = mbs_round_rate(&wp->w_arm_round_parms[0], x);
    double r = x * (wp->w_arm_index_mult == 0 ? 1.0 : wp->w_arm_index_mult) + wp->w_arm_margin;

    /* Periodic limits; the first reset may have its own, both ways. A
    ** negative periodic floor lets the rise limit bound falls too. */
    double up, down;
    if (wp->w_arm_first_flag && wp->w_arm_first_cap > 0) {
        up = down = wp->w_arm_first_cap;
    } else {
        up = wp->w_arm_per_cap;
        down = wp->w_arm_per_floor >= 0 ? wp->w_arm_per_floor : wp->w_arm_per_cap;
    }
    if (r > r0) {
        // A cap of 0 allows no rise at all; only a negative one means no limit.
        if (up >= 0 && r > r0 + up) r = r0 + up;
    } else if (r < r0) {
        if (down >= 0 && r < r0 - down) r = r0 - down;
    }
    if (wp->w_arm_life_cap > 0 && r > wp->w_arm_life_cap) r = wp->w_arm_life_cap;
    else r = std::max(r, wp->w_arm_life_floor);

    if (wp->w_arm_round == 4) {
        r = mbs_round_rate(&wp->w_arm_round_parms[1], r);
        r = mbs_round_rate(&wp->w_arm_round_parms[2], r + wp->w_servrate) - wp->w_servrate; /* the gross coupon */
    } else if (wp->w_arm_round != 0) {
        r = cmbs_round_coupon(wp->w_arm_round, r);
    }
    // From the next reset on, the ordinary periodic limits apply.
    wp->w_arm_first_flag = 0;
    return r;
}

int cmbs__indexarm(MB *mbp)
{
    double r = mbp->mb_vcoupon[0];
    int c = mbp->mb_arm_first_reset;
    const int n = mbp->mb_arm_index;
    const int rc = cmbs_init_workp(mbp, mbp->mb_workp);
    if (rc || mbp->mb_n_coupons < 1) return rc;
    for (int k = 1; k <= mbp->mb_n_coupons; k++) {
        // With a first reset of 3 and a frequency of 12, the coupon changes at periods 3, 15, 27
        // and so on; between resets the last coupon is carried forward.
        if (--c < 1) {
            // Past the end of the index path its last value is used.
            r = mbs_index_to_rate(mbp, r, mbp->mb_vindex[k <= n ? k : n]);
            c = mbp->mb_arm_reset_freq;
        }
        mbp->mb_vcoupon[k] = r;
    }
    return 0;
}

void mbs_arm_pay_reset(MB_WORK *wp)
{
    const double old = wp->w_curpmt;
    const bool io = wp->w_pay_reset_mode == 2;
    const double fresh = cmbs__calc_pi_more(wp, io, -9999.0, 0.0, 0.0);
    double pmt = fresh;
    if (!wp->w_pay_caps_off && !io) {
        /* Payment caps: the rise and the fall are limited to shares of the
        ** old payment. */
        const double up = old * wp->w_pay_cap;
        const double down = old * wp->w_pay_floor;
        // With an old payment of 1000 and both shares at 0.075, a fresh 1200 becomes 1075 and a
        // fresh 900 becomes 925. A share of 0 sets no limit.
        if (up > 0 && fresh - old > up) pmt = old + up;
        else if (down > 0 && fresh - old < -down) pmt = old - down;
    }
    wp->w_curpmt = pmt;
    // The counter is reloaded before the hold below, so a held payment still moves on to its next
    // cycle.
    if (wp->w_pay_reset_cnt < 1) wp->w_pay_reset_cnt = wp->w_pay_reset_freq >= 1 ? wp->w_pay_reset_freq : wp->w_arm_reset_freq;
    /* A rate modification that reset the coupon holds the payment. */
    if (wp->w_wadp && (wp->w_wadp->wad_ratemod_flags & CMBS_RATEMOD_LAST_RESET) && wp->w_force_reset == 0) wp->w_curpmt = old;
}

void mbs_chk_negam_limit(MB_WORK *wp)
{
    if ((wp->w_wadp && (wp->w_wadp->wad_ratemod_flags & CMBS_RATEMOD_LAST_RESET)) || std::fabs(wp->w_bal_mult) < 1e-9) return;
    const double I = wp->w_bal * wp->w_grossrate_frac;
    // Negative when the payment falls short of the interest; the shortfall then adds to the
    // balance in the test below.
    double p = wp->w_curpmt - I;
    if (std::fabs(p) <= 1e-9) p = 0;
    const double L = wp->w_bal_cap * (wp->w_has_draws ? wp->w_draw_base : wp->w_bal_mult);
    bool flag_a = false;
    // With a limit of 220000, a balance of 219900 and a shortfall of 200 reach 220100 and trigger
    // the recast.
    if (wp->w_bal_cap > 0 && wp->w_bal - p > L) {
        // Nothing in this function clears the mark, so later scheduled recasts also use the full
        // factor.
        wp->w_negam_hit = 1;
        flag_a = true;
    }
    const int m = wp->w_per + wp->w_wala - wp->w_age_shift;
    const int since = m - wp->w_recast_first;
    // With a first recast age of 60 and an interval of 60, this catches ages 121, 181 and so on;
    // age 61 is left to the next test.
    bool flag_b = wp->w_recast_interval > 0 && since > 1 && since % wp->w_recast_interval == 1;
    if (wp->w_recast_first > 0 && m > 1 && since == 1) flag_b = true;
    if (!flag_a && !flag_b) return;
    const double old = wp->w_curpmt;
    /* Past the balance limit the payment is recast in full. */
    const double factor = wp->w_arm_pmt_factor;
    if (wp->w_negam_hit) wp->w_arm_pmt_factor = 1.0;
    wp->w_curpmt = cmbs__calc_pi_more(wp, 0, -9999.0, 0.0, 0.0);
    // The factor of 1 holds for that one call only; later payments need the loan's own factor
    // back.
    wp->w_arm_pmt_factor = factor;
    // Under rule 1 the recast payment is replaced: by the larger of interest and old payment when
    // the limit is passed now, by the interest alone at a later scheduled recast.
    if (wp->w_negam_rule == 1 && wp->w_negam_hit) wp->w_curpmt = flag_a ? std::max(I, old) : I;
}
