/*
** Classification of a deal formula for the host. The analysis of the
** formula tree is not built yet.
*/
#include "engine/lang/cmoexpr_analyze.h"

#include "engine/runtime/cmoerr.h"

int cm_analyze_expr(CMO *cmop, EXPR exprp, int64_t *kindp, int32_t *vint, double *vdbl, int *countp,
                    const char **textp)
{
    (void)exprp;
    (void)kindp;
    (void)vint;
    (void)vdbl;
    (void)countp;
    (void)textp;
    cm_not_yet_supported(cmop, "cm_analyze_expr");
    return 1;
}
