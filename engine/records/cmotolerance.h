/*
** Tolerances, collars and PPC prepayment curves: the deal's numeric
** tolerances by key (TOLERANCE records over the loading defaults), the
** tranches' prepayment-speed collars (COLLARS) and the rising prepayment
** curves of DEFINE PREPAY PPC and the loading driver.
**
** The deal owns its tolerance records (cmo_tolerance) and a tranche its
** TRANCHE_WRITEDOWN_0LOSS record; cm_free_tolerances releases the deal's,
** cm_free_toleracep one record with its formula. A PPC record belongs to
** its caller; cm_free_ppc releases what the reader put in it.
*/
#ifndef CMOTOLERANCE_H
#define CMOTOLERANCE_H

#include <cstdint>

#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"

struct TRANCHE;

/* ---- Tolerances ---- */

enum {
    TOL_CLEANUP = 0,
    TOL_WRITEDOWN_0LOSS = 1,
    TOL_XRS_BAL = 2,
    TOL_PREPAY_SPEED = 3,
    TOL_INTEREST = 4,
    TOL_NEGAM = 5,
    TOL_SUB_SHARE = 6,
    TOL_ROOT_WATERFALL_CLEANUP = 7,
    TOL_EXCHANGE = 8,
    TOL_WATERFALL_CASH_ROUNDING = 9,
    TOL_HEDGE_SWAPRATE = 10,
    TOL_COMBINE_CLASS_BALANCE = 11,
    TOL_GROUP_BALANCE_TARGET = 12,
    TOL_TRANCHE_WRITEDOWN_0LOSS = 13,
    TOL_ORIG_COLL_BAL = 14,
    TOL_ORIG_COLL_AUW = 15,
    TOL_ORIG_EXCESS_CAPACITY = 16,
    TOL_COLLAT_WAC = 17,
    TOL_N_KEYS = 18
};

/* The key words by index, then NULL. */
extern const char *const tolerancekey_list[];

/* A tolerance: a constant, or the larger of it and a formula's value. */
typedef struct TOLERANCE {
    double tol_value;      /* the constant (0 when a formula is given) */
    double tol_last_value; /* a value the loader keeps after evaluating */
    EXPR tol_expr;         /* owned, or NULL */
} TOLERANCE;

/* The loading defaults of every key (before the base file is read). */
void cm_set_tolerance_defaults(CMO *cmop);
/* A TOLERANCE record. */
void cm_pars_tolerance(CMO *cmop);
/* The record's value: the constant, or the larger of the constant and the
** formula's value. The record must exist. */
double cm_tolerance_val(CMO *cmop, TOLERANCE *tolp);
/* The deal's tolerance of a key: its record's value, else the default. */
double cm_deal_tolerance_val(CMO *cmop, int key);
/* A tranche's writedown-without-loss tolerance: the larger of its own
** record's value and the deal's WRITEDOWN_0LOSS tolerance. */
double cm_tranche_writedown_0loss_tol(CMO *cmop, const struct TRANCHE *trp);
void cm_free_toleracep(CMO *cmop, TOLERANCE **tolpp);
void cm_free_tolerances(CMO *cmop);

/* ---- Collars ---- */

/* Collar markers: after AS_OF, and after WANTED. */
#define CMO_COLLAR_ASOF_MARK 9999999.0
#define CMO_COLLAR_WANTED_MARK 8888888.0

/* A COLLARS record. */
void cm_pars_collars(CMO *cmop);

/* ---- PPC prepayment curves ---- */

#define PPC_NOT_GIVEN 8888888.0
/* The scratch vector a ramp is read into (kept by the environment). */
enum { PPC_RAMP_SCRATCH = 1237, PPC_RAMP_MAX_PERIODS = 1200 };

typedef struct PPC {
    int64_t ppc_rise_pers;   /* periods of the rise */
    double ppc_start_cpr;    /* PPC_NOT_GIVEN unless given */
    double ppc_end_cpr;
    double ppc_step_cpr;
    double ppc_max_cpr;
    char *ppc_name;          /* owned, or NULL */
    double *ppc_ramp;        /* explicit ramp of ppc_rise_pers + 2 doubles, owned, or NULL */
    int32_t ppc_speed_type;  /* unit code of the rates; CPR unless given */
    unsigned char ppc_ignore_age;
} PPC;

/* The two built-in curves the loading driver makes. */
extern const char *const cm_builtin_ppc_texts[2];

/* Fills a curve from the current record, or with text from that text read
** as a record in memory. */
void cm_pars_prepay_ppcp(CMO *cmop, PPC *ppcp, const char *text);
void cm_free_ppc(CMO *cmop, PPC *ppcp);
/* A deep copy of a curve in the deal's memory: its numbers, speed type and
** IGNORE_AGE flag, a copy of its name, and of its ramp the first
** ppc_rise_pers entries in room for ppc_rise_pers + 2. NULL for NULL. */
PPC *cm_cpymalloc_ppcp(CMO *cmop, const PPC *src);

#endif
