/*
** Cluster accumulation records (engine/clustering/cmoclust_accum.cpp).
**
** A PCL gathers the balance-weighted sums of a set of pools so that one
** pool standing for all of them can be made from it: cm_cluster_accum adds
** one pool, cm_cluster_waccum writes the averages into a pool. The maker of
** a record makes it zero-filled (cm_alloc_cluster), presets its group and
** contribution type, and frees it with cm_free_cluster.
**
** Built this far: the weights with the contribution fractions, the term,
** rate, fee, factor, balloon, interest-only, LTV, XRS and
** prepayment-history sums, prefunding pools, the first pool's identity and
** bond description, the loan-status sums, the loan attributes' draws, pay
** day and coupon kind, the ARM stage sums (cmoclust_arm.cpp), the penalty
** sums (cmoclust_ym.cpp), the servicing-record and student-loan sums
** (cmoclust_serv.cpp) and the conversion back, with the contribution type
** and a credit-default swap's reference. The amounts and terms of
** amortisation information (a record that holds only its texts and a
** schedule reference is taken) raise "...: not yet supported" when a pool
** brings them; loan data, PNOTE lists, subset groups and the host's
** cluster callback are not summed yet.
**
** Ownership: the record owns its ARM stage sum records (pcl_arm.pclarm_next
** on), each with its own rounding list, and its servicing sums
** (pcl__piservp, pcl_arrearage, pcl_rml, pcl_rml_init, pcl_stl) with what
** they hold, its penalty record (pcl_ymp) and its bond description copy
** (pcl_bondp); cm_free_cluster releases them all. The conversion moves the rules it hands over into the pool.
*/
#ifndef CMOCLUST_ACCUM_H
#define CMOCLUST_ACCUM_H

#include <cstdint>

#include "engine/collat/cmocollat_cluster.h"
#include "engine/runtime/cmo.h"
#include "formula/parseval.h"

struct POOL_INFO;
struct DAYCOUNT;
struct BUSINESSDAY;
struct ARM_ROUNDING;
struct PI_ARREARAGE;
struct YM;
struct AMORT_INFO;
struct BOND;
struct PI_STL;

/* ---- ARM stage sums ---- */

/* The balance-weighted sums of the ARM stages in force from one start month
** on; the first is embedded in the cluster record, later ones are chained
** behind it in increasing start month. */
typedef struct PCL_ARM {
    int16_t pclarm_index;
    unsigned char pclarm_nident;
    unsigned char pclarm_roundingmeth;
    struct ARM_ROUNDING *pclarm_rounding; /* owned copies */
    char pclarm_subindex[30];
    unsigned char pclarm_negam_seen;
    unsigned char pclarm_maxnegam_not100;
    unsigned char pclarm_mode;            /* the stage's mode (NEXT_AMORT) of the identity pool */
    char pclarm_negam_limit_action;
    int32_t pclarm_start;
    int32_t pclarm_npools;
    int32_t pclarm_nteaser;
    int32_t pclarm_nlifecap, pclarm_nresetcap;
    int32_t pclarm_nresetflr, pclarm_nmaxnegam, pclarm_npmtcap, pclarm_npmtflr;
    int32_t pclarm_nextra; /* first record only: records chained behind it */
    struct PCL_ARM *pclarm_next; /* owned */
    double pclarm_tot_monthtoreset;
    double pclarm_tot_resetper;
    double pclarm_tot_monthtopmtreset;
    double pclarm_tot_pmtresetper;
    double pclarm_lookback;
    double pclarm_tot_multiplier;
    double pclarm_tot_margin;
    double pclarm_tot_recastper;
    double pclarm_tot_initrecastper;
    double pclarm_tot_resetcap;
    double pclarm_tot_resetflr;
    double pclarm_tot_lifecap;
    double pclarm_tot_lifeflr;
    double pclarm_tot_maxnegam;
    double pclarm_tot_pmtcap;
    double pclarm_tot_pmtflr;
    double pclarm_tot_origrate;
    double pclarm_tot_indexval;
    double pclarm_tot_indexval2;
    double pclarm_tot_initresetcap;
    double pclarm_tot_initresetper;
    double pclarm_tot_minpmt_pct;
    double pclarm_tot_nextrate;
} PCL_ARM;

