/*
** One period of the projection (cmbs_calcflow_one_per): opening and
** coupon, payment and scheduled principal, the prepayment and default
** rates, liquidation and advancing, the prepayment amount, maturity and
** the period's outputs, in that order.
**
** Built this far: the periods of a loan the run set-up accepts (a fixed
** coupon, a level payment, a constant prepayment speed, no defaults): the
** liquidation phase runs its empty path, and pending defaulted principal
** in the block's liquidation schedule raises "cmbs_calcflow_one_per:
** liquidation of defaulted loans: not yet supported".
*/
#include <algorithm>
#include <cmath>

#include "engine/calc/cmbs_int.h"

namespace {

/* The amounts of one period, named as the phases hand them on. */
struct Period {
    int p = 0;          /* run period */
    int status = 0;     /* 0 go on, 2 the loan has ended */
    double T = 0;       /* remaining term */
    double B0 = 0;      /* balance at the start */
    double L = 0;       /* pipeline at the start */
    double I = 0;       /* gross interest */
    double Ip = 0;      /* interest for the payment */
    double n = 0;       /* net rate fraction */
    double pmt = 0;     /* payment of the period */
    double P = 0;       /* scheduled principal */
    double B1 = 0;      /* balance after scheduled principal */
    double S = 0;       /* servicing fee */
    double N = 0;       /* net interest */
    double Pp = 0;      /* scheduled principal paid */
    double Np = 0;      /* net interest paid */
    double s = 0;       /* prepayment rate of the period */
    double Lp = 0;      /* interest of the pipeline */
    double D = 0;       /* defaults */
    double mdr = 0;
    double f = 0;       /* scheduled fraction of the defaults */
    double Li = 0;      /* lost interest */
    double Ai = 0, As = 0, Pc = 0;
    double Sv = 0;      /* servicing of performing loans */
    double Z = 0;       /* principal liquidated */
    double Rv = 0;      /* recovery */
    double excess = 0;  /* loss above the liquidated principal */
    double Y = 0;       /* prepayment */
    double Pt = 0;      /* total principal */
    double Be = 0;      /* end balance */
    double O = 0;       /* optimal interest */
    double Fa = 0;      /* special-servicing fee */
};

void put(double *v, int p, double x)
{
    if (v) v[p] = x;
}

/* Opening: counters, the end-of-life tests and the coupon. Returns
** false when the period ends before anything is written. */
bool open_period(MB *mbp, MB_WORK *wp, Period &k)
{
    k.p = ++wp->w_per;
    wp->w_curpmt *= wp->w_surv_frac; /* the payment follows the surviving share */
    k.T = wp->w_remterm_frac > 0 ? wp->w_remterm_frac : wp->w_remterm;
    k.B0 = wp->w_bal;
    k.L = wp->w_def_pipeline;
    if (wp->w_remterm < k.p) return false;
    if (k.B0 <= 1e-200 && wp->w_sched_kind != 2) {
        const bool pending = wp->w_def_pipeline >= 0.005 || wp->w_delayrec_pending >= 0.005 ||
                             wp->w_delinq_bal >= 0.005 || wp->w_delinq_int >= 0.005 ||
                             mbs_maybe_cf_endcoup(mbp, wp, k.p, nullptr, mbp->mb_vrecovprincipal,
                                                  mbp->mb_vprepaypenalty, mbp->mb_vaddl[4]) == 0;
        if (!pending) {
            /* Nothing left: the period runs at zero rates and ends the loan. */
            wp->w_delayrec_pending = 0;
            wp->w_grossrate = wp->w_servrate = wp->w_grossrate_frac = wp->w_servrate_frac = 0;
            wp->w_negrate_frac = wp->w_addl_fee_frac = 0;
            k.status = 2;
        }
    }
    if (wp->w_rate_class != 1) mbs_not_yet_supported(wp->w_user_arg1, "cmbs_calcflow_one_per", "coupons other than fixed");
    k.n = wp->w_grossrate_frac - wp->w_servrate_frac;
    k.I = k.B0 * wp->w_grossrate_frac;
    k.Ip = k.I;
    return true;
}

/* Payment and scheduled principal of the level payment. */
void pay_schedule(MB_WORK *wp, Period &k)
{
    if (wp->w_pay_type != 1) mbs_not_yet_supported(wp->w_user_arg1, "cmbs_calcflow_one_per", "payment types other than level");
    k.pmt = wp->w_curpmt;
    k.P = k.pmt - k.Ip;
    if (std::fabs(k.P) < 1e-9 && std::fabs(k.P) <= 1e-12 * std::fabs(k.pmt)) k.P = 0;
    k.B1 = k.B0 - k.P;
    if (k.B1 < 0) {
        k.P += k.B1;
        k.B1 = 0;
    }
    k.S = k.B0 * wp->w_servrate_frac;
    k.N = k.I - k.S;
    if (k.P < -1e-12 * std::fabs(k.pmt)) {
        /* The unpaid interest has gone into the balance. */
        k.Pp = 0;
        k.Np = k.N + k.P;
    } else {
        k.Pp = k.P;
        k.Np = k.N;
    }
    wp->w_surv_frac = 1.0;
}

/* The prepayment rate of the period and its (absent) defaults. */
void prepay_rate(MB *mbp, MB_WORK *wp, Period &k)
{
    switch (wp->w_prep_type) {
    case 0:
        wp->w_smm = 0;
        break;
    case 1:
    case 2:
        if (wp->w_fwd_nper < 1 || wp->w_fwd_nper < k.p - 1) {
            if (k.p + wp->w_prep_age > 0) {
                if (k.p + wp->w_prep_age == 1) cmbs_prp_conv(wp, k.p);
                wp->w_prep_type = 70;
            }
        } else {
            cmbs_prp_conv(wp, k.p);
        }
        break;
    case 70:
        break;
    default:
        mbs_not_yet_supported(wp->w_user_arg1, "cmbs_calcflow_one_per", "speed types other than SMM and CPR");
    }
    k.s = wp->w_smm;
    if (wp->w_nonperf == 1 || wp->w_nonperf == 4) k.s = 0;
    k.Lp = k.L * k.n;

    /* No default type: no defaults, and the liquidation window moves on. */
    wp->w_mdr = 0;
    wp->w_def_amt = 0;
    const int end = k.p + wp->w_recov_lag;
    if (end <= wp->w_max_per) cmbs_init_lagged_vects(mbp, wp, end, end);
}

/* Liquidation and advancing of a loan whose schedule holds no defaults. */
void liquidate(MB *mbp, MB_WORK *wp, Period &k)
{
    if (mbs_keeps_loss_vects(mbp)) {
        const int last = std::min<int>(k.p + wp->w_recov_lag, wp->w_max_per);
        for (int j = k.p; j <= last; j++)
            if (mbp->mb_vlossprincipal[j] != 0 || mbp->mb_vrecovprincipal[j] != 0)
                mbs_not_yet_supported(wp->w_user_arg1, "cmbs_calcflow_one_per", "liquidation of defaulted loans");
    }
    k.N -= k.D * k.n;
    k.Li = k.D * k.n + k.Lp;
    k.Sv = k.S - k.D * wp->w_servrate_frac;
    if (wp->w_adv_mode) {
        k.Ai = (k.D * k.n + k.Lp) * wp->w_adv_i_frac;
        k.N += k.Ai;
        k.Li -= k.Ai;
        k.As = (k.L + k.D) * wp->w_servrate_frac * wp->w_adv_i_frac;
        k.Sv += k.As;
    }
    k.Rv = k.Z;
    wp->w_def_pipeline -= k.Z;
    if (mbp->mb_vpending_recov) wp->w_pending_recov = 0;
    wp->w_surv_frac -= k.mdr;
    if (wp->w_prepay_method == 5) k.s *= 1.0 - k.mdr;
    if (k.s + k.mdr > 1.0) k.s = 1.0 - k.mdr;
    if (k.status == 2 && wp->w_def_pipeline < 0.1) wp->w_def_pipeline = 0;
}

/* Prepayment amount and maturity. */
void prepay_and_close(MB *mbp, MB_WORK *wp, Period &k)
{
    k.Y = k.B1 * k.s;
    k.Pt = k.P + k.Y + k.Rv;
    k.Be = k.B1 - k.Y;
    if (k.Be < 1e-5 && (k.Be < 0 || wp->w_surv_frac <= 0)) {
        k.Pt += k.Be;
        k.Be = 0;
        if (k.Pt < k.P + k.Rv) k.P = k.Pt - k.Rv;
    }
    if (k.s != 0) wp->w_surv_frac -= k.s; /* the next payment shrinks with the balance */
    k.O = k.B0 * k.n + k.Lp;

    if (wp->w_balloon_per > 0 && k.p == wp->w_balloon_per)
        mbs_not_yet_supported(wp->w_user_arg1, "cmbs_calcflow_one_per", "balloons");

    /* Maturity: what is left is paid off unless it is more than a payment
    ** that a loan without negative amortisation could have paid. */
    const int m = (int)(k.T + 0.99);
    if (m <= k.p && k.Be != 0 && wp->w_sched_kind != 2 && wp->w_sched_kind != 3) {
        if (k.Be < wp->w_curpmt || wp->w_negam || wp->w_pay_type == 15 || wp->w_pay_type == 18 ||
            k.Be < wp->w_bal_mult * wp->w_payoff_threshold || wp->w_bal_mult == 0) {
            k.Pt += k.Be;
            k.P += k.Be;
            k.Pp += k.Be;
            k.B1 = k.Be = 0;
        }
        if (k.Be > 0.01) {
            mbp->mb_unpaid_at_maturity = k.Be;
            k.status = 2;
        }
    }
    /* Dust left in the pipeline of a paid-off loan is lost now. */
    if (mbs_keeps_loss_vects(mbp) && k.Be <= 1e-200 && wp->w_sched_kind != 2 && wp->w_def_pipeline > 1e-200 &&
        wp->w_def_pipeline < 0.005 && wp->w_delayrec_pending < 0.005 && wp->w_delinq_bal < 0.005 &&
        wp->w_delinq_int < 0.005 && mbs_maybe_cf_endcoup(mbp, wp, k.p + 1, nullptr, nullptr, nullptr, nullptr)) {
        k.Z += wp->w_def_pipeline;
        wp->w_def_pipeline = 0;
    }
}

void write_outputs(MB *mbp, MB_WORK *wp, const Period &k)
{
    const int p = k.p;
    if (mbs_keeps_loss_vects(mbp)) {
        put(mbp->mb_vaddl[0], p, k.Ai + k.As);
        put(mbp->mb_vaddl[1], p, k.Pc);
        put(mbp->mb_vaddl[2], p, k.Li);
        put(mbp->mb_vaddl[3], p, mbp->mb_vprepaypenalty ? mbp->mb_vprepaypenalty[p] : 0.0);
        for (int i : {5, 6, 7, 8}) put(mbp->mb_vaddl[i], p, 0.0);
        put(mbp->mb_vaddl[9], p, k.Fa);
        put(mbp->mb_vdraws, p, 0.0);
        mbp->mb_vlossprincipal[p] = k.Z;
        put(mbp->mb_vlossinterest, p, k.Li);
        put(mbp->mb_vforb_liq_b, p, k.excess);
        put(mbp->mb_vrecovprincipal, p, k.Rv);
        put(mbp->mb_vforb_claims, p, 0.0);
        put(mbp->mb_vforb_liq_a, p, 0.0);
        put(mbp->mb_vperf_balance, p, k.Be);
        put(mbp->mb_vdeferint_bal, p, 0.0);
        put(mbp->mb_vaccrued_unpaid, p, wp->w_acc_int);
        put(mbp->mb_vpending_recov, p, wp->w_pending_recov);
    }
    put(mbp->mb_vprepaypenalty, p, 0.0);
    put(mbp->mb_vprepaypenalty_points, p, 0.0);
    mbp->mb_vinterest[p] = k.N - k.Fa;
    mbp->mb_vprincipal[p] = k.Pt;
    mbp->mb_vcashflow[p] = k.N - k.Fa + k.Pt;
    put(mbp->mb_vschedprincipal, p, k.P);
    put(mbp->mb_vballoonext, p, 0.0);
    put(mbp->mb_voptimalinterest, p, k.O);
    put(mbp->mb_vaccrual, p, k.O);
    put(mbp->mb_vdeferint, p, 0.0);
    put(mbp->mb_vdeferint_bal, p, 0.0);
    wp->w_bal = k.Be;
    wp->w_residual *= wp->w_surv_frac;
    mbp->mb_vbalance[p] = wp->w_def_pipeline + wp->w_delinq_bal + k.Be;
    if (mbp->mb_vservfeeamt) {
        mbp->mb_vservfeeamt[p] = k.Sv + k.Fa;
        put(mbp->mb_vdefaultamt, p, k.D);
        put(mbp->mb_vgross_coupon, p, wp->w_grossrate);
        put(mbp->mb_vmargin_serv, p, wp->w_servrate);
    }
    wp->w_bal_mult *= wp->w_surv_frac;
}

} // namespace

int mbs_calcflow_one_per(MB *mbp)
{
    MB_WORK *wp = mbp->mb_workp;
    if (!wp) return 1;
    if (mbp->mb_restart) {
        const int rc = cmbs_init_workp(mbp, wp);
        if (rc) {
            mbp->mb_rate_vects = wp->w_rate_vects;
            return rc;
        }
        mbp->mb_restart = 0;
    }
    Period k;
    if (!open_period(mbp, wp, k)) {
        mbp->mb_rate_vects = wp->w_rate_vects;
        return 2;
    }
    pay_schedule(wp, k);
    prepay_rate(mbp, wp, k);
    liquidate(mbp, wp, k);
    prepay_and_close(mbp, wp, k);
    write_outputs(mbp, wp, k);
    mbp->mb_rate_vects = wp->w_rate_vects;
    return k.status;
}

/* Weak: the tests put a double in its place (tests/support/calc_period_double.cpp),
** which runs this period unless a test installs its own. */
__attribute__((weak)) int cmbs_calcflow_one_per(MB *mbp) { return mbs_calcflow_one_per(mbp); }
