/*
** Balance reductions of blocks, the small tranche and block helpers, the
** pass that finishes the tranches and blocks once the tranche part of a
** file is read, and the tranche identifier section.
**
** Ownership: a block owns its reduction list (pb_pbbr_list), a tranche its
** copy (t_pbbr_list) and its identifier, rating and comment texts; all of
** them go with the deal (cmo_free_tranche).
*/
#ifndef CMOBTS_H
#define CMOBTS_H

#include <cstdint>

#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"

/* ---- Balance reductions ---- */

/* Flags of cm_apply_block_origbal_reduced_to. */
enum { PBBR_APPLY_CURRENT = 0x01, PBBR_APPLY_START = 0x02 };

/* The entry in force at the date: the last whose month is not after the
** date's month, the first when all are later; NULL without a list. */
PBBR *cm_get_pbbrp(CMO *cmop, const BLOCK *blkp, int64_t date);

/* Takes up the update month cdu_date for every block with a reduction list:
** PBBR_APPLY_CURRENT sets pb_pbbr_cur and pb_pbbr_prev; PBBR_APPLY_START
** sets pb_pbbr_start once and makes its balance the original balance. */
void cm_apply_block_origbal_reduced_to(CMO *cmop, int64_t cdu_date, int flags);

/* 1 when the tranche's first block is reduced to zero at period n (and was
** not at n - 1), else 0. */
int cm_tr_reduced_to_zero_curper(CMO *cmop, TRANCHE *trp, int n);

/* 1 when the tranche's first block is reduced to zero from the start. */
int cm_tr_reduced_to_zero_start(CMO *cmop, TRANCHE *trp);

/* The fraction of the tranche a face amount is, on the tranche's original
** balance: of its issue balance when its first block is reduced to zero
** from the start, else of t_origbal, else of t_orig_notional_bal, else 1.
** (The statistics' own fraction, cmo_face_to_frac_of_tranche, can also
** take the handle's price/yield basis.) */
double cm_face_to_frac_of_tranche_origbal(CMO *cmop, TRANCHE *trp, double face);

/* The tranche's list of reductions in tranche balances (made on the first
** call, kept in t_pbbr_list), or NULL. */
PBBR *cm_tr_pbbr_list(CMO *cmop, TRANCHE *trp);

/* Releases a reduction list and clears its holder. */
void cm_free_pbbr_list(CMO *cmop, PBBR **listpp);

/* Reads ORIGBAL_REDUCED_TO (changed 0) or ORIGBAL_CHANGED_TO (changed 1)
** after its keyword into the block's reduction list. */
void cm_pars_blk_origbal_reduced_to(CMO *cmop, BLOCK *blkp, int changed);

/* Divides an update-file amount of the block by the factor in force at the
** update month (the one a month earlier with prev, for an AFTER_PMT entry)
** and multiplies it by the factor applied to the original balance; a block
** without a list keeps the amount. */
double cm_pbbr_scale_amount(const BLOCK *blkp, double amount, int prev);

/* ---- Tranche and block helpers ---- */

/* The first five reported values become 8888888.0, the payment date 0. */
void cm_reset_t_reported(CMO *cmop, TRANCHE *trp);

/* The marks of values a tranche has not been given yet: no discount-margin
** index (-1), issue price -1.0, issue yield 9999999.0, the four collars
** 8888888.0 in PSA as the alternative unit, and the reported values reset.
** Every TRANCHE record and every pseudo tranche starts from them. */
void cm_tranche_initial_values(CMO *cmop, TRANCHE *trp);

/* Updates t_notional_type and t_no_principal for one block entry; the
** caller starts them at TRANCHE_NOTIONAL_UNKNOWN and 1. */
void update_tranche_notional_type_from_block(TRANCHE *trp, const BLOCK *blkp, const BLOCK_REF *ep);

/* The balance of the blocks attached to the band alone. */
double cm_xrsbal_from_blks(CMO *cmop, const struct XRS *xrsp);

/* Appends a copy of the string to the vector unless an equal one is there
** (cmop NULL: the plain allocator). */
void cm_add_unique_string_to_vector(CMO *cmop, char ***vectp, int32_t *countp, const char *text, int grow);

/* ---- Pointer vectors ---- */

/* Links tranches 1 .. n into the real-tranche chain, ending at the
** residual tranche. */
void cm_make_rtranches(CMO *cmop);

/* (cm_bts_ptrs_create is declared with the record parsers, cmorecords.h.) */

/* ---- The identifier section ---- */

/* Reads one line for trp (mode 0 MISCINFO, 1 CUSIP, 2 FACTOR, 3 an
** additional payment of an archive; real_trp: the tranche a mode-3 line is
** for, trp then a temporary copy). */
void pars_1tr_cusips_etc(CMO *cmop, TRANCHE *trp, int mode, TRANCHE *real_trp);

/* Mode 3 through a temporary tranche, an error dropping the line only; the
** other modes call pars_1tr_cusips_etc. */
void pars_1tr_cusips_etc_addlpmt_cdu(CMO *cmop, TRANCHE *trp, int mode);

/* Releases what the identifier section gave the tranche. */
void cm_free_tranche_ident_fields(CMO *cmop, TRANCHE *trp);

/* The parse-error hook of a mode-3 line. */
int cm_pars_addlpmt_cdu_errdie_trap(CMO *cmop, void *ctx, int level, const char *msg);

/* Converts a nine-character CUSIP into its MUSIP form (target: 10 bytes;
** source and target may be the same); 1 when the source is no
** convertible CUSIP (engine/query/qelmsubs_tranche.cpp). */
int cmo_cusip_to_musip(const char *source, char *target);

/* Releases the deal's list of used rating agencies. */
void cm_free_deal_ident_fields(CMO *cmop);

#endif
