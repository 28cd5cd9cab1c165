/*
** The deal's debugger (engine/lang/cmodbg.cpp): the trace gate and channel
** every stage writes its trace lines through, the pause point after a
** trace line, its commands and watches, and the display form of a value.
**
** The debugger works on the deal record's debug fields (cmo_dbg_*); its
** watches are owned by the deal's watch list and released with the deal
** (cm_free_dbg_watches, a release hook).
*/
#ifndef CMODBG_H
#define CMODBG_H

#include "engine/runtime/cmo.h"
#include "formula/parseval.h"

/* ---- The trace gate ---- */

/* 1 while the debugger is on, enabled by the host and not suspended. */
int cm_dbg_active(CMO *cmop);
/* 1 when trace lines are written for the current period: the debugger is
** active and the run period and the pay date lie in its windows. */
int cm_payrule_tracing(CMO *cmop);
/* The clock month the trace window counts: the current period from the
** period the run's clock starts from. */
int cm_dbg_clock_month(const CMO *cmop);

/* ---- The channel ---- */

/* Mode 0 writes text, mode 1 reads one line into text (at least 1,000
** bytes), through the host's debug I/O function when there is one, else
** the standard streams. */
void cmo_dbg_io(CMO *cmop, int mode, char *text);
/* Writes text (mode 0). */
void cmo_dbg_io(CMO *cmop, const char *text);
/* A trace line: formatted and written unless quiet, then the pause point. */
void cm_dbg_printf(CMO *cmop, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* A value's display form (fmt NULL: "%f") in the deal's display-name
** area (65 bytes), valid until the next display name. */
const char *dbgname_from_exprval(CMO *cmop, EXPR exprp, const char *fmt, double value);

/* ---- The pause point, its commands and watches ---- */

/* The pause point after a trace line: evaluates the watches and reads
** command lines until an empty one, unless the deal does not stop. */
void cm_enter_or_expr(CMO *cmop);
/* The command at the record cursor: 1 when the line was a command. */
int cm_handle_cmodbg_command(CMO *cmop);
/* Evaluates the watches: 1 when one fired. */
int cm_handle_cmodbg_watch(CMO *cmop);
/* Releases the deal's watches. */
void cm_free_dbg_watches(CMO *cmop);

#endif
