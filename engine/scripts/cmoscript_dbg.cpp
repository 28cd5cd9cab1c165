/*
** Deal scripts: the debugger's breakpoints. A script's breakpoints are
** held by its root script (reached through the outer script, then the
** parents) as a list of source line numbers; a removed breakpoint leaves an
** empty slot that a later one takes.
*/
#include <cstdint>

#include "engine/scripts/cmoscript.h"
#include "engine/scripts/cmoscript_int.h"
#include "sys/commutil_str.h"

namespace {

SCRIPT_HANDLE *breakpoint_root(SCRIPT_HANDLE *shp)
{
    while (shp && shp->sh_outer) shp = shp->sh_outer;
    while (shp && shp->sh_parent) shp = shp->sh_parent;
    return shp;
}

constexpr int BREAKPOINTS_FIRST_ROOM = 10;

} // namespace

int cm_script_dbg_stopline(CMO *cmop, SCRIPT_HANDLE *shp, int line, int set)
{
    SCRIPT_HANDLE *rootp = breakpoint_root(shp);
    if (!rootp || line <= 0) return 0;
    if (!rootp->sh_breakpoints) {
        if (!set) return 0;
        rootp->sh_breakpoints = norvasys_strv_init(BREAKPOINTS_FIRST_ROOM, &cmop->cmo_sys);
        if (!rootp->sh_breakpoints) cmo_script_fatal(cmop, "cm_script_dbg_stopline: no memory for a breakpoint");
    }
    STRV *bp = rootp->sh_breakpoints;
    int empty = -1;
    for (int i = 0; i < bp->strv_n; i++) {
        const intptr_t held = (intptr_t)bp->strv_v[i];
        if (held == 0) {
            empty = i;
            continue;
        }
        if (held != line) continue;
        if (!set) return 1;
        bp->strv_v[i] = nullptr;
        return 0;
    }
    if (!set) return 0;
    if (empty >= 0)
        bp->strv_v[empty] = (char *)(intptr_t)line;
    else if (norvasys_strv_add(bp, (const void *)(intptr_t)line, &cmop->cmo_sys) < 0)
        cmo_script_fatal(cmop, "cm_script_dbg_stopline: no memory for a breakpoint");
    return 1;
}
