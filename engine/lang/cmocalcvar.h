/*
** The #var store (engine/lang/cmocalcvar.cpp): CALCULATE, PAY, the deal
** functions, the scripts and the debugger store values into #vars through
** cm_store_calcvar. Nothing is allocated.
*/
#ifndef CMOCALCVAR_H
#define CMOCALCVAR_H

#include "engine/runtime/cmo.h"
#include "formula/parseval.h"

struct PAY_RULE_PART;
/* Stores value (added to the current value when add is set) into #var var,
** or into the element of the array at var that the index expression
** selects; partp (may be NULL) is the part storing, for messages and the
** trace. */
void cm_store_calcvar(CMO *cmop, struct PAY_RULE_PART *partp, int var, EXPR index_exprp, int add, double value);

#endif
