/*
** The deal record (CMO): one deal's identity, reading position, error
** state, lists, settings and links to shared records. The records it
** embeds or points at are declared beside it, one header per owner, each
** included here, so that a file needing one of them alone includes that
** header: the host interface's types (qelm_types.h), the record reader's
** state (cmopars_state.h), the error block (cmoerr_block.h), the shared
** environment with its cross-deal cache (cmoenv.h), the deal clock's record
** (cmodealclock.h), and the debug settings and additional-information slots
** (cmo_siderec.h).
**
** Every structure here is a plain C-layout record: allocated zero-filled
** through the system allocator, copied with memcpy where the engine copies
** it (a child deal's record starts as a byte copy of its parent's), and
** released by the deal's teardown. A CMO therefore stays trivially
** copyable: no member may gain a constructor or a destructor. Hosts and
** the copies rely on its layout: the checks at the end hold it.
**
** Ownership:
**   - A deal owns its error block, its side records (debug settings, the
**     reader's line buffer, the counter tables, the three hash tables), its
**     texts (name, directories, saved parse-error parts) and its byte
**     copies of the option sub-blocks. The options block itself, the
**     handle and the caller's uservals stay the host's.
**   - The environment and its cross-deal cache are shared (see cmoenv.h).
**
** Deal-specific fields (the deal's own identity, reading position, error
** state and lists) come before the options-block pointer; the settings
** taken from the options and the links to shared records follow it.
*/
#ifndef CMO_H
#define CMO_H

/* The bits of cmo_include_prepaypenalty under which a run computes the
** pools' yield-maintenance and penalty amounts. */
#define CMO_YIELD_MAINT_BITS (0x8 | 0x100)

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <type_traits>

#include "engine/runtime/cmo_siderec.h"
#include "engine/runtime/cmodealclock.h"
#include "engine/runtime/cmoenv.h"
#include "engine/runtime/cmoerr_block.h"
#include "engine/runtime/cmopars_state.h"
#include "engine/runtime/qelm_types.h"
#include "formula/parseval.h"
#include "sys/commutil_hash.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_thlock.h"
#include "sys/porttext_path.h"

/* Records of other subsystems the deal record points at. */
struct CMOTH_CTRL;  /* the thread control block of a deal tree */
struct CMODRF;      /* a reset-forecast record of one period */
struct CMODRFQ;     /* the cached reset-forecast query */
struct CMOTH_ENV;   /* a per-thread environment block */
struct TRANCHE;     /* a tranche (engine/records/tranches/cmotranche.h) */
struct BLOCK;       /* a payment block */
struct CLASS;       /* a class */
struct DEALPORTSTR; /* an entry of the decoded portfolio string */
struct SCHED;       /* a schedule */
struct RATECRV;     /* a rate curve */
struct GROUP;       /* a collateral group */
struct CAPFLR;      /* a cap/floor row of a floating block */
struct ZONE_INDREF; /* an entry of a zone list of index references */
struct INDEX_INFO;  /* a deal's use of one index */
struct BLOCK_STAGE; /* a stage of a block */
struct SYMVAR_INFO; /* an entry of the #var table */
struct DBGWATCH;    /* a watch of the payment-rule debugger */
struct DEFINEVAR;   /* a #var declaration */
struct BLOCKINFO;   /* a block description of the tranche block lists */
struct DEFINEVAR_LOANVAL_ANCHOR; /* a loan-value anchor of #var declarations */
struct CREDIT_ENHANCEMENT; /* a credit enhancement */

/* ---- Sizes ---- */

enum {
    CMO_N_SYSVAR_NAMES = 34,         /* reserved "#_" system variable names */
    CMO_N_STDVAR_TYPES = 58,         /* standard-variable types 0 .. 57 */
    CMO_MAX_CDOTEST_KINDS = 110,     /* 10 built in, up to 100 declared */
    CMO_N_TREAS_NODES = 9            /* Treasury nodes of the rate curve */
};

/* Values of cmo_actualactual_denom_method (ACTUALACTUAL_DENOM_METHOD). */
enum { CM_AADENOM_WAVG = 0, CM_AADENOM_ACCRUAL_END = 1, CM_AADENOM_ACCRUAL_BEGIN = 2 };

/* "No period" in the index look-up period (cmo_idx_lookup_curper: the
** need date's), "no component" in an index combination. */
inline constexpr int CMO_INDEX_NONE = -999;
/* No forward prepayment rate of a collars trial (cmo_fwd_preprate). */
inline constexpr double CMO_FWD_PREPRATE_NONE = 9999999.0;

/* Bucket bits of the engine's hash tables, by table slot. */
enum { CMO_N_HASH_TABLE_BITS = 16 };
/* Slots of the student-loan TSF block table: one per TSF status. */
enum { CMO_N_STLTSF_POOL_MBPS = 4 };
extern const int cmo_hash_table_bits[CMO_N_HASH_TABLE_BITS];

/* ---- Small records of a deal ---- */

/* The shared zero-filled balloon-extension record both balloon defaults of
** a deal point at until the deal sets its own; never released. */
extern const unsigned char global_dummy_balloon_extension[64];

/* A counted list of texts owned by the deal. */
typedef struct CMO_STRLIST {
    char **strlist_v;
    int32_t strlist_n;
} CMO_STRLIST;

struct CURRENCY;

/* ---- The deal record ---- */

/* The errdie-trap hook: a non-zero answer is what cm_errdie returns. */
typedef int (*CMO_ERRDIE_TRAP_FCN)(struct CMO *cmop, void *ctx, int level, const char *msg1);

