/*
** Block descriptions of a tranche. The records and the list's release are
** here; describing blocks is not built yet: a mode that describes blocks,
** and each of the record fillers, raise "<function>: block descriptions:
** not yet supported".
*/
#include "engine/api/cmoi_blockinfo.h"

#include "engine/load/cmorecords.h"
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

void cm_coupon_margin_to_blockinfo(CMO *cmop, BLOCKINFO *, BLOCK *) { not_yet(cmop, "cm_coupon_margin_to_blockinfo"); }

void cm_coupon_index_ceiling_to_blockinfo(CMO *cmop, BLOCKINFO *, BLOCK *)
{
    not_yet(cmop, "cm_coupon_index_ceiling_to_blockinfo");
}

void cm_coupon_index_to_blockinfo(CMO *cmop, BLOCKINFO *, BLOCK *, int) { not_yet(cmop, "cm_coupon_index_to_blockinfo"); }

void cm_businessdayp_to_blockinfo(CMO *cmop, BLOCKINFO *, BLOCK *) { not_yet(cmop, "cm_businessdayp_to_blockinfo"); }

int cmo_block_index_lag_to_report(CMO *cmop, BLOCK *) { not_yet(cmop, "cmo_block_index_lag_to_report"); }

int count_xrs_ground_groups(CMO *cmop, GROUP *) { not_yet(cmop, "count_xrs_ground_groups"); }

int fill_xrs_pointer_vec(CMO *cmop, GROUP *, int, void **) { not_yet(cmop, "fill_xrs_pointer_vec"); }
