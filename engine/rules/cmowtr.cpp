/*
** Building the waterfall report (cmowtr.h): the nodes of the credit
** enhancements, the collections and call proceeds, and the nodes of every
** payment rule in execution order, with the ledger splits simulated along
** the rules. A failed check is a MODERATE check: it switches the report off
** and ends the set-up with the nodes made so far.
*/
#include <algorithm>
#include <string>
#include <vector>

#include "engine/records/credit/cmocredit_run_hooks.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/records/cmodisplay_name.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodeclare.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmovalidate.h"
#include "engine/rules/cmowtr.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

namespace {

// The FROM_ numbers do double duty: they are the kinds of from: parts and also the kinds of the
// amount entries that cm_calc_wtra_from_list switches on. Changing one changes both uses.
enum {
    FROM_SUBACCOUNT = 4, FROM_CLASS = 6, FROM_CREDIT = 7, FROM_CASH_ACCOUNT = 9, FROM_NOWHERE = 10, FROM_HEDGE = 11,
    PK_ACCRUE = 1, PK_RETURN_ACCRUAL = 3, PK_REDUCE = 6, PK_CREDIT = 8, PK_DECREMENT = 12, PK_INCREMENT = 13,
    PK_SERVFEE = 14, PK_NONSUP_INTSHORT = 15, PK_SAMEAS = 16, PK_CASH_ACCOUNT = 17, PK_RECOLLAT = 18, PK_NOWHERE = 19,
    PK_BUY_COLLAT = 20, PK_EXPENSE = 21, PK_HEDGE = 22, PK_SELL_COLLAT = 23,
    MOD_REIMBURSE = 9508, MOD_REIMBURSE_PRO_RATA = 9511, ARG_CLASS = 9625, ARG_GROUP = 9626, ARG_CREDIT = 9627,
    ARG_NOWHERE = 9628, ARG_VAR_BASE = 9700,
    CLASS_DISTRIB_ROOTLIST = 4, CRED_ITEM_COLLAT = 1, CRED_ITEM_BLOCK = 2, CRED_ITEM_CLASS = 3, CRED_ITEM_TRANCHE = 4,
    UNLIMITED_CREDIT = 1, SUBJ_SUBACCOUNT = 7
};

/* A failed check: raised at MODERATE when the deal checks at that level. */
int fail(CMO *cmop, const std::string &msg, bool switch_off = true)
{
    // Off even when the level is too low for a message, so a deal checked loosely loses its report
    // silently. The return value is 1 in every case, which lets callers write "return fail(...)"
    // to stop the set-up.
    if (switch_off) cmop->cmo_waterfall_report_enabled = 0;
    if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_MODERATE) cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, msg.c_str());
    return 1;
}

// The copy comes from the deal's own allocator and belongs to the node, and cm_free_wtrap_list
// gives it back. Null stays null, so an absent text remains distinct from an empty one.
char *dup_text(CMO *cmop, const char *s)
{
    if (!s) return nullptr;
    const size_t n = strlen(s);
    auto *p = (char *)norvasys_sizemalloc_exact((int64_t)n + 1, cmopars_sysp(cmop), nullptr);
    memcpy(p, s, n + 1);
    return p;
}

// Drops every double quote, not just an enclosing pair. Null gives an empty string.
std::string unquoted(const char *s)
{
    std::string t;
    for (; s && *s; s++)
        if (*s != '"') t += *s;
    return t;
}

void join(std::string &list, const std::string &name)
{
    if (!list.empty()) list += ",";
    list += name;
}

const char *credit_name(const CREDIT_ENHANCEMENT *cp)
{
    return cp->cred_full_name && *cp->cred_full_name ? cp->cred_full_name : cm_longname(cp->cred_name);
}

// An available amount of exactly 1e16 is read as no limit. Such a credit gets no amount entry, so
// its node has no available-amount vector.
bool credit_limited(CMO *cmop, CREDIT_ENHANCEMENT *cp) { return cm_credit_run_available(cmop, cp, UNLIMITED_CREDIT) != 1e16; }

// Takes a number counted from 0. Rule arguments carry the number plus one, so callers subtract 1
// first, and a missing argument passed as -1 is rejected here.
CREDIT_ENHANCEMENT *credit_of(CMO *cmop, int no)
{
    if (no < 0 || no >= cmop->cmo_ncredits || !cmop->cmo_vcredp || !cmop->cmo_vcredp[no]) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, cmopars_fmt("Bad credit_enhancement # %d", no).c_str(), "", "");
        return nullptr;
    }
    return cmop->cmo_vcredp[no];
}

/* An amount list holds entries of one kind: another kind is dropped. */
struct AmountList {
    CMO *cmop;
    WTRF *head = nullptr;
    explicit AmountList(CMO *c) : cmop(c) {}
    // Frees whatever was not handed to a node, which covers the early returns in one_pay_node and
    // the case where no node was made.
    ~AmountList() { cm_free_wtrf_list(cmop, &head); }
    void add(int kind, int no, void *p)
    {
        WTRF **tailp = &head;
        while (*tailp && (*tailp)->wtrf_next) tailp = &(*tailp)->wtrf_next;
        // One kind per list keeps the total well defined, since cm_calc_wtra_from_list takes the
        // smallest of SUBACCOUNT entries but adds up the other kinds. After a CLASS entry, a
        // CREDIT entry is ignored.
        if (*tailp && (*tailp)->wtrf_kind != kind) return;
        WTRF *e = cmopars_zalloc<WTRF>(cmop);
        e->wtrf_kind = kind;
        e->wtrf_no = no;
        e->wtrf_p = p;
        (*tailp ? (*tailp)->wtrf_next : *tailp) = e;
    }
    void attach(WTRAP *w)
    {
        if (!w) return;
        w->wtrap_wtrf_list = head;
        // The node owns the entries now. Without this line the destructor would free a list the
        // node still points to.
        head = nullptr;
    }
};

WTRAP *make(CMO *cmop, PAY_RULE_LABEL *lbl, const std::string &from, const std::string &to, const std::string &what,
            int line, AmountList *amounts = nullptr)
{
    // Gives null when both ends have the same name. The amounts then stay with the caller's
    // AmountList, which frees them.
    WTRAP *w = cm_create_new_wtrap(cmop, lbl, from.c_str(), to.c_str(), what.c_str(), nullptr);
    if (w) {
        w->wtrap_line = line;
        if (amounts) amounts->attach(w);
    }
    return w;
}

