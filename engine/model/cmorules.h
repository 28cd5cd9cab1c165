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
