/*
** Child-backed pools and deal domains.
*/
#include "engine/load/cmodomain.h"

#include "engine/collat/cmocollat.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

// Gathers the pools of a deal that carry a child link into a vector and uses it to spread domains
// down the deal tree. A domain is a pair: the deal that heads it and the group number of the
// head's pool through which a child is reached. A child reached under two different pairs becomes
// a head itself. Spreading repeats over the tree until nothing changes, and then the next deal
// without a domain is made a head. The percentage records add up shares and coupons along such
// chains and are looked up by tree index.
NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }

CMO *top_of(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

// A head points to itself as its domain.
bool is_head(const CMO *d) { return d->cmo_domain_cmop == d; }

/* The real children of the deal's child-backed pools that do not head
** their own domain, with the pool, in vector order. */
template <class Fn>
void for_each_domain_child(CMO *cmop, Fn &&fn)
{
    // Builds the vector on first use, so callers need not prepare it.
    cm_build_v_picmop(cmop);
    for (int i = 0; i < cmop->cmo_n_picmop; ++i) {
        POOL_INFO *pip = cmop->v_picmop[i];
        if (!cm_pip_has_real_child(pip)) continue;
        CMO *c = pip->pi_cmop;
        // Tested afresh for each pool, so a child that fn has just made a head is passed over when
        // a later pool names it.
        if (is_head(c)) continue;
        fn(pip, c);
    }
}

} // namespace

// Returns the raw link, which may be the placeholder; test cm_pip_has_real_child before using it
// as a deal.
CMO *cm_pip_child_link(POOL_INFO *pip) { return pip->pi_cmop; }

bool cm_pip_has_real_child(POOL_INFO *pip)
{
    // The placeholder is the address of the pool's own pi_pnum: not NULL, but not a deal record
    // either.
    return pip->pi_cmop && (void *)pip->pi_cmop != (void *)pip->pi_pnum;
}

void cm_set_pip_placeholder_link(POOL_INFO *pip) { pip->pi_cmop = (CMO *)(void *)pip->pi_pnum; }

const char *cm_backing_trname(const POOL_INFO *pip)
{
    return pip->pi_child_trname ? pip->pi_child_trname : cm_longname(pip->pi_type);
}

bool cm_is_mega_deal(const CMO *cmop) { return cmop->cmo_is_mega || cmop->cmo_master_pool; }

bool cm_has_collat_definevars(const CMO *cmop)
{
    // A missing vector counts as having no variables, whatever the count says.
    for (int i = 0; cmop->cmo_v_collat_definevars && i < cmop->cmo_n_collat_definevars; ++i)
        if (cmop->cmo_v_collat_definevars[i]) return true;
    return false;
}

// A vector that is not NULL means it has been set up, even when it holds no pools.
void cm_set_v_picmop(CMO *cmop)
{
    if (cmop->v_picmop) return;
    cmop->v_picmop = (POOL_INFO **)norvasys_sizemalloc_exact(sizeof(POOL_INFO *), sys_of(cmop), nullptr);
    cmop->cmo_cap_picmop = 1;
    cmop->cmo_n_picmop = 0;
}

// Does nothing and returns NULL until the vector exists. Growing may move the vector, so a pointer
// kept from before the call must not be used after it.
POOL_INFO **cm_add_pip_to_v_picmop(CMO *cmop, POOL_INFO *pip, int no_dup_check)
{
    if (!cmop->v_picmop) return nullptr;
    if (!no_dup_check)
        for (int i = 0; i < cmop->cmo_n_picmop; ++i)
            if (cmop->v_picmop[i] == pip) return cmop->v_picmop;
    if (cmop->cmo_n_picmop == cmop->cmo_cap_picmop) {
        // The capacity starts at 1 and doubles: 1, 2, 4, 8.
        const int cap = cmop->cmo_cap_picmop * 2;
        cmop->v_picmop = (POOL_INFO **)norvasys_realloc(cmop->v_picmop, cmop->cmo_cap_picmop * (int64_t)sizeof(POOL_INFO *),
                                                        cap * (int64_t)sizeof(POOL_INFO *), sys_of(cmop), nullptr);
        cmop->cmo_cap_picmop = cap;
    }
    cmop->v_picmop[cmop->cmo_n_picmop++] = pip;
    return cmop->v_picmop;
}

