/*
 * Passes each clock conversion to the engine's clock unless a SimpleDealClock is alive, in which
 * case the result comes from the deal's own days and first pay date by yyyymmdd arithmetic. The
 * switch is one global counter, so it applies to all deals at once. Reported tranche values take a
 * separate path: they are appended to a list per deal, whichever clock is in use, and stay there
 * until released.
 */
#include "support/tranche_clock_double.h"

#include <map>

#include "engine/clock/cmoclock.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/compdate.h"

namespace {

int pay_dd(CMO *cmop) { return cmop->cmo_deal_pay_dd > 0 ? cmop->cmo_deal_pay_dd : 25; }

/* Period 1's pay date: the first block's NEXT date, else the deal's period
** anchor (deals without blocks). */
int64_t period1_date(CMO *cmop)
{
    const BLOCK *firstp = cmop->cmo_first_blkp;
    const int64_t next = firstp ? firstp->pb_stage.stage_next_date : 0;
    return next ? next : cmop->cmo_curper_anchor_date;
}

// Keyed by the deal's address, so a list left unreleased would be picked up by a later deal
// allocated at the same address.
std::map<CMO *, std::vector<testsupport::ReportedCall>> &calls()
{
    static std::map<CMO *, std::vector<testsupport::ReportedCall>> m;
    return m;
}

} // namespace

namespace testsupport {

// Looking up a deal with no calls adds an empty list; the reference stays valid until that deal is
// released.
std::vector<ReportedCall> &reported_calls(CMO *cmop) { return calls()[cmop]; }
void reported_calls_release(CMO *cmop) { calls().erase(cmop); }

} // namespace testsupport

namespace testsupport {

// A depth rather than a flag, so that when nested objects end, the simple clock stays on until the
// last one goes.
int g_simple_clock_depth = 0;

SimpleDealClock::SimpleDealClock() { ++g_simple_clock_depth; }
SimpleDealClock::~SimpleDealClock() { --g_simple_clock_depth; }

} // namespace testsupport

namespace {
bool simple() { return testsupport::g_simple_clock_depth > 0; }
} // namespace

int64_t cm_cdu_date_to_deal_paydate(CMO *cmop, int64_t cdu_date)
{
    if (!simple()) return cm_clock_cdu_date_to_paydate(cmop, cdu_date);
    // Integer division drops the day: 20200601 becomes 20200600, and payment day 25 gives
    // 20200625.
    return cdu_date / 100 * 100 + pay_dd(cmop);
}

int64_t cm_deal_paydate_to_cdu_date(CMO *cmop, int64_t paydate)
{
    if (!simple()) return cm_clock_paydate_to_cdu_date(cmop, paydate);
    return paydate / 100 * 100 + 1;
}

int64_t cm_curper_to_deal_paydate(CMO *cmop, int period)
{
    if (!simple()) return cm_clock_curper_to_paydate(cmop, period);
    const int64_t next = period1_date(cmop);
    return next ? addmo_yyyymmdd(next, period - 1) : 0;
}

int cm_deal_paydate_to_curper(CMO *cmop, int64_t paydate)
{
    if (!simple()) return cm_clock_paydate_to_curper(cmop, paydate);
    const int64_t next = period1_date(cmop);
    if (!next) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_deal_paydate_to_curper: not yet supported", "", "");
        return 0;
    }
    // Only year and month count: from 20200625 to 20210110 is 12 - 5 = 7 months, so period 8.
    // Dates before period 1's month give zero or less.
    const int64_t months = (paydate / 10000 - next / 10000) * 12 + (paydate / 100 % 100 - next / 100 % 100);
    return (int)months + 1;
}

int cm_cdu_date_to_curper(CMO *cmop, int64_t cdu_date)
{
    if (!simple()) return cm_clock_cdu_date_to_curper(cmop, cdu_date);
    const int64_t next = period1_date(cmop);
    return next ? modiff_yyyymmdd(cdu_date, next) + 1 : 0;
}

int64_t cm_cdu_date_to_coll_paydate(CMO *cmop, int64_t cdu_date)
{
    if (!simple()) return cm_clock_cdu_date_to_coll_paydate(cmop, cdu_date);
    return cdu_date / 100 * 100 + cmop->cmo_coll_day;
}

int64_t cm_coll_paydate_to_cdu_date(CMO *cmop, int64_t coll_date)
{
    if (!simple()) return cm_clock_coll_paydate_to_cdu_date(cmop, coll_date);
    return coll_date / 100 * 100 + 1;
}

void cm_fill_t_hist_vreported(CMO *cmop, TRANCHE *trp, int period, const T_REPORTED *reportedp, int mode)
{
    // The values are copied, so the caller may reuse its block afterwards; reportedp must not be
    // null.
    calls()[cmop].push_back({trp, period, *reportedp, mode});
}