WTR_LEDGER *collection_ledger(CMO *cmop, int group) { return cm_get_ledger_p(cmop, LEDGER_COLLECTION, group); }
WTR_LEDGER *class_ledger(CMO *cmop, int classno) { return cm_get_ledger_p(cmop, LEDGER_CLASS, classno); }

// Returns 1 like fail. A class ledger is reported with its class name because it is inactive while
// its sub-ledgers hold the balance.
int ledger_failure(CMO *cmop, const WTR_LEDGER *l, int line)
{
    if (l->ledger_entity_type == LEDGER_CLASS) {
        CLASS *c = cmo_classno_p(cmop, l->ledger_entity_no);
        return fail(cmop, cmopars_fmt("Trying to pay from/to ledger \"%s\" attached to class \"%s\" when its subledgers "
                                      "are active at line %d",
                                      l->ledger_name, cm_longname(c->class_name), line));
    }
    return fail(cmop, cmopars_fmt("Ledger \"%s\" is not active at line %d", l->ledger_name, line));
}

/* ---- Credit enhancements ---- */

bool covers_loss(const CREDIT_ENHANCEMENT *cp, bool losses_pass)
{
    // The losses pass counts only real loss cover. The later pass also accepts the two maturity
    // bits: with cc_loss[0] zero and cc_flags 2 the answer is false for the first pass and true
    // for the second.
    const auto *cv = (const CRED_COVERS *)cp->cred_covers_list;
    if (cv && cv->cc_loss[0]) return true;
    if (losses_pass) return false;
    /* MATURITY_BAL (bit value 1) or MATURITY_WRITEDOWNS (2). */
    return cv && (cv->cc_flags & 3);
}

/* ---- Collections and call proceeds ---- */

void collection_nodes(CMO *cmop, int group, int slot)
{
    WTR_LEDGER *l = collection_ledger(cmop, group);
    if (!l) return;
    // Table 0 holds the collateral node of each group and table 1 the interest on cash. Should
    // make give null, the call turns into a read and stores nothing.
    cm_access_impwtr_action(cmop, 0, slot, make(cmop, nullptr, "Collat", l->ledger_name, "", 0));
    // Reinvestment state 1 leaves this node out; the collateral node above is made in any state.
    if (cmop->cmo_cf_reinvestment_state != 1)
        cm_access_impwtr_action(cmop, 1, slot, make(cmop, nullptr, "Int on Cash", l->ledger_name, "", 0));
}

void collections(CMO *cmop)
{
    CLASS *root = cmop->cmo_root_classp;
    if (root && root->class_distrib_class == CLASS_DISTRIB_ROOTLIST) {
        GROUP *rg = cmop->cmo_root_groupp;
        const bool listed = rg && cmop->cmo_root_group_kind == ROOT_GROUP_ROOT_LIST;
        for (int i = 1; i <= root->class_n_subclasses; i++) {
            int g = i;
            // Subclass i stands for group i unless the root group lists its members. With members
            // 3 and 5 and three subclasses, the groups are 3, 5 and -1, and the -1 is skipped.
            if (listed) g = i <= rg->group_nmembers && rg->group_members ? rg->group_members[i - 1] : -1;
            if (g >= 0) collection_nodes(cmop, g, g);
        }
        return;
    }
    // Without a root list the deal has one collection, kept as group 0 in slot 0.
    collection_nodes(cmop, 0, 0);
}

// Slot 0 serves redemptions paid through the general waterfall. Other slots are redemption
// numbers, for redemptions that name their own rule section.
void call_proceeds(CMO *cmop, int slot)
{
    WTR_LEDGER *l = collection_ledger(cmop, 0);
    if (!l) return;
    cm_access_impwtr_action(cmop, 2, slot, make(cmop, nullptr, "External", l->ledger_name, "Call Proceeds", 0));
}

// Two absent names count as the same section, so rules outside any section form one run.
bool same_section(const char *a, const char *b) { return (!a && !b) || (a && b && !strcmp(a, b)); }

/* ---- Rules ---- */

/* The group of a CASH_ACCOUNT argument segment: the number after GROUP, else
** the root group's. */
int cash_account_group(CMO *cmop, PAY_RULE_ARG *a)
{
    // GROUP counts only when a number of 0 or more follows it; otherwise the search goes on along
    // the segment.
    for (; a; a = a->prap_next)
        if (a->prap_code == ARG_GROUP && a->prap_next && a->prap_next->prap_code >= 0) return a->prap_next->prap_code;
    return cmop->cmo_root_groupp ? cmop->cmo_root_groupp->group_no : 0;
}

// A rule with a notional pay looks its variables up among the NOTIONAL ledgers, other rules among
// the SUBACCOUNT ones. A ledger that is inactive at this point in the rules counts as none.
WTR_LEDGER *var_ledger(CMO *cmop, PAY_RULE *rulep, PAY_RULE_ARG *a)
{
    const int n = a ? prap_to_subacct(cmop, a, 0) : -1;
    if (n < 0) return nullptr;
    WTR_LEDGER *l = cm_get_ledger_p(cmop, rulep->pr_has_notional_pay ? LEDGER_NOTIONAL : LEDGER_SUBACCOUNT, n);
    return l && !l->ledger_inactive ? l : nullptr;
}

bool is_var(CMO *cmop, PAY_RULE_ARG *a) { return a && prap_to_subacct(cmop, a, 0) >= 0; }

// Inactive ledgers count as well. The rule is then taken up for the report, and the later steps
// can name the sub-ledgers or report the inactive ledger.
bool any_class_ledger(CMO *cmop, PAY_RULE_PART *p)
{
    for (int s = 0; s < p->prp_nsegs; s++)
        for (PAY_RULE_ARG *a = p->prp_segs[s]; a; a = a->prap_next)
            if (class_ledger(cmop, a->prap_code)) return true;
    return false;
}

// Decides whether the source alone pulls the rule into the report. If it does, every pay: part of
// the rule gets a node; if not, each part is judged by pay_involves_report.
bool from_involves_report(CMO *cmop, PAY_RULE *rulep)
{
    for (PAY_RULE_PART *f = rulep->pr_from; f; f = f->prp_next) {
        PAY_RULE_ARG *a = f->prp_nsegs > 0 ? f->prp_segs[0] : nullptr;
        switch (f->prp_kind) {
        case FROM_SUBACCOUNT: {
            if (var_ledger(cmop, rulep, a)) return true;
            while (is_var(cmop, a)) a = a->prap_next;
            if (!a) break;
            if (a->prap_code == ARG_CREDIT || a->prap_code == ARG_NOWHERE) return true;
            if (a->prap_code == ARG_CLASS && a->prap_next && class_ledger(cmop, a->prap_next->prap_code)) return true;
            break;
        }
        case FROM_CLASS:
            if (any_class_ledger(cmop, f)) return true;
            break;
        // These sources need no ledger to count, so paying from them always makes a node.
        case FROM_CREDIT: case FROM_NOWHERE: case FROM_HEDGE:
            return true;
        case FROM_CASH_ACCOUNT:
            if (collection_ledger(cmop, cash_account_group(cmop, a))) return true;
            break;
        default:
            break;
        }
    }
    return false;
}

