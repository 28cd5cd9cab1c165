/*
** Tranche accounting of one period and the payment run around it: block
** coupons, accrual days and interest, block interest payment,
** scheduled and unscheduled principal, paid-down tests, the tranche
** amounts, the tranche-period records written to the result store, the
** set-up of a payment run from the deal's issue or update state and its
** close.
**
** Everything here works on the deal's own records (CMO, TRANCHE, BLOCK,
** GROUP) and allocates nothing but the run-report stream, which the caller
** owns, and the trigger save lists, which the deal's free list keeps.
**
** Built for deals of fixed-coupon blocks without class trees, credit
** enhancements, notional blocks, stages beyond the block's own, or
** history beyond the one update month; every other branch raises
** "<function>: not yet supported".
*/
#ifndef CMOACCT_PERIOD_H
#define CMOACCT_PERIOD_H

#include <cstdint>
#include <cstdio>

#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/records/tranches/cmotranche_acct.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"

struct BLOCK;
struct TRANCHE;
struct CLASS;
struct DAYCOUNT;
struct BUSINESSDAY;
struct BLOCK_STAGE;

/* The stages of a block and the stage in force: engine/records/blocks/cmoblock_stage.h. */

/* ---- Accrual days and interest (cmoacct_days.cpp) ---- */

/* 1 when period p is an interest pay period of the block. */
int cm_is_block_int_pay_per(CMO *cmop, BLOCK *blkp, int p);
/* cmo_calc_interest, cm_count_block_ndays_accrue_int, cm_init_block_flags,
** pay_blocks_int: engine/records/tranches/cmotranche_acct.h. */
/* The block's interest for the days at its current coupon (no reset split). */
double cmo_calc_block_interest(CMO *cmop, BLOCK *blkp, void *splitp, double *firstp, int ndays, int64_t paydate,
                               int period, double prev_coupon, double balance);
/* cm_get_bd_adj_accrue_enddate: engine/records/tranches/cmotranche_acct.h. */
void cmo_init_block_ndays_accrue_int(CMO *cmop, BLOCK *blkp, int init);
/* The period-start reset of one block. */
void cm_init_one_block_flags(CMO *cmop, BLOCK *blkp);
void cm_init_one_block_intpay_when_flag(CMO *cmop, BLOCK *blkp);
void cm_set_pb_has_cur_nsints(CMO *cmop, BLOCK *blkp);
/* The day-count code of a rule in period p (30/360 without a rule). */
int cm_daycount_method_at(const DAYCOUNT *dcp, int p);

/* ---- Coupons, block interest and principal (cmoacct_int.cpp) ---- */

/* The block's coupon for the period (fixed coupons). */
double cmo_get_block_coupon(CMO *cmop, BLOCK *blkp, int always);
double cm_get_coupon_val_adj_idx_date(CMO *cmop, BLOCK *blkp, int apply_caps);
double cm_get_block_known_coupon(CMO *cmop, BLOCK *blkp, int64_t date);
double cm_calc_block_couponcap(CMO *cmop, BLOCK *blkp);
void cm_calc_block_shortfall_couponcap(CMO *cmop, BLOCK *blkp);
/* The step-cap row in force at the date; the flag: a row up to it has a periodic cap. */
int get_capper(const BLOCK *blkp, int64_t date, int *periodic_capp);
/* cm_get_coupon_val: engine/records/tranches/cmotranche_acct.h. */
/* The block's interest: mode 1 the period's memo, 0 at the coupon in force,
** 2 as 0 on cmo_intbal_override. */
double cmo_earnings_on_block(CMO *cmop, BLOCK *blkp, int ndays, int mode);
void pay_block_int(CMO *cmop, BLOCK *blkp, int to_rules);
/* Splits the block's principal paid into scheduled and unscheduled parts. */
void cm_calc_blk_sched_unsched(CMO *cmop, TRANCHE *trp, BLOCK *blkp, double *schedp, double *unschedp);
double proceed_caps(CMO *cmop, BLOCK *blkp, int from_coupon, double prev_coupon, double coupon);
void cm_calc_excess_interest(CMO *cmop);
/* The tax values an earlier update month leaves missing, for taxable runs. */
void cm_calc_missing_cdu_taxpv(CMO *cmop);

