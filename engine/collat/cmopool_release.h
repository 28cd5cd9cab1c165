/*
** The release hooks of a pool's parts that the stages above the collateral
** reader make: the bond values, the calculator's work record, the cluster
** a pool was averaged from and the bond description's vectors. The release
** of a pool (cm_free_pip_parts, engine/collat/cmocollat.cpp) runs them in
** the order of the steps below, between its own releases, so the reader
** names none of the calculator's releases.
**
** Ownership: each step's part belongs to the folder named beside it, whose
** hook releases it and clears its fields; a hook does nothing for a part
** already gone. The table holds function pointers only and is never freed.
** Registration (CM_POOL_RELEASE_HOOK) is a namespace-scope object in the
** file that makes the part, so the hook is in the program whenever a pool
** can hold the part; a step without a hook has nothing to release.
*/
#ifndef CMOPOOL_RELEASE_H
#define CMOPOOL_RELEASE_H

struct CMO;
struct POOL_INFO;

/* ---- Steps, in the order a pool's release runs them ---- */

enum CM_POOL_RELEASE_STEP {
    CM_POOLREL_BOND_VALUES,  /* the bond values and their added tables (collatrun) */
    CM_POOLREL_MB_WORK,      /* the calculator's work record (collatrun) */
    CM_POOLREL_CLUSTER,      /* the cluster the pool was averaged from (clustering) */
    CM_POOLREL_BOND_VECTS,   /* the bond description's vectors, not the description itself (pooldata) */
    /* Not a step of the pool's release, which frees the sums with the
    ** clustering record: the collateral set-up's release of a clustered
    ** pool's accumulation sums once the averages are made, the link
    ** record staying (cmocollat_terms.cpp). */
    CM_POOLREL_CLUSTER_SUMS, /* the clustering record's accumulation sums (clustering) */
    CM_POOLREL_N
};

/* ---- Registration and the run of a step ---- */

/* The release of one part of a pool. */
typedef void (*CM_POOL_RELEASE_FCN)(struct CMO *cmop, struct POOL_INFO *pip);

/* Sets the hook of a step; one owner registers it once. */
void cm_pool_release_hook_set(enum CM_POOL_RELEASE_STEP step, CM_POOL_RELEASE_FCN fcn);

/* Runs the hook of a step on the pool; nothing while none is registered. */
void cm_pool_release_run(struct CMO *cmop, struct POOL_INFO *pip, enum CM_POOL_RELEASE_STEP step);

#define CM_POOL_RELEASE_HOOK_CAT2(a, b) a##b
#define CM_POOL_RELEASE_HOOK_CAT(a, b) CM_POOL_RELEASE_HOOK_CAT2(a, b)
/* Registers fcn for step at static initialisation, at namespace scope. */
#define CM_POOL_RELEASE_HOOK(step, fcn)                                                                     \
    [[maybe_unused]] static const bool CM_POOL_RELEASE_HOOK_CAT(cm_pool_release_hook_registered_, __LINE__) = \
        (cm_pool_release_hook_set((step), (fcn)), true)

#endif
