/*
** INTERNAL: the deal handle (QELM) that qelm_deal makes and qelm_free
** releases, its inner blocks, and the workers that fill and empty it.
**
** Ownership: the handle owns its names, its per-tranche vectors, its
** additional-information, index-forecast and run work blocks, the
** rate-modification block of qelm_cfassum, its outsourcing-table copy and
** its three trailing buffers; it holds the deal record and releases it in
** qelm_free. The options block stays the host's. Two per-tranche vectors
** (qelm_vtr_deal_*) belong to the deal record and go with it.
*/
#ifndef QELM_HANDLE_H
#define QELM_HANDLE_H

#include <cstddef>
#include <cstdint>

#include "engine/api/qelm.h"
#include "engine/parse/cmoloanterm.h"

enum { QELM_MAGIC = 13579, QELM_MAGIC_FREED = -13579, QELM_MAGIC_PORTFOLIO = 65125 };

/* Indexes of qelm_do_optredeems. */
enum { QELM_OPTRTYPE_OPTIONAL = 0, QELM_OPTRTYPE_MANDATORY = 1, QELM_N_OPTRTYPES = 2 };

/* The number of period-result vectors of the handle. */
enum { QELM_N_PERIOD_RESULTS = 26 };

/* Result codes of the handle's vectors, and the statistics' internal set:
** 0 .. 3 the utility record's principal, interest, cash flow and balance,
** 4 the surplus, 5 .. 24 codes 4 .. 23, 25 .. 27 codes 26, 27 and 127. */
enum { QELM_N_RESULT_CODES = 148, QELM_N_INTERNAL_VECTS = 28, QELM_IV_SURPLUS = 4, QELM_IV_CODE4 = 5,
       QELM_IV_CODE26 = 25, QELM_IV_CODE27 = 26, QELM_IV_CODE127 = 27 };

/* The handle's balloon-extension records (cfa_vballoon_extensions). */
enum { CFA_N_BALLOON_EXTENSIONS = 10 };

struct QELM;

/* The index callback of payment-to-payment mode: the value of the index
** for a cell of its forecast. */
typedef double (*QELM_INDEX_FCN)(struct QELM *qelmp, int indexno, int cellno);

/* The handle's index-forecast block. */
typedef struct QELM_INDEX_FCAST {
    int inf_index_fcast_method;
    double *inf_vindex_rates;
    int64_t *inf_vindex_dates;
    int inf_nindex_rates;
    int inf_index_determ_date_method;
    unsigned char qifc_placeholder; /* the values set are placeholders */
} QELM_INDEX_FCAST;

enum { QELM_INDEX_SUBNAME_SIZE = 64 };


/* The rate-modification block of the cash-flow assumptions
** (cm_init_cfassum_ratemodp): plain paths, no modification. */
typedef struct CFA_RATEMOD {
    int cfrm_n_paths; /* 0: the plain path */
    double cfrm_rate_shift;
    int cfaratemod_applyto; /* 255: the default, no modification applies */
} CFA_RATEMOD;

/* The cash-flow assumptions of the handle (as much as opening uses). */
typedef struct CFASSUM {
    CFA_RATEMOD *cfa_ratemodp; /* owned by the handle */
    int cfa_include_prepaypenalty;
    double cfa_loss_servicer_advance_p_frac;
    double cfa_loss_servicer_advance_i_frac;
    int cfa_n_balloon_extensions;
    BALLOONEXT cfa_vballoon_extensions[CFA_N_BALLOON_EXTENSIONS];
    /* -- written by qelm_cashflows -- */
    int cfa_speed_type;
    int cfa_n_speeds;
    double *cfa_vspeeds;  /* 1-based, the host's */
    void *cfa_prepay_fcn; /* QELM_PREPAY_FCN */
    void *cfa_index_fcn;  /* QELM_INDEX_SET_FCN */
    /* -- run options (engine/api/cmoi_runopts.cpp) -- */
    int cfa_prepay_method;
    int cfa_use_hist_delinq;
    int cfa_n_delinq_rates;
    double *cfa_vdelinq_rates;        /* the host's */
    double *cfa_vdelinqmon_rates[3];  /* by QELMDELINQ_1MON .. QELMDELINQ_3MON, the host's */
    int cfa_loss_unsched_pay_dd;
} CFASSUM;

