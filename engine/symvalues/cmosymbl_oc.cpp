/*
** OC_INFO and OC_CALC: the declared parameters of a collateral group's OC
** structure (DEFINE OC_STRUCTURE), and its step-down state, targets and
** principal allocations for the current period.
**
** The only state changed here is the latch of a STICKY step-down test: once
** it has passed, the structure remembers it for the rest of the run.
*/
#include <algorithm>
#include <cstdio>

#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"

namespace {

// Answers queries about one group's structure, chosen by a code in the second argument. These
// enumerators are the codes that deal formulas pass, so their values must not shift. Both entry
// points resolve the group first and then branch on the code. The allocation helpers work on class
// positions counted from 0 in the structure's list.
enum { OCINFO_CLASS_INIT_TARGPCT, OCINFO_INIT_OCT, OCINFO_FLOOR_OCT, OCINFO_STEPDOWN_MONTH };
enum { OCCALC_STEPDOWN, OCCALC_STEPUP_TRIGGER, OCCALC_SPEC_OCT, OCCALC_CUR_ENDOC, OCCALC_CLASS_TARG_ALLOC,
       OCCALC_CLASS_SEQ_ALLOC };
// A sticky test moves from 1 to 2 and stays there; any other mode is evaluated afresh on every
// call.
enum { STEPDOWN_STICKY = 1, STEPDOWN_LATCHED = 2 };
constexpr int kPrincTot = 2; /* COLL_P_MISC PRINC_TOT */

OC_STRUCTURE *oc_of(CMO *cmop, const char *fn, const double *args)
{
    const int g = cm_deal_int(args[0]);
    // cmo_vgroupp is indexed by group number, with 0 and the maximum both included. A missing
    // group and a group without a structure are reported separately, and both give null, which
    // callers turn into 0.
    GROUP *gp = g >= 0 && g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr;
    if (!gp) {
        cm_group_errdieno(cmop, g);
        return nullptr;
    }
    if (!gp->group_oc_structure) {
        char msg[96];
        snprintf(msg, sizeof msg, "%s: oc structure for group %d not defined", fn, g);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
    return gp->group_oc_structure;
}

/* The class at list position k, or NULL outside the list. */
CLASS *class_at(const OC_STRUCTURE *ocp, int k)
{
    return k >= 0 && k < ocp->oc_nclasses && ocp->oc_classes ? ocp->oc_classes[k] : nullptr;
}

double bal(const OC_STRUCTURE *ocp, int k)
{
    const CLASS *cp = class_at(ocp, k);
    return cp ? cp->class_bal : 0.0;
}

double stepdown(CMO *cmop, OC_STRUCTURE *ocp)
{
    // The month itself is still too early: with 36, period 37 is the first that can step down.
    // Because this test comes first, a sticky test cannot latch ahead of time.
    if (cmop->cmo_curper <= ocp->oc_stepdown_month) return 0.0;
    if (!ocp->oc_stepdown_test || ocp->oc_stepdown_test_mode == STEPDOWN_LATCHED) return 1.0;
    const double v = cm_eval_expr(cmop, ocp->oc_stepdown_test);
    if (v != 0 && ocp->oc_stepdown_test_mode == STEPDOWN_STICKY) ocp->oc_stepdown_test_mode = STEPDOWN_LATCHED;
    // The test's own value is returned, so a passing result can be any nonzero number; once
    // latched, the answer is 1.
    return v;
}

double spec_oct(CMO *cmop, const OC_STRUCTURE *ocp, int s, int u)
{
    const double b = cm_coll_bal_lagmon(cmop, ocp->oc_groupno, 0);
    // A missing expression counts as 0. In the min below that pulls the target down until the
    // floor takes over; in the max it leaves a positive target unchanged.
    auto value = [&](EXPR e) { return e ? cm_eval_expr(cmop, e) : 0.0; };
    double t = ocp->oc_init_oct;
    if (s) {
        // With an initial target of 5000 and a step-down amount of 3000, s alone gives 3000. If u
        // is also set and its amount is 4000, the target goes back up to 4000.
        t = std::min(t, value(ocp->oc_stepdown_oct));
        if (u) t = std::max(t, value(ocp->oc_stepup_oct_stepdown));
    } else if (u) {
        t = std::max(t, value(ocp->oc_stepup_oct_init));
    }
    t = std::max(ocp->oc_floor_oct, t);
    // The cap comes after the floor, so the collateral balance wins when it has shrunk below the
    // floor.
    return t > b ? b : t;
}

double cur_endoc(CMO *cmop, const OC_STRUCTURE *ocp)
{
    const double b = cm_coll_bal_lagmon(cmop, ocp->oc_groupno, 0);
    double s = 0.0;
    for (int j = 0; j < ocp->oc_nclasses; j++)
        if (const CLASS *cp = class_at(ocp, j)) s += cp->class_bal + cp->class_princ_paid;
    const double p = cm_coll_p_misc(cmop, kPrincTot, ocp->oc_groupno, -1);
    // Supposes that the group's whole principal goes to the classes. With collateral 980, classes
    // 970 and principal 20 the result is 980 - (970 - 20) = 30.
    return b - (s - p);
}

double targ_alloc(CMO *cmop, const OC_STRUCTURE *ocp, int k)
{
    // Also rejects a negative k, which keeps the target arrays below within the class list.
    if (!class_at(ocp, k)) return 0.0;
    const double b = cm_coll_bal_lagmon(cmop, ocp->oc_groupno, 0);
    const double f = ocp->oc_floor_oct;
    double cum = 0.0, prev = 0.0, excess = 0.0;
    for (int j = 0; j <= k; j++) {
        const EXPR dyn = ocp->oc_dynamic_targpct ? ocp->oc_dynamic_targpct[j] : nullptr;
        // A dynamic target replaces the initial one class by class. Targets are fractions of the
        // collateral balance, not percentages, and apply to the running total of classes up to j.
        const double target = dyn ? cm_eval_expr(cmop, dyn) : (ocp->oc_init_targpct ? ocp->oc_init_targpct[j] : 0.0);
        cum += bal(ocp, j);
        prev = excess;
        // Take collateral 1000, floor 5, targets 0.6 and 0.8, balances 650 and 250. The first
        // class exceeds 600 by 50; both together exceed 800 by 100.
        excess = std::max(0.0, cum - std::min(target * b, b - f));
    }
    if (k == 0) return excess;
    // The class gets what it adds to the excess of those before it, here 100 - 50 = 50. If the
    // excess shrinks from one class to the next, the result is held at 0.
    return std::max(0.0, excess - prev);
}

double seq_alloc(const OC_STRUCTURE *ocp, int k, double a)
{
    if (!class_at(ocp, k)) return 0.0;
    // The earlier classes take their full balances first. With 300 to share over 100, 150 and 200,
    // the third class gets 50. The loop may overshoot below zero, which the next test turns into
    // 0.
    for (int j = 0; j < k && a > 0; j++) a -= bal(ocp, j);
    if (a < 0) return 0.0;
    return std::min(a, bal(ocp, k));
}

void count(CMO *cmop, int nargs, int n, int fcnno)
{
    // Reports a wrong count but does not stop the caller, so cases that read further arguments
    // test nargs again.
    if (nargs != n) cmsym_args_chk(cmop, nargs, n, n, fcnno);
}

} // namespace

double cm_eval_oc_info_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    cmsym_args_chk(cmop, nargs, 2, 999, fcnno);
    if (nargs < 2) return 0.0;
    const OC_STRUCTURE *ocp = oc_of(cmop, "OC_INFO", args);
    if (!ocp) return 0.0;
    switch (cm_deal_int(args[1])) {
    case OCINFO_CLASS_INIT_TARGPCT: {
        count(cmop, nargs, 3, fcnno);
        // A missing position becomes -1, which class_at treats as outside the list, giving 0.
        const int k = nargs > 2 ? cm_deal_int(args[2]) : -1;
        return class_at(ocp, k) && ocp->oc_init_targpct ? ocp->oc_init_targpct[k] : 0.0;
    }
    case OCINFO_INIT_OCT: count(cmop, nargs, 2, fcnno); return ocp->oc_init_oct;
    case OCINFO_FLOOR_OCT: count(cmop, nargs, 2, fcnno); return ocp->oc_floor_oct;
    case OCINFO_STEPDOWN_MONTH: count(cmop, nargs, 2, fcnno); return (double)ocp->oc_stepdown_month;
    default: return 0.0;
    }
}

