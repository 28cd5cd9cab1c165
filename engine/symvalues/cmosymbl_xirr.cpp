/*
** Tranche analytics of deal formulas read from the tranche's kept period
** results: PREV_TR_INTPMT, the tranche's interest of an earlier payment
** interval.
*/
#include "engine/clock/cmoclock.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_pv.h"

namespace {

/* The value of PREV_TR_INTPMT_NAVAL: no earlier interval to read. */
constexpr double kPrevIntpmtNaval = 1e-20;

// Looks the block up by number the first time and keeps the pointer in the list entry, so later
// calls skip the search. A number outside 1..cmo_nblocks leaves the pointer null, and callers must
// expect that.
BLOCK *entry_block(CMO *cmop, BLOCK_REF *e)
{
    if (!e->trblk_blkp && e->trblk_blockno >= 1 && e->trblk_blockno <= cmop->cmo_nblocks)
        e->trblk_blkp = cmo_blockno_p(cmop, e->trblk_blockno);
    return e->trblk_blkp;
}

/* Whether the block pays interest in deal period p, p not being the
** current period: its INTPAY_WHEN formula is evaluated at p. */
bool pays_at(CMO *cmop, BLOCK *b, int p)
{
    // The regular schedule comes from the payrule dates or from a first period and a step. With
    // first 3 and a step of 3, period 9 pays (6 % 3 = 0) and period 8 does not (5 % 3 = 2).
    // Testing freq <= 1 first also keeps a zero step out of the modulo.
    if (b->pb_pay_at_payrule_dates) {
        if (cm_is_block_nominal_pay_per(cmop, b, p)) return true;
    } else {
        const BLOCK_STAGE *sp = b->pb_curstagep ? b->pb_curstagep : &b->pb_stage;
        const int first = sp->stage_first_pay_per > 0 ? sp->stage_first_pay_per : b->pb_firstpay_curper;
        const int freq = sp->stage_freq_mos;
        if (p >= first && (freq <= 1 || (p - first) % freq == 0)) return true;
    }
    // The formula can add a paying period but not cancel one, since it is reached after the
    // schedule has said no.
    if (b->pb_intpay_when_exprp && cm_force_curper_eval_expr(cmop, p, b->pb_intpay_when_exprp) > 0.00001) return true;
    const int64_t dpd = cmop->cmo_deal_paid_down_date;
    // A paid-down date of 99999999 makes every period count as paying; any other positive date
    // does so from that date on.
    if (dpd > 0 && (dpd == 99999999 || cm_curper_to_deal_paydate(cmop, p) >= dpd)) return true;
    if (cmop->cmo_deal_terminate_curper > 0 && p == cmop->cmo_deal_terminate_curper) return true;
    return cmop->cmo_optredeem_per > 0 && p == cmop->cmo_optredeem_per && (cmop->cmo_optredeem_flags & 1);
}

} // namespace

// Walks back from the period before the current one, counting paying periods in c, and sums the
// tranche's interest over the interval numbered k. With payments at 3, 6 and 9 and current period
// 10, a second argument of 2 gives k = 1: period 9 raises c to 1, then 8, 7 and 6 are added, and 6
// raises c to 2 and ends the walk.
double cm_eval_prev_tr_intpmt_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    cmsym_args_chk(cmop, nargs, 1, 2, fcnno);
    if (nargs < 1 || !args) return 0.0;
    // The second argument counts intervals from 1; a missing, zero or negative one means the
    // latest interval.
    int k = nargs > 1 ? cm_deal_int(args[1]) - 1 : 0;
    if (k < 0) k = 0;
    TRANCHE *trp = cmo_trancheno_p(cmop, cm_deal_int(args[0]));
    if (!trp) return 0.0;
    BLOCK *ref = trp->t_block_list ? entry_block(cmop, trp->t_block_list) : nullptr;
    // Block 1 stands in just for the first-pay test below. A tranche with an empty block list
    // never raises c, so its walk ends in the no-value result.
    if (!ref && cmop->cmo_nblocks >= 1) ref = cmo_blockno_p(cmop, 1);
    int p = cmop->cmo_curper - 1;
    if (p < 0) return 0.0;
    const int earliest = cmop->cmo_output_offset_period > 0 ? cmop->cmo_output_offset_period : 0;
    int c = 0;
    double s = 0.0;
    for (;;) {
        // Running out of periods before the interval is complete drops any partial sum and returns
        // the marker value instead.
        if (p <= 0 || !ref || ref->pb_firstpay_curper > p) return kPrevIntpmtNaval;
        if (p < earliest) return kPrevIntpmtNaval;
        // The interest is added before period p is tested for paying, so the paying period that
        // closes the interval is part of its sum.
        if (c == k) {
            cm_read_tranche_extended(cmop, trp->t_trancheno, p, 0, 1.0);
            s += cmop->cmo_dskiot[1];
        }
        // One paying block is enough, and the break makes a period count once however many blocks
        // pay in it. ref is left on the last block looked at, whose first pay period then limits
        // the next step back.
        for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
            BLOCK *b = entry_block(cmop, e);
            if (!b) continue;
            ref = b;
            if (pays_at(cmop, b, p)) {
                c++;
                break;
            }
        }
        p--;
        if (c > k) return s;
    }
}
