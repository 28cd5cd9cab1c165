/*
** The period's surplus: what the rules left in the collection account is
** paid to the surplus block as residual interest and kept in the deal's
** surplus vector. Built without the surplus hold, the AT_DEAL_PAYDOWN hold
** and IRR accounts.
**
** A negative residual (the bonds took more interest than the collateral
** brought in) is an interest shortfall, not negative interest: it is never
** booked on the surplus block beyond the deal's rounding tolerance. A deal
** with a class tree leaves it to its shortfall accounting and reports it at
** the light checking level; a deal without one has no shortfall path, so
** it reports it whatever its checking level.
*/
#include <cmath>
#include <cstdio>

#include "engine/api/results/cmodskio.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoutil.h"

namespace {

/* The block that takes the residual: the SURPLUS block, else the first block of the residual tranche. */
BLOCK *residual_block(CMO *cmop)
{
    if (cmop->cmo_surplus_blockno > 0) return cmo_blockno_p(cmop, cmop->cmo_surplus_blockno);
    TRANCHE *r = cmop->cmo_vtranches ? cmop->cmo_vtranches[0] : nullptr;
    if (r && r->t_block_list) return cmo_blockno_p(cmop, r->t_block_list->trblk_blockno);
    cm_not_yet_supported(cmop, "cm_pay_1per_surplus", "a deal without a surplus block");
}

/* How far below zero a top deal's residual may fall as rounding: 0.01 for
** deals settled after 19980430, 100 for older ones. */
double negative_tolerance(const CMO *cmop) { return cmop->cmo_deal_settle_date > 19980430 ? 0.01 : 100.0; }

void report_negative(CMO *cmop, double s)
{
    char msg[96];
    snprintf(msg, sizeof msg, "Deal has NEGATIVE residual of $%.2f", s);
    cm_errdie(cmop, CM_ERRLEVEL_LIGHT, nullptr, msg, "", "");
}

} // namespace

void cm_pay_1per_surplus(CMO *cmop)
{
    if (std::fabs(cmop->cmo_collection_acct) < RULES_CASH_ZERO) cmop->cmo_collection_acct = 0;
    const double s = cmop->cmo_collection_acct;
    cm_payrule_tracing(cmop); /* the surplus lines are trace lines */
    if (cmop->cmo_surplus_at_deal_paydown) cm_not_yet_supported(cmop, "cm_pay_1per_surplus", "AT_DEAL_PAYDOWN");
    if (std::fabs(s) < cm_deal_tolerance_val(cmop, TOL_WATERFALL_CASH_ROUNDING)) {
        cmop->cmo_collection_acct = 0;
        return;
    }
    const bool top = !cmop->cmo_parent_cmop;
    const bool shortfall = top && s < -negative_tolerance(cmop);
    if (s >= 0 || (!cmop->cmo_root_classp && !shortfall)) {
        if (double *e = cm_surplus_entry(cmop, cmop->cmo_curper)) *e += s;
        residual_block(cmop)->pb_int_paid += s;
    }
    cmop->cmo_collection_acct -= s;
    if (!shortfall) return;
    if (!cmop->cmo_root_classp || cmop->cmo_cmoerrp->cmoerr_errchk_level >= CM_ERRLEVEL_LIGHT)
        report_negative(cmop, s);
}
