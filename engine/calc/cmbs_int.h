/*
** The loan calculator's internal header: the raise of a form that is not
** built yet, the slots of the saved liquidation pipelines and the period
** function behind cmbs_calcflow_one_per.
*/
#ifndef CALC_CMBS_INT_H
#define CALC_CMBS_INT_H

#include "engine/calc/cmbs.h"
#include "engine/calc/cmostats_kernels.h"

/* The saved pending-liquidation entries of the work record (w_vrecov_lag),
** by the block vector whose future entries each slot keeps: entry j of a
** slot is the period j + 1 after the one that saved it. The last slot of
** the work record is spare. */
enum {
    W_VLAG_DEFAULTS,   /* mb_vlossprincipal */
    W_VLAG_LOSSES,     /* mb_vrecovprincipal */
    W_VLAG_INTSEV,     /* mb_vinterest (interest share, 1 when nothing is pending) */
    W_VLAG_LOSSINT,    /* mb_vlossinterest */
    W_VLAG_UNADV_SERV, /* mb_vprepaypenalty_points */
    W_VLAG_FORB_LIQ_A, /* mb_vforb_liq_a */
    W_VLAG_FORB_LIQ_B, /* mb_vforb_liq_b */
    W_VLAG_FORB_A_REC, /* mb_vdeferint_bal */
    W_VLAG_FORB_B_REC, /* mb_vdraws */
    W_VLAG_REIMB,      /* mb_vprepaypenalty */
    W_VLAG_ADV_INT,    /* mb_vaddl[4] */
    W_N_VLAG
};
static_assert(W_N_VLAG <= sizeof(MB_WORK::w_vrecov_lag) / sizeof(double *), "a pipeline slot per kind");

/* Raises "<fn>: <what>: not yet supported" (or "<fn>: not yet supported"
** when what is null) as a fatal error of the deal dealp, or on the
** process's fatal path when the block belongs to no deal. */
[[noreturn]] void mbs_not_yet_supported(void *dealp, const char *fn, const char *what);

/* The block keeps the loss vectors (and with them the liquidation
** schedule of pending defaults). */
inline bool mbs_keeps_loss_vects(const MB *mbp) { return !mbp->mb_no_loss_vects && mbp->mb_vlossprincipal; }

/* Recompute the period fractions of w_grossrate (with the negative-rate
** fraction) and of w_servrate, a truncated first period shortened. */
void mbs_recompute_gross_frac(MB_WORK *wp);
void mbs_recompute_serv_frac(MB_WORK *wp);

/* One period of the projection: the whole of cmbs_calcflow_one_per. */
int mbs_calcflow_one_per(MB *mbp);
/* Can every period of the run just set up take the plain period (a
** fixed-rate level-pay loan at a constant speed, without credit or with
** defaults at an MDR or CDR liquidated in their period)? */
bool mbs_plain_run_ok(const MB *mbp, const MB_WORK *wp);
/* Makes the periods from .. nper of a plain run, each by the plain period,
** until one needs the general path (the run's mark is then cleared) or ends
** the loan's flows (status 2). Sets *lastp to the last period made and
** returns that period's status (0 when the loop ran out or declined). */
int mbs_plain_periods(MB *mbp, MB_WORK *wp, int from, int nper, int *lastp);
/* Whether cmbs_calcflow_one_per is the period above (the tests' double of
** it answers no while a test's own period stands in). */
bool mbs_period_is_own();

/* Runs an analytics entry point: an error raised inside (the engine's
** jump or any other exception) gives the failure value 9999999.0, so that
** nothing crosses the entry. */
template <class F> double cmbs_guarded(F &&fn)
{
    try {
        return fn();
    } catch (...) {
        return CMOSTATS_NA;
    }
}

#endif
