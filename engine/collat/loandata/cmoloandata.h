/*
** Loan data, properties, notes and the pool's internal record.
**
** Loan data are named values of a pool (LOANDATA). The deal owns the name
** table (cmo_loandata_hash with the LOANDATA_NAME vector) and the table of
** distinct texts (cmo_loandata_strhash): a value's ld_text points into it
** and is never freed with the value. A pool keeps its values in its
** private internal record (CMO_PI_INTERNAL): one packed block indexed by
** name number, then an extension list behind the block's last record; the
** loan-attribute record's loanattr_loandata starts at the block (or holds
** the list alone when there is no block). Everything is freed with the
** pool (cm_free_pi_internal) or the deal (cm_free_loandata_tables).
**
** The temporary buffer that collects one list lives in the calling
** thread's environment (cmoenv_ld_tmpbufp) and is freed with it.
**
** Records are padded to 8 bytes in a packed block; a name stored by
** reference (the borrowed form "@", 0, "@", pointer) keeps its pointer
** unaligned inside the name field and is read with memcpy.
*/
#ifndef CMOLOANDATA_H
#define CMOLOANDATA_H

#include <cstddef>
#include <cstdint>

#include "engine/collat/cmocollat.h"

/* ---- Records ---- */

typedef struct LOANDATA {
    double ld_value;
    long ld_asof;               /* YYYYMMDD, 0 none */
    const char *ld_text;        /* the deal's stored copy, or NULL */
    void *ld_forecast;          /* host forecast, owned */
    unsigned char ld_flags;     /* 1 set by add/replace; 2 map-legend rows */
    unsigned char ld_isnum;
    struct LOANDATA *ld_next;
    char ld_name[];             /* inline name, borrowed form or embedded long form */
} LOANDATA;

/* The host's per-period forecast of a value (ld_forecast): entries for
** periods 0 .. ldf_last_per; either vector may be NULL. The texts are the
** host's, except those the CDO derivation made (industry names, standard
** tenant names): ldf_own_texts, NULL until it makes one, marks them, and
** they are freed with the forecast. */
typedef struct LOANDATA_FCAST {
    int32_t ldf_last_per;
    double *ldf_vals;
    const char **ldf_texts;
    unsigned char *ldf_own_texts;
} LOANDATA_FCAST;

/* The value head: the fields before ld_next, copied as one unit. */
enum { LD_HEAD_SIZE = offsetof(LOANDATA, ld_next), LD_FULL_NAME_SIZE = 48, LD_EMBED_NAME_SIZE = 40 };
typedef struct LOANDATA_HEAD {
    unsigned char ldh_bytes[LD_HEAD_SIZE];
} LOANDATA_HEAD;

typedef struct LOANDATA_NAME {
    char *ldn_name;
    int32_t ldn_len;
    int32_t ldn_legend_first;
    int32_t ldn_legend_end;
    signed char ldn_req_level;
    unsigned char ldn_cluster_sep;
    unsigned char ldn_define_flags;
} LOANDATA_NAME;

/* The repline record of a pool. */
typedef struct CMO_PI_REPLINE {
    char *repl_dealname;
    char *repl_trname;
    double repl_value;          /* -1e-20 when made */
    unsigned char repl_is_reinv; /* a reinvestment pool's */
} CMO_PI_REPLINE;

/* The pricing record of a pool. */
typedef struct CMO_PI_PRICING {
    double pricing_first_accruedint_days; /* FIRST_ACCRUEDINT_DAYS_AT_PRICING; -1e-20 unset, 0 kept as 1e-20 */
} CMO_PI_PRICING;

/* A pool's balances by run period (index 0 the run's first period), kept
** for the group speeds of PREPAY_SPEED. */
typedef struct CMO_PI_UTIL {
    double *piinternalu_vbalance;       /* owned, or NULL */
    int32_t piinternalu_nvals;          /* entries of the vector */
} CMO_PI_UTIL;

