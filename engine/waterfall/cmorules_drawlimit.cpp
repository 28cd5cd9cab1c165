/*
** Draw limits of a credit-enhancement source: the claim bucket named after
** the credit in a FROM or PAY part keeps two limits with their drawn
** totals; the argument's code (0 NEWCLAIM, 1 DEFERCLAIM_OLD, 2
** DEFERCLAIM_INT) says which limit applies.
*/
#include <algorithm>

#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/waterfall/cmorules_run.h"

double cm_get_cbtp_prapval(CMO *, PAY_RULE_ARG *argp, double available)
{
    const auto *cbp = argp ? (const CLAIM_BUCKET *)argp->prap_item : nullptr;
    if (!cbp) return available;
    switch (argp->prap_code) {
    case 1: return std::min(available, cbp->cbt_limit[0]);
    case 2: return std::min(available, cbp->cbt_limit[1]);
    default: return available;
    }
}

int cm_set_cbtp_prapval(CMO *, PAY_RULE_ARG *argp, double drawn)
{
    auto *cbp = argp ? (CLAIM_BUCKET *)argp->prap_item : nullptr;
    if (!cbp) return 1;
    switch (argp->prap_code) {
    case 0: cbp->cbt_unlimited_drawn += drawn; return 1;
    case 1:
        cbp->cbt_limit[0] -= drawn;
        cbp->cbt_limit_drawn[0] += drawn;
        return 1;
    case 2:
        cbp->cbt_limit[1] -= drawn;
        cbp->cbt_limit_drawn[1] += drawn;
        return cbp->cbt_stop ? 1 : 0;
    default: return 1;
    }
}
