/*
** Credit support of the class trees, refreshed once per payment-rule
** period. Built for a deal without a class tree, which has none.
*/
#include "engine/waterfall/cmorules_run.h"
#include "engine/load/cmorecords.h"
#include "engine/period/cmopay_classtree.h"

void cm_calc_support_info(CMO *cmop)
{
    if (cmop->cmo_root_classp) cm_not_yet_supported(cmop, "cm_calc_support_info", "class trees");
}

void cm_support_formula_basis(CMO *cmop, CLASS *, int, int, int, double *)
{
    cm_not_yet_supported(cmop, "cm_support_formula_basis");
}
