/*
** The shared environment of a deal tree (CMOENV) with its cross-deal
** cache (XENV): the expression parser, the index, standard-variable and
** reference tables, the hash tables, the recursion slots of tree walks,
** the work buffers and the parts that thread copies take over.
**
** Ownership: an environment is shared by a deal and its child deals
** (and, through a location cache, by deals of other handles); its
** reference count says how many deals hold it, and the last one releases
** it. A cross-deal cache belongs to its environment, or to the options
** block's holder when it is shared (cmoenv_xenv_shared). A lent work
** buffer stays the cache's.
*/
#ifndef CMOENV_H
#define CMOENV_H

#include <stdint.h>

#include <type_traits>

#include "engine/runtime/cmopars_state.h"
#include "engine/runtime/qelm_types.h"
#include "formula/parseval.h"
#include "sys/commutil_hash.h"

struct CMO;
struct RATECRV;      /* a rate curve */
struct CMO_LD_TMPBUF; /* the loan-data temporary buffer */
struct POOL_INFO;    /* a pool */
struct LOANDATA;     /* a loan-data value record */

/* ---- Sizes ---- */

enum {
    CMOENV_N_RECURSION_SLOTS = 10, /* nesting of recursive tree walks */
    CMOENV_N_HASH_SLOTS = 12,      /* hash tables of an environment */
    CMOENV_N_BUILTIN_INDEXES = 26, /* LIBOR_1MO .. UNKNOWN */
    CMOENV_WORKBUF_SIZE = 32768,   /* the environment's work buffer */
    CMO_TMPBUFF_SIZE = 32776,      /* a lent temporary buffer */
    CMOENV_RATECRVS_START = 21     /* first capacity of an environment's curve vector */
};

/* ---- The cross-deal cache ---- */

/* A temporary buffer lent from the cache. */
typedef struct CMO_TMPBUFF {
    struct CMO_TMPBUFF *tmpbuff_nextp;
    char tmpbuff_buf[CMO_TMPBUFF_SIZE];
} CMO_TMPBUFF;

typedef struct XENV {
    void **xenv_vidx;                  /* cached IDX index-history files */
    int xenv_nidx;
    void **xenv_vidl;                  /* cached IDL tables (open record files) */
    int xenv_nidl;
    CMO_TMPBUFF *xenv_tmpbuff_inuse;   /* lent buffers */
    CMO_TMPBUFF *xenv_tmpbuff_free;    /* buffers to lend again */
    int xenv_n_tmpbuff_allocated;
    void *xenv_ownp1;                  /* two further owned records */
    void *xenv_ownp2;
} XENV;

/* ---- The environment ---- */

/* A recursion slot of a recursive walk over a deal tree. */
typedef struct CMO_RSLOT {
    int rslot_no;
    int rslot_value;
    void *rslot_usep; /* set while a walk uses the slot */
} CMO_RSLOT;

/* A built-in index record. */
typedef struct CMO_INDEXREC {
    char *indexrec_name;
    char *indexrec_name2;
    char *indexrec_kind;   /* "S", "DEFINED", "UNKNOWN" */
    int64_t indexrec_start_date;
    double indexrec_floor;   /* FLOOR: forecast values are not below it */
    char *indexrec_curcode;  /* CURCODE of INDEXES.IDL, or NULL */
    char *indexrec_estimate; /* ESTIMATE: the index standing in for this one, or NULL */
    char *indexrec_variant;  /* VARIANT: explicit variant subnames, or NULL */
    double indexrec_spread;  /* SPREAD */
    unsigned char indexrec_in_list; /* linked to a number of the name list */
} CMO_INDEXREC;

/* The environment's hash tables; slots 0 .. 8 built at creation. */
typedef struct CMOENV_HASH {
    HASH_TABLE *cmoenv_hash_slots[CMOENV_N_HASH_SLOTS];
} CMOENV_HASH;

