/*
** INTERNAL: the recursion-slot walks over a deal tree (TRAVERSE_RECURSION).
** A walk of one kind (named by the address of a tag) takes a nesting level
** of the environment's recursion slots; each deal keeps, per slot, the
** generation it was entered in (cmo_traverse_entered) and finished in
** (cmo_traverse_finished), so a walk visits a deal once per generation.
*/
#ifndef CMOTRAVERSE_H
#define CMOTRAVERSE_H

#include "engine/load/cmodealref.h"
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

/* The top deal of a tree carries the threaded-run mark while each deal of
** the tree is prepared by its own worker. */
inline bool cm_traverse_tree_threaded(CMO *cmop)
{
    CMO *topp = cmop;
    while (topp->cmo_parent_cmop) topp = topp->cmo_parent_cmop;
    return topp->cmo_tree_threaded_init != 0;
}

/*
** The walk of a setting over a deal and every deal below it, each deal once
** per walk. visit(deal) does the work on one deal and answers whether the
** walk goes on to the deal's children (in the order of its child-deal
** list; an entry without a child deal is skipped). A walker that honours
** the threaded-run mark only visits the deal it is given while the tree
** runs threaded. An error inside the walk unwinds the level, the slot's
** owner and the slot reservation (cm_traverse_open).
*/
template <class Visit>
void cm_traverse_tree(CMO *cmop, const void *tag, bool honours_thread_mark, Visit &visit)
{
    if (honours_thread_mark && cm_traverse_tree_threaded(cmop)) {
        visit(cmop);
        return;
    }
    int k = 0, g = 0;
    if (!cm_traverse_in_walk(cmop, tag, &k, &g)) {
        cm_traverse_open(cmop, tag, [&] { cm_traverse_tree(cmop, tag, honours_thread_mark, visit); });
        return;
    }
    if (cmop->cmo_traverse_entered[k] >= g || cmop->cmo_traverse_finished[k] >= g) return;
    cmop->cmo_traverse_entered[k] = g;
    if (visit(cmop))
        for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next)
            if (r->dr_child) cm_traverse_tree(r->dr_child, tag, honours_thread_mark, visit);
    cmop->cmo_traverse_finished[k] = g;
    cmop->cmo_traverse_entered[k] = 0;
}

#endif
