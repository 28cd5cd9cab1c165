/*
** Pool keywords that write sub-records and formulas of a pool: STEPUP and
** the ARM ROUNDING rules, the formulas of the servicing record (ADDL_BALRED,
** ADDL_PMT, INTRATESWAP and the two lock-out formulas), paid-in-kind terms,
** deferred interest, arrearage, accreted balances, cash sub-account
** fractions and LOAN_ATTR lists.
*/
#include <cstring>
#include <string>

#include "engine/records/groups/cmogroup_setup.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/load/cmoinfo.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmoloanterm_int.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/collat/loanterms/cmopiexpr.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/qelm_alter_bits.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"

namespace {

// Reads the arguments of a pool's record keywords and stores them in records that hang off the
// pool. Control enters through cm_pool_kw_records, which picks a handler by keyword code; the
// handler then reads its own text at the shared parse cursor. STEPUP and ROUNDING work on the
// pool's ARM record, LOAN_ATTR on its attribute list, and the other handlers on its servicing
// record or a sub-record below it. PIK, DEFERINT, ARREARAGE and CASH_SUBACCOUNT_FRAC reuse a
// sub-record that exists, so repeating one of them overwrites only the items it names. Several
// handlers also raise flags on the deal.
template <class T> T *sub_record(CMO *cmop, void *&slot)
{
    // The slot is taken by reference, so a new record belongs to its owner before any item is read
    // into it. The cast is unchecked: a slot must be used with one record type throughout.
    if (!slot) slot = cmopars_zalloc<T>(cmop);
    return (T *)slot;
}

/* ---- STEPUP ---- */

void stepup(CMO *cmop, PoolKwCtx &k)
{
    // Puts the ARM record in step-up mode, reads the step list and takes the current rate and the
    // months to the next change from the step that matches the pool's age.
    POOL_INFO *pip = k.pip;
    if (pip->pi_servp && pip->pi_servp->piserv_expr_grossrate)
        cm_pool_fatal(cmop, "STEPUP loans can't have gross rate formulas");
    PI_ARM *ap = cm_malloc_pi_armp(cmop, pip, k.defines_pool, ARM_MODE_STEPUP);
    STEPUP_INFO *old = (STEPUP_INFO *)ap->arm_stepupp;
    // Only the local copy of the pointer is passed, so arm_stepupp keeps the old address until it
    // is assigned below; nothing in between may read it.
    cm_free_stepup_info(cmop, &old);
    STEPUP_INFO *up = cmopars_zalloc<STEPUP_INFO>(cmop);
    // The list is attached before it is read, so the ARM record already owns it if the reader
    // fails.
    ap->arm_stepupp = up;
    cm_pars_stepup_info(cmop, pip, up);
    // An age that was not given counts as 0 and is stored as such, because the marker value would
    // spoil the comparisons and the subtraction below.
    if (pip->pi_wala == PI_NOT_SET_INT) pip->pi_wala = 0;
    const int32_t age = pip->pi_wala;
    // Finds the first step whose month is not below the age. With months 12, 24, 36 and age 20, 12
    // is passed and cur stops at 1.
    int cur = 0;
    while (cur < up->stepup_nsteps && up->stepup_vmonths[cur] < age) cur++;
    // The age is past the last step. The last step is used if the deal keeps finished lists;
    // otherwise the ARM record goes and the loan is no longer a step-up.
    if (cur >= up->stepup_nsteps) {
        cur = up->stepup_nsteps - 1;
        if (cmop->cmo_stepup_keep_finished != 1 && cmop->cmo_stepup_keep_finished != 2) {
            cmo_free_pi_armp(cmop, &pip->pi_armp);
            // The context must not go on pointing at the record just freed.
            k.armp = nullptr;
            return;
        }
    }
    if (cur < 0) return; /* a list without steps was refused by its reader */
    ap->arm_indexno = -1;
    ap->arm_margin = 999.0;
    // Months 24 and age 20 give 1 - 20 + 24 = 5; age 24 gives 1. A finished list that is kept
    // gives zero or less.
    ap->arm_nmos_till_reset = ap->arm_nmos_till_pmt_reset = 1 - age + up->stepup_vmonths[cur];
    ap->arm_resetper = ap->arm_pmt_resetper = 9999;
    ap->arm_rate_ceiling = 99999.0;
    // The step's value is taken as the whole gross rate, not added to an earlier one.
    ap->arm_gross_rate = ap->arm_start_gross_rate = up->stepup_vincr[cur];
    cmop->cmo_has_stepup = 1;
    k.armp = pip->pi_armp;
}

/* ROUNDING ( target , method , number ): one more rule; rounding code 4. */
const char *const arm_rounding_target_list[] = {"INDEX", "NETRATE", "GROSSRATE", nullptr};
// The position in these two lists plus one is the stored code, so reordering the words changes
// what is stored.
const char *const arm_rounding_method_list[] = {"CEIL", "FLOOR", "ROUND", nullptr};

// Appends one rule, so that rules stay in the order written. ( NETRATE , FLOOR , 0.125 ) is stored
// as target 2, method 2 and 0.125.
void rounding(CMO *cmop, PI_ARM *ap)
{
    /* The rule is read whole before its record is made, so that a rule
    ** that fails part-way leaves nothing behind. */
    pars_exact_char(cmop, '(');
    const int target = pars_ith_name_from_list2(cmop, arm_rounding_target_list, 0, 1, 2, 0) + 1;
    pars_exact_char(cmop, ',');
    const int method = pars_ith_name_from_list2(cmop, arm_rounding_method_list, 0, 1, 2, 0) + 1;
    pars_exact_char(cmop, ',');
    const double to = pars_dbl(cmop);
    pars_exact_char(cmop, ')');
    ARM_ROUNDING *r = cmopars_zalloc<ARM_ROUNDING>(cmop);
    r->round_target = target;
    r->round_method = method;
    r->round_to = to;
    // Walking the address of the link rather than the record lets the first rule go into
    // arm_rounding_list itself without a special case.
    ARM_ROUNDING **tail = (ARM_ROUNDING **)&ap->arm_rounding_list;
    while (*tail) tail = &(*tail)->round_next;
    *tail = r;
    // Set after linking, so code 4 goes with a list that holds at least one rule.
    ap->arm_roundrate = 4;
}

/* ---- Formulas of the servicing record ---- */

void formula(CMO *cmop, PoolKwCtx &k, int kw)
{
    // Reads one formula into the slot its keyword selects, then sets the flags and runs the checks
    // that keyword needs. INTRATESWAP has no list of refused references, so refs stays null and
    // that check is skipped.
    POOL_INFO *pip = k.pip;
    CMO_PISERV_INFO *sp = cm_pool_servp(cmop, pip);
    EXPR *slot = nullptr;
    const char *const *refs = nullptr;
    switch (kw) {
    case PKW_ADDL_BALRED: slot = &sp->cmpiserv_expr_addl_balred; refs = cmop->cmo_balance_formula_err_list; break;
    case PKW_ADDL_PMT: slot = &sp->cmpiserv_expr_addl_pmt; refs = cmop->cmo_lockout_formula_err_list; break;
    case PKW_INTRATESWAP: slot = &sp->cmpiserv_expr_intrateswap; break;
    case PKW_DEFAULT_LOCKOUT_WHEN: slot = &sp->cmpiserv_expr_default_lockout; refs = cmop->cmo_lockout_formula_err_list; break;
    // The dispatcher sends only DRAW_LOCKOUT_WHEN here. Another formula keyword needs its own
    // case, or it would overwrite the draw lock-out formula.
    default: slot = &sp->cmpiserv_expr_draw_lockout; refs = cmop->cmo_lockout_formula_err_list; break;
    }
    EXPR e = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 1);
    cm_pars_end_expr(cmop);
    // The old formula is freed only after the new one has been read, so a failed read leaves the
    // slot as it was.
    if (*slot) free_expr_unlink(*slot);
    *slot = e;
    // The table is indexed by keyword code and must keep the same order as the codes.
    const char *name = pi_addl_list[kw];
    if (kw == PKW_ADDL_BALRED || kw == PKW_ADDL_PMT) {
        sp->cmpiserv_flags |= PISERV_HAS_FORMULAS;
        if (e && cm_symbl_check_in_expr(cmop, 1, e)) sp->cmpiserv_flags |= PISERV_USES_INDEX;
        cmop->cmo_has_addl_bal_formulas = 1;
    } else if (kw == PKW_INTRATESWAP) {
        sp->cmpiserv_flags |= PISERV_HAS_FORMULAS;
        // The symbol check runs here too, but its answer is dropped: INTRATESWAP does not set
        // PISERV_USES_INDEX.
        if (e) (void)cm_symbl_check_in_expr(cmop, 1, e);
    } else if (kw == PKW_DEFAULT_LOCKOUT_WHEN) {
        cmop->cmo_has_default_lockout = 1;
    }
    if (refs) loanterm::check_loan_formula_refs(cmop, pip, e, name, refs);
    // A constant has the same value for any asset, so only formulas that can vary are registered
    // for the asset check.
    if ((kw == PKW_ADDL_BALRED || kw == PKW_ADDL_PMT) && e && !expr_is_constant(e))
        cm_add_asset_expr_BO_check(cmop, pip, e, name);
}

