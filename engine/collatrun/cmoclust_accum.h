/*
** Cluster accumulation records (engine/collatrun/cmoclust_accum.cpp).
**
** A PCL gathers the balance-weighted sums of a set of pools so that one
** pool standing for all of them can be made from it: cm_cluster_accum adds
** one pool, cm_cluster_waccum writes the averages into a pool. The maker of
** a record makes it zero-filled (cm_alloc_cluster), presets its group and
** contribution type, and frees it with cm_free_cluster.
**
** Built this far: the weights, the term, rate, fee, factor, balloon,
** interest-only, LTV and prepayment-history sums, the first pool's
** identity and the conversion back. The sums of ARM stages, servicing
** records, yield maintenance, loan status, loan data, PNOTE lists, subset
** groups and the host's cluster callback raise "...: not yet supported"
** when a pool brings them.
*/
#ifndef CMOCLUST_ACCUM_H
#define CMOCLUST_ACCUM_H

#include <cstdint>

#include "engine/runtime/cmo.h"

struct POOL_INFO;

/* ---- The record ---- */

typedef struct PCL {
    int32_t pcl_npools;
    int32_t pcl_groupno; /* negative: the first pool's */
    int32_t pcl_cftype;
    unsigned char pcl_gtpm_type;
    unsigned char pcl_category;
    int32_t pcl_agency;
    unsigned char pcl_balloon_sched;
    unsigned char pcl_amort_type;
    char pcl_pooltype[21];
    char pcl_pnum[22];
    unsigned char pcl_has_balloon;
    unsigned char pcl_io_balloon;
    unsigned char pcl_mixed_amort;
    unsigned char pcl_daycount_method;
    unsigned char pcl_serv_daycount_method;
    unsigned char pcl_businessday_method;
    unsigned char pcl_serv_businessday_method;
    signed char pcl_contrib_type; /* -1: the first pool's */
    unsigned char pcl_has_prin;
    unsigned char pcl_curpmt_lost; /* a pool with weight had no payment: the payment sum stays 0 */
    double pcl_tot_payday;
    double pcl_tot_grossrate;
    double pcl_tot_grossrate_pct_int;
    double pcl_tot_bal;
    double pcl_tot_factor1;
    double pcl_tot_factor2;
    double pcl_bal_ltv, pcl_bal_ltv2;
    double pcl_tot_origbal;
    double pcl_tot_curpmt;
    double pcl_tot_servfee_pct_int;
    double pcl_tot_bv_servfee_pct_int;
    double pcl_tot_servfee;
    double pcl_tot_bv_servfee;
    double pcl_tot_origterm;
    double pcl_tot_remterm;
    double pcl_tot_bv_remterm;
    double pcl_tot_pct_prin;
    double pcl_tot_pct_int;
    double pcl_tot_wala;
    double pcl_tot_wala_raw;
    double pcl_tot_age_since_issue;
    double pcl_tot_balloon;
    double pcl_tot_gtpm_init_coup;
    double pcl_tot_reinv_days;
    double pcl_tot_noamort_mos;
    int32_t pcl_noamort_code;
    double pcl_tot_ltv, pcl_tot_ltv2;
    float pcl_psa_hist_tot[6];
    float pcl_cpr_hist_tot[6];
} PCL;

/* A zero-filled record of the deal's memory context (the plain allocator
** for NULL). */
PCL *cm_alloc_cluster(CMO *cmop);

/* Releases the record and everything it owns; clears the pointer. */
void cm_free_cluster(CMO *cmop, PCL **pclpp);

/* ---- Adding and converting ---- */

/* Adds the pool to the record. A NULL deal gets a scratch deal for the
** call; an error then ends as "Error inside CM_CLUSTER_ACCUM". */
void cm_cluster_accum(CMO *cmop, POOL_INFO *pip, PCL *pclp);

/* Writes the record's averages into the pool; returns pcl_npools. A NULL
** deal as above, with "Error inside CM_CLUSTER_WACCUM". */
int32_t cm_cluster_waccum(CMO *cmop, PCL *pclp, POOL_INFO *pip);

/* The share of the pool that counts towards a target of the contribution
** type (-1 counts as 0). */
double cm_calc_contrib_frac(CMO *cmop, const POOL_INFO *pip, int to_type);

/* The pool's balance weight: factor x original balance (the factor alone
** for a non-CASH pool without original balance); below 0.0005 in
** magnitude it is 0. */
double cm_cluster_pool_weight(const POOL_INFO *pip);

/* ---- Helpers ---- */

/* pi_wala capped at the deal's altc_wala_avg_clamp (30 without one). */
int32_t cm_clamp_loan_age(CMO *cmop, const POOL_INFO *pip);

/* a / b + 0.499999 rounded toward zero; 0 for b = 0, NaN or a value
** beyond the 32-bit range. */
int32_t int_dbldiv(double a, double b);

/* Six prepayment-history floats: sums += entry x weight in single
** precision; 99999 (not available) marks the sum -99999 for good. */
void cm_cluster_accum_prephist(const float *hist, float *sums, double weight);

/* The history becomes sums / total (99999 where a sum is -99999) when the
** total is at least 0.01; else it is left as it is. */
void cm_cluster_waccum_prephist(float *hist, const float *sums, double total);

void cm_copy_prephist(const float *from, float *to);

#endif
