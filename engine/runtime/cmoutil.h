/*
** Small services of the deal record: lookups by number, long names kept in
** short name fields, the recursion slots of recursive tree walks, and the
** 32 KB work buffers lent from the cross-deal cache.
**
** Ownership: lookups return records the deal owns; a lent buffer stays the
** cache's and goes back with cm_free_tmpbuff (or with the cache).
*/
#ifndef CMOUTIL_H
#define CMOUTIL_H

#include "engine/runtime/cmo.h"

/* ---- Lookups by number ---- */

/* The first record with the number; raises "%s (%d)" (fatal) when there
** is none, and returns NULL should the raise come back. */
struct TRANCHE *cmo_trancheno_p(CMO *cmop, int n);
struct BLOCK *cmo_blockno_p(CMO *cmop, int n);
struct CLASS *cmo_classno_p(CMO *cmop, int n);
struct SCHED *cmo_schedno_p(CMO *cmop, int n);

/* ---- Long names ---- */

/* The full name of "@", code, NUL, "@", 8 pointer bytes; else the name. */
const char *cm_longname(const char *name);

/* ---- Recursion slots ---- */

/* Threaded mode lends n slots of the deal's environment to the copy; else
** nothing. */
void cm_traverse_get_recursion_slots(CMO *cmop, CMOENV *envp, int n);
void cm_traverse_release_recursion_slots(CMO *cmop, CMOENV *envp);

/* ---- Work buffers ---- */

/* Lends a CMO_TMPBUFF_SIZE-byte buffer (contents not cleared on reuse). */
char *cm_alloc_tmpbuff(CMO *cmop);

/* Takes the buffer at *bufpp back and clears the holder. */
void cm_free_tmpbuff(CMO *cmop, char **bufpp);

/* Gives back every work buffer still lent out (at each interface exit). */
void cm_free_active_tmpbuffs(CMO *cmop);

#endif
