/*
** Tranche, payment-block, class and group records of a deal.
**
** A deal's tranches hang from cmo_first_trp in declaration order; each
** tranche lists the blocks that pay it (t_block_list, in block order). A
** block belongs to the class that holds it (pb_classp); a class may own a
** pseudo block of its own (class_pseudo_blkp). Groups sit in the deal's
** group vector by number (cmo_vgroupp, 0 .. cmo_max_groupno, holes
** allowed).
**
** Credit enhancements sit in the deal's credit vector by number.
**
** This far the records hold the fields that the name readers and the
** name-to-number lookups use; the tranche, block, class and group readers
** add theirs as they are built.
**
** Ownership: every record here is a plain record of the deal, allocated
** zero-filled through the deal's memory context and released with the
** deal. A name field in long-name form owns the heap copy its reference
** points to (cmo_free_embed_longname releases it).
*/
#ifndef CMOTRANCHE_H
#define CMOTRANCHE_H

#include <cstdint>

#include "formula/parseval.h"

/* Size of a name field: 20 characters and the terminator, or the long-name
** form (at sign, 7 CRC characters, zero, at sign, 8-byte reference). */
enum { CMO_NAME_FIELD_SIZE = 21, CMO_NAME_MAX_LEN = 20 };

struct BLOCK;
struct CLASS;
struct CURRENCY;

/* ---- Tranches ---- */

/* Tranche kinds (t_kind). */
enum {
    TRANCHE_KIND_ORDINARY = 0, /* 0 to 2: ordinary kinds */
    TRANCHE_KIND_PSEUDO = 1,
    TRANCHE_KIND_CLASS_PSEUDO = 3,
    TRANCHE_KIND_SYMVAR = 8,
    TRANCHE_KIND_EXCHANGE = 9,
    TRANCHE_KIND_EXPENSE = 10
};

/* One entry of a tranche's block list. */
typedef struct TR_BLKENTRY {
    struct TR_BLKENTRY *trblk_next;
    int32_t trblk_blockno;        /* the block's number */
    struct BLOCK *trblk_blkp;     /* cached block, or NULL until looked up */
    int32_t trblk_code;           /* signed code of the entry */
    double trblk_prin_share;      /* 1.0: the whole block */
    double trblk_int_share;
} TR_BLKENTRY;

typedef struct TRANCHE {
    struct TRANCHE *t_next;                /* next tranche of the deal's list */
    char t_name[CMO_NAME_FIELD_SIZE];      /* name field (long-name form allowed) */
    int16_t t_trancheno;
    int16_t t_nblocks;                     /* number of dependent blocks */
    signed char t_kind;                    /* TRANCHE_KIND_* */
    TR_BLKENTRY *t_block_list;             /* the tranche's blocks in order */
} TRANCHE;

/* ---- Payment blocks ---- */

typedef struct BLOCK {
    struct BLOCK *pb_next;      /* next block of the deal's block list */
    int32_t pb_blockno;
    struct TRANCHE *pb_trp;     /* the owning tranche */
    struct CLASS *pb_classp;    /* the class holding the block */
    unsigned char pb_notional_kind; /* 0 not notional, else the NOTIONAL kind */
    int64_t pb_dated_date;      /* DATED date, YYYYMMDD */
} BLOCK;

/* ---- Classes ---- */

typedef struct CLASS {
    struct CLASS *class_nextp;           /* next class of the deal's list */
    char class_name[CMO_NAME_FIELD_SIZE];
    int32_t class_no;
    struct BLOCK *class_pseudo_blkp;     /* the class's own pseudo block, or NULL */
    int32_t class_n_subclasses;
    EXPR class_pv_calc_when;             /* PV_CLASS_CALC_WHEN, or NULL */
} CLASS;

/* ---- Credit enhancements ---- */

/* Made by DEFINE CREDIT_ENHANCEMENT or by its own record; the fields after
** cred_kind are filled by the credit records. */
typedef struct CREDIT_ENHANCEMENT {
    int32_t cred_no;                     /* counted from 0 */
    char *cred_by;                       /* owned */
    char cred_name[CMO_NAME_FIELD_SIZE];
    char *cred_full_name;                /* owned */
    char *cred_description;              /* owned */
    unsigned char cred_no_build_tranche;
    struct CURRENCY *cred_currency;
    unsigned char cred_kind;             /* 'c' while only declared; 0 RESERVE_FUND, 1 LETTER_OF_CREDIT, 2 FINANCIAL_GUARANTY */
    unsigned char cred_subtype;
    int32_t cred_on_n_items;             /* ON items */
    int32_t *cred_on_v_item_types;
    int32_t *cred_on_v_items;
    int64_t cred_full_coverage_terminated;
    void *cred_covers_list;              /* COVERS settings */
    void *cred_funding_from;             /* FUNDING_FROM settings */
    int32_t cred_funding_blockno;        /* 9892 until set */
    int32_t cred_excess_to;
    double cred_funding_at;
    EXPR cred_funding_at_expr;
    unsigned char cred_funding_at_given;
    double cred_funding_amount;
    EXPR cred_funding_amount_expr;
    unsigned char cred_funding_amount_given;
    double cred_funding_bal;
    EXPR cred_funding_bal_expr;
    unsigned char cred_funding_bal_given;
    double cred_balance_cap;
    EXPR cred_balance_cap_expr;
    unsigned char cred_balance_cap_given;
    double cred_payment_cap;
    EXPR cred_payment_cap_expr;
    unsigned char cred_payment_cap_given;
    double cred_total_payout_cap;
    EXPR cred_total_payout_cap_expr;
    unsigned char cred_total_payout_cap_given;
    double cred_reinvest;
    EXPR cred_reinvest_expr;
    double cred_starting_balance;
    double cred_total_payout_accum;
    EXPR cred_payout_when;
    EXPR cred_excess_release_when;
    unsigned char cred_crossover_when_exhausted;
    void *cred_claim_buckets;
    struct BLOCK *cred_pseudo_block;
} CREDIT_ENHANCEMENT;

/* ---- Groups ---- */

typedef struct GROUP {
    int32_t group_no;
    char group_name[CMO_NAME_FIELD_SIZE]; /* empty when the group has no name */
    unsigned char group_is_pseudo;        /* 0 ordinary, 1 SUBSET, 2/3 XRS pseudo groups, 7 HMBS */
    unsigned char group_is_ground;        /* bit 0 ground group, bit 1 set by a GROUP keyword */
    unsigned char group_named_in_base;    /* named in the base file */
    double group_orig_coll_bal;           /* original collateral balance (ORIG_COLL_BAL) */
    struct DEFINEVAR *group_excess_interest_stdvar; /* its EXCESS_INTEREST standard variable */
    struct CDOTEST_SLOT *group_cdotests;  /* CMO_MAX_CDOTEST_KINDS slots, made on first need */
} GROUP;

/* One CDO test of a group. */
typedef struct CDOTEST_SLOT {
    int32_t cdot_no;            /* test number, -1 for a slot no test defines */
    const char *cdot_name;      /* shared with the deal's name table; set: the test is defined */
    int32_t cdot_computed;      /* kept by the test calculation */
    double cdot_value;
    void *cdot_extra;           /* owned */
    void *cdot_detail;
    int32_t cdot_status;
    int32_t cdot_used;
    EXPR cdot_formula;          /* tests of the deal's own, owned */
} CDOTEST_SLOT;

#endif
