/*
** Scenario vectors: the deal language's notation for values by period (a
** value held FOR or "*" some periods, ramped (RAMP) to the next value, or
** switched one period early (BEFORE), the last value holding for ever; "@"
** carries a vector on into the next record).
**
** The readers write into a vector the caller owns: elements 1 to n hold
** periods 1 to n, element 0 a copy of element 1; the caller's vector has
** room for maximum + 1 elements (1,201 when no-limit is not set and the
** maximum is larger).
*/
#ifndef CMOSCENVECT_H
#define CMOSCENVECT_H

#include "engine/collat/cmocollat.h"
#include "engine/runtime/cmo.h"

/* Periods a vector may have unless the caller lifts the limit. */
enum { CMO_SCEN_MAX_PERIODS = 1200 };
/* Room of the scratch vectors that speed and method vectors are read into. */
enum { CMO_SCEN_SCRATCH_SIZE = 1237 };

/* Step kinds. */
enum { SCEN_STEP_HOLD = 0, SCEN_STEP_RAMP = 2, SCEN_STEP_BEFORE = 3 };

/* Keyword values at or below this take a number after the word: the
** step's value is then the keyword's value minus that number. */
#define SCEN_KEYWORD_TAKES_NUMBER (-1000.0)

/* One step at the cursor. kwwords (NULL-terminated) and kwvals name words
** that stand for values, or are NULL. With a pool, counts may be written
** as loan dates (mode datekind); offset is the number of periods before
** the step. */
void cm_pars_scen_quanta(CMO *cmop, int offset, double *valuep, int *countp, int *kindp, const char *const *kwwords,
                         const double *kwvals, POOL_INFO *pip, int datekind);
/* The vector at the cursor; returns n, 0 when the record holds none (a
** negative maximum is then returned instead). */
int cm_pars_scen_vect_full(CMO *cmop, int maximum, double *vect, int nolimit, const char *const *kwwords,
                           const double *kwvals, POOL_INFO *pip, int datekind);
/* The same without keywords, pool or dates. */
int cm_pars_scenario_vect(CMO *cmop, int maximum, double *vect, int nolimit);

#endif
