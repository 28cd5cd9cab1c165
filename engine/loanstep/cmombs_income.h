/*
** Income assets (a pool with a whole-business record, cmpiserv_wbp) at the
** end of a period: after the calculator projected the period, the asset's
** named incomes (formulas or chains of leases) less its expenses replace
** the interest; its value formula replaces the balance until the end of
** its term, when the asset is liquidated at a fraction of its last value.
*/
#ifndef CMOMBS_INCOME_H
#define CMOMBS_INCOME_H

struct CMO;
struct POOL_INFO;
struct MB;
struct MB_WORK;

/* Puts the income asset's leases in their state before the first period:
** the first lease of each chain in force, ending at its remaining term
** (its original term when no remaining term is given), its rent the
** CURPMT when given and otherwise to be computed in the first period. */
void cm_income_asset_init(CMO *cmop, POOL_INFO *pip);

/* The end of period w_per of the income asset pip. */
void cm_income_asset_curper_end(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp);

#endif
