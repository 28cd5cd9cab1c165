/*
** Prepayment lockouts and penalties of one period of one loan: whether
** prepayment is locked out, and what a prepaid amount pays in points,
** yield maintenance (YM) or a rule-of-78 charge, less the penalty haircut.
**
** The YM, rule-of-78 and lockout-expression answers come from the
** per-loan step callback; in probe mode the YM and rule-of-78 charges are
** recorded per unit prepaid in mb_vpenalty_rate and nothing is paid.
*/
#include "engine/calc/cmbs_int.h"

namespace {

enum {
    STEP_PREPAY_LOCKOUT = 10,
    STEP_PREPAYPENALTY_YM = 12,
    STEP_PREPAYPENALTY_RULE78 = 17,
};

enum {
    PEN_NONE = 0,
    PEN_LOCKOUT = 2,
    PEN_DEFEASANCE = 3,
    PEN_POINTS = 4,
    PEN_ORIGBAL_POINTS = 5,
    PEN_YM = 8,
    PEN_NRM = 9,
    PEN_MAX_YM_OR = 44,
    PEN_MIN_YM_OR = 76,
    PEN_RULE78 = 128,
};

int code_at(const MB *mbp, int j) { return (int)mbp->mb_vpenalty_flags[j]; }

/* The element of period per: the last one past the described periods. */
int element_of(const MB *mbp, int per) { return per < mbp->mb_n_penalties ? per : mbp->mb_n_penalties; }

int user_step(MB *mbp, MB_WORK *wp, int step, void *data)
{
    return wp->w_user_1per_fcn(wp->w_user_arg1, wp->w_user_arg2, mbp, step, data);
}

/* The haircut fraction of period hp, limited to 0..1. */
double haircut(const MB *mbp, const MB_WORK *wp, int hp)
{
    const int n = wp->w_n_penalty_haircuts;
    if (n <= 0 || !mbp->mb_vpenalty_haircut) return 0.0;
    const int s = mbp->mb_vect_shift;
    const int nn = n - s;
    int i = hp <= nn ? s + hp : n;
    if (i < 1) i = 1;
    double h = mbp->mb_vpenalty_haircut[i] * 0.01;
    if (h < 0.0) h = 0.0;
    if (h > 1.0) h = 1.0;
    return h;
}

} // namespace

int cmbs_check_prepay_lockout(MB *mbp, MB_WORK *wp, int per, unsigned *code_out)
{
    int code = 0;
    if (mbp->mb_vpenalty_flags && per >= 1 && mbp->mb_n_penalties >= 1) code = code_at(mbp, element_of(mbp, per));
    bool locked = false;
    if (!wp->w_pen_override) {
        if (code & 2)
            locked = true;
        else if (wp->w_user_1per_fcn)
            locked = user_step(mbp, wp, STEP_PREPAY_LOCKOUT, nullptr) != 0;
    }
    if (code_out) *code_out = (unsigned)code;
    return locked ? 1 : 0;
}

double mbs_calc_prepaypenalty_points(MB *mbp, int per, double amount)
{
    const MB_WORK *wp = mbp->mb_workp;
    if (amount <= 0.0 || mbp->mb_penalty_probe || !mbp->mb_vpenalty_points || !wp) return 0.0;
    const int n = mbp->mb_n_penalties;
    if (n < 1 || !mbp->mb_vpenalty_flags) return 0.0;
    const int j = element_of(mbp, per);
    const int c = code_at(mbp, j);
    double p = mbp->mb_vpenalty_points[j];
    if (wp->w_lockout_next_points && (c == PEN_LOCKOUT || c == PEN_DEFEASANCE)) {
        /* A prepayment in a locked period pays the next points period's. */
        p = 0.0;
        for (int k = per + 1; k <= n; k++)
            if (code_at(mbp, k) == PEN_POINTS) {
                p = mbp->mb_vpenalty_points[k];
                break;
            }
    } else if (wp->w_points_declining && c == PEN_POINTS) {
        /* Points decline by whole years from the first points period. */
        int k = 0;
        for (int i = 1; i <= n; i++)
            if (code_at(mbp, i) == PEN_POINTS) {
                k = i;
                break;
            }
        p = mbp->mb_vpenalty_points[k];
        const int years = (wp->w_remterm + wp->w_wala + 11 - k) / 12;
        if (p > 0.0 && years > 0) p = p - ((per - k) / 12) * p / years;
    } else if (c == PEN_YM) {
        /* The YM factor; none means 1. */
        return p > 0.0 ? p : 1.0;
    }
    return (wp->w_penalty_flags & 2) ? p * amount : 0.0;
}

