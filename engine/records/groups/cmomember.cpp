/*
** Where a thing stands in the deal's structure: classes below classes,
** groups inside the group tree, pools in groups at a collateral period,
** tranches that count in the deal balance and blocks in a class or in a
** PNOTE class's balance. Read only.
**
** A pool's membership of a subset group is kept per pool in its
** subset-membership record (the groups it may belong to, with the exclusion
** code of each at the collateral period last walked), so that an
** EXCLUDE_WHEN formula is evaluated once per pool, group and period.
*/
#include "engine/records/groups/cmomember.h"

#include <cstring>

#include "engine/collat/cmocollat.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

namespace {

enum { COMBINE_PNOTE = 6 };

/* A tranche counts in the deal balance when it is of an ordinary kind: an
** EXCHANGE tranche, pseudo, collateral, expense and hedge tranches do not. */
bool tranche_in_dealbal(const TRANCHE *trp) { return trp && trp->t_kind >= 0 && trp->t_kind <= 2 && trp->t_kind != TRANCHE_KIND_PSEUDO; }

bool block_in_dealbal(const BLOCK *bp) { return bp && tranche_in_dealbal(bp->pb_trp); }

int block_kind(const BLOCK *bp) { return bp && bp->pb_trp ? bp->pb_trp->t_kind : 0; }

bool in_block_list(const CLASS *cp, const BLOCK *bp)
{
    for (int i = 0; cp && i < cp->class_nblocks; i++)
        if (cp->class_vblkp[i] == bp) return true;
    return false;
}

CLASS *class_or_die(CMO *cmop, int n)
{
    CLASS *cp = n >= 1 && n < cmop->cmo_vclasses_n && cmop->cmo_vclasses ? cmop->cmo_vclasses[n] : nullptr;
    if (!cp) cm_class_errdieno(cmop, n);
    return cp;
}

/* Class number x at or below class y, depth first in sub-class order. */
bool class_in_tree(int x, const CLASS *y, int depth)
{
    if (y->class_no == x) return true;
    if (depth > 1000) return false; /* a cycle in the sub-class lists */
    for (int i = 0; i < y->class_n_subclasses; i++)
        if (y->class_vsubp[i] && class_in_tree(x, y->class_vsubp[i], depth + 1)) return true;
    return false;
}

} // namespace

int cm_class_is_ancestor(CMO *, CLASS *a, CLASS *b)
{
    if (!a) return 0;
    for (const CLASS *p = b; p; p = p->class_parentp)
        if (p == a) return 1;
    return 0;
}

CLASS *cm_find_smallest_superclassp(CMO *cmop, CLASS **list, int n)
{
    if (n < 1) return nullptr;
    CLASS *cand = list[0];
    for (int i = 1; i < n && cand; i++)
        while (cand && !cm_class_is_ancestor(cmop, cand, list[i])) cand = cand->class_parentp;
    return cand;
}

int cm_class_is_in_class(CMO *cmop, int x, int y)
{
    CLASS *root = cmop->cmo_root_classp;
    if (root && root->class_no == y) return class_or_die(cmop, x)->class_in_root_tree ? 1 : 0;
    if (x == y) return 1;
    const CLASS *yp = class_or_die(cmop, y);
    return yp && class_in_tree(x, yp, 0) ? 1 : 0;
}

int cm_block_is_in_class(CMO *cmop, int blockno, int classno)
{
    const CLASS *cp = class_or_die(cmop, classno);
    if (!cp || cp->class_nblocks <= 0) return 0;
    for (int i = 0; i < cp->class_nblocks; i++)
        if (cp->class_vblkp[i] && cp->class_vblkp[i]->pb_blockno == blockno) return 1;
    return 0;
}

int cm_group_in_group_tree(CMO *cmop, GROUP *target, GROUP *g)
{
    if (target == g) return 1;
    if (!g || g->group_subset_exprp || g->group_nmembers <= 0) return 0;
    for (int i = 0; i < g->group_nmembers; i++) {
        GROUP *s = cm_groupp_or_die(cmop, g->group_members[i]);
        if (s && s != g && cm_group_in_group_tree(cmop, target, s)) return 1;
    }
    return 0;
}

