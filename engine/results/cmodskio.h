/*
** The tranche result store: one store per scenario of the tranche-period
** records (DSKIOT, 108 doubles) a run writes, addressed by tranche and
** period through a list of storage layouts (DSKIOFMT).
**
** Ownership: the deal owns its scenario vector and each store; a store owns
** its layouts with their memory and its vectors (field 21's vector is the
** shared CMO_ZEROVECT and is never freed). cm_free_v_scen_dskiop releases
** them all with the deal.
*/
#ifndef CMODSKIO_H
#define CMODSKIO_H

#include <cstdint>

#include "engine/runtime/cmo.h"

enum { DSKIOT_NFIELDS = 108 };

/* The tranche-period record. */
typedef struct DSKIOT {
    double dskiot_v[DSKIOT_NFIELDS];
} DSKIOT;

/* Storage modes of the deal (cmo_dskio_mode). */
enum { DSKIO_MEMSTORE = -1, DSKIO_SINGLE_TRANCHE = -2, DSKIO_NO_STATS = -3 };

/* One storage layout. */
typedef struct DSKIOFMT {
    struct DSKIOFMT *dfmt_next;
    int dfmt_nsegs;
    int dfmt_seg_offset[DSKIOT_NFIELDS];   /* bytes: field number * 8 */
    int dfmt_seg_bytes[DSKIOT_NFIELDS];
    int dfmt_seg_ndbls[DSKIOT_NFIELDS];
    int dfmt_reclen;          /* doubles per tranche and period */
    int dfmt_first_tranche;   /* 0: all tranches */
    int dfmt_ntranches;
    int dfmt_last_period;
    int dfmt_period_stride;   /* dfmt_ntranches * dfmt_reclen */
    int dfmt_total;           /* dfmt_period_stride * (dfmt_last_period + 1) */
    double *dfmt_mem;
} DSKIOFMT;

/* The store of one scenario. */
typedef struct SCEN_DSKIO {
    DSKIOFMT *sdsk_fmtp;                      /* the first holds fields 0 to 3 of all tranches */
    double *sdsk_vfields[DSKIOT_NFIELDS];     /* per stored field 4 .. 107 */
    int sdsk_vfield_n;                        /* entries of each field vector */
    unsigned char sdsk_stored[DSKIOT_NFIELDS];
    int sdsk_last_period_to_run;
    int sdsk_last_coup;
    int sdsk_ntranches;
    int sdsk_single_tranche;
    signed char sdsk_mode;
    int sdsk_ntr_entries;                     /* entries of the per-tranche vectors */
    int *sdsk_tr_final_period;                /* the later of the two below */
    int *sdsk_tr_first_period;
    int *sdsk_tr_last_prin_period;            /* each tranche's last principal and interest periods */
    int *sdsk_tr_last_int_period;
    int *sdsk_tr_workv[6];
    int sdsk_ngroup_marks;
    unsigned char *sdsk_group_marks;          /* sdsk_ngroup_marks + 1 bytes */
    int sdsk_force_bday;                      /* forced cash-flow business day: -3 none, -1 not forced */
    int sdsk_force_daycount;                  /* forced cash-flow day count, -1 not forced */
    int sdsk_optredeem_per;                   /* the redemption period and its flags */
    unsigned char sdsk_optredeem_flags;
    int64_t sdsk_terminate_date;
    double *sdsk_surplus;                     /* the deal's surplus per period, or NULL */
    int sdsk_surplus_n;
} SCEN_DSKIO;

/* A layout's record length, period stride and total size. */
void cm_calc_dskiofmt(CMO *cmop, DSKIOFMT *fmtp);
/* The slot of tranche t and period p in the layout, NULL when the layout
** does not cover t; an illegal tranche or period raises. */
double *cm_dskio_tr_coup_memstorep(CMO *cmop, DSKIOFMT *fmtp, int t, int p);
/* The deal's current record into the current scenario's store. */
void cm_write_tranche(CMO *cmop, int t, int p);
/* The current record from the store, scaled by scale (extended: past the
** last stored period, its accumulated balances). */
void cm_read_tranche_extended(CMO *cmop, int t, int p, int extended, double scale);
/* Sets up the current scenario's store before a run. */
void cm_init_cmoio(CMO *cmop, int force, int *stridep);
/* A store's per-tranche and per-group vectors of n entries. */
void cm_alloc_scen_tranche_vects(CMO *cmop, SCEN_DSKIO *sp, int n);
/* The deal's surplus of period p in the current scenario's store: the
** entry, or NULL when the run keeps no surplus vector or p lies outside it. */
double *cm_surplus_entry(CMO *cmop, int p);
/* Grows the scenario vector to n entries. */
void cm_extend_v_scen_dskiop(CMO *cmop, int n);
/* Saves the deal's scenario settings into store i (save set) or restores them. */
void cm_save_restore_cmo_scenario_info(CMO *cmop, int i, int save);
/* Saves the forced cash-flow business-day and day-count methods into the store. */
void cm_save_scenario_force_daycount_businessday(CMO *cmop, SCEN_DSKIO *sp);
/* Whole-memory storage: mode -1, label "MemStore". */
void set_pay_tranches_where_to_diskio(CMO *cmop);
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

/* Result-vector codes of the host (qelmtv_name_list, NULL-terminated), and
** the most periods a run may need. */
enum { QELMTV_NCODES = 148, CMO_DSKIO_MAX_NPER = 1200, QELMTV_SURPLUS = 24, QELMTV_NOTIONAL_BAL = 8,
       QELMTV_PY_BASIS_BAL = 45 };
extern const char *const qelmtv_name_list[QELMTV_NCODES + 1];
/* Code lists, each ended by -1. */
extern const int qelmtv_minimum_list[];
extern const int qelmtv_extended_list[];
extern const int qelm_addlvect_qelmtv_list[];
extern const int qelm_addlvect_dskio_list[];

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
/* The basic highest period, before margins. */
int cm_calc_basic_cmoio_ncoups(CMO *cmop);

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
