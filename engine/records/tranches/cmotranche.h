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

#include "engine/runtime/cmbs_types.h"
#include "engine/lang/cmopars.h" /* EXPRDBL */
#include "formula/parseval.h"
#include "sys/commutil_str.h"

/* Size of a name field: 20 characters and the terminator, or the long-name
** form (at sign, 7 CRC characters, zero, at sign, 8-byte reference). */
enum { CMO_NAME_FIELD_SIZE = 21, CMO_NAME_MAX_LEN = 20 };

/* Kinds of the deal's named entities, as messages name them
** (cm_entity_name) and credit needs number them. */
enum { CMO_ENTITY_GROUP = 1, CMO_ENTITY_BLOCK = 2, CMO_ENTITY_CLASS = 3, CMO_ENTITY_TRANCHE = 4 };

struct BLOCK;
struct CLASS;
struct CURRENCY;
struct XRS;

/* One scheduled original-balance reduction or change of a block
** (ORIGBAL_REDUCED_TO, ORIGBAL_CHANGED_TO); a list in date order whose first
** entry is the origin: dated one month before the block's first payment,
** with its original balance and factor 1. Owned by the list's holder. */
typedef struct PBBR {
    struct PBBR *pbbr_nextp;
    int64_t pbbr_date;        /* pay date from which the balance applies */
    int64_t pbbr_effect_date; /* the EFFECT date given with it, 0 none */
    double pbbr_balance;      /* the original balance from that date on */
    double pbbr_factor;       /* pbbr_balance over the block's original balance */
    int32_t pbbr_when;        /* 0 BEFORE_PMT, 1 AFTER_PMT, -1 none */
} PBBR;

/* Slots of t_reported (8888888.0: not reported). */
enum {
    TREP_INTPMT = 0,
    TREP_PRINPMT = 1,
    TREP_WRITEDOWN = 2,
    TREP_INTSHORT = 3,
    TREP_COUPONCAPSHORT = 4,
    TREP_PAYMENT_DATE = 5,
    TREP_COUNT = 6
};

/* One RATING_WATCH entry of a tranche. */
typedef struct RATING_WATCH {
    struct RATING_WATCH *rw_nextp;
    int32_t rw_agencyno;
    int32_t rw_action;        /* position in rating_watch_action_list */
    int64_t rw_date;
} RATING_WATCH;

/* One credit-support record of a tranche (t_credsupp_recs): the
** identifier section's ORIG values and the credit model's method; the
** period engine owns the values. */
typedef struct CREDSUPP_REC {
    double csr_orig_support;
    double csr_basis;
    uint32_t csr_flags;       /* bit 8: ORIG given */
    int32_t csr_method;       /* 999 no block seen, -1 mixed, -2 formula, -3 OC-Y, -4 by-group loss */
    double csr_values[7];
} CREDSUPP_REC;

/* One credit-support figure of a block or tranche: four integers, then
** nine amounts. cs_tie is the tie-break of the least-supported block, the
** smaller winning; 8888888 everywhere means not available. */
typedef struct CREDIT_SUPPORT {
    int32_t cs_ints[2];
    int32_t cs_tie;
    int32_t cs_flags;
    double cs_amount;         /* the support */
    double cs_basis;          /* what it is measured against */
    double cs_vals[7];
} CREDIT_SUPPORT;

/* ---- Tranches ---- */

/* Tranche kinds (t_kind). */
enum {
    TRANCHE_KIND_ORDINARY = 0, /* 0 to 2: ordinary kinds */
    TRANCHE_KIND_PSEUDO = 1,
    TRANCHE_KIND_CLASS_PSEUDO = 3,
    TRANCHE_KIND_SYMVAR = 8,
    TRANCHE_KIND_EXCHANGE = 9,
    TRANCHE_KIND_EXPENSE = 10,
    TRANCHE_KIND_COMBO = 15
};

/* One entry of a tranche's block list. */
typedef struct BLOCK_REF {
    struct BLOCK_REF *trblk_next;
    int32_t trblk_blockno;        /* the block's number */
    struct BLOCK *trblk_blkp;     /* cached block, or NULL until looked up */
    int32_t trblk_code;           /* signed code of the entry */
    double trblk_prin_share;      /* 1.0: the whole block */
    double trblk_int_share;
} BLOCK_REF;

/* Entries of a tranche's delayed identifier settings (index 0 unused). */
#define CMO_N_DELAYED_TR_INFO 5

/* A tranche's issue yield while ISSUE_YIELD is not given (t_issue_yield). */
constexpr double T_ISSUE_YIELD_NOT_GIVEN = 9999999.0;

/* The collateral group of a tranche whose blocks lie in several groups
** (cm_tranche_groupno, engine/lang/cmopars.h). */
enum { TRANCHE_GROUPNO_SEVERAL = -999 };

typedef struct TRANCHE {
    struct TRANCHE *t_next;                /* next tranche of the deal's list */
    char t_name[CMO_NAME_FIELD_SIZE];      /* name field (long-name form allowed) */
    int16_t t_trancheno;
    int16_t t_nblocks;                     /* number of dependent blocks */
    signed char t_kind;                    /* TRANCHE_KIND_* */
    BLOCK_REF *t_block_list;               /* the tranche's blocks in order */
    BLOCK_REF *t_group_block_list;         /* the blocks of its group list, or NULL; not owned */
    int16_t t_group_nblocks;
    unsigned char t_redemption_owner;      /* highest redemption owner kind + 1 targeting it */
    /* -- Price-yield basis -- */
    uint8_t t_py_basis;                    /* PY_BASIS_* */
    uint8_t t_py_basis_given;              /* 3 GROUP_BAL, 4 TRANCHE_BAL, 5 FORMULA */
    uint8_t t_orig_py_bal_given;
    EXPR t_py_basis_exprp;
    double t_orig_py_bal;
    int16_t t_py_basis_ref;                /* the group or tranche number */
    /* -- Declarations ahead of the TRANCHE record -- */
    unsigned char t_decl_state;            /* TRANCHE_DECL_* */
    unsigned char t_model_kind;            /* 2 MODELING, 4 COMBO */
    char t_type_text[16];                  /* the type word ("PSEUDO" for pseudo tranches made by DEFINE) */
    struct TR_COMPONENT *t_components;     /* components of a COMBO tranche, in order */
    /* -- Header keywords (pars_any_tranche_keywords) -- */
    unsigned char t_component;
    unsigned char t_pass_thru;
    unsigned char t_no_clamp;
    unsigned char t_no_cusip_ok;
    unsigned char t_no_int_rewrite;
    unsigned char t_no_writedown;          /* 2 given by NO_WRITEDOWN */
    unsigned char t_unreleased;            /* RELEASE_DATE after today */
    int64_t t_release_date;                /* YYYYMMDD; 99999999 never */
    char t_agent[CMO_NAME_FIELD_SIZE];
    double t_stated_balance;
    double t_paydown_tolerance;
    double t_cab_basis;
    struct CURRENCY *t_currency;
    EXPR t_paid_down_when_exprp;           /* owned */
    int32_t t_symvar_slot;                 /* #var slot of the tranche's name, -1 none */
    char *t_full_name;                     /* owned */
    int32_t t_disc_margin_indexno;         /* SUGGESTED_DISC_MARGIN_INDEX, -1 none */
    /* -- The TRANCHE record (cmotranche_tr.cpp) -- */
    char *t_type;                          /* the type word as written, owned; "" none */
    int32_t t_delay;                       /* the deal's delay when made; the old block list's */
    unsigned char t_role;                  /* TRANCHE_ROLE_* */
    unsigned char t_special;               /* 1 OC, 2 PEN, 4 NIM */
    unsigned char t_wac_io;
    unsigned char t_spr, t_senior, t_mezz, t_junior, t_subord, t_residual; /* whole-loan type marks */
    signed char t_xrs_kind;                /* -1 PO strip, -2 IO strip, 0 none */
    uint16_t t_blk_flags;                  /* bits 0, 1 and 7 every block of the tranche has */
    unsigned char t_pbbr_structure;        /* 0 none, 1 the blocks agree, 2 a combination that differs */
    /* -- Pointer vectors (cm_bts_ptrs_create) -- */
    int16_t t_classno;                     /* the tranche's class, 0 none */
    struct TRANCHE *t_real_next;           /* next tranche of the real-tranche chain */
    double t_origbal;                      /* original balance (the deal's balance totals) */
    unsigned char t_notional_type;         /* TRANCHE_NOTIONAL_* */
    unsigned char t_no_principal;          /* no block entry has a principal share */
    unsigned char t_has_outside_block;     /* some block is OUTSIDE_OF_DEAL */
    unsigned char t_in_claim_bucket;       /* some block is in a CLAIM_BUCKET list */
    uint16_t t_flags;                      /* TRANCHE_FLAG_* */
    /* -- Balance reductions -- */
    unsigned char t_has_pbbr;              /* the first block has a reduction list */
    PBBR *t_pbbr_list;                     /* the tranche's copy of it, owned */
    /* -- The identifier section (TRANCHE CUSIP, FACTOR, MISCINFO) -- */
    char t_cusip[10];                      /* 9 characters and the terminator */
    unsigned char t_cusip_is_musip;
    char t_reported_cusip[10];
    char t_used_cusip[10];
    char **t_alt_cusips;                   /* each vector distinct, owned */
    int32_t t_n_alt_cusips;
    char **t_isins;
    int32_t t_n_isins;
    char **t_cinss;
    int32_t t_n_cinss;
    char **t_csis;
    int32_t t_n_csis;
    double t_issue_price;
    double t_issue_yield;                  /* T_ISSUE_YIELD_NOT_GIVEN: not given */
    int64_t t_legal_maturity;
    int64_t t_cusip_line_date;
    double t_cdu_factor;
    double t_cdu_value;
    double t_cdu_amount;
    double t_reported[TREP_COUNT];         /* TREP_* */
    unsigned char t_reported_paydate_given;
    char **t_cdi_ratings;                  /* one per rating agency, owned */
    char **t_cur_ratings;
    char **t_paydate_ratings;
    int64_t *t_cur_rating_dates;
    unsigned char t_n_rating_agencies;
    RATING_WATCH *t_rating_watches;        /* owned */
    char *t_comment;                       /* owned */
    char *t_csi_deal;                      /* owned */
    char t_csi_trname[CMO_NAME_FIELD_SIZE];
    void *t_credsupp_ref_dealref;          /* the child-deal reference (the deal's list owns it) */
    char *t_credsupp_ref_name;             /* owned */
    unsigned char t_credsupp_no_check;
    CREDSUPP_REC *t_credsupp_recs;         /* three records, made on need, owned */
    /* -- Refinancing exchanges (DEFINE EXCHANGE ... REFI) -- */
    int64_t *t_refi_dates;                 /* owned; grown two entries at a time */
    int16_t *t_refi_roles;                 /* one per date: 0 refinanced, 1 refinancing, 2 both */
    int16_t t_n_refi;
    double t_refi_frac;                    /* 0 not set */
    /* -- Credit model (cmogroup.h; t_flags, t_credsupp_ref_* and t_credsupp_recs above) -- */
    unsigned char t_blk_flags_or;          /* OR of its blocks' support flags */
    int32_t t_credsupp_ref_trno;           /* the tranche whose credit support it reports, 0 none */
    struct CREDSUPP_REC *t_crossed_credsupp_recs; /* three more for crossed support, owned */
    int32_t t_pnote_groupno;               /* its PNOTE group plus 1; 0 or less none */
    /* -- Tolerance and collars (cmotolerance.cpp) -- */
    struct TOLERANCE *t_tolerance_writedown_0loss; /* TRANCHE_WRITEDOWN_0LOSS, owned, or NULL */
    double t_collar_lo, t_collar_hi;               /* PSA collars */
    double t_alt_collar_lo, t_alt_collar_hi;       /* collars in the alternative unit */
    unsigned char t_alt_collar_units;              /* speed-unit code of the alternative collars */
    unsigned char t_paid_down_when_linked; /* t_paid_down_when_exprp is the deal's default (not owned) */
    /* -- Expense tranches, original notional balance, index dependencies -- */
    struct EXPENSE *t_expensep;            /* the expense an expense tranche stands for (not owned) */
    double t_balance;
    double t_balance_copy;
    double t_orig_notional_bal;
    int32_t t_n_index_deps;
    int32_t *t_index_deps;                 /* index numbers the coupon depends on, owned */
    char **t_index_dep_subnames;           /* one owned copy per index, NULL none */
    /* -- Pseudo tranches of collateral, credit and hedges (cmopseudo_tranche.cpp) -- */
    char *t_descr;                         /* description, owned; NULL none */
    unsigned char t_py_set;
    struct CREDIT_ENHANCEMENT *t_credit;   /* the enhancement it reports, or NULL */
    struct IRR *t_irr;                     /* the IRR account it reports, or NULL */
    struct HEDGE *t_hedge;                 /* the hedge it reports, or NULL */
    struct HEDGE_LEG *t_hedge_leg;         /* the hedge leg it reports, or NULL */
    struct HEDGE *t_optint_hedge;          /* the hedge whose leg pays its optimal interest, or NULL */
    struct HEDGE_LEG *t_optint_hedge_leg;  /* that leg (an OPTIMAL_INTPMT leg), or NULL */
    double t_bal;                          /* current balance */
    double t_reported_paid_amt;            /* a hedge leg's REPORTED_PAID_AMT of the latest update */
    unsigned char t_funds_credit;          /* its single block funds a credit enhancement */
    /* -- Reported distributions of the update month (cmodistrib.cpp) -- */
    double t_dist[26];                     /* by item of qelmdist_name_list */
    unsigned char t_dist_version;          /* table version read, at least 1 */
    unsigned char t_dist_read;             /* a row reached the tranche */
    double t_py_basis_amt;                 /* MISCVARS PY_BASIS amount */
    double t_py_basis_prev;                /* the previous basis (PREV), else 0 */
    unsigned char t_backs_parent;          /* the tranche backs a parent deal's pool */
    /* -- Settlement clock (engine/clock/cmosettle_clock.cpp) -- */
    int16_t t_entitled_per;
    int32_t t_settle_accr_days;
    int32_t t_settle_to_pay_days;
    unsigned char t_settle_seasoned;
    unsigned char t_settle_before_start;
    unsigned char t_sameas_target;         /* paid by a PAY SAMEAS rule */
    /* -- Class tree validation (cmoclasstree.cpp): the smallest of its blocks' -- */
    int32_t t_loss_position;
    int32_t t_tree_position;
    /* -- Credit model: the tranche's loss bits (bit 0: it takes losses itself) -- */
    unsigned char t_loss_bits;
    /* -- Period accounting (engine/accounting/cmoacct_*.cpp, cmopay_run.cpp) -- */
    double t_prin;                         /* principal and interest of the period */
    double t_int;
    int32_t t_last_prin_per;               /* absolute periods, 0 unset */
    int32_t t_last_int_per;
    int32_t t_first_prin_per;
    int32_t t_rel_last_prin_per;           /* run-relative copies made at run end */
    int32_t t_rel_last_int_per;
    int32_t t_rel_first_prin_per;
    int32_t t_icf_marks[5];                /* the host's period marks handed in by cmo_set_icf_tranches */
    int32_t t_paiddown_per;                /* 1200 not paid down */
    int32_t t_cdu_paiddown_per;            /* by the PAID_DOWN_WHEN test at the latest update, 0 none */
    uint8_t t_paiddown_mode;               /* ordinary paid-down mode, 0 to 3 */
    uint8_t t_cdu_paiddown_mode;           /* as of the latest update */
    uint8_t t_cdu_paiddown;                /* flagged paid down as of the latest update */
    uint8_t t_collat_paiddown;             /* the tranche's collateral is paid down */
    uint8_t t_requested;                   /* 0 no, 1 requested, 2 requested and paid down */
    uint8_t t_not_paid;                    /* marked as not paid */
    uint16_t t_run_flags;
    double t_settled_coupon;               /* coupon at the latest update, else at issue */
    char t_kind_letter;                    /* POOL_MBS coupon source: 'e' gross, 'f' fee, 'g' none, other net */
    double t_scale_factor;
    double t_start_bal;                    /* balance at the start of the run */
    /* The tranche's history (engine/clock/cmotr_hist.cpp): t_n_hist_pmts
    ** records of DSKIOT_NFIELDS doubles, the surplus amounts of the
    ** surplus tranche, the months whose distribution values were read, the
    ** reported payment dates and the reported values per history index. */
    double *t_hist_pmts;
    int32_t t_n_hist_pmts;
    double *t_hist_surplus;
    unsigned char *t_hist_known;
    int64_t *t_hist_paydates;
    struct HIST_VREPORTED *t_hist_vreported;
    /* Balances at a date (engine/clock/cmobals.cpp). */
    double t_origbal_unshared;             /* original balance of its blocks, shares ignored */
    double t_settle_bal;                   /* balance at the settlement */
    double t_factor;                       /* current balance over original balance */
    double t_latest_factor;                /* t_factor at the latest update */
    double t_latest_bal;                   /* balance at the latest update */
    struct CMO_PNOTE *t_pnotep;            /* the PNOTE record it represents (ASSOC_TR), not owned; NULL none */
    /* -- Coupons and accrued interest at the settlement (engine/accounting/cmosettle_accr.cpp) -- */
    uint8_t t_no_coupon;
    uint8_t t_py_basis_kind;               /* 2: only notional blocks count */
    double t_paid_down_flag_bal;           /* above 0: an all-zero coupon gives 0 */
    double t_cdi_bal;                      /* balance before any update file */
    double t_settle_coupon;
    double t_settle_coupon2;
    double t_orig_coupon;
    double t_orig_coupon2;
    double t_accrued_int;
    double t_settle_factor;
    double t_settle_rate_factor;
    struct TRANCHE *t_same_as_trp;         /* tranche whose settlement values are copied, not owned; NULL none */
    double t_cdu_presence;                 /* 1.0 when the deal has an update file, 0.0 when not (set after the base file) */
    /* Backing a parent's pool (engine/collat/cmocollat_link.cpp). */
    double t_share_amt;                    /* share amount passed to the pools it backs */
    unsigned char t_reremic_princ;         /* pays re-REMIC principal to the pools it backs */
    void *t_result_recp;                   /* its kept results when it has the result-store marker; not owned */
    /* Marks read by the tranche information (engine/query/cmoi_trinfo.cpp); clear until their owners set them. */
    unsigned char t_stats_mark;            /* keeps its scheduled and unscheduled principal whatever its classes */
    unsigned char t_deferclaim_mark;       /* carries deferred claims (ACCUM_DEFERCLAIM_* and DEFERCLAIM_*) */
    unsigned char t_couponcap_mark;        /* every block shares one COUPONCAP definition (COUPONCAPRATE) */
    unsigned char t_coupon_mark;           /* 0: its optimal coupon is its current coupon */
    /* Balances at a date and at the settlement (engine/clock/cmobals.cpp, cmosettle_bal.cpp). */
    double t_aux_value;                    /* auxiliary value in force; -9999999.0 kept as set */
    double t_aux_base_value;               /* its value at the base update, 0 none */
    double t_aux_cdu_value;                /* its value at the current update, 0 none */
    unsigned char t_reported_bal_flag;     /* the tranche holds balances reported as a whole */
    double t_reported_orig_bal;
    double t_reported_base_bal;
    double t_reported_cdu_bal;
    double t_reported_cdu_factor_bal;      /* balance of the current update's factor, with stored balances */
    unsigned char t_reported_from_groups;  /* a collateral tranche took its base balance from the groups */
    double t_bal_divisor;                  /* above 0: divides its original balances in the deal totals */
    unsigned char t_excl_kind;             /* 2: left out of the intrinsic totals */
    unsigned char t_excluded_flags;        /* bit 1: left out of the intrinsic totals */
    /* Tranche history (engine/accounting/cmotr_hist_save.cpp). */
    double t_cdu_reported_coupon;          /* coupon given with its update-file identifier line, 0 none */
    unsigned char t_hist_pending_int;      /* last saved month's interest on an assumed beginning balance */
    unsigned char t_hist_pending_prin;     /* and its principal */
    double t_hist_assumed_bal;             /* that beginning balance, 0 none */
    int64_t t_accr_start_date;             /* a USER# instrument's accrual start, from its first block */
    /* Groups it draws on in a deal with independent group sets (engine/groups/cmotr_assoc.cpp). */
    int16_t *t_v_assoc_groupnos;           /* room for cmo_max_groupno + 1, owned */
    int16_t t_n_assoc_groupnos;
    int16_t t_assoc_room;                  /* entries allocated */
    uint8_t t_notional_mode;               /* 1: its balance leaves its notional blocks out; 2: it counts them only */
    uint8_t t_whole_block_bal;             /* its balance sums whole block balances, not shares */
    int64_t t_maturity_date;               /* stated maturity date, YYYYMMDD; 0 or less not given */
    /* Tax issue figures of a tranche of a tax trust (the tax validation makes it). */
    struct TRTAX *t_taxp;                  /* owned; NULL none */
    /* The reported values of the previous update (TREP_*), kept when the next update file is read. */
    double t_prev_reported[TREP_COUNT];
    /* -- Credit support (engine/period/cmopay_credit.cpp) -- */
    struct BLOCK *t_credsupp_min_blkp;     /* the block with the least support, not owned */
    unsigned char t_is_oc_tranche;         /* the tranche carries the deal's OC (OCT_VAL deals) */
    /* -- Tranche credit support (engine/period/cmopay_credit_tranche.cpp): slots as the block's
    ** pb_credsupp (now, at issue, latest update; then the group-directed three) -- */
    CREDIT_SUPPORT t_credsupp[6];
    unsigned char t_credsupp_gd_made;      /* the group-directed three are in use */
    /* -- PAY SAMEAS (engine/waterfall/cmorules_sameas.cpp) -- */
    double *t_sameas_rec;                  /* the child tranche's record of the period (108 doubles), owned; freed at the period start */
    /* -- The update file's variance check (engine/cduwrite/qelmwcdu_var.cpp) -- */
    unsigned char t_cdu_check_nofactor;    /* checked though its factor is 0 and its coupon not given */
    unsigned char t_cdu_asks_factor;       /* such a check asks the host ("USE_FACTOR:") first */
    /* -- Identifiers set by the host (engine/addlinfo/cmoaddlinfo_trids.cpp) -- */
    char **t_delayed_tr_info;              /* CMO_N_DELAYED_TR_INFO texts (1 CUSIP, 2 ISIN, 3 Bloomberg id, 4 ticker), owned, or NULL */
    /* -- Alternate identifiers by kind (engine/dealdb/cmodbinf_tralt.cpp, engine/addlinfo/cmoaddlinfo_altids.cpp) -- */
    struct TR_ALTID *t_altids[3];          /* the records the table lists for the tranche, primary first; owned */
    struct TR_ALTID *t_own_altid[3];       /* the tranche's own record, made when a host's setting is matched; owned */
    struct TR_ALTID *t_cur_altid[3];       /* the record a host's setting selected or made; not owned */
    /* -- The no-loss writedown check (engine/period/cmopay_writedown.cpp) -- */
    uint8_t t_no_loss_check;               /* its blocks' writedowns are not checked against the losses */
} TRANCHE;

