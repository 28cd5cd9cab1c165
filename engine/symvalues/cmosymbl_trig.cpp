/*
** The deal function TRIGGER(trigger, selector [, n [, recalc [, period]]]):
** once per deal period a trigger's data (effective flag, MISCVALs, test,
** target and trigger value) is recomputed from its formulas, and the
** sixteen selectors of trigger_info_list are answered from that data.
**
** Every trigger formula is evaluated with the deal's current trigger
** number set to the trigger (cm_eval_trig_expr), so that TRIGGER(-1, ...)
** inside it names the trigger itself. The trigger is marked computed for
** the period before its formulas run: a HIDIFF trigger value, which asks
** TRIGGER for the same trigger, then reads the test and target values just
** computed instead of recomputing.
**
** The TRIGVAL history (made by TRIGGERED when the trigger has a delay) is
** owned by the trigger and freed with it; MISCVAL histories are made by
** the trigger reader.
*/
#include "engine/symbols/cmosymbl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/rules/cmotrigger.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/clock/cmoclock.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"

extern const char *const trigger_info_list[];

namespace {

enum {
    SEL_TRIGGERED = 0, SEL_TRIGVAL, SEL_TESTVAL, SEL_TARGETVAL, SEL_ORIG_TESTVAL, SEL_ORIG_TARGETVAL, SEL_HIDIFF,
    SEL_LODIFF, SEL_MISCVAL, SEL_ORIG_MISCVAL, SEL_EFFECTIVE, SEL_DELAY_MONTH, SEL_HIPASS, SEL_LOPASS,
    SEL_FAIL_PERIODS, SEL_PASS_PERIODS, SEL_COUNT
};

enum { EFF_NO = 0, EFF_YES = 1, EFF_ALWAYSPASS = -1, EFF_ALWAYSFAIL = -2 };

constexpr double kNoValue = 8888888.0;   /* no value for that period */
constexpr double kUndecided = 999999.0;  /* counted, neither passing nor failing */
constexpr double kRelTol = 1e-12;
constexpr char kAllMonthsWord[] = "FORCECALCEFFECTIVEALLPERS";

int errchk(CMO *cmop) { return cm_cmoerrp(cmop)->cmoerr_errchk_level; }

/* a - b counts as 0 when it is 0 or below 1e-12 of |a| (so two equal
** values at 0 are equal too). */
bool nearly_equal(double a, double b) { return a == b || std::fabs(a - b) < kRelTol * std::fabs(a); }

/* The value fails: negative, or 0 with the zero-fails flag. */
bool fails(const TRIGGER *trigp, double v) { return v < 0 || (trigp->trig_zeroval && v == 0); }

const char *selector_name(int sel) { return sel >= 0 && sel < SEL_COUNT ? trigger_info_list[sel] : "?"; }

TRIGMISCVAL *miscval_by_no(TRIGGER *trigp, int no)
{
    for (auto *mvp = (TRIGMISCVAL *)trigp->trig_miscvals; mvp; mvp = mvp->tmv_next)
        if (mvp->tmv_no == no) return mvp;
    return nullptr;
}

/* The MISCVAL history slot of collateral period p, or NULL outside it. */
double *miscval_slot(TRIGMISCVAL *mvp, int p)
{
    if (!mvp->tmv_history) return nullptr;
    const int slot = TRIG_MISCVAL_HISTORY_SET + p;
    if (slot < 0 || slot >= TRIG_MISCVAL_HISTORY) return nullptr;
    return &mvp->tmv_history[slot];
}

double eval_or_zero(CMO *cmop, TRIGGER *trigp, EXPR exprp) { return exprp ? cm_eval_trig_expr(cmop, trigp, exprp) : 0.0; }

void eval_miscval(CMO *cmop, TRIGGER *trigp, TRIGMISCVAL *mvp)
{
    mvp->tmv_val = eval_or_zero(cmop, trigp, mvp->tmv_expr);
    if (double *slotp = miscval_slot(mvp, cmop->cmo_collat_per)) *slotp = mvp->tmv_val;
}

/* Saves the deal's pool context and clears it, so that a trigger's
** formulas are evaluated at deal level; puts it back on every exit. */
class DealLevel {
public:
    explicit DealLevel(CMO *cmop)
        : pip_(cmop->cmo_cur_pip), mbp_(cmop->cmo_pool_mbp), ctxp_(cmop->cmo_collat_ctxp), cmop_(cmop)
    {
        cmop->cmo_cur_pip = nullptr;
        cmop->cmo_pool_mbp = nullptr;
        cmop->cmo_collat_ctxp = nullptr;
    }
    ~DealLevel()
    {
        cmop_->cmo_cur_pip = pip_;
        cmop_->cmo_pool_mbp = mbp_;
        cmop_->cmo_collat_ctxp = ctxp_;
    }
    DealLevel(const DealLevel &) = delete;
    DealLevel &operator=(const DealLevel &) = delete;

private:
    void *pip_;
    struct MB *mbp_;
    void *ctxp_;
    CMO *cmop_;
};

/* Recomputes the trigger's data for the current deal period. */
void recompute(CMO *cmop, TRIGGER *trigp)
{
    DealLevel deal_level(cmop);
    trigp->trig_eval_per = cmop->cmo_curper;
    cm_eval_trig_effective_flag(cmop, trigp);
    TRIG_VALUE *const values[3] = {&trigp->trig_testval, &trigp->trig_targetval, &trigp->trig_trigval};
    if (trigp->trig_state != EFF_NO) {
        for (auto *mvp = (TRIGMISCVAL *)trigp->trig_miscvals; mvp; mvp = mvp->tmv_next) eval_miscval(cmop, trigp, mvp);
        for (TRIG_VALUE *vp : values) vp->trigval_cur = eval_or_zero(cmop, trigp, vp->trigval_exprp);
    } else {
        for (auto *mvp = (TRIGMISCVAL *)trigp->trig_miscvals; mvp; mvp = mvp->tmv_next) {
            mvp->tmv_val = 0;
            if (double *slotp = miscval_slot(mvp, cmop->cmo_collat_per)) *slotp = kNoValue;
        }
        for (TRIG_VALUE *vp : values) vp->trigval_cur = 0;
    }
}

bool may_recalc(CMO *cmop, int recalc) { return recalc && !cmop->cmo_no_recalc_trigdata; }

/* The trigger value history's length: the standard length, or more for a
** deal whose vectors are longer. */
int trigval_history_len(CMO *cmop) { return std::max<int>(TRIG_TRIGVAL_HISTORY, cmop->cmo_max_cf_vectsize + 1); }

double triggered(CMO *cmop, TRIGGER *trigp)
{
    double v = trigp->trig_trigval.trigval_cur;
    const int p = cmop->cmo_collat_per;
    const int d = trigp->trig_delay_month;
    if (d > 0) {
        if (!trigp->trig_trigval_history) {
            const int len = trigval_history_len(cmop);
            trigp->trig_trigval_history =
                (double *)norvasys_sizemalloc_exact((int64_t)len * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
            std::fill(trigp->trig_trigval_history, trigp->trig_trigval_history + len, 0.0);
            trigp->trig_trigval_history_len = len;
        }
        const int len = trigp->trig_trigval_history_len;
        if (p >= 0 && p < len) trigp->trig_trigval_history[p] = v;
        v = p - d >= 1 && p - d < len ? trigp->trig_trigval_history[p - d] : trigp->trig_trigval.trigval_start;
    }
    switch (trigp->trig_state) {
    case EFF_ALWAYSFAIL: return 1.0;
    case EFF_YES: {
        double r = fails(trigp, v) ? 1.0 : 0.0;
        if (trigp->trig_n_override > 0 && trigp->trig_v_override) {
            const int e = trigp->trig_v_override[std::max(0, std::min(trigp->trig_n_override, p))];
            if (e == 0 || e == 1) r = e;
        }
        return r;
    }
    default: return 0.0;
    }
}

double trigval(CMO *, TRIGGER *trigp, int p)
{
    if (trigp->trig_n_override > 0 && trigp->trig_v_override) {
        const int e = trigp->trig_v_override[std::max(0, std::min(trigp->trig_n_override, p))];
        if (e == 0) return 1.0;
        if (e == 1) return -1.0;
    }
    return trigp->trig_trigval.trigval_cur;
}

/* Raises a graded error of this trigger inside the check bracket. */
void trig_error(CMO *cmop, int level, const char *msg)
{
    CmoCheck check(cmop, level);
    if (!check.active()) return;
    cm_errdie(cmop, level, nullptr, msg, "", "");
}

double diff_ratio(CMO *cmop, TRIGGER *trigp, bool hi)
{
    double num = trigp->trig_testval.trigval_cur - trigp->trig_targetval.trigval_cur;
    if (nearly_equal(trigp->trig_testval.trigval_cur, trigp->trig_targetval.trigval_cur)) num = 0;
    const double ot = trigp->trig_testval.trigval_orig, og = trigp->trig_targetval.trigval_orig;
    const double den = ot - og;
    const bool usable = !nearly_equal(ot, og) && (hi ? den > 0 : den < 0);
    if (usable) return num / den;
    if (errchk(cmop) < 0) return 0.0;
    char msg[512];
    const char *name = trigp->trig_name ? trigp->trig_name : "";
    if (trigp->trig_trigval.trigval_orig == -1)
        snprintf(msg, sizeof msg, "TRIGGER \"%s\" Use %s instead of %s for triggers failing at closing", name,
                 hi ? "HIPASS" : "LOPASS", hi ? "HIDIFF" : "LODIFF");
    else
        snprintf(msg, sizeof msg, "TRIGGER \"%s\" (%s) ORIG_TESTVAL(%f) should be %s than ORIG_TARGETVAL(%f)", name,
                 hi ? "HIDIFF" : "LODIFF", ot, hi ? "higher" : "lower", og);
    trig_error(cmop, CM_ERRLEVEL_FATAL, msg);
    return 0.0;
}

double pass_compare(TRIGGER *trigp, bool hi)
{
    const double t = trigp->trig_testval.trigval_cur, g = trigp->trig_targetval.trigval_cur;
    if (nearly_equal(t, g)) return 0.0;
    return (t > g) == hi ? 1.0 : -1.0;
}

double miscval(CMO *cmop, TRIGGER *trigp, int n, bool orig, int recalc)
{
    TRIGMISCVAL *mvp = miscval_by_no(trigp, n);
    if (!mvp) {
        if (errchk(cmop) >= CM_ERRLEVEL_SERIOUS) {
            char msg[512];
            snprintf(msg, sizeof msg, "TRIGGER \"%s\" (MISCVAL %d) unexpected NULL trigmvp",
                     trigp->trig_name ? trigp->trig_name : "", n);
            trig_error(cmop, CM_ERRLEVEL_SERIOUS, msg);
        }
        return 0.0;
    }
    if (orig) return mvp->tmv_orig;
    if (may_recalc(cmop, recalc) && trigp->trig_state != EFF_NO) {
        DealLevel deal_level(cmop);
        eval_miscval(cmop, trigp, mvp);
    }
    return mvp->tmv_val;
}

/* FAIL_PERIODS (fail_periods set) or PASS_PERIODS over the history of the
** trigger's first MISCVAL. A trigger without one, or whose first MISCVAL
** keeps no history, walks an empty history. */
double periods(CMO *cmop, TRIGGER *trigp, int n, bool fail_periods)
{
    const double exhausted = fail_periods ? -1.0 : 1.0;
    auto *h = (TRIGMISCVAL *)trigp->trig_miscvals;
    const int p = cmop->cmo_collat_per;
    if (h && !cmop->cmo_no_recalc_trigdata && trigp->trig_state != EFF_NO) {
        DealLevel deal_level(cmop);
        eval_miscval(cmop, trigp, h);
    }
    if (!h || !h->tmv_history || n <= 0 || TRIG_MISCVAL_HISTORY_SET + p < 0) return exhausted;
    int counted = 0;
    for (int slot = std::min(TRIG_MISCVAL_HISTORY_SET + p, TRIG_MISCVAL_HISTORY - 1); slot >= 0; slot--) {
        const double v = h->tmv_history[slot];
        if (v == kNoValue) continue;
        counted++;
        if (v != kUndecided) {
            const bool f = fails(trigp, v);
            if (fail_periods && !f) return 1.0;
            if (!fail_periods && f) return -1.0;
        }
        if (counted >= n) break;
    }
    return exhausted;
}

double effective(CMO *cmop, TRIGGER *trigp, int recalc, int period)
{
    if (period < 0) {
        if (may_recalc(cmop, recalc)) {
            trigp->trig_state = EFF_YES;
            cm_eval_trig_effective_flag(cmop, trigp);
        }
        return trigp->trig_state;
    }
    if (!trigp->trig_effective_when) return trigp->trig_state;
    CmoKeep<int32_t> keep_state(trigp->trig_state);
    CmoKeep<int32_t> keep_trigno(cmop->cmo_cur_trigno);
    trigp->trig_state = EFF_YES;
    cmop->cmo_cur_trigno = trigp->trig_no;
    const double v =
        cm_force_curper_eval_expr(cmop, cmop->cmo_collat_per_base - 1 + period, trigp->trig_effective_when);
    return std::trunc(v);
}

} // namespace

double cm_eval_trig_expr(CMO *cmop, TRIGGER *trigp, EXPR exprp)
{
    CmoKeep<int32_t> keep_trigno(cmop->cmo_cur_trigno);
    cmop->cmo_cur_trigno = trigp->trig_no;
    return cm_eval_expr(cmop, exprp);
}

void cm_eval_trig_effective_flag(CMO *cmop, TRIGGER *trigp)
{
    if (trigp->trig_sticky_fail && cmop->cmo_sticky_fail_expr) {
        if (cm_deal_int(cm_eval_trig_expr(cmop, trigp, cmop->cmo_sticky_fail_expr)) == EFF_ALWAYSFAIL) {
            trigp->trig_state = EFF_ALWAYSFAIL;
            return;
        }
    }
    const bool payrule_per = cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr) != 0;
    if (!trigp->trig_effective_when) {
        trigp->trig_state = payrule_per ? EFF_YES : EFF_NO;
        return;
    }
    /* A value outside the int range (or NaN) is a bad result too. */
    const int v = cm_deal_int(cm_eval_trig_expr(cmop, trigp, trigp->trig_effective_when));
    trigp->trig_state = v;
    if (v == EFF_NO || v == EFF_ALWAYSPASS || v == EFF_ALWAYSFAIL) return;
    if (v != EFF_YES) {
        char msg[512];
        snprintf(msg, sizeof msg, "TRIGGER \"%s\" EFFECTIVE_WHEN expr evaluates to bad result: %d",
                 trigp->trig_name ? trigp->trig_name : "", v);
        trig_error(cmop, CM_ERRLEVEL_MODERATE, msg);
        trigp->trig_state = EFF_YES;
    }
    if (!payrule_per && parseval_qword2num(trigp->trig_effective_when, kAllMonthsWord, 0) <= 0)
        trigp->trig_state = EFF_NO;
}

