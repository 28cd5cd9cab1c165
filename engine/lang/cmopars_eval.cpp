/*
** Evaluation of deal formulas: cm_eval_expr and the wrappers that set a
** pool, period or sticky context around it, the noise check, and the
** number-or-formula pair EXPRDBL.
**
** Results are capped at CMO_DBL_MAX by magnitude (a not-a-number result is
** refused the same way), tiny positive results flushed to 0, and string
** results re-coded for the deal's environment. Every wrapper puts back
** what it changed, also when the formula raises.
*/
#include <cmath>
#include <cstring>
#include <string>

#include "engine/clock/cmoclock.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/groups/cmogroup_defvar.h"
#include "engine/lang/cmodbg.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmoutil.h"
#include "sys/compdate.h"

namespace {

// Results from kStringBandLow to kStringBandHigh, both ends included, may be coded strings. The
// range is only a first filter: recode_string keeps the value as a number when parseval_num2qword
// finds no text for it.
constexpr double kStringBandLow = 4.496e-23;
constexpr double kStringBandHigh = 4.49699999e-23;
constexpr double kFlushBelow = 1e-40;
// Means "no value read or computed" in cm_pars_exprdbl, which then leaves the pair's stored number
// alone.
constexpr double kUnsetMarker = -1e20;

bool tracing(CMO *cmop) { return !cmop->cmo_dbg_evaluating && cmop->cmo_dbg_trace_exprs; }

// Adapter for expr_set_info: the host pointer handed to the callback is the formula itself.
void noise_check_fcn(void *hostp, const char *msg) { cm_expr_noisechk_fcn((EXPR)hostp, msg); }

/* The result rules shared by cm_eval_expr and the script variant. */
double recode_string(CMO *cmop, EXPR exprp, double v, bool *was_string)
{
    *was_string = false;
    if (v >= kStringBandLow && v <= kStringBandHigh) {
        if (const char *text = parseval_num2qword(exprp, v)) {
            *was_string = true;
            // The formula engine's code is exchanged for one that cm_thread_val2str can turn back
            // into text, as trace_after does.
            return cm_thread_str2val(cmop, text);
        }
    }
    return v;
}

// Switches the noise check on for the traced formula whatever the error level. trace_after calls
// the setup again without force, which returns the check to what the error level asks for.
void trace_before(CMO *cmop, EXPR exprp)
{
    if (!tracing(cmop)) return;
    cm_setup_exprnoise_check(cmop, exprp, 1);
    cmo_dbg_io(cmop, cmopars_fmt("xxxx  Evaluating (%s)\n", exprp).c_str());
    cm_enter_or_expr(cmop);
}

void trace_after(CMO *cmop, EXPR exprp, double v, bool was_string)
{
    if (!tracing(cmop)) return;
    cm_setup_exprnoise_check(cmop, exprp, 0);
    std::string line;
    if (was_string) {
        const char *text = cm_thread_val2str(cmop, v);
        line = cmopars_fmt("xxxx  ==> (\"%s\")\n", text ? text : "");
    } else {
        line = cmopars_fmt("xxxx  ==> (%f)\n", v);
    }
    snprintf(cm_cmoerrp(cmop)->cmoerr_msgbuf, CMOERR_MSGBUF_SIZE, "%s", line.c_str());
    cmo_dbg_io(cmop, line.c_str());
    cm_enter_or_expr(cmop);
}

/* The date of a period: period 1 is the anchor date; the day is the deal's
** payment day of the period when its clock has pay-day rules (sections or
** explicit pay dates). */
int64_t period_date(CMO *cmop, int period)
{
    int64_t d = addmo_yyyymmdd(cmop->cmo_curper_anchor_date, period - 1);
    if (!cm_clock_is_simple(cmop)) {
        // A day of 0 or less means no pay day for the period, and the anchor's day stays.
        const int dd = cm_get_deal_paydd(cmop, period);
        // Integer division drops the day: 20240325 with pay day 15 becomes 20240300 + 15 =
        // 20240315.
        if (dd > 0) d = d / 100 * 100 + dd;
    }
    return d;
}

} // namespace

int64_t cm_period_curdate(CMO *cmop, int period) { return period_date(cmop, period); }

/* ---- Evaluation ---- */

