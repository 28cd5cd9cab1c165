/*
** Hooks of the cash-flow runners (engine/runtime/cmothread.cpp).
**
** The pool workers (engine/collatrun/cmothread_poolscf*.cpp) and the
** cash-flow run interface (engine/cfrun/) work above the base. What the
** base and the deal model need of them goes through hooks those files
** register at static initialisation, so the hooks are in the program
** exactly when the workers' code is; while a hook is missing no run of its
** kind can exist, and the call does nothing.
** Ownership: the hooks are plain function pointers, set once and never
** freed.
*/
#ifndef CMOTHREAD_HOOKS_H
#define CMOTHREAD_HOOKS_H

struct CMO;

/* ---- The pool workers' hold on the lanes ---- */

/* While a threaded run moves pools into the main deal's groups on
** several threads (cmo_poolworker_xfer_lockp set): waits until none of
** them is at work and keeps them out until cmoth_pool_xfer_resume, and
** returns 1; 0, doing nothing, outside such a run. For an evaluation on a
** copy that reads the main deal, under the main deal's thlock. */
int cmoth_pool_xfer_hold(struct CMO *mainp);
void cmoth_pool_xfer_resume(struct CMO *mainp);

/* ---- Registration ---- */

typedef int (*CMOTH_POOL_XFER_HOLD_FCN)(struct CMO *mainp);
typedef void (*CMOTH_DEAL_FCN)(struct CMO *cmop);
/* Set by the pool workers: the run's hold on the lanes and its release. */
void cm_thread_set_pool_xfer_hooks(CMOTH_POOL_XFER_HOLD_FCN hold, CMOTH_DEAL_FCN resume);
/* Set by the payment-to-payment pool workers: stops and joins the workers
** a run left between its periods (the control block's release runs it). */
void cm_thread_set_end_pmt2pmt_hook(CMOTH_DEAL_FCN end);

/* ---- The assumptions of a thread ---- */

struct CFASSUM;
struct CMOTH_ENV;
struct CMOTH_CFASSUM_HOLDER;

/* The deal's own assumptions, for a deal tree whose deals carry their own
** overrides (cmo_cfassum_in_force); set by the cash-flow run interface. */
typedef struct CFASSUM *(*CMOTH_DEAL_CFASSUM_FCN)(struct CMO *cmop);
void cm_thread_set_deal_cfassum_hook(CMOTH_DEAL_CFASSUM_FCN fcn);

/* Attaching a block to a thread (cm_thread_connect_cmoth_envp): the
** thread's own copy of the assumptions in force, made into the holder
** (step 4), and, for a thread that takes a block again inside a threaded
** cash-flow run, the block's pool calculator set up from that copy (step
** 7); set by the cash-flow run interface. */
typedef void (*CMOTH_COPY_CFASSUM_FCN)(struct CMO *cmop, struct CMOTH_CFASSUM_HOLDER *holderp);
typedef void (*CMOTH_SCENARIO_SETUP_FCN)(struct CMO *cmop, struct CMOTH_ENV *envp, struct CFASSUM *copyp);
void cm_thread_set_attach_cfassum_hooks(CMOTH_COPY_CFASSUM_FCN copy, CMOTH_SCENARIO_SETUP_FCN scenario);

/* Attaching a block under the host's pool cash-flow callback: the loan
** cash-flow vectors of the block's pool calculator (step 8); set by the
** loan cash-flow service. */
typedef void (*CMOTH_LOANCF_VECTS_FCN)(struct CMO *cmop, struct CMO *matp, struct CMOTH_ENV *envp);
void cm_thread_set_loancf_vects_hook(CMOTH_LOANCF_VECTS_FCN fcn);

#endif
