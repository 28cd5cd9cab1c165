/*
** Deal scripts: PREPAYMENT scripts (PrepayScript), run for one loan and
** period by the loan's step callback. The keyword statements store their
** values into the loan's calculator work record (MB_WORK), its block (MB)
** or the deal's assumption vectors; the deal owns its PrepayScript
** (cmo_prepay_scriptp).
*/
#ifndef CMOSCRIPT_PREPAY_H
#define CMOSCRIPT_PREPAY_H

#include "engine/calc/cmbs.h"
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

/* The PrepayScript debug file's line for the pool. */
void cm_dbg_prepayscript_out(CMO *cmop, void *pip, const char *text);

#endif
