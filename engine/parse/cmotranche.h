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

/* Size of a name field: 20 characters and the terminator, or the long-name
** form (at sign, 7 CRC characters, zero, at sign, 8-byte reference). */
enum { CMO_NAME_FIELD_SIZE = 21, CMO_NAME_MAX_LEN = 20 };

struct BLOCK;
struct CLASS;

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
} CLASS;

/* ---- Credit enhancements ---- */

typedef struct CREDIT_ENHANCEMENT {
    char cred_name[CMO_NAME_FIELD_SIZE];
    int32_t cred_no; /* counted from 0 */
} CREDIT_ENHANCEMENT;

/* ---- Groups ---- */

typedef struct GROUP {
    int32_t group_no;
    char group_name[CMO_NAME_FIELD_SIZE]; /* empty when the group has no name */

    /* Collateral and pricing settings read by the deal information records. */
    unsigned char group_own_collat;       /* the group has a collateral section of its own */
    void *group_formula_expr;             /* FORMULA expression (EXPR), or NULL */
    int16_t *group_members;               /* member group numbers of a combined group */
    int32_t group_nmembers;
    int32_t group_pricing_unit;           /* pricing-speed unit code, 0 none */
    int32_t group_pricing_nvals;          /* values of the pricing-speed vector */
    double *group_pricing_vect;
    unsigned char group_prepay_ppc;       /* PREPAY PPC declared */
    unsigned char group_draw_ppc;         /* DRAW_PPC declared */
    double group_origbal;                 /* COLLAT_ORIGBAL */
    double group_shift_pct;               /* SHIFTING_INTEREST SHIFT% */
    double group_priorend_pct;            /* SHIFTING_INTEREST PRIOREND */
    unsigned char group_shift_stuck;
    unsigned char group_servicer_advance; /* 0 UNKNOWN .. 3 LIKELY */
    int32_t group_delinq_loanlevel;       /* DELINQ_AVAIL_CODE codes */
    int32_t group_delinq_aggregate;
    char *group_collat_type;              /* COLLAT_TYPE text */
    unsigned char group_redemption_owner; /* highest redemption owner kind + 1 */
} GROUP;

#endif
