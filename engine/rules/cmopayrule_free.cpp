/*
** Release of payment-rule records: rule lists, rules, parts, argument
** segments and arguments, in the order the records own one another.
*/
#include "engine/scripts/cmoscript.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmowtr.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

// Releases everything a rule list owns, working from the outside in: lists hold rules, rules hold
// chains of parts, and parts hold argument segments, calculated variables and expressions. Each
// level saves the link to its neighbour before the record goes and empties the pointer its owner
// held. Records an argument merely points at, such as blocks or tranches, are left alone.
// cm_free_deal_payrules starts the whole run for a deal and is registered as a release hook.
void free_text(CMO *cmop, char **textpp)
{
    norvasys_free(*textpp, 0, cmopars_sysp(cmop), nullptr);
    *textpp = nullptr;
}

void free_part(CMO *cmop, PAY_RULE_PART *partp)
{
    // A part can have a segment vector while prp_nsegs is still 0; its first segment is then
    // released all the same. free_prap_list accepts index 0 in that state because it applies the
    // prp_nsegs bound only when that is above 0.
    const int nsegs = partp->prp_nsegs > 0 ? partp->prp_nsegs : (partp->prp_segs ? 1 : 0);
    for (int i = 0; partp->prp_segs && i < nsegs && i < partp->prp_segs_cap; i++) free_prap_list(cmop, partp, i);
    norvasys_free(partp->prp_segs, 0, cmopars_sysp(cmop), nullptr);
    partp->prp_segs = nullptr;
    while (PR_CALCVAR *cvp = partp->prp_calcvars) {
        // The head moves on before the record is released, so the loop condition reads a live
        // pointer.
        partp->prp_calcvars = cvp->prcv_next;
        free_expr_unlink(cvp->prcv_index_expr);
        norvasys_free(cvp, 0, cmopars_sysp(cmop), nullptr);
    }
    free_expr_unlink(partp->prp_expr);
    partp->prp_expr = nullptr;
    // This still needs the part's fields, so it has to run before the part itself is released.
    free_prp_cleanup(cmop, partp);
    free_text(cmop, &partp->prp_source);
    norvasys_free(partp, 0, cmopars_sysp(cmop), nullptr);
}

void free_rule(CMO *cmop, PAY_RULE *rulep)
{
    // Each of the five clauses is its own chain of parts, and a clause the rule does not have is a
    // null chain that costs nothing.
    cmo_alloc_free(cmop, &rulep->pr_when);
    cmo_alloc_free(cmop, &rulep->pr_calc);
    cmo_alloc_free(cmop, &rulep->pr_from);
    cmo_alloc_free(cmop, &rulep->pr_subject);
    cmo_alloc_free(cmop, &rulep->pr_pay);
    free_text(cmop, &rulep->pr_section);
    free_text(cmop, &rulep->pr_goto);
    if (PAY_RULE_LABEL *lp = rulep->pr_label) {
        free_text(cmop, &lp->lbl_text);
        free_text(cmop, &lp->lbl_from);
        free_text(cmop, &lp->lbl_to);
        free_text(cmop, &lp->lbl_what);
        free_text(cmop, &lp->lbl_as);
        norvasys_free(lp, 0, cmopars_sysp(cmop), nullptr);
        rulep->pr_label = nullptr;
    }
    if (rulep->pr_script) {
        // The handle is released through a local typed pointer, so the rule's own field has to be
        // cleared by hand afterwards.
        auto *hp = (SCRIPT_HANDLE *)rulep->pr_script;
        cm_free_script_handle(cmop, &hp);
        rulep->pr_script = nullptr;
    }
    norvasys_free(rulep, 0, cmopars_sysp(cmop), nullptr);
}

} // namespace

void free_prap_list(CMO *cmop, PAY_RULE_PART *partp, int i)
{
    /* No part, or an index outside its sections: reported, nothing released. */
    if (!partp || i < 0 || i >= partp->prp_segs_cap || (partp->prp_nsegs > 0 && i >= partp->prp_nsegs)) {
        cm_argsect_errdieno(cmop, i);
        return;
    }
    PAY_RULE_ARG *prap = partp->prp_segs[i];
    // Detaching the segment first means a second call for the same index finds an empty list.
    partp->prp_segs[i] = nullptr;
    while (prap) {
        PAY_RULE_ARG *next = prap->prap_next;
        // The expression and the long name belong to the argument. prap_item does not: it refers
        // to a deal record or to the name inside this very argument.
        free_expr_unlink(prap->prap_expr);
        free_text(cmop, &prap->prap_longname);
        norvasys_free(prap, 0, cmopars_sysp(cmop), nullptr);
        prap = next;
    }
}

// Releases a whole chain of parts linked by prp_next, not just the first one, and leaves the
// caller's pointer null.
void cmo_alloc_free(CMO *cmop, PAY_RULE_PART **partpp)
{
    PAY_RULE_PART *partp = *partpp;
    *partpp = nullptr;
    while (partp) {
        PAY_RULE_PART *next = partp->prp_next;
        free_part(cmop, partp);
        partp = next;
    }
}

// Takes the address of the list head so that it is null before any rule is released. A null list
// is accepted.
void cm_free_payrules(CMO *cmop, PAYRULE_LIST **listpp)
{
    PAYRULE_LIST *listp = *listpp;
    *listpp = nullptr;
    while (listp) {
        PAYRULE_LIST *next = listp->prl_next;
        PAY_RULE *rulep = listp->prl_rules;
        while (rulep) {
            PAY_RULE *rnext = rulep->pr_next;
            free_rule(cmop, rulep);
            rulep = rnext;
        }
        free_text(cmop, &listp->prl_name);
        norvasys_free(listp, 0, cmopars_sysp(cmop), nullptr);
        listp = next;
    }
}

void cm_free_deal_payrules(CMO *cmop)
{
    cm_free_wtrap_list(cmop); /* the rules' parts point at its nodes */
    for (int i = 0; cmop->cmo_payrule_lists && i < cmop->cmo_payrule_nlists; i++) {
        // Every slot is null after its call, while the vector and its count stay as they are.
        auto **slotp = (PAYRULE_LIST **)&cmop->cmo_payrule_lists[i];
        cm_free_payrules(cmop, slotp);
    }
    norvasys_free(cmop->cmo_v_nsegs_work1, 0, cmopars_sysp(cmop), nullptr);
    norvasys_free(cmop->cmo_v_nsegs_work2, 0, cmopars_sysp(cmop), nullptr);
    cmop->cmo_v_nsegs_work1 = cmop->cmo_v_nsegs_work2 = nullptr;
    // The count goes back to 0 together with the two work vectors it belongs to, so nobody relies
    // on room that is gone.
    cmop->cmo_max_nsegs = 0;
    norvasys_free(cmop->cmo_nonpaymonth_hedges, 0, cmopars_sysp(cmop), nullptr);
    cmop->cmo_nonpaymonth_hedges = nullptr;
    cmop->cmo_n_nonpaymonth_hedges = 0;
}

CM_RELEASE_HOOK(CMO_REL_DEAL_PAYRULES, cm_free_deal_payrules); /* released with the deal (cm_free) */
