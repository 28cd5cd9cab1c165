/*
** The types and constants of the engine's public interface: the handles,
** the options block and its sub-records, the records a host hands in or
** reads back, the callbacks' shapes and the codes that go with them.
**
** The deal record and the engine's lower stages embed and point to these
** records, so they live in the base stage; engine/api/qelm.h includes this
** header and declares the calls, so a host includes qelm.h alone and sees
** both. Strict C like qelm.h: C types only, compiles alone as C99. It
** declares one function, the host's fatal hook qelm_errdie, whose default
** the engine's error path carries (engine/runtime/cmoerr.cpp); it owns
** nothing, and each record's owner is named at the record.
*/
#ifndef QELM_TYPES_H
#define QELM_TYPES_H

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- ABS summary information ---- */

/* One node of a footnote list. */
typedef struct FOOTNOTE {
    struct FOOTNOTE *footnote_nextp;
    char *footnote_descr;              /* the footnote's text */
    char *footnote_name;               /* NULL for a comment */
    unsigned char footnote_owns_descr; /* 1: a comment's own text */
} FOOTNOTE;

/* One ABS summary item of a deal: an item type (its position in the item
** table) for one entity (-1 the deal level). The names are the item
** table's; the text, the footnotes and the expression are the record's. */
typedef struct ABS_SUMMARY_INFO {
    struct ABS_SUMMARY_INFO *absi_next;  /* next of the flat list */
    const char *absi_name;               /* borrowed */
    const char *absi_fullname;           /* borrowed */
    char *absi_text;                     /* SAME_AS deal name, owned, or NULL */
    int32_t absi_type;
    int32_t absi_datatype;
    int32_t absi_unset;                  /* -999 once initialised */
    int32_t absi_value_is_int;           /* 1: absi_value.i holds the value (PRINC_PHASE) */
    int32_t absi_entity;
    int32_t absi_trancheno_type;         /* applicability code 0 .. 11 */
    unsigned char absi_cdi_value;
    unsigned char absi_need_xtf;
    unsigned char absi_writer_flag;
    unsigned char absi_has_value;
    FOOTNOTE *absi_footnotes;            /* owned */
    int32_t absi_footnote_method;        /* -1 none, -2 a value-less record */
    union {
        double d;
        int32_t i;
    } absi_value;
    int64_t absi_update_stamp;
    void *absi_expr;                     /* defining expression (EXPR), owned */
} ABS_SUMMARY_INFO;

/* ---- Process-wide switches ---- */

/* The version the library's header states. */
#define QELM_HEADER_VERSION "3.4e"

/* Size a message buffer of qelm_version_validate needs: two lines of the
** version file of up to 255 characters each, joined by "|". */
#define QELM_VERSION_MSG_SIZE 512

/* ---- Handles, error information and the options block ---- */

typedef struct QELM QELM;

/* One aggregate figure for AGGINFO: the item (position in the AGGINFO
** names), the group (0 the deal) and the value. */
typedef struct QELM_AGGINFO {
    int32_t agg_item;
    int32_t agg_group;
    double agg_value;
} QELM_AGGINFO;

typedef struct QELMMISC QELMMISC;

struct CMO;

/* What a host learns of a deal's last error (qelm_errinfo, the user error
** callback). The message points into the deal's error block; the file name
** is the block's own copy, replaced (and the old one freed) at each refresh
** and freed with the deal: the host neither frees nor keeps it. */
typedef struct ERRINFO {
    char *errinfo_errmsg;    /* the error block's message */
    int errinfo_class;       /* 2 base file, run time and other; 3 update file;
                             ** 4 index-history file; 7 script; 6 a script
                             ** error raised while a file is read */
    int errinfo_line;        /* the reader's line (record) number */
    int errinfo_column;      /* column of the cursor, 1-based; 0 unknown */
    char *errinfo_fname;     /* copy of the reader's file name, or NULL */
} ERRINFO;

/* The user error callback (qelm_set_deal_errfcn): the deal's handle, its
** error information and the deal. An error caught by the outermost call
** (trap depth 0) calls it with all three; an error inside a nested call
** that has no outer trap to go to calls it with the deal NULL (the two-
** argument form), just before the process ends. Its result is ignored.
** A deal handle serves one thread at a time: a call entering a handle
** that another thread is inside is refused, the deal untouched; with
** qelm_return_if_error set the callback gets the refusal with the deal
** NULL and the call returns its failure value, otherwise the process
** ends as for a bad handle. */
typedef void (*QELM_DEAL_ERRFCN)(QELM *qelmp, ERRINFO *errinfop, struct CMO *cmop);

/* The message callback of the raise path: the user pointer, the level, the
** message and the top deal's handle; 0 drops a non-fatal error. */
typedef int (*QELM_ERRMSG_FCN)(void *userp, int level, const char *msg, QELM *qelmp);

/* A host hook whose arguments are fixed by the call that uses it. */
typedef int (*QELM_HOOK_FCN)(void);

/* The shape of the INSTRUCT index function (qelmmisc_instruct_index_fcn,
** held as a QELM_HOOK_FCN): the value of the index (subname or NULL) in
** the month yymm; 9999999.0 asks the engine to use its history. */
typedef double (*QELM_INSTRUCT_INDEX_FCN)(struct QELM *qelmp, int indexno, const char *subname, int yymm);

/* The record handed to the host's call-start hook (altu_call_start_fcn):
** four 8-byte words. Step codes: 0 qelm_deal before the deal is opened, 1
** qelm_cashflows, 2 qelm_free before the handle is released, 3
** qelm_free_struct of an options block, 4 qelm_use_bv_coll. */
typedef struct QELM_CALL_START {
    QELMMISC *qcs_miscp;   /* the options block, or NULL */
    QELM *qcs_qelmp;       /* the handle, or NULL */
    long long qcs_code;    /* the step code */
    void *qcs_userp;       /* altu_call_start_userp */
} QELM_CALL_START;

/* The call-start hook. Called for an options block (steps 0 and 3) as
** fn(record, handle, code, block), with no lock taken; for a handle (steps
** 1, 2 and 4) as fn(record, NULL, 0, NULL), everything being in the record,
** under the deal tree's callback lock with the trap depth at 0: there it may
** call qelm_raise_errdie to make the call fail. Its result is ignored. */
typedef int (*QELM_CALL_START_FCN)(QELM_CALL_START *recp, QELM *qelmp, int code, QELMMISC *miscp);

/* The clustering parameters (qelmmisc_cluster, qelm_clusterp). */
typedef struct CLUSTER {
    int cluster_ngrossrates;
    int cluster_nremterms;
    int cluster_nwalas;
    int cluster_nnetrates;
    double *cluster_vgrossrates; /* cluster_ngrossrates doubles */
    int *cluster_vremterms;      /* cluster_nremterms ints */
    int cluster_with_details;
    int cluster_arm_reset_detail; /* 1 in "TYPICAL" */
    int cluster_nmargins;         /* ARM margin groups wanted; margins split pools when above 1 */
    int cluster_pct_detail;       /* 1 in "TYPICAL" */
    int cluster_with_amort_sched; /* 1 in "TYPICAL" */
    int cluster_draw;
    int cluster_prepaypenalty;
    int cluster_dont_separate_paiddown;
    QELM_HOOK_FCN cluster_user_cftype_fcn;
    /* Called for each pool added to a cluster record (a weighted-average
    ** pool of a group, a cluster of like pools, a loan's phases) as
    ** int fn(QELM *handle, void *pool, int 0, void **datap, double weight):
    ** *datap is the cluster's host data, NULL until the function sets it to
    ** a block of the system allocator. A group's data stays on its
    ** weighted-average pool; the engine releases each block by calling
    ** cluster_user_free_fcn as void fn(void *data), then freeing it. */
    QELM_HOOK_FCN cluster_user_fcn;
    QELM_HOOK_FCN cluster_user_free_fcn;
} CLUSTER;

/* Collateral alterations (qelmmisc_altercollat). */
typedef struct QELMMISC_ALTERCOLLAT {
    int altc_ignore_wala;
    int altc_ignore_age;
    int altc_ignore_curpmt;
    int altc_wala_avg_clamp;
    int altc_clear_arm_params;
    int altc_include_prepaypenalty; /* bit set; bits of 0x3BF only */
    int altc_prepricing_reremic;
    int altc_ignore_real_collat;
    int altc_use_raw_opinfo; /* 1 in every set-up mode */
    int altc_loanattr_info;
    int altc_tenantname_info;
    int altc_reremic_info_from;
    int altc_pnote_main_as_collat;
    /* The pool hook: called once per parsed pool in mode 0 (obtain) and in
    ** mode -1 (release an earlier pointer); its result is kept with the pool.
    ** Clustering calls it for the pools it makes as well: mode 1000 once per
    ** member merged (pool = the member), mode 1001 once for the finished
    ** cluster pool (pool = that pool). */
    void *(*altc_pool_userdata_fcn)(void *qelmp, long date, void *pool, int zero, int mode, double weight,
                                    void *userp);
    void *altc_pool_userdata_userp;
    /* The cluster-pool hook, NULL none (as qelm_setup_qelmmiscp leaves it).
    ** When set, clustering calls it instead of altc_pool_userdata_fcn for
    ** the pools it makes, with both pools: mode 1000 once per member merged
    ** (member = the member, pool = the cluster pool being built), mode 1001
    ** once for the finished pool (member NULL). Its result is kept with the
    ** cluster pool. With altc_pool_userdata_fcn NULL, host data of a pool is
    ** released through this hook, as (qelmp, 0, NULL, pool, -1, 1.0, userp);
    ** otherwise altc_pool_userdata_fcn releases it as before. The context is
    ** altc_pool_userdata_userp. */
    void *(*altc_cluster_pool_userdata_fcn)(void *qelmp, long date, void *member, void *pool, int mode,
                                            double weight, void *userp);
} QELMMISC_ALTERCOLLAT;

/* Optimisation switches (qelmmisc_alteropt). */
typedef struct QELMMISC_ALTEROPT {
    int alto_keep_underlying_pass_thru;
    int alto_keep_duplicated_reremics;
    int alto_keep_independent_groups;
    int alto_keep_valueless_abs_summary_infos;
    int alto_dont_optimize_rules;
    int alto_optimize_allpool_cfspeed; /* 1 in "TYPICAL" */
    int alto_ignore_paiddown_collat;   /* 1 in "TYPICAL" */
    int alto_ignore_descriptive_info;  /* bit set; 16 in "TYPICAL" */
    int alto_optimize_loandata_access;
    int alto_use_mbspool_addl_files;
    double alto_explode_contribution_min; /* 500.0 from every set-up */
} QELMMISC_ALTEROPT;

/* Entries of altu_v_max_threads. */
enum { ALTU_N_MAX_THREADS = 4 };

/* Entries of altu_max_n_addl_items: the added items a host may make by kind. */
enum { ALTU_ADDL_ITEM_TRANCHE = 0, ALTU_ADDL_ITEM_EXPENSE = 1, ALTU_N_ADDL_ITEMS = 2 };

/* Host hooks and alternative uses (qelmmisc_alteruse). */
typedef struct QELMMISC_ALTERUSE {
    char *altu_base_cdi_path;
    char *altu_base_cdu_path;
    char *altu_single_tranche_only;
    char *altu_predefined_vars;
    char *altu_addl_required_loandata;
    QELM_HOOK_FCN altu_altfile_fcn;
    void *altu_altfile_userp;
    QELM_ERRMSG_FCN altu_errmsg_fcn;
    void *altu_errmsg_userp;
    void *altu_cross_deals_cachep;
    void *altu_mbspool_cache;
    void *altu_ppmdl_finetune;
    char *altu_ppmdl_dirpath;
    int altu_ppmdl_type;
    int altu_ppmdl_ratetype;
    int altu_pars_topdeal_only;
    int altu_ignore_block_accum_shortfalls;
    int altu_use_mbspool_cache;
    int altu_extended_callable_flag;
    int altu_run_taxable_cf;
    int altu_indexdeps_all;
    int altu_cda_use;
    long altu_ignore_cdu_paydate_after;
    int altu_accept_partial_cdu;  /* 1 in "TYPICAL" */
    int altu_limit_hist_lookback; /* 999 from every set-up */
    int altu_use_musip;
    int altu_yldcrv_nodes;
    int altu_cleanup_accuracy_required;
    int altu_allow_child_cf_access;
    int altu_allow_access_known_cf_nmon;
    int altu_latest_report_info;
    char **altu_override_cdu_paths; /* NULL-terminated; "A=..." or "R=..." */
    void *altu_addl_currency_files;
    void *altu_loc_cache_qelmp;
    QELM_HOOK_FCN altu_parse_control_fcn;
    void *altu_parse_control_userp;
    QELM_HOOK_FCN altu_override_asset_parse_fcn;
    int altu_override_asset_accepted;
    void *altu_override_asset_parse_userp;
    QELM_CALL_START_FCN altu_call_start_fcn; /* the call-start hook, NULL none */
    void *altu_call_start_userp;
    int altu_parallel_mode;
    int altu_parallel_mode_partition_type;
    int altu_max_n_addl_groups;
    int altu_max_n_addl_items[ALTU_N_ADDL_ITEMS]; /* added tranches and expenses the host allows */
    int altu_v_max_threads[ALTU_N_MAX_THREADS];
    /* 1: INCLUDE records may name files outside the deal's CDI and CDU
    ** directories and paths with ".."; 0 (the default) refuses them. */
    int altu_include_any_path;
} QELMMISC_ALTERUSE;

/* Entries of qelmmisc_errmsg. */
enum { QELMMISC_N_ERRMSG = 4 };

/* The options block a host fills before it opens a deal. */
struct QELMMISC {
    int qelmmisc_use_duebill;
    int qelmmisc_use_hist; /* 999 in "TYPICAL" */
    int qelmmisc_use_vindex0;
    int qelmmisc_newdeal_idx;
    int qelmmisc_hide_errmsgs; /* 1 in "TYPICAL" */
    int qelmmisc_clamp_floaters;
    int qelmmisc_make_collat_tranche; /* 1 in "TYPICAL" */
    int qelmmisc_make_xrs_tranche;
    int qelmmisc_closing_sched_case;
    int qelmmisc_explode_pools;
    int qelmmisc_settle_with_cdu_date;
    int qelmmisc_seek_cdi_collat_assumption;
    int qelmmisc_trading_accuracy_not_required;
    int qelmmisc_accept_currency;
    int qelmmisc_accept_extended_index_list;
    int qelmmisc_override_max_cf_vectsize;
    int qelmmisc_error_checking_level; /* its low byte, sign-extended */
    int qelmmisc_index_forecast_resolution;
    int qelmmisc_read_whole_idx_file;
    int qelmmisc_instruct_latest_cdu_yymm;
    int qelmmisc_use_outsrc;
    int qelmmisc_nuservals;
    void *qelmmisc_uservals;
    QELM_HOOK_FCN qelmmisc_cdi_user_fcn;
    QELMMISC_ALTERCOLLAT qelmmisc_altercollat;
    QELMMISC_ALTEROPT qelmmisc_alteropt;
    QELMMISC_ALTERUSE qelmmisc_alteruse;
    CLUSTER qelmmisc_cluster;
    char *qelmmisc_idx_directory;
    char *qelmmisc_idx_filename;
    char *qelmmisc_merge_into_cdi;
    char *qelmmisc_isr_fn;
    QELM_HOOK_FCN qelmmisc_parse_progress_fcn;
    QELM_HOOK_FCN qelmmisc_instruct_body_fcn;
    QELM_HOOK_FCN qelmmisc_instruct_trblk_fcn;
    QELM_HOOK_FCN qelmmisc_instruct_trblk_updt_fcn;
    QELM_HOOK_FCN qelmmisc_instruct_sched_fcn;
    QELM_HOOK_FCN qelmmisc_instruct_collat_fcn;
    QELM_HOOK_FCN qelmmisc_instruct_index_fcn;
    char *qelmmisc_instruct_out_fn;
    void *qelmmisc_outsrcp; /* the host's OUTSRC_FCNS table */
    void *qelmmisc_user;
    int qelmmisc_err_class;
    int qelmmisc_err_line;
    int qelmmisc_err_column;
    char *qelmmisc_err_file;
    char *qelmmisc_errmsg[QELMMISC_N_ERRMSG];
    QELM *qelmmisc_qelmp;
    long qelmmisc_deal_settle_date;
    long qelmmisc_tranche_fdate;
    QELMMISC *qelmmisc_selfp;
    int qelmmisc_setup_mode;
    char *qelmmisc_prepayscript_dbg_fn; /* PrepayScript debug file; NULL: "c:/temp/PrepayScriptDbg.txt" */
    char *qelmmisc_info_only_rules_fn; /* typical rules debug copy; NULL: "/temp/info_only_rules.txt" */
    int qelmmisc_group_loanstat_mode; /* groups' loan status in a run: 2 derived from the collateral, else the given (update-file) records */
};

/* Set-up modes of an options block (cmo_qelmmisc_setup_list). */
enum { QELMMISC_SETUP_NONE = 0, QELMMISC_SETUP_MINIMAL = 1, QELMMISC_SETUP_TYPICAL = 2 };

/* Structure codes of qelm_make_struct (QELMMS_*), the ones hosts name. */
enum {
    QELMMS_QELMMISC = 0,
    QELMMS_POOL_INFO = 1,
    QELMMS_POOL_INFO_CURPER_TBA = 2,
    QELMMS_POOL_INFO_CURPER_TBA_FROM_PIP = 3,
    QELMMS_RBC_INFO = 4,
    QELMMS_LOANATTR = 5,
    QELMMS_SCRIPT = 7,
    QELMMS_LOANDATA = 8,
    QELMMS_XENV_HOLDER = 11,
    QELMMS_CFARATEMOD = 12,
    QELMMS_MESSAGE = 14,
    QELMMS_HORIZON = 15,
    QELMMS_EXPR_HOLDER = 22,
    QELMMS_DRF_MOD_FIRST = 24, /* 24 .. 29: reset-forecast modifications of kinds 1 .. 6 */
    QELMMS_NA_PAIR = 30,
    QELMMS_LAST = 30
};

/* Code 7: the description of a script to parse (SCRIPT), with its private
** part. The library copies the name argument into script_name (23
** characters at most) and attaches a SCRIPT_INTERNAL that points back to
** the SCRIPT; qelm_free_struct frees script_errmsgs with it and refuses a
** SCRIPT whose private part does not point back. */
struct SCRIPT_HANDLE;

struct SCRIPT_INTERNAL;

/* The typed value of a script variable, parameter or return value. Type
** codes: 0 "NONE", 1 "ptr", 2 "STRING", 3 "INT", 4 "DOUBLE", 5 "pip". */
enum { DV_NONE = 0, DV_PTR = 1, DV_STRING = 2, DV_INT = 3, DV_DOUBLE = 4, DV_PIP = 5 };

typedef struct DATAVAL {
    int dv_type;
    union {
        int dv_int;
        double dv_dbl;
        char *dv_str;
        void *dv_ptr;
    } dv_val;
    int dv_owned; /* 1: the STRING text belongs to the value */
} DATAVAL;

/* The host's handlers of its external symbols and functions: k is the
** name's position in the host's list; -999 means not handled. The value is
** left in the handle's return value (qelm_script_set_retval). */
typedef int (*SCRIPT_SYM_FCN)(QELM *qelmp, struct SCRIPT_HANDLE *shp, int k, int assign);

typedef int (*SCRIPT_FUNC_FCN)(QELM *qelmp, struct SCRIPT_HANDLE *shp, int k, DATAVAL *args, int nargs);

/* Script kinds of script_type: 0 any, 1 PREPAYMENT, 2 ASSET_QUERY, 3 PAYRULE. */
typedef struct SCRIPT {
    char *script_buff;         /* the script text, or NULL */
    char *script_filename;     /* the file holding it, or NULL */
    char script_name[24];      /* when not empty, replaces the header's SCRIPT_NAME */
    int script_type;
    int script_syntax_check;   /* 1 LOOSE, 0 FORMAL */
    char **script_symlist;     /* the host's external symbol names */
    int script_nsymlist;
    char **script_funclist;    /* the host's external function names */
    int script_nfunclist;
    SCRIPT_SYM_FCN script_sym_fcn;
    SCRIPT_FUNC_FCN script_func_fcn;
    char **script_errmsgs;     /* messages of the last failed parse, NULL-terminated */
    struct SCRIPT_INTERNAL *script_internalp;
} SCRIPT;

