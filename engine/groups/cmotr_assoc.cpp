/*
** The groups a tranche draws on, for the independence analysis of a deal
** whose collateral groups form independent sets: the groups of its blocks,
** or else those named by the ON list of the credit enhancement, hedge or
** hedge leg the tranche stands for. Each group is listed once, in the order
** first met.
*/
#include "engine/clock/cmoshare.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

/* Kinds of an ON item. */
enum { ON_COLLAT = 1, ON_BLOCK = 2, ON_CLASS = 3, ON_TRANCHE = 4 };

void add_group(TRANCHE *trp, int groupno)
{
    for (int i = 0; i < trp->t_n_assoc_groupnos; i++)
        if (trp->t_v_assoc_groupnos[i] == groupno) return;
    /* The vector has room for every group number of the deal; a number
    ** outside the deal is not a group it can draw on. */
    if (trp->t_n_assoc_groupnos >= trp->t_assoc_room) return;
    trp->t_v_assoc_groupnos[trp->t_n_assoc_groupnos++] = (int16_t)groupno;
}

void add_block_groups(TRANCHE *trp, const BLOCK_REF *ep, CMO *cmop)
{
    for (; ep; ep = ep->trblk_next) {
        const BLOCK *bp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
        if (bp) add_group(trp, bp->pb_groupno);
    }
}

void add_on_list(CMO *cmop, TRANCHE *trp, int n, const int32_t *kinds, const int32_t *items)
{
    for (int i = 0; kinds && items && i < n; i++) {
        switch (kinds[i]) {
        case ON_COLLAT: add_group(trp, items[i]); break;
        case ON_BLOCK:
            if (const BLOCK *bp = cmo_blockno_p(cmop, items[i])) add_group(trp, bp->pb_groupno);
            break;
        case ON_CLASS:
            if (!cmop->cmo_vclasses) break;
            if (const CLASS *cp = cmo_classno_p(cmop, items[i]))
                for (int k = 0; cp->class_vblkp && k < cp->class_nblocks; k++)
                    if (cp->class_vblkp[k]) add_group(trp, cp->class_vblkp[k]->pb_groupno);
            break;
        case ON_TRANCHE:
            if (!cmop->cmo_vtranches) break;
            if (const TRANCHE *op = cmo_trancheno_p(cmop, items[i])) add_block_groups(trp, op->t_block_list, cmop);
            break;
        default: break;
        }
    }
}

/* The hedge whose legs hold the leg, found through the tranches that stand
** for hedges, in list order. */
const HEDGE *hedge_of_leg(CMO *cmop, const HEDGE_LEG *legp)
{
    for (const TRANCHE *p = cmop->cmo_first_trp; p; p = p->t_next) {
        if (!p->t_hedge) continue;
        for (const HEDGE_LEG *l = p->t_hedge->hedge_legs; l; l = l->hleg_next)
            if (l == legp) return p->t_hedge;
    }
    return nullptr;
}

} // namespace

void cm_set_v_tr_assoc_groupnos(CMO *cmop, TRANCHE *trp)
{
    const int room = cmop->cmo_max_groupno + 1 > 0 ? cmop->cmo_max_groupno + 1 : 1;
    if (trp->t_assoc_room < room) {
        void *vp = norvasys_realloc(trp->t_v_assoc_groupnos, (int64_t)trp->t_assoc_room * (int64_t)sizeof(int16_t),
                                    (int64_t)room * (int64_t)sizeof(int16_t), &cmop->cmo_sys, nullptr);
        if (!vp) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Out of memory for the tranche's associated groups", "", "");
        trp->t_v_assoc_groupnos = (int16_t *)vp;
        trp->t_assoc_room = (int16_t)room;
    }
    trp->t_n_assoc_groupnos = 0;
    if (trp->t_block_list) {
        add_block_groups(trp, trp->t_block_list, cmop);
    } else if (const CREDIT_ENHANCEMENT *cp = trp->t_credit) {
        add_on_list(cmop, trp, cp->cred_on_n_items, cp->cred_on_v_item_types, cp->cred_on_v_items);
    } else if (const HEDGE *hp = trp->t_hedge) {
        add_on_list(cmop, trp, hp->hedge_n_on, hp->hedge_on_types, hp->hedge_on_items);
    } else if (trp->t_hedge_leg) {
        if (const HEDGE *owner = hedge_of_leg(cmop, trp->t_hedge_leg))
            add_on_list(cmop, trp, owner->hedge_n_on, owner->hedge_on_types, owner->hedge_on_items);
    }
}

void cm_free_tr_assoc_groupnos(CMO *cmop, TRANCHE *trp)
{
    if (trp->t_v_assoc_groupnos)
        norvasys_free(trp->t_v_assoc_groupnos, (int64_t)trp->t_assoc_room * (int64_t)sizeof(int16_t), &cmop->cmo_sys,
                      nullptr);
    trp->t_v_assoc_groupnos = nullptr;
    trp->t_n_assoc_groupnos = 0;
    trp->t_assoc_room = 0;
}
