/*
** Deal declarations: the DEFINE record and what it declares ahead of the
** records that give the contents.
**
** cm_pars_define reads one DEFINE record: it matches the sub-keyword,
** reads the form (class and schedule declarations, aliases, expense names,
** index-file choice, the deal-wide switches), hands the others to their
** readers, and checks that nothing is left on the record. A first word that
** is no sub-keyword declares a #var.
**
** Standard variables: the built-in type names and numbers, the deal's
** registry of one-per-deal types, the environment's list of type names
** (grown by the names the reference table STANDVAR.IDL admits), and the
** expected-value and range lists of a standard variable.
**
** Triggers, credit enhancements and optional redemptions are created by
** name (DEFINE TRIGGER, CREDIT_ENHANCEMENT, OPTIONAL_REDEMPTION) with a
** declared-only mark that their own records replace.
**
** Ownership: every record here is a plain record of the deal, allocated
** zero-filled through the deal's memory context and released with the deal
** (cm_free_declarations). Expected-value and range lists belong to the
** record that holds them. The environment's type-name list belongs to the
** shared environment. An IDL record file belongs to the cross-deal cache:
** callers of setup_idl_dpp read it and never close it.
*/
#ifndef CMODECLARE_H
#define CMODECLARE_H

#include <cstdint>
#include <string>

#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "formula/parseval.h"

struct DATAPIPE;

/* ---- Value markers ---- */

#define CMO_VALUE_NA 8888888.0 /* not available (NA) */
#define CMO_VALUE_NR 999999.0  /* not reported (NR) */

/* ---- The DEFINE dispatcher ---- */

/* The sub-keywords, in alphabetical order (searched by bisection). */
extern const char *const define_list[];
enum { DEFINE_LIST_COUNT = 49 };

extern const char *const alias_list[];                   /* "DEALNAME" */
extern const char *const dealref_keyword_list[];         /* WHOLE_DEAL .. USE_PRICING_SETTINGS */
extern const char *const balloonsched_list[];            /* SCHED_AMORT .. SCHED_ALL */
extern const char *const features_required_list[];       /* "3.1A_PAY_RECOLLAT_ANYGROUPS" */
extern const char *const first_collat_accrual_namelist[]; /* DEFAULT .. FROM_DATE */

/* One entry of the deal's alias list (cmo_aliases). */
typedef struct DEAL_ALIAS {
    struct DEAL_ALIAS *alias_next;
    int32_t alias_kind; /* 0 DEALNAME */
    char *alias_text;   /* owned; set for kind 0 */
} DEAL_ALIAS;

/* Reads the rest of one DEFINE record (the cursor behind DEFINE). */
void cm_pars_define(CMO *cmop);
void cm_pars_first_collat_accrual(CMO *cmop);
/* DEFINE ABS_SUMMARY_INFO("item" [, entity]) = formula, the cursor behind
** the sub-keyword. */
void cm_pars_absi_define(CMO *cmop);
void cm_pars_pv_class_calc_when_define(CMO *cmop);

/* The refusal of a file name taken from deal text that is to name a file
** beside the deal's own: a name holding "/", "\" or ".." is refused with a
** fatal message naming what it was for. */
void cm_refuse_unsafe_deal_filename(CMO *cmop, const char *name, const char *what);

/* ---- Standard variables ---- */

enum {
    STDVAR_N_BUILTIN = 57,
    STDVAR_ORIG_COLL_BAL = 22,
    STDVAR_EXCESS_INTEREST = 23,
    STDVAR_COLLAT_PARAM = 35,
    STDVAR_LOANVAL = 36,
    STDVAR_INFO = 39,
    STDVAR_GROUP_INFO = 40,
    STDVAR_TRANCHE_INFO = 41,
    STDVAR_CLASS_INFO = 42,
    STDVAR_HEDGE_TERMINATION_DATE = 46,
    STDVAR_STL_SERVREJ_RATE = 21,
    STDVAR_TERMINATE_PRICE = 24,
    STDVAR_STL_PREP_ALL_STATUS = 31,
    STDVAR_CCFNO = 34,
    STDVAR_STL_DEF_ALL_STATUS = 44,
    STDVAR_UNKNOWN = 56
};