typedef struct SCRIPT_INTERNAL {
    int script_internal_use_cdi_cur_record; /* 1: read from the deal reader's current record */
    SCRIPT *script_internal_ownerp;         /* points back to the SCRIPT */
} SCRIPT_INTERNAL;

/* ---- The host's scripts (engine/scripts/qelm_script.cpp) ----
** A parsed handle is the host's after qelm_parse_script, the deal's once
** installed with qelm_set_prepay_script, the host's again after
** qelm_get_prepay_script with detach. Refusals set the deal's error flag
** and message; nothing is raised. */

/* Code 30: the not-available values of long and int results. */
enum { QELM_NA_LONG = -33332761, QELM_NA_INT = -32761 };

typedef struct QELM_NA_PAIR {
    long qmsna_long; /* QELM_NA_LONG */
    int qmsna_int;   /* QELM_NA_INT */
} QELM_NA_PAIR;

/* ---- Error hooks and the call-start hook ---- */

/* The shape of the process-wide fatal hook (qelm_set_global_errfcn). */
typedef void (*QELM_GLOBAL_ERRFCN)(const char *msg);

/* The payment-rule debugger's I/O function: mode 0 writes text, mode 1
** reads one command line into text (room for 1,000 bytes). */
typedef void (*QELM_DBG_IO_FCN)(QELM *qelmp, int mode, char *text, struct CMO *cmop);

/* ---- Tranche statistics (engine/results/qelm_stats.cpp) ---- */

/* Price/yield modes of qelm_stats (py_mode, low seven bits). */
#define QELMPY_NONE 0

#define QELMPY_PRINCIPAL 1

#define QELMPY_FULL_PRINCIPAL 2

#define QELMPY_PRICE 3

#define QELMPY_FULL_PRICE 4

#define QELMPY_YIELD 5

#define QELMPY_DISC_MARGIN 6

#define QELMPY_SPREAD 7

#define QELMPY_DISC_MARGIN_SEMI 8

#define QELMPY_FORECASTED_CASHFLOWS 9

#define QELMPY_FILL_STATSPARAM 10

#define QELMPY_CALC_PRICE_OPTINT 11

#define QELMPY_FROM_FIRST_PERIOD 0x80

/* The statistics parameters as record-file text (engine/api/qelm_spstr.cpp):
** spstr_op 1 writes the handle's qelmt_statsparam into a text that the
** deal owns (spstr_text is set to it, valid until the next write), 2 reads
** spstr_text back into the deal's statistics parameters for tranche -998.
** Returns 0 done, 1 not done. */
#define QELMSPSTR_WRITE 1

#define QELMSPSTR_READ 2

#define QELMSPSTR_ALL_RESULTS 1

#define QELMSPSTR_MAIN_RESULTS 2

#define QELMSPSTR_FORWARD 4

#define QELMSPSTR_INDEX_VALUES 8

typedef struct QELMSPSTR {
    int spstr_op;
    int spstr_flags;
    char *spstr_text;
} QELMSPSTR;

/* qelm_calc_disc_margin: over the host's explicit monthly forecast
** (qelm_index_fcastp), and 10000 + n over deal index n. */
#define QELM_DISC_MARGIN_OVER_EXPLICIT_FCAST_VECT 9999

#define QELM_DISC_MARGIN_OVER 10000

/* inf_index_fcast_method of a monthly forecast anchored at its dates[1]. */
#define QELMINDEX_FCAST_MONTHLY_ANCHORED 1

/* ---- The cash-flow run (engine/cfrun/qelm_cashflows.cpp) ---- */

/* Storage codes of qelm_cashflows (a tranche number 0 .. n keeps that tranche). */
#define QELMCFS_NOWHERE (-1)

#define QELMCFS_MEMSTORE (-2)

#define QELMCFS_ONLYCOLLAT (-4)

#define QELMCFS_ONLYTRANCHES (-5)

/* Speed types of a run. */
#define QELMSPDT_SMM 11

#define QELMSPDT_CPR 12

#define QELMSPDT_PSA 13

#define QELMSPDT_PPMDL_PRICING 50

#define QELMSPDT_VSCRIPT 80

#define QELMSPDT_VORIGAGGSMM 26

#define QELM_DAYCOUNT_VECTOR 7 /* a forced day count by period; refused by qelm_cashflows */

/* Loss types of a run (cfa_loss_type); the others are the calculator's default types. */
#define QELMDEFAULT_NONE 0

#define QELMDEFAULT_VAGGMDR 16

#define QELMDEFAULT_VORIGAGGMDR 21

#define QELMDEFAULT_VFWDAGGMDR 23

#define QELMDEFAULT_VMIX 92

/* Delinquency types of a run (cfa_delinq_type). */
#define QELMDELINQTYPE_AGG 1

/* The host's prepayment callback: (handle, pool, period, deal month, n_speeds, vspeeds). */
typedef void (*QELM_PREPAY_FCN)(QELM *qelmp, void *pool, int period, int month, int n_speeds, double *vspeeds);

/* The host's loan-progress callback: (handle, pool or NULL, level, month,
** top deal, flag, two reserved); non-zero ends the run. */
typedef int (*QELM_LOAN_PROGRESS_FCN)(QELM *qelmp, void *pool, int level, int month, int top_deal, int flag,
                                      void *reserved1, void *reserved2);

/* The host's index-setting callback: (handle, index number). */
typedef void (*QELM_INDEX_SET_FCN)(QELM *qelmp, int index_no);

/* Payment-to-payment mode. The prepayment callback: (handle of the top
** deal, pool, pool number, pool period, month 1 .. 12); the period's
** monthly prepayment rate (1.0 = 100 % SMM). */
typedef double (*PMT_TO_PMT_PREPAY_FCN)(QELM *qelmp, void *pool, int n, int per, int month);

/* The index callback of the mode: (handle, index number, period). */
typedef double (*PMT_TO_PMT_INDEX_FCN)(QELM *qelmp, int indexno, int per);

struct CMCPY_MOD;

/* Aggregate unions of the mode. Each pool lies in at most one union per
** kind 0 .. 2, named by an identifier; a pool without its own identifier
** for a kind (-999) takes its group's. Identifiers are given before the
** mode is set; setting it makes the unions. */
typedef struct AGGUNION_INFO {
    int agguninfo_id;          /* the union's identifier */
    double agguninfo_base_amt; /* its base balance */
    double agguninfo_factor;   /* its accumulated amount as a fraction of the base */
} AGGUNION_INFO;

struct POOL_INFO;

/* ---- Completeness check ---- */

/* Error types of report rows. */
enum {
    QELMVLTCHK_ERR_DATETIME = 0,
    QELMVLTCHK_ERR_SIZE = 1,
    QELMVLTCHK_ERR_BAD_SIGNATURE = 2,
    QELMVLTCHK_ERR_NO_SIGNATURE = 3,
    QELMVLTCHK_ERR_MISSING = 4,
    QELMVLTCHK_ERR_REMOVE = 5,
    QELMVLTCHK_ERR_UNKNOWN = 6
};

/* Return codes of qelm_vltchk_check below 0. */
enum {
    QELMVLTCHK_NO_QAFILE = -1,  /* status list not opened */
    QELMVLTCHK_NO_INPDIR = -2,  /* cdi or cdu directory not accessible */
    QELMVLTCHK_NO_RPTFILE = -3, /* report not opened */
    QELMVLTCHK_BAD_QAFILE = -4  /* bad status list */
};

/* One completeness check. */
typedef struct QELMVLTCHK {
    const char *qelmvltchk_cdi_path;   /* base deal files */
    const char *qelmvltchk_cdu_path;   /* update files */
    const char *qelmvltchk_qa_path;    /* directory of the status list */
    const char *qelmvltchk_qa_fn;      /* status list, "cmostat.qa" */
    const char *qelmvltchk_verinfo_fn; /* "qelmsubs.inf" in the cdu directory */
    const char *qelmvltchk_rpt_path;   /* directory of the report; NULL: "." */
    const char *qelmvltchk_rpt_fn;     /* report, "vaultchk.rpt" */
    int qelmvltchk_check_size;         /* non-zero: compare sizes */
    int qelmvltchk_time_mode;          /* 0, 1, else no time check */
    int qelmvltchk_sig_mode;           /* 0 none, 1 listed signatures, 2 every file */
    int qelmvltchk_months_back;        /* cut-off of dated update directories */
    int qelmvltchk_check_ver;          /* non-zero: check the library version */
    int qelmvltchk_keep_case;          /* non-zero: keep the case of directories and names */
    int qelmvltchk_flash;              /* non-zero: include the cdu "flash" tree */
    int qelmvltchk_verbose;            /* non-zero: progress and problems on the console */
    int qelmvltchk_removals;           /* non-zero: act on "remove=" records */
    int qelmvltchk_remove_cnt;         /* out: present files that should be removed */
    int qelmvltchk_err_file_cnt;       /* out: report rows, removals included */
} QELMVLTCHK;

/* ---- Deal-text parser handles ---- */

/* Called when a read through a parser handle fails: the handle, the line,
** the column, the file name and the three parts of the message. */
typedef void (*QELM_PARSER_ERRFCN)(QELM *qelmp, int lineno, int col, const char *fname, const char *msg1,
                                   const char *msg2, const char *msg3);

/* The request block of the "EXPR" item types: the request text ("EXPR
** PARS", "EXPR EVAL" or "EXPR FREE") first, so the block reads as the
** request. Null lists and callbacks stand for the deal's own; EVAL stores
** the deal's callbacks into the empty ones. */
typedef struct QELM_PARSER_EXPR {
    char qpe_request[16];
    char *qpe_exprp;                      /* the formula PARS returned (owned by the caller) */
    const char *const *qpe_symnames;      /* symbol names for PARS, NULL the deal's */
    const char *const *qpe_fcnnames;      /* function names for PARS, NULL the deal's */
    double (*qpe_symfcn)(void *hostp, int symno, int lag);
    double (*qpe_fcnfcn)(void *hostp, int fcnno, double *args, int nargs);
} QELM_PARSER_EXPR;

/* ---- Deals handed over in memory (INSTRUCT records) ----
**
** A host that holds a deal in its own structures sets the INSTRUCT
** callbacks of QELMMISC; the engine calls them while it reads the deal and
** writes what they hand back as deal text. Field order and widths are
** fixed: pointers and 64-bit integers are 8 bytes, int 4 bytes, double 8
** bytes; the character fields are NUL-terminated within their width.
**
** Ownership: every record (and every list, sub-record and text it points
** at) that a callback hands back belongs to the deal from then on. The
** host allocates each one separately with malloc (the C library's
** allocator: the engine releases them with free); texts are NUL-terminated
** malloc'ed strings. A callback that has nothing to hand back leaves the
** out-argument NULL.
*/

#define INSTRUCT_TRNAME_SIZE 20

#define INSTRUCT_CUSIP_SIZE 12

#define INSTRUCT_POOLID_SIZE 21

#define INSTRUCT_MAX_RATE_STEPS 5

typedef struct INSTRUCT_BODY_INFO {
    char *ibd_dealer;
    double ibd_deal_size;
    long long ibd_issue_date;       /* YYYYMMDD */
    long long ibd_settle_date;      /* YYYYMMDD */
    char *ibd_business_center;      /* NULL: none */
    double ibd_pricing_speed;
    int ibd_pricing_unit;           /* 11 SMM, 12 CPR, 13 PSA, 14 ABS, 15 MHP, ... */
    int ibd_use_bv;                 /* use BV for 0% PSA */
    char *ibd_optional_redemption;
    int ibd_record_date_delay;
    char *ibd_payrules;
    int ibd_agency;                 /* 0 GNMA, 1 FNMA, 2 FHLMC, ... */
    long long ibd_factor_date;      /* YYYYMMDD */
    int ibd_pmts_per_year;
} INSTRUCT_BODY_INFO;

typedef struct INSTRUCT_RATE_STEP {
    long long irs_date;
    double irs_cap;
    unsigned char irs_cap_prev;     /* the cap follows the previous rate */
    double irs_cap_incr;
    double irs_floor;
    unsigned char irs_floor_prev;
    double irs_floor_incr;
    double irs_third;
} INSTRUCT_RATE_STEP;

typedef struct INSTRUCT_BLK_INFO {
    struct INSTRUCT_BLK_INFO *iblk_nextp;
    int iblk_pmts_per_year;         /* 0 counts as monthly */
    int iblk_delay;
    int iblk_indexno;               /* 9999 counts as 0 */
    double iblk_balance;
    double iblk_coupon;
    double iblk_multiplier;
    double iblk_spread;             /* above 1e7 counts as 0 */
    int iblk_n_steps;               /* at most INSTRUCT_MAX_RATE_STEPS */
    INSTRUCT_RATE_STEP iblk_steps[INSTRUCT_MAX_RATE_STEPS];
    long long iblk_dated_date;
    long long iblk_next_date;
    unsigned char iblk_floating;
    char *iblk_formula;             /* NULL: multiplier, index and spread */
    unsigned char iblk_notional;
    char *iblk_notional_formula;
    unsigned char iblk_surplus;
    unsigned char iblk_collection;
    unsigned char iblk_fungible;
    int iblk_reset_per_year;        /* 0 counts as monthly */
    int iblk_group;
    int iblk_use_pct;
    int iblk_daycount;              /* 0 none, 1 .. 6 */
    int iblk_businessday;           /* 0 none, 1 .. 13 */
    int iblk_businessday_n;
    char *iblk_business_center;
    double iblk_use_pct_prin;
    double iblk_use_pct_int;
    char *iblk_use_pct_trname;
} INSTRUCT_BLK_INFO;

typedef struct INSTRUCT_TRBLK_INFO {
    struct INSTRUCT_TRBLK_INFO *itr_nextp;
    char itr_name[INSTRUCT_TRNAME_SIZE];
    char itr_cusip[INSTRUCT_CUSIP_SIZE]; /* empty: "000000000" */
    char *itr_description;
    int itr_pseudo;                 /* 0 real, 2 component, other pseudo */
    long long itr_date;
    double itr_cab_basis;
    INSTRUCT_BLK_INFO *itr_blkp;    /* at least one */
} INSTRUCT_TRBLK_INFO;

typedef struct INSTRUCT_SCHED_INFO {
    struct INSTRUCT_SCHED_INFO *isa_nextp;
    char isa_name[INSTRUCT_TRNAME_SIZE];
    int isa_declare;
    int isa_values_ok;
    int isa_trigger;
    int isa_n;
    long long *isa_dates;
    double *isa_values;
} INSTRUCT_SCHED_INFO;

/* Pool lines: the fields that become the pool record's; an ARM entry's in rate-stage order (cmowrmem.cpp). */
typedef struct INSTRUCT_ARM_INFO {
    struct INSTRUCT_ARM_INFO *iarm_nextp;
    int iarm_kind;
    char iarm_index_subname[INSTRUCT_POOLID_SIZE]; /* empty: "LOOKBK" */
    int iarm_ints[10];
    double iarm_rates[4];
    double iarm_terms[9];
    double iarm_real;
    int iarm_int;
    double *iarm_four;              /* ROUNDRATE code, ROUNDING target, method, unit; copied */
    double iarm_last[3];
} INSTRUCT_ARM_INFO;

typedef struct INSTRUCT_POOL_INFO {
    struct INSTRUCT_POOL_INFO *ipi_nextp;
    int ipi_agency;
    int ipi_cftype;                 /* 32 REMIC: backed by another deal's tranche */
    char ipi_pnum[INSTRUCT_POOLID_SIZE];
    char ipi_pnum2[INSTRUCT_POOLID_SIZE];
    double ipi_factor;
    double ipi_coupon;
    double ipi_origbal;
    double ipi_rates[2];
    unsigned char ipi_flag;
    int ipi_origterm, ipi_remterm, ipi_remterm2;
    double ipi_prin_pct;
    double ipi_int_pct;
    int ipi_term4;
    int ipi_marker;                 /* positive: marker byte 2 */
    int ipi_ints[2];
    double ipi_cfmax;               /* "CFMAX 0." marker */
    double ipi_no_check;
    int ipi_age, ipi_age2;
    int ipi_groupno;
    double ipi_real;
    char ipi_codes[2][3];
    double ipi_three[2][3];
    void *ipi_writer_arg;
    double ipi_bal2;
    INSTRUCT_ARM_INFO *ipi_armp;
    double ipi_held;
    char **ipi_servicing;           /* expression texts, NULL-terminated */
} INSTRUCT_POOL_INFO;

typedef struct INSTRUCT_BLKU_INFO {
    double ibu_factor;
    double ibu_value2;
    double ibu_coupon;              /* percent */
    double ibu_value4;
    int ibu_skip;
    struct INSTRUCT_BLKU_INFO *ibu_nextp;
} INSTRUCT_BLKU_INFO;

typedef struct INSTRUCT_MISC_INFO {
    double imisc_head[4];
    int imisc_n_named;              /* at most 500 */
    char (*imisc_names)[21];
    double *imisc_values;
    int imisc_n_ints;               /* at most 25 */
    int imisc_ints[25];
    int imisc_n_entries;            /* at most 16 */
    struct {
        int a, b;
        double v;
    } imisc_entries[16];
} INSTRUCT_MISC_INFO;

typedef struct INSTRUCT_TRBLKU_INFO {
    struct INSTRUCT_TRBLKU_INFO *itru_nextp;
    char itru_name[INSTRUCT_TRNAME_SIZE];
    int itru_pseudo_type;           /* 4 collateral; 5, 6, 7 credit; else ordinary */
    double itru_dist[9];
    double itru_credit[2];
    INSTRUCT_BLKU_INFO *itru_blkup;
    INSTRUCT_MISC_INFO *itru_miscp; /* read from the first record only */
} INSTRUCT_TRBLKU_INFO;

/* The callbacks' signatures (stored in QELMMISC as QELM_HOOK_FCN). */
typedef int (*QELM_INSTRUCT_BODY_FCN)(QELM *qelmp, INSTRUCT_BODY_INFO **outpp);

typedef int (*QELM_INSTRUCT_TRBLK_FCN)(QELM *qelmp, INSTRUCT_TRBLK_INFO **outpp);

typedef int (*QELM_INSTRUCT_SCHED_FCN)(QELM *qelmp, INSTRUCT_SCHED_INFO **outpp);

typedef int (*QELM_INSTRUCT_COLLAT_FCN)(QELM *qelmp, INSTRUCT_POOL_INFO **outpp, int yymm, int run_kind, int zero);

typedef int (*QELM_INSTRUCT_TRBLKU_FCN)(QELM *qelmp, INSTRUCT_TRBLKU_INFO **outpp, int yymm);

/* ---- Writing a deal's update file (engine/cduwrite) ----
** qelm_write_cdu writes the handle's state as the update file of its
** update month: to the caller's stream (left open) when one is given, else
** (with no INSTRUCT callback) to "<dir>/<yymm>/<deal file name>.CDU" under
** dir or the deal's own update-file directory. The options text is
** searched for its words (CDA_FILE, NO_CHECK, COLLAT_SCALED, FACTOR_TRUNC_n,
** GNMA_TAPE_c, XRS_FRAC, COLLAR_DATETIME word, FORECASTED_CDU). The INSTRUCT
** callback, when given, receives the update records of every tranche once
** at the end (and no file is written unless a stream is given); the list
** is freed when it returns. Returns 0; every failure is raised. */

/* The section hook: called at fixed points with a key naming the point,
** the item about to be written (which the hook may change in place) and
** an extra pointer (NULL unless the key says otherwise). */
typedef void (*CDU_LABEL_FCN)(const char *key, void *item, void *extra);

/* A tranche's rating for one agency on its factor line: the rating and,
** when not NULL, the text of its at-pay-date clause. */
typedef struct WCDU_RATING {
    char *wcdurt_rating;
    char *wcdurt_at_paydate;
} WCDU_RATING;

/* A rating watch on a factor line. wcduw_action indexes "???", "UPGRADE",
** "DOWNGRADE", "UNCERTAIN", "REMOVE". */
typedef struct WCDU_WATCH {
    struct WCDU_WATCH *wcduw_nextp;
    int wcduw_agency;  /* index in the handle's agency list */
    int wcduw_action;
    long wcduw_date;   /* YYYYMMDD */
} WCDU_WATCH;

