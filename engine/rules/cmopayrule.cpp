/*
** Payment rules: the keyword tables of rule parts and arguments, and the
** small services the deal-language readers use.
*/
#include "engine/rules/cmopayrule.h"
#include "engine/symbols/cmosymbl.h"

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

// Tables of the rule keywords, followed by small helpers that work on rule parts and arguments. A
// keyword's position is the code stored in the records, and the enums in the header repeat many of
// these positions as fixed numbers, so inserting or reordering entries changes the meaning of
// codes. For example, CREDIT_ENHANCEMENT is 7 here but 8 in pay_list. Each table ends with nullptr
// instead of carrying a count.
const char *const from_list[] = {"BOND_VALUE",  "ACCRUAL",       "SPREAD",     "REMAINING_CONSTRAINED",
                                 "SUBACCOUNT",  "BLOCK",         "CLASS",      "CREDIT_ENHANCEMENT",
                                 "NONSUP_INTSHORT", "CASH_ACCOUNT", "NOWHERE", "HEDGE",
                                 "TEST_FROM",   nullptr};

const char *const pay_list[] = {"CONSTANT_RATIO", "ACCRUE",      "SEQUENTIAL",  "RETURN_ACCRUAL", "PRO_RATA",
                                "ORIGINAL_RATIO", "REDUCE",      "COUPON",      "CREDIT_ENHANCEMENT",
                                "CONCURRENT",     "RATIO",       "AS_INTEREST", "DECREMENT",      "INCREMENT",
                                "SERVFEE",        "NONSUP_INTSHORT", "SAMEAS",  "CASH_ACCOUNT",   "RECOLLAT",
                                "NOWHERE",        "BUY_COLLAT",  "EXPENSE",     "HEDGE",          "SELL_COLLAT",
                                "xDRF_ADDLX",     "TEST_PAY",    nullptr};

// Where one name begins with another, the longer stands first: INTSHORT_NSINT_FULL before
// INTSHORT_NSINT, and both before INTSHORT. A prefix match in table order depends on that. The PW_
// enum must stay in step.
const char *const paywhat_list[] = {"PRINCIPAL",
                                    "BALANCE",
                                    "INTEREST",
                                    "LOSS_INTEREST",
                                    "INTSHORT_LOSS",
                                    "INTSHORT_NSINT_FULL",
                                    "INTSHORT_NSINT_PART",
                                    "INTSHORT_NSINT_xxLOSS",
                                    "INTSHORT_NSINT_SSRA",
                                    "INTSHORT_NSINT",
                                    "PRINCSHORT_LOSS",
                                    "ALLOCSHORT",
                                    "ENTIRETY",
                                    "NSINTSHORT",
                                    "WRITEDOWN",
                                    "PREPAYPENALTY",
                                    "NEGAM",
                                    "COUPONCAP_SHORT",
                                    "WRITEUP_PRINCSHORT_LOSS",
                                    "WRITEUP",
                                    "MORE_INTEREST",
                                    "DEFERINT",
                                    "WDBALINT_SHORT",
                                    "WDBALINT",
                                    "INTSHORT_COMPOUND",
                                    "INTSHORT",
                                    "NOTIONAL_BALANCE",
                                    "UNPIK_BALANCE",
                                    "WDBAL_ENTIRETY",
                                    nullptr};

// The capacity is not stored but inferred from the count and step, so a vector must be grown with
// the same step throughout its life. With step 4, room is added at counts 0, 4 and 8; switching to
// step 8 at count 4 would skip the growth and write past the end.
void cmo_add_int_to_vector(CMO *cmop, int32_t value, int32_t **vectp, int32_t *np, int step)
{
    for (int32_t i = 0; i < *np; i++)
        if ((*vectp)[i] == value) return;
    // Keeps the modulo below from dividing by zero; a step of zero or less grows by one entry each
    // time.
    if (step < 1) step = 1;
    if (*np % step == 0) {
        /* The vector is full: its capacity is the count rounded up to the step. */
        int64_t old_size = (int64_t)*np * (int64_t)sizeof(int32_t);
        int64_t new_size = old_size + (int64_t)step * (int64_t)sizeof(int32_t);
        auto *nv = (int32_t *)norvasys_realloc(*vectp, old_size, new_size, &cmop->cmo_sys, nullptr);
        // The vector and its count stay as they were, so the value is simply not added and the
        // caller gets no result to test.
        if (!nv) return; /* out of memory, already reported */
        *vectp = nv;
    }
    (*vectp)[(*np)++] = value;
}

const char *const mainrule_list[] = {"!----", "----",  "WHEN",     "CALCULATE", "FROM", "SUBJECT", "PAY",    "GOTO",
                                     "RECEIVE", "PRINT", "ALLOCATE", "SET",       "{",    "}",       "ACTION", "LABEL",
                                     nullptr};

