/*
** CALCULATE: the parts of a rule that compute values for the rest of the
** rule and for later rules. "V" and "S" store an expression's value into
** the part's #vars, ">" prints it to the run's report file, "L" evaluates
** it loan by loan into a PAYRULE LOANVAL #var, "D" drops the allocation
** percentages, "!" moves or checks ledger balances. The HOLD subaccounts of
** a PAY part are emptied before the rule runs.
*/
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/period/cmopay_holdback.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodefine.h"
#include "engine/records/classes/cmoclasstree.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmowtr.h"
#include "engine/lang/cmopars.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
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

/* The ledger actions of an ACTION statement, in the order of action_list. */
enum { ACT_SPLIT = 0, ACT_COMBINE = 1, ACT_TRANSFER = 2, ACT_RESTART = 3, ACT_INITIALIZE = 4 };
/* DISTRIB_CLASS ROOTLIST. */
enum { DISTRIB_ROOTLIST = 4 };

/* The period's entry of a part's waterfall-report amounts, or NULL. */
double *wtrap_amt_entry(CMO *cmop, const PAY_RULE_PART *partp)
{
    auto *wp = static_cast<WTRAP *>(partp->prp_wtrap);
    if (!wp || !wp->wtrap_v_amt) return nullptr;
    return &wp->wtrap_v_amt[cmop->cmo_curper - cmop->cmo_startper + 1];
}

SYMVAR_INFO *action_var(CMO *cmop, PAY_RULE_ARG *ap)
{
    const int n = ap ? prap_to_subacct(cmop, ap, 1) : -1;
    return n >= 0 ? cm_symvar_entry(cmop, n) : nullptr;
}

/* A class ledger's balance: the class's account, with the cash on hand for
** the collection class, and a ROOTLIST member's share of it by its group's
** collateral cash flow. */
double ledger_balance(CMO *cmop, CLASS *cp)
{
    double bal = cp->class_account;
    CLASS *root = cmop->cmo_root_classp;
    if (cp == root) return bal + cmop->cmo_collection_acct;
    if (!root || cp->class_parentp != root || root->class_distrib_class != DISTRIB_ROOTLIST) return bal;
    for (int i = 0; i < root->class_n_subclasses; i++) {
        if (root->class_vsubp[i] != cp) continue;
        const double all = cm_coll_cf(cmop, 0, 0);
        if (all > 0) bal += cmop->cmo_collection_acct * cm_coll_cf(cmop, cm_rootlist_groupno(cmop, i + 1), 0) / all;
        break;
    }
    return bal;
}

/* LEDGER_SPLIT and LEDGER_COMBINE: the parts after the action are the
** class ledger's sub-ledgers; what they hold together is checked against
** the ledger's balance. */
void ledger_combine(CMO *cmop, PAY_RULE_PART *act)
{
    if (!cmop->cmo_ledgers) return;
    double sum = 0;
    for (PAY_RULE_PART *q = act->prp_next; q; q = q->prp_next) {
        SYMVAR_INFO *ep = q->prp_var >= 0 ? cm_symvar_entry(cmop, q->prp_var) : nullptr;
        const double v = ep ? ep->symvar_value : 0;
        sum += v;
        if (double *e = wtrap_amt_entry(cmop, q)) *e += v;
    }
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level <= 9) return;
    CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
    PAY_RULE_ARG *a1 = first_arg(act);
    CLASS *cp = a1 ? cmo_classno_p(cmop, a1->prap_code) : nullptr;
    if (!check.active() || !cp) return;
    const double bal = ledger_balance(cmop, cp);
    const double tol = cmop->cmo_closing_sched_case == 12 ? 1000.0 : 0.01;
    if (std::fabs(bal - sum) <= tol) return;
    const WTR_LEDGER *l = cm_get_ledger_p(cmop, LEDGER_CLASS, cp->class_no);
    char msg[400];
    snprintf(msg, sizeof msg,
             "Balance of ledger \"%s\" attached to class \"%s\" (%.2f) does not equal the sum of the sub-ledger "
             "balances (%.2f) at the time of ledger split/combine at line %d",
             l && l->ledger_name ? l->ledger_name : "", cm_longname(cp->class_name), bal, sum, act->prp_line);
    cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, msg, "", "");
}

/* One ledger action; the parts after it belong to it. */
void ledger_action(CMO *cmop, PAY_RULE_PART *act, int tracing)
{
    PAY_RULE_ARG *a1 = first_arg(act), *a2 = a1 ? a1->prap_next : nullptr, *a3 = a2 ? a2->prap_next : nullptr;
    switch (act->prp_kind) {
    case ACT_TRANSFER: {
        SYMVAR_INFO *from = action_var(cmop, a1), *to = action_var(cmop, a2);
        const double amt = a3 ? cm_arg_dblval(cmop, a3) : 0;
        if (!from || !to) return;
        from->symvar_value -= amt;
        to->symvar_value += amt;
        if (double *e = wtrap_amt_entry(cmop, act)) *e += amt;
        if (tracing)
            cm_dbg_printf(cmop, "     Ledger Transfer %.2f from %s to %s", amt, from->symvar_name ? from->symvar_name : "",
                          to->symvar_name ? to->symvar_name : "");
        return;
    }
    case ACT_INITIALIZE: {
        SYMVAR_INFO *ep = action_var(cmop, a1);
        if (double *e = ep ? wtrap_amt_entry(cmop, act) : nullptr) *e += ep->symvar_value;
        return;
    }
    case ACT_SPLIT:
        /* A host's transfer forecast moves money between the sub-ledgers first. */
        if (cmop->cmo_ledger_xferp && a1) {
            const WTR_LEDGER *l = cm_get_ledger_p(cmop, LEDGER_CLASS, a1->prap_code);
            if (l && l->ledger_xfer_mark) cm_handle_ledger_xfer_fcast(cmop, 3);
        }
        ledger_combine(cmop, act);
        return;
    case ACT_COMBINE: ledger_combine(cmop, act); return;
    default: return;
    }
}

