/*
** FROM: the rule's available amount and its sources. Every FROM part adds
** its amount to the rule's total: a share of the BOND_VALUE, ACCRUAL or
** SPREAD funds, what the previous rule left, subaccounts (#vars), blocks,
** classes, credit enhancements, non-supported interest shortfalls, cash
** accounts, NOWHERE and hedges. A rule without FROM part pays from the
** plain source: BOND_VALUE plus ACCRUAL funds, or the collection account
** when the deal pays from cash; a rule that pays prepayment penalties takes
** the period's penalties not yet paid out of the SPREAD funds (the cash).
*/
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/accounting/cmoacct_period.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/waterfall/cmorules_hedge.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

/* A class-part argument's class: codes 1 .. the class count. */
CLASS *class_of(CMO *cmop, const PAY_RULE_ARG *a)
{
    return a && a->prap_code >= 1 && a->prap_code <= cmop->cmo_nclasses ? cmo_classno_p(cmop, a->prap_code) : nullptr;
}

enum {
    F_BOND_VALUE = 0, F_ACCRUAL = 1, F_SPREAD = 2, F_REMAINING_CONSTRAINED = 3, F_SUBACCOUNT = 4, F_BLOCK = 5,
    F_CLASS = 6, F_CREDIT_ENHANCEMENT = 7, F_NONSUP_INTSHORT = 8, F_CASH_ACCOUNT = 9, F_NOWHERE = 10, F_HEDGE = 11
};
enum {
    A_INTEREST = 9604, A_OF = 9605, A_ACCRUAL = 9606, A_BALANCE = 9607, A_PRINCIPAL = 9608, A_BOND_VALUE = 9614,
    A_CLASS = 9625, A_CREDIT_ENHANCEMENT = 9627, A_NOWHERE = 9628, A_CASH_ACCOUNT = 9630
};

PAY_RULE_ARG *first_arg(const PAY_RULE_PART *partp)
{
    return partp && partp->prp_nsegs > 0 && partp->prp_segs ? partp->prp_segs[0] : nullptr;
}

/* A rule whose first PAY part pays blocks their prepayment penalties. */
bool pays_penalties(const PAY_RULE *rulep)
{
    const PAY_RULE_PART *pp = rulep ? rulep->pr_pay : nullptr;
    return pp && pp->prp_paywhat == PW_PREPAYPENALTY && !pp->prp_class;
}

/* The period's penalties the rules have not paid yet: what the collateral
** of the deal brought in as penalties (part of its interest) less what the
** rules paid blocks as penalties so far in the period. */
double penalties_left(CMO *cmop)
{
    double paid = 0;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) paid += bp->pb_prepaypen_paid;
    const double left = cm_coll_i_misc(cmop, 5, 0, 1) - paid; /* PREPAYPENALTY of group 0 */
    return left > 0 ? left : 0;
}

/* The source without FROM part. */
void plain_source(CMO *cmop, PAY_RULE *rulep)
{
    cmop->cmo_from_accrual = 0;
    if (pays_penalties(rulep)) {
        /* A deal without classes pays penalties out of the cash they came
        ** in with: the interest side of the collection account (the SPREAD
        ** funds), never the BOND_VALUE funds that its principal rules pay
        ** out, and no more than the period's penalties not yet paid. */
        const double left = penalties_left(cmop);
        cmop->cmo_from_bv = 0;
        if (cmop->cmo_pay_from_cash) {
            cmop->cmo_from_spread = 0;
            cmop->cmo_rule_avail = std::max(0.0, std::min(left, cm_available_cash(cmop, nullptr)));
        } else {
            cmop->cmo_from_spread = std::max(0.0, std::min(left, cmop->cmo_spread_funds));
            cmop->cmo_rule_avail = cmop->cmo_from_spread;
        }
        return;
    }
    if (cmop->cmo_pay_from_cash) {
        cmop->cmo_rule_avail = cm_available_cash(cmop, nullptr);
        return;
    }
    cmop->cmo_from_bv = cmop->cmo_bv_funds + cmop->cmo_accrual_funds;
    /* Once CALCULATE has allocated the classes' principal, and while the
    ** collection account is not tipped into the class accounts, a rule
    ** without a source pays from what is left of the allocation of its
    ** paid block's class (block 1 outside a rule); a rule that pays no
    ** block keeps the funds. */
    if (cm_class_princ_limits(cmop)) {
        const int blockno = rulep ? rulep->pr_principal_blockno : 1;
        const BLOCK *bp = blockno > 0 ? cmo_blockno_p(cmop, blockno) : nullptr;
        if (bp && bp->pb_classp) cmop->cmo_from_bv = bp->pb_classp->class_optimal_alloc;
    }
    cmop->cmo_from_spread = 0;
    cmop->cmo_rule_avail = cmop->cmo_from_bv + cmop->cmo_from_accrual;
}

