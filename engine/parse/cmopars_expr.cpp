/*
** Constant expressions at the record cursor.
**
** cm_pars_eval_free_expr reads a formula in place of a number. Until the
** deal's symbol and function lists exist, the formula is parsed with empty
** lists, so only constant formulas (numbers, operators, parentheses) are
** read; a name in the formula fails to parse and is raised with the
** formula engine's message.
*/
#include <cstring>

#include "engine/parse/cmopars.h"
#include "engine/parse/cmopars_int.h"
#include "formula/parseval.h"

double cm_pars_eval_free_expr(CMO *cmop)
{
    char *text = cmopars_skip_space(cmop);
    static const char *const no_names[] = {nullptr};
    char errbuf[PARSEVAL_ERRMSG_LEN] = "";
    int endpos = 0;
    EXPR exprp = pars_expr_full(text, no_names, no_names, errbuf, &endpos, text, nullptr, &cmop->cmo_sys);
    if (!exprp) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, errbuf[0] ? errbuf : "parsing error in expr", "", "");
        return 0.0;
    }
    cmopars_cursor(cmop) = endpos < 0 ? text + strlen(text) : text + endpos - 1;
    char evalbuf[PARSEVAL_ERRMSG_LEN] = "";
    double v = eval_expr_full(cmop, exprp, nullptr, nullptr, 0, nullptr, evalbuf, (int)sizeof evalbuf, 0.0);
    free_expr_unlink(exprp);
    if (evalbuf[0]) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, evalbuf, "", "");
    return v;
}