/* The factor line of one tranche as handed to the hook "TRFACTOR:" and
** then written. The five amounts are 8888888 (not given) until the hook
** sets them. Ratings (one entry per agency of the handle, each NULL or a
** WCDU_RATING) and watches are NULL until the hook makes them, each
** vector, record and text allocated separately with malloc; the writer
** releases them with free after the line. */
typedef struct WCDUTRFAC {
    int wcdutrfac_trancheno;
    const char *wcdutrfac_name;     /* the long name */
    const char *wcdutrfac_cusip;
    double wcdutrfac_coupon;
    double wcdutrfac_factor;
    unsigned char wcdutrfac_no_balance; /* original balance below 0.0005: the factor is an amount */
    double wcdutrfac_intpmt;
    double wcdutrfac_prinpmt;
    double wcdutrfac_writedown;
    double wcdutrfac_intshort;
    double wcdutrfac_couponcapshort;
    WCDU_RATING **wcdutrfac_ratings;
    WCDU_WATCH *wcdutrfac_watches;
    long wcdutrfac_paydate;         /* 0: not given */
} WCDUTRFAC;

/* One row of an update file's distribution tables. wcdudst_kind is the
** tranche's pseudo-kind code and selects the row form: 0, 1, 2, 3, 9, 15
** tranche rows; 4 collateral; 5, 6, 7 credit; 10 expense; 12, 13 hedge;
** any other kind writes nothing. The meaning of each value slot follows
** the table's column heads. */
enum { WCDUDST_NVALUES = 24 };

typedef struct WCDUDST {
    int wcdudst_kind;
    const char *wcdudst_name;
    double wcdudst_value[WCDUDST_NVALUES];
} WCDUDST;

/* The lines of one payment block of an update file. The label is the
** text written after the block number, quotes included; the shortfall
** text holds the ready-made " ACCUM_SHORTFALL <kind> <amount>" entries.
** Room: a quoted long name of up to 1024 characters with "#<position>",
** and all twelve shortfall entries. */
enum { WCDUBLK_LABEL_SIZE = 1048, WCDUBLK_SHORTFALL_SIZE = 12 * 64 + 1 };

struct BLOCK_STAGE;

typedef struct WCDUBLK {
    int wcdublk_blockno;
    char wcdublk_label[WCDUBLK_LABEL_SIZE];
    double wcdublk_factor;           /* or the amount, in amount mode */
    double wcdublk_prev_factor;
    int wcdublk_comments;            /* add the explanatory comments */
    double wcdublk_accrete_rate;     /* 0: the block does not accrete */
    double wcdublk_accrete_factor;
    char wcdublk_shortfalls[WCDUBLK_SHORTFALL_SIZE];
    long wcdublk_next_paydate;       /* YYYYMMDD */
    long wcdublk_blk_paydate;        /* the block's own; 0 or 99999999 none */
    unsigned char wcdublk_amount_mode; /* original balance below 0.0005 */
    double wcdublk_coupon;           /* negative: not written */
    double wcdublk_couponcap_rate;   /* negative: not written */
    int wcdublk_trancheno;
    int wcdublk_last_intpay_date;    /* YYYYMMDD, 0 none */
    const struct BLOCK_STAGE *wcdublk_stagep;
    const char *wcdublk_triggered_stages; /* or NULL */
    double wcdublk_int_on_bal_reduction;
    unsigned char wcdublk_startbal_expr;
    double wcdublk_origbal;
    double wcdublk_value2;           /* the INSTRUCT block values the loader carries */
    double wcdublk_value4;
} WCDUBLK;

/* The line of one credit enhancement: kind 0 reserve fund, 1 letter of
** credit, 2 financial guaranty; its claim buckets in list order (or
** NULL). */
struct CLAIM_BUCKET;

typedef struct WCDUCRED {
    int wcducred_kind;
    const char *wcducred_name;
    double wcducred_start_bal;
    double wcducred_total_payout;
    const struct CLAIM_BUCKET *wcducred_buckets;
} WCDUCRED;

/* The miscellaneous values of an update file (its MISCVARS lines), filled
** by the writer from the deal's state (or by a host through the section
** hook "WCDUMISCP:") and written by qelm_write_cdu_miscvars. Vectors are
** NULL when not kept; the account vectors are indexed by group number,
** the prior-year basis vectors by tranche number. The schedule entries and
** the index triggers are sized from the deal's schedule and index counts.
** The writer empties the names of zero-valued variables of a forecasted
** update and sets the two written marks. */
enum { WCDUMISC_MAX_CLASS_VECTSIZE = 200 };

struct CLASS;

typedef struct WCDUMISC_SCHED {
    int wms_schedno;
    int wms_trigger;                /* 1: a triggered trigger schedule */
    double wms_shortfall;           /* a shortfall schedule's amount, 0 none */
} WCDUMISC_SCHED;

typedef struct WCDUMISC {
    double wcdumisc_accounts[3];          /* TOTAL, INTEREST, PRINCIPAL */
    double *wcdumisc_group_accounts[3];   /* the same per group number */
    double wcdumisc_short_values[3];      /* the second to fourth numbers of the short MISCVARS line */
    char **wcdumisc_varnames;             /* define variables to be written ("" skipped) */
    double *wcdumisc_varvalues;
    int wcdumisc_nvars;
    double *wcdumisc_py_basis;            /* per tranche number */
    double *wcdumisc_prev_py_basis;
    int *wcdumisc_index_triggers;         /* index numbers whose initial value is a trigger */
    int wcdumisc_nindex_triggers;
    int wcdumisc_nscheds;
    WCDUMISC_SCHED *wcdumisc_scheds;
    int wcdumisc_nalloc_short;
    struct CLASS *wcdumisc_alloc_short[WCDUMISC_MAX_CLASS_VECTSIZE];
    int wcdumisc_nwdbalint_short;
    struct CLASS *wcdumisc_wdbalint_short[WCDUMISC_MAX_CLASS_VECTSIZE];
    double *wcdumisc_stl_accounts[2];     /* ISP, SAP per group number */
    int wcdumisc_total_written;
    int wcdumisc_interest_written;
} WCDUMISC;

/* ---- Override-asset requests ----
** The record the engine fills in the top deal's handle before it calls
** altu_override_asset_parse_fcn(handle, pool): the attributes it asks for
** (ovrdps_req_codes, ovrdps_n_req of them) and one answer slot for each
** (ovrdps_answers), preset to QELMOVRDPS_UNANSWERED. The callback writes
** answers, may change the answer mode and must return 0. */

enum {
    QELMOVRDPS_ASSET_MAX_CF_LENGTH = 0,
    QELMOVRDPS_ASSET_NOTIONAL_FLAG = 1,
    QELMOVRDPS_ASSET_PAY_DAY = 2,
    QELMOVRDPS_ASSET_FREQ = 3,
    QELMOVRDPS_ASSET_MATURITY_DATE = 4,
    QELMOVRDPS_ASSET_CURRENT_BALANCE = 5,
    QELMOVRDPS_ASSET_REFERENCE_FACE = 6,
    QELMOVRDPS_ASSET_REREMIC_PRINCIPAL = 7,
    QELMOVRDPS_ASSET_SERVICING_MARKER = 8,
    QELMOVRDPS_ASSET_FIRST_LOSS = 9,
    QELMOVRDPS_ASSET_SECOND_LOSS = 10,
    QELMOVRDPS_ASSET_COUPON = 11,
    QELMOVRDPS_MAX_N_REQ_ATTRIBS = 12,
    QELMOVRDPS_N_SLOTS = 13 /* entries of the code and answer vectors */
};

#define QELMOVRDPS_UNANSWERED 8888888.0

typedef struct QELM_OVRD_ASSET_REQ {
    void *ovrdps_userp;         /* altu_override_asset_parse_userp */
    int32_t ovrdps_asset_kind;  /* 1 REMIC pool, 2 loan data already held, 3 other */
    int32_t ovrdps_not_allowed; /* 1: the host may not supply this asset's cash flows */
    int32_t ovrdps_n_req;       /* requested codes, at most QELMOVRDPS_MAX_N_REQ_ATTRIBS */
    int32_t *ovrdps_req_codes;  /* QELMOVRDPS_N_SLOTS codes */
    double *ovrdps_answers;     /* QELMOVRDPS_N_SLOTS answers */
    int32_t ovrdps_answer_mode; /* 0 ordinary, 1 serve when all answered, 2 serve */
} QELM_OVRD_ASSET_REQ;

/* ---- Host override of asset cash flows ----
** qelm_override_asset_cf_fcn(handle, pool) is called for a pool backed by
** another deal's tranche. It finds this control record through the
** handle (qelm_ovrd_asset_cf_ctrlp) and sets ovrdcf_ctrl_flag. To supply
** the flows (QELMOVRDCF_USE_OVERRIDE) it sets
** oactl_asset_provided_base_paydate (and oactl_asset_provided_face when its
** vectors are for another face), hands each vector of
** oactl_req_vect_types to qelm_ovrdset_asset_vect, all of one length, and
** returns 0; any other return value is fatal. QELMOVRDCF_USE_STD_CALC asks
** for the engine's own calculation (the child deal's run). */

enum { QELMOVRDCF_USE_OVERRIDE = 0, QELMOVRDCF_USE_STD_CALC = 1 };

/* Vector types: the code is the position in qelm_ovrdcf_type_namelist. */
enum {
    QELMOVRDCF_VPAYDATES = 0,
    QELMOVRDCF_VPRINCIPAL = 1,
    QELMOVRDCF_VINTEREST = 2,
    QELMOVRDCF_VCASHFLOW = 3,
    QELMOVRDCF_VBALANCE = 4,
    QELMOVRDCF_VSCHEDPRINCIPAL = 5,
    QELMOVRDCF_VOPTIMALINTEREST = 6,
    QELMOVRDCF_VLOSSPRINCIPAL = 7,
    QELMOVRDCF_VRECOVPRINCIPAL = 8,
    QELMOVRDCF_VLOSSINTEREST = 9,
    QELMOVRDCF_VPERFORMING_BAL = 10,
    QELMOVRDCF_VPREPAYPENALTY = 11,
    QELMOVRDCF_VDEFINTBAL = 12,
    QELMOVRDCF_VPIKCURBAL = 13,
    QELMOVRDCF_VPIKCURPMT = 14,
    QELMOVRDCF_VPIKCURAMT = 15,
    QELMOVRDCF_VDAYS_ACCRUED = 16,
    QELMOVRDCF_VCOUPON = 17,
    QELMOVRDCF_VUNREALIZED_WRITEDOWNACCUM = 18,
    QELMOVRDCF_VIMPLIED_WRITEDOWN = 19,
    QELMOVRDCF_VCOUPONCAPSHORT = 20,
    QELMOVRDCF_VPAYBACKCPCAPSHORT = 21,
    QELMOVRDCF_VNSINTSHORT = 22,
    QELMOVRDCF_N_TYPES = 23,
    QELMOVRDCF_TYPE_LIST_SIZE = 24 /* entries allocated for oactl_req_vect_types */
};

typedef struct QELM_OVRD_ASSET_CF_CTRL {
    void *oactl_userp;                       /* qelm_override_asset_cf_userp */
    int oactl_not_allowed;                   /* 1: the deal does not allow an override of this asset */
    int oactl_n_req_vects;                   /* entries of oactl_req_vect_types */
    int *oactl_req_vect_types;               /* the vector types the asset needs */
    long oactl_first_determdate;             /* YYYYMMDD of collateral period 0 */
    int ovrdcf_ctrl_flag;                    /* QELMOVRDCF_*; preset by the engine, the host may change it */
    long oactl_asset_provided_base_paydate;  /* host: the date of the first vector entry */
    double oactl_asset_provided_face;        /* host: the face the vectors are for; above 0.01 rescales */
} QELM_OVRD_ASSET_CF_CTRL;

typedef int (*QELM_OVERRIDE_ASSET_CF_FCN)(struct QELM *qelmp, void *pip);

/* ---- Deal-tree partitions ---- */

/* One partition of the top deal's pools (24 bytes): the host's list of
** partitions is a chain of these, ended by NULL; the pools are those of
** the top deal. */
typedef struct QELM_DEALTREE_PARTITION {
    struct QELM_DEALTREE_PARTITION *dtpart_next;
    int32_t dtpart_npools;
    void **dtpart_pools; /* dtpart_npools POOL_INFO pointers */
} QELM_DEALTREE_PARTITION;

/* ---- Additional-information requests ---- */

#define QELMADDLINFO_RETVAL_INT_NA (-32761)

#define QELMADDLINFO_RETVAL_LONG_NA (-33332761)

#define QELMADDLINFO_RETVAL_DBL_NA (-1e29)

/* Deal and update-file facts. */
#define QELMADDLINFO_DEAL_DESCRIPTION 2

#define QELMADDLINFO_TRUSTEE_DEAL 3

#define QELMADDLINFO_TRUSTEE_INDENTURE 4

#define QELMADDLINFO_TRUSTEE_OWNER 5

#define QELMADDLINFO_SERVICER_SUB 6

#define QELMADDLINFO_SERVICER_MASTER 7

#define QELMADDLINFO_SERVICER_SPECIAL 8

#define QELMADDLINFO_LATEST_CDU_IS_PARTIAL 14

#define QELMADDLINFO_CDU_MISCVARS_2 15

#define QELMADDLINFO_COLLAT_SECTION_OVER 20

#define QELMADDLINFO_GNMA_TAPE_ID 21

#define QELMADDLINFO_USES_DELINQ_MONTHS 27

#define QELMADDLINFO_EARLIEST_CDU_DATE 32

#define QELMADDLINFO_EARLIEST_CDA_DATE 33

#define QELMADDLINFO_SYSVAR_USAGE 34

#define QELMADDLINFO_COLLAT_IS_LOAN_LEVEL 35

#define QELMADDLINFO_MEGA_IS_WAVG 58

#define QELMADDLINFO_PREVIOUS_SERVICER_MASTER 65

#define QELMADDLINFO_PREVIOUS_SERVICER_SPECIAL 66

#define QELMADDLINFO_PREVIOUS_TRUSTEE_DEAL 67

#define QELMADDLINFO_MANAGER_COLLATERAL 68

#define QELMADDLINFO_COUNTRY_CODE 73

#define QELMADDLINFO_COLLAT_TRANSACT_SET 76

#define QELMADDLINFO_DEFINE_TABLES 80

#define QELMADDLINFO_PREVIOUS_MANAGER_COLLATERAL 86

#define QELMADDLINFO_ASSET_TYPES 98

#define QELMADDLINFO_IS_PAYRULE_CDU_DATE 100

#define QELMADDLINFO_POOL_COUNTS 101

#define QELMADDLINFO_WAVG_POOL_COUNT 102

#define QELMADDLINFO_CHILD_CDU_MONTHS 103

#define QELMADDLINFO_CDU_ASOF_DATES 104

#define QELMADDLINFO_TRANCHE_DISPLAY_ORDER 105

#define QELMADDLINFO_USES_CLASS_FORECAST 107

#define QELMADDLINFO_INPUT_MACROS 110

#define QELMADDLINFO_SERVFEE_PAID_BY_RULES 111

#define QELMADDLINFO_RATING_AGENCY_SHORT_NAME 115

#define QELMADDLINFO_DEAL_VERSION 116

#define QELMADDLINFO_DEAL_CREATED_DATE 119

#define QELMADDLINFO_DEAL_BUSINESS_CENTER 126

#define QELMADDLINFO_WATERFALL_REPORT 130

#define QELMADDLINFO_COLLAT_DATA_LEVEL 133

#define QELMADDLINFO_CDU_MONTH_LAG 137

#define QELMADDLINFO_HAS_EXPORT_VARS 139

#define QELMADDLINFO_NOT_AT_TRADING_ACCURACY 191

#define QELMADDLINFO_MARKET_CATEGORY 211

#define QELMADDLINFO_PREVIOUS_FULL_DEALNAME 232

/* The frame's own codes. */
#define QELMADDLINFO_PI_CURRENCY 61

#define QELMADDLINFO_GET_PI_INFO 155

#define QELMADDLINFO_DEAL_DATA_FROM_CHILD 157

#define QELMADDLINFO_IS_DEAL_DATA_FROM_CHILD 990

#define QELMADDLINFO_HAS_PAYRULE_SCRIPT 10000

#define QELMADDLINFO_STDVAR_SNAPSHOT 10001

#define QELMADDLINFO_DEALTREE_PARTITIONS 210

#define QELMADDLINFO_CDL_INFO 181

#define QELMADDLINFO_TR_DEAL_PART 194

/* The deal's forbearance treatments, and a house-price index file the host
** names (selectors GET_HPI_*). */
#define QELMADDLINFO_GET_FORB_TREATMENT 184

#define QELMADDLINFO_GET_HPI_INFO 180

/* A tranche's rating by one agency, at issue and latest. */
#define QELMADDLINFO_TR_ORIG_RATING_MD 10

#define QELMADDLINFO_TR_ORIG_RATING_SP 11

#define QELMADDLINFO_TR_ORIG_RATING_DP 12

#define QELMADDLINFO_TR_ORIG_RATING_FT 13

#define QELMADDLINFO_TR_RATING_MD 46

#define QELMADDLINFO_TR_RATING_SP 47

#define QELMADDLINFO_TR_RATING_DP 48

#define QELMADDLINFO_TR_RATING_FT 49

/* Identifiers a host sets on a tranche (inpval_int SET_TR_*), and tranche
** facts (inpval_int QELMADDLINFO_GET_TR_*). */
#define QELMADDLINFO_SET_TR_INFO 202

#define SET_TR_CUSIP 1

#define SET_TR_ISIN 2

#define SET_TR_BBGID 3

#define SET_TR_BBGTK 4

#define SET_TR_CSI 5

#define QELMADDLINFO_GET_TR_INFO 217

#define QELMADDLINFO_GET_TR_CSI 1

#define QELMADDLINFO_GET_TR_EXCHANGE_DATES 2

#define QELMADDLINFO_GET_TR_BALANCE_REDUCTIONS 3

#define QELMADDLINFO_GET_TR_ORIG_COUPON 4

#define QELMADDLINFO_GET_TR_FULL_NAME 5

/* The deal statistics of a group's DEALSTATS lists. */
#define QELMADDLINFO_DEALSTATS_LATEST 72

#define QELMADDLINFO_DEALSTATS_LIST 124

#define QELMADDLINFO_GET_DEALSTATS_INFO 169

#define GET_HPI_INDEX 0

#define GET_HPI_REGION_TYPE 1

#define GET_HPI_FREQ 2

#define GET_HPI_DATA_SOURCE 3

#define GET_HPI_COUNTRY 4

#define GET_HPI_ASSET_CLASSES 5

/* Collateral group facts. */
#define QELMADDLINFO_GROUP_DRAWS 22

#define QELMADDLINFO_GROUP_AGENCY_TYPE 25

#define QELMADDLINFO_GROUP_CFTYPE 26

#define QELMADDLINFO_IS_COMMERCIAL_DEAL 28

#define QELMADDLINFO_GROUP_PARSE_LEVEL 29

#define QELMADDLINFO_GROUP_DELINQ_AVAIL 41

#define QELMADDLINFO_GROUP_COLLAT_TYPE 45

#define QELMADDLINFO_GROUP_CDOTEST 69

#define QELMADDLINFO_GROUP_CURRENCY 127

#define QELMADDLINFO_GROUP_HAS_ABS_SUMMARY_INFO 135

#define QELMADDLINFO_SUBSET_GRP_PARENT_GRPS 140

#define QELMADDLINFO_GROUP_HAS_SHIFTINT 168

#define QELMADDLINFO_GET_LASTCDU_ACCOUNT 172

#define QELMADDLINFO_SET_LASTCDU_ACCOUNT 173

#define QELMADDLINFO_GET_GROUP_INFO 176

#define QELMADDLINFO_GROUP_PDL_METHOD 219

/* Attributes (addl_info_no) of QELMADDLINFO_GET_GROUP_INFO. */
#define GET_GROUP_SUBGROUPS 1

#define XRS_IO_METHOD 2

#define GET_GROUP_GROUND_GROUPS 3

#define GET_GROUP_COUPON_METHOD 4

#define GET_GROUP_CREDSUPP_OC 5

#define GET_GROUP_CASH_ASSET_BAL 6

/* Tranche facts. */
#define QELMADDLINFO_TR_REPORTED_INTPMT 0

#define QELMADDLINFO_TR_REPORTED_PRINPMT 1

