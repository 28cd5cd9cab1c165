/*
** The loan calculator's internal header: the raise of a form that is not
** built yet and the period function behind cmbs_calcflow_one_per.
*/
#ifndef CALC_CMBS_INT_H
#define CALC_CMBS_INT_H

#include "engine/calc/cmbs.h"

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

#endif