/* from: SUBACCOUNT whose #vars gave no ledger: the source after them, a
** credit enhancement, NOWHERE or a class. */
void subaccount_fallback(CMO *cmop, PAY_RULE_ARG *k, std::string &from, AmountList &am)
{
    // k is the first argument after the variables and v the one that follows it. When no form
    // matches, from stays empty and source_text reports the missing ledger.
    PAY_RULE_ARG *v = k->prap_next;
    if (k->prap_code == ARG_CREDIT && v) {
        CREDIT_ENHANCEMENT *cp = credit_of(cmop, v->prap_code - 1);
        if (!cp) return;
        from = credit_name(cp);
        if (credit_limited(cmop, cp)) am.add(FROM_CREDIT, cp->cred_no, cp);
    } else if (k->prap_code == ARG_NOWHERE) {
        from = "External";
    } else if (k->prap_code == ARG_CLASS && v && v->prap_code >= 1 && v->prap_code <= cmop->cmo_nclasses) {
        CLASS *c = cmo_classno_p(cmop, v->prap_code);
        if (WTR_LEDGER *l = class_ledger(cmop, v->prap_code)) {
            from = l->ledger_name;
            am.add(FROM_CLASS, v->prap_code, c);
        } else if (c) {
            from = cm_longname(c->class_name);
        }
    }
}

/* The hedges of a from: or pay: HEDGE part, each segment's first argument
** (the first segment's only with first_only); the first hedge by its full
** name when it has one. */
std::string hedge_names(CMO *cmop, PAY_RULE_PART *p, bool first_only)
{
    std::string text;
    const int n = first_only ? std::min(p->prp_nsegs, 1) : p->prp_nsegs;
    for (int s = 0; s < n; s++) {
        PAY_RULE_ARG *a = p->prp_segs[s];
        if (!a) continue;
        // An argument already resolved carries its hedge; otherwise the hedge is looked up by
        // number.
        const HEDGE *h = a->prap_item ? (const HEDGE *)a->prap_item : cm_hedgeno_p(cmop, a->prap_code);
        if (!h) continue;
        const bool full = text.empty() && h->hedge_full_name && *h->hedge_full_name;
        join(text, full ? h->hedge_full_name : (h->hedge_name ? h->hedge_name : ""));
    }
    return text;
}

/* The split ledger's sub-ledgers named by the rule's subject to: SUBACCOUNT,
** each with a SUBACCOUNT entry when am is given (a from: CASH_ACCOUNT keeps
** its one entry of the group's cash instead). */
bool named_subledgers(CMO *cmop, PAY_RULE *rulep, const WTR_LEDGER *l, std::string &text, AmountList *am)
{
    bool any = false;
    for (int i = 0; i < l->ledger_nsubaccounts; i++) {
        const WTR_LEDGER *s = l->ledger_subaccounts[i];
        // Only sub-ledgers the rule names in subject to: are taken. If none match, the result is
        // false and the caller reports the inactive ledger.
        if (!cm_find_subaccount_in_subject_rule(cmop, rulep, s->ledger_entity_no)) continue;
        join(text, s->ledger_name);
        if (am) am->add(FROM_SUBACCOUNT, s->ledger_entity_no, nullptr);
        any = true;
    }
    return any;
}

// Fills in the node's from text and its amount entries. Returns 0 to go on and 1 after a failed
// check.
int source_text(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *f, std::string &from, AmountList &am)
{
    PAY_RULE_ARG *a = f->prp_nsegs > 0 ? f->prp_segs[0] : nullptr;
    switch (f->prp_kind) {
    case FROM_SUBACCOUNT: {
        // Goes through the leading variables. Two with ledgers A and B give the text "A,B" and two
        // entries, and the amount available is then the smaller of the two balances.
        for (; is_var(cmop, a); a = a->prap_next)
            if (WTR_LEDGER *l = var_ledger(cmop, rulep, a)) {
                join(from, l->ledger_name);
                am.add(FROM_SUBACCOUNT, prap_to_subacct(cmop, a, 0), nullptr);
            }
        // Only when no variable gave a ledger, so a ledger always wins over the source written
        // after the variables.
        if (from.empty() && a) subaccount_fallback(cmop, a, from, am);
        if (from.empty())
            return fail(cmop, cmopars_fmt("from: SUBACCOUNT at line %d must have a ledger", f->prp_line));
        return 0;
    }
    case FROM_CLASS:
        for (int s = 0; s < f->prp_nsegs; s++)
            for (PAY_RULE_ARG *c = f->prp_segs[s]; c; c = c->prap_next) {
                WTR_LEDGER *l = class_ledger(cmop, c->prap_code);
                if (!l) {
                    // A class without a ledger is named but adds no amount entry, so alone it
                    // leaves the node without an available amount.
                    join(from, cm_longname(cmo_classno_p(cmop, c->prap_code)->class_name));
                } else if (!l->ledger_inactive) {
                    // An active class ledger stands for the class as a whole. After a split it is
                    // inactive, and the branch below needs the sub-ledgers named in subject to:
                    // instead.
                    join(from, l->ledger_name);
                    am.add(FROM_CLASS, c->prap_code, cmo_classno_p(cmop, c->prap_code));
                } else if (!named_subledgers(cmop, rulep, l, from, &am)) {
                    return ledger_failure(cmop, l, f->prp_line);
                }
            }
        return 0;
    case FROM_CREDIT: {
        /* from: CREDIT_ENHANCEMENT arguments carry the credit's number + 1. */
        CREDIT_ENHANCEMENT *cp = credit_of(cmop, a ? a->prap_code - 1 : -1);
        if (!cp) return 1;
        from = credit_name(cp);
        if (credit_limited(cmop, cp)) am.add(FROM_CREDIT, cp->cred_no, cp);
        return 0;
    }
    case FROM_CASH_ACCOUNT: {
        const int g = cash_account_group(cmop, a);
        WTR_LEDGER *l = collection_ledger(cmop, g);
        if (!l) {
            from = cmopars_fmt("Group %d Collection", g);
        } else if (!l->ledger_companion) {
            // Without a companion the group's own ledger must be active. With one, the companion
            // gives the name, or its named sub-ledgers do once it has been split.
            if (l->ledger_inactive) return ledger_failure(cmop, l, f->prp_line);
            from = l->ledger_name;
        } else if (!l->ledger_companion->ledger_inactive) {
            from = l->ledger_companion->ledger_name;
        } else if (!named_subledgers(cmop, rulep, l->ledger_companion, from, nullptr)) {
            return ledger_failure(cmop, l->ledger_companion, f->prp_line);
        }
        // The entry is the group's cash whichever ledger gave the name, so it is added on every
        // path that didn't fail.
        am.add(FROM_CASH_ACCOUNT, g, nullptr);
        return 0;
    }
    case FROM_NOWHERE:
        from = "External";
        return 0;
    case FROM_HEDGE:
        from = hedge_names(cmop, f, false);
        return 0;
    default:
        from = from_list[f->prp_kind];
        return 0;
    }
}

