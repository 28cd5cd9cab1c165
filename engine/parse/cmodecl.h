/*
** Deal declarations: DEFINE records, define variables, SETTINGS, macros,
** hedges and deal amendments. So far the macro list (cmodecl_macro.cpp)
** is built; the record readers of the declarations are placeholders that
** raise "<function>: not yet supported".
**
** Ownership: the macro list and everything it holds belong to the deal
** (engine/parse/cmorectype.h, cm_free_macro_list).
*/
#ifndef CMODECL_H
#define CMODECL_H

#include "engine/runtime/cmo.h"

/* Raises the reason unless trading accuracy is not required, then marks the
** deal as not at trading accuracy. */
void cm_set_not_at_trading_accuracy(CMO *cmop, const char *reason);
void cm_pars_define(CMO *cmop);
void cm_pars_hedge(CMO *cmop);
/* Reads ahead: the first record after the section is at hand. */
void cm_pars_deal_amended(CMO *cmop);
void cm_pars_deal_related(CMO *cmop, int flag);

#endif
