/*
** Function calls: the built-in name table with the argument bounds the
** parser checks, and the evaluator of call nodes, which hands calls of the
** host's own functions to its function callback and runs the built-ins.
**
** The computations of the built-in functions are entered in
** expr_builtins[].bi_eval; a call of a built-in without one fails with
** "Built-in function %s is not supported yet".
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

/* Argument bounds by number (INT has none: no formula may call it). */
const EXPR_BUILTIN expr_builtins[EXPR_N_BUILTINS] = {
    /*  0 MIN */ {2, 200, nullptr},        /*  1 MAX */ {2, 200, nullptr},
    /*  2 STR2NUM */ {1, 1, nullptr},      /*  3 MINMAX */ {3, 3, nullptr},
    /*  4 SUBSTR */ {3, 3, nullptr},       /*  5 VALID_DATE */ {1, 1, nullptr},
    /*  6 MONTHS_DIFF */ {2, 2, nullptr},  /*  7 MONTHS_ADD */ {2, 2, nullptr},
    /*  8 ROUND */ {2, 2, nullptr},        /*  9 DAYS_DIFF */ {2, 2, nullptr},
    /* 10 UPCASE */ {1, 1, nullptr},       /* 11 ABS */ {1, 1, nullptr},
    /* 12 ACOS */ {1, 1, nullptr},         /* 13 ASIN */ {1, 1, nullptr},
    /* 14 ATAN */ {1, 1, nullptr},         /* 15 ATAN2 */ {2, 2, nullptr},
    /* 16 AVG */ {2, 200, nullptr},        /* 17 CEIL */ {1, 2, nullptr},
    /* 18 COS */ {1, 1, nullptr},          /* 19 EXP */ {1, 1, nullptr},
    /* 20 FLOOR */ {1, 2, nullptr},        /* 21 INT */ {-1, -1, nullptr},
    /* 22 LOG */ {1, 1, nullptr},          /* 23 LOG10 */ {1, 1, nullptr},
    /* 24 MOD */ {2, 2, nullptr},          /* 25 SAFDIV */ {3, 3, nullptr},
    /* 26 SIN */ {1, 1, nullptr},          /* 27 SQRT */ {1, 1, nullptr},
    /* 28 STD */ {2, 200, nullptr},        /* 29 SUM */ {2, 200, nullptr},
    /* 30 TAN */ {1, 1, nullptr},          /* 31 MOVAVG */ {2, 2, nullptr},
    /* 32 COSH */ {1, 1, nullptr},         /* 33 TANH */ {1, 1, nullptr},
    /* 34 SINH */ {1, 1, nullptr},         /* 35 YEAR */ {1, 1, nullptr},
    /* 36 MONTH */ {1, 1, nullptr},        /* 37 DAY */ {1, 1, nullptr},
    /* 38 DAYS_IN_MONTH */ {1, 1, nullptr}, /* 39 STRLPAD */ {3, 3, nullptr},
    /* 40 LOCASE */ {1, 1, nullptr},       /* 41 FNPATH */ {1, 1, nullptr},
    /* 42 FNBODY */ {1, 1, nullptr},       /* 43 FNEXT */ {1, 1, nullptr},
    /* 44 DECIMAL */ {2, 2, nullptr},      /* 45 ERRDIE */ {1, 1, nullptr},
    /* 46 LOCATE */ {2, 3, nullptr},       /* 47 DAYS_ADD */ {2, 2, nullptr},
    /* 48 STRLEN */ {1, 1, nullptr},       /* 49 IS_YYYYMMDD */ {1, 1, nullptr},
    /* 50 PROPCASE */ {1, 1, nullptr},     /* 51 STRIPSTR */ {2, 2, nullptr},
    /* 52 NEXT_PAYDATE */ {3, 3, nullptr}, /* 53 CDATE */ {1, 1, nullptr},
    /* 54 MEQ */ {1, 1, nullptr},          /* 55 BEQ */ {1, 1, nullptr},
    /* 56 RATECONV */ {3, 3, nullptr},     /* 57 LEVEL_PMT */ {3, 4, nullptr},
    /* 58 IS_LEAP_YEAR */ {1, 1, nullptr}, /* 59 STRMATCH */ {2, 2, nullptr},
    /* 60 TODAY */ {1, 1, nullptr},        /* 61 CONV_TO_VALID_DATE */ {1, 1, nullptr},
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
    if (fcn < 0) return ctxp->ec_fcnname_fcn(ctxp->ec_host, ~fcn, args, nargs);
    if (fcn >= EXPR_N_BUILTINS) eval_expr_err(ctxp, "Bad function code#");
    if (!expr_builtins[fcn].bi_eval) {
        char msg[80];
        snprintf(msg, sizeof msg, "Built-in function %s is not supported yet", funcnames[fcn]);
        eval_expr_err(ctxp, msg);
    }
    return expr_builtins[fcn].bi_eval(ctxp, tknp, args, nargs);
}
