/*
** Interface workers: the services of the call interface's workers that the
** deal readers use. This far: the currency table and the exchange rates;
** the deal's payment day
** of a period and the registration of Treasury references are placeholders
** that raise "<function>: not yet supported".
**
** Ownership: currency records belong to the environment's currency list
** (cmoenv_first_currency, cmoenv_n_currencies) and live as long as it; the
** currency files (cmoenv_currency_list, CURRENCY_FILE) too.
*/
#ifndef CMOISUBS_H
#define CMOISUBS_H

#include <cstddef>
#include <cstdint>

typedef struct CMO CMO;

/* A currency of the environment's table (freed by cm_free_currencyp). */
typedef struct CURRENCY {
    struct CURRENCY *currency_next;  /* next of the environment's list */
    char *currency_name;             /* CURR_NAME, owned, or NULL */
    char *currency_code;             /* CURR_CODE, owned: the key */
    int32_t currency_number;         /* CURR_NUM; 0 when the file has none */
    char *currency_symb_local;       /* CURR_SYMB_LOCAL, owned, or NULL */
    char *currency_symb_intl;        /* CURR_SYMB_INTL, owned, or NULL */
    unsigned char currency_symb_precedes; /* 1: the symbol is written before the amount */
    int32_t currency_no;             /* position in the environment's list, from 0 */
} CURRENCY;

/* One currency file of the environment's list (closed and freed with it). */
typedef struct CURRENCY_FILE {
    struct CURRENCY_FILE *currfile_next;
    char *currfile_name;             /* owned; an entry without a name yields nothing */
    struct DATAPIPE *currfile_dpp;   /* the open record file, or NULL while closed */
    int32_t currfile_code_fldno;     /* field numbers, -1 when the file lacks the field */
    int32_t currfile_num_fldno;
    int32_t currfile_name_fldno;
    int32_t currfile_symb_local_fldno;
    int32_t currfile_symb_intl_fldno;
    int32_t currfile_symb_precedes_fldno;
} CURRENCY_FILE;

struct CMOENV;

/* The currency of a code, or one of the requests "READ ALL" (every
** currency of the allowed sources into the table; the list head), "GET
** FIRST" (the list head, reading nothing) and "SET_FIRST_TO_USD". envp
** NULL: the calling thread's environment. read_files and builtin allow the
** currency files and the built-in table. NULL for an unknown code. */
CURRENCY *cmo_get_currency(CMO *cmop, struct CMOENV *envp, const char *code, int read_files, int builtin);
/* Fills the environment's empty list of currency files: CURRENCY.IDL of
** the deal's CDI directory, then the host's further currency files. A
** code lookup that may read files does it when the list is still empty. */
void cm_setup_currency_files(CMO *cmop, struct CMOENV *envp);
/* The same on the shared environment under its lock, for a worker
** thread's copy envp; the copy's count is brought up to date. */
CURRENCY *cm_thread_get_currency(CMO *cmop, struct CMOENV *envp, const char *code, int read_files, int builtin);
/* A currency from the current record of an open currency file. */
CURRENCY *cm_create_currency_from_dp(CMO *cmop, CURRENCY_FILE *cfp, struct DATAPIPE *dpp);
/* Merges a list of new records into the shared table and takes them over
** (first arrival of a code wins); *listpp is NULL on return. */
void cmo_merge_currency_list(CMO *cmop, CURRENCY **listpp);
/* Byte-wise order of two currencies' codes. */
int cm_qwiksort_currencyp(const CURRENCY *a, const CURRENCY *b);
/* The currency of a position; NULL, or with must set the fatal "CM_CURRENCYNO_P: bad curr_index". */
CURRENCY *cm_currencyno_p(CMO *cmop, int index, int must);
/* The tranche's currency, else the deal's (DEAL_CURRENCY); NULL none. A
** bad number raises "Bad tranche# %d ". */
CURRENCY *cm_tranche_get_currency(CMO *cmop, int trancheno);
/* The named schedule's entry count, with its rule-context code and its own
** vectors; 0 with the outputs untouched when the name is no schedule. */
int cmoi_get_sched(CMO *cmop, const char *name, int *codep, long **datesp, double **valsp);
/* Frees one currency record and clears the slot. */
void cm_free_currencyp(CMO *cmop, CURRENCY **currpp);
/* Frees the environment's currency table and its list of currency files. */
void cm_free_env_currencies(CMO *cmop, struct CMOENV *envp);