/* Releases an alternate-identifier record with its texts and clears the
** pointer; a list of them (linked through tra_next), head cleared. The
** records and their texts are the plain allocator's (no deal context): the
** deal database makes them (engine/dealdb/cmodbinf_tralt.cpp), the tranche
** and the deal release them. */
void cm_free_altidp(struct CMO *cmop, struct TR_ALTID **altidpp);
void cm_free_t_list_altid_infop(struct CMO *cmop, struct TR_ALTID **headp);

/* A tranche's tax issue figures, 8888888.0 when not set; the tax run uses
** the yield when set, else the price, else the price per 100. */
typedef struct TRTAX {
    int32_t trtax_trancheno;
    double trtax_issue_price;              /* ISSUE_PRICE, in currency units */
    double trtax_issue_price100;           /* ISSUE_PRICE100 */
    double trtax_issue_yield;              /* ISSUE_YIELD */
    int32_t trtax_taxcf_type;              /* TAXCF_* (engine/accounting/cmotax.h), 0 not given */
    struct TAX_TRUST *trtax_trustp;        /* the trust whose residual the tranche is; not owned */
} TRTAX;

/* t_notional_type: not notional, partly, wholly, not yet known. */
enum { TRANCHE_NOTIONAL_NONE = 0, TRANCHE_NOTIONAL_PART = 1, TRANCHE_NOTIONAL_ALL = 2, TRANCHE_NOTIONAL_UNKNOWN = 'c' };

/* Bits of t_flags: out of credit support and of excess interest, has a
** CREATION date, credit support from a child deal. */
enum { TRANCHE_FLAG_NO_CREDSUPP = 0x01, TRANCHE_FLAG_NO_XSINT = 0x02, TRANCHE_FLAG_CREATION = 0x80,
       TRANCHE_FLAG_CHILD_CREDSUPP = 0x100 };

/* Roles of a tranche (t_role). */
enum { TRANCHE_ROLE_BOND = 0, TRANCHE_ROLE_FEE = 1, TRANCHE_ROLE_MODELING = 2, TRANCHE_ROLE_MODELING_EXCHANGE = 3,
       TRANCHE_ROLE_OTHER = 4 };

/* t_decl_state: a pseudo tranche made by a declaration, a TRANCHE record
** read, only declared by DEFINE TRANCHE. */
enum { TRANCHE_DECL_PSEUDO = 0, TRANCHE_DECL_RECORD = 1, TRANCHE_DECL_DEFINED = 'c' };

/* Amounts below this are zero balances; cash below ACCT_CASH_ZERO is no payment. */
inline constexpr double ACCT_BAL_ZERO = 0.0005;
inline constexpr double ACCT_CASH_ZERO = 5e-5;
/* The paid-down period of a tranche that is not paid down. */
enum { ACCT_NOT_PAID_DOWN = 1200 };

/* One component of a COMBO tranche. */
typedef struct TR_COMPONENT {
    struct TR_COMPONENT *trc_next;
    struct TRANCHE *trc_trp;
    double trc_prin_factor;
    double trc_int_factor;
} TR_COMPONENT;


struct DAYCOUNT;
struct BUSINESSDAY;

/* ---- Block stages ---- */

/* The keywords of a NEXTSTAGE stage (blklist_nextstage); the position is
** the flag's index in stage_kw_given. */
enum {
    STAGEKW_NEXTSTAGE = 0,
    STAGEKW_DAYCOUNT = 1,
    STAGEKW_BUSINESS_DAY = 2,
    STAGEKW_FREQ = 3,
    STAGEKW_COUPON_FORMULA = 4,
    STAGEKW_COUPON_INDEX = 5,
    STAGEKW_COUPON_MULTIPLIER = 6,
    STAGEKW_COUPON_MARGIN = 7,
    STAGEKW_COUPON_CEILING = 8,
    STAGEKW_COUPON_FLOOR = 9,
    STAGEKW_COUPON_INDEX_CEILING = 10,
    STAGEKW_COUPON_INDEX_FLOOR = 11,
    STAGEKW_COUPON_FIX = 12,
    STAGEKW_WHEN = 13,
    STAGEKW_ANCHOR = 14,
    STAGEKW_TRIGGERED_STAGES = 15,
    STAGEKW_NEXT = 16,
    STAGEKW_CONTINUED = 17,
    STAGEKW_COUNT = 18
};

/* Index numbers of a stage beside the catalogue's: none, several, and the
** DUMMY index of a fixed coupon. */
enum { STAGE_INDEX_NONE = -1, STAGE_INDEX_SEVERAL = -2, STAGE_INDEX_DUMMY = 9999 };

/* One stage of a block's payment and coupon terms. The block's own stage is
** embedded in the block (pb_stage) and heads the chain of its NEXTSTAGE
** stages; the others are zero-filled records owned by the list holding
** them, released with their rules, texts and formulas. */
typedef struct BLOCK_STAGE {
    struct BLOCK_STAGE *stage_nextp;
    int64_t stage_start;              /* first of the start month; 0 for a WHEN stage */
    int64_t stage_start_given;        /* the start date as written */
    char *stage_name;                 /* quoted name, or NULL */
    EXPR stage_when_exprp;            /* WHEN condition, or NULL */
    struct DAYCOUNT *stage_daycountp;
    struct BUSINESSDAY *stage_businessdayp;
    uint8_t stage_freq_mos;           /* months between payments */
    int32_t stage_anchor_per;
    int32_t stage_cycle_per;
    int32_t stage_first_pay_per;
    int64_t stage_anchor_date;
    int64_t stage_next_date;          /* NEXT payment date */
    uint8_t stage_pay_dd;             /* payment day of month */
    int32_t stage_fixed;              /* 1: pays stage_fixed_coupon */
    double stage_fixed_coupon;
    int32_t stage_indexno;            /* STAGE_INDEX_* or a catalogue number */
    int32_t stage_formula_indexno;    /* first index referenced, -1 none */
    int32_t stage_formula_index_lag;  /* 10000 + lag of that reference, 0 none */
    EXPR stage_coupon_exprp;          /* COUPON_FORMULA */
    char *stage_index_subname;        /* owned */
    double stage_multiplier;
    EXPRDBL stage_margin;
    EXPRDBL stage_ceiling;
    EXPRDBL stage_floor;
    double stage_index_ceiling;
    double stage_index_floor;
    uint8_t stage_is_override;        /* a forecast stage */
    uint8_t stage_hist_state;
    uint8_t stage_scen_state;
    uint8_t stage_scen_state_saved;
    uint8_t stage_kw_given[STAGEKW_COUNT]; /* 1 given; the multiplier's 2: defaulted */
    struct BLOCK_STAGE *stage_sourcep;
    double stage_step_margin;         /* the second margin, 0 none */
    uint8_t stage_final_mark;         /* 1: the block's terms stop changing here */
    uint8_t stage_in_update;          /* 1: read from an update file */
} BLOCK_STAGE;

