/*
** Default and loss conventions: the conversion of every default type into
** the monthly default rate (MDR), the default rate of a period (vector
** look-ups, seasoning and forward rules, severities, balloon defaults,
** loans paying less often than monthly, the default lockout, the recovery
** period and the end-of-term cut-off), rates on an original balance, the
** clearing of the pending loss vectors and of the work record's saved
** pipelines, the clean-up of a loan without history, and the
** end-of-cash-flow test on what is still pending.
*/
#include <climits>
#include <cmath>
#include <initializer_list>

#include "engine/calc/cmbs_int.h"

namespace {

/* The pending-liquidation vectors that the clearing of lagged entries
** covers, each when present (cmbs_init_lagged_vects names the same ones
** for its one-entry clear). */
template <class F>
void for_each_pending_vect(MB *mbp, F f)
{
    for (double *v : {mbp->mb_vlossprincipal, mbp->mb_vrecovprincipal, mbp->mb_vinterest, mbp->mb_vlossinterest,
                      mbp->mb_vforb_liq_b, mbp->mb_vforb_liq_a, mbp->mb_vdraws, mbp->mb_vdeferint_bal,
                      mbp->mb_vprepaypenalty, mbp->mb_vprepaypenalty_points, mbp->mb_vaddl[4]})
        if (v) f(v);
}

} // namespace

namespace {

/* The CDR rule: the MDR of an annual default rate c in percent. */
double cdr_rule(double c)
{
    if (c > 100.0) return 1.0;
    const double x = 1.0 - c / 100.0;
    return x > 0.0 ? 1.0 - std::exp(std::log(x) * 0.08333333333333333) : 1.0;
}

/* The standard default assumption: a CDR in percent per 1 % of speed at
** month n. */
double sda_value(int n)
{
    if (n <= 30) return n * 0.0002;
    if (n <= 60) return 0.006;
    if (n <= 120) return 0.006 - 0.000095 * (n - 60);
    return 0.0003;
}

/* The age-bucket default curve at month n (1 .. 240). */
double age_bucket_value(int n)
{
    static const struct {
        int last;
        double value;
    } buckets[] = {{12, 0.013},  {24, 0.0247}, {36, 0.0251}, {48, 0.022},   {60, 0.0213}, {72, 0.0146},
                   {84, 0.0126}, {96, 0.008},  {108, 0.0057}, {168, 0.005}, {240, 0.0025}};
    for (const auto &b : buckets)
        if (n <= b.last) return b.value;
    return 0.0;
}

bool in_forward_periods(const MB_WORK *wp) { return wp->w_fwd_nper >= 1 && wp->w_per <= wp->w_fwd_nper; }

/* The default type of the current period of a mixed-type assumption. */
int period_def_type(const MB *mbp, const MB_WORK *wp)
{
    const int s = mbp->mb_vect_shift;
    const int per = wp->w_per;
    if (per <= 0) return mbp->mb_loss_vdeftypes[s < 0 ? 1 : s + 1];
    const int n = wp->w_n_defaults;
    const int nn = n > 0 ? n - s : n;
    if (per > nn) return mbp->mb_loss_vdeftypes[n];
    const int i = s + per;
    return mbp->mb_loss_vdeftypes[i < 1 ? 1 : i];
}

} // namespace

void cmbs_def_conv(MB_WORK *wp, MB *mbp)
{
    const int type = wp->w_def_type;
    const double d = wp->w_def_speed;
    const int n = wp->w_per + wp->w_wala - wp->w_age_shift;
    switch (type) {
    case 0: case 93:
        wp->w_mdr = 0.0;
        break;
    case 1: case 4: case 11: case 14: case 19: case 22:
        wp->w_mdr = d * 0.01;
        break;
    case 2: case 5: case 12: case 15: case 20:
        wp->w_mdr = cdr_rule(d);
        break;
    case 7: case 17: case 18:
        wp->w_mdr = d / 12.0 * 0.01;
        break;
    case 3: case 13:
        if (n > 0 && in_forward_periods(wp) && wp->w_def_conv_opt == 0)
            wp->w_mdr = 0.0;
        else if (n <= 0 && wp->w_def_conv_opt == 0)
            wp->w_mdr = 0.0;
        else
            wp->w_mdr = cdr_rule(d * sda_value(n <= 0 && wp->w_def_conv_opt == 1 ? 0 : n));
        break;
    case 24:
        wp->w_mdr = n > 0 && !in_forward_periods(wp) && n <= 240 ? cdr_rule(d * age_bucket_value(n)) : 0.0;
        break;
    case 92: {
        if (!mbp || !mbp->mb_loss_vdeftypes) {
            wp->w_mdr = 0.0;
            return;
        }
        const int t = period_def_type(mbp, wp);
        /* A period typed as mixed again has no rule of its own. */
        if (t == 92) {
            wp->w_mdr = 0.0;
            return;
        }
        wp->w_def_type = (unsigned char)t;
        cmbs_def_conv(wp, mbp);
        wp->w_def_type = 92;
        return;
    }
    default:
        /* Aggregate, window and frozen rates are set elsewhere. */
        break;
    }
    const double hi = type == 4 || type == 14 || type == 22 ? 999.0 : 1.0;
    if (wp->w_mdr < 0.0) wp->w_mdr = 0.0;
    if (wp->w_mdr > hi) wp->w_mdr = hi;
}

