/*
** The fold checks of deal formulas: whether a deal-function call whose
** arguments are all constants may be replaced by its value while the
** formula is parsed. A value that can change during a run must stay a call.
*/
#include <cstring>

#include "engine/lang/cmodefine.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"

namespace {

constexpr int kCollFactorPaydate = 30; /* FACTOR_PAYDATE among the COLL() names */
constexpr int kLastBuiltinVar = 9;     /* V0 .. V9 */

CMO *host_of(EXPR exprp) { return (CMO *)parseval_ufcn_sysp(exprp); }

int exp_fcnno(CMO *cmop, const char *name)
{
    for (int i = 0; lcl_fcnnames_exp[i]; i++)
        if (strcmp(lcl_fcnnames_exp[i], name) == 0) return cmop->cmo_fcn_start[CMO_FAMILY_EXP] + i;
    return -1;
}

DEFINEVAR *var_definition(CMO *cmop, const double *args, int nargs)
{
    if (!args || nargs < 1) return nullptr;
    SYMVAR_INFO *ep = cm_symvar_entry(cmop, cm_deal_int(args[0]));
    return ep ? ep->symvar_definevarp : nullptr;
}

bool builtin_var(const double *args, int nargs) { return !args || nargs < 1 || args[0] <= kLastBuiltinVar; }

/* A block's tranche declared only by DEFINE TRANCHE keeps a balance the run
** may still set. */
bool block_of_declared_tranche(CMO *cmop, int blockno)
{
    /* by the block list: the numbered vector is made after the deal is read */
    const BLOCK *bp = nullptr;
    if (blockno >= 1 && blockno <= cmop->cmo_nblocks)
        for (bp = cmop->cmo_first_blkp; bp && bp->pb_blockno != blockno; bp = bp->pb_next) {
        }
    if (!bp) {
        cm_block_errdieno(cmop, blockno);
        return false;
    }
    const TRANCHE *trp = bp->pb_trp;
    return trp && trp->t_decl_state == TRANCHE_DECL_DEFINED;
}

} // namespace

int cmo_optimizable_check_userfuncs(EXPR exprp, int fcnno, double *args, int nargs)
{
    CMO *cmop = host_of(exprp);
    if (fcnno != exp_fcnno(cmop, "COLL")) return 1;
    return nargs >= 1 && args && args[0] == kCollFactorPaydate && cmop->cmo_factor_paydate > 0 ? 1 : 0;
}

int cmo_pars_dbl_optimizable_check_userfuncs(EXPR exprp, int fcnno, double *args, int nargs)
{
    CMO *cmop = host_of(exprp);
    if (fcnno >= 0 && fcnno < cmop->cmo_nfcnnames && cmop->cmo_fcn_optimizable && cmop->cmo_fcn_optimizable[fcnno] &&
        cmo_optimizable_check_userfuncs(exprp, fcnno, args, nargs))
        return 1;
    if (fcnno == cmop->cmo_fcn_start[CMO_FAMILY_TR]) return 1; /* ORIG_TBAL */
    if (fcnno == cmop->cmo_fcn_start[CMO_FAMILY_BLK]) {        /* ORIG_BBAL */
        for (int i = 0; args && i < nargs; i++) {
            if (args[i] == CM_BLK_EXPR_CODE) return 0;
            if (args[i] < 0) return 1;
            if (block_of_declared_tranche(cmop, cm_deal_int(args[i]))) return 0;
        }
        return 1;
    }
    if (fcnno == cmop->cmo_fcnno_symvar) {
        if (builtin_var(args, nargs)) return 1;
        const DEFINEVAR *dvp = var_definition(cmop, args, nargs);
        return !dvp || dvp->dv_kind == DV_KIND_CONSTANT ? 1 : 0;
    }
    return 0;
}

int cmo_stdvar_when_optimizable_check_userfuncs(EXPR exprp, int fcnno, double *args, int nargs)
{
    CMO *cmop = host_of(exprp);
    if (fcnno != cmop->cmo_fcnno_symvar) return 1;
    if (builtin_var(args, nargs)) return 1;
    const DEFINEVAR *dvp = var_definition(cmop, args, nargs);
    /* a variable whose value the host may override (accept-override 1)
    ** keeps its expressions unfolded; per-asset variables (2) and variables
    ** without override fold */
    return !dvp || dvp->dv_accept_override != 1 ? 1 : 0;
}