double cm_eval_fcn_trigger(CMO *cmop, int trigno, int selector, int n, int recalc, int period)
{
    if (trigno < 0) trigno = cmop->cmo_cur_trigno;
    if (period >= 0 && !cmop->cmo_no_recalc_trigdata)
        return cm_eval_fcn_trigger_no_recalc_trigdata(cmop, trigno, selector, n, recalc, period);
    TRIGGER *trigp = cm_trigno_p(cmop, trigno);
    if (!trigp) {
        char msg[128];
        snprintf(msg, sizeof msg, "bad 1st arg (%d) in %s function", trigno, selector_name(selector));
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return 0.0;
    }
    if (trigp->trig_eval_per != cmop->cmo_curper && !cmop->cmo_no_recalc_trigdata) {
        recompute(cmop, trigp);
        recalc = 0;
    }
    const int p = cmop->cmo_collat_per;
    switch (selector) {
    case SEL_TRIGGERED:
    case SEL_TRIGVAL:
    case SEL_TESTVAL:
    case SEL_TARGETVAL:
        if (may_recalc(cmop, recalc)) recompute(cmop, trigp);
        if (selector == SEL_TRIGGERED) return triggered(cmop, trigp);
        if (selector == SEL_TRIGVAL) return trigval(cmop, trigp, p);
        return selector == SEL_TESTVAL ? trigp->trig_testval.trigval_cur : trigp->trig_targetval.trigval_cur;
    case SEL_ORIG_TESTVAL: return trigp->trig_testval.trigval_orig;
    case SEL_ORIG_TARGETVAL: return trigp->trig_targetval.trigval_orig;
    case SEL_HIDIFF: return diff_ratio(cmop, trigp, true);
    case SEL_LODIFF: return diff_ratio(cmop, trigp, false);
    case SEL_MISCVAL: return miscval(cmop, trigp, n, false, recalc);
    case SEL_ORIG_MISCVAL: return miscval(cmop, trigp, n, true, recalc);
    case SEL_EFFECTIVE: return effective(cmop, trigp, recalc, period);
    case SEL_DELAY_MONTH: return trigp->trig_delay_month;
    case SEL_HIPASS: return pass_compare(trigp, true);
    case SEL_LOPASS: return pass_compare(trigp, false);
    case SEL_FAIL_PERIODS: return periods(cmop, trigp, n, true);
    case SEL_PASS_PERIODS: return periods(cmop, trigp, n, false);
    default: return 0.0;
    }
}