namespace {

/* The element of an assumption vector for period per, or -1 past it. */
int vect_index(const MB *mbp, int count, int per)
{
    const int s = mbp->mb_vect_shift;
    const int nn = count > 0 ? count - s : count;
    if (per > nn) return -1;
    const int i = s + per;
    return i < 1 ? 1 : i;
}

/* The default rate r of one payment spread over k months. */
double spread_rate(int type, double r, int k)
{
    if (type == 7 || type == 17 || type == 18) return r * k;
    return 1.0 - std::pow(1.0 - r, k);
}

/* The aggregate rate d x 0.01 / factor, at most 1. */
double agg_rate(double d, double factor)
{
    if (factor <= 0.0) return 0.0;
    const double r = d * 0.01 / factor;
    return r > 1.0 ? 1.0 : r;
}

} // namespace

double cmbs_calc_def_rate(MB *mbp, MB_WORK *wp, int per, int convert_orig, double *severity_out, unsigned *type_out,
                          int *recov_per_out, int *in_term_out, double bal)
{
    const int a = per + wp->w_prep_age;
    const double *vd = mbp ? mbp->mb_loss_vdefaults : nullptr;
    const int vi = vd ? vect_index(mbp, wp->w_n_defaults, per) : -1;
    const bool in_vect = vi >= 0;
    const double v = in_vect ? vd[vi] : 0.0;
    unsigned type = wp->w_def_type;

    /* The rate of the period by its default type. */
    auto constant_rate = [&]() {
        if (wp->w_fwd_nper >= 1 && per - 1 <= wp->w_fwd_nper) {
            cmbs_def_conv(wp, mbp);
        } else if (a > 0) {
            if (a == 1) cmbs_def_conv(wp, mbp);
            wp->w_def_type = 94;
        }
    };
    switch (wp->w_def_type) {
    case 1: case 2:
        constant_rate();
        break;
    case 3: {
        const int m = per + wp->w_wala;
        if (m <= 30 || (m >= 61 && m <= 120)) cmbs_def_conv(wp, mbp);
        break;
    }
    case 7:
        if (a == 1) cmbs_def_conv(wp, mbp);
        break;
    case 11: case 12:
        if (in_vect) {
            wp->w_def_speed = v;
            cmbs_def_conv(wp, mbp);
        } else {
            constant_rate();
        }
        break;
    case 13: case 17: case 24:
        if (in_vect) wp->w_def_speed = v;
        cmbs_def_conv(wp, mbp);
        break;
    case 14: case 15: case 18: case 19: case 20: case 22:
        if (vd)
            wp->w_def_speed = in_vect ? v : (wp->w_n_defaults >= 0 ? vd[wp->w_n_defaults] : 0.0);
        else
            wp->w_def_speed = 0.0;
        cmbs_def_conv(wp, mbp);
        break;
    case 6:
        wp->w_mdr = agg_rate(wp->w_def_speed, wp->w_agg_factor);
        break;
    case 16: case 23:
        if (in_vect) wp->w_def_speed = v;
        wp->w_mdr = agg_rate(wp->w_def_speed, wp->w_agg_factor);
        break;
    case 21:
        if (in_vect) wp->w_def_speed = v;
        wp->w_mdr = agg_rate(wp->w_def_speed, wp->w_agg_orig_factor);
        break;
    case 90: {
        bool inside = false;
        if (wp->w_n_defaults >= 3 && vd)
            inside = per >= (int)vd[2] && per <= (int)vd[3];
        else if (wp->w_n_defaults == 1)
            inside = per >= 13 && per <= 72;
        wp->w_mdr = !inside ? 0.0 : bal < 0.00001 ? 1.0 : wp->w_def_speed / bal;
        break;
    }
    case 92:
        if (in_vect) wp->w_def_speed = v;
        cmbs_def_conv(wp, mbp);
        if (mbp && mbp->mb_loss_vdeftypes) {
            const int ti = vect_index(mbp, wp->w_n_defaults, per);
            type = (unsigned)mbp->mb_loss_vdeftypes[ti >= 0 ? ti : (wp->w_n_defaults > 0 ? wp->w_n_defaults : 0)];
        } else {
            type = 0;
        }
        break;
    default:
        break;
    }

    /* No defaults before seasoning or in forward periods under option 0. */
    if (wp->w_def_conv_opt == 0) {
        if (wp->w_prep_age < 0 && a < 1) wp->w_mdr = 0.0;
        if (wp->w_fwd_nper > 0 && per <= wp->w_fwd_nper) wp->w_mdr = 0.0;
    }

    /* The severities of the period. */
    if (wp->w_sev_state == 2 && mbp) {
        if (mbp->mb_loss_vseverity) {
            const int si = vect_index(mbp, wp->w_n_severity, per);
            const double scale = wp->w_sev_method < 2 ? 0.01 : 1.0;
            if (si >= 0) {
                wp->w_severity = mbp->mb_loss_vseverity[si] * scale;
            } else {
                if (wp->w_n_severity > 0) wp->w_severity = mbp->mb_loss_vseverity[wp->w_n_severity] * scale;
                wp->w_sev_state = 1;
            }
        } else {
            /* A percentage like the vector's entries (and as the set-up
            ** reads it), not 100 times the defaulted balance. */
            wp->w_severity = mbp->mb_loss_severity * (wp->w_sev_method < 2 ? 0.01 : 1.0);
            wp->w_sev_state = 1;
        }
        if (mbp->mb_loss_vintseverity) {
            const int ii = vect_index(mbp, wp->w_n_intseverity, per);
            if (ii >= 0) {
                wp->w_intsev = mbp->mb_loss_vintseverity[ii] * 0.01;
            } else {
                if (wp->w_n_intseverity > 0) wp->w_intsev = mbp->mb_loss_vintseverity[wp->w_n_intseverity] * 0.01;
                wp->w_intsev_on = 1;
            }
        } else {
            wp->w_intsev_on = 1;
        }
    }
    if (severity_out) *severity_out = wp->w_severity;

    /* The balloon rules. */
    /* The balloon rule answers the extension question only where it asks
    ** it (its balloon period, with a default vector); elsewhere a
    ** non-monthly payer's balloon period still asks below. */
    constexpr int kNoAnswer = INT_MIN;
    int b = 0, use_first_lag = 0, extended = kNoAnswer;
    if ((wp->w_balloon_per < 1 && (wp->w_def_flags & CMBS_DEF_AT_MATURITY)) || (wp->w_balloon_per >= 1 && wp->w_balloon_flags))
        b = cmbs_balloonloss_special(wp, mbp, &use_first_lag, &extended);
    const bool have_extension = extended != kNoAnswer;
    if (!have_extension) extended = 0;

    /* A payer that pays less often than monthly. */
    double r = wp->w_mdr;
    if (wp->w_nonmonthly) {
        if (wp->w_allow_monthly_default) {
            if (per < wp->w_default_start) r = 0.0;
        } else if (wp->w_pay_month) {
            if (!b) r = spread_rate((int)type, r, wp->w_months_per_pay);
        } else if (wp->w_balloon_per >= 1 && wp->w_balloon_per == per) {
            if (!have_extension && wp->w_user_1per_fcn) {
                double frac = 0.0;
                extended = wp->w_user_1per_fcn(wp->w_user_arg1, wp->w_user_arg2, mbp, 6, &frac);
            }
            if (extended)
                r = 0.0;
            else if (!b)
                r = spread_rate((int)type, r, wp->w_months_per_pay - wp->w_month_in_cycle);
        } else {
            r = 0.0;
        }
    }

    /* The default lockout may cancel the period's defaults. */
    if (wp->w_def_lockout_opt && r != 0.0 && wp->w_user_1per_fcn)
        wp->w_user_1per_fcn(wp->w_user_arg1, wp->w_user_arg2, mbp, 18, &r);

    /* The period in which the defaults recover. */
    int rp = per + wp->w_recov_lag;
    if (wp->w_n_recov_lags > 0 && mbp && mbp->mb_loss_vrecov_lags) {
        const int *lags = mbp->mb_loss_vrecov_lags;
        const int s = mbp->mb_vect_shift;
        if (use_first_lag)
            rp = per + lags[0];
        else if (per < wp->w_n_recov_lags - s)
            rp = per + lags[s + per < 1 ? 1 : s + per];
        else
            rp = per + lags[wp->w_n_recov_lags];
    }

    /* Defaults that would recover after the end of the term are not taken. */
    int e = wp->w_remterm;
    if (wp->w_remterm_frac > 0.0 && wp->w_balloon_per == 0 && !(wp->w_def_flags & CMBS_DEF_TERM_STRETCHED))
        e = (int)(wp->w_remterm_frac + 0.999);
    if (rp > e && (!(wp->w_def_flags & CMBS_DEF_EXTEND_TERM) || rp > wp->w_max_per)) {
        r = 0.0;
        *in_term_out = 0;
    } else {
        *in_term_out = 1;
    }

    if (convert_orig) r = cmbs_origmdr_to_mdr(mbp, wp, (int)type, r, bal);
    *recov_per_out = rp;
    *type_out = type;
    return r;
}