/* The additional-information block of the handle is QELM_ADDL_INFO of
** engine/api/qelm.h. */

/* The host's outsourcing table. */
enum { OUTSRC_N_FCNS = 24 };
typedef struct OUTSRC_FCNS {
    QELM_HOOK_FCN outsrc_fcns[OUTSRC_N_FCNS];
} OUTSRC_FCNS;

/* The handle's run work block (as much as opening uses). */
typedef struct QELM_RUN_WORK {
    int qrw_nper;     /* periods of the last run */
    int qrw_scenario; /* scenario of the last run */
} QELM_RUN_WORK;

/* The yield-curve nodes a handle can carry. */
enum { QELM_MAX_YLDCRV_NODES = 32 };

struct QELM {
    int qelm_magic;       /* QELM_MAGIC for a live handle */
    struct CMO *qelm_cmop; /* the deal record the handle names */
    char *qelm_dealname;   /* the deal name (a copy) */
    char *qelm_dealfname;  /* the deal's base-file name (a copy) */
    int qelm_settle_mode;  /* given to qelm_deal */
    /* -- payment-to-payment index forecasts -- */
    QELM_INDEX_FCN qelm_index_fcn;       /* NULL: no callback */
    char qelm_index_current_subname[QELM_INDEX_SUBNAME_SIZE]; /* forecast name the callback is asked for */
    QELM_INDEX_FCAST *qelm_index_fcastp; /* made at open */
    /* -- deal facts, filled at open -- */
    long qelm_deal_settle_date; /* the deal's run settlement date */
    long qelm_latest_cdu_date;  /* the deal's latest update month */
    long qelm_date;             /* the deal's date, YYYYMMDD */
    int qelm_month;             /* MM of qelm_date */
    int qelm_pmts_per_year;     /* 12 / the deal clock's month step; 0 unknown */
    int qelm_ngroups;           /* the deal's highest group number */
    int qelm_ncredits;          /* the deal's credit enhancements */
    int qelm_nexpenses;         /* the deal's expenses */
    /* -- tranches 0 .. qelm_ntranches -- */
    int qelm_ntranches;
    int qelm_vtr_n;             /* entries of each per-tranche vector */
    char **qelm_vtr_name;       /* names (copies); tranche 0 without one "R" */
    double *qelm_vtr_origbal;   /* original balance, 0 below 0.01 */
    int *qelm_vtr_kind;         /* 1 pseudo, else the tranche's kind */
    int *qelm_vtr_notional;     /* 1 notional */
    int *qelm_vtr_notional_type;
    int *qelm_vtr_delay;        /* delay days of the first block */
    int *qelm_vtr_payfreq;      /* payments a year of the first block, 0 unknown */
    long *qelm_vtr_firstpay_date;
    long *qelm_vtr_release_date; /* 0 for release mark 2 */
    int *qelm_vtr_is_io;        /* 1 interest only (no principal) */
    int *qelm_vtr_not_io;       /* 1 - qelm_vtr_is_io */
    int *qelm_vtr_py_basis;     /* price/yield basis */
    double *qelm_vtr_coupon;    /* the fixed coupon of the first block */
    double *qelm_vtr_deal_factor;  /* deal-owned */
    double *qelm_vtr_deal_balance; /* deal-owned */
    double *qelm_vtr_deal_scale;   /* deal-owned; 1.0 everywhere at open */
    double *qelm_vperiod_results[QELM_N_PERIOD_RESULTS];
    /* -- optional redemption -- */
    int qelm_optredeem_n;       /* the deal's optional redemptions */
    /* -- the deal tree -- */
    struct QELM *qelm_topmost_qelmp; /* set in child handles */
    struct QELM *qelm_parent_qelmp;  /* non-NULL: a child ("rump") handle */
    struct QELM *qelm_next_qelmp;    /* next handle of the deal tree's chain */
    int qelm_tree_index;             /* position in the chain, 0 the topmost */
    int qelm_tree_depth;             /* the parent's plus 1 in a child handle */
    void **qelm_rating_agencies;     /* the environment's agency entries; set at open when absent */
    int *qelm_rating_agency_nos;     /* their numbers */
    int qelm_n_rating_agencies;
    CLUSTER *qelm_clusterp;
    int qelm_cluster_toplevel_only;
    int qelm_return_if_error;
    int qelm_do_optredeems[QELM_N_OPTRTYPES];
    int qelm_cashflows_force_daycount_method;
    int qelm_cashflows_force_businessday_method;
    int qelm_prefund_loan_payint;
    int qelm_force_use_duebill;
    CFASSUM qelm_cfassum;
    double qelm_stats_pct_princ;
    double qelm_stats_pct_int;
    int qelm_stats_force_daycount_method;
    int qelm_stats_force_businessday_method;
    double qelm_calc_disc_margin_value; /* 8888888.0: not given */
    int qelm_yldcrv_n_nodes;
    double qelm_yldcrv_nodes[QELM_MAX_YLDCRV_NODES];
    QELM_RUN_WORK *qelm_run_workp;
    QELM_ADDL_INFO *qelm_addl_infop;
    int qelm_use_outsrc;
    OUTSRC_FCNS *qelm_outsrcp; /* the handle's copy; freed with the handle */
    QELMMISC *qelm_qelmmiscp;  /* the options block given at open */
    int qelm_run_state;        /* 1 after open */
    int qelm_n_scenarios;
    int qelm_ith_scenario;     /* the current scenario */
    int qelm_retain_scenarios; /* keep the stores of earlier scenarios */
    void *qelm_trailing_buffs[3]; /* freed by qelm_free */
    /* -- Tranche statistics: settings (engine/api/qelm_stats.cpp) -- */
    int qelm_stats_yld_freq;            /* yields compounded so often a year; 0 or less: 2 */
    double qelm_stats_cf_cutoff;        /* flows not above it are left out; 0 none */
    int qelm_stats_unit_face;
    int qelm_stats_ignore_abpd_cfs;
    int qelm_calc_disc_margin;          /* 0: no discount margin */
    int qelm_stats_aux_vect_wanted[4];
    double *qelm_stats_aux_vect[4];     /* the deal's; valid until the next statistics call */
    double qelm_yldcrv_vals[QELM_MAX_YLDCRV_NODES];
    int qelm_yldcrv_spread_method;
    double qelm_yldcrv_explicit;
    /* -- Tranche statistics: results of the last qelm_stats -- */
    int qelm_stats_trancheno;
    double qelmt_face, qelmt_face_curbal;
    int qelmt_days_accrued, qelmt_days_till_nxtpay;
    double qelmt_actual_factor, qelmt_netmoney_factor;
    double qelmt_accrued, qelmt_accrued_surplus, qelmt_accrued100;
    int qelmt_lockout, qelmt_princ_matures, qelmt_matures, qelmt_forecast_nper;
    double qelmt_wal, qelmt_wal_int, qelmt_wal_princ, qelmt_wal_implied_balance;
    double qelmt_price, qelmt_fullprice, qelmt_price100, qelmt_fullprice100;
    double qelmt_yield, qelmt_yldcrv_spread, qelmt_yldcrv_maturity;
    double qelmt_moddur, qelmt_convexity;
    double qelmt_netmoney_principal, qelmt_netmoney_accrued, qelmt_netmoney;
    double qelmt_disc_margin, qelmt_disc_margin_semi;
    int qelmt_disc_margin_index;
    double *qelmt_vprincipal, *qelmt_vinterest, *qelmt_vbalance, *qelmt_vcashflow; /* the utility MB's */
    struct STATSPARAM *qelmt_statsparam;
    struct ABS_SUMMARY_INFO *qelm_abs_summary_info; /* the deal's flat ABS summary list when it starts with a later addition */
    /* -- The cash-flow run (engine/api/qelm_cashflows.cpp) -- */
    int qelm_cashflow_storagetype;      /* the storage code of the last run */
    int qelm_run_nmonths;               /* months of the last run */
    void *qelm_loan_progress_fcn;       /* the host's loan-progress callback, NULL none */
    void *qelm_info_1period_fcn;        /* the host's one-period callback, NULL none */
    int qelm_info_1period_flag;
    int qelm_cashflows_force_conv2pmt;
    int qelm_pmt_to_pmt_mode;
    /* -- Run options copied into every deal of the tree (engine/api/cmoi_runopts.cpp) -- */
    void *qelm_optredeem_fcn;
    int qelm_ignore_index_capflrs;
    int qelm_ignore_capflrs;
    int qelm_ignore_credits;
    int qelm_ignore_credsupp_fully_insured;
    int qelm_credsupp_exclude_defeased;
    int qelm_credsupp_use_group_directed;
    int qelm_disallow_cleanup;
    void *qelm_override_pool_cf_fcn;
    void *qelm_replace_buy_collat_fcn;
    int qelm_buy_collat_max_remterm;
    long qelm_buy_collat_end_date;
    int qelm_n_cashflow_reinv_rates;
    double *qelm_vcashflow_reinv_rates; /* the host's */
    int qelm_prefund_loan_prep;
    int qelm_prefund_loan_def;
    int qelm_balloonext_nmonths_max;
    int qelm_do_optsink;
    int qelm_use_reremic_prev_cf_run_results;
    /* -- The host's choice of result vectors (engine/api/cmoi_scenario.cpp) -- */
    unsigned char qelm_select_qelmt_vectors[148]; /* non-zero: wanted, by qelmtv_name_list code */
    int qelm_select_qelmt_vect_default;           /* -1, 0, 1, 2, 21701 or -21701 */
    /* -- The deal's first optional redemption, set by the fill (cmoi_optredeem_params) -- */
    struct OPTREDEEM *qelm_optredeemp; /* the deal's; NULL none */
    int qelm_optredeem_defined;
    double qelm_optredeem_pct;
    long qelm_optredeem_date;
    int qelm_optredeem_complex;        /* a further condition, or a second redemption */
    int qelm_optredeem_flags[2];
    /* -- Price/yield basis (engine/api/cmoi_trinfo.cpp) -- */
    int qelm_py_basis_use_bal;           /* 0 the tranche's own, 1 notional balance, 2 principal balance */
    int qelm_py_basis_use_original_face; /* 0 original face, 1 the tranche's own, 2 notional */
    int qelm_info_trancheno;             /* the tranche of the last cm_itranche_info */
    struct GROUP **qelm_vgroupp;         /* the deal's groups by number (the deal's vector) */
    /* -- The index table (engine/api/cmoi_indextab.cpp) -- */
    struct INDEX_INFO **qelm_vindex_info; /* the deal's records by index number, owned vector */
    int qelm_vindex_info_n;               /* entries made */
    int qelm_max_n_index_info;            /* the deal's highest index number */
    int qelm_n_index_used;
    int qelm_index_has_subnames;
    /* -- Collateral cash-flow pointers at one block (engine/api/cmoi_loancf.cpp); not owned -- */
    double *qelm_collat_cf_vects[11];
    double *qelm_collat_scen_vects[5];
    double *qelm_collat_more_vects[10];
    double **qelm_collat_env8;
    double **qelm_collat_env9;
    double **qelm_collat_env6;
    double *qelm_collat_mult;
    int qelm_collat_nper;
    /* -- Period and date conversions (engine/api/qelm_periods.cpp) -- */
    char qelm_fmtdate_buf[32];          /* the text of the last qelm_fmtdate / qelm_tr_fmtdate */
    /* -- Period and date conversions (engine/api/qelm_periods.cpp) -- */
    int qelm_asset_type;                /* the deal's primary asset type (cmo_assetkey_list code) */
    /* -- One tranche's result vectors (engine/api/cmoi_trinfo.cpp, cm_itranche_info); not owned -- */
    double *qelmt_vresults[QELM_N_RESULT_CODES]; /* by qelmtv_name_list code: NULL not selected, else the
                                                 ** store's vector, the utility record's or CMO_ZEROVECT */
    double **qelmt_vstl_status;                  /* twelve student-loan status vectors, or NULL */
    double *qelm_vinternal[QELM_N_INTERNAL_VECTS]; /* the statistics' own set (QELM_IV_*) */
    double *qelm_vsurplus;                       /* the surplus vector of the last tranche information */
    /* -- Header entries (engine/api/cmoi_tranches.cpp) -- */
    long qelm_first_date;               /* the earlier of the run's and the deal's settlement */
    long qelm_last_date;                /* the later of the latest and the previous update */
    int qelm_settle_yymm, qelm_deal_settle_yymm;
    int qelm_latest_cdu_yymm, qelm_previous_cdu_yymm;
    int qelm_first_period;              /* the handle's first period count */
    int qelm_surplus_trancheno;         /* -1 none */
    int qelm_max_vectsize;              /* -9988: the matriarch has no ceiling */
    int qelm_n_credit_ptrs;             /* entries of the two credit vectors */
    struct CREDIT_ENHANCEMENT **qelm_vcreditp; /* owned vector; entries the deal's */
    struct BLOCK **qelm_vcredit_blkp;          /* owned vector; each enhancement's pseudo block */
    int qelm_n_expense_ptrs;
    struct EXPENSE **qelm_vexpensep;           /* owned vector; entries the deal's */
    struct BLOCK **qelm_vexpense_blkp;         /* owned vector; each expense's payment block */
    /* -- Per-tranche entries of cmo_itninfo and cmo_itninfo2 (owned, qelm_vtr_n entries) -- */
    double *qelm_vtr_curbal;            /* the second balance value: the current balance */
    double *qelm_vtr_settle_bal;        /* the third: the balance at the settlement */
    int *qelm_vtr_coupon_code;          /* 2 first block with a rate above 0, 1 a later one, or rates differ */
    int *qelm_vtr_block_code;           /* 1 a later block's rate differs, 2 its delay days differ */
    int *qelm_vtr_special;              /* some block carries its special-payment mark */
    int *qelm_vtr_classno;              /* the tranche's class: -1 none, -2 several */
    int qelm_deal_kind_code;            /* 0, 2, 3 or 7 */
    /* -- In-memory deal text (engine/parse/cmowrmem.cpp) -- */
    unsigned char qelm_child_settle_differs; /* while a child's pool line is written: its settlement month is not the top deal's */
    /* -- The deal tree's levels (engine/parse/cmoring_links.cpp) -- */
    struct POOL_INFO *qelm_parent_pip;  /* a child handle: the parent's pool its deal backs, not owned */
    /* -- The override-asset request (engine/parse/cmoovrd_asset.cpp; owned, released with the handle) -- */
    struct QELM_OVRD_ASSET_REQ *qelm_ovrd_asset_reqp;
    int64_t qelm_ovrd_curdate;          /* the asking deal's current date */
    int64_t qelm_ovrd_cdu_date;         /* the asking deal's latest update-file date */
};

