/*
** The display names of blocks and schedules as messages and traces write
** them, and the tranche that owns a block.
*/
#ifndef CMODISPLAY_NAME_H
#define CMODISPLAY_NAME_H

#include "engine/runtime/cmo.h"

struct BLOCK;
struct TRANCHE;

/* The block's display name between double quotes: its tranche's name (the
** long name of a long-name field), with "#" and the block's position in
** the tranche when the tranche has more than one block; "Block n" for a
** block no tranche holds. The text lives in the deal's scratch buffer
** until the next call. */
const char *dbgname_from_blockno(CMO *cmop, int blockno);
/* The same for a block record. */
const char *dbgname_from_blkp(CMO *cmop, const struct BLOCK *blkp);
/* A schedule's display name: SCH"name", or "Sched# n" for an unnamed one;
** a number outside the deal's schedules raises. Same buffer. */
const char *dbgname_from_schedno(CMO *cmop, int schedno);

/* The size of a buffer for cm_sprintf_block_name. */
enum { CMO_MAX_BLOCK_NAME_LEN = 300 };
/* The tranche whose block list holds the block, and the block's 1-based
** position in it (posp may be NULL); NULL when none holds it, which is
** fatal when must is 1. */
struct TRANCHE *trp_from_blockno(CMO *cmop, int blockno, int must, int *posp);
/* The block's name without quotes into buf (CMO_MAX_BLOCK_NAME_LEN bytes):
** the tranche's name, with "#" and the position for a tranche of several
** blocks, or "Block n". */
void cm_sprintf_block_name(CMO *cmop, int blockno, char *buf);

#endif
