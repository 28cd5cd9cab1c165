/*
** The thread runtime as the deal record and the error path reach it: the
** getters of the per-thread blocks, the deal tree's thread lock, the
** first-failure record and the making of the thread control block.
**
** This far the runtime is not built: the control block is never made, so
** every deal runs single-threaded, and each entry below is a placeholder
** that raises "<function>: not yet supported".
*/
#ifndef CMOTHREAD_H
#define CMOTHREAD_H

#include "engine/runtime/cmo.h"

/* ---- Threaded mode ---- */

/* Non-zero while the deal's control block is active (cmoth_ctrl_active);
** 0 for a deal without a control block. */
int cm_thread_ctrl_active(CMO *cmop);

/* ---- Getters (threaded mode only) ---- */

CMOERR *cm_thread_get_cmoerrp(CMO *cmop);
CMOENV *cm_thread_get_cmoenvp(CMO *cmop);
CMO *cm_thread_get_thread_top_cmop(CMO *cmop);
CMO *cm_thread_get_matriarch_cmop(CMO *cmop);

/* The deal tree's host-callback thread lock. */
THLOCK *cm_thread_hook_thlock(CMO *cmop);

/* Takes a thread lock: 1 taken, 0 busy without waiting; fatal below 0. */
int cm_thread_get_thlock(THLOCK *lockp, int wait, pthread_t owner);

/* ---- Formula-engine strings ---- */

/* The text of a formula-engine string code, or NULL when it has none. */
const char *cm_thread_val2str(CMO *cmop, double value);

/* The code of a string in the deal's environment, registered when new. */
double cm_thread_str2val(CMO *cmop, const char *text);

/* ---- First failure ---- */

/* Records the first failure of the tree (code 1 parse, 2 run time);
** nothing for a deal without a control block. */
void cm_thread_set_cmoth_ctrl_errmsg(CMO *cmop, int code);

/* ---- Life cycle ---- */

/* Makes the control block from the four limits of altu_v_max_threads. */
void cm_thread_init_cmoth_ctrlp(CMO *cmop, const int *max_threads);

#endif