namespace {
/* The probe's result vector holds loan month per. */
bool rate_slot(const MB *mbp, int per) { return mbp->mb_vpenalty_rate && per >= 0 && per < mbp->mb_n_penalty_rate; }
} // namespace

double mbs_calc_prepaypenalty_ym(MB *mbp, MB_WORK *wp, int per, double amount)
{
    double ym = 0.0;
    const bool probe = mbp->mb_penalty_probe != 0;
    if ((amount > 0.0 || probe) && (wp->w_penalty_flags & 1) && wp->w_user_1per_fcn)
        user_step(mbp, wp, STEP_PREPAYPENALTY_YM, &ym);
    if (probe) {
        if (rate_slot(mbp, per) && wp->w_wadp && wp->w_wadp->wad_prepay > 0.0)
            mbp->mb_vpenalty_rate[per] = ym / wp->w_wadp->wad_prepay;
        ym = 0.0;
    }
    return ym;
}

void mbs_calc_prepaypenalty(MB *mbp, MB_WORK *wp, int code, int per, int haircut_per, double *ym_out,
                            double *points_out, double amount, double bal)
{
    double ym = 0.0, points = 0.0;
    const bool probe = mbp->mb_penalty_probe != 0;
    switch (code) {
    case PEN_NONE:
        break;
    case PEN_LOCKOUT:
    case PEN_DEFEASANCE:
        if (wp->w_lockout_next_points) points = mbs_calc_prepaypenalty_points(mbp, per, amount);
        break;
    case PEN_POINTS:
        points = mbs_calc_prepaypenalty_points(mbp, per, amount);
        break;
    case PEN_ORIGBAL_POINTS: {
        const double p = mbs_calc_prepaypenalty_points(mbp, per, amount);
        points = bal > 0.0 ? p * (wp->w_bal_mult * wp->w_orig_bal) / bal : p;
        break;
    }
    case PEN_YM: {
        const double y = mbs_calc_prepaypenalty_ym(mbp, wp, per, amount);
        ym = mbp->mb_vpenalty_points ? y * mbs_calc_prepaypenalty_points(mbp, per, amount) : y;
        break;
    }
    case PEN_NRM:
        ym = mbs_calc_prepaypenalty_ym(mbp, wp, per, amount);
        break;
    case PEN_MAX_YM_OR:
    case PEN_MIN_YM_OR: {
        ym = mbs_calc_prepaypenalty_ym(mbp, wp, per, amount);
        points = mbs_calc_prepaypenalty_points(mbp, per, amount);
        const bool points_chosen = code == PEN_MAX_YM_OR ? points >= ym : ym >= points;
        /* Only the chosen value is reported. */
        if (points_chosen) {
            ym = wp->w_maxmin_as_ym ? points : 0.0;
            if (wp->w_maxmin_as_ym) points = 0.0;
        } else {
            points = 0.0;
        }
        break;
    }
    case PEN_RULE78: {
        double f = 0.0;
        if ((amount > 0.0 || probe) && (wp->w_penalty_flags & 1) && wp->w_user_1per_fcn)
            user_step(mbp, wp, STEP_PREPAYPENALTY_RULE78, &f);
        if (probe) {
            if (rate_slot(mbp, per)) mbp->mb_vpenalty_rate[per] = f;
            f = 0.0;
        }
        ym = amount * f;
        break;
    }
    default:
        break;
    }
    if (code != PEN_NONE) {
        const double h = haircut(mbp, wp, haircut_per);
        ym *= 1.0 - h;
        points *= 1.0 - h;
    }
    if (ym_out) *ym_out = ym;
    if (points_out) *points_out = points;
}
