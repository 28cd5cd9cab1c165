/*
** Loan-term services not built yet: the CURPMT copy of the amortisation
** information. It raises "<function>: not yet supported" until the
** amortisation terms give it; the definition is weak so that the real one
** replaces it wherever it is linked.
*/
#include "engine/parse/cmoloandate.h"
#include "engine/parse/cmopiexpr.h"
#include "engine/parse/cmorecords.h"

/* The amortisation information comes with the amortisation terms. */
__attribute__((weak)) void cm_set_amortinfo_curpmt(CMO *cmop, POOL_INFO *, CMO_PISERV_INFO *)
{
    cm_not_yet_supported(cmop, "cm_set_amortinfo_curpmt");
}