/* ==== Exchange rates (the table in cmoisubs_currency.cpp, its lookups in
** cmoisubs_forex.cpp, the deal's lists in cmoisubs_deal.cpp) ====
** The environment's table (cmoenv_forex_table: cmoenv_n_forex rows of as
** many record pointers, indexed [from currency][to currency]) owns its rate
** records and their dated vectors; it is shared by the deal tree and freed
** with the environment (cm_free_forex). A worker thread's copy holds rows of
** its own pointing at the same records. The deal's three lists
** (cmo_forex_lists) own theirs; the deal's release frees them. */

struct GROUP;

/* The rate record of one ordered currency pair: amount in from x rate =
** amount in to. */
typedef struct FOREX_DATA {
    int32_t forex_serial;          /* order of creation in the table; 0 in the deal lists */
    struct CURRENCY *forex_fromp;
    struct CURRENCY *forex_top;
    int32_t forex_stale;           /* 1 while the host has not (re)supplied dated rates */
    int32_t forex_last_index;      /* index n of the last dated rate */
    long *forex_dates;             /* n + 1 YYYYMMDD dates, [0] = 0, ascending; owned */
    double *forex_rates;           /* n + 1 rates, in force from the date of the same index; owned */
    int32_t forex_weight;          /* entries averaged into the known rate */
    double forex_known_rate;       /* rate from the deal files */
    long forex_known_date;         /* its date; 0 none */
    unsigned char forex_fixed;     /* set once a top deal gave the known rate */
} FOREX_DATA;

/* A new zero-filled record of the pair. */
FOREX_DATA *cm_alloc_forex_data(CMO *cmop, struct CURRENCY *fromp, struct CURRENCY *top);
/* Frees one record with its vectors and clears the slot. */
void cm_free_forex_data(CMO *cmop, FOREX_DATA **forexpp);
/* Builds or grows the shared environment's table to the currency count,
** keeping its records. */
void ***cmo_build_forex(CMO *cmop);
/* Frees an environment's table: its rows, and with release set the rate
** records in them with their vectors; the table pointer is cleared, the
** count left to the caller. A thread's copy, whose rows point at the shared
** records, is freed with release 0. cm_free_forex frees the environment's
** own table with its records and sets the count to 0. */
void cm_free_forex_table(CMO *cmop, struct CMOENV *envp, int release);
void cm_free_forex(CMO *cmop, struct CMOENV *envp);

/* The table record of the pair (made, stale, with define), after asking the
** host's forecasting function for a pair without current dated rates; NULL
** for identical currencies. envp NULL: the calling thread's environment. */
FOREX_DATA *cmo_forex_get_data(CMO *cmop, struct CMOENV *envp, struct CURRENCY *fromp, struct CURRENCY *top,
                               int define);
/* The same on the shared environment under its exchange-rate mutex, for a
** worker thread's copy, which then takes over the table's rows. */
FOREX_DATA *cm_thread_forex_get_data(CMO *cmop, struct CMOENV *envp, struct CURRENCY *fromp, struct CURRENCY *top,
                                     int define);
/* The rate of a record at a YYYYMMDD date (its known rate without dated
** rates), at a collateral period, and its known rate. */
double cm_forex_exchange_rate(CMO *cmop, FOREX_DATA *forexp, int64_t asof_date, int must);
double cm_forex_exchange_rate_collatper(CMO *cmop, FOREX_DATA *forexp, int collat_per);
double cm_forex_exchange_rate_known(CMO *cmop, FOREX_DATA *forexp, int must);
/* The factor converting an amount in group A's currency into group B's at
** a collateral period (negative: the known rate). */
double cm_group_currency_convert_frac_collatper(CMO *cmop, struct GROUP *groupap, struct GROUP *groupbp,
                                                int collat_per);
/* An amount converted at a date; unchanged for equal currencies or a pair
** without a record. */
double cm_forex_exchange(CMO *cmop, struct CURRENCY *fromp, struct CURRENCY *top, int64_t date, double amount);

/* The deal's list record of the pair (selector 1 issue, 2 current, other
** latest), made and appended with create; NULL for identical currencies. */
FOREX_DATA *cm_forex_get_dealdata(CMO *cmop, struct CURRENCY *fromp, struct CURRENCY *top, int create,
                                  int selector);
/* A counted list of FOREX_DATA records (one of the deal's three): each
** record, then the list; the list pointer, count and capacity cleared. */
void cm_free_forex_data_strv(CMO *cmop, FOREX_DATA ***listpp, int32_t *np, int32_t *capp);

/* The deal's payment day of month for a period. */
int cm_get_deal_paydd(CMO *cmop, int period);
/* The DEAL_CLOCK_INFO record in force at a period; 1 when the period is a
** payment-rule period (the clock in force stored when given, NULL when the
** explicit dates answered). Built in engine/clock/cmoclock.cpp. */
struct DEALCLOCK *cm_get_deal_clock_info(CMO *cmop, int period);
int cm_is_payrule_per(CMO *cmop, int period, struct DEALCLOCK **clockpp);

