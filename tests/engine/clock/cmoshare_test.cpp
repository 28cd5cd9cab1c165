// Day-count denominators: the rule chosen, the fixed year lengths, the
// actual/actual settings and the error for a bad method.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "engine/clock/cmoshare.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_record.h"

namespace {

DAYCOUNT rule(int method)
{
    DAYCOUNT dc;
    memset(&dc, 0, sizeof dc);
    dc.daycount_method = (signed char)method;
    return dc;
}

TEST(DaycountDenom, FixedYearLengthsAndRuleChoice)
{
    struct Row {
        int method;
        double want;
    } rows[] = {
        {DAYCOUNT_30360, 360},       {DAYCOUNT_ACTUAL360, 360},   {DAYCOUNT_ACTUALCY360, 360},
        {DAYCOUNT_ACTUAL365, 365},   {DAYCOUNT_30365, 365},       {DAYCOUNT_ACTUALCY365, 365},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.method);
        DAYCOUNT dc = rule(r.method);
        EXPECT_EQ(cmo_daycount_denom(nullptr, nullptr, &dc, 0, 20200301, 29), r.want);
        EXPECT_EQ(cmo_daycount_denom(nullptr, &dc, nullptr, 0, 20200301, 29), r.want);
    }
    EXPECT_EQ(cmo_daycount_denom(nullptr, nullptr, nullptr, 0, 20200301, 29), 360);

    // The override wins unless it is unset.
    DAYCOUNT item = rule(DAYCOUNT_ACTUAL365), over = rule(DAYCOUNT_ACTUAL360), unset = rule(DAYCOUNT_UNSET);
    EXPECT_EQ(cmo_daycount_denom(nullptr, &item, &over, 0, 20200301, 29), 360);
    EXPECT_EQ(cmo_daycount_denom(nullptr, &item, &unset, 0, 20200301, 29), 365);
    EXPECT_EQ(cmo_daycount_denom(nullptr, nullptr, &unset, 0, 20200301, 29), 360);
    // An unset item rule (BOND alone) has no method of its own: 30/360.
    EXPECT_EQ(cmo_daycount_denom(nullptr, &unset, nullptr, 0, 20200301, 29), 360);
    EXPECT_EQ(cmo_daycount_denom(nullptr, &unset, &unset, 0, 20200301, 29), 360);
}

TEST(DaycountDenom, VectorByPeriod)
{
    int methods[] = {DAYCOUNT_ACTUAL365, DAYCOUNT_ACTUAL365, DAYCOUNT_ACTUAL360};
    DAYCOUNT vec = rule(DAYCOUNT_VECTOR);
    vec.daycount_nvect = 2;
    vec.daycount_vmethods = methods;
    EXPECT_EQ(cmo_daycount_denom(nullptr, nullptr, &vec, 0, 20200301, 29), 365);
    EXPECT_EQ(cmo_daycount_denom(nullptr, nullptr, &vec, 1, 20200301, 29), 365);
    EXPECT_EQ(cmo_daycount_denom(nullptr, nullptr, &vec, 2, 20200301, 29), 360);
    EXPECT_EQ(cmo_daycount_denom(nullptr, nullptr, &vec, 99, 20200301, 29), 360);
    EXPECT_EQ(cmo_daycount_denom(nullptr, nullptr, &vec, -1, 20200301, 29), 360);
}

