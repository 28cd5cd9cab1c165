/*
** Interface workers: the services of the call interface's workers that the
** deal readers use. This far: the currency lookup; the deal's payment day
** of a period and the registration of Treasury references are placeholders
** that raise "<function>: not yet supported".
**
** Ownership: currency records belong to the environment's currency list
** and live as long as it.
*/
#ifndef CMOISUBS_H
#define CMOISUBS_H

#include <cstdint>

typedef struct CMO CMO;

/* A currency of the currency file(s). */
typedef struct CURRENCY {
    int32_t currency_no;    /* its number in the environment's list, from 1 */
    char currency_code[4];  /* the three-letter code */
} CURRENCY;

/* The currency with that code, loading the currency file(s) on first use;
** NULL for an unknown code. */
CURRENCY *cmo_get_currency(CMO *cmop, const char *code);

/* The deal's payment day of month for a period. */
int cm_get_deal_paydd(CMO *cmop, int period);
/* The DEAL_CLOCK_INFO record in force at a period; 1 when the period is a
** payment-rule period (the clock in force stored when given, NULL when the
** explicit dates answered). Built in engine/model/cmoclock.cpp. */
struct DEALCLOCK *cm_get_deal_clock_info(CMO *cmop, int period);
int cm_is_payrule_per(CMO *cmop, int period, struct DEALCLOCK **clockpp);

/* Registers that the deal uses Treasury rates. */
void cmo_set_treas_refs(CMO *cmop);

#endif
