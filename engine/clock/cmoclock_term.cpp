/*
** Whether a termination date needs one period more than its month's: the
** date lies after the pay day in force in its month. With payment blocks
** the latest of their business-day adjusted pay days in that month decides.
** A deal marked never to extend its termination period never does.
*/
#include <algorithm>

#include "engine/clock/cmoclock.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"

int cm_need_extend_deal_terminate_curper(CMO *cmop, int64_t date)
{
    if (cmop->cmo_no_terminate_extension) return 0;
    const int dd = (int)(date % 100);
    if (cm_get_deal_paydd_date(cmop, date) >= dd) return 0;
    if (!cmop->cmo_first_blkp) return 1;
    /* The latest pay date of the blocks in the date's month; one that the
    ** business-day rule moved past the month end still lies after the date. */
    int64_t latest = date / 100 * 100 + cm_get_deal_paydd_date(cmop, date);
    for (BLOCK *blkp = cmop->cmo_first_blkp; blkp; blkp = blkp->pb_next)
        latest = std::max(latest, cmo_blk_date_to_bd_adj_paydate(cmop, blkp, date));
    return latest < date ? 1 : 0;
}
