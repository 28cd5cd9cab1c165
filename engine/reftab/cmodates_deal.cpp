/*
** The business-day test and the fourteen business-day methods on a
** centre's calendar, the deal-level adjustment, and the deal's day-count
** methods and year fractions: the date routines that read the deal's
** records (rules, centres, the deal's settings).
**
** Weekends are found from the day number's weekday, so the business-day
** methods work for every date the day numbers cover; the deal-level entry
** keeps its rule of leaving dates outside 1976-2174 unchanged.
*/
#include "engine/reftab/cmodates_deal.h"

#include <algorithm>
#include <cstdlib>

#include "engine/clock/cmoshare.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "sys/cmodates.h"
#include "sys/compdate.h"

namespace {

struct Ymd {
    int y, m, d;
};

Ymd split(int64_t date) { return Ymd{(int)(date / 10000), (int)(date / 100 % 100), (int)(date % 100)}; }

int64_t join(int y, int m, int d) { return (int64_t)y * 10000 + (int64_t)m * 100 + d; }

/* Forced codes: 0..3 force that method, 7 and 12 force FOLLOWING, every
** other code forces nothing (-1). */
int normalize_forced(int forced)
{
    if (forced == BDAY_OFFSET || forced == BDAY_FOLLOWING_OFFSET) return BDAY_FOLLOWING;
    if (forced >= BDAY_NONE && forced <= BDAY_MFOLLOWING) return forced;
    return -1;
}

/* The calendar a method steps on: the centre's business days, or every
** day when calendar is set. */
struct BdayCal {
    const BDCENTER *bdcp;
    int *hintp;
    bool calendar;

