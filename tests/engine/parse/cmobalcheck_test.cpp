// Day-count equality and the schedule-sum check of a read deal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/parse/cmobalcheck.h"
#include "engine/parse/cmoloanterm_int.h"
#include "engine/parse/cmopars.h"
#include "engine/runtime/cmolists_min.h"
#include "support/deal_record.h"

namespace {

// dc borrows the storage of v, so a Rule has to stay where it was built: a copy's dc would still
// point into the source's vector, and growing v would leave daycount_vmethods dangling. The case
// table below builds its Rules in place.
struct Rule {
    DAYCOUNT dc{};
    std::vector<int> v;
    Rule(int method, int bond, std::vector<int> methods = {}) : v(std::move(methods))
    {
        dc.daycount_method = (signed char)method;
        dc.daycount_bond = (unsigned char)bond;
        // The field holds the last index, not the number of entries: {1, 2} gives 1 and {1, 2, 2,
        // 2} gives 3. An empty list also gives 0 and is told apart by its null vector.
        dc.daycount_nvect = v.empty() ? 0 : (int)v.size() - 1;
        dc.daycount_vmethods = v.empty() ? nullptr : v.data();
    }
};

// Past its end the shorter vector repeats its last entry. {1, 2} therefore reads as 1, 2, 2, 2 and
// equals the longer list, while against {1, 2, 3} the third place compares 2 with 3 and differs.
TEST(DaycountEquality, ShorterVectorGoesOnWithItsLastEntry)
{
    const int V = DAYCOUNT_VECTOR;
    struct {
        Rule a, b;
        int want;
    } cases[] = {
        {{V, 0, {1, 2}}, {V, 0, {1, 2, 2, 2}}, 0},
        {{V, 0, {1, 2, 2, 2}}, {V, 0, {1, 2}}, 0}, // either order
        {{V, 0, {1, 2}}, {V, 0, {1, 2, 3}}, 1},
        {{V, 0, {1, 2}}, {V, 0, {2, 2}}, 1},
        {{1, 0}, {1, 1}, 1}, // BOND flag differs
        {{1, 0}, {1, 0}, 0},
        {{1, 0}, {2, 0}, 1},
    };
    for (auto &c : cases) {
        EXPECT_EQ(diff_between_daycounts(&c.a.dc, &c.b.dc), c.want) << c.a.v.size() << " vs " << c.b.v.size();
    }
    Rule r(1, 0);
    EXPECT_EQ(diff_between_daycounts(nullptr, nullptr), 0);
    EXPECT_EQ(diff_between_daycounts(&r.dc, &r.dc), 0);
    EXPECT_EQ(diff_between_daycounts(&r.dc, nullptr), 1);
    EXPECT_EQ(diff_between_daycounts(nullptr, &r.dc), 1);
}

TEST(AmortSchedule, SumMustLieWithinOneDollarOfTheExpectedTotal)
{
    testsupport::OneRecordDeal deal("");
    CMO *cmop = deal.cmop;
    long dates[] = {20200125, 20200225, 20200325};
    double vals[] = {400.0, 300.0, 301.0}; // sum 1001
    SCHED sched;
    memset(&sched, 0, sizeof sched);
    sched.sched_no = 1;
    strcpy(sched.sched_name, "PAC");
    sched.sched_nvals = 3;
    sched.sched_vdates = dates;
    sched.sched_vvals = vals;
    cmop->cmo_vsched = &sched;
    cmop->cmo_nschedules = 1;

    SCHED *got = nullptr;
    // With the check argument 0 the expected total is ignored, so a sum of 1001 against 0.0 raises
    // nothing.
    EXPECT_EQ(deal.trapped([&] { got = validate_amort_schedule(cmop, 1, " ", 0, nullptr, 0, 0.0); }), 0) << deal.msg();
    EXPECT_EQ(got, &sched); // no check: the schedule itself
    // 1001 against 1000: 1.0 above passes.
    EXPECT_EQ(deal.trapped([&] { validate_amort_schedule(cmop, 1, "sum of blocks", 0, nullptr, 1, 1000.0); }), 0)
        << deal.msg();
    // 1001 against 999.99: 1.01 above stops the load.
    EXPECT_NE(deal.trapped([&] { validate_amort_schedule(cmop, 1, "sum of blocks", 0, nullptr, 1, 999.99); }), 0);
    EXPECT_EQ(deal.msg().rfind("AMORT schedule sum mismatch. SCH\"PAC\" Sched sum ($1001.00) doesn't equal sum of blocks "
                               "($999.99)  (diff=$1.01)",
                               0),
              0u)
        << deal.msg();
    // 1.0 below passes as well.
    EXPECT_EQ(deal.trapped([&] { validate_amort_schedule(cmop, 1, "sum of blocks", 0, nullptr, 1, 1002.0); }), 0)
        << deal.msg();
    // A number out of range is the schedule-number error.
    EXPECT_NE(deal.trapped([&] { validate_amort_schedule(cmop, 2, " ", 0, nullptr, 0, 0.0); }), 0);
    // The schedule and its arrays are locals declared after the deal and die before it, so the
    // deal must let go of them before its destructor runs.
    cmop->cmo_vsched = nullptr;
    cmop->cmo_nschedules = 0;
}

} // namespace
