/*
** Number-or-formula loan fields (pars_dbl_or_piexpr) and the table of
** exprtype codes: the formula slot of each code, the bit of the host's
** altc_clear_arm_params that fixes the field, and what a kept formula
** gives back at parse time.
*/
#include "engine/collat/loanterms/cmopiexpr.h"

#include <cmath>
#include <string>

#include "engine/runtime/qelm_types.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodefine.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/collat/loanterms/cmoloanterm_int.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoerr.h"
#include "formula/parseval.h"

namespace {

// One row per exprtype code. Only clear_bit, fixed, slot and the two flags steer
// pars_dbl_or_piexpr; name goes into messages. A row with clear_bit 0 can't be overridden by the
// host, and its fixed value is 0.0, the same number a field that is not given returns.
struct ExprType {
    const char *name;         /* the word of messages */
    // A pointer to member, so one table serves the pool's record and a stage's record alike. It is
    // null for the codes whose formula doesn't sit directly in a slot of their own; slot_of has to
    // answer for those before it reads this field.
    EXPR CMO_PISERV_INFO::*slot;
    unsigned clear_bit;       /* bit of altc_clear_arm_params fixing the field, 0 none */
    double fixed;             /* the field's value when fixed or not given */
    bool index_hit_flags;     /* a use-check hit sets PISERV_USES_INDEX */
    bool run_time_value;      /* a kept formula gives -1e20 */
};

// Indexed directly by the PIEXPR_ codes, so the rows must stay in the order of the enum.
// PIEXPR_CAPLIFE is 4, for example, and has to find the row with bit 0x4. The row count is tied to
// PIEXPR_N_TYPES, but nothing checks the order.
const ExprType expr_types[PIEXPR_N_TYPES] = {
    {"SERVFEE", &CMO_PISERV_INFO::cmpiserv_expr_servfee, 0, 0.0, true, true},
    {"NETMARGIN", &CMO_PISERV_INFO::cmpiserv_expr_netmargin, 0, 0.0, true, false},
    {"RESETPER", &CMO_PISERV_INFO::cmpiserv_expr_resetper, 0, 0.0, false, false},
    {"PAYM_RESETPER", &CMO_PISERV_INFO::cmpiserv_expr_paym_resetper, 0, 0.0, false, false},
    {"CAPLIFE", &CMO_PISERV_INFO::cmpiserv_expr_caplife, 0x4, PIEXPR_NO_CAP, false, false},
    {"CAPRESETPER", &CMO_PISERV_INFO::cmpiserv_expr_capresetper, 0x1, PIEXPR_NO_CAP, false, false},
    {"FLRRESETPER", &CMO_PISERV_INFO::cmpiserv_expr_flrresetper, 0x2, PIEXPR_NO_CAP, false, false},
    {"FLRLIFE", &CMO_PISERV_INFO::cmpiserv_expr_flrlife, 0x8, 0.0, false, false},
    {"PMTCAP", &CMO_PISERV_INFO::cmpiserv_expr_pmtcap, 0x10, PIEXPR_NO_CAP, false, false},
    {"CURPMT", &CMO_PISERV_INFO::cmpiserv_expr_curpmt, 0, 0.0, true, true},
    {"WAC", &CMO_PISERV_INFO::piserv_expr_grossrate, 0, 0.0, true, true},
    {"DRAW", nullptr, 0, 0.0, false, false}, /* cmpiserv_expr_maxdraw */
    {"DRAW", nullptr, 0, 0.0, false, false},
    {"PIKRATE", nullptr, 0, 0.0, false, false}, /* the PIK record's rate formula */
    {"MINPMT_PCT", &CMO_PISERV_INFO::cmpiserv_expr_minpmt_pct, 0, 0.0, false, false},
    {"INDEX_MULTIPLIER", &CMO_PISERV_INFO::cmpiserv_expr_index_mult, 0, 0.0, true, false},
};

// Gives messages an empty string for a deal without a name, as a null pointer must not reach a %s.
const char *deal_name(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

void free_expr(EXPR &exprp)
{
    // The slot is emptied after the release, so a second call on it does nothing. cmo_free_piservp
    // relies on this kind of repeat when it goes over slots that cm_free_piserv_exprs has already
    // emptied.
    if (exprp) free_expr_unlink(exprp);
    exprp = nullptr;
}

/* A formula the reader holds: released on every way out unless taken. */
struct HeldExpr {
    EXPR exprp = nullptr;
    ~HeldExpr() { free_expr(exprp); }
    // Hands the formula to the caller and forgets it, so the destructor has nothing left to
    // release. The caller must store the result, which then has exactly one owner.
    EXPR take()
    {
        EXPR e = exprp;
        exprp = nullptr;
        return e;
    }
};

/* The slot of a code in the record (the PIK record made when missing). */
EXPR *slot_of(CMO *cmop, CMO_PISERV_INFO *servp, int code)
{
    // Both draw codes share one slot, so a later DRAW formula replaces an earlier one of either
    // kind. The flag PISERV_DRAW_PCT tells which kind is held.
    if (code == PIEXPR_DRAW || code == PIEXPR_DRAW_PCT) return &servp->cmpiserv_expr_maxdraw;
    if (code == PIEXPR_PIKRATE) {
        if (!servp->cmpiserv_pikp) servp->cmpiserv_pikp = cmopars_zalloc<PI_PIK>(cmop);
        return &servp->cmpiserv_pikp->pik_expr_rate;
    }
    // Reached only by codes whose row has a slot: 11, 12 and 13 have returned above. A new code
    // with a null slot needs its own branch there, since going through a null member pointer is
    // undefined.
    return &(servp->*expr_types[code].slot);
}

/* The servicing record a formula of the stage goes to. */
CMO_PISERV_INFO *target_record(CMO *cmop, POOL_INFO *pip, PI_ARM *armp)
{
    // No stage, or the pool's own first ARM record, means the pool's record; any other stage keeps
    // formulas in its own.
    if (!armp || armp == pip->pi_armp) {
        // The test is needed because cm_malloc_piservp returns null when the pool already has a
        // record; assigning that would lose the record.
        if (!pip->pi_servp) pip->pi_servp = cm_malloc_piservp(cmop, pip);
        CMO_PISERV_INFO *servp = pip->pi_servp;
        servp->cmpiserv_flags2 &= ~(uint32_t)PISERV2_PLACEHOLDER;
        servp->cmpiserv_flags |= PISERV_TERMS_GIVEN;
        return servp;
    }
    if (!armp->arm_servp) armp->arm_servp = cm_malloc_arm_piservp(cmop, armp);
    return armp->arm_servp;
}

/* A name of the forbidden list that the formula refers to (the symbol
** check in mode 3), reported at level 10. */
void check_forbidden_refs(CMO *cmop, POOL_INFO *pip, EXPR exprp, int code)
{
    loanterm::check_loan_formula_refs(cmop, pip, exprp, expr_types[code].name, cmop->cmo_poolsym_expr_full_err_list);
}

} // namespace

// Works in three steps: read the text at the cursor, let the host's clear bits or a value not
// given settle the result, and only then store a formula that is still held. A constant such as (1
// + 2) is evaluated and released in the first step, so it leaves as the number 3 and makes no
// servicing record.
double pars_dbl_or_piexpr(CMO *cmop, POOL_INFO *pip, PI_ARM *armp, int exprtype)
{
    const QELMMISC_ALTERCOLLAT *altcp = cmop->cmo_altercollatp;
    const unsigned clear_bits = altcp ? (unsigned)altcp->altc_clear_arm_params : 0u;
    char *p = cmopars_skip_space(cmop);
    HeldExpr held;
    double value = 0.0, init = 0.0;
    bool has_init = false, not_given = false;
    // The opening parenthesis alone decides that a formula follows. HeldExpr owns the tree from
    // here, so the early returns below release it without further code.
    if (*p == '(') {
        held.exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 1);
        cm_pars_end_expr(cmop);
        if (pars_maybe_word(cmop, "INIT")) {
            init = pars_dbl(cmop);
            has_init = true;
        }
        if (expr_is_constant(held.exprp)) {
            value = cm_eval_pool_expr_collatper(cmop, pip, nullptr, held.exprp, -1);
            if (cmopars_errlevel(cmop) > 11 && has_init && pip->pi_factors[0] > 0 &&
                !(init * 0.9999 <= value && value <= init * 1.0001)) {
                char text[512] = "";
                cm_write_expr(cmop, held.exprp, text, sizeof text);
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                      cmopars_fmt("For deal %.200s loan %s eval constant expr %s = %f does not match "
                                                  "INIT %f",
                                                  deal_name(cmop), cm_pip_name(pip), text, value, init)
                                          .c_str());
            }
            free_expr(held.exprp);
            has_init = false; /* the value stands as a number */
        }
    } else if (*p == 'N') {
        // Only the first letter is looked at, and nothing is read here: the cursor still stands at
        // the word on return.
        not_given = true;
    } else {
        value = pars_dbl(cmop);
        // A payment reset period below 0.1, in practice 0, takes the rate's reset period from the
        // pool's first ARM record. Without such a record the number stands as written.
        if (exprtype == PIEXPR_PAYM_RESETPER && value < 0.1 && !std::isnan(value) && pip->pi_armp)
            return pip->pi_armp->arm_resetper;
    }

    if (exprtype < 0 || exprtype >= PIEXPR_N_TYPES) {
        free_expr(held.exprp);
        if (cmopars_errlevel(cmop) >= 0)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      cmopars_fmt("For deal %.200s loan %s  Bad PISERV exprtype.", deal_name(cmop), cm_pip_name(pip))
                          .c_str(),
                      "", "");
        return value;
    }
    const ExprType &et = expr_types[exprtype];
    // Tested after the text has been read, so the cursor moves past a number or formula even when
    // the host overrides it. With bit 0x4 set, a CAPLIFE of 5 is read and 999999.0 returned; with
    // bit 0x8, FLRLIFE gives 0.0.
    if ((et.clear_bit && (clear_bits & et.clear_bit)) || (not_given && et.clear_bit)) return et.fixed;
    if (not_given) return 0.0;
    // Plain numbers and constant formulas end here, so everything below deals with a formula to be
    // kept.
    if (!held.exprp) return value;

    CMO_PISERV_INFO *servp = target_record(cmop, pip, armp);
    // The formula is dropped but the path goes on: the slot is then set to null, which also
    // removes an earlier CURPMT formula from it.
    if (exprtype == PIEXPR_CURPMT && altcp && altcp->altc_ignore_curpmt) free_expr(held.exprp);
    EXPR *slotp = slot_of(cmop, servp, exprtype);
    EXPR old_curpmt = nullptr;
    if (exprtype == PIEXPR_CURPMT)
        old_curpmt = *slotp; /* kept until the duplicate check */
    else
        free_expr(*slotp);
    *slotp = held.take();
    EXPR exprp = *slotp;
    if (exprtype != PIEXPR_PIKRATE) servp->cmpiserv_flags |= PISERV_HAS_FORMULAS;
    // The symbol check stands before the flag test, so it runs for codes that don't record a hit
    // too.
    if (exprtype != PIEXPR_PIKRATE && exprp && cm_symbl_check_in_expr(cmop, 1, exprp) && et.index_hit_flags)
        servp->cmpiserv_flags |= PISERV_USES_INDEX;
    check_forbidden_refs(cmop, pip, exprp, exprtype);
    if (exprtype == PIEXPR_DRAW) servp->cmpiserv_flags &= ~(uint32_t)PISERV_DRAW_PCT;
    if (exprtype == PIEXPR_DRAW_PCT) servp->cmpiserv_flags |= PISERV_DRAW_PCT;
    if (exprtype == PIEXPR_CURPMT) {
        if (old_curpmt) {
            if (cmopars_errlevel(cmop) > 11 && cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI)
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                      cmopars_fmt("For deal %.200s loan %s duplicated CURPMT/MINPMT formula",
                                                  deal_name(cmop), cm_pip_name(pip))
                                          .c_str());
            free_expr(old_curpmt);
        }
        // When both are present the AMORT formula wins and CURPMT is released, whether or not the
        // error level lets the message out.
        if (servp->cmpiserv_expr_amort && servp->cmpiserv_expr_curpmt) {
            if (cmopars_errlevel(cmop) > 9)
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, "can't have both CURPMT (expr) and AMORT FORMULA");
            // exprp still points at the tree released here. That holds only because CURPMT has
            // run_time_value set, so the function returns before the evaluation at its end;
            // changing that table entry would make it read freed memory.
            free_expr(servp->cmpiserv_expr_curpmt);
        }
        cm_set_amortinfo_curpmt(cmop, pip, servp);
        if (servp->cmpiserv_expr_curpmt) cm_add_asset_expr_BO_check(cmop, pip, servp->cmpiserv_expr_curpmt, "CURPMT");
    }
    // An INIT value wins over both the run-time marker and an evaluation. It can only come from a
    // formula that isn't constant, as has_init is reset for constants.
    if (has_init) return init;
    if (et.run_time_value) return PI_NOT_SET_DBL;
    return cm_eval_pool_expr_collatper(cmop, pip, nullptr, exprp, -1);
}

// Releases the formulas and the PIK record but not servp itself. The PIK record's day-count and
// business-day rules must be released beforehand, because the pointers to them go with it.
void cm_free_piserv_exprs(CMO *cmop, CMO_PISERV_INFO *servp)
{
    if (!servp) return;
    // Rows with a null slot are skipped; the shared draw slot and the PIK formula are released by
    // hand below, as is the AMORT formula, which has no code.
    for (int code = 0; code < PIEXPR_N_TYPES; code++)
        if (expr_types[code].slot) free_expr(servp->*expr_types[code].slot);
    free_expr(servp->cmpiserv_expr_amort);
    free_expr(servp->cmpiserv_expr_maxdraw);
    if (servp->cmpiserv_pikp) {
        free_expr(servp->cmpiserv_pikp->pik_expr_rate);
        norvasys_free(servp->cmpiserv_pikp, sizeof(PI_PIK), &cmop->cmo_sys, nullptr);
        servp->cmpiserv_pikp = nullptr;
    }
}
