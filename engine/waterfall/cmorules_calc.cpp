/*
** CALCULATE: the parts of a rule that compute values for the rest of the
** rule and for later rules. "V" and "S" store an expression's value into
** the part's #vars, ">" prints it to the run's report file, "D" drops the
** allocation percentages. The HOLD subaccounts of a PAY part are emptied
** before the rule runs.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/lang/cmopars.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"

namespace {

enum { ARG_HOLD = 9619 };
constexpr double kNoExpression = 99999990000.0;

PAY_RULE_ARG *first_arg(const PAY_RULE_PART *partp)
{
    return partp->prp_nsegs > 0 && partp->prp_segs ? partp->prp_segs[0] : nullptr;
}

void zero_holds(CMO *cmop, PAY_RULE_PART *partp)
{
    for (int s = 0; s < partp->prp_nsegs; s++) {
        PAY_RULE_ARG *a = partp->prp_segs[s];
        if (!a || a->prap_code != ARG_HOLD) continue;
        const int n = prap_to_subacct(cmop, a->prap_next, 1);
        if (SYMVAR_INFO *ep = n >= 0 ? cm_symvar_entry(cmop, n) : nullptr) ep->symvar_value = 0;
    }
}

void print_part(CMO *cmop, PAY_RULE_PART *partp, double value)
{
    const std::string text = cm_calc_print_text(cmop, partp, value);
    /* The print goes to the run's report file, opened here when the run has
    ** none; the deal keeps it (it was left open and lost before). */
    if (!cmop->cmo_report_fp) cmop->cmo_report_fp = cm_create_report_file(cmop, "prn");
    if (FILE *fp = cmop->cmo_report_fp) {
        fputs(text.c_str(), fp);
        fflush(fp);
    }
}

} // namespace

std::string cm_calc_print_text(CMO *cmop, PAY_RULE_PART *partp, double value)
{
    const bool pct = partp->prp_aux == 1;
    char fmt[64];
    snprintf(fmt, sizeof fmt, "%%%d.%df%s", (int)partp->prp_print_width, partp->prp_print_decimals, pct ? "%%" : "");
    const std::string number = dbgname_from_exprval(cmop, nullptr, fmt, pct ? value * 100.0 : value);
    char wfmt[32];
    snprintf(wfmt, sizeof wfmt, "%%%ds", (int)partp->prp_print_width);
    std::string out(number.size() + partp->prp_print_width + 1, '\0');
    snprintf(out.data(), out.size(), wfmt, number.c_str());
    out.resize(strlen(out.c_str()));
    return out;
}

void cm_store_pr_calcvars(CMO *cmop, PAY_RULE_PART *partp, int add, double value)
{
    if (!partp->prp_calcvars) {
        cm_store_calcvar(cmop, partp, partp->prp_var, nullptr, add, value);
        return;
    }
    for (PR_CALCVAR *cv = partp->prp_calcvars; cv; cv = cv->prcv_next)
        cm_store_calcvar(cmop, partp, cv->prcv_varno, cv->prcv_index_expr, add, value);
}

void cmo_zero_out_pay_hold_vars(CMO *cmop, PAY_RULE_PART *chain, int all)
{
    for (PAY_RULE_PART *partp = chain; partp; partp = all ? partp->prp_next : nullptr) zero_holds(cmop, partp);
}

void cmo_calc(CMO *cmop, PAY_RULE_PART *chain)
{
    const int tracing = cm_payrule_tracing(cmop);
    for (PAY_RULE_PART *partp = chain; partp; partp = partp->prp_next) {
        if (tracing) cmop->cmo_payrule_curline = partp->prp_line;
        const char kind = partp->prp_calc_kind;
        if (kind == 'L') cm_not_yet_supported(cmop, "cmo_calc", "loan values");
        if (kind == 'A' || kind == 'F' || kind == 'P') {
            cm_class_alloc_prepare(cmop, partp);
            if (partp->prp_limit) cm_not_yet_supported(cmop, "cmo_calc", "LIMIT formulas of class allocations");
            const double v = cm_class_alloc(cmop, partp, partp->prp_expr ? cm_eval_expr(cmop, partp->prp_expr) : 0.0);
            if (partp->prp_calc_varno >= 0) cm_store_calcvar(cmop, partp, partp->prp_calc_varno, nullptr, 0, v);
            continue;
        }
        if (kind == '!') cm_not_yet_supported(cmop, "cmo_calc", "ledger actions");
        if (kind == 'D') {
            if (tracing) cm_dbg_printf(cmop, "wlwl DISREGARD_PERCENTAGES\n");
            continue;
        }
        if (kind != 'V' && kind != 'S' && kind != '>')
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Bad Calculate type", "", "");
        const double value = partp->prp_expr ? cm_eval_expr(cmop, partp->prp_expr) : kNoExpression;
        if (kind == 'V' && partp->prp_var < 0 && !partp->prp_calcvars) {
            cm_prap_errdie(cmop, first_arg(partp), partp->prp_line, "Bad/A Calculate Var#");
            continue;
        }
        if (kind == 'S' && tracing)
            cm_dbg_printf(cmop, "     Set: %s => %s\n", partp->prp_expr ? (const char *)partp->prp_expr : "",
                          dbgname_from_exprval(cmop, partp->prp_expr, nullptr, value));
        if (kind == '>' && cmop->cmo_class_pv_mode != 2) print_part(cmop, partp, value);
        if (partp->prp_var >= 0 || partp->prp_calcvars) cm_store_pr_calcvars(cmop, partp, 0, value);
    }
    if (tracing) cmop->cmo_payrule_curline = 0;
    if (cmop->cmo_rule_stage == 1) {
        if (!cmop->cmo_root_classp) {
            cmop->cmo_rule_stage = 2;
        } else {
            if (tracing) {
                if (cmop->cmo_dbg_meta) cm_dbg_printf(cmop, "<META: BOA>\n");
                cm_dbg_printf(cmop, "wlwl ALLOCATION: \n");
            }
            /* A deal whose rules are run by a PAYRULE script tips the account there. */
            if (!cmop->cmo_distrib_from_coll_to_classes) cm_tip_bucket(cmop);
            if (tracing && cmop->cmo_dbg_meta) cm_dbg_printf(cmop, "<META: EOA>\n");
        }
    }
}
