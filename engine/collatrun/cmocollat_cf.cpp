/*
** The collateral cash-flow drivers' records that deal loading fills: the
** groups' bond-value records, one per table (0 the default table, k the
** k-th ADDL_BVINFO name), kept in a list on the group and freed with it.
*/
#include "engine/records/cmobval.h"
#include "engine/load/cmorecords.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

BVINFO *find_bvip(CMO *cmop, GROUP *gp, int index, int depth)
{
    for (BVINFO *b = gp->group_bvinfop; b; b = b->bvi_nextp)
        if (b->bvi_index == index) return b;
    /* A group of groups answers with the first record one of its groups
    ** holds; the depth bound stops a tree that loops. */
    if (depth > cmop->cmo_max_groupno + 1) return nullptr;
    for (int i = 0; i < gp->group_nmembers; i++)
        if (GROUP *s = cm_groupp(cmop, gp->group_members[i]))
            if (BVINFO *b = find_bvip(cmop, s, index, depth + 1)) return b;
    return nullptr;
}

} // namespace

BVINFO *cm_get_group_bvip(CMO *cmop, int groupno, int index, int make)
{
    GROUP *gp = cm_groupp(cmop, groupno);
    if (!gp) {
        if (make) cm_group_errdieno(cmop, groupno);
        return nullptr;
    }
    for (BVINFO **bp = &gp->group_bvinfop;; bp = &(*bp)->bvi_nextp) {
        if (!*bp) {
            if (!make) break;
            auto *b = (BVINFO *)norvasys_sizemalloc_exact(sizeof(BVINFO), &cmop->cmo_sys, nullptr);
            b->bvi_index = index;
            *bp = b;
            return b;
        }
        if ((*bp)->bvi_index == index) return *bp;
    }
    for (int i = 0; i < gp->group_nmembers; i++)
        if (GROUP *s = cm_groupp(cmop, gp->group_members[i]))
            if (BVINFO *b = find_bvip(cmop, s, index, 1)) return b;
    return nullptr;
}

void cm_free_group_bvinfo(CMO *cmop, GROUP *gp)
{
    while (BVINFO *b = gp->group_bvinfop) {
        gp->group_bvinfop = b->bvi_nextp;
        norvasys_free(b, sizeof(BVINFO), &cmop->cmo_sys, nullptr);
    }
}
