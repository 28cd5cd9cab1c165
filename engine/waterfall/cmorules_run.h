/*
** The payment-rule interpreter: one list of payment rules run for the
** current period (the rule-section runner), the parts of a rule (WHEN,
** FROM, CALCULATE, SUBJECT TO, PAY), the deduction of every payment from
** the rule's sources, the block payer, the allocation among blocks and the
** period's surplus.
**
** The interpreter works on the deal's own records: the rule records the
** reader built (engine/rules/cmopayrule.h), the blocks, and the rule state
** of the deal record (cmo_bv_funds .. cmo_eval_label in cmo.h). It
** allocates nothing.
**
** Built this far for deals without classes whose rules pay principal
** SEQUENTIAL; every other form raises "<function>: <form>: not yet
** supported".
*/
#ifndef CMORULES_RUN_H
#define CMORULES_RUN_H

#include <string>

#include "engine/lang/cmodbg.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmo.h"

struct BLOCK;
struct PAY_RULE;
struct PAY_RULE_PART;
struct PAY_RULE_ARG;

/* Amounts below this are nothing to pay; balances below ACCT_BAL_ZERO
** (engine/records/tranches/cmotranche.h) are paid off. */
inline constexpr double RULES_CASH_ZERO = 5e-5;
/* A rule's available amount for which no source was set up. */
inline constexpr double RULES_NO_SOURCE = 1e21;

/* Deduction kinds of deduct_from_source. */
enum {
    DEDUCT_INTEREST = 0, DEDUCT_PRINCIPAL = 1, DEDUCT_NO_CLASS_ACCOUNT = 2, DEDUCT_NEGAM = 3,
    DEDUCT_RETURN_ACCRUAL = 4, DEDUCT_PRINCSHORT_LOSS = 5, DEDUCT_OTHER = 6
};

/* Expected payments mean no limit at this value. */
inline constexpr double RULES_NO_LIMIT = 1e20;

/* ---- The rule-section runner and the parts of a rule (cmorules_run.cpp) ---- */

/* Runs the rules of the list that belong to section (NULL: the rules
** outside any section). full: the deal's main rules of a payment period,
** with the period's preparation and the end-of-rules steps. */
void pay_block_princ(CMO *cmop, int full, const char *section, struct PAY_RULE *rules);
/* WHEN: 1 when the rule runs (an empty chain is true) (cmorules_when.cpp). */
int cmo_when(CMO *cmop, struct PAY_RULE_PART *chain);
/* The value of a rule argument: NOLIMIT 1e20, an expression, a date, a
** number, a #var's current value, or the code itself; a missing argument
** is fatal. */
double cm_arg_dblval(CMO *cmop, struct PAY_RULE_ARG *argp);
/* 1 when a block of the part's first argument list has a balance. */
int cmo_is_there(CMO *cmop, struct PAY_RULE_PART *partp);
/* Empties the HOLD subaccounts of the first PAY part (all: of every part)
** (cmorules_calc.cpp). */
void cmo_zero_out_pay_hold_vars(CMO *cmop, struct PAY_RULE_PART *chain, int all);
/* CALCULATE (an empty chain does nothing). */
void cmo_calc(CMO *cmop, struct PAY_RULE_PART *chain);
/* Stores value into every #var the part names (add: added to them). */
void cm_store_pr_calcvars(CMO *cmop, struct PAY_RULE_PART *partp, int add, double value);
/* The text a print part writes: the value (x 100 and a per-cent sign with
** the percent flag) right-aligned in the part's width. */
std::string cm_calc_print_text(CMO *cmop, struct PAY_RULE_PART *partp, double value);
/* SUBJECT TO: 0 pay, 2 skip the PAY (cmorules_subject.cpp). */
int cmo_subject(CMO *cmop, struct PAY_RULE *rulep);
/* Caps *amountp at what the rule's subaccount (FROM's plain one, else
** subacct; none: nothing) and its further subaccounts hold, and debits
** them by the result; label names the payment in the trace. */
void limit_to_subacct(CMO *cmop, double *amountp, int subacct, const char *label);

/* ---- FROM (cmorules_from.cpp) ---- */