int cm_pool_is_in_group_collatper(CMO *cmop, POOL_INFO *pip, int g, int per)
{
    if (g == 0 || g == pip->pi_groupno) return 1;
    GROUP *gp = cm_groupp_or_die(cmop, g);
    if (!gp || gp->group_is_ground) return 0;
    if (!gp->group_subset_exprp) {
        /* Below the first level no exclusion is tested. */
        for (int i = 0; i < gp->group_nmembers; i++) {
            const int s = gp->group_members[i];
            if (s != g && cm_pool_is_in_group_collatper(cmop, pip, s, -1)) return 1;
        }
        return 0;
    }
    if (gp->group_nmembers > 0) {
        const int first = gp->group_members[0];
        GROUP *bp = cm_groupp_or_die(cmop, first);
        if (pip->pi_groupno != first && bp && bp->group_is_ground && gp->group_nmembers == 1) return 0;
    }
    PI_SUBSET_GROUPS *cache = pip->pi_subset_groups;
    if (cache && cache->psg_n >= 0) {
        if (cmop->cmo_n_subset_groups && cache->psg_n > 0 && cache->psg_groupnos && cache->psg_flags) {
            /* Element 0 holds the collateral period of the last walk (65535:
            ** none). The code of the period before is passed on only when that
            ** period was the last one walked; otherwise the exclusion test
            ** evaluates the period before itself. */
            const int cached = cache->psg_groupnos[0] == 65535 ? -1 : (int)cache->psg_groupnos[0];
            for (int i = 1; i <= cache->psg_n; i++) {
                GROUP *sp = cm_groupp_or_die(cmop, cache->psg_groupnos[i]);
                if (sp && sp->group_exclude_when && per >= 0 && cached != per) {
                    const int previous = cached == per - 1 ? cache->psg_flags[i] : -1;
                    /* Until the walk ends the codes are of mixed periods: a
                    ** walk that stops at a member leaves the cache unmarked. */
                    cache->psg_groupnos[0] = 65535;
                    cache->psg_flags[i] = (unsigned char)cm_eval_subset_group_exclude(cmop, pip, sp, per, previous);
                }
                if (per >= 0 && cache->psg_flags[i] == 0) continue;
                if (cache->psg_groupnos[i] == g) return 1;
            }
            if (per >= 0) cache->psg_groupnos[0] = (uint16_t)per;
        }
        return cm_group_is_in_groupX(cmop, pip->pi_groupno, g, 0);
    }
    for (int i = 0; i < gp->group_nmembers; i++) {
        if (!cm_group_is_in_groupX(cmop, pip->pi_groupno, gp->group_members[i], 0)) continue;
        if (cm_eval_pool_expr_collatper(cmop, pip, nullptr, (EXPR)gp->group_subset_exprp, per) == 0.0) continue;
        if (per < 0 || !gp->group_exclude_when) return 1;
        if (cm_eval_subset_group_exclude(cmop, pip, gp, per, -1) != 0) return 1;
    }
    return 0;
}

int cm_name_is_real_tranche(CMO *cmop, const char *name)
{
    for (const TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        if (tranche_in_dealbal(trp) && strcmp(trp->t_name, name) == 0) return 1;
    return 0;
}

int cm_blk_contribute_to_dealbal(CMO *cmop, BLOCK *bp, int use_pnote)
{
    if (cmop->cmo_n_top_classes < 2 || !cmop->cmo_vtop_classes) return block_in_dealbal(bp) ? 1 : 0;
    if (!block_in_dealbal(bp) && block_kind(bp) != TRANCHE_KIND_EXCHANGE) return 0;
    if (use_pnote)
        for (int i = 0; i < cmop->cmo_n_top_classes && cmop->cmo_vtop_classes[i]; i++) {
            const CLASS *cp = cmop->cmo_vtop_classes[i];
            if (cp->class_exchange_type != COMBINE_PNOTE) continue;
            if (in_block_list(cp, bp)) return 1;
            for (int k = 0; k < cp->class_n_subclasses; k++)
                if (in_block_list(cp->class_vsubp[k], bp)) return 0;
        }
    return in_block_list(cmop->cmo_vtop_classes[0], bp) ? 1 : 0;
}

int cm_blk_contribute_to_pnote_bal(CMO *cmop, const int *groupnop, BLOCK *bp)
{
    if (!cmop->cmo_has_fully_associated || cmop->cmo_n_top_classes < 2 || !cmop->cmo_vtop_classes) return 0;
    const CLASS *pn = nullptr;
    for (int i = 0; i < cmop->cmo_n_top_classes && cmop->cmo_vtop_classes[i] && !pn; i++) {
        const CLASS *cp = cmop->cmo_vtop_classes[i];
        if (cp->class_exchange_type == COMBINE_PNOTE && cp->class_support_groupno == *groupnop) pn = cp;
    }
    if (!pn || pn->class_nblocks <= 0) return 0;
    if (!block_in_dealbal(bp) && block_kind(bp) != TRANCHE_KIND_EXCHANGE) return 0;
    return in_block_list(pn, bp) ? 1 : 0;
}
