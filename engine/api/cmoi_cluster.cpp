/*
** Clustering and declustering a deal tree on the host's request, and the
** check that a partly read deal supports a tranche.
**
** Clustering walks the tree with a per-deal visit mark (cmo_cluster_visit)
** that the top deal clears before and after the walk, so a child shared by
** two parents is clustered once. Declustering runs as a recursion-slot walk
** (engine/runtime/cmotraverse.h), children first.
**
** A declustered deal holds the members of its clusters in place of the
** cluster pools, which are freed; every pointer of the deal that could
** still name a freed cluster pool (the run's optimal pool list, the pool a
** formula or script is evaluated for, the vector of child-deal pools) is
** cleared or made again.
*/
#include <cstdio>
#include <cstring>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/cmoi_colledit.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/clustering/cmoclust_accum.h"
#include "engine/clustering/cmoclust_pool.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodealref_svc.h"
#include "engine/load/cmodomain.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmotraverse.h"
#include "engine/runtime/cmoutil.h"

namespace {

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

bool skipped(const DEALREF *r) { return r->dr_dropped || r->dr_inactive || !r->dr_child; }

bool is_clustered(const CMO *cmop) { return cmop->cmo_collat_cluster_state == 2 || cmop->cmo_collat_cluster_state == 3; }

void clear_tree_marks(CMO *topp)
{
    for (CMO *d = topp; d; d = d->cmo_next_tree_cmop) d->cmo_cluster_visit = 0;
}

/* The deal's pointers that may name a pool about to be freed. */
void forget_pool(CMO *cmop, const POOL_INFO *pip)
{
    if (cmop->cmo_cur_pip == pip) cmop->cmo_cur_pip = nullptr;
    if (cmop->cmo_eval_pip == pip) cmop->cmo_eval_pip = nullptr;
    if (cmop->cmo_prepayscript_dbg_pip == pip) cmop->cmo_prepayscript_dbg_pip = nullptr;
}

const char kDeclusterWalk = 0;

POOL_INFO *decluster_one(CMO *cmop)
{
    if (!cmop->cmo_clusterp || !cmop->cmo_clusterp->cluster_with_details)
        fatal(cmop, "CMO_DECLUSTER_POOLS only works with qelmmisc_clusters_with_details set");
    if (!cmop->cmo_cluster_toplevel_only)
        for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next) {
            if (skipped(r) || !is_clustered(r->dr_child)) continue;
            if (cmoi_decluster_pools(r->dr_child)) cmoi_fill_rump_qelmp(r->dr_child, 1);
        }
    if (!is_clustered(cmop)) return cmop->cmo_mpip;

    /* The run's pool list may hold the cluster pools: it is made again by
    ** the next clustering. */
    cm_free_opt_mpip(cmop);
    cmop->cmo_opt_mpip_state = 0;
    POOL_INFO *head = nullptr;
    int32_t n = 0;
    POOL_INFO *p = cmop->cmo_mpip;
    cmop->cmo_mpip = nullptr;
    while (p) {
        POOL_INFO *next = p->pi_nextp;
        PI_CLUSTER *cl = p->pi_clusterp;
        if (cl && cl->picl_mpip) {
            POOL_INFO *first = cl->picl_mpip;
            POOL_INFO *last = first;
            for (n++; last->pi_nextp; last = last->pi_nextp) n++;
            cl->picl_mpip = nullptr;
            last->pi_nextp = head;
            head = first;
            p->pi_nextp = nullptr;
            forget_pool(cmop, p);
            cm_free_pip(cmop, &p);
        } else {
            n++;
            p->pi_nextp = head;
            head = p;
        }
        p = next;
    }
    cmop->cmo_npools = n;
    cm_free_v_picmop(cmop);
    cmop->cmo_mpip = head;
    cm_set_v_picmop(cmop);
    cmop->cmo_collat_cluster_state = 0;
    return head;
}

} // namespace

