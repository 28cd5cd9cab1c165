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
#include "engine/runtime/cmoteardown.h"

/* ---- Making ---- */

/* A new zero-filled deal record with its side records and error block, or
** NULL when memory is short (nothing left allocated). */
CMO *cmo_allocate_cmop(void);

/* The side records of a deal record (also for a child's copy). */
void cm_addl_alloc_cmop(CMO *cmop);

/* A new environment: its cross-deal cache (the one of the options block's
** holder, made in the holder when empty, for a deal without worker
** threads; else a private one), the expression parser, the recursion
** slots, the work buffer and the defaults. light: the thread-copy form (no
** index tables). A holder's cache is the host's: qelm_free_struct frees
** it with the holder after the last deal that used it. */
CMOENV *cmo_alloc_cmoenvp(CMO *cmop, QELMMISC *miscp, int light);

/* Sets up the deal the handle holds from the options block and the
** arguments of the deal's opening; every failure raises a fatal error. A
** deal without worker threads whose options name the handle of an open
** deal (altu_loc_cache_qelmp) shares that deal's environment. */
void cm_setup_cmop(QELM *qelmp, CMO *cmop, QELMMISC *miscp, int ngrossrates, int nremterms, double *vgrossrates,
                   int *vremterms, const char *deal_dir, const char *dealname, int deal_mode, int64_t settle_date);

/* ---- Releasing ---- */

/* The saved parse-error parts and texts of the deal. */
void cmo_free_errbuffs(CMO *cmop);

/* A cross-deal cache with its temporary buffers; clears the pointer. */
void cmo_free_xenvp(CMO *cmop, XENV **xenvpp);

/* An environment (and its private cache); clears the pointer. */
void cmo_free_cmoenvp(CMO *cmop, CMOENV **envpp);

/* What the deal's formulas hold: the argument expressions, the #var
** declarations and table, the name lists, the groups, the schedule vector,
** the loan identifiers and the obsolete group names. */
void cm_free_formula_fields(CMO *cmop);

/* A deal record made by cmo_allocate_cmop, released whole (cmo_ifini);
** clears the pointer. */
void cm_free_pi_cmop(CMO *ownerp, CMO **cmopp);

/* Releases *pp (size bytes) through the deal's memory context (the plain
** allocator for NULL) and clears it; an empty pointer does nothing. */
void cm_release_block(CMO *cmop, void **pp, int64_t size);
template <class T>
inline void cm_release(CMO *cmop, T **pp, int64_t size)
{
    void *p = (void *)*pp;
    cm_release_block(cmop, &p, size);
    *pp = nullptr;
}
/* A NUL-terminated text, likewise. */
void cm_release_text(CMO *cmop, char **pp);

/* The side records of cm_addl_alloc_cmop. */
void cm_free_addl_cmop(CMO *cmop);

/* The deal's error block; clears the pointer. */
void cm_free_cmoerrp(CMO *cmop);

#endif