TEST(DaycountDenom, ActualActualSettings)
{
    CMO deal;
    memset(&deal, 0, sizeof deal);
    DAYCOUNT aa = rule(DAYCOUNT_ACTUALACTUAL);

    // Accrual end or beginning: the leap rule on that date's year.
    deal.cmo_actualactual_denom_method = CM_AADENOM_ACCRUAL_END;
    EXPECT_EQ(cmo_daycount_denom(&deal, nullptr, &aa, 0, 20200115, 30), 366);
    EXPECT_EQ(cmo_daycount_denom(&deal, nullptr, &aa, 0, 20210110, 20), 365);
    EXPECT_EQ(cmo_daycount_denom(&deal, nullptr, &aa, 0, 21000110, 20), 365); // 2100 is no leap year
    deal.cmo_actualactual_denom_method = CM_AADENOM_ACCRUAL_BEGIN;
    EXPECT_EQ(cmo_daycount_denom(&deal, nullptr, &aa, 0, 20210110, 20), 366); // starts 2020-12-21
    EXPECT_EQ(cmo_daycount_denom(&deal, nullptr, &aa, 0, 20200115, 30), 365); // starts 2019-12-16

    // Day-weighted: 15 Dec 2008 to 15 Jan 2009 has 17 days in 2008 and 14
    // in 2009; python3: 31 / (17/366 + 14/365) = 365.54770941830697.
    deal.cmo_actualactual_denom_method = CM_AADENOM_WAVG;
    EXPECT_NEAR(cmo_daycount_denom(&deal, nullptr, &aa, 0, 20090115, 31), 365.54770941830697, 1e-9);
    EXPECT_NEAR(cmo_daycount_denom(nullptr, nullptr, &aa, 0, 20090115, 31), 365.54770941830697, 1e-9);
    EXPECT_DOUBLE_EQ(cmo_daycount_denom(&deal, nullptr, &aa, 0, 20190401, 90), 365);
    EXPECT_DOUBLE_EQ(cmo_daycount_denom(&deal, nullptr, &aa, 0, 20200401, 91), 366);
    // A whole leap year and a whole common year: 731 / 2.
    EXPECT_DOUBLE_EQ(cmo_daycount_denom(&deal, nullptr, &aa, 0, 20210101, 731), 365.5);
    // No days: the start year's length.
    EXPECT_EQ(cmo_daycount_denom(&deal, nullptr, &aa, 0, 20200301, 0), 366);
    EXPECT_EQ(cmo_daycount_denom(&deal, nullptr, &aa, 0, 20190301, 0), 365);
}

// The no-deal fatal path prints on stdout; the hook repeats the message on
// stderr so that the death test can match it.
void print_to_stderr(const char *msg) { fprintf(stderr, "hook: %s\n", msg); }

TEST(DaycountDenomDeathTest, BadMethodRaises)
{
    DAYCOUNT bad = rule(9);
    EXPECT_EXIT(
        {
            gDeadErrdieFcn = print_to_stderr;
            cmo_daycount_denom(nullptr, nullptr, &bad, 0, 20200301, 29);
        },
        testing::ExitedWithCode(1), "hook: CMO_DAYCOUNT_DENOM: bad daycount_method \\(9\\)");

    DAYCOUNT neg = rule(-2);
    EXPECT_EXIT(
        {
            gDeadErrdieFcn = print_to_stderr;
            cmo_daycount_denom(nullptr, &neg, nullptr, 0, 20200301, 29);
        },
        testing::ExitedWithCode(1), "hook: CMO_DAYCOUNT_DENOM: bad daycount_method \\(-2\\)");

    // An unknown actual/actual setting reports the method.
    CMO deal;
    memset(&deal, 0, sizeof deal);
    deal.cmo_actualactual_denom_method = 7;
    DAYCOUNT aa = rule(DAYCOUNT_ACTUALACTUAL);
    EXPECT_EXIT(
        {
            gDeadErrdieFcn = print_to_stderr;
            cmo_daycount_denom(&deal, nullptr, &aa, 0, 20200301, 29);
        },
        testing::ExitedWithCode(1), "hook: CMO_DAYCOUNT_DENOM: bad daycount_method \\(3\\)");
}

// A raise that returns leaves the no-rule year of 360, so interest
// (balance x rate x days / denominator) stays of the right size.
TEST(DaycountDenom, BadMethodWhoseRaiseReturnsGives360)
{
    testsupport::OneRecordDeal deal{"X"};
    deal.collect();
    DAYCOUNT bad = rule(9);
    EXPECT_EQ(cmo_daycount_denom(deal.cmop, nullptr, &bad, 0, 20200301, 29), 360);
    deal.cmop->cmo_actualactual_denom_method = 7;
    DAYCOUNT aa = rule(DAYCOUNT_ACTUALACTUAL);
    EXPECT_EQ(cmo_daycount_denom(deal.cmop, nullptr, &aa, 0, 20200301, 29), 360);
    ASSERT_EQ(deal.messages.size(), 2u);
    EXPECT_NE(deal.messages[0].find("CMO_DAYCOUNT_DENOM: bad daycount_method (9)"), std::string::npos);
}

} // namespace
