/*
** The class-tree refresh: the class figures rebuilt from the blocks up.
** Built this far for a deal without classes, where there is nothing to
** rebuild; a deal with a class tree or combined classes raises "not yet
** supported".
*/
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmorecords.h"

void cm_refresh_class_trees(CMO *cmop, int, int)
{
    if (cmop->cmo_first_classp || cmop->cmo_root_classp || cmop->cmo_n_class_tree_roots > 0)
        cm_not_yet_supported(cmop, "cm_refresh_class_trees", "a deal with classes");
}
