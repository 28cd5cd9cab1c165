// A credit reinvested AS_COLLECTION: the reinvesting thin deal
// (tests/data/thinrv/) with a reserve fund of 100,000 that earns for the
// collection account (tests/data/thinac/), run at 6 % CPR with a host
// reinvestment rate of 3 %. Expected: tests/data/thinac/expected_figures.py
// (figures_cpr6.txt: k, the pool cash c, the fund's earnings F, 25 days in
// the first period as the deal settles on 20200130, then 30, and the pool
// cash's R). The period's income is F + R; the fund keeps its balance; the
// income is the deal's residual, paid to A as further interest: A gets the
// thin deal's interest (tests/data/thin/figures_cpr6_mode0.txt) plus F + R,
// B's flows stay the thin deal's.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/records/tranches/cmotranche.h"
#include "engine/symbols/cmosymbl.h"
#include "support/reinv_run.h"

namespace {

struct Fund {
    double earned = 0, balance = 0;
};

TEST(PeriodReinvestmentAsCollection, FundEarnsForTheCollectionAccountFromSettlement)
{
    testsupport::FixtureDeal d("thinac", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.c->cmo_ncredits, 1);
    double rate = 3.0;
    std::vector<Fund> fund(13);
    testsupport::ReinvRun run(d, &rate, [&](CMO *c, int month) {
        if ((size_t)month >= fund.size()) return;
        CREDIT_ENHANCEMENT *credp = c->cmo_vcredp[0];
        fund[month] = {credp->cred_ascoll_earned, cmsymbl_credit_val(c, credp)};
    });
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinac/figures_cpr6.txt");
    int k = 0;
    double cash, f, r;
    std::vector<double> extra;
    while (in >> k >> cash >> f >> r) {
        SCOPED_TRACE("period " + std::to_string(k));
        ASSERT_LT((size_t)k, fund.size());
        EXPECT_NEAR(fund[k].earned, f, 1e-6);
        EXPECT_NEAR(run.at(k).income, f + r, 1e-6);
        EXPECT_NEAR(fund[k].balance, 100000.0, 1e-6);
        extra.push_back(f + r);
    }
    ASSERT_EQ(extra.size(), 12u);
    // The payment month closes the fund's earnings for the collection account.
    EXPECT_EQ(d.c->cmo_vcredp[0]->cred_ascoll_earned, 0.0);
    testsupport::expect_thin_flows_plus_a_interest(d.c, extra);
}

} // namespace