double cm_eval_expr(CMO *cmop, EXPR exprp)
{
    trace_before(cmop, exprp);
    double v = eval_expr_full(cmop, exprp, cmo_eval_symnames, cmo_eval_userfuncs, 1, nullptr, nullptr, 0, 0.0);
    bool was_string = false;
    v = recode_string(cmop, exprp, v, &was_string);
    // A recoded string is a code and not an amount, so neither the cap nor the flush may touch it.
    if (!was_string) {
        // Not-a-number needs its own test because it compares false with every limit.
        if (std::isnan(v) || std::fabs(v) > CMO_DBL_MAX) {
            const std::string msg =
                cmopars_fmt("Expression returns fabs(result) = (%e) larger than CMO_DBL_MAX = (%e) : %.200s", v,
                            CMO_DBL_MAX, exprp ? exprp : "");
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, msg.c_str());
            // Reached when the graded error returns. Minus infinity becomes -CMO_DBL_MAX, while
            // not-a-number becomes +CMO_DBL_MAX whatever its sign bit.
            v = std::signbit(v) && !std::isnan(v) ? -CMO_DBL_MAX : CMO_DBL_MAX;
        } else if (v > 0.0 && v < kFlushBelow) {
            // Only positive values are flushed: 3e-41 becomes 0, but -3e-41 is returned as it is.
            v = 0.0;
        }
    }
    trace_after(cmop, exprp, v, was_string);
    return v;
}

// Evaluates against the script's own host and name functions; cmop serves only the string recoding
// and the trace. The result is neither capped nor flushed, so callers must be ready for very large
// values and for CMO_SCRIPT_EVAL_ERRVAL.
double cm_eval_script_expr(CMO *cmop, void *hostp, EXPR exprp, SYMNAME_FCN symfcn, FCNNAME_FCN fcnfcn)
{
    trace_before(cmop, exprp);
    double v = eval_expr_full(hostp, exprp, symfcn, fcnfcn, 1, nullptr, nullptr, 0, CMO_SCRIPT_EVAL_ERRVAL);
    bool was_string = false;
    v = recode_string(cmop, exprp, v, &was_string);
    trace_after(cmop, exprp, v, was_string);
    return v;
}

double cm_eval_pool_expr_collatper(CMO *cmop, void *pip, void *loanp, EXPR exprp, int collat_per)
{
    CmoKeep<void *> keep_pool(cmop->cmo_cur_pip);
    CmoKeep<void *> keep_loan(cmop->cmo_cur_loanp);
    // Not assigned in this function, but kept so that a change made during the evaluation does not
    // outlast the call.
    CmoKeep<int64_t> keep_pool_date(cmop->cmo_pool_eval_date);
    CmoKeep<int32_t> keep_collat(cmop->cmo_collat_per);
    CmoKeep<int32_t> keep_per(cmop->cmo_curper);
    CmoKeep<int64_t> keep_date(cmop->cmo_curdate);
    cmop->cmo_cur_pip = pip;
    cmop->cmo_cur_loanp = loanp;
    // A negative collat_per evaluates the pool at the deal's current period and date.
    if (collat_per >= 0) {
        cmop->cmo_collat_per = collat_per;
        // Collateral period 5 with base 3 gives deal period 5 + 3 - 1 = 7.
        // cm_force_curper_eval_expr uses the inverse, 7 + 1 - 3 = 5, so the two must change
        // together.
        cmop->cmo_curper = collat_per + cmop->cmo_collat_per_base - 1;
        cmop->cmo_curdate = period_date(cmop, cmop->cmo_curper);
    }
    return cm_eval_expr(cmop, exprp);
}

double cm_force_curper_eval_expr(CMO *cmop, int period, EXPR exprp)
{
    CmoKeep<int64_t> keep_saved(cmop->cmo_saved_eval_date);
    // With no current pool the saved date follows the evaluation date. This comes before the
    // shortcut below so that it also holds when the period does not change.
    if (!cmop->cmo_cur_pip) cmop->cmo_saved_eval_date = cmop->cmo_curdate;
    if (period == cmop->cmo_curper) return cm_eval_expr(cmop, exprp);

    CmoKeep<int32_t> keep_per(cmop->cmo_curper);
    CmoKeep<int32_t> keep_collat(cmop->cmo_collat_per);
    CmoKeep<int64_t> keep_date(cmop->cmo_curdate);
    // Must run before the period moves. The matching reset with 8 runs on both ways out, after a
    // normal result and after a raise.
    cmo_reset_definevar_flags(cmop, 2);
    double v = 0.0;
    cm_run_trapped(
        cmop,
        [&] {
            cmop->cmo_curper = period;
            cmop->cmo_curdate = period_date(cmop, period);
            cmop->cmo_collat_per = period + 1 - cmop->cmo_collat_per_base;
            // Replaces the date saved above with that of the forced period; keep_saved puts back
            // the caller's value at the end.
            if (!cmop->cmo_cur_pip) cmop->cmo_saved_eval_date = cmop->cmo_curdate;
            v = cm_eval_expr(cmop, exprp);
        },
        [&] { cmo_reset_definevar_flags(cmop, 8); });
    cmo_reset_definevar_flags(cmop, 8);
    return v;
}