/* One STANDARDIZE vector of a pool (a per-asset variable's values for
** this pool), kept in the pool's private record. */
typedef struct CMO_PI_STDVAR {
    struct CMO_PI_STDVAR *pisv_next;
    int32_t pisv_varno;                 /* the variable's number */
    int32_t pisv_n;                     /* values 1 .. pisv_n */
    double *pisv_v;                     /* pisv_n + 1 doubles, owned */
    unsigned char pisv_fixed;           /* the node is fixed: saving a scenario leaves it */
} CMO_PI_STDVAR;

/* What the host's pool callback was given of a pool: the highest period
** handed over and, when kept, the balances of the periods handed over
** (engine/collatrun/cmocollat_period.cpp). */
typedef struct CMO_PI_POOLCF {
    int32_t poolcf_n;          /* highest period handed over */
    int32_t poolcf_nfilled;    /* balances kept up to this period */
    double *poolcf_vbalance;   /* balances by period, poolcf_nvals entries, owned, or NULL */
    int32_t poolcf_nvals;
} CMO_PI_POOLCF;

/* piinternal_scaled_origbal before any recollateralisation has scaled the pool */
#define PI_SCALED_ORIGBAL_UNSET (-1e-20)

typedef struct CMO_PI_INTERNAL {
    uint32_t piinternal_mark;           /* 65535 in the not-set-up placeholder */
    CMO_PI_REPLINE *piinternal_replinep;
    char *piinternal_explicit_unique_id;
    char *piinternal_unique_id;
    unsigned char *piinternal_loandata_block;
    size_t piinternal_block_size;
    int32_t piinternal_n_loandata;
    int32_t piinternal_n_loandata_slots;
    LOANDATA **piinternal_v_loandata;
    LOANDATA *piinternal_loandata_tail;
    void *piinternal_userdatap;         /* the host's pointer of the pool hook */
    CMO_PI_PRICING *piinternal_pricingp; /* owned, or NULL */
    struct PI_OVRD_ASSET *piinternal_ovrdp; /* the host's answers for the asset, owned, or NULL */
    CMO_PI_UTIL *piinternal_utilp;      /* balances by run period, owned, or NULL */
    CMO_PI_STDVAR *piinternal_stdvarp;  /* the pool's STANDARDIZE vectors, owned (engine/collatrun/cmoi_misc_scen.cpp) */
    int32_t piinternal_known_nper;      /* last period of the pool's known flows, 0 none (engine/collatrun/cmotrade.cpp) */
    unsigned char piinternal_made_internally; /* 1 made from text the engine holds (engine/load/cmopars_internal_pip.cpp) */
    double piinternal_scaled_origbal;   /* original balance after a recollateralisation's scaling, PI_SCALED_ORIGBAL_UNSET not set */
    struct PI_ARM *piinternal_stagep;   /* NEXTSTAGE stages of a loan without ARM, in start order, owned */
    CMO_PI_POOLCF *piinternal_poolcfp;  /* the pool's hand-over record, owned, or NULL */
} CMO_PI_INTERNAL;

/* What the host's override-asset callback answered for a pool. */
typedef struct PI_OVRD_ASSET {
    double ovrd_face;                   /* -1e-20: no face */
    double ovrd_loss1;                  /* the first loss amount */
    double ovrd_loss2;                  /* the second loss amount */
    int32_t ovrd_notional;              /* QELMOVRDPS_ASSET_NOTIONAL_FLAG */
    unsigned char ovrd_ready;           /* the host serves the asset */
    unsigned char ovrd_answered;        /* 2 every requested code answered, 1 some */
    unsigned char ovrd_has_asset_data;  /* the record holds asset data */
    struct MB *ovrd_mbp;                /* payment-to-payment runs: the asset's flows by period, owned, or NULL */
} PI_OVRD_ASSET;

/* The shared placeholder records (never written). */
extern const CMO_PI_INTERNAL CMO_PI_INTERNAL_NOT_SETUP_RECORD;

typedef struct CMO_PROPERTY {
    struct CMO_PROPERTY *prop_nextp;
    LOANDATA *prop_loandata;    /* plain list, owned */
    char *prop_name;
    char *prop_address;
    char *prop_street;
    char *prop_city;
    char prop_state[3];
    char prop_zip[6];
    char prop_id[21];
    char prop_type[21];
    double prop_bal;
    double prop_curbal;
} CMO_PROPERTY;

