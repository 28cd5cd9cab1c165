/*
** Balance and rule checks of a freshly read deal: day-count equality, and
** the schedule check called by the AMORT reader (a loan's schedule against
** its balance at deal closing) and by the subject-to checks (a schedule
** against the sum of the blocks it limits).
*/
#include "engine/parse/cmobalcheck.h"

#include <cassert>
#include <cmath>
#include <string>

#include "engine/model/cmoclock.h"
#include "engine/parse/cmoloanterm_int.h"
#include "engine/parse/cmopars.h"
#include "engine/parse/cmopars_int.h"
#include "engine/parse/cmovalidate.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoutil.h"

namespace {

/* A schedule's sum may miss the expected total by this much. */
constexpr double kAmortSumTolerance = 1.001;

} // namespace

int diff_between_daycounts(const DAYCOUNT *a, const DAYCOUNT *b)
{
    if (a == b) return 0;
    if (!a || !b) return 1;
    if (a->daycount_method != b->daycount_method || a->daycount_bond != b->daycount_bond) return 1;
    if (a->daycount_method != DAYCOUNT_VECTOR) return 0;
    const DAYCOUNT *lp = a->daycount_nvect >= b->daycount_nvect ? a : b;
    const DAYCOUNT *sp = lp == a ? b : a;
    if (lp->daycount_nvect < 0) return 0;
    /* A per-period rule always holds at least two methods; a shorter one
    ** would be read past its end. */
    assert(sp->daycount_nvect >= 1 && sp->daycount_vmethods && lp->daycount_vmethods);
    if (sp->daycount_nvect < 0 || !sp->daycount_vmethods || !lp->daycount_vmethods) return 1;
    for (int i = 0; i <= lp->daycount_nvect; i++) {
        const int j = i < sp->daycount_nvect ? i : sp->daycount_nvect;
        if (lp->daycount_vmethods[i] != sp->daycount_vmethods[j]) return 1;
    }
    return 0;
}

void cm_validate_pricing_speed(CMO *) {}

SCHED *validate_amort_schedule(CMO *cmop, int schedno, const char *label, int, void *, int check, double expected)
{
    SCHED *schedp = cmo_schedno_p(cmop, schedno);
    if (!check || !schedp) return schedp;
    const double sum = tot_vect(schedp->sched_vvals, schedp->sched_nvals);
    if (sum < expected - kAmortSumTolerance || sum > expected + kAmortSumTolerance) {
        char name[300];
        cm_sprintf_sched_name(name, sizeof name, schedp);
        const std::string msg = std::string("AMORT schedule sum mismatch. ") + name +
                                cmopars_fmt(" Sched sum ($%.2f) doesn't equal %s ($%.2f)  (diff=$%.2f)", sum,
                                            label ? label : "", expected, sum - expected);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    }
    return schedp;
}
