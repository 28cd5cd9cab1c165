/*
** The host's amount-override hook as the payment code asks it: one call
** inside a callback frame, and the answer held to the rule that an amount
** is a finite number.
*/
#ifndef ENGINE_RUNTIME_CMOHOST_AMOUNT_H
#define ENGINE_RUNTIME_CMOHOST_AMOUNT_H

#include "engine/runtime/cmo.h"

/* Asks the deal's amount-override hook, when the host set one, for a
** changed amount (key and item as the caller's hook names them, the amount
** by reference). A changed amount that is not a finite number is refused:
** "<where>: amount is not a finite number (<amount>)", fatal. Does
** nothing when no hook is set. */
void cm_host_amount_override(CMO *cmop, const char *where, const char *key, void *item, double *amount);

#endif
