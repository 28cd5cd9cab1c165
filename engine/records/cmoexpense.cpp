/*
** Deal expenses on the tranche side: the lookup by name, the expense's
** payment block and its pseudo tranche.
*/
#include <cstring>
#include <string>

#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/lang/cmodeclare.h"
#include "engine/records/cmoexpense.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/blocks/cmopars2_int.h"
#include "engine/runtime/cmoutil.h"

using namespace cmopars2;

namespace {

// The entry's own pointer comes first; the block number is looked up only when the pointer is
// null, and a number without a block is fatal.
BLOCK *entry_block(CMO *cmop, const BLOCK_REF *ep)
{
    if (ep->trblk_blkp) return ep->trblk_blkp;
    BLOCK *blkp = cmo_blockno_p(cmop, ep->trblk_blockno);
    if (!blkp) fatal(cmop, cmopars_fmt("Bad block# %d ", ep->trblk_blockno));
    return blkp;
}

/* The block whose clock the expense's block takes. */
BLOCK *source_block(CMO *cmop, const EXPENSE *expp)
{
    if (expp->exp_trancheno > 0) {
        TRANCHE *trp = cmo_trancheno_p(cmop, expp->exp_trancheno);
        if (!trp) fatal(cmop, cmopars_fmt("Bad tranche# %d ", expp->exp_trancheno));
        // A tranche without blocks falls through to block 1, as does an expense tied to no
        // tranche.
        if (trp->t_block_list) return entry_block(cmop, trp->t_block_list);
    }
    BLOCK *blkp = cmo_blockno_p(cmop, 1);
    if (!blkp) fatal(cmop, cmopars_fmt("Bad block# %d ", 1));
    return blkp;
}

} // namespace

// The result type void * hides the record from callers that do not know EXPENSE; the four-argument
// form does the work.
void *cm_name_expp(CMO *cmop, const char *name, int create) { return cm_name_expp(cmop, name, create, nullptr); }

EXPENSE *cm_name_expp(CMO *cmop, const char *name, int create, int *newp)
{
    if (newp) *newp = 0;
    // Both sides are compared as long names, so a name field and plain text of the same name
    // match. The comparison is exact, case included.
    const std::string wanted = cm_longname(name);
    for (EXPENSE *expp = cmop->cmo_first_expp; expp; expp = expp->exp_next)
        if (wanted == cm_longname(expp->exp_name)) return expp;
    if (!create) return nullptr;
    if (wanted.find_first_of("\"\r\n") != std::string::npos)
        fatal(cmop, cmopars_fmt("EXPENSE name \"%.200s\" may not hold a double quote or a line break", wanted.c_str()));
    if (newp) *newp = 1;
    EXPENSE *expp = cmopars_zalloc<EXPENSE>(cmop);
    cm_glue_itemname(cmop, expp->exp_name, CMO_NAME_MAX_LEN, 1, wanted.c_str(), "");
    // The count is raised first, so the first expense is number 1 and the list, which is appended
    // to, stays in ascending order of number.
    expp->exp_no = ++cmop->cmo_nexpenses;
    cmopars_append(&cmop->cmo_first_expp, expp, &EXPENSE::exp_next);
    return expp;
}

