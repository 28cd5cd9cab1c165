/*
** The bond-value record of a collateral group: one per group and index
** (0 the basic record, n the n-th ADDL_BVINFO name), made zero-filled on
** first use and owned by the group (engine/collatrun/cmocollat_cf.cpp).
** A group of groups without its own record reads its groups' records.
*/
#ifndef CMOBVAL_H
#define CMOBVAL_H

#include <cstdint>

#include "engine/runtime/cmo.h"

typedef struct BVINFO {
    struct BVINFO *bvi_nextp;
    int32_t bvi_index;
    int32_t bvi_line1;         /* TRUE/FALSE of line 1 */
    int32_t bvi_freq;          /* payments per year; DAILY 366 */
    double bvi_rate;
    int32_t bvi_plus_fee;
    int32_t bvi_compare;       /* bool_list code, -1 none */
    double bvi_compare_val;
    double bvi_first_val;      /* -1.0 ASIS */
    double bvi_netrate;        /* -1.0 ASIS or none, -2.0 GROSS */
    double bvi_servfee;        /* -1.0 ASIS */
    int32_t bvi_last_val;      /* -1 ASIS */
    int32_t bvi_line2;
    int32_t bvi_line2_second;
    int32_t bvi_line3;
    double bvi_basis;
    int32_t bvi_line4;
    double bvi_explicit;
    int32_t bvi_line5;
    int32_t bvi_amort_fact;
    int32_t bvi_amort_freq;
    double bvi_amort_val;
} BVINFO;

/* The group's record of the index; made when missing and make is set, else
** NULL when missing (collateral cash-flow drivers). */
BVINFO *cm_get_group_bvip(CMO *cmop, int groupno, int index, int make);
/* Frees the group's bond-value records. */
void cm_free_group_bvinfo(CMO *cmop, struct GROUP *gp);

/* -1.0 when the record text is used up or "ASIS" follows (consumed); else
** the number. */
double pars_asis_dbl(CMO *cmop);

#endif
