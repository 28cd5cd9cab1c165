/*
** Coupon dates: the pay date of the n-th period of a tranche (counted from
** the period before its first entitled period) or of the deal (counted
** from the period before the first vector period), on the first block's
** pay day and business-day rule, capped at the payment rules' termination.
*/
#include <cstdio>

#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/clock/cmoclock.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

namespace {

TRANCHE *tranche_of(CMO *cmop, int k)
{
    /* The vector holds tranches 0 to cmo_vtranches_n. */
    if (k < 0 || k > cmop->cmo_vtranches_n || !cmop->cmo_vtranches) return nullptr;
    return cmop->cmo_vtranches[k];
}

/* Periods are months: ten thousand years of them either side of the deal's
** clock hold every date of four-digit years, and no sum of them overflows. */
constexpr int64_t kMaxPeriods = 120000;

int64_t cap_at_termination(CMO *cmop, int64_t adjusted, int64_t unadjusted)
{
    if (cmop->cmo_payrule_terminate_date > 0 && cmop->cmo_payrule_terminate_date < adjusted)
        return cmo_adjust_terminate_date(cmop, adjusted, unadjusted);
    return adjusted;
}

} // namespace

int64_t cm_tr_coupdate(CMO *cmop, int k, int n, int raw)
{
    TRANCHE *trp = tranche_of(cmop, k);
    const int base = k == -1 ? cmo_date0_curper(cmop) : trp ? trp->t_entitled_per - 1 : cmop->cmo_settle_curper;
    const int64_t p64 = (int64_t)n + base;
    if (p64 > kMaxPeriods || p64 < -kMaxPeriods) {
        char msg[120];
        snprintf(msg, sizeof msg, "CM_TR_COUPDATE: period %d out of range", n);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return 0;
    }
    const int p = (int)p64;
    int64_t d = cm_clock_curper_to_paydate(cmop, p);
    if (!trp || !trp->t_block_list) return raw ? d : cap_at_termination(cmop, d, d);
    BLOCK_REF *ep = trp->t_block_list;
    BLOCK *blkp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
    if (!blkp) return d;
    if (cmop->cmo_instrument_kind == 6)
        blkp->pb_paydd = (uint8_t)(d % 100);
    else
        d = d / 100 * 100 + cm_get_block_paydd(cmop, blkp, p);
    if (raw) return d;

    /* The look-up uses the stage in force at the date, on the deal's base
    ** scenario; both are put back afterwards. */
    const int32_t saved_scen = cmop->cmo_dskio_ith_scenario;
    cmop->cmo_dskio_ith_scenario = 0;
    BLOCK_STAGE *savedp = blkp->pb_curstagep;
    cmo_set_current_stagep(cmop, blkp, d, 0);
    int64_t adjusted = d;
    const BUSINESSDAY *bdp = blkp->pb_cur_businessdayp;
    if ((bdp && bdp->bday_method != BDAY_NONE) || d % 100 >= 29) {
        const signed char dc = blkp->pb_cur_daycountp ? blkp->pb_cur_daycountp->daycount_method : (signed char)0;
        adjusted = cmo_adjust_bday(cmop, d, const_cast<BUSINESSDAY *>(bdp), nullptr, &dc, nullptr);
    }
    cm_restore_stagep(cmop, blkp, savedp);
    cmop->cmo_dskio_ith_scenario = saved_scen;
    return cap_at_termination(cmop, adjusted, d);
}

int cmo_date0_curper(const CMO *cmop)
{
    return cmop->cmo_settle_curper >= cmop->cmo_startper ? cmop->cmo_startper - 1 : cmop->cmo_settle_curper;
}

int64_t cmo_coupdate(CMO *cmop, int n) { return cm_tr_coupdate(cmop, -1, n, 0); }