double cmbs_origmdr_to_mdr(MB *mbp, MB_WORK *wp, int type, double rate, double bal)
{
    switch (type) {
    case 4: case 5: case 14: case 15: case 18: case 22: {
        /* A rate on the original balance, as a rate on the balance left. */
        const double base = type == 22 && wp->w_orig_bal_alt > 0.0 ? wp->w_orig_bal_alt : wp->w_orig_bal;
        const double amount = rate * base;
        if (amount >= bal) return 1.0;
        return bal > 0.0 ? amount / bal : 0.0;
    }
    case 19: case 20: {
        const double x = wp->w_sev_factor != 0.0 ? wp->w_bal_mult / wp->w_sev_factor : 0.0;
        if (rate > x) return 1.0;
        return x > 0.0 ? rate / x : 0.0;
    }
    case 92: {
        if (!mbp || !mbp->mb_loss_vdeftypes) return 0.0;
        const int t = period_def_type(mbp, wp);
        return t == 92 ? 0.0 : cmbs_origmdr_to_mdr(mbp, wp, t, rate, bal);
    }
    default:
        return rate;
    }
}

namespace {

/* Is the period the loan's balloon period, for the balloon default rules? */
bool is_balloon_period(const MB_WORK *wp)
{
    const bool sched = wp->w_pay_type == 5 || wp->w_pay_type == 9;
    int e;
    if (wp->w_balloon_per < 1) {
        e = wp->w_remterm_frac > 0.0 ? (int)(wp->w_remterm_frac + 0.999) : wp->w_remterm;
        if (sched && e > wp->w_n_amort_sched) e = wp->w_n_amort_sched;
    } else {
        e = wp->w_balloon_per;
        if (sched && (wp->w_def_flags & CMBS_DEF_AT_MATURITY) && wp->w_balloon_per > wp->w_n_amort_sched) e = wp->w_n_amort_sched;
    }
    return wp->w_per == e;
}

/* Resets the first n entries of every saved pipeline present: pending
** amounts to 0, the interest share to 1. The pipelines hold
** w_recov_lag + 1 entries. */
void reset_pipelines(MB_WORK *wp, int n)
{
    if (n > wp->w_recov_lag + 1) n = wp->w_recov_lag + 1;
    if (n <= 0) return; /* the usual call of a period: nothing to reset */
    for (int slot = 0; slot < W_N_VLAG; slot++) {
        double *v = wp->w_vrecov_lag[slot];
        if (!v) continue;
        const double value = slot == W_VLAG_INTSEV ? 1.0 : 0.0;
        for (int j = 0; j < n; j++) v[j] = value;
    }
}

/* Sets entries from .. to (at most w_max_per when that is set) of the
** block's pending loss vectors to 0. */
void clear_pending_vects(MB *mbp, const MB_WORK *wp, int from, int to)
{
    if (wp->w_max_per && to > wp->w_max_per) to = wp->w_max_per;
    /* Every period clears its own liquidation entry: one store, not a fill. */
    if (from == to) {
        for_each_pending_vect(mbp, [&](double *v) { v[from] = 0.0; });
        return;
    }
    for_each_pending_vect(mbp, [&](double *v) {
        for (int k = from; k <= to; k++) v[k] = 0.0;
    });
}

/* Is an amount above 0.1 still pending in one of the next w_recov_lag
** periods from per (not beyond w_remterm)? The saved pipeline holds them
** from its entry 0, the caller's vector at their own periods; with
** neither there is no test. */
bool amount_pending(const MB_WORK *wp, int per, const double *pipeline, const double *vect, bool *tested)
{
    if (!pipeline && !vect) return false;
    if (tested) *tested = true;
    for (int j = 0; j < wp->w_recov_lag && per + j <= wp->w_remterm; j++)
        if ((pipeline ? pipeline[j] : vect[per + j]) > 0.1) return true;
    return false;
}

} // namespace

