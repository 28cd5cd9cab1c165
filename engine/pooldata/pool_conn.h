/*
** The pool-data connection MPL: the state of one reading of agency pool
** data (request, message buffer, file cache, history vectors, the values
** of the pool being read, its ARM stages, geographic lines, balloon
** extensions, delinquency state and whole-business items). The connection
** is created, reset per read and per pool, and released with everything it
** owns; a deal finds its connection with pool_deal_conn. The readers that
** fill it come with the pool-data sources.
**
** Ownership: the connection owns its buffers, vectors, lists and owned
** texts; mpl_poolid, mpl_datadir as given, the deal handles and mpl_pip are
** the caller's (mpl_loop_qelmp only when mpl_own_loop_qelmp is set, the
** loan-data list only when mpl_own_ldp is set).
*/
#ifndef POOLDATA_POOL_CONN_H
#define POOLDATA_POOL_CONN_H

#include <cstddef>
#include <cstdint>

enum { MPL_MSG_SIZE = 5002, MPL_DATADIR_SIZE = 1026, MPL_N_FACTORS = 60, MPL_N_FILES = 16 };

/* Not-set markers of the connection's pool fields: the months to the next
** payment (mpl_nmon2nextpay), the prefunding rate, the servicing-fee
** amount and a servicing fee left unset (mpl_prefund_rate,
** mpl_servfee_amt, mpl_servfee); the unknown remaining term (mpl_curwam). */
#define MPL_NOT_SET_INT (-999)
#define MPL_NOT_SET_DBL (-999.0)
#define MPL_REMTERM_UNKNOWN (-999)

/* One slot of the file cache. */
struct MPL;
struct MPL_SCRAMBLE;
struct POOLPIPE;
struct POOL_FFNODE;

/* One slot of the file cache (pool_files.cpp). A slot without a name is
** free. */
typedef struct MPL_FILE {
    void *mplf_handle; /* the open file (FILE *), none; held in memory: the cursor's address */
    char *mplf_name;   /* owned */
    struct MPL *mplf_conn;        /* owning connection */
    int64_t mplf_stamp;           /* mpl_open_seq at opening */
    int mplf_source, mplf_agency; /* the request the file was opened for */
    char *mplf_dir;               /* owned copy of mpl_datadir at opening, none */
    char mplf_mode[4];            /* "r" or "rb" */
    int64_t mplf_size;            /* bytes */
    int64_t mplf_mtime;
    int64_t mplf_reclen;
    int mplf_keyoff;
    int mplf_version;             /* format version, 0 none */
    unsigned char mplf_scrambled; /* records stored scrambled */
    unsigned char mplf_month_count; /* months of the year the file covers */
    unsigned char mplf_seq;       /* serves in-order or first-of-equal reads */
    unsigned char mplf_inmem;     /* the whole file is held in memory */
    unsigned char mplf_keytype;   /* 1 text key, 2 number key (4-byte float) */
    unsigned char mplf_poolpipe;  /* a POOLPIPE record file */
    unsigned char mplf_colfile;   /* the POOLPIPE chain starts with a .col file */
    char *mplf_mem;               /* owned memory copy */
    char *mplf_cursor;            /* read position inside mplf_mem */
    struct POOL_FFNODE *mplf_tree; /* owned probe tree */
    int64_t mplf_node_budget, mplf_node_count;
    int mplf_tree_depth;          /* deepest level whose probes are kept */
    struct POOLPIPE *mplf_overrides[6]; /* owned */
    struct POOLPIPE *mplf_pipes;  /* owned chain */
    int mplf_subversion;          /* bond-descriptor files: the digit after the version */
} MPL_FILE;

/* A step-up rate schedule of n steps; the arrays are owned. */
typedef struct MPL_STEPUP {
    int mplstep_n;
    int *mplstep_month;        /* n: loan age of each step */
    long *mplstep_date;        /* n + 1: YYYYMMDD after each dated step, last 20990101 */
    double *mplstep_wac_step;  /* n: gross coupon increase */
    double *mplstep_spread;    /* n + 1: gross-to-net spread before each step, last after */
} MPL_STEPUP;