enum { PCL_ARM_SCHED_SLOTS = 480, PCL_SERV_SCHED_SLOTS = 1237 };

/* ---- Servicing-record sums ---- */

enum { PCL_SERV_NEXPRS = 18 };

typedef struct PCL_PISERV {
    double pclpiserv_tot_fee1, pclpiserv_tot_fee2; /* w x pi_pct_int x master, trustee fee */
    EXPR pclpiserv_exprs[PCL_SERV_NEXPRS];           /* the first servicing pool's formulas, linked */
    float pclpiserv_tot_nextpay;
    int32_t pclpiserv_accrual_lag;
    int32_t pclpiserv_flags_seen;
    unsigned char pclpiserv_nonperforming;
    unsigned char pclpiserv_ref_kind;              /* the first servicing pool's position kind (2 SHORT) */
    int32_t pclpiserv_freq;
    unsigned char pclpiserv_businessday_method;
    struct BUSINESSDAY *pclpiserv_businessday;       /* owned */
    struct DAYCOUNT *pclpiserv_daycounts[3];         /* owned: master fee, pool, servicing */
    double pclpiserv_tot_bal;
    unsigned char pclpiserv_rate_rec_seen;
    double pclpiserv_tot_rate_rec_rate;
    EXPR pclpiserv_rate_rec_expr;                    /* linked */
    struct DAYCOUNT *pclpiserv_rate_rec_daycount;    /* owned */
    struct BUSINESSDAY *pclpiserv_rate_rec_businessday; /* owned */
    int32_t pclpiserv_nsched;
    double *pclpiserv_sched_tot;                     /* owned, PCL_SERV_SCHED_SLOTS */
    unsigned char pclpiserv_has_wb;
    struct AMORT_INFO *pclpiserv_amortinfop;         /* owned: the first servicing pool's texts and schedule reference */
    double pclpiserv_tot_amort_amt1;  /* sum of the IO amounts (IO_AMT, IO_PCT) */
    double pclpiserv_tot_amort_amt2;  /* sum of the constant payments (CONSTANT_PMT) */
    double pclpiserv_tot_amort_mos1;  /* w x CUR_REMTERM, over pools that state one */
    double pclpiserv_tot_amort_mos2;  /* w x the FREQ payment interval */
    int32_t pclpiserv_amort_code;     /* the first servicing pool's NO_NEGAM setting */
} PCL_PISERV;

/* One maximum-claim bucket of reverse mortgages. */
typedef struct PCL_MCA_BUCKET {
    char pclmca_key[24];
    double pclmca_tot_claim;
    double pclmca_tot_wt;
    double pclmca_ratio;
} PCL_MCA_BUCKET;

typedef struct PCL_RML {
    double pclrml_sched_pmt, pclrml_servfee, pclrml_max_claim, pclrml_principal_limit, pclrml_avail_loc;
    double pclrml_tot_mi_rate, pclrml_tot_growth_rate, pclrml_tot_sched_pmt_term, pclrml_tot_init_per_len;
    int32_t pclrml_type;
    int32_t pclrml_nbuckets, pclrml_bucket_cap;
    PCL_MCA_BUCKET *pclrml_buckets; /* owned */
    void *pclrml_bucket_index;      /* owned: key text -> bucket */
} PCL_RML;

typedef struct PCL_RML_INIT {
    double pclrmli_sched_pmt, pclrmli_avail_loc;
} PCL_RML_INIT;

/* ---- Student-loan sums ---- */

enum { PCL_NSTL_STATUS = 7 };