/* The class of the rule's first FROM CLASS part, else its deduced source
** class above any dummy classes. */
CLASS *alloc_block_class(CMO *cmop, PAY_RULE *rulep)
{
    for (PAY_RULE_PART *partp = rulep ? rulep->pr_from : nullptr; partp; partp = partp->prp_next) {
        if (partp->prp_kind != F_CLASS) continue;
        PAY_RULE_ARG *a = first_arg(partp);
        if (!a) {
            cm_prap_errdie(cmop, nullptr, partp->prp_line, "Expecting Class name after:  \"from: CLASS\"");
            return nullptr;
        }
        CLASS *cp = class_of(cmop, a);
        if (!cp) cm_class_errdieno(cmop, a->prap_code);
        return cp;
    }
    CLASS *cp = rulep ? cm_deduce_class_from_pay_rule(cmop, rulep) : nullptr;
    return cp ? cm_go_up_if_dummy(cmop, cp, rulep->pr_pay, "DEDUCE_CLASS_FROM_PAY_RULE_SUBACCOUNT") : nullptr;
}

double subaccount_part(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *partp, PAY_RULE_ARG *a, bool accrual_form,
                       bool bv_form, double *totalp)
{
    PAY_RULE_ARG *last = nullptr;
    double amt = 0.0;
    cmo_process_subaccount_praps(cmop, &a, &last, &amt, accrual_form || bv_form ? 0 : 1);
    if (accrual_form || bv_form) a = a ? a->prap_next : nullptr;
    const int code = a ? a->prap_code : 0;
    if (a && code == A_CREDIT_ENHANCEMENT) {
        PAY_RULE_ARG *cp = a->prap_next;
        cmop->cmo_from_credit_argp = cp;
        CREDIT_ENHANCEMENT *credp = cp ? get_credit_credp_choice(cmop, cm_longname(cp->prap_name)) : nullptr;
        if (!credp) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CMO_FROM: internal error: credp = NULL", "", "");
        if (cm_credit_ignore_for(cmop, credp, 2)) return 0.0;
        int index = -1;
        for (int i = 0; i < cmop->cmo_ncredits; i++)
            if (cmop->cmo_vcredp[i] == credp) index = i;
        if (cp->prap_code != index + 1) {
            char msg[300];
            snprintf(msg, sizeof msg,
                     "from: SUBACCOUNT( #xxx, CREDIT_ENHANCEMENT \" \" ) has problems.  Different indices (%d, %d) have "
                     "been assigned to it.",
                     cp->prap_code, index + 1);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        }
        return std::min(amt, cm_credit_available(cmop, credp, 16));
    }
    if (a && code == A_NOWHERE) {
        cmop->cmo_from_nowhere = 1;
        amt = std::min(amt, cm_arg_dblval(cmop, a->prap_next));
        cmop->cmo_from_nowhere_amt += amt;
        return amt;
    }
    if (a && code == A_CASH_ACCOUNT) {
        PAY_RULE_ARG *pctp = a->prap_next;
        const double p = cm_arg_dblval(cmop, pctp) * 0.01;
        amt = std::min({amt, p * cm_available_cash(cmop, pctp), p * cm_available_cash(cmop, nullptr)});
        cmop->cmo_from_cash_amt = amt;
        return amt;
    }
    if (!cmop->cmo_first_classp || !rulep || !rulep->pr_pay) {
        if (bv_form) {
            amt = std::min(amt, cmop->cmo_bv_funds);
            cmop->cmo_from_bv = amt;
            cmop->cmo_subacct_bv = cmop->cmo_subacct_plain;
            cmop->cmo_subacct_plain = -1;
        } else if (accrual_form) {
            amt = std::min(amt, cmop->cmo_accrual_funds);
            cmop->cmo_from_accrual = cmo_rd_accrual_of(cmop, last, amt);
            cmop->cmo_subacct_accrual = cmop->cmo_subacct_plain;
            cmop->cmo_subacct_plain = -1;
        } else {
            amt = std::min(amt, cmop->cmo_pay_from_cash ? cm_available_cash(cmop, nullptr)
                                                        : cmop->cmo_bv_funds + cmop->cmo_accrual_funds);
            cmop->cmo_from_bv = amt;
            cmop->cmo_from_accrual = 0;
        }
        return amt;
    }
    /* A class account limits the subaccount: the class named after it, or
    ** the class of an earlier simple FROM CLASS part, or the rule's source
    ** class. */
    CLASS *cp = nullptr;
    PAY_RULE_ARG *classargp = nullptr;
    if (a) {
        classargp = a->prap_next;
        cp = code == A_CLASS ? class_of(cmop, classargp) : nullptr;
        if (!cp) {
            cm_prap_errdie(cmop, a, partp->prp_line, "Expecting Class name after:  \"from: SUBACCOUNT( Vx, CLASS\"");
            return 0.0;
        }
    } else if (auto *prior = static_cast<PAY_RULE_PART *>(cmop->cmo_from_class_partp)) {
        PAY_RULE_ARG *p0 = first_arg(prior);
        cp = prior->prp_nsegs == 1 && p0 && !p0->prap_next ? class_of(cmop, p0) : nullptr;
        if (!cp) {
            cm_prap_errdie(cmop, p0, partp->prp_line, "Need simpler \"from: CLASS\" prior to \"from: SUBACCOUNT\"");
            return 0.0;
        }
    } else if (!alloc_block_class(cmop, rulep)) {
        cm_prap_errdie(cmop, last, partp->prp_line,
                       "Unable to use rule with SUBACCOUNT; need explicit CLASS in  from: SUBACCOUNT()");
        return 0.0;
    }
    /* The class's amount is kept in the class argument, which the reader
    ** puts after the subaccounts. */
    if (!classargp)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "SUBACCOUNT from rule without CLASS should be handled in parser", "",
                  "");
    if (!rulep->pr_has_writedown_pay && !rulep->pr_has_notional_pay) amt = std::min(amt, cp->class_account);
    cmop->cmo_from_class_partp = partp;
    *totalp -= cmop->cmo_rule_constrained;
    cmop->cmo_rule_constrained = amt;
    classargp->prap_remaining = amt;
    return amt;
}

