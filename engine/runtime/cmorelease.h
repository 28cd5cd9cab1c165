/*
** Making and releasing a deal record: allocation with its error block and
** side records, the environment with its cross-deal cache, and their
** release.
**
** Ownership: cmo_allocate_cmop hands the caller a record it releases with
** cm_free_pi_cmop (or the deal teardown); an environment is released by
** the last deal that holds it; the temporary buffers go with their cache.
*/
#ifndef CMORELEASE_H
#define CMORELEASE_H

#include "engine/runtime/cmo.h"

/* ---- Making ---- */

/* A new zero-filled deal record with its side records and error block, or
** NULL when memory is short (nothing left allocated). */
CMO *cmo_allocate_cmop(void);

/* The side records of a deal record (also for a child's copy). */
void cm_addl_alloc_cmop(CMO *cmop);

/* ---- Releasing ---- */

/* The saved parse-error parts and texts of the deal. */
void cmo_free_errbuffs(CMO *cmop);

/* A cross-deal cache with its temporary buffers; clears the pointer. */
void cmo_free_xenvp(CMO *cmop, XENV **xenvpp);

/* An environment (and its private cache); clears the pointer. */
void cmo_free_cmoenvp(CMO *cmop, CMOENV **envpp);

/* A deal record made by cmo_allocate_cmop with what it owns; the
** environment when the deal held the last reference. Clears the pointer. */
void cm_free_pi_cmop(CMO *ownerp, CMO **cmopp);

#endif