/* The 57 built-in type names by number, then NULL. */
extern const char *const qelm_standardvar_type_namelist[];
/* Types allowed once per deal, ended by -1. */
extern const int uniq_standardize_types[];
/* Pairs (type, accept-override value), ended by a negative type. */
extern const int overridable_standardize_types[];
/* Data types: "NA" .. "YYYYMMDD", then NULL. */
extern const char *const qelm_datatype_list[];

/* The accept-override default of a built-in type (0 when not listed). */
int cm_stdvar_default_override(int type);

/* The name's index in the environment's type-name list, or -1; with add an
** absent name is appended and its index returned. envp NULL: the deal's
** environment in force. */
int cm_find_standardize_typename(CMOENV *envp, CMO *cmop, const char *name, int add);
/* Releases the environment's type-name list. */
void cm_free_standardize_typenames(CMO *cmop, CMOENV *envp);

struct DEFINEVAR;
/* Registers the record (its dv_varno set) as a standard variable of the
** type: the standard-variable list, the TR_SCALE_PCT check and the
** registry of one-per-deal types. */
void cm_add_definevar_as_standardvar(CMO *cmop, struct DEFINEVAR *dvp, int type);
/* At error-checking level 12: raises when another standard variable has
** the same full name (case ignored); derived marks a name built from the
** reference table. */
void cm_check_duplicated_standardvar_full_name(CMO *cmop, const char *name, int derived);

/* ---- Expected values and ranges ---- */

typedef struct STDVAR_EXPVAL {
    struct STDVAR_EXPVAL *sexpval_next;
    char *sexpval_label; /* owned */
    double sexpval_value;
} STDVAR_EXPVAL;

enum { SRANGE_HARD_MIN = 0, SRANGE_SOFT_MIN = 1, SRANGE_SOFT_MAX = 2, SRANGE_HARD_MAX = 3 };

typedef struct STDVAR_RANGE {
    struct STDVAR_RANGE *srange_next; /* sorted by ascending value */
    char *srange_description;         /* owned */
    int32_t srange_type;              /* SRANGE_* */
    double srange_value;
} STDVAR_RANGE;

/* text NULL: at the cursor; else from the text, reported as STANDVAR.IDL. */
void cm_pars_expvals_list(CMO *cmop, const char *text, STDVAR_EXPVAL **headp);
void cm_pars_range_list(CMO *cmop, const char *text, STDVAR_RANGE **headp);
/* The value clamped by the list's HARD entries. */
double cm_apply_stdvar_range_list(const STDVAR_RANGE *listp, double value);
void cm_free_stdvar_expval_list(CMO *cmop, STDVAR_EXPVAL **headp);
void cm_free_stdvar_range(CMO *cmop, STDVAR_RANGE **rangep);
void cm_free_stdvar_range_list(CMO *cmop, STDVAR_RANGE **headp);

/* ---- Triggers ---- */

/* Original, current and start value, the formula, the text as written. */
typedef struct TRIG_VALUE {
    double trigval_orig;
    double trigval_cur;
    double trigval_start;
    EXPR trigval_exprp;
    char *trigval_text;
} TRIG_VALUE;

enum { TRIG_TYPE_DECLARED = 99, TRIG_TRIGVAL_HISTORY = 1237 };

typedef struct TRIGGER {
    struct TRIGGER *trig_next;
    char *trig_name;       /* owned, the full name */
    char *trig_full_name;  /* owned */
    char *trig_definition; /* owned */
    char *trig_impact;     /* owned */
    int32_t trig_no;
    int32_t trig_group;
    int32_t trig_type;     /* TRIG_TYPE_DECLARED while only declared */
    int32_t trig_subtype;
    int32_t trig_delay_month;
    TRIG_VALUE trig_testval;
    TRIG_VALUE trig_targetval;
    TRIG_VALUE trig_trigval;
    void *trig_miscvals;
    EXPR trig_effective_when;
    int32_t trig_zeroval;
    int32_t trig_sticky_fail;
    void *trig_runstate; /* kept by the payment engine */
    int32_t *trig_refs;    /* triggers its formulas name, by number; owned, grown on demand */
    int32_t trig_nrefs;
    int32_t trig_refs_cap;
    unsigned char trig_used_in_expr; /* a formula names it */
    /* -- Run state of the payment period (engine/period/cmopay_run.cpp) -- */
    int32_t trig_eval_per;   /* period the trigger was last evaluated in, -1 not yet in this period */
    int32_t trig_state;      /* the effective flag (TRIG_EFFECTIVE_*: 1 yes, 0 no, -1 always pass, -2 always fail) */
    /* -- Evaluation state (engine/symvalues/cmosymbl_trig.cpp) -- */
    double *trig_trigval_history; /* TRIG_TRIGVAL_HISTORY trigger values by collateral period, made by TRIGGERED; owned */
    int32_t trig_n_override;      /* N_OVERRIDE: the host's overrides cover collateral periods 0 .. N */
    int32_t *trig_v_override;     /* V_OVERRIDE: N + 1 entries, 0 pass, 1 fail, other computed; owned */
    int32_t trig_trigval_history_len; /* entries of trig_trigval_history */
} TRIGGER;

