/*
** Block keywords, block stages, floater terms and coupon formulas.
**
** cmo_pars_blk_keys reads the keywords written after a block's fixed
** fields on a block line (TRANCHE blocks, IRR, credit-enhancement
** reinvestment, pseudo tranches, hedge balances) into the block and its own
** stage, and ends the block with its defaults and consistency checks.
** NEXTSTAGE goes on in cmo_pars_blk_stages, which appends dated and WHEN
** stages to the block's chain; a floating block whose keywords gave no
** coupon terms reads them from the lines that follow (pars_blk_floater).
**
** Ownership: a block's stages (other than its own, embedded one), their
** rules, subnames and formulas, the block's DELAY and COUPONCAP rules, its
** cap/floor rows, index list and reset record belong to the block;
** cmo_free_blkp_elements releases them. The deal's scratch cap/floor row is
** the deal's (cm_free_block_terms_deal).
*/
#ifndef CMOPARS2_H
#define CMOPARS2_H

#include <cstdint>

#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"

/* ---- Block keywords ---- */

/* The block keywords by number (their position in blklist). */
enum {
    BLKKW_FLOAT = 0, BLKKW_FREQ = 1, BLKKW_DELAY = 2, BLKKW_DATED = 3, BLKKW_NEXT = 4, BLKKW_USE = 5,
    BLKKW_COLLECTION = 6, BLKKW_FUNGIBLE = 7, BLKKW_NONFUNGIBLE = 8, BLKKW_NOTIONAL = 9,
    BLKKW_SURPLUS_EXPECTED = 10, BLKKW_INTFREQ = 11, BLKKW_GROUP = 12, BLKKW_NO_NEG_SPREAD = 13,
    BLKKW_NO_NEG_COLL_I = 14, BLKKW_INTBAL_DELAY = 15, BLKKW_NO_NEG_ACCOUNT = 16,
    BLKKW_NO_INTSHORT_ACCUM_COMPOUND = 17, BLKKW_NO_INTSHORT_ACCUM = 18, BLKKW_XRS = 19, BLKKW_DAYCOUNT = 20,
    BLKKW_BUSINESS_DAY = 21, BLKKW_BUSINESS_CENTER = 22, BLKKW_NO_CLEANUP = 23, BLKKW_SURPLUS = 24,
    BLKKW_COUPONCAP = 25, BLKKW_INTPAY_WHEN = 26, BLKKW_SETTLE = 27, BLKKW_EVAL_COUPON_WITH_CF = 28,
    BLKKW_CREATION = 29, BLKKW_NO_SUPPORT_COUPON = 30, BLKKW_INTSHORT_CAP = 31,
    BLKKW_SHORTFALL_COMPOUND_RATE = 32, BLKKW_WAC_IO = 33, BLKKW_EXCLUDE_FROM_CREDSUPP = 34,
    BLKKW_NO_SUPPORT_BALANCE = 35, BLKKW_NEXTSTAGE = 36, BLKKW_NO_BUILD_TRANCHE = 37,
    BLKKW_OUTSIDE_OF_DEAL = 38, BLKKW_COUPON_INDEX = 39, BLKKW_COUPON_MULTIPLIER = 40,
    BLKKW_COUPON_MARGIN = 41, BLKKW_COUPON_FORMULA = 42, BLKKW_COUPON_CEILING = 43, BLKKW_COUPON_FLOOR = 44,
    BLKKW_ACCRUE_ON_NONPAY_BALRED = 45, BLKKW_CONTINUED = 46, BLKKW_COUPON_INDEX_CEILING = 47,
    BLKKW_COUPON_FIX = 48, BLKKW_CDU_STARTBAL = 49, BLKKW_FACTOR = 50, BLKKW_INCLUDE_IN_CREDSUPP = 51,
    BLKKW_SHORTFALL_COMPOUND = 52, BLKKW_SUPPLEMENTAL = 53, BLKKW_PAY_INT_ON_NONPAY_BALRED = 54,
    BLKKW_ORIGBAL_REDUCED_TO = 55, BLKKW_ORIGBAL_CHANGED_TO = 56, BLKKW_INTRINSIC_BALANCE_RATIO = 57,
    BLKKW_COUPON_INDEX_FLOOR = 58, BLKKW_MAY_RESURRECT_BY_RPL = 59, BLKKW_PAY_AT_PAYRULE_DATES = 60,
    BLKKW_COUNT = 61
};