/* ---- Workers of the handle ---- */

/* Fills the handle from its loaded deal record. */
void qelm_deal_fill_qelmp(QELM *qelmp, struct CMO *cmop);
/* Frees what the handle owns except the deal record; nulls each pointer. */
void qelm_deal_free_qelmp(QELM *qelmp);
/* The defaults every freshly opened handle receives. */
void qelm_setup_qelm_defaults(QELM *qelmp, struct CMO *cmop);

/* The handle's rating-agency list: every agency the engine knows. */
void cmo_set_rating_agencies(QELM *qelmp);

/* ---- Tranche lists and headers (cmoi_tranches.cpp) ---- */

/* Fills the header fields; returns the deal's number of tranches. */
int cmo_intranches(QELM *qelmp);
/* Fills entry t of the per-tranche vectors. */
void cmo_itninfo(QELM *qelmp, int t);

/* The third header group; one tranche's payment descriptions and history
** values. */
void cmo_intranches2(QELM *qelmp);
void cmo_intranches3(QELM *qelmp);
void cmo_itninfo2(QELM *qelmp, int t);
void cmo_itninfo3(QELM *qelmp, int t);
/* A zero-filled vector of n elements of size bytes in the deal's memory,
** and its release (clears the pointer). */
void *qelm_vect_alloc(struct CMO *cmop, int n, size_t size);
void qelm_vect_free(struct CMO *cmop, void **pp, int n, size_t size);
/* Releases the handle's expense pointer vectors, with with_credits its
** credit-enhancement vectors too. */
void cmo_free_qelm_credit_expense_vects(QELM *qelmp, int with_credits);
/* The tranche that reports the deal's surplus (holds its SURPLUS block), 0 none. */
int cm_surplus_trancheno(struct CMO *cmop);
/* 1 while tranche t is before its release (its date to *datep when given). */
int cm_tranche_before_release(struct CMO *cmop, int t, int64_t *datep);

