/*
** Debug-output settings and the action log of a deal (cmoi_talk.cpp).
** Both are spread over the deal tree by the guarded walk of
** engine/runtime/cmotraverse.h. A deal that opened its log closes it (also
** when the deal is freed); a child deal only shares its parent's stream.
*/
#ifndef CMOI_TALK_H
#define CMOI_TALK_H

#include "engine/runtime/cmo.h"

/* ---- Debug output ---- */
void cmo_talk_a_lot(CMO *cmop, int level, int level2, long lower, long upper);
void cmoi_show_clock(CMO *cmop);
void cmo_propagate_talk_a_lot(CMO *cmop, int sw);

/* ---- Action log ---- */
/* 0 when the log is open, 1 when the file cannot be opened. */
int cmoi_open_log(CMO *cmop, const char *fn, int share, double threshold);
void cmoi_close_log(CMO *cmop);
void propagate_open_log(CMO *cmop, int open);
/* Writes one row of the action log (the deal's period, date and speed) when
** the deal has a log and the amount is not below its threshold. */
void cm_log_action(CMO *cmop, const char *action, double amount, const char *bond);

#endif