/* ---- Sub-records ---- */

/* PIK ( rate [DAYCOUNT rule business-day-rule] [STARTBAL balance] ) */
void pik(CMO *cmop, PoolKwCtx &k)
{
    // The optional parts are each tried once and in this order, so STARTBAL written before
    // DAYCOUNT fails at the closing bracket.
    POOL_INFO *pip = k.pip;
    CMO_PISERV_INFO *sp = cm_pool_servp(cmop, pip);
    if (!sp->cmpiserv_pikp) sp->cmpiserv_pikp = cmopars_zalloc<PI_PIK>(cmop);
    PI_PIK *pk = sp->cmpiserv_pikp;
    pars_exact_char(cmop, '(');
    pk->pik_rate = pars_dbl_or_piexpr(cmop, pip, nullptr, PIEXPR_PIKRATE);
    // The rate reader is handed the pool and can change what hangs off it, so both pointers are
    // fetched again before further use.
    sp = pip->pi_servp;
    pk = sp->cmpiserv_pikp;
    if (pars_maybe_word(cmop, "DAYCOUNT")) {
        // Rules left by an earlier PIK are freed before their pointers are overwritten.
        cmo_free_daycountp(cmop, &pk->pik_daycountp);
        cmo_free_businessdayp(cmop, &pk->pik_bdayp);
        pk->pik_daycountp = cmo_pars_daycount(cmop, pip, 0, nullptr);
        pk->pik_bdayp = cmo_pars_businessday(cmop, 0, nullptr);
        if (pk->pik_bdayp) {
            // A business-day rule needs a calendar. A deal without one gets "NYC", which then
            // stays as the deal's own setting.
            if (!cmop->cmo_deal_bdcenter) cmop->cmo_deal_bdcenter = norvasys_cpymalloc("NYC", &cmop->cmo_sys, nullptr);
            pk->pik_bdayp->bday_bdcp = cm_setup_bdcenter_TS(nullptr, cmop, cmop->cmo_deal_bdcenter, SETUP_BDCENTER_ALLOW_NEW);
        }
    }
    if (pars_maybe_word(cmop, "STARTBAL")) pk->pik_start_bal = pars_dbl(cmop);
    pars_exact_char(cmop, ')');
    sp->cmpiserv_flags |= PISERV_PIK;
    // Groups that exist already were set up without PIK and are set up again, once per deal. The
    // flag is raised first so that this setup can see it.
    if (!cmop->cmo_has_pik) {
        cmop->cmo_has_pik = 1;
        cm_setup_existing_groups(cmop);
    }
}