#define QELMADDLINFO_TR_COLLAT_AGENCY 23

#define QELMADDLINFO_TR_COLLAT_CFTYPE 24

#define QELMADDLINFO_TR_PARSE_LEVEL 30

#define QELMADDLINFO_SCHEDULE_NAMES 50

#define QELMADDLINFO_TR_ISSUE_RATINGS 55

#define QELMADDLINFO_TR_LATEST_RATINGS 56

#define QELMADDLINFO_SET_TR_TAX_ISSUE_PRICE100 57

#define QELMADDLINFO_TR_CURRENCY 60

#define QELMADDLINFO_TR_PAID_DOWN_REPORT 62

#define QELMADDLINFO_SET_TR_TAX_ISSUE_YIELD 63

#define QELMADDLINFO_TR_LEGAL_MATURITY 74

#define QELMADDLINFO_TR_HAS_UPDATE_HISTORY 77

#define QELMADDLINFO_TR_CAN_PIK 84

#define QELMADDLINFO_TR_ALT_CUSIPS 85

#define QELMADDLINFO_TR_CINS 88

#define QELMADDLINFO_TR_ISINS 89

#define QELMADDLINFO_TR_REPORTED_PAID_DOWN 90

#define QELMADDLINFO_TR_PAYMENT_DATE 91

#define QELMADDLINFO_TR_HAS_RULE_MARKED_BLOCK 93

#define QELMADDLINFO_TR_COMMENT 109

#define QELMADDLINFO_TR_RATING_WATCH 113

#define QELMADDLINFO_TR_RELEASE_DATE 131

#define QELMADDLINFO_TR_FULLY_INSURED 170

#define QELMADDLINFO_TR_PREV_REPORTED_VALUES 186

#define QELMADDLINFO_TR_INDEX_DEPENDENCIES 203

#define QELMADDLINFO_TR_PAYRULE_SCHEDULES 209

#define QELMADDLINFO_TR_REPORTED_VALUES 224

#define QELMADDLINFO_MAKE_WHOLE_AMTS 240

#define QELMADDLINFO_SET_DEAL_TERMINATE_DATE 99

#define QELMADDLINFO_SET_REINV_END_DATE 223

#define QELMADDLINFO_DEAL_CLOCK_INFO 228

#define QELMADDLINFO_INPVAL_GET_DCI_DETERM_DATE 1

#define QELMADDLINFO_CURR_EXCHANGE_RATES 142

#define QELMADDLINFO_CMBS_RESET_PREPAY_SPEED 150

#define QELMADDLINFO_BENEFIT_PROGRAMS 165

#define QELMADDLINFO_ALLOW_BANKRUPTCY_FORECASTING 167

#define QELMADDLINFO_SET_FORB_TREATMENT 185

#define QELMADDLINFO_RULES_BUY_COLLAT 189

#define QELMADDLINFO_GET_OPTR_INFO 193

#define QELMADDLINFO_SET_HLEG_TERM_PMT 199

#define QELMADDLINFO_IS_MASTER_TRUST 201

#define QELMADDLINFO_CORRESPONDING_SERIES_TRANCHE 204

#define QELMADDLINFO_ABS_SUMMARY_INFO_LISTS 208

#define QELMADDLINFO_SET_REPAYMDR_BASIS 212

#define QELMADDLINFO_DEAL_DETERMINED_ASSUMPTIONS 214

#define QELMADDLINFO_LOSSSEV_GROSS_RECOV_INTLOSS_AFTER_PRINC 216

#define QELMADDLINFO_EXCLUDE_NONPERF_FROM_SUPPORT_BASIS 218

#define QELMADDLINFO_DEALER_REFI 226

#define QELMADDLINFO_DRS_FCAST 230

#define QELMADDLINFO_DEAL_RESET_APPLIED 231

#define QELMADDLINFO_SET_OPTR_TODO_DATE 233

#define QELMADDLINFO_GET_DEAL_TERMINATE_INFO 234

#define QELMADDLINFO_SET_DEAL_TERMINATE_INFO 235

#define QELMADDLINFO_LEDGER_XFER_FCAST 237

#define QELMADDLINFO_DEAL_RELATED 239

/* The deal's termination record (codes 234 and 235). Code 235 reads only
** the first two fields; there -33332761 and -32761 leave them unchanged. */
typedef struct QELM_DEAL_TERMINATE_INFO {
    long qelmdti_terminate_date;         /* YYYYMMDD, 0 none */
    int qelmdti_redeem_with_accruedint;  /* 1: the tranches are redeemed with their accrued interest */
    int qelmdti_terminate_curper;        /* the period of the date */
    int qelmdti_npers_to_terminate;      /* periods from the first run period to it */
    unsigned char qelmdti_marks[2];      /* read by the collateral run */
} QELM_DEAL_TERMINATE_INFO;

/* ---- Host edits of a loaded deal ---- */

#define QELMADDLINFO_PIP_SPLIT 161

#define QELMADDLINFO_PIP_SPLIT_DO 0

#define QELMADDLINFO_PIP_SPLIT_UNDO 1

#define QELMADDLINFO_SET_ADDL_GROUP 182

#define SET_ADDL_GROUP_REMOVE 0

#define SET_ADDL_GROUP_NEW 1

#define SET_ADDL_GROUP_ADD_ASSETS 2

#define QELMADDLINFO_SET_ADDL_ENTITY 236

#define SET_ADDL_ENTITY_REMOVE 100

#define SET_ADDL_ENTITY_GROUP_NEW 201

#define SET_ADDL_ENTITY_GROUP_ADD_ASSETS 202

#define SET_ADDL_ENTITY_TRANCHE 301

#define SET_ADDL_ENTITY_EXPENSE 302

#define QELMADDLINFO_SET_ACCOUNT_HOLDBACK 183

#define QELMADDLINFO_SET_GROUP_ADDLCF 192

#define QELMADDLINFO_SET_CCP_HOLDBACK 227

#define QELMADDLINFO_PIP_CONTRIB_FRAC 148

#define QELMADDLINFO_CONTRIB_IN_DEAL 0

#define QELMADDLINFO_CONTRIB_PRINC_FRAC 1

#define QELMADDLINFO_CONTRIB_TO_TOP_DEAL 2

/* Option bits of code 148's inpval_int. */
#define QELMADDLINFO_INPVAL_CONTRIB_ZERO_PCT_AS_ONE 4

#define QELMADDLINFO_INPVAL_CONTRIB_NOTIONAL_IF_SETTING 8

#define QELMADDLINFO_INPVAL_CONTRIB_EXCLUDE_PIK 16

/* Account kinds of code 183. */
#define QELM_ACCOUNT_INTEREST 1

#define QELM_ACCOUNT_PRINCIPAL 2

/* Added group cash-flow types of code 192: recoveries of earlier losses. */
#define QELMADC_TYPE_RPL 0

/* An account holdback of a group (code 183), copied by the deal. */
typedef struct QELMAHB {
    int32_t qelmahb_mode;          /* 0 entries are fractions of the account, 1 amounts; else nothing held */
    int32_t qelmahb_n;             /* index of the last entry of qelmahb_v_holdback */
    double *qelmahb_v_holdback;    /* n + 1 entries by collateral period, the last for later periods */
    int32_t qelmahb_n_release;     /* number m of release fractions */
    double *qelmahb_v_release;     /* m + 1 entries, entry 0 not used; NULL: all 0 */
} QELMAHB;

/* The deal's clean-up-call holdback (code 227), copied by the deal. */
typedef struct QELMCCPHB {
    int32_t qelmccphb_kind;        /* 1 a fraction of the redemption amount, 2 an amount; else nothing held */
    double qelmccphb_value;
    double qelmccphb_cap_frac;     /* the held amount is at most this fraction of itself */
    int32_t qelmccphb_nper;        /* periods to hold; negative counts as 0 */
} QELMCCPHB;

/* Bases of the repayment default rate (code 212). */
#define QELM_REPAYMDR_BASIS_ORIGBAL 0

#define QELM_REPAYMDR_BASIS_STARTBAL 1

/* Tranche coupons and index use. */
#define QELMADDLINFO_TR_NOTIONAL_COUPON 44

#define QELMADDLINFO_TR_CURRENT_COUPON 82

#define QELMADDLINFO_TR_COLLAT_RATE 83

#define QELMADDLINFO_CALCULATED_COUPON 87

#define QELMADDLINFO_TR_ATTRIBS 122

#define QELMADDLINFO_TR_ORIG_COUPON 144

#define QELMADDLINFO_TR_COUPON_INDEX_USED 178

/* Deal indexes: proxies, host references, IDX files, determination dates. */
#define QELMADDLINFO_IDX_FILE_NAME 42

#define QELMADDLINFO_GET_INDEX_DESCRIPTION 92

#define QELMADDLINFO_INDEX_DETERMINATION_DATE 114

#define QELMADDLINFO_GET_INDEX_PROXY 145

#define QELMADDLINFO_SET_INDEX_PROXY 146

#define QELMADDLINFO_SET_INDEX_FORECAST_RESOLUTION 220

#define QELMADDLINFO_SET_INDEX_REFERENCED 221

/* Forecast resolutions (addl_info_no of QELMADDLINFO_SET_INDEX_FORECAST_RESOLUTION,
** qelmmisc_index_forecast_resolution). */
#define QELMINDEX_DEFAULT_RESOLUTION 0

#define QELMINDEX_BY_SUBNAME_RESOLUTION 1

/* Settable formulas, standardized variables and deal amendments. */
#define QELMADDLINFO_GET_CF_REINV_INFO 125

#define QELMADDLINFO_SET_EXPR 128

#define QELMADDLINFO_SET_CF_REINV_RATE 154

#define QELMADDLINFO_ANALYZE_EXPR 141

#define QELMADDLINFO_GET_STDVAR_INFO 229

#define QELMADDLINFO_GET_DEAL_AMENDMENTS 238

/* Kinds of QELMDA_ACTION (and filters of QELMADDLINFO_GET_DEAL_AMENDMENTS). */
#define QELMDA_AMENDED_TERMINATE 0

#define QELMDA_AMENDED_OPTR_DATE 1

#define QELMDA_AMENDED_COLLAT_BALANCE 2

#define QELMDA_SET_DEAL_REPLACED 3

#define QELMDA_AMENDED_STANDARDVAR 100

/* One reported action of an applied amendment: per parameter, the amended
** value and the value before (typed values of the deal, or NULL). */
typedef struct QELMDA_ACTION {
    int32_t qelmda_act_kind;
    int32_t qelmda_act_nparams;
    void **qelmda_act_amended;
    void **qelmda_act_prev;
} QELMDA_ACTION;

/* One applied amendment: its date and reported actions. */
typedef struct QELMDA_INFO {
    int64_t qelmda_date;
    int32_t qelmda_nactions;
    QELMDA_ACTION **qelmda_actions;
} QELMDA_INFO;

/* The update-file options of QELMADDLINFO_CALCULATED_COUPON's inpval_int. */
#define QELMADDLINFO_INPVAL_CALCULATED_COUPON_CDU (-1)

#define QELMADDLINFO_INPVAL_CALCULATED_COUPON_CDU_NOTIONAL (-2)

/* Positions of the vector of QELMADDLINFO_TR_ATTRIBS. */
#define QELMADDLINFO_RETVAL_TR_ATTRIB_MODELING 0

#define QELMADDLINFO_RETVAL_TR_ATTRIB_WAC_IO 1

#define QELMADDLINFO_RETVAL_TR_ATTRIB_OUTSIDE_OF_DEAL 2

#define QELMADDLINFO_RETVAL_TR_ATTRIB_DM_INDEX 3

#define QELMADDLINFO_RETVAL_TR_ATTRIB_INDEX_LAG 4

#define QELMADDLINFO_RETVAL_TR_ATTRIB_INDEX_FLOOR_FOR_DM 5

#define QELMADDLINFO_RETVAL_TR_ATTRIB_PROPAGATE 6

/* Tranche balances, blocks and redemption dates. */
#define QELMADDLINFO_TR_FIRST_REDEEMDATE 9

#define QELMADDLINFO_TR_PREV_FACTOR_BAL 16

#define QELMADDLINFO_TR_FACTOR_BAL 17

#define QELMADDLINFO_TR_PREV_FACTOR_NOTIONAL_BAL 18

#define QELMADDLINFO_TR_FACTOR_NOTIONAL_BAL 19

#define QELMADDLINFO_TR_WRITEDOWN_ACCUM 59

#define QELMADDLINFO_TR_CAB_BASIS 64

#define QELMADDLINFO_TR_INTSHORT_ACCUM 97

#define QELMADDLINFO_TR_NSINT_SHORT_REPORTED 106

#define QELMADDLINFO_TR_NSINT_SSRA_REPORTED 118

#define QELMADDLINFO_TR_PY_BASIS 123

#define QELMADDLINFO_TR_LATEST_CDU_FACTOR 129

#define QELMADDLINFO_TR_COUPONCAP_SHORT_ACCUM 134

#define QELMADDLINFO_TR_IRR_BLOCKS 136

#define QELMADDLINFO_TR_REPORTED_AMOUNT 156

#define QELMADDLINFO_TR_BLOCKS 162

#define QELMADDLINFO_TR_ORIG_BALANCE 166

#define QELMADDLINFO_TR_START_BALANCES 187

/* List mode of QELMADDLINFO_TR_BLOCKS for the blocks of an IRR tranche. */
#define QELMADDLINFO_INPVAL_TR_BLOCKS_IRR 2

/* Balances, deal parts and run results. */
#define QELMADDLINFO_TR_STATS_VECTOR_FILLED 149

#define QELMADDLINFO_DEAL_SUPPORT_BALANCE 177

#define QELMADDLINFO_TR_BALS 190

#define QELMADDLINFO_SCENARIO_RESULTS_STATUS 197

#define QELMADDLINFO_ASOF_VALUE 222

/* The as-of selector of QELMADDLINFO_ASOF_VALUE for the update in force
** at the deal's settlement (beside QELM_ASOF_ISSUE, _LATEST_CDU, _PERIOD). */
#define QELM_ASOF_SETTLE_CDU 2

/* As-of flags in inpval_int. */
#define QELM_ASOF_ISSUE 0x01

#define QELM_ASOF_LATEST_CDU 0x04

#define QELM_ASOF_PERIOD 0x10

/* Credit enhancements, credit support and related tranches. */
#define QELMADDLINFO_TR_CREDIT_SUPPORT_ORIG 51

#define QELMADDLINFO_TR_CREDIT_SUPPORT_CUR 52

#define QELMADDLINFO_TR_CREDIT_SUPPORT_INFO 53

#define QELMADDLINFO_TR_CREDIT_SUPPORT_FORMULA 54

#define QELMADDLINFO_CREDIT_EXCESS_TO_TRANCHE 94

#define QELMADDLINFO_CREDIT_ON_TRANCHES 95

#define QELMADDLINFO_TR_ORIG_BALS 120

#define QELMADDLINFO_TR_CUR_BALS 121

#define QELMADDLINFO_CREDIT_TOTAL_PAYOUT_ACCUM 143

#define QELMADDLINFO_TR_NO_WRITEDOWN 153

#define QELMADDLINFO_CREDIT_COVERS 158

#define QELMADDLINFO_TR_UNREALIZED_WRITEDOWN 159

#define QELMADDLINFO_CREDIT_INFO 163

#define QELMADDLINFO_SUPPORT_BASIS_GROUPS 171

#define QELMADDLINFO_TR_SUPPORTED_TRANCHES 174

#define QELMADDLINFO_TR_SUPPORTING_TRANCHES 175

#define QELMADDLINFO_TR_EXCHANGES 179

#define QELMADDLINFO_IS_IN_CLASS 188

#define QELMADDLINFO_TR_PARI_PASSU_TRANCHES 195

#define QELMADDLINFO_TR_SENIOR_TRANCHES 196

#define QELMADDLINFO_CREDIT_SUPPORT_STATUS 198

#define QELMADDLINFO_TR_SUPPORTED_TRANCHES_CHECKED 205

#define QELMADDLINFO_TR_SUPPORTING_TRANCHES_CHECKED 206

#define QELMADDLINFO_TR_CREDIT_BASIS 207

#define QELMADDLINFO_TR_STRUCTURAL_BALANCES 215

#define QELMADDLINFO_GROUP_TERMINATION_VALUE 225

/* Sub-selectors (inpval_int) of QELMADDLINFO_CREDIT_INFO. */
#define QELMADDLINFO_CREDIT_INFO_REINVEST_AT 0

#define QELMADDLINFO_CREDIT_INFO_BALANCE_CAP 1

#define QELMADDLINFO_CREDIT_INFO_TOTAL_PAYOUT_CAP 2

#define QELMADDLINFO_CREDIT_INFO_COVERS_LIST 3

/* Option bits of the credit-support requests' inpval_int. */
#define QELMADDLINFO_INPVAL_FORMULA_NUMBERS 0x02

#define QELMADDLINFO_INPVAL_FORMULA_EXPAND 0x04

#define QELMADDLINFO_INPVAL_CREDIT_SUPPORT_GROUP_DIRECTED 0x40

#define QELMADDLINFO_INPVAL_CREDIT_SUPPORT_IGNORE_FULLY_INSURED 0x80

/* The step of the host's one-period callback at the end of a period. */
#define QELMINFO_1PER_WHEN_END 1

/* One rating of a tranche by one agency (QELMADDLINFO_TR_LATEST_RATINGS):
** the deal's record, rewritten by the next such request. */
typedef struct QELM_TR_RATING {
    char *trrating_text;        /* the rating, or "NA" */
    char *trrating_at_paydate;  /* the rating given after AT_PAYDATE, or NULL */
    int64_t trrating_date;      /* YYYYMMDD of the update that gave it, 0 none */
} QELM_TR_RATING;

/* A deal-language value record as QELMADDLINFO_ASOF_VALUE reads it: five
** leading 8-byte fields it does not read, then the value in the running
** period, as of issue, as of the settlement update and as of the latest
** update (-1e20 not set). */
typedef struct QELM_ASOF_VALUE {
    int64_t asofval_reserved[5];
    double asofval_period;
    double asofval_issue;
    double asofval_settle_cdu;
    double asofval_latest_cdu;
} QELM_ASOF_VALUE;

/* Sub-selectors (addl_info_no) of QELMADDLINFO_CDL_INFO. */
#define QELMADDLINFO_CDL_OPEN 1

#define QELMADDLINFO_CDL_GETDATA 2

#define QELMADDLINFO_CDL_CLOSE 3

/* Selectors (addl_info_no) of QELMADDLINFO_GET_PI_INFO. */
#define GET_PI_CURRENCY 0

#define GET_PI_CUSIP 1

#define GET_PI_IS_PAID_DOWN 2

#define GET_PI_NEXT_PAYDATE 3

#define GET_PI_ASSETBACK_TYPE 4

#define GET_PI_REREMIC_CATEGORY 5

#define GET_PI_STATED_MATURITY 6

#define GET_PI_GROSSRATE 7

#define GET_PI_LOANSTAT_90_180 8

#define GET_PI_FORBEARANCE_AMT 9

#define GET_PI_FORBEARANCE_TREATMENT 10

#define GET_PI_SERVFEE 11

#define GET_PI_SPECIAL_SERVICING_FEE_RATE 12

#define GET_PI_CURRENT_ARM 13

#define GET_PI_WALA_SEASONED 14

#define GET_PI_LOANSTAT_SOLD_REO_AMT 15

#define GET_PI_ORIGTERM 16

#define GET_PI_TBA_TERM_TYPE 17

#define GET_PI_MEGA_REREMIC_STATUS 21

#define GET_PI_BBGID 22

#define GET_PI_DEFERINT 27

#define GET_PI_UNMODIFIED_GROSSRATE 135

#define GET_PI_STL_NMON_TO_STATUS 18

#define GET_PI_AMORT_IO_AMT 19

#define GET_PI_REMTERM 20

#define GET_PI_BENEFIT_PROGRAM 23

#define GET_PI_ACCRUEDINT 24

#define GET_PI_WB_INFO 25

#define GET_PI_WB_INFO_LEASE 26

#define GET_PI_AMORT_TYPES 28

#define GET_PI_ARM_PREMOD_WAC 263

#define GET_PI_ARM_PREMOD_SERVFEE 267

/* Information code 96: a pool's terms changed from the host; the
** selectors (addl_info_no). */
#define QELMADDLINFO_SET_PI_INFO 96

