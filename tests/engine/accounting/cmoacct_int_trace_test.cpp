// The interest trace of a period ("iiii" lines of the payment-rule
// debugger), through a cash-flow run at issue at 6 % CPR: the collection
// account at the start, one line per block paid (its days when they are not
// 30 a month of its frequency) and the period's totals with the note on the
// collateral interest the bonds leave over.
//
// Hand-worked values. tests/data/thin/: pool 10,000,000 at 5.5 net, period 1
// interest 45,833.33 and principal 61,333.98 (thin/expected_figures.py), so
// the account holds 107,167.32; A 6,000,000 and B 4,000,000 at 5.5 draw
// 27,500.00 and 18,333.33, which is all the collateral interest.
// tests/data/thinirrq/: period 2 collateral 45,552.22 + 61,016.87 =
// 106,569.09; A 5,938,666.02 at 5.5 draws 27,218.89; B (0 %, quarterly)
// first pays on 20200325 over 60 days (DATED 20200101 to 20200301, 30/360),
// so does the IRR account's block, 500,000 at 5 % = 4,166.67, which is no
// bond interest; 45,552.22 - 27,218.89 = 18,333.33 is left over, noted as a
// surplus after the first period.
#include <gtest/gtest.h>

#include <string>

#include "support/fixture_run.h"
#include "support/rule_trace.h"

namespace {

// The period's interest lines: from the collection-account line to the end
// of the totals.
std::string interest_lines(const std::string &trace, int period)
{
    size_t at = 0;
    for (int k = 0; k < period; k++) {
        at = trace.find("iiii  Deal collection account holds", k ? at + 1 : 0);
        if (at == std::string::npos) return "";
    }
    const size_t end = trace.find("      Deal collection acct now holds", at);
    if (end == std::string::npos) return "";
    return trace.substr(at, trace.find('\n', end) + 1 - at);
}

TEST(BlockInterestTrace, AccountBlocksAndTotalsOfThePeriod)
{
    struct Row {
        const char *fixture;
        int period;
        const char *lines;
    } rows[] = {
        {"thin", 1,
         "iiii  Deal collection account holds $   107167.32\n"
         "iiii      \"A\" Interest drawn: $   27500.00 =   5.50000% * $    6000000.00\n"
         "iiii      \"B\" Interest drawn: $   18333.33 =   5.50000% * $    4000000.00\n"
         "iiii  Total bond interest = $ 45833.33 drawn,  $ 45833.33 optimal.\n"
         "      Collateral optimal interest minus optimal payment = $ 0.00,\n"
         "      Deal collection acct now holds $ 61333.98\n"},
        {"thinirrq", 2,
         "iiii  Deal collection account holds $   106569.09\n"
         "iiii      \"A\" Interest drawn: $   27218.89 =   5.50000% * $    5938666.02\n"
         "iiii      \"B\" Interest drawn: $       0.00 =   0.00000% * $    4000000.00\n"
         "     (60 days)\n"
         "iiii     \"I1\" Interest drawn: $    4166.67 =   5.00000% * $     500000.00\n"
         "     (60 days)\n"
         "iiii  Total bond interest = $ 27218.89 drawn,  $ 27218.89 optimal.\n"
         "      Collateral optimal interest minus optimal payment = $ 18333.33,\n"
         "      Interest surplus should be expensed or bad princpay last period or exposes bad coupon calc.\n"
         "      Deal collection acct now holds $ 79350.20\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.fixture);
        testsupport::FixtureDeal d(r.fixture, "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        std::string trace;
        testsupport::trace_into(d.c, trace);
        const int rc = d.run_cpr(6.0);
        testsupport::trace_off(d.c);
        ASSERT_EQ(rc, 0) << d.msg();
        EXPECT_EQ(interest_lines(trace, r.period), r.lines) << trace.substr(0, 4000);
    }
}

} // namespace