BLOCK *cm_build_expense_blkp(CMO *cmop, EXPENSE *expp)
{
    BLOCK *blkp = cmopars_zalloc<BLOCK>(cmop);
    cmopars_append(&cmop->cmo_first_blkp, blkp, &BLOCK::pb_next);
    cmop->cmo_last_blkp = blkp;
    cmop->cmo_nblocks++;
    cm_init_block_keyword_defaults(cmop, blkp);
    blkp->pb_origbal_sched = -1e20;
    const BLOCK *src = source_block(cmop, expp);
    // The source's settings are copied first and the expense's own put over them, so the lines
    // below must stay after this call.
    copy_basic_block_info(cmop, blkp, src);
    blkp->pb_delay_days = 0;
    blkp->pb_groupno = (int16_t)expp->exp_groupno;
    // The business day and daycount rules are duplicated, so that the new block does not share
    // these records with its source.
    if (src->pb_stage.stage_businessdayp)
        blkp->pb_stage.stage_businessdayp = cm_cpymalloc_businessday(cmop, src->pb_stage.stage_businessdayp);
    blkp->pb_daycount_method = src->pb_daycount_method;
    if (src->pb_stage.stage_daycountp)
        blkp->pb_stage.stage_daycountp = cm_cpymalloc_daycount(cmop, src->pb_stage.stage_daycountp);
    // An expense tied to a tranche follows that tranche's block. An untied one pays at
    // payment-rule dates only when the deal's ABS clock has been built.
    blkp->pb_pay_at_payrule_dates =
        expp->exp_trancheno > 0 ? src->pb_pay_at_payrule_dates : (cmop->cmo_abs_clock_built ? 1 : 0);
    if (blkp->pb_pay_at_payrule_dates) {
        blkp->pb_irregular_stages = 1;
        blkp->pb_stage.stage_freq_mos = (uint8_t)cmop->cmo_deal_payrule_freq;
    }
    // The count was raised when the block was linked, so it is now this block's number.
    blkp->pb_blockno = cmop->cmo_nblocks;
    blkp->pb_tranche_kind = TRANCHE_KIND_EXPENSE;
    // Comes after the stage's rules and frequency are filled in, because the current stage is set
    // up from them.
    cm_init_current_stagep(cmop, blkp);
    /* Making the own stage current took its frequency: the block keeps the
    ** payment-rule clock's. */
    if (blkp->pb_pay_at_payrule_dates) blkp->pb_freq_mos = (uint8_t)cmop->cmo_max_payrule_freq;
    // Kept on the expense so that cm_make_expense_tranche uses this block and does not build a
    // second one.
    expp->exp_blkp = blkp;
    return blkp;
}

// Turns the expense into a pseudo tranche with one block, so that it can be handled through the
// tranche list. The name is checked before anything is made, as tranches, pseudo tranches
// included, share one set of names.
TRANCHE *cm_make_expense_tranche(CMO *cmop, EXPENSE *expp)
{
    if (expp->exp_no_build_tranche) return nullptr;
    const std::string name = cm_longname(expp->exp_name);
    if (TRANCHE *other = get_tranche_trp_choice(cmop, name.c_str()))
        fatal(cmop, cmopars_fmt("%s name \"%s\" conflict with a %s name", "Expense", name.c_str(),
                                other->t_kind != 0 ? "pseudo tranche" : "tranche"));
    TRANCHE *trp = cm_make_pseudo_tranche(cmop);
    cm_trname_cpy(cmop, trp->t_name, expp->exp_name, 1);
    if (expp->exp_full_name) trp->t_full_name = own_text(cmop, expp->exp_full_name);
    trp->t_expensep = expp;
    // The expense amount serves as original and current balance, and must be in place before the
    // factor is calculated from the tranche.
    trp->t_balance = trp->t_origbal = trp->t_balance_copy = expp->exp_amount;
    cm_calc_tranche_py_factor(cmop, trp);
    trp->t_kind = TRANCHE_KIND_EXPENSE;
    BLOCK *blkp = expp->exp_blkp ? expp->exp_blkp : cm_build_expense_blkp(cmop, expp);
    BLOCK_REF *ep = cmopars_zalloc<BLOCK_REF>(cmop);
    cmopars_append(&trp->t_block_list, ep, &BLOCK_REF::trblk_next);
    // The count goes up before it is used as the block's index, so the single block gets index 1.
    trp->t_nblocks++;
    // The link is kept both ways: the block points at its tranche, and the entry holds the block's
    // number and address. Both shares are 1.0 because the whole block belongs to this tranche.
    blkp->pb_trp = trp;
    blkp->pb_tr_blockidx = trp->t_nblocks;
    ep->trblk_prin_share = ep->trblk_int_share = 1.0;
    ep->trblk_blockno = blkp->pb_blockno;
    ep->trblk_blkp = blkp;
    cm_alloc_hist_pmts(cmop, trp, 0);
    return trp;
}