int cmbs_balloonloss_special(MB_WORK *wp, MB *mbp, int *use_first_lag, int *extended)
{
    if (mbs_need_balloonloss_0_at_lag(mbp, wp, wp->w_per)) wp->w_mdr = 0.0;
    if (use_first_lag) *use_first_lag = 0;
    const unsigned flags = wp->w_balloon_flags;
    if (!(flags & CMBS_BALLOON_RULES)) return 0;
    const double *vd = mbp ? mbp->mb_loss_vdefaults : nullptr;
    if (!vd || !is_balloon_period(wp)) return 0;

    /* An extended balloon is not a balloon default. */
    int answer = 0;
    if (wp->w_user_1per_fcn && wp->w_balloon_per >= 1) {
        double frac = 0.0;
        answer = wp->w_user_1per_fcn(wp->w_user_arg1, wp->w_user_arg2, mbp, 6, &frac);
    }
    if (extended) *extended = answer;
    if (answer) return 0;

    if (flags & CMBS_BALLOON_DEF_RATE) {
        const double r = vd[0] * 0.01;
        wp->w_mdr = r < 0.0 ? 0.0 : r > 1.0 ? 1.0 : r;
    }
    if (flags & CMBS_BALLOON_SEVERITY) {
        const double sev = mbp->mb_loss_vseverity ? mbp->mb_loss_vseverity[0] : mbp->mb_loss_severity;
        wp->w_severity = wp->w_sev_method < 2 ? sev * 0.01 : sev;
        wp->w_sev_state = 2;
    }
    if (!(flags & CMBS_BALLOON_KEEP_SPEED)) {
        const unsigned type = wp->w_def_type;
        if (type == 6 || type == 16 || type == 21 || type == 23) {
            wp->w_mdr = vd[0] * 0.01;
        } else {
            wp->w_def_speed = vd[0];
            /* A frozen or exhausted assumption converts the balloon rate by
            ** the type it was given as. */
            if (type != wp->w_orig_def_type && vect_index(mbp, wp->w_n_defaults, wp->w_per) < 0) {
                wp->w_def_type = (unsigned char)(mbp->mb_loss_vdeftypes ? mbp->mb_loss_vdeftypes[wp->w_n_defaults]
                                                                        : wp->w_orig_def_type);
                cmbs_def_conv(wp, mbp);
                wp->w_def_type = (unsigned char)type;
            } else {
                cmbs_def_conv(wp, mbp);
            }
        }
    }
    if (use_first_lag) *use_first_lag = (flags & CMBS_BALLOON_FIRST_LAG) ? 1 : 0;
    return (flags & CMBS_BALLOON_DEF_RATE) ? 1 : 0;
}

