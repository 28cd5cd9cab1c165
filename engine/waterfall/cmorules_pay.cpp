/*
** PAY: the dispatch of a rule's PAY parts, SEQUENTIAL allocation among
** blocks and the block payer. Built for PRINCIPAL paid SEQUENTIAL to
** ordinary blocks; the other methods and pay-whats raise.
*/
#include <algorithm>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/api/run/cmoi_talk.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/rules/cmopayrule.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoutil.h"

namespace {

enum { PAYWHAT_PRINCIPAL = 0, PAY_LAST_METHOD = 25, PAY_REDUCE = 6 };

const char *method_name(int m) { return m <= PAY_LAST_METHOD ? pay_list[m] : "?"; }

[[noreturn]] void refuse(CMO *cmop, const char *fn, const char *kind, const char *name)
{
    cm_not_yet_supported(cmop, fn, (std::string(kind) + name).c_str());
}

} // namespace

void cmo_pay(CMO *cmop, PAY_RULE *rulep)
{
    for (PAY_RULE_PART *pp = rulep->pr_pay; pp; pp = pp->prp_next) {
        if (pp->prp_kind > PAY_LAST_METHOD || pp->prp_kind == PAY_REDUCE)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Illegal CMO_PAY", "", "");
        if (pp->prp_class) refuse(cmop, "cmo_pay", "pay: CLASS ", method_name(pp->prp_kind));
        if (pp->prp_kind != PAY_SEQUENTIAL) refuse(cmop, "cmo_pay", "pay: ", method_name(pp->prp_kind));
        if (cmop->cmo_rule_avail < RULES_CASH_ZERO) continue; /* nothing left to pay */
        cmo_sequential_pay(cmop, pp);
        if (pp->prp_wtrap) cm_not_yet_supported(cmop, "cmo_pay", "waterfall reports");
    }
}

void cmo_sequential_pay(CMO *cmop, PAY_RULE_PART *partp)
{
    if (partp->prp_nsegs < 1 || !partp->prp_segs) return;
    PAY_RULE_ARG *ap = partp->prp_segs[0];
    if (ap && ap->prap_code >= PRAP_ARGKEY_BASE + 16 && ap->prap_code <= PRAP_ARGKEY_BASE + 18)
        cm_not_yet_supported(cmop, "cmo_sequential_pay", "HOLD forms");
    for (; ap && cmop->cmo_rule_avail >= RULES_CASH_ZERO; ap = ap->prap_next) {
        BLOCK *bp = cmo_blockno_p(cmop, ap->prap_code);
        if (!bp) return;
        pay_one_block_prap(cmop, partp, ap, bp, -999, cmop->cmo_rule_avail);
    }
}

double pay_one_block_prap(CMO *cmop, PAY_RULE_PART *partp, PAY_RULE_ARG *, BLOCK *blkp, int paywhat, double x)
{
    if (partp && partp->prp_wtrap) cm_not_yet_supported(cmop, "pay_one_block_prap", "waterfall reports");
    if (cmop->cmo_rule_avail < RULES_CASH_ZERO || x < RULES_CASH_ZERO) return 0;
    const int what = partp ? partp->prp_paywhat : paywhat;
    if (what != PAYWHAT_PRINCIPAL)
        refuse(cmop, "pay_one_block_prap", "pay: ", what >= 0 && what <= 28 ? paywhat_list[what] : "?");
    if (blkp->pb_notional_kind) cm_not_yet_supported(cmop, "pay_one_block_prap", "notional blocks");
    if (blkp->pb_classp) cm_not_yet_supported(cmop, "pay_one_block_prap", "blocks of classes");
    if (blkp->pb_trp && blkp->pb_trp->t_kind == TRANCHE_KIND_EXCHANGE)
        cm_not_yet_supported(cmop, "pay_one_block_prap", "blocks of EXCHANGE tranches");
    if (!blkp->pb_collection && blkp->pb_balance < ACCT_BAL_ZERO) return x;
    const double p = blkp->pb_collection ? x : std::min(x, blkp->pb_balance);
    if (p < RULES_CASH_ZERO) return x;
    if (!cm_block_pays_this_period(cmop, blkp))
        cm_not_yet_supported(cmop, "pay_one_block_prap", "payments in a non-paying month");
    const double taken = deduct_from_source(cmop, blkp, DEDUCT_PRINCIPAL, cmop->cmo_rule_cleanup, x, p);
    if (partp && partp->prp_calcvars) cm_store_pr_calcvars(cmop, partp, 1, taken);
    blkp->pb_prin_paid += taken;
    if (blkp->pb_collection)
        blkp->pb_balance += taken;
    else
        blkp->pb_balance -= taken;
    if (blkp->pb_first_princ_pmt_date == 99999999 && taken > 0.05) blkp->pb_first_princ_pmt_date = cmop->cmo_curdate;
    if (blkp->pb_balance < ACCT_BAL_ZERO && blkp->pb_balance < blkp->pb_cleanup_tolerance && !blkp->pb_notional_kind &&
        !blkp->pb_xrs_kind)
        blkp->pb_balance = 0;
    return x - taken;
}
