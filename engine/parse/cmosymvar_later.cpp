/*
** Deal declarations not built yet: the define-variable name reader, DEFINE
** MACRO and the trading-accuracy mark. Until the declarations land these
** raise "<function>: not yet supported". They are weak definitions, so the
** declarations' own definitions replace them without a change here.
*/
#include "engine/parse/cmoinfo.h"
#include "engine/runtime/cmoerr.h"

#include <string>

namespace {
void not_yet(CMO *cmop, const char *fn)
{
    std::string msg = std::string(fn) + ": not yet supported";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}
} // namespace

__attribute__((weak)) int cm_pars_varname2(CMO *cmop, int, int, int)
{
    not_yet(cmop, "cm_pars_varname2");
    return -1;
}

__attribute__((weak)) void cm_pars_define_macro(CMO *cmop) { not_yet(cmop, "cm_pars_define_macro"); }

__attribute__((weak)) void cm_set_not_at_trading_accuracy(CMO *cmop, const char *)
{
    not_yet(cmop, "cm_set_not_at_trading_accuracy");
}

/* Gives a define variable declared from the host's predefined list its
** value (a number as current and previous value when has_value is set, or
** a string value) and marks it predefined, so that the update-file reset
** leaves it alone. */
__attribute__((weak)) void cm_set_predefined_definevar(CMO *cmop, int, int, double, const char *)
{
    not_yet(cmop, "cm_set_predefined_definevar");
}
