/*
** The rule interpreter's trades of collateral lists, used by the host's
** buy and sell calls (engine/api/cmoi_buysell.cpp). Defined in
** engine/waterfall/cmorules_recollat.cpp; not built yet, each raises
** "<function>: not yet supported".
*/
#ifndef CMORULES_TRADE_H
#define CMORULES_TRADE_H

#include "engine/runtime/cmo.h"

struct RBC_INFO;

/* Sells the listed collateral (sale kind 1 or 2) and updates the groups. */
int cmo_sell_collat_rbc_list(CMO *cmop, struct RBC_INFO *listp, int kind, double amt1, double amt2);
/* Buys the listed collateral (mode 1) funded from the group. */
int cmo_buy_collat_rbc_list(CMO *cmop, struct RBC_INFO *listp, int mode, void *unused, int fund_groupno, void *outp,
                            double amt0, double amount);
/* Updates the group and its parents after collateral was bought, sold or
** replaced (funding kind, group, amounts record). */
void cm_update_groups_after_recollat(CMO *cmop, int kind, int groupno, void *unused, double *amounts);

#endif
