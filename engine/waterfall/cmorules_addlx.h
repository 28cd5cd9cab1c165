/*
** The payment rules of items a host adds to a loaded deal for a deal-reset
** forecast (an added super-senior tranche, an added subordinate expense):
** the rule text generated for each, and the xDRF_ADDLX part of the deal's
** rules that runs them inside the calling rule, from what that rule has
** left after the anchor expense.
**
** The entry (CMO_ADDLX, engine/workers/cmoisubs_addl.h) owns its rules;
** these functions only run them.
*/
#ifndef CMORULES_ADDLX_H
#define CMORULES_ADDLX_H

#include <string>

#include "engine/runtime/cmo.h"

struct PAY_RULE_PART;
struct CMO_ADDLX;

/* The deal text of an added item's own rules: interest, interest shortfall
** and scheduled balance of the tranche (kind 1), or the expense (kind 2);
** empty for another kind. */
std::string cm_addlx_rule_text(int kind, const char *name);

/* Carries out an xDRF_ADDLX part: runs the entry's rules when the rule has
** cash left and the entry's reset forecast is in force (an added tranche
** from the period after the forecast's, an added expense from its period). */
void cm_drf_addlx_pay(CMO *cmop, struct PAY_RULE_PART *partp);

/* Runs the entry's rules within the calling part, reported under the
** part's waterfall-report node; 0. */
int cm_exec_addlx_payrules(CMO *cmop, struct CMO_ADDLX *entryp, struct PAY_RULE_PART *partp);

#endif