/* ---- Paid-down tests (cmoacct_paiddown.cpp) ---- */

/* cm_tranche_paid_down: engine/records/tranches/cmotranche_acct.h. */
/* The block test itself (cmo_addl_check_block_paid_down answers with it). */
int cm_block_paid_down_test(CMO *cmop, BLOCK *blkp, int check_balance, int ignore_formula);
int cm_class_paid_down(CMO *cmop, CLASS *classp);
int cm_pay_tranche_collat_paiddown(CMO *cmop, BLOCK *blkp);
int cm_blk_collat_paiddown(CMO *cmop, BLOCK *blkp);
int cm_all_assoc_groups_paid_down(CMO *cmop, int groupno, int collat_per, int equal_counts, int for_tranches);
int cm_extend_blk_with_cred_maturbal(CMO *cmop, BLOCK *blkp);
double cmo_get_implied_writedown(CMO *cmop, TRANCHE *trp, int mode, int flag);
double cm_get_unrealized_writedownaccum(CMO *cmop, TRANCHE *trp, int mode, int alt, int force);
double cm_get_writedown_from_referenced_tranche(CMO *cmop, TRANCHE *trp, int mode, int alt, int force, int unrealized);

/* ---- Tranche amounts and period records (cmoacct_records.cpp) ---- */

void cm_map_block_to_tranche(CMO *cmop, TRANCHE *trp, double *dealbalp, double *nosupp_balp);
void wr_one_tranche_per(CMO *cmop, TRANCHE *trp, double interest, double principal, double cashflow, double balance);
void cm_set_dskiofld_cf_attrib(CMO *cmop, TRANCHE *trp, double *recp, int period);
void rewrite_one_tranche_per(CMO *cmop, TRANCHE *trp, int code, int is_pay_per, double amount, double amount2);
void cm_rewrite_one_tranche_per(CMO *cmop, TRANCHE *trp, const int *codes, const double *values);
void cm_update_tr_dskiofld_deferclaim(CMO *cmop, double *recp, TRANCHE *trp, int mode);
/* cm_get_child_dskiofld_amt: engine/records/tranches/cmotranche_acct.h. */
double cm_thread_get_child_dskiofld_amt(CMO *child, int trancheno, int period, int field);
void cm_check_irrbal_resets(CMO *cmop);
/* The record contents of a tranche of an ordinary kind (fields 0-3, 11, 15, 89). */
void cm_fill_tranche_record(CMO *cmop, TRANCHE *trp, double *recp);
/* The optional fields of a collateral pseudo tranche's record, from group
** groupno at the current collateral period: the coupon interest always,
** the others when their result vector is requested. */
void cm_fill_collat_tranche_record(CMO *cmop, TRANCHE *trp, int groupno, double *recp);

/* ---- Tranche payment of a period (cmoacct_paytr.cpp) ---- */

/* 0 go on, 1 the collateral is paid down, 2 every requested tranche is. */
int pay_tranches(CMO *cmop);

/* ---- The payment run (cmopay_run.cpp; cm_payinit is declared in cmopay_credit.h) ---- */

