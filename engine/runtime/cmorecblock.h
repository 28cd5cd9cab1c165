/*
** Record blocks: the deal's fixed-size records (its pool records) carved
** from large aligned blocks that the library keeps once their records are
** freed, so that the next deal writes into pages the process already has
** instead of having the kernel hand it fresh ones for every record.
**
** Each thread carves records from a block of its own, without a lock; a
** record may be freed on any thread. A block whose records are all freed
** goes back to a list of kept blocks (one mutex, taken once per block, not
** per record). The list holds at most CMO_RECBLOCK_KEEP_MAX blocks (64 MiB);
** a block beyond that goes back to the C library at once, so a host that
** opens one huge deal and then small ones keeps no more than that.
** cmo_recblock_release_kept (qelm_finalize) gives every kept block back.
**
** Who frees what: a record from cmo_recblock_alloc is freed with
** cmo_recblock_free, which also answers, for any other pointer, that it is
** not a record of a block (the caller then frees it as before). Kept and
** freed records are poisoned in the address-sanitizer build, so a use of a
** record after it is freed is still reported; deals in that build take
** their records one by one from the C library (cmo_recblock_serves_deals),
** since a block, reachable from the library, would hide a record a deal
** loses from the leak checker.
*/
#ifndef CMORECBLOCK_H
#define CMORECBLOCK_H

#include <cstdint>

enum {
    CMO_RECBLOCK_BYTES = 1 << 18,  /* a block: 256 KiB, aligned to its size */
    CMO_RECBLOCK_KEEP_MAX = 256,   /* kept empty blocks at most (64 MiB) */
};

/* ---- Records ---- */

/* A zero-filled record of size bytes, or NULL when blocks do not serve it
** (too large, a table put under the system allocator, no block to be
** had): the caller then allocates it as any other record. Never raises. */
void *cmo_recblock_alloc(int64_t size);

/* Frees p and returns 1 when p is a record of a block; returns 0 and
** touches nothing otherwise (NULL included). */
int cmo_recblock_free(void *p);

/* 1 when deals take their pool records from blocks: always, except in the
** address-sanitizer build (0), where each record is an allocation of its
** own so that a lost one is reported as a leak. */
int cmo_recblock_serves_deals(void);

/* ---- Kept blocks ---- */

/* Gives every kept empty block back to the C library (the calling thread's
** own block too, once none of its records is in use). Blocks still
** holding records stay until their last record is freed. */
void cmo_recblock_release_kept(void);

/* Empty blocks kept for the next deal, and blocks in existence (kept or
** holding records); for the library's own checks. */
int64_t cmo_recblock_kept_count(void);
int64_t cmo_recblock_block_count(void);

#endif
