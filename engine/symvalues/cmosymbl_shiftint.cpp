/*
** Shifting interest: a collateral group's current SHIFT% fraction, the
** senior classes' share of prepayments, read off the group's SHIFT%
** schedule and held back by its REDUCE_WHEN test; and the SHIFTR%
** reduction percentage. The fraction is computed once per payment-rule
** pass (group_shift_computed); the current and prior-end SHIFT%, the stuck
** flag of the sticky tests and the last test result live across periods.
*/
#include <cstdio>
#include <exception>

#include "engine/lang/cmopars.h"
#include "engine/records/cmosched_val.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules.h"
#include "sys/compdate.h"

namespace {

// The values a group stores in group_reduce_shift_kind; cm_shiftint_frac switches on them to
// decide in which periods the REDUCE_WHEN test is run again.
enum { TEST_SCHEDULE = 0, TEST_SLIPPERY = 1, TEST_STICKY_FAIL = 2, TEST_STICKY_PASS = 3 };
// The values of group_reduce_shift_failval, which choose the SHIFT% a group gets when its test
// fails.
enum { FAIL_PRIOREND = 0, FAIL_SCHEDULE = 1, FAIL_NOCHANGE = 2, FAIL_100PCT = 3 };
constexpr int kSchedShiftr = 9161;
/* A REDUCE_WHEN value passes above this. */
constexpr double kPassAbove = 1e-5;

// Group numbers run from 0 to cmo_max_groupno inclusive. The error is raised here, so callers only
// have to leave on a null result.
GROUP *group_of(CMO *cmop, int groupno)
{
    GROUP *gp = groupno >= 0 && groupno <= cmop->cmo_max_groupno && cmop->cmo_vgroupp ? cmop->cmo_vgroupp[groupno] : nullptr;
    if (!gp) cm_group_errdieno(cmop, groupno);
    return gp;
}

// Schedule numbers start at 1 and run through cmo_nschedules inclusive, so 0 can stand for "none"
// in the group's fields.
SCHED *sched_of(CMO *cmop, int n)
{
    if (n < 1 || n > cmop->cmo_nschedules || !cmop->cmo_vschedules || !cmop->cmo_vschedules[n]) {
        cm_sched_errdieno(cmop, n);
        return nullptr;
    }
    return cmop->cmo_vschedules[n];
}

/* The graded check of a stored test or fail-value kind. */
void bad_kind(CMO *cmop, const char *fmt, int v)
{
    CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
    // With the check inactive the bad kind passes silently and the group keeps the SHIFT% it
    // already had.
    if (!check.active()) return;
    char msg[64];
    snprintf(msg, sizeof msg, fmt, v);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

/* The value of the last entry dated before date, 1.0 with none. */
double last_value_before(const SCHED *sp, long date)
{
    double v = 1.0;
    // The loop stops at the first date that is not earlier, so it relies on ascending dates. With
    // 1.0 at 20200101, 0.7 at 20210101 and 0.6 at 20220101, the date 20220101 gives 0.7, because
    // an entry dated on the day itself does not count.
    for (int i = 0; i < sp->sched_nvals && sp->sched_vdates[i] < date; i++) v = sp->sched_vvals[i];
    return v;
}

// The format must match the arguments: a string, a double and, only when b is given, a second
// string. An empty b still counts as given.
void trace(CMO *cmop, const char *fmt, const char *a, double pct, const char *b = nullptr)
{
    if (!cm_dbg_active(cmop)) return;
    if (b)
        cm_dbg_printf(cmop, fmt, a, pct, b);
    else
        cm_dbg_printf(cmop, fmt, a, pct);
}

/* The pass-once mark of a computation: an error that leaves the
** computation puts the mark back, so that the next request of the pass
** computes again instead of reading a half-made SHIFT%. */
class PassOnceMark {
public:
    explicit PassOnceMark(GROUP *gp) : gp_(gp), saved_(gp->group_shift_computed), uncaught_(std::uncaught_exceptions())
    {
        // The mark is set before the work starts, so a REDUCE_WHEN expression that itself reads
        // this group's SHIFT% gets the value held at that moment instead of starting the
        // computation again.
        gp_->group_shift_computed = 1;
    }
    ~PassOnceMark()
    {
        // Comparing counts, not just asking whether an exception is in flight, keeps the mark
        // right when the object is created during the unwinding of another error.
        if (std::uncaught_exceptions() > uncaught_) gp_->group_shift_computed = saved_;
    }
    // A copy would put the mark back a second time, so copying is ruled out.
    PassOnceMark(const PassOnceMark &) = delete;
    PassOnceMark &operator=(const PassOnceMark &) = delete;

private:
    GROUP *gp_;
    unsigned char saved_;
    int uncaught_;
};

} // namespace

SCHED *cmsymbl_get_shiftint_schedule(CMO *cmop, GROUP *gp)
{
    int n = gp->group_shift_schedno;
    // Only 0 falls back to the schedule of group 0. A negative number goes straight to the error
    // below.
    if (n == 0) {
        GROUP *g0 = cmop->cmo_vgroupp ? cmop->cmo_vgroupp[0] : nullptr;
        if (g0) n = g0->group_shift_schedno;
    }
    if (n < 1) {
        char msg[400];
        snprintf(msg, sizeof msg, "For deal %.100s group #%d (\"%.100s\")  \"SHIFT%%\" schedule is not found",
                 cmop->cmo_dealname ? cmop->cmo_dealname : "", gp->group_no, gp->group_name);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return nullptr;
    }
    return sched_of(cmop, n);
}

int at_a_shiftint_reduction_date(CMO *cmop, SCHED *sp, int previous)
{
    // A non-zero previous asks about the date one payment interval back: with a three-month
    // frequency, 20210425 looks for an entry dated 20210125. The match must be exact.
    const long date = previous ? (long)addmo_yyyymmdd_valid(cmop->cmo_curdate, -cmop->cmo_payrule_freq_mos) : (long)cmop->cmo_curdate;
    for (int i = 0; i < sp->sched_nvals; i++)
        if (sp->sched_vdates[i] == date) return 1;
    return 0;
}

int shiftint_reduction_test(CMO *cmop, int groupno, SCHED *sp)
{
    GROUP *gp = group_of(cmop, groupno);
    if (!gp) return 0;
    bool pass = false;
    /* In the first collateral period (the deal period the clock gives to
    ** collateral period 1) a host override copy with flag byte 2 fails the
    ** test unevaluated. */
    if (!(cmop->cmo_curper == cmop->cmo_collat_per_base && cmop->cmo_collcf_ovr_copy && cmop->cmo_collcf_ovr_flags[2]))
        pass = cm_eval_expr(cmop, gp->group_reduce_shift_when) > kPassAbove;
    // On a pass the group takes the schedule's value for the current date, so any step reached by
    // now takes effect.
    if (pass) {
        gp->group_shift_pct = cm_schedule_val(cmop, sp, (long)cmop->cmo_curdate, 1);
        gp->group_shift_last_test = 1;
        return 1;
    }
    // On a failure the reduction is held back. The prior-end value is the one cm_shiftint_frac
    // stored on the last reduction date it handled, while FAIL_NOCHANGE and an unknown kind leave
    // the present SHIFT% alone.
    switch (gp->group_reduce_shift_failval) {
    case FAIL_PRIOREND: gp->group_shift_pct = gp->group_priorend_pct; break;
    case FAIL_SCHEDULE: gp->group_shift_pct = last_value_before(sp, (long)cmop->cmo_curdate); break;
    case FAIL_NOCHANGE: break;
    case FAIL_100PCT: gp->group_shift_pct = 1.0; break;
    default: bad_kind(cmop, "CM_SHIFTINT_FRAC: bad failval, %d", gp->group_reduce_shift_failval); break;
    }
    gp->group_shift_last_test = 0;
    return 0;
}

double cm_shiftint_frac(CMO *cmop, int groupno)
{
    GROUP *gp = group_of(cmop, groupno);
    if (!gp) return 0.0;
    // A user stepdown replaces both schedule and test and is read anew on each call, without the
    // pass-once mark. Its entries are percentages indexed by deal period, so 70 gives 0.7, and
    // periods past the last entry give 0.
    if (gp->group_user_stepdown) {
        const int per = cmop->cmo_curper;
        gp->group_shift_pct =
            per >= 0 && per <= gp->group_user_stepdown_last ? gp->group_user_stepdown[per] / 100.0 : 0.0;
        if (cm_dbg_active(cmop))
            cm_dbg_printf(cmop, "wlwl User stepdown SHIFT%% this period is %f %% \n", 100.0 * gp->group_shift_pct);
        return gp->group_shift_pct;
    }
    if (gp->group_shift_computed) return gp->group_shift_pct;
    SCHED *sp = cmsymbl_get_shiftint_schedule(cmop, gp);
    if (!sp) return gp->group_shift_pct;
    // The value 2 means that no test was run; shiftint_reduction_test overwrites it with 1 or 0.
    // It is set after the pass-once return, so a repeated request does not wipe out the result of
    // the pass.
    gp->group_shift_last_test = 2;
    PassOnceMark mark(gp);
    const long date = (long)cmop->cmo_curdate;
    // Nothing can be held back without a condition or up to the first schedule date. The count is
    // tested before the first date is read, since an empty schedule has none.
    if (!gp->group_reduce_shift_when || sp->sched_nvals < 1 || date <= sp->sched_vdates[0]) {
        gp->group_shift_pct = cm_schedule_val(cmop, sp, date, 1);
        return gp->group_shift_pct;
    }
    const bool after_step = at_a_shiftint_reduction_date(cmop, sp, 1) != 0;
    // The stuck flag is released in the period after a schedule date, and before the switch, so
    // that a sticky test is run again in that same period.
    if (after_step) gp->group_shift_stuck = 0;
    switch (gp->group_reduce_shift_kind) {
    // The slippery test runs in every period that gets here, so SHIFT% can move back and forth
    // with the condition.
    case TEST_SLIPPERY: {
        const int ok = shiftint_reduction_test(cmop, groupno, sp);
        trace(cmop, "wlwl \"Reduce_When\" SLIPPERY test is %s; SHIFT%% this period is %f %% \n", ok ? "TRUE" : "FALSE",
              100.0 * gp->group_shift_pct);
        break;
    }
    // The schedule test runs only in the period after a schedule date. In between, the group keeps
    // the SHIFT% of the last test.
    case TEST_SCHEDULE:
        if (after_step) {
            const int ok = shiftint_reduction_test(cmop, groupno, sp);
            trace(cmop, "wlwl \"Reduce_When\" SCHEDULE is %s at %f %%\n",
                  ok ? "true;  shift% now" : "FALSE;  SHIFT% continues", 100.0 * gp->group_shift_pct);
        }
        break;
    case TEST_STICKY_FAIL:
    case TEST_STICKY_PASS:
        if (!gp->group_shift_stuck) {
            const int ok = shiftint_reduction_test(cmop, groupno, sp);
            // STICKY_PASS sticks on a result of 1 and STICKY_FAIL on 0. The opposite result leaves
            // the flag clear, so the test is repeated next period.
            if (ok == (gp->group_reduce_shift_kind == TEST_STICKY_PASS ? 1 : 0)) gp->group_shift_stuck = 1;
            trace(cmop, "wlwl \"Reduce_When\" STICKY is %s; shift%% now at %.2f%%; %s\n", ok ? "TRUE" : "FALSE",
                  100.0 * gp->group_shift_pct, gp->group_shift_stuck ? "stuck to next Schedule\"SHIFT%\" date" : "");
        }
        break;
    default: bad_kind(cmop, "CM_SHIFTINT_FRAC: bad testwhen, %d", gp->group_reduce_shift_kind); break;
    }
    // This must follow the switch, so that it stores the fraction settled for this period. If 0.7
    // is stored on 20210101 and the test fails on 20210201, FAIL_PRIOREND gives 0.7 again.
    if (at_a_shiftint_reduction_date(cmop, sp, 0)) gp->group_priorend_pct = gp->group_shift_pct;
    return gp->group_shift_pct;
}

int cm_has_shiftint_sched(CMO *cmop, int groupno, int fallback)
{
    GROUP *gp = group_of(cmop, groupno);
    if (!gp) return 0;
    if (gp->group_shift_schedno > 0) return 1;
    // Group 0 is itself the fallback, so for it there is nowhere further to look.
    if (!fallback || groupno == 0) return 0;
    GROUP *g0 = cmop->cmo_vgroupp ? cmop->cmo_vgroupp[0] : nullptr;
    return g0 && g0->group_shift_schedno > 0 ? 1 : 0;
}

double cm_eval_shiftint_frac(CMO *cmop, int groupno)
{
    // Asking first keeps a group without any SHIFT% schedule from raising the fatal error of
    // cmsymbl_get_shiftint_schedule.
    if (!cm_has_shiftint_sched(cmop, groupno, 1)) {
        GROUP *gp = group_of(cmop, groupno);
        if (gp) gp->group_shift_pct = 1.0;
        return 0.0;
    }
    return cm_shiftint_frac(cmop, groupno);
}

double cm_shiftint_reduce_pct_sched_val(CMO *cmop, int groupno)
{
    GROUP *gp = group_of(cmop, groupno);
    if (!gp) return 0.0;
    // The schedule number is looked up once and stored in the group, so later calls skip the
    // search.
    if (gp->group_shiftr_schedno == 0) {
        GROUP *g0 = cmop->cmo_vgroupp ? cmop->cmo_vgroupp[0] : nullptr;
        if (g0) gp->group_shiftr_schedno = g0->group_shiftr_schedno;
        /* The older form: the SHIFTR% schedule is the deal's second. */
        if (gp->group_shiftr_schedno == 0) {
            SCHED *s2 = sched_of(cmop, 2);
            // The rule type is checked because the second schedule of a deal may be of another
            // kind.
            if (s2 && s2->sched_ruletype == kSchedShiftr) gp->group_shiftr_schedno = 2;
        }
    }
    if (gp->group_shiftr_schedno < 1) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "\"SHIFTR%\" schedule not found", "", "");
        return 0.0;
    }
    SCHED *sp = sched_of(cmop, gp->group_shiftr_schedno);
    return sp ? cm_schedule_val(cmop, sp, (long)cmop->cmo_curdate, 1) : 0.0;
}