#define SET_PI_GROSSRATE 0

#define SET_PI_CURPMT 1

#define SET_PI_AMORT 2

#define SET_PI_ARM_INDEX 3

#define SET_PI_GROSSMARGIN 4

#define SET_PI_ARM_INTRESET_CAP 5

#define SET_PI_ARM_INTRESET_FLOOR 6

#define SET_PI_ARM_LIFE_CAP 7

#define SET_PI_ARM_LIFE_FLOOR 8

#define SET_PI_ARM_INIT_PERCAP 9

#define SET_PI_ARM_NEXT_INTRESET 10

#define SET_PI_ARM_NEXT_PMTRESET 11

#define SET_PI_ARM_MAX_NEGAM 12

#define SET_PI_STL_NMON_TO_STATUS 13

#define SET_PI_BENEFIT_PROGRAM 14

#define SET_PI_STL_BP_ELIGIBILITY_FRAC 15

#define SET_PI_SERVFEE 16

#define SET_PI_NON_PERFORMING 17

#define SET_PI_STL_STATUS_TO_REPAY 18

#define SET_PI_FORBEARANCE_AMT 19

#define SET_PI_REMTERM 20

#define SET_PI_WALA 21

#define SET_PI_BALLOON 22

#define SET_PI_NOAMORT_MOS 23

#define SET_PI_STL_IBR_PMT_FRAC 24

#define SET_PI_WB_INFO_LEASE 25

#define SET_PI_CLUSTER_INDEPENDENT 26

#define SET_PI_FORBEARANCE_AMT_BY_TREATMENT 27

#define SET_PI_FORBEARANCE_TREATMENT 28

#define SET_PI_UNMODIFIED_GROSSRATE 128

/* Columns of the GET_PI_STL_NMON_TO_STATUS table: one per student-loan
** status; a cell of a status change at month 0 holds this value. */
#define QELM_PI_STL_N_STATUS 7

#define QELM_PI_STL_NMON_AT_ONCE 1001

/* The DEFERINT terms of a pool (GET_PI_DEFERINT): SACTERM (9999 FULL) and
** CURAMT (-1.0 ROLL_FROM_ISSUE). */
typedef struct QELM_PI_DEFERINT {
    int32_t deferint_sacterm;
    double deferint_curamt;
} QELM_PI_DEFERINT;

/* One amortisation phase of a pool (GET_PI_AMORT_TYPES): the loan month it
** starts at and its amortisation type. */
typedef struct QELM_PI_AMORT_PHASE {
    int32_t amortph_start_month;
    int32_t amortph_amort_type;
} QELM_PI_AMORT_PHASE;

/* One income of a whole-business asset (GET_PI_WB_INFO): made once per
** income and handed out again by later requests; owned by the deal. */
typedef struct QELM_PI_WB_INCOME {
    struct QELM_PI_WB_INCOME *income_next;  /* next income, NULL at the end */
    const char *income_name;                /* NULL when unnamed */
    int32_t income_type;                    /* 0 NONE, 1 FORMULA, 2 LEASE */
    const char *income_formula;             /* NULL for none */
} QELM_PI_WB_INCOME;

/* One lease of a lease income (GET_PI_WB_INFO_LEASE): made once per lease
** and owned by the deal; the host may edit the records and chain its own
** behind them, then put them in force with SET_PI_WB_INFO_LEASE. */
typedef struct QELM_PI_WB_LEASE {
    struct QELM_PI_WB_LEASE *lease_next;    /* next lease, NULL at the end */
    int32_t lease_origterm, lease_remterm, lease_offterm, lease_pmtcalc_period; /* months */
    double lease_curpmt;
    const char *lease_pmtcalc;              /* PMTCALC formula, NULL for none */
} QELM_PI_WB_LEASE;

/* Pool supply and modeled detail. */
#define QELMADDLINFO_OVRD_ASSET_CF_INFO 152

#define QELMADDLINFO_COLLAT_MODELED_DETAIL 200

/* Results of QELMADDLINFO_OVRD_ASSET_CF_INFO. */
#define QELMOVRDCF_ALLOWED 0

#define QELMOVRDCF_NOT_ALLOWED 1

#define QELMOVRDCF_TAKEN_AT_PARSE 2

/* Results of QELMADDLINFO_COLLAT_MODELED_DETAIL. */
#define QELMCOLLDETAIL_NONE 0

#define QELMCOLLDETAIL_LOAN_LEVEL 1

#define QELMCOLLDETAIL_ROLLED_LOAN_LEVEL 2

#define QELMCOLLDETAIL_WAVG_POOL 3

#define QELMCOLLDETAIL_PLUG_POOL 4

#define QELMCOLLDETAIL_DERIVED_POOL 5

#define QELMCOLLDETAIL_ASSUMED_POOL 6

#define QELMCOLLDETAIL_UPDATED_SCHED 7

#define QELMCOLLDETAIL_ORIG_SCHED 8

#define QELMCOLLDETAIL_UNSTATED 9

/* Loan-data names and pool identifiers. */
#define QELMADDLINFO_LIST_LOANDATA 78

#define QELMADDLINFO_PIP_UNIQUE_ID 112

#define QELMADDLINFO_GET_LOANDATA 160

/* Loan-level records of a pool. */
#define QELMADDLINFO_STUDENTLOAN_INFO 71

#define QELMADDLINFO_LOANDATA_BY_NAME 79

#define QELMADDLINFO_PREFUND_ADJUST 81

#define QELMADDLINFO_PI_PLACEHOLDER 147

#define QELMADDLINFO_PI_STDVAR_VECT 164

/* Loan-level values of a pool, and the deal's currencies. */
#define QELMADDLINFO_LOAN_DAYCOUNT 31

#define QELMADDLINFO_GROSS_FRACPER 36

#define QELMADDLINFO_SERV_FRACPER 37

#define QELMADDLINFO_ADDL_SERV_FRACPER 38

#define QELMADDLINFO_GET_PIARR_INFO 39

#define QELMADDLINFO_SET_PIARR_INFO 40

#define QELMADDLINFO_DEAL_CURRENCY 43

#define QELMADDLINFO_SYMVAR_LOANVAL 70

#define QELMADDLINFO_SYMVAR_IS_DEAL_LEVEL 75

#define QELMADDLINFO_POOL_PER_TO_COLL_PER 117

#define QELMADDLINFO_LOAN_PRODUCT_TYPE 132

#define QELMADDLINFO_RML_INFO 151

#define QELMADDLINFO_ASSET_PIK_INFO 108

/* A pool's pay-in-kind terms as QELMADDLINFO_ASSET_PIK_INFO shows them: one
** record per deal, rewritten by the next such request. */
typedef struct QELM_PIK_INFO {
    double qelmpik_rate;
    void *qelmpik_rate_expr;                /* the rate formula, NULL none */
    unsigned char qelmpik_daycount_method;  /* 0 without a day-count rule */
    unsigned char qelmpik_bday_method;      /* 0 without a business-day rule */
    double qelmpik_start_bal;               /* STARTBAL */
} QELM_PIK_INFO;

/* The head of a pool's arrearage record (ARREARAGE), as
** QELMADDLINFO_SET_PIARR_INFO takes it and QELMADDLINFO_GET_PIARR_INFO
** shows it. */
typedef struct PI_ARREARAGE_INFO {
    double piarr_curbal;
    double piarr_curpmt;
    double piarr_orig_pi;
    int32_t piarr_remterm;
} PI_ARREARAGE_INFO;

/* inpval_int of QELMADDLINFO_PIP_UNIQUE_ID without a pool. */
#define QELMADDLINFO_INPVAL_PIP_UNIQUE_ID_VERIFY 1

/* Sub-selectors (addl_info_no) of QELMADDLINFO_GET_LOANDATA. */
#define QELMADDLINFO_INPVAL_GET_LOANDATA_OR_CREATE 2

#define QELMADDLINFO_INPVAL_GET_LOANDATA_REMOVE 3

/* The additional-information block of a handle: the host writes the
** inputs, a request fills the results. */
typedef struct QELM_ADDL_INFO {
    void *inpval_pip;
    int64_t inpval_date;
    int32_t inpval_int;
    double inpval_dbl;
    char *inpval_str;
    void *inpval_ptr;
    int32_t retval_int;
    int64_t retval_long;
    double retval_dbl;
    int32_t *retval_vint;
    int64_t *retval_vlong;
    double *retval_vdbl;
    char **retval_vstr;
    void **retval_vptr;
    char *retval_str;
    void *retval_ptr;
    char *retval_errmsg;
} QELM_ADDL_INFO;

/* ---- Collateral edits (engine/api/qelm_colledit.cpp) ---- */

/* One instruction of a purchase or sale list (QELMMS_RBC_INFO): made zeroed
** by qelm_make_struct, which sets rbc_self. A list carried out is freed; one
** refused or failed stays the host's, its records no longer naming the pools
** held (released) or bought before the failure. rbc_amt: par in the pool's
** units; rbc_groupno: the group of RBC_RECOLLAT_GROUP and of a poolless RBC_HOLD. */
enum {
    RBC_PIP_SAME = 0,        /* buy the pool offered to the replace hook */
    RBC_PIP_NEW = 1,         /* buy a pool the host made with qelm_make_struct */
    RBC_PIP_FROM_COLLAT = 2, /* buy more of a pool of qelm_collat_list */
    RBC_RECOLLAT_GROUP = 3,  /* spend the share on the pools of group rbc_groupno */
    RBC_HOLD = 4             /* buy nothing; hold rbc_amt as cash */
};

typedef struct RBC_INFO {
    struct RBC_INFO *rbc_next;
    struct POOL_INFO *rbc_pip;
    int rbc_pip_type; /* RBC_* */
    double rbc_amt;
    int rbc_groupno;
    struct RBC_INFO *rbc_self;
} RBC_INFO;

/* Option bits of qelm_replace_collat_list. */
enum { QELM_REPLACE_COLLAT_NO_POSTPROC = 1, QELM_REPLACE_COLLAT_KEEP_WAVG = 2 };

/* Cluster modes qelm_cluster_pools accepts (6 clusters a plain deal optimally). */
enum { QELMDEAL_SEASONED_CLUSTERS = 2, QELMDEAL_SEASONED_WAVG = 3, QELMDEAL_OPTIMAL_CLUSTERS = 6 };

/* Modes of qelm_use_bv_coll: 0 regular collateral, 999 bond-value
** collateral; any other mode at or above 0 bond-value collateral when the
** deal has it; below 0 regular collateral. */
enum { QELM_USE_BV_SWITCHABLE_ON = 2, QELM_USE_BV_SWITCHABLE_OFF = 3, QELM_USE_BV_ON = 999 };

/* The host's options record of qelm_override_coll_cf. The header (the four
** switches and two values) is kept by the deal and given back by a
** read-back; everything else is optional (NULL: not given) and holds
** elements 0 .. rem_term. An element of -1e20 is not set. */
enum { QELM_CCFO_N_GROUP_VECTS = 12, QELM_CCFO_N_XRS_TYPES = 17 };

typedef struct QELM_COLL_CF_OVERRIDE {
    unsigned char qccfo_flags[4];  /* no compensation; reduce the cash flow by shortfalls; -; drop negative shortfalls */
    double qccfo_comp_cap;         /* a cap of 0 or more replaces the group's compensation cap */
    double qccfo_xrs_frac_input;   /* the made-up pool's XRS fraction input, used when above 0 */
    double *qccfo_vgross_coupon;   /* gross coupon per period, in place of interest x 1200 / balance */
    double *qccfo_vnet_coupon;     /* net coupon per period */
    double *qccfo_vrate;           /* the made-up pool's rate per period */
    double *qccfo_vprinc_adj;      /* subtracted from the principal */
    double *qccfo_vbal_adj;        /* subtracted from the balance: the performing balance */
    double *qccfo_vsecond_balance; /* the coupon's base where above 0 */
    struct POOL_INFO *qccfo_pip;   /* a made-up pool of the host's, in place of the engine's */
    /* Group vectors, by QELM_CCFO_GV_*. */
    double *qccfo_vgroup[QELM_CCFO_N_GROUP_VECTS];
    double *qccfo_vxrs_wts[QELM_CCFO_N_XRS_TYPES]; /* one weight per strip of an XRS group, by value type */
} QELM_COLL_CF_OVERRIDE;

/* The group vectors of the options record. */
enum {
    QELM_CCFO_GV_LOSS_PRINC = 0,
    QELM_CCFO_GV_LOSS_INT = 1,
    QELM_CCFO_GV_SERVFEE = 2,
    QELM_CCFO_GV_PREPAY_PENALTY = 3,
    QELM_CCFO_GV_PENALTY_POINTS = 4,
    QELM_CCFO_GV_DEFER_INT = 5,
    QELM_CCFO_GV_ACCRUAL = 6,
    QELM_CCFO_GV_NOTIONAL = 7,     /* balances: written only by a call that does not add */
    QELM_CCFO_GV_PERF_BALANCE = 8, /* balances: written only by a call that does not add */
    QELM_CCFO_GV_DRAWS = 9,
    QELM_CCFO_GV_NETINT = 10,
    QELM_CCFO_GV_SERVCASH = 11
};

/* The host's pool and collateral cash-flow callbacks: (handle, pool, pool
** ordinal, principal, interest, cash-flow and balance vectors of the
** calculator block, period). The collateral callback gets the deal's
** weighted-average pool. */
typedef int (*QELM_COLLAT_CF_FCN)(struct QELM *qelmp, void *pool, int n, double *vprinc, double *vint, double *vcf,
                                  double *vbalance, int per);

/* Request bits of qelm_eval_sched_cashflows. */
enum {
    QELM_EVAL_SCHED_CASHFLOWS = 1,  /* the pool's scheduled flows */
    QELM_EVAL_SCHED_YM_FORMULA = 2, /* the pool's yield-maintenance formula */
    QELM_EVAL_SCHED_OWN_BUFFER = 4, /* the results in the deal's own buffer */
    QELM_EVAL_SCHED_START_WAL = 8   /* the pool's scheduled average life into qelmt_wal_princ */
};

/* ---- The deal handle ----
**
** The handle qelm_deal returns, with the blocks it embeds. A host reads the
** results of the calls from it (the deal facts and per-tranche vectors
** after qelm_deal, the qelmt_* statistics after qelm_stats) and sets its
** run and statistics settings between calls. Pointers to records of the
** engine's own are left incomplete here.
**
** Ownership: the handle owns its names, its per-tranche vectors, its
** additional-information, index-forecast and run work blocks, the
** rate-modification block of qelm_cfassum, its outsourcing-table copy and
** its three trailing buffers; it holds the deal record and releases it in
** qelm_free. The options block and the vectors a host puts into the handle
** stay the host's. Two per-tranche vectors (qelm_vtr_deal_*) belong to the
** deal record and go with it; the qelmt_v* vectors of the statistics belong
** to the deal and stay valid until the next statistics call.
*/

/* Indexes of qelm_do_optredeems. */
enum { QELM_OPTRTYPE_OPTIONAL = 0, QELM_OPTRTYPE_MANDATORY = 1, QELM_N_OPTRTYPES = 2 };

/* The number of period-result vectors of the handle. */
enum { QELM_N_PERIOD_RESULTS = 26 };

/* The result vectors of one tranche (qelmt_vresults, by result code) and
** the statistics' internal set (qelm_vinternal). */
enum { QELM_N_RESULT_CODES = 148, QELM_N_INTERNAL_VECTS = 28 };

/* One balloon-extension record of a loan, or of the run's assumptions
** (cfa_vballoon_extensions). */
typedef struct BALLOONEXT {
    int32_t balloonext_nmonths;
    int32_t balloonext_amort_type; /* 99 none */
    double balloonext_pct_extend;  /* 100.0 */
    double balloonext_coupon_stepup;
    double balloonext_fee_pct;
    int32_t balloonext_fee_apply;
    int32_t balloonext_matured_nmonths; /* -1 */
    int32_t balloonext_matured_anchor;
} BALLOONEXT;

/* The handle's balloon-extension records (cfa_vballoon_extensions). */
enum { CFA_N_BALLOON_EXTENSIONS = 10 };

/* The index callback of payment-to-payment mode: the value of the index
** for a cell of its forecast. */
typedef double (*QELM_INDEX_FCN)(struct QELM *qelmp, int indexno, int cellno);

/* The host's exchange-rate forecasting function: asked for a currency pair
** whose exchange-rate record has no current dated rates, it answers through
** qelm_currency_set. The currencies are the environment's records. */
struct CURRENCY;

typedef void (*QELM_FOREX_FCN)(struct QELM *qelmp, struct CURRENCY *fromp, struct CURRENCY *top);

/* The handle's index-forecast block. */
typedef struct QELM_INDEX_FCAST {
    int inf_index_fcast_method;
    double *inf_vindex_rates;
    int64_t *inf_vindex_dates;
    int inf_nindex_rates;
    int inf_index_determ_date_method;
    int inf_use_proxy;              /* nonzero: the index's proxy stands in for these rates */
    unsigned char qifc_placeholder; /* the values set are placeholders */
    int inf_deal_value_flag;        /* 1: the rates are the deal's own current or default value */
} QELM_INDEX_FCAST;

enum { QELM_INDEX_SUBNAME_SIZE = 64 };

/* The rate-modification block of the cash-flow assumptions
** (cm_init_cfassum_ratemodp): plain paths, no modification. */
typedef struct CFA_RATEMOD {
    int cfrm_n_paths; /* 0: the plain path */
    double cfrm_rate_shift;
    int cfaratemod_applyto; /* 255: the default, no modification applies */
    int cfaratemod_method;
    int cfaratemod_ratebasis;
    int cfaratemod_nrate;
    double *cfaratemod_vrate; /* cfaratemod_nrate + 1 rates; -998.0 a rate not set */
} CFA_RATEMOD;

/* The kinds of cash-flow adjustment a run may apply to every loan
** (cfa_v_cfadj), in their order; the seventh kind, an interest-severity
** share booked as prepayment-penalty points, has no name of its own. */
enum {
    QELMCFADJ_ADDL_LOSS = 0,     /* a further loss taken from the balance */
    QELMCFADJ_ADDL_MISCINT = 1,  /* miscellaneous interest collected */
    QELMCFADJ_ADDL_PRINC = 2,    /* further principal paid */
    QELMCFADJ_ADDL_FORB = 3,     /* forborne (positive) or recovered (negative) balance */
    QELMCFADJ_ADDL_ADVANCE = 4,  /* advances reimbursed with defaults */
    QELMCFADJ_ADDL_INTLOSS = 5,  /* interest lost with defaults */
    QELM_N_CFADJ = 7
};

/* One kind of cash-flow adjustment: a fraction of its basis in every loan
** period. A negative QELMCFADJ_ADDL_FORB fraction recovers that share of
** the forborne balance still surviving; -1000 - q (0 <= q <= 1) first
** takes the whole forborne balance as surviving again, then recovers the
** share q of it. */
typedef struct CFADJ {
    int cfadj_nfrac;      /* entries of cfadj_vfrac; 0: the kind is off */
    double *cfadj_vfrac;  /* 1-based, by loan period, the last serving later periods; the host's */
    int cfadj_basis;      /* what the fraction applies to: 1 the balance at the start of the period, 2 the
                          ** original balance as scaled for the loan's projected share, 3 the original
                          ** balance, 5 the period's payment (scaled by the period's default
                          ** rate); any other value: nothing */
} CFADJ;

/* One further forbearance recovery of the assumptions, by the cause that
** ends the forbearance: the share of the forborne balance recovered, by
** loan period. cfa_v_addl_forb_recovp points to three pointers to such
** records, indexed by these types; each may be NULL. */
enum { QELMFORBRECOV_TYPE_MATURED = 0, QELMFORBRECOV_TYPE_PREPAID = 1, QELMFORBRECOV_TYPE_DEFAULTED = 2 };