/* The reset-date record of a floating block (FLOAT RESET). */
typedef struct BLOCK_RESET {
    int32_t reset_mode;  /* 1 for RESET OFFSET PAYDATE */
    int64_t reset_date;  /* YYYYMMDD */
    /* -- The split of the period's accrual at a reset (engine/accounting/cmoacct_days.cpp) -- */
    int32_t reset_split_per;     /* period the split was worked out for */
    int64_t reset_split_date;    /* 0: no split this period */
    int32_t reset_days_before;   /* accrual start to the split date */
    int32_t reset_days_after;    /* split date to accrual end */
    int32_t reset_days_prev;     /* days accrued at the previous coupon */
    double reset_prev_coupon;    /* that previous coupon */
} BLOCK_RESET;

/* One cap/floor row of a floating block. */
typedef struct CAPFLR {
    int64_t capflr_date;          /* first date the row applies; 0 undated */
    uint8_t capflr_ceiling_prev;  /* ceiling in the PREV form */
    uint8_t capflr_floor_prev;
    double capflr_ceiling;        /* PREV form: the MAX limit */
    double capflr_ceiling_offset;
    double capflr_floor;          /* PREV form: the MIN limit */
    double capflr_floor_offset;
    double capflr_reset;          /* largest change per period, 0 none */
} CAPFLR;

/* Bits of pb_flags. */
enum { BLOCK_FLAG_NO_CREDSUPP = 0x01, BLOCK_FLAG_NO_CREDSUPP2 = 0x02, BLOCK_FLAG_FORMULA_SUPPORT = 0x10,
       BLOCK_FLAG_EXPLICIT_SUPPORT_GROUP = 0x20, BLOCK_FLAG_CREATED_LATE = 0x80 };

/* Bits of pb_settle_flags: the settlement lies before a dated stage's
** business-day adjusted previous pay date; the block has variable-frequency
** stages with dates. */
enum { BLOCK_SETTLE_IN_STAGE_MOVE = 0x01, BLOCK_SETTLE_VAR_FREQ = 0x02 };

/* A block's XRS pseudo group before the strips' check has looked for it
** (pb_xrs_groupno; 0 is none). */
enum { PB_XRS_GROUPNO_NOT_SET = -999 };

/* ---- Payment blocks ---- */

