/*
** Block use shares (USE) of a tranche's block entries, and the copy of a
** block's payment clock into a block the loader makes (copy_basic_block_info).
**
** The use block USE ... OF ECE makes for a credit enhancement is a block of
** the deal's block list, kept in cred_pseudo_block.
*/
#include <string>

#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/records/cmoexpense.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

// Callers go straight on to use the pointer they have just tested, so they rely on this call not
// returning.
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

const char *const use_key_list[] = {"PO", "IO", "PCT", "ALL", nullptr};
// Each value is the index of its word in use_key_list, so the two must keep the same order;
// USE_NKEYS leaves out the closing null.
enum { USE_PO, USE_IO, USE_PCT, USE_ALL, USE_NKEYS };

/* Matching mode of pars_ith_name_from_list2: first prefix match. */
enum { MATCH_PREFIX = 0 };

CMO *top_deal(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

/* The credit enhancement's use block, made on first use from block 1. */
int ece_block(CMO *cmop)
{
    char field[CMO_NAME_FIELD_SIZE] = {0};
    cm_pars_Xtrname(cmop, field);
    const std::string name = cm_longname(field);
    CREDIT_ENHANCEMENT *credp = get_credit_credp_choice(cmop, name.c_str());
    if (!credp) fatal(cmop, cmopars_fmt("ECE \"%s\" not defined yet", name.c_str()));
    if (!credp->cred_pseudo_block) {
        // Block 1 must already exist, because the new block takes its payment dates and frequency
        // from it.
        BLOCK *first = cmo_blockno_p(cmop, 1);
        if (!first) fatal(cmop, cmopars_fmt("Bad block# %d ", 1));
        BLOCK *blkp = (BLOCK *)norvasys_sizemalloc_exact(sizeof(BLOCK), cmopars_sysp(cmop), nullptr);
        // Starting from the address of the list head lets the same walk append to an empty or a
        // filled list.
        BLOCK **linkp = &cmop->cmo_first_blkp;
        while (*linkp) linkp = &(*linkp)->pb_next;
        *linkp = blkp;
        cmop->cmo_last_blkp = blkp;
        // Counted before the number is taken below: in a deal with 7 blocks the new one becomes
        // block 8.
        cmop->cmo_nblocks++;
        copy_basic_block_info(cmop, blkp, first);
        // Must follow the copy, which has just written block 1's delay days into this field.
        blkp->pb_delay_days = 0;
        blkp->pb_groupno = 0;
        blkp->pb_blockno = cmop->cmo_nblocks;
        blkp->pb_tranche_kind = (uint8_t)(credp->cred_kind + 5);
        cm_init_current_stagep(cmop, blkp);
        // Remembered here, so a later USE of the same enhancement returns this block's number and
        // adds no second block.
        credp->cred_pseudo_block = blkp;
    }
    return credp->cred_pseudo_block->pb_blockno;
}

/* The expense's block, built on first use. */
int expense_block(CMO *cmop)
{
    char field[CMO_NAME_FIELD_SIZE] = {0};
    cm_pars_Xtrname(cmop, field);
    const std::string name = cm_longname(field);
    /* The long copy stays the reader's temporary name (freed with its next read). */
    EXPENSE *expp = (EXPENSE *)cm_name_expp(cmop, name.c_str(), 0);
    if (!expp) fatal(cmop, cmopars_fmt("EXPENSE \"%s\" not defined yet", name.c_str()));
    BLOCK *blkp = expp->exp_blkp ? expp->exp_blkp : cm_build_expense_blkp(cmop, expp);
    return blkp->pb_blockno;
}

} // namespace