// Kinds not listed fall back to the language's own keyword in paywhat_list, so paywhat must be a
// valid index into that table.
const char *label_of(int paywhat)
{
    switch (paywhat) {
    case PW_PRINCIPAL: case PW_BALANCE: case PW_UNPIK_BALANCE: return "Principal";
    case PW_INTEREST: return "Interest";
    case PW_PRINCSHORT_LOSS: return "Payback of Past Writedowns";
    case PW_PREPAYPENALTY: return "Prepayment Penalties";
    case PW_COUPONCAP_SHORT: return "Coupon Cap Shortfall";
    case PW_MORE_INTEREST: return "";
    case PW_WDBALINT_SHORT: return "Past Interest on Writedowns";
    case PW_WDBALINT: return "Current Interest on Writedowns";
    case PW_INTSHORT_COMPOUND: return "Interest on Interest Shortfall";
    case PW_INTSHORT: return "Interest Shortfall";
    case PW_NOTIONAL_BALANCE: return "Notional Balance";
    default: return paywhat_list[paywhat];
    }
}

} // namespace

// Reads the variables at the start of each SUBACCOUNT part's first segment and stops at the first
// argument that isn't one. Returns 1 as soon as subacct is found.
int cm_find_subaccount_in_subject_rule(CMO *cmop, PAY_RULE *rulep, int subacct)
{
    for (PAY_RULE_PART *p = rulep->pr_subject; p; p = p->prp_next) {
        if (p->prp_kind != SUBJ_SUBACCOUNT || p->prp_nsegs < 1) continue;
        for (PAY_RULE_ARG *a = p->prp_segs[0]; a; a = a->prap_next) {
            const int n = prap_to_subacct(cmop, a, 0);
            if (n < 0) break;
            if (n == subacct) return 1;
        }
    }
    return 0;
}

WTR_LEDGER *cm_get_pr_calcvar_ledger_p(CMO *cmop, PAY_RULE_PART *partp)
{
    auto active = [&](int var) {
        WTR_LEDGER *l = cm_get_ledger_p(cmop, LEDGER_SUBACCOUNT, var);
        return l && !l->ledger_inactive ? l : nullptr;
    };
    // A part without a chain has at most one variable, and a negative number means none.
    if (!partp->prp_calcvars) return partp->prp_var >= 0 ? active(partp->prp_var) : nullptr;
    WTR_LEDGER *found = nullptr;
    for (PR_CALCVAR *cv = partp->prp_calcvars; cv; cv = cv->prcv_next) {
        WTR_LEDGER *l = active(cv->prcv_varno);
        if (!l) continue;
        // The first active ledger found is the answer. A second one is raised as an error, but the
        // result doesn't change.
        if (!found)
            found = l;
        else
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt("multiple ledgers not allowed in one pay: rule at line %d", partp->prp_line).c_str());
    }
    return found;
}

namespace {

int target_and_label(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *p, std::string &to, std::string &what)
{
    (void)rulep;
    // Tested before anything else, so a class paid in its entirety fails even if it has a ledger.
    if (p->prp_paywhat == PW_ENTIRETY)
        return fail(cmop, cmopars_fmt("pay: CLASS ENTIRETY cannot be used with the Waterfall Report at line %d", p->prp_line));
    what = label_of(p->prp_paywhat);
    // A ledger on the part's variable beats the classes or blocks being paid and clears the label,
    // so nothing below runs.
    if (WTR_LEDGER *l = cm_get_pr_calcvar_ledger_p(cmop, p)) {
        to = l->ledger_name;
        what.clear();
        return 0;
    }
    for (int s = 0; s < p->prp_nsegs; s++)
        for (PAY_RULE_ARG *a = p->prp_segs[s]; a; a = a->prap_next) {
            // Outside class payments the codes are first read as block numbers, whatever the kind.
            // Kinds whose codes mean something else replace the result in the switch below.
            if (!p->prp_class) {
                if (a->prap_code >= 1 && a->prap_code <= cmop->cmo_nblocks)
                    join(to, unquoted(dbgname_from_blockno(cmop, a->prap_code)));
                continue;
            }
            WTR_LEDGER *l = class_ledger(cmop, a->prap_code);
            // A pay: to a split class fails at once. Unlike a from: part, it can't fall back on
            // the sub-ledgers named in subject to:.
            if (l && l->ledger_inactive) return ledger_failure(cmop, l, p->prp_line);
            join(to, l ? std::string(l->ledger_name) : std::string(cm_longname(cmo_classno_p(cmop, a->prap_code)->class_name)));
        }
    switch (p->prp_kind) {
    case PK_ACCRUE: case PK_RETURN_ACCRUAL: case PK_REDUCE: case PK_DECREMENT: case PK_INCREMENT: case PK_NONSUP_INTSHORT:
    case PK_SAMEAS:
        what = pay_list[p->prp_kind];
        break;
    case PK_CREDIT:
        // The loop above may have read these codes as blocks: credit argument 2 would have put
        // block 2's name here. Clearing first leaves only the credit names.
        to.clear();
        for (PAY_RULE_ARG *a = p->prp_nsegs > 0 ? p->prp_segs[0] : nullptr; a; a = a->prap_next)
            join(to, credit_name(credit_of(cmop, a->prap_code - 1)));
        what = p->prp_modifier == MOD_REIMBURSE || p->prp_modifier == MOD_REIMBURSE_PRO_RATA ? "Reimbursement" : "";
        break;
    case PK_SERVFEE: case PK_SELL_COLLAT:
        to = pay_list[p->prp_kind];
        what.clear();
        break;
    case PK_CASH_ACCOUNT: {
        const int g = p->prp_nsegs > 0 && p->prp_segs[0] ? p->prp_segs[0]->prap_code : 0;
        WTR_LEDGER *l = collection_ledger(cmop, g);
        what.clear();
        if (!l) {
            to = cmopars_fmt("Group %d Collection", g);
            break;
        }
        if (l->ledger_inactive) return ledger_failure(cmop, l, p->prp_line);
        // Both the collection ledger and its companion must be active to receive money, whereas a
        // from: part accepts a split companion through its sub-ledgers.
        if (l->ledger_companion && l->ledger_companion->ledger_inactive)
            return ledger_failure(cmop, l->ledger_companion, p->prp_line);
        to = l->ledger_name;
        break;
    }
    case PK_RECOLLAT: to = "Reinvest into existing pool"; what.clear(); break;
    case PK_NOWHERE: to = "External"; what.clear(); break;
    case PK_BUY_COLLAT: to = "Reinvest into new assets"; what.clear(); break;
    case PK_EXPENSE:
        // Expense numbers may have been taken for block numbers by the loop above, so those names
        // are dropped first.
        to.clear();
        what.clear();
        for (int s = 0; s < p->prp_nsegs; s++)
            for (PAY_RULE_ARG *a = p->prp_segs[s]; a; a = a->prap_next) {
                const EXPENSE *e = a->prap_item ? (const EXPENSE *)a->prap_item : cm_expno_expp(cmop, a->prap_code, 1);
                if (e) join(to, e->exp_full_name && *e->exp_full_name ? e->exp_full_name : cm_longname(e->exp_name));
            }
        break;
    case PK_HEDGE:
        to = hedge_names(cmop, p, true);
        what.clear();
        break;
    default: break;
    }
    return 0;
}

} // namespace

