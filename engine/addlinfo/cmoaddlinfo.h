/*
** The additional-information interface: the request frame over numbered
** request codes, the deal-owned result buffers and the idioms every
** handler uses. Answered so far: the frame's own codes (61, 157, 990,
** 10000, 10001), the deal and update-file facts (cmoaddlinfo_deal.cpp),
** the group facts (cmoaddlinfo_group.cpp), the tranche facts
** (cmoaddlinfo_tranche.cpp), the tranche coupons (cmoaddlinfo_coupon.cpp)
** and balances (cmoaddlinfo_balance.cpp), the balances and run results
** (cmoaddlinfo_run.cpp), the questions about one pool of code 155
** (cmoaddlinfo_piinfo.cpp), the pool supply and modeled detail
** (cmoaddlinfo_pool.cpp), the loan-data names, pool identifiers and a
** pool's loan-level records (cmoaddlinfo_loan.cpp), a pool's loan-level
** values, the deal's currencies and two #var questions
** (cmoaddlinfo_loanval.cpp), code 181 (the deal's loan-history file), code
** 210 (deal-tree partitions), the credit requests (cmoaddlinfo_credit.h), the forbearance
** treatments, HPI files and deal statistics (cmoaddlinfo_hpi.h). A code no
** family answers fails with "Unknown QELMADDLINFO type - N".
**
** Owns: the deal's message buffer, its seven result buffers, the rating
** records of the latest-ratings request, the block list of the tranche
** block-list requests and the amortisation phase records of code 155,
** released with the deal. A buffer whose pointer the host replaced in the block is
** the host's from then on: the deal that filled it lets go of it unfreed.
*/
#ifndef CMOADDLINFO_H
#define CMOADDLINFO_H
#include <cstddef>
#include <string>

#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"

/* Answers one request of the deal from the block: 0 done, 1 failed (the
** message in retval_errmsg: the deal's message buffer, or the loan-history
** file's own error text). An error raised while the request runs is caught
** and answered as a failed request with its message. */
int cm_get_addl_info(CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);

/* The request on a handle and its deal (the handle's block). */
int cm_get_addl_info(QELM *qelmp, CMO *cmop, int code, int addl_info_no);
/* The request frame on any block: trap, reset, refusal, dispatch. */
int cm_addlinfo_frame(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);

/* Releases the deal's message and result buffers (the deal's teardown). */
void cm_free_addl_info_bufs(CMO *cmop);

/* ---- Idioms of the handlers ---- */

/* 0 when every input of the mask (1 int, 2 ptr, 4 str, 8 date, 16 dbl,
** 32 pip) is zero, else the position 1..6 of the first one set. */
int input_must_be_zero(const QELM_ADDL_INFO *infop, int mask);
/* A failed request ("inpval_<name> must be 0") when an input of the mask
** is set; 0 when none is. */
int cm_addlinfo_fail_inputs(CMO *cmop, QELM_ADDL_INFO *infop, int mask);
/* Ascending order of two 32-bit integers for the standard sort. */
int qsort_int_compare(const void *a, const void *b);
/* A failed request: the formatted message into the deal's message buffer,
** sized to it; returns 1. */
int cm_addlinfo_fail(CMO *cmop, QELM_ADDL_INFO *infop, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
/* A long text argument of a message: its first limit characters, then
** "..." when it is longer. */
std::string cm_addlinfo_cut(const char *text, size_t limit = 100);
/* The deal's buffer of result slot k (ADDL_SLOT_*) grown to bytes and
** cleared. */
void *cm_addlinfo_slot(CMO *cmop, int k, size_t bytes);
/* Shows p in the block's field of slot k, as the deal's. */
void cm_addlinfo_show(CMO *cmop, QELM_ADDL_INFO *infop, int k, void *p);
/* A text result copied into the deal's text buffer (NULL shows NULL). */
void cm_addlinfo_str(CMO *cmop, QELM_ADDL_INFO *infop, const char *text);

/* The deal's tranche of number n (0 .. cmo_ntranches); NULL, with the request
** failed as "Invalid trnum passed - %d", when there is none. */
struct TRANCHE *cm_addlinfo_tranche(CMO *cmop, QELM_ADDL_INFO *infop, int n);
/* Resets the results of a block of the handle's deal; a receiving deal
** takes over the pointers shown. */
void addlinfo_reset_retvals(QELM *qelmp, QELM_ADDL_INFO *infop, CMO *receivingp);
/* Lets go of what deal cmop shows through block infop (a block of the
** caller's own, about to go): the results' buffers stay the deal's. */
void cm_addlinfo_release(CMO *cmop, QELM_ADDL_INFO *infop);
/* Answers a request about a pool of a child deal on that deal's handle:
** 1 when forwarded (its result in *resultp), 0 when the pool is the
** deal's own. */
int cm_addlinfo_forward(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, const struct POOL_INFO *pip, int code,
                        int addl_info_no, int *resultp);
/* Codes 157 and 990: 0 no child data, 1 the whole deal's, 2 by group. */
int cm_addlinfo_get_deal_data_from_child(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop);

/* ---- Families ---- */

/* The descriptions of the deal categories and asset keys (cmoinfo.h), by
** the same index. */
extern const char *const cmo_category_description_list[];
extern const char *const cmo_assetkey_description_list[];

/* The deal and update-file facts: the request's result, or -1 when the
** code is not one of them. */
int cm_addlinfo_deal_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);
/* The collateral group facts (cmoaddlinfo_group.cpp), the tranche facts
** (cmoaddlinfo_tranche.cpp) and the balances, deal parts and run results
** (cmoaddlinfo_run.cpp): the request's result, or -1 when the code is not
** one of theirs. */
int cm_addlinfo_group_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);
int cm_addlinfo_tranche_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);
int cm_addlinfo_run_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);
/* The tranche coupons and index use (cmoaddlinfo_coupon.cpp) and the
** tranche balances, block lists and first redemption date
** (cmoaddlinfo_balance.cpp): the request's result, or -1 when the code is
** not one of theirs. */
int cm_addlinfo_coupon_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);
int cm_addlinfo_balance_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);
/* The pool supply and modeled-detail requests (cmoaddlinfo_pool.cpp) and
** the loan-data names and pool identifiers (cmoaddlinfo_loan.cpp): the
** request's result, or -1 when the code is not one of theirs. */
int cm_addlinfo_pool_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);
int cm_addlinfo_loan_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);
/* The deal's termination and reinvestment end dates and its clock's
** determination day (cmoaddlinfo_dates.cpp): the request's result, or -1
** when the code is not one of them. */
int cm_addlinfo_dates_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);
/* The deal's switches and declared records (cmoaddlinfo_switches.cpp):
** the request's result, or -1 when the code is not one of them. */
int cm_addlinfo_switch_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);
/* The hedge-leg termination overrides, the deal-reset check and the
** ledger-transfer forecast (cmoaddlinfo_forecasts.cpp): the request's
** result, or -1 when the code is not one of them. */
int cm_addlinfo_forecast_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);
/* The optional redemptions' test, price source and to-do dates
** (cmoaddlinfo_optr.cpp): the request's result, or -1 when the code is not
** one of them. */
int cm_addlinfo_optr_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);

