/*
** INTERNAL: the services of other subsystems that the DEFINE forms call.
** Those not built yet are placeholders in their owners' source files that
** raise "<function>: not yet supported"; the service's builder replaces
** the placeholder in place.
*/
#ifndef CMODEFINE_SVC_H
#define CMODEFINE_SVC_H

#include <cstdint>

#include "engine/load/cmodealref.h"
#include "engine/runtime/cmo.h"

/* ---- Child deals (engine/load/cmodealref.h) ---- */

/* Reads the bond-value information stored under the name. */
void cm_pars_bval(CMO *cmop, const char *item);

/* ---- Groups (engine/records/cmopars_group.cpp) ---- */

void cm_pars_collatg_declare(CMO *cmop, int mode);
/* Reads a REDUCE_WHEN (or REDUCE_SHIFT%_WHEN) clause into its group: 1
** after a clause, 0 with nothing read (engine/rules/cmoshiftint.cpp). */
int pars_reduce_shift_when(CMO *cmop, struct DEFINEVAR *dvp = nullptr);

/* ---- Collateral records (engine/collat/cmocollat_line.cpp) ---- */

void cm_pars_common_asset_values(CMO *cmop);
/* The number of a two-letter state code: (first - 'A') * 26 + (second -
** 'A'); 0 for a text shorter than two characters. */
int cm_state_chars_to_int(const char *text);

/* ---- Payment rules (engine/rules/cmopayrule.cpp) ---- */

void *cm_name_expp(CMO *cmop, const char *name, int create);
/* The number of a miscellaneous value of the trigger or expense, -1 none. */
int cm_trigmiscvalp(CMO *cmop, struct TRIGGER *trigp, const char *name);
int cm_expmiscvalp(CMO *cmop, void *expp, const char *name);

/* ---- Reference tables (engine/reftab/cmoparsu.cpp) ---- */

void cm_pars_define_bd_center(CMO *cmop);
void cm_pars_index_define(CMO *cmop);
void cm_pars_define_index_determination_day(CMO *cmop);
void cm_pars_define_rate_curve(CMO *cmop);
/* Sets up the business-day centre of that name; its number (0 none). */
void cm_load_rating_agency_idl_info_TS(CMOENV *envp, CMO *cmop);
int cm_find_addl_rating_copname(CMOENV *envp, CMO *cmop, const char *name, int add);

/* ---- Symbols (engine/symbols/cmostdvar.cpp) ---- */

/* Registers a loan-data name (adding it when new) and raises its required
** level to level; the name's index, -1 for an empty name
** (engine/collat/loandata/cmoloandata_req.cpp). */
int cmo_add_req_loandata(CMO *cmop, const char *name, int level);
/* The name's index when its required level is 1 or more, else -1; *outp
** (when given) its name-table entry or NULL. */
int cmo_is_req_loandata(CMO *cmop, const char *name, struct LOANDATA_NAME **outp);
const char *cm_pool_symname(CMO *cmop, int fieldno);
/* Sets dv_simple_poolsym of a COLLAT SUM whose formula is the number 1 or
** LOAN/POOL/ASSET of one loan-name number (engine/symbols/cmostdvar.cpp). */
void cm_possible_setup_collat_sum_simple_loanfcn_sym(CMO *cmop, struct DEFINEVAR *dvp);

/* ---- Declarations of other DEFINE forms ---- */

void cm_pars_symvar_define(CMO *cmop);
void cm_pars_define_varnames(CMO *cmop);
void cm_pars_define_macro(CMO *cmop);
/* The number of the declared phase whose quoted name is at the cursor. */
int cm_pars_phase_name(CMO *cmop, int create);

#endif