double cm_eval_fcn_trigger_no_recalc_trigdata(CMO *cmop, int trigno, int selector, int n, int recalc, int period)
{
    const unsigned char saved = cmop->cmo_no_recalc_trigdata;
    double v = 0.0;
    cm_run_trapped(
        cmop,
        [&] {
            cmop->cmo_no_recalc_trigdata = 1;
            v = cm_eval_fcn_trigger(cmop, trigno, selector, n, recalc, period);
            cmop->cmo_no_recalc_trigdata = saved;
        },
        [&] { cmop->cmo_no_recalc_trigdata = saved; });
    return v;
}

/* The deal function: missing arguments are selector 0, n 0, recalc 0 and
** period -1; read on the main deal of a pool-worker copy. */
double cm_eval_fcn_trigger_args(CMO *cmop, int fcnno, const double *args, int nargs)
{
    if (nargs < 1 || nargs > 5) {
        cmsym_args_chk(cmop, nargs, 1, 5, fcnno);
        if (nargs < 1) return 0.0;
    }
    CmMainDealScope scope(cmop);
    cmop = scope.deal();
    const int trigno = nargs > 0 ? cm_deal_int(args[0]) : -1;
    const int selector = nargs > 1 ? cm_deal_int(args[1]) : 0;
    const int n = nargs > 2 ? cm_deal_int(args[2]) : 0;
    const int recalc = nargs > 3 ? cm_deal_int(args[3]) : 0;
    const int period = nargs > 4 ? cm_deal_int(args[4]) : -1;
    return cm_eval_fcn_trigger(cmop, trigno, selector, n, recalc, period);
}