typedef struct BLOCK {
    struct BLOCK *pb_next;      /* next block of the deal's block list */
    int32_t pb_blockno;
    struct TRANCHE *pb_trp;     /* the owning tranche */
    struct CLASS *pb_classp;    /* the class holding the block */
    unsigned char pb_notional_kind; /* 0 not notional, else the NOTIONAL kind */
    int64_t pb_dated_date;      /* DATED date, YYYYMMDD */
    double pb_balance;          /* the block's balance */
    void *pb_ownerp;            /* the IRR whose embedded block this is, or NULL */
    /* -- Payment clock and coupon terms (block keywords) -- */
    BLOCK_STAGE pb_stage;               /* the block's own stage, head of its chain */
    BLOCK_STAGE *pb_curstagep;          /* the stage in force */
    struct BUSINESSDAY *pb_cur_businessdayp; /* the business-day rule of the stage in force */
    struct DAYCOUNT *pb_cur_daycountp;  /* the coupon's day count of the stage in force */
    uint8_t pb_freq_mos;                /* payment months of the stage in force */
    double pb_coupon;                   /* the AT coupon */
    uint8_t pb_no_at_coupon;            /* the block line gave no AT coupon */
    uint8_t pb_is_floater;              /* 0 fixed, 1 FLOAT, 2 with RESET, 100 + n paired */
    int32_t pb_delay_days;
    struct BUSINESSDAY *pb_accrual_businessdayp; /* the rule written after DELAY n */
    uint8_t pb_delay_bd_given;
    uint8_t pb_delay_roll_from_assets;
    int64_t pb_settle_date;
    int64_t pb_creation_date;
    uint8_t pb_flags;                   /* BLOCK_FLAG_* */
    int32_t pb_reset_freq_mos;
    int32_t pb_reset_offset;
    uint8_t pb_reset_anchored;
    BLOCK_RESET *pb_reset_datep;
    uint8_t pb_pay_at_payrule_dates;
    uint8_t pb_irregular_stages;
    EXPR pb_intpay_when_exprp;
    uint8_t pb_daycount_method;
    EXPR pb_couponcap_exprp;
    uint8_t pb_couponcap_amount;
    struct DAYCOUNT *pb_couponcap_daycountp;
    signed char pb_couponcap_bd_method; /* -1 none written */
    uint8_t pb_eval_coupon_with_cf;
    int32_t *pb_indexnos;               /* indexes the block uses, without repeats */
    int32_t pb_n_indexnos;
    int32_t pb_first_indexno;           /* -1 none */
    int32_t pb_index_lag;               /* 10000 + lag of COUPON_INDEX, PB_INDEX_LAG_NONE none */
    int64_t pb_index_date_vals[2];      /* the two index-date values of the coupon, equal when unset */
    int32_t pb_default_index_lag;       /* the lag taken when none is given, 0 none */
    uint8_t pb_intbal_delay;
    uint8_t pb_coupon_bal_notional_kind;
    uint8_t pb_is_collat_pseudo;
    uint8_t pb_supplemental;
    PBBR *pb_pbbr_list;                 /* ORIGBAL_REDUCED_TO / _CHANGED_TO entries, owned */
    CAPFLR *pb_capfloor_rows;
    int32_t pb_n_capfloor_rows;
    double pb_period_coupons[2];        /* the coupon last computed, and its copy */
    /* -- Collateral group and update-file values -- */
    int16_t pb_groupno;                 /* GROUP keyword; -1 none */
    double pb_origbal;                  /* original balance */
    double pb_factor;                   /* current factor */
    double pb_prev_factor;
    double pb_accr_rate;                /* ACCRETING rate and factor */
    double pb_accr_factor;
    double pb_accum_shortfall[12];      /* carried shortfalls, in BLOCK_SHORTFALL_* order */
    double pb_auw;                      /* 1e-20: an explicit 0 */
    double pb_accum_int_on_balred;      /* balance-reduction interest accrued, paid at the next interest date */
    double pb_cdu_accum_int_on_balred;  /* ... as the update file gave it; each run starts from it */
    double pb_cdu_coupon;               /* 1e-20: an explicit 0 */
    int64_t pb_coupon_index_date;
    double pb_couponcap_rate;
    int64_t pb_last_intpay_date;        /* last interest pay date; a run moves it on each one */
    int64_t pb_cdu_last_intpay_date;    /* ... as the update file gave it; each run starts from it */
    int64_t pb_cdu_date2;
    EXPR pb_startbal_expr;              /* CDU_STARTBAL */
    /* -- Set where the block is made -- */
    int32_t pb_tr_blockidx;             /* 1-based position in its tranche */
    unsigned char pb_counts_for_support; /* the tranche's t_decl_state when made */
    double pb_origbal_sched;            /* -1e20: not set */
    /* -- Block lines of TRANCHE records (cmotranche_tr.cpp) -- */
    double pb_orig_coupon;
    double pb_factor_mult;              /* FACTOR of the block line, 1 none */
    int32_t pb_lag_months;              /* payment interval plus the months the delay moves back */
    unsigned char pb_spr, pb_senior, pb_mezz, pb_junior, pb_subord, pb_residual;
    signed char pb_xrs_kind;
    uint8_t pb_stage_info_seen;         /* 1 STAGE_INFO of the latest update file, 2 of an earlier one */
    double pb_initial_coupon;
    /* -- Kind and credit-support flags (block keywords) -- */
    uint8_t pb_collection;
    uint8_t pb_fungible;
    uint8_t pb_nonfungible;
    uint8_t pb_wac_io;
    uint8_t pb_no_build_tranche;
    uint8_t pb_no_support_coupon;
    uint8_t pb_no_support_balance;
    uint8_t pb_outside_of_deal;
    /* -- Notional terms (NOTIONAL) -- */
    int32_t pb_notional_ref;            /* one target's number, -1 a list, the group for GROUP */
    int32_t *pb_notional_refs;          /* CMO_MAX_NOTIONAL_REFS entries: the targets, then -1; owned */
    int32_t pb_notional_schedno;
    uint8_t pb_notional_sched_begin;
    double pb_notional_frac;
    EXPR pb_notional_begin_exprp;       /* owned */
    EXPR pb_notional_end_exprp;         /* owned */
    double pb_orig_notional_bal;
    /* -- Shortfall, balance and life keywords -- */
    double pb_intshort_cap;             /* 1.234567e-14: a given 0 */
    EXPR pb_intshort_cap_exprp;         /* owned */
    uint8_t pb_nonpay_balred_mode;      /* 1 ACCRUE_ON_NONPAY_BALRED, 2 PAY_INT_ON_NONPAY_BALRED */
    double pb_settle_factor;
    double pb_cdu_factor;
    double pb_cdi_factor;
    uint8_t pb_no_cleanup;
    uint8_t pb_may_resurrect_by_rpl;
    uint8_t pb_tranche_kind;            /* the owner's kind: 10 expense, cred_kind + 5 a credit enhancement's use block */
    /* -- Balance reductions: entries of pb_pbbr_list in force -- */
    PBBR *pb_pbbr_cur;                  /* at the pay date of the update month taken up */
    PBBR *pb_pbbr_prev;                 /* at the pay date of the month before it */
    PBBR *pb_pbbr_start;                /* at the start, set once */
    /* -- Pointer vectors (cm_bts_ptrs_create) -- */
    uint8_t pb_referenced;              /* some tranche's block list names it */
    uint8_t pb_in_claim_bucket;         /* named in a CLAIM_BUCKET list */
    float pb_prin_share_total;          /* shares of the declared tranches' entries */
    float pb_int_share_total;
    double pb_cleanup_tolerance;        /* balance at or below which the block is cleaned up */
    int32_t pb_n_xrsp;                  /* the subset-strip bands the block is attached to */
    struct XRS **pb_xrsp_list;
    uint8_t pb_shortfall_compound_type[12]; /* per shortfall kind: 0 RATE, 1 AMT, 2 RESULT */
    EXPR pb_shortfall_compound_exprp[12];   /* owned */
    EXPR pb_cdu_startbal_toptkn;        /* CDU_STARTBAL, owned */
    uint8_t pb_cdu_startbal_override;
    struct BLOCK_IBR *pb_intrinsic_bal_ratio; /* INTRINSIC_BALANCE_RATIO, owned */
    /* -- Credit model (cmogroup.h) -- */
    uint8_t pb_xrs_type;                /* 1-252 band, 253 several, 254 IO strip, 255 PO strip, 0 none */
    uint8_t pb_is_senior_type;          /* tranche type SEN */
    uint8_t pb_support_flags;
    uint8_t pb_no_writedown;
    uint8_t pb_is_crossed;
    int16_t pb_support_groupno;
    int16_t pb_senior_support_groupno;
    signed char pb_credit_method[3];    /* -2 formula, -3 OC-Y, -4 by-group loss */
    unsigned char *pb_enhanced_by;      /* one byte per credit, owned; NULL none */
    /* -- Classes, base-file BLOCK records and floater pairs -- */
    double pb_alt_bal;                  /* a second balance, used where pb_balance is below 0.0005 */
    int32_t pb_int_interval;            /* interest payment months (base-file BLOCK) */
    EXPR pb_paid_down_when_exprp;       /* the tranche's PAID_DOWN_WHEN, linked (not owned) */
    struct DAYCOUNT *pb_int_daycountp;  /* interest day count: a copy of the stage's, owned */
    uint8_t pb_daycount_bday;           /* business-day method with it; 255 take the block's */
    uint8_t pb_pct_given;               /* the block line's balance was a PCT */
    double pb_accrual_bal;              /* balance interest accrues on (cm_notional_blkbal2) */
    int32_t *pb_cpn_ref_blocks;         /* other blocks its coupon formulas name, without repeats; owned */
    int32_t pb_n_cpn_ref_blocks;
    /* -- Credit marks (credit-enhancement records) -- */
    uint8_t pb_nsint_covered;           /* a credit covers its NSINT shortfalls */
    uint8_t pb_rule_flags;              /* bit 2: reserve-fund excess is paid to it */
    uint8_t pb_rule_level;              /* at least 3 for an EXCESS_TO block */
    uint8_t pb_funding_code;            /* FUNDING_FROM amount kind + 1 on a funding block */
    int16_t pb_round_fund_blockno;      /* funding block of its rounding cover, or 9890 */
    struct CREDIT_ENHANCEMENT *pb_round_fund_credp; /* on a funding block: the credit it funds */
    int16_t pb_maturity_code;           /* 9999 when a maturity cover applies */
    uint8_t pb_maturity_flags;          /* maturity cover bits */
    /* -- Block clock and settlement (engine/clock/cmosettle_clock.cpp) -- */
    int64_t pb_firstpay_date;           /* first pay date (its NEXT date) */
    int32_t pb_firstpay_curper;
    uint8_t pb_paydd;                   /* pay day of month */
    int32_t pb_entitled_per;            /* first period the settlement is entitled to */
    int32_t pb_settle_to_pay_days;      /* 30/360 days from the settlement to that pay date */
    uint8_t pb_settle_entitled;         /* that event is not after the deal's settlement pay date */
    int64_t pb_accr_start_date;         /* accrual start of the entitled period */
    int64_t pb_coupon_date;             /* pay date of the entitled period's coupon */
    int32_t pb_settle_accr_days;        /* accrued days at the settlement */
    int32_t pb_maturity_curper;         /* period of the tranche's stated maturity (MATURITY_BAL cover) */
    uint8_t pb_incdec_target;           /* target of a PAY DECREMENT or INCREMENT rule */
    uint8_t pb_paiddown_mode;           /* at least 2 for the target of an INTEREST DECREMENT/INCREMENT */
    uint8_t pb_incdec_flags;            /* 16: its interest is changed by such a rule */
    /* -- Class tree validation (cmoclasstree.cpp) -- */
    int32_t pb_loss_position;           /* 1 for the most junior leaf of a whole-loan tree, 0 none */
    int32_t pb_tree_position;
    int32_t pb_xrs_groupno;             /* the block's XRS pseudo group: PB_XRS_GROUPNO_NOT_SET, 0 none */
    /* -- Payment-rule validation (cmovalidate.h) -- */
    uint8_t pb_princ_by_rules;          /* some rule pays its principal */
    int64_t pb_first_princ_pmt_date;    /* recorded first principal payment; 99999999 not yet paid */
    uint8_t pb_paid_from_spread;        /* a rule with from: SPREAD pays it */
    double pb_bal_before_pmt;           /* balance before payment; cleared for CONSTANT_RATIO blocks */
    /* -- Period accounting (engine/accounting/cmoacct_*.cpp, cmopay_run.cpp) -- */
    int32_t pb_ndays_accrue_int;        /* accrual days of the current period */
    int32_t pb_std_ndays_accrue_int;    /* days of a regular period, 0 none kept */
    uint8_t pb_accrue_start_irregular;  /* this period's accrual start is not the regular one */
    uint8_t pb_intpay_when_flag;        /* INTPAY_WHEN asks for interest this period */
    uint8_t pb_assoc_groups_paiddown;   /* 0 ordinary, 1 of an independent group, 2 retired */
    uint8_t pb_has_cur_nsints;
    double pb_cur_nsints[4];            /* FULLPREPAY, PARTPREPAY, LOSS, SSRA */
    uint8_t pb_update_flags;            /* 1 paid or written down this period, 2 notional updated, 4 updating */
    uint8_t pb_paiddown_flag;           /* the period-start paid-down test gave 2 */
    uint8_t pb_writedown_mark;          /* per-run write-down mark */
    double pb_notional_refbal;          /* the notional reference, negative unset */
    double pb_stored_notional;          /* notional value kept for non-pay periods, 8888888 none */
    double pb_intdue;                   /* optimal interest of pb_intdue_per */
    int32_t pb_intdue_per;              /* 9999 while being computed */
    double pb_intdue_split_diff;
    double pb_intdue_unlimited;
    double pb_intshort_cap_int;
    double pb_first_coupon;             /* -1e20 not set */
    double pb_int_paid;                 /* INTPMT: drawn from the collection account */
    double pb_int_topay;                /* left for the payment rules */
    int64_t pb_paydate;                 /* pay date of the period */
    double pb_cur_coupon;
    double pb_reset_coupon;             /* the previous coupon */
    double pb_couponcap_shortfall;
    int32_t pb_couponcap_per;
    double pb_prev_intbal;              /* the interest balance of the last computation */
    double pb_prin_paid;                /* PRINCPMT of the period */
    double pb_sched_prin;               /* its scheduled and unscheduled parts */
    double pb_unsched_prin;
    double pb_start_bal;                /* balance at the end of the previous period */
    double pb_run_start_bal;            /* balance at the start of the run */
    double pb_period_wd_total;          /* the period's writedown (implied writedown) */
    double pb_auw_start;                /* accumulated unrealised writedown at run start */
    double pb_auw_start_alt;
    double pb_auw_alt;
    uint8_t pb_new_at_cdu;              /* the block was new at the latest update record */
    uint8_t pb_writeup_paiddown;        /* may be written up after it is paid down */
    uint8_t pb_couponcap_short_paid;    /* a rule pays its COUPONCAP_SHORT */
    uint8_t pb_rule_int_level;          /* rule-paid interest level: 1 prepayment penalties, 2 interest */
    uint8_t pb_rule_paid_by;            /* 1 PREPAYPENALTY, 8 INTEREST or MORE_INTEREST */
    uint8_t pb_accrue_target;           /* first segment of a pay: ACCRUE */
    /* -- Accretion (engine/waterfall/cmorules_accrue.cpp); carried from period to period -- */
    double pb_accreted;                 /* accreted and not yet returned */
    double pb_accrual_princ_adj;        /* principal total that accretion lowers and returned accrual raises */
    double pb_last_accrual_rate;        /* accretion rate of the run's last period, run modes 1 and 2 */
    uint8_t pb_writtendown_by_pay;      /* a pay: WRITEDOWN names it; the credit model keeps off */
    /* -- Coupons and accrued interest at the settlement (engine/accounting/cmosettle_accr.cpp) -- */
    double pb_settle_coupon;            /* coupon at the settlement */
    double pb_alt_settle_coupon;        /* second settlement coupon (coupon kind 2) */
    double pb_override_coupon;          /* preferred by some tranche-coupon modes when above 0 */
    double pb_latest_cdu_coupon;        /* coupon at the deal's latest update */
    double pb_cdu_reported_coupon;      /* coupons reported by the update files */
    double pb_cdu_reported_coupon2;
    double pb_host_coupon;              /* coupon set by the host for the settlement; -1e20 none */
    double pb_settle_bal;               /* balance and interest balance at the settlement */
    double pb_settle_int_bal;
    double pb_bop_bal;                  /* balance at the start of the current period */
    double pb_base_factor;              /* factor of the base update; at or below -1 unset */
    double pb_prior_factor;
    double pb_accrued_int;              /* interest accrued from the accrual start to the settlement */
    double pb_carried_accrued_int;      /* accrued interest carried in from the update file (kind 1) */
    uint8_t pb_cdu_before_settle;       /* the update being applied lies before the entitled period */
    uint8_t pb_notional_if_no_bal;      /* notional balance used when the block has no balance */
    uint8_t pb_no_accrued_int;          /* no accrued interest is computed */
    uint8_t pb_coupon_recalc_kind;      /* 1 recompute from the formula, 2 take the host's coupon */
    uint8_t pb_idx_after_cdu;           /* the settlement coupon's index lies after the latest update's */
    uint8_t pb_idx_month_kind;          /* 1 index date in or after the settlement month, 2 before */
    uint8_t pb_kind;                    /* 1: accrued interest is carried in from the update file */
    /* -- Balances at a date and at the settlement (engine/clock/cmobals.cpp, cmosettle_bal.cpp) -- */
    double pb_latest_factor;            /* factor at the latest update */
    double pb_saved_bal;                /* pb_balance kept while another block's settlement balance is found */
    double pb_settle_base_factor;       /* the base factor the settlement balance was taken at */
    uint8_t pb_settle_factor_kind;      /* 0 base factor, 1 current-update factor */
    uint8_t pb_in_dealbal_subset;       /* counts for the subset totals of the deal balance */
    double pb_first_tr_coupon;          /* known first tranche coupon from the update file, 0 none */
    /* -- Writedowns and writeups of the period (engine/period/cmopay_classtree.cpp, cmopay_credit_run.cpp) -- */
    double pb_period_intshort;          /* this period's interest shortfall */
    double pb_period_writedown;         /* this period's writedown (principal shortfall) */
    double pb_wdbal_accum;              /* accumulated writedown */
    double pb_wdbal_accum2;             /* a second accumulated writedown */
    double pb_period_loss_alloc;        /* this period's loss-allocation amount */
    uint8_t pb_writeup_state;           /* 1 written down, 2 written up again */
    double pb_auw_change;               /* this period's change of the accumulated unrealised writedown */
    double pb_refi_bal;                 /* the second stored balance the refinancing test reads */
    BLOCK_STAGE *pb_hist_stagep;        /* stages in force up to the latest update file, owned */
    BLOCK_STAGE **pb_v_scen_stages;     /* per result scenario: its stage chain, owned */
    int32_t pb_n_scen_stages;           /* length of pb_v_scen_stages */
    BLOCK_STAGE *pb_saved_last_scen_stagep; /* last scenario stage at the period's save, or NULL */
    uint8_t pb_coupon_dependency;       /* 2: the coupon depends on the collateral */
    uint8_t pb_coupon_capped;           /* the last capping lowered the coupon */
    uint8_t pb_coupon_floored;          /* the last capping raised the coupon */
    /* -- Period quantities the block functions read (engine/symbols/cmosymbl_blk*.cpp); kept by the
    ** tranche accounting and the payment rules, cleared with the period's reset -- */
    double pb_accrual_amt;              /* interest accreted to the balance in the period */
    double pb_prepaypen_paid;           /* prepayment penalty paid in the period */
    double pb_intshort_compound;        /* interest on the interest shortfall in the period */
    double pb_intshort_payback;         /* interest shortfall paid back in the period */
    double pb_princshort_current;       /* principal shortfall of the period */
    double pb_princshort_payback;       /* principal shortfall paid back in the period */
    double pb_couponcap_payback;        /* coupon-cap shortfall paid back in the period */
    double pb_wdbalint_payback;         /* writedown interest paid back in the period */
    double pb_prev_wdbal_accum;         /* pb_wdbal_accum at the start of the period */
    uint8_t pb_more_int_mark;           /* above 1: an explicit payment rule pays it more interest */
    /* -- Block payments of the payment rules (engine/waterfall/cmorules_pay.cpp) -- */
    double pb_cur_shortfall[12];        /* the period's shortfalls by kind */
    double pb_nsints_total;             /* the period's non-supported interest shortfall */
    double pb_wdbalint_topay;           /* write-down-balance interest left to pay */
    double pb_lossint_paid;             /* paid to date: loss interest ... */
    double pb_intshort_paid;            /* ... interest shortfall (the period's part: pb_intshort_payback) ... */
    double pb_couponcap_paid;           /* ... coupon-cap shortfall ... */
    double pb_wdbalint_paid;            /* ... write-down-balance interest ... */
    double pb_princshort_paid;          /* ... principal shortfall ... (penalties: pb_prepaypen_paid) */
    double pb_unpiked;                  /* ... and PIK interest paid back as principal */
    double pb_intshort_compound_base;   /* what INTSHORT_COMPOUND may pay at most, with pb_intshort_paid */
    double pb_writedown;                /* write-down total */
    double pb_writeup;                  /* accumulated principal shortfall */
    double pb_princ_loss;
    double pb_negam_avail;              /* NEGAM allowance */
    double pb_ppen_share;               /* share of the prepayment penalties */
    double pb_intshort_int_due;         /* interest earned on the INTEREST shortfall */
    int64_t pb_int_date;                /* date of the last interest computation */
    uint8_t pb_written_down;            /* bit 0: written down */
    uint8_t pb_bv_payoff;               /* the tranche pays off by bond value */
    uint8_t pb_bv_payoff_state;         /* 0 none, 1 payable, 2 waiting for the collateral */
    uint8_t pb_paid_down;               /* set by its PAID_DOWN_WHEN condition */
    uint8_t pb_coupon_paid;             /* a rule paid its coupon this period */
    uint8_t pb_optimal_int_mode;        /* 2: recompute the interest on a reduced balance */
    /* -- Notional balances (engine/accounting/cmoacct_notional.cpp) -- */
    uint8_t pb_notional_formula_repeat; /* a FORMULA notional had no stored value in a non-pay period */
    /* -- Shortfalls of the update file (engine/records/tranches/cmotranche_block.cpp) -- */
    double pb_reported_shortfall[12];   /* as the latest update reported them, in BLOCK_SHORTFALL_* order */
    double pb_start_shortfall[12];      /* the accumulations a run starts from, set with the update */
    /* -- Stages (engine/records/blocks/cmoblock_stage.cpp) -- */
    int64_t pb_latest_dist_date;        /* latest distribution date reported for the block, 0 none */
    /* -- Credit support (engine/period/cmopay_oc.cpp, cmopay_credit.cpp) -- */
    uint8_t pb_credsupp_flags;          /* 1, 2, 128: left out of the original bond balances; 32 cross-group */
    int16_t pb_oc_groupno;              /* the OC group of a cross-group block (pb_credsupp_flags 32) */
    CREDIT_SUPPORT pb_credsupp[6];      /* now, at issue, at the latest update; then the three variants */
    /* -- Interest shortfalls (engine/period/cmopay_intshort.cpp) -- */
    uint8_t pb_shortfall_anyway;        /* shortfall accounting runs even where the class pays the kind back FALSE */
    /* -- Loss writedowns (engine/period/cmopay_writedown.cpp) -- */
    double pb_period_liquidation;       /* the period's loss reaching the block, before its credits */
    uint8_t pb_written_down_per;        /* written down in this period */
    uint8_t pb_wd_pass_state;           /* combined-class pass: 0 none, 1 pending, 2 done */
    /* -- Agency pool deals (engine/collatrun/cmopool.cpp) -- */
    int32_t pb_first_per_delay_days;    /* the first period's delay, set with pb_delay_days from the pool */
    /* -- Implied writedowns and the no-loss check (engine/period/cmopay_writedown.cpp) -- */
    uint8_t pb_implied_wd;              /* the block carries implied writedowns */
    double pb_auw_floor;                /* the part of the remaining implied writedown a realisation leaves */
    double pb_auw_realized;             /* the period's realised part of the implied writedown */
    double pb_cs_kind4_reduction[2];    /* kind-4 credit-support reduction: as of the update, current */
    uint8_t pb_no_loss_check;           /* left out of the no-loss writedown checks */
    double pb_wd_tolerance;             /* the block's own writedown tolerance, 0 none */
    /* -- Interest on a balance reduced in a non-paying month (engine/period/cmopay_writedown.cpp) -- */
    double pb_balred_begbal;            /* balance the PAY_INT_ON_NONPAY_BALRED interest last ran to */
    int32_t pb_balred_per;              /* period pb_balred_begbal belongs to, 0 none */
    /* -- Update-file writer (engine/cduwrite/qelmwcdu_blocks.cpp) -- */
    uint8_t pb_cdu_not_written;         /* set by the loader: the block gets no line in a written update file */
    /* -- The latest update's copy (engine/accounting/cmoclock_hist.cpp) -- */
    double pb_latest_prev_factor;       /* PREV of the latest update: a delayed interest balance's factor */
    /* -- Collateral run set-up (engine/collatrun/cmocollat_setup.cpp) -- */
    int32_t pb_last_sched_curper;       /* the last period the block's clock schedules a payment, 0 not known */
    /* -- Settlement clock (engine/clock/cmosettle_clock.cpp) -- */
    uint8_t pb_settle_flags;            /* BLOCK_SETTLE_*: the settlement clock is redone at each update */
} BLOCK;

/* INTRINSIC_BALANCE_RATIO of a block. */
enum { IBR_NONE = 0, IBR_CONSTANT = 1, IBR_EXCHANGE_RATE = 2 };
typedef struct BLOCK_IBR {
    int32_t ibr_kind;
    double ibr_value;                   /* CONSTANT */
    struct CURRENCY *ibr_currencies[2]; /* EXCHANGE_RATE: from, to (not owned) */
    double ibr_ratios[4];               /* ratios found for kinds 1, 2, 4 and 16, in that order */
} BLOCK_IBR;