int cm_wtr_get_wtra_to_what(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *partp, std::string &to, std::string &what)
{
    return target_and_label(cmop, rulep, partp, to, what);
}

namespace {

int one_pay_node(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *p)
{
    // A node needs exactly one source. A rule that counts for the report but has no from: part, or
    // several, ends the set-up.
    if (!rulep->pr_from) {
        const int line = rulep->pr_pay ? rulep->pr_pay->prp_line : p->prp_line;
        return fail(cmop, cmopars_fmt("pay rule at line %d needs explicit from: rule", line));
    }
    if (rulep->pr_from->prp_next)
        return fail(cmop, cmopars_fmt("multiple from: rules not allowed near line %d", rulep->pr_from->prp_line));
    // Holds the amounts until make attaches them. If either step below fails, its destructor frees
    // them.
    AmountList am(cmop);
    std::string from, to, what;
    if (source_text(cmop, rulep, rulep->pr_from, from, am)) return 1;
    if (cm_wtr_get_wtra_to_what(cmop, rulep, p, to, what)) return 1;
    // Can be null when both ends have the same name, so readers of prp_wtrap must allow for a part
    // without a node.
    p->prp_wtrap = make(cmop, rulep->pr_label, from, to, what, p->prp_line, &am);
    return 0;
}

// Used when the source didn't already bring the rule in. A variable's ledger comes first, then
// class ledgers, then the kinds that pay outside the ledgers.
bool pay_involves_report(CMO *cmop, PAY_RULE_PART *p)
{
    if (p->prp_var > 0 && cm_get_pr_calcvar_ledger_p(cmop, p)) return true;
    if (p->prp_class) return any_class_ledger(cmop, p);
    switch (p->prp_kind) {
    case PK_CREDIT: case PK_NOWHERE: case PK_EXPENSE: case PK_HEDGE: return true;
    case PK_CASH_ACCOUNT:
        return collection_ledger(cmop, p->prp_nsegs > 0 && p->prp_segs[0] ? p->prp_segs[0]->prap_code : 0) != nullptr;
    default: return false;
    }
}

enum { ACT_SPLIT = 0, ACT_COMBINE = 1, ACT_TRANSFER = 2, ACT_RESTART = 3, ACT_INITIALIZE = 4 };

/* An ACTION: of ledgers. Splits and combines flip the class ledger and add
** one empty part per sub-ledger to the rule's calculate chain, whose node
** the interpreter moves the balance through. */
int ledger_action(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *act)
{
    const char *kw = action_list[act->prp_kind];
    const int line = act->prp_line;
    PAY_RULE_ARG *a1 = act->prp_nsegs > 0 ? act->prp_segs[0] : nullptr;
    PAY_RULE_ARG *a2 = a1 ? a1->prap_next : nullptr;
    auto var_of = [&](PAY_RULE_ARG *a) { return a ? prap_to_subacct(cmop, a, 0) : -1; };
    switch (act->prp_kind) {
    case ACT_SPLIT:
    case ACT_COMBINE: {
        WTR_LEDGER *l = a1 ? class_ledger(cmop, a1->prap_code) : nullptr;
        if (!l) return fail(cmop, cmopars_fmt("action: %s need a ledger class at line %d", kw, line));
        // All the checks come before the first flag is changed, so a refused action leaves the
        // ledgers as they were.
        if (l->ledger_nsubaccounts <= 0)
            return fail(cmop, cmopars_fmt("action: %s need a ledger class with sub-ledgers at line %d", kw, line));
        const bool split = act->prp_kind == ACT_SPLIT;
        // inactive on the class ledger means split. Splitting twice, or combining a ledger that
        // isn't split, is reported as a duplicate.
        if ((split && l->ledger_inactive) || (!split && !l->ledger_inactive))
            return fail(cmop, cmopars_fmt("action: %s duplicated at line %d", kw, line));
        // The class ledger and its sub-ledgers are never left active together by this step. Later
        // rules see the new flags, which is why rules must be set up in execution order.
        l->ledger_inactive = split ? 1 : 0;
        for (int i = 0; i < l->ledger_nsubaccounts; i++) {
            WTR_LEDGER *sub = l->ledger_subaccounts[i];
            PAY_RULE_PART *q = cm_new_rule_part(cmop, &rulep->pr_calc);
            q->prp_var = sub->ledger_entity_no;
            sub->ledger_inactive = split ? 0 : 1;
            // For a class ledger L with sub-ledgers A and B, a split makes the nodes L to A and L
            // to B, and a combine makes A to L and B to L.
            WTRAP *w = split ? make(cmop, rulep->pr_label, l->ledger_name, sub->ledger_name, "", line)
                             : make(cmop, rulep->pr_label, sub->ledger_name, l->ledger_name, "", line);
            q->prp_wtrap = w;
        }
        return 0;
    }
    case ACT_TRANSFER: {
        auto active = [&](PAY_RULE_ARG *a) {
            WTR_LEDGER *l = cm_get_ledger_p(cmop, LEDGER_SUBACCOUNT, var_of(a));
            return l && !l->ledger_inactive ? l : nullptr;
        };
        // Both ends have to be active at this point in the rules, so a transfer placed after a
        // combine of its sub-ledgers fails.
        WTR_LEDGER *from = active(a1), *to = active(a2);
        if (!from)
            return fail(cmop, cmopars_fmt("action: %s needs an active sub-ledger to transfer FROM at line %d", kw, line));
        if (!to) return fail(cmop, cmopars_fmt("action: %s needs an active sub-ledger to transfer TO at line %d", kw, line));
        act->prp_wtrap = make(cmop, rulep->pr_label, from->ledger_name, to->ledger_name, "", line);
        return 0;
    }
    case ACT_RESTART: {
        WTR_LEDGER *l = a1 ? class_ledger(cmop, a1->prap_code) : nullptr;
        if (!l) return fail(cmop, cmopars_fmt("action: %s need a ledger class at line %d", kw, line));
        // Sets only the class ledger's own flag. It makes no node and leaves the sub-ledgers as
        // they are.
        l->ledger_inactive = 0;
        return 0;
    }
    case ACT_INITIALIZE: {
        WTR_LEDGER *l = cm_get_ledger_p(cmop, LEDGER_NOTIONAL, var_of(a1));
        if (!l) return fail(cmop, cmopars_fmt("action: %s needs a NOTIONAL ledger to be initialized at line %d", kw, line));
        // The empty source shows that the balance is set rather than moved from another ledger.
        act->prp_wtrap = make(cmop, rulep->pr_label, "", l->ledger_name, "", line);
        return 0;
    }
    default:
        return 0;
    }
}

} // namespace