// Positions in this list and the next are stored as they stand: FALSE is 0, AMORTTRUE 2,
// INSTALLMENT 2.
const char *const deferint_compound_list[] = {"FALSE", "TRUE", "AMORTTRUE", nullptr};
const char *const deferint_repay_list[] = {"FULL", "INSTALLMENT_INC_SACTERM", "INSTALLMENT", "SCHEDULE", nullptr};

/* DEFERINT ( items ) */
void deferint(CMO *cmop, PoolKwCtx &k)
{
    // Items may come in any order up to the closing bracket.
    POOL_INFO *pip = k.pip;
    CMO_PISERV_INFO *sp = cm_pool_servp(cmop, pip, false);
    PI_DEFERINT *d = sub_record<PI_DEFERINT>(cmop, sp->cmpiserv_deferintp);
    d->deferint_kind = 2;
    pars_exact_char(cmop, '(');
    while (!pars_maybe_char(cmop, ')')) {
        if (pars_maybe_word(cmop, "CURAMT")) {
            if (pars_maybe_word(cmop, "ROLL_FROM_ISSUE")) {
                // Minus one marks a balance to be rolled from issue, which is why a typed negative
                // amount is refused below.
                d->deferint_curamt = -1.0;
            } else {
                d->deferint_curamt = pars_dbl(cmop);
                if (d->deferint_curamt < 0.0)
                    cm_pool_fatal(cmop, cmopars_fmt("DEFERINT CURAMT can't be negative (%.2f)", d->deferint_curamt));
            }
        } else if (pars_maybe_word(cmop, "COMPOUND")) {
            d->deferint_compound = pars_ith_name_from_list2(cmop, deferint_compound_list, 0, 1, 2, 0);
        } else if (pars_maybe_word(cmop, "SACTERM")) {
            // FULL shares the field with a typed term and is stored as 9999.
            d->deferint_sacterm = pars_maybe_word(cmop, "FULL") ? 9999 : (int32_t)pars_longint(cmop);
        } else if (pars_maybe_word(cmop, "REPAY")) {
            d->deferint_repay = pars_ith_name_from_list2(cmop, deferint_repay_list, 0, 1, 2, 0);
        } else if (pars_maybe_word(cmop, "NEXT_REPAY_DATE")) {
            d->deferint_next_repay = pars_int_or_loan_date(cmop, pip, 3, nullptr);
        } else {
            cm_errdie_with_syntax_at_msg(cmop, cmopars_cursor(cmop), "Not a valid keyword");
            // The unknown word is still unread, so going round the loop again would meet it again.
            return;
        }
    }
}