/* One ARM stage of the current pool; the first is made with the connection
** (margin 8888888.0 until read). */
typedef struct MPL_ARM {
    struct MPL_ARM *mplarm_next;
    int mplarm_stage_mo;
    long mplarm_stage_start;
    int mplarm_index;           /* ARM_INDEX_DUMMY (-999) for "DUMMY" */
    char *mplarm_text;
    int mplarm_own_text;        /* 1: the stage owns mplarm_text */
    char *mplarm_subindex;      /* owned */
    int mplarm_grossused;
    double mplarm_margin, mplarm_multiplier;
    int mplarm_resetper;
    double mplarm_initresetcap, mplarm_resetcap, mplarm_resetflr, mplarm_lifecap, mplarm_lifeflr;
    int mplarm_initresetper;
    int mplarm_roundingmeth;
    int mplarm_lookback;
    double mplarm_origrate, mplarm_origserv, mplarm_origindex;
    int mplarm_paymresetper;
    double mplarm_paymresetcap, mplarm_origpmt;
    int mplarm_negam;
    double mplarm_maxnegam;
    int mplarm_convertable;
    int mplarm_monthtoreset, mplarm_monthtopaymreset;
    int mplarm_inteaser;
    double mplarm_indexval;
    double mplarm_comp_coupon, mplarm_comp_serv;
    double mplarm_nextwac;
    double mplarm_comp_pct;
    void *mplarm_attach;        /* owned */
    int mplarm_recastper, mplarm_initrecastper;
    double mplarm_round_wac_unit;
    unsigned char mplarm_round_wac_method;
    double mplarm_round_index_unit;
    unsigned char mplarm_round_index_method, mplarm_negam_limit_action;
    MPL_STEPUP *mplarm_stepup;  /* owned */
    void *mplarm_margin_formula; /* EXPR, owned until pool_mplarm_to_piarm takes it */
    /* Further fields of the agency ARM records, kept so that the record
    ** can be written back as read. */
    int mplarm_kvr_int;
    double mplarm_kvr_rate1, mplarm_kvr_rate2;
    double mplarm_kvr_frac;
} MPL_ARM;

/* One balloon extension. */
typedef struct MPL_BALLOON_EXT {
    struct MPL_BALLOON_EXT *mplbx_next;
    int mplbx_month;
    int mplbx_amort;            /* 99 DEFAULT, 0 REGULAR, 2 NONE */
    double mplbx_coup_inc;
} MPL_BALLOON_EXT;

/* One line of the geographic breakdown. */
typedef struct MPL_GEO {
    struct MPL_GEO *mplgeo_next;
    int mplgeo_type, mplgeo_orig_year;
    char mplgeo_state[3];
    int mplgeo_loan_count;
    double mplgeo_curbal;
    double mplgeo_curbal_pct;
    double mplgeo_loan_count_pct;
} MPL_GEO;

/* Whole-business items of the current pool; texts owned. */
typedef struct MPL_WB_EXPENSE {
    struct MPL_WB_EXPENSE *mplwbx_next;
    char *mplwbx_name;          /* WB_EXPENSE_NAME */
    int mplwbx_deal;            /* WB_EXPENSE_DEAL */
    char *mplwbx_formula;       /* WB_EXPENSE_FORMULA */
} MPL_WB_EXPENSE;

typedef struct MPL_WB_LEASE {
    struct MPL_WB_LEASE *mplwbl_next;
    int mplwbl_num, mplwbl_origterm, mplwbl_remterm, mplwbl_offterm;
    double mplwbl_curpmt;
    char *mplwbl_pmtcalc;       /* WB_INCOME_LEASE_PMTCALC */
    int mplwbl_pmtcalc_period;
} MPL_WB_LEASE;