/* FROM CLASS: fractions of the listed classes' accounts (their NEGAM
** availability for a rule that pays NEGAM), each kept in its class
** argument for the source walk, together the rule's constrained amount. */
double class_part(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *partp)
{
    cmop->cmo_from_class_partp = partp;
    if (cmop->cmo_rule_constrained > 0) return 0.0;
    const bool negam = rulep && rulep->pr_pay && rulep->pr_pay->prp_paywhat == PW_NEGAM;
    const bool tracing = cm_payrule_tracing(cmop) != 0;
    for (int s = 0; s < partp->prp_nsegs; s++) {
        for (PAY_RULE_ARG *a = partp->prp_segs[s]; a; a = a->prap_next) {
            double frac = 1.0;
            CLASS *cp = class_of(cmop, a);
            if (!cp) {
                frac = cm_arg_dblval(cmop, a) * 0.01;
                PAY_RULE_ARG *c = a->prap_next;
                cp = class_of(cmop, c);
                if (!cp) {
                    cm_prap_errdie(cmop, a, partp->prp_line, "class# expected after percentage");
                    return cmop->cmo_rule_constrained;
                }
                a = c;
            }
            if (frac < 0.0 || frac > 1.0) {
                const int level = cmop->cmo_parent_cmop ? CM_ERRLEVEL_EXTENDED : CM_ERRLEVEL_MODERATE;
                CmoCheck check(cmop, level);
                if (check.active()) {
                    char msg[200];
                    snprintf(msg, sizeof msg, "bad from: class fraction arg (%f) at CDI line %d", frac * 100.0,
                             partp->prp_line);
                    cm_errdie(cmop, level, nullptr, msg, "", "");
                }
                frac = frac < 0.0 ? 0.0 : 1.0;
            }
            const double amt = frac * (negam ? cp->class_negam_avail : cp->class_account);
            a->prap_remaining = amt;
            cmop->cmo_rule_constrained += amt;
            if (tracing) cm_dbg_printf(cmop, "Pay from class %s, class_account = %.2f\n", cp->class_name, amt);
        }
    }
    return cmop->cmo_rule_constrained;
}

