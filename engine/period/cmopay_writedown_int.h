/*
** Internal header of the loss-writedown module (cmopay_writedown.cpp):
** the finding of the no-loss writedown check, apart from the whole-loan
** filter that decides whether it is raised.
*/
#ifndef ENGINE_PERIOD_CMOPAY_WRITEDOWN_INT_H
#define ENGINE_PERIOD_CMOPAY_WRITEDOWN_INT_H

#include <string>

#include "engine/runtime/cmo.h"

struct BLOCK;
struct PAY_RULE_PART;

/* ---- The no-loss writedown check ---- */

/* The message that a writedown x of the block made without losses raises,
** or an empty text when the block, the deal's age or kind, the tolerance
** or the period leave it unchecked; *bitsp receives the excuse bits for
** test_whole_loan_if_xxxx. */
std::string cm_writedown_0loss_finding(CMO *cmop, struct BLOCK *bp, struct PAY_RULE_PART *partp, int check_tranche,
                                       const char *what, double x, int *bitsp);

#endif
