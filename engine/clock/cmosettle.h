/*
** The settlement clock of a run and the choice of its update months: the
** settlement pay date and period, the blocks' entitled periods and accrued
** days, the base and latest update months of a stand-alone deal, and the
** names, existence and opening of the monthly update files.
*/
#ifndef ENGINE_MODEL_CMOSETTLE_H
#define ENGINE_MODEL_CMOSETTLE_H

#include <cstdint>

#include "engine/runtime/cmo.h"

struct BLOCK;
struct TRANCHE;

/* Flags of cm_setup_settle_clock_info. */
enum { CM_SETTLE_DEAL_ONLY = 1, CM_SETTLE_NO_MOVE_BACK = 2 };

void cm_setup_settle_clock_info(CMO *cmop, int64_t settle_date, int flags);
/* Redoes the settlement clock, the base month and the collateral clock for
** cmo_settle_date; returns cm_date0. */
int cm_reset_settle_info(CMO *cmop);
/* The block calendar, a block's settlement clock (returns its entitled pay
** date, capped at the deal's settlement pay date) and a tranche's. */
void cm_clock_setup_block(CMO *cmop, struct BLOCK *blkp);
int64_t cm_clock_block_settle(CMO *cmop, struct BLOCK *blkp, int64_t settle_date, int may_move_back);
void cm_clock_tranche_settle(CMO *cmop, struct TRANCHE *trp);
/* The block's first interest pay date at or after the pay date (mode 0:
** every reason to pay interest; another mode: the frequency alone), and its
** interest pay date before the pay date (the dated date plus the delay
** before the block's first). */
int64_t cmo_blk_paydate_to_int_paydate(CMO *cmop, struct BLOCK *blkp, int64_t paydate, int mode);
int64_t cm_blk_paydate_to_prev_int_paydate(CMO *cmop, struct BLOCK *blkp, int64_t paydate);
int64_t cm_blk_paydate_to_accr_start_date(CMO *cmop, struct BLOCK *blkp, int64_t paydate, int bd_adjust,
                                          int cap_at_dated, int plain_30);
/* The date whose index value the block's coupon of the pay date needs: the
** accrual start (no business-day move) put back IDX_DEAL_OFFSET - 1 months
** of the deal's clock. */
int64_t cm_blk_paydate_to_idx_need_date(CMO *cmop, struct BLOCK *blkp, int64_t paydate, int cap_at_dated, int plain_30);
/* The period whose index value the block needs at the deal's current date. */
int cm_blk_curdate_to_idx_need_curper(CMO *cmop, struct BLOCK *blkp);

/* Base, latest and settlement of the deal (early: 1 for CALC_LATEST_CDU_DATE). */
void cm_determine_cdu_dates(CMO *cmop, int early);
/* The deal clock and every block's calendar, before the months are chosen. */
void cm_open_cdu_set_clock(CMO *cmop);

/* ---- Update files ---- */

/* Existence codes of a month. */
enum { CDU_NONE = 0, CDU_FULL = 1, CDU_PARTIAL = 2, CDU_NO_NEW_DATA = 3 };

/* The deal's name for update-file paths; a name holding '/', '\\' or ".."
** is refused (fatal). */
const char *cm_cdu_file_dealname(CMO *cmop);
/* A path in the directory (or "." when empty) named after the deal, owned by
** the caller; the directory text is not changed. */
char *cm_cdu_dir_filename(CMO *cmop, const char *dir, const char *ext, const char *subdir, int yearflag, int yymm);
/* The path of a month's update file (owned by the caller). */
char *cm_get_pars_cdu_fn2(CMO *cmop, int yymm, int in_partial, int force_cdu);
int cm_cdu_exist2(CMO *cmop, int64_t cdu_date, int want_name, char **namep, int check_info_only, int no_sim);
int cm_is_payrule_cdu_date(CMO *cmop, int64_t cdu_date);
/* 1 when the partial update file at the path may be used (build_list: the
** "*" deal part takes its groups from the file). */
int cm_partial_cdu_ok(CMO *cmop, char *path, int yymm, int build_list);
/* 1 when every leaf group of the list (at least one) is named by the
** partial file's groups. */
int cm_partial_cdu_ok_for_vgroupnos(CMO *cmop, const int16_t *groups, int n);
/* 1 when the partial file names every leaf group of the deal. */
int cm_partial_cdu_has_all_groups(CMO *cmop);
/* 1 when the month's data lie after the as-of cut-off (path NULL: judged
** by the month's pay date alone). */
int cm_check_cdu_asof_date_after(CMO *cmop, char *path, int64_t cdu_date, int64_t cutoff);
/* Runs body with the record reader on the file at path (reading state 2),
** the reader's own position kept aside and given back afterwards, also
** when body raises; a file that cannot be opened raises the fatal error
** open_msg (a format with one %s for the path). */
void cm_with_cdu_file_read(CMO *cmop, char *path, const char *open_msg, void (*body)(CMO *, void *), void *argp);
int64_t cm_latest_cdu_search(CMO *cmop, int64_t start, int limit);
int64_t cm_latest_cdu_date_calc(CMO *cmop, int64_t base, int hist);
int64_t cm_earliest_cdu_date(CMO *cmop, int64_t month);
void cm_open_latest_cdu(CMO *cmop, int dont_open);
/* The reader bracket's end: the previous file name back, no current file. */
void cm_pars_file_close(CMO *cmop, char *prev_fname);
/* Closes and frees the current month's update file. */
void cm_release_cdu_file(CMO *cmop);

/* ---- Settlement figures (doors: engine/clock/cmosettle_hooks.h) ----
**
** The figures themselves are tranche accounting
** (engine/accounting/cmoacct_settle.h); these doors call what it registers. */

/* pb_accrued_int: the interest accrued from the accrual start to the settlement. */
void cm_calc_block_accr_int(CMO *cmop, struct BLOCK *blkp);
/* Mode 0 sets up again the coupons of blocks of recalculation kind 1, mode
** 1 takes the host's coupons of blocks of kind 2; both redo their accrued
** interest and then every tranche's settlement information. */
void cm_recalc_coupons_info(CMO *cmop, int mode);
/* The block's settlement balances at factor kind 0 (base) or 1 (current update). */
void cm_calc_block_settle_bal(CMO *cmop, struct BLOCK *blkp, int kind);

#endif
