/*
** Deal clock look-ups of blocks: the payment day of a deal pay event, a
** block's payment day at a period and whether a period is one of the
** block's nominal payment periods. A block that pays on the deal clock
** follows the deal's payment-rule periods; a block with stages answers
** from the stage in force at the period's pay date, its current stage
** restored afterwards.
*/
#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/clock/cmoclock.h"
#include "engine/records/tranches/cmotranche.h"

namespace {

const BLOCK_STAGE *stage_of(const BLOCK *blkp) { return blkp->pb_curstagep ? blkp->pb_curstagep : &blkp->pb_stage; }

int stage_paydd(const BLOCK *blkp)
{
    const int dd = stage_of(blkp)->stage_pay_dd;
    return dd ? dd : blkp->pb_paydd;
}

int stage_first_pay_per(const BLOCK *blkp)
{
    const int first = stage_of(blkp)->stage_first_pay_per;
    return first > 0 ? first : blkp->pb_firstpay_curper;
}

/* Runs fn with the stage in force at the period's pay date current, the
** block's stage restored afterwards. */
template <class F>
int at_stage_of_period(CMO *cmop, BLOCK *blkp, int period, F fn)
{
    BLOCK_STAGE *savedp = blkp->pb_curstagep;
    /* Chosen from the start of the chain: a period before the current
    ** stage's start is under the terms in force then. */
    cmo_set_current_stagep(cmop, blkp, cm_clock_curper_to_paydate(cmop, period), 1);
    const int r = fn();
    cm_restore_stagep(cmop, blkp, savedp);
    return r;
}

} // namespace

int64_t cm_adj_deal_payevent_date(CMO *cmop, int64_t date) { return date / 100 * 100 + cm_get_deal_paydd_date(cmop, date); }

int cm_get_block_paydd(CMO *cmop, BLOCK *blkp, int period)
{
    if (blkp->pb_pay_at_payrule_dates) return cm_get_deal_paydd(cmop, period);
    if (blkp->pb_stage.stage_nextp) return at_stage_of_period(cmop, blkp, period, [&] { return stage_paydd(blkp); });
    return stage_paydd(blkp);
}

int cm_is_block_nominal_pay_per(CMO *cmop, BLOCK *blkp, int period)
{
    if (blkp->pb_pay_at_payrule_dates) return cm_is_payrule_per(cmop, period, nullptr) ? 1 : 0;
    return at_stage_of_period(cmop, blkp, period, [&] {
        const int first = stage_first_pay_per(blkp);
        if (period < first) return 0;
        const int freq = stage_of(blkp)->stage_freq_mos;
        if (freq <= 1) return 1;
        return (period - first) % freq == 0 ? 1 : 0;
    });
}