/* Sets up the rule's available amount and its sources; rulep may be NULL
** (the plain source). */
void cmo_from(CMO *cmop, struct PAY_RULE *rulep);
/* Makes the class the only source of a payment made outside a rule's own
** FROM: the plain source, with the rule's available and constrained
** amounts set to amount out of the class's account. The _1 form offers
** the class's whole account. */
void setup_from_class_list(CMO *cmop, struct CLASS *classp, double amount);
void setup_from_class_list_1(CMO *cmop, struct CLASS *classp);
/* The deal's available cash (argp NULL), or the cash of the group named
** after argp. */
double cm_available_cash(CMO *cmop, struct PAY_RULE_ARG *argp);
/* amount, limited to the accrual of the blocks after OF when they follow. */
double cmo_rd_accrual_of(CMO *cmop, struct PAY_RULE_ARG *argp, double amount);
/* Reads the subaccount at *argpp into *amountp (its value, not below 0)
** and, with scan, the further #vars after it (the smallest value unless
** CLASSIC_SUBACCOUNT); returns the subaccount's #var number. */
int cmo_process_subaccount_praps(CMO *cmop, struct PAY_RULE_ARG **argpp, struct PAY_RULE_ARG **lastpp, double *amountp,
                                 int scan);

/* ---- Draw limits of credit sources (cmorules_drawlimit.cpp) ---- */

/* available, limited by the draw limit of the claim-bucket argument. */
double cm_get_cbtp_prapval(CMO *cmop, struct PAY_RULE_ARG *argp, double available);
/* Books a draw against the bucket's limit; 1 when the draw counts. */
int cm_set_cbtp_prapval(CMO *cmop, struct PAY_RULE_ARG *argp, double drawn);

/* ---- Deducting from the sources (cmorules_deduct.cpp) ---- */

/* Takes up to amount from the rule's sources in their fixed order and
** returns what it took; lowers the rule's available amount and the
** period's funds by the same. blkp may be NULL; from is only traced. */
double deduct_from_source(CMO *cmop, struct BLOCK *blkp, int kind, int cleanup, double from, double amount);

/* ---- PAY to credits, servicing fees and the collection account (cmorules_credpay.cpp) ---- */

struct CREDIT_ENHANCEMENT;
/* pay: CREDIT_ENHANCEMENT: deposits to the credits' targets, or (REIMBURSE)
** up to what they paid out, or (EXCESS) releases above their caps. */
void credit_pay(CMO *cmop, struct PAY_RULE_PART *partp);
/* One credit's deposit; returns avail less what it took (0 for EXCESS). */
double cm_pay_one_credit(CMO *cmop, struct PAY_RULE_PART *partp, struct PAY_RULE_ARG *ap, double avail);
/* What the credit is to receive now (9.99e20 without a target). */
double cm_credit_pay_target(CMO *cmop, struct PAY_RULE_PART *partp, struct PAY_RULE_ARG *ap,
                            struct CREDIT_ENHANCEMENT *credp);
/* Books a deposit of x into the credit and takes it from its funding source. */
void cm_credit_pay_1cred(CMO *cmop, struct PAY_RULE_PART *partp, struct PAY_RULE_ARG *ap,
                         struct CREDIT_ENHANCEMENT *credp, double x);
/* pay: SERVFEE ( group ). */
void servfee_pay(CMO *cmop, struct PAY_RULE_PART *partp);
/* pay: CASH_ACCOUNT ( group ); the second argument is not read. */
void cash_account_pay(CMO *cmop, void *unused, struct PAY_RULE_PART *partp);

/* ---- PAY (cmorules_pay.cpp) ---- */

/* Carries out the PAY chain of the rule. */
void cmo_pay(CMO *cmop, struct PAY_RULE *rulep);
/* SEQUENTIAL: each block of the first section is offered what is left. */
void cmo_sequential_pay(CMO *cmop, struct PAY_RULE_PART *partp);
/* The pay-what argument of pay_one_block_prap when the part gives it. */
enum { PW_OF_PART = -999 };
/* Pays one block for the part's pay-what (partp NULL: paywhat) out of
** amount; returns what is left of amount (0 when the rule has nothing). */
double pay_one_block_prap(CMO *cmop, struct PAY_RULE_PART *partp, struct PAY_RULE_ARG *prap, struct BLOCK *blkp,
                          int paywhat, double amount);
/* 1 when the block pays in the current period. */
int cm_block_pays_this_period(CMO *cmop, struct BLOCK *blkp);

/* ---- Maturity balances (cmorules_maturbal.cpp) ---- */

/* Pays a maturing block's balance from the credit enhancements that cover
** its MATURITY_BAL; returns the amount paid, 0 when nothing was paid. */
double cm_pay_block_maturbal(CMO *cmop, struct BLOCK *blkp);

/* ---- The debt-service lines of the report file (cmorules_debtserv.cpp) ---- */

