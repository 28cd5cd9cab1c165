/*
** The engine's one root finder: a bracketing solve of f(x) = target with a
** search around points where f cannot be computed. It keeps no state and
** allocates nothing.
*/
#ifndef CALC_MBSNEWTON_H
#define CALC_MBSNEWTON_H

#include "engine/calc/cmostats_kernels.h"

/* f(context, x); CMOSTATS_NA means f cannot be computed at x. */
typedef double (*MBS_NEWTON_FCN)(void *ctxp, double x);

/* Solves f(x) = target inside [bound1, bound2] (either order) by a
** bracketing method with a search around points where f cannot be
** computed; tol absolute, eps relative to |x|. start is accepted and not
** used. Returns x or CMOSTATS_NA. */
double mbs__newton(void *ctxp, MBS_NEWTON_FCN f, double start, double target, double bound1, double bound2, double tol,
                   double eps);
/* The iteration cap of mbs__newton: a search still open after so many
** interpolation or bisection steps fails (CMOSTATS_NA). */
enum { MBS_NEWTON_MAX_ITER = 2000 };
/* mbs__newton with the cap given. */
double mbs__newton_capped(void *ctxp, MBS_NEWTON_FCN f, double start, double target, double bound1, double bound2,
                          double tol, double eps, int max_iter);

#endif