/* ARREARAGE ( CURBAL n CURPMT n ORIG_PI n REMTERM i ) */
void arrearage(CMO *cmop, PoolKwCtx &k)
{
    // Items may come in any order. The deal flag is raised only once the closing bracket has been
    // reached.
    CMO_PISERV_INFO *sp = cm_pool_servp(cmop, k.pip);
    PI_ARREARAGE *a = sub_record<PI_ARREARAGE>(cmop, sp->cmpiserv_arrearagep);
    pars_exact_char(cmop, '(');
    while (!pars_maybe_char(cmop, ')')) {
        if (pars_maybe_word(cmop, "CURBAL")) a->arrear_curbal = pars_dbl(cmop);
        else if (pars_maybe_word(cmop, "CURPMT")) a->arrear_curpmt = pars_dbl(cmop);
        else if (pars_maybe_word(cmop, "ORIG_PI")) a->arrear_orig_pi = pars_dbl(cmop);
        else if (pars_maybe_word(cmop, "REMTERM")) a->arrear_remterm = (int32_t)pars_longint(cmop);
        else {
            cm_errdie_with_syntax_at_msg(cmop, cmopars_cursor(cmop), "Not a valid keyword");
            return;
        }
    }
    cmop->cmo_has_arrearage = 1;
}

/* ACCRETED_FACTOR factor term: zero-coupon CLN or CDO collateral only. */
void accreted_factor(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    CMO_PISERV_INFO *sp = cm_pool_servp(cmop, pip, false);
    // The coupon test may have to evaluate a formula and is run only at the stricter error levels;
    // the factor and term below are read at any level.
    if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_SERIOUS) {
        double coupon = pip->pi_coupon;
        if (coupon == PI_NOT_SET_DBL) {
            coupon = 0.0;
            if (sp->piserv_expr_grossrate) {
                // The marker for "not set" is replaced before the formula runs, so the formula
                // cannot take it for a rate. The pool keeps the 0.0 afterwards.
                pip->pi_coupon = 0.0;
                coupon = cm_eval_pool_expr_collatper(cmop, pip, nullptr, sp->piserv_expr_grossrate, -1);
            }
        }
        // The comparison is exact: a formula that yields 0.0001 does not count as zero coupon.
        const bool zero_ok = coupon == 0.0 && cmop->cmo_category == 2 &&
                             (cmop->cmo_assetback_type == 19 || cmop->cmo_assetback_type == 20);
        if (!zero_ok)
            cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                          cmopars_fmt("ACCRETED_FACTOR can be used on zero coupon CDO collat only - (%s)",
                                      cm_pip_name(pip)));
    }
    sp->cmpiserv_accreted_factor = pars_dbl(cmop);
    sp->cmpiserv_accreted_remterm = pars_int_or_loan_date(cmop, pip, 5, nullptr);
    if (sp->cmpiserv_accreted_remterm <= 0)
        cm_pool_fatal(cmop, cmopars_fmt("ACCRETED_BAL remterm can not be <= 0 (%s)", cm_pip_name(pip)));
}

