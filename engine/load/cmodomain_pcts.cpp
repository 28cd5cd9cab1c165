/*
** The domain percentage table of a domain head: for every deal of the
** tree, the share of its principal and interest that reaches the head and
** the coupon at which it arrives.
*/
#include <cstring>

#include "engine/groups/cmogroup_vect.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmodomain.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

/* One pool's contribution to the deal's table: its child's share through
** the backing tranche and the coupon it arrives at. */
CMO_DOMAIN_PCT contribution(POOL_INFO *pip, CMO *childp)
{
    CMO_DOMAIN_PCT c{1, 0, 0.0, 0.0, 0.0};
    // A zero principal percentage marks the share as interest-only, and this flag also keeps the
    // coupon scaling below from dividing by zero.
    c.dp_io = pip->pi_pct_princ == 0.0;
    const double bal = cm_coll_bal_lagmon(childp, 0, 0);
    const char *trname = cm_backing_trname(pip);
    TRANCHE *trp = trname ? get_tranche_trp_choice(childp, trname) : nullptr;
    const bool mega = cm_is_mega_deal(childp);
    // With no positive child balance both shares stay 0, yet the coupon is still worked out.
    if (bal > 0.0) {
        // A pool original balance of 50 with a tranche factor of 0.5 against a child balance of
        // 100 gives 0.25; a tranche that is not found gives 0.
        const double ratio = mega ? cm_pip_balance(pip) / bal : pip->pi_origbal * (trp ? trp->t_factor : 0.0) / bal;
        c.dp_princ_share = pip->pi_pct_princ * 0.01 * ratio;
        c.dp_int_share = pip->pi_pct_int * 0.01 * ratio;
    }
    c.dp_coupon = mega ? pip->pi_coupon : cm_child_tranche_coupon(childp, trname);
    // Restates the coupon per unit of principal share: 6.0 with 50 percent of interest and 100
    // percent of principal becomes 3.0.
    if (!c.dp_io) c.dp_coupon *= pip->pi_pct_int / pip->pi_pct_princ;
    return c;
}

} // namespace

double cm_child_tranche_coupon(CMO *childp, const char *trname)
{
    TRANCHE *trp = trname ? get_tranche_trp_choice(childp, trname) : nullptr;
    const BLOCK_REF *e = trp ? trp->t_block_list : nullptr;
    // The block number is looked up only when the reference holds no block pointer.
    const BLOCK *b = e ? (e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(childp, e->trblk_blockno)) : nullptr;
    return b ? b->pb_coupon : 0.0;
}

void cm_calc_picmo_domain_pcts(CMO *cmop, int n)
{
    if (!cmop->cmo_has_child_backed_collat || cmop->cmo_v_picmo_domain_pcts || n <= 0) return;
    const int64_t size = n * (int64_t)sizeof(CMO_DOMAIN_PCT);
    auto *table = (CMO_DOMAIN_PCT *)norvasys_sizemalloc_exact(size, &cmop->cmo_sys, nullptr);
    if (!table) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_calc_picmo_domain_pcts: out of memory", "", "");
    memset((void *)table, 0, (size_t)size);
    // Attached before the children are visited, so a nested call for this same deal returns at the
    // guard above.
    cmop->cmo_v_picmo_domain_pcts = table;
    cmop->cmo_n_domain_pcts = n;
    cm_build_v_picmop(cmop);
    for (int k = 0; k < cmop->cmo_n_picmop; ++k) {
        POOL_INFO *pip = cmop->v_picmop[k];
        if (!cm_pip_has_real_child(pip)) continue;
        CMO *c = pip->pi_cmop;
        // A child that heads its own domain adds nothing to this table.
        if (c->cmo_domain_cmop == c) continue;
        // Must run before the child's table is read below; passing the same n keeps tree indexes
        // aligned between the two tables.
        cm_calc_picmo_domain_pcts(c, n);
        const CMO_DOMAIN_PCT contrib = contribution(pip, c);
        if (c->cmo_tree_index >= 0 && c->cmo_tree_index < n)
            cm_addto_v_picmo_domain_pcts(cmop, &contrib, &table[c->cmo_tree_index], &contrib);
        // The child has no table when it has no child-backed collateral itself, and then only its
        // own entry is added.
        if (c->cmo_v_picmo_domain_pcts)
            for (int i = 0; i < n && i < c->cmo_n_domain_pcts; ++i)
                cm_addto_v_picmo_domain_pcts(cmop, &contrib, &table[i], &c->cmo_v_picmo_domain_pcts[i]);
    }
}
