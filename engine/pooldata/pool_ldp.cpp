/*
** Loan-data values of a pool set through its deal handle. Not built yet:
** pool_ldp_set_strval raises "<function>: not yet supported" (weak: tests
** replace it with the double in tests/support/mbspool_double.cpp).
*/
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_fatal.h"

__attribute__((weak)) void pool_ldp_set_strval(void *dealhandlep, struct LOANDATA *)
{
    static const char msg[] = "pool_ldp_set_strval: not yet supported";
    CMO *cmop = dealhandlep ? static_cast<QELM *>(dealhandlep)->qelm_cmop : nullptr;
    if (cmop) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    norvasys_deal_fatal(nullptr, msg);
}