/* The 61 block keywords, then NULL. */
extern const char *const blklist[];
/* The stage keywords (STAGEKW_*), then NULL. */
extern const char *const blklist_nextstage[];

/* The callers' allowed lists, each ended by -1. */
extern const int irr_allow_blk_keys[];
extern const int cred_reinv_blk_keys[];
extern const int pseudo_collat_blk_keys[];
extern const int pseudo_class_blk_keys[];
extern const int pseudo_hedgenet_blk_keys[];
extern const int pseudo_expense_blk_keys[];
extern const int hedge_blk_keys[];

/* Reading modes of cmo_pars_blk_keys. */
enum { BLKKEYS_TO_END = 0, BLKKEYS_ONE = 1, BLKKEYS_UNTIL_OTHER = 2 };

/* Reads the block keywords at the cursor into blkp (made, numbered and
** defaulted by the caller, its own stage in force). allowed: one of the
** lists above, or NULL; trp: the tranche whose record holds the block, or
** NULL; mode: BLKKEYS_*. */
void cmo_pars_blk_keys(CMO *cmop, BLOCK *blkp, const int *allowed, TRANCHE *trp, int mode);

/* A block's pb_index_lag while no COUPON_INDEX lag is given. */
enum { PB_INDEX_LAG_NONE = -999 };

/* The defaults a block's reader relies on: index lag PB_INDEX_LAG_NONE, no
** first index, no stage index, multiplier, ceiling and floor as unset. */
void cm_init_block_keyword_defaults(CMO *cmop, BLOCK *blkp);

/* ---- Stages ---- */

/* Modes of cmo_pars_blk_stages. */
enum { BLKSTAGE_CDI = 0, BLKSTAGE_CDU = 1, BLKSTAGE_FORECAST = 2 };
/* Modes of cm_copy_block_stage. */
enum { STAGECOPY_OVERLAY = 0, STAGECOPY_ALL = 1, STAGECOPY_GIVEN = 2 };

void cmo_pars_blk_stages(CMO *cmop, BLOCK *blkp, TRANCHE *trp, BLOCK_STAGE **stage_listp, int mode);
void cm_copy_block_stage(CMO *cmop, BLOCK_STAGE *dstp, const BLOCK_STAGE *srcp, int mode);
/* Appends copies of the source block's NEXTSTAGE stages to the end of the
** destination block's stage list. Each copy owns what it holds: its WHEN
** condition is read again from the source's formula text and its name is a
** copy. A copy is linked before it is filled, so that an error on the way
** releases it with the destination. */
void cm_append_nextstage_copies(CMO *cmop, BLOCK *dstp, const BLOCK *srcp);
void cm_init_stage_float_parameters(CMO *cmop, BLOCK_STAGE *stagep);
void cm_finalize_one_block_nextstage_start_dates(CMO *cmop, BLOCK *blkp);
/* Releases what a stage owns (not the stage itself). */
void cm_free_stage_terms(CMO *cmop, BLOCK_STAGE *stagep);
/* Releases an allocated stage with what it owns; clears the pointer. */
void cm_free_stage(CMO *cmop, BLOCK_STAGE **stagepp);
/* Releases every stage of the list that starts at firstp (cm_free_stage);
** clearing the head is the caller's. */
void cmo_free_stages_list(CMO *cmop, BLOCK_STAGE *firstp);

/* ---- Floater terms ---- */

void pars_blk_floater(CMO *cmop, BLOCK *blkp, TRANCHE *trp);
double pars_capflr_prev(CMO *cmop, const char *keyword, double *limitp);
double pair_expect_coupon(const BLOCK *blkap, const BLOCK *blkbp, double x);