// Sets up one rule against the ledger state left by the rules before it, so it must be called once
// per rule and in execution order. Returns 1 when a check failed and the set-up has to stop.
int cm_setup_possible_pr_wtrap(CMO *cmop, PAY_RULE *rulep)
{
    if (rulep->pr_script) {
        // A script call has no node of its own. The rules of each list with the same script are
        // set up in its place, and a failure inside ends the caller too.
        for (int i = 0; cmop->cmo_payrule_lists && i < cmop->cmo_payrule_nlists; i++)
            for (auto *lp = (PAYRULE_LIST *)cmop->cmo_payrule_lists[i]; lp; lp = lp->prl_next)
                if (lp->prl_script == rulep->pr_script)
                    for (PAY_RULE *rp = lp->prl_rules; rp; rp = rp->pr_next)
                        if (cm_setup_possible_pr_wtrap(cmop, rp)) return 1;
        return 0;
    }
    // A '!' at the head of the calculate chain marks an action on ledgers, and the rule's pay:
    // parts are then not looked at.
    if (rulep->pr_calc && rulep->pr_calc->prp_calc_kind == '!') return ledger_action(cmop, rulep, rulep->pr_calc);
    for (PAY_RULE_PART *c = rulep->pr_calc; c; c = c->prp_next) {
        if (c->prp_var <= 0) continue;
        WTR_LEDGER *l = cm_get_ledger_p(cmop, LEDGER_SUBACCOUNT, c->prp_var);
        // An active ledger's balance may change only through a node, otherwise the report would
        // miss the change. This check passes false to fail, so the report flag is left alone, yet
        // the returned 1 still ends the set-up.
        if (l && !l->ledger_inactive)
            return fail(cmop,
                        cmopars_fmt("calculate: statement not allowed on active subaccount ledger %s at line %d; its value "
                                    "must be changed through a recordable action",
                                    cm_show_varname(cmop, c->prp_var), c->prp_line),
                        false);
    }
    // Rules that pay writedowns or exchanges get no nodes. The calculate check above still applies
    // to them.
    if (rulep->pr_has_writedown_pay || rulep->pr_pays_exchange) return 0;
    const bool from = from_involves_report(cmop, rulep);
    for (PAY_RULE_PART *p = rulep->pr_pay; p; p = p->prp_next)
        if ((from || pay_involves_report(cmop, p)) && one_pay_node(cmop, rulep, p)) return 1;
    return 0;
}

// Called twice per credit. The losses pass makes nodes for cover on the collateral, and the other
// pass makes them for blocks, classes and tranches, so an item gets its nodes in only one of the
// two.
int cm_setup_possible_cred_wtrap(CMO *cmop, CREDIT_ENHANCEMENT *cp, int losses_pass)
{
    bool interest = false;
    // Any nonzero entry means that some interest shortfall is covered.
    for (unsigned char k : cp->cred_covers_shortfalls) interest = interest || k;
    const bool loss = covers_loss(cp, losses_pass != 0);
    if (!interest && !loss) return 0;
    const bool limited = credit_limited(cmop, cp);
    const std::string from = credit_name(cp);
    for (int i = 0; i < cp->cred_on_n_items; i++) {
        const int kind = cp->cred_on_v_item_types[i], item = cp->cred_on_v_items[i];
        std::string to;
        if (kind == CRED_ITEM_COLLAT && losses_pass) {
            to = "Collat";
        } else if (!losses_pass && kind == CRED_ITEM_BLOCK) {
            to = unquoted(dbgname_from_blockno(cmop, item));
        } else if (!losses_pass && kind == CRED_ITEM_CLASS) {
            WTR_LEDGER *l = class_ledger(cmop, item);
            to = l ? l->ledger_name : cm_longname(cmo_classno_p(cmop, item)->class_name);
        } else if (!losses_pass && kind == CRED_ITEM_TRANCHE) {
            to = cm_longname(cmo_trancheno_p(cmop, item)->t_name);
        } else {
            continue;
        }
        // Each node needs its own list, since attaching one empties it. slot_kind 0 is interest
        // and 1 is loss, and the item's position i completes the slot.
        auto node = [&](int slot_kind, const char *what) {
            AmountList am(cmop);
            if (limited) am.add(FROM_CREDIT, cp->cred_no, cp);
            cm_access_credit_impwtr_action(cmop, cp, slot_kind, i, make(cmop, nullptr, from, to, what, 0, &am));
        };
        if (losses_pass) {
            node(1, "Losses");
        } else {
            if (interest) node(0, "Interest");
            if (loss) node(1, "Losses/Balance");
        }
    }
    return 0;
}