int cm_init_triggers_for_run(CMO *cmop, int step)
{
    int conditioned = 0;
    for (TRIGGER *trigp = cmop->cmo_first_trigp; trigp; trigp = trigp->trig_next) {
        trigp->trig_state = EFF_YES;
        if (step == 0) {
            trigp->trig_eval_per = cmop->cmo_curper;
            for (TRIG_VALUE *vp : {&trigp->trig_testval, &trigp->trig_targetval, &trigp->trig_trigval}) {
                vp->trigval_cur = vp->trigval_start;
                if (vp->trigval_cur == kNoValue && vp->trigval_exprp)
                    vp->trigval_cur = cm_eval_trig_expr(cmop, trigp, vp->trigval_exprp);
            }
        } else {
            cm_eval_trig_effective_flag(cmop, trigp);
            if (trigp->trig_effective_when || trigp->trig_sticky_fail) conditioned = 1;
        }
    }
    return conditioned;
}

void cm_eval_triggers_of_period(CMO *cmop)
{
    for (TRIGGER *trigp = cmop->cmo_first_trigp; trigp; trigp = trigp->trig_next)
        if (trigp->trig_eval_per != cmop->cmo_curper) cm_eval_fcn_trigger(cmop, trigp->trig_no, SEL_TRIGGERED, 0, 0, -1);
}