/* Slots of pb_accum_shortfall, in the order of the shortfall names. */
enum {
    BLOCK_SHORTFALL_INTEREST_LOSS = 0,
    BLOCK_SHORTFALL_INTEREST = 1,
    BLOCK_SHORTFALL_NSINT_FULLPREPAY = 5,
    BLOCK_SHORTFALL_NSINT = 9,
    BLOCK_SHORTFALL_CLEARED = 10, /* slots an update file clears first */
    BLOCK_SHORTFALL_COUNT = 12
};

/* Shortfall kinds: positions in the shortfall names (the slots above). */
enum {
    SF_INTEREST_LOSS = 0, SF_INTEREST = 1, SF_PRINCIPAL_LOSS = 2, SF_PRINCIPAL = 3, SF_COUPONCAP = 4,
    SF_NSINT_FULLPREPAY = 5, SF_NSINT_PARTPREPAY = 6, SF_NSINT_LOSS = 7, SF_NSINT_SSRA = 8, SF_NSINT = 9,
    SF_ALLOCATION = 10, SF_WDBALINT = 11
};

/* pb_intshort_cap_int when the block's INTSHORT_CAP is given as 0, told
** apart from no cap. */
#define BLOCK_INTSHORT_CAP_ZERO 1.234567e-14

/* ---- Classes ---- */

/* The period amounts of a class: the class waterfall's cash amounts (three
** amounts, a 17-entry and a 16-entry table, two further amounts). */
typedef struct CLASS_PERIOD {
    double cper_waterfall_amts[3];
    double cper_waterfall_tab17[17];
    double cper_waterfall_tab16[16];
    double cper_waterfall_more[2];
} CLASS_PERIOD;

typedef struct CLASS {
    struct CLASS *class_nextp;           /* next class of the deal's list */
    char class_name[CMO_NAME_FIELD_SIZE];
    int32_t class_no;
    struct BLOCK *class_pseudo_blkp;     /* the class's own pseudo block, or NULL */
    int32_t class_n_subclasses;
    EXPR class_pv_calc_when;             /* PV_CLASS_CALC_WHEN, or NULL */
    /* -- The tree and the support settings the CLASS record gives -- */
    struct CLASS *class_parentp;         /* NULL for a root */
    struct CLASS **class_vsubp;          /* class_n_subclasses subclasses in member order */
    int16_t class_nblocks;
    struct BLOCK **class_vblkp;          /* its blocks and its subclasses' */
    signed char class_notional_kind;     /* non-zero: every block is notional */
    uint8_t class_writedown_type;        /* WDT_* */
    uint8_t class_writedown_limit;       /* WDL_*, 0 none */
    uint8_t class_distrib_class;         /* 4 ROOTLIST */
    uint16_t class_support_flags;        /* CLSF_* */
    int16_t class_nsupport_class;
    struct CLASS **class_vsupport_classp; /* SUPPORT_CLASSES */
    int16_t class_nsupport_cred;
    struct CREDIT_ENHANCEMENT **class_vsupport_credp; /* SUPPORT_CREDITS */
    int16_t class_ncombine;
    struct CLASS **class_vcombinep;      /* COMBINE_CLASSES */
    uint8_t class_exchange_type;         /* 1 MACR .. 10 UNCAPPING, 0 none */
    uint8_t class_is_support_class;      /* named in some SUPPORT_CLASSES */
    uint8_t class_pseudo_kind;           /* 0 ordinary, 1 PSEUDO ... */
    int16_t class_support_groupno;
    int16_t class_support_senior_groupno;
    EXPR class_support_basis_expr;       /* SUPPORT_BASIS formula, or NULL */
    /* -- Credit model (cmogroup.h) -- */
    uint8_t class_is_subord;             /* its tranches are MEZ or JUN */
    uint8_t class_modeling_only;         /* its tranches are all modeling, fee, reserve or sub-loan */
    uint8_t class_single_group;          /* every block resolves to one group */
    int16_t class_groupno;               /* the group attached to the class */
    int32_t class_tree_order;
    uint8_t class_ancestor_writedown_types;
    struct CLASS *class_next_junior;
    struct CLASS *class_tree_top;
    struct CLASS *class_prorata_anchor;
    struct CLASS *class_po_related_senior;
    struct CLASS **class_vrelated_po;    /* owned */
    int16_t class_nrelated_po;
    unsigned char *class_enhanced_by;    /* one byte per credit, owned; NULL none */
    double *class_support_amts[3];       /* the period engine's */
    /* -- The CLASS record (cmoclass_rec.cpp); vectors and formulas owned -- */
    double class_orig_support_basis;     /* ORIG of a SUPPORT_BASIS formula */
    double class_origbal;                /* non-notional member blocks and subclasses */
    uint8_t class_markbits;              /* CLASS_MARK_* */
    uint8_t class_writedown_prorata_basis;
    uint8_t class_balpay_prorata_basis;
    double *class_vcombine_pct;          /* made at the first share */
    double *class_vmember_pct;           /* made at the first share */
    EXPR class_support_bal_expr;
    EXPR class_super_support_bal_expr;
    uint8_t class_is_macr;
    int32_t class_wrapped;               /* 0 NONE 1 INT 2 PRINC 3 CF */
    double class_balance_ratio;
    double class_orig_support_bal;
    double class_orig_super_support_bal;
    double class_cs_pct_rounding;        /* -1 none */
    uint8_t *class_vsub_negated;         /* vector size + 1 */
    uint8_t *class_vblk_negated;         /* vector size + 1 */
    EXPR class_writedown_limit_expr;
    EXPR class_writedown_target_expr;
    EXPR class_intshort_base_expr;
    uint8_t class_ns_intshort_base;      /* 1 BALANCE 2 ACCRUAL 3 EXPLICIT */
    uint8_t class_writeup_bal;           /* 1 TRUE 2 FALSE */
    uint8_t class_distrib_int;
    uint8_t class_distrib_princ;
    uint8_t class_waterfall;             /* 1 SUBORD 2 SHARE 3 UP (and PRORATA) 4 RULES 5 ROOTLIST */
    uint8_t class_distrib_waterfall;     /* 1 PRINCIPAL 2 BALANCE */
    uint8_t class_princ_short_alloc;     /* 1 UNSCHED 2 PRORATA */
    uint8_t class_propagate_sched_unsched;
    uint8_t class_propagate_payment;     /* 1 TRUE 2 FALSE 3 CLASSIC */
    uint8_t class_no_excess_sub;
    uint8_t class_calc_wdbalint;
    uint8_t class_shortfalls_payback[12];  /* by shortfall kind: 1 TRUE 2 FALSE 3 PORTION 4 AS_INTEREST */
    uint8_t class_shortfalls_earn_int[12]; /* 1 TRUE 2 FALSE 3 NO_ACCUM 4 AS_BALANCE */
    uint8_t class_payback_given[12];
    uint8_t class_earn_int_given[12];
    uint8_t class_portion_exprno[12];      /* 1-based place in the deal's formula list, 0 none */
    uint8_t class_no_build_tranche;
    uint8_t class_cs_modeling;
    uint8_t class_non_modeling_for_cs;
    struct CLASS *class_combined_intop;  /* the class whose COMBINE_CLASSES holds this one */
    uint8_t class_shares_members;        /* a member is also another class's */
    uint8_t class_notional_with_rules;   /* NOTIONAL_WITH_RULES given */
    uint8_t class_fcn_referenced;        /* a class function names a class below it */
    double class_alloc_shortfall_amt;    /* MISCVARS ALLOC_SHORTFALL */
    double class_wdbalint_shortfall_amt; /* MISCVARS WDBALINT_SHORTFALL */
    double class_per_excess_int;         /* excess interest the period adds to the class (released reserve cash) */
    uint8_t class_sched_alloc_seen;      /* a SCHEDULED class allocation was read */
    /* -- Class tree validation (cmoclasstree.cpp) -- */
    int32_t class_tree_first;            /* nested numbering: X lies below N when N's range holds X's */
    int32_t class_tree_last;
    int32_t class_tree_depth;            /* 0 at a top class */
    uint8_t class_visiting;              /* mark while the top-class vector is built */
    uint8_t class_in_root_tree;          /* the class lies in the root class's tree */
    /* -- Payment-rule validation (cmovalidate.h) -- */
    uint8_t class_is_from_source;        /* named by a from: part of some rule */
    uint8_t class_paid_by_class_rule;    /* paid by a class-level pay part */
    /* -- The counts as the parse left them (the loading driver) -- */
    int32_t class_n_subclasses_as_parsed;
    int16_t class_nblocks_as_parsed;
    struct EXCHANGE *class_exchangep;    /* the COMBINE_CLASSES exchange once built (cmoi_exchange.cpp), owned */
    /* -- Figures the period engine rebuilds from the blocks up (engine/period/cmopay_classtree.cpp) -- */
    double class_prevbal;                /* [2] */
    double class_bal;
    double class_notional_bal;           /* notional kind 4 only */
    double class_support_bal;
    double class_notional_support_bal;
    double class_support_shortfall_bal;
    double class_nosupp_bal;             /* NO_SUPPORT_BALANCE blocks */
    double class_support_origbal;        /* [1], with class_origbal */
    double class_notional_support_origbal;
    double class_nosupp_origbal;
    double class_period_writedown;       /* [4] */
    double class_vshortfall_accum[12];   /* [32], by shortfall kind */
    double class_support_intdue;         /* [64] */
    double class_int_nosupp_bal;
    double class_prev_support_bal;       /* [128] */
    double class_promoted_support_origbal; /* what a related PO class moved to its senior */
    double class_promoted_support_bal;
    CLASS_PERIOD class_per;              /* [8] the period amounts */
    uint8_t class_keep_waterfall_amts;   /* [16] keeps the three amounts and the 17-entry table */
    uint8_t class_no_writeup_combine;    /* a combined class left out of the writeup's search */
    /* -- Figures of the class model the class functions read (engine/symbols/cmosymbl_blk*.cpp) -- */
    double class_share;                  /* the class's share, asset-backed deals */
    double class_alloc_shortfall;        /* allocation shortfall of the period */
    double class_wdbalint_accum;         /* accumulated writedown interest */
    double class_wdbalint;               /* writedown interest of the period */
    double class_excess_sub_amt;         /* excess subordination of the period */
    uint8_t class_excess_sub_mark;       /* 2 once class_excess_sub_amt is computed for the period */
    uint8_t class_has_excess_sub;        /* 1 or 2 once the excess-subordination collection sets it */
    double class_excsub_prin_base;       /* decline left when the collection reached this combined member */
    double class_excsub_cash_base;       /* cash position left when it reached this combined member */
    uint8_t class_optimal_princ_fixed;   /* 1 once excess subordination lowered the optimal principal */
    uint8_t class_tol_current_side;      /* the share tolerance goes on the current share */
    /* -- Class amounts the payment rules read and pay (engine/waterfall/cmorules_*.cpp) -- */
    double class_account;                /* cash held for its blocks and subclasses */
    double class_optimal_alloc;          /* principal the class is due this period */
    double class_int_due;
    double class_wdbalint_due;
    double class_negam_due;
    double class_negam_avail;
    double class_writedown;              /* net writedown of the period */
    double class_ppen_avail;
    double class_ppen_paid;
    double class_deferint_avail;
    double class_deferint_paid;
    double class_intshort_paid;
    uint8_t class_int_kind;              /* 4 PIK */
    uint8_t class_recovery_kind;         /* 4 excess principal-shortfall recovery is interest */
    double class_int_paid;               /* paid this period: interest ... */
    double class_princ_paid;             /* ... and principal */
    double class_accreted;               /* interest accreted to its balance this period */
    /* -- The credit-support basis (engine/period/cmopay_support.cpp) -- */
    double class_asof_support_basis;     /* SUPPORT_BASIS formula's value at the latest update */
    /* -- Collateral allocated to the class and the class waterfall of the period
    ** (engine/waterfall/cmorules_shiftalloc.cpp, cmorules_tip.cpp) -- */
    double class_alloc_in;               /* the allocation as the waterfall's running total */
    double class_alloc_after_waterfall;  /* class_optimal_alloc after the last waterfall change */
    uint8_t class_alloc_set;             /* allocated this period */
    uint8_t class_shiftint;              /* a class of a shifting-interest group */
    double class_alloc_int[16];          /* allocated interest by coll_i_list type */
    double class_alloc_negam;
    double class_alloc_princ[17];        /* allocated principal by coll_p_list type */
    /* -- Payments passed on pay-what by pay-what (engine/waterfall/cmorules_class.cpp) -- */
    double class_pending_pay[29];        /* by pay-what */
    signed char class_pending_max_paywhat; /* -1 none */
    uint8_t class_pending_state;         /* 0 never pending, 1 pending and listed, 2 passed on */
    int16_t class_pending_order;         /* place on the deal's pending list, 1 .., 0 not listed */
    /* -- Credit-support scaling and shares (engine/period/cmopay_credbasis.cpp) -- */
    double class_bal_share;              /* its balance / its parent's */
    double class_sub_share;              /* its balance / the subordination taken (sub shares) */
    uint8_t class_in_sub_share;          /* the class takes part in the parent's sub shares */
    uint8_t class_pari_passu_marker;     /* listed with the tranches pari passu with a class */
    uint8_t class_pari_passu_excluded;   /* left out of those lists */
    double class_sub_amt;                /* the period's subordination amount and its limit */
    double class_sub_limit;
    /* -- Interest shortfalls (engine/period/cmopay_intshort.cpp) -- */
    double class_accrual_adj;            /* taken off the summed block accruals of an ACCRUAL base */
    /* -- Class-tree support figures (engine/period/cmopay_support_tree.cpp); by variant:
    ** 0 at issue, 1 as of the latest update, 2 now (current or period) -- */
    double class_cs_pct[3];              /* support percentage */
    double class_cs_basis[2];            /* credit-support basis at issue and latest update */
    double class_cs_total[3];            /* 0: not computed yet */
    double class_cs_sub[3];              /* support balance: what ranks below the class */
    double class_cs_pari[3];             /* its own ranking balance */
    double class_cs_senior[3];           /* total - pari passu - support */
    double class_cs_gd_sub[3];           /* group-directed support balance */
    double class_cs_gd_pari[3];          /* group-directed pari-passu amount */
    double class_cs_scaled[2];           /* scaled support amounts: now, at issue (the junior
                                         ** subordination accumulated from child to child) */
    struct CLASS *class_cs_min_subclass; /* the subclass that set a combined class's support */
    /* -- Loss writedowns (engine/period/cmopay_writedown.cpp) -- */
    double class_last_writedown;         /* the last call's amount, or the negative balance it overshot to */
    uint8_t class_combine_refresh;       /* a combined class refreshed before its writedown (second pass) */
    double class_combine_scale;          /* a combined class's scale factor of its target, 0 none */
    /* -- Class present-value cash flows (read by engine/symvalues/cmosymbl_pvclass.cpp): one record per
    ** cash-flow type WOULDBE_CF, REMAIN_CF, PREP_CF, filled by the class-PV run; NULL none -- */
    struct CLASS_PVCF *class_pvcfp[3];
    uint8_t class_pv_calc_when_false;    /* PV_CLASS_CALC_WHEN evaluated to false in this period */
    /* -- The requests of the cash-flow types REINV, WAC_OVER_REINV, WOULDBE_REINV and
    ** WOULDBE_WAC_OVER_REINV (types 3 to 6; engine/period/cmopay.cpp), owned; NULL none -- */
    struct CLASS_PVCF *class_pvcfp_reinv[4];
    /* -- Loss writedowns: the OPTIMAL limit and reduced-balance interest (engine/period/cmopay_writedown.cpp) -- */
    double class_optimal_writedown;      /* WRITEDOWN_LIMIT OPTIMAL: at most this is written down */
    double class_redbal_int;             /* the period's interest on balances reduced in non-paying months */
    /* -- Scheduled and unscheduled principal (engine/accounting/cmoacct_int.cpp) -- */
    uint8_t class_sched_split;           /* CLASS_SPLIT_*: how the class splits its principal */
    /* -- The latest update's MISCVARS amounts, kept while earlier updates are read (engine/accounting/cmoclock_hist.cpp) -- */
    double class_latest_alloc_shortfall_amt;   /* ALLOC_SHORTFALL */
    double class_latest_wdbalint_shortfall_amt; /* WDBALINT_SHORTFALL */
} CLASS;

