/*
** Internal header of the table, calendar, index and exchange-rate exp
** functions (cmosymbl_tables.cpp, cmosymbl_index.cpp) and of the two
** services they share with other deal functions: the keyed reference-table
** read cm_idl_lookup and the index value cmsymblfunc_index_val. Nothing
** here owns memory; reference tables stay in the environment's cache.
*/
#ifndef CMOSYMBL_TABLES_H
#define CMOSYMBL_TABLES_H

#include "engine/runtime/cmo.h"
#include "formula/parseval.h"

/* ---- Shared services ---- */

/* The value field of the record of reference table "<table>.IDL" whose key
** field holds key (a string number of exprp is matched as its text); 0 on
** any failure, which is a level-1 message when the deal checks at all. */
double cm_idl_lookup(CMO *cmop, EXPR exprp, const char *table, const char *keyfld, const char *valfld, double key);

/* The value of index indexno (sub-index subno, 0 none) for lag code
** lagcode: 1 the index's own lag, L + 10000 an explicit lag of L months,
** -k the value k + 1 periods ahead. With a pool current, as of the loan
** date of the current collateral period; the deal's index-need date is put
** back on every exit. */
double cmsymblfunc_index_val(CMO *cmop, int indexno, int subno, int lagcode);

/* The sub-index number (*subp, 0 none) and lag code of INDEX's arguments
** after the index number: a second argument of 400 + n asks for sub-index
** n (the lag then comes third), else it is the lag; no lag or -999 gives
** code 1, a lag L gives L + 10000 and marks the deal's explicit index lags
** and collateral use. A lag below -1200 is a fatal error. */
int cm_index_lag_code(CMO *cmop, const double *args, int nargs, int *subp);

/* ---- Exp functions (fcnno the deal's function number) ---- */

double cm_eval_lookup_tbl(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs);
double cm_eval_lookup(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs);
double cm_eval_daycount(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs);
double cm_eval_rating_code(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs);
double cm_eval_index(CMO *cmop, int fcnno, const double *args, int nargs);
double cm_eval_dc_days_diff(CMO *cmop, int fcnno, const double *args, int nargs);
double cm_eval_pass_thru_rate(CMO *cmop, int fcnno, const double *args, int nargs);
double cm_eval_blockno(CMO *cmop, int fcnno, const double *args, int nargs);
double cm_eval_is_paymonth(CMO *cmop, const double *args, int nargs);
double cm_eval_exchange_rate(CMO *cmop, int fcnno, const double *args, int nargs);

#endif