typedef struct CMO_PNOTE {
    struct CMO_PNOTE *pnote_nextp;
    char *pnote_tag;
    POOL_INFO *pnote_pip;        /* the note's pool, owned by the note */
    POOL_INFO *pnote_owner_pip;
    int32_t pnote_trno;
    int32_t pnote_linked;
    unsigned char pnote_is_backref; /* the note pool's own copy pointing back: owns nothing */
    PI_PNOTE_ASSOC pnote_assoc;      /* the note as an association (tag, note pool, tranche), filled by lookups */
} CMO_PNOTE;

/* ---- The pool's internal record ---- */

/* The pool's private record, made (as a copy of the placeholder) on first need. */
CMO_PI_INTERNAL *cm_pi_own_internalp(CMO *cmop, POOL_INFO *pip);
/* Frees a pool's private record and what it owns (calls the pool hook in
** release mode when the record holds a host pointer). */
void cm_free_pi_internal(CMO *cmop, POOL_INFO *pip);
/* Frees the internal record's hand-over record with its balances. */
void cm_free_piinternal_poolcfp(CMO *cmop, POOL_INFO *pip, CMO_PI_INTERNAL *ip);
/* Stores the host pointer of the pool. */
void cmo_set_pi_userdatap(CMO *cmop, void *userdatap, POOL_INFO *pip);
/* One call of the host's pool hook (the collateral alterations' user-data
** callback) in its callback frame: the tree's thread lock, trap depth 0,
** error flag cleared; an error the host raised surfaces afterwards
** (engine/collat/cmocollat_check.cpp). */
void *cm_call_pool_userdata_fcn(CMO *cmop, void *qelmp, long date, POOL_INFO *pip, int mode, double weight);
/* The same for the cluster-pool hook (altc_cluster_pool_userdata_fcn):
** the member merged (or NULL) and the cluster pool. */
void *cm_call_cluster_pool_userdata_fcn(CMO *cmop, void *qelmp, long date, POOL_INFO *member, POOL_INFO *pip,
                                        int mode, double weight);
/* Whether the host can be asked to release a pool's data: the pool hook,
** else the cluster-pool hook. */
bool cm_pool_userdata_releasable(const CMO *cmop);
/* Hands the pool's host data back (mode -1) through the pool hook, or,
** without one, through the cluster-pool hook. */
void cm_release_pool_userdata(CMO *cmop, POOL_INFO *pip);

/* ---- Names ---- */

int cmo_add_loandata_to_hash(CMO *cmop, const char *name);
/* The name's index, or -1. */
int cmo_loandata_index(CMO *cmop, const char *name, int len);
/* A loan-data record's name as text (long forms resolved). */
const char *cm_loandata_name(const LOANDATA *ldp);
/* The deal's one stored copy of a text value (made on first use; owned by
** the deal's text table, never freed one by one). */
const char *cm_store_loandata_text(CMO *cmop, const char *text);
/* Frees the deal's name and text tables. */
void cm_free_loandata_tables(CMO *cmop);
/* Frees a record's host forecast (its vectors; the texts stay the host's)
** and clears the pointer. */
void cmo_free_loandata_forecast(CMO *cmop, LOANDATA *ldp);
/* Frees one record with its embedded long name and forecast. */
void cm_free_loandata(CMO *cmop, LOANDATA *ldp);
/* Frees a plain list. */
void cm_free_loandata_list(CMO *cmop, LOANDATA **headp);

/* ---- The temporary buffer ---- */

void cmo_init_tmpbuff_loandatap(CMO *cmop);
void cm_extend_cmoenv_tmpbuff_v_hash_to_loandata_offset(CMO *cmop);
void cmo_extend_tmpbuff_loandata_vects(CMO *cmop, int in_use, int extra);
LOANDATA_HEAD *cmo_set_to_tmpbuff_loandatap(CMO *cmop, POOL_INFO *pip, int required_only, const char *name,
                                            int namelen, int nameidx, int *nslotsp);
