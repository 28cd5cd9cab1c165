/*
** The payment period engine's class and group questions that the credit
** model asks at parse time (the pure-notional class query is in
** engine/records/classes/cmoclasstree.h): the support group of a
** class or group, the PRORATA_BY_GROUP class above a class and the class a
** support formula comes from.
*/
#ifndef CMOPAY_CREDIT_H
#define CMOPAY_CREDIT_H

#include "engine/records/classes/cmoclasstree.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"

struct CLASS;
struct CREDIT_ENHANCEMENT;
struct CREDIT_SUPPORT;

/* The source group of a class (kind 4) or block (kind 1); plain: its own
** group without the support-group search. */
int cm_get_source_groupno(CMO *cmop, void *objectp, int kind, int plain);
/* The support group that holds group g, or g itself. */
int cm_get_support_groupno(CMO *cmop, int g);
/* The child, on the way up from the class, of the PRORATA_BY_GROUP class
** above it; NULL none. */
struct CLASS *cm_class_find_prorata_by_group_class(CMO *cmop, struct CLASS *c);
/* 1 when a PRORATA_BY_GROUP class without EXCEPT covers the class. */
int cm_class_belongs_prorata_by_group(CMO *cmop, struct CLASS *c);
/* The class whose SUPPORT_BASIS formula applies to the class, NULL none. */
struct CLASS *cmo_get_support_formula_source_class(CMO *cmop, struct CLASS *c, int up_only);

/* Run-time services of the credit support (engine/period/cmopay.cpp). */
void cm_payinit(CMO *cmop, int mode);
/* The amount a credit enhancement can still provide, by selector (1 its
** limit, 16 the period's available amount); 1e16 means no limit. */
double cm_credit_available(CMO *cmop, struct CREDIT_ENHANCEMENT *credp, int selector);
void cm_calc_tree_support_info(CMO *cmop, struct CLASS *root, int when);
void cm_build_oc_val_and_target_info(CMO *cmop);
void cm_calc_group_overcollat(CMO *cmop, int when);
/* The credit support of every block for when (1 at issue, 4 latest update, 16 now). */
void cm_set_block_credit_support(CMO *cmop, int when);
/* The share of the credit that belongs to the block (its ON list's balances). */
double cm_credit_available_pro_rata_share(CMO *cmop, struct CREDIT_ENHANCEMENT *credp, int blockno, int when);
/* The credit support of every tranche of the deal for when (1, 4 or 16). */
void cm_set_tranche_credit_support(CMO *cmop, int when);
/* Fills the tranche's records of when from the tranche it reports (depth:
** references followed so far). */
void get_credsupp_from_referenced_tranche(CMO *cmop, struct TRANCHE *trp, int when, int depth);
/* The column of when in the class-tree figures: 0 at issue, 1 latest update, 2 now. */
int cm_credsupp_column(int when);
/* The current support of every tranche, recomputed at most once a payment-
** rule period while the host's period callback runs at the period's end. */
void cm_maybe_refresh_set_tranche_credit_support(CMO *cmop);

/* The tranche's block with the least credit support for when (1 at issue,
** 4 as of the latest update, else now) in the plain or (variant) the
** variant records, or NULL; the tranche remembers it. *recordpp (may be
** NULL) gets that block's record, *indicatorp (may be NULL) the tie
** indicator the tranche reports. */
struct BLOCK *cm_get_credsupp_min_blk(CMO *cmop, struct TRANCHE *trp, int when, int variant,
                                      struct CREDIT_SUPPORT **recordpp, int *indicatorp);

/* ---- Drawing on the credits for a need (engine/period/cmopay_credpay.cpp) ---- */

/* Entity type (1 group, 2 block, 3 class, 4 tranche) and number, covers
** type and its kind (loss kind, shortfall kind or, for ROUNDING, the
** amount kind); *needp falls by what is paid (ROUNDING: rises by the
** rounding adjustment). commit 0 books nothing; use_current_bal 0 limits
** a reserve fund by its starting balance. Returns the total paid. */
double cmo_credit_payout(CMO *cmop, int entity_type, int entity_no, int covers_type, int kind, double *needp,
                         int commit, int use_current_bal);
/* The adjustment that takes need to a whole multiple of base: up, or down
** (negative) when balance cannot fund the rounding up; capped by limit
** when limit is not negative. A base that is not above 0 is refused. */
double cm_round_pmt(CMO *cmop, double need, double base, double balance, double limit);
/* Stops the run, naming fn, when amount is not a finite number. */
void cm_credit_check_finite(CMO *cmop, const char *fn, double amount);
/* The run's starting state of every credit: balance and payout to date
** of the issue (or the latest update), the run's figures cleared. */
void cm_init_credit_run(CMO *cmop);
/* A period's earnings of every credit at its REINVEST_AT rate, booked into
** its balance (a guaranty: its payout to date); the deal's amount override
** may change each credit's earnings (key "CRED_REINV:", the credit). */
void cm_credit_accounts_earn(CMO *cmop);
/* After the rules: the rounding of every block's principal that a credit
** covers, moved out of the credit (and into its funding block). */
void cm_pay_rounding_credits(CMO *cmop);
/* After the rules: each credit's balance above its cap released, its
** earnings of the payment period cleared. */
void cm_close_credits_period(CMO *cmop);

#endif
