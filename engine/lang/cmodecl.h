/*
** Deal declarations: DEFINE records, define variables, SETTINGS, macros,
** hedges and deal amendments: the macro list and DEFINE MACRO
** (cmodecl_macro.cpp), DEFINE SETTINGS and the trading-accuracy marking
** (cmodecl_settings.cpp); hedges and amendments are placeholders that raise
** "<function>: not yet supported".
**
** Ownership: the macro list and everything it holds belong to the deal
** (engine/load/cmorectype.h, cm_free_macro_list); strings and formulas of
** the settings too (cm_free_settings_fields).
*/
#ifndef CMODECL_H
#define CMODECL_H

#include "engine/runtime/cmo.h"

/* Raises the reason unless trading accuracy is not required, then marks the
** deal as not at trading accuracy. */
void cm_set_not_at_trading_accuracy(CMO *cmop, const char *reason);

/* ---- Deal settings ---- */

/* The deal-language version of this library, which CMOVER_COMPATIBLE and
** "#_CMOVER_" compare against. */
#define CMO_LIBRARY_LANGUAGE_VERSION "3.4e"
extern const char *const setting_list[]; /* alphabetical */
extern const char *const cm_actualactual_denom_method_list[];
extern const char *const cf_reinv_type_list[];
extern const char *const stl_inflate_servfee_timing_list[];
extern const char *const stl_inflate_servfee_basis_list[];
extern const char *const stl_truncatecf_list[];
/* One setting from the cursor, behind DEFINE SETTINGS. */
void cm_pars_define_settings(CMO *cmop);
/* Reads a version at the cursor, keeps the highest one the deal requires,
** and refuses the deal when this library is older. */
void cm_test_deal_incompatible_with_old_subs(CMO *cmop);
/* The size of class vectors: MAX_CLASS_VECTSIZE, fixed at 200 on first
** use when none was set. */
int cm_get_max_class_vectsize(CMO *cmop);
void cm_free_settings_fields(CMO *cmop);

/* ---- Other records ---- */
void cm_pars_define(CMO *cmop);
void cm_pars_hedge(CMO *cmop);
/* BALANCE STARTING amount | BALANCE NOTIONAL ...: the hedge's balance block. */
void cm_pars_hedge_balance(CMO *cmop, struct HEDGE *hedgep);
/* Reads ahead: the first record after the section is at hand. */
/* DEAL_AMENDED_ON and DEAL_RELATED_TO: engine/lang/cmodeal_forms.h. */

#endif
