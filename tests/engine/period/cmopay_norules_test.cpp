// A deal without payment rules: the thin deal (tests/data/thin/) run with
// its rule list taken away (the loader cannot open a rule-less deal other
// than with the typical rules yet): its payment months pay the blocks'
// interest and nothing else. By hand: A
// 6,000,000 and B 4,000,000 at 5.5 % on 30/360 earn 6e6 x 5.5 / 1200 =
// 27,500.00 and 4e6 x 5.5 / 1200 = 18,333.33 every month (the first coupon
// runs from the dated date 20200101 to 20200201, one month); no rule pays
// principal, so both keep their balances. At 0 % CPR the pool's net cash
// (the level payment of 59,955.05 less at most 4,166.67 of servicing)
// covers the 45,833.33 of interest every month, so the residual never goes
// negative. What the pool's net cash leaves after the blocks' interest is
// the deal's residual, paid to A (the deal's first block) as further
// interest: pool month k at 0 % CPR, B the start balance, payment
// 59,955.05, net interest N = B x 5.5 / 1200, scheduled principal
// P = payment - B x 6 / 1200: A's interest is 27,500 + N + P - 45,833.33.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/fixture_run.h"

namespace {

TEST(PeriodWithoutRules, BlocksEarnTheirInterestAndKeepTheirBalances)
{
    testsupport::FixtureDeal d("thin", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    struct Rules {
        CMO *c;
        void **lists;
        ~Rules() { c->cmo_payrule_lists = lists; }
    } keep{d.c, d.c->cmo_payrule_lists};
    d.c->cmo_payrule_lists = nullptr;
    ASSERT_EQ(d.run_cpr(0.0), 0) << d.msg();
    const size_t n = 24;
    std::vector<double> a_interest;
    double bal = 10000000.0;
    const double r = 6.0 / 1200.0, pay = bal * r / (1.0 - std::pow(1.0 + r, -360.0));
    for (size_t k = 0; k < n; k++) {
        const double net = bal * 5.5 / 1200.0, prin = pay - bal * r;
        a_interest.push_back(27500.0 + net + prin - 45833.333333333333);
        bal -= prin;
    }
    const std::vector<double> none(n, 0.0);
    testsupport::expect_tranche_flows(d.c, 1, none, a_interest, std::vector<double>(n, 6000000.0));
    testsupport::expect_tranche_flows(d.c, 2, none, std::vector<double>(n, 18333.33), std::vector<double>(n, 4000000.0));
}

} // namespace
