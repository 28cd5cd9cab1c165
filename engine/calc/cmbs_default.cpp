/*
** Default and loss conventions, and prepayment lockouts and penalties:
** the loss-vector clearing, the end-of-cash-flow test and the paths of a
** loan without defaults, lockouts or penalties.
**
** Built this far: default type 0 (no defaults: the MDR is 0), the
** clearing of the pending loss vectors, the end-of-cash-flow test on the
** pending losses, and a loan without penalty entries; the default types,
** balloon defaults, saved liquidation pipelines, default lockouts and
** penalties raise "...: not yet supported".
*/
#include <initializer_list>

#include "engine/calc/cmbs_int.h"

namespace {

/* The pending-liquidation vectors that the clearing of lagged entries
** covers, each when present. */
template <class F>
void for_each_pending_vect(MB *mbp, F f)
{
    for (double *v : {mbp->mb_vlossprincipal, mbp->mb_vrecovprincipal, mbp->mb_vinterest, mbp->mb_vlossinterest,
                      mbp->mb_vforb_liq_b, mbp->mb_vforb_liq_a, mbp->mb_vdraws, mbp->mb_vdeferint_bal,
                      mbp->mb_vprepaypenalty, mbp->mb_vprepaypenalty_points, mbp->mb_vaddl[4]})
        if (v) f(v);
}

} // namespace

void cmbs_def_conv(MB_WORK *wp, MB *)
{
    if (wp->w_def_type == 0 || wp->w_def_type == 93) {
        wp->w_mdr = 0.0;
        return;
    }
    mbs_not_yet_supported(wp->w_user_arg1, "cmbs_def_conv", "default types");
}

double cmbs_calc_def_rate(MB *, MB_WORK *wp, int, int, double *, unsigned *, int *, int *, double)
{
    mbs_not_yet_supported(wp->w_user_arg1, "cmbs_calc_def_rate", nullptr);
}

double cmbs_origmdr_to_mdr(MB *, MB_WORK *wp, int type, double rate, double)
{
    if (type < 4 || type > 92) return rate;
    mbs_not_yet_supported(wp->w_user_arg1, "cmbs_origmdr_to_mdr", "rates on the original balance");
}

int cmbs_balloonloss_special(MB_WORK *wp, MB *, int *, int *)
{
    mbs_not_yet_supported(wp->w_user_arg1, "cmbs_balloonloss_special", nullptr);
}

int mbs_need_balloonloss_0_at_lag(MB *, MB_WORK *wp, int)
{
    if (!(wp->w_balloon_flags & 0x10) || wp->w_balloon_per < 1) return 0;
    mbs_not_yet_supported(wp->w_user_arg1, "mbs_need_balloonloss_0_at_lag", "balloon defaults");
}

void cmbs_init_lagged_vects(MB *mbp, MB_WORK *wp, int from, int to)
{
    if (to < from) return;
    for (double *v : wp->w_vrecov_lag)
        if (v) mbs_not_yet_supported(wp->w_user_arg1, "cmbs_init_lagged_vects", "saved liquidation pipelines");
    if (!mbs_keeps_loss_vects(mbp)) return;
    if (wp->w_max_per && to > wp->w_max_per) to = wp->w_max_per;
    for_each_pending_vect(mbp, [&](double *v) {
        for (int k = from; k <= to; k++) v[k] = 0.0;
    });
}

void cmbs_def_cleanup_for_no_hist(MB_WORK *wp, MB *, int)
{
    mbs_not_yet_supported(wp->w_user_arg1, "cmbs_def_cleanup_for_no_hist", nullptr);
}

int mbs_maybe_cf_endcoup(MB *mbp, MB_WORK *wp, int per, unsigned *flag_out, const double *pending_losses,
                         const double *, const double *)
{
    if (per <= wp->w_min_remterm_per) return 0;
    if (wp->w_forb_mode && wp->w_forb_bal > 0.01) return 0;
    if (wp->w_adv_mode == 0 || !mbs_keeps_loss_vects(mbp)) return 1;
    if (wp->w_sev_opt_a && pending_losses) {
        /* A loss still to come within the recovery lag keeps the loan going. */
        if (flag_out) *flag_out = 0;
        for (int k = per; k < per + wp->w_recov_lag && k <= wp->w_remterm; k++)
            if (pending_losses[k] > 0.1) return 0;
    }
    /* The reimbursement and advanced-interest tests apply to the optional
    ** vectors a deal selects; the calculator memory keeps none yet. */
    return 1;
}

int cmbs_check_default_lockout(MB *mbp, MB_WORK *wp)
{
    if (!mbp->mb_def_lockout_opt || !wp->w_user_1per_fcn) return 0;
    mbs_not_yet_supported(wp->w_user_arg1, "cmbs_check_default_lockout", "the per-loan step callback");
}

int cmbs_check_prepay_lockout(MB *mbp, MB_WORK *wp, int per, unsigned *code_out)
{
    if (code_out) *code_out = 0;
    if (!mbp->mb_vpenalty_flags || per < 1) return 0;
    mbs_not_yet_supported(wp->w_user_arg1, "cmbs_check_prepay_lockout", "penalty codes");
}

void mbs_calc_prepaypenalty(MB *mbp, MB_WORK *wp, int, int, int, double *ym_out, double *points_out, double, double)
{
    if (ym_out) *ym_out = 0.0;
    if (points_out) *points_out = 0.0;
    if (mbp->mb_n_penalties > 0) mbs_not_yet_supported(wp->w_user_arg1, "mbs_calc_prepaypenalty", "penalty codes");
}

double mbs_calc_prepaypenalty_points(MB *mbp, int, double)
{
    if (mbp->mb_n_penalties > 0) mbs_not_yet_supported(mbp->mb_user_arg1, "mbs_calc_prepaypenalty_points", nullptr);
    return 0.0;
}

double mbs_calc_prepaypenalty_ym(MB *mbp, MB_WORK *, int, double)
{
    if (mbp->mb_n_penalties > 0) mbs_not_yet_supported(mbp->mb_user_arg1, "mbs_calc_prepaypenalty_ym", nullptr);
    return 0.0;
}
