/*
** The records of the tranche result store and the calls every stage of a
** run makes on it: the tranche-period record (DSKIOT, 108 doubles), the
** storage layouts (DSKIOFMT), the store of one scenario (SCEN_DSKIO), the
** storage modes, the host's result-vector codes and their lists, the slot
** of a tranche and period, the write of the deal's current record and the
** deal's surplus entry. The store is set up, read back and released by
** engine/results/cmodskio.h (which includes this header).
**
** Ownership: the records are the deal's (cmo_v_scen_dskiop); nothing here
** allocates or frees. The code lists are static tables.
*/
#ifndef CMODSKIO_REC_H
#define CMODSKIO_REC_H

#include <cstdint>

#include "engine/runtime/cmo.h"

/* ---- The records ---- */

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

/* ---- The result-vector codes ---- */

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

/* ---- Slots, the write and the surplus ---- */

/* The slot of tranche t and period p in the layout, NULL when the layout
** does not cover t; an illegal tranche or period raises. */
double *cm_dskio_tr_coup_memstorep(CMO *cmop, DSKIOFMT *fmtp, int t, int p);
/* The deal's current record into the current scenario's store. */
void cm_write_tranche(CMO *cmop, int t, int p);
/* The deal's surplus of period p in the current scenario's store: the
** entry, or NULL when the run keeps no surplus vector or p lies outside it. */
double *cm_surplus_entry(CMO *cmop, int p);
/* Whole-memory storage: mode -1, label "MemStore". */
void set_pay_tranches_where_to_diskio(CMO *cmop);
/* The basic highest period the store must hold, before margins. */
int cm_calc_basic_cmoio_ncoups(CMO *cmop);

/* ---- Registration ---- */

/* Set by the statistics' cache: a write into the store marks the kept
** statistics of the results before stale. While no hook is set no cache
** can exist (cmo_stats_cachep stays NULL). */
typedef void (*CM_DSKIO_RESULTS_CHANGED_FCN)(CMO *cmop);
void cm_dskio_set_results_changed_hook(CM_DSKIO_RESULTS_CHANGED_FCN fcn);

#endif