/* The balance-weighted sums of the student-loan records of a cluster, and
** the fields the first servicing pool's record gives (pclstl_first, a
** copy whose texts and formula are not owned: they are copied again when
** the pool is written). */
typedef struct PCL_STL {
    double pclstl_nmon_to_repay, pclstl_repay_term, pclstl_reset_period, pclstl_nmon_to_reset;
    double pclstl_indexval;
    double pclstl_isp_pay_period, pclstl_isp_to_next_pay, pclstl_sap_pay_period, pclstl_sap_to_next_pay;
    double pclstl_intcap_period, pclstl_nmon_to_intcap;
    double pclstl_guar_int_pct, pclstl_guar_prn_pct, pclstl_cons_fee, pclstl_repayment_fee;
    double pclstl_paym_reset_period, pclstl_paym_nmon_to_reset;
    double pclstl_margin[PCL_NSTL_STATUS], pclstl_ratecap[PCL_NSTL_STATUS], pclstl_sap_margin[PCL_NSTL_STATUS];
    double pclstl_nmon_to_status[PCL_NSTL_STATUS], pclstl_per_unit_serv_fee[PCL_NSTL_STATUS];
    double pclstl_accruedint, pclstl_units; /* unweighted */
    unsigned char pclstl_has_first;         /* the first servicing pool had a student-loan record */
    int32_t pclstl_status, pclstl_guar, pclstl_force_reset, pclstl_isp, pclstl_sap, pclstl_paym_reset_when;
    int32_t pclstl_sap_rebate, pclstl_servfee_method, pclstl_ffelp, pclstl_loan_type;
    int64_t pclstl_disbursement;
    int32_t pclstl_indextype[PCL_NSTL_STATUS], pclstl_index_lookback[PCL_NSTL_STATUS];
    int32_t pclstl_sap_indextype[PCL_NSTL_STATUS], pclstl_sap_index_lookback[PCL_NSTL_STATUS];
    int32_t pclstl_int_defer[PCL_NSTL_STATUS], pclstl_prn_defer[PCL_NSTL_STATUS];
    char *pclstl_descr;                     /* owned: the first description met */
    EXPR pclstl_sap_rate_expr;              /* linked: the first special-allowance rate formula met */
} PCL_STL;

/* ---- The record ---- */

enum { PCL_NLSTAT = 14 }; /* the statuses of loanstat_namelist */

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
    unsigned char pcl_mca_buckets; /* 1: build the reverse-mortgage claim buckets */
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
    double pcl_tot_draw_term;      /* w x loanattr_draw_term */
    double pcl_tot_max_draw;       /* loanattr_max_draw, unweighted */
    int32_t pcl_loanattr_kind;     /* the first pool's coupon kind (ADDON, UP_FRONT_FEE) */
    double pcl_tot_loanattr_value; /* w x the value of that kind */
    double pcl_bal_arm, pcl_bal_arm_sched, pcl_bal_arm_noindex;
    PCL_ARM pcl_arm;
    int32_t pcl_arm_nsched;
    double pcl_arm_sched_tot[PCL_ARM_SCHED_SLOTS];
    double pcl_arm_sched2_tot[PCL_ARM_SCHED_SLOTS];
    struct PI_ARREARAGE *pcl_arrearage; /* owned */
    PCL_RML *pcl_rml;                   /* owned */
    PCL_RML_INIT *pcl_rml_init;         /* owned */
    PCL_PISERV *pcl__piservp;           /* owned */
    int32_t pcl_ym_vecttype;            /* kind of the summed penalty points (4, 5 or 8) */
    struct YM *pcl_ymp;                 /* owned */
    int32_t pcl_ym_nargs;               /* amounts summed of the clusterable penalty formula (0 none, else 2) */
    double pcl_ym_args[2];              /* w x months and w x months x rate of LOANYM("MOS_GROSS_INT", months, rate) */
    /* -- XRS fractions, bond descriptions, loan status, student loans -- */
    double pcl_tot_xrs_prin[10];        /* w x principal share x entry i of pi_xrs_frac */
    struct BOND *pcl_bondp;             /* owned: copy of the first bond description met */
    double pcl_has_loanstat;            /* 1.0 once a status entry of 0.0005 or more was met */
    double pcl_lstat_total;             /* the loan-status records' loss amounts, unweighted */
    double pcl_lstat_bal[PCL_NLSTAT];   /* per status: balance x contribution fraction */
    int32_t pcl_lstat_count[PCL_NLSTAT];
    float pcl_lstat_tot_months[PCL_NLSTAT];  /* per status: balance x the entry's value */
    float pcl_lstat_tot_months2[PCL_NLSTAT]; /* per status: balance x the entry's integer */
    float pcl_lstat_tot_ratio[PCL_NLSTAT];   /* per status: balance x the entry's percentage */
    struct PCL_STL *pcl_stl;            /* owned: student-loan sums */
    /* -- Sums of the weighted-average builder (engine/collatrun/cmowavg.cpp) -- */
    double pcl_xrs_bal_tot[11];         /* per band: w x entry i of pi_xrs_frac */
    double pcl_xrs_wac_tot[11];         /* per band: that amount x the pool's gross rate */
    double pcl_wacio_bal_tot;           /* WAC-IO notional: interest share x w x (rate - strip rate) */
    double pcl_wacio_wac_tot;           /* that notional x the pool's gross rate */
    unsigned char pcl_from_groups;      /* the sums were combined from constituent groups' records */
    struct STRV *pcl_pnote_list;        /* borrowed: the group's PNOTE tag list */
    /* The subset groups the cluster's pools lie in: the first pool's list,
    ** then every XRS and XRS-IO pseudo group of a pool of the cluster's
    ** group, each with its flag (owned, pcl_subgroup_cap entries). */
    uint16_t *pcl_subgroups;
    unsigned char *pcl_subgroup_flags;
    int16_t pcl_nsubgroups;
    int32_t pcl_subgroup_cap;
    /* The host's data for the cluster, which its cluster_user_fcn fills
    ** pool by pool (owned: released with the record unless moved to a
    ** pool's cluster link), and its destructor (cluster_user_free_fcn). */
    void *pcl_userp;
    void (*pcl_user_free_fcn)(void *userp);
} PCL;

