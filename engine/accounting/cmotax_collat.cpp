/*
** The tax run's collateral of a child deal opened at an explicit as-of
** date: the pool calculator bridge rebuilds the child's collateral as of
** that date. Not built yet.
*/
#include "engine/collat/cmocollat_link.h"
#include "engine/runtime/cmoerr.h"

void cm_fix_tax_collat(CMO *parentp, CMO *, struct POOL_INFO *)
{
    cm_errdie(parentp, CM_ERRLEVEL_FATAL, nullptr, "cm_fix_tax_collat: not yet supported", "", "");
}
