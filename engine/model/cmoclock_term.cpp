/*
** Whether a termination date needs one period more than its month's: the
** date lies after the pay day in force in its month. With payment blocks
** the latest of their business-day adjusted pay days in that month decides;
** the blocks' adjusted pay dates are not kept yet, so a deal with blocks
** whose termination date lies after the deal's pay day raises
** "cm_need_extend_deal_terminate_curper: ...: not yet supported".
*/
#include "engine/model/cmoclock.h"
#include "engine/parse/cmoinfo.h"
#include "engine/parse/cmorecords.h"

int cm_need_extend_deal_terminate_curper(CMO *cmop, int64_t date)
{
    const int dd = (int)(date % 100);
    if (cm_get_deal_paydd_date(cmop, date) >= dd) return 0;
    if (!cmop->cmo_first_blkp) return 1;
    cm_not_yet_supported(cmop, "cm_need_extend_deal_terminate_curper", "the blocks' business-day adjusted pay dates");
}