// The entry must come in with its starting shares set: PO and IO only zero the opposite share, and
// ALL changes neither. Without the OF part, trblk_blockno must be set too, since the dollar form
// looks the block up by it.
void pars_blk_use(CMO *cmop, BLOCK_REF *entryp, int with_of)
{
    // Stays zero for the keyword forms, which skips the scaling at the end.
    double amount = 0.0;
    switch (pars_ith_name_from_list2(cmop, use_key_list, USE_NKEYS, 0, MATCH_PREFIX, -1)) {
    case USE_PO: entryp->trblk_int_share = 0.0; break;
    case USE_IO: entryp->trblk_prin_share = 0.0; break;
    case USE_PCT:
        // The principal percentage is read first, then the interest one.
        entryp->trblk_prin_share = pars_dbl_pctfrac(cmop);
        entryp->trblk_int_share = pars_dbl_pctfrac(cmop);
        break;
    case USE_ALL: break;
    default:
        // No keyword matched, so a dollar amount is expected, with an optional PO or IO after it.
        amount = pars_dbl(cmop);
        switch (pars_ith_name_from_list2(cmop, use_key_list, USE_NKEYS, 0, MATCH_PREFIX, -1)) {
        case USE_PO: entryp->trblk_int_share = 0.0; break;
        case USE_IO: entryp->trblk_prin_share = 0.0; break;
        default: break;
        }
        break;
    }
    if (with_of) {
        pars_exact(cmop, "OF");
        if (pars_maybe_len(cmop, "EXPENSE")) {
            // The flag goes on the top deal, even when the USE is read in a deal below it.
            top_deal(cmop)->cmo_needs_unmodified_coupon = 1;
            entryp->trblk_blockno = expense_block(cmop);
        } else if (pars_maybe_len(cmop, "ECE")) {
            top_deal(cmop)->cmo_needs_unmodified_coupon = 1;
            entryp->trblk_blockno = ece_block(cmop);
        } else {
            cm_pars_tmp_trname(cmop);
            entryp->trblk_blockno = trblkname_trno_blockno(cmop, cmop->cmo_tmp_trname, 1);
        }
        // The block number has just changed, so a pointer kept from the earlier block would no
        // longer agree with it.
        entryp->trblk_blkp = nullptr;
    }
    if (amount > 0.0) {
        // Looked up only now, because OF may have changed the block number.
        BLOCK *blkp = cmo_blockno_p(cmop, entryp->trblk_blockno);
        if (!blkp) fatal(cmop, cmopars_fmt("Bad block# %d ", entryp->trblk_blockno));
        if (blkp->pb_notional_kind)
            fatal(cmop, "Can't use notional original balance for BLOCK USE $amt syntax. Try BLOCK USE PCT .. ..");
        // Also keeps the divisions below away from a zero or tiny balance.
        if (blkp->pb_origbal < 0.0005)
            fatal(cmop, "Can't use $0 original balance for BLOCK USE $amt syntax. Try BLOCK USE PCT .. ..");
        // Turns dollars into a share of the block: 2,000,000 of a 10,000,000 block scales a share
        // of 1.0 to 0.2, while a share zeroed by PO or IO stays zero.
        entryp->trblk_prin_share *= amount / blkp->pb_origbal;
        entryp->trblk_int_share *= amount / blkp->pb_origbal;
    }
}

// Fills only the payment timing of destp; number, group and kind are left to the caller, as
// ece_block does. A null srcp means the deal's first block.
void copy_basic_block_info(CMO *cmop, BLOCK *destp, const BLOCK *srcp)
{
    if (!srcp) srcp = cmop->cmo_first_blkp;
    if (!srcp) fatal(cmop, "No blocks yet declared");
    // Set before the current stage is initialised, because the reset frequency below is read from
    // that stage.
    destp->pb_stage.stage_freq_mos = srcp->pb_stage.stage_freq_mos;
    cm_init_current_stagep(cmop, destp);
    destp->pb_reset_freq_mos = destp->pb_curstagep ? destp->pb_curstagep->stage_freq_mos : destp->pb_freq_mos;
    destp->pb_delay_days = srcp->pb_delay_days;
    destp->pb_dated_date = srcp->pb_dated_date;
    destp->pb_last_intpay_date = srcp->pb_last_intpay_date;
    destp->pb_cdu_last_intpay_date = srcp->pb_cdu_last_intpay_date;
    destp->pb_stage.stage_next_date = srcp->pb_stage.stage_next_date;
    destp->pb_stage.stage_pay_dd = srcp->pb_stage.stage_pay_dd;
    destp->pb_intbal_delay = srcp->pb_intbal_delay;
    destp->pb_settle_date = srcp->pb_settle_date;
}