/* A class's present-value cash flow of one type: the monthly cash flows at
** indexes 1 .. n, their WAL and interpolated WAL in years. */
typedef struct CLASS_PVCF {
    double *pvcf_vcf;                    /* owned; pvcf_nalloc entries, made by the first computation */
    int32_t pvcf_n;
    double pvcf_wal;
    double pvcf_wal_interp;              /* the WAL of the principal flows over the same entries */
    int32_t pvcf_nalloc;                 /* entries of pvcf_vcf */
    /* -- The request (cmo_set_class_pvcf) -- */
    int32_t pvcf_script;                 /* 0 NA; 10000 + n: entry n of the deal's PREPAY SCRIPT list */
    double pvcf_rate;                    /* discount rate of the request; 0.0 for CLASS_FORECAST */
} CLASS_PVCF;

/* The request slot of a class for a cash-flow type 0 to 6; NULL for another type. */
CLASS_PVCF **cm_class_pvcf_slot(CLASS *classp, int cftype);
/* Registers a class's present-value request of the type (loading). */
void cmo_set_class_pvcf_rec(CMO *cmop, CLASS *classp, int cftype, int script, double rate);
/* Releases the class's requests. */
void cm_free_class_pvcfs(CMO *cmop, CLASS *classp);

enum { CLASS_MARK_DUMMY = 0x01, CLASS_MARK_PSEUDO = 0x02 };
/* class_sched_split: the class passes the split of the class above it on;
** the class splits its own principal. */
enum { CLASS_SPLIT_PASS_THROUGH = 0x01, CLASS_SPLIT_OWN = 0x02 };
enum { CLASS_NOTIONAL_MIXED = 'c' };
enum {
    CLASS_SUPPORT_ALL_BLOCKS = 0x0001,
    CLASS_SUPPORT_BALANCE = 0x0004,
    CLASS_SUPPORT_SUPER_BALANCE = 0x0008,
    CLASS_SUPPORT_BASIS_FORMULA = 0x0010,
    CLASS_SUPPORT_BASIS_GROUP = 0x0020,
    CLASS_SUPPORT_CLASSES = 0x0200,
    CLASS_SUPPORT_NOT_OVERRIDE = 0x0800,
    CLASS_SUPPORT_EXPLICIT = 0x1000
};

/* ---- Credit enhancements ---- */

/* The shortfall kinds of classes and credit covers (12 names). */
extern const char *const shortfall_name_list[];

enum { CRED_N_PAYWHAT = 29 }; /* amount kinds of paywhat_list a credit record flags */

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
    unsigned char cred_is_support_credit; /* named by a class's SUPPORT_CREDITS */
    /* -- Filled by the credit records (the loss covers, their FOR lists and
    ** the maturity bits with the MATURITY_BAL FOR list are in cred_covers_list) -- */
    unsigned char cred_funding_paywhat[CRED_N_PAYWHAT]; /* FUNDING_FROM amount kinds */
    unsigned char cred_covers_rules;
    unsigned char cred_covers_collection[3];  /* TOTAL, INTEREST, PRINCIPAL */
    unsigned char cred_covers_maturity_int;
    unsigned char cred_covers_shortfalls[12]; /* per kind of shortfall_name_list */
    unsigned char cred_given[7];              /* CRED_GIVEN_* */
    int32_t cred_short_for_n[12];             /* COVERS kind SHORTFALLS FOR blocks */
    int32_t *cred_short_for_v[12];            /* owned */
    int32_t cred_matint_for_n;                /* COVERS TRANCHE MATURITY_INT FOR blocks */
    int32_t *cred_matint_for_v;               /* owned */
    int32_t cred_reinvest_groupno;            /* REINVEST_AT AS_COLLECTION: group + 1, -1 none */
    int32_t cred_n_indexnos;                  /* index dependencies of its formulas */
    int32_t *cred_indexnos;                   /* owned */
    unsigned char cred_rounding[CRED_N_PAYWHAT];   /* COVERS amount-kind ROUNDING */
    double cred_rounding_amt[CRED_N_PAYWHAT];
    double cred_starting_bal_cur;             /* of the latest update file, else the base file's */
    unsigned char cred_covers_any;            /* a COVERS of losses, shortfalls, rounding, maturity or collection */
    struct WTRAP **cred_v_impwtr_action;      /* report nodes: slot kind + 2 x ON item, owned */
    unsigned char cred_funding_real;          /* FUNDING_FROM ... REAL */
    int32_t cred_ncbt;                        /* claim buckets in cred_claim_buckets */
    struct DAYCOUNT *cred_reinvest_daycountp; /* REINVEST_AT DAYCOUNT, owned */
    unsigned char cred_reinvest_assumed;      /* REINVEST_AT ASSUMED: the rate formula is its own original */
    struct BLOCK *cred_reinvest_blkp;         /* REINVEST_AT PSEUDO_BLOCK: the rate's clock, owned, in no block list */
    int32_t cred_scope;                       /* 1 or 2: the ignore option also leaves it out by scope */
    /* -- The run's figures -- */
    double cred_stated_bal2;                  /* the further stated balance and payout (when bit 2) */
    double cred_stated_payout2;
    double cred_per_reinv;                    /* the period's reinvestment income */
    double cred_per_deposit;                  /* the period's deposits */
    double cred_per_withdrawn;                /* the period's withdrawals, excess releases included */
    double cred_per_excess_withdrawn;         /* the period's excess releases */
    double cred_per_short_payout;             /* the period's payouts for shortfalls ... */
    double cred_per_loss_payout;              /* ... and for losses, roundings and maturity balances */
    double cred_prev_bal;                     /* balance and payout to date at the end of the previous period */
    double cred_prev_payout;
    /* -- Draws of the payment rules (engine/waterfall/cmorules_deduct.cpp) -- */
    uint8_t cred_bal_direction;               /* 0 the balance falls when drawn, 1 it rises */
    double cred_int_drawn;                    /* drawn by the rules as interest ... */
    double cred_prin_drawn;                   /* ... and as principal */
    /* -- Payouts for needs (engine/period/cmopay_credpay.cpp) -- */
    double cred_short_payout_accum;           /* paid for shortfalls */
    double cred_loss_payout_accum;            /* paid for losses, roundings and maturity balances */
    double cred_payout_run_accum;             /* paid for needs in the run */
    double cred_total_reinv;                  /* earned in the run */
    double cred_ascoll_earned;                /* earned for the collection account (AS_COLLECTION) since the last payment */
    /* -- The latest update's values, kept while earlier updates are read (engine/accounting/cmoclock_hist.cpp) -- */
    double cred_latest_bal;                   /* STARTING_BALANCE */
    double cred_latest_payout_accum;          /* TOTAL_PAYOUT_ACCUM */
} CREDIT_ENHANCEMENT;

/* cred_given: which of the capped or funded amounts the record gave. */
enum {
    CRED_GIVEN_FUNDING_AT = 0,
    CRED_GIVEN_FUNDING_AMOUNT = 1,
    CRED_GIVEN_FUNDING_BAL = 2,
    CRED_GIVEN_BALANCE_CAP = 3,
    CRED_GIVEN_PAYMENT_CAP = 4,
    CRED_GIVEN_TOTAL_PAYOUT_CAP = 5,
    CRED_GIVEN_CROSSOVER = 6
};

/* Block references of credit records: codes above the block numbers. */
enum { CRED_BLK_COLLAT = 9890, CRED_BLK_EXTERNAL = 9891, CRED_BLK_CASH = 9892, CRED_BLK_RULES = 9893 };

/* A claim bucket of a financial guaranty (cred_claim_buckets, in order). */
typedef struct CLAIM_BUCKET {
    struct CLAIM_BUCKET *cbt_next;
    char *cbt_name;                      /* owned */
    int32_t cbt_index;                   /* 1-based place in the enhancement's list */
    unsigned char cbt_deferclaim_int_payas_withdraw;
    double cbt_at;                       /* AT amount, when no formula */
    EXPR cbt_at_expr;                    /* AT formula, or NULL */
    int32_t cbt_nfor;                    /* FOR blocks */
    struct BLOCK **cbt_for;              /* owned vector, blocks not owned */
    double cbt_accum_deferclaim;         /* start at 1e-20 */
    double cbt_accum_deferclaim_int;
    /* Draw limits of a FROM CREDIT_ENHANCEMENT argument naming the bucket
    ** (cm_get_cbtp_prapval): two limits with their drawn totals, the
    ** total drawn without limit, and the stop flag of the second limit. */
    double cbt_limit[2];
    double cbt_limit_drawn[2];
    double cbt_unlimited_drawn;
    unsigned char cbt_stop;
} CLAIM_BUCKET;

/* The covers type of a credit's COVERS clause (its place in
** cred_covers_list): what a need drawn on the credits is. */
enum { CRED_COVERS_LOSSES = 0, CRED_COVERS_SHORTFALLS = 1, CRED_COVERS_ROUNDING = 2, CRED_COVERS_MATURITY_BAL = 3 };

/* What a credit enhancement covers (its COVERS settings, cred_covers_list):
** per loss kind of DELINQ, HAZARD, BANKRP, FRAUD a mark and a block list, and
** the maturity-balance cover with its block list. */
typedef struct CRED_COVERS {
    unsigned char cc_loss[4];
    int32_t cc_n_loss_blocks[4];
    int32_t *cc_loss_blocks[4];
    unsigned char cc_flags;              /* bit 1: MATURITY_BAL */
    int32_t cc_n_maturity_blocks;
    int32_t *cc_maturity_blocks;
} CRED_COVERS;

/* ---- Groups ---- */

/* The ADDL_BVINFO tables whose book values a group collects, by period,
** for COLL_ADDL_BVINFO: the first ones the deal declares. */
enum { CMO_GROUP_ADDL_BV = 16 };

/* Bits of group_extra_flags: 0x4 the group's block carries a CDS's
** notional balance and amortisation (its third and fourth extra vectors),
** set by the pool transfer and the collection that bring them. */
enum { GROUP_EXTRA_CDS_NOTIONAL = 0x4 };

/* group_n_xrs of a group whose blocks need XRS strips while none is
** declared yet (the strips' defaults are asked for). */
enum { GROUP_N_XRS_NEEDED = -999 };