// Walks the list for the number. With report 0 an unknown number quietly gives NULL, so callers of
// that form must test the result.
EXPENSE *cm_expno_expp(CMO *cmop, int number, int report)
{
    for (EXPENSE *expp = cmop->cmo_first_expp; expp; expp = expp->exp_next)
        if (expp->exp_no == number) return expp;
    if (report) fatal(cmop, cmopars_fmt("bad EXPENSE no: %d", number));
    return nullptr;
}

EXPMISCVAL *cm_expmiscvalp(CMO *cmop, EXPENSE *expp, const char *name, int create)
{
    // Walks the links and not the records: when the name is not found, linkp is the null link at
    // the end of the chain, or the head of an empty one, and the new value is hung there.
    EXPMISCVAL **linkp = &expp->exp_miscval_list;
    int last = 0;
    for (; *linkp; linkp = &(*linkp)->emv_next) {
        if (strcmp((*linkp)->emv_name, name) == 0) return *linkp;
        last = (*linkp)->emv_no;
    }
    if (!create) return nullptr;
    EXPMISCVAL *mvp = cmopars_zalloc<EXPMISCVAL>(cmop);
    mvp->emv_name = norvasys_cpymalloc(name, cmopars_sysp(cmop), nullptr);
    // One more than the last number in the chain: after values 1 and 2 the new one is 3, and in an
    // empty chain it is 1.
    mvp->emv_no = last + 1;
    mvp->emv_cdi_val = mvp->emv_settle_val = mvp->emv_latest_val = CMO_EXPMISCVAL_UNSET;
    *linkp = mvp;
    if (mvp->emv_no > expp->exp_n_miscval) expp->exp_n_miscval = mvp->emv_no;
    return mvp;
}

/* The number of the expense's MISCVAL of that name, -1 none (the argument
** binder's form). */
int cm_expmiscvalp(CMO *cmop, void *expp, const char *name)
{
    // The cast picks the overload that returns the record. Create is 0, so asking for a number
    // never adds a value; a null expense gives -1 too.
    const EXPMISCVAL *mvp = expp ? cm_expmiscvalp(cmop, (EXPENSE *)expp, name, 0) : nullptr;
    return mvp ? mvp->emv_no : -1;
}

void cm_free_expenses(CMO *cmop)
{
    for (EXPENSE *expp = cmop->cmo_first_expp; expp;) {
        // The next pointer is saved first, because the record is gone by the end of the pass.
        EXPENSE *next = expp->exp_next;
        while (EXPMISCVAL *mvp = expp->exp_miscval_list) {
            // The head moves on before the value is released, so the chain never points at freed
            // memory.
            expp->exp_miscval_list = mvp->emv_next;
            try_cpymalloc_free(cmop, &mvp->emv_name);
            try_cpymalloc_free(cmop, &mvp->emv_full_name);
            free_expr_unlink(mvp->emv_expr);
            norvasys_free(mvp, sizeof(EXPMISCVAL), cmopars_sysp(cmop), nullptr);
        }
        try_cpymalloc_free(cmop, &expp->exp_description);
        try_cpymalloc_free(cmop, &expp->exp_type);
        free_expr_unlink(expp->exp_formula);
        cm_free_intratep(cmop, &expp->exp_unpaid_int_rate);
        // A long name is held apart from the name field and must be released while the record
        // still exists. The payment block is left alone, as it belongs to the deal's block list.
        cmo_free_embed_longname(cmop, expp->exp_name);
        try_cpymalloc_free(cmop, &expp->exp_full_name);
        norvasys_free(expp, sizeof(EXPENSE), cmopars_sysp(cmop), nullptr);
        expp = next;
    }
    // Clearing the head and the count leaves an empty list, and the next expense made is number 1
    // again.
    cmop->cmo_first_expp = nullptr;
    cmop->cmo_nexpenses = 0;
}