typedef struct CMO {
    /* -- Memory and errors -- */
    NORVASYS cmo_sys;                  /* memory context: cmo_norvasys_errdie, the deal */
    CMOERR *cmo_cmoerrp;               /* the deal's own error block */
    CMO_ERRDIE_TRAP_FCN cmo_errdie_trap_fcn;
    void *cmo_errdie_trap_ctx;

    /* -- Identity -- */
    char *cmo_dealname;
    char *cmo_deal_dir;                /* the directory text as given */
    char *cmo_cdi_dir;
    char *cmo_cdu_dir;
    int cmo_deal_mode;                 /* 0 QELMDEAL_NEW .. 7 */
    int64_t cmo_requested_settle_date; /* 0 for modes 0 and 5 */
    unsigned char cmo_no_settle_date;
    unsigned char cmo_built_from_name; /* built from its name, not read from a file */
    unsigned char cmo_deal_kind;
    unsigned char cmo_no_payrules;     /* the deal has no payment rules */
    unsigned char cmo_rule_has_subaccount; /* a SUBACCOUNT part of the rule being validated was checked */
    unsigned char cmo_distrib_from_coll_to_classes; /* script PAYRULE DISTRIB_FROM_COLLECTION_TO_CLASSES read */
    unsigned char cmo_no_skipqa_info_only; /* "#_NO_SKIPQA_INFO_ONLY" */
    unsigned char cmo_portstr_mode;    /* 0 not decoded; 1 "INFO_ONLY"; 2 decoded without */
    char *cmo_portstr;                 /* the raw portfolio string */
    struct DEALPORTSTR *cmo_dealportstr; /* the decoded portfolio string (engine/workers/cmoisubs.h), owned */
    char cmo_currency[8];              /* the deal's currency code, or "" */
    int64_t cmo_to_qelm_deal_paid_down_date;
    int64_t cmo_pars_cdu_date;         /* date of the update file being read */

    /* -- The deal tree -- */
    struct CMO *cmo_parent_cmop;       /* direct parent; NULL for a top deal */
    struct CMO *cmo_where_is_matriarch; /* the top deal */
    double cmo_top_share;              /* share of the top deal; 1.0 */

    /* -- Reading -- */
    PARS_STATUS cmo_pars_status;
    char *cmo_pars_own_fname;          /* owned copy of the file name a raise reports */
    char *cmo_pars_errmsg1;            /* the saved message parts of a parse error */
    char *cmo_pars_errmsg2;
    char *cmo_pars_errmsg3;
    char *cmo_pars_errrec;             /* first line of the record being read */
    char *cmo_pars_err_fname;          /* a file name handed up from a child */
    int cmo_pars_errcol;               /* stored column */
    unsigned char cmo_pars_err_class;  /* error class of the report */
    char *cmo_altfile_pathp;           /* the returned-path buffer of the file layer */
    int cmo_altfile_pathcap;           /* its bytes */

    /* -- Run clock -- */
    long cmo_cur_time;                 /* the run's current time value */
    int cmo_curmonth;                  /* the run's current month number */

    /* -- Lists searched by number -- */
    struct TRANCHE **cmo_vtranches;    /* tranches by number, slot 0 the residual (make_vtranches) */
    struct BLOCK *cmo_first_blkp;      /* the chain of all blocks */
    struct BLOCK **cmo_vblocks;        /* blocks by number, slot 0 empty (make_vblocks) */
    int cmo_nblocks;
    struct CLASS *cmo_first_classp;
    struct SCHED *cmo_vsched;
    int cmo_nschedules;                /* schedules read from the base file */

    /* -- Side records -- */
    CMO_DBGINFO *cmo_dbginfop;         /* debug settings */
    char *cmo_pars_linebuf;            /* the reader's line buffer, 16,385 bytes */
    char *cmo_pars_asreadbuf;          /* the as-read buffer, 16,385 bytes */
    int32_t *cmo_sysvar_use_counts;    /* CMO_N_SYSVAR_NAMES */
    int32_t *cmo_stdvar_vars;          /* CMO_N_STDVAR_TYPES */
    unsigned char *cmo_cdotest_flags;  /* CMO_MAX_CDOTEST_KINDS */
    int32_t *cmo_cdotest_triggers;     /* CMO_MAX_CDOTEST_KINDS, -1 none */
    HASH_TABLE *cmo_definevar_hash;    /* #var names (keys not copied) */
    HASH_TABLE *cmo_loandata_hash;     /* loan-data field names */
    HASH_TABLE *cmo_assetexpr_hash;    /* asset expressions */

    /* -- Sizes and defaults -- */
    int cmo_collat_nper;               /* collateral period count; 3 */
    int cmo_collat_nper_allocated;
    unsigned char cmo_collat_resize_pending;
    int cmo_max_origterm;              /* months; 1 */
    int cmo_max_remterm;               /* months; 1 */
    int cmo_max_cf_vectsize;
    int cmo_override_max_cf_vectsize;  /* positive or -9988 */
    int cmo_addl_collat_nper;          /* extra periods */
    int64_t cmo_old_cdu_cutoff_date;   /* 12 months before set-up */
    int64_t cmo_asof_cutoff_date;      /* as-of cut-off of the update-file search: the settlement
                                       ** of a run asking history 1000; 0 none */
    int cmo_use_hist;
    int cmo_use_hist_saved;
    unsigned char cmo_use_hist_negative;
    unsigned char cmo_no_bday_flag;    /* every business-day rule on calendar days */
    unsigned char cmo_actualactual_denom_method; /* CM_AADENOM_* */

    /* -- Thread fields -- */
    pthread_t cmo_thread_tid;
    struct CMOTH_ENV *cmo_thread_envp;
    struct CMOTH_ENV *cmo_thread_last_envp;
    THLOCK cmo_thlock;
    pthread_mutex_t *cmo_childcf_mutex;
    int cmo_childcf_cond_init;
    pthread_cond_t cmo_childcf_cond;
    int cmo_childcf_state;
    void *cmo_thread_cfassum_holder;
    int cmo_thread_saved_trap_depth;
    void *cmo_thread_saved_jmpbuf;
    pthread_mutex_t *cmo_users_mutex;
    int cmo_users_cond_init;
    pthread_cond_t cmo_users_cond;
    int cmo_n_users;
    THLOCK cmo_child_thlock;
    pthread_mutex_t *cmo_poolscf_take_mutex;
    pthread_mutex_t *cmo_poolscf_mutex;
    int cmo_poolscf_cond_init;
    pthread_cond_t cmo_poolscf_cond;
    void **cmo_poolscf_loancf_pend;
    int cmo_poolscf_n_loancf_pend;
    int cmo_poolscf_i_loancf_pend;
    unsigned char cmo_thread_mode_on;

    /* -- The deal's payment-rule lists (its own, never a parent's) -- */
    void **cmo_payrule_lists;                 /* one entry, count 1 */
    int cmo_payrule_nlists;
    void **cmo_payrule_sections;              /* one entry, count 1 */
    int cmo_payrule_nsections;

    /* ================= the options and the shared records ============ */
    QELMMISC *cmo_qelmmiscp;           /* the options block (not copied) */
    QELM *cmo_assoc_qelmp;             /* the handle that owns the deal */
    /* The thread inside a public call on the handles of this tree (read on
    ** the top deal only; atomic), 0 when none, and how deep its calls are
    ** nested (that thread's own). */
    uintptr_t cmo_entry_owner;
    int32_t cmo_entry_depth;
    struct CMOTH_CTRL *cmo_thread_ctrlp;
    CMOENV *cmo_cmoenvp;

    /* -- Byte copies of the option sub-blocks, owned by the deal -- */
    QELMMISC_ALTERCOLLAT *cmo_altercollatp;
    QELMMISC_ALTEROPT *cmo_alteroptp;
    QELMMISC_ALTERUSE *cmo_alterusep;
    unsigned char cmo_alteruse_own;           /* a child's own copy of its top deal's alteruse block */
    CLUSTER *cmo_clusterp;
    char *cmo_isr_fn;

    /* -- Options kept as bytes -- */
    unsigned char cmo_use_duebill;
    unsigned char cmo_use_vindex0;
    unsigned char cmo_newdeal_idx;
    unsigned char cmo_clamp_floaters;
    unsigned char cmo_make_collat_tranche;
    unsigned char cmo_make_collat_tranche_7;  /* it is 7 */
    unsigned char cmo_collat_coupon_by_kind;  /* group 0's collateral tranches take their coupon by kind (code 7) */
    double cmo_collat_coupon[2];              /* the collateral coupon: net coupon and servicing fee, balance-weighted */
    unsigned char cmo_closing_sched_case;
    unsigned char cmo_closing_sched_case_12;  /* it is 1 or 2 */
    unsigned char cmo_explode_pools;
    unsigned char cmo_settle_with_cdu_date;
    unsigned char cmo_seek_cdi_collat_assumption;
    unsigned char cmo_trading_accuracy_not_required;
    unsigned char cmo_accept_currency;
    unsigned char cmo_accept_extended_index_list;
    unsigned char cmo_misc_index_defined[3];  /* DEFINE INDEX name = MISC_n gave slot n a name */
    unsigned char cmo_index_forecast_resolution;
    unsigned char cmo_read_whole_idx_file;
    unsigned char cmo_child_cf_access;        /* mode 1, 2 or 3 */
    unsigned char cmo_topdeal_only_mark;
    int cmo_dont_optimize_rules;
    int cmo_include_prepaypenalty;           /* CMO_YIELD_MAINT_BITS: the run computes yield maintenance */
    int cmo_nuservals;
    void *cmo_uservals;                       /* the caller's array */
    char *cmo_idx_directory;
    char *cmo_idx_filename;                   /* the name DEFINE IDXFILE gives */
    char *cmo_idx_host_filename;              /* the options block's name, which wins over it */
    char *cmo_single_tranche_only;           /* the host's tranche request, in the deal-part reader's form, owned */
    char *cmo_single_tranche_unmapped;       /* the request as the host wrote it when a mapping replaced it, owned;
                                                NULL while the request is used as given */
    int cmo_addl_tranche_slots;
    int cmo_pars_topdeal_only;

    /* -- Host hooks -- */
    QELM_HOOK_FCN cmo_cdi_user_fcn;
    QELM_HOOK_FCN cmo_parse_progress_fcn;
    QELM_HOOK_FCN cmo_instruct_body_fcn;
    QELM_HOOK_FCN cmo_instruct_trblk_fcn;
    QELM_HOOK_FCN cmo_instruct_trblk_updt_fcn;
    QELM_HOOK_FCN cmo_instruct_sched_fcn;
    QELM_HOOK_FCN cmo_instruct_collat_fcn;
    QELM_HOOK_FCN cmo_instruct_index_fcn;
    int cmo_instruct_latest_cdu_yymm;
    FILE *cmo_instruct_outfp;                 /* qelmmisc_instruct_out_fn */

    /* -- Set-up records -- */
    struct MERGETEXT *cmo_merge_textp[CMO_N_MERGE_KINDS]; /* merge entries by kind; kind 0 from qelmmisc_merge_into_cdi */
    ALT_PATH *cmo_alt_cdu_pathp;              /* alternate update-file paths */
    char **cmo_alt_cdu_list;                  /* the base and one text per entry */
    int cmo_alt_cdu_nlist;
    void *cmo_default_balloonextp;            /* the shared dummy record */
    void *cmo_default_balloonext2p;
    void *cmo_vindex_info;                    /* cm_alloc_cmo_vindex_info */
    struct RATECRV *cmo_treas_ratecrvp;       /* Treasury nodes */

    /* ---- Interface state of the deal, never kept by a child deal ---- */
    /* -- The clean-up log (engine/cfrun/cmoi_talk.cpp); a child deal given it shares the file -- */
    FILE *cmo_logfp;                   /* the open log, or NULL */
    double cmo_log_threshold;          /* the smallest clean-up amount written */
    unsigned char cmo_log_owned;       /* the deal opened cmo_logfp and closes it */
    /* -- The saved no-activity assumption settings, NULL none (engine/calcbridge/cmopi_to_mbs.h) -- */
    void *cmo_noactivity_savep;
    int cmo_make_struct_code;          /* the qelm_make_struct code in progress, 0 none */

    /* ---- Thread runtime (engine/runtime/cmothread.h), further fields ---- */
    int cmo_child_thlock_held;                /* a parse holds the child-list lock */
    struct CMO *cmo_waiting_for_cmop;         /* the deal whose lock this deal's thread waits for */
    struct CMO *cmo_next_tree_cmop;           /* chain of the tree's deals, from the matriarch */
    unsigned char cmo_private_qwords;         /* a host script keeps its string codes private */
    struct MB *cmo_pool_mbp;                  /* the deal's pool calculator record */
    struct MB *cmo_shifted_pool_mbp;          /* its shifted-pool record */
    struct MB **cmo_v_stltsf_pool_mbps;       /* CMO_N_STLTSF_POOL_MBPS student-loan status-cohort blocks, kept on the matriarch, or NULL */
    struct MB *cmo_util_mbp;                  /* its utility record */

    /* -- Deal-language value and name readers -- */
    int64_t cmo_cdi_ctrlno;                   /* the base file's control number, 0 none */
    int64_t cmo_cdi_created_date;             /* creation date of its control line */
    int64_t cmo_deal_settle_date;             /* the deal's settlement date */
    unsigned char cmo_cdi_colon_line;         /* the base file's first line began with ":" */
    unsigned char cmo_category;               /* index of the category list; 2 is "WL" */
    unsigned char cmo_constant_number;        /* set while a number field is read as an expression */
    unsigned char cmo_constant_number_exempt; /* set while a field may use symbols there */
    unsigned char cmo_convert_special_char_in_trname; /* "#_CONVERT_SPECIAL_CHAR_IN_TRNAME" */
    unsigned char cmo_in_start_group_rules;   /* a START_GROUP_RULES section is being read */
    signed char cmo_deal_pay_dd;              /* payment day of month, 0 not known */
    int32_t cmo_currency_id;                  /* 0 none yet, -1 several */
    int32_t *cmo_v_currency_ids;              /* currency numbers the deal refers to */
    int32_t cmo_n_currency_ids;
    int32_t *cmo_v_ref_currency_ids;          /* the same, kept for the deal tree */
    int32_t cmo_n_ref_currency_ids;
    /* Exchange-rate lists of the deal files (engine/workers/cmoisubs_deal.cpp):
    ** [0] latest rates, [1] issue rates, [2] current rates; owned. */
    struct FOREX_DATA **cmo_forex_lists[3];
    int32_t cmo_n_forex_list[3];
    int32_t cmo_forex_list_cap[3];
    int64_t cmo_first_collat_date;            /* date of collateral period 1 */
    unsigned char cmo_forex_in_callback;      /* top deal: the host's forecasting function runs */
    struct TRANCHE *cmo_first_trp;            /* the tranche list, in declaration order */
    int32_t cmo_ntranches;
    struct GROUP **cmo_vgroupp;               /* groups by number, holes allowed */
    int32_t cmo_max_groupno;
    char cmo_tmp_trname[21];                  /* temporary tranche-name field; owns its long name */
    int32_t cmo_cur_lineno;                   /* line number shown in messages, 0 none */
    int64_t cmo_deal_paid_down_date;
    char **cmo_definevar_names;               /* #var names by slot */
    int32_t cmo_n_definevars;
    /* -- Declarations of the DEFINE record (engine/lang/cmodeclare.h) -- */
    int16_t cmo_nclasses;                     /* classes declared, numbered 1 .. */
    struct DEAL_ALIAS *cmo_aliases;           /* DEFINE ALIAS entries, in order */
    unsigned char cmo_has_expenses;           /* DEFINE EXPENSE was read */
    unsigned char *cmo_features_required;     /* one byte per required feature, or NULL */
    unsigned char cmo_use_internal_idx_info;  /* DEFINE IDXFILE USE_INTERNAL_IDX_INFO */
    int64_t cmo_internal_idx_since;           /* its SINCE date, 0 none */
    unsigned char cmo_collatvar_over_phase;
    unsigned char cmo_default_balloon_sched;  /* code of balloonsched_list */
    unsigned char cmo_pool_to_coll_shift;
    unsigned char cmo_prospectus_groups;
    unsigned char cmo_indep_group_sets;      /* COLLAT_GROUPS INDEPENDENT named two or more sets */
    unsigned char cmo_indep_group_single;    /* it named one set, or none */
    unsigned char cmo_has_indep_groups;      /* INDEPENDENT given */
    unsigned char cmo_has_io_groups;         /* INTEREST_ONLY given */
    unsigned char cmo_tr_indexdeps_all;
    unsigned char cmo_first_collat_accrual;   /* code of first_collat_accrual_namelist */
    int64_t cmo_first_collat_accrual_date;    /* 0 for DEFAULT and FULL */
    int64_t cmo_cutoff_date;                  /* the deal's cut-off date, 0 none */
    int32_t cmo_shift_unsafe_pool_field;      /* a pool field unsafe under the shift, 0 none */
    struct TRIGGER *cmo_first_trigp;          /* triggers in order of creation */
    int32_t cmo_ntriggers;
    int32_t cmo_ncredits_alloc;               /* entries of the three credit vectors */
    double *cmo_vcredit_draws;                /* per credit, for the run */
    double *cmo_vcredit_balances;             /* per credit, for the run */
    unsigned char cmo_has_tr_scale_pct;       /* a TR_SCALE_PCT standard variable exists */
    unsigned char cmo_collat_flags;           /* 1 COLLAT #vars, 2 COLLAT MIN or MAX #vars */
    unsigned char cmo_period_sticky;          /* a DYNAMIC PERIOD_STICKY #var exists */
    unsigned char cmo_has_export;             /* the deal has EXPORT #vars */
    unsigned char cmo_tree_has_export;        /* top deal: some deal of the tree has them */
    unsigned char cmo_end_of_parse_constants; /* CONSTANT END_OF_PARSE #vars exist */
    unsigned char cmo_has_phaseval;           /* PHASEVAL #vars exist */
    unsigned char cmo_cluster_separate;       /* set while a CLUSTER SEPARATE #var is read */
    unsigned char cmo_has_active_when;        /* an ACTIVE_WHEN option was read */
    unsigned char cmo_has_excess_interest_stdvar;
    unsigned char cmo_coll_rate_state;

    /* -- Record types, conditional sections, the dispatcher and includes -- */
    char *cmo_skipto_label;                   /* the pending SKIPTO label, or NULL */
    unsigned char cmo_contexsen_qa;           /* "#_DO_CONTEXSEN_QA": sections checked twice */
    char *cmo_dealer;                         /* the DEALER text, or NULL */
    char *cmo_modeled_in_text;                /* text after "MODELED IN THE NORVA CMO MODELING LANGUAGE" */
    unsigned char cmo_collat_section_check;   /* repeated collateral sections are checked */
    unsigned char cmo_collat_section_again;   /* a further COLLATERAL section followed */
    int64_t cmo_paiddown_date;                /* the deal's paid-down date, 0 none */
    unsigned char cmo_archive_start_flag;     /* the update-file archive's start mark */
    unsigned char cmo_collat_sect_seen[3];    /* TAX, PRICING, CLOSING seen */
    unsigned char cmo_tax_section_present;
    unsigned char cmo_pricing_section_present;
    unsigned char cmo_real_collat;            /* loan-level collateral */
    unsigned char cmo_collat_over_under;      /* 1 OVER, 2 UNDER */
    unsigned char cmo_collat_accuracy;        /* collataccu_list index */
    int64_t cmo_collat_accuracy_date;
    unsigned char cmo_collat_read_marker;     /* 7: WAVG_PRECALC collateral read */
    unsigned char cmo_not_at_trading_accuracy;
    int cmo_cdu_block_count;                  /* 0 base file; 1 + accepted update BLOCK records */
    int64_t cmo_latest_cdu_date;
    int64_t cmo_state_cdu_date;               /* earliest update whose state records apply */
    int64_t cmo_hist_limit_cdu_date;
    unsigned char cmo_simulating_paiddown;
    unsigned char cmo_skip_cdu_collat;
    unsigned char cmo_rules_started;
    unsigned char cmo_has_cdu;
    unsigned char cmo_collat_from_cdi;        /* without an update file, the collateral came from an accepted section of the base file */
    unsigned char cmo_distribution_read;
    unsigned char cmo_cdi_created_before;
    int64_t cmo_cdi_modified_date;
    int64_t cmo_cdu_ctrlno;
    int64_t cmo_cdu_modified_date;
    int64_t cmo_latest_cdu_ctrlno;
    char **cmo_update_rules;                  /* CMO_MAX_UPDATE_RULES + 1 slots, or NULL */
    struct CMO_CHILDTEXT *cmo_child_texts;    /* CHILD text blocks, in reading order */
    unsigned char cmo_mega_is_wavg;           /* MEGA_IS_WAVG */
    unsigned char cmo_master_trust;           /* MASTER_TRUST */
    unsigned char cmo_forecasted_cdu;         /* FORECASTED_CDU */
    unsigned char cmo_independent_child_group; /* CHILD_HAS_INDEPENDENT_GROUP */
    unsigned char cmo_cdu_quality;            /* 2: FLASH */
    unsigned char cmo_bval_cash;              /* BOND VALUE INFORMATION CASH */
    unsigned char cmo_has_master_service_fee;
    unsigned char cmo_has_trustee_fee;
    unsigned char cmo_included_standard[1];   /* INCLUDE STANDARD texts read: HYPERAM */
    int64_t cmo_pool_count;                   /* START_COLLAT POOL_COUNT */
    int64_t cmo_wavg_pool_count;
    unsigned char cmo_name_kind;              /* kind of the deal's name; above 1: built from pool data */

    /* -- Block keywords, stages and floater terms -- */
    char *cmo_default_bdcenter;               /* default business centre of block rules */
    int32_t cmo_max_floater_delay;            /* largest DELAY of a floating block */
    unsigned char cmo_fhl_non_gold;           /* 1: an FHL non-Gold deal */
    int32_t cmo_deal_payrule_freq;            /* payment-rule frequency of the deal clock, months */
    int32_t cmo_min_payrule_freq;
    int32_t cmo_max_payrule_freq;
    unsigned char cmo_abs_clock_built;
    unsigned char cmo_nonmonthly_stages;
    unsigned char cmo_irregular_stages;
    unsigned char cmo_has_delayed_real_tranche;
    unsigned char cmo_roll_from_assets;
    unsigned char cmo_uses_gross_interest;
    unsigned char cmo_collat_pricing_mode;
    unsigned char cmo_has_creation_dates;
    unsigned char cmo_has_intpay_when;
    unsigned char cmo_has_couponcap;
    unsigned char cmo_has_reset_anchor;
    unsigned char cmo_uses_index_in_formulas;
    struct CAPFLR *cmo_scratch_capflr_row;    /* shared scratch cap/floor row */
    char cmo_dbgname_buf[512];                /* a block's display name */
    /* -- Index references and index use -- */
    unsigned char cmo_checking_zone_index_dependency; /* index references go to the zone list */
    struct ZONE_INDREF *cmo_zone_indrefp;     /* the current zone list */
    struct ZONE_INDREF *cmo_temp_zone_indrefp; /* a zone list kept aside by a reader */
    struct INDEX_INFO *cmo_v_index_info;      /* per index number, grown as used */
    int32_t cmo_n_index_info;
    unsigned char cmo_uses_indexes;
    unsigned char cmo_uses_index_subnames;
    unsigned char cmo_uses_index_lags;
    int32_t cmo_index_lag_base;               /* the lag the block descriptions report from; 0 none */
    /* -- Index values for a date (engine/reftab/cmoindex_val.cpp); the clock fields are the deal clock's -- */
    int64_t cmo_idx_need_date;                /* index-determination date of the period asked for */
    int64_t cmo_reset_need_date;              /* need date of lags given as 10000 + months */
    int64_t cmo_latest_idx_date;              /* latest index date read, 0 none */
    int32_t cmo_idx_lookup_curper;            /* period of a look-up; CMO_INDEX_NONE: the need date's */
    uint8_t cmo_idx_need_mode;                /* 2 and above: a block's index-need period always from its dates */
    /* -- Block settlement (engine/clock/cmosettle_clock.cpp) -- */
    uint8_t cmo_before_first_pay_ok;          /* a block may be entitled before its first pay date */
    uint8_t cmo_settle_stops_at_paydate;      /* the run stops at the first pay date after the settlement */
    int32_t cmo_firstpay_curper;              /* first-pay period */
    int32_t cmo_hist_reach_npers;             /* periods after the current one the history covers */
    unsigned char cmo_idx_hist_source;        /* 0 none read; 1 IDX file; 2 INTERNAL_IDX_INFO */
    int64_t cmo_idx_hist_start_month;         /* YYYYMM01, 0 none */
    int64_t cmo_idx_hist_end_month;           /* YYYYMM01, 0 none */
    unsigned char cmo_internal_idx_hist;      /* the history is the update files' own */
    int32_t cmo_base_hist_len;                /* months of index history the deal's own look-ups need */
    int64_t cmo_data_date;                    /* YYYYMMDD as-of date of the deal's data, 0 none */
    int32_t cmo_min_idx_hist_mos;             /* least months of index history an update file carries */
    struct MB **cmo_v_calc_pool_mbps;         /* the calculator blocks of the deal's pools, borrowed, or NULL */
    int32_t cmo_n_calc_pool_mbps;
    unsigned char cmo_idxhist_all_calc_pools; /* every calculator block counts for the index history, not only index-driven ones */
    int64_t cmo_internal_idx_cdu_date;        /* update date of that history */
    unsigned char cmo_idx_mode;               /* 0, 1 or 2 */
    int64_t cmo_earliest_dated_date;          /* earliest dated date of the blocks settling with the deal, 0 none */
    int32_t cmo_idx_hist_start_per;           /* index-history start period (index-history mode 1) */
    unsigned char cmo_first_period_run;       /* a run of the first period only */
    unsigned char cmo_treas_eval;             /* evaluating the Treasury indexes */
    unsigned char cmo_treas_refs_set;         /* the curve's indexes are marked used (TREAS references) */
    signed char cmo_instrument_kind;          /* single-instrument kind of the deal name; 0 none, 6 a bond */
    unsigned char cmo_no_index_floor;         /* forecast cells are not raised to FLOOR */
    struct IDX_POSITION *cmo_idx_positions;   /* this deal's positions in dated schedules, owned */
    int32_t cmo_n_idx_positions;
    int32_t cmo_idx_positions_cap;
    /* -- Coupon-formula context -- */
    struct BLOCK *cmo_cpnfml_blkp;
    struct BLOCK_STAGE *cmo_cpnfml_stagep;
    const char *cmo_cpnfml_trname;
    unsigned char cmo_has_py_basis_formula;
    unsigned char cmo_has_notional_py_basis;
    /* -- Deal symbols, deal functions and the #var table -- */
    const char **cmo_symnames;                /* the deal's symbol names, NULL-terminated */
    int32_t cmo_nsymnames;
    HASH_TABLE *cmo_symname_hash;             /* symbol name to number */
    unsigned char *cmo_symname_used;          /* one use flag per symbol */
    const char **cmo_fcnnames;                /* the deal's function names, NULL-terminated */
    int32_t cmo_nfcnnames;
    int32_t cmo_fcn_start[5];                 /* first number of each family: exp, num, tr, blk, grp */
    int32_t cmo_fcn_count[5];                 /* functions of each family */
    int32_t cmo_fcnno_parseval_errchk;        /* PARSEVAL_ERRCHK */
    int32_t cmo_fcnno_index;                  /* INDEX */
    int32_t cmo_fcnno_symvar;                 /* SYMVAR */
    unsigned char *cmo_fcn_optimizable;       /* foldable flag per function number */
    const char **cmo_stdvar_symnames;         /* ACTIVE_WHEN lists: no symbol */
    const char **cmo_stdvar_fcnnames;         /* ... and SYMVAR alone */
    const char **cmo_cdotest_names;           /* CDOTEST names, CMO_MAX_CDOTEST_KINDS + 1 */
    int32_t cmo_ncdotest_names;
    struct SYMVAR_INFO **cmo_symvars;         /* #var entries by number */
    int32_t cmo_symvar_cap;                   /* capacity of cmo_symvars and cmo_definevar_names */
    unsigned char cmo_symvar_free_flag;       /* a freed slot may be reused */
    unsigned char cmo_symvar_watch;           /* watch for new #vars */
    unsigned char cmo_symvar_changed;         /* a #var was added while watched */
    int32_t *cmo_rolling_bases;               /* base slots of ROLLING arrays */
    int32_t cmo_n_rolling_bases;
    int32_t cmo_cur_fcnno;                    /* function whose arguments are bound, -1 none */

    /* -- Define variables -- */
    struct DEFINEVAR *cmo_first_definevarp;   /* declarations in order */
    struct DEFINEVAR *cmo_first_stdvarp;      /* standard variables (dv_next_stdvar) */
    struct DEFINEVAR **cmo_v_collat_definevars;
    int32_t cmo_n_collat_definevars;
    struct DEFINEVAR_LOANVAL_ANCHOR *cmo_collat_loanval_anchor;
    struct DEFINEVAR_LOANVAL_ANCHOR *definevar_staticloanval_anchor;
    struct DEFINEVAR_LOANVAL_ANCHOR *cmo_payrule_loanval_anchor;
    struct DEFINEVAR *cmo_cur_definevarp;     /* the #var being declared */
    unsigned char cmo_pars_source_mode;       /* 0 deal files, 1 item parser, 2 dummy standard-variable text */
    unsigned char cmo_loan_context;           /* a #var was read while a loan was current */
    void *cmo_cur_loanp;                      /* the loan an expression is evaluated for */

    /* -- Deal formulas -- */
    unsigned char cmo_no_optimize;            /* parse without folding */
    unsigned char cmo_cur_eval_context;       /* 1 PMT2PMT_EVAL, 2 TIMESERIES_EVAL, else 0 */
    unsigned char cmo_dbg_evaluating;         /* the debugger evaluates a user command */
    unsigned char cmo_uses_prepay_speed;
    unsigned char cmo_senior_tbal_converted;
    unsigned char cmo_uses_coll_gross;
    unsigned char cmo_uses_coll_netrate_mtgdue;
    unsigned char cmo_uses_delinq_history;
    unsigned char cmo_uses_rec_prevloss;
    uint32_t cmo_coll_need_bits;
    uint16_t cmo_loan_need_bits;
    int32_t cmo_max_lagmon;
    struct CLASS *cmo_root_classp;            /* root of the class tree, NULL before it is built */
    EXPR *cmo_arg_exprs;                      /* argument expressions, numbered from 1 */
    int32_t cmo_n_arg_exprs;
    int32_t cmo_arg_exprs_cap;
    char **cmo_vref_loan_ids;                 /* loan identifiers formulas compare against */
    int32_t cmo_n_vref_loan_ids;

    /* -- Evaluation context -- */
    void *cmo_cur_pip;                        /* the pool a formula is evaluated for */
    int32_t cmo_collat_per;                   /* current collateral period */
    int32_t cmo_curper;                       /* current period */
    int32_t cmo_read_curper;                  /* the current period as the deal was read (its update's) */
    int32_t cmo_read_collatper;               /* the collateral period as the deal was read */
    int32_t cmo_collat_per_base;              /* deal period of collateral period 1 */
    int64_t cmo_curdate;                      /* current date */
    int64_t cmo_curper_anchor_date;           /* date of period 1 */
    int64_t cmo_saved_eval_date;              /* evaluation date of a forced period */
    int64_t cmo_pool_eval_date;               /* the clock's further date of a pool evaluation */
    int32_t cmo_n_clock_sections;             /* DEAL_CLOCK sections */

    /* -- Groups and schedules -- */
    int32_t cmo_vgroup_alloc;                 /* highest index the group table holds */
    unsigned char cmo_parse_done;             /* the deal has finished parsing */
    char **cmo_obsolete_group_names;          /* string vector, or NULL */
    unsigned char cmo_obsolete_groups_active;
    struct SCHED **cmo_vschedules;            /* schedules by number, slot 0 empty */
    char *cmo_expr_strbuf;                    /* buffer of a formula given as a string */
    int32_t cmo_expr_strbuf_cap;
    unsigned char cmo_coll_newdef_switch;     /* COLL quantities the formulas read */
    unsigned char cmo_coll_forb_newdef_switch;
    unsigned char cmo_coll_liq_accum_switch;
    unsigned char cmo_coll_def_accum_switch;
    unsigned char cmo_coll_group_bal_switch;
    unsigned char cmo_dbg_trace_exprs;        /* the payment-rule debugger traces formulas now */
    struct CREDIT_ENHANCEMENT **cmo_vcredp;   /* credit enhancements by number from 0 */
    int32_t cmo_ncredits;

    /* -- Deal information records -- */
    char *cmo_full_dealname;                  /* FULL_DEALNAME */
    char *cmo_trustee_deal;
    char *cmo_trustee_indenture;
    char *cmo_trustee_owner;
    char *cmo_servicer_sub;
    char *cmo_servicer_master;
    char *cmo_servicer_special;
    char *cmo_advisor_collateral;
    char *cmo_financial_advisor;
    char *cmo_issuer;
    CMO_STRLIST cmo_prev_servicer_master;     /* "|" lists */
    CMO_STRLIST cmo_prev_servicer_special;
    CMO_STRLIST cmo_prev_trustee_deal;
    CMO_STRLIST cmo_manager_collateral;
    CMO_STRLIST cmo_prev_manager_collateral;
    CMO_STRLIST cmo_dealer_refi;
    CMO_STRLIST cmo_prev_full_dealname;
    char *cmo_collat_manager;                 /* first MANAGER_COLLATERAL entry */
    int64_t *cmo_dealer_refi_dates;
    int32_t cmo_n_dealer_refi_dates;
    unsigned char cmo_dealer_refi_dates_read;
    char *cmo_deal_userstr;
    char *cmo_deal_comment;
    char *cmo_modeling_notes;
    char *cmo_partition_of;                   /* PARTITION_OF deal name */
    int32_t cmo_record_date_delay;
    double cmo_deal_size;
    int32_t cmo_upsize_count;
    int64_t cmo_reinv_end_date;
    int64_t cmo_last_revision_date;
    int64_t cmo_issue_date;
    unsigned char cmo_remic_flag;             /* 1 not a REMIC, 2 a REMIC */
    unsigned char cmo_assetback_type;         /* cmo_assetkey_list index (WL deals) */
    double cmo_pricing_speed;
    int32_t cmo_pricing_unit;
    unsigned char cmo_uses_script_unit;       /* a speed in SCRIPT units was read */
    unsigned char cmo_explicit_support_groups; /* CREDIT_SUPPORT_BASIS listed groups after "=" */
    struct CURRENCY *cmo_deal_currencyp;      /* DEAL_CURRENCY */
    char *cmo_deal_bdcenter;                  /* the deal's business centre, or NULL */
    unsigned char cmo_cdu_asof_mark;          /* the update file's as-of mark */
    const char *cmo_expr_context;             /* label of expressions being parsed */
    int64_t cmo_issue_cdu_date;
    int64_t cmo_settle_cdu_date;

    /* -- Predefined variables and the parse-control callback -- */
    unsigned char cmo_dbg_on;
    unsigned char cmo_dbg_io_fcn;
    unsigned char cmo_dbg_meta;
    unsigned char cmo_dbg_nostop;
    unsigned char cmo_dbg_topdeal_only;
    unsigned char cmo_save_raw_collat_string;
    unsigned char cmo_make_all_rating_agencies;
    unsigned char cmo_make_full_index_name_list;
    unsigned char cmo_abssum_idl_qa_mode;
    unsigned char cmo_rolling_irrbal_for_vodoziz;
    unsigned char cmo_ref_md_diversity;
    unsigned char cmo_reremic_order_reverse;
    unsigned char cmo_do_exchange_qa;
    unsigned char cmo_retain_legacy_absi_crr;
    unsigned char cmo_shiftint_limit_allow_negative;
    unsigned char cmo_no_int_rewrite;
    unsigned char cmo_ignore_assetinf_idl;
    unsigned char cmo_no_conv_optr_price_p;
    unsigned char cmo_ignore_info_only_cdu_as_latest; /* 1 ignore (default 0) */
    unsigned char cmo_parse_recursive_dealtree;
    unsigned char cmo_calc_hpi_ltv;
    double cmo_account_intadj;
    double cmo_account_prnadj;
    double cmo_account_totadj;
    struct CMO *cmo_poolworker_origp;         /* the deal a pool-worker copy copies, or NULL */
    unsigned char cmo_poolworker_running;     /* the pool worker runs pool cash flows on this copy */
    void *cmo_poolworker_xfer_lockp;          /* main deal, during a threaded run whose threads move pools into the
                                                 groups: the run's hold on them, which an evaluation on a copy that
                                                 reads the main deal takes (cmoth_pool_xfer_hold) */
    void *cmo_collat_ctxp;                    /* third collateral-context field, moved with cmo_cur_pip and cmo_pool_mbp */
    int64_t cmo_factor_paydate;               /* the factor pay date, YYYYMMDD; 0 unknown */
    int32_t cmo_cur_collat_sum_varno;         /* the COLLAT SUM variable under evaluation, 0 none */
    signed char cmo_parse_control_stage;      /* last stage called */
    int cmo_deal_mode_before_ctrl;            /* mode before a library callback changed it */
    unsigned char cmo_keep_ignore_descriptive; /* a tranche record keeps the setting */
    int32_t *cmo_predefined_vars;             /* #var numbers the predefined list declared */
    int32_t cmo_n_predefined_vars;

    /* -- DEAL_CLOCK_INFO -- */
    DEALCLOCK cmo_dealclock;                  /* the primary record; named ones on its chain */
    unsigned char cmo_dealclock_defined;
    unsigned char cmo_child_firstpay_mode;    /* 0 none, 1 one date, 2 per child */
    int64_t cmo_child_firstpay_date;
    int32_t cmo_min_pay_interval;             /* months */
    int32_t cmo_max_pay_interval;
    unsigned char cmo_determ_rules_flag;
    int32_t cmo_collat_determ_day;
    int64_t cmo_idx_anchor_date;
    unsigned char cmo_pay_at_payrule_dates;   /* a block uses PAY_AT_PAYRULE_DATES */

    /* -- Optional redemptions -- */
    struct OPTREDEEM *cmo_first_optrp;        /* in declaration order */
    int32_t cmo_n_optredeems;
    unsigned char cmo_term_by_redemption;     /* a redemption targets AS_TERMINATION */
    unsigned char cmo_term_by_redemption2;
    unsigned char cmo_making_cdu;             /* the deal is read to write an update file */

    /* -- CROSSOVER, draw rates and prepayment history -- */
    unsigned char cmo_crossover_seen;         /* a CROSSOVER record was read */
    unsigned char cmo_crossover_nocheck;
    int32_t cmo_crossover_kind;               /* crossover_list index */
    int64_t cmo_crossover_date;
    EXPR cmo_crossover_when;
    float cmo_default_hist;                   /* HISTORICAL_PREPAYMENT DEFAULT; 99999 for NA */
    unsigned char cmo_has_intshort_rules;     /* INTEREST_SHORTFALL */
    unsigned char cmo_ssra_mark;
    unsigned char cmo_special_servicing;      /* SPECIAL_SERVICING_FEE */
    unsigned char cmo_bval_flag;              /* BOND VALUE OPTIONS flag */
    unsigned char cmo_bval_reinv;             /* BOND VALUE REINVESTMENT RATES read */
    unsigned char cmo_bval_reinv2;
    int32_t cmo_bval_reinv_days;
    int32_t cmo_bval_reinv_agency;            /* agency code, -1 none */
    double cmo_bval_reinv_rates[3];
    /* -- Deal settings (DEFINE SETTINGS, engine/lang/cmodecl_settings.cpp) -- */
    unsigned char cmo_accept_user_cf_reinv_rate;  /* 1 YES, 2 NO, 0 not given */
    unsigned char cmo_allow_bankruptcy_forecasting;
    unsigned char cmo_allow_grp_addlcf_forecasting;
    unsigned char cmo_cf_reinvestment_state;      /* 1 off / 5 on by statement; above 2 on */
    unsigned char cmo_cdu_uses_asof_date;
    struct DAYCOUNT *cmo_cf_reinv_daycount;   /* CF_REINV_DAYCOUNT rule, owned, or NULL */
    int32_t cmo_cf_reinv_ndays;                   /* n + 1, 0 not given */
    unsigned char cmo_cf_reinv_type_given;
    unsigned char cmo_classic_subaccount;
    unsigned char cmo_cluster_independent;
    char cmo_required_version[21];                /* highest CMOVER_COMPATIBLE, "" none */
    unsigned char cmo_create_xrs_groups;
    signed char cmo_credit_method;                /* -3 OCY, -4 pro rata by group loss */
    unsigned char cmo_credsupp_reporting_limited;
    unsigned char cmo_currency_on_subset_group_info_only;
    unsigned char cmo_custom_alloc_negam_amount;
    unsigned char cmo_deal_handles_negam;
    unsigned char cmo_deal_has_prepay_penalties;
    unsigned char cmo_deal_has_proplevel_dep;
    unsigned char cmo_require_pmt2pmt_mode;
    unsigned char cmo_exclude_nonperf_from_support_basis;
    unsigned char cmo_group_directed_child_implied_writedown;
    unsigned char cmo_include_notional_in_support_basis;
    unsigned char cmo_include_prepay_penalty;
    int32_t cmo_prepay_penalty_mode;
    double cmo_inflate_unit_servfee_rate;
    EXPR cmo_inflate_unit_servfee_exprp;
    unsigned char cmo_inflate_unit_servfee_timing;
    unsigned char cmo_inflate_unit_servfee_basis;
    double cmo_inflate_bp_servfee_rate;
    EXPR cmo_inflate_bp_servfee_exprp;
    unsigned char cmo_inflate_bp_servfee_timing;
    unsigned char cmo_inflate_bp_servfee_basis;
    unsigned char cmo_losssev_gross_recov_intloss_after_princ;
    int32_t cmo_max_class_vectsize;               /* 0 not fixed yet */
    unsigned char cmo_mpi_depth;
    unsigned char cmo_mpi_flags;
    unsigned char cmo_negam_princ_only;
    unsigned char cmo_no_forecast_from_info_only_cdu;
    unsigned char cmo_no_override_asset;          /* 1 every asset, 2 regular assets */
    unsigned char cmo_payrule_writedown_prorata_asis;
    unsigned char cmo_rm_cover_payments_by_rules;
    char *cmo_shelf_for_loanattr;
    unsigned char cmo_stl_interim_not_eligible;
    unsigned char cmo_stl_interim_no_extend_maturity;
    unsigned char cmo_stl_dropout_keep_maturity;
    EXPR cmo_tranche_paid_down_when;
    unsigned char cmo_treat_excess_loss_as_neg_recovery;
    unsigned char cmo_forbearance_treatment;
    unsigned char cmo_forbearance_rules_treatment;
    unsigned char cmo_forb_recovery_as_rpl;
    unsigned char cmo_minmax_points_as_ym;
    unsigned char cmo_treat_negative_as_rpl;      /* 1 losses, 2 liquidations */
    int64_t cmo_truncate_first_pmt_from;
    int64_t cmo_truncate_isp_from;
    int64_t cmo_truncate_sap_from;
    int64_t cmo_truncate_consfee_from;
    unsigned char cmo_truncate_excl_defaults;
    char *cmo_asset_info_map_legend;
    unsigned char cmo_use_modified_netrate_for_xrs;
    unsigned char cmo_xrs_interest_sequential;
    unsigned char cmo_optimized_parsing;          /* bit 1, bit 2 */
    unsigned char cmo_use_pnote_main_as_collat;   /* 1 YES, 2 NO */
    unsigned char cmo_use_unmodified_coupon_for_optint;
    unsigned char cmo_needs_unmodified_coupon;    /* top deal */
    unsigned char cmo_uses_coll_unmodified;
    unsigned char cmo_use_unmodified_netrate_for_xrs_wac_io;
    unsigned char cmo_waterfall_report_enabled;
    struct WTRAP *cmo_wtrap_list;             /* waterfall-report nodes in creation order, owned */
    int32_t cmo_n_wtrap;                      /* nodes created: the last node number */
    int32_t *cmo_wtr_window;                  /* report window: enabled, first and last period; owned */
    struct WTRAP **cmo_v_impwtr_action[3];    /* implied actions: collections, interest on cash, call proceeds */
    int32_t cmo_n_impwtr_action[3];           /* slots of each array */
    unsigned char cmo_payrules_open;              /* the payment-rule part is being read */
    unsigned char cmo_avg_coll_in_blockstage_when;
    unsigned char cmo_not_at_trading_accuracy_why; /* bit 1 base file, bit 2 latest update */

    /* -- System variables (engine/lang/cmopars_sysvar.cpp) -- */
    unsigned char cmo_used_parse_only_sysvar;
    unsigned char cmo_cdu_found;                  /* an update file was found */
    unsigned char cmo_rolling_irrbal;
    unsigned char cmo_pars_skip_collat;
    unsigned char cmo_crossover_read;             /* a CROSSOVER statement was read */
    int64_t cmo_bond_settle_date;
    struct CMO *cmo_stand_in_for;                 /* the deal this copy stands in for */
    char *cmo_parse_only_tranches;                /* tranche names a parent asks of a child deal (not owned), or NULL: cmo_single_tranche_only */

    /* -- Internal string parsing (engine/load/cmopars_internal.cpp) -- */
    char *cmo_internal_recbuf;                    /* CMO_MAX_RECLEN + 1 bytes, or NULL */
    /* -- Collateral -- */
    struct POOL_INFO *cmo_mpip;               /* the pool list in file order; owned */
    unsigned char cmo_master_agency;          /* agency code of the master collateral line */
    int32_t cmo_pay_delay_days;               /* payment delay days of the master line */
    unsigned char cmo_bv_collat;              /* 0 FALSE, 1 TRUE, 2 TRUE then FALSE */
    char cmo_gnma_tape_id;                    /* 'A', 'B' or 'C' from an update's master line */
    int32_t cmo_npools;                       /* pools allocated by base-file lines */
    int32_t cmo_nactive_pools;                /* pools not paid down after their line */
    int32_t cmo_max_balloon_span;             /* deal maxima over active pools (with the terms' above) */
    int32_t cmo_max_balloon;
    unsigned char cmo_regular_pool;           /* an M or T line was read */
    unsigned char cmo_negative_factor;        /* a pool has a negative factor */
    struct POOL_INFO *cmo_common_pip;         /* DEFINE COMMON_ASSET_VALUES; owned */
    /* -- Argument binding -- */
    struct TRIGGER *cmo_cur_trigp;            /* trigger whose formulas or arguments are bound, or NULL */
    void *cmo_cur_expp;                       /* expense whose miscellaneous value is bound, or NULL */
    unsigned char cmo_star_trigger_refs;      /* "*name" trigger references are recorded */
    unsigned char cmo_uses_pv_pool;
    unsigned char cmo_uses_pv_class_generic;
    unsigned char cmo_uses_xirr;
    unsigned char cmo_uses_pv_hedge;
    unsigned char cmo_uses_optredeem;
    unsigned char cmo_uses_class_functions;
    /* -- Lookup tables, hedges and CDO tests -- */
    int32_t cmo_ntables;
    int32_t cmo_tables_cap;
    struct TABLE **cmo_tables;                /* by number from 0, grown 100 at a time */
    unsigned char *cmo_table_checked_cols;    /* per table: bit c once column c was found monotone */
    struct TABLE *cmo_cur_tablep;             /* table whose column is bound, or NULL */
    struct HEDGE *cmo_first_hedgep;           /* hedges in order of creation */
    int32_t cmo_nhedges;
    int32_t cmo_nhedge_legs;                  /* legs over all hedges */
    unsigned char cmo_has_termination_legs;
    struct HEDGE *cmo_cur_hedgep;             /* hedge whose leg is bound, or NULL */
    struct OC_STRUCTURE *cmo_cur_ocp;         /* OC structure whose class is bound, or NULL */
    unsigned char cmo_uses_cdotests;

    /* -- Number vectors: the counts they were built for (the vector NULL: none) -- */
    int32_t cmo_vtranches_n;
    int32_t cmo_vblocks_n;
    struct CLASS **cmo_vclasses;              /* classes by number from 1 (make_vclasses) */
    int32_t cmo_vclasses_n;
    struct BLOCK *cmo_last_blkp;              /* tail of the block chain */
    /* -- Tranche declarations and display order (engine/lang/cmopars_deftranche.cpp) -- */
    int32_t *cmo_v_tranches_display_order;    /* tranche numbers in display order */
    int32_t cmo_ntranches_display_order;
    char **cmo_display_order_names;           /* DEFINE TRANCHE DISPLAY_ORDER names, owned */
    int32_t cmo_n_display_order_names;
    unsigned char cmo_has_combo_tranches;
    unsigned char cmo_resid_declared;         /* a TRANCHE record declared "R" */
    unsigned char cmo_pseudo_tranches_built;  /* collateral, credit, expense and hedge pseudo tranches made */
    unsigned char cmo_not_at_factor1;         /* a block starts at a factor other than 1 */
    int32_t cmo_not_at_factor1_blockno;       /* the last such block */
    unsigned char cmo_has_pass_thru_tranches;
    unsigned char cmo_has_exchange_tranches;
    unsigned char cmo_no_writedown_flags;     /* 0x01: some tranche has NO_WRITEDOWN */
    unsigned char cmo_has_deal_notional;      /* some block is NOTIONAL DEAL */
    int32_t cmo_surplus_blockno;              /* the SURPLUS block, 0 none */
    unsigned char cmo_surplus_at_deal_paydown;
    unsigned char cmo_resurrect_by_rpl;       /* 1 set by DEFINE, 2 some block has MAY_RESURRECT_BY_RPL */
    char cmo_no_neg_mode;                     /* 'S' NO_NEG_SPREAD, 'I' NO_NEG_COLL_I, 'A' NO_NEG_ACCOUNT, 0 none */
    unsigned char cmo_tranche_record_seen;    /* a TRANCHE record was read */
    int32_t cmo_cur_delay;                    /* the delay new tranches take */
    int32_t cmo_max_lag_months;               /* largest pb_lag_months */
    int32_t cmo_n_senior_blocks;
    int32_t cmo_n_subord_blocks;
    unsigned char cmo_xrs_flags;              /* bit 0 excess-servicing tranches, bit 1 default strips needed */
    int32_t cmo_class_vect_extra;             /* further items of the options and the groups */
    unsigned char cmo_class_tree_auto;        /* the class tree was generated */
    /* -- Pointer vectors, balance reductions and the identifier section -- */
    struct TRANCHE *cmo_first_real_trp;       /* tranche 1, head of the real-tranche chain */
    unsigned char cmo_no_principal_tranche;   /* no declared tranche has principal */
    unsigned char cmo_no_inside_principal_tranche; /* likewise, counting only blocks inside the deal */
    int32_t cmo_months_per_step;              /* months the deal clock advances per step */
    unsigned char cmo_has_zero_start_reduction; /* some block is reduced to zero from the start */
    unsigned char cmo_orig_notional_bits;     /* 0x02: recompute the original notional balances */
    int64_t cmo_run_first_cdu_date;           /* first update month of the current pass */
    unsigned char cmo_cdu_read_mode;          /* 1: the update being read does not count */
    int64_t cmo_full_asof_date;               /* FULL date of the update's as-of line */
    unsigned char cmo_has_cdi_ratings;
    int32_t cmo_n_used_rating_agencies;       /* rating agencies ratings were given for */
    int32_t *cmo_used_rating_agencies;        /* their numbers, owned */
    unsigned char cmo_has_child_credit_support;
    unsigned char cmo_is_formulated_deal;     /* opened from an agency pool name */
    /* -- Loss methods, phases, exchanges, rule sections, amendments (engine/lang/cmopars_defloss.cpp ...) -- */
    struct LOSS_METHODS *cmo_loss_methods;    /* made by the first RPL, LPL or FCP method */
    struct CMODDA *cmo_deal_assumptions;      /* deal-determined assumptions, in order */
    unsigned char cmo_has_deal_assumptions;
    struct PHASE **cmo_phases;                /* room for CMO_MAX_PHASES + 1 */
    int32_t cmo_nphases;
    struct PHASE_TRANSFER *cmo_phase_transfers;
    struct EXCHANGE *cmo_exchanges;
    struct EXCHANGE **cmo_v_exchanges;        /* the exchange vector: exchanges but REFI ones, then the COMBINE_CLASSES ones; NULL-terminated; the vector owned, not its records */
    unsigned char cmo_has_refi_exchanges;
    char *cmo_last_payrules_section;          /* owned */
    char *cmo_non_paymonth_section;           /* owned */
    char **cmo_obsolete_payrule_sections;     /* owned names */
    int32_t cmo_n_obsolete_payrule_sections;
    int32_t cmo_obsolete_payrule_sections_cap;
    void *cmo_payrules_saved;                 /* the payment-rule record while closed */
    struct CMODA *cmo_amendments;             /* DEAL_AMENDED_ON sections, by date */
    struct CMO_RELATED_DEAL *cmo_related_deals;
    int32_t cmo_n_related_deals;
    double cmo_amended_collat_origbal;
    int32_t cmo_n_amends_in_force;
    int32_t cmo_max_amend_acts;               /* the most actions of an amendment in force */
    int32_t cmo_max_amend_params;             /* the most parameters of such an action */
    int64_t cmo_deal_terminate_date;          /* 0 none */
    int64_t cmo_payrule_terminate_date;       /* as last set for the payment rules */
    unsigned char cmo_writing_cdu;            /* the run writes an update file */
    unsigned char cmo_has_cdu_startbal;       /* some block has CDU_STARTBAL */
    /* -- Group declarations and the credit model (engine/records/groups/cmogroup.h) -- */
    struct GROUP *cmo_root_groupp;            /* the ROOT or ROOT_LIST group, NULL none */
    unsigned char cmo_root_group_kind;        /* 1 ROOT, 5 ROOT_LIST */
    unsigned char cmo_n_subset_groups;        /* SUBSET declarations */
    unsigned char cmo_group_history_bits;     /* bit 4: XRS subset groups exist */
    struct GROUP *cmo_hmbs_groupp;
    unsigned char cmo_pnote_type_bits;        /* bit 2^i: PNOTE type i declared */
    unsigned char cmo_has_fully_associated;
    unsigned char cmo_has_balance_target;
    unsigned char cmo_group_creation_mode;    /* 0 new groups allowed; 1, 2 not beyond the highest */
    unsigned char cmo_has_group_accounts;     /* some group was given MISCVARS ACCOUNT values */
    uint16_t cmo_credit_support_basis;        /* CSB_* bits */
    EXPR cmo_credit_support_basis_expr;       /* FORMULA basis, owned */
    double cmo_credit_support_basis_val;
    int16_t *cmo_support_basis_groupnos;      /* owned */
    int32_t cmo_n_support_basis_groups;
    unsigned char cmo_support_basis_groups_built;
    unsigned char **cmo_class_relation;       /* (nclasses + 1) square, owned */
    unsigned char **cmo_tranche_relation;     /* (ntranches + 1) square, owned */
    int32_t cmo_class_relation_n;             /* rows of each */
    int32_t cmo_tranche_relation_n;
    struct CLASS **cmo_class_tree_roots;      /* ROOT, then COMBINE_CLASSES roots; not owned here */
    int32_t cmo_n_class_tree_roots;
    struct CLASS **cmo_pseudo_classes;        /* PSEUDO and PSEUDO INFO classes; the vector is owned (cmoclass_rec.cpp) */
    int32_t cmo_n_pseudo_classes;
    struct CMO *cmo_mommy_cmop;               /* the first parent of a child deal */
    unsigned char cmo_has_collat_groups;      /* a COLLAT_GROUPS record was read */
    unsigned char cmo_has_deal_collat;        /* the collateral holds other deals */
    unsigned char cmo_has_crossed_blocks;
    unsigned char cmo_has_child_collat;       /* a pool is backed by a child deal's pool */
    unsigned char cmo_has_collat_definevars;
    unsigned char cmo_tree_threaded_init;     /* top deal: the tree was set up by the threaded initialisation */
    int32_t cmo_n_pnote_pools;
    struct CMO_CHILDREF *cmo_childrefs;       /* child deals of the tree walk of the credit support */
    int32_t cmo_traverse_entered[CMOENV_N_RECURSION_SLOTS];  /* per traversal slot: generation entered */
    int32_t cmo_traverse_finished[CMOENV_N_RECURSION_SLOTS]; /* ... and finished */
    /* -- Loan dates (engine/collat/loandata/cmoloandate.cpp) -- */
    int32_t cmo_coll_day;                     /* day of month of collateral payments */
    unsigned char cmo_user_instr_line;        /* a USER# deal: one instrument made from the deal name */
    int32_t cmo_buy_per;                      /* nonzero while collateral is bought in a run */
    int64_t cmo_curper_date;                  /* payment date of that period */
    unsigned char cmo_reinv_date_mode;        /* 2: an early reinvestment date moves on a period */
    unsigned char cmo_keep_first_error;       /* collect the first error instead of raising it */
    char cmo_first_error[512];                /* the first collected message, or "" */
    unsigned char cmo_date_term_seen;         /* CMO_DATE_TERM_* bits, cleared per collateral line */
    /* -- Tolerances and collars (engine/records/cmotolerance.cpp) -- */
    struct TOLERANCE *cmo_tolerance[18];      /* by tolerancekey_list index; owned, NULL until set */
    double cmo_tolerance_default[18];
    unsigned char cmo_tolerance_evaluating;   /* set while a tolerance formula is evaluated */
    int32_t cmo_collars_asof;
    /* -- Loan terms (engine/collat/loanterms/cmoloanterm.h) -- */
    unsigned char cmo_sched_referenced;       /* a loan refers to a SCHEDULE record */
    unsigned char cmo_asof_latest;            /* read at the latest update, no as-of date */
    unsigned char cmo_has_phase_loans;
    void *cmo_cluster_strid_exprp;                /* clustering string table, owned (engine/clustering/cmoclust_id.cpp) */
    unsigned char cmo_has_component_loans;
    unsigned char cmo_has_special_collat;
    unsigned char cmo_uses_class_forecast;    /* CLASS_FORECAST() or PV_CLASS() */
    unsigned char cmo_has_lockout_formulas;   /* PREPAY_LOCKOUT_WHEN: the two marks */
    unsigned char cmo_has_lockout_formulas2;
    unsigned char cmo_latest_cdu_open;        /* the latest update file was opened */
    int64_t cmo_remterm_date;                 /* REMTERM of TBA loans given as a date */
    unsigned char cmo_not_us_deal;            /* the deal header names a country other than USA */
    unsigned char cmo_formulas_use_loanattr;  /* deal formulas read loan attributes */
    unsigned char cmo_abs_type;               /* asset-backed type (9 commercial) */
    unsigned char cmo_collat_rec_at_hand;     /* a loan's reader stopped at the section's next record */
    /* -- Loan terms: servicing records, rate stages, prefunding (engine/collat/loanterms/cmopiserv.h) -- */
    unsigned char cmo_max_freq_mos;           /* largest months per payment of the deal's loans */
    unsigned char cmo_has_piserv;             /* some pool has a servicing record */
    unsigned char cmo_has_stage_piserv;       /* some rate stage has a servicing record of its own */
    unsigned char cmo_has_arm;                /* some pool has an ARM or STEPUP record */
    unsigned char cmo_has_loanvals;           /* some pool carries collateral LOANVAL values */
    int32_t cmo_piserv_deal_defaults[3];      /* copied into every new servicing record */
    int64_t cmo_asof_date;                    /* the as-of date a USER# deal is read at */
    /* -- Number-or-formula loan fields (engine/collat/loanterms/cmopiexpr.cpp) -- */
    const char *const *cmo_poolsym_expr_full_err_list; /* names a loan formula must not use, or NULL */
    const char *const *cmo_symbl_check_list;  /* the names the symbol check looks for (modes 3 and 4) */
    const char *cmo_symbl_check_found;        /* the name it found, or NULL */
    /* -- CLASS records (engine/records/classes/cmoclass_rec.cpp) -- */
    struct CLASS *cmo_last_classp;            /* the last ordinary class declared */
    int16_t *cmo_support_basis_groups;        /* SUPPORT_BASIS GROUP numbers, owned vector */
    int32_t cmo_nsupport_basis_groups;
    char cmo_entity_name_buf[340];            /* cm_entity_name's text */
    unsigned char cmo_ploss_payback_as_interest; /* a class pays PRINCIPAL_LOSS back AS_INTEREST */
    unsigned char cmo_has_slower_blocks;      /* a block pays less often than monthly */
    int64_t cmo_first_block_paydate;          /* earliest first payment date of a block; 0 or 99999999 none */
    int64_t cmo_block_clock_date;             /* that date less the deal clock's month offset */
    int32_t cmo_selected_blockno;             /* the block the host selected, 0 none */
    int32_t cmo_selected_trancheno;           /* its tranche, once its block line is read */
    unsigned char cmo_eval_coupon_with_cf;    /* a block has EVAL_COUPON_WITH_CF */
    unsigned char cmo_in_notional_calc;       /* notional balances are being computed */
    /* -- Pseudo tranches, expenses and original notional balances -- */
    unsigned char cmo_class_pseudo_tranches_made; /* make_class_pseudo_tranches has run */
    struct EXPENSE *cmo_first_expp;           /* the deal's expenses in order of declaration */
    struct IRR *cmo_first_irrp;               /* IRR accounts in order of creation (cmopayrule_irr.cpp) */
    struct MWA *cmo_first_mwap;               /* make-whole records in order of creation */
    int32_t cmo_nexpenses;
    double cmo_collat_bal;                    /* the deal's collateral balance at the current date */
    double cmo_orig_collat_bal;               /* its copy when the original notional balances are computed */
    /* -- Ledgers, prepayment scripts, child-deal data (engine/lang/cmodeal_forms.h) -- */
    struct WTR_LEDGER *cmo_ledgers;           /* DEFINE WTR_LEDGER, owned, in declaration order */
    struct SCRIPT_HANDLE *cmo_prepay_scriptp; /* the primary prepay script, owned */
    struct SCRIPT_HANDLE **cmo_prepay_scripts; /* the named prepay scripts, owned */
    char **cmo_prepay_script_names;           /* their names, owned copies */
    int32_t cmo_n_prepay_scripts;
    int32_t cmo_prepay_script_state;          /* 1 while DEFINE PREPAY SCRIPT is read, 3 once one is defined */
    char *cmo_prepay_script_buf;              /* the script reader's work buffer (11 bytes), owned */
    int32_t cmo_child_data_mode;              /* DEAL_DATA_FROM_CHILD: 0 none, 1 whole deal, 2 by group, 3 GROUP AUTO */
    uint32_t cmo_record_flags;                /* bit 0x10: EXCESS INTEREST was read */
    /* -- Pool completion (engine/collat/cmocollat_complete*.cpp) -- */
    const char *cmo_pending_hyperam;          /* the STANDARD_HYPERAM text of the line being read, not owned */
    unsigned char cmo_balloon_flags;          /* 1 real balloons, 2 balloons taken as maturity */
    unsigned char cmo_has_balloons;
    unsigned char cmo_balloon_before_age;     /* a balloon at or before the loan's age */
    unsigned char cmo_real_collat_pass;       /* the base file is read on the REAL_COLLAT pass */
    unsigned char cmo_index_registration;     /* 1: loans' indices are not registered */
    unsigned char cmo_no_length_limit;        /* the deal is exempt from the 1,200-month limits */
    unsigned char cmo_has_full_pools;         /* FULL, MEGA or GIANT pools */
    int32_t cmo_max_balloon_ext;              /* the longest balloon-extension total, months */
    unsigned char cmo_draw_flags;             /* 1 a loan is in its draw term, 2 a maximum-draw formula */
    unsigned char cmo_has_unit_counts;        /* N_UNITS given */
    unsigned char cmo_in_reinv_collat;        /* a REINV_COLLAT section is being read */
    unsigned char cmo_has_loss_model;         /* the deal models losses (FORBEARANCE_AMOUNT needs it) */
    unsigned char cmo_has_forbearance;
    unsigned char cmo_forbearance_mask;       /* 1 as loss, 2 as non-paying balance */
    unsigned char cmo_has_swap_refs;          /* 3: SWAP assets refer to other assets */
    unsigned char cmo_has_special_swap_positions; /* FOR_REF_ONLY, SHORT, CURRENCY */
    unsigned char cmo_has_cash_pools;
    unsigned char cmo_reading_tba_collat;     /* the TBA collateral section is being read */
    unsigned char cmo_curper_tba_state;       /* a host's current-period TBA line is being read
                                              ** (qelm_make_struct codes 2 and 3): M and D lines only */
    unsigned char cmo_parsing_tba_line;       /* that line stands for a TBA loan of its own */
    int32_t cmo_tba_horizons[4];              /* periods the deal's TBA loans reach */
    /* -- Parsed pool checks and collateral completion (engine/collat/cmocollat_check.cpp,
    ** cmocollat_process.cpp) -- */
    unsigned char cmo_contributed_cf;         /* CONTRIBUTED_CF deal */
    float cmo_prephist_default;               /* default prepayment history, 0 none, 99999 NA */
    int64_t cmo_nextpay_upd_date;             /* the deal clock's next-payment update date, 0 none */
    struct MB *cmo_temp_mbp;                  /* scratch calculator block, owned */
    int32_t cmo_init_max_origterm;            /* the maximum terms as first completed */
    int32_t cmo_init_max_remterm;
    int32_t cmo_init_max_balloon_span;
    struct POOL_INFO *cmo_pnote_main_pips;    /* loans replaced by their notes, owned */
    unsigned char cmo_groups_finalized;       /* cm_finalize_groups has run */
    unsigned char cmo_group_stage;            /* 0 while reading, 2 once the group tree is final */
    int32_t cmo_n_addl_groups;                /* group numbers reserved for later additions */
    int32_t cmo_n_reserved_addl;              /* reserved additions (sizes the tranche result store) */
    int32_t cmo_n_addl_tranches;              /* tranches and expenses a host has added (cm_add_addl_item) */
    int32_t cmo_n_addl_expenses;
    struct CMO_ADDLX *cmo_addlx_list;         /* the items a host added, in order (cm_free_cmo_addlx_list) */
    struct CLASS **cmo_vtop_classes;          /* top classes, combined classes after what they combine */
    int32_t cmo_n_top_classes;
    int32_t cmo_tbal_senior_classno;          /* the class TBAL("SENIOR") was bound to while reading, 0 none */
    unsigned char cmo_writeup_paiddown;       /* 1: the RPL method writes up loss blocks, paid-down ones included */
    unsigned char cmo_default_rpl;            /* the default RPL method is asked for (forbearance as RPL) */
    unsigned char cmo_parsing_outside_collat; /* a pool is parsed outside the collateral section */
    unsigned char cmo_has_derivative_assets;
    unsigned char cmo_is_mega;                /* mega or giant deal (recognised from the name) */
    /* -- Loan-data lists (engine/collat/loandata/cmoloandata.cpp) -- */
    int32_t cmo_n_loandata;
    int32_t cmo_cap_loandata;
    struct LOANDATA_NAME *cmo_v_loandata_names;
    int32_t cmo_n_req_loandata;
    int32_t cmo_n_req2_loandata;
    unsigned char cmo_has_loandata_ext;
    HASH_TABLE *cmo_loandata_strhash;         /* distinct text values */
    int32_t cmo_n_loandata_str;
    char **cmo_v_loandata_str;                /* the stored texts by insertion number, owned */
    int32_t cmo_cap_loandata_str;
    unsigned char cmo_uses_noi_dscr;
    unsigned char cmo_has_rating_loandata;
    unsigned char cmo_has_tenant_loandata;
    unsigned char cmo_has_industry_loandata;
    unsigned char cmo_has_repline_ids;
    unsigned char cmo_in_cluster_define;
    unsigned char cmo_has_commercial_props;   /* some loan has PROPERTY records */
    /* -- Reinvestment collateral (engine/collat/cmocollat_prop.cpp) -- */
    struct POOL_INFO **cmo_vreinv_pips;       /* n pools and a terminating NULL, owned */
    int32_t cmo_n_reinv_pips;
    int32_t cmo_reinv_max_remterm;
    unsigned char cmo_has_stepup;             /* some pool is a STEPUP loan */
    unsigned char cmo_stepup_keep_finished;   /* 1 or 2: a STEPUP past its last step stays a STEPUP */
    unsigned char cmo_has_pik;                /* some asset pays in kind */
    unsigned char cmo_has_arrearage;
    unsigned char cmo_has_default_lockout;    /* DEFAULT_LOCKOUT_WHEN formulas */
    unsigned char cmo_has_addl_bal_formulas;  /* ADDL_BALRED or ADDL_PMT formulas */
    const char *const *cmo_balance_formula_err_list; /* names an ADDL_BALRED formula must not use, or NULL */
    const char *const *cmo_lockout_formula_err_list; /* names a lock-out or ADDL_PMT formula must not use, or NULL */
    unsigned char cmo_loandata_to_loanattr;   /* loan data is translated into loan attributes */
    /* -- Credit-enhancement records (engine/records/credit/cmocredit_rec.cpp) -- */
    int32_t cmo_n_claim_buckets;              /* claim buckets made */
    unsigned char cmo_credit_covers_rounding; /* some credit covers ROUNDING */
    unsigned char cmo_credit_covers_maturity; /* some credit covers MATURITY_BAL or MATURITY_WRITEDOWNS */
    unsigned char cmo_credit_reinvest_collected; /* some credit's REINVEST_AT AS_COLLECTION */
    unsigned char cmo_credit_excess_to_blocks;   /* on the matriarch: reserve excess paid to blocks */
    /* -- MISCVARS and CDU VARIANCE (engine/records/cmomiscvars.cpp) -- */
    double cmo_misc_accounts[3];              /* TOTAL, INTEREST, PRINCIPAL: current */
    double cmo_misc_accounts_cdi[3];          /* the same as the base file gave them */
    double cmo_misc_amt2_cdi;                 /* positional amounts: base file, update */
    double cmo_misc_amt2;
    double cmo_misc_amt3;
    double cmo_misc_amt4;
    unsigned char cmo_has_group_misc_accounts; /* a group above 0 has an ACCOUNT value */
    unsigned char cmo_has_collat_cf;          /* a COLLAT_CF entry was read */
    unsigned char cmo_has_stl_accounts;       /* a group student-loan account was set */
    unsigned char cmo_want_optimal_interest;  /* on the top deal: optimal-interest vectors wanted */
    double cmo_cdu_variance;                  /* the update file's balance-check variance */
    signed char cmo_cduqa_type;               /* index of cduqa_type_list */
    /* -- Distribution tables (engine/records/cmodistrib.cpp) -- */
    unsigned char cmo_dist_seen;              /* the update file had a distribution table */
    int64_t cmo_archive_cdu_date;             /* last update date taken from the deal's update archive */
    /* -- Shifting-interest rules (engine/rules/cmoshiftint.cpp) -- */
    unsigned char cmo_has_shiftint;
    unsigned char cmo_shiftint_coll_flags[16]; /* per coll_p_list type: NO_CHECK 1, NEG_OK 2 */
    unsigned char cmo_uses_excess_sub_amt;
    unsigned char cmo_has_negam_alloc;
    unsigned char cmo_rule_feature_flags;     /* 1 a CALCULATE class allocation, 2 payment-rule scripts */
    /* -- Deal file names (engine/load/cmodealname.cpp) -- */
    char *cmo_requested_text;                 /* the caller's deal string, owned */
    int32_t cmo_pool_deal_type;               /* 0 ordinary; 1 USER#, 2 FHL# .. 12 FNE#; non-zero: pool-MBS mode */
    unsigned char cmo_master_deal;            /* the deal string names a master base file */
    unsigned char cmo_master_pool;            /* the deal string names a pool of a master series */
    unsigned char cmo_single_instrument;      /* BDC#, PHM#, RFC#: one instrument */
    unsigned char cmo_no_errctx;              /* run-time messages leave out the deal context */
    int32_t cmo_default_pool_agency;          /* default agency pool type: 0 GNMA, 7 GNMA2 */
    int32_t cmo_user_asof_yymm;               /* USER#: as-of month, YYMM */
    char *cmo_generic_input;                  /* USER#: the instrument's collateral line, owned */
    /* -- Settlement records (engine/records/cmopars_settl.cpp) -- */
    int64_t cmo_pool_settle_date;             /* a master-series pool's settlement date of an update file */
    int64_t cmo_terminate_date;               /* TERMINATE, 0 none */
    int64_t cmo_effective_date;               /* EFFECTIVE, 0 none */
    unsigned char cmo_settle_from_record;     /* the record being read set the deal settlement date */
    unsigned char cmo_pool_worker_copy;       /* a pool-worker copy of a deal (reference kind 16) */
    /* -- The base file's first record (engine/load/cmopars_cdi.cpp) -- */
    int32_t *cmo_asset_types;                 /* cmo_assetkey_list codes; entry 0 the primary, -1 unset; owned */
    int32_t cmo_n_asset_types;
    int32_t cmo_asset_types_cap;
    unsigned char cmo_fhlmc_pool_kind;        /* 0 .. 3 */
    char cmo_gnma_kind;                       /* 'A', 'B', 'C' or 0 */
    unsigned char cmo_agency_code;            /* 0 none, 1 FNM, 2 FHL, 3 GNM */
    char *cmo_country_code;                   /* NULL means "USA"; owned */
    unsigned char cmo_wl_marker;              /* whole-loan marker of the first record */
    unsigned char cmo_tree_has_wl;            /* top deal: some deal of the tree carries the whole-loan marker */
    unsigned char cmo_wl_collat;              /* the deal carries the whole-loan marker (collateral runs) */
    unsigned char cmo_asof_child_link;        /* CLN/CDO whole-loan deal: child links by the as-of date */
    unsigned char cmo_restricted;
    unsigned char cmo_restricted_05;
    int32_t cmo_poolmbs_setup;                /* 999 after POOL_MBS until the pool set-up */
    /* -- Update files' first and AS OF lines (engine/load/cmopars_cdu.cpp) -- */
    unsigned char cmo_cdu_version;            /* VERSION of the update file's first line */
    unsigned char cmo_cdu_portfolio_level;    /* the first line said PORTFOLIO */
    char *cmo_asof_line_copy;                 /* the AS OF line from "AS OF" on, owned */
    int64_t cmo_collat_asof_date;             /* the collateral as-of date given on the AS OF line */
    int64_t cmo_collat_asof_paydate;          /* the latest update's collateral pay date, or that given date */
    unsigned char cmo_cdu_collars_read;       /* the update file being read had a COLLARS record */
    /* -- Release and deal-tree links (engine/runtime/cmoteardown.h) -- */
    unsigned char cmo_free_mark;              /* set while the deal is being released */
    int32_t cmo_sublevel;                     /* 1 top deal, parent's + 1, 0 reached by no entry */
    struct DEALREF *cmo_parent_dealrefp;      /* the entry the deal was parsed from; its own address once that entry is gone */
    struct CMO **cmo_v_mommy_cmops;           /* the parents of a child deal, holes allowed; the vector is owned */
    int32_t cmo_n_mommy_cmops;                /* slots of that vector */
    struct POOL_INFO *cmo_up_pip;             /* the direct parent's pool this child backs (not owned) */
    unsigned char cmo_pool_user_error_pending; /* a pool hook asked for an error while its pool was released */
    /* -- Payment-rule section reader (engine/rules/cmopayrule_sect.cpp) -- */
    int32_t cmo_cur_group_rules;              /* group of the open START_GROUP_RULES block, 0 none */
    unsigned char cmo_has_group_rules;        /* a START_GROUP_RULES block was read */
    unsigned char cmo_has_print_rules;        /* a print: statement was read */
    unsigned char cmo_has_last_payrules_rules; /* a rule of the last-payrules section was read */
    unsigned char cmo_rules_read_index;       /* a rule argument names an index */
    int32_t cmo_max_nsegs;                    /* largest argument-segment count of a part */
    void **cmo_v_nsegs_work1;                 /* per-segment work vectors, cmo_max_nsegs entries, owned */
    void **cmo_v_nsegs_work2;
    /* -- Loan-history file (engine/collat/loandata/cmocdl.cpp) -- */
    struct CDL_FILE *cmo_cdlp;                /* the open CDL file, owned; NULL until first used */
    struct HASH_TABLE *cmo_cdl_pool_hash;     /* pool identifier -> pool index, owned */
    int32_t cmo_cdl_n_pools;                  /* identifiers in the pool hash */
    /* -- Deal text written from host memory (engine/load/cmowrmem.cpp) -- */
    void *cmo_instruct_listp;                 /* the INSTRUCT list being written, owned */
    int32_t cmo_instruct_stage;               /* 1 body, 2 tranches, 3 update, 4 schedules, 5 pools; 0 */
    char *cmo_wrmem_textp;                    /* the last tranche, schedule or pool text written, owned */
    unsigned char cmo_less_than_monthly_payer; /* a tranche block pays less often than monthly */
    int64_t cmo_instruct_factor_date;         /* the body's collateral factor date */
    int32_t cmo_instruct_agency;
    int32_t cmo_instruct_pmts_per_year;
    int32_t cmo_instruct_use_bv;
    /* -- Child-deal references and the deal tree (engine/load/cmodealref.h) -- */
    struct DEALREF *cmo_dealrefp;             /* the deal's references, owned */
    unsigned char cmo_dealref_kinds;          /* OR of every kind added */
    unsigned char cmo_dealref_prepend;        /* new entries go to the head */
    unsigned char cmo_shared_child;           /* top deal: a child is reached through two entries */
    unsigned char cmo_children_not_parsed;    /* the child depth limit kept children unread */
    unsigned char cmo_ring_status;            /* top deal: 1 a recursive re-entry, bit 2 a refused plug */
    unsigned char cmo_export_state;           /* 2 imported by its direct parent, 3 by another deal */
    unsigned char cmo_has_tr_restriction;     /* #_PARSE_ONLY_FOR_TRANCHES_ was defined */
    struct CMO *cmo_recursion_origin;         /* the ancestor of the same name, NULL none */
    int64_t cmo_partition_key;                /* deal-tree partition, 0 none */
    double cmo_top_share_explored;            /* share at which mega lines were last examined */
    int32_t cmo_n_reparse;                    /* the re-parse list a new child took over */
    struct REPARSE_PARAMS **cmo_v_reparse;
    int32_t cmo_pay_trancheno;                /* a tranche of the child that backs a parent */
    unsigned char cmo_child_trresults_mode;   /* 0 tranches backing a parent, 2 all */
    int32_t cmo_child_deal_mode;              /* deal mode the parse-control callback asked for children, 0 none */
    unsigned char cmo_cdp_factor;             /* child: its pools take the CDP factor (no CDP_USE_ACTFACTOR) */
    int32_t cmo_n_backing_trps;               /* tranches flagged as backing a parent */
    int64_t cmo_base_cdu_date;                /* the update file matching the settlement */
    int64_t cmo_eff_settle_date;              /* the date the settlement clock runs from */
    int32_t cmo_settleper;                    /* the deal's settlement period */
    unsigned char cmo_has_mega_lines;         /* top deal: a collateral line is a mega line */
    unsigned char cmo_has_pv_class;           /* PV_CLASS was read */
    unsigned char cmo_latest_cdu_partial;     /* the latest update file is a partial one */
    unsigned char cmo_later_cdu_exists;       /* an update file exists for the next payment-rule month */
    int16_t cmo_n_partial_cdu_read;           /* partial update files read */
    unsigned char cmo_cdu_in_partial_dir;     /* the open update file was found in the "partial" directory */
    /* -- Deal parts (engine/load/cmopars_dealpart.cpp) -- */
    unsigned char cmo_deal_has_independent_groups;
    unsigned char cmo_dealpart_status;        /* 0 undecided, 1 part, 2 whole, 3 "*" */
    unsigned char cmo_group_name_mode;        /* 2, 3: a group refresh gives a group the name its subgroups share */
    int16_t *cmo_dealpart_vgroupnos;          /* the partial-groups list, owned */
    int16_t cmo_n_dealpart_groups;
    unsigned char cmo_partial_update_state;   /* 1 a deal part given by tranches may be retried on its tranches' groups alone (CLEANUP_ACCURACY_REQUIRED); 2 a partial update file was accepted so */
    /* -- The loading driver (engine/load/cmodeal_drive.cpp) -- */
    char *cmo_cdi_fname;                      /* the base file's name, owned */
    unsigned char cmo_pars_notfound;          /* the base file of a top deal does not exist */
    unsigned char cmo_from_memory;            /* the deal text came from the host's callbacks */
    int32_t cmo_pay_interval;                 /* months; 1 before the base file is read */
    int32_t cmo_delay_rec_days;               /* DAYS of the delay record; -1 not given */
    int32_t cmo_unset_settings[3];            /* -999 each until a record parser sets them */
    unsigned char cmo_all_blocks_at_par;      /* cleared by the first block not at par */
    int32_t cmo_first_not_par_blockno;
    struct STRV *cmo_v_required_loandata;     /* required loan-data names, owned copies, or NULL */
    unsigned char cmo_has_balloon_collat;
    unsigned char cmo_used_threads;           /* the child deals were parsed on threads */
    int64_t cmo_cdu_save2_date;               /* update-file date of the state in save area 2, 0 none */
    struct CDU_SAVE_AREA *cmo_cdu_save_areas[2]; /* save areas 1 and 2 of the update state (cmocdu_save.cpp), owned */
    int64_t cmo_paid_down_real_cdu_date;      /* last month up to the paid-down month with a real update file, 0 none */
    unsigned char cmo_cdu_variance_mode;      /* variance status of the update: 2 a simulated paid-down update */
    int32_t cmo_ntranches_as_parsed;          /* the counts as the parse left them */
    int32_t cmo_nblocks_as_parsed;
    int32_t cmo_nclasses_as_parsed;
    int32_t cmo_max_groupno_as_parsed;
    int32_t cmo_nhedges_as_parsed;
    int32_t cmo_nexpenses_as_parsed;
    /* -- Update files' supplementary texts (engine/load/cmopars_cdusup.cpp) -- */
    struct CDU_SUP_INFO **cmo_v_cdu_sup_infos; /* 10,000 buckets by YYMM, or NULL; owned */
    /* -- BOND VALUE INFORMATION (engine/records/cmopars_bval.cpp) -- */
    unsigned char cmo_bval_true[2];           /* set by any TRUE line of a bond-value record */
    unsigned char cmo_bval_pay_to;            /* PAY_TO on line 4 */
    unsigned char cmo_bval_read;              /* a BOND VALUE INFORMATION record was read */
    unsigned char cmo_bval_line2_second;      /* some basic record's line 2 has a second TRUE */
    double cmo_bval_pocket;                   /* POCKET amount of line 4 */
    struct STRV *cmo_addl_bvinfo_names;       /* DEFINE ADDL_BVINFO names in order of first use, owned */
    /* -- Deal clock, settlement and update-file months (engine/clock/cmoclock*.cpp, cmocdu_files.cpp) -- */
    int64_t cmo_clock_anchor_date;            /* period 1 as set up; floor of next-pay searches */
    unsigned char cmo_deal_paydd;             /* the deal's pay day of month */
    int32_t cmo_coll_paydd;                   /* collateral pay day (determination day), may be 0 */
    int32_t cmo_clock_step_mos;               /* months per clock step; 1 */
    int32_t cmo_startper;                     /* first forecast period */
    int64_t cmo_start_date;                   /* its pay date */
    int32_t cmo_settle_curper;                /* the period before the settlement pay period */
    int32_t cmo_settle_to_start_npers;        /* cmo_startper - 1 - cmo_settle_curper */
    unsigned char cmo_has_deal_clock_info;    /* the clock has been given its defaults */
    int32_t cmo_coll_to_deal_paydays;
    int64_t cmo_settle_date;                  /* the run's settlement date */
    int64_t cmo_settle_paydate;
    int32_t cmo_settle_paydate_curper;
    unsigned char cmo_settle_fixed;           /* the settlement pay date may not move back */
    unsigned char cmo_horizon_mode;           /* a horizon return is moving the settlement */
    int64_t cmo_current_cdu_date;             /* the update month being read */
    unsigned char cmo_use_cdu;                /* the deal starts from an update file */
    unsigned char cmo_at_issue;               /* the deal starts from the base file alone */
    unsigned char cmo_cdu_to_parse;
    unsigned char cmo_uses_cdp;
    unsigned char cmo_missing_nonpay_cdu;
    unsigned char cmo_mega_master;
    int64_t cmo_cdp_until_date;
    int64_t cmo_paid_down_cdu_date;
    int64_t cmo_cda_until_date;
    int32_t cmo_n_nonpay_after_latest;
    char *cmo_cdu_fn;                         /* path of the current month's update file, owned */
    struct NORVAFILE *cmo_cdu_file;           /* that file opened */
    int32_t cmo_hist_base_curper;
    int32_t cmo_n_hist_cdus;
    int32_t cmo_n_hist_pers;
    int32_t cmo_hist_count;
    unsigned char cmo_hist_payrule_only;      /* all known history of a deal paying less often than monthly:
                                              ** the walk keeps the months back to the first pay-rule month */
    unsigned char cmo_settltype;              /* 1 for a deal whose first keyword is FHLMC */
    unsigned char cmo_firstpay_from_issue;    /* SWAP and DEBENTURE deals */
    unsigned char cmo_mega_deal;              /* a pool deal of a mega deal */
    int64_t cmo_paid_down_date;
    int32_t cmo_deal_terminate_curper;
    int32_t cmo_payrule_terminate_curper;
    int32_t cmo_npers_to_terminate;
    int32_t cmo_cdu_months_after_base;
    int64_t cmo_latest_coll_paydate; /* collateral pay date of the latest update month: collateral period 0 */
    int64_t cmo_base_coll_paydate;
    int64_t cmo_base_cdu_paydate;
    unsigned char cmo_settle_before_start;
    int32_t cmo_npers_to_first_payrule;
    unsigned char cmo_deal_allows_partial_cdu;
    /* -- Update-file existence and the archive (engine/clock/cmocdu_files.cpp, cmocda.cpp) -- */
    int16_t *cmo_cdu_partial_groups;          /* groups of the partial clause of the file examined, owned */
    int32_t cmo_n_cdu_partial_groups;
    unsigned char cmo_partial_cdu_used;       /* a partial update file has been accepted */
    char *cmo_cda_fn;                         /* path of the update-file archive, owned */
    /* -- PAY, FROM and SUBJECT TO statements (engine/rules/cmopayrule_pay.cpp) -- */
    unsigned char cmo_has_class_interest_pay; /* a class-level INTEREST pay */
    unsigned char cmo_has_servfee_pay;
    unsigned char cmo_has_collat_trading;     /* RECOLLAT, BUY_COLLAT or SELL_COLLAT */
    unsigned char cmo_has_sell_collat;
    unsigned char cmo_has_sameas;
    unsigned char cmo_collat_trade_kinds;     /* bits 1 and 2: RECOLLAT or BUY_COLLAT read */
    unsigned char cmo_pseudo_group_options;   /* value 2 cleared by RECOLLAT of a pseudo group */
    unsigned char cmo_rootlist_cash_account_ok; /* silences the root-listed CASH_ACCOUNT check */
    struct HEDGE *cmo_payrule_hedgep;         /* hedge last read as a rule argument (its legs follow) */
    int32_t *cmo_nonpaymonth_hedges;          /* hedges paid or received in the non-payment-month section, owned */
    int32_t cmo_n_nonpaymonth_hedges;
    /* -- Student loans, reverse mortgages, loan status, paid-down removal
    ** (engine/collat/loanterms/cmostl.cpp, cmocollat_kw_stl.cpp, cmocollat_paiddown.cpp) -- */
    struct CMOBP *cmo_bp_list;                /* benefit programs in file order, owned */
    int32_t cmo_bp_count;
    unsigned char cmo_has_student_loans;
    unsigned char cmo_has_indexed_stl;        /* some student loan's status has an index */
    unsigned char cmo_has_reverse_mortgages;
    struct PPC *cmo_builtin_ppcp[2];          /* top deal: the HPC and HDC curves, owned */
    unsigned char cmo_loanstat_style;         /* 1 a 90 or 180 status, 2 a 90P or 180P status */
    unsigned char cmo_parsing_reinv_collat;   /* the REINV_COLLATERAL pools are being read */
    unsigned char cmo_has_cps_assets;         /* D lines of type CPS */
    unsigned char cmo_has_cds_assets;         /* D lines of type CDS or TRS */
    unsigned char cmo_has_unfunded_cds;
    unsigned char cmo_has_cds_intshort;       /* a CDS or TRS covers interest shortfall */
    /* -- Deal vectors (engine/runtime/cmovects.cpp) -- */
    unsigned char cmo_keep_vect_tails;        /* MISCVARS: a growing vector keeps its last 16 entries at its end */
    unsigned char cmo_grow_pool_vects;        /* the pools' servicing vectors grow with the deal's */
    int32_t *cmo_vect_cell;                   /* the one-entry integer cell of the last sizing, owned */
    struct BOND *cmo_bondp;                   /* bond calculator record (deal kind 6) */
    double *cmo_loanval_vect;                 /* the loan-value record's vector, cmo_loanval_nvect doubles, owned */
    int32_t cmo_loanval_nvect;
    /* -- Collateral terms of a deal tree (engine/collat/cmocollat_terms.cpp) -- */
    int32_t cmo_max_lifeterm;                 /* months */
    int32_t cmo_max_schedterm;                /* the longest loan schedule, months */
    int32_t cmo_max_schedterm2;
    int32_t cmo_max_lossterm1;                /* the loss-related terms, months */
    int32_t cmo_max_lossterm2;
    int32_t cmo_max_payfreq;                  /* months between payments, the deal's longest */
    int32_t cmo_max_pool_payfreq;             /* months between payments, the longest of its pools */
    int32_t cmo_deal_type;
    int32_t cmo_period_base;
    int32_t cmo_cdu_file_offset;              /* update-file offset, periods */
    int32_t cmo_settle_to_upd_nper;           /* periods from the settlement period to the update period */
    int32_t cmo_min_collat_nper;              /* the options' minimum period count, 0 none */
    unsigned char cmo_child_pays_before_determ; /* a child pays inside the determination window */
    unsigned char cmo_has_bvals;              /* the deal has bond values */
    unsigned char cmo_child_terms_pending;    /* children's terms must be pulled up */
    unsigned char cmo_has_child_backed_collat; /* 0, 1; 2 while the structure builder re-parses children */
    unsigned char cmo_tree_has_underlying;    /* matriarch: a collateral line of the tree names another deal */
    int32_t cmo_hi_curper_offset;             /* the range of offsets at which the top deal reaches the deal */
    int32_t cmo_lo_curper_offset;
    int32_t cmo_child_pull_offset;            /* periods a parent's current period lies behind this deal's */
    unsigned char cmo_unused_partition;       /* the deal belongs to the unused partition */
    double *cmo_collat_vect;                  /* top deal: collateral vector, collateral period count + 21, owned */
    double *cmo_determ_vect;                  /* determination-date vector of a deal with one, owned */
    double *cmo_collat_vect2;                 /* second collateral vector, owned */
    double *cmo_deal_per_vect;                /* deal-level per-period vector, owned, NULL none */
    unsigned char cmo_deal_per_vect_tail;     /* that vector keeps its tail when it grows */
    unsigned char cmo_child_models_loss;      /* top deal: some child models losses */
    unsigned char cmo_has_exploded_collat;    /* a domain head that received exploded collateral */
    unsigned char cmo_reclustered;            /* its collateral was clustered again */
    int32_t cmo_n_exploded_deals;             /* deals exploded into it */
    int32_t cmo_collat_counters[2];           /* the two collateral counters a mega child adds */
    int32_t cmo_tree_collat_counters[2];      /* top deal: their totals over the tree */
    int32_t cmo_tree_n_exploded_deals;        /* top deal: exploded deals of the tree */
    /* -- Child-backed pools and deal domains (engine/load/cmodomain.cpp) -- */
    struct POOL_INFO **v_picmop;              /* pools with a child link, owned; NULL until built */
    int32_t cmo_n_picmop;
    int32_t cmo_cap_picmop;
    struct CMO *cmo_domain_cmop;              /* head of the deal's domain; itself for a head */
    int32_t cmo_domain_groupno;               /* the head's group this deal feeds; 0 for a head */
    int32_t cmo_tree_index;                   /* position on the tree chain, from 0 */
    struct CMO_DOMAIN_PCT *cmo_v_picmo_domain_pcts; /* one entry per deal of the tree, owned */
    int32_t cmo_n_domain_pcts;
    /* -- Recursive deal rings and deal-tree partitions (engine/load/cmoring.cpp, cmopartition.cpp) -- */
    unsigned char cmo_release_guard;          /* non-zero: cm_free_pi_cmop leaves the deal alone */
    struct CMO *cmo_recursive_bullet_list;    /* top deal: re-entries set aside, linked by cmo_next_tree_cmop, owned */
    int64_t cmo_saved_partition_key;          /* the partition of the last partitioning, 0 none */
    /* -- Load-time collateral: the run form of the collateral list
    ** (engine/clustering/cmoclust.cpp, cmowavg.cpp, cmocollat_setup.cpp, cmombs_mem.cpp) -- */
    int32_t cmo_alloc_cf_vectsize;            /* periods the existing vectors were made for, 0 none */
    unsigned char cmo_collat_cluster_state;   /* 0 as read, 2 clustered, 3 weighted averages, 7 precalculated */
    int32_t cmo_n_pass_thru_merged;           /* pass-through children merged into the list */
    unsigned char cmo_opt_mpip_state;         /* optimal mega-pool: 0 none, 1 requested */
    unsigned char cmo_collat_run_marker;      /* kind of run that last made the collateral flows */
    int32_t cmo_npools_active;                /* pools of the list that are not paid down */
    int32_t cmo_npools_active_prev;
    int32_t cmo_first_curper;                 /* first deal period of the run */
    int32_t cmo_max_remterm_init;             /* longest pool remaining term, capped */
    int32_t cmo_max_alt_remterm_init;         /* longest bond-value remaining term, capped */
    int32_t cmo_max_alt_remterm;              /* the run's longest terms (cmo_max_remterm holds the pools') */
    int32_t cmo_run_max_remterm;
    int32_t cmo_max_mos_to_balloon;           /* only raised */
    unsigned char cmo_coll_all_cash;
    unsigned char cmo_coll_has_cmo;           /* some pool is backed by a child deal */
    unsigned char cmo_coll_has_pools;         /* some line is not a child-deal reference */
    unsigned char cmo_frozen_state_stale;
    unsigned char cmo_pmt_to_pmt_frozen;
    unsigned char cmo_mbspool_kind;           /* agency pool-data deal kind, 0 none */
    unsigned char cmo_has_bv_tables;          /* the deal declares bond-value tables */
    unsigned char cmo_making_wavg_pips;       /* set while the weighted-average pools are built */
    struct POOL_INFO *cmo_wavg_pip;           /* the deal's weighted-average pool: group 0's, not owned here */
    int32_t cmo_last_curper;                  /* last deal period of the run */
    int32_t cmo_optredeem_per;
    int32_t cmo_optredeem_flags;
    int32_t cmo_credsupp_per;
    int32_t cmo_collatper;                    /* collateral period the group readers read */
    unsigned char cmo_keep_collat_hist;       /* group vectors keep 16 months of history in their tail */
    int32_t cmo_payrule_freq_mos;             /* months between payment-rule periods */
    int32_t cmo_start_curper;                 /* deal period = cmo_start_curper - 1 + collateral period */
    int32_t cmo_first_pay_curper;             /* deal period of the first payment */
    int32_t cmo_first_payrule_collatper;      /* first collateral period on a payment-rule period */
    unsigned char cmo_draws_as_negam;         /* draws count as negative amortisation */
    unsigned char cmo_collat_traded;          /* collateral was traded during the run */
    unsigned char cmo_excess_sub_state;       /* EXCESS_SUB_AMT of the period: 1 due, 2 done */
    double cmo_excsub_total;                  /* excess subordination collected by the walk in progress */
    int32_t cmo_curmonth_start;               /* month of the year the run starts in */
    /* -- The opening of the deal (qelm_deal) -- */
    int64_t cmo_tranche_fdate;                /* the first tranche date, reported on a failed open */
    unsigned char cmo_first_period_flags[2];  /* 2 in either: the open runs the first period */
    /* -- The tranche result store (engine/results/cmodskio.cpp) -- */
    struct SCEN_DSKIO **cmo_v_scen_dskiop;   /* one store per scenario number */
    int32_t cmo_v_scen_dskio_cap;             /* entries of cmo_v_scen_dskiop */
    int32_t cmo_dskio_ith_scenario;           /* the current scenario */
    int32_t cmo_dskio_last_setup;             /* the scenario whose store was set up last */
    signed char cmo_dskio_mode;               /* -1 MemStore, -2 single tranche, -3 no statistics */
    int32_t cmo_dskio_single_tranche;         /* the tranche stored in mode -2 */
    const char *cmo_fn_dskio;                 /* the storage label (static text), NULL unset */
    int32_t cmo_dskio_last_coup;              /* the last stored period of the current scenario */
    int32_t cmo_run_first_period;             /* the run's first period */
    int32_t cmo_run_last_period;              /* the last period to run */
    int32_t cmo_output_offset_period;         /* stored results are reported from this period */
    unsigned char cmo_dskio_skip;             /* the top deal's run set-up leaves this deal's store alone */
    int32_t cmo_period_offset;                /* a child's periods ahead of its parent's run (0); a
                                              ** negative offset counts as 0 when the store is sized */
    int32_t cmo_dskio_nper;                   /* the store's highest period (the format list's) */
    int32_t *cmo_dskio_tranche_workv;         /* per-tranche int work vector */
    int32_t cmo_dskio_tranche_workv_n;
    double cmo_dskiot[108];                   /* the current tranche-period record (DSKIOT) */
    unsigned char cmo_dskio_only_collat;      /* the run stores collateral tranches only */
    unsigned char cmo_dskio_only_tranches;    /* the run re-uses earlier cash flows */
    unsigned char cmo_multi_scenario;         /* the deal's handle chooses the scenario */
    unsigned char cmo_payinit_pending;        /* the payment state is being initialised */
    unsigned char cmo_collat_replaced;        /* the host replaced the collateral list */
    unsigned char cmo_daycount_name_arg;      /* a built-in function took a day-count name */
    /* -- Collateral transaction sets (engine/collat/cmocdx.cpp) -- */
    struct CDX_TRANSACT *cmo_transact_last;   /* applied transactions, newest first, owned */
    int32_t cmo_itset_future_mode;
    int32_t cmo_n_mega_to_reremic;            /* full pools turned into re-securitised lines */            /* dates after D1: 0 refused, 1 moved to D1, 2 refused (mode unsupported) */
    int32_t cmo_n_full_pools;                 /* full pools of the pool list, not paid down, in kept groups */
    unsigned char cmo_has_dealstats;          /* a deal statistic was created (DEALSTATS, CDOSTATS, queries) */
    int64_t cmo_previous_cdu_date;            /* the update before the latest one (deal clock), 0 none */
    /* -- Tranche statistics (engine/results/cmostats.cpp, engine/results/qelm_stats.cpp) -- */
    int32_t cmo_stats_trancheno;              /* the tranche priced; -999 host flows, -998 parameters */
    int32_t cmo_stats_mode;                   /* the sum cmo_stats_docalc forms (CMOSTATS_MODE_*) */
    int32_t cmo_stats_pyoption;               /* 0 plain, 1 over the yield curve, 11 option interest */
    unsigned char cmo_in_stats;               /* a statistics call is running */
    int32_t cmo_stats_known_nmon;             /* forecasted flows: known months asked for, leading them (0 none) */
    unsigned char cmo_stats_aux_on[4];        /* the auxiliary-vector switches */
    double *cmo_stats_aux_vect[4];            /* CMOSTATS_VECT_N doubles each, owned */
    int64_t *cmo_utilmb_vpaydate;             /* payment date per utility-MB element, owned */
    int32_t cmo_utilmb_start;                 /* the utility MB's first element (0) */
    int32_t cmo_utilmb_length;                /* its last element: the priced periods */
    int32_t cmo_utilmb_first_period;          /* the deal period of element 1 */
    int32_t cmo_utilmb_vpaydate_n;            /* entries of cmo_utilmb_vpaydate */
    double *cmo_utilmb_vsurplus;              /* the deal's surplus per utility-MB element, as the host reads it
                                                 beside the tranche's vectors; cmo_utilmb_vpaydate_n entries, owned */
    struct QELMTPMT *cmo_qelmtpmt_inuse;      /* dated sub-payment records handed out, owned */
    struct QELMTPMT *cmo_qelmtpmt_free;       /* the records to hand out again, owned */
    struct STATSPARAM *cmo_statsparamp;       /* the head statistics parameters, owned */
    /* -- Reading an update file (engine/load/cmopars_cdu.cpp) -- */
    int32_t cmo_collat_deal_age;              /* the collateral's age when the latest update was read */
    unsigned char cmo_cdu_at_issue;           /* the update read is the issue month's */
    int64_t cmo_real_collat_cdu_date;         /* the update whose REAL_COLLAT pool lines the pools hold, 0 the base file's */
    /* -- Index information set-up (engine/clock/cmoclock_idx.cpp) -- */
    int64_t cmo_index_date;                   /* YYYYMM01: the last month with known index values, 0 none */
    int32_t cmo_index_curper;                 /* period of cmo_index_date */
    int32_t cmo_indexper;                     /* first period whose index values are projected */
    int64_t cmo_indexper_date;                /* pay date of cmo_indexper */
    unsigned char cmo_idx_hist_state;         /* 0 no index history; 1 IDX file; 2 INTERNAL_IDX_INFO */
    unsigned char cmo_idx_new_issue;          /* priced as a new issue */
    int32_t cmo_idx_adj_mos;                  /* index-date adjustment of coupon evaluation; -999 not set */
    /* -- Stepping through update files (engine/accounting/cmoclock_hist.cpp) -- */
    int32_t cmo_hist_last_idx;                /* history index of the month just finished */
    unsigned char cmo_stepping_cdus;          /* a further month is being read */
    /* -- Post-parse deal pass (engine/load/cmodealinfo.cpp) -- */
    int64_t cmo_load_settle_date;             /* the settlement date at load; a forward settlement never moves before it */
    /* -- ABS summary information (engine/records/cmoabsi.cpp) -- */
    struct ABSI_LINK **cmo_v_absi_refs;       /* 800 per-type lists that own their records, or NULL */
    struct ABS_SUMMARY_INFO *cmo_abs_summary_info;       /* the flat list; owns nothing by itself */
    struct ABS_SUMMARY_INFO *cmo_abs_summary_info_added; /* records added after the build, owned */
    unsigned char cmo_abs_summary_info_built; /* the flat list is built */
    unsigned char cmo_absi_need_xtf;          /* the ABS_SUMMARY_INFO section carried NEED_XTF */
    struct ABS_SUMMARY_INFO *cmo_absi_advanced[12]; /* ADVANCED 1 .. 12 of the latest update, chained, owned */
    int32_t cmo_absi_max_advanced;            /* highest ADVANCED number read */
    unsigned char cmo_absi_section_read;      /* a base-file ABS_SUMMARY_INFO record was read */
    struct ABS_SUMMARY_INFO *cmo_absi_throwaway; /* takes the entries that are read and dropped, owned */
    /* -- Period accounting and the payment run (engine/accounting/cmoacct_*.cpp, cmopay_run.cpp) -- */
    double cmo_collection_acct;               /* the deal's cash on hand during a period */
    double cmo_payback_due;                   /* still due to the principal account: the negative of group 0's
                                              ** PRINCIPAL account at the update, lowered as it is paid back */
    double cmo_payback_paid;                  /* paid back to it in the run so far (this period: cmo_paid_back_period) */
    double cmo_period_intdue_sum;             /* optimal interest of the period of the deal's blocks */
    double cmo_period_couponcap_shortfall_sum;
    double cmo_intbal_override;               /* one-shot balance of an earnings request in mode 2 */
    unsigned char cmo_int_paid_by_rules;      /* interest is left to the payment rules */
    double cmo_period_collat_bal;             /* the deal's total collateral balance of the period */
    double cmo_deal_curbal;                   /* the deal's current balance and its NO_SUPPORT_BALANCE part */
    double cmo_deal_nosupp_bal;
    double cmo_deal_startbal;                 /* the starting balance */
    unsigned char cmo_collat_only_run;        /* the deal runs this period for its collateral only */
    unsigned char cmo_reuse_stored_results;   /* only stored results are reused */
    unsigned char cmo_paying_pnotes;          /* the engine pays the tranches of PNOTE groups */
    unsigned char cmo_pnote_cfs_updated;      /* the PNOTE groups' flows of this period are in (cleared as the period ends) */
    unsigned char cmo_requested_paiddown_per; /* a requested tranche was paid down this period */
    unsigned char cmo_blocks_start_later;     /* some block starts after the run's first period */
    int32_t cmo_ncollat_per_run;              /* collateral periods run so far */
    int32_t cmo_optredeem_term_per;           /* optional-redemption state of the run */
    int64_t cmo_optredeem_term_date;
    int32_t cmo_optredeem_last_tested;
    int64_t cmo_optredeem_saved_term_date1;   /* saved termination date + 1, 0 none */
    unsigned char cmo_optredeem_todo;
    unsigned char cmo_optredeem_executed;     /* an optional redemption was executed in the run */
    int32_t cmo_nwritedown_at_start;          /* blocks marked for write-down at start */
    unsigned char cmo_run_stop_flags[2];
    int32_t cmo_last_group_reset_per;
    int32_t cmo_replay_count;                 /* known periods before the start to replay */
    unsigned char cmo_support_computed;       /* credit support or excess interest was computed this period */
    unsigned char cmo_vect_requested[256];    /* the host's optional result vectors of the run, by code */
    int32_t cmo_requested_trancheno;          /* the tranche a run was asked for, 0 none */
    int32_t cmo_n_requested_tranches;
    /* -- Host cash-flow scenario features (engine/cfrun/cmoi_holdback.cpp, cmoi_ledger.cpp) -- */
    struct CMO_LEDGER_XFER *cmo_ledger_xferp; /* ledger-transfer forecasts, owned; NULL none */
    struct CCP_HOLDBACK *cmo_ccp_holdbackp;   /* clean-up-call holdback, owned; NULL none */
    unsigned char cmo_has_account_holdbacks;  /* some group has an account holdback */
    unsigned char cmo_has_group_addlcfs;      /* some group has added cash flows */
    /* -- The time-series collateral run (engine/collatrun/cmocollat_run.cpp) and the
    ** run's speeds (engine/cfrun/cmoi_speeds.cpp) -- */
    unsigned char cmo_in_pool_calc;           /* set while the loan calculator runs a pool */
    unsigned char cmo_in_sched_cf_eval;       /* set while a pool's scheduled flows are evaluated for the host */
    double *cmo_sched_cf_buf;                 /* the deal's buffer for a scheduled evaluation's yield-maintenance
                                              ** results (a loan cash-flow vector), owned; NULL none */
    unsigned char cmo_shift_pool_cfs;         /* pool flows move to deal periods by pay date */
    struct MB *cmo_pool_shift_mbp;            /* the pool block whose close of each loan period moves the
                                              ** period onto collateral periods while it runs; NULL none */
    int32_t cmo_pool_shifted_per;             /* the last pool period that close moved */
    unsigned char cmo_reuse_stored_tranche_results; /* the run re-uses stored tranche results */
    int32_t cmo_override_coll_remterm;        /* > 0: the host supplies group 0's flows */
    int32_t cmo_collat_nper_base;             /* the set-up's count before extensions */
    void *cmo_coll_cf_fcn;                    /* host collateral callback, none installed yet */
    void *cmo_pool_cf_fcn;                    /* host pool callback, none installed yet */
    void *cmo_override_pool_cf_fcn;           /* host pool cash-flow function, none installed yet */
    void *cmo_pmt_to_pmt_prepay_fcn;          /* non-null in a payment-to-payment run */
    int32_t cmo_speed_type;                   /* the run's prepayment speed type */
    void *cmo_speed_fcn;                      /* the run's speed callback */
    double cmo_speed_cached;                  /* 9999999.0: not cached */
    int32_t cmo_n_speeds;                     /* entries of cmo_speed_vect used (1-based) */
    double cmo_speed_vect[2];                 /* the run's constant speed at entry 1 */
    double *cmo_vspeeds;                      /* the run's speeds (1-based), borrowed from the host; NULL none */
    double cmo_coll_cash;                     /* the deal's collected cash of the period */
    /* -- Payment-rule interpreter: the period's rule funds and the current rule's sources (engine/waterfall/cmorules_*.cpp) -- */
    double cmo_bv_funds;                      /* BOND_VALUE funds of the period */
    double cmo_accrual_funds;                 /* ACCRUAL funds */
    double cmo_spread_funds;                  /* SPREAD funds */
    double cmo_unassigned_accretion;          /* accretion of blocks outside any class */
    double cmo_rule_avail;                    /* what the current rule may still pay; 1e21 no source set up */
    double cmo_from_bv;                       /* the parts of it taken from the three funds */
    double cmo_from_accrual;
    double cmo_from_spread;
    double cmo_rule_constrained;              /* the limit of a CLASS or SUBACCOUNT source */
    int32_t cmo_subacct_plain;                /* subaccount #vars of the rule's sources, -1 none */
    int32_t cmo_subacct_bv;
    int32_t cmo_subacct_accrual;
    unsigned char cmo_pay_from_cash;          /* the rules pay from the collection account, not from BOND_VALUE */
    unsigned char cmo_rule_stage;             /* 0 rules started, 1 allocating, 2 collection tipped, 3 rules done */
    unsigned char cmo_ignore_sched;           /* a GOTO IGNORE_SCHED is in force */
    unsigned char cmo_rule_cleanup;           /* a clean-up payment is being made */
    unsigned char cmo_end_of_rules;           /* the end-of-rules steps run */
    unsigned char cmo_payout_pct_flag;        /* SUBJECT TO PAYOUT_PCT is in force */
    double cmo_payout_pct;                    /* its fraction, 0 to 1 */
    const char *cmo_eval_label;               /* "IAC" while the main rules of a period run */
    unsigned char cmo_asset_types_declared;   /* the base file's first line gave ASSET_TYPE */
    /* The deal's balance totals (engine/clock/cmobals.cpp). */
    double cmo_deal_origbal;                  /* original balance as of the base update */
    double cmo_deal_origbal_latest;           /* original balance as of the latest update */
    double cmo_deal_settle_bal;               /* balance at the settlement */
    double cmo_deal_cdu_bal;                  /* balance at the latest update */
    double cmo_deal_bal;                      /* current balance */
    double cmo_deal_origbal_sub;              /* the same totals over the subset blocks */
    double cmo_deal_origbal_latest_sub;
    double cmo_deal_cdu_bal_sub;
    double cmo_deal_bal_sub;
    double cmo_deal_origbal_issued;           /* original balance of the blocks issued by the settlement */
    double cmo_intrinsic_origbal;             /* intrinsic totals: blocks scaled by their balance ratios */
    double cmo_intrinsic_settle_bal;
    double cmo_intrinsic_cdu_bal;
    unsigned char cmo_dealbal_incl_notional;  /* notional-when-no-balance blocks count in the deal balance */
    unsigned char cmo_intrinsic_incl_notional; /* and in the intrinsic totals */
    unsigned char cmo_new_deal_mode;          /* a new deal being structured: group overrides in force */
    /* -- The period loop and one period's payment (engine/period/cmopay_period.cpp) -- */
    double cmo_coll_bv;                       /* COLL_BV: the collateral bond value of the period */
    double cmo_coll_prev_bv;                  /* COLL_PREV_BV */
    double cmo_bond_value;                    /* BOND_VALUE: COLL_PREV_BV - COLL_BV */
    double cmo_prev_coll_bv;                  /* COLL_BV of the previous payment period */
    double cmo_bv_reserve;                    /* cash held back while the bond value rises */
    unsigned char cmo_coll_bv_updated;        /* COLL_BV is set for the period */
    double cmo_period_cash_earnings;          /* the collection account's earnings of the period */
    double cmo_cf_reinv_income;               /* CF_REINV_INCOME */
    double cmo_collection_after_intake;       /* the collection account at the end of the intake */
    double cmo_paid_back_period;              /* the amount paid back this period */
    int32_t cmo_last_started_per;             /* the period last started */
    void *cmo_loan_progress_fcn;              /* the host's loan-progress callback, copied by qelm_cashflows */
    void *cmo_info_1period_fcn;               /* the host's one-period callback, copied by qelm_cashflows */
    int32_t cmo_info_1period_flag;
    unsigned char cmo_collar_failed;          /* a collared schedule was broken this period */
    int32_t cmo_n_collar_blocks;              /* entries of the collar block list */
    unsigned char cmo_class_pv_mode;          /* 0 none, 1 requests exist, 2 a present-value sub-run */
    uint8_t cmo_interest_by_rules;            /* top deal: some rule pays interest; set and read through std::atomic_ref */
    /* -- The run options copied from the handle before each run (engine/cfrun/cmoi_runopts.cpp) -- */
    unsigned char cmo_do_optredeems[2];       /* run optional and mandatory redemptions */
    void *cmo_optredeem_fcn;                  /* the host's optional-redemption callback */
    unsigned char cmo_ignore_index_capflrs;
    unsigned char cmo_ignore_capflrs;
    unsigned char cmo_ignore_credits;
    unsigned char cmo_evaluating_credit_cap;  /* set while a credit's BALANCE_CAP formula is evaluated */
    unsigned char cmo_ignore_credsupp_fully_insured;
    unsigned char cmo_credsupp_exclude_defeased;
    unsigned char cmo_credsupp_use_group_directed;
    unsigned char cmo_prepay_method;
    int32_t cmo_keep_override_pool_cf_fcn;    /* non-zero: the run leaves cmo_override_pool_cf_fcn alone */
    void *cmo_replace_buy_collat_fcn;
    int32_t cmo_buy_collat_max_remterm;
    int64_t cmo_buy_collat_end_date;
    int32_t cmo_n_cashflow_reinv_rates;       /* the host's reinvestment rates, borrowed */
    double *cmo_vcashflow_reinv_rates;
    unsigned char cmo_use_hist_delinq;
    int32_t cmo_n_delinq_rates;               /* the host's delinquency rates, borrowed */
    double *cmo_vdelinq_rates;
    unsigned char cmo_prefund_loan_prep;
    unsigned char cmo_prefund_loan_def;
    unsigned char cmo_prefund_loan_payint;
    int32_t cmo_balloonext_nmonths_max;       /* only ever raised */
    unsigned char cmo_do_optsink;
    unsigned char cmo_use_reremic_prev_cf;    /* re-securitised collateral takes the previous run's results */
    unsigned char cmo_intshort_collect;       /* the group collection gathers interest shortfalls */
    unsigned char cmo_calc_prepay_penalties;  /* prepayment penalties are computed; never cleared by a run */
    unsigned char cmo_run_forced_dc_bd;       /* a run has forced the day count or business day */
    unsigned char cmo_cf_bday_forced_none;    /* the cash-flow business day is forced to none */
    struct DAYCOUNT *cmo_cf_force_daycountp;  /* forced rules, owned; NULL not forced */
    struct BUSINESSDAY *cmo_cf_force_bdayp;
    struct DAYCOUNT *cmo_stats_force_daycountp;
    struct BUSINESSDAY *cmo_stats_force_bdayp;
    double *cmo_vdelinqmon_rates[3];          /* the assumptions' delinquency-by-month vectors, borrowed */
    unsigned char cmo_has_delinqmon_rates;
    /* -- Result-vector selection and the surplus of the run (engine/results/cmodskio_fmt.cpp) -- */
    int32_t cmo_select_vect_default;          /* the deal's copy of qelm_select_qelmt_vect_default */
    int32_t cmo_select_vect_extended;         /* 21701: the extended selection was asked for */
    unsigned char cmo_has_surplus_vect;       /* the deal keeps a surplus vector per scenario */
    double *cmo_cur_surplus_vect;             /* the current scenario's surplus vector, not owned */
    unsigned char cmo_track_new_defaults;     /* COLLAT_NEW_DEFAULT_AMT is selected */
    int32_t cmo_dskio_nper_count;             /* the store's period count (vector length of the run) */
    int32_t cmo_ncoups_cut;                   /* periods cut by the 1200-period cap */
    /* -- Calculator memory's switches (engine/collatrun/cmombs_mem.cpp) -- */
    uint16_t cmo_expr_feature_flags;          /* 128: expressions read collateral rates before rate modification */
    unsigned char cmo_coll_replaced_amounts;  /* a replaced collateral list carries positive amounts */
    unsigned char cmo_has_underlying_deals;   /* collateral from underlying deals, clusters or a replaced list */
    unsigned char cmo_need_pool_cfs;          /* the host asks for pool cash flows */
    unsigned char cmo_has_py_basis;           /* a tranche has a price-yield basis formula */
    unsigned char cmo_addlvect_requested[256]; /* the host asked for the optional calculator vector of this result code (131 .. 140) */
    unsigned char cmo_has_addlvects;          /* a block received an optional vector that was asked for */
    int32_t cmo_temp_cf_vectsize;             /* entries per vector of the last scratch block */
    unsigned char cmo_uses_rating_agency;     /* a formula reads a rating agency's loan ratings */
    /* -- Loan cash-flow vectors (engine/cfrun/cmoi_loancf.cpp) -- */
    unsigned char cmo_loancf_vect_marks[3];   /* the deal needs the environment's groups of 8, 9 and the single vector */
    struct MB *cmo_loancf_mbp;                /* the block attached to the handle, not owned */
    unsigned char cmo_loancf_perpool_mark;    /* the per-pool scenario mark when it was attached */
    double *cmo_collat_mult_vect;             /* multi-currency deal: its collateral multiplier vector, owned */
    unsigned char cmo_cash_pool_mode;         /* 2: a group may hold more than two CASH pools */
    int32_t cmo_symbl_check_kind;             /* the symbol check's kind during its walk, else 0 */
    unsigned char cmo_has_unmodified_values;  /* a loan gave terms with UNMODIFIED */
    int32_t cmo_n_pnote_tranche_assoc;        /* PNOTE ASSOC_TR associations (engine/collat/cmocollat_prop.cpp) */
    struct MPL *cmo_pooldata_connp;           /* top deal: the pool-data connection, its opener's (engine/pooldata/pool_conn.h) */
    unsigned char cmo_pooldata_conn_owned;    /* the deal opened its connection and closes it with itself */
    struct CMO_MBSLOOP_CTX *cmo_mbsloop_ctxp; /* top deal: the agency loop's context, owned (engine/collat/cmocollat_agency.cpp) */
    /* -- Update months of a child deal (engine/clock/cmocdu_dates_child.cpp) -- */
    unsigned char cmo_child_cdu_missing;      /* a missing child partial file was tolerated (copied down) */
    unsigned char cmo_child_cdu_stale;        /* the child's latest update is older than its parent's month */
    unsigned char cmo_newer_cdu_exists;       /* a usable update file lies after the latest month chosen */
    unsigned char cmo_child_settle_adjust;    /* a child's settlement may move back a month */
    unsigned char cmo_child_settle_moved;     /* parent: a child's settlement was moved back */
    unsigned char cmo_child_settles_at_parent; /* child settling at its parent's date; read by pool clustering */
    int32_t cmo_ignore_cdu_after_nmon;        /* months after the base a child may read, -1 no limit */
    /* -- Collateral backed by child tranches (engine/collat/cmocollat_link.cpp) -- */
    unsigned char cmo_dup_instance;           /* child: another instance of the deal backs an earlier pool */
    unsigned char cmo_tree_has_pass_thru;     /* matriarch: a backing tranche passes its collateral through */
    unsigned char cmo_pools_linked;           /* pools were linked with child deals since the driver cleared it */
    unsigned char cmo_collat_not_processed;   /* the top deal is read alone: its child-backed collateral stays unlinked */
    /* -- Tranche information (engine/query/cmoi_trinfo.cpp) -- */
    int32_t cmo_info_trancheno;               /* the tranche of the last cm_itranche_info */
    /* -- Coupons and accrued interest at the settlement (engine/accounting/cmosettle_accr.cpp) -- */
    int32_t cmo_accrued_int_trno;             /* tranche whose accrued interest is kept */
    double cmo_accrued_int_of_tranche;
    unsigned char cmo_idx_unknown_at_cdu;
    /* -- Base-file reading (engine/load/cmopars_cdi.cpp) -- */
    unsigned char cmo_cdi_encoded;            /* the base file was read in its encoded form */
    /* -- Asset-formula registry (engine/lang/cmoassetexpr.cpp) -- */
    struct CM_ASSET_EXPR_REGISTRY *cmo_asset_expr_reg; /* shared loan formulas to check; owned */
    unsigned char cmo_asset_expr_reg_freed;   /* checked and released: later formulas are not registered */
    /* -- Child-backed collateral, continued (engine/collat/cmocollat_link.cpp) -- */
    int32_t cmo_selected_result;              /* child: the result the host selected; -2 those of its pay tranche */
    unsigned char cmo_keeps_tranche_results;  /* child: runs in a mode that keeps tranche results */
    unsigned char cmo_full_run_flags;         /* child: any nonzero bit asks for full runs of every tranche */
    unsigned char cmo_child_collat_flags;     /* parent: 4 class-tree support, 64 re-REMIC principal below */
    unsigned char cmo_run_levels[5];          /* child: run levels raised by the tranches it backs */
    unsigned char cmo_support_enabled;        /* class-tree support is computed for the deal: set once its credit model is built */
    unsigned char cmo_has_block_ovrds;        /* some block carries an override record */
    int32_t *cmo_v_added_groupnos;            /* the groups the deal adds (its children's included), owned */
    int32_t cmo_n_added_groupnos;
    /* -- Marks read by the handle's headers and tranche information (engine/query/cmoi_tranches.cpp,
    ** cmoi_trinfo.cpp); the subsystems that own them set them, clear until they do -- */
    unsigned char cmo_has_gross_margin;       /* the collateral reports a gross margin (COLLAT_GROSSMARGIN) */
    unsigned char cmo_collat_group_marks;     /* bit 0x1: the groups with bit 0x1 of group_coll_marks have no
                                              ** scheduled and unscheduled principal of their own */
    int32_t cmo_reinv_groupno1;               /* the reinvestment group + 1, 0 none */
    unsigned char cmo_support_mode;           /* 1: ordinary tranches report no SUPPORT_PCT */
    unsigned char cmo_period_shift;           /* the handle's first period count is one more */
    unsigned char cmo_origbal_recompute;      /* kind-3 tranches show their original balance at the latest update */
    int32_t cmo_surplus_trancheno2;           /* a second tranche number of the surplus, 0 none */
    unsigned char cmo_kind_code;              /* 0, 2, 3 or 7: the kind code the handle shows */
    unsigned char cmo_has_couponcap_tranche;  /* some tranche carries t_couponcap_mark */
    /* -- Trigger and expense records (engine/rules/cmopars_trigrec.cpp, cmopars_exprec.cpp) -- */
    EXPR cmo_sticky_fail_expr;                /* the effectiveness formula of STICKY_FAIL triggers, owned */
    double cmo_vold_exp_fee;                  /* oldest expense syntax: fixed fee per period */
    double cmo_vold_exp_fee_growth;           /* its growth factor */
    double cmo_vold_exp_rate;                 /* fee rate per period */
    double cmo_vold_exp_rate_growth;          /* its growth factor */
    unsigned char cmo_optr_pricep_level[2];   /* highest PRICE_P level, by MANDATORY (0 optional, 1 mandatory) */
    /* -- The collateral run set-up, continued (engine/collatrun/cmocollat_setup.cpp) -- */
    int32_t cmo_buy_collat_end_nper;          /* periods from the first run period to the last buying date */
    int64_t cmo_orig_terminate_date;          /* the termination date as first read, 0 none */
    unsigned char cmo_blocks_extend_collat;   /* the collateral runs to the last period of every block */
    unsigned char cmo_no_terminate_extension; /* the termination period is never extended */
    int32_t cmo_default_max_cf_vectsize;      /* the deal's default maximum of collateral periods */
    int32_t cmo_run_cap_nper;                 /* cap on a pool's periods in a run, 0 none */
    double *cmo_vcurbal;                      /* current-balance record, 1,237 entries, owned; NULL until used */
    int32_t cmo_coll_per_offset;              /* periods the collateral clock leads the deal clock by */
    int32_t cmo_child_run_thru_per;           /* child: run through this period; 9999 the whole run */
    unsigned char cmo_reuse_prev_cf_results;  /* child: its results of the previous run are reused */
    unsigned char cmo_child_has_run;          /* child: a parent has prepared it for a run */
    int32_t cmo_child_pay_thru_per;           /* child: the period its payment-to-payment run pays until */
    unsigned char cmo_keep_child_run_state;   /* child: set while its parent drives its run */
    unsigned char cmo_collat_list_modified;   /* pool records changed by SET_PI_INFO */
    unsigned char cmo_use_bv_coll;            /* the bond-value collateral set is in use */
    unsigned char cmo_bv_coll_switchable;     /* both collateral sets may be used */
    unsigned char cmo_has_pi_mb_workp;        /* some pool has its own calculator work record */
    int64_t cmo_balloon_check_date;           /* update files before it check balloons at the light level; 0 none */
    /* -- Group-note links (engine/collat/cmocollat_grouplinks.cpp) -- */
    unsigned char cmo_has_linked_pnote_groups; /* a group's note tranches are all linked to their notes */
    unsigned char cmo_mega_float_coupon;      /* a mega deal's tranche 1 floats with the collateral's net rate */
    unsigned char cmo_couponcap_no_payback;   /* a class has SHORTFALL_PAYBACK COUPONCAP FALSE or EARN_INT NO_ACCUM */
    /* -- Classes paid in the current period (room for every class; the payment rules fill and empty it) -- */
    struct CLASS **cmo_v_paid_classes;
    int32_t cmo_n_paid_classes;
    /* -- Starting block coupons (engine/records/blocks/cmoblkcoupon.cpp) -- */
    unsigned char cmo_has_coupon_info;        /* the blocks' settlement coupon information is set up (clear until that set-up sets it) */
    /* -- Second index-determination date of a coupon evaluation -- */
    unsigned char cmo_idx_at_int_paydate;     /* coupons also read the index at the interest pay date (no record sets it yet) */
    unsigned char cmo_max_block_freq;         /* largest block FREQ, months (the block clock) */
    unsigned char cmo_block_clock_flags;      /* 1: a real block pays off the payment-rule months;
                                              ** 2: a pseudo block does; 4: a real block pays first
                                              ** before the deal */
    int64_t cmo_int_idx_need_date;            /* index-determination date of the interest pay date */
    /* -- Index dates of the deal and its tree (engine/clock/cmoclock_idx.cpp); the switches are clear
    ** until a reader sets them -- */
    unsigned char cmo_indexper_mode;          /* 1 the index period is fixed; 2 decided at the index set-up */
    unsigned char cmo_idx_hist_inherited;     /* child deals passed their index history up */
    unsigned char cmo_idx_from_cdu;           /* index history from the update files' INTERNAL_IDX_INFO */
    unsigned char cmo_idx_tree_harmonise;     /* align the index dates of the deal tree */
    unsigned char cmo_idx_check_off;          /* no index-history checks */
    unsigned char cmo_idx_no_latest_check;    /* no check against the latest update month */
    unsigned char cmo_idx_use_top;            /* a new issue's child asks the top deal's index records */
    unsigned char cmo_keep_indexper_mode;     /* index period mode 2 is kept */
    int64_t cmo_idx_filled_date;              /* month up to which the index histories are filled, 0 none */
    int64_t cmo_tree_idx_filled_date;         /* smallest filled month over the tree (top deal) */
    int64_t cmo_tree_index_date;              /* smallest index month over the tree (top deal) */
    int32_t cmo_index_date_shift;             /* months the index date moved back to the tree's; -1 none, -2 never */
    int32_t cmo_index_shift_mos;              /* accumulated shift in months */
    int32_t cmo_idx_ahead_mos;                /* months the index date may lie beyond the latest update; 999 no limit */
    int32_t cmo_idx_extra_mos;                /* further months beyond the latest update */
    /* -- Index histories read and the host's forecasts (engine/reftab/cmoidxfile.cpp, cmoindex.cpp,
    ** engine/cfrun/cmoi_indexfc.cpp, engine/reftab/cmoindex_sub.cpp) -- */
    char *cmo_idx_full_name;                  /* full path of the IDX file read, owned; set: the file is read */
    int32_t cmo_idx_end_nmos;                 /* months between the latest and the earliest subname end */
    unsigned char cmo_idx_hist_ready;         /* the index histories are set up */
    unsigned char cmo_explicit_date_fcasts;   /* a host forecast came with explicit dates */
    int32_t cmo_index_lag_mos;                /* months index values are looked back */
    const char *cmo_cur_subname;              /* the subname the coupon and loan-period computations put in force */
    int64_t cmo_first_cdu_month;              /* first update-file month (YYYYMM01), 0 none */
    int64_t cmo_idx_data_need_date;           /* date from which the deal needs index data, 0 none */
    QELM_HOOK_FCN cmo_override_index_fcn;     /* index callback of the attached override record */
    /* -- Additional-information requests (engine/addlinfo/cmoaddlinfo.cpp): the failed request's message and
    ** the result buffers, owned (released with the deal) unless the host took one over -- */
    char *cmo_addl_msgbuf;
    size_t cmo_addl_msgbuf_cap;
    ADDL_SLOT cmo_addl_slots[ADDL_N_SLOTS];   /* by ADDL_SLOT_* */
    /* -- The override-asset callback (engine/collat/cmoovrd_asset.cpp); the request flags are set where the
    ** deal's expressions are bound and its asset types read; clear until those readers set them -- */
    unsigned char cmo_ovrd_req_payday;        /* ask the host for an asset's pay day */
    unsigned char cmo_ovrd_req_freq;          /* ... its payment frequency */
    unsigned char cmo_ovrd_req_maturity;      /* ... its maturity date */
    unsigned char cmo_ovrd_req_balance;       /* ... its current balance and reference face */
    unsigned char cmo_ovrd_req_princ_marker;  /* ... its re-REMIC principal marker */
    unsigned char cmo_tree_has_ovrd_assets;   /* top deal: the host serves some asset */
    unsigned char cmo_keeps_loandata_lists;   /* the deal keeps loan-data lists */
    unsigned char cmo_no_ovrd_asset_cf[2];    /* two deal-level markers refusing host cash flows */
    unsigned char cmo_group_results;          /* the deal keeps results by group */
    unsigned char cmo_collat_tr_no_group_mark; /* a COLLAT tranche carries no group marker */
    unsigned char cmo_takes_override_faces;   /* pay-in-kind start balances from a pool's override face */
    int64_t cmo_hist_needed_until;            /* a child's history is needed until this date (YYYYMMDD), 0 none */
    unsigned char cmo_uses_special_indexes;   /* uses indexes of a special kind (a child's mark reaches its parents) */
    unsigned char cmo_collat_has_global_sched; /* a global schedule is used in the collateral (set by the schedule readers) */
    /* -- State the symbol callback and the #var definitions read and write (engine/symbols/). */
    signed char cmo_coll_use_marker;          /* 1 once a formula read values of the period's cash; a positive mark stays */
    unsigned char cmo_in_stdvar_active_when;  /* an ACTIVE_WHEN condition of a standardized #var is being evaluated */
    unsigned char cmo_no_period_sticky_advice; /* the PERIOD_STICKY advice is not given */
    double cmo_near_zero_tol;                 /* > 0: values below it in size read as 0 (else +-0.0005) */
    signed char cmo_deal_pure_io;             /* DEAL_PURE_IO: the deal is a pure interest-only deal */
    signed char cmo_running_parse_time_cf;    /* the cash flows run at parse time are running */
    int32_t cmo_payrule_curline;              /* line of the payment-rule part or script statement executed, 0 none */
    int64_t cmo_moved_terminate_date_p1;      /* the termination date before the payment engine moved it, + 1; 0 not moved */
    double cmo_deal_orig_nosupp_bal;          /* the original NO_SUPPORT_BALANCE part of the deal balance */
    /* RATIO$: the amounts the payment rule being executed allots to its
    ** argument sections (entry i for section i), borrowed from the rule
    ** interpreter; none outside a rule. */
    const double *cmo_ratio_amts;
    int32_t cmo_n_ratio_amts;
    unsigned char cmo_vodoziz_run;            /* the deal runs to make update files (no such run is built yet) */
    unsigned char cmo_vodoziz_no_accum_lpl;   /* #_VODOZIZ_NO_ACCUM_LPL: such runs leave the previous liquidations out of DELINQ_LOSS_ACCUM */
    unsigned char cmo_vodoziz_accum_intloss;  /* #_VODOZIZ_ACCUM_INTLOSS: such runs add the interest loss to it */
    unsigned char cmo_first_period_prerun;    /* the deal's first payment period runs at deal open */
    /* The host's override of DYNAMIC and IMPORT #vars: (handle, period, id, name) -> value, 9999999 none. */
    double (*cmo_definevar_override_fcn)(QELM *qelmp, int period, const char *id, const char *name);
    /* The host's amount override: (handle, period, key text such as "CRED_REINV:", the item, the amount)
    ** -> non-zero when it changed *amount; NULL none. The deal only holds it. */
    int (*cmo_amount_override_fcn)(QELM *qelmp, int period, const char *key, void *item, double *amount);
    signed char cmo_cs_lang_type;             /* the deal's language: cmo_cs_lang_type_namelist index, -1 unknown */
    unsigned char cmo_collat_interest_only;   /* group 0's interest-only flag after the group-tree refresh */
    /* The pool-to-collateral period map (engine/collatrun/cmocollat_period.cpp):
    ** its two caches by period (0 = not yet computed), made for the run with
    ** cmo_pool_shift_cache_n entries and owned by cmo_pool_shift_cache_owner
    ** (a byte copy of the deal does not own them); the termination period of
    ** the collateral and the early termination pair of the payment engine. */
    int64_t *cmo_pool_paydate_cache;
    int64_t *cmo_coll_paydate_to_determdate_cache;
    int32_t cmo_pool_shift_cache_n;
    struct CMO *cmo_pool_shift_cache_owner;
    int32_t cmo_terminate_collatper;          /* collateral period of the termination, 0 none */
    int32_t cmo_early_term_collatper;         /* early termination pair: period (0 none) and date */
    int64_t cmo_early_term_date;
    unsigned char cmo_bval_reinv_days_given;  /* the bond-value reinvestment record has a DAYS line */
    unsigned char cmo_writeup_to_origbal;     /* writeups may restore balances up to the original balance */
    /* -- Payment-rule parts: FROM and SUBJECT TO state of the current rule (engine/waterfall/cmorules_*.cpp) -- */
    unsigned char cmo_slippery_jump;          /* a SLIPPERY jump triggered: the next full rule run resets them */
    unsigned char cmo_from_nowhere;           /* a NOWHERE source is in the rule */
    unsigned char cmo_sched_constrained;      /* a schedule limited the rule */
    int32_t cmo_from_what;                    /* 9607 BALANCE, 9604 INTEREST, 9608 PRINCIPAL */
    void *cmo_from_class_partp;               /* FROM part that set a class constraint (PAY_RULE_PART) */
    void *cmo_from_hedge_partp;               /* FROM HEDGE part */
    void *cmo_from_block_argp;                /* first block of a BLOCK source (PAY_RULE_ARG) */
    void *cmo_from_of_argp;                   /* first block after OF */
    void *cmo_from_credit_argp;               /* the credit of a CREDIT_ENHANCEMENT source */
    void *cmo_from_cash_group_argp;           /* the group of a CASH_ACCOUNT source */
    void *cmo_subacct_further_argp;           /* first further subaccount of a SUBACCOUNT source */
    double cmo_from_nowhere_amt;
    double cmo_from_cash_amt;
    double cmo_from_block_total;
    double cmo_from_nsints_total;
    double cmo_from_hedge_total;
    double cmo_from_of_total;
    int32_t cmo_nonmonthly_code;              /* subject to: NON_MONTHLY code of the rule, 0 none */
    int32_t cmo_nproportions;                 /* proportion sections of the rule, 0 none */
    double cmo_prop_fracs[200];               /* their fractions ... */
    double cmo_prop_amts[200];                /* ... and amounts */
    /* -- The payment-rule debugger (engine/waterfall/cmorules_dbg.cpp) -- */
    /* The host's debug I/O function (qelm_set_dbg_io_fcn): mode 0 writes
    ** the text, mode 1 reads a line into it (1,000 bytes). */
    void (*cmo_dbg_io_fcnp)(QELM *qelmp, int mode, char *text, struct CMO *cmop);
    unsigned char cmo_dbg_host_enabled;       /* the host enabled debugging; deal-text switches act only then */
    unsigned char cmo_dbg_suspended;          /* no trace and no pause while nonzero */
    unsigned char cmo_dbg_quiet;              /* nothing written until a watch fires */
    unsigned char cmo_dbg_show_lines;         /* parts headed with their line numbers */
    unsigned char cmo_dbg_pause_period;       /* stop again at each period of the window */
    unsigned char cmo_in_debugger;            /* the pause point is running */
    int32_t cmo_dbg_first_per;                /* trace window: run periods ... */
    int32_t cmo_dbg_last_per;
    int64_t cmo_dbg_first_date;               /* ... and pay dates (YYYYMMDD) */
    int64_t cmo_dbg_last_date;
    struct DBGWATCH *cmo_dbg_watches;         /* newest first, owned */
    char cmo_dbg_name[65];                    /* the last display name */
    /* -- Deal scripts -- */
    unsigned char cmo_has_payrule_script;     /* 1 once a payment-rule script is parsed */
    void *cmo_eval_pip;                       /* the pool a script evaluates deal symbols against */
    struct MB *cmo_eval_mbp;                  /* its calculator block, or NULL */
    int64_t cmo_base_paydate;                 /* deal pay date of the first projection period (dated SERIES) */
    unsigned char cmo_prepayscript_scale;     /* PrepayScript speeds scaled by the loan's own (1 at every run) */
    unsigned char cmo_prepayscript_recov_lag; /* 1 once a PrepayScript with RECOV_LAG is parsed */
    int32_t cmo_prepayscript_dbg_code;        /* top deal: PrepayScript debug code (bits 1, 2, 4) */
    unsigned char cmo_table_file_any_path;    /* 1: a TABLE_FILE may name a file outside the deal's directory */
    /* -- Collateral rates, fees and cash of the groups (engine/groups/cmogroup_rates.cpp) -- */
    double cmo_reinv_rate;                    /* reinvestment rate of a group's cash, 0 none */
    double cmo_reinv_factor;                  /* cash times this is the period's reinvestment income */
    double cmo_reinv_factor_alt;              /* the same on the alternative day count */
    unsigned char cmo_servfee_in_waterfall;   /* the servicing fee is paid by the payment rules */
    unsigned char cmo_arm_sums;               /* groups keep ARM margin, balance and servicing sums */
    unsigned char cmo_uses_netrate_mtgdue;    /* the base file reads COLL_NETRATE_MTGDUE */
    unsigned char cmo_selfref_plain;          /* a pool standing for itself counts as a plain pool */
    /* -- Collection of groups from their subgroups (engine/groups/cmogroup_collect.cpp) -- */
    unsigned char cmo_loan_adj_on;            /* loan-level cash-flow adjustments: losses, draws, strip sums travel */
    unsigned char cmo_negam_check;            /* groups keep negative amortisation */
    unsigned char cmo_adj_coupon;             /* groups keep the interest to the due date */
    unsigned char cmo_sum_prepay_penalty;     /* groups sum prepayment penalties */
    unsigned char cmo_sum_default_amt;        /* groups sum default amounts */
    unsigned char cmo_has_xrs_sums;           /* strips keep per-period sums */
    /* -- Interest shortfalls the transfer writes (engine/groups/cmogroup_xfer.cpp) -- */
    unsigned char cmo_child_intshort;         /* child deals' shortfalls reach the groups */
    unsigned char cmo_no_prepay_intshort;     /* the prepayment shortfall is zero */
    unsigned char cmo_intshort_mode;          /* 0 none, 1 prepayment shortfall, 2 from child deals */
    int32_t cmo_prepay_day;                   /* day of the month prepayments arrive, 0 none */
    int32_t cmo_intshort_first;               /* mode 2: the periods cleared run from first ... */
    int32_t cmo_intshort_last;                /* ... to last */
    int32_t cmo_lang_version;                 /* deal-language version; above 5 groups keep reinvestment days */
    /* -- The scenario's losses, recoveries and delinquencies (engine/collatrun/cmoi_misc_scen.cpp) -- */
    int32_t cmo_init_speed_type;              /* the scenario kinds taken at deal level before the run */
    int32_t cmo_init_loss_type;
    int32_t cmo_init_loss_recov_lag;
    int32_t cmo_init_delinq_type;
    unsigned char cmo_loss_type;              /* the loss type the run applies (0 without credit collateral) */
    unsigned char cmo_no_credit_collat;       /* the deal's collateral is all agency-guaranteed: no defaults apply */
    int32_t cmo_n_balloon_extensions;
    int32_t cmo_draw_type;
    int32_t cmo_revprp_method;                /* prepayment method of reverse mortgages */
    unsigned char cmo_cure_non_performing;
    unsigned char cmo_reremic_cfs_special;
    unsigned char cmo_loss_unsched_pay_dd;    /* day of the month of unscheduled payments */
    int32_t cmo_max_recov_months;             /* delayed and delinquency recovery months seen before a run; only grows */
    unsigned char cmo_agg_marks;              /* 1 speed type 26, 2 an aggregate loss type, 4 aggregate delinquencies */
    unsigned char cmo_needs_pool_scenario;    /* the deal needs per-pool scenario information */
    int32_t cmo_force_loan_amort_set;         /* the forced amortisation the pools were last converted with */
    /* -- Marks of the market category (engine/addlinfo/cmoaddlinfo_market.cpp); set by the readers of agency
    ** aggregate deal names and of an MBSPOOL deal's pool data -- */
    unsigned char cmo_agency_aggregate;       /* the deal name has an agency aggregate form */
    unsigned char cmo_pool_multifamily;       /* MBSPOOL: the pool data's multifamily flag */
    unsigned char cmo_pool_super;             /* MBSPOOL: the pool data's super-pool flag */
    /* -- Loan values of LOAN(), POOL() and ASSET() (engine/symvalues/cmosymbl_pool.cpp) -- */
    unsigned char cmo_script_eval;            /* 1 while the host's script evaluation runs on the deal */
    unsigned char cmo_sell_collat_eval;       /* 1 while a "pay: SELL_COLLAT" rule evaluates its formulas */
    unsigned char cmo_need_optint;            /* on the matriarch: a formula read OPTINT outside a run */
    /* -- PrepayScript debug file (engine/scripts/cmoscript_prepay.cpp), on the top deal -- */
    FILE *cmo_prepayscript_dbg_fp;            /* open from its first line to the deal's teardown */
    void *cmo_prepayscript_dbg_pip;           /* the pool last written */
    int32_t cmo_prepayscript_dbg_per;         /* the period last written, -1 none */
    /* -- Update-file writer (engine/cduwrite) -- */
    unsigned char cmo_cdo_flag;               /* 2 with deal type 19 or 20: a CDO deal (version 9 update files) */
    unsigned char cmo_no_info;                /* the base file bars info-only updates */
    signed char cmo_cdu_class_mode;           /* -1: update balances by the top class */
    /* -- Tranche and block functions (engine/symvalues/cmosymbl_tr.cpp, cmosymbl_blk*.cpp) -- */
    signed char cmo_liab_use_marker;          /* 1 once a formula read class balances or shares */
    unsigned char cmo_credsupp_balcap_calc;   /* 1 while a credit enhancement's balance cap is computed */
    unsigned char cmo_princ_alloc_state;      /* 2 once the payment rules passed their principal allocation */
    unsigned char cmo_in_coupon_calc;         /* 1 inside a coupon or coupon-cap calculation of the accounting */
    unsigned char cmo_auto_surplus_off;       /* PAYRULE_CONTROL AUTO_SURPLUS_OFF for the period */
    unsigned char cmo_auto_writedown_off;     /* PAYRULE_CONTROL AUTO_WRITEDOWN_OFF for the period */
    /* -- Group and tranche facts of the additional-information interface (engine/addlinfo/) -- */
    int32_t cmo_collat_type_groupno;          /* the group whose dominant agency or cash-flow type is asked, -1 none */
    int32_t cmo_collat_type_trancheno;        /* the tranche whose collateral is asked, -1 none */
    int32_t cmo_collat_type_code;             /* the request code asking (agency or cash-flow type) */
    struct QELM_TR_RATING **cmo_addl_ratingp; /* the rating records of the latest-ratings request, owned */
    int32_t cmo_addl_n_ratings;               /* entries of cmo_addl_ratingp */
    struct QELM_PIK_INFO *cmo_addl_pik_infop; /* the pay-in-kind record of the PIK request, owned */
    int32_t cmo_in_info_1period_fcn;          /* the step of the host's one-period callback running, 0 none */
    unsigned char cmo_in_replace_buy_collat_fcn; /* the host's replace-or-buy collateral callback runs */
    unsigned char cmo_uses_cdu_loanstat;      /* the deal's formulas read CDU_LOANSTAT */
    unsigned char cmo_own_results;            /* a child deal keeps tranche results of its own */
    /* -- Block payments of the payment rules (engine/waterfall/cmorules_pay.cpp) -- */
    int32_t cmo_bv_payoff_pending;            /* blocks whose bond-value payoff is pending */
    unsigned char cmo_class_negam_mode;       /* NEGAM payments count wholly as excess */
    unsigned char cmo_dealp_vintage_flag;     /* the loader's vintage flag: settle-date cutoff 20000430 */
    unsigned char cmo_subacct_sched_mark[10]; /* V0..V9: a schedule limited what was held in it */
    void *cmo_from_nsis_partp;                /* FROM NONSUP_INTSHORT part (PAY_RULE_PART), NULL none */
    unsigned char cmo_class_princ_mode;       /* class-principal mode: CALCULATE allocated class principal */
    unsigned char cmo_cleanup_mode;           /* the run's qelm_disallow_cleanup: 0 clean up, 2 report only */
    /* -- Notional balances (engine/accounting/cmoacct_notional.cpp) -- */
    unsigned char cmo_notional_read_flags;    /* 1 the deal is being read; 2 a GROUP or FORMULA notional was
                                              ** evaluated before the first collateral period while reading */
    /* -- cm_entity_name's second text (engine/records/cmoentity_name.cpp): the two alternate -- */
    char cmo_entity_name_buf2[340];
    unsigned char cmo_entity_name_turn;       /* 1: the next text goes to the second buffer */
    unsigned char cmo_bond_do_call;           /* single-bond deals: the bond is shortened to its call date */
    /* -- Block lists of the tranche requests (engine/addlinfo/cmoaddlinfo_balance.cpp) -- */
    struct BLOCKINFO *cmo_addl_blockinfop;    /* the last list handed to the host, owned; NULL none */
    /* -- The rule-section runner and the period's surplus (engine/waterfall/cmorules_run.cpp, cmorules_surplus.cpp) -- */
    unsigned char cmo_cf_run_for_independent_groups; /* the run pays the independent groups apart */
    unsigned char cmo_hold_surplus;           /* the surplus stays in the collection account until the last period */
    int32_t cmo_run_mode;                     /* the options' run mode; 1 and 2 hold the surplus in every period */
    int64_t cmo_negres_second_date;           /* the second date of the negative-residual base, 0 none */
    unsigned char cmo_negres_check_off;       /* the negative-residual check is switched off */
    double cmo_negres_min_tolerance;          /* the handle's minimum negative-residual tolerance */
    unsigned char cmo_irr_suspended;          /* IRR accounts are not paid */
    double cmo_bv_shortfall_total;            /* bond value the last clean-up of bond-value blocks had to add */
    unsigned char cmo_partial_run;            /* the run covers only the groups of one tranche */
    unsigned char cmo_redeem_at_prev_bal;     /* collateral is redeemed at the previous period's balance */
    unsigned char cmo_redeem_with_accruedint; /* collateral is redeemed with its accrued interest */
    /* -- Known-period replay (engine/accounting/cmoclock_hist.cpp, engine/period/cmopay_run.cpp) -- */
    int32_t cmo_hist_first_stored;            /* first history index the update-file walk filled */
    unsigned char cmo_cluster_refine_rates;   /* clustering splits gross rates at k*k/2 from now on */
    /* -- The optimal mega-pool (engine/clustering/cmoclust_mega.cpp), released by cm_free_opt_mpip -- */
    struct POOL_INFO *cmo_opt_mpip;           /* the pools a run takes in place of cmo_mpip, linked by pi_nextp */
    unsigned char *cmo_opt_mpip_own;          /* per entry: 1 a pool of its own, 0 a copy sharing a listed pool's parts */
    int32_t cmo_opt_mpip_n;                   /* entries of cmo_opt_mpip */
    unsigned char *cmo_opt_mpip_groups;       /* per group 0 .. cmo_opt_mpip_ngroups - 1: it took part */
    int32_t cmo_opt_mpip_ngroups;
    /* -- Class sources outside a rule (engine/waterfall/cmorules_from.cpp) -- */
    void *cmo_from_kept_class_partp;          /* the deal's own FROM CLASS part of one class, owned, NULL until used */
    void *cmo_opinfo_govern_loancf_fcn;       /* the host's loan-governing hook (CMO_GOVERN_LOANCF_FCN), NULL none */
    /* -- COLLAT #vars (engine/groups/cmoplgrp_defvar.cpp, engine/symvalues/cmosymbl_collatvar.cpp) -- */
    struct DEFINEVAR *cmo_cur_collat_dvp;     /* the COLLAT #var whose loan expression is being accumulated, NULL none */
    /* -- Tranche information (engine/query/cmoi_trinfo.cpp) -- */
    double *cmo_stl_status_vects[12];         /* the store's student-loan status fields 94 .. 105 the handle's
                                              ** qelmt_vstl_status points at; the store's vectors, not owned */
    /* -- Draws of lines of credit (engine/scripts/cmoscript_prepay.cpp) -- */
    int32_t cmo_draw_ppc_type;                /* speed type of the draw rates: 11 SMM, 12 CPR; 0 not set */
    /* -- Collateral principal allocated to classes in the period (engine/waterfall/cmorules_shiftalloc.cpp) -- */
    double cmo_alloc_princ_amts[17];          /* by coll_p_list type */
    unsigned char cmo_alloc_princ_flags[17];
    unsigned char cmo_alloc_check_pending;    /* a PAY part is to check the allocation */
    /* -- Classes whose payments wait to be passed on (engine/waterfall/cmorules_class.cpp) -- */
    int16_t cmo_n_pending_classes;            /* classes listed (class_pending_order 1 ..) */
    /* -- The host's override of asset cash flows (engine/collatrun/cmoovrd_cf.cpp): one call's state -- */
    int64_t cmo_ovrd_base_date;               /* the collateral anchor date the host's dates count from */
    int32_t cmo_ovrd_offset;                  /* period offset of the host's dates; -999 not computed */
    int32_t cmo_ovrd_length;                  /* periods the host supplied */
    int32_t cmo_ovrd_provided[23];            /* per vector type: supplied */
    int32_t cmo_ovrd_std_runflag;             /* the standard child function's user word: 1 run the child first */
    /* -- Overcollateralisation options (engine/period/cmopay_oc.cpp) -- */
    int32_t cmo_oc_options;                   /* 4: less the excluded collateral; 32: plus EXCESS_CAPACITY */
    /* -- per-deal copies of the cash-flow assumptions (engine/cfrun/cmoi_cfassum.cpp); matriarch only, owned -- */
    struct CFASSUM *cmo_dda_cfassump;          /* the effective copy of cmo_dda_cfassum_ownerp */
    struct CMO *cmo_dda_cfassum_ownerp;        /* the deal the copy was built for */
    struct CFASSUM *cmo_cfassum_sidep;         /* the three host-owned pointers saved by cmo_update_cfassum_ptrs */
    unsigned char cmo_conv2pmt_reasons;        /* why the run goes payment to payment: 1 speed, 2 loss, 4 delinquency type */
    unsigned char cmo_run_by_child_worker;     /* the engine's child cash-flow worker is running the deal */
    int32_t cmo_saved_child_scenario;          /* matriarch: the scenario whose child results were kept */
    /* -- Pool information requests (engine/addlinfo/cmoaddlinfo_piinfo.cpp) -- */
    struct QELM_PI_AMORT_PHASE **cmo_addl_amort_phases; /* the phase records handed to the host, owned */
    int32_t cmo_addl_n_amort_phases;          /* entries of cmo_addl_amort_phases */
    /* -- Interest shortfalls (engine/period/cmopay_intshort.cpp) -- */
    struct CM_CF_OVERRIDE *cmo_collat_cf_ovrp; /* the host's collateral cash-flow override of the call, NULL none; not owned */
    /* -- Trigger save lists put back for reuse (engine/period/cmopay_run.cpp), owned -- */
    struct TRIG_SAVE_LIST *cmo_trig_save_freelist;
    unsigned char cmo_coll_rate_watch;         /* 2 on a parent deal while a child deal's collateral-rate reads are watched */
    unsigned char cmo_collcf_ovr_copy;         /* the deal carries a copy of the host's collateral cash-flow override settings */
    unsigned char cmo_collcf_ovr_flags[4];     /* that copy's flag bytes; byte 2: no REDUCE_WHEN test in the first collateral period */
    /* -- Loss writedowns (engine/period/cmopay_writedown.cpp) -- */
    unsigned char cmo_rule_wrote_class_down;   /* a rule wrote a class down in this run: the trees are summed first */
    unsigned char cmo_writedowns_suppressed;   /* a deal function holds the period's automatic writedown back */
    /* -- Collateral edits of the host (engine/api/cmoi_cluster.cpp, cmoi_transact.cpp) -- */
    unsigned char cmo_cluster_toplevel_only;   /* the host's clustering leaves the child deals alone */
    int32_t cmo_cluster_visit;                 /* set while the cluster walk has done the deal */
    struct CDX_TRANSACT_SET **cmo_v_transact_sets; /* slots 0 .. CMO_MAX_TRANSACT_SETS, slot n set n; owned */
    int32_t cmo_last_transact_set;             /* the last set applied, 0 none */
    double cmo_buy_collat_totals[2];           /* purchases of the host's buy calls, in group 0's currency */
    int64_t cmo_info_1period_date;             /* the date the one-period information callback runs for, 0 none; set by its caller */
    unsigned char cmo_pay_step_mark;           /* the period's payment: 1, 2 or 4 during its steps, 0 between; set by the payment */
    /* -- Trigger evaluation (engine/symvalues/cmosymbl_trig.cpp) -- */
    int32_t cmo_cur_trigno;                    /* trigger whose formula is being evaluated; TRIGGER(-1, ...) means it (0 none) */
    unsigned char cmo_no_recalc_trigdata;      /* set: TRIGGER() answers from the last computation, recomputing nothing */
    /* -- Stratification-sum searches (engine/symbols/cmosymbl_stsum.cpp) -- */
    unsigned char cmo_stsum_search;            /* set while FIND_COLLAT_STSUM ranks: a STSUM #var reads as its slot */
    /* -- Pool support of tranches (engine/query/qelm_poolsupp.cpp) -- */
    unsigned char cmo_trsupp_memo_on;          /* on while a query runs */
    struct POOL_INFO *cmo_trsupp_memo_pip;     /* the pool the memo belongs to, not owned */
    unsigned char *cmo_trsupp_memo;            /* per tranche number: 0 open, 1 not supported, 2 supported; owned */
    int32_t cmo_trsupp_memo_n;                 /* bytes of cmo_trsupp_memo */
    /* -- Discount margins and the spread at duration (engine/results/cmostats.cpp), set for the solvers' calls -- */
    int32_t cmo_stats_dm_indexno;              /* the margin's index; 9999 the host's explicit forecast */
    int32_t cmo_stats_dm_freq;                 /* the margin's compounding frequency, 0 none given */
    int32_t cmo_stats_dm_max_lag;              /* lag limit of the margin's index, 0 none */
    double cmo_stats_dm_index_floor;           /* index floor of the margin, 0 none, 9999 the coupon floor's level */
    unsigned char cmo_stats_dm_own_index;      /* the margin is over the block's own coupon index */
    double cmo_stats_md_face;                  /* face basis of the spread-at-duration solve */
    double cmo_stats_md_curbal;                /* the tranche's current balance, kept with it */
    int32_t cmo_stats_aux_n[4];                /* entries of each cmo_stats_aux_vect */
    /* -- Reset forecasts (engine/workers/cmoisubs_drs.cpp) -- */
    struct CMODRF *cmo_first_drfp;             /* reset-forecast records by ascending period; owned */
    struct CMODRFQ *cmo_drfqp;                 /* the cached query record; owned */
    /* -- Update-file group state (engine/cduwrite/qelmwcdu_group.cpp), set by the loader -- */
    unsigned char cmo_keep_all_loss_accum;     /* loss accumulation wanted for every group, XRS groups too */
    unsigned char cmo_cdu_data_mode;           /* the options block's data mode is 1 or 2 (update files keep no dynamic definitions) */
    /* -- Expenses and master-trust fees of the period (engine/period/cmopay_expense.cpp) -- */
    double cmo_period_expense;                 /* expenses paid this period */
    double *cmo_vexpense;                      /* expenses paid by deal period, or NULL (not kept); not owned */
    int32_t cmo_nvexpense;                     /* entries of cmo_vexpense */
    double cmo_masttrust_fee_total[2];         /* the master-trust deal's two additional fees of the period */
    /* -- PAC collar searches (engine/accounting/cmocollars.cpp) -- */
    int32_t *cmo_collars_blklist;              /* block numbers whose schedules a trial tests; owned */
    int32_t cmo_collars_nblks;                 /* entries in use */
    int32_t cmo_collars_room;                  /* entries allocated */
    int32_t cmo_collars_tranche;               /* the tranche being tested */
    unsigned char cmo_sched_missed;            /* a trial run missed a schedule of the list */
    unsigned char cmo_collars_abort;           /* a schedule was missed in the first period: no collars */
    unsigned char cmo_collars_sched_test;      /* the payment rules test the list's schedules */
    double cmo_fwd_preprate;                   /* forward prepayment rate of a collars trial; CMO_FWD_PREPRATE_NONE none */
    int32_t cmo_collar_break_sched;            /* the schedule that broke the collar, 0 none */
    void *cmo_collar_break_partp;              /* the SUBJECT TO part that saw it break (PAY_RULE_PART) */
    double cmo_collars_trial_speeds[2];        /* the speed vector of a trial run (entry 1) */
    struct CMO_COLLARS_RUN *cmo_collars_runp;  /* while qelm_deal_effective_collars runs with a host block, else NULL */
    /* -- PAY SAMEAS (engine/waterfall/cmorules_sameas.cpp) -- */
    int32_t cmo_child_last_run_per;            /* a child deal: the last period its cash flows have run to */
    unsigned char cmo_rules_pay_coupons;       /* the rules pay class interest through pay: COUPON */
    /* -- RPL, LPL and FCP treatments (engine/waterfall/cmorules_bondam.cpp) -- */
    double *cmo_rpl_treated;                   /* RPL moved to other kinds this period, by group number; owned */
    int32_t cmo_rpl_treated_n;                 /* its entries (highest group number + 2) */
    /* -- Host dates (engine/addlinfo/cmoaddlinfo_dates.cpp) -- */
    struct OPTREDEEM *cmo_optredeem_fcn_optrp; /* the redemption the host's optional-redemption callback runs for; NULL outside it */
    QELM_DEAL_TERMINATE_INFO cmo_deal_terminate_info; /* code 234's copy of the termination figures */
    /* -- Amendment records handed to the host (engine/addlinfo/cmoaddlinfo_expr.cpp), owned -- */
    void *cmo_addl_amend_buf;
    size_t cmo_addl_amend_cap;
    /* -- The house-price index file a host read last (engine/addlinfo/cmoaddlinfo_hpi.cpp), owned -- */
    struct CMO_HPI *cmo_hpip;
    /* The tranches' rating vectors are indexed by position in cmo_used_rating_agencies (the handle's fill
    ** renumbered them), not by the environment's agency number. */
    unsigned char cmo_ratings_by_position;
    /* -- Optional redemptions of the run (engine/period/cmopay_optredeem_exec.cpp); 0 none -- */
    int64_t cmo_optr_first_trig_date;         /* first date some redemption's conditions held */
    int64_t cmo_optr_first_redeemable_date;   /* first date some redemption was redeemable */
    int64_t cmo_optr_first_exercised_date;    /* first date some redemption was exercised */
    int64_t cmo_child_hist_limit_date;        /* a child deal redeems only after this update month (YYYYMMDD) */
    int32_t cmo_optr_state;                   /* bit 8: a redemption was executed and the deal ends */
    /* -- ABS_SUMMARY_INFO from the host (engine/symvalues/cmosymbl_pvinfo.cpp): hook(context, item, entity,
    ** latest) gives the item's value; NULL: the deal's own records -- */
    double (*cmo_absi_hook)(void *ctx, int item, int entity, int latest);
    void *cmo_absi_hook_ctx;
    /* -- Side projections of deal formulas (engine/symvalues/cmosymbl_pvpool.cpp) -- */
    unsigned char cmo_remain_cf_running;       /* a remaining-cash-flow projection runs */
    unsigned char cmo_side_calc;               /* a side projection runs: the loan steps leave the groups alone */
    struct MB *cmo_pv_cache_mbp;               /* PV_POOL's cached calculator block, owned */
    struct MB *cmo_pv_scratch_mbp;             /* the cached projection's vectors, owned */
    int32_t cmo_pv_cache_state;                /* 0 invalid, 1 filled, 2 filled by an amortising projection */
    int32_t cmo_pv_cache_cftype;               /* the cash-flow type the cache was filled for */
    int32_t cmo_pv_cache_start;                /* the cached projection's start period */
    int32_t cmo_pv_cache_horizon;              /* its horizon, 0 none */
    double cmo_pv_disc_rate_last, cmo_pv_disc_rate_conv;   /* last discount rate and its monthly equivalent */
    double cmo_pv_reinv_rate_last, cmo_pv_reinv_rate_conv; /* the same for the reinvestment rate */
    double cmo_pv_pool_disc_rate;              /* the last PV_POOL discount rate */
    struct MB *cmo_wal_sched_mbp;              /* scratch blocks of the remaining-cash-flow WAL, owned */
    struct MB *cmo_wal_open_mbp;
    unsigned char cmo_class_pv_fcn_mode;       /* 'e' PV_CLASS_GENERIC, 'f' PV_CLASS and PV_CLASS_PENALTY */
    /* -- Payment-to-payment mode (engine/api/qelm_pmt2pmt.cpp) -- */
    void *cmo_pmt2pmt_host_prepay_fcn;         /* top deal: the host's callback behind the wrapper; borrowed */
    int32_t cmo_pmt2pmt_nmonths;               /* the collateral month count of the set-up */
    int32_t cmo_pmt2pmt_run_flags;             /* 2 collateral to its end, 4 liabilities finished, 1 with 4 */
    int32_t cmo_pmt_to_pmt_per;                /* the month asked for by the last one-period payment call, 0 after the set-up */
    int32_t cmo_speed_offset;                  /* periods the deal reads its speed vector ahead */
    int64_t cmo_apply_1st_speed_fcast_date;    /* child deal: its pay date from which its parent's speed vector applies, 0 none */
    unsigned char cmo_collat_to_end;           /* the collateral may run past the liabilities' end */
    /* -- Aggregate unions of payment-to-payment mode (engine/period/cmopay_aggun.cpp) -- */
    struct AGGUNION *cmo_aggunps[3];           /* per union kind the list of unions, owned */
    int32_t cmo_n_aggunps[3];                  /* unions on each list */
    int32_t cmo_aggun_options;                 /* nonzero: the deal keeps unions (bit 2 a host prepayment function) */
    int32_t cmo_pmt2pmt_per;                   /* the payment-to-payment period number, 0 at period 0 */
    int32_t cmo_pmt2pmt_per2;                  /* its companion counter */
    unsigned char cmo_aggun_by_sign;           /* pools weigh into unions by their servicing record's sign code */
    unsigned char cmo_aggun_nocheck;           /* an unknown union is no error */
    /* -- Alternate identifiers from the deal database's tables (engine/dealdb/cmodbinf_tralt.cpp), by kind -- */
    struct TR_ALTID *cmo_deal_altids[3];      /* the deal-level record of each kind (Bloomberg deal name), owned, or NULL */
    int32_t cmo_altid_status[3];              /* 0 not read yet, 1 rows for the deal, 2 none, 3 table unreadable */
    /* -- Host run options -- */
    int32_t cmo_repaymdr_basis;               /* repayment default-rate basis: 0 original, 1 start-of-period balance */
    /* -- Collateral bought during a run (engine/collatrun/cmotrade.cpp) -- */
    struct POOL_INFO *cmo_end_init_collat_pip; /* the last pool before the first purchase, NULL none; not owned */
    unsigned char cmo_end_init_collat_set;     /* the first purchase of the run has been made */
    unsigned char cmo_watch_pool_list;         /* the deal watches its pool list for changes */
    unsigned char cmo_pool_list_changed;       /* a pool joined the list while it was watched */
    unsigned char cmo_pool_cf_known;           /* the hand-over in progress gives known future flows */
    int32_t cmo_transact_mode;                 /* mode of the last pool hand-over: 1 a pool's own flows, 5 the same
                                                  while transaction pools go to the host, 4 transaction, 36 known
                                                  flows after it (engine/collatrun/cmotrade.h) */
    unsigned char cmo_in_pool_cf_callback;     /* the host's pool cash-flow callback runs (qelm_pool_cf_driver) */
    /* -- Collateral text parsed in memory (engine/load/cmopars_internal_pip.cpp) -- */
    unsigned char cmo_in_split_pip;            /* split pool lines are being read again */
    /* -- The run report file (engine/period/cmopay_report.cpp) -- */
    FILE *cmo_report_fp;                       /* open from the run set-up (or a CALCULATE print) to the loop's end, owned */
    double cmo_dsr_cf_remaining;               /* the debt-service lines' running Cashflow Remaining (engine/waterfall/cmorules_debtserv.cpp) */
    /* -- Class present values (engine/period/cmopay_pvclass.cpp) -- */
    struct CMCPY_MOD *cmo_pv_snapshotp;        /* the deal's state at the start of the period, owned; NULL none */
    unsigned char cmo_pv_kind;                 /* the cash-flow kind of the forward run in progress */
    int32_t cmo_pv_collatper;                  /* the collateral period the forward run started from */
    unsigned char cmo_pv_no_activity;          /* 1: the period's collateral is projected with no activity */
    unsigned char cmo_pv_script_flag;          /* 1: the forward run is a request's with a PREPAY SCRIPT */
    double cmo_pv_script_rate;                 /* that request's discount rate, handed to its script */
    double *cmo_pv_zero_speeds;                /* 1,237 zero speeds, made on first use, owned */
    struct MB *cmo_pv_pool_copy_mbp;           /* the pool block a forward run projects on, owned */
    struct MB *cmo_pv_stats_copy_mbp;          /* the copy of a tranche's statistics block, owned */
    unsigned char cmo_hedge_term_mode;         /* hedge-termination mode: 0 ordinarily, 5 during class present values */
    /* -- REMIC tax information (engine/accounting/cmotax.cpp, cmoacct_tax.cpp) -- */
    struct TAX_TRUST *cmo_tax_trusts;         /* the tax trusts in declaration order, owned */
    struct QELM *cmo_tax_issue_qelmp;         /* the deal opened at its settlement for issue yields, owned; NULL none */
    /* -- Agency pool deals' payment delay (engine/collatrun/cmopool.cpp); the block delay is cmo_cur_delay
    ** and the stated delay cmo_pay_delay_days -- */
    int32_t cmo_mbspool_pay_day;              /* the pool's payment day: delay days mod 30 */
    unsigned char cmo_mbspool_extra_month;    /* payments come a month later than the delay says; a 55-day delay clears it */
    /* -- Call recording (engine/recording/qelmisr.cpp) -- */
    struct ISR_PLAY *cmo_isr_playp;            /* set while the deal is replayed: nothing is recorded; not owned */
    struct DATAPIPE *cmo_isr_dpp;              /* the open recording file, owned, or NULL */
    uint8_t cmo_isr_level;                     /* open call levels */
    uint8_t cmo_isr_steps[11];                 /* step of the call that opened each of the first levels */
    char *cmo_isr_buff;                        /* the line buffer: format of the next parameter list, owned */
    /* -- Purchases by rule (engine/waterfall/cmorules_trade.cpp) -- */
    double cmo_buy_collat_held;               /* cash held back by RBC_HOLD this period, group 0's currency */
    unsigned char cmo_buy_collat_held_flag;   /* an RBC_HOLD instruction was carried out in the run */
    unsigned char cmo_replace_hook_active;    /* a pool for the host's replace hook is being parsed */
    char *cmo_buy_collat_complaint;           /* the collateral parser's complaint kept for an RBC_PIP_SAME purchase, owned; NULL none */
    /* -- The host's collateral cash-flow override (engine/api/cmoi_override.cpp) -- */
    int32_t cmo_ovrd_coll_allowed;             /* rem_term limit set by an earlier override call, 0 none */
    unsigned char cmo_ovrd_coll_accum;         /* a reset call started adding overrides; cleared by a read-back */
    unsigned char cmo_ovrd_coll_groups_ready;  /* the first override prepared every group */
    unsigned char cmo_ovrd_coll_hdr_kept;      /* the header below was given */
    unsigned char cmo_ovrd_coll_hdr_flags[4];  /* the options record's header, kept for read-back */
    double cmo_ovrd_coll_hdr_vals[2];
    /* -- Pool deals opened from agency pool data (engine/dealdb/cmombs_pooldeal.cpp) -- */
    struct MBSPOOL_DEAL *cmo_mbspoolp;        /* the pool-deal state (months, ranges, tape, history vectors), owned; NULL none */
    /* -- Child-deal parse workers (engine/load/cmothread_chpars.cpp) -- */
    struct CMO *cmo_replaces_cmop;            /* a copy parsed to break a wait cycle: the child it stands in for; not owned */
    /* -- Collateral trades by factor (engine/waterfall/cmorules_trade_fac.cpp) -- */
    unsigned char cmo_loan_check_mode;         /* loan-level check mode: trades by rule select no pool */
    unsigned char cmo_child_asset_rescaled;    /* a re-securitised asset was rescaled by a trade */
    /* -- The pool visit (engine/workers/cmoisubs_pools.cpp) -- */
    unsigned char cmo_npools_walk_needed;      /* the pool list holds child-deal links: a count walks the list */
    double *cmo_collat_type_accum;             /* the collateral-type request's balance per type, only during it */
    int32_t cmo_collat_type_nslots;
    /* -- Account holdbacks (engine/cfrun/cmoi_holdback.cpp) -- */
    int32_t cmo_cur_holdback_acct;             /* the account the holdback refresh of the group tree works on */
    /* -- Implied writedowns and the loss-consistency checks (engine/period/cmopay_writedown.cpp) -- */
    int32_t cmo_implied_wd_per;                /* the period whose writedowns realise the implied writedowns, 0 none */
    int64_t cmo_wd0loss_alt_date;              /* alternative date of the deal-age guard, 0 none */
    unsigned char cmo_wd0loss_early_exempt;    /* early periods of less-than-monthly blocks are not checked */
    unsigned char cmo_wd0loss_child_run;       /* child-run switch: the early-period exemption is off */
    unsigned char cmo_sched_collat_mode;       /* the deal runs in a scheduled-collateral mode */
    unsigned char cmo_wl_bal_check;            /* CALCULATE of a whole-loan deal ran: check the balances after each month */
    unsigned char cmo_wl_check_marks[3];       /* the three deal marks that excuse the whole-loan checks */
    unsigned char cmo_wl_ratemod_applies;      /* rate modifications of the scenario excuse the checks */
    signed char cmo_wl_rate_hist;              /* rate-history switch: positive excuses the deal-mode checks */
    unsigned char cmo_wl_child_check;          /* child deal: check the age of its update */
    unsigned char cmo_wl_child_msg_mark;       /* child deal: its age message was given */
    /* -- Contribution types (engine/clustering/cmoclust_accum.cpp) -- */
    unsigned char cmo_has_contrib_types;       /* some pool carries a contribution type of its own */
    /* -- The deal's OC structure as excess interest sees it (engine/accounting/cmoacct_int.cpp) -- */
    unsigned char cmo_oc_struct_kind;          /* 4: groups' own expenses come out of their excess interest and
                                               ** the covered groups keep theirs beside EXCESS_INTEREST definitions */
    unsigned char cmo_oc_struct_method;        /* 5: the covered groups are those whose first sub-group is cmo_oc_struct_groupno */
    int16_t cmo_oc_struct_max_groupno;         /* other methods: groups 1 .. this are covered */
    int16_t cmo_oc_struct_groupno;             /* the group method 5 designates */
    /* -- Group loan status of the run (engine/period/cmopay_run.cpp) -- */
    signed char cmo_group_loanstat_mode;       /* the host's mode: 2 derived from the collateral, else the given records */
    int32_t cmo_group_loanstat_per;            /* period of the groups' last loan-status update, -1 none */
    /* -- Student loans at period end (engine/loanstep/cmostl_run*.cpp) -- */
    unsigned char cmo_no_isp_catchup;          /* no interest-subsidy catch-up in period 1 */
    unsigned char cmo_has_stl_stages;          /* groups collect student-loan balances by status stage */
    unsigned char cmo_collat_stop;             /* the collateral counts as paid down from cmo_collat_stop_per on */
    int16_t cmo_collat_stop_per;
    void *cmo_stl_cohortp;                     /* the status cohort deal expressions see as current, or NULL */
    /* -- Phased loans (engine/loanstep/cmombs_phase.cpp) -- */
    struct MB *cmo_phase_mbp;                 /* the calculator block the phases of a loan take in turn; owned, NULL until needed */
    /* -- Cash-flow reinvestment and rating agencies of the deal text (engine/load/cmopars_info.cpp) -- */
    struct INTRATE *cmo_cf_reinv_ratep;        /* CASHFLOW REINVESTMENT rate record, owned, or NULL */
    EXPR cmo_cf_reinv_amounts[3];              /* CASHFLOW REINVESTMENT AMOUNT formulas: COLLECTION, COLLATERAL, CALL; owned */
    unsigned char cmo_has_cf_reinv_amount;     /* a CASHFLOW REINVESTMENT AMOUNT record was read */
    unsigned char cmo_has_rating_commercial_op; /* a RATING_AGENCY record named a COMMERCIAL_OP */
    /* -- Taxable cash flows of the statistics (engine/accounting/cmotax.cpp) -- */
    struct TAXCF_STATE *cmo_taxcfp;           /* the taxable vectors of the last tax tranche; owned, NULL none */
    /* -- Payment calendar and discount factors of one statistics call (engine/results/cmostats_cache.cpp) -- */
    struct CMOSTATS_CACHE *cmo_stats_cachep;  /* owned, NULL until a statistics call prices; kept until the results change */
    /* -- Cash-flow reinvestment rate as the host sets it (engine/addlinfo/cmoaddlinfo_expr.cpp) -- */
    unsigned char cmo_cf_reinv_allow_negative; /* a negative reinvestment rate is used as it is, not as 0 */
} CMO;

