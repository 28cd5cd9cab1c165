/*
** The symbol and function callbacks that evaluate a formula against the
** deal's weighted-average pools (one per group, numbered by group) rather
** than its collateral groups. They answer COLL_NETRATE and COLL_GROSSRATE
** only; any other name, and a pool number with no pool, end the evaluation
** through the current trap with code 3, so that the caller learns the
** formula cannot be evaluated this way.
*/
#include <cstdio>

#include "engine/collat/cmocollat.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "formula/parseval_int.h"
#include "sys/trap.h"

namespace {

enum { WAVG_NOT_HERE = 3, SYM_COLL_NETRATE = 10, SYM_COLL_GROSSRATE = 11 };

[[noreturn]] void not_here(CMO *cmop)
{
    CMOERR *errp = cm_cmoerrp(cmop);
    if (errp->cmoerr_trap_depth > 0 && errp->cmoerr_jmpbufp) NORVA_RAISE(norva::CmoJump, WAVG_NOT_HERE);
    cm_errdie_outermost(cmop);
}

void bad_number(CMO *cmop, int n, int count)
{
    if (n < count) return;
    char msg[96];
    snprintf(msg, sizeof msg, "CMOSYMBL: Expr has bad symbol# %d", n);
    CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
    if (check.active()) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

double net(const POOL_INFO *pip) { return pip->pi_coupon; }
double gross(const POOL_INFO *pip) { return pip->pi_coupon + pip->pi_servfee; }

} // namespace

POOL_INFO *cmsymbl_wavg_validate_pip(CMO *cmop, int poolno)
{
    for (POOL_INFO *pip = cmop->cmo_wavg_pip; pip; pip = pip->pi_nextp)
        if (pip->pi_groupno == poolno) return pip;
    not_here(cmop);
}

double cmo_eval_wavg_symnames(void *hostp, int symno, int)
{
    CMO *cmop = (CMO *)parseval_ufcn_sysp((EXPR)hostp);
    switch (symno) {
    case SYM_COLL_NETRATE: return net(cmsymbl_wavg_validate_pip(cmop, 0));
    case SYM_COLL_GROSSRATE: return gross(cmsymbl_wavg_validate_pip(cmop, 0));
    default: bad_number(cmop, symno, cmop->cmo_nsymnames); not_here(cmop);
    }
}

double cmo_eval_wavg_userfuncs(void *hostp, int fcnno, double *args, int nargs)
{
    CMO *cmop = (CMO *)parseval_ufcn_sysp((EXPR)hostp);
    const int k = fcnno - cmop->cmo_fcn_start[CMO_FAMILY_GRP];
    if ((k == 1 || k == 2) && nargs >= 1) {
        const POOL_INFO *pip = cmsymbl_wavg_validate_pip(cmop, cm_deal_int(args[0]));
        return k == 1 ? net(pip) : gross(pip);
    }
    bad_number(cmop, fcnno, cmop->cmo_nfcnnames);
    not_here(cmop);
}