typedef struct GROUP {
    int32_t group_no;
    char group_name[CMO_NAME_FIELD_SIZE]; /* empty when the group has no name */
    unsigned char group_is_pseudo;        /* 0 ordinary, 1 SUBSET, 2/3 XRS pseudo groups, 7 HMBS */
    unsigned char group_is_ground;        /* bit 0 ground group, bit 1 set by a GROUP keyword */
    int32_t group_aggun_ids[3];           /* the group's aggregate-union identifier per kind */
    unsigned char group_named_in_base;    /* named in the base file */
    double group_orig_coll_bal;           /* original collateral balance (ORIG_COLL_BAL) */
    struct DEFINEVAR *group_excess_interest_stdvar; /* its EXCESS_INTEREST standard variable */

    /* Collateral and pricing settings read by the deal information records. */
    unsigned char group_own_collat;       /* the group has a collateral section of its own */
    void *group_formula_expr;             /* FORMULA expression (EXPR), or NULL */
    int16_t *group_members;               /* member group numbers of a combined group */
    int32_t group_nmembers;               /* the subgroup count (cm_add_subgroup) */
    int32_t group_pricing_unit;           /* pricing-speed unit code, 0 none */
    int32_t group_pricing_nvals;          /* values of the pricing-speed vector */
    double *group_pricing_vect;
    unsigned char group_prepay_ppc;       /* PREPAY PPC declared */
    unsigned char group_draw_ppc;         /* DRAW_PPC declared */
    double group_origbal;                 /* COLLAT_ORIGBAL */
    double group_shift_pct;               /* SHIFTING_INTEREST SHIFT% */
    double group_priorend_pct;            /* SHIFTING_INTEREST PRIOREND */
    unsigned char group_shift_stuck;
    signed char group_servicer_advance;   /* 0 UNKNOWN .. 3 LIKELY; -1 once finalised: subgroups differ */
    int32_t group_delinq_loanlevel;       /* DELINQ_AVAIL_CODE codes */
    int32_t group_delinq_aggregate;
    char *group_collat_type;              /* COLLAT_TYPE text */
    unsigned char group_redemption_owner; /* highest redemption owner kind + 1 */
    int32_t group_draw_unit;              /* PRICING_DRAW_RATE unit code, 0 none */
    int32_t group_draw_nvals;
    double *group_draw_vect;
    double group_hist_cpr[12];            /* history slots: CPR, PSA, the pricing unit */
    double group_hist_psa[12];
    double group_hist_pricing[12];
    unsigned char group_has_intshort;     /* INTEREST_SHORTFALL rules read */
    void *group_special_servfee;          /* special-servicing fee rate record, or NULL */
    unsigned char group_cf_reinv_type;    /* SETTINGS CF_REINV_TYPE: cf_reinv_type_list code */
    int32_t group_negam_treatment;        /* 1 NEGAM_AS_NEGATIVE_SCHEDP, 2 NEGAM_NOT_EXPECTED */
    signed char group_credit_method;      /* -3 OCY, -4 pro rata by group loss */
    unsigned char group_needs_unmodified; /* unmodified loan values are needed */
    unsigned char group_needs_pool;       /* 0/1 recomputed by the collateral section; 2 and above kept */
    void *group_subset_exprp;             /* subset-group membership expression */
    unsigned char group_collat_flags;     /* 0x10 re-securitised, 0x20 ordinary collateral, 0x40 properties */
    unsigned char group_keep_unmodified;  /* keeps UNMODIFIED loan terms */
    unsigned char group_has_pending_ptr;  /* a single pass-through rate waits for the strips */
    double group_pending_ptr;             /* that rate: a subordinate fixed block's coupon */
    int32_t group_n_xrs;                  /* excess-servicing bands in group_v_xrsp; GROUP_N_XRS_NEEDED */
    unsigned char group_has_pass_thru_rate; /* PASS_THRU_RATE gave the group its rate */
    double group_pass_thru_rate;
    double group_xrsio_rate;              /* rate of the interest-only strip, 0 none */
    struct CDOTEST_SLOT *group_cdotests;  /* CMO_MAX_CDOTEST_KINDS slots, made on first need */
    /* -- Group declarations (cmogroup.h); group_members holds the subgroups -- */
    unsigned char group_no_collat_prefix;
    unsigned char group_synthetic;
    char *group_fullname;                 /* owned */
    struct CURRENCY *group_currency;
    EXPR group_balance_target;            /* owned */
    EXPR group_exclude_when;              /* owned */
    STRV *group_pnote_names;              /* owned copies */
    int32_t group_fully_associated;       /* 999 FULLY_ASSOCIATED; the associated tranches once counted; -1 */
    int32_t *group_pnote_trs;             /* tranches of a FULLY_ASSOCIATED group, owned */
    STRV *group_credit_ocy_groups;        /* GROUP pointers (not owned) */
    unsigned char group_ocy_made_here;
    struct GROUP *group_io_xrs_group;     /* on a real group: its XRS IO pseudo group */
    struct XRS **group_v_xrsp;            /* its bands, owned */
    unsigned char group_wacio;            /* 2 for an IO strip group */
    int32_t group_n_subset_groups;
    int16_t *group_subset_groupnos;       /* subset groups drawn from it */
    int32_t group_n_parents;
    int16_t *group_parentnos;             /* the other groups made from it */
    /* -- Credit model -- */
    unsigned char group_support_role;     /* 1 support-basis group, 2 a senior support group */
    unsigned char *group_enhanced_by;     /* one byte per credit, owned; NULL none */
    unsigned char *group_assoc_map;       /* one byte per group: bits 1, 2 associated (not owned here) */
    int32_t group_n_assoc;
    double group_collat_bal;              /* collateral balance of the current period */
    double group_lastcdu_accounts[3];     /* TOTAL, INTEREST, PRINCIPAL of the latest update */
    int16_t group_ym_nmonths;             /* prepayment-penalty horizon in months */
    struct BLOCK *group_collat_pseudo_blkp; /* DEFINE PSEUDO_TRANCHE COLLAT, owned (not in the block list) */
    /* -- OC structure, XRS fractions, PPC curves, child-deal data (cmodeal_forms.h) -- */
    struct OC_STRUCTURE *group_oc_structure; /* owned, NULL none */
    unsigned char group_xrsfrac_check;    /* 0 no XRSFRAC, 1 given, 2 NO_CHECK given */
    double group_xrs_strip_base;          /* taken off a loan's net rate before its strip bands are found */
    struct PPC *group_ppc;                /* DEFINE PREPAY PPC, owned */
    struct PPC *group_draw_ppcp;          /* DEFINE PREPAY DRAW_PPC, owned */
    char *group_child_deal_name;          /* DEAL_DATA_FROM_CHILD, owned */
    /* -- Marks of the deal's formulas (argument binding) -- */
    unsigned char group_needs_avg_history; /* AVG_COLL averages the group */
    double *group_avg_history;            /* a group of subgroups' own averaging history, owned */
    unsigned char group_shift_pct_used;   /* SHIFT% names the group */
    /* -- Fee, loss, delinquency, loan-status and shortfall records (cmogroup_recs.cpp) -- */
    double group_master_serv_fee;
    double group_trustee_fee;
    unsigned char group_has_master_serv_fee;
    unsigned char group_has_trustee_fee;
    EXPR group_master_serv_addl;          /* ADDL_AMT, owned */
    EXPR group_trustee_addl;
    double group_hazard_limit;            /* 1e29 no limit */
    double group_bankrupt_limit;
    double group_fraud_limit;
    double group_hazard_accum;
    double group_bankrupt_accum;
    double group_fraud_accum;
    EXPR group_hazard_when;               /* owned */
    EXPR group_bankrupt_when;
    EXPR group_fraud_when;
    double group_delinq_accum_liquidate;
    double group_delinq_accum_default;
    double group_delinq_accum;
    double group_delinq_hist[12];
    double group_pmtdue_hist[12];
    struct GROUP_LOANSTAT *group_loanstat[13]; /* CURRENT, then 1MON .. 12MON; owned */
    struct GROUP_INTSHORT *group_intshort[4];  /* full and partial prepayments, losses, SSRA; owned */
    unsigned char group_excessint_type;   /* position in excessint_list */
    unsigned char group_excessint_wt_by_curbal;
    double group_excessint_val;
    int32_t group_nvect;                  /* length of the group's per-period vectors, 0 until sized */
    /* -- Pass-through rate strips (cmoxrs.cpp) -- */
    double group_xrs_coll_strip;          /* XRS_COLL_STRIP */
    unsigned char group_xrs_state;        /* 0 none, 1 its own strips, 2 subgroups' strips differ, 3 a subgroup has none */
    unsigned char group_xrs_mid_state;    /* derivation from subgroups: 0 not done, 1 in progress, 2 done */
    unsigned char group_xrs_defaults_asked; /* default strips asked (XRS_IO_RATE, XRS_COLL_STRIP) */
    /* -- Pseudo tranches (cmopseudo_tranche.cpp) -- */
    unsigned char group_io_kind;          /* 2 an INTEREST_ONLY group */
    unsigned char group_is_prospectus;    /* named by DEFINE PROSPECTUS_GROUPS */
    char *group_reremic_dealname;         /* VIRTUAL_REREMIC deal, owned; NULL none */
    int32_t group_shift_schedno;          /* SHIFT% / SHIFTINT schedule, 0 none */
    int32_t group_shiftr_schedno;         /* SHIFTR% / SHIFTR schedule, 0 none */
    double *group_vcollbal;               /* collateral balance by collateral period, owned */
    int32_t group_ncollbal;               /* entries of group_vcollbal */
    struct POOL_INFO *group_cash_pools[2]; /* the group's first and second CASH pools, not owned */
    double *group_cash_vect;              /* the CASH pools' cash by period (GROUP_CASH_VECT_N entries), owned */
    unsigned char group_has_credit;       /* named by a credit enhancement's ON COLLAT */
    /* -- MISCVARS accounts and reported balance -- */
    double group_misc_accounts[3];        /* TOTAL, INTEREST, PRINCIPAL: current */
    double group_misc_accounts_cdi[3];    /* as the base file gave them */
    double group_stl_accounts[2];         /* ISP, SAP */
    double group_dist_curbal;             /* collateral balance of the distribution table */
    double group_curbal;                  /* current balance, from the latest update's table when no pseudo tranche */
    EXPR group_reduce_shift_when;         /* REDUCE_WHEN condition, owned */
    unsigned char group_reduce_shift_kind; /* SCHEDULE 0 .. STICKY_PASS 3 */
    unsigned char group_reduce_shift_failval; /* FAILVAL_PRIOREND 0 .. FAILVAL_100PCT 3 */
    /* -- COLLAT_GROUPS INDEPENDENT: the association set the group belongs to (itself included) -- */
    int16_t group_n_assoc_set;
    int16_t *group_assoc_set;             /* owned by the association-set builder */
    unsigned char group_swap_asset_flags; /* 1 CDS/TRS, 2 CPS, 4 unfunded CDS/TRS, 8 CDS/TRS covering interest shortfall */
    /* -- Group tree finalisation (cmogrouptree.cpp) -- */
    uint32_t group_has_assets;            /* asset-presence flags, a parent ORs its children's */
    int32_t group_assoc_map_n;            /* bytes of group_assoc_map (owned once set here) */
    unsigned char group_tree_mark;        /* work mark of the tree walks */
    double *group_pricing_vect1;          /* two per-period vectors only groups with a pricing unit keep, owned */
    double *group_pricing_vect2;
    /* -- Run form of the collateral (engine/groups/cmogroup_vect.cpp, cmowavg.cpp) -- */
    struct POOL_INFO *group_wavg_pip;     /* the group's weighted-average pool, owned */
    double group_wavg_coupon;             /* its coupon and servicing fee */
    double group_wavg_servfee;
    double group_wacio_notional;          /* a stripped group's WAC-IO notional: its pools' rates above the strip */
    double group_wacio_coupon;            /* the gross rate weighted by that notional (kept while it is 0) */
    MB group_mb;                          /* the group's calculator block: its vectors hold the group's cash flows */
    uint32_t group_extra_flags;           /* GROUP_EXTRA_*: feature vectors of the block its collection carries up */
    double *group_vexcessintcash;         /* per-period vectors (cmo_max_cf_vectsize + 21 doubles), owned */
    double *group_vbondvals;
    double *group_vnetint;                /* beginning balance times net coupon / 1200 */
    double *group_vnetint_alt;            /* the same at the gross coupon */
    double *group_vnetint_mtgdue;
    double *group_varm_margin;
    double *group_vservcash;
    double *group_vnegam;
    double *group_vdraws;
    double *group_vdelinq;
    double *group_vreinv_days;
    double *group_vcash_reduction;
    double *group_vint_reduction;
    double *group_vsale_gains;
    double *group_vdefeased_bal;
    double *group_vfee_amt;
    double *group_vcfadj[7];
    unsigned char group_skip;             /* the group's cash flows are not calculated this run */
    int32_t group_paiddown_per;           /* first collateral period with no balance, 0 none */
    /* -- Collateral transaction sets (cmocdx.cpp) -- */
    struct CDX_TRANSACT *group_last_transact; /* the group's latest transaction, not owned */
    struct GROUP_CASH *group_cash;        /* the CASH collateral element, owned */
    double group_init_proceeds;           /* initial proceeds still available (group 0) */
    double group_init_int_proceeds;
    double group_init_princ_proceeds;
    /* -- Deal statistics (cmodealstats.cpp): DEALSTATS lists, owned -- */
    struct DEALSTATS *group_dealstats;        /* of the base file */
    struct DEALSTATS *group_dealstats_cur;    /* of the latest update */
    struct DEALSTATS *group_dealstats_prev;   /* of the previous update */
    struct DEALSTATS **group_dealstats_adv;   /* ADVANCED 1 .. 12 of the latest update (12 heads), or NULL */
    int32_t group_max_dealstats_adv;          /* highest ADVANCED number seen */
    double *group_absi_reported;              /* ABS_SUMMARY_INFO collateral figures without an item (7 slots), or NULL */
    float *group_cpr;                         /* reported CPRs: 1, 3, 6 months at 0 .. 2, 12 months at 4, life at 5; 99999 not reported; or NULL */
    int32_t group_n_pools_at_parse;      /* pools added to the group's parse-time totals */
    unsigned char group_placeholder_face_taken; /* a placeholder pool took the group's balance as its face */
    unsigned char group_coll_marks;       /* bit 0x1: no scheduled and unscheduled principal (with the deal's bit) */
    /* -- Per-period vectors kept under deal switches (engine/groups/cmogroup_vect.cpp), owned -- */
    double *group_vwal_princ, *group_vwal_princ_base; /* coll-need bit 0x10000 (WAL_PRINC) */
    double *group_vfixed_fee;                 /* bit 0x8000: the loans' fixed fee amounts */
    double *group_vpend_forb;                 /* the forbearance new-default switch: pending forbearance amounts */
    double *group_vnetlifecap;                /* bit 0x1 (COLL_NET_LIFECAP) */
    double *group_vremterm;                   /* bit 0x2 (COLL_REMTERM) */
    double *group_vxrsio_int;                 /* bit 0x100 (XRS IO rate) */
    double *group_vxrsio_int_unmod;           /* bits 0x100 and 0x80 */
    double *group_vstl_misc[9];               /* student-loan values by kind */
    double *group_vaddl_bv[CMO_GROUP_ADDL_BV]; /* the loans' book values by ADDL_BVINFO table 1.. (COLL_ADDL_BVINFO) */
    double *group_vstl_stage[7][2];           /* per student-loan stage: balance and pending amount */
    double *group_vrml_misc[8];               /* reverse-mortgage values by kind */
    /* -- Collateral readers (engine/groups/cmogroup_vect.cpp) -- */
    double *group_vp_misc_ovr[5];             /* principal-kind overrides 12 .. 16 (-1e20 unset), owned */
    double *group_vi_misc_ovr[3];             /* interest-kind overrides 13 .. 15 (-1e20 unset), owned */
    double group_start_princ;                 /* principal collected before collateral period 1 */
    double group_start_int;                   /* interest collected before collateral period 1 */
    double group_start_cash;                  /* cash collected before collateral period 1 */
    double group_princ_addon;                 /* principal added by traded collateral */
    double group_excess_sub_amt;              /* EXCESS_SUB_AMT of the period (cached) */
    /* -- Loss accumulations of the run (engine/groups/cmogroup_loss.cpp) -- */
    double group_delinq_loss_accum;           /* DELINQ_LOSS_ACCUM */
    double group_hazard_loss_accum;           /* kept by the special-loss rules; read here */
    double group_bankrupt_loss_accum;
    double group_fraud_loss_accum;
    double group_liquidate_accum;             /* LIQUIDATE_ACCUM */
    double group_default_accum;               /* DEFAULT_ACCUM */
    double *group_vdelinq_loss_accum_ovr;     /* per-period overrides, -1e20 unset, owned */
    double *group_vliquidate_accum_ovr;
    double *group_vdefault_accum_ovr;
    float *group_psa;                         /* reported PSAs over 1, 3, 6, 9, 12 months; 99999 not calculated; or NULL */
    /* Collateral group balances (engine/groups/cmocollat_bal.cpp). */
    double group_override_origbal;            /* original collateral balance given by an override */
    unsigned char group_override_origbal_set; /* the override is in force */
    double group_outstanding_bal;             /* outstanding collateral balance */
    unsigned char group_is_outstanding_leaf;  /* its outstanding balance stands even when 0 */
    /* -- Yield-maintenance expiry (engine/collat/cmocollat_grouplinks.cpp); the first is group_ym_nmonths -- */
    int16_t group_ym_cluster_expire;      /* clustered prepayment-penalty expiry period */
    /* -- Markers read by the override-asset permission (set by the group readers; clear until they do) -- */
    unsigned char group_ovrd_collat_mark;
    unsigned char group_ovrd_first_mark;
    /* -- Rate indexes of the child tranches backing its pools (engine/collat/cmocollat_index.cpp), owned -- */
    int32_t *group_v_indexnos;
    int32_t group_n_indexnos;
    char **group_v_index_texts;           /* the backing tranche's name for each entry */
    int32_t group_n_index_texts;
    unsigned char group_fed_by_exploded;  /* a domain head's group fed by an exploded child's collateral */
    /* -- Period-0 information of the collateral entry (engine/clustering/cmoclust.cpp) -- */
    struct BVINFO *group_bvinfop;         /* bond-value records, one per table, owned (engine/collatrun/cmocollat_cf.cpp) */
    unsigned char group_interest_only;    /* 0 no, 1 derived from its pools, 2 declared by COLLAT_GROUPS INTEREST_ONLY */
    unsigned char group_has_pools;        /* a pool of the collateral list belongs to the group */
    /* -- Cash, reinvestment and additional fees of the period (engine/groups/cmogroup_rates.cpp) -- */
    double group_cash_held;               /* cash held back from the period's collections */
    double group_reinv_income;            /* reinvestment income of the period; 0 not yet computed, 1e-20 computed as 0 */
    double group_reinv_income_alt;        /* the same on the alternative day count */
    double group_reinv_carry;             /* income carried into the period */
    double group_reinv_carry_alt;
    double group_ascoll_bal;              /* what AS_COLLECTION credits earned for the group, with its own earnings; 0 after a payment */
    double group_ascoll_earned;           /* those earnings of the AS_COLLECTION amounts, accumulated */
    double group_master_serv_addl_amt;    /* the period's value of the master-servicing ADDL_AMT */
    double group_trustee_addl_amt;        /* the period's value of the trustee ADDL_AMT */
    double group_servfee_paid;            /* servicing fee the payment rules paid in the period */
    /* Per-period vectors kept only where the deal asks for them, owned; NULL none
    ** (overrides hold -1e20 where unset). */
    double *group_vnetrate_ovr;           /* net rate given for the period */
    double *group_vnetlifecap_ovr;        /* net life cap given for the period */
    double *group_vxrsio_rate_ovr;        /* XRS IO rate given for the period */
    double *group_varm_bals;              /* balance of the ARM loans (with cmo_arm_sums) */
    double *group_varm_servfee;           /* servicing fee of the ARM loans */
    double *group_vpart_prepay_from_dd;   /* partial prepayments from the due date */
    double *group_vpart_prepay_to_dd;     /* partial prepayments to the due date */
    /* -- Run totals and period markers collected from subgroups (engine/groups/cmogroup_collect.cpp) -- */
    double group_pool_amt_sum;
    unsigned char group_pool_amt_set;
    double group_accrued_int_sum;
    unsigned char group_delinq_on_default_used;
    signed char group_depth_max;
    int32_t group_last_per;               /* last collateral period with flows, 0 not known */
    int32_t group_paid_down_collatper;
    int32_t group_paid_down_recheck;
    double group_paid_down_cap;
    int32_t group_sched_remterm_max;
    unsigned char group_refresh_state;    /* 0 not refreshed, 1 being refreshed, 2 refreshed */
    char group_common_name[64];           /* the name all its subgroups share, "" none (cmo_group_name_mode 2, 3) */
    int32_t group_common_groupno;         /* the first subgroup that carried it */
    /* -- Skip marks of a run (engine/groups/cmogroup_refresh1.cpp); group_skip is set for mark 2 -- */
    unsigned char group_skip_calc;        /* 0 not marked, 1 computed, 2 skipped, 3 partly (a subgroup skipped) */
    double group_parse_bal;               /* balance of the group's loans summed while the deal is read */
    double group_orig_bal;                /* base of COLL CURBAL_PCT / CURBAL_FRAC, set with the skip marks */
    /* -- Excess interest (engine/accounting/cmoacct_int.cpp) -- */
    double group_per_excess_int;          /* collateral interest of the period left after the bonds' */
    /* -- Overcollateralisation (engine/period/cmopay_oc.cpp) -- */
    double group_orig_bond_bal;           /* bonds the group backs: original, current */
    double group_cur_bond_bal;
    double group_orig_sub_bal;            /* their subordinate part: original, latest update, current */
    double group_upd_sub_bal;
    double group_cur_sub_bal;
    double group_orig_pbg_sub_bal;        /* the subordinate part under a PRORATA_BY_GROUP class */
    double group_upd_pbg_sub_bal;
    double group_cur_pbg_sub_bal;
    double group_oc_orig;                 /* OC at issue, as of the latest update, now */
    double group_oc_upd;
    double group_oc_cur;
    double group_oct_val;                 /* OC value and target of OCT_VAL deals */
    double group_oct_target;
    double group_explicit_oc_val;         /* the OC tranche's balance (group_explicit_oc) */
    unsigned char group_no_oc;            /* OC forced to 0 */
    unsigned char group_explicit_oc;      /* the OC value comes from the OC tranche */
    unsigned char group_cross_group;      /* cross-group blocks add to it even when it holds their group */
    /* -- Interest shortfalls of the period (engine/period/cmopay_intshort.cpp) -- */
    double group_nsints[4];               /* passed on to the classes, by kind FULLPREPAY .. SSRA */
    double group_intshort_comp;           /* the servicer's compensation */
    unsigned char group_own_intshort;     /* the group compensates and passes on its shortfalls itself */
    /* -- Period markers of a payment-to-payment run (engine/collatrun/cmopmt2pmt.cpp) -- */
    int32_t group_last_collatper;         /* last collateral period in which the group's pools are active */
    int32_t group_last_collatper2;        /* its copy for the tranches */
    int32_t group_redeem_collatper;       /* collateral period of the group's redemption, 0 none */
    unsigned char group_continue_flag;    /* a pool without balance still has cash to come */
    /* -- SHIFT% of the payment-rule pass (engine/symvalues/cmosymbl_shiftint.cpp) -- */
    unsigned char group_shift_last_test;  /* REDUCE_WHEN: 1 passed, 0 failed, 2 not tested */
    unsigned char group_shift_computed;   /* SHIFT% computed in this pass; cleared at each pass and run start */
    double *group_user_stepdown;          /* the host's stepdown SHIFT% by deal period (percent), not owned; NULL none */
    int32_t group_user_stepdown_last;     /* its last index */
    /* -- Added cash flows of the host (engine/cfrun/cmoi_holdback.cpp): three slots, owned; NULL none -- */
    struct GROUP_ADDLCF *group_adcps[3];
    /* -- Update-file group state (engine/cduwrite/qelmwcdu_group.cpp) -- */
    void *group_delinq_trigp;             /* the group's delinquency-trigger record, NULL none */
    int32_t group_delinq_trig_n;          /* its entry count */
    unsigned char group_shiftint_on_xrs;  /* an XRS pseudo group that still carries its SHIFTING_INTEREST line */
    /* -- Expenses of the group paid this period (engine/period/cmopay_expense.cpp) -- */
    double group_expense_amt[2];
    /* -- Contributions to the top deal (engine/addlinfo/cmoaddlinfo_contrib.cpp), owned -- */
    struct CONTRIBFRAC *group_contribfrac; /* NULL until the tree's walk reaches the group */
    unsigned char group_contribfrac_done; /* the walk below the group has finished */
    struct DEALTREE *group_dealtree_list; /* descendant groups flowing into this one, in insertion order */
    /* -- Account holdbacks of the host (engine/cfrun/cmoi_holdback.cpp): by account 0 .. 2, owned; NULL none -- */
    struct GROUP_AHB *group_ahbps[3];
    /* -- Collateral trades booked into the group (engine/waterfall/cmorules_recollat.cpp) -- */
    double group_held_total;              /* cash held back by trades (RBC_HOLD) */
    double group_funded_total;            /* cash the host's buy calls took from the group (negative) */
    double *group_vswap_asset_adj;        /* sale gains of a CDS/TRS asset without HEDGE less the balance change, by period; owned, NULL none */
    /* -- Added cash of the host booked into the group (engine/cfrun/cmoi_holdback.cpp) -- */
    double *group_vaddlcf;                /* added cash by collateral period; owned, NULL none */
    /* -- Strip holdback groups of a ground group (engine/cfrun/cmoi_holdback.cpp) -- */
    struct GROUP **group_xrs_hbgroups;    /* by strip of group_v_xrsp ("XRS_HOLDBACK", number -999), owned; NULL none */
    /* -- Overcollateralisation (engine/period/cmopay_oc.cpp) -- */
    double *group_vexcluded_coll;         /* collateral kept out of the OC (OC option 4) by collateral period; owned, NULL none */
    /* -- Balance a redemption's price shares weigh the group by (engine/period/cmopay_optredeem_exec.cpp) -- */
    unsigned char group_exclude_bal;      /* exclusion flag: group_excluded_bal is kept out of the group's balance */
    double group_excluded_bal;            /* the group's excluded balance */
    double *group_vadded_bal;             /* balance added to the group's, by collateral period; owned, NULL none */
    /* -- Loan status of the run (engine/period/cmopay_run.cpp) -- */
    struct GROUP_LOANSTAT *group_cdu_loanstat[13]; /* the latest update's GRP_LOANSTAT records by month back; owned */
    double *group_vdelinq_status[3];      /* delinquent balance of statuses 1 .. 3 by collateral period; owned, NULL none */
    /* -- Payment delinquency of the loans (engine/loanstep/cmombs_user_collect.cpp) -- */
    double *group_vpmt_delinq[6];         /* delinquent balance, interest, principal, liquidated interest and principal, cured; by collateral period, owned, NULL none */
} GROUP;

