/*
** Yield-maintenance terms of a pool for its calculator: the penalty codes,
** points and options the run models, and the rule-of-78 penalty factor.
*/
#include "engine/calcbridge/cmopi_to_mbs.h"

#include <cstdint>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/runtime/cmoerr.h"

namespace {

/* Bits of the deal's penalty switch word (the run's penalty option). */
enum {
    PENSW_OFF = 2,          /* the exact value: no penalty terms at all */
    PENSW_POINTS = 4,       /* points are charged */
    PENSW_YM = 8,           /* yield maintenance and rule-of-78 charges */
    PENSW_NEXT_POINTS = 16, /* with points: a lockout pays the next points */
    PENSW_DECLINING = 32,   /* with points: points decline by whole years */
    PENSW_YM_SETTINGS = 256 /* yield maintenance asked for by the deal */
};

/* Options of the block's penalty-kind byte. */
enum { PENKIND_CHARGES = 1, PENKIND_POINTS = 2 };

/* The present-value sub-run of a class: penalties are not charged there. */
enum { CLASS_PV_SUBRUN = 2 };

} // namespace

void cm_pi_to_mbs_ym(CMO *cmop, POOL_INFO *pip, MB *mbp)
{
    YM *ymp = pip ? (YM *)pip->pi_ymp : nullptr;
    if (!ymp) return;
    const int w = (int16_t)cmop->cmo_include_prepaypenalty;
    mbp->mb_pen_override = 0;
    mbp->mb_penalty_flags = 0;
    mbp->mb_n_penalties = 0;
    mbp->mb_vpenalty_flags = nullptr;
    mbp->mb_vpenalty_points = nullptr;
    if (w == PENSW_OFF) return;

    if (ymp->ym_nflags == 0) {
        /* A record with no schedule stands for one open period. */
        if (ymp->ym_vflags)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_PI_TO_MBS_YM: internal error ym_nflags vs ym_vflags", "", "");
        mbp->mb_n_penalties = 1;
    } else {
        mbp->mb_n_penalties = (int16_t)ymp->ym_nflags;
    }
    /* The codes stay the pool's: the block only reads them. */
    mbp->mb_vpenalty_flags = ymp->ym_vflags;

    int need = 0;
    if (w & PENSW_OFF)
        mbp->mb_pen_override = 1;
    else if (ymp->ym_expr_formula || ymp->ym_expr_lockout_when || ymp->ym_expr_limit[0] || ymp->ym_expr_limit[1])
        need = 1;

    /* The block reads points as fractions of the amount prepaid; the
    ** schedule holds them as written. */
    if ((w & (PENSW_POINTS | PENSW_YM | PENSW_YM_SETTINGS)) && ymp->ym_vpoints && ymp->ym_vpoints != CMO_ZEROVECT)
        mbp->mb_vpenalty_points = cm_ym_calc_points(cmop, ymp);

    if (cmop->cmo_class_pv_mode != CLASS_PV_SUBRUN) {
        if (w & (PENSW_YM | PENSW_YM_SETTINGS)) {
            mbp->mb_penalty_flags |= PENKIND_CHARGES;
            need = 1;
        }
        if (w & PENSW_POINTS) mbp->mb_penalty_flags |= PENKIND_POINTS;
    }

    mbp->mb_lockout_next_points = (w & PENSW_POINTS) && (w & PENSW_NEXT_POINTS);
    mbp->mb_points_declining = (w & PENSW_POINTS) && (w & PENSW_DECLINING);

    if (need) cm_check_to_setup_mb_user_1per_fcn(cmop, pip, mbp, &need);
}

double cm_eval_ym_rule78(CMO *cmop, POOL_INFO *pip, int period)
{
    const double i = (pip->pi_coupon + pip->pi_servfee) / 1200.0;
    const int r = pip->pi_remterm - period;
    const int n = pip->pi_origterm;
    if (r < 1 || n <= 0) return 0.0;
    const auto pmt = [&](int m) { return cm_calc_pool_curpmt(cmop, 1, 1e9, i, m) / 1e9; };
    /* The sums of the rule-of-78 digits over the whole and the remaining
    ** term, counted in integers. */
    long long total = 0, left = 0;
    for (int k = 1; k <= n; k++) total += k;
    for (int k = 1; k <= r; k++) left += k;
    const double pr = pmt(r), pn = pmt(n);
    return r * pr - 1.0 - ((double)left / (double)total) * (n * pr - pr / pn);
}