// Evaluates at the current period, between a reset of the DEFINE variable flags with 6 and one
// with 8. The closing reset is written twice because the handler runs only on a raise.
double cm_float_sticky_eval_expr(CMO *cmop, EXPR exprp)
{
    cmo_reset_definevar_flags(cmop, 6);
    double v = 0.0;
    cm_run_trapped(
        cmop, [&] { v = cm_eval_expr(cmop, exprp); }, [&] { cmo_reset_definevar_flags(cmop, 8); });
    cmo_reset_definevar_flags(cmop, 8);
    return v;
}

// Returns the state and whether it just changed: 0 still excluded, 1 still included, 2 newly
// excluded, 3 newly included. The caller may pass the result for the preceding period as previous,
// or a negative number to have that period evaluated here.
int cm_eval_subset_group_exclude(CMO *cmop, void *pip, struct GROUP *groupp, int collat_per, int previous)
{
    /* Pools of category 13 always belong to the subset group. */
    if (pip && ((POOL_INFO *)pip)->pi_category == 13) return 1;
    /* Excluded at a period: the EXCLUDE_WHEN formula is 0.5 or more there. A
    ** group without the formula excludes nothing. */
    auto excluded_at = [&](int per) {
        EXPR exprp = groupp ? groupp->group_exclude_when : nullptr;
        return exprp && cm_eval_pool_expr_collatper(cmop, pip, nullptr, exprp, per) >= 0.5;
    };
    const bool now = excluded_at(collat_per);
    bool before;
    // At period 0 or below there is no earlier period to compare with, so only 0 or 1 can result.
    // Later, a previous of 0 or 2 means excluded: previous 2 with the formula still true gives 0,
    // and with it false gives 3.
    if (collat_per <= 0) before = now;
    else if (previous < 0) before = excluded_at(collat_per - 1);
    else before = previous == 0 || previous == 2;
    if (now) return before ? 0 : 2;
    return before ? 3 : 1;
}

void cm_expr_force_eval_float_sticky(CMO *cmop, EXPR *exprpp)
{
    /* The table takes a link of its own; the caller's link goes once the
    ** wrapper stands in its place, so a failure leaves the caller's formula
    ** as it was. */
    EXPR linked = expr_add_link(*exprpp);
    int n = 0;
    cm_run_trapped(
        cmop, [&] { n = cm_store_arg_expr(cmop, linked); }, [&] { free_expr_unlink(linked); });
    char *bufp = cm_alloc_tmpbuff(cmop);
    // The wrapper refers to the stored formula by its table number, so 7 gives
    // "EVAL_FLOAT_STICKY(7)".
    snprintf(bufp, CMO_TMPBUFF_SIZE, "EVAL_FLOAT_STICKY(%d)", n);
    char errbuf[PARSEVAL_ERRMSG_LEN] = "";
    int endpos = 0;
    // The caller's formula goes in as the written text, in the place where cm_pars_expr_full
    // passes its own, so it must stay alive until this returns.
    EXPR wrapp = pars_expr_full(bufp, cmop->cmo_symnames, cmop->cmo_fcnnames, errbuf, &endpos, *exprpp, nullptr,
                                &cmop->cmo_sys);
    cm_free_tmpbuff(cmop, &bufp);
    if (!wrapp) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, errbuf[0] ? errbuf : "parsing error in expr", "", "");
        return;
    }
    // cm_expr_noisechk_fcn finds the deal through this pointer.
    parseval_set_sysp(wrapp, cmop, &cmop->cmo_sys);
    free_expr_unlink(*exprpp);
    *exprpp = wrapp;
}

/* ---- Noise check ---- */

void cm_setup_exprnoise_check(CMO *cmop, EXPR exprp, int force)
{
    const bool noise = force || cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXPRNOISE;
    // A null callback turns the check off, so a call without force can undo an earlier forced one.
    expr_set_info(exprp, noise ? noise_check_fcn : nullptr, cm_expr_errdie, -1.0);
}

void cm_expr_noisechk_fcn(EXPR exprp, const char *msg)
{
    CMO *cmop = (CMO *)parseval_ufcn_sysp(exprp);
    // Without a deal attached there is nowhere to report to, and the message is dropped.
    if (!cmop) return;
    const std::string line = cmopars_fmt("EXPRNOISE: %s", msg ? msg : "");
    snprintf(cm_cmoerrp(cmop)->cmoerr_msgbuf, CMOERR_MSGBUF_SIZE, "%s", line.c_str());
    if (tracing(cmop)) {
        cmo_dbg_io(cmop, line.c_str());
        cm_enter_or_expr(cmop);
    }
    cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXPRNOISE, line.c_str());
}