int mbs_need_balloonloss_0_at_lag(MB *mbp, MB_WORK *wp, int per)
{
    if (!(wp->w_balloon_flags & CMBS_BALLOON_ZERO_LOSS_NEAR) || wp->w_balloon_per < 1) return 0;
    int lag = wp->w_cur_recov_lag;
    if (mbp && mbp->mb_loss_vrecov_lags) {
        const int i = vect_index(mbp, wp->w_n_recov_lags, per);
        lag = mbp->mb_loss_vrecov_lags[i >= 0 ? i : wp->w_n_recov_lags];
    }
    /* Defaults recovering after the (extended) balloon are not taken. */
    return wp->w_balloon_per + wp->w_balloonext_nmonths - lag < per ? 1 : 0;
}

void cmbs_init_lagged_vects(MB *mbp, MB_WORK *wp, int from, int to)
{
    if (to < from) return;
    if (from == to) {
        /* The call of every period: its own liquidation entry of each
        ** pending vector, stored straight (no list of the vectors built
        ** and walked), and no saved pipeline to reset. */
        if (!mbs_keeps_loss_vects(mbp) || (wp->w_max_per && from > wp->w_max_per)) return;
        const auto clear = [from](double *v) {
            if (v) v[from] = 0.0;
        };
        clear(mbp->mb_vlossprincipal);
        clear(mbp->mb_vrecovprincipal);
        clear(mbp->mb_vinterest);
        clear(mbp->mb_vlossinterest);
        clear(mbp->mb_vforb_liq_b);
        clear(mbp->mb_vforb_liq_a);
        clear(mbp->mb_vdraws);
        clear(mbp->mb_vdeferint_bal);
        clear(mbp->mb_vprepaypenalty);
        clear(mbp->mb_vprepaypenalty_points);
        clear(mbp->mb_vaddl[4]);
        return;
    }
    if (mbs_keeps_loss_vects(mbp)) clear_pending_vects(mbp, wp, from, to);
    reset_pipelines(wp, to - from);
}

