/*
** The notional balance of a block, as its readers reach it: the balance
** a NOTIONAL WITH or COUPON_BAL block follows (the deal, tranches, blocks,
** a formula, a schedule or a collateral group), and every block's accrual
** balance of the period.
**
** The balance is tranche accounting (engine/accounting/cmoacct_notional.cpp):
** it reads the formulas' run values, the groups' run vectors and the accrual
** days. The doors below, defined in cmoblock_notional.cpp, call what the
** accounting registers at static initialisation, from the object file that
** also holds the tranche balances the period reads, so the hooks are in the
** program whenever the accounting is; a door whose hook is missing raises the
** engine's internal error.
**
** Ownership: plain function pointers, set once and never freed.
*/
#ifndef CMOBLOCK_NOTIONAL_H
#define CMOBLOCK_NOTIONAL_H

#include "engine/runtime/cmo.h"

struct BLOCK;

/* ---- The doors ---- */

/* Recomputes the notional balance of every notional block of the deal. */
void cm_update_notional_blkbals(CMO *cmop);
/* The notional balance of a block from what it follows: selector 1 its
** NOTIONAL WITH kind, 0 its COUPON_BAL kind; scale 1 takes the block's share
** of what it follows (NOTIONAL WITH); kind_override >= 0 replaces the kind.
** start_of_period asks for the value as of the start of the current
** period. Kinds: NO, DEAL, TRANCHE, BLOCK, RULES, FORMULA, SCHEDULE and
** 7 + g for GROUP g. Stored also as the block's accrual balance. */
double cm_notional_blkbal2(CMO *cmop, struct BLOCK *blkp, int selector, int scale, int start_of_period,
                           int kind_override);

/* ---- Registration ---- */

typedef struct CM_NOTIONAL_HOOKS {
    void (*nh_update_notional_blkbals)(CMO *cmop);
    double (*nh_notional_blkbal2)(CMO *cmop, struct BLOCK *blkp, int selector, int scale, int start_of_period,
                                  int kind_override);
} CM_NOTIONAL_HOOKS;

/* Takes a copy of the table; set once, by the tranche accounting. */
void cm_notional_set_hooks(const CM_NOTIONAL_HOOKS *hooksp);

#endif