/* Registers that the deal uses Treasury rates. */
void cmo_set_treas_refs(CMO *cmop);

/* ==== Deal loading's services (cmoisubs_load.cpp) ====
** The decoded portfolio string belongs to the deal (cmo_dealportstr): each
** entry owns its text; the description points into the module's table. The
** deal's release frees the list with cmo_free_dealportstr_decode. */

struct PAY_RULE_ARG;

/* ---- The decoded portfolio string ---- */
enum { DEALPORTSTR_NKEYS = 47, DEALPORTSTR_INFO_ONLY = 27 };

typedef struct DEALPORTSTR {
    struct DEALPORTSTR *dps_next;
    int32_t dps_key;             /* position in the key table; 0 "UNDEFINED" */
    char *dps_text;              /* owned copy, or NULL */
    const char *dps_description; /* the key's standard description (not owned) */
} DEALPORTSTR;

/* The key and the description at a position of the table, NULL outside it. */
const char *cm_dealportstr_key(int pos);
const char *cm_dealportstr_description(int pos);
/* Frees every entry and clears the head. */
void cmo_free_dealportstr_decode(CMO *cmop, DEALPORTSTR **headpp);

/* ---- Pool visits and unique pool identifiers (cmoisubs_pools.cpp) ---- */

/* A callback of the pool visit, the host's own pool function: the handle
** the visit started from, the name of the deal the pool belongs to, the
** pool and its 0-based index among the counted pools of that deal. */
typedef void (*CMOI_POOL_VISIT_FCN)(struct QELM *qelmp, const char *dealname, struct POOL_INFO *pip, int index);
/* The number of pools of the deal and, through re-securitised pools, of its
** child deals (each deal once), each passed to fcn when it is given; the
** stored count when there is no fcn and the list holds no child links. */
int cmoi_count_npools(CMO *cmop, struct QELM *qelmp, CMOI_POOL_VISIT_FCN fcn);
/* Pool-visit callback: enters the pool's identifier in both its forms into
** the environment's unique-identifier table (both lead to the standard one). */
void cmoi_make_hash_table_pip_unique_id_fcn(struct QELM *qelmp, const char *dealname, struct POOL_INFO *pip,
                                            int index);
/* Pool-visit callback: adds the pool's held balance into the slot of its
** agency or cash-flow type of the top deal's collateral-type request. */
void cmoi_accum_collbal_by_agency_or_cftype_fcn(struct QELM *qelmp, const char *dealname, struct POOL_INFO *pip,
                                                int index);
/* The standard identifier of the pool that the text names in the deal tree
** (the environment's table made on first use), NULL when none. */
const char *cmoi_verify_pip_unique_id(CMO *cmop, struct QELM *qelmp, const char *text);
/* Releases the environment's unique-identifier table. */
void cm_free_env_uniqid(CMO *cmop, struct CMOENV *envp);

/* ---- The standardized-variable text ---- */

/* Mode 0: the deal's active standardized define variables as one encoded
** text (owned by the caller; the encoding of the empty text when there are
** none); mode 1: the per-collateral such variables removed and the given
** text's DEFINE STANDARDIZE records parsed into the deal (a text holding
** any other record is refused before anything changes); NULL. */
char *cm_calc_dummy_qelmp_string(CMO *cmop, int mode, const char *text);
/* Whether the optional redemption may have part of its proceeds held back
** for a clean-up call. */
int cm_optredeem_ok_for_ccphb(CMO *cmop, struct OPTREDEEM *optrp);

/* ---- Texts ---- */
/* Copies src without its leading and trailing blanks and double quotes
** (inner ones stay) into dest of size bytes. A source of only blanks and
** quotes leaves dest unchanged (0). A text that does not fit with its
** terminator is refused: dest is unchanged and the result is 1. */
int strcpy_except_quotes(char *dest, size_t size, const char *src);

/* ---- Deal-record accessors ---- */
/* The text of the first DEALNAME alias (DEFINE ALIAS), or NULL. */
const char *cm_alias_dealname(CMO *cmop);
/* The deal's update rules (CMO_MAX_UPDATE_RULES + 1 slots), or NULL. */
char **cm_update_rules(CMO *cmop);
/* Whether the deal's payment rules include debugging rules. */
int cm_deal_has_debug_rules(CMO *cmop);
/* 1 when the payment-rule argument's accrual code is 1. */
int cm_pra_accrues(CMO *cmop, const struct PAY_RULE_ARG *prap);

#endif
