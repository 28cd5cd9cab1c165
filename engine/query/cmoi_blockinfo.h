/*
** Block descriptions of a tranche (cmoi_blockinfo.cpp): one BLOCKINFO per
** block, linked in block order, with its coupon terms and stage
** transitions, for the host's qelm_tranche_blocks. The list owns every
** record and what hangs on it; cmo_free_tranche_block_list releases it.
*/
#ifndef CMOI_BLOCKINFO_H
#define CMOI_BLOCKINFO_H

#include <cstdint>

#include "engine/runtime/cmo.h"

struct BLOCK;
struct GROUP;
struct BLOCKINFO;

/* One stage of a block: when it starts and ends, what it changes. */
typedef struct BLOCKINFO_TRANSITION {
    int16_t bit_start;
    int16_t bit_kind;
    int16_t bit_end;
    uint8_t bit_final;
    uint8_t bit_change_marks[11]; /* change kinds 1 to 11 */
    struct BLOCKINFO *bit_valuesp; /* only the changed values, owned */
} BLOCKINFO_TRANSITION;

typedef struct BLOCKINFO {
    struct BLOCKINFO *bi_nextp;
    int32_t bi_blockno;
    int32_t bi_groupno;
    int32_t bi_source_groupno;
    void *bi_class_linkp;
    double bi_origbal;
    double bi_bal[2];
    double bi_amount;
    int32_t bi_notional_kind;     /* 0 to 7 */
    int32_t bi_notional_n;
    int32_t *bi_notional_srcs;    /* ended by a negative number, owned */
    double bi_notional_vals[2];
    double bi_notional_ratio;     /* 1.0 when not computed */
    int32_t bi_pay_mode;          /* 1 own dates, 2 otherwise */
    int32_t bi_special;
    int32_t bi_pmts_per_year[2];
    int32_t bi_firstpay_offset;
    int32_t bi_reset_pmts_per_year;
    int32_t bi_reset_value;
    double bi_share[2];
    int32_t bi_delay_days;
    int32_t bi_dc_items[3];
    int32_t bi_dc_code;
    int16_t bi_busday_rule[2];
    const char *bi_busi_center;   /* the environment's name, not owned */
    int32_t bi_flags;
    int32_t bi_coupon_byte;
    double bi_rates[2];
    int32_t bi_signed_byte;
    int32_t bi_anchor;
    int32_t bi_indexno;           /* -1 none; 9991 a linear net-rate formula */
    int32_t bi_index_lag;
    char *bi_index_name;          /* "NONAME" when none, owned */
    void *bi_mult_blockp;
    double bi_index_factor;
    double bi_margin;
    double bi_index_ceiling;
    double bi_step_margin;        /* 8888888.0 when absent */
    int32_t bi_margin_ref;
    int32_t bi_ceiling_ref;
    double bi_coupon_limits[2];
    double bi_floor;
    double bi_cap;
    int32_t bi_dc_days[2];
    uint8_t bi_dc_bytes[2];
    long bi_dates[7];             /* YYYYMMDD */
    int32_t bi_ncollars;
    void *bi_collarsp;
    void *bi_rulep;
    int32_t bi_nrules;
    int32_t bi_rule_kind;
    int32_t bi_class_mode;
    int32_t bi_center_pos;        /* 3 when not found */
    int32_t bi_index_choice;
    int32_t bi_index_choice2;
    int32_t bi_stage_mark;
    int32_t bi_nxrs;
    void **bi_xrsp;               /* owned vector of band pointers */
    int32_t bi_ntransitions;
    BLOCKINFO_TRANSITION *bi_transitions; /* owned */
} BLOCKINFO;

/* ---- The list ---- */
/* Frees *headp, builds the list for the tranche into it and returns the
** number of blocks described (modes 0 and 1 the tranche's blocks, 2 its
** group list's; any other mode describes nothing). */
int cmo_make_tranche_block_list(CMO *cmop, int t, int mode, int linear, BLOCKINFO **headp);
/* Releases the list and nulls *headp. */
void cmo_free_tranche_block_list(CMO *cmop, BLOCKINFO **headp);
/* The stage transitions of one entry: each transition's own description,
** then the vector; the vector cleared and the count set to 0. */
void cmo_free_v_blkstage_transitionp(CMO *cmop, BLOCKINFO *bip);

/* ---- One record's coupon entries ---- */
void cm_coupon_margin_to_blockinfo(CMO *cmop, BLOCKINFO *bip, struct BLOCK *blkp);
void cm_coupon_index_ceiling_to_blockinfo(CMO *cmop, BLOCKINFO *bip, struct BLOCK *blkp);
void cm_coupon_index_to_blockinfo(CMO *cmop, BLOCKINFO *bip, struct BLOCK *blkp, int linear);
void cm_businessdayp_to_blockinfo(CMO *cmop, BLOCKINFO *bip, struct BLOCK *blkp);
/* The index lag a block reports. */
int cmo_block_index_lag_to_report(CMO *cmop, struct BLOCK *blkp);

/* ---- XRS bands below an XRS pseudo group ---- */
int count_xrs_ground_groups(CMO *cmop, struct GROUP *gp);
int fill_xrs_pointer_vec(CMO *cmop, struct GROUP *gp, int pos, void **vec);

#endif
