// The coupon calendar of a bond deal (deal kind 6): each period's pay date
// comes from the deal's BOND record, its coupon-date list, its coupons a
// year, its settlement date and its end-of-month setting. Expected dates
// are worked by hand from the calendar (day counts of months from Python's
// calendar.monthrange).
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "engine/clock/cmoclock.h"
#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "sys/cmodates.h"
#include "support/deal_record.h"

namespace {

struct BondRow {
    const char *what;
    int coupons_per_year;
    int settle_y, settle_m, settle_d;
    int eom;
    std::vector<int64_t> coupons;
    int64_t anchor;
    int period;
    int64_t expected;
};

// Names the row in test output (the default printer dumps the row's bytes,
// padding included).
void PrintTo(const BondRow &row, std::ostream *os) { *os << row.what; }

class BondCalendar : public ::testing::TestWithParam<BondRow> {};

TEST_P(BondCalendar, PayDateOfThePeriod)
{
    const BondRow &r = GetParam();
    testsupport::OneRecordDeal deal{"X"};
    CMO *c = deal.cmop;
    // The record holds its coupon dates as day numbers.
    std::vector<int64_t> coupons;
    for (int64_t c8 : r.coupons)
        coupons.push_back(c8 > 0 ? norva_mdy2jul((int)(c8 / 100 % 100), (int)(c8 % 100), (int)(c8 / 10000)) : 0);
    BOND bond{};
    bond.bd_freq = r.coupons_per_year;
    bond.bd_settle = BDDATE{r.settle_m, r.settle_d, r.settle_y};
    bond.bd_no_eom = r.eom;
    bond.bd_n_cf = (int)coupons.size();
    bond.bd_v_paydate = coupons.empty() ? nullptr : coupons.data();
    c->cmo_instrument_kind = 6;
    c->cmo_bondp = &bond;
    c->cmo_curper_anchor_date = r.anchor;
    int64_t got = 0;
    ASSERT_EQ(deal.trapped([&] { got = cm_clock_curper_to_paydate(c, r.period); }), 0) << deal.msg();
    EXPECT_EQ(got, r.expected) << r.what << ": period " << r.period;
    c->cmo_bondp = nullptr;
}

const std::vector<int64_t> kDay15 = {20210215, 20210815, 20220215, 20220815};
// Coupons on the 30th; February's falls on its last day.
const std::vector<int64_t> kDay30 = {20200830, 20210228, 20210830, 20220228};

INSTANTIATE_TEST_SUITE_P(
    Rows, BondCalendar,
    ::testing::Values(
        BondRow{"no coupon list: the anchor's day", 2, 2020, 7, 10, 0, {}, 20200815, 3, 20201015},
        BondRow{"settlement month: the settlement date", 2, 2020, 7, 10, 0, kDay15, 20200815, 0, 20200710},
        BondRow{"before the first coupon: its day", 2, 2020, 7, 10, 0, kDay15, 20200815, 1, 20200815},
        BondRow{"on a coupon month", 2, 2020, 7, 10, 0, kDay15, 20200815, 7, 20210215},
        BondRow{"past the list: the last coupon's day", 2, 2020, 7, 10, 0, kDay15, 20200815, 30, 20230115},
        // Period 7 is 20210230 on the anchor's day; the next coupon is
        // February's month end, so the pay date is 20210228.
        BondRow{"30th in February", 2, 2020, 7, 10, 0, kDay30, 20200830, 7, 20210228},
        BondRow{"30th in March", 2, 2020, 7, 10, 0, kDay30, 20200830, 8, 20210330},
        // January before a month-end coupon: the month's end without the
        // end-of-month setting, the coupon's day 28 with it.
        BondRow{"January before a month-end coupon", 2, 2020, 7, 10, 0, kDay30, 20200830, 6, 20210131},
        BondRow{"January, end-of-month setting 1", 2, 2020, 7, 10, 1, kDay30, 20200830, 6, 20210128},
        BondRow{"past the list: day 28 of the last coupon", 2, 2020, 7, 10, 0, kDay30, 20200830, 21, 20220428},
        // A list starting in the settlement month counts one month back.
        BondRow{"first coupon in the settlement month", 2, 2020, 8, 10, 0, {20200815, 20210215, 20210815},
                20200915, 1, 20200815},
        BondRow{"past the list, first coupon in the settlement month", 2, 2020, 8, 10, 0,
                {20200815, 20210215, 20210815}, 20200915, 16, 20211115},
        // The list ends on two coupons in one month.
        BondRow{"paired end: the month of the first of the pair", 2, 2020, 8, 1, 0,
                {20200915, 20210315, 20210325}, 20200915, 7, 20210315},
        BondRow{"paired end: the month after, the last coupon itself", 2, 2020, 8, 1, 0,
                {20200915, 20210315, 20210325}, 20200915, 8, 20210325},
        BondRow{"paired end: later, the last coupon's day", 2, 2020, 8, 1, 0, {20200915, 20210315, 20210325},
                20200915, 9, 20210525},
        // Twelve coupons a year: the k-th coupon, then the last one's day.
        BondRow{"monthly list", 12, 2020, 8, 20, 0, {20200930, 20201031}, 20200930, 2, 20201031},
        BondRow{"monthly past the list: day 31 in November", 12, 2020, 8, 20, 0, {20200930, 20201031}, 20200930,
                3, 20201130}));

} // namespace
