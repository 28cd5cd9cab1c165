/*
** Formula requests of the additional-information interface and the
** settable-formula operation the pool-record destructor also uses.
*/
#ifndef CMOADDLINFO_EXPR_H
#define CMOADDLINFO_EXPR_H

#include "engine/addlinfo/cmoaddlinfo.h"
#include "formula/parseval.h"

struct DEFINEVAR;

/* Codes 125, 128, 141, 154, 229 and 238; -1 for another code. */
int cm_addlinfo_expr_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);

/* Restores (action 0), replaces (1) or adds (2) the formula in the slot
** from text (none: the slot is emptied). 0 done; 1 refused with *msgp set
** to a constant text. A text that does not parse raises the parser's
** error; the deal's parse phase is put back either way. */
int cm_set_expr(CMO *cmop, EXPR *slotp, const char *text, int action, const char **msgp);

/* 1 when cash-flow reinvestment is on, else 0; *kindp: 0 off, 1 the host
** may set the rate, 2 it may not. */
int get_cf_reinv_info(CMO *cmop, int64_t *kindp);

/* The value of the variable's ACTIVE_WHEN condition at period 0 in the
** standardized evaluation mode, truncated toward zero; 1 without one. */
int cm_eval_stdvar_active_expr(CMO *cmop, struct DEFINEVAR *varp);

/* Releases the records code 238 handed to the host. */
void cm_free_addl_amendments(CMO *cmop);

#endif
