/*
** Block descriptions of a tranche. The records and the list's release are
** here, with the margin and index-ceiling entries and the XRS bands below
** an XRS pseudo group; describing blocks is not built yet: a mode that
** describes blocks, and the remaining record fillers, raise "<function>:
** block descriptions: not yet supported".
*/
#include "engine/api/cmoi_blockinfo.h"

#include "engine/api/cmoi_indexfc.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmogroup.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

void release(CMO *cmop, BLOCKINFO *bip);

void release_transitions(CMO *cmop, BLOCKINFO *bip)
{
    for (int i = 0; bip->bi_transitions && i < bip->bi_ntransitions; i++)
        release(cmop, bip->bi_transitions[i].bit_valuesp);
    if (bip->bi_transitions) norvasys_free(bip->bi_transitions, 0, &cmop->cmo_sys, nullptr);
}

void release(CMO *cmop, BLOCKINFO *bip)
{
    while (bip) {
        BLOCKINFO *next = bip->bi_nextp;
        release_transitions(cmop, bip);
        if (bip->bi_notional_srcs) norvasys_free(bip->bi_notional_srcs, 0, &cmop->cmo_sys, nullptr);
        if (bip->bi_index_name) norvasys_free(bip->bi_index_name, 0, &cmop->cmo_sys, nullptr);
        if (bip->bi_xrsp) norvasys_free(bip->bi_xrsp, 0, &cmop->cmo_sys, nullptr);
        norvasys_free(bip, 0, &cmop->cmo_sys, nullptr);
        bip = next;
    }
}

/* A coupon value above this is a reference: the number is what lies above. */
constexpr double kReferenceBase = 10000000.0;

void value_or_reference(double v, double *valuep, int32_t *refp)
{
    if (v > kReferenceBase) {
        *valuep = 0.0;
        *refp = static_cast<int32_t>(v - kReferenceBase);
    } else {
        *valuep = v;
        *refp = 0;
    }
}

const BLOCK_STAGE *stage_in_force(const BLOCK *blkp) { return blkp->pb_curstagep ? blkp->pb_curstagep : &blkp->pb_stage; }

[[noreturn]] void fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

void require_xrs_pseudo(CMO *cmop, const GROUP *gp, const char *fn)
{
    if (gp && gp->group_is_pseudo == 2) return;
    const std::string msg = std::string("Internal error ") + fn + ": not an XRS pseudo group";
    fatal(cmop, msg.c_str());
}

/* Appends the first band of each ground group below gp at *posp, never
** beyond cap: a vector that would overflow raises before it is written. */
void fill_bounded(CMO *cmop, GROUP *gp, int *posp, int cap, void **vec)
{
    require_xrs_pseudo(cmop, gp, "FILL_XRS_POINTER_VEC");
    if (gp->group_formula_expr) {
        if (*posp >= cap) fatal(cmop, "Internal error: number of QELMXRS pointers exceeds number counted.");
        vec[*posp] = (gp->group_n_xrs > 0 && gp->group_v_xrsp) ? gp->group_v_xrsp[0] : nullptr;
        ++*posp;
        return;
    }
    for (int i = 0; i < gp->group_nmembers; i++)
        fill_bounded(cmop, cm_groupp_or_die(cmop, gp->group_members[i]), posp, cap, vec);
}

[[noreturn]] void not_yet(CMO *cmop, const char *fn) { cm_not_yet_supported(cmop, fn, "block descriptions"); }

} // namespace

void cmo_free_tranche_block_list(CMO *cmop, BLOCKINFO **headp)
{
    if (!headp) return;
    release(cmop, *headp);
    *headp = nullptr;
}

int cmo_make_tranche_block_list(CMO *cmop, int, int mode, int, BLOCKINFO **headp)
{
    cmo_free_tranche_block_list(cmop, headp);
    if (mode < 0 || mode > 2) return 0;
    not_yet(cmop, "cmo_make_tranche_block_list");
}

void cm_coupon_margin_to_blockinfo(CMO *, BLOCKINFO *bip, BLOCK *blkp)
{
    value_or_reference(stage_in_force(blkp)->stage_margin.exprdbl_value, &bip->bi_margin, &bip->bi_margin_ref);
}

void cm_coupon_index_ceiling_to_blockinfo(CMO *, BLOCKINFO *bip, BLOCK *blkp)
{
    value_or_reference(stage_in_force(blkp)->stage_index_ceiling, &bip->bi_index_ceiling, &bip->bi_ceiling_ref);
}

/* The index entries of the stage in force; a linear net-rate formula
** (linear set) waits on the recognition of such formulas. */
void cm_coupon_index_to_blockinfo(CMO *cmop, BLOCKINFO *bip, BLOCK *blkp, int linear)
{
    if (linear) not_yet(cmop, "cm_coupon_index_to_blockinfo");
    const BLOCK_STAGE *sp = stage_in_force(blkp);
    if (bip->bi_index_name) norvasys_free(bip->bi_index_name, 0, &cmop->cmo_sys, nullptr);
    const bool none = sp->stage_indexno == STAGE_INDEX_DUMMY || sp->stage_indexno < 0;
    const char *name = none ? nullptr : cmoi_index_name(cmop, sp->stage_indexno, 0);
    bip->bi_indexno = none ? -1 : sp->stage_indexno;
    bip->bi_index_factor = none ? 0.0 : sp->stage_multiplier;
    bip->bi_index_name = norvasys_cpymalloc(name && *name ? name : "NONAME", &cmop->cmo_sys, nullptr);
}

void cm_businessdayp_to_blockinfo(CMO *cmop, BLOCKINFO *, BLOCK *) { not_yet(cmop, "cm_businessdayp_to_blockinfo"); }

int cmo_block_index_lag_to_report(CMO *cmop, BLOCK *) { not_yet(cmop, "cmo_block_index_lag_to_report"); }

int count_xrs_ground_groups(CMO *cmop, GROUP *gp)
{
    require_xrs_pseudo(cmop, gp, "COUNT_XRS_GROUND_GROUPS");
    if (gp->group_formula_expr) return 1;
    int n = 0;
    for (int i = 0; i < gp->group_nmembers; i++) n += count_xrs_ground_groups(cmop, cm_groupp_or_die(cmop, gp->group_members[i]));
    return n;
}

/* The caller sizes vec by count_xrs_ground_groups: the fill is bounded by
** that count and raises rather than write past it. */
int fill_xrs_pointer_vec(CMO *cmop, GROUP *gp, int pos, void **vec)
{
    const int cap = pos + count_xrs_ground_groups(cmop, gp);
    fill_bounded(cmop, gp, &pos, cap, vec);
    return pos;
}
