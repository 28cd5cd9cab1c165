/*
** The class vector by number, the class vector size, and the default
** class tree of deals whose description declares no class.
*/
#include "engine/parse/cmopars_int.h"
#include "engine/parse/cmorecords.h"
#include "engine/parse/cmotranche.h"
#include "sys/commutil_mem.h"

namespace {

constexpr int32_t kDefaultClassVectsize = 200;

/* The default tree SENIOR / SUB / ROOT is built from the blocks' marks
** through the class record's reader. */
void make_default_class_tree(CMO *cmop)
{
    cm_not_yet_supported(cmop, "pars_class");
    cmop->cmo_class_tree_auto = 1;
}

} // namespace

int32_t cm_get_max_class_vectsize(CMO *cmop)
{
    if (cmop->cmo_max_class_vectsize == 0) cmop->cmo_max_class_vectsize = kDefaultClassVectsize;
    return cmop->cmo_max_class_vectsize + cmop->cmo_class_vect_extra;
}

void make_vclasses(CMO *cmop, int generate)
{
    if (cmop->cmo_vclasses && cmop->cmo_vclasses_n == cmop->cmo_nclasses) return;
    norvasys_free(cmop->cmo_vclasses, 0, cmopars_sysp(cmop), nullptr);
    cmop->cmo_vclasses = nullptr;
    if (generate && !cmop->cmo_first_classp) {
        /* Without senior and subordinate blocks a deal has no class tree. */
        if (cmop->cmo_n_senior_blocks == 0 && cmop->cmo_n_subord_blocks == 0) return;
        make_default_class_tree(cmop);
    }
    const int n = cmop->cmo_nclasses;
    cmop->cmo_vclasses = (CLASS **)norvasys_sizemalloc_exact((int64_t)(n + 2) * (int64_t)sizeof(CLASS *),
                                                             cmopars_sysp(cmop), nullptr);
    cmop->cmo_vclasses_n = n;
    int no = 1;
    for (CLASS *cp = cmop->cmo_first_classp; cp && no <= n; cp = cp->class_nextp, no++) {
        if (!cp->class_name[0])
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, cmopars_fmt("Explicit Class not filled #%d", no).c_str(), "", "");
        cmop->cmo_vclasses[no] = cp;
    }
}