/* After a period's rules: one line per class without subclasses below
** classp (the heading lines in the run's first period) in the deal's
** report file; nothing without one, or in a present-value sub-run. */
void write_debt_service_rec(CMO *cmop, struct CLASS *classp);
/* COUPON: each block of the first section is paid its interest due. */
void coupon_pay(CMO *cmop, struct PAY_RULE_PART *partp);
/* NONSUP_INTSHORT: the rule's amount over the blocks by interest paid. */
void nsis_pay(CMO *cmop, struct PAY_RULE_PART *partp);
/* INCREMENT (increment 1) and DECREMENT (0): balances and paid amounts
** changed without taking money from a source. */
void increment_pay(CMO *cmop, struct PAY_RULE_PART *partp, int increment);

/* ---- Allocation among blocks (cmorules_alloc.cpp) ---- */

void cmo_constant_ratio(CMO *cmop, struct PAY_RULE_PART *partp);
/* PRO_RATA by expected payments. */
void cm_block_prorata_pay(CMO *cmop, struct PAY_RULE_PART *partp);
/* PRO_RATA of PRINCIPAL or WRITEDOWN over two or more sections. */
void cm_block_prorata_pay_basis(CMO *cmop, struct PAY_RULE_PART *partp);
/* PRO_RATA (original 0) or ORIGINAL_RATIO (original 1) by balances. */
void cmo_simple_concurrent_pay(CMO *cmop, struct PAY_RULE_PART *partp, int original);
void concurrent_pay(CMO *cmop, struct PAY_RULE_PART *partp);
void ratio_pay(CMO *cmop, struct PAY_RULE_PART *partp);
/* Pays every section its amount: total x the section ratio (use_ratio),
** else the section amount; skip_first passes over each section's first
** argument. */
void cm_go_pay_in_setup_ratios(CMO *cmop, struct PAY_RULE_PART *partp, int use_ratio, int skip_first, double total);
/* Offers what the rule has left to the part's clean-up list. */
void cm_pay_cleanup(CMO *cmop, struct PAY_RULE_PART *partp);
/* Pays each class section its section amount. */
void class_pay_in_setup_ratios(CMO *cmop, struct PAY_RULE_PART *partp);
/* Class-principal mode holds a block's principal to what is left of its
** class's allocation while the collection account still holds the cash.
** Once the account is tipped into the class accounts the allocation has
** moved there (the class's due principal is spent on its account) and
** the rule's class source is the limit. */
inline bool cm_class_princ_limits(const CMO *cmop) { return cmop->cmo_class_princ_mode && cmop->cmo_rule_stage < 2; }
/* Caps *amountp in class-principal mode. */
void limit_to_class_princ_amt(CMO *cmop, struct PAY_RULE_PART *partp, struct BLOCK *blkp, double *amountp);
/* The capped spread of total over n items: amounts hold the bases and
** get the allocations, caps the caps (-1 marks an item capped). */
void cm_alloc_prorata_basis(CMO *cmop, int n, double *amounts, double *caps, int respread, double total);
void cm_accum_block_prorata_basis_ratios(CMO *cmop, struct BLOCK *blkp, int kind, int sect, double *amounts, double *caps);
void cm_accum_block_prorata_writedown_ratios(CMO *cmop, struct CLASS *classp, struct BLOCK *blkp, int sect,
                                             double *amounts, double *caps);
void cm_accum_class_prorata_basis_ratios(CMO *cmop, struct CLASS *classp, int kind, int sect, double *amounts,
                                         double *caps);
void cm_accum_class_prorata_writedown_ratios(CMO *cmop, struct CLASS *classp, int sect, double *amounts, double *caps);
/* 0 when total is below 5e-5, else the smaller of 1 and avail / total. */
double calc_prorata_frac(double total, double avail);

/* ---- Expected payments (cmorules_expect.cpp) ---- */

/* What the block expects for the pay-what; never negative, 1e20 no limit. */
double get_block_expect_pmt_prp(CMO *cmop, struct BLOCK *blkp, int paywhat, struct PAY_RULE_PART *partp);
double get_class_expect_pmt_prp(CMO *cmop, struct CLASS *classp, int paywhat, struct PAY_RULE_PART *partp);
double get_block_expect_shortfall(CMO *cmop, struct BLOCK *blkp, int kind);
double get_class_expect_shortfall(CMO *cmop, struct CLASS *classp, int kind);
/* 1 when the block does not pay in the current period. */
int cm_block_off_cycle(CMO *cmop, struct BLOCK *blkp);

/* ---- Class payments (cmorules_class.cpp) ---- */