// Nodes join the list as they are made, so the calls here fix the order of the report: loss cover
// first, then collections, call proceeds and rules, and the other credit cover last.
void cm_setup_waterfall_report(CMO *cmop)
{
    auto credits = [&](int losses_pass) {
        // Stops at the first empty entry of the credit table. Credits with cred_covers_rules set
        // are left out of both passes.
        for (int c = 0; cmop->cmo_vcredp && c < cmop->cmo_ncredits && cmop->cmo_vcredp[c]; c++)
            if (!cmop->cmo_vcredp[c]->cred_covers_rules) cm_setup_possible_cred_wtrap(cmop, cmop->cmo_vcredp[c], losses_pass);
    };
    credits(1);
    collections(cmop);
    // One node in slot 0 serves all redemptions paid through the waterfall, so the search ends at
    // the first of them.
    if (collection_ledger(cmop, 0))
        for (OPTREDEEM *op = cmop->cmo_first_optrp; op; op = op->optr_next)
            if (op->optr_distr_p == OPTR_DISTR_P_WATERFALL || op->optr_distr_p == OPTR_DISTR_P_WATERFALL_ALL) {
                call_proceeds(cmop, 0);
                break;
            }
    auto *lp = cmop->cmo_payrule_lists ? (PAYRULE_LIST *)cmop->cmo_payrule_lists[0] : nullptr;
    const char *npm = cmop->cmo_non_paymonth_section;
    if (lp) {
        // The non-payment-month section runs through its rules first, wherever they stand in the
        // list. The loop below skips them, because a second set-up would repeat their ledger
        // splits.
        for (PAY_RULE *rp = lp->prl_rules; rp; rp = rp->pr_next)
            if (npm && same_section(rp->pr_section, npm) && cm_setup_possible_pr_wtrap(cmop, rp)) return;
        const char *prev = nullptr;
        bool first = true;
        for (PAY_RULE *rp = lp->prl_rules; rp; rp = rp->pr_next) {
            if (npm && same_section(rp->pr_section, npm)) {
                prev = rp->pr_section;
                first = false;
                continue;
            }
            // On entering a named section, each redemption that pays through it gets its call
            // proceeds node just before the section's first rule. For sections A, A, B this
            // happens before the first A and before B.
            if ((first || !same_section(rp->pr_section, prev)) && rp->pr_section && collection_ledger(cmop, 0))
                for (OPTREDEEM *op = cmop->cmo_first_optrp; op; op = op->optr_next)
                    if (op->optr_distr_rules && !strcmp(op->optr_distr_rules, rp->pr_section))
                        call_proceeds(cmop, op->optr_no);
            // Updated before the set-up call and also for skipped rules, so a section counts as
            // new whenever it differs from that of the rule directly before.
            prev = rp->pr_section;
            first = false;
            if (cm_setup_possible_pr_wtrap(cmop, rp)) return;
        }
    }
    credits(0);
    // Three numbers: a switch, a first period and a last period, as cm_point_wtr_action_list reads
    // them. A window that is already there is kept.
    if (!cmop->cmo_wtr_window)
        cmop->cmo_wtr_window = (int32_t *)norvasys_sizemalloc_exact(3 * sizeof(int32_t), cmopars_sysp(cmop), nullptr);
}

WTRAP *cm_create_new_wtrap(CMO *cmop, PAY_RULE_LABEL *lblp, const char *from, const char *to, const char *what,
                           const char *as)
{
    if (lblp) {
        // Texts on the rule's label replace the generated ones one by one, so a label may set just
        // one of them.
        if (lblp->lbl_from) from = lblp->lbl_from;
        if (lblp->lbl_to) to = lblp->lbl_to;
        if (lblp->lbl_what) what = lblp->lbl_what;
        if (lblp->lbl_as) as = lblp->lbl_as;
    }
    // Tested after the label texts are in place, because a label can make the ends equal or
    // different. Null and empty count as equal here.
    if (!strcmp(from ? from : "", to ? to : "")) return nullptr;
    WTRAP *w = cmopars_zalloc<WTRAP>(cmop);
    // Numbers start at 1 and are taken only by nodes that are really made, so they have no gaps.
    w->wtrap_no = ++cmop->cmo_n_wtrap;
    w->wtrap_from = dup_text(cmop, from);
    w->wtrap_to = dup_text(cmop, to);
    w->wtrap_what = dup_text(cmop, what);
    w->wtrap_as = dup_text(cmop, as);
    cmopars_append(&cmop->cmo_wtrap_list, w, &WTRAP::wtrap_next);
    return w;
}

// Reads when value is null and stores otherwise. Tables 0 and 1 are indexed by group and table 2
// by redemption number, with slot 0 kept for the general waterfall.
WTRAP *cm_access_impwtr_action(CMO *cmop, int array, int index, WTRAP *value)
{
    if (array < 0 || array > 2) return nullptr;
    const int n = array < 2 ? WTR_GROUP_SLOTS : cmop->cmo_n_optredeems + 1;
    if (index < 0 || index >= n) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("waterfall report: implied action slot %d outside 0 .. %d", index, n - 1).c_str(), "", "");
        return nullptr;
    }
    WTRAP **&v = cmop->cmo_v_impwtr_action[array];
    // The stored size is checked as well, since the table keeps the length it had when it was
    // allocated even if the number of redemptions has changed.
    if (!value) return v && index < cmop->cmo_n_impwtr_action[array] ? v[index] : nullptr;
    if (!v) {
        v = (WTRAP **)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(WTRAP *), cmopars_sysp(cmop), nullptr);
        cmop->cmo_n_impwtr_action[array] = n;
    }
    v[index] = value;
    return value;
}

WTRAP *cm_access_credit_impwtr_action(CMO *cmop, CREDIT_ENHANCEMENT *credp, int kind, int item, WTRAP *value)
{
    // Two slots for each covered item, interest first. With three items there are six slots, and
    // the loss slot of item 2 is 1 + 2 * 2 = 5, the last one.
    const int n = 2 * credp->cred_on_n_items, slot = kind + 2 * item;
    if (slot < 0 || slot >= n) return nullptr;
    if (!value) return credp->cred_v_impwtr_action ? credp->cred_v_impwtr_action[slot] : nullptr;
    if (!credp->cred_v_impwtr_action)
        credp->cred_v_impwtr_action =
            (WTRAP **)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(WTRAP *), cmopars_sysp(cmop), nullptr);
    credp->cred_v_impwtr_action[slot] = value;
    return value;
}

