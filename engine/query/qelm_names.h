/*
** INTERNAL: the engine's readers of loan-data values by period and by
** field name (engine/query/qelm_names.cpp), and the deal's language list.
** The records, texts and names they hand out belong to the deal.
*/
#ifndef QELM_NAMES_H
#define QELM_NAMES_H

#include "engine/runtime/cmo.h"

struct LOANDATA;
struct POOL_INFO;

/* The deal's languages by cmo_cs_lang_type: "???" (0), "LANG_CN" (1). */
extern const char *const cmo_cs_lang_type_namelist[];

/* ---- Loan-data values ---- */

/* The record's value and text for a period (a forecast's period clamped to
** its range); 1 when a number was found. A NULL output is not stored. */
int cm_get_loandata_val(CMO *cmop, struct LOANDATA *ldp, int per, double *valp, const char **textp);
/* The value of a field of a pool (by slot, or by name when slot < 0) or,
** without a pool, of the list's record of that name; 0 when a number or a
** text was found, else 1 (value 0, text ""). *textp merges over calls: it
** keeps a text only while every record found agrees. */
int cmo_get_pi_loandata(CMO *cmop, struct POOL_INFO *pip, int slot, const char *name, struct LOANDATA *listp,
                        int per, double *valp, const char **textp);
/* The record of the name in the list (*listpp), or without one, the answer
** of the pool's handle to the loan-data request; NULL none. */
struct LOANDATA *find_loandata(const char *name, struct POOL_INFO *pip, struct LOANDATA **listpp);
/* A commercial loan's value of loan data (slot, or by name when slot < 0)
** for the context's period: its own, else the sum over its properties
** (engine/query/qelm_loandata_fc.cpp). 0 found, 1 not, with the reason in
** msgbuf (QELM_LOANDATA_MSG_SIZE) when given. */
int cm_property_to_loan_forecast(CMO *cmop, struct POOL_INFO *pip, const struct LOANDATA_PERIOD *ctxp, int slot,
                                 const char *name, int scale, double *valp, const char **textp, char *msgbuf);

#endif
