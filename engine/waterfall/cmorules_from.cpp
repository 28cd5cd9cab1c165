/*
** FROM: the rule's available amount and its sources. Built for the plain
** source (a rule without FROM part, or the source of the end-of-rules
** steps): BOND_VALUE plus ACCRUAL funds, or the collection account when
** the deal pays from cash.
*/
#include "engine/waterfall/cmorules_run.h"
#include "engine/rules/cmopayrule.h"
#include "engine/load/cmorecords.h"

void cmo_from(CMO *cmop, PAY_RULE *rulep)
{
    cmop->cmo_subacct_plain = cmop->cmo_subacct_bv = cmop->cmo_subacct_accrual = -1;
    if (rulep && rulep->pr_from) cm_not_yet_supported(cmop, "cmo_from", "FROM parts");
    if (rulep && rulep->pr_pays_exchange)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Empty from rule should be handled in parser (NOWHERE)", "", "");
    if (rulep && cmop->cmo_first_classp && rulep->pr_pay)
        cm_not_yet_supported(cmop, "cmo_from", "the source class of a rule");
    cmop->cmo_from_accrual = 0;
    if (cmop->cmo_pay_from_cash) {
        cmop->cmo_rule_avail = cmop->cmo_collection_acct;
        return;
    }
    cmop->cmo_from_bv = cmop->cmo_bv_funds + cmop->cmo_accrual_funds;
    cmop->cmo_from_spread = 0;
    cmop->cmo_rule_avail = cmop->cmo_from_bv + cmop->cmo_from_accrual;
}
