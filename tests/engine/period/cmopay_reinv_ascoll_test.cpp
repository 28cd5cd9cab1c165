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

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/symbols/cmosymbl.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

struct Seen {
    double income = 0, fund_earned = 0, fund = 0;
};
std::vector<Seen> g_seen;

int watch(QELM *h, int64_t, int, int month, int stage)
{
    CMO *c = h->qelm_cmop;
    if ((size_t)month > g_seen.size()) g_seen.resize(month);
    Seen &s = g_seen[month - 1];
    if (stage == 4) {
        CREDIT_ENHANCEMENT *credp = c->cmo_vcredp[0];
        s.income = c->cmo_cf_reinv_income;
        s.fund_earned = credp->cred_ascoll_earned;
        s.fund = cmsymbl_credit_val(c, credp);
    }
    return 0;
}

TEST(PeriodReinvestmentAsCollection, FundEarnsForTheCollectionAccountFromSettlement)
{
    testsupport::FixtureDeal d("thinac", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.c->cmo_ncredits, 1);
    double rate = 3.0;
    d.h->qelm_n_cashflow_reinv_rates = 1;
    d.h->qelm_vcashflow_reinv_rates = &rate;
    d.h->qelm_info_1period_fcn = (void *)watch;
    d.h->qelm_info_1period_flag = 4;
    g_seen.clear();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode0.txt");
    const testsupport::Expected &a = fig.tr.at("A"), &b = fig.tr.at("B");
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinac/figures_cpr6.txt");
    int k = 0;
    double cash, f, r;
    std::vector<double> a_interest;
    while (in >> k >> cash >> f >> r) {
        SCOPED_TRACE("period " + std::to_string(k));
        ASSERT_GE(g_seen.size(), (size_t)k);
        const Seen &s = g_seen[k - 1];
        EXPECT_NEAR(s.fund_earned, f, 1e-6);
        EXPECT_NEAR(s.income, f + r, 1e-6);
        EXPECT_NEAR(s.fund, 100000.0, 1e-6);
        a_interest.push_back(a.interest.at(k - 1) + f + r);
    }
    const size_t n = a_interest.size();
    ASSERT_EQ(n, 12u);
    // The payment month closes the fund's earnings for the collection account.
    EXPECT_EQ(d.c->cmo_vcredp[0]->cred_ascoll_earned, 0.0);
    testsupport::expect_tranche_flows(d.c, 1, std::vector<double>(a.principal.begin(), a.principal.begin() + n),
                                      a_interest, std::vector<double>(a.balance.begin(), a.balance.begin() + n));
    testsupport::expect_tranche_flows(d.c, 2, std::vector<double>(b.principal.begin(), b.principal.begin() + n),
                                      std::vector<double>(b.interest.begin(), b.interest.begin() + n),
                                      std::vector<double>(b.balance.begin(), b.balance.begin() + n));
    d.h->qelm_vcashflow_reinv_rates = nullptr;
    d.h->qelm_n_cashflow_reinv_rates = 0;
}

} // namespace
