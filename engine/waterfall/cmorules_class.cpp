/*
** Class payment: paying a class from the rule's sources and handing a
** class's money down to its blocks. Not built yet: both raise.
*/
#include "engine/runtime/cmoerr.h"
#include "engine/waterfall/cmorules_run.h"

double pay_one_class(CMO *cmop, PAY_RULE_PART *, CLASS *, int, double)
{
    cm_not_yet_supported(cmop, "pay_one_class");
    return 0;
}

void distr_prorata_to_blocks(CMO *cmop, CLASS *, int)
{
    cm_not_yet_supported(cmop, "distr_prorata_to_blocks");
}