/* One child-deal reference as the deal-tree walks see it. */
typedef struct CMO_CHILDREF {
    struct CMO_CHILDREF *cref_next;
    unsigned char cref_not_loaded;            /* a paid-down parent did not load the child */
    struct CMO *cref_cmop;                    /* the child's deal record, NULL none */
} CMO_CHILDREF;

/* Children are byte copies of their parents; the zero-filling allocator
** makes every record here. */
static_assert(std::is_trivially_copyable_v<CMO>, "CMO must stay a plain record");

/* The layout hosts and copies rely on, on the x86-64 Linux target: the
** embedded sub-records keep their sizes and places. A deliberate change of
** the layout updates these figures with it. */
#if defined(__x86_64__)
static_assert(sizeof(PARS_STATUS) == 216 && sizeof(CMOERR) == 2088 && sizeof(CMOENV) == 1120 &&
                  sizeof(XENV) == 72 && sizeof(DEALCLOCK) == 112 && sizeof(CMO_DBGINFO) == 64 &&
                  sizeof(ADDL_SLOT) == 32 && sizeof(MERGETEXT) == 24,
              "a sub-record of the deal record changed size");
static_assert(offsetof(CMO, cmo_cmoerrp) == 24 && offsetof(CMO, cmo_pars_status) == 168 &&
                  offsetof(CMO, cmo_pars_own_fname) == 384 && offsetof(CMO, cmo_dbginfop) == 528 &&
                  offsetof(CMO, cmo_dealclock) == 3920 && offsetof(CMO, cmo_dealclock_defined) == 4032 &&
                  offsetof(CMO, cmo_addl_slots) == 11488 && offsetof(CMO, cmo_ovrd_req_payday) == 11712,
              "a field of the deal record moved");
#endif

/* The deal's default balloon schedule (a code of balloonsched_list): the
** schedule of a pool whose BALLOON names none on a defining line, and the
** one the update-file writer leaves unwritten. */
inline int cm_default_balloon_sched(const CMO *cmop) { return cmop->cmo_default_balloon_sched; }

#endif