/* ---- Coupon formulas and price-yield basis ---- */

/* PY_BASIS kinds (py_basis_list). */
enum { PY_BASIS_NONE = 0, PY_BASIS_PRINC_BAL = 1, PY_BASIS_NOTIONAL_BAL = 2, PY_BASIS_GROUP_BAL = 3,
       PY_BASIS_TRANCHE_BAL = 4, PY_BASIS_FORMULA = 5 };
extern const char *const trpy_list[];
extern const char *const py_basis_list[];

void cm_pars_coupon_formula(CMO *cmop, BLOCK *blkp, BLOCK_STAGE *stagep, const char *trname, char *subname);
int cm_pars_maybe_py_basis_info(CMO *cmop, TRANCHE *trp, int must);
/* Reads the basis formula in text, a lent work buffer (cm_alloc_tmpbuff). */
void pars_internal_py_basis_formula(CMO *cmop, TRANCHE *trp, char *text);
/* Gives trp the GROUP_BAL basis formula of group g, written with the
** group's name when it has one, else with its number. */
void cm_set_group_bal_py_basis(CMO *cmop, TRANCHE *trp, int g);

/* ---- Release ---- */

/* What a block owns: stages, rules, formulas, rows, index list, reset
** record. The record itself stays, for cmo_free_blkp or for a caller that
** reuses it (an embedded block, a block read again under REPLACE); a second
** call finds nothing. */
void cmo_free_blkp_elements(CMO *cmop, BLOCK *blkp);
/* A block with its parts; clears the pointer (NULL does nothing). */
void cmo_free_blkp(CMO *cmop, BLOCK **blkpp);
/* The per-scenario stage chains of every block (the deal's block list and
** the blocks of its IRR accounts): of one scenario, whose slots are cleared
** and whose blocks take their built-in stage again; or of all scenarios,
** with every block's stage vector. Blocks without one are skipped. */
void cm_free_v_scen_stages(CMO *cmop, int scen);
void cm_free_all_pb_v_scen_stages(CMO *cmop);
/* The deal's scratch cap/floor row and default business centre. */
void cm_free_block_terms_deal(CMO *cmop);

/* ---- Notional blocks (cmopars2_notional.cpp) ---- */

/* The NOTIONAL keyword's terms at the cursor (after NOTIONAL). */
void cm_pars_blk_notional(CMO *cmop, BLOCK *blkp);
/* One target or a list: code 2 tranche names, 1 block names. */
void cm_pars_notional_list(CMO *cmop, BLOCK *blkp, int code);
void cm_pars_blk_notional_balance_formula(CMO *cmop, BLOCK *blkp, int end_default);
/* 1 when the tranche (code 2) or block (code 3) has a FORMULA notional
** block with a BEGIN and no END formula. */
int cm_is_notional_formula_begin_no_end_trblk(CMO *cmop, int number, int code);
/* Graded check (level 12) of NOTIONAL WITH TRANCHE chains back to trancheno. */
void cm_check_notional_with_recursive(CMO *cmop, BLOCK *blkp, int trancheno);
/* The original notional balances of blocks and tranches (after loading). */
void cm_calc_tranche_orig_notional_bals(CMO *cmop);

/* ---- Excess-servicing bands of blocks (cmopars2_blkxrs.cpp) ---- */

struct GROUP;
/* The XRS keyword's terms at the cursor (after XRS). */
void cm_pars_blk_xrs(CMO *cmop, BLOCK *blkp);
/* Attaches band n of the group (of each constituent of a combined group). */
void cm_add_blk_xrs_group(CMO *cmop, BLOCK *blkp, int n, struct GROUP *groupp);
/* Attaches the bands that blocks named before their group had any. */
void cm_setup_delayed_blk_vxrsp(CMO *cmop);
/* Releases the block's band vector (not the bands). */
void cm_free_blk_xrsp_list(CMO *cmop, BLOCK *blkp);
/* The default band of a group without bands (the pass-through strips). */
void cm_setup_default_xrs_1grp(CMO *cmop, struct GROUP *groupp);

#endif