typedef struct CFAFORBRECOV {
    int cfaforb_recov_nfrac;
    double *cfaforb_recov_vfrac; /* 1-based, the host's */
} CFAFORBRECOV;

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
    double *cfa_vspeeds;  /* 1-based; after qelm_cashflows the handle's copy (qelm_run_vspeeds) */
    void *cfa_prepay_fcn; /* QELM_PREPAY_FCN */
    void *cfa_index_fcn;  /* QELM_INDEX_SET_FCN */
    /* -- run options (engine/cfrun/cmoi_runopts.cpp) -- */
    int cfa_prepay_method;
    int cfa_use_hist_delinq;
    int cfa_n_delinq_rates;
    double *cfa_vdelinq_rates;        /* the host's */
    double *cfa_vdelinqmon_rates[3];  /* by QELMDELINQ_1MON .. QELMDELINQ_3MON, the host's */
    int cfa_loss_unsched_pay_dd;
    int cfa_force_loan_amort; /* amortisation forced on every pool, 0 none; 97 also lengthens the results */
    /* -- losses, recoveries and delinquencies of the scenario (engine/collatrun/cmoi_misc_scen.cpp); vectors
    ** 1-based and the host's, borrowed by the deals and their calculator blocks -- */
    int cfa_loss_type;                  /* QELMDEFAULT_NONE (0): no defaults; else the calculator's default type */
    int cfa_loss_recov_lag;             /* months from default to recovery */
    int cfa_loss_n_defaults;
    double *cfa_loss_vdefaults;
    int cfa_loss_n_severity;
    double *cfa_loss_vseverity;         /* loss severities in percent */
    int *cfa_loss_vdeftypes;            /* QELMDEFAULT_VMIX: the default type of each period */
    int cfa_loss_n_intseverity;
    double *cfa_loss_vintseverity;
    int cfa_loss_n_delayrec_frac;       /* months after liquidation over which recoveries are delayed */
    double *cfa_loss_vdelayrec_frac;
    int cfa_loss_n_recov_lags;
    int *cfa_loss_vrecov_lags;
    double *cfa_loss_vpartliq_frac;
    int cfa_loss_servicer_advances;
    double *cfa_loss_vservicer_advance_p_frac;
    double *cfa_loss_vservicer_advance_i_frac;
    int cfa_loss_n_servicer_advance_frac;
    int cfa_loss_severity_method;
    int cfa_loss_balloon_special;
    int cfa_loss_matur_special;
    double *cfa_loss_vinit_defaults;
    double *cfa_loss_vinit_severity;
    double cfa_total_repayment_rate;
    double cfa_total_repayment_cap_defaults_frac;
    int cfa_allow_monthly_prepay;
    int cfa_allow_monthly_default;
    int cfa_n_prepaypenalty_haircut_rates;
    double *cfa_vprepaypenalty_haircut_rates;
    int cfa_delinq_type;                /* QELMDELINQTYPE_AGG (1): aggregate delinquencies */
    int cfa_n_delinq_recov_frac;        /* months over which delinquent payments are recovered */
    double *cfa_vdelinq_recov_frac;
    int cfa_draw_type;
    int cfa_revprp_method;              /* prepayment method of reverse mortgages */
    int cfa_cure_non_performing;
    int cfa_reremic_cfs_special;
    /* -- a copy made by the engine (cm_cpymalloc_cfassump_length) owns its vectors and its
    ** rate-modification block; each vector holds this many entries. 0: the vectors are borrowed -- */
    int cfa_copy_nvect;
    /* Draw rates of lines of credit by period (the last serving later
    ** periods), in the speed type of cmo_draw_ppc_type; a PrepayScript's
    ** DRAW_SMM and DRAW_CPR write the period's entry. */
    int cfa_draw_n_rates;
    double *cfa_draw_vrates;
    /* -- forbearance recoveries (1-based) and the host-owned parts that per-deal copies keep -- */
    int cfa_loss_severity_forb_method;
    int cfa_forb_recov_nfrac;
    double *cfa_forb_recov_vfrac;
    void *cfa_v_addl_ratemodp;    /* further rate modifications, the host's */
    void **cfa_v_addl_forb_recovp; /* three CFAFORBRECOV pointers by QELMFORBRECOV_TYPE_*, the host's */
    void *cfa_stlp;               /* the student-loan part, the host's */
    /* How draw rates apply: 0, 2 and 3 to the drawn balance as given; 1 to the
    ** balance cap times the surviving commitment (2 also grows a
    ** reverse mortgage's draw with its line) */
    int cfa_draw_basis;
    /* -- contracted balloon extensions -- */
    int cfa_apply_contracted_balloon_extensions; /* loans extend by their own BALLOON ... EXTEND terms, not cfa_vballoon_extensions */
    /* Prepayment curves of a child deal's pools: 1 the child deal's own
    ** groups' curves; any other value the curves of the parent deal's
    ** groups whose pools the child's pool backs */
    int cfa_ppc_curve_use;
    /* -- cash-flow adjustments of each loan, by kind (QELMCFADJ_*); an engine copy owns their fractions -- */
    CFADJ cfa_v_cfadj[QELM_N_CFADJ];
    /* interest reduction */
    /* Cut of every loan's coupon by assumption period, annual percent
    ** (1-based, cfa_int_reduce_nrate entries, the last serving later
    ** periods; 0 entries: none): the period's interest falls by the cut's
    ** share of the net coupon. The vector is the host's. */
    int cfa_int_reduce_nrate;
    double *cfa_int_reduce_vrate;
    /* Cash reductions: the fraction of each loan's interest and scheduled
    ** principal of a period (entries 1 .. n, the last serving later periods)
    ** that does not reach the deal; 0 entries none. */
    int cfa_cash_reduce_nfrac;
    double *cfa_cash_reduce_vfrac;
    /* The share of its balance a non-performing loan loses when it cures
    ** (cfa_cure_non_performing); 0 none. */
    double cfa_cure_non_performing_haircut_frac;
    /* Special servicing: the balance basis of the special-servicing fee (low
    ** byte: 0 performing plus pipeline plus delinquent balance, 1 pipeline
    ** plus the period's defaults, other none), and the fractions of the
    ** specially serviced loans' collections by period (entries 1 .. n, the
    ** last serving later periods; 0 entries none; the host's). */
    int cfa_spserv_balance_basis;
    int cfa_spserv_collect_nfrac;
    double *cfa_spserv_collect_vfrac;
    /* Non-performing flags by period (entries 1 .. n, the last serving later
    ** periods; 0 entries none; the host's): low two bits 3 the loan stops
    ** performing, 1 it cures, 2 it is marked cured without a haircut; bit
    ** 0x40 reports its performing balance as 0. */
    int cfa_non_performing_n_flags;
    int *cfa_non_performing_vflags;
} CFASSUM;

/* The host's outsourcing table. A handle with qelm_use_outsrc set hands
** each outsourced entry to its slot: the slot receives the entry's
** arguments in order, then the address of the entry's result when it has
** one, and fills it; slot 0 (the open, taken when NORVASTRUCTHOME is set)
** returns int, 0 for success, and gets (block, dirs, dealname, settle_mode,
** settle_date, address of the handle variable); slot 12 returns int, non-
** zero refusing the mode. Slot 10 is not used. */
enum {
    OUTSRC_QELM_DEAL = 0,
    OUTSRC_QELM_CASHFLOWS = 1,
    OUTSRC_QELM_STATS = 2,
    OUTSRC_QELM_FREE = 3,
    OUTSRC_QELM_TRANCHENUM = 4,
    OUTSRC_QELM_INDEX_SET = 5,
    OUTSRC_QELM_TR_DATE2MONTH = 6,
    OUTSRC_QELM_TR_MONTH2DATE = 7,
    OUTSRC_QELM_MONTH2DATE = 8,
    OUTSRC_QELM_DATE2MONTH = 9,
    OUTSRC_QELM_TR_FMTDATE = 11,
    OUTSRC_QELM_SET_PMT_TO_PMT_MODE = 12,
    OUTSRC_QELM_PAY_1PERIOD = 13,
    OUTSRC_QELM_TRANCHE_BLOCKS = 14,
    OUTSRC_QELM_FORWARD_SETTLE_DATE = 15,
    OUTSRC_QELM_COUNT_NPOOLS = 16,
    OUTSRC_QELM_COLLAT_TYPE = 17,
    OUTSRC_QELM_GET_SCHEDULE = 18,
    OUTSRC_QELM_SCHEDULE_DEPENDENCY = 19,
    OUTSRC_QELM_INDEX_NAME = 20,
    OUTSRC_QELM_USE_BV_COLL = 21,
    OUTSRC_QELM_GET_COLLAT_CF = 22,
    OUTSRC_QELM_DATE_CONVERT = 23
};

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

/* The waterfall-report settings a handle may point to. */
typedef struct QELM_WATERFALL_REPORT {
    int qelmwtrc_report_on; /* 1: the run writes the waterfall report */
} QELM_WATERFALL_REPORT;

/* What the host's pool callback sees of the pool being handed over, set
** for the duration of the callback (all NULL otherwise): vectors of the
** pool's calculator block and of the calling thread's loan cash-flow
** families, borrowed; an entry is NULL when the pool has nothing to show
** there. */
typedef struct QELM_POOL_CF_EXPOSURE {
    double *pce_vnotional;               /* the pool's notional balance by period */
    double *pce_vimplied_writedown;      /* implied writedowns (pools that keep writedowns, pseudo pools) */
    double *pce_vunrealized_writedown;   /* unrealised writedowns accumulated (those, and CDS/TRS pools) */
    double *pce_vcds_notional_amort;     /* a CDS or TRS pool's notional amortisation by period */
    double *pce_loancf8[8];              /* the thread's loan cash-flow families of 8, 9 and 6 vectors; */
    double *pce_loancf9[9];              /* slots 1 to 5 of the six only with per-pool scenario settings */
    double *pce_loancf6[6];
} QELM_POOL_CF_EXPOSURE;

struct QELM {
    int qelm_magic;       /* 13579 for a live handle */
    struct CMO *qelm_cmop; /* the deal record the handle names */
    char *qelm_dealname;   /* the deal name (a copy) */
    char *qelm_dealfname;  /* the deal's base-file name (a copy) */
    int qelm_settle_mode;  /* given to qelm_deal */
    /* -- payment-to-payment index forecasts -- */
    QELM_INDEX_FCN qelm_index_fcn;       /* NULL: no callback */
    char qelm_index_current_subname[QELM_INDEX_SUBNAME_SIZE]; /* forecast name the callback is asked for */
    QELM_INDEX_FCAST *qelm_index_fcastp; /* made at open */
    /* -- exchange-rate forecasts -- */
    QELM_FOREX_FCN qelm_forex_fcn;       /* NULL: the known rates of the deal files answer */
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
    QELM_WATERFALL_REPORT *qelm_waterfall_report; /* NULL: no waterfall report */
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
    /* -- Tranche statistics: settings (engine/results/qelm_stats.cpp) -- */
    int qelm_stats_yld_freq;            /* yields compounded so often a year; 0 or less: 2 */
    double qelm_stats_cf_cutoff;        /* flows not above it are left out; 0 none */
    int qelm_stats_unit_face;
    int qelm_stats_ignore_abpd_cfs;
    double qelm_min_paiddown_bal;       /* the not-paid-down check accepts a balance left up to it; 0 none */
    double qelm_collars_max_speed;      /* flat-average-life collars: the highest speed an open band is tried at; 0: 80 (SMM, CPR), 1600 (PSA) */
    int qelm_calc_disc_margin;          /* 0: no discount margin */
    int qelm_calc_disc_margin_max_lag;  /* the margin reads its index lagged at most so many months; 0: unlagged */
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
    /* -- The cash-flow run (engine/cfrun/qelm_cashflows.cpp) -- */
    int qelm_cashflow_storagetype;      /* the storage code of the last run */
    int qelm_run_nmonths;               /* months of the last run */
    void *qelm_loan_progress_fcn;       /* the host's loan-progress callback, NULL none */
    void *qelm_opinfo_govern_loancf_fcn; /* the host's loan-governing hook, NULL none: called each period of
                                         ** each loan with the handle, the pool and the loan's work record */
    void *qelm_info_1period_fcn;        /* the host's one-period callback, NULL none */
    int qelm_info_1period_flag;
    int qelm_cashflows_force_conv2pmt;
    int qelm_pmt_to_pmt_mode;
    /* -- Run options copied into every deal of the tree (engine/cfrun/cmoi_runopts.cpp) -- */
    void *qelm_optredeem_fcn;
    int qelm_ignore_index_capflrs;
    int qelm_ignore_capflrs;
    int qelm_ignore_credits;
    int qelm_ignore_credsupp_fully_insured;
    int qelm_credsupp_exclude_defeased;
    int qelm_credsupp_use_group_directed;
    int qelm_credsupp_show_negative_values; /* records keep support percentages below 0 */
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
    /* -- The pool information of POOL_MBS deals (engine/api/cmoi_poolmbs.cpp) -- */
    long qelm_latest_mb_date; /* latest pool-data date YYYYMMDD, 0 none: its month is taken */
    int qelm_latest_mb_yymm;  /* latest pool-data month YYMM, used without that date */
    /* -- The host's choice of result vectors (engine/cfrun/cmoi_scenario.cpp) -- */
    unsigned char qelm_select_qelmt_vectors[148]; /* non-zero: wanted, by qelmtv_name_list code */
    int qelm_select_qelmt_vect_default;           /* -1, 0, 1, 2, 21701 or -21701 */
    /* -- The deal's first optional redemption, set by the fill (cmoi_optredeem_params) -- */
    struct OPTREDEEM *qelm_optredeemp; /* the deal's; NULL none */
    int qelm_optredeem_defined;
    double qelm_optredeem_pct;
    long qelm_optredeem_date;
    int qelm_optredeem_complex;        /* a further condition, or a second redemption */
    int qelm_optredeem_flags[2];
    /* -- Price/yield basis (engine/query/cmoi_trinfo.cpp) -- */
    int qelm_py_basis_use_bal;           /* 0 the tranche's own, 1 notional balance, 2 principal balance */
    int qelm_py_basis_use_original_face; /* 0 original face, 1 the tranche's own, 2 notional */
    int qelm_info_trancheno;             /* the tranche of the last cm_itranche_info */
    struct GROUP **qelm_vgroupp;         /* the deal's groups by number (the deal's vector) */
    /* -- The deal's #vars as the last tranche-information refresh found them (engine/query/cmoi_tranches.cpp) -- */
    int qelm_n_vars;                     /* how many */
    int qelm_vvar_cap;                   /* entries allocated */
    double *qelm_vvar_values;            /* the values each #var starts a run with, by #var number; the handle's copy */
    const char **qelm_vvar_names;        /* their names (the deal's texts) */
    /* -- Block descriptions (engine/query/qelm_tranche_q.cpp) -- */
    struct BLOCKINFO *qelm_tranche_blocksp; /* the list of the last qelm_tranche_blocks, owned */
    int qelm_tranche_blocks_opt;            /* the builder's coupon-formula analysis switch, 0 none */
    /* -- The index table (engine/query/cmoi_indextab.cpp) -- */
    struct INDEX_INFO **qelm_vindex_info; /* the deal's records by index number, owned vector */
    int qelm_vindex_info_n;               /* entries made */
    int qelm_max_n_index_info;            /* the deal's highest index number */
    int qelm_n_index_used;
    int qelm_index_has_subnames;
    /* Parallel vectors of qelm_max_n_index_info + 1 entries, owned; an index
    ** that is not referenced keeps zero entries. */
    int *qelm_vindex_used;                  /* cmi_used */
    double *qelm_vindex_aux1;               /* the index's two exported values */
    double *qelm_vindex_aux2;
    const char **qelm_vindex_colnote;       /* the IDX file's missing-column note, not owned */
    struct INDEX_HIST **qelm_vindex_subnames; /* head of the subname list, not owned */
    int *qelm_vindex_nsubnames;             /* subname records in the list */
    void **qelm_vindex_handle_val;          /* the handle itself, in every entry */
    const double **qelm_vindex_fcast_rates; /* the current scenario's forecast rates, or NULL */
    /* -- Collateral cash-flow pointers at one block (engine/cfrun/cmoi_loancf.cpp); not owned -- */
    double *qelm_collat_cf_vects[11];
    double *qelm_collat_scen_vects[5];
    double *qelm_collat_more_vects[10];
    double **qelm_collat_env8;
    double **qelm_collat_env9;
    double **qelm_collat_env6;
    double *qelm_collat_mult;
    int qelm_collat_nper;
    int qelm_result_vect_n;     /* periods of each result vector of the last run set-up */
    /* -- Period and date conversions (engine/query/qelm_periods.cpp) -- */
    char qelm_fmtdate_buf[32];          /* the text of the last qelm_fmtdate / qelm_tr_fmtdate */
    /* -- Period and date conversions (engine/query/qelm_periods.cpp) -- */
    int qelm_asset_type;                /* the deal's primary asset type (cmo_assetkey_list code) */
    /* -- One tranche's result vectors (engine/query/cmoi_trinfo.cpp, cm_itranche_info); not owned -- */
    double *qelmt_vresults[QELM_N_RESULT_CODES]; /* by qelmtv_name_list code: NULL not selected, else the
                                                 ** store's vector, the utility record's or CMO_ZEROVECT */
    double **qelmt_vstl_status;                  /* twelve student-loan status vectors, or NULL */
    double *qelm_vinternal[QELM_N_INTERNAL_VECTS]; /* the statistics' own set (QELM_IV_*) */
    double *qelm_vsurplus;                       /* the surplus vector of the last tranche information */
    /* -- Header entries (engine/query/cmoi_tranches.cpp) -- */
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
    /* -- In-memory deal text (engine/load/cmowrmem.cpp) -- */
    unsigned char qelm_child_settle_differs; /* while a child's pool line is written: its settlement month is not the top deal's */
    /* -- The deal tree's levels (engine/load/cmoring_links.cpp) -- */
    struct POOL_INFO *qelm_parent_pip;  /* a child handle: the parent's pool its deal backs, not owned */
    /* -- The override-asset request (engine/collat/cmoovrd_asset.cpp; owned, released with the handle) -- */
    struct QELM_OVRD_ASSET_REQ *qelm_ovrd_asset_reqp;
    int64_t qelm_ovrd_curdate;          /* the asking deal's current date */
    int64_t qelm_ovrd_cdu_date;         /* the asking deal's latest update-file date */
    /* -- Prices in ticks (engine/query/qelm_units.cpp) -- */
    char qelm_fmtprice_buf[32];         /* the text of the last qelm_fmtprice */
    /* -- Statistics: 30/360 days from the settlement to the first entitled pay date of the last tranche -- */
    int qelm_stats_settle_to_pay_days;
    /* -- The update in effect and what the update-file writer leaves (engine/cduwrite) -- */
    int qelm_cdu_yymm;                  /* the update month, YYMM */
    int qelm_cduqa_type;                /* index of cduqa_type_list (the deal's CDU VARIANCE) */
    long qelm_asof_paydate;             /* 0 none, 99999999 the latest */
    int qelm_months_ahead;              /* positive while a forecast update file is written */
    int qelm_collat_write_offset;       /* months; 0 except while a forecast update file is written */
    double qelm_deal_size;
    int qelm_deal_category;             /* the deal's market category code; 2, 8, 9, 10 write amounts */
    int qelm_norules;                   /* the deal runs without payment rules */
    int qelm_portfolio;                 /* the update file was a portfolio-level one */
    int qelm_tranche0;                  /* tranche numbers start at 0 */
    int qelm_payday;                    /* the deal's payment day of the month, 0 unknown */
    double qelm_cdu_deal_bal;           /* written by qelm_write_cdu: the update's balances */
    double qelm_cdu_blocks_bal;
    double qelm_cdu_collat_bal;
    double qelm_cdu_variance;           /* the variance total; 8888888 not worked out */
    double qelm_cdu_max_tranche_pct;    /* the largest tranche variance, percent; below 0 none */
    int qelm_cdu_max_tranche;           /* its tranche */
    /* -- The host's override of asset cash flows (engine/collatrun/cmoovrd_cf.cpp) -- */
    QELM_OVERRIDE_ASSET_CF_FCN qelm_override_asset_cf_fcn; /* NULL: the engine's own child-deal calculation */
    void *qelm_override_asset_cf_userp;
    struct QELM_OVRD_ASSET_CF_CTRL *qelm_ovrd_asset_cf_ctrlp; /* owned, released with the handle */
    /* -- Commercial operating items (engine/query/qelm_collat_q.cpp) -- */
    void *qelm_commop_request;          /* the names of qelm_setup_commercialop_by_id while its walk runs, not owned */
    /* -- Statistics results kept with the statistics-parameter text (engine/api/qelm_spstr.cpp) -- */
    long qelmt_factor_date;             /* the date of the tranche's factor, 0 unknown */
    /* -- Parse control and zip codes (engine/api/qelm_parsectl.cpp, engine/api/qelm_msa.cpp) -- */
    int qelm_deal_kind;                 /* the deal's kind: 0 agency, 1 PRIVATE, 2 ASSET_BACKED ... 10 */
    struct LOANDATA *qelm_zip_ldp;      /* the last zip-code lookup's values; the environment's records */
    /* -- Aggregate loan figures the host supplies for AGGINFO (engine/symvalues/cmosymbl_pvinfo.cpp), borrowed -- */
    struct QELM_AGGINFO *qelm_agginfo;
    int32_t qelm_n_agginfo;
    /* -- Payment-to-payment mode (engine/api/qelm_pmt2pmt.cpp) -- */
    int qelm_pmt_to_pmt_last_month;     /* the last month qelm_pay_1period paid */
    int qelm_run_asset_cf_till_end;     /* the collateral runs on after the liabilities have finished */
    /* -- Portfolios and their cash-flow carriers (engine/api/qelm_portf*.cpp) -- */
    struct QELM *qelm_portf_base_qelmp; /* a portfolio's handle: the handle whose clock its date calls use */
    int64_t *qelm_portf_vdates;         /* a carrier: payment dates of periods 0 .. qelmt_matures (owned) */
    double qelm_portf_money;            /* a carrier: price plus accrued interest, 9999999.0 none */
    int qelm_stats_force_business_center; /* old centre number of the statistics calendar (0 NYC, 1 LON, 2 TKB) */
    /* -- Collateral cash flows the host asks for (engine/collatrun/cmotrade.cpp) -- */
    int qelm_collat_cf_mode;            /* bits: 2 transaction pools to the pool callback, 32 known flows after a redemption */
    /* -- Speed measurement (engine/query/qelm_index_q.cpp) -- */
    int qelm_prepay_speed_offset;       /* months before the deal's current month that qelm_prepay_speed ends; the host's */
    /* -- The run's speeds (engine/cfrun/qelm_cashflows.cpp) -- */
    double *qelm_run_vspeeds;           /* owned copy of the last qelm_cashflows' vspeeds (entries 0 .. n), which cfa_vspeeds points to */
    int qelm_run_vspeeds_cap;           /* elements qelm_run_vspeeds holds */
    /* -- Collateral edits (engine/api/qelm_colledit.cpp) -- */
    int qelm_override_coll_remterm;     /* rem_term of the latest qelm_override_coll_cf */
    int qelm_last_transact_set;         /* the deal's last processed transaction set, after the last request */
    QELM_COLLAT_CF_FCN qelm_pool_cf_fcn; /* the host's pool cash-flow callback, NULL none */
    QELM_COLLAT_CF_FCN qelm_coll_cf_fcn; /* the host's collateral cash-flow callback, NULL none */
    /* -- The update-file writer's block section (engine/cduwrite/qelmwcdu_blocks.cpp) -- */
    long qelm_cdu_retire_date;          /* YYYYMMDD the deal is retired, 0 none, 99999999 retired whatever the date */
    /* -- Discount margins over a deal index (engine/results/cmostats.cpp) -- */
    const char *qelm_calc_disc_margin_index_subname; /* sub-name of the margin's index, NULL the block's; borrowed */
    int qelm_calc_disc_margin_settle_index; /* nonzero: periods up to the block's first payment take the index at settlement */
    /* -- The pool being handed to the host's pool callback (engine/collatrun/cmocollat_period.cpp) -- */
    QELM_POOL_CF_EXPOSURE qelm_pool_cf_exposure;
    /* -- Run and statistics settings of the host (recorded with the calls) -- */
    int qelm_exclude_assets_from_collat_cfs; /* bit 0: a group's termination value leaves its CASH assets out */
    void *qelm_ppmdl_infop;                  /* prepayment-model information, the host's; no run step reads it */
    struct CURRENCY *qelm_stats_force_currencyp; /* NULL: statistics in the tranche's currency; else in this one */
    double qelm_stats_tax_rate;              /* percent taken off each period's cash flow of a taxed tranche; 0 none */
    int qelm_stats_access_known_cf_nmon;     /* forecasted flows (mode 9): months of known flows before them */
};