    bool is_bday(long jul) const
    {
        if (calendar) return true;
        int m, d, y;
        norva_jul2mdy(jul, &m, &d, &y);
        return check_business_day(y, m, d, bdcp, hintp) != 0;
    }
    long following(long jul) const
    {
        while (!is_bday(jul)) ++jul;
        return jul;
    }
    long preceding(long jul) const
    {
        while (!is_bday(jul)) --jul;
        return jul;
    }
    /* n business days after (n > 0) or before (n < 0) jul. */
    long offset(long jul, int n) const
    {
        if (n > 0) {
            jul = following(jul + 1);
            for (int i = 1; i < n; ++i) jul = following(jul + 1);
        } else if (n < 0) {
            jul = preceding(jul - 1);
            for (int i = 1; i < -(long)n; ++i) jul = preceding(jul - 1);
        }
        return jul;
    }
};

/* One method of 0..12 applied to a date whose day is capped; raw is the
** date as given (CD_OFFSET_30360 works on it uncapped). */
int64_t apply_method(int method, int n, int64_t raw, const Ymd &t, const BdayCal &cal)
{
    const long j0 = norva_mdy2jul(t.m, t.d, t.y);
    const long month_end = norva_mdy2jul(t.m, norva_daysmon(t.m, 1, t.y), t.y);
    switch (method) {
    case BDAY_NONE:
        return join(t.y, t.m, t.d);
    case BDAY_FOLLOWING:
        return conv_julian_to_yyyymmdd(cal.following(j0));
    case BDAY_PRECEDING:
        return conv_julian_to_yyyymmdd(cal.preceding(j0));
    case BDAY_MFOLLOWING: {
        long j = j0;
        while (!cal.is_bday(j)) {
            ++j;
            int m, d, y;
            norva_jul2mdy(j, &m, &d, &y);
            if (d == 1) return conv_julian_to_yyyymmdd(cal.preceding(j0)); /* left the month */
        }
        return conv_julian_to_yyyymmdd(j);
    }
    case BDAY_MFEOM:
        return conv_julian_to_yyyymmdd(cal.preceding(month_end));
    case BDAY_PREV_EOM:
        return conv_julian_to_yyyymmdd(cal.preceding(norva_mdy2jul(t.m, 1, t.y) - 1));
    case BDAY_ABSOLUTE: {
        if (n < 1) return join(t.y, t.m, t.d);
        long j = cal.following(norva_mdy2jul(t.m, 1, t.y));
        for (int i = 1; i < n; ++i) j = cal.following(j + 1);
        return conv_julian_to_yyyymmdd(j);
    }
    case BDAY_OFFSET:
        return conv_julian_to_yyyymmdd(cal.offset(j0, n));
    case BDAY_CD_OFFSET:
        return conv_julian_to_yyyymmdd(j0 + n);
    case BDAY_CD_OFFSET_30360:
        return add_yyyymmdd_standard(raw, n, 0, 1, nullptr, nullptr, nullptr);
    case BDAY_EOM_NONE:
        return conv_julian_to_yyyymmdd(month_end);
    case BDAY_EOM_FOLLOWING:
        return conv_julian_to_yyyymmdd(cal.following(month_end));
    case BDAY_FOLLOWING_OFFSET:
        return conv_julian_to_yyyymmdd(cal.offset(cal.following(j0), n));
    default: /* unknown method: the date, day capped */
        return join(t.y, t.m, t.d);
    }
}

/* adjust_bday with the forced method already normalised (-1 or 0..3). */
int64_t adjust(int64_t date, BUSINESSDAY *bdp, const BDCENTER *bdcp, int forced)
{
    const Ymd raw = split(date);
    if (raw.m < 1 || raw.m > 12) return date;
    Ymd t = raw;
    t.d = std::min(t.d, norva_daysmon(t.m, 1, t.y));

    const int method = bdp ? bdp->bday_method : (int)BDAY_NONE;
    const int n = bdp ? bdp->bday_ndays : 0;
    BdayCal cal{bdcp, bdp ? &bdp->bday_hol_hint : nullptr, false};

    if (method == BDAY_COMBINATION) {
        const int64_t d0 = join(t.y, t.m, t.d);
        int64_t result = d0;
        for (BDAY_COMP *cp = bdp->bday_comps; cp; cp = cp->bdcomp_next) {
            BUSINESSDAY *sub = cp->bdcomp_bdayp;
            const BDCENTER *sub_bdcp = (sub && sub->bday_bdcp) ? sub->bday_bdcp : bdcp;
            switch (cp->bdcomp_kind) {
            case BDAY_COMB_LATER_OF:
                result = std::max(result, adjust(d0, sub, sub_bdcp, forced));
                break;
            case BDAY_COMB_EARLIER_OF:
                result = std::min(result, adjust(d0, sub, sub_bdcp, forced));
                break;
            default: /* SEQ */
                result = adjust(result, sub, sub_bdcp, forced);
                break;
            }
        }
        return result;
    }

    if (forced < 0 || method < BDAY_FOLLOWING || method > BDAY_FOLLOWING_OFFSET)
        return apply_method(method, n, date, t, cal);
    if (method <= BDAY_MFOLLOWING) return apply_method(forced, n, date, t, cal);

    /* Methods 4..12 under a forced method: their own steps on calendar
    ** days, then once more by the forced method with the same centre. */
    cal.calendar = true;
    int64_t r = apply_method(method, n, date, t, cal);
    if (forced >= BDAY_FOLLOWING) {
        /* An adjustment like any other: the day is capped first (a 30/360
        ** step may end on 29 or 30 February). */
        cal.calendar = false;
        Ymd rt = split(r);
        if (rt.m < 1 || rt.m > 12) return r;
        rt.d = std::min(rt.d, norva_daysmon(rt.m, 1, rt.y));
        r = apply_method(forced, 0, r, rt, cal);
    }
    return r;
}

} // namespace

/* ------------------------------------------------------------------ */
/* Business days                                                       */
/* ------------------------------------------------------------------ */

int check_business_day(int year, int month, int day, const BDCENTER *bdcp, int *hintp)
{
    const int wd = norva_dayweek(norva_mdy2jul(month, day, year));
    if (wd == 0 || wd == 6) return 0;
    if (!bdcp) return 1;
    const int bit = 1 << (((year % 8) + 8) % 8);
    if (month >= 0 && month <= 12 && day >= 0 && day <= 31 && !(bdcp->bdcenter_daymap[month * 32 + day] & bit))
        return 1;

    /* Search the list from the hint; the entry at the count is the end
    ** marker and is never read. */
    const int n = bdcp->bdcenter_holidays ? std::max(bdcp->bdcenter_nholidays, 0) : 0;
    const int64_t target = join(year, month, day);
    auto at = [&](int i) -> int64_t { return i < n ? bdcp->bdcenter_holidays[i] : (int64_t)BDCENTER_HOLIDAY_END; };
    int local_hint = 0;
    int *hp = hintp ? hintp : &local_hint;
    int i = std::clamp(*hp, 0, n);
    if (at(i) < target) {
        while (at(i) < target) ++i;
    } else {
        while (i > 0 && at(i) > target) --i;
    }
    *hp = i - 1;
    return (i < n && at(i) == target) ? 0 : 1;
}

