/*
** Standardized variables read by type, for a pool and a collateral period,
** and the student-loan status codes made of two of them. The pool-symbol
** names are not built yet: cm_pool_symname raises "not yet supported".
*/
#include <cmath>
#include <string>

#include "engine/lang/cmodeclare.h"
#include "engine/symbols/cmosymbl.h"

#include "engine/lang/cmodefine_svc.h"
#include "engine/runtime/cmoerr.h"

namespace {
void placeholder(CMO *cmop, const char *fcn)
{
    const std::string msg = std::string(fcn) + ": not yet supported";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}
} // namespace

const char *cm_pool_symname(CMO *cmop, int)
{
    placeholder(cmop, "cm_pool_symname");
    return "";
}
/* The fast accumulation of a COLLAT SUM over a simple loan field is an
** optimisation: until it is built nothing is noted, and the variable is
** summed by its formula. */
void cm_possible_setup_collat_sum_simple_loanfcn_sym(CMO *, DEFINEVAR *) {}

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