POOL_INFO **cmoi_cluster_pools(CMO *cmop, int mode)
{
    const bool top = cmop->cmo_parent_cmop == nullptr;
    CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    if (top) clear_tree_marks(topp);
    if (cmop->cmo_cluster_visit) {
        if (top) clear_tree_marks(topp);
        return &cmop->cmo_mpip;
    }
    cm_run_trapped(
        cmop,
        [&] {
            cmop->cmo_cluster_visit = 1;
            if (!cmop->cmo_cluster_toplevel_only)
                for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next) {
                    if (skipped(r)) continue;
                    cmoi_cluster_pools(r->dr_child, mode);
                    cmoi_fill_rump_qelmp(r->dr_child, 1);
                }
            if (cmop->cmo_n_subset_groups && cmop->cmo_alteroptp &&
                (cmop->cmo_alteroptp->alto_ignore_descriptive_info & 8))
                for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
                    if (GROUP *G = cm_groupp(cmop, pip->pi_groupno)) cmo_setup_pip_subset_groups(cmop, G, pip, 0, 0);
            cm_cluster_collat(cmop, mode, 1);
        },
        [&] {
            if (top) clear_tree_marks(topp);
        });
    if (top) clear_tree_marks(topp);
    return &cmop->cmo_mpip;
}

POOL_INFO *cmoi_decluster_pools(CMO *cmop)
{
    int k = 0, g = 0;
    if (!cm_traverse_in_walk(cmop, &kDeclusterWalk, &k, &g)) {
        POOL_INFO *r = nullptr;
        cm_traverse_open(cmop, &kDeclusterWalk, [&] { r = cmoi_decluster_pools(cmop); });
        return r;
    }
    if (cmop->cmo_traverse_entered[k] >= g || cmop->cmo_traverse_finished[k] >= g) return nullptr;
    cmop->cmo_traverse_entered[k] = g;
    POOL_INFO *head = decluster_one(cmop);
    cmop->cmo_traverse_finished[k] = g;
    cmop->cmo_traverse_entered[k] = 0;
    return head;
}

void cmoi_validate_for_single_tranche_only_group(CMO *cmop, int trancheno, const char *caller)
{
    if (cmop->cmo_dealpart_status == 2) return;
    TRANCHE *trp = cmo_trancheno_p(cmop, trancheno);
    if (!trp) {
        cm_tranche_errdieno(cmop, trancheno);
        return;
    }
    const char *name = trp->t_name[0] == '@' ? cm_longname(trp->t_name) : trp->t_name;
    bool ok = false;
    if (cm_is_deal_parsed_ok_for_tranche(cmop, name) == 0) {
        ok = true;
        if (cmop->cmo_n_partial_cdu_read > 0 && cmop->cmo_partial_update_state == 2) {
            /* A deal without a handle asks through a block of its own; the
            ** answers stay in the deal's result buffers either way. */
            QELM_ADDL_INFO own{};
            QELM_ADDL_INFO *infop = cmop->cmo_assoc_qelmp && cmop->cmo_assoc_qelmp->qelm_addl_infop
                                        ? cmop->cmo_assoc_qelmp->qelm_addl_infop
                                        : &own;
            infop->inpval_int = trancheno;
            const int r = cm_get_addl_info(cmop, infop, 30, 0);
            /* The request not answered yet is raised as it is, not read as a refusal. */
            if (r && infop->retval_errmsg && strstr(infop->retval_errmsg, "not yet supported"))
                fatal(cmop, infop->retval_errmsg);
            if (r || infop->retval_int) ok = false;
        }
    }
    if (ok) return;
    /* The option is quoted as the host wrote it, before any mapping. */
    const char *opt = cmop->cmo_single_tranche_unmapped ? cmop->cmo_single_tranche_unmapped
                      : cmop->cmo_single_tranche_only   ? cmop->cmo_single_tranche_only
                      : cmop->cmo_parse_only_tranches   ? cmop->cmo_parse_only_tranches
                                                        : "NULL";
    const char *deal = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    char msg[1200];
    if (strcmp(opt, "*") == 0)
        snprintf(msg, sizeof msg,
                 "%.100s For deal %.200s, tranche# %d (tranche \"%.200s\") is supported by groups unavailable in "
                 "partial CDU for qelmmiscp->qelmmisc_alteruse.altu_single_tranche_only = USE_ALL_PARTCDU_TRANCHES",
                 caller ? caller : "", deal, trancheno, name);
    else
        snprintf(msg, sizeof msg,
                 "%.100s For deal %.200s, tranche# %d (tranche \"%.100s\") is supported by groups not fully parsed "
                 "when qelmmiscp->qelmmisc_alteruse.altu_single_tranche_only = \"%.200s\"",
                 caller ? caller : "", deal, trancheno, name, opt);
    fatal(cmop, msg);
}