int64_t adjust_bday(int64_t date, BUSINESSDAY *bdp, const BDCENTER *bdcp, int forced_method)
{
    return adjust(date, bdp, bdcp, normalize_forced(forced_method));
}

int64_t cmo_adjust_bday(CMO *cmop, int64_t date, BUSINESSDAY *bdp, const signed char *forcedp,
                        const signed char *flagp, const signed char *flag2p)
{
    if (date < 19760101 || date > 21741231) return date;
    const int flag = flag2p ? *flag2p : flagp ? *flagp : 0;
    const bool no_bday = cmop && cmop->cmo_no_bday_flag;
    if (bdp) {
        if (no_bday || (forcedp && *forcedp == BDAY_NONE)) {
            if (flag == 0 && bdp->bday_method >= BDAY_FOLLOWING && bdp->bday_method <= BDAY_MFOLLOWING) return date;
            if (no_bday) return adjust_bday(date, bdp, bdp->bday_bdcp, BDAY_NONE);
        }
        return adjust_bday(date, bdp, bdp->bday_bdcp, forcedp ? *forcedp : -1);
    }
    if (flag) return conv_to_valid_yyyymmdd(date);
    return date;
}

/* ------------------------------------------------------------------ */
/* Day counts of the deal's methods                                    */
/* ------------------------------------------------------------------ */

int cmo_daycount_orig(int method, int64_t date_to, int64_t date_from)
{
    int basis;
    switch (method) {
    case DAYCOUNT_ACTUAL360:
        basis = 7;
        break;
    case DAYCOUNT_ACTUAL365:
        basis = 8;
        break;
    case DAYCOUNT_ACTUALACTUAL:
        basis = 9;
        break;
    case DAYCOUNT_ACTUALCY360:
    case DAYCOUNT_ACTUALCY365:
        basis = 11;
        break;
    default: /* 30360, 30365 and every code outside 1..6 */
        return diff_yyyymmdd(date_to, date_from);
    }
    Ymd f = split(date_from), t = split(date_to);
    if (f.d > 28) f.d = std::min(f.d, norva_daysmon(f.m, 1, f.y));
    if (t.d > 28) t.d = std::min(t.d, norva_daysmon(t.m, 1, t.y));
    return norva_daydiff(f.m, f.d, f.y, t.m, t.d, t.y, basis);
}

int cm_daycount(const DAYCOUNT *pool_dcp, const DAYCOUNT *dcp, int period, int64_t date_to, int64_t date_from)
{
    const DAYCOUNT *rp = (dcp && (unsigned char)dcp->daycount_method != DAYCOUNT_UNSET) ? dcp : pool_dcp;
    /* A pool rule without a method of its own (BOND alone) is no rule. */
    if (rp && (unsigned char)rp->daycount_method == DAYCOUNT_UNSET) rp = nullptr;
    int method = rp ? rp->daycount_method : (int)DAYCOUNT_30360;
    if (method == DAYCOUNT_VECTOR) {
        /* A vector rule without its vector counts as a negative period. */
        if (period < 0 || !rp->daycount_vmethods)
            method = DAYCOUNT_30360;
        else
            method = rp->daycount_vmethods[std::min(period, std::max(rp->daycount_nvect, 0))];
    }
    int days = cmo_daycount_orig(method, date_to, date_from);
    if (method == DAYCOUNT_30360) {
        /* Equal days of the month from the 28th on count whole months: 28
        ** February to 28 March is 30 days, not 28. */
        const int dt = (int)(date_to % 100), df = (int)(date_from % 100);
        const int mag = std::abs(days), rest = mag % 30;
        if (dt == df && dt >= 28 && (rest == 28 || rest == 29)) {
            const int rounded = mag + 30 - rest;
            days = days < 0 ? -rounded : rounded;
        }
    }
    return days;
}

double cmo_frac_till_next(CMO *cmop, int64_t date_from, int64_t date_to, const DAYCOUNT *pool_dcp,
                          const DAYCOUNT *dcp)
{
    const int days = cm_daycount(pool_dcp, dcp, 0, date_to, date_from);
    return days / cmo_daycount_denom(cmop, pool_dcp, dcp, 0, date_to, days);
}