/* Pays the class for the pay-what; returns what is left of amount. */
double pay_one_class(CMO *cmop, struct PAY_RULE_PART *partp, struct CLASS *classp, int paywhat, double amount);
/* Hands the class's money for the pay-what to its blocks pro rata. */
void distr_prorata_to_blocks(CMO *cmop, struct CLASS *classp, int paywhat);
/* Pays the subclass fraction times what it expects, at most the source's
** available amount; returns what pay_one_class left. */
double distr_to_one_subclass(CMO *cmop, struct CLASS *classp, struct CLASS *subclassp, int paywhat, double fraction);
/* Hands the source's money for the pay-what to the subclasses pro rata. */
void distr_prorata_to_subclasses(CMO *cmop, struct CLASS *classp, int paywhat);
/* Passes the payments recorded on a pending class on to its subclasses or
** blocks; 1 when a subclass became pending. */
int cm_class_pass_payment(CMO *cmop, struct CLASS *classp);
/* Passes every pending class's payments on until none becomes pending. */
void cm_settle_pending_classes(CMO *cmop);
/* Empties the deal's pending-class list. */
void cm_reset_pending_classes(CMO *cmop);
/* Hands the class's NEGAM availability and its account down the tree
** below it (leaves_only: only classes without subclasses pay). */
void distr_class_account(CMO *cmop, struct CLASS *classp, int leaves_only);

/* ---- The class waterfall and the collection-account tip (cmorules_tip.cpp) ---- */

void cm_tip_bucket(CMO *cmop);
void payback_allocshort_tree(CMO *cmop, struct CLASS *classp);
void handle_waterfall_root(CMO *cmop, struct CLASS *classp);
/* The surplus allocation that rises out of the class's subtree. */
double handle_waterfall_tree(CMO *cmop, struct CLASS *classp);
void collect_waterfall(CMO *cmop, struct CLASS *classp, double amount);
/* Allocates from *amountp to the class and below; leaves the rest in it. */
void distr_waterfall_tree(CMO *cmop, struct CLASS *classp, double *amountp);
/* PRINCIPAL (1): the allocation; BALANCE (2): the room below the balance. */
double get_waterfall_freebal(CMO *cmop, struct CLASS *classp, int kind);

/* ---- Collateral allocated to classes by CALCULATE (cmorules_shiftalloc.cpp) ---- */

/* "A", "F" or "P" value v of base: the fraction and the amount. */
void cmo_calc_convert_pct(CMO *cmop, struct CLASS *classp, struct PAY_RULE_PART *partp, double *fractionp,
                          double *amountp, double base, double value);
/* Before the value of an allocation part is computed. */
void cm_class_alloc_prepare(CMO *cmop, struct PAY_RULE_PART *partp);
/* Allocates the value v of the part; returns the settled value. A limit of
** 0 or more caps the principal the part allocates in all. */
double cm_class_alloc(CMO *cmop, struct PAY_RULE_PART *partp, double value, double limit = -1.0);

/* ---- Blocks paid off from bond value (cmorules_recollat.cpp) ---- */

/* Pays off the blocks whose bond-value payoff is pending from the
** BOND_VALUE funds; final (1 after the rules) also pays the blocks waiting
** for their collateral and makes up missing bond value. */
void cm_cleanup_blocks_with_bv(CMO *cmop, int final);

/* ---- Surplus and IRR accounts (cmorules_surplus.cpp) ---- */

/* Holds, drops as rounding, or pays what the period's rules left in the
** collection account to the surplus block as residual interest and into
** the deal's surplus vector; a negative residual is reported, not paid as
** negative interest. */
void cm_pay_1per_surplus(CMO *cmop);
/* Pays the IRR account's balance down by what its blocks received this
** period; at_end 1 after the rules, 0 during an optional redemption. */
void cm_pay_1per_irr(CMO *cmop, struct IRR *irrp, int at_end);

/* ---- PAY SAMEAS (cmorules_sameas.cpp) ---- */

/* Pays the part's single-block tranche what the child tranche pays in the
** same period and gives the amount taken from the collection account;
** from_thread 1 when the child's lock is already held (nothing is traced
** then: the caller traces once the lock is released). */
double sameas_pay(CMO *cmop, PAY_RULE_PART *partp, int from_thread);
/* sameas_pay under the child deal's own lock (threaded runs). */
void cm_thread_sameas_pay(CMO *cmop, PAY_RULE_PART *partp, CMO *childp);
/* Frees every tranche's saved SAMEAS record of the last period. */
void cm_free_sameas_records(CMO *cmop);

/* ---- Credit support of the period (cmopay_support.cpp) ---- */

/* The class trees' support figures of the period; nothing for a deal
** without a class tree. */
void cm_calc_support_info(CMO *cmop);

#endif
