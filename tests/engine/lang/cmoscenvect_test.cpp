// Scenario vectors: holds, ramps, early switches, keywords and limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/collat/loandata/cmoloandate.h"
#include "engine/lang/cmoscenvect.h"
#include "support/deal_record.h"

namespace {

using testsupport::OneRecordDeal;

struct Read {
    int code = 0, n = -7;
    std::vector<double> v;
    std::string msg;
};

// Reads text with the vector guarded by sentinels past room elements.
Read read_vect(const std::string &text, int maximum, int nolimit, int level = 0, int room = 1300)
{
    OneRecordDeal d(text, level);
    Read r;
    r.v.assign((size_t)room + 1 + 4, -1.0);
    r.code = d.trapped([&] { r.n = cm_pars_scenario_vect(d.cmop, maximum, r.v.data(), nolimit); });
    r.msg = d.msg();
    return r;
}

TEST(ScenarioVect, Rows)
{
    struct Row {
        const char *text;
        std::vector<double> want; // elements 0 .. n
    } rows[] = {
        {"5", {5, 5}},
        {"5 FOR 3 7", {5, 5, 5, 5, 7}},
        {"5 * 3 7", {5, 5, 5, 5, 7}},
        {"2 RAMP 3 8", {2, 2, 5, 8}},             // the ramp writes 2, 5; 8 lands on the third
        {"0 RAMP 5 8", {0, 0, 2, 4, 6, 8}},       // 8 / 4 a step
        {"1 BEFORE 3 9", {1, 1, 1, 9, 9}},        // switched one period early
        {"4 RAMP 1 6", {6, 6}},                   // a one-period ramp writes nothing
        {"5 FOR 1", {5, 5}},                      // a single period is constant
        {"1 FOR 2, 3;", {1, 1, 1, 3}},            // a comma after a step, ";" ends
        {"1 2 XEND 9", {1, 1, 2}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        Read r = read_vect(row.text, 1200, 0);
        ASSERT_EQ(r.code, 0) << r.msg;
        ASSERT_EQ(r.n + 1, (int)row.want.size());
        for (int i = 0; i <= r.n; i++) EXPECT_DOUBLE_EQ(r.v[i], row.want[i]) << i;
        EXPECT_EQ(r.v[r.n + 1], -1.0) << "written past n";
    }
}

TEST(ScenarioVect, Errors)
{
    struct Row {
        const char *text;
        int maximum;
        const char *msg;
    } rows[] = {
        {"5 FOR 12", 1200, "Final vector value must be constant"},
        {"5 RAMP 1", 1200, "Final vector value must be constant"},
        {"5 FOR 1201", 1500, "vector longer than expected maximum of 1200 elements"},
        {"5 FOR 600 6 FOR 600 7", 1200, "vector longer than expected maximum of 1200 elements"},
        {"5 FOR 3 7", 3, "vector longer than expected maximum of 3 elements"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        Read r = read_vect(row.text, row.maximum, 0);
        EXPECT_NE(r.code, 0);
        EXPECT_EQ(r.msg, row.msg);
    }
}

TEST(ScenarioVect, NoLimitDropsTheExcess)
{
    // 5 for 10 periods then 7 into a vector of 3: n is the maximum, and
    // the final value is not written beyond the vector.
    Read r = read_vect("5 FOR 10 7", 3, 1, 0, 3);
    ASSERT_EQ(r.code, 0) << r.msg;
    EXPECT_EQ(r.n, 3);
    EXPECT_DOUBLE_EQ(r.v[3], 5);
    EXPECT_EQ(r.v[4], -1.0);
    // No limit lets a vector run past 1,200 periods.
    Read big = read_vect("1 FOR 1500 2", 2000, 1, 0, 2000);
    ASSERT_EQ(big.code, 0) << big.msg;
    EXPECT_EQ(big.n, 1501);
    EXPECT_DOUBLE_EQ(big.v[1501], 2);
}

TEST(ScenarioVect, EmptyRecords)
{
    EXPECT_EQ(read_vect("", 1200, 0).n, 0);
    EXPECT_EQ(read_vect(";", 1200, 0).n, 0);
    EXPECT_EQ(read_vect("XEND", 1200, 0).n, 0);
    EXPECT_EQ(read_vect("", -4, 0).n, -4);
    Read r = read_vect("", 1200, 0, 12);
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(r.msg, "No scenario vector information provided");
}

TEST(ScenarioVect, KeywordsAndDates)
{
    const char *const words[] = {"NONE", "PEN", nullptr};
    const double vals[] = {-2, -44000};
    OneRecordDeal d("NONE FOR 2 PEN 5", 0);
    double v[8] = {};
    int n = 0;
    ASSERT_EQ(d.trapped([&] { n = cm_pars_scen_vect_full(d.cmop, 6, v, 0, words, vals, nullptr, 0); }), 0) << d.msg();
    ASSERT_EQ(n, 3);
    EXPECT_DOUBLE_EQ(v[2], -2);
    EXPECT_DOUBLE_EQ(v[3], -44005); // the word's value less the number after it

    // Counts written as dates (mode 0 of a loan aged 0, base month 2005-01):
    // 2005-04 is period 3, less the one period before the step.
    POOL_INFO pool{};
    d.cmop->cmo_issue_date = d.cmop->cmo_issue_cdu_date = 20050101;
    d.cmop->cmo_coll_day = 1;
    d.set_record("1 FOR 20050401 2");
    ASSERT_EQ(d.trapped([&] { n = cm_pars_scen_vect_full(d.cmop, 6, v, 0, nullptr, nullptr, &pool, 0); }), 0)
        << d.msg();
    EXPECT_EQ(n, 4);
    EXPECT_DOUBLE_EQ(v[3], 1);
    EXPECT_DOUBLE_EQ(v[4], 2);

    // A date before the position is reported at level 10 and writes nothing.
    d.set_level(10);
    d.collect();
    d.set_record("1 FOR 3 2 FOR 20050201 3");
    ASSERT_EQ(d.trapped([&] { n = cm_pars_scen_vect_full(d.cmop, 6, v, 0, nullptr, nullptr, &pool, 0); }), 0)
        << d.msg();
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0], "Scenario dates must be in non-decreasing order");
    EXPECT_EQ(d.levels[0], CM_ERRLEVEL_MODERATE);
    EXPECT_EQ(n, 4); // 1 1 1, the step of 2 dropped, then 3
    EXPECT_DOUBLE_EQ(v[4], 3);
}

// The date-order report is left out for a deal with a DEAL_PAID_DOWN date
// and for a deal file whose header carries RESTRICTED_05; the out-of-order
// step writes nothing either way.
TEST(ScenarioVect, DateOrderReportSkippedForPaidDownAndRestricted05Deals)
{
    struct Row {
        const char *what;
        int64_t paid_down_date;
        unsigned char restricted_05;
        size_t messages;
    };
    const Row rows[] = {{"plain deal", 0, 0, 1}, {"paid-down deal", 20060101, 0, 0}, {"RESTRICTED_05 deal", 0, 1, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        OneRecordDeal d("1 FOR 3 2 FOR 20050201 3", 0);
        POOL_INFO pool{};
        d.cmop->cmo_issue_date = d.cmop->cmo_issue_cdu_date = 20050101;
        d.cmop->cmo_coll_day = 1;
        d.cmop->cmo_deal_paid_down_date = row.paid_down_date;
        d.cmop->cmo_restricted_05 = row.restricted_05;
        d.set_level(10);
        d.collect();
        double v[8] = {};
        int n = 0;
        ASSERT_EQ(d.trapped([&] { n = cm_pars_scen_vect_full(d.cmop, 6, v, 0, nullptr, nullptr, &pool, 0); }), 0)
            << d.msg();
        EXPECT_EQ(d.messages.size(), row.messages);
        EXPECT_EQ(n, 4); // 1 1 1, the step of 2 dropped, then 3
        EXPECT_DOUBLE_EQ(v[4], 3);
    }
}

} // namespace
