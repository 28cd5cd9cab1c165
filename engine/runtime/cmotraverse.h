/*
** INTERNAL: the recursion-slot walks over a deal tree (TRAVERSE_RECURSION).
** A walk of one kind (named by the address of a tag) takes a nesting level
** of the environment's recursion slots; each deal keeps, per slot, the
** generation it was entered in (cmo_traverse_entered) and finished in
** (cmo_traverse_finished), so a walk visits a deal once per generation.
*/
#ifndef CMOTRAVERSE_H
#define CMOTRAVERSE_H

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

/* The walk of this kind running on the innermost level: its slot number
** and generation; false outside such a walk. */
inline bool cm_traverse_in_walk(CMO *cmop, const void *tag, int *slotp, int *genp)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    const int level = envp->cmoenv_rslot_level;
    if (level <= 0 || level > CMOENV_N_RECURSION_SLOTS || envp->cmoenv_rslots[level - 1].rslot_usep != tag) return false;
    const CMO_RSLOT &s = envp->cmoenv_rslots[level - 1];
    if (s.rslot_no < 0 || s.rslot_no >= CMOENV_N_RECURSION_SLOTS)
    {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "INTERNAL_ERROR: nested TRAVERSE_RECURSION call on the same level",
                  "", "");
        return false;
    }
    *slotp = s.rslot_no;
    *genp = s.rslot_value;
    return true;
}

/* Opens a walk of this kind on the next nesting level, runs body (which
** calls the walk again, now inside) and closes the level on every way out. */
template <class Body>
void cm_traverse_open(CMO *cmop, const void *tag, Body &&body)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    const int level = envp->cmoenv_rslot_level;
    if (level == 0) cm_traverse_get_recursion_slots(cmop, envp, 1);
    const int mine = level + 1;
    auto give_back = [&] {
        if (level == 0) cm_traverse_release_recursion_slots(cmop, envp);
    };
    if (mine > envp->cmoenv_n_rslots || mine > CMOENV_N_RECURSION_SLOTS) {
        give_back();
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Max level of nested TRAVERSE_RECURSION calls exceeded", "", "");
        return;
    }
    CMO_RSLOT &s = envp->cmoenv_rslots[mine - 1];
    if (s.rslot_usep) {
        give_back();
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "INTERNAL_ERROR: nested TRAVERSE_RECURSION call on the same level",
                  "", "");
        return;
    }
    envp->cmoenv_rslot_level = mine;
    auto leave = [&] {
        s.rslot_usep = nullptr;
        envp->cmoenv_rslot_level = level;
        give_back();
    };
    cm_run_trapped(
        cmop,
        [&] {
            s.rslot_usep = const_cast<void *>(tag);
            s.rslot_value++;
            body();
        },
        leave);
    leave();
}

#endif
