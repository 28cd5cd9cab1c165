/*
** Credit support of the class trees, refreshed once per payment-rule
** period. Built for deals whose credit-support pass is off (with or without
** a class tree), which have nothing to refresh; the SUPPORT_BASIS formula
** basis of a class.
*/
#include "engine/waterfall/cmorules_run.h"
#include "engine/load/cmorecords.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/period/cmopay_credit.h"
#include "engine/lang/cmopars.h"
#include "engine/records/cmotranche.h"

void cm_calc_support_info(CMO *cmop)
{
    /* Support is refreshed only for deals whose credit-support pass is on;
    ** a deal with a class tree but without it has nothing to refresh. */
    if (!cmop->cmo_support_enabled || !cmop->cmo_root_classp) return;
    cm_not_yet_supported(cmop, "cm_calc_support_info", "credit support of the class trees");
}

double cm_support_formula_basis(CMO *cmop, CLASS *classp, int when, int store, int up_only, int *foundp)
{
    if (foundp) *foundp = 0;
    if (!classp) return 0;
    CLASS *src = cmo_get_support_formula_source_class(cmop, classp, up_only);
    if (!src) return 0;
    if (foundp) *foundp = 1;
    if (when == 1) return src->class_orig_support_basis;
    if (when == 4) {
        if (!store) return src->class_asof_support_basis;
        src->class_asof_support_basis = cm_eval_expr(cmop, src->class_support_basis_expr);
        return 0;
    }
    return cm_eval_expr(cmop, src->class_support_basis_expr);
}