void cm_build_v_picmop(CMO *cmop)
{
    if (cmop->v_picmop) return;
    cm_set_v_picmop(cmop);
    if (!cmop->cmo_has_child_backed_collat) return;
    // Tests just for a link, so pools with the placeholder go in too. The list walk meets a pool
    // once, hence no duplicate check.
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        if (pip->pi_cmop) cm_add_pip_to_v_picmop(cmop, pip, 1);
}

void cm_free_v_picmop(CMO *cmop)
{
    // The size passed is the capacity, not the number of pools in use.
    norvasys_free(cmop->v_picmop, cmop->cmo_cap_picmop * (int64_t)sizeof(POOL_INFO *), sys_of(cmop), nullptr);
    // Back to NULL, so that the next cm_build_v_picmop collects the pools anew.
    cmop->v_picmop = nullptr;
    cmop->cmo_n_picmop = cmop->cmo_cap_picmop = 0;
}

void cm_free_domain_pcts(CMO *cmop)
{
    norvasys_free(cmop->cmo_v_picmo_domain_pcts, cmop->cmo_n_domain_pcts * (int64_t)sizeof(CMO_DOMAIN_PCT), sys_of(cmop),
                  nullptr);
    cmop->cmo_v_picmo_domain_pcts = nullptr;
    cmop->cmo_n_domain_pcts = 0;
}

// Returns the number of changes made, and the caller repeats until it is 0.
int cm_setup_deal_domains(CMO *cmop)
{
    if (!cmop->cmo_has_child_backed_collat) return 0;
    int count = 0;
    for_each_domain_child(cmop, [&](POOL_INFO *pip, CMO *c) {
        CMO *domain = cmop->cmo_domain_cmop;
        // Below a head, the pool's group picks the group; further down, the deal hands on the
        // group it was given.
        const int group = is_head(cmop) ? pip->pi_groupno : cmop->cmo_domain_groupno;
        if (!c->cmo_domain_cmop) {
            // Set before the recursion, which reads the child's own pair to pass it on.
            c->cmo_domain_cmop = domain;
            c->cmo_domain_groupno = group;
            count += 1 + cm_setup_deal_domains(c);
        } else if (c->cmo_domain_cmop != domain || c->cmo_domain_groupno != group) {
            // The child is reached a second way. If pools of groups 1 and 2 of one head name it,
            // the first sets group 1 and the second makes it a head.
            cm_create_new_domains(c);
            count += 1;
        }
    });
    return count;
}

void cm_create_new_domains(CMO *cmop)
{
    // The old pair is saved before it is overwritten, because the deals below are recognised by
    // it.
    CMO *old_domain = cmop->cmo_domain_cmop;
    const int old_group = cmop->cmo_domain_groupno;
    cmop->cmo_domain_cmop = cmop;
    cmop->cmo_domain_groupno = 0;
    cm_change_deal_domains(cmop, old_domain, cmop, old_group, 0);
}

// Moves the children that still carry the old pair to the new one, and goes on below them.
void cm_change_deal_domains(CMO *cmop, CMO *old_domain, CMO *new_domain, int old_group, int group)
{
    if (!cmop->cmo_has_child_backed_collat) return;
    for_each_domain_child(cmop, [&](POOL_INFO *pip, CMO *c) {
        if (is_head(cmop)) group = pip->pi_groupno;
        if (c->cmo_domain_cmop == old_domain && c->cmo_domain_groupno == old_group) {
            CMO *former = c->cmo_domain_cmop;
            const int former_group = c->cmo_domain_groupno;
            c->cmo_domain_cmop = new_domain;
            c->cmo_domain_groupno = group;
            cm_change_deal_domains(c, former, new_domain, former_group, group);
        } else if (c->cmo_domain_cmop && !(c->cmo_domain_cmop == new_domain && c->cmo_domain_groupno == group)) {
            cm_create_new_domains(c);
        }
    });
}