typedef struct MPL_WB_INCOME {
    struct MPL_WB_INCOME *mplwbi_next;
    char *mplwbi_name;          /* WB_INCOME_NAME */
    char *mplwbi_formula;       /* WB_INCOME_FORMULA */
    MPL_WB_LEASE *mplwbi_leases; /* in ascending lease number, owned */
} MPL_WB_INCOME;

struct LOANDATA;

/* The delinquency state of the pool. */
typedef struct MPL_DELINQ {
    int mpldq_status;           /* position in the loan-status list */
    int mpldq_set;              /* 1 once the record exists */
    int mpldq_months;
    int mpldq_mos_since_sale;
    double mpldq_balance;
} MPL_DELINQ;

/* The file-open hook: (context, file name, mode) -> the name to open. */
typedef const char *(*MPL_FOPEN_FCN)(void *ctx, const char *fn, const char *mode);

typedef struct MPL {
    int mpl_source;               /* kind of pool-data file family */
    int mpl_agency;               /* agency code */
    const char *mpl_poolid;       /* the caller's */
    char mpl_alt_poolnum[21];     /* on reset: empty */
    unsigned char mpl_poolid_starred;
    char *mpl_datadir;            /* MPL_DATADIR_SIZE buffer, or an owned copy of a longer directory */
    unsigned char mpl_datadir_owned;
    int mpl_access_flag;          /* 3 file order, 4 by key, 0 by key then a choice */
    char *mpl_msg;                /* MPL_MSG_SIZE characters, owned */
    MPL_FILE *mpl_files;          /* MPL_N_FILES slots, owned */
    int mpl_n_factors;            /* valid entries of mpl_v_factor */
    double *mpl_v_factor;         /* monthly factors, entry k: k months back, owned */
    char *mpl_state;              /* 6 characters, owned */
    char *mpl_zip;                /* 11 characters, owned */
    double mpl_factor_origbal;    /* on reset: 0 */
    char mpl_pooltype[3];         /* on reset: empty */
    int mpl_origwala, mpl_curwala; /* per read: 999 */
    int mpl_wala, mpl_wala_fix;   /* on reset: 999 */
    int mpl_nmon2nextpay;         /* per read: MPL_NOT_SET_INT */
    double mpl_prefund_rate;      /* per read: MPL_NOT_SET_DBL */
    int mpl_force_index;          /* on reset: -1 */
    double mpl_intpmt;            /* on reset: -1e29 */
    double mpl_last_sched_bal;    /* on reset: -1e29 */
    double mpl_servfee_amt;       /* on reset: MPL_NOT_SET_DBL */
    int mpl_is_io;                /* on reset: 0 */
    int mpl_daycount;             /* on reset: 0 */
    int mpl_businessday;          /* on reset: 0 */
    void *mpl_qelmp;              /* on reset: none */
    int mpl_ovr_fileno;           /* per read: -1 */
    MPL_ARM *mpl_armp;            /* ARM stages, owned; on reset: released */
    MPL_GEO *mpl_geo;             /* geographic breakdown, owned */
    MPL_BALLOON_EXT *mpl_balloon_ext; /* balloon extensions, owned */
    int mpl_own_ldp;              /* the caller sets 1: the connection owns mpl_ldp */
    struct LOANDATA *mpl_ldp;     /* the pool's loan-data items; per read: released when owned */
    MPL_WB_EXPENSE *mpl_wb_expense; /* whole-business expense items, owned; per read: released */
    MPL_WB_INCOME *mpl_wb_income; /* whole-business income items with their leases, owned; per read: released */
    int mpl_err;                  /* 1 once a message was produced; per read: 0 */

    /* Monthly detail vectors (MPL_N_FACTORS entries), owned; made and
    ** cleared only while mpl_hist_detail is set. */
    double *mpl_v_wac, *mpl_v_net;
    int *mpl_v_wam, *mpl_v_wala;

    /* History: mpl_n_hist months wanted; the vectors hold mpl_n_hist + 12
    ** entries, entry 0 the requested month, owned. Per read the first
    ** mpl_n_hist entries are cleared (the coupon, WAM and WALA vectors
    ** only with mpl_hist_detail). */
    int mpl_n_hist;
    int mpl_hist_detail;          /* on reset: 0 */
    double *mpl_h_factor, *mpl_h_wac, *mpl_h_net;
    int *mpl_h_wam, *mpl_h_wala;

    void *mpl_pip;                /* the POOL_INFO filled with the connection; on reset: none */

    /* Loan attributes: the group from mpl_attr_text to mpl_accrue_ndays is
    ** cleared as one range per read, so it stays contiguous. */
    char mpl_attr_text[21];       /* emptied per read and on reset */
    char mpl_property[11];
    char mpl_occupancy[6], mpl_loantype[6], mpl_purpose[6], mpl_loansource[6], mpl_feature[6], mpl_doc[6],
        mpl_recourse[6], mpl_lendertype[6], mpl_buydown[6], mpl_insurance[6], mpl_insurcode[6], mpl_capitalized[6],
        mpl_lien[6], mpl_times30[6], mpl_grade[6];
    double mpl_actfactor;         /* ACTFACTOR; per read and when made: 8888888.0 */
    double mpl_actbal;
    int mpl_delinq_avail;
    int mpl_paydd;
    char *mpl_poolname;           /* owned; per read: released before the group is cleared */
    int mpl_drawterm;             /* per read: 8888888 */
    double mpl_maxdraw, mpl_curdraw; /* per read: 8888888.0 */
    double mpl_accrue_ndays[14];

    /* The request's context, the terms of the current pool and the values
    ** handed to the pool record; the reset of each is noted in pool_conn.cpp. */
    long mpl_poolnum_value;
    long mpl_issue_mo;
    long mpl_orig_issue_mo;
    int mpl_issue_given;
    long mpl_mature_mo;
    double mpl_curnet;
    int mpl_wam_iss;
    int mpl_origwam;
    int mpl_origterm;
    int mpl_amortterm;
    int mpl_ioperiod;
    int mpl_ioperiod_wamtam;
    double mpl_curwac;
    double mpl_origwac;
    double mpl_origbal;
    char mpl_cusip[10];
    int mpl_paymfreq;
    int mpl_serv_daycount;
    int mpl_businessday_pmt;
    int mpl_businessday_offset;
    int mpl_businessday_pmt_offset;
    int mpl_own_loop_qelmp;
    void *mpl_loop_qelmp;
    double mpl_face_amt;
    int mpl_face_yymm;
    int mpl_factor_check;
    long mpl_date;
    long mpl_month;
    double mpl_prev_factor;
    char mpl_dataset;
    const char *mpl_dealname;
    const char *mpl_dealname_prefix;
    long mpl_prefund_date;
    int mpl_want[7];              /* request switches: ARM, geographic, HD3, QTL, BO, PRG, WWW */
    double mpl_prev_loss;
    const char *mpl_mult_dir;
    int mpl_mult_mode;
    int mpl_assume_sched;
    double mpl_netrate;
    double mpl_servfee;
    double mpl_guarfee;
    int mpl_curwam;
    int mpl_prefund_term;
    int mpl_prefund_type;
    int mpl_prefund_netused;
    int mpl_amorttype;
    double mpl_amort_io_amt;
    double mpl_amort_io_pct;
    double mpl_constant_pmt;
    int mpl_constant_pmt_no_negam;
    int mpl_constant_pmt_cur_remterm;
    int mpl_remterm;
    int mpl_amort_term;
    int mpl_balloon;
    unsigned char mpl_balloon_sched;
    int mpl_n_balloon_ext;
    int mpl_giant;
    double mpl_mega_avg_wac;
    double mpl_mega_avg_net;
    int mpl_mega_avg_wam;
    int mpl_mega_avg_wala;
    double mpl_mega_avg_factor;
    char *mpl_city;
    char *mpl_street;
    int mpl_assettype;
    int mpl_int_reset_day;
    int mpl_nonperforming;
    char *mpl_amortsched;
    char *mpl_intsched;
    char *mpl_callsched;
    char *mpl_stepupsched;
    char *mpl_callprot;
    char *mpl_addl_asset_string;
    char *mpl_drawlockout;
    int mpl_drawterm_to_maturity;
    char *mpl_stepupschedmonths;
    char mpl_taxpoolnum[21];
    double mpl_collect_int_adj;
    double mpl_collect_princ_adj;
    double mpl_accreted_factor;
    int mpl_cdocollat_use_intsched;
    double mpl_pik_rate;
    double mpl_pik_startbal;
    long mpl_collat_asof_date;
    int mpl_cdo_curbal_incl_pik;
    int mpl_cdo_curbal_is_stale;
    int mpl_cdo_curbal_use_norva;
    double mpl_deferint;
    double mpl_forbearance_amount;
    long mpl_forbearance_date;
    int mpl_forbearance_treatment;
    double mpl_forbearance2_amount;
    int mpl_forbearance2_treatment;
    int mpl_addl_forbearance_method;
    int mpl_inherit_term;
    int mpl_inherit_attr;
    void *mpl_bondvects;
    double mpl_prepay_frac;
    double mpl_loss_frac;
    double mpl_orig_ltv;
    double mpl_cur_ltv;
    double mpl_intshort_mos;
    double mpl_ssrashort_mos;
    double mpl_intloss_mos;
    double mpl_intshort;
    double mpl_ssrashort;
    double mpl_intloss;
    double mpl_cfshort;
    double mpl_ym;
    double mpl_ym_factor;
    double mpl_preppen;
    double mpl_fc_profit;
    double mpl_xrs_curnet;
    double mpl_curpmt;
    double mpl_curpmt_verified;
    double mpl_post_io_curpmt;
    double mpl_mastfee_rate;
    double mpl_mastfee_amt;
    int mpl_mastfee_amt_given;
    MPL_DELINQ *mpl_delinq;
    char *mpl_mosdelinq_table;
    int mpl_delinq_given;
    int mpl_ioperiod_given;
    int mpl_balloon_given;
    int mpl_curserv_given;
    int mpl_curnet_given;
    int mpl_curwac_given;
    int mpl_curwala_given;
    int mpl_curwam_given;
    int mpl_issuedate_given;
    int mpl_index_given;
    int mpl_subst_flag;
    long mpl_subst_month;
    char mpl_subst_loan[21];
    int mpl_armkind;
    int mpl_hist_mo;
    char mpl_fnmarm_subtype[5];
    int mpl_loanmod;
    long mpl_loanmod_date;
    double mpl_premod_rate;
    int mpl_premod_origterm;
    int mpl_premod_ioperiod;
    int mpl_premod_amorttype;
    int mpl_premod_balloonterm;
    int mpl_premod_fix_flt;
    double mpl_arm_premod_wac;
    void *mpl_fopen_ctx;
    MPL_FOPEN_FCN mpl_fopen_fcn;
    char *mpl_ext_index_name;
    int mpl_no_check;
    double mpl_orignet;
    int mpl_asof_mm;
    int mpl_encrypted;
    int mpl_format_version;
    int mpl_sched_from_pip;
    int mpl_nextstage_daycount;
    int mpl_nextstage_businessday;
    int mpl_nextstage_paymfreq;
    int mpl_allow_neg_serv;
    int mpl_allow_neg_net;
    double mpl_serv_reimb_frac;
    double mpl_trust_adj_frac;
    unsigned char mpl_cdh_done;
    unsigned char mpl_data_verified;
    char *mpl_wb_curval_formula;
    char *mpl_wb_liqval_frac_formula;
    int mpl_payment_delay;

    /* The request's file naming (pool_names.cpp). */
    long mpl_asof_date;           /* YYYYMMDD of the read */
    long mpl_asof_mon;            /* as-of month; TFAC requests carry a YYMM month */
    char mpl_tape;                /* tape or file class letter ('A', 'B', 'D' ...) */
    int mpl_arm_access;           /* 2: the ARM file is being read */
    int mpl_geo_access;           /* 2: the geographic file is being read */
    int mpl_prev_suffix;          /* deal .DAT files take the ".prev" suffix */
    const char *mpl_ovr_dirs[6];  /* directories of the six override files, the caller's */
    const char *const *mpl_alt_names; /* alternative file names, tried in order; static lists */
    int mpl_alt_count;
    char mpl_file_list_buff[100]; /* built file names */
    int mpl_pooltype_idx;         /* position of mpl_pooltype in the agency's type list, -1 absent */

    /* The file-slot cache (pool_files.cpp) and the history readers
    ** (pool_telhist.cpp). */
    long mpl_open_seq;            /* slot openings so far: the slots' stamps */
    double mpl_mem_budget;        /* bytes for whole-file copies; 0 none, -1.0 exhausted */
    char mpl_poolnum[25];         /* search key of the file reads; in-order reads write it */
    long mpl_wam_mon;             /* month the reported WAM refers to, 0 the issue month */
    const char *mpl_col_dir;      /* directory prefix of the deal's .col file, the caller's */
    const char *mpl_hist_dir;     /* root of the yearly history files, the caller's; none: no history */

    /* Loan-data adjustments and the assumed paydown (pool_ldp.cpp). */
    double mpl_servspread;        /* gross WAC minus net coupon */
    double mpl_netloss;           /* net loss of the month, a factor amount */
    double mpl_prepamt;           /* prepayment of the month, a factor amount */
    int mpl_qtl_lag, mpl_bo_lag, mpl_prg_lag; /* months by which QTL, BO and PRG data lag the as-of month */
    int mpl_ref_yymm;             /* YYMM of mpl_ref_factor */
    double mpl_ref_factor;        /* factor given by the caller for loan-level conversions */
    int mpl_mos_extended;         /* a MOS_EXTENDED loan-data field was read */

    /* History reads (pool_telhist.cpp): the states of the QTL, BO, PRG and
    ** WWW passes (0 none, 1 pending, 2 reading, 3 done, 4 pending but not
    ** requested; mpl_geo_access is the geographic pass's), the months the
    ** geographic pass stepped back (mpl_qtl_lag, mpl_bo_lag and mpl_prg_lag
    ** count those of their passes), the year fallback and what the pool's
    ** loan data give. */
    int mpl_qtl_access, mpl_bo_access, mpl_prg_access, mpl_www_access;
    int mpl_geo_back;
    double mpl_hist_fallback;     /* positive: an earlier year's December when the year file is missing */
    long mpl_paiddown_date;       /* PAIDDOWNDATE */
    int mpl_multifamily;          /* MULTIFAMILY */
    int mpl_umbs;                 /* UMBS "Y" */

    /* Whole-loan reads (pool_phm.cpp): the raw record of the loan's chosen
    ** line, owned; each read replaces it, the reset before a pool's reads
    ** and the release free it. */
    void *mpl_wl_raw;
    /* Bond-descriptor pools (engine/calc/bdcfile.cpp). */
    struct PIBOND *mpl_pibond;    /* the bond description read last, owned until a pool record takes it */
    long mpl_settle_date;         /* YYYYMMDD settlement of a single-bond deal, 0 otherwise */
    char mpl_cur_pool[25];        /* identifier of the pool read last */
    int mpl_cur_pool_read;        /* 1 once a pool reader filled the current pool */

    /* Agency pool records (pool_kvr.cpp): the WALA plus IO period of a
    ** construction pool, its reported WAM. */
    int mpl_io_age;

    /* Identifier-table reads (pool_cusiptbl.cpp): the second result text,
    ** the caller's buffer; when it is set, mpl_dealname is the caller's
    ** writable buffer for the first. Both hold mpl_name_size bytes. */
    char *mpl_name2;
    size_t mpl_name_size;

    /* Agency whole-loan records (pool_kvrwl.cpp): the raw record of the
    ** loan read last (KVRWL_REC), owned; each read replaces it, the reset
    ** before a pool's reads and the release free it. The loan-kind code:
    ** 2 FNMR, 110 RFC, else 0. */
    void *mpl_kvrwl_raw;
    int mpl_loan_kind;
    /* Factor check (pool_fix.cpp): where older factor months come from,
    ** 2 the yearly history files, 4 the whole-loan history, 1 the retired
    ** factor history file, else none. Set by the caller. */
    int mpl_hist_kind;
    /* The additional-information call of the merge's setters (student
    ** loans, reverse mortgages, arrearage); none: qelm_addl_info. */
    int (*mpl_addl_info_fcn)(void *qelmp, int code, int addl_info_no);

    /* The monthly read (pool_getdata.cpp) and its repairs (pool_fix.cpp).
    ** Set by the caller: mpl_fill_dates (fill a missing issue month with
    ** the as-of month and a missing maturity with as-of + 360),
    ** mpl_forward_ok (an issue month after the as-of month stands),
    ** mpl_keep_balloon (mpl_balloon becomes the block's balloon term),
    ** mpl_keep_gap (a deal of kind 20 keeps its balloon gap), mpl_arm_pool
    ** (no net-coupon floor for the WAC), mpl_netrate_alt (the net coupon of
    ** the history's first month when the ARM stage has none) and mpl_deal
    ** (the deal the read serves, the caller's). Carried from month to
    ** month (cleared by pool_clean_mpl_all only): the WAM in use, the age
    ** (999 unset) and the gap between amortising and balloon terms. Per
    ** read: the term the record reports (original or balloon), the GNMA
    ** construction and project flags, and the factors set from a
    ** multi-substitution file. The multi-substitution file stays open
    ** between reads (owned, with its path); mpl_subst_name is the pool of
    ** the current record, mpl_subst_next the one read ahead. */
    int mpl_fill_dates;
    int mpl_forward_ok;
    int mpl_keep_balloon;
    int mpl_keep_gap;
    int mpl_balloon_gap;
    int mpl_wam;
    int mpl_age;
    int mpl_arm_pool;
    double mpl_netrate_alt;
    struct CMO *mpl_deal;
    int mpl_term_rpt;
    unsigned char mpl_gnma_construction, mpl_gnma_project;
    int mpl_factors_set;
    struct POOLPIPE *mpl_subst_pipe;
    char *mpl_subst_path;
    char mpl_subst_name[21];
    char mpl_subst_next[21];
    struct MPL_SCRAMBLE *mpl_scramble; /* owned: substitution tables of scrambled records, loaded on first use */
} MPL;