/* ---- Derived scenarios (engine/results/qelm_derived_scen.cpp) ---- */

/* The parameters of a derived scenario, the host's: n component scenarios
** with their numbers and weights (each above 0, together 1). */
typedef struct QELMDSP {
    int qelmdsp_n_comp_scenarios;
    int *qelmdsp_v_comp_ith_scenario;
    double *qelmdsp_v_comp_scenario_frac;
} QELMDSP;

/* ---- Date helpers (engine/query/qelm_dates.cpp) ---- */

struct BDCENTER;

/* ---- Period and date conversions (engine/query/qelm_periods.cpp) ---- */

/* Conversions of the deal clock by mode (QELMDATE_*): 0 next deal pay
** date, 1 deal pay date to update month, 2 back, 3 collateral pay date to
** update month, 4 back, 5 deal pay date to period, 6 back, 7 update month
** to period, 8 block pay date to accrual start (arg4: int tranche number or
** NULL), 9 a pay date of the deal of handle arg3 to this deal's, 10 .. 23
** loan months and dates of the pool arg4 (even: months to date), 24 a
** valid date, 25 loan date to update month, 26 back (pool arg4), 27
** tranche month to pay date and 28 back (arg4 the tranche name), 29 and 30
** determination dates, 31 update month to the pool's pay date, 32 next
** payment-rule pay date, 33 1 for a payment-rule period. */
enum {
    QELMDATE_NEXT_DEALPAYDATE = 0,
    QELMDATE_DEALPAYDATE_TO_CDUDATE = 1,
    QELMDATE_CDUDATE_TO_DEALPAYDATE = 2,
    QELMDATE_COLLPAYDATE_TO_CDUDATE = 3,
    QELMDATE_CDUDATE_TO_COLLPAYDATE = 4,
    QELMDATE_DEALPAYDATE_TO_CURPER = 5,
    QELMDATE_CURPER_TO_DEALPAYDATE = 6,
    QELMDATE_CDUDATE_TO_CURPER = 7,
    QELMDATE_BLKPAYDATE_TO_ACCRSTART = 8,
    QELMDATE_DEALPAYDATE_PARENT_TO_CHILD = 9,
    QELMDATE_REMTERM_TO_DATE = 10,
    QELMDATE_DATE_TO_REMTERM = 11,
    QELMDATE_AGE_TO_DATE = 12,
    QELMDATE_DATE_TO_AGE = 13,
    QELMDATE_ORIGTERM_TO_DATE = 14,
    QELMDATE_DATE_TO_ORIGTERM = 15,
    QELMDATE_LOANMONTH_TO_DATE = 16,
    QELMDATE_DATE_TO_LOANMONTH = 17,
    QELMDATE_PREFUND_TO_DATE = 18,
    QELMDATE_DATE_TO_PREFUND = 19,
    QELMDATE_PAYRESET_TO_DATE = 20,
    QELMDATE_DATE_TO_PAYRESET = 21,
    QELMDATE_INTRESET_TO_DATE = 22,
    QELMDATE_DATE_TO_INTRESET = 23,
    QELMDATE_VALID_DATE = 24,
    QELMDATE_LOANDATE_TO_CDUDATE = 25,
    QELMDATE_CDUDATE_TO_LOANDATE = 26,
    QELMDATE_TR_CURPER_TO_PAYDATE = 27,
    QELMDATE_TR_PAYDATE_TO_CURPER = 28,
    QELMDATE_DEALPAYDATE_TO_DETERMDATE = 29,
    QELMDATE_COLLPAYDATE_TO_DETERMDATE = 30,
    QELMDATE_CDUDATE_TO_POOLPAYDATE = 31,
    QELMDATE_NEXT_PAYRULE_DEALPAYDATE = 32,
    QELMDATE_IS_PAYRULE_CURPER = 33
};

/* ---- Currency, schedules and unit conversions (engine/query/qelm_units.cpp) ---- */

struct CURRENCY;

/* ---- Names and loan data (engine/query/qelm_names.cpp) ---- */

struct LOANDATA;

/* ---- Loan-data forecasts (engine/query/qelm_loandata_fc.cpp) ---- */

/* n for qelm_set_loandata_forecast: set the current number and text. */
#define QELM_LOANDATA_SET_CURRENT (-9998)

/* Size of the message buffer of the property reader (at least). */
#define QELM_LOANDATA_MSG_SIZE 256

/* The period a loan-data value is read for, and the scale applied when the
** reader is asked to scale. */
typedef struct LOANDATA_PERIOD {
    int ldper_period;
    double ldper_scale;
} LOANDATA_PERIOD;

/* ---- Zip codes, MSA codes and region ids (engine/api/qelm_msa.cpp) ---- */

/* The buffers qelm_zipcode_to_msa fills: the MSA number text and the
** region id, each cut to fit and terminated. */
enum { QELM_MSA_NUM_BUFSIZE = 16, QELM_REGION_ID_BUFSIZE = 32 };

/* ---- The bond calculator's record (engine/calc/cmobd.h) ---- */

/* A date of the bond calculator: month, day, four-digit year; all zero when
** not given. */
typedef struct BDDATE {
    int32_t bddate_month, bddate_day, bddate_year;
} BDDATE;

/* One fixed-income instrument priced by the bond calculator: a coupon bond,
** a discount bill or a note paying its interest at maturity. Rates are
** percent a year; flows and prices are amounts for bd_face (per 100 when the
** face is 100). Every vector belongs to the caller, who attaches it with at
** least one entry per coupon date still to come plus one; the calculator
** never allocates or frees one. Date vectors hold day numbers (day 1 is
** 1 January 1900). 9999999.0 is the calculator's failure value and its mark
** of a value not set. */
typedef struct BOND {
    double bd_redval;          /* redemption at maturity; -999999: the face */
    double bd_face;            /* face (par) amount */
    int32_t bd_freq;           /* coupons a year */
    int32_t bd_mktconv;        /* market-convention code */
    BDDATE bd_settle;
    BDDATE bd_maturity;
    int32_t bd_n_cpn;          /* entries of bd_v_cpn, at least 1 */
    double *bd_v_cpn;          /* coupon of each period from settlement on; the last repeats */
    int32_t bd_daycount;       /* day-count basis of accrual */
    int32_t bd_yld_daycount;   /* basis of discounting; negative: bd_daycount */
    int32_t bd_calc_kind;      /* 0 coupon bond, 1 discount bill, 2 interest at maturity */
    double bd_wht;             /* withholding-tax rate, a fraction */
    int32_t bd_cf_mode;        /* 0 none, 1 flows and times, 2 flows, 3 times, 4 flows and times with accrued kept */
    int32_t bd_clean;          /* 1: clean prices */
    int32_t bd_compound;       /* 0 at the coupon frequency, 1 simple per period, 3 simple first period */
    int32_t bd_fwd_frac;       /* 1: first fraction = days to the next coupon over the period */
    int32_t bd_day_times;      /* 1: discount times in days over the standard period */
    int32_t bd_durn_clean;     /* 1: duration and convexity on the value less accrued */
    int32_t bd_no_eom;         /* 1: coupon dates keep their day of month */
    int32_t bd_exdiv_mode;
    BDDATE bd_exdiv_date;
    int32_t bd_accr_round;     /* 2 or 3: accrued per 100 rounded to that many decimals */
    int32_t bd_n_reinv;
    double *bd_v_reinv;        /* reinvestment rate of each horizon period */
    BDDATE bd_horizon;
    BDDATE bd_issue;           /* issue (dated) date */
    BDDATE bd_first_cpn;
    BDDATE bd_last_cpn;        /* last regular coupon before an odd last period */
    int32_t bd_odd_mode;       /* 0 ignored, 1 paid as regular, 2 plain accrued days, 3 full odd periods */
    int32_t bd_n_step;         /* steps of a payment-in-kind bond */
    int64_t *bd_v_step_date;
    double *bd_v_step_cash;
    double *bd_v_step_pik;
    int32_t bd_n_pik;
    double *bd_v_pik;          /* in-kind coupon of each period */
    int32_t bd_n_inst;         /* instalments of a partly-paid bond */
    int64_t *bd_v_inst_date;
    double *bd_v_inst_amt;     /* percent of face */
    double bd_issue_price;
    double bd_refund_pct;
    int32_t bd_refund_days;
    double bd_refund_rate;
    int32_t bd_n_sink;
    double *bd_v_sink;         /* principal of each coupon date from settlement on */
    int32_t bd_sink_start[3];  /* linear sinking: month, year, day */
    int32_t bd_sink_end[3];    /* month, year, day */
    double bd_sink_final_pct;
    int32_t bd_sink_freq;      /* linear sinking payments a year; positive selects it */
    BDDATE bd_accrual_start;
    int32_t bd_wht_all;        /* 1: withholding whatever the holder category */
    int32_t bd_holder_cat;     /* 100-122; 0 none */
    int32_t bd_bday_adj;       /* positive: pay dates move to the next business day */
    int32_t bd_n_hol;
    int64_t *bd_v_hol;         /* holidays, ascending day numbers */
    int32_t bd_n_index;        /* positive: floating-rate or index-linked */
    double *bd_v_index;
    BDDATE bd_first_reset;
    int32_t bd_reset_freq;     /* 365 daily; 0 or less: the coupon frequency */
    int32_t bd_n_margin;
    double *bd_v_margin;
    double bd_period_cap;
    double bd_life_cap;
    double bd_life_floor;
    double bd_index_mult;
    double bd_base_index;      /* above 1e-5: index-linked flows */
    BDDATE bd_second_cpn;
    double bd_accrued;         /* out: accrued interest (negative ex-dividend) */
    int32_t bd_accrued_days;   /* out */
    int32_t bd_n_cf;           /* out: number of flows */
    double *bd_v_time;         /* out: time of each flow from settlement */
    double *bd_v_cf;           /* out: flow of each pay date */
    double *bd_v_prin;         /* out, optional */
    double *bd_v_int;          /* out, optional */
    double *bd_v_bal;          /* out, optional: balance before each flow */
    int64_t *bd_v_paydate;     /* out, optional: day numbers */
    double bd_accrued_alt;     /* out: accrued from the regular coupon date; 9999999 none */
    double bd_next_frac;       /* out: fraction of a period to the next coupon */
    double bd_refund_cpn;
    int32_t bd_nextcpn_days;   /* out: days to the next coupon */
    int32_t bd_is_exdiv;       /* out */
    int32_t bd_subreset;       /* 1: the coupon resets more often than it is paid */
    double bd_target;
    double bd_result;          /* out: last bill or interest-at-maturity result */
    double bd_accr_cpn;        /* coupon of the accrued interest; 9999999: bd_v_cpn[0] */
    double bd_orig_face;       /* face before sinking reductions */
} BOND;

/* Pool bond description: the terms of one bond read from its bond-
** descriptor records. Texts hold the columns as read (n characters and a
** NUL); fields named after a record type and column are carried as read
** for later users. Dates are YYYYMMDD, 0 none. The lists and the warning
** text are owned by the description and exist only when their count is
** positive; joined texts are the entries' fixed-width codes back to back. */
typedef struct PIBOND {
    double pib_coupon;             /* original coupon, percent */
    char pib_b0_31;
    char pib_daycount_code;        /* B0 column 33 */
    char pib_b0_43;                /* second day-count code */
    int64_t pib_maturity, pib_dated_date, pib_first_pay_date, pib_last_reg_pay_date;
    char pib_redemption_code[13];  /* "A" callable, "B" sinking fund, "C" optional sinking fund, "P" putable */
    char pib_bond_type;            /* "C" payment in kind, "D" step coupon ... */
    char pib_b2_21, pib_b2_22, pib_b2_23;
    char pib_coupon_type;          /* "F", "I", "Z": floating rate */
    char pib_b2_29, pib_b2_31;
    int64_t pib_b2_41;
    char pib_b2_49;                /* bond class letter */
    int64_t pib_b2_50;
    char pib_b1_60[4];
    int64_t pib_c0_19;
    double pib_c0_27;
    int64_t pib_c0_35;
    double pib_c0_43;
    int64_t pib_c0_51;
    double pib_c0_59;
    int64_t pib_c0_67;
    char pib_c0_75[3];             /* drives the monthly continuation of a single call */
    char pib_c0_77[4];
    char pib_c0_80;
    char pib_exdiv_code;           /* "Y" or "N" */
    char pib_c3_19[5], pib_c3_23[13];
    char pib_c3_35;
    char pib_c3_36[4];
    double pib_c3_39, pib_c3_49, pib_c3_59;
    int64_t pib_c3_69;
    char pib_c3_77, pib_c3_78;
    char pib_d3_37;
    int64_t pib_outstanding_date;
    char pib_d0_19[63];
    char pib_market_code[4], pib_d1_25[3], pib_d1_31[3], pib_freq_code[3];
    char pib_d1_78;
    int64_t pib_d2_19;
    double pib_issue_size, pib_issue_price;
    char pib_d2_59, pib_early_end_code;
    double pib_outstanding;
    int64_t pib_p0_19;
    double pib_p0_27;
    char pib_p0_42;
    char pib_p2_19[9];
    int64_t pib_s0_34;
    double pib_s0_42, pib_s0_50;
    int64_t pib_pik_end_date;
    double pib_pik_rate;
    char pib_d1_47[3];
    char pib_d1_66;
    char pib_d1_72[3], pib_d1_74[3];
    char pib_d1_76, pib_d1_77, pib_d1_79, pib_d1_80;
    char pib_d5_25;
    int64_t pib_d5_26, pib_d5_34;
    char pib_d5_43, pib_d5_44;
    char pib_d5_45[5];
    char pib_d6_19;
    int64_t pib_d6_20;
    double pib_d6_28;
    char pib_d6_51[3], pib_d6_53[3];
    int64_t pib_d6_55, pib_d6_63;
    char pib_db_19[21], pib_db_39[31], pib_dc_19[63];
    char pib_g0_19;
    char pib_g0_20[6], pib_g0_25[3], pib_g0_29[3], pib_g0_31[51];
    char pib_g2_19;
    char pib_g2_21[41];
    double pib_g2_61;
    char pib_g2_66[3], pib_g2_68[13];
    char pib_g5_19[9], pib_g5_27[9], pib_g5_35[9], pib_g5_43[9], pib_g5_51[9], pib_g5_59[9];
    char pib_g5_78, pib_g5_79, pib_g5_80;
    char pib_g6_19[4];
    int64_t pib_g6_22;
    char pib_g6_30[52];
    char pib_g7_19[57];
    char pib_g8_19[61];
    char pib_j1_19;
    int64_t pib_j1_20;
    char pib_j1_28[3], pib_j1_30[3];
    int64_t pib_p8_19;
    double pib_p8_27;
    char pib_p8_42, pib_p8_44, pib_p8_52;
    int64_t pib_p8_62;
    char pib_c1_19[17];
    char pib_c1_40, pib_c1_68;
    int64_t pib_end_date;          /* early end */
    double pib_c5_27, pib_c5_35;
    char pib_end_kind;
    char pib_c5_50, pib_c5_51, pib_c5_52;
    int64_t pib_c5_73;
    double pib_discount_rate;      /* set by the conversion from the issue price */
    unsigned char pib_is_floater;
    unsigned char pib_is_retired;
    unsigned char pib_no_call_put; /* 1 unless a call or put schedule was stored */
    int32_t pib_pay_freq;          /* 1, 2, 4, 6, 12 or 24 */
    int64_t pib_asof_date;
    int64_t pib_accrual_start, pib_accrual_end;
    int32_t pib_daycount_index;    /* 0 .. 4 */
    unsigned char pib_is_domestic;
    char pib_country[4];
    int32_t pib_n_calls;
    int64_t *pib_call_dates;
    double *pib_call_prices;
    int32_t pib_n_puts;
    int64_t *pib_put_dates;
    double *pib_put_prices;
    int32_t pib_n_sinks;
    int64_t *pib_sink_dates;
    double *pib_sink_prices, *pib_sink_amounts;
    int32_t pib_n_opt_sinks;
    int64_t *pib_opt_sink_dates;
    double *pib_opt_sink_prices, *pib_opt_sink_amounts;
    int32_t pib_n_c4;
    char *pib_c4_codes;            /* 4 characters each */
    int64_t *pib_c4_dates;
    double *pib_c4_values;
    int32_t pib_n_b4_dates;
    int64_t *pib_b4_dates;
    int32_t pib_n_steps;
    int64_t *pib_step_dates;
    double *pib_step_rates;
    int32_t pib_n_ratings;
    char *pib_rating_codes_a, *pib_rating_codes_b; /* 2 characters each */
    int64_t *pib_rating_dates;
    char *pib_ratings;             /* 5 characters each */
    int32_t pib_n_g3;
    char *pib_g3_codes;            /* 12 characters each */
    int32_t pib_n_g4;
    char *pib_g4_codes;
    int32_t pib_warn_level;        /* data-quality level 0 .. 4 */
    char *pib_warn_text;           /* data-quality lines */
} PIBOND;

