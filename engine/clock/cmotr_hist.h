/*
** A tranche's history records: one tranche-period record (DSKIOT_NFIELDS
** doubles) per kept history period, with the per-period side vectors. With
** H the deal's kept history periods (cmo_n_hist_pers) and L the lead-in
** periods between settlement and the first forecast period (at least 0),
** a tranche keeps N + 1 records, N = L + H.
*/
#ifndef ENGINE_MODEL_CMOTR_HIST_H
#define ENGINE_MODEL_CMOTR_HIST_H

#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"

/* The reported values of one history period; a further record of the same
** period, with an earlier payment date, hangs behind it. */
typedef struct HIST_VREPORTED {
    struct HIST_VREPORTED *hvr_next;
    double hvr_vals[6];
} HIST_VREPORTED;

/* The number of history records a tranche of the deal keeps (N + 1). */
int cm_n_hist_records(const CMO *cmop);
/* cm_alloc_hist_pmts (engine/records/tranches/cmotranche.h) frees the tranche's history
** and allocates it anew, zero-filled, for the deal's current geometry. */
/* Frees the tranche's history (all five vectors and the reported chains). */
void cm_free_hist_pmts(CMO *cmop, struct TRANCHE *trp);
/* Frees the chained reported records and the tranche's reported vector. */
void cm_free_t_hist_vreported(CMO *cmop, struct TRANCHE *trp);
/* The history index of deal period `period` (H - c + p, c the history base
** period cmo_hist_base_curper), clamped to the kept records; *before (when given) tells
** that the period lies before the kept history. */
int cm_hist_index(const CMO *cmop, int period, bool *before);
/* The history record of the update month being read is saved by the
** tranche accounting (cm_save_hist_tr_info, engine/accounting/cmoacct_settle.h). */

#endif
