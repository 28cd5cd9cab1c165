/*
** Portfolios: the internal entries of the portfolio module
** (engine/api/qelm_portf.cpp) beside its public calls in qelm.h.
**
** The portfolio owns its internal deal's handle: qelm_portf_free releases
** it with qelm_free.
*/
#ifndef ENGINE_API_QELM_PORTF_H
#define ENGINE_API_QELM_PORTF_H

#include <cstddef>

#include "engine/api/qelm.h"

/* The internal one-tranche deal whose calendar and statistics a portfolio
** uses, opened from host memory; NULL with the message in portfmisc_errmsg
** (unless one is there already). */
QELM *portf_build_internal_deal(PORTFMISC *miscp, const char *dirs);

/* qelm_portf_init on an internal deal already opened and run (the portfolio
** takes it over, also on failure). */
PORTF *portf_init_with_internal(PORTFMISC *miscp, const char *dirs, QELM *internalp);

/* The source's payment date of period i: mode 0 a handle or carrier, mode 1
** a saved PORTF_CF; 99999999 after its last period, 0 before period 0. */
int64_t portf_cf_payment_date(int mode, const void *srcp, int i);

/* 1 with portfmisc_errmsg set when the set-up record is not valid. */
int portf_validate_portfmisc(PORTFMISC *miscp);

/* Zeroed memory and string copies of the portfolio's records; running out
** of memory is fatal, the message naming the caller's entry point. A null
** string copies to null. */
void *portf_must_calloc(size_t n, size_t size, const char *caller);
char *portf_must_strdup(const char *s, const char *caller);

#endif