/* ---- The cluster link record of a pool (engine/collat/cmocollat_cluster.h) ---- */

/* The pool's link record, made zero-filled when missing. */
PI_CLUSTER *cm_pi_own_clusterp(CMO *cmop, struct POOL_INFO *pip);

/* Releases the member pools of the link record (cm_free_pip each) and
** clears its member list. */
void cm_free_picluster_mpip(CMO *cmop, PI_CLUSTER *piclp);

/* Releases the pool's link record: its member pools, its accumulation
** record, its schedule, its host data (the host's destructor is called
** with it, in the host frame; the block itself is then released), the
** record; clears the pool's pointer. */
void cm_free_pi_clusterp(CMO *cmop, struct POOL_INFO *pip);

/* The host's cluster function of the deal's clustering parameters, when
** it names one, told that the pool joins the record with the weight: it
** gets the deal's handle, the pool, 0, the address of the record's host
** data and the weight, in the host frame (an error it raises is raised
** after). The record takes the parameters' destructor for its data. */
void cm_cluster_user_call(CMO *cmop, struct POOL_INFO *pip, PCL *pclp, double weight);

/* Releases host data of a cluster: the host's destructor, when given, is
** called with it in the host frame (an error it asks for is dropped), then
** the block itself is released. */
void cm_cluster_release_userp(CMO *cmop, void *userp, void (*free_fcn)(void *));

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

/* ---- Servicing-record sums ---- */

/* Builds the pool's servicing record (made when missing) from the record's
** servicing sums; nothing when the top deal has no host handle or the
** record has no servicing sums. */
void cm_cluster_waccum_piserv(CMO *cmop, PCL *pclp, POOL_INFO *pip);

/* A copy of a day-count rule without its per-period methods (VECTOR
** becomes 30360); NULL for NULL. */
struct DAYCOUNT *cm_cluster_set_pclp_piserv_daycountp(CMO *cmop, const struct DAYCOUNT *dcp);

/* Orders maximum-claim buckets by their ratio, ascending: -1, 0 or 1. */
int cm_cluster_waccum_MCA_qwiksort_cmpfcn(const PCL_MCA_BUCKET *a, const PCL_MCA_BUCKET *b);

/* ---- Yield maintenance ---- */

/* A copy of a penalty record (NULL for NULL): with points, the kinds and
** numbers are duplicated (the shared zero vector stays shared); without,
** both are NULL and the count 0. The copy holds further links of the
** record's formulas. */
struct YM *cm_cpymalloc_ym(CMO *cmop, const struct YM *ymp, int with_points);

/* ---- Bond descriptions ---- */

/* A copy of a pool's bond description (NULL for NULL), made against the
** deal's memory context. A pool owns the record block only (its vectors
** are not released with it), so the copy refers to the same vectors. */
struct BOND *cm_cpymalloc_pibond(CMO *cmop, const struct BOND *bondp);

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
