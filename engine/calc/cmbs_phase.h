/*
** The phases of one period of the projection (cmbs_calcflow_one_per) and
** the amounts they hand on: the credit of the period (cmbs_credit.cpp:
** defaults, liquidation, recoveries and advancing) and its close
** (cmbs_close.cpp: prepayment amount, penalties, balloon, maturity and the
** period's outputs).
*/
#ifndef CALC_CMBS_PHASE_H
#define CALC_CMBS_PHASE_H

#include <algorithm>

#include "engine/calc/cmbs_int.h"

namespace mbs_phase {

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
    double npipe = 0;   /* net rate fraction of the pipeline */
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
    double intpaid = 0; /* pending lost interest paid at liquidation */
    double A = 0;       /* accrual of a loan whose coupon may turn negative */
    double pik = 0;     /* interest paid in kind, capitalised into the balance */
    /* Defaults */
    bool def_on = false; /* a default type is in force */
    unsigned def_type = 0;
    double sev = 0;     /* severity figure of the period */
    double Ls = 0;      /* loss of the period's defaults */
    int Q = 0;          /* liquidation period of the period's defaults */
    int E = 0;          /* end of the liquidation window */
    int M = 0;          /* maturity-default period (0 none) */
    double Pn = 0;      /* scheduled principal net of defaulted loans */
    double x = 0;       /* balloon extension share */
    double Bc = 0;      /* principal classed as balloon */
    /* Delinquency buckets */
    double Sb = 0;      /* servicing base of the delinquent share */
    double Ap = 0;      /* delinquent principal the servicer advances */
    double Dliq = 0;    /* delinquent principal liquidated in the period */
    /* Draws of a line of credit */
    double U0 = 0;      /* undrawn commitment at the start */
    double draw = 0;    /* draw of the period */
    double Pd = 0;      /* principal attributed to draws */
    double draw_rec = 0; /* recovery attributed to draws */
    double draws = 0;   /* draws netted from the prepayment rate */
    /* Penalties */
    int pen_age = 0;
    unsigned pen_code = 0;
    double ym = 0, points = 0;
    /* Forbearance */
    double F = 0;       /* the period's forbearance amount (the callback's) */
    double forb0 = 0;   /* forborne balance at the start */
    double fb0 = 0;     /* second forborne part and its liquidated amount at the start */
    double fliq_a = 0, fliq_b = 0; /* forborne amounts liquidated in the period, by part */
    double frec_a = 0, frec_b = 0; /* their recoveries */
    double Fp = 0, Fo = 0; /* positive forbearance amount recovered with the prepayment, and otherwise */
    double Fr = 0, Fr_a = 0; /* forborne amounts recovered, and the first part's */
    double Ff = 0;      /* recovered forbearance amount of the period */
    double (*fbk)[5] = nullptr; /* bookkeeping by cause (FORB_BK_*): the WAD record's, else fbk_own */
    bool shares_asked = false;
    double shares[5] = {1.0, 1.0, 1.0, 0.0, 1.0}; /* recovery shares by cause; [3] the pending share */
    /* The bookkeeping of a loan without a WAD record. Left uncleared here:
    ** only forbearance periods use it, and forb_open clears it whole, so
    ** the other periods do not clear it at every period's start. */
    double fbk_own[4][5];
};

/* The forbearance bookkeeping of a period: what left the forborne balance
** and the first part, and what of each was recovered, by cause. */
enum { FORB_BK_BAL, FORB_BK_BAL_REC, FORB_BK_A, FORB_BK_A_REC };
enum { FORB_PAID = 0, FORB_PREPAID = 1, FORB_LIQUIDATED = 2, FORB_ADJUSTED = 4 };

inline constexpr const char *kFn = "cmbs_calcflow_one_per";

inline void put(double *v, int p, double x)
{
    if (v) v[p] = x;
}

/* Adds x to v[k] when the vector is kept. */
inline void add(double *v, int k, double x)
{
    if (v) v[k] += x;
}