void cm_free_wtrf_list(CMO *cmop, WTRF **listpp)
{
    WTRF *e = *listpp;
    *listpp = nullptr;
    while (e) {
        // Read before the entry is freed, since the link lives inside it.
        WTRF *next = e->wtrf_next;
        norvasys_free(e, sizeof *e, cmopars_sysp(cmop), nullptr);
        e = next;
    }
}

void cm_setup_wtrap_run_vects(CMO *cmop)
{
    NORVASYS *sysp = cmopars_sysp(cmop);
    /* Entries 0 .. the run's last period counted from the earlier of the
    ** first forecast period and the run's first period, plus one. */
    const int from = std::min(cmop->cmo_startper, cmop->cmo_first_curper);
    // With a forecast start of 5, a first period of 3 and a last of 10, from is 3 and n is 9.
    // Entries 1 to 8 then hold periods 3 to 10, and entry 0 is extra. A last period before from
    // still gives two entries.
    const int n = std::max(cmop->cmo_last_curper - from, 0) + 2;
    for (WTRAP *w = cmop->cmo_wtrap_list; w; w = w->wtrap_next) {
        norvasys_free(w->wtrap_v_amt, 0, sysp, nullptr);
        norvasys_free(w->wtrap_v_avail, 0, sysp, nullptr);
        // Cleared before allocating, so a raise in between can't leave pointers to memory that is
        // already freed.
        w->wtrap_v_amt = w->wtrap_v_avail = nullptr;
        w->wtrap_v_amt = (double *)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(double), sysp, nullptr);
        // Only nodes with amount entries get this vector. Null tells cm_point_wtr_action_list that
        // there is no available amount to show.
        if (w->wtrap_wtrf_list)
            w->wtrap_v_avail = (double *)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(double), sysp, nullptr);
    }
}

// Frees the nodes with all they own. Pointers to nodes in rule parts and in the credits' own
// tables aren't touched here, so they must not be followed afterwards.
void cm_free_wtrap_list(CMO *cmop)
{
    NORVASYS *sysp = cmopars_sysp(cmop);
    WTRAP *w = cmop->cmo_wtrap_list;
    cmop->cmo_wtrap_list = nullptr;
    while (w) {
        WTRAP *next = w->wtrap_next;
        for (char *t : {w->wtrap_from, w->wtrap_to, w->wtrap_what, w->wtrap_as}) norvasys_free(t, 0, sysp, nullptr);
        norvasys_free(w->wtrap_v_amt, 0, sysp, nullptr);
        norvasys_free(w->wtrap_v_avail, 0, sysp, nullptr);
        // Only nodes of kind 0 own their entry list; for other kinds it is left alone.
        if (w->wtrap_kind == 0) cm_free_wtrf_list(cmop, &w->wtrap_wtrf_list);
        norvasys_free(w, sizeof *w, sysp, nullptr);
        w = next;
    }
    cmop->cmo_n_wtrap = 0;
    for (int i = 0; i < 3; i++) {
        // These tables only point to nodes freed above, so just the arrays go. The sizes return to
        // 0 with them, and a new set-up can allocate afresh.
        norvasys_free(cmop->cmo_v_impwtr_action[i], 0, sysp, nullptr);
        cmop->cmo_v_impwtr_action[i] = nullptr;
        cmop->cmo_n_impwtr_action[i] = 0;
    }
    norvasys_free(cmop->cmo_wtr_window, 0, sysp, nullptr);
    cmop->cmo_wtr_window = nullptr;
}

// Gives the amount the node's source has at this moment. A missing node, an empty list or an entry
// of an unknown kind gives 0.
double cm_calc_wtra_from_list(CMO *cmop, WTRAP *wtrap)
{
    const WTRF *e = wtrap ? wtrap->wtrap_wtrf_list : nullptr;
    if (!e) return 0.0;
    double value = 0.0;
    bool first = true;
    for (; e; e = e->wtrf_next) {
        switch (e->wtrf_kind) {
        case FROM_SUBACCOUNT: {
            const double v = cmsymbl_get_symvar_value(cmop, e->wtrf_no, -1, -1, nullptr, 0, 0);
            // Several variables limit each other: balances of 100 and 60 give 60. Class, credit
            // and cash entries add up instead, so 100 and 60 give 160. The first entry must
            // replace the starting 0, or the minimum could never be positive.
            value = first ? v : std::min(value, v);
            break;
        }
        case FROM_CLASS:
            /* The cash the class holds for its blocks and subclasses. */
            if (const CLASS *cp = e->wtrf_p ? (const CLASS *)e->wtrf_p : cmo_classno_p(cmop, e->wtrf_no))
                value += cp->class_account;
            break;
        case FROM_CREDIT:
            value += cm_credit_run_available(cmop, (CREDIT_ENHANCEMENT *)e->wtrf_p, 16);
            break;
        case FROM_CASH_ACCOUNT:
            // Group 0 is the deal's single collection account, and numbered groups have their own
            // cash.
            value += e->wtrf_no > 0 ? cm_grp_cash(cmop, e->wtrf_no, nullptr) : cmop->cmo_collection_acct;
            break;
        default:
            return 0.0;
        }
        first = false;
    }
    return value;
}

// Periods count from 1 at the run's first period. Null means there is nothing to show for this
// one; otherwise every node is pointed at its amounts before the list is returned.
WTRAP *cm_point_wtr_action_list(CMO *cmop, int period)
{
    const int32_t *window = cmop->cmo_wtr_window;
    if (period < 1 || !window || !window[0]) return nullptr;
    // A bound of 0 or less is open. With a window from 12 to 0, every period from 12 on passes.
    if ((window[1] > 0 && period < window[1]) || (window[2] > 0 && period > window[2])) return nullptr;
    /* The run's vectors hold its periods from the first one on. */
    if ((int64_t)cmop->cmo_first_curper + period - 1 > (int64_t)cmop->cmo_last_curper) return nullptr;
    for (WTRAP *w = cmop->cmo_wtrap_list; w; w = w->wtrap_next) {
        w->wtrap_cur_amt = w->wtrap_v_amt ? w->wtrap_v_amt[period] : 0.0;
        // Points into the vector rather than copying, so it holds only until
        // cm_setup_wtrap_run_vects or cm_free_wtrap_list runs again.
        w->wtrap_cur_avail = w->wtrap_v_avail ? &w->wtrap_v_avail[period] : nullptr;
    }
    return cmop->cmo_wtrap_list;
}