/* ---- The number-or-formula pair ----
**
** The formula of a pair is read without the end check: an INIT value may
** follow it, which the end check would take for stray text. */

EXPR cm_pars_num_or_expr(CMO *cmop, double *valuep)
{
    if (!cm_pars_starting_expr(cmop)) {
        *valuep = pars_dbl(cmop);
        return nullptr;
    }
    EXPR exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 0);
    // The caller has not received the formula yet, so a raise while reading INIT must release it
    // here.
    cm_run_trapped(
        cmop,
        [&] {
            cm_pars_end_expr(cmop);
            *valuep = pars_maybe_len(cmop, "INIT") ? pars_dbl(cmop) : 0.0;
        },
        [&] { free_expr_unlink(exprp); });
    return exprp;
}

void cm_clear_exprdbl(CMO *, EXPRDBL *pairp)
{
    free_expr_unlink(pairp->exprdbl_exprp);
    pairp->exprdbl_exprp = nullptr;
    pairp->exprdbl_value = 0.0;
}

// The destination gets its own link to the formula, so each pair is cleared separately. destp must
// be initialised and must differ from srcp, because it is cleared before srcp is read. A null srcp
// leaves it empty with value 0.
void cm_cpy_exprdbl(CMO *cmop, EXPRDBL *destp, const EXPRDBL *srcp)
{
    cm_clear_exprdbl(cmop, destp);
    if (!srcp) return;
    destp->exprdbl_value = srcp->exprdbl_value;
    destp->exprdbl_exprp = srcp->exprdbl_exprp ? expr_add_link(srcp->exprdbl_exprp) : nullptr;
}

double cm_eval_exprdbl(CMO *cmop, const EXPRDBL *pairp)
{
    // The formula wins whenever there is one; the stored number, such as an INIT value, is then
    // not used.
    return pairp->exprdbl_exprp ? cm_eval_expr(cmop, pairp->exprdbl_exprp) : pairp->exprdbl_value;
}

double cm_eval_num_or_expr(CMO *cmop, EXPR exprp, double number)
{
    return exprp ? cm_eval_expr(cmop, exprp) : number;
}

// A plain number or a constant formula ends up as a number only. Any other formula is kept, with
// its value taken from INIT, else from evaluating it now if asked, else left as it was.
void cm_pars_exprdbl(CMO *cmop, EXPRDBL *pairp, int evaluate_now)
{
    free_expr_unlink(pairp->exprdbl_exprp);
    pairp->exprdbl_exprp = nullptr;
    double value = kUnsetMarker;
    if (!cm_pars_starting_expr(cmop)) {
        value = pars_dbl(cmop);
    } else {
        EXPR exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 0);
        cm_run_trapped(
            cmop,
            [&] {
                cm_pars_end_expr(cmop);
                const bool has_init = pars_maybe_len(cmop, "INIT") != 0;
                const double init = has_init ? pars_dbl(cmop) : 0.0;
                if (expr_is_constant(exprp)) {
                    const double c = cm_eval_expr(cmop, exprp);
                    if (has_init && cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED) {
                        // The allowed band is 0.01% either side: INIT 200 accepts 199.98 to
                        // 200.02. For a negative INIT the two products swap order, hence fmin and
                        // fmax. INIT 0 accepts only 0.
                        const double lo = std::fmin(init * 0.9999, init * 1.0001);
                        const double hi = std::fmax(init * 0.9999, init * 1.0001);
                        if (c < lo || c > hi)
                            cmopars_graded_errdie(
                                cmop, CM_ERRLEVEL_EXTENDED,
                                cmopars_fmt("For constant expr (%s), INIT value (%f) not match constant expr value (%f)",
                                            exprp, init, c)
                                    .c_str());
                    }
                    // Released only now because the message above prints the formula. Setting
                    // exprp to null keeps the handler from releasing it again.
                    free_expr_unlink(exprp);
                    exprp = nullptr;
                    value = c;
                } else {
                    // From here the pair owns the formula. If the evaluation below raises, the
                    // handler sees the same pointer in the pair and leaves it there.
                    pairp->exprdbl_exprp = exprp;
                    if (has_init)
                        value = init;
                    else if (evaluate_now)
                        value = cm_eval_expr(cmop, exprp);
                }
            },
            [&] {
                if (pairp->exprdbl_exprp != exprp) free_expr_unlink(exprp);
            });
    }
    if (value != kUnsetMarker) pairp->exprdbl_value = value;
}
