/*
** A block's business-day adjusted pay date in a date's month: the block's
** pay day in force at the date (from the stage in force, which stays
** current afterwards), moved by the pay rule's business-day method.
*/
#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/clock/cmoclock.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"

int64_t cmo_blk_date_to_bd_adj_paydate(CMO *cmop, BLOCK *blkp, int64_t date)
{
    if (blkp->pb_stage.stage_nextp) cmo_set_current_stagep(cmop, blkp, date, 0);
    int dd;
    if (blkp->pb_paydd == 0) {
        /* Before the block's clock is set up: the day of its first pay date. */
        dd = (int)(blkp->pb_firstpay_date % 100);
    } else if (blkp->pb_pay_at_payrule_dates) {
        dd = cm_get_block_paydd(cmop, blkp, cm_clock_paydate_to_curper(cmop, date));
    } else {
        const BLOCK_STAGE *stagep = blkp->pb_curstagep ? blkp->pb_curstagep : &blkp->pb_stage;
        dd = stagep->stage_pay_dd ? stagep->stage_pay_dd : blkp->pb_paydd;
    }
    const int64_t paydate = date / 100 * 100 + dd;
    BUSINESSDAY *bdp = blkp->pb_cur_businessdayp ? blkp->pb_cur_businessdayp : blkp->pb_stage.stage_businessdayp;
    if (!bdp || bdp->bday_method <= 0) return paydate;
    return cmo_adjust_bday(cmop, paydate, bdp, nullptr, nullptr, nullptr);
}
