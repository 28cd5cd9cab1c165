/*
** The BLOCK record of a base file: the old declaration of one block, a
** value per line, that the old block lists of TRANCHE records refer to.
*/
#include <cstring>

#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/records/cmodisplay_name.h"
#include "engine/lang/cmopars.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/blocks/cmopars2_int.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"

using namespace cmopars2;

namespace {

/* The interest methods: C fixed, F floating. */
const char *const interest_method_list[] = {"C", "F", nullptr};
enum { IMETHOD_FIXED = 0, IMETHOD_FLOATING = 1 };

/* A new block at the end of the deal's list, numbered next. */
BLOCK *append_block(CMO *cmop)
{
    BLOCK *blkp = (BLOCK *)norvasys_sizemalloc_exact(sizeof(BLOCK), cmopars_sysp(cmop), nullptr);
    BLOCK **tailp = cmop->cmo_last_blkp ? &cmop->cmo_last_blkp->pb_next : &cmop->cmo_first_blkp;
    while (*tailp) tailp = &(*tailp)->pb_next;
    *tailp = blkp;
    cmop->cmo_last_blkp = blkp;
    cmop->cmo_nblocks++;
    return blkp;
}

/* The next line of the record, and the cursor on it. */
void next_line(CMO *cmop) { cm_rdrec_v3(cmop, 1, 3, nullptr); }

void interval_limits(CMO *cmop, int interval)
{
    /* The longest interval is that of the slowest block, whichever block
    ** set the shortest. */
    if (cmop->cmo_min_pay_interval <= 0 || interval < cmop->cmo_min_pay_interval) cmop->cmo_min_pay_interval = interval;
    if (interval > cmop->cmo_max_pay_interval) cmop->cmo_max_pay_interval = interval;
    if (interval > 1) cmop->cmo_has_slower_blocks = 1;
}

} // namespace

void cm_pars_block(CMO *cmop)
{
    BLOCK *blkp = append_block(cmop);
    blkp->pb_stage.stage_freq_mos = 1;
    cm_init_current_stagep(cmop, blkp);
    cm_init_block_keyword_defaults(cmop, blkp);
    blkp->pb_origbal_sched = -1e20;
    blkp->pb_groupno = -1;
    blkp->pb_daycount_bday = 255;

    const int64_t no = pars_longint(cmop);
    if (no != cmop->cmo_nblocks) fatal(cmop, "Block # is out of sequence");
    blkp->pb_blockno = cmop->cmo_nblocks;
    int pos = 0;
    if (TRANCHE *trp = trp_from_blockno(cmop, blkp->pb_blockno, 0, &pos)) {
        blkp->pb_trp = trp;
        blkp->pb_tr_blockidx = pos;
        blkp->pb_counts_for_support = trp->t_decl_state;
        blkp->pb_tranche_kind = (uint8_t)trp->t_kind;
    }
    if (pars_maybe_word(cmop, "COLLECTION")) blkp->pb_collection = 1;
    if (pars_maybe_word(cmop, "FUNGIBLE")) blkp->pb_fungible = 1;
    if (pars_maybe_word(cmop, "NONFUNGIBLE")) blkp->pb_nonfungible = 1;

    blkp->pb_orig_coupon = blkp->pb_coupon = blkp->pb_initial_coupon = cm_dbl_rdrec(cmop);
    blkp->pb_origbal = cm_dbl_rdrec(cmop);
    blkp->pb_factor = blkp->pb_accr_factor = cm_dbl_rdrec(cmop);
    blkp->pb_prev_factor = 1.0;
    blkp->pb_factor_mult = 1.0;
    if (blkp->pb_origbal < 0.0005) blkp->pb_prev_factor = blkp->pb_accr_factor = blkp->pb_factor = 0;
    blkp->pb_balance = blkp->pb_origbal * blkp->pb_factor;
    if (blkp->pb_origbal > 0 && blkp->pb_factor != 1.0) {
        cmop->cmo_not_at_factor1 = 1;
        cmop->cmo_not_at_factor1_blockno = blkp->pb_blockno;
    }
    blkp->pb_period_coupons[0] = blkp->pb_period_coupons[1] = blkp->pb_orig_coupon;

    next_line(cmop);
    if (pars_ith_name_from_list2(cmop, interest_method_list, 0, 1, 2, -1) == IMETHOD_FLOATING) {
        blkp->pb_is_floater = 1;
        /* A deal that resolves index forecasts by deal reads the coupon for
        ** the block's tranche. */
        pars_blk_floater(cmop, blkp, cmop->cmo_idx_mode == 2 ? blkp->pb_trp : nullptr);
    }

    const int per_year = cm_freq_rdrec(cmop);
    blkp->pb_stage.stage_freq_mos = (uint8_t)(per_year > 0 ? 12 / per_year : 1);
    cm_init_current_stagep(cmop, blkp);
    interval_limits(cmop, blkp->pb_stage.stage_freq_mos);

    next_line(cmop);
    (void)pars_freq_mos(cmop, 0);
    if (pars_data_remains(cmop)) blkp->pb_int_interval = pars_freq_mos(cmop, 1);

    (void)cm_int_rdrec(cmop);
    blkp->pb_delay_days = (int32_t)cm_int_rdrec(cmop);
    blkp->pb_dated_date = cm_date_rdrec(cmop);
    blkp->pb_stage.stage_next_date = cm_date_rdrec(cmop);
    cm_note_block_first_paydate(cmop, blkp);
    (void)cm_date_rdrec(cmop);
    cm_set_block_lag_months(cmop, blkp);
    cm_pars_start_blockpay(cmop, blkp);
}