typedef struct CMOENV {
    XENV *cmoenv_xenvp;                 /* the cross-deal cache */
    int cmoenv_xenv_shared;             /* 1: the cache is a holder's */
    int cmoenv_refcount;                /* deals that hold the environment */
    unsigned char cmoenv_quiet;         /* set while a set-up step reports a recoverable error (0) */
    EXPR cmoenv_exprp;                  /* the expression parser ("1") */
    void *cmoenv_currency_list;
    void *cmoenv_file_list;
    int cmoenv_last_indexno;            /* 25 */
    char **cmoenv_index_names;          /* capacity 27 */
    int cmoenv_index_names_cap;
    CMO_INDEXREC *cmoenv_index_recs;    /* capacity 27 */
    int cmoenv_index_recs_cap;
    char cmoenv_index_cache_name[24];   /* the last index name found ... */
    int cmoenv_index_cache_no;          /* ... and its number */
    void *cmoenv_stdvarp;               /* the standard-variable block */
    int cmoenv_last_stdvar_type;        /* 57 */
    char **cmoenv_stdvar_type_names;    /* 58 copies */
    CMOENV_HASH *cmoenv_hashp;
    unsigned char *cmoenv_fget_chrs;    /* line-reader classes, 256 */
    uint16_t *cmoenv_char_types;        /* number-reader classes, 256 */
    CMO_RSLOT cmoenv_rslots[CMOENV_N_RECURSION_SLOTS];
    int cmoenv_n_rslots;                /* 10 for a full environment */
    int cmoenv_rslot_level;             /* levels in use */
    int cmoenv_checking;                /* set inside a graded check */
    unsigned char cmoenv_transient_flags[2]; /* cleared after a caught error of a public call */
    char *cmoenv_workbuf;               /* CMOENV_WORKBUF_SIZE bytes */
    char *cmoenv_empty_text;            /* "" */
    int cmoenv_int_default;             /* -1 */
    double cmoenv_cpb_reset_cpr;        /* CPR of reset-period loans in their reset months; 100.0 */
    QBUFF *cmoenv_qbuff_freep;          /* free reader text buffers */
    struct RATECRV **cmoenv_ratecrvs; /* the curves its deals share: a growable vector */
    int cmoenv_n_ratecrvs;
    char **cmoenv_fncache_paths;        /* file-name cache: path per entry, or NULL (absent) */
    int cmoenv_fncache_n;               /* entries in use */
    int cmoenv_fncache_cap;             /* entries allocated */

    /* ---- Shared parts that thread copies take over (engine/runtime/cmothread.h) ---- */
    int cmoenv_rslot_borrowed[CMOENV_N_RECURSION_SLOTS]; /* thread copy: shared slot each slot borrows */
    void *cmoenv_bdcenter_p1;           /* part 1: business-day centres */
    void *cmoenv_bdcenter_p2;
    int cmoenv_n_bdcenters;
    int cmoenv_n_currencies;            /* part 2: the currency list's count and first record */
    void *cmoenv_first_currency;
    void ***cmoenv_forex_table;         /* part 3: n rows of n exchange-rate records */
    int cmoenv_n_forex;
    int cmoenv_forex_next_serial;       /* serial of the next rate record made */
    void **cmoenv_comb_bdps;            /* part 4: combined business-day centres */
    int cmoenv_n_comb_bdps;
    /* part 5: names in cmoenv_index_names and records in cmoenv_index_recs,
    ** entries 0 .. cmoenv_last_indexno; the names hash is hash slot 6 */
    void **cmoenv_index2_names;         /* part 5: the second pointer pair */
    void **cmoenv_index2_recs;
    int cmoenv_n_index2;
    void *cmoenv_trtypesp;              /* part 6: tranche types */
    /* part 7: rate curves in cmoenv_ratecrvs */
    char **cmoenv_standardize_names;    /* part 8: STANDARDIZE type names */
    int cmoenv_n_standardize_names;
    void *cmoenv_assetinf_p1;           /* part 9: asset information: the name hash (HASH_TABLE) */
    void *cmoenv_assetinf_p2;           /* its rows (ASSETINF_IDL) */
    int16_t cmoenv_n_assetinf;          /* rows once loaded; 0 not loaded */
    int cmoenv_assetinf_rows;           /* rows held while loading (the shared environment's, for freeing) */
    void **cmoenv_rating_agencies;      /* part 11: rating agencies */
    int cmoenv_n_rating_agencies;
    int cmoenv_n_rating_further;
    char **cmoenv_rating_copnames;
    int cmoenv_n_rating_copnames;
    void *cmoenv_maplegndp;             /* part 12: map legend (MAPLEGND_IDL rows) */
    int16_t cmoenv_n_maplegnd;          /* rows once loaded; 0 or less not loaded */
    int cmoenv_maplegnd_rows;           /* rows held while loading (the shared environment's, for freeing) */
    void *cmoenv_abssumidp;             /* part 13: ABS summary ids (ABSSUMID_IDL entries) */
    int32_t cmoenv_n_abssumid;          /* 32-bit: a file of more than 32767 rows keeps its count */
    HASH_TABLE *cmoenv_abssumid_hashp;
    void *cmoenv_footnotep;             /* part 14: footnotes */
    int32_t cmoenv_n_footnotes;         /* 32-bit: a table of more than 32767 rows keeps them all */
    void *cmoenv_shared_extrap;         /* one more shared pointer (part 0) */
    struct CMO_LD_TMPBUF *cmoenv_ld_tmpbufp; /* the loan-data temporary buffer of this thread, owned */
    unsigned char cmoenv_one_period_info; /* the one-period information call is running */
    void *cmoenv_abssumid_retired;      /* item tables replaced by a reload, kept for the records that borrow their names */
    /* -- Loan cash-flow vectors shared by the pools of the tree (engine/cfrun/cmoi_loancf.cpp) -- */
    double *cmoenv_vloancf_shared[2];   /* borrowed by every block */
    double *cmoenv_vloancf3[3];
    double *cmoenv_vloancf8[8];         /* made for a deal with its first vector mark */
    double *cmoenv_vloancf9[9];         /* made for a deal with its second vector mark */
    double *cmoenv_vloancf6[6];
    double *cmoenv_vloancf1;            /* made for a deal with its third vector mark */
    AGGUNION_INFO cmoenv_agguninfo;     /* the answer of qelm_get_aggunion (engine/api/qelm_aggun.cpp) */
    /* -- Parent pools a pool supports (engine/query/qelm_poolsupp.cpp) -- */
    struct POOL_INFO **cmoenv_parent_pips; /* the last query's answer, null-terminated, owned */
    int32_t cmoenv_parent_pips_cap;     /* parent pools it has room for (plus two entries) */
    /* -- Zip-code and MSA code tables (engine/api/qelm_msa.cpp) -- */
    void *cmoenv_msa_tablep;            /* 100,000 MSA code entries, owned */
    void *cmoenv_zip_tablep;            /* 100,000 zip-code entries, owned */
    unsigned char cmoenv_msa_loaded;    /* the table above is whole */
    unsigned char cmoenv_zip_loaded;
    struct LOANDATA *cmoenv_zip_ldrecs[9]; /* the zip-code value records, reused by every lookup, owned */
    /* -- Unique pool identifiers of the tree (engine/workers/cmoisubs_pools.cpp) -- */
    HASH_TABLE *cmoenv_uniqid_hashp;      /* identifier text -> index into cmoenv_uniqid_v, keys copied */
    char **cmoenv_uniqid_v;             /* the canonical identifiers, owned, grown by 128 */
    int32_t cmoenv_n_uniqid;
    struct CMO *cmoenv_uniqid_walk_cmop; /* the deal whose pool the pool visit is passing, else NULL */
    /* -- Student-loan cohort spreads (engine/loanstep/cmostl_run_cohort.cpp) -- */
    double *cmoenv_stl_scratch;         /* the spread's slots, zero-filled, grown to need, owned */
    int32_t cmoenv_stl_scratch_cap;     /* doubles it holds */
} CMOENV;

/* Made by the zero-filling allocator, like the deal record: a plain record. */
static_assert(std::is_trivially_copyable_v<CMOENV>, "CMOENV must stay a plain record");

#endif