void cm_make_pi_loandata_vects(CMO *cmop, POOL_INFO *pip, int nslots);
void cm_copy_pi_loandata_to_tmpbuff(CMO *cmop, POOL_INFO *pip, CMO_PI_INTERNAL *internalp, int release,
                                    int *nslotsp, CMO *otherp);
void cm_free_loandata_tmpbuff(CMO *cmop, CMOENV *envp);

/* ---- Lists ---- */

void cm_pars_loandata_list(CMO *cmop, POOL_INFO *pip, int defines_pool, int letter, int required_only,
                           LOANDATA **headp);
LOANDATA *cmo_find_pi_loandatap(CMO *cmop, POOL_INFO *pip, int nameidx, const char *name);
LOANDATA *cm_set_to_linked_list_loandatap(CMO *cmop, int required_only, const char *name, LOANDATA **headp);
LOANDATA *cmo_addto_pi_loandata_ext_list(CMO *cmop, POOL_INFO *pip, const char *name);
int cmo_remove_from_pi_loandata_ext_list(CMO *cmop, POOL_INFO *pip, const char *name);
void cm_add_loandata(CMO *cmop, POOL_INFO *pip, LOANDATA **headp, const char *name, long asof, double value);
void cm_replace_loandata(CMO *cmop, POOL_INFO *pip, LOANDATA **headp, const char *name, long asof, double value);
/* A plain list's record of that name, or NULL. */
LOANDATA *cm_find_list_loandatap(LOANDATA *headp, const char *name);

/* Unique-id ranks: 1 when name is a kind ranked better than *rankp (then
** stored); with value and dest, dest (destsize bytes) takes prefix and value. */
int cm_update_unique_pip_id(CMO *cmop, const char *name, const char *value, char *dest, int destsize, int *rankp);
extern const char *const unique_pip_id_ordered_list[];
extern const char *const unique_pip_id_prefix_list[];

/* The commercial completion (after all records). */
void cm_process_loan_data(CMO *cmop);

/* ---- Properties, notes, reinvestment collateral ---- */

void pars_commercial_property(CMO *cmop, POOL_INFO *pip);
void pars_pnote_info(CMO *cmop, POOL_INFO *pip, int is_cdi);
void cm_free_properties(CMO *cmop, CMO_PROPERTY **headp);
/* Frees the deal's reinvestment pools and their vector. */
void cm_free_vpips_reinv_collat(CMO *cmop);
/* Fetches an agency pool's extended data (pool-data files) through the top
** deal's pool-data connection (engine/collat/cmocollat_agency.cpp). */
void cm_pars_extended_agency_data(CMO *cmop, POOL_INFO *pip);
/* One geographic line of an agency pool record (the pool's share of a
** state and origination year), kept on the pool's loan attributes. */
typedef struct POOLDATA_GEO {
    struct POOLDATA_GEO *pdgeo_next;
    int32_t pdgeo_type, pdgeo_orig_year;
    char pdgeo_state[3];
    int32_t pdgeo_loan_count;
    double pdgeo_curbal, pdgeo_curbal_pct, pdgeo_loan_count_pct;
} POOLDATA_GEO;
/* Appends a zero-filled line to the list (the deal's allocator). */
POOLDATA_GEO *cm_append_pooldata_geo(CMO *cmop, POOLDATA_GEO **headp);
void cm_free_pooldata_geo(CMO *cmop, POOLDATA_GEO **headp);
/* The agency loop's context, owned by the top deal (made on first use). */
typedef struct CMO_MBSLOOP_CTX {
    int32_t mbsloop_kind;          /* 2 */
    struct MPL *mbsloop_connp;     /* the connection, not owned */
    char mbsloop_poolnum[24];      /* the pool number looked for */
    POOL_INFO *mbsloop_pip;        /* the deal's pool */
    CMO *mbsloop_cmop;             /* its deal */
    char mbsloop_gnma_tape_id;
} CMO_MBSLOOP_CTX;
/* The loop's callback: moves the agency pool record's values into the
** context's pool; always 0. */
int cm_pars_poolinfo_fcn(void *ctxp, void *unused, void *agency_pip);
void cm_free_mbsloop_ctx(CMO *cmop);
void cm_free_pnotes(CMO *cmop, CMO_PNOTE **headp);

#endif