double block_part(CMO *cmop, PAY_RULE_PART *partp, PAY_RULE_ARG *pctargp, double pct)
{
    PAY_RULE_ARG *b = pctargp ? pctargp->prap_next : nullptr;
    if (!b) {
        cm_prap_errdie(cmop, pctargp, partp->prp_line, "Block# expected after percentage");
        return 0.0;
    }
    cmop->cmo_from_block_argp = b;
    double sum = 0.0;
    for (; b; b = b->prap_next) {
        const BLOCK *bp = cmo_blockno_p(cmop, b->prap_code);
        if (!bp) {
            cm_block_errdieno(cmop, b->prap_code);
            continue;
        }
        const double v = cmop->cmo_from_what == A_PRINCIPAL  ? bp->pb_prin_paid
                         : cmop->cmo_from_what == A_INTEREST ? bp->pb_int_paid
                                                             : bp->pb_balance;
        sum += pct * v;
    }
    cmop->cmo_from_block_total = sum;
    return sum;
}

/* FROM NONSUP_INTSHORT: shares of the listed blocks' non-supported
** interest shortfalls of the period, each kept in its block argument. */
double nsis_part(CMO *cmop, PAY_RULE_PART *partp)
{
    cmop->cmo_from_nsis_partp = partp;
    double sum = 0.0;
    for (int s = 0; s < partp->prp_nsegs; s++) {
        for (PAY_RULE_ARG *a = partp->prp_segs[s]; a; a = a->prap_next) {
            double frac = 1.0;
            if (a->prap_code < 1 || a->prap_code > cmop->cmo_nblocks) {
                frac = cm_arg_dblval(cmop, a) * 0.01;
                PAY_RULE_ARG *b = a->prap_next;
                if (!b || b->prap_code < 1 || b->prap_code > cmop->cmo_nblocks) {
                    cm_prap_errdie(cmop, a, partp->prp_line, "block# expected after percentage");
                    return sum;
                }
                a = b;
            }
            const BLOCK *bp = cmo_blockno_p(cmop, a->prap_code);
            if (!bp) return sum;
            a->prap_remaining = frac * cm_blk_nsints_total(cmop, bp);
            sum += a->prap_remaining;
        }
    }
    cmop->cmo_from_nsints_total = sum;
    return sum;
}

double credit_part(CMO *cmop, PAY_RULE_ARG *pctargp)
{
    PAY_RULE_ARG *c = pctargp ? pctargp->prap_next : nullptr;
    cmop->cmo_from_credit_argp = c;
    const int n = c ? c->prap_code : 0;
    if (n < 1 || n > cmop->cmo_ncredits || !cmop->cmo_vcredp) {
        cm_errdieno(cmop, "Bad credit_enhancement #", n);
        return 0.0;
    }
    CREDIT_ENHANCEMENT *credp = cmop->cmo_vcredp[n - 1];
    if (cm_credit_ignore_for(cmop, credp, 2)) return 0.0;
    const double amt = cm_credit_available(cmop, credp, 16);
    return c->prap_next ? cm_get_cbtp_prapval(cmop, c->prap_next, amt) : amt;
}

} // namespace

double cm_available_cash(CMO *cmop, PAY_RULE_ARG *argp)
{
    if (!argp) return cmop->cmo_collection_acct;
    PAY_RULE_ARG *g = argp->prap_next;
    cmop->cmo_from_cash_group_argp = g;
    if (!g) return cmop->cmo_collection_acct;
    return cm_grp_cash(cmop, g->prap_code, nullptr);
}

double cmo_rd_accrual_of(CMO *cmop, PAY_RULE_ARG *argp, double amount)
{
    if (!argp || !argp->prap_next) return amount;
    PAY_RULE_ARG *of = argp->prap_next;
    if (of->prap_code != A_OF) {
        cm_prap_errdie(cmop, of, of->prap_line, "from: \"OF\" accrual blocks expected");
        return amount;
    }
    cmop->cmo_from_of_argp = of->prap_next;
    if (!of->prap_next) return 0.0;
    /* The listed blocks' accretion of the period. */
    double sum = 0.0;
    for (PAY_RULE_ARG *b = of->prap_next; b; b = b->prap_next) {
        const BLOCK *bp = cmo_blockno_p(cmop, b->prap_code);
        if (bp) sum += bp->pb_accrual_amt;
    }
    cmop->cmo_from_of_total = sum;
    return amount < 0 ? amount : std::min(amount, sum);
}

