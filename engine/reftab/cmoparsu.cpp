/*
** Reference tables, indices, calendars and declarations read into a deal's
** environment. Not built yet: every loader raises "<function>: not yet
** supported" with the deal, so that a caller never takes a missing table
** for a loaded one.
*/
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"

namespace {
[[noreturn]] void not_yet(CMO *cmop, const char *what)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, what, "", "");
    cm_dead_errdie(what);
}
} // namespace

void cm_load_maplegnd_idl(CMOENV *, CMO *cmop) { not_yet(cmop, "cm_load_maplegnd_idl: not yet supported"); }
void cm_load_assetinf_idl(CMOENV *, CMO *cmop, int) { not_yet(cmop, "cm_load_assetinf_idl: not yet supported"); }
void cm_pars_setup_rate_curve(CMOENV *, CMO *cmop, const char *) { not_yet(cmop, "cm_pars_setup_rate_curve: not yet supported"); }
int cm_index_define_with_misc(CMOENV *, CMO *cmop, int, const char *) { not_yet(cmop, "cm_index_define_with_misc: not yet supported"); }

/* ---- DEFINE forms of indexes, calendars and rate curves: not built yet ---- */

#include "engine/lang/cmodefine_svc.h"

void cm_pars_define_bd_center(CMO *cmop) { not_yet(cmop, "cm_pars_define_bd_center: not yet supported"); }
void cm_pars_index_define(CMO *cmop) { not_yet(cmop, "cm_pars_index_define: not yet supported"); }
void cm_pars_define_index_determination_day(CMO *cmop)
{
    not_yet(cmop, "cm_pars_define_index_determination_day: not yet supported");
}
void cm_pars_define_rate_curve(CMO *cmop) { not_yet(cmop, "cm_pars_define_rate_curve: not yet supported"); }

