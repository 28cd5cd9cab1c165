/*
** The tranche result store: one store per scenario of the tranche-period
** records (DSKIOT, 108 doubles) a run writes, addressed by tranche and
** period through a list of storage layouts (DSKIOFMT). The records, the
** result-vector codes, the slots and the write are declared in
** engine/runtime/cmodskio_rec.h, the read in
** engine/records/tranches/cmotranche_store.h: the stages below read and
** write the store through those.
**
** Ownership: the deal owns its scenario vector and each store; a store owns
** its layouts with their memory and its vectors (field 21's vector is the
** shared CMO_ZEROVECT and is never freed). cm_free_v_scen_dskiop releases
** them all with the deal.
*/
#ifndef CMODSKIO_H
#define CMODSKIO_H

#include "engine/records/tranches/cmotranche_store.h"
#include "engine/runtime/cmodskio_rec.h"

/* A layout's record length, period stride and total size. */
void cm_calc_dskiofmt(CMO *cmop, DSKIOFMT *fmtp);
/* Sets up the current scenario's store before a run. */
void cm_init_cmoio(CMO *cmop, int force, int *stridep);
/* A store's per-tranche and per-group vectors of n entries. */
void cm_alloc_scen_tranche_vects(CMO *cmop, SCEN_DSKIO *sp, int n);
/* Grows the scenario vector to n entries. */
void cm_extend_v_scen_dskiop(CMO *cmop, int n);
/* Saves the deal's scenario settings into store i (save set) or restores them. */
void cm_save_restore_cmo_scenario_info(CMO *cmop, int i, int save);
/* Saves the forced cash-flow business-day and day-count methods into the store. */
void cm_save_scenario_force_daycount_businessday(CMO *cmop, SCEN_DSKIO *sp);
/* What one store holds: its layouts with their memory, its segment
** vectors (never the shared CMO_ZEROVECT) and its further vectors; the
** record itself stays. */
void cm_free_only_scen_dskiop(CMO *cmop, SCEN_DSKIO *sp);
/* Scenario scen's store with what it holds; clears the slot. Nothing for
** a deal without a scenario vector, a number outside it or an empty slot.
** stages: the scenario's block stages go with their blocks, not here. */
void cm_free_scen_dskio(CMO *cmop, int scen, int stages);
/* Every store and the scenario vector. */
void cm_free_v_scen_dskiop(CMO *cmop);

/* ---- The format list (cmodskio_fmt.cpp) ---- */

/* The record field that stores result code `code` for tranches of a
** column of the field table (DSKIO_COLUMN_*), -1 when that column does not
** carry the code. */
enum { DSKIO_COLUMN_ORDINARY = 0, DSKIO_COLUMN_COLLAT = 1, DSKIO_COLUMN_CREDIT = 2, DSKIO_COLUMN_EXPENSE = 3,
       DSKIO_COLUMN_PY_BASIS = 4 };
int cm_dskio_code_field(int code, int column);
/* Completes the selection, sizes the store and builds its layout list. */
void cm_setup_dskiofmt(CMO *cmop, SCEN_DSKIO *sp, int force);
/* The layout list for ntr tranches and periods 0 .. nper, with memory. */
void cm_setup_dskiofmt_list(CMO *cmop, SCEN_DSKIO *sp, int ntr, int nper);
/* The highest period the store must hold; the vector length through veclenp. */
int cm_calc_cmoio_ncoups(CMO *cmop, int *veclenp);

/* ---- The run's storage and scenario (cmoi_scenario.cpp) ---- */

/* The storage argument of a run: -1 mode -3, -2 mode -1, -4 as -2 with the
** only-collateral mark, -5 the only-tranches mark, else a single tranche. */
void cm_setup_pay_tranches_where(CMO *cmop, int a);
/* Raises on a scenario number a run may not use. */
void cmoi_check_ith_scenario(CMO *cmop, int i);
/* Makes scenario i current (swapping the saved settings); the first
** layout's data at the output offset period, or NULL. */
double *cmoi_ith_scenario(CMO *cmop, int i, double **surplusp);
/* Copies the host's result selection into the deal, chooses the storage and
** switches to the run's scenario; what cmoi_ith_scenario returns. */
double *cm_qelmio_set(struct QELM *qelmp, int a);
/* Hands the host's five per-tranche period vectors into the tranches' marks. */
void cmo_set_icf_tranches(CMO *cmop, const int *v1, const int *v2, const int *v3, const int *v4, const int *v5);

#endif
