/*
** Standardized variables read by type, for a pool and a collateral period,
** the student-loan status codes made of two of them, and the name of a
** loan-name number.
*/
#include <cmath>
#include <string>

#include "engine/clock/cmoclock_child.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_loan.h"

#include "engine/lang/cmodefine.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/runtime/cmoerr.h"
#include "formula/parseval_int.h"

/* The name of a loan-name number, "" for a number outside the table. */
const char *cm_pool_symname(CMO *, int fieldno)
{
    return fieldno >= 0 && fieldno < CMO_N_POOL_SYMNAMES ? cmo_pool_symnames[fieldno] : "";
}
/* Marks a COLLAT SUM whose formula is the number 1 (58: it counts the
** loans) or LOAN/POOL/ASSET of one loan-name number below 59, so that the
** accumulation may read the loan's value directly. */
void cm_possible_setup_collat_sum_simple_loanfcn_sym(CMO *cmop, DEFINEVAR *dvp)
{
    constexpr int kCountLoans = 58;
    EXPR e = dvp ? dvp->dv_formula : nullptr;
    if (!e) return;
    const EXPR_HEADER *h = expr_hdr(e);
    if (!h || !h->expr_root) return;
    if (expr_is_constant(e)) {
        if (h->expr_root->tkn_val == 1.0) dvp->dv_simple_poolsym = kCountLoans;
        return;
    }
    int fcn = -1, nargs = 0;
    TKN **args = nullptr;
    if (!expr_is_userfunc(e, &fcn, &nargs, &args)) return;
    const int pos = fcn - cmop->cmo_fcn_start[CMO_FAMILY_EXP];
    if ((pos != 1 && pos != 10 && pos != 11) || nargs != 1 || !args || !args[0] || args[0]->tkn_id != 'N') return;
    const double v = args[0]->tkn_val;
    if (!(v > -1e9 && v < 1e9)) return;
    const int k = (int)v;
    if (k < kCountLoans + 1) dvp->dv_simple_poolsym = k;
}

/* The value of standardized #var varno for the pool and collateral period.
** Only the current pool is swapped: the pool's calculator block and the
** loan-value context stay. */
double cm_eval_stdvar(CMO *cmop, int varno, int collat_per, void *pip)
{
    struct RestorePool {
        CMO *cmop;
        void *saved;
        ~RestorePool() { cmop->cmo_cur_pip = saved; }
    } restore{cmop, cmop->cmo_cur_pip};
    cmop->cmo_cur_pip = pip;
    cm_eval_dynamic_definevar_full(cmop, varno, nullptr, collat_per, 0, 0);
    const SYMVAR_INFO *ep = cm_symvar_entry(cmop, varno);
    return ep ? ep->symvar_value : 0.0;
}

namespace {
/* A student-loan status code 0 .. 3 of the deal's variable of the type;
** any other value counts as 1, no variable as 0. */
int stl_status(CMO *cmop, int type, void *pip, int collat_per)
{
    const int n = cmop->cmo_stdvar_vars ? cmop->cmo_stdvar_vars[type] : 0;
    if (n < 1) return 0;
    const double v = std::trunc(cm_eval_stdvar(cmop, n, collat_per, pip));
    return v >= 0.0 && v <= 3.0 ? (int)v : 1;
}
} // namespace

int cm_stdvar_stl_def_ok_all(CMO *cmop, void *pip, int collat_per)
{
    return stl_status(cmop, STDVAR_STL_DEF_ALL_STATUS, pip, collat_per);
}

int cm_stdvar_stl_prep_ok_all(CMO *cmop, void *pip, int collat_per)
{
    return stl_status(cmop, STDVAR_STL_PREP_ALL_STATUS, pip, collat_per);
}

namespace {
/* A stored age, an unset one (-999) replaced by 0 in the record. */
int stored_age(int32_t *agep)
{
    if (*agep == PI_NOT_SET_INT) *agep = 0;
    return *agep;
}
} // namespace

int cm_cur_age_at_pars(CMO *cmop, POOL_INFO *pip)
{
    if (!pip->pi_cmop) {
        int a = stored_age(cmop->cmo_use_bv_coll ? &pip->pi_bv_wala_raw : &pip->pi_wala_raw);
        if (pip->pi_gtpm_type == PI_GTPM_PREFUND && pip->pi_servp) a -= pip->pi_servp->cmpiserv_prefund_nmos;
        return a;
    }
    if ((const void *)pip->pi_cmop == (const void *)pip->pi_pnum) return stored_age(&pip->pi_wala_raw);
    /* backed by a child deal: the child's period at the deal's start */
    CMO *childp = pip->pi_cmop;
    const BLOCK *bp = cmo_child_trname_to_first_blkp(cmop, childp, pip->pi_type, 1);
    const int64_t d = cm_curper_to_deal_paydate(cmop, cmop->cmo_collat_per_base - 1);
    const int64_t cd = cm_deal_paydate_to_child_paydate(cmop, d, childp->cmo_dealname, bp ? bp->pb_paydd : 0);
    return cm_deal_paydate_to_curper(childp, cd);
}