void cmbs_def_cleanup_for_no_hist(MB_WORK *wp, MB *mbp, int per)
{
    wp->w_mdr = 0.0;
    wp->w_def_speed = 0.0;

    /* What is pending returns to the performing balance. */
    double pending = wp->w_def_pipeline + wp->w_delinq_bal;
    if (wp->w_forb_has_b) pending += wp->w_forb_b + wp->w_forb_liq_b;
    if (wp->w_balloon_per >= 1 && per > wp->w_balloon_per) pending = 0.0;
    const double old_bal = wp->w_bal;
    const double new_bal = old_bal + pending;
    wp->w_bal = new_bal;
    wp->w_def_pipeline = 0.0;
    wp->w_delinq_bal = 0.0;
    wp->w_forb_b = 0.0;
    wp->w_forb_liq_b = 0.0;
    if (old_bal > 0.00001) wp->w_curpmt *= new_bal / old_bal;
    if (pending >= new_bal) {
        wp->w_bal_mult = 1.0;
    } else if (new_bal > 0.00001) {
        const double m = wp->w_bal_mult / (1.0 - pending / new_bal);
        wp->w_bal_mult = m < 1.0 ? m : 1.0;
    }
    if (WAD *wad = wp->w_wadp) {
        wad->wad_bal = new_bal;
        wad->wad_pipeline = 0.0;
        wad->wad_forb_b = 0.0;
        wad->wad_bal_mult = wp->w_bal_mult;
    }

    if (!mbs_keeps_loss_vects(mbp)) return;
    clear_pending_vects(mbp, wp, per, per + wp->w_recov_lag);
    reset_pipelines(wp, wp->w_recov_lag);
}

int mbs_maybe_cf_endcoup(MB *mbp, MB_WORK *wp, int per, unsigned *flag_out, const double *pending_losses,
                         const double *pending_reimb, const double *pending_adv_int)
{
    if (per <= wp->w_min_remterm_per) return 0;
    if (wp->w_forb_mode && (wp->w_forb_bal > 0.01 || wp->w_forb_liq > 0.01)) return 0;
    if (wp->w_nonmonthly && wp->w_nonmonthly_amort == 2 && wp->w_acc_int > 0.0) return 0;
    if (wp->w_adv_mode == 0 || !mbs_keeps_loss_vects(mbp)) return 1;

    /* A loss still to come within the recovery lag keeps the loan going. */
    if (wp->w_sev_opt_a) {
        bool tested = false;
        const bool pending = amount_pending(wp, per, wp->w_vrecov_lag[W_VLAG_LOSSES], pending_losses, &tested);
        if (tested && flag_out) *flag_out = 0;
        if (pending) return 0;
    }
    /* So do reimbursements and advanced interest the deal reports. */
    if ((mbp->mb_addlvect_mask & (1u << 3)) &&
        amount_pending(wp, per, wp->w_vrecov_lag[W_VLAG_REIMB], pending_reimb, nullptr))
        return 0;
    if ((mbp->mb_addlvect_mask & (1u << 4)) &&
        amount_pending(wp, per, wp->w_vrecov_lag[W_VLAG_ADV_INT], pending_adv_int, nullptr))
        return 0;
    return 1;
}

int cmbs_check_default_lockout(MB *mbp, MB_WORK *wp)
{
    if (!wp->w_def_lockout_opt || !wp->w_user_1per_fcn) return 0;
    /* The callback sets the factor to 0 when the loan's default lockout
    ** expression holds. */
    double factor = 1.0;
    wp->w_user_1per_fcn(wp->w_user_arg1, wp->w_user_arg2, mbp, 18, &factor);
    return factor == 0.0 ? 1 : 0;
}
