/*
** The deal's IRR accounts and make-whole amounts: two lists in creation
** order, numbered 1, 2, ..., found by name (made on request while the base
** file is read) or by number. An IRR account keeps its dated balances in
** ascending date order.
*/
#include <string>

#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

// Keeps two linked lists on the deal, one of IRR accounts and one of make-whole amounts, and finds
// their records by name or number. Both name lookups can append a missing record, numbering it one
// above the last, so list order and number order agree. createdp tells the caller whether the
// record is new and still has to be filled in. cm_free_irrs_and_mwas empties both lists, including
// the dated balances of each account.
IRR *cm_name_irrp(CMO *cmop, const char *name, int create, int *createdp)
{
    if (createdp) *createdp = 0;
    // Names are compared in their long form on both sides, so a stored short reference still
    // matches the full name.
    const std::string wanted = cm_longname(name);
    IRR *last = nullptr;
    for (IRR *irrp = cmop->cmo_first_irrp; irrp; irrp = irrp->irr_next) {
        if (wanted == cm_longname(irrp->irr_name)) return irrp;
        last = irrp;
    }
    if (!create) return nullptr;
    // While a CDU file is read, accounts must exist already. The miss is reported and null
    // returned even though create was set, so callers have to test the result.
    if (cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDU) {
        cmopars_graded_errdie(
            cmop, CM_ERRLEVEL_LIGHT,
            cmopars_fmt("IRR tranche %s had not been found in the cdi file", wanted.c_str()).c_str());
        return nullptr;
    }
    IRR *irrp = cmopars_zalloc<IRR>(cmop);
    cm_glue_itemname(cmop, irrp->irr_name, CMO_NAME_MAX_LEN, 1, wanted.c_str(), "");
    // The walk above ended at the tail, so the number comes without a second pass: after 1, 2, 3
    // the new account gets 4.
    irrp->irr_no = last ? last->irr_no + 1 : 1;
    cmopars_append(&cmop->cmo_first_irrp, irrp, &IRR::irr_next);
    if (createdp) *createdp = 1;
    return irrp;
}

// Looks an account up by number. With report set a miss is a fatal error; otherwise it quietly
// gives null.
IRR *cm_irrno_irrp(CMO *cmop, int no, int report)
{
    for (IRR *irrp = cmop->cmo_first_irrp; irrp; irrp = irrp->irr_next)
        if (irrp->irr_no == no) return irrp;
    if (report) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, cmopars_fmt("bad IRR no: %d", no).c_str(), "", "");
    return nullptr;
}

IRR_ADDL_BAL *cm_get_irrbal_from_addl_bal_list(CMO *, IRR *irrp, int64_t date, double *balancep)
{
    // Ascending dates let the search stop early: with entries at 10, 20 and 30, a request for 25
    // ends at 30 with null. *balancep is then left untouched, and of two entries with the same
    // date the first is used.
    for (IRR_ADDL_BAL *ep = irrp->irr_addl_bals; ep && ep->iab_date <= date; ep = ep->iab_next) {
        if (ep->iab_date != date) continue;
        if (balancep) *balancep = ep->iab_balance;
        return ep;
    }
    return nullptr;
}

// Unlike IRR names, these are compared exactly as stored, and creation does not depend on the
// parse state.
MWA *cm_name_mwap(CMO *cmop, const char *name, int create, int *createdp)
{
    if (createdp) *createdp = 0;
    MWA *last = nullptr;
    for (MWA *mp = cmop->cmo_first_mwap; mp; mp = mp->mwa_next) {
        if (strcmp(mp->mwa_name, name) == 0) return mp;
        last = mp;
    }
    if (!create) return nullptr;
    // The size of the field includes the closing zero byte, so the longest name is one character
    // shorter, as the message says.
    if (strlen(name) >= sizeof(((MWA *)nullptr)->mwa_name))
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("MAKE_WHOLE_AMT name %s exceeds max length, %d", name, (int)sizeof(((MWA *)nullptr)->mwa_name) - 1)
                      .c_str(),
                  "", "");
    MWA *mp = cmopars_zalloc<MWA>(cmop);
    snprintf(mp->mwa_name, sizeof mp->mwa_name, "%s", name);
    mp->mwa_no = last ? last->mwa_no + 1 : 1;
    // The zeroed record would otherwise hold index number 0; -1 lies outside the numbers the index
    // readers accept.
    mp->mwa_indexno = -1;
    cmopars_append(&cmop->cmo_first_mwap, mp, &MWA::mwa_next);
    if (createdp) *createdp = 1;
    return mp;
}

MWA *cm_mwano_p(CMO *cmop, int no)
{
    for (MWA *mp = cmop->cmo_first_mwap; mp; mp = mp->mwa_next)
        if (mp->mwa_no == no) return mp;
    return nullptr;
}

// Leaves the account itself in place with an empty list, so it can also be used to start its
// balances over.
void cm_free_irr_addl_bal_list(CMO *cmop, IRR *irrp)
{
    for (IRR_ADDL_BAL *ep = irrp->irr_addl_bals; ep;) {
        IRR_ADDL_BAL *next = ep->iab_next;
        norvasys_free(ep, sizeof(IRR_ADDL_BAL), cmopars_sysp(cmop), nullptr);
        ep = next;
    }
    irrp->irr_addl_bals = nullptr;
}

void cm_free_irrs_and_mwas(CMO *cmop)
{
    for (IRR *irrp = cmop->cmo_first_irrp; irrp;) {
        IRR *next = irrp->irr_next;
        // Everything hanging from the account goes first, while the record that points at it can
        // still be read.
        cm_free_irr_addl_bal_list(cmop, irrp);
        cmo_free_blkp_elements(cmop, &irrp->irr_block);
        if (irrp->irr_accrual_end) free_expr_unlink(irrp->irr_accrual_end);
        if (irrp->irr_full_name) norvasys_free(irrp->irr_full_name, 0, cmopars_sysp(cmop), nullptr);
        // The name field may refer to a long name stored elsewhere, which would be lost once the
        // record is gone.
        cmo_free_embed_longname(cmop, irrp->irr_name);
        norvasys_free(irrp, sizeof(IRR), cmopars_sysp(cmop), nullptr);
        irrp = next;
    }
    cmop->cmo_first_irrp = nullptr;
    for (MWA *mp = cmop->cmo_first_mwap; mp;) {
        MWA *next = mp->mwa_next;
        if (mp->mwa_description) norvasys_free(mp->mwa_description, 0, cmopars_sysp(cmop), nullptr);
        // The rate and the margin are fields inside the record, so they are cleared rather than
        // released; only what they hold goes.
        cm_clear_exprdbl(cmop, &mp->mwa_disc_rate);
        cm_clear_exprdbl(cmop, &mp->mwa_margin);
        if (mp->mwa_exprp) free_expr_unlink(mp->mwa_exprp);
        norvasys_free(mp, sizeof(MWA), cmopars_sysp(cmop), nullptr);
        mp = next;
    }
    cmop->cmo_first_mwap = nullptr;
}
