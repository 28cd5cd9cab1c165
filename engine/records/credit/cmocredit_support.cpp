/*
** Credit support at parse: the support of a whole-loan deal's tranches for
** the latest update, and the depth-first recomputation of the child deals of
** a deal tree whose collateral holds child-deal pools. The walk uses the
** traversal guard of the calling thread's environment, so that a child
** shared by two parents is worked once; the guard is given back also when
** an error passes.
*/
#include "engine/groups/cmoplgrp.h"
#include "engine/addlinfo/cmoaddlinfo_credit.h"
#include "engine/records/credit/cmocredit_int.h"
#include "engine/lang/cmopars.h"

using namespace cmocredit;

namespace {

/* The identity of this walk in the environment's nesting levels. */
char kRecalcWalk;

/* Step 2 of the recomputation: the work on one deal. */
int recalc_work(CMO *cmop, bool inside)
{
    if (!cm_is_whole_loan(cmop)) return 0;
    int r = cmop->cmo_mommy_cmop ? cmop->cmo_has_child_collat : 0;
    if (inside && (cmop->cmo_mommy_cmop || cmop->cmo_has_child_collat))
        for (CMO_CHILDREF *cr = cmop->cmo_childrefs; cr; cr = cr->cref_next)
            if (!cr->cref_not_loaded && cr->cref_cmop && cm_maybe_recalc_child_credit_support(cr->cref_cmop)) r = 1;
    if (r) {
        cmop->cmo_has_child_collat = (unsigned char)r;
        cm_set_init_group_info(cmop);
        if (cmop->cmo_mommy_cmop) {
            cm_payinit(cmop, 0);
            cm_calc_credit_support_at_parse(cmop);
        }
    }
    return r;
}

CMO *top_deal(CMO *cmop)
{
    CMO *t = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    return t;
}

} // namespace

void cm_calc_credit_support_at_parse(CMO *cmop)
{
    if (!cm_is_whole_loan(cmop)) return;
    cm_calc_group_overcollat(cmop, 5);
    cm_build_oc_val_and_target_info(cmop);
    if (cmop->cmo_credit_support_basis_expr) {
        const char *saved = cmop->cmo_expr_context;
        cmop->cmo_expr_context = "IAC";
        double v = 0.0;
        cm_run_trapped(
            cmop, [&] { v = cm_eval_expr(cmop, cmop->cmo_credit_support_basis_expr); },
            [&] { cmop->cmo_expr_context = saved; });
        cmop->cmo_expr_context = saved;
        cmop->cmo_credit_support_basis_val = v;
    }
    auto clear = [&](int a, int b) {
        for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp) {
            c->class_cs_total[a] = 0.0;
            c->class_cs_total[b] = 0.0;
        }
    };
    clear(0, 2);
    for (int r = 0; r < cmop->cmo_n_class_tree_roots && cmop->cmo_class_tree_roots[r]; r++)
        cm_calc_tree_support_info(cmop, cmop->cmo_class_tree_roots[r], 1);
    clear(1, 2);
    for (int r = 0; r < cmop->cmo_n_class_tree_roots && cmop->cmo_class_tree_roots[r]; r++)
        cm_calc_tree_support_info(cmop, cmop->cmo_class_tree_roots[r], 4);
    cm_set_block_credit_support(cmop, 1);
    cm_set_block_credit_support(cmop, 4);
}

int cm_maybe_recalc_child_credit_support(CMO *cmop)
{
    if (top_deal(cmop)->cmo_tree_threaded_init) return recalc_work(cmop, false);
    CMOENV *envp = cm_cmoenvp(cmop);
    const int level = envp->cmoenv_rslot_level;
    if (level > 0 && level <= CMOENV_N_RECURSION_SLOTS && envp->cmoenv_rslots[level - 1].rslot_usep == &kRecalcWalk) {
        CMO_RSLOT &s = envp->cmoenv_rslots[level - 1];
        const int k = s.rslot_no, g = s.rslot_value;
        if (k < 0 || k >= CMOENV_N_RECURSION_SLOTS) {
            fatal(cmop, "INTERNAL_ERROR: nested TRAVERSE_RECURSION call on the same level");
            return 0;
        }
        if (cmop->cmo_traverse_entered[k] >= g || cmop->cmo_traverse_finished[k] >= g) return cmop->cmo_has_child_collat;
        cmop->cmo_traverse_entered[k] = g;
        const int r = recalc_work(cmop, true);
        cmop->cmo_traverse_finished[k] = g;
        cmop->cmo_traverse_entered[k] = 0;
        return r;
    }
    if (level == 0) cm_traverse_get_recursion_slots(cmop, envp, 1);
    const int mine = level + 1;
    if (mine > envp->cmoenv_n_rslots || mine > CMOENV_N_RECURSION_SLOTS) {
        if (level == 0) cm_traverse_release_recursion_slots(cmop, envp);
        fatal(cmop, "Max level of nested TRAVERSE_RECURSION calls exceeded");
        return 0;
    }
    CMO_RSLOT &s = envp->cmoenv_rslots[mine - 1];
    if (s.rslot_usep) {
        if (level == 0) cm_traverse_release_recursion_slots(cmop, envp);
        fatal(cmop, "INTERNAL_ERROR: nested TRAVERSE_RECURSION call on the same level");
        return 0;
    }
    envp->cmoenv_rslot_level = mine;
    auto leave = [&] {
        s.rslot_usep = nullptr;
        envp->cmoenv_rslot_level = level;
        if (level == 0) cm_traverse_release_recursion_slots(cmop, envp);
    };
    int r = 0;
    cm_run_trapped(
        cmop,
        [&] {
            s.rslot_usep = &kRecalcWalk;
            s.rslot_value++;
            r = cm_maybe_recalc_child_credit_support(cmop);
        },
        leave);
    leave();
    return r;
}

double cm_group_credsupp_oc(CMO *cmop, GROUP *, int)
{
    cm_not_yet_supported(cmop, "cm_group_credsupp_oc");
    return -1e29;
}

const int32_t *cm_get_tranche_credsupp(CMO *cmop, TRANCHE *, int)
{
    cm_not_yet_supported(cmop, "cm_get_tranche_credsupp");
    return nullptr;
}

CREDIT_SUPPORT *cm_get_tranche_credsupp(CMO *cmop, TRANCHE *trp, int, const char **, int *, int)
{
    if (!trp) {
        if (cmop->cmo_credsupp_reporting_limited) return &DUMMY_CDO_CREDIT_SUPPORT;
        fatal(cmop, "INTERNAL ERROR: NULL tranche pointer passed to cm_get_tranche_credsupp");
        return nullptr;
    }
    cm_not_yet_supported(cmop, "cm_get_tranche_credsupp", "the records of a tranche");
}

int cm_get_tr_exchanges(CMO *cmop, TRANCHE *, int *, EXCHANGE ***)
{
    cm_not_yet_supported(cmop, "cm_get_tr_exchanges");
    return 1;
}
