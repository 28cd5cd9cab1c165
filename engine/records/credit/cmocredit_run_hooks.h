/*
** The payment period's starts that the loading driver, the clock and the
** loan step ask for: the period's set-up with the credit support
** (cm_payinit) and the credit support of every tranche
** (cm_set_tranche_credit_support); and what a credit can still provide
** (cm_credit_available), which the waterfall report reads. Both live in the payment period
** (engine/period/), which registers them here at static initialisation;
** the stages below call them through this header.
**
** Ownership: the hooks are plain function pointers, set once and never
** freed.
*/
#ifndef CMOCREDIT_RUN_HOOKS_H
#define CMOCREDIT_RUN_HOOKS_H

struct CMO;
struct CREDIT_ENHANCEMENT;

/* ---- The calls ---- */

/* The payment period's set-up (cm_payinit, mode as there). */
void cm_credit_run_payinit(struct CMO *cmop, int mode);
/* The credit support of every tranche for when (1 at issue, 4 latest
** update, 16 now): cm_set_tranche_credit_support. */
void cm_credit_run_tranche_support(struct CMO *cmop, int when);

/* The amount the credit can still provide, by selector as
** cm_credit_available (1 its limit, 16 the period's available amount);
** 1e16 means no limit. */
double cm_credit_run_available(struct CMO *cmop, struct CREDIT_ENHANCEMENT *credp, int selector);

/* ---- Registration ---- */

typedef void (*CM_CREDIT_RUN_FCN)(struct CMO *cmop, int arg);
/* Set by the payment period's run (engine/period/cmopay_run.cpp). */
void cm_credit_set_payinit_hook(CM_CREDIT_RUN_FCN fcn);
/* Set by the tranches' credit support (engine/period/cmopay_credit_tranche.cpp). */
void cm_credit_set_tranche_support_hook(CM_CREDIT_RUN_FCN fcn);
typedef double (*CM_CREDIT_AVAILABLE_FCN)(struct CMO *cmop, struct CREDIT_ENHANCEMENT *credp, int selector);
/* Set by the credits' run (engine/period/cmopay_credit_run.cpp). */
void cm_credit_set_available_hook(CM_CREDIT_AVAILABLE_FCN fcn);

#endif
