/*
** Deal scripts: the statements of PAYRULE scripts. Not built yet: a
** PAYRULE script that uses a statement of its own stops with
** "<function>: not yet supported".
*/
#include "engine/runtime/cmoerr.h"
#include "engine/scripts/cmoscript.h"
#include "engine/scripts/cmoscript_int.h"

int cm_pars_script_PAYRULE(CMO *cmop, SCRIPT_HANDLE *, SCRIPT_NODE **, SCRIPT_NODE **, int *)
{
    cm_not_yet_supported(cmop, "cm_pars_script_PAYRULE");
    return 0;
}

int cm_exec_script_PAYRULE(CMO *cmop, SCRIPT_HANDLE *, SCRIPT_NODE *)
{
    cm_not_yet_supported(cmop, "cm_exec_script_PAYRULE");
    return 0;
}

void cmo_script_free_stmt(CMO *cmop, SCRIPT_NODE *np)
{
    if (np->sn_stmt) norvasys_free(np->sn_stmt, 0, &cmop->cmo_sys, nullptr);
    np->sn_stmt = nullptr;
}
