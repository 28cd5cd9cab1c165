/*
** Function calls: the built-in name table and the evaluator of call nodes,
** which hands calls of the host's own functions to its function callback
** and runs the built-ins.
**
** The built-ins themselves, with their argument bounds, are the table
** expr_builtins[] of parseval_builtin.cpp; a call of a built-in without a
** computation fails with "Built-in function %s is not supported yet".
*/
#include <cstdio>
#include <cstring>

#include "formula/parseval_int.h"

const char *const funcnames[EXPR_N_BUILTINS + 1] = {
    "MIN",        "MAX",          "STR2NUM",   "MINMAX",       "SUBSTR",    "VALID_DATE",   "MONTHS_DIFF",
    "MONTHS_ADD", "ROUND",        "DAYS_DIFF", "UPCASE",       "ABS",       "ACOS",         "ASIN",
    "ATAN",       "ATAN2",        "AVG",       "CEIL",         "COS",       "EXP",          "FLOOR",
    "INT",        "LOG",          "LOG10",     "MOD",          "SAFDIV",    "SIN",          "SQRT",
    "STD",        "SUM",          "TAN",       "MOVAVG",       "COSH",      "TANH",         "SINH",
    "YEAR",       "MONTH",        "DAY",       "DAYS_IN_MONTH", "STRLPAD",  "LOCASE",       "FNPATH",
    "FNBODY",     "FNEXT",        "DECIMAL",   "ERRDIE",       "LOCATE",    "DAYS_ADD",     "STRLEN",
    "IS_YYYYMMDD", "PROPCASE",    "STRIPSTR",  "NEXT_PAYDATE", "CDATE",     "MEQ",          "BEQ",
    "RATECONV",   "LEVEL_PMT",    "IS_LEAP_YEAR", "STRMATCH",  "TODAY",     "CONV_TO_VALID_DATE",
    nullptr,
};

int expr_builtin_lookup(const char *name)
{
    for (int i = 0; i < EXPR_N_BUILTINS; i++)
        if (strcmp(funcnames[i], name) == 0) return i;
    return -1;
}

double eval_func(EXPR_EVAL_CTX *ctxp, TKN *tknp)
{
    double args[PARSEVAL_MAX_ARGS];
    const int nargs = tknp->tkn_nargs;
    if (nargs > PARSEVAL_MAX_ARGS) eval_expr_err(ctxp, "Too many function args");
    for (int i = 0; i < nargs; i++) args[i] = eval_tkn(ctxp, tknp->tkn_args[i]);

    const int fcn = tknp->tkn_fcn;
    if (fcn < 0) return expr_call_fcn(ctxp, ~fcn, args, nargs);
    if (fcn >= EXPR_N_BUILTINS) eval_expr_err(ctxp, "Bad function code#");
    if (!expr_builtins[fcn].bi_eval) {
        char msg[80];
        snprintf(msg, sizeof msg, "Built-in function %s is not supported yet", funcnames[fcn]);
        eval_expr_err(ctxp, msg);
    }
    return expr_builtins[fcn].bi_eval(ctxp, tknp, args, nargs);
}