int cmo_process_subaccount_praps(CMO *cmop, PAY_RULE_ARG **argpp, PAY_RULE_ARG **lastpp, double *amountp, int scan)
{
    PAY_RULE_ARG *a = *argpp;
    const int n = prap_to_subacct(cmop, a, 1);
    const SYMVAR_INFO *ep = n >= 0 ? cm_symvar_entry(cmop, n) : nullptr;
    double amt = ep ? ep->symvar_value : 0.0;
    cmop->cmo_subacct_further_argp = nullptr;
    *lastpp = a;
    if (scan && a) {
        PAY_RULE_ARG *p = a->prap_next;
        for (; p && prap_to_subacct(cmop, p, 0) >= 0; p = p->prap_next) {
            if (!cmop->cmo_subacct_further_argp) cmop->cmo_subacct_further_argp = p;
            if (!cmop->cmo_classic_subaccount) {
                const SYMVAR_INFO *fp = cm_symvar_entry(cmop, p->prap_code - PRAP_VAR_BASE);
                if (fp && fp->symvar_value < amt) amt = fp->symvar_value;
            }
            *lastpp = p;
        }
        *argpp = p;
    }
    if (amt < 0) amt = 0;
    *amountp = amt;
    cmop->cmo_subacct_plain = n;
    return n;
}

namespace {

/* FROM HEDGE: what the hedges of the sections pay the deal this period,
** each section's net amount counted when it is positive. A section's first
** argument names the hedge; the legs it lists follow it. */
double hedge_part(CMO *cmop, PAY_RULE_PART *partp)
{
    cmop->cmo_from_hedge_partp = partp;
    double sum = 0.0;
    for (int s = 0; s < partp->prp_nsegs; s++) {
        PAY_RULE_ARG *a = partp->prp_segs ? partp->prp_segs[s] : nullptr;
        if (!a || !a->prap_item) {
            cm_prap_errdie(cmop, a, partp->prp_line, "Expecting HEDGE name after:  \"from: HEDGE\"");
            return sum;
        }
        const double net = cmo_from_hedge_amttopay(cmop, a, nullptr, nullptr);
        if (net > 0) sum += net;
    }
    cmop->cmo_from_hedge_total = sum;
    return sum;
}

} // namespace

