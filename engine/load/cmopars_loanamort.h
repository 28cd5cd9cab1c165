/*
** A loan's amortisation read anew from a text of the deal language (the
** AMORT value of a collateral line), and put back to its first
** description, for requests of the host that change a pool's terms.
*/
#ifndef CMOPARS_LOANAMORT_H
#define CMOPARS_LOANAMORT_H

#include "engine/runtime/cmo.h"

struct POOL_INFO;

/* Longest remaining term a loan may have after its amortisation was read
** anew, prefunding months included. */
enum { CMO_LOAN_AMORT_MAX_REMTERM = 1200 };

/* Reads the amortisation of the pool from text (for example "LEVEL_PMT",
** "NONE" or a text that begins with FORMULA): 0 done (also for a NULL
** text, which changes nothing), 1 when the text raised a parse or
** run-time error, the message in the deal's error block and the pool's
** amortisation as it was. Other errors go on to the caller's trap. */
int cm_set_loan_amort(CMO *cmop, struct POOL_INFO *pip, const char *text);
/* Rebuilds the pool's amortisation from its stored description (its
** formula text first, then its AMORT text), or LEVEL_PMT (NONE for pools
** of the types 91 to 93) without one; a prefunded pool, or one whose
** description refers to a SCHEDULE, then takes its amortisation term and
** kind from the description. The result of the last cm_set_loan_amort. */
int cm_reset_loan_amort(CMO *cmop, struct POOL_INFO *pip);

#endif
