/*
** The current value of a credit enhancement: the deal keeps two per credit,
** its balance and its payout to date; a financial guaranty is valued by
** the second.
*/
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"

namespace {
enum { CRED_FINANCIAL_GUARANTY = 2 };
}

double cm_credit_val(CMO *, struct CREDIT_ENHANCEMENT *credp, double first, double second)
{
    return credp->cred_kind == CRED_FINANCIAL_GUARANTY ? second : first;
}

double cmsymbl_credit_val(CMO *cmop, struct CREDIT_ENHANCEMENT *credp)
{
    if (!credp) credp = cmop->cmo_ncredits > 0 && cmop->cmo_vcredp ? cmop->cmo_vcredp[0] : nullptr;
    const int n = credp ? credp->cred_no : -1;
    if (!credp || n < 0 || n >= cmop->cmo_ncredits_alloc || !cmop->cmo_vcredit_balances || !cmop->cmo_vcredit_draws)
        cm_errdieno(cmop, "Bad credit_enhancement #", 1);
    return cm_credit_val(cmop, credp, cmop->cmo_vcredit_balances[n], cmop->cmo_vcredit_draws[n]);
}
