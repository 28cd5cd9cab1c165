/*
** Analytics on the results of a run and its statistics: the priced
** tranche's flows compounded to a horizon (qelm_reinv_cashflows).
*/
#ifndef QELM_ANALYTICS_H
#define QELM_ANALYTICS_H

#include "engine/api/qelm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The principal and the interest the tranche of the last qelm_stats
** receives, valued at the horizon of n_periods periods: payments up to the
** horizon reinvested monthly at the rates (percent a year, element 0 for
** the first month, the last repeated) plus the spread, later payments
** discounted back with simple interest. trancheno is only checked. */
void qelm_reinv_cashflows(QELM *qelmp, int trancheno, int n_periods, int n_reinv_rates, const double *vreinv_rates,
                          double spread, double *principalp, double *interestp);

/* Moves the statistics' settlement to the date (YYYYMMDD, never before the
** deal's own settlement nor the date the deal was loaded with) and
** refreshes the handle's tranche information; the number of periods the
** settlement moved, as the old settlement period less the new one (a move
** forward is negative). Tranche QELM_TRANCHE_STATSPARAM selects instead the
** forward record of the statistics parameters made for the date: the
** months from the record in force to it. arg is passed to the outsourcing
** slot only. 0 after a caught error with failure returns. */
int qelm_forward_settle_date(QELM *qelmp, int trancheno, long date, int arg);
/* qelm_forward_settle_date at the handle's settlement date plus months. */
void qelm_forward_cashflows(QELM *qelmp, int trancheno, int months);

/* Return modes of a horizon return. */
#define QELMTOTRET_ANNUAL 0
#define QELMTOTRET_HORIZON 1
#define QELMTOTRET_BEY 2
#define QELMTOTRET_DOLLARS 3

/* A horizon-return request; the host owns it. The four returns and the
** result are 8888888.0 when the return cannot be formed. */
typedef struct QELM_HORIZON_RETURN {
    int qlhrc_trancheno;
    double qlhrc_face;          /* handed to qelm_stats */
    long qlhrc_horizon_date;    /* YYYYMMDD; 0: the settlement plus qlhrc_horizon_months */
    int qlhrc_horizon_months;
    int qlhrc_settle_py_mode;   /* qelm_stats mode and value at the settlement */
    double qlhrc_settle_py_val;
    int qlhrc_horizon_py_mode;  /* and at the horizon */
    double qlhrc_horizon_py_val;
    int qlhrc_n_reinv_rates;
    const double *qlhrc_vreinv_rates; /* percent, elements 1 .. n (0: discounting a first period after the horizon) */
    double qlhrc_reinv_spread;        /* added to every rate */
    int qlhrc_reinv_index;            /* 10000 + n: the rates of deal index n (no rate vector) */
    const char *qlhrc_reinv_index_subname;
    int qlhrc_stay_at_horizon;        /* nonzero: the handle keeps the horizon statistics */
    int qlhrc_return_mode;            /* QELMTOTRET_* */
    double qlhrc_interest_return;     /* out */
    double qlhrc_principal_return;    /* out */
    double qlhrc_reinv_return;        /* out */
    double qlhrc_price_return;        /* out */
} QELM_HORIZON_RETURN;

/* The tranche's total return from the settlement to the horizon in the
** request's mode; 0.0 after a caught error with failure returns. */
double qelm_horizon_return(QELM *qelmp, QELM_HORIZON_RETURN *hp);
/* qelm_horizon_return of a request made of the arguments (horizon date 0,
** no reinvestment index); the four returns go to the pointers given. */
double qelm_total_return(QELM *qelmp, int trancheno, int horizon_months, double face, int settle_py_mode,
                         double settle_py_val, int horizon_py_mode, double horizon_py_val, int n_reinv_rates,
                         const double *vreinv_rates, double reinv_spread, int stay_at_horizon, int return_mode,
                         double *interest_returnp, double *principal_returnp, double *reinv_returnp,
                         double *price_returnp);
/* The bond-equivalent annual yield, percent, of a holding-period return r
** (a fraction) over a number of months. */
double calc_bey(double r, double months);

/* 1 when nothing in the deal depends on a payment schedule (schedules
** named "SHIFT..." do not count; an outsourced handle answers 1), else 0. */
int qelm_deal_has_no_sched_dependency(QELM *qelmp);
/* 0 when the tranche is paid by a schedule, 1 when not. */
int qelm_schedule_dependecy(QELM *qelmp, int trancheno);
/* After qelm_stats: 0 no schedule governs the tranche, 1 its principal
** missed the schedule by more than 25.0 in a period, 2 it was met in every
** period checked. Leaves the deal's clock after the last period checked. */
int qelm_schedule_met(QELM *qelmp, int trancheno);

/* Calc methods of qelm_deal_effective_collars. */
#define COLLARS_BY_FLAT_WAL 0
#define COLLARS_USING_PRECALC 1
/* The host's collars block (optional, the host's): with qlcb_flag set a
** tranche whose principal is paid in one period only is never flat;
** qlcb_prepay_fcn, when set, is every run's speed callback. */
typedef struct QELM_COLLARS_BLOCK {
    int qlcb_flag;
    int qlcb_first_trial_period;
    QELM_PREPAY_FCN qlcb_prepay_fcn;
} QELM_COLLARS_BLOCK;
/* The widest band of flat speeds (speed type 11, 12, 13 or 17) of every
** tranche over which its average life stays within wal_tol (0: 1e-5),
** scanned in steps of speed_step (0: the type's default), into vlow and
** vhigh by tranche number (room for every tranche); 9999999.0: no band,
** or no upper end. tranche_selector must be QELMCFS_MEMSTORE. 0, also after
** a caught error with failure returns. */
int qelm_deal_effective_collars(QELM *qelmp, int calc_method, int speed_type, double speed_step, double wal_tol,
                                int tranche_selector, QELM_COLLARS_BLOCK *hostp, double *vlow, double *vhigh);

#ifdef __cplusplus
}

struct TRANCHE;
struct SCHED;
struct PAY_RULE_ARG;
/* qelm_schedule_met on the deal. */
int cm_trpac_sched_met(struct CMO *cmop, int trancheno);
/* The schedule of the rule section group at *cursorp when the group names
** one of the tranche's blocks, else NULL; *cursorp moves to the next group
** of the section (NULL at its end). */
struct SCHED *sch_of_block_in_list(struct CMO *cmop, struct TRANCHE *trp, struct PAY_RULE_ARG **cursorp);

/* One run of the deal at one speed of the handle's speed type for a
** collars trial: the collateral (from the deal's first period), the
** period loop and the run's close. */
void cmo_psa_gencf(QELM *qelmp, double speed);

/* The deal's settlement moved to the date (see qelm_forward_settle_date);
** the deal's settlement period after the move (cmo_settle_curper, the
** period before the settlement pay period). */
int cmo_forward_settle_date(struct CMO *cmop, int64_t date);
#endif

#endif
