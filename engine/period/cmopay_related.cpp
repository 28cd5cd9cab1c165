/*
** The payment engine's related-tranche queries (cmopay_related.h). Not
** built yet: each raises "<function>: not yet supported".
*/
#include "engine/period/cmopay_related.h"

#include "engine/runtime/cmoerr.h"

int cm_get_supported_tranches(CMO *cmop, TRANCHE *, int, int *, int **, void **)
{
    cm_not_yet_supported(cmop, "cm_get_supported_tranches");
    return 1;
}

int cm_get_supporting_tranches(CMO *cmop, TRANCHE *, int, int *, int **, void **, double *)
{
    cm_not_yet_supported(cmop, "cm_get_supporting_tranches");
    return 1;
}

int cm_get_pari_passu_tranches(CMO *cmop, TRANCHE *, int, int *, int **, void **, double *)
{
    cm_not_yet_supported(cmop, "cm_get_pari_passu_tranches");
    return 1;
}

int cm_get_senior_tranches(CMO *cmop, TRANCHE *, int, int *, int **, void **, double *)
{
    cm_not_yet_supported(cmop, "cm_get_senior_tranches");
    return 1;
}

int cm_get_tr_structural_balances(CMO *cmop, TRANCHE *, double *)
{
    cm_not_yet_supported(cmop, "cm_get_tr_structural_balances");
    return 1;
}