// IS_TRUE must stay at position 12, the value of WHEN_IS_TRUE.
const char *const when_list[] = {"IS_THERE",    "JUMP_LT",      "JUMP_LE",        "JUMP_GT", "JUMP_GE",  "IS_AFTER",
                                 "IS_BEFORE",   "JUMP_TRIGGERED", "NOT_THERE",    "IS_MONTH", "ON_OR_AFTER",
                                 "ON_OR_BEFORE", "IS_TRUE",     "JUMP",           "INDEX",   "DATE",     "TEST_WHEN",
                                 nullptr};

const char *const subject_list[] = {"AMORT_SCHED", "BALANCE_SCHED", "FACTOR_SCHED", "CEILING",
                                    "ORIGINAL_PROPORTION", "PROPORTION", "NON_MONTHLY", "SUBACCOUNT",
                                    "PAYRULE_OK",  "PAYOUT_PCT",    "TEST_SUBJTO",  nullptr};

const char *const action_list[] = {"LEDGER_SPLIT", "LEDGER_COMBINE", "LEDGER_TRANSFER", "LEDGER_RESTART",
                                   "LEDGER_INITIALIZE", nullptr};

// Stored as 9501 plus the position: CURRENT, at 2, becomes 9503, which is RK_CURRENT.
const char *const rulekey_list[] = {"NOT",       "PRINCPMT",  "CURRENT",  "ENFORCE",
                                    "ASIS",      "EXCESS",    "GROUP",    "REIMBURSE",
                                    "NEGATIVE",  "SHORTFALL", "REIMBURSE PRO_RATA", "INCLUDING_PAIDDOWN",
                                    nullptr};

const char *const jumpt_list[] = {"SLIPPERY", "STICKY", nullptr};
const char *const jumps_list[] = {"BALANCE", "FACTOR", "REDUCE_FACTOR", "PRINCIPAL", nullptr};
const char *const payrule_ok_list[] = {"BUCKET_TIPPING", nullptr};
const char *const cm_cred_claim_bucket_ruletype_list[] = {"NEWCLAIM", "DEFERCLAIM_OLD", "DEFERCLAIM_INT", nullptr};
// Runs parallel to bool2_list, so a position means the same comparison in both: 3 is GE here and
// ">=" there.
const char *const bool_list[] = {"LT", "LE", "GT", "GE", "EQ", "NE", nullptr};
/* The first and third entries keep their blank: "<" alone before a digit
** is no comparison. */
const char *const bool2_list[] = {"< ", "<=", "> ", ">=", "==", "<>", nullptr};

// Sets only the fields whose starting value is not zero; the others rely on the record having been
// allocated zero-filled.
void cm_init_prap(CMO *cmop, PAY_RULE_ARG *prap)
{
    prap->prap_trno = -1;
    prap->prap_line = cmop->cmo_pars_status.cmo_pars_lineno;
}

// A null rule or one without SUBJECT TO parts gives 0.
int cm_is_payrule_ok(CMO *, PAY_RULE *rulep, int code)
{
    for (PAY_RULE_PART *partp = rulep ? rulep->pr_subject : nullptr; partp; partp = partp->prp_next) {
        if (partp->prp_kind != SUBJECT_PAYRULE_OK || !partp->prp_segs) continue;
        // Only the first argument section is searched; codes in later sections do not count.
        for (PAY_RULE_ARG *prap = partp->prp_segs[0]; prap; prap = prap->prap_next)
            if (prap->prap_code == code) return 1;
    }
    return 0;
}

void cm_addto_prcalcvar_list(CMO *cmop, PAY_RULE_PART *partp, int varno, EXPR index_exprp)
{
    auto *cvp = (PR_CALCVAR *)norvasys_sizemalloc_exact(sizeof(PR_CALCVAR), &cmop->cmo_sys, nullptr);
    // The node is used right after this, so the fatal level must not return.
    if (!cvp) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Out of memory for a calculated variable", "", "");
    cvp->prcv_varno = varno;
    // The node takes over the expression, so the caller must not free it.
    cvp->prcv_index_expr = index_exprp;
    // Walking the links rather than the nodes lets an empty chain and a filled one share the same
    // append, and keeps the order of the calls. The new node's own link is not set here; it ends
    // the chain because the record comes zero-filled.
    PR_CALCVAR **linkp = &partp->prp_calcvars;
    while (*linkp) linkp = &(*linkp)->prcv_next;
    *linkp = cvp;
    // A negative number still gets its node but marks no variable.
    if (varno >= 0)
        if (SYMVAR_INFO *ep = cm_symvar_entry(cmop, varno)) ep->symvar_calc_by_rules = 1;
}

/* ---- Deal validation: not built yet ---- */

#include "engine/lang/cmodefine_svc.h"

