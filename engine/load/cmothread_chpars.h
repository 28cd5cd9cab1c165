/*
** Child-deal parse workers (engine/load/cmothread_chpars.cpp).
**
** While a deal is read with threads (PARS_CHILD), the child deals its
** references name are parsed on workers of the thread runtime: a parent
** asks for a child, one parse serves every reference that can share it,
** wait cycles are broken, and the top deal waits for every parse at the
** end of loading.
**
** Ownership: the parse entries (CMOTH_CHPARS) belong to the deal tree's
** thread control block and go with it (cm_thread_free_cmoth_ctrlp); a
** parsed child is linked into its parent's tree.
*/
#ifndef CMOTHREAD_CHPARS_H
#define CMOTHREAD_CHPARS_H

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmothread.h"

struct DEALREF;

/* ---- Asking for a child ---- */

/* The parsed child of the entry, or NULL while it is pending. */
CMO *cm_thread_pars_ch__cmop(CMO *ownerp, struct DEALREF *refp, int own_instance, int wait);

/* ---- Parses of the tree ---- */

struct REPARSE_PARAMS;

/* Finds or registers the parse of the reference's child: 1 with the child of
** a parse for this very reference, 0 with the child of a parse of the same
** deal for another reference (only when the whole deal is not needed). */
int cm_thread_addto_chpars_pending_list(CMO *parentp, struct DEALREF *refp, int whole, CMO *excludedp,
                                        int32_t *n_reparsep, struct REPARSE_PARAMS ***v_reparsep, CMO **childpp);
/* Before a parent waits for *childpp: redirects the wait, or registers a
** substitute parse, when the wait would close a cycle. */
void cm_thread_handle_possible_recursive_block(CMO *parentp, CMO **childpp, struct DEALREF *refp, int32_t *n_reparsep,
                                               struct REPARSE_PARAMS ***v_reparsep);
/* Starts pending parses while blocks are free; envp (may be NULL) is
** consumed: handed to a worker or given back. */
void cm_thread_process_pending_chpars(CMO *cmop, CMOTH_ENV *envp);
/* The top deal's wait for every child parse of the tree; joins the workers. */
void cm_thread_wait_for_all_chpars_complete(CMO *cmop);
/* A deal's count of users (threads that wait for it or keep it): raised,
** and lowered with a signal when it drops to 1. */
void cm_thread_raise_users(CMO *dealp);
void cm_thread_lower_users(CMO *dealp);

/* ---- The workers ---- */

/* Starts one PARS_CHILD worker for the entry on the block. */
void cm_thread_create_chpars(CMO *cmop, CMOTH_ENV *envp, CMOTH_CHPARS *chparsp);
/* The entry function of the PARS_CHILD workers. */
void *cm_thread_chpars_main(void *chparsp);

#endif