/* CASH_SUBACCOUNT_FRAC ( {INTEREST|PRINCIPAL fraction} ) */
void cash_subaccount_frac(CMO *cmop, PoolKwCtx &k)
{
    CMO_PISERV_INFO *sp = cm_pool_servp(cmop, k.pip, false);
    PI_CASH_SUBACCT *f = sub_record<PI_CASH_SUBACCT>(cmop, sp->cmpiserv_cash_subacct);
    pars_exact_char(cmop, '(');
    while (!pars_maybe_char(cmop, ')')) {
        if (pars_maybe_word(cmop, "INTEREST")) f->subacct_int_frac = pars_dbl(cmop);
        else if (pars_maybe_word(cmop, "PRINCIPAL")) f->subacct_princ_frac = pars_dbl(cmop);
        else cm_pool_fatal(cmop, cm_pool_msg(cmop, k.pip, "incorrect CASH_SUBACCOUNT_FRAC "));
    }
}

/* LOAN_ATTR items up to the end of the record, a ";" or XEND. */
void loan_attr(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    // Attributes are skipped when the alter options ignore descriptive texts, unless the deal
    // turns loan data into attributes.
    const bool skip = cmop->cmo_alteroptp && (cmop->cmo_alteroptp->alto_ignore_descriptive_info & ALTO_IGNORE_DESCR_TEXTS) && !cmop->cmo_loandata_to_loanattr;
    for (;;) {
        const char *p = cmopars_skip_space(cmop);
        if (!*p) return;
        if (*p == ';') {
            // The ";" is consumed, as XEND is below, so the next keyword starts after it.
            cmopars_cursor(cmop) = (char *)p + 1;
            return;
        }
        if (pars_maybe_word(cmop, "XEND")) return;
        // An ignored item is still read past as two words, its name and its value, to reach the
        // terminator.
        if (skip) {
            (void)cm_scan_word(cmop);
            (void)cm_scan_word(cmop);
            continue;
        }
        if (!cm_pars_maybe_loanattrp(cmop, pip))
            cm_pool_fatal(cmop, cm_pool_msg(cmop, pip, " Bad LOANATTR keyword."));
        // Refreshed after each item, since reading one can change the pool's list pointer.
        k.loanattrp = pip->pi_loanattrp;
    }
}

} // namespace

// Returns true if the keyword belongs to this family and has been handled. False means no text was
// consumed, so the caller can try another family.
bool cm_pool_kw_records(CMO *cmop, PoolKwCtx &k, int kw)
{
    switch (kw) {
    case PKW_STEPUP: stepup(cmop, k); return true;
    // The ARM record is obtained before any of the rule's text is read.
    case PKW_ROUNDING: rounding(cmop, cm_pool_kw_arm(cmop, k, kw)); return true;
    case PKW_ADDL_BALRED: case PKW_ADDL_PMT: case PKW_INTRATESWAP: case PKW_DEFAULT_LOCKOUT_WHEN:
    case PKW_DRAW_LOCKOUT_WHEN:
        formula(cmop, k, kw);
        return true;
    case PKW_PIK: pik(cmop, k); return true;
    case PKW_DEFERINT: deferint(cmop, k); return true;
    case PKW_ARREARAGE: arrearage(cmop, k); return true;
    case PKW_ACCRETED_FACTOR: accreted_factor(cmop, k); return true;
    case PKW_CASH_SUBACCOUNT_FRAC: cash_subaccount_frac(cmop, k); return true;
    case PKW_LOAN_ATTR: loan_attr(cmop, k); return true;
    default: return false;
    }
}
