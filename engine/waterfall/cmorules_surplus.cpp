/*
** The period's surplus: what the rules left in the collection account is
** held for a later period, dropped as rounding, or paid to the surplus
** block as residual interest and kept in the deal's surplus vector; and
** the period's payments to the deal's IRR accounts.
**
** A negative residual (the bonds took more interest than the collateral
** brought in) is an interest shortfall, not negative interest: it is never
** booked on the surplus block beyond the deal's rounding tolerance. A deal
** with a class tree leaves it to its shortfall accounting and reports it at
** the light checking level; a deal without one has no shortfall path, so
** it reports it whatever its checking level.
*/
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/runtime/cmodskio_rec.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/clock/cmoclock.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmoinfo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/waterfall/cmorules.h"

namespace {

/* The block that takes the residual: the SURPLUS block, else the first
** block of the residual tranche "R"; NULL when the deal has neither. A
** deal without "R" numbers its own first tranche 0, which takes no
** residual. */
BLOCK *residual_block(CMO *cmop)
{
    if (cmop->cmo_surplus_blockno > 0) return cmo_blockno_p(cmop, cmop->cmo_surplus_blockno);
    TRANCHE *r = cmop->cmo_resid_declared && cmop->cmo_vtranches ? cmop->cmo_vtranches[0] : nullptr;
    if (r && r->t_block_list) return cmo_blockno_p(cmop, r->t_block_list->trblk_blockno);
    return nullptr;
}

/* How far below zero a top deal's residual may fall as rounding: 0.01 for
** newer deals, 100 for older ones, never below the handle's minimum. A
** deal that carries the second date is newer when that date is after
** 19990630; otherwise its settlement date decides, against 19980430, or
** 20000430 under the deal's vintage flag. */
double negative_tolerance(const CMO *cmop)
{
    bool newer;
    if (cmop->cmo_negres_second_date > 0)
        newer = cmop->cmo_negres_second_date > 19990630;
    else
        newer = cmop->cmo_deal_settle_date > (cmop->cmo_dealp_vintage_flag ? 20000430 : 19980430);
    return std::max(newer ? 0.01 : 100.0, cmop->cmo_negres_min_tolerance);
}

void report_negative(CMO *cmop, double s)
{
    char msg[96];
    snprintf(msg, sizeof msg, "Deal has NEGATIVE residual of $%.2f", s);
    cm_errdie(cmop, CM_ERRLEVEL_LIGHT, nullptr, msg, "", "");
}

/* The surplus stays in the collection account: before the run's last
** period (in every period in run modes 1 and 2), when the deal holds its
** surplus or pays it at deal paydown and collateral is left. */
bool surplus_held(CMO *cmop)
{
    const bool before_last = cmop->cmo_curper < cmop->cmo_run_last_period || cmop->cmo_run_mode == 1 ||
                             cmop->cmo_run_mode == 2;
    if (!before_last) return false;
    if (cmop->cmo_hold_surplus) return true;
    return cmop->cmo_surplus_at_deal_paydown && cm_coll_bal_lagmon(cmop, 0, 0) >= ACCT_BAL_ZERO;
}

} // namespace

void cm_pay_1per_surplus(CMO *cmop)
{
    if (std::fabs(cmop->cmo_collection_acct) < RULES_CASH_ZERO) cmop->cmo_collection_acct = 0;
    const double s = cmop->cmo_collection_acct;
    const bool tracing = cm_payrule_tracing(cmop) != 0;
    if (surplus_held(cmop)) {
        if (tracing) cm_dbg_printf(cmop, "iiii  Surplus NOT paid, but hold in account = $%.2f\n", s);
        return;
    }
    const double rounding = cm_deal_tolerance_val(cmop, TOL_WATERFALL_CASH_ROUNDING);
    if (std::fabs(s) < rounding) {
        if (tracing)
            cm_dbg_printf(cmop,
                          "iiii  Surplus to be paid ($%.2f) less than       WATERFALL_CASH_ROUNDING tolerance ($%.2f), "
                          "ignored\n",
                          s, rounding);
        cmop->cmo_collection_acct = 0;
        return;
    }
    const bool top = !cmop->cmo_parent_cmop;
    const bool shortfall = top && s < -negative_tolerance(cmop) && !cmop->cmo_negres_check_off;
    if (s >= 0 || (!cmop->cmo_root_classp && !shortfall)) {
        if (double *e = cm_surplus_entry(cmop, cmop->cmo_curper)) *e += s;
        /* Without a block to take it, the residual leaves the deal as the
        ** period's residual alone. */
        if (BLOCK *bp = residual_block(cmop)) bp->pb_int_paid += s;
        if (tracing) cm_dbg_printf(cmop, "iiii  Surplus paid as residual interest = $%.2f\n", s);
    }
    cmop->cmo_collection_acct -= s;
    if (!shortfall) return;
    if (!cmop->cmo_root_classp || cmop->cmo_cmoerrp->cmoerr_errchk_level >= CM_ERRLEVEL_LIGHT)
        report_negative(cmop, s);
}

void cm_pay_1per_irr(CMO *cmop, IRR *irrp, int at_end)
{
    BLOCK *bp = &irrp->irr_block;
    if (bp->pb_stage.stage_nextp) cmo_set_current_stagep(cmop, bp, cmop->cmo_curdate, 0);
    if (bp->pb_balance < ACCT_BAL_ZERO) {
        if (at_end) bp->pb_int_paid = bp->pb_prin_paid = bp->pb_balance = 0;
        return;
    }
    if (cmop->cmo_irr_suspended) return;
    double total = 0, princ = 0;
    for (int i = 0; i < irrp->irr_nblocks && i < IRR_MAX_BLOCKS; i++)
        if (BLOCK *b = cmo_blockno_p(cmop, irrp->irr_blocks[i])) {
            total += b->pb_prin_paid + b->pb_int_paid;
            princ += b->pb_prin_paid;
        }
    const bool paying = bp->pb_pay_at_payrule_dates ? cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr) != 0
                                                    : !cm_block_off_cycle(cmop, bp);
    if (!paying) return;
    if (!at_end) {
        /* A redemption's payments come on top of what the rules already applied. */
        total -= bp->pb_prin_paid + bp->pb_int_paid;
        princ -= irrp->irr_blocks_princ_paid;
    }
    const double paid = std::min(bp->pb_balance, total);
    bp->pb_balance -= paid;
    if (at_end) {
        bp->pb_prin_paid = paid - bp->pb_int_paid;
        irrp->irr_blocks_princ_paid = princ;
    } else {
        bp->pb_prin_paid += paid;
        irrp->irr_blocks_princ_paid += princ;
    }
    /* An IRR without a rate: its basis follows the principal paid. */
    if (irrp->irr_rate == 0 && irrp->irr_rate_varno < 0) {
        irrp->irr_accrual_basis -= princ;
        irrp->irr_accrual_basis = std::max(0.0, std::min(irrp->irr_accrual_basis, bp->pb_balance));
    }
    if (cm_payrule_tracing(cmop))
        cm_dbg_printf(cmop, "!!!! IRR \"%s\" paid %.2f => balance %.2f\n", cm_longname(irrp->irr_name), paid,
                      bp->pb_balance);
}
