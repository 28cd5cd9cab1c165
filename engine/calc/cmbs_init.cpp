/*
** The loan calculator block's defaults, the assumption-vector rule and
** the projection driver.
*/
#include "engine/calc/cmbs.h"

#include "engine/calc/cmbs_int.h"
#include "engine/calc/cmbs_plain.h"

#include <cstddef>
#include <initializer_list>

// Puts a loan block at its defaults, looks up one period's value in an assumption vector, and runs
// the projection period by period. The run starts only while mb_restart is nonzero, as the
// defaults leave it; the first period sets up the work record and clears the flag, and the driver
// sets it again when its loop ends. Results go into the block's own vectors, period p in entry p.
// When the loan ends early, the entries from the ending period on are zeroed so that nothing from
// an earlier run shows through.
const double cZEROVECT[1237] = {};

void cmbs__init(MB *mbp)
{
    mbp->mb_age = 0;
    mbp->mb_wala = CMBS_AGE_NOT_SET;
    mbp->mb_orig_term = 0;
    mbp->mb_freq = 12;
    mbp->mb_delay_days = 45;
    mbp->mb_speed_type = 0;
    mbp->mb_balance = 100.0;
    mbp->mb_net_coupon = 0;
    mbp->mb_speed = 0;
    mbp->mb_cpb_reset_cpr = 100.0;
    mbp->mb_serv_fee = 0.5;
    mbp->mb_n_coupons = 0;
    mbp->mb_n_speeds = 0;
    mbp->mb_settle_valid = 1;
    mbp->mb_settle_month = mbp->mb_settle_day = 0;
    mbp->mb_settle_year = 0;
    mbp->mb_last_pay_month = mbp->mb_last_pay_day = 0;
    mbp->mb_last_pay_year = 0;
    mbp->mb_dated_month = mbp->mb_dated_day = 0;
    mbp->mb_dated_year = 0;
    mbp->mb_balloon_age = 0;
    mbp->mb_balloon_rule = 0;
    mbp->mb_balloon_flags = 0;
    mbp->mb_gpm_rate = mbp->mb_gpm_coupon = 0;
    mbp->mb_gpm_type = 0;
    mbp->mb_gpm_nper = 0;
    mbp->mb_gpm_off = 0;
    mbp->mb_prep_conv_opt = mbp->mb_def_conv_opt = 0;
    mbp->mb_fwd_nper = 0;
    mbp->mb_loss_n_defaults = 0;
    mbp->mb_loss_type = 0;
    mbp->mb_no_loss_vects = 0;
    mbp->mb_loss_severity_method = 0;
    mbp->mb_loss_n_severity = 0;
    mbp->mb_loss_n_servicer_advance_frac = 0;
    mbp->mb_def_combine = 0;
    mbp->mb_loss_servicer_advances = 1;
    mbp->mb_loss_recov_lag = 12;
    mbp->mb_loss_default = mbp->mb_loss_severity = 0;
    mbp->mb_loss_p_noadv_frac = mbp->mb_loss_i_noadv_frac = 0;
    // The pointer is dropped without being released, so whoever allocated the schedule still owns
    // it; the count goes to 0 with it.
    mbp->mb_vamort_sched = nullptr;
    mbp->mb_n_amort_sched = 0;
    mbp->mb_loss_vservicer_advance_p_frac = nullptr;
    mbp->mb_loss_vservicer_advance_i_frac = nullptr;
    mbp->mb_orig_balance = 100.0;
    mbp->mb_residual = 0;
    mbp->mb_prepay_method = 0;
    mbp->mb_amort_start_age = 0;
    mbp->mb_amort_type = 0;
    mbp->mb_pay_interval = 0;
    mbp->mb_allow_monthly_prepay = mbp->mb_allow_monthly_default = 0;
    mbp->mb_prepay_start = mbp->mb_default_start = 0;
    mbp->mb_def_flags = 0;
    mbp->mb_n_penalties = 0;
    mbp->mb_pen_in_extension = mbp->mb_pen_on_balloon = 0;
    mbp->mb_arm_first_reset = mbp->mb_arm_reset_freq = mbp->mb_arm_index = 0;
    mbp->mb_arm_round = 0;
    mbp->mb_arm_margin = 0;
    mbp->mb_arm_life_cap = 99999.0;
    mbp->mb_arm_per_cap = 99999.0;
    mbp->mb_arm_first_cap = 0;
    mbp->mb_arm_life_floor = -99999.0;
    mbp->mb_arm_per_floor = -99999.0;
    mbp->mb_negam_recast_pct = 100.0;
    mbp->mb_bal_cap_pct = 0;
    mbp->mb_init_pmt = 0;
    mbp->mb_pay_cap_pct = -0.00001;
    mbp->mb_pay_floor_pct = -0.00001;
    mbp->mb_first_pay_reset = mbp->mb_pay_reset_freq = 0;
    mbp->mb_recast_interval = mbp->mb_recast_first = 0;
    mbp->mb_negam = 0;
    mbp->mb_negam_rule = 0;
    // Needed before a first projection: the driver returns -1 at once when this is 0.
    mbp->mb_restart = 1;
    mbp->mb_arm_first_flag = 0;
    mbp->mb_pay_reset_mode = 0;
    mbp->mb_rate_vects = 0;
    mbp->mb_accrual_basis = 1;
    mbp->mb_prep_age = CMBS_AGE_NOT_SET;
    mbp->mb_months_to_pay = 0;
    mbp->mb_vect_shift = 0;
    mbp->mb_factor = 0;
    mbp->mb_prin_pct = 100.0;
    mbp->mb_int_pct = 100.0;
    mbp->mb_quote_years = 0;
    mbp->mb_arm_last_index = mbp->mb_arm_prev_index = 0;
    mbp->mb_accrued = 0;
    mbp->mb_calc_status = 0;
    mbp->mb_last_per = 0;
    // With these two null, clear_outputs passes over them even when the servicing-fee amounts are
    // kept.
    mbp->mb_vgross_coupon = nullptr;
    mbp->mb_vmargin_serv = nullptr;
    /* The penalty, deferred-interest, servicing-fee and default vectors are
    ** the block's own once the calculator memory has sized it (released
    ** with the block): they stay, as the main vectors do, so that a block
    ** set back to the defaults loses none of them. A new block has none. */
    mbp->mb_user_1per_fcn = nullptr;
    mbp->mb_user_arg1 = nullptr;
    mbp->mb_user_arg2 = nullptr;
}

