/*
** Phased loans in the projection: a loan split into phases (several
** balances, each projected by a calculator of its own) whose balances move
** between phases by the deal's TRANSFER formulas. A phase declared
** BALANCE_AS_INTEREST holds cash that counts as the loan's interest; its
** balance is not part of the loan's balance.
*/
#ifndef CMOMBS_PHASE_H
#define CMOMBS_PHASE_H

struct CMO;
struct POOL_INFO;
struct MB;
struct MB_WORK;
struct PI_PHASE;

/* The loan's phase with number phaseno, or NULL. With must_exist a missing
** phase is fatal: "Loan (...) has no phase (...)" with the phase's name, or
** its number when the deal declares no phase of that number. */
PI_PHASE *cm_phaseno_to_phsp(CMO *cmop, POOL_INFO *pip, int phaseno, int must_exist);

/* The deal's transfers between the phases of the loan pip after the
** phases ended period per: each moves the formula's amount, cut to the
** source phase's balance, into its target phase. A move out of the
** loan's balance into a BALANCE_AS_INTEREST phase is paid as principal
** rather than interest of the loan's block mbp (work record wp), and what
** the formula asked for beyond the source's balance is deferred interest. */
void cm_phase_loan_transfers(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp, int per);

/* Prepares every phase of the loan pip for a run: each gets a work record
** of its own, set up on the deal's phase block from the phase's terms. */
void cm_mb_user_phase_loan_init(CMO *cmop, POOL_INFO *pip);

/* One period of the phased loan pip into its block mbp: each phase runs
** its calculator period on the deal's phase block, the phases add up into
** the loan's vectors and work record, and the deal's transfers move
** balances between them. Returns 1 when the period is done, 3 when the
** loan has nothing left. */
int cm_mb_user_phase_loan_cf(CMO *cmop, POOL_INFO *pip, MB *mbp);

#endif
