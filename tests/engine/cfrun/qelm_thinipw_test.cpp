// The cash-flow run of the thin deal whose quarterly tranche B also pays in
// the months its INTPAY_WHEN formula names (tests/data/thinipw/: the rule
// pays the principal to B, then A, under NON_MONTHLY ENFORCE) at issue and
// 6 % CPR, against tests/data/thinipw/expected_figures.py
// (figures_cpr6.txt). Nothing expected here is computed by the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

// The periods the script has B pay in.
std::set<int> b_pay_periods()
{
    std::set<int> s;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinipw/figures_cpr6.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        int k = 0;
        if (ls >> kind >> k && kind == "bpays") s.insert(k);
    }
    return s;
}

// The rules pay B in its quarterly months and in the two off months its
// INTPAY_WHEN formula asks for (20200525, 20201125), as the accounting
// does: in those months the period's principal goes to B, not to A.
TEST(QelmCashflows, IntpayWhenMonthsArePayMonthsForTheRules)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "thinipw");
    const std::set<int> pays = b_pay_periods();
    ASSERT_EQ(fig.tr.size(), 2u);
    ASSERT_TRUE(pays.count(4) && pays.count(10) && pays.count(2) && !pays.count(3)); // May and November 2020
    testsupport::FixtureDeal d("thinipw", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        ASSERT_EQ(e.principal.size(), 360u);
        testsupport::expect_tranche_flows(d.c, t, e.principal, e.interest, e.balance);
    }
}

} // namespace
