/*
** PAC collars: the band of prepayment speeds within which a scheduled
** tranche is still paid to its schedules. A search runs the deal at trial
** speeds (an outward scan for a speed that meets the schedules, then a
** bisection for each collar) and tests the blocks of the deal's collar
** list; the forward prepayment rate of a deal tree serves the trials of a
** deal whose update file lies before its collateral start.
**
** The deal owns the collar list (cmo_collars_blklist), grown as blocks are
** pushed and freed by cmcollars_free_blklist (also when the deal is freed).
*/
#ifndef ENGINE_ACCOUNTING_CMOCOLLARS_H
#define ENGINE_ACCOUNTING_CMOCOLLARS_H

#include "engine/runtime/cmo.h"

/* No collar found (or none exists on that side). */
#define CMCOLLARS_NONE 9999999.0

/* ---- The collar list ---- */

/* Appends the block number to the deal's collar list. */
void cmcollars_push_blklist(CMO *cmop, int blockno);
/* Empties and frees the list; the payment rules stop testing schedules
** and every schedule loses its tested mark. */
void cmcollars_free_blklist(CMO *cmop);
/* The list's memory only, the schedules untouched: for the deal's teardown,
** where the schedules may be gone already. */
void cmcollars_release_blklist(CMO *cmop);

/* Builds the list for number: mode 0 the tranche to test (the old list is
** freed first), 1 a tranche and 2 a block reached through a notional link.
** 1 when there is nothing to test (mode 0: the list is empty; modes 1 and
** 2: nothing was added), else 0. */
int cmcollars_build_blklist(CMO *cmop, int number, int mode);
/* The section test and push behind tranche_in_argsect (cmoacct.h): with
** push the section's member blocks (or blockno, when not 0) join the list
** and the section's schedule is marked tested; without, 1 when the section
** names blockno (or, with blockno 0, one of the tranche's blocks with a
** positive share). *schednop gets the section's schedule. */
int cmcollars_argsect(CMO *cmop, struct TRANCHE *trp, struct PAY_RULE_ARG *argsect, int push, int *schednop,
                      int blockno);

/* ---- The search ---- */

/* The collars of tranche trno at speed type type (1/11 SMM, 2/12 CPR, 3/13
** PSA) into *lowp and *highp (CMCOLLARS_NONE where none); 1 when the list
** is empty (nothing to test), else 0. The list is freed at the end. */
int cmcollars_calc(QELM *qelmp, CMO *cmop, int type, int trno, double *lowp, double *highp);
/* One trial run at the speed: 1 when no schedule of the list was missed. */
int cmo_pac_collars_check(double speed, QELM *qelmp, CMO *cmop);
/* The collar speed between low and high in steps of step; direction 1 the
** lower collar (low fails, high meets), 0 the upper collar. */
double cmo_pac_collars_bsearch(double low, double high, double step, QELM *qelmp, CMO *cmop, int trno, int direction);

/* ---- Forward prepayment rate ---- */

/* Sets the forward prepayment rate on every deal of the tree below the
** deal, each once (CMCOLLARS_NONE clears it). */
void set_forward_preprate(double rate, CMO *cmop);

/* ---- Internal: the search over any trial (the exported calls use
** cmo_pac_collars_check) ---- */

typedef int (*CMCOLLARS_TRIAL)(void *ctxp, double speed);
int cmcollars_search(CMO *cmop, int type, int trno, double *lowp, double *highp, CMCOLLARS_TRIAL trial, void *ctxp);
double cmcollars_bsearch(double low, double high, double step, int direction, CMCOLLARS_TRIAL trial, void *ctxp);

#endif
