/*
** Currencies and exchange rates: the environment's currency table read
** from the currency files (cmocurrency.cpp), the environment's table of
** exchange rates and its look-ups (cmoforex.cpp), and the deal's lists of
** known rates (cmoforex_deal.cpp).
**
** Ownership: currency records belong to the environment's currency list
** (cmoenv_first_currency, cmoenv_n_currencies) and live as long as it; the
** currency files (cmoenv_currency_list, CURRENCY_FILE) too.
*/
#ifndef CMOCURRENCY_H
#define CMOCURRENCY_H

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
/* Frees one currency record and clears the slot. */
void cm_free_currencyp(CMO *cmop, CURRENCY **currpp);
/* Frees the environment's currency table and its list of currency files. */
void cm_free_env_currencies(CMO *cmop, struct CMOENV *envp);

/* ==== Exchange rates (the table in cmocurrency.cpp, its lookups in
** cmoforex.cpp, the deal's lists in cmoforex_deal.cpp) ====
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

#endif
