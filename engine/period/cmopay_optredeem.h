/*
** Optional redemptions of the period: whether a redemption of the deal, of
** some groups or of some tranches may be exercised now (its live targets,
** its fractions, date and expressions combined by ANY or ALL, its
** pay-month rule), what it reaches (groups and blocks), its execution
** (cmopay_optredeem_exec.cpp: the exercise decision, the prices booked in
** the redeemed groups) and the payments of the redeemed bonds
** (cmopay_optredeem_pay.cpp).
**
** The module owns nothing but the value cell of an information record
** (OPTR_TEST_INFO.oti_custom_valp), allocated on first use and released by
** cm_free_optr_test_info. The redemptions belong to the deal.
*/
#ifndef ENGINE_PERIOD_CMOPAY_OPTREDEEM_H
#define ENGINE_PERIOD_CMOPAY_OPTREDEEM_H

#include "engine/load/cmoinfo.h"
#include "engine/runtime/cmo.h"

struct BLOCK;
struct CLASS;
struct GROUP;
struct MB;
struct POOL_INFO;
struct REDEEM_STATE;

/* What the test found, for the additional-information interface. The
** ratios are current over original balances (0 for a denominator below
** 1e-9); status 0 with a WHEN expression, else 2 when the test did not say
** no, else 1. */
typedef struct OPTR_TEST_INFO {
    int32_t oti_status;
    double oti_deal_ratio;
    double oti_supported_ratio;
    double oti_coll_ratio;
    double oti_tranche_ratio;
    double oti_group_ratio;
    double *oti_custom_valp; /* the custom expression's value; owned, NULL until used */
} OPTR_TEST_INFO;

/* ---- Tests ---- */

/* 1 when the redemption may be exercised now; *statep (when given) the
** tri-state result of its conditions, its additional condition left
** aside: 1 yes, 0 no, -1 nothing decided. With info every condition is
** evaluated and its ratio stored. */
int cm_optredeem_can_redeem(CMO *cmop, OPTREDEEM *optrp, OPTR_TEST_INFO *infop, int *statep);
/* 1 when the pay-month rule allows the current period. */
int cm_optredeem_test_paymonth_only(CMO *cmop, OPTREDEEM *optrp);
void cm_free_optr_test_info(CMO *cmop, OPTR_TEST_INFO *infop);

/* ---- What a redemption reaches ---- */

/* (Whether it reaches a group: cm_optredeem_groupno_redeemed, cmovalidate_items.h.) */
/* 1 when the redemption reaches the block. */
int cm_optredeem_block(CMO *cmop, OPTREDEEM *optrp, struct BLOCK *blkp);

/* Applies the redemption in period p to the subset groups all of whose
** source groups it reaches: with clear_only the groups' period is only
** cleaned; otherwise what the group still holds at p is booked as
** collected and the group ends at p. */
void cm_optredeem_redeem_subset_groups(CMO *cmop, OPTREDEEM *optrp, int p, int clear_only);
/* Sets the balance-type entries of the group's calculator block (and of
** its student-loan stages) at p to 0: the group ends period p paid off. */
void cm_optredeem_zero_out_group_vects_per(CMO *cmop, OPTREDEEM *optrp, struct GROUP *gp, struct MB *mbp, int p);
/* Prepares a pool's redemption as deal termination: 1 when there is
** nothing to redeem (no calculator work record, or its outstanding
** amounts below 0.0005); else 0 with *io_onlyp 1 for a pool whose share
** (PCT) is not positive, and the state holding the work record, that flag
** and two zeroed amounts. */
int cm_setup_for_redeem_collat_as_termination(CMO *cmop, struct POOL_INFO *pip, int *io_onlyp,
                                              struct REDEEM_STATE *statep);

/* The redemption date the reset forecasts in force before the period give
** the redemption; *datep is left as it is when none applies. */
void cm_get_drs_info_optrw_date(CMO *cmop, int64_t *datep, int period, OPTREDEEM *optrp);

/* The first date on which the redemption may be carried out at deal period
** `period`; 0 when to-do dates do not apply (a redemption that does not
** redeem as deal termination). */
int64_t cm_optr_first_todo_date(CMO *cmop, OPTREDEEM *optrp, int period);
/* The host's to-do date of the redemption (0 clears it): 1 accepted, 0
** refused (always for a redemption that does not redeem as termination). */
int cm_set_optr_todo_date(CMO *cmop, OPTREDEEM *optrp, int64_t date);

/* ---- Execution (cmopay_optredeem_exec.cpp) ---- */
/* before_rules: 1 for the test before the period's payment rules, 0 after. */

/* Tests the redemption and executes it when it triggers and is exercised;
** nonzero when the run ends with this period. */
int cm_maybe_execute_optredeem(CMO *cmop, OPTREDEEM *optrp, int before_rules);
/* Prices and books the redemption and pays the redeemed bonds; 0 before the
** rules, else the period loop's value of cm_optr_pay_tranches. */
int cm_execute_optredeem(CMO *cmop, OPTREDEEM *optrp, int before_rules);

/* At the start of a period: records the pending termination of a
** redemption as deal termination whose to-do date falls in the period
** (the first in list order), and clears to-do dates already passed or of
** redemptions that do not terminate the deal. */
void cm_optr_note_pending_termination(CMO *cmop);

/* ---- Payments to the redeemed bonds (cmopay_optredeem_pay.cpp) ---- */

/* Accrued interest and principal of the redeemed blocks by DISTR_P; after
** the rules also the price check, the surplus and the IRR accounts. */
void cm_optredeem_distribute(CMO *cmop, OPTREDEEM *optrp, int before_rules);
/* Pays the redeemed blocks of a class (NULL: every block of the deal):
** with cash_limit pro rata to the collection account, leaving `unpaid` of
** blocks outside the deal; each ends at balance 0. */
void cm_optr_blocks(CMO *cmop, OPTREDEEM *optrp, struct CLASS *classp, int cash_limit, double unpaid);
/* PROCEEDS over a class tree (amount 0 on a class with subclasses: each subclass). */
void cm_optr_proceeds_class(CMO *cmop, OPTREDEEM *optrp, struct CLASS *classp, double amount);
/* Pays the tranches after a redemption and checks the redeemed ones are
** paid down; nonzero ends the run (always for a DEAL redemption). */
int cm_optr_pay_tranches(CMO *cmop, OPTREDEEM *optrp);
/* Balance a redeemed tranche may keep: the update's variance + 0.01, at
** least 1000 under closing-schedule case 12. */
double cm_optr_tranche_tolerance(CMO *cmop);

#endif
