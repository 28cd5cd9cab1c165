/*
** Level payments: the scheduled payment of a period (cmbs__calc_pi_more),
** the annuity formula, the payment at the start of amortisation, the
** payment cycle of loans paying less often than monthly and the remaining
** term implied by a payment.
**
** Built this far: level payments of the level types without deferred
** interest, SAC terms, payment codes, payment intervals or the per-loan
** record's blended rates; the schedule, straight-line, percentage, fixed
** and no-payment types and the deferred-interest payments raise "...: not
** yet supported".
*/
#include <algorithm>
#include <cmath>

#include "engine/calc/cmbs_int.h"
#include "sys/commutil_num.h"

double cmbs_calc_level_pmt(MB_WORK *, int n, double bal, double r, double nd)
{
    if (std::fabs(r) < 1e-10) return bal / nd * ((nd + 1.0) * 0.5 * r + 1.0);
    const double x = 1.0 + r;
    if (x <= 0.0) return 0.0;
    const double d = n >= 1 ? norva_ipow(-n, x) : std::exp(std::log(x) * (-nd));
    return bal * r / (1.0 - d);
}

double cmbs_calc_level_pmt_with_deferint(MB_WORK *wp, int, int, double, double, double, double)
{
    mbs_not_yet_supported(wp ? wp->w_user_arg1 : nullptr, "cmbs_calc_level_pmt_with_deferint", nullptr);
}

double cmbs_calc_level_pmt_with_sac(MB_WORK *wp, int, int, int, double, double, double, double)
{
    mbs_not_yet_supported(wp ? wp->w_user_arg1 : nullptr, "cmbs_calc_level_pmt_with_sac", nullptr);
}

double cmbs_deferint_repay_sched_val(MB_WORK *wp, int)
{
    mbs_not_yet_supported(wp ? wp->w_user_arg1 : nullptr, "cmbs_deferint_repay_sched_val", nullptr);
}

double cmbs_calc_deferint_repay_installment(MB *, MB_WORK *wp, int)
{
    mbs_not_yet_supported(wp ? wp->w_user_arg1 : nullptr, "cmbs_calc_deferint_repay_installment", nullptr);
}

double cmbs__calc_pi_more(MB_WORK *wp, int interest_only, double interest, double, double nper)
{
    const char *fn = "cmbs__calc_pi_more";
    const int p = std::max<int>(wp->w_per, 1);
    const int age = p + wp->w_wala;
    if (wp->w_sched_kind == 1) mbs_not_yet_supported(wp->w_user_arg1, fn, "payment codes");

    /* Payments left: to the last period, or to the last period before an
    ** extension when one is in force. */
    int n = wp->w_remterm + 1 - p;
    if (wp->w_remterm_frac > 0 && wp->w_remterm_frac >= p) n = (int)(wp->w_remterm_frac + 0.999) + 1 - p;
    const double q = wp->w_pay_type == 2 ? wp->w_arm_pmt_factor : 1.0;

    const double b = wp->w_bal;
    const double res = std::min(b, wp->w_residual);
    const double prin = b - res;
    if (wp->w_defint_mode == 2 && wp->w_defint_bal > 0) mbs_not_yet_supported(wp->w_user_arg1, fn, "deferred interest");
    if (n < 1 && !(nper > 0)) return 0.0;
    if (wp->w_pay_interval > 0 || wp->w_nonmonthly) mbs_not_yet_supported(wp->w_user_arg1, fn, "payment intervals");

    double nd = n;
    bool io = interest_only != 0;
    if (nper == 9999.0)
        io = true;
    else if (nper > 0)
        nd = std::max(1.0, nper);
    const double i = interest == -9999.0 ? b * wp->w_grossrate_frac : interest;
    if ((wp->w_amort_start_age > 1 && age < wp->w_amort_start_age) || io) return i;

    switch (wp->w_pay_type) {
    case 5:
    case 9:
    case 10:
    case 14:
    case 15:
    case 18:
        mbs_not_yet_supported(wp->w_user_arg1, fn, "payment types other than level");
    default:
        break;
    }
    if (wp->w_wadp) mbs_not_yet_supported(wp->w_user_arg1, fn, "blended reset rates");
    const double r = wp->w_grossrate / 1200.0;
    const double level = cmbs_calc_level_pmt(wp, nper > 0 ? 0 : n, prin, r, nd);
    const double pmt = res * r + level;
    return q != 1.0 ? pmt * q : pmt;
}

int cmbs_recalc_pi_at_amort_start_age(MB_WORK *wp)
{
    const double mult = wp->w_bal_mult * (wp->w_pay_mult > 0 ? wp->w_pay_mult : 1.0);
    const bool fixed_level = (wp->w_pay_type == 1 || wp->w_pay_type == 8);
    if (wp->w_init_pmt > 0 && ((fixed_level && (wp->w_rate_class == 1 || wp->w_rate_class == 4)) || wp->w_pay_type == 2)) {
        wp->w_curpmt = wp->w_init_pmt * mult;
        return wp->w_pay_type;
    }
    wp->w_curpmt = cmbs__calc_pi_more(wp, 0, -9999.0, 0.0, 0.0);
    /* The payment per unit of surviving loan, for the replay of defaulted loans. */
    if (fixed_level && wp->w_rate_class == 1) wp->w_sched_pmt = mult > 0 && wp->w_bal_mult > 0 ? wp->w_curpmt / mult : 0.0;
    return wp->w_pay_type;
}

int mbs_is_pmt_month(MB_WORK *wp)
{
    wp->w_month_in_cycle = (int16_t)(wp->w_month_in_cycle - 1);
    if (wp->w_month_in_cycle == 0) {
        wp->w_month_in_cycle = wp->w_months_per_pay;
        wp->w_pay_month = 1;
    } else {
        wp->w_pay_month = 0;
    }
    return wp->w_pay_month;
}

double mbs_calc_remterm(void *, double bal, double r, double pmt)
{
    if (pmt <= 1e-10) return -1.0;
    if (r <= 1e-10) return bal / pmt;
    const double x = pmt / r;
    if (x - bal <= 1e-30) return -1.0; /* the payment does not cover the interest */
    return (std::log(x) - std::log(x - bal)) / std::log(1.0 + r);
}
