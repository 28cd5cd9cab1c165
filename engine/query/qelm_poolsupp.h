/*
** Pool support of tranches across a deal tree: which parent pools of a
** deal receive cash from a pool of that deal or of any deal below it.
**
** Ownership: the result vector belongs to the deal environment
** (cmoenv_parent_pips, shared by every deal of the tree) and is overwritten
** by the next query anywhere in the tree; each deal keeps its memo vector
** (cmo_trsupp_memo) between queries and frees it with the deal
** (cm_free_trsupp_memo).
*/
#ifndef QELM_POOLSUPP_H
#define QELM_POOLSUPP_H

#include "engine/runtime/cmo.h"

struct POOL_INFO;
struct TRANCHE;

/* ---- Support of one tranche ---- */

/* 1 when the pool lies in the group of one of the tranche's blocks of deal
** cmop (mode 1: always). Groups are tested without subset-group rules. */
int cm_pip_support_tranche_direct(CMO *cmop, struct TRANCHE *trp, struct POOL_INFO *pip, int mode);
/* 1 when the pool of deal ownerp supports tranche trp of deal cmop, within
** that deal or through parent pools of deals below it. */
int cm_pip_support_tranche(CMO *cmop, struct TRANCHE *trp, CMO *ownerp, struct POOL_INFO *pip, int mode);

/* ---- Parent pools ---- */

/* The parent pools of cmop that the pool supports, null-terminated. */
struct POOL_INFO **cm_parent_pips_supported_by_child_pip(CMO *cmop, struct POOL_INFO *pip, int mode);
/* The same under the tree's control mutex, for worker threads. */
struct POOL_INFO **cm_thread_parent_pips_supported_by_child_pip(CMO *cmop, struct POOL_INFO *pip, int mode);

/* ---- Release ---- */

/* The deal's memo vector. */
void cm_free_trsupp_memo(CMO *cmop);
/* The environment's result vector. */
void cm_free_env_parent_pips(CMO *cmop, CMOENV *envp);

#endif
