/*
** Credit support at parse: the support of a whole-loan deal's tranches for
** the latest update, and the depth-first recomputation of the child deals of
** a deal tree whose collateral holds child-deal pools. The walk uses the
** traversal guard of the calling thread's environment, so that a child
** shared by two parents is worked once; the guard is given back also when
** an error passes.
**
** Also what the interface hands out of it: a group's overcollateralisation,
** a tranche's credit-support record of one variant (or the reason it has
** none), and the exchanges a tranche takes part in.
*/
#include "engine/groups/cmoplgrp.h"
#include "engine/addlinfo/cmoaddlinfo_credit.h"
#include "engine/records/credit/cmocredit_int.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/period/cmopay_credsupp.h"
#include "engine/rules/cmopayrule.h"
#include "sys/commutil_mem.h"

#include <algorithm>
#include <vector>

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

/* The blocks that carry implied writedowns: those no automatic writedown
** reaches, by their no-writedown mark (the rules write them down, or the
** credit model or an exchange passed NO_WRITEDOWN to them) or their
** tranche's NO_WRITEDOWN; notional blocks carry none. The marks are final
** once the deal's rules are validated and its credit model is built. */
void mark_implied_writedown_blocks(CMO *cmop)
{
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next)
        b->pb_implied_wd = !b->pb_notional_kind && (b->pb_no_writedown || (b->pb_trp && b->pb_trp->t_no_writedown == 2));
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
    mark_implied_writedown_blocks(cmop);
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

double cm_group_credsupp_oc(CMO *cmop, GROUP *gp, int asof)
{
    return get_group_oc(cmop, gp->group_no, asof);
}

namespace {

/* The reasons a tranche has no credit support, by reason code; each but the
** first two names the tranche through its "%s". */
const char *const credsupp_errmsgs[] = {
    "",
    "Credit support is not meaningful for deals without losses",
    "Pseudo Tranche \"%s\" doesn't have credit support",
    "Notional tranche \"%s\" doesn't have credit support",
    "Calculated credit support is not available for tranche \"%s\" ",
    "Tranche \"%s\" is notional with a complex balance, for which credit support can't be calculated.",
    "Original credit support is not available for tranche \"%s\" ",
    "Group-directed credit support is not meaningful for tranche \"%s\" ",
    "Tranche \"%s\" has block that is outside of deal",
};

enum { REASON_NO_LOSSES = 1, REASON_NOTIONAL_KIND = 5, REASON_NO_ORIG = 6, REASON_NOT_GROUP_DIRECTED = 7 };

/* The tranche's mark that it has credit support and no reason against it. */
constexpr uint16_t kHasCredsupp = 0x400;
/* Marks of t_flags the credit model sets: out of calculated support, a
** SUPPORT_BALANCE class, a SUPER_SUPPORT_BALANCE class, a SUPPORT_BASIS
** formula class, a CREATION date. */
constexpr uint16_t kNoCalcSupport = 0x01, kSupportBal = 0x04, kSuperSupportBal = 0x08, kSupportBasisFormula = 0x10,
                   kCreation = 0x80;
constexpr unsigned char kNotionalRules = 4, kNotionalFormula = 5;

bool carries_support(const TRANCHE *t)
{
    return t->t_kind == TRANCHE_KIND_ORDINARY || t->t_kind == 2 || t->t_kind == TRANCHE_KIND_CLASS_PSEUDO ||
           t->t_kind == TRANCHE_KIND_EXCHANGE;
}

bool has_complex_notional_block(CMO *cmop, TRANCHE *trp)
{
    for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        const BLOCK *b = e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(cmop, e->trblk_blockno);
        if (b && (b->pb_notional_kind == kNotionalRules || b->pb_notional_kind == kNotionalFormula)) return true;
    }
    return false;
}

/* The reason the tranche has no support, decided by the first rule that
** applies; 0 when it has support. The balance is the one of the variant. */
int decide_reason(CMO *cmop, TRANCHE *trp, int mode)
{
    const bool notional = trp->t_notional_type == TRANCHE_NOTIONAL_ALL;
    if (!cmop->cmo_has_loss_model) return REASON_NO_LOSSES;
    if (!carries_support(trp)) return 2;
    if (notional && (trp->t_flags & kNoCalcSupport)) return 3;
    if (trp->t_has_outside_block) return 8;
    if (trp->t_flags & kNoCalcSupport) return 4;
    if (notional && has_complex_notional_block(cmop, trp)) return REASON_NOTIONAL_KIND;
    const double bal = mode == 1 ? trp->t_origbal : trp->t_latest_bal;
    if (!notional && !cm_get_class_of_tranche(cmop, trp, 0) && bal < 0.0005) return 4;
    return 0;
}

