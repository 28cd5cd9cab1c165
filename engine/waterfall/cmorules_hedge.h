/*
** Hedge legs in a period: what a leg pays (its optional payment, the
** shortfall of earlier periods with its interest), payments made against
** it, the net amount of a hedge as a source of cash, the netting of
** negative amounts against the opposite legs, and whether a hedge is
** terminated.
**
** Each leg's period state is a HLEG_RUN record hung on its hleg_runstate,
** made on first need and freed with the leg (cm_free_hleg_run).
*/
#ifndef CMORULES_HEDGE_H
#define CMORULES_HEDGE_H

#include "engine/runtime/cmo.h"

struct HEDGE;
struct HEDGE_LEG;
struct PAY_RULE_ARG;

/* hleg_whopay: who pays the leg. */
enum { HLEG_PAYER_DEAL_PAYS = 1, HLEG_PAYER_DEAL_RECEIVES = 2 };
/* hr_state bits. */
enum { HLEG_SHORTFALL_INT_DONE = 1, HLEG_COMPUTED = 2, HLEG_FINISHED = 64 };
/* No termination-payment override. */
inline constexpr double HLEG_NO_OVERRIDE = -1e20;

typedef struct HLEG_RUN {
    uint32_t hr_state;
    double hr_raw_optpmt;     /* the period's amount before the shortfall is included */
    double hr_optpmt;         /* the period's optional payment */
    double hr_due;            /* still to pay this period */
    double hr_paid;           /* paid this period */
    double hr_term_override;  /* termination-payment override, HLEG_NO_OVERRIDE none */
    double hr_start_shortfall; /* the shortfall the leg was read with (issue or latest update) */
    int32_t hr_start_kept;     /* 1 once hr_start_shortfall holds it */
} HLEG_RUN;

/* The leg's period state, made on first need. */
HLEG_RUN *cm_hleg_run(CMO *cmop, struct HEDGE_LEG *legp);
void cm_free_hleg_run(CMO *cmop, struct HEDGE_LEG *legp);
/* The period start: every state bit but HLEG_FINISHED cleared, nothing paid. */
void cm_hedges_start_period(CMO *cmop);

/* The run start: every leg's shortfall back to the one it was read with,
** its state cleared; a termination leg starts with no shortfall. */
void cm_hedges_start_run(CMO *cmop);

/* TERMINATION_DATE when given, else 0. */
int64_t cm_hedge_terminate_date(CMO *cmop, struct HEDGE *hedgep);
/* 1 when the hedge is terminated at date; mode is the deal's hedge-
** termination mode (7 never; bits 1, 2 and 4 as the present-value runs set
** them). Ordinary runs use mode 0. */
int cm_hedge_terminated_mode(CMO *cmop, struct HEDGE *hedgep, int64_t date, int mode);
/* The same under the deal's own mode (cmo_hedge_term_mode). */
int cm_hedge_terminated(CMO *cmop, struct HEDGE *hedgep, int64_t date);
/* Reads (set 0) or sets the leg's termination-payment override; the
** override or HLEG_NO_OVERRIDE. */
double cm_access_hleg_term_pmt_override(CMO *cmop, struct HEDGE_LEG *legp, int set, double amount);
/* Mode 0 the amount the leg pays this period, 1 the shortfall to pay, 2 the
** amount for the netting (neither floored nor netted). */
double cm_hedge_amttopay(CMO *cmop, struct HEDGE *hedgep, struct HEDGE_LEG *legp, int mode);
/* Pays the fraction (at most 1) of the leg's amount or, with shortfall set,
** of its shortfall; the amount paid. */
double cm_hedge_makepmt(CMO *cmop, struct HEDGE *hedgep, struct HEDGE_LEG *legp, int shortfall, double fraction);
/* The net amount of a hedge (receives less pays), or the sum of the legs
** chained after the argument; the two totals when asked. */
double cmo_from_hedge_amttopay(CMO *cmop, struct PAY_RULE_ARG *argp, double *receivesp, double *paysp);
/* Negative amounts of the hedge's legs netted against the other legs of
** their side and then against the opposite side. */
void cm_hedge_net_opposite_legs(CMO *cmop, struct HEDGE *hedgep);

#endif