/* Trigger of that exact (case-sensitive) name, or NULL. */
TRIGGER *cm_trigname_p(CMO *cmop, const char *name);
/* mode 0 on creation: all nine values NA; mode 1 before an update file:
** a set current value becomes NR. */
void cm_init_trigger(CMO *cmop, TRIGGER *trigp, int mode);

/* ---- Optional redemptions ---- */

/* OPTREDEEM is the redemption record of engine/load/cmoinfo.h. */

/* The redemption of that name, or NULL: a name of at most 20 characters
** against the stored names, a longer one against the long names. */
OPTREDEEM *cm_name_to_optrp(CMO *cmop, const char *name);
/* The first redemption of that number (1, 2, ... in creation order), or NULL. */
OPTREDEEM *cm_optrno_to_optrp(CMO *cmop, int number);

/* ---- Credit enhancements ---- */

/* Makes room in the deal's credit vector and its two companions for one
** more credit (steps of 10). */
void cm_chk_malloc_cmo_credit_vectors(CMO *cmop);
/* A credit reference at the cursor: a number as written, or a quoted name;
** the credit number plus 1. */
int cm_pars_creditno(CMO *cmop);

/* ---- The DEFINE forms of this module ---- */

void cm_pars_define_trigger(CMO *cmop);
void cm_pars_define_ece(CMO *cmop);
void cm_pars_define_optr(CMO *cmop);

/* ---- IDL reference tables ---- */

typedef struct IDLFILE {
    struct DATAPIPE *idlfile_dpp; /* owned */
    char *idlfile_name;           /* owned, upper-cased: the cache key */
    int32_t idlfile_check_pending;
    int32_t idlfile_seqno;
    int64_t idlfile_ctrlno;
} IDLFILE;

/* One IDX index-history file read into the cross-deal cache (kind 0):
** its lines from the header on, each cut to idxf_width characters. */
typedef struct IDXFILE {
    char *idxf_name;              /* the IDX name as chosen, owned */
    char *idxf_full_name;         /* the path opened, owned: the cache key */
    char **idxf_lines;            /* owned; grows in steps of 30 */
    int32_t idxf_nlines;
    int32_t idxf_header_lineno;   /* line number of the header in the file */
    int32_t idxf_width;           /* header length + 10 */
    int32_t idxf_check_ctrlno;    /* 1: compare the control line before reuse */
    int32_t idxf_seqno;
    int64_t idxf_ctrlno;
} IDXFILE;

/* The text after the last "/", else after the last ":", else the path. */
const char *full_fn_to_filename(const char *path);
/* kind 0: the IDX files, kind 1: the IDL files; the slot of a reusable
** entry or -1, and a free slot in *freep (-1 none). An entry of the same
** file name under another path is freed and its slot offered. */
int cm_get_xenv_v_file_cache(CMO *cmop, XENV *xenvp, int kind, const char *name, int *freep);
/* The cached record file of the IDL file at path, rewound; NULL when it
** cannot be opened. The file is opened under the caller's own path and
** kept whole in memory under its upper-cased path; the cache holds one
** file per base name.
**
** Lifetime: the record file belongs to the cache and a later look-up may
** free it (a file of the same base name from another directory, a changed
** control line): never keep the pointer across another setup_idl_dpp
** call; ask again.
**
** Safety: paths made here are the CDI directory and a constant table
** name. A caller that builds the name from deal or formula text refuses a
** name holding '/', '\\' or ".." before it calls. */
struct DATAPIPE *setup_idl_dpp(CMO *cmop, const char *path);
/* The path of a table's IDL file in the CDI directory: the directory,
** the table name, ".IDL". */
std::string cm_idl_table_path(CMO *cmop, const char *table);
/* Checks that some record of the table's IDL file holds the value in the
** field: level 20 for a missing file, 10 for a missing field or value. */
void cmo_qa_with_idl_file(CMO *cmop, const char *table, const char *field, const char *value);
void cmo_free_idldpp(CMO *cmop, XENV *xenvp, int slot);
/* Frees the cached IDX file of the slot (names, lines, record); clears the slot. */
void cmo_free_idxfile(CMO *cmop, XENV *xenvp, int slot);
/* Every cached IDL file of the cache. */
void cmo_free_idl_cache(CMO *cmop, XENV *xenvp);