/* The schedule-limited mark of a subaccount (V0..V9 carry one). */
void clear_sched_mark(CMO *cmop, int var)
{
    if (var >= 0 && var < (int)sizeof cmop->cmo_subacct_sched_mark) cmop->cmo_subacct_sched_mark[var] = 0;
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

/* A loan value: the part's expression is evaluated for every loan and kept
** as that loan's value of the target #var, which must be declared PAYRULE
** LOANVAL. The #var itself keeps its value; the trace shows the sum. */
void loan_value(CMO *cmop, PAY_RULE_PART *partp, int tracing)
{
    const int varno = partp->prp_var >= 0 ? partp->prp_var : partp->prp_calcvars ? partp->prp_calcvars->prcv_varno : -1;
    SYMVAR_INFO *ep = varno >= 0 ? cm_symvar_entry(cmop, varno) : nullptr;
    DEFINEVAR *dvp = ep ? ep->symvar_definevarp : nullptr;
    const char *name = ep && ep->symvar_name ? ep->symvar_name : "";
    if (!dvp || dvp->dv_kind != DV_KIND_PAYRULE || dvp->dv_mode != DV_MODE_LOANVAL) {
        char msg[300];
        snprintf(msg, sizeof msg, "CM_CALCULATE_PAYRULE_LOANVAL: pr_calcvar %.200s not a valid PAYRULE LOANVAL", name);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return;
    }
    const double sum = cm_loanval_expr_loop(cmop, partp->prp_expr, dvp);
    if (!tracing) return;
    const std::string shown = dbgname_from_exprval(cmop, partp->prp_expr, nullptr, sum);
    if (cmop->cmo_dbg_show_lines)
        cm_dbg_printf(cmop, "     Calculate(%4d):  %s  =>  %s (SUM)\n", (int)partp->prp_line, name, shown.c_str());
    else
        cm_dbg_printf(cmop, "     Calculate:  %s  =>  %s (SUM)\n", name, shown.c_str());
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
    /* A whole-loan deal's rules allocate what its collateral pays: its
    ** balance is checked against the collateral after each month. */
    if (cmop->cmo_wl_collat) cmop->cmo_wl_bal_check = 1;
    for (PAY_RULE_PART *partp = chain; partp; partp = partp->prp_next) {
        if (tracing) cmop->cmo_payrule_curline = partp->prp_line;
        const char kind = partp->prp_calc_kind;
        if (kind == 'L') {
            loan_value(cmop, partp, tracing);
            continue;
        }
        if (kind == 'A' || kind == 'F' || kind == 'P') {
            cm_class_alloc_prepare(cmop, partp);
            double v;
            if (partp->prp_limit) {
                /* LIMIT: the #var holds the value (its percentage,
                ** fraction or amount) and the formula caps the principal
                ** the entry allocates; the #var gets the settled value. */
                PAY_RULE_ARG var{};
                var.prap_code = PRAP_VAR_BASE + partp->prp_calc_varno;
                const double value = cm_arg_dblval(cmop, &var);
                const double limit = partp->prp_expr ? cm_eval_expr(cmop, partp->prp_expr) : 0.0;
                v = cm_class_alloc(cmop, partp, value, std::max(0.0, limit));
            } else {
                v = cm_class_alloc(cmop, partp, partp->prp_expr ? cm_eval_expr(cmop, partp->prp_expr) : 0.0);
            }
            if (partp->prp_calc_varno >= 0) {
                cm_store_calcvar(cmop, partp, partp->prp_calc_varno, nullptr, 0, v);
                clear_sched_mark(cmop, partp->prp_calc_varno);
            } else if (tracing && cmop->cmo_dbg_meta) {
                cm_dbg_printf(cmop, "<META: EOR>\n");
            }
            continue;
        }
        if (kind == '!') {
            ledger_action(cmop, partp, tracing);
            break;
        }
        if (kind == 'D') {
            /* The period's allocation is disregarded: PAY checks none of it. */
            cmop->cmo_class_princ_mode = cmop->cmo_alloc_check_pending = 0;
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
        if (partp->prp_var >= 0 || partp->prp_calcvars) {
            cm_store_pr_calcvars(cmop, partp, 0, value);
            /* A value CALCULATE stored is no longer one a schedule held back. */
            clear_sched_mark(cmop, partp->prp_var);
            for (PR_CALCVAR *cv = partp->prp_calcvars; cv; cv = cv->prcv_next) clear_sched_mark(cmop, cv->prcv_varno);
        }
    }
    if (tracing) cmop->cmo_payrule_curline = 0;
    if (cmop->cmo_rule_stage == 1) {
        if (!cmop->cmo_root_classp) {
            cmop->cmo_rule_stage = 2;
        } else {
            if (tracing) {
                if (cmop->cmo_dbg_meta) cm_dbg_printf(cmop, "<META: BOA>\n");
                cm_dbg_printf(cmop, "wlwl ALLOCATION: ");
                cm_show_shiftint_classes(cmop, cmop->cmo_root_classp);
                cm_dbg_printf(cmop, "\n");
            }
            /* A deal whose rules are run by a PAYRULE script tips the account there. */
            if (!cmop->cmo_distrib_from_coll_to_classes) cm_tip_bucket(cmop);
            if (tracing && cmop->cmo_dbg_meta) cm_dbg_printf(cmop, "<META: EOA>\n");
        }
    }
}
