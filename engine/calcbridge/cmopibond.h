/*
** Bond-type pools: a pool whose terms are a bond description (PIBOND, read
** from bond-descriptor records) is converted into the deal's BOND, priced
** once by the bond calculator, and its flows laid out month by month into
** the pool's loan-calculator vectors.
*/
#ifndef COLLATRUN_CMOPIBOND_H
#define COLLATRUN_CMOPIBOND_H

#include "engine/runtime/qelm_types.h"

struct CMO;

/* Fills bp (fresh from bd__init, with the caller's vectors) from the
** description for a settlement date (YYYYMMDD): the dates, face, coupon,
** market convention and bases, ex-dividend mode, discount rate of a
** discount bond and the sinking fund (the optional one when there is none
** and optsink is set). 0, or 1 when the maturity is not valid, the
** sinking schedule is rejected or a step schedule does not fit the
** record's step vectors (cmobd_capacity). An issue date after settlement is a fatal
** error of the deal. */
int pibond_convert_to_bd(struct CMO *cmop, long settle, PIBOND *pibp, BOND *bp, int optsink);

/* Projects the bond of the deal's bond record (cmo_bondp) for the run's
** settlement date (cmo_bond_settle_date), shortened to its call when the
** deal asks for calls (cmo_bond_do_call), and lays its flows into the
** vectors of nper + 21 entries, index 0 the settlement period: the number
** of periods filled, 0 when nothing could be laid out, -1 when the
** conversion fails or the bond cannot be priced. */
int cm_pi_bond_calc(struct CMO *cmop, PIBOND *pibp, int nper, double *vprincipal, double *vinterest,
                    double *vcashflow, double *vbalance, double *vschedprincipal);

#endif
