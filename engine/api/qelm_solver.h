/*
** The solver: the value of one scenario input (a prepayment speed, a
** default rate, a loss severity or a value the host applies itself) at
** which one result of a whole deal run (a tranche's average life, price,
** yield, writedowns, or a figure the host computes) reaches a target.
** Each trial is a full qelm_cashflows run followed, for most results, by
** qelm_stats on one tranche. The target is bracketed first (a
** golden-section search when the host's interval does not bracket it),
** then solved by the engine's root finder. The handle's cash-flow
** assumptions are put back as the host left them on every path.
*/
#ifndef QELM_SOLVER_H
#define QELM_SOLVER_H

#include "engine/api/qelm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What x is (qelmsolver_xval_type); 1007 + k is element k of the handle's
** #var value vector. */
#define QELMSOLVER_X_USER 1001
#define QELMSOLVER_X_CPR 1002
#define QELMSOLVER_X_PSA 1003
#define QELMSOLVER_X_CDR 1004
#define QELMSOLVER_X_SEVERITY 1005
#define QELMSOLVER_X_DEFAULT17 1006
#define QELMSOLVER_X_VAR0 1007
/* What y is (qelmsolver_yval_type). */
#define QELMSOLVER_Y_USER 5001
#define QELMSOLVER_Y_WAL 5002
#define QELMSOLVER_Y_WRITEDOWNACCUM 5003
#define QELMSOLVER_Y_PRICE 5004
#define QELMSOLVER_Y_WRITEDOWN 5005
#define QELMSOLVER_Y_YIELD 5006

struct QELMSOLVER;
/* The host's function: with type code 1001 it applies the trial x (y is
** 9999999.0, the result is not used); with a y type it may compute y
** itself from x and the y the run gave, and returns the y to use. */
typedef double (*QELMSOLVER_USER_FCN)(struct QELMSOLVER *reqp, int type, double x, double y);

/* The request; the host owns and fills it, the solver writes only
** qelmsolver_ncalc and qelmsolver_errmsg. */
typedef struct QELMSOLVER {
    QELM *qelmsolver_qelmp;
    int qelmsolver_xval_type;
    double qelmsolver_xval_lo;
    double qelmsolver_xval_hi;  /* 0: the x type's default */
    double qelmsolver_xval_tol; /* 0: the x type's default; must be above 0 where there is none */
    int qelmsolver_yval_type;
    int qelmsolver_trancheno;
    double qelmsolver_yval; /* the target */
    int qelmsolver_user_xval_set; /* set by the host's speed callback: its own speeds stand for this call */
    QELMSOLVER_USER_FCN qelmsolver_user_fcn;
    int qelmsolver_max_ncalc; /* N > 0 allows N + 1 evaluations; 0 or less: no limit */
    int qelmsolver_ncalc;     /* out */
    const char *qelmsolver_errmsg; /* out: NULL, or the message that stopped the solve */
} QELMSOLVER;

/* The x at which y reaches qelmsolver_yval, or 9999999.0 (no bracket, no
** root, the evaluation limit reached, or an error: then qelmsolver_errmsg
** holds the message). */
double qelm_solver(QELMSOLVER *reqp);
/* The request of the solve under way on the handle, NULL when none (a
** host speed callback reaches qelmsolver_user_xval_set through it). */
QELMSOLVER *qelm_active_solverp(QELM *qelmp);
/* Writes x into the assumption block where the request's x type says. */
void qelm_solver_set_xval(QELMSOLVER *reqp, CFASSUM *cfap, double x);
/* The evaluation of y at x (ctxp: the solver's evaluation context). */
double qelm_solver_xval_to_yval(void *ctxp, double x);
/* The speed callback the solver installs in place of the host's. */
void qelm_solver_speed_fcn(QELM *qelmp, void *pool, int period, int month, int n_speeds, double *vspeeds);

#ifdef __cplusplus
}
#endif

#endif
