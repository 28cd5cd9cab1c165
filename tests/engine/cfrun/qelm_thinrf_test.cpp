// The cash-flow run of the thin deal with a reserve fund filled from the
// excess interest to its FUNDING_AT target and earning at its REINVEST_AT
// rate (tests/data/thinrf/) at issue and 6% CPR, against the figures of
// tests/data/thinrf/expected_figures.py (figures_cpr6.txt). Nothing
// expected here is computed by the engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/qelm_stats.h"
#include "engine/runtime/cmo.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"
#include "support/rule_trace.h"

namespace {

using testsupport::FundRow;

std::vector<FundRow> read_fund() { return testsupport::read_fund_rows(); }

TEST(QelmCashflows, ReserveFundFromExcessInterestAgainstTheIndependentFigures)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "thinrf");
    const std::vector<FundRow> fund = read_fund();
    ASSERT_EQ(fig.tr.size(), 2u);
    ASSERT_FALSE(fund.empty());
    testsupport::FixtureDeal d("thinrf", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    ASSERT_EQ(c->cmo_ncredits, 1);
    std::string trace;
    testsupport::trace_into(c, trace);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    testsupport::trace_off(c);

    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        SCOPED_TRACE(names[t - 1]);
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        testsupport::expect_tranche_flows(c, t, e.principal, e.interest, e.balance);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_YIELD, 5.0), 0) << d.msg();
        EXPECT_NEAR(d.h->qelmt_wal, fig.wal.at(names[t - 1]), 1e-6);
    }

    // The fund, period by period, from its trace lines: what it earned
    // before the rules, what the rule deposited and its balance after.
    size_t k = 0, at = 0;
    for (; k < fund.size(); k++) {
        SCOPED_TRACE("RF period " + std::to_string(k + 1));
        const FundRow &r = fund[k];
        if (r.earned > 0) {
            const size_t e = trace.find("CRED  RF earns at 2.000%/yr on balance of $", at);
            ASSERT_NE(e, std::string::npos);
            double b = 0, earned = 0, after = 0;
            ASSERT_EQ(sscanf(trace.c_str() + e, "CRED  RF earns at 2.000%%/yr on balance of $%lf = $ %lf\n      Balance now is $ %lf",
                             &b, &earned, &after),
                      3);
            EXPECT_NEAR(b, r.balance - r.deposit - r.earned, 0.01);
            EXPECT_NEAR(earned, r.earned, 0.01);
            EXPECT_NEAR(after, r.balance - r.deposit, 0.01);
            at = e + 1;
        }
        const size_t p = trace.find("CRED  RF deposit from Cash of $ ", at);
        ASSERT_NE(p, std::string::npos);
        double deposit = 0, bal = 0, payout = -1;
        ASSERT_EQ(sscanf(trace.c_str() + p, "CRED  RF deposit from Cash of $ %lf  RF bal now $ %lf accum_payout $ %lf",
                         &deposit, &bal, &payout),
                  3);
        EXPECT_NEAR(deposit, r.deposit, 0.01);
        EXPECT_NEAR(bal, r.balance, 0.01);
        EXPECT_EQ(payout, 0.0); // nothing was drawn
        at = p + 1;
        if (testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(k, fund.size());
    // At the deal's end the fund is released.
    EXPECT_EQ(c->cmo_vcredit_balances[0], 0.0);
}

} // namespace
