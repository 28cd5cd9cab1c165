/*
** The payment-rule interpreter as deal formulas reach it: the debugger's
** pause point and its output line. Placeholders until the interpreter is
** built ("<function>: not yet supported"); they are reached only while the
** payment-rule debugger traces expressions.
*/
#ifndef CMORULES_H
#define CMORULES_H

#include "engine/runtime/cmo.h"

void cm_enter_or_expr(CMO *cmop);
void cmo_dbg_io(CMO *cmop, const char *text);

#endif

/* ---- Display names ---- */

struct BLOCK;
/* The block's display name between double quotes: its tranche's name (the
** long name of a long-name field), with "#" and the block's position in
** the tranche when the tranche has more than one block; "Block n" for a
** block no tranche holds. The text lives in the deal's scratch buffer
** until the next call. */
const char *dbgname_from_blockno(CMO *cmop, int blockno);