// Entries run from 1 to n, and s moves the reading point along the vector. With n = 5 and s = 2,
// period 3 reads v[5] and period 4, past the end, holds at v[5]. The vector is not tested for
// null, so callers must do that.
double cmbs_vect_value(const double *v, int n, int s, int p)
{
    // Past this test p + s is at most n, so only the low end needs a limit: s = -3 and p = 2 give
    // -1, which reads v[1].
    if (n - s < p) return v[n];
    const int i = p + s;
    return v[i < 1 ? 1 : i];
}

namespace {

// Both ends are included, and a range with from above to clears nothing.
void zero_range(double *v, int from, int to)
{
    if (!v) return;
    for (int i = from; i <= to; i++) v[i] = 0.0;
}

/* Clears entries from .. to of every output vector the block keeps. */
void clear_outputs(MB *mbp, int from, int to)
{
    for (double *v : {mbp->mb_vinterest, mbp->mb_vprincipal, mbp->mb_vcashflow, mbp->mb_vbalance,
                      mbp->mb_vschedprincipal, mbp->mb_vballoonext, mbp->mb_voptimalinterest, mbp->mb_vaccrual,
                      mbp->mb_vprepaypenalty, mbp->mb_vprepaypenalty_points, mbp->mb_vdeferint,
                      mbp->mb_vdeferint_bal})
        zero_range(v, from, to);
    // The same condition as mbs_keeps_loss_vects: mb_vlossprincipal stands for the whole loss set.
    if (!mbp->mb_no_loss_vects && mbp->mb_vlossprincipal) {
        for (double *v : {mbp->mb_vlossinterest, mbp->mb_vforb_liq_b, mbp->mb_vrecovprincipal,
                          mbp->mb_vlossprincipal, mbp->mb_vforb_claims, mbp->mb_vdraws, mbp->mb_vforb_liq_a,
                          mbp->mb_vperf_balance, mbp->mb_vdeferint_bal, mbp->mb_vaccrued_unpaid})
            zero_range(v, from, to);
        // A mask of 0x3ff takes every additional vector; otherwise bit i decides for vector i, so
        // 0x5 clears vectors 0 and 2.
        for (int i = 0; i < MB_N_ADDLVECTS; i++)
            if (mbp->mb_addlvect_mask == 0x3ff || (mbp->mb_addlvect_mask & (1u << i)))
                zero_range(mbp->mb_vaddl[i], from, to);
    }
    if (mbp->mb_vundrawn)
        for (double *v : {mbp->mb_vundrawn, mbp->mb_vdrawn_defaulted, mbp->mb_vdraw_prin, mbp->mb_vdraw_amt})
            zero_range(v, from, to);
    if (mbp->mb_vservfeeamt)
        for (double *v : {mbp->mb_vservfeeamt, mbp->mb_vdefaultamt, mbp->mb_vgross_coupon, mbp->mb_vmargin_serv})
            zero_range(v, from, to);
}

} // namespace

