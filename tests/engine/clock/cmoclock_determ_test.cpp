// Collateral determination dates with COLLAT_DETERMINATION_DAY
// adjustments, on weekends alone (a rule without a centre). A monthly deal
// paying on the 25th from 20240125 whose collateral pays on the 1st;
// 20240120 is a Saturday, 20240122 a Monday, 20240125 a Thursday
// (Python's datetime).
#include <gtest/gtest.h>

#include <cstring>

#include "engine/clock/cmoclock.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmoinfo.h"
#include "support/deal_record.h"

namespace {

// Builds a rule from a method and a signed day count. Zeroing the record first leaves its other
// fields, the centre among them, unset, so weekends are the only non-business days.
BUSINESSDAY rule(int method, int ndays)
{
    BUSINESSDAY bd;
    memset(&bd, 0, sizeof bd);
    bd.bday_method = (signed char)method;
    bd.bday_ndays = ndays;
    return bd;
}

TEST(DeterminationDates, AdjustmentsCombined)
{
    testsupport::OneRecordDeal deal{"X"};
    CMO *c = deal.cmop;
    c->cmo_curper_anchor_date = 20240125;
    c->cmo_clock_anchor_date = 20240125;
    c->cmo_deal_paydd = 25;
    c->cmo_coll_paydd = 1;
    c->cmo_startper = 1;
    c->cmo_dealclock.dealclock_paydd = 25;
    c->cmo_dealclock.dealclock_payfreq = 1;
    // The plain determination day: 20240118 when no entry replaces it, and the date the LATER_OF
    // and EARLIER_OF rows compare with.
    c->cmo_dealclock.dealclock_determ_day = 18;
    BUSINESSDAY following = rule(BDAY_FOLLOWING, 0), preceding = rule(BDAY_PRECEDING, 0);
    // The sign gives the direction: from Thursday 20240125, -2 lands on Tuesday 20240123.
    BUSINESSDAY back2 = rule(BDAY_OFFSET, -2);
    const struct {
        const char *what;
        BUSINESSDAY *first;
        int first_day;
        BUSINESSDAY *second; // nullptr with second_day -1: one entry
        int second_day, comb;
        int64_t want;
    } rows[] = {
        {"no adjustment entries: the 18th of the pay month", nullptr, 0, nullptr, -1, 0, 20240118},
        {"FROM 20 FOLLOWING: Saturday to Monday", &following, 20, nullptr, -1, 0, 20240122},
        {"FROM 20 PRECEDING: to Friday", &preceding, 20, nullptr, -1, 0, 20240119},
        {"LATER_OF the Monday and the plain date", &following, 20, nullptr, 0, 1, 20240122},
        {"EARLIER_OF the Monday and the plain date", &following, 20, nullptr, 0, 2, 20240118},
        {"two business days before the pay date", &back2, 0, nullptr, -1, 0, 20240123},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        DETERM_DATA_ADJ second{};
        second.determ_bdayp = r.second;
        second.determ_from_day = r.second_day;
        // The combination code sits on the second entry, not the first: 1 keeps the later of
        // 20240122 and 20240118, 2 the earlier.
        second.determ_comb = r.comb;
        DETERM_DATA_ADJ first{};
        first.determ_bdayp = r.first;
        first.determ_from_day = r.first_day;
        // A second day of 0 still links an entry, one without a rule that stands for the plain
        // date; only -1 leaves the list at one.
        first.determ_next = r.second_day >= 0 ? &second : nullptr;
        // The deal borrows entries local to this pass, so the pointer is set anew before each
        // call.
        c->cmo_dealclock.dealclock_determp = r.first ? &first : nullptr;
        int64_t got = 0;
        ASSERT_EQ(deal.trapped([&] { got = cm_coll_paydate_to_determdate_collatper(c, 20240101, 1); }), 0)
            << deal.msg();
        EXPECT_EQ(got, r.want);
    }
    // The last pass's entries are gone here, while the deal outlives them.
    c->cmo_dealclock.dealclock_determp = nullptr;
}

} // namespace
