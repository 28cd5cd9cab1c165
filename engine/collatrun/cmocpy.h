/*
** Deep copies of calculator records and the work-record modes
** (engine/collatrun/cmocpy.cpp).
**
** A copy of a calculator block or work record owns everything the block's
** destructor (cmo_mb_free) releases: its per-period vectors, its own
** assumption vectors, optional vectors, loan cash-flow vectors, work
** record, prepayment curve and, in the work record, the per-loan record
** with its rate modifications, the lag and delinquency vectors, the saved
** mode and the assumptions copy. Everything else (vectors the block
** borrows from its pool or the deal, host callbacks) is shared with the
** source. A destination given to a copy is reused: a vector that is too
** short for what the copy writes is grown first, never written past.
**
** The mode switch of a work record puts it into no-activity mode (no
** prepayment, no default, optionally no amortisation) around trial runs
** and brings it back; the save area hangs off the record (w_savemp) and is
** freed with it.
*/
#ifndef CMOCPY_H
#define CMOCPY_H

#include <stdint.h>

#include "engine/calc/cmbs.h"
#include "engine/runtime/cmo.h"

/* ---- Deep copies ---- */

/* Copies the source work record into the destination (a new zeroed one
** when null) and returns it. copy_cfassum nonzero also copies the
** record's assumptions (w_cfassump); otherwise the destination keeps
** its own. Raises "CM_CPYMALLOC_MBWORKP:  old_mbworkp is NULL " without
** a source. */
MB_WORK *cmo_cpymalloc_mbworkp(CMO *cmop, MB_WORK *dstp, const MB_WORK *srcp, int copy_cfassum);

/* Copies the source block into the destination (a new zeroed one when
** null) with its work record, and returns it. Every per-period vector of
** the copy is its own, the extra vectors (cm_mb_extra_vects) included,
** marked in mb_owns_extra_vects and released with the copy. Raises
** "CM_CPYMALLOC_MBP:  old_mbp is NULL " without a source. */
MB *cm_cpymalloc_mbp(CMO *cmop, MB *dstp, const MB *srcp);

/* A new group array for one scenario: one slot per slot of the deal's
** group table, each present group copied with its own calculator block,
** per-period vectors, loan-status records and strip records (the strips'
** per-period sums); everything else is shared with the deal's group.
** Raises "CMOGROUP_SCEN_CPYALLOC:  old_cmo_vgroupp is NULL " for a deal
** without groups. The caller frees the groups (cmogroup_scen_free) and
** then the array (norvasys_free). */
struct GROUP **cmogroup_scen_cpyalloc(CMO *cmop);
/* Frees the groups of such an array, not what they share, nor the array. */
void cmogroup_scen_free(CMO *cmop, struct GROUP **vgroupp);

/* ---- Work-record modes ---- */

/* The saved mode of a work record (w_savemp). */
typedef struct CM_MBWORK_SAVE {
    int32_t mbws_amort_start_age;
    int32_t mbws_n_partliq;
    int32_t mbws_n_delayrec;
    unsigned char mbws_def_type;
    unsigned char mbws_prep_type;
    unsigned char mbws_sched_kind;
    double mbws_smm;
    double mbws_mdr;
} CM_MBWORK_SAVE;

/* Puts the record into no-activity mode: no prepayment, no default and no
** delayed or partial recoveries; unless keep_amortisation, amortisation
** never starts either. */
void cmo_set_mbworkp_noactivity_mode(CMO *cmop, MB_WORK *wp, int keep_amortisation);
/* Saves the mode of the block's work record (a save taken in no-activity
** mode keeps the amortisation start of the earlier save). */
void cm_save_mbworkp_mode(CMO *cmop, MB *mbp);
/* Restores the saved mode and the period's prepayment and default inputs
** from the block's vectors, and ends no-activity mode. Raises
** "CM_RESTORE_MBWORKP_MODE: internal error: w_savemp is NULL(trying to
** restore without set) " without an earlier save. */
void cm_restore_mbworkp_mode(CMO *cmop, MB *mbp);
/* The period's prepayment input, and the default and severity inputs,
** taken again from the block's vectors for the current collateral period. */
void cm_restore_mbwork_prep(CMO *cmop, MB *mbp, MB_WORK *wp);
void cm_restore_mbwork_loss(CMO *cmop, MB *mbp, MB_WORK *wp);

/* The assumption switch (cmo_reset_assum_no_activity, declared in
** engine/calcbridge/cmopi_to_mbs.h): the save area of the counts it sets to
** zero, owned by the caller, and the optional area of a block's values. */
typedef struct CMO_NOACT_SAVE {
    int32_t noact_held; /* 1 while a save is held, 0 after a restore */
    int32_t noact_ratemod_nrate;
    int32_t noact_int_reduce_nrate;
    int32_t noact_cash_reduce_nfrac;
    int32_t noact_n_delinq_rates;
    int32_t noact_cmo_n_delinq_rates; /* the deal's copy of the count */
    int32_t noact_n_delinq_recov_frac;
    int32_t noact_draw_n_rates;
    int32_t noact_non_performing_n_flags;
    int32_t noact_forb_recov_nfrac;
    int32_t noact_spserv_collect_nfrac;
    int32_t noact_cfadj_nfrac[QELM_N_CFADJ]; /* the counts of the cash-flow adjustments, by kind */
    unsigned char noact_speed_type; /* the deal's prepayment speed type */
} CMO_NOACT_SAVE;
typedef struct CMO_NOACT_MBSAVE {
    int32_t noactmb_n_partliq_frac;
    int32_t noactmb_n_delayrec_frac;
    int32_t noactmb_speed_type;
} CMO_NOACT_MBSAVE;

/* Releases the saved mode of a work record. */
void cm_free_mbwork_savemp(CMO *cmop, MB_WORK *wp);

#endif