/* ---- Collateral queries (engine/query/qelm_collat_q.cpp) ---- */

/* The host's pool function of qelm_count_npools: the deal's name, the pool
** and its 0-based index among the counted pools of that deal. */
typedef void (*QELM_COUNT_NPOOLS_FCN)(QELM *qelmp, const char *dealname, struct POOL_INFO *pip, int index);

/* ---- Reset-forecast requests ----
** A host's request that the deal resets from a month on: a list of
** modifications, applied in order. Not-set markers: -999 in an integer or
** date field, -1e-20 in a double field. The host owns the request. */

enum {
    QELMDRF_MOD_TYPE_DEAL = 1,
    QELMDRF_MOD_TYPE_TRANCHE = 2,
    QELMDRF_MOD_TYPE_COLLAT = 3,
    QELMDRF_MOD_TYPE_TRIGGER = 4,
    QELMDRF_MOD_TYPE_OPTREDEEM = 5,
    QELMDRF_MOD_TYPE_EXPENSE = 6
};

enum {
    QELMDRFM_TR_COUPON_TYPE_BLOCK = 0,
    QELMDRFM_TR_COUPON_TYPE_FIXED = 1,
    QELMDRFM_TR_COUPON_TYPE_FLOAT = 2,
    QELMDRFM_TR_COUPON_TYPE_TEMPLATE = 3
};

#define QELMDRF_NOTSET_INT (-999)

#define QELMDRF_NOTSET_DBL (-1e-20)

typedef struct QELMDRF_MOD_DEAL {
    long qelmdrfm_deal_terminate_date;  /* YYYYMMDD */
    long qelmdrfm_deal_reinv_end_date;  /* YYYYMMDD */
} QELMDRF_MOD_DEAL;

typedef struct QELMDRF_MOD_TRANCHE {
    int qelmdrfm_tr_trno;
    double qelmdrfm_tr_balance;
    int qelmdrfm_tr_coupon_type;
    double qelmdrfm_tr_fixed_rate;
    int qelmdrfm_tr_float_indexno;
    double qelmdrfm_tr_float_margin;
    double qelmdrfm_tr_float_floor;
    int qelmdrfm_tr_n_balance_sched;
    double *qelmdrfm_tr_v_balance_sched;
} QELMDRF_MOD_TRANCHE;

typedef struct QELMDRF_MOD_COLLAT {
    double qelmdrfm_collat_balance;
} QELMDRF_MOD_COLLAT;

typedef struct QELMDRF_MOD_TRIGGER {
    int qelmdrfm_trigger_trigno;
    double qelmdrfm_trigger_targetval;
} QELMDRF_MOD_TRIGGER;

typedef struct QELMDRF_MOD_OPTREDEEM {
    int qelmdrfm_optredeem_optr_optrno;
    long qelmdrfm_optredeem_optrw_date;  /* YYYYMMDD */
} QELMDRF_MOD_OPTREDEEM;

typedef struct QELMDRF_MOD_EXPENSE {
    int qelmdrfm_expense_expno;
    char *qelmdrfm_expense_miscval_name;
    char *qelmdrfm_expense_expr;
    int qelmdrfm_expense_n_payments;
    double *qelmdrfm_expense_v_payments;
} QELMDRF_MOD_EXPENSE;

typedef struct QELMDRF_MOD {
    int qelmdrf_mod_type;  /* QELMDRF_MOD_TYPE_* */
    union {
        QELMDRF_MOD_DEAL qelmdrf_mod_deal;
        QELMDRF_MOD_TRANCHE qelmdrf_mod_tranche;
        QELMDRF_MOD_COLLAT qelmdrf_mod_collat;
        QELMDRF_MOD_TRIGGER qelmdrf_mod_trigger;
        QELMDRF_MOD_OPTREDEEM qelmdrf_mod_optredeem;
        QELMDRF_MOD_EXPENSE qelmdrf_mod_expense;
    } qelmdrf_mod_u;
} QELMDRF_MOD;

typedef struct QELMDRF {
    long qelmdrf_reset_date;  /* YYYYMM00 */
    int qelmdrf_n_modp;
    QELMDRF_MOD **qelmdrf_v_modp;
} QELMDRF;

/* ---- Deal database ----
**
** The directory of index files that comes with an installed deal library:
** the tranche index "cmodbinf.inf", the identifier tables (CMOCUSIP.INF,
** CMOISIN.INF ...) and the data-history files. A host opens it with
** qelmdb_init, searches it with criteria formulas (qelmdb_find_init,
** qelmdb_find), resolves identifiers (qelmdb_altid_search,
** qelmdb_cusip_to_bond, qelmdb_dealstr_to_bond) and frees it with
** qelmdb_free. An invalid handle is fatal; allocation failures end the
** process through qelm_errdie. */

#define QELMDB_MAGIC 8765

/* Opening modes of qelmdb_init. */
#define QELMDB_INIT_CMODBINF 0

#define QELMDB_INIT_CUSIPS 1

#define QELMDB_INIT_CMODBINF_MUSIP 2

#define QELMDB_INIT_MUSIPS 3

#define QELMDB_INIT_CMODBID 4

#define QELMDB_INIT_UMBSPOOL 5

#define QELMDB_INIT_DATAHIST 6

#define QELMDB_INIT_ABSHIST 7

#define QELMDB_INIT_CMBSHIST 8

#define QELMDB_INIT_WLHIST 9

#define QELMDB_INIT_PERFDATA 11

#define QELMDB_INIT_PARMS 999 /* the first argument is a QELMDBINIT */

/* Identifier table types (qelmdb_setup_altid_tbls). */
#define QELMDB_ALTID_TBL_CUSIP 0

#define QELMDB_ALTID_TBL_MBSCUSIP 1

#define QELMDB_ALTID_TBL_MGPCUSIP 2

#define QELMDB_ALTID_TBL_DUSCUSIP 3

#define QELMDB_ALTID_TBL_BDCCUSIP 4

#define QELMDB_ALTID_TBL_ISIN 5

#define QELMDB_ALTID_TBL_BBGID 6

#define QELMDB_ALTID_TBL_BBGTK 7

#define QELMDB_ALTID_TBL_BBGDEAL 8

#define QELMDB_ALTID_TBL_CSI 9

#define QELMDB_ALTID_TBL_UMBSPOOL 10

#define QELMDB_ALTID_TBL_USER 11

/* Identifier kinds (qelmdb_altid_search). */
#define QELMDB_ALTID_ANY 0

#define QELMDB_ALTID_CUSIP 1

#define QELMDB_ALTID_ISIN 2

#define QELMDB_ALTID_BBGID 3

#define QELMDB_ALTID_BBGTK 4

#define QELMDB_ALTID_BBGDEAL 5

#define QELMDB_ALTID_CSI 6

#define QELMDB_ALTID_UMBSPOOL 7

/* Sizes of the caller's buffers of qelmdb_altid_search, qelmdb_cusip_to_bond
** and qelmdb_dealstr_to_bond (terminator included): longer names are cut. */
#define QELMDB_DEALNAME_OUT_SIZE 128

#define QELMDB_TRNAME_OUT_SIZE 21

/* Parameter block of mode QELMDB_INIT_PARMS; the caller's. */
typedef struct QELMDBINIT {
    int qelmdbinit_mode;
    char *qelmdbinit_path;
    int qelmdbinit_pd_all_deals;
    QELM_HOOK_FCN qelmdbinit_altfile_fcn;
    void *qelmdbinit_altfile_userp;
    char *qelmdbinit_errmsg; /* out: a new copy of the message, or NULL; the caller frees it */
} QELMDBINIT;

/* The tranche fields of an index record. */
typedef struct QELMDBREC_TRANCHE {
    char TRNAME[21];
    char TRCUSIP[10];
    char TRTYPE[17];
    int INDEXDEP; /* index number; -1 none, -2 several */
    int COLTYPE;  /* agency number; -1 not recognised */
    double NETRATE, WAC;
    int WAM, WALA;
    double RPSA, PWAL;
    int PLOCK, PMATUR; /* YY*100+MM, 0 when not given */
    double RWAL;
    int RLOCK, RMATUR;
    double COLLARLO, COLLARHI;
} QELMDBREC_TRANCHE;

/* The fields of a performance-data record that share that storage. */
typedef struct QELMDBREC_PERF {
    char pd_ITEMNAME[101]; /* the storage of ITEMNAME, which comes first */
    char ENTITY_TYPE[31];
    char ENTITY_NAME[113];
} QELMDBREC_PERF;

/* One record of the database: an index record, a data-history record or a
** performance-data record. The caller of qelmdb_find zero-fills it before
** its first use; the vectors belong to the record. */
typedef struct QELMDBREC {
    struct QELMDBREC *next;
    char DEALNAME[21];
    union {
        QELMDBREC_TRANCHE qelmdbrec_tr; /* index records */
        char ITEMNAME[101];             /* history and performance records */
        QELMDBREC_PERF qelmdbrec_pd;    /* performance records */
    } qelmdbrec_u;
    long long LATESTDATE, EARLIESTDATE;
    int datahist_datatype; /* 1 char, 2 int, 3 double, 4 string, 5 long */
    long long *datahist_dates;
    void *datahist_vals;
    int DATAVAL_N;
    char TRGRPNAME[41];
    double *DATAVAL; /* DATAVAL_N + 2 entries */
    int *datahist_nalloc;
} QELMDBREC;

struct CMODBINF;

struct DATAPIPE;

/* The database handle. */
typedef struct QELMDB {
    QELMDBREC *qelmdb_recs;
    char *qelmdb_errmsg;
    int qelmdb_search_all_recs;
    int qelmdb_found_altid_kind;
    int qelmdb_magic;
    char *qelmdb_cusip_fname;
    char *qelmdb_inf_fname;
    long long qelmdb_inf_date;
    int qelmdb_inf_version;
    int qelmdb_cusips_only;
    QELMDBREC *qelmdb_cursor;
    char *qelmdb_criteria; /* the compiled criteria (a formula), or NULL */
    struct CMODBINF *qelmdb_infop;
} QELMDB;

/* The callback of the agency pool loops: it gets (options, month YYMM, the
** pool deal's pool list, message, second text, third text) and returns
** nonzero to end the walk. */
typedef int (*QELM_MBSPOOL_CALLBACK)(QELMMISC *miscp, int yymm, void *poolsp, const char *msg, const char *msg2,
                                     const char *msg3);

/* ---- Portfolios (engine/api/qelm_portf.cpp) ----
** A portfolio adds the projected flows of tranches of several deals, each at
** a face amount, on one monthly calendar of 1200 periods (that of an internal
** one-tranche deal built at init), and prices the sum as one bond. The
** library owns every record below; qelm_portf_free releases them all. */

#define PORTF_N_PERIODS 1200

typedef struct PORTFMISC {
    char *portfmisc_cdi_path;          /* base directory of the internal deal's description */
    char *portfmisc_cdu_path;          /* base directory of its update files */
    int64_t portfmisc_settle_date;     /* YYYYMMDD */
    int portfmisc_pay_day;             /* 1 .. 31 */
    int portfmisc_businessday_method;  /* of the statistics; non-zero also gives the calendar */
    char *portfmisc_business_center;
    int portfmisc_save_cfs;            /* 1: keep each component's flows (adjust, payment-day change) */
    char *portfmisc_errmsg;            /* out: message of a failed init or reset (library-owned) */
} PORTFMISC;

typedef struct PORTF_CF {
    double pfcf_accrued;               /* portfolio: sum of face x accrued; component: its accrued */
    double pfcf_money;                 /* portfolio: sum of face x money; component: its money, 9999999.0 none */
    int pfcf_nper;                     /* periods in use */
    int64_t *pfcf_dates;               /* payment date by period; entry 0 the settlement */
    double *pfcf_reinv;                /* portfolio only: reinvestment income by period */
    double *pfcf_vects[QELM_N_RESULT_CODES]; /* result vectors by result code and period */
} PORTF_CF;

typedef struct PORTFOLIO_COMPONENT {
    struct PORTFOLIO_COMPONENT *pfc_nextp;
    char *pfc_dealname;
    char *pfc_trname;                  /* "OVERRIDE" for the handle's host flows (-999) */
    double pfc_face;
    int pfc_last_period;               /* last portfolio period touched */
    PORTF_CF *pfc_cfp;                 /* saved flows, or NULL */
} PORTFOLIO_COMPONENT;

typedef struct PORTF_BLOCK {
    QELM *pfb_internal_qelmp;          /* the internal deal's handle */
    PORTF_CF pfb_cf;                   /* the portfolio's flows */
    PORTFMISC pfb_misc;                /* copy of the set-up record */
    int pfb_ncomponents;
    char *pfb_dirs;                    /* deal-directory text given at init, or NULL */
    PORTFOLIO_COMPONENT *pfb_firstp;
} PORTF_BLOCK;

typedef struct PORTF {
    QELM *portf_qelmp;                 /* the result handle: the portfolio's statistics */
    char *portf_errmsg;                /* message of the last failing call */
    int portf_stats_done;
    int portf_n_reinv_rates;
    double *portf_reinv_rates;         /* host's, percent a year, entries 1 .. n by portfolio period */
    int portf_skip_carry;              /* 1: vectors 3, 8, 9 and 31 get no carried values */
    int portf_yldcrv_n_nodes, portf_yldcrv_spread_method;
    double portf_yldcrv_explicit;
    double portf_yldcrv_nodes[QELM_MAX_YLDCRV_NODES];
    double portf_yldcrv_vals[QELM_MAX_YLDCRV_NODES];
    int portf_stats_py_mode;           /* 0: the portfolio's money is given; 9 refused */
    double portf_stats_py_value;
    PORTF_BLOCK portf_block;
} PORTF;

/* A tranche's alternate identifiers as the deal database's tables give
** them (code 213; inpval_int the kind QELMADDLINFO_INPVAL_TR_ALTIDS_*). */
#define QELMADDLINFO_TR_ALTIDS 213

#define QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID 0

#define QELMADDLINFO_INPVAL_TR_ALTIDS_ISIN 1

#define QELMADDLINFO_INPVAL_TR_ALTIDS_CUSIP 2

#define QELMADDLINFO_N_TR_ALTIDS 3

/* One alternate-identifier record; tra_ids: the identifier, the Bloomberg
** ticker, the Bloomberg deal name and the identifier type, NULL where the
** table gave none. Owned by the tranche or the deal. */
typedef struct TR_ALTID {
    char *tra_ids[4];
    int32_t tra_primary; /* 1: the tranche's primary identifier */
    struct TR_ALTID *tra_next;
} TR_ALTID;

/* ---- Asset cash-flow file (CCF) ---- */

#define QELMRWCCF_READ_HEADER 0

#define QELMRWCCF_READ_ASOF_BALANCES 1

#define QELMRWCCF_READ_VECTORS 2

#define QELMRWCCF_WRITE_FROM_STATS 3

#define MAX_CCF_COMMENT_STR_LENGTH 2000

#define MAX_CCF_ID_STR_LENGTH 1000

/* Entries of a side file's format-line array, the ending null included. */
#define MAX_CCF_HEADER_LINES 50

/* The host's request of the CCF writer and reader; the host owns the record
** and every buffer and array it points to. Reader buffers for the three
** texts hold at least 2001, 1001 and 1001 bytes. A message goes into
** accf_errmsg cut to accf_errmsg_size bytes, its ending zero included; a
** size of 0 (a record zero-filled before this field was added) stands for
** QELM_CCF_ERRMSG_DEFAULT_SIZE, which holds every message's own text whole
** with a short path. */
#define QELM_CCF_ERRMSG_DEFAULT_SIZE 128

typedef struct ASSET_CCF {
    int32_t accf_rw_mode; /* QELMRWCCF_* */
    char *accf_fname;
    char *accf_errmsg;
    char *accf_comment_str;
    char *accf_id1_dealname;
    char *accf_id2_trname;
    long accf_base_paydate;
    long accf_first_forecasted_date;
    long accf_orig_first_paydate;
    int32_t accf_cf_length;
    int32_t accf_notional_flag;
    int32_t accf_no_writedown_flag;
    int32_t accf_princshort_payback_as_int_flag;
    int32_t accf_freq;
    long accf_maturity;
    double accf_face_amt;
    double accf_cur_coupon;
    double accf_balance;
    double accf_unrealized_writedownaccum;
    double accf_pikcurbal;
    long accf_paydate;
    int32_t accf_n_vects;
    int32_t *accf_vect_types; /* QELMOVRDCF_* codes (qelm_ovrdcf_type_namelist) */
    double **accf_vects;
    int32_t accf_errmsg_size; /* bytes of accf_errmsg; 0 QELM_CCF_ERRMSG_DEFAULT_SIZE */
} ASSET_CCF;

/* ---- Rate file (CRF) ---- */

/* One index value series (helper structure 20): slot 0 of crfrate_vvals
** repeats slot 1; crfrate_nvals counts the slots used, slot 0 included. */
typedef struct CRF_RATE {
    struct CRF_RATE *crfrate_next;
    char *crfrate_key;
    int32_t crfrate_indexno; /* the deal's index of that name, or -1 (reader) */
    long crfrate_anchordate; /* YYYYMMDD of the first value, 0 unknown */
    long crfrate_lastupdate; /* seconds since the epoch */
    double *crfrate_vvals;
    int32_t crfrate_nvals;
} CRF_RATE;

/* One yield curve (helper structure 21): crfyc_n rates and nodes (months)
** from slot 0. */
typedef struct CRF_YLDCRV {
    struct CRF_YLDCRV *crfyc_next;
    char *crfyc_key;
    char *crfyc_fullname;
    long crfyc_lastupdate;
    double *crfyc_vvals;
    int32_t *crfyc_vnodes;
    int32_t crfyc_n;
} CRF_YLDCRV;

/* The request of qelm_write_crf and qelm_read_crf (helper structure 19).
** crfreq_errmsg points into the library; crfreq_lastupdate 9901 on reading
** asks for every index row. */
typedef struct CRF_REQUEST {
    char *crfreq_fname;
    const char *crfreq_errmsg;
    long crfreq_lastupdate;
    char **crfreq_keys; /* null-terminated, or NULL */
    CRF_RATE *crfreq_indexes;
    CRF_YLDCRV *crfreq_yldcrvs;
} CRF_REQUEST;

#define CRF_LASTUPDATE_READ_ALL 9901

/* ---- Call playback ---- */

/* States of a status report. */
enum { ISR_STATE_START = 0, ISR_STATE_CALLING = 1, ISR_STATE_CALLED = 2, ISR_STATE_ERROR = 3, ISR_STATE_DONE = 4 };

/* Room of the status message, terminator included. */
#define ISR_STATUS_MSG_SIZE 16385

/* The record handed to the status callback. */
typedef struct ISR_STATUS {
    int isrstat_state;            /* ISR_STATE_* */
    int isrstat_step;             /* the step reported (qelm_isr_steps_namelist) */
    QELM *isrstat_qelmp;          /* the handle of the replayed qelm_deal, once it returned */
    QELMMISC *isrstat_qelmmiscp;  /* the options block playback owns */
    const char *isrstat_fn;       /* the recording file given to qelm_isr_play */
    int isrstat_continue;         /* 0 in every report */
    char *isrstat_msg;            /* ISR_STATUS_MSG_SIZE characters: the message of an error report */
} ISR_STATUS;

/* The host's status callback: 1 asks playback to stop. */
typedef int (*ISR_STATUS_FCN)(ISR_STATUS *statusp);

/* ---- Fatal errors without a deal ---- */

/* The host's fatal hook: called with the message of an error that belongs
** to no deal. The library carries a default that does nothing, after which
** the library prints its quitting line and ends the process with status 1;
** a host defines its own to take over. */
void qelm_errdie(const char *msg);

#ifdef __cplusplus
}
#endif

#endif
