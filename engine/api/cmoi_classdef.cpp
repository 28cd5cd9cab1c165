/*
** Class defaults, junior links and class expansion. Built for a deal
** without classes: the defaulting walk has nothing to do there, and every
** call that would work on a class raises "<function>: classes: not yet
** supported".
*/
#include "engine/api/cmoi_classdef.h"

#include "engine/parse/cmorecords.h"
#include "engine/parse/cmotranche.h"

namespace {

bool deal_has_classes(const CMO *cmop)
{
    return cmop->cmo_nclasses > 0 || cmop->cmo_root_classp || cmop->cmo_n_top_classes > 0;
}

} // namespace

void cmo_setdef_all_classes(CMO *cmop)
{
    if (deal_has_classes(cmop)) cm_not_yet_supported(cmop, "cmo_setdef_all_classes", "classes");
}

void cmo_setdef_tree(CMO *cmop, CLASS *classp)
{
    if (classp) cm_not_yet_supported(cmop, "cmo_setdef_tree", "classes");
}

void cmo_setdef_class(CMO *cmop, CLASS *classp)
{
    if (classp) cm_not_yet_supported(cmop, "cmo_setdef_class", "classes");
}

void cm_QA_combined_class_writedown_bal_type(CMO *cmop, const char *, CLASS *classp)
{
    if (classp) cm_not_yet_supported(cmop, "cm_QA_combined_class_writedown_bal_type", "classes");
}

int cm_expand_class_to_tranches(CMO *cmop, CLASS *classp, int **outpp, int, int, int)
{
    (void)outpp;
    if (classp) cm_not_yet_supported(cmop, "cm_expand_class_to_tranches", "classes");
    return 0;
}
