/*
** The optimal mega-pool: a short list of weighted-average pools that a
** collateral run takes in place of the deal's pool list. The deal's pools
** are clustered with the optimal parameters, the cluster pools are kept
** (cmo_opt_mpip) and the deal's list is put back exactly as it was.
**
** Ownership: the deal owns cmo_opt_mpip. An entry is either a pool of its
** own (a cluster pool, released whole) or a copy of a listed pool's record
** that shares every part of that pool (released as a record only); the
** byte cmo_opt_mpip_own tells which. cm_free_opt_mpip releases the list.
*/
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/clustering/cmoclust_accum.h"
#include "engine/clustering/cmoclust_accum_int.h"
#include "engine/clustering/cmoclust_pool.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/qelm_types.h"

namespace {

/* The flags of the groups that take part: existing groups that belong to a
** single-tranche associated group. */
std::vector<unsigned char> taking_part(CMO *cmop)
{
    const int32_t n = (cmop->cmo_max_groupno >= 0 ? cmop->cmo_max_groupno : 0) + 2;
    std::vector<unsigned char> f((size_t)n, 0);
    for (int32_t g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
        if (cmop->cmo_vgroupp[g] && !cm_group_not_in_single_tranche_assoc_group(cmop, g)) f[(size_t)g] = 1;
    return f;
}

unsigned char *copy_flags(CMO *cmop, const std::vector<unsigned char> &f)
{
    auto *p = static_cast<unsigned char *>(cm_cluster_zalloc(cmop, (int64_t)f.size()));
    if (p) std::memcpy(p, f.data(), f.size());
    return p;
}

/* Releases one entry: a pool of its own whole (its members, if any, are the
** deal's and are detached first), a copy as a record. */
void release_entry(CMO *cmop, POOL_INFO *p, bool own)
{
    if (own) {
        if (p->pi_clusterp) p->pi_clusterp->picl_mpip = nullptr;
        cm_free_pip(cmop, &p);
    } else {
        cm_cluster_release(cmop, p, sizeof(POOL_INFO));
    }
}

} // namespace

void cm_free_opt_mpip(CMO *cmop)
{
    int32_t i = 0;
    for (POOL_INFO *p = cmop->cmo_opt_mpip; p; i++) {
        POOL_INFO *next = p->pi_nextp;
        release_entry(cmop, p, i < cmop->cmo_opt_mpip_n && cmop->cmo_opt_mpip_own && cmop->cmo_opt_mpip_own[i]);
        p = next;
    }
    cmop->cmo_opt_mpip = nullptr;
    cm_cluster_release(cmop, cmop->cmo_opt_mpip_own, (int64_t)cmop->cmo_opt_mpip_n + 1);
    cmop->cmo_opt_mpip_own = nullptr;
    cmop->cmo_opt_mpip_n = 0;
    cm_cluster_release(cmop, cmop->cmo_opt_mpip_groups, cmop->cmo_opt_mpip_ngroups);
    cmop->cmo_opt_mpip_groups = nullptr;
    cmop->cmo_opt_mpip_ngroups = 0;
}

void cm_make_opt_mpip(CMO *cmop)
{
    /* Which groups take part; an existing list stands unless a group now
    ** takes part that did not before. */
    const std::vector<unsigned char> now = taking_part(cmop);
    if (cmop->cmo_opt_mpip) {
        bool newly = false;
        for (size_t g = 0; g < now.size(); g++)
            if (now[g] && !(g < (size_t)cmop->cmo_opt_mpip_ngroups && cmop->cmo_opt_mpip_groups[g])) newly = true;
        if (!newly) return;
        cm_free_opt_mpip(cmop);
    }

    /* The deal's list as it stands; it is put back from here whatever
    ** happens. */
    std::vector<POOL_INFO *> snapshot;
    for (POOL_INFO *p = cmop->cmo_mpip; p; p = p->pi_nextp) snapshot.push_back(p);
    const std::unordered_set<const POOL_INFO *> listed(snapshot.begin(), snapshot.end());
    auto restore = [&] {
        POOL_INFO **tailp = &cmop->cmo_mpip;
        for (POOL_INFO *p : snapshot) {
            *tailp = p;
            tailp = &p->pi_nextp;
        }
        *tailp = nullptr;
    };

    CLUSTER *saved = cmop->cmo_clusterp;
    CLUSTER optimal{};
    optimal.cluster_with_details = 1;
    cm_setup_optimal_clusterp(cmop, &optimal);

    POOL_INFO *rest = nullptr;        /* entries of the clustered list not yet sorted out */
    bool taken_out = false;
    POOL_INFO *head = nullptr, **tailp = &head;
    std::vector<unsigned char> own;
    POOL_INFO *check = nullptr, **checkp = &check; /* the pools the entries stand for */
    const bool counting = cm_cmoerrp(cmop)->cmoerr_errchk_level >= CM_ERRLEVEL_EXTENDED;

    auto undo = [&] {
        cmop->cmo_clusterp = saved;
        /* Cluster pools not yet in the new list go; the deal's pools stay. */
        for (POOL_INFO *p = taken_out ? rest : cmop->cmo_mpip; p;) {
            POOL_INFO *next = p->pi_nextp;
            if (!listed.count(p)) release_entry(cmop, p, true);
            p = next;
        }
        size_t i = 0;
        for (POOL_INFO *p = head; p; i++) {
            POOL_INFO *next = p->pi_nextp;
            release_entry(cmop, p, i < own.size() && own[i]);
            p = next;
        }
        restore();
    };
    cm_run_trapped(
        cmop,
        [&] {
            cmop->cmo_clusterp = &optimal;
            cm_cluster_pools(cmop);
            cmop->cmo_clusterp = saved;

            /* The cluster pools are kept; any other entry is stood for by a
            ** copy of its record, the deal's pool itself staying in its list. */
            rest = cmop->cmo_mpip;
            cmop->cmo_mpip = nullptr;
            taken_out = true;
            while (POOL_INFO *e = rest) {
                const bool mine = !listed.count(e);
                POOL_INFO *q = e;
                if (!mine) {
                    q = static_cast<POOL_INFO *>(cm_cluster_zalloc(cmop, sizeof(POOL_INFO)));
                    std::memcpy(q, e, sizeof(POOL_INFO));
                    if (e->pi_cmop == (CMO *)(void *)e->pi_pnum) q->pi_cmop = (CMO *)(void *)q->pi_pnum;
                }
                rest = e->pi_nextp;
                POOL_INFO *members = nullptr;
                if (mine && e->pi_clusterp) {
                    members = e->pi_clusterp->picl_mpip;
                    e->pi_clusterp->picl_mpip = nullptr;
                }
                q->pi_nextp = nullptr;
                if (q->pi_factors[0] > 0.0 || e->pi_category == 13 || (!rest && !head)) {
                    own.push_back(mine ? 1 : 0);
                    *tailp = q;
                    tailp = &q->pi_nextp;
                } else {
                    release_entry(cmop, q, mine);
                }
                if (counting) {
                    POOL_INFO *stands = mine ? members : e;
                    if (!mine) e->pi_nextp = nullptr;
                    *checkp = stands;
                    while (*checkp) checkp = &(*checkp)->pi_nextp;
                }
            }
            if (counting) {
                int32_t count = 0;
                for (POOL_INFO *p = check; p; p = p->pi_nextp) count++;
                if (count != (int32_t)snapshot.size())
                    cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr,
                              cmopars_fmt("CM_MAKE_OPT_MPIP internal error: for deal %.200s original number of "
                                          "pools= %d restored= %d",
                                          cmop->cmo_dealname ? cmop->cmo_dealname : "", (int)snapshot.size(), count)
                                  .c_str(),
                              "", "");
            }
            cmop->cmo_opt_mpip_own = static_cast<unsigned char *>(cm_cluster_zalloc(cmop, (int64_t)own.size() + 1));
            std::memcpy(cmop->cmo_opt_mpip_own, own.data(), own.size());
            cmop->cmo_opt_mpip_groups = copy_flags(cmop, now);
        },
        [&] {
            cm_cluster_release(cmop, cmop->cmo_opt_mpip_own, (int64_t)own.size() + 1);
            cmop->cmo_opt_mpip_own = nullptr;
            undo();
        });
    restore();
    cmop->cmo_opt_mpip = head;
    cmop->cmo_opt_mpip_n = (int32_t)own.size();
    cmop->cmo_opt_mpip_ngroups = (int32_t)now.size();
}
