/*
** Symbol services of standardized variables. Not
** built yet: the services raise "<function>: not yet supported".
*/
#include <string>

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