/* ---- Teardown ---- */

/* Releases what the declarations of this module hold in the deal. */
/* ---- Tranche declarations and display order (cmopars_deftranche.cpp) ---- */

struct TRANCHE;
/* The rest of DEFINE TRANCHE and DEFINE PSEUDO_TRANCHE records. */
void cm_pars_define_tranche(CMO *cmop);
void cm_pars_define_pseudo_tranche(CMO *cmop);
/* A new pseudo tranche at the end of the list, in the display order; the
** caller names it. */
struct TRANCHE *cm_make_pseudo_tranche(CMO *cmop);
/* Appends trno unless it is there already and force is 0; the vector. */
int32_t *cm_add_to_v_tranches_display_order(CMO *cmop, int trno, int force);
/* Puts the declared display order first, the rest in their earlier order. */
void cm_pars_process_define_tranche_display_order(CMO *cmop);
void cm_free_tranche_display_order(CMO *cmop);
/* Releases the deal's block chain (cmo_free_blkp) and tranche list
** (cmo_free_tranche), with the tranche, block and class vectors; the lists
** and counts are left empty. */
void cm_free_declared_tranches(CMO *cmop);

void cm_free_declarations(CMO *cmop);

/* ---- Hedges (cmopars_hedge.cpp; DEFINE HEDGE in cmopars_trigger.cpp) ---- */

typedef struct HEDGE_LEG {
    struct HEDGE_LEG *hleg_next;
    char *hleg_name;            /* owned */
    int32_t hleg_no;            /* within the hedge, from 0 */
    int32_t hleg_kind;          /* 1 termination leg, else 0 */
    int32_t hleg_whopay;        /* hleg_whopay_list: 1 DEAL_PAYS, 2 DEAL_RECEIVES */
    int32_t hleg_optpmt;        /* hleg_optpmt_list: 1 OPTIMAL_INTPMT .. 5 FORMULA */
    int32_t hleg_trancheno;     /* kinds 1 to 4 */
    EXPR hleg_formula;          /* kind 5, owned */
    int32_t *hleg_index_list;   /* owned */
    int32_t hleg_n_index;
    int32_t hleg_index;         /* -1 none, the index, -2 several */
    int32_t hleg_block_ref;     /* minus the leg's own block number, 0 none */
    struct CURRENCY *hleg_currency;
    double hleg_shortfall;
    int32_t hleg_flags;         /* 1 excluded from PV, 2 shortfalls in optimal, 4 negative optimal to opposite legs */
    void *hleg_unpaid_int_rate;
    struct HEDGE_LEG *hleg_termination_leg;
    void *hleg_runstate;        /* kept by the payment engine */
    double hleg_shortfall_read;
    int32_t hleg_pseudo_ref;    /* minus the notional block before the pseudo tranches, then its tranche; 0 none */
} HEDGE_LEG;

enum { HLEG_EXCLUDE_FROM_PV = 1, HLEG_SHORTFALLS_IN_OPTIMAL = 2, HLEG_NEG_OPTPMT_TO_OPPOSITE = 4 };
enum { HEDGE_NO_BUILD = -9999, CMO_MAX_N_HEDGES = 1000 };

