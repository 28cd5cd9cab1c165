/*
** The host's override of asset cash flows: for a pool backed by another
** deal's tranche the host's callback qelm_override_asset_cf_fcn may supply
** the asset's vectors itself or ask for the engine's own child-deal
** calculation. This module fills the control record the callback reads,
** calls it under the thread lock and error regime of host callbacks,
** checks its answer, zero-fills the vectors the host left out, rescales the
** host's vectors to the deal's holding, and finds the periods the host's
** pay dates put before the deal's current pay date.
**
** Ownership: the control record and its type list hang on the handle
** (qelm_ovrd_asset_cf_ctrlp) and go with cm_free_ovrd_asset_cf_ctrl; the
** override run state of one call lives on the deal (cmo_ovrd_*).
*/
#ifndef CMOOVRD_CF_H
#define CMOOVRD_CF_H

#include "engine/runtime/cmo.h"
#include "engine/runtime/qelm_types.h"

struct POOL_INFO;
struct MB;

/* The period offset of the host's dates (cmo_ovrd_offset) before it is
** computed. */
enum { CMO_OVRD_OFFSET_NONE = -999 };

/* The callback's signature as the engine passes it around. */
typedef int (*CM_OVRD_ASSET_CF_FCN)(QELM *qelmp, void *pip);

/* The engine's standard child-deal function of the protocol: runs the
** child (when the user word asks) and supplies the backing tranche's flows
** (engine/cfrun/qelm_ovrd_child.cpp). */
int qelm_standard_override_child_cf_fcn(QELM *qelmp, void *pip);

/* ---- The control record ---- */

/* The control record behind *ctrlpp, made when missing and filled for the
** pool (anchor determination date, not-allowed flag, type list). */
QELM_OVRD_ASSET_CF_CTRL *cm_set_qelm_ovrd_asset_cf_ctrlp(CMO *cmop, struct POOL_INFO *pip,
                                                         QELM_OVRD_ASSET_CF_CTRL **ctrlpp);
void cm_free_ovrd_asset_cf_ctrl(CMO *cmop, QELM *qelmp);

/* ---- The call ---- */

/* Calls fcn for the pool; 0: the receiving block holds the override
** vectors (or query only), 1: use the standard calculation. */
int cm_call_override_asset_cf_fcn(CMO *cmop, struct POOL_INFO *pip, void *fcn, void *userp, int query_only);
/* The function passed for the host's installed callback: calls it under
** the deal tree's thread lock, with the trap depth 0, and re-raises an
** error the host raised through the interface. */
int cm_callbk_qelm_override_asset_cf_fcn(QELM *qelmp, void *pip);
/* The engine's own child-deal flows in the same protocol (run_flag 1: run
** the child's cash flows first). */
int cmoi_standard_override_child_cf(CMO *cmop, struct POOL_INFO *pip, int run_flag);

/* ---- The receiving block ---- */

/* The calculator block that receives override vectors. */
struct MB *cm_get_override_asset_mbp(CMO *cmop, struct POOL_INFO *pip);
/* The block's vector slot of a vector type (VBALANCE: the notional
** vector for a pool without a principal share); NULL for a type the block
** keeps no vector for. */
double **cm_override_asset_vect_slot(CMO *cmop, struct POOL_INFO *pip, struct MB *mbp, int type);
/* Multiplies the block's amount vectors over periods first .. last. */
void cm_scale_override_asset_vectors(CMO *cmop, struct MB *mbp, int first, int last, double factor);
/* The number of override pay dates on or before the deal's current pay
** date (at least 1), kept on the pool's servicing record; 0 without pay
** dates. */
int cm_override_asset_nextpay_shift(CMO *cmop, struct POOL_INFO *pip, struct MB *mbp);

#endif
