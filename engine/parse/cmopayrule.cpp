/*
** Payment rules: the keyword tables of rule parts and arguments, and the
** small services the deal-language readers use.
*/
#include "engine/parse/cmopayrule.h"

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

// A keyword's position is its stored code, so a word inserted in the middle changes the codes
// after it and breaks the FROM_ constant in the header: CREDIT_ENHANCEMENT must stay at 7. The
// closing null marks the end, as no count is kept.
const char *const from_list[] = {"BOND_VALUE",  "ACCRUAL",       "SPREAD",     "REMAINING_CONSTRAINED",
                                 "SUBACCOUNT",  "BLOCK",         "CLASS",      "CREDIT_ENHANCEMENT",
                                 "NONSUP_INTSHORT", "CASH_ACCOUNT", "NOWHERE", "HEDGE",
                                 "TEST_FROM",   nullptr};

// Codes are separate from those of from_list, even for words in both: CASH_ACCOUNT is 17 here but
// 9 there. The PAY_ constants fix several positions, up to BUY_COLLAT at 20.
const char *const pay_list[] = {"CONSTANT_RATIO", "ACCRUE",      "SEQUENTIAL",  "RETURN_ACCRUAL", "PRO_RATA",
                                "ORIGINAL_RATIO", "REDUCE",      "COUPON",      "CREDIT_ENHANCEMENT",
                                "CONCURRENT",     "RATIO",       "AS_INTEREST", "DECREMENT",      "INCREMENT",
                                "SERVFEE",        "NONSUP_INTSHORT", "SAMEAS",  "CASH_ACCOUNT",   "RECOLLAT",
                                "NOWHERE",        "BUY_COLLAT",  "EXPENSE",     "HEDGE",          "SELL_COLLAT",
                                "xDRF_ADDLX",     "TEST_PAY",    nullptr};

// Longer words stand before the shorter ones they begin with, such as WDBALINT_SHORT (22) before
// WDBALINT (23); a lookup that matched by prefix would otherwise stop at the short word.
// prp_paywhat keeps the position in one unsigned byte.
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

// Keeps values in order of first arrival and scans the whole vector on each call. Capacity is not
// stored but worked out from the count, so a vector must get the same step throughout: with four
// entries grown by step 4, a call with step 5 would see no need to grow and write past the end.
void cmo_add_int_to_vector(CMO *cmop, int32_t value, int32_t **vectp, int32_t *np, int step)
{
    for (int32_t i = 0; i < *np; i++)
        if ((*vectp)[i] == value) return;
    // A step of zero would make the remainder below a division by zero.
    if (step < 1) step = 1;
    // This also holds for an empty vector, so the first value makes the first allocation. With
    // step 4 the vector grows at counts 0, 4 and 8; at 8 it goes from 32 to 48 bytes.
    if (*np % step == 0) {
        /* The vector is full: its capacity is the count rounded up to the step. */
        int64_t old_size = (int64_t)*np * (int64_t)sizeof(int32_t);
        int64_t new_size = old_size + (int64_t)step * (int64_t)sizeof(int32_t);
        auto *nv = (int32_t *)norvasys_realloc(*vectp, old_size, new_size, &cmop->cmo_sys, nullptr);
        // The caller's pointer and count stay as they were and the value is not added. A duplicate
        // leaves the count unchanged too, so the count alone does not tell the two cases apart.
        if (!nv) return; /* out of memory, already reported */
        *vectp = nv;
    }
    (*vectp)[(*np)++] = value;
}

// An ordinary definition, not a weak one, so the built version has to replace it here; a second
// definition elsewhere would clash at link time.
void cmo_start_group_rules_qa(CMO *cmop, TRANCHE *, int)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cmo_start_group_rules_qa: not yet supported", "", "");
}

/* ---- Expenses: not built yet ---- */

#include "engine/parse/cmodefine_svc.h"

/* The miscellaneous values of triggers and expenses and the IRR and
** make-whole records come with the payment-rule records. */
int cm_trigmiscvalp(CMO *cmop, struct TRIGGER *, const char *)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_trigmiscvalp: not yet supported", "", "");
    // Reached only if cm_errdie returns to its caller.
    return -1;
}

int cm_expmiscvalp(CMO *cmop, void *, const char *)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_expmiscvalp: not yet supported", "", "");
    return -1;
}


/* The schedule check of deal validation, as the amortisation terms call it. */
struct SCHED *validate_amort_schedule(CMO *cmop, int, const char *, int, void *, int, double)
{
    // Raised for any arguments, so a deal that reaches this check stops here even when its
    // schedule is valid.
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "validate_amort_schedule: not yet supported", "", "");
    return nullptr;
}
