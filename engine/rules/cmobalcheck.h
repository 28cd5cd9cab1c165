/*
** Balance and rule checks of a freshly read deal: day-count equality and
** the schedule check of amortisation and subject-to limits.
*/
#ifndef ENGINE_PARSE_CMOBALCHECK_H
#define ENGINE_PARSE_CMOBALCHECK_H

struct CMO;
struct DAYCOUNT;
struct PAY_RULE_ARG;
struct POOL_INFO;

/* 0 when the two day-count rules are the same (also both NULL), 1 when they
** differ. Per-period vectors compare as if the shorter went on with its
** last entry. */
int diff_between_daycounts(const struct DAYCOUNT *a, const struct DAYCOUNT *b);

/* The per-tranche balance and name checks of a read deal, the groups'
** original balances and the blocks' notional balances against them. */
void cm_validate_orig_bals(struct CMO *cmop);

/* Kept in the post-parse order; does nothing. */
void cm_validate_pricing_speed(struct CMO *cmop);

/* The loan a BUY_COLLAT payment names (the argument's name, its TBA mode in
** prap_code: 0 none, 1 TBA, 2 SYNTHETIC_TBA): 0 when it is in the collateral,
** 1 when it is in the reinvestment collateral (after the TBA checks); the
** loan into *pipp. A loan in neither stops the load. */
int find_buy_collat_loan(struct CMO *cmop, const struct PAY_RULE_ARG *argp, struct POOL_INFO **pipp);

#endif
