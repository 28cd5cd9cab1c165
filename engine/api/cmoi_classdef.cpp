/*
** Class defaults, junior links and class expansion. Built for a deal
** without classes: the defaulting walk has nothing to do there, and every
** call that would work on a class raises "<function>: classes: not yet
** supported".
*/
#include "engine/api/cmoi_classdef.h"

#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"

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

/* The class another class combines (its COMBINE_CLASSES names it), or NULL. */
static const CLASS *combining_class(CMO *cmop, const CLASS *cp)
{
    for (const CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp)
        for (int i = 0; i < c->class_ncombine; ++i)
            if (c->class_vcombinep[i] == cp) return c;
    return nullptr;
}

int cm_expand_class_to_tranches(CMO *cmop, CLASS *classp, int **outpp, int depth, int room, int real_only)
{
    if (!classp) return 0;
    /* The real-only walk needs the blocks' deal-balance flag, not kept yet. */
    if (real_only) cm_not_yet_supported(cmop, "cm_expand_class_to_tranches", "real tranches only");
    if (classp->class_n_subclasses > 0 && depth >= 1) {
        for (int i = 0; i < classp->class_n_subclasses; ++i) {
            CLASS *sub = classp->class_vsubp[i];
            if (combining_class(cmop, sub))
                cm_not_yet_supported(cmop, "cm_expand_class_to_tranches", "sub-classes combined into another class");
            int *start = *outpp;
            cm_expand_class_to_tranches(cmop, sub, outpp, depth - 1, room, 0);
            room -= (int)(*outpp - start);
        }
        return 0;
    }
    if (depth < 1 && room > 0) {
        *(*outpp)++ = classp->class_no;
        return 0;
    }
    int last = -1;
    for (int i = 0; i < classp->class_nblocks; ++i) {
        const BLOCK *b = classp->class_vblkp[i];
        const int trno = b && b->pb_trp ? b->pb_trp->t_trancheno : -1;
        if (trno < 0 || trno == last) continue;
        if (room <= 0) return 1;
        *(*outpp)++ = trno;
        --room;
        last = trno;
    }
    return 0;
}