/* ---- Tranche information and price/yield basis (cmoi_trinfo.cpp) ---- */
struct TRANCHE;

/* The basis type for the tranche: 1 principal, 2 notional, else its own. */
int cmo_get_tranche_py_basis_type(QELM *qelmp, struct CMO *cmop, struct TRANCHE *trp, int check);
/* The basis amount (at the original face with at_orig), times scale. */
double cmo_get_tranche_py_basis(QELM *qelmp, struct CMO *cmop, struct TRANCHE *trp, int at_orig, int check,
                                double scale);
/* The outputs of one tranche's information and its result-vector pointers. */
void cm_itranche_info(QELM *qelmp, int t, double *basisp, double *balp, int *dc1p, int *dc2p, double *val1p,
                      double *val2p, double **surplusvp, int *overridep, double face, double scale);
/* The optimal coupon in percent, or 9999999.0 when there is none. */
double cmo_calc_optimal_coupon(struct CMO *cmop, QELM *qelmp, int t, int per);

/* Releases the handle's index table (cmoi_indextab.cpp). */
void cmo_free_qelm_vindex_info(QELM *qelmp);

/* ---- Workers of the opening (cmoi_workers.cpp) ---- */

void cm_init_cfassum_ratemodp(struct CMO *cmop, CFA_RATEMOD *ratemodp);
/* The first optional redemption of the deal: the record (NULL and defined 0
** when the deal has none, the rest untouched), its percentage, earliest
** date, whether it is complex, and two flags (0). */
void cmoi_optredeem_params(struct CMO *cmop, struct OPTREDEEM **optrpp, int *definedp, double *pctp, long *datep,
                           int *complexp, int *flag1p, int *flag2p);
/* Gives back every work buffer still lent out (at each interface exit). */
void cm_free_active_tmpbuffs(struct CMO *cmop);
/* The details of a failed load (copies the caller releases with
** try_cpymalloc_free). */
void cmoi_parserr_info(struct CMO *cmop, int *linep, int *colp, int *classp, char **fnamep, char *msgs[4],
                       int64_t *settlep, int64_t *fdatep);
/* The tranche credit support of every deal of the tree in the mode
** (engine/model/cmopay_credit_tranche.cpp). */
void cm_set_tranche_credit_support(struct CMO *cmop, int mode);

/* Releases a handle with its deal record whatever its state (the failure
** path of qelm_deal). */
void qelm_free_handle(QELM **qelmpp);

#endif
