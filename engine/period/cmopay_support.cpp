/*
** Credit support of the class trees, refreshed once per payment-rule
** period (the deal keeps no list of sub-share classes, so no sub shares
** are refreshed after the trees); the SUPPORT_BASIS formula basis of a
** class.
*/
#include "engine/waterfall/cmorules_run.h"
#include "engine/load/cmorecords.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/period/cmopay_credit.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"

void cm_calc_support_info(CMO *cmop)
{
    /* Support is refreshed only for deals whose credit-support pass is on;
    ** a deal with a class tree but without it has nothing to refresh. */
    if (!cmop->cmo_support_enabled || !cmop->cmo_root_classp) return;
    for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp) c->class_cs_total[2] = 0.0;
    cm_calc_group_overcollat(cmop, 16);
    for (int r = 0; r < cmop->cmo_n_top_classes && cmop->cmo_vtop_classes; r++)
        if (cmop->cmo_vtop_classes[r]) cm_calc_tree_support_info(cmop, cmop->cmo_vtop_classes[r], 8);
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
