/*
** Debug-output settings and the action log of a deal (cmoi_talk.cpp).
** Both are spread over the deal tree by the guarded walk of
** engine/runtime/cmotraverse.h. Not built yet: every entry raises
** "<function>: <what>: not yet supported".
*/
#ifndef CMOI_TALK_H
#define CMOI_TALK_H

#include "engine/runtime/cmo.h"

/* ---- Debug output ---- */
void cmo_talk_a_lot(CMO *cmop, int level, int level2, long lower, long upper);
void cmoi_show_clock(CMO *cmop);
void cmo_propagate_talk_a_lot(CMO *cmop, int sw);

/* ---- The clean-up log ---- */
/* Closes the deal's log, opens the named file (NULL: "%.30s.log" of the
** deal name, path separators and ".." taken out) with mode "w", keeps the
** threshold, hands the log to the child deals when propagate is non-zero
** and writes the two header lines. 0 when open, 1 when the file cannot be
** opened (nothing else changes then). */
int cmoi_open_log(CMO *cmop, const char *fname, int unused1, int propagate, int unused2, long long unused3,
                  double threshold);
/* Closes the deal's log and takes it back from the child deals. */
void cmoi_close_log(CMO *cmop);
/* Hands the deal's log and threshold to every child deal (open 1) or clears
** theirs (open 0), down the tree, at most 10 levels deep. */
void propagate_open_log(CMO *cmop, int open);
/* The row of a clean-up payment of amount to the block, when the deal's
** log is open and the amount is not below its threshold. */
void cmoi_log_cleanup(CMO *cmop, const char *blockname, double amount);
/* The default log name of a deal into buf: "%.30s.log" of the deal name
** with path separators and ".." removed. */
void cmoi_default_log_name(const char *dealname, char *buf, size_t bufsize);

#endif
