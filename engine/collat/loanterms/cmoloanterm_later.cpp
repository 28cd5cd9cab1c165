/*
** Loan-term services not built yet: the CURPMT copy of the amortisation
** information. It raises "<function>: not yet supported" until the
** loan projection's amortisation record gives it.
*/
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmopiexpr.h"
#include "engine/load/cmorecords.h"

void cm_set_amortinfo_curpmt(CMO *cmop, POOL_INFO *, CMO_PISERV_INFO *)
{
    cm_not_yet_supported(cmop, "cm_set_amortinfo_curpmt");
}
