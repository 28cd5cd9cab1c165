/*
** Deal scripts: PREPAYMENT scripts (PrepayScript), run for one loan and
** period by the loan's step callback. The keyword statements store their
** values into the loan's calculator work record (MB_WORK), its block (MB)
** or the deal's assumption vectors; the deal owns its PrepayScript
** (cmo_prepay_scriptp).
*/
#ifndef CMOSCRIPT_PREPAY_H
#define CMOSCRIPT_PREPAY_H

#include "engine/runtime/cmbs_types.h"
#include "engine/scripts/cmoscript.h"

/* The keywords "SMM_FRAC" (0) .. "ALLOW_MONTHLY_DEFAULT" (34), then NULL. */
extern const char *const script_PREPAY_keyword_list[];

/* Runs the script (NULL: the deal's PrepayScript) for the block's current
** period of the pool (a POOL_INFO). */
void cm_eval_prepayscript(CMO *cmop, SCRIPT_HANDLE *shp, void *pip, MB *mbp);

/* Stores one keyword's value for the loan; *dbg_codep is the top deal's
** PrepayScript debug code. */
void cm_store_loancf(CMO *cmop, SCRIPT_HANDLE *shp, void *pip, int keyword, int, int, SCRIPT_NODE *np, int *dbg_codep,
                     double v);

/* ---- Setters of the loan's assumptions ---- */
void set_loancf_loss_rate(CMO *cmop, MB *mbp, int type, double v);
void set_loancf_severity_rate(CMO *cmop, MB *mbp, double v);
void set_loancf_delinq_rate(CMO *cmop, MB *mbp, double v);
void set_loancf_draw_rate(CMO *cmop, MB *mbp, int type, double v);
void cm_loancf_chk_that_loss_set(CMO *cmop, MB *mbp, const char *what);

/* ---- Table files (cmoscript_tbl.cpp) ---- */

/* "PREPAY_UNITS" .. "USER", and "<" .. "ELSE", each then NULL. */
extern const char *const table_file_keys[];
extern const char *const table_oper[];
/* Reads the named table file beside the deal's files into the node. */
void cm_read_script_table_file(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np, const char *name);
/* Reads the tables of a file's text into the node (name kept with them). */
void cm_read_script_tables_text(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np, const char *name, const char *text);
int pars_maybe_script_operator(CMO *cmop);
int pars_script_tbl_bucket_val(CMO *cmop, int i, int opers[], double bounds[]);
/* Stores the cell of the run's scenario table for the loan. */
void eval_script_tbl(CMO *cmop, void *pip, SCRIPT_HANDLE *shp, SCRIPT_NODE *np, int *dbg_codep);
int eval_script_tbl_find_bucket(CMO *cmop, void *pip, SCRIPT_HANDLE *shp, SCRIPT_TBL_DIMENSION *dp);

/* The PrepayScript debug file's line for the pool. */
void cm_dbg_prepayscript_out(CMO *cmop, void *pip, const char *text);
/* The pool's cash-flow line of the period in the debug file (debug code bit 4);
** the step callback calls it at the end of each period. */
void cm_debug_prepayscript(CMO *cmop, void *pip, MB *mbp);

#endif