/* A step of the per-loan callback, when one is installed. */
inline int user_step(MB *mbp, MB_WORK *wp, int step, void *data = nullptr)
{
    if (!wp->w_user_1per_fcn) return 0;
    return wp->w_user_1per_fcn(wp->w_user_arg1, wp->w_user_arg2, mbp, step, data);
}

/* The period's defaults, their combination with prepayments, their loss
** and its booking at the liquidation period; 1 refuses the period. */
int defaults(MB *mbp, MB_WORK *wp, Period &k);
/* The effect of the defaults on the period, advancing, the liquidation
** of what falls due, delayed recoveries and the saved schedule. */
void liquidate(MB *mbp, MB_WORK *wp, Period &k);
/* The payment of a loan paying less often than monthly: the one of
** record, else the months of the cycle times the period's interest. */
inline double nonmonthly_pmt(const MB_WORK *wp, double Ip)
{
    return wp->w_nonmonthly_pmt != 0 ? wp->w_nonmonthly_pmt : wp->w_months_per_pay * Ip;
}

/* Are delinquency buckets in use? */
inline bool buckets_on(const MB *mbp, const MB_WORK *wp)
{
    return wp->w_n_delinq_buckets > 0 && wp->w_n_delinq_rates > 0 && mbp->mb_n_delinq_recov_frac > 0 &&
           mbp->mb_vdelinq_recov_frac;
}
/* The entries of the roll list the buckets can hold. */
inline int roll_list_len(const MB *mbp, const MB_WORK *wp)
{
    return std::min<int>(wp->w_n_delinq_buckets, mbp->mb_n_delinq_recov_frac);
}
/* The delinquency rate of the period (0 for a defeased loan or a period
** that does not perform). */
double delinq_rate(MB *mbp, MB_WORK *wp, const Period &k);
/* The period's delinquent amounts roll through the buckets; what leaves
** them is collected or liquidated now. */
void roll_buckets(MB *mbp, MB_WORK *wp, Period &k);
/* Forbearance (cmbs_forb.cpp). The period's opening: its bookkeeping
** cleared, the recovery shares not asked yet. */
void forb_open(MB_WORK *wp, Period &k);
/* The forborne balance and each kept part multiplied by m. */
void forb_scale(MB_WORK *wp, double m);
/* The recovery shares of forborne amounts, asked of the step callback once
** a period. */
const double *forb_shares(MB *mbp, MB_WORK *wp, Period &k);
/* The callback's forbearance amount of the period after its balance
** adjustment: a positive amount is forborne (in mode 2 it leaves the
** balance B1), a negative one recovers forborne amounts. Returns the
** amount as applied. */
double forb_apply_amount(MB_WORK *wp, Period &k, double F, double &B1);
/* The callback's change d of the forbearance amount once the defaulted
** share is taken off (old the amount before). */
void forb_change_amount(MB_WORK *wp, Period &k, double old, double d);
/* The forborne amounts of the period's defaults leave with them at rate
** mdr: the liquidated parts a and b, and the share of them recovered. */
void forb_default(MB_WORK *wp, const Period &k, double mdr, double &la, double &lb, double &rho);
/* The forborne amounts liquidated in the period and their recoveries, as
** booked; then, after the loss is settled, their bookkeeping. */
void forb_liquidated(MB *mbp, MB_WORK *wp, Period &k);
void forb_book_liquidation(MB *mbp, MB_WORK *wp, Period &k, int last);
/* The prepaid share s of the forborne amounts. */
void forb_prepaid(MB_WORK *wp, Period &k);
/* The balloon pays the share q of the forborne amounts, x is extended. */
void forb_balloon(MB_WORK *wp, Period &k, double q, double x);
/* The close: maturity, the recoveries of the period and the balances
** they leave. */
void forb_close(MB *mbp, MB_WORK *wp, Period &k, bool matured);

/* Prepayment amount, penalties, prepayment method, balloon, one-time
** fee and maturity. */
void prepay_and_close(MB *mbp, MB_WORK *wp, Period &k);
/* The period's outputs. */
void write_outputs(MB *mbp, MB_WORK *wp, const Period &k);

} // namespace mbs_phase

#endif