/* Prepares a connection: with no record a zeroed one is made (none when
** that allocation fails); a given record keeps its other fields. */
MPL *pool_init_conn(MPL *mplp);
/* The reset before a pool's reads, and the reset before each read. */
void pool_clean_mpl_all(MPL *mplp);
void pool_clean_mpl(MPL *mplp);
/* Adds a text to the message buffer and sets mpl_err: once the buffer
** would reach 5,000 characters only texts beginning with "ERROR" get in,
** replacing it. pool_mpl_msgf formats the text first, whatever its length. */
void pool_mpl_msg(MPL *mplp, const char *text);
void pool_mpl_msgf(MPL *mplp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Sets the months of history wanted and whether the detail is kept, and
** makes the history vectors (n + 12 entries each) and the monthly detail
** vectors; earlier vectors are released. */
void pool_mpl_set_hist(MPL *mplp, int n_hist, int hist_detail);
/* The servicing record of mpl_pip, made (zeroed, 12 months per period)
** and attached when the pool has none; none without mpl_pip. */
struct CMO_PISERV_INFO *pool_alloc_pi_servp(MPL *mplp);
/* Sets the data directory (a copy is owned when it does not fit the buffer). */
void pool_mpl_set_datadir(MPL *mplp, const char *dir);
/* The first ARM stage, made (zeroed, margin 8888888.0) when missing. */
MPL_ARM *pool_mpl_armp(MPL *mplp);
/* Release a list whose head is given and empty the head. */
void pool_free_armp(MPL_ARM **armpp);
void pool_free_geop(MPL_GEO **geopp);
void pool_free_balloon_extensionp(MPL_BALLOON_EXT **bxpp);
/* One loan-data item (its text value is not the item's: the reference is
** cleared), and every item of a list through the next links. */
void pool_free_ldp_item(struct LOANDATA **ldpp);
void pool_free_ldp_list(struct LOANDATA **ldpp);
void pool_free_wb_expensep(MPL_WB_EXPENSE **xpp);
void pool_free_wb_incomep(MPL_WB_INCOME **ipp);
/* The deal's pool-data connection: the deal's own (cmo_pooldata_connp);
** else the one the deal-database record shares (*db_connpp, when the deal
** has such a record); else a new one, which the record keeps as well when
** db_share is set. The deal keeps what is returned. The shared connection
** has no lock, so while the deal runs threaded it is neither taken nor
** stored: the deal gets a connection of its own. None when a new record
** cannot be made. */
MPL *pool_deal_conn(struct CMO *cmop, MPL **db_connpp, int db_share);
/* Closes the connection and clears the reference. */
void pool_fini_conn(MPL **mplpp);
/* Closes a connection a caller's cache slot kept (a void pointer to an MPL),
** with the pool-deal handle and the loan-data list it holds, and clears the
** slot; an empty slot stays as it is. */
void pool_free_mbspool_cache(void **connp);
/* Reads the connection's pool from the POOLPIPE files of a slot: 0, 1 or
** 2 (1 with the message in mpl_msg when the slot holds no POOLPIPE file). */
int pool_get_poolpipe(MPL *mplp, MPL_FILE *mplfp);

/* File names of the reads (pool_names.cpp). */
/* The data file of the request, or none after a message over mpl_msg.
** The alternative list is cleared first and set where the file has
** alternatives (then the first of them is returned). */
const char *pool_get_file_fn(MPL *mplp);
/* The TFAC factor file of an agency and a YYMM month; 1 for an agency
** without TFAC files. */
int pool_get_tfac_fn(char *buf, size_t size, int agency, int month);
/* The override file of index 0..5 inside its directory; 0, or 1 when the
** request has no such override file or the name does not fit. */
int pool_get_ovr_fn(MPL *mplp, int index, const char *dir, char *buf, size_t size);
/* Writes the bad-agency message for a file kind over mpl_msg. */
void pool_bad_agency_msg(MPL *mplp, const char *kind);
/* Cuts a path to its directory in place; the position of the cut, or none
** when the path had no directory. */
char *pool_trunc_to_path(char *path);

/* Agency pool conventions (pool_info.cpp). */
struct MB;
/* Fills the block's delay, default spread (mb_serv_fee), original term,
** balloon month, payment plan and GNMA ARM defaults from the agency, pool
** type and pool number: 0 when the term is settled, 1 when a default term
** was assumed, -1 when the pool type is unknown. */
int pool_info(MPL *mplp, struct MB *mbp);
/* FHLMC ARM defaults on an ARM stage; 0. */
int pool_info_arm_fhl(MPL_ARM *armp, MPL *mplp);
/* The state of a zip code, "XX" unassigned, "YY" military; none when one
** of the first three characters is not a digit. */
const char *zipcode_to_state(const char *zip);
/* The position of a two-character pool type in the agency's type list
** (GNMA and GNMA II share one), -1 when absent. */
int pool_type_index(int agency, const char *type);
/* The agency's ARM type list holds the type. */
int pool_is_arm_type(int agency, const char *type);

/* Hands the pool-data connection that the deal used back to the options
** block's altu_mbspool_cache (a deal opened with altu_use_mbspool_cache),
** which keeps it from then on. A deal without a connection leaves the
** block as it is; a different connection the block held is closed first
** (qelm_free_mbspool_cache). */
struct CMO;
void pool_handback_cache(struct CMO *cmop, void **cachepp);

#endif
