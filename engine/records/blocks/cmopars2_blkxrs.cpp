/*
** Excess-servicing bands of blocks: the XRS block keyword, the attachment
** of a group's band to a block (cm_add_blk_xrs_group) and the late
** attachment once the groups are complete (cm_setup_delayed_blk_vxrsp).
**
** A block's band list (pb_xrsp_list, pb_n_xrsp entries) holds pointers to
** the groups' XRS records; the vector belongs to the block and the bands
** to their groups. cmo_free_blkp_elements releases the vector.
*/
#include "engine/records/groups/cmogroup.h"
#include "engine/records/blocks/cmopars2_int.h"
#include "sys/commutil_vect.h"

using namespace cmopars2;

namespace {

enum { XRSP_LIST_STEP = 2 };

void append_band(CMO *cmop, BLOCK *blkp, XRS *xrsp)
{
    void *vp = blkp->pb_xrsp_list;
    vp = norvasys_extend_vect_loc(&vp, blkp->pb_n_xrsp, blkp->pb_n_xrsp + 1, sizeof(XRS *), XRSP_LIST_STEP,
                                  cmopars_sysp(cmop), nullptr);
    if (!vp) fatal(cmop, "Out of memory for the block's XRS bands");
    blkp->pb_xrsp_list = (XRS **)vp;
    blkp->pb_xrsp_list[blkp->pb_n_xrsp++] = xrsp;
}

} // namespace

void cm_add_blk_xrs_group(CMO *cmop, BLOCK *blkp, int n, GROUP *groupp)
{
    if (groupp->group_nmembers != 0) {
        /* A combined group strips through its constituents (group_members). */
        if (groupp->group_subset_exprp || groupp->group_nmembers < 1 || !groupp->group_members) return;
        for (int i = 0; i < groupp->group_nmembers; i++)
            cm_add_blk_xrs_group(cmop, blkp, n, cm_groupp_or_die(cmop, groupp->group_members[i]));
        return;
    }
    if (groupp->group_n_xrs <= 0) cm_setup_default_xrs_1grp(cmop, groupp);
    if (n < 1 || n > groupp->group_n_xrs || !groupp->group_v_xrsp)
        fatal(cmop, cmopars_fmt("XRS %d for group %d does not exist", n, groupp->group_no));
    append_band(cmop, blkp, groupp->group_v_xrsp[n - 1]);
}

void cm_pars_blk_xrs(CMO *cmop, BLOCK *blkp)
{
    if (pars_maybe_char(cmop, '(')) {
        do {
            pars_exact(cmop, "XRS");
            const int64_t n = pars_longint(cmop);
            int g = blkp->pb_groupno;
            if (pars_maybe_len(cmop, "OF")) {
                pars_exact(cmop, "GROUP");
                g = cm_pars_group(cmop);
            }
            GROUP *groupp = cm_groupp_or_die(cmop, g);
            if (!groupp) return; /* the missing group was reported */
            blkp->pb_xrs_type = (uint8_t)n;
            cm_add_blk_xrs_group(cmop, blkp, (int)n, groupp);
        } while (pars_maybe_char(cmop, '&'));
        pars_exact_char(cmop, ')');
    } else {
        const int64_t n = pars_longint(cmop);
        GROUP *groupp = cm_groupp_or_die(cmop, blkp->pb_groupno);
        if (!groupp) return; /* the missing group was reported */
        blkp->pb_xrs_type = (uint8_t)n;
        if (groupp->group_n_xrs > 0) cm_add_blk_xrs_group(cmop, blkp, (int)n, groupp);
    }
    if (blkp->pb_n_xrsp > 1) blkp->pb_xrs_type = XRS_TYPE_SEVERAL;
}

void cm_setup_delayed_blk_vxrsp(CMO *cmop)
{
    for (BLOCK *blkp = cmop->cmo_first_blkp; blkp; blkp = blkp->pb_next) {
        const int type = (signed char)blkp->pb_xrs_type;
        if (type < 1 || type > 127 || blkp->pb_n_xrsp > 0) continue;
        cm_add_blk_xrs_group(cmop, blkp, type, cm_groupp_or_die(cmop, blkp->pb_groupno));
    }
}

void cm_free_blk_xrsp_list(CMO *cmop, BLOCK *blkp)
{
    void *vp = blkp->pb_xrsp_list;
    if (vp) norvasys_extend_vect_loc(&vp, blkp->pb_n_xrsp, -1, sizeof(XRS *), XRSP_LIST_STEP, cmopars_sysp(cmop), nullptr);
    blkp->pb_xrsp_list = nullptr;
    blkp->pb_n_xrsp = 0;
}
