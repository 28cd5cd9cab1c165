/*
** Payment-period services of credit enhancements not built yet. Until the
** period engine lands these raise "<function>: not yet supported".
*/
#include "engine/model/cmopay_credit.h"
#include "engine/runtime/cmoerr.h"

/* Weak: the waterfall-report tests put a double in its place. */
__attribute__((weak)) double cm_credit_available(CMO *cmop, struct CREDIT_ENHANCEMENT *, int)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_credit_available: not yet supported", "", "");
    return 0.0;
}