// Returns the number of periods made: nper, or fewer when the loan ends early. Negative results
// are -1 for a block not marked for restart, -2 when the first period already ends the loan, and
// -3 when a period fails. last_clear is the last entry to zero after an early end, so it must lie
// within the output vectors.
int cmbs__calcflows_limited(MB *mbp, int last_clear, int nper)
{
    if (!mbp->mb_restart) return -1;
    /* Once the first period has set the run up, the periods of a loan that
    ** can use none of the general period's features take the plain period,
    ** made in one loop of their own: nothing touches the work record or
    ** the pool's vectors between them. The mark goes with the run. */
    struct PlainRun {
        MB_WORK *wp = nullptr;
        // As a destructor this also runs when a period raises; wp is still null if no plain run
        // was begun.
        ~PlainRun()
        {
            if (wp) wp->w_plain_run = 0;
        }
    } plain_run;
    mbp->mb_vbalance[0] = mbp->mb_balance;
    if (mbp->mb_vperf_balance) mbp->mb_vperf_balance[0] = mbp->mb_balance;
    int result = nper;
    for (int p = 1; p <= nper; p++) {
        int rc;
        if (plain_run.wp && plain_run.wp->w_plain_run) {
            // p goes in as the first period to make and comes back as the last one made. If
            // periods 2 to 100 are made and 101 needs the general path, p returns as 100, the mark
            // is cleared, and the loop's increment sends 101 to the general call. If none is made,
            // p returns one lower and the same period is taken again there.
            rc = mbs_plain_periods(mbp, plain_run.wp, p, nper, &p);
            if (rc == 0) continue; /* p is the last period made */
        } else {
            rc = cmbs_calcflow_one_per(mbp);
        }
        // The period that reports 2 is not counted: a 2 at period 121 gives a result of 120 and
        // zeroes entries 121 to last_clear.
        if (rc == 2) {
            mbp->mb_last_per = (int16_t)(p - 1);
            if (p == 1) {
                result = -2;
            } else {
                clear_outputs(mbp, p, last_clear);
                result = p - 1;
            }
            break;
        }
        // Entries already written stay as they are on a failure. Any other code lets the loop go
        // on as 0 does.
        if (rc == 1 || (rc >= 3 && rc <= 6)) {
            result = -3;
            break;
        }
        // Asked after period 1 because the test reads the work record, which that period sets up;
        // a cleared mb_restart shows that the set-up took place.
        if (p == 1 && !mbp->mb_restart && mbp->mb_workp && cmbs_plain_paths_on() && mbs_period_is_own() &&
            mbs_plain_run_ok(mbp, mbp->mb_workp)) {
            plain_run.wp = mbp->mb_workp;
            plain_run.wp->w_plain_run = 1;
        }
    }
    // Reached after early ends and failures too, so the next call sets the run up afresh.
    mbp->mb_restart = 1;
    return result;
}