double cm_eval_oc_calc_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    cmsym_args_chk(cmop, nargs, 2, 999, fcnno);
    if (nargs < 2) return 0.0;
    // Not const as in OC_INFO, because the step-down query may set the latch.
    OC_STRUCTURE *ocp = oc_of(cmop, "OC_CALC", args);
    if (!ocp) return 0.0;
    const int kind = cm_deal_int(args[1]);
    switch (kind) {
    case OCCALC_STEPDOWN: count(cmop, nargs, 2, fcnno); return stepdown(cmop, ocp);
    case OCCALC_STEPUP_TRIGGER:
        count(cmop, nargs, 2, fcnno);
        return ocp->oc_stepup_trigger ? cm_eval_fcn_trigger(cmop, ocp->oc_stepup_trigger->trig_no, 0, 0, 0, -1) : 0.0;
    case OCCALC_SPEC_OCT:
        count(cmop, nargs, 4, fcnno);
        if (nargs < 4) return 0.0;
        return spec_oct(cmop, ocp, cm_deal_int(args[2]), cm_deal_int(args[3]));
    case OCCALC_CUR_ENDOC: count(cmop, nargs, 2, fcnno); return cur_endoc(cmop, ocp);
    case OCCALC_CLASS_TARG_ALLOC:
        count(cmop, nargs, 3, fcnno);
        return nargs > 2 ? targ_alloc(cmop, ocp, cm_deal_int(args[2])) : 0.0;
    case OCCALC_CLASS_SEQ_ALLOC:
        count(cmop, nargs, 4, fcnno);
        if (nargs < 4) return 0.0;
        (void)cm_coll_bal_lagmon(cmop, ocp->oc_groupno, 0);
        return seq_alloc(ocp, cm_deal_int(args[2]), args[3]);
    // An unknown code gives 0 without a report, though a bad group number has been reported by
    // then.
    default: return 0.0;
    }
}