/* The host's edits of a loaded deal (cmoaddlinfo_edit.cpp): pool splits,
** added groups, tranches and expenses, holdbacks and added group cash; the
** request's result, or -1 when the code is not one of them. */
int cm_addlinfo_edit_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);
/* Code 148, a pool's contribution within its deal and to the top deal
** (cmoaddlinfo_contrib.cpp): the request's result, or -1 for another code. */
int cm_addlinfo_contrib_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);
/* A pool's loan-level values (day count, rate fractions, arrearage,
** pool-to-collateral period, product type, reverse-mortgage record) and
** the deal's currencies (cmoaddlinfo_loanval.cpp): the request's result,
** or -1 for another code. */
int cm_addlinfo_loanval_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);
/* The pool's fraction of the period holding date of its gross rate (mode
** 1), servicing fee (2) or additional servicing fee (3), at its age at that
** date; a positive rate replaces the pool's gross or servicing rate. */
double cm_addlinfo_calc_gross_serv_fracpers(CMO *cmop, struct POOL_INFO *pip, int64_t date, double rate, int mode);
/* Whether the host's override-asset functions serve the pool: with
** addl_info_no 0, QELMOVRDCF_TAKEN_AT_PARSE when the parse callback took
** the asset over, else QELMOVRDCF_ALLOWED or QELMOVRDCF_NOT_ALLOWED for its
** cash flows; QELMOVRDCF_ALLOWED for any other addl_info_no. */
int cm_get_pi_ovrd_asset_cf_info(CMO *cmop, struct POOL_INFO *pip, int addl_info_no);
/* Code 155: the question of selector addl_info_no about the pool in
** inpval_pip (cmoaddlinfo_piinfo.cpp). */
int cm_addlinfo_get_pi_info(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no);
/* Releases the deal's amortisation phase records (the deal's teardown). */
void cm_free_addl_amort_phases(CMO *cmop);
/* The pool's student-loan record; when it has none, NULL without create,
** else a new one (REPAY, factor 1.0) with the servicing record made when
** missing. */
struct PI_STL *cm_get_studentloan_info(CMO *cmop, struct POOL_INFO *pip, int create);
/* The detail at which the deal's collateral is modeled (QELMCOLLDETAIL_*). */
int cm_get_collat_modeled_detail(CMO *cmop);

/* ---- Parse levels after a partial load ---- */

/* Whether group g's data is complete: 0 parsed, 1 or 2 not (by the partial
** state, the update files read and the two partial-groups lists). Reads
** only those facts and changes nothing. */
int get_parsed_grp_info(CMO *cmop, int g);
/* The tranche's parse level: the highest of its groups', or 1 or 2 for a
** tranche without groups. A number outside 0 .. cmo_ntranches raises
** "Bad tranche# %d ". */
int cm_get_parsed_tranche_info(CMO *cmop, int trancheno);

#endif
