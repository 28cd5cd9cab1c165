/*
** #var declarations (DEFINE SYMVAR and every DEFINE whose first word is no
** sub-keyword), with the options of standard variables.
*/
#include <string>

#include "engine/parse/cmodeclare.h"
#include "engine/parse/cmodefine_svc.h"
#include "engine/runtime/cmoerr.h"

namespace {
void placeholder(CMO *cmop, const char *fcn)
{
    const std::string msg = std::string(fcn) + ": not yet supported";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}
} // namespace

__attribute__((weak)) void cm_pars_symvar_define(CMO *cmop) { placeholder(cmop, "cm_pars_symvar_define"); }
__attribute__((weak)) void cm_pars_define_varnames(CMO *cmop) { placeholder(cmop, "cm_pars_define_varnames"); }
__attribute__((weak)) void cm_pars_define_macro(CMO *cmop) { placeholder(cmop, "cm_pars_define_macro"); }