void cm_setup_all_domains(CMO *cmop)
{
    CMO *topp = top_of(cmop);
    for (;;) {
        int assigned;
        do {
            assigned = 0;
            for (CMO *d = topp; d; d = d->cmo_next_tree_cmop)
                if (d->cmo_has_child_backed_collat && d->cmo_domain_cmop) assigned += cm_setup_deal_domains(d);
        } while (assigned);
        /* The first deal still without a domain heads one, and the spreading
        ** starts again from it, so a head's domain reaches its children
        ** before they are taken for heads themselves. */
        CMO *d = topp;
        while (d && d->cmo_domain_cmop) d = d->cmo_next_tree_cmop;
        // Ends once no deal in the tree is without a domain; until then each round makes one more
        // head.
        if (!d) return;
        d->cmo_domain_cmop = d;
    }
}

// Adds one contribution to acc, weighting the coupon by share.
void cm_addto_v_picmo_domain_pcts(CMO *, const CMO_DOMAIN_PCT *contrib, CMO_DOMAIN_PCT *acc, const CMO_DOMAIN_PCT *chain)
{
    if (!chain->dp_set) return;
    if (!acc->dp_set) *acc = CMO_DOMAIN_PCT{1, 1, 0.0, 0.0, 0.0};
    const bool io = chain->dp_io || contrib->dp_io;
    double add_princ = contrib->dp_princ_share, add_int = contrib->dp_int_share;
    // When both pointers are the same record, its share is taken as it is and not squared.
    // Otherwise shares multiply: 0.5 through a chain of 0.4 adds 0.2.
    if (chain != contrib) {
        add_princ *= chain->dp_princ_share;
        add_int *= chain->dp_int_share;
    }
    // The old weight and coupon must be read before the shares below change.
    const double old_weight = acc->dp_io ? acc->dp_int_share : acc->dp_princ_share;
    const double old_coupon = acc->dp_coupon;
    acc->dp_int_share += add_int;
    if (!io) {
        acc->dp_io = 0;
        acc->dp_princ_share += add_princ;
    }
    const double new_weight = acc->dp_io ? acc->dp_int_share : acc->dp_princ_share;
    if (new_weight > 0) {
        const double added = io ? add_int : add_princ;
        // Weight 0.2 at coupon 5 plus 0.3 at coupon 6 gives (1.0 + 1.8) / 0.5 = 5.6. A zero weight
        // leaves the coupon alone and avoids the division.
        acc->dp_coupon = (old_weight * old_coupon + added * contrib->dp_coupon) / new_weight;
    }
}

void cm_exploded_child_share(CMO *domainp, CMO *childp, double *sharep, double *couponp, int *iop)
{
    if (!domainp->cmo_v_picmo_domain_pcts) {
        cm_errdie(domainp, CM_ERRLEVEL_FATAL, nullptr, "domain_cmop->cmo_v_picmo_domain_pcts != ((void *)0)", "", "");
        return;
    }
    // A tree index outside the vector is treated like an unset record: share 1.0, coupon 0.
    const CMO_DOMAIN_PCT *e = childp->cmo_tree_index >= 0 && childp->cmo_tree_index < domainp->cmo_n_domain_pcts
                                  ? &domainp->cmo_v_picmo_domain_pcts[childp->cmo_tree_index]
                                  : nullptr;
    if (e && e->dp_set) {
        *iop = e->dp_io;
        *sharep = e->dp_io ? e->dp_int_share : e->dp_princ_share;
        *couponp = e->dp_coupon;
    } else {
        *iop = 0;
        *sharep = 1.0;
        *couponp = 0.0;
    }
}

CM_RELEASE_HOOK(CMO_REL_V_PICMOP, cm_free_v_picmop); /* released with the deal (cm_free) */
CM_RELEASE_HOOK(CMO_REL_DOMAIN_PCTS, cm_free_domain_pcts); /* released with the deal (cm_free) */
