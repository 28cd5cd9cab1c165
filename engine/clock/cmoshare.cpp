/*
** Deal clock services: day-count denominators.
*/
#include "engine/clock/cmoshare.h"

#include <algorithm>
#include <cstdio>

#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/cmodates.h"
#include "sys/compdate.h"

namespace {

bool is_leap(int year) { return year >= 1 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0); }

double year_length(int year) { return is_leap(year) ? 366 : 365; }

int year_of(int64_t date) { return (int)(date / 10000); }

long jul_of(int64_t date) { return norva_mdy2jul((int)(date / 100 % 100), (int)(date % 100), (int)(date / 10000)); }

/* Day-weighted average year length of the period from start to end. */
double wavg_denom(int64_t start, int64_t end)
{
    const int ys = year_of(start), ye = year_of(end);
    if (ye >= ys) {
        const long js = jul_of(start), je = jul_of(end);
        long day_sum = 0;
        double frac_sum = 0;
        for (int y = ys; y <= ye; ++y) {
            const long from = std::max(js, norva_mdy2jul(1, 1, y));
            const long to = std::min(je, norva_mdy2jul(1, 1, y + 1));
            const long d = to - from;
            day_sum += d;
            frac_sum += d / year_length(y);
        }
        if (day_sum >= 1 && frac_sum > 0) return day_sum / frac_sum;
    }
    return year_length(ys);
}

double bad_method(CMO *cmop, int method)
{
    char msg[96];
    snprintf(msg, sizeof msg, "%s (%d)", "CMO_DAYCOUNT_DENOM: bad daycount_method", method);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    /* When the raise returns (a hook that lets it go on), the year of a deal
    ** without a rule: a denominator of 1 would make interest 360 times too
    ** large. */
    return 360;
}

} // namespace

double cmo_daycount_denom(CMO *cmop, const DAYCOUNT *item_dcp, const DAYCOUNT *override_dcp, int period,
                          int64_t end_date, int days)
{
    const DAYCOUNT *dcp = item_dcp;
    if (override_dcp && (unsigned char)override_dcp->daycount_method != DAYCOUNT_UNSET) dcp = override_dcp;
    /* An item rule without a method of its own (BOND alone) is no rule. */
    if (!dcp || (unsigned char)dcp->daycount_method == DAYCOUNT_UNSET) return 360;

    int method = dcp->daycount_method;
    if (method == DAYCOUNT_VECTOR) {
        /* A vector rule without its vector counts as a negative period. */
        if (period < 0 || !dcp->daycount_vmethods) return 360;
        method = dcp->daycount_vmethods[std::min(period, std::max(dcp->daycount_nvect, 0))];
    }
    switch (method) {
    case DAYCOUNT_30360:
    case DAYCOUNT_ACTUAL360:
    case DAYCOUNT_ACTUALCY360:
        return 360;
    case DAYCOUNT_ACTUAL365:
    case DAYCOUNT_30365:
    case DAYCOUNT_ACTUALCY365:
        return 365;
    case DAYCOUNT_ACTUALACTUAL: {
        const int setting = cmop ? cmop->cmo_actualactual_denom_method : (int)CM_AADENOM_WAVG;
        const int64_t start = add_yyyymmdd_cal(end_date, -days);
        switch (setting) {
        case CM_AADENOM_ACCRUAL_END:
            return year_length(year_of(end_date));
        case CM_AADENOM_ACCRUAL_BEGIN:
            return year_length(year_of(start));
        case CM_AADENOM_WAVG:
            return wavg_denom(start, end_date);
        default:
            return bad_method(cmop, method);
        }
    }
    default:
        return bad_method(cmop, method);
    }
}

/* The PNOTE lookup of the subset groups (engine/groups/cmopnote_find.cpp).
** Weak: the group tests put a double in its place
** (tests/support/group_double.cpp). */
__attribute__((weak)) struct PI_PNOTE_ASSOC *cm_find_pnote_pip(CMO *cmop, struct POOL_INFO *pip, struct STRV *names,
                                                                int *posp)
{
    return cm_pnote_assoc_lookup(cmop, pip, names, posp);
}
