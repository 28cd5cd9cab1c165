/*
** Floater clamping: when the host asked for clamped floaters, floating
** blocks (of tranches without NO_CLAMP) keep one coupon. At the end of
** loading a top deal's floaters that read an index simply stop floating
** at the coupon they have (mode 1); while a child deal's information is
** processed (mode 0) each floater first takes its known coupon at its
** payment date in the month of the top deal's first payment.
*/
#include <algorithm>

#include "engine/accounting/cmoacct_period.h"
#include "engine/clock/cmosettle.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"

namespace {

bool to_clamp(const BLOCK *bp) { return bp->pb_is_floater && !(bp->pb_trp && bp->pb_trp->t_no_clamp); }

const CMO *top_deal(const CMO *cmop)
{
    const CMO *t = cmop;
    while (t->cmo_parent_cmop) t = t->cmo_parent_cmop;
    return t;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

/* The block's payment day in the month of date (the month's last day when
** the month is shorter). */
int64_t in_month(int64_t date, int day)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int64_t y = date / 10000, m = (date / 100) % 100;
    if (m < 1 || m > 12 || day < 1) return date;
    const int last = kDays[m - 1] + (m == 2 && is_leap(y) ? 1 : 0);
    return y * 10000 + m * 100 + std::min(day, last);
}

int block_payday(const BLOCK *bp)
{
    const BLOCK_STAGE *sp = bp->pb_curstagep ? bp->pb_curstagep : &bp->pb_stage;
    return sp->stage_pay_dd;
}

} // namespace

void cm_clamp_floaters(CMO *cmop, int mode)
{
    if (!cmop->cmo_clamp_floaters) return;
    const bool child = cmop->cmo_parent_cmop != nullptr;
    if (mode == 1 ? child : !child) return;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (!to_clamp(bp)) continue;
        if (mode == 0) {
            /* No record declares an interest payment date apart from the
            ** payment date yet, so the index is read for the payment date;
            ** with the second-index-date option it is also read at the
            ** block's interest pay date. The block is the current one for
            ** the coupon, and the two dates are put back on every way out. */
            const int64_t paydate = in_month(top_deal(cmop)->cmo_dealclock.dealclock_firstpay_date, block_payday(bp));
            struct KeepDates {
                CMO *c;
                int64_t need, int_need;
                ~KeepDates() { c->cmo_idx_need_date = need, c->cmo_int_idx_need_date = int_need; }
            } keep{cmop, cmop->cmo_idx_need_date, cmop->cmo_int_idx_need_date};
            cmop->cmo_cpnfml_blkp = bp;
            cmop->cmo_idx_need_date = cm_blk_paydate_to_idx_need_date(cmop, bp, paydate, 0, 0);
            if (cmop->cmo_idx_at_int_paydate && cmop->cmo_idx_need_mode > 1)
                cmop->cmo_int_idx_need_date = cm_blk_paydate_to_idx_need_date(
                    cmop, bp, cmo_blk_paydate_to_int_paydate(cmop, bp, paydate, 1), 0, 1);
            bp->pb_coupon = cm_get_block_known_coupon(cmop, bp, paydate);
        }
        if (bp->pb_n_indexnos > 0) bp->pb_is_floater = 0;
    }
    if (mode == 0) cmop->cmo_cpnfml_blkp = nullptr;
}
