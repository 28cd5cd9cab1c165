/*
** Loan-term services not built yet: payment frequency and next payment of
** a pool, and the prefund shifts. They raise "<function>: not yet
** supported" until the loan terms and prefunding land; the definitions are
** weak so that the real ones replace them wherever they are linked.
*/
#include "engine/parse/cmoloandate.h"
#include "engine/parse/cmopiexpr.h"
#include "engine/parse/cmorecords.h"

__attribute__((weak)) int cm_pi_freqmos(CMO *cmop, POOL_INFO *, void *)
{
    cm_not_yet_supported(cmop, "cm_pi_freqmos");
    return 1;
}

__attribute__((weak)) int cm_pi_nextpay(CMO *cmop, POOL_INFO *, void *)
{
    cm_not_yet_supported(cmop, "cm_pi_nextpay");
    return 1;
}

__attribute__((weak)) void cm_adjust_pi_for_prefund(CMO *cmop, POOL_INFO *, int)
{
    cm_not_yet_supported(cmop, "cm_adjust_pi_for_prefund");
}

/* The servicing records and the amortisation information come with the
** servicing record and the amortisation terms. */
__attribute__((weak)) CMO_PISERV_INFO *cm_malloc_piservp(CMO *cmop, POOL_INFO *)
{
    cm_not_yet_supported(cmop, "cm_malloc_piservp");
    return nullptr;
}

__attribute__((weak)) CMO_PISERV_INFO *cm_malloc_arm_piservp(CMO *cmop, POOL_INFO *, PI_ARM *)
{
    cm_not_yet_supported(cmop, "cm_malloc_arm_piservp");
    return nullptr;
}

__attribute__((weak)) void cm_set_amortinfo_curpmt(CMO *cmop, POOL_INFO *, CMO_PISERV_INFO *)
{
    cm_not_yet_supported(cmop, "cm_set_amortinfo_curpmt");
}