void cmo_from(CMO *cmop, PAY_RULE *rulep)
{
    cmop->cmo_subacct_plain = cmop->cmo_subacct_bv = cmop->cmo_subacct_accrual = -1;
    cmop->cmo_subacct_further_argp = nullptr;
    cmop->cmo_from_of_argp = cmop->cmo_from_block_argp = cmop->cmo_from_credit_argp = nullptr;
    cmop->cmo_from_class_partp = cmop->cmo_from_hedge_partp = nullptr;
    cmop->cmo_from_nsis_partp = nullptr;
    cmop->cmo_from_nowhere = 0;
    cmop->cmo_from_nowhere_amt = 0;
    cmop->cmo_from_cash_amt = 0;
    cmop->cmo_from_cash_group_argp = nullptr;
    PAY_RULE_PART *chain = rulep ? rulep->pr_from : nullptr;
    if (!chain) {
        /* A swap deal and a rule for EXCHANGE tranches name their sources. */
        if (cmop->cmo_firstpay_from_issue || (rulep && rulep->pr_pays_exchange))
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Empty from rule should be handled in parser (NOWHERE)", "", "");
        if (rulep && cmop->cmo_first_classp && rulep->pr_pay) {
            CLASS *cp = cm_deduce_class_from_pay_rule(cmop, rulep);
            if (cp && cm_go_up_if_dummy(cmop, cp, rulep->pr_pay, "DEDUCE_CLASS_FROM_PAY_RULE_NORULE"))
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Empty from rule should be handled in parser (CLASS)", "",
                          "");
            cmop->cmo_rule_avail = RULES_NO_SOURCE;
            return;
        }
        plain_source(cmop, rulep);
        return;
    }
    const int tracing = cm_payrule_tracing(cmop);
    int shown = 0;
    double total = 0.0;
    PAY_RULE_ARG *a0 = first_arg(chain);
    if (!chain->prp_next && (chain->prp_kind == F_BOND_VALUE || chain->prp_kind == F_ACCRUAL) && a0 &&
        a0->prap_code != A_ACCRUAL && a0->prap_code != A_BOND_VALUE && a0->prap_code != A_INTEREST &&
        a0->prap_code != A_PRINCIPAL && a0->prap_code != A_BALANCE && cm_arg_dblval(cmop, a0) <= 0) {
        /* The old zero-percent form: the rule pays from the other fund only. */
        if (chain->prp_kind == F_BOND_VALUE) {
            cmop->cmo_from_bv = 0;
            cmop->cmo_from_accrual = cmop->cmo_accrual_funds;
        } else {
            cmop->cmo_from_accrual = 0;
            cmop->cmo_from_bv = cmop->cmo_bv_funds;
        }
        cmop->cmo_from_spread = 0;
        if (tracing) {
            cmop->cmo_payrule_curline = chain->prp_line;
            cm_display_payrule(cmop, chain, from_list, "    From old 0%");
            shown = 1;
        }
        total = cmop->cmo_from_bv + cmop->cmo_from_accrual;
    } else {
        if (chain->prp_kind != F_REMAINING_CONSTRAINED) {
            cmop->cmo_from_bv = cmop->cmo_from_accrual = cmop->cmo_from_spread = 0;
            cmop->cmo_rule_constrained = 0;
        }
        for (PAY_RULE_PART *partp = chain; partp; partp = partp->prp_next) {
            if (tracing) {
                if (shown++ && cmop->cmo_dbg_meta) cm_dbg_printf(cmop, "<META: EOR>\n");
                cmop->cmo_payrule_curline = partp->prp_line;
                cm_display_payrule(cmop, partp, from_list, "    From");
            }
            cmop->cmo_from_what = A_BALANCE;
            PAY_RULE_ARG *a = first_arg(partp);
            bool accrual_form = false, bv_form = false;
            if (a && (a->prap_code == A_INTEREST || a->prap_code == A_ACCRUAL || a->prap_code == A_BALANCE ||
                      a->prap_code == A_PRINCIPAL || a->prap_code == A_BOND_VALUE)) {
                if (a->prap_code == A_INTEREST || a->prap_code == A_PRINCIPAL) cmop->cmo_from_what = a->prap_code;
                accrual_form = a->prap_code == A_ACCRUAL;
                bv_form = a->prap_code == A_BOND_VALUE;
                a = a->prap_next;
            }
            double amt = 0.0;
            const int kind = partp->prp_kind;
            /* A percentage only where the keyword takes one. */
            const bool pct_kind = kind != F_SUBACCOUNT && kind != F_CLASS && kind != F_NONSUP_INTSHORT &&
                                  kind != F_NOWHERE && kind != F_HEDGE;
            const double pct = pct_kind ? cm_arg_dblval(cmop, a) * 0.01 : 0.0;
            switch (kind) {
            case F_BOND_VALUE:
                cmop->cmo_from_bv = pct * cmop->cmo_bv_funds;
                amt = cmop->cmo_from_bv;
                break;
            case F_ACCRUAL:
                cmop->cmo_from_accrual = pct * cmo_rd_accrual_of(cmop, a, cmop->cmo_accrual_funds);
                if (cmop->cmo_from_class_partp || cmop->cmo_rule_constrained != 0) {
                    if (total > cmop->cmo_from_accrual) total = cmop->cmo_from_accrual;
                    amt = 0;
                } else if (cmop->cmo_first_classp) {
                    /* A rule whose source class cannot be found stops here
                    ** with an error instead of an internal assertion. */
                    CLASS *cp = alloc_block_class(cmop, rulep);
                    if (!cp)
                        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                                  "from: ACCRUAL: no source class for the rule; name one with from: CLASS", "", "");
                    /* The class's account holds the accrual it may pay. */
                    amt = std::min(cmop->cmo_from_accrual, cp->class_account);
                } else {
                    amt = cmop->cmo_from_accrual;
                }
                break;
            case F_SPREAD:
                cmop->cmo_from_spread = pct * cmop->cmo_spread_funds;
                amt = cmop->cmo_from_spread;
                break;
            case F_REMAINING_CONSTRAINED:
                cmop->cmo_from_bv *= pct;
                cmop->cmo_from_accrual *= pct;
                cmop->cmo_from_spread *= pct;
                amt = cmop->cmo_rule_avail;
                break;
            case F_SUBACCOUNT: amt = subaccount_part(cmop, rulep, partp, a, accrual_form, bv_form, &total); break;
            case F_BLOCK: amt = block_part(cmop, partp, a, pct); break;
            case F_CLASS: amt = class_part(cmop, rulep, partp); break;
            case F_CREDIT_ENHANCEMENT: amt = credit_part(cmop, a); break;
            case F_NONSUP_INTSHORT: amt = nsis_part(cmop, partp); break;
            case F_CASH_ACCOUNT:
                cmop->cmo_from_bv = cmop->cmo_from_accrual = cmop->cmo_from_spread = 0;
                amt = std::min(pct * cm_available_cash(cmop, a), pct * cm_available_cash(cmop, nullptr));
                cmop->cmo_from_cash_amt = amt;
                break;
            case F_NOWHERE:
                cmop->cmo_from_nowhere = 1;
                amt = cm_arg_dblval(cmop, a);
                cmop->cmo_from_nowhere_amt += amt;
                break;
            case F_HEDGE: amt = hedge_part(cmop, partp); break;
            default: cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Illegal CMO_FROM", "", ""); break;
            }
            total += amt;
        }
    }
    if (tracing) {
        cm_dbg_printf(cmop, "::::  FROM =>  BV=%.2f; accrual=%.2f; spread=%.2f; CONSTRAINED=%.2f\n", cmop->cmo_from_bv,
                      cmop->cmo_from_accrual, cmop->cmo_from_spread, total);
        if (shown && cmop->cmo_dbg_meta) cm_dbg_printf(cmop, "<META: EOR>\n");
        cmop->cmo_payrule_curline = 0;
    }
    cmop->cmo_rule_avail = total;
}

