/*
** The period's surplus: what the rules left in the collection account is
** paid to the surplus block as residual interest and kept in the deal's
** surplus vector. Built without the surplus hold, the AT_DEAL_PAYDOWN hold
** and IRR accounts.
*/
#include <cmath>
#include <cstdio>

#include "engine/api/cmodskio.h"
#include "engine/model/cmorules_run.h"
#include "engine/parse/cmorecords.h"
#include "engine/parse/cmotolerance.h"
#include "engine/parse/cmotranche.h"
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

void check_negative(CMO *cmop, double s)
{
    if (cmop->cmo_cmoerrp->cmoerr_errchk_level < CM_ERRLEVEL_LIGHT || cmop->cmo_parent_cmop) return;
    const double tol = cmop->cmo_deal_settle_date > 19980430 ? 0.01 : 100.0;
    if (s >= -tol) return;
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
    if (s >= 0 || !cmop->cmo_root_classp) {
        if (double *e = cm_surplus_entry(cmop, cmop->cmo_curper)) *e += s;
        residual_block(cmop)->pb_int_paid += s;
    }
    cmop->cmo_collection_acct -= s;
    check_negative(cmop, s);
}