/* The tranche's record slot of the variant (0 latest update, 1 issue, 2
** the run's refresh, the latest update's until the deal refreshed once):
** now, at issue, at the latest update; then the group-directed three. */
CREDIT_SUPPORT *variant_record(CMO *cmop, TRANCHE *trp, int mode, bool gd)
{
    if (gd ? !(trp->t_crossed_credsupp_recs || trp->t_credsupp_gd_made) : !trp->t_credsupp_recs) return nullptr;
    int slot;
    switch (mode) {
    case 0: slot = 2; break;
    case 1: slot = 1; break;
    case 2: slot = cmop->cmo_credsupp_per > 0 ? 0 : 2; break;
    default: return nullptr;
    }
    return &trp->t_credsupp[slot + (gd ? 3 : 0)];
}

} // namespace

const int32_t *cm_get_tranche_credsupp(CMO *cmop, TRANCHE *trp, int latest)
{
    const CREDIT_SUPPORT *recp = cm_get_tranche_credsupp(cmop, trp, latest ? 0 : 1, nullptr, nullptr, 0);
    return recp ? reinterpret_cast<const int32_t *>(recp) : nullptr;
}

CREDIT_SUPPORT *cm_get_tranche_credsupp(CMO *cmop, TRANCHE *trp, int mode, const char **msgp, int *statusp, int flags)
{
    if (!trp) {
        /* Filled when the library starts and never written afterwards. */
        if (cmop->cmo_credsupp_reporting_limited) return &DUMMY_CDO_CREDIT_SUPPORT;
        fatal(cmop, "INTERNAL ERROR: NULL tranche pointer passed to cm_get_tranche_credsupp");
        return nullptr;
    }
    /* Once the tranche is known to have support it keeps it; a reason is
    ** decided afresh on each call (the tranche record keeps no reason). */
    int reason = 0;
    if (!(trp->t_flags & kHasCredsupp)) {
        reason = decide_reason(cmop, trp, mode);
        if (!reason) trp->t_flags |= kHasCredsupp;
    }
    if (!reason && mode == 1 && (trp->t_flags & kCreation)) reason = REASON_NO_ORIG;
    CREDIT_SUPPORT *recp = nullptr;
    if (!reason) {
        if (flags & QELMADDLINFO_INPVAL_CREDIT_SUPPORT_GROUP_DIRECTED) {
            recp = variant_record(cmop, trp, mode, true);
            if (!recp || recp->cs_ints[0] != -3) reason = REASON_NOT_GROUP_DIRECTED;
        } else {
            recp = variant_record(cmop, trp, mode, false);
        }
    }
    if (reason) {
        if (msgp) *msgp = credsupp_errmsgs[reason];
        if (statusp) *statusp = reason == REASON_NO_LOSSES ? 0 : 1;
        return nullptr;
    }
    if (msgp) *msgp = nullptr;
    if (!recp) return nullptr;
    if (cmop->cmo_credsupp_reporting_limited) {
        set_cdo_credit_support_NA_values(recp);
        return recp;
    }
    if (recp->cs_flags != 8888888) {
        if (trp->t_flags & kSupportBal) recp->cs_flags |= 1;
        if (trp->t_flags & kSupportBasisFormula) recp->cs_flags |= 2;
        if (trp->t_flags & kSuperSupportBal) recp->cs_flags |= 4;
    }
    return recp;
}

int cm_get_tr_exchanges(CMO *cmop, TRANCHE *trp, int *countp, EXCHANGE ***listp)
{
    const int t = trp ? trp->t_trancheno : -1;
    auto wanted = [&](const EXCHANGE *eg) {
        if (!trp) return true;
        for (int i = 0; i < eg->eg_nreceived && i < MAX_EXCHANGE_TRANCHES; i++)
            if (eg->eg_received[i] == t) return true;
        for (int i = 0; i < eg->eg_ngiven && i < MAX_EXCHANGE_TRANCHES; i++)
            if (eg->eg_given[i] == t) return true;
        return false;
    };
    /* Exchanges with child deals come last, one for each tranche linked to a
    ** tranche of a loaded child deal. No deal this engine reads links a
    ** tranche to a child's tranche (a pool, not a tranche, stands for a
    ** child's tranche), so there are none to add. */
    std::vector<EXCHANGE *> found;
    for (EXCHANGE **v = cmop->cmo_v_exchanges; v && *v; v++)
        if (wanted(*v)) found.push_back(*v);
    for (EXCHANGE *eg = cmop->cmo_exchanges; eg; eg = eg->eg_next)
        if (eg->eg_type == EXCHANGE_TYPE_REFI && wanted(eg)) found.push_back(eg);
    EXCHANGE **list = nullptr;
    if (!found.empty()) {
        list = static_cast<EXCHANGE **>(
            norvasys_sizemalloc_exact((int64_t)(found.size() * sizeof(EXCHANGE *)), &cmop->cmo_sys, nullptr));
        std::copy(found.begin(), found.end(), list);
    }
    if (countp) *countp = (int)found.size();
    if (listp) *listp = list;
    else if (list) norvasys_free(list, (int64_t)(found.size() * sizeof(EXCHANGE *)), &cmop->cmo_sys, nullptr);
    return 0;
}