typedef struct HEDGE {
    struct HEDGE *hedge_next;
    char *hedge_name;           /* owned, a long name in full */
    char *hedge_full_name;      /* owned */
    char *hedge_description;    /* owned */
    char *hedge_by;             /* owned */
    char *hedge_prev_by;        /* owned */
    char *hedge_id;             /* owned */
    int32_t hedge_no;           /* from 0 in order of creation */
    int32_t hedge_type;         /* hedge_type_list */
    int32_t hedge_covers;       /* hedge_covers_list */
    double hedge_swaprate;
    int64_t hedge_start_date;
    int64_t hedge_end_date;
    int64_t hedge_trade_date;
    int32_t hedge_nlegs;
    HEDGE_LEG *hedge_legs;
    int32_t hedge_pseudo_ref;   /* tranche (> 0), minus the balance block (< 0), HEDGE_NO_BUILD, 0 none */
    int64_t hedge_termination_date;
    struct DEFINEVAR *hedge_termdate_var;
    int32_t hedge_n_on;
    int32_t *hedge_on_types;    /* owned */
    int32_t *hedge_on_items;    /* owned */
} HEDGE;

extern const char *const hedge_type_list[];
/* Appends a hedge with a copy of the name and the next number (from 0). */
HEDGE *cm_add_new_hedge(CMO *cmop, const char *name);
void cm_pars_define_hedge(CMO *cmop);
/* The hedge or leg of that exact name, or NULL. */
HEDGE *cm_hedge_namep(CMO *cmop, const char *name);
HEDGE_LEG *cm_hedge_leg_namep(CMO *cmop, const HEDGE *hedgep, const char *name);
/* By number; an unknown number raises "bad hedge no - %d" / "bad hedge legno - %d". */
HEDGE *cm_hedgeno_p(CMO *cmop, int no);
HEDGE_LEG *cm_hedgelegno_p(CMO *cmop, const HEDGE *hedgep, int no);
void cm_free_hedges(CMO *cmop);
/* The error hook installed while a hedge's BALANCE formula gives its
** original balance: ctx is a HEDGE_ORIGBAL_TRAP. It puts the saved hook
** back and raises "error in evaluating BALANCE formula for origbal for
** Hedge ..." with the reason. */
typedef struct HEDGE_ORIGBAL_TRAP {
    int (*saved_fcn)(CMO *, void *, int, const char *);
    void *saved_ctx;
    const HEDGE *hedgep;
} HEDGE_ORIGBAL_TRAP;
int cm_hedge_origbal_eval_errdie_trap(CMO *cmop, void *ctx, int level, const char *msg);

/* ---- CDO tests (DEFINE CDOTEST, cmopars_cdotest.cpp) ---- */

struct GROUP;
struct CDOTEST_SLOT;
void cm_pars_define_cdotest(CMO *cmop);
/* The group's slot of the test: the slot table is made when absent and
** create is set (else NULL); with require_used, an unused slot gives NULL. */
struct CDOTEST_SLOT *cm_group_cdotestp(CMO *cmop, struct GROUP *groupp, int testno, int require_used, int create);
/* Marks the group's test as used; a test the group does not define raises. */
void cm_set_cdotest_ref(CMO *cmop, struct GROUP *groupp, int testno);
void cm_free_group_cdotests(CMO *cmop, struct GROUP *groupp);

/* ---- Lookup tables (DEFINE TABLE, cmopars_table.cpp) ---- */

typedef struct TABLE {
    char *tbl_name;        /* owned */
    int32_t tbl_no;        /* position in the deal's table vector, from 0 */
    int32_t tbl_strat;     /* declared with STRAT */
    int32_t tbl_nrows;
    int32_t tbl_ncols;
    char **tbl_colnames;   /* owned, one per column */
    double **tbl_numcols;  /* per column: its row values, NULL for a string column */
    char ***tbl_strcols;   /* per column: its row strings (owned), NULL for a numeric column */
} TABLE;

/* Reads DEFINE TABLE [STRAT] "name" (rows, columns) = "col" ... and the
** row records after it; the cursor behind TABLE. */
void cm_pars_define_table(CMO *cmop);
/* The first table or column of that exact name, or -1. */
int cm_tblname_to_tblno(CMO *cmop, const char *name);
int cm_colname_to_colno(CMO *cmop, const TABLE *tblp, const char *name);
void cm_free_table(CMO *cmop, TABLE *tblp);
/* Frees every table and the table vectors. */
void cm_free_tables(CMO *cmop);
/* Checks once (columns 0 to 7; later ones on every call) that the x
** values of a lookup column increase, the last two possibly equal; a
** graded check of level 10. */
void validate_monotone_tbl_col(CMO *cmop, int tblno, int colno);

#endif
