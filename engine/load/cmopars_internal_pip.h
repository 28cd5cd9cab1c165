/*
** Pools from collateral text the engine holds in memory
** (engine/load/cmopars_internal_pip.cpp): the text of a loan bought during
** a run, dated from the period of purchase, and its parse into pool
** records by the deal's collateral parser.
*/
#ifndef CMOPARS_INTERNAL_PIP_H
#define CMOPARS_INTERNAL_PIP_H

#include <string>

#include "engine/runtime/cmo.h"

struct POOL_INFO;

/* 1 when the text begins (after white space) with a PRESET line: M, white
** space, the word PRESET, then the end or white space; else 0. */
int is_preset_record(const char *text);

/* The text of a loan bought at collateral period c: its PRESET line
** marked XPREFUND c (one made when the text has none) and its loan line
** followed by the XEND clause that dates its next payment from c. */
std::string cm_buy_collat_text(const char *text, int c);

/* Parses collateral lines into pools. With *pipp NULL a new list is made
** there (one pool per M, C, R, B, T, U or D line); else every line goes
** into the pool given. During a purchase (cmo_buy_per set) the text
** is dated from the purchase period first. locked: set by the locked wrapper
** below; with it 0 a worker of a threaded cash-flow run is handed over to
** that wrapper. On an error a list made here is freed and *pipp is
** NULL again. */
void cm_pars_internal_string_to_pip(CMO *cmop, struct POOL_INFO **pipp, const char *text, int locked);

/* The parse of a worker thread of a threaded cash-flow run: with the
** thread's environment block detached (the deal's own environment and
** error block in force) and the deal tree's host-callback lock held, it
** runs cm_pars_internal_string_to_pip(..., 1) under its own trap; the lock
** is released and the block attached again on every way out, and an error
** goes on to the thread's trap with its message copied into the thread's
** error block. */
void cm_thread_pars_internal_string_to_pip(CMO *cmop, struct POOL_INFO **pipp, const char *text);

#endif