enum { GROUP_CASH_VECT_N = 1237 };

/* One excess-servicing band of a group. */
typedef struct XRS {
    int32_t xrs_parent_groupno;           /* the real group of the band */
    int32_t xrs_xrsno;                    /* band number, -1 the IO strip */
    int32_t xrs_groupno;                  /* on a band of a real group: its XRS pseudo group, 0 none */
    EXPR xrs_frac_expr;                   /* DEFINE XRSFRAC formula, owned (released with the band) */
    double *xrs_avg_history;              /* AVG_COLL's averaging history of the strip, owned */
    double xrs_rate;                      /* the band's pass-through rate (percent) */
    double *xrs_vwtsum[17];               /* per collateral value type, xrs_nvals sums by period, owned */
    double *xrs_vfrac;                    /* per-period fractions, owned; NULL for groups that keep none */
    int32_t xrs_nvals;                    /* entries of each vector */
    double *xrs_vdelinq[4];               /* delinquent balance of the strip by period: [0] in all, [1 .. 3] by status; owned, NULL none */
} XRS;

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
/* Entries of pb_notional_refs: at most 99 targets and the end mark. */
enum { CMO_MAX_NOTIONAL_REFS = 100 };

/* ---- Block use shares and clock copies (cmotranche_use.cpp) ---- */

/* Reads a USE share into the block entry; with_of 1 for the USE
** line of a TRANCHE record (OF and the block it names follow). */
void pars_blk_use(struct CMO *cmop, BLOCK_REF *entryp, int with_of);

/* What a tranche's TRANCHE record and header keywords made it own: its
** type, full name, PAID_DOWN_WHEN and price-yield formula (the record
** itself, its block list and its name go with cm_free_declared_tranches). */
void cm_free_tranche_fields(struct CMO *cmop, TRANCHE *trp);

/* A tranche's block entries and component entries, both lists left empty. */
void cm_free_tranche_entry_lists(struct CMO *cmop, TRANCHE *trp);

/* ---- Block-line steps shared with the base-file BLOCK record (cmotranche_tr.cpp) ---- */

/* pb_lag_months from the stage's interval, the first payment date and the
** delay; the deal keeps the largest. */
void cm_set_block_lag_months(struct CMO *cmop, BLOCK *blkp);
/* The deal's earliest block payment date and the clock date derived from it. */
void cm_note_block_first_paydate(struct CMO *cmop, const BLOCK *blkp);

/* ---- Collateral, credit and hedge pseudo tranches (cmopseudo_tranche.cpp) ---- */

/* Root-group kinds of cm_make_collat_tranche beside 4 (COLLAT). */
enum { TRANCHE_KIND_COLLAT = 4, TRANCHE_KIND_COLLAT_NET = 100, TRANCHE_KIND_COLLAT_IO = 104, TRANCHE_KIND_IRR = 11,
       TRANCHE_KIND_HEDGE_LEG = 12, TRANCHE_KIND_HEDGE = 13, TRANCHE_KIND_XRS_COLLAT = 14 };
/* The collateral pseudo tranche of group g with its block (kind 4, or 100
** to 104 for the root group's variants); NULL when the group gets none. */
TRANCHE *cm_make_collat_tranche(struct CMO *cmop, int groupno, int kind);
struct POOL_INFO;
/* Adds the pool's balances (a at the current collateral period; a in the
** base file, else b, at the period before) to its group and to the subset
** groups it belongs to (strip groups by its strip fraction). */
void cm_coll_groupno_updates0(struct CMO *cmop, struct POOL_INFO *pip, double a, double b);
/* Deal-clock services of a new pseudo tranche's block (placeholders of the
** deal clock; weak, tests/support/pseudo_clock_double.cpp replaces them). */
void cm_setup_block_abs_clock_info(struct CMO *cmop, BLOCK *blkp);
void cm_setup_block_settle_clock_info(struct CMO *cmop, BLOCK *blkp, int64_t settle_date);
void cm_setup_tr_settle_clock_info(struct CMO *cmop, TRANCHE *trp, int64_t settle_date);
void cm_alloc_hist_pmts(struct CMO *cmop, TRANCHE *trp, int length);

/* ---- Tranche header keywords (cmotranche_keys.cpp) ---- */

/* Reads the header keywords of a TRANCHE record at the cursor into trp.
** raise 0: before the type word (a word that is no keyword ends the
** reading); 1: after it (every word must be a keyword). */
void pars_any_tranche_keywords(struct CMO *cmop, TRANCHE *trp, int raise);

#endif
