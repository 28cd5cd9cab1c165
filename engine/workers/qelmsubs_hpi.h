/*
** INTERNAL: the HPI appraisal and loan-to-value set-up of a deal that asks
** for HPI loan-to-value values (engine/workers/qelmsubs_hpi.cpp).
*/
#ifndef QELMSUBS_HPI_H
#define QELMSUBS_HPI_H

#include "engine/runtime/cmo.h"

/* One series' answer for a pool: the series name (the caller's text, not
** copied), index now over index at the appraisal, and the current LTV in
** percent. */
typedef struct HPI_RESULT {
    const char *hpi_series;
    double hpi_ratio;
    double hpi_ltv;
} HPI_RESULT;

/* One pool of the set-up; the result is NULL until a series serves it,
** then allocated with the deal's memory (the caller frees it). */
typedef struct HPI_POOL_ENTRY {
    struct POOL_INFO *hpe_pip;
    HPI_RESULT *hpe_resultp;
} HPI_POOL_ENTRY;

/* Gives each entry (a NULL-terminated list) the result of the first series
** of the NULL-terminated list that can serve it. Raises nothing of its
** own: a missing series, region, appraisal or index value leaves the entry
** as it is. */
void cm_setup_hpi_appraisal_ltv(CMO *cmop, const char *const *series, HPI_POOL_ENTRY *const *entries);

/* The open of a top deal that asked for "#_CALC_HPI_LTV": when the deal has
** the SETTINGS flag "USE_OPTIMIZED_PARSING_RULES_THIS_DEAL" and pools of its
** own, stores each pool's "_HPI_LTV" and "_ZHPI_LTV" loan-data values. */
void cm_hpi_ltv_at_open(CMO *cmop);

/* The additional-information request the set-up asks (the handle's block);
** tests put their own in place. Returns the previous one; NULL restores
** the engine's own. */
typedef int (*CM_HPI_ADDL_INFO_FCN)(QELM *qelmp, int code, int addl_info_no);
CM_HPI_ADDL_INFO_FCN cm_hpi_set_addl_info_fcn(CM_HPI_ADDL_INFO_FCN fcn);

#endif