namespace {

/* The deal's own class-source part: one section of a 100 percent
** argument and the class argument. */
struct KeptClassPart {
    PAY_RULE_PART part;
    PAY_RULE_ARG pct, cls;
    PAY_RULE_ARG *segs[1];
};

} // namespace

void setup_from_class_list(CMO *cmop, CLASS *classp, double amount)
{
    auto *kp = static_cast<KeptClassPart *>(cmop->cmo_from_kept_class_partp);
    if (!kp) {
        kp = static_cast<KeptClassPart *>(norvasys_sizemalloc_exact(sizeof(KeptClassPart), &cmop->cmo_sys, nullptr));
        if (!kp) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Out of memory for the class source", "", "");
        memset(kp, 0, sizeof *kp);
        kp->part.prp_kind = F_CLASS;
        kp->part.prp_nsegs = 1;
        kp->part.prp_segs_cap = 1;
        kp->part.prp_segs = kp->segs;
        kp->segs[0] = &kp->pct;
        kp->pct.prap_code = PRAP_NUMBER;
        kp->pct.prap_number = 100.0;
        kp->pct.prap_trno = kp->cls.prap_trno = -1;
        kp->pct.prap_next = &kp->cls;
        cmop->cmo_from_kept_class_partp = kp;
    }
    kp->cls.prap_code = classp->class_no;
    kp->cls.prap_remaining = amount;
    cmo_from(cmop, nullptr);
    cmop->cmo_rule_avail = cmop->cmo_rule_constrained = amount;
    cmop->cmo_from_class_partp = &kp->part;
}

void setup_from_class_list_1(CMO *cmop, CLASS *classp) { setup_from_class_list(cmop, classp, classp->class_account); }

void cm_free_kept_class_part(CMO *cmop)
{
    if (!cmop->cmo_from_kept_class_partp) return;
    norvasys_free(cmop->cmo_from_kept_class_partp, sizeof(KeptClassPart), &cmop->cmo_sys, nullptr);
    cmop->cmo_from_kept_class_partp = nullptr;
}

CM_RELEASE_HOOK(CMO_REL_KEPT_CLASS_PART, cm_free_kept_class_part); /* released with the deal (cm_free) */
