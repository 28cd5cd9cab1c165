/*
** Payment-rule validation: cm_validate_rules runs once per deal after
** every record is read, checks the rules against each other and against the
** deal, rewrites some of them into the form the rule interpreter executes
** (duplicate from: CLASS parts removed, default from: parts added) and sets
** the marks the period engine and the interpreter read.
**
** Modules: cmovalidate_rules.cpp (the pass order and the checks that belong
** to no statement kind), cmovalidate_when.cpp (WHEN and goto:, schedule
** contexts), cmovalidate_from.cpp (from: and the default from: parts, the
** source class of a rule), cmovalidate_pay.cpp (subject to: and pay:),
** cmovalidate_conc.cpp (concurrent rules), cmovalidate_deal.cpp (the
** deal-level checks), cmovalidate.cpp (the passes not built yet).
**
** Ownership: default parts and arguments are records of the deal, allocated
** zero-filled in its memory context and released with its rule lists.
*/
#ifndef CMOVALIDATE_H
#define CMOVALIDATE_H

#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmolists_min.h"

/* ---- The driver ---- */

void cm_validate_rules(CMO *cmop);

/* ---- WHEN and goto: ---- */

void validate_when_rules(CMO *cmop, PAY_RULE *rulep);
void validate_goto_rules(CMO *cmop, PAY_RULE *rulep);
/* Fatal "Argument must be a comparison operator." unless the code, taken
** unsigned, is at most 5. */
void valid_bool_test(CMO *cmop, PAY_RULE_ARG *prap);
/* The argument's code; a code outside 1 .. schedules raises the
** always-fatal "Bad schedule #" unless allow_zero is set. */
int valid_sched_num(CMO *cmop, PAY_RULE_ARG *prap, int allow_zero);
/* Fixes the schedule's rule context, or stops when another use fixed a
** different one. */
void valid_schedtype(CMO *cmop, SCHED *schedp, int context);
/* SCH"name" (cut at 250 characters) for a named schedule, else its number;
** the number of characters written (bounded by size). */
int cm_sprintf_sched_name(char *buf, size_t size, const SCHED *schedp);

/* Rule contexts of schedules. */
enum {
    SCHED_CTX_JUMP_BALANCE = 9100,
    SCHED_CTX_JUMP_PRINCIPAL = 9103,
    SCHED_CTX_BALANCE_SCHED = 9150,
    SCHED_CTX_FACTOR_SCHED = 9151,
    SCHED_CTX_AMORT_SCHED = 9152
};
/* Jump types. */
enum { SCHED_JUMP_SLIPPERY = 990, SCHED_JUMP_STICKY = 991 };

/* ---- from: ---- */

void validate_from_rules(CMO *cmop, PAY_RULE *rulep);
void cm_build_default_from_rule(CMO *cmop, PAY_RULE *rulep);
/* The 16 accepted codes of from: combinations (kinds in base 32). */
extern const int from_combo_list[16];
/* The class a rule without an explicit class source pays from, or NULL. */
struct CLASS *cm_deduce_class_from_pay_rule(CMO *cmop, PAY_RULE *rulep);
/* The first class at or above classp that is not a dummy class. rule: the
** pay chain of the rule asking, or NULL; caller names the caller. */
struct CLASS *cm_go_up_if_dummy(CMO *cmop, struct CLASS *classp, PAY_RULE_PART *rule, const char *caller);
/* n for an argument coded 9700 + n with n below the #var count, else -1
** (with must, first the fatal "FROM: SUBACCOUNT not V0..V9"). */
int prap_to_subacct(CMO *cmop, PAY_RULE_ARG *prap, int must);

/* The i-th root-listed group (1-based): group i, or with a ROOT_LIST root
** group the i-th of its subgroups; -1 none. */
int cm_root_listed_group(CMO *cmop, int i);
/* Group G (at least 1) is root-listed: with a ROOT_LIST root group, its
** first group directly above is the root group; else G is at most the
** number of the root class's children. */
bool cm_group_is_root_listed(CMO *cmop, int G);

/* ---- The passes of later issues ---- */

/* The later passes the driver calls, through a table that tests may fill
** with doubles; cm_validate_later_svc_reset puts the real ones back. */
struct CmValidateLaterSvc {
    void (*validate_subjto_rules)(CMO *, PAY_RULE *);
    void (*validate_pay_rules)(CMO *, PAY_RULE *);
    void (*prepare_conc_rules)(CMO *, PAY_RULE *);
    void (*setup_waterfall_report)(CMO *);
    void (*deal_level_rule_checks)(CMO *);
};
CmValidateLaterSvc &cm_validate_later_svc();
void cm_validate_later_svc_reset();

void validate_subjto_rules(CMO *cmop, PAY_RULE *rulep);
/* The EXCHANGE check and the checks and marks of every pay part. */
void cm_validate_pay_rules(CMO *cmop, PAY_RULE *rulep);
/* The PROPORTION reordering and alter_enforce_conc_rules. */
void cm_prepare_conc_rules(CMO *cmop, PAY_RULE *rulep);
void cm_setup_waterfall_report(CMO *cmop);
/* Unpaid blocks, write-ups, unreferenced schedules, the RPL default. */
void cm_validate_deal_level_rules(CMO *cmop);

/* ---- Shared by the validation modules ---- */

/* Visits every rule of the deal in the order of cmo_payrule_lists (its
** slots, each a chain of lists) and within a list in rule order; fn(rule)
** returning false ends the walk. */
template <class F> void cm_for_each_payrule(CMO *cmop, F fn)
{
    for (int i = 0; cmop->cmo_payrule_lists && i < cmop->cmo_payrule_nlists; i++)
        for (auto *lp = (PAYRULE_LIST *)cmop->cmo_payrule_lists[i]; lp; lp = lp->prl_next)
            for (PAY_RULE *rp = lp->prl_rules; rp; rp = rp->pr_next)
                if (!fn(rp)) return;
}

#endif