void cm_payfini(CMO *cmop);
/* The blocks' last interest pay date and accrued balance-reduction interest,
** which a run moves, back at the update's values: the close of a run, and
** every way out of a run that stops with an error. The tree form does it for
** the deal and every other deal of its tree. */
void cm_put_back_block_update_values(CMO *cmop);
void cm_put_back_tree_update_values(CMO *cmop);
/* The balance a block starts a run from: the factor of the update it was
** read with (of the base file at issue) on its original balance. */
double cm_block_update_balance(CMO *cmop, const BLOCK *bp);
void cmo_payfini_one_tranche(CMO *cmop, TRANCHE *trp);
void cm_complete_cfrun(CMO *cmop);
void cm_reset_triggers_curper(CMO *cmop, int mode, void *savelist);
int cm_first_nonzero_loss_forecast_per(CMO *cmop);
FILE *cm_create_report_file(CMO *cmop, const char *ext);
/* One known period of a tranche into the result store. */
void cm_init_known_tr_cfs_per(CMO *cmop, TRANCHE *trp, int index, int clear);
/* Group loan status and the period's block stages (save 1 remembers the
** stage lists of the period). The derived loan-status record of a group
** is the caller's (cm_free_group_loanstat). */
void cm_update_group_loanstat(CMO *cmop);
struct GROUP_LOANSTAT *cm_make_cur_group_loanstat(CMO *cmop, int groupno);
void cm_set_blocks_stages_and_intpay_when(CMO *cmop, int save);
BLOCK_STAGE *cm_set_block_stages(CMO *cmop, BLOCK *blkp, int save);
/* Trigger save lists, rolling #var arrays, the fields of a record a
** tranche's kind owns. */
void *cm_alloc_trig_save_curval_listp(CMO *cmop);
void cm_free_trig_save_curval_listp(CMO *cmop, void **listpp);
/* Releases the deal's free list of trigger save lists (cm_free). */
void cm_free_trig_save_freelist(CMO *cmop);
void cm_init_rolling_symvar_array(CMO *cmop, int head, int from_update);
void cm_cpy_action_cfs(CMO *cmop, TRANCHE *trp, double *dst, const double *src, int partial);

/* ---- Credit enhancements, writeups and paybacks (cmopay_credit_run.cpp) ---- */

struct CREDIT_ENHANCEMENT;
struct HEDGE;
int cm_credit_ignore_for(CMO *cmop, struct CREDIT_ENHANCEMENT *credp, int use);
double cm_credit_available(CMO *cmop, struct CREDIT_ENHANCEMENT *credp, int when);
double cm_credit_available_for_credsupp(CMO *cmop, struct CREDIT_ENHANCEMENT *credp, int when);
double cm_credit_balance_cap(CMO *cmop, struct CREDIT_ENHANCEMENT *credp);
void cm_excess_credit_balance(CMO *cmop, struct CREDIT_ENHANCEMENT *credp, int msg_kind);
void cm_draw_excess_credit(CMO *cmop, struct CREDIT_ENHANCEMENT *credp, int msg_kind, double amount);
void cm_credit_closeout(CMO *cmop);
int cm_update_cred_blkp(CMO *cmop, struct CREDIT_ENHANCEMENT *credp);
double cm_calc_credit_net_claim(CMO *cmop, struct CREDIT_ENHANCEMENT *credp, double withdrawn, double deposited,
                                double income);
void cm_calc_hedge_shortfall(CMO *cmop, struct HEDGE *hedgep);
void cm_resetg_collat_credit(CMO *cmop, int groupno, int all_periods, int per);
/* The options a writing-up payment rule hands down: WRITEUP_OPT_* flags
** and, for PRORATA_BY_GROUP classes, amounts by group number. */
enum { WRITEUP_OPT_PAIDDOWN = 2, WRITEUP_OPT_ROOM = 4 };
typedef struct CM_WRITEUP_OPTIONS {
    uint32_t wo_flags;
    const double *wo_group_amts; /* NULL none */
} CM_WRITEUP_OPTIONS;
/* Writes a class up by at most *amountp (reduced by what was written) and
** returns what was written; amountp NULL is a dry run returning the
** class's capacity. options: a CM_WRITEUP_OPTIONS, or NULL. scratch holds
** one entry per class of the deal, or is NULL for the routine's own. */
double cm_writeup_class(CMO *cmop, CLASS *classp, double *amountp, void *options, double *scratch, double total);
void cm_writeup_subclass_prorata(CMO *cmop, CLASS *classp, double *amountp, void *options, double *scratch);
void cm_payback_classes(CMO *cmop, CLASS *classp, double *amountp);
void cm_update_blk_unrealized_writedown(CMO *cmop, BLOCK *blkp, double accum, double adjust);
/* The display name of a tranche: its long name when the name is in
** long-name form. */
const char *cm_tranche_display_name(const TRANCHE *trp);

#endif
